// The per-axis Plots page of axis 1 through the explorer host on the default machine, in
// manual time: the axis moved on the simulated board while the page records, the graph's
// popup menu opened with the right button and answered as a user would, Set Graph Ranges
// acted on inside its modal loop, and a store and a board that fail their reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "axis_page_fixture.h"
#include "com/atl/atlbase.h"
#include "dialogs/dialog_ids.h"
#include "plot_graph.h"
#include "settings/binding.h"
#include "settings/test_api.h"
#include "win32/ui_testing.h"

namespace qvmcinteractivetest {
namespace {

// Menu 146's commands.
enum : UINT {
    kPlotsSetRange = 32772,
    kPlotsClear = 32773,
    kPlotsAutoScale = 32805,
    kPlotsStop = 32806,
    kPlotsPosition = 32807,
    kPlotsVelocity = 32808,
    kPlotsFollowingError = 32809,
    kPlotsDac = 32811,
    kPlotsVelocityAndPosition = 32812,
};
// The graph control's id on the Plots page; PlotGraph finds the control through this id and the
// page's window.
constexpr int kPlotsGraph = 9244;
// Command codes that Reads looks for in the board's packet log. The velocity test expects 374 to
// be read with velocity units 0 and 392 with units 1, each time with the other one unused.
constexpr std::uint16_t kPlotsReadPosition = 41, kPlotsReadDac = 64, kPlotsReadRpm = 374, kPlotsReadVelocity = 392;

// Each test starts with the Plots view (the third of axis 1's three views) active, and with graph_
// bound to that page's graph. TearDown undoes the dialog hooks, the message-box answers, the store
// faults and the board's reply scripts that the tests set.
class AxisPlotsPage : public AxisPages {
protected:
    void SetUp() override {
        // The base SetUp shows axis 1; if it failed fatally, there may be no displays to index, so
        // SetUp stops here.
        AxisPages::SetUp();
        if (HasFatalFailure()) return;
        // The Plots view active in a frame large enough to show all of the graph.
        ASSERT_EQ(displays_.size(), 3u);
        MoveWindow(explorer->window(), 0, 0, 860, 640, TRUE);
        ASSERT_EQ(explorer->activate_view(2), S_OK);
        page_ = State(displays_[2]).page;
        ASSERT_TRUE(IsWindow(page_));
        // This is built only after page_ is the Plots page, because PlotGraph looks up kPlotsGraph
        // on the window it is given.
        graph_ = PlotGraph(page_, kPlotsGraph);
        Pump();
    }
    void TearDown() override {
        // Each undo step is guarded, so a SetUp that stopped early, before display_hooks_ or
        // board_ existed, still tears down. The base TearDown runs last.
        if (display_hooks_) {
            display_hooks_->when_dialog_shown(nullptr, nullptr);
            display_hooks_->refuse_dialogs(false);
        }
        plat::user::reset_answers();
        if (const QvmcInitTestApi* store = Store()) store->clear_faults();
        // This is the same empty script the tests use to end their scripted replies. It ends a
        // script_any_reply left running by a failed assertion.
        if (board_) board_->script_any_reply(sim::ReplyScript{.times = 0});
        AxisPages::TearDown();
    }

    // The store's test interface.
    const QvmcInitTestApi* Store() const { return store; }
    // Loads a move of `axis` to `target` at 20000 counts/s and starts it.
    static void Move(int axis, std::int32_t target) {
        // An ASSERT here returns only from Move, so callers wrap each call in
        // ASSERT_NO_FATAL_FAILURE to stop the test when a load is refused. A 20000-count move at
        // 20000 counts/s lasts a little over a second, within the three seconds or so the tests
        // run after one.
        ASSERT_EQ(qvmcdrev::drev_set_op_mode(1, axis, OP_MODE_ABSOLUTE_POSITION), 0);
        ASSERT_EQ(qvmcdrev::drev_load_velocity(1, axis, 20000, 0xFF), 0);
        ASSERT_EQ(qvmcdrev::drev_load_acceleration(1, axis, 1, 200000, 0xFF), 0);
        ASSERT_EQ(qvmcdrev::drev_load_acceleration(1, axis, 2, 200000, 0xFF), 0);
        ASSERT_EQ(qvmcdrev::drev_load_target_pos(1, axis, target, 0xFF), 0);
        ASSERT_EQ(qvmcdrev::drev_start(1, axis, 0), 0);
    }

