// Scroll bars: the scroll-bar control, the size box, and the scroll bars that a window
// carries in its frame (WS_HSCROLL, WS_VSCROLL). A scroll bar only reports: the press of an
// arrow or of the track beside the thumb, and the drag of the thumb, go to the owner as
// WM_HSCROLL or WM_VSCROLL, and the owner moves the position.
#include <map>
#include <mutex>

#include "comctl/ctl_internal.h"

namespace plat::ctl {
namespace {

// The shortest thumb, in pixels. A track shorter than this shows no thumb and answers no press.
constexpr int kMinThumb = 8;

// One bar's state, shared by the scroll-bar control and a window's frame bars. A page of 0 means
// no page size. track_pos counts only while tracking is set, that is, while the thumb is being
// dragged.
struct BarInfo {
    int min = 0, max = 100;
    UINT page = 0;
    int pos = 0;
    int track_pos = 0;
    bool tracking = false;
};

// The span counts both ends, so 0..100 spans 101.
int span_of(const BarInfo& b) { return b.max - b.min + 1; }
// The highest position the thumb can reach. With range 0..100 and page 10 this is 91; with page 0
// it is max.
int top_pos(const BarInfo& b) { return b.max - std::max(static_cast<int>(b.page) - 1, 0); }
// Scrolling needs a non-empty range that the page does not cover entirely.
bool scrollable(const BarInfo& b) { return b.max > b.min && static_cast<int>(b.page) < span_of(b); }

// Applies the parts of `si` that its mask names; answers the position after.
int apply_info(BarInfo& b, const SCROLLINFO& si) {
    // max is raised to nMin when smaller, which keeps min <= max for every later step.
    if (si.fMask & SIF_RANGE) {
        b.min = si.nMin;
        b.max = std::max(si.nMin, si.nMax);
    }
    if (si.fMask & SIF_PAGE) b.page = si.nPage;
    // The page is clamped to the span on every call, with or without SIF_PAGE, so a shrunk range
    // never leaves a page wider than itself.
    b.page = std::min<UINT>(b.page, static_cast<UINT>(std::max(span_of(b), 0)));
    if (si.fMask & SIF_POS) b.pos = si.nPos;
    // The position is re-clamped on every call, even without SIF_POS. With range 0..100 and page
    // 10, nPos 95 becomes 91. The inner max keeps clamp's bounds in order.
    b.pos = std::clamp(b.pos, b.min, std::max(b.min, top_pos(b)));
    return b.pos;
}

void read_info(const BarInfo& b, SCROLLINFO& si) {
    if (si.fMask & SIF_RANGE) {
        si.nMin = b.min;
        si.nMax = b.max;
    }
    if (si.fMask & SIF_PAGE) si.nPage = b.page;
    if (si.fMask & SIF_POS) si.nPos = b.pos;
    // While the thumb is dragged this answers the drag position, otherwise the settled position.
    if (si.fMask & SIF_TRACKPOS) si.nTrackPos = b.tracking ? b.track_pos : b.pos;
}

// The parts of a bar `length` long and `thickness` wide, along its axis.
struct BarLayout {
    // Pixels along the bar's axis: the full length, each arrow button's length, and the thumb's
    // start and length. A thumb_len of 0 means no thumb.
    int length = 0, arrow = 0, thumb_at = 0, thumb_len = 0;
    bool thumb() const { return thumb_len > 0; }
};

BarLayout lay_out(const BarInfo& b, int length, int thickness) {
    BarLayout l;
    l.length = length;
    // Arrows are square up to the thickness, but never more than half the length, so on a short
    // bar the two arrows share it.
    l.arrow = std::min(thickness, length / 2);
    int track = length - 2 * l.arrow;
    if (!scrollable(b) || track < kMinThumb) return l;
    int span = span_of(b);
    // The thumb is as long as the page's share of the track, but at least kMinThumb; with no page
    // it is square. For example, a 200 by 16 bar has a 168-pixel track, and page 10 of span 101
    // gives 168*10/101 = 16.
    l.thumb_len = b.page ? std::max(kMinThumb, static_cast<int>(static_cast<long long>(track) * b.page / span))
                         : std::min(thickness, track);
    int range = std::max(1, top_pos(b) - b.min);
    // While dragging, the thumb is placed from track_pos, not pos.
    int pos = b.tracking ? b.track_pos : b.pos;
    // The thumb moves across the track less its own length, in proportion to pos. Continuing the
    // example, pos 45 of 0..91 places it at 16 + 152*45/91 = 91.
    l.thumb_at = l.arrow + static_cast<int>(static_cast<long long>(track - l.thumb_len) * (pos - b.min) / range);
    return l;
}

// Inverts lay_out's thumb placement, rounding to the nearest position by adding room/2. A thumb at
// 91 gives (75*91 + 76)/152 = 45.
int pos_at_thumb(const BarInfo& b, const BarLayout& l, int thumb_at) {
    int room = l.length - 2 * l.arrow - l.thumb_len;
    // When the thumb cannot move, every drag answers min.
    if (room <= 0) return b.min;
    // Dragging past either end is held at min or top_pos.
    thumb_at = std::clamp(thumb_at, l.arrow, l.arrow + room);
    long long range = top_pos(b) - b.min;
    return b.min + static_cast<int>((static_cast<long long>(thumb_at - l.arrow) * range + room / 2) / room);
}

// The scroll code of the part at `at` along the bar; -1 on the thumb.
int part_at(const BarLayout& l, int at) {
    // The first arrow's length from the start is the up or left arrow.
    if (at < l.arrow) return SB_LINEUP;
    // The last arrow's length is the down or right arrow.
    if (at >= l.length - l.arrow) return SB_LINEDOWN;
    if (!l.thumb()) return SB_ENDSCROLL;  // a bar with nothing to scroll answers no press
    if (at < l.thumb_at) return SB_PAGEUP;
    // -1 marks the thumb; callers test part < 0 to start a thumb drag.
    if (at < l.thumb_at + l.thumb_len) return -1;
    return SB_PAGEDOWN;
}

// Draws a bar in `r`: two arrow buttons, the track in `track`, and the thumb when there
// is something to scroll.
void paint_bar(HDC hdc, const RECT& r, bool vert, const BarInfo& b, HBRUSH track, bool enabled) {
    int length = vert ? r.bottom - r.top : r.right - r.left;
    int thickness = vert ? r.right - r.left : r.bottom - r.top;
    BarLayout l = lay_out(b, length, thickness);
    // Turns a from..to stretch along the axis into a rectangle for either orientation.
    auto part = [&](int from, int to) {
        return vert ? RECT{r.left, r.top + from, r.right, r.top + to} : RECT{r.left + from, r.top, r.left + to, r.bottom};
    };
    FillRect(hdc, &r, track);
    // Arrows are greyed when the bar is disabled or has nothing to scroll.
    COLORREF ink = GetSysColor(enabled && scrollable(b) ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
    RECT up = part(0, l.arrow), down = part(length - l.arrow, length);
    DrawFrameControl(hdc, &up, DFC_BUTTON, DFCS_BUTTONPUSH);
    DrawFrameControl(hdc, &down, DFC_BUTTON, DFCS_BUTTONPUSH);
    draw_arrow(hdc, up, vert ? 0 : 2, ink);
    draw_arrow(hdc, down, vert ? 1 : 3, ink);
    // A disabled bar shows no thumb.
    if (l.thumb() && enabled) {
        RECT thumb = part(l.thumb_at, l.thumb_at + l.thumb_len);
        DrawFrameControl(hdc, &thumb, DFC_BUTTON, DFCS_BUTTONPUSH);
    }
}

// One press on a bar, from the button's going down to its release.
struct BarPress {
    // The scroll code part_at gave at the press, or -1 when the press took the thumb.
    int part = SB_ENDSCROLL;
    int grab = 0;      // where along the bar the thumb was taken
    int thumb_at = 0;  // the thumb's place then
    // Set from the press until release or loss of capture.
    bool active = false;
};

// ---------------------------------------------------------------- window scroll bars

struct WindowBars {
    BarInfo bar[2];  // SB_HORZ, SB_VERT
};

// Guards g_window_bars; with_window_bar is the one way the map is read or written.
std::mutex g_window_bars_lock;
// Frame bars for each window. An entry is made on first use with BarInfo's defaults of 0..100.
std::map<HWND, WindowBars> g_window_bars;

template <class Fn>
auto with_window_bar(HWND hwnd, int bar, Fn fn) {
    std::lock_guard<std::mutex> g(g_window_bars_lock);
    // Once the map holds more than 64 entries, each call first drops the entries of windows that
    // no longer exist.
    if (g_window_bars.size() > 64)
        for (auto it = g_window_bars.begin(); it != g_window_bars.end();)
            it = IsWindow(it->first) ? std::next(it) : g_window_bars.erase(it);
    // Any bar other than SB_VERT means the horizontal one. fn runs under the lock, so it must not
    // call with_window_bar again, because std::mutex is not recursive.
    return fn(g_window_bars[hwnd].bar[bar == SB_VERT ? 1 : 0]);
}

// The bar's rectangle in screen coordinates, from the window's client area.
RECT window_bar_rect(HWND hwnd, int bar) {
    RECT c = client_of(hwnd);
    POINT o{0, 0};
    ClientToScreen(hwnd, &o);
    // The vertical bar lies just right of the client area, SM_CXVSCROLL wide and as tall as the
    // client.
    if (bar == SB_VERT) return {o.x + c.right, o.y, o.x + c.right + GetSystemMetrics(SM_CXVSCROLL), o.y + c.bottom};
    // The horizontal bar lies just below the client area, SM_CYHSCROLL tall and as wide as the
    // client.
    return {o.x, o.y + c.bottom, o.x + c.right, o.y + c.bottom + GetSystemMetrics(SM_CYHSCROLL)};
}

void send_window_scroll(HWND hwnd, int bar, int code, int pos) {
    // The position is carried in wparam's high word, so only its low 16 bits reach the owner. An
    // lparam of 0 marks a frame bar, unlike the control, which passes its own handle.
    SendMessageA(hwnd, bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL,
                 MAKEWPARAM(static_cast<WORD>(code), static_cast<WORD>(pos)), 0);
}

void redraw_frame(HWND hwnd) { RedrawWindow(hwnd, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_NOCHILDREN); }

bool show_window_bars(HWND hwnd, int bar, bool show) {
    // SB_BOTH, or any other value, switches both style bits.
    DWORD bits = bar == SB_HORZ ? WS_HSCROLL : bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL | WS_VSCROLL;
    DWORD style = style_of(hwnd);
    DWORD next = show ? (style | bits) : (style & ~bits);
    // With nothing to change, it answers success without touching the frame.
    if (next == style) return true;
    SetWindowLongPtrA(hwnd, GWL_STYLE, static_cast<LONG_PTR>(next));
    // SWP_FRAMECHANGED has the frame recomputed, so the client area gives room to the bar or takes
    // it back.
    return SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                        SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

// The track's own colour: halfway between the face and the highlight, lighter than the
// buttons on it.
COLORREF track_colour() {
    COLORREF a = GetSysColor(COLOR_BTNFACE), b = GetSysColor(COLOR_BTNHIGHLIGHT);
    // Averages each channel. For example, a face of 192 and a highlight of 255 give 223.
    return RGB((GetRValue(a) + GetRValue(b)) / 2, (GetGValue(a) + GetGValue(b)) / 2, (GetBValue(a) + GetBValue(b)) / 2);
}

void paint_frame_bar(HWND hwnd, HDC hdc, int bar, const RECT& where) {
    // Copies the bar under the lock so painting happens outside it.
    BarInfo info = with_window_bar(hwnd, bar, [](BarInfo& b) { return b; });
    HBRUSH track = CreateSolidBrush(track_colour());
    paint_bar(hdc, where, bar == SB_VERT, info, track, IsWindowEnabled(hwnd));
    DeleteObject(track);
}

// A press on a window's own scroll bar, followed until the button is released: the
// window's thread takes its pointer messages here meanwhile.
void track_window_bar(HWND hwnd, int hit, POINT screen) {
    // HTVSCROLL picks the vertical bar; any other hit code, the horizontal one.
    int bar = hit == HTVSCROLL ? SB_VERT : SB_HORZ;
    RECT r = window_bar_rect(hwnd, bar);
    bool vert = bar == SB_VERT;
    auto along = [&](POINT p) { return vert ? p.y - r.top : p.x - r.left; };
    int length = vert ? r.bottom - r.top : r.right - r.left;
    int thickness = vert ? r.right - r.left : r.bottom - r.top;
    // The bar and its layout are taken once at the press, and the whole drag is measured against
    // them.
    BarInfo info = with_window_bar(hwnd, bar, [](BarInfo& b) { return b; });
    BarLayout l = lay_out(info, length, thickness);
    int part = part_at(l, along(screen));
    // A press on a bar with nothing to scroll sends nothing and takes no capture.
    if (part == SB_ENDSCROLL) return;
    int grab = along(screen);
    // An arrow or track press sends its one code at once; the thumb sends nothing until it moves.
    if (part >= 0) send_window_scroll(hwnd, bar, part, 0);
    SetCapture(hwnd);
    MSG m;
    // Runs while this window keeps the capture. It ends when GetMessageA answers 0 for WM_QUIT or
    // fails.
    while (GetCapture() == hwnd && GetMessageA(&m, nullptr, 0, 0)) {
        // Only this window's pointer messages are consumed here; all others are dispatched as
        // usual.
        bool pointer = m.hwnd == hwnd && m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST;
        if (!pointer) {
            // Escape ends the drag without reporting a final thumb position.
            if (m.message == WM_KEYDOWN && m.wParam == VK_ESCAPE) break;
            TranslateMessage(&m);
            DispatchMessageA(&m);
            continue;
        }
        if (m.message == WM_LBUTTONUP) {
            // Releasing the thumb clears tracking and reports the last track_pos as
            // SB_THUMBPOSITION. Moving pos there is left to the owner.
            if (part < 0) {
                int pos = with_window_bar(hwnd, bar, [](BarInfo& b) {
                    b.tracking = false;
                    return b.track_pos;
                });
                send_window_scroll(hwnd, bar, SB_THUMBPOSITION, pos);
            }
            break;
        }
        if (m.message == WM_MOUSEMOVE && part < 0) {
            POINT p{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)};
            ClientToScreen(hwnd, &p);
            // The thumb's new place is its place at the press plus the pointer's travel since. The
            // point is moved to the screen to match r.
            int pos = pos_at_thumb(info, l, l.thumb_at + along(p) - grab);
            bool moved = with_window_bar(hwnd, bar, [&](BarInfo& b) {
                // The first move counts even without a change, so that tracking gets set. After
                // that, only changes are reported.
                bool changed = !b.tracking || b.track_pos != pos;
                b.tracking = true;
                b.track_pos = pos;
                return changed;
            });
            if (moved) {
                redraw_frame(hwnd);
                send_window_scroll(hwnd, bar, SB_THUMBTRACK, pos);
            }
        }
    }
    // Every way out of the loop clears tracking, so the frame falls back to drawing pos.
    with_window_bar(hwnd, bar, [](BarInfo& b) { return b.tracking = false; });
    if (GetCapture() == hwnd) ReleaseCapture();
    redraw_frame(hwnd);
    // The owner may destroy the window during the loop, so SB_ENDSCROLL is sent only while the
    // window exists.
    if (IsWindow(hwnd)) send_window_scroll(hwnd, bar, SB_ENDSCROLL, 0);
}

// ---------------------------------------------------------------- the control

struct ScrollState {
    HFONT font = nullptr;  // kept for WM_GETFONT: the control shows no text
    BarInfo info;
    BarPress press;
    // Size box: the drag's start, in screen coordinates, and the window's size then.
    POINT drag_from{};
    // The root window's outer size at the press.
    SIZE size_from{};
    bool sizing = false;
};

// Either style bit makes the control a size box, which only resizes its root window and never
// scrolls.
bool is_size_box(HWND hwnd) { return (style_of(hwnd) & (SBS_SIZEBOX | SBS_SIZEGRIP)) != 0; }
bool is_vertical(HWND hwnd) { return (style_of(hwnd) & SBS_VERT) != 0; }

BarLayout control_layout(HWND hwnd, const ScrollState* s) {
    RECT c = client_of(hwnd);
    bool vert = is_vertical(hwnd);
    // Length and thickness come from the client extent, along or across the bar.
    return lay_out(s->info, vert ? c.bottom : c.right, vert ? c.right : c.bottom);
}

void send_control_scroll(HWND hwnd, int code, int pos) {
    // A control without a parent reports nothing. lparam carries the control's handle so the
    // parent can tell which bar sent it.
    if (HWND parent = GetParent(hwnd))
        SendMessageA(parent, is_vertical(hwnd) ? WM_VSCROLL : WM_HSCROLL,
                     MAKEWPARAM(static_cast<WORD>(code), static_cast<WORD>(pos)), reinterpret_cast<LPARAM>(hwnd));
}

POINT screen_point(HWND hwnd, LPARAM lparam) {
    POINT p = point_of(lparam);
    ClientToScreen(hwnd, &p);
    return p;
}

// The size grip: three groups of diagonal lines towards the bottom-right corner.
void paint_size_box(HWND hwnd, HDC hdc) {
    RECT r = client_of(hwnd);
    FillRect(hdc, &r, GetSysColorBrush(COLOR_BTNFACE));
    HPEN light = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNHIGHLIGHT));
    HPEN dark = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
    HGDIOBJ old = SelectObject(hdc, light);
    // Three groups, each a third of the width further in. Each group draws one light line and then
    // two dark ones, each running from the bottom edge to the right edge.
    int step = std::max(1, static_cast<int>(r.right) / 3);
    for (int k = 0; k < 3; ++k) {
        int left = r.left + k * step, top = r.top + k * step;
        for (int line = 0; line < 3; ++line) {
            SelectObject(hdc, line == 0 ? light : dark);
            MoveToEx(hdc, left + line, r.bottom, nullptr);
            LineTo(hdc, r.right, top + line);
        }
    }
    SelectObject(hdc, old);
    DeleteObject(light);
    DeleteObject(dark);
}

void paint_scroll(HWND hwnd, HDC hdc) {
    const ScrollState* s = record<ScrollState>(hwnd);
    if (!s) return;
    if (is_size_box(hwnd)) {
        paint_size_box(hwnd, hdc);
        return;
    }
    HBRUSH own = CreateSolidBrush(track_colour());
    // own is made for each paint and deleted once the bar is drawn.
    HBRUSH track = control_brush(hwnd, hdc, WM_CTLCOLORSCROLLBAR, own);
    paint_bar(hdc, client_of(hwnd), is_vertical(hwnd), s->info, track, IsWindowEnabled(hwnd));
    DeleteObject(own);
}

LRESULT size_box_mouse(HWND hwnd, ScrollState* s, UINT msg, LPARAM lparam) {
    // The drag resizes the root ancestor, not the control or its parent.
    HWND top = GetAncestor(hwnd, GA_ROOT);
    switch (msg) {
        case WM_LBUTTONDOWN: {
            RECT r{};
            GetWindowRect(top, &r);
            s->drag_from = screen_point(hwnd, lparam);
            // Moves add the pointer's travel to these. For example, a 400x300 window dragged from
            // (500,400) to (520,390) becomes 420x290.
            s->size_from = {r.right - r.left, r.bottom - r.top};
            s->sizing = true;
            SetCapture(hwnd);
            return 0;
        }
        case WM_MOUSEMOVE:
            if (s->sizing) {
                POINT p = screen_point(hwnd, lparam);
                // Sizes below zero are held at 0.
                int cx = std::max(0, static_cast<int>(s->size_from.cx + p.x - s->drag_from.x));
                int cy = std::max(0, static_cast<int>(s->size_from.cy + p.y - s->drag_from.y));
                SetWindowPos(top, nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            }
            return 0;
        case WM_LBUTTONUP:
            if (s->sizing) {
                s->sizing = false;
                ReleaseCapture();
            }
            return 0;
        default:
            return 0;
    }
}

LRESULT bar_mouse(HWND hwnd, ScrollState* s, UINT msg, LPARAM lparam) {
    POINT p = point_of(lparam);
    int at = is_vertical(hwnd) ? p.y : p.x;
    BarPress& press = s->press;
    switch (msg) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            BarLayout l = control_layout(hwnd, s);
            int part = part_at(l, at);
            if (part == SB_ENDSCROLL) return 0;
            // Keeps the thumb's place and the grab point, so a drag moves the thumb by the
            // pointer's travel, wherever on it the press landed.
            press = {part, at, l.thumb_at, true};
            SetCapture(hwnd);
            // An arrow or track press sends its code once, at the press.
            if (part >= 0) send_control_scroll(hwnd, part, 0);
            return 0;
        }
        case WM_MOUSEMOVE:
            if (press.active && press.part < 0) {
                int pos = pos_at_thumb(s->info, control_layout(hwnd, s), press.thumb_at + at - press.grab);
                // THUMBTRACK is sent only when the drag position changes.
                if (!s->info.tracking || s->info.track_pos != pos) {
                    s->info.tracking = true;
                    s->info.track_pos = pos;
                    redraw(hwnd);
                    send_control_scroll(hwnd, SB_THUMBTRACK, pos);
                }
            }
            return 0;
        case WM_LBUTTONUP:
            if (!press.active) return 0;
            press.active = false;
            ReleaseCapture();
            if (press.part < 0 && s->info.tracking) {
                s->info.tracking = false;
                send_control_scroll(hwnd, SB_THUMBPOSITION, s->info.track_pos);
            }
            // Every press ends with SB_ENDSCROLL, unless the parent destroyed the control
            // meanwhile.
            if (IsWindow(hwnd)) send_control_scroll(hwnd, SB_ENDSCROLL, 0);
            return 0;
        default:
            return 0;
    }
}

