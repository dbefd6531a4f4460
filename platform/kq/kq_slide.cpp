// The KQ slide: pointers on a scale from a minimum to a maximum, moved by the user with the
// mouse. Each pointer is an object of its own (value, name, fill colour) in the slide's
// pointer collection; pointer 1 always exists.
//
// Windows: the control's own window and its track (the second window), which covers the
// control and draws the groove, the scale and the pointers. The slide is horizontal, or
// vertical (minimum at the bottom) when it is taller than wide.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kq/kq_common.h"
#include "kq/kq_control.h"
#include "win32/text.h"

namespace kq {
namespace {

// Eleven pixels along the slide and nineteen across it. Half the width plus 3 (8 pixels) is the
// margin that keeps the scale's ends clear of the track's edges, and half the width (5) is also
// the number of rows in a thumb's point.
constexpr int kSlideThumbWidth = 11;
constexpr int kSlideThumbLength = 19;
constexpr COLORREF kSlideDefaultFill = RGB(0, 0, 192);
// Only the first four pointers are saved; a load accepts 1 to 4 of them.
constexpr std::size_t kSlideStoredPointers = 4;
// A save writes at most 15 bytes of UTF-8 into each 16-byte field and zero-fills the rest; a load
// reads up to the first NUL or all 16 bytes.
constexpr std::size_t kSlideNameBytes = 16;
// Upper bound for put_Ticks and for loaded data.
constexpr LONG kSlideMostTicks = 100;

class CKqSlide;

// A pointer of a slide. It outlives its slide when a client keeps it: then it only keeps
// its values.
class CKqPointer : public KqPart<IKqPointer, &IID_IKqPointer> {
public:
    HRESULT STDMETHODCALLTYPE get_Value(VARIANT* out) override {
        if (!out) return E_POINTER;
        *out = r8(value);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Value(VARIANT v) override;
    HRESULT STDMETHODCALLTYPE get_ValueCopy(VARIANT* out) override { return get_Value(out); }
    HRESULT STDMETHODCALLTYPE put_ValueCopy(VARIANT v) override { return put_Value(v); }
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* out) override {
        if (!out) return E_POINTER;
        *out = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE put_Name(BSTR v) override {
        // A null BSTR gives an empty name. Names need not be unique: a lookup by name finds the
        // first pointer with it.
        name.assign(v ? v : u"", v ? SysStringLen(v) : 0);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_FillColor(LONG* out) override {
        if (!out) return E_POINTER;
        *out = static_cast<LONG>(fill_color);
        return S_OK;
    }
    // Keeps only the low 24 bits, so the colour always passes loaded_valid's check when saved.
    HRESULT STDMETHODCALLTYPE put_FillColor(LONG v) override;

    // Not held within the slide's range: put_Value stores any number and drawing clamps it to the
    // scale's ends.
    double value = 0;
    std::u16string name;
    COLORREF fill_color = kSlideDefaultFill;
    // While null, the put methods still store their values but redraw nothing.
    CKqSlide* slide = nullptr;  // null once the slide is gone
};

// The pointer collection: items by 1-based index or by name.
class CKqPointers : public KqPart<IKqPointers, &IID_IKqPointers> {
public:
    HRESULT STDMETHODCALLTYPE Item(VARIANT index, IDispatch** out) override;
    HRESULT STDMETHODCALLTYPE get_Count(LONG* out) override;
    HRESULT STDMETHODCALLTYPE Add(BSTR name, IDispatch** out) override;

    // Set by the slide's FinalConstruct and cleared by its FinalRelease; while null, Item and Add
    // return E_UNEXPECTED and Count gives 0.
    CKqSlide* slide = nullptr;
};

// Hands the track window's messages to its slide's on_track_message.
class SlideTrack final : public WindowPart {
public:
    explicit SlideTrack(CKqSlide* owner) : owner_(owner) {}
    LRESULT on_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) override;

private:
    CKqSlide* owner_;
};

class CKqSlide : public KqControl<CKqSlide, IKqSlide, &IID_IKqSlide, &CLSID_KqSlide, &DIID_KqSlideEvents> {
public:
    DECLARE_REGISTRY_RESOURCEID(102)
    DECLARE_WND_CLASS("KqSlide")

