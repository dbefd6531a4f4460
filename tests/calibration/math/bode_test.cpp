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

TEST(BodeGrid, SpansTheRangeLogarithmically) {
    TransferFunction loop{};
    ASSERT_EQ(BuildClosedLoop(kDefaultMotor, {30, 0, 0, 0}, false, 0.0, loop), TM_OK);
    BodeResponse r;
    ASSERT_EQ(ComputeBode(loop, 1000, 0.1, 1000.0, r), TM_OK);
    ASSERT_EQ(r.frequency.size(), 1000u);
    EXPECT_DOUBLE_EQ(r.frequency.front(), 0.1);
    EXPECT_NEAR(r.frequency.back(), 1000.0, 1e-9);
    for (std::size_t i = 1; i < r.frequency.size(); ++i)
        EXPECT_NEAR(std::log10(r.frequency[i] / r.frequency[i - 1]), 4.0 / 999.0, 1e-12);

    // 30 G / (1 + 30 G) is 0 dB at the lowest point and its gain and phase follow it.
    EXPECT_NEAR(r.gainDb.front(), 0.0, 0.001);
    for (std::size_t i = 0; i < r.frequency.size(); i += 37) {
        const auto expected = At(loop, r.frequency[i]);
        EXPECT_NEAR(r.magnitude[i], std::abs(expected), 1e-12 * std::abs(expected));
        EXPECT_NEAR(r.gainDb[i], 20.0 * std::log10(std::abs(expected)), 1e-9);
        EXPECT_NEAR(r.phaseDeg[i], std::arg(expected) * 180.0 / pi, 1e-9);
    }

    // One point: the highest. None: an empty grid.
    ASSERT_EQ(ComputeBode(loop, 1, 0.1, 50.0, r), TM_OK);
    ASSERT_EQ(r.frequency.size(), 1u);
    EXPECT_EQ(r.frequency[0], 50.0);
    ASSERT_EQ(ComputeBode(loop, 0, 0.0, 0.0, r), TM_OK);
    EXPECT_TRUE(r.frequency.empty() && r.gainDb.empty() && r.phaseDeg.empty());
}

TEST(BodeGrid, RefusesGridsItCannotHaveAndLoopsWithoutPolynomials) {
    TransferFunction loop{};
    ASSERT_EQ(BuildClosedLoop(kDefaultMotor, {30, 0, 0, 0}, false, 0.0, loop), TM_OK);
    BodeResponse r;
    r.frequency = {42.0};
    EXPECT_EQ(ComputeBode(loop, kBodeMaxPoints + 1, 0.1, 1000.0, r), TM_BAD_COUNT);
    EXPECT_EQ(ComputeBode(loop, 1000000000u, 0.1, 1000.0, r), TM_BAD_COUNT);
    EXPECT_EQ(ComputeBode(loop, 5, 0.0, 1000.0, r), TM_BAD_COUNT);
    EXPECT_EQ(ComputeBode(loop, 5, 10.0, 1.0, r), TM_BAD_COUNT);
    EXPECT_EQ(ComputeBode(loop, 5, 0.1, std::numeric_limits<double>::infinity(), r), TM_BAD_COUNT);
    EXPECT_EQ(ComputeBode(TransferFunction{}, 10, 0.1, 10.0, r), TM_BAD_COUNT);
    EXPECT_EQ(ComputeBode(LoopFrequencyResponse{}, 10, 0.1, 10.0, r), TM_BAD_COUNT);
    EXPECT_EQ(r.frequency, std::vector<double>{42.0});
    ASSERT_EQ(ComputeBode(loop, kBodeMaxPoints, 0.1, 1000.0, r), TM_OK);
    EXPECT_EQ(r.frequency.size(), kBodeMaxPoints);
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
    TransferFunction model;  // G
    ClosedLoopGains gains;
    double timeScale;
    std::optional<double> phaseMargin, gainMargin;  // the closed-form margins
};

class MarginTable : public testing::TestWithParam<MarginCase> {};

