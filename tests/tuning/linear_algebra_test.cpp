/*
 * Checks the tuning math routines: singular value decomposition, pseudo-inverse, the six-method
 * general linear fit, polynomial fit, LU and Cholesky factorisation, and multiply, transpose and
 * mean squared error. A local row-major Matrix with naive multiply and transpose gives an
 * independent oracle to compare library output against. Random matrices come from generators
 * seeded per call, so each run sees the same data. Tests verify algebraic identities
 * (reconstruction, Penrose conditions, orthogonal residuals), compare with tabulated reference
 * values, or check the status returned for each kind of bad input. Shapes and Fit build fresh
 * inputs and outputs on each call, so no state passes between tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <span>
#include <vector>

#include "reference/reference_values.h"
#include "tuning/tuning_math.h"

namespace {

// Quiet NaN planted in inputs to check that non-finite data end in a failure status instead of a
// result.
constexpr double kNanInput = std::numeric_limits<double>::quiet_NaN();

// A dense row-major matrix for the checks, with its own plain arithmetic.
struct Matrix {
    // Element (i, j) lives at a[i * cols + j], so a must hold rows * cols values for the accessors
    // to stay in range.
    int32_t rows = 0, cols = 0;
    std::vector<double> a;
    // The size product is taken in size_t so that rows * cols cannot overflow int32_t.
    Matrix(int32_t r, int32_t c) : rows(r), cols(c), a(static_cast<std::size_t>(r) * c, 0.0) {}
    // Copies the values without checking their count; callers pass spans of matching length, such
    // as six values for 3 x 2.
    Matrix(int32_t r, int32_t c, std::span<const double> values) : rows(r), cols(c), a(values.begin(), values.end()) {}
    // The index is widened before multiplying, as in the constructor; there is no bounds check.
    double& operator()(int32_t i, int32_t j) { return a[static_cast<std::size_t>(i) * cols + j]; }
    double operator()(int32_t i, int32_t j) const { return a[static_cast<std::size_t>(i) * cols + j]; }
};

// Triple-loop product with no check that x.cols equals y.rows.
Matrix Mul(const Matrix& x, const Matrix& y) {
    Matrix out(x.rows, y.cols);
    for (int32_t i = 0; i < x.rows; ++i)
        for (int32_t j = 0; j < y.cols; ++j) {
            double s = 0;
            for (int32_t k = 0; k < x.cols; ++k) s += x(i, k) * y(k, j);
            out(i, j) = s;
        }
    return out;
}

// The result has swapped dimensions, so out(j, i) indexes with the output's own column count.
Matrix T(const Matrix& x) {
    Matrix out(x.cols, x.rows);
    for (int32_t i = 0; i < x.rows; ++i)
        for (int32_t j = 0; j < x.cols; ++j) out(j, i) = x(i, j);
    return out;
}

// Largest absolute entry, 0 for an empty or all-zero matrix; the tests scale their tolerances by
// it.
double MaxAbs(const Matrix& x) {
    double m = 0;
    for (double v : x.a) m = std::max(m, std::fabs(v));
    return m;
}

// A shape mismatch is recorded as a test failure, but the loop still walks x.a, so y needs at
// least as many entries.
double MaxDiff(const Matrix& x, const Matrix& y) {
    EXPECT_EQ(x.rows, y.rows);
    EXPECT_EQ(x.cols, y.cols);
    double m = 0;
    for (std::size_t i = 0; i < x.a.size(); ++i) m = std::max(m, std::fabs(x.a[i] - y.a[i]));
    return m;
}

Matrix Identity(int32_t n) {
    Matrix out(n, n);
    for (int32_t i = 0; i < n; ++i) out(i, i) = 1.0;
    return out;
}

// Uniform entries in [-scale, scale); a scale of 1000 or 1e160 exercises magnitude handling with
// the same generator.
Matrix Random(int32_t r, int32_t c, uint32_t seed, double scale = 1.0) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-scale, scale);
    Matrix out(r, c);
    for (double& v : out.a) v = dist(gen);
    return out;
}

// A rank-deficient matrix: the last column is the sum of the first two.
Matrix Deficient(int32_t r, int32_t c, uint32_t seed) {
    Matrix out = Random(r, c, seed);
    // Overwriting column c - 1 leaves rank at most c - 1; c must be at least 3 for that column to
    // differ from columns 0 and 1.
    for (int32_t i = 0; i < r; ++i) out(i, c - 1) = out(i, 0) + out(i, 1);
    return out;
}

// The result is cols x rows. A negative tolerance asks for the default, which the scale test below
// shows is relative to the matrix. On failure the test is marked failed but the zero-filled matrix
// is still returned.
Matrix Pinv(const Matrix& x, double tolerance = -1.0) {
    Matrix out(x.cols, x.rows);
    EXPECT_EQ(CTuningMath::PseudoInverse(x.a, x.rows, x.cols, tolerance, out.a), TM_OK);
    return out;
}

// One test matrix with a label for SCOPED_TRACE.
struct Shape {
    const char* what;
    Matrix m;
    double tolerance;  // for the pseudo-inverse
};

// Covers tall, square, wide, single-column, 1 x 1 and two rank-2 shapes. The rank-deficient ones
// pass 1e-10 so that their rounding-level third singular value is dropped rather than inverted.
// The wide case transposes a 7 x 3, so its third row is the sum of the first two.
std::vector<Shape> Shapes() {
    return {
        {"6 x 4", Random(6, 4, 1), -1.0},
        {"regression 190 x 7", Random(190, 7, 2, 1000.0), -1.0},
        {"square 5 x 5", Random(5, 5, 3), -1.0},
        {"wide 3 x 8", Random(3, 8, 4), -1.0},
        {"column 5 x 1", Random(5, 1, 5), -1.0},
        {"1 x 1", Matrix(1, 1, std::vector<double>{-2.5}), -1.0},
        {"rank 2 of 6 x 3", Deficient(6, 3, 6), 1e-10},
        {"rank 2 of 3 x 7 (wide)", T(Deficient(7, 3, 7)), 1e-10},
    };
}

TEST(SingularValueDecomposition, ReconstructsTheMatrixWithOrthonormalFactors) {
    for (const auto variant : {SvdVariant::PseudoInverse, SvdVariant::Fit}) {
        for (const auto& s : Shapes()) {
            if (s.m.rows < s.m.cols) continue;  // the decomposition takes tall matrices
            SCOPED_TRACE(s.what);
            // u goes in as the matrix and comes back holding U (m x n); v receives the n x n right
            // factor.
            Matrix u = s.m, v(s.m.cols, s.m.cols);
            std::vector<double> w(s.m.cols);
            ASSERT_EQ(CTuningMath::SingularValueDecomposition(u.a, s.m.rows, s.m.cols, w, v.a, variant), TM_OK);
            for (double x : w) EXPECT_GE(x, 0.0);
            Matrix uw = u;
            for (int32_t i = 0; i < u.rows; ++i)
                for (int32_t j = 0; j < u.cols; ++j) uw(i, j) *= w[j];
            // The bound is relative to the largest entry, so the 190 x 7 shape with entries up to
            // 1000 gets a proportionally wider margin.
            EXPECT_LT(MaxDiff(Mul(uw, T(v)), s.m), 1e-13 * MaxAbs(s.m));
            EXPECT_LT(MaxDiff(Mul(T(v), v), Identity(v.rows)), 1e-13);
            // Columns of U that belong to a zero singular value may be zero; the others are orthonormal.
            const Matrix utu = Mul(T(u), u);
            for (int32_t i = 0; i < utu.rows; ++i)
                for (int32_t j = 0; j < utu.cols; ++j) {
                    // Only pairs whose singular values both exceed 1e-12 of the largest entry are
                    // checked, which exempts the U column of a rank-deficient shape's vanishing
                    // singular value.
                    if (w[i] > 1e-12 * MaxAbs(s.m) && w[j] > 1e-12 * MaxAbs(s.m)) {
                        EXPECT_NEAR(utu(i, j), i == j ? 1.0 : 0.0, 1e-13);
                    }
                }
        }
    }
}

TEST(PseudoInverse, SatisfiesThePenroseConditions) {
    for (const auto& s : Shapes()) {
        SCOPED_TRACE(s.what);
        const Matrix& a = s.m;
        const Matrix p = Pinv(a, s.tolerance);
        // Each product sums about max(m, n) terms whose size is bounded by the entries of a and p,
        // so the rounding bound grows with all three factors.
        const double scale = MaxAbs(a) * MaxAbs(p) * std::max(a.rows, a.cols);
        EXPECT_LT(MaxDiff(Mul(Mul(a, p), a), a), 1e-14 * scale * MaxAbs(a));
        EXPECT_LT(MaxDiff(Mul(Mul(p, a), p), p), 1e-14 * scale * MaxAbs(p));
        const Matrix ap = Mul(a, p), pa = Mul(p, a);
        // AP and PA must be symmetric; their entries are of order one, so no extra MaxAbs factor
        // is applied.
        EXPECT_LT(MaxDiff(ap, T(ap)), 1e-14 * scale);
        EXPECT_LT(MaxDiff(pa, T(pa)), 1e-14 * scale);
    }
}

TEST(PseudoInverse, AgreesWithReferenceValues) {
    struct Case {
        const char* what;
        int32_t m, n;
        std::span<const double> input, expected;
        double tolerance;
    } cases[] = {
        {"tall", 5, 3, reference::kPinvTallInput, reference::kPinvTall, -1.0},
        {"wide", 3, 5, reference::kPinvWideInput, reference::kPinvWide, -1.0},
        {"rank deficient", 4, 3, reference::kPinvDeficientInput, reference::kPinvDeficient, 1e-10},
    };
    // The pseudo-inverse of an m x n input is n x m, the same number of values, so out can be
    // sized from the input.
    for (const auto& c : cases) {
        std::vector<double> out(c.input.size());
        ASSERT_EQ(CTuningMath::PseudoInverse(c.input, c.m, c.n, c.tolerance, out), TM_OK) << c.what;
        // Absolute 1e-13 works because the reference entries are of moderate size; the index is
        // printed to locate a mismatch.
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], c.expected[i], 1e-13) << c.what << " " << i;
    }
}

TEST(PseudoInverse, OrthonormalColumnsGiveTheTransposeAndTinyValuesGiveZero) {
    // The columns (r, r, 0) and (0, 0, 1) are orthonormal, so the pseudo-inverse equals the
    // transpose.
    const double r = 1.0 / std::sqrt(2.0);
    const Matrix q(3, 2, std::vector<double>{r, 0, r, 0, 0, 1});
    EXPECT_LT(MaxDiff(Pinv(q), T(q)), 1e-15);

    // Every singular value below an explicit tolerance of 2^-52 * min(m, n): the zero
    // matrix. The default tolerance is relative: the same matrix is then inverted as
    // the matrix of its shape scaled by 1e17 would be.
    const Matrix tiny(3, 2, std::vector<double>{1e-17, 0, 0, 2e-17, 3e-17, 0});
    // min(3, 2) = 2, giving a tolerance of about 4.4e-16. The column norms of tiny are about
    // 3.2e-17 and 2e-17, both below it, so every singular value is dropped and the result is all
    // zeros.
    EXPECT_EQ(MaxAbs(Pinv(tiny, std::ldexp(1.0, -52) * 2)), 0.0);
    Matrix unit = tiny;
    for (double& x : unit.a) x *= 1e17;
    Matrix expected = Pinv(unit);
    for (double& x : expected.a) x *= 1e17;
    // tiny equals unit divided by 1e17, and the pseudo-inverse of A / c is c times that of A; with
    // a relative default tolerance both matrices keep the same singular values, so the two results
    // agree.
    EXPECT_LT(MaxDiff(Pinv(tiny), expected), 1e-15 * MaxAbs(expected));
}

TEST(PseudoInverse, DefaultToleranceFollowsTheScaleOfTheMatrix) {
    // Reference matrices scaled from 1e-150 to 1e150: with the default tolerance the
    // pseudo-inverse is the reference divided by the scale. A tolerance or a negligibility
    // test fixed in absolute terms would invert the rounding noise of a vanishing singular
    // value (large scales), or drop singular values and stop the decomposition early
    // (small ones).
    struct Case {
        const char* what;
        int32_t m, n;
        std::span<const double> input, expected;
    } cases[] = {
        {"rank deficient", 4, 3, reference::kPinvDeficientInput, reference::kPinvDeficient},
        {"tall", 5, 3, reference::kPinvTallInput, reference::kPinvTall},
        {"wide", 3, 5, reference::kPinvWideInput, reference::kPinvWide},
    };
    for (const auto& c : cases)
        for (const double scale : {1e-150, 1e-20, 1e-9, 1e-3, 1.0, 1e3, 1e6, 1e20, 1e150}) {
            SCOPED_TRACE(::testing::Message() << c.what << " x " << scale);
            Matrix a(c.m, c.n, c.input);
            for (double& x : a.a) x *= scale;
            const Matrix p = Pinv(a);
            for (std::size_t i = 0; i < p.a.size(); ++i) EXPECT_NEAR(p.a[i] * scale, c.expected[i], 1e-13) << i;
        }
    // An explicit tolerance is kept as given, however small.
    const Matrix a(4, 3, reference::kPinvDeficientInput);
    // With tolerance 0 the rounding-level third singular value of the rank-deficient case is
    // inverted, which is what drives entries past 1e3.
    const Matrix noisy = Pinv(a, 0.0);
    EXPECT_GT(MaxAbs(noisy), 1e3);
}

TEST(PseudoInverse, BadInputGivesItsStatus) {
    std::vector<double> a(6, 1.0), out(6, 7.0);
    // m = 0 and a negative n both fail the count check before any work is done.
    EXPECT_EQ(CTuningMath::PseudoInverse(a, 0, 3, -1, out), TM_BAD_COUNT);
    EXPECT_EQ(CTuningMath::PseudoInverse(a, 3, -1, -1, out), TM_BAD_COUNT);
    EXPECT_EQ(CTuningMath::PseudoInverse(a, 3, 3, -1, out), TM_BAD_COUNT);  // a holds 6, not 9
    std::vector<double> short_out(5);
    // The output must hold n * m = 6 values, one more than short_out has.
    EXPECT_EQ(CTuningMath::PseudoInverse(a, 3, 2, -1, short_out), TM_BAD_COUNT);
    a[4] = kNanInput;
    // NaN and infinity both pass the count checks and end as non-convergence of the decomposition,
    // for the tall and the wide shape alike.
    EXPECT_EQ(CTuningMath::PseudoInverse(a, 3, 2, -1, out), TM_NO_CONVERGENCE);
    a[4] = std::numeric_limits<double>::infinity();
    EXPECT_EQ(CTuningMath::PseudoInverse(a, 2, 3, -1, out), TM_NO_CONVERGENCE);
    // None of the failed calls above wrote to out, so the fill value 7.0 survives.
    for (double x : out) EXPECT_EQ(x, 7.0);
    std::vector<double> w(2), v(4);
    // a still holds infinity, so the Fit variant fails to converge and, as the overflow test below
    // also shows, reports that as TM_BAD_COUNT.
    EXPECT_EQ(CTuningMath::SingularValueDecomposition(a, 3, 2, w, v, SvdVariant::Fit), TM_BAD_COUNT);
    EXPECT_EQ(CTuningMath::SingularValueDecomposition(a, 2, 3, w, v), TM_BAD_COUNT);  // wide
}

TEST(SingularValueDecomposition, OverflowInTheSweepsEndsWithEachVariantsNoConvergenceStatus) {
    // Finite entries near 1e160: the shift of the first sweep squares them past the largest
    // double, and no convergence test can pass afterwards. Each variant gives up after its
    // 30 tests with its own status.
    const Matrix huge = Random(4, 3, 71, 1e160);
    Matrix u = huge, v(3, 3);
    std::vector<double> w(3);
    EXPECT_EQ(CTuningMath::SingularValueDecomposition(u.a, 4, 3, w, v.a, SvdVariant::PseudoInverse), TM_NO_CONVERGENCE);
    // The first call overwrote u with its partial factor, so the input is restored before trying
    // the other variant.
    u = huge;
    EXPECT_EQ(CTuningMath::SingularValueDecomposition(u.a, 4, 3, w, v.a, SvdVariant::Fit), TM_BAD_COUNT);
    Matrix out(3, 4);
    // PseudoInverse gives the PseudoInverse variant's status, while the FIT_SVD fit below gives
    // the Fit variant's TM_BAD_COUNT.
    EXPECT_EQ(CTuningMath::PseudoInverse(huge.a, 4, 3, -1.0, out.a), TM_NO_CONVERGENCE);
    std::vector<double> y(4, 1.0), fitted(4), coef(3);
    double mse = 0;
    EXPECT_EQ(CTuningMath::GeneralLinearFit(huge.a, 4, 3, y, {}, FIT_SVD, fitted, coef, {}, mse), TM_BAD_COUNT);
    // The same matrix scaled into range decomposes.
    Matrix scaled = Random(4, 3, 71, 1.0);
    // Same seed at scale 1, so the only difference from huge is the magnitude.
    EXPECT_EQ(CTuningMath::SingularValueDecomposition(scaled.a, 4, 3, w, v.a), TM_OK);
}

// FIT_SVD comes first and doubles as the baseline in the agreement test.
constexpr FitMethod kMethods[] = {FIT_SVD, FIT_GIVENS, FIT_GIVENS_ROOT_FREE, FIT_HOUSEHOLDER, FIT_LU, FIT_CHOLESKY};

// mse starts at -1 so that a value the call never wrote is easy to tell apart.
struct FitResult {
    int32_t status = -1;
    std::vector<double> coef, fitted, covariance;
    double mse = -1;
};

// With covariance false the covariance span stays empty, which the fit takes as not requested; the
// rank-deficient test shows that only a requested covariance makes FIT_SVD report a singular
// system.
FitResult Fit(const Matrix& h, std::span<const double> y, std::span<const double> sigma, int32_t method,
              bool covariance = true) {
    FitResult r;
    r.coef.assign(h.cols, 0.0);
    r.fitted.assign(h.rows, 0.0);
    if (covariance) r.covariance.assign(static_cast<std::size_t>(h.cols) * h.cols, 0.0);
    r.status = CTuningMath::GeneralLinearFit(h.a, h.rows, h.cols, y, sigma, method, r.fitted, r.coef, r.covariance,
                                             r.mse);
    return r;
}

TEST(GeneralLinearFit, AllSixMethodsAgreeOnWellConditionedProblems) {
    const Matrix h = Random(40, 6, 11);
    std::vector<double> y(40), sigma(40);
    std::mt19937 gen(12);
    std::uniform_real_distribution<double> dist(0.2, 3.0);
    // The draws fall in [0.2, 3.0), so y ranges over [-0.8, 2.0) and every sigma is positive.
    for (auto& v : y) v = dist(gen) - 1.0;
    for (auto& v : sigma) v = dist(gen);
    for (const bool weighted : {false, true}) {
        SCOPED_TRACE(weighted ? "weighted" : "unweighted");
        // An empty span selects the unweighted fit.
        const std::span<const double> s = weighted ? std::span<const double>(sigma) : std::span<const double>();
        const FitResult base = Fit(h, y, s, FIT_SVD);
        ASSERT_EQ(base.status, TM_OK);
        // The residual of a least-squares solution is orthogonal to the weighted columns.
        for (int32_t j = 0; j < h.cols; ++j) {
            double dot = 0;
            for (int32_t i = 0; i < h.rows; ++i)
                dot += h(i, j) * (y[i] - base.fitted[i]) / (weighted ? sigma[i] * sigma[i] : 1.0);
            EXPECT_NEAR(dot, 0.0, 1e-12);
        }
        // Every method, FIT_SVD included, is compared with the SVD baseline.
        for (const auto method : kMethods) {
            SCOPED_TRACE(method);
            const FitResult r = Fit(h, y, s, method);
            ASSERT_EQ(r.status, TM_OK);
            for (int32_t j = 0; j < h.cols; ++j) EXPECT_NEAR(r.coef[j], base.coef[j], 1e-12);
            for (int32_t i = 0; i < h.rows; ++i) EXPECT_NEAR(r.fitted[i], base.fitted[i], 1e-12);
            EXPECT_NEAR(r.mse, base.mse, 1e-13);
            for (std::size_t k = 0; k < r.covariance.size(); ++k) EXPECT_NEAR(r.covariance[k], base.covariance[k], 1e-12);
        }
    }
}

TEST(GeneralLinearFit, AgreesWithReferenceWeightedAndUnweighted) {
    const Matrix h(8, 3, reference::kFitH);
    for (const auto method : kMethods) {
        SCOPED_TRACE(method);
        const FitResult r = Fit(h, reference::kFitY, reference::kFitSigma, method);
        ASSERT_EQ(r.status, TM_OK);
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(r.coef[j], reference::kFitCoef[j], 1e-12);
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(r.covariance[k], reference::kFitCovariance[k], 1e-12);
        EXPECT_NEAR(r.mse, reference::kFitMse[0], 1e-14);
        // The unweighted fit passes an empty sigma and skips the covariance.
        const FitResult plain = Fit(h, reference::kFitY, {}, method, false);
        ASSERT_EQ(plain.status, TM_OK);
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(plain.coef[j], reference::kFitCoefUnweighted[j], 1e-12);
    }
}

TEST(GeneralLinearFit, RecoversExactCoefficientsOfConsistentData) {
    const Matrix h = Random(12, 4, 21, 5.0);
    // Binary fractions, so the exact coefficients are represented without rounding.
    const double truth[] = {1.5, -0.25, 3.0, 0.125};
    std::vector<double> y(12);
    for (int32_t i = 0; i < 12; ++i)
        for (int32_t j = 0; j < 4; ++j) y[i] += h(i, j) * truth[j];
    for (const auto method : kMethods) {
        const FitResult r = Fit(h, y, {}, method, false);
        ASSERT_EQ(r.status, TM_OK) << method;
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(r.coef[j], truth[j], 1e-12) << method;
        // Data lie exactly in the column space, so the residual is rounding only and its mean
        // square is below 1e-26.
        EXPECT_LT(r.mse, 1e-26) << method;
    }
}

TEST(GeneralLinearFit, RefusesBadInputWithItsStatusInOrder) {
    const Matrix h = Random(10, 3, 31);
    std::vector<double> y(10, 1.0), fitted(10), coef(3), cov(9);
    const Matrix wide = Random(100, 91, 32);
    std::vector<double> y100(100), fitted100(100), coef91(91);
    double mse = 0;
    // All cases share one mse; only the returned status is compared.
    auto fit = [&](const Matrix& hm, int32_t m, int32_t n, std::span<const double> yy, std::span<const double> s,
                   int32_t method, std::span<double> f, std::span<double> c, std::span<double> cv) {
        return CTuningMath::GeneralLinearFit(hm.a, m, n, yy, s, method, f, c, cv, mse);
    };
    std::vector<double> nan_y = y;
    nan_y[3] = kNanInput;
    Matrix inf_h = h;
    inf_h(2, 1) = std::numeric_limits<double>::infinity();
    std::vector<double> zero_sigma(10, 1.0);
    zero_sigma[5] = 0.0;
    // Each case isolates one fault. Where two faults coincide, the expected status shows which
    // check runs first: m = 0 with method 9 still gives TM_BAD_COUNT, so the point count is
    // checked before the method. Non-finite data and a zero sigma pass every size check and fail
    // as TM_SINGULAR.
    struct Case {
        const char* what;
        int32_t status, expected;
    } cases[] = {
        {"no points", fit(h, 0, 3, y, {}, FIT_SVD, fitted, coef, {}), TM_BAD_COUNT},
        {"no points before bad method", fit(h, 0, 3, y, {}, 9, fitted, coef, {}), TM_BAD_COUNT},
        {"fewer points than parameters", fit(h, 2, 3, y, {}, FIT_SVD, fitted, coef, {}), TM_TOO_FEW_POINTS},
        {"no parameters", fit(h, 10, 0, y, {}, FIT_SVD, fitted, coef, {}), TM_BAD_PARAMETER_COUNT},
        {"91 parameters", fit(wide, 100, 91, y100, {}, FIT_SVD, fitted100, coef91, {}), TM_BAD_PARAMETER_COUNT},
        {"method 6", fit(h, 10, 3, y, {}, 6, fitted, coef, {}), TM_BAD_METHOD},
        {"method -1", fit(h, 10, 3, y, {}, -1, fitted, coef, {}), TM_BAD_METHOD},
        {"h shorter than m x n", fit(h, 10, 4, y, {}, FIT_SVD, fitted, coef, {}), TM_BAD_COUNT},
        {"y shorter than m", fit(h, 10, 3, std::span(y).first(9), {}, FIT_LU, fitted, coef, {}), TM_BAD_COUNT},
        {"sigma shorter than m", fit(h, 10, 3, y, std::span(y).first(5), FIT_LU, fitted, coef, {}), TM_BAD_COUNT},
        {"coef shorter than n", fit(h, 10, 3, y, {}, FIT_LU, fitted, std::span(coef).first(2), {}), TM_BAD_COUNT},
        {"covariance shorter than n x n", fit(h, 10, 3, y, {}, FIT_LU, fitted, coef, std::span(cov).first(8)), TM_BAD_COUNT},
        {"NaN in y", fit(h, 10, 3, nan_y, {}, FIT_SVD, fitted, coef, {}), TM_SINGULAR},
        {"infinity in h", fit(inf_h, 10, 3, y, {}, FIT_HOUSEHOLDER, fitted, coef, {}), TM_SINGULAR},
        {"zero sigma", fit(h, 10, 3, y, zero_sigma, FIT_GIVENS, fitted, coef, {}), TM_SINGULAR},
    };
    // All the fits ran while the array was being built, so every status is already fixed here.
    for (const auto& c : cases) EXPECT_EQ(c.status, c.expected) << c.what;
}

TEST(GeneralLinearFit, RankDeficientSystemsAreSingularForTheTriangularMethods) {
    const Matrix h = Deficient(10, 3, 41);
    std::vector<double> y(10, 1.0);
    // The five methods other than FIT_SVD are expected to detect the zero column exactly.
    for (const auto method : {FIT_GIVENS, FIT_GIVENS_ROOT_FREE, FIT_HOUSEHOLDER, FIT_LU, FIT_CHOLESKY}) {
        // Rounding may leave a tiny pivot instead of zero; a zero column always stays zero.
        Matrix zero_column = h;
        // With column 1 zeroed the matrix has an exactly zero column, whatever rounding the
        // factorisation does.
        for (int32_t i = 0; i < 10; ++i) zero_column(i, 1) = 0.0;
        EXPECT_EQ(Fit(zero_column, y, {}, method, false).status, TM_SINGULAR) << method;
    }
    // A requested covariance needs the inverse of h^T h: singular too.
    EXPECT_EQ(Fit(h, y, {}, FIT_SVD, true).status, TM_SINGULAR);
}

TEST(GeneralLinearFit, RepeatedOrDependentColumnsAreSingularForTheFactorisingMethodsAtEveryScale) {
    // A column repeated, scaled, or the sum of two others: rounding leaves a diagonal or
    // singular value of the order of eps times the matrix instead of 0, and dividing by it
    // would give coefficients near 1e15. Each method that factorises h itself reports the
    // singular system, whatever the size of the data, weighted or not, and leaves coef alone.
    struct Shape {
        const char* what;
        Matrix h;
    };
    std::vector<Shape> shapes;
    {
        Matrix repeated = Random(30, 4, 81);
        // Column 3 copies column 1 exactly.
        for (int32_t i = 0; i < 30; ++i) repeated(i, 3) = repeated(i, 1);
        shapes.push_back({"last column repeats the second", repeated});
        Matrix scaled = Random(30, 4, 82);
        // Column 2 is an exact multiple of column 0, which rounding may not keep exactly
        // dependent.
        for (int32_t i = 0; i < 30; ++i) scaled(i, 2) = -3.7 * scaled(i, 0);
        shapes.push_back({"third column a multiple of the first", scaled});
        shapes.push_back({"last column the sum of the first two", Deficient(30, 5, 83)});
        Matrix front = Random(30, 3, 84);
        // The duplicate sits next to its source, so the dependency shows at the second pivot.
        for (int32_t i = 0; i < 30; ++i) front(i, 1) = front(i, 0);
        shapes.push_back({"first column repeated at once", front});
    }
    std::vector<double> y(30), sigma(30);
    std::mt19937 gen(85);
    std::uniform_real_distribution<double> dist(0.5, 2.0);
    for (auto& v : y) v = dist(gen) - 1.25;
    for (auto& v : sigma) v = dist(gen);
    for (const auto& shape : shapes)
        for (const double scale : {1e-150, 1e-6, 1.0, 1e3, 1e6, 1e150})
            for (const bool weighted : {false, true})
                for (const auto method : {FIT_SVD, FIT_GIVENS, FIT_GIVENS_ROOT_FREE, FIT_HOUSEHOLDER}) {
                    SCOPED_TRACE(::testing::Message() << shape.what << " x " << scale << (weighted ? ", weighted" : "")
                                                      << ", method " << method);
                    Matrix h = shape.h;
                    for (double& x : h.a) x *= scale;
                    std::vector<double> ys = y;
                    // y is scaled with h so that the coefficients of the problem stay the same at
                    // every scale.
                    for (double& v : ys) v *= scale;
                    // coef is filled with 42 so that any write by a failing fit shows up.
                    std::vector<double> coef(h.cols, 42.0), fitted(h.rows);
                    double mse = -1;
                    const std::span<const double> s = weighted ? std::span<const double>(sigma) : std::span<const double>();
                    EXPECT_EQ(CTuningMath::GeneralLinearFit(h.a, h.rows, h.cols, ys, s, method, fitted, coef, {}, mse),
                              TM_SINGULAR);
                    for (double c : coef) EXPECT_EQ(c, 42.0);
                }
    // The normal-equation methods report a repeated column with the same status.
    for (const auto method : {FIT_LU, FIT_CHOLESKY})
        for (const std::size_t i : {std::size_t{0}, std::size_t{3}})
            EXPECT_EQ(Fit(shapes[i].h, y, {}, method, false).status, TM_SINGULAR) << shapes[i].what << ", " << method;
}

TEST(PolyFit, ThroughThreePointsAndAgainstReference) {
    // The three points lie on 1 + x + x^2 (at x = 2: 1 + 2 + 4 = 7), so every coefficient is 1
    // whatever their order.
    const double x[] = {0, 1, 2}, y[] = {1, 3, 7};
    double fitted[3], coef[3], mse = -1;
    ASSERT_EQ(CTuningMath::PolyFit(x, y, 3, 2, fitted, coef, mse), TM_OK);
    for (double c : coef) EXPECT_NEAR(c, 1.0, 1e-13);
    EXPECT_NEAR(mse, 0.0, 1e-26);

    double fitted12[12], coef4[4];
    // Order 3 fits four coefficients to twelve reference points.
    ASSERT_EQ(CTuningMath::PolyFit(reference::kPolyFitX, reference::kPolyFitY, 12, 3, fitted12, coef4, mse), TM_OK);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(coef4[k], reference::kPolyFitCoef[k], 1e-12);
    EXPECT_NEAR(mse, reference::kPolyFitMse[0], 1e-15);
}

TEST(PolyFit, RefusesBadCountsAndOrders) {
    const double x[] = {0, 1, 2}, y[] = {1, 3, 7};
    // coef holds four values, enough for the order-3 case that must fail on the point count alone.
    double fitted[3], coef[4], mse = 0;
    struct Case {
        const char* what;
        int32_t m, order, expected;
    } cases[] = {
        {"no points", 0, 1, TM_BAD_COUNT},      {"negative count", -3, 1, TM_BAD_COUNT},
        {"order -1", 3, -1, TM_NEGATIVE_ORDER}, {"order equal to points", 3, 3, TM_TOO_FEW_POINTS},
        {"x shorter than m", 4, 1, TM_BAD_COUNT},
    };
    // Order 3 needs four coefficients but has only three points, hence too few points; m = 4
    // exceeds the three stored x values.
    for (const auto& c : cases) EXPECT_EQ(CTuningMath::PolyFit(x, y, c.m, c.order, fitted, coef, mse), c.expected) << c.what;
    std::vector<double> many(200, 1.0), fitted200(200), coef100(100);
    // Order 90 means 91 coefficients, the same count GeneralLinearFit refuses; coef100 is large
    // enough that only that count fails.
    EXPECT_EQ(CTuningMath::PolyFit(many, many, 200, 90, fitted200, coef100, mse), TM_BAD_PARAMETER_COUNT);
    const double nan_x[] = {0, kNanInput, 2};
    // A NaN abscissa passes the count checks and ends as a singular system, as NaN in y does for
    // the general fit.
    EXPECT_EQ(CTuningMath::PolyFit(nan_x, y, 3, 1, fitted, coef, mse), TM_SINGULAR);
}

TEST(LuAndCholesky, SolveAndInvert) {
    // a(0, 0) is 0, so elimination must swap rows before the first pivot.
    const Matrix a(3, 3, std::vector<double>{0, 2, 1, 4, -1, 3, 2, 5, -2});  // needs a row swap
    Matrix lu = a;
    std::vector<int32_t> perm(3);
    double parity = 0;
    ASSERT_EQ(CTuningMath::LuDecompose(lu.a, 3, perm, parity), TM_OK);
    // Cofactor expansion along the first row: 0 * (-13) - 2 * (-14) + 1 * 22 = 50.
    const double det = 0 * (2 - 15) - 2 * (-8 - 6) + 1 * (20 + 2);
    // The diagonal of lu holds the pivots of U and parity carries the sign of the row permutation,
    // so their product must reproduce the determinant 50.
    EXPECT_NEAR(parity * lu(0, 0) * lu(1, 1) * lu(2, 2), det, 1e-12);
    std::vector<double> b{1, 2, 3};
    // Forward substitution applies the permutation and must come first; back substitution then
    // leaves the solution in b.
    ASSERT_EQ(CTuningMath::LuForwardSubstitution(lu.a, 3, perm, b), TM_OK);
    ASSERT_EQ(CTuningMath::LuBackSubstitution(lu.a, 3, b), TM_OK);
    // b now holds x, so A x must give back the original right-hand side (1, 2, 3).
    const Matrix x = Mul(a, Matrix(3, 1, b));
    EXPECT_LT(MaxDiff(x, Matrix(3, 1, std::vector<double>{1, 2, 3})), 1e-13);

    Matrix inv(3, 3);
    ASSERT_EQ(CTuningMath::MatrixInverse(a.a, 3, inv.a), TM_OK);
    EXPECT_LT(MaxDiff(Mul(a, inv), Identity(3)), 1e-14);

    const Matrix g = Random(6, 4, 51);
    // G^T G of a random 6 x 4 with independent columns is symmetric positive definite, as Cholesky
    // requires.
    Matrix spd = Mul(T(g), g);
    const Matrix original = spd;
    ASSERT_EQ(CTuningMath::CholeskyDecompose(spd.a, 4), TM_OK);
    Matrix r(4, 4);
    // Only the upper triangle is read as R, so whatever the factorisation leaves below the
    // diagonal is ignored.
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t j = i; j < 4; ++j) r(i, j) = spd(i, j);
    EXPECT_LT(MaxDiff(Mul(T(r), r), original), 1e-14);
    std::vector<double> rhs{1, -1, 2, 0.5};
    // CholeskySolve works from the factor in spd, not the original matrix, and overwrites rhs with
    // the solution.
    ASSERT_EQ(CTuningMath::CholeskySolve(spd.a, 4, rhs), TM_OK);
    EXPECT_LT(MaxDiff(Mul(original, Matrix(4, 1, rhs)), Matrix(4, 1, std::vector<double>{1, -1, 2, 0.5})), 1e-12);
}

TEST(LuAndCholesky, SingularAndIndefiniteMatricesGiveStatus12) {
    std::vector<int32_t> perm(3);
    double parity = 0;
    // Column 1 holds entries of 1e-13 against order-one entries elsewhere; the test expects such a
    // tiny pivot to count as singular.
    Matrix tiny_column(3, 3, std::vector<double>{1, 1e-13, 2, 3, -1e-13, 1, 0, 1e-13, 5});
    EXPECT_EQ(CTuningMath::LuDecompose(tiny_column.a, 3, perm, parity), TM_SINGULAR);
    // The second row is twice the first.
    Matrix singular(2, 2, std::vector<double>{1, 2, 2, 4}), out(2, 2);
    EXPECT_EQ(CTuningMath::MatrixInverse(singular.a, 2, out.a), TM_SINGULAR);
    // Eigenvalues 3 and -1: symmetric but not positive definite.
    Matrix indefinite(2, 2, std::vector<double>{1, 2, 2, 1});
    EXPECT_EQ(CTuningMath::CholeskyDecompose(indefinite.a, 2), TM_SINGULAR);
    Matrix zero_pivot(2, 2, std::vector<double>{0, 0, 0, 1});
    EXPECT_EQ(CTuningMath::CholeskyDecompose(zero_pivot.a, 2), TM_SINGULAR);
    Matrix nan_matrix(2, 2, std::vector<double>{kNanInput, 0, 0, 1});
    EXPECT_EQ(CTuningMath::CholeskyDecompose(nan_matrix.a, 2), TM_SINGULAR);
    std::vector<double> b{1, 2};
    // Index 5 is out of range for n = 2, so the permutation is refused before it is used.
    const std::vector<int32_t> wild{5, 0};
    EXPECT_EQ(CTuningMath::LuForwardSubstitution(singular.a, 2, wild, b), TM_BAD_COUNT);
    // n = 3 needs nine values, but singular holds four.
    EXPECT_EQ(CTuningMath::LuDecompose(singular.a, 3, perm, parity), TM_BAD_COUNT);
}

TEST(MatrixOperations, TransposeAndMultiplyCheckTheirSizes) {
    const Matrix a = Random(3, 4, 61), b = Random(4, 2, 62);
    Matrix out(3, 2);
    ASSERT_EQ(CTuningMath::MatrixMultiply(a.a, b.a, 3, 4, 2, out.a), TM_OK);
    EXPECT_LT(MaxDiff(out, Mul(a, b)), 1e-15);
    Matrix t(4, 3);
    ASSERT_EQ(CTuningMath::Transpose(a.a, 3, 4, t.a), TM_OK);
    EXPECT_EQ(MaxDiff(t, T(a)), 0.0);
    // p = 3 does not match b's 4 x 2 storage, and m = 0 is refused as a count.
    EXPECT_EQ(CTuningMath::MatrixMultiply(a.a, b.a, 3, 4, 3, out.a), TM_BAD_COUNT);
    EXPECT_EQ(CTuningMath::MatrixMultiply(a.a, b.a, 0, 4, 2, out.a), TM_BAD_COUNT);
    // a holds 12 values, not the 16 a 4 x 4 needs.
    EXPECT_EQ(CTuningMath::Transpose(a.a, 4, 4, t.a), TM_BAD_COUNT);
    EXPECT_EQ(CTuningMath::Transpose(a.a, 3, -4, t.a), TM_BAD_COUNT);
    double mse = -1;
    const double p[] = {1, 2, 3}, q[] = {1, 0, 3, 99};
    // The mean runs over p's three entries, ignoring the 99 in q: (0 + 4 + 0) / 3 = 4/3.
    ASSERT_EQ(CTuningMath::MeanSquaredError(p, q, mse), TM_OK);
    EXPECT_DOUBLE_EQ(mse, 4.0 / 3.0);
    // An empty first argument leaves nothing to average and is refused.
    EXPECT_EQ(CTuningMath::MeanSquaredError({}, q, mse), TM_BAD_COUNT);
}

}  // namespace
