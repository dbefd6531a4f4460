// What the window layer asks of GDI, which sits above it: the default painting of
// windows. GDI installs its hooks when it loads; without GDI, windows paint nothing and
// the default procedure validates nothing.
#pragma once

#include "win32/winuser.h"

namespace plat::user {

struct PaintHooks {
    LRESULT (*paint)(HWND);                // WM_PAINT: BeginPaint and EndPaint, which validate
    LRESULT (*erase)(HWND, HDC);           // WM_ERASEBKGND: the class brush
    void (*frame)(HWND);                   // WM_NCPAINT: the non-client frame
    void (*print)(HWND, HDC, LPARAM);      // WM_PRINT
    // A part of the window's client area (all of it for null) is to be painted again:
    // the window was shown or resized, or a window over it went away.
    void (*invalidate)(HWND, const RECT*);
};
QV_WIN32_CXX void set_paint_hooks(const PaintHooks& hooks);

// Whether the window has a part to repaint; its thread's queue then gives WM_PAINT once
// nothing else is waiting.
QV_WIN32_CXX void set_needs_paint(HWND hwnd, bool needs);

}  // namespace plat::user