// Without a servo tick the page reads the continuous loop's margins, over the whole loop.
TEST_P(MarginTable, ReadsTheContinuousLoopsMarginsAtItsCrossings) {
    const MarginCase& c = GetParam();
    BodeLoop loop;
    ASSERT_EQ(loop.Form(c.model, c.gains, false, c.timeScale, 0.0), TM_OK);
    EXPECT_FALSE(loop.Sampled());
    EXPECT_EQ(loop.Highest(), 1e5);
    const ServoMargins m = loop.Margins();
    ASSERT_EQ(m.phase.has_value(), c.phaseMargin.has_value());
    ASSERT_EQ(m.gain.has_value(), c.gainMargin.has_value());
    if (m.phase) {
        EXPECT_NEAR(*m.phase, *c.phaseMargin, 0.01);
    }
    if (m.gain) {
        EXPECT_NEAR(*m.gain, *c.gainMargin, 0.01);
    }
}

const TransferFunction kThirdOrder = Tf({1.0}, {6.0, 11.0, 6.0, 1.0});  // 1 / ((s + 1)(s + 2)(s + 3))

INSTANTIATE_TEST_SUITE_P(
    Cases, MarginTable,
    testing::Values(
        // 4 / (s (s + 1)): |L| = 1 at omega^2 = (sqrt 65 - 1) / 2, phase -90 - atan(omega):
        // 28.0 degrees; the phase never reaches -180 degrees.
        MarginCase{"second_order_type_one", Tf({4.0}, {0.0, 1.0, 1.0}), {1, 0, 0, 0}, 0.0,
                   90.0 - std::atan(std::sqrt((std::sqrt(65.0) - 1.0) / 2.0)) * 180.0 / pi, std::nullopt},
        // 30 / ((s + 1)(s + 2)(s + 3)): |L| = 1 at 2.3486 rad/s, 25.43 degrees; at omega =
        // sqrt 11 (phase -180) the gain is 30 / 60: 6.02 dB.
        MarginCase{"third_order_kp_30", kThirdOrder, {30, 0, 0, 0}, 0.0, 25.4256, 20.0 * std::log10(2.0)},
        // 3 / ((s + 1)(s + 2)(s + 3)) stays below 0 dB: no phase margin; 26 dB of gain margin.
        MarginCase{"no_gain_crossing", kThirdOrder, {3, 0, 0, 0}, 0.0, std::nullopt, 20.0 * std::log10(20.0)},
        // 0.5 / (s + 1): neither crossing.
        MarginCase{"neither_crossing", Tf({0.5}, {1.0, 1.0}), {1, 0, 0, 0}, 0.0, std::nullopt, std::nullopt}),
    [](const testing::TestParamInfo<MarginCase>& info) { return info.param.name; });

testsupport::BoardGains WordsOf(const ClosedLoopGains& g) { return {g.kp, g.ki, g.kd, g.td}; }

struct BoardLoopCase {
    std::string name;
    double gain, pole, tick;
    ClosedLoopGains gains;
    testsupport::SimAxis Axis() const { return {10000.0 * gain, 1.0 / pole, tick, 4}; }
};

class BoardLoopTable : public testing::TestWithParam<BoardLoopCase> {};

// The page's loop around the motor model as the board runs it, against the independent
// exact model: the same loop, and the same margins read over the whole loop up to the
// servo tick's Nyquist frequency.
TEST_P(BoardLoopTable, IsTheBoardsSampledLoopWithItsMargins) {
    const BoardLoopCase& c = GetParam();
    const testsupport::SimAxis axis = c.Axis();
    BodeLoop loop;
    const double ratio = axis.Unit() / c.tick;
    ASSERT_EQ(loop.Form(Tf({axis.WordGain()}, {0.0, 1.0, axis.tau}), c.gains, false, ratio, c.tick), TM_OK);
    ASSERT_TRUE(loop.Sampled());
    EXPECT_NEAR(loop.Highest(), pi / c.tick, 1e-9);
    for (double share : {0.0005, 0.01, 0.1, 0.5, 0.99}) {
        const double omega = share * pi / c.tick;
        const std::complex<double> board = testsupport::SimulatedBoardLoop(axis, WordsOf(c.gains), omega);
        const std::complex<double> open = loop.Open(omega);
        EXPECT_NEAR(std::abs(open - board), 0.0, 1e-9 * std::abs(board)) << omega;
        EXPECT_NEAR(std::abs(loop.Closed(omega) - open / (1.0 + open)), 0.0, 1e-12) << omega;
    }
    const ServoMargins m = loop.Margins();
    const testsupport::LoopMargins exact = testsupport::ExactMargins(axis, WordsOf(c.gains));
    ASSERT_TRUE(m.phase && exact.phase);
    ASSERT_TRUE(m.gain && exact.gain);
    EXPECT_NEAR(*m.phase, *exact.phase, 0.01);
    EXPECT_NEAR(*m.gain, *exact.gain, 0.01);
    EXPECT_NEAR(m.crossover, exact.crossover, 1e-3 * exact.crossover);
    EXPECT_NEAR(m.phaseCrossover, exact.phaseCrossover, 1e-3 * exact.phaseCrossover);
}

