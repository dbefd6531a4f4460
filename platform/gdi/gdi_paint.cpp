// Window device contexts and the paint cycle: update regions, WM_PAINT, erasing, frames,
// printing, and rendering a window to pixels.
#include <algorithm>
#include <cstring>

#include "display/display.h"
#include "gdi/gdi_internal.h"
#include "win32/user_hooks.h"
#include "win32/user_paint.h"

namespace plat::gdi {
namespace {

// Builds the client rectangle in screen coordinates. GetClientRect gives only the size, so
// ClientToScreen supplies the origin. For example, a 200x100 client area whose origin is at screen
// point (50,80) gives {50,80,250,180}.
RECT client_screen(HWND h) {
    RECT r{};
    GetClientRect(h, &r);
    POINT o{0, 0};
    ClientToScreen(h, &o);
    return {o.x, o.y, o.x + r.right, o.y + r.bottom};
}

RECT window_screen(HWND h) {
    RECT r{};
    // The desktop window's rectangle comes from the screen metrics rather than from GetWindowRect.
    if (h == GetDesktopWindow()) return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    GetWindowRect(h, &r);
    return r;
}

RECT shift(RECT r, int dx, int dy) { return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }
DWORD style_of(HWND h) { return static_cast<DWORD>(GetWindowLongPtrA(h, GWL_STYLE)); }
// A child window here is one with WS_CHILD whose parent is not the desktop. The ancestor and
// sibling walks in refresh_window_dc_locked stop at the first window that fails this test.
bool is_child_window(HWND h) { return (style_of(h) & WS_CHILD) && GetAncestor(h, GA_PARENT) != GetDesktopWindow(); }

// The root ancestor is the window that owns a backing surface. The desktop counts as its own top.
HWND top_of(HWND h) { return h == GetDesktopWindow() ? h : GetAncestor(h, GA_ROOT); }

// The pixels of a top-level window, kept at the size of its window rectangle; surfaces
// of windows that are gone are dropped here.
Surface* backing_locked(HWND top) {
    auto& all = state().backing;
    // Every call first prunes the entries whose windows no longer exist, so dead windows never
    // keep surfaces alive.
    for (auto it = all.begin(); it != all.end();) it = IsWindow(it->first) ? std::next(it) : all.erase(it);
    if (!IsWindow(top)) return nullptr;
    RECT r = window_screen(top);
    // Degenerate rectangles clamp to a 0x0 size instead of going negative.
    int w = std::max<LONG>(r.right - r.left, 0), h = std::max<LONG>(r.bottom - r.top, 0);
    // operator[] creates an empty surface the first time a top-level window is seen.
    Surface& sf = all[top];
    // On a size change, the overlapping top-left block of old pixels is copied into a fresh
    // Surface. For example, growing 100x50 to 120x60 keeps the 100x50 block, and the new strips
    // keep whatever the new Surface starts with.
    if (sf.width != w || sf.height != h) {
        Surface next(w, h, false, 0);
        for (int y = 0; y < std::min(h, sf.height); ++y)
            std::copy(sf.row(y), sf.row(y) + std::min(w, sf.width), next.row(y));
        sf = std::move(next);
    }
    return &sf;
}

// Creates a window DC. `whole` selects the window rectangle instead of the client area. `limit`
// becomes paint_limit, which refresh_window_dc_locked intersects into the visible region;
// BeginPaint passes the update region this way.
HDC make_window_dc(HWND hwnd, bool whole, std::optional<Region> limit) {
    auto dc = std::make_shared<Dc>();
    dc->hwnd = hwnd;
    dc->whole_window = whole;
    dc->paint_limit = std::move(limit);
    auto g = lock_gdi();
    dc->s = DcState{};
    auto& stock = state().stock;
    // Selects the stock black pen, white brush and system font, and bumps each one's selected
    // count. ReleaseDC lowers the same three slots again.
    for (auto [slot, index] : {std::pair{&dc->s.pen, BLACK_PEN}, {&dc->s.brush, WHITE_BRUSH}, {&dc->s.font, SYSTEM_FONT}}) {
        *slot = stock[index];
        if (Object* o = find_locked<Object>(*slot)) ++o->selected;
    }
    // The returned handle is the object's key, and ReleaseDC erases the object by that same key.
    return static_cast<HDC>(insert_locked(dc));
}

void paint_tree(HWND hwnd, bool frames);

// Adds the area to the window's pending update region (RDW_INVALIDATE) or removes it
// (RDW_VALIDATE), clipped to the client rectangle, then recurses into children. A null area means
// the whole client area, in client coordinates. Invalid windows and the desktop are ignored.
void invalidate_tree(HWND hwnd, const Region* area, UINT flags) {
    if (!IsWindow(hwnd) || hwnd == GetDesktopWindow()) return;
    RECT cr{};
    GetClientRect(hwnd, &cr);
    Region whole(cr);
    Region part = area ? area->combine(whole, RGN_AND) : whole;
    bool needs;
    {
        auto g = lock_gdi();
        // operator[] creates an entry when none exists. The entry is dropped again below when
        // nothing remains to paint.
        auto& st = state().paint[hwnd];
        if (flags & RDW_INVALIDATE) {
            st.update = st.update.combine(part, RGN_OR);
            if (flags & RDW_ERASE) st.erase = true;
            if (flags & RDW_FRAME) st.frame = true;
        }
        // When both flags are given, validation runs after invalidation, so the validated part
        // wins.
        if (flags & RDW_VALIDATE) {
            st.update = st.update.combine(part, RGN_DIFF);
            if (flags & RDW_NOERASE) st.erase = false;
            if (flags & RDW_NOFRAME) st.frame = false;
        }
        // A pending frame alone keeps the entry alive even when the update region is empty.
        needs = !st.update.empty() || st.frame;
        // Erasing keeps presence in state().paint equal to "needs paint", which needs_paint and
        // BeginPaint rely on.
        if (!needs) state().paint.erase(hwnd);
    }
    // The user side is told only after the GDI lock is released.
    plat::user::set_needs_paint(hwnd, needs);
    const bool clips = (style_of(hwnd) & WS_CLIPCHILDREN) != 0;
    // Children are visited unless RDW_NOCHILDREN is set, and only when RDW_ALLCHILDREN is given or
    // this window does not clip its children.
    bool children = !(flags & RDW_NOCHILDREN) && ((flags & RDW_ALLCHILDREN) || !clips);
    if (!children) return;
    // A window that does not clip its children paints over every window inside it, down to
    // the children of a child that clips its own: all of them paint again there.
    if ((flags & RDW_INVALIDATE) && !clips) flags |= RDW_ALLCHILDREN;
    RECT pc = client_screen(hwnd);
    for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        RECT cc = client_screen(c);
        // Moves the area from this window's client coordinates to the child's. For example, with
        // the parent client at screen (10,10) and the child client at (30,40), the offset is
        // (-20,-30), so parent point (25,35) becomes (5,5).
        Region in_child = part.offset(pc.left - cc.left, pc.top - cc.top);
        // The child's window rectangle is expressed in the child's client coordinates. The
        // recursion happens only where the area touches that rectangle, or always when a frame
        // repaint is requested.
        if (!in_child.combine(Region(shift(window_screen(c), -cc.left, -cc.top)), RGN_AND).empty() || (flags & RDW_FRAME))
            invalidate_tree(c, &in_child, flags);
    }
}

// A window needs painting exactly when it has an entry in state().paint.
bool needs_paint(HWND hwnd) {
    auto g = lock_gdi();
    return state().paint.count(hwnd) != 0;
}

// Paints the window if it needs it, then its children; with `frames`, frames too.
void paint_tree(HWND hwnd, bool frames) {
    // An invisible window skips itself and its whole subtree.
    if (!IsWindowVisible(hwnd)) return;
    RECT wr = window_screen(hwnd), cr = client_screen(hwnd);
    // A window has a frame when its window rectangle differs from its client rectangle.
    bool has_frame = wr.left != cr.left || wr.top != cr.top || wr.right != cr.right || wr.bottom != cr.bottom;
    if (frames && has_frame) SendMessageA(hwnd, WM_NCPAINT, 1, 0);
    // WM_PAINT is sent only when something is pending. The handler's BeginPaint removes the entry.
    if (needs_paint(hwnd)) SendMessageA(hwnd, WM_PAINT, 0, 0);
    // Children paint after their parent, so they land over it, in GW_CHILD order and recursively.
    for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) paint_tree(c, frames);
}

