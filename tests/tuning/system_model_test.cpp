#include "tuning/system_model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "reference/reference_values.h"

namespace {

using plat::Clock;
using Poly = std::vector<double>;  // ascending powers

constexpr double kPeriodMs = 5.0;
constexpr double kT = 0.005;

Poly Multiply(const Poly& a, const Poly& b) {
    Poly out(a.size() + b.size() - 1, 0.0);
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < b.size(); ++j) out[i + j] += a[i] * b[j];
    return out;
}

Poly Power(const Poly& a, int k) {
    Poly out{1.0};
    for (int i = 0; i < k; ++i) out = Multiply(out, a);
    return out;
}

// Bilinear transform of a continuous polynomial (ascending s) of n coefficients into
// ascending powers of z: sum a_k ((2/T)(z - 1))^k (z + 1)^(n-1-k).
Poly ContinuousToDiscrete(const Poly& a, double t) {
    const int n = static_cast<int>(a.size());
    Poly out(n, 0.0);
    for (int k = 0; k < n; ++k) {
        const Poly term = Multiply(Power({-2.0 / t, 2.0 / t}, k), Power({1.0, 1.0}, n - 1 - k));
        for (int i = 0; i < n; ++i) out[i] += a[k] * term[i];
    }
    return out;
}

// y[k] = t0 y[k-1] + t1 y[k-2] + t2 y[k-3] + t3 u[k] + ... + t6 u[k-3], zero initial state.
std::vector<double> Simulate(const double (&theta)[7], const std::vector<double>& u) {
    std::vector<double> y(u.size(), 0.0);
    auto at = [](const std::vector<double>& s, long k) { return k >= 0 ? s[static_cast<std::size_t>(k)] : 0.0; };
    for (long k = 0; k < static_cast<long>(u.size()); ++k)
        y[k] = theta[0] * at(y, k - 1) + theta[1] * at(y, k - 2) + theta[2] * at(y, k - 3) + theta[3] * at(u, k) +
               theta[4] * at(u, k - 1) + theta[5] * at(u, k - 2) + theta[6] * at(u, k - 3);
    return y;
}

void Theta(const double (&src)[7], double (&dst)[7]) { std::copy(src, src + 7, dst); }

TransferFunction Model(const Poly& num, const Poly& den) {
    TransferFunction tf{};
    std::copy(num.begin(), num.end(), tf.numerator);
    std::copy(den.begin(), den.end(), tf.denominator);
    tf.numeratorCount = static_cast<int32_t>(num.size());
    tf.denominatorCount = static_cast<int32_t>(den.size());
    return tf;
}

class ManualClock : public ::testing::Test {
protected:
    void SetUp() override { Clock::use_manual_time(0); }
    void TearDown() override { Clock::use_real_time(); }
};

// ---------------------------------------------------------------- identification

TEST(Identification, RecoversTheCoefficientsOfAnExactThirdOrderModel) {
    double theta[7];
    Theta(reference::kArxTheta, theta);
    const std::vector<double> u(1000, 1000.0);
    const std::vector<double> y = Simulate(theta, u);
    double den[4], num[4];
    ASSERT_EQ(CTuningMath::FitArx(u, y, kIdentificationSamples, den, num), TM_OK);
    EXPECT_EQ(den[0], 1.0);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(-den[i + 1], theta[i], 1e-9) << i;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(num[i], theta[3 + i], 1e-9) << i;
}

TEST(Identification, RecordingThatCopiesItsInputGivesTheMinimumNormFitAtEveryScale) {
    // An output equal to the input, a scaled copy or a copy one sample late repeats input
    // columns among the output columns of the regression matrix: the fit is rank deficient
    // and its minimum-norm solution is the plain gain (or delay) with every other parameter
    // 0. The regression matrix's rounding noise grows with the data's size, so the
    // pseudo-inverse must drop it relative to the largest singular value at every scale.
    struct Relation {
        const char* what;
        double gain;
        int32_t delay;
    } relations[] = {{"equal", 1.0, 0}, {"scaled", 2.5, 0}, {"one sample late", 1.0, 1}};
    struct Input {
        const char* what;
        double (*shape)(int32_t k);
    } inputs[] = {
        {"step", [](int32_t) { return 1.0; }},
        {"varied", [](int32_t k) { return std::sin(0.07 * k) + 0.5 * std::cos(0.31 * k); }},
    };
    for (const auto& input : inputs)
        for (const auto& relation : relations)
            for (const double amplitude : {1e-3, 1.0, 1000.0, 1e6}) {
                SCOPED_TRACE(::testing::Message() << input.what << ", " << relation.what << ", " << amplitude);
                std::vector<double> u(1000), y(1000, 0.0);
                for (int32_t k = 0; k < 1000; ++k) u[k] = amplitude * input.shape(k);
                for (int32_t k = relation.delay; k < 1000; ++k) y[k] = relation.gain * u[k - relation.delay];
                double den[4], num[4];
                ASSERT_EQ(CTuningMath::FitArx(u, y, kIdentificationSamples, den, num), TM_OK);
                double expected_num[4] = {0, 0, 0, 0};
                expected_num[relation.delay] = relation.gain;
                EXPECT_EQ(den[0], 1.0);
                for (int i = 1; i < 4; ++i) EXPECT_NEAR(den[i], 0.0, 1e-9) << "den " << i;
                for (int i = 0; i < 4; ++i) EXPECT_NEAR(num[i], expected_num[i], 1e-9) << "num " << i;
                if (relation.delay != 0) continue;
                // Without delay the continuous model is the gain itself: N = gain * D, to the
                // accuracy of the interpolation (D is (1 + sT/2)^3 up to a factor).
                TransferFunction tf{};
                ASSERT_EQ(SystemIdentification(u, y, 1000, kPeriodMs, tf), TM_OK);
                for (int i = 0; i < 4; ++i) {
                    ASSERT_NE(tf.denominator[i], 0.0) << i;
                    EXPECT_NEAR(tf.numerator[i] / tf.denominator[i], relation.gain, 1e-7) << i;
                }
            }
}

