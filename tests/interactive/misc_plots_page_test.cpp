// The 2-D Misc. Plots page of board 1's vector-space item through the explorer host on the
// default machine, in manual time: a straight line moved on the simulated board while the
// page samples, the graph's popup menu opened with the right button and answered as a user
// would, the Main page's units relayed, and a store and a board that fail their reads.
#include <gtest/gtest.h>

#include <string>

#include "com/atl/atlbase.h"
#include "dialogs/dialog_ids.h"
#include "drev_binding.h"
#include "page_2d_fixture.h"
#include "plot_graph.h"
#include "settings/test_api.h"
#include "sim/board.h"
#include "win32/ui_testing.h"
#include "win32/user_testing.h"

namespace qvmcinteractivetest {
namespace {

// Menu 127's commands.
enum : UINT {
    kMiscSetRange = 32772,
    kMiscClear = 32773,
    kMiscAutoScale = 32784,
    kMiscStop = 32801,
    kMiscVectorVelocity = 32775,
    kMiscXYVelocity = 32781,
    kMiscVectorFollowingError = 32776,
    kMiscYFollowingError = 32787,
};
constexpr int kMiscGraph = 9160;
constexpr std::int32_t kMiscSpace = 0x11;
constexpr std::uint16_t kMiscReadRpm = 374, kMiscReadVelocity = 392;

class MiscPlotsPage : public Page2DTest {
protected:
    void SetUp() override {
        Page2DTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(QuietBoard());
        ASSERT_NO_FATAL_FAILURE(ShowMisc());
    }
    void TearDown() override {
        if (board_) board_->script_any_reply(sim::ReplyScript{.times = 0});
        plat::user::reset_answers();
        Page2DTest::TearDown();
    }
    // The item's views made, the Misc. Plots view active in a frame that shows all of it.
    void ShowMisc() {
        ASSERT_NO_FATAL_FAILURE(ShowPages());
        ASSERT_GT(displays_.size(), static_cast<std::size_t>(kMiscPlotsView));
        ShowWindow(explorer->window(), SW_SHOW);
        MoveWindow(explorer->window(), 0, 0, 860, 640, TRUE);
        ASSERT_NO_FATAL_FAILURE(Activate(kMiscPlotsView));
        misc_ = State(displays_[kMiscPlotsView]).page;
        ASSERT_TRUE(IsWindow(misc_));
        graph_ = PlotGraph(misc_, kMiscGraph);
    }
    // A straight line of the vector space (axes 1 and 2) to (x, y) at `speed` counts/s.
    static void Line(std::int32_t x, std::int32_t y, std::int32_t speed = 20000) {
        ASSERT_EQ(qvmcdrev::drev_config_vect_spc(1, kMiscSpace, 1, 2, 0), 0);
        ASSERT_EQ(qvmcdrev::drev_set_op_mode(1, kMiscSpace, OP_MODE_ABSOLUTE_POSITION), 0);
        ASSERT_EQ(qvmcdrev::drev_load_velocity(1, kMiscSpace, speed, 0xFF), 0);
        ASSERT_EQ(qvmcdrev::drev_load_acceleration(1, kMiscSpace, 1, 200000, 0xFF), 0);
        ASSERT_EQ(qvmcdrev::drev_load_acceleration(1, kMiscSpace, 2, 200000, 0xFF), 0);
        ASSERT_EQ(qvmcdrev::drev_load_vs_pos(1, kMiscSpace, x, y, 0, 0xFF), 0);
        ASSERT_EQ(qvmcdrev::drev_start(1, kMiscSpace, 0), 0);
    }
    // Manual time in 10 ms steps, each followed by the messages it caused.
    static void Run(int ms) {
        for (int t = 0; t < ms; t += 10) Advance(10);
    }
    void Units(std::int32_t units) {
        ASSERT_EQ(display_hooks_->relay(displays_[kMainView], DisplayRelay::SetVelocityUnits, units, 0), S_OK);
        plat::user::pump_until_idle();
    }

