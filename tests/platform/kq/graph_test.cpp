// The graph: plots from arrays and from points, the chart length, auto-scale, added axes,
// the mouse and cursor events, and bad input.
#include <algorithm>
#include <cmath>
#include <limits>

#include "kq_fixture.h"

namespace {

using namespace kqtest;

// A graph 473 by 261: its plot area is 401 by 201 pixels from (60, 20) of the control, so
// that axis 1 from 0 to 1000 and axis 2 from -10 to 10 put (250, 5) at pixel (160, 70).
constexpr RECT kGraphRect{10, 10, 483, 271};
constexpr POINT kAt250And5{kGraphRect.left + 160, kGraphRect.top + 70};

// A one-dimensional SAFEARRAY of doubles in a VARIANT, for as long as the object lives.
class Doubles {
public:
    Doubles(std::initializer_list<double> values) : Doubles(std::vector<double>(values)) {}
    explicit Doubles(const std::vector<double>& values) {
        VariantInit(&v_);
        v_.vt = VT_ARRAY | VT_R8;
        v_.parray = SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(values.size()));
        double* data = nullptr;
        SafeArrayAccessData(v_.parray, reinterpret_cast<void**>(&data));
        for (std::size_t i = 0; i < values.size(); ++i) data[i] = values[i];
        SafeArrayUnaccessData(v_.parray);
    }
    ~Doubles() { VariantClear(&v_); }
    Doubles(const Doubles&) = delete;
    Doubles& operator=(const Doubles&) = delete;
    operator const VARIANT&() const { return v_; }

private:
    VARIANT v_;
};

class GraphTest : public KqTest {
protected:
    void SetUp() override {
        KqTest::SetUp();
        graph_ = make("KQ.Graph", kGraphRect, 9011, &window_);
        ASSERT_NE(graph_, nullptr);
    }
    IDispatch* item(DISPID collection, LONG index, HRESULT* result = nullptr) {
        return item_of(graph_, collection, i4(index), result);
    }
    IDispatch* axis(LONG i) { return item(11, i); }
    IDispatch* plot(LONG i) { return item(10, i); }
    void range(LONG a, double lo, double hi) {
        ASSERT_EQ(put(axis(a), 3, r8(lo)), S_OK);
        ASSERT_EQ(put(axis(a), 2, r8(hi)), S_OK);
    }
    static HRESULT call(IDispatch* d, DISPID id, std::initializer_list<VARIANT> args) {
        return plat::com::DispatchDriver(d).invoke(id, args);
    }
    double points(LONG p) { return number(plot(p), 1); }

    IDispatch* graph_ = nullptr;
    HWND window_ = nullptr;
};

TEST_F(GraphTest, ChartingKeepsTheLastChartLengthPointsAndClearingEmptiesEveryPlot) {
    ASSERT_EQ(put(graph_, 6, i4(3000)), S_OK);
    IDispatch* first = plot(1);
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(call(first, 22, {i4(i), i4(1)}), S_OK);
    ASSERT_EQ(call(plot(2), 23, {r8(1), r8(2)}), S_OK);
    EXPECT_EQ(points(1), 3000.0);
    // The oldest left first: what is kept runs from 2000 to 4999, at x 2000 to 4999.
    for (LONG a : {1, 2}) ASSERT_EQ(put(axis(a), 9, boolean(true)), S_OK);
    ASSERT_EQ(put(plot(2), 13, i4(3)), DISP_E_BADINDEX);
    ASSERT_EQ(call(plot(2), 21, {r8(2500), r8(2500)}), S_OK);
    EXPECT_EQ(number(axis(1), 3), 2000.0);
    EXPECT_EQ(number(axis(1), 2), 4999.0);
    EXPECT_EQ(number(axis(2), 3), 2000.0);
    // A shorter chart length drops the oldest at once.
    ASSERT_EQ(put(graph_, 6, i4(10)), S_OK);
    EXPECT_EQ(points(1), 10.0);
    EXPECT_EQ(number(axis(1), 3), 2500.0);
    ASSERT_EQ(plat::com::DispatchDriver(graph_).invoke(19, {}), S_OK);
    for (LONG p = 1; p <= 6; ++p) EXPECT_EQ(points(p), 0.0) << p;
}

