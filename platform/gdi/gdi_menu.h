// Pictures of the popup menus a headless run showed: what a person would have seen, for
// tests and for looking at.
#pragma once

#include "gdi/gdi_testing.h"
#include "win32/ui_testing.h"

namespace plat::gdi {

// The menu as drawn: items in the menu font on the menu colour, a tick before checked
// items, grey text for items that cannot be chosen, etched separators and an arrow after
// popups.
QV_WIN32_CXX Image render_menu(const plat::user::ShownMenu& menu);

// Where the item at `index` lies in the picture render_menu makes.
QV_WIN32_CXX RECT menu_item_rect(const plat::user::ShownMenu& menu, std::size_t index);

}  // namespace plat::gdi
