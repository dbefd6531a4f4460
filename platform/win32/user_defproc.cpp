// The default window procedure.
#include <algorithm>

#include "win32/text.h"
#include "win32/user_hooks.h"
#include "win32/user_internal.h"

namespace plat::user {
namespace {

bool inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

LRESULT hit_test(HWND hwnd, POINT pt) {
    auto g = lock_user();
    Window* w = find_locked(hwnd);
    if (!w) return HTNOWHERE;
    RECT wr = window_rect_screen_locked(w);
    RECT cr = client_rect_screen_locked(w);
    if (!inside(wr, pt)) return HTNOWHERE;
    if (inside(cr, pt)) return HTCLIENT;
    DWORD style = w->style;
    if ((style & WS_VSCROLL) && pt.x >= cr.right && pt.x < cr.right + GetSystemMetrics(SM_CXVSCROLL) &&
        pt.y >= cr.top && pt.y < cr.bottom)
        return HTVSCROLL;
    if ((style & WS_HSCROLL) && pt.y >= cr.bottom && pt.y < cr.bottom + GetSystemMetrics(SM_CYHSCROLL) &&
        pt.x >= cr.left && pt.x < cr.right)
        return HTHSCROLL;
    int edge = frame_edge(style, w->ex_style);
    if (style & WS_THICKFRAME) {
        bool left = pt.x < wr.left + edge, right = pt.x >= wr.right - edge;
        bool top = pt.y < wr.top + edge, bottom = pt.y >= wr.bottom - edge;
        if (left || right || top || bottom) {
            // The sizing corners reach along the edges beyond the frame's own thickness.
            int corner = GetSystemMetrics(SM_CXSIZE);
            bool near_top = pt.y < wr.top + corner, near_bottom = pt.y >= wr.bottom - corner;
            bool near_left = pt.x < wr.left + corner, near_right = pt.x >= wr.right - corner;
            if (left) return near_top ? HTTOPLEFT : near_bottom ? HTBOTTOMLEFT : HTLEFT;
            if (right) return near_top ? HTTOPRIGHT : near_bottom ? HTBOTTOMRIGHT : HTRIGHT;
            if (top) return near_left ? HTTOPLEFT : near_right ? HTTOPRIGHT : HTTOP;
            return near_left ? HTBOTTOMLEFT : near_right ? HTBOTTOMRIGHT : HTBOTTOM;
        }
    }
    if ((style & WS_CAPTION) == WS_CAPTION) {
        int top = wr.top + edge;
        int height = GetSystemMetrics((w->ex_style & WS_EX_TOOLWINDOW) ? SM_CYSMCAPTION : SM_CYCAPTION);
        if (pt.y >= top && pt.y < top + height) return HTCAPTION;
    }
    return HTBORDER;
}

// The parent that a child passes cursor, activation and context-menu questions to.
HWND asking_parent(HWND hwnd) {
    auto g = lock_user();
    Window* w = find_locked(hwnd);
    if (!w || !(w->style & WS_CHILD) || w->parent == desktop_handle()) return nullptr;
    return w->parent;
}

LPCSTR cursor_for_hit(LRESULT hit) {
    switch (hit) {
        case HTLEFT:
        case HTRIGHT:
            return IDC_SIZEWE;
        case HTTOP:
        case HTBOTTOM:
            return IDC_SIZENS;
        case HTTOPLEFT:
        case HTBOTTOMRIGHT:
            return IDC_SIZENWSE;
        case HTTOPRIGHT:
        case HTBOTTOMLEFT:
            return IDC_SIZENESW;
        default:
            return IDC_ARROW;
    }
}

LRESULT set_cursor(HWND hwnd, WPARAM wparam, LPARAM lparam) {
    if (HWND parent = asking_parent(hwnd))
        if (send_to(parent, WM_SETCURSOR, wparam, lparam)) return TRUE;
    // A parent asked on behalf of a child leaves the cursor to the child.
    if (reinterpret_cast<HWND>(wparam) != hwnd) return FALSE;
    auto hit = static_cast<SHORT>(LOWORD(lparam));
    if (hit == HTERROR) return FALSE;
    if (hit == HTCLIENT) {
        HCURSOR c;
        {
            auto g = lock_user();
            Window* w = find_locked(hwnd);
            c = w ? w->cls->info.hCursor : nullptr;
        }
        if (c) SetCursor(c);
        return FALSE;
    }
    SetCursor(LoadCursorA(nullptr, cursor_for_hit(hit)));
    return FALSE;
}

void store_text(HWND hwnd, LPCSTR text) {
    std::u16string wide = text ? utf8_to_utf16(text) : std::u16string();
    auto g = lock_user();
    Window* w = find_locked(hwnd);
    if (!w) return;
    w->text = std::move(wide);
    // A top-level window's text is the caption the screen's window manager shows.
    if (w->parent == desktop_handle())
        display::screen().caption(reinterpret_cast<display::WindowId>(hwnd), utf16_to_utf8(w->text));
}

std::string narrow_text(HWND hwnd) {
    auto g = lock_user();
    Window* w = find_locked(hwnd);
    return w ? utf16_to_utf8(w->text) : std::string();
}

LRESULT copy_text(HWND hwnd, WPARAM size, LPARAM buffer) {
    auto* out = reinterpret_cast<char*>(buffer);
    if (!out || size == 0) return 0;
    std::string text = narrow_text(hwnd);
    std::size_t n = std::min<std::size_t>(text.size(), size - 1);
    // Never cut a character in two.
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), out);
    out[n] = '\0';
    return static_cast<LRESULT>(n);
}