TEST(Identification, ContinuousModelMatchesReferenceAndMapsBackThroughTheBilinearTransform) {
    double theta[7];
    Theta(reference::kArxTheta, theta);
    const std::vector<double> u(1000, 1000.0);
    const std::vector<double> y = Simulate(theta, u);
    TransferFunction tf{};
    ASSERT_EQ(SystemIdentification(u, y, 1000, kPeriodMs, tf), TM_OK);
    ASSERT_EQ(tf.numeratorCount, 4);
    ASSERT_EQ(tf.denominatorCount, 4);
    for (int i = 0; i < 4; ++i) {
        const double num = reference::kArxContinuousNumerator[i], den = reference::kArxContinuousDenominator[i];
        EXPECT_NEAR(tf.numerator[i], num, 1e-8 * std::fabs(num)) << i;
        EXPECT_NEAR(tf.denominator[i], den, 1e-8 * std::fabs(den)) << i;
    }
    // z = (1 + sT/2) / (1 - sT/2) takes the continuous model back to the discrete one. The
    // interpolation through s = 0 .. -3 holds the cubic terms to a few parts in 1e9 (their
    // share of the interpolated values is small), and the way back multiplies them by
    // (2/T)^3: 1e-8 is the agreement to expect.
    const Poly den_z = ContinuousToDiscrete(Poly(tf.denominator, tf.denominator + 4), kT);
    const Poly num_z = ContinuousToDiscrete(Poly(tf.numerator, tf.numerator + 4), kT);
    const double lead = den_z[3];
    const double expected_den[4] = {-theta[2], -theta[1], -theta[0], 1.0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(den_z[i] / lead, expected_den[i], 1e-8) << i;
        EXPECT_NEAR(num_z[i] / lead, theta[6 - i], 1e-8) << i;
    }
}

TEST(Identification, UsesOnlyTheFirst190SamplesAndIgnoresTheCount) {
    double theta[7];
    Theta(reference::kArxTheta, theta);
    const std::vector<double> u(1000, 250.0);
    std::vector<double> y = Simulate(theta, u);
    TransferFunction a{}, b{}, c{};
    ASSERT_EQ(SystemIdentification(u, y, 1000, kPeriodMs, a), TM_OK);
    ASSERT_EQ(SystemIdentification(u, y, 3, kPeriodMs, b), TM_OK);
    for (std::size_t k = kIdentificationSamples; k < y.size(); ++k) y[k] = -7.0 * static_cast<double>(k);
    ASSERT_EQ(SystemIdentification(std::span(u).first(190), std::span(y).first(190), -1, kPeriodMs, c), TM_OK);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(a.numerator[i], b.numerator[i]);
        EXPECT_EQ(a.denominator[i], b.denominator[i]);
        EXPECT_EQ(a.numerator[i], c.numerator[i]);
        EXPECT_EQ(a.denominator[i], c.denominator[i]);
    }
}

TEST(Identification, UnitStaticGainGivesEqualConstantTerms) {
    // B(1) = A(1): the discrete static gain is 1, so the continuous one is too (z = 1 is s = 0).
    double theta[7] = {2.5, -2.09, 0.585, 0.002, 0.001, 0.0015, 0.0005};
    const std::vector<double> u(400, 100.0);
    const std::vector<double> y = Simulate(theta, u);
    TransferFunction tf{};
    ASSERT_EQ(SystemIdentification(u, y, 400, kPeriodMs, tf), TM_OK);
    EXPECT_NEAR(tf.numerator[0], tf.denominator[0], 1e-12);
    EXPECT_NEAR(tf.denominator[0], 0.005, 1e-11);
}

TEST(Identification, DiscreteIntegratorMapsToTheSampleTimesS) {
    const double integrator[] = {-1.0, 1.0};  // z - 1
    double out[2] = {9, 9};
    ASSERT_EQ(CTuningMath::DiscreteToContinuous(integrator, kPeriodMs, out), TM_OK);
    EXPECT_NEAR(out[0], 0.0, 1e-15);
    EXPECT_NEAR(out[1], 0.005, 1e-15);
}