    using Range = PlotGraph::Range;
    static plat::user::ShownMenuItem Entry(const plat::user::ShownMenu& menu, UINT id) {
        // Finds the entry with command `id` in a menu as it was shown, so its grayed and checked
        // states can be read.
        return PlotGraph::Entry(menu, id);
    }

    // Packets of `command` for axis 1 the board received since its logs were cleared.
    std::size_t Reads(std::uint16_t command) const {
        // The whole log is counted, so the result covers only what came after the caller's last
        // clear_logs. Only packets addressed to resource 1, axis 1, are counted.
        std::size_t n = 0;
        for (const sim::PacketRecord& p : board_->packet_log())
            if (p.command() == command && p.resource() == 1) ++n;
        return n;
    }


    // Reassigned whenever the Plots page is made again, as in the store-failure test, because it
    // is bound to one page window.
    PlotGraph graph_;
};

TEST_F(AxisPlotsPage, RecordsOnePositionPointEvery50MsOnlyWhileTheAxisMoves) {
    EXPECT_EQ(graph_.Caption(1), "Time (milliseconds)");
    EXPECT_EQ(graph_.Caption(2), "Axis Position (counts)");
    // Half a second of polling at rest must add nothing; points come from motion only.
    Run(500);
    EXPECT_EQ(graph_.Points(), 0) << "an axis at rest adds no point";

    ASSERT_NO_FATAL_FAILURE(Move(1, 20000));
    Run(500);
    const LONG midway = graph_.Points();
    // 500 ms of motion at one point per 50 ms is 10 points. The bounds also allow one fewer.
    EXPECT_GE(midway, 9);
    EXPECT_LE(midway, 10);
    Run(500);
    EXPECT_NEAR(graph_.Points() - midway, 10, 1) << "one point per 50 ms";
    Run(2500);
    std::int32_t position = 0;
    ASSERT_EQ(qvmcdrev::drev_read_pos_rtn(1, 1, &position), 0);
    // After three seconds in all, the move has reached its target, so the count taken next is
    // final.
    ASSERT_EQ(position, 20000);
    const LONG done = graph_.Points();
    Run(1000);
    EXPECT_EQ(graph_.Points(), done) << "nothing after the move completes";
    Picture("axis-plots-position.png");
}

TEST_F(AxisPlotsPage, VelocityFollowsTheUnitsOfTheMainPage) {
    struct Case {
        std::int32_t units;
        const char* caption;
        Range range;
        std::uint16_t read, unused;
    };
    const Case cases[] = {
        {0, "Velocity (rpm)", {-500, 500}, kPlotsReadRpm, kPlotsReadVelocity},
        {1, "Velocity (counts/s)", {-20000, 20000}, kPlotsReadVelocity, kPlotsReadRpm},
    };
    // The page starts with Auto Scale on, so this one click turns it off and RangeOf returns the
    // page's own ranges.
    graph_.RightClick(kPlotsAutoScale);  // set ranges read back as they were set
    graph_.RightClick(kPlotsVelocity);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.units);
        // The units are changed through the Main display, as a choice there would change them; the
        // Plots page must follow.
        ASSERT_EQ(display_hooks_->relay(displays_[0], DisplayRelay::SetVelocityUnits, c.units, 0), S_OK);
        Pump();
        EXPECT_EQ(graph_.Caption(2), c.caption);
        EXPECT_EQ(graph_.RangeOf(2), c.range);
        // The time axis keeps 0 to 10000 whatever the velocity units.
        EXPECT_EQ(graph_.RangeOf(1), (Range{0, 10000}));
        board_->clear_logs();
        // The second case moves the axis back from 20000 to 0, so each case has a move whose reads
        // can be counted.
        ASSERT_NO_FATAL_FAILURE(Move(1, c.units == 0 ? 20000 : 0));
        Run(300);
        // 300 ms at one read per 50 ms is about six reads, so at least five must be of the command
        // for the current units and none of the other.
        EXPECT_GE(Reads(c.read), 5u);
        EXPECT_EQ(Reads(c.unused), 0u);
        // The move ends before the next case clears the logs and starts another.
        Run(2500);
    }
    EXPECT_GT(graph_.Points(), 0);
}