LRESULT after_move(HWND hwnd, const WINDOWPOS* wp) {
    if (!wp) return 0;
    RECT client;
    {
        auto g = lock_user();
        Window* w = find_locked(hwnd);
        if (!w) return 0;
        client = w->client_rect;
    }
    if (!(wp->flags & SWP_NOCLIENTSIZE))
        send_to(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right - client.left, client.bottom - client.top));
    if (!(wp->flags & SWP_NOCLIENTMOVE)) send_to(hwnd, WM_MOVE, 0, MAKELPARAM(client.left, client.top));
    return 0;
}

bool never_active_root(HWND hwnd) {
    auto g = lock_user();
    Window* w = find_locked(root_locked(hwnd));
    return w && never_active(w);
}

// The window that had the focus in the top-level window `hwnd` when it was deactivated,
// while it is still there to take it; else `hwnd`.
HWND focus_to_restore(HWND hwnd) {
    auto g = lock_user();
    Window* w = find_locked(hwnd);
    if (!w) return hwnd;
    HWND last = w->last_focus;
    w->last_focus = nullptr;
    Window* l = find_locked(last);
    if (!l || !is_descendant_locked(hwnd, last) || !visible_locked(l) || input_blocked_locked(l)) return hwnd;
    return last;
}

// Alt pressed: its release opens the menu unless another key or a button comes first.
void mark_menu_key() {
    auto g = lock_user();
    current_queue_locked().menu_key_pending = true;
}

// Whether the Alt being let go was pressed alone; it is so once.
bool take_menu_key() {
    auto g = lock_user();
    Queue& q = current_queue_locked();
    bool alone = q.menu_key_pending;
    q.menu_key_pending = false;
    return alone;
}

// The keyboard asks the top-level window for its menu: `letter` chooses one of its
// titles, 0 highlights the first.
void open_menu_by_key(HWND hwnd, WPARAM letter) {
    send_to(GetAncestor(hwnd, GA_ROOT), WM_SYSCOMMAND, SC_KEYMENU, static_cast<LPARAM>(letter));
}

PaintHooks paint_hooks() {
    auto g = lock_user();
    return state().paint_hooks;
}

// A window with a caption draws its text and its activation there: the frame paints again.
void redraw_caption(HWND hwnd) {
    bool caption;
    {
        auto g = lock_user();
        Window* w = find_locked(hwnd);
        caption = w && (w->style & WS_CAPTION) == WS_CAPTION;
    }
    if (!caption) return;
    if (auto hook = paint_hooks().frame_changed) hook(hwnd);
}

constexpr LPARAM kContextMenuFromKeyboard = static_cast<LPARAM>(static_cast<DWORD>(-1));

}  // namespace
}  // namespace plat::user

using namespace plat::user;

LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case WM_NCCREATE: {
            auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lparam);
            if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) store_text(hwnd, cs->lpszName);
            return TRUE;
        }
        case WM_NCCALCSIZE: {
            auto* r = reinterpret_cast<RECT*>(lparam);
            if (!r) return 0;
            DWORD style = 0, ex_style = 0;
            {
                auto g = lock_user();
                Window* w = find_locked(hwnd);
                if (!w) return 0;
                style = w->style;
                ex_style = w->ex_style;
            }
            RECT in = frame_insets(style, ex_style);
            r->left += in.left;
            r->top += in.top;
            r->right = std::max(r->left, r->right - in.right);
            r->bottom = std::max(r->top, r->bottom - in.bottom);
            return 0;
        }
        case WM_NCHITTEST:
            return hit_test(hwnd, {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
        case WM_SETCURSOR:
            return set_cursor(hwnd, wparam, lparam);
        case WM_MOUSEACTIVATE:
            if (HWND parent = asking_parent(hwnd))
                if (LRESULT r = send_to(parent, WM_MOUSEACTIVATE, wparam, lparam)) return r;
            return never_active_root(hwnd) ? MA_NOACTIVATE : MA_ACTIVATE;
        case WM_CONTEXTMENU:
        case WM_MOUSEWHEEL:
            if (HWND parent = asking_parent(hwnd)) return send_to(parent, msg, wparam, lparam);
            return 0;
        case WM_RBUTTONUP: {
            POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
            ClientToScreen(hwnd, &p);
            send_to(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(p.x, p.y));
            return 0;
        }
        case WM_NCLBUTTONDOWN:
        case WM_NCLBUTTONDBLCLK:
            if (wparam == HTHSCROLL || wparam == HTVSCROLL)
                if (FrameScrollHook hook = frame_scroll_hook())
                    hook(hwnd, static_cast<int>(wparam), {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
            // A press on the caption moves the window, one on a sizing edge sizes it.
            if (msg == WM_NCLBUTTONDOWN && wparam == HTCAPTION)
                send_to(hwnd, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, lparam);
            if (msg == WM_NCLBUTTONDOWN && wparam >= HTLEFT && wparam <= HTBOTTOMRIGHT)
                send_to(hwnd, WM_SYSCOMMAND, SC_SIZE | (wparam - HTLEFT + WMSZ_LEFT), lparam);
            return 0;
        case WM_NCRBUTTONUP:
            send_to(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), lparam);
            return 0;
        case WM_KEYUP:
        case WM_SYSKEYUP:
            if (wparam == VK_APPS)
                send_to(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), kContextMenuFromKeyboard);
            // Alt pressed and let go alone opens the menu, its first title highlighted.
            if (msg == WM_SYSKEYUP && wparam == VK_MENU && take_menu_key()) open_menu_by_key(hwnd, 0);
            return 0;
        case WM_SYSKEYDOWN:
            if (wparam == VK_MENU) {
                mark_menu_key();
            } else if (wparam == VK_F4 && (lparam & (1 << 29))) {
                send_to(GetAncestor(hwnd, GA_ROOT), WM_SYSCOMMAND, SC_CLOSE, 0);
            } else if (wparam == VK_F10 && GetKeyState(VK_SHIFT) < 0) {
                send_to(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), kContextMenuFromKeyboard);
            } else if (wparam == VK_F10) {
                open_menu_by_key(hwnd, 0);
            }
            return 0;
        case WM_SYSCHAR:
            // Alt with a letter that nothing nearer took: the menu title it underlines.
            if ((lparam & (1 << 29)) && wparam > ' ') open_menu_by_key(hwnd, wparam);
            return 0;
        case WM_SYSCOMMAND:
            switch (wparam & 0xFFF0) {
                case SC_CLOSE:
                    send_to(hwnd, WM_CLOSE, 0, 0);
                    break;
                // A press on the frame gives the point it was made at: the drag counts from
                // there, wherever the pointer has gone since.
                case SC_MOVE:
                    track_move_size(hwnd, false, 0, lparam);
                    break;
                case SC_SIZE:
                    track_move_size(hwnd, true, static_cast<int>(wparam & 0x0F), lparam);
                    break;
                default:
                    break;
            }
            return 0;
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case WM_SETTEXT:
            store_text(hwnd, reinterpret_cast<LPCSTR>(lparam));
            redraw_caption(hwnd);
            return TRUE;
        case WM_GETTEXT:
            return copy_text(hwnd, wparam, lparam);
        case WM_GETTEXTLENGTH:
            return static_cast<LRESULT>(narrow_text(hwnd).size());
        case WM_WINDOWPOSCHANGED:
            return after_move(hwnd, reinterpret_cast<const WINDOWPOS*>(lparam));
        case WM_ACTIVATE:
            // The focus goes back to the window in it that had it last.
            if (LOWORD(wparam) != WA_INACTIVE) SetFocus(focus_to_restore(hwnd));
            return 0;
        case WM_CANCELMODE:
            // A drag or a tracking the window had going ends: it lets go of the mouse.
            if (GetCapture() == hwnd) ReleaseCapture();
            return 0;
        case WM_NCACTIVATE:
            redraw_caption(hwnd);  // in the active or the inactive colours
            return TRUE;
        case WM_PAINT:
            if (auto hook = paint_hooks().paint) return hook(hwnd);
            return 0;
        case WM_ERASEBKGND:
            if (auto hook = paint_hooks().erase) return hook(hwnd, reinterpret_cast<HDC>(wparam));
            return 0;
        case WM_NCPAINT:
            if (auto hook = paint_hooks().frame) hook(hwnd);
            return 0;
        case WM_PRINT:
            if (auto hook = paint_hooks().print) hook(hwnd, reinterpret_cast<HDC>(wparam), lparam);
            return 0;
        default:
            return 0;
    }
}
