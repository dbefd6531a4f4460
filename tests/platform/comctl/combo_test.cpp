/*
 * Drives drop-down list combo boxes through the ControlTest fixture: clicks and keys open the
 * pop-up list and pick an item or cancel, and the checks follow the selection, the dropped state,
 * focus, capture and the CBN_ notifications the parent hears, in order. ComboTest builds a filled
 * list combo and clears what filling caused, reads item text back, and works out the screen point
 * of a row in the shown list from the field's rectangle. ComboListTest adds a lookup of the pop-up
 * window found at row 0. The row points assume 16-pixel rows under a one-pixel border right below
 * the field, so the tests depend on that layout.
 */
#include <cstring>

#include "ctl_fixture.h"

namespace {

using namespace ctltest;

class ComboTest : public ControlTest {
protected:
    // A drop-down list at (10, 10) in the parent, 150 wide, dropping to 120 in all.
    HWND make_list(std::initializer_list<const char*> items, DWORD style = 0) {
        // The rectangle gives 120 pixels of height to field and list together; the field itself
        // stays 22 high.
        HWND c = control(WC_COMBOBOXA, "", CBS_DROPDOWNLIST | WS_VSCROLL | style, {10, 10, 160, 130}, 510);
        for (const char* t : items) SendMessageA(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
        // Anything the CB_ADDSTRING calls caused is dropped, so each test starts with an empty
        // record.
        heard().clear();
        return c;
    }
    static std::string item_text(HWND c, int i) {
        // The buffer has one byte more than the reported length, filled with '#', so the
        // terminator must land in the last byte; a '#' left there means the text was not
        // terminated.
        LRESULT n = SendMessageA(c, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
        if (n == CB_ERR) return "<err>";
        std::string s(static_cast<std::size_t>(n) + 1, '#');
        SendMessageA(c, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(s.data()));
        EXPECT_EQ(s.back(), '\0');
        s.pop_back();
        return s;
    }
    // The screen point of item `row` in the shown pop-up list.
    static POINT list_item_point(HWND c, int row) {
        RECT r{};
        GetWindowRect(c, &r);
        // Rows start one pixel below the field's bottom and are 16 high; the point is 20 in from
        // the left, in the middle of the row: row 2 gives bottom + 1 + 32 + 8, 41 below the field.
        return {r.left + 20, r.bottom + 1 + row * 16 + 8};
    }
};

TEST_F(ComboTest, OpeningTheListAndClickingAnItemSelectsItThenClosesUp) {
    HWND c = make_list({"High-Speed Capture 1", "High-Speed Capture 2", "High-Speed Capture 3"});
    SendMessageA(c, CB_SETCURSEL, 0, 0);
    RECT field{};
    GetWindowRect(c, &field);
    EXPECT_EQ(field.bottom - field.top, 22) << "the field keeps its own height";

    // The press on the field takes the focus and opens the list, so CBN_SETFOCUS comes before
    // CBN_DROPDOWN.
    click_at(50, 20);
    EXPECT_EQ(SendMessageA(c, CB_GETDROPPEDSTATE, 0, 0), TRUE) << "the release of the opening press keeps it open";
    EXPECT_EQ(commands(), (std::vector<UINT>{CBN_SETFOCUS, CBN_DROPDOWN}));
    heard().clear();

    // Row 2 is the third item; clicking it selects, confirms and closes in that order and gives up
    // the capture, leaving the focus on the combo box.
    POINT p = list_item_point(c, 2);
    plat::user::move_pointer(p.x, p.y);
    plat::user::click();
    plat::user::pump_until_idle();
    EXPECT_EQ(commands(), (std::vector<UINT>{CBN_SELCHANGE, CBN_SELENDOK, CBN_CLOSEUP}));
    EXPECT_EQ(heard()[0].id, 510);
    EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(SendMessageA(c, CB_GETDROPPEDSTATE, 0, 0), FALSE);
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(GetFocus(), c);
}

TEST_F(ComboTest, APressOutsideTheOpenListClosesItWithoutChangingTheSelection) {
    HWND c = make_list({"TRGB 0", "TRGB 1"});
    SendMessageA(c, CB_SETCURSEL, 1, 0);
    // Opening by CB_SHOWDROPDOWN still reports CBN_DROPDOWN.
    SendMessageA(c, CB_SHOWDROPDOWN, TRUE, 0);
    EXPECT_EQ(commands(), std::vector<UINT>{CBN_DROPDOWN});
    heard().clear();
    // (300, 250) lies outside both field and list, so the press cancels and selection 1 stays.
    click_at(300, 250);
    EXPECT_EQ(commands(), (std::vector<UINT>{CBN_SELENDCANCEL, CBN_CLOSEUP}));
    EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(SendMessageA(c, CB_GETDROPPEDSTATE, 0, 0), FALSE);
}

TEST_F(ComboTest, KeysMoveTheSelectionOrSteerTheOpenList) {
    HWND c = make_list({"alpha", "beta", "gamma", "delta"});
    SetFocus(c);
    heard().clear();
    // Nothing is selected at first: the two Down keys select 0 then 1, the first End jumps to 3,
    // and the second End changes nothing and sends nothing, three CBN_SELCHANGE in all.
    key(VK_DOWN);
    key(VK_DOWN);
    key(VK_END);
    key(VK_END);  // already there: nothing new
    EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), 3);
    EXPECT_EQ(commands(), (std::vector<UINT>{CBN_SELCHANGE, CBN_SELCHANGE, CBN_SELCHANGE}));
    heard().clear();