    // Persisted after the version word: the extent, the scale, the enabled state and the
    // first kSlideStoredPointers pointers (count, values, fill colours, names of up to 15
    // bytes, NUL-padded).
    BEGIN_PROP_MAP(CKqSlide)
    PROP_DATA_ENTRY("_cx", m_sizeExtent.cx, VT_UI4)
    PROP_DATA_ENTRY("_cy", m_sizeExtent.cy, VT_UI4)
    PROP_DATA_ENTRY("Minimum", minimum_, VT_R8)
    PROP_DATA_ENTRY("Maximum", maximum_, VT_R8)
    PROP_DATA_ENTRY("Ticks", ticks_, VT_UI4)
    PROP_DATA_ENTRY("Enabled", enabled_, VT_UI4)
    PROP_DATA_ENTRY("PointerCount", stored_.count, VT_UI4)
    PROP_DATA_ENTRY("PointerValues", stored_.values, VT_R8)
    PROP_DATA_ENTRY("PointerFills", stored_.fills, VT_UI4)
    PROP_DATA_ENTRY("PointerNames", stored_.names, VT_UI1)
    END_PROP_MAP()

    BEGIN_CONNECTION_POINT_MAP(CKqSlide)
    CONNECTION_POINT_ENTRY(DIID_KqSlideEvents)
    END_CONNECTION_POINT_MAP()

    BEGIN_MSG_MAP(CKqSlide)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_PRINTCLIENT, OnPaint)
    CHAIN_MSG_MAP(CComControl<CKqSlide>)
    END_MSG_MAP()

    CKqSlide() { m_sizeExtent = {5292, 1058}; }  // 200 by 40 pixels

    // The collection and pointer 1 (empty name, value at the minimum, 0 by default) exist before
    // any window does; add_pointer's redraw does nothing until the track is created.
    HRESULT FinalConstruct() {
        HRESULT hr = CComObject<CKqPointers>::CreateInstance(&collection_);
        if (FAILED(hr)) return hr;
        collection_->AddRef();
        collection_->slide = this;
        CKqPointer* first = nullptr;
        return add_pointer(u"", &first);
    }
    // Each pointer is released with its slide cleared, so a pointer a client still holds keeps
    // only its values; a kept collection answers E_UNEXPECTED from then on.
    void FinalRelease() {
        KqControl::FinalRelease();
        drop_pointers(0);
        if (collection_) {
            collection_->slide = nullptr;
            collection_->Release();
            collection_ = nullptr;
        }
    }

