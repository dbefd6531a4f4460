// Drawing: pixels, lines, shapes, edges, block transfers, bitmaps, device-independent
// bits and icons. Every pixel is exact: no anti-aliasing, no blending.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gdi/gdi_internal.h"

namespace plat::gdi {
namespace {

// Bitmaps above this many pixels are refused rather than exhausting memory.
constexpr long long kMaxBitmapPixels = 64LL * 1024 * 1024;

// x and y are device coordinates: the clip is tested in them, then the DC's origin moves them onto
// the surface, and pixels off the surface are dropped.
void plot_locked(Dc& dc, Surface& sf, const Region& clip, int x, int y, std::uint32_t pixel) {
    if (!clip.contains(x, y)) return;
    int sx = x + dc.origin.x, sy = y + dc.origin.y;
    if (sx < 0 || sy < 0 || sx >= sf.width || sy >= sf.height) return;
    // A monochrome surface stores each pixel through mono_pixel.
    sf.row(sy)[sx] = sf.mono ? mono_pixel(pixel) : pixel;
}

// The pen's pixel and width, or nothing for a null pen.
std::optional<std::pair<std::uint32_t, int>> pen_locked(const Dc& dc) {
    // A missing pen object is treated like PS_NULL.
    Pen* p = find_locked<Pen>(dc.s.pen);
    if (!p || p->log.lopnStyle == PS_NULL) return std::nullopt;
    // The width comes from lopnWidth.x, with 0 drawn as 1 pixel.
    return std::make_pair(to_pixel(p->log.lopnColor), std::max<int>(p->log.lopnWidth.x, 1));
}

void stamp_locked(Dc& dc, Surface& sf, const Region& clip, int x, int y, std::uint32_t pixel, int width) {
    // A width-by-width square around the point: width 3 covers -1 to 1, while width 4 covers -1 to
    // 2, the extra pixel going right and down.
    int lo = -(width - 1) / 2;
    for (int dy = lo; dy < lo + width; ++dy)
        for (int dx = lo; dx < lo + width; ++dx) plot_locked(dc, sf, clip, x + dx, y + dy, pixel);
}

// A line in device coordinates, its last pixel left out.
void line_locked(Dc& dc, POINT a, POINT b) {
    auto pen = pen_locked(dc);
    Surface* sf = surface_locked(dc);
    if (!pen || !sf) return;
    Region clip = clip_locked(dc);
    // Integer Bresenham: dy is kept negative so err = dx + dy tracks both axes, and each step
    // moves x, y or both.
    int dx = std::abs(b.x - a.x), dy = -std::abs(b.y - a.y);
    int sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1;
    int err = dx + dy;
    int x = a.x, y = a.y;
    // Stops on reaching b before plotting it, so a zero-length line draws nothing and joined
    // segments do not plot their shared point twice.
    while (x != b.x || y != b.y) {
        stamp_locked(dc, *sf, clip, x, y, pen->first, pen->second);
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

// One-pixel lines just inside r on the flagged sides; the right and bottom lines lie on the last
// column and row inside, r.right - 1 and r.bottom - 1.
void edge_lines_locked(Dc& dc, RECT r, std::uint32_t top_left, std::uint32_t bottom_right, UINT flags) {
    if (flags & BF_TOP) fill_device_locked(dc, {r.left, r.top, r.right, r.top + 1}, top_left);
    if (flags & BF_LEFT) fill_device_locked(dc, {r.left, r.top, r.left + 1, r.bottom}, top_left);
    if (flags & BF_BOTTOM) fill_device_locked(dc, {r.left, r.bottom - 1, r.right, r.bottom}, bottom_right);
    if (flags & BF_RIGHT) fill_device_locked(dc, {r.right - 1, r.top, r.right, r.bottom}, bottom_right);
}

std::uint32_t sys(int index) { return to_pixel(GetSysColor(index)); }

// Two rings of a three-dimensional edge: outer, then inner.
void draw_edge_locked(Dc& dc, RECT& r, UINT edge, UINT flags) {
    // For each ring, a raised and a sunken flag and the system colours of their top-left and
    // bottom-right lines.
    struct Ring {
        UINT raised, sunken;
        int raised_tl, raised_br, sunken_tl, sunken_br;
    };
    const Ring rings[] = {
        {BDR_RAISEDOUTER, BDR_SUNKENOUTER, COLOR_3DLIGHT, COLOR_3DDKSHADOW, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT},
        {BDR_RAISEDINNER, BDR_SUNKENINNER, COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW, COLOR_3DDKSHADOW, COLOR_3DLIGHT},
    };
    for (const Ring& ring : rings) {
        // A ring with neither flag is skipped and does not shrink r.
        if (edge & ring.raised)
            edge_lines_locked(dc, r, sys(ring.raised_tl), sys(ring.raised_br), flags);
        else if (edge & ring.sunken)
            edge_lines_locked(dc, r, sys(ring.sunken_tl), sys(ring.sunken_br), flags);
        else
            continue;
        // Each ring drawn moves r one pixel inward on the flagged sides, so the inner ring sits
        // inside the outer one and BF_MIDDLE fills what is left; the caller sees the shrunk r.
        if (flags & BF_LEFT) ++r.left;
        if (flags & BF_TOP) ++r.top;
        if (flags & BF_RIGHT) --r.right;
        if (flags & BF_BOTTOM) --r.bottom;
    }
    if (flags & BF_MIDDLE) fill_device_locked(dc, r, sys(COLOR_BTNFACE));
}

std::shared_ptr<Bitmap> make_bitmap(int width, int height, bool mono) {
    // The product is taken in 64 bits so large sizes cannot overflow before the limit check.
    if (width <= 0 || height <= 0 || static_cast<long long>(width) * height > kMaxBitmapPixels) return nullptr;
    auto bm = std::make_shared<Bitmap>();
    bm->surface = Surface(width, height, mono, 0);
    // Colour bitmaps hold 32-bit pixels here; CreateCompatibleBitmap may change only the depth
    // they report.
    bm->bits = mono ? 1 : 32;
    return bm;
}

// Bytes of one row of a DIB: padded to 32 bits.
std::size_t dib_stride(int width, int bits) { return ((static_cast<std::size_t>(width) * bits + 31) / 32) * 4; }

std::uint32_t bitfield_value(std::uint32_t raw, std::uint32_t mask) {
    // A zero mask yields 0 and keeps __builtin_ctz, which is undefined for 0, from being called.
    if (!mask) return 0;
    int shift = __builtin_ctz(mask);
    std::uint32_t max = mask >> shift;
    // Scales the field to 0 to 255: for mask 0x7C00 the shift is 10 and max 31, so a field of 16
    // gives 16 * 255 / 31 = 131.
    return ((raw & mask) >> shift) * 255 / max;
}

}  // namespace

}  // namespace plat::gdi

using namespace plat::gdi;

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
    COLORREF result = CLR_INVALID;
    // result stays CLR_INVALID unless the DC has a surface.
    with_dc(hdc, [&](Dc& dc) -> BOOL {
        Surface* sf = surface_locked(dc);
        if (!sf) return FALSE;
        POINT p = to_device(dc, {x, y});
        // Converted from logical to device coordinates first; plot_locked applies clip and bounds.
        plot_locked(dc, *sf, clip_locked(dc), p.x, p.y, to_pixel(color));
        // Reports the colour asked for with its top byte cleared, even if clipping dropped the
        // pixel or a monochrome surface stored something else.
        result = color & 0xFFFFFF;
        return TRUE;
    });
    return result;
}

COLORREF GetPixel(HDC hdc, int x, int y) {
    COLORREF result = CLR_INVALID;
    with_dc(hdc, [&](Dc& dc) -> BOOL {
        Surface* sf = surface_locked(dc);
        if (!sf) return FALSE;
        POINT p = to_device(dc, {x, y});
        // Same tests as plot_locked: clip in device coordinates, bounds on the surface.
        int sx = p.x + dc.origin.x, sy = p.y + dc.origin.y;
        if (!clip_locked(dc).contains(p.x, p.y) || sx < 0 || sy < 0 || sx >= sf->width || sy >= sf->height)
            return FALSE;
        result = to_colorref(sf->row(sy)[sx]);
        return TRUE;
    });
    return result;
}

BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT old) {
    return with_dc(hdc, [&](Dc& dc) -> BOOL {
        // The position is kept in logical coordinates and converted only when a line is drawn.
        if (old) *old = dc.s.pos;
        dc.s.pos = {x, y};
        return TRUE;
    });
}

