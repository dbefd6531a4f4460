/*
 * Exercises the dialog manager of the plat::user layer through the plain Win32 calls. It registers
 * four control classes that answer only what the manager asks of them. It then builds dialogs from
 * the templates of a resource module and from in-memory plat::DialogTemplate tables, and drives
 * them with synthesized key taps pumped through IsDialogMessageA. The global `record` points at
 * the fixture's DialogRecord for the length of each test, so the dialog procedures can write what
 * they see where the test reads it. SetUp must register the classes before any dialog is built.
 * TearDown clears the pointer and the factory hook before freeing the module and unregistering the
 * classes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "user_fixture.h"
#include "win32/dialogs.h"
#include "win32/ui_testing.h"

namespace {

using usertest::UserTest;

// Stand-ins for the standard controls, just what the dialog manager asks of them: their
// dialog codes, check states, clicks and style changes.
LRESULT CALLBACK test_button_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    // The style is read afresh on every message, so a BM_SETSTYLE change takes effect on the next
    // message; BS_TYPEMASK keeps only the button type bits.
    DWORD style = static_cast<DWORD>(GetWindowLongPtrA(hwnd, GWL_STYLE));
    DWORD type = style & BS_TYPEMASK;
    switch (msg) {
        case WM_GETDLGCODE:
            // The default push button reports DLGC_DEFPUSHBUTTON so the manager can find it for
            // Enter and DM_GETDEFID; a plain push button reports DLGC_UNDEFPUSHBUTTON.
            if (type == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
            if (type == BS_PUSHBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
            // Radios report DLGC_RADIOBUTTON, which is what lets arrow keys move through the group
            // and check the radio they reach.
            if (type == BS_AUTORADIOBUTTON || type == BS_RADIOBUTTON) return DLGC_BUTTON | DLGC_RADIOBUTTON;
            return DLGC_BUTTON;
        case BM_GETCHECK:
            // The check state lives in GWLP_USERDATA, which starts at zero for a new window, so
            // every button begins as BST_UNCHECKED.
            return GetWindowLongPtrA(hwnd, GWLP_USERDATA);
        case BM_SETCHECK:
            SetWindowLongPtrA(hwnd, GWLP_USERDATA, static_cast<LONG_PTR>(wparam));
            return 0;
        case BM_SETSTYLE:
            // Only the type bits are replaced, so turning a push button into a default one keeps
            // its WS_TABSTOP, WS_GROUP and WS_VISIBLE bits.
            SetWindowLongPtrA(hwnd, GWL_STYLE, static_cast<LONG_PTR>((style & ~BS_TYPEMASK) | (wparam & BS_TYPEMASK)));
            return 0;
        case BM_CLICK: {
            HWND dialog = GetParent(hwnd);
            if (type == BS_AUTOCHECKBOX) {
                // `!` of the current state toggles it: 0 becomes 1 and 1 becomes 0.
                SendMessageA(hwnd, BM_SETCHECK, !SendMessageA(hwnd, BM_GETCHECK, 0, 0), 0);
            } else if (type == BS_AUTORADIOBUTTON) {
                // Walks forward through the radio's group, unchecking each sibling until the walk
                // comes back round to this radio; a null result also stops it.
                for (HWND c = GetNextDlgGroupItem(dialog, hwnd, FALSE); c && c != hwnd;
                     c = GetNextDlgGroupItem(dialog, c, FALSE))
                    SendMessageA(c, BM_SETCHECK, BST_UNCHECKED, 0);
                // The clicked radio is checked last, so exactly one radio in the group ends up
                // checked.
                SendMessageA(hwnd, BM_SETCHECK, BST_CHECKED, 0);
            }
            // The notification goes out after the state change, so a dialog procedure that reads
            // IsDlgButtonChecked in its WM_COMMAND sees the new state.
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), BN_CLICKED), reinterpret_cast<LPARAM>(hwnd));
            return 0;
        }
        default:
            return DefWindowProcA(hwnd, msg, wparam, lparam);
    }
}

// DLGC_STATIC keeps labels out of the Tab order, and the tests expect a label's mnemonic to move
// the focus on to the control after it.
LRESULT CALLBACK test_static_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    return msg == WM_GETDLGCODE ? DLGC_STATIC : DefWindowProcA(hwnd, msg, wparam, lparam);
}

LRESULT CALLBACK test_combo_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    // Wanting arrows makes the dialog manager leave Down on this control, which the arrow test
    // checks with control 15.
    return msg == WM_GETDLGCODE ? DLGC_WANTARROWS : DefWindowProcA(hwnd, msg, wparam, lparam);
}

// An edit as the dialog manager sees it: it wants characters and arrows and takes a
// selection; the windows told to select their whole text are kept.
std::vector<HWND> selected_all;

// DLGC_HASSETSEL is what makes the manager send a whole-text selection when Tab moves the focus
// here.
LRESULT CALLBACK test_edit_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    constexpr UINT kSetSel = 0x00B1;
    if (msg == WM_GETDLGCODE) return DLGC_WANTCHARS | DLGC_WANTARROWS | DLGC_HASSETSEL;
    // Only the start 0, end -1 form is recorded; a selection of any other range passes through
    // unrecorded.
    if (msg == kSetSel && wparam == 0 && lparam == -1) selected_all.push_back(hwnd);
    return DefWindowProcA(hwnd, msg, wparam, lparam);
}

// Everything recording_proc sees in one run; the modal test resets it before each case by
// assigning a fresh DialogRecord.
struct DialogRecord {
    std::vector<UINT> messages;
    WPARAM init_focus = 0;
    LPARAM init_param = 0;
    std::vector<int> commands;
    // Written only when `owner` is set, so a run whose WM_INITDIALOG never comes leaves it true
    // and fails the check for false.
    bool owner_enabled_during_run = true;
    HWND owner = nullptr;
    std::vector<UINT> keys;                 // tapped once the dialog is up
    std::vector<std::vector<UINT>> combos;  // keys held together, tapped after `keys`
    // Stays 0 unless OK or Cancel arrives; GetDlgCtrlID of a null focus also gives 0.
    int focus_at_end = 0;
    // -1 marks a run that never reached OK or Cancel; otherwise it holds 0 or 1 from
    // IsDlgButtonChecked on control 12.
    int reverse_checked_at_end = -1;
};

// A global because the dialog procedures carry no context pointer; it stays null outside a test,
// so messages that arrive late are ignored.
DialogRecord* record = nullptr;

// Single keys go first, then each combo. For {VK_MENU, 'R'} that is press Alt, tap R, release Alt;
// for {VK_ESCAPE} nothing is held and Escape is just tapped.
void send_keys(const DialogRecord& r) {
    for (UINT k : r.keys) plat::user::tap_key(k);
    for (const auto& combo : r.combos) {
        for (std::size_t i = 0; i + 1 < combo.size(); ++i) plat::user::press_key(combo[i], true);
        plat::user::tap_key(combo.back());
        // `i-- > 0` counts from size - 2 down to 0 without unsigned wrap-round, so the held keys
        // are released in reverse order. For a one-key combo the loop runs zero times.
        for (std::size_t i = combo.size() - 1; i-- > 0;) plat::user::press_key(combo[i], false);
    }
}

// Ends on OK and Cancel, as a settings dialog does.
INT_PTR CALLBACK recording_proc(HWND dialog, UINT msg, WPARAM wparam, LPARAM lparam) {
    // Messages that come after TearDown has cleared the pointer fall to the manager's default
    // handling.
    if (!record) return FALSE;
    // Every message is logged, including the ones sent before WM_INITDIALOG, which is how the
    // first test checks that WM_CREATE comes earlier.
    record->messages.push_back(msg);
    switch (msg) {
        case WM_INITDIALOG:
            // WM_INITDIALOG's wparam is the control the manager means to focus; returning TRUE
            // below lets it do so.
            record->init_focus = wparam;
            record->init_param = lparam;
            // A modal run disables the owner before WM_INITDIALOG, so the modal cases expect false
            // here.
            if (record->owner) record->owner_enabled_during_run = IsWindowEnabled(record->owner);
            // The keys are sent from inside WM_INITDIALOG, so in a modal run they are already
            // waiting when DialogBoxParamA starts its loop. A modeless run sends nothing, because
            // `keys` and `combos` start empty.
            send_keys(*record);
            return TRUE;
        case WM_COMMAND: {
            int id = LOWORD(wparam);
            record->commands.push_back(id);
            if (id == IDOK || id == IDCANCEL) {
                // Read before EndDialog, because ending the dialog moves the focus away.
                record->focus_at_end = GetDlgCtrlID(GetFocus());
                // Control 12 is the radio that the Alt+R case is expected to check.
                record->reverse_checked_at_end = static_cast<int>(IsDlgButtonChecked(dialog, 12));
                // The id becomes the dialog's result, which is what DialogBoxParamA returns to the
                // modal test.
                EndDialog(dialog, id);
            }
            // TRUE for every command, so radio clicks and other ids are taken without ending the
            // dialog.
            return TRUE;
        }
        default:
            // FALSE hands the message to the manager's default handling, which is how WM_CLOSE
            // becomes an IDCANCEL command in the in-memory template test.
            return FALSE;
    }
}

class DialogTest : public UserTest {
protected:
    void SetUp() override {
        UserTest::SetUp();
        // CS_GLOBALCLASS lets templates in the resource module name these classes whatever
        // instance they are created with. The ASSERT fails if an earlier test left a class
        // registered.
        for (auto [name, proc] : {std::pair{"QvDlgButton", &test_button_proc}, std::pair{"QvDlgStatic", &test_static_proc},
                                  std::pair{"QvDlgCombo", &test_combo_proc},
                                  std::pair{"QvDlgEdit", &test_edit_proc}}) {
            WNDCLASSEXA wc{};
            wc.cbSize = sizeof wc;
            wc.style = CS_GLOBALCLASS;
            wc.lpfnWndProc = proc;
            wc.lpszClassName = name;
            ASSERT_NE(RegisterClassExA(&wc), 0);
        }
        // A global, so it is cleared here; otherwise selections from one test would show up in the
        // next.
        selected_all.clear();
        // Templates 117, 200 and 201 used below come from this module.
        module_ = LoadLibraryA("QvResSample.dll");
        ASSERT_NE(module_, nullptr);
        // Set last, so a failed ASSERT above leaves `record` null and the procedures inert.
        record = &record_;
    }
    void TearDown() override {
        // Cleared first, so dialogs destroyed during teardown no longer write into a fixture that
        // is going away.
        record = nullptr;
        // The factory hook in the class-identifier test captures that test's locals by reference,
        // so it has to be reset before they go out of scope.
        plat::user::set_class_id_control_factory(nullptr);
        FreeLibrary(module_);
        // UnregisterClassA fails while any window of the class is still alive, so these checks
        // also catch a test that left windows behind.
        for (const char* name : {"QvDlgButton", "QvDlgStatic", "QvDlgCombo", "QvDlgEdit"}) EXPECT_TRUE(UnregisterClassA(name, nullptr));
        UserTest::TearDown();
    }
    // Takes the thread's messages through the dialog as a modeless dialog's host does.
    static void pump_dialog(HWND dialog) {
        // Drains only what is already queued and does not wait for more. Keys that
        // IsDialogMessageA handles, such as Tab, arrows, Enter and mnemonics, never reach
        // TranslateMessage.
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            if (!IsDialogMessageA(dialog, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
    }
    static RECT rect_in_dialog(HWND dialog, int id) {
        RECT r;
        GetWindowRect(GetDlgItem(dialog, id), &r);
        // The RECT is handed over as its two corner POINTs (left, top) and (right, bottom), so
        // both corners are mapped into the dialog's client coordinates.
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
        return r;
    }
    HMODULE module_ = nullptr;
    DialogRecord record_;
};

TEST_F(DialogTest, AModelessDialogPlacesItsControlsByDialogUnitsAndInitialisesWithItsParameter) {
    // 77 should arrive unchanged as WM_INITDIALOG's lparam.
    HWND dialog = CreateDialogParamA(module_, MAKEINTRESOURCEA(201), nullptr, recording_proc, 77);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(record_.init_param, 77);
    EXPECT_EQ(record_.init_focus, reinterpret_cast<WPARAM>(GetDlgItem(dialog, 11)));  // the first tab stop
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 11));
    auto init = std::find(record_.messages.begin(), record_.messages.end(), static_cast<UINT>(WM_INITDIALOG));
    ASSERT_NE(init, record_.messages.end());
    // If WM_CREATE was never logged, find returns end(), which is not less than `init`, so the
    // check also fails when the message is missing.
    EXPECT_LT(std::find(record_.messages.begin(), record_.messages.end(), static_cast<UINT>(WM_CREATE)), init);

    // 8 point text: a mean character of 6 by 13 pixels, so 4 units across are 6 pixels
    // and 8 units down are 13.
    RECT client;
    GetClientRect(dialog, &client);
    // 200 units across at 6 px per 4 units give 300 px; 120 units down at 13 px per 8 units give
    // 195 px.
    EXPECT_EQ(client.right, 200 * 6 / 4);
    EXPECT_EQ(client.bottom, 120 * 13 / 8);
    struct Placed {
        int id;
        RECT expected;
    } placed[] = {
        {10, {7 * 6 / 4, 7 * 13 / 8, 97 * 6 / 4, 57 * 13 / 8}},
        {12, {14 * 6 / 4, 34 * 13 / 8, 84 * 6 / 4, 44 * 13 / 8}},
        {15, {135 * 6 / 4, 7 * 13 / 8, 193 * 6 / 4, 67 * 13 / 8}},
        {1, {87 * 6 / 4, 99 * 13 / 8, 137 * 6 / 4, 113 * 13 / 8}},
    };
    for (const Placed& p : placed) {
        RECT r = rect_in_dialog(dialog, p.id);
        EXPECT_EQ(r.left, p.expected.left) << p.id;
        EXPECT_EQ(r.top, p.expected.top) << p.id;
        EXPECT_EQ(r.right, p.expected.right) << p.id;
        EXPECT_EQ(r.bottom, p.expected.bottom) << p.id;
    }
    // {4, 8, 8, 16} units map to {6, 13, 12, 26} px: 4 units across make one 6 px character width,
    // and 8 units down make one 13 px height.
    RECT units{4, 8, 8, 16};
    ASSERT_TRUE(MapDialogRect(dialog, &units));
    EXPECT_EQ(units.left, 6);
    EXPECT_EQ(units.top, 13);
    EXPECT_EQ(units.right, 12);
    EXPECT_EQ(units.bottom, 26);
    EXPECT_FALSE(MapDialogRect(GetDlgItem(dialog, 1), &units));  // not a dialog

    // DC_HASDEFID in the high word marks the low word, IDOK, as a real default id.
    EXPECT_EQ(SendMessageA(dialog, DM_GETDEFID, 0, 0), MAKELONG(IDOK, DC_HASDEFID));
    EXPECT_FALSE(IsWindowVisible(dialog));  // the template has no WS_VISIBLE
    DestroyWindow(dialog);
}

TEST_F(DialogTest, ItemCallsReachTheControlsByIdentifier) {
    HWND dialog = CreateDialogParamA(module_, MAKEINTRESOURCEA(201), nullptr, recording_proc, 0);
    ASSERT_NE(dialog, nullptr);
    char text[32];
    // The count leaves out the terminator and keeps the '&' of the mnemonic: "&Axis:" is 6
    // characters.
    EXPECT_EQ(GetDlgItemTextA(dialog, 14, text, sizeof text), 6u);
    EXPECT_STREQ(text, "&Axis:");
    EXPECT_TRUE(SetDlgItemTextA(dialog, 14, "Axis 2:"));
    // A 5-byte buffer holds 4 characters and the terminator, so "Axis 2:" is cut to "Axis".
    EXPECT_EQ(GetDlgItemTextA(dialog, 14, text, 5), 4u);
    EXPECT_STREQ(text, "Axis");
    // An unknown id returns 0 and the buffer still gets an empty string.
    EXPECT_EQ(GetDlgItemTextA(dialog, 999, text, sizeof text), 0u);
    EXPECT_STREQ(text, "");
    EXPECT_FALSE(SetDlgItemTextA(dialog, 999, "x"));

    EXPECT_TRUE(CheckDlgButton(dialog, 13, BST_CHECKED));
    EXPECT_EQ(IsDlgButtonChecked(dialog, 13), static_cast<UINT>(BST_CHECKED));
    // Checks 12, unchecks every other button from 11 to 12, and leaves button 13, outside the
    // range, as it was.
    EXPECT_TRUE(CheckRadioButton(dialog, 11, 12, 12));
    EXPECT_EQ(IsDlgButtonChecked(dialog, 11), static_cast<UINT>(BST_UNCHECKED));
    EXPECT_EQ(IsDlgButtonChecked(dialog, 12), static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(IsDlgButtonChecked(dialog, 13), static_cast<UINT>(BST_CHECKED));  // outside the range
    EXPECT_TRUE(CheckRadioButton(dialog, 11, 12, 11));
    EXPECT_EQ(IsDlgButtonChecked(dialog, 12), static_cast<UINT>(BST_UNCHECKED));
    EXPECT_EQ(SendDlgItemMessageA(dialog, 11, BM_GETCHECK, 0, 0), BST_CHECKED);
    // With no control 999 the message goes nowhere and the result is 0.
    EXPECT_EQ(SendDlgItemMessageA(dialog, 999, BM_GETCHECK, 0, 0), 0);

    // -12 travels as a UINT; with bSigned TRUE it is written as "-12" and read back as -12.
    EXPECT_TRUE(SetDlgItemInt(dialog, 14, static_cast<UINT>(-12), TRUE));
    BOOL ok = FALSE;
    EXPECT_EQ(static_cast<int>(GetDlgItemInt(dialog, 14, &ok, TRUE)), -12);
    EXPECT_TRUE(ok);
    EXPECT_EQ(GetDlgItemInt(dialog, 14, &ok, FALSE), 0u);  // negative: not an unsigned number
    EXPECT_FALSE(ok);
    DestroyWindow(dialog);
}

TEST_F(DialogTest, TabFollowsTheDeclaredOrderAndArrowsStayInTheGroup) {
    HWND dialog = CreateDialogParamA(module_, MAKEINTRESOURCEA(201), nullptr, recording_proc, 0);
    ASSERT_NE(dialog, nullptr);
    ShowWindow(dialog, SW_SHOW);
    SetActiveWindow(dialog);
    // With lparam TRUE, wparam is the handle to focus rather than a direction.
    SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dialog, 11)), TRUE);
    std::vector<int> order;
    for (int i = 0; i < 5; ++i) {
        plat::user::tap_key(VK_TAB);
        pump_dialog(dialog);
        order.push_back(GetDlgCtrlID(GetFocus()));
    }
    // The group box and the label take no Tab; the radio group is one stop.
    EXPECT_EQ(order, (std::vector<int>{13, 15, 1, 2, 11}));
    plat::user::press_key(VK_SHIFT, true);
    plat::user::tap_key(VK_TAB);
    plat::user::press_key(VK_SHIFT, false);
    pump_dialog(dialog);
    // Shift+Tab from 11 goes back round to Cancel.
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), 2);

    // Arrows move within the radio group, wrap round it, and check the radio they reach.
    SetFocus(GetDlgItem(dialog, 11));
    // Cleared so that only the clicks made by the arrow keys are counted.
    record_.commands.clear();
    plat::user::tap_key(VK_DOWN);
    pump_dialog(dialog);
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), 12);
    EXPECT_EQ(IsDlgButtonChecked(dialog, 12), static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(IsDlgButtonChecked(dialog, 11), static_cast<UINT>(BST_UNCHECKED));
    plat::user::tap_key(VK_DOWN);
    pump_dialog(dialog);
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), 11);
    // Each arrow move clicks the radio it reaches: first 12, then 11 when Down wraps round the
    // two-radio group.
    EXPECT_EQ(record_.commands, (std::vector<int>{12, 11}));
    // A control that wants the arrows keeps them.
    SetFocus(GetDlgItem(dialog, 15));
    plat::user::tap_key(VK_DOWN);
    pump_dialog(dialog);
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), 15);
    DestroyWindow(dialog);
}

TEST_F(DialogTest, UpAndLeftGoBackThroughARadioGroupAndDownAndRightOnRoundIt) {
    // Three radios, so that the one before and the one after differ.
    static constexpr plat::DialogItemTemplate kItems[] = {
        {"QvDlgButton", BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP | WS_VISIBLE, 0, 5, 5, 40, 10, 31, "One", 0, nullptr, 0},
        {"QvDlgButton", BS_AUTORADIOBUTTON | WS_VISIBLE, 0, 5, 17, 40, 10, 32, "Two", 0, nullptr, 0},
        {"QvDlgButton", BS_AUTORADIOBUTTON | WS_VISIBLE, 0, 5, 29, 40, 10, 33, "Three", 0, nullptr, 0},
        {"QvDlgButton", BS_PUSHBUTTON | WS_GROUP | WS_TABSTOP | WS_VISIBLE, 0, 5, 45, 40, 14, IDOK, "OK", 0, nullptr, 0},
    };
    // OK's WS_GROUP closes the radio group, so the arrows wrap round 31 to 33 and never reach OK.
    static constexpr plat::DialogTemplate kRadios{WS_POPUP | WS_CAPTION, 0, 0, 0, 100, 70, "Radios", 0, nullptr, kItems, 4};
    HWND dialog = CreateDialogIndirectParamA(nullptr, &kRadios, nullptr, recording_proc, 0);
    ASSERT_NE(dialog, nullptr);
    ShowWindow(dialog, SW_SHOW);
    SetActiveWindow(dialog);
    SetFocus(GetDlgItem(dialog, 31));
    const struct {
        UINT key;
        int to;
    } steps[] = {{VK_UP, 33}, {VK_UP, 32}, {VK_LEFT, 31}, {VK_DOWN, 32}, {VK_RIGHT, 33}, {VK_DOWN, 31}, {VK_LEFT, 33}};
    for (const auto& step : steps) {
        plat::user::tap_key(step.key);
        pump_dialog(dialog);
        EXPECT_EQ(GetDlgCtrlID(GetFocus()), step.to) << "key " << step.key;
        // Every step also checks the radio it reaches.
        EXPECT_EQ(IsDlgButtonChecked(dialog, step.to), static_cast<UINT>(BST_CHECKED)) << "key " << step.key;
    }
    DestroyWindow(dialog);
}

struct ModalCase {
    const char* name;
    std::vector<UINT> keys;
    std::vector<std::vector<UINT>> combos;
    INT_PTR result;
    int focus_at_end;
    int reverse_checked;
};

TEST_F(DialogTest, AModalRunIsDrivenByTheKeyboardWhileItsOwnerIsDisabled) {
    // Four Tabs from 11 go 13, 15, 1, 2 as in the Tab test, so Enter lands on Cancel; two Tabs
    // stop on list 15, which does not take Enter, so the default OK is pressed.
    const ModalCase cases[] = {
        {"Enter presses the default button", {VK_RETURN}, {}, IDOK, 11, 0},
        {"Escape cancels", {VK_ESCAPE}, {}, IDCANCEL, 11, 0},
        {"Enter on the focused push button presses it", {VK_TAB, VK_TAB, VK_TAB, VK_TAB, VK_RETURN}, {}, IDCANCEL, 2, 0},
        {"Enter from the list presses the default button", {VK_TAB, VK_TAB, VK_RETURN}, {}, IDOK, 15, 0},
        {"Alt+R focuses and checks the mnemonic's radio", {}, {{VK_MENU, 'R'}, {VK_ESCAPE}}, IDCANCEL, 12, 1},
        {"Alt+A on a label focuses the list after it", {}, {{VK_MENU, 'A'}, {VK_RETURN}}, IDOK, 15, 0},
        {"a letter the focus does not want acts as a mnemonic", {'L', VK_ESCAPE}, {}, IDCANCEL, 13, 0},
        {"Alt+D on a group box focuses the radio after it", {}, {{VK_MENU, 'D'}, {VK_RETURN}}, IDOK, 11, 0},
    };
    for (const ModalCase& c : cases) {
        // Each case gets a fresh main window, active before the run starts.
        HWND owner = top();
        SetActiveWindow(owner);
        // Resetting the whole record drops the messages, commands and end state of the previous
        // case.
        record_ = DialogRecord{};
        record_.owner = owner;
        record_.keys = c.keys;
        record_.combos = c.combos;
        INT_PTR result = DialogBoxParamA(module_, MAKEINTRESOURCEA(201), owner, recording_proc, 0);
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(record_.focus_at_end, c.focus_at_end) << c.name;
        EXPECT_EQ(record_.reverse_checked_at_end, c.reverse_checked) << c.name;
        // Captured inside WM_INITDIALOG: the owner is off while the dialog runs, and the next line
        // checks that it is back on once the run returns.
        EXPECT_FALSE(record_.owner_enabled_during_run) << c.name;
        EXPECT_TRUE(IsWindowEnabled(owner)) << c.name;
        // One live window means only the owner is left.
        EXPECT_EQ(plat::user::live_windows(), 1u) << c.name << ": the dialog is gone";
        DestroyWindow(owner);
        // Pumped after the owner is destroyed, so no message from this case reaches the next one.
        plat::user::pump_until_idle();
    }
}

// Commands as the dialog that took them saw them.
std::vector<std::pair<HWND, int>> nested_commands;
// Never ends a dialog, so Enter and Escape are simply recorded against the dialog that received
// them.
INT_PTR CALLBACK nested_command_proc(HWND dialog, UINT msg, WPARAM wparam, LPARAM) {
    if (msg != WM_COMMAND) return FALSE;
    nested_commands.emplace_back(dialog, LOWORD(wparam));
    return TRUE;
}

// A dialog with a page in it (a child dialog with DS_CONTROL), the page holding the host
// of a composite control (a control parent around a dialog of its own), as the explorer's
// pages hold the settings controls.
class NestedDialogTest : public DialogTest {
protected:
    // Built from the outside in: the outer dialog, the page as its child, the host inside the page
    // with id 40, then the inner dialog inside the host.
    void SetUp() override {
        DialogTest::SetUp();
        nested_commands.clear();
        dialog_ = CreateDialogIndirectParamA(nullptr, &kOuter, nullptr, nested_command_proc, 0);
        ASSERT_NE(dialog_, nullptr);
        page_ = CreateDialogIndirectParamA(nullptr, &kPage, dialog_, nested_command_proc, 0);
        ASSERT_NE(page_, nullptr);
        host_ = CreateWindowExA(WS_EX_CONTROLPARENT, usertest::kClass, "", WS_CHILD | WS_VISIBLE, 100, 80, 120, 40,
                                page_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(40)), nullptr, nullptr);
        ASSERT_NE(host_, nullptr);
        control_ = CreateDialogIndirectParamA(nullptr, &kInner, host_, nested_command_proc, 0);
        ASSERT_NE(control_, nullptr);
        ShowWindow(dialog_, SW_SHOW);
        SetActiveWindow(dialog_);
        // Radio 34 starts checked, so the group's Tab stop is taken at 34 rather than at the
        // group's first radio 33.
        CheckDlgButton(page_, 34, BST_CHECKED);
    }
    void TearDown() override {
        // Destroying the outer dialog also destroys the page, the host and the inner dialog, since
        // all of them are its descendants.
        if (IsWindow(dialog_)) DestroyWindow(dialog_);
        DialogTest::TearDown();
    }
    // The focus's identifier after each key, every message going through `through`.
    std::vector<int> Keys(HWND through, const std::vector<UINT>& keys, bool shift = false) {
        std::vector<int> seen;
        for (UINT key : keys) {
            // Shift is held around each single tap only, never across the pump.
            if (shift) plat::user::press_key(VK_SHIFT, true);
            plat::user::tap_key(key);
            if (shift) plat::user::press_key(VK_SHIFT, false);
            pump_dialog(through);
            seen.push_back(GetDlgCtrlID(GetFocus()));
        }
        return seen;
    }
    void Alt(HWND through, char letter) {
        plat::user::press_key(VK_MENU, true);
        plat::user::tap_key(static_cast<UINT>(letter));
        plat::user::press_key(VK_MENU, false);
        pump_dialog(through);
    }
    HWND Item(int id) const {
        // Ids are unique across the three dialogs: 20 and IDOK in the outer one, 31 to 35 in the
        // page, 41 in the inner one. The host is skipped because its only child is the inner
        // dialog.
        for (HWND parent : {dialog_, page_, control_})
            if (HWND h = GetDlgItem(parent, id)) return h;
        return nullptr;
    }

    static constexpr plat::DialogItemTemplate kOuterItems[] = {
        {"QvDlgButton", BS_DEFPUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 0, 10, 200, 40, 14, IDOK, "OK", 0, nullptr, 0},
        {"QvDlgEdit", WS_TABSTOP | WS_VISIBLE, 0, 10, 10, 40, 12, 20, "", 0, nullptr, 0},
    };
    static constexpr plat::DialogTemplate kOuter{
        WS_POPUP | WS_CAPTION, 0, 0, 0, 300, 230, "Outer", 0, nullptr, kOuterItems, 2};
    static constexpr plat::DialogItemTemplate kPageItems[] = {
        {"QvDlgStatic", WS_VISIBLE, 0, 5, 5, 30, 8, 31, "&Gain:", 0, nullptr, 0},
        {"QvDlgEdit", WS_TABSTOP | WS_VISIBLE, 0, 40, 5, 40, 12, 32, "", 0, nullptr, 0},
        {"QvDlgButton", BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP | WS_VISIBLE, 0, 5, 20, 40, 10, 33, "&Up", 0,
         nullptr, 0},
        {"QvDlgButton", BS_AUTORADIOBUTTON | WS_VISIBLE, 0, 5, 32, 40, 10, 34, "Down", 0, nullptr, 0},
        {"QvDlgButton", BS_PUSHBUTTON | WS_GROUP | WS_TABSTOP | WS_VISIBLE, 0, 5, 45, 40, 14, 35, "&Run", 0, nullptr,
         0},
    };
    static constexpr plat::DialogTemplate kPage{
        WS_CHILD | WS_VISIBLE | DS_CONTROL, 0, 0, 40, 200, 150, nullptr, 0, nullptr, kPageItems, 5};
    static constexpr plat::DialogItemTemplate kInnerItems[] = {
        {"QvDlgEdit", WS_TABSTOP | WS_VISIBLE, 0, 0, 0, 40, 12, 41, "", 0, nullptr, 0},
    };
    static constexpr plat::DialogTemplate kInner{
        WS_CHILD | WS_VISIBLE | DS_CONTROL, 0, 0, 0, 60, 20, nullptr, 0, nullptr, kInnerItems, 1};

    HWND dialog_ = nullptr, page_ = nullptr, host_ = nullptr, control_ = nullptr;
};

TEST_F(NestedDialogTest, TabGoesThroughThePageAndTheHostedControlInOrderAndComesRound) {
    // The page template sets no extended style, so the bit has to come from DS_CONTROL.
    EXPECT_NE(GetWindowLongPtrA(page_, GWL_EXSTYLE) & WS_EX_CONTROLPARENT, 0) << "a DS_CONTROL child is a control parent";
    SetFocus(Item(IDOK));
    // The radio group is one stop, taken at its checked button; the edits come selected.
    EXPECT_EQ(Keys(dialog_, {VK_TAB, VK_TAB, VK_TAB, VK_TAB, VK_TAB, VK_TAB}),
              (std::vector<int>{20, 32, 34, 35, 41, IDOK}));
    EXPECT_EQ(selected_all, (std::vector<HWND>{Item(20), Item(32), Item(41)}));
    // Shift+Tab walks the same stops in reverse, starting from OK.
    EXPECT_EQ(Keys(dialog_, {VK_TAB, VK_TAB, VK_TAB, VK_TAB, VK_TAB, VK_TAB}, true),
              (std::vector<int>{41, 35, 34, 32, 20, IDOK}));
    // The hosted control's own dialog hands its keys to the dialog around it: Tab from its
    // last control goes on, and does not come round inside it.
    SetFocus(Item(41));
    // Pumping through the inner dialog still lets Tab leave it: from its only control, 41, the
    // focus goes on to the outer OK.
    EXPECT_EQ(Keys(control_, {VK_TAB}), (std::vector<int>{IDOK}));
    SetFocus(Item(41));
    // Shift+Tab from 41, pumped through the page, goes back to the page's button 35.
    EXPECT_EQ(Keys(page_, {VK_TAB}, true), (std::vector<int>{35}));
    // A hidden page is passed by.
    ShowWindow(page_, SW_HIDE);
    SetFocus(Item(IDOK));
    // Hiding the page also hides the host and the inner dialog, so after 20 the only stop left is
    // OK.
    EXPECT_EQ(Keys(dialog_, {VK_TAB, VK_TAB}), (std::vector<int>{20, IDOK}));
    // Tab moves alone produce no commands.
    EXPECT_TRUE(nested_commands.empty());
}

TEST_F(NestedDialogTest, MnemonicsEnterAndEscapeReachTheControlsOfThePageAndTheirOwnDialog) {
    SetFocus(Item(IDOK));
    Alt(dialog_, 'G');  // a label of the page: the field after it
    EXPECT_EQ(GetFocus(), Item(32));
    // The mnemonic's move to the edit selects its text, just as a Tab move would.
    EXPECT_EQ(selected_all, (std::vector<HWND>{Item(32)}));
    Alt(page_, 'U');  // a radio button of the page
    EXPECT_EQ(GetFocus(), Item(33));
    EXPECT_EQ(IsDlgButtonChecked(page_, 33), static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(IsDlgButtonChecked(page_, 34), static_cast<UINT>(BST_UNCHECKED));
    // Down moves within the group and checks the radio it reaches.
    EXPECT_EQ(Keys(dialog_, {VK_DOWN}), (std::vector<int>{34}));
    EXPECT_EQ(IsDlgButtonChecked(page_, 34), static_cast<UINT>(BST_CHECKED));
    // A button's mnemonic and Enter on a focused button: its command to its own dialog.
    nested_commands.clear();
    // The mnemonic of a push button focuses it and clicks it, which gives the first 35 in the
    // expected list.
    Alt(dialog_, 'R');
    EXPECT_EQ(GetFocus(), Item(35));
    // Enter on the focused button clicks it again, giving the second 35.
    Keys(dialog_, {VK_RETURN});
    // Enter from a field presses the default button of the dialog; Escape cancels it.
    SetFocus(Item(41));
    // The inner edit takes no Enter, so the outer dialog's default button, OK, is pressed; Escape
    // then gives IDCANCEL to the outer dialog.
    Keys(dialog_, {VK_RETURN, VK_ESCAPE});
    using C = std::pair<HWND, int>;
    EXPECT_EQ(nested_commands, (std::vector<C>{C{page_, 35}, C{page_, 35}, C{dialog_, IDOK}, C{dialog_, IDCANCEL}}));
}

TEST_F(NestedDialogTest, AContainerLearnsWhenTabLeavesItsPaneAndPutsTheKeyboardIntoIt) {
    // The page as a pane of a window that is no dialog: its own Tab goes round the page.
    HWND pane = page_;
    // The last argument is the backward flag: forward Tab leaves the page from its last stop 41,
    // and backward Tab leaves from its first stop 32.
    EXPECT_TRUE(plat::user::tab_leaves(pane, Item(41), false));
    EXPECT_FALSE(plat::user::tab_leaves(pane, Item(35), false));
    EXPECT_TRUE(plat::user::tab_leaves(pane, Item(32), true));
    EXPECT_FALSE(plat::user::tab_leaves(pane, Item(34), true));
    // With the focus outside the pane the answer is false in either direction.
    EXPECT_FALSE(plat::user::tab_leaves(pane, Item(IDOK), false)) << "the focus is not in the pane";
    // Asked to go to 33, the group's first radio, the focus goes to 34 because 34 is the group's
    // checked radio.
    plat::user::tab_to(pane, Item(33));  // the group's tab stop: its checked radio takes it
    EXPECT_EQ(GetFocus(), Item(34));
    // Backward from null gives the pane's last tab stop, the inner edit 41.
    plat::user::tab_to(pane, GetNextDlgTabItem(pane, nullptr, TRUE));
    EXPECT_EQ(GetFocus(), Item(41));
    // Only 41 was selected: moving onto a radio selects nothing.
    EXPECT_EQ(selected_all, (std::vector<HWND>{Item(41)}));
    // IsDialogMessage on a window that is no dialog goes through its controls alike.
    HWND plain = GetParent(control_);
    SetFocus(Item(41));
    EXPECT_EQ(Keys(plain, {VK_TAB}), (std::vector<int>{IDOK}));
}

// A dialog run from inside another's modal loop, over the same main window, as a page's
// second message box would be.
struct NestedRun {
    HMODULE module = nullptr;
    HWND main = nullptr, outer = nullptr, inner = nullptr;
    HWND inner_owner = nullptr;
    plat::display::WindowId screen_owner = 0;  // what the screen keeps the inner dialog over
    bool main_enabled_in_inner = true, outer_enabled_in_inner = true;
    bool main_enabled_after_inner = true, outer_enabled_after_inner = false;
};
NestedRun* nested = nullptr;

// The outer dialog, once up, runs the inner one over the main window; the inner one, once
// up, records what it finds.
INT_PTR CALLBACK nested_proc(HWND dialog, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_INITDIALOG) {
        // Posted rather than acted on here, so the nested run starts from inside the outer
        // dialog's modal loop.
        PostMessageA(dialog, WM_APP, 0, 0);
        return TRUE;
    }
    if (msg != WM_APP) return FALSE;
    // The first WM_APP comes from the outer dialog; `outer` is still null until it is recorded
    // here.
    if (!nested->outer) {
        nested->outer = dialog;
        // Main is passed as the owner, yet the test expects the inner dialog to end up owned by
        // the outer one.
        DialogBoxParamA(nested->module, MAKEINTRESOURCEA(201), nested->main, nested_proc, 0);
        nested->main_enabled_after_inner = IsWindowEnabled(nested->main);
        nested->outer_enabled_after_inner = IsWindowEnabled(dialog);
    } else {
        nested->inner = dialog;
        nested->inner_owner = GetWindow(dialog, GW_OWNER);
        plat::display::ShownWindow shown;
        // Asks the headless display which window it keeps the inner dialog over.
        if (plat::display::headless().find(reinterpret_cast<plat::display::WindowId>(dialog), &shown))
            nested->screen_owner = shown.owner;
        nested->main_enabled_in_inner = IsWindowEnabled(nested->main);
        nested->outer_enabled_in_inner = IsWindowEnabled(nested->outer);
    }
    // Each dialog ends after its WM_APP: the inner one first, then the outer one once
    // DialogBoxParamA has returned into it.
    EndDialog(dialog, IDOK);
    return TRUE;
}

TEST_F(DialogTest, ADialogRunInsideAnothersModalLoopGoesOverItAndLeavesTheMainWindowOffUntilBothEnd) {
    NestedRun run;
    run.module = module_;
    run.main = top();
    SetActiveWindow(run.main);
    nested = &run;
    EXPECT_EQ(DialogBoxParamA(module_, MAKEINTRESOURCEA(201), run.main, nested_proc, 0), IDOK);
    nested = nullptr;
    ASSERT_NE(run.inner, nullptr);
    EXPECT_EQ(run.inner_owner, run.outer) << "the inner dialog is owned by the one in front";
    EXPECT_EQ(run.screen_owner, reinterpret_cast<plat::display::WindowId>(run.outer)) << "and kept over it on screen";
    EXPECT_FALSE(run.main_enabled_in_inner);
    EXPECT_FALSE(run.outer_enabled_in_inner);
    // Checked just after the inner run returns, while the outer one is still running.
    EXPECT_FALSE(run.main_enabled_after_inner) << "the main window stays off while the outer dialog runs";
    EXPECT_TRUE(run.outer_enabled_after_inner);
    EXPECT_TRUE(IsWindowEnabled(run.main));
    DestroyWindow(run.main);
    plat::user::pump_until_idle();
}

// Closes the dialog's main window from inside the dialog's modal loop.
INT_PTR CALLBACK closing_owner_proc(HWND dialog, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_INITDIALOG) {
        PostMessageA(dialog, WM_APP, 0, 0);
        return TRUE;
    }
    // GW_OWNER gives the top-level main window, since a dialog run over a child is owned by that
    // child's top-level window.
    if (msg == WM_APP) DestroyWindow(GetWindow(dialog, GW_OWNER));
    return FALSE;
}

TEST_F(DialogTest, AModalDialogGoesWithItsMainWindowAndItsRunEnds) {
    HWND main = top();
    HWND page = child(main, {10, 10, 100, 60});
    SetActiveWindow(main);
    // Run over a page of the main window: the main window owns it and goes with it.
    EXPECT_EQ(DialogBoxParamA(module_, MAKEINTRESOURCEA(201), page, closing_owner_proc, 0), 0);
    EXPECT_FALSE(IsWindow(main));
    // Zero means the main window, its page and the dialog are all gone.
    EXPECT_EQ(plat::user::live_windows(), 0u) << "no dialog is left that nobody can answer";
}

// How the dialog of the next modal run is ended once it is up.
enum class DialogEnd { Enter, Escape, CloseButton, Destroyed };
// A global read by ending_proc, which takes no context pointer.
DialogEnd dialog_end = DialogEnd::Enter;

INT_PTR CALLBACK ending_proc(HWND dialog, UINT msg, WPARAM wparam, LPARAM) {
    if (msg == WM_INITDIALOG) {
        // Posted, so the ending runs from inside the modal loop rather than during WM_INITDIALOG.
        PostMessageA(dialog, WM_APP, 0, 0);
        return TRUE;
    }
    if (msg == WM_COMMAND && (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL)) {
        EndDialog(dialog, LOWORD(wparam));
        return TRUE;
    }
    if (msg != WM_APP) return FALSE;
    switch (dialog_end) {
        case DialogEnd::Enter:
            plat::user::tap_key(VK_RETURN);
            break;
        case DialogEnd::Escape:
            plat::user::tap_key(VK_ESCAPE);
            break;
        case DialogEnd::CloseButton:
            // Delivered as a Close input event from the display layer, the same way the title
            // bar's close button would reach the window.
            plat::display::deliver(plat::display::window_event(plat::display::InputKind::Close,
                                                               reinterpret_cast<plat::display::WindowId>(dialog)));
            break;
        case DialogEnd::Destroyed:
            // Destroyed without EndDialog; the test expects the run to end all the same.
            DestroyWindow(dialog);
            break;
    }
    return TRUE;
}

TEST_F(DialogTest, AModalDialogGivesTheKeyboardBackToTheControlThatHadItHoweverItEnds) {
    const struct {
        const char* how;
        DialogEnd end;
    } ends[] = {{"Enter", DialogEnd::Enter},
                {"Escape", DialogEnd::Escape},
                {"the close button", DialogEnd::CloseButton},
                {"destroyed", DialogEnd::Destroyed}};
    for (const auto& e : ends) {
        HWND owner = top();
        // `field`, with id 2, holds the focus before the run and should get it back afterwards;
        // the second child makes sure the focus is not simply handed to the first control.
        HWND field = child(owner, {10, 40, 100, 60}, 2);
        child(owner, {10, 10, 100, 30}, 1);
        SetFocus(field);
        dialog_end = e.end;
        DialogBoxParamA(module_, MAKEINTRESOURCEA(201), owner, ending_proc, 0);
        plat::user::pump_until_idle();
        // Three is the owner and its two children; the dialog is not among them.
        EXPECT_EQ(plat::user::live_windows(), 3u) << e.how << ": the dialog is gone";
        EXPECT_TRUE(IsWindowEnabled(owner)) << e.how;
        EXPECT_EQ(GetActiveWindow(), owner) << e.how;
        EXPECT_EQ(GetForegroundWindow(), owner) << e.how;
        EXPECT_EQ(GetFocus(), field) << e.how;
        EXPECT_EQ(plat::display::headless().active(), reinterpret_cast<plat::display::WindowId>(owner)) << e.how;
        DestroyWindow(owner);
        plat::user::pump_until_idle();
    }
}

// Asks the program to end from inside the dialog's modal loop, as a window closing during
// a dialog does.
INT_PTR CALLBACK quitting_proc(HWND dialog, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_INITDIALOG) {
        PostMessageA(dialog, WM_APP, 0, 0);
        return TRUE;
    }
    // 5 is checked as the quit's wParam once the quit reaches the caller.
    if (msg == WM_APP) PostQuitMessage(5);
    return FALSE;
}

TEST_F(DialogTest, AQuitMetInsideAModalLoopEndsTheRunAndReachesTheCallersLoop) {
    HWND owner = top();
    SetActiveWindow(owner);
    DialogBoxParamA(module_, MAKEINTRESOURCEA(201), owner, quitting_proc, 0);
    EXPECT_EQ(plat::user::live_windows(), 1u) << "the dialog is gone";
    EXPECT_TRUE(IsWindowEnabled(owner));
    MSG msg{};
    // The modal loop has to post the WM_QUIT again after ending the run, so the caller's queue
    // still holds it.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the quit was swallowed by the dialog's loop";
    EXPECT_EQ(msg.wParam, 5u);
    DestroyWindow(owner);
}

TEST_F(DialogTest, AnUnknownTemplateOrControlClassLeavesNoWindow) {
    HWND owner = top();
    std::size_t before = plat::user::live_windows();
    // An unknown template gives null from the modeless call and -1 from the modal one.
    EXPECT_EQ(CreateDialogParamA(module_, MAKEINTRESOURCEA(999), owner, recording_proc, 0), nullptr);
    EXPECT_EQ(DialogBoxParamA(module_, MAKEINTRESOURCEA(999), owner, recording_proc, 0), -1);
    // A failed modal run must not leave the owner disabled.
    EXPECT_TRUE(IsWindowEnabled(owner));
    // Dialog 200 names the standard control classes, which this test does not register.
    EXPECT_EQ(CreateDialogParamA(module_, MAKEINTRESOURCEA(200), owner, recording_proc, 0), nullptr);
    // A null template pointer also fails and creates nothing.
    EXPECT_EQ(CreateDialogIndirectParamA(module_, nullptr, owner, recording_proc, 0), nullptr);
    EXPECT_EQ(plat::user::live_windows(), before);
    // No dialog procedure ran far enough to receive a command.
    EXPECT_TRUE(record_.commands.empty());
    DestroyWindow(owner);
}

TEST_F(DialogTest, ControlsByClassIdentifierGoToTheContainersHookAndAreLeftOutWithoutIt) {
    HWND display = top();
    // No dialog procedure is given; the page is only built and inspected.
    HWND page = CreateDialogParamA(module_, MAKEINTRESOURCEA(117), display, nullptr, 0);
    ASSERT_NE(page, nullptr);
    // Without a hook, the class-identifier item 9032 is left out, while the ordinary item 9021 is
    // still created.
    EXPECT_EQ(GetDlgItem(page, 9032), nullptr);
    EXPECT_NE(GetDlgItem(page, 9021), nullptr);
    EXPECT_EQ(GetParent(page), display);
    DestroyWindow(page);

    std::vector<std::string> asked;
    std::vector<std::uint8_t> data;
    plat::user::set_class_id_control_factory(
        [&](HWND dialog, HINSTANCE instance, const plat::DialogItemTemplate& item) -> HWND {
            asked.push_back(item.class_name);
            data.assign(item.data, item.data + item.data_size);
            EXPECT_EQ(instance, module_);
            RECT r{item.x, item.y, item.x + item.cx, item.y + item.cy};
            MapDialogRect(dialog, &r);
            return CreateWindowExA(0, usertest::kClass, "", item.style, r.left, r.top, r.right - r.left,
                                   r.bottom - r.top, dialog, reinterpret_cast<HMENU>(static_cast<INT_PTR>(item.id)),
                                   nullptr, nullptr);
        });
    page = CreateDialogParamA(module_, MAKEINTRESOURCEA(117), display, nullptr, 0);
    ASSERT_NE(page, nullptr);
    // The class name and the creation bytes are expected to arrive exactly as the template holds
    // them.
    EXPECT_EQ(asked, (std::vector<std::string>{"{13EC914A-F055-4AC5-9A51-AA216E366A7F}"}));
    EXPECT_EQ(data, (std::vector<std::uint8_t>{0x00, 0x03, 0, 0, 0x1a, 0x2b, 0, 0, 0x3c, 0x4d, 0, 0}));
    HWND hosted = GetDlgItem(page, 9032);
    ASSERT_NE(hosted, nullptr);
    // Items are created in template order, so the first item's window is the page's first child.
    EXPECT_EQ(GetWindow(page, GW_CHILD), hosted);  // in template order, first
    DestroyWindow(display);
    // The page is a child of `display`, so it goes when `display` is destroyed.
    EXPECT_FALSE(IsWindow(page));
}

TEST_F(DialogTest, AnInMemoryTemplateMakesACaptionedPopUp) {
    const plat::DialogItemTemplate items[] = {
        {"QvDlgButton", BS_DEFPUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 0, 10, 10, 40, 14, IDOK, "OK", 0, nullptr, 0},
    };
    const plat::DialogTemplate tpl{WS_POPUP | WS_CAPTION | WS_VISIBLE | DS_CENTER, 0, 0, 0, 100, 50, "Progress", 0,
                                   nullptr, items, 1};
    HWND dialog = CreateDialogIndirectParamA(nullptr, &tpl, nullptr, recording_proc, 5);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(IsWindowVisible(dialog));
    char caption[32];
    GetWindowTextA(dialog, caption, sizeof caption);
    EXPECT_STREQ(caption, "Progress");
    RECT client;
    GetClientRect(dialog, &client);
    // With no font in the template: 100 units * 8 / 4 = 200 px and 50 units * 16 / 8 = 100 px.
    EXPECT_EQ(client.right, 100 * 8 / 4);  // the system font: 8 by 16
    EXPECT_EQ(client.bottom, 50 * 16 / 8);
    RECT frame;
    GetWindowRect(dialog, &frame);
    // DS_CENTER with no owner centres the dialog on the screen, so its horizontal midpoint is the
    // screen's midpoint.
    EXPECT_EQ((frame.left + frame.right) / 2, GetSystemMetrics(SM_CXSCREEN) / 2);
    // Closing it presses Cancel; a modeless dialog ends through EndDialog only when asked.
    SendMessageA(dialog, WM_CLOSE, 0, 0);
    // WM_CLOSE is turned into an IDCANCEL command; recording_proc answers it with EndDialog, which
    // only hides a modeless dialog.
    EXPECT_EQ(record_.commands, (std::vector<int>{IDCANCEL}));
    EXPECT_FALSE(IsWindowVisible(dialog));
    // Still needed, because EndDialog left the window alive.
    DestroyWindow(dialog);
}

TEST_F(DialogTest, APopUpOpensCentredOverItsOwnerUnlessItsTemplatePlacesIt) {
    HWND owner = usertest::UserTest::top({200, 100, 800, 500});  // client = window: a plain pop-up
    struct Case {
        const char* what;
        DWORD style;
        std::int16_t x, y;
        HWND parent;
        POINT corner;  // the dialog's window corner; the dialog is 200 by 100
    };
    // The 600 by 400 owner at (200, 100) centres a 200 by 100 dialog at (200 + 200, 100 + 150) =
    // (400, 250); placing it at 5, 8 units adds 5 * 8 / 4 = 10 and 8 * 16 / 8 = 16 to give (210,
    // 116).
    const Case cases[] = {
        {"at 0,0: centred over the owner", WS_POPUP, 0, 0, owner, {400, 250}},
        {"DS_CENTER: centred over the owner", WS_POPUP | DS_CENTER, 10, 10, owner, {400, 250}},
        {"no owner: centred on the screen", WS_POPUP, 0, 0, nullptr,
         {(GetSystemMetrics(SM_CXSCREEN) - 200) / 2, (GetSystemMetrics(SM_CYSCREEN) - 100) / 2}},
        {"placed: from the owner's client area", WS_POPUP, 5, 8, owner, {210, 116}},
        {"DS_ABSALIGN: from the screen's corner", WS_POPUP | DS_ABSALIGN, 5, 8, owner, {10, 16}},
        {"placed off the screen: kept on it", WS_POPUP | DS_ABSALIGN, 2000, 2000, owner,
         {GetSystemMetrics(SM_CXSCREEN) - 200, GetSystemMetrics(SM_CYSCREEN) - 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 100 by 50 units with no font come to 200 by 100 pixels.
        const plat::DialogTemplate tpl{c.style, 0, c.x, c.y, 100, 50, nullptr, 0, nullptr, nullptr, 0};
        // With a null parent the dialog has no owner, so it is placed against the screen.
        HWND dialog = CreateDialogIndirectParamA(nullptr, &tpl, c.parent, recording_proc, 0);
        ASSERT_NE(dialog, nullptr);
        RECT frame{};
        GetWindowRect(dialog, &frame);
        EXPECT_EQ(frame.right - frame.left, 200);
        // Off-screen placements are pulled back so that the 200 by 100 frame fits against the
        // screen's right and bottom edges.
        EXPECT_EQ((std::vector<LONG>{frame.left, frame.top}), (std::vector<LONG>{c.corner.x, c.corner.y}));
        DestroyWindow(dialog);
    }
    DestroyWindow(owner);
}

}  // namespace
