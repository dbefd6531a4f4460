// Auto Tune on axes beyond the simulated motor the tuning models, on a machine of its own,
// each judged against the exact model of the board's loop with the axis's drive as the
// machine description makes it (tests/support/board_loop.h):
// - the default axis whose DAC word reaches the motor 4 or 6 servo ticks late, or through an
//   amplifier lag of 1 or 2 ms: refused by the check step, the stored gains unchanged, or
//   given gains that keep 45 degrees and 6 dB on its exact loop;
// - a weak motor (velocity gain x0.3) with its pole at 1000 rad/s, which the recording's 5 ms
//   samples barely show: tuned in every run with the safe margins on the exact loop, the
//   figures shown those of the design;
// - axes so fast that their recording swings past the largest following-error limit: the
//   gain halved down to Kp 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "auto_tune_run_fixture.h"

namespace qvmcdialogtest {
namespace {

constexpr const char* kHardAxesMachine = R"({"boards": [
    {"board": 1, "model": "pci-h594", "params": {"type": 28, "axes": 4,
        "axis1.delay": "4", "axis2.delay": "6", "axis3.lag": "0.001", "axis4.lag": "0.002"}},
    {"board": 2, "model": "pci-h594", "params": {"type": 28, "axes": 4, "mem0": "0xFEBFD000", "mem1": "0xFD000000",
        "axis1.gain": "3000", "axis1.tau": "0.001", "axis2.gain": "6000000", "axis3.gain": "10000000"}}]})";

testing::Environment* const kHardAxesEnvironment =
    testing::AddGlobalTestEnvironment(new OwnMachine(kHardAxesMachine));

struct HardAxis {
    const char* name;
    uint32_t board, axis;
    testsupport::SimAxis sim;  // 250 us, four axes
};

constexpr std::uint16_t kAcquireCommand = 292;

class AutoTuneHardAxes : public AutoTuneRunTest, public testing::WithParamInterface<HardAxis> {
protected:
    void SetUp() override {
        AutoTuneRunTest::SetUp();
        if (HasFatalFailure()) return;
        for (uint32_t board : {1u, 2u}) ASSERT_NO_FATAL_FAILURE(InitialiseBoard(board));
    }
    // A run in which every recorded step comes `lateUs` later after its recording began than
    // the run's 20 ms lead, as a busy host sends it: the step falls elsewhere between samples.
    // The whole gain sets the board was sent for the axis meanwhile are kept in `loads`.
    AutoTuneOutcome RunWithLateSteps(const HardAxis& c, const AutoTuneSettings& settings, bool save,
                                     plat::Clock::Micros lateUs,
                                     std::vector<std::vector<std::uint16_t>>* loads = nullptr) {
        sim::Board* board = Board(c.board);
        board->clear_logs();
        const auto keep = [board, loads, axis = static_cast<int>(c.axis)] {
            if (!loads) return;
            for (auto& words : qvmcautotunetest::GainWordLoads(board, axis)) loads->push_back(std::move(words));
        };
        plat::mfc::hold_workers(true);
        const AutoTuneOutcome out = Run(c.board, c.axis, settings, save, [board, lateUs, &keep](std::uint64_t worker) {
            qvmcautotunetest::StepWorkerThrough(worker, [board, lateUs, &keep](int) {
                bool recording = false;
                for (const auto& p : board->packet_log()) recording = recording || p.command() == kAcquireCommand;
                keep();
                board->clear_logs();
                if (recording) plat::Clock::advance(lateUs);
            });
        });
        keep();
        return out;
    }
    // The margins of `gains` on the loop of the motor the run fitted, as the tuning reads them.
    static ServoMargins FittedMargins(const TransferFunction& model, const ServoTuneGains& gains,
                                      const AutoTuneSettings& s) {
        AxisMotor motor;
        EXPECT_TRUE(MotorOf(model, motor));
        SampledAxis sampled;
        EXPECT_EQ(sampled.Form(model, {s.servoPeriod, s.gainRateRatio * s.servoPeriod}), TM_OK);
        return ServoLoopMargins(sampled, ServoLawOf(gains));
    }
};

// Runs, each with its steps falling at another place between the recording's samples.
constexpr int kRunsPerAxis = 3;

