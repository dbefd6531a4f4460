// The auto-tune run on the simulated board, without its page: the gains it forms from a
// search's proposal, and a whole run on the default axis of a board initialised from its
// settings.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auto_tune_run_fixture.h"
#include "drev_binding.h"
#include "math/servo_tune_words.h"
#include "settings/binding.h"
#include "tune_run_fixture.h"
#include "workers/auto_tune_run.h"

namespace qvmcdialogtest {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

AutoTuneGainLimits WideLimits() { return WideAutoTuneLimits(); }

struct ScaleCase {
    const char* what;
    PidGains proposal;
    double ratio;
    uint32_t secondary;
    AutoTuneGainLimits limits;
    int32_t status;
    double kp, ki, kd, td, kv;
};

TEST(AutoTuneGains, ScaleLimitTruncateAndRefuseTheSearchsProposal) {
    const AutoTuneGainLimits wide = WideLimits();
    AutoTuneGainLimits smallMax = wide;
    smallMax.kp = 50;
    smallMax.kd = 7;
    smallMax.td = 3;
    AutoTuneGainLimits noKp = wide;
    noKp.kp = 0;  // a maximum that could not be read
    AutoTuneGainLimits nanKi = wide;
    nanKi.ki = kNaN;
    AutoTuneGainLimits huge = wide;
    huge.kp = 1e9;
    const ScaleCase cases[] = {
        {"ratio 2 halves Ki and doubles Kd", {100.5, 10, 10, 3.9}, 2.0, 0, wide, 0, 100, 5, 20, 3, 0},
        {"ratio 0 clears Ki and Kd", {100, 10, 10, 3}, 0.0, 0, wide, 0, 100, 0, 0, 3, 0},
        {"a ratio that is not finite counts as 0", {100, 10, 10, 3}, kNaN, 0, wide, 0, 100, 0, 0, 3, 0},
        {"an infinite ratio counts as 0", {100, 10, 10, 3}, kInf, 0, wide, 0, 100, 0, 0, 3, 0},
        {"gains above their maxima become the maxima", {80, 1, 10, 6}, 1.0, 0, smallMax, 0, 50, 1, 7, 3, 0},
        {"negative gains become 0", {40, -3, -2, -1}, 1.0, 0, wide, 0, 40, 0, 0, 0, 0},
        {"a secondary feedback moves Kd to Kv", {40, 1, 30, 2}, 1.0, 1, wide, 0, 40, 1, 0, 2, 30},
        {"Kv is limited by its own maximum", {40, 1, 30, 2}, 1.0, 1, [&] { auto l = wide; l.kv = 9; return l; }(), 0,
         40, 1, 0, 2, 9},
        {"words saturate instead of wrapping", {70000.7, 1, 1, 1}, 1.0, 0, huge, 0, 65535, 1, 1, 1, 0},
        {"an unreadable Kp maximum leaves no gain", {100, 1, 1, 1}, 1.0, 0, noKp, kAutoTuneNoGains, 0, 0, 0, 0, 0},
        {"Kp below one leaves no gain", {0.6, 1, 1, 1}, 1.0, 0, wide, kAutoTuneNoGains, 0, 0, 0, 0, 0},
        {"a proposal that is not finite", {kNaN, 1, 1, 1}, 1.0, 0, wide, kAutoTuneNoGains, 0, 0, 0, 0, 0},
        {"a maximum that is not a number", {100, 1, 1, 1}, 1.0, 0, nanKi, kAutoTuneNoGains, 0, 0, 0, 0, 0},
    };
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(c.what);
        AutoTuneSettings settings;
        settings.gainRateRatio = c.ratio;
        settings.secondaryFeedback = c.secondary;
        settings.limits = c.limits;
        ServoTuneGains gains{-1, -1, -1, -1, 5, 6, 1000, -1, 1};
        const ServoTuneGains before = gains;
        EXPECT_EQ(ScaleProposedGains(c.proposal, settings, gains), c.status);
        if (c.status != 0) {
            EXPECT_EQ(std::memcmp(&gains, &before, sizeof gains), 0) << "untouched";
            continue;
        }
        EXPECT_EQ(gains.proportionalGain, c.kp);
        EXPECT_EQ(gains.integralGain, c.ki);
        EXPECT_EQ(gains.derivativeGain, c.kd);
        EXPECT_EQ(gains.derivativeSamplingPeriod, c.td);
        EXPECT_EQ(gains.velocityGain, c.kv);
        EXPECT_EQ(gains.accelerationFeedforwardGain, 0.0);
        EXPECT_EQ(gains.velocityFeedforwardGain, 0.0);
        EXPECT_EQ(gains.integrationLimit, 1000.0) << "kept as read";
        EXPECT_EQ(gains.answered, 1);
    }
}

