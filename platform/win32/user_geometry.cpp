// Where windows are: frames, rectangles, coordinates, moving, showing and enabling.
#include <algorithm>
#include <utility>

#include "win32/user_internal.h"

namespace plat::user {
namespace {

// Computes where windows sit, from frame insets and client origins to screen rectangles, hit
// testing, moving, showing, enabling and the counted holds that keep an owner disabled while
// windows it owns are up. Each window's window_rect and client_rect are stored in its parent's
// client coordinates, and screen positions are built by adding client origins up the parent chain.
// Functions ending in _locked expect the user lock to be held. The public calls take that lock
// only to read or write state, and send messages, activate or call EnableWindow after releasing
// it. set_window_pos is the single path through which SetWindowPos, MoveWindow and ShowWindow
// change geometry and visibility.
int rect_width(const RECT& r) { return r.right - r.left; }
int rect_height(const RECT& r) { return r.bottom - r.top; }
bool contains(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }
RECT offset(RECT r, int dx, int dy) { return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

// Recurses down the visible, enabled children that are not in `skip` and returns the deepest one
// under `pt`. A point on w's frame, outside its client area, returns w itself. Child rectangles
// are compared with `pt` made relative to w's client origin, because children store rectangles in
// their parent's client coordinates. Siblings are tried in list order, so the one nearest the
// front wins.
HWND descend_locked(Window* w, POINT pt, const std::vector<HWND>& skip) {
    if (contains(client_rect_screen_locked(w), pt)) {
        POINT origin = client_origin_locked(w);
        POINT local{pt.x - origin.x, pt.y - origin.y};
        for (HWND c : w->children) {
            Window* cw = find_locked(c);
            if (!cw || std::find(skip.begin(), skip.end(), c) != skip.end() || !(cw->style & WS_VISIBLE) ||
                (cw->style & WS_DISABLED))
                continue;
            if (contains(cw->window_rect, local)) return descend_locked(cw, pt, skip);
        }
    }
    return w->hwnd;
}

// A candidate must be a visible, enabled, non-destroying top-level window on queue q, other than
// `gone`, and not marked by never_active. A null w is rejected.
bool can_take_activation_locked(const Window* w, const Queue* q, HWND gone) {
    return w && w->hwnd != gone && w->queue.get() == q && w->parent == desktop_handle() &&
           (w->style & WS_VISIBLE) && !(w->style & WS_DISABLED) && !w->destroying && !never_active(w);
}

// The top-level window of the queue to take the activation from `gone`: its owner, else
// the next in the order of the screen.
HWND next_active_locked(const Queue* q, HWND gone) {
    if (Window* g = find_locked(gone))
        if (Window* o = find_locked(g->owner); can_take_activation_locked(o, q, gone)) return o->hwnd;
    Window* d = find_locked(desktop_handle());
    for (HWND h : d->children)
        if (can_take_activation_locked(find_locked(h), q, gone)) return h;
    return nullptr;
}

// Moves w within its parent's child list, where the front of the list is the top of the z-order.
// HWND_BOTTOM appends. HWND_TOP, HWND_TOPMOST and HWND_NOTOPMOST insert at the front. Any other
// handle places w just after that sibling. The erase runs before the search, so an `after` equal
// to w itself, or one that is not a sibling, falls back to the front.
void reorder_locked(Window* w, HWND after) {
    Window* p = find_locked(w->parent);
    if (!p) return;
    auto& list = p->children;
    list.erase(std::remove(list.begin(), list.end(), w->hwnd), list.end());
    if (after == HWND_BOTTOM) {
        list.push_back(w->hwnd);
        return;
    }
    auto it = std::find(list.begin(), list.end(), after);
    if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST || it == list.end())
        list.insert(list.begin(), w->hwnd);
    else
        list.insert(it + 1, w->hwnd);
}

display::Rect to_display(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

// A window shown or resized paints again; where a child was hidden or moved from, its
// parent paints again.
void repaint_after_move(HWND hwnd, bool top_level, const RECT& before, const RECT& after, UINT flags) {
    // The hooks are copied under the lock and called after it is released. A top-level window that
    // only moved is not invalidated, because its screen surface moves with it.
    PaintHooks hooks;
    HWND parent;
    {
        auto g = lock_user();
        hooks = state().paint_hooks;
        Window* w = find_locked(hwnd);
        if (!w || !hooks.invalidate || (flags & SWP_NOREDRAW)) return;
        parent = w->parent;
    }
    bool moved = before.left != after.left || before.top != after.top;
    bool sized = rect_width(before) != rect_width(after) || rect_height(before) != rect_height(after);
    if ((flags & SWP_SHOWWINDOW) || sized || (moved && !top_level)) hooks.invalidate(hwnd, nullptr);
    if (!top_level && ((flags & SWP_HIDEWINDOW) || moved || sized)) hooks.invalidate(parent, &before);
}

}  // namespace

// Thick frames take precedence over dialog frames, and dialog frames over thin borders. Only
// horizontal metrics are read, and the result is used for all four sides.
int frame_edge(DWORD style, DWORD ex_style) {
    if (style & WS_THICKFRAME) return GetSystemMetrics(SM_CXFRAME);
    if ((style & WS_DLGFRAME) || (ex_style & WS_EX_DLGMODALFRAME)) return GetSystemMetrics(SM_CXDLGFRAME);
    if (style & WS_BORDER) return GetSystemMetrics(SM_CXBORDER);
    return 0;
}

// Client edges add to the frame on every side. The caption is added only when both bits of
// WS_CAPTION are set. For example, an edge of 4 and a caption height of 19 give insets of 4, 23,
// 4, 4.
RECT frame_insets(DWORD style, DWORD ex_style) {
    int edge = frame_edge(style, ex_style);
    if (ex_style & WS_EX_CLIENTEDGE) edge += GetSystemMetrics(SM_CXEDGE);
    if (ex_style & WS_EX_STATICEDGE) edge += GetSystemMetrics(SM_CXBORDER);
    RECT in{edge, edge, edge, edge};
    if ((style & WS_CAPTION) == WS_CAPTION)
        in.top += GetSystemMetrics((ex_style & WS_EX_TOOLWINDOW) ? SM_CYSMCAPTION : SM_CYCAPTION);
    if (style & WS_VSCROLL) in.right += GetSystemMetrics(SM_CXVSCROLL);
    if (style & WS_HSCROLL) in.bottom += GetSystemMetrics(SM_CYHSCROLL);
    return in;
}

// Adds each ancestor's client offset, up to and including the desktop, to w's own client offset.
// The result is w's client origin in screen coordinates.
POINT client_origin_locked(const Window* w) {
    POINT o{w->client_rect.left, w->client_rect.top};
    for (const Window* p = find_locked(w->parent); p; p = find_locked(p->parent)) {
        o.x += p->client_rect.left;
        o.y += p->client_rect.top;
        if (p->hwnd == desktop_handle()) break;
    }
    return o;
}

// A window with no parent is already in screen coordinates. Otherwise its rectangle is shifted by
// the parent's client origin.
RECT window_rect_screen_locked(const Window* w) {
    const Window* p = find_locked(w->parent);
    if (!p) return w->window_rect;
    POINT o = client_origin_locked(p);
    return offset(w->window_rect, o.x, o.y);
}

RECT client_rect_screen_locked(const Window* w) {
    POINT o = client_origin_locked(w);
    return {o.x, o.y, o.x + rect_width(w->client_rect), o.y + rect_height(w->client_rect)};
}

// The result is cached on the window and recomputed only when the visibility generation differs
// from visible_at. A window is visible if it has WS_VISIBLE and either is the desktop or has a
// visible parent, checked recursively.
bool visible_locked(const Window* w) {
    if (!w) return false;
    const std::uint64_t now = visibility_generation_locked();
    if (w->visible_at != now) {
        w->visible = (w->style & WS_VISIBLE) &&
                     (w->hwnd == desktop_handle() || visible_locked(find_locked(w->parent)));
        w->visible_at = now;
    }
    return w->visible;
}

// A window is blocked if it, or any ancestor below the desktop, is disabled. The desktop's own
// style is never consulted.
bool input_blocked_locked(const Window* w) {
    for (; w && w->hwnd != desktop_handle(); w = find_locked(w->parent))
        if (w->style & WS_DISABLED) return true;
    return false;
}

// Works like input_blocked_locked, with one exception for disabled windows. A disabled top-level
// window lets the pointer through when a pass-through holder was met on the way up and every one
// of its holds is an open hold. For example, holds 2 and open_holds 2 let it through, while holds
// 2 and open_holds 1 block.
bool pointer_blocked_locked(const Window* w) {
    bool through = false;
    for (; w && w->hwnd != desktop_handle(); w = find_locked(w->parent)) {
        through = through || w->pointer_through_hold;
        if (!(w->style & WS_DISABLED)) continue;
        const bool open = through && w->parent == desktop_handle() && w->holds > 0 && w->open_holds == w->holds;
        if (!open) return true;
    }
    return false;
}

// Searches top-level windows front to back for a visible, enabled, live window owned by `owner`.
// One on the owner's own queue is returned at once. With any_thread set, the frontmost match on
// another queue is kept as a fallback.
HWND enabled_owned_locked(HWND owner, bool any_thread) {
    Window* o = find_locked(owner);
    if (!o) return nullptr;
    HWND elsewhere = nullptr;
    for (HWND h : find_locked(desktop_handle())->children) {
        Window* w = find_locked(h);
        if (!w || w->owner != owner || !(w->style & WS_VISIBLE) || (w->style & WS_DISABLED) || w->destroying ||
            never_active(w) || !w->queue || w->queue->dead)
            continue;
        if (w->queue == o->queue) return h;
        if (any_thread && !elsewhere) elsewhere = h;
    }
    return elsewhere;
}

namespace {

// The owner's WM_ENABLE, for an owner of another thread: posted, so that a worker never
// waits for the user-interface thread.
void post_enable_locked(Window* o, bool enable) {
    if (o->queue)
        post_locked(*o->queue, MSG{o->hwnd, WM_ENABLE, static_cast<WPARAM>(enable), 0, Clock::now_ms(), state().cursor_pos});
}

// The holder's part in its owner's holds that let pass-through windows take the pointer.
void drop_open_hold_locked(Window* w, Window* o) {
    if (!w || !w->holding_lets_through) return;
    w->holding_lets_through = false;
    if (o && o->open_holds > 0) --o->open_holds;
}

}  // namespace

// Called with the lock held. It clears the holder's link and reduces the owner's count. When the
// last hold goes, it re-enables a disabled owner through its style and a posted WM_ENABLE rather
// than through EnableWindow. A count that is already zero or below is left unchanged.
void release_hold_locked(Window* w) {
    Window* o = w ? find_locked(w->holding) : nullptr;
    drop_open_hold_locked(w, o);
    if (w) w->holding = nullptr;
    if (!o || o->holds <= 0 || --o->holds > 0 || !(o->style & WS_DISABLED)) return;
    o->style &= ~WS_DISABLED;
    post_enable_locked(o, true);
}

// Holds nest. Only the first hold disables the owner, and later holds just count. An owner that is
// already disabled without any holds is refused, and its count stays at zero. For an owner on
// another queue, the style is changed under the lock and WM_ENABLE is posted, so this thread never
// waits on the owner's thread.
bool hold_owner(HWND owner) {
    bool ours;
    {
        auto g = lock_user();
        Window* o = find_locked(owner);
        if (!o) return false;
        if (o->holds > 0) {
            ++o->holds;
            return true;
        }
        if (o->style & WS_DISABLED) return false;  // disabled by other means: left so
        o->holds = 1;
        ours = o->queue == current_queue_ptr_locked();
        if (!ours) {
            o->style |= WS_DISABLED;
            post_enable_locked(o, false);
            return true;
        }
    }
    // On the owner's own thread the focus leaves it as EnableWindow takes it away.
    EnableWindow(owner, FALSE);
    return true;
}

// Only the release that brings the count to zero does anything, and only if the owner is still
// disabled. As in hold_owner, the owner's own thread goes through EnableWindow, which is called
// after the lock is released.
void unhold_owner(HWND owner) {
    {
        auto g = lock_user();
        Window* o = find_locked(owner);
        if (!o || o->holds <= 0 || --o->holds > 0 || !(o->style & WS_DISABLED)) return;
        if (o->queue != current_queue_ptr_locked()) {
            o->style &= ~WS_DISABLED;
            post_enable_locked(o, true);
            return;
        }
    }
    EnableWindow(owner, TRUE);
}

// Links `window` to the owner it holds. The owner's holds count is not touched here. A
// pass-through holder also adds to the owner's open_holds, which pointer_blocked_locked compares
// against holds.
void attach_hold(HWND window, HWND owner, bool lets_through) {
    auto g = lock_user();
    Window* w = find_locked(window);
    if (!w) return;
    w->holding = owner;
    if (!lets_through) return;
    Window* o = find_locked(owner);
    if (!o) return;
    w->holding_lets_through = true;
    ++o->open_holds;
}

void release_hold(HWND window) {
    HWND owner;
    {
        auto g = lock_user();
        Window* w = find_locked(window);
        if (!w || !w->holding) return;
        drop_open_hold_locked(w, find_locked(w->holding));
        // The link is cleared under the lock before unhold_owner runs, so a repeated release_hold
        // returns early and cannot drop the owner's count twice.
        owner = std::exchange(w->holding, nullptr);
    }
    unhold_owner(owner);
}

// Searches top-level windows front to back and descends into the first visible one, not in `skip`,
// whose screen rectangle contains `pt`. Disabled top-level windows are not skipped here, unlike
// disabled children.
HWND window_from_point_locked(POINT pt, const std::vector<HWND>& skip) {
    Window* d = find_locked(desktop_handle());
    for (HWND h : d->children) {
        Window* w = find_locked(h);
        if (!w || std::find(skip.begin(), skip.end(), h) != skip.end() || !(w->style & WS_VISIBLE)) continue;
        if (contains(window_rect_screen_locked(w), pt)) return descend_locked(w, pt, skip);
    }
    return nullptr;
}

HWND window_from_point_locked(POINT pt, HWND skip) {
    return window_from_point_locked(pt, std::vector<HWND>{skip});
}

bool set_window_pos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
    // wp carries the caller's request. The WM_WINDOWPOSCHANGING handler may rewrite it, and
    // WM_WINDOWPOSCHANGED later reports it.
    WINDOWPOS wp{hwnd, after, x, y, cx, cy, flags};
    RECT old_window, old_client;
    bool was_active;
    bool top_level;
    bool ours;
    {
        auto g = lock_user();
        Window* w = find_or_fail_locked(hwnd);
        if (!w) return false;
        if (hwnd == desktop_handle()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        old_window = w->window_rect;
        old_client = w->client_rect;
        // wp is in the parent's client coordinates, like window_rect, so SWP_NOMOVE and SWP_NOSIZE
        // keep the stored values.
        if (flags & SWP_NOMOVE) {
            wp.x = old_window.left;
            wp.y = old_window.top;
        }
        if (flags & SWP_NOSIZE) {
            wp.cx = rect_width(old_window);
            wp.cy = rect_height(old_window);
        }
        top_level = w->parent == desktop_handle();
        ours = w->queue && w->queue == current_queue_ptr_locked();
        was_active = w->queue && w->queue->active == hwnd;
    }
    // Messages are sent outside the lock, and the window is looked up again afterwards because a
    // handler may have destroyed it.
    if (!(flags & SWP_NOSENDCHANGING)) send_to(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
    wp.cx = std::max(wp.cx, 0);
    wp.cy = std::max(wp.cy, 0);
    RECT window{wp.x, wp.y, wp.x + wp.cx, wp.y + wp.cy};
    RECT client;
    // A new size or frame asks the window for its client area through WM_NCCALCSIZE. Otherwise the
    // old client area just shifts with the move. For example, window (10,10,110,60) moved to
    // (20,15) shifts client (13,30,107,57) to (23,35,117,62).
    if (rect_width(window) != rect_width(old_window) || rect_height(window) != rect_height(old_window) ||
        (wp.flags & SWP_FRAMECHANGED)) {
        client = window;
        send_to(hwnd, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&client));
    } else {
        client = offset(old_client, window.left - old_window.left, window.top - old_window.top);
    }
    {
        auto g = lock_user();
        Window* w = find_or_fail_locked(hwnd);
        if (!w) return false;
        w->window_rect = window;
        w->client_rect = client;
        if (!(wp.flags & SWP_NOZORDER)) reorder_locked(w, wp.hwndInsertAfter);
        if (wp.flags & SWP_SHOWWINDOW) w->style |= WS_VISIBLE;
        if (wp.flags & SWP_HIDEWINDOW) w->style &= ~WS_VISIBLE;
        if (wp.flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW))
            visibility_changed_locked();
        else
            layout_changed_locked();
        if (top_level) {
            auto id = reinterpret_cast<display::WindowId>(hwnd);
            if (wp.flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW)) {
                if (w->style & WS_VISIBLE)
                    display::screen().owner(id, find_locked(w->owner) ? reinterpret_cast<display::WindowId>(w->owner) : 0);
                display::screen().show(id, (w->style & WS_VISIBLE) != 0, to_display(window), screen_kind(w));
            }
            else if (window.left != old_window.left || window.top != old_window.top ||
                     rect_width(window) != rect_width(old_window) || rect_height(window) != rect_height(old_window))
                display::screen().move(id, to_display(window));
        }
        // These two flags are set only from the computed client rectangles. SetWindowPos strips
        // them from caller input, so WM_WINDOWPOSCHANGED sees only facts.
        if (rect_width(client) == rect_width(old_client) && rect_height(client) == rect_height(old_client))
            wp.flags |= SWP_NOCLIENTSIZE;
        if (client.left == old_client.left && client.top == old_client.top) wp.flags |= SWP_NOCLIENTMOVE;
    }
    send_to(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
    repaint_after_move(hwnd, top_level, old_window, window, wp.flags);
    // A window modal to its owner gives the owner back before the activation moves on.
    if (top_level && (wp.flags & SWP_HIDEWINDOW)) release_hold(hwnd);
    // Activation changes only for top-level windows on the calling thread's queue. Hiding the
    // active one passes activation to its owner or to the frontmost eligible window.
    if (top_level && ours) {
        if ((wp.flags & SWP_SHOWWINDOW) && !(wp.flags & SWP_NOACTIVATE)) {
            activate(hwnd, WA_ACTIVE);
        } else if ((wp.flags & SWP_HIDEWINDOW) && was_active) {
            HWND next;
            {
                auto g = lock_user();
                next = next_active_locked(&current_queue_locked(), hwnd);
            }
            activate(next, WA_ACTIVE);
        }
    }
    if (top_level && (wp.flags & SWP_HIDEWINDOW)) {
        auto g = lock_user();
        pass_foreground_locked(hwnd);
    }
    return true;
}

}  // namespace plat::user

