// The on-screen backend: each top-level window an SDL window, presented from the pictures
// the window layer hands over, its input given back through deliver().
//
// One display thread owns SDL. The window layer calls the screen with its own lock held,
// from any thread, so the screen only queues what it is told; the display thread applies
// the queue between events and never calls the window layer except through deliver().
//
// The keyboard belongs to the window the window layer activated. What the display does to
// the keyboard on its own (a window that takes it when it is mapped, a window manager that
// hands it elsewhere) is looked at once the events of a turn are handled: a pop-up gives it
// straight back, another window of ours that holds it is reported activated, and none
// holding it for a while is reported as the active window's deactivation.
//
// Keys stay as the user holds them while the keyboard moves between our windows. SDL lets
// go of every key it holds when its window loses the keyboard and presses the modifiers
// still held again when one of its windows gets it, and on X with no window manager every
// window mapped takes the keyboard (a pop-up then gives it straight back): Alt held while
// Alt+F opens a menu would reach the window layer as Alt let go and pressed again, a fresh
// Alt that closes the menu. On X the display tells SDL's own key events from the
// keyboard's by the X event before them; a release of SDL's own is held back until SDL
// presses the key again (nothing happened) or a little while has passed (the key was let
// go while the keyboard was elsewhere).
#include <SDL.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <string>
#include <cstdlib>
#include <deque>
#include <future>
#include <iterator>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "display/display.h"
#ifdef QV_DISPLAY_HAVE_X11
#include "display/x_errors.h"
#endif

namespace plat::display {

#ifdef QV_DISPLAY_HAVE_X11
// Whether SDL's window-manager message carries an X key press or release (sdl_x_events.cpp).
bool is_x_key_message(const SDL_SysWMmsg* msg);
#endif

namespace {

// Virtual-key codes of SDL keys; letters and digits map to their upper-case character.
struct SdlKeyName {
    SDL_Keycode sdl;
    std::uint32_t vk;
};
constexpr SdlKeyName kSdlKeyTable[] = {
    {SDLK_BACKSPACE, 0x08}, {SDLK_TAB, 0x09},      {SDLK_RETURN, 0x0D},      {SDLK_KP_ENTER, 0x0D},
    {SDLK_LSHIFT, 0x10},    {SDLK_RSHIFT, 0x10},   {SDLK_LCTRL, 0x11},       {SDLK_RCTRL, 0x11},
    {SDLK_LALT, 0x12},      {SDLK_RALT, 0x12},     {SDLK_ESCAPE, 0x1B},      {SDLK_SPACE, 0x20},
    {SDLK_PAGEUP, 0x21},    {SDLK_PAGEDOWN, 0x22}, {SDLK_END, 0x23},         {SDLK_HOME, 0x24},
    {SDLK_LEFT, 0x25},      {SDLK_UP, 0x26},       {SDLK_RIGHT, 0x27},       {SDLK_DOWN, 0x28},
    {SDLK_INSERT, 0x2D},    {SDLK_DELETE, 0x2E},   {SDLK_APPLICATION, 0x5D}, {SDLK_MENU, 0x5D},
    {SDLK_MINUS, 0xBD},     {SDLK_PERIOD, 0xBE},   {SDLK_COMMA, 0xBC},       {SDLK_SLASH, 0xBF},
};

std::uint32_t sdl_virtual_key(SDL_Keycode k) {
    if (k >= SDLK_a && k <= SDLK_z) return static_cast<std::uint32_t>('A' + (k - SDLK_a));
    if (k >= SDLK_0 && k <= SDLK_9) return static_cast<std::uint32_t>('0' + (k - SDLK_0));
    if (k >= SDLK_F1 && k <= SDLK_F12) return static_cast<std::uint32_t>(0x70 + (k - SDLK_F1));
    for (const SdlKeyName& n : kSdlKeyTable)
        if (n.sdl == k) return n.vk;
    return 0;
}

// SDL's system cursors for the screen's pointer shapes, in the order of Cursor.
constexpr SDL_SystemCursor kSdlCursors[] = {
    SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_IBEAM,    SDL_SYSTEM_CURSOR_WAIT,   SDL_SYSTEM_CURSOR_CROSSHAIR,
    SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_SIZENWSE, SDL_SYSTEM_CURSOR_SIZENESW, SDL_SYSTEM_CURSOR_SIZEWE,
    SDL_SYSTEM_CURSOR_SIZENS,   SDL_SYSTEM_CURSOR_SIZEALL,  SDL_SYSTEM_CURSOR_NO,     SDL_SYSTEM_CURSOR_HAND,
    SDL_SYSTEM_CURSOR_WAITARROW};
static_assert(std::size(kSdlCursors) == static_cast<std::size_t>(Cursor::Hidden));

// The UTF-16 units of UTF-8 text; malformed bytes are skipped.
std::vector<std::uint16_t> utf16_units(const char* text) {
    std::vector<std::uint16_t> out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        std::uint32_t c = *p;
        int more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        ++p;
        if (more < 0) continue;
        if (more) c &= 0x3Fu >> more;
        bool bad = false;
        for (int i = 0; i < more; ++i, ++p) {
            if ((*p & 0xC0) != 0x80) {
                bad = true;
                break;
            }
            c = (c << 6) | (*p & 0x3Fu);
        }
        if (bad || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) continue;
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<std::uint16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<std::uint16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<std::uint16_t>(c));
        }
    }
    return out;
}