// The x or y values a plot holds, read back as the array it answers.
std::vector<double> PlotCoordinates(IDispatch* plot, DISPID which) {
    VARIANT v;
    VariantInit(&v);
    std::vector<double> out;
    if (FAILED(plat::com::DispatchDriver(plot).get(which, &v)) || v.vt != (VT_ARRAY | VT_R8)) return {-1};
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(v.parray, 1, &lo);
    SafeArrayGetUBound(v.parray, 1, &hi);
    double* data = nullptr;
    SafeArrayAccessData(v.parray, reinterpret_cast<void**>(&data));
    out.assign(data, data + (hi - lo + 1));
    SafeArrayUnaccessData(v.parray);
    VariantClear(&v);
    return out;
}

TEST_F(GraphTest, APlotHandsBackThePointsItHoldsAsArraysOfXAndY) {
    EXPECT_EQ(PlotCoordinates(plot(1), 24), std::vector<double>{});
    ASSERT_EQ(call(plot(1), 21, {Doubles{0.5, 10, 20}, Doubles{7, -9, 8.25}}), S_OK);
    EXPECT_EQ(PlotCoordinates(plot(1), 24), (std::vector<double>{0.5, 10, 20}));
    EXPECT_EQ(PlotCoordinates(plot(1), 25), (std::vector<double>{7, -9, 8.25}));
    ASSERT_EQ(call(plot(2), 20, {Doubles{3, 4}, r8(1), i4(2)}), S_OK);
    EXPECT_EQ(PlotCoordinates(plot(2), 24), (std::vector<double>{1, 3}));
    EXPECT_EQ(put(plot(1), 24, r8(1)), DISP_E_MEMBERNOTFOUND) << "read only";
}

TEST_F(GraphTest, AutoScaleCoversTheTraceAndAnAddedAxisCarriesPlotTwo) {
    range(2, -10, 10);
    ASSERT_EQ(call(plot(1), 20, {Doubles{-500, 200, 1500, 0}, r8(0), i4(10)}), S_OK);
    EXPECT_EQ(number(axis(2), 3), -10.0);
    ASSERT_EQ(put(axis(2), 9, boolean(true)), S_OK);
    EXPECT_EQ(number(axis(2), 3), -500.0);
    EXPECT_EQ(number(axis(2), 2), 1500.0);

    VARIANT added;
    VariantInit(&added);
    VARIANT axes;
    VariantInit(&axes);
    ASSERT_EQ(plat::com::DispatchDriver(graph_).get(11, &axes), S_OK);
    ASSERT_EQ(plat::com::DispatchDriver(axes.pdispVal).invoke(258, {}, &added), S_OK);
    EXPECT_EQ(number(axes.pdispVal, 1), 3.0);
    ASSERT_EQ(put(plot(2), 13, added), S_OK);
    ASSERT_EQ(put(added.pdispVal, 9, boolean(true)), S_OK);
    ASSERT_EQ(call(plot(2), 21, {Doubles{0, 10, 20}, Doubles{7, 9, 8}}), S_OK);
    EXPECT_EQ(number(added.pdispVal, 3), 7.0);
    EXPECT_EQ(number(added.pdispVal, 2), 9.0);
    EXPECT_EQ(number(axis(2), 3), -500.0);  // plot 2 no longer counts for axis 2
    VARIANT carried;
    VariantInit(&carried);
    ASSERT_EQ(plat::com::DispatchDriver(plot(2)).get(13, &carried), S_OK);
    EXPECT_EQ(carried.pdispVal, added.pdispVal);
    VariantClear(&carried);
    // Axes 1 and 2 stay; removing the added one puts plot 2 back on axis 2.
    EXPECT_EQ(plat::com::DispatchDriver(axes.pdispVal).invoke(257, {i4(1)}), DISP_E_BADINDEX);
    ASSERT_EQ(plat::com::DispatchDriver(axes.pdispVal).invoke(257, {i4(3)}), S_OK);
    EXPECT_EQ(number(axes.pdispVal, 1), 2.0);
    EXPECT_EQ(number(axis(2), 2), 1500.0);
    EXPECT_EQ(number(axis(2), 3), -500.0);
    VariantClear(&added);
    VariantClear(&axes);
}