// Hands the whole backing surface of the window's top-level window to the display, with a stride
// of one row width. Nothing is presented for the desktop or for a top that has no surface yet. The
// caller holds the GDI lock.
void present_locked(HWND hwnd) {
    HWND top = top_of(hwnd);
    auto it = state().backing.find(top);
    if (it == state().backing.end() || top == GetDesktopWindow()) return;
    Surface& sf = it->second;
    display::screen().present(reinterpret_cast<display::WindowId>(top), {0, 0, sf.width, sf.height},
                              {sf.px.data(), sf.width, sf.height, sf.width});
}

// ---------------------------------------------------------------- default handling

LRESULT default_paint(HWND hwnd) {
    // An empty BeginPaint/EndPaint pair still consumes the pending state, sending the frame and
    // erase messages it recorded, so the window stops needing paint.
    PAINTSTRUCT ps;
    BeginPaint(hwnd, &ps);
    EndPaint(hwnd, &ps);
    return 0;
}

LRESULT default_erase(HWND hwnd, HDC hdc) {
    // When the class has no background brush, the function returns 0. BeginPaint then reports
    // fErase as TRUE.
    auto brush = reinterpret_cast<HBRUSH>(GetClassLongPtrA(hwnd, GCLP_HBRBACKGROUND));
    if (!brush) return 0;
    RECT rc;
    GetClientRect(hwnd, &rc);
    // A nonzero result tells BeginPaint that the background was erased.
    return FillRect(hdc, &rc, brush) ? 1 : 0;
}