using namespace plat::user;

BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
    // Returns TRUE or FALSE from set_window_pos. Client-change flags passed in by the caller are
    // removed before the call.
    return set_window_pos(hwnd, insert_after, x, y, cx, cy, flags & ~(SWP_NOCLIENTSIZE | SWP_NOCLIENTMOVE)) ? TRUE
                                                                                                          : FALSE;
}

// Never changes the z-order or activation. A false `repaint` becomes SWP_NOREDRAW, which
// suppresses the invalidations in repaint_after_move.
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
    UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0u : static_cast<UINT>(SWP_NOREDRAW));
    return set_window_pos(hwnd, nullptr, x, y, width, height, flags) ? TRUE : FALSE;
}

// Returns whether the window was visible before the call. Any command other than SW_HIDE shows the
// window, but only the listed commands also activate a top-level window. WM_SHOWWINDOW is sent
// only when visibility actually changes.
BOOL ShowWindow(HWND hwnd, int cmd) {
    bool was;
    bool top_level;
    {
        auto g = lock_user();
        Window* w = find_or_fail_locked(hwnd);
        if (!w) return FALSE;
        was = (w->style & WS_VISIBLE) != 0;
        top_level = w->parent == desktop_handle();
    }
    bool show = cmd != SW_HIDE;
    bool activates = show && top_level &&
                     (cmd == SW_SHOW || cmd == SW_SHOWNORMAL || cmd == SW_SHOWMAXIMIZED || cmd == SW_RESTORE ||
                      cmd == SW_SHOWDEFAULT);
    if (show != was) {
        send_to(hwnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
        UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW) |
                     (activates ? 0u : static_cast<UINT>(SWP_NOACTIVATE));
        set_window_pos(hwnd, nullptr, 0, 0, 0, 0, flags);
    } else if (activates) {
        bool ours;
        {
            auto g = lock_user();
            Window* w = find_locked(hwnd);
            ours = w && w->queue == current_queue_ptr_locked();
        }
        if (ours) activate(hwnd, WA_ACTIVE);
    }
    return was ? TRUE : FALSE;
}

