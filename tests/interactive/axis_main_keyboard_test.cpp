// The per-axis Main page used from the keyboard alone, its keys going through the
// explorer's pre-translation as the explorer's message loop sends them: the Alt keys of
// its labels and buttons, Tab through every field (a numeric edit passes it on, a disabled
// field is passed by), typed values replacing the shown ones, Space on the cycle box, Enter
// on Apply; then Start from the toolbar moves the axis to the typed target.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "axis_page_fixture.h"
#include "items/interactive_commands.h"
#include "win32/ui_testing.h"
#include "win32/user_testing.h"

namespace qvmcinteractivetest {
namespace {

class AxisMainKeyboard : public AxisPages {
protected:
    // The page's control holding the focus.
    int Focused() {
        for (HWND w = GetFocus(); w; w = GetParent(w))
            if (GetParent(w) == page_) return GetDlgCtrlID(w);
        return 0;
    }
    void Key(std::uint32_t vk) {
        plat::user::tap_key(vk);
        Pump();
    }
    // Keys typed into the focused field.
    void Typed(const std::string& digits) {
        for (char c : digits) plat::user::tap_key(static_cast<std::uint32_t>(c));
        Pump();
    }
    void BackTab() {
        plat::user::press_key(VK_SHIFT, true);
        Key(VK_TAB);
        plat::user::press_key(VK_SHIFT, false);
        Pump();
    }
};

TEST_F(AxisMainKeyboard, AWholePageIsFilledInWithTabTypedValuesAndAltKeysAndItsMoveRuns) {
    UseMain();
    // Alt+P: the label "A&pply trajectory commands to:" gives the focus to its list.
    AltKey('P');
    EXPECT_EQ(Focused(), 9001);
    // Tab: the axis list, then the trajectory's fields; Select Axes (in Single Axis) and the
    // stepper loop mode of a servo axis are greyed and passed by.
    const std::vector<int> order = {9012, 9022, 9006, 9008};
    for (int id : order) {
        Key(VK_TAB);
        EXPECT_EQ(Focused(), id);
    }
    Typed("20000");  // over the whole shown value
    Key(VK_TAB);
    EXPECT_EQ(Focused(), 9049) << "Tab leaves the numeric field";
    Typed("200000");
    Key(VK_TAB);
    Typed("200000");
    Key(VK_TAB);
    EXPECT_EQ(Focused(), 9002);
    Typed("3000");
    Key(VK_TAB);
    EXPECT_EQ(Focused(), 9037) << "the cycle mode box";
    // Space checks the box and its fields come on; Tab goes on into them.
    Key(VK_SPACE);
    EXPECT_EQ(IsDlgButtonChecked(page_, 9037), static_cast<UINT>(BST_CHECKED));
    Key(VK_TAB);
    EXPECT_EQ(Focused(), 9036) << "Tab leaves the cycle mode box";
    BackTab();
    EXPECT_EQ(Focused(), 9037);
    Key(VK_SPACE);
    EXPECT_EQ(IsDlgButtonChecked(page_, 9037), static_cast<UINT>(BST_UNCHECKED));
    Key(VK_TAB);
    EXPECT_EQ(Focused(), 9051) << "the greyed cycle fields are passed by, on to Apply";
    EXPECT_EQ(Value(9008), 20000);
    EXPECT_EQ(Value(9049), 200000);
    EXPECT_EQ(Value(9050), 200000);
    EXPECT_EQ(Value(9002), 3000);

    // Enter presses the focused Apply; the toolbar's Start then moves axis 1 to the target.
    board_->clear_logs();
    Key(VK_RETURN);
    ASSERT_EQ(Toolbar(axis1_, kPerAxisCommands.start), S_OK);
    Run(1500);
    EXPECT_EQ(Position(1), 3000);
    EXPECT_EQ(Value(9017), 3000);
}

TEST_F(AxisMainKeyboard, AltSOpensSelectAxesOfMultipleAxesWhichTheKeysAnswerAndTheNextDigitGoesWhereTheFocusIs) {
    UseMain();
    struct Seen {
        std::string caption;
        int focus_at_enter = 0;
    } seen;
    // In the dialog: Tab to Cancel and Enter, as a user answers it.
    display_hooks_->when_dialog_shown(
        [](HWND dialog, void* context) {
            auto* s = static_cast<Seen*>(context);
            char caption[64] = {};
            GetWindowTextA(dialog, caption, sizeof caption);
            s->caption = caption;
            plat::user::tap_key(VK_TAB);
            plat::user::tap_key(VK_TAB);
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
                if (!IsDialogMessageA(dialog, &msg)) {
                    TranslateMessage(&msg);
                    DispatchMessageA(&msg);
                }
            s->focus_at_enter = GetDlgCtrlID(GetFocus());
            plat::user::tap_key(VK_RETURN);
        },
        &seen);
    // Select Axes is for Multiple Axes: in Single Axis its key opens nothing.
    AltKey('S');
    EXPECT_EQ(seen.caption, "");
    Choose(9001, 1);
    AltKey('S');
    display_hooks_->when_dialog_shown(nullptr, nullptr);
    EXPECT_EQ(seen.caption, "Select Axes");
    EXPECT_EQ(seen.focus_at_enter, 9078) << "Cancel";
    EXPECT_TRUE(plat::user::shown_message_boxes().empty());
    // Alt+T (the page's own key) puts the focus on the axis list, Tab on to the trajectory,
    // and a digit typed then lands in the field that has the focus and nowhere else.
    AltKey('T');
    EXPECT_EQ(Focused(), 9012);
    const double velocity = Value(9008);
    for (int i = 0; i < 3; ++i) Key(VK_TAB);
    EXPECT_EQ(Focused(), 9008);
    Typed("7");
    Key(VK_TAB);
    EXPECT_EQ(Value(9008), 7) << "was " << velocity;
}

}  // namespace
}  // namespace qvmcinteractivetest
