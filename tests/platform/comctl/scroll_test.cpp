/*
 * Checks window scroll bars, scroll bar controls and size boxes: how setting scroll info shows or
 * hides a frame bar and clamps positions, which scroll codes clicks and drags send, and how
 * dragging a size box resizes the parent. Notifications are read back from the fixture's record of
 * heard messages, which scroll_codes reduces to code and position pairs. The record is cleared
 * between steps so each expectation sees only its own clicks.
 */
#include "ctl_fixture.h"

namespace {

using namespace ctltest;

class ScrollTest : public ControlTest {
protected:
    static SCROLLINFO info_of(HWND h, int bar) {
        // SIF_ALL asks for range, page, position and track position together.
        SCROLLINFO si{sizeof(si), SIF_ALL, 0, 0, 0, 0, 0};
        EXPECT_TRUE(GetScrollInfo(h, bar, &si));
        return si;
    }
    static std::vector<std::pair<UINT, int>> scroll_codes(UINT msg) {
        std::vector<std::pair<UINT, int>> out;
        for (const Heard& h : of_message(msg)) out.emplace_back(h.code, h.pos);
        return out;
    }
};

TEST_F(ScrollTest, AWindowBarWithSomethingToScrollShowsInTheFrameAndGoesWhenThereIsNothing) {
    // The bar takes this much height from the 300-pixel client area.
    const int bar = GetSystemMetrics(SM_CYHSCROLL);
    SCROLLINFO si{sizeof(si), SIF_RANGE | SIF_PAGE | SIF_POS, 0, 510, 401, 0, 0};
    SetScrollInfo(parent_, SB_HORZ, &si, TRUE);
    EXPECT_TRUE(GetWindowLongPtrA(parent_, GWL_STYLE) & WS_HSCROLL);
    RECT c{};
    GetClientRect(parent_, &c);
    EXPECT_EQ(c.bottom, 300 - bar);
    // Aims at the middle of the bar's height at the bottom of the window, which must hit the
    // horizontal bar.
    EXPECT_EQ(SendMessageA(parent_, WM_NCHITTEST, 0, MAKELPARAM(kParentX + 200, kParentY + 300 - bar / 2)), HTHSCROLL);
    SCROLLINFO got = info_of(parent_, SB_HORZ);
    EXPECT_EQ(got.nMax, 510);
    EXPECT_EQ(got.nPage, 401u);

    // A page of 600 covers the whole range of 511 positions, so nothing is left to scroll and the
    // bar hides, giving the height back.
    si = {sizeof(si), SIF_RANGE | SIF_PAGE, 0, 510, 600, 0, 0};
    SetScrollInfo(parent_, SB_HORZ, &si, TRUE);
    EXPECT_FALSE(GetWindowLongPtrA(parent_, GWL_STYLE) & WS_HSCROLL);
    GetClientRect(parent_, &c);
    EXPECT_EQ(c.bottom, 300);
    // The page is cut to 511, that is max minus min plus one.
    EXPECT_EQ(info_of(parent_, SB_HORZ).nPage, 511u) << "the page is kept within the range";

    ShowScrollBar(parent_, SB_VERT, TRUE);
    GetClientRect(parent_, &c);
    EXPECT_EQ(c.right, 400 - GetSystemMetrics(SM_CXVSCROLL));
}

TEST_F(ScrollTest, PositionsStayWithinTheRangeLessThePage) {
    struct Case {
        int min, max;
        UINT page;
        int asked, kept;
    };
    // The highest allowed position is max minus page plus one, or max when the page is 0. Traced:
    // 510 - 401 + 1 = 110, so 300 becomes 110; -5 becomes 0; with page 0, 150 becomes 100; 0 is
    // raised to the minimum 10; a page of 50 over 0 to 10 allows only 0.
    const Case cases[] = {
        {0, 510, 401, 300, 110}, {0, 510, 401, -5, 0}, {0, 510, 401, 50, 50},
        {0, 100, 0, 150, 100},   {10, 20, 5, 0, 10},   {0, 10, 50, 7, 0},
    };
    for (const Case& k : cases) {
        SCROLLINFO si{sizeof(si), SIF_ALL, k.min, k.max, k.page, k.asked, 0};
        EXPECT_EQ(SetScrollInfo(parent_, SB_VERT, &si, FALSE), k.kept) << k.max << "/" << k.page << "/" << k.asked;
        EXPECT_EQ(GetScrollPos(parent_, SB_VERT), k.kept);
    }
    // The last case left the position at 0, which SetScrollPos answers as the previous value.
    EXPECT_EQ(SetScrollPos(parent_, SB_VERT, 3, FALSE), 0) << "answers the position before";
    // Bar number 7 is no bar, and the call fails.
    EXPECT_FALSE(GetScrollInfo(parent_, 7, nullptr));
}

TEST_F(ScrollTest, AWindowBarsArrowSendsLineDownAndItsThumbDragSendsTrackingPositions) {
    SCROLLINFO si{sizeof(si), SIF_RANGE | SIF_PAGE | SIF_POS, 0, 510, 401, 0, 0};
    SetScrollInfo(parent_, SB_HORZ, &si, TRUE);
    const int arrow = GetSystemMetrics(SM_CXHSCROLL);
    const int y = kParentY + 300 - 5;
    // Half an arrow's width in from the right edge hits the right arrow.
    click_at(400 - arrow / 2, 295);
    EXPECT_EQ(scroll_codes(WM_HSCROLL), (std::vector<std::pair<UINT, int>>{{SB_LINEDOWN, 0}, {SB_ENDSCROLL, 0}}));
    // The press is released by the time the click is done, so no capture remains.
    EXPECT_EQ(GetCapture(), nullptr);
    heard().clear();

    // The bar follows the press in a loop of its own, which takes the press's pointer
    // messages from the queue: the whole drag is queued before the thread runs.
    auto queued_drag = [](POINT from, POINT to) {
        plat::user::move_pointer(from.x, from.y);
        plat::user::press_button(plat::display::Button::Left, true);
        plat::user::move_pointer(to.x, to.y);
        plat::user::press_button(plat::display::Button::Left, false);
        plat::user::pump_until_idle();
    };
    // The thumb: 366 pixels of track, 287 of them the thumb, 79 to travel for 110 positions.
    queued_drag({kParentX + arrow + 50, y}, {kParentX + arrow + 90, y});
    // Traced: a 40-pixel drag times 110 positions over 79 pixels of travel is about 55.7, reported
    // as 56, first while tracking and again at release.
    EXPECT_EQ(scroll_codes(WM_HSCROLL),
              (std::vector<std::pair<UINT, int>>{{SB_THUMBTRACK, 56}, {SB_THUMBPOSITION, 56}, {SB_ENDSCROLL, 0}}));
    EXPECT_EQ(GetScrollPos(parent_, SB_HORZ), 0) << "the owner moves the position, not the bar";
    heard().clear();

    queued_drag({kParentX + arrow + 50, y}, {kParentX + 390, y});  // past the end: the last position
    // Dragging beyond the track end reports the last position, 110.
    EXPECT_EQ(scroll_codes(WM_HSCROLL).front(), (std::pair<UINT, int>{SB_THUMBTRACK, 110}));
    heard().clear();
    click_at(arrow + 300, 295);  // the track right of the thumb
    EXPECT_EQ(scroll_codes(WM_HSCROLL).front(), (std::pair<UINT, int>{SB_PAGEDOWN, 0}));
}

TEST_F(ScrollTest, AScrollBarControlReportsToItsParentWithItsHandle) {
    HWND bar = control(WC_SCROLLBARA, "", SBS_VERT, {10, 10, 27, 210}, 77);
    SCROLLINFO si{sizeof(si), SIF_RANGE | SIF_PAGE | SIF_POS, 0, 100, 10, 0, 0};
    // The position was 0 before, so setting info answers 0.
    EXPECT_EQ(SetScrollInfo(bar, SB_CTL, &si, TRUE), 0);
    click_at(18, 205);
    click_at(18, 150);
    std::vector<Heard> got = of_message(WM_VSCROLL);
    // Each click sends its own code then SB_ENDSCROLL: line down from the bottom arrow at 205,
    // page down from the track below the thumb at 150.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].code, static_cast<UINT>(SB_LINEDOWN));
    // A scroll bar control's notification carries its own handle, which tells it apart from the
    // parent's own bars.
    EXPECT_EQ(got[0].from, bar);
    EXPECT_EQ(got[2].code, static_cast<UINT>(SB_PAGEDOWN));
    EXPECT_EQ(got[3].code, static_cast<UINT>(SB_ENDSCROLL));
    // The clicks did not move the position, so SBM_SETPOS answers 0; 200 is clamped to 100 - 10 +
    // 1 = 91.
    EXPECT_EQ(SendMessageA(bar, SBM_SETPOS, 200, FALSE), 0);
    EXPECT_EQ(GetScrollPos(bar, SB_CTL), 91);
    int lo = 0, hi = 0;
    EXPECT_TRUE(GetScrollRange(bar, SB_CTL, &lo, &hi));
    EXPECT_EQ(hi, 100);
}

TEST_F(ScrollTest, DraggingASizeBoxGrowsItsTopLevelWindowByTheDrag) {
    // Given the whole parent area; bottom-right alignment shrinks it to the corner.
    HWND grip = control(WC_SCROLLBARA, "", SBS_SIZEBOX | SBS_SIZEBOXBOTTOMRIGHTALIGN, {0, 0, 400, 300}, 0);
    RECT g{};
    GetWindowRect(grip, &g);
    const int w = GetSystemMetrics(SM_CXVSCROLL), h = GetSystemMetrics(SM_CYHSCROLL);
    EXPECT_EQ(g.left, kParentX + 400 - w);
    EXPECT_EQ(g.top, kParentY + 300 - h);
    EXPECT_EQ(g.right, kParentX + 400);

    // A 40 by 40 drag from inside the grip grows the 400 by 300 parent to 440 by 340.
    drag({g.left + 5, g.top + 5}, {g.left + 45, g.top + 45});
    RECT r{};
    GetWindowRect(parent_, &r);
    EXPECT_EQ(r.right - r.left, 440);
    EXPECT_EQ(r.bottom - r.top, 340);
    EXPECT_EQ(GetCapture(), nullptr);
    plat::user::move_pointer(g.left + 2, g.top + 2);
    plat::user::pump_until_idle();
    // Resting over the grip gives the diagonal resize cursor.
    EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_SIZENWSE));
}

}  // namespace
