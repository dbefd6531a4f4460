#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "math/bode.h"
#include "math/servo_tune_words.h"
#include "tuning/system_model.h"
#include "../../support/board_loop.h"

namespace {

using std::numbers::pi;

TransferFunction Tf(std::vector<double> num, std::vector<double> den) {
    TransferFunction tf{};
    for (std::size_t i = 0; i < num.size(); ++i) tf.numerator[i] = num[i];
    for (std::size_t i = 0; i < den.size(); ++i) tf.denominator[i] = den[i];
    tf.numeratorCount = static_cast<int32_t>(num.size());
    tf.denominatorCount = static_cast<int32_t>(den.size());
    return tf;
}

std::complex<double> Eval(const double* c, int32_t n, std::complex<double> s) {
    std::complex<double> v = 0.0;
    for (int32_t k = n - 1; k >= 0; --k) v = v * s + c[k];
    return v;
}

std::complex<double> At(const TransferFunction& tf, double omega) {
    const std::complex<double> s(0.0, omega);
    return Eval(tf.numerator, tf.numeratorCount, s) / Eval(tf.denominator, tf.denominatorCount, s);
}

// The default motor: 3.0518 counts/s per DAC unit through a 10 ms mechanical time constant.
const TransferFunction kDefaultMotor = Tf({3.0518}, {0.0, 1.0, 0.01});

struct ClosedLoopCase {
    std::string name;
    TransferFunction model;
    ClosedLoopGains gains;
    bool secondaryFeedback;
    double timeScale;
    std::vector<double> numerator, denominator;
};

class ClosedLoopTable : public testing::TestWithParam<ClosedLoopCase> {};

TEST_P(ClosedLoopTable, ClosesTheLoopAroundTheModel) {
    const ClosedLoopCase& c = GetParam();
    TransferFunction loop{};
    ASSERT_EQ(BuildClosedLoop(c.model, c.gains, c.secondaryFeedback, c.timeScale, loop), TM_OK);
    ASSERT_EQ(loop.numeratorCount, static_cast<int32_t>(c.numerator.size()));
    ASSERT_EQ(loop.denominatorCount, static_cast<int32_t>(c.denominator.size()));
    for (std::size_t i = 0; i < c.numerator.size(); ++i) EXPECT_DOUBLE_EQ(loop.numerator[i], c.numerator[i]) << i;
    for (std::size_t i = 0; i < c.denominator.size(); ++i)
        EXPECT_DOUBLE_EQ(loop.denominator[i], c.denominator[i]) << i;
    // Whatever the coefficients, the result is C G / (1 + C G).
    for (double omega : {0.3, 7.0, 95.0, 4000.0}) {
        const std::complex<double> s(0.0, omega);
        const double t = c.timeScale;
        const double derivative = c.secondaryFeedback ? c.gains.kv : c.gains.kd;
        const std::complex<double> controller =
            t != 0.0 ? (c.gains.ki * t + c.gains.kp * s + derivative / t * s * s) / s : std::complex<double>(c.gains.kp);
        const std::complex<double> cg = controller * At(c.model, omega);
        const std::complex<double> expected = cg / (1.0 + cg);
        EXPECT_NEAR(std::abs(At(loop, omega) - expected), 0.0, 1e-9 * std::abs(expected)) << omega;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClosedLoopTable,
    testing::Values(
        // 30 G / (1 + 30 G) for the default motor: its denominator is two degrees above the
        // numerator, so the counts follow s D.
        ClosedLoopCase{"default_motor_proportional", kDefaultMotor, {30, 0, 0, 0}, false, 0.0,
                       {0.0, 91.554, 0.0, 0.0}, {0.0, 91.554, 1.0, 0.01}},
        // Without a time scale only Kp acts.
        ClosedLoopCase{"no_time_scale_drops_ki_and_kd", kDefaultMotor, {30, 5, 250, 7}, false, 0.0,
                       {0.0, 91.554, 0.0, 0.0}, {0.0, 91.554, 1.0, 0.01}},
        // Ki t, Kp, Kd / t: t = 0.5 gives 2.5, 30, 500.
        ClosedLoopCase{"pid_on_the_time_scale", Tf({2.0, 1.0}, {1.0, 3.0, 1.0}), {30, 5, 250, 7}, false, 0.5,
                       {5.0, 62.5, 1030.0, 500.0}, {5.0, 63.5, 1033.0, 501.0}},
        // A secondary feedback puts Kv in place of Kd.
        ClosedLoopCase{"secondary_feedback_uses_kv", Tf({2.0, 1.0}, {1.0, 3.0, 1.0}), {30, 5, 250, 7}, true, 0.5,
                       {5.0, 62.5, 58.0, 14.0}, {5.0, 63.5, 61.0, 15.0}}),
    [](const testing::TestParamInfo<ClosedLoopCase>& info) { return info.param.name; });

TEST(ClosedLoop, GainRateRatioAndRecordingGainFollowTheBoard) {
    // 5 ms per enabled axis against the servo period: four axes at 250 us give 80.
    EXPECT_DOUBLE_EQ(GainRateRatio(3.0, 4, 0), 80.0);
    EXPECT_DOUBLE_EQ(GainRateRatio(3.0, 1, 0), 20.0);
    EXPECT_DOUBLE_EQ(GainRateRatio(3.7, 4, 0), 80.0);  // the board gets the whole number
    // From 8 on the board runs rate 7 with the rest as its multiplier: 9 is 8 x 3 x 62.5 us.
    EXPECT_DOUBLE_EQ(GainRateRatio(9.0, 4, 0), 0.02 / 0.0015);
    EXPECT_DOUBLE_EQ(GainRateRatio(8.0, 2, 0), 0.01 / 0.001);
    EXPECT_EQ(GainRateRatio(3.0, 0, 0), 0.0);
    EXPECT_EQ(GainRateRatio(3.0, 4, 1), 0.0);
    EXPECT_EQ(GainRateRatio(3.0, 4, -1), 0.0);
    EXPECT_EQ(GainRateRatio(-1.0, 4, 0), 0.0);
    EXPECT_EQ(GainRateRatio(std::numeric_limits<double>::quiet_NaN(), 4, 0), 0.0);
    EXPECT_EQ(RecordingProportionalGain(30.0), 30.0);
    EXPECT_EQ(RecordingProportionalGain(0.0), 100.0);
    EXPECT_EQ(RecordingProportionalGain(-5.0), 100.0);
}

TEST(OpenLoop, IsTheControllerTimesTheModel) {
    const TransferFunction model = Tf({2.0, 1.0}, {1.0, 3.0, 1.0});
    for (const bool secondary : {false, true}) {
        const ClosedLoopGains gains{30, 5, 250, 7};
        TransferFunction open{};
        ASSERT_EQ(BuildOpenLoop(model, gains, secondary, 0.5, open), TM_OK);
        for (double omega : {0.3, 7.0, 95.0, 4000.0}) {
            const std::complex<double> s(0.0, omega);
            const double derivative = secondary ? gains.kv : gains.kd;
            const std::complex<double> controller = (gains.ki * 0.5 + gains.kp * s + derivative / 0.5 * s * s) / s;
            const std::complex<double> expected = controller * At(model, omega);
            EXPECT_NEAR(std::abs(At(open, omega) - expected), 0.0, 1e-9 * std::abs(expected)) << omega;
        }
    }
    TransferFunction open = Tf({9.0}, {9.0});
    EXPECT_EQ(BuildOpenLoop(TransferFunction{}, {30, 0, 0, 0}, false, 0.0, open), TM_BAD_COUNT);
    EXPECT_EQ(open.numeratorCount, 1);
}

TEST(ClosedLoop, RefusesAModelWithoutPolynomialsOrTooLargeAndLeavesTheLoop) {
    TransferFunction loop = Tf({9.0}, {9.0});
    const TransferFunction none{};
    EXPECT_EQ(BuildClosedLoop(none, {30, 0, 0, 0}, false, 0.0, loop), TM_BAD_COUNT);
    TransferFunction wide = kDefaultMotor;
    wide.numeratorCount = 9;  // 11 coefficients would not fit
    EXPECT_EQ(BuildClosedLoop(wide, {30, 0, 0, 0}, false, 0.0, loop), TM_BAD_COUNT);
    TransferFunction corrupt = kDefaultMotor;
    corrupt.denominatorCount = -4;
    EXPECT_EQ(BuildClosedLoop(corrupt, {30, 0, 0, 0}, false, 0.0, loop), TM_BAD_COUNT);
    EXPECT_EQ(loop.numeratorCount, 1);
    EXPECT_EQ(loop.numerator[0], 9.0);
}

TEST(BodeGrid, SpansTheFieldsRangeLogarithmically) {
    TransferFunction loop{};
    ASSERT_EQ(BuildClosedLoop(kDefaultMotor, {30, 0, 0, 0}, false, 0.0, loop), TM_OK);
    BodeResponse r;
    ASSERT_EQ(ComputeBode(loop, 1000, 1000, r), TM_OK);
    ASSERT_EQ(r.frequency.size(), 1000u);
    EXPECT_NEAR(r.frequency.front(), 0.001, 1e-15);
    EXPECT_NEAR(r.frequency.back(), std::pow(1000.0, 998.0 / 1000.0), 1e-9);
    EXPECT_NEAR(r.frequency.back(), 986.3, 0.1);
    for (std::size_t i = 1; i < r.frequency.size(); ++i)
        EXPECT_NEAR(std::log10(r.frequency[i] / r.frequency[i - 1]), 0.006, 1e-12);

    // 30 G / (1 + 30 G) is 0 dB at the lowest point and its gain and phase follow it.
    EXPECT_NEAR(r.gainDb.front(), 0.0, 0.001);
    for (std::size_t i = 0; i < r.frequency.size(); i += 37) {
        const auto expected = At(loop, r.frequency[i]);
        EXPECT_NEAR(r.magnitude[i], std::abs(expected), 1e-12 * std::abs(expected));
        EXPECT_NEAR(r.gainDb[i], 20.0 * std::log10(std::abs(expected)), 1e-9);
        EXPECT_NEAR(r.phaseDeg[i], std::arg(expected) * 180.0 / pi, 1e-9);
    }

    // An odd count centres 1 rad/s on its middle point: 5 points a fifth of the span apart.
    ASSERT_EQ(ComputeBode(loop, 5, 10, r), TM_OK);
    ASSERT_EQ(r.frequency.size(), 5u);
    EXPECT_EQ(r.frequency[2], 1.0);
    EXPECT_NEAR(r.frequency[0], std::pow(10.0, -0.8), 1e-12);
    EXPECT_NEAR(r.frequency[4], std::pow(10.0, 0.8), 1e-12);

    // One point: 1 rad/s. None: an empty grid and no margins.
    ASSERT_EQ(ComputeBode(loop, 1, 1, r), TM_OK);
    ASSERT_EQ(r.frequency.size(), 1u);
    EXPECT_EQ(r.frequency[0], 1.0);
    ASSERT_EQ(ComputeBode(loop, 0, 0, r), TM_OK);
    EXPECT_TRUE(r.frequency.empty() && r.gainDb.empty() && r.phaseDeg.empty());
    EXPECT_FALSE(PhaseMargin(loop, r.frequency, r.magnitude));
    EXPECT_FALSE(GainMargin(loop, r.frequency, r.phase));
}

TEST(BodeGrid, RefusesGridsBeyondTheFieldAndLoopsWithoutPolynomials) {
    TransferFunction loop{};
    ASSERT_EQ(BuildClosedLoop(kDefaultMotor, {30, 0, 0, 0}, false, 0.0, loop), TM_OK);
    BodeResponse r;
    r.frequency = {42.0};
    EXPECT_EQ(ComputeBode(loop, kBodeMaxPoints + 1, kBodeMaxPoints + 1, r), TM_BAD_COUNT);
    EXPECT_EQ(ComputeBode(loop, 1000000000u, 1000000000u, r), TM_BAD_COUNT);
    EXPECT_EQ(ComputeBode(loop, 5, 0, r), TM_BAD_COUNT);
    EXPECT_EQ(ComputeBode(TransferFunction{}, 10, 10, r), TM_BAD_COUNT);
    EXPECT_EQ(r.frequency, std::vector<double>{42.0});
    ASSERT_EQ(ComputeBode(loop, kBodeMaxPoints, kBodeMaxPoints, r), TM_OK);
    EXPECT_EQ(r.frequency.size(), kBodeMaxPoints);

    // A loop record with counts beyond its arrays is never evaluated.
    TransferFunction corrupt = loop;
    corrupt.denominatorCount = 4000;
    EXPECT_FALSE(PhaseMargin(corrupt, r.frequency, r.magnitude));
    EXPECT_FALSE(GainMargin(corrupt, r.frequency, r.phase));
    double magnitude = 0.0, phase = 0.0;
    LoopResponseAt(corrupt, 1.0, magnitude, phase);
    EXPECT_TRUE(std::isnan(magnitude) && std::isnan(phase));
}

struct UnwrapCase {
    std::string name;
    std::vector<double> phase, unwrapped;
};

class UnwrapTable : public testing::TestWithParam<UnwrapCase> {};

TEST_P(UnwrapTable, TakesTheTurnNearestThePreviousPhase) {
    std::vector<double> phase = GetParam().phase;
    UnwrapPhase(phase);
    ASSERT_EQ(phase.size(), GetParam().unwrapped.size());
    for (std::size_t i = 0; i < phase.size(); ++i) EXPECT_NEAR(phase[i], GetParam().unwrapped[i], 1e-12) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnwrapTable,
    testing::Values(UnwrapCase{"empty", {}, {}}, UnwrapCase{"first_stays", {3.0}, {3.0}},
                    UnwrapCase{"falls_through_minus_pi", {-3.0, 3.0, 2.5}, {-3.0, 3.0 - 2 * pi, 2.5 - 2 * pi}},
                    UnwrapCase{"rises_through_pi", {3.0, -3.0}, {3.0, 2 * pi - 3.0}},
                    // Half a turn either way: the earlier candidate (k = 0) stays.
                    UnwrapCase{"tie_keeps_the_phase", {0.0, pi}, {0.0, pi}},
                    // Five turns are the most it moves.
                    UnwrapCase{"at_most_five_turns", {0.0, 40.0}, {0.0, 40.0 - 10 * pi}},
                    UnwrapCase{"keeps_falling_past_a_turn", {-1.0, -3.0, 2 * pi - 5.0, 2 * pi - 7.0, 2 * pi - 9.0},
                               {-1.0, -3.0, -5.0, -7.0, -9.0}}),
    [](const testing::TestParamInfo<UnwrapCase>& info) { return info.param.name; });

// The frequencies where |L| = 1 and where the phase of L passes -180 degrees, found
// independently of the page's grid: a fine sweep in log omega, then bisection.
std::optional<double> Crossing(const std::function<double(double)>& f, double from, double to) {
    const int steps = 200000;
    double previous = f(from), low = from;
    for (int i = 1; i <= steps; ++i) {
        const double omega = from * std::pow(to / from, static_cast<double>(i) / steps);
        const double value = f(omega);
        if (previous > 0 && value <= 0) {
            double a = low, b = omega;
            for (int k = 0; k < 100; ++k) ((f((a + b) / 2) > 0) ? a : b) = (a + b) / 2;
            return (a + b) / 2;
        }
        previous = value;
        low = omega;
    }
    return std::nullopt;
}

struct MarginCase {
    std::string name;
    std::function<std::complex<double>(std::complex<double>)> loop;  // L(s), closed form
    TransferFunction model;                                           // G for the page
    ClosedLoopGains gains;
    double timeScale;
    std::optional<double> phaseMargin, gainMargin;                   // the closed-form margins
};

class MarginTable : public testing::TestWithParam<MarginCase> {};

// The page's figures against the loop's own: its magnitude and phase at every grid point,
// and the margins where it crosses 0 dB and -180 degrees.
TEST_P(MarginTable, ReadsTheOpenLoopsMarginsAtItsCrossings) {
    const MarginCase& c = GetParam();
    TransferFunction open{};
    ASSERT_EQ(BuildOpenLoop(c.model, c.gains, false, c.timeScale, open), TM_OK);
    BodeResponse r;
    ASSERT_EQ(ComputeBode(open, 1000, 1000, r), TM_OK);
    AnchorLoopPhase(r.phase);
    for (std::size_t i = 0; i < r.frequency.size(); i += 41) {
        const std::complex<double> l = c.loop({0.0, r.frequency[i]});
        EXPECT_NEAR(r.magnitude[i], std::abs(l), 1e-9 * std::abs(l)) << r.frequency[i];
        EXPECT_NEAR(std::remainder(r.phase[i] - std::arg(l), 2 * pi), 0.0, 1e-9) << r.frequency[i];
    }
    const std::optional<double> pm = PhaseMargin(open, r.frequency, r.magnitude);
    const std::optional<double> gm = GainMargin(open, r.frequency, r.phase);
    ASSERT_EQ(pm.has_value(), c.phaseMargin.has_value());
    ASSERT_EQ(gm.has_value(), c.gainMargin.has_value());
    if (pm) {
        EXPECT_NEAR(*pm, *c.phaseMargin, 0.01);
    }
    if (gm) {
        EXPECT_NEAR(*gm, *c.gainMargin, 0.01);
    }
}

const TransferFunction kThirdOrder = Tf({1.0}, {6.0, 11.0, 6.0, 1.0});  // 1 / ((s + 1)(s + 2)(s + 3))

INSTANTIATE_TEST_SUITE_P(
    Cases, MarginTable,
    testing::Values(
        // 4 / (s (s + 1)): |L| = 1 at omega^2 = (sqrt 65 - 1) / 2, phase -90 - atan(omega):
        // 28.0 degrees; the phase never reaches -180 degrees.
        MarginCase{"second_order_type_one", [](std::complex<double> s) { return 4.0 / (s * (s + 1.0)); },
                   Tf({4.0}, {0.0, 1.0, 1.0}), {1, 0, 0, 0}, 0.0,
                   90.0 - std::atan(std::sqrt((std::sqrt(65.0) - 1.0) / 2.0)) * 180.0 / pi, std::nullopt},
        // 30 / ((s + 1)(s + 2)(s + 3)): |L| = 1 at 2.3486 rad/s, 25.43 degrees; at omega =
        // sqrt 11 (phase -180) the gain is 30 / 60: 6.02 dB.
        MarginCase{"third_order_kp_30", [](std::complex<double> s) { return 30.0 / ((s + 1.0) * (s + 2.0) * (s + 3.0)); },
                   kThirdOrder, {30, 0, 0, 0}, 0.0, 25.4256, 20.0 * std::log10(2.0)},
        // 3 / ((s + 1)(s + 2)(s + 3)) stays below 0 dB: no phase margin; 26 dB of gain margin.
        MarginCase{"no_gain_crossing", [](std::complex<double> s) { return 3.0 / ((s + 1.0) * (s + 2.0) * (s + 3.0)); },
                   kThirdOrder, {3, 0, 0, 0}, 0.0, std::nullopt, 20.0 * std::log10(20.0)},
        // 0.5 / (s + 1): neither crossing.
        MarginCase{"neither_crossing", [](std::complex<double> s) { return 0.5 / (s + 1.0); }, Tf({0.5}, {1.0, 1.0}),
                   {1, 0, 0, 0}, 0.0, std::nullopt, std::nullopt}),
    [](const testing::TestParamInfo<MarginCase>& info) { return info.param.name; });

// A PID loop of the default motor with two faster poles: two integrators, so the phase
// starts at -180 degrees, rises with the controller's zeros and falls to -270 degrees. The
// margins are those of the closed form, found by sweep and bisection.
TEST(MarginTable, PidLoopWithTwoIntegratorsIsReadAtTheRightTurn) {
    const double t = 80.0, kp = 429, ki = 1166, kd = 217;
    auto loop = [&](std::complex<double> s) {
        return (ki * t + kp * s + kd / t * s * s) / s * 3.0518 /
               (s * (0.01 * s + 1.0) * (0.001 * s + 1.0) * (0.0005 * s + 1.0));
    };
    const TransferFunction model = Tf({3.0518}, {0.0, 1.0, 0.0115, 1.55e-5, 5e-9});
    TransferFunction open{};
    ASSERT_EQ(BuildOpenLoop(model, {kp, ki, kd, 0}, false, t, open), TM_OK);
    BodeResponse r;
    ASSERT_EQ(ComputeBode(open, 100000, 100000, r), TM_OK);
    AnchorLoopPhase(r.phase);
    EXPECT_NEAR(r.phase.front(), -pi, 0.01);
    const std::optional<double> wc = Crossing([&](double w) { return std::abs(loop({0.0, w})) - 1.0; }, 1e-3, 1e5);
    // The phase: -180 degrees from the integrators, the controller's zeros, the two poles.
    auto phase = [&](double w) {
        const std::complex<double> s(0.0, w);
        return -pi + std::arg(ki * t + kp * s + kd / t * s * s) - std::atan(0.01 * w) - std::atan(0.001 * w) -
               std::atan(0.0005 * w);
    };
    const std::optional<double> w180 = Crossing([&](double w) { return phase(w) + pi; }, 10.0, 1e5);
    ASSERT_TRUE(wc && w180);
    const std::optional<double> pm = PhaseMargin(open, r.frequency, r.magnitude);
    const std::optional<double> gm = GainMargin(open, r.frequency, r.phase);
    ASSERT_TRUE(pm && gm);
    EXPECT_NEAR(*pm, phase(*wc) * 180.0 / pi + 180.0, 0.01);
    EXPECT_NEAR(*gm, -20.0 * std::log10(std::abs(loop({0.0, *w180}))), 0.01);
}

// The default axis closed by Kp alone as the board runs it: a 250 us servo tick, the DAC
// word (32767 for 10 V) held through the tick, the next word formed from the encoder's
// whole counts at the tick's end and applied one tick later (1.5 ticks of delay in all);
// positions recorded every 5 ms from 20 ms before the step.
std::vector<double> RecordDefaultAxisStep(double kp, double step, int samples) {
    constexpr double kTick = 250e-6, kGain = 10000.0, kTau = 0.01;
    constexpr int kTicksPerSample = 20, kLeadTicks = 80;
    const double decay = std::exp(-kTick / kTau);
    double position = 0.0, velocity = 0.0, dac = 0.0;
    std::vector<double> recorded;
    for (int tick = 0; static_cast<int>(recorded.size()) < samples; ++tick) {
        if (tick % kTicksPerSample == 0) recorded.push_back(std::floor(position));
        const double target = kGain * dac * 10.0 / 32767.0;
        position += target * kTick + (velocity - target) * kTau * (1.0 - decay);
        velocity = target + (velocity - target) * decay;
        const double command = tick + 1 >= kLeadTicks ? step : 0.0;
        dac = std::trunc(std::clamp(kp * (command - std::floor(position)), -32767.0, 32767.0));
    }
    return recorded;
}

TEST(BodeDefaultMotor, MeasuredModelFollowsTheAxisClosedLoopWithinTheTolerances) {
    // What the page does without a model: record a step of half a revolution (1000 counts)
    // under Kp 30, identify it from the step as it reached the axis (sample 4, 20 ms after
    // the recording began), remove the recording's controller, close the loop again with
    // the current gains (Kp 30) and evaluate it on the default grid.
    std::vector<double> y = RecordDefaultAxisStep(30.0, 1000.0, 1000);
    y[0] = 0.0;
    std::vector<double> u(y.size());
    ASSERT_EQ(RecordedStepInput(y, 4.0, 1000.0, 30.0, kDriveLimitWords, u), TM_OK);
    TransferFunction plant{}, model{}, loop{};
    ASSERT_EQ(SystemIdentification(u, y, 990, 5.0, plant), TM_OK);
    const double recording[] = {30.0, 0.0, 0.0, 1.0};
    ASSERT_EQ(LoopTransferFunction(recording, plant, model), TM_OK);
    ASSERT_EQ(BuildClosedLoop(model, {30, 0, 0, 0}, false, 80.0, loop), TM_OK);
    BodeResponse r;
    ASSERT_EQ(ComputeBode(loop, 1000, 1000, r), TM_OK);

    // The axis: 30 G / (1 + 30 G) with G = 3.0518 / (s (0.01 s + 1)) and 1.5 ticks of delay
    // in the loop, to 100 rad/s (the recorded loop's bandwidth; a 5 ms model runs high
    // beyond it).
    EXPECT_NEAR(r.gainDb.front(), 0.0, 0.001);
    double worstGain = 0, worstPhase = 0;
    for (std::size_t i = 0; i < r.frequency.size() && r.frequency[i] <= 100.0; ++i) {
        const std::complex<double> s(0.0, r.frequency[i]);
        const std::complex<double> g = 30.0 * 3.0518 / (s * (0.01 * s + 1.0)) * std::exp(-s * 375e-6);
        const std::complex<double> axis = g / (1.0 + g);
        worstGain = std::max(worstGain, std::fabs(r.gainDb[i] - 20.0 * std::log10(std::abs(axis))));
        worstPhase = std::max(worstPhase, std::fabs(std::remainder(r.phaseDeg[i] - std::arg(axis) * 180.0 / pi, 360.0)));
    }
    EXPECT_LE(worstGain, 0.5);
    EXPECT_LE(worstPhase, 5.0);
}


struct ResolvedCase {
    std::string name;
    TransferFunction model;
    std::function<std::complex<double>(std::complex<double>)> resolved;  // closed form
};

class ResolvedTable : public testing::TestWithParam<ResolvedCase> {};

// At 5 ms the band is 1/T = 200 rad/s: slower poles and zeros stay as they are, faster
// ones become their value at s = 0, and the static gain (the velocity gain beside an
// integrator) is the model's.
TEST_P(ResolvedTable, KeepsTheSlowRootsAndTheStaticGain) {
    const ResolvedCase& c = GetParam();
    TransferFunction resolved{};
    ASSERT_EQ(ResolvedAxisModel(c.model, 5.0, resolved), TM_OK);
    for (double omega : {0.01, 1.0, 30.0, 150.0, 1000.0, 5000.0}) {
        const std::complex<double> expected = c.resolved({0.0, omega});
        EXPECT_NEAR(std::abs(At(resolved, omega) - expected), 0.0, 1e-9 * std::abs(expected)) << omega;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResolvedTable,
    testing::Values(
        ResolvedCase{"slow_roots_stay", kDefaultMotor,
                     [](std::complex<double> s) { return 3.0518 / (s * (0.01 * s + 1.0)); }},
        // 1 / (s (s + 100)(s + 1000)): the pole at 1000 rad/s goes.
        ResolvedCase{"fast_pole", Tf({1.0}, {0.0, 100000.0, 1100.0, 1.0}),
                     [](std::complex<double> s) { return 1.0 / (1000.0 * s * (s + 100.0)); }},
        // (1 - s / 400)(1 + s / 900) / (s (s + 100)), as a 5 ms recording's lag and sampling
        // zero put them into an identified model: both zeros go.
        ResolvedCase{"right_half_plane_and_fast_zeros",
                     Tf({1.0, 1.0 / 900.0 - 1.0 / 400.0, -1.0 / 360000.0}, {0.0, 100.0, 1.0}),
                     [](std::complex<double> s) { return 1.0 / (s * (s + 100.0)); }},
        // A resonance at 500 rad/s goes as a pair; one at 50 rad/s stays, as does a slow
        // right-half-plane zero.
        ResolvedCase{"fast_pair", Tf({250000.0}, {0.0, 250000.0, 100.0, 1.0}),
                     [](std::complex<double> s) { return 1.0 / s; }},
        ResolvedCase{"slow_pair_and_slow_zero", Tf({-50.0, 1.0}, {0.0, 2500.0, 10.0, 1.0}),
                     [](std::complex<double> s) { return (s - 50.0) / (s * (s * s + 10.0 * s + 2500.0)); }}),
    [](const testing::TestParamInfo<ResolvedCase>& info) { return info.param.name; });

TEST(ResolvedAxisModel, RefusesUnusableModelsAndPeriodsAndLeavesTheResult) {
    TransferFunction resolved = Tf({9.0}, {9.0});
    EXPECT_EQ(ResolvedAxisModel(TransferFunction{}, 5.0, resolved), TM_BAD_COUNT);
    EXPECT_EQ(ResolvedAxisModel(kDefaultMotor, 0.0, resolved), TM_BAD_POLYNOMIAL);
    EXPECT_EQ(ResolvedAxisModel(kDefaultMotor, std::numeric_limits<double>::quiet_NaN(), resolved), TM_BAD_POLYNOMIAL);
    TransferFunction corrupt = kDefaultMotor;
    corrupt.denominator[2] = std::numeric_limits<double>::infinity();
    EXPECT_EQ(ResolvedAxisModel(corrupt, 5.0, resolved), TM_BAD_POLYNOMIAL);
    EXPECT_EQ(resolved.numeratorCount, 1);
    EXPECT_EQ(resolved.numerator[0], 9.0);
    BodeLoop loop;
    EXPECT_EQ(loop.Form(TransferFunction{}, {30, 0, 0, 0, 0}, false, 80.0, 250e-6), TM_BAD_COUNT);
    EXPECT_EQ(loop.Form(corrupt, {30, 0, 0, 0, 0}, false, 80.0, 250e-6), TM_BAD_POLYNOMIAL);
}

testsupport::BoardGains WordsOf(const ClosedLoopGains& g) { return {g.kp, g.ki, g.kd, g.td}; }

// The margins the page reads off a loop given as a function, on a grid of 100000 points.
std::pair<std::optional<double>, std::optional<double>> PageMargins(
    const std::function<std::complex<double>(double)>& loop, double highest) {
    BodeResponse r;
    EXPECT_EQ(ComputeBode(loop, 100000, static_cast<uint32_t>(highest), r), TM_OK);
    AnchorLoopPhase(r.phase);
    return {PhaseMargin(loop, r.frequency, r.magnitude), GainMargin(loop, r.frequency, r.phase)};
}

struct BoardGainsCase {
    std::string name;
    ClosedLoopGains gains;
};

class BoardLoopTable : public testing::TestWithParam<BoardGainsCase> {};

// The page's sampled loop around the exact motor model against the board's own: the same
// to the hold's aliasing (a few per cent at 3000 rad/s), and the same margins.
TEST_P(BoardLoopTable, IsTheBoardsSampledLoop) {
    const ClosedLoopGains& gains = GetParam().gains;
    BodeLoop loop;
    ASSERT_EQ(loop.Form(kDefaultMotor, gains, false, 80.0, 250e-6), TM_OK);
    ASSERT_TRUE(loop.Sampled());
    for (double omega : {0.5, 10.0, 100.0, 500.0, 1000.0, 3000.0}) {
        const std::complex<double> board = testsupport::SimulatedBoardLoop(WordsOf(gains), omega);
        const std::complex<double> open = loop.Open(omega);
        EXPECT_NEAR(std::abs(open) / std::abs(board), 1.0, 0.03) << omega;
        EXPECT_NEAR(std::arg(open / board) * 180.0 / pi, 0.0, 1.0) << omega;
        EXPECT_NEAR(std::abs(loop.Closed(omega) - open / (1.0 + open)), 0.0, 1e-12) << omega;
    }
    const auto [pm, gm] = PageMargins([&](double w) { return loop.Open(w); }, 10000.0);
    const testsupport::LoopMargins board =
        testsupport::MarginsOf([&](double w) { return testsupport::SimulatedBoardLoop(WordsOf(gains), w); }, 10000.0);
    ASSERT_TRUE(pm && board.phase);
    ASSERT_TRUE(gm && board.gain);
    EXPECT_NEAR(*pm, *board.phase, 0.5);
    EXPECT_NEAR(*gm, *board.gain, 0.3);
}

INSTANTIATE_TEST_SUITE_P(Cases, BoardLoopTable,
                         testing::Values(BoardGainsCase{"proportional", {30, 0, 0, 0, 0}},
                                         BoardGainsCase{"stored_defaults", {30, 0, 250, 0, 2}},
                                         BoardGainsCase{"tuned", {429, 1166, 217, 0, 3}},
                                         BoardGainsCase{"derivative_span_0_counts_as_1", {100, 0, 500, 0, 0}}),
                         [](const testing::TestParamInfo<BoardGainsCase>& info) { return info.param.name; });

TEST(BodeLoop, WithoutTheServoPeriodIsTheContinuousLoopOfTheModelAsItStands) {
    const TransferFunction model = Tf({2.0, 1.0, -0.001}, {0.0, 3.0, 1.0});  // a zero at 1000 rad/s
    const ClosedLoopGains gains{30, 5, 250, 7, 3};
    for (const double period : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        BodeLoop loop;
        ASSERT_EQ(loop.Form(model, gains, true, 0.5, period), TM_OK);
        EXPECT_FALSE(loop.Sampled());
        TransferFunction open{};
        ASSERT_EQ(BuildOpenLoop(model, gains, true, 0.5, open), TM_OK);
        for (double omega : {0.3, 7.0, 95.0, 4000.0})
            EXPECT_NEAR(std::abs(loop.Open(omega) - At(open, omega)), 0.0, 1e-9 * std::abs(At(open, omega))) << omega;
    }
    // Without a gain-rate ratio the servo period does not count either.
    BodeLoop loop;
    ASSERT_EQ(loop.Form(model, gains, false, 0.0, 250e-6), TM_OK);
    EXPECT_FALSE(loop.Sampled());
    EXPECT_NEAR(std::abs(loop.Open(7.0) - 30.0 * At(model, 7.0)), 0.0, 1e-9);
}

// What the page shows after an auto-tune of the default axis: the model identified from a
// step under Kp 100 (the DAC at its limit for the first 15 ms), closed with the gains Auto
// Tune proposes for it. Its margins lie within 10 degrees and 2 dB of the board's own loop.
TEST(BodeDefaultMotor, TheTunedLoopsMarginsAreTheBoardsWithinTheTolerances) {
    std::vector<double> y = RecordDefaultAxisStep(100.0, 1000.0, 1000);
    y[0] = 0.0;
    std::vector<double> u(y.size());
    ASSERT_EQ(RecordedStepInput(y, 4.0, 1000.0, 100.0, kDriveLimitWords, u), TM_OK);
    TransferFunction plant{}, model{};
    ASSERT_EQ(SystemIdentification(u, y, 990, 5.0, plant), TM_OK);
    const double recording[] = {100.0, 0.0, 0.0, 1.0};
    ASSERT_EQ(LoopTransferFunction(recording, plant, model), TM_OK);

    for (const ClosedLoopGains& gains : {ClosedLoopGains{429, 1166, 217, 0, 3}, ClosedLoopGains{30, 0, 250, 0, 2},
                                          ClosedLoopGains{30, 0, 0, 0, 0}}) {
        BodeLoop loop;
        ASSERT_EQ(loop.Form(model, gains, false, 80.0, 250e-6), TM_OK);
        const auto [pm, gm] = PageMargins([&](double w) { return loop.Open(w); }, 5000.0);
        const testsupport::LoopMargins board =
            testsupport::MarginsOf([&](double w) { return testsupport::SimulatedBoardLoop(WordsOf(gains), w); }, 5000.0);
        ASSERT_TRUE(pm && board.phase) << gains.kp;
        ASSERT_TRUE(gm && board.gain) << gains.kp;
        EXPECT_NEAR(*pm, *board.phase, 10.0) << gains.kp;
        EXPECT_NEAR(*gm, *board.gain, 2.0) << gains.kp;
    }
}

}  // namespace
