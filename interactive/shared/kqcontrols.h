// Typed wrappers over the KQ controls that the pages of both explorer plug-ins host: the
// numeric edit, the status light (a KQ button), the slide and the graph with its axes,
// plots and cursor. Each wrapper is a window object bound to the control's host window
// (DDX_Control, or Attach) and calls the control through its IDispatch by DISPID.
//
// No call throws. A host window that holds no control, a part that does not exist or a
// value the control refuses gives the failing HRESULT and changes nothing; the readers
// that answer a plain value answer 0 (or false) when the control cannot be read, as a
// page counts an unreadable value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "com/automation.h"
#include "mfc/afxwin.h"

// DISPIDs the pages use. Numeric edit:
constexpr DISPID kKqNumEditValue = 1;           // VARIANT: VT_R8, VT_I4 or VT_I2 in, a double out
constexpr DISPID kKqNumEditSetMinMax = 4;       // method (VARIANT minimum, VARIANT maximum)
constexpr DISPID kKqNumEditIncrement = 5;       // VARIANT
constexpr DISPID kKqNumEditRangeChecking = 16;  // BOOL
constexpr DISPID kKqNumEditFormat = 17;         // string: ".", ".#", ".####", ...
constexpr DISPID kKqEnabled = -514;             // BOOL, on every control
// Button shown as a status light:
constexpr DISPID kKqLightValue = 2;  // BOOL: on or off
// Slide, its pointer collection and a pointer:
constexpr DISPID kKqSlideValue = 257;       // VARIANT: the value of pointer 1
constexpr DISPID kKqSlidePointers = 260;    // the pointer collection
constexpr DISPID kKqPointerFillColor = 4;   // long: 0x00BBGGRR
// Graph and its parts:
constexpr DISPID kKqGraphTrackMode = 3;     // long
constexpr DISPID kKqGraphChartLength = 6;   // long: points each plot keeps
constexpr DISPID kKqGraphPlots = 10;        // the plots collection (items 1 to 6)
constexpr DISPID kKqGraphAxes = 11;         // the axes collection (1 horizontal, 2 vertical)
constexpr DISPID kKqGraphCursors = 15;      // the cursors collection
constexpr DISPID kKqGraphClearData = 19;    // method: empties every plot
constexpr DISPID kKqAxesRemove = 257;       // method (VARIANT index)
constexpr DISPID kKqAxesAdd = 258;          // method: a new axis
constexpr DISPID kKqAxisMaximum = 2;        // VARIANT
constexpr DISPID kKqAxisMinimum = 3;        // VARIANT
constexpr DISPID kKqAxisAutoScale = 9;      // BOOL
constexpr DISPID kKqAxisLogarithmic = 10;   // BOOL: decades at equal steps
constexpr DISPID kKqAxisCaption = -518;     // string
constexpr DISPID kKqPlotPointCount = 1;     // long, read only
constexpr DISPID kKqPlotYAxis = 13;         // the vertical axis the plot is drawn against
constexpr DISPID kKqPlotY = 20;             // method (array, start value, x step)
constexpr DISPID kKqPlotXvsY = 21;          // method (x array or value, y array or value)
constexpr DISPID kKqPlotChartY = 22;        // method (value, x increment)
constexpr DISPID kKqPlotChartXY = 23;       // method (x, y)
constexpr DISPID kKqPlotXData = 24;         // array of doubles, read only: the points' x
constexpr DISPID kKqPlotYData = 25;         // array of doubles, read only: the points' y
constexpr DISPID kKqPlotCaption = -518;     // string: the plot's name in the legend
constexpr DISPID kKqCursorSnapMode = 5;     // long: 4, or 8 while the pointer places the cursor
constexpr DISPID kKqCollectionItem = 0;     // the default member of every collection
// Events (the pages' event sink maps):
constexpr DISPID kKqNumEditEventChange = 1;    // (VARIANT* value, VARIANT* previous, BOOL out of range)
constexpr DISPID kKqNumEditEventTextEdit = 3;  // () the user typed, not yet entered
constexpr DISPID kKqSlideEventMoved = 1;       // (long pointer, VARIANT* value): the handler may change it
constexpr DISPID kKqGraphEventCursor = 1;      // (long* cursor, VARIANT* x, VARIANT* y, BOOL* tracking)
constexpr DISPID kKqGraphEventMouseDown = -605;  // (short button, short shift, long x, long y)
constexpr DISPID kKqGraphEventMouseUp = -607;    // the same
constexpr short kKqRightButton = 2;

// A VARIANT argument of an event as a double: 0 when it is no number (a null pointer too).
double KqEventNumber(const VARIANT* value);

