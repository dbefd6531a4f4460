// Complex numbers, real and complex polynomials, and the polynomial root finder.
#include "tuning_math.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "scratch.h"

using tuning_detail::Allocate;

namespace {

using C = CTuningMath::Complex;

C Add(C a, C b) { return {a.re + b.re, a.im + b.im}; }
C Sub(C a, C b) { return {a.re - b.re, a.im - b.im}; }
C Mul(C a, C b) { return {a.re * b.re - a.im * b.im, a.im * b.re + a.re * b.im}; }
C Scale(C a, double x) { return {a.re * x, a.im * x}; }
C Neg(C a) { return {-a.re, -a.im}; }
// The modulus from the squares of the parts where those can neither overflow nor
// underflow, otherwise scaled as std::hypot does: coefficients and values near either end
// of the double range keep their true modulus.
double Abs(C a) {
    constexpr double kSquareSafeMax = 0x1p+500;
    constexpr double kSquareSafeMin = 0x1p-500;
    const double x = std::fabs(a.re);
    const double y = std::fabs(a.im);
    const bool safe_x = x < kSquareSafeMax && (x > kSquareSafeMin || x == 0.0);
    const bool safe_y = y < kSquareSafeMax && (y > kSquareSafeMin || y == 0.0);
    if (safe_x && safe_y) return std::sqrt(x * x + y * y);
    return std::hypot(x, y);
}
bool IsZero(C a) { return a.re == 0.0 && a.im == 0.0; }

// |a|^(1/k), the power taken of the squared modulus while that square is a normal number,
// of the modulus itself otherwise.
double RootOfModulus(C a, int32_t k) {
    const double square = a.re * a.re + a.im * a.im;
    if (std::isnormal(square)) return std::pow(square, 0.5 / k);
    return std::pow(Abs(a), 1.0 / k);
}

// Division scaled by the larger part of the divisor, so that |b|^2 is never formed.
C ScaledDivide(C a, C b) {
    if (std::fabs(b.re) >= std::fabs(b.im)) {
        const double t = b.im / b.re;
        const double d = b.re + t * b.im;
        return {(a.re + t * a.im) / d, (a.im - t * a.re) / d};
    }
    const double t = b.re / b.im;
    const double d = b.im + t * b.re;
    return {(t * a.re + a.im) / d, (t * a.im - a.re) / d};
}

// Rotations of a failed or vanishing step, and the turned quarter step.
constexpr C kTurnBack{-0.4, -0.3};
constexpr C kTurn{0.8, 0.6};
constexpr C kTurnedQuarter{0.2, 0.15};

// One root of the polynomial a[0 .. n-1] (n >= 3, a[0] != 0, a[n-1] != 0) by Newton's
// method under Madsen's step control: a search stage that expands or contracts the
// Newton step until the modulus of p falls, and a Newton stage once full steps succeed.
class RootSearch {
public:
    RootSearch(const std::vector<C>& a, int32_t n, int32_t limit) : a_(a), n_(n), limit_(limit) {}

    int32_t Find(C& root);

private:
    C P(C z) const {
        C v = a_[n_ - 1];
        for (int32_t k = n_ - 2; k >= 0; --k) v = Add(Mul(v, z), a_[k]);
        return v;
    }
    C Derivative(C z) const {
        C v = Scale(a_[n_ - 1], n_ - 1);
        for (int32_t k = n_ - 2; k >= 1; --k) v = Add(Mul(v, z), Scale(a_[k], k));
        return v;
    }
    double F(C z) const { return Abs(P(z)); }
    // Root test: a value of exactly 0, or one equal to the value it is compared with and
    // within the tolerance. A value that is not finite (an overflow) is never a root.
    bool IsRoot(double value, double compared) const {
        return std::isfinite(value) && (value == 0.0 || (value == compared && value <= eps_));
    }

