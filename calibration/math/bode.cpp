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

// Half of this, 1 / pi, turns radians into degrees when multiplied by 180: pi radians times 180
// times 1 / pi gives 180 degrees.
constexpr double kBodeTwoPi = 2.0 * std::numbers::pi;
constexpr double kBodeInversePi = 0.3183098861837907;
// A loop without a servo tick is looked at up to here, its margins from kBodeMarginLowest.
constexpr double kBodeContinuousTop = 1e5;
// The lowest margin frequency is also where FollowedPhase starts following the open loop's phase.
constexpr double kBodeMarginLowest = 0.01;
// The phase is followed through as many steps a decade as the margins' sweep takes.
constexpr double kBodeFollowStepsPerDecade = 500.0;
// A sampled loop is plotted up to where the grid's step is this share of the way left to the
// Nyquist frequency.
constexpr double kBodeFoldStepShare = 0.1;

// Evaluates a real polynomial at s = j omega by copying its coefficients into complex form; count
// must lie within kTransferFunctionCapacity, which the callers check through CountsUsable first.
CTuningMath::Complex EvalAtOmega(const double* c, int32_t count, double omega) {
    CTuningMath::Complex coefficients[kTransferFunctionCapacity];
    for (int32_t k = 0; k < count; ++k) coefficients[k] = {c[k], 0.0};
    return CTuningMath::EvalPolyComplex(std::span<const CTuningMath::Complex>(coefficients, count), {0.0, omega});
}

struct BodePoint {
    double magnitude = 0.0;
    double phase = 0.0;
};

// Gives magnitude and phase in polar form; the phase comes wrapped as ToPolar returns it, and
// ComputeBode unwraps the whole curve afterwards.
void LoopResponse(const LoopFrequencyResponse& loop, double omega, BodePoint& at) {
    const std::complex<double> g = loop(omega);
    CTuningMath::ToPolar(g.real(), g.imag(), at.magnitude, at.phase);
}

// Both counts must be from 1 to kTransferFunctionCapacity, which keeps every fixed-size
// coefficient array below within bounds.
bool CountsUsable(const TransferFunction& tf) {
    return tf.numeratorCount >= 1 && tf.numeratorCount <= kTransferFunctionCapacity && tf.denominatorCount >= 1 &&
           tf.denominatorCount <= kTransferFunctionCapacity;
}

// A transfer function at s = j omega.
std::complex<double> ValueAt(const TransferFunction& loop, double omega) {
    // N(j omega) / D(j omega), both polynomials evaluated at the same point.
    const auto g = CTuningMath::ComplexDivide(EvalAtOmega(loop.numerator, loop.numeratorCount, omega),
                                              EvalAtOmega(loop.denominator, loop.denominatorCount, omega));
    return {g.re, g.im};
}

// The loop of a transfer function as a frequency response; empty when it has no usable
// polynomials.
LoopFrequencyResponse ResponseOf(const TransferFunction& loop) {
    // The lambda holds loop by reference, so the response it returns is valid only while that
    // transfer function lives; ComputeBode uses it within its own call.
    if (!CountsUsable(loop)) return {};
    return [&loop](double omega) { return ValueAt(loop, omega); };
}

bool AllFinite(const double* c, int32_t count) {
    return std::all_of(c, c + count, [](double v) { return std::isfinite(v); });
}

}  // namespace

// For example, kp 2.5 stays 2.5, while kp 0 or -1 gives 100.
double RecordingProportionalGain(double kp) { return kp > 0.0 ? kp : 100.0; }

