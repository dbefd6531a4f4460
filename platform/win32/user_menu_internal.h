// What the prompts (popup menus) need of the menu table.
#pragma once

#include <optional>

#include "win32/menus.h"
#include "win32/ui_testing.h"

namespace plat::user {

// The menu's items as shown, or nothing for an unknown menu.
std::optional<std::vector<ShownMenuItem>> snapshot_menu(HMENU menu);

}  // namespace plat::user
