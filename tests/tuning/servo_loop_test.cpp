// The board's loop as the tuning mathematics models it, held against the independent exact
// model of tests/support/board_loop.h: the sampled axis and law, margins, stability, the
// 60-degree design and the fit of a recorded step.
#include "tuning/servo_loop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "../support/board_loop.h"
#include "truncated_words.h"

namespace {

using testsupport::BoardGains;
using testsupport::SimAxis;

// An axis of the table: the motor's gain as a multiple of the default 10000 counts/s per
// volt, its pole (rad/s) and the servo tick.
struct ServoAxisCase {
    const char* name;
    double gain, pole, tick;
    SimAxis Sim() const { return {10000.0 * gain, 1.0 / pole, tick, 4}; }
    AxisMotor Motor() const { return {Sim().WordGain(), 1.0 / pole}; }
    ServoTiming Timing() const { return {tick, 0.02}; }
};

const ServoAxisCase kServoAxes[] = {
    {"default", 1, 100, 250e-6},       {"gain_0_3", 0.3, 100, 250e-6},      {"gain_3", 3, 100, 250e-6},
    {"pole_30", 1, 30, 250e-6},        {"pole_300", 1, 300, 250e-6},        {"gain_3_pole_300", 3, 300, 250e-6},
    {"gain_0_3_pole_30", 0.3, 30, 250e-6}, {"gain_3_pole_30", 3, 30, 250e-6}, {"tick_500us", 1, 100, 500e-6},
    {"tick_1ms", 1, 100, 1e-3},        {"gain_0_3_pole_30_1ms", 0.3, 30, 1e-3}, {"gain_3_pole_300_500us", 3, 300, 500e-6},
    // A pole close to the tick: the 60-degree design is held back by the gain margin alone.
    {"gain_0_3_pole_1000", 0.3, 1000, 250e-6},
};

BoardGains GainsOf(const ServoLaw& law) { return {law.kp, law.ki, law.kd + law.kv, law.td}; }

ServoLaw LawOf(const BoardGains& g) {
    ServoLaw law;
    law.kp = g.kp;
    law.ki = g.ki;
    law.ilim = 32767;
    law.kd = g.kd;
    law.td = g.td;
    return law;
}

// ---------------------------------------------------------------- the sampled loop

TEST(SampledServoLoop, IsTheBoardsLoopAndTheSumOverTheImagesAgreesWithTheClosedForm) {
    const BoardGains gains{277, 118, 157, 3};
    for (const ServoAxisCase& c : kServoAxes) {
        SCOPED_TRACE(c.name);
        SampledAxis motor, general;
        ASSERT_EQ(motor.Form(MotorTransferFunction(c.Motor()), c.Timing()), TM_OK);
        // The same motor in a form the closed form does not take: a vanishing top coefficient.
        TransferFunction other = MotorTransferFunction(c.Motor());
        other.denominatorCount = 4;
        other.denominator[3] = 0.0;
        ASSERT_EQ(general.Form(other, c.Timing()), TM_OK);
        for (double share : {0.001, 0.01, 0.1, 0.3, 0.6, 0.9, 0.999}) {
            const double w = share * c.Sim().Nyquist();
            const std::complex<double> exact = testsupport::SimulatedBoardLoop(c.Sim(), gains, w);
            EXPECT_LT(std::abs(ServoOpenLoop(motor, LawOf(gains), w) - exact), 1e-9 * std::abs(exact)) << w;
            EXPECT_LT(std::abs(ServoOpenLoop(general, LawOf(gains), w) - exact), 2e-3 * std::abs(exact)) << w;
        }
    }
}

TEST(SampledServoLoop, RefusesModelsItCannotSample) {
    SampledAxis axis;
    TransferFunction biproper{};
    biproper.numerator[0] = 1;
    biproper.numerator[1] = 1;
    biproper.denominator[0] = 0;
    biproper.denominator[1] = 1;
    biproper.numeratorCount = biproper.denominatorCount = 2;
    EXPECT_EQ(axis.Form(biproper, {250e-6, 0.02}), TM_BAD_COUNT) << "not strictly proper";
    EXPECT_EQ(axis.Form(TransferFunction{}, {250e-6, 0.02}), TM_BAD_COUNT) << "no polynomials";
    const TransferFunction motor = MotorTransferFunction({3.05, 0.01});
    EXPECT_EQ(axis.Form(motor, {0.0, 0.02}), TM_BAD_COUNT) << "no servo tick";
    EXPECT_EQ(axis.Form(motor, {250e-6, std::numeric_limits<double>::quiet_NaN()}), TM_BAD_COUNT);
    TransferFunction corrupt = motor;
    corrupt.denominator[2] = std::numeric_limits<double>::infinity();
    EXPECT_EQ(axis.Form(corrupt, {250e-6, 0.02}), TM_BAD_POLYNOMIAL);
}

TEST(SampledServoLoop, MotorRecordsRoundTripAndOtherModelsAreNoMotor) {
    const AxisMotor m{3.05, 0.01};
    AxisMotor back;
    ASSERT_TRUE(MotorOf(MotorTransferFunction(m), back));
    EXPECT_EQ(back.velocityGain, 3.05);
    EXPECT_EQ(back.timeConstant, 0.01);
    TransferFunction scaled = MotorTransferFunction(m);
    for (double& c : scaled.denominator) c *= 2.0;
    scaled.numerator[0] *= 2.0;
    ASSERT_TRUE(MotorOf(scaled, back));
    EXPECT_DOUBLE_EQ(back.velocityGain, 3.05);
    TransferFunction lag = MotorTransferFunction(m);
    lag.denominator[0] = 1.0;  // no integrator
    EXPECT_FALSE(MotorOf(lag, back));
    TransferFunction negative = MotorTransferFunction({3.05, -0.01});
    EXPECT_FALSE(MotorOf(negative, back));
}

// ---------------------------------------------------------------- margins and stability

// L = K e^(-j omega theta) / (j omega): 0 dB at K with 90 - K theta (deg) of phase margin;
// -180 degrees at pi / (2 theta) with a gain margin of 20 log10(pi / (2 theta K)).
TEST(ServoMargins, OfLoopsKnownInClosedForm) {
    struct Case {
        double k, theta;
    } cases[] = {{100, 1e-3}, {500, 1e-3}, {300, 4e-3}, {1200, 1e-4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.k);
        const ServoMargins m = LoopMarginsOf(
            [&](double w) { return c.k * std::exp(std::complex<double>(0, -w * c.theta)) / std::complex<double>(0, w); },
            0.01, 1e6);
        ASSERT_TRUE(m.phase && m.gain);
        EXPECT_EQ(m.crossings, 1);
        EXPECT_NEAR(m.crossover, c.k, 1e-6 * c.k);
        EXPECT_NEAR(*m.phase, 90.0 - c.k * c.theta * 180.0 / std::numbers::pi, 1e-6);
        const double w180 = std::numbers::pi / (2 * c.theta);
        EXPECT_NEAR(m.phaseCrossover, w180, 1e-6 * w180);
        EXPECT_NEAR(*m.gain, 20 * std::log10(w180 / c.k), 1e-6);
    }
    // Nothing crosses: no margins.
    const ServoMargins flat = LoopMarginsOf([](double) { return std::complex<double>(0.5, 0); }, 0.01, 1e4);
    EXPECT_FALSE(flat.phase);
    EXPECT_FALSE(flat.gain);
    EXPECT_EQ(flat.crossings, 0);
    EXPECT_FALSE(LoopMarginsOf({}, 0.01, 1e4).phase);
}

// The margins of the sampled loop over the whole loop, held against the independent model;
// stable exactly when both margins are positive.
TEST(ServoMargins, AreTheExactModelsAndStabilityFollowsThem) {
    const BoardGains gains[] = {{30, 0, 250, 2},   {100, 0, 0, 0},   {508, 295, 217, 1}, {549, 9041, 45, 3},
                                {496, 3094, 109, 3}, {3000, 0, 0, 1}, {277, 118, 157, 3}, {42, 27, 15, 3}};
    for (const ServoAxisCase& c : kServoAxes) {
        SampledAxis axis;
        ASSERT_EQ(axis.Form(MotorTransferFunction(c.Motor()), c.Timing()), TM_OK);
        for (const BoardGains& g : gains) {
            SCOPED_TRACE(std::string(c.name) + " Kp " + std::to_string(g.kp) + " Ki " + std::to_string(g.ki));
            const ServoMargins m = ServoLoopMargins(axis, LawOf(g));
            const testsupport::LoopMargins exact = testsupport::ExactMargins(c.Sim(), g);
            ASSERT_EQ(m.phase.has_value(), exact.phase.has_value());
            if (exact.crossings == 1 && m.phase) {
                EXPECT_NEAR(*m.phase, *exact.phase, 0.01);
                EXPECT_NEAR(m.crossover, exact.crossover, 1e-3 * exact.crossover);
            }
            // A stable loop's gain margin (an unstable one may cross -180 degrees more often).
            if (exact.crossings == 1 && exact.phase && *exact.phase > 0 && exact.gain && *exact.gain > 0) {
                ASSERT_TRUE(m.gain);
                EXPECT_NEAR(*m.gain, *exact.gain, 0.01);
            }
            bool stable = false;
            ASSERT_EQ(ServoLoopStable(c.Motor(), LawOf(g), c.Timing(), stable), TM_OK);
            if (exact.crossings == 1 && exact.phase && exact.gain) {
                EXPECT_EQ(stable, *exact.phase > 0 && *exact.gain > 0);
            }
        }
    }
    bool stable = true;
    ServoLaw wide;
    wide.kp = 100;
    wide.td = 65;
    EXPECT_EQ(ServoLoopStable({3.05, 0.01}, wide, {250e-6, 0.02}, stable), TM_BAD_COUNT);
    EXPECT_EQ(ServoLoopStable({0, 0.01}, LawOf({100, 0, 0, 1}), {250e-6, 0.02}, stable), TM_BAD_COUNT);
}

// ---------------------------------------------------------------- the design

TEST(ServoDesign, TheDerivativeSpanFollowsTheSmoothness) {
    EXPECT_EQ(DesignDerivativeSpan(0.0), 1.0);
    EXPECT_EQ(DesignDerivativeSpan(0.5), 3.0);
    EXPECT_EQ(DesignDerivativeSpan(1.0), 6.0);
    EXPECT_EQ(DesignDerivativeSpan(0.39), 2.0);
    EXPECT_EQ(DesignDerivativeSpan(-3.0), 1.0);
    EXPECT_EQ(DesignDerivativeSpan(7.0), 6.0);
    EXPECT_EQ(DesignDerivativeSpan(std::numeric_limits<double>::quiet_NaN()), 1.0);
}

// With the stiffest control type (Td 1) and words as designed, the default axis gets the
// 60-degree design: Kp 508, Ki 295, Kd 217 at 848 rad/s, 11.7 dB.
TEST(ServoDesign, IsTheSixtyDegreeDesignOnTheDefaultAxis) {
    const ServoTiming timing{250e-6, 0.02};
    const double r = timing.GainRateRatio();
    ServoDesign d;
    const RealizeServoGains asDesigned = [r](const PidGains& p, ServoLaw& w) {
        w = ServoLaw{};
        w.kp = p.proportionalGain;
        w.ki = p.integralGain / r;
        w.kd = p.derivativeGain * r;
        w.td = p.derivativeSamplingPeriod;
        return true;
    };
    ASSERT_EQ(DesignServoGains({10000.0 / 3276.8, 0.01}, timing, 0.0, asDesigned, d), TM_OK);
    EXPECT_FALSE(d.lowered);
    EXPECT_NEAR(d.words.kp, 508, 0.02 * 508);
    EXPECT_NEAR(d.words.ki, 295, 0.02 * 295);
    EXPECT_NEAR(d.words.kd, 217, 0.02 * 217);
    EXPECT_EQ(d.words.td, 1.0);
    EXPECT_NEAR(d.crossover, 848, 0.015 * 848);
    ASSERT_TRUE(d.margins.phase && d.margins.gain);
    EXPECT_NEAR(*d.margins.phase, 60.0, 0.5);
    EXPECT_NEAR(*d.margins.gain, 11.7, 0.2);
    const testsupport::ReferenceDesign reference = testsupport::SixtyDegreeDesign(SimAxis{}, 1);
    EXPECT_NEAR(reference.gains.kp, 508, 0.01 * 508);
    EXPECT_NEAR(reference.gains.ki, 295, 0.01 * 295);
    EXPECT_NEAR(reference.gains.kd, 217, 0.01 * 217);
}

// Every axis of the table, every control type: the words the board gets keep 55 to 65
// degrees and at least 6 dB on the exact loop, as the design read them.
TEST(ServoDesign, HoldsSixtyDegreesOnEveryAxisAsTheBoardRunsTheWords) {
    for (const ServoAxisCase& c : kServoAxes) {
        for (double smoothness : {0.0, 0.5, 1.0}) {
            SCOPED_TRACE(std::string(c.name) + " smoothness " + std::to_string(smoothness));
            ServoDesign d;
            ASSERT_EQ(DesignServoGains(c.Motor(), c.Timing(), smoothness, TruncatedWords(c.Timing()), d), TM_OK);
            EXPECT_FALSE(d.lowered);
            EXPECT_EQ(d.words.td, DesignDerivativeSpan(smoothness));
            const testsupport::LoopMargins exact = testsupport::ExactMargins(c.Sim(), GainsOf(d.words));
            ASSERT_TRUE(exact.phase && exact.gain);
            EXPECT_EQ(exact.crossings, 1);
            EXPECT_GE(*exact.phase, 55.0);
            EXPECT_LE(*exact.phase, 65.0);
            EXPECT_GE(*exact.gain, 6.0);
            EXPECT_NEAR(*d.margins.phase, *exact.phase, 0.05);
            EXPECT_NEAR(*d.margins.gain, *exact.gain, 0.05);
        }
    }
}

// Words that cannot hold the aim (here the board would double every Kp): the highest loop
// that keeps 45 degrees and 6 dB, said to be lowered, its crossover near the aim's (not the
// lowest loop that holds). Words that hold nothing: no gains.
TEST(ServoDesign, LowersTheLoopWhenTheWordsMissTheAimAndRefusesWhenNothingHolds) {
    const ServoAxisCase c = kServoAxes[0];
    const RealizeServoGains exact = TruncatedWords(c.Timing());
    const RealizeServoGains doubled = [&](const PidGains& p, ServoLaw& w) {
        if (!exact(p, w)) return false;
        w.kp *= 2.0;
        return true;
    };
    ServoDesign aimed, d;
    ASSERT_EQ(DesignServoGains(c.Motor(), c.Timing(), 0.5, exact, aimed), TM_OK);
    ASSERT_EQ(DesignServoGains(c.Motor(), c.Timing(), 0.5, doubled, d), TM_OK);
    EXPECT_TRUE(d.lowered);
    const testsupport::LoopMargins margins = testsupport::ExactMargins(c.Sim(), GainsOf(d.words));
    ASSERT_TRUE(margins.phase && margins.gain);
    EXPECT_EQ(margins.crossings, 1);
    EXPECT_GE(*margins.phase, 45.0);
    EXPECT_LT(*margins.phase, 55.0);
    EXPECT_GE(*margins.gain, 6.0);
    EXPECT_GT(d.crossover, 0.8 * aimed.crossover) << "the highest loop that holds";
    EXPECT_GT(margins.crossover, 0.8 * aimed.margins.crossover);

    const RealizeServoGains wild = [&](const PidGains& p, ServoLaw& w) {
        if (!exact(p, w)) return false;
        w.kp *= 50.0;
        return true;
    };
    EXPECT_EQ(DesignServoGains(c.Motor(), c.Timing(), 0.5, wild, d), TM_NO_GAINS);
    EXPECT_EQ(DesignServoGains(c.Motor(), c.Timing(), 0.5, [](const PidGains&, ServoLaw&) { return false; }, d),
              TM_NO_GAINS);
    EXPECT_EQ(DesignServoGains(c.Motor(), c.Timing(), 0.5, exact, d, [] { return true; }), TM_CANCELLED);
    EXPECT_EQ(DesignServoGains({0, 0.01}, c.Timing(), 0.5, exact, d), TM_BAD_COUNT);
    EXPECT_EQ(DesignServoGains(c.Motor(), {0, 0.02}, 0.5, exact, d), TM_BAD_COUNT);
    EXPECT_EQ(DesignServoGains(c.Motor(), c.Timing(), 0.5, {}, d), TM_BAD_COUNT);
}

// Around the motors a recording could not tell from the one fitted (here the 1 ms pole's,
// 0.5 and 1.4 ms as its recording leaves them), the words keep 45 degrees and 6 dB too: the
// design for the fitted motor alone leaves the faster one below 6 dB. The margins said are
// those around the fitted motor.
TEST(ServoDesign, KeepsTheSafeMarginsAroundEveryMotorTheRecordingCouldNotTellApart) {
    const ServoAxisCase& c = kServoAxes[std::size(kServoAxes) - 1];
    const AxisMotor fitted = c.Motor();
    const AxisMotor alike[] = {{fitted.velocityGain, 0.0005}, {fitted.velocityGain, 0.0014}};
    ServoDesign alone, held;
    ASSERT_EQ(DesignServoGains(fitted, c.Timing(), 0.5, TruncatedWords(c.Timing()), alone), TM_OK);
    ASSERT_EQ(DesignServoGains(fitted, c.Timing(), 0.5, TruncatedWords(c.Timing()), held, {}, alike), TM_OK);
    ServoMargins margins;
    EXPECT_FALSE(ServoWordsHold(alike[0], alone.words, c.Timing(), margins)) << "the fitted motor's design alone";
    ASSERT_TRUE(margins.gain);
    EXPECT_LT(*margins.gain, 6.0);
    for (const AxisMotor& m : alike) {
        EXPECT_TRUE(ServoWordsHold(m, held.words, c.Timing(), margins)) << m.timeConstant;
        const testsupport::LoopMargins exact =
            testsupport::ExactMargins({10000.0 * c.gain, m.timeConstant, c.tick, 4}, GainsOf(held.words));
        ASSERT_TRUE(exact.phase && exact.gain);
        EXPECT_GE(*exact.phase, 45.0);
        EXPECT_GE(*exact.gain, 6.0);
    }
    EXPECT_FALSE(held.lowered);
    SampledAxis axis;
    ASSERT_EQ(axis.Form(MotorTransferFunction(fitted), c.Timing()), TM_OK);
    const ServoMargins around = ServoLoopMargins(axis, held.words);
    ASSERT_TRUE(held.margins.phase && around.phase && held.margins.gain && around.gain);
    EXPECT_DOUBLE_EQ(*held.margins.phase, *around.phase);
    EXPECT_DOUBLE_EQ(*held.margins.gain, *around.gain);
    EXPECT_NEAR(*held.margins.phase, 60.0, 5.0);
    const AxisMotor unusable[] = {{0.0, 0.001}};
    EXPECT_EQ(DesignServoGains(fitted, c.Timing(), 0.5, TruncatedWords(c.Timing()), held, {}, unusable), TM_BAD_COUNT);
}

// The judgement of words as the board runs them: only a stable loop with a single 0 dB
// crossing, 45 degrees and 6 dB holds. The exact model shows each refused loop's fault,
// beside margins that read well otherwise.
TEST(ServoDesign, WordsHoldOnlyAsAStableLoopWithOneCrossingAndTheSafeMargins) {
    const ServoAxisCase& defaultAxis = kServoAxes[0];
    const ServoAxisCase& fastPole = kServoAxes[std::size(kServoAxes) - 1];
    struct Case {
        const char* what;
        const ServoAxisCase& axis;
        BoardGains words;
        bool holds;
        int crossings;
        double leastPhase, leastGain, mostGain;  // on the exact model
    };
    const Case cases[] = {
        {"the 60-degree design", defaultAxis, {277, 118, 157, 3}, true, 1, 55, 6, 99},
        {"a low Kp under a strong derivative: three 0 dB crossings", defaultAxis, {5, 1, 33, 6}, false, 3, 45, 6, 99},
        {"Kp alone at 100: 28 degrees", defaultAxis, {100, 0, 0, 1}, false, 1, 0, 6, 99},
        {"60 degrees a little too high: 5.4 dB", fastPole, {508, 454, 133, 3}, false, 1, 55, 3, 6},
        {"a derivative span the root test cannot take (100 ticks)", defaultAxis, {30, 0, 0, 100}, false, 1, 45, 6, 99},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ServoMargins margins;
        EXPECT_EQ(ServoWordsHold(k.axis.Motor(), LawOf(k.words), k.axis.Timing(), margins), k.holds);
        const testsupport::LoopMargins exact = testsupport::ExactMargins(k.axis.Sim(), k.words);
        ASSERT_TRUE(exact.phase && exact.gain);
        EXPECT_EQ(exact.crossings, k.crossings);
        EXPECT_EQ(margins.crossings, exact.crossings);
        EXPECT_GE(*exact.phase, k.leastPhase);
        EXPECT_GE(*exact.gain, k.leastGain);
        EXPECT_LT(*exact.gain, k.mostGain);
    }
    EXPECT_LT(*testsupport::ExactMargins(defaultAxis.Sim(), cases[2].words).phase, 45.0);
}

// ---------------------------------------------------------------- the fit

// A recording of the board's loop: the loop's positions cut to whole counts, one sample
// every 5 ms from the recording's tick 0, the step at `stepTick`.
std::vector<double> Recording(const AxisMotor& motor, const ServoLaw& law, const ServoTiming& timing, double step,
                              int stepTick, int samples = 300) {
    const int perSample = static_cast<int>(std::lround(0.005 / timing.tick));
    std::vector<double> ticks;
    ServoStepResponse(motor, law, timing, step, samples * perSample, ticks);
    std::vector<double> y(static_cast<std::size_t>(samples));
    for (int k = 0; k < samples; ++k) {
        const int i = k * perSample - stepTick;
        y[static_cast<std::size_t>(k)] = i < 0 ? 0.0 : std::floor(ticks[static_cast<std::size_t>(i)] + 1e-9);
    }
    return y;
}

TEST(ServoFit, FindsTheMotorAndTheStepsTickInARecordingWhateverTheStepsPhase) {
    ServoLaw recordingLaw;
    recordingLaw.kp = 100;
    for (const ServoAxisCase& c : {kServoAxes[0], kServoAxes[5], kServoAxes[10]}) {
        const int perSample = static_cast<int>(std::lround(0.005 / c.tick));
        for (int phase = 0; phase < perSample; phase += std::max(1, perSample / 5)) {
            SCOPED_TRACE(std::string(c.name) + " phase " + std::to_string(phase));
            const int stepTick = 4 * perSample + phase;
            const std::vector<double> y = Recording(c.Motor(), recordingLaw, c.Timing(), 1000, stepTick);
            StepFit fit;
            ASSERT_EQ(FitRecordedStep({y, 0.005, 1000}, c.Timing(), recordingLaw, fit), TM_OK);
            EXPECT_EQ(fit.stepTick, stepTick);
            EXPECT_NEAR(fit.motor.velocityGain, c.Motor().velocityGain, 0.01 * c.Motor().velocityGain);
            EXPECT_NEAR(fit.motor.timeConstant, c.Motor().timeConstant, 0.02 * c.Motor().timeConstant);
            EXPECT_LT(fit.rms, 1.0);
            StepFit located;
            ASSERT_EQ(LocateRecordedStep({y, 0.005, 1000}, c.Timing(), recordingLaw, c.Motor(), located), TM_OK);
            EXPECT_EQ(located.stepTick, stepTick);
        }
    }
}

// A recording taken every 5 ms shows a 1 ms time constant only faintly: the fit follows it
// along the time constant to the best, and says how far either way the recording cannot tell
// motors apart (within half a count of residual); a 10 ms time constant it pins down.
TEST(ServoFit, FollowsATimeConstantTheRecordingBarelyShowsAndSaysHowFarItCannotTellMotorsApart) {
    struct Case {
        const ServoAxisCase& axis;
        double recordingKp;
        double tolerance, spread;  // of the time constant fitted, and of the motors told apart: shares
    };
    const Case cases[] = {{kServoAxes[0], 88, 0.02, 0.06}, {kServoAxes[std::size(kServoAxes) - 1], 293, 0.1, 2.0}};
    for (const Case& k : cases) {
        const ServoAxisCase& c = k.axis;
        ServoLaw law;
        law.kp = k.recordingKp;
        const int perSample = static_cast<int>(std::lround(0.005 / c.tick));
        for (int phase = 0; phase < perSample; phase += perSample / 5) {
            SCOPED_TRACE(std::string(c.name) + " phase " + std::to_string(phase));
            const int stepTick = 4 * perSample + phase;
            const std::vector<double> y = Recording(c.Motor(), law, c.Timing(), 980, stepTick);
            StepFit fit;
            ASSERT_EQ(FitRecordedStep({y, 0.005, 980}, c.Timing(), law, fit), TM_OK);
            const double tau = c.Motor().timeConstant;
            EXPECT_NEAR(fit.motor.timeConstant, tau, k.tolerance * tau);
            EXPECT_LE(fit.fastest.timeConstant, fit.motor.timeConstant);
            EXPECT_GE(fit.slowest.timeConstant, fit.motor.timeConstant);
            EXPECT_LE(fit.fastest.timeConstant, tau * (1.0 + k.tolerance)) << "the axis's own among them";
            EXPECT_GE(fit.slowest.timeConstant, tau * (1.0 - k.tolerance));
            EXPECT_GE(fit.fastest.timeConstant, tau / (1.0 + k.spread));
            EXPECT_LE(fit.slowest.timeConstant, tau * (1.0 + k.spread));
            // Each leaves a residual within half a count of the fit's.
            for (const AxisMotor& m : {fit.fastest, fit.slowest}) {
                StepFit at;
                ASSERT_EQ(LocateRecordedStep({y, 0.005, 980}, c.Timing(), law, m, at), TM_OK);
                EXPECT_LE(at.rms, std::hypot(fit.rms, kFitIndistinctCounts) + 0.02);
            }
        }
    }
}

// The samples the loop predicts for a recording's step: at the tick found for the first
// motor, for each motor asked, as long as the recording.
TEST(ServoFit, PredictsARecordedStepForEachMotorAtTheTickOfTheFirst) {
    const ServoAxisCase& c = kServoAxes[0];
    ServoLaw law;
    law.kp = 100;
    const std::vector<double> y = Recording(c.Motor(), law, c.Timing(), 1000, 87);
    const AxisMotor slower{c.Motor().velocityGain, 0.015};
    const AxisMotor motors[] = {c.Motor(), slower};
    int32_t tick = -1;
    std::vector<std::vector<double>> predicted;
    ASSERT_EQ(PredictRecordedStep({y, 0.005, 1000}, c.Timing(), law, c.Motor(), motors, tick, predicted), TM_OK);
    EXPECT_EQ(tick, 87);
    ASSERT_EQ(predicted.size(), 2u);
    double own = 0, other = 0;
    for (std::size_t k = 0; k < y.size(); ++k) {
        own = std::max(own, std::fabs(predicted[0][k] - y[k]));
        other = std::max(other, std::fabs(predicted[1][k] - y[k]));
    }
    ASSERT_EQ(predicted[0].size(), y.size());
    EXPECT_LT(own, 1.0) << "the recording's own motor, to the count";
    EXPECT_GT(other, 10.0);
    const AxisMotor unusable[] = {{c.Motor().velocityGain, 0.0}};
    const RecordedStep recorded{y, 0.005, 1000};
    EXPECT_EQ(PredictRecordedStep(recorded, c.Timing(), law, c.Motor(), unusable, tick, predicted), TM_BAD_COUNT);
    const std::vector<double> still(300, 0.0);
    const RecordedStep flat{still, 0.005, 1000};
    EXPECT_EQ(PredictRecordedStep(flat, c.Timing(), law, c.Motor(), motors, tick, predicted), TM_NO_STEP);
    EXPECT_EQ(tick, 87) << "left alone";
}

TEST(ServoFit, SaysWhyARecordingShowsNoAxis) {
    ServoLaw law;
    law.kp = 100;
    const ServoTiming timing{250e-6, 0.02};
    StepFit fit;
    fit.stepTick = -7;
    const std::vector<double> still(300, 0.0);
    EXPECT_EQ(FitRecordedStep({still, 0.005, 1000}, timing, law, fit), TM_NO_STEP);
    // The axis wandering off on its own: no loop around a motor does that.
    std::vector<double> drift(300);
    for (std::size_t k = 0; k < drift.size(); ++k) drift[k] = 40.0 * std::sin(0.37 * static_cast<double>(k) * k);
    EXPECT_EQ(FitRecordedStep({drift, 0.005, 1000}, timing, law, fit), TM_NO_FIT);
    const std::vector<double> shortOne(10, 5.0);
    EXPECT_EQ(FitRecordedStep({shortOne, 0.005, 1000}, timing, law, fit), TM_BAD_COUNT);
    const std::vector<double> y = Recording({3.05, 0.01}, law, timing, 1000, 90);
    EXPECT_EQ(FitRecordedStep({y, 0.005, 0.0}, timing, law, fit), TM_BAD_COUNT) << "no step";
    EXPECT_EQ(FitRecordedStep({y, 0.0, 1000}, timing, law, fit), TM_BAD_COUNT) << "no sample period";
    EXPECT_EQ(FitRecordedStep({y, 0.005, 1000}, {0.0, 0.02}, law, fit), TM_BAD_COUNT) << "no servo tick";
    std::vector<double> broken = y;
    broken[50] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(FitRecordedStep({broken, 0.005, 1000}, timing, law, fit), TM_BAD_POLYNOMIAL);
    EXPECT_EQ(LocateRecordedStep({y, 0.005, 1000}, timing, law, {0.0, 0.01}, fit), TM_BAD_COUNT);
    EXPECT_EQ(fit.stepTick, -7) << "left alone";
}

}  // namespace