TEST_F(GraphTest, ARightClickFiresMouseDownThenUpWithButtonTwoAndThePixel) {
    EventSink* sink = listen(graph_, DIID_KqGraphEvents);
    plat::user::move_pointer(kKqParentX + 200, kKqParentY + 100);
    plat::user::click(plat::display::Button::Right);
    plat::user::pump_until_idle();
    ASSERT_EQ(sink->heard.size(), 2u);
    EXPECT_EQ(sink->heard[0].id, DISPID_MOUSEDOWN);
    EXPECT_EQ(sink->heard[1].id, DISPID_MOUSEUP);
    for (const HeardEvent& e : sink->heard)
        EXPECT_EQ(e.numbers, (std::vector<double>{2, 0, 200 - kGraphRect.left, 100 - kGraphRect.top}));
}

TEST_F(GraphTest, InCursorModeEightAClickOnThePlotAreaReportsItsDataValues) {
    range(1, 0, 1000);
    range(2, -10, 10);
    ASSERT_EQ(put(item(15, 1), 5, i4(8)), S_OK);
    ASSERT_EQ(put(graph_, 3, i4(2)), S_OK);
    EventSink* sink = listen(graph_, DIID_KqGraphEvents);
    // A bare pointer move fires nothing.
    plat::user::move_pointer(kKqParentX + kAt250And5.x, kKqParentY + kAt250And5.y);
    plat::user::pump_until_idle();
    EXPECT_TRUE(sink->heard.empty());
    plat::user::click();
    plat::user::pump_until_idle();
    std::vector<HeardEvent> cursor;
    for (const HeardEvent& e : sink->heard)
        if (e.id == 1) cursor.push_back(e);
    ASSERT_EQ(cursor.size(), 2u);  // as the button goes down, and the last one after it is up
    EXPECT_EQ(cursor[0].numbers, (std::vector<double>{1, 250, 5, -1}));
    EXPECT_EQ(cursor[1].numbers, (std::vector<double>{1, 250, 5, 0}));
    EXPECT_EQ(sink->heard.back().id, 1);
    EXPECT_EQ(number(item(15, 1), 6), 250.0);
    EXPECT_EQ(number(item(15, 1), 7), 5.0);
    // A drag reports each place, the last one after the button went up.
    sink->heard.clear();
    drag({kAt250And5.x, kAt250And5.y}, {kGraphRect.left + 360, kGraphRect.top + 120});
    cursor.clear();
    for (const HeardEvent& e : sink->heard)
        if (e.id == 1) cursor.push_back(e);
    ASSERT_EQ(cursor.size(), 3u);
    EXPECT_EQ(cursor[1].numbers, (std::vector<double>{1, 750, 0, -1}));
    EXPECT_EQ(cursor[2].numbers, (std::vector<double>{1, 750, 0, 0}));
    // Dragged off the plot area, the cursor stays at its last place on it, and the last
    // event, after the button went up, reports that place.
    struct OffArea {
        const char* what;
        POINT to;
    } off_area[] = {{"left of the area", {kGraphRect.left + 20, kGraphRect.top + 70}},
                    {"below the area", {kGraphRect.left + 160, kGraphRect.top + 250}},
                    {"outside the control", {kGraphRect.right + 30, kGraphRect.top + 70}}};
    for (const OffArea& c : off_area) {
        sink->heard.clear();
        drag({kAt250And5.x, kAt250And5.y}, c.to);
        cursor.clear();
        for (const HeardEvent& e : sink->heard)
            if (e.id == 1) cursor.push_back(e);
        ASSERT_EQ(cursor.size(), 2u) << c.what;
        EXPECT_EQ(cursor[0].numbers, (std::vector<double>{1, 250, 5, -1})) << c.what;
        EXPECT_EQ(cursor[1].numbers, (std::vector<double>{1, 250, 5, 0})) << c.what;
        EXPECT_EQ(sink->heard.back().id, 1) << c.what;
    }
    // A press off the plot area places nothing, whatever the drag.
    sink->heard.clear();
    drag({kGraphRect.left + 20, kGraphRect.top + 70}, {kAt250And5.x, kAt250And5.y});
    for (const HeardEvent& e : sink->heard) EXPECT_NE(e.id, 1);
    // In mode 4 a click places nothing.
    ASSERT_EQ(put(item(15, 1), 5, i4(4)), S_OK);
    sink->heard.clear();
    plat::user::click();
    plat::user::pump_until_idle();
    for (const HeardEvent& e : sink->heard) EXPECT_NE(e.id, 1);
}

