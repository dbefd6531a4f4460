// Window classes, window creation and destruction, the window tree and window data.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "win32/text.h"
#include "win32/user_internal.h"

namespace plat::user {
namespace {

// Not a multiple of four: never a value of the handle table.
const HWND kDesktopHandle = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x10012));
// The size a top-level window gets when its width is CW_USEDEFAULT; its height is replaced along
// with it.
constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;

// Builds the root of the window tree: a visible popup that covers the whole screen. Its class
// never enters the classes list, so CreateWindowExA, UnregisterClassA and live_classes never see
// it.
std::shared_ptr<Window> make_desktop() {
    auto cls = std::make_shared<WindowClass>();
    cls->name = "#32769";
    cls->key = cls->name;
    cls->system = true;
    auto d = std::make_shared<Window>();
    d->hwnd = kDesktopHandle;
    d->cls = cls;
    d->style = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
    d->window_rect = {0, 0, plat::display::kScreenWidth, plat::display::kScreenHeight};
    d->client_rect = d->window_rect;
    d->proc = DefWindowProcA;
    return d;
}

// The class a name or atom stands for, seen from `instance`: the instance's own class
// first, then a global one.
std::shared_ptr<WindowClass> find_class_locked(LPCSTR name, HINSTANCE instance) {
    // Walks the classes in registration order. The first class of this exact instance is returned
    // at once. The first global class with the name is only remembered as a fallback, so an
    // instance's own class hides a global one of the same name.
    UserState& s = state();
    std::shared_ptr<WindowClass> global;
    auto matches = [&](const WindowClass& c) {
        // An integer resource value is compared with the class atom and a string with the folded
        // key, so string lookups ignore ASCII case.
        if (IS_INTRESOURCE(name)) return c.atom == static_cast<ATOM>(reinterpret_cast<std::uintptr_t>(name));
        return c.key == fold_name(name);
    };
    for (const auto& c : s.classes) {
        if (!matches(*c)) continue;
        if (c->info.hInstance == instance) return c;
        if ((c->info.style & CS_GLOBALCLASS) && !global) global = c;
    }
    return global;
}

// A valid name is a nonzero integer resource value or a non-null, non-empty string of at most 255
// characters.
bool valid_class_name(LPCSTR name) {
    if (!name) return false;
    if (IS_INTRESOURCE(name)) return reinterpret_cast<std::uintptr_t>(name) != 0;
    return *name != '\0' && std::strlen(name) <= 255;
}

// Takes the handle out of its parent's children list. A parent that no longer exists is skipped.
void unlink_locked(Window* w) {
    if (Window* p = find_locked(w->parent)) {
        auto& list = p->children;
        list.erase(std::remove(list.begin(), list.end(), w->hwnd), list.end());
    }
}

// Forgets one window whose children are already gone: after this its handle is unknown.
void free_window_locked(Window* w, std::vector<Clock::TimerId>& cancel) {
    // Requires the user lock and a window with no children left, because children still holding
    // this handle as parent would be orphaned.
    UserState& s = state();
    HWND hwnd = w->hwnd;
    // Clock timer ids are only collected here. The callers in this file cancel them with
    // cancel_clock_timers after they release the user lock.
    drop_timers_locked(hwnd, nullptr, cancel);
    unlink_locked(w);
    if (w->cls) --w->cls->windows;
    // Windows this one owned lose their owner, and any window that remembered it as its last focus
    // forgets it, so no other window keeps the dead handle.
    for (auto& [h, other] : s.windows) {
        if (other->owner == hwnd) other->owner = nullptr;
        if (other->last_focus == hwnd) other->last_focus = nullptr;
    }
    if (s.capture == hwnd) s.capture = nullptr;
    if (s.pressed == hwnd) s.pressed = nullptr;
    release_hold_locked(w);
    pass_foreground_locked(hwnd);
    // In the window's thread queue the handle leaves the paint list, the focus and active slots,
    // the posted messages and the queued input, cooked input addressed to it included; then the
    // queue is touched.
    if (auto q = w->queue) {
        q->painting.erase(std::remove(q->painting.begin(), q->painting.end(), hwnd), q->painting.end());
        if (q->focus == hwnd) q->focus = nullptr;
        if (q->active == hwnd) q->active = nullptr;
        auto& posted = q->posted;
        posted.erase(std::remove_if(posted.begin(), posted.end(), [&](const MSG& m) { return m.hwnd == hwnd; }),
                     posted.end());
        auto& input = q->input;
        input.erase(std::remove_if(input.begin(), input.end(),
                                   [&](const QueuedInput& in) {
                                       return in.target == hwnd || (in.cooked && in.msg.hwnd == hwnd);
                                   }),
                    input.end());
        touch_locked(*q, false);
    }
    // Only windows whose parent is the desktop are known to the screen, so only they are forgotten
    // there.
    if (w->parent == kDesktopHandle) plat::display::screen().forget(reinterpret_cast<plat::display::WindowId>(hwnd));
    std::shared_ptr<Window> keep = s.windows[hwnd];  // lives while a caller still runs its procedure
    s.windows.erase(hwnd);
    visibility_changed_locked();
    // The map entry is already gone, so find_locked fails for this handle from here on.
    handles().close(hwnd);
}

