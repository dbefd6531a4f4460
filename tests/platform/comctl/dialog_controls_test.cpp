/*
 * Tests dialog template 200 of a sample module, both as a modeless dialog and in modal runs. It
 * checks each control's class and place in dialog units, the start state settings_proc sets,
 * keyboard handling, and which push button looks like the default. A modal case passes its keys
 * through the global dialog_run. settings_proc reads it on WM_INITDIALOG to inject the keys before
 * the modal loop meets them. On OK or Cancel it records the check states and focus, then ends the
 * dialog. The module is loaded after the base SetUp and freed before the base TearDown.
 */
#include <cstring>
#include <vector>

#include "ctl_fixture.h"
#include "win32/dialogs.h"

namespace {

using ctltest::ControlTest;

// Dialog 200 of the sample module, made of the standard controls: a group box with two
// radio buttons, a check box, a label and its drop-down list, OK (the default) and Cancel.
class DialogControlsTest : public ControlTest {
protected:
    void SetUp() override {
        ControlTest::SetUp();
        module_ = LoadLibraryA("QvResSample.dll");
        ASSERT_NE(module_, nullptr);
    }
    void TearDown() override {
        // Freed before the base TearDown, whose handle count was taken before the load, so the
        // count can match.
        FreeLibrary(module_);
        ControlTest::TearDown();
    }
    HMODULE module_ = nullptr;
};

struct DialogRun {
    // The keys are pressed in order and released in reverse. For example, {VK_MENU, 'R'} holds
    // Alt, taps R, then releases Alt.
    std::vector<std::vector<UINT>> keys;  // each entry: keys held together, the last one tapped
    // Indexed by control id minus 11.
    int checked_at_end[3] = {};           // 11, 12, 13
    // The id of the control that had the focus when OK or Cancel arrived.
    int focus_at_end = 0;
};
// Null outside the modal cases, so modeless tests neither inject keys nor record anything.
DialogRun* dialog_run = nullptr;

INT_PTR CALLBACK settings_proc(HWND dialog, UINT msg, WPARAM wparam, LPARAM) {
    switch (msg) {
        case WM_INITDIALOG:
            // Checks 11 and clears the others in the range 11 to 12.
            CheckRadioButton(dialog, 11, 12, 11);
            for (const char* axis : {"Axis 1", "Axis 2", "Axis 3"})
                SendDlgItemMessageA(dialog, 15, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(axis));
            SendDlgItemMessageA(dialog, 15, CB_SETCURSEL, 0, 0);
            // The keys are injected while the dialog is being set up, so the modal loop that
            // follows handles them.
            if (dialog_run)
                for (const auto& combo : dialog_run->keys) {
                    for (std::size_t i = 0; i + 1 < combo.size(); ++i) plat::user::press_key(combo[i], true);
                    plat::user::tap_key(combo.back());
                    // Releases every key but the tapped one, from the second-last down. For a
                    // one-key combo, i starts at 0, and the test 0 > 0 fails at once.
                    for (std::size_t i = combo.size() - 1; i-- > 0;) plat::user::press_key(combo[i], false);
                }
            // TRUE leaves the focus to the dialog manager, which gives it to the first tab stop;
            // that is why most cases expect focus 11.
            return TRUE;
        case WM_COMMAND:
            // Other commands, such as clicks on the radio buttons, are only acknowledged.
            if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL) {
                if (dialog_run) {
                    for (int i = 0; i < 3; ++i)
                        dialog_run->checked_at_end[i] = static_cast<int>(IsDlgButtonChecked(dialog, 11 + i));
                    dialog_run->focus_at_end = GetDlgCtrlID(GetFocus());
                }
                // The id becomes DialogBoxParamA's result.
                EndDialog(dialog, LOWORD(wparam));
            }
            return TRUE;
        default:
            // FALSE hands the message to the default dialog handling.
            return FALSE;
    }
}

TEST_F(DialogControlsTest, EveryControlSitsWhereItsDialogUnitsPutIt) {
    HWND dialog = CreateDialogParamA(module_, MAKEINTRESOURCEA(200), parent_, settings_proc, 0);
    ASSERT_NE(dialog, nullptr);
    struct Place {
        int id;
        const char* cls;
        int x, y, cx, cy;  // dialog units, as the template gives them
    } places[] = {
        {10, "Button", 7, 7, 90, 50},   {11, "Button", 14, 20, 70, 10}, {12, "Button", 14, 34, 70, 10},
        {13, "Button", 7, 62, 90, 10},  {14, "Static", 105, 9, 30, 8},  {15, "ComboBox", 135, 7, 58, 60},
        {1, "Button", 87, 99, 50, 14},  {2, "Button", 143, 99, 50, 14},
    };
    for (const Place& p : places) {
        HWND c = GetDlgItem(dialog, p.id);
        ASSERT_NE(c, nullptr) << p.id;
        char cls[32];
        GetClassNameA(c, cls, sizeof cls);
        EXPECT_STREQ(cls, p.cls) << p.id;
        RECT want{p.x, p.y, p.x + p.cx, p.y + p.cy};
        // Dialog units become pixels through the dialog's own base units, so the expectations hold
        // for any dialog font.
        MapDialogRect(dialog, &want);
        RECT got;
        GetWindowRect(c, &got);
        // The screen rectangle's two corners are mapped as two points into the dialog's client
        // coordinates.
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&got), 2);
        EXPECT_EQ(got.left, want.left) << p.id;
        EXPECT_EQ(got.top, want.top) << p.id;
        // A drop-down list keeps the height of its closed field; the rest take their box.
        EXPECT_EQ(got.right, want.right) << p.id;
        if (p.id != 15) {
            EXPECT_EQ(got.bottom, want.bottom) << p.id;
        }
    }
    EXPECT_EQ(IsDlgButtonChecked(dialog, 11), static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(SendDlgItemMessageA(dialog, 15, CB_GETCOUNT, 0, 0), 3);
    // The default id is in the low word and DC_HASDEFID in the high word.
    EXPECT_EQ(SendMessageA(dialog, DM_GETDEFID, 0, 0), MAKELONG(IDOK, DC_HASDEFID));
    DestroyWindow(dialog);
}

