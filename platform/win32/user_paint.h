// What the window layer asks of GDI, which sits above it: the default painting of
// windows. GDI installs its hooks when it loads; without GDI, windows paint nothing and
// the default procedure validates nothing.
#pragma once

#include <cstdint>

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
    // The window's frame alone is to be painted again: its caption's text or colours changed.
    void (*frame_changed)(HWND);
};
QV_WIN32_CXX void set_paint_hooks(const PaintHooks& hooks);

// Whether the window has a part to repaint; its thread's queue then gives WM_PAINT once
// nothing else is waiting.
QV_WIN32_CXX void set_needs_paint(HWND hwnd, bool needs);

// Moves on whenever a window is made or destroyed, moved, sized, shown, hidden, restacked,
// given another parent or another style: what GDI works out from where the windows stand
// (where a window's device context may draw) holds while it stays the same.
QV_WIN32_CXX std::uint64_t window_layout_generation();

}  // namespace plat::user