    // F4 opens the list; with it open, Home and Down move only the highlight, to 1, and Return
    // makes that the selection while closing.
    key(VK_F4);
    key(VK_HOME);
    key(VK_DOWN);
    EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), 3) << "the open list only highlights";
    key(VK_RETURN);
    EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(commands(), (std::vector<UINT>{CBN_DROPDOWN, CBN_SELCHANGE, CBN_SELENDOK, CBN_CLOSEUP}));
    heard().clear();

    // Down highlights 2, but Escape drops the highlight and closes.
    key(VK_F4);
    key(VK_DOWN);
    key(VK_ESCAPE);
    EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), 1) << "escape keeps the selection";
    EXPECT_EQ(commands(), (std::vector<UINT>{CBN_DROPDOWN, CBN_SELENDCANCEL, CBN_CLOSEUP}));
}

TEST_F(ComboTest, SortedListsPlaceItemsByTextAndKeepTheSelectedItemSelected) {
    // The sort ignores case: Breakpoints, index, Phase B.
    HWND c = make_list({"Phase B", "index", "Breakpoints"}, CBS_SORT);
    EXPECT_EQ(item_text(c, 0), "Breakpoints");
    EXPECT_EQ(item_text(c, 1), "index");
    EXPECT_EQ(item_text(c, 2), "Phase B");
    SendMessageA(c, CB_SETCURSEL, 1, 0);
    // "Aux" sorts first and returns index 0; the selected "index" moves from 1 to 2 with it.
    EXPECT_EQ(SendMessageA(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Aux")), 0);
    EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), 2);
    // CB_DELETESTRING returns how many items are left; removing "Aux" brings the selection back to
    // 1, and removing the selected item itself leaves none selected.
    EXPECT_EQ(SendMessageA(c, CB_DELETESTRING, 0, 0), 3);
    EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(SendMessageA(c, CB_DELETESTRING, 1, 0), 2);
    EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), CB_ERR) << "the selected item went";
    // With Breakpoints and Phase B left, the exact search ignores case and finds 1;
    // CB_SELECTSTRING matches the prefix "Br" and puts the item's text in the field.
    EXPECT_EQ(SendMessageA(c, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("PHASE b")), 1);
    EXPECT_EQ(SendMessageA(c, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("Br")), 0);
    char text[5];
    // A 5-byte buffer takes 4 characters and the terminator.
    EXPECT_EQ(GetWindowTextA(c, text, sizeof(text)), 4);
    EXPECT_STREQ(text, "Brea");
    EXPECT_TRUE(commands().empty()) << "messages from the program are not reported back";
}

TEST_F(ComboTest, AnIndexOutsideTheItemsAnswersCbErrAndChangesNothing) {
    HWND c = make_list({"TRGB 0", "TRGB 1", "TRGB 2"});
    SendMessageA(c, CB_SETCURSEL, 1, 0);
    SendMessageA(c, CB_SETITEMDATA, 1, 7);
    char buffer[16];
    std::memset(buffer, '#', sizeof(buffer));
    struct Case {
        UINT msg;
        WPARAM wparam;
        LPARAM lparam;
    };
    // With three items, 3 is one past the end, 99 and the negative indices are out too, and
    // inserting at 4 would leave a gap; each refused call must leave count, selection and item
    // data as they were.
    const Case cases[] = {
        {CB_SETCURSEL, 99, 0},
        {CB_SETCURSEL, 3, 0},
        {CB_GETLBTEXT, 3, reinterpret_cast<LPARAM>(buffer)},
        {CB_GETLBTEXT, static_cast<WPARAM>(-2), reinterpret_cast<LPARAM>(buffer)},
        {CB_GETLBTEXTLEN, 99, 0},
        {CB_GETITEMDATA, 99, 0},
        {CB_SETITEMDATA, 99, 5},
        {CB_DELETESTRING, 3, 0},
        {CB_INSERTSTRING, 4, reinterpret_cast<LPARAM>("late")},
        {CB_INSERTSTRING, static_cast<WPARAM>(-5), reinterpret_cast<LPARAM>("neg")},
    };
    for (const Case& k : cases) {
        // The message number is printed in hex to name a failing case.
        EXPECT_EQ(SendMessageA(c, k.msg, k.wparam, k.lparam), CB_ERR) << std::hex << k.msg << " " << k.wparam;
        EXPECT_EQ(SendMessageA(c, CB_GETCOUNT, 0, 0), 3);
        EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), 1);
        EXPECT_EQ(SendMessageA(c, CB_GETITEMDATA, 1, 0), 7);
    }
    // buffer went only to the refused CB_GETLBTEXT calls, so its first byte must still be '#'.
    EXPECT_EQ(buffer[0], '#') << "a failed text query writes nothing";
    EXPECT_TRUE(commands().empty());
}

