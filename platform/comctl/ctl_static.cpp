// The static: text (left, centred, right; wrapped unless told not to), an icon or bitmap,
// filled and framed rectangles and etched lines and frames.
#include "comctl/ctl_internal.h"

namespace plat::ctl {
namespace {

struct StaticState {
    HICON icon = nullptr;
    HBITMAP bitmap = nullptr;
    HFONT font = nullptr;
};

UINT static_kind(HWND hwnd) { return style_of(hwnd) & SS_TYPEMASK; }

// STM_SETIMAGE and STM_SETICON: the new image for the old one.
LRESULT swap_image(HWND hwnd, StaticState* s, WPARAM type, LPARAM image) {
    LRESULT old = 0;
    if (type == IMAGE_ICON) {
        old = reinterpret_cast<LRESULT>(s->icon);
        s->icon = reinterpret_cast<HICON>(image);
    } else if (type == IMAGE_BITMAP) {
        old = reinterpret_cast<LRESULT>(s->bitmap);
        s->bitmap = reinterpret_cast<HBITMAP>(image);
    } else {
        return 0;
    }
    redraw(hwnd);
    return old;
}

LRESULT CALLBACK static_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    StaticState* s = record<StaticState>(hwnd);
    if (!s && msg != WM_NCCREATE) return DefWindowProcA(hwnd, msg, wparam, lparam);
    switch (msg) {
        case WM_NCCREATE: {
            make_record<StaticState>(hwnd);
            // An icon or bitmap static names its image, not a text.
            UINT kind = static_kind(hwnd);
            if (kind == SS_ICON || kind == SS_BITMAP) return TRUE;
            return DefWindowProcA(hwnd, msg, wparam, lparam);
        }
        case WM_NCDESTROY:
            drop_record<StaticState>(hwnd);
            return 0;
        case WM_NCHITTEST:
            if (!(style_of(hwnd) & SS_NOTIFY)) return HTTRANSPARENT;
            return DefWindowProcA(hwnd, msg, wparam, lparam);
        case WM_LBUTTONDOWN:
            if (style_of(hwnd) & SS_NOTIFY) command_parent(hwnd, STN_CLICKED);
            return 0;
        case WM_LBUTTONDBLCLK:
            if (style_of(hwnd) & SS_NOTIFY) command_parent(hwnd, STN_DBLCLK);
            return 0;
        case WM_GETDLGCODE:
            return DLGC_STATIC;
        case WM_SETFONT:
        case WM_GETFONT:
            return font_message(hwnd, s->font, msg, wparam, lparam);
        case WM_SETTEXT:
        case WM_ENABLE:
            redraw(hwnd);
            return DefWindowProcA(hwnd, msg, wparam, lparam);
        case STM_SETICON:
            return swap_image(hwnd, s, IMAGE_ICON, static_cast<LPARAM>(wparam));
        case STM_GETICON:
            return reinterpret_cast<LRESULT>(s->icon);
        case STM_SETIMAGE:
            return swap_image(hwnd, s, wparam, lparam);
        case STM_GETIMAGE:
            return wparam == IMAGE_ICON     ? reinterpret_cast<LRESULT>(s->icon)
                   : wparam == IMAGE_BITMAP ? reinterpret_cast<LRESULT>(s->bitmap)
                                            : 0;
        default:
            return DefWindowProcA(hwnd, msg, wparam, lparam);
    }
}

}  // namespace

void register_static_class() { register_control(WC_STATICA, static_proc); }

}  // namespace plat::ctl
