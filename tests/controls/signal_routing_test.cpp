// The signal routing control: the stored routes in the sorted list, adding a route through
// the context menu and the destination list under the routing rules, a cancelled
// destination list, the menu's pruning, removal by row, the commit of one array, and the
// commit and Refresh beside another program that saves routes.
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

namespace {

// The control over a settings file that another program saves routes into, through the
// library, while the control shows them.
class SignalRoutingBesideAnotherProgram : public SignalRoutingTest {
protected:
    void SetUp() override {
        SignalRoutingTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(ShareFileWith(other_));
        Provision(kRouteBoard, 28, 4, 4);
        StoreRoutes(kRouteBoard, {9, 3, 17, 9});
        store->journal_clear();
    }
    void OtherSaves(const std::vector<std::uint32_t>& routes) {
        ASSERT_EQ(other_.SavesArray(SETTING_SIGNAL_ROUTES, routes), "");
    }
    // The routes a program started now reads, source and destination alternating.
    std::string Stored() const { return other_.ReadsArray(SETTING_SIGNAL_ROUTES); }
    static bool wrote_routes(const Journal& lines) {
        for (const std::string& line : lines)
            if (line.rfind("SetU32Array(", 0) == 0) return true;
        return false;
    }

    AnotherProgram other_{"qv-routing-program"};
};

// The other program adds Phase A 2 -> High-Speed Capture 3; the user adds Trigger Input ->
// High-Speed Capture 1 and saves: both routes are stored and shown, and as nothing of the
// other program's was replaced, nothing is said.
TEST_F(SignalRoutingBesideAnotherProgram, ASaveKeepsTheRouteAnotherProgramSavedBeside) {
    CComPtr<ISignalRouting> routing = Show();
    ASSERT_TRUE(routing);
    ASSERT_NO_FATAL_FAILURE(OtherSaves({9, 3, 17, 9, 18, 10}));
    right_click(0, 32857);  // Trigger Input
    close_destinations(VK_RETURN);
    ASSERT_EQ(routing->CommitToConfiguration(), S_OK);
    EXPECT_EQ(Stored(), "9 3 17 9 8 8 18 10") << "the other program's route stays";
    EXPECT_EQ(rows(), (std::vector<std::string>{"Breakpoint 1 -> TRGB 3", "Phase A 1 -> High-Speed Capture 2",
                                                "Phase A 2 -> High-Speed Capture 3",
                                                "Trigger Input -> High-Speed Capture 1"}));
    EXPECT_TRUE(plat::user::shown_message_boxes().empty());
}

// Both changed the route to High-Speed Capture 2, and the other program routed Breakpoint 2
// to TRGB 5, the line the user routes to High-Speed Capture 3: the user's later save wins
// both, and one message names what it replaced. A later commit says nothing more.
TEST_F(SignalRoutingBesideAnotherProgram, WhereBothChangedTheRoutesTheUsersSaveWinsAndSaysOnceWhatItReplaced) {
    CComPtr<ISignalRouting> routing = Show();
    ASSERT_TRUE(routing);
    right_click(0, 32857);  // Trigger Input
    close_destinations(VK_RETURN, 1);
    right_click(0, 32796);  // TRGB 5
    close_destinations(VK_RETURN, 2);
    ASSERT_NO_FATAL_FAILURE(OtherSaves({9, 3, 18, 9, 10, 5}));
    plat::user::answer_next_message_box(IDOK);
    ASSERT_EQ(routing->CommitToConfiguration(), S_OK);
    const auto boxes = plat::user::shown_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, routing_row().display_name);
    EXPECT_EQ(boxes[0].text,
              std::string(kReplacedBox) + "Signal route to TRGB 5 of board 1: Breakpoint 2 replaced by no route\n"
              "Signal route to High-Speed Capture 2 of board 1: Phase A 2 replaced by Trigger Input");
    EXPECT_EQ(Stored(), "9 3 8 9 5 10");
    EXPECT_EQ(rows(), (std::vector<std::string>{"Breakpoint 1 -> TRGB 3", "TRGB 5 -> High-Speed Capture 3",
                                                "Trigger Input -> High-Speed Capture 2"}));

    ASSERT_EQ(routing->ResetToDefaults(), S_OK);
    ASSERT_EQ(routing->CommitToConfiguration(), S_OK);
    EXPECT_EQ(plat::user::shown_message_boxes().size(), 1u) << "said once";
}

// The user removes Breakpoint 1 -> TRGB 3 and adds it again, so that the routes shown are
// those read; meanwhile the other program routed Breakpoint 2 there. The route the user made
// is stored, and the message names the other program's route it replaced.
TEST_F(SignalRoutingBesideAnotherProgram, ARouteRemovedAndAddedAgainIsStoredOverAnotherProgramsSave) {
    CComPtr<ISignalRouting> routing = Show();
    ASSERT_TRUE(routing);
    const std::vector<std::string> read = {"Breakpoint 1 -> TRGB 3", "Phase A 1 -> High-Speed Capture 2"};
    ASSERT_EQ(rows(), read);
    right_click(0, kRemoveRouting);
    ASSERT_EQ(rows(), (std::vector<std::string>{"Phase A 1 -> High-Speed Capture 2"}));
    right_click(0, 32806);  // Breakpoint 1
    close_destinations(VK_RETURN, 3);
    ASSERT_EQ(rows(), read);
    ASSERT_NO_FATAL_FAILURE(OtherSaves({10, 3, 17, 9}));
    plat::user::answer_next_message_box(IDOK);
    ASSERT_EQ(routing->CommitToConfiguration(), S_OK);
    EXPECT_EQ(Stored(), "17 9 9 3") << "the user's route";
    EXPECT_EQ(rows(), read);
    const auto boxes = plat::user::shown_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              std::string(kReplacedBox) + "Signal route to TRGB 3 of board 1: Breakpoint 2 replaced by Breakpoint 1");
}

