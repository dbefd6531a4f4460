// Input: the router from the screen to the thread queues, the turning of pointer events
// into hit tests, cursor requests, activation and mouse messages, key messages and their
// characters, the keyboard focus, activation and the mouse capture.
#include <algorithm>
#include <cstdlib>

#include "win32/user_internal.h"

namespace plat::user {
namespace {

std::uint8_t button_key(display::Button b) {
    switch (b) {
        case display::Button::Right:
            return VK_RBUTTON;
        case display::Button::Middle:
            return VK_MBUTTON;
        default:
            return VK_LBUTTON;
    }
}

void press(std::array<std::uint8_t, 256>& keys, std::uint8_t vk, bool down) {
    if (down)
        keys[vk] = static_cast<std::uint8_t>((keys[vk] ^ 1) | 0x80);
    else
        keys[vk] = static_cast<std::uint8_t>(keys[vk] & ~0x80);
}

bool is_down(const std::array<std::uint8_t, 256>& keys, int vk) { return (keys[vk & 0xFF] & 0x80) != 0; }

// The client-form mouse message of a pointer event (WM_MOUSEMOVE, WM_xBUTTONDOWN or UP).
UINT pointer_message(const display::InputEvent& ev) {
    if (ev.kind == display::InputKind::MouseMove) return WM_MOUSEMOVE;
    UINT down = ev.button == display::Button::Right    ? WM_RBUTTONDOWN
                : ev.button == display::Button::Middle ? WM_MBUTTONDOWN
                                                       : WM_LBUTTONDOWN;
    return ev.kind == display::InputKind::ButtonDown ? down : down + 1;
}

constexpr UINT kClientToNonClient = WM_MOUSEMOVE - WM_NCMOUSEMOVE;
constexpr UINT kDownToDoubleClick = WM_LBUTTONDBLCLK - WM_LBUTTONDOWN;

WPARAM mouse_key_flags(const Queue& q) {
    WPARAM f = 0;
    if (is_down(q.keys, VK_LBUTTON)) f |= MK_LBUTTON;
    if (is_down(q.keys, VK_RBUTTON)) f |= MK_RBUTTON;
    if (is_down(q.keys, VK_MBUTTON)) f |= MK_MBUTTON;
    if (is_down(q.keys, VK_SHIFT)) f |= MK_SHIFT;
    if (is_down(q.keys, VK_CONTROL)) f |= MK_CONTROL;
    return f;
}

bool is_pointer(display::InputKind k) {
    return k == display::InputKind::MouseMove || k == display::InputKind::ButtonDown ||
           k == display::InputKind::ButtonUp;
}

// What the window manager does to one top-level window rather than input for the focus.
bool is_window_event(display::InputKind k) {
    return k == display::InputKind::Place || k == display::InputKind::Activate ||
           k == display::InputKind::Deactivate || k == display::InputKind::Close;
}

void route_input(const display::InputEvent& event) {
    auto g = lock_user();
    UserState& s = state();
    QueuedInput in;
    in.event = event;
    in.serial = s.next_input_serial++;
    Queue* q = nullptr;
    if (is_pointer(event.kind)) {
        if (event.kind == display::InputKind::MouseMove) {
            s.cursor_pos = {std::clamp(event.x, 0, display::kScreenWidth - 1),
                            std::clamp(event.y, 0, display::kScreenHeight - 1)};
        } else {
            press(s.async_keys, button_key(event.button), event.kind == display::InputKind::ButtonDown);
        }
        // Buttons act where the pointer is.
        in.event.x = s.cursor_pos.x;
        in.event.y = s.cursor_pos.y;
        const bool captured = find_locked(s.capture) != nullptr;
        HWND target = captured ? s.capture : window_from_point_locked(s.cursor_pos, nullptr);
        // While a button pressed over a window is held, the pointer stays with that window's
        // thread, which finds the window when it takes the input: the press may capture the
        // pointer first (a drag, sizing by the frame), and a quick drag that leaves the
        // window before then is not lost.
        if (!captured && find_locked(s.pressed)) {
            target = s.pressed;
            in.held = true;
        }
        const bool buttons_up = !is_down(s.async_keys, VK_LBUTTON) && !is_down(s.async_keys, VK_RBUTTON) &&
                                !is_down(s.async_keys, VK_MBUTTON);
        if (buttons_up) s.pressed = nullptr;
        Window* w = find_locked(target);
        if (!w || !w->queue || w->queue->dead) return;
        // A disabled window, or a window in a disabled one (the owner of a modal dialog),
        // takes no pointer input; a press there brings the owner's dialog forward.
        if (target != s.capture && pointer_blocked_locked(w)) {
            if (event.kind == display::InputKind::ButtonDown)
                if (HWND dialog = enabled_owned_locked(root_locked(target), true)) activate_on_its_thread_locked(dialog);
            return;
        }
        in.target = target;
        q = w->queue.get();
        if (event.kind == display::InputKind::ButtonDown && !in.held && !captured) s.pressed = target;
        if (event.kind == display::InputKind::MouseMove && !q->input.empty()) {
            QueuedInput& last = q->input.back();
            if (!last.cooked && last.event.kind == display::InputKind::MouseMove && last.target == target) {
                last.event = in.event;  // moves not yet taken fold into the latest
                touch_locked(*q, true);
                return;
            }
        }
    } else if (is_window_event(event.kind)) {
        auto target = reinterpret_cast<HWND>(event.window);
        Window* w = find_locked(target);
        if (!w || w->parent != desktop_handle() || !w->queue || w->queue->dead) return;
        if (event.kind == display::InputKind::Activate && never_active(w)) return;
        // A disabled window (the owner of a modal dialog) is not closed; its activation
        // goes to the dialog.
        if ((w->style & WS_DISABLED) && event.kind != display::InputKind::Place) {
            if (event.kind == display::InputKind::Activate)
                if (HWND dialog = enabled_owned_locked(target, true)) activate_on_its_thread_locked(dialog);
            return;
        }
        in.target = target;
        q = w->queue.get();
    } else {
        // Keys, text and the wheel go to an open menu, else to the thread of the foreground window.
        if (event.kind == display::InputKind::KeyDown || event.kind == display::InputKind::KeyUp)
            press(s.async_keys, static_cast<std::uint8_t>(event.key), event.kind == display::InputKind::KeyDown);
        in.event.x = s.cursor_pos.x;
        in.event.y = s.cursor_pos.y;
        if (Window* menu = find_locked(s.menu_keyboard); menu && menu->queue && !menu->queue->dead) {
            in.target = menu->hwnd;
            q = menu->queue.get();
        } else {
            Window* fg = find_locked(s.foreground);
            if (!fg || !fg->queue || fg->queue->dead) return;
            q = fg->queue.get();
        }
    }
    q->input.push_back(in);
    touch_locked(*q, true);
}

// The window holding the mouse when it is `top`, in it, or in a window `top` owns (a list or
// menu open over it); null otherwise.
HWND capture_of_locked(HWND top) {
    HWND capture = state().capture;
    if (!find_locked(capture)) return nullptr;
    int depth = 0;
    for (Window* r = find_locked(root_locked(capture)); r && depth < 32; r = find_locked(r->owner), ++depth)
        if (r->hwnd == top) return capture;
    return nullptr;
}

// Ends the mouse capture of `capture`, as the system does on Escape during a drag and when
// its window loses the activation: WM_CANCELMODE asks the window to end what it had going,
// and the capture is let go whatever it answers.
void cancel_capture(HWND capture) {
    if (!capture) return;
    send_to(capture, WM_CANCELMODE, 0, 0);
    bool held;
    {
        auto g = lock_user();
        held = state().capture == capture;
    }
    if (held) ReleaseCapture();
}

// A top-level window that can take the keyboard from `gone`.
bool can_have_keyboard_locked(const Window* w, HWND gone) {
    return w && w->hwnd != gone && w->parent == desktop_handle() && w->queue && !w->queue->dead &&
           (w->style & WS_VISIBLE) && !(w->style & WS_DISABLED) && !w->destroying && !never_active(w);
}

struct RouterInstaller {
    RouterInstaller() { display::set_input_sink(&route_input); }
} install_router;

// Keyboard input routed to a menu that has closed since: it goes on to the thread of the
// foreground window, as routed now. True when it was passed on (or dropped, with no one to
// take it); false when it is this queue's to cook.
bool pass_on_from_closed_menu_locked(Queue& q, QueuedInput& in) {
    if (!in.target) return false;
    UserState& s = state();
    if (in.target == s.menu_keyboard && find_locked(in.target)) return false;
    in.target = nullptr;
    Window* fg = find_locked(s.foreground);
    if (!fg || !fg->queue || fg->queue->dead) return true;
    if (fg->queue.get() == &q) return false;
    QueuedInput moved = in;
    moved.serial = s.next_input_serial++;
    fg->queue->input.push_back(moved);
    touch_locked(*fg->queue, true);
    return true;
}

// The window that keys, text and the wheel go to: the open menu they were routed to, else the
// focus, else the active window.
HWND keyboard_target_locked(Queue& q, const QueuedInput& in, bool* no_focus) {
    if (no_focus) *no_focus = false;
    if (in.target) return in.target;
    HWND target = find_locked(q.focus) ? q.focus : nullptr;
    if (no_focus) *no_focus = !target;
    if (!target) target = find_locked(q.active) ? q.active : nullptr;
    return target;
}

// The wheel as WM_MOUSEWHEEL to the focus (screen coordinates); typed text as WM_CHAR.
bool cook_wheel_or_text(Queue& q, QueuedInput& in) {
    auto g = lock_user();
    if (pass_on_from_closed_menu_locked(q, in)) return false;
    HWND target = keyboard_target_locked(q, in, nullptr);
    if (!target) return false;
    const display::InputEvent& ev = in.event;
    if (ev.kind == display::InputKind::Wheel) {
        WPARAM flags = mouse_key_flags(q);
        in.msg = {target, WM_MOUSEWHEEL,
                  MAKEWPARAM(static_cast<WORD>(flags), static_cast<WORD>(static_cast<SHORT>(ev.wheel))),
                  MAKELPARAM(ev.x, ev.y), Clock::now_ms(), state().cursor_pos};
    } else {
        if (!ev.text || ev.text > 0xFFFF) return false;
        in.msg = {target, WM_CHAR, static_cast<WPARAM>(ev.text), 1, Clock::now_ms(), state().cursor_pos};
    }
    return true;
}

// What the window manager did to a top-level window, applied on the window's own thread:
// a new place is set as by SetWindowPos (WM_SIZE and a repaint follow when the size
// changed), activation as by a click, and the close button as the system menu's Close.
bool cook_window_event(QueuedInput& in) {
    const display::InputEvent& ev = in.event;
    HWND hwnd = in.target;
    if (!IsWindow(hwnd)) return false;
    switch (ev.kind) {
        case display::InputKind::Place: {
            RECT now{};
            GetWindowRect(hwnd, &now);
            const display::Rect& r = ev.where;
            if (r.right <= r.left || r.bottom <= r.top) return false;
            if (now.left != r.left || now.top != r.top || now.right != r.right || now.bottom != r.bottom)
                set_window_pos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                               SWP_NOZORDER | SWP_NOACTIVATE);
            return false;
        }
        case display::InputKind::Activate:
            // A window that cannot be active leaves the keyboard with the active one.
            if (IsWindowVisible(hwnd) && IsWindowEnabled(hwnd))
                activate(hwnd, WA_ACTIVE);
            else if (HWND active = GetActiveWindow())
                activate(active, WA_ACTIVE);
            return false;
        case display::InputKind::Deactivate:
            if (GetActiveWindow() == hwnd) activate(nullptr, WA_INACTIVE);
            return false;
        default:
            in.msg = {hwnd, WM_SYSCOMMAND, SC_CLOSE, 0, Clock::now_ms(), {}};
            return true;
    }
}

bool cook_key(Queue& q, QueuedInput& in) {
    auto vk = static_cast<std::uint8_t>(in.event.key);
    bool down = in.event.kind == display::InputKind::KeyDown;
    {
        auto g = lock_user();
        if (pass_on_from_closed_menu_locked(q, in)) return false;
    }
    if (vk == VK_ESCAPE && down && !in.target) {
        // Escape during a drag (a button held, a window of this thread holding the mouse)
        // ends the drag; the key goes on to the focus as usual.
        HWND held = nullptr;
        {
            auto g = lock_user();
            Window* c = find_locked(state().capture);
            if (c && c->queue.get() == &q &&
                (is_down(q.keys, VK_LBUTTON) || is_down(q.keys, VK_RBUTTON) || is_down(q.keys, VK_MBUTTON)))
                held = c->hwnd;
        }
        cancel_capture(held);
    }
    auto g = lock_user();
    bool was_down = is_down(q.keys, vk);
    press(q.keys, vk, down);
    // Alt alone opens the menu: any key pressed since it went down keeps it from doing so
    // (the default procedure marks Alt again when the press reaches it).
    if (down) q.menu_key_pending = false;
    // The character the screen says the key makes, for TranslateMessage.
    if (down) {
        q.key_text_vk = vk;
        q.key_text = static_cast<WCHAR>(in.event.text <= 0xFFFF ? in.event.text : 0);
    }
    bool no_focus = false;
    HWND target = keyboard_target_locked(q, in, &no_focus);
    if (!target) return false;
    bool alt = is_down(q.keys, VK_MENU);
    bool ctrl = is_down(q.keys, VK_CONTROL);
    // Alt makes system keys (not with Ctrl, which makes AltGr); so does F10, and so does
    // every key while no window has the focus.
    bool sys = no_focus || vk == VK_F10 || ((alt || vk == VK_MENU) && !ctrl);
    UINT msg = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
    LPARAM lp = 1;
    if (alt && !ctrl) lp |= 1 << 29;
    if (was_down || !down) lp |= 1 << 30;
    if (!down) lp |= static_cast<LPARAM>(1u << 31);
    in.msg = {target, msg, vk, static_cast<LPARAM>(static_cast<DWORD>(lp)), Clock::now_ms(), state().cursor_pos};
    return true;
}

bool cook_pointer(Queue& q, QueuedInput& in) {
    const display::InputEvent& ev = in.event;
    POINT pt{ev.x, ev.y};
    HWND target = in.target;
    UINT msg = pointer_message(ev);
    bool captured;
    bool blocked = false;
    HWND front = nullptr;
    {
        auto g = lock_user();
        if (in.held) {
            // Routed here while a button was held: the capture if there is one now, else the
            // window under the pointer (passed to its own thread if it has another).
            UserState& s = state();
            target = find_locked(s.capture) ? s.capture : window_from_point_locked(pt, nullptr);
            Window* w = find_locked(target);
            if (!w || !w->queue || w->queue->dead) return false;
            if (target != s.capture && pointer_blocked_locked(w)) return false;
            if (w->queue.get() != &q) {
                QueuedInput moved = in;
                moved.target = target;
                moved.held = false;
                moved.serial = s.next_input_serial++;
                w->queue->input.push_back(moved);
                touch_locked(*w->queue, true);
                return false;
            }
            in.target = target;
        }
        Window* w = find_locked(target);
        if (!w) return false;
        captured = state().capture == target;
        // Input routed before a modal dialog disabled the window (a double click whose first
        // press opened the dialog) reaches it no more: a press brings the dialog forward.
        if (!captured && pointer_blocked_locked(w)) {
            front = ev.kind == display::InputKind::ButtonDown ? enabled_owned_locked(root_locked(target), true) : nullptr;
            // The modal window of another thread (a worker's progress window) comes forward there.
            if (Window* f = find_locked(front); f && f->queue.get() != &q) {
                activate_on_its_thread_locked(front);
                front = nullptr;
            }
            blocked = true;
        }
        if (ev.kind != display::InputKind::MouseMove)
            press(q.keys, button_key(ev.button), ev.kind == display::InputKind::ButtonDown);
        if (ev.kind == display::InputKind::ButtonDown) q.menu_key_pending = false;  // Alt+click is no menu key
    }
    if (blocked) {
        if (front) activate(front, WA_ACTIVE);
        return false;
    }
    LRESULT hit = HTCLIENT;
    if (!captured) {
        // A window that answers HTTRANSPARENT passes the pointer to the window beneath it,
        // and so on through nested ones (a group box inside a group box).
        std::vector<HWND> passed;
        for (int hops = 0; hops < 64; ++hops) {
            hit = send_to(target, WM_NCHITTEST, 0, MAKELPARAM(pt.x, pt.y));
            if (hit != HTTRANSPARENT) break;
            auto g = lock_user();
            passed.push_back(target);
            HWND below = window_from_point_locked(pt, passed);
            Window* bw = find_locked(below);
            if (!bw || below == target) return false;
            if (bw->queue.get() != &q) {
                if (bw->queue && !bw->queue->dead) {
                    QueuedInput moved = in;
                    moved.target = below;
                    moved.serial = state().next_input_serial++;
                    bw->queue->input.push_back(moved);
                    touch_locked(*bw->queue, true);
                }
                return false;
            }
            target = below;
        }
    }
    if (ev.kind == display::InputKind::ButtonDown) {
        auto g = lock_user();
        Window* w = find_locked(target);
        if (!w) return false;
        Clock::Micros now = Clock::now();
        bool dbl_class = hit != HTCLIENT || (w->cls->info.style & CS_DBLCLKS);
        if (dbl_class && q.last_click == msg && q.last_click_window == target &&
            now - q.last_click_time <= static_cast<Clock::Micros>(GetDoubleClickTime()) * 1000 &&
            std::abs(pt.x - q.last_click_point.x) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
            std::abs(pt.y - q.last_click_point.y) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2) {
            q.last_click = 0;
            msg += kDownToDoubleClick;
        } else {
            q.last_click = msg;
            q.last_click_window = target;
            q.last_click_time = now;
            q.last_click_point = pt;
        }
    }
    bool eat = false;
    if (!captured && ev.kind == display::InputKind::ButtonDown) {
        HWND top;
        {
            auto g = lock_user();
            top = root_locked(target);
        }
        // A click activates a window that is not active, or that is active on its own
        // thread while another thread's window has the keyboard; a window held off by a
        // modal window (a press on a pass-through window in it) is not activated.
        if (top && IsWindowEnabled(top) && (top != GetActiveWindow() || top != GetForegroundWindow())) {
            LRESULT ma = send_to(target, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(top),
                                 MAKELPARAM(static_cast<WORD>(hit), msg));
            if (ma == MA_ACTIVATE || ma == MA_ACTIVATEANDEAT || ma == 0) activate(top, WA_CLICKACTIVE);
            eat = ma == MA_ACTIVATEANDEAT || ma == MA_NOACTIVATEANDEAT;
        }
    }
    if (!captured)
        send_to(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target), MAKELPARAM(static_cast<WORD>(hit), msg));
    if (eat) return false;
    auto g = lock_user();
    Window* w = find_locked(target);
    if (!w) return false;
    if (hit == HTCLIENT) {
        POINT o = client_origin_locked(w);
        in.msg = {target, msg, mouse_key_flags(q), MAKELPARAM(pt.x - o.x, pt.y - o.y), Clock::now_ms(), pt};
    } else {
        in.msg = {target, msg - kClientToNonClient, static_cast<WPARAM>(hit), MAKELPARAM(pt.x, pt.y),
                  Clock::now_ms(), pt};
    }
    return true;
}

