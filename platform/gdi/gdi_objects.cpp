// GDI objects, regions, device contexts and their coordinate spaces.
#include <algorithm>
#include <cstring>
#include <limits>

#include "gdi/gdi_internal.h"

namespace plat::gdi {
namespace {

// Keeps one process-wide table of GDI objects (pens, brushes, fonts, bitmaps, regions and DCs),
// keyed by handles that count up by four, and implements the Win32 object, region, clipping and
// mapping calls over it. state() builds the table on first use together with the stock objects and
// one brush per system colour. Each object counts the DC slots, live or saved by SaveDC, that hold
// it, and DeleteObject refuses while that count is nonzero. A DC draws onto its selected bitmap or
// its root window's backing surface, and clip_locked narrows that area by the DC's clip region.
struct StockEntry {
    int index;
    std::shared_ptr<Object> object;
};

std::shared_ptr<Object> make_pen(int style, int width, COLORREF color) {
    auto p = std::make_shared<Pen>();
    // A zero or negative width is stored as 1.
    p->log = {static_cast<UINT>(style), {std::max(width, 1), 0}, color};
    return p;
}

std::shared_ptr<Object> make_brush(UINT style, COLORREF color) {
    auto b = std::make_shared<Brush>();
    b->log = {style, color, 0};
    return b;
}

std::shared_ptr<Object> make_font(const char* face, LONG height, LONG weight) {
    auto f = std::make_shared<Font>();
    f->log.lfHeight = height;
    f->log.lfWeight = weight;
    // At most LF_FACESIZE - 1 characters are copied, so the name's last byte is never written
    // here.
    std::strncpy(f->log.lfFaceName, face, LF_FACESIZE - 1);
    return f;
}

// Index of the default 1 by 1 monochrome bitmap of a new memory DC.
constexpr int kStockBitmap = 21;
// Indexes of the system-colour brushes: kSysBrushBase + colour index.
constexpr int kSysBrushBase = 100;

HGDIOBJ insert_into(GdiState& st, std::shared_ptr<Object> o) {
    // The handle is the table key itself; the counter only grows here, so handles made through
    // this function never repeat.
    std::uintptr_t key = st.next;
    st.next += 4;
    st.objects.emplace(key, std::move(o));
    return reinterpret_cast<HGDIOBJ>(key);
}

void add_stock(GdiState& st, int index, std::shared_ptr<Object> o) {
    // The stock mark makes DeleteObject answer TRUE without erasing and keeps live_objects from
    // counting the object.
    o->stock = true;
    st.stock[index] = insert_into(st, std::move(o));
}

void make_stock(GdiState& st) {
    // Stock brushes, pens, two fonts, the default memory-DC bitmap and a solid brush for each
    // system colour from 0 to COLOR_MENUBAR, stored at kSysBrushBase + index.
    add_stock(st, WHITE_BRUSH, make_brush(BS_SOLID, RGB(255, 255, 255)));
    add_stock(st, LTGRAY_BRUSH, make_brush(BS_SOLID, RGB(192, 192, 192)));
    add_stock(st, GRAY_BRUSH, make_brush(BS_SOLID, RGB(128, 128, 128)));
    add_stock(st, DKGRAY_BRUSH, make_brush(BS_SOLID, RGB(64, 64, 64)));
    add_stock(st, BLACK_BRUSH, make_brush(BS_SOLID, RGB(0, 0, 0)));
    add_stock(st, NULL_BRUSH, make_brush(BS_NULL, 0));
    add_stock(st, WHITE_PEN, make_pen(PS_SOLID, 1, RGB(255, 255, 255)));
    add_stock(st, BLACK_PEN, make_pen(PS_SOLID, 1, RGB(0, 0, 0)));
    add_stock(st, NULL_PEN, make_pen(PS_NULL, 1, 0));
    // The dialog font of the templates: 8 points at 96 dots per inch.
    add_stock(st, DEFAULT_GUI_FONT, make_font("MS Shell Dlg", -11, FW_NORMAL));
    add_stock(st, SYSTEM_FONT, make_font("System", -13, FW_BOLD));
    // The 1 by 1 monochrome bitmap every new memory DC starts with; GetStockObject never hands it
    // out.
    auto bm = std::make_shared<Bitmap>();
    bm->surface = Surface(1, 1, true, 0);
    bm->bits = 1;
    add_stock(st, kStockBitmap, bm);
    // Each system colour is read once, when the table is built; later colour changes do not reach
    // these brushes.
    for (int i = 0; i <= COLOR_MENUBAR; ++i) add_stock(st, kSysBrushBase + i, make_brush(BS_SOLID, GetSysColor(i)));
}

HGDIOBJ stock_locked(int index) {
    auto& t = state().stock;
    auto it = t.find(index);
    return it == t.end() ? nullptr : it->second;
}

void select_into_locked(Dc&, HGDIOBJ& slot, HGDIOBJ next) {
    // The object leaving the slot loses one selection count and the arriving one gains one; null
    // or unknown handles skip the count but still land in the slot.
    if (Object* old = find_locked<Object>(slot)) --old->selected;
    if (Object* now = find_locked<Object>(next)) ++now->selected;
    slot = next;
}

void select_all_out_locked(Dc& dc) {
    // Empties each live slot and drops the counts held by every SaveDC copy, so the DC's objects
    // become deletable once the DC goes.
    for (HGDIOBJ* slot : {&dc.s.pen, &dc.s.brush, &dc.s.font, &dc.s.bitmap}) select_into_locked(dc, *slot, nullptr);
    for (auto& st : dc.saved)
        for (HGDIOBJ h : {st.pen, st.brush, st.font, st.bitmap})
            if (Object* o = find_locked<Object>(h)) --o->selected;
    dc.saved.clear();
}

// SaveDC passes +1 because a saved copy holds the same handles as the live state; RestoreDC passes
// -1 for each copy it discards.
void take_state_selections_locked(const DcState& st, int delta) {
    for (HGDIOBJ h : {st.pen, st.brush, st.font, st.bitmap})
        if (Object* o = find_locked<Object>(h)) o->selected += delta;
}

LONG mul_div(LONG a, LONG b, LONG c) {
    // Rounds a * b / c to the nearest integer, halves away from zero, in 64 bits so the product
    // cannot overflow; c of 0 gives 0. Example: 5 * 1 / 2 gives (5 + 1) / 2 = 3, and -5 * 1 / 2
    // gives -3.
    if (c == 0) return 0;
    long long n = static_cast<long long>(a) * b;
    long long q = (n >= 0) == (c >= 0) ? (std::llabs(n) + std::llabs(c) / 2) / std::llabs(c)
                                       : -((std::llabs(n) + std::llabs(c) / 2) / std::llabs(c));
    return static_cast<LONG>(q);
}

int clip_kind_locked(Dc& dc) { return clip_locked(dc).kind(); }

}  // namespace

// ---------------------------------------------------------------- regions

Region::Region(const RECT& r) {
    // A rectangle with no area leaves the region with no rectangles at all.
    if (r.right > r.left && r.bottom > r.top) rects_.push_back(r);
}

RECT Region::box() const {
    // An empty region's box is all zeros.
    if (rects_.empty()) return {0, 0, 0, 0};
    RECT b = rects_.front();
    for (const RECT& r : rects_) {
        b.left = std::min(b.left, r.left);
        b.top = std::min(b.top, r.top);
        b.right = std::max(b.right, r.right);
        b.bottom = std::max(b.bottom, r.bottom);
    }
    return b;
}

bool Region::contains(int x, int y) const {
    for (const RECT& r : rects_)
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
    return false;
}

namespace {

using Spans = std::vector<std::pair<LONG, LONG>>;

// The spans of a region's rectangles that cover the band starting at y, sorted and joined.
Spans spans_at(const std::vector<RECT>& rects, LONG y) {
    // Only rectangles covering row y count; overlapping or touching spans merge, so [0,5) and
    // [5,9) become [0,9).
    Spans out;
    for (const RECT& r : rects)
        if (r.top <= y && y < r.bottom) out.emplace_back(r.left, r.right);
    std::sort(out.begin(), out.end());
    Spans joined;
    for (auto s : out) {
        if (!joined.empty() && s.first <= joined.back().second)
            joined.back().second = std::max(joined.back().second, s.second);
        else
            joined.push_back(s);
    }
    return joined;
}

bool span_covers(const Spans& spans, LONG x) {
    // Finds the last span starting at or before x; pairing x with LONG's maximum keeps spans that
    // start exactly at x on the near side. x is covered when it lies left of that span's right
    // end.
    auto it = std::upper_bound(spans.begin(), spans.end(), std::make_pair(x, std::numeric_limits<LONG>::max()));
    return it != spans.begin() && x < std::prev(it)->second;
}

}  // namespace

Region Region::combine(const Region& other, int mode) const {
    // RGN_COPY ignores the other region entirely.
    if (mode == RGN_COPY) return *this;
    // The usual cases of clipping, each answered as the general way below answers it.
    if (other.rects_.empty()) return mode == RGN_AND ? Region() : *this;
    if (rects_.empty()) return mode == RGN_AND || mode == RGN_DIFF ? Region() : other;
    // Bounding boxes; the shortcuts below use them only when they settle the result outright.
    const RECT a = box(), b = other.box();
    auto covers = [](const RECT& outer, const RECT& inner) {
        return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
               outer.bottom >= inner.bottom;
    };
    // Boxes that merely touch count as apart, since right and bottom edges are exclusive.
    const bool apart = a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
    if (mode == RGN_AND) {
        if (apart) return Region();
        // A single rectangle that encloses this whole region leaves the intersection equal to this
        // region.
        if (other.rects_.size() == 1 && covers(b, a)) return *this;
        if (rects_.size() == 1 && covers(a, b)) return other;
        if (rects_.size() == 1 && other.rects_.size() == 1)
            return Region(RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                               std::min(a.bottom, b.bottom)});
    } else if (mode == RGN_DIFF) {
        if (apart) return *this;
        if (other.rects_.size() == 1 && covers(b, a)) return Region();
    }
    // Cut the plane into bands at every top and bottom edge; in each band, combine the two
    // regions' spans at every left and right edge; equal spans of touching bands join.
    std::vector<LONG> ys;
    // Band edges are every distinct top and bottom of either region: y ranges [0,10) and [5,20)
    // give bands 0-5, 5-10 and 10-20.
    for (const Region* g : {this, &other})
        for (const RECT& r : g->rects_) ys.insert(ys.end(), {r.top, r.bottom});
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    Region out;
    std::vector<std::size_t> previous;  // rects of the band above
    for (std::size_t j = 0; j + 1 < ys.size(); ++j) {
        // Each band is sampled at its top; no rectangle edge falls inside a band, so its spans
        // hold throughout it.
        Spans a = spans_at(rects_, ys[j]), b = spans_at(other.rects_, ys[j]);
        std::vector<LONG> xs;
        for (const Spans* sp : {&a, &b})
            for (auto [l, r] : *sp) xs.insert(xs.end(), {l, r});
        std::sort(xs.begin(), xs.end());
        xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
        Spans spans;
        bool open = false;
        LONG start = 0;
        // Each elementary x interval is tested at its left end, which is covered exactly when the
        // whole interval is; runs of included intervals become one output span.
        for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
            bool in_a = span_covers(a, xs[i]), in_b = span_covers(b, xs[i]);
            // The last branch serves RGN_DIFF.
            bool in = mode == RGN_AND   ? (in_a && in_b)
                      : mode == RGN_OR  ? (in_a || in_b)
                      : mode == RGN_XOR ? (in_a != in_b)
                                        : (in_a && !in_b);
            if (in && !open) {
                open = true;
                start = xs[i];
            } else if (!in && open) {
                open = false;
                spans.emplace_back(start, xs[i]);
            }
        }
        // A run still open at the last edge closes there.
        if (open) spans.emplace_back(start, xs.back());
        // When this band's spans match the band just above and the two touch, the rectangles above
        // are stretched down instead of new ones added, so a tall rectangle stays one rectangle.
        bool same = !previous.empty() && previous.size() == spans.size() &&
                    out.rects_[previous.front()].bottom == ys[j];
        for (std::size_t k = 0; same && k < spans.size(); ++k)
            same = out.rects_[previous[k]].left == spans[k].first && out.rects_[previous[k]].right == spans[k].second;
        if (same) {
            for (std::size_t idx : previous) out.rects_[idx].bottom = ys[j + 1];
            continue;
        }
        previous.clear();
        for (auto [l, r] : spans) {
            previous.push_back(out.rects_.size());
            out.rects_.push_back({l, ys[j], r, ys[j + 1]});
        }
    }
    return out;
}