TEST_F(AxisPlotsPage, DacOutputInVoltsScalesTheRawValue) {
    graph_.RightClick(kPlotsAutoScale);
    const auto menu = graph_.RightClick(kPlotsDac);
    EXPECT_FALSE(Entry(menu, kPlotsDac).grayed);
    EXPECT_EQ(graph_.Caption(2), "DAC Output (Volts)");
    EXPECT_EQ(graph_.RangeOf(2), (Range{-10, 10}));
    // The board answers 16384 to every DAC read while the axis moves.
    sim::ReplyScript dac;
    // Each scripted DAC reply carries the raw value 16384 as its last word. With times 0 the
    // script stays in force until it is replaced.
    dac.words = {0x0301, kPlotsReadDac, 16384};
    dac.times = 0;
    board_->script_reply(kPlotsReadDac, dac);
    ASSERT_NO_FATAL_FAILURE(Move(1, 5000));
    Run(200);
    // TearDown resets only script_any_reply, so this per-command script is ended here, before the
    // ASSERT below can leave the test.
    board_->script_reply(kPlotsReadDac, sim::ReplyScript{.times = 0});
    ASSERT_GT(graph_.Points(), 0);
    // Auto-scaled to the data, the axis centres on the one value plotted.
    graph_.RightClick(kPlotsAutoScale);
    const Range shown = graph_.RangeOf(2);
    // The expected centre is 16384 × 10 / 32767, about 5.0002 V. The raw value is scaled so that
    // 32767 would read 10 V.
    EXPECT_NEAR((shown.low + shown.high) / 2, 16384 * 10.0 / 32767, 1e-9);
    EXPECT_LT(shown.high - shown.low, 3);
    // The 5000-count move finishes before teardown.
    Run(2000);
}

TEST_F(AxisPlotsPage, AStepperAxisGreysTheDacPlotAndFallsBackToPosition) {
    graph_.RightClick(kPlotsDac);
    ASSERT_EQ(graph_.Caption(2), "DAC Output (Volts)");
    // Axis 1 turns into a stepper, as the item tells its views.
    SendMessageA(displays_[2], WM_INTERACTIVE_AXISTYPE, 1, 1);
    Pump();
    EXPECT_EQ(graph_.Caption(2), "Axis Position (steps)");
    // With 0, the menu is opened only so its entries can be read after the switch.
    const auto menu = graph_.RightClick(0);
    EXPECT_TRUE(Entry(menu, kPlotsDac).grayed);
    EXPECT_TRUE(Entry(menu, kPlotsPosition).checked);
    EXPECT_FALSE(Entry(menu, kPlotsDac).checked);
}