const HardAxis kLateOrLaggedAxes[] = {
    {"delay_4_ticks", 1, 1, {10000, 0.01, 250e-6, 4, 4, 0}},
    {"delay_6_ticks", 1, 2, {10000, 0.01, 250e-6, 4, 6, 0}},
    {"lag_1ms", 1, 3, {10000, 0.01, 250e-6, 4, 0, 0.001}},
    {"lag_2ms", 1, 4, {10000, 0.01, 250e-6, 4, 0, 0.002}},
};

using LateOrLaggedAxis = AutoTuneHardAxes;

TEST_P(LateOrLaggedAxis, IsRefusedByTheCheckStepOrKeepsTheSafeMarginsOnItsExactLoop) {
    const HardAxis& c = GetParam();
    for (int run = 0; run < kRunsPerAxis; ++run) {
        SCOPED_TRACE(run);
        const AutoTuneSettings settings = SettingsOf(c.board, c.axis);
        ServoTuneGains before{};
        ReadStoredGains(static_cast<int32_t>(c.board), static_cast<int32_t>(c.axis), before);
        store->journal_clear();
        std::vector<std::vector<std::uint16_t>> loads;
        const AutoTuneOutcome out = RunWithLateSteps(c, settings, true, 1700u * static_cast<unsigned>(run), &loads);
        if (out.refusal) {
            // Refused: the check step's small step showed the axis otherwise than its model.
            EXPECT_EQ(*out.refusal, AutoTuneRefusal::CheckDiffers);
            EXPECT_FALSE(out.gains || out.model || out.outcome);
            EXPECT_TRUE(journal().empty()) << "nothing stored";
            ServoTuneGains after{};
            ReadStoredGains(static_cast<int32_t>(c.board), static_cast<int32_t>(c.axis), after);
            EXPECT_EQ(WordsOf(after), WordsOf(before)) << "the stored gains unchanged";
            ASSERT_FALSE(loads.empty());
            EXPECT_EQ(loads.back(), WordsOf(settings.startGains)) << "the starting gains back on the board";
            ASSERT_EQ(out.steps.size(), 2u) << "the recording and the check step";
            EXPECT_LT(std::fabs(out.steps[1].stepSize), 100.0) << "a small check step";
            std::printf("%-14s run %d refused by a check step of %.0f counts\n", c.name, run, out.steps[1].stepSize);
            continue;
        }
        ASSERT_TRUE(out.gains && out.outcome);
        const testsupport::LoopMargins exact = testsupport::ExactMargins(c.sim, BoardGainsOf(*out.gains));
        ASSERT_TRUE(exact.phase && exact.gain) << Text(*out.gains);
        EXPECT_EQ(exact.crossings, 1) << Text(*out.gains);
        EXPECT_GE(*exact.phase, 45.0) << Text(*out.gains);
        EXPECT_GE(*exact.gain, 6.0) << Text(*out.gains);
        std::printf("%-14s run %d %s: shown %.1f deg %.1f dB; exact %.1f deg %.1f dB\n", c.name, run,
                    Text(*out.gains).c_str(), out.outcome->phaseMargin, out.outcome->gainMargin, *exact.phase,
                    *exact.gain);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LateOrLaggedAxis, testing::ValuesIn(kLateOrLaggedAxes),
                         [](const testing::TestParamInfo<HardAxis>& info) { return info.param.name; });

// Velocity gain x0.3, pole at 1000 rad/s: its 1 ms time constant lies well within one of the
// recording's 5 ms samples. Six runs: each tuned, 45 degrees and 6 dB on the exact loop, the
// figures shown those of the words on the fitted motor's loop.
TEST_F(AutoTuneHardAxes, AnAxisWhosePoleTheRecordingBarelyShowsIsTunedWithTheSafeMarginsInEveryRun) {
    const HardAxis c = {"gain_0_3_pole_1000", 2, 1, {3000, 0.001, 250e-6, 4, 0, 0}};
    for (int run = 0; run < 6; ++run) {
        SCOPED_TRACE(run);
        const AutoTuneSettings settings = SettingsOf(c.board, c.axis);
        const AutoTuneOutcome out = RunWithLateSteps(c, settings, false, 833u * static_cast<unsigned>(run));
        ASSERT_FALSE(out.refusal) << static_cast<int>(*out.refusal);
        ASSERT_TRUE(out.gains && out.outcome && out.model);
        const ServoTuneGains& g = *out.gains;
        const testsupport::LoopMargins exact = testsupport::ExactMargins(c.sim, BoardGainsOf(g));
        ASSERT_TRUE(exact.phase && exact.gain) << Text(g);
        EXPECT_EQ(exact.crossings, 1) << Text(g);
        EXPECT_GE(*exact.phase, 45.0) << Text(g);
        EXPECT_GE(*exact.gain, 6.0) << Text(g);
        const ServoMargins designed = FittedMargins(*out.model, g, settings);
        ASSERT_TRUE(designed.phase && designed.gain);
        EXPECT_NEAR(out.outcome->phaseMargin, *designed.phase, 0.05) << "the figures shown are the design's";
        EXPECT_NEAR(out.outcome->gainMargin, *designed.gain, 0.05);
        AxisMotor motor;
        ASSERT_TRUE(MotorOf(*out.model, motor));
        std::printf("%s run %d: fitted %.3f counts/s per word, %.2f ms; %s: shown %.1f deg %.1f dB; "
                    "exact %.1f deg %.1f dB\n",
                    c.name, run, motor.velocityGain, motor.timeConstant * 1000, Text(g).c_str(),
                    out.outcome->phaseMargin, out.outcome->gainMargin, *exact.phase, *exact.gain);
    }
}

// Axes whose first recording gain swings them past the largest following-error limit the
// store takes (32767): a higher limit cannot help, so the gain is halved after each kill, down
// to Kp 1. Velocity gain x600 holds Kp 1 and is recorded there; x1000 swings away even at
// Kp 1 and is refused as oscillating.
TEST_F(AutoTuneHardAxes, AnAxisKilledAtTheLargestLimitIsRecordedAgainAtHalfTheGainDownToKpOne) {
    struct Case {
        HardAxis axis;
        bool holdsKpOne;
    };
    const Case cases[] = {{{"gain_600", 2, 2, {6e6, 0.01, 250e-6, 4, 0, 0}}, true},
                          {{"gain_1000", 2, 3, {1e7, 0.01, 250e-6, 4, 0, 0}}, false}};
    for (const Case& k : cases) {
        const HardAxis& c = k.axis;
        SCOPED_TRACE(c.name);
        const testsupport::LoopMargins one = testsupport::ExactMargins(c.sim, {1, 0, 0, 1});
        ASSERT_TRUE(one.gain);
        ASSERT_EQ(*one.gain > 0.0, k.holdsKpOne) << *one.gain << " dB at Kp 1";
        const testsupport::LoopMargins two = testsupport::ExactMargins(c.sim, {2, 0, 0, 1});
        ASSERT_TRUE(two.gain);
        ASSERT_LT(*two.gain, 0.0) << "Kp 2 swings away";
        const auto b = static_cast<int32_t>(c.board), a = static_cast<int32_t>(c.axis);
        ASSERT_EQ(qvmcinit::set_f64(b, c.axis, SETTING_FOLLOWING_ERROR, 32767), 0);
        ASSERT_EQ(qvmcdrev::drev_load_follow_err(b, a, 32767, 0xFF), 0);
        AutoTuneSettings settings = SettingsOf(c.board, c.axis);
        ASSERT_EQ(settings.followingLimit, 32767.0);
        ASSERT_EQ(settings.followingLimitMost, 32767.0);
        Board(c.board)->clear_logs();
        const AutoTuneOutcome out = Run(c.board, c.axis, settings, false);
        const std::vector<double> gains = RecordingGains(c.board, c.axis);
        ASSERT_FALSE(gains.empty());
        EXPECT_EQ(gains.back(), 1.0) << "halved down to Kp 1";
        for (std::size_t i = 1; i < gains.size(); ++i) EXPECT_EQ(gains[i], std::max(1.0, std::trunc(gains[i - 1] / 2)));
        if (k.holdsKpOne) {
            EXPECT_TRUE(!out.refusal || (*out.refusal != AutoTuneRefusal::AxisKilled &&
                                         *out.refusal != AutoTuneRefusal::Oscillates))
                << "recorded at Kp 1";
        } else {
            ASSERT_TRUE(out.refusal);
            EXPECT_EQ(*out.refusal, AutoTuneRefusal::Oscillates) << "no higher limit would help";
        }
        std::printf("%s: recorded at Kp", c.name);
        for (double g : gains) std::printf(" %.0f", g);
        std::printf("; %s\n", out.refusal ? ("refused " + std::to_string(static_cast<int>(*out.refusal))).c_str()
                                          : Text(*out.gains).c_str());
        ASSERT_EQ(qvmcdrev::drev_halt(b, a, 0), 0);
    }
}

}  // namespace
}  // namespace qvmcdialogtest
