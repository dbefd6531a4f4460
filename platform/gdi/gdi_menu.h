// Pictures of popup menus: the picture a headless run records of a menu it showed, and the
// painting of a menu window on screen, from one drawing.
#pragma once

#include <vector>

#include "gdi/gdi_testing.h"
#include "win32/ui_testing.h"

namespace plat::gdi {

// Where a menu's items lie: its size and one rectangle per item.
struct MenuLayout {
    int width = 0, height = 0;
    std::vector<RECT> items;
};

// The layout of the items in the menu font, measured with `dc`.
QV_WIN32_CXX MenuLayout lay_out_menu(HDC dc, const std::vector<plat::user::ShownMenuItem>& items);

// Draws the menu at the origin of `dc`: items in the menu font on the menu colour, a tick
// before checked items, grey text for items that cannot be chosen, etched separators and
// an arrow after popups; the item at `hot` (-1: none) in the highlight colours.
QV_WIN32_CXX void paint_menu(HDC dc, const std::vector<plat::user::ShownMenuItem>& items, const MenuLayout& layout,
                             int hot);

// The menu as drawn, none of its items highlighted.
QV_WIN32_CXX Image render_menu(const plat::user::ShownMenu& menu);

// Where the item at `index` lies in the picture render_menu makes.
QV_WIN32_CXX RECT menu_item_rect(const plat::user::ShownMenu& menu, std::size_t index);

}  // namespace plat::gdi
