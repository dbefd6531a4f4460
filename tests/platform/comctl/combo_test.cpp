#include <cstring>

#include "ctl_fixture.h"

namespace {

using namespace ctltest;

class ComboTest : public ControlTest {
protected:
    // A drop-down list at (10, 10) in the parent, 150 wide, dropping to 120 in all.
    HWND make_list(std::initializer_list<const char*> items, DWORD style = 0) {
        HWND c = control(WC_COMBOBOXA, "", CBS_DROPDOWNLIST | WS_VSCROLL | style, {10, 10, 160, 130}, 510);
        for (const char* t : items) SendMessageA(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
        heard().clear();
        return c;
    }
    static std::string item_text(HWND c, int i) {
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
        return {r.left + 20, r.bottom + 1 + row * 16 + 8};
    }
};

TEST_F(ComboTest, OpeningTheListAndClickingAnItemSelectsItThenClosesUp) {
    HWND c = make_list({"High-Speed Capture 1", "High-Speed Capture 2", "High-Speed Capture 3"});
    SendMessageA(c, CB_SETCURSEL, 0, 0);
    RECT field{};
    GetWindowRect(c, &field);
    EXPECT_EQ(field.bottom - field.top, 22) << "the field keeps its own height";

    click_at(50, 20);
    EXPECT_EQ(SendMessageA(c, CB_GETDROPPEDSTATE, 0, 0), TRUE) << "the release of the opening press keeps it open";
    EXPECT_EQ(commands(), (std::vector<UINT>{CBN_SETFOCUS, CBN_DROPDOWN}));
    heard().clear();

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
    SendMessageA(c, CB_SHOWDROPDOWN, TRUE, 0);
    EXPECT_EQ(commands(), std::vector<UINT>{CBN_DROPDOWN});
    heard().clear();
    click_at(300, 250);
    EXPECT_EQ(commands(), (std::vector<UINT>{CBN_SELENDCANCEL, CBN_CLOSEUP}));
    EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(SendMessageA(c, CB_GETDROPPEDSTATE, 0, 0), FALSE);
}

TEST_F(ComboTest, KeysMoveTheSelectionOrSteerTheOpenList) {
    HWND c = make_list({"alpha", "beta", "gamma", "delta"});
    SetFocus(c);
    heard().clear();
    key(VK_DOWN);
    key(VK_DOWN);
    key(VK_END);
    key(VK_END);  // already there: nothing new
    EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), 3);
    EXPECT_EQ(commands(), (std::vector<UINT>{CBN_SELCHANGE, CBN_SELCHANGE, CBN_SELCHANGE}));
    heard().clear();

    key(VK_F4);
    key(VK_HOME);
    key(VK_DOWN);
    EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), 3) << "the open list only highlights";
    key(VK_RETURN);
    EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(commands(), (std::vector<UINT>{CBN_DROPDOWN, CBN_SELCHANGE, CBN_SELENDOK, CBN_CLOSEUP}));
    heard().clear();

    key(VK_F4);
    key(VK_DOWN);
    key(VK_ESCAPE);
    EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), 1) << "escape keeps the selection";
    EXPECT_EQ(commands(), (std::vector<UINT>{CBN_DROPDOWN, CBN_SELENDCANCEL, CBN_CLOSEUP}));
}

TEST_F(ComboTest, SortedListsPlaceItemsByTextAndKeepTheSelectedItemSelected) {
    HWND c = make_list({"Phase B", "index", "Breakpoints"}, CBS_SORT);
    EXPECT_EQ(item_text(c, 0), "Breakpoints");
    EXPECT_EQ(item_text(c, 1), "index");
    EXPECT_EQ(item_text(c, 2), "Phase B");
    SendMessageA(c, CB_SETCURSEL, 1, 0);
    EXPECT_EQ(SendMessageA(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Aux")), 0);
    EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(SendMessageA(c, CB_DELETESTRING, 0, 0), 3);
    EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(SendMessageA(c, CB_DELETESTRING, 1, 0), 2);
    EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), CB_ERR) << "the selected item went";
    EXPECT_EQ(SendMessageA(c, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("PHASE b")), 1);
    EXPECT_EQ(SendMessageA(c, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("Br")), 0);
    char text[5];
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
        EXPECT_EQ(SendMessageA(c, k.msg, k.wparam, k.lparam), CB_ERR) << std::hex << k.msg << " " << k.wparam;
        EXPECT_EQ(SendMessageA(c, CB_GETCOUNT, 0, 0), 3);
        EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), 1);
        EXPECT_EQ(SendMessageA(c, CB_GETITEMDATA, 1, 0), 7);
    }
    EXPECT_EQ(buffer[0], '#') << "a failed text query writes nothing";
    EXPECT_TRUE(commands().empty());
}

TEST_F(ComboTest, GrowingTheWindowSetsTheDroppedHeightAndTheFieldKeepsItsOwn) {
    HWND c = make_list({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"});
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
    EXPECT_EQ(lr.top, r.top + 22);
    EXPECT_EQ(lr.bottom - lr.top, 6 * 16 + 2) << "whole rows within the dropped height";
    SendMessageA(c, CB_SHOWDROPDOWN, FALSE, 0);
}

}  // namespace

namespace {

TEST_F(ComboTest, AListLongerThanItsRoomScrollsWithItsOwnBarAndStaysOpen) {
    HWND c = make_list({"Capture 1", "Capture 2", "Capture 3", "Capture 4", "Capture 5", "Capture 6", "Capture 7",
                        "Capture 8"});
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
