// Tuning the simulated servo axis at the packet level, held against the independent exact
// model of the board's sampled loop (tests/support/board_loop.h: the motor with its hold,
// one tick of computation, the board's PID at its servo tick), across a table of axes and of
// where the step falls between the recording's samples, on the manual clock:
// - the axis fitted to a step recorded under Kp 100 is the machine description's motor, and
//   the step's tick the one at which the board took it;
// - the 60-degree design for it keeps 45 to 65 degrees and 6 dB on the exact loop, the same
//   whatever the step's phase;
// - the Bode page's loop on the model identified reads the exact margins within 3 degrees
//   and 1 dB;
// - a step of 50 counts with the words overshoots within 5 points of the 60-degree design's;
// - the proposals the search's old check let through include loops the exact model calls
//   unstable, and the judge on the identified axis refuses each of those.
#include "../sim/motion_host.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "math/bode.h"
#include "tuning/servo_loop.h"
#include "tuning/system_model.h"
#include "../support/board_loop.h"
#include "truncated_words.h"

namespace {

using namespace simtest;
using testsupport::BoardGains;
using testsupport::SimAxis;

constexpr int kSamples = 1000;         // recorded samples, one every 5 ms
constexpr std::uint16_t kSampleMs = 5;
constexpr int kLeadMs = 20;            // from the start of the recording to the step
constexpr std::int32_t kStep = 1000;   // half a revolution: Kp 100 drives the DAC to its limit
constexpr double kRecordingKp = 100.0;

struct TuningAxisCase {
    const char* name;
    double gain, pole;
    int loopSetting;  // the stored loop update period: 3 250 us, 7 500 us, 8 1 ms
    double Tick() const { return loopSetting < 8 ? (loopSetting + 1) * 62.5e-6 : 8 * (loopSetting - 6) * 62.5e-6; }
    SimAxis Sim() const { return {10000.0 * gain, 1.0 / pole, Tick(), 4}; }
    ServoTiming Timing() const { return {Tick(), 0.02}; }
};

// The axes of the table: velocity gain x0.3 to x3, mechanical pole 30 to 300 rad/s, servo
// tick 250 us to 1 ms.
const TuningAxisCase kTuningAxes[] = {
    {"default", 1, 100, 3},     {"gain_0_3", 0.3, 100, 3},        {"gain_3", 3, 100, 3},
    {"pole_30", 1, 30, 3},      {"gain_0_3_pole_30", 0.3, 30, 3}, {"gain_3_pole_30", 3, 30, 3},
    {"pole_300", 1, 300, 3},    {"gain_3_pole_300", 3, 300, 3},   {"tick_500us", 1, 100, 7},
    {"tick_1ms", 1, 100, 8},    {"gain_0_3_pole_30_1ms", 0.3, 30, 8},
};

// Where the step falls after the 20 ms lead: microseconds later, across one sample.
constexpr std::uint64_t kStepPhasesUs[] = {0, 1250, 2500, 3750, 4750};

class SimAxisTuning : public MotionTest {
protected:
    // A board whose axis 1 is the case's, four axes on its servo tick, axis 1 held at 0 by Kp 100.
    void OpenAxis(const TuningAxisCase& c) {
        char gain[32], tau[32];
        std::snprintf(gain, sizeof gain, "%.9g", 10000.0 * c.gain);
        std::snprintf(tau, sizeof tau, "%.9g", 1.0 / c.pole);
        open({{"axis1.gain", gain}, {"axis1.tau", tau}});
        created_ = Clock::now();
        tick_ = c.Tick();
        const auto rate = static_cast<std::uint16_t>(c.loopSetting >= 8 ? 7 : c.loopSetting);
        const auto multiplier = static_cast<std::uint16_t>(c.loopSetting >= 8 ? c.loopSetting - 6 : 1);
        send(436, 0, {0x1E, rate});
        for (std::uint8_t axis = 1; axis <= 4; ++axis) send(514, axis, {7, 0, multiplier});
        hold({static_cast<std::uint16_t>(kRecordingKp), 0, 1000, 0, 0, 0, 0, 0});
    }
    void hold(const std::vector<std::uint16_t>& gains) {
        send(42, 1, {0, 0, 0, 0});
        send(35, 1, {0});
        send(39, 1, {0, 0});
        send(32, 1, gains);
        send(21, 1, {0});
        run_ms(300);
    }
    // The servo tick at or before the clock's now, counted from the board's creation.
    std::int64_t TickNow() const {
        return static_cast<std::int64_t>(static_cast<double>(Clock::now() - created_) / (tick_ * 1e6) + 1e-9);
    }
    // A step of `step` counts recorded every `periodMs` for `samples` samples, the step
    // `lateUs` after the lead; trueTick receives the servo tick, from the recording's start,
    // at which the board's law first acted on the step.
    std::vector<double> Record(std::uint64_t lateUs, std::int32_t step, int& trueTick, int samples = kSamples,
                               std::uint16_t periodMs = kSampleMs) {
        const std::int64_t start = TickNow();
        send(292, 0, {0x02, static_cast<std::uint16_t>(samples), periodMs});
        Clock::advance(kLeadMs * 1000 + lateUs);
        trueTick = static_cast<int>(TickNow() + 1 - start);
        send(86, 1, {hi(step), lo(step)});
        run_ms(static_cast<std::uint64_t>(samples) * periodMs + 10);
        std::vector<double> pos;
        for (int i = 0; i < samples; ++i) {
            auto r = read(394, 0);
            if (r.size() != 4u) break;
            pos.push_back(join(r[0], r[1]));
        }
        send(86, 1, {0, 0});
        run_ms(1000);
        return pos;
    }
    // The overshoot, per cent, of a step of 50 counts under `gains` (Ilim 1000).
    double SmallStepOvershoot(const BoardGains& g) {
        auto word = [](double v) { return static_cast<std::uint16_t>(std::clamp(std::trunc(v), 0.0, 65535.0)); };
        hold({word(g.kp), word(g.ki), 1000, word(g.kd), word(g.td), 0, 0, 0});
        int tick = 0;
        const std::vector<double> y = Record(0, 50, tick, 150, 3);
        double peak = 0;
        for (double v : y) peak = std::max(peak, v);
        hold({static_cast<std::uint16_t>(kRecordingKp), 0, 1000, 0, 0, 0, 0, 0});
        return std::max(0.0, (peak - 50.0) * 2.0);
    }

