// What the Servo Tune test moves send the board: the loop snapshot completed from the
// settings store, the torque-offset and PID words, and the board check before a move.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "auto_tune_checks.h"
#include "dialog_fixture.h"
#include "math/step_metrics.h"
#include "math/trajectory_recording.h"
#include "settings/binding.h"
#include "sim/motion/motion.h"
#include "workers/test_move.h"

namespace qvmcdialogtest {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint16_t kLoadPidCommand = 32;
constexpr std::uint16_t kLoadTorqueOffsetCommand = 63;

// Torque limits as the store gives them for an axis in volts (±10 V, the DAC's full range).
TorqueOffsetInfo VoltsAxis(double primary, double secondary) {
    TorqueOffsetInfo t{{-32768, 32767, -32768, 32767}, {-10, 10, -10, 10}, 0, 0, 0, 0};
    t.primaryOffset = primary;
    t.secondaryOffset = secondary;
    t.unitsAreVolts = 1;
    return t;
}
TorqueOffsetInfo BinaryAxis(double primary, double secondary) {
    TorqueOffsetInfo t = VoltsAxis(primary, secondary);
    t.unitsAreVolts = 0;
    return t;
}

struct TorqueWordsCase {
    std::string name;
    TorqueOffsetInfo torque;
    std::int32_t status, primary, secondary;
};

class TestMoveTorqueWordsTable : public testing::TestWithParam<TorqueWordsCase> {};

TEST_P(TestMoveTorqueWordsTable, ScalesVoltsHoldsTheBinaryRangeAndRefusesNonFiniteValues) {
    const TorqueWordsCase& c = GetParam();
    const TestMoveTorqueWords w = TestMoveTorqueOffsets(c.torque);
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(w.primary, c.primary);
    EXPECT_EQ(w.secondary, c.secondary);
}

TorqueOffsetInfo WithVoltsMaximumZero() {
    TorqueOffsetInfo t = VoltsAxis(0.5, 0.5);
    t.voltLimits[1] = 0;
    return t;
}
TorqueOffsetInfo WithNarrowBinaryRange() {
    TorqueOffsetInfo t = BinaryAxis(5000, -5000);
    t.binaryLimits[1] = 2000;   // primary maximum
    t.binaryLimits[2] = -1500;  // secondary minimum
    return t;
}
TorqueOffsetInfo WithHugeBinaryRange() {
    TorqueOffsetInfo t = BinaryAxis(1e12, -1e12);
    for (double& limit : t.binaryLimits) limit = limit < 0 ? -1e15 : 1e15;
    return t;
}
TorqueOffsetInfo WithNaNLimit() {
    TorqueOffsetInfo t = BinaryAxis(100, 100);
    t.binaryLimits[3] = kNaN;
    return t;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TestMoveTorqueWordsTable,
    testing::Values(
        // 0.5 V at 32767 / 10 counts per volt.
        TorqueWordsCase{"half_a_volt_is_1638", VoltsAxis(0.5, -0.25), 0, 1638, -819},
        TorqueWordsCase{"binary_offsets_go_as_they_are_truncated", BinaryAxis(1000.9, -1000.9), 0, 1000, -1000},
        TorqueWordsCase{"beyond_ten_volts_is_held_to_the_dac", VoltsAxis(12, -12), 0, 32767, -32768},
        TorqueWordsCase{"volts_maximum_of_zero_scales_to_zero", WithVoltsMaximumZero(), 0, 0, 1638},
        TorqueWordsCase{"held_to_a_narrower_binary_range", WithNarrowBinaryRange(), 0, 2000, -1500},
        TorqueWordsCase{"a_range_beyond_16_bits_still_gives_16_bit_words", WithHugeBinaryRange(), 0, 32767, -32768},
        TorqueWordsCase{"non_finite_offset_is_refused", VoltsAxis(kNaN, 0), kTestMoveBadValue, 0, 0},
        TorqueWordsCase{"infinite_secondary_is_refused", BinaryAxis(0, -INFINITY), kTestMoveBadValue, 0, 0},
        TorqueWordsCase{"non_finite_limit_is_refused", WithNaNLimit(), kTestMoveBadValue, 0, 0}),
    [](const testing::TestParamInfo<TorqueWordsCase>& info) { return info.param.name; });

class TestMoveOnBoard : public DialogTest {
protected:
    // The `count` data words of the last packet of `command`, before its closing word.
    static std::vector<std::uint16_t> LastPacketData(std::uint16_t command, std::size_t count) {
        std::vector<std::uint16_t> data;
        for (const sim::PacketRecord& p : Board(kCurrentBoard)->packet_log())
            if (p.command() == command && p.words.size() > count + 2)
                data.assign(p.words.end() - static_cast<std::ptrdiff_t>(count) - 1, p.words.end() - 1);
        return data;
    }
};

TEST_F(TestMoveOnBoard, ChecksTheBoardsStateBeforeAMove) {
    EXPECT_EQ(CheckTestMoveBoard(kCurrentBoard), kTestMovePowerUp) << "board 1 starts in its power-up state";
    ASSERT_EQ(qvmcdrev::drev_clear_pu_status(kCurrentBoard), 0);
    EXPECT_EQ(CheckTestMoveBoard(kCurrentBoard), 0);
    Board(kCurrentBoard)->stick_csr_bits(CSR_BOARD_FAILURE, 0);
    EXPECT_EQ(CheckTestMoveBoard(kCurrentBoard), kTestMoveBoardFailure);
    Board(kCurrentBoard)->stick_csr_bits(0, CSR_READY_TO_RECEIVE);
    EXPECT_EQ(CheckTestMoveBoard(kCurrentBoard), kTestMoveNotReady);
    Board(kCurrentBoard)->stick_csr_bits(0, 0);
    EXPECT_LT(CheckTestMoveBoard(0), 0) << "a board that cannot be read gives the read's status";
}

TEST_F(TestMoveOnBoard, LoadsTheWordsItFormsAndSendsNothingForANonFiniteValue) {
    ASSERT_EQ(qvmcdrev::drev_clear_pu_status(kCurrentBoard), 0);
    Board(kCurrentBoard)->set_logging(true);
    ServoTuneGains g{};
    g.proportionalGain = 40000.7;
    g.derivativeGain = 250;
    g.derivativeSamplingPeriod = 2;
    g.integrationLimit = 1000;
    ASSERT_EQ(LoadTestMovePidWords(kCurrentBoard, 1, g), 0);
    EXPECT_EQ(LastPacketData(kLoadPidCommand, 8), (std::vector<std::uint16_t>{40000, 0, 1000, 250, 2, 0, 0, 0}));
    ASSERT_EQ(LoadTestMoveTorqueOffsets(kCurrentBoard, 1, VoltsAxis(0.5, -0.25)), 0);
    EXPECT_EQ(LastPacketData(kLoadTorqueOffsetCommand, 2),
              (std::vector<std::uint16_t>{1638, static_cast<std::uint16_t>(-819)}));

    Board(kCurrentBoard)->clear_logs();
    g.integralGain = INFINITY;
    EXPECT_EQ(LoadTestMovePidWords(kCurrentBoard, 1, g), kTestMoveBadValue);
    EXPECT_EQ(LoadTestMoveTorqueOffsets(kCurrentBoard, 1, VoltsAxis(kNaN, 0)), kTestMoveBadValue);
    EXPECT_TRUE(Board(kCurrentBoard)->packet_log().empty()) << "nothing sent";
    Board(kCurrentBoard)->set_logging(false);
}

TEST_F(TestMoveOnBoard, TakesAnsweredRecordsAsTheyAre) {
    ServoTuneGains g{1, 2, 3, 4, 5, 6, 7, 8, 1};
    TorqueOffsetInfo t = VoltsAxis(0.5, 0.25);
    t.answered = 1;
    store->journal_clear();
    const LoopSnapshot s = CompleteLoopSnapshot(kCurrentBoard, 1, g, t);
    EXPECT_EQ(s.gains.proportionalGain, 1);
    EXPECT_EQ(s.gains.velocityGain, 8);
    EXPECT_EQ(s.torque.primaryOffset, 0.5);
    EXPECT_EQ(s.torque.unitsAreVolts, 1);
    EXPECT_TRUE(journal().empty());
}

TEST_F(TestMoveOnBoard, ReadsUnansweredRecordsFromTheStoreWithoutWritingOrSavingIt) {
    ASSERT_EQ(qvmcinit::set_f64(kCurrentBoard, 2, SETTING_TORQUE_OFFSET_PRIMARY, 0.5), 0);
    store->journal_clear();
    LoopSnapshot s = CompleteLoopSnapshot(kCurrentBoard, 2, ServoTuneGains{}, TorqueOffsetInfo{});
    // The store's default gains.
    EXPECT_EQ(s.gains.proportionalGain, 30);
    EXPECT_EQ(s.gains.derivativeGain, 250);
    EXPECT_EQ(s.gains.derivativeSamplingPeriod, 2);
    EXPECT_EQ(s.gains.integrationLimit, 1000);
    EXPECT_EQ(s.gains.integralGain, 0);
    EXPECT_EQ(s.torque.unitsAreVolts, 1);
    EXPECT_DOUBLE_EQ(s.torque.primaryOffset, 0.5);
    EXPECT_EQ(std::vector<double>(s.torque.voltLimits, s.torque.voltLimits + 4),
              (std::vector<double>{-10, 10, -10, 10}));
    EXPECT_EQ(std::vector<double>(s.torque.binaryLimits, s.torque.binaryLimits + 4),
              (std::vector<double>{-32768, 32767, -32768, 32767}));
    EXPECT_EQ(TestMoveTorqueOffsets(s.torque).primary, 1638);
    EXPECT_TRUE(journal().empty()) << journal().front();

    // An axis whose torque is kept in binary units: its limits as the store gives them.
    ASSERT_EQ(qvmcinit::set_u32(kCurrentBoard, 3, SETTING_TORQUE_UNITS, 1), 0);
    ASSERT_EQ(qvmcinit::set_f64(kCurrentBoard, 3, SETTING_TORQUE_OFFSET_SECONDARY, -1000), 0);
    store->journal_clear();
    s = CompleteLoopSnapshot(kCurrentBoard, 3, ServoTuneGains{}, TorqueOffsetInfo{});
    EXPECT_EQ(s.torque.unitsAreVolts, 0);
    EXPECT_NEAR(s.torque.secondaryOffset, -1000, 1e-6);
    EXPECT_EQ(s.torque.binaryLimits[0], -32768);
    EXPECT_EQ(s.torque.binaryLimits[1], 32767);
    EXPECT_EQ(TestMoveTorqueOffsets(s.torque).secondary, -1000);
    EXPECT_TRUE(journal().empty()) << journal().front();

    // A store that cannot be read gives zeros.
    s = CompleteLoopSnapshot(0, 1, ServoTuneGains{}, TorqueOffsetInfo{});
    EXPECT_EQ(s.gains.proportionalGain, 0);
    EXPECT_EQ(s.torque.binaryLimits[1], 0);
    EXPECT_EQ(TestMoveTorqueOffsets(s.torque).status, 0);
}

// The thread side of a run, in the test's own thread: sleeps move the manual clock; the
// stop flag is raised at the `cancelAtStage`-th progress step (0: never).
class FakeRunner final : public TestMoveRunner {
public:
    bool Cancelled() const override { return cancelled; }
    void Sleep(uint32_t ms) override { ::Sleep(ms); }
    void Stage(uint32_t caption) override { stages.push_back(caption); }
    void Advance(int steps) override {
        advanced += steps;
        if (cancelAtStep && advanced >= cancelAtStep) cancelled = true;
    }
    bool cancelled = false;
    int cancelAtStep = 0;
    int advanced = 0;
    std::vector<uint32_t> stages;
};

class TestMoveRuns : public TestMoveOnBoard {
protected:
    void SetUp() override {
        TestMoveOnBoard::SetUp();
        if (HasFatalFailure()) return;
        // The default board, initialised from its settings: the store's gains are loaded.
        ASSERT_EQ(qvmcdrev::drev_initialize_controller(kCurrentBoard, nullptr), 0);
        // The store's gains damp the default axis heavily: whatever an earlier test of the
        // process left it doing dies away before this one moves it.
        ::Sleep(1000);
        Board(kCurrentBoard)->set_logging(true);
        Board(kCurrentBoard)->clear_logs();
    }
    void TearDown() override {
        if (sim::Board* board = Board(kCurrentBoard)) board->set_logging(false);
        TestMoveOnBoard::TearDown();
    }
    static LoopSnapshot StoredLoop(uint32_t axis) {
        return CompleteLoopSnapshot(kCurrentBoard, axis, ServoTuneGains{}, TorqueOffsetInfo{});
    }
    static StepRunPlan Step(double length, double samples, uint32_t axis = 1) {
        StepRunPlan plan;
        plan.board = kCurrentBoard;
        plan.axis = axis;
        plan.loop = StoredLoop(axis);
        plan.stepLength = length;
        plan.samples = samples;
        return plan;
    }
    // The proportional and derivative gains Auto Tune gives the default axis: a jog is
    // followed closely and ends at rest at once (the store's own leave a slow tail; Auto
    // Tune's integral lets the axis hunt a count at rest).
    static JogRunPlan Jog(uint32_t velocityUnits, double velocity, double acceleration) {
        JogRunPlan plan;
        plan.board = kCurrentBoard;
        plan.axis = 1;
        plan.loop = StoredLoop(1);
        plan.loop.gains.proportionalGain = 429;
        plan.loop.gains.integralGain = 0;
        plan.loop.gains.derivativeGain = 217;
        plan.loop.gains.derivativeSamplingPeriod = 3;
        plan.velocityUnits = velocityUnits;
        plan.velocity = velocity;
        plan.acceleration = plan.deceleration = acceleration;
        plan.scurveTime = 1;
        plan.filterDistance = 10;
        plan.filterTime = 10;
        plan.runStopThreshold = 2;
        plan.distance = 2000;
        plan.samples = 200;
        return plan;
    }
    static bool Sent(std::uint16_t command) {
        for (const sim::PacketRecord& p : Board(kCurrentBoard)->packet_log())
            if (p.command() == command) return true;
        return false;
    }
    static constexpr std::uint16_t kStepCommand = 86;
    // The default board's four axes on a 250 us tick.
    static constexpr ServoTiming kDefaultAxisTiming{250e-6, 0.02};
    static constexpr std::uint16_t kStartCommand = 21;
};

TEST_F(TestMoveRuns, AStepWithTheStoredGainsRisesWithoutOvershootAndSettles) {
    FakeRunner runner;
    std::vector<double> positions;
    // The stored gains damp the default axis heavily: 400 samples (1.2 s) to settle.
    ASSERT_EQ(RunStepResponse(Step(1000, 400), runner, positions), 0);
    ASSERT_EQ(positions.size(), 400u);
    EXPECT_EQ(positions.front(), 0);
    // The step follows the recording's start at once: the loop took it within its first
    // sample, as the recording shows through the board's loop.
    const ServoTuneGains stored{30, 0, 250, 2, 0, 0, 1000, 0, 1};
    const double stepAt = StepTimeOfRun(positions, 1000, stored, kDefaultAxisTiming, TransferFunction{});
    EXPECT_GE(stepAt, 0.0);
    EXPECT_LT(stepAt, kTestMoveSamplePeriodMs);
    const StepMetrics m = ComputeStepMetrics(positions, 1000, kTestMoveSamplePeriodMs, stepAt);
    EXPECT_EQ(m.overshoot, 0.0);
    EXPECT_EQ(m.peakTime, 0.0);
    EXPECT_GT(m.riseTime, 0);
    EXPECT_GT(m.settlingTime, m.riseTime);
    EXPECT_LT(m.settlingTime, 600);
    EXPECT_NEAR(positions.back(), 1000, 2);
    EXPECT_EQ(runner.stages, std::vector<uint32_t>{0});
    EXPECT_GE(runner.advanced, 8);
    EXPECT_EQ(LastPacketData(kLoadPidCommand, 8), (std::vector<std::uint16_t>{30, 0, 1000, 250, 2, 0, 0, 0}));
}

// Kp 100 with a strong integral: the axis is on the step within 180 ms, then the integral
// nudges it a count off and back now and then to the end. A count of dither is settled.
TEST_F(TestMoveRuns, ARecordedResponseThatDithersByACountIsSettledWhereItEntersTheBand) {
    FakeRunner runner;
    std::vector<double> positions;
    StepRunPlan plan = Step(1000, 200);
    plan.loop.gains = ServoTuneGains{100, 10, 0, 0, 0, 0, 1000, 0, 1};
    ASSERT_EQ(RunStepResponse(plan, runner, positions), 0);
    ASSERT_EQ(positions.size(), 200u);
    int lastChange = 0;
    for (int i = 1; i < 200; ++i)
        if (positions[static_cast<std::size_t>(i)] != positions[static_cast<std::size_t>(i - 1)]) lastChange = i;
    ASSERT_GT(lastChange * kTestMoveSamplePeriodMs, 400) << "the recording dithers late";
    for (std::size_t i = 60; i < positions.size(); ++i) ASSERT_NEAR(positions[i], 1000, 1) << i;
    const StepMetrics m = ComputeStepMetrics(
        positions, 1000, kTestMoveSamplePeriodMs,
        StepTimeOfRun(positions, 1000, plan.loop.gains, kDefaultAxisTiming, TransferFunction{}));
    EXPECT_GT(m.settlingTime, 0);
    EXPECT_LT(m.settlingTime, 180);
    EXPECT_LT(m.plotCount, 80);
}

// A step past the following-error limit the board holds (100 counts, loaded since the store's
// 1000): the board kills the axis as the step begins. The run says so and leaves the axis
// off where it stopped: the step is not ended, which would energise the axis again and
// hold it where the step began.
TEST_F(TestMoveRuns, AStepTheBoardKillsLeavesTheAxisOffWhereItStopped) {
    ASSERT_EQ(qvmcdrev::drev_load_follow_err(kCurrentBoard, 1, 100, 0xFF), 0);
    FakeRunner runner;
    std::vector<double> positions;
    bool killed = false;
    ASSERT_EQ(RunStepResponse(Step(500, 200), runner, positions, &killed), 0);
    EXPECT_TRUE(killed);
    EXPECT_EQ(positions.size(), 200u) << "the recording up to the kill and past it";
    EXPECT_EQ(qvmcautotunetest::StepCommands(Board(kCurrentBoard), 1), std::vector<std::int32_t>{500})
        << "the step is not ended";
    ::Sleep(1000);
    EXPECT_TRUE(sim::motion::probe(*Board(kCurrentBoard), 1).motor_off);
    ASSERT_EQ(qvmcdrev::drev_load_follow_err(kCurrentBoard, 1, 1000, 0xFF), 0);
}

TEST_F(TestMoveRuns, AJogRisesToItsVelocityReturnsToRestAndSendsTheAxisBack) {
    for (const bool inRpm : {false, true}) {
        SCOPED_TRACE(inRpm ? "rpm" : "counts/s");
        ASSERT_EQ(qvmcdrev::drev_reset_pos(kCurrentBoard, 1, 0, 0, 0xFF), 0);
        // 300 rpm and 50 rps/s at 2000 counts per revolution are 10000 counts/s and 100000 counts/s².
        const JogRunPlan plan = inRpm ? Jog(0, 300, 50) : Jog(1, 10000, 100000);
        FakeRunner runner;
        JogRecording recording;
        ASSERT_EQ(RunJog(plan, runner, recording), 0);
        ASSERT_EQ(recording.velocities.size(), 200u);
        const TrajectoryPlotKind kind = TrajectoryPlotKindFor(false, plan.velocityUnits, 2000);
        std::vector<double> plot;
        for (std::size_t i = 0; i < 200; ++i)
            plot.push_back(TrajectoryPlotValue(kind, recording.positions[i], recording.velocities[i], 2000));
        const double plateau = inRpm ? 300 : 10000;
        EXPECT_NEAR(plot[60], plateau, plateau * 0.02) << "mid-move";
        EXPECT_NEAR(plot.back(), 0, plateau * 0.02) << "at rest";
        EXPECT_LT(TrajectoryPlotLength(plot), 200);
        EXPECT_NEAR(recording.positions.back(), 2000, 2);
        EXPECT_EQ(runner.stages, std::vector<uint32_t>{kJogProgressCaption});
        // Sent back to 0: the axis is on its way there.
        ::Sleep(1000);
        EXPECT_NEAR(sim::motion::probe(*Board(kCurrentBoard), 1).motor_position, 0, 2);
    }
}

// A stop ends a run with nothing to show; once the run has loaded anything, the gains and
// offsets the axis held are loaded back, and the jog's axis is not sent back to 0.
TEST_F(TestMoveRuns, AStopEndsARunWithNothingToShowAndPutsBackTheLoopTheAxisHeld) {
    const LoopSnapshot standing = StoredLoop(1);
    const std::vector<std::uint16_t> standingWords{30, 0, 1000, 250, 2, 0, 0, 0};
    for (int step : {1, 4, 8}) {
        SCOPED_TRACE(step);
        Board(kCurrentBoard)->clear_logs();
        FakeRunner runner;
        runner.cancelAtStep = step;
        std::vector<double> positions;
        StepRunPlan plan = Step(1000, 50);
        plan.loop.gains.proportionalGain = 60;
        plan.loop.torque.primaryOffset = 100;  // not 0 in either unit
        plan.standing = standing;
        EXPECT_EQ(RunStepResponse(plan, runner, positions), 0);
        EXPECT_TRUE(positions.empty());
        const bool loaded = Sent(kLoadTorqueOffsetCommand);
        EXPECT_EQ(loaded, step > 1) << "nothing is loaded before the first stage";
        if (loaded) {
            EXPECT_EQ(LastPacketData(kLoadPidCommand, 8), standingWords);
            EXPECT_EQ(LastPacketData(kLoadTorqueOffsetCommand, 2), (std::vector<std::uint16_t>{0, 0}));
        }

        Board(kCurrentBoard)->clear_logs();
        JogRecording recording;
        FakeRunner jogRunner;
        jogRunner.cancelAtStep = step;
        JogRunPlan jog = Jog(1, 10000, 100000);
        jog.standing = standing;
        EXPECT_EQ(RunJog(jog, jogRunner, recording), 0);
        EXPECT_TRUE(recording.positions.empty());
        if (Sent(kLoadTorqueOffsetCommand)) {
            EXPECT_EQ(LastPacketData(kLoadPidCommand, 8), standingWords);
        }
        std::size_t starts = 0;
        for (const sim::PacketRecord& p : Board(kCurrentBoard)->packet_log()) starts += p.command() == kStartCommand;
        EXPECT_LE(starts, 1u) << "not sent back";
    }
}

TEST_F(TestMoveRuns, BadInputIsRefusedBeforeTheAxisMoves) {
    struct Bad {
        const char* what;
        double length, samples;
    };
    for (const Bad& bad : {Bad{"5000 samples", 1000, 5000}, Bad{"no samples", 1000, 0},
                           Bad{"step not a number", kNaN, 200}, Bad{"samples not a number", 1000, kNaN}}) {
        SCOPED_TRACE(bad.what);
        FakeRunner runner;
        std::vector<double> positions;
        EXPECT_EQ(RunStepResponse(Step(bad.length, bad.samples), runner, positions), kTestMoveBadValue);
        JogRunPlan jog = Jog(1, 10000, 100000);
        jog.distance = bad.length;
        jog.samples = bad.samples;
        JogRecording recording;
        EXPECT_EQ(RunJog(jog, runner, recording), kTestMoveBadValue);
        EXPECT_TRUE(runner.stages.empty());
    }
    JogRunPlan jog = Jog(1, INFINITY, 100000);
    FakeRunner runner;
    JogRecording recording;
    EXPECT_EQ(RunJog(jog, runner, recording), kTestMoveBadValue);
    EXPECT_TRUE(Board(kCurrentBoard)->packet_log().empty()) << "nothing sent";

    // A board in its power-up state: its status, nothing sent.
    Board(kCurrentBoard)->stick_csr_bits(CSR_POWER_UP_RESET, 0);
    std::vector<double> positions;
    EXPECT_EQ(RunStepResponse(Step(1000, 200), runner, positions), kTestMovePowerUp);
    EXPECT_EQ(RunJog(Jog(1, 10000, 100000), runner, recording), kTestMovePowerUp);
    Board(kCurrentBoard)->stick_csr_bits(0, 0);
    EXPECT_FALSE(Sent(kStepCommand));
    EXPECT_FALSE(Sent(kStartCommand));
}

TEST_F(TestMoveRuns, AFailingCallEndsTheRunWithItsStatusAndNoSamples) {
    // A loop whose gain or offset is not a number: refused before anything is sent.
    StepRunPlan plan = Step(1000, 50);
    plan.loop.gains.derivativeGain = kNaN;
    FakeRunner runner;
    std::vector<double> positions;
    EXPECT_EQ(RunStepResponse(plan, runner, positions), kTestMoveBadValue);
    EXPECT_TRUE(positions.empty());
    JogRunPlan jog = Jog(1, 10000, 100000);
    jog.loop.torque.secondaryOffset = INFINITY;
    JogRecording recording;
    EXPECT_EQ(RunJog(jog, runner, recording), kTestMoveBadValue);
    // So are standing gains, put back by a stop, that are not numbers, and a sample period
    // below the board's 3 ms.
    plan = Step(1000, 50);
    plan.standing = StoredLoop(1);
    plan.standing->gains.integralGain = kNaN;
    EXPECT_EQ(RunStepResponse(plan, runner, positions), kTestMoveBadValue);
    jog = Jog(1, 10000, 100000);
    jog.periodMs = 2;
    EXPECT_EQ(RunJog(jog, runner, recording), kTestMoveBadValue);
    EXPECT_TRUE(Board(kCurrentBoard)->packet_log().empty()) << "nothing sent";
    EXPECT_TRUE(runner.stages.empty());
    // An axis the board does not have: the library's status.
    const int32_t status = RunStepResponse(Step(1000, 50, 7), runner, positions);
    EXPECT_LT(status, 0);
    EXPECT_NE(status, kTestMoveBadValue);
    EXPECT_TRUE(positions.empty());
}

}  // namespace
}  // namespace qvmcdialogtest
