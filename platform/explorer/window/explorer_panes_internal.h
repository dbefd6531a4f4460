// What the panes share: their state record in the window's first extra slot, the
// notifications to the parent, painting and class registration.
#pragma once

#include <cstring>

#include "explorer/window/explorer_panes.h"
#include "explorer/window_class.h"
#include "gdi/wingdi.h"
#include "win32/dialogs.h"
#include "win32/menus.h"

namespace plat::explorer {

// The state of a pane of class `cls`, or null for any other window.
template <class T>
T* pane_state(HWND hwnd, const char* cls) {
    char name[32] = {};
    if (!hwnd || !GetClassNameA(hwnd, name, sizeof name) || std::strcmp(name, cls) != 0) return nullptr;
    return reinterpret_cast<T*>(GetWindowLongPtrA(hwnd, 0));
}
template <class T>
LRESULT make_pane_state(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(new T()));
    return DefWindowProcA(hwnd, msg, wparam, lparam);
}
template <class T>
LRESULT drop_pane_state(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    delete reinterpret_cast<T*>(GetWindowLongPtrA(hwnd, 0));
    SetWindowLongPtrA(hwnd, 0, 0);
    return DefWindowProcA(hwnd, msg, wparam, lparam);
}

// WM_NOTIFY with `code` to the parent; `header` heads the notification.
inline LRESULT notify_parent(HWND hwnd, UINT code, NMHDR* header) {
    header->hwndFrom = hwnd;
    header->idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(hwnd));
    header->code = code;
    HWND parent = GetParent(hwnd);
    return parent ? SendMessageA(parent, WM_NOTIFY, header->idFrom, reinterpret_cast<LPARAM>(header)) : 0;
}

// WM_PAINT through BeginPaint, or WM_PRINTCLIENT into the DC it carries.
using PanePainter = void (*)(HWND hwnd, HDC hdc);
inline LRESULT paint_pane(HWND hwnd, WPARAM wparam, PanePainter paint) {
    if (auto given = reinterpret_cast<HDC>(wparam)) {
        int saved = SaveDC(given);
        paint(hwnd, given);
        RestoreDC(given, saved);
        return 0;
    }
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    if (hdc) paint(hwnd, hdc);
    EndPaint(hwnd, &ps);
    return 0;
}

inline bool inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

void register_tree_class();
void register_tabs_class();
void register_bar_class();

}  // namespace plat::explorer
