// The button: push and default push buttons, check boxes, radio buttons and group boxes.
#include <algorithm>

#include "comctl/ctl_internal.h"

namespace plat::ctl {
namespace {

// Per-window state, fetched with record<ButtonState>. pushed is set by the mouse, the space bar or
// BM_SETSTATE, and both check and pushed feed painting and BM_GETSTATE.
struct ButtonState {
    // Stays within BST_UNCHECKED to BST_INDETERMINATE, because set_check refuses larger values.
    UINT check = BST_UNCHECKED;
    bool pushed = false;    // the pressed look
    bool focused = false;
    bool tracking = false;  // the left button went down on it and it holds the capture
    bool key_down = false;  // the space bar went down on it
    bool default_look = false;  // shown as the default button while it has the focus
    HFONT font = nullptr;
};

// The kind lives in the style's type bits, so BM_SETSTYLE changes both what the button does and
// how it paints.
UINT button_kind(HWND hwnd) { return style_of(hwnd) & BS_TYPEMASK; }
bool is_radio(UINT kind) { return kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON; }
bool is_check(UINT kind) {
    return kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_3STATE || kind == BS_AUTO3STATE;
}

// clear_other_radios finds radio buttons by DLGC_RADIOBUTTON, and give_default_look_back finds
// push buttons by the push-button codes. A group box answers DLGC_STATIC.
LRESULT dialog_code(HWND hwnd) {
    UINT kind = button_kind(hwnd);
    if (kind == BS_GROUPBOX) return DLGC_STATIC;
    if (is_radio(kind)) return DLGC_BUTTON | DLGC_RADIOBUTTON;
    if (kind == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
    if (kind == BS_PUSHBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
    return DLGC_BUTTON;
}

bool is_push(UINT kind) { return kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON; }

// The default button of the dialog around `hwnd` (DM_GETDEFID), null when it has none.
HWND dialog_default_button(HWND hwnd) {
    HWND parent = GetParent(hwnd);
    // DM_GETDEFID gives the id in the low word and DC_HASDEFID in the high word. A parent
    // answering 0 has no default.
    const auto r = static_cast<DWORD>(parent ? SendMessageA(parent, DM_GETDEFID, 0, 0) : 0);
    return HIWORD(r) == DC_HASDEFID ? GetDlgItem(parent, static_cast<int>(LOWORD(r))) : nullptr;
}

// TRUE in lParam asks BM_SETSTYLE to repaint.
void set_kind(HWND hwnd, UINT kind) { SendMessageA(hwnd, BM_SETSTYLE, kind, TRUE); }

// In a dialog with a default button, the push button that has the focus shows as the
// default one, which Enter presses; when the focus goes elsewhere than to another push
// button, the dialog's default button shows so again.
void take_default_look(HWND hwnd, ButtonState* s) {
    if (!is_push(button_kind(hwnd))) return;
    HWND def = dialog_default_button(hwnd);
    if (!def) return;
    // Only another window loses the default frame here.
    if (def != hwnd && button_kind(def) == BS_DEFPUSHBUTTON) set_kind(def, BS_PUSHBUTTON);
    // When hwnd is itself the dialog's default, it is already BS_DEFPUSHBUTTON. default_look then
    // stays false, so losing the focus does not demote it.
    if (button_kind(hwnd) == BS_PUSHBUTTON) {
        set_kind(hwnd, BS_DEFPUSHBUTTON);
        s->default_look = true;
    }
}

// Undoes take_default_look. The button turns plain again, and the dialog's default regains its
// frame unless the focus moves to a sibling push button, whose own WM_SETFOCUS takes the look.
void give_default_look_back(HWND hwnd, ButtonState* s, HWND next_focus) {
    if (!s->default_look) return;
    s->default_look = false;
    set_kind(hwnd, BS_PUSHBUTTON);
    const bool to_push = next_focus && GetParent(next_focus) == GetParent(hwnd) &&
                         (SendMessageA(next_focus, WM_GETDLGCODE, 0, 0) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON));
    HWND def = dialog_default_button(hwnd);
    if (!to_push && def && def != hwnd && button_kind(def) == BS_PUSHBUTTON) set_kind(def, BS_DEFPUSHBUTTON);
}

void set_pushed(HWND hwnd, ButtonState* s, bool pushed) {
    // Repaints only on a change, so the stream of WM_MOUSEMOVE messages while tracking redraws
    // only when the pointer crosses the edge.
    if (s->pushed == pushed) return;
    s->pushed = pushed;
    redraw(hwnd);
}

void set_check(HWND hwnd, ButtonState* s, UINT check) {
    UINT kind = button_kind(hwnd);
    // Push buttons and group boxes ignore checks.
    if (!is_check(kind) && !is_radio(kind)) return;
    // A two-state box turns indeterminate into checked. For example, BM_SETCHECK with
    // BST_INDETERMINATE (2) on a BS_AUTOCHECKBOX stores BST_CHECKED (1).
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
    // Walks back to the group's start: the nearest earlier sibling with WS_GROUP, or the first
    // sibling when none has it.
    while (!(style_of(first) & WS_GROUP)) {
        HWND prev = GetWindow(first, GW_HWNDPREV);
        if (!prev) break;
        first = prev;
    }
    // Walks forward until the next WS_GROUP, unchecking every other sibling that answers
    // DLGC_RADIOBUTTON, auto or not.
    for (HWND h = first; h; h = GetWindow(h, GW_HWNDNEXT)) {
        if (h != first && (style_of(h) & WS_GROUP)) break;
        if (h != hwnd && (SendMessageA(h, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON))
            SendMessageA(h, BM_SETCHECK, BST_UNCHECKED, 0);
    }
}

// ---------------------------------------------------------------- painting

std::string button_text(HWND hwnd) {
    char buffer[256];
    int n = GetWindowTextA(hwnd, buffer, sizeof(buffer));
    // Text beyond 255 characters is cut. A negative count gives empty text.
    return std::string(buffer, static_cast<std::size_t>(std::max(n, 0)));
}

void paint_push(HWND hwnd, const ButtonState* s, HDC hdc, RECT r) {
    control_brush(hwnd, hdc, WM_CTLCOLORBTN);
    // A default push button gets a one-pixel frame, and the button is drawn inside it.
    if (button_kind(hwnd) == BS_DEFPUSHBUTTON) {
        FrameRect(hdc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
        r = {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    }
    DrawFrameControl(hdc, &r, DFC_BUTTON, DFCS_BUTTONPUSH | (s->pushed ? DFCS_PUSHED : 0));
    SetTextColor(hdc, GetSysColor(COLOR_BTNTEXT));
    set_text_look(hwnd, hdc);
    RECT text = r;
    // Pressed text shifts one pixel down and right.
    if (s->pushed) text = {text.left + 1, text.top + 1, text.right + 1, text.bottom + 1};
    std::string t = button_text(hwnd);
    DrawTextA(hdc, t.c_str(), -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    if (s->focused) {
        RECT focus{r.left + 3, r.top + 3, r.right - 3, r.bottom - 3};
        DrawFocusRect(hdc, &focus);
    }
}

// A round radio button: a sunken ring, the window colour inside, a dot when checked.
void paint_radio(HDC hdc, const RECT& box, UINT state) {
    // The highlight ring covers the full box, then the shadow ring, one pixel smaller, covers it
    // toward the top-left. Light therefore shows only along the lower right.
    HPEN shadow = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
    HPEN light = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNHIGHLIGHT));
    bool inactive = state & DFCS_INACTIVE;
    HGDIOBJ old_pen = SelectObject(hdc, light);
    HGDIOBJ old_brush = SelectObject(hdc, GetSysColorBrush(COLOR_BTNFACE));
    Ellipse(hdc, box.left, box.top, box.right, box.bottom);
    SelectObject(hdc, shadow);
    // A disabled or indeterminate radio is filled with the face colour instead of the window
    // colour.
    SelectObject(hdc, GetSysColorBrush(inactive ? COLOR_BTNFACE : COLOR_WINDOW));
    Ellipse(hdc, box.left, box.top, box.right - 1, box.bottom - 1);
    if (state & DFCS_CHECKED) {
        HBRUSH ink = GetSysColorBrush(inactive ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT);
        SelectObject(hdc, GetStockObject(NULL_PEN));
        SelectObject(hdc, ink);
        // With the 13-pixel box, the inset of 4 leaves a dot 5 pixels across.
        Ellipse(hdc, box.left + 4, box.top + 4, box.right - 4, box.bottom - 4);
    }
    // The previous pen and brush go back before the pens are deleted, since they must not stay
    // selected.
    SelectObject(hdc, old_pen);
    SelectObject(hdc, old_brush);
    DeleteObject(shadow);
    DeleteObject(light);
}

void paint_box(HWND hwnd, const ButtonState* s, HDC hdc, const RECT& r) {
    FillRect(hdc, &r, control_brush(hwnd, hdc, WM_CTLCOLORSTATIC));
    set_text_look(hwnd, hdc);
    constexpr int kBox = 13;
    // For a client 20 pixels high, the box top is (0 + 20 - 13) / 2 = 3.
    int top = (r.top + r.bottom - kBox) / 2;
    RECT box{r.left, top, r.left + kBox, top + kBox};
    UINT kind = button_kind(hwnd);
    // An indeterminate check is nonzero, so it draws checked as well as inactive.
    UINT state = (is_radio(kind) ? DFCS_BUTTONRADIO : DFCS_BUTTONCHECK) | (s->check ? DFCS_CHECKED : 0) |
                 ((s->check == BST_INDETERMINATE || !IsWindowEnabled(hwnd)) ? DFCS_INACTIVE : 0) |
                 (s->pushed ? DFCS_PUSHED : 0);
    if (is_radio(kind))
        paint_radio(hdc, box, state);
    else
        DrawFrameControl(hdc, &box, DFC_BUTTON, state);
    RECT text{r.left + kBox + 4, r.top, r.right, r.bottom};
    std::string t = button_text(hwnd);
    if (GetWindowLongPtrA(hwnd, GWL_STYLE) & BS_MULTILINE) {
        // Wrapped at word breaks, the lines centred as a block beside the box.
        RECT need = text;
        // DT_CALCRECT measures the wrapped text without drawing it. The height is capped at the
        // client's, then the block is centred.
        DrawTextA(hdc, t.c_str(), -1, &need, DT_LEFT | DT_WORDBREAK | DT_CALCRECT);
        const int h = std::min<int>(need.bottom - need.top, r.bottom - r.top);
        text.top = (r.top + r.bottom - h) / 2;
        text.bottom = text.top + h;
        DrawTextA(hdc, t.c_str(), -1, &text, DT_LEFT | DT_WORDBREAK);
        if (s->focused) {
            // The focus rectangle hugs the measured width, capped at the client's right edge.
            RECT focus{text.left - 1, text.top - 1, std::min<LONG>(need.right, r.right) + 1, text.bottom + 1};
            DrawFocusRect(hdc, &focus);
        }
        return;
    }
    DrawTextA(hdc, t.c_str(), -1, &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    if (s->focused) {
        RECT need = text;
        // The text is measured so the focus rectangle fits it, centred vertically as DT_VCENTER
        // places it.
        DrawTextA(hdc, t.c_str(), -1, &need, DT_LEFT | DT_SINGLELINE | DT_CALCRECT);
        int h = need.bottom - need.top;
        RECT focus{text.left - 1, (r.top + r.bottom - h) / 2 - 1, need.right + 1, (r.top + r.bottom + h) / 2 + 1};
        DrawFocusRect(hdc, &focus);
    }
}

void paint_group(HWND hwnd, HDC hdc, const RECT& r) {
    HBRUSH back = control_brush(hwnd, hdc, WM_CTLCOLORSTATIC);
    FillRect(hdc, &r, back);
    set_text_look(hwnd, hdc);
    int h = font_height(hdc);
    // The frame starts half a font height down, so the caption straddles its top line.
    RECT frame{r.left, r.top + h / 2, r.right, r.bottom};
    DrawEdge(hdc, &frame, EDGE_ETCHED, BF_RECT);
    std::string t = button_text(hwnd);
    if (t.empty()) return;
    RECT text{r.left + 8, r.top, r.right - 8, r.top + h};
    DrawTextA(hdc, t.c_str(), -1, &text, DT_LEFT | DT_SINGLELINE | DT_CALCRECT);
    // The measured caption, widened 2 pixels each side, is refilled with the background, cutting a
    // gap in the frame.
    RECT gap{text.left - 2, text.top, text.right + 2, text.bottom};
    FillRect(hdc, &gap, back);
    DrawTextA(hdc, t.c_str(), -1, &text, DT_LEFT | DT_SINGLELINE);
}

void paint_button(HWND hwnd, HDC hdc) {
    const ButtonState* s = record<ButtonState>(hwnd);
    if (!s) return;
    // The button's font is selected for the drawing, and the previous one is restored at the end.
    HGDIOBJ old = use_font(hdc, s->font);
    RECT r = client_of(hwnd);
    UINT kind = button_kind(hwnd);
    if (kind == BS_GROUPBOX)
        paint_group(hwnd, hdc, r);
    else if (is_check(kind) || is_radio(kind))
        paint_box(hwnd, s, hdc, r);
    else
        paint_push(hwnd, s, hdc, r);
    SelectObject(hdc, old);
}

// A click: automatic kinds change their check, then the parent hears BN_CLICKED.
void click(HWND hwnd, ButtonState* s) {
    switch (button_kind(hwnd)) {
        case BS_AUTOCHECKBOX:
            set_check(hwnd, s, s->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
            break;
        case BS_AUTO3STATE:
            // Cycles unchecked, checked, indeterminate, then back: (2 + 1) % 3 = 0.
            set_check(hwnd, s, (s->check + 1) % 3);
            break;
        case BS_AUTORADIOBUTTON:
            set_check(hwnd, s, BST_CHECKED);
            // The clicked radio is checked first. clear_other_radios then skips it.
            clear_other_radios(hwnd);
            break;
        default:
            break;
    }
    // Every kind notifies the parent. Manual check boxes and radios leave checking to it.
    command_parent(hwnd, BN_CLICKED);
}

LRESULT button_body(HWND hwnd, ButtonState* s, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case WM_NCCREATE:
            return DefWindowProcA(hwnd, msg, wparam, lparam);
        case WM_NCDESTROY:
            return 0;
        case WM_GETDLGCODE:
            return dialog_code(hwnd);
        case WM_NCHITTEST:
            // Group boxes let the pointer through to the windows beneath them.
            if (button_kind(hwnd) == BS_GROUPBOX) return HTTRANSPARENT;
            return DefWindowProcA(hwnd, msg, wparam, lparam);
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
            // The check value occupies the low bits, with the pushed and focus flags added above
            // it.
            return s->check | (s->pushed ? BST_PUSHED : 0) | (s->focused ? BST_FOCUS : 0);
        case BM_SETSTATE:
            set_pushed(hwnd, s, wparam != 0);
            return 0;
        case BM_SETSTYLE: {
            // Only the type bits are replaced, and the low word of lParam decides the repaint.
            DWORD style = (style_of(hwnd) & ~BS_TYPEMASK) | (static_cast<DWORD>(wparam) & BS_TYPEMASK);
            SetWindowLongPtrA(hwnd, GWL_STYLE, static_cast<LONG_PTR>(style));
            if (LOWORD(lparam)) redraw(hwnd);
            return 0;
        }
        case BM_CLICK:
            // Runs click without any pressed look; disabled buttons and group boxes ignore it.
            if (button_kind(hwnd) != BS_GROUPBOX && IsWindowEnabled(hwnd)) click(hwnd, s);
            return 0;
        case WM_SETFOCUS:
            s->focused = true;
            take_default_look(hwnd, s);
            redraw(hwnd);
            return 0;
        case WM_KILLFOCUS:
            s->focused = false;
            s->key_down = false;
            set_pushed(hwnd, s, false);
            // wParam carries the window receiving the focus, or null.
            give_default_look_back(hwnd, s, reinterpret_cast<HWND>(wparam));
            redraw(hwnd);
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            if (button_kind(hwnd) == BS_GROUPBOX) return 0;
            SetFocus(hwnd);
            // The capture makes the release arrive even outside the button. A double click counts
            // as another press.
            SetCapture(hwnd);
            s->tracking = true;
            set_pushed(hwnd, s, true);
            return 0;
        case WM_MOUSEMOVE:
            // The pressed look follows whether the pointer is inside the client area.
            if (s->tracking) set_pushed(hwnd, s, inside(client_of(hwnd), point_of(lparam)));
            return 0;
        case WM_LBUTTONUP:
            if (!s->tracking) return 0;
            s->tracking = false;
            ReleaseCapture();
            set_pushed(hwnd, s, false);
            // Only a release inside counts as a click.
            if (inside(client_of(hwnd), point_of(lparam))) click(hwnd, s);
            return 0;
        case WM_CAPTURECHANGED:
            // Losing the capture cancels the press without a click.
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
            // key_down is cleared when the focus leaves, so a space release after the focus moved
            // does not click.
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

// Each button window gets its ButtonState through control_proc, with button_body handling messages
// and paint_button drawing.
void register_button_class() { register_control(WC_BUTTONA, control_proc<ButtonState, button_body, paint_button>); }

}  // namespace plat::ctl