TEST_F(DialogControlsTest, AModalRunOverTheStandardControls) {
    struct Case {
        const char* name;
        std::vector<std::vector<UINT>> keys;
        INT_PTR result;
        int checked[3];
        int focus;
    } cases[] = {
        {"Enter presses OK", {{VK_RETURN}}, IDOK, {1, 0, 0}, 11},
        {"Escape cancels", {{VK_ESCAPE}}, IDCANCEL, {1, 0, 0}, 11},
        {"Alt+R checks Reverse", {{VK_MENU, 'R'}, {VK_RETURN}}, IDOK, {0, 1, 0}, 12},
        {"the down arrow moves the radio check", {{VK_DOWN}, {VK_ESCAPE}}, IDCANCEL, {0, 1, 0}, 12},
        {"Tab then Space checks the check box", {{VK_TAB}, {VK_SPACE}, {VK_RETURN}}, IDOK, {1, 0, 1}, 13},
        {"Alt+L checks the check box", {{VK_MENU, 'L'}, {VK_RETURN}}, IDOK, {1, 0, 1}, 13},
        {"Tab to Cancel and Enter presses it", {{VK_TAB}, {VK_TAB}, {VK_TAB}, {VK_TAB}, {VK_RETURN}}, IDCANCEL,
         {1, 0, 0}, 2},
    };
    for (const Case& c : cases) {
        DialogRun run;
        run.keys = c.keys;
        // Points at a local of this pass; it is cleared right after the run so no later dialog
        // sees it.
        dialog_run = &run;
        INT_PTR result = DialogBoxParamA(module_, MAKEINTRESOURCEA(200), parent_, settings_proc, 0);
        dialog_run = nullptr;
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(std::vector<int>(run.checked_at_end, run.checked_at_end + 3),
                  std::vector<int>(c.checked, c.checked + 3))
            << c.name;
        EXPECT_EQ(run.focus_at_end, c.focus) << c.name;
        // A modal run disables its owner while it runs, and ending the run must enable it again.
        EXPECT_TRUE(IsWindowEnabled(parent_)) << c.name;
        // Drains whatever the run left before the next case starts.
        plat::user::pump_until_idle();
    }
}

TEST_F(DialogControlsTest, ThePushButtonWithTheFocusShowsAsTheDefaultOneAndOKDoesAgainWhenItLeaves) {
    HWND dialog = CreateDialogParamA(module_, MAKEINTRESOURCEA(200), parent_, settings_proc, 0);
    ASSERT_NE(dialog, nullptr);
    ShowWindow(dialog, SW_SHOW);
    // BS_TYPEMASK isolates the button kind from the other style bits.
    auto kind = [&](int id) { return GetWindowLongPtrA(GetDlgItem(dialog, id), GWL_STYLE) & BS_TYPEMASK; };
    auto focus = [&](int id) {
        // With lParam TRUE, wParam is the control to focus, not a direction.
        SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dialog, id)), TRUE);
        plat::user::pump_until_idle();
    };
    EXPECT_EQ(kind(IDOK), BS_DEFPUSHBUTTON);
    focus(IDCANCEL);
    EXPECT_EQ(kind(IDCANCEL), BS_DEFPUSHBUTTON) << "Enter presses the focused Cancel: it shows so";
    EXPECT_EQ(kind(IDOK), BS_PUSHBUTTON);
    focus(IDOK);
    EXPECT_EQ(kind(IDOK), BS_DEFPUSHBUTTON);
    EXPECT_EQ(kind(IDCANCEL), BS_PUSHBUTTON);
    focus(IDCANCEL);
    // Leaving Cancel for a control that isn't a push button gives the default look back to the
    // button that DM_GETDEFID names.
    focus(15);  // the list: Enter presses the default button again
    EXPECT_EQ(kind(IDOK), BS_DEFPUSHBUTTON);
    EXPECT_EQ(kind(IDCANCEL), BS_PUSHBUTTON);
    EXPECT_EQ(LOWORD(SendMessageA(dialog, DM_GETDEFID, 0, 0)), IDOK) << "the dialog's default stays OK";
    DestroyWindow(dialog);
}

}  // namespace
