// Auto Tune across the axes a user may have, on a machine of its own: eight simulated boards
// whose axes the machine description sets (velocity gain x0.3 to x40, mechanical pole 10 to
// 300 rad/s) and whose stored loop update period sets the servo tick (250 us to 5 ms), each
// initialised from its settings and tuned through the motion library by the run, as the
// Servo Tune item runs it. On many of them the old first recording gain, Kp 100, is unstable
// or within 6 dB of it (velocity gain x3 and more at 250 us and at 1 ms, the default axis and
// stronger ones at 2 ms and 5 ms). Each proposal is
// held against the independent exact model of the board's loop (tests/support/board_loop.h):
// 45 to 65 degrees and 6 dB, the margins the run reports within a degree, the recording made
// at a gain whose loop holds, the small check step taken from rest and showing the step the
// exact loop takes, and a step of 50 counts overshooting within 5 points of the 60-degree
// design's on ticks up to 1 ms, where whole words can hold that design.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "auto_tune_run_fixture.h"
#include "math/step_metrics.h"

namespace qvmcdialogtest {
namespace {

// The boards and their axes: gain (x 10000 counts/s per volt), pole (rad/s).
constexpr const char* kTuningAxesMachine = R"({"boards": [
    {"board": 1, "model": "pci-h594", "params": {"type": 28, "axes": 4,
        "axis1.gain": "3000", "axis2.gain": "30000", "axis3.tau": "0.0333333333", "axis4.tau": "0.0033333333"}},
    {"board": 2, "model": "pci-h594", "params": {"type": 28, "axes": 4, "mem0": "0xFEBFD000", "mem1": "0xFD000000",
        "axis1.gain": "30000", "axis1.tau": "0.0033333333", "axis2.gain": "3000", "axis2.tau": "0.0333333333",
        "axis3.gain": "30000", "axis3.tau": "0.0333333333", "axis4.gain": "3000", "axis4.tau": "0.0033333333"}},
    {"board": 3, "model": "pci-h594", "params": {"type": 28, "axes": 4, "mem0": "0xFEBFB000", "mem1": "0xFC000000",
        "axis2.gain": "30000", "axis2.tau": "0.0033333333"}},
    {"board": 4, "model": "pci-h594", "params": {"type": 28, "axes": 4, "mem0": "0xFEBF9000", "mem1": "0xFB000000",
        "axis2.gain": "3000", "axis2.tau": "0.0333333333", "axis3.gain": "30000"}},
    {"board": 5, "model": "pci-h594", "params": {"type": 28, "axes": 4, "mem0": "0xFEBF7000", "mem1": "0xFA000000",
        "axis1.gain": "100000", "axis2.tau": "0.1", "axis3.gain": "100000", "axis3.tau": "0.0033333333",
        "axis4.gain": "3000", "axis4.tau": "0.1"}},
    {"board": 6, "model": "pci-h594", "params": {"type": 28, "axes": 4, "mem0": "0xFEBF5000", "mem1": "0xF9000000",
        "axis2.tau": "0.1", "axis3.tau": "0.0033333333", "axis4.gain": "3000"}},
    {"board": 7, "model": "pci-h594", "params": {"type": 28, "axes": 4, "mem0": "0xFEBF3000", "mem1": "0xF8000000",
        "axis2.tau": "0.1", "axis3.gain": "30000"}},
    {"board": 8, "model": "pci-h594", "params": {"type": 28, "axes": 4, "mem0": "0xFEBF1000", "mem1": "0xF7000000",
        "axis1.gain": "400000", "axis2.gain": "1000000", "axis3.gain": "300000", "axis3.tau": "0.1"}}]})";

testing::Environment* const kTuningAxesEnvironment =
    testing::AddGlobalTestEnvironment(new OwnMachine(kTuningAxesMachine));