// The character of a key on the US layout, or 0.
WCHAR key_char(std::uint8_t vk, const std::array<std::uint8_t, 256>& keys) {
    bool shift = is_down(keys, VK_SHIFT);
    bool ctrl = is_down(keys, VK_CONTROL);
    if (vk >= 'A' && vk <= 'Z') {
        if (ctrl) return static_cast<WCHAR>(vk - 'A' + 1);
        bool upper = shift != ((keys[VK_CAPITAL] & 1) != 0);
        return static_cast<WCHAR>(upper ? vk : vk - 'A' + 'a');
    }
    if (vk >= '0' && vk <= '9') return static_cast<WCHAR>(shift ? u")!@#$%^&*("[vk - '0'] : vk);
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return static_cast<WCHAR>('0' + vk - VK_NUMPAD0);
    switch (vk) {
        case VK_SPACE:
            return u' ';
        case VK_RETURN:
            return u'\r';
        case VK_BACK:
            return u'\b';
        case VK_TAB:
            return u'\t';
        case VK_ESCAPE:
            return 0x1B;
        case VK_DECIMAL:
            return u'.';
        case VK_SUBTRACT:
            return u'-';
        case VK_ADD:
            return u'+';
        case VK_MULTIPLY:
            return u'*';
        case VK_DIVIDE:
            return u'/';
        case VK_OEM_MINUS:
            return shift ? u'_' : u'-';
        case VK_OEM_PERIOD:
            return shift ? u'>' : u'.';
        case VK_OEM_COMMA:
            return shift ? u'<' : u',';
        case VK_OEM_PLUS:
            return shift ? u'+' : u'=';
        default:
            return 0;
    }
}

}  // namespace