TEST_F(GraphTest, APressAnywhereOnTheGraphGivesTheMouseBackWithTheButtonAndAClickElsewhereActs) {
    range(1, 0, 1000);
    range(2, -10, 10);
    const struct {
        const char* where;
        LONG cursor_mode;
        POINT at;
    } presses[] = {
        {"on the plot area, the cursor in mode 8", 8, kAt250And5},
        {"off the plot area, the cursor in mode 8", 8, {kGraphRect.left + 20, kGraphRect.top + 70}},
        {"on the plot area, the cursor in mode 4", 4, kAt250And5},
        {"on the plot area, the cursor in its first mode", 0, kAt250And5},
    };
    for (const auto& p : presses) {
        if (p.cursor_mode) {
            ASSERT_EQ(put(item(15, 1), 5, i4(p.cursor_mode)), S_OK);
        }
        click_at(p.at.x, p.at.y);
        EXPECT_EQ(GetCapture(), nullptr) << p.where;
        // The next click, beside the graph, reaches the window it is on.
        plat::user::clear_message_logs();
        plat::user::log_messages(parent_);
        click_at(kGraphRect.right + 10, kGraphRect.top + 5);
        auto seen = plat::user::logged_numbers(parent_);
        EXPECT_NE(std::find(seen.begin(), seen.end(), static_cast<UINT>(WM_LBUTTONDOWN)), seen.end()) << p.where;
        plat::user::clear_message_logs();
    }
}

// Pixels of the plots' colours: plot 1 yellow, plot 2 red.
constexpr std::uint32_t kPlotOnePixel = 0xFFFF00, kPlotTwoPixel = 0xFF4040;

int CountPixels(const plat::gdi::Image& image, std::uint32_t colour) {
    int n = 0;
    for (std::uint32_t p : image.px) n += p == colour;
    return n;
}

TEST_F(GraphTest, ALogarithmicAxisSpacesDecadesEquallyAndDrawsNothingAtZeroOrBelow) {
    range(1, 1, 1000);
    range(2, -10, 10);
    ASSERT_EQ(put(axis(1), 10, boolean(true)), S_OK);
    EXPECT_EQ(number(axis(1), 10), -1.0);
    EXPECT_EQ(number(axis(2), 10), 0.0);
    // 10 is a third of the way from 1 to 1000: column 133 of the 401 of the plot area.
    ASSERT_EQ(call(plot(1), 23, {r8(10), r8(0)}), S_OK);
    const plat::gdi::Image drawn = plat::gdi::render_window(parent_);
    const int x = kGraphRect.left + 60 + 133, y = kGraphRect.top + 20 + 100;
    EXPECT_EQ(drawn.at(x, y), kPlotOnePixel);
    EXPECT_NE(drawn.at(x - 10, y), kPlotOnePixel);
    EXPECT_NE(drawn.at(x + 10, y), kPlotOnePixel);
    // Points at 0 and below have no place on it; the line breaks there.
    ASSERT_EQ(call(plot(2), 21, {Doubles{0, -5}, Doubles{1, 2}}), S_OK);
    EXPECT_EQ(CountPixels(plat::gdi::render_window(parent_), kPlotTwoPixel), 0);
    ASSERT_EQ(call(plot(2), 21, {Doubles{2, 4, 0, 100, 200}, Doubles{5, 5, 5, -5, -5}}), S_OK);
    const plat::gdi::Image broken = plat::gdi::render_window(parent_);
    const int at5 = kGraphRect.top + 20 + 50, atMinus5 = kGraphRect.top + 20 + 150;
    EXPECT_EQ(broken.at(kGraphRect.left + 60 + 70, at5), kPlotTwoPixel);       // between 2 and 4
    EXPECT_EQ(broken.at(kGraphRect.left + 60 + 300, atMinus5), kPlotTwoPixel);  // between 100 and 200
    for (int row = at5 + 2; row < atMinus5 - 1; ++row)
        EXPECT_NE(broken.at(kGraphRect.left + 60 + 200, row), kPlotTwoPixel) << "no line from 4 to 100";

    // Auto-scaled, it covers the positive values shown in whole decades.
    ASSERT_EQ(put(axis(1), 9, boolean(true)), S_OK);
    ASSERT_EQ(call(plot(2), 21, {Doubles{0.002, 0.5, 986, 0, -3}, Doubles{1, 2, 3, 4, 5}}), S_OK);
    EXPECT_DOUBLE_EQ(number(axis(1), 3), 0.001);
    EXPECT_DOUBLE_EQ(number(axis(1), 2), 1000.0);

    // The cursor reads it the same way: the middle of 0.001 .. 1000 is 1.
    ASSERT_EQ(put(item(15, 1), 5, i4(8)), S_OK);
    EventSink* sink = listen(graph_, DIID_KqGraphEvents);
    plat::user::move_pointer(kKqParentX + kGraphRect.left + 60 + 200, kKqParentY + kGraphRect.top + 20 + 100);
    plat::user::click();
    plat::user::pump_until_idle();
    ASSERT_FALSE(sink->heard.empty());
    ASSERT_EQ(sink->heard.back().id, 1);
    EXPECT_NEAR(sink->heard.back().numbers[1], 1.0, 1e-9);
    EXPECT_NEAR(sink->heard.back().numbers[2], 0.0, 1e-9);
}

