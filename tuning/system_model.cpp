// System identification, loop transfer function and the ultimate-gain search.
#include "tuning/system_model.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "core/clock.h"
#include "scratch.h"

using tuning_detail::AllFinite;
using tuning_detail::Allocate;

namespace {

constexpr int32_t kArxParameters = 7;
constexpr int32_t kModelCoefficients = 4;
constexpr double kTwoPi = 6.283185307179586;

bool Finite(const double* p, int32_t n) { return AllFinite(std::span<const double>(p, static_cast<std::size_t>(n))); }

// Coefficients of the closed loop of a proposal: s den + num (Ki + Kp s + Kd s^2) has up to
// two more than a transfer function holds.
constexpr int32_t kClosedLoopCapacity = kTransferFunctionCapacity + 2;

// The axis model's numerator without the zeros that only the recording put there. An
// identified model is the bilinear image of a model sampled every kTuningSamplePeriodMs:
// each whole sample of lag in it (the sampling itself: a step shows at the sample after
// the one it lands on, or later when the input is not aligned with the step) becomes a
// factor (1 - sT/2), a right-half-plane zero at 2/T, and the zeros that sampling adds
// outside the unit circle land on the positive real axis beyond 2/T. The board closes its
// loop many times faster than the recording samples, so none of these limits it. Right-
// half-plane zeros at or beyond 1/T are therefore left out, each replaced by its value at
// s = 0 so that the static gain stays; slower right-half-plane zeros stay in the check.
int32_t AxisNumerator(const TransferFunction& loop, double* out, int32_t& count) {
    const int32_t nc = loop.numeratorCount;
    if (nc < 2 || loop.numerator[nc - 1] == 0.0) {  // judged on the model as identified
        std::copy(loop.numerator, loop.numerator + nc, out);
        count = nc;
        return TM_OK;
    }
    return WithFastRootsAtStaticValue(loop.numerator, nc, 1.0 / (kTuningSamplePeriodMs * 0.001),
                                      FastRoots::RightHalfPlane, out, count);
}

// Whether the axis model closed by the proposal's controller C(s) = (Ki + Kp s + Kd s^2) / s
// is stable as a sampled loop: its characteristic polynomial s den + num (Ki + Kp s + Kd s^2)
// is mapped through the bilinear transform z = (1 + sT/2) / (1 - sT/2) at the tuning sample
// period, and every root must lie inside the unit circle. A root that the mapping sends to
// infinity (the polynomial in z losing its degree) counts as outside. num is the axis
// numerator of AxisNumerator, without the recording's lags.
//
// A model with as many numerator as denominator coefficients (as identification gives after a
// proportional recording) passes a trace of its input straight through. The ideal derivative
// then adds one term above the degree of s den, num_top Kd s^(n + 1), whose root lies far
// beyond the model's band and moves to infinity as num_top goes to 0; sampled, it sits at the
// Nyquist frequency, a hair inside or outside the unit circle by the sign of num_top. The
// board's derivative is a sampled difference that does not act there, so that term is left
// out of the check.
int32_t SampledLoopStable(const TransferFunction& loop, const PidGains& gains, bool& stable) {
    double shifted[kClosedLoopCapacity] = {};
    std::copy(loop.denominator, loop.denominator + loop.denominatorCount, shifted + 1);
    const double controller[3] = {gains.integralGain, gains.proportionalGain, gains.derivativeGain};
    double numerator[kTransferFunctionCapacity] = {};
    int32_t numeratorCount = 0;
    int32_t status = AxisNumerator(loop, numerator, numeratorCount);
    if (status != TM_OK) return status;
    double product[kClosedLoopCapacity] = {};
    status = CTuningMath::PolyMultiply(std::span<const double>(numerator, numeratorCount), controller, product);
    if (status != TM_OK) return status;
    double characteristic[kClosedLoopCapacity] = {};
    CTuningMath::AddPoly(std::span<const double>(shifted, loop.denominatorCount + 1),
                         std::span<const double>(product, numeratorCount + 2), characteristic);
    int32_t count = 0;
    double trimmed[kClosedLoopCapacity] = {};
    CTuningMath::TrimPoly(std::span<const double>(characteristic, loop.denominatorCount + 1), trimmed, count);
    const int32_t degree = count - 1;
    if (degree < 1) {
        stable = count == 1;  // a non-zero constant: no root at all
        return TM_OK;
    }

    // sum c_k ((2/T)(z - 1))^k (z + 1)^(degree - k)
    const double rate = 2.0 / (kTuningSamplePeriodMs * 0.001);
    double mapped[kClosedLoopCapacity] = {};
    for (int32_t k = 0; k <= degree; ++k) {
        double term[kClosedLoopCapacity] = {1.0};
        int32_t terms = 1;
        for (int32_t j = 0; j < degree; ++j) {
            const double factor[2] = {j < k ? -rate : 1.0, j < k ? rate : 1.0};
            CTuningMath::PolyMultiply(std::span<const double>(term, terms), factor, term);
            ++terms;
        }
        for (int32_t i = 0; i < terms; ++i) mapped[i] += trimmed[k] * term[i];
    }
    CTuningMath::Complex roots[kClosedLoopCapacity];
    int32_t found = 0;
    status = CTuningMath::PolyRoots(std::span<const double>(mapped, degree + 1), roots, &found);
    if (status != TM_OK) return status;
    stable = found == degree && std::all_of(roots, roots + found, [](const CTuningMath::Complex& r) {
                 return std::hypot(r.re, r.im) < 1.0;
             });
    return TM_OK;
}

}  // namespace