// The sample period of a recorded step at each servo tick the loop update periods 0 to 16
// give (62.5 us to 5 ms): whole milliseconds, at least 3, and from a 1 ms tick on a whole
// number of ticks, as the board takes a sample at the first tick at or after its time; 3 ms
// for the shorter ticks and for a tick not known.
TEST(AutoTuneGains, ARecordedStepIsSampledOnTheServoTicks) {
    const int32_t expected[17] = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 5, 3, 7, 4, 9, 5};
    for (int loop = 0; loop <= 16; ++loop) {
        SCOPED_TRACE(loop);
        const double tickMs = ServoTimingOf(loop, 4, 0).tick * 1000.0;
        const int32_t period = CheckSamplePeriodMs(tickMs / 1000.0);
        EXPECT_EQ(period, expected[loop]) << "tick " << tickMs << " ms";
        if (tickMs >= 1.0) {
            EXPECT_NEAR(std::remainder(period, tickMs), 0.0, 1e-9) << "on the ticks";
        }
    }
    for (const double unknown : {0.0, -0.001, kNaN, kInf}) EXPECT_EQ(CheckSamplePeriodMs(unknown), 3);
}

// A killed step ran away when its recording shows the axis farther from the target than the
// step and the limit together: until the kill the axis lies within the limit of its command
// (the target, or where the step began), so anything farther is travel after it, carried by
// the loop's speed. Then the recorded position farthest from the target; else nothing.
TEST(KilledStep, RanAwayOnlyFartherFromTheTargetThanTheStepAndTheLimitTogether) {
    struct Case {
        const char* what;
        std::vector<double> samples;
        double step, limit;
        std::optional<double> reached;
    };
    const Case cases[] = {
        {"velocity gain x1000: driven away at once", {0, 0, 500, 9000, 24000, 24998, 24998}, 980, 1000, 24998},
        {"the farthest sample, wherever it lies", {0, 30000, 25000}, 980, 1000, 30000},
        {"killed standing as the step began", {0, 0, 0, 0}, 980, 100, std::nullopt},
        {"killed at the top of a swing past the limit", {0, 980, 1990, 2100, 2100}, 980, 1000, std::nullopt},
        {"as far as the step and the limit together", {0, 2960}, 980, 1000, std::nullopt},
        {"a count farther", {0, 2961}, 980, 1000, 2961},
        {"away behind where it began", {0, -1001}, 980, 1000, -1001},
        {"the limit behind where it began", {0, -1000}, 980, 1000, std::nullopt},
        {"a step backward, run away forward", {0, 2961}, -980, 1000, 2961},
        {"a step backward, run away backward", {0, -2961}, -980, 1000, -2961},
        {"a step backward, within the bound", {0, -2960}, -980, 1000, std::nullopt},
        {"no limit: the step alone", {0, 1961}, 980, 0, 1961},
        {"no limit, within the step", {0, 1960}, 980, 0, std::nullopt},
        {"a limit that is not a number counts as none", {0, 1961}, 980, kNaN, 1961},
        {"samples that are not numbers are passed over", {kNaN, 0, kInf, 24998}, 980, 1000, 24998},
        {"nothing recorded", {}, 980, 1000, std::nullopt},
        {"nothing but samples that are not numbers", {kNaN, -kInf}, 980, 1000, std::nullopt},
        {"a step that is not a number", {0, 24998}, kNaN, 1000, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RunawayReach(c.samples, c.step, c.limit), c.reached);
    }
}

using qvmcautotunetest::FiguresOf;
using qvmcautotunetest::StepFigures;

// The default axis: 10000 counts/s per volt at 3276.8 DAC words per volt, tau 10 ms.
constexpr double kAxisVelocityGain = 10000.0 / 3276.8;
constexpr double kAxisTau = 0.01;

class AutoTuneDefaultAxis : public AutoTuneRunTest {
protected:
    void SetUp() override {
        AutoTuneRunTest::SetUp();
        if (HasFatalFailure()) return;
        InitialiseBoard(kCurrentBoard);
    }
    AutoTuneSettings DefaultSettings() { return SettingsOf(kCurrentBoard, 1); }
    AutoTuneOutcome Run(const AutoTuneSettings& settings, bool save = true,
                        const std::function<void(std::uint64_t worker)>& meanwhile = {}, double distance = 1000.0) {
        return AutoTuneRunTest::Run(kCurrentBoard, 1, settings, save, meanwhile, distance);
    }
    std::vector<std::uint16_t> LastGainWords(int axis) { return AutoTuneRunTest::LastGainWords(kCurrentBoard, axis); }
};