TEST_F(AxisPlotsPage, SelectingAStepperAxisOnTheMainPageFallsBackFromTheDacPlot) {
    // The store marks axis 2 as a stepper before the Main display selects it, so the Plots page
    // reads the type for the newly selected axis.
    ASSERT_EQ(qvmcinit::set_u32(1, 2, SETTING_AXIS_TYPE, 1), 0);
    graph_.RightClick(kPlotsDac);
    ASSERT_EQ(display_hooks_->relay(displays_[0], DisplayRelay::SelectAxis, 2, 0), S_OK);
    Pump();
    // The Plots display follows the axis chosen on the Main display.
    EXPECT_EQ(State(displays_[2]).axis, 2);
    EXPECT_EQ(graph_.Caption(2), "Axis Position (steps)");
    const auto menu = graph_.RightClick(0);
    EXPECT_TRUE(Entry(menu, kPlotsDac).grayed);
    EXPECT_TRUE(Entry(menu, kPlotsPosition).checked);
}

TEST_F(AxisPlotsPage, VelocityAndPositionAddsOneThirdAxisAndGreysSetRange) {
    EXPECT_FALSE(graph_.HasAxis(3));
    graph_.RightClick(kPlotsVelocityAndPosition);
    graph_.RightClick(kPlotsVelocityAndPosition);
    EXPECT_TRUE(graph_.HasAxis(3));
    // Choosing Velocity and Position again while it is already the plot leaves one third axis, not
    // two.
    EXPECT_FALSE(graph_.HasAxis(4)) << "twice in a row adds one axis";
    EXPECT_EQ(graph_.Caption(2), "Axis Position (counts)");
    EXPECT_EQ(graph_.Caption(3), "Velocity (counts/s)");
    const auto menu = graph_.RightClick(0);
    EXPECT_TRUE(Entry(menu, kPlotsSetRange).grayed);
    EXPECT_TRUE(Entry(menu, kPlotsVelocityAndPosition).checked);
    EXPECT_TRUE(Entry(menu, kPlotsAutoScale).checked);

    // Both traces advance together.
    ASSERT_NO_FATAL_FAILURE(Move(1, 20000));
    Run(1000);
    EXPECT_GT(graph_.Points(1), 0);
    // Both traces gain a point at each tick, so their counts stay equal.
    EXPECT_EQ(graph_.Points(2), graph_.Points(1));
    Picture("axis-plots-velocity-and-position.png");
    Run(2000);

    // Following Error and DAC remove the third axis and Velocity and Position brings it back, so
    // after the loop the DAC plot is shown and Set Range is available again.
    for (UINT other : {kPlotsFollowingError, kPlotsVelocityAndPosition, kPlotsDac}) {
        graph_.RightClick(other);
        EXPECT_EQ(graph_.HasAxis(3), other == kPlotsVelocityAndPosition) << other;
    }
    EXPECT_FALSE(Entry(graph_.RightClick(0), kPlotsSetRange).grayed);
}

