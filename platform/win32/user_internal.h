// The window layer's own state: classes, windows, thread queues and timers, all guarded
// by one lock. Procedures are never called with the lock held: a call gathers what it
// needs under the lock, lets go, calls, and looks the window up again afterwards.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/clock.h"
#include "display/display.h"
#include "win32/handles.h"
#include "win32/user_paint.h"
#include "win32/user_testing.h"
#include "win32/winuser.h"

namespace plat::user {

struct WindowClass {
    std::string key;  // the name folded to upper case: names compare without case
    std::string name;
    std::string menu_name;
    ATOM atom = 0;
    WNDCLASSEXA info{};  // its name pointers are not kept
    std::uint32_t windows = 0;
    bool system = false;  // the desktop's and the layer's own classes: not counted, never unregistered
};

// A message sent to a window of another thread, waiting for its reply.
struct SentMessage {
    HWND hwnd;
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
    LRESULT result = 0;
    bool failed = false;           // the window or its thread went first
    std::atomic<bool> done{false};
};

// One pointer or key event in the queue of the thread it goes to. Pointer events are
// turned into a message ("cooked") by that thread, which asks the window for its hit test.
struct QueuedInput {
    display::InputEvent event;
    // Pointer events: the window under the pointer, or the capture; keys, text and the wheel:
    // the open menu they were routed to (null: the focus of the queue's thread).
    HWND target = nullptr;
    // A pointer event routed to the thread of the window that took the press still held:
    // its window is found when the thread takes it (the capture, or the window under it).
    bool held = false;
    std::uint64_t serial = 0;
    bool cooked = false;
    MSG msg{};
};

class QueueWaiter;

struct Queue {
    DWORD thread_id = 0;
    std::deque<MSG> posted;
    bool quit = false;
    int quit_code = 0;
    std::deque<std::shared_ptr<SentMessage>> incoming;
    std::deque<QueuedInput> input;
    bool cooking = false;  // a pointer event is being cooked: nested peeks leave input alone
    bool dead = false;     // the thread has ended
    HWND focus = nullptr;
    HWND active = nullptr;
    std::array<std::uint8_t, 256> keys{};  // bit 7 down, bit 0 toggled
    // The character the screen said the last key pressed makes (0: the US layout's).
    std::uint8_t key_text_vk = 0;
    WCHAR key_text = 0;
    // Alt reached the default procedure pressed, and no key or button has come since: its
    // release there opens the window's menu (SC_KEYMENU).
    bool menu_key_pending = false;
    // The last button press, for double clicks.
    UINT last_click = 0;
    HWND last_click_window = nullptr;
    Clock::Micros last_click_time = 0;
    POINT last_click_point{};

    // What is waiting in the queue (QS_ bits) and a count of arrivals; both are read by
    // the owning thread's waits without the layer's lock.
    std::atomic<std::uint32_t> bits{0};
    std::atomic<std::uint64_t> arrivals{0};
    // Its windows that need painting, shown or not: what the bits' QS_PAINT is worked out
    // from, without going through every window.
    std::vector<HWND> painting;
    std::uint64_t seen_arrivals = 0;  // arrivals when the thread last looked at its queue

    // What the owning thread's current wait is for; set by that thread only.
    std::uint32_t wait_mask = 0;
    bool wait_for_arrival = false;
    std::uint64_t wait_since = 0;
    SentMessage* wait_reply = nullptr;
    std::shared_ptr<QueueWaiter> waiter;
};

// The queue as a wait object: ready when the owning thread's current wait is satisfied.
class QueueWaiter : public HandleObject {
public:
    explicit QueueWaiter(Queue* q) : q_(q) {}
    bool waitable() const override { return true; }
    bool ready() override {
        if (q_->bits.load() & q_->wait_mask) return true;
        if (q_->wait_reply && q_->wait_reply->done.load()) return true;
        return q_->wait_for_arrival && q_->arrivals.load() != q_->wait_since;
    }

private:
    Queue* q_;
};

struct Window : HandleObject {
    bool closable() const override { return false; }

