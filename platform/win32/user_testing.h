// Hooks of the window layer for tests: counters of what is alive, a pump, a message log
// per window and synthetic input, which takes the same road as a screen's input.
#pragma once

#include <cstddef>
#include <vector>

#include "display/display.h"
#include "win32/windef.h"

namespace plat::user {

// Windows (the desktop not counted), registered classes and running timers.
QV_WIN32_CXX std::size_t live_windows();
QV_WIN32_CXX std::size_t live_classes();
QV_WIN32_CXX std::size_t live_timers();

// Takes and dispatches the calling thread's messages until its queue is empty (timer
// ticks included); returns how many it dispatched.
QV_WIN32_CXX std::size_t pump_until_idle();

// Every message a window's procedure is called with, once log_messages() asked for it.
// A log outlives its window until clear_message_logs().
struct LoggedMessage {
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
    bool operator==(const LoggedMessage&) const = default;
};
QV_WIN32_CXX void log_messages(HWND hwnd);
// Logs every window made from now on, from its first message, until clear_message_logs().
QV_WIN32_CXX void log_new_windows();
QV_WIN32_CXX std::vector<LoggedMessage> message_log(HWND hwnd);
// The message numbers of the log, in order.
QV_WIN32_CXX std::vector<UINT> logged_numbers(HWND hwnd);
QV_WIN32_CXX void clear_message_logs();

// Synthetic input, in screen coordinates.
inline void move_pointer(std::int32_t x, std::int32_t y) {
    display::deliver(display::pointer_event(display::InputKind::MouseMove, x, y));
}
inline void press_button(display::Button b, bool down) {
    display::deliver(
        display::pointer_event(down ? display::InputKind::ButtonDown : display::InputKind::ButtonUp, 0, 0, b));
}
inline void click(display::Button b = display::Button::Left) {
    press_button(b, true);
    press_button(b, false);
}
inline void press_key(std::uint32_t vk, bool down) { display::deliver(display::key_event(down, vk)); }
inline void tap_key(std::uint32_t vk) {
    press_key(vk, true);
    press_key(vk, false);
}
// The wheel turned by `notches` (positive: away from the user).
inline void turn_wheel(std::int32_t notches) {
    display::InputEvent e;
    e.kind = display::InputKind::Wheel;
    e.wheel = notches * display::kWheelNotch;
    display::deliver(e);
}
// Text typed without a key of its own (an input method's), one UTF-16 unit.
inline void type_text(std::uint32_t unit) {
    display::InputEvent e;
    e.kind = display::InputKind::Text;
    e.text = unit;
    display::deliver(e);
}

}  // namespace plat::user
