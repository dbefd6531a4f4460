/*
 * Drives button and static controls through the ControlTest fixture, which places each control in
 * a parent window at a given rectangle and id and feeds it clicks, key presses and messages. The
 * checks read the check and pushed state, focus and capture, and the WM_COMMAND notifications the
 * parent hears, in order. Setting the check or the pushed look by message sends no notification,
 * while clicks, the space key and BM_CLICK do. Other window classes appear only to compare the
 * dialog codes they answer, and the last test loads a static's icon from a resource module.
 */
#include "ctl_fixture.h"

namespace {

using namespace ctltest;

class ButtonTest : public ControlTest {};

TEST_F(ButtonTest, ClickingTheSecondRadioChecksItClearsTheFirstAndTellsTheParent) {
    // Rectangles read left, top, right, bottom in the parent; WS_GROUP on the first and fourth
    // radios splits the auto radios into two groups.
    HWND box = control(WC_BUTTONA, "Mode", BS_GROUPBOX, {10, 10, 200, 110}, 50);
    HWND first = control(WC_BUTTONA, "One", BS_AUTORADIOBUTTON | WS_GROUP, {20, 30, 120, 50}, 51);
    HWND second = control(WC_BUTTONA, "Two", BS_AUTORADIOBUTTON, {20, 60, 120, 80}, 52);
    HWND next_group = control(WC_BUTTONA, "Other", BS_AUTORADIOBUTTON | WS_GROUP, {20, 120, 120, 140}, 53);
    ASSERT_TRUE(box && first && second && next_group);
    SendMessageA(first, BM_SETCHECK, BST_CHECKED, 0);
    SendMessageA(next_group, BM_SETCHECK, BST_CHECKED, 0);

    // (30, 70) lies in the second radio's rectangle; checking it must clear only the other radio
    // in its group.
    click_at(30, 70);  // inside the group box too: the box lets the click through
    EXPECT_EQ(SendMessageA(second, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(SendMessageA(first, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(SendMessageA(next_group, BM_GETCHECK, 0, 0), BST_CHECKED) << "another group is left alone";
    // The two BM_SETCHECK calls sent nothing, so the click's BN_CLICKED from id 52 is the only
    // thing heard.
    ASSERT_EQ(heard().size(), 1u);
    EXPECT_EQ(heard()[0], (Heard{WM_COMMAND, 52, BN_CLICKED, second}));
    EXPECT_EQ(GetFocus(), second);
}

TEST_F(ButtonTest, AutomaticKindsChangeTheirCheckOnEachClickAndOthersOnlyReport) {
    struct Case {
        DWORD style;
        std::vector<UINT> checks;  // after each of three clicks
    };
    // Auto check boxes toggle, auto three-state boxes cycle through checked, indeterminate and
    // unchecked, and an auto radio stays checked; plain check boxes and push buttons never change
    // their own check, yet every kind reports each click.
    const Case cases[] = {
        {BS_AUTOCHECKBOX, {BST_CHECKED, BST_UNCHECKED, BST_CHECKED}},
        {BS_AUTO3STATE, {BST_CHECKED, BST_INDETERMINATE, BST_UNCHECKED}},
        {BS_CHECKBOX, {BST_UNCHECKED, BST_UNCHECKED, BST_UNCHECKED}},
        {BS_AUTORADIOBUTTON, {BST_CHECKED, BST_CHECKED, BST_CHECKED}},
        {BS_PUSHBUTTON, {BST_UNCHECKED, BST_UNCHECKED, BST_UNCHECKED}},
    };
    for (const Case& c : cases) {
        // Each button takes the same place and id and is destroyed before the next, so
        // click_at(50, 20) always hits the current one.
        HWND b = control(WC_BUTTONA, "B", c.style, {10, 10, 110, 40}, 7);
        heard().clear();
        for (UINT expected : c.checks) {
            click_at(50, 20);
            EXPECT_EQ(SendMessageA(b, BM_GETCHECK, 0, 0), expected) << "style " << c.style;
        }
        EXPECT_EQ(commands(), (std::vector<UINT>{BN_CLICKED, BN_CLICKED, BN_CLICKED})) << "style " << c.style;
        DestroyWindow(b);
    }
}

TEST_F(ButtonTest, ReleasingOffTheButtonIsNoClickAndThePressedLookFollowsThePointer) {
    HWND b = control(WC_BUTTONA, "OK", BS_DEFPUSHBUTTON, {10, 10, 110, 40}, 1);
    // Adding kParentX and kParentY turns the point (50, 20) in the parent into the coordinates
    // move_pointer takes.
    plat::user::move_pointer(kParentX + 50, kParentY + 20);
    plat::user::press_button(plat::display::Button::Left, true);
    plat::user::pump_until_idle();
    EXPECT_EQ(SendMessageA(b, BM_GETSTATE, 0, 0) & BST_PUSHED, BST_PUSHED);
    // Moving off the button while the mouse button is held drops the pushed look; the release out
    // there is no click and leaves no capture.
    plat::user::move_pointer(kParentX + 200, kParentY + 200);
    plat::user::pump_until_idle();
    EXPECT_EQ(SendMessageA(b, BM_GETSTATE, 0, 0) & BST_PUSHED, 0);
    plat::user::press_button(plat::display::Button::Left, false);
    plat::user::pump_until_idle();
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(ButtonTest, SpaceBarClicksTheFocusedButtonAndSetStateGivesThePressedLook) {
    HWND b = control(WC_BUTTONA, "Plot", BS_PUSHBUTTON, {10, 10, 110, 40}, 9);
    SetFocus(b);
    // BM_SETSTATE changes only the look: with the focus set, the state reads BST_PUSHED |
    // BST_FOCUS, then BST_FOCUS alone.
    SendMessageA(b, BM_SETSTATE, TRUE, 0);
    EXPECT_EQ(SendMessageA(b, BM_GETSTATE, 0, 0), BST_PUSHED | BST_FOCUS);
    SendMessageA(b, BM_SETSTATE, FALSE, 0);
    EXPECT_EQ(SendMessageA(b, BM_GETSTATE, 0, 0), BST_FOCUS);
    EXPECT_TRUE(commands().empty()) << "the look alone is no click";

    // The space key on the focused button and a BM_CLICK message each give one BN_CLICKED.
    key(VK_SPACE);
    SendMessageA(b, BM_CLICK, 0, 0);
    EXPECT_EQ(commands(), (std::vector<UINT>{BN_CLICKED, BN_CLICKED}));
}

TEST_F(ButtonTest, SetCheckRefusesWhatTheKindCannotShow) {
    HWND check = control(WC_BUTTONA, "C", BS_AUTOCHECKBOX, {10, 10, 110, 40}, 1);
    HWND push = control(WC_BUTTONA, "P", BS_PUSHBUTTON, {10, 50, 110, 80}, 2);
    SendMessageA(check, BM_SETCHECK, BST_INDETERMINATE, 0);  // a two-state box shows it as checked
    EXPECT_EQ(SendMessageA(check, BM_GETCHECK, 0, 0), BST_CHECKED);
    // 7 is not a check state; the box must still read checked afterwards.
    SendMessageA(check, BM_SETCHECK, 7, 0);
    EXPECT_EQ(SendMessageA(check, BM_GETCHECK, 0, 0), BST_CHECKED);
    // A push button shows no check, so it still reads unchecked after BM_SETCHECK.
    SendMessageA(push, BM_SETCHECK, BST_CHECKED, 0);
    EXPECT_EQ(SendMessageA(push, BM_GETCHECK, 0, 0), BST_UNCHECKED);
}

TEST_F(ButtonTest, ControlsAnswerTheirDialogCodes) {
    struct Case {
        const char* cls;
        DWORD style;
        LRESULT code;
    };
    // A default push button answers DLGC_DEFPUSHBUTTON where a plain one answers
    // DLGC_UNDEFPUSHBUTTON, and a group box answers like a static.
    const Case cases[] = {
        {WC_BUTTONA, BS_PUSHBUTTON, DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON},
        {WC_BUTTONA, BS_DEFPUSHBUTTON, DLGC_BUTTON | DLGC_DEFPUSHBUTTON},
        {WC_BUTTONA, BS_AUTOCHECKBOX, DLGC_BUTTON},
        {WC_BUTTONA, BS_AUTORADIOBUTTON, DLGC_BUTTON | DLGC_RADIOBUTTON},
        {WC_BUTTONA, BS_GROUPBOX, DLGC_STATIC},
        {WC_STATICA, SS_LEFT, DLGC_STATIC},
        {WC_EDITA, 0, DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS},
        {WC_COMBOBOXA, CBS_DROPDOWNLIST, DLGC_WANTARROWS | DLGC_WANTCHARS},
        {WC_SCROLLBARA, SBS_VERT, DLGC_WANTARROWS},
        {WC_LISTVIEWA, LVS_REPORT, DLGC_WANTARROWS | DLGC_WANTCHARS},
    };
    for (const Case& c : cases) {
        HWND h = control(c.cls, "", c.style, {10, 10, 110, 80}, 3);
        ASSERT_NE(h, nullptr) << c.cls;
        EXPECT_EQ(SendMessageA(h, WM_GETDLGCODE, 0, 0), c.code) << c.cls << " " << c.style;
        DestroyWindow(h);
    }
}

TEST_F(ButtonTest, StaticsKeepTheirImageAndLetClicksThroughUnlessAskedToNotify) {
    HWND icon = control(WC_STATICA, "#117", SS_ICON, {10, 10, 42, 42}, 4);
    auto fake = reinterpret_cast<HICON>(static_cast<std::uintptr_t>(0x1234));
    // STM_SETICON returns the icon it replaces, none at first; STM_SETIMAGE with a null icon then
    // returns the one set here.
    EXPECT_EQ(SendMessageA(icon, STM_SETICON, reinterpret_cast<WPARAM>(fake), 0), 0);
    EXPECT_EQ(SendMessageA(icon, STM_GETICON, 0, 0), reinterpret_cast<LRESULT>(fake));
    EXPECT_EQ(SendMessageA(icon, STM_SETIMAGE, IMAGE_ICON, 0), reinterpret_cast<LRESULT>(fake));
    EXPECT_EQ(GetWindowTextLengthA(icon), 0) << "an icon static's name is no text";
    // WM_NCHITTEST takes screen coordinates; a static without SS_NOTIFY answers HTTRANSPARENT, so
    // clicks go to the window beneath it.
    EXPECT_EQ(SendMessageA(icon, WM_NCHITTEST, 0, MAKELPARAM(kParentX + 20, kParentY + 20)), HTTRANSPARENT);

    HWND label = control(WC_STATICA, "Clear the return data buffer:", SS_NOTIFY, {60, 10, 260, 30}, 5);
    char text[8];
    // An 8-byte buffer holds 7 characters and the terminator, so the label's text is cut short and
    // the count is 7.
    EXPECT_EQ(GetWindowTextA(label, text, sizeof(text)), 7);
    EXPECT_STREQ(text, "Clear t");
    // With SS_NOTIFY the label takes the click itself and reports STN_CLICKED.
    click_at(70, 20);
    EXPECT_EQ(commands(), std::vector<UINT>{STN_CLICKED});
}

}  // namespace

namespace {

using namespace ctltest;

TEST_F(ControlTest, AnIconStaticNamedInATemplateLoadsItsIconAndTakesItsSize) {
    HMODULE module = LoadLibraryA("QvResSample.dll");
    ASSERT_NE(module, nullptr);
    // The window name here is a resource id rather than text; with the module as instance, the
    // static loads that icon from it.
    HWND icon = CreateWindowExA(0, WC_STATICA, MAKEINTRESOURCEA(103), WS_CHILD | WS_VISIBLE | SS_ICON, 5, 5, 50, 50,
                                parent_, nullptr, reinterpret_cast<HINSTANCE>(module), nullptr);
    ASSERT_NE(icon, nullptr);
    auto shown = reinterpret_cast<HICON>(SendMessageA(icon, STM_GETICON, 0, 0));
    ASSERT_NE(shown, nullptr);
    auto picture = plat::user::icon_image(shown);
    ASSERT_NE(picture, nullptr);
    RECT r{};
    GetClientRect(icon, &r);
    // The client area takes the icon's own width and height in place of the 50 by 50 asked for.
    EXPECT_EQ(r.right, picture->width);
    EXPECT_EQ(r.bottom, picture->height);
    // The module has no icon with this id, so the static is expected to show none.
    HWND missing = CreateWindowExA(0, WC_STATICA, MAKEINTRESOURCEA(999), WS_CHILD | SS_ICON, 5, 5, 50, 50, parent_,
                                   nullptr, reinterpret_cast<HINSTANCE>(module), nullptr);
    EXPECT_EQ(SendMessageA(missing, STM_GETICON, 0, 0), 0) << "a missing icon leaves the static empty";
    DestroyWindow(icon);
    DestroyWindow(missing);
    FreeLibrary(module);
}

}  // namespace
