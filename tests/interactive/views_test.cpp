// The items' views: which a request gets, their titles, GUIDs, kind and icon, and the
// display windows the explorer shows for a selected item.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drev_binding.h"
#include "interactive_fixture.h"
#include "items/interactive_commands.h"
#include "items/interactive_views.h"

namespace qvmcinteractivetest {
namespace {

// One view as a request returned it. `icon` records only whether GetIcon gave a non-null handle.
struct ViewSeen {
    GUID id;
    std::u16string title;
    uint32_t kind;
    bool icon;
};

// The views of an item for a request with `flags`.
std::vector<ViewSeen> ViewsOf(IkxItemUI* item, uint32_t flags) {
    // GetViews hands back an array of `count` interface pointers. Each is released after it is
    // read, and the array itself is freed with CoTaskMemFree.
    IkxItemView** views = nullptr;
    uint32_t count = 0;
    std::vector<ViewSeen> seen;
    EXPECT_EQ(item->GetViews(flags, &views, &count), S_OK);
    for (uint32_t i = 0; i < count; ++i) {
        ViewSeen v{};
        KxViewId id{};
        EXPECT_EQ(views[i]->GetViewId(&id), S_OK);
        v.id = id.view;
        BSTR title = nullptr;
        EXPECT_EQ(views[i]->GetTitle(&title), S_OK);
        // The BSTR is copied by its stored length and then freed. A null title becomes an empty
        // string.
        v.title = title ? std::u16string(title, SysStringLen(title)) : u"";
        SysFreeString(title);
        EXPECT_EQ(views[i]->GetKind(&v.kind), S_OK);
        HICON icon = nullptr;
        // The status is not checked, so a failing GetIcon leaves the handle null and counts as no
        // icon.
        views[i]->GetIcon(&icon);
        v.icon = icon != nullptr;
        seen.push_back(v);
        views[i]->Release();
    }
    CoTaskMemFree(views);
    return seen;
}

// The rows' GUIDs and their titles as the plug-in's strings give them.
std::vector<std::pair<GUID, std::u16string>> Expected(std::span<const InteractiveViewRow> rows,
                                                      std::vector<std::u16string> titles) {
    std::vector<std::pair<GUID, std::u16string>> r;
    // Pairs stop at the shorter list, so passing fewer titles drops the trailing rows.
    // kPerAxisViews with {Main, Advanced} gives two pairs, which is what the older-board cases
    // expect.
    for (std::size_t i = 0; i < rows.size() && i < titles.size(); ++i) r.emplace_back(rows[i].viewId, titles[i]);
    return r;
}

std::vector<std::pair<GUID, std::u16string>> Seen(const std::vector<ViewSeen>& views) {
    std::vector<std::pair<GUID, std::u16string>> r;
    for (const ViewSeen& v : views) {
        // Every view must report kind 2 and an icon. Only the id and title go on to the
        // comparison.
        EXPECT_EQ(v.kind, 2u);
        EXPECT_TRUE(v.icon);
        r.emplace_back(v.id, v.title);
    }
    return r;
}

TEST_F(InteractiveThroughExplorer, ViewRequestsWithFlagsZeroOrTwoGetEveryViewOthersNone) {
    const struct {
        GUID cls;
        std::vector<std::pair<GUID, std::u16string>> views;
    } items[] = {
        {KXS_CLASS_INTERACTIVE_FOLDER, Expected(kFolderViews, {u"Interactive"})},
        {KXS_CLASS_SERVO_AXIS, Expected(kPerAxisViews, {u"Main", u"Advanced", u"Misc. Plots"})},
        {KXS_CLASS_VECTOR_SPACE, Expected(k2DViews, {u"Main", u"Advanced", u"Position Plot", u"Misc. Plots"})},
    };
    for (const auto& item : items) {
        IkxItemUI* ui = Item(Node(item.cls));
        ASSERT_NE(ui, nullptr);
        // Flags 0 and 2 must give exactly the table's views in order, while 1, 3, 4 and 0x80000002
        // must give none. The flags value is streamed into the failure message.
        for (uint32_t flags : {0u, 2u}) EXPECT_EQ(Seen(ViewsOf(ui, flags)), item.views) << flags;
        for (uint32_t flags : {1u, 3u, 4u, 0x80000002u}) EXPECT_TRUE(ViewsOf(ui, flags).empty()) << flags;
        ui->Release();
    }
}

// The Misc. Plots view belongs to a board of the current families: an axis whose
// board-information query found an older board, or failed, has the other two only.
TEST_F(InteractiveThroughExplorer, AnAxisGetsThePlotsViewOnlyWhenItsBoardIsOfTheCurrentFamilies) {
    const struct {
        const char* board;
        int32_t info;
        int32_t status;
        std::vector<std::u16string> titles;
    } cases[] = {
        {"current", 0, QVMC_badBoardIDError, {u"Main", u"Advanced", u"Misc. Plots"}},
        {"older", 1, QVMC_badBoardIDError, {u"Main", u"Advanced"}},
        {"query failed", -1, qvmcdrev::kUnboundExport, {u"Main", u"Advanced"}},
    };
    // One item is reused for every case. set_board_info changes what the item's next GetViews call
    // reports.
    IkxItemUI* ui = Item(Node(KXS_CLASS_SERVO_AXIS));
    ASSERT_NE(ui, nullptr);
    for (const auto& c : cases) {
        ASSERT_TRUE(hooks_->set_board_info(ui, c.info, c.status));
        EXPECT_EQ(Seen(ViewsOf(ui, 2)), Expected(kPerAxisViews, c.titles)) << c.board;
    }
    ui->Release();
}

TEST_F(InteractiveThroughExplorer, SelectingAnAxisShowsItsThreeViewsInDisplayWindows) {
    ASSERT_EQ(explorer->select(Node(KXS_CLASS_SERVO_AXIS)), S_OK);
    const auto views = explorer->views();
    ASSERT_EQ(views.size(), 3u);
    const char16_t* titles[] = {u"Main", u"Advanced", u"Misc. Plots"};
    // The explorer's views must come in kPerAxisViews order, and each index must have a display
    // window.
    for (std::size_t i = 0; i < views.size(); ++i) {
        EXPECT_EQ(views[i].title, titles[i]);
        EXPECT_EQ(views[i].id.view, kPerAxisViews[i].viewId);
        EXPECT_NE(explorer->display(i, nullptr), nullptr);
    }
    ASSERT_EQ(explorer->select(std::nullopt), S_OK);
}

// A display window subclassed to answer as the Main page would: it records the item
// notifications it gets and fills WM_INTERACTIVE_GETRESOURCE with `answer`.
struct AnsweringDisplay {
    // State is static because a window procedure receives no pointer to an object. It is shared by
    // every window subclassed with Proc.
    static inline WNDPROC previous = nullptr;
    static inline std::vector<UINT> received;
    static inline InteractiveResourceQuery answer{};
    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        // Messages in the range from APPLY to LOOPMODE are recorded and swallowed with 0, so the
        // real page never sees them. All other messages go to the saved procedure.
        if (message >= WM_INTERACTIVE_APPLY && message <= WM_INTERACTIVE_LOOPMODE) {
            received.push_back(message);
            if (message == WM_INTERACTIVE_GETRESOURCE) *reinterpret_cast<InteractiveResourceQuery*>(wParam) = answer;
            return 0;
        }
        return CallWindowProcA(previous, hwnd, message, wParam, lParam);
    }
};

TEST_F(InteractiveThroughExplorer, AMainViewAnsweringWithAxesOneAndThreeStartsThemTogether) {
    sim::Board* board = SimBoard();
    ASSERT_NE(board, nullptr);
    const kxhost::NodeId axis = Node(KXS_CLASS_SERVO_AXIS);
    ASSERT_EQ(explorer->select(axis), S_OK);
    const HWND main = explorer->display(0, nullptr);
    ASSERT_NE(main, nullptr);
    AnsweringDisplay::received.clear();
    // The answer is set before the subclassing, so the first GETRESOURCE that arrives already
    // receives it.
    AnsweringDisplay::answer = {1, 1, 0x0A, 2, 0, 0};
    // SetWindowLongPtrA returns the procedure it replaced. Proc forwards to it, and it is put back
    // before the test deselects the item.
    AnsweringDisplay::previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(main, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AnsweringDisplay::Proc)));
    ASSERT_NE(AnsweringDisplay::previous, nullptr);
    // Running Start must send APPLY, then GETRESOURCE, then STARTED to the Main display, in that
    // order.
    ASSERT_EQ(explorer->exec(axis, KxCommandId{kPerAxisCommands.start, 0}), S_OK);
    EXPECT_EQ(AnsweringDisplay::received,
              (std::vector<UINT>{WM_INTERACTIVE_APPLY, WM_INTERACTIVE_GETRESOURCE, WM_INTERACTIVE_STARTED}));
    // One start of resource 0 with the map of axes 1 and 3.
    const auto starts = Packets(board, 21);
    ASSERT_EQ(starts.size(), 1u);
    // Four words make up the start packet. The check reads the low byte of word 0 as the resource
    // and word 2 as the axis map, where 0x0A has bits 1 and 3 set.
    ASSERT_EQ(starts[0].size(), 4u);
    EXPECT_EQ(starts[0][0] & 0xFF, 0);
    EXPECT_EQ(starts[0][2], 0x0A);
    // The original procedure is restored before deselecting, so later messages to the display no
    // longer pass through Proc.
    SetWindowLongPtrA(main, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(AnsweringDisplay::previous));
    ASSERT_EQ(explorer->select(std::nullopt), S_OK);
}

}  // namespace
}  // namespace qvmcinteractivetest