    using Range = PlotGraph::Range;
    static plat::user::ShownMenuItem Entry(const plat::user::ShownMenu& menu, UINT id) {
        return PlotGraph::Entry(menu, id);
    }

    std::size_t Reads(std::uint16_t command, std::uint8_t resource) const {
        std::size_t n = 0;
        for (const sim::PacketRecord& p : board_->packet_log())
            if (p.command() == command && p.resource() == resource) ++n;
        return n;
    }

    HWND misc_ = nullptr;
    PlotGraph graph_;
};

TEST_F(MiscPlotsPage, VectorVelocityIsChartedEvery50MsDuringAStraightLineInTheMainPagesUnits) {
    EXPECT_TRUE(Entry(graph_.RightClick(0), kMiscVectorVelocity).checked);
    EXPECT_EQ(graph_.Caption(1), "Time (milliseconds)");
    EXPECT_EQ(graph_.Caption(2), "Vector Velocity (counts/s)");
    EXPECT_EQ(graph_.RangeOf(2), (Range{-20000, 20000}));

    ASSERT_NO_FATAL_FAILURE(Units(0));
    EXPECT_EQ(graph_.Caption(2), "Vector Velocity (rpm)");
    EXPECT_EQ(graph_.RangeOf(1), (Range{0, 10000}));
    EXPECT_EQ(graph_.RangeOf(2), (Range{-500, 500}));
    Run(300);
    EXPECT_EQ(graph_.Points(), 0) << "nothing at rest";

    board_->clear_logs();
    ASSERT_NO_FATAL_FAILURE(Line(20000, 10000, 10000));
    Run(500);
    EXPECT_NEAR(graph_.Points(), 10, 1) << "one point per 50 ms";
    EXPECT_EQ(Reads(kMiscReadRpm, kMiscSpace), static_cast<std::size_t>(graph_.Points()));
    EXPECT_EQ(Reads(kMiscReadVelocity, kMiscSpace), 0u);
    Run(2500);
    Picture("misc-plots-vector-velocity", misc_);
    const LONG done = graph_.Points();
    Run(500);
    EXPECT_EQ(graph_.Points(), done) << "a completed move stops the chart";
}

TEST_F(MiscPlotsPage, XAndYAxisVelocityChartsXInPlotOneAndYInPlotTwo) {
    graph_.RightClick(kMiscXYVelocity);
    EXPECT_EQ(graph_.Caption(2), "X and Y Axis Velocity (counts/s)");
    board_->clear_logs();
    ASSERT_NO_FATAL_FAILURE(Line(20000, 10000));
    Run(500);
    EXPECT_GT(graph_.Points(1), 0);
    EXPECT_EQ(graph_.Points(2), graph_.Points(1));
    EXPECT_EQ(Reads(kMiscReadVelocity, 1), static_cast<std::size_t>(graph_.Points(1)));
    EXPECT_EQ(Reads(kMiscReadVelocity, 2), static_cast<std::size_t>(graph_.Points(2)));
    // The whole line, auto-scaled: Y at half X's speed.
    EXPECT_TRUE(Entry(graph_.RightClick(kMiscAutoScale), kMiscXYVelocity).checked);
    Run(2000);
    Picture("misc-plots-x-and-y-velocity", misc_);
}

TEST_F(MiscPlotsPage, UnitsChangeNeitherRangeNorCaptionOfAFollowingErrorPlot) {
    graph_.RightClick(kMiscYFollowingError);
    EXPECT_EQ(graph_.Caption(2), "Y Axis Following Error (counts)");
    EXPECT_EQ(graph_.RangeOf(2), (Range{-20000, 20000}));
    graph_.RightClick(kMiscVectorFollowingError);
    ASSERT_NO_FATAL_FAILURE(Units(0));
    EXPECT_EQ(graph_.Caption(2), "Vector Following Error (counts)");
    EXPECT_EQ(graph_.RangeOf(2), (Range{-20000, 20000}));
}

TEST_F(MiscPlotsPage, StopPlottingFreezesAndClearGraphEmptiesAndResetsTheRanges) {
    ASSERT_NO_FATAL_FAILURE(Line(20000, 10000));
    Run(300);
    ASSERT_GT(graph_.Points(), 0);
    EXPECT_TRUE(Entry(graph_.RightClick(kMiscStop), kMiscVectorVelocity).checked);
    const LONG frozen = graph_.Points();
    Run(500);
    EXPECT_EQ(graph_.Points(), frozen) << "the move goes on, the chart does not";
    EXPECT_TRUE(Entry(graph_.RightClick(0), kMiscStop).checked);

    // Ranges set with Set Graph Ranges in counts per second, then Clear Graph.
    display_hooks_->when_dialog_shown(
        [](HWND dialog, void*) {
            IUnknown* unknown = nullptr;
            ASSERT_EQ(AtlAxGetControl(GetDlgItem(dialog, IDC_RANGE_Y_MAXIMUM), &unknown), S_OK);
            IDispatch* dispatch = nullptr;
            unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
            unknown->Release();
            EXPECT_EQ(CKqObject(dispatch).PutDouble(kKqNumEditValue, 700.0), S_OK);
            dispatch->Release();
            char unit[64] = {};
            GetDlgItemTextA(dialog, IDC_RANGE_Y_MAXIMUM_UNIT, unit, sizeof unit);
            EXPECT_STREQ(unit, "counts/s");
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
        },
        nullptr);
    graph_.RightClick(kMiscSetRange);
    EXPECT_EQ(graph_.RangeOf(2), (Range{-20000, 700}));
    graph_.RightClick(kMiscClear);
    EXPECT_EQ(graph_.Points(), 0);
    EXPECT_EQ(graph_.RangeOf(2), (Range{-20000, 20000}));
    EXPECT_TRUE(plat::user::shown_message_boxes().empty());
    Run(2000);
}

TEST_F(MiscPlotsPage, AHiddenPageSamplesNothing) {
    ASSERT_NO_FATAL_FAILURE(Activate(kMainView));
    ASSERT_FALSE(IsWindowVisible(misc_));
    board_->clear_logs();
    ASSERT_NO_FATAL_FAILURE(Line(20000, 10000));
    Run(500);
    EXPECT_EQ(graph_.Points(), 0);
    EXPECT_EQ(Reads(kMiscReadVelocity, kMiscSpace), 0u);
    Run(2000);
}

TEST_F(MiscPlotsPage, AStoreAndABoardThatFailTheirReadsLeaveAnEmptyChartAndNoMessage) {
    // Every settings read fails from before the views are made.
    explorer->select(std::nullopt);
    plat::user::pump_until_idle();
    for (int32_t ordinal : {4, 6, 8, 9, 10, 14})
        ASSERT_EQ(StoreTest()->inject_fault(ordinal, 1, QVMCINIT_TEST_ANY, QVMCINIT_TEST_ANY, -1, -1), 0);
    ASSERT_NO_FATAL_FAILURE(ShowMisc());
    // The unit it starts with stays: no stored unit could be read.
    EXPECT_EQ(graph_.Caption(2), "Vector Velocity (rpm)");
    // And the board answers no read during a move.
    ASSERT_NO_FATAL_FAILURE(Line(20000, 10000));
    board_->script_any_reply(sim::ReplyScript{.missing = true, .times = 0});
    plat::user::reset_answers();
    Run(500);
    EXPECT_EQ(graph_.Points(), 0);
    EXPECT_TRUE(plat::user::shown_message_boxes().empty());
    board_->script_any_reply(sim::ReplyScript{.times = 0});
    Run(2000);
}

}  // namespace
}  // namespace qvmcinteractivetest
