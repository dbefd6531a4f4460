// Closed loop, frequency response, phase unwrapping and margins of the Bode page.
#include "bode.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <new>
#include <numbers>

#include "tuning/system_model.h"

namespace {

constexpr double kBodeTwoPi = 2.0 * std::numbers::pi;
constexpr double kBodeInversePi = 0.3183098861837907;
constexpr int kBodeBisections = 20;

CTuningMath::Complex EvalAtOmega(const double* c, int32_t count, double omega) {
    CTuningMath::Complex coefficients[kTransferFunctionCapacity];
    for (int32_t k = 0; k < count; ++k) coefficients[k] = {c[k], 0.0};
    return CTuningMath::EvalPolyComplex(std::span<const CTuningMath::Complex>(coefficients, count), {0.0, omega});
}

// x reduced into [0, 2 pi) and moved down by `shift`.
double WrapPhase(double x, double shift) {
    return x + kBodeTwoPi - kBodeTwoPi * std::floor((x + kBodeTwoPi) / kBodeTwoPi) - shift;
}

// The last i of 0 .. n - 2 where `falls` (i) holds, -1 when none does.
template <class Falls>
int64_t LastFall(std::size_t n, Falls falls) {
    for (int64_t i = static_cast<int64_t>(n) - 2; i >= 0; --i)
        if (falls(static_cast<std::size_t>(i))) return i;
    return -1;
}

struct BodePoint {
    double magnitude = 0.0;
    double phase = 0.0;
};

void LoopResponse(const LoopFrequencyResponse& loop, double omega, BodePoint& at) {
    const std::complex<double> g = loop(omega);
    CTuningMath::ToPolar(g.real(), g.imag(), at.magnitude, at.phase);
}

// kBodeBisections halvings of [low, high]: the midpoint becomes the new low where
// `belowCrossing` holds for the loop there, else the new high. The loop at the last midpoint.
template <class Below>
BodePoint Bisect(const LoopFrequencyResponse& loop, double low, double high, Below belowCrossing) {
    BodePoint at;
    for (int step = 0; step < kBodeBisections; ++step) {
        const double mid = (low + high) / 2.0;
        LoopResponse(loop, mid, at);
        (belowCrossing(at) ? low : high) = mid;
    }
    return at;
}

bool CountsUsable(const TransferFunction& tf) {
    return tf.numeratorCount >= 1 && tf.numeratorCount <= kTransferFunctionCapacity && tf.denominatorCount >= 1 &&
           tf.denominatorCount <= kTransferFunctionCapacity;
}

// A transfer function at s = j omega.
std::complex<double> ValueAt(const TransferFunction& loop, double omega) {
    const auto g = CTuningMath::ComplexDivide(EvalAtOmega(loop.numerator, loop.numeratorCount, omega),
                                              EvalAtOmega(loop.denominator, loop.denominatorCount, omega));
    return {g.re, g.im};
}

// The loop of a transfer function as a frequency response; empty when it has no usable
// polynomials.
LoopFrequencyResponse ResponseOf(const TransferFunction& loop) {
    if (!CountsUsable(loop)) return {};
    return [&loop](double omega) { return ValueAt(loop, omega); };
}

bool AllFinite(const double* c, int32_t count) {
    return std::all_of(c, c + count, [](double v) { return std::isfinite(v); });
}

}  // namespace

double RecordingProportionalGain(double kp) { return kp > 0.0 ? kp : 100.0; }

namespace {

// The controller's numerator Ki t + Kp s + X / t s^2 in ascending powers.
void ControllerNumerator(const ClosedLoopGains& gains, bool secondaryFeedback, double timeScale, double (&out)[3]) {
    const double derivative = secondaryFeedback ? gains.kv : gains.kd;
    out[0] = 0.0;
    out[1] = gains.kp;
    out[2] = 0.0;
    if (timeScale != 0.0) {
        out[0] = gains.ki * timeScale;
        out[2] = derivative / timeScale;
    }
}

// N times the controller numerator and s D, each as many coefficients as the longer of the
// two needs (the polynomials padded with zeros): TM_BAD_COUNT when that passes the record.
int32_t LoopParts(const TransferFunction& model, const ClosedLoopGains& gains, bool secondaryFeedback,
                  double timeScale, TransferFunction& parts) {
    if (!CountsUsable(model)) return TM_BAD_COUNT;
    const int32_t n = model.numeratorCount;
    const int32_t d = model.denominatorCount;
    // s D has d + 1 coefficients; the count also covers a model whose denominator is more
    // than one degree above its numerator.
    const int32_t count = std::max(n + 2, d + 1);
    if (count > kTransferFunctionCapacity) return TM_BAD_COUNT;
    double controller[3];
    ControllerNumerator(gains, secondaryFeedback, timeScale, controller);
    TransferFunction result{};
    CTuningMath::PolyMultiply(std::span<const double>(model.numerator, n), controller,
                              std::span<double>(result.numerator, n + 2));
    for (int32_t i = 1; i < count && i - 1 < d; ++i) result.denominator[i] = model.denominator[i - 1];
    result.numeratorCount = count;
    result.denominatorCount = count;
    parts = result;
    return TM_OK;
}

}  // namespace