struct AxisUnderTune {
    const char* name;
    uint32_t board, axis;
    double loopSetting;  // 3: 250 us, 7: 500 us, 8: 1 ms, 10: 2 ms, 16: 5 ms
    double gain, pole;
    testsupport::SimAxis Sim() const {
        const double tick = loopSetting < 8 ? (loopSetting + 1) * 62.5e-6 : 8 * (loopSetting - 6) * 62.5e-6;
        return {10000.0 * gain, 1.0 / pole, tick, 4};
    }
};

const AxisUnderTune kAxesUnderTune[] = {
    {"gain_0_3", 1, 1, 3, 0.3, 100},           {"gain_3", 1, 2, 3, 3, 100},
    {"pole_30", 1, 3, 3, 1, 30},               {"pole_300", 1, 4, 3, 1, 300},
    {"gain_3_pole_300", 2, 1, 3, 3, 300},      {"gain_0_3_pole_30", 2, 2, 3, 0.3, 30},
    {"gain_3_pole_30", 2, 3, 3, 3, 30},        {"gain_0_3_pole_300", 2, 4, 3, 0.3, 300},
    {"tick_500us", 3, 1, 7, 1, 100},           {"gain_3_pole_300_500us", 3, 2, 7, 3, 300},
    {"tick_1ms", 4, 1, 8, 1, 100},             {"gain_0_3_pole_30_1ms", 4, 2, 8, 0.3, 30},
    {"gain_3_1ms", 4, 3, 8, 3, 100},           {"gain_10", 5, 1, 3, 10, 100},
    {"pole_10", 5, 2, 3, 1, 10},               {"gain_10_pole_300", 5, 3, 3, 10, 300},
    {"gain_0_3_pole_10", 5, 4, 3, 0.3, 10},    {"tick_5ms", 6, 1, 16, 1, 100},
    {"pole_10_5ms", 6, 2, 16, 1, 10},          {"pole_300_5ms", 6, 3, 16, 1, 300},
    {"gain_0_3_5ms", 6, 4, 16, 0.3, 100},      {"tick_2ms", 7, 1, 10, 1, 100},
    {"pole_10_2ms", 7, 2, 10, 1, 10},          {"gain_3_2ms", 7, 3, 10, 3, 100},
    {"gain_40", 8, 1, 3, 40, 100},             {"gain_30_pole_10", 8, 3, 3, 30, 10},
    {"default", 8, 4, 3, 1, 100},
};
// Velocity gain x100 at 250 us: even the first recording gain, Kp 20, runs away.
constexpr AxisUnderTune kFastestAxis = {"gain_100", 8, 2, 3, 100, 100};

class AutoTuneAxes : public AutoTuneRunTest, public testing::WithParamInterface<AxisUnderTune> {
protected:
    // The board of the case on its servo tick, initialised from its settings.
    void Prepare(const AxisUnderTune& c) {
        for (uint32_t axis = 1; axis <= 4; ++axis)
            ASSERT_EQ(qvmcinit::set_f64(static_cast<int32_t>(c.board), axis, SETTING_LOOP_UPDATE_PERIOD, c.loopSetting), 0);
        ASSERT_EQ(qvmcinit::save(static_cast<int32_t>(c.board)), 0);
        ASSERT_NO_FATAL_FAILURE(InitialiseBoard(c.board));
        double stored = 0;
        ASSERT_EQ(qvmcinit::get_f64(static_cast<int32_t>(c.board), 1, SETTING_LOOP_UPDATE_PERIOD, &stored), 0);
        ASSERT_EQ(stored, c.loopSetting);
    }
    // The overshoot, per cent, of a step of 50 counts under `gains`, through the library.
    static double SmallStepOvershoot(const AxisUnderTune& c, const ServoTuneGains& gains) {
        const auto b = static_cast<int32_t>(c.board), a = static_cast<int32_t>(c.axis);
        // One sample a servo tick at most.
        const int32_t periodMs = std::max(3, static_cast<int32_t>(std::ceil(c.Sim().tick * 1000.0)));
        EXPECT_EQ(SendGains(b, a, gains), 0);
        EXPECT_EQ(qvmcdrev::drev_reset_pos(b, a, 0, 0, 0xFF), 0);
        EXPECT_EQ(qvmcdrev::drev_set_op_mode(b, a, 0), 0);
        EXPECT_EQ(qvmcdrev::drev_load_target_pos(b, a, 0, 0xFF), 0);
        EXPECT_EQ(qvmcdrev::drev_start(b, a, 0), 0);
        ::Sleep(500);
        EXPECT_EQ(qvmcdrev::drev_acquire_trajectory_data(b, 1 << a, 200, periodMs), 0);
        EXPECT_EQ(qvmcdrev::drev_load_step_response(b, a, 50, 0xFF), 0);
        double peak = 0;
        for (int i = 0; i < 200; ++i) {
            ::Sleep(static_cast<DWORD>(periodMs));
            int32_t data[2] = {};
            EXPECT_EQ(qvmcdrev::drev_read_trajectory_data_rtn(b, data), 0);
            peak = std::max(peak, static_cast<double>(data[0]));
        }
        EXPECT_EQ(qvmcdrev::drev_load_step_response(b, a, 0, 0xFF), 0);
        ::Sleep(1000);
        return std::max(0.0, (peak - 50.0) * 2.0);
    }
};