    // Loaded data is a valid state when the bounds and the pointers' values are finite
    // numbers, the minimum is not above the maximum, there are 1 to kSlideStoredPointers
    // pointers with colours, and the flags are 0 or 1.
    bool loaded_valid() const {
        if (!std::isfinite(minimum_) || !std::isfinite(maximum_) || minimum_ > maximum_) return false;
        if (ticks_ > static_cast<std::uint32_t>(kSlideMostTicks) || enabled_ > 1) return false;
        if (stored_.count < 1 || stored_.count > kSlideStoredPointers) return false;
        for (std::size_t i = 0; i < stored_.count; ++i)
            if (!std::isfinite(stored_.values[i]) || stored_.fills[i] > 0xFFFFFFu) return false;
        return true;
    }
    // The pointers as stored: as many as stored, each with its value, colour and name.
    HRESULT after_load() {
        // Fits the pointer list to the stored count before overwriting it. For example, 3 pointers
        // and a count of 2 releases the third; 1 pointer and a count of 4 adds three at the
        // minimum, which the loop below then overwrites.
        drop_pointers(stored_.count);
        while (pointers_.size() < stored_.count) {
            CKqPointer* p = nullptr;
            HRESULT hr = add_pointer(u"", &p);
            if (FAILED(hr)) return hr;
        }
        for (std::size_t i = 0; i < stored_.count; ++i) {
            pointers_[i]->value = stored_.values[i];
            pointers_[i]->fill_color = stored_.fills[i];
            const char* n = stored_.names[i];
            pointers_[i]->name = plat::utf8_to_utf16(std::string(n, strnlen(n, kSlideNameBytes)));
        }
        // A pointer chosen before the load may no longer exist, so the selection returns to
        // pointer 1.
        selected_ = 0;
        put_Enabled(vbool(enabled_));
        return S_OK;
    }
    // Zeroing first leaves unused slots and name padding as zeros; pointers beyond the fourth are
    // not saved.
    void before_save() {
        stored_ = {};
        stored_.count = static_cast<std::uint32_t>(std::min(pointers_.size(), kSlideStoredPointers));
        for (std::size_t i = 0; i < stored_.count; ++i) {
            stored_.values[i] = pointers_[i]->value;
            stored_.fills[i] = pointers_[i]->fill_color;
            std::string name = plat::utf16_to_utf8(pointers_[i]->name).substr(0, kSlideNameBytes - 1);
            std::memcpy(stored_.names[i], name.data(), name.size());
        }
    }