// The page's open loop over its grid, four decades up to the Nyquist frequency: the board's
// loop, its phase on the turn the margins are read on (from -90 degrees, or from just below
// -180 for an integral whose zero lies above the motor's pole, where the principal value
// would start a turn higher), so that it reads -180 degrees plus the phase margin at the
// 0 dB crossing and minus the gain margin at the -180 degree crossing.
TEST_P(BoardLoopTable, ItsPlottedOpenLoopReadsTheMarginsWhereTheyAreRead) {
    const BoardLoopCase& c = GetParam();
    const testsupport::SimAxis axis = c.Axis();
    BodeLoop loop;
    ASSERT_EQ(loop.Form(Tf({axis.WordGain()}, {0.0, 1.0, axis.tau}), c.gains, false, axis.Unit() / c.tick, c.tick),
              TM_OK);
    const double top = std::floor(pi / c.tick);
    BodeResponse r;
    ASSERT_EQ(ComputeOpenLoopBode(loop, 1000, top * 1e-4, top, r), TM_OK);
    ASSERT_EQ(r.frequency.size(), 1000u);
    const auto board = [&](double w) { return testsupport::SimulatedBoardLoop(axis, WordsOf(c.gains), w); };
    const std::vector<double> followed = testsupport::FollowedPhaseDegrees(board, r.frequency);
    for (std::size_t i = 0; i < r.frequency.size(); ++i) {
        EXPECT_NEAR(r.gainDb[i], 20.0 * std::log10(std::abs(board(r.frequency[i]))), 1e-6) << r.frequency[i];
        EXPECT_NEAR(r.phaseDeg[i], followed[i], 0.01) << r.frequency[i];
    }
    const ServoMargins m = loop.Margins();
    ASSERT_TRUE(m.phase && m.gain);
    EXPECT_NEAR(testsupport::CurveAt(r.frequency, r.phaseDeg, m.crossover), -180.0 + *m.phase, 0.2);
    EXPECT_NEAR(testsupport::CurveAt(r.frequency, r.gainDb, m.crossover), 0.0, 0.05);
    EXPECT_NEAR(testsupport::CurveAt(r.frequency, r.phaseDeg, m.phaseCrossover), -180.0, 0.2);
    EXPECT_NEAR(testsupport::CurveAt(r.frequency, r.gainDb, m.phaseCrossover), -*m.gain, 0.05);
}