Region Region::offset(int dx, int dy) const {
    Region out = *this;
    for (RECT& r : out.rects_) r = {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
    return out;
}

// ---------------------------------------------------------------- the table

GdiState& state() {
    // Function-local static initialisation runs once even under concurrent first calls, and the
    // stock objects exist before any handle is returned.
    static GdiState* s = [] {
        auto* st = new GdiState;  // never destroyed: objects may be deleted late
        make_stock(*st);
        return st;
    }();
    return *s;
}

HGDIOBJ insert_locked(std::shared_ptr<Object> o) { return insert_into(state(), std::move(o)); }

// ---------------------------------------------------------------- device contexts, shared parts

Surface* surface_locked(Dc& dc) {
    // A window DC draws onto the backing surface kept for its root window; no backing entry gives
    // null, and callers then draw nothing.
    if (dc.hwnd) {
        refresh_window_dc_locked(dc);
        HWND top = GetAncestor(dc.hwnd, GA_ROOT);
        auto it = state().backing.find(top);
        return it == state().backing.end() ? nullptr : &it->second;
    }
    Bitmap* bm = find_locked<Bitmap>(dc.s.bitmap);
    return bm ? &bm->surface : nullptr;
}

Region clip_locked(Dc& dc) {
    Surface* surface = surface_locked(dc);
    if (!surface) return Region();
    // Window DCs start from their visible region, memory DCs from the whole bitmap; a selected
    // clip region then narrows either.
    Region r = dc.hwnd ? dc.visible : Region(RECT{0, 0, surface->width, surface->height});
    if (dc.s.clip) r = r.combine(*dc.s.clip, RGN_AND);
    return r;
}

POINT to_device(const Dc& dc, POINT p) {
    const DcState& s = dc.s;
    // Subtract the window origin, scale by viewport extent over window extent, add the viewport
    // origin: with both origins 0, window extent 100 and viewport extent 200, x = 10 maps to 20.
    return {mul_div(p.x - s.window_org.x, s.viewport_ext.cx, s.window_ext.cx) + s.viewport_org.x,
            mul_div(p.y - s.window_org.y, s.viewport_ext.cy, s.window_ext.cy) + s.viewport_org.y};
}

POINT to_logical(const Dc& dc, POINT p) {
    const DcState& s = dc.s;
    return {mul_div(p.x - s.viewport_org.x, s.window_ext.cx, s.viewport_ext.cx) + s.window_org.x,
            mul_div(p.y - s.viewport_org.y, s.window_ext.cy, s.viewport_ext.cy) + s.window_org.y};
}

RECT to_device_rect(const Dc& dc, const RECT& r) {
    POINT a = to_device(dc, {r.left, r.top});
    POINT b = to_device(dc, {r.right, r.bottom});
    // Negative extents can flip an axis, so the corners are reordered to keep left <= right and
    // top <= bottom.
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

void fill_device_locked(Dc& dc, const RECT& r, std::uint32_t pixel) {
    Surface* surface = surface_locked(dc);
    if (!surface) return;
    // Monochrome surfaces take the colour through mono_pixel first.
    if (surface->mono) pixel = mono_pixel(pixel);
    Region clip = clip_locked(dc);
    for (const RECT& c : clip.rects()) {
        // r is intersected with each clip rectangle, shifted by dc.origin and then cut to the
        // surface edges.
        LONG l = std::max(r.left, c.left) + dc.origin.x, rr = std::min(r.right, c.right) + dc.origin.x;
        LONG t = std::max(r.top, c.top) + dc.origin.y, b = std::min(r.bottom, c.bottom) + dc.origin.y;
        l = std::max<LONG>(l, 0);
        t = std::max<LONG>(t, 0);
        rr = std::min<LONG>(rr, surface->width);
        b = std::min<LONG>(b, surface->height);
        // std::max(l, rr) keeps the fill's end from falling before its start when the piece is
        // empty.
        for (LONG y = t; y < b; ++y) std::fill(surface->row(y) + l, surface->row(y) + std::max(l, rr), pixel);
    }
}

std::optional<std::uint32_t> brush_pixel_locked(HBRUSH brush) {
    auto value = reinterpret_cast<std::uintptr_t>(brush);
    // A system colour index plus one stands for that colour's brush.
    if (value >= 1 && value <= COLOR_MENUBAR + 1) return to_pixel(GetSysColor(static_cast<int>(value - 1)));
    Brush* b = find_locked<Brush>(brush);
    // A null-style brush gives no pixel, like an unknown handle, so nothing is filled.
    if (!b || b->log.lbStyle == BS_NULL) return std::nullopt;
    return to_pixel(b->log.lbColor);
}

std::size_t live_objects() {
    auto g = lock_gdi();
    std::size_t n = 0;
    // DCs share this table and are counted too.
    for (const auto& [h, o] : state().objects)
        if (!o->stock) ++n;
    return n;
}

void set_screen_bits(int bits) {
    auto g = lock_gdi();
    state().screen_bits = bits;
}

// A new DC's defaults.
void init_dc_locked(Dc& dc) {
    // Every field is reset, then defaults go in through select_into_locked so each stock default
    // gains a selection count; only memory DCs get the stock bitmap.
    dc.s = DcState{};
    select_into_locked(dc, dc.s.pen, stock_locked(BLACK_PEN));
    select_into_locked(dc, dc.s.brush, stock_locked(WHITE_BRUSH));
    select_into_locked(dc, dc.s.font, stock_locked(SYSTEM_FONT));
    if (dc.memory) select_into_locked(dc, dc.s.bitmap, stock_locked(kStockBitmap));
}

void destroy_dc_locked(HDC hdc) {
    Dc* dc = find_locked<Dc>(hdc);
    if (!dc) return;
    select_all_out_locked(*dc);
    // Selections are released before the entry is erased, so the objects the DC held can be
    // deleted afterwards.
    state().objects.erase(reinterpret_cast<std::uintptr_t>(hdc));
}

}  // namespace plat::gdi

using namespace plat::gdi;

// ---------------------------------------------------------------- objects

HGDIOBJ GetStockObject(int index) {
    auto g = lock_gdi();
    // The default memory-DC bitmap's index answers null.
    return index == kStockBitmap ? nullptr : stock_locked(index);
}

HBRUSH GetSysColorBrush(int index) {
    // Out-of-range indexes return null before the lock is taken.
    if (index < 0 || index > COLOR_MENUBAR) return nullptr;
    auto g = lock_gdi();
    return static_cast<HBRUSH>(stock_locked(kSysBrushBase + index));
}

HPEN CreatePen(int style, int width, COLORREF color) {
    if (style != PS_SOLID && style != PS_DASH && style != PS_DOT && style != PS_NULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto g = lock_gdi();
    return static_cast<HPEN>(insert_locked(make_pen(style, width, color)));
}

HBRUSH CreateSolidBrush(COLORREF color) {
    auto g = lock_gdi();
    // The top byte of the COLORREF is masked off, keeping only red, green and blue.
    return static_cast<HBRUSH>(insert_locked(make_brush(BS_SOLID, color & 0xFFFFFF)));
}

HFONT CreateFontIndirectA(const LOGFONTA* lf) {
    if (!lf) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto f = std::make_shared<Font>();
    f->log = *lf;
    // The copied face name is forced to end in a zero even when the caller's is not terminated.
    f->log.lfFaceName[LF_FACESIZE - 1] = '\0';
    auto g = lock_gdi();
    return static_cast<HFONT>(insert_locked(f));
}

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
    auto r = std::make_shared<RegionObject>();
    // Corners are ordered first, so (10, 10, 0, 0) makes the same region as (0, 0, 10, 10).
    r->region = Region(RECT{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)});
    auto g = lock_gdi();
    return static_cast<HRGN>(insert_locked(r));
}

