// The typed wrappers over the KQ controls: each bound to a host window of the ActiveX
// container holding the control, as a page binds them, and driven through its DISPIDs;
// refusals and empty hosts give HRESULTs, never an exception.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "com/atl/atlbase.h"
#include "com/axhost.h"
#include "com/testing.h"
#include "core/clock.h"
#include "kqcontrols.h"
#include "win32/modules.h"
#include "win32/user_testing.h"

namespace {

// Fixture for every wrapper test. SetUp opens a COM apartment, loads and registers the KqControls
// server, and makes a visible popup parent for the hosts. TearDown checks that the host, window
// and COM object counts are back to the baselines that SetUp took.
class KqWrappers : public ::testing::Test {
protected:
    using EntryPoint = HRESULT (*)();
    void SetUp() override {
        plat::Clock::use_manual_time(plat::Clock::now() + 1'000'000);  // never back: the boards keep their time
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        // Called before the baseline window count is read, so any window this first call brings
        // into being is part of windows_before_ and is not reported as left over.
        GetDesktopWindow();
        // Both baselines are read after CoInitialize but before the ATL host class and the server
        // are loaded. TearDown's comparisons therefore cover everything the test itself created.
        objects_before_ = plat::com::counters().objects;
        windows_before_ = plat::user::live_windows();
        ASSERT_TRUE(AtlAxWinInit());
        server_ = LoadLibraryA("KqControls");
        ASSERT_NE(server_, nullptr) << plat::last_load_error();
        // Registration lets the AtlAxWin host windows create the KQ.* progids by name. TearDown
        // undoes it through the matching export before the library is freed.
        ASSERT_EQ(entry("DllRegisterServer")(), S_OK);
        parent_ = CreateWindowExA(0, "Static", "", WS_POPUP | WS_VISIBLE, 100, 100, 520, 400, nullptr, nullptr,
                                  nullptr, nullptr);
        ASSERT_NE(parent_, nullptr);
    }
    void TearDown() override {
        // The parent goes first so its child host windows go with it. The pump then runs the
        // teardown messages queued behind it before live_hosts and live_windows are counted.
        if (IsWindow(parent_)) DestroyWindow(parent_);
        plat::user::pump_until_idle();
        EXPECT_EQ(plat::com::live_hosts(), 0u) << "host windows left";
        EXPECT_EQ(plat::user::live_windows(), windows_before_) << "windows left";
        // server_ stays null when a failed ASSERT in SetUp returned before LoadLibraryA succeeded,
        // so unregistering is skipped in that case.
        if (server_) {
            EXPECT_EQ(entry("DllUnregisterServer")(), S_OK);
            FreeLibrary(server_);
        }
        // Freeing unused libraries before leaving the apartment means the final object count is
        // read after COM has let go of the server.
        CoFreeUnusedLibraries();
        CoUninitialize();
        EXPECT_EQ(plat::com::counters().objects, objects_before_) << "COM objects left";
    }
    // Casts an export of the loaded server to a no-argument HRESULT function. The caller names an
    // export that the server is expected to have.
    EntryPoint entry(const char* name) { return reinterpret_cast<EntryPoint>(GetProcAddress(server_, name)); }

    // A host window holding `progid` (empty for an empty host), bound to `wrapper`, which
    // lets go of it when it goes.
    void bind(CWnd& wrapper, const char* progid, RECT r) {
        // The window text of a CAxWindow_ClassName window names the control that the host creates.
        // An empty progid therefore gives a host with no control, which the empty-host test uses.
        HWND host = CreateWindowExA(0, CAxWindow_ClassName, progid, WS_CHILD | WS_VISIBLE, r.left, r.top,
                                    r.right - r.left, r.bottom - r.top, parent_, nullptr, nullptr, nullptr);
        ASSERT_NE(host, nullptr);
        // Attach only binds the HWND to the wrapper. The pump lets the host finish creating its
        // control before the test drives it.
        ASSERT_TRUE(wrapper.Attach(host));
        plat::user::pump_until_idle();
    }