TEST_P(AutoTuneAxes, ProposesASafeSixtyDegreeLoopForTheAxis) {
    const AxisUnderTune& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Prepare(c));
    const AutoTuneSettings settings = SettingsOf(c.board, c.axis);
    EXPECT_NEAR(settings.servoPeriod, c.Sim().tick, 1e-12);
    const AutoTuneOutcome out = Run(c.board, c.axis, settings, false);
    ASSERT_FALSE(out.refusal) << static_cast<int>(*out.refusal);
    EXPECT_TRUE(out.errors.empty()) << out.errors[0];
    ASSERT_TRUE(out.gains && out.outcome && out.model);
    ASSERT_EQ(out.steps.size(), 2u) << "the recording and the check step";
    const ServoTuneGains& g = *out.gains;
    AxisMotor motor;
    ASSERT_TRUE(MotorOf(*out.model, motor));
    EXPECT_NEAR(motor.velocityGain, c.Sim().WordGain(), 0.02 * c.Sim().WordGain());
    EXPECT_NEAR(motor.timeConstant, c.Sim().tau, 0.06 * c.Sim().tau);

    // The recording's loop held: the gain it was made with is stable, with 6 dB to spare on
    // the axes the first gain is sized for (up to ten times the default's velocity gain).
    const std::vector<double> recordingGains = RecordingGains(c.board, c.axis);
    ASSERT_FALSE(recordingGains.empty());
    const testsupport::LoopMargins recording =
        testsupport::ExactMargins(c.Sim(), {recordingGains.back(), 0, 0, 1});
    ASSERT_TRUE(recording.gain);
    EXPECT_GE(*recording.gain, c.gain <= 10.0 ? 6.0 : 0.5) << "recorded at Kp " << recordingGains.back();

    const testsupport::LoopMargins exact = testsupport::ExactMargins(c.Sim(), BoardGainsOf(g));
    ASSERT_TRUE(exact.phase && exact.gain) << Text(g);
    EXPECT_EQ(exact.crossings, 1) << Text(g);
    EXPECT_GE(*exact.phase, 45.0) << Text(g);
    EXPECT_LE(*exact.phase, 65.0) << Text(g);
    EXPECT_GE(*exact.gain, 6.0) << Text(g);
    EXPECT_FALSE(out.outcome->lowered);
    EXPECT_NEAR(out.outcome->phaseMargin, *exact.phase, 1.0) << Text(g);
    EXPECT_NEAR(out.outcome->gainMargin, *exact.gain, 0.5) << Text(g);

    // The check step: small, from rest, with the tick the loop took it at (within the tick after
    // its 20 ms lead, or 2 ms: a step of a few tens of counts on an axis dithering by a count
    // at rest shows its tick less sharply), showing the step the exact loop takes from rest
    // under the gains proposed.
    const CTuneStepResult& check = out.steps[1];
    ASSERT_EQ(check.samples.size(), static_cast<std::size_t>(kAutoTuneSamples));
    EXPECT_EQ(check.stepSize, CheckDistance(out.steps[0].stepSize, g.proportionalGain));
    ASSERT_GE(check.stepAtMs, 20.0);
    EXPECT_LE(check.stepAtMs, 20.0 + std::max(2.0, c.Sim().tick * 1000.0));
    const double band = std::max(1.0, 0.02 * std::fabs(check.stepSize));
    for (std::size_t k = 0; k * check.samplePeriodMs < check.stepAtMs; ++k)
        EXPECT_LE(std::fabs(check.samples[k]), band) << "at rest before the step: sample " << k;
    const StepMetrics shown = ComputeStepMetrics(check.samples, check.stepSize, check.samplePeriodMs, check.stepAtMs);
    // The exact loop's step sampled as the check step was: sample k at the first tick at or
    // after k periods, the step at its tick.
    const double tick = c.Sim().tick, period = check.samplePeriodMs * 0.001, stepAt = check.stepAtMs * 0.001;
    const std::vector<double> made = testsupport::SimulatedBoardStep(
        c.Sim(), BoardGainsOf(g), g.integrationLimit, check.stepSize, static_cast<int>(std::lround(2.0 / tick)));
    std::vector<double> exactSamples;
    for (std::size_t k = 0; k < made.size() && k * period < 2.0; ++k) {
        const double since = static_cast<double>(k) * period - stepAt;
        const auto at = static_cast<std::size_t>(std::max(0.0, std::ceil(since / tick - 1e-6)));
        exactSamples.push_back(since < 0 ? 0.0 : made[std::min(at, made.size() - 1)]);
    }
    const StepMetrics expected =
        ComputeStepMetrics(exactSamples, check.stepSize, check.samplePeriodMs, check.stepAtMs);
    EXPECT_NEAR(shown.overshoot, expected.overshoot, 1.0) << Text(g);
    EXPECT_NEAR(shown.riseTime, expected.riseTime, check.samplePeriodMs) << Text(g);

    const testsupport::ReferenceDesign reference = testsupport::SixtyDegreeDesign(c.Sim(), g.derivativeSamplingPeriod);
    ASSERT_GT(reference.gains.kp, 0.0);
    ServoTuneGains referenceWords = g;
    referenceWords.proportionalGain = std::trunc(reference.gains.kp);
    referenceWords.integralGain = std::trunc(reference.gains.ki);
    referenceWords.derivativeGain = std::trunc(reference.gains.kd);
    const double ours = SmallStepOvershoot(c, g);
    // From 2 ms on, 50 counts are a few counts a tick and the peak is the encoder's rounding;
    // and the design's gains are a few words, which truncated may no longer hold it.
    const testsupport::LoopMargins referenceHeld = testsupport::ExactMargins(c.Sim(), BoardGainsOf(referenceWords));
    if (c.Sim().tick <= 1e-3 && referenceHeld.phase && std::fabs(*referenceHeld.phase - 60.0) <= 5.0) {
        const double theirs = SmallStepOvershoot(c, referenceWords);
        EXPECT_NEAR(ours, theirs, 5.0) << Text(g) << " against " << Text(referenceWords);
    }
    std::printf("%-22s recorded at Kp %.0f; %s: %.1f deg %.1f dB at %.0f rad/s; check step %.1f %% rise %.0f ms "
                "(exact %.1f %%, %.0f ms); 50 counts %.0f %%\n",
                c.name, recordingGains.back(), Text(g).c_str(), *exact.phase, *exact.gain, exact.crossover,
                shown.overshoot, shown.riseTime, expected.overshoot, expected.riseTime, ours);
}