// The window and its descendants, parents before children.
void subtree_locked(HWND hwnd, std::vector<HWND>& out) {
    // Preorder recursion over the children lists. A handle whose window is gone is skipped
    // together with everything below it.
    Window* w = find_locked(hwnd);
    if (!w) return;
    out.push_back(hwnd);
    for (HWND c : w->children) subtree_locked(c, out);
}

// The window and its descendants, children before parents.
void postorder_locked(HWND hwnd, std::vector<HWND>& out) {
    // Gives the order the freeing loops in this file use, so each window is freed after its
    // children, as free_window_locked needs.
    Window* w = find_locked(hwnd);
    if (!w) return;
    for (HWND c : w->children) postorder_locked(c, out);
    out.push_back(hwnd);
}

// A nonnegative byte offset is valid when a whole LONG_PTR fits inside the extra bytes. With 16
// extra bytes and an 8-byte LONG_PTR, offsets 0 through 8 work and 9 fails. Any such offset is
// accepted, aligned or not.
LONG_PTR* extra_slot_locked(Window* w, int index) {
    if (index < 0 || static_cast<std::size_t>(index) + sizeof(LONG_PTR) > w->extra.size()) return nullptr;
    return reinterpret_cast<LONG_PTR*>(w->extra.data() + index);
}

}  // namespace

// Built on first use by a function-local static initializer, which also puts the desktop into the
// windows map. Every count of that map therefore includes the desktop.
UserState& state() {
    static UserState* s = [] {
        auto* st = new UserState;  // never destroyed: threads may end late
        auto desktop = make_desktop();
        st->windows.emplace(desktop->hwnd, desktop);
        return st;
    }();
    return *s;
}

// Returns the fixed handle without building the state; GetDesktopWindow calls state() first.
HWND desktop_handle() { return kDesktopHandle; }

// Upper-cases only 'a' through 'z' and leaves every other byte as it is, so "myClass" folds to
// "MYCLASS".
std::string fold_name(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Null gives nullptr without a map lookup. Like the other functions ending in _locked, it is
// called with the user lock held.
Window* find_locked(HWND hwnd) {
    if (!hwnd) return nullptr;
    auto& map = state().windows;
    auto it = map.find(hwnd);
    return it == map.end() ? nullptr : it->second.get();
}

// The same lookup, but a miss also sets ERROR_INVALID_WINDOW_HANDLE, so entry points can simply
// return.
Window* find_or_fail_locked(HWND hwnd) {
    Window* w = find_locked(hwnd);
    if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return w;
}

// Climbs parents while the window has WS_CHILD and its parent is not the desktop, and stops at a
// missing parent. A popup or overlapped window is its own root; an unknown handle gives null.
HWND root_locked(HWND hwnd) {
    Window* w = find_locked(hwnd);
    while (w && (w->style & WS_CHILD) && w->parent != kDesktopHandle) {
        Window* p = find_locked(w->parent);
        if (!p) break;
        w = p;
    }
    return w ? w->hwnd : nullptr;
}

// Compares each parent on hwnd's chain with ancestor. A window is not its own descendant, and the
// walk ends at the desktop or at a parent that no longer exists.
bool is_descendant_locked(HWND ancestor, HWND hwnd) {
    Window* w = find_locked(hwnd);
    while (w && w->parent && w->hwnd != kDesktopHandle) {
        if (w->parent == ancestor) return true;
        w = find_locked(w->parent);
    }
    return false;
}

// Only windows that already have a log entry record anything. Others are ignored without an entry
// being made.
void log_locked(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto& logs = state().logs;
    auto it = logs.find(hwnd);
    if (it != logs.end()) it->second.push_back({msg, wparam, lparam});
}

// Reads the procedure and logs the message under the lock, then calls the procedure with the lock
// released, so the procedure may call back into this layer. With no procedure, DefWindowProcA
// answers; an unknown handle gives 0.
LRESULT call_window(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    WNDPROC proc;
    {
        auto g = lock_user();
        Window* w = find_or_fail_locked(hwnd);
        if (!w) return 0;
        proc = w->proc;
        log_locked(hwnd, msg, wparam, lparam);
    }
    return proc ? proc(hwnd, msg, wparam, lparam) : DefWindowProcA(hwnd, msg, wparam, lparam);
}

namespace {

// Searches depth-first in children order. A hidden window hides its whole subtree, so a child
// under an invisible parent is never chosen. The first window that needs paint, belongs to this
// queue and passes the filter wins.
bool first_to_paint_locked(Window* w, const Queue& q, HWND filter, HWND& found) {
    if (!(w->style & WS_VISIBLE)) return false;
    if (w->needs_paint && w->queue.get() == &q && (!filter || filter == w->hwnd)) {
        found = w->hwnd;
        return true;
    }
    for (HWND c : w->children)
        if (Window* cw = find_locked(c); cw && first_to_paint_locked(cw, q, filter, found)) return true;
    return false;
}

}  // namespace

// Only peeks. needs_paint stays set, so the same window comes back on every call until
// set_needs_paint clears it. The painting list only serves as a quick emptiness test; the order
// follows the tree from the desktop.
bool pending_paint_locked(Queue& q, HWND filter, UINT first, UINT last, MSG* out) {
    MSG probe{filter, WM_PAINT, 0, 0, 0, {}};
    // A filter of (HWND)-1 never yields WM_PAINT, and the probe applies the caller's message range
    // to WM_PAINT.
    if (filter == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)) || !filter_matches(probe, filter, first, last))
        return false;
    HWND found = nullptr;
    if (q.painting.empty() || !first_to_paint_locked(find_locked(kDesktopHandle), q, filter, found)) return false;
    *out = {found, WM_PAINT, 0, 0, Clock::now_ms(), state().cursor_pos};
    return true;
}