    HMODULE server_ = nullptr;
    HWND parent_ = nullptr;
    std::int64_t objects_before_ = 0;
    std::size_t windows_before_ = 0;
};

// The range is set first, so each value set afterwards lies inside -1000..1000 while range
// checking is on.
TEST_F(KqWrappers, NumericEditTakesDoublesLongsAndShortsAndReadsADouble) {
    CKqNumEdit edit;
    bind(edit, "KQ.NumEdit", {10, 10, 130, 32});
    ASSERT_EQ(edit.SetMinMax(-1000, 1000), S_OK);
    EXPECT_EQ(edit.SetRangeChecking(true), S_OK);
    EXPECT_EQ(edit.SetIncrement(1), S_OK);
    EXPECT_EQ(edit.SetFormat(".####"), S_OK);

    // GetValue always reads a double, whatever width was written: 12.5, -250 and 7 all come back
    // exactly.
    EXPECT_EQ(edit.SetValue(12.5), S_OK);
    EXPECT_DOUBLE_EQ(edit.GetValue(), 12.5);
    EXPECT_EQ(edit.SetValue(int32_t{-250}), S_OK);
    EXPECT_DOUBLE_EQ(edit.GetValue(), -250);
    EXPECT_EQ(edit.SetValue(int16_t{7}), S_OK);
    EXPECT_DOUBLE_EQ(edit.GetValue(), 7);

    // What the control refuses leaves it as it was.
    EXPECT_EQ(edit.SetValue(std::nan("")), DISP_E_OVERFLOW);
    // The GetValue after both refusals still reads 7, which shows that neither the NaN nor the
    // null format changed the control.
    EXPECT_EQ(edit.SetFormat(nullptr), E_POINTER);
    EXPECT_DOUBLE_EQ(edit.GetValue(), 7);

    EXPECT_EQ(edit.SetEnabled(false), S_OK);
}

TEST_F(KqWrappers, NumericEditInnerWindowsAreTheTextFieldAndTheSpinButtons) {
    CKqNumEdit edit;
    bind(edit, "KQ.NumEdit", {10, 10, 130, 32});
    HWND inner[4] = {};
    // The return is the number of handles written, capped by the room given: 2 with room for 4, 1
    // with room for 1, and 0 when the array is null.
    ASSERT_EQ(edit.GetInnerWindows(inner, 4), 2);
    char cls[64] = {};
    GetClassNameA(inner[0], cls, sizeof cls);
    EXPECT_STREQ(cls, "Edit");
    // Both inner windows are descendants of the host and have no children of their own.
    for (HWND w : {inner[0], inner[1]}) {
        EXPECT_TRUE(IsChild(edit.m_hWnd, w));
        EXPECT_EQ(GetWindow(w, GW_CHILD), nullptr) << "the windows the pointer reaches";
    }
    EXPECT_EQ(edit.GetInnerWindows(inner, 1), 1);
    EXPECT_EQ(edit.GetInnerWindows(nullptr, 2), 0);
}

TEST_F(KqWrappers, LightAndSlideKeepWhatTheyAreGiven) {
    CKqLight light;
    CKqSlide slide;
    bind(light, "KQ.Button", {10, 10, 30, 30});
    bind(slide, "KQ.Slide", {10, 40, 300, 90});
    // A freshly created light reads off before anything is set.
    EXPECT_FALSE(light.IsOn());
    EXPECT_EQ(light.SetOn(true), S_OK);
    EXPECT_TRUE(light.IsOn());
    EXPECT_EQ(light.SetOn(false), S_OK);
    EXPECT_FALSE(light.IsOn());

    EXPECT_EQ(slide.SetValue(4), S_OK);
    EXPECT_DOUBLE_EQ(slide.GetValue(), 4);
    EXPECT_EQ(slide.SetPointerFillColor(1, RGB(0, 128, 0)), S_OK);
    double colour = 0;
    // Reads the colour back through the generic Item/GetDouble path rather than through the
    // wrapper, so the check covers what the control itself holds. The COLORREF travels as a double
    // and is cast back for the comparison.
    EXPECT_EQ(slide.Control().Item(kKqSlidePointers, 1).GetDouble(kKqPointerFillColor, &colour), S_OK);
    EXPECT_EQ(static_cast<COLORREF>(colour), RGB(0, 128, 0));
    // The slide has no pointer 9, so the call is refused with DISP_E_BADINDEX.
    EXPECT_EQ(slide.SetPointerFillColor(9, RGB(1, 2, 3)), DISP_E_BADINDEX);
}

TEST_F(KqWrappers, GraphAxesPlotsAndCursor) {
    CKqGraph graph;
    bind(graph, "KQ.Graph", {0, 0, 500, 300});
    EXPECT_EQ(graph.SetChartLength(3000), S_OK);
    EXPECT_EQ(graph.SetTrackMode(2), S_OK);

    CKqGraphAxis x = graph.Axis(1);
    ASSERT_TRUE(x);
    // Autoscale is turned off first, so GetMinimum and GetMaximum report the -50..150 range set
    // next.
    EXPECT_EQ(x.SetAutoScale(false), S_OK);
    EXPECT_EQ(x.SetRange(-50, 150), S_OK);
    double lo = 0, hi = 0;
    EXPECT_EQ(x.GetMinimum(&lo), S_OK);
    EXPECT_EQ(x.GetMaximum(&hi), S_OK);
    EXPECT_DOUBLE_EQ(lo, -50);
    EXPECT_DOUBLE_EQ(hi, 150);
    EXPECT_EQ(x.SetCaption("Time (ms)"), S_OK);

    const double ys[] = {1, 2, 3, 4};
    const double xs[] = {10, 20, 30, 40};
    EXPECT_EQ(graph.Plot(1).PlotY(ys, 4, 0, 0.5), S_OK);
    EXPECT_EQ(graph.Plot(1).GetPointCount(), 4);
    EXPECT_EQ(graph.Plot(2).PlotXvsY(xs, ys, 4), S_OK);
    EXPECT_EQ(graph.Plot(2).GetPointCount(), 4);
    std::vector<double> backX, backY;
    EXPECT_EQ(graph.Plot(2).GetPoints(&backX, &backY), S_OK);
    EXPECT_EQ(backX, std::vector<double>(std::begin(xs), std::end(xs)));
    EXPECT_EQ(backY, std::vector<double>(std::begin(ys), std::end(ys)));
    // The two charting calls on plot 3 leave 2 points, one per call. The PlotXvsY(5, 6) below then
    // leaves plot 2 with 1 point in place of its 4.
    EXPECT_EQ(graph.Plot(3).ChartXY(1, 2), S_OK);
    EXPECT_EQ(graph.Plot(3).ChartY(3, 1), S_OK);
    EXPECT_EQ(graph.Plot(3).GetPointCount(), 2);
    EXPECT_EQ(graph.Plot(2).PlotXvsY(5, 6), S_OK);
    EXPECT_EQ(graph.Plot(2).GetPointCount(), 1);

    // The added axis is the third, which the SetYAxis(3) and RemoveAxis(3) calls that follow
    // address.
    CKqGraphAxis added = graph.AddAxis();
    ASSERT_TRUE(added);
    EXPECT_EQ(graph.Plot(3).SetYAxis(3), S_OK);
    EXPECT_EQ(graph.RemoveAxis(3), S_OK);

    EXPECT_EQ(graph.SetCursorSnapMode(8), S_OK);
    // ClearData empties both plots that held points.
    EXPECT_EQ(graph.ClearData(), S_OK);
    EXPECT_EQ(graph.Plot(1).GetPointCount(), 0);
    EXPECT_EQ(graph.Plot(2).GetPointCount(), 0);
}

TEST_F(KqWrappers, MissingPartsAndBadArraysAreRefusedWithTheirCodes) {
    CKqGraph graph;
    bind(graph, "KQ.Graph", {0, 0, 500, 300});
    // A plot or axis the graph lacks gives a wrapper that tests false. Every call through that
    // wrapper answers E_NOINTERFACE.
    EXPECT_FALSE(graph.Plot(7));
    EXPECT_EQ(graph.Plot(7).ChartXY(1, 1), E_NOINTERFACE);
    EXPECT_FALSE(graph.Axis(7));
    EXPECT_EQ(graph.Axis(7).SetMaximum(1), E_NOINTERFACE);
    EXPECT_EQ(graph.Plot(1).PlotY(nullptr, 3, 0, 1), E_POINTER);
    EXPECT_EQ(graph.Plot(1).PlotXvsY(nullptr, nullptr, 2), E_POINTER);
    const double bad[] = {1, std::nan(""), 3};
    // One NaN rejects the whole array: the point count stays 0 rather than taking the two finite
    // values.
    EXPECT_EQ(graph.Plot(1).PlotY(bad, 3, 0, 1), E_INVALIDARG) << "no number is no point";
    EXPECT_EQ(graph.Plot(1).GetPointCount(), 0);
    // An axis from the standard set cannot be removed, and Axis(1) still resolves afterwards.
    EXPECT_NE(graph.RemoveAxis(1), S_OK) << "the standard axes stay";
    EXPECT_TRUE(graph.Axis(1));
}

// Checks that a host created with no control and a wrapper never attached answer in the same way.
TEST_F(KqWrappers, AnEmptyHostOrAnUnboundWrapperAnswersNoInterface) {
    CKqNumEdit empty;
    bind(empty, "", {10, 10, 130, 32});
    CKqNumEdit unbound;
    CKqGraph graph;
    for (CKqNumEdit* edit : {&empty, &unbound}) {
        EXPECT_FALSE(edit->Control());
        EXPECT_EQ(edit->SetValue(1.0), E_NOINTERFACE);
        EXPECT_EQ(edit->SetMinMax(0, 1), E_NOINTERFACE);
        double v = 5;
        // On failure the out-parameter form leaves v untouched at 5, while the no-argument form
        // reports 0.
        EXPECT_EQ(edit->GetValue(&v), E_NOINTERFACE);
        EXPECT_DOUBLE_EQ(v, 5);
        EXPECT_DOUBLE_EQ(edit->GetValue(), 0) << "an unreadable value counts as 0";
    }
    EXPECT_EQ(graph.ClearData(), E_NOINTERFACE);
    EXPECT_EQ(graph.RemoveAxis(3), E_NOINTERFACE);
    EXPECT_FALSE(graph.AddAxis());
    // On an unbound graph, SetCursorSnapMode answers DISP_E_BADINDEX rather than the E_NOINTERFACE
    // the other calls give.
    EXPECT_EQ(graph.SetCursorSnapMode(8), DISP_E_BADINDEX);
    CKqLight light;
    EXPECT_FALSE(light.IsOn());
}

// KqEventNumber turns VT_R8, VT_I4 and VT_I2 into doubles. An empty variant, a null pointer and a
// string all give 0.
TEST(KqEventArguments, NumbersOfEventArgumentsWithZeroForTheRest) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = 2.5;
    EXPECT_DOUBLE_EQ(KqEventNumber(&v), 2.5);
    v.vt = VT_I4;
    v.lVal = -40;
    EXPECT_DOUBLE_EQ(KqEventNumber(&v), -40);
    v.vt = VT_I2;
    v.iVal = 12;
    EXPECT_DOUBLE_EQ(KqEventNumber(&v), 12);
    v.vt = VT_EMPTY;
    EXPECT_DOUBLE_EQ(KqEventNumber(&v), 0);
    EXPECT_DOUBLE_EQ(KqEventNumber(nullptr), 0);
    ATL::CComVariant text(static_cast<const OLECHAR*>(u"not a number"));
    EXPECT_DOUBLE_EQ(KqEventNumber(&text), 0);
}

}  // namespace