HRGN CreateRectRgnIndirect(const RECT* rect) {
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom);
}

int CombineRgn(HRGN dest, HRGN a, HRGN b, int mode) {
    auto g = lock_gdi();
    auto* d = find_locked<RegionObject>(dest);
    auto* ra = find_locked<RegionObject>(a);
    // For RGN_COPY the second handle is never looked at and may be null.
    auto* rb = mode == RGN_COPY ? ra : find_locked<RegionObject>(b);
    if (!d || !ra || !rb || mode < RGN_AND || mode > RGN_COPY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return ERROR;
    }
    d->region = ra->region.combine(rb->region, mode);
    return d->region.kind();
}

int GetRgnBox(HRGN rgn, LPRECT rect) {
    auto g = lock_gdi();
    auto* r = find_locked<RegionObject>(rgn);
    if (!r || !rect) return ERROR;
    *rect = r->region.box();
    return r->region.kind();
}

BOOL PtInRegion(HRGN rgn, int x, int y) {
    auto g = lock_gdi();
    auto* r = find_locked<RegionObject>(rgn);
    return r && r->region.contains(x, y) ? TRUE : FALSE;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
    auto g = lock_gdi();
    Dc* dc = find_locked<Dc>(hdc);
    Object* o = find_locked<Object>(object);
    if (!dc || !o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    HGDIOBJ* slot = nullptr;
    switch (o->type()) {
        case OBJ_PEN:
            slot = &dc->s.pen;
            break;
        case OBJ_BRUSH:
            slot = &dc->s.brush;
            break;
        case OBJ_FONT:
            slot = &dc->s.font;
            break;
        case OBJ_BITMAP:
            // A bitmap goes into one memory DC at a time.
            if (!dc->memory || (o->selected && object != dc->s.bitmap)) return nullptr;
            slot = &dc->s.bitmap;
            break;
        case OBJ_REGION: {
            // A region is not held in a slot: a copy becomes the clip and the answer is the
            // resulting clip kind cast to a handle, not an old object.
            dc->s.clip = static_cast<RegionObject*>(o)->region;
            return reinterpret_cast<HGDIOBJ>(static_cast<std::uintptr_t>(clip_kind_locked(*dc)));
        }
        default:
            // Any other type, DCs included, cannot be selected.
            return HGDI_ERROR;
    }
    HGDIOBJ old = *slot;
    // Reselecting the object already in the slot drops its count and raises it again, leaving it
    // unchanged.
    select_into_locked(*dc, *slot, object);
    return old;
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
    auto g = lock_gdi();
    Dc* dc = find_locked<Dc>(hdc);
    if (!dc) return nullptr;
    switch (type) {
        case OBJ_PEN:
            return dc->s.pen;
        case OBJ_BRUSH:
            return dc->s.brush;
        case OBJ_FONT:
            return dc->s.font;
        case OBJ_BITMAP:
            return dc->s.bitmap;
        default:
            return nullptr;
    }
}

BOOL DeleteObject(HGDIOBJ object) {
    auto g = lock_gdi();
    Object* o = find_locked<Object>(object);
    // DCs must go through DeleteDC.
    if (!o || o->type() == OBJ_DC || o->type() == OBJ_MEMDC) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Stock objects report success and stay in the table.
    if (o->stock) return TRUE;
    // An object still selected into a DC stays: the DC goes on drawing with it.
    if (o->selected) return FALSE;
    state().objects.erase(reinterpret_cast<std::uintptr_t>(object));
    return TRUE;
}

DWORD GetObjectType(HGDIOBJ object) {
    auto g = lock_gdi();
    Object* o = find_locked<Object>(object);
    return o ? o->type() : 0;
}

int GetObjectA(HGDIOBJ object, int size, LPVOID out) {
    auto g = lock_gdi();
    Object* o = find_locked<Object>(object);
    if (!o) return 0;
    auto copy = [&](const auto& value) {
        // With out null the size needed is returned; a buffer smaller than that gets nothing and
        // the answer is 0.
        int n = static_cast<int>(sizeof(value));
        if (!out) return n;
        if (size < n) return 0;
        std::memcpy(out, &value, sizeof(value));
        return n;
    };
    switch (o->type()) {
        case OBJ_PEN:
            return copy(static_cast<Pen*>(o)->log);
        case OBJ_BRUSH:
            return copy(static_cast<Brush*>(o)->log);
        case OBJ_FONT:
            return copy(static_cast<Font*>(o)->log);
        case OBJ_BITMAP: {
            const Bitmap* b = static_cast<Bitmap*>(o);
            const Surface& sf = b->surface;
            // Row stride is rounded up to whole 16-bit words: 10 pixels at 1 bit give (10 + 15) /
            // 16 * 2 = 2 bytes.
            BITMAP bm{0, sf.width, sf.height, ((sf.width * b->bits + 15) / 16) * 2, 1, static_cast<WORD>(b->bits),
                      nullptr};
            return copy(bm);
        }
        default:
            return 0;
    }
}

// ---------------------------------------------------------------- device contexts

HDC CreateCompatibleDC(HDC hdc) {
    auto g = lock_gdi();
    // The DC argument is only validated; null is allowed, and none of its settings pass to the new
    // DC.
    if (hdc && !find_locked<Dc>(hdc)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto dc = std::make_shared<Dc>();
    // memory must be set before init_dc_locked, which selects the stock bitmap only for memory
    // DCs.
    dc->memory = true;
    init_dc_locked(*dc);
    return static_cast<HDC>(insert_locked(dc));
}

BOOL DeleteDC(HDC hdc) {
    auto g = lock_gdi();
    Dc* dc = find_locked<Dc>(hdc);
    if (!dc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    destroy_dc_locked(hdc);
    return TRUE;
}

int SaveDC(HDC hdc) {
    auto g = lock_gdi();
    Dc* dc = find_locked<Dc>(hdc);
    if (!dc) return 0;
    // The saved copy holds the same handles, so each gains a count; the answer is the new depth, 1
    // for the first save.
    dc->saved.push_back(dc->s);
    take_state_selections_locked(dc->s, +1);
    return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC hdc, int saved) {
    return with_dc(hdc, [&](Dc& dc) -> BOOL {
        int n = static_cast<int>(dc.saved.size());
        // Negative values count back from the newest save: with 3 saves, -1 means level 3 and -3
        // means level 1.
        int level = saved < 0 ? n + saved + 1 : saved;
        if (level < 1 || level > n) return FALSE;
        // Saves newer than the target are discarded along with their counts.
        while (static_cast<int>(dc.saved.size()) > level) {
            take_state_selections_locked(dc.saved.back(), -1);
            dc.saved.pop_back();
        }
        // The live state's counts are released, and the target copy's counts pass to the live
        // state unchanged, so no object is counted twice.
        take_state_selections_locked(dc.s, -1);
        dc.s = dc.saved.back();  // its selections move from the saved copy to the DC
        dc.saved.pop_back();
        return TRUE;
    });
}

int GetDeviceCaps(HDC hdc, int index) {
    auto g = lock_gdi();
    Dc* dc = find_locked<Dc>(hdc);
    if (!dc) return 0;
    Surface* sf = surface_locked(*dc);
    switch (index) {
        case HORZRES:
            // Memory DCs report their bitmap's size; window DCs, and memory DCs without a surface,
            // report the screen metrics.
            return dc->memory && sf ? sf->width : GetSystemMetrics(SM_CXSCREEN);
        case VERTRES:
            return dc->memory && sf ? sf->height : GetSystemMetrics(SM_CYSCREEN);
        case BITSPIXEL:
            // Only a monochrome memory bitmap reports 1 bit; everything else reports the depth
            // given to set_screen_bits.
            return dc->memory && sf && sf->mono ? 1 : state().screen_bits;
        case PLANES:
            return 1;
        case NUMCOLORS:
            return -1;
        case LOGPIXELSX:
        case LOGPIXELSY:
            return 96;
        case RASTERCAPS:
            return RC_BITBLT;
        default:
            return 0;
    }
}

int SetMapMode(HDC hdc, int mode) {
    int old = 0;
    with_dc(hdc, [&](Dc& dc) -> BOOL {
        // Other modes leave the DC alone and the answer stays 0.
        if (mode != MM_TEXT && mode != MM_ANISOTROPIC) return FALSE;
        old = dc.s.map_mode;
        dc.s.map_mode = mode;
        // Returning to MM_TEXT resets both extents to 1 so logical units are pixels again; origins
        // are kept.
        if (mode == MM_TEXT) dc.s.window_ext = dc.s.viewport_ext = {1, 1};
        return TRUE;
    });
    return old;
}

int GetMapMode(HDC hdc) {
    int mode = 0;
    with_dc(hdc, [&](Dc& dc) -> BOOL {
        mode = dc.s.map_mode;
        return TRUE;
    });
    return mode;
}

namespace {

template <class T, class Field>
BOOL set_pair(HDC hdc, T* old, Field field, T value) {
    return with_dc(hdc, [&](Dc& dc) -> BOOL {
        // A null old pointer is skipped; otherwise the previous value is reported before being
        // overwritten.
        if (old) *old = field(dc.s);
        field(dc.s) = value;
        return TRUE;
    });
}

// Extents count only in MM_ANISOTROPIC, and are never zero.
template <class Field>
BOOL set_extent(HDC hdc, LPSIZE old, Field field, SIZE value) {
    return with_dc(hdc, [&](Dc& dc) -> BOOL {
        if (old) *old = field(dc.s);
        // Outside MM_ANISOTROPIC the call reports the old extent and succeeds but changes nothing.
        if (dc.s.map_mode != MM_ANISOTROPIC) return TRUE;
        // A zero extent would be a divisor in one of the mappings, so it is refused.
        if (value.cx == 0 || value.cy == 0) return FALSE;
        field(dc.s) = value;
        return TRUE;
    });
}

template <class T, class Field>
BOOL get_pair(HDC hdc, T* out, Field field) {
    if (!out) return FALSE;
    return with_dc(hdc, [&](Dc& dc) -> BOOL {
        *out = field(dc.s);
        return TRUE;
    });
}

auto window_org_of = [](DcState& s) -> POINT& { return s.window_org; };
auto viewport_org_of = [](DcState& s) -> POINT& { return s.viewport_org; };
auto window_ext_of = [](DcState& s) -> SIZE& { return s.window_ext; };
auto viewport_ext_of = [](DcState& s) -> SIZE& { return s.viewport_ext; };

}  // namespace

BOOL SetWindowOrgEx(HDC hdc, int x, int y, LPPOINT old) { return set_pair(hdc, old, window_org_of, POINT{x, y}); }
BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT old) { return set_pair(hdc, old, viewport_org_of, POINT{x, y}); }
// Adds to the viewport origin rather than replacing it.
BOOL OffsetViewportOrgEx(HDC hdc, int dx, int dy, LPPOINT old) {
    return with_dc(hdc, [&](Dc& dc) -> BOOL {
        if (old) *old = dc.s.viewport_org;
        dc.s.viewport_org.x += dx;
        dc.s.viewport_org.y += dy;
        return TRUE;
    });
}
BOOL SetWindowExtEx(HDC hdc, int x, int y, LPSIZE old) { return set_extent(hdc, old, window_ext_of, SIZE{x, y}); }
BOOL SetViewportExtEx(HDC hdc, int x, int y, LPSIZE old) { return set_extent(hdc, old, viewport_ext_of, SIZE{x, y}); }
BOOL GetWindowOrgEx(HDC hdc, LPPOINT out) { return get_pair(hdc, out, window_org_of); }
BOOL GetViewportOrgEx(HDC hdc, LPPOINT out) { return get_pair(hdc, out, viewport_org_of); }
BOOL GetWindowExtEx(HDC hdc, LPSIZE out) { return get_pair(hdc, out, window_ext_of); }
BOOL GetViewportExtEx(HDC hdc, LPSIZE out) { return get_pair(hdc, out, viewport_ext_of); }

BOOL DPtoLP(HDC hdc, LPPOINT points, int count) {
    // A negative count fails; a count of zero converts nothing.
    if (!points || count < 0) return FALSE;
    return with_dc(hdc, [&](Dc& dc) -> BOOL {
        for (int i = 0; i < count; ++i) points[i] = to_logical(dc, points[i]);
        return TRUE;
    });
}

BOOL LPtoDP(HDC hdc, LPPOINT points, int count) {
    if (!points || count < 0) return FALSE;
    return with_dc(hdc, [&](Dc& dc) -> BOOL {
        for (int i = 0; i < count; ++i) points[i] = to_device(dc, points[i]);
        return TRUE;
    });
}

int SelectClipRgn(HDC hdc, HRGN rgn) {
    int kind = ERROR;
    with_dc(hdc, [&](Dc& dc) -> BOOL {
        // A null region removes the clip, leaving the whole surface or visible area.
        if (!rgn) {
            dc.s.clip.reset();
        } else {
            auto* r = find_locked<RegionObject>(rgn);
            if (!r) return FALSE;
            dc.s.clip = r->region;  // a copy: the region may be deleted at once
        }
        // The kind returned is that of the effective clip, the surface area combined with the new
        // region.
        kind = clip_kind_locked(dc);
        return TRUE;
    });
    return kind;
}

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
    int kind = ERROR;
    with_dc(hdc, [&](Dc& dc) -> BOOL {
        // The rectangle comes in logical units and is stored in device units, so later mapping
        // changes do not move the clip.
        Region box(to_device_rect(dc, RECT{left, top, right, bottom}));
        // With no clip yet the rectangle alone becomes the clip; clip_locked still cuts it to the
        // surface.
        dc.s.clip = dc.s.clip ? dc.s.clip->combine(box, RGN_AND) : box;
        kind = clip_kind_locked(dc);
        return TRUE;
    });
    return kind;
}

int GetClipBox(HDC hdc, LPRECT rect) {
    int kind = ERROR;
    if (!rect) return ERROR;
    with_dc(hdc, [&](Dc& dc) -> BOOL {
        Region c = clip_locked(dc);
        RECT b = c.box();
        // The device-space box is mapped back to logical units and reordered in case an axis is
        // flipped.
        POINT a = to_logical(dc, {b.left, b.top});
        POINT z = to_logical(dc, {b.right, b.bottom});
        *rect = {std::min(a.x, z.x), std::min(a.y, z.y), std::max(a.x, z.x), std::max(a.y, z.y)};
        kind = c.kind();
        return TRUE;
    });
    return kind;
}

namespace {

template <class T, class Field>
T swap_value(HDC hdc, T value, T failed, Field field) {
    // old starts as failed, which is what comes back if the lambda never runs.
    T old = failed;
    with_dc(hdc, [&](Dc& dc) -> BOOL {
        old = field(dc.s);
        field(dc.s) = value;
        return TRUE;
    });
    return old;
}

}  // namespace

COLORREF SetTextColor(HDC hdc, COLORREF c) {
    return swap_value(hdc, c, CLR_INVALID, [](DcState& s) -> COLORREF& { return s.text; });
}
COLORREF SetBkColor(HDC hdc, COLORREF c) {
    return swap_value(hdc, c, CLR_INVALID, [](DcState& s) -> COLORREF& { return s.bk; });
}
int SetBkMode(HDC hdc, int mode) {
    // Only OPAQUE and TRANSPARENT are accepted; anything else returns 0 and changes nothing.
    if (mode != OPAQUE && mode != TRANSPARENT) return 0;
    return swap_value(hdc, mode, 0, [](DcState& s) -> int& { return s.bk_mode; });
}
UINT SetTextAlign(HDC hdc, UINT align) {
    // All bits set is the failure answer here.
    return swap_value(hdc, align, static_cast<UINT>(0xFFFFFFFFu), [](DcState& s) -> UINT& { return s.align; });
}
namespace {

COLORREF colour_of(HDC hdc, COLORREF DcState::*field) {
    COLORREF c = CLR_INVALID;
    with_dc(hdc, [&](Dc& dc) -> BOOL {
        // Reads through a member pointer, so text and background colour share one function.
        c = dc.s.*field;
        return TRUE;
    });
    return c;
}

}  // namespace

COLORREF GetTextColor(HDC hdc) { return colour_of(hdc, &DcState::text); }
COLORREF GetBkColor(HDC hdc) { return colour_of(hdc, &DcState::bk); }