TEST(Identification, FailuresLeaveNoModelAndSayWhy) {
    const std::vector<double> u(1000, 1000.0);
    std::vector<double> y(1000, 0.0);
    for (std::size_t k = 0; k < y.size(); ++k) y[k] = std::sqrt(static_cast<double>(k));
    std::vector<double> nan_y = y;
    nan_y[40] = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::span<const double> u, y;
        double period;
        int32_t expected;
    } cases[] = {
        {"189 samples", std::span(u).first(189), y, kPeriodMs, TM_TOO_FEW_POINTS},
        {"no samples", {}, {}, kPeriodMs, TM_TOO_FEW_POINTS},
        {"short y", u, std::span(y).first(100), kPeriodMs, TM_TOO_FEW_POINTS},
        {"zero period", u, y, 0.0, TM_BAD_COUNT},
        {"negative period", u, y, -5.0, TM_BAD_COUNT},
        {"NaN period", u, y, std::numeric_limits<double>::quiet_NaN(), TM_BAD_COUNT},
        {"NaN sample", u, nan_y, kPeriodMs, TM_NO_CONVERGENCE},
    };
    for (const auto& c : cases) {
        TransferFunction tf{};
        tf.numeratorCount = tf.denominatorCount = 4;
        EXPECT_EQ(SystemIdentification(c.u, c.y, 1000, c.period, tf), c.expected) << c.what;
        EXPECT_EQ(tf.denominatorCount, 0) << c.what;
        EXPECT_EQ(tf.numeratorCount, 0) << c.what;
    }
}