// The frame: a raised edge for sizing and dialog frames, a line for a border, a sunken
// edge for a client edge, the caption bar and the scroll-bar strips.
void default_frame(HWND hwnd) {
    DWORD style = style_of(hwnd);
    auto ex_style = static_cast<DWORD>(GetWindowLongPtrA(hwnd, GWL_EXSTYLE));
    // A window DC has its origin at the window's top-left corner. refresh_window_dc_locked cuts
    // the client area out of it, so these fills reach only the frame.
    HDC hdc = GetWindowDC(hwnd);
    RECT wr = window_screen(hwnd), cr = client_screen(hwnd);
    // r is the whole window and client is the client rectangle, both in the window DC's
    // coordinates.
    RECT r{0, 0, wr.right - wr.left, wr.bottom - wr.top};
    RECT client = shift(cr, -wr.left, -wr.top);
    // The frame is filled with button face first; the edges, caption and strips are drawn over it.
    FillRect(hdc, &r, GetSysColorBrush(COLOR_BTNFACE));
    int edge = 0;
    if ((style & WS_THICKFRAME) || (style & WS_DLGFRAME) || (ex_style & WS_EX_DLGMODALFRAME)) {
        DrawEdge(hdc, &r, EDGE_RAISED, BF_RECT);
        // `edge` is the frame thickness, used below to inset the caption.
        edge = GetSystemMetrics((style & WS_THICKFRAME) ? SM_CXFRAME : SM_CXDLGFRAME);
    } else if (style & WS_BORDER) {
        FrameRect(hdc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
        edge = 1;
    }
    // WS_CAPTION combines two style bits, and both must be set.
    if ((style & WS_CAPTION) == WS_CAPTION) {
        int h = GetSystemMetrics((ex_style & WS_EX_TOOLWINDOW) ? SM_CYSMCAPTION : SM_CYCAPTION);
        // The caption starts inside the edge and is h-1 rows tall. For example, edge 4 and h 19
        // give rows 4 through 21.
        RECT cap{edge, edge, r.right - edge, edge + h - 1};
        bool active = GetActiveWindow() == hwnd;
        FillRect(hdc, &cap, GetSysColorBrush(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
        char title[256];
        GetWindowTextA(hwnd, title, sizeof title);
        LOGFONTA lf{};
        lf.lfHeight = -11;
        lf.lfWeight = FW_BOLD;
        std::strcpy(lf.lfFaceName, "MS Shell Dlg");
        // The font is created for each frame paint, and the old object is restored before it is
        // deleted, so the DC never holds a deleted font.
        HFONT font = CreateFontIndirectA(&lf);
        HGDIOBJ old = SelectObject(hdc, font);
        SetBkMode(hdc, TRANSPARENT);
        SetTextColor(hdc, GetSysColor(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
        RECT text = cap;
        text.left += 3;
        DrawTextA(hdc, title, -1, &text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        SelectObject(hdc, old);
        DeleteObject(font);
    }
    // The scroll-bar strips lie just outside the client rectangle: to the right for vertical,
    // below for horizontal.
    int sx = GetSystemMetrics(SM_CXVSCROLL), sy = GetSystemMetrics(SM_CYHSCROLL);
    RECT bars = client;
    auto strip = [&](int bar, const RECT& where) {
        // The user module's painter draws the strip when one is installed; bar 1 is vertical and
        // bar 0 horizontal. Otherwise the strip is a flat fill.
        if (auto painter = plat::user::frame_bar_painter())
            painter(hwnd, hdc, bar, where);
        else
            FillRect(hdc, &where, GetSysColorBrush(COLOR_SCROLLBAR));
    };
    if (style & WS_VSCROLL) {
        strip(1, RECT{client.right, client.top, client.right + sx, client.bottom});
        // `bars` grows to cover the strips, so the client edge surrounds them too.
        bars.right += sx;
    }
    if (style & WS_HSCROLL) {
        strip(0, RECT{client.left, client.bottom, client.right, client.bottom + sy});
        bars.bottom += sy;
    }
    if ((style & WS_VSCROLL) && (style & WS_HSCROLL)) {
        RECT corner{client.right, client.bottom, client.right + sx, client.bottom + sy};
        FillRect(hdc, &corner, GetSysColorBrush(COLOR_BTNFACE));
    }
    if (ex_style & WS_EX_CLIENTEDGE) {
        int e = GetSystemMetrics(SM_CXEDGE);
        // The sunken edge lies SM_CXEDGE pixels outside the client area plus its strips.
        RECT around{bars.left - e, bars.top - e, bars.right + e, bars.bottom + e};
        DrawEdge(hdc, &around, EDGE_SUNKEN, BF_RECT);
    }
    // ReleaseDC also presents the surface.
    ReleaseDC(hwnd, hdc);
}

void default_print(HWND hwnd, HDC hdc, LPARAM flags) {
    if ((flags & PRF_CHECKVISIBLE) && !IsWindowVisible(hwnd)) return;
    // The background is erased before the client is printed into the same DC.
    if (flags & PRF_ERASEBKGND) SendMessageA(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0);
    if (flags & PRF_CLIENT) SendMessageA(hwnd, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(hdc), flags);
    if (!(flags & PRF_CHILDREN)) return;
    RECT pc = client_screen(hwnd);
    for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        if (!IsWindowVisible(c)) continue;
        RECT cw = window_screen(c);
        int saved = SaveDC(hdc);
        // Each child is printed with the viewport shifted to its window position relative to this
        // window's client origin. SaveDC/RestoreDC returns the DC to the parent's origin before
        // the next child.
        OffsetViewportOrgEx(hdc, cw.left - pc.left, cw.top - pc.top, nullptr);
        SendMessageA(c, WM_PRINT, reinterpret_cast<WPARAM>(hdc), flags);
        RestoreDC(hdc, saved);
    }
}

// `rect` is in this window's client coordinates. Without a rect, the whole client area and the
// frame are invalidated through every descendant.
void invalidate_hook(HWND hwnd, const RECT* rect) {
    if (rect) {
        // Where a child was hidden or moved from, whatever lies beneath paints again: the
        // parent and its other children there, clipped children or not.
        Region area(*rect);
        invalidate_tree(hwnd, &area, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    } else {
        invalidate_tree(hwnd, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
    }
}

void frame_changed_hook(HWND hwnd) {
    Region none;
    // An empty region ANDed with the client area adds nothing to the update region, so only the
    // frame flag is set. That flag keeps the entry pending on its own.
    invalidate_tree(hwnd, &none, RDW_INVALIDATE | RDW_FRAME | RDW_NOCHILDREN);
}

// The hooks go with the library: a process that unloads GDI (the last module that needed
// it was freed) must not call into it afterwards.
struct HookInstaller {
    HookInstaller() {
        plat::user::set_paint_hooks(
            {default_paint, default_erase, default_frame, default_print, invalidate_hook, frame_changed_hook});
    }
    ~HookInstaller() { plat::user::set_paint_hooks({}); }
} install_paint_hooks;

}  // namespace

// Recomputes dc.origin and dc.visible only when the user module's layout generation has changed.
// The caller holds the GDI lock.
void refresh_window_dc_locked(Dc& dc) {
    // Read before the windows are: a change made meanwhile moves it on again.
    const std::uint64_t layout = plat::user::window_layout_generation();
    if (dc.visible_layout == layout) return;
    dc.visible_layout = layout;
    HWND desktop = GetDesktopWindow();
    // For a destroyed window the visible region becomes empty, so drawing reaches nothing.
    if (!IsWindow(dc.hwnd)) {
        dc.visible = Region();
        return;
    }
    HWND top = top_of(dc.hwnd);
    // Ensures the top's surface exists at the current window size before anything draws into it.
    backing_locked(top);
    RECT topr = window_screen(top);
    RECT area = dc.whole_window || dc.hwnd == desktop ? window_screen(dc.hwnd) : client_screen(dc.hwnd);
    // The origin is the DC area's offset inside the top's surface. For example, a top at (100,100)
    // and a client area at (108,130) give (8,30).
    dc.origin = {area.left - topr.left, area.top - topr.top};
    // vis starts as the whole area, in DC coordinates whose origin is the area's corner.
    Region vis(RECT{0, 0, area.right - area.left, area.bottom - area.top});
    if (dc.hwnd != desktop) {
        if (!IsWindowVisible(dc.hwnd)) vis = Region();
        // A whole-window DC loses its client area, leaving only the frame drawable.
        if (dc.whole_window) vis = vis.combine(Region(shift(client_screen(dc.hwnd), -area.left, -area.top)), RGN_DIFF);
        // Inside every ancestor's client area.
        for (HWND a = dc.hwnd; is_child_window(a);) {
            a = GetAncestor(a, GA_PARENT);
            vis = vis.combine(Region(shift(client_screen(a), -area.left, -area.top)), RGN_AND);
        }
        // A client DC of a WS_CLIPCHILDREN window excludes the window rectangles of its visible
        // children.
        if (!dc.whole_window && (style_of(dc.hwnd) & WS_CLIPCHILDREN))
            for (HWND c = GetWindow(dc.hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
                if (IsWindowVisible(c)) vis = vis.combine(Region(shift(window_screen(c), -area.left, -area.top)), RGN_DIFF);
        // Siblings above, for the window and each ancestor that clips its siblings.
        for (HWND w = dc.hwnd; is_child_window(w); w = GetAncestor(w, GA_PARENT)) {
            if (!(style_of(w) & WS_CLIPSIBLINGS)) continue;
            // GW_HWNDPREV walks toward the top of the z-order, so each window found lies above w.
            for (HWND s = GetWindow(w, GW_HWNDPREV); s; s = GetWindow(s, GW_HWNDPREV))
                if (IsWindowVisible(s)) vis = vis.combine(Region(shift(window_screen(s), -area.left, -area.top)), RGN_DIFF);
        }
    }
    // The paint limit is in client coordinates, the same coordinates as a client DC.
    if (dc.paint_limit) vis = vis.combine(*dc.paint_limit, RGN_AND);
    dc.visible = vis;
}

// Paints pending work, including frames, then copies the window's rectangle out of its top-level
// window's surface.
Image render_window(HWND hwnd) {
    Image out;
    if (!IsWindow(hwnd)) return out;
    // Painting runs before this function takes the lock, since the handlers it sends to lock on
    // their own.
    paint_tree(hwnd, true);
    auto g = lock_gdi();
    HWND top = top_of(hwnd);
    Surface* sf = backing_locked(top);
    if (!sf) return out;
    RECT topr = window_screen(top), wr = window_screen(hwnd);
    out.width = wr.right - wr.left;
    out.height = wr.bottom - wr.top;
    // Pixels that fall outside the surface stay 0.
    out.px.assign(std::size_t(out.width) * out.height, 0);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            // Maps image coordinates to surface coordinates. For example, a window at screen
            // (120,140) under a top at (100,100) reads surface column 20 for x = 0.
            int sx = x + wr.left - topr.left, sy = y + wr.top - topr.top;
            if (sx >= 0 && sy >= 0 && sx < sf->width && sy < sf->height) out.px[std::size_t(y) * out.width + x] = sf->row(sy)[sx];
        }
    return out;
}

}  // namespace plat::gdi

using namespace plat::gdi;

HDC GetDC(HWND hwnd) {
    // A null window means the desktop.
    if (!hwnd) hwnd = GetDesktopWindow();
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return make_window_dc(hwnd, false, std::nullopt);
}

HDC GetWindowDC(HWND hwnd) {
    if (!hwnd) hwnd = GetDesktopWindow();
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return make_window_dc(hwnd, true, std::nullopt);
}

// The window argument is unused. Memory DCs are refused with 0. The surface is presented before
// the selected counts of the current objects and of every saved state are lowered.
int ReleaseDC(HWND, HDC hdc) {
    auto g = lock_gdi();
    Dc* dc = find_locked<Dc>(hdc);
    if (!dc || dc->memory) return 0;
    present_locked(dc->hwnd);
    for (HGDIOBJ* slot : {&dc->s.pen, &dc->s.brush, &dc->s.font})
        if (Object* o = find_locked<Object>(*slot)) --o->selected;
    for (auto& st : dc->saved)
        for (HGDIOBJ h : {st.pen, st.brush, st.font})
            if (Object* o = find_locked<Object>(h)) --o->selected;
    state().objects.erase(reinterpret_cast<std::uintptr_t>(hdc));
    return 1;
}

HWND WindowFromDC(HDC hdc) {
    auto g = lock_gdi();
    Dc* dc = find_locked<Dc>(hdc);
    return dc ? dc->hwnd : nullptr;
}

// A region takes precedence over a rectangle; with neither, the whole client area is used. The
// region is copied under the lock.
BOOL RedrawWindow(HWND hwnd, const RECT* rect, HRGN rgn, UINT flags) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    std::optional<Region> area;
    if (rgn) {
        auto g = lock_gdi();
        auto* r = find_locked<RegionObject>(rgn);
        if (!r) return FALSE;
        area = r->region;
    } else if (rect) {
        area = Region(*rect);
    }
    // Invalidation runs first, so the painting below sees the updated state.
    if (flags & (RDW_INVALIDATE | RDW_VALIDATE)) invalidate_tree(hwnd, area ? &*area : nullptr, flags);
    if (flags & (RDW_UPDATENOW | RDW_ERASENOW)) {
        // With RDW_ALLCHILDREN, the whole visible subtree paints. Otherwise only this window's
        // pending paint is sent. RDW_ERASENOW acts like RDW_UPDATENOW here.
        if (flags & RDW_ALLCHILDREN)
            paint_tree(hwnd, false);
        else if (needs_paint(hwnd))
            SendMessageA(hwnd, WM_PAINT, 0, 0);
    }
    return TRUE;
}

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
    return RedrawWindow(hwnd, rect, nullptr, RDW_INVALIDATE | (erase ? RDW_ERASE : 0));
}

BOOL InvalidateRgn(HWND hwnd, HRGN rgn, BOOL erase) {
    return RedrawWindow(hwnd, nullptr, rgn, RDW_INVALIDATE | (erase ? RDW_ERASE : 0));
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) { return RedrawWindow(hwnd, rect, nullptr, RDW_VALIDATE | RDW_NOCHILDREN); }

// Reports the bounding box of the pending update region and ignores the erase flag. It returns
// TRUE only when the box is non-empty, so a window with only a frame pending reports FALSE.
BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL) {
    auto g = lock_gdi();
    auto it = state().paint.find(hwnd);
    RECT box = it == state().paint.end() ? RECT{0, 0, 0, 0} : it->second.update.box();
    if (rect) *rect = box;
    return box.right > box.left && box.bottom > box.top;
}

BOOL UpdateWindow(HWND hwnd) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Paints the subtree's pending client areas; frames are not repainted.
    paint_tree(hwnd, false);
    return TRUE;
}

HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) {
    if (!ps || !IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // The pending state is moved out and erased under the lock. Invalidations made during the
    // handler therefore start a new entry and cause another paint.
    GdiState::PaintState st;
    {
        auto g = lock_gdi();
        auto it = state().paint.find(hwnd);
        if (it != state().paint.end()) {
            st = std::move(it->second);
            state().paint.erase(it);
        }
    }
    plat::user::set_needs_paint(hwnd, false);
    // The frame is painted before the client DC is made.
    if (st.frame) SendMessageA(hwnd, WM_NCPAINT, 1, 0);
    // The DC is limited to the update region. When nothing was pending, that region is empty and
    // the DC draws nothing.
    HDC hdc = make_window_dc(hwnd, false, st.update);
    *ps = PAINTSTRUCT{};
    ps->hdc = hdc;
    ps->rcPaint = st.update.box();
    // fErase tells the window that its background still needs erasing.
    ps->fErase = st.erase ? (SendMessageA(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0) ? FALSE : TRUE)
                          : FALSE;
    return hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
    if (!ps) return FALSE;
    // ReleaseDC's result is ignored; only a null PAINTSTRUCT fails.
    ReleaseDC(hwnd, ps->hdc);
    return TRUE;
}