void set_paint_hooks(const PaintHooks& hooks) {
    auto g = lock_user();
    state().paint_hooks = hooks;
}

namespace {
// Atomic, so window_layout_generation can read it without the lock; the visibility counter is only
// touched under the lock.
std::atomic<std::uint64_t> g_layout_generation{1};
std::uint64_t g_visibility_generation = 1;  // under the lock
}  // namespace

void layout_changed_locked() { g_layout_generation.fetch_add(1, std::memory_order_acq_rel); }
// Each visibility change also counts as a layout change, so the layout counter advances at least
// as often as the visibility one.
void visibility_changed_locked() {
    ++g_visibility_generation;
    layout_changed_locked();
}
std::uint64_t visibility_generation_locked() { return g_visibility_generation; }
std::uint64_t window_layout_generation() { return g_layout_generation.load(std::memory_order_acquire); }

// Does nothing when the flag already has this value, so the painting list holds each handle at
// most once. A window with no queue keeps the flag but is never listed.
void set_needs_paint(HWND hwnd, bool needs) {
    auto g = lock_user();
    Window* w = find_locked(hwnd);
    if (!w || w->needs_paint == needs) return;
    w->needs_paint = needs;
    if (!w->queue) return;
    auto& painting = w->queue->painting;
    if (needs)
        painting.push_back(hwnd);
    else
        painting.erase(std::remove(painting.begin(), painting.end(), hwnd), painting.end());
    touch_locked(*w->queue, needs);
}

// ---------------------------------------------------------------- test hooks

std::size_t live_windows() {
    auto g = lock_user();
    // Less one for the desktop, which the map always holds.
    return state().windows.size() - 1;
}

std::size_t live_classes() {
    auto g = lock_user();
    const auto& list = state().classes;
    // Only classes not marked system are counted.
    return static_cast<std::size_t>(std::count_if(list.begin(), list.end(), [](const auto& c) { return !c->system; }));
}

void log_messages(HWND hwnd) {
    auto g = lock_user();
    // operator[] makes an empty log if there is none and keeps an existing one, so calling this
    // again clears nothing.
    state().logs[hwnd];
}

std::vector<LoggedMessage> message_log(HWND hwnd) {
    auto g = lock_user();
    auto& logs = state().logs;
    auto it = logs.find(hwnd);
    // Returns a copy, a snapshot that later messages do not change; an unlogged window gives an
    // empty list.
    return it == logs.end() ? std::vector<LoggedMessage>{} : it->second;
}

std::vector<UINT> logged_numbers(HWND hwnd) {
    std::vector<UINT> out;
    // message_log takes the lock itself, so none is held here.
    for (const auto& m : message_log(hwnd)) out.push_back(m.message);
    return out;
}

void log_new_windows() {
    auto g = lock_user();
    state().log_new = true;
}

void clear_message_logs() {
    auto g = lock_user();
    // Also ends log_new_windows, so windows made after this are not logged.
    state().logs.clear();
    state().log_new = false;
}

}  // namespace plat::user

using namespace plat::user;

