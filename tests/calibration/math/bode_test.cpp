#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "math/bode.h"
#include "tuning/system_model.h"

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

TEST(ClosedLoop, TimeScaleAndRecordingGainFollowTheBoard) {
    // Four enabled axes at 250 us: the loop serves each every 62.5 us, 80 of them in 5 ms.
    EXPECT_DOUBLE_EQ(BodeTimeScale(3.0, 4, 0), 80.0);
    EXPECT_DOUBLE_EQ(BodeTimeScale(3.0, 1, 0), 20.0);
    EXPECT_EQ(BodeTimeScale(3.0, 0, 0), 0.0);
    EXPECT_EQ(BodeTimeScale(3.0, 4, 1), 0.0);
    EXPECT_EQ(BodeTimeScale(3.0, 4, -1), 0.0);
    EXPECT_EQ(RecordingProportionalGain(30.0), 30.0);
    EXPECT_EQ(RecordingProportionalGain(0.0), 100.0);
    EXPECT_EQ(RecordingProportionalGain(-5.0), 100.0);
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
    EXPECT_EQ(PhaseMargin(loop, r.frequency, r.magnitude), 0.0);
    EXPECT_EQ(GainMargin(loop, r.frequency, r.phase), 0.0);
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
    EXPECT_EQ(PhaseMargin(corrupt, r.frequency, r.magnitude), 0.0);
    EXPECT_EQ(GainMargin(corrupt, r.frequency, r.phase), 0.0);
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

struct MarginCase {
    std::string name;
    TransferFunction loop;
    uint32_t field;
    double phaseMargin, gainMargin;
};

class MarginTable : public testing::TestWithParam<MarginCase> {};

TEST_P(MarginTable, ReadsTheMarginsAtTheLastCrossings) {
    const MarginCase& c = GetParam();
    BodeResponse r;
    ASSERT_EQ(ComputeBode(c.loop, c.field, c.field, r), TM_OK);
    EXPECT_NEAR(PhaseMargin(c.loop, r.frequency, r.magnitude), c.phaseMargin, 1e-4);
    EXPECT_NEAR(GainMargin(c.loop, r.frequency, r.phase), c.gainMargin, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MarginTable,
    testing::Values(
        // 2 / (s + 1) falls through 1 at sqrt 3, where its phase is -60 degrees.
        MarginCase{"first_order_phase_margin", Tf({2.0}, {1.0, 1.0}), 1000, 120.0, 0.0},
        // 1 / (s + 1)^3 never exceeds 1 and passes -180 degrees at sqrt 3 with |G| = 1/8.
        MarginCase{"third_order_gain_margin", Tf({1.0}, {1.0, 3.0, 3.0, 1.0}), 1000, 0.0, 20.0 * std::log10(8.0)},
        // -2 / (s + 1): phase 120 degrees at the crossing, a margin below zero.
        MarginCase{"phase_above_zero_gives_a_negative_margin", Tf({-2.0}, {1.0, 1.0}), 1000, -60.0, 0.0},
        // A single point has no neighbour to cross to.
        MarginCase{"single_point_has_none", Tf({2.0}, {1.0, 1.0}), 1, 0.0, 0.0}),
    [](const testing::TestParamInfo<MarginCase>& info) { return info.param.name; });

TEST(BodeDefaultMotor, ClosedLoopPeaksAboveOneAndNeverReachesMinus180) {
    TransferFunction loop{};
    ASSERT_EQ(BuildClosedLoop(kDefaultMotor, {30, 0, 0, 0}, false, 0.0, loop), TM_OK);
    BodeResponse r;
    ASSERT_EQ(ComputeBode(loop, 1000, 1000, r), TM_OK);
    // A second-order loop with damping about 0.52: the magnitude crosses 1 downwards past
    // its resonance at sqrt(2) omega_n, the phase stays above -180 degrees.
    const double pm = PhaseMargin(loop, r.frequency, r.magnitude);
    const double wn = std::sqrt(91.554 / 0.01);
    const double zeta = 1.0 / (2.0 * 0.01 * wn);
    const double cross = wn * std::sqrt(2.0 * (1.0 - 2.0 * zeta * zeta));
    EXPECT_NEAR(pm, std::arg(At(loop, cross)) * 180.0 / pi + 180.0, 1e-3);
    EXPECT_EQ(GainMargin(loop, r.frequency, r.phase), 0.0);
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
    // under Kp 30, identify it, remove the recording's controller, close the loop again
    // with the current gains (Kp 30) and evaluate it on the default grid.
    const std::vector<double> y = RecordDefaultAxisStep(30.0, 1000.0, 1000);
    const std::vector<double> u(1000, 1000.0);
    TransferFunction plant{}, model{}, loop{};
    ASSERT_EQ(SystemIdentification(u, y, 990, 5.0, plant), TM_OK);
    const double recording[] = {30.0, 0.0, 0.0, 1.0};
    ASSERT_EQ(LoopTransferFunction(recording, plant, model), TM_OK);
    ASSERT_EQ(BuildClosedLoop(model, {30, 0, 0, 0}, false, 80.0, loop), TM_OK);
    BodeResponse r;
    ASSERT_EQ(ComputeBode(loop, 1000, 1000, r), TM_OK);

    // The axis: 30 G / (1 + 30 G) with G = 3.0518 / (s (0.01 s + 1)) and 1.5 ticks of delay
    // in the loop, seen 20 ms late by a recording that starts before the step.
    EXPECT_NEAR(r.gainDb.front(), 0.0, 0.001);
    for (std::size_t i = 0; i < r.frequency.size() && r.frequency[i] <= 60.0; ++i) {
        const std::complex<double> s(0.0, r.frequency[i]);
        const std::complex<double> g = 30.0 * 3.0518 / (s * (0.01 * s + 1.0)) * std::exp(-s * 375e-6);
        const std::complex<double> axis = std::exp(-s * 0.02) * g / (1.0 + g);
        const double gainError = r.gainDb[i] - 20.0 * std::log10(std::abs(axis));
        const double phaseError = std::remainder(r.phaseDeg[i] - std::arg(axis) * 180.0 / pi, 360.0);
        const bool low = r.frequency[i] <= 15.0;
        EXPECT_LE(std::fabs(gainError), low ? 0.5 : 3.0) << r.frequency[i];
        EXPECT_LE(std::fabs(phaseError), low ? 5.0 : 10.0) << r.frequency[i];
    }
}

}  // namespace