namespace {

// The controller's numerator Ki t + Kp s + X / t s^2 in ascending powers.
void ControllerNumerator(const ClosedLoopGains& gains, bool secondaryFeedback, double timeScale, double (&out)[3]) {
    // Only one derivative gain enters: Kv with secondary feedback, Kd otherwise.
    const double derivative = secondaryFeedback ? gains.kv : gains.kd;
    out[0] = 0.0;
    out[1] = gains.kp;
    out[2] = 0.0;
    // With t = 0 the integral and derivative coefficients stay 0 and nothing is divided by t; for
    // example kp 2, ki 3, kd 4 and t 0.5 give {1.5, 2, 8}.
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
    // The product has n + 2 coefficients; result was zero-initialised, so any higher ones up to
    // count stay 0.
    CTuningMath::PolyMultiply(std::span<const double>(model.numerator, n), controller,
                              std::span<double>(result.numerator, n + 2));
    // Multiplying by s shifts D up one power: denominator[0] stays 0 and denominator[i] takes D[i
    // - 1], with zeros above d when the numerator is longer.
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
    // Both parts have the same count, so adding coefficient by coefficient gives s D + N C, the
    // denominator of C G / (1 + C G).
    for (int32_t i = 0; i < loop.denominatorCount; ++i) loop.denominator[i] += loop.numerator[i];
    closedLoop = loop;
    return TM_OK;
}

int32_t BuildOpenLoop(const TransferFunction& model, const ClosedLoopGains& gains, bool secondaryFeedback,
                      double timeScale, TransferFunction& openLoop) {
    return LoopParts(model, gains, secondaryFeedback, timeScale, openLoop);
}

int32_t BodeLoop::Form(const TransferFunction& model, const ClosedLoopGains& gains, bool secondaryFeedback,
                       double timeScale, double servoPeriod) {
    // All checks, including the sampled axis's own Form, come before any member is written, so a
    // failed call leaves the previous loop intact.
    if (!CountsUsable(model)) return TM_BAD_COUNT;
    if (!AllFinite(model.numerator, model.numeratorCount) || !AllFinite(model.denominator, model.denominatorCount))
        return TM_BAD_POLYNOMIAL;
    // The loop is sampled only when both the servo period and the time scale are positive and
    // finite; otherwise every method takes the continuous branch.
    const bool sampled = servoPeriod > 0.0 && std::isfinite(servoPeriod) && timeScale > 0.0 && std::isfinite(timeScale);
    SampledAxis axis;
    if (sampled) {
        // The second timing value is g = r T, the gain-rate ratio times the servo period.
        if (const int32_t status = axis.Form(model, ServoTiming{servoPeriod, timeScale * servoPeriod})) return status;
    }
    model_ = model;
    axis_ = axis;
    gains_ = gains;
    secondaryFeedback_ = secondaryFeedback;
    timeScale_ = timeScale;
    // A 0 period here is what sends Highest, Controller, Open, Margins and Stability down their
    // continuous branches.
    servoPeriod_ = sampled ? servoPeriod : 0.0;
    // The law is reset first so that the derivative gain of the unused feedback stays 0; only Kd
    // or Kv is set below.
    law_ = ServoLaw{};
    law_.kp = gains.kp;
    law_.ki = gains.ki;
    (secondaryFeedback ? law_.kv : law_.kd) = secondaryFeedback ? gains.kv : gains.kd;
    law_.td = gains.td;
    return TM_OK;
}

// For example, T = 0.001 s gives about 3141.6 rad/s.
double BodeLoop::Highest() const { return servoPeriod_ > 0.0 ? std::numbers::pi / servoPeriod_ : kBodeContinuousTop; }

std::complex<double> BodeLoop::Controller(double omega) const {
    if (servoPeriod_ > 0.0) return ServoController(law_, axis_.Timing(), omega);
    double numerator[3];
    ControllerNumerator(gains_, secondaryFeedback_, timeScale_, numerator);
    const std::complex<double> s(0.0, omega);
    // C(s) = (n0 + n1 s + n2 s^2) / s, with the numerator from ControllerNumerator.
    return (numerator[0] + numerator[1] * s + numerator[2] * s * s) / s;
}

std::complex<double> BodeLoop::Open(double omega) const {
    if (servoPeriod_ > 0.0) return ServoOpenLoop(axis_, law_, omega);
    return Controller(omega) * ValueAt(model_, omega);
}

std::complex<double> BodeLoop::Closed(double omega) const {
    const std::complex<double> open = Open(omega);
    // L / (1 + L), the closed loop taken from the open loop at the same frequency.
    return open / (1.0 + open);
}

ServoMargins BodeLoop::Margins() const {
    if (servoPeriod_ > 0.0) return ServoLoopMargins(axis_, law_);
    // The continuous margins are searched from 0.01 to 1e5 rad/s; the lambda captures this and is
    // used only within the call.
    return LoopMarginsOf([this](double w) { return Open(w); }, kBodeMarginLowest, kBodeContinuousTop);
}

int32_t BodeLoop::Stability(bool& stable) const {
    if (servoPeriod_ > 0.0) {
        AxisMotor motor;
        // The sampled check needs the model as a motor; a model that does not convert gives
        // TM_BAD_COUNT.
        if (!MotorOf(model_, motor)) return TM_BAD_COUNT;
        return ServoLoopStable(motor, law_, axis_.Timing(), stable);
    }
    TransferFunction closed{};
    if (const int32_t status = BuildClosedLoop(model_, gains_, secondaryFeedback_, timeScale_, closed)) return status;
    double denominator[kTransferFunctionCapacity] = {};
    int32_t count = 0;
    CTuningMath::TrimPoly(std::span<const double>(closed.denominator, closed.denominatorCount), denominator, count);
    // A polynomial of count c has c - 1 roots; for example a trimmed count of 4 expects 3 roots.
    if (count < 1) return TM_BAD_COUNT;
    CTuningMath::Complex roots[kTransferFunctionCapacity];
    int32_t found = 0;
    if (const int32_t status = CTuningMath::PolyRoots(std::span<const double>(denominator, count),
                                                      std::span<CTuningMath::Complex>(roots, count - 1), &found))
        return status;
    // Stable only when every root was found and each root lies left of kUnstableRealPart; finding
    // fewer roots than expected counts as unstable.
    stable = found == count - 1 && std::all_of(roots, roots + found, [](const CTuningMath::Complex& r) {
                 return r.re < kUnstableRealPart;
             });
    return TM_OK;
}

double BodeLoop::FollowedPhase(double omega) const {
    // The start phase is shifted by whole turns into (-270, 90] degrees; for example, an arg of
    // 135 degrees becomes -225 degrees, while -90 degrees stays.
    double phase = std::arg(Open(kBodeMarginLowest));
    phase -= std::ceil((phase - std::numbers::pi / 2) / kBodeTwoPi) * kBodeTwoPi;
    // A frequency that is not positive and finite gets the start phase.
    if (!(omega > 0.0) || !std::isfinite(omega)) return phase;
    // fabs lets a frequency below 0.01 be followed downward too; for example, omega 100 is 4
    // decades away, which gives 2000 steps.
    const double decades = std::fabs(std::log10(omega / kBodeMarginLowest));
    const int steps = static_cast<int>(std::ceil(decades * kBodeFollowStepsPerDecade));
    for (int i = 1; i <= steps; ++i) {
        const double w = kBodeMarginLowest * std::pow(omega / kBodeMarginLowest, static_cast<double>(i) / steps);
        // std::remainder gives the change since the last step within [-pi, pi], so the phase moves
        // to the nearest turn at each step.
        phase += std::remainder(std::arg(Open(w)) - phase, kBodeTwoPi);
    }
    return phase;
}

int32_t ComputeOpenLoopBode(const BodeLoop& loop, uint32_t points, double lowest, double highest,
                            BodeResponse& out) {
    BodeResponse r;
    const int32_t status = ComputeBode([&loop](double w) { return loop.Open(w); }, points, lowest, highest, r);
    if (status != TM_OK) return status;
    if (!r.phase.empty()) {
        // Whole turns between the followed phase and the grid's unwrapped phase at the first
        // frequency; for example, -4.0 against 2.28 is -6.28 and rounds to -1 turn. That shift is
        // then applied to every point.
        const double turns = std::round((loop.FollowedPhase(r.frequency.front()) - r.phase.front()) / kBodeTwoPi);
        for (std::size_t i = 0; i < r.phase.size(); ++i) {
            r.phase[i] += turns * kBodeTwoPi;
            r.phaseDeg[i] = r.phase[i] * 180.0 * kBodeInversePi;
        }
    }
    out = std::move(r);
    return TM_OK;
}

double BodeSampledTop(double nyquist, uint32_t points, double ratio) {
    if (!(nyquist > 0.0) || !std::isfinite(nyquist) || !(ratio > 0.0) || !std::isfinite(ratio)) return 0.0;
    if (points < 2) return nyquist;
    // The top w and its step below, w (1 - e^-r) with r the grid's step in log omega: that
    // step is the share of nyquist - w.
    const double r = std::log(std::max(ratio, 1.0)) / (points - 1);
    // The step below w is w (1 - e^-r), and setting it equal to 0.1 (nyquist - w) gives this w;
    // for example, ratio 1000 and 1001 points give r of about 0.0069 and w of about 0.936 nyquist.
    // A ratio up to 1 makes r 0 and returns nyquist.
    return nyquist / (1.0 + -std::expm1(-r) / kBodeFoldStepShare);
}

int32_t ComputeBode(const TransferFunction& closedLoop, uint32_t points, double lowest, double highest,
                    BodeResponse& out) {
    return ComputeBode(ResponseOf(closedLoop), points, lowest, highest, out);
}

int32_t ComputeBode(const LoopFrequencyResponse& loop, uint32_t points, double lowest, double highest,
                    BodeResponse& out) {
    const bool range = std::isfinite(lowest) && std::isfinite(highest) && lowest > 0.0 && highest >= lowest;
    // With 0 points the range is not checked, and the call succeeds with empty arrays.
    if (points > kBodeMaxPoints || (points > 0 && !range) || !loop) return TM_BAD_COUNT;
    BodeResponse r;
    try {
        // All five arrays are sized before anything is computed; on bad_alloc, out is left
        // untouched.
        for (auto* v : {&r.frequency, &r.magnitude, &r.gainDb, &r.phase, &r.phaseDeg}) v->resize(points);
    } catch (const std::bad_alloc&) {
        return TM_NO_MEMORY;
    }
    // For example, lowest 1, highest 100 and 3 points give a span of ln(100) / 2, so the grid is
    // 1, 10 and 100.
    const double span = points > 1 ? std::log(highest / lowest) / (points - 1) : 0.0;
    for (uint32_t i = 0; i < points; ++i) {
        const double omega = points > 1 ? lowest * std::exp(span * i) : highest;
        r.frequency[i] = omega;
        BodePoint at;
        LoopResponse(loop, omega, at);
        r.magnitude[i] = at.magnitude;
        r.phase[i] = at.phase;
        // A magnitude of 0 gives -infinity dB.
        r.gainDb[i] = 20.0 * std::log10(r.magnitude[i]);
    }
    // The whole raw phase is unwrapped before it is converted to degrees.
    UnwrapPhase(r.phase);
    for (uint32_t i = 0; i < points; ++i) r.phaseDeg[i] = r.phase[i] * 180.0 * kBodeInversePi;
    out = std::move(r);
    return TM_OK;
}

void UnwrapPhase(std::span<double> phase) {
    // k = 0 is the starting candidate, and the strict comparison keeps the earlier k on a tie; a
    // jump of more than five turns is only partly removed. For example, a previous value of 3.0
    // and a current one of -3.0 give k = 1 and about 3.283.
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