BOOL LineTo(HDC hdc, int x, int y) {
    return with_dc(hdc, [&](Dc& dc) -> BOOL {
        // Draws to the point but not on it; the current position moves to the end either way.
        line_locked(dc, to_device(dc, dc.s.pos), to_device(dc, {x, y}));
        dc.s.pos = {x, y};
        return TRUE;
    });
}

BOOL Polyline(HDC hdc, const POINT* points, int count) {
    if (!points || count < 2) return FALSE;
    return with_dc(hdc, [&](Dc& dc) -> BOOL {
        // Neither uses nor changes the current position; each segment leaves out its end point, so
        // the final point is not drawn.
        for (int i = 1; i < count; ++i) line_locked(dc, to_device(dc, points[i - 1]), to_device(dc, points[i]));
        return TRUE;
    });
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
    return with_dc(hdc, [&](Dc& dc) -> BOOL {
        RECT r = to_device_rect(dc, {left, top, right, bottom});
        auto pen = pen_locked(dc);
        auto fill = brush_pixel_locked(static_cast<HBRUSH>(dc.s.brush));
        // Rectangle(0, 0, 10, 10) with a pen draws the border on columns and rows 0 and 9 and
        // fills 1 to 8; without a pen it fills 0 to 8.
        if (!pen) {
            // Without a pen the filled area is one pixel smaller on the right and bottom.
            if (fill) fill_device_locked(dc, {r.left, r.top, r.right - 1, r.bottom - 1}, *fill);
            return TRUE;
        }
        if (fill) fill_device_locked(dc, {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, *fill);
        // The border is one pixel whatever the pen's width.
        edge_lines_locked(dc, r, pen->first, pen->first, BF_RECT);
        return TRUE;
    });
}

BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom) {
    return with_dc(hdc, [&](Dc& dc) -> BOOL {
        RECT r = to_device_rect(dc, {left, top, right, bottom});
        Surface* sf = surface_locked(dc);
        // An empty box draws nothing but still reports success.
        if (!sf || r.right - r.left < 1 || r.bottom - r.top < 1) return TRUE;
        Region clip = clip_locked(dc);
        auto pen = pen_locked(dc);
        auto fill = brush_pixel_locked(static_cast<HBRUSH>(dc.s.brush));
        // The pixel centres inside the ellipse inscribed in the box; the outline is every
        // inside pixel with an outside neighbour.
        double cx = (r.left + r.right - 1) / 2.0, cy = (r.top + r.bottom - 1) / 2.0;
        // Semi-axes are half the box, so for a box from 0 to 10 the centre is 4.5 and the end
        // pixels 0 and 9 lie at 0.9 of the radius, inside.
        double ax = (r.right - r.left) / 2.0, ay = (r.bottom - r.top) / 2.0;
        auto inside = [&](int x, int y) {
            double nx = (x - cx) / ax, ny = (y - cy) / ay;
            return nx * nx + ny * ny <= 1.0;
        };
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) {
                if (!inside(x, y)) continue;
                // Neighbours are tested with the same formula, so a pixel just outside the box
                // counts as outside and its neighbour inside becomes outline.
                bool edge = !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
                // With no pen the outline pixels take the fill; with no fill the interior is left
                // alone.
                if (edge && pen)
                    plot_locked(dc, *sf, clip, x, y, pen->first);
                else if (fill)
                    plot_locked(dc, *sf, clip, x, y, *fill);
            }
        return TRUE;
    });
}

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
    // A null rect returns 0 without touching the DC.
    if (!rect) return 0;
    return with_dc(hdc, [&](Dc& dc) -> BOOL {
        auto fill = brush_pixel_locked(brush);
        // Fails when brush_pixel_locked gives no pixel for the brush.
        if (!fill) return FALSE;
        fill_device_locked(dc, to_device_rect(dc, *rect), *fill);
        return TRUE;
    });
}

