// The 2-D Position Plot page on its own (the page in a window of the test, the modal dialog
// acted on as it shows). Set Range: OK sets both graph axes to what was typed in the vector
// plot's unit mode, Cancel leaves them, and a dialog that cannot be created is told in a
// message box with nothing changed. The box about a contour without a profile, during which
// the page's display frees the page.
#include "dialogs/dialog_ids.h"
#include "dialogs/set_range.h"
#include "kqcontrols.h"
#include "pages/page_2d_position_plot.h"
#include "plot_graph.h"
#include "shared/dialog_fixture.h"

namespace qvmcdialogtest {
namespace {

class PositionPlotRange : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(host_.CreateEx(0, nullptr, "plot", WS_POPUP | WS_VISIBLE, 0, 0, 600, 500, nullptr, nullptr));
        ASSERT_TRUE(page_.Create(C2DPositionPlotDlg::IDD, &host_));
        page_.SetBoard(kCurrentBoard);
        ::ShowWindow(page_.m_hWnd, SW_SHOW);
        Pump();
    }
    void TearDown() override {
        CShownDialog::SetCreateHook(nullptr);
        if (page_.m_hWnd) page_.DestroyWindow();
        if (host_.m_hWnd) host_.DestroyWindow();
        DialogTest::TearDown();
    }
    // A value typed into the dialog's numeric edit `id`, through the control's IDispatch.
    static void Put(CDialog& dialog, int id, double value) {
        IUnknown* unknown = nullptr;
        ASSERT_EQ(AtlAxGetControl(::GetDlgItem(dialog.m_hWnd, id), &unknown), S_OK);
        IDispatch* dispatch = nullptr;
        unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
        unknown->Release();
        CKqObject edit(dispatch);
        if (dispatch) dispatch->Release();
        EXPECT_EQ(edit.PutDouble(kKqNumEditValue, value), S_OK) << id;
    }
    void SetRangeFromMenu() {
        ::SendMessageA(page_.m_hWnd, WM_COMMAND, MAKEWPARAM(32772, 0), 0);
        Pump();
    }

    CWnd host_;
    C2DPositionPlotDlg page_;
};

TEST_F(PositionPlotRange, OkSetsBothAxesAndCancelLeavesThem) {
    struct Case {
        int button;
        double xMinimum, xMaximum, yMinimum, yMaximum;
    };
    const Case cases[] = {
        {IDOK, -500, 2500, -300, 700},
        {IDCANCEL, -500, 2500, -300, 700},  // as the OK before left them
    };
    for (const Case& c : cases) {
        WhenShown([&](CDialog& dialog) {
            Put(dialog, IDC_RANGE_X_MINIMUM, -500);
            Put(dialog, IDC_RANGE_X_MAXIMUM, 2500);
            if (c.button == IDCANCEL) Put(dialog, IDC_RANGE_X_MAXIMUM, 9999);
            Put(dialog, IDC_RANGE_Y_MINIMUM, -300);
            Put(dialog, IDC_RANGE_Y_MAXIMUM, 700);
            Click(::GetDlgItem(dialog.m_hWnd, c.button));
        });
        SetRangeFromMenu();
        const qvmcinteractivetest::PlotGraph graph(page_.m_hWnd, C2DPositionPlotDlg::kGraphId);
        EXPECT_EQ(graph.RangeOf(1), (qvmcinteractivetest::PlotGraph::Range{c.xMinimum, c.xMaximum})) << c.button;
        EXPECT_EQ(graph.RangeOf(2), (qvmcinteractivetest::PlotGraph::Range{c.yMinimum, c.yMaximum})) << c.button;
    }
    EXPECT_TRUE(plat::user::shown_message_boxes().empty());

    CShownDialog::SetCreateHook([](CDialog&) { return false; });
    plat::user::answer_next_message_box(IDOK);
    SetRangeFromMenu();
    const auto boxes = plat::user::shown_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Dialog box could not be created!");
    EXPECT_EQ(boxes[0].owner, page_.m_hWnd);
    const qvmcinteractivetest::PlotGraph graph(page_.m_hWnd, C2DPositionPlotDlg::kGraphId);
    EXPECT_EQ(graph.RangeOf(1), (qvmcinteractivetest::PlotGraph::Range{-500, 2500})) << "nothing changed";
    EXPECT_EQ(graph.RangeOf(2), (qvmcinteractivetest::PlotGraph::Range{-300, 700})) << "nothing changed";
}

// The explorer takes the view away while the box about the profile is up, and the display
// frees the page with its window: once the box returns nothing of the page is touched, its
// progress window and graph included (the sanitizer build sees any touch of the freed page).
TEST_F(DialogTest, APositionPlotPageFreedWhileItsProfileBoxIsUpIsNotTouchedAfter) {
    CWnd host;
    ASSERT_TRUE(host.CreateEx(0, nullptr, "plot", WS_POPUP | WS_VISIBLE, 0, 0, 600, 500, nullptr, nullptr));
    auto* page = new C2DPositionPlotDlg;
    ASSERT_TRUE(page->Create(C2DPositionPlotDlg::IDD, &host));
    page->SetBoard(kCurrentBoard);
    page->SetMoveType(INTERACTIVE_MOVE_CONTOURING);
    page->AddContourPoint(100, 100);
    page->AddContourPoint(100, 100);  // coincident points: no profile
    bool freed = false;
    plat::user::answer_next_message_box(IDOK, [&] {
        page->DestroyWindow();
        delete page;
        freed = true;
    });
    page->OnStarted();
    ASSERT_TRUE(freed) << "the box was shown";
    const auto boxes = plat::user::shown_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kContourProfileMessage);
    host.DestroyWindow();
}

}  // namespace
}  // namespace qvmcdialogtest