INSTANTIATE_TEST_SUITE_P(Table, AutoTuneAxes, testing::ValuesIn(kAxesUnderTune),
                         [](const testing::TestParamInfo<AxisUnderTune>& info) { return info.param.name; });

// An axis so fast that the first recording gain runs away, with its following-error limit
// raised out of the way: the run halves the gain after each runaway until the recording
// holds, and proposes a loop that keeps 45 degrees and 6 dB.
TEST_F(AutoTuneAxes, AnAxisWhoseFirstRecordingRunsAwayIsRecordedAtAGainItHolds) {
    const AxisUnderTune& c = kFastestAxis;
    ASSERT_NO_FATAL_FAILURE(Prepare(c));
    ASSERT_EQ(qvmcdrev::drev_load_follow_err(static_cast<int32_t>(c.board), static_cast<int32_t>(c.axis), 32767, 0xFF), 0);
    AutoTuneSettings settings = SettingsOf(c.board, c.axis);
    settings.followingLimit = 32767;
    const AutoTuneOutcome out = Run(c.board, c.axis, settings, false);
    ASSERT_FALSE(out.refusal) << static_cast<int>(*out.refusal);
    ASSERT_TRUE(out.gains);
    const std::vector<double> gains = RecordingGains(c.board, c.axis);
    ASSERT_GE(gains.size(), 2u);
    EXPECT_EQ(gains.front(), FirstRecordingGain(c.Sim().tick));
    const testsupport::LoopMargins first = testsupport::ExactMargins(c.Sim(), {gains.front(), 0, 0, 1});
    ASSERT_TRUE(first.gain);
    EXPECT_LT(*first.gain, 0.0) << "the first recording's loop is unstable";
    for (std::size_t i = 1; i < gains.size(); ++i) EXPECT_EQ(gains[i], std::max(1.0, std::trunc(gains[i - 1] / 2)));
    const testsupport::LoopMargins held = testsupport::ExactMargins(c.Sim(), {gains.back(), 0, 0, 1});
    ASSERT_TRUE(held.gain);
    EXPECT_GE(*held.gain, 3.0) << "recorded at Kp " << gains.back();
    const testsupport::LoopMargins exact = testsupport::ExactMargins(c.Sim(), BoardGainsOf(*out.gains));
    ASSERT_TRUE(exact.phase && exact.gain) << Text(*out.gains);
    EXPECT_EQ(exact.crossings, 1);
    EXPECT_GE(*exact.phase, 45.0) << Text(*out.gains);
    EXPECT_GE(*exact.gain, 6.0) << Text(*out.gains);
}