int32_t CTuningMath::FitArx(std::span<const double> u, std::span<const double> y, int32_t n, std::span<double> den,
                            std::span<double> num) {
    if (n < 1) return TM_BAD_COUNT;
    if (u.size() < static_cast<std::size_t>(n) || y.size() < static_cast<std::size_t>(n) ||
        den.size() < kModelCoefficients || num.size() < kModelCoefficients)
        return TM_BAD_COUNT;
    const std::size_t rows = static_cast<std::size_t>(n);
    std::vector<double> phi, pinv;
    if (!Allocate(phi, rows * kArxParameters) || !Allocate(pinv, rows * kArxParameters)) return TM_NO_MEMORY;
    // Row k holds the regressors of sample k: y delayed by 1, 2, 3 and u delayed by 0 .. 3,
    // a delay filling the front with zeros.
    auto delayed = [](std::span<const double> s, int32_t k, int32_t delay) { return k >= delay ? s[k - delay] : 0.0; };
    for (int32_t k = 0; k < n; ++k) {
        double* row = &phi[static_cast<std::size_t>(k) * kArxParameters];
        for (int32_t d = 1; d <= 3; ++d) row[d - 1] = delayed(y, k, d);
        for (int32_t d = 0; d <= 3; ++d) row[3 + d] = delayed(u, k, d);
    }
    int32_t status = PseudoInverse(phi, n, kArxParameters, -1.0, pinv);
    if (status != TM_OK) return status;
    double theta[kArxParameters];
    status = MatrixMultiply(pinv, y.first(rows), kArxParameters, n, 1, theta);
    if (status != TM_OK) return status;
    den[0] = 1.0;
    den[1] = -theta[0];
    den[2] = -theta[1];
    den[3] = -theta[2];
    for (int32_t i = 0; i < 4; ++i) num[i] = theta[3 + i];
    return TM_OK;
}

int32_t CTuningMath::DiscreteToContinuous(std::span<const double> p, double samplePeriodMs, std::span<double> out) {
    const std::size_t size = p.size();
    if (size < 1 || size > static_cast<std::size_t>(kMaxFitParameters) || out.size() < size) return TM_BAD_COUNT;
    const int32_t n = static_cast<int32_t>(size);
    const double t = samplePeriodMs * 0.001;
    std::vector<double> s, z, v, fitted;
    if (!Allocate(s, size) || !Allocate(z, size) || !Allocate(v, size) || !Allocate(fitted, size))
        return TM_NO_MEMORY;
    for (int32_t i = 0; i < n; ++i) {
        const double half = i * t / 2.0;
        s[i] = -i;
        z[i] = (1.0 - half) / (1.0 + half);
    }
    int32_t status = EvalPolyReal(p, z, v);
    if (status != TM_OK) return status;
    for (int32_t i = 0; i < n; ++i) v[i] *= std::pow(1.0 + i * t / 2.0, n - 1);
    double mse = 0.0;
    return PolyFit(s, v, n, n - 1, fitted, out, mse);
}

