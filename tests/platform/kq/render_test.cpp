// What the controls look like together: numeric edits (one disabled), a horizontal and a
// vertical slide and a status light.
#include "../../support/reference_picture.h"
#include "kq_fixture.h"

#include <cmath>
#include <vector>
#include "test_paths.h"

namespace {

using namespace kqtest;

// The edit's format and its 0 to 100 range go in before the value, and 12.345 lies inside that
// range; the text check below shows the format padding it to four decimals.
TEST_F(KqTest, RendersANumericEditASlideAndALight) {
    IDispatch* edit = make("KQ.NumEdit", {10, 10, 90, 31}, 1);
    VARIANT f;
    VariantInit(&f);
    f.vt = VT_BSTR;
    // SysAllocString makes the BSTR the VARIANT owns; VariantClear frees it once put has returned.
    f.bstrVal = SysAllocString(u".####");
    ASSERT_EQ(put(edit, kqNumEditFormat, f), S_OK);
    VariantClear(&f);
    ASSERT_EQ(plat::com::DispatchDriver(edit).invoke(kqNumEditSetMinMax, {r8(0), r8(100)}), S_OK);
    ASSERT_EQ(put(edit, kqNumEditValue, r8(12.345)), S_OK);
    IDispatch* slide = make("KQ.Slide", {10, 40, 210, 86}, 2);
    ASSERT_EQ(put(slide, kqSlideValue, r8(12.345)), S_OK);
    // Taller than wide (50 by 110), this is the vertical slide, set to 70.
    IDispatch* vslide = make("KQ.Slide", {230, 10, 280, 120}, 4);
    ASSERT_EQ(put(vslide, kqSlideValue, r8(70)), S_OK);
    IDispatch* light = make("KQ.Button", {100, 12, 116, 28}, 3);
    ASSERT_EQ(put(light, kqButtonValue, boolean(true)), S_OK);
    // The second edit is only disabled; it gets no format, range or value.
    IDispatch* edit2 = make("KQ.NumEdit", {10, 90, 90, 111}, 5);
    ASSERT_EQ(put(edit2, DISPID_ENABLED, boolean(false)), S_OK);
    EXPECT_EQ(text(edit, kqNumEditText), "12.3450");
    testsupport::expect_matches_reference(plat::gdi::render_window(parent_), kKqReferenceDir, "controls.png");
}

// Two graphs as the Servo Tune pages use them: a step response against time up to 10000 ms
// with its command and response named in the legend, and a frequency response over a
// logarithmic axis of six decades. Every number stands whole, the last ones at the right
// edge too.
TEST_F(KqTest, RendersGraphsWithALegendAndALogarithmicAxisAndEveryNumberWhole) {
    // Wraps a caption put: builds a BSTR VARIANT, puts it as DISPID_CAPTION and frees it, so each
    // call leaks nothing.
    auto caption = [](IDispatch* d, const char16_t* text) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(text);
        EXPECT_EQ(put(d, DISPID_CAPTION, v), S_OK);
        VariantClear(&v);
    };
    // Copies x and y into zero-based VT_R8 safe arrays of their own lengths, invokes 21 with the
    // pair on item `plot` of item_of(graph, 10, ...), then frees both arrays.
    auto plot = [this](IDispatch* graph, LONG plot, const std::vector<double>& x, const std::vector<double>& y) {
        VARIANT vx, vy;
        for (auto [v, values] : {std::pair{&vx, &x}, std::pair{&vy, &y}}) {
            VariantInit(v);
            v->vt = VT_ARRAY | VT_R8;
            v->parray = SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(values->size()));
            double* data = nullptr;
            // The array is unlocked again before VariantClear, since a locked safe array cannot be
            // destroyed.
            SafeArrayAccessData(v->parray, reinterpret_cast<void**>(&data));
            std::copy(values->begin(), values->end(), data);
            SafeArrayUnaccessData(v->parray);
        }
        EXPECT_EQ(plat::com::DispatchDriver(item_of(graph, 10, i4(plot))).invoke(21, {vx, vy}), S_OK);
        VariantClear(&vx);
        VariantClear(&vy);
    };
    IDispatch* step = make("KQ.Graph", {5, 5, 515, 150}, 1);
    IDispatch* bode = make("KQ.Graph", {5, 152, 515, 297}, 2);
    for (IDispatch* g : {step, bode})
        for (LONG a : {1, 2}) ASSERT_EQ(put(item_of(g, 11, i4(a)), 9, boolean(true)), S_OK);
    caption(item_of(step, 11, i4(1)), u"Time (miliseconds)");
    caption(item_of(step, 11, i4(2)), u"Position (counts)");
    caption(item_of(step, 10, i4(1)), u"Command");
    caption(item_of(step, 10, i4(2)), u"Response");
    std::vector<double> t, command, response;
    // 201 samples 50 ms apart give t from 0 to 10000 ms; the command steps to 1000 at the second
    // sample, where the response is 1000 - 1000·e^-0.1·cos 0.2 ≈ 113, rising towards 1000.
    for (int i = 0; i <= 200; ++i) {
        t.push_back(50.0 * i);
        command.push_back(i == 0 ? 0 : 1000);
        response.push_back(i == 0 ? 0 : 1000 - 1000 * std::exp(-i / 10.0) * std::cos(i / 5.0));
    }
    plot(step, 1, t, command);
    plot(step, 2, t, response);
    caption(item_of(bode, 11, i4(1)), u"Frequency (rads/sec)");
    caption(item_of(bode, 11, i4(2)), u"db");
    ASSERT_EQ(put(item_of(bode, 11, i4(1)), 10, boolean(true)), S_OK);
    std::vector<double> w, gain;
    // Frequencies run from 10^-3 at i = 0 to 10^2.994 ≈ 986 at i = 999; the gain is about +60 dB
    // at 0.001, about 0 dB at 1 and about -80 dB at 986.
    for (int i = 0; i < 1000; ++i) {
        w.push_back(std::pow(10.0, -3.0 + 6.0 * i / 1000));
        gain.push_back(-20 * std::log10(w.back() * std::hypot(1.0, w.back() / 100)));
    }
    plot(bode, 1, w, gain);
    // The whole parent window, both graphs together, is compared with graphs.png.
    testsupport::expect_matches_reference(plat::gdi::render_window(parent_), kKqReferenceDir, "graphs.png");
}

}  // namespace
