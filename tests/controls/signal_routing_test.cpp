// The signal routing control: the stored routes in the sorted list, adding a route through
// the context menu and the destination list under the routing rules, a cancelled
// destination list, the menu's pruning, removal by row, and the commit of one array.
#include <cstdlib>

#include "settings_fixture.h"

namespace {

constexpr int kRoutes = 509;
constexpr int kRouteDestinations = 510;
constexpr std::int32_t kRouteBoard = 1;  // a PCI-H594: four axes, four encoders, no star trigger
constexpr UINT kAddTrgb3 = 32860;
constexpr UINT kAddBreakpoint2 = 32807;
constexpr UINT kRemoveRouting = 32790;

const qvmic::ControlRow& routing_row() { return qvmic::kControlRows[qvmic::kSignalRoutingRow]; }

class SignalRoutingTest : public SettingsControlTest {
protected:
    void SetUp() override {
        SettingsControlTest::SetUp();
        Provision(kRouteBoard, 28, 4, 4);
        // Breakpoint 1 -> TRGB 3, Phase A 1 -> High-Speed Capture 2.
        StoreRoutes(kRouteBoard, {9, 3, 17, 9});
        store->journal_clear();
    }
    void StoreRoutes(std::int32_t board, std::vector<std::uint32_t> values) {
        Call<std::int32_t (*)(std::int32_t, std::uint32_t, std::uint32_t, std::uint32_t, const std::uint32_t*)>(
            "qvmcInitSetU32Array", board, 0u, static_cast<std::uint32_t>(SETTING_SIGNAL_ROUTES),
            static_cast<std::uint32_t>(values.size()), values.data());
        Save(board);
    }
    CComPtr<ISignalRouting> Show() {
        CComPtr<ISignalRouting> routing = Host<ISignalRouting>(routing_row());
        EXPECT_TRUE(routing);
        if (routing) {
            EXPECT_EQ(routing->put_BoardID(kRouteBoard), S_OK);
        }
        store->journal_clear();
        return routing;
    }
    // The rows as "source -> destination", in the list's order.
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        const int n = static_cast<int>(SendMessageA(child(kRoutes), LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            char a[64] = {}, b[64] = {};
            LVITEMA item{};
            item.iSubItem = 0;
            item.pszText = a;
            item.cchTextMax = sizeof a;
            SendMessageA(child(kRoutes), LVM_GETITEMTEXTA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
            item.iSubItem = 1;
            item.pszText = b;
            item.cchTextMax = sizeof b;
            SendMessageA(child(kRoutes), LVM_GETITEMTEXTA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
            out.push_back(std::string(a) + " -> " + b);
        }
        return out;
    }
    // A right click on row `row` of the list (-1: below the rows), answered by `command`.
    plat::user::ShownMenu right_click(int row, UINT command) {
        POINT at{10, 200};
        if (row >= 0) {
            RECT r{};
            r.left = LVIR_LABEL;
            SendMessageA(child(kRoutes), LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
            at = {r.left + 4, (r.top + r.bottom) / 2};
        }
        plat::user::answer_next_menu(command);
        SendMessageA(child(kRoutes), WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(at.x, at.y));
        SendMessageA(child(kRoutes), WM_RBUTTONUP, 0, MAKELPARAM(at.x, at.y));
        plat::user::pump_until_idle();
        const auto menus = plat::user::shown_menus();
        return menus.empty() ? plat::user::ShownMenu{} : menus.back();
    }
    // The destination list closes with `key` after moving down `down` items.
    void close_destinations(WPARAM key, int down = 0) {
        HWND list = child(kRouteDestinations);
        for (int i = 0; i < down; ++i) SendMessageA(list, WM_KEYDOWN, VK_DOWN, 0);
        SendMessageA(list, WM_KEYDOWN, key, 0);
        plat::user::pump_until_idle();
    }
    static bool has_item(const std::vector<plat::user::ShownMenuItem>& items, const std::string& text) {
        for (const auto& i : items)
            if (i.text == text || has_item(i.items, text)) return true;
        return false;
    }
};

TEST_F(SignalRoutingTest, ShowsTheStoredRoutesSortedBySource) {
    CComPtr<ISignalRouting> routing = Show();
    ASSERT_TRUE(routing);
    EXPECT_EQ(rows(), (std::vector<std::string>{"Breakpoint 1 -> TRGB 3", "Phase A 1 -> High-Speed Capture 2"}));
    EXPECT_FALSE(IsWindowVisible(child(kRouteDestinations)));
    const plat::gdi::Image image = plat::gdi::render_window(host_);
    EXPECT_GT(image.width, 0);
    if (const char* dir = std::getenv("QV_PNG_DIR")) {
        EXPECT_TRUE(plat::gdi::write_png(image, std::string(dir) + "/routing.png"));
    }
}

TEST_F(SignalRoutingTest, AddingABusLineRouteRemovesTheRouteThatUsedTheLine) {
    CComPtr<ISignalRouting> routing = Show();
    ASSERT_TRUE(routing);
    const plat::user::ShownMenu menu = right_click(0, kAddTrgb3);
    EXPECT_FALSE(has_item(menu.items, "PXI Star Trigger")) << "no star trigger on this board";
    EXPECT_FALSE(has_item(menu.items, "Breakpoint 5")) << "four encoders";
    EXPECT_TRUE(has_item(menu.items, "Breakpoint 4"));
    EXPECT_TRUE(has_item(menu.items, "Trigger Input")) << "other sources are pruned by the star trigger only";
    ASSERT_TRUE(IsWindowVisible(child(kRouteDestinations)));
    EXPECT_EQ(items(kRouteDestinations), (std::vector<std::string>{"High-Speed Capture 1", "High-Speed Capture 2",
                                                                    "High-Speed Capture 3", "High-Speed Capture 4"}));
    close_destinations(VK_RETURN);
    EXPECT_FALSE(IsWindowVisible(child(kRouteDestinations)));
    EXPECT_EQ(rows(), (std::vector<std::string>{"Phase A 1 -> High-Speed Capture 2", "TRGB 3 -> High-Speed Capture 1"}));

    // A second route to High-Speed Capture 2 replaces the first.
    right_click(0, 32857);  // Trigger Input
    close_destinations(VK_RETURN, 1);
    EXPECT_EQ(rows(), (std::vector<std::string>{"TRGB 3 -> High-Speed Capture 1", "Trigger Input -> High-Speed Capture 2"}));

    ASSERT_EQ(routing->CommitToConfiguration(), S_OK);
    EXPECT_EQ(journal(), (Journal{"SetU32Array(1,0,201,[3,8,8,9])=0", "SetU32(1,0,139,4)=0", "Save(1)=0"}));
}

TEST_F(SignalRoutingTest, EscapeOnTheDestinationListChangesNothing) {
    CComPtr<ISignalRouting> routing = Show();
    ASSERT_TRUE(routing);
    right_click(0, kAddBreakpoint2);
    ASSERT_TRUE(IsWindowVisible(child(kRouteDestinations)));
    EXPECT_EQ(items(kRouteDestinations).size(), 8u) << "a breakpoint drives a bus line";
    close_destinations(VK_ESCAPE, 3);
    EXPECT_EQ(rows(), (std::vector<std::string>{"Breakpoint 1 -> TRGB 3", "Phase A 1 -> High-Speed Capture 2"}));
}

TEST_F(SignalRoutingTest, RemovalGoesByTheRowsRouteAndTheMenuFollowsTheCount) {
    StoreRoutes(kRouteBoard, {9, 0, 10, 1, 11, 2, 12, 3, 17, 8, 18, 9, 19, 10, 20, 11, 13, 4, 8, 12});
    CComPtr<ISignalRouting> routing = Show();
    ASSERT_TRUE(routing);
    ASSERT_EQ(rows().size(), 10u);
    plat::user::ShownMenu menu = right_click(-1, 0);
    EXPECT_FALSE(has_item(menu.items, "Add New Signal Source"));
    ASSERT_EQ(menu.items.size(), 2u);
    EXPECT_TRUE(menu.items[0].grayed) << "no row under the click";
    EXPECT_FALSE(menu.items[1].grayed);

    // Row 1 (sorted) is Breakpoint 2 -> TRGB 1, the table's second route.
    menu = right_click(1, kRemoveRouting);
    const std::vector<std::string> left = rows();
    ASSERT_EQ(left.size(), 9u);
    for (const std::string& r : left) EXPECT_NE(r, "Breakpoint 2 -> TRGB 1");
    menu = right_click(-1, 0);
    EXPECT_TRUE(has_item(menu.items, "Add New Signal Source"));

    right_click(0, 32789);
    EXPECT_TRUE(rows().empty());
    menu = right_click(-1, 0);
    ASSERT_GE(menu.items.size(), 3u);
    EXPECT_TRUE(menu.items[2].grayed) << "nothing to remove";
    ASSERT_EQ(routing->CommitToConfiguration(), S_OK);
    ASSERT_FALSE(journal().empty());
    EXPECT_EQ(journal().front(), "SetU32Array(1,0,201,[])=0");
}

TEST_F(SignalRoutingTest, ABoardPutShowsThatBoardsRoutesAndAStoreFaultFailsTheCommit) {
    Provision(2, 34, 8, 8);
    StoreRoutes(2, {60, 8});
    store->journal_clear();
    CComPtr<ISignalRouting> routing = Show();
    ASSERT_TRUE(routing);
    ASSERT_EQ(routing->put_BoardID(2), S_OK);
    EXPECT_EQ(rows(), (std::vector<std::string>{"PXI Star Trigger -> High-Speed Capture 1"}));
    right_click(0, 32789);
    ASSERT_EQ(store->inject_fault(23, 2, QVMCINIT_TEST_ANY, QVMCINIT_TEST_ANY, QVMCINIT_E_DATABASE, 1), QVMCINIT_OK);
    EXPECT_EQ(routing->CommitToConfiguration(), E_FAIL);
    for (const std::string& line : journal()) EXPECT_EQ(line.find("Save"), std::string::npos) << line;
    store->journal_clear();
    ASSERT_EQ(routing->CommitToConfiguration(), S_OK) << "modified stayed set";
    EXPECT_EQ(journal(), (Journal{"SetU32Array(2,0,201,[])=0", "SetU32(2,0,139,4)=0", "Save(2)=0"}));
}

}  // namespace
