// The display windows through the explorer host on the default machine: the vector-space
// item's four displays with their pages, scrolling of a page larger than its view, the
// notices between pages, configuration changes reaching the per-axis Main page, help, the
// folder's start page, and what happens once the views are gone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <string>
#include <vector>

#include "comctl/winctrl.h"
#include "display_fixture.h"
#include "gdi/gdi_testing.h"
#include "motion_config_change.h"
#include "win32/registry.h"
#include "win32/user_testing.h"
#include "../support/text_fit.h"

namespace qvmcinteractivetest {
namespace {

// Returns the child's rectangle in the parent's client coordinates. GetWindowRect gives screen
// coordinates, and MapWindowPoints from the desktop (null source) converts both corners, the RECT
// being read as two POINTs. A page scrolled 110 pixels to the left therefore reads left == -110.
RECT ChildRect(HWND parent, HWND child) {
    RECT r{};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Show returns one display per view of the selected item. Each page must be a child of its own
// display, report board 1 of type 28 from the fixture's machine, and have its configuration
// observer advised.
TEST_F(InteractiveDisplays, TheVectorSpaceItemShowsFourDisplaysWithTheirPagesForBoardOne) {
    const std::vector<HWND> displays = Show(Node(KXS_CLASS_VECTOR_SPACE));
    ASSERT_EQ(displays.size(), 4u);
    for (HWND d : displays) {
        ASSERT_TRUE(IsWindow(d));
        const DisplayPageState s = State(d);
        ASSERT_TRUE(IsWindow(s.page));
        EXPECT_EQ(GetParent(s.page), d);
        EXPECT_EQ(s.board, 1u);
        EXPECT_EQ(s.boardType, 28u);
        EXPECT_TRUE(display_hooks_->observer_advised(d));
    }
    // Pictures are written only when the environment variable names a directory. The frame is
    // shown first, and each view is activated and pumped before rendering, so that its page is
    // drawn.
    if (const char* dir = std::getenv("QV_PAGE_PNG_DIR")) {
        ShowWindow(explorer->window(), SW_SHOW);
        for (std::size_t i = 0; i < displays.size(); ++i) {
            ASSERT_EQ(explorer->activate_view(i), S_OK);
            plat::user::pump_until_idle();
            plat::gdi::write_png(plat::gdi::render_window(explorer->window()),
                                 std::string(dir) + "/vector-space-view-" + std::to_string(i) + ".png");
        }
    }
    // The Position Plot page took vector space 0, then the Main view's answer.
    EXPECT_EQ(State(displays[2]).vectorSpace, 0x11);
    // The page of the display at index 2 must hold a control with id 9141.
    EXPECT_EQ(GetDlgItem(State(displays[2]).page, 9141) != nullptr, true);
}

TEST_F(InteractiveDisplays, AMainPageLargerThanItsViewScrollsAndStretchesItsSeparators) {
    const std::vector<HWND> displays = Show(Node(KXS_CLASS_VECTOR_SPACE));
    HWND main = displays.at(0);
    HWND page = State(main).page;
    // A 400 x 600 display against the 510 x 455 page listed in the next test is short in width
    // only. So the test expects a horizontal bar whose range ends at the page width, 510, and no
    // vertical bar.
    MoveWindow(main, 0, 0, 400, 600, TRUE);
    SCROLLINFO h{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(main, SB_HORZ, &h));
    EXPECT_EQ(h.nMin, 0);
    EXPECT_EQ(h.nMax, 510);
    EXPECT_EQ(h.nPage, 401u);
    const auto style = GetWindowLongPtrA(main, GWL_STYLE);
    EXPECT_TRUE(style & WS_HSCROLL);
    EXPECT_FALSE(style & WS_VSCROLL);

    // The thumb to the left end leaves the position at 1.
    SendMessageA(main, WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 0), 0);
    EXPECT_EQ(GetScrollPos(main, SB_HORZ), 1);
    // The page sits one pixel left of the origin, matching the scroll position of 1.
    EXPECT_EQ(ChildRect(main, page).left, -1);
    // The far end: the bar's last position, where the page's right edge shows.
    SendMessageA(main, WM_HSCROLL, MAKEWPARAM(SB_BOTTOM, 0), 0);
    // SB_BOTTOM takes the position to page width minus view width, 510 - 400 = 110, and the page
    // moves left by the same amount.
    EXPECT_EQ(GetScrollPos(main, SB_HORZ), 510 - 400);
    EXPECT_EQ(ChildRect(main, page).left, -(510 - 400));

    // Separator 9058 is measured while scrolled to the far end, so its unscrolled inset is left +
    // 110. For example, a left of -100 means an inset of 10.
    RECT line = ChildRect(main, GetDlgItem(page, 9058));
    const int left = line.left;
    // At 700 x 700 the view is larger than the page both ways, so both bars go and the page
    // returns to the origin.
    MoveWindow(main, 0, 0, 700, 700, TRUE);
    const auto wide = GetWindowLongPtrA(main, GWL_STYLE);
    EXPECT_FALSE(wide & (WS_HSCROLL | WS_VSCROLL));
    const RECT placed = ChildRect(main, page);
    EXPECT_EQ(placed.left, 0);
    EXPECT_EQ(placed.top, 0);
    line = ChildRect(main, GetDlgItem(page, 9058));
    // The separator stretches to the view width less the same inset on each side. With an inset of
    // 10 it is 700 - 20 = 680 wide.
    EXPECT_EQ(line.right - line.left, 700 - 2 * (left + (510 - 400)));
    // The second separator, 9059, must stretch to exactly the same width as the first.
    const RECT lower = ChildRect(main, GetDlgItem(page, 9059));
    EXPECT_EQ(lower.right - lower.left, line.right - line.left);
}

// Views of every size, from wide to narrow (a narrow view after a wide one once kept the wide
// layout, out of reach), and around the page's own size, where one scroll bar takes the
// room that decides the other: every control of every scrolling page shows whole in the
// view or can be scrolled into it, never under a scroll bar.
std::vector<SIZE> ViewSizesAround(int width, int height) {
    // Gives 7 x 7 = 49 sizes, with each offset applied to width and height independently, widest
    // first. A 510 x 455 page yields sizes from 810 x 755 down to 310 x 255, including 500 x 465
    // and 520 x 445 near the page's own size.
    std::vector<SIZE> sizes;
    for (int dw : {300, 20, 10, 0, -10, -20, -200})
        for (int dh : {300, 20, 10, 0, -10, -20, -200}) sizes.push_back({width + dw, height + dh});
    return sizes;
}

TEST_F(InteractiveDisplays, EveryScrollingPageShowsWholeOrScrollsToEachControlAtAnyViewSize) {
    const struct {
        kxhost::NodeId node;
        std::size_t view;
        int width, height;  // the page
    } pages[] = {
        {Node(KXS_CLASS_VECTOR_SPACE), 0, 510, 455},
        {Node(KXS_CLASS_VECTOR_SPACE), 1, 540, 420},
        {Nodes(KXS_CLASS_SERVO_AXIS).at(0), 0, 540, 450},
        {Nodes(KXS_CLASS_SERVO_AXIS).at(0), 1, 540, 445},
    };
    // Each listed page's display goes through all 49 sizes, pumped after each move so the layout
    // settles. testsupport::clipped_texts must report nothing, and the message names the page and
    // size that failed.
    for (const auto& p : pages) {
        const std::vector<HWND> displays = Show(p.node);
        // Guards the index, since an item may show fewer views than the table assumes.
        ASSERT_GT(displays.size(), p.view);
        HWND display = displays[p.view];
        for (const SIZE& size : ViewSizesAround(p.width, p.height)) {
            MoveWindow(display, 0, 0, size.cx, size.cy, TRUE);
            plat::user::pump_until_idle();
            EXPECT_EQ(testsupport::clipped_texts(display), std::vector<std::string>{})
                << "view " << p.view << " of a " << p.width << " x " << p.height << " page at " << size.cx << " x "
                << size.cy;
        }
    }
}

TEST_F(InteractiveDisplays, VectorAxesOfTheMainPageReachTheOtherPagesAndTheMainDisplayAnswers) {
    const std::vector<HWND> displays = Show(Node(KXS_CLASS_VECTOR_SPACE));
    ASSERT_EQ(displays.size(), 4u);
    // Cleared so that the first notice recorded is the relay's own.
    site->notices.clear();
    ASSERT_EQ(display_hooks_->relay(displays[0], DisplayRelay::SetVectorAxes, 3, 4), S_OK);
    ASSERT_FALSE(site->notices.empty());
    // The relay comes first; pages that take it may ask the others their values after.
    EXPECT_EQ(site->notices.front().message, WM_INTERACTIVE_VECTORAXES);
    // The three displays after the Main one must all hold the relayed axes 3 and 4.
    for (std::size_t i = 1; i < 4; ++i) {
        const DisplayPageState s = State(displays[i]);
        EXPECT_EQ(s.xAxis, 3) << "view " << i;
        EXPECT_EQ(s.yAxis, 4) << "view " << i;
    }
    ASSERT_EQ(display_hooks_->relay(displays[0], DisplayRelay::SetVelocityUnits, 2, 0), S_OK);
    // The move-type field starts at 9, so reading 0 afterwards shows the Main display wrote the
    // whole answer, including the units set just before.
    InteractiveResourceQuery query{0, 0, 0, 9, 0, 0};
    SendMessageA(displays[0], WM_INTERACTIVE_GETRESOURCE, reinterpret_cast<WPARAM>(&query), 0);
    EXPECT_EQ(query.resource, 0x11);
    EXPECT_EQ(query.xAxisOrMultiple, 3);
    EXPECT_EQ(query.yAxisOrAxisMap, 4);
    EXPECT_EQ(query.moveTypeOrSelectionLength, 0);
    EXPECT_EQ(query.velocityUnits, 2);
    EXPECT_EQ(query.answered, 1);
    // The plain vector-space question must give the same 0x11 as the resource in the query's
    // answer.
    int32_t space = 0;
    SendMessageA(displays[0], WM_INTERACTIVE_GETVECTORSPACE, reinterpret_cast<WPARAM>(&space), 0);
    EXPECT_EQ(space, 0x11);
    // The other displays do not answer the question.
    InteractiveResourceQuery untouched{7, 7, 7, 7, 7, 7};
    SendMessageA(displays[1], WM_INTERACTIVE_GETRESOURCE, reinterpret_cast<WPARAM>(&untouched), 0);
    EXPECT_EQ(untouched.resource, 7);
}

TEST_F(InteractiveDisplays, ConfigurationChangesOfTheBoardsAxesReachThePerAxisMainPage) {
    const std::vector<kxhost::NodeId> axes = Nodes(KXS_CLASS_SERVO_AXIS);
    ASSERT_GE(axes.size(), 3u);
    const std::vector<HWND> displays = Show(axes[0]);
    ASSERT_FALSE(displays.empty());
    HWND main = displays[0];
    // Renaming the second axis node must reach axis 1's Main page once as a name refresh, and not
    // as a type change.
    Change(axes[1], [](IkxsObject* o) { ASSERT_EQ(o->SetString(KXS_PROP_NAME, u"Carriage"), S_OK); });
    DisplayPageState s = State(main);
    EXPECT_EQ(Actions(s, MotionConfigAction::RefreshAxisNames), 1);
    EXPECT_EQ(Actions(s, MotionConfigAction::SetAxisType), 0);

    // The third axis node's type code becomes 1. The page records value 1 for axis 3, the node's
    // position counted from 1.
    Change(axes[2], [](IkxsObject* o) { ASSERT_EQ(o->SetU32(KXS_PROP_TYPE_CODE, 1), S_OK); });
    s = State(main);
    EXPECT_EQ(Actions(s, MotionConfigAction::SetAxisType), 1);
    EXPECT_EQ(s.lastValue, 1u) << "the axis type";
    EXPECT_EQ(s.lastAxis, 3u) << "the axis number";
    // The Advanced and Plots pages of the same axis follow their own rows.
    ASSERT_GE(displays.size(), 2u);
    EXPECT_EQ(Actions(State(displays[1]), MotionConfigAction::RefreshAxisInfo), 1);

    // Once the view is closed its observer is gone, and a change reaches nothing.
    ASSERT_EQ(explorer->select(std::nullopt), S_OK);
    plat::user::pump_until_idle();
    EXPECT_EQ(display_hooks_->live_displays(), 0u);
    Change(axes[1], [](IkxsObject* o) { ASSERT_EQ(o->SetString(KXS_PROP_NAME, u"Gantry"), S_OK); });
}

TEST_F(InteractiveDisplays, HelpGoesToTheExplorerWithTheHelpFileAndTheTopic) {
    const std::vector<HWND> displays = Show(Node(KXS_CLASS_VECTOR_SPACE));
    ASSERT_EQ(display_hooks_->show_help(displays.at(0)), 0);
    ASSERT_FALSE(explorer->help_requests().empty());
    const kxhost::HelpRequest& help = explorer->help_requests().back();
    const std::u16string expected = u"/Help/qvmotion.chm::/e2DILmainTab.html";
    // The size guard keeps substr's start position inside the string before the tail is compared.
    ASSERT_GE(help.topic.size(), expected.size());
    EXPECT_EQ(help.topic.substr(help.topic.size() - expected.size()), expected);
    // The request names the vector-space node's object id as the item the help is for.
    EXPECT_EQ(help.item, explorer->node(Node(KXS_CLASS_VECTOR_SPACE)).objectId);

    // A topic path is passed through with the full-path flag set, and ends in the same help file
    // followed by the given topic.
    ASSERT_EQ(display_hooks_->show_help_topic(displays.at(0), "::/contexthelp/IDC_XAXIS.html"), S_OK);
    const kxhost::HelpRequest& topic = explorer->help_requests().back();
    EXPECT_TRUE(topic.fullPath);
    const std::u16string tail = u"qvmotion.chm::/contexthelp/IDC_XAXIS.html";
    EXPECT_EQ(topic.topic.substr(topic.topic.size() - tail.size()), tail);
}

TEST_F(InteractiveDisplays, RelaysFromAnotherThreadAreRefusedAndFailuresArePostedToTheWindow) {
    const std::vector<HWND> displays = Show(Node(KXS_CLASS_VECTOR_SPACE));
    HWND main = displays.at(0);
    HRESULT fromWorker = S_OK;
    bool posted = false;
    // Both hook calls run off the display's own thread. The relay is refused with
    // RPC_E_WRONG_THREAD, while the failure is only posted. The values captured by reference are
    // read only after join.
    std::thread worker([&] {
        fromWorker = display_hooks_->relay(main, DisplayRelay::SetVectorAxes, 2, 3);
        posted = display_hooks_->post_failure(main, -70005);
    });
    worker.join();
    EXPECT_EQ(fromWorker, RPC_E_WRONG_THREAD);
    EXPECT_TRUE(posted);
    // The second display still holds its starting x axis of 1, so no part of the refused relay
    // arrived.
    EXPECT_EQ(State(displays[1]).xAxis, 1) << "nothing was relayed";
    // Notices are cleared before pumping, so the posted failure delivered by the pump is the last
    // one recorded. It also leaves -70005 shown on the Main page.
    site->notices.clear();
    plat::user::pump_until_idle();
    ASSERT_FALSE(site->notices.empty());
    EXPECT_EQ(site->notices.back().message, WM_INTERACTIVE_CMDFAILED);
    EXPECT_EQ(State(main).shownError, -70005) << "the Main page shows the failure";

    // Once the display is gone a posted failure is dropped.
    ASSERT_EQ(explorer->select(std::nullopt), S_OK);
    plat::user::pump_until_idle();
    // The stale window handle is refused once its display is gone: the post returns false and a
    // relay gives E_INVALIDARG.
    EXPECT_FALSE(display_hooks_->post_failure(main, -70005));
    EXPECT_EQ(display_hooks_->relay(main, DisplayRelay::ClearPlots, 0, 0), E_INVALIDARG);
}

TEST_F(InteractiveDisplays, ThePerAxisMainDisplayAnswersWithItsAxisSelectionAndUnits) {
    const std::vector<HWND> displays = Show(Nodes(KXS_CLASS_SERVO_AXIS).at(0));
    HWND main = displays.at(0);
    // Selecting axis 2 on the Main page is followed by the Advanced page. The Main display then
    // answers the axis question with 2 and the units question with 1, though no units were relayed
    // here.
    ASSERT_EQ(display_hooks_->relay(main, DisplayRelay::SelectAxis, 2, 0), S_OK);
    EXPECT_EQ(State(displays.at(1)).axis, 2) << "the Advanced page follows the axis";
    int32_t axis = 0, units = 0;
    SendMessageA(main, WM_INTERACTIVE_GETAXIS, reinterpret_cast<WPARAM>(&axis), 0);
    SendMessageA(main, WM_INTERACTIVE_GETVELUNITS, reinterpret_cast<WPARAM>(&units), 0);
    EXPECT_EQ(axis, 2);
    EXPECT_EQ(units, 1);

    // A 32-entry selection with the first four entries {1, 0, 1, 1} is relayed with a = 1. The
    // answer has resource 2 and an axis map with bits 1, 3 and 4: the set entries at indices 0, 2
    // and 3 appear as bit index + 1. The selection length reads 4.
    const int32_t selection[32] = {1, 0, 1, 1};
    ASSERT_EQ(display_hooks_->relay(main, DisplayRelay::SetSelection, 1, reinterpret_cast<intptr_t>(selection)), S_OK);
    InteractiveResourceQuery query{1, 0, 0, 0, 0, 0};
    SendMessageA(main, WM_INTERACTIVE_GETRESOURCE, reinterpret_cast<WPARAM>(&query), 0);
    EXPECT_EQ(query.resource, 2);
    EXPECT_EQ(query.xAxisOrMultiple, 1);
    EXPECT_EQ(query.yAxisOrAxisMap, (1 << 1) | (1 << 3) | (1 << 4));
    EXPECT_EQ(query.moveTypeOrSelectionLength, 4);
    // A single-axis selection takes its first element as the axis.
    const int32_t single[32] = {3};
    // With a = 0, the first element 3 becomes the resource and the multiple flag reads 0. The
    // query is reused from the call above.
    ASSERT_EQ(display_hooks_->relay(main, DisplayRelay::SetSelection, 0, reinterpret_cast<intptr_t>(single)), S_OK);
    SendMessageA(main, WM_INTERACTIVE_GETRESOURCE, reinterpret_cast<WPARAM>(&query), 0);
    EXPECT_EQ(query.resource, 3);
    EXPECT_EQ(query.xAxisOrMultiple, 0);
}

TEST_F(InteractiveDisplays, ADisplayWhoseObserverCannotRegisterWorksAndCloses) {
    // Only the next RegisterChangeNotify fails. So the first display made has no observer, while
    // the second does.
    kxs::testing::fail_next("IkxHostObject::RegisterChangeNotify", E_FAIL);
    const std::vector<HWND> displays = Show(Node(KXS_CLASS_VECTOR_SPACE));
    ASSERT_EQ(displays.size(), 4u);
    EXPECT_FALSE(display_hooks_->observer_advised(displays[0]));
    EXPECT_TRUE(display_hooks_->observer_advised(displays[1])) << "only the first display went without";
    // Closing still destroys all four windows and leaves no live display, observer or not.
    ASSERT_EQ(explorer->select(std::nullopt), S_OK);
    plat::user::pump_until_idle();
    EXPECT_EQ(display_hooks_->live_displays(), 0u);
    for (HWND d : displays) EXPECT_FALSE(IsWindow(d));
}

TEST_F(InteractiveDisplays, TheFolderShowsItsStartPage) {
    ShowWindow(explorer->window(), SW_SHOW);  // a hidden frame paints nothing
    const std::vector<HWND> displays = Show(Node(KXS_CLASS_INTERACTIVE_FOLDER));
    ASSERT_EQ(displays.size(), 1u);
    HWND folder = displays[0];
    // The start page's child window must fill the resized 480 x 360 folder display exactly.
    MoveWindow(folder, 0, 0, 480, 360, TRUE);
    plat::user::pump_until_idle();
    ASSERT_NE(GetWindow(folder, GW_CHILD), nullptr) << "the start page's window";
    RECT page{};
    GetClientRect(GetWindow(folder, GW_CHILD), &page);
    EXPECT_EQ(page.right, 480);
    EXPECT_EQ(page.bottom, 360);
    const plat::gdi::Image image = plat::gdi::render_window(folder);
    if (const char* dir = std::getenv("QV_PAGE_PNG_DIR")) plat::gdi::write_png(image, std::string(dir) + "/folder.png");
    // The heading's colour of the explorer's style sheet is there.
    int heading = 0;
    // Counts pixels whose low 24 bits equal the heading colour, ignoring the top byte. More than
    // 50 are needed to pass.
    for (uint32_t p : image.px)
        if ((p & 0xFFFFFF) == 0x1E466C) ++heading;
    EXPECT_GT(heading, 50) << "the heading in the style sheet's colour";
}

}  // namespace
}  // namespace qvmcinteractivetest