struct SdlCommand {
    enum Kind : std::uint8_t { Show, Move, Forget, Present, Caption, Pointer, Activate, Owner } kind = Show;
    WindowId window = 0;
    WindowId owner = 0;                 // Owner
    bool visible = false;
    WindowKind window_kind = WindowKind::Normal;  // Show
    Rect where;
    std::vector<std::uint32_t> pixels;  // Present: packed rows
    std::int32_t width = 0, height = 0;
    std::string text;                   // Caption
    Cursor shape = Cursor::Arrow;       // Pointer
};

// Places the window layer asked for and the display has not reported back yet.
constexpr std::size_t kAskedPlaces = 32;

// A window that loses the keyboard to none of ours is reported deactivated only when none
// of ours has it this long after.
constexpr Uint32 kFocusSettleMs = 150;

// A key SDL let go of as the keyboard left our window is told as let go once SDL has not
// pressed it again within this time (see the top).
constexpr Uint32 kHeldKeySettleMs = 100;

struct SdlShown {
    SDL_Window* window = nullptr;
    WindowKind kind = WindowKind::Normal;
    bool visible = false;
    Rect where;  // as the window layer last placed it, or the window manager last did
    std::deque<Rect> asked;  // oldest first
    std::string caption;
    std::vector<std::uint32_t> pixels;
    std::int32_t width = 0, height = 0;
    WindowId owner = 0;  // the window it is kept over
};

class SdlScreen : public Screen {
public:
    std::string error_;

    bool start() {
        std::promise<bool> started;
        std::future<bool> ready = started.get_future();
        thread_ = std::thread([this, &started] { run(started); });
        // Bounded: a display that does not answer is treated as no display.
        if (ready.wait_for(std::chrono::seconds(5)) != std::future_status::ready || !ready.get()) {
            stop_.store(true);
            thread_.join();
            return false;
        }
        return true;
    }

    ~SdlScreen() override {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }

    void show(WindowId window, bool visible, const Rect& where, WindowKind kind) override {
        SdlCommand c;
        c.kind = SdlCommand::Show;
        c.window = window;
        c.visible = visible;
        c.where = where;
        c.window_kind = kind;
        post(std::move(c));
    }
    void activate(WindowId window) override {
        SdlCommand c;
        c.kind = SdlCommand::Activate;
        c.window = window;
        post(std::move(c));
    }
    void owner(WindowId window, WindowId owner) override {
        SdlCommand c;
        c.kind = SdlCommand::Owner;
        c.window = window;
        c.owner = owner;
        post(std::move(c));
    }
    void move(WindowId window, const Rect& where) override {
        SdlCommand c;
        c.kind = SdlCommand::Move;
        c.window = window;
        c.where = where;
        post(std::move(c));
    }
    void forget(WindowId window) override {
        SdlCommand c;
        c.kind = SdlCommand::Forget;
        c.window = window;
        post(std::move(c));
    }
    void caption(WindowId window, const std::string& text) override {
        SdlCommand c;
        c.kind = SdlCommand::Caption;
        c.window = window;
        c.text = text;
        post(std::move(c));
    }
    void cursor(Cursor shape) override {
        SdlCommand c;
        c.kind = SdlCommand::Pointer;
        c.shape = shape;
        post(std::move(c));
    }
    void present(WindowId window, const Rect&, const Picture& picture) override {
        if (!picture.pixels || picture.width <= 0 || picture.height <= 0 || picture.stride < picture.width) return;
        const std::size_t width = static_cast<std::size_t>(picture.width);
        const std::size_t count = width * static_cast<std::size_t>(picture.height);
        auto copy_rows = [&](std::uint32_t* to) {
            for (std::int32_t y = 0; y < picture.height; ++y)
                std::copy_n(picture.pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.stride),
                            width, to + static_cast<std::size_t>(y) * width);
        };
        // The window layer presents a top-level window each time one of its children is
        // painted, many times a frame: a picture of the window not yet shown takes the newer
        // pixels in place, with no memory taken and cleared for each.
        {
            std::lock_guard<std::mutex> g(m_);
            for (SdlCommand& q : queue_)
                if (q.kind == SdlCommand::Present && q.window == window && q.pixels.size() == count) {
                    q.width = picture.width;
                    q.height = picture.height;
                    copy_rows(q.pixels.data());
                    return;
                }
        }
        SdlCommand c;
        c.kind = SdlCommand::Present;
        c.window = window;
        c.width = picture.width;
        c.height = picture.height;
        {
            // The memory of a picture shown before, when one is there to take.
            std::lock_guard<std::mutex> g(m_);
            if (!spare_.empty()) {
                c.pixels = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        c.pixels.clear();
        c.pixels.reserve(count);
        for (std::int32_t y = 0; y < picture.height; ++y) {
            const std::uint32_t* row = picture.pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.stride);
            c.pixels.insert(c.pixels.end(), row, row + width);
        }
        post(std::move(c));
    }

private:
    void post(SdlCommand c) {
        std::lock_guard<std::mutex> g(m_);
        // A newer picture of the same window replaces one not yet shown.
        if (c.kind == SdlCommand::Present)
            for (SdlCommand& q : queue_)
                if (q.kind == SdlCommand::Present && q.window == c.window) {
                    q = std::move(c);
                    return;
                }
        queue_.push_back(std::move(c));
    }