int32_t WithFastRootsAtStaticValue(const double* c, int32_t count, double band, FastRoots which, double* out,
                                   int32_t& outCount) {
    if (count < 0 || count > kTransferFunctionCapacity) return TM_BAD_COUNT;
    std::copy(c, c + count, out);
    outCount = count;
    int32_t n = 0;
    double trimmed[kTransferFunctionCapacity] = {};
    CTuningMath::TrimPoly(std::span<const double>(c, count), trimmed, n);
    if (n < 2) return TM_OK;
    CTuningMath::Complex roots[kTransferFunctionCapacity];
    int32_t found = 0;
    const int32_t status = CTuningMath::PolyRoots(std::span<const double>(trimmed, n), roots, &found);
    if (status != TM_OK) return status;
    if (found != n - 1) return TM_OK;
    // c_top prod (s - z): the kept roots as factors, the replaced ones as the constants -z.
    std::complex<double> kept[kTransferFunctionCapacity] = {trimmed[n - 1]};
    int32_t terms = 1;
    for (int32_t i = 0; i < found; ++i) {
        const std::complex<double> z(roots[i].re, roots[i].im);
        if (std::abs(z) >= band && (which == FastRoots::All || z.real() >= 0.0)) {
            for (int32_t j = 0; j < terms; ++j) kept[j] *= -z;
            continue;
        }
        kept[terms] = 0.0;
        for (int32_t j = terms; j > 0; --j) kept[j] = kept[j - 1] - z * kept[j];
        kept[0] *= -z;
        ++terms;
    }
    for (int32_t j = 0; j < terms; ++j) out[j] = kept[j].real();
    outCount = terms;
    return TM_OK;
}

int32_t RecordedStepInput(std::span<const double> y, double stepAt, double stepSize, double recordingKp,
                          double driveLimit, std::span<double> u) {
    if (u.size() < y.size() || !std::isfinite(stepAt) || stepAt < 0.0) return TM_BAD_COUNT;
    const double scalars[] = {stepSize, recordingKp, driveLimit};
    if (!AllFinite(scalars) || !AllFinite(y)) return TM_BAD_POLYNOMIAL;
    const double first = std::ceil(stepAt - 0.5);
    const double headroom = recordingKp > 0.0 && driveLimit > 0.0 ? driveLimit / recordingKp : 0.0;
    for (std::size_t k = 0; k < y.size(); ++k) {
        const double at = static_cast<double>(k);
        if (at < first) {
            u[k] = 0.0;
            continue;
        }
        double passed = stepSize;
        if (headroom > 0.0) passed = std::clamp(passed, y[k] - headroom, y[k] + headroom);
        u[k] = at == first ? passed * (first + 0.5 - stepAt) : passed;
    }
    return TM_OK;
}

int32_t SystemIdentification(std::span<const double> u, std::span<const double> y, int32_t /*sampleCount*/,
                             double samplePeriodMs, TransferFunction& tf) {
    auto fail = [&tf](int32_t status) {
        tf.denominatorCount = 0;
        tf.numeratorCount = 0;
        return status;
    };
    if (u.size() < kIdentificationSamples || y.size() < kIdentificationSamples) return fail(TM_TOO_FEW_POINTS);
    if (!std::isfinite(samplePeriodMs) || samplePeriodMs <= 0.0) return fail(TM_BAD_COUNT);

    double den[kModelCoefficients], num[kModelCoefficients];
    int32_t status = CTuningMath::FitArx(u, y, kIdentificationSamples, den, num);
    if (status != TM_OK) return fail(status);
    // Polynomials in q = 1/z of degree 3 become the same polynomials times z^3 in ascending
    // powers of z.
    double den_z[kModelCoefficients], num_z[kModelCoefficients];
    CTuningMath::ReversePoly(den, den_z);
    CTuningMath::ReversePoly(num, num_z);

    TransferFunction model{};
    status = CTuningMath::DiscreteToContinuous(den_z, samplePeriodMs, std::span(model.denominator, kModelCoefficients));
    if (status == TM_OK)
        status = CTuningMath::DiscreteToContinuous(num_z, samplePeriodMs, std::span(model.numerator, kModelCoefficients));
    if (status != TM_OK) return fail(status);
    if (!Finite(model.denominator, kModelCoefficients) || !Finite(model.numerator, kModelCoefficients))
        return fail(TM_BAD_POLYNOMIAL);
    std::copy(model.numerator, model.numerator + kModelCoefficients, tf.numerator);
    std::copy(model.denominator, model.denominator + kModelCoefficients, tf.denominator);
    tf.numeratorCount = kModelCoefficients;
    tf.denominatorCount = kModelCoefficients;
    return TM_OK;
}