// The page's grid up to where it still follows the sampled loop below the Nyquist
// frequency: the open loop and the loop it closes, gain and phase, without a step their own
// slope does not account for, and the two phases on one turn where the open loop's gain has
// fallen far below 1 (the closed loop is the open loop there).
TEST_P(BoardLoopTable, ItsCurvesRunWithoutAJumpToWhereTheGridStillFollowsTheSampledLoop) {
    const BoardLoopCase& c = GetParam();
    const testsupport::SimAxis axis = c.Axis();
    BodeLoop loop;
    ASSERT_EQ(loop.Form(Tf({axis.WordGain()}, {0.0, 1.0, axis.tau}), c.gains, false, axis.Unit() / c.tick, c.tick),
              TM_OK);
    const double top = BodeSampledTop(pi / c.tick, 1000, 1e4);
    BodeResponse open, closed;
    ASSERT_EQ(ComputeOpenLoopBode(loop, 1000, top * 1e-4, top, open), TM_OK);
    ASSERT_EQ(ComputeBode([&loop](double w) { return loop.Closed(w); }, 1000, top * 1e-4, top, closed), TM_OK);
    EXPECT_EQ(testsupport::CurveJumps(open.frequency, open.gainDb, 0.5), std::vector<double>{}) << "open loop, dB";
    EXPECT_EQ(testsupport::CurveJumps(open.frequency, open.phaseDeg, 0.5), std::vector<double>{}) << "open loop, degrees";
    EXPECT_EQ(testsupport::CurveJumps(closed.frequency, closed.gainDb, 0.5), std::vector<double>{}) << "closed loop, dB";
    EXPECT_EQ(testsupport::CurveJumps(closed.frequency, closed.phaseDeg, 0.5), std::vector<double>{})
        << "closed loop, degrees";
    ASSERT_LT(open.gainDb.back(), -20.0);
    EXPECT_NEAR(closed.phaseDeg.back(), open.phaseDeg.back(), 2.0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoardLoopTable,
    testing::Values(BoardLoopCase{"proportional", 1, 100, 250e-6, {30, 0, 0, 0, 0}},
                    BoardLoopCase{"stored_defaults", 1, 100, 250e-6, {30, 0, 250, 0, 2}},
                    BoardLoopCase{"sixty_degree_design", 1, 100, 250e-6, {508, 295, 217, 0, 1}},
                    BoardLoopCase{"derivative_span_0_counts_as_1", 1, 100, 250e-6, {100, 0, 500, 0, 0}},
                    BoardLoopCase{"pole_300", 1, 300, 250e-6, {183, 109, 75, 0, 3}},
                    BoardLoopCase{"gain_0_3_pole_30", 0.3, 30, 250e-6, {1896, 638, 1370, 0, 3}},
                    BoardLoopCase{"tick_500us", 1, 100, 500e-6, {104, 54, 48, 0, 3}},
                    BoardLoopCase{"tick_1ms", 1, 100, 1e-3, {42, 27, 15, 0, 3}},
                    BoardLoopCase{"integral_zero_above_the_pole", 1, 100, 250e-6, {60, 100, 300, 0, 1}}),
    [](const testing::TestParamInfo<BoardLoopCase>& info) { return info.param.name; });

// The sampled loop meets its mirror image at the Nyquist frequency pi / T: on the default
// axis under Kp 30 its phase climbs some 70 degrees and its gain falls 11 dB over the last
// step of a grid that ends at pi / T. The grid ends instead where its step is a tenth of the
// way left to pi / T; the finer the grid, the closer.
TEST(BodeSampledTop, EndsTheGridWhereItsStepIsATenthOfTheWayLeftToTheNyquistFrequency) {
    const double nyquist = pi / 250e-6;
    const double top = BodeSampledTop(nyquist, 1000, 1e4);
    EXPECT_NEAR(top * (1.0 - std::pow(1e4, -1.0 / 999)), 0.1 * (nyquist - top), 1e-9 * nyquist);
    EXPECT_EQ(std::floor(top), 11510.0);
    EXPECT_GT(BodeSampledTop(nyquist, 10000, 1e4), top);
    EXPECT_LT(BodeSampledTop(nyquist, 100, 1e4), top);
    EXPECT_EQ(BodeSampledTop(nyquist, 1, 1e4), nyquist);
    EXPECT_EQ(BodeSampledTop(nyquist, 1000, 0.5), nyquist) << "a ratio below 1 counts as 1";
    for (const double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(BodeSampledTop(bad, 1000, 1e4), 0.0) << bad;
        EXPECT_EQ(BodeSampledTop(nyquist, 1000, bad), 0.0) << bad;
    }

    BodeLoop loop;
    ASSERT_EQ(loop.Form(kDefaultMotor, {30, 0, 0, 0, 0}, false, 80.0, 250e-6), TM_OK);
    for (const double highest : {std::floor(nyquist), top}) {
        BodeResponse open;
        ASSERT_EQ(ComputeOpenLoopBode(loop, 1000, highest * 1e-4, highest, open), TM_OK);
        const std::vector<double> jumps = testsupport::CurveJumps(open.frequency, open.phaseDeg, 0.5);
        if (highest == top) {
            EXPECT_EQ(jumps, std::vector<double>{});
            EXPECT_EQ(testsupport::CurveJumps(open.frequency, open.gainDb, 0.5), std::vector<double>{});
        } else {
            EXPECT_EQ(jumps, std::vector<double>{open.frequency.back()}) << "the jump this grid leaves out";
            EXPECT_GT(open.phaseDeg.back() - open.phaseDeg[998], 60.0);
        }
    }
}

TEST(BodeLoop, RefusesModelsItCannotCloseAndLeavesTheLoop) {
    BodeLoop loop;
    ASSERT_EQ(loop.Form(kDefaultMotor, {30, 0, 0, 0, 0}, false, 80.0, 250e-6), TM_OK);
    const std::complex<double> before = loop.Open(100.0);
    TransferFunction corrupt = kDefaultMotor;
    corrupt.denominator[2] = std::numeric_limits<double>::infinity();
    EXPECT_EQ(loop.Form(TransferFunction{}, {30, 0, 0, 0, 0}, false, 80.0, 250e-6), TM_BAD_COUNT);
    EXPECT_EQ(loop.Form(corrupt, {30, 0, 0, 0, 0}, false, 80.0, 250e-6), TM_BAD_POLYNOMIAL);
    // A model that passes its input straight through cannot be sampled.
    EXPECT_EQ(loop.Form(Tf({2.0, 1.0}, {0.0, 3.0}), {30, 0, 0, 0, 0}, false, 80.0, 250e-6), TM_BAD_COUNT);
    EXPECT_EQ(loop.Open(100.0), before);
}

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

struct StabilityCase {
    std::string name;
    TransferFunction model;
    ClosedLoopGains gains;
    double timeScale, servoPeriod;
    int32_t status;
    bool stable;
};

class StabilityTable : public testing::TestWithParam<StabilityCase> {};

// Whether the loop the page plots is stable, which its margins mean nothing without.
TEST_P(StabilityTable, JudgesTheLoopTheBoardClosesOrSaysItCannot) {
    const StabilityCase& c = GetParam();
    BodeLoop loop;
    ASSERT_EQ(loop.Form(c.model, c.gains, false, c.timeScale, c.servoPeriod), TM_OK);
    bool stable = !c.stable;
    ASSERT_EQ(loop.Stability(stable), c.status);
    if (c.status == TM_OK) {
        EXPECT_EQ(stable, c.stable);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StabilityTable,
    testing::Values(
        // The continuous loop: PI around the motor, tau s^3 + s^2 + K Kp s + K Ki t, stable
        // while Kp > tau Ki t.
        StabilityCase{"continuous_pi_within", kDefaultMotor, {30, 100, 0, 0, 1}, 1.0, 0.0, TM_OK, true},
        StabilityCase{"continuous_pi_past", kDefaultMotor, {30, 5000, 0, 0, 1}, 1.0, 0.0, TM_OK, false},
        // Kp around 1 / ((s + 1)(s + 2)(s + 3)): s^3 + 6 s^2 + 11 s + 6 + Kp, stable while
        // 6 + Kp < 66.
        StabilityCase{"continuous_third_order_kp_30", kThirdOrder, {30, 0, 0, 0, 1}, 0.0, 0.0, TM_OK, true},
        StabilityCase{"continuous_third_order_kp_90", kThirdOrder, {90, 0, 0, 0, 1}, 0.0, 0.0, TM_OK, false},
        // The board's loop around the default motor at 250 us: Kp alone holds it up to its
        // ultimate gain of about 880.
        StabilityCase{"board_kp_30", kDefaultMotor, {30, 0, 0, 0, 0}, 80.0, 250e-6, TM_OK, true},
        StabilityCase{"board_kp_3000", kDefaultMotor, {3000, 0, 0, 0, 0}, 80.0, 250e-6, TM_OK, false},
        // A sampled loop around a model that is not a motor cannot be judged.
        StabilityCase{"board_not_a_motor", kThirdOrder, {30, 0, 0, 0, 0}, 80.0, 250e-6, TM_BAD_COUNT, false}),
    [](const testing::TestParamInfo<StabilityCase>& info) { return info.param.name; });

TEST(ServoTiming, FollowsTheStoredLoopUpdatePeriodAndTheEnabledAxes) {
    const ServoTiming t250 = ServoTimingOf(3.0, 4, 0);
    EXPECT_DOUBLE_EQ(t250.tick, 250e-6);
    EXPECT_DOUBLE_EQ(t250.gainUnit, 0.02);
    EXPECT_DOUBLE_EQ(t250.GainRateRatio(), GainRateRatio(3.0, 4, 0));
    EXPECT_DOUBLE_EQ(ServoTimingOf(7.0, 4, 0).tick, 500e-6);
    EXPECT_DOUBLE_EQ(ServoTimingOf(8.0, 2, 0).tick, 1e-3);
    EXPECT_DOUBLE_EQ(ServoTimingOf(8.0, 2, 0).gainUnit, 0.01);
    EXPECT_FALSE(ServoTimingOf(3.0, 0, 0).Usable());
    EXPECT_FALSE(ServoTimingOf(3.0, 4, 1).Usable());
    EXPECT_FALSE(ServoTimingOf(std::numeric_limits<double>::quiet_NaN(), 4, 0).Usable());
}

}  // namespace