// The gains it proposes keep 55 to 65 degrees and at least 6 dB on the board's loop around
// the default axis (the independent exact model), as the run read them; the board gets
// them, the store keeps them, and both recorded steps come with the tick the loop took the
// step at.
TEST_F(AutoTuneDefaultAxis, ARunProposesTheSixtyDegreeLoopSendsStoresAndHandsItBack) {
    const AutoTuneSettings settings = DefaultSettings();
    ASSERT_EQ(settings.startStatus, 0);
    EXPECT_DOUBLE_EQ(settings.servoPeriod, 250e-6);
    const AutoTuneOutcome out = Run(settings);
    EXPECT_TRUE(out.errors.empty()) << out.errors[0];
    EXPECT_FALSE(out.refusal);
    ASSERT_EQ(out.steps.size(), 2u);
    for (const CTuneStepResult& step : out.steps) {
        // 20 ms after the recording began, on a servo tick, and within the tick after it.
        EXPECT_GE(step.stepAtMs, 20.0);
        EXPECT_LE(step.stepAtMs, 21.0);
    }
    // The recording every 5 ms; the check step as the Step Response page records its own.
    EXPECT_EQ(out.steps[0].samplePeriodMs, 5);
    EXPECT_EQ(out.steps[1].samplePeriodMs, 3);
    ASSERT_TRUE(out.gains.has_value());
    ASSERT_TRUE(out.outcome.has_value());
    const ServoTuneGains& g = *out.gains;
    EXPECT_EQ(g.answered, 1);
    EXPECT_EQ(g.derivativeSamplingPeriod, 3.0) << "smoothness 0.5";
    EXPECT_EQ(LastGainWords(1), WordsOf(g));
    const testsupport::LoopMargins exact = testsupport::ExactMargins({}, BoardGainsOf(g));
    ASSERT_TRUE(exact.phase && exact.gain) << Text(g);
    EXPECT_EQ(exact.crossings, 1);
    EXPECT_GE(*exact.phase, 55.0) << Text(g);
    EXPECT_LE(*exact.phase, 65.0) << Text(g);
    EXPECT_GE(*exact.gain, 6.0) << Text(g);
    EXPECT_FALSE(out.outcome->lowered);
    EXPECT_NEAR(out.outcome->phaseMargin, *exact.phase, 1.0);
    EXPECT_NEAR(out.outcome->gainMargin, *exact.gain, 0.5);
    EXPECT_NEAR(out.outcome->crossover, exact.crossover, 0.03 * exact.crossover);

    char line[80];
    std::vector<std::string> expected;
    const std::pair<int, double> writes[] = {{18, g.proportionalGain}, {19, g.integralGain}, {20, g.derivativeGain},
                                             {23, 0.0}, {24, 0.0}, {25, 0.0}, {22, g.derivativeSamplingPeriod},
                                             {143, 0.5}};
    for (const auto& [attribute, value] : writes) {
        std::snprintf(line, sizeof line, "SetF64(1,1,%d,%g)=0", attribute, value);
        expected.push_back(line);
    }
    expected.insert(expected.end(), {"SetU32(1,1,144,0)=0", "SetU32(1,0,139,4)=0", "Save(1)=0"});
    EXPECT_EQ(journal(), expected);
}

TEST_F(AutoTuneDefaultAxis, TheAxisItIdentifiesIsTheSimulatedMotor) {
    const AutoTuneOutcome out = Run(DefaultSettings());
    ASSERT_TRUE(out.model.has_value());
    AxisMotor motor;
    ASSERT_TRUE(MotorOf(*out.model, motor));
    EXPECT_NEAR(motor.velocityGain, kAxisVelocityGain, 0.01 * kAxisVelocityGain);
    EXPECT_NEAR(motor.timeConstant, kAxisTau, 0.02 * kAxisTau);
}

// Ten runs from the store's gains, each started at another phase of the servo ticks and the
// recording's samples: the same loop each time, within 45 to 65 degrees and 6 dB.
TEST_F(AutoTuneDefaultAxis, TenRunsGiveTheSameLoopWhereverTheStepFalls) {
    double lowest = 1e9, highest = -1e9;
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        plat::Clock::advance(1'000'000 + 537u * static_cast<unsigned>(i));
        const AutoTuneOutcome out = Run(DefaultSettings(), false);
        ASSERT_TRUE(out.gains.has_value());
        const testsupport::LoopMargins exact = testsupport::ExactMargins({}, BoardGainsOf(*out.gains));
        ASSERT_TRUE(exact.phase && exact.gain) << Text(*out.gains);
        EXPECT_GE(*exact.phase, 45.0) << Text(*out.gains);
        EXPECT_LE(*exact.phase, 65.0) << Text(*out.gains);
        EXPECT_GE(*exact.gain, 6.0) << Text(*out.gains);
        lowest = std::min(lowest, *exact.phase);
        highest = std::max(highest, *exact.phase);
    }
    EXPECT_LE(highest - lowest, 10.0) << lowest << " to " << highest;
}