// Numbers too wide for the left margin widen it: each is drawn whole, and the cursor reads
// the area where it is drawn.
TEST_F(GraphTest, WideNumbersOfTheLeftAxisWidenItsMarginAndTheCursorFollows) {
    range(1, 0, 1000);
    range(2, 2022000, 2025000);  // numbered every 500: 2.0225e+06 and the like
    const int middle = kGraphRect.top + 20 + 100;
    const plat::gdi::Image drawn = plat::gdi::render_window(parent_);
    // The area's left edge: right of its frame, found from well inside the area.
    int left = kGraphRect.left + 200;
    while (left > kGraphRect.left && drawn.at(left - 1, middle) != 0x808080) --left;
    HDC dc = GetDC(window_);
    HGDIOBJ font = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SIZE widest{};
    GetTextExtentPoint32A(dc, "2.0225e+06", 10, &widest);
    SelectObject(dc, font);
    ReleaseDC(window_, dc);
    EXPECT_GT(left - kGraphRect.left, 60) << "widened";
    EXPECT_GE(left - kGraphRect.left, widest.cx + 8) << "every number whole";

    ASSERT_EQ(put(item(15, 1), 5, i4(8)), S_OK);
    EventSink* sink = listen(graph_, DIID_KqGraphEvents);
    const int width = kGraphRect.right - 12 - left;  // the area's pixels
    plat::user::move_pointer(kKqParentX + left + (width - 1) / 2, kKqParentY + middle);
    plat::user::click();
    plat::user::pump_until_idle();
    ASSERT_FALSE(sink->heard.empty());
    ASSERT_EQ(sink->heard.back().id, 1);
    EXPECT_NEAR(sink->heard.back().numbers[1], 500, 1000.0 / (width - 1));
    EXPECT_NEAR(sink->heard.back().numbers[2], 2023500, 1);
}

// Six plots, told apart by colour: a line of each across the plot area, at y 1 to 6, shows
// in a colour of its own.
TEST_F(GraphTest, SixPlotsEachDrawInAColourOfItsOwn) {
    range(1, 0, 10);
    range(2, 0, 8);
    VARIANT plots;
    VariantInit(&plots);
    ASSERT_EQ(plat::com::DispatchDriver(graph_).get(10, &plots), S_OK);
    ASSERT_EQ(plots.vt, VT_DISPATCH);
    EXPECT_EQ(number(plots.pdispVal, 1), 6.0);
    VariantClear(&plots);
    for (LONG p = 1; p <= 6; ++p) ASSERT_EQ(call(plot(p), 21, {Doubles{0, 10}, Doubles{1.0 * p, 1.0 * p}}), S_OK) << p;
    const plat::gdi::Image drawn = plat::gdi::render_window(parent_);
    std::vector<std::uint32_t> colours;
    for (LONG p = 1; p <= 6; ++p) {
        // Rows 0 to 200 of the plot area from 8 down to 0: y = p on row 200 - 25 p.
        const int row = kGraphRect.top + 20 + 200 - 25 * static_cast<int>(p);
        colours.push_back(drawn.at(kGraphRect.left + 60 + 200, row));
    }
    EXPECT_EQ(colours, (std::vector<std::uint32_t>{kPlotOnePixel, kPlotTwoPixel, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFFFFFF}));
}

