// The flicker-free window and the per-thread paint buffers behind it.
#include <algorithm>

#include "common/qvwnd.h"

// ---------------------------------------------------------------- the buffer

const CqvPaintWindowInfo* CqvPaintBuffer::FindWindow(HWND window) const {
    auto it = m_windows.find(window);
    return it == m_windows.end() ? nullptr : it->second.get();
}

void CqvPaintBuffer::AddWindow(HWND window) {
    m_windows.emplace(window, std::make_unique<CqvPaintWindowInfo>());
}

// The layer's bitmap is reused only while the target has the depth and planes that were recorded
// when the bitmap was made.
bool CqvPaintBuffer::IsBitmapCompatible(const CqvPaintLayer& layer, const CqvDC& dc) {
    return dc.GetDeviceCaps(BITSPIXEL) == layer.bits_per_pixel && dc.GetDeviceCaps(PLANES) == layer.planes;
}

// Each layer's bitmap is as wide as the widest registered window and as tall as the tallest, which
// may be two different windows. This also re-marks which windows hold those maxima.
void CqvPaintBuffer::RecreateBitmap(CqvPaintLayer& layer) {
    layer.shrink_pending = false;
    layer.bitmap.reset();
    layer.bitmap_size = {};
    // With no windows left, the layer keeps no bitmap.
    if (m_windows.empty()) return;
    // Handles ascending; ties stay with the earlier window.
    CqvPaintWindowInfo* widest = nullptr;
    CqvPaintWindowInfo* tallest = nullptr;
    // Only a strictly larger extent takes the maximum over. For example, widths 300, 500, 500
    // leave the second window widest and clear the flag on the third.
    auto contend = [](CqvPaintWindowInfo*& holder, CqvPaintWindowInfo* w, std::int32_t CqvPaintWindowInfo::*extent,
                      std::uint8_t CqvPaintWindowInfo::*flag) {
        if (holder && w->*extent <= holder->*extent) {
            w->*flag = 0;
            return;
        }
        if (holder) holder->*flag = 0;
        holder = w;
        w->*flag = 1;
    };
    for (auto& [hwnd, info] : m_windows) {
        contend(widest, info.get(), &CqvPaintWindowInfo::width, &CqvPaintWindowInfo::widest);
        contend(tallest, info.get(), &CqvPaintWindowInfo::height, &CqvPaintWindowInfo::tallest);
    }
    CqvScreenDC screen;
    CqvPoint size{widest->width, tallest->height};
    layer.bitmap = std::make_unique<CqvBitmap>(screen, size);
    layer.bitmap_size = size;
    // The depth and planes are recorded for IsBitmapCompatible to compare against later targets.
    layer.bits_per_pixel = screen.GetDeviceCaps(BITSPIXEL);
    layer.planes = screen.GetDeviceCaps(PLANES);
}

