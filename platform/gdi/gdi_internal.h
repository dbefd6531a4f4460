// GDI's own state: the object table, regions, surfaces and device contexts, all guarded
// by one lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gdi/gdi_testing.h"
#include "gdi/wingdi.h"
#include "win32/menus.h"

namespace plat::gdi {

// A set of pixels as non-overlapping rectangles.
class Region {
public:
    Region() = default;
    explicit Region(const RECT& r);
    bool empty() const { return rects_.empty(); }
    const std::vector<RECT>& rects() const { return rects_; }
    RECT box() const;
    bool contains(int x, int y) const;
    Region combine(const Region& other, int mode) const;
    Region offset(int dx, int dy) const;
    int kind() const { return rects_.empty() ? NULLREGION : rects_.size() == 1 ? SIMPLEREGION : COMPLEXREGION; }

private:
    std::vector<RECT> rects_;
};

// Pixels, 0x00RRGGBB, rows top to bottom. A monochrome surface holds only black and white.
struct Surface {
    int width = 0;
    int height = 0;
    bool mono = false;
    std::vector<std::uint32_t> px;
    Surface() = default;
    Surface(int w, int h, bool m, std::uint32_t fill) : width(w), height(h), mono(m), px(std::size_t(w) * h, fill) {}
    std::uint32_t* row(int y) { return px.data() + std::size_t(y) * width; }
};

struct Object {
    virtual ~Object() = default;
    virtual DWORD type() const = 0;
    bool stock = false;
    int selected = 0;  // DCs it is selected into
};

struct Pen : Object {
    DWORD type() const override { return OBJ_PEN; }
    LOGPEN log{};
};

struct Brush : Object {
    DWORD type() const override { return OBJ_BRUSH; }
    LOGBRUSH log{};
};

struct Font : Object {
    DWORD type() const override { return OBJ_FONT; }
    LOGFONTA log{};
};

struct Bitmap : Object {
    DWORD type() const override { return OBJ_BITMAP; }
    Surface surface;
    // The depth the bitmap reports (GetObject, GetDIBits): 1 for monochrome, else the
    // screen's depth when it was made compatible with it. Pixels are kept at 32 bits.
    int bits = 32;
};

struct RegionObject : Object {
    DWORD type() const override { return OBJ_REGION; }
    Region region;
};

struct IconExtra {
    bool is_icon = true;
    DWORD hot_x = 0, hot_y = 0;
    bool has_color = true;
};

// What SaveDC keeps.
struct DcState {
    HGDIOBJ pen = nullptr, brush = nullptr, font = nullptr, bitmap = nullptr;
    COLORREF text = 0, bk = RGB(255, 255, 255);
    int bk_mode = OPAQUE;
    UINT align = TA_LEFT | TA_TOP;
    POINT pos{};
    int map_mode = MM_TEXT;
    POINT window_org{}, viewport_org{};
    SIZE window_ext{1, 1}, viewport_ext{1, 1};
    std::optional<Region> clip;  // device coordinates
};

struct Dc : Object {
    DWORD type() const override { return memory ? OBJ_MEMDC : OBJ_DC; }
    bool memory = false;
    HWND hwnd = nullptr;     // window DCs
    bool whole_window = false;
    POINT origin{};          // the device point (0, 0) on the surface
    Region visible;          // where the DC may draw, device coordinates
    std::uint64_t visible_layout = 0;  // the window layout `origin` and `visible` were worked out for
    std::optional<Region> paint_limit;  // a paint DC's update region
    DcState s;
    std::vector<DcState> saved;
};

struct GdiState {
    std::mutex m;
    std::map<std::uintptr_t, std::shared_ptr<Object>> objects;
    std::map<HICON, IconExtra> icon_extras;
    std::uintptr_t next = 0x40000;
    std::map<int, HGDIOBJ> stock;
    int screen_bits = 32;
    // The pixels of each top-level window, the size of its window rectangle.
    std::map<HWND, Surface> backing;
    // What each window has to paint again, in client coordinates.
    struct PaintState {
        Region update;
        bool erase = false;
        bool frame = false;
    };
    std::map<HWND, PaintState> paint;
};

GdiState& state();
inline std::unique_lock<std::mutex> lock_gdi() { return std::unique_lock<std::mutex>(state().m); }

template <class T>
T* find_locked(HGDIOBJ h) {
    auto& objects = state().objects;
    auto it = objects.find(reinterpret_cast<std::uintptr_t>(h));
    return it == objects.end() ? nullptr : dynamic_cast<T*>(it->second.get());
}
HGDIOBJ insert_locked(std::shared_ptr<Object> o);

// ---- colours
inline std::uint32_t to_pixel(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }
inline COLORREF to_colorref(std::uint32_t p) { return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF); }
// What a colour becomes on a monochrome surface: white unless black.
inline std::uint32_t mono_pixel(std::uint32_t p) { return p == 0 ? 0 : 0xFFFFFF; }

// ---- device contexts (lock held)
// The surface the DC draws on, or null (no bitmap, a window that is gone).
Surface* surface_locked(Dc& dc);
// The area the DC may touch, device coordinates (visible part and clipping).
Region clip_locked(Dc& dc);
POINT to_device(const Dc& dc, POINT p);
POINT to_logical(const Dc& dc, POINT p);
RECT to_device_rect(const Dc& dc, const RECT& r);  // normalised
// Fills part of the DC's device space, clipped, with a pixel value.
void fill_device_locked(Dc& dc, const RECT& r, std::uint32_t pixel);
// A brush's pixel, or nothing for a null brush.
std::optional<std::uint32_t> brush_pixel_locked(HBRUSH brush);

// Runs `fn` on the DC under the lock; an unknown DC fails with ERROR_INVALID_HANDLE.
template <class Fn>
BOOL with_dc(HDC hdc, Fn fn) {
    auto g = lock_gdi();
    Dc* dc = find_locked<Dc>(hdc);
    if (!dc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return fn(*dc);
}

// ---- windows (defined with the paint cycle)
void refresh_window_dc_locked(Dc& dc);
std::uint32_t glyph_text_pixel(const Dc& dc);

}  // namespace plat::gdi
