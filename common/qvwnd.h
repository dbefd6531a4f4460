// Window objects shared by the settings controls, panels and pages: the context-help hook
// of one control, and the flicker-free window with the per-thread paint buffers behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "com/atl/atlwin.h"
#include "common/qvgdi.h"
#include "common/qvsync.h"

// Sent (not posted) to a context-help hook's notify window whenever the mouse is over the
// hooked control: wParam 0, lParam the control's identifier.
#define WM_CONTEXT_HELP_HOVER (WM_USER + 1)

// The window traits of both window objects: child, visible, clipping siblings and children.
using CqvChildWinTraits = ATL::CWinTraits<0x56000000, 0>;

// Hooks one control (subclassing it) and tells the notify window on every hit test which
// control the mouse is over; the control answers the hit test as usual. The identifier is
// the one given to SetControlId, else the control's own, read on the first hit test. An
// object destroyed while its control lives gives the control its own procedure back.
class CqvContextHelpWnd : public ATL::CWindowImpl<CqvContextHelpWnd, ATL::CWindow, CqvChildWinTraits> {
public:
    CqvContextHelpWnd() = default;

    void SetNotifyWindow(HWND notify) { m_hWndNotify = notify; }
    // For a window without a dialog identifier of its own (an inner window of a hosted
    // control): the identifier to report.
    void SetControlId(std::int32_t id) { m_nControlId = id; }

    BEGIN_MSG_MAP(CqvContextHelpWnd)
    MESSAGE_HANDLER(WM_NCHITTEST, OnNcHitTest)
    END_MSG_MAP()

    LRESULT OnNcHitTest(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled);

private:
    HWND m_hWndNotify = nullptr;
    std::int32_t m_nControlId = 0;
};

// ---------------------------------------------------------------- paint buffers

// A window that paints through its thread's buffer: the largest update box painted for it
// since it last shrank, and whether it holds the largest width or height of the thread.
struct CqvPaintWindowInfo {
    std::uint8_t widest = 0;
    std::uint8_t tallest = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// One nesting level of painting: its bitmap lives from one paint to the next; the memory
// DC exists only while the level paints.
struct CqvPaintLayer {
    int bits_per_pixel = 0;
    int planes = 0;
    HGDIOBJ previous_bitmap = nullptr;
    std::unique_ptr<CqvBitmap> bitmap;
    std::unique_ptr<CqvMemoryDC> memory_dc;
    CqvDC* target = nullptr;
    CqvRect logical_box;
    CqvRect device_box;
    CqvPoint bitmap_size;
    int saved_target = 0;
    // The widest or tallest window went while this level painted: its next paint makes the
    // bitmap again, to the sizes of the windows left.
    bool shrink_pending = false;
};

// The off-screen bitmaps of one user-interface thread, shared by all its flicker-free
// windows: one per nesting level, as large as the largest update box of any of them.
class CqvPaintBuffer {
public:
    CqvPaintBuffer() = default;
    CqvPaintBuffer(const CqvPaintBuffer&) = delete;
    CqvPaintBuffer& operator=(const CqvPaintBuffer&) = delete;

    // Opens the next painting level for `window` painting into `target`; the memory DC to
    // draw into, mapped like the target and clipped to its update box.
    CqvMemoryDC* BeginPaint(HWND window, CqvDC& target);
    // Copies the innermost level's box to its target and closes the level.
    void EndPaint();

    void AddWindow(HWND window);
    // Forgets the window. When it held the largest width or height, the bitmaps shrink:
    // those of idle levels at once, those of levels painting now at their next paint. The
    // last window gone takes the thread's buffer with it, once no level is painting: `this`
    // may be deleted on return.
    void RemoveWindow(HWND window);
    void RecreateBitmap(CqvPaintLayer& layer);
    static bool IsBitmapCompatible(const CqvPaintLayer& layer, const CqvDC& dc);

    // What the buffer holds now.
    std::size_t LayerCount() const { return m_layers.size(); }
    const CqvPaintLayer& LayerAt(std::size_t i) const { return *m_layers.at(i); }
    std::size_t PaintingLevels() const { return m_position; }
    const CqvPaintWindowInfo* FindWindow(HWND window) const;

private:
    std::map<HWND, std::unique_ptr<CqvPaintWindowInfo>> m_windows;
    std::vector<std::unique_ptr<CqvPaintLayer>> m_layers;
    std::size_t m_position = 0;  // the layer the next BeginPaint uses
};

// The buffers of all threads of the process, one per thread, under one lock.
class CqvPaintBufferMap {
public:
    static CqvPaintBufferMap& Instance();
    // The calling thread's buffer, made on first use.
    CqvPaintBuffer* GetForCurrentThread();
    // The calling thread's buffer, or null: looks without making one.
    CqvPaintBuffer* FindForCurrentThread();
    // Deletes the calling thread's buffer.
    void ReleaseForCurrentThread();

private:
    CqvCS m_cs;
    std::map<DWORD, std::unique_ptr<CqvPaintBuffer>> m_buffers;
};

CqvPaintBuffer* GetThreadPaintBuffer();
// Forgets a window in the calling thread's buffer; nothing when the thread has none.
void ForgetPaintWindow(HWND window);

// ---------------------------------------------------------------- flicker-free window

// Never erases its background; paints by filling the client area with the background
// colour in the thread's off-screen bitmap, sending itself WM_PRINT (PRF_CLIENT) with the
// bitmap's DC, and copying the update box to the screen in one transfer. A derived class
// draws in its WM_PRINT handler (chaining this map behind its own); a window subclassed
// without one draws through its own WM_PRINTCLIENT, which default WM_PRINT handling sends.
class CqvFlickerFreeWnd : public ATL::CWindowImpl<CqvFlickerFreeWnd, ATL::CWindow, CqvChildWinTraits> {
public:
    CqvFlickerFreeWnd() : m_crBackground(GetSysColor(COLOR_BTNFACE)) {}

    void SetBackgroundColor(COLORREF colour) { m_crBackground = colour; }
    void SetBackgroundSysColor(int index) { m_crBackground = GetSysColor(index); }
    COLORREF GetBackgroundColor() const { return m_crBackground; }

    BEGIN_MSG_MAP(CqvFlickerFreeWnd)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBkgnd)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    END_MSG_MAP()

    LRESULT OnPaint(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled);
    LRESULT OnEraseBkgnd(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled);
    LRESULT OnDestroy(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled);

private:
    COLORREF m_crBackground;
};
