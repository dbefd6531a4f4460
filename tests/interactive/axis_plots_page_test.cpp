// The per-axis Plots page of axis 1 through the explorer host on the default machine, in
// manual time: the axis moved on the simulated board while the page records, the graph's
// popup menu opened with the right button and answered as a user would, Set Graph Ranges
// acted on inside its modal loop, and a store and a board that fail their reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "axis_page_fixture.h"
#include "com/atl/atlbase.h"
#include "dialog_ids.h"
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
constexpr int kPlotsGraph = 9244;
constexpr std::uint16_t kPlotsReadPosition = 41, kPlotsReadDac = 64, kPlotsReadRpm = 374, kPlotsReadVelocity = 392;

class AxisPlotsPage : public AxisPages {
protected:
    void SetUp() override {
        AxisPages::SetUp();
        if (HasFatalFailure()) return;
        // The Plots view active in a frame large enough to show all of the graph.
        ASSERT_EQ(displays_.size(), 3u);
        MoveWindow(explorer->window(), 0, 0, 860, 640, TRUE);
        ASSERT_EQ(explorer->activate_view(2), S_OK);
        page_ = State(displays_[2]).page;
        ASSERT_TRUE(IsWindow(page_));
        Pump();
    }
    void TearDown() override {
        if (display_hooks_) {
            display_hooks_->when_dialog_shown(nullptr, nullptr);
            display_hooks_->refuse_dialogs(false);
        }
        plat::user::reset_answers();
        if (const QvmcInitTestApi* store = Store()) store->clear_faults();
        if (board_) board_->script_any_reply(sim::ReplyScript{.times = 0});
        AxisPages::TearDown();
    }

    // The store's test interface.
    const QvmcInitTestApi* Store() const {
        auto get = reinterpret_cast<const QvmcInitTestApi* (*)(void)>(GetProcAddress(store_, "qvmcInitTestInterface"));
        return get ? get() : nullptr;
    }
    // Loads a move of `axis` to `target` at 20000 counts/s and starts it.
    static void Move(int axis, std::int32_t target) {
        ASSERT_EQ(qvmcdrev::drev_set_op_mode(1, axis, OP_MODE_ABSOLUTE_POSITION), 0);
        ASSERT_EQ(qvmcdrev::drev_load_velocity(1, axis, 20000, 0xFF), 0);
        ASSERT_EQ(qvmcdrev::drev_load_acceleration(1, axis, 1, 200000, 0xFF), 0);
        ASSERT_EQ(qvmcdrev::drev_load_acceleration(1, axis, 2, 200000, 0xFF), 0);
        ASSERT_EQ(qvmcdrev::drev_load_target_pos(1, axis, target, 0xFF), 0);
        ASSERT_EQ(qvmcdrev::drev_start(1, axis, 0), 0);
    }

    CKqObject Graph() { return Control(kPlotsGraph); }
    CKqGraphAxis Axis(LONG index) { return Graph().Item(kKqGraphAxes, index); }
    LONG Points(LONG plot = 1) { return CKqGraphPlot(Graph().Item(kKqGraphPlots, plot)).GetPointCount(); }
    std::string Caption(LONG axis) {
        ATL::CComVariant caption;
        if (FAILED(Axis(axis).Get(kKqAxisCaption, &caption)) || caption.vt != VT_BSTR) return "<none>";
        return std::string(ATL::CW2A(caption.bstrVal));
    }
    struct Range {
        double low, high;
        bool operator==(const Range&) const = default;
    };
    Range RangeOf(LONG axis) {
        Range r{-1, -1};
        Axis(axis).GetMinimum(&r.low);
        Axis(axis).GetMaximum(&r.high);
        return r;
    }
    bool AutoScaled(LONG axis) {
        double on = 0;
        return SUCCEEDED(Axis(axis).GetDouble(kKqAxisAutoScale, &on)) && on != 0;
    }
    bool HasAxis(LONG axis) { return static_cast<bool>(Axis(axis)); }