// Layers form a stack indexed by m_position, so a paint started inside another on the same thread
// gets its own layer and bitmap. Every BeginPaint needs one EndPaint, in reverse order.
CqvMemoryDC* CqvPaintBuffer::BeginPaint(HWND window, CqvDC& target) {
    // A new layer is added only when painting nests deeper than ever before; otherwise layers are
    // reused.
    if (m_position == m_layers.size()) m_layers.push_back(std::make_unique<CqvPaintLayer>());
    CqvPaintLayer& layer = *m_layers[m_position++];
    layer.target = &target;

    RECT client_rect{};
    ::GetClientRect(window, &client_rect);
    const CqvRect client{client_rect.left, client_rect.top, client_rect.right, client_rect.bottom};
    layer.logical_box = target.GetClipBox();
    layer.logical_box.Normalize();
    layer.device_box = layer.logical_box;
    target.LPtoDP(layer.device_box);
    layer.device_box.Normalize();
    CqvRect client_logical = client;
    target.DPtoLP(client_logical);
    client_logical.Normalize();
    layer.logical_box.Intersect(client_logical);
    // The painted box is the clip box cut to the client area. For example, client 0,0,200,100 and
    // clip 50,20,400,80 in MM_TEXT give a device box of 50,20,200,80, so 150 by 60.
    layer.device_box.Intersect(client);
    const CqvPoint box = layer.device_box.Size();

    auto it = m_windows.find(window);
    if (it == m_windows.end()) {
        AddWindow(window);
        it = m_windows.find(window);
    }
    CqvPaintWindowInfo& info = *it->second;
    bool recreate = false;
    // A window that shrank gives up its old size; the bitmap shrinks with it when it was
    // the one that made the bitmap that wide or tall.
    if (client.Width() < info.width) {
        info.width = box.x;
        recreate = recreate || info.widest;
    }
    info.width = std::max(info.width, box.x);
    if (client.Height() < info.height) {
        info.height = box.y;
        recreate = recreate || info.tallest;
    }
    info.height = std::max(info.height, box.y);
    // The bitmap is also remade when it is too small for this box or no longer matches the target.
    if (!layer.bitmap || layer.shrink_pending || layer.bitmap_size.x < box.x || layer.bitmap_size.y < box.y ||
        !IsBitmapCompatible(layer, target))
        recreate = true;
    if (recreate) RecreateBitmap(layer);

    // The target's state is saved so that EndPaint can put back the mapping it resets.
    layer.saved_target = ::SaveDC(target.GetHandle());
    layer.memory_dc = std::make_unique<CqvMemoryDC>(target);
    HDC mem = layer.memory_dc->GetHandle();
    layer.previous_bitmap = ::SelectObject(mem, layer.bitmap ? layer.bitmap->GetHandle() : nullptr);

    // The target's mapping, moved so that the box's corner lands on the bitmap's (0, 0).
    CqvMemoryDC& dc = *layer.memory_dc;
    ::SetMapMode(mem, MM_ANISOTROPIC);
    dc.SetWindowExt(target.GetWindowExt());
    dc.SetWindowOrg(target.GetWindowOrg());
    dc.SetViewportExt(target.GetViewportExt());
    dc.SetViewportOrg(target.GetViewportOrg());
    // The offset makes a device box corner at (50,20) land on bitmap pixel (0,0).
    dc.OffsetViewportOrg(-layer.device_box.left, -layer.device_box.top);

    CqvRect clip = layer.logical_box;
    dc.LPtoDP(clip);
    clip.Normalize();
    CqvRgn region(clip);
    ::SelectClipRgn(mem, static_cast<HRGN>(region.GetHandle()));
    return layer.memory_dc.get();
}

// This pops the layer that the last BeginPaint pushed. An EndPaint with nothing open does nothing.
void CqvPaintBuffer::EndPaint() {
    if (m_position == 0) return;
    CqvPaintLayer& layer = *m_layers[--m_position];
    if (layer.memory_dc && layer.target) {
        HDC target = layer.target->GetHandle();
        HDC mem = layer.memory_dc->GetHandle();
        // Both DCs are reset to plain pixel mapping so that BitBlt copies from bitmap (0,0) to the
        // box's device corner. RestoreDC then brings back the target's own mapping.
        for (HDC dc : {target, mem}) {
            ::SetViewportOrgEx(dc, 0, 0, nullptr);
            ::SetWindowOrgEx(dc, 0, 0, nullptr);
            ::SetMapMode(dc, MM_TEXT);
        }
        const CqvRect& box = layer.device_box;
        ::BitBlt(target, box.left, box.top, box.Width(), box.Height(), mem, 0, 0, SRCCOPY);
        ::RestoreDC(target, layer.saved_target);
        ::SelectObject(mem, layer.previous_bitmap);
    }
    // The bitmap stays with the layer for the next paint; only the memory DC goes.
    layer.memory_dc.reset();
    layer.target = nullptr;
    layer.previous_bitmap = nullptr;
    // The last window went while this thread was painting: the buffer goes now.
    if (m_position == 0 && m_windows.empty()) CqvPaintBufferMap::Instance().ReleaseForCurrentThread();
}