// An IDispatch of a KQ control or of one of its parts, held with a reference. An empty
// object answers every call with E_NOINTERFACE.
class CKqObject {
public:
    CKqObject() = default;
    explicit CKqObject(IDispatch* object);  // takes its own reference
    CKqObject(const CKqObject& other) : CKqObject(other.m_object) {}
    CKqObject(CKqObject&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
    CKqObject& operator=(CKqObject other) noexcept {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~CKqObject();

    explicit operator bool() const { return m_object != nullptr; }
    IDispatch* Dispatch() const { return m_object; }

    HRESULT Put(DISPID id, const VARIANT& value) const;
    HRESULT PutDouble(DISPID id, double value) const;
    HRESULT PutLong(DISPID id, LONG value) const;
    HRESULT PutBool(DISPID id, bool value) const;
    HRESULT PutText(DISPID id, const char* text) const;  // UTF-8
    HRESULT Get(DISPID id, VARIANT* value) const;
    HRESULT GetDouble(DISPID id, double* value) const;  // any numeric or Boolean VARIANT
    HRESULT Invoke(DISPID id, std::initializer_list<VARIANT> args, VARIANT* result = nullptr) const;
    // Item `index` (1-based) of the collection that property `collection` answers; empty
    // when there is none.
    CKqObject Item(DISPID collection, LONG index) const;
    // The object a method answers (an added part); empty when it answers none.
    CKqObject Make(DISPID method, std::initializer_list<VARIANT> args = {}) const;

private:
    IDispatch* m_object = nullptr;
};

// The base of the control wrappers: the host window's control.
class CKqControl : public CWnd {
public:
    // The hosted control; empty when the window hosts none.
    CKqObject Control() const;
    HRESULT SetEnabled(bool enabled) { return Control().PutBool(kKqEnabled, enabled); }
};

class CKqNumEdit : public CKqControl {
public:
    HRESULT SetValue(double value);
    HRESULT SetValue(int32_t value);
    HRESULT SetValue(int16_t value);
    HRESULT GetValue(double* value) const { return Control().GetDouble(kKqNumEditValue, value); }
    double GetValue() const;
    HRESULT SetIncrement(double step);
    HRESULT SetRangeChecking(bool on) { return Control().PutBool(kKqNumEditRangeChecking, on); }
    HRESULT SetFormat(const char* format) { return Control().PutText(kKqNumEditFormat, format); }
    HRESULT SetMinMax(double minimum, double maximum);
    // The windows inside the control that take the pointer (the text field and the spin
    // buttons), at most `capacity` and at most two; the number written.
    int GetInnerWindows(HWND* windows, int capacity) const;
};

class CKqLight : public CKqControl {
public:
    HRESULT SetOn(bool on) { return Control().PutBool(kKqLightValue, on); }
    bool IsOn() const;
};

class CKqSlide : public CKqControl {
public:
    HRESULT SetValue(double value) { return Control().PutDouble(kKqSlideValue, value); }
    HRESULT GetValue(double* value) const { return Control().GetDouble(kKqSlideValue, value); }
    double GetValue() const;
    // Pointer `pointer` (1-based) filled with `colour` (0x00BBGGRR).
    HRESULT SetPointerFillColor(LONG pointer, COLORREF colour);
};

class CKqGraphAxis : public CKqObject {
public:
    using CKqObject::CKqObject;
    CKqGraphAxis(CKqObject object) : CKqObject(std::move(object)) {}
    HRESULT SetMaximum(double value) const { return PutDouble(kKqAxisMaximum, value); }
    HRESULT SetMinimum(double value) const { return PutDouble(kKqAxisMinimum, value); }
    // Minimum first, then maximum; the first refusal ends it.
    HRESULT SetRange(double minimum, double maximum) const;
    HRESULT GetMaximum(double* value) const { return GetDouble(kKqAxisMaximum, value); }
    HRESULT GetMinimum(double* value) const { return GetDouble(kKqAxisMinimum, value); }
    HRESULT SetAutoScale(bool on) const { return PutBool(kKqAxisAutoScale, on); }
    HRESULT SetLogarithmic(bool on) const { return PutBool(kKqAxisLogarithmic, on); }
    HRESULT SetCaption(const char* caption) const { return PutText(kKqAxisCaption, caption); }
};

class CKqGraphPlot : public CKqObject {
public:
    using CKqObject::CKqObject;
    CKqGraphPlot(CKqObject object) : CKqObject(std::move(object)) {}
    // The vertical axis (its 1-based index in the axes collection) the plot is drawn against.
    HRESULT SetYAxis(LONG axis) const { return PutLong(kKqPlotYAxis, axis); }
    // The plot's name in the graph's legend; empty leaves it out.
    HRESULT SetCaption(const char* caption) const { return PutText(kKqPlotCaption, caption); }
    // `count` values at x = start, start + step, ...
    HRESULT PlotY(const double* values, std::size_t count, double start, double step) const;
    // y[i] against x[i], `count` points.
    HRESULT PlotXvsY(const double* x, const double* y, std::size_t count) const;
    HRESULT PlotXvsY(double x, double y) const;
    // Appends `value` `xIncrement` after the plot's last point, passed as the type it has.
    HRESULT ChartY(double value, double xIncrement) const;
    HRESULT ChartY(int32_t value, double xIncrement) const;
    HRESULT ChartY(int16_t value, double xIncrement) const;
    HRESULT ChartXY(double x, double y) const;
    LONG GetPointCount() const;
    // The points the plot holds: their x and y values (either may be null).
    HRESULT GetPoints(std::vector<double>* x, std::vector<double>* y) const;
};

class CKqGraph : public CKqControl {
public:
    HRESULT SetChartLength(LONG points) { return Control().PutLong(kKqGraphChartLength, points); }
    HRESULT SetTrackMode(LONG mode) { return Control().PutLong(kKqGraphTrackMode, mode); }
    HRESULT ClearData() { return Control().Invoke(kKqGraphClearData, {}); }
    // Axis `index` (1 horizontal, 2 vertical, then the added ones); empty when there is none.
    CKqGraphAxis Axis(LONG index) const { return Control().Item(kKqGraphAxes, index); }
    // A new vertical axis; empty when the graph adds none.
    CKqGraphAxis AddAxis() const;
    HRESULT RemoveAxis(LONG index) const;
    CKqGraphPlot Plot(LONG index) const { return Control().Item(kKqGraphPlots, index); }
    // Cursor 1's snap mode: 4, or 8 while clicks on the plot area place the cursor.
    HRESULT SetCursorSnapMode(LONG mode) const;
};