TEST(Identification, InputIsTheStepFromWhereItLandedAsTheRecordingsLoopPassedItOn) {
    const std::vector<double> rest(7, 0.0);
    const std::vector<double> moving{0, 0, 0, 87, 336, 684, 1000};
    const std::vector<double> falling{0, 0, 0, -87, -336, -684, -1000};
    struct Case {
        const char* what;
        const std::vector<double>& y;
        double stepAt, step, kp, limit;
        std::vector<double> u;
    } cases[] = {
        {"on a sample: half of it there", rest, 4.0, 1000, 0, 0, {0, 0, 0, 0, 500, 1000, 1000}},
        {"just after a sample", rest, 4.06, 1000, 0, 0, {0, 0, 0, 0, 440, 1000, 1000}},
        {"past the middle: the next sample", rest, 4.6, 1000, 0, 0, {0, 0, 0, 0, 0, 900, 1000}},
        {"at the first sample", rest, 0.0, 1000, 0, 0, {500, 1000, 1000, 1000, 1000, 1000, 1000}},
        {"a step down", rest, 2.0, -1000, 0, 0, {0, 0, -500, -1000, -1000, -1000, -1000}},
        {"beyond the recording", rest, 9.0, 1000, 0, 0, {0, 0, 0, 0, 0, 0, 0}},
        // Kp 100 drives at most 32767 words: 327.67 counts of error reach the axis.
        {"the drive's limit", moving, 2.0, 1000, 100, 32767, {163.835, 414.67, 663.67, 1000, 1000}},
        {"the drive's limit on a step down", falling, 2.0, -1000, 100, 32767, {-163.835, -414.67, -663.67, -1000, -1000}},
        {"no limit without a gain", moving, 2.0, 1000, 0, 32767, {500, 1000, 1000, 1000, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> u(c.y.size(), -7.0);
        ASSERT_EQ(RecordedStepInput(c.y, c.stepAt, c.step, c.kp, c.limit, u), TM_OK);
        // The cases with a moving axis list the samples from the step on.
        const std::size_t from = c.y.size() - c.u.size();
        for (std::size_t k = 0; k < from; ++k) EXPECT_EQ(u[k], 0.0) << k;
        for (std::size_t k = from; k < u.size(); ++k) EXPECT_NEAR(u[k], c.u[k - from], 1e-9) << k;
    }
}

TEST(Identification, InputThatCannotBeFormedIsRefusedAndLeftAlone) {
    const std::vector<double> y(10, 0.0);
    std::vector<double> nan_y = y;
    nan_y[3] = std::numeric_limits<double>::quiet_NaN();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        const std::vector<double>& y;
        std::size_t room;
        double stepAt, step, kp;
        int32_t expected;
    } cases[] = {
        {"u shorter than y", y, 9, 4, 1000, 100, TM_BAD_COUNT},
        {"a negative time", y, 10, -0.5, 1000, 100, TM_BAD_COUNT},
        {"a time that is no number", y, 10, nan, 1000, 100, TM_BAD_COUNT},
        {"a step that is no number", y, 10, 4, nan, 100, TM_BAD_POLYNOMIAL},
        {"a gain that is no number", y, 10, 4, 1000, nan, TM_BAD_POLYNOMIAL},
        {"a sample that is no number", nan_y, 10, 4, 1000, 100, TM_BAD_POLYNOMIAL},
    };
    for (const Case& c : cases) {
        std::vector<double> u(c.room, -7.0);
        EXPECT_EQ(RecordedStepInput(c.y, c.stepAt, c.step, c.kp, kDriveLimitWords, u), c.expected) << c.what;
        for (double v : u) EXPECT_EQ(v, -7.0) << c.what;
    }
}

// The axis 3.05 / (s (0.01 s + 1)) closed by Kp 100 without a drive limit, its step response
// sampled exactly every 5 ms with the step landing on sample 4: identified from the step as
// it landed, the axis comes back with its velocity gain and its pole. Counted in full from
// that sample the step comes half a sample early, and the axis looks nearly half as fast.
TEST(Identification, StepFromWhereItLandedGivesTheAxisVelocityGainAndPole) {
    const double a = 1000.0, sigma = 50.0, omega = std::sqrt(30500.0 - sigma * sigma);
    std::vector<double> y(1000, 0.0);
    for (std::size_t k = 5; k < y.size(); ++k) {
        const double t = static_cast<double>(k - 4) * kT;
        y[k] = a * (1.0 - std::exp(-sigma * t) * (std::cos(omega * t) + sigma / omega * std::sin(omega * t)));
    }
    struct Axis {
        double velocityGain, pole;
    };
    auto identify = [&](const std::vector<double>& u) {
        TransferFunction plant{};
        EXPECT_EQ(SystemIdentification(u, y, 1000, kPeriodMs, plant), TM_OK);
        const double recording[] = {100.0, 0.0, 0.0, 1.0};
        TransferFunction loop{};
        EXPECT_EQ(LoopTransferFunction(recording, plant, loop), TM_OK);
        // loop = N / (100 s (d0 + d1 s + d2 s^2)): the slower real root of the quadratic.
        const double d0 = loop.denominator[1], d1 = loop.denominator[2], d2 = loop.denominator[3];
        const std::complex<double> root = std::sqrt(std::complex<double>(d1 * d1 - 4.0 * d0 * d2));
        const std::complex<double> p1 = (-d1 + root) / (2.0 * d2), p2 = (-d1 - root) / (2.0 * d2);
        return Axis{loop.numerator[0] / d0, std::abs(p1) < std::abs(p2) ? p1.real() : p2.real()};
    };
    std::vector<double> u(y.size());
    ASSERT_EQ(RecordedStepInput(y, 4.0, a, 0.0, 0.0, u), TM_OK);  // a loop without a drive limit
    const Axis aligned = identify(u);
    EXPECT_NEAR(aligned.velocityGain, 3.05, 0.03 * 3.05);
    EXPECT_NEAR(aligned.pole, -100.0, 10.0);
    std::vector<double> whole(y.size(), a);
    std::fill(whole.begin(), whole.begin() + 4, 0.0);
    EXPECT_LT(identify(whole).velocityGain, 0.6 * 3.05);
}

// ---------------------------------------------------------------- loop transfer function

TEST(LoopTransferFunction, RemovesTheControllerFromTheRecordedLoop) {
    // A recorded loop with unit static gain: N(0) = D(0).
    const TransferFunction plant = Model({4.0, 0.5, -0.02, 0.001}, {4.0, 3.0, 1.5, 0.25});
    struct Case {
        double gains[3];  // Kp, Ki, Kd
        int32_t den_count;
    } cases[] = {{{100, 0, 0}, 4}, {{100, 0, 5}, 5}, {{80, 30, 2}, 5}, {{0, 10, 0}, 3}};
    for (const auto& c : cases) {
        TransferFunction loop{};
        ASSERT_EQ(LoopTransferFunction(c.gains, plant, loop), TM_OK);
        EXPECT_EQ(loop.denominatorCount, c.den_count);
        ASSERT_EQ(loop.numeratorCount, 4);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(loop.numerator[i], plant.numerator[i]);
        // C(s) G(s) equals the recorded open loop N / (D - N) at any point.
        for (const std::complex<double> s : {std::complex<double>(0.3, 1.7), std::complex<double>(-2.0, 0.5)}) {
            auto eval = [s](const double* p, int n) {
                std::complex<double> v = 0;
                for (int k = n - 1; k >= 0; --k) v = v * s + p[k];
                return v;
            };
            const auto controller = (c.gains[1] + c.gains[0] * s + c.gains[2] * s * s) / s;
            const auto axis = eval(loop.numerator, 4) / eval(loop.denominator, loop.denominatorCount);
            const auto n = eval(plant.numerator, 4), d = eval(plant.denominator, 4);
            const auto open = n / (d - n);
            EXPECT_LT(std::abs(controller * axis - open), 1e-12 * std::abs(open));
        }
    }
    TransferFunction loop{};
    const double p100[] = {100, 0, 0};
    ASSERT_EQ(LoopTransferFunction(p100, plant, loop), TM_OK);
    const double expected[] = {0.0, 100 * (3.0 - 0.5), 100 * (1.5 + 0.02), 100 * (0.25 - 0.001)};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(loop.denominator[i], expected[i], 1e-12);
}

TEST(LoopTransferFunction, RefusesWhatItCannotRemoveAndLeavesTheLoopAlone) {
    const TransferFunction plant = Model({4.0, 0.5, -0.02, 0.001}, {4.0, 3.0, 1.5, 0.25});
    TransferFunction wrong_den = plant;
    wrong_den.denominatorCount = 3;
    TransferFunction wrong_num = plant;
    wrong_num.numeratorCount = 11;
    TransferFunction nan_plant = plant;
    nan_plant.denominator[2] = std::numeric_limits<double>::quiet_NaN();
    const double zero[] = {0, 0, 0}, good[] = {100, 0, 0}, two[] = {100, 0};
    const double inf[] = {std::numeric_limits<double>::infinity(), 0, 0};
    struct Case {
        const char* what;
        std::span<const double> gains;
        const TransferFunction& plant;
        int32_t expected;
    } cases[] = {
        {"all gains zero", zero, plant, TM_BAD_COUNT},
        {"two gains", two, plant, TM_BAD_COUNT},
        {"three denominator coefficients", good, wrong_den, TM_BAD_COUNT},
        {"eleven numerator coefficients", good, wrong_num, TM_BAD_COUNT},
        {"NaN in the plant", good, nan_plant, TM_BAD_POLYNOMIAL},
        {"infinite gain", inf, plant, TM_BAD_POLYNOMIAL},
    };
    for (const auto& c : cases) {
        TransferFunction loop = Model({7.0}, {7.0, 7.0});
        EXPECT_EQ(LoopTransferFunction(c.gains, c.plant, loop), c.expected) << c.what;
        EXPECT_EQ(loop.denominatorCount, 2) << c.what;
        EXPECT_EQ(loop.denominator[0], 7.0) << c.what;
        EXPECT_EQ(loop.numeratorCount, 1) << c.what;
    }
}

// ---------------------------------------------------------------- optimal gains

// Largest imaginary part of the roots of s^3 + b s^2 + c s + d, found by bisection for the
// real root and the quadratic formula for the rest (independent of the root finder).
double CubicOscillation(double b, double c, double d) {
    auto f = [&](double s) { return ((s + b) * s + c) * s + d; };
    double lo = -1e3, hi = 1e3;  // f(lo) < 0 < f(hi)
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        (f(mid) < 0 ? lo : hi) = mid;
    }
    const double r = 0.5 * (lo + hi);
    const double p = b + r, q = c + r * p;  // s^3 + b s^2 + c s + d = (s - r)(s^2 + p s + q)
    const double disc = q - p * p / 4;
    return disc > 0 ? std::sqrt(disc) : 0.0;
}

