// The KQ graph: plots of points drawn against a horizontal axis (axis 1) and a vertical
// axis (axis 2, or an added one), in a plot area framed by the axes' ticks, numbers and
// captions. An axis is linear or logarithmic (decades at equal steps, numbered at each
// decade). Plots take whole arrays (at equal steps, or y against x) or one point at a
// time; appended points are bounded by the chart length, the oldest leaving first. Plots
// drawn that have a caption are named in a legend above the plot area, each beside a stroke
// of its colour: a plot without a point its axes can show is not named. The mouse reports
// its buttons, and with the cursor in mode 8 a click or drag on the plot area places the
// cursor and reports where, in data units.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "kq/kq_common.h"
#include "kq/kq_control.h"
#include "win32/text.h"

namespace kq {
namespace {

constexpr std::size_t kGraphPlotCount = 6;
constexpr LONG kGraphDefaultChartLength = 3000;
constexpr LONG kGraphMostPoints = 1 << 20;  // per plot, whatever the way the points come
constexpr LONG kGraphCursorFree = 8;        // the cursor mode in which clicks place the cursor
// The plot area's distance from the control's edges; each added axis widens the right one.
constexpr int kGraphMarginLeft = 60, kGraphMarginRight = 12, kGraphMarginTop = 20, kGraphMarginBottom = 40;
constexpr int kGraphAddedAxisWidth = 50;
// Of the left margin, what is not axis 2's numbers: the tick and the gaps on either side.
constexpr int kGraphLeftNumberSpace = 8;
constexpr COLORREF kGraphPlotColours[kGraphPlotCount] = {RGB(255, 255, 0), RGB(255, 64, 64),  RGB(0, 255, 255),
                                                         RGB(0, 255, 0),   RGB(255, 0, 255), RGB(255, 255, 255)};
constexpr COLORREF kGraphArea = RGB(0, 0, 0);
constexpr COLORREF kGraphGrid = RGB(64, 64, 64);
constexpr COLORREF kGraphMinorGrid = RGB(36, 36, 36);
// A logarithmic axis without a usable range shows this many decades below its maximum.
constexpr double kGraphLogDecadesShown = 3;
// The legend: a stroke of the plot's colour, then its caption; entries apart by the gap.
constexpr int kGraphLegendStroke = 16, kGraphLegendTextGap = 4, kGraphLegendEntryGap = 12;

class CKqGraph;

struct GraphPoint {
    double x, y;
};

// The values of an argument: a number, or a one-dimensional SAFEARRAY of numbers (double,
// long or short) read within its bounds. Non-finite values are refused.
HRESULT values_of(const VARIANT& v, std::vector<double>& out) {
    out.clear();
    if (!(v.vt & VT_ARRAY)) {
        double d = 0;
        HRESULT hr = number_of(v, d);
        if (FAILED(hr)) return hr == DISP_E_OVERFLOW ? E_INVALIDARG : hr;
        out.push_back(d);
        return S_OK;
    }
    SAFEARRAY* a = (v.vt & VT_BYREF) ? (v.pparray ? *v.pparray : nullptr) : v.parray;
    VARTYPE element = v.vt & VT_TYPEMASK;
    if (!a) return E_INVALIDARG;
    if (SafeArrayGetDim(a) != 1) return E_INVALIDARG;
    LONG lo = 0, hi = -1;
    if (FAILED(SafeArrayGetLBound(a, 1, &lo)) || FAILED(SafeArrayGetUBound(a, 1, &hi))) return E_INVALIDARG;
    long long count = static_cast<long long>(hi) - lo + 1;
    if (count < 0 || count > kGraphMostPoints) return E_INVALIDARG;
    std::size_t size = element == VT_R8 ? sizeof(double) : element == VT_I4 ? sizeof(LONG) : element == VT_I2 ? sizeof(SHORT) : 0;
    if (!size) return DISP_E_TYPEMISMATCH;
    if (a->cbElements != size) return E_INVALIDARG;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(a, &data))) return E_INVALIDARG;
    out.reserve(static_cast<std::size_t>(count));
    for (long long i = 0; i < count; ++i) {
        double d = element == VT_R8   ? static_cast<const double*>(data)[i]
                   : element == VT_I4 ? static_cast<const LONG*>(data)[i]
                                      : static_cast<const SHORT*>(data)[i];
        out.push_back(d);
    }
    SafeArrayUnaccessData(a);
    for (double d : out)
        if (!std::isfinite(d)) {
            out.clear();
            return E_INVALIDARG;
        }
    return S_OK;
}

// ---------------------------------------------------------------- parts

