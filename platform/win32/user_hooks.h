// What the window layer offers the standard controls, which sit above it: classes that
// every module sees and no counter counts, and the window scroll bars of the frame.
#pragma once

#include "win32/winuser.h"

namespace plat::user {

// Registers a class of the system: global, not counted by live_classes(), never
// unregistered. Registering a name twice answers the atom of the first registration.
QV_WIN32_CXX ATOM register_system_class(const WNDCLASSEXA& wc);

// The default procedure passes a press on a window's own scroll bars (WM_NCLBUTTONDOWN
// or WM_NCLBUTTONDBLCLK with HTHSCROLL or HTVSCROLL) to this hook; without one the press
// does nothing.
using FrameScrollHook = void (*)(HWND hwnd, int bar_hit, POINT screen_point);
QV_WIN32_CXX void set_frame_scroll_hook(FrameScrollHook hook);
FrameScrollHook frame_scroll_hook();

// The frame's painting draws a window's own scroll bar (SB_HORZ or SB_VERT) in `where`
// (window-DC coordinates) through this hook; without one the strip is a plain fill.
using FrameBarPainter = void (*)(HWND hwnd, HDC hdc, int bar, const RECT& where);
QV_WIN32_CXX void set_frame_bar_painter(FrameBarPainter painter);
QV_WIN32_CXX FrameBarPainter frame_bar_painter();

// On a screen that is not the headless one, a message box that no test answered is shown
// through this hook (the standard controls install it): it runs the box as a modal dialog
// over `owner` and answers the button chosen, one of `buttons`. Without a hook the box is
// dismissed.
using ScreenMessageBox = int (*)(HWND owner, const char* text, const char* caption, UINT type, const int* buttons,
                                 int count);
QV_WIN32_CXX void set_screen_message_box(ScreenMessageBox box);
ScreenMessageBox screen_message_box();

// Likewise a popup menu that no test answered is run through this hook: it shows the menu
// at (x, y) on the screen as TrackPopupMenu's `flags` place it, lets the user choose with
// the pointer and the keys, and answers the command chosen (0: none). Without a hook the
// menu is dismissed.
using ScreenPopupMenu = UINT (*)(HMENU menu, UINT flags, int x, int y, HWND owner);
QV_WIN32_CXX void set_screen_popup_menu(ScreenPopupMenu menu);
ScreenPopupMenu screen_popup_menu();

// While a popup menu is open it owns the keyboard: keys, typed text and the wheel go to the
// thread of `menu` (its first window), as messages to that window, whatever window has the
// keyboard otherwise (a run's progress window of another thread, modal to the menu's owner,
// among them). Input that reached the menu's thread after the menu closed goes on to the
// window that has the keyboard. Answers the window that owned the keyboard before (a menu
// run from inside another one), for the caller to give it back; null ends the ownership.
QV_WIN32_CXX HWND set_menu_keyboard(HWND menu);

}  // namespace plat::user