void CqvPaintBuffer::RemoveWindow(HWND window) {
    auto it = m_windows.find(window);
    if (it == m_windows.end()) return;
    // Only a window holding the widest or tallest extent can make the bitmaps larger than needed.
    const bool held_a_maximum = it->second->widest || it->second->tallest;
    m_windows.erase(it);
    if (held_a_maximum) {
        // The bitmaps of levels painting now are selected into their memory DCs: they
        // shrink at their next paint. Idle levels shrink now, all into the first of them.
        for (std::size_t i = 0; i < m_position; ++i) m_layers[i]->shrink_pending = true;
        if (m_position < m_layers.size()) {
            // For example, with m_position 1 and three layers, the layers are cut to two and layer
            // 1 is remade. Layer 0 waits for its pending shrink.
            m_layers.resize(m_position + 1);
            RecreateBitmap(*m_layers[m_position]);
        }
    }
    // Releasing destroys this buffer, so it stays the last step.
    if (m_windows.empty() && m_position == 0) CqvPaintBufferMap::Instance().ReleaseForCurrentThread();
}

// ---------------------------------------------------------------- the map

namespace {

CqvPaintBufferMap g_qvPaintBufferMap;

// A thread that ends with flicker-free windows still registered (its windows go without
// messages) lets go of its buffer.
struct QvPaintBufferOwner {
    // This is set once the thread has been given a buffer, so that the thread-exit destructor
    // releases only real buffers.
    bool used = false;
    ~QvPaintBufferOwner() {
        if (used) g_qvPaintBufferMap.ReleaseForCurrentThread();
    }
};
thread_local QvPaintBufferOwner g_qvPaintBufferOwner;

}  // namespace

CqvPaintBufferMap& CqvPaintBufferMap::Instance() { return g_qvPaintBufferMap; }

CqvPaintBuffer* CqvPaintBufferMap::GetForCurrentThread() {
    // The lock guards the map shared by all threads. Each buffer is used only by its own thread.
    CqvLock lock(&m_cs, INFINITE);
    auto& slot = m_buffers[GetCurrentThreadId()];
    if (!slot) {
        slot = std::make_unique<CqvPaintBuffer>();
        g_qvPaintBufferOwner.used = true;
    }
    return slot.get();
}

CqvPaintBuffer* CqvPaintBufferMap::FindForCurrentThread() {
    CqvLock lock(&m_cs, INFINITE);
    auto it = m_buffers.find(GetCurrentThreadId());
    return it == m_buffers.end() ? nullptr : it->second.get();
}

void CqvPaintBufferMap::ReleaseForCurrentThread() {
    std::unique_ptr<CqvPaintBuffer> gone;
    {
        CqvLock lock(&m_cs, INFINITE);
        auto it = m_buffers.find(GetCurrentThreadId());
        if (it == m_buffers.end()) return;
        // The buffer is moved out so that it is destroyed after the lock is released, not inside
        // it.
        gone = std::move(it->second);
        m_buffers.erase(it);
    }
}

CqvPaintBuffer* GetThreadPaintBuffer() { return CqvPaintBufferMap::Instance().GetForCurrentThread(); }

void ForgetPaintWindow(HWND window) {
    // Find rather than Get is used here, so a thread that never painted gets no buffer just to
    // forget a window.
    if (CqvPaintBuffer* buffer = CqvPaintBufferMap::Instance().FindForCurrentThread()) buffer->RemoveWindow(window);
}

// ---------------------------------------------------------------- the window

LRESULT CqvFlickerFreeWnd::OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
    // The paint goes into the memory DC in three steps: the background is filled, the window draws
    // its client area through WM_PRINT, and EndPaint copies the box to the screen in one blit.
    CqvPaintBuffer* buffer = GetThreadPaintBuffer();
    CqvPaintDC paint(m_hWnd);
    RECT client{};
    GetClientRect(&client);
    CqvMemoryDC* mem = buffer->BeginPaint(m_hWnd, paint);
    CqvBrush background(m_crBackground);
    ::FillRect(mem->GetHandle(), &client, static_cast<HBRUSH>(background.GetHandle()));
    SendMessage(WM_PRINT, reinterpret_cast<WPARAM>(mem->GetHandle()), PRF_CLIENT);
    buffer->EndPaint();
    return 0;
}

// Nothing is erased on screen because OnPaint fills the background inside the bitmap.
LRESULT CqvFlickerFreeWnd::OnEraseBkgnd(UINT, WPARAM, LPARAM, BOOL&) { return 0; }

LRESULT CqvFlickerFreeWnd::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
    // The window leaves this thread's buffer, and handled is left FALSE so that default destroy
    // processing still runs.
    ForgetPaintWindow(m_hWnd);
    handled = FALSE;
    return 0;
}