TEST_F(ManualClock, UltimateGainFromTheRouthCriterionAndTheGainFormulas) {
    // den s(s+1)(s+2), num 6/39.5: s^3 + 3 s^2 + 2 s + 6K/39.5 is marginal at K = 39.5, so
    // K = 39 is stable and K = 40 the first unstable gain.
    const TransferFunction loop = Model({6.0 / 39.5}, {0.0, 2.0, 3.0, 1.0});
    const double omega = CubicOscillation(3.0, 2.0, 40.0 * 6.0 / 39.5);
    const double tu = 2.0 * std::numbers::pi / omega;
    struct Case {
        double p, kd_factor, td;
    } cases[] = {{0.0, 5.0, 1.0}, {0.5, 5.5, 3.0}, {1.0, 6.0, 6.0}, {0.39, 5.39, 2.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.p);
        PidGains gains{-1, -1, -1, -1};
        GainSearchReport report;
        ASSERT_EQ(OptimalGains(loop, gains, c.p, {}, &report), TM_OK);
        EXPECT_EQ(report.ultimateGain, 40.0);
        EXPECT_EQ(report.trials, 40);
        EXPECT_NEAR(report.frequency, omega, 1e-9);
        EXPECT_DOUBLE_EQ(gains.proportionalGain, 28.0);
        EXPECT_NEAR(gains.integralGain, 28.0 / (0.5 * tu), 1e-8);
        EXPECT_NEAR(gains.derivativeGain, c.kd_factor * 28.0 * tu / 8.0, 1e-8);
        EXPECT_EQ(gains.derivativeSamplingPeriod, c.td);
    }
    EXPECT_EQ(Clock::now(), 0u);  // no time passed: the search never waits
}

TEST_F(ManualClock, LoopUnstableAtTheFirstGain) {
    // Marginal at K = 0.5: K = 1 is already unstable.
    const TransferFunction loop = Model({12.0}, {0.0, 2.0, 3.0, 1.0});
    PidGains gains{};
    GainSearchReport report;
    ASSERT_EQ(OptimalGains(loop, gains, 0.0, {}, &report), TM_OK);
    EXPECT_EQ(report.ultimateGain, 1.0);
    EXPECT_DOUBLE_EQ(gains.proportionalGain, 0.7);
    EXPECT_EQ(gains.derivativeSamplingPeriod, 1.0);
}