int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush) {
    if (!rect) return 0;
    return with_dc(hdc, [&](Dc& dc) -> BOOL {
        auto fill = brush_pixel_locked(brush);
        if (!fill) return FALSE;
        // A one-pixel border in the brush's colour, inside the rect.
        edge_lines_locked(dc, to_device_rect(dc, *rect), *fill, *fill, BF_RECT);
        return TRUE;
    });
}

BOOL DrawFocusRect(HDC hdc, const RECT* rect) {
    if (!rect) return FALSE;
    return with_dc(hdc, [&](Dc& dc) -> BOOL {
        Surface* sf = surface_locked(dc);
        if (!sf) return FALSE;
        RECT r = to_device_rect(dc, *rect);
        Region clip = clip_locked(dc);
        // Every other pixel of the border is inverted: drawing it twice takes it away.
        auto flip = [&](int x, int y) {
            // Parity is taken in device coordinates, so the dotted pattern lines up wherever the
            // rect lies.
            if ((x + y) % 2 != 0 || !clip.contains(x, y)) return;
            int sx = x + dc.origin.x, sy = y + dc.origin.y;
            // XOR with white inverts the colour, and a second XOR restores it.
            if (sx >= 0 && sy >= 0 && sx < sf->width && sy < sf->height) sf->row(sy)[sx] ^= 0xFFFFFF;
        };
        for (int x = r.left; x < r.right; ++x) {
            flip(x, r.top);
            // The bottom row and right column are skipped when they coincide with the top row or
            // left column, since flipping a pixel twice would undo it.
            if (r.bottom - 1 > r.top) flip(x, r.bottom - 1);
        }
        // The side columns leave out the corner pixels, which the row loop already flipped.
        for (int y = r.top + 1; y < r.bottom - 1; ++y) {
            flip(r.left, y);
            if (r.right - 1 > r.left) flip(r.right - 1, y);
        }
        return TRUE;
    });
}

BOOL DrawEdge(HDC hdc, LPRECT rect, UINT edge, UINT flags) {
    if (!rect) return FALSE;
    return with_dc(hdc, [&](Dc& dc) -> BOOL {
        RECT r = to_device_rect(dc, *rect);
        draw_edge_locked(dc, r, edge, flags);
        if (flags & BF_ADJUST) {
            // BF_ADJUST hands back the rect shrunk by the rings drawn, converted back to logical
            // coordinates.
            POINT a = to_logical(dc, {r.left, r.top}), b = to_logical(dc, {r.right, r.bottom});
            *rect = {a.x, a.y, b.x, b.y};
        }
        return TRUE;
    });
}

