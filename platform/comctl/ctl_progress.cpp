// The progress bar: a range, a position kept inside it, and a step.
#include "comctl/ctl_internal.h"

namespace plat::ctl {
namespace {

struct ProgressState {
    int low = 0, high = 100;
    int pos = 0;
    int step = 10;
};

// Moves to `pos` (kept within the range); answers the position before.
LRESULT move_to(HWND hwnd, ProgressState* s, long long pos) {
    int old = s->pos;
    s->pos = static_cast<int>(std::clamp<long long>(pos, s->low, std::max(s->low, s->high)));
    if (s->pos != old) redraw(hwnd);
    return old;
}

LRESULT set_range(HWND hwnd, ProgressState* s, int low, int high) {
    LRESULT old = MAKELRESULT(static_cast<WORD>(s->low), static_cast<WORD>(s->high));
    s->low = low;
    s->high = high;
    move_to(hwnd, s, s->pos);
    redraw(hwnd);
    return old;
}

LRESULT CALLBACK progress_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    ProgressState* s = record<ProgressState>(hwnd);
    if (!s && msg != WM_NCCREATE) return DefWindowProcA(hwnd, msg, wparam, lparam);
    switch (msg) {
        case WM_NCCREATE:
            make_record<ProgressState>(hwnd);
            return TRUE;
        case WM_NCDESTROY:
            drop_record<ProgressState>(hwnd);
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
            return wparam ? s->low : s->high;
        }
        case PBM_SETPOS:
            return move_to(hwnd, s, static_cast<int>(wparam));
        case PBM_DELTAPOS:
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
            if (next > s->high) next = s->low + (next - s->high);
            if (next < s->low) next = s->high - (s->low - next);
            return move_to(hwnd, s, next);
        }
        default:
            return DefWindowProcA(hwnd, msg, wparam, lparam);
    }
}

}  // namespace

void register_progress_class() { register_control(PROGRESS_CLASSA, progress_proc); }

}  // namespace plat::ctl