// ---------------------------------------------------------------- classes

ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
    // Only string names are accepted, with nonnegative extra byte counts and at most 40000 extra
    // bytes per window.
    if (!wc || wc->cbSize != sizeof(WNDCLASSEXA) || !valid_class_name(wc->lpszClassName) ||
        IS_INTRESOURCE(wc->lpszClassName) || wc->cbClsExtra < 0 || wc->cbWndExtra < 0 ||
        wc->cbWndExtra > 40000) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto g = lock_user();
    UserState& s = state();
    std::string key = fold_name(wc->lpszClassName);
    // Refused when the same folded name is already registered by this instance or as a global
    // class. The same name under another instance, neither global, is allowed, and both classes
    // get the same atom.
    for (const auto& c : s.classes) {
        if (c->key == key && (c->info.hInstance == wc->hInstance || (c->info.style & CS_GLOBALCLASS))) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
    }
    auto cls = std::make_shared<WindowClass>();
    cls->name = wc->lpszClassName;
    cls->key = key;
    // A string menu name is copied into the class; an integer resource value stays in the stored
    // info instead.
    if (wc->lpszMenuName && !IS_INTRESOURCE(wc->lpszMenuName)) cls->menu_name = wc->lpszMenuName;
    cls->info = *wc;
    // The stored copy keeps no pointer into the caller's string; GetClassInfoExA hands back the
    // class's own copy of the name.
    cls->info.lpszClassName = nullptr;
    cls->info.lpszMenuName = IS_INTRESOURCE(wc->lpszMenuName) ? wc->lpszMenuName : nullptr;
    // Shares the map with register_name, so a class and a registered message of the same name get
    // the same number.
    auto [it, fresh] = s.atoms.emplace(key, s.next_atom);
    if (fresh) ++s.next_atom;
    cls->atom = it->second;
    s.classes.push_back(cls);
    return cls->atom;
}

// Only a class of exactly this instance is removed, whether global or not. System classes are
// skipped, and a class that still has windows fails with ERROR_CLASS_HAS_WINDOWS.
BOOL UnregisterClassA(LPCSTR class_name, HINSTANCE instance) {
    if (!valid_class_name(class_name)) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    auto g = lock_user();
    auto& list = state().classes;
    for (auto it = list.begin(); it != list.end(); ++it) {
        const auto& c = *it;
        bool named = IS_INTRESOURCE(class_name)
                         ? c->atom == static_cast<ATOM>(reinterpret_cast<std::uintptr_t>(class_name))
                         : c->key == fold_name(class_name);
        if (!named || c->info.hInstance != instance || c->system) continue;
        if (c->windows) {
            SetLastError(ERROR_CLASS_HAS_WINDOWS);
            return FALSE;
        }
        list.erase(it);
        return TRUE;
    }
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
}