    HRESULT OnDraw(ATL_DRAWINFO& di) override {
        RECT r{di.prcBounds->left, di.prcBounds->top, di.prcBounds->right, di.prcBounds->bottom};
        fill(di.hdcDraw, r, background());
        return S_OK;
    }
    // Returning -1 fails the window's creation when the track cannot be made.
    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
        if (!create_part(&track_, kSlideTrackClass, WS_CHILD | WS_VISIBLE, 0, client_of(m_hWnd), m_hWnd, 1)) return -1;
        put_Enabled(vbool(enabled_));
        return 0;
    }
    LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&) {
        RECT r = client_of(m_hWnd);
        if (track_.hwnd()) ::MoveWindow(track_.hwnd(), 0, 0, width_of(r), height_of(r), TRUE);
        return 0;
    }
    LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }

    // ------------------------------------------------------------ IKqSlide
    HRESULT STDMETHODCALLTYPE get_Value(VARIANT* out) override { return pointers_[0]->get_Value(out); }
    // Like a pointer's own put, this fires no event and checks no range.
    HRESULT STDMETHODCALLTYPE put_Value(VARIANT v) override { return pointers_[0]->put_Value(v); }
    HRESULT STDMETHODCALLTYPE get_Minimum(double* out) override {
        if (!out) return E_POINTER;
        *out = minimum_;
        return S_OK;
    }
    // Pointer values are left as they are when the range changes; drawing clamps them to the new
    // ends.
    HRESULT STDMETHODCALLTYPE put_Minimum(double v) override { return set_range(v, maximum_); }
    HRESULT STDMETHODCALLTYPE get_Maximum(double* out) override {
        if (!out) return E_POINTER;
        *out = maximum_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Maximum(double v) override { return set_range(minimum_, v); }
    // Each call hands out the same collection object.
    HRESULT STDMETHODCALLTYPE get_Pointers(IDispatch** out) override {
        if (!out) return E_POINTER;
        return collection_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out));
    }
    // The pointer last pressed with the mouse; drop_pointers keeps this index below the count.
    HRESULT STDMETHODCALLTYPE get_SelectedPointer(IDispatch** out) override {
        if (!out) return E_POINTER;
        return pointers_[selected_]->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out));
    }
    HRESULT STDMETHODCALLTYPE get_Ticks(LONG* out) override {
        if (!out) return E_POINTER;
        *out = static_cast<LONG>(ticks_);
        return S_OK;
    }
    // 0 draws no ticks; n ticks draw n+1 marks, one at each end.
    HRESULT STDMETHODCALLTYPE put_Ticks(LONG v) override {
        if (v < 0 || v > kSlideMostTicks) return DISP_E_OVERFLOW;
        ticks_ = static_cast<std::uint32_t>(v);
        redraw();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* out) override {
        if (!out) return E_POINTER;
        *out = vbool(enabled_);
        return S_OK;
    }
    // A disabled track gets no mouse input and draws its groove, ticks, labels and thumbs grey.
    HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL v) override {
        enabled_ = v != VARIANT_FALSE;
        for (HWND w : {m_hWnd, track_.hwnd()})
            if (w) ::EnableWindow(w, enabled_ != 0);
        redraw();
        return S_OK;
    }

    // ------------------------------------------------------------ pointers
    HRESULT add_pointer(std::u16string name, CKqPointer** out) {
        CComObject<CKqPointer>* p = nullptr;
        HRESULT hr = CComObject<CKqPointer>::CreateInstance(&p);
        if (FAILED(hr)) return hr;
        p->AddRef();
        p->value = minimum_;
        p->name = std::move(name);
        p->slide = this;
        pointers_.push_back(p);
        *out = p;
        redraw();
        return S_OK;
    }
    // The pointer of 1-based `index` or of `name`, or null.
    CKqPointer* pointer_at(long index) const {
        return index >= 1 && static_cast<std::size_t>(index) <= pointers_.size() ? pointers_[index - 1] : nullptr;
    }
    // An exact, case-sensitive comparison; the earliest pointer wins among equal names.
    CKqPointer* pointer_named(std::u16string_view name) const {
        for (CKqPointer* p : pointers_)
            if (p->name == name) return p;
        return nullptr;
    }
    std::size_t pointer_count() const { return pointers_.size(); }

    // Only invalidates the track, so changes made before the window exists cost nothing.
    void redraw() {
        if (track_.hwnd()) ::InvalidateRect(track_.hwnd(), nullptr, FALSE);
    }

    // ------------------------------------------------------------ windows
    // The track's messages: painting, and the mouse grabbing and moving a pointer.
    LRESULT on_track_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
        switch (msg) {
            case WM_PAINT:
            case WM_PRINTCLIENT:
                return paint_message(hwnd, msg, wparam, [&](HDC hdc) { paint_track(hwnd, hdc); });
            case WM_ERASEBKGND:
                return 1;
            // pointer_under always answers some pointer, so any press grabs one, selects it and
            // moves it to the press point at once. A click on the bare groove therefore jumps the
            // nearest pointer there.
            case WM_LBUTTONDOWN:
            case WM_LBUTTONDBLCLK: {
                POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
                dragging_ = pointer_under(hwnd, p);
                selected_ = dragging_;
                ::SetCapture(hwnd);
                drag_to(hwnd, p);
                return 0;
            }
            // Moves count only while the track holds the capture from a press.
            case WM_MOUSEMOVE:
                if (dragging_ >= 0 && ::GetCapture() == hwnd)
                    drag_to(hwnd, {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
                return 0;
            case WM_LBUTTONUP:
                if (dragging_ >= 0) {
                    dragging_ = -1;
                    ::ReleaseCapture();
                }
                return 0;
            // Losing the capture ends the drag; a later move then changes nothing.
            case WM_CAPTURECHANGED:
                dragging_ = -1;
                return 0;
            default:
                return ::DefWindowProcA(hwnd, msg, wparam, lparam);
        }
    }

private:
    // Both bounds are checked together, so put_Minimum above the maximum, or put_Maximum below the
    // minimum, fails with DISP_E_OVERFLOW and changes nothing.
    HRESULT set_range(double lo, double hi) {
        if (!std::isfinite(lo) || !std::isfinite(hi) || lo > hi) return DISP_E_OVERFLOW;
        minimum_ = lo;
        maximum_ = hi;
        redraw();
        return S_OK;
    }

    // Where the scale runs in the track: from `start` to `end` along its length (pixels
    // across for a horizontal slide, down for a vertical one, where the minimum is at the
    // bottom), and where the groove's middle lies across it.
    struct Scale {
        bool vertical;
        int start, end;  // pixel of the minimum and of the maximum along the slide
        int across;      // the groove's middle
    };
    // For a 200 by 40 track the margin is 8, so start is 8, end is 191 and across is min(12, 20) =
    // 12. A 40 by 200 track is vertical: start is 191 (the bottom) and end is 8.
    Scale scale_of(HWND hwnd) const {
        RECT r = client_of(hwnd);
        bool vertical = height_of(r) > width_of(r);
        int length = vertical ? height_of(r) : width_of(r);
        int margin = kSlideThumbWidth / 2 + 3;
        int across = std::min(kSlideThumbLength / 2 + 3, (vertical ? width_of(r) : height_of(r)) / 2);
        if (vertical) return {true, length - 1 - margin, margin, across};
        return {false, margin, length - 1 - margin, across};
    }
    // Maps a value to a pixel, clamped to the ends. With 0 to 100 on 8 to 191, 50 gives t = 0.5
    // and lround(91.5) = 92, so pixel 100. An empty range puts every value at start.
    int place_of(const Scale& s, double v) const {
        double span = maximum_ - minimum_;
        double t = span > 0 ? std::clamp((v - minimum_) / span, 0.0, 1.0) : 0.0;
        return s.start + static_cast<int>(std::lround(t * (s.end - s.start)));
    }
    // The inverse of place_of, unrounded. With the same scale, pixel 100 gives 92 / 183 of 100,
    // about 50.27, so a drag yields continuous values, not steps.
    double value_at(const Scale& s, int place) const {
        if (s.end == s.start) return minimum_;
        double t = std::clamp(static_cast<double>(place - s.start) / (s.end - s.start), 0.0, 1.0);
        return minimum_ + t * (maximum_ - minimum_);
    }
    // The thumb is centred on its place along the slide and runs from across - 9 across it. At
    // place 100 with across 12 on a horizontal slide that is {95, 3, 106, 22}.
    RECT thumb_of(const Scale& s, double v) const {
        int at = place_of(s, v);
        int half = kSlideThumbWidth / 2, top = s.across - kSlideThumbLength / 2;
        if (s.vertical) return {top, at - half, top + kSlideThumbLength, at + half + 1};
        return {at - half, top, at + half + 1, top + kSlideThumbLength};
    }

    // The pointer whose thumb is under `p`, else the nearest along the scale (the last
    // drawn, on top, first).
    int pointer_under(HWND hwnd, POINT p) const {
        Scale s = scale_of(hwnd);
        int best = 0, best_gap = -1;
        for (int i = static_cast<int>(pointers_.size()) - 1; i >= 0; --i) {
            RECT t = thumb_of(s, pointers_[static_cast<std::size_t>(i)]->value);
            if (p.x >= t.left && p.x < t.right && p.y >= t.top && p.y < t.bottom) return i;
            int gap = std::abs((s.vertical ? p.y : p.x) - place_of(s, pointers_[static_cast<std::size_t>(i)]->value));
            if (best_gap < 0 || gap < best_gap) {
                best = i;
                best_gap = gap;
            }
        }
        return best;
    }

    // The user moved pointer `dragging_` to `p`: a new value fires event 1, and the value the
    // handler leaves in the event's value is the pointer's.
    void drag_to(HWND hwnd, POINT p) {
        // Guards against a drag index that a handler's calls have left past the list's end.
        if (dragging_ < 0 || static_cast<std::size_t>(dragging_) >= pointers_.size()) return;
        Scale s = scale_of(hwnd);
        double v = value_at(s, s.vertical ? p.y : p.x);
        // Holds its own reference, so the pointer stays alive through the event even if a
        // handler's calls make the slide release it.
        CComPtr<CKqPointer> pointer(pointers_[static_cast<std::size_t>(dragging_)]);
        // A move within the same pixel gives the same value, so no event fires.
        if (v == pointer->value) return;
        pointer->value = v;
        redraw();
        VARIANT value = r8(v);
        VARIANT index = typed(VT_I4);
        // The event's index is 1-based, like the collection's Item.
        index.lVal = dragging_ + 1;
        VARIANT ref = typed(VT_BYREF | VT_VARIANT);
        ref.pvarVal = &value;
        fire(kqSlideEventMoved, {index, ref});
        double answer = 0;
        // The handler's answer is taken as it stands, unchecked against the range, and redrawn.
        if (SUCCEEDED(number_of(value, answer)) && answer != v) {
            pointer->value = answer;
            redraw();
        }
        VariantClear(&value);
    }

    void paint_track(HWND hwnd, HDC hdc) {
        RECT r = client_of(hwnd);
        fill(hdc, r, background());
        Scale s = scale_of(hwnd);
        bool on = ::IsWindowEnabled(hwnd) != FALSE;
        // The groove.
        int lo = std::min(s.start, s.end), hi = std::max(s.start, s.end);
        RECT groove = s.vertical ? RECT{s.across - 2, lo - 1, s.across + 2, hi + 2}
                                 : RECT{lo - 1, s.across - 2, hi + 2, s.across + 2};
        fill(hdc, groove, ::GetSysColor(on ? COLOR_WINDOW : COLOR_BTNFACE));
        ::DrawEdge(hdc, &groove, EDGE_SUNKEN, BF_RECT);
        // The scale: ticks beyond the thumbs, and the ends' values when there is room.
        int tick_at = s.across + kSlideThumbLength / 2 + 2;
        HBRUSH ink = ::GetSysColorBrush(on ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
        // With 10 ticks on 8 to 191, mark i lies at 8 + lround(i * 18.3): 8, 26, 45 and so on up
        // to 191.
        for (long i = 0; ticks_ > 0 && i <= ticks_; ++i) {
            int at = s.start + static_cast<int>(std::lround(static_cast<double>(i) * (s.end - s.start) / ticks_));
            RECT t = s.vertical ? RECT{tick_at, at, tick_at + 4, at + 1} : RECT{at, tick_at, at + 1, tick_at + 4};
            FillRect(hdc, &t, ink);
        }
        paint_scale_labels(hdc, r, s, tick_at + 7, on);
        // The pointers, pointer 1 last so that it lies on top.
        for (std::size_t i = pointers_.size(); i-- > 0;) paint_thumb(hdc, s, *pointers_[i], on);
    }

    // The stock GUI font is selected for measuring and drawing and the old object is put back on
    // every path.
    void paint_scale_labels(HDC hdc, const RECT& r, const Scale& s, int at, bool on) {
        HGDIOBJ old = SelectObject(hdc, GetStockObject(DEFAULT_GUI_FONT));
        SetBkMode(hdc, TRANSPARENT);
        SetTextColor(hdc, ::GetSysColor(on ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
        TEXTMETRICA tm{};
        GetTextMetricsA(hdc, &tm);
        const double ends[2] = {minimum_, maximum_};
        const int places[2] = {s.start, s.end};
        std::string texts[2];
        SIZE sizes[2]{};
        for (int i = 0; i < 2; ++i) {
            // Whole numbers show no decimals and others show two, so 100 shows as "100" and 2.5 as
            // "2.50".
            texts[i] = format_number(ends[i], ends[i] == std::floor(ends[i]) ? 0 : 2);
            GetTextExtentPoint32A(hdc, texts[i].c_str(), static_cast<int>(texts[i].size()), &sizes[i]);
        }
        // Both ends are labelled, or neither when one does not fit beside the ticks.
        int room = s.vertical ? r.right - at : r.bottom - at;
        int need = s.vertical ? std::max(sizes[0].cx, sizes[1].cx) : tm.tmHeight;
        if (need > room) {
            SelectObject(hdc, old);
            return;
        }
        for (int i = 0; i < 2; ++i) {
            const std::string& text = texts[i];
            const SIZE& size = sizes[i];
            RECT box{};
            if (s.vertical) {
                box = {at, places[i] - tm.tmHeight / 2, r.right, places[i] - tm.tmHeight / 2 + tm.tmHeight};
                // Keeps an end label whole inside the track even when its mark lies near the top
                // or bottom edge.
                box.top = std::clamp(box.top, r.top, static_cast<int>(r.bottom - tm.tmHeight));
                box.bottom = box.top + tm.tmHeight;
            } else {
                // Centred under its mark, then shifted in so it does not run past the left or
                // right edge.
                int left = std::clamp(static_cast<int>(places[i] - size.cx / 2), static_cast<int>(r.left),
                                      static_cast<int>(r.right - size.cx));
                box = {left, at, left + size.cx, at + tm.tmHeight};
            }
            DrawTextA(hdc, text.c_str(), static_cast<int>(text.size()), &box, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
        }
        SelectObject(hdc, old);
    }

    // A raised thumb filled with the pointer's colour, its point towards the scale.
    void paint_thumb(HDC hdc, const Scale& s, const CKqPointer& p, bool on) {
        RECT t = thumb_of(s, p.value);
        // A disabled thumb drops its colour for the button face and gets a grey inner frame.
        COLORREF face = on ? p.fill_color : ::GetSysColor(COLOR_BTNFACE);
        // Each row is one pixel narrower at each end than the last. On an 11-pixel thumb the five
        // rows are 9, 7, 5, 3 and 1 pixels, below a body shortened by those five rows.
        int tip = kSlideThumbWidth / 2;  // rows of the point
        RECT body = t;
        if (s.vertical)
            body.right -= tip;
        else
            body.bottom -= tip;
        fill(hdc, body, face);
        ::DrawEdge(hdc, &body, EDGE_RAISED, BF_RECT);
        if (!on) {
            RECT inner{body.left + 3, body.top + 3, body.right - 3, body.bottom - 3};
            FrameRect(hdc, &inner, ::GetSysColorBrush(COLOR_GRAYTEXT));
        }
        // Created for each thumb and deleted at the end; the system colour brushes below are not
        // deleted.
        HBRUSH face_brush = CreateSolidBrush(face);
        HBRUSH dark = ::GetSysColorBrush(COLOR_BTNSHADOW);
        for (int i = 0; i < tip; ++i) {
            int inset = i + 1;
            RECT row = s.vertical ? RECT{body.right + i, t.top + inset, body.right + i + 1, t.bottom - inset}
                                  : RECT{t.left + inset, body.bottom + i, t.right - inset, body.bottom + i + 1};
            FillRect(hdc, &row, face_brush);
            RECT end_a = s.vertical ? RECT{row.left, row.top, row.right, row.top + 1}
                                    : RECT{row.left, row.top, row.left + 1, row.bottom};
            RECT end_b = s.vertical ? RECT{row.left, row.bottom - 1, row.right, row.bottom}
                                    : RECT{row.right - 1, row.top, row.right, row.bottom};
            // A highlight on one end of each row and a shadow on the other keep the raised look
            // down to the point.
            FillRect(hdc, &end_a, ::GetSysColorBrush(COLOR_BTNHIGHLIGHT));
            FillRect(hdc, &end_b, dark);
        }
        DeleteObject(face_brush);
    }

    // Stored pointers: read by a load, written by a save.
    struct StoredPointers {
        // Starts at 1, matching pointer 1, so an unsaved slide's data still passes loaded_valid.
        std::uint32_t count = 1;
        double values[kSlideStoredPointers] = {};
        std::uint32_t fills[kSlideStoredPointers] = {};
        char names[kSlideStoredPointers][kSlideNameBytes] = {};
    };
    // Lets go of the pointers from index `keep` on; a client may still hold them.
    void drop_pointers(std::size_t keep) {
        // Each released pointer has its slide cleared first, so one a client holds no longer
        // redraws a slide.
        while (pointers_.size() > keep) {
            pointers_.back()->slide = nullptr;
            pointers_.back()->Release();
            pointers_.pop_back();
        }
        // Keeps selected_ a valid index; with keep 0 the list is empty and it becomes 0.
        if (selected_ >= pointers_.size()) selected_ = 0;
    }

    double minimum_ = 0, maximum_ = 100;
    std::uint32_t ticks_ = 10, enabled_ = 1;
    StoredPointers stored_;
    std::vector<CKqPointer*> pointers_;  // each referenced; never empty once constructed
    CComObject<CKqPointers>* collection_ = nullptr;
    // Index into pointers_ of the pointer get_SelectedPointer returns.
    std::size_t selected_ = 0;
    // Index of the pointer under the mouse while pressed, or -1 when none.
    int dragging_ = -1;
    SlideTrack track_{this};
};

LRESULT SlideTrack::on_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    return owner_->on_track_message(hwnd, msg, wparam, lparam);
}

// Any number a VARIANT converts to is stored: no range check and no event, unlike a drag.
HRESULT CKqPointer::put_Value(VARIANT v) {
    double d = 0;
    HRESULT hr = number_of(v, d);
    if (FAILED(hr)) return hr;
    value = d;
    if (slide) slide->redraw();
    return S_OK;
}

HRESULT CKqPointer::put_FillColor(LONG v) {
    fill_color = static_cast<COLORREF>(v) & 0x00FFFFFFu;
    if (slide) slide->redraw();
    return S_OK;
}

// A by-reference VARIANT is unwrapped one level. A string selects by name; anything else goes
// through index_of against the count, and its result is used as 0-based.
HRESULT CKqPointers::Item(VARIANT index, IDispatch** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!slide) return E_UNEXPECTED;
    const VARIANT& given = (index.vt == (VT_BYREF | VT_VARIANT) && index.pvarVal) ? *index.pvarVal : index;
    CKqPointer* p = nullptr;
    if (given.vt == VT_BSTR) {
        // A null BSTR has length 0, so it looks up an empty name.
        p = slide->pointer_named(std::u16string_view(given.bstrVal ? given.bstrVal : u"", SysStringLen(given.bstrVal)));
    } else {
        std::size_t at = 0;
        HRESULT hr = index_of(given, slide->pointer_count(), at);
        if (FAILED(hr)) return hr;
        p = slide->pointer_at(static_cast<long>(at) + 1);
    }
    // An unknown name, or an index without a pointer, gives DISP_E_BADINDEX with *out left null.
    if (!p) return DISP_E_BADINDEX;
    return dispatch_of(p, out);
}

HRESULT CKqPointers::get_Count(LONG* out) {
    if (!out) return E_POINTER;
    *out = slide ? static_cast<LONG>(slide->pointer_count()) : 0;
    return S_OK;
}

HRESULT CKqPointers::Add(BSTR name, IDispatch** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!slide) return E_UNEXPECTED;
    CKqPointer* p = nullptr;
    // A null name gives an empty one; the new pointer starts at the slide's minimum.
    HRESULT hr = slide->add_pointer(std::u16string(name ? name : u"", name ? SysStringLen(name) : 0), &p);
    if (FAILED(hr)) return hr;
    // QueryInterface adds the reference the caller receives; the slide keeps its own.
    return p->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out));
}

}  // namespace

// Provides slide_class, which the server's object map lists.
KQ_CLASS_ENTRY(slide_class, CLSID_KqSlide, CKqSlide)

}  // namespace kq