    void run(std::promise<bool>& started) {
        // The pixels are drawn by the GDI layer: windows show them through the display's own
        // framebuffer, without a GL driver loaded (and unloaded again) for nothing.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        // Signals stay the program's: SDL would turn them into quit events nobody reads.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // The click that activates a window reaches it, as on the desktop.
        SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
#ifdef QV_DISPLAY_HAVE_X11
        // SDL may still send an event to a window this thread has just destroyed (a pop-up,
        // or its main window as it ends); the X server's answer to that must not end the
        // program. Put in place before SDL starts: SDL keeps the handler it finds, puts it
        // back as it ends and only then closes its connections, whose errors then reach it.
        tolerate_gone_x_windows();
#endif
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            error_ = SDL_GetError();
            started.set_value(false);
            return;
        }
#ifdef QV_DISPLAY_HAVE_X11
        if (const char* driver = SDL_GetCurrentVideoDriver(); driver && std::string(driver) == "x11") {
            // Each X event comes first as a message of its own: the key events that follow
            // one of the keyboard's are the keyboard's.
            SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
            x11_ = true;
        }
#endif
        started.set_value(true);
        while (!stop_.load()) {
            apply_queue();
            SDL_Event e;
            if (SDL_WaitEventTimeout(&e, 10)) {
                do handle(e);
                while (SDL_PollEvent(&e));
            }
            x_key_next_ = false;  // SDL queues a key event with the X event it comes from
            let_go_held_back(SDL_GetTicks() - kHeldKeySettleMs);
            settle_focus();
        }
        for (auto& [id, w] : windows_)
            if (w.window) SDL_DestroyWindow(w.window);
        windows_.clear();
        for (SDL_Cursor* c : cursors_)
            if (c) SDL_FreeCursor(c);
        SDL_Quit();
    }

    void apply_queue() {
        std::deque<SdlCommand> work;
        {
            std::lock_guard<std::mutex> g(m_);
            work.swap(queue_);
        }
        for (SdlCommand& c : work) apply(c);
        std::lock_guard<std::mutex> g(m_);
        for (SdlCommand& c : work)
            if (c.kind == SdlCommand::Present && c.pixels.capacity() && spare_.size() < kSparePictures)
                spare_.push_back(std::move(c.pixels));
    }

    void set_pointer(Cursor shape) {
        if (shape == Cursor::Hidden) {
            SDL_ShowCursor(SDL_DISABLE);
            return;
        }
        auto i = static_cast<std::size_t>(shape);
        if (!cursors_[i]) cursors_[i] = SDL_CreateSystemCursor(kSdlCursors[i]);
        if (cursors_[i]) SDL_SetCursor(cursors_[i]);
        SDL_ShowCursor(SDL_ENABLE);
    }

    // Hands the keyboard to a shown window of ours.
    void give_keyboard(WindowId id) {
        auto it = windows_.find(id);
        if (it == windows_.end() || !it->second.window || !it->second.visible) return;
        SDL_SetWindowInputFocus(it->second.window);
    }

    // The window that should hold the keyboard while a pop-up is shown: the one the window
    // layer activated, else the one last seen holding it.
    WindowId keyboard_owner() const { return asked_ ? asked_ : reported_; }

    // A pop-up that holds the keyboard gives it back before it goes: a window that is
    // unmapped with the keyboard leaves it with no window, which would read as the
    // program's deactivation.
    void hand_back_keyboard(const SdlShown& w) {
        if (w.kind == WindowKind::Popup && w.window && SDL_GetKeyboardFocus() == w.window)
            give_keyboard(keyboard_owner());
    }

    // The window the window layer activated comes to the top of the normal windows, the
    // shown windows it owns (its dialogs, theirs in turn) over it, and the shown pop-ups
    // above all; it takes the keyboard.
    void activate_window(WindowId id) {
        asked_ = id;
        auto it = windows_.find(id);
        if (it == windows_.end() || !it->second.window || !it->second.visible) return;
        SDL_RaiseWindow(it->second.window);
        std::vector<WindowId> raised{id};
        for (std::size_t i = 0; i < raised.size() && i < windows_.size(); ++i)
            for (auto& [other, w] : windows_)
                if (w.owner == raised[i] && other != id && w.kind == WindowKind::Normal && w.visible && w.window &&
                    std::find(raised.begin(), raised.end(), other) == raised.end()) {
                    SDL_RaiseWindow(w.window);
                    raised.push_back(other);
                }
        for (auto& [other, w] : windows_)
            if (w.kind == WindowKind::Popup && w.visible && w.window) SDL_RaiseWindow(w.window);
        give_keyboard(id);
    }

    // A window manager keeps a window over the one it is transient for.
    void keep_over_owner(SdlShown& w) {
        auto owner = windows_.find(w.owner);
        if (w.window && w.kind == WindowKind::Normal && owner != windows_.end() && owner->second.window)
            SDL_SetWindowModalFor(w.window, owner->second.window);
    }

    // Looks at who holds the keyboard once a turn's events are handled (see the top).
    void settle_focus() {
        WindowId id = 0;
        if (SDL_Window* f = SDL_GetKeyboardFocus()) {
            auto it = ids_.find(SDL_GetWindowID(f));
            if (it != ids_.end()) id = it->second;
        }
        auto shown = windows_.find(id);
        if (shown != windows_.end() && shown->second.kind == WindowKind::Popup) {
            give_keyboard(keyboard_owner());
            return;
        }
        if (id == reported_) {
            none_since_ = 0;
            return;
        }
        if (id == 0) {
            Uint32 now = SDL_GetTicks();
            if (!none_since_) none_since_ = now ? now : 1;
            if (now - none_since_ < kFocusSettleMs) return;
            WindowId was = reported_;
            reported_ = 0;
            if (was && was == asked_) {
                asked_ = 0;
                deliver(window_event(InputKind::Deactivate, was));
            }
            return;
        }
        none_since_ = 0;
        reported_ = id;
        if (id != asked_) deliver(window_event(InputKind::Activate, id));
    }

    void apply(SdlCommand& c) {
        if (c.kind == SdlCommand::Pointer) {
            set_pointer(c.shape);
            return;
        }
        if (c.kind == SdlCommand::Activate) {
            activate_window(c.window);
            return;
        }
        if (c.kind == SdlCommand::Owner) {
            SdlShown& w = windows_[c.window];
            if (w.owner == c.owner) return;
            w.owner = c.owner;
            keep_over_owner(w);
            return;
        }
        if (c.kind == SdlCommand::Forget) {
            auto it = windows_.find(c.window);
            if (it == windows_.end()) return;
            if (it->second.window) {
                hand_back_keyboard(it->second);
                ids_.erase(SDL_GetWindowID(it->second.window));
                SDL_DestroyWindow(it->second.window);
            }
            windows_.erase(it);
            return;
        }
        SdlShown& w = windows_[c.window];
        if (c.kind == SdlCommand::Caption) {
            w.caption = c.text;
            if (w.window) SDL_SetWindowTitle(w.window, w.caption.c_str());
            return;
        }
        if (c.kind == SdlCommand::Present) {
            w.pixels.swap(c.pixels);  // the pixels shown before go back as spare memory
            w.width = c.width;
            w.height = c.height;
            draw(w);
            return;
        }
        if (c.kind == SdlCommand::Show) {
            // A window shown again as another kind is made again.
            if (w.window && w.kind != c.window_kind) {
                ids_.erase(SDL_GetWindowID(w.window));
                SDL_DestroyWindow(w.window);
                w.window = nullptr;
            }
            w.kind = c.window_kind;
            w.visible = c.visible;
        }
        w.where = c.where;
        int width = std::max(1, c.where.right - c.where.left), height = std::max(1, c.where.bottom - c.where.top);
        if (!w.window) {
            if (c.kind != SdlCommand::Show || !c.visible) return;
            if (!create(w, c.where)) return;
            ids_[SDL_GetWindowID(w.window)] = c.window;
            keep_over_owner(w);
        }
        w.asked.push_back(c.where);
        if (w.asked.size() > kAskedPlaces) w.asked.pop_front();
        SDL_SetWindowPosition(w.window, c.where.left, c.where.top);
        SDL_SetWindowSize(w.window, width, height);
        if (c.kind == SdlCommand::Show) {
            if (c.visible) {
                // Shown, not activated: the window layer activates a window on its own.
                SDL_ShowWindow(w.window);
                if (w.kind == WindowKind::Popup) {
                    SDL_RaiseWindow(w.window);
                    // Without a window manager the display hands the keyboard to a window
                    // it maps: a pop-up gives it back at once.
                    give_keyboard(keyboard_owner());
                }
            } else {
                hand_back_keyboard(w);
                SDL_HideWindow(w.window);
            }
        }
        draw(w);
    }

    // A normal window is resizable: a window manager may size it; the window layer is told
    // and sizes the window, which paints again at its new size. A pop-up is kept from the
    // window manager (override-redirect on X11): no frame, no moving, no keyboard.
    static bool create(SdlShown& w, const Rect& where) {
        int width = std::max(1, where.right - where.left), height = std::max(1, where.bottom - where.top);
        Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS;
        if (w.kind == WindowKind::Popup) {
            flags |= SDL_WINDOW_POPUP_MENU | SDL_WINDOW_SKIP_TASKBAR | SDL_WINDOW_ALWAYS_ON_TOP;
            SDL_SetHint(SDL_HINT_X11_FORCE_OVERRIDE_REDIRECT, "1");
        } else {
            flags |= SDL_WINDOW_RESIZABLE;
        }
        w.window = SDL_CreateWindow(w.caption.c_str(), where.left, where.top, width, height, flags);
        SDL_SetHint(SDL_HINT_X11_FORCE_OVERRIDE_REDIRECT, "0");
        return w.window != nullptr;
    }

    void draw(SdlShown& w) {
        if (!w.window || w.pixels.empty()) return;
        SDL_Surface* target = SDL_GetWindowSurface(w.window);
        if (!target) return;
        // The part a picture of another size does not cover stays the window's grey.
        if (target->w != w.width || target->h != w.height)
            SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 0xD4, 0xD0, 0xC8));
        SDL_Surface* from = SDL_CreateRGBSurfaceWithFormatFrom(w.pixels.data(), w.width, w.height, 32, w.width * 4,
                                                               SDL_PIXELFORMAT_RGB888);
        if (!from) return;
        SDL_BlitSurface(from, nullptr, target, nullptr);
        SDL_FreeSurface(from);
        SDL_UpdateWindowSurface(w.window);
    }

    // The shown window an SDL window id names, or null.
    const SdlShown* shown(Uint32 sdl_id, WindowId* id) {
        auto it = ids_.find(sdl_id);
        if (it == ids_.end()) return nullptr;
        auto w = windows_.find(it->second);
        if (w == windows_.end()) return nullptr;
        *id = it->second;
        return &w->second;
    }

    // The pointer's place on the screen: the display's own, since a window that the window
    // layer is moving (while it is dragged) may not be where it was asked to be yet. A press
    // lands where it was made, in the window it was made in: the pointer may be far from
    // there by the time the event is read (a quick drag from a window's outermost pixel).
    void pointer(InputKind kind, Uint32 sdl_id, int x, int y, Button b, bool at_event = false) {
        WindowId id = 0;
        const SdlShown* w = shown(sdl_id, &id);
        if (!w) return;
        int sx = w->where.left + x, sy = w->where.top + y;
        if (!at_event) SDL_GetGlobalMouseState(&sx, &sy);
        deliver(pointer_event(kind, sx, sy, b));
    }

    static Button sdl_button(Uint8 b) {
        return b == SDL_BUTTON_RIGHT ? Button::Right : b == SDL_BUTTON_MIDDLE ? Button::Middle : Button::Left;
    }

    void handle(const SDL_Event& e) {
        switch (e.type) {
            case SDL_MOUSEMOTION:
                pointer(InputKind::MouseMove, e.motion.windowID, e.motion.x, e.motion.y, Button::Left);
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP: {
                // The button acts where the pointer is: move there first.
                const bool press = e.type == SDL_MOUSEBUTTONDOWN;
                pointer(InputKind::MouseMove, e.button.windowID, e.button.x, e.button.y, Button::Left, press);
                pointer(press ? InputKind::ButtonDown : InputKind::ButtonUp, e.button.windowID, e.button.x, e.button.y,
                        sdl_button(e.button.button), press);
                break;
            }
            case SDL_MOUSEWHEEL: {
                WindowId id = 0;
                if (!shown(e.wheel.windowID, &id) || e.wheel.y == 0) break;
                InputEvent w;
                w.kind = InputKind::Wheel;
                int notches = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
                w.wheel = std::clamp(notches, -270, 270) * kWheelNotch;
                deliver(w);
                break;
            }
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                key(e);
                break;
#ifdef QV_DISPLAY_HAVE_X11
            case SDL_SYSWMEVENT:
                x_key_next_ = is_x_key_message(e.syswm.msg);
                break;
#endif
            case SDL_TEXTINPUT:
                text(e.text.text);
                break;
            case SDL_WINDOWEVENT:
                on_window_event(e.window);
                break;
            default:
                break;
        }
    }

    static void text(const char* utf8) {
        for (std::uint16_t unit : utf16_units(utf8)) {
            InputEvent t;
            t.kind = InputKind::Text;
            t.text = unit;
            deliver(t);
        }
    }

    // A key press carries the one character it typed (SDL sends that as text right after
    // the press), so the window layer's characters follow the user's keyboard layout: the
    // text is the press's only when it is the very next event, not the text of a later key
    // (Alt and then a letter pressed at once would give Alt the letter). Keys without a
    // virtual key give their text alone.
    void key(const SDL_Event& e) {
        std::uint32_t vk = sdl_virtual_key(e.key.keysym.sym);
        const SDL_Scancode code = e.key.keysym.scancode;
        const bool down = e.type == SDL_KEYDOWN;
        if (!x11_ || std::exchange(x_key_next_, false)) {
            // From the keyboard: what was held back came before it.
            let_go_held_back(SDL_GetTicks());
            if (down)
                held_[code] = vk;
            else
                held_.erase(code);
        } else if (!down) {
            // SDL's own release: held back while the key is held for the window layer.
            auto it = held_.find(code);
            if (it != held_.end()) held_back_[code] = {it->second, SDL_GetTicks()};
            return;
        } else if (held_back_.erase(code) || held_.count(code)) {
            return;  // SDL's press of a key still held: nothing happened
        } else {
            held_[code] = vk;  // a modifier pressed while the keyboard was elsewhere
        }
        InputEvent k;
        k.kind = down ? InputKind::KeyDown : InputKind::KeyUp;
        k.key = vk;
        if (down) {
            SDL_Event next;
            if (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 &&
                next.type == SDL_TEXTINPUT) {
                std::vector<std::uint16_t> units = utf16_units(next.text.text);
                if (vk && units.size() == 1) {
                    SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT);
                    k.text = units[0];
                }
            }
        }
        if (vk) deliver(k);
    }

    // Tells the window layer of the releases held back since before `before` (SDL ticks).
    void let_go_held_back(Uint32 before) {
        for (auto it = held_back_.begin(); it != held_back_.end();) {
            const auto [vk, since] = it->second;
            if (static_cast<Sint32>(before - since) < 0) {
                ++it;
                continue;
            }
            held_.erase(it->first);
            it = held_back_.erase(it);
            if (vk) deliver(key_event(false, vk));
        }
    }

    void on_window_event(const SDL_WindowEvent& e) {
        WindowId id = 0;
        if (!shown(e.windowID, &id)) return;
        SdlShown& w = windows_[id];
        InputEvent ev;
        ev.window = id;
        switch (e.event) {
            case SDL_WINDOWEVENT_CLOSE:
                ev.kind = InputKind::Close;
                break;
            case SDL_WINDOWEVENT_MOVED:
            case SDL_WINDOWEVENT_SIZE_CHANGED: {
                // Only what the window manager did: the window layer's own placings come
                // back here, the latest or ones it has since replaced.
                int x = 0, y = 0, width = 0, height = 0;
                SDL_GetWindowPosition(w.window, &x, &y);
                SDL_GetWindowSize(w.window, &width, &height);
                Rect now{x, y, x + width, y + height};
                if (now == w.where) return;
                auto asked = std::find(w.asked.begin(), w.asked.end(), now);
                if (asked != w.asked.end()) {
                    w.asked.erase(w.asked.begin(), asked + 1);
                    return;
                }
                w.asked.clear();
                w.where = now;
                ev.kind = InputKind::Place;
                ev.where = now;
                break;
            }
            case SDL_WINDOWEVENT_EXPOSED:
                draw(w);
                return;
            default:
                return;
        }
        deliver(ev);
    }

    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::deque<SdlCommand> queue_;
    static constexpr std::size_t kSparePictures = 4;
    std::vector<std::vector<std::uint32_t>> spare_;  // memory of pictures shown, for the next
    // Display thread only:
    std::map<WindowId, SdlShown> windows_;
    std::map<Uint32, WindowId> ids_;
    WindowId asked_ = 0;     // the window the window layer activated last
    WindowId reported_ = 0;  // the window of ours the keyboard was last seen with
    Uint32 none_since_ = 0;  // when the keyboard was first seen with none of ours
    // Keys on X (see the top): whether the last X event was the keyboard's and no key event
    // took it yet, the keys told to the window layer as held (their virtual keys), and
    // those of them SDL let go of on its own (since when).
    bool x11_ = false;
    bool x_key_next_ = false;
    std::map<SDL_Scancode, std::uint32_t> held_;
    struct HeldBack {
        std::uint32_t vk = 0;
        Uint32 since = 0;
    };
    std::map<SDL_Scancode, HeldBack> held_back_;
    SDL_Cursor* cursors_[std::size(kSdlCursors)] = {};
};

}  // namespace

std::unique_ptr<Screen> make_sdl_screen(std::string* why) {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!x11 || !*x11) && (!wayland || !*wayland)) {
        *why = "no display";
        return nullptr;
    }
    auto s = std::make_unique<SdlScreen>();
    if (!s->start()) {
        *why = "the display could not be opened" + (s->error_.empty() ? std::string() : " (" + s->error_ + ")");
        return nullptr;
    }
    return s;
}

}  // namespace plat::display