LRESULT scroll_body(HWND hwnd, ScrollState* s, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case WM_NCCREATE:
            return TRUE;
        case WM_CREATE: {
            // A size box aligned to the bottom-right corner of the rectangle it was given
            // takes the system's scroll-bar size there.
            auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lparam);
            // For example, given x 0, y 0, cx 200, cy 100 and a system size of 17 by 17, the box
            // becomes 17x17 at (183, 83).
            if (is_size_box(hwnd) && (cs->style & SBS_SIZEBOXBOTTOMRIGHTALIGN)) {
                int w = GetSystemMetrics(SM_CXVSCROLL), h = GetSystemMetrics(SM_CYHSCROLL);
                SetWindowPos(hwnd, nullptr, cs->x + cs->cx - w, cs->y + cs->cy - h, w, h,
                             SWP_NOZORDER | SWP_NOACTIVATE);
            }
            return 0;
        }
        case WM_NCDESTROY:
            return 0;
        case WM_SETCURSOR:
            // The resize cursor is set only when the pointer is over the control itself.
            if (is_size_box(hwnd) && reinterpret_cast<HWND>(wparam) == hwnd) {
                SetCursor(LoadCursorA(nullptr, IDC_SIZENWSE));
                return TRUE;
            }
            return DefWindowProcA(hwnd, msg, wparam, lparam);
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_MOUSEMOVE:
        case WM_LBUTTONUP:
            return is_size_box(hwnd) ? size_box_mouse(hwnd, s, msg, lparam) : bar_mouse(hwnd, s, msg, lparam);
        case WM_CAPTURECHANGED:
            // Losing the capture in any way ends sizing, the press and the drag, without sending a
            // scroll message.
            s->sizing = false;
            s->press.active = false;
            s->info.tracking = false;
            return 0;
        case WM_KEYDOWN: {
            if (is_size_box(hwnd)) return 0;
            // Left and Right act like Up and Down whatever the bar's orientation. Unlisted keys
            // give -1 and send nothing.
            int code = wparam == VK_UP || wparam == VK_LEFT     ? SB_LINEUP
                       : wparam == VK_DOWN || wparam == VK_RIGHT ? SB_LINEDOWN
                       : wparam == VK_PRIOR                      ? SB_PAGEUP
                       : wparam == VK_NEXT                       ? SB_PAGEDOWN
                       : wparam == VK_HOME                       ? SB_TOP
                       : wparam == VK_END                        ? SB_BOTTOM
                                                                 : -1;
            if (code >= 0) {
                send_control_scroll(hwnd, code, 0);
                // Each key is a whole scroll: its code, then SB_ENDSCROLL unless the control is
                // gone.
                if (IsWindow(hwnd)) send_control_scroll(hwnd, SB_ENDSCROLL, 0);
            }
            return 0;
        }
        case WM_GETDLGCODE:
            // Asks the dialog to pass the arrow keys on to the control.
            return DLGC_WANTARROWS;
        case WM_ENABLE:
            redraw(hwnd);
            return 0;
        case SBM_SETSCROLLINFO: {
            auto* si = reinterpret_cast<const SCROLLINFO*>(lparam);
            // Without a SCROLLINFO nothing changes, and the current position comes back.
            if (!si) return s->info.pos;
            int pos = apply_info(s->info, *si);
            // wparam asks for a redraw.
            if (wparam) redraw(hwnd);
            return pos;
        }
        case SBM_GETSCROLLINFO: {
            auto* si = reinterpret_cast<SCROLLINFO*>(lparam);
            if (!si) return FALSE;
            read_info(s->info, *si);
            return TRUE;
        }
        case SBM_SETPOS: {
            int old = s->info.pos;
            // Going through apply_info clamps the new position to the range and page. The answer
            // is the position before.
            SCROLLINFO si{sizeof(si), SIF_POS, 0, 0, 0, static_cast<int>(wparam), 0};
            apply_info(s->info, si);
            if (lparam) redraw(hwnd);
            return old;
        }
        case SBM_GETPOS:
            return s->info.pos;
        case SBM_SETRANGE: {
            int old = s->info.pos;
            // The new range re-clamps the position but does not redraw. The answer is the position
            // before.
            SCROLLINFO si{sizeof(si), SIF_RANGE, static_cast<int>(wparam), static_cast<int>(lparam), 0, 0, 0};
            apply_info(s->info, si);
            return old;
        }
        case SBM_GETRANGE:
            // wparam and lparam point to ints for min and max; a null one is skipped.
            if (wparam) *reinterpret_cast<int*>(wparam) = s->info.min;
            if (lparam) *reinterpret_cast<int*>(lparam) = s->info.max;
            return 0;
        default:
            return DefWindowProcA(hwnd, msg, wparam, lparam);
    }
}