    const std::vector<C>& a_;
    const int32_t n_;
    const int32_t limit_;
    double eps_ = 0.0;
};

// Multiplies a[0 .. n-1] by a power of two that brings the constant term near 1 (the largest
// part, should deflation have left the constant term 0; the highest coefficient is never 0
// here), as far as the largest part stays below 2^512 and the smallest non-zero part above
// 2^-960. Such a factor leaves the roots as they are, and every value and tolerance of the
// search scales with it exactly, so ordinary polynomials are searched as before while those
// near either end of the double range are searched where their values can neither overflow
// nor vanish.
void ScaleTowardUnitConstant(std::vector<C>& a, int32_t n) {
    int lowest = std::numeric_limits<int>::max();
    int highest = std::numeric_limits<int>::min();
    int constant = std::numeric_limits<int>::min();
    for (int32_t k = 0; k < n; ++k)
        for (const double part : {a[k].re, a[k].im}) {
            if (part == 0.0) continue;
            const int e = std::ilogb(part);
            lowest = std::min(lowest, e);
            highest = std::max(highest, e);
            if (k == 0) constant = std::max(constant, e);
        }
    const int most = 512 - highest;
    const int least = -960 - lowest;
    const int target = constant == std::numeric_limits<int>::min() ? -highest : -constant;
    const int shift = least > most ? most : std::clamp(target, least, most);
    if (shift == 0) return;
    for (int32_t k = 0; k < n; ++k) a[k] = {std::ldexp(a[k].re, shift), std::ldexp(a[k].im, shift)};
}

int32_t RootSearch::Find(C& root) {
    const int32_t degree = n_ - 1;
    C z_old{0.0, 0.0};
    double f_old = Abs(a_[0]);
    const C u = IsZero(a_[1]) ? C{1.0, 0.0} : ScaledDivide(Neg(a_[0]), a_[1]);
    C dz_prev = u;

    double r = 1.0;
    for (int32_t k = 1; k < n_; ++k) {
        if (IsZero(a_[k])) continue;
        const C ratio = ScaledDivide(a_[0], a_[k]);
        r = std::min(r, RootOfModulus(ratio, k));
    }
    C z = Scale(u, 0.5 * r / Abs(u));
    double f = F(z);
    eps_ = (n_ - 2) * Abs(a_[0]) * 1.6e-9;
    if (IsRoot(f, f_old)) {
        root = z;
        return TM_OK;
    }

    // Each pass of the loop is one Newton step, one search trial or one Newton-stage
    // step. The failure limit bounds consecutive failed searches; the pass cap bounds
    // everything else (non-finite values from overflow never satisfy a comparison).
    enum class Next { NewtonStep, Search, NewtonStage } next = Next::NewtonStep;
    const int64_t pass_cap = 10000 + 4 * static_cast<int64_t>(std::max<int32_t>(limit_, 0));
    C dz{0.0, 0.0};
    int32_t failures = 0;
    for (int64_t pass = 0; pass < pass_cap; ++pass) {
        switch (next) {
        case Next::NewtonStep: {
            const C d = Derivative(z);
            if (IsZero(d)) {
                dz = Mul(dz_prev, kTurnBack);
            } else {
                dz = Neg(ScaledDivide(P(z), d));
                const double reach = 3.0 * Abs(Sub(z, z_old));
                const double len = Abs(dz);
                if (len > reach) dz = Scale(Mul(dz, kTurn), reach / len);
            }
            failures = 0;
            next = Next::Search;
            break;
        }
        case Next::Search: {
            C w;
            double fw = 0.0;
            bool accepted = false;
            bool full_step = false;
            const C z1 = Add(z, dz);
            const double f1 = F(z1);
            if (IsRoot(f1, f)) {
                root = z1;
                return TM_OK;
            }
            if (f1 < f) {
                // Expansion: longer multiples of the step while the value keeps falling.
                w = z1;
                fw = f1;
                full_step = true;
                for (int32_t m = 2; m <= degree; ++m) {
                    const C zm = Add(z, Scale(dz, m));
                    const double fm = F(zm);
                    if (fm == 0.0) {
                        root = zm;
                        return TM_OK;
                    }
                    if (!(fm < fw)) break;
                    w = zm;
                    fw = fm;
                    full_step = false;
                }
                accepted = true;
            } else {
                // Contraction: half, quarter and turned quarter steps.
                const C zh = Add(z, Scale(dz, 0.5));
                const double fh = F(zh);
                if (IsRoot(fh, f)) {
                    root = zh;
                    return TM_OK;
                }
                if (fh < f1) {
                    const C zq = Add(z, Scale(dz, 0.25));
                    const double fq = F(zq);
                    if (IsRoot(fq, fh)) {
                        root = zq;
                        return TM_OK;
                    }
                    if (fq < fh) {
                        const C zt = Add(z, Mul(kTurnedQuarter, dz));
                        const double ft = F(zt);
                        if (IsRoot(ft, f)) {
                            root = zt;
                            return TM_OK;
                        }
                        if (ft < fq) {
                            w = zt;
                            fw = ft;
                        } else {
                            w = zq;
                            fw = fq;
                        }
                    } else {
                        w = zh;
                        fw = fh;
                    }
                    accepted = true;
                }
            }
            if (!accepted) {
                if (++failures > limit_) return TM_NO_CONVERGENCE;
                dz = Mul(dz_prev, kTurnBack);
                dz_prev = dz;
                break;  // search again from z with the turned step
            }
            z_old = z;
            dz_prev = dz;
            z = w;
            f_old = f;
            f = fw;
            if (IsRoot(f, f_old) || (std::isfinite(f) && Abs(Sub(z, z_old)) < 1e-10 * Abs(z))) {
                root = z;
                return TM_OK;
            }
            next = full_step ? Next::NewtonStage : Next::NewtonStep;
            break;
        }
        case Next::NewtonStage: {
            const C d = Derivative(z);
            const C d_old = Derivative(z_old);
            const double ad = Abs(d);
            if (ad * ad * Abs(Sub(z, z_old)) < 2.0 * Abs(Sub(d, d_old)) * f) {
                next = Next::NewtonStep;
                break;
            }
            const C step = ScaledDivide(P(z), d);
            const C w = Sub(z, step);
            const double fw = F(w);
            if (IsRoot(fw, f) || (std::isfinite(fw) && Abs(step) < 1e-10 * Abs(w))) {
                root = w;
                return TM_OK;
            }
            if (fw >= f || std::isnan(fw)) {
                dz = Mul(dz_prev, kTurnBack);
                dz_prev = dz;
                failures = 0;
                next = Next::Search;
                break;
            }
            z_old = z;
            dz_prev = dz;  // the step that led to z
            dz = Sub(w, z);
            z = w;
            f_old = f;
            f = fw;
            break;
        }
        }
    }
    return TM_NO_CONVERGENCE;
}

}  // namespace

