// The static: text (left, centred, right; wrapped unless told not to), an icon or bitmap,
// filled and framed rectangles and etched lines and frames.
#include "comctl/ctl_internal.h"
#include "win32/menus.h"

namespace plat::ctl {
namespace {

// The static control keeps per-window icon, bitmap and font handles in StaticState, which
// control_proc hands to static_body for messages and to paint_static for drawing. At creation,
// static_body loads an icon from the module's resources when the style asks for one. It sends
// clicks to the parent as STN notifications only under SS_NOTIFY, and swaps images through
// swap_image. paint_static picks its drawing by the SS_TYPEMASK kind: etched edges, system-colour
// rectangles and frames, an icon, or text; bitmap statics paint only the background.
struct StaticState {
    HICON icon = nullptr;
    HBITMAP bitmap = nullptr;
    // Selected into the DC only while text is drawn.
    HFONT font = nullptr;
};

// The kind is a value in the low style bits, not a set of flags, so callers compare it with
// equality.
UINT static_kind(HWND hwnd) { return style_of(hwnd) & SS_TYPEMASK; }

// STM_SETIMAGE and STM_SETICON: the new image for the old one.
LRESULT swap_image(HWND hwnd, StaticState* s, WPARAM type, LPARAM image) {
    // Returns the previous handle of that type, which is handed back to the caller and not
    // destroyed; any other type returns 0 and changes nothing.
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

void paint_static(HWND hwnd, HDC hdc) {
    const StaticState* s = record<StaticState>(hwnd);
    if (!s) return;
    RECT r = client_of(hwnd);
    DWORD style = style_of(hwnd);
    UINT kind = static_kind(hwnd);
    switch (kind) {
        case SS_ETCHEDHORZ:
        case SS_ETCHEDVERT:
        case SS_ETCHEDFRAME:
            // Horizontal draws only the top edge, vertical only the left edge, and the frame draws
            // all four edges.
            DrawEdge(hdc, &r, EDGE_ETCHED, kind == SS_ETCHEDHORZ ? BF_TOP : kind == SS_ETCHEDVERT ? BF_LEFT : BF_RECT);
            return;
        case SS_BLACKRECT:
        case SS_GRAYRECT:
        case SS_WHITERECT:
        case SS_BLACKFRAME:
        case SS_GRAYFRAME:
        case SS_WHITEFRAME: {
            // This relies on the six kinds being consecutive: black, gray and white rectangles,
            // then the same three frames. For example, SS_GRAYFRAME is SS_BLACKRECT + 4, and 4 % 3
            // = 1 gives COLOR_BTNSHADOW; being at least SS_BLACKFRAME, it is framed rather than
            // filled.
            int shade = (kind - SS_BLACKRECT) % 3;
            HBRUSH b = GetSysColorBrush(shade == 0 ? COLOR_WINDOWFRAME : shade == 1 ? COLOR_BTNSHADOW : COLOR_WINDOW);
            if (kind >= SS_BLACKFRAME)
                FrameRect(hdc, &r, b);
            else
                FillRect(hdc, &r, b);
            return;
        }
        default:
            break;
    }
    // Every other kind clears first to the brush the parent supplies for WM_CTLCOLORSTATIC.
    FillRect(hdc, &r, control_brush(hwnd, hdc, WM_CTLCOLORSTATIC));
    if (kind == SS_ICON) {
        if (!s->icon) return;
        int x = 0, y = 0;
        // Centring uses the client size; with a 40x40 client and a 32x32 icon the icon lands at
        // (4,4). Otherwise, or when the size is unknown, it is drawn at the top-left.
        if (style & SS_CENTERIMAGE) {
            auto image = plat::user::icon_image(s->icon);
            if (image) {
                x = (r.right - image->width) / 2;
                y = (r.bottom - image->height) / 2;
            }
        }
        DrawIconEx(hdc, x, y, s->icon, 0, 0, 0, nullptr, DI_NORMAL);
        return;
    }
    if (kind == SS_BITMAP) return;
    HGDIOBJ old = use_font(hdc, s->font);
    set_text_look(hwnd, hdc);
    char buffer[1024];
    // Text beyond 1023 characters is cut off.
    GetWindowTextA(hwnd, buffer, sizeof(buffer));
    UINT format = kind == SS_CENTER ? DT_CENTER : kind == SS_RIGHT ? DT_RIGHT : DT_LEFT;
    format |= (kind == SS_SIMPLE || kind == SS_LEFTNOWORDWRAP) ? DT_SINGLELINE : DT_WORDBREAK;
    // DT_VCENTER only works on single-line text, so vertical centring also gives up wrapping.
    if (style & SS_CENTERIMAGE) format |= DT_VCENTER | DT_SINGLELINE;
    if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
    DrawTextA(hdc, buffer, -1, &r, format | DT_EXPANDTABS);
    SelectObject(hdc, old);
}

LRESULT static_body(HWND hwnd, StaticState* s, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case WM_NCCREATE: {
            // An icon or bitmap static names its image, not a text.
            UINT kind = static_kind(hwnd);
            // Skipping the default keeps the resource name out of the window text; WM_CREATE still
            // reads it from the CREATESTRUCT.
            if (kind == SS_ICON || kind == SS_BITMAP) return TRUE;
            return DefWindowProcA(hwnd, msg, wparam, lparam);
        }
        case WM_CREATE: {
            // An icon static made from a template names its icon among the module's
            // resources, and takes the icon's size unless it centres it.
            auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lparam);
            // A null or empty name leaves the static without an icon; an integer resource id is
            // never dereferenced.
            if (static_kind(hwnd) != SS_ICON || !cs->lpszName || (!IS_INTRESOURCE(cs->lpszName) && !*cs->lpszName))
                return 0;
            s->icon = LoadIconA(cs->hInstance, cs->lpszName);
            auto image = s->icon ? plat::user::icon_image(s->icon) : nullptr;
            if (image && !(style_of(hwnd) & SS_CENTERIMAGE))
                SetWindowPos(hwnd, nullptr, 0, 0, image->width, image->height,
                             SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_NCDESTROY:
            return 0;
        case WM_NCHITTEST:
            // HTTRANSPARENT passes the pointer to the window beneath, so without SS_NOTIFY no
            // button messages arrive here.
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
        case WM_SETTEXT:
        case WM_ENABLE:
            redraw(hwnd);
            return DefWindowProcA(hwnd, msg, wparam, lparam);
        case STM_SETICON:
            // STM_SETICON carries the icon in wparam.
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

void register_static_class() { register_control(WC_STATICA, control_proc<StaticState, static_body, paint_static>); }

}  // namespace plat::ctl