TEST_F(ComboTest, GrowingTheWindowSetsTheDroppedHeightAndTheFieldKeepsItsOwn) {
    HWND c = make_list({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"});
    // The window is asked to be 135 high; the field keeps 22 and the whole 135 becomes the dropped
    // rectangle.
    SetWindowPos(c, nullptr, 0, 0, 150, 22 + 113, SWP_NOMOVE | SWP_NOZORDER);
    RECT r{};
    GetWindowRect(c, &r);
    EXPECT_EQ(r.bottom - r.top, 22);
    SendMessageA(c, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&r));
    EXPECT_EQ(r.bottom - r.top, 135);
    SendMessageA(c, CB_SHOWDROPDOWN, TRUE, 0);
    HWND list = WindowFromPoint(list_item_point(c, 0));
    ASSERT_NE(list, nullptr);
    RECT lr{};
    GetWindowRect(list, &lr);
    // The list starts right under the field; its 113 pixels fit six 16-pixel rows inside the
    // 2-pixel border, 6 * 16 + 2 = 98, since seven rows would need 114, fewer than the ten items.
    EXPECT_EQ(lr.top, r.top + 22);
    EXPECT_EQ(lr.bottom - lr.top, 6 * 16 + 2) << "whole rows within the dropped height";
    SendMessageA(c, CB_SHOWDROPDOWN, FALSE, 0);
}

}  // namespace

namespace {

TEST_F(ComboTest, AListLongerThanItsRoomScrollsWithItsOwnBarAndStaysOpen) {
    HWND c = make_list({"Capture 1", "Capture 2", "Capture 3", "Capture 4", "Capture 5", "Capture 6", "Capture 7",
                        "Capture 8"});
    // Six rows are fewer than the eight items, so the list gets its own vertical bar.
    SetWindowPos(c, nullptr, 0, 0, 150, 22 + 113, SWP_NOMOVE | SWP_NOZORDER);  // six rows
    SendMessageA(c, CB_SHOWDROPDOWN, TRUE, 0);
    HWND list = WindowFromPoint(list_item_point(c, 0));
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(GetWindowLongPtrA(list, GWL_STYLE) & WS_VSCROLL);
    RECT lr{};
    GetWindowRect(list, &lr);
    // The bar follows its press in a loop of its own: the press is queued whole.
    plat::user::move_pointer(lr.right - 5, lr.bottom - 6);
    plat::user::click();
    plat::user::move_pointer(lr.right - 5, lr.bottom - 6);
    plat::user::click();
    plat::user::pump_until_idle();
    EXPECT_EQ(SendMessageA(c, CB_GETDROPPEDSTATE, 0, 0), TRUE) << "pressing the list's bar keeps it open";
    // The list keeps the capture after the presses on its bar.
    EXPECT_EQ(GetCapture(), list);
    heard().clear();
    POINT p = list_item_point(c, 5);  // the last row shown: now the eighth item
    plat::user::move_pointer(p.x, p.y);
    plat::user::click();
    plat::user::pump_until_idle();
    EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), 7);
    EXPECT_EQ(commands(), (std::vector<UINT>{CBN_SELCHANGE, CBN_SELENDOK, CBN_CLOSEUP}));
}

}  // namespace