BOOL GetClassInfoExA(HINSTANCE instance, LPCSTR class_name, LPWNDCLASSEXA wc) {
    if (!wc || !valid_class_name(class_name)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto g = lock_user();
    auto cls = find_class_locked(class_name, instance);
    if (!cls) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    *wc = cls->info;
    wc->cbSize = sizeof(WNDCLASSEXA);
    wc->lpszClassName = cls->name.c_str();  // lives as long as the class
    if (!cls->menu_name.empty()) wc->lpszMenuName = cls->menu_name.c_str();
    return TRUE;
}

// Copies at most size - 1 characters plus a terminator and truncates without error: the class
// "Button" in a buffer of 4 gives "But" and returns 3.
int GetClassNameA(HWND hwnd, LPSTR buffer, int size) {
    auto g = lock_user();
    Window* w = find_or_fail_locked(hwnd);
    if (!w) return 0;
    if (!buffer || size <= 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::size_t n = std::min<std::size_t>(w->cls->name.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, w->cls->name.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

// ---------------------------------------------------------------- creation and destruction

HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    HWND hwnd;
    CREATESTRUCTA cs{};
    {
        auto g = lock_user();
        UserState& s = state();
        if (!valid_class_name(class_name)) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        auto cls = find_class_locked(class_name, instance);
        if (!cls) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        HWND real_parent = kDesktopHandle;
        HWND owner = nullptr;
        // A WS_CHILD window needs an existing parent and lives under it. Any other window with a
        // parent stays under the desktop and is owned by that parent's root.
        if (style & WS_CHILD) {
            if (!parent) {
                SetLastError(ERROR_TLW_WITH_WSCHILD);
                return nullptr;
            }
            if (!find_or_fail_locked(parent)) return nullptr;
            real_parent = parent;
        } else if (parent && parent != kDesktopHandle) {
            if (!find_or_fail_locked(parent)) return nullptr;
            // A popup made with a child control as its parent is owned by that control's top-level
            // window.
            owner = root_locked(parent);
        }
        // CW_USEDEFAULT as x sets both x and y to 0, and y is then ignored. CW_USEDEFAULT as width
        // gives 640 by 480 at the top level and 0 by 0 under a parent.
        if (real_parent == kDesktopHandle) {
            if (x == CW_USEDEFAULT) x = y = 0;
            if (width == CW_USEDEFAULT) {
                width = kDefaultWidth;
                height = kDefaultHeight;
            }
            // An overlapped window always has a caption.
            if (!(style & (WS_POPUP | WS_CHILD))) style |= WS_CAPTION | WS_CLIPSIBLINGS;
        } else {
            if (x == CW_USEDEFAULT) x = y = 0;
            if (width == CW_USEDEFAULT) width = height = 0;
        }
        auto w = std::make_shared<Window>();
        w->cls = cls;
        w->queue = current_queue_ptr_locked();
        // WS_VISIBLE is held back here and applied by ShowWindow once the creation messages have
        // run.
        w->style = style & ~WS_VISIBLE;
        w->ex_style = ex_style;
        w->parent = real_parent;
        w->owner = owner;
        // Negative sizes clamp to 0: width -5 at x 10 gives a right edge of 10.
        w->window_rect = {x, y, x + std::max(width, 0), y + std::max(height, 0)};
        w->client_rect = w->window_rect;
        w->proc = cls->info.lpfnWndProc;
        w->instance = instance;
        // The menu argument is stored as the window id, which GetDlgCtrlID and GetDlgItem read.
        w->id = reinterpret_cast<LONG_PTR>(menu);
        w->extra.assign(static_cast<std::size_t>(cls->info.cbWndExtra), 0);
        hwnd = static_cast<HWND>(plat::handles().insert(w));
        w->hwnd = hwnd;
        s.windows.emplace(hwnd, w);
        if (s.log_new) s.logs[hwnd];
        ++cls->windows;
        // Never null: real_parent is either the desktop or a parent checked above under the same
        // lock.
        Window* p = find_locked(real_parent);
        // Children queue up behind their siblings, in creation order; top-level windows
        // come to the top.
        if (style & WS_CHILD)
            p->children.push_back(hwnd);
        else
            p->children.insert(p->children.begin(), hwnd);
        // Hidden until shown, it changes where no other window draws.
        cs = {param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style), window_name,
              class_name, ex_style};
    }
    // Rechecked after each message, because any procedure may destroy the window.
    auto alive = [hwnd] {
        auto g = lock_user();
        return find_locked(hwnd) != nullptr;
    };
    // A zero answer to WM_NCCREATE fails creation. The window then gets only WM_NCDESTROY, never
    // WM_DESTROY, and is freed at once.
    if (!call_window(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
        if (alive()) {
            call_window(hwnd, WM_NCDESTROY, 0, 0);
            std::vector<plat::Clock::TimerId> cancel;
            {
                auto g = lock_user();
                if (Window* w = find_locked(hwnd)) free_window_locked(w, cancel);
            }
            cancel_clock_timers(cancel);
        }
        return nullptr;
    }
    if (!alive()) return nullptr;
    RECT r;
    {
        auto g = lock_user();
        r = find_locked(hwnd)->window_rect;
    }
    // Given the window rectangle; whatever the procedure leaves in r becomes the client rectangle.
    call_window(hwnd, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&r));
    {
        auto g = lock_user();
        Window* w = find_locked(hwnd);
        if (!w) return nullptr;
        w->client_rect = r;
    }
    // -1 from WM_CREATE goes through the full DestroyWindow path, WM_DESTROY included.
    if (call_window(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        if (alive()) DestroyWindow(hwnd);
        return nullptr;
    }
    RECT client;
    {
        auto g = lock_user();
        Window* w = find_locked(hwnd);
        if (!w) return nullptr;
        client = w->client_rect;
    }
    // WM_SIZE carries the client width and height; WM_MOVE carries the client rectangle's left and
    // top.
    call_window(hwnd, WM_SIZE, SIZE_RESTORED,
                MAKELPARAM(client.right - client.left, client.bottom - client.top));
    call_window(hwnd, WM_MOVE, 0, MAKELPARAM(client.left, client.top));
    if ((style & WS_VISIBLE) && alive()) ShowWindow(hwnd, SW_SHOW);
    // A procedure may destroy the window while it is being shown, and then the call returns null.
    return alive() ? hwnd : nullptr;
}

// Only the window's own thread may destroy it, and never the desktop. A call for a window already
// being destroyed returns TRUE at once, which stops repeated destruction from messages sent below.
BOOL DestroyWindow(HWND hwnd) {
    std::vector<HWND> owned;
    bool visible;
    {
        auto g = lock_user();
        Window* w = find_or_fail_locked(hwnd);
        if (!w) return FALSE;
        if (hwnd == kDesktopHandle || w->queue != current_queue_ptr_locked()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (w->destroying) return TRUE;
        w->destroying = true;
        visible = (w->style & WS_VISIBLE) != 0;
        for (auto& [h, other] : state().windows)
            if (other->owner == hwnd && other->queue == w->queue) owned.push_back(h);
    }
    if (visible)
        set_window_pos(hwnd, nullptr, 0, 0, 0, 0,
                       SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    // Owned windows of the same thread are destroyed, each in full, before this window's own
    // destroy messages.
    for (HWND o : owned) DestroyWindow(o);

    // WM_DESTROY goes to the window, then down to its children; WM_NCDESTROY comes back up
    // from the deepest children, each window forgotten as soon as it has had it.
    std::vector<HWND> down, up;
    {
        auto g = lock_user();
        subtree_locked(hwnd, down);
        postorder_locked(hwnd, up);
        // Marking every descendant makes a nested DestroyWindow on any of them return TRUE at
        // once.
        for (HWND h : down)
            if (Window* w = find_locked(h)) w->destroying = true;
    }
    for (HWND h : down) send_to(h, WM_DESTROY, 0, 0);
    for (HWND h : up) {
        send_to(h, WM_NCDESTROY, 0, 0);
        std::vector<plat::Clock::TimerId> cancel;
        {
            auto g = lock_user();
            Window* w = find_locked(h);
            // A window already freed, for instance as a late child of an earlier one, is skipped.
            if (!w) continue;
            // Children made while the window was being destroyed go with it.
            std::vector<HWND> late;
            for (HWND c : w->children) postorder_locked(c, late);
            for (HWND l : late)
                if (Window* lw = find_locked(l)) free_window_locked(lw, cancel);
            free_window_locked(w, cancel);
        }
        cancel_clock_timers(cancel);
    }
    return TRUE;
}

namespace plat::user {

// A thread that ends takes its windows (and their descendants) with it, silently: its
// procedures cannot run any more.
void destroy_thread_windows_locked(const Queue* q, std::vector<Clock::TimerId>& cancel) {
    // No messages are sent. Every window of the queue counts as a root, and its descendants go
    // with it whatever their thread. Windows already freed in an earlier tree are skipped.
    UserState& s = state();
    std::vector<HWND> roots;
    for (auto& [h, w] : s.windows)
        if (w->queue.get() == q) roots.push_back(h);
    for (HWND r : roots) {
        std::vector<HWND> tree;
        postorder_locked(r, tree);
        for (HWND h : tree)
            if (Window* w = find_locked(h)) free_window_locked(w, cancel);
    }
}

}  // namespace plat::user

// ---------------------------------------------------------------- the tree

HWND GetDesktopWindow(void) {
    // Builds the state first, so the desktop exists before its handle is used.
    state();
    return kDesktopHandle;
}

BOOL IsWindow(HWND hwnd) {
    auto g = lock_user();
    return find_locked(hwnd) ? TRUE : FALSE;
}

// A child gives its parent, or null under the desktop. A popup gives its owner while that still
// exists, and an overlapped window gives null. Success is set, so callers can tell a null answer
// from a failure.
HWND GetParent(HWND hwnd) {
    auto g = lock_user();
    Window* w = find_or_fail_locked(hwnd);
    if (!w) return nullptr;
    SetLastError(ERROR_SUCCESS);
    if (w->style & WS_CHILD) return w->parent == kDesktopHandle ? nullptr : w->parent;
    if (w->style & WS_POPUP) return find_locked(w->owner) ? w->owner : nullptr;
    return nullptr;
}

// GA_PARENT gives the desktop for a top-level window. GA_ROOTOWNER starts from the root and
// follows owners while they exist.
HWND GetAncestor(HWND hwnd, UINT flags) {
    auto g = lock_user();
    Window* w = find_or_fail_locked(hwnd);
    if (!w || hwnd == kDesktopHandle) return nullptr;
    switch (flags) {
        case GA_PARENT:
            return w->parent;
        case GA_ROOT:
            return root_locked(hwnd);
        case GA_ROOTOWNER: {
            HWND r = root_locked(hwnd);
            for (Window* o = find_locked(r); o && find_locked(o->owner); o = find_locked(o->owner)) r = o->owner;
            return r;
        }
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
    }
}

// A null new parent means the desktop. Moving a window under itself or under one of its
// descendants is refused. The window goes to the front of its new parent's list; its styles are
// left as they are.
HWND SetParent(HWND child, HWND new_parent) {
    auto g = lock_user();
    Window* w = find_or_fail_locked(child);
    if (!w) return nullptr;
    if (!new_parent) new_parent = kDesktopHandle;
    Window* p = find_or_fail_locked(new_parent);
    if (!p) return nullptr;
    if (child == kDesktopHandle || new_parent == child || is_descendant_locked(child, new_parent)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HWND old = w->parent;
    unlink_locked(w);
    if (old == kDesktopHandle) plat::display::screen().forget(reinterpret_cast<plat::display::WindowId>(child));
    w->parent = new_parent;
    p->children.insert(p->children.begin(), child);
    visibility_changed_locked();
    if (new_parent == kDesktopHandle && (w->style & WS_VISIBLE)) {
        plat::display::Rect r{w->window_rect.left, w->window_rect.top, w->window_rect.right, w->window_rect.bottom};
        plat::display::screen().show(reinterpret_cast<plat::display::WindowId>(child), true, r, screen_kind(w));
    }
    return old;
}

// Siblings come in the order of the parent's children list: top-level windows newest first,
// children in creation order.
HWND GetWindow(HWND hwnd, UINT cmd) {
    auto g = lock_user();
    Window* w = find_or_fail_locked(hwnd);
    if (!w) return nullptr;
    SetLastError(ERROR_SUCCESS);
    if (cmd == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
    if (cmd == GW_OWNER) return find_locked(w->owner) ? w->owner : nullptr;
    Window* p = find_locked(w->parent);
    if (!p) return nullptr;
    const auto& sib = p->children;
    auto it = std::find(sib.begin(), sib.end(), hwnd);
    switch (cmd) {
        case GW_HWNDFIRST:
            return sib.front();
        case GW_HWNDLAST:
            return sib.back();
        case GW_HWNDNEXT:
            return it + 1 < sib.end() ? *(it + 1) : nullptr;
        case GW_HWNDPREV:
            return it != sib.begin() ? *(it - 1) : nullptr;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
    }
}

// With a parent, every descendant is listed in preorder; without one, only the top-level windows.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lparam) {
    if (!proc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<HWND> all;
    {
        auto g = lock_user();
        // Without a parent: the top-level windows alone.
        Window* w = find_or_fail_locked(parent ? parent : kDesktopHandle);
        if (!w) return FALSE;
        if (parent)
            for (HWND c : w->children) subtree_locked(c, all);
        else
            all = w->children;
    }
    // The list is taken first: windows made or destroyed by the callback do not upset it,
    // and a window destroyed meanwhile is skipped.
    for (HWND h : all) {
        if (!IsWindow(h)) continue;
        if (!proc(h, lparam)) break;
    }
    return TRUE;
}

// Climbs only through WS_CHILD windows, so a chain of owned popups is never followed.
BOOL IsChild(HWND parent, HWND hwnd) {
    auto g = lock_user();
    Window* w = find_locked(hwnd);
    while (w && (w->style & WS_CHILD)) {
        if (w->parent == parent) return TRUE;
        w = find_locked(w->parent);
    }
    return FALSE;
}

// A window that is not a child has no control id here and gives 0.
int GetDlgCtrlID(HWND hwnd) {
    auto g = lock_user();
    Window* w = find_or_fail_locked(hwnd);
    if (!w) return 0;
    return (w->style & WS_CHILD) ? static_cast<int>(w->id) : 0;
}

// Searches only direct children in list order and returns the first match. When none matches, it
// fails with ERROR_INVALID_WINDOW_HANDLE.
HWND GetDlgItem(HWND dialog, int id) {
    auto g = lock_user();
    Window* w = find_or_fail_locked(dialog);
    if (!w) return nullptr;
    for (HWND c : w->children) {
        Window* cw = find_locked(c);
        if (cw && static_cast<int>(cw->id) == id) return c;
    }
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
}

// The thread id comes from the window's queue, 0 without one; every window gets the current
// process id.
DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD process_id) {
    auto g = lock_user();
    Window* w = find_or_fail_locked(hwnd);
    if (!w) return 0;
    if (process_id) *process_id = static_cast<DWORD>(::getpid());
    return w->queue ? w->queue->thread_id : 0;
}

// ---------------------------------------------------------------- window data

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) {
    // Named indexes are handled first; any other index is a byte offset into the window's extra
    // bytes. GWLP_HWNDPARENT gives the parent for a child and the owner otherwise.
    auto g = lock_user();
    Window* w = find_or_fail_locked(hwnd);
    if (!w) return 0;
    switch (index) {
        case GWLP_WNDPROC:
            return reinterpret_cast<LONG_PTR>(w->proc);
        case GWLP_HINSTANCE:
            return reinterpret_cast<LONG_PTR>(w->instance);
        case GWLP_HWNDPARENT:
            return reinterpret_cast<LONG_PTR>((w->style & WS_CHILD) ? w->parent : w->owner);
        case GWLP_ID:
            return w->id;
        case GWL_STYLE:
            return static_cast<LONG_PTR>(w->style);
        case GWL_EXSTYLE:
            return static_cast<LONG_PTR>(w->ex_style);
        case GWLP_USERDATA:
            return w->user_data;
        default:
            if (LONG_PTR* slot = extra_slot_locked(w, index)) return *slot;
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
    }
}

LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
    // The style is read, then WM_STYLECHANGING may rewrite styleNew, and whatever value it leaves
    // is stored. The lock is released around each send, and the window is looked up again because
    // a procedure may destroy it.
    if (index == GWL_STYLE || index == GWL_EXSTYLE) {
        STYLESTRUCT ss{};
        {
            auto g = lock_user();
            Window* w = find_or_fail_locked(hwnd);
            if (!w) return 0;
            ss.styleOld = index == GWL_STYLE ? w->style : w->ex_style;
        }
        ss.styleNew = static_cast<DWORD>(value);
        send_to(hwnd, WM_STYLECHANGING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss));
        {
            auto g = lock_user();
            Window* w = find_or_fail_locked(hwnd);
            if (!w) return 0;
            (index == GWL_STYLE ? w->style : w->ex_style) = ss.styleNew;
            visibility_changed_locked();
        }
        send_to(hwnd, WM_STYLECHANGED, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss));
        return static_cast<LONG_PTR>(ss.styleOld);
    }
    auto g = lock_user();
    Window* w = find_or_fail_locked(hwnd);
    if (!w) return 0;
    LONG_PTR old;
    switch (index) {
        case GWLP_WNDPROC:
            // A null procedure is refused, so call_window only falls back to DefWindowProcA for
            // windows whose class had none.
            if (!value) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return 0;
            }
            old = reinterpret_cast<LONG_PTR>(w->proc);
            w->proc = reinterpret_cast<WNDPROC>(value);
            return old;
        case GWLP_HINSTANCE:
            old = reinterpret_cast<LONG_PTR>(w->instance);
            w->instance = reinterpret_cast<HINSTANCE>(value);
            return old;
        case GWLP_ID:
            old = w->id;
            w->id = value;
            return old;
        case GWLP_USERDATA:
            old = w->user_data;
            w->user_data = value;
            return old;
        default:
            if (LONG_PTR* slot = extra_slot_locked(w, index)) {
                old = *slot;
                *slot = value;
                return old;
            }
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
    }
}

// Reads the copy stored at registration, so GCLP_WNDPROC gives the class procedure even after a
// window's own procedure was replaced.
ULONG_PTR GetClassLongPtrA(HWND hwnd, int index) {
    auto g = lock_user();
    Window* w = find_or_fail_locked(hwnd);
    if (!w) return 0;
    const WNDCLASSEXA& c = w->cls->info;
    switch (index) {
        case GCLP_HBRBACKGROUND:
            return reinterpret_cast<ULONG_PTR>(c.hbrBackground);
        case GCLP_HCURSOR:
            return reinterpret_cast<ULONG_PTR>(c.hCursor);
        case GCLP_HICON:
            return reinterpret_cast<ULONG_PTR>(c.hIcon);
        case GCLP_HICONSM:
            return reinterpret_cast<ULONG_PTR>(c.hIconSm);
        case GCLP_HMODULE:
            return reinterpret_cast<ULONG_PTR>(c.hInstance);
        case GCLP_WNDPROC:
            return reinterpret_cast<ULONG_PTR>(c.lpfnWndProc);
        case GCL_STYLE:
            return c.style;
        case GCL_CBWNDEXTRA:
            return static_cast<ULONG_PTR>(c.cbWndExtra);
        default:
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
    }
}

LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    // A null procedure answers 0.
    if (!proc) return 0;
    return proc(hwnd, msg, wparam, lparam);
}

// ---------------------------------------------------------------- text

BOOL SetWindowTextA(HWND hwnd, LPCSTR text) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The procedure keeps the text; the result is whatever WM_SETTEXT answers, as a BOOL.
    return send_to(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int GetWindowTextA(HWND hwnd, LPSTR buffer, int size) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (!buffer || size <= 0) return 0;
    // Emptied first, so the buffer still holds a valid string if the procedure writes nothing.
    buffer[0] = '\0';
    return static_cast<int>(send_to(hwnd, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthA(HWND hwnd) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return static_cast<int>(send_to(hwnd, WM_GETTEXTLENGTH, 0, 0));
}