    // A right click on the graph, the popup menu answered with `command` (0: dismissed);
    // the menu as it was shown.
    plat::user::ShownMenu RightClick(UINT command) {
        plat::user::answer_next_menu(command);
        RECT r{};
        GetWindowRect(GetDlgItem(page_, kPlotsGraph), &r);
        plat::user::move_pointer((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        plat::user::press_button(plat::display::Button::Right, true);
        plat::user::press_button(plat::display::Button::Right, false);
        Pump();
        const auto menus = plat::user::shown_menus();
        EXPECT_FALSE(menus.empty()) << "no menu shown";
        return menus.empty() ? plat::user::ShownMenu{} : menus.back();
    }
    // An entry of the shown menu's "Graph" popup.
    static plat::user::ShownMenuItem Entry(const plat::user::ShownMenu& menu, UINT id) {
        for (const auto& item : menu.items)
            if (item.id == id) return item;
        ADD_FAILURE() << "no entry " << id;
        return {};
    }

    // Packets of `command` for axis 1 the board received since its logs were cleared.
    std::size_t Reads(std::uint16_t command) const {
        std::size_t n = 0;
        for (const sim::PacketRecord& p : board_->packet_log())
            if (p.command() == command && p.resource() == 1) ++n;
        return n;
    }

};

TEST_F(AxisPlotsPage, RecordsOnePositionPointEvery50MsOnlyWhileTheAxisMoves) {
    EXPECT_EQ(Caption(1), "Time (milliseconds)");
    EXPECT_EQ(Caption(2), "Axis Position (counts)");
    Run(500);
    EXPECT_EQ(Points(), 0) << "an axis at rest adds no point";

    ASSERT_NO_FATAL_FAILURE(Move(1, 20000));
    Run(500);
    const LONG midway = Points();
    EXPECT_GE(midway, 9);
    EXPECT_LE(midway, 10);
    Run(500);
    EXPECT_NEAR(Points() - midway, 10, 1) << "one point per 50 ms";
    Run(2500);
    std::int32_t position = 0;
    ASSERT_EQ(qvmcdrev::drev_read_pos_rtn(1, 1, &position), 0);
    ASSERT_EQ(position, 20000);
    const LONG done = Points();
    Run(1000);
    EXPECT_EQ(Points(), done) << "nothing after the move completes";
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
    RightClick(kPlotsAutoScale);  // set ranges read back as they were set
    RightClick(kPlotsVelocity);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.units);
        ASSERT_EQ(display_hooks_->relay(displays_[0], DisplayRelay::SetVelocityUnits, c.units, 0), S_OK);
        Pump();
        EXPECT_EQ(Caption(2), c.caption);
        EXPECT_EQ(RangeOf(2), c.range);
        EXPECT_EQ(RangeOf(1), (Range{0, 10000}));
        board_->clear_logs();
        ASSERT_NO_FATAL_FAILURE(Move(1, c.units == 0 ? 20000 : 0));
        Run(300);
        EXPECT_GE(Reads(c.read), 5u);
        EXPECT_EQ(Reads(c.unused), 0u);
        Run(2500);
    }
    EXPECT_GT(Points(), 0);
}

TEST_F(AxisPlotsPage, DacOutputInVoltsScalesTheRawValue) {
    RightClick(kPlotsAutoScale);
    const auto menu = RightClick(kPlotsDac);
    EXPECT_FALSE(Entry(menu, kPlotsDac).grayed);
    EXPECT_EQ(Caption(2), "DAC Output (Volts)");
    EXPECT_EQ(RangeOf(2), (Range{-10, 10}));
    // The board answers 16384 to every DAC read while the axis moves.
    sim::ReplyScript dac;
    dac.words = {0x0301, kPlotsReadDac, 16384};
    dac.times = 0;
    board_->script_reply(kPlotsReadDac, dac);
    ASSERT_NO_FATAL_FAILURE(Move(1, 5000));
    Run(200);
    board_->script_reply(kPlotsReadDac, sim::ReplyScript{.times = 0});
    ASSERT_GT(Points(), 0);
    // Auto-scaled to the data, the axis centres on the one value plotted.
    RightClick(kPlotsAutoScale);
    const Range shown = RangeOf(2);
    EXPECT_NEAR((shown.low + shown.high) / 2, 16384 * 10.0 / 32767, 1e-9);
    EXPECT_LT(shown.high - shown.low, 3);
    Run(2000);
}

TEST_F(AxisPlotsPage, AStepperAxisGreysTheDacPlotAndFallsBackToPosition) {
    RightClick(kPlotsDac);
    ASSERT_EQ(Caption(2), "DAC Output (Volts)");
    // Axis 1 turns into a stepper, as the item tells its views.
    SendMessageA(displays_[2], WM_INTERACTIVE_AXISTYPE, 1, 1);
    Pump();
    EXPECT_EQ(Caption(2), "Axis Position (steps)");
    const auto menu = RightClick(0);
    EXPECT_TRUE(Entry(menu, kPlotsDac).grayed);
    EXPECT_TRUE(Entry(menu, kPlotsPosition).checked);
    EXPECT_FALSE(Entry(menu, kPlotsDac).checked);
}

