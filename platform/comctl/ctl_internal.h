// What the controls share: their state record in the window's first extra slot, the
// messages to the parent, and the classes' registration.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "comctl/commctrl.h"
#include "gdi/wingdi.h"
#include "win32/user_hooks.h"

namespace plat::ctl {

// The record of a control: made at WM_NCCREATE, deleted at WM_NCDESTROY.
template <class T>
T* record(HWND hwnd) {
    return reinterpret_cast<T*>(GetWindowLongPtrA(hwnd, 0));
}
template <class T>
T* make_record(HWND hwnd) {
    T* r = new T();
    SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(r));
    return r;
}
template <class T>
void drop_record(HWND hwnd) {
    delete record<T>(hwnd);
    SetWindowLongPtrA(hwnd, 0, 0);
}

// Registers a control's class for every module: one extra slot for the record.
void register_control(const char* name, WNDPROC proc, UINT style = CS_DBLCLKS, LPCSTR cursor = IDC_ARROW);

inline DWORD style_of(HWND hwnd) { return static_cast<DWORD>(GetWindowLongPtrA(hwnd, GWL_STYLE)); }
inline int id_of(HWND hwnd) { return GetDlgCtrlID(hwnd); }

// WM_COMMAND with the control's identifier and `code` to its parent.
inline void command_parent(HWND hwnd, UINT code) {
    if (HWND parent = GetParent(hwnd))
        SendMessageA(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id_of(hwnd)), static_cast<WORD>(code)),
                     reinterpret_cast<LPARAM>(hwnd));
}
// WM_NOTIFY to the parent; `header` heads the notification's structure.
inline LRESULT notify_parent(HWND hwnd, UINT code, NMHDR* header) {
    header->hwndFrom = hwnd;
    header->idFrom = static_cast<UINT_PTR>(id_of(hwnd));
    header->code = code;
    HWND parent = GetParent(hwnd);
    return parent ? SendMessageA(parent, WM_NOTIFY, header->idFrom, reinterpret_cast<LPARAM>(header)) : 0;
}

// The control's look changed: it is painted again with the next paint cycle.
void redraw(HWND hwnd);

// ---------------------------------------------------------------- painting
// A control's painting: the whole client area into `hdc`. WM_PAINT (through BeginPaint,
// or into the DC that wParam carries) and WM_PRINTCLIENT (into the given DC) both call it,
// so both give the same pixels.
using Painter = void (*)(HWND hwnd, HDC hdc);
LRESULT paint_message(HWND hwnd, UINT msg, WPARAM wparam, Painter paint);

// The brush the parent answers to `ctlcolor` (WM_CTLCOLORSTATIC ...), which also sets the
// DC's text and background colours; without an answer, `fallback` or the system's
// colours for the kind.
HBRUSH control_brush(HWND hwnd, HDC hdc, UINT ctlcolor, HBRUSH fallback = nullptr);
// Selects the control's font (the default GUI font when it was given none) and a
// transparent background; answers the font it replaced.
HGDIOBJ use_font(HDC hdc, HFONT font);
// Text colour for an enabled control, or grey for a disabled one.
void set_text_look(HWND hwnd, HDC hdc);
// A small filled triangle pointing `dir` (0 up, 1 down, 2 left, 3 right) centred in `r`.
void draw_arrow(HDC hdc, const RECT& r, int dir, COLORREF color);
// The height of the font's lines.
int font_height(HDC hdc);

// The frame of a control's procedure: the record is made at WM_NCCREATE and deleted after
// WM_NCDESTROY. Painting is `Paint`'s, into BeginPaint's DC or the one the message
// carries, over the whole client area (so nothing is erased first); a record with a font
// keeps the one WM_SETFONT gives. `Body` handles every other message with the record at
// hand, WM_SETFONT included once the font is kept.
template <class T, LRESULT (*Body)(HWND, T*, UINT, WPARAM, LPARAM), void (*Paint)(HWND, HDC)>
LRESULT CALLBACK control_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    T* s = record<T>(hwnd);
    if (!s) {
        if (msg != WM_NCCREATE) return DefWindowProcA(hwnd, msg, wparam, lparam);
        s = make_record<T>(hwnd);
    }
    switch (msg) {
        case WM_PAINT:
        case WM_PRINTCLIENT:
            return paint_message(hwnd, msg, wparam, Paint);
        case WM_ERASEBKGND:
            return 1;
        case WM_GETFONT:
            if constexpr (requires { s->font; }) return reinterpret_cast<LRESULT>(s->font);
            break;
        case WM_SETFONT:
            if constexpr (requires { s->font; }) {
                s->font = reinterpret_cast<HFONT>(wparam);
                if (LOWORD(lparam)) redraw(hwnd);
            }
            break;
        default:
            break;
    }
    LRESULT r = Body(hwnd, s, msg, wparam, lparam);
    if (msg == WM_NCDESTROY) drop_record<T>(hwnd);
    return r;
}

// Copies `text` into a caller's buffer of `size` bytes: at most size - 1 bytes, never a
// character cut in two, always terminated. Answers the bytes written.
int copy_bounded(std::string_view text, char* out, std::size_t size);

inline POINT point_of(LPARAM lparam) { return {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}; }
inline bool inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }
inline RECT client_of(HWND hwnd) {
    RECT r{};
    GetClientRect(hwnd, &r);
    return r;
}
// Text compare without regard to ASCII case, as the sorted controls order their items.
int compare_nocase(std::string_view a, std::string_view b);

// The height of one line of the controls' text: rows of lists, the drop-down field.
constexpr int kLineHeight = 16;

}  // namespace plat::ctl