    HWND hwnd = nullptr;
    std::shared_ptr<WindowClass> cls;
    std::shared_ptr<Queue> queue;  // null for the desktop, which has no thread
    DWORD style = 0;
    DWORD ex_style = 0;
    HWND parent = nullptr;  // the desktop for top-level windows
    HWND owner = nullptr;
    std::vector<HWND> children;  // z-order, top first
    RECT window_rect{};  // in the parent's client coordinates
    RECT client_rect{};
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    LONG_PTR id = 0;
    LONG_PTR user_data = 0;
    std::vector<std::uint8_t> extra;
    std::u16string text;
    bool destroying = false;
    bool needs_paint = false;
    // visible_locked's answer, as of visibility generation `visible_at`.
    mutable std::uint64_t visible_at = 0;
    mutable bool visible = false;
    // A top-level window: the window in it that had the keyboard focus when it was last
    // deactivated, to have it again when it is activated.
    HWND last_focus = nullptr;
    // A window modal to its owner (a modal dialog, a run's progress window): the top-level
    // window it holds disabled while it lasts, or null.
    HWND holding = nullptr;
    // A top-level window: how many windows modal to it hold it disabled.
    int holds = 0;
    // A window modal to its owner that lets the owner's pass-through windows take the pointer.
    bool holding_lets_through = false;
    // A top-level window: how many of its holds let its pass-through windows take the pointer.
    int open_holds = 0;
    // A window that takes the pointer, with everything in it, while its top-level window is
    // held off only by windows that let it through (the main window's command bars under a
    // run's progress window).
    bool pointer_through_hold = false;
};

// A window that is never activated (a drop-down list, a menu, a tooltip): clicks leave the
// activation where it is, and the screen shows it as a pop-up.
inline bool never_active(const Window* w) { return (w->ex_style & WS_EX_NOACTIVATE) != 0; }
inline display::WindowKind screen_kind(const Window* w) {
    return never_active(w) ? display::WindowKind::Popup : display::WindowKind::Normal;
}

struct Timer {
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    UINT period_ms = 0;
    TIMERPROC proc = nullptr;
    std::shared_ptr<Queue> queue;
    Clock::TimerId clock_id = 0;
    bool pending = false;
    Clock::Micros tick = 0;  // clock time of the pending tick
};

struct UserState {
    std::mutex m;
    std::unordered_map<HWND, std::shared_ptr<Window>> windows;
    std::vector<std::shared_ptr<WindowClass>> classes;
    std::map<std::string, ATOM> atoms;  // folded names
    ATOM next_atom = 0xC000;
    std::map<DWORD, std::weak_ptr<Queue>> queues;
    std::map<std::uint64_t, Timer> timers;  // by serial, in creation order
    std::uint64_t next_timer_serial = 1;
    std::uint64_t next_input_serial = 1;
    UINT_PTR next_thread_timer = 0x7F00;
    HWND capture = nullptr;
    HWND pressed = nullptr;  // the window a held button was pressed over, without a capture
    HWND foreground = nullptr;
    // The first window of a popup menu that runs: it owns the keyboard while it is open.
    HWND menu_keyboard = nullptr;
    POINT cursor_pos{};
    HCURSOR cursor = nullptr;
    std::array<std::uint8_t, 256> async_keys{};
    std::map<HWND, std::vector<LoggedMessage>> logs;
    bool log_new = false;
    PaintHooks paint_hooks{};
};

UserState& state();
inline std::unique_lock<std::mutex> lock_user() { return std::unique_lock<std::mutex>(state().m); }

// The desktop window: the parent of every top-level window, covering the screen.
HWND desktop_handle();

// ---- under the lock
// A window was made or destroyed, moved, sized, shown, hidden, restacked, re-parented or
// restyled (window_layout_generation moves on).
void layout_changed_locked();
// A window was shown or hidden, destroyed, re-parented or restyled: what visible_locked
// remembers is out of date (implies layout_changed_locked).
void visibility_changed_locked();
std::uint64_t visibility_generation_locked();
Window* find_locked(HWND hwnd);
Window* find_or_fail_locked(HWND hwnd);  // sets ERROR_INVALID_WINDOW_HANDLE when absent
// The calling thread's queue, made on first use.
Queue& current_queue_locked();
std::shared_ptr<Queue> current_queue_ptr_locked();
// Recomputes the queue's bits and wakes its thread.
void touch_locked(Queue& q, bool arrival);
POINT client_origin_locked(const Window* w);  // screen coordinates of the client's corner
RECT window_rect_screen_locked(const Window* w);
RECT client_rect_screen_locked(const Window* w);
bool visible_locked(const Window* w);
HWND root_locked(HWND hwnd);
bool is_descendant_locked(HWND ancestor, HWND hwnd);
HWND window_from_point_locked(POINT pt, HWND skip);
// The same, looking through every window of `skip` (the transparent ones the pointer passed).
HWND window_from_point_locked(POINT pt, const std::vector<HWND>& skip);
// Whether the window or one of its ancestors is disabled: it takes no input.
bool input_blocked_locked(const Window* w);
// The same for the pointer: a pass-through window, and what is in it, takes the pointer while
// its top-level window is held off only by modal windows that let it through.
bool pointer_blocked_locked(const Window* w);
// The enabled, visible window that `owner` owns on its queue (the modal dialog of a
// disabled owner), or null; with `any_thread`, on whatever thread it runs (a worker's
// progress window modal to the main window), its own thread's first.
HWND enabled_owned_locked(HWND owner, bool any_thread = false);
// Posts a message to a queue; false when the queue is gone or full.
BOOL post_locked(Queue& q, const MSG& m);
// Has the thread of top-level window `hwnd` activate it when it next takes its input, as a
// window manager's activation is (the foreground goes to it at once, so that keys follow).
void activate_on_its_thread_locked(HWND hwnd);
// The top-level window `gone` is hidden or going: when it has the keyboard (the foreground)
// and no window of its own thread took the activation, the keyboard goes to its owner (or,
// while the owner runs a modal window, to that), else to the topmost window that can be
// active, on whatever thread that window runs. Nothing when `gone` is not the foreground.
void pass_foreground_locked(HWND gone);
// Lets go of the hold that window `w`, modal to its owner, has on it: the owner is enabled
// again once no window holds it (WM_ENABLE posted to it).
void release_hold_locked(Window* w);
// The outer frame's thickness, and what the whole non-client area takes from each side.
int frame_edge(DWORD style, DWORD ex_style);
RECT frame_insets(DWORD style, DWORD ex_style);
// Kills the window's timers (or, with hwnd null, the queue's); returns clock timers to cancel.
void drop_timers_locked(HWND hwnd, const Queue* queue, std::vector<Clock::TimerId>& cancel);
// Whether a message passes a GetMessage or PeekMessage filter.
bool filter_matches(const MSG& m, HWND filter, UINT first, UINT last);
// The first window of the queue (parents before children) with something to paint that
// the filter takes, as a WM_PAINT.
bool pending_paint_locked(Queue& q, HWND filter, UINT first, UINT last, MSG* out);
bool pending_timer_locked(Queue& q, HWND filter, UINT first, UINT last, bool remove, MSG* out);
void log_locked(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
std::string fold_name(std::string_view name);

// ---- without the lock
// Calls the window's procedure on this thread (the window must belong to it).
LRESULT call_window(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
// SendMessage: direct on the window's own thread, through its queue otherwise.
LRESULT send_to(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
bool set_window_pos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags);
// Moves (or, with `sizing`, sizes by the WMSZ_ edge) the window after the pointer until
// the button goes up. `from` is the screen point of the press that started it (x and y in
// its low and high words), or 0 to count from where the pointer is.
void track_move_size(HWND hwnd, bool sizing, int edge, LPARAM from = 0);
// Activation of a top-level window of the calling thread (null: none).
HWND activate(HWND top, WORD how);
void cancel_clock_timers(const std::vector<Clock::TimerId>& ids);
// Windows modal to their owner hold the owner's top-level window disabled: the first hold
// disables an enabled owner (WM_ENABLE sent on its own thread, posted to another thread's),
// the last one let go enables it again. An owner disabled by other means is left as it is
// (false: no hold taken). attach_hold has `window` let go of its hold on `owner` when it
// is hidden or destroyed; release_hold lets go of it at once. A hold that `lets_through`
// leaves the owner's pass-through windows taking the pointer while only such holds last.
bool hold_owner(HWND owner);
void unhold_owner(HWND owner);
void attach_hold(HWND window, HWND owner, bool lets_through = false);
void release_hold(HWND window);
// Turns queued input into a message; false when the event came to nothing.
bool cook_input(Queue& q, QueuedInput& in);

}  // namespace plat::user
