/*
 * Checks the picture drawn for a popup menu. A menu with a plain, a checked, a separator and a
 * greyed item is tracked, with the user layer answering a preset command. The one recorded shown
 * menu is then rendered. Pixels of system colours are counted in each item's tick column and text
 * area.
 */
#include "gdi/gdi_menu.h"
#include "gdi_fixture.h"
#include "win32/menus.h"

namespace {

using gditest::GdiTest;

class MenuPictureTest : public GdiTest {
protected:
    // Clears preset menu answers before the base TearDown runs its leak checks.
    void TearDown() override {
        plat::user::reset_answers();
        GdiTest::TearDown();
    }
};

// How many pixels of the rectangle have the colour.
int count_colour(const plat::gdi::Image& img, RECT r, COLORREF c) {
    // Repacks COLORREF, which holds red in its low byte, into the 0xRRGGBB order compared with
    // img.at; kRed becomes 0xFF0000.
    std::uint32_t want = (std::uint32_t(GetRValue(c)) << 16) | (std::uint32_t(GetGValue(c)) << 8) | GetBValue(c);
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) n += img.at(x, y) == want;
    return n;
}

TEST_F(MenuPictureTest, CheckedAndGreyItemsAreDrawnSo) {
    HMENU menu = CreatePopupMenu();
    AppendMenuA(menu, MF_STRING, 32784, "Auto Scale");
    AppendMenuA(menu, MF_STRING | MF_CHECKED, 32802, "Stop Plotting");
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING | MF_GRAYED, 32778, "Plot X Axis Position (vs time)");
    // Set before tracking, so TrackPopupMenu returns at once. TPM_RETURNCMD makes the command id
    // its return value.
    plat::user::answer_next_menu(32784);
    EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, 10, 10, 0, nullptr, nullptr), 32784);
    DestroyMenu(menu);
    auto shown = plat::user::shown_menus();
    ASSERT_EQ(shown.size(), 1u);

    // Rendering works from the recorded shown menu, not the destroyed handle.
    plat::gdi::Image img = plat::gdi::render_menu(shown[0]);
    ASSERT_GT(img.width, 0);
    const COLORREF text = GetSysColor(COLOR_MENUTEXT), grey = GetSysColor(COLOR_GRAYTEXT);
    // The first 18 pixels of an item are taken as its tick column, and text_area takes the rest.
    auto tick_column = [&](std::size_t i) {
        RECT r = plat::gdi::menu_item_rect(shown[0], i);
        r.right = r.left + 18;
        return r;
    };
    auto text_area = [&](std::size_t i) {
        RECT r = plat::gdi::menu_item_rect(shown[0], i);
        r.left += 18;
        return r;
    };
    EXPECT_EQ(count_colour(img, tick_column(0), text), 0) << "no tick before an unchecked item";
    EXPECT_GT(count_colour(img, tick_column(1), text), 6) << "a tick before the checked item";
    EXPECT_GT(count_colour(img, text_area(0), text), 20);
    EXPECT_GT(count_colour(img, text_area(3), grey), 20) << "grey text";
    EXPECT_EQ(count_colour(img, text_area(3), text), 0) << "nothing of the grey item in the menu's text colour";
    EXPECT_GT(count_colour(img, plat::gdi::menu_item_rect(shown[0], 2), GetSysColor(COLOR_BTNSHADOW)), 10)
        << "an etched separator";
}

}  // namespace
