/*
 * Implements the typed KQ control wrappers on top of CKqObject, which holds one referenced
 * IDispatch and sends every property put, get and method call through plat::com::DispatchDriver by
 * DISPID. The control classes reach their ActiveX control through Control(), which queries the
 * hosted control's IDispatch again on each call, so each setter works on a temporary CKqObject.
 * Parts such as pointers, axes, plots and cursors are fetched with Item or Make, which read a
 * collection property and then call its default member or an add method. Arrays cross the dispatch
 * boundary as zero-based SAFEARRAYs of doubles, built by kq_double_array and read back in
 * GetPoints.
 */
#include "kqcontrols.h"

#include <limits>
#include <utility>
#include <vector>

#include "com/atl/atlbase.h"
#include "com/axhost.h"
#include "com/dispatch.h"

namespace {

// A one-dimensional SAFEARRAY of doubles holding `count` values, in a VARIANT it owns.
HRESULT kq_double_array(const double* values, std::size_t count, ATL::CComVariant& out) {
    if (!values && count) return E_POINTER;
    // SAFEARRAY bounds are LONG, so a count above the largest LONG cannot be described and is
    // refused before anything is allocated.
    if (count > static_cast<std::size_t>(std::numeric_limits<LONG>::max())) return E_INVALIDARG;
    // Lower bound 0: three values fill elements 0, 1 and 2.
    SAFEARRAY* array = SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(count));
    if (!array) return E_OUTOFMEMORY;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) {
        // The array is destroyed here because no VARIANT owns it yet.
        SafeArrayDestroy(array);
        return E_OUTOFMEMORY;
    }
    std::copy(values, values + count, static_cast<double*>(data));
    SafeArrayUnaccessData(array);
    // Clear releases whatever out held before; from here on out owns the array and frees it when
    // it is cleared or destroyed.
    out.Clear();
    out.vt = VT_ARRAY | VT_R8;
    out.parray = array;
    return S_OK;
}

// A 16-bit integer VARIANT (no wrapper constructor makes VT_I2).
VARIANT kq_short(int16_t value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I2;
    v.iVal = value;
    return v;
}

// EnumChildWindows visits every descendant, not only direct children, so only windows with no
// child of their own are collected; returning TRUE keeps the enumeration going to the end.
BOOL CALLBACK kq_collect_leaf(HWND window, LPARAM context) {
    auto* leaves = reinterpret_cast<std::vector<HWND>*>(context);
    if (!GetWindow(window, GW_CHILD)) leaves->push_back(window);
    return TRUE;
}

}  // namespace

double KqEventNumber(const VARIANT* value) {
    if (!value) return 0;
    VARIANT number;
    VariantInit(&number);
    double result = 0;
    // A failed conversion, such as text that is no number, leaves result at 0; VariantClear frees
    // whatever the conversion made.
    if (SUCCEEDED(VariantChangeType(&number, value, 0, VT_R8))) result = number.dblVal;
    VariantClear(&number);
    return result;
}

// ---------------------------------------------------------------------------------------
// CKqObject

CKqObject::CKqObject(IDispatch* object) : m_object(object) {
    // Takes a reference of its own to the caller's interface; a null pointer makes an empty
    // object.
    if (m_object) m_object->AddRef();
}

CKqObject::~CKqObject() {
    if (m_object) m_object->Release();
}

HRESULT CKqObject::Put(DISPID id, const VARIANT& value) const {
    if (!m_object) return E_NOINTERFACE;
    return plat::com::DispatchDriver(m_object).put(id, value);
}

HRESULT CKqObject::PutDouble(DISPID id, double value) const { return Put(id, ATL::CComVariant(value)); }
HRESULT CKqObject::PutLong(DISPID id, LONG value) const { return Put(id, ATL::CComVariant(value)); }
HRESULT CKqObject::PutBool(DISPID id, bool value) const { return Put(id, ATL::CComVariant(value)); }

HRESULT CKqObject::PutText(DISPID id, const char* text) const {
    if (!text) return E_POINTER;
    ATL::CComVariant value(static_cast<const OLECHAR*>(ATL::CA2W(text)));
    // When the BSTR copy fails, CComVariant marks itself VT_ERROR and keeps the failure code in
    // scode, which is returned without calling the control.
    if (value.vt == VT_ERROR) return value.scode;
    return Put(id, value);
}

HRESULT CKqObject::Get(DISPID id, VARIANT* value) const {
    if (!value) return E_POINTER;
    if (!m_object) return E_NOINTERFACE;
    return plat::com::DispatchDriver(m_object).get(id, value);
}