TEST_F(AxisPlotsPage, SetRangeAppliesTheValuesOnlyWithAutoScaleOff) {
    struct Typed {
        int edit;
        double value;
    };
    static const Typed typed[] = {{IDC_RANGE_X_MAXIMUM, 4000}, {IDC_RANGE_X_MINIMUM, 1000},
                                  {IDC_RANGE_Y_MAXIMUM, 3000}, {IDC_RANGE_Y_MINIMUM, -2000}};
    // Inside the dialog's modal loop: the values typed, then OK.
    auto type_and_ok = [](HWND dialog, void*) {
        for (const Typed& t : typed) {
            // Each edit is a hosted KQ control. Its IUnknown comes from the ATL host window and
            // its IDispatch feeds CKqObject, and each reference is released once used. An ASSERT
            // failing here returns from the lambda only.
            IUnknown* unknown = nullptr;
            ASSERT_EQ(AtlAxGetControl(GetDlgItem(dialog, t.edit), &unknown), S_OK);
            IDispatch* dispatch = nullptr;
            unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
            unknown->Release();
            EXPECT_EQ(CKqObject(dispatch).PutDouble(kKqNumEditValue, t.value), S_OK);
            dispatch->Release();
        }
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
    };

    // Auto Scale on (as the page starts): the graph stays auto-scaled.
    display_hooks_->when_dialog_shown(type_and_ok, nullptr);
    graph_.RightClick(kPlotsSetRange);
    // With Auto Scale on, the values typed and confirmed by OK do not fix either axis.
    EXPECT_TRUE(graph_.AutoScaled(1));
    EXPECT_TRUE(graph_.AutoScaled(2));

    graph_.RightClick(kPlotsAutoScale);
    EXPECT_FALSE(graph_.AutoScaled(1));
    display_hooks_->when_dialog_shown(type_and_ok, nullptr);
    graph_.RightClick(kPlotsSetRange);
    EXPECT_EQ(graph_.RangeOf(1), (Range{1000, 4000}));
    EXPECT_EQ(graph_.RangeOf(2), (Range{-2000, 3000}));
    // A dialog that opened and ended with OK shows no message box.
    EXPECT_TRUE(plat::user::shown_message_boxes().empty());

    // Dialog creation now fails. The page answers with a message box, which the prepared IDOK
    // closes, and it leaves the ranges set by the previous OK.
    display_hooks_->refuse_dialogs(true);
    plat::user::answer_next_message_box(IDOK);
    graph_.RightClick(kPlotsSetRange);
    const auto boxes = plat::user::shown_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Dialog box could not be created!");
    EXPECT_EQ(graph_.RangeOf(1), (Range{1000, 4000})) << "nothing changed";
}

// The explorer goes to another node while Set Range is open: the page and its graph are
// gone when the dialog's OK comes, and nothing of them is touched after.
TEST_F(AxisPlotsPage, SetRangeEndedAfterThePageWentLeavesThePageAlone) {
    graph_.RightClick(kPlotsAutoScale);  // off: OK would set the graph's ranges
    // `seen` records that the explorer left the node during the dialog and that the page window
    // was then gone.
    testsupport::PageLeftDuringDialog seen{explorer.get(), page_};
    display_hooks_->when_dialog_shown(testsupport::PageLeftDuringDialog::LeaveThenOk, &seen);
    graph_.RightClick(kPlotsSetRange);
    EXPECT_TRUE(seen.left);
    EXPECT_TRUE(seen.page_gone);
    // No display of the item outlives the node change, not even one waiting for the dialog to end.
    EXPECT_EQ(display_hooks_->live_displays(), 0u);
    EXPECT_TRUE(plat::user::shown_message_boxes().empty());
}

TEST_F(AxisPlotsPage, StopPlottingFreezesAndClearGraphEmpties) {
    ASSERT_NO_FATAL_FAILURE(Move(1, 20000));
    Run(300);
    ASSERT_GT(graph_.Points(), 0);
    // Stopping leaves the plot choice alone: Position stays checked in the menu shown for Stop.
    EXPECT_TRUE(Entry(graph_.RightClick(kPlotsStop), kPlotsPosition).checked);
    board_->clear_logs();
    const LONG frozen = graph_.Points();
    Run(500);
    EXPECT_EQ(graph_.Points(), frozen) << "the move goes on, the chart does not";
    // While stopped, the page does not read positions at all, not just stop drawing them.
    EXPECT_EQ(Reads(kPlotsReadPosition), 0u) << "no reads while stopped";
    // Clearing empties the graph without restarting it: Stop stays checked.
    EXPECT_TRUE(Entry(graph_.RightClick(kPlotsClear), kPlotsStop).checked);
    EXPECT_EQ(graph_.Points(), 0);
    graph_.RightClick(kPlotsStop);
    Run(300);
    EXPECT_GT(graph_.Points(), 0) << "recording again";
    // The move runs to its end before teardown.
    Run(2500);
}

