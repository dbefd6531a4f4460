// Moving and sizing a window by its frame: the tracking mode that a press on the caption or
// on a sizing edge starts (through WM_SYSCOMMAND SC_MOVE or SC_SIZE).
//
// The window holds the capture while the button is down and follows the pointer, moved or
// sized at once, so that its contents lay themselves out as it goes. The window hears
// WM_ENTERSIZEMOVE, WM_GETMINMAXINFO for the sizes it may take, WM_MOVING or WM_SIZING
// with each new rectangle (which it may change) and WM_EXITSIZEMOVE. The release ends the
// tracking where it is, Escape puts the window back where it was; losing the capture ends
// it too.
#include <algorithm>

#include "win32/user_internal.h"

namespace plat::user {
namespace {

bool moves_left(int edge) { return edge == WMSZ_LEFT || edge == WMSZ_TOPLEFT || edge == WMSZ_BOTTOMLEFT; }
bool moves_right(int edge) { return edge == WMSZ_RIGHT || edge == WMSZ_TOPRIGHT || edge == WMSZ_BOTTOMRIGHT; }
bool moves_top(int edge) { return edge == WMSZ_TOP || edge == WMSZ_TOPLEFT || edge == WMSZ_TOPRIGHT; }
bool moves_bottom(int edge) { return edge == WMSZ_BOTTOM || edge == WMSZ_BOTTOMLEFT || edge == WMSZ_BOTTOMRIGHT; }

// The rectangle a size drag makes of `start`, the pointer having moved by (dx, dy), within
// the track sizes; the edges that do not move stay.
RECT sized(const RECT& start, int edge, int dx, int dy, const MINMAXINFO& mmi) {
    RECT r = start;
    if (moves_left(edge)) r.left += dx;
    if (moves_right(edge)) r.right += dx;
    if (moves_top(edge)) r.top += dy;
    if (moves_bottom(edge)) r.bottom += dy;
    auto fit = [](LONG& moving, LONG fixed, int sign, int least, int most) {
        int size = sign * (moving - fixed);
        moving = fixed + sign * std::clamp(size, least, std::max(least, most));
    };
    if (moves_left(edge)) fit(r.left, r.right, -1, mmi.ptMinTrackSize.x, mmi.ptMaxTrackSize.x);
    if (moves_right(edge)) fit(r.right, r.left, 1, mmi.ptMinTrackSize.x, mmi.ptMaxTrackSize.x);
    if (moves_top(edge)) fit(r.top, r.bottom, -1, mmi.ptMinTrackSize.y, mmi.ptMaxTrackSize.y);
    if (moves_bottom(edge)) fit(r.bottom, r.top, 1, mmi.ptMinTrackSize.y, mmi.ptMaxTrackSize.y);
    return r;
}

void place(HWND hwnd, const RECT& r) {
    set_window_pos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

void track_move_size(HWND hwnd, bool sizing, int edge, LPARAM from) {
    RECT start{};
    POINT anchor{};
    {
        auto g = lock_user();
        Window* w = find_locked(hwnd);
        if (!w || w->queue != current_queue_ptr_locked()) return;
        start = window_rect_screen_locked(w);
        anchor = from ? POINT{GET_X_LPARAM(from), GET_Y_LPARAM(from)} : state().cursor_pos;
        // A child window moves within its parent, in the parent's coordinates.
        if (Window* p = find_locked(w->parent); p && p->hwnd != desktop_handle()) {
            POINT o = client_origin_locked(p);
            start = {start.left - o.x, start.top - o.y, start.right - o.x, start.bottom - o.y};
        }
    }
    if (sizing && (edge < WMSZ_LEFT || edge > WMSZ_BOTTOMRIGHT)) return;
    MINMAXINFO mmi{};
    mmi.ptMinTrackSize = {GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)};
    mmi.ptMaxTrackSize = {GetSystemMetrics(SM_CXSCREEN) + 2 * GetSystemMetrics(SM_CXFRAME),
                          GetSystemMetrics(SM_CYSCREEN) + 2 * GetSystemMetrics(SM_CYFRAME)};
    mmi.ptMaxSize = mmi.ptMaxTrackSize;
    if (sizing) send_to(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    SetCapture(hwnd);
    send_to(hwnd, WM_ENTERSIZEMOVE, 0, 0);
    RECT now = start;
    bool quit = false;
    int quit_code = 0;
    while (IsWindow(hwnd) && GetCapture() == hwnd) {
        MSG msg;
        BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got <= 0) {
            quit = got == 0;
            quit_code = static_cast<int>(msg.wParam);
            break;
        }
        if (msg.message == WM_MOUSEMOVE && msg.hwnd == hwnd) {
            int dx = msg.pt.x - anchor.x, dy = msg.pt.y - anchor.y;
            RECT next = sizing ? sized(start, edge, dx, dy, mmi)
                               : RECT{start.left + dx, start.top + dy, start.right + dx, start.bottom + dy};
            send_to(hwnd, sizing ? WM_SIZING : WM_MOVING, sizing ? static_cast<WPARAM>(edge) : 0,
                    reinterpret_cast<LPARAM>(&next));
            if (next.left != now.left || next.top != now.top || next.right != now.right || next.bottom != now.bottom) {
                now = next;
                place(hwnd, now);
            }
            continue;
        }
        if (msg.message == WM_LBUTTONUP) break;
        if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) {
            if (msg.wParam == VK_ESCAPE) {
                place(hwnd, start);
                break;
            }
            if (msg.wParam == VK_RETURN) break;
            continue;
        }
        if ((msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST) ||
            (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST))
            continue;  // the tracking takes the pointer and the keys
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    if (GetCapture() == hwnd) ReleaseCapture();
    if (IsWindow(hwnd)) send_to(hwnd, WM_EXITSIZEMOVE, 0, 0);
    if (quit) PostQuitMessage(quit_code);
}

}  // namespace plat::user