// Only SB_HORZ and SB_VERT name a window's frame bars.
bool window_bar(int bar) { return bar == SB_HORZ || bar == SB_VERT; }

}  // namespace

void register_scroll_class() {
    // Also installs the frame hooks, so presses on a window's frame bars and their painting come
    // to track_window_bar and paint_frame_bar.
    register_control(WC_SCROLLBARA, control_proc<ScrollState, scroll_body, paint_scroll>);
    plat::user::set_frame_scroll_hook(track_window_bar);
    plat::user::set_frame_bar_painter(paint_frame_bar);
}

}  // namespace plat::ctl

using namespace plat::ctl;

BOOL ShowScrollBar(HWND hwnd, int bar, BOOL show) {
    if (!IsWindow(hwnd)) return FALSE;
    if (bar == SB_CTL) {
        // For SB_CTL the handle is the scroll-bar control itself, which is simply shown or hidden.
        ShowWindow(hwnd, show ? SW_SHOW : SW_HIDE);
        return TRUE;
    }
    // SB_BOTH is accepted alongside the two single bars.
    if (bar != SB_BOTH && !window_bar(bar)) return FALSE;
    return show_window_bars(hwnd, bar, show != FALSE);
}

int SetScrollInfo(HWND hwnd, int bar, LPCSCROLLINFO info, BOOL redraw_now) {
    if (!info || !IsWindow(hwnd)) return 0;
    // The control keeps its own state, so the request goes to it as a message.
    if (bar == SB_CTL) return static_cast<int>(SendMessageA(hwnd, SBM_SETSCROLLINFO, redraw_now, reinterpret_cast<LPARAM>(info)));
    if (!window_bar(bar)) return 0;
    bool can_scroll = false;
    // Applies and tests scrollability in one locked step. For example, a range of 0..100 with page
    // 200 clamps the page to 101, which is not scrollable, so the bar is hidden unless
    // SIF_DISABLENOSCROLL keeps it.
    int pos = with_window_bar(hwnd, bar, [&](BarInfo& b) {
        int p = apply_info(b, *info);
        can_scroll = scrollable(b);
        return p;
    });
    // A window's bar comes and goes with whether there is anything to scroll, unless the
    // caller asks to keep it (disabled) while there is not.
    if (info->fMask & (SIF_RANGE | SIF_PAGE))
        show_window_bars(hwnd, bar, can_scroll || (info->fMask & SIF_DISABLENOSCROLL));
    // Only the frame is redrawn, as the window's bars live there.
    if (redraw_now) redraw_frame(hwnd);
    return pos;
}