// A step of 1000 counts of axis 1 measured through the motion library as a program would:
// the axis held at 0, positions recorded every 5 ms, the step 20 ms after the recording
// began (sample 4). Overshoot in per cent and the time from the step until the position
// stays within 2 % of it (and a count), in ms.
StepFigures MeasureDefaultAxisStep() {
    constexpr int32_t kSamples = 400, kPeriodMs = 5, kStepSample = 4, kStep = 1000;
    StepFigures f;
    EXPECT_EQ(qvmcdrev::drev_reset_pos(kCurrentBoard, 1, 0, 0, 0xFF), 0);
    EXPECT_EQ(qvmcdrev::drev_set_op_mode(kCurrentBoard, 1, 0), 0);
    EXPECT_EQ(qvmcdrev::drev_load_target_pos(kCurrentBoard, 1, 0, 0xFF), 0);
    EXPECT_EQ(qvmcdrev::drev_start(kCurrentBoard, 1, 0), 0);
    ::Sleep(500);
    EXPECT_EQ(qvmcdrev::drev_acquire_trajectory_data(kCurrentBoard, 1 << 1, kSamples, kPeriodMs), 0);
    ::Sleep(kStepSample * kPeriodMs);
    EXPECT_EQ(qvmcdrev::drev_load_step_response(kCurrentBoard, 1, kStep, 0xFF), 0);
    std::vector<double> y;
    for (int32_t i = 0; i < kSamples; ++i) {
        ::Sleep(kPeriodMs);
        int32_t data[2] = {};
        EXPECT_EQ(qvmcdrev::drev_read_trajectory_data_rtn(kCurrentBoard, data), 0);
        y.push_back(data[0]);
    }
    EXPECT_EQ(qvmcdrev::drev_load_step_response(kCurrentBoard, 1, 0, 0xFF), 0);
    ::Sleep(1000);
    double peak = 0;
    int32_t last = kStepSample;
    for (int32_t i = kStepSample; i < kSamples; ++i) {
        peak = std::max(peak, y[static_cast<std::size_t>(i)]);
        if (std::fabs(y[static_cast<std::size_t>(i)] - kStep) > std::max(1.0, 0.02 * kStep)) last = i + 1;
    }
    f.overshoot = std::max(0.0, (peak - kStep) * 100.0 / kStep);
    f.settlingMs = static_cast<double>(last - kStepSample) * kPeriodMs;
    return f;
}

// From the gains the store starts with, and from a proportional-only loop: the tuned axis
// settles a step of 1000 counts sooner, with at most 2 points more overshoot than the stored
// gains and less than Kp alone.
TEST_F(AutoTuneDefaultAxis, TheTunedAxisSettlesSoonerThanFromTheStoredGainsOrKpAlone) {
    struct Start {
        const char* what;
        std::optional<ServoTuneGains> gains;  // none: as the store gives them
        bool lessOvershoot;
    };
    const Start starts[] = {{"the store's defaults", std::nullopt, false},
                            {"Kp 30 alone", ServoTuneGains{30, 0, 0, 0, 0, 0, 1000, 0, 1}, true}};
    for (const Start& start : starts) {
        SCOPED_TRACE(start.what);
        AutoTuneSettings settings = DefaultSettings();
        if (start.gains) settings.startGains = *start.gains;
        ASSERT_EQ(SendGains(kCurrentBoard, 1, settings.startGains), 0);
        const StepFigures before = MeasureDefaultAxisStep();
        const AutoTuneOutcome out = Run(settings, false);
        ASSERT_TRUE(out.gains.has_value());
        const StepFigures after = MeasureDefaultAxisStep();
        const std::string figures = std::to_string(before.overshoot) + " % in " + std::to_string(before.settlingMs) +
                                    " ms -> " + std::to_string(after.overshoot) + " % in " +
                                    std::to_string(after.settlingMs) + " ms";
        EXPECT_LT(after.settlingMs, before.settlingMs) << figures;
        EXPECT_LE(after.overshoot, before.overshoot + 2.0) << figures;
        if (start.lessOvershoot) {
            EXPECT_LT(after.overshoot, before.overshoot) << figures;
        }
    }
}