// Returns whether the window was disabled before the call. A request that matches the current
// state returns early and sends no WM_ENABLE.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
    bool was_disabled;
    bool drop_focus = false;
    {
        auto g = lock_user();
        Window* w = find_or_fail_locked(hwnd);
        if (!w) return FALSE;
        was_disabled = (w->style & WS_DISABLED) != 0;
        if (was_disabled == !enable) return was_disabled ? TRUE : FALSE;
        if (enable) {
            w->style &= ~WS_DISABLED;
        } else {
            w->style |= WS_DISABLED;
            Queue* q = w->queue.get();
            // The focus is dropped only when the calling thread's queue has it on this window or
            // on one of its descendants.
            drop_focus = q && q == &current_queue_locked() &&
                         (q->focus == hwnd || is_descendant_locked(hwnd, q->focus));
            // Its window has the focus back when it is active again (a modal dialog's owner
            // is disabled while the dialog runs).
            if (drop_focus)
                if (Window* root = find_locked(root_locked(q->focus))) root->last_focus = q->focus;
        }
    }
    // A disabled window cannot keep the keyboard focus.
    if (drop_focus) SetFocus(nullptr);
    send_to(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return was_disabled ? TRUE : FALSE;
}

// Answers through the cached recursive check, so a window with WS_VISIBLE under a hidden parent
// reports FALSE.
BOOL IsWindowVisible(HWND hwnd) {
    auto g = lock_user();
    Window* w = find_locked(hwnd);
    return w && visible_locked(w) ? TRUE : FALSE;
}