TEST_F(ManualClock, IdentifiedRecordingGivesTheAxisUltimateGain) {
    // An axis g / (s (s + 10)(s + 20)) recorded under Kp = 100: the closed loop
    // 100 g / (s^3 + 30 s^2 + 200 s + 100 g) is sampled exactly through its bilinear
    // discrete model. The axis alone is marginal at K g = 30 * 200; with g = 6000 / 150.5
    // the first unstable whole gain is 151.
    const double g = 6000.0 / 150.5;
    const Poly num_s{100.0 * g, 0.0, 0.0, 0.0}, den_s{100.0 * g, 200.0, 30.0, 1.0};
    const Poly num_z = ContinuousToDiscrete(num_s, kT), den_z = ContinuousToDiscrete(den_s, kT);
    // y[k] in the delay operator: divide by the z^3 coefficient of the denominator.
    const double a0 = den_z[3];
    const double theta[7] = {-den_z[2] / a0, -den_z[1] / a0, -den_z[0] / a0, num_z[3] / a0,
                             num_z[2] / a0,  num_z[1] / a0,  num_z[0] / a0};
    const std::vector<double> u(1000, 2000.0);
    const std::vector<double> y = Simulate(theta, u);

    TransferFunction plant{};
    ASSERT_EQ(SystemIdentification(u, y, 1000, kPeriodMs, plant), TM_OK);
    // The identified model is the recorded loop up to a common factor.
    const double scale = plant.denominator[3];
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(plant.denominator[i] / scale, den_s[i], 1e-6 * den_s[0]) << i;
        EXPECT_NEAR(plant.numerator[i] / scale, num_s[i], 1e-6 * num_s[0]) << i;
    }
    const double recording[] = {100.0, 0.0, 0.0, 1.0};
    TransferFunction loop{};
    ASSERT_EQ(LoopTransferFunction(recording, plant, loop), TM_OK);
    PidGains gains{};
    GainSearchReport report;
    ASSERT_EQ(OptimalGains(loop, gains, 0.5, {}, &report), TM_OK);
    EXPECT_EQ(report.ultimateGain, 151.0);
    EXPECT_NEAR(report.frequency, CubicOscillation(30.0, 200.0, 151.0 * g), 1e-4);
    EXPECT_DOUBLE_EQ(gains.proportionalGain, 0.7 * 151.0);
}

TEST_F(ManualClock, FailuresAreStatusesAndLeaveTheGainsAlone) {
    const PidGains before{1, 2, 3, 4};
    struct Case {
        const char* what;
        TransferFunction loop;
        int32_t expected;
    } cases[] = {
        // 1 + s - K: the root K - 1 is real, so no oscillation period exists.
        {"real crossing", Model({-1.0}, {1.0, 1.0}), TM_BAD_PROPOSAL},
        // den + K num vanishes at K = 1: the root finder has no polynomial.
        {"root finder failure", Model({-1.0}, {1.0, 0.0}), TM_BAD_POLYNOMIAL},
        {"more numerator than denominator", Model({1.0, 1.0, 1.0}, {1.0, 1.0}), TM_BAD_COUNT},
        {"no model", Model({1.0}, {}), TM_BAD_COUNT},
        {"NaN coefficient", Model({std::numeric_limits<double>::quiet_NaN()}, {1.0, 2.0, 1.0}), TM_BAD_POLYNOMIAL},
    };
    for (const auto& c : cases) {
        PidGains gains = before;
        EXPECT_EQ(OptimalGains(c.loop, gains, 0.5), c.expected) << c.what;
        EXPECT_EQ(gains.proportionalGain, 1.0) << c.what;
        EXPECT_EQ(gains.derivativeSamplingPeriod, 4.0) << c.what;
    }
}

// Routh-Hurwitz criterion: every root of c (ascending powers) has a negative real part.
// Independent of the root finder.
bool HurwitzStable(Poly c) {
    while (!c.empty() && c.back() == 0.0) c.pop_back();
    if (c.size() < 2) return false;
    const double sign = c.back() > 0 ? 1.0 : -1.0;
    Poly upper, lower;  // the first two rows, from the highest power down
    for (std::size_t i = 0; i < c.size(); ++i) (i % 2 == 0 ? upper : lower).push_back(sign * c[c.size() - 1 - i]);
    for (std::size_t row = 0; row < c.size(); ++row) {
        if (!(upper.front() > 0.0)) return false;
        if (row + 1 == c.size()) break;
        if (lower.empty()) return false;
        Poly next;
        for (std::size_t j = 0; j + 1 < upper.size(); ++j)
            next.push_back((lower.front() * upper[j + 1] - upper.front() * (j + 1 < lower.size() ? lower[j + 1] : 0.0)) /
                           lower.front());
        upper = lower;
        lower = next;
    }
    return true;
}

// Closed loop of the axis model with a PID proposal: s den + num (Ki + Kp s + Kd s^2).
Poly ClosedLoop(const TransferFunction& loop, const PidGains& g) {
    Poly c(std::max(loop.denominatorCount + 1, loop.numeratorCount + 2), 0.0);
    for (int32_t k = 0; k < loop.denominatorCount; ++k) c[k + 1] += loop.denominator[k];
    const Poly pn = Multiply(Poly(loop.numerator, loop.numerator + loop.numeratorCount),
                             {g.integralGain, g.proportionalGain, g.derivativeGain});
    for (std::size_t k = 0; k < pn.size(); ++k) c[k] += pn[k];
    return c;
}

