// The display seam: one fixed-size screen behind a narrow interface.
//
// The window layer tells the screen which top-level windows are shown and where, and hands
// it their pictures to present; the screen hands input (pointer and keys, in screen
// coordinates) back through deliver(). The default screen is headless: it remembers what
// it was told, for tests, and shows nothing. Tests give input through deliver() too, so
// synthetic input takes the same road as a real screen's.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#define QV_DISPLAY_API __attribute__((visibility("default")))

namespace plat::display {

constexpr std::int32_t kScreenWidth = 1280;
constexpr std::int32_t kScreenHeight = 1024;

struct Rect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const Rect&) const = default;
};

// A top-level window is named by its handle's value.
using WindowId = std::uintptr_t;

// Pixels of a presented picture: 32-bit 0x00RRGGBB, rows top to bottom.
struct Picture {
    const std::uint32_t* pixels = nullptr;
    std::int32_t width = 0, height = 0;
    std::int32_t stride = 0;  // pixels per row
};

// How the screen shows a top-level window: a normal window, or a pop-up (a drop-down list,
// a menu, a tooltip) that stays above the others, carries no frame of a window manager's
// and never takes the keyboard.
enum class WindowKind : std::uint8_t { Normal, Popup };

// The system's pointer shapes.
enum class Cursor : std::uint8_t { Arrow, IBeam, Wait, Cross, UpArrow, SizeNWSE, SizeNESW, SizeWE, SizeNS, SizeAll,
                                   No, Hand, AppStarting, Hidden };

class QV_DISPLAY_API Screen {
public:
    virtual ~Screen();
    // A top-level window became visible or hidden; `where` is its window rectangle.
    virtual void show(WindowId window, bool visible, const Rect& where, WindowKind kind) = 0;
    virtual void move(WindowId window, const Rect& where) = 0;
    // The window is gone.
    virtual void forget(WindowId window) = 0;
    // New pixels for the part `where` of the window (window coordinates).
    virtual void present(WindowId window, const Rect& where, const Picture& picture) = 0;
    // The window's caption (UTF-8), for the title the window manager shows.
    virtual void caption(WindowId window, const std::string& text);
    // The pointer's shape, set by the window under it.
    virtual void cursor(Cursor shape);
    // The window layer made this top-level window the active one: the screen raises it and
    // gives it the keyboard.
    virtual void activate(WindowId window);
    // The top-level window is owned by `owner` (0: by none), told before it is shown: the
    // screen keeps it over its owner (a dialog over the main window it belongs to).
    virtual void owner(WindowId window, WindowId owner);
};

// What the headless screen remembers of one window.
struct ShownWindow {
    bool visible = false;
    Rect where;
    WindowKind kind = WindowKind::Normal;
    std::uint32_t presents = 0;
    std::string caption;
    WindowId owner = 0;
};

class QV_DISPLAY_API HeadlessScreen : public Screen {
public:
    void show(WindowId window, bool visible, const Rect& where, WindowKind kind) override;
    void move(WindowId window, const Rect& where) override;
    void forget(WindowId window) override;
    void present(WindowId window, const Rect& where, const Picture& picture) override;
    void caption(WindowId window, const std::string& text) override;
    void cursor(Cursor shape) override;
    void activate(WindowId window) override;
    void owner(WindowId window, WindowId owner) override;

    // The window's state, or null when the screen does not know it.
    bool find(WindowId window, ShownWindow* out) const;
    std::size_t windows() const;
    Cursor shown_cursor() const;
    // The window last activated (0: none yet, or it is gone).
    WindowId active() const;

private:
    mutable std::mutex m_;
    std::map<WindowId, ShownWindow> windows_;
    Cursor cursor_ = Cursor::Arrow;
    WindowId active_ = 0;
};

// The current screen. The window layer calls it with its own lock held: a screen must not
// call back into the window layer from these calls (it delivers input from its own thread).
QV_DISPLAY_API Screen& screen();
// The headless screen, which is the current one unless a program installed another.
QV_DISPLAY_API HeadlessScreen& headless();
// Installs `s` as the screen; null goes back to the headless screen.
QV_DISPLAY_API void use_screen(std::unique_ptr<Screen> s);

// ---------------------------------------------------------------- input
// Pointer, wheel, keys and text, and what the window manager does to a top-level window
// (moves or sizes it, activates it, takes its activation away, or asks it to close).
enum class InputKind : std::uint8_t {
    MouseMove, ButtonDown, ButtonUp, KeyDown, KeyUp, Wheel, Text, Place, Activate, Deactivate, Close
};
enum class Button : std::uint8_t { Left, Right, Middle };

// One notch of the wheel.
constexpr std::int32_t kWheelNotch = 120;

struct InputEvent {
    InputKind kind = InputKind::MouseMove;
    std::int32_t x = 0, y = 0;  // pointer events, screen coordinates
    Button button = Button::Left;
    std::uint32_t key = 0;      // key events: the virtual-key code
    // Text: one UTF-16 unit typed. KeyDown: the character the key makes on the user's
    // keyboard layout, when the screen knows it (0: the window layer's own US layout).
    std::uint32_t text = 0;
    std::int32_t wheel = 0;     // Wheel: the turn, kWheelNotch a notch, positive away from the user
    WindowId window = 0;        // Place, Activate, Deactivate, Close: the top-level window
    Rect where;                 // Place: its new window rectangle
};

// Events of the common kinds.
inline InputEvent pointer_event(InputKind kind, std::int32_t x, std::int32_t y, Button button = Button::Left) {
    InputEvent e;
    e.kind = kind;
    e.x = x;
    e.y = y;
    e.button = button;
    return e;
}
inline InputEvent key_event(bool down, std::uint32_t vk, std::uint32_t text = 0) {
    InputEvent e;
    e.kind = down ? InputKind::KeyDown : InputKind::KeyUp;
    e.key = vk;
    e.text = text;
    return e;
}
inline InputEvent window_event(InputKind kind, WindowId window, const Rect& where = {}) {
    InputEvent e;
    e.kind = kind;
    e.window = window;
    e.where = where;
    return e;
}

using InputSink = void (*)(const InputEvent&);
// The window layer installs its router here when it loads.
QV_DISPLAY_API void set_input_sink(InputSink sink);
// Gives one input event to the router; dropped when no router is installed. The router
// may be called from any thread.
QV_DISPLAY_API void deliver(const InputEvent& event);

// ---------------------------------------------------------------- on screen
// Puts the on-screen backend in place when this build has one and a display is there;
// otherwise the screen stays headless and one line saying so goes to stderr, prefixed by
// `program`. Returns true when on screen. Nothing waits for a display: a display that
// does not answer within a few seconds counts as missing.
QV_DISPLAY_API bool start_on_screen(const char* program);

}  // namespace plat::display
