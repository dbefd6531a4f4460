/*
 * Tests the edit control through the fixture's parent. Typing replaces the selection up to a text
 * limit and sends EN_UPDATE and EN_CHANGE, with EN_MAXTEXT once the limit is reached. Also
 * covered: keys that move the caret and select, styles that refuse input, WM_GETTEXT cutting text
 * to the buffer, and a mouse click or drag placing the caret against text widths measured in the
 * edit's font. make_edit builds a 100 by 22 edit with id 263 and clears the log.
 */
#include <cstring>

#include "ctl_fixture.h"

namespace {

using namespace ctltest;

class EditTest : public ControlTest {
protected:
    HWND make_edit(const char* text, DWORD style = 0) {
        HWND e = control(WC_EDITA, text, ES_AUTOHSCROLL | style, {10, 10, 110, 32}, 263);
        heard().clear();
        return e;
    }
    static std::string text_of(HWND e) {
        char buffer[64];
        // Terminated within the 64 bytes; longer text is cut.
        GetWindowTextA(e, buffer, sizeof(buffer));
        return buffer;
    }
    static void type(const char* keys) {
        // Each character is passed as its own key code; digits and capital letters share their
        // codes with the virtual keys.
        for (const char* k = keys; *k; ++k) plat::user::tap_key(static_cast<std::uint32_t>(*k));
        plat::user::pump_until_idle();
    }
};

TEST_F(EditTest, TypingReplacesTheSelectionWithinTheLimitAndReportsEachChange) {
    HWND e = make_edit("12.5");
    SetFocus(e);
    SendMessageA(e, EM_SETSEL, 0, -1);
    // With all of "12.5" selected and a limit of 3, the first key replaces the whole text.
    SendMessageA(e, EM_LIMITTEXT, 3, 0);
    heard().clear();
    type("7");
    EXPECT_EQ(text_of(e), "7");
    type("89");
    type("1");  // over the limit: refused
    EXPECT_EQ(text_of(e), "789");
    // Each accepted key gives EN_UPDATE then EN_CHANGE; the refused fourth key gives EN_MAXTEXT
    // alone.
    std::vector<UINT> expected{EN_UPDATE, EN_CHANGE, EN_UPDATE, EN_CHANGE, EN_UPDATE, EN_CHANGE, EN_MAXTEXT};
    EXPECT_EQ(commands(), expected);
    EXPECT_EQ(heard()[0].id, 263);
    EXPECT_TRUE(SendMessageA(e, EM_GETMODIFY, 0, 0));
}

TEST_F(EditTest, CaretKeysSelectAndBackspaceAndDeleteEditAroundTheCaret) {
    HWND e = make_edit("abcdef");
    SetFocus(e);
    // The caret sits between b and c. Backspace removes b, leaving the caret at 1. Delete then
    // removes c, and Shift+End selects 1 to 4.
    SendMessageA(e, EM_SETSEL, 2, 2);
    key(VK_BACK);
    EXPECT_EQ(text_of(e), "acdef");
    key(VK_DELETE);
    EXPECT_EQ(text_of(e), "adef");
    plat::user::press_key(VK_SHIFT, true);
    plat::user::tap_key(VK_END);
    plat::user::press_key(VK_SHIFT, false);
    plat::user::pump_until_idle();
    DWORD from = 0, to = 0;
    SendMessageA(e, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
    EXPECT_EQ(from, 1u);
    EXPECT_EQ(to, 4u);
    key(VK_BACK);
    EXPECT_EQ(text_of(e), "a");
    key(VK_HOME);
    key(VK_BACK);  // nothing before the caret
    EXPECT_EQ(text_of(e), "a");
}

TEST_F(EditTest, StylesRefuseWhatTheyDoNotTake) {
    HWND number = make_edit("", ES_NUMBER);
    SetFocus(number);
    type("4A2");
    EXPECT_EQ(text_of(number), "42");
    HWND locked = make_edit("fixed", ES_READONLY);
    SetFocus(locked);
    heard().clear();
    type("X");
    key(VK_BACK);
    EXPECT_EQ(text_of(locked), "fixed");
    // A read-only edit refuses keys without notifying the parent at all.
    EXPECT_TRUE(heard().empty());
    SetWindowTextA(locked, "set by the program");
    EXPECT_EQ(text_of(locked), "set by the program");
}

TEST_F(EditTest, TextQueriesWriteAtMostTheBufferAndAlwaysTerminate) {
    HWND e = make_edit("0123456789");
    char buffer[8];
    std::memset(buffer, '#', sizeof(buffer));
    // wParam counts the terminator: 4 characters go into [0..3], the terminator into [4], and [5]
    // stays untouched.
    EXPECT_EQ(SendMessageA(e, WM_GETTEXT, 5, reinterpret_cast<LPARAM>(buffer)), 4);
    EXPECT_STREQ(buffer, "0123");
    EXPECT_EQ(buffer[5], '#');
    EXPECT_EQ(SendMessageA(e, WM_GETTEXT, 0, reinterpret_cast<LPARAM>(buffer)), 0);
    EXPECT_EQ(SendMessageA(e, WM_GETTEXTLENGTH, 0, 0), 10);
    SetWindowTextA(e, "\xC3\xA9t\xC3\xA9");  // "été": two bytes, one, two
    // Five bytes would hold "\xC3\xA9t" and half of the second character, so only 3 bytes are
    // copied.
    EXPECT_EQ(SendMessageA(e, WM_GETTEXT, 5, reinterpret_cast<LPARAM>(buffer)), 3) << "no character cut in two";
    EXPECT_STREQ(buffer, "\xC3\xA9t");
}

}  // namespace

namespace {

using namespace ctltest;

TEST_F(ControlTest, ClickingPlacesTheCaretAtTheNearestCharacterAndDraggingSelects) {
    HWND e = control(WC_EDITA, "abcdef", ES_AUTOHSCROLL, {10, 10, 210, 32}, 263);
    // Where the boundaries fall in the edit's font.
    HDC dc = GetDC(e);
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SIZE three{}, five{};
    GetTextExtentPoint32A(dc, "abc", 3, &three);
    GetTextExtentPoint32A(dc, "abcde", 5, &five);
    SelectObject(dc, old);
    ReleaseDC(e, dc);
    auto caret = [&] {
        DWORD from = 0, to = 0;
        SendMessageA(e, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
        return std::pair<DWORD, DWORD>{from, to};
    };
    const int y = kParentY + 20;
    const int x0 = kParentX + 10;
    // Each point is one pixel past a measured boundary, so the nearest boundaries are the ones
    // after the third and fifth characters.
    drag({x0 + 1 + static_cast<int>(three.cx), y}, {x0 + 1 + static_cast<int>(five.cx), y});
    EXPECT_EQ(GetFocus(), e);
    EXPECT_EQ(caret(), (std::pair<DWORD, DWORD>{3, 5}));
    EXPECT_EQ(GetCapture(), nullptr);
    // x 150 lies inside the 200-pixel edit but right of "abcdef".
    click_at(150, 20);  // beyond the text: its end
    EXPECT_EQ(caret(), (std::pair<DWORD, DWORD>{6, 6}));
    // One pixel into the edit, so boundary 0 is nearest.
    click_at(11, 20);
    EXPECT_EQ(caret(), (std::pair<DWORD, DWORD>{0, 0}));
}

}  // namespace