void activate_on_its_thread_locked(HWND hwnd) {
    Window* w = find_locked(hwnd);
    if (!w || !w->queue || w->queue->dead || never_active(w)) return;
    UserState& s = state();
    s.foreground = hwnd;
    QueuedInput in;
    in.event = display::window_event(display::InputKind::Activate, reinterpret_cast<display::WindowId>(hwnd));
    in.target = hwnd;
    in.serial = s.next_input_serial++;
    w->queue->input.push_back(in);
    touch_locked(*w->queue, true);
}

void pass_foreground_locked(HWND gone) {
    UserState& s = state();
    if (s.foreground != gone) return;
    s.foreground = nullptr;
    Window* g = find_locked(gone);
    HWND next = nullptr;
    // Its owner, or the window that runs modally over the owner; up the owners.
    int depth = 0;
    for (Window* o = g ? find_locked(g->owner) : nullptr; o && !next && depth < 32; o = find_locked(o->owner), ++depth) {
        if (can_have_keyboard_locked(o, gone))
            next = o->hwnd;
        else if (o->style & WS_DISABLED)
            if (HWND front = enabled_owned_locked(o->hwnd, true); front && front != gone) next = front;
    }
    if (!next)
        for (HWND h : find_locked(desktop_handle())->children)
            if (can_have_keyboard_locked(find_locked(h), gone)) {
                next = h;
                break;
            }
    if (next) activate_on_its_thread_locked(next);
}