int32_t BuildClosedLoop(const TransferFunction& model, const ClosedLoopGains& gains, bool secondaryFeedback,
                        double timeScale, TransferFunction& closedLoop) {
    TransferFunction loop{};
    const int32_t status = LoopParts(model, gains, secondaryFeedback, timeScale, loop);
    if (status != TM_OK) return status;
    for (int32_t i = 0; i < loop.denominatorCount; ++i) loop.denominator[i] += loop.numerator[i];
    closedLoop = loop;
    return TM_OK;
}

int32_t BuildOpenLoop(const TransferFunction& model, const ClosedLoopGains& gains, bool secondaryFeedback,
                      double timeScale, TransferFunction& openLoop) {
    return LoopParts(model, gains, secondaryFeedback, timeScale, openLoop);
}

int32_t ResolvedAxisModel(const TransferFunction& model, double samplePeriodMs, TransferFunction& resolved) {
    if (!CountsUsable(model)) return TM_BAD_COUNT;
    if (!(samplePeriodMs > 0.0) || !std::isfinite(samplePeriodMs) ||
        !AllFinite(model.numerator, model.numeratorCount) || !AllFinite(model.denominator, model.denominatorCount))
        return TM_BAD_POLYNOMIAL;
    const double band = 1000.0 / samplePeriodMs;
    TransferFunction result{};
    int32_t status = WithFastRootsAtStaticValue(model.numerator, model.numeratorCount, band, FastRoots::All,
                                                result.numerator, result.numeratorCount);
    if (status == TM_OK)
        status = WithFastRootsAtStaticValue(model.denominator, model.denominatorCount, band, FastRoots::All,
                                            result.denominator, result.denominatorCount);
    if (status != TM_OK) return status;
    resolved = result;
    return TM_OK;
}

int32_t BodeLoop::Form(const TransferFunction& model, const ClosedLoopGains& gains, bool secondaryFeedback,
                       double timeScale, double servoPeriod) {
    if (!CountsUsable(model)) return TM_BAD_COUNT;
    const bool sampled = servoPeriod > 0.0 && std::isfinite(servoPeriod) && timeScale > 0.0 && std::isfinite(timeScale);
    TransferFunction axis = model;
    if (sampled) {
        if (const int32_t status = ResolvedAxisModel(model, kTuningSamplePeriodMs, axis)) return status;
    }
    axis_ = axis;
    gains_ = gains;
    secondaryFeedback_ = secondaryFeedback;
    timeScale_ = timeScale;
    servoPeriod_ = sampled ? servoPeriod : 0.0;
    return TM_OK;
}

std::complex<double> BodeLoop::Controller(double omega) const {
    const double derivative = secondaryFeedback_ ? gains_.kv : gains_.kd;
    if (servoPeriod_ <= 0.0) {
        double numerator[3];
        ControllerNumerator(gains_, secondaryFeedback_, timeScale_, numerator);
        const std::complex<double> s(0.0, omega);
        return (numerator[0] + numerator[1] * s + numerator[2] * s * s) / s;
    }
    const double g = timeScale_ * servoPeriod_;
    const double ticks = std::clamp(std::isfinite(gains_.td) ? std::trunc(gains_.td) : 1.0, 1.0, 255.0);
    const std::complex<double> z = std::exp(std::complex<double>(0.0, omega * servoPeriod_));
    return gains_.kp + gains_.ki * g * z / (z - 1.0) + derivative * (1.0 - std::pow(z, -ticks)) / (ticks * g);
}

std::complex<double> BodeLoop::Open(double omega) const {
    const std::complex<double> s(0.0, omega);
    std::complex<double> loop = Controller(omega) * ValueAt(axis_, omega);
    if (servoPeriod_ > 0.0) {
        const std::complex<double> late = std::exp(-s * servoPeriod_);
        loop *= late * (1.0 - late) / (s * servoPeriod_);
    }
    return loop;
}

std::complex<double> BodeLoop::Closed(double omega) const {
    const std::complex<double> open = Open(omega);
    return open / (1.0 + open);
}