const char* TuningStatusText(int32_t status) {
    switch (status) {
#define TUNING_STATUS_CASE(name, value, text) \
    case value:                               \
        return text;
        TUNING_STATUS_LIST(TUNING_STATUS_CASE)
#undef TUNING_STATUS_CASE
    }
    return "unknown status";
}

CTuningMath::Complex CTuningMath::ComplexAdd(Complex a, Complex b) { return Add(a, b); }

CTuningMath::Complex CTuningMath::ComplexMultiply(Complex a, Complex b) { return Mul(a, b); }

CTuningMath::Complex CTuningMath::ComplexDivide(Complex a, Complex b) {
    const C num = Mul(a, C{b.re, -b.im});
    const double den = Mul(b, C{b.re, -b.im}).re;
    return {num.re / den, num.im / den};
}

int32_t CTuningMath::ToPolar(double re, double im, double& magnitude, double& phase) {
    if (re == 0.0 && im == 0.0) {
        magnitude = 0.0;
        phase = 0.0;
        return TM_OK;
    }
    magnitude = std::sqrt(re * re + im * im);
    phase = std::atan2(im, re);
    if (phase == -std::numbers::pi) phase = std::numbers::pi;  // a negative zero imaginary part stays on the half-open range
    return TM_OK;
}

int32_t CTuningMath::AddPoly(std::span<const double> a, std::span<const double> b, std::span<double> out) {
    const std::size_t n = std::max(a.size(), b.size());
    if (n == 0 || out.size() < n) return TM_BAD_COUNT;
    for (std::size_t i = 0; i < n; ++i) out[i] = (i < a.size() ? a[i] : 0.0) + (i < b.size() ? b[i] : 0.0);
    return TM_OK;
}

void CTuningMath::ScalePoly(std::span<double> a, double x) {
    for (double& c : a) c *= x;
}

int32_t CTuningMath::PolyMultiply(std::span<const double> a, std::span<const double> b, std::span<double> out) {
    if (a.empty() || b.empty()) return TM_BAD_COUNT;
    const std::size_t n = a.size() + b.size() - 1;
    if (out.size() < n) return TM_BAD_COUNT;
    // The output may not share storage with an operand: work on a scratch result.
    std::vector<double> product;
    if (!Allocate(product, n)) return TM_NO_MEMORY;
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < b.size(); ++j) product[i + j] += a[i] * b[j];
    std::copy(product.begin(), product.end(), out.begin());
    return TM_OK;
}

int32_t CTuningMath::CopyPoly(std::span<const double> src, std::span<double> dst) {
    if (src.empty() || dst.size() < src.size()) return TM_BAD_COUNT;
    std::copy(src.begin(), src.end(), dst.begin());
    return TM_OK;
}