bool cook_input(Queue& q, QueuedInput& in) {
    display::InputKind k = in.event.kind;
    if (k == display::InputKind::KeyDown || k == display::InputKind::KeyUp) return cook_key(q, in);
    if (k == display::InputKind::Wheel || k == display::InputKind::Text) return cook_wheel_or_text(q, in);
    if (is_window_event(k)) return cook_window_event(in);
    return cook_pointer(q, in);
}

HWND activate(HWND top, WORD how) {
    HWND old;
    {
        auto g = lock_user();
        Queue& q = current_queue_locked();
        old = find_locked(q.active) ? q.active : nullptr;
        if (top) {
            Window* w = find_locked(top);
            if (!w || w->queue.get() != &q || never_active(w)) return old;
            // The screen gives the keyboard to the window active in the window layer.
            display::screen().activate(reinterpret_cast<display::WindowId>(top));
        }
        if (old == top) {
            if (top) state().foreground = top;  // back from another thread's window
            return old;
        }
        // The window going keeps in mind which of its windows had the focus.
        if (Window* ow = find_locked(old); ow && q.focus && (q.focus == old || is_descendant_locked(old, q.focus)))
            ow->last_focus = q.focus;
        q.active = top;
        if (top) state().foreground = top;
    }
    if (old) {
        send_to(old, WM_NCACTIVATE, FALSE, 0);
        send_to(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(top));
        // Nothing of a window that lost the activation keeps the mouse.
        HWND held;
        {
            auto g = lock_user();
            held = capture_of_locked(old);
        }
        cancel_capture(held);
    }
    if (top) {
        send_to(top, WM_NCACTIVATE, TRUE, 0);
        send_to(top, WM_ACTIVATE, MAKEWPARAM(how, 0), reinterpret_cast<LPARAM>(old));
    }
    // The focus cannot stay behind in a window that is no longer active.
    HWND stale = nullptr;
    {
        auto g = lock_user();
        Queue& q = current_queue_locked();
        if (q.focus && q.active == top && (!top || (q.focus != top && !is_descendant_locked(top, q.focus)))) {
            stale = q.focus;
            q.focus = nullptr;
        }
    }
    if (stale) send_to(stale, WM_KILLFOCUS, 0, 0);
    return old;
}

}  // namespace plat::user