// The table holds ten routes at most: a route the other program added gives way to the
// user's tenth, and the message names it.
TEST_F(SignalRoutingBesideAnotherProgram, ARouteAnotherProgramAddedGivesWayToTheUsersTenth) {
    StoreRoutes(kRouteBoard, {9, 0, 10, 1, 11, 2, 12, 3, 17, 8, 18, 9, 19, 10, 20, 11, 13, 4});
    CComPtr<ISignalRouting> routing = Show();
    ASSERT_TRUE(routing);
    right_click(0, 32806);  // Breakpoint 1
    close_destinations(VK_RETURN, 6);
    ASSERT_EQ(rows().size(), 10u);
    ASSERT_NO_FATAL_FAILURE(OtherSaves({9, 0, 10, 1, 11, 2, 12, 3, 17, 8, 18, 9, 19, 10, 20, 11, 13, 4, 15, 5}));
    plat::user::answer_next_message_box(IDOK);
    ASSERT_EQ(routing->CommitToConfiguration(), S_OK);
    EXPECT_EQ(Stored(), "9 0 10 1 11 2 12 3 17 8 18 9 19 10 20 11 13 4 9 6");
    const auto boxes = plat::user::shown_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find("\nSignal route to TRGB 5 of board 1: Breakpoint 5 replaced by no route"),
              std::string::npos)
        << boxes[0].text;
}

// Routes the user left as they were read are not written again: after a Refresh the routes
// shown are the stored ones, and a commit then keeps the other program's later save, writing
// no routes of its own.
TEST_F(SignalRoutingBesideAnotherProgram, ACommitWritesNoRoutesTheUserLeftAsRead) {
    CComPtr<ISignalRouting> routing = Show();
    ASSERT_TRUE(routing);
    right_click(0, 32789);  // Remove All Routings
    ASSERT_TRUE(rows().empty());
    ASSERT_EQ(routing->RefreshValues(), S_OK);
    ASSERT_NO_FATAL_FAILURE(OtherSaves({17, 9}));
    store->journal_clear();
    ASSERT_EQ(routing->CommitToConfiguration(), S_OK);
    EXPECT_FALSE(wrote_routes(journal())) << ::testing::PrintToString(journal());
    EXPECT_EQ(Stored(), "17 9");
    EXPECT_EQ(rows(), (std::vector<std::string>{"Phase A 1 -> High-Speed Capture 2"}));
    EXPECT_TRUE(plat::user::shown_message_boxes().empty());
}

// A commit of routes the user did not touch writes none and shows those the other program
// saved since.
TEST_F(SignalRoutingBesideAnotherProgram, ACommitOfNothingChangedShowsTheRoutesAnotherProgramSaved) {
    CComPtr<ISignalRouting> routing = Show();
    ASSERT_TRUE(routing);
    ASSERT_NO_FATAL_FAILURE(OtherSaves({18, 10}));
    store->journal_clear();
    ASSERT_EQ(routing->CommitToConfiguration(), S_OK);
    EXPECT_TRUE(journal().empty()) << ::testing::PrintToString(journal());
    EXPECT_EQ(rows(), (std::vector<std::string>{"Phase A 2 -> High-Speed Capture 3"}));
}

// Refresh shows the routes the other program saved since the control read them.
TEST_F(SignalRoutingBesideAnotherProgram, RefreshShowsAnotherProgramsSave) {
    CComPtr<ISignalRouting> routing = Show();
    ASSERT_TRUE(routing);
    ASSERT_NO_FATAL_FAILURE(OtherSaves({18, 10}));
    ASSERT_EQ(routing->RefreshValues(), S_OK);
    EXPECT_EQ(rows(), (std::vector<std::string>{"Phase A 2 -> High-Speed Capture 3"}));
}

// A route removed and then dropped by Refresh leaves nothing for the next commit to write,
// not even the save mark; what the control answers its container about its edits follows.
TEST_F(SignalRoutingTest, RefreshDropsTheRoutesEnteredAndTheNextCommitWritesNothing) {
    constexpr UINT kRemoveAllRoutings = 32789;
    CComPtr<ISignalRouting> routing = Show();
    ASSERT_TRUE(routing);
    const UINT edits = RegisterWindowMessageA(qvmic::kEditsMessageName);
    EXPECT_EQ(SendMessageA(face_, edits, 0, 0), qvmic::kEditsAnswered);
    SendMessageA(face_, WM_COMMAND, MAKEWPARAM(kRemoveAllRoutings, 0), 0);
    ASSERT_TRUE(rows().empty());
    EXPECT_EQ(SendMessageA(face_, edits, 0, 0), qvmic::kEditsAnswered | qvmic::kEditsEntered | qvmic::kEditsChanged);
    ASSERT_EQ(routing->RefreshValues(), S_OK);
    EXPECT_EQ(rows().size(), 2u);
    EXPECT_EQ(SendMessageA(face_, edits, 0, 0), qvmic::kEditsAnswered);
    store->journal_clear();
    ASSERT_EQ(routing->CommitToConfiguration(), S_OK);
    for (const std::string& line : journal()) {
        EXPECT_NE(line.rfind("Set", 0), 0u) << line;
        EXPECT_NE(line.rfind("Save", 0), 0u) << line;
    }
}

}  // namespace