HRESULT CKqObject::GetDouble(DISPID id, double* value) const {
    if (!value) return E_POINTER;
    ATL::CComVariant got;
    HRESULT hr = Get(id, &got);
    if (FAILED(hr)) return hr;
    ATL::CComVariant number;
    // Converts whatever type the control answers: a VT_BOOL true becomes -1.0 and the text "2.5"
    // becomes 2.5, while text that is no number fails.
    hr = VariantChangeType(&number, &got, 0, VT_R8);
    if (FAILED(hr)) return hr;
    *value = number.dblVal;
    return S_OK;
}

HRESULT CKqObject::Invoke(DISPID id, std::initializer_list<VARIANT> args, VARIANT* result) const {
    if (!m_object) return E_NOINTERFACE;
    return plat::com::DispatchDriver(m_object).invoke(id, args, result);
}

CKqObject CKqObject::Item(DISPID collection, LONG index) const {
    ATL::CComVariant list;
    // list keeps a reference to the collection until the item is fetched; the temporary CKqObject
    // takes its own for the call.
    if (FAILED(Get(collection, &list)) || list.vt != VT_DISPATCH || !list.pdispVal) return {};
    return CKqObject(list.pdispVal).Make(kKqCollectionItem, {ATL::CComVariant(index)});
}

CKqObject CKqObject::Make(DISPID method, std::initializer_list<VARIANT> args) const {
    ATL::CComVariant made;
    // A VT_DISPATCH result with a null pointer still gives an empty object, since the constructor
    // adds no reference for null.
    if (FAILED(Invoke(method, args, &made)) || made.vt != VT_DISPATCH) return {};
    return CKqObject(made.pdispVal);
}

// ---------------------------------------------------------------------------------------
// Controls

CKqObject CKqControl::Control() const {
    IUnknown* control = GetControlUnknown();
    if (!control) return {};
    IDispatch* dispatch = nullptr;
    // QueryInterface hands back a reference, which is released once CKqObject has taken its own,
    // so the returned object holds exactly one.
    if (FAILED(control->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))) || !dispatch) return {};
    CKqObject object(dispatch);
    dispatch->Release();
    return object;
}

HRESULT CKqNumEdit::SetValue(double value) { return Control().PutDouble(kKqNumEditValue, value); }
HRESULT CKqNumEdit::SetValue(int32_t value) { return Control().PutLong(kKqNumEditValue, value); }

HRESULT CKqNumEdit::SetValue(int16_t value) { return Control().Put(kKqNumEditValue, kq_short(value)); }

double CKqNumEdit::GetValue() const {
    double value = 0;
    // A failed read answers 0, the same as a control showing 0.
    return SUCCEEDED(GetValue(&value)) ? value : 0;
}

HRESULT CKqNumEdit::SetIncrement(double step) { return Control().PutDouble(kKqNumEditIncrement, step); }

HRESULT CKqNumEdit::SetMinMax(double minimum, double maximum) {
    return Control().Invoke(kKqNumEditSetMinMax, {ATL::CComVariant(minimum), ATL::CComVariant(maximum)});
}

int CKqNumEdit::GetInnerWindows(HWND* windows, int capacity) const {
    if (!windows || capacity <= 0 || !m_hWnd || !::IsWindow(m_hWnd)) return 0;
    std::vector<HWND> leaves;
    ::EnumChildWindows(m_hWnd, &kq_collect_leaf, reinterpret_cast<LPARAM>(&leaves));
    int n = 0;
    for (HWND leaf : leaves) {
        // Stops at the caller's capacity or after two windows, whichever comes first; with
        // capacity 5 and three leaves, two are written.
        if (n == capacity || n == 2) break;
        windows[n++] = leaf;
    }
    return n;
}

bool CKqLight::IsOn() const {
    double value = 0;
    // A VT_BOOL true reads as -1, so any non-zero value counts as on; a failed read counts as off.
    return SUCCEEDED(Control().GetDouble(kKqLightValue, &value)) && value != 0;
}

double CKqSlide::GetValue() const {
    double value = 0;
    return SUCCEEDED(GetValue(&value)) ? value : 0;
}

HRESULT CKqSlide::SetPointerFillColor(LONG pointer, COLORREF colour) {
    CKqObject item = Control().Item(kKqSlidePointers, pointer);
    // An empty item covers both a window with no control and a pointer number the collection does
    // not have.
    if (!item) return DISP_E_BADINDEX;
    return item.PutLong(kKqPointerFillColor, static_cast<LONG>(colour));
}

// ---------------------------------------------------------------------------------------
// Graph

HRESULT CKqGraphAxis::SetRange(double minimum, double maximum) const {
    HRESULT hr = SetMinimum(minimum);
    return FAILED(hr) ? hr : SetMaximum(maximum);
}

