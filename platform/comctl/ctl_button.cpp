// The button: push and default push buttons, check boxes, radio buttons and group boxes.
#include "comctl/ctl_internal.h"

namespace plat::ctl {
namespace {

struct ButtonState {
    UINT check = BST_UNCHECKED;
    bool pushed = false;    // the pressed look
    bool focused = false;
    bool tracking = false;  // the left button went down on it and it holds the capture
    bool key_down = false;  // the space bar went down on it
    HFONT font = nullptr;
};

UINT button_kind(HWND hwnd) { return style_of(hwnd) & BS_TYPEMASK; }
bool is_radio(UINT kind) { return kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON; }
bool is_check(UINT kind) {
    return kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_3STATE || kind == BS_AUTO3STATE;
}

LRESULT dialog_code(HWND hwnd) {
    UINT kind = button_kind(hwnd);
    if (kind == BS_GROUPBOX) return DLGC_STATIC;
    if (is_radio(kind)) return DLGC_BUTTON | DLGC_RADIOBUTTON;
    if (kind == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
    if (kind == BS_PUSHBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
    return DLGC_BUTTON;
}

void set_pushed(HWND hwnd, ButtonState* s, bool pushed) {
    if (s->pushed == pushed) return;
    s->pushed = pushed;
    redraw(hwnd);
}

void set_check(HWND hwnd, ButtonState* s, UINT check) {
    UINT kind = button_kind(hwnd);
    if (!is_check(kind) && !is_radio(kind)) return;
    if (check == BST_INDETERMINATE && kind != BS_3STATE && kind != BS_AUTO3STATE) check = BST_CHECKED;
    if (check > BST_INDETERMINATE) return;
    if (s->check == check) return;
    s->check = check;
    redraw(hwnd);
}

// The radio buttons of `hwnd`'s group: the siblings from the one that starts the group
// (WS_GROUP, or the first child) up to the next that starts another.
void clear_other_radios(HWND hwnd) {
    HWND parent = GetParent(hwnd);
    if (!parent) return;
    HWND first = hwnd;
    while (!(style_of(first) & WS_GROUP)) {
        HWND prev = GetWindow(first, GW_HWNDPREV);
        if (!prev) break;
        first = prev;
    }
    for (HWND h = first; h; h = GetWindow(h, GW_HWNDNEXT)) {
        if (h != first && (style_of(h) & WS_GROUP)) break;
        if (h != hwnd && (SendMessageA(h, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON))
            SendMessageA(h, BM_SETCHECK, BST_UNCHECKED, 0);
    }
}

// A click: automatic kinds change their check, then the parent hears BN_CLICKED.
void click(HWND hwnd, ButtonState* s) {
    switch (button_kind(hwnd)) {
        case BS_AUTOCHECKBOX:
            set_check(hwnd, s, s->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
            break;
        case BS_AUTO3STATE:
            set_check(hwnd, s, (s->check + 1) % 3);
            break;
        case BS_AUTORADIOBUTTON:
            set_check(hwnd, s, BST_CHECKED);
            clear_other_radios(hwnd);
            break;
        default:
            break;
    }
    command_parent(hwnd, BN_CLICKED);
}

LRESULT CALLBACK button_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    ButtonState* s = record<ButtonState>(hwnd);
    if (!s && msg != WM_NCCREATE) return DefWindowProcA(hwnd, msg, wparam, lparam);
    switch (msg) {
        case WM_NCCREATE:
            make_record<ButtonState>(hwnd);
            return DefWindowProcA(hwnd, msg, wparam, lparam);
        case WM_NCDESTROY:
            drop_record<ButtonState>(hwnd);
            return 0;
        case WM_GETDLGCODE:
            return dialog_code(hwnd);
        case WM_NCHITTEST:
            if (button_kind(hwnd) == BS_GROUPBOX) return HTTRANSPARENT;
            return DefWindowProcA(hwnd, msg, wparam, lparam);
        case WM_SETFONT:
        case WM_GETFONT:
            return font_message(hwnd, s->font, msg, wparam, lparam);
        case WM_SETTEXT:
        case WM_ENABLE:
            redraw(hwnd);
            return DefWindowProcA(hwnd, msg, wparam, lparam);
        case BM_GETCHECK:
            return s->check;
        case BM_SETCHECK:
            set_check(hwnd, s, static_cast<UINT>(wparam));
            return 0;
        case BM_GETSTATE:
            return s->check | (s->pushed ? BST_PUSHED : 0) | (s->focused ? BST_FOCUS : 0);
        case BM_SETSTATE:
            set_pushed(hwnd, s, wparam != 0);
            return 0;
        case BM_SETSTYLE: {
            DWORD style = (style_of(hwnd) & ~BS_TYPEMASK) | (static_cast<DWORD>(wparam) & BS_TYPEMASK);
            SetWindowLongPtrA(hwnd, GWL_STYLE, static_cast<LONG_PTR>(style));
            if (LOWORD(lparam)) redraw(hwnd);
            return 0;
        }
        case BM_CLICK:
            if (button_kind(hwnd) != BS_GROUPBOX && IsWindowEnabled(hwnd)) click(hwnd, s);
            return 0;
        case WM_SETFOCUS:
            s->focused = true;
            redraw(hwnd);
            return 0;
        case WM_KILLFOCUS:
            s->focused = false;
            s->key_down = false;
            set_pushed(hwnd, s, false);
            redraw(hwnd);
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            if (button_kind(hwnd) == BS_GROUPBOX) return 0;
            SetFocus(hwnd);
            SetCapture(hwnd);
            s->tracking = true;
            set_pushed(hwnd, s, true);
            return 0;
        case WM_MOUSEMOVE:
            if (s->tracking) set_pushed(hwnd, s, inside(client_of(hwnd), point_of(lparam)));
            return 0;
        case WM_LBUTTONUP:
            if (!s->tracking) return 0;
            s->tracking = false;
            ReleaseCapture();
            set_pushed(hwnd, s, false);
            if (inside(client_of(hwnd), point_of(lparam))) click(hwnd, s);
            return 0;
        case WM_CAPTURECHANGED:
            if (s->tracking) {
                s->tracking = false;
                set_pushed(hwnd, s, false);
            }
            return 0;
        case WM_KEYDOWN:
            if (wparam == VK_SPACE && button_kind(hwnd) != BS_GROUPBOX) {
                s->key_down = true;
                set_pushed(hwnd, s, true);
            }
            return 0;
        case WM_KEYUP:
            if (wparam == VK_SPACE && s->key_down) {
                s->key_down = false;
                set_pushed(hwnd, s, false);
                click(hwnd, s);
            }
            return 0;
        default:
            return DefWindowProcA(hwnd, msg, wparam, lparam);
    }
}

}  // namespace

void register_button_class() { register_control(WC_BUTTONA, button_proc); }

}  // namespace plat::ctl