// A plot's caption reads back, and the legend names the plot only while it draws something:
// not before its points come, nor once they are cleared, nor while a logarithmic axis can
// show none of them.
TEST_F(GraphTest, TheLegendNamesAPlotWithACaptionOnlyWhileItIsDrawn) {
    range(1, 1, 10);
    range(2, 0, 10);
    const plat::gdi::Image bare = plat::gdi::render_window(parent_);
    VARIANT caption;
    VariantInit(&caption);
    caption.vt = VT_BSTR;
    caption.bstrVal = SysAllocString(u"Response");
    ASSERT_EQ(put(plot(2), DISPID_CAPTION, caption), S_OK);
    VariantClear(&caption);
    EXPECT_EQ(text(plot(2), DISPID_CAPTION), "Response");
    EXPECT_EQ(text(plot(1), DISPID_CAPTION), "");
    // The legend's stroke of plot 2's colour stands in the margin above the plot area.
    const auto legend = [this] {
        const plat::gdi::Image drawn = plat::gdi::render_window(parent_);
        int strokes = 0;
        for (int y = kGraphRect.top; y < kGraphRect.top + 20; ++y)
            for (int x = kGraphRect.left; x < kGraphRect.right; ++x) strokes += drawn.at(x, y) == kPlotTwoPixel;
        return strokes;
    };
    EXPECT_EQ(legend(), 0) << "no points yet";
    EXPECT_EQ(plat::gdi::render_window(parent_), bare);
    const struct {
        const char* what;
        bool logarithmic;
        double y0, y1;
        bool named;
    } cases[] = {
        {"a line", false, 5, 6, true},
        {"at and below 0 on a linear axis", false, 0, -5, true},
        {"at and below 0 on a logarithmic axis", true, 0, -5, false},
        {"one point a logarithmic axis shows", true, -5, 5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(put(axis(2), 10, boolean(c.logarithmic)), S_OK);
        range(2, c.logarithmic ? 1 : -10, 10);
        ASSERT_EQ(call(plot(2), 21, {Doubles{2, 8}, Doubles{c.y0, c.y1}}), S_OK);
        if (c.named)
            EXPECT_GE(legend(), 16);
        else
            EXPECT_EQ(legend(), 0);
        ASSERT_EQ(plat::com::DispatchDriver(graph_).invoke(19, {}), S_OK);
        EXPECT_EQ(legend(), 0) << "cleared";
    }
}

TEST_F(GraphTest, BadInputIsRefusedAndDrawsNothing) {
    range(1, 0, 10);
    range(2, 0, 10);
    plat::gdi::Image before = plat::gdi::render_window(parent_);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    VARIANT word;
    VariantInit(&word);
    word.vt = VT_BSTR;
    word.bstrVal = SysAllocString(u"1,2,3");
    Doubles three{1, 2, 3}, two{1, 2}, with_nan{1, nan};
    HRESULT item7 = S_OK;
    EXPECT_EQ(item(10, 7, &item7), nullptr);
    EXPECT_EQ(item7, DISP_E_BADINDEX);
    IDispatch* p = plot(1);
    const struct {
        HRESULT got;
        HRESULT expected;
    } results[] = {
        {call(p, 20, {word, r8(0), r8(1)}), DISP_E_TYPEMISMATCH},
        {call(p, 20, {three, r8(0), r8(0)}), E_INVALIDARG},
        {call(p, 20, {three, r8(0), r8(nan)}), E_INVALIDARG},
        {call(p, 20, {three, r8(std::numeric_limits<double>::infinity()), r8(1)}), E_INVALIDARG},
        {call(p, 20, {with_nan, r8(0), r8(1)}), E_INVALIDARG},
        {call(p, 21, {three, two}), E_INVALIDARG},
        {call(p, 22, {r8(1), r8(0)}), E_INVALIDARG},
        {call(p, 23, {r8(nan), r8(1)}), E_INVALIDARG},
        {put(graph_, 6, i4(0)), E_INVALIDARG},
    };
    for (std::size_t i = 0; i < std::size(results); ++i) EXPECT_EQ(results[i].got, results[i].expected) << i;
    VariantClear(&word);
    EXPECT_EQ(points(1), 0.0);
    EXPECT_EQ(plat::gdi::render_window(parent_), before);
}

}  // namespace