HRESULT CKqGraphPlot::PlotY(const double* values, std::size_t count, double start, double step) const {
    ATL::CComVariant array;
    HRESULT hr = kq_double_array(values, count, array);
    if (FAILED(hr)) return hr;
    // start and step place the values: start 10 and step 0.5 put three values at x = 10, 10.5 and
    // 11.
    return Invoke(kKqPlotY, {array, ATL::CComVariant(start), ATL::CComVariant(step)});
}

HRESULT CKqGraphPlot::PlotXvsY(const double* x, const double* y, std::size_t count) const {
    ATL::CComVariant xs, ys;
    HRESULT hr = kq_double_array(x, count, xs);
    // y is built only if x succeeded; both arrays take the same count.
    if (SUCCEEDED(hr)) hr = kq_double_array(y, count, ys);
    if (FAILED(hr)) return hr;
    return Invoke(kKqPlotXvsY, {xs, ys});
}

HRESULT CKqGraphPlot::PlotXvsY(double x, double y) const {
    return Invoke(kKqPlotXvsY, {ATL::CComVariant(x), ATL::CComVariant(y)});
}

HRESULT CKqGraphPlot::ChartY(double value, double xIncrement) const {
    return Invoke(kKqPlotChartY, {ATL::CComVariant(value), ATL::CComVariant(xIncrement)});
}

HRESULT CKqGraphPlot::ChartY(int32_t value, double xIncrement) const {
    // The cast to LONG passes the value as a VT_I4.
    return Invoke(kKqPlotChartY, {ATL::CComVariant(static_cast<LONG>(value)), ATL::CComVariant(xIncrement)});
}

HRESULT CKqGraphPlot::ChartY(int16_t value, double xIncrement) const {
    return Invoke(kKqPlotChartY, {kq_short(value), ATL::CComVariant(xIncrement)});
}

HRESULT CKqGraphPlot::ChartXY(double x, double y) const {
    return Invoke(kKqPlotChartXY, {ATL::CComVariant(x), ATL::CComVariant(y)});
}

LONG CKqGraphPlot::GetPointCount() const {
    double count = 0;
    // The count is read as a double and truncated, so a reading of 12.0 gives 12; a failed read
    // gives 0.
    return SUCCEEDED(GetDouble(kKqPlotPointCount, &count)) ? static_cast<LONG>(count) : 0;
}

HRESULT CKqGraphPlot::GetPoints(std::vector<double>* x, std::vector<double>* y) const {
    // x is read before y; if y then fails, x keeps the values just written while the failure is
    // returned.
    for (auto [id, out] : {std::pair{kKqPlotXData, x}, std::pair{kKqPlotYData, y}}) {
        if (!out) continue;
        ATL::CComVariant values;
        const HRESULT hr = Get(id, &values);
        if (FAILED(hr)) return hr;
        if (values.vt != (VT_ARRAY | VT_R8) || !values.parray) return DISP_E_TYPEMISMATCH;
        LONG lo = 0, hi = -1;
        SafeArrayGetLBound(values.parray, 1, &lo);
        SafeArrayGetUBound(values.parray, 1, &hi);
        double* data = nullptr;
        if (FAILED(SafeArrayAccessData(values.parray, reinterpret_cast<void**>(&data)))) return E_FAIL;
        // The element count is worked out in long long so hi - lo + 1 cannot overflow: bounds 0
        // and 99 give 100 values, and an empty array's bounds 0 and -1 give none.
        out->assign(data, data + (static_cast<long long>(hi) - lo + 1));
        SafeArrayUnaccessData(values.parray);
    }
    return S_OK;
}

CKqGraphAxis CKqGraph::AddAxis() const {
    ATL::CComVariant list;
    if (FAILED(Control().Get(kKqGraphAxes, &list)) || list.vt != VT_DISPATCH || !list.pdispVal) return {};
    // Failures give an empty axis rather than an HRESULT, whereas RemoveAxis below reports them.
    return CKqObject(list.pdispVal).Make(kKqAxesAdd);
}

HRESULT CKqGraph::RemoveAxis(LONG index) const {
    ATL::CComVariant list;
    HRESULT hr = Control().Get(kKqGraphAxes, &list);
    if (FAILED(hr)) return hr;
    // A collection property that answers no object is reported as E_NOINTERFACE.
    if (list.vt != VT_DISPATCH || !list.pdispVal) return E_NOINTERFACE;
    return CKqObject(list.pdispVal).Invoke(kKqAxesRemove, {ATL::CComVariant(index)});
}

HRESULT CKqGraph::SetCursorSnapMode(LONG mode) const {
    // Only cursor 1 is set.
    CKqObject cursor = Control().Item(kKqGraphCursors, 1);
    if (!cursor) return DISP_E_BADINDEX;
    return cursor.PutLong(kKqCursorSnapMode, mode);
}