// Reads only this window's own flag. A disabled parent does not make the child report FALSE here.
BOOL IsWindowEnabled(HWND hwnd) {
    auto g = lock_user();
    Window* w = find_locked(hwnd);
    return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

namespace {

// The window is checked before the output pointer, so a bad handle reports its own error even when
// `rect` is null.
template <class Read>
BOOL read_rect(HWND hwnd, LPRECT rect, Read read) {
    auto g = lock_user();
    Window* w = find_or_fail_locked(hwnd);
    if (!w) return FALSE;
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *rect = read(w);
    return TRUE;
}

}  // namespace

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
    return read_rect(hwnd, rect, [](const Window* w) { return window_rect_screen_locked(w); });
}

// The origin is always 0,0. Only the client area's width and height are reported.
BOOL GetClientRect(HWND hwnd, LPRECT rect) {
    return read_rect(hwnd, rect, [](const Window* w) {
        return RECT{0, 0, rect_width(w->client_rect), rect_height(w->client_rect)};
    });
}

// Grows the client rectangle outward by the frame insets. With `menu` set, the menu bar height is
// also added above the caption.
BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD ex_style) {
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Scroll bars are not part of the frame that this adds.
    RECT in = frame_insets(style & ~(WS_VSCROLL | WS_HSCROLL), ex_style);
    rect->left -= in.left;
    rect->top -= in.top + (menu ? GetSystemMetrics(SM_CYMENU) : 0);
    rect->right += in.right;
    rect->bottom += in.bottom;
    return TRUE;
}