TEST_F(ManualClock, ProposalThatLeavesTheAxisModelUnstableIsRefused) {
    // Axis models from a well-damped cubic to lightly damped fourth- and fifth-order ones:
    // the rule's proposal comes back as success exactly when its closed loop is stable,
    // and is otherwise refused with the search's report still written. Each row gives
    // the expected outcome at smoothness 0, 0.3 and 1 (S stable, U unstable).
    struct Case {
        const char* what;
        Poly num, den;
        const char* outcomes;
    } cases[] = {
        {"cubic", {6.0 / 39.5}, {0.0, 2.0, 3.0, 1.0}, "SSS"},
        {"the refused fourth-order axis", {393.47}, {0.0, 4241.2, 418.01, 38.106, 1.0}, "SUU"},
        {"real poles", {1666.6833333333334}, {0.0, 10000.0, 1700.0, 80.0, 1.0}, "SSS"},
        {"resonance damped 0.5", {12.5}, {0.0, 500.0, 150.0, 15.0, 1.0}, "SSU"},
        {"resonance damped 0.05", {75.0}, {0.0, 3000.0, 130.0, 31.0, 1.0}, "UUU"},
        {"resonance damped 0.2 at 40 rad/s", {200.0}, {0.0, 8000.0, 1680.0, 21.0, 1.0}, "UUU"},
        {"fifth order", {100.0}, {0.0, 3000.0, 2270.0, 517.0, 68.0, 1.0}, "SSS"},
        {"fifth order with a zero", {1e4, 500.0}, {0.0, 1.2e6, 371000.0, 18770.0, 259.0, 1.0}, "SSS"},
    };
    const double smoothness[] = {0.0, 0.3, 1.0};
    for (const auto& c : cases) {
        const TransferFunction loop = Model(c.num, c.den);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(::testing::Message() << c.what << ", smoothness " << smoothness[i]);
            const PidGains before{1, 2, 3, 4};
            PidGains gains = before;
            GainSearchReport report;
            const int32_t status = OptimalGains(loop, gains, smoothness[i], {}, &report);
            // The proposal comes with the report, accepted or refused.
            const PidGains& proposal = report.proposal;
            ASSERT_DOUBLE_EQ(proposal.proportionalGain, 0.7 * report.ultimateGain);
            const bool stable = HurwitzStable(ClosedLoop(loop, proposal));
            EXPECT_EQ(stable, c.outcomes[i] == 'S');
            if (stable) {
                ASSERT_EQ(status, TM_OK);
                EXPECT_EQ(gains.proportionalGain, proposal.proportionalGain);
                EXPECT_EQ(gains.integralGain, proposal.integralGain);
                EXPECT_EQ(gains.derivativeGain, proposal.derivativeGain);
                EXPECT_EQ(gains.derivativeSamplingPeriod, proposal.derivativeSamplingPeriod);
            } else {
                EXPECT_EQ(status, TM_UNSTABLE_PROPOSAL);
                EXPECT_EQ(gains.proportionalGain, before.proportionalGain);
                EXPECT_EQ(gains.derivativeSamplingPeriod, before.derivativeSamplingPeriod);
            }
        }
    }
}

TEST_F(ManualClock, LagsOfTheRecordingDoNotDecideTheVerdict) {
    // Each whole 5 ms sample of lag of a recording (its sampling, the wait before the step)
    // reaches the identified model as a factor (1 - sT/2), a right-half-plane zero at
    // 400 rad/s. The verdict is that of the model without them, static gain kept, judged
    // by Routh-Hurwitz; a slower right-half-plane zero still counts. Outcomes at smoothness
    // 0, 0.5 and 1.
    const Poly lag = {1.0, -0.0025};
    const Poly three_lags = Multiply(Multiply(lag, lag), lag);
    // The simulated board's axis as identified from a proportional recording (Kp 100).
    const Poly sim_axis = {0.0, 0.366113, 0.000642114, 8.60727e-06};
    const Poly quartic = {0.0, 4241.2, 418.01, 38.106, 1.0};
    struct Case {
        const char* what;
        Poly num, den, judged_num;
        const char* outcomes;
    } cases[] = {
        {"the simulated axis behind three samples", Multiply({0.124355}, three_lags), sim_axis, {0.124355}, "SSS"},
        {"the refused quartic behind one sample", Multiply({393.47}, lag), quartic, {393.47}, "SUU"},
        {"a zero at 50 rad/s in the right half-plane", {0.124355, -0.124355 / 50.0}, sim_axis,
         {0.124355, -0.124355 / 50.0}, "UUU"},
    };
    for (const auto& c : cases) {
        const TransferFunction loop = Model(c.num, c.den);
        const TransferFunction judged = Model(c.judged_num, c.den);
        for (int i = 0; i < 3; ++i) {
            const double smoothness = 0.5 * i;
            SCOPED_TRACE(::testing::Message() << c.what << ", smoothness " << smoothness);
            PidGains gains{};
            GainSearchReport report;
            const int32_t status = OptimalGains(loop, gains, smoothness, {}, &report);
            const bool stable = HurwitzStable(ClosedLoop(judged, report.proposal));
            EXPECT_EQ(stable, c.outcomes[i] == 'S');
            EXPECT_EQ(status, stable ? TM_OK : TM_UNSTABLE_PROPOSAL);
        }
    }
}