// The axis still moving when the run starts (a move of the interactive pages not yet done):
// the run records once the axis has come to rest at 0, and tunes it as usual.
TEST_F(AutoTuneDefaultAxis, AnAxisStillMovingWhenTheRunStartsIsRecordedOnceItRests) {
    ASSERT_EQ(qvmcdrev::drev_set_op_mode(kCurrentBoard, 1, 0), 0);
    ASSERT_EQ(qvmcdrev::drev_load_target_pos(kCurrentBoard, 1, 30000, 0xFF), 0);
    ASSERT_EQ(qvmcdrev::drev_start(kCurrentBoard, 1, 0), 0);
    plat::Clock::advance(700'000);  // well under way, at 10000 counts/s
    const AutoTuneOutcome out = Run(DefaultSettings(), false);
    EXPECT_TRUE(out.errors.empty()) << out.errors[0];
    ASSERT_TRUE(out.gains.has_value());
    ASSERT_FALSE(out.steps.empty());
    for (int k = 0; k < 4; ++k) EXPECT_EQ(out.steps[0].samples[static_cast<std::size_t>(k)], 0.0) << k;
    const testsupport::LoopMargins exact = testsupport::ExactMargins({}, BoardGainsOf(*out.gains));
    ASSERT_TRUE(exact.phase);
    EXPECT_GE(*exact.phase, 55.0);
    EXPECT_LE(*exact.phase, 65.0);
}

// No gains are proposed, and the board keeps the gains the run started from, when the servo
// period is not known (nothing moves), when the axis does not move, when a following-error
// limit below the step kills the axis, when no gains can be formed, when the axis never
// comes to rest (nothing is stepped), when something moves the axis during its recorded
// step, and when the gains proposed fail their check step: they run away in it, the axis is
// killed while held for it (no step is taken) or during it (it is not ended: the axis stays
// off where it stopped), something moves the axis during it, the axis does not stay within
// the step's settled band for its last second (3 counts off a step of about 60, whose band is
// 1.2) or does not come back to rest after it. The run says why and stores nothing.
TEST_F(AutoTuneDefaultAxis, WithoutGainsThatHoldItProposesNoneAndSaysWhy) {
    using qvmcautotunetest::ShiftEncoder;
    using qvmcautotunetest::StepCommands;
    sim::Board* board = Board(kCurrentBoard);
    using qvmcautotunetest::AtCheck;
    using qvmcautotunetest::CheckMoment;
    const auto kill = [](int since) {
        if (since == 0) {
            ASSERT_EQ(qvmcdrev::drev_stop_motion(kCurrentBoard, 1, STOP_KILL, 0), 0);
        }
    };
    // A following-error limit of 5 counts from the check's step on: the board kills the axis.
    const auto tightLimit = [](int since) {
        if (since == 0) {
            ASSERT_EQ(qvmcdrev::drev_load_follow_err(kCurrentBoard, 1, 5, 0xFF), 0);
        }
    };
    const auto shiftFor = [](int counts, int sleeps) {
        return [counts, sleeps](int since) {
            if (since == 0) ShiftEncoder(kCurrentBoard, 1, counts);
            if (since == sleeps) ShiftEncoder(kCurrentBoard, 1, -counts);
        };
    };
    // Shifts the encoder by `counts` 100 sleeps into the run's first step (after a whole gain
    // set, the check's, when `afterGains`), and back 100 sleeps later, watching the board's
    // log as it goes.
    const auto shiftInto = [board](bool afterGains, std::int32_t counts) {
        return [board, counts, gains = !afterGains, since = -1](int) mutable {
            if (since < 0) {
                for (const auto& p : board->packet_log()) {
                    if (p.resource() != 1 || p.words.size() < 4) continue;
                    if (p.command() == qvmcautotunetest::kWholeGainSetCommand) gains = true;
                    if (gains && p.command() == qvmcautotunetest::kStepResponseCommand && (p.words[2] | p.words[3]) != 0)
                        since = 0;
                }
                board->clear_logs();  // read once
            }
            if (since >= 0 && ++since == 100) ShiftEncoder(kCurrentBoard, 1, counts);
            if (since == 200) ShiftEncoder(kCurrentBoard, 1, -counts);
        };
    };
    struct Case {
        const char* what;
        std::function<void(AutoTuneSettings&)> change;
        double distance;
        AutoTuneRefusal reason;
        bool moves;
        std::function<void(int sleeps)> disturb;  // between the held worker's sleeps
        std::size_t steps;                        // recordings handed to the page
        bool leftOff = false;                     // the axis ends killed, its last step not ended
    };
    const Case cases[] = {
        {"the servo period is not known", [](AutoTuneSettings& s) { s.servoPeriod = 0.0; }, 1000.0,
         AutoTuneRefusal::NoServoPeriod, false, {}, 0},
        {"no step: the axis does not move", [](AutoTuneSettings&) {}, 0.5, AutoTuneRefusal::AxisDidNotMove, true, {}, 1},
        {"a following-error limit below the step",
         [](AutoTuneSettings&) { ASSERT_EQ(qvmcdrev::drev_load_follow_err(kCurrentBoard, 1, 400, 0xFF), 0); }, 1000.0,
         AutoTuneRefusal::AxisKilled, true, {}, 0, true},
        {"no proportional gain can be formed", [](AutoTuneSettings& s) { s.limits.kp = 0; }, 1000.0,
         AutoTuneRefusal::NoSafeGains, true, {}, 1},
        {"the axis never rests: its encoder moves on", [](AutoTuneSettings&) {}, 1000.0, AutoTuneRefusal::NeverRested,
         true, [](int) { ShiftEncoder(kCurrentBoard, 1, 50); }, 0},
        {"something pushes the axis aside for half a second of its recorded step", [](AutoTuneSettings&) {}, 1000.0,
         AutoTuneRefusal::NotAServoAxis, true, shiftInto(false, 300), 1},
        {"the gains proposed run away in their check step", [](AutoTuneSettings&) {}, 1000.0,
         AutoTuneRefusal::CheckFailed, true, shiftInto(true, 600), 2},
        {"the axis killed while held for the check step", [](AutoTuneSettings&) {}, 1000.0,
         AutoTuneRefusal::CheckKilled, true, AtCheck(board, 1, CheckMoment::Held, 0, kill), 1, true},
        {"the axis killed by its following error in the check step", [](AutoTuneSettings&) {}, 1000.0,
         AutoTuneRefusal::CheckKilled, true, AtCheck(board, 1, CheckMoment::Stepped, 0, tightLimit), 2, true},
        {"the axis pushed 4 counts aside for 150 ms of the check step", [](AutoTuneSettings&) {}, 1000.0,
         AutoTuneRefusal::CheckDiffers, true, AtCheck(board, 1, CheckMoment::Stepped, 30, shiftFor(4, 50)), 2},
        {"the axis 3 counts off the check step in its last second", [](AutoTuneSettings&) {}, 1000.0,
         AutoTuneRefusal::CheckFailed, true, AtCheck(board, 1, CheckMoment::Stepped, 800, shiftFor(3, 1000)), 2},
        {"the axis does not come back to rest after the check step", [](AutoTuneSettings&) {}, 1000.0,
         AutoTuneRefusal::CheckFailed, true,
         AtCheck(board, 1, CheckMoment::Ended, 0, [](int) { ShiftEncoder(kCurrentBoard, 1, 50); }), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(qvmcdrev::drev_load_follow_err(kCurrentBoard, 1, 1000, 0xFF), 0);
        AutoTuneSettings settings = DefaultSettings();
        c.change(settings);
        board->clear_logs();
        store->journal_clear();
        if (c.disturb) plat::mfc::hold_workers(true);
        std::function<void(std::uint64_t)> meanwhile;
        if (c.disturb) meanwhile = [&c](std::uint64_t worker) { qvmcautotunetest::StepWorkerThrough(worker, c.disturb); };
        const AutoTuneOutcome out = Run(settings, true, meanwhile, c.distance);
        ASSERT_TRUE(out.refusal.has_value());
        EXPECT_EQ(*out.refusal, c.reason);
        EXPECT_EQ(out.errors, std::vector<int32_t>{kAutoTuneNoGains});
        EXPECT_FALSE(out.gains.has_value());
        EXPECT_FALSE(out.outcome.has_value());
        EXPECT_EQ(out.steps.size(), c.steps);
        EXPECT_TRUE(journal().empty()) << "nothing stored";
        if (c.moves) {
            EXPECT_EQ(LastGainWords(1), WordsOf(settings.startGains)) << "the starting gains back";
        } else {
            EXPECT_TRUE(board->packet_log().empty()) << "nothing sent";
        }
        if (c.reason == AutoTuneRefusal::NeverRested) {
            EXPECT_TRUE(StepCommands(board, 1).empty()) << "an axis that never rests takes no step";
        }
        // A killed axis is left off where it stopped: a step ended, or a check step taken,
        // would energise it again.
        uint16_t status = 0;
        ASSERT_EQ(qvmcdrev::drev_read_axis_status_rtn(kCurrentBoard, 1, &status), 0);
        EXPECT_EQ((status & 0x0004) != 0, c.leftOff) << "status " << status;
        if (c.leftOff) {
            const std::vector<std::int32_t> steps = StepCommands(board, 1);
            EXPECT_TRUE(steps.empty() || steps.back() != 0) << "the killed axis's step was not ended";
        }
        if (c.reason == AutoTuneRefusal::CheckKilled && c.steps == 1) {
            EXPECT_TRUE(StepCommands(board, 1).empty()) << "no check step on an axis killed while held";
        }
    }
    ASSERT_EQ(qvmcdrev::drev_load_follow_err(kCurrentBoard, 1, 1000, 0xFF), 0);
}

// An encoder that dithers by a count at rest: the axis rests (within the settled band), the
// step follows at once, and the run tunes the axis as usual.
TEST_F(AutoTuneDefaultAxis, AnAxisDitheringByACountIsAtRest) {
    sim::Board* board = Board(kCurrentBoard);
    plat::mfc::hold_workers(true);
    const AutoTuneOutcome out = Run(DefaultSettings(), false, [](std::uint64_t worker) {
        qvmcautotunetest::StepWorkerThrough(
            worker, [](int sleeps) { qvmcautotunetest::ShiftEncoder(kCurrentBoard, 1, sleeps % 2 == 0 ? 1 : -1); });
    });
    ASSERT_FALSE(out.refusal) << static_cast<int>(*out.refusal);
    ASSERT_TRUE(out.gains.has_value());
    // From the first hold to the first step: the rest's 100 ms and the recording's lead.
    plat::Clock::Micros held = 0, stepped = 0;
    for (const auto& p : board->packet_log()) {
        if (!held && p.command() == 385 && p.resource() == 1) held = p.time;
        if (!stepped && p.command() == qvmcautotunetest::kStepResponseCommand && p.resource() == 1) stepped = p.time;
    }
    ASSERT_GT(stepped, held);
    EXPECT_LT(stepped - held, 300'000u) << "waited for a rest to the count";
    const testsupport::LoopMargins exact = testsupport::ExactMargins({}, BoardGainsOf(*out.gains));
    ASSERT_TRUE(exact.phase && exact.gain);
    EXPECT_GE(*exact.phase, 55.0);
    EXPECT_LE(*exact.phase, 65.0);
    EXPECT_GE(*exact.gain, 6.0);
}

// A stored following-error limit below the distance: the steps fit inside it with their
// settled band, the axis is never killed, and the run tunes it.
TEST_F(AutoTuneDefaultAxis, AStoredFollowingErrorLimitBelowTheDistanceShortensTheSteps) {
    ASSERT_EQ(qvmcdrev::drev_load_follow_err(kCurrentBoard, 1, 400, 0xFF), 0);
    AutoTuneSettings settings = DefaultSettings();
    EXPECT_EQ(settings.followingLimit, 1000.0) << "the store's";
    EXPECT_EQ(RecordingDistance(1000, settings.followingLimit), 980.0);
    settings.followingLimit = 400;
    const AutoTuneOutcome out = Run(settings, false);
    ASSERT_FALSE(out.refusal) << static_cast<int>(*out.refusal);
    ASSERT_TRUE(out.gains.has_value());
    ASSERT_EQ(out.steps.size(), 2u);
    EXPECT_EQ(out.steps[0].stepSize, 392.0);
    EXPECT_EQ(out.steps[1].stepSize, CheckDistance(392.0, out.gains->proportionalGain)) << "the check's small step";
    for (std::int32_t step : qvmcautotunetest::StepCommands(Board(kCurrentBoard), 1))
        EXPECT_LE(std::abs(step), 400 - 8) << "inside the limit with its band";
    const testsupport::LoopMargins exact = testsupport::ExactMargins({}, BoardGainsOf(*out.gains));
    ASSERT_TRUE(exact.phase && exact.gain);
    EXPECT_GE(*exact.phase, 55.0);
    EXPECT_LE(*exact.phase, 65.0);
    ASSERT_EQ(qvmcdrev::drev_load_follow_err(kCurrentBoard, 1, 1000, 0xFF), 0);
}

TEST_F(AutoTuneDefaultAxis, WithoutTheSaveBoxTheBoardGetsTheGainsAndTheStoreNothing) {
    const AutoTuneOutcome out = Run(DefaultSettings(), false);
    ASSERT_TRUE(out.gains.has_value());
    EXPECT_EQ(LastGainWords(1), WordsOf(*out.gains));
    EXPECT_TRUE(journal().empty());
}

// A write of the gains the store refuses (the third, the derivative gain's) ends the save:
// the writes before it are discarded with it, so that the next save of the board, from any
// page, stores no part of gains that were never kept.
TEST_F(AutoTuneDefaultAxis, AFailingGainWriteDiscardsTheRunsWritesAndTheBoardGetsItsStartingGainsBack) {
    const AutoTuneSettings settings = DefaultSettings();
    constexpr int32_t kStoreRefused = -7;
    ASSERT_EQ(store->inject_fault(5, kCurrentBoard, 1, SETTING_KD, kStoreRefused, 1), 0);
    const AutoTuneOutcome out = Run(settings);
    EXPECT_EQ(out.errors, std::vector<int32_t>{kStoreRefused});
    EXPECT_FALSE(out.gains.has_value()) << "nothing shown";
    EXPECT_EQ(out.steps.size(), 1u) << "no verification";
    const auto lines = journal();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind("SetF64(1,1,18,", 0), 0u) << lines[0];
    EXPECT_EQ(lines[2].rfind("SetF64(1,1,20,", 0), 0u) << lines[2];
    EXPECT_EQ(lines[2].substr(lines[2].size() - 4), ")=-7") << "the derivative gain's write failed; no mark, no save";
    EXPECT_EQ(lines[3], "Discard(1)=0");
    EXPECT_EQ(LastGainWords(1), WordsOf(settings.startGains));
    // Another page's save of the board afterwards stores the gains as they were.
    ASSERT_EQ(qvmcinit::save(kCurrentBoard), 0);
    ServoTuneGains stored{};
    ReadStoredGains(kCurrentBoard, 1, stored);
    EXPECT_EQ(stored.proportionalGain, settings.startGains.proportionalGain);
    EXPECT_EQ(stored.integralGain, settings.startGains.integralGain);
    EXPECT_EQ(stored.derivativeGain, settings.startGains.derivativeGain);
}

// A stop (what a Kill of the item, or its page going, does) during the recording or during
// the check step of the gains proposed: the run says it stopped, and nothing else; the board
// has the gains it started from back and the store is untouched.
TEST_F(AutoTuneDefaultAxis, AStopDuringTheRecordingOrTheCheckPutsTheStartingGainsBackAndStoresNothing) {
    sim::Board* board = Board(kCurrentBoard);
    struct Case {
        const char* what;
        bool inCheck;  // else 200 sleeps into the run
        std::size_t steps;
    };
    for (const Case& c : {Case{"the recording", false, 0}, Case{"the check step", true, 1}}) {
        SCOPED_TRACE(c.what);
        const AutoTuneSettings settings = DefaultSettings();
        board->clear_logs();
        store->journal_clear();
        plat::mfc::hold_workers(true);
        const AutoTuneOutcome out = Run(settings, true, [&](std::uint64_t worker) {
            bool checking = false;  // the gains proposed are on the board: the log starts there
            qvmcautotunetest::StepWorkerThrough(worker, [&](int sleeps) {
                if (run->Cancelled()) return;
                if (!c.inCheck) {
                    if (sleeps == 200) run->Cancel();
                } else if (!checking) {
                    checking = !qvmcautotunetest::GainWordLoads(board, 1).empty();
                    if (checking) board->clear_logs();
                } else if (const auto steps = qvmcautotunetest::StepCommands(board, 1); !steps.empty() && steps.back()) {
                    run->Cancel();
                }
            });
        });
        EXPECT_TRUE(out.stopped);
        EXPECT_TRUE(out.errors.empty());
        EXPECT_FALSE(out.refusal);
        EXPECT_EQ(out.steps.size(), c.steps);
        EXPECT_FALSE(out.gains.has_value());
        EXPECT_FALSE(out.outcome.has_value());
        EXPECT_TRUE(journal().empty());
        EXPECT_EQ(LastGainWords(1), WordsOf(settings.startGains));
    }
}

// A stop that comes while the recording leads into its step takes no step (nor does one
// that came before): the recording ends with the axis where it rests.
TEST_F(AutoTuneDefaultAxis, AStopBeforeTheStepTakesNoStep) {
    ASSERT_EQ(PrepareAxis(kCurrentBoard, 1, 30), 0);
    Board(kCurrentBoard)->clear_logs();
    auto status = std::make_shared<int32_t>(-1);
    plat::mfc::hold_workers(true);
    ASSERT_TRUE(run->Start({}, THREAD_PRIORITY_NORMAL, [status](CTuneWorker& w) {
        std::vector<double> samples(kAutoTuneSamples, 0.0);
        *status = AcquireStepResponse(w, kCurrentBoard, 1, 1000, samples);
    }));
    const auto worker = plat::mfc::last_worker();
    ASSERT_TRUE(worker.has_value());
    ASSERT_TRUE(plat::mfc::wait_until_held(worker->serial)) << "held in its lead";
    run->Cancel();
    JoinLastWorker();
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(qvmcautotunetest::StepCommands(Board(kCurrentBoard), 1), std::vector<std::int32_t>{});
    run->TakeResults();
}

TEST_F(AutoTuneDefaultAxis, AnUnreadableStartOrAnOlderBoardEndsTheRunBeforeTheAxisMoves) {
    struct Case {
        const char* what;
        int32_t startStatus, olderFamily;
        std::vector<int32_t> errors;
    };
    const Case cases[] = {{"the integration limit could not be read", -4, 0, {-4}},
                          {"a board of the older family", 0, 1, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AutoTuneSettings settings = DefaultSettings();
        settings.startStatus = c.startStatus;
        settings.olderFamily = c.olderFamily;
        Board(kCurrentBoard)->clear_logs();
        const AutoTuneOutcome out = Run(settings);
        EXPECT_EQ(out.errors, c.errors);
        EXPECT_TRUE(Board(kCurrentBoard)->packet_log().empty()) << "nothing sent";
        EXPECT_TRUE(journal().empty());
    }
}

// Between tests the clock follows the wall clock. The axis's recording, and with it the gains,
// changes with the phase of the board's servo ticks and with how far the axis has come to rest
// when a run starts: the next test starts as long after this one, on a whole second, whatever
// the gap between them took.
TEST_F(AutoTuneDefaultAxis, TheNextTestStartsAsLongAfterThisOneWhateverTheWallClockDidBetween) {
    ASSERT_TRUE(Run(DefaultSettings(), false).gains.has_value());
    TearDown();
    const plat::Clock::Micros end = plat::Clock::now();
    std::optional<plat::Clock::Micros> first;
    for (const plat::Clock::Micros gap : {0u, 50u, 130u, 210u, 900'000u}) {
        SCOPED_TRACE(gap);
        plat::Clock::use_manual_time(end + gap);  // what the wall clock did
        plat::Clock::use_real_time();
        const plat::Clock::Micros start = StartOfTest();
        if (!first) first = start;
        EXPECT_EQ(start, *first);
        EXPECT_EQ(start % 1'000'000, 0u);
        EXPECT_GE(start - end, 1'000'000u);
    }
    SetUp();
}

}  // namespace
}  // namespace qvmcdialogtest
