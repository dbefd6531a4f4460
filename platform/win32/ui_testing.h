// Hooks of the menus, message boxes and icons for tests: answers for the next message box
// or popup menu, what was shown, and counters of what is alive.
//
// A message box or popup menu that finds no answer set calls the unanswered handler. By
// default, on the headless screen, the handler names the box or menu on standard error
// and aborts, so that the test that showed it fails at once instead of waiting. On a real
// screen both are shown for the user to answer (when the standard controls are loaded).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "win32/windef.h"

namespace plat::user {

struct ShownMessageBox {
    HWND owner;
    std::string text;
    std::string caption;
    UINT type;
    int answer;
};

struct ShownMenuItem {
    UINT id;  // 0 for separators and popups
    std::string text;
    bool checked;
    bool grayed;  // grayed or disabled: shown grey, cannot be chosen
    bool separator;
    std::vector<ShownMenuItem> items;  // a popup's own items
};

struct ShownMenu {
    HWND owner;
    int x, y;
    UINT flags;
    std::vector<ShownMenuItem> items;
    UINT answer;  // the command chosen, 0 for none
};

// Answers are taken in the order they were set. A message box answer must be one of its
// buttons (IDOK, IDYES ...); a menu answer is a command of the menu, or 0 to dismiss it.
// Choosing a grey item dismisses the menu.
QV_WIN32_CXX void answer_next_message_box(int answer);
// The same answer, given after `while_shown` has run while the box is up: what a user does
// elsewhere before answering it (choosing another node, closing a window), so that the box's
// owner may be gone when the box returns.
QV_WIN32_CXX void answer_next_message_box(int answer, std::function<void()> while_shown);
QV_WIN32_CXX void answer_next_menu(UINT command);
QV_WIN32_CXX std::vector<ShownMessageBox> shown_message_boxes();
QV_WIN32_CXX std::vector<ShownMenu> shown_menus();
// Forgets what was shown and the answers not taken; restores the default handler.
QV_WIN32_CXX void reset_answers();
// Replaces the unanswered handler (null: the default). When it returns, the box answers 0
// and the menu no command.
QV_WIN32_CXX void set_unanswered_handler(std::function<void(const std::string& what)> handler);

// Menus alive; icons alive that are not shared.
QV_WIN32_CXX std::size_t live_menus();
QV_WIN32_CXX std::size_t live_icons();

}  // namespace plat::user