TEST_F(AxisPlotsPage, AFailedVelocityReadChartsZeroBesideThePosition) {
    graph_.RightClick(kPlotsVelocityAndPosition);
    ASSERT_NO_FATAL_FAILURE(Move(1, 20000));
    // Every velocity read goes unanswered while position reads go on, so each tick still adds a
    // point to both traces.
    board_->script_reply(kPlotsReadVelocity, sim::ReplyScript{.missing = true, .times = 0});
    Run(500);
    board_->script_reply(kPlotsReadVelocity, sim::ReplyScript{.times = 0});
    ASSERT_GT(graph_.Points(1), 0);
    EXPECT_EQ(graph_.Points(2), graph_.Points(1)) << "both traces keep the same times";
    // Auto-scaled to its data, the velocity axis centres on 0.
    const Range velocity = graph_.RangeOf(3);
    // Auto Scale is still on from the page's start. A velocity trace made only of zeros gives a
    // range symmetric about 0.
    EXPECT_DOUBLE_EQ(velocity.low + velocity.high, 0);
    Run(2500);
}

TEST_F(AxisPlotsPage, AnAxisTypeChangedInTheConfigurationReachesThePlot) {
    graph_.RightClick(kPlotsAutoScale);
    graph_.RightClick(kPlotsDac);
    ASSERT_EQ(graph_.RangeOf(2), (Range{-10, 10})) << "volts";
    // The type code is changed on the axis node itself, as a configuration edit would. The Plots
    // page must hear of it without any message from the test.
    Change(axis1_, [](IkxsObject* o) { ASSERT_EQ(o->SetU32(KXS_PROP_TYPE_CODE, 1), S_OK); });
    EXPECT_EQ(graph_.Caption(2), "Axis Position (steps)") << "a stepper axis has no DAC plot";
    EXPECT_TRUE(Entry(graph_.RightClick(0), kPlotsDac).grayed);
}

TEST_F(AxisPlotsPage, AStoreAndABoardThatFailTheirReadsLeaveAnEmptyChartAndNoMessage) {
    // Every settings read fails from before the views are made: the page's fields stay 0.
    explorer->select(std::nullopt);
    Pump();
    const QvmcInitTestApi* store = Store();
    ASSERT_NE(store, nullptr);
    for (int32_t ordinal : {4, 6, 8, 9, 10, 14})
        ASSERT_EQ(store->inject_fault(ordinal, 1, QVMCINIT_TEST_ANY, QVMCINIT_TEST_ANY, -1, -1), 0);
    displays_ = Show(axis1_);
    ASSERT_EQ(displays_.size(), 3u);
    ASSERT_EQ(explorer->activate_view(2), S_OK);
    page_ = State(displays_[2]).page;
    ASSERT_TRUE(IsWindow(page_));
    graph_ = PlotGraph(page_, kPlotsGraph);
    Pump();
    EXPECT_EQ(graph_.Caption(2), "Axis Position (counts)");
    graph_.RightClick(kPlotsAutoScale);
    graph_.RightClick(kPlotsDac);
    // With every settings read failing, the torque units stay 0 and the DAC plot is in volts.
    EXPECT_EQ(graph_.RangeOf(2), (Range{-10, 10})) << "torque units 0: volts";

    // And the board answers no read during a move.
    graph_.RightClick(kPlotsPosition);
    ASSERT_NO_FATAL_FAILURE(Move(1, 20000));
    // From here, no board command gets a reply until the script is ended.
    board_->script_any_reply(sim::ReplyScript{.missing = true, .times = 0});
    // The answers are reset here, so the empty list checked below covers only the time the board
    // fails.
    plat::user::reset_answers();
    Run(500);
    board_->script_any_reply(sim::ReplyScript{.times = 0});
    // Unlike a failed velocity read, which charts 0, failed position reads add no point at all.
    EXPECT_EQ(graph_.Points(), 0);
    EXPECT_TRUE(plat::user::shown_message_boxes().empty());
    // With replies restored, the move finishes before teardown.
    Run(2500);
}

}  // namespace
}  // namespace qvmcinteractivetest