class CKqGraphAxis : public KqPart<IKqGraphAxis, &IID_IKqGraphAxis> {
public:
    // With auto-scale, the bounds read are those of the data shown.
    HRESULT STDMETHODCALLTYPE get_Maximum(VARIANT* out) override { return give(false, out); }
    HRESULT STDMETHODCALLTYPE put_Maximum(VARIANT v) override { return set_bound(v, false); }
    HRESULT STDMETHODCALLTYPE get_Minimum(VARIANT* out) override { return give(true, out); }
    HRESULT STDMETHODCALLTYPE put_Minimum(VARIANT v) override { return set_bound(v, true); }
    HRESULT STDMETHODCALLTYPE get_AutoScale(VARIANT_BOOL* out) override {
        if (!out) return E_POINTER;
        *out = vbool(auto_scale);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AutoScale(VARIANT_BOOL v) override;
    HRESULT STDMETHODCALLTYPE get_Logarithmic(VARIANT_BOOL* out) override {
        if (!out) return E_POINTER;
        *out = vbool(logarithmic);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Logarithmic(VARIANT_BOOL v) override;
    HRESULT STDMETHODCALLTYPE get_Caption(BSTR* out) override {
        if (!out) return E_POINTER;
        *out = SysAllocStringLen(caption.data(), static_cast<UINT>(caption.size()));
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE put_Caption(BSTR v) override;

    // The range shown: the one set, or with auto-scale the data's.
    double minimum = 0, maximum = 10;
    bool auto_scale = false;
    bool logarithmic = false;
    std::u16string caption;
    CKqGraph* graph = nullptr;  // null once the graph is gone

private:
    HRESULT give(bool lower, VARIANT* out);
    // A bound may pass the other one while the range is being set; the axis then draws
    // the two in order.
    HRESULT set_bound(const VARIANT& v, bool lower);
};

class CKqGraphPlot : public KqPart<IKqGraphPlot, &IID_IKqGraphPlot> {
public:
    HRESULT STDMETHODCALLTYPE get_PointCount(LONG* out) override {
        if (!out) return E_POINTER;
        *out = static_cast<LONG>(points.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_YAxis(VARIANT* out) override;
    HRESULT STDMETHODCALLTYPE put_YAxis(VARIANT v) override;
    HRESULT STDMETHODCALLTYPE PlotY(VARIANT values, VARIANT first, VARIANT step) override;
    HRESULT STDMETHODCALLTYPE PlotXvsY(VARIANT x, VARIANT y) override;
    HRESULT STDMETHODCALLTYPE ChartY(VARIANT value, VARIANT step) override;
    HRESULT STDMETHODCALLTYPE ChartXY(VARIANT x, VARIANT y) override;
    HRESULT STDMETHODCALLTYPE get_XData(VARIANT* out) override { return coordinates(out, &GraphPoint::x); }
    HRESULT STDMETHODCALLTYPE get_YData(VARIANT* out) override { return coordinates(out, &GraphPoint::y); }
    HRESULT STDMETHODCALLTYPE get_Caption(BSTR* out) override {
        if (!out) return E_POINTER;
        *out = SysAllocStringLen(caption.data(), static_cast<UINT>(caption.size()));
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE put_Caption(BSTR v) override;

    std::deque<GraphPoint> points;
    std::u16string caption;     // named in the legend when not empty
    std::size_t y_axis = 1;     // 0-based index in the graph's axes
    double next_chart_x = 0;    // where ChartY puts its next value
    CKqGraph* graph = nullptr;  // null once the graph is gone

private:
    // One coordinate of every point held, as a one-dimensional array of doubles.
    HRESULT coordinates(VARIANT* out, double GraphPoint::*member) const;
};

class CKqGraphCursor : public KqPart<IKqGraphCursor, &IID_IKqGraphCursor> {
public:
    HRESULT STDMETHODCALLTYPE get_SnapMode(LONG* out) override {
        if (!out) return E_POINTER;
        *out = mode;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_SnapMode(LONG v) override {
        mode = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_X(double* out) override {
        if (!out) return E_POINTER;
        *out = x;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Y(double* out) override {
        if (!out) return E_POINTER;
        *out = y;
        return S_OK;
    }

    LONG mode = 4;
    double x = 0, y = 0;
};

// The three collections share their lookup: items by 1-based index.
template <class I, const IID* Iid>
class GraphCollection : public KqPart<I, Iid> {
public:
    HRESULT STDMETHODCALLTYPE Item(VARIANT index, IDispatch** out) override;
    HRESULT STDMETHODCALLTYPE get_Count(LONG* out) override;

    CKqGraph* graph = nullptr;
};

class CKqGraphAxes : public GraphCollection<IKqGraphAxes, &IID_IKqGraphAxes> {
public:
    HRESULT STDMETHODCALLTYPE Remove(VARIANT index) override;
    HRESULT STDMETHODCALLTYPE Add(IDispatch** out) override;
};
using CKqGraphPlots = GraphCollection<IKqGraphPlots, &IID_IKqGraphPlots>;
using CKqGraphCursors = GraphCollection<IKqGraphCursors, &IID_IKqGraphCursors>;

// ---------------------------------------------------------------- the graph

class CKqGraph : public KqControl<CKqGraph, IKqGraph, &IID_IKqGraph, &CLSID_KqGraph, &DIID_KqGraphEvents> {
public:
    DECLARE_REGISTRY_RESOURCEID(104)
    DECLARE_WND_CLASS("KqGraph")

    // Persisted after the version word: the extent, the chart length, the track mode and
    // the ranges of axes 1 and 2 with their auto-scale flags.
    BEGIN_PROP_MAP(CKqGraph)
    PROP_DATA_ENTRY("_cx", m_sizeExtent.cx, VT_UI4)
    PROP_DATA_ENTRY("_cy", m_sizeExtent.cy, VT_UI4)
    PROP_DATA_ENTRY("ChartLength", stored_.chart_length, VT_I4)
    PROP_DATA_ENTRY("TrackMode", stored_.track_mode, VT_I4)
    PROP_DATA_ENTRY("Ranges", stored_.ranges, VT_R8)
    PROP_DATA_ENTRY("AutoScale", stored_.auto_scale, VT_UI4)
    END_PROP_MAP()

    BEGIN_CONNECTION_POINT_MAP(CKqGraph)
    CONNECTION_POINT_ENTRY(DIID_KqGraphEvents)
    END_CONNECTION_POINT_MAP()

    BEGIN_MSG_MAP(CKqGraph)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_PRINTCLIENT, OnPaint)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnButton)
    MESSAGE_HANDLER(WM_RBUTTONDOWN, OnButton)
    MESSAGE_HANDLER(WM_MBUTTONDOWN, OnButton)
    MESSAGE_HANDLER(WM_LBUTTONDBLCLK, OnButton)
    MESSAGE_HANDLER(WM_RBUTTONDBLCLK, OnButton)
    MESSAGE_HANDLER(WM_MBUTTONDBLCLK, OnButton)
    MESSAGE_HANDLER(WM_LBUTTONUP, OnButton)
    MESSAGE_HANDLER(WM_RBUTTONUP, OnButton)
    MESSAGE_HANDLER(WM_MBUTTONUP, OnButton)
    MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
    MESSAGE_HANDLER(WM_CAPTURECHANGED, OnCaptureChanged)
    CHAIN_MSG_MAP(CComControl<CKqGraph>)
    END_MSG_MAP()

    CKqGraph() { m_sizeExtent = {10583, 6350}; }  // 400 by 240 pixels

    HRESULT FinalConstruct() {
        axes_list_ = make_part<CKqGraphAxes>();
        plots_list_ = make_part<CKqGraphPlots>();
        cursors_list_ = make_part<CKqGraphCursors>();
        CKqGraphCursor* cursor = make_part<CKqGraphCursor>();
        if (cursor) cursors_.push_back(cursor);
        if (!axes_list_ || !plots_list_ || !cursors_list_ || !cursor) return E_OUTOFMEMORY;
        axes_list_->graph = plots_list_->graph = cursors_list_->graph = this;
        for (int i = 0; i < 2; ++i)
            if (!add_axis()) return E_OUTOFMEMORY;
        for (std::size_t i = 0; i < kGraphPlotCount; ++i) {
            CKqGraphPlot* plot = make_part<CKqGraphPlot>();
            if (!plot) return E_OUTOFMEMORY;
            plot->graph = this;
            plots_.push_back(plot);
        }
        return S_OK;
    }
    void FinalRelease() {
        KqControl::FinalRelease();
        for (CKqGraphAxis* a : axes_) {
            a->graph = nullptr;
            a->Release();
        }
        for (CKqGraphPlot* p : plots_) {
            p->graph = nullptr;
            p->Release();
        }
        for (CKqGraphCursor* c : cursors_) c->Release();
        axes_.clear();
        plots_.clear();
        cursors_.clear();
        // A client may keep a collection: it answers nothing once the graph is gone.
        if (axes_list_) axes_list_->graph = nullptr;
        if (plots_list_) plots_list_->graph = nullptr;
        if (cursors_list_) cursors_list_->graph = nullptr;
        for (IUnknown* list : {static_cast<IUnknown*>(axes_list_), static_cast<IUnknown*>(plots_list_),
                               static_cast<IUnknown*>(cursors_list_)})
            if (list) list->Release();
    }

    // Loaded data is a valid state when the chart length is 1 to the most points, the
    // bounds are finite numbers and the flags are 0 or 1.
    bool loaded_valid() const {
        if (stored_.chart_length < 1 || stored_.chart_length > kGraphMostPoints) return false;
        for (double d : stored_.ranges)
            if (!std::isfinite(d)) return false;
        return stored_.auto_scale[0] <= 1 && stored_.auto_scale[1] <= 1;
    }
    HRESULT after_load() {
        chart_length_ = stored_.chart_length;
        track_mode_ = stored_.track_mode;
        for (std::size_t i = 0; i < 2; ++i) {
            axes_[i]->minimum = stored_.ranges[2 * i];
            axes_[i]->maximum = stored_.ranges[2 * i + 1];
            axes_[i]->auto_scale = stored_.auto_scale[i] != 0;
        }
        for (CKqGraphPlot* p : plots_) bound(*p);
        changed();
        return S_OK;
    }
    void before_save() {
        stored_.chart_length = chart_length_;
        stored_.track_mode = track_mode_;
        for (std::size_t i = 0; i < 2; ++i) {
            stored_.ranges[2 * i] = axes_[i]->minimum;
            stored_.ranges[2 * i + 1] = axes_[i]->maximum;
            stored_.auto_scale[i] = axes_[i]->auto_scale;
        }
    }

    // ------------------------------------------------------------ IKqGraph
    HRESULT STDMETHODCALLTYPE get_TrackMode(LONG* out) override {
        if (!out) return E_POINTER;
        *out = track_mode_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_TrackMode(LONG v) override {
        track_mode_ = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ChartLength(LONG* out) override {
        if (!out) return E_POINTER;
        *out = chart_length_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ChartLength(LONG v) override {
        if (v < 1 || v > kGraphMostPoints) return E_INVALIDARG;
        chart_length_ = v;
        for (CKqGraphPlot* p : plots_) bound(*p);
        changed();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Plots(IDispatch** out) override { return dispatch_of(plots_list_, out); }
    HRESULT STDMETHODCALLTYPE get_Axes(IDispatch** out) override { return dispatch_of(axes_list_, out); }
    HRESULT STDMETHODCALLTYPE get_Cursors(IDispatch** out) override { return dispatch_of(cursors_list_, out); }
    HRESULT STDMETHODCALLTYPE ClearData() override {
        for (CKqGraphPlot* p : plots_) {
            p->points.clear();
            p->points.shrink_to_fit();
            p->next_chart_x = 0;
        }
        changed();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* out) override {
        if (!out) return E_POINTER;
        *out = vbool(enabled_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL v) override {
        enabled_ = v != VARIANT_FALSE;
        if (m_hWnd) ::EnableWindow(m_hWnd, enabled_);
        changed();
        return S_OK;
    }

    // ------------------------------------------------------------ collections
    // The collections' items, told apart by the collection's interface.
    std::size_t count_of(const IKqGraphAxes*) const { return axes_.size(); }
    std::size_t count_of(const IKqGraphPlots*) const { return plots_.size(); }
    std::size_t count_of(const IKqGraphCursors*) const { return cursors_.size(); }
    IUnknown* item_of(const IKqGraphAxes*, std::size_t i) const { return axes_[i]->GetUnknown(); }
    IUnknown* item_of(const IKqGraphPlots*, std::size_t i) const { return plots_[i]->GetUnknown(); }
    IUnknown* item_of(const IKqGraphCursors*, std::size_t i) const { return cursors_[i]->GetUnknown(); }

    CKqGraphAxis* add_axis() {
        CKqGraphAxis* a = make_part<CKqGraphAxis>();
        if (!a) return nullptr;
        a->graph = this;
        axes_.push_back(a);
        changed();
        return a;
    }
    // Axes 1 and 2 stay; a plot drawn against a removed axis goes back to axis 2.
    HRESULT remove_axis(std::size_t at) {
        if (at < 2 || at >= axes_.size()) return DISP_E_BADINDEX;
        axes_[at]->graph = nullptr;
        axes_[at]->Release();
        axes_.erase(axes_.begin() + static_cast<std::ptrdiff_t>(at));
        for (CKqGraphPlot* p : plots_) {
            if (p->y_axis == at)
                p->y_axis = 1;
            else if (p->y_axis > at)
                --p->y_axis;
        }
        changed();
        return S_OK;
    }
    // The index of `axis` among the graph's axes, or -1.
    long axis_index(IUnknown* axis) const {
        for (std::size_t i = 0; i < axes_.size(); ++i)
            if (axes_[i]->GetUnknown() == axis) return static_cast<long>(i);
        return -1;
    }
    CKqGraphAxis* axis_at(std::size_t i) const { return axes_[i]; }
    // The bounds axis `a` is drawn with.
    void shown_bounds(const CKqGraphAxis* a, double& lo, double& hi) const {
        long i = axis_index(const_cast<CKqGraphAxis*>(a)->GetUnknown());
        if (i < 0) return;
        Range r = shown_ranges()[static_cast<std::size_t>(i)];
        lo = r.lo;
        hi = r.hi;
    }
    std::size_t axis_count() const { return axes_.size(); }

    // Keeps the plot's appended points within the chart length, the oldest leaving first.
    void bound(CKqGraphPlot& p) const {
        while (p.points.size() > static_cast<std::size_t>(chart_length_)) p.points.pop_front();
    }
    LONG chart_length() const { return chart_length_; }

    void changed() {
        if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, FALSE);
    }

    // ------------------------------------------------------------ drawing
    HRESULT OnDraw(ATL_DRAWINFO& di) override {
        RECT r{di.prcBounds->left, di.prcBounds->top, di.prcBounds->right, di.prcBounds->bottom};
        HDC hdc = di.hdcDraw;
        fill(hdc, r, background());
        std::vector<Range> ranges = shown_ranges();
        HGDIOBJ old_font = ::SelectObject(hdc, ::GetStockObject(DEFAULT_GUI_FONT));
        RECT area = plot_area(hdc, r, ranges);
        if (width_of(area) < 2 || height_of(area) < 2) {
            ::SelectObject(hdc, old_font);
            return S_OK;
        }
        ::SetBkMode(hdc, TRANSPARENT);
        ::SetTextColor(hdc, ::GetSysColor(enabled_ ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
        fill(hdc, area, enabled_ ? kGraphArea : ::GetSysColor(COLOR_BTNSHADOW));
        const int caption_end = draw_legend(hdc, area, ranges);
        draw_horizontal_scale(hdc, r, area, ranges[0]);
        for (std::size_t i = 1; i < axes_.size(); ++i) draw_vertical_scale(hdc, r, area, ranges[i], i, caption_end);
        RECT frame{area.left - 1, area.top - 1, area.right + 1, area.bottom + 1};
        ::FrameRect(hdc, &frame, ::GetSysColorBrush(COLOR_BTNSHADOW));
        // The plots, clipped to the area.
        int saved = ::SaveDC(hdc);
        ::IntersectClipRect(hdc, area.left, area.top, area.right, area.bottom);
        for (std::size_t i = 0; i < plots_.size(); ++i) draw_plot(hdc, area, *plots_[i], ranges[0], ranges[plots_[i]->y_axis], i);
        ::RestoreDC(hdc, saved);
        ::SelectObject(hdc, old_font);
        return S_OK;
    }
    LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }

    // ------------------------------------------------------------ the mouse
    // A second press soon after the first (a double click) is a press as well.
    LRESULT OnButton(UINT msg, WPARAM wparam, LPARAM lparam, BOOL&) {
        bool down = msg != WM_LBUTTONUP && msg != WM_RBUTTONUP && msg != WM_MBUTTONUP;
        short button = (msg == WM_LBUTTONDOWN || msg == WM_LBUTTONDBLCLK || msg == WM_LBUTTONUP)   ? 1
                       : (msg == WM_RBUTTONDOWN || msg == WM_RBUTTONDBLCLK || msg == WM_RBUTTONUP) ? 2
                                                                                                   : 4;
        short shift = static_cast<short>(((wparam & MK_SHIFT) ? 1 : 0) | ((wparam & MK_CONTROL) ? 2 : 0));
        POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        if (down && button == 1) {
            ::SetCapture(m_hWnd);
            placing_ = place_cursor(p, true);
        }
        VARIANT args[4] = {typed(VT_I2), typed(VT_I2), typed(VT_I4), typed(VT_I4)};
        args[0].iVal = button;
        args[1].iVal = shift;
        args[2].lVal = p.x;
        args[3].lVal = p.y;
        fire(down ? DISPID_MOUSEDOWN : DISPID_MOUSEUP, {args[0], args[1], args[2], args[3]});
        if (!down && button == 1) {
            // The pointer goes back to the other windows with the button, wherever it was
            // pressed (off the plot area, or with the cursor in another mode).
            const bool placed = std::exchange(placing_, false);
            if (::GetCapture() == m_hWnd) ::ReleaseCapture();
            // Released off the plot area, the last event reports where the cursor stands.
            if (placed && !place_cursor(p, false)) fire_cursor(cursors_[0]->x, cursors_[0]->y, false);
        }
        return 0;
    }
    LRESULT OnMouseMove(UINT, WPARAM, LPARAM lparam, BOOL&) {
        if (placing_) place_cursor({GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}, true);
        return 0;
    }
    LRESULT OnCaptureChanged(UINT, WPARAM, LPARAM, BOOL&) {
        placing_ = false;
        return 0;
    }

private:
    // An axis's range as drawn; on a logarithmic axis both bounds are above 0.
    struct Range {
        double lo, hi;
        bool log = false;
    };
    struct Stored {
        LONG chart_length;
        LONG track_mode;
        double ranges[4];  // axis 1 minimum, maximum; axis 2 minimum, maximum
        std::uint32_t auto_scale[2];
    };

    // The plot area inside bounds r: the left margin holds axis 2's numbers, and widens for
    // numbers that would not fit it (measured in the font selected into hdc), so that every
    // one is read whole.
    RECT plot_area(HDC hdc, const RECT& r, const std::vector<Range>& ranges) const {
        int right = kGraphMarginRight + kGraphAddedAxisWidth * static_cast<int>(axes_.size() - 2);
        RECT area{r.left + kGraphMarginLeft, r.top + kGraphMarginTop, r.right - right, r.bottom - kGraphMarginBottom};
        if (ranges.size() < 2) return area;
        int widest = 0;
        for_each_tick(ranges[1], std::max(2, height_of(area) / 30), [&](double v, bool numbered, bool) {
            if (!numbered) return;
            const std::string text = tick_text(v);
            SIZE size{};
            ::GetTextExtentPoint32A(hdc, text.c_str(), static_cast<int>(text.size()), &size);
            widest = std::max(widest, static_cast<int>(size.cx));
        });
        area.left = r.left + std::max(kGraphMarginLeft, widest + kGraphLeftNumberSpace);
        return area;
    }

    // Each axis's range as drawn: with auto-scale, that of the data drawn against it (the
    // horizontal axis: every plot's x; a vertical one: the y of its plots), in order and
    // never empty. A logarithmic axis takes only values above 0, widens an auto-scaled range
    // to whole decades, and shows kGraphLogDecadesShown decades below a bound set at 0 or less.
    std::vector<Range> shown_ranges() const {
        std::vector<Range> out;
        for (std::size_t i = 0; i < axes_.size(); ++i) {
            const CKqGraphAxis& a = *axes_[i];
            Range r{std::min(a.minimum, a.maximum), std::max(a.minimum, a.maximum), a.logarithmic};
            if (a.auto_scale) {
                bool any = false;
                Range seen{0, 0, r.log};
                for (const CKqGraphPlot* p : plots_) {
                    if (i > 0 && p->y_axis != i) continue;
                    for (const GraphPoint& pt : p->points) {
                        double v = i == 0 ? pt.x : pt.y;
                        if (r.log && !(v > 0)) continue;
                        seen = any ? Range{std::min(seen.lo, v), std::max(seen.hi, v), r.log} : Range{v, v, r.log};
                        any = true;
                    }
                }
                if (any) {
                    r = seen;
                    if (r.log) r = {std::pow(10.0, std::floor(std::log10(r.lo))), std::pow(10.0, std::ceil(std::log10(r.hi))), true};
                }
            }
            if (r.log) {
                if (!(r.hi > 0)) r.hi = std::pow(10.0, kGraphLogDecadesShown);
                if (!(r.lo > 0)) r.lo = r.hi / std::pow(10.0, kGraphLogDecadesShown);
                if (r.hi / r.lo <= 1) r = {r.lo / 10, r.hi * 10, true};
            } else if (r.hi - r.lo <= 0) {
                r = {r.lo - 1, r.hi + 1, false};
            }
            out.push_back(r);
        }
        return out;
    }

    // Where v lies along the range, 0 at its low end and 1 at its high end; NaN for a value
    // of 0 or less on a logarithmic axis.
    static double fraction(const Range& r, double v) {
        if (!r.log) return (v - r.lo) / (r.hi - r.lo);
        if (!(v > 0)) return std::numeric_limits<double>::quiet_NaN();
        return (std::log10(v) - std::log10(r.lo)) / (std::log10(r.hi) - std::log10(r.lo));
    }
    // The value at fraction t of the range.
    static double value_at(const Range& r, double t) {
        if (!r.log) return r.lo + t * (r.hi - r.lo);
        return std::pow(10.0, std::log10(r.lo) + t * (std::log10(r.hi) - std::log10(r.lo)));
    }
    static int to_x(const RECT& area, const Range& r, double v) {
        double t = fraction(r, v);
        return area.left + static_cast<int>(std::lround(std::clamp(t, -4.0, 5.0) * (width_of(area) - 1)));
    }
    static int to_y(const RECT& area, const Range& r, double v) {
        double t = 1.0 - fraction(r, v);
        return area.top + static_cast<int>(std::lround(std::clamp(t, -4.0, 5.0) * (height_of(area) - 1)));
    }

    // A tick step of 1, 2 or 5 times a power of ten giving at most about `most` intervals.
    static double tick_step(const Range& r, int most) {
        double raw = (r.hi - r.lo) / std::max(1, most);
        double power = std::pow(10.0, std::floor(std::log10(raw)));
        for (double m : {1.0, 2.0, 5.0, 10.0})
            if (m * power >= raw) return m * power;
        return 10 * power;
    }
    // Each tick of the range, at most about `most` numbered ones: on a linear axis every
    // tick is numbered; on a logarithmic one the decades (every k-th when there are too many
    // for `most`) and, unnumbered, the 2 to 9 times a decade between them.
    template <class Each>
    static void for_each_tick(const Range& r, int most, Each each) {
        if (r.log) {
            const double first = std::floor(std::log10(r.lo)), last = std::ceil(std::log10(r.hi));
            const double every = std::max(1.0, std::ceil((last - first) / std::max(1, most)));
            for (double d = first; d <= last && d - first <= 1000; ++d) {
                const double decade = std::pow(10.0, d);
                for (int m = 1; m <= 9; ++m) {
                    const double v = m * decade;
                    if (v < r.lo * (1 - 1e-9) || v > r.hi * (1 + 1e-9)) continue;
                    each(v, m == 1 && std::fmod(d - first, every) == 0, m == 1);
                }
            }
            return;
        }
        double step = tick_step(r, most);
        double first = std::ceil(r.lo / step - 1e-9) * step;
        for (int i = 0; i <= 1000; ++i) {
            double v = first + i * step;
            if (v > r.hi + step * 1e-9) break;
            each(std::fabs(v) < step * 1e-9 ? 0.0 : v, true, true);
        }
    }
    static std::string tick_text(double v) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%g", v);
        return buffer;
    }

    // The numbers stand centred under their ticks, moved inward where they would pass an
    // edge of the control, so that the first and last are read whole.
    void draw_horizontal_scale(HDC hdc, const RECT& bounds, const RECT& area, const Range& r) {
        HBRUSH grid = ::CreateSolidBrush(kGraphGrid);
        HBRUSH minor_grid = ::CreateSolidBrush(kGraphMinorGrid);
        HBRUSH ink = ::GetSysColorBrush(enabled_ ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
        for_each_tick(r, std::max(2, width_of(area) / 60), [&](double v, bool numbered, bool major) {
            int x = to_x(area, r, v);
            RECT line{x, area.top, x + 1, area.bottom};
            if (enabled_) ::FillRect(hdc, &line, major ? grid : minor_grid);
            RECT tick{x, area.bottom + 1, x + 1, area.bottom + (major ? 5 : 3)};
            ::FillRect(hdc, &tick, ink);
            if (!numbered) return;
            std::string text = tick_text(v);
            SIZE size{};
            ::GetTextExtentPoint32A(hdc, text.c_str(), static_cast<int>(text.size()), &size);
            int left = x - size.cx / 2;
            left = std::max(static_cast<int>(bounds.left) + 1, std::min(left, static_cast<int>(bounds.right) - 1 - size.cx));
            RECT box{left, area.bottom + 6, left + size.cx + 1, area.bottom + 20};
            ::DrawTextA(hdc, text.c_str(), -1, &box, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
        });
        ::DeleteObject(grid);
        ::DeleteObject(minor_grid);
        std::string caption = plat::utf16_to_utf8(axes_[0]->caption);
        RECT box{area.left, area.bottom + 22, area.right, area.bottom + 38};
        ::DrawTextA(hdc, caption.c_str(), -1, &box, DT_CENTER | DT_SINGLELINE | DT_NOPREFIX);
    }

    // Axis 2 at the left of the area; added axes at the right, one beside the other. The
    // caption stands above the axis's numbers.
    // The caption of axis 2 ends at captionEnd, before the legend.
    void draw_vertical_scale(HDC hdc, const RECT& bounds, const RECT& area, const Range& r, std::size_t index,
                             int captionEnd) {
        bool left = index == 1;
        const int margin = static_cast<int>(area.left - bounds.left);
        int edge = left ? area.left - 1 : area.right + kGraphAddedAxisWidth * static_cast<int>(index - 2);
        HBRUSH grid = ::CreateSolidBrush(kGraphGrid);
        HBRUSH minor_grid = ::CreateSolidBrush(kGraphMinorGrid);
        HBRUSH ink = ::GetSysColorBrush(enabled_ ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
        COLORREF colour = index == 1 ? ::GetSysColor(enabled_ ? COLOR_BTNTEXT : COLOR_GRAYTEXT) : plot_colour_for(index);
        ::SetTextColor(hdc, colour);
        for_each_tick(r, std::max(2, height_of(area) / 30), [&](double v, bool numbered, bool major) {
            int y = to_y(area, r, v);
            if (left && enabled_) {
                RECT line{area.left, y, area.right, y + 1};
                ::FillRect(hdc, &line, major ? grid : minor_grid);
            }
            RECT tick = left ? RECT{edge - (major ? 4 : 2), y, edge, y + 1} : RECT{edge + 1, y, edge + (major ? 5 : 3), y + 1};
            ::FillRect(hdc, &tick, ink);
            if (!numbered) return;
            std::string text = tick_text(v);
            RECT box = left ? RECT{edge - margin + 2, y - 7, edge - 6, y + 7}
                            : RECT{edge + 7, y - 7, edge + kGraphAddedAxisWidth, y + 7};
            ::DrawTextA(hdc, text.c_str(), -1, &box, (left ? DT_RIGHT : DT_LEFT) | DT_SINGLELINE | DT_NOPREFIX);
        });
        ::DeleteObject(grid);
        ::DeleteObject(minor_grid);
        // An added axis's caption ends where its numbers do, so that it stays inside the
        // control however long it is.
        std::string caption = plat::utf16_to_utf8(axes_[index]->caption);
        RECT box = left ? RECT{2, area.top - kGraphMarginTop + 2, captionEnd, area.top - 2}
                        : RECT{(area.left + area.right) / 2, area.top - kGraphMarginTop + 2,
                               edge + kGraphAddedAxisWidth + kGraphMarginRight - 2, area.top - 2};
        ::DrawTextA(hdc, caption.c_str(), -1, &box, (left ? DT_LEFT : DT_RIGHT) | DT_SINGLELINE | DT_NOPREFIX);
        ::SetTextColor(hdc, ::GetSysColor(enabled_ ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    }
    // An added axis takes the colour of the first plot drawn against it.
    COLORREF plot_colour_for(std::size_t axis) const {
        for (std::size_t i = 0; i < plots_.size(); ++i)
            if (plots_[i]->y_axis == axis) return kGraphPlotColours[i % kGraphPlotCount];
        return ::GetSysColor(COLOR_BTNTEXT);
    }

    COLORREF plot_pen_colour(std::size_t i) const {
        return enabled_ ? kGraphPlotColours[i % kGraphPlotCount] : ::GetSysColor(COLOR_GRAYTEXT);
    }

    // Whether a logarithmic axis (of the two given) cannot show the point: 0 or less.
    static bool beyond_log(const GraphPoint& pt, const Range& xr, const Range& yr) {
        return (xr.log && !(pt.x > 0)) || (yr.log && !(pt.y > 0));
    }
    // Whether the plot draws anything: a point its axes can show.
    bool shows(const CKqGraphPlot& p, const std::vector<Range>& ranges) const {
        const Range& xr = ranges[0];
        const Range& yr = ranges[p.y_axis];
        return std::any_of(p.points.begin(), p.points.end(),
                           [&](const GraphPoint& pt) { return !beyond_log(pt, xr, yr); });
    }

    // A plot is a line through its points; a point that a logarithmic axis cannot show (0
    // or less) breaks the line there.
    void draw_plot(HDC hdc, const RECT& area, const CKqGraphPlot& p, const Range& xr, const Range& yr, std::size_t i) {
        if (p.points.empty()) return;
        HPEN pen = ::CreatePen(PS_SOLID, 1, plot_pen_colour(i));
        HGDIOBJ old = ::SelectObject(hdc, pen);
        std::vector<POINT> line;
        line.reserve(p.points.size());
        auto draw = [&] {
            if (line.size() == 1) {
                // A single point shows as a small cross.
                POINT c = line[0];
                ::MoveToEx(hdc, c.x - 2, c.y, nullptr);
                ::LineTo(hdc, c.x + 3, c.y);
                ::MoveToEx(hdc, c.x, c.y - 2, nullptr);
                ::LineTo(hdc, c.x, c.y + 3);
            } else if (line.size() > 1) {
                ::Polyline(hdc, line.data(), static_cast<int>(line.size()));
            }
            line.clear();
        };
        for (const GraphPoint& pt : p.points) {
            if (beyond_log(pt, xr, yr)) {
                draw();
                continue;
            }
            POINT q{to_x(area, xr, pt.x), to_y(area, yr, pt.y)};
            if (line.empty() || line.back().x != q.x || line.back().y != q.y) line.push_back(q);
        }
        draw();
        ::SelectObject(hdc, old);
        ::DeleteObject(pen);
    }

    // The legend in the margin above the plot area, ending at its right edge (at its middle
    // when added axes put their captions at the right): each plot drawn that has a caption,
    // in order, as a stroke of its colour and the caption; a plot with nothing to draw (no
    // points yet, or cleared) is not named. Answers where text left of it must end (the
    // area's right edge without a legend).
    int draw_legend(HDC hdc, const RECT& area, const std::vector<Range>& ranges) {
        struct Entry {
            std::string text;
            SIZE size;
            std::size_t plot;
        };
        std::vector<Entry> entries;
        int width = 0;
        for (std::size_t i = 0; i < plots_.size(); ++i) {
            if (plots_[i]->caption.empty() || !shows(*plots_[i], ranges)) continue;
            Entry e{plat::utf16_to_utf8(plots_[i]->caption), {}, i};
            ::GetTextExtentPoint32A(hdc, e.text.c_str(), static_cast<int>(e.text.size()), &e.size);
            width += (entries.empty() ? 0 : kGraphLegendEntryGap) + kGraphLegendStroke + kGraphLegendTextGap + e.size.cx;
            entries.push_back(std::move(e));
        }
        const int right = axes_.size() > 2 ? (area.left + area.right) / 2 : static_cast<int>(area.right);
        if (entries.empty()) return area.right;
        const int top = area.top - kGraphMarginTop + 2, bottom = area.top - 2;
        int x = std::max(static_cast<int>(area.left), right - width);
        const int begin = x;
        for (const Entry& e : entries) {
            const int middle = (top + bottom) / 2;
            RECT stroke{x, middle - 1, x + kGraphLegendStroke, middle + 1};
            HBRUSH brush = ::CreateSolidBrush(plot_pen_colour(e.plot));
            ::FillRect(hdc, &stroke, brush);
            ::DeleteObject(brush);
            x += kGraphLegendStroke + kGraphLegendTextGap;
            RECT box{x, top, std::min(x + static_cast<int>(e.size.cx) + 1, right), bottom};
            ::DrawTextA(hdc, e.text.c_str(), -1, &box, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER);
            x += e.size.cx + kGraphLegendEntryGap;
        }
        return begin - kGraphLegendEntryGap;
    }

    // With the cursor in mode 8, a point of the plot area places the cursor there and
    // fires event 1 with its data values; `tracking` is false for the last one, after the
    // button went up. Answers whether the point was on the plot area (off it, nothing moves
    // and nothing fires).
    bool place_cursor(POINT p, bool tracking) {
        if (cursors_.empty() || cursors_[0]->mode != kGraphCursorFree || !m_hWnd) return false;
        std::vector<Range> ranges = shown_ranges();
        HDC hdc = ::GetDC(m_hWnd);
        HGDIOBJ old_font = ::SelectObject(hdc, ::GetStockObject(DEFAULT_GUI_FONT));
        RECT area = plot_area(hdc, client_of(m_hWnd), ranges);
        ::SelectObject(hdc, old_font);
        ::ReleaseDC(m_hWnd, hdc);
        if (p.x < area.left || p.x >= area.right || p.y < area.top || p.y >= area.bottom) return false;
        const Range& xr = ranges[0];
        const Range& yr = ranges[1];
        double x = value_at(xr, static_cast<double>(p.x - area.left) / (width_of(area) - 1));
        double y = value_at(yr, 1.0 - static_cast<double>(p.y - area.top) / (height_of(area) - 1));
        cursors_[0]->x = x;
        cursors_[0]->y = y;
        fire_cursor(x, y, tracking);
        return true;
    }
    // Event 1: cursor 1 stands at (x, y) in data units; `tracking` while the button is down.
    void fire_cursor(double x, double y, bool tracking) {
        LONG cursor = 1;
        VARIANT vx = r8(x), vy = r8(y);
        VARIANT_BOOL still = vbool(tracking);
        VARIANT args[4] = {typed(VT_BYREF | VT_I4), typed(VT_BYREF | VT_VARIANT), typed(VT_BYREF | VT_VARIANT),
                           typed(VT_BYREF | VT_BOOL)};
        args[0].plVal = &cursor;
        args[1].pvarVal = &vx;
        args[2].pvarVal = &vy;
        args[3].pboolVal = &still;
        fire(1, {args[0], args[1], args[2], args[3]});
        VariantClear(&vx);
        VariantClear(&vy);
    }

    std::vector<CKqGraphAxis*> axes_;      // each referenced; axes 1 and 2 always
    std::vector<CKqGraphPlot*> plots_;     // each referenced; plots 1 to 6
    std::vector<CKqGraphCursor*> cursors_;  // each referenced; cursor 1
    CKqGraphAxes* axes_list_ = nullptr;
    CKqGraphPlots* plots_list_ = nullptr;
    CKqGraphCursors* cursors_list_ = nullptr;
    LONG chart_length_ = kGraphDefaultChartLength;
    LONG track_mode_ = 0;
    bool enabled_ = true;
    bool placing_ = false;  // the left button went down on the plot area in cursor mode 8
    Stored stored_{};
};

// ---------------------------------------------------------------- parts' members

HRESULT CKqGraphAxis::give(bool lower, VARIANT* out) {
    if (!out) return E_POINTER;
    double lo = minimum, hi = maximum;
    if (graph && auto_scale) graph->shown_bounds(this, lo, hi);
    *out = r8(lower ? lo : hi);
    return S_OK;
}

HRESULT CKqGraphAxis::set_bound(const VARIANT& v, bool lower) {
    double d = 0;
    HRESULT hr = number_of(v, d);
    if (FAILED(hr)) return hr;
    (lower ? minimum : maximum) = d;
    if (graph) graph->changed();
    return S_OK;
}

HRESULT CKqGraphAxis::put_AutoScale(VARIANT_BOOL v) {
    auto_scale = v != VARIANT_FALSE;
    if (graph) graph->changed();
    return S_OK;
}

HRESULT CKqGraphAxis::put_Logarithmic(VARIANT_BOOL v) {
    logarithmic = v != VARIANT_FALSE;
    if (graph) graph->changed();
    return S_OK;
}

HRESULT CKqGraphAxis::put_Caption(BSTR v) {
    caption.assign(v ? v : u"", v ? SysStringLen(v) : 0);
    if (graph) graph->changed();
    return S_OK;
}

HRESULT CKqGraphPlot::put_Caption(BSTR v) {
    caption.assign(v ? v : u"", v ? SysStringLen(v) : 0);
    if (graph) graph->changed();
    return S_OK;
}

HRESULT CKqGraphPlot::get_YAxis(VARIANT* out) {
    if (!out) return E_POINTER;
    VariantInit(out);
    if (!graph) return E_UNEXPECTED;
    out->vt = VT_DISPATCH;
    return dispatch_of(graph->axis_at(y_axis), &out->pdispVal);
}

// The vertical axis: one of the graph's axes (its object), or its index (2 or more).
HRESULT CKqGraphPlot::put_YAxis(VARIANT v) {
    if (!graph) return E_UNEXPECTED;
    const VARIANT& given = (v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal) ? *v.pvarVal : v;
    std::size_t at = 0;
    if (given.vt == VT_DISPATCH || given.vt == VT_UNKNOWN) {
        IUnknown* identity = nullptr;
        if (!given.punkVal || FAILED(given.punkVal->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity))))
            return DISP_E_TYPEMISMATCH;
        long found = graph->axis_index(identity);
        identity->Release();
        if (found < 0) return DISP_E_BADINDEX;
        at = static_cast<std::size_t>(found);
    } else {
        HRESULT hr = index_of(given, graph->axis_count(), at);
        if (FAILED(hr)) return hr;
    }
    if (at == 0) return DISP_E_BADINDEX;  // the horizontal axis carries no plot
    y_axis = at;
    graph->changed();
    return S_OK;
}

HRESULT CKqGraphPlot::coordinates(VARIANT* out, double GraphPoint::*member) const {
    if (!out) return E_POINTER;
    VariantInit(out);
    SAFEARRAY* a = SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(points.size()));
    if (!a) return E_OUTOFMEMORY;
    double* data = nullptr;
    if (FAILED(SafeArrayAccessData(a, reinterpret_cast<void**>(&data)))) {
        SafeArrayDestroy(a);
        return E_OUTOFMEMORY;
    }
    for (std::size_t i = 0; i < points.size(); ++i) data[i] = points[i].*member;
    SafeArrayUnaccessData(a);
    out->vt = VT_ARRAY | VT_R8;
    out->parray = a;
    return S_OK;
}

HRESULT CKqGraphPlot::PlotY(VARIANT values, VARIANT first, VARIANT step) {
    std::vector<double> ys;
    double x0 = 0, dx = 0;
    HRESULT hr = values.vt & VT_ARRAY ? values_of(values, ys) : DISP_E_TYPEMISMATCH;
    if (SUCCEEDED(hr)) hr = number_of(first, x0);
    if (SUCCEEDED(hr)) hr = number_of(step, dx);
    if (hr == DISP_E_OVERFLOW || (SUCCEEDED(hr) && (dx == 0 || !std::isfinite(x0 + dx * static_cast<double>(ys.size())))))
        hr = E_INVALIDARG;
    if (FAILED(hr)) return hr;
    points.clear();
    for (std::size_t i = 0; i < ys.size(); ++i) points.push_back({x0 + dx * static_cast<double>(i), ys[i]});
    next_chart_x = x0 + dx * static_cast<double>(ys.size());
    if (graph) graph->changed();
    return S_OK;
}

HRESULT CKqGraphPlot::PlotXvsY(VARIANT x, VARIANT y) {
    std::vector<double> xs, ys;
    HRESULT hr = values_of(x, xs);
    if (SUCCEEDED(hr)) hr = values_of(y, ys);
    if (SUCCEEDED(hr) && xs.size() != ys.size()) hr = E_INVALIDARG;
    if (FAILED(hr)) return hr;
    points.clear();
    for (std::size_t i = 0; i < xs.size(); ++i) points.push_back({xs[i], ys[i]});
    if (graph) graph->changed();
    return S_OK;
}

HRESULT CKqGraphPlot::ChartY(VARIANT value, VARIANT step) {
    double y = 0, dx = 0;
    HRESULT hr = number_of(value, y);
    if (SUCCEEDED(hr)) hr = number_of(step, dx);
    if (hr == DISP_E_OVERFLOW || (SUCCEEDED(hr) && (dx == 0 || !std::isfinite(next_chart_x + dx)))) hr = E_INVALIDARG;
    if (FAILED(hr)) return hr;
    points.push_back({next_chart_x, y});
    next_chart_x += dx;
    if (graph) {
        graph->bound(*this);
        graph->changed();
    }
    return S_OK;
}

HRESULT CKqGraphPlot::ChartXY(VARIANT x, VARIANT y) {
    double px = 0, py = 0;
    HRESULT hr = number_of(x, px);
    if (SUCCEEDED(hr)) hr = number_of(y, py);
    if (hr == DISP_E_OVERFLOW) hr = E_INVALIDARG;
    if (FAILED(hr)) return hr;
    points.push_back({px, py});
    if (graph) {
        graph->bound(*this);
        graph->changed();
    }
    return S_OK;
}

template <class I, const IID* Iid>
HRESULT GraphCollection<I, Iid>::Item(VARIANT index, IDispatch** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!graph) return E_UNEXPECTED;
    std::size_t at = 0;
    HRESULT hr = index_of(index, graph->count_of(this), at);
    if (FAILED(hr)) return hr;
    return dispatch_of(graph->item_of(this, at), out);
}

template <class I, const IID* Iid>
HRESULT GraphCollection<I, Iid>::get_Count(LONG* out) {
    if (!out) return E_POINTER;
    *out = graph ? static_cast<LONG>(graph->count_of(this)) : 0;
    return S_OK;
}

HRESULT CKqGraphAxes::Remove(VARIANT index) {
    if (!graph) return E_UNEXPECTED;
    std::size_t at = 0;
    HRESULT hr = index_of(index, graph->axis_count(), at);
    if (FAILED(hr)) return hr;
    return graph->remove_axis(at);
}

HRESULT CKqGraphAxes::Add(IDispatch** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!graph) return E_UNEXPECTED;
    CKqGraphAxis* a = graph->add_axis();
    if (!a) return E_OUTOFMEMORY;
    return dispatch_of(a, out);
}

}  // namespace

KQ_CLASS_ENTRY(graph_class, CLSID_KqGraph, CKqGraph)

}  // namespace kq
