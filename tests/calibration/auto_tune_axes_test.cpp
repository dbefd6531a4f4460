// Auto Tune across the axes a user may have, on a machine of its own: four simulated boards
// whose axes the machine description sets (velocity gain x0.3 to x3, mechanical pole 30 to
// 300 rad/s) and whose stored loop update period sets the servo tick (250 us to 1 ms), each
// initialised from its settings and tuned through the motion library by the run, as the
// Servo Tune item runs it. Each proposal is held against the independent exact model of the
// board's loop (tests/support/board_loop.h): 45 to 65 degrees and 6 dB, the margins the run
// reports within a degree, and a step of 50 counts overshooting within 5 points of the
// 60-degree design's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "auto_tune_run_fixture.h"
#include "kernel/kernel.h"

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
        "axis2.gain": "3000", "axis2.tau": "0.0333333333", "axis3.gain": "30000"}}]})";

// Started before the dialog fixture looks for a machine, which then takes this one.
class TuningAxesMachine : public testing::Environment {
public:
    void SetUp() override {
        plat::kernel::MachineDescription machine;
        std::string error;
        ASSERT_TRUE(plat::kernel::parse_machine(kTuningAxesMachine, &machine, &error)) << error;
        plat::kernel::start(machine);
    }
};
testing::Environment* const kTuningAxesEnvironment = testing::AddGlobalTestEnvironment(new TuningAxesMachine);

struct AxisUnderTune {
    const char* name;
    uint32_t board, axis;
    double loopSetting;  // 3: 250 us, 7: 500 us, 8: 1 ms
    double gain, pole;
    testsupport::SimAxis Sim() const {
        const double tick = loopSetting < 8 ? (loopSetting + 1) * 62.5e-6 : 8 * (loopSetting - 6) * 62.5e-6;
        return {10000.0 * gain, 1.0 / pole, tick, 4};
    }
};

const AxisUnderTune kAxesUnderTune[] = {
    {"gain_0_3", 1, 1, 3, 0.3, 100},          {"gain_3", 1, 2, 3, 3, 100},
    {"pole_30", 1, 3, 3, 1, 30},              {"pole_300", 1, 4, 3, 1, 300},
    {"gain_3_pole_300", 2, 1, 3, 3, 300},     {"gain_0_3_pole_30", 2, 2, 3, 0.3, 30},
    {"gain_3_pole_30", 2, 3, 3, 3, 30},       {"gain_0_3_pole_300", 2, 4, 3, 0.3, 300},
    {"tick_500us", 3, 1, 7, 1, 100},          {"gain_3_pole_300_500us", 3, 2, 7, 3, 300},
    {"tick_1ms", 4, 1, 8, 1, 100},            {"gain_0_3_pole_30_1ms", 4, 2, 8, 0.3, 30},
    {"gain_3_1ms", 4, 3, 8, 3, 100},
};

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
    static double SmallStepOvershoot(uint32_t board, uint32_t axis, const ServoTuneGains& gains) {
        const auto b = static_cast<int32_t>(board), a = static_cast<int32_t>(axis);
        EXPECT_EQ(SendGains(b, a, gains), 0);
        EXPECT_EQ(qvmcdrev::drev_reset_pos(b, a, 0, 0, 0xFF), 0);
        EXPECT_EQ(qvmcdrev::drev_set_op_mode(b, a, 0), 0);
        EXPECT_EQ(qvmcdrev::drev_load_target_pos(b, a, 0, 0xFF), 0);
        EXPECT_EQ(qvmcdrev::drev_start(b, a, 0), 0);
        ::Sleep(500);
        EXPECT_EQ(qvmcdrev::drev_acquire_trajectory_data(b, 1 << a, 200, 3), 0);
        EXPECT_EQ(qvmcdrev::drev_load_step_response(b, a, 50, 0xFF), 0);
        double peak = 0;
        for (int i = 0; i < 200; ++i) {
            ::Sleep(3);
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
    const ServoTuneGains& g = *out.gains;
    AxisMotor motor;
    ASSERT_TRUE(MotorOf(*out.model, motor));
    EXPECT_NEAR(motor.velocityGain, c.Sim().WordGain(), 0.02 * c.Sim().WordGain());
    EXPECT_NEAR(motor.timeConstant, c.Sim().tau, 0.06 * c.Sim().tau);

    const testsupport::LoopMargins exact = testsupport::ExactMargins(c.Sim(), BoardGainsOf(g));
    ASSERT_TRUE(exact.phase && exact.gain) << Text(g);
    EXPECT_EQ(exact.crossings, 1) << Text(g);
    EXPECT_GE(*exact.phase, 45.0) << Text(g);
    EXPECT_LE(*exact.phase, 65.0) << Text(g);
    EXPECT_GE(*exact.gain, 6.0) << Text(g);
    EXPECT_FALSE(out.outcome->lowered);
    EXPECT_NEAR(out.outcome->phaseMargin, *exact.phase, 1.0) << Text(g);
    EXPECT_NEAR(out.outcome->gainMargin, *exact.gain, 0.5) << Text(g);

    const testsupport::ReferenceDesign reference = testsupport::SixtyDegreeDesign(c.Sim(), g.derivativeSamplingPeriod);
    ASSERT_GT(reference.gains.kp, 0.0);
    ServoTuneGains referenceWords = g;
    referenceWords.proportionalGain = std::trunc(reference.gains.kp);
    referenceWords.integralGain = std::trunc(reference.gains.ki);
    referenceWords.derivativeGain = std::trunc(reference.gains.kd);
    const double ours = SmallStepOvershoot(c.board, c.axis, g);
    const double theirs = SmallStepOvershoot(c.board, c.axis, referenceWords);
    EXPECT_NEAR(ours, theirs, 5.0) << Text(g) << " against " << Text(referenceWords);
    std::printf("%-22s %s: %.1f deg %.1f dB at %.0f rad/s; 50 counts %.0f %% (60-degree design %.0f %%)\n", c.name,
                Text(g).c_str(), *exact.phase, *exact.gain, exact.crossover, ours, theirs);
}

INSTANTIATE_TEST_SUITE_P(Table, AutoTuneAxes, testing::ValuesIn(kAxesUnderTune),
                         [](const testing::TestParamInfo<AxisUnderTune>& info) { return info.param.name; });

}  // namespace
}  // namespace qvmcdialogtest