    Clock::Micros created_ = 0;
    double tick_ = 250e-6;
};

BoardGains GainsOf(const ServoLaw& w) { return {w.kp, w.ki, w.kd, w.td}; }

std::string Text(const BoardGains& g) {
    char s[96];
    std::snprintf(s, sizeof s, "Kp %.0f Ki %.0f Kd %.0f Td %.0f", g.kp, g.ki, g.kd, g.td);
    return s;
}

class SimAxisTable : public SimAxisTuning, public testing::WithParamInterface<TuningAxisCase> {};

TEST_P(SimAxisTable, IdentifiesTheAxisAndItsStepAndProposesTheSameSafeLoopWhateverTheStepsPhase) {
    const TuningAxisCase c = GetParam();
    OpenAxis(c);
    const SimAxis sim = c.Sim();
    const ServoTiming timing = c.Timing();
    ServoLaw recording;
    recording.kp = kRecordingKp;
    double lowest = 1e9, highest = -1e9;
    BoardGains proposed;
    for (std::uint64_t late : kStepPhasesUs) {
        SCOPED_TRACE("step " + std::to_string(late) + " us late");
        int trueTick = 0;
        const std::vector<double> y = Record(late, kStep, trueTick);
        ASSERT_EQ(y.size(), static_cast<std::size_t>(kSamples));
        StepFit fit;
        ASSERT_EQ(FitRecordedStep({y, kSampleMs * 0.001, kStep}, timing, recording, fit), TM_OK);
        EXPECT_EQ(fit.stepTick, trueTick);
        EXPECT_NEAR(fit.motor.velocityGain, sim.WordGain(), 0.01 * sim.WordGain());
        EXPECT_NEAR(fit.motor.timeConstant, sim.tau, 0.03 * sim.tau);

        ServoDesign design;
        ASSERT_EQ(DesignServoGains(fit.motor, timing, 0.5, TruncatedWords(timing), design), TM_OK);
        EXPECT_FALSE(design.lowered);
        proposed = GainsOf(design.words);
        const testsupport::LoopMargins exact = testsupport::ExactMargins(sim, proposed);
        ASSERT_TRUE(exact.phase && exact.gain) << Text(proposed);
        EXPECT_EQ(exact.crossings, 1) << Text(proposed);
        EXPECT_GE(*exact.phase, 45.0) << Text(proposed);
        EXPECT_LE(*exact.phase, 65.0) << Text(proposed);
        EXPECT_GE(*exact.gain, 6.0) << Text(proposed);
        lowest = std::min(lowest, *exact.phase);
        highest = std::max(highest, *exact.phase);

        // The Bode page's loop: the model identified, the words, the board's tick.
        BodeLoop bode;
        ASSERT_EQ(bode.Form(MotorTransferFunction(fit.motor), {proposed.kp, proposed.ki, proposed.kd, 0, proposed.td},
                            false, timing.GainRateRatio(), timing.tick),
                  TM_OK);
        const ServoMargins page = bode.Margins();
        ASSERT_TRUE(page.phase && page.gain);
        EXPECT_NEAR(*page.phase, *exact.phase, 3.0) << Text(proposed);
        EXPECT_NEAR(*page.gain, *exact.gain, 1.0) << Text(proposed);
    }
    EXPECT_LE(highest - lowest, 10.0) << "phase margins from " << lowest << " to " << highest;

    // Small-signal: 50 counts, as against the 60-degree design of the same derivative span.
    const testsupport::ReferenceDesign reference = testsupport::SixtyDegreeDesign(sim, proposed.td);
    ASSERT_GT(reference.gains.kp, 0.0);
    const double ours = SmallStepOvershoot(proposed);
    const double theirs = SmallStepOvershoot(reference.gains);
    EXPECT_NEAR(ours, theirs, 5.0) << Text(proposed) << " against " << Text(reference.gains);
}

INSTANTIATE_TEST_SUITE_P(Axes, SimAxisTable, testing::ValuesIn(kTuningAxes),
                         [](const testing::TestParamInfo<TuningAxisCase>& info) { return info.param.name; });

// The search as it was: the step taken at the assumed 20 ms, the 5 ms ARX model, the
// ultimate-gain rule and its check on the 5 ms model. Across the step's phases, some of the
// proposals its check let through leave the board's loop unstable; the judge on the axis
// fitted to the same recording says so for each of them.
TEST_F(SimAxisTuning, ProposalsTheOldCheckLetThroughUnstableAreRefusedByTheJudgeOnTheBoardsLoop) {
    const TuningAxisCase c = kTuningAxes[0];
    OpenAxis(c);
    const ServoTiming timing = c.Timing();
    ServoLaw recording;
    recording.kp = kRecordingKp;
    int unstableLetThrough = 0;
    for (std::uint64_t late = 0; late < 5000; late += 250) {
        SCOPED_TRACE("step " + std::to_string(late) + " us late");
        int trueTick = 0;
        std::vector<double> y = Record(late, kStep, trueTick);
        ASSERT_EQ(y.size(), static_cast<std::size_t>(kSamples));
        // The step replayed where it reached the loop, as the old run would have had it.
        y[0] = 0.0;
        std::vector<double> u(y.size());
        ASSERT_EQ(RecordedStepInput(y, trueTick * timing.tick / (kSampleMs * 0.001), kStep, kRecordingKp,
                                    kDriveLimitWords, u),
                  TM_OK);
        TransferFunction plant{}, loop{};
        ASSERT_EQ(SystemIdentification(u, y, kSamples, kSampleMs, plant), TM_OK);
        const double gains[] = {kRecordingKp, 0.0, 0.0, 1.0};
        ASSERT_EQ(LoopTransferFunction(gains, plant, loop), TM_OK);
        int trials = 0;
        PidGains old{};
        const int32_t searched = OptimalGains(loop, old, 0.5, [&] { return ++trials > 100000; });
        if (searched != TM_OK) continue;  // the old check refused it
        ServoLaw words;
        ASSERT_TRUE(TruncatedWords(timing)(old, words));
        const testsupport::LoopMargins exact = testsupport::ExactMargins(c.Sim(), GainsOf(words));
        const bool exactlyStable = exact.phase && *exact.phase > 0 && exact.gain && *exact.gain > 0;
        StepFit fit;
        ASSERT_EQ(FitRecordedStep({y, kSampleMs * 0.001, kStep}, timing, recording, fit), TM_OK);
        ServoMargins judged;
        const bool holds = ServoWordsHold(fit.motor, words, timing, judged);
        if (!exactlyStable) {
            ++unstableLetThrough;
            EXPECT_FALSE(holds) << Text(GainsOf(words));
        }
        if (holds) {
            ASSERT_TRUE(exact.phase);
            EXPECT_GE(*exact.phase, 27.0) << Text(GainsOf(words));
        }
    }
    EXPECT_GT(unstableLetThrough, 0);
}

}  // namespace