using namespace plat::user;

HWND SetFocus(HWND hwnd) {
    HWND before;
    HWND top = nullptr;
    bool needs_activation = false;
    {
        auto g = lock_user();
        Queue& q = current_queue_locked();
        before = find_locked(q.focus) ? q.focus : nullptr;
        if (hwnd) {
            Window* w = find_or_fail_locked(hwnd);
            if (!w) return nullptr;
            if (w->queue.get() != &q) {
                SetLastError(ERROR_ACCESS_DENIED);
                return nullptr;
            }
            top = root_locked(hwnd);
            // A window made inside a hidden top-level window (a page built before it is
            // placed) takes the focus without activating that window: the shown window
            // that is active stays so, and keeps the keyboard.
            const Window* t = find_locked(top);
            const Window* a = find_locked(q.active);
            bool shown_active = a && (a->style & WS_VISIBLE);
            needs_activation = q.active != top && (!shown_active || (t && (t->style & WS_VISIBLE)));
        }
    }
    if (hwnd == before) return before;
    if (needs_activation) activate(top, WA_ACTIVE);
    HWND old;
    {
        auto g = lock_user();
        Queue& q = current_queue_locked();
        old = find_locked(q.focus) ? q.focus : nullptr;
    }
    if (old == hwnd) return before;
    if (old) send_to(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    bool set;
    {
        auto g = lock_user();
        set = hwnd && find_locked(hwnd);
        current_queue_locked().focus = set ? hwnd : nullptr;
    }
    if (set) send_to(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return before;
}

HWND GetFocus(void) {
    auto g = lock_user();
    Queue& q = current_queue_locked();
    return find_locked(q.focus) ? q.focus : nullptr;
}

HWND SetActiveWindow(HWND hwnd) {
    HWND top = nullptr;
    if (hwnd) {
        auto g = lock_user();
        Window* w = find_or_fail_locked(hwnd);
        if (!w) return nullptr;
        if (w->queue != current_queue_ptr_locked()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        top = root_locked(hwnd);
    }
    return activate(top, WA_ACTIVE);
}

HWND GetActiveWindow(void) {
    auto g = lock_user();
    Queue& q = current_queue_locked();
    return find_locked(q.active) ? q.active : nullptr;
}

BOOL SetForegroundWindow(HWND hwnd) {
    HWND top;
    {
        auto g = lock_user();
        Window* w = find_or_fail_locked(hwnd);
        if (!w) return FALSE;
        top = root_locked(hwnd);
        Window* t = find_locked(top);
        if (t->queue != current_queue_ptr_locked()) {
            // A window of another thread takes the keyboard; that thread learns of its
            // activation when it looks at GetActiveWindow.
            if (never_active(t)) return FALSE;
            state().foreground = top;
            if (t->queue) t->queue->active = top;
            plat::display::screen().activate(reinterpret_cast<plat::display::WindowId>(top));
            return TRUE;
        }
    }
    activate(top, WA_ACTIVE);
    return TRUE;
}

HWND plat::user::set_menu_keyboard(HWND menu) {
    auto g = lock_user();
    UserState& s = state();
    HWND before = find_locked(s.menu_keyboard) ? s.menu_keyboard : nullptr;
    s.menu_keyboard = find_locked(menu) ? menu : nullptr;
    return before;
}

HWND GetForegroundWindow(void) {
    auto g = lock_user();
    return find_locked(state().foreground) ? state().foreground : nullptr;
}

HWND SetCapture(HWND hwnd) {
    HWND old;
    {
        auto g = lock_user();
        if (!find_or_fail_locked(hwnd)) return nullptr;
        UserState& s = state();
        old = find_locked(s.capture) ? s.capture : nullptr;
        s.capture = hwnd;
    }
    if (old && old != hwnd) send_to(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
    return old;
}

BOOL ReleaseCapture(void) {
    HWND old;
    {
        auto g = lock_user();
        UserState& s = state();
        old = find_locked(s.capture) ? s.capture : nullptr;
        s.capture = nullptr;
    }
    if (old) send_to(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND GetCapture(void) {
    auto g = lock_user();
    return find_locked(state().capture) ? state().capture : nullptr;
}

SHORT GetKeyState(int vk) {
    auto g = lock_user();
    std::uint8_t k = current_queue_locked().keys[static_cast<std::uint8_t>(vk)];
    return static_cast<SHORT>(((k & 0x80) ? 0x8000 : 0) | (k & 1));
}

SHORT GetAsyncKeyState(int vk) {
    auto g = lock_user();
    return static_cast<SHORT>((state().async_keys[static_cast<std::uint8_t>(vk)] & 0x80) ? 0x8000 : 0);
}

BOOL GetCursorPos(LPPOINT point) {
    if (!point) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto g = lock_user();
    *point = state().cursor_pos;
    return TRUE;
}

BOOL TranslateMessage(const MSG* msg) {
    if (!msg) return FALSE;
    UINT m = msg->message;
    if (m != WM_KEYDOWN && m != WM_KEYUP && m != WM_SYSKEYDOWN && m != WM_SYSKEYUP) return FALSE;
    if (m == WM_KEYUP || m == WM_SYSKEYUP) return TRUE;
    auto g = lock_user();
    Queue& q = current_queue_locked();
    auto vk = static_cast<std::uint8_t>(msg->wParam);
    WCHAR ch = q.key_text && q.key_text_vk == vk ? q.key_text : key_char(vk, q.keys);
    q.key_text = 0;
    if (ch) {
        // The character comes next, before anything else the queue holds.
        q.posted.push_front({msg->hwnd, m == WM_KEYDOWN ? static_cast<UINT>(WM_CHAR) : static_cast<UINT>(WM_SYSCHAR),
                             ch, msg->lParam, msg->time, msg->pt});
        touch_locked(q, true);
    }
    return TRUE;
}
