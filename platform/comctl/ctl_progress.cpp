// The progress bar: a range, a position kept inside it, and a step.
#include "comctl/ctl_internal.h"

namespace plat::ctl {
namespace {

// Each progress bar's own state, which every message and paint works on. The range starts at 0 to
// 100 with a step of 10, and pos always lies inside the range.
struct ProgressState {
    HFONT font = nullptr;  // kept for WM_GETFONT: the control shows no text
    int low = 0, high = 100;
    int pos = 0;
    int step = 10;
};

// Moves to `pos` (kept within the range); answers the position before.
LRESULT move_to(HWND hwnd, ProgressState* s, long long pos) {
    int old = s->pos;
    // The upper bound is max(low, high), so an inverted range keeps clamp's bounds in order and
    // pins pos at low. For example, with low 50 and high 10, any request lands on 50. Taking long
    // long lets PBM_DELTAPOS sums be clamped before they are narrowed to int.
    s->pos = static_cast<int>(std::clamp<long long>(pos, s->low, std::max(s->low, s->high)));
    if (s->pos != old) redraw(hwnd);
    return old;
}

LRESULT set_range(HWND hwnd, ProgressState* s, int low, int high) {
    // The answer packs the old bounds into two 16-bit halves, so only the low 16 bits of each
    // bound come back.
    LRESULT old = MAKELRESULT(static_cast<WORD>(s->low), static_cast<WORD>(s->high));
    s->low = low;
    s->high = high;
    // Re-clamps the kept position into the new range. The redraw follows in every case, because
    // the done share changes with the range even when pos stays the same.
    move_to(hwnd, s, s->pos);
    redraw(hwnd);
    return old;
}

// A sunken frame, then the done part: blocks with gaps, or one bar for the smooth kind.
void paint_progress(HWND hwnd, HDC hdc) {
    const ProgressState* s = record<ProgressState>(hwnd);
    if (!s) return;
    RECT r = client_of(hwnd);
    FillRect(hdc, &r, control_brush(hwnd, hdc, WM_CTLCOLORSTATIC));
    FrameRect(hdc, &r, GetSysColorBrush(COLOR_BTNSHADOW));
    RECT inner{r.left + 2, r.top + 2, r.right - 2, r.bottom - 2};
    bool vertical = style_of(hwnd) & PBS_VERTICAL;
    int length = vertical ? inner.bottom - inner.top : inner.right - inner.left;
    long long span = static_cast<long long>(s->high) - s->low;
    // The done length is worked out in long long so the product cannot overflow. For example, a
    // 200-pixel track with range 0..100 and pos 30 gives 60 pixels. An empty or inverted range
    // draws nothing.
    int done = span > 0 ? static_cast<int>(length * (static_cast<long long>(s->pos) - s->low) / span) : 0;
    HBRUSH ink = GetSysColorBrush(IsWindowEnabled(hwnd) ? COLOR_HIGHLIGHT : COLOR_BTNSHADOW);
    bool smooth = style_of(hwnd) & PBS_SMOOTH;
    int thick = vertical ? inner.right - inner.left : inner.bottom - inner.top;
    // Blocks are two thirds of the bar's thickness (at least 2), each followed by a 2-pixel gap.
    // With thickness 18 and done 60, the blocks are 12 long and start every 14 pixels, and the
    // last is cut to 56..60. The smooth kind makes one pass covering done.
    int block = smooth ? length : std::max(2, thick * 2 / 3);
    int step = smooth ? length : block + 2;
    for (int at = 0; at < done; at += step) {
        int end = std::min(done, at + block);
        // A vertical bar fills from the bottom up.
        RECT b = vertical ? RECT{inner.left, inner.bottom - end, inner.right, inner.bottom - at}
                          : RECT{inner.left + at, inner.top, inner.left + end, inner.bottom};
        FillRect(hdc, &b, ink);
    }
}

LRESULT progress_body(HWND hwnd, ProgressState* s, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case WM_NCCREATE:
            return TRUE;
        case WM_NCDESTROY:
            return 0;
        case WM_ENABLE:
            redraw(hwnd);
            return 0;
        case PBM_SETRANGE:
            return set_range(hwnd, s, LOWORD(lparam), HIWORD(lparam));
        case PBM_SETRANGE32:
            return set_range(hwnd, s, static_cast<int>(wparam), static_cast<int>(lparam));
        case PBM_GETRANGE: {
            if (auto* r = reinterpret_cast<PBRANGE*>(lparam)) *r = {s->low, s->high};
            // A nonzero wparam asks for the low bound, otherwise the high bound comes back. A
            // non-null PBRANGE gets both bounds.
            return wparam ? s->low : s->high;
        }
        case PBM_SETPOS:
            return move_to(hwnd, s, static_cast<int>(wparam));
        case PBM_DELTAPOS:
            // The sum is widened so a large delta cannot overflow before move_to clamps it.
            return move_to(hwnd, s, static_cast<long long>(s->pos) + static_cast<int>(wparam));
        case PBM_GETPOS:
            return s->pos;
        case PBM_SETSTEP: {
            int old = s->step;
            s->step = static_cast<int>(wparam);
            return old;
        }
        case PBM_STEPIT: {
            // Stepping past the end starts again from the low end.
            long long next = static_cast<long long>(s->pos) + s->step;
            // Wraps once by the overshoot. For example, with range 0..100, pos 95 and step 10, the
            // next pos is 5. A negative step from 3 by -10 gives 93. A larger overshoot is left to
            // move_to's clamp.
            if (next > s->high) next = s->low + (next - s->high);
            if (next < s->low) next = s->high - (s->low - next);
            return move_to(hwnd, s, next);
        }
        default:
            return DefWindowProcA(hwnd, msg, wparam, lparam);
    }
}

}  // namespace

// The class runs through control_proc with ProgressState, progress_body for messages and
// paint_progress for painting.
void register_progress_class() { register_control(PROGRESS_CLASSA, control_proc<ProgressState, progress_body, paint_progress>); }

}  // namespace plat::ctl