void LoopResponseAt(const TransferFunction& loop, double omega, double& magnitude, double& phase) {
    if (!CountsUsable(loop)) {
        magnitude = phase = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    const auto g = CTuningMath::ComplexDivide(EvalAtOmega(loop.numerator, loop.numeratorCount, omega),
                                              EvalAtOmega(loop.denominator, loop.denominatorCount, omega));
    CTuningMath::ToPolar(g.re, g.im, magnitude, phase);
}

int32_t ComputeBode(const TransferFunction& closedLoop, uint32_t points, uint32_t highestFrequency,
                    BodeResponse& out) {
    return ComputeBode(ResponseOf(closedLoop), points, highestFrequency, out);
}

int32_t ComputeBode(const LoopFrequencyResponse& loop, uint32_t points, uint32_t highestFrequency, BodeResponse& out) {
    if (points > kBodeMaxPoints || (points > 0 && highestFrequency == 0) || !loop) return TM_BAD_COUNT;
    BodeResponse r;
    try {
        for (auto* v : {&r.frequency, &r.magnitude, &r.gainDb, &r.phase, &r.phaseDeg}) v->resize(points);
    } catch (const std::bad_alloc&) {
        return TM_NO_MEMORY;
    }
    if (points > 0) {
        const double hf = highestFrequency;
        const double step = std::log10(hf * hf) / points;
        const int64_t centre = points / 2;
        for (uint32_t i = 0; i < points; ++i) {
            const double omega = std::pow(10.0, static_cast<double>(static_cast<int64_t>(i) - centre) * step);
            r.frequency[i] = omega;
            BodePoint at;
            LoopResponse(loop, omega, at);
            r.magnitude[i] = at.magnitude;
            r.phase[i] = at.phase;
            r.gainDb[i] = 20.0 * std::log10(r.magnitude[i]);
        }
    }
    UnwrapPhase(r.phase);
    for (uint32_t i = 0; i < points; ++i) r.phaseDeg[i] = r.phase[i] * 180.0 * kBodeInversePi;
    out = std::move(r);
    return TM_OK;
}

void UnwrapPhase(std::span<double> phase) {
    static constexpr int kBodeTurns[] = {0, 1, 2, 3, 4, 5, -1, -2, -3, -4, -5};
    for (std::size_t i = 1; i < phase.size(); ++i) {
        const double previous = phase[i - 1];
        double best = phase[i];
        double bestDistance = std::fabs(best - previous);
        for (int k : kBodeTurns) {
            const double candidate = phase[i] + kBodeTwoPi * k;
            const double distance = std::fabs(candidate - previous);
            if (distance < bestDistance) {
                best = candidate;
                bestDistance = distance;
            }
        }
        phase[i] = best;
    }
}

void AnchorLoopPhase(std::span<double> unwrappedPhase) {
    if (unwrappedPhase.empty() || !std::isfinite(unwrappedPhase[0])) return;
    const double turns = std::ceil((unwrappedPhase[0] - std::numbers::pi / 2) / kBodeTwoPi);
    if (turns == 0.0) return;
    for (double& p : unwrappedPhase) p -= turns * kBodeTwoPi;
}

std::optional<double> PhaseMargin(const TransferFunction& openLoop, std::span<const double> frequency,
                                  std::span<const double> magnitude) {
    return PhaseMargin(ResponseOf(openLoop), frequency, magnitude);
}

std::optional<double> GainMargin(const TransferFunction& openLoop, std::span<const double> frequency,
                                 std::span<const double> unwrappedPhase) {
    return GainMargin(ResponseOf(openLoop), frequency, unwrappedPhase);
}

std::optional<double> PhaseMargin(const LoopFrequencyResponse& openLoop, std::span<const double> frequency,
                                  std::span<const double> magnitude) {
    const std::size_t n = openLoop ? std::min(frequency.size(), magnitude.size()) : 0;
    const int64_t i = LastFall(n, [&](std::size_t k) { return magnitude[k] > 1.0 && magnitude[k + 1] <= 1.0; });
    if (i < 0) return std::nullopt;
    const BodePoint at = Bisect(openLoop, frequency[i], frequency[i + 1],
                                [](const BodePoint& p) { return p.magnitude >= 1.0; });
    return WrapPhase(at.phase, std::numbers::pi) * kBodeInversePi * 180.0;
}

std::optional<double> GainMargin(const LoopFrequencyResponse& openLoop, std::span<const double> frequency,
                                 std::span<const double> unwrappedPhase) {
    const std::size_t n = openLoop ? std::min(frequency.size(), unwrappedPhase.size()) : 0;
    const int64_t i = LastFall(n, [&](std::size_t k) {
        return unwrappedPhase[k] > -std::numbers::pi && unwrappedPhase[k + 1] <= -std::numbers::pi;
    });
    if (i < 0) return std::nullopt;
    const BodePoint at = Bisect(openLoop, frequency[i], frequency[i + 1],
                                [](const BodePoint& p) { return WrapPhase(p.phase, kBodeTwoPi) >= -std::numbers::pi; });
    return 20.0 * std::log10(1.0 / at.magnitude);
}