int32_t LoopTransferFunction(std::span<const double> gains, const TransferFunction& plant, TransferFunction& loop) {
    if (gains.size() < 3) return TM_BAD_COUNT;
    if (plant.denominatorCount != kModelCoefficients || plant.numeratorCount < 1 ||
        plant.numeratorCount > kTransferFunctionCapacity)
        return TM_BAD_COUNT;
    if (!AllFinite(gains.first(3)) || !Finite(plant.denominator, plant.denominatorCount) ||
        !Finite(plant.numerator, plant.numeratorCount))
        return TM_BAD_POLYNOMIAL;

    // (D - N) / s: the differences of degree 1 to 3 (the recorded loop has unit static gain,
    // so the constant term vanishes and is not used).
    double difference[3];
    for (int32_t j = 0; j < 3; ++j) {
        const double n = j + 1 < plant.numeratorCount ? plant.numerator[j + 1] : 0.0;
        difference[j] = plant.denominator[j + 1] - n;
    }
    // The controller numerator Ki + Kp s + Kd s^2 without vanishing highest terms.
    const double controller[3] = {gains[1], gains[0], gains[2]};
    double trimmed[3];
    int32_t count = 0;
    CTuningMath::TrimPoly(controller, trimmed, count);
    double product[kTransferFunctionCapacity];
    const int32_t status = CTuningMath::PolyMultiply(difference, std::span<const double>(trimmed, count), product);
    if (status != TM_OK) return status;  // every gain zero: no controller to remove

    const int32_t den_count = 2 + count;
    std::copy(product, product + den_count, loop.denominator);
    loop.denominatorCount = den_count;
    std::copy(plant.numerator, plant.numerator + plant.numeratorCount, loop.numerator);
    loop.numeratorCount = plant.numeratorCount;
    return TM_OK;
}

int32_t OptimalGains(const TransferFunction& loop, PidGains& result, double smoothness, const CancelCheck& cancelled,
                     GainSearchReport* report) {
    const int32_t dc = loop.denominatorCount;
    const int32_t nc = loop.numeratorCount;
    if (dc < 2 || dc > kTransferFunctionCapacity || nc < 1 || nc > dc) return TM_BAD_COUNT;
    if (!Finite(loop.denominator, dc) || !Finite(loop.numerator, nc)) return TM_BAD_POLYNOMIAL;

    // The characteristic polynomial, the scaled numerator and the roots live for the whole search.
    std::vector<double> characteristic, scaled;
    std::vector<CTuningMath::Complex> roots;
    if (!Allocate(characteristic, dc) || !Allocate(scaled, nc) || !Allocate(roots, dc)) return TM_NO_MEMORY;

    const uint32_t t0 = plat::Clock::now_ms();
    double k = 1.0;
    int32_t trials = 0;
    int32_t found = 0;
    bool stable = true;
    for (;;) {
        if (cancelled && cancelled()) return TM_CANCELLED;
        // den + K num
        std::copy(loop.numerator, loop.numerator + nc, scaled.begin());
        CTuningMath::ScalePoly(scaled, k);
        CTuningMath::AddPoly(std::span<const double>(loop.denominator, dc), scaled, characteristic);
        const int32_t status = CTuningMath::PolyRoots(characteristic, roots, &found);
        if (status != TM_OK) return status;
        stable = std::all_of(roots.begin(), roots.begin() + found,
                             [](const CTuningMath::Complex& r) { return r.re < kUnstableRealPart; });
        ++trials;
        k += 1.0;
        if (static_cast<uint32_t>(plat::Clock::now_ms() - t0) > kGainSearchLimitMs) break;
        if (!stable) break;
        // A clock that does not move (manual time) must not let the count overflow.
        if (trials == std::numeric_limits<int32_t>::max()) break;
    }
    const double ultimate = trials;
    double omega = 0.0;
    for (int32_t i = 0; i < found; ++i) omega = std::max(omega, roots[i].im);
    if (report) {
        *report = GainSearchReport{};
        report->ultimateGain = ultimate;
        report->frequency = omega;
        report->trials = trials;
    }
    if (stable) return TM_NO_CROSSING;

    const double period = kTwoPi / omega;
    PidGains gains;
    gains.proportionalGain = 0.7 * ultimate;
    gains.integralGain = gains.proportionalGain / (0.5 * period);
    gains.derivativeGain = (smoothness + 5.0) * gains.proportionalGain * period * 0.125;
    gains.derivativeSamplingPeriod = std::trunc(5.0 * smoothness + 1.0);
    const double all[] = {gains.proportionalGain, gains.integralGain, gains.derivativeGain,
                          gains.derivativeSamplingPeriod};
    if (!AllFinite(all) || std::all_of(std::begin(all), std::end(all), [](double g) { return g == 0.0; }))
        return TM_BAD_PROPOSAL;
    if (report) report->proposal = gains;
    // The rule does not guarantee a stable loop (lightly damped axes of fourth order and above
    // can be driven unstable by it): the proposal is checked against the model it came from.
    bool closed_loop_stable = false;
    const int32_t check = SampledLoopStable(loop, gains, closed_loop_stable);
    if (check != TM_OK) return check;
    if (!closed_loop_stable) return TM_UNSTABLE_PROPOSAL;
    result = gains;
    return TM_OK;
}