TEST_F(AxisPlotsPage, VelocityAndPositionAddsOneThirdAxisAndGreysSetRange) {
    EXPECT_FALSE(HasAxis(3));
    RightClick(kPlotsVelocityAndPosition);
    RightClick(kPlotsVelocityAndPosition);
    EXPECT_TRUE(HasAxis(3));
    EXPECT_FALSE(HasAxis(4)) << "twice in a row adds one axis";
    EXPECT_EQ(Caption(2), "Axis Position (counts)");
    EXPECT_EQ(Caption(3), "Velocity (counts/s)");
    const auto menu = RightClick(0);
    EXPECT_TRUE(Entry(menu, kPlotsSetRange).grayed);
    EXPECT_TRUE(Entry(menu, kPlotsVelocityAndPosition).checked);
    EXPECT_TRUE(Entry(menu, kPlotsAutoScale).checked);

    // Both traces advance together.
    ASSERT_NO_FATAL_FAILURE(Move(1, 20000));
    Run(1000);
    EXPECT_GT(Points(1), 0);
    EXPECT_EQ(Points(2), Points(1));
    Picture("axis-plots-velocity-and-position.png");
    Run(2000);

    for (UINT other : {kPlotsFollowingError, kPlotsVelocityAndPosition, kPlotsDac}) {
        RightClick(other);
        EXPECT_EQ(HasAxis(3), other == kPlotsVelocityAndPosition) << other;
    }
    EXPECT_FALSE(Entry(RightClick(0), kPlotsSetRange).grayed);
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
    RightClick(kPlotsSetRange);
    EXPECT_TRUE(AutoScaled(1));
    EXPECT_TRUE(AutoScaled(2));

    RightClick(kPlotsAutoScale);
    EXPECT_FALSE(AutoScaled(1));
    display_hooks_->when_dialog_shown(type_and_ok, nullptr);
    RightClick(kPlotsSetRange);
    EXPECT_EQ(RangeOf(1), (Range{1000, 4000}));
    EXPECT_EQ(RangeOf(2), (Range{-2000, 3000}));
    EXPECT_TRUE(plat::user::shown_message_boxes().empty());

    display_hooks_->refuse_dialogs(true);
    plat::user::answer_next_message_box(IDOK);
    RightClick(kPlotsSetRange);
    const auto boxes = plat::user::shown_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Dialog box could not be created!");
    EXPECT_EQ(RangeOf(1), (Range{1000, 4000})) << "nothing changed";
}

TEST_F(AxisPlotsPage, StopPlottingFreezesAndClearGraphEmpties) {
    ASSERT_NO_FATAL_FAILURE(Move(1, 20000));
    Run(300);
    ASSERT_GT(Points(), 0);
    EXPECT_TRUE(Entry(RightClick(kPlotsStop), kPlotsPosition).checked);
    board_->clear_logs();
    const LONG frozen = Points();
    Run(500);
    EXPECT_EQ(Points(), frozen) << "the move goes on, the chart does not";
    EXPECT_EQ(Reads(kPlotsReadPosition), 0u) << "no reads while stopped";
    EXPECT_TRUE(Entry(RightClick(kPlotsClear), kPlotsStop).checked);
    EXPECT_EQ(Points(), 0);
    RightClick(kPlotsStop);
    Run(300);
    EXPECT_GT(Points(), 0) << "recording again";
    Run(2500);
}

TEST_F(AxisPlotsPage, AFailedVelocityReadChartsZeroBesideThePosition) {
    RightClick(kPlotsVelocityAndPosition);
    ASSERT_NO_FATAL_FAILURE(Move(1, 20000));
    board_->script_reply(kPlotsReadVelocity, sim::ReplyScript{.missing = true, .times = 0});
    Run(500);
    board_->script_reply(kPlotsReadVelocity, sim::ReplyScript{.times = 0});
    ASSERT_GT(Points(1), 0);
    EXPECT_EQ(Points(2), Points(1)) << "both traces keep the same times";
    // Auto-scaled to its data, the velocity axis centres on 0.
    const Range velocity = RangeOf(3);
    EXPECT_DOUBLE_EQ(velocity.low + velocity.high, 0);
    Run(2500);
}

TEST_F(AxisPlotsPage, AnAxisTypeChangedInTheConfigurationReachesThePlot) {
    RightClick(kPlotsAutoScale);
    RightClick(kPlotsDac);
    ASSERT_EQ(RangeOf(2), (Range{-10, 10})) << "volts";
    Change(axis1_, [](IkxsObject* o) { ASSERT_EQ(o->SetU32(KXS_PROP_TYPE_CODE, 1), S_OK); });
    EXPECT_EQ(Caption(2), "Axis Position (steps)") << "a stepper axis has no DAC plot";
    EXPECT_TRUE(Entry(RightClick(0), kPlotsDac).grayed);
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
    Pump();
    EXPECT_EQ(Caption(2), "Axis Position (counts)");
    RightClick(kPlotsAutoScale);
    RightClick(kPlotsDac);
    EXPECT_EQ(RangeOf(2), (Range{-10, 10})) << "torque units 0: volts";

    // And the board answers no read during a move.
    RightClick(kPlotsPosition);
    ASSERT_NO_FATAL_FAILURE(Move(1, 20000));
    board_->script_any_reply(sim::ReplyScript{.missing = true, .times = 0});
    plat::user::reset_answers();
    Run(500);
    board_->script_any_reply(sim::ReplyScript{.times = 0});
    EXPECT_EQ(Points(), 0);
    EXPECT_TRUE(plat::user::shown_message_boxes().empty());
    Run(2500);
}

}  // namespace
}  // namespace qvmcinteractivetest
