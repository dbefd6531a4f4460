// The tooltip control over the tools of a window, as a person's pointer rests and moves.
#include "ctl_fixture.h"

namespace {

using namespace ctltest;

class TooltipTest : public ControlTest {
protected:
    void SetUp() override {
        ControlTest::SetUp();
        start_ = control(WC_BUTTONA, "Start", BS_PUSHBUTTON, {10, 10, 90, 34}, 601);
        // A popup owned by the parent, so it sits above it without being its child.
        tip_ = CreateWindowExA(0, TOOLTIPS_CLASSA, "", WS_POPUP, 0, 0, 0, 0, parent_, nullptr, nullptr, nullptr);
        ASSERT_NE(tip_, nullptr);
        // The button as a whole, and a rectangle of the parent beside it.
        add(TTF_IDISHWND | TTF_SUBCLASS, parent_, reinterpret_cast<UINT_PTR>(start_), {}, "Start Motion");
        // A tool given only by a rectangle of the parent, with id 7.
        add(TTF_SUBCLASS, parent_, 7, {200, 10, 240, 40}, "Kill Motion");
    }
    void TearDown() override {
        if (IsWindow(tip_)) DestroyWindow(tip_);
        ControlTest::TearDown();
    }
    void add(UINT flags, HWND window, UINT_PTR id, RECT r, const char* text) {
        TTTOOLINFOA info{sizeof(TTTOOLINFOA), flags, window, id, r, nullptr, const_cast<char*>(text), 0};
        // An assertion failure here returns only from add, and SetUp goes on.
        ASSERT_TRUE(SendMessageA(tip_, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&info)));
    }
    static void rest(int ms) {
        // The manual clock counts microseconds, so milliseconds are multiplied by 1000; the pump
        // then lets the tip's due timers run.
        plat::Clock::advance(static_cast<plat::Clock::Micros>(ms) * 1000);
        plat::user::pump_until_idle();
    }
    static void point_at(int x, int y) {
        plat::user::move_pointer(kParentX + x, kParentY + y);
        plat::user::pump_until_idle();
    }
    std::string shown_text() const {
        // A hidden tip counts as showing no text, whatever its window text.
        if (!IsWindowVisible(tip_)) return "";
        char text[64] = "";
        GetWindowTextA(tip_, text, sizeof text);
        return text;
    }

    HWND start_ = nullptr;
    HWND tip_ = nullptr;
};

TEST_F(TooltipTest, ATipShowsBelowThePointerOnceItRestsOnAToolAndFollowsItToTheNext) {
    EXPECT_EQ(SendMessageA(tip_, TTM_GETTOOLCOUNT, 0, 0), 2);
    point_at(30, 20);
    // The first tip needs 500 ms of rest: 499 is one short, and one more shows it.
    rest(499);
    EXPECT_EQ(shown_text(), "") << "not before the initial delay";
    rest(1);
    EXPECT_EQ(shown_text(), "Start Motion");
    RECT r{};
    GetWindowRect(tip_, &r);
    // The pointer rests at y 20 in the parent, and the tip's top is 20 pixels below that.
    EXPECT_EQ(r.top, kParentY + 20 + 20) << "below the pointer";
    EXPECT_EQ(GetActiveWindow(), parent_) << "a tip is never active";

    point_at(220, 20);  // onto the other tool: its tip after the short reshow delay
    EXPECT_EQ(shown_text(), "");
    rest(100);
    EXPECT_EQ(shown_text(), "Kill Motion");
    // Off both tools, so the tip hides and no further rest brings it back.
    point_at(150, 150);  // off every tool
    rest(100);
    EXPECT_EQ(shown_text(), "");
    rest(1000);
    EXPECT_EQ(shown_text(), "") << "no tool, no tip";
}

TEST_F(TooltipTest, APressOrThePopUpDelayPutsTheTipAwayUntilThePointerLeavesTheTool) {
    point_at(30, 20);
    rest(500);
    ASSERT_EQ(shown_text(), "Start Motion");
    // Pressing the button hides the tip.
    plat::user::press_button(plat::display::Button::Left, true);
    plat::user::pump_until_idle();
    EXPECT_EQ(shown_text(), "");
    plat::user::press_button(plat::display::Button::Left, false);
    point_at(32, 21);
    // Small moves on the same tool keep it hidden, however long the pointer rests.
    rest(2000);
    EXPECT_EQ(shown_text(), "") << "still on the tool that was pressed";
    // Leaving the tool and coming back lets the tip show again after the usual delay.
    point_at(150, 150);
    point_at(30, 20);
    rest(500);
    EXPECT_EQ(shown_text(), "Start Motion");
    // A tip shown for 5000 ms is put away, and it stays away while the pointer remains on the
    // tool.
    rest(5000);
    EXPECT_EQ(shown_text(), "") << "the pop-up delay passed";
    point_at(31, 20);
    rest(1000);
    EXPECT_EQ(shown_text(), "");
}

TEST_F(TooltipTest, AnInactiveOrDestroyedTipShowsNothingAndItsToolsWorkOn) {
    // An inactive tip shows nothing, even past the initial delay.
    SendMessageA(tip_, TTM_ACTIVATE, FALSE, 0);
    point_at(30, 20);
    rest(600);
    EXPECT_EQ(shown_text(), "");
    SendMessageA(tip_, TTM_ACTIVATE, TRUE, 0);
    SendMessageA(tip_, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(tip_)) << "a close request only puts a tip away";
    DestroyWindow(tip_);
    // With the tip gone, the button's click still reaches the parent as BN_CLICKED.
    click_at(30, 20);
    EXPECT_EQ(commands(), std::vector<UINT>{BN_CLICKED}) << "the button works without its tip";
}

}  // namespace