// A null handle stands for the desktop. Points are shifted by the difference between the two
// client origins. For example, from origin (100,50) to origin (30,20) the points move by (70,30).
// The return value packs dx into the low word and dy into the high word, truncated to 16 bits
// each. The last error is cleared so that a zero return can still be read as success.
int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
    auto g = lock_user();
    Window* f = find_or_fail_locked(from ? from : desktop_handle());
    Window* t = find_or_fail_locked(to ? to : desktop_handle());
    if (!f || !t) return 0;
    POINT a = client_origin_locked(f);
    POINT b = client_origin_locked(t);
    int dx = a.x - b.x, dy = a.y - b.y;
    if (points)
        for (UINT i = 0; i < count; ++i) {
            points[i].x += dx;
            points[i].y += dy;
        }
    SetLastError(ERROR_SUCCESS);
    return static_cast<int>(MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy)));
}

namespace {

// One point between a window's client area and the screen; `hwnd` must be a window.
BOOL map_one_point(HWND hwnd, HWND from, HWND to, LPPOINT point) {
    if (!point) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A null `hwnd` would be taken by MapWindowPoints as the desktop, so the handle is checked
    // here first.
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    MapWindowPoints(from, to, point, 1);
    return TRUE;
}

}  // namespace

BOOL ClientToScreen(HWND hwnd, LPPOINT point) { return map_one_point(hwnd, hwnd, nullptr, point); }
BOOL ScreenToClient(HWND hwnd, LPPOINT point) { return map_one_point(hwnd, nullptr, hwnd, point); }

// Nothing is skipped apart from a null entry, and the search starts at the frontmost top-level
// window.
HWND WindowFromPoint(POINT point) {
    auto g = lock_user();
    return window_from_point_locked(point, nullptr);
}
