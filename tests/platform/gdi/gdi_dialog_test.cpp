/*
 * Checks that a dialog built from an in-memory template with an 8-point font creates that font,
 * sizes itself in dialog units taken from it, and passes it to its control with WM_SETFONT.
 * New-window message logging is turned on before creation so the control's messages can be
 * searched afterwards.
 */
#include <algorithm>

#include "gdi_fixture.h"
#include "win32/dialogs.h"

namespace {

using gditest::GdiTest;

class DialogFontTest : public GdiTest {};

TEST_F(DialogFontTest, ADialogLaysOutByItsTemplateFontAndHandsItToItsControls) {
    const plat::DialogItemTemplate items[] = {
        {usertest::kClass, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 8, 16, 40, 8, 7, "Label", 0, nullptr, 0},
    };
    // The template is a 100 by 40 dialog-unit pop-up with a caption, using "MS Shell Dlg" at 8
    // points. Its one item is placed at (8, 16), sized 40 by 8, with id 7.
    const plat::DialogTemplate tpl{WS_POPUP | WS_CAPTION, 0, 0, 0, 100, 40, "Fonts", 8, "MS Shell Dlg", items, 1};
    plat::user::log_new_windows();
    HWND dialog = CreateDialogIndirectParamA(nullptr, &tpl, nullptr, nullptr, 0);
    ASSERT_NE(dialog, nullptr);
    auto font = reinterpret_cast<HFONT>(SendMessageA(dialog, WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);

    // The base units are the font's mean letter width and its height.
    HDC dc = GetDC(dialog);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    SIZE letters{};
    GetTextExtentPoint32A(dc, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &letters);
    SelectObject(dc, old);
    ReleaseDC(dialog, dc);
    // letters.cx / 26 is twice the mean letter width, so adding 1 and halving rounds it. For
    // example, a cx of 312 gives 12, then (12 + 1) / 2 = 6.
    int unit_x = (letters.cx / 26 + 1) / 2;
    // MapDialogRect scales x by unit_x / 4 and y by the font height / 8, so left 4 becomes unit_x
    // and top 8 becomes tmHeight.
    RECT r{4, 8, 8, 16};
    ASSERT_TRUE(MapDialogRect(dialog, &r));
    EXPECT_EQ(r.left, unit_x);
    EXPECT_EQ(r.top, tm.tmHeight);
    EXPECT_GT(unit_x, 3);
    RECT client;
    GetClientRect(dialog, &client);
    // 100 dialog units across gives, for example, 150 pixels when unit_x is 6.
    EXPECT_EQ(client.right, 100 * unit_x / 4);

    auto log = plat::user::message_log(GetDlgItem(dialog, 7));
    EXPECT_NE(std::find(log.begin(), log.end(),
                        plat::user::LoggedMessage{WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE}),
              log.end());
    DestroyWindow(dialog);  // the fixture checks that the font went with it
}

}  // namespace