// An axis too fast for the slowest servo tick (velocity gain x100 at 5 ms: Kp 1, the lowest
// gain, already swings it away): refused as oscillating under the board's loop, whatever its
// following-error limit, since a higher limit would not let it tune; nothing is stored.
TEST_F(AutoTuneAxes, AnAxisThatSwingsAwayAtTheLowestGainIsRefusedAsOscillatingWhateverItsLimit) {
    const AxisUnderTune c = {"gain_100_5ms", kFastestAxis.board, kFastestAxis.axis, 16, 100, 100};
    ASSERT_NO_FATAL_FAILURE(Prepare(c));
    const testsupport::LoopMargins lowest = testsupport::ExactMargins(c.Sim(), {1, 0, 0, 1});
    ASSERT_TRUE(lowest.gain);
    ASSERT_LT(*lowest.gain, 0.0) << "Kp 1 is unstable";
    for (const double limit : {1000.0, 32767.0}) {
        SCOPED_TRACE(limit);
        const auto b = static_cast<int32_t>(c.board), a = static_cast<int32_t>(c.axis);
        ASSERT_EQ(qvmcdrev::drev_load_follow_err(b, a, static_cast<int32_t>(limit), 0xFF), 0);
        ASSERT_EQ(qvmcdrev::drev_halt(b, a, 0), 0) << "energised again after the last refusal";
        AutoTuneSettings settings = SettingsOf(c.board, c.axis);
        settings.followingLimit = limit;
        store->journal_clear();
        const AutoTuneOutcome out = Run(c.board, c.axis, settings, true);
        ASSERT_TRUE(out.refusal);
        EXPECT_EQ(*out.refusal, AutoTuneRefusal::Oscillates);
        EXPECT_FALSE(out.gains);
        EXPECT_TRUE(journal().empty()) << "nothing stored";
    }
}

}  // namespace
}  // namespace qvmcdialogtest