int32_t CTuningMath::ReversePoly(std::span<const double> src, std::span<double> dst) {
    if (src.empty() || dst.size() < src.size()) return TM_BAD_COUNT;
    const std::size_t n = src.size();
    if (src.data() == dst.data()) {
        std::reverse(dst.begin(), dst.begin() + static_cast<std::ptrdiff_t>(n));
        return TM_OK;
    }
    for (std::size_t j = 0; j < n; ++j) dst[j] = src[n - 1 - j];
    return TM_OK;
}

int32_t CTuningMath::TrimPoly(std::span<const double> src, std::span<double> dst, int32_t& count) {
    std::size_t n = src.size();
    while (n > 0 && src[n - 1] == 0.0) --n;
    if (dst.size() < n) return TM_BAD_COUNT;
    std::copy(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(n), dst.begin());
    count = static_cast<int32_t>(n);
    return TM_OK;
}

int32_t CTuningMath::EvalPolyReal(std::span<const double> c, std::span<const double> x, std::span<double> values) {
    if (c.empty() || x.empty() || values.size() < x.size()) return TM_BAD_COUNT;
    for (std::size_t j = 0; j < x.size(); ++j) {
        double power = 1.0;
        double sum = 0.0;
        for (double ck : c) {
            sum += ck * power;
            power *= x[j];
        }
        values[j] = sum;
    }
    return TM_OK;
}

int32_t CTuningMath::MultiplyElements(std::span<const double> a, std::span<const double> b, std::span<double> out) {
    const std::size_t n = std::max(a.size(), b.size());
    if (n == 0 || out.size() < n) return TM_BAD_COUNT;
    for (std::size_t i = 0; i < n; ++i) out[i] = (i < a.size() ? a[i] : 0.0) * (i < b.size() ? b[i] : 0.0);
    return TM_OK;
}

CTuningMath::Complex CTuningMath::EvalPolyComplex(std::span<const Complex> c, Complex z) {
    C value{0.0, 0.0};
    for (std::size_t k = c.size(); k-- > 0;) value = Add(Mul(value, z), c[k]);
    return value;
}

int32_t CTuningMath::PolyRoots(std::span<const double> c, std::span<Complex> roots, int32_t* found) {
    if (found) *found = 0;
    std::vector<C> copy;
    if (!Allocate(copy, c.size())) return TM_NO_MEMORY;
    for (std::size_t k = 0; k < c.size(); ++k) copy[k] = {c[k], 0.0};
    return FindRoots(copy, kRootFailureLimit, roots, found);
}

int32_t CTuningMath::FindRoots(std::span<const Complex> c, int32_t limit, std::span<Complex> roots, int32_t* found) {
    if (found) *found = 0;
    if (c.empty() || c.size() > static_cast<std::size_t>(INT32_MAX)) return TM_BAD_COUNT;
    if (roots.size() < c.size() - 1) return TM_BAD_COUNT;
    // All work on a scratch copy: roots may share storage with the coefficients.
    std::vector<C> a;
    if (!Allocate(a, c.size())) return TM_NO_MEMORY;
    std::copy(c.begin(), c.end(), a.begin());
    for (const C& x : a)
        if (!std::isfinite(x.re) || !std::isfinite(x.im)) return TM_BAD_POLYNOMIAL;

    int32_t n = static_cast<int32_t>(a.size());
    while (n > 0 && IsZero(a[n - 1])) --n;
    if (n < 2) return TM_BAD_POLYNOMIAL;

    int32_t written = 0;
    auto emit = [&](C root) {
        roots[written++] = root;
        if (found) *found = written;
    };
    while (n > 1 && IsZero(a[0])) {
        emit(C{0.0, 0.0});
        std::copy(a.begin() + 1, a.begin() + n, a.begin());
        --n;
    }
    while (n > 2) {
        ScaleTowardUnitConstant(a, n);
        C z;
        const int32_t status = RootSearch(a, n, limit).Find(z);
        if (status != TM_OK) return status;
        emit(z);
        for (int32_t i = n - 2; i >= 1; --i) a[i] = Add(a[i], Mul(z, a[i + 1]));
        std::copy(a.begin() + 1, a.begin() + n, a.begin());
        --n;
    }
    if (n == 2) emit(ScaledDivide(Neg(a[0]), a[1]));
    return TM_OK;
}