TEST_F(ManualClock, TraceOfFeedthroughInTheModelDoesNotDecideTheVerdict) {
    // An identified model has as many numerator as denominator coefficients; its highest
    // numerator coefficient is a trace of either sign. Whatever the sign, the stable cubic
    // stays accepted and the lightly damped quartic stays refused.
    struct Case {
        const char* what;
        Poly num, den;
        int32_t expected;
    } cases[] = {
        {"cubic", {6.0 / 39.5, 0.0, 0.0}, {0.0, 2.0, 3.0}, TM_OK},
        {"quartic", {75.0, 0.0, 0.0, 0.0}, {0.0, 3000.0, 130.0, 31.0}, TM_UNSTABLE_PROPOSAL},
    };
    for (const auto& c : cases)
        for (const double trace : {1e-12, -1e-12, 1e-6, -1e-6}) {
            SCOPED_TRACE(::testing::Message() << c.what << ", trace " << trace);
            Poly num = c.num, den = c.den;
            num.push_back(trace * num[0]);
            den.push_back(1.0);
            PidGains gains{};
            EXPECT_EQ(OptimalGains(Model(num, den), gains, 0.3), c.expected);
        }
}

// A loop that stays stable for every gain: s^2 + 2 s + 1 + K has roots -1 +- j sqrt(K).
const TransferFunction kAlwaysStable = Model({1.0}, {1.0, 2.0, 1.0});

TEST_F(ManualClock, SearchEndsAfterTwentySecondsWithoutACrossing) {
    // The cancel check runs once per trial gain; here it only lets one second pass.
    for (const Clock::Micros start : {Clock::Micros{0}, (Clock::Micros{1} << 32) * 1000 - 5'000'000}) {
        Clock::use_manual_time(start);
        PidGains gains{1, 2, 3, 4};
        GainSearchReport report;
        const int32_t status = OptimalGains(kAlwaysStable, gains, 0.5, [] {
            Clock::advance(1'000'000);
            return false;
        }, &report);
        EXPECT_EQ(status, TM_NO_CROSSING);
        EXPECT_EQ(report.trials, 21);  // 21 s have passed after the 21st trial
        EXPECT_EQ(Clock::now() - start, 21'000'000u);
        EXPECT_EQ(gains.proportionalGain, 1.0);
    }
}

TEST_F(ManualClock, SearchOnAWorkerEndsWhenAnotherThreadMovesTheClockPastTheLimit) {
    std::atomic<int32_t> trials{0};
    std::atomic<bool> done{false};
    int32_t status = -1;
    std::thread worker([&] {
        PidGains gains{};
        status = OptimalGains(kAlwaysStable, gains, 0.5, [&] {
            trials.fetch_add(1);
            return false;
        });
        done.store(true);
    });
    while (!done.load() && trials.load() < 50) std::this_thread::yield();
    Clock::advance(20'000'000);  // exactly 20 s: not yet over the limit
    const int32_t seen = trials.load();
    while (!done.load() && trials.load() < seen + 50) std::this_thread::yield();
    EXPECT_FALSE(done.load());
    Clock::advance(1'000);
    worker.join();
    EXPECT_EQ(status, TM_NO_CROSSING);
}

TEST_F(ManualClock, CrossingFoundAsTheLimitPassesStillCounts) {
    const TransferFunction loop = Model({6.0 / 39.5}, {0.0, 2.0, 3.0, 1.0});
    PidGains gains{};
    GainSearchReport report;
    // 0.51 s per trial: the 40th trial, the crossing, is also the one that passes 20 s.
    ASSERT_EQ(OptimalGains(loop, gains, 0.0, [] {
        Clock::advance(510'000);
        return false;
    }, &report), TM_OK);
    EXPECT_EQ(report.ultimateGain, 40.0);
    EXPECT_DOUBLE_EQ(gains.proportionalGain, 28.0);
    EXPECT_EQ(Clock::now(), 40u * 510'000u);
}

TEST_F(ManualClock, CancelStopsTheSearch) {
    int calls = 0;
    PidGains gains{1, 2, 3, 4};
    EXPECT_EQ(OptimalGains(kAlwaysStable, gains, 0.5, [&] { return ++calls == 5; }), TM_CANCELLED);
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(gains.proportionalGain, 1.0);
}

TEST_F(ManualClock, CancelFromAnotherThread) {
    // The run's cancel flag is set by the user-interface thread while the search runs.
    std::atomic<bool> cancel{false}, done{false};
    std::atomic<int32_t> trials{0};
    int32_t status = -1;
    std::thread worker([&] {
        PidGains gains{};
        status = OptimalGains(kAlwaysStable, gains, 0.5, [&] {
            trials.fetch_add(1);
            return cancel.load();
        });
        done.store(true);
    });
    while (!done.load() && trials.load() < 100) std::this_thread::yield();
    EXPECT_FALSE(done.load());
    cancel.store(true);
    worker.join();
    EXPECT_EQ(status, TM_CANCELLED);
}

}  // namespace