BOOL GetScrollInfo(HWND hwnd, int bar, LPSCROLLINFO info) {
    if (!info || !IsWindow(hwnd)) return FALSE;
    // The control answers its own state through SBM_GETSCROLLINFO.
    if (bar == SB_CTL) return static_cast<BOOL>(SendMessageA(hwnd, SBM_GETSCROLLINFO, 0, reinterpret_cast<LPARAM>(info)));
    if (!window_bar(bar)) return FALSE;
    // The lambda answers 0 only because with_window_bar passes on fn's result.
    with_window_bar(hwnd, bar, [&](BarInfo& b) {
        read_info(b, *info);
        return 0;
    });
    return TRUE;
}

int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw_now) {
    // The control answers its previous position itself. Frame bars read it first, then set it
    // through SetScrollInfo, which clamps.
    if (bar == SB_CTL) return static_cast<int>(SendMessageA(hwnd, SBM_SETPOS, static_cast<WPARAM>(pos), redraw_now));
    int old = GetScrollPos(hwnd, bar);
    SCROLLINFO si{sizeof(si), SIF_POS, 0, 0, 0, pos, 0};
    SetScrollInfo(hwnd, bar, &si, redraw_now);
    return old;
}

int GetScrollPos(HWND hwnd, int bar) {
    SCROLLINFO si{sizeof(si), SIF_POS, 0, 0, 0, 0, 0};
    // A failed query answers 0, the same as a real position of 0.
    return GetScrollInfo(hwnd, bar, &si) ? si.nPos : 0;
}

BOOL SetScrollRange(HWND hwnd, int bar, int min, int max, BOOL redraw_now) {
    // Goes through SetScrollInfo with SIF_RANGE, so the bar may appear or disappear as the new
    // range allows scrolling.
    SCROLLINFO si{sizeof(si), SIF_RANGE, min, max, 0, 0, 0};
    if (!IsWindow(hwnd)) return FALSE;
    SetScrollInfo(hwnd, bar, &si, redraw_now);
    return TRUE;
}

BOOL GetScrollRange(HWND hwnd, int bar, int* min, int* max) {
    SCROLLINFO si{sizeof(si), SIF_RANGE, 0, 0, 0, 0, 0};
    // Fails when the bar cannot be read; a null min or max is skipped.
    if (!GetScrollInfo(hwnd, bar, &si)) return FALSE;
    if (min) *min = si.nMin;
    if (max) *max = si.nMax;
    return TRUE;
}
