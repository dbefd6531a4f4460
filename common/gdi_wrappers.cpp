// Device-context and GDI-object wrappers and the two value types.
#include <algorithm>

#include "common/qvgdi.h"

void CqvRect::Normalize() {
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
}

// The overlap is the larger of the two lefts and tops and the smaller of the two rights and
// bottoms. For example, {0,0,10,10} with {5,5,20,20} gives {5,5,10,10} and true, while {0,0,10,10}
// with {10,0,20,10} gives left 10 equal to right 10, so the result is all zero and false.
bool CqvRect::Intersect(const CqvRect& other) {
    CqvRect r{std::max(left, other.left), std::max(top, other.top), std::min(right, other.right),
              std::min(bottom, other.bottom)};
    // Either input with left >= right or top >= bottom counts as empty, so a rectangle that has
    // not been normalized never overlaps anything.
    bool empty = left >= right || top >= bottom || other.left >= other.right || other.top >= other.bottom ||
                 r.left >= r.right || r.top >= r.bottom;
    *this = empty ? CqvRect{} : r;
    return !empty;
}

// ---------------------------------------------------------------- device contexts

CqvDC::~CqvDC() {
    ReleaseEntries();
    if (owns_ && dc_) DeleteDC(dc_);
}

void CqvDC::ReleaseEntries() {
    // Swapping first empties entries_ before any Detach runs, so the second call that ~CqvDC makes
    // after a derived destructor finds nothing to detach or delete.
    std::vector<CqvDCEntry*> entries;
    entries.swap(entries_);
    for (CqvDCEntry* e : entries) {
        e->Detach(*this);
        delete e;
    }
}

CqvPoint CqvDC::SetWindowOrg(CqvPoint p) {
    // The previous value is returned, or zero when the call fails.
    POINT old{};
    SetWindowOrgEx(dc_, p.x, p.y, &old);
    return {old.x, old.y};
}

CqvPoint CqvDC::SetViewportOrg(CqvPoint p) {
    POINT old{};
    SetViewportOrgEx(dc_, p.x, p.y, &old);
    return {old.x, old.y};
}

CqvPoint CqvDC::OffsetViewportOrg(CqvPoint p) {
    POINT old{};
    OffsetViewportOrgEx(dc_, p.x, p.y, &old);
    return {old.x, old.y};
}

CqvPoint CqvDC::SetWindowExt(CqvPoint size) {
    SIZE old{};
    SetWindowExtEx(dc_, size.x, size.y, &old);
    return {old.cx, old.cy};
}

CqvPoint CqvDC::SetViewportExt(CqvPoint size) {
    SIZE old{};
    SetViewportExtEx(dc_, size.x, size.y, &old);
    return {old.cx, old.cy};
}

CqvPoint CqvDC::GetWindowOrg() const {
    POINT p{};
    GetWindowOrgEx(dc_, &p);
    return {p.x, p.y};
}

CqvPoint CqvDC::GetViewportOrg() const {
    POINT p{};
    GetViewportOrgEx(dc_, &p);
    return {p.x, p.y};
}

CqvPoint CqvDC::GetWindowExt() const {
    SIZE s{};
    GetWindowExtEx(dc_, &s);
    return {s.cx, s.cy};
}

CqvPoint CqvDC::GetViewportExt() const {
    SIZE s{};
    GetViewportExtEx(dc_, &s);
    return {s.cx, s.cy};
}

namespace {

// Only the two corners are mapped, and the result is not normalized here. A mapping with a flipped
// axis can leave top below bottom.
template <class Convert>
void convert_corners(HDC dc, CqvRect& r, Convert convert) {
    POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
    convert(dc, corners, 2);
    r = {corners[0].x, corners[0].y, corners[1].x, corners[1].y};
}

}  // namespace

void CqvDC::DPtoLP(CqvRect& r) const { convert_corners(dc_, r, ::DPtoLP); }

void CqvDC::LPtoDP(CqvRect& r) const { convert_corners(dc_, r, ::LPtoDP); }

CqvRect CqvDC::GetClipBox() const {
    RECT r{};
    ::GetClipBox(dc_, &r);
    return {r.left, r.top, r.right, r.bottom};
}

int CqvDC::GetDeviceCaps(int index) const { return ::GetDeviceCaps(dc_, index); }

// The base starts with a null, unowned handle, so BeginPaint's context is given back only through
// EndPaint.
CqvPaintDC::CqvPaintDC(HWND hwnd) : hwnd_(hwnd) { dc_ = BeginPaint(hwnd, &ps_); }

CqvPaintDC::~CqvPaintDC() {
    ReleaseEntries();
    if (dc_) EndPaint(hwnd_, &ps_);
    // Clearing the handle leaves nothing for the base destructor to act on.
    dc_ = nullptr;
}

void CqvMemoryDC::CreateCompatibleDC(HDC dc) {
    // A context that is not owned is replaced without being deleted.
    if (owns_ && dc_) DeleteDC(dc_);
    dc_ = ::CreateCompatibleDC(dc);
    // Ownership is set only when creation succeeds, so a failure leaves a null, unowned handle.
    owns_ = dc_ != nullptr;
}

CqvWindowDC::~CqvWindowDC() {
    ReleaseEntries();
    if (dc_) ReleaseDC(hwnd_, dc_);
    dc_ = nullptr;
}

// ---------------------------------------------------------------- GDI objects

CqvGDIObj::~CqvGDIObj() {
    if (owns_ && handle_) DeleteObject(handle_);
}

CqvRgn::CqvRgn(const CqvRect& r) {
    RECT rect = r.ToRECT();
    handle_ = CreateRectRgnIndirect(&rect);
}

CqvBitmap::CqvBitmap(const CqvDC& dc, CqvPoint size) : CqvGDIObj(CreateCompatibleBitmap(dc.GetHandle(), size.x, size.y), true) {}

CqvIcon::~CqvIcon() {
    // The base is built unowned, so DeleteObject is never applied to an icon. Clearing handle_
    // leaves nothing for the base destructor.
    if (own_icon_ && handle_) DestroyIcon(static_cast<HICON>(handle_));
    handle_ = nullptr;
}