BOOL DrawFrameControl(HDC hdc, LPRECT rect, UINT type, UINT state) {
    // Only button frames are drawn; any other type fails.
    if (!rect || type != DFC_BUTTON) return FALSE;
    return with_dc(hdc, [&](Dc& dc) -> BOOL {
        RECT r = to_device_rect(dc, *rect);
        if (state & DFCS_BUTTONPUSH) {
            // A push button is a full raised or sunken edge with its face filled.
            draw_edge_locked(dc, r, (state & DFCS_PUSHED) ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT | BF_MIDDLE);
            return TRUE;
        }
        // Check boxes and radio buttons: a sunken square, white inside (grey when
        // inactive), with a mark when checked.
        draw_edge_locked(dc, r, EDGE_SUNKEN, BF_RECT);
        // r has been shrunk 2 pixels on each side by the sunken edge, so only the inside is
        // filled.
        fill_device_locked(dc, r, (state & DFCS_INACTIVE) ? sys(COLOR_BTNFACE) : sys(COLOR_WINDOW));
        if (state & DFCS_CHECKED) {
            std::uint32_t ink = (state & DFCS_INACTIVE) ? sys(COLOR_GRAYTEXT) : sys(COLOR_WINDOWTEXT);
            int w = r.right - r.left, h = r.bottom - r.top;
            if (state & DFCS_BUTTONRADIO) {
                // The radio mark is the middle third: in a 9-pixel interior, the 3-by-3 square
                // from 3 to 6.
                fill_device_locked(dc, {r.left + w / 3, r.top + h / 3, r.right - w / 3, r.bottom - h / 3}, ink);
            } else {
                // A tick of columns three pixels tall: down one pixel a column for the first
                // third of its width, then up one a column, so that both strokes read at
                // 45 degrees (inside a 13-pixel box, 9 pixels: 7 columns by 7 rows, centred).
                int n = std::max(std::min(w, h) - 2, 0), third = (n - 1) / 3, rise = n - 1 - third;
                // Traced for the 9-pixel interior: n = 7, third = 2, rise = 4, x0 = left + 1 and
                // y0 = top + 3; the column tops run top + 3, 4, 5, then 4, 3, 2, 1.
                int x0 = r.left + (w - n) / 2, y0 = r.top + (h - (rise + 3)) / 2 + rise - third;
                for (int i = 0; i < n; ++i) {
                    int y = i <= third ? y0 + i : y0 + third - (i - third);
                    fill_device_locked(dc, {x0 + i, y, x0 + i + 1, y + 3}, ink);
                }
            }
        }
        return TRUE;
    });
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int sx, int sy, DWORD rop) {
    // The GDI lock is held for the whole transfer, so both DCs and their surfaces stay put while
    // pixels move.
    auto g = lock_gdi();
    Dc* d = find_locked<Dc>(dest);
    Dc* s = src ? find_locked<Dc>(src) : nullptr;
    // Only these four codes read the source; the others work from the destination or the brush
    // alone and accept a null source DC.
    bool needs_source = rop == SRCCOPY || rop == SRCPAINT || rop == SRCAND || rop == SRCINVERT;
    if (!d || (needs_source && !s)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Surface* dsf = surface_locked(*d);
    Surface* ssf = s ? surface_locked(*s) : nullptr;
    if (!dsf || (needs_source && !ssf)) return FALSE;
    // The rectangle is in destination logical units, converted once; the source origin is
    // converted separately and the copy goes pixel for pixel, without stretching.
    RECT dr = to_device_rect(*d, {x, y, x + width, y + height});
    POINT so = s ? to_device(*s, {sx, sy}) : POINT{0, 0};
    Region dclip = clip_locked(*d);
    // A source of another depth converts: monochrome to colour takes the destination's
    // text colour for black and its background colour for white; colour to monochrome
    // makes the source's background colour white and everything else black.
    std::uint32_t fg = to_pixel(d->s.text), bg = to_pixel(d->s.bk);
    std::uint32_t src_bg = s ? to_pixel(s->s.bk) : 0;
    // Black when the brush gives no pixel.
    auto pattern = brush_pixel_locked(static_cast<HBRUSH>(d->s.brush)).value_or(0);
    // Copy the source first: source and destination may be one surface.
    std::vector<std::uint32_t> row(static_cast<std::size_t>(std::max<LONG>(dr.right - dr.left, 0)));
    std::vector<std::vector<std::uint32_t>> source;
    std::vector<std::vector<bool>> present;
    if (needs_source) {
        for (LONG yy = dr.top; yy < dr.bottom; ++yy) {
            std::vector<std::uint32_t> line(row.size());
            std::vector<bool> ok(row.size(), false);
            for (LONG xx = dr.left; xx < dr.right; ++xx) {
                int px = so.x + (xx - dr.left) + s->origin.x, py = so.y + (yy - dr.top) + s->origin.y;
                // Source pixels off the source surface stay marked absent and leave the
                // destination pixel untouched; the source DC's clip is not applied.
                if (px < 0 || py < 0 || px >= ssf->width || py >= ssf->height) continue;
                std::uint32_t v = ssf->row(py)[px];
                if (ssf->mono && !dsf->mono) v = v ? bg : fg;
                if (!ssf->mono && dsf->mono) v = v == src_bg ? 0xFFFFFF : 0;
                line[xx - dr.left] = v;
                ok[xx - dr.left] = true;
            }
            source.push_back(std::move(line));
            present.push_back(std::move(ok));
        }
    }
    for (LONG yy = dr.top; yy < dr.bottom; ++yy)
        for (LONG xx = dr.left; xx < dr.right; ++xx) {
            if (!dclip.contains(xx, yy)) continue;
            int px = xx + d->origin.x, py = yy + d->origin.y;
            if (px < 0 || py < 0 || px >= dsf->width || py >= dsf->height) continue;
            std::uint32_t& out = dsf->row(py)[px];
            std::size_t i = static_cast<std::size_t>(yy - dr.top), j = static_cast<std::size_t>(xx - dr.left);
            // i and j index the copied buffers, which cover the whole destination rect before
            // clipping.
            if (needs_source && !present[i][j]) continue;
            std::uint32_t v;
            switch (rop) {
                case SRCCOPY:
                    v = source[i][j];
                    break;
                case SRCPAINT:
                    v = out | source[i][j];
                    break;
                case SRCAND:
                    v = out & source[i][j];
                    break;
                case SRCINVERT:
                    v = out ^ source[i][j];
                    break;
                case PATCOPY:
                    v = pattern;
                    break;
                case DSTINVERT:
                    v = ~out & 0xFFFFFF;
                    break;
                case BLACKNESS:
                    v = 0;
                    break;
                case WHITENESS:
                    v = 0xFFFFFF;
                    break;
                default:
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return FALSE;
            }
            // Results written to a monochrome surface go through mono_pixel.
            out = dsf->mono ? mono_pixel(v) : v;
        }
    return TRUE;
}

// ---------------------------------------------------------------- bitmaps

HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height) {
    auto g = lock_gdi();
    Dc* dc = find_locked<Dc>(hdc);
    if (!dc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    Surface* sf = surface_locked(*dc);
    // Only a memory DC holding a monochrome bitmap gives a monochrome bitmap; any other DC gives
    // colour.
    bool mono = dc->memory && sf && sf->mono;  // a memory DC is as deep as its bitmap
    auto bm = make_bitmap(width, height, mono);
    if (!bm) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A colour bitmap still stores 32-bit pixels; only its reported depth follows the screen.
    if (!mono) bm->bits = state().screen_bits;
    return static_cast<HBITMAP>(insert_locked(bm));
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel, const void* bits) {
    // Only single-plane 1- and 32-bit layouts are accepted.
    if (planes != 1 || (bits_per_pixel != 1 && bits_per_pixel != 32)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto bm = make_bitmap(width, height, bits_per_pixel == 1);
    if (!bm) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (bits) {
        // Rows of the device-dependent layout: padded to 16 bits.
        auto* in = static_cast<const std::uint8_t*>(bits);
        Surface& sf = bm->surface;
        // A 1-bit row 20 pixels wide takes (20 + 15) / 16 * 2 = 4 bytes.
        std::size_t stride = bits_per_pixel == 1 ? ((width + 15) / 16) * 2 : std::size_t(width) * 4;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::uint8_t* row = in + stride * y;
                // 1-bit rows are read from the high bit down, a set bit giving white; 32-bit
                // pixels are blue, green, red and an ignored byte, packed into 0xRRGGBB.
                sf.row(y)[x] = bits_per_pixel == 1 ? ((row[x / 8] >> (7 - x % 8)) & 1 ? 0xFFFFFF : 0)
                                                   : (row[4 * x] | (row[4 * x + 1] << 8) | (row[4 * x + 2] << 16));
            }
    }
    // The lock is needed only to insert the handle, since the new bitmap was not shared until now.
    auto g = lock_gdi();
    return static_cast<HBITMAP>(insert_locked(bm));
}

int GetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO info, UINT usage) {
    auto g = lock_gdi();
    Bitmap* bm = find_locked<Bitmap>(bitmap);
    if (!find_locked<Dc>(hdc) || !bm || !info || usage != DIB_RGB_COLORS ||
        info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const Surface& sf = bm->surface;
    BITMAPINFOHEADER& h = info->bmiHeader;
    // A bit count of 0 asks only for the header: it is filled in and the height returned, with no
    // colour table or pixels.
    if (h.biBitCount == 0) {
        // Only the header is asked for: the bitmap's own format.
        h.biWidth = sf.width;
        h.biHeight = sf.height;
        h.biPlanes = 1;
        h.biBitCount = static_cast<WORD>(bm->bits);
        h.biCompression = BI_RGB;
        // biHeight comes back positive, the bottom-up layout.
        h.biSizeImage = static_cast<DWORD>(dib_stride(sf.width, h.biBitCount) * sf.height);
        h.biClrUsed = 0;
        return sf.height;
    }
    int depth = h.biBitCount;
    bool fields = h.biCompression == BI_BITFIELDS;
    if ((depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32) ||
        (fields && depth != 16 && depth != 32) || (!fields && h.biCompression != BI_RGB)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    h.biWidth = sf.width;
    h.biPlanes = 1;
    h.biSizeImage = static_cast<DWORD>(dib_stride(sf.width, depth) * sf.height);
    // With BI_BITFIELDS the three masks are written where the colour table would be; the output is
    // 5-5-5 or 8-8-8 whatever the caller put there.
    auto* masks = reinterpret_cast<DWORD*>(info->bmiColors);
    if (fields) {
        if (depth == 16) {
            masks[0] = 0x7C00;
            masks[1] = 0x03E0;
            masks[2] = 0x001F;
        } else {
            masks[0] = 0xFF0000;
            masks[1] = 0x00FF00;
            masks[2] = 0x0000FF;
        }
    }
    // The colour table: black and white for 1 bit, a fixed grey-free palette otherwise.
    auto palette_of = [&](int i) -> std::uint32_t {
        if (depth == 1) return i ? 0xFFFFFF : 0;
        if (depth == 4) {
            static const std::uint32_t vga[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                                  0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                                                  0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
            return vga[i];
        }
        // 8 bits: a 6x6x6 colour cube and a ramp of greys.
        if (i < 216) return ((i / 36) * 51) << 16 | ((i / 6 % 6) * 51) << 8 | (i % 6) * 51;
        int grey = (i - 216) * 255 / 39;
        return grey << 16 | grey << 8 | grey;
    };
    // Only depths up to 8 have a table, and info must have room for 2^depth entries: 256 for 8
    // bits.
    int colors = depth <= 8 ? 1 << depth : 0;
    for (int i = 0; i < colors; ++i) {
        std::uint32_t c = palette_of(i);
        info->bmiColors[i] = {static_cast<BYTE>(c & 0xFF), static_cast<BYTE>((c >> 8) & 0xFF),
                              static_cast<BYTE>((c >> 16) & 0xFF), 0};
    }
    // With no buffer only the header and table are filled; the height is returned as the line
    // count.
    if (!bits) return sf.height;
    auto nearest = [&](std::uint32_t p) {
        int best = 0;
        long best_d = -1;
        for (int i = 0; i < colors; ++i) {
            std::uint32_t c = palette_of(i);
            long dr = long((p >> 16) & 0xFF) - long((c >> 16) & 0xFF), dg = long((p >> 8) & 0xFF) - long((c >> 8) & 0xFF),
                 db = long(p & 0xFF) - long(c & 0xFF);
            long d = dr * dr + dg * dg + db * db;
            // Squared RGB distance; on a tie the lower index wins.
            if (best_d < 0 || d < best_d) {
                best_d = d;
                best = i;
            }
        }
        return best;
    };
    std::size_t stride = dib_stride(sf.width, depth);
    // The sign of the caller's biHeight picks the row order and is left as it is.
    bool top_down = h.biHeight < 0;
    UINT done = 0;
    for (UINT line = start; line < start + lines && line < static_cast<UINT>(sf.height); ++line, ++done) {
        // DIB rows run bottom-up unless the height is negative.
        int y = top_down ? static_cast<int>(line) : sf.height - 1 - static_cast<int>(line);
        auto* out = static_cast<std::uint8_t*>(bits) + stride * (line - start);
        // Clearing the row first zeroes the padding and gives the packed 1- and 4-bit formats a
        // blank to OR bits into.
        std::memset(out, 0, stride);
        for (int x = 0; x < sf.width; ++x) {
            std::uint32_t p = const_cast<Surface&>(sf).row(y)[x];
            switch (depth) {
                case 1:
                    // One bit keeps white as white and takes everything else as black.
                    if (p == 0xFFFFFF) out[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
                    break;
                case 4:
                    // The even pixel of each pair takes the high nibble.
                    out[x / 2] |= static_cast<std::uint8_t>(nearest(p) << (x % 2 ? 0 : 4));
                    break;
                case 8:
                    out[x] = static_cast<std::uint8_t>(nearest(p));
                    break;
                case 16: {
                    // Keeps the top 5 bits of each channel, bits 19 to 23 for red, 11 to 15 for
                    // green and 3 to 7 for blue, packed as 5-5-5.
                    auto v = static_cast<std::uint16_t>((((p >> 19) & 0x1F) << 10) | (((p >> 11) & 0x1F) << 5) |
                                                        ((p >> 3) & 0x1F));
                    out[2 * x] = static_cast<std::uint8_t>(v & 0xFF);
                    out[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
                    break;
                }
                case 24:
                    out[3 * x] = static_cast<std::uint8_t>(p & 0xFF);
                    out[3 * x + 1] = static_cast<std::uint8_t>((p >> 8) & 0xFF);
                    out[3 * x + 2] = static_cast<std::uint8_t>((p >> 16) & 0xFF);
                    break;
                default:
                    std::memcpy(out + 4 * x, &p, 4);
                    break;
            }
        }
    }
    // The count is limited by start + lines and by the bitmap's height.
    return static_cast<int>(done);
}

int SetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info,
              UINT usage) {
    auto g = lock_gdi();
    Bitmap* bm = find_locked<Bitmap>(bitmap);
    Dc* dc = find_locked<Dc>(hdc);
    if (!dc || !bm || !info || !bits || usage != DIB_RGB_COLORS ||
        info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const BITMAPINFOHEADER& h = info->bmiHeader;
    int depth = h.biBitCount;
    bool fields = h.biCompression == BI_BITFIELDS;
    if ((depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32) ||
        (fields && depth != 16 && depth != 32) || (!fields && h.biCompression != BI_RGB) || h.biWidth <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Surface& sf = bm->surface;
    int rows = std::abs(h.biHeight);
    std::size_t stride = dib_stride(h.biWidth, depth);
    const auto* masks = reinterpret_cast<const DWORD*>(info->bmiColors);
    // biClrUsed of 0 means a full table of 2^depth entries; larger values are capped to that, and
    // indexes past the table read as black.
    int colors = depth <= 8 ? (h.biClrUsed ? static_cast<int>(std::min<DWORD>(h.biClrUsed, 1u << depth)) : 1 << depth) : 0;
    auto color_at = [&](int i) -> std::uint32_t {
        if (i >= colors) return 0;
        const RGBQUAD& q = info->bmiColors[i];
        return (q.rgbRed << 16) | (q.rgbGreen << 8) | q.rgbBlue;
    };
    std::uint32_t fg = to_pixel(dc->s.text), bg = to_pixel(dc->s.bk);
    UINT done = 0;
    for (UINT line = start; line < start + lines && line < static_cast<UINT>(rows); ++line, ++done) {
        // Lines count as in GetDIBits: a positive height is bottom-up.
        int y = h.biHeight < 0 ? static_cast<int>(line) : rows - 1 - static_cast<int>(line);
        // Rows beyond the bitmap are skipped but still counted in the result.
        if (y >= sf.height) continue;
        const auto* in = static_cast<const std::uint8_t*>(bits) + stride * (line - start);
        // Wider source rows are cut to the bitmap's width; the stride still follows biWidth.
        for (int x = 0; x < std::min<int>(h.biWidth, sf.width); ++x) {
            std::uint32_t p;
            switch (depth) {
                case 1:
                    p = color_at((in[x / 8] >> (7 - x % 8)) & 1);
                    break;
                case 4:
                    p = color_at((in[x / 2] >> (x % 2 ? 0 : 4)) & 0xF);
                    break;
                case 8:
                    p = color_at(in[x]);
                    break;
                case 16: {
                    std::uint32_t raw = in[2 * x] | (in[2 * x + 1] << 8);
                    // Without BI_BITFIELDS, 16-bit data is 5-5-5.
                    DWORD r = fields ? masks[0] : 0x7C00, gm = fields ? masks[1] : 0x03E0, b = fields ? masks[2] : 0x1F;
                    p = (bitfield_value(raw, r) << 16) | (bitfield_value(raw, gm) << 8) | bitfield_value(raw, b);
                    break;
                }
                case 24:
                    p = in[3 * x] | (in[3 * x + 1] << 8) | (in[3 * x + 2] << 16);
                    break;
                default: {
                    std::uint32_t raw;
                    std::memcpy(&raw, in + 4 * x, 4);
                    p = fields ? (bitfield_value(raw, masks[0]) << 16) | (bitfield_value(raw, masks[1]) << 8) |
                                     bitfield_value(raw, masks[2])
                               : raw & 0xFFFFFF;
                    break;
                }
            }
            // A monochrome bitmap keeps white for the colour that matches the DC's
            // background and black for everything else.
            if (sf.mono) p = (p == bg || (p == 0xFFFFFF && bg != fg)) ? 0xFFFFFF : 0;
            // On a monochrome bitmap, a grey background with black text makes both grey and pure
            // white pixels white and all others black.
            sf.row(y)[x] = p;
        }
    }
    return static_cast<int>(done);
}

// ---------------------------------------------------------------- icons
//
// Icons live in the window layer's store as one picture with transparency: a mask pixel
// that is white leaves the destination alone, a black one shows the colour pixel. What
// only GDI knows of an icon (icon or cursor, hot spot) is kept beside it.

HICON CreateIconIndirect(PICONINFO info) {
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The image is built under the lock but handed to the window layer only after the lock is
    // released.
    auto image = std::make_shared<plat::user::IconImage>();
    IconExtra extra;
    {
        auto g = lock_gdi();
        Bitmap* mask = find_locked<Bitmap>(info->hbmMask);
        Bitmap* color = find_locked<Bitmap>(info->hbmColor);
        if (!mask) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        // Without a colour bitmap the mask is twice as high: its lower half is the image.
        const Surface& m = mask->surface;
        // A 32-by-64 mask with no colour bitmap makes a 32-by-32 icon whose picture is rows 32 to
        // 63.
        int w = m.width, h = color ? m.height : m.height / 2;
        image->width = w;
        image->height = h;
        image->pixels.assign(std::size_t(w) * h, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::uint32_t and_bit = const_cast<Surface&>(m).row(y)[x];
                // Colour pixels past the colour bitmap's size read as black.
                std::uint32_t picture = color ? (x < color->surface.width && y < color->surface.height
                                                     ? color->surface.row(y)[x]
                                                     : 0)
                                              : const_cast<Surface&>(m).row(y + h)[x];
                // A nonzero mask pixel makes the pixel fully transparent; otherwise it is made
                // opaque with alpha 0xFF.
                image->pixels[std::size_t(y) * w + x] = and_bit ? 0 : (0xFF000000u | picture);
            }
        // Kept beside the image so GetIconInfo can hand back what the image does not record.
        extra = {info->fIcon != FALSE, info->xHotspot, info->yHotspot, color != nullptr};
    }
    // Called with the GDI lock released.
    HICON icon = plat::user::make_icon(image);
    auto g = lock_gdi();
    auto& extras = state().icon_extras;
    // Entries for icons the window layer no longer has are dropped each time an icon is made, so
    // the map does not keep growing with destroyed handles.
    for (auto it = extras.begin(); it != extras.end();)  // icons destroyed since
        it = plat::user::icon_image(it->first) ? std::next(it) : extras.erase(it);
    // A handle the window layer hands out again gets its entry overwritten here.
    extras[icon] = extra;
    return icon;
}

BOOL GetIconInfo(HICON handle, PICONINFO info) {
    auto image = plat::user::icon_image(handle);
    if (!info || !image) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto g = lock_gdi();
    // Defaults for icons not made here: an icon, with its hot spot at the centre.
    IconExtra extra{true, static_cast<DWORD>(image->width / 2), static_cast<DWORD>(image->height / 2), true};
    if (auto it = state().icon_extras.find(handle); it != state().icon_extras.end()) extra = it->second;
    auto mask = std::make_shared<Bitmap>();
    auto color = std::make_shared<Bitmap>();
    mask->surface = Surface(image->width, image->height, true, 0);
    mask->bits = 1;
    color->surface = Surface(image->width, image->height, false, 0);
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            std::uint32_t p = image->pixels[std::size_t(y) * image->width + x];
            bool clear = (p >> 24) == 0;
            // Transparent pixels become white in the mask and black in the colour bitmap, the
            // layout CreateIconIndirect reads back.
            mask->surface.row(y)[x] = clear ? 0xFFFFFF : 0;
            color->surface.row(y)[x] = clear ? 0 : p & 0xFFFFFF;
        }
    // Fresh bitmaps that the caller deletes.
    *info = {extra.is_icon, extra.hot_x, extra.hot_y, static_cast<HBITMAP>(insert_locked(mask)),
             static_cast<HBITMAP>(insert_locked(color))};
    return TRUE;
}

BOOL DrawIconEx(HDC hdc, int x, int y, HICON handle, int width, int height, UINT, HBRUSH, UINT flags) {
    auto image = plat::user::icon_image(handle);
    auto g = lock_gdi();
    Dc* dc = find_locked<Dc>(hdc);
    if (!dc || !image || image->width <= 0 || image->height <= 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Surface* sf = surface_locked(*dc);
    if (!sf) return FALSE;
    Region clip = clip_locked(*dc);
    // A width or height of 0 draws at the image's own size.
    int w = width ? width : image->width;
    int h = height ? height : image->height;
    for (int yy = 0; yy < h; ++yy)
        for (int xx = 0; xx < w; ++xx) {
            // Each pixel is mapped from logical to device coordinates, then clipped and placed on
            // the surface as in plot_locked.
            POINT p = to_device(*dc, {x + xx, y + yy});
            if (!clip.contains(p.x, p.y)) continue;
            int px = p.x + dc->origin.x, py = p.y + dc->origin.y;
            if (px < 0 || py < 0 || px >= sf->width || py >= sf->height) continue;
            // Nearest-neighbour scaling: drawing a 32-pixel image at 16 reads source column xx *
            // 32 / 16, so xx = 5 takes column 10.
            std::uint32_t src = image->pixels[std::size_t(yy * image->height / h) * image->width + xx * image->width / w];
            // Transparent pixels are left untouched whatever the flags.
            bool opaque = (src >> 24) != 0;
            std::uint32_t& out = sf->row(py)[px];
            // The mask blacks out the icon's shape; the image then fills it.
            if ((flags & DI_MASK) && opaque) out = 0;
            // With DI_NORMAL, both flags, the pixel is cleared and then takes the icon's colour;
            // DI_IMAGE alone ORs the colour onto what was there.
            if ((flags & DI_IMAGE) && opaque) out |= src & 0xFFFFFF;
            if (sf->mono) out = mono_pixel(out);
        }
    return TRUE;
}
