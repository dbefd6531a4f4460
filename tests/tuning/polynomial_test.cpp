/*
 * Tests for CTuningMath's complex arithmetic, its real and complex polynomial helpers, and its two
 * root finders: PolyRoots for real coefficients and FindRoots for complex ones under a limit of
 * failed searches. FromRoots builds coefficients from chosen roots, Std converts results to
 * std::complex, and BackwardError measures a root's residual in long double. This lets each root
 * test pick the answer first and check what comes back, either in order or by matching. Refusal
 * tests check the status code and that outputs keep their sentinel values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

#include "reference/reference_values.h"
#include "tuning/tuning_math.h"

namespace {

using Complex = CTuningMath::Complex;
using std::numbers::pi;
// Used only to build coefficient lists that PolyRoots must refuse with TM_BAD_POLYNOMIAL.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Coefficients (ascending) of prod (x - r) over the chosen roots, times `lead`.
std::vector<std::complex<double>> FromRoots(const std::vector<std::complex<double>>& roots,
                                            std::complex<double> lead = 1.0) {
    // Starts from the degree-0 polynomial `lead`. Each root multiplies by (x - r): shifting up one
    // place adds x*c, and subtracting r*c adds -r*c. Example: roots {2}, lead 1 turns {1} into
    // {-2, 1}, that is -2 + x.
    std::vector<std::complex<double>> c{lead};
    for (auto r : roots) {
        std::vector<std::complex<double>> next(c.size() + 1);
        for (std::size_t k = 0; k < c.size(); ++k) {
            next[k + 1] += c[k];
            next[k] -= r * c[k];
        }
        c = next;
    }
    return c;
}

// Dropping the imaginary parts only loses rounding noise when every complex root comes with its
// conjugate, as in each case given to it here.
std::vector<double> RealPart(const std::vector<std::complex<double>>& c) {
    std::vector<double> out;
    for (auto x : c) out.push_back(x.real());
    return out;
}

// Brings the library's re/im pair into std::complex so results can be compared with the standard
// operators.
std::complex<double> Std(Complex c) { return {c.re, c.im}; }

TEST(ComplexArithmetic, FollowsTheTextbookFormulas) {
    const Complex a{1.5, -2.0}, b{-0.5, 4.0};
    const auto sa = Std(a), sb = Std(b);
    // An exact match is expected for addition. The product is held to a few ulps, and the quotient
    // to 1e-15, since division may round differently from std::complex.
    EXPECT_EQ(Std(CTuningMath::ComplexAdd(a, b)), sa + sb);
    const auto product = Std(CTuningMath::ComplexMultiply(a, b));
    EXPECT_DOUBLE_EQ(product.real(), (sa * sb).real());
    EXPECT_DOUBLE_EQ(product.imag(), (sa * sb).imag());
    const auto quotient = Std(CTuningMath::ComplexDivide(a, b));
    EXPECT_NEAR(quotient.real(), (sa / sb).real(), 1e-15);
    EXPECT_NEAR(quotient.imag(), (sa / sb).imag(), 1e-15);
}

// The -0.0 case needs phase +pi even though std::atan2(-0.0, -1.0) gives -pi, so ToPolar must not
// pass a signed zero straight to atan2. The origin must give magnitude 0 and phase 0.
TEST(ComplexArithmetic, PolarFormCoversTheOriginAndTheNegativeAxis) {
    struct Case {
        double re, im, magnitude, phase;
    } cases[] = {
        {0.0, 0.0, 0.0, 0.0},       {-1.0, 0.0, 1.0, pi},   {-1.0, -0.0, 1.0, pi},
        {0.0, 2.0, 2.0, pi / 2},    {3.0, -4.0, 5.0, std::atan2(-4.0, 3.0)},
    };
    for (const auto& c : cases) {
        // Seeded with -1 so an output the call never writes fails the comparison.
        double magnitude = -1, phase = -1;
        EXPECT_EQ(CTuningMath::ToPolar(c.re, c.im, magnitude, phase), TM_OK);
        EXPECT_DOUBLE_EQ(magnitude, c.magnitude) << c.re << "," << c.im;
        EXPECT_DOUBLE_EQ(phase, c.phase) << c.re << "," << c.im;
    }
}

TEST(RealPolynomials, AddMultiplyCopyReverseTrim) {
    const double a[] = {1, 2, 3}, b[] = {4};
    double sum[3] = {};
    // Operands may differ in length: b = {4} adds only to the constant term, so {1,2,3} + {4} =
    // {5,2,3}.
    ASSERT_EQ(CTuningMath::AddPoly(a, b, sum), TM_OK);
    EXPECT_EQ(std::vector<double>(sum, sum + 3), (std::vector<double>{5, 2, 3}));

    const double p[] = {1, 1}, q[] = {1, -1};
    // Prefilled with 7 to show every slot is overwritten: (1 + x)(1 - x) = 1 + 0x - x^2.
    double product[3] = {7, 7, 7};
    ASSERT_EQ(CTuningMath::PolyMultiply(p, q, product), TM_OK);
    EXPECT_EQ(std::vector<double>(product, product + 3), (std::vector<double>{1, 0, -1}));

    double scaled[] = {1, -2, 4};
    CTuningMath::ScalePoly(scaled, -0.5);
    EXPECT_EQ(std::vector<double>(scaled, scaled + 3), (std::vector<double>{-0.5, 1, -2}));

    double reversed[3] = {};
    ASSERT_EQ(CTuningMath::ReversePoly(a, reversed), TM_OK);
    EXPECT_EQ(std::vector<double>(reversed, reversed + 3), (std::vector<double>{3, 2, 1}));

    const double padded[] = {2, 0, 5, 0, 0};
    // Prefilled with 9: TrimPoly writes only the `count` coefficients it keeps. Trailing zeros go,
    // interior zeros stay, so {2,0,5,0,0} keeps 3 and slots 3 and 4 stay 9.
    double trimmed[5] = {9, 9, 9, 9, 9};
    int32_t count = -1;
    ASSERT_EQ(CTuningMath::TrimPoly(padded, trimmed, count), TM_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(std::vector<double>(trimmed, trimmed + 5), (std::vector<double>{2, 0, 5, 9, 9}));
    const double zeros[] = {0, 0};
    ASSERT_EQ(CTuningMath::TrimPoly(zeros, trimmed, count), TM_OK);
    EXPECT_EQ(count, 0);

    double values[3] = {};
    const double points[] = {0.0, 2.0, -1.0};
    // 1 + 2x + 3x^2 at 2 is 1 + 4 + 12 = 17; at -1 it is 1 - 2 + 3 = 2.
    ASSERT_EQ(CTuningMath::EvalPolyReal(a, points, values), TM_OK);
    EXPECT_EQ(std::vector<double>(values, values + 3), (std::vector<double>{1, 17, 2}));

    double elements[3] = {};
    // With operands of lengths 3 and 2, the third product comes out 0, so the shorter operand acts
    // as zero-padded.
    ASSERT_EQ(CTuningMath::MultiplyElements(a, p, elements), TM_OK);
    EXPECT_EQ(std::vector<double>(elements, elements + 3), (std::vector<double>{1, 2, 0}));
}

// Each call runs while the case table is built. After all nine have run, `out` is checked once for
// any write. A 2-slot output is too short for a 3-coefficient copy, sum or reverse, or for a
// 5-coefficient product.
TEST(RealPolynomials, RefuseEmptyOperandsAndShortOutputsWithoutWriting) {
    const double a[] = {1, 2, 3};
    double out[2] = {7, 7};
    const std::vector<double> untouched{7, 7};
    struct Case {
        const char* what;
        int32_t status;
    } cases[] = {
        {"multiply by empty", CTuningMath::PolyMultiply(a, {}, out)},
        {"multiply into short", CTuningMath::PolyMultiply(a, a, out)},
        {"add two empty", CTuningMath::AddPoly({}, {}, out)},
        {"add into short", CTuningMath::AddPoly(a, {}, out)},
        {"copy empty", CTuningMath::CopyPoly({}, out)},
        {"copy into short", CTuningMath::CopyPoly(a, out)},
        {"reverse into short", CTuningMath::ReversePoly(a, out)},
        {"evaluate no points", CTuningMath::EvalPolyReal(a, {}, out)},
        {"evaluate empty", CTuningMath::EvalPolyReal({}, a, out)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.status, TM_BAD_COUNT) << c.what;
    EXPECT_EQ(std::vector<double>(out, out + 2), untouched);
}

TEST(ComplexPolynomials, HornerMatchesDirectSummation) {
    const Complex c[] = {{1, -1}, {0.5, 2}, {-3, 0.25}, {2, 1}};
    const Complex z{0.7, -1.3};
    // Independent reference: sum of c_k z^k with the power carried forward, against which the
    // Horner result must agree to 1e-13.
    std::complex<double> direct = 0, power = 1;
    for (const auto& ck : c) {
        direct += Std(ck) * power;
        power *= Std(z);
    }
    const auto value = Std(CTuningMath::EvalPolyComplex(c, z));
    EXPECT_NEAR(value.real(), direct.real(), 1e-13);
    EXPECT_NEAR(value.imag(), direct.imag(), 1e-13);
    // An empty coefficient list evaluates to exactly zero rather than failing.
    EXPECT_EQ(Std(CTuningMath::EvalPolyComplex({}, z)), std::complex<double>(0.0));
}

// Roots found by the code must each be a chosen root, to the tolerance given.
void ExpectRootsInOrder(const std::vector<Complex>& found, const std::vector<std::complex<double>>& expected,
                        double tolerance) {
    // A failed ASSERT here returns from this helper only; the calling test carries on to its next
    // case.
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < found.size(); ++i)
        EXPECT_LT(std::abs(Std(found[i]) - expected[i]), tolerance)
            << "root " << i << ": " << found[i].re << "+" << found[i].im << "i, expected " << expected[i];
}

TEST(PolyRoots, FindsChosenRootsSmallestFirst) {
    // Starting near the origin and dividing out each root, the finder meets the roots in
    // order of increasing modulus when their moduli are well apart.
    struct Case {
        const char* what;
        std::vector<std::complex<double>> roots;  // in the order expected
        double lead;
    } cases[] = {
        {"four real roots", {0.5, -1.5, 3.0, -7.0}, 1.0},
        {"complex pair then real", {{0.2, 0.9}, {0.2, -0.9}, -4.0}, 2.5},
        {"servo-like loop", {-0.05, {-1.0, 2.0}, {-1.0, -2.0}, -20.0, -150.0}, 1e-3},
        {"degree nine", {0.1, -0.3, {0.5, 0.6}, {0.5, -0.6}, -1.2, 2.0, {-2.5, 1.5}, {-2.5, -1.5}, 6.0}, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Roots vector has degree + 1 slots, one more than needed; it is cut to `found` once the
        // count is checked.
        const auto coef = RealPart(FromRoots(c.roots, c.lead));
        std::vector<Complex> roots(coef.size());
        int32_t found = -1;
        ASSERT_EQ(CTuningMath::PolyRoots(coef, roots, &found), TM_OK);
        ASSERT_EQ(found, static_cast<int32_t>(c.roots.size()));
        roots.resize(found);
        // A conjugate pair has one modulus: either member may come first.
        for (std::size_t i = 0; i + 1 < c.roots.size(); ++i)
            if (c.roots[i] == std::conj(c.roots[i + 1]) && roots[i].im * c.roots[i].imag() < 0)
                std::swap(roots[i], roots[i + 1]);
        // Tolerance grows with the largest chosen root, which is last: 1e-8 * 6 for degree nine,
        // 1e-8 * 150 for the servo-like loop.
        ExpectRootsInOrder(roots, c.roots, 1e-8 * std::max(1.0, std::abs(c.roots.back())));
    }
}

TEST(PolyRoots, SimpleCasesFromTheirDefinition) {
    std::vector<Complex> roots(3);
    int32_t found = 0;
    // 3 - 1.5x = 0 at x = 2, which is expected exactly.
    const double linear[] = {3.0, -1.5};  // 3 - 1.5 x
    ASSERT_EQ(CTuningMath::PolyRoots(linear, roots, &found), TM_OK);
    ASSERT_EQ(found, 1);
    EXPECT_EQ(Std(roots[0]), std::complex<double>(2.0, 0.0));

    // (x - 1)(x - 2): the smaller root must come first.
    const double quadratic[] = {2.0, -3.0, 1.0};
    ASSERT_EQ(CTuningMath::PolyRoots(quadratic, roots, &found), TM_OK);
    ASSERT_EQ(found, 2);
    ExpectRootsInOrder({roots[0], roots[1]}, {1.0, 2.0}, 1e-12);

    // 1 + x^2 has roots ±i. Either may come first, but the pair must be conjugate.
    const double circle[] = {1.0, 0.0, 1.0};
    ASSERT_EQ(CTuningMath::PolyRoots(circle, roots, &found), TM_OK);
    ASSERT_EQ(found, 2);
    EXPECT_NEAR(std::abs(roots[0].re), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(roots[0].im), 1.0, 1e-12);
    EXPECT_NEAR(roots[1].im, -roots[0].im, 1e-12);
}

TEST(PolyRoots, VanishingLowTermsGiveZeroRootsFirst) {
    // The zero roots from the missing low terms must come out first, before 2 and 3.
    const double c[] = {0.0, 0.0, 6.0, -5.0, 1.0};  // x^2 (x - 2)(x - 3)
    std::vector<Complex> roots(4);
    int32_t found = 0;
    ASSERT_EQ(CTuningMath::PolyRoots(c, roots, &found), TM_OK);
    ASSERT_EQ(found, 4);
    ExpectRootsInOrder(roots, {0.0, 0.0, 2.0, 3.0}, 1e-12);

    // 2x^3 is all zero roots; only the count is checked.
    const double cube[] = {0.0, 0.0, 0.0, 2.0};
    ASSERT_EQ(CTuningMath::PolyRoots(cube, roots, &found), TM_OK);
    EXPECT_EQ(found, 3);
}

TEST(PolyRoots, VanishingHighTermsAreDroppedAndWriteFewerRoots) {
    // The two zero top coefficients drop the degree to 1. The 9+9i sentinel in slot 1 shows only
    // one root was written.
    const double c[] = {-2.0, 1.0, 0.0, 0.0};
    std::vector<Complex> roots(3, Complex{9, 9});
    int32_t found = 0;
    ASSERT_EQ(CTuningMath::PolyRoots(c, roots, &found), TM_OK);
    ASSERT_EQ(found, 1);
    EXPECT_EQ(Std(roots[0]), std::complex<double>(2.0, 0.0));
    EXPECT_EQ(Std(roots[1]), std::complex<double>(9.0, 9.0));
}

TEST(PolyRoots, AgreesWithReferenceRoots) {
    auto check = [](std::span<const double> coef, std::span<const reference::ReferenceComplex> expected) {
        std::vector<Complex> roots(coef.size());
        int32_t found = 0;
        ASSERT_EQ(CTuningMath::PolyRoots(coef, roots, &found), TM_OK);
        ASSERT_EQ(found, static_cast<int32_t>(expected.size()));
        // Each reference root is matched by exactly one root found.
        std::vector<bool> used(found, false);
        for (const auto& e : expected) {
            int best = -1;
            // Larger than any distance these roots can give, so the first unused root always
            // becomes `best`.
            double distance = 1e300;
            for (int i = 0; i < found; ++i) {
                const double d = std::abs(Std(roots[i]) - std::complex<double>(e.re, e.im));
                if (!used[i] && d < distance) distance = d, best = i;
            }
            ASSERT_GE(best, 0);
            used[best] = true;
            EXPECT_LT(distance, 1e-10) << e.re << "+" << e.im << "i";
        }
    };
    check(reference::kRoots5Coef, reference::kRoots5);
    check(reference::kRoots9Coef, reference::kRoots9);
}

// Relative backward error of z as a root of the real polynomial c: |p(z)| over
// sum |c_k| |z|^k, both evaluated in long double, whose range holds every product of
// double coefficients and roots.
long double BackwardError(const std::vector<double>& c, Complex z) {
    // Both sums use Horner from the top coefficient. `value` is p(z); `bound` is the same
    // recurrence on |c_k| and |z|, giving sum |c_k| |z|^k. A zero bound returns 0 rather than
    // dividing.
    const std::complex<long double> zl(z.re, z.im);
    std::complex<long double> value = 0;
    long double bound = 0;
    // `k-- > 0` visits k = size-1 down to 0 without an unsigned wrap.
    for (std::size_t k = c.size(); k-- > 0;) {
        value = value * zl + static_cast<long double>(c[k]);
        bound = bound * std::abs(zl) + std::fabs(static_cast<long double>(c[k]));
    }
    return bound == 0 ? 0 : std::abs(value) / bound;
}

TEST(PolyRoots, ScaledPolynomialsAcrossTheDoubleRangeKeepTheirRoots) {
    // Each polynomial is lead * prod (x - scale r) over chosen roots r, formed in long double
    // and rounded once. A scaled lead leaves the roots alone; scaled roots scale them. Every
    // root found must have a backward error at rounding level and sit on its chosen root.
    struct Base {
        const char* what;
        std::vector<std::complex<double>> roots;
    } bases[] = {
        {"1 and 2", {1.0, 2.0}},
        {"complex pair and real", {{-0.5, 1.5}, {-0.5, -1.5}, 3.0}},
        {"servo-like loop", {-0.05, {-1.0, 2.0}, {-1.0, -2.0}, -20.0}},
    };
    struct Scaling {
        long double lead, roots;
    };
    std::vector<Scaling> scalings{{2e155L, 1}, {1e-165L, 1}, {1, 1e80L}};  // the cases that came back wrong
    // 31 leads from 1e-300 to 1e300 with the roots unscaled, then 31 root scalings, then 9 mixed
    // cases. The mixed cases use lead 10^(-2e) against roots 10^e, so a quadratic's constant term
    // stays of order one.
    for (int e = -300; e <= 300; e += 20) scalings.push_back({std::pow(10.0L, e), 1});
    for (int e = -150; e <= 150; e += 10) scalings.push_back({1, std::pow(10.0L, e)});
    for (int e = -100; e <= 100; e += 25) scalings.push_back({std::pow(10.0L, -2 * e), std::pow(10.0L, e)});
    int checked = 0;
    for (const auto& base : bases) {
        for (const auto& s : scalings) {
            std::vector<std::complex<long double>> c{s.lead};
            for (auto r : base.roots) {
                const std::complex<long double> root(r.real() * s.roots, r.imag() * s.roots);
                std::vector<std::complex<long double>> next(c.size() + 1);
                for (std::size_t k = 0; k < c.size(); ++k) {
                    next[k + 1] += c[k];
                    next[k] -= root * c[k];
                }
                c = next;
            }
            // Only polynomials whose coefficients are normal doubles.
            std::vector<double> coef;
            bool representable = true;
            for (auto x : c) {
                const long double v = x.real();
                // Skips any polynomial with a coefficient near overflow or in the subnormal range.
                // Zero coefficients are kept.
                representable = representable && (v == 0 || (std::fabs(v) < 1e306L && std::fabs(v) > 1e-306L));
                coef.push_back(static_cast<double>(v));
            }
            if (!representable) continue;
            ++checked;
            SCOPED_TRACE(::testing::Message() << base.what << ", lead " << static_cast<double>(s.lead) << ", roots x "
                                              << static_cast<double>(s.roots));
            std::vector<Complex> roots(coef.size());
            int32_t found = -1;
            ASSERT_EQ(CTuningMath::PolyRoots(coef, roots, &found), TM_OK);
            ASSERT_EQ(found, static_cast<int32_t>(base.roots.size()));
            std::vector<bool> used(base.roots.size(), false);
            for (int32_t i = 0; i < found; ++i) {
                EXPECT_LT(BackwardError(coef, roots[i]), 1e-14L) << roots[i].re << "+" << roots[i].im << "i";
                const std::complex<long double> z(roots[i].re, roots[i].im);
                std::size_t best = 0;
                long double distance = std::numeric_limits<long double>::infinity();
                for (std::size_t j = 0; j < base.roots.size(); ++j) {
                    const std::complex<long double> r(base.roots[j].real() * s.roots, base.roots[j].imag() * s.roots);
                    // Relative distance; every base root is nonzero, so the division is defined.
                    const long double d = std::abs(z - r) / std::abs(r);
                    if (!used[j] && d < distance) distance = d, best = j;
                }
                used[best] = true;
                EXPECT_LT(distance, 1e-12L) << roots[i].re << "+" << roots[i].im << "i";
            }
        }
    }
    // Of the 74 scalings across 3 bases (222 polynomials), more than 100 must survive the filter,
    // so the test cannot pass by skipping.
    EXPECT_GT(checked, 100);
}

// A point is taken for a root when its value matches the previous exactly and lies within
// the tolerance, (degree - 1) |c0| 1.6e-9. On 1 + x^700 the first trial point, 0.5, gives
// exactly the constant term (0.5^700 vanishes beside 1): no tolerance a thousandth of |c0|
// or looser may take it, and every root lies on the unit circle to rounding.
TEST(PolyRoots, AValueThatStopsChangingFarFromZeroIsNoRoot) {
    constexpr int kDegree = 700;
    std::vector<double> c(kDegree + 1, 0.0);
    c[0] = 1.0;
    c[kDegree] = 1.0;
    std::vector<Complex> roots(kDegree);
    int32_t found = 0;
    ASSERT_EQ(CTuningMath::PolyRoots(c, roots, &found), TM_OK);
    ASSERT_EQ(found, kDegree);
    // The roots of 1 + x^700 are the 700th roots of -1, all of modulus 1.
    for (const Complex& r : roots) ASSERT_NEAR(std::hypot(r.re, r.im), 1.0, 1e-12) << r.re << " " << r.im;
}

TEST(FindRoots, ComplexCoefficientsAndRootsWrittenOverTheCoefficients) {
    const std::vector<std::complex<double>> chosen{{-1.0, 0.25}, {0.5, 1.0}, {2.0, -3.0}};  // by modulus
    // Lead 1+i makes every coefficient complex. `shared` is passed as both input and output, so
    // roots overwrite the coefficients. The 100 is the failure limit.
    const auto coef = FromRoots(chosen, {1.0, 1.0});
    std::vector<Complex> shared;
    for (auto c : coef) shared.push_back({c.real(), c.imag()});
    int32_t found = 0;
    ASSERT_EQ(CTuningMath::FindRoots(shared, 100, shared, &found), TM_OK);
    ASSERT_EQ(found, 3);
    ExpectRootsInOrder({shared[0], shared[1], shared[2]}, chosen, 1e-10);
}

TEST(FindRoots, InvalidPolynomialsGiveTheirStatusAndWriteNothing) {
    const Complex sentinel{42, 42};
    struct Case {
        const char* what;
        std::vector<double> coef;
        int32_t status;
    } cases[] = {
        {"no coefficients", {}, TM_BAD_COUNT},
        {"constant only", {5.0}, TM_BAD_POLYNOMIAL},
        {"reduces to a constant", {5.0, 0.0, 0.0}, TM_BAD_POLYNOMIAL},
        {"all zero", {0.0, 0.0}, TM_BAD_POLYNOMIAL},
        {"NaN coefficient", {1.0, kNaN, 1.0}, TM_BAD_POLYNOMIAL},
        {"NaN highest coefficient", {1.0, 2.0, kNaN}, TM_BAD_POLYNOMIAL},
        {"infinite coefficient", {1.0, -kInf, 1.0}, TM_BAD_POLYNOMIAL},
    };
    for (const auto& c : cases) {
        // At least one slot, so the empty-coefficient case still has a sentinel to check.
        std::vector<Complex> roots(std::max<std::size_t>(c.coef.size(), 1), sentinel);
        int32_t found = -1;
        EXPECT_EQ(CTuningMath::PolyRoots(c.coef, roots, &found), c.status) << c.what;
        // `found` starts at -1 and must be reset to 0 even when the call refuses.
        EXPECT_EQ(found, 0) << c.what;
        for (const auto& r : roots) EXPECT_EQ(r, sentinel) << c.what;
    }
    // A roots array shorter than the degree is refused before any work.
    const double cubic[] = {1, 2, 3, 4};
    std::vector<Complex> short_roots(2, sentinel);
    // Called without the count pointer; the roots array has 2 slots for a degree-3 polynomial.
    EXPECT_EQ(CTuningMath::PolyRoots(cubic, short_roots), TM_BAD_COUNT);
    EXPECT_EQ(short_roots[0], sentinel);
}

TEST(FindRoots, FailedSearchesBeyondTheLimitEndWithNoConvergence) {
    // Polynomials on which one search along the Newton step fails before the root is
    // found: a limit of 0 failures stops there, keeping the roots already written; the
    // limit of the real-polynomial finder lets the search turn and go on.
    struct Case {
        std::vector<double> coef;
        int32_t found_before_failure;
    } cases[] = {
        {{-2.25, 2.5, -1.75, -0.75, -2.75}, 0},
        {{-0.75, 2.75, -1.0, 0.25, 2.75}, 1},
        {{1.0, -2.5, 0.5, 0.0, -1.25, -0.5}, 2},
    };
    for (const auto& c : cases) {
        std::vector<Complex> coef;
        // Real coefficients carried as complex, so FindRoots with its explicit limit sees the same
        // polynomials PolyRoots would.
        for (double x : c.coef) coef.push_back({x, 0.0});
        std::vector<Complex> roots(coef.size());
        int32_t found = -1;
        // With limit 0, the first failed search stops the finder. `found` counts the roots written
        // before that failure.
        EXPECT_EQ(CTuningMath::FindRoots(coef, 0, roots, &found), TM_NO_CONVERGENCE);
        EXPECT_EQ(found, c.found_before_failure);
        // With kRootFailureLimit every root is found; each must make |p(z)| below 1e-9.
        ASSERT_EQ(CTuningMath::FindRoots(coef, CTuningMath::kRootFailureLimit, roots, &found), TM_OK);
        ASSERT_EQ(found, static_cast<int32_t>(coef.size()) - 1);
        for (int32_t i = 0; i < found; ++i)
            EXPECT_LT(std::abs(Std(CTuningMath::EvalPolyComplex(coef, roots[i]))), 1e-9);
    }
}

TEST(FindRoots, OverflowingCoefficientsEndWithAStatusNotALoop) {
    // Finite coefficients whose values would overflow during the search: the finder must
    // come back, either with the no-convergence status or with roots that hold up by their
    // backward error (an overflowed value is never taken for a root).
    const std::vector<std::vector<double>> cases{
        {1e300, 1e300, 1e300, 1e300, 1e300},
        {1e-300, 1e300, -1e300, 1e300},
        {1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1e-310},
        {std::numeric_limits<double>::max(), 1.0, std::numeric_limits<double>::max()},
    };
    // Includes a subnormal top coefficient (1e-310) and coefficients at DBL_MAX.
    for (const auto& c : cases) {
        std::vector<Complex> roots(c.size());
        int32_t found = 0;
        const int32_t status = CTuningMath::PolyRoots(c, roots, &found);
        EXPECT_TRUE(status == TM_OK || status == TM_NO_CONVERGENCE) << status;
        // A no-convergence result has nothing to check; only roots reported with TM_OK must meet
        // the backward error bound.
        if (status != TM_OK) continue;
        for (int32_t i = 0; i < found; ++i)
            EXPECT_LT(BackwardError(c, roots[i]), 1e-14L) << c[0] << ": " << roots[i].re << "+" << roots[i].im << "i";
    }
}

}  // namespace