namespace {

using namespace ctltest;

class ComboListTest : public ComboTest {
protected:
    // The pop-up list shown under the combo box.
    static HWND shown_list(HWND c) {
        // Hit-testing row 0 finds the pop-up; checking its class name catches a hit on any other
        // window.
        HWND list = WindowFromPoint(list_item_point(c, 0));
        char name[32] = "";
        GetClassNameA(list, name, sizeof name);
        EXPECT_STREQ(name, WC_COMBOLBOXA);
        return list;
    }
};

TEST_F(ComboListTest, AClosedOrDestroyedListClosesUpCleanlyAndTheComboBoxOpensANewOneEachTime) {
    struct Way {
        const char* name;
        void (*end)(HWND list);
    };
    // Each way ends the open list from outside the combo box; the combo must report a cancel and a
    // close-up, give up the capture, keep the focus and open a working list on the next click.
    const Way ways[] = {
        {"a close request", [](HWND list) { SendMessageA(list, WM_CLOSE, 0, 0); }},
        {"a close from the system menu", [](HWND list) { SendMessageA(list, WM_SYSCOMMAND, SC_CLOSE, 0); }},
        {"its destruction", [](HWND list) { DestroyWindow(list); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        HWND c = make_list({"Absolute Position", "Relative Position", "Velocity"});
        SendMessageA(c, CB_SETCURSEL, 0, 0);
        // Twenty times over: open, the list ended under it, then the field clicked again
        // and an item picked.
        for (int round = 0; round < 20; ++round) {
            click_at(50, 20);
            ASSERT_EQ(SendMessageA(c, CB_GETDROPPEDSTATE, 0, 0), TRUE);
            // The list is looked up again each round, since ending it may have destroyed the one
            // before.
            HWND list = shown_list(c);
            heard().clear();
            way.end(list);
            plat::user::pump_until_idle();
            EXPECT_EQ(SendMessageA(c, CB_GETDROPPEDSTATE, 0, 0), FALSE);
            EXPECT_EQ(commands(), (std::vector<UINT>{CBN_SELENDCANCEL, CBN_CLOSEUP}));
            EXPECT_EQ(GetCapture(), nullptr);
            EXPECT_EQ(GetFocus(), c);

            click_at(50, 20);
            ASSERT_EQ(SendMessageA(c, CB_GETDROPPEDSTATE, 0, 0), TRUE) << "round " << round;
            // pick cycles through rows 0, 1 and 2, and the selection must follow each pick.
            int pick = round % 3;
            POINT p = list_item_point(c, pick);
            plat::user::move_pointer(p.x, p.y);
            plat::user::click();
            plat::user::pump_until_idle();
            EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), pick);
            EXPECT_EQ(SendMessageA(c, CB_GETDROPPEDSTATE, 0, 0), FALSE);
        }
        DestroyWindow(c);
    }
}

TEST_F(ComboListTest, TheOpenListClosesWhenTheFocusOrTheActivationMovesAndIsNeverActiveItself) {
    HWND c = make_list({"X Axis", "Y Axis"});
    HWND other = control(WC_BUTTONA, "Apply", BS_PUSHBUTTON | WS_TABSTOP, {200, 10, 280, 34}, 511);
    click_at(50, 20);
    ASSERT_EQ(SendMessageA(c, CB_GETDROPPEDSTATE, 0, 0), TRUE);
    // Opening the list must not take the activation from the parent.
    EXPECT_EQ(GetActiveWindow(), parent_) << "the list does not take the activation";
    plat::display::ShownWindow shown;
    // The headless display is expected to list the pop-up as a Popup window.
    ASSERT_TRUE(plat::display::headless().find(reinterpret_cast<plat::display::WindowId>(shown_list(c)), &shown));
    EXPECT_EQ(shown.kind, plat::display::WindowKind::Popup);
    // Moving the focus to the button must close the list.
    SetFocus(other);
    EXPECT_EQ(SendMessageA(c, CB_GETDROPPEDSTATE, 0, 0), FALSE) << "the focus moved";

    click_at(50, 20);
    ASSERT_EQ(SendMessageA(c, CB_GETDROPPEDSTATE, 0, 0), TRUE);
    // A new visible pop-up window takes the activation, which deactivates the parent and closes
    // the list; destroying it must give the focus back to the combo box.
    HWND elsewhere = CreateWindowExA(0, kParentClass, "", WS_POPUP | WS_VISIBLE, 600, 100, 100, 100, nullptr, nullptr,
                                     nullptr, nullptr);
    EXPECT_EQ(GetActiveWindow(), elsewhere);
    EXPECT_EQ(SendMessageA(c, CB_GETDROPPEDSTATE, 0, 0), FALSE) << "the window was deactivated";
    DestroyWindow(elsewhere);
    EXPECT_EQ(GetFocus(), c) << "the focus comes back to the combo box";
}

TEST_F(ComboListTest, AltF4ClosesTheWindowEvenWithTheListOpenAndF4AloneOpensIt) {
    HWND c = make_list({"counts", "revs"});
    SetFocus(c);
    key(VK_F4);
    EXPECT_EQ(SendMessageA(c, CB_GETDROPPEDSTATE, 0, 0), TRUE);
    // Alt held around an F4 tap reaches the window as Alt+F4 even while the list is open, closing
    // the parent and the combo box with it; the plain F4 above only opened the list.
    plat::user::press_key(VK_MENU, true);
    plat::user::tap_key(VK_F4);
    plat::user::press_key(VK_MENU, false);
    plat::user::pump_until_idle();
    EXPECT_FALSE(IsWindow(c));
    EXPECT_FALSE(IsWindow(parent_)) << "Alt+F4 closes the window the combo box is in";
}

}  // namespace
