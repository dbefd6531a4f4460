// Frequency response of an axis's position loop: the loop closed around the axis model
// with the current gains, its gain and phase over a logarithmic frequency grid, the
// unwrapped phase, and the phase and gain margins of the open loop (the controller times
// the axis model). Pure arithmetic on the tuning library's transfer functions; the Bode page
// plots and shows what these return.
#pragma once

#include <complex>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "tuning/tuning_math.h"

// The gains the loop is closed with.
struct ClosedLoopGains {
    double kp = 0.0;
    double ki = 0.0;
    double kd = 0.0;
    double kv = 0.0;
    double td = 0.0;  // the derivative's span in servo ticks (the board takes 0 as 1)
};

// Largest value of the page's frequency field: it gives both the number of grid points and
// the highest frequency, and larger grids cannot be had.
inline constexpr uint32_t kBodeMaxPoints = 100000;

// The proportional gain a step is recorded and modelled with: the axis's own, or 100 when
// that is 0 or less.
double RecordingProportionalGain(double kp);

// C G / (1 + C G) for the model G = N / D and the controller C(s) = (Ki t + Kp s + X / t s^2) / s,
// t the time scale between the controller's gains and the model's time base (the gain-rate
// ratio, servo_tune_words.h) and X the derivative term (Kv with a secondary feedback, Kd
// otherwise); with t = 0 only Kp acts. The closed loop's numerator is N times the
// controller numerator, its denominator s D plus that numerator. closedLoop is written only
// on success; TM_BAD_COUNT when the model holds no polynomial (a count below 1) or the
// closed loop would not fit a transfer function.
int32_t BuildClosedLoop(const TransferFunction& model, const ClosedLoopGains& gains, bool secondaryFeedback,
                        double timeScale, TransferFunction& closedLoop);
// The open loop C G of the same controller and model: numerator N times the controller
// numerator, denominator s D. Written only on success; TM_BAD_COUNT as for the closed loop.
int32_t BuildOpenLoop(const TransferFunction& model, const ClosedLoopGains& gains, bool secondaryFeedback,
                      double timeScale, TransferFunction& openLoop);

// The closed loop at s = j omega: magnitude and phase in (-pi, pi]; both NaN for a loop
// whose counts lie outside 1 to the record's capacity.
void LoopResponseAt(const TransferFunction& loop, double omega, double& magnitude, double& phase);

// A loop's value at s = j omega.
using LoopFrequencyResponse = std::function<std::complex<double>(double omega)>;

// The axis model as far as a recording sampled every samplePeriodMs resolves it: its poles
// and zeros at or beyond 1/T (T the sample period: 200 rad/s at 5 ms) are each replaced by
// their value at s = 0, so that the static gain and the integrators stay. An identified
// model carries there what the sampling put into it (the recording's lags as
// right-half-plane zeros near 2/T, and their partners) and makes the axis look faster and
// stronger above a few hundred rad/s than it is: on the default axis, 1.9 times the axis's
// gain at 1000 rad/s. A model without such roots is returned as it is. TM_BAD_COUNT for a
// model without polynomials, TM_BAD_POLYNOMIAL for a period that is not positive or
// coefficients that are not finite, or the root finder's status; `resolved` is written
// only on success.
int32_t ResolvedAxisModel(const TransferFunction& model, double samplePeriodMs, TransferFunction& resolved);

// The position loop as the board closes it around the axis model G. With the servo period
// T known (above 0) and a gain-rate ratio r above 0, the controller is the board's own,
// sampled every tick with z = e^(j omega T) and g = r T:
//   C = Kp + Ki g z / (z - 1) + X (1 - z^-n) / (n g),
// X the derivative term (Kv with a secondary feedback, Kd otherwise) and n = Td ticks (0
// counting as 1, at most 255); its output is held through the next tick after the one it
// is formed in, H = e^(-j omega T) (1 - e^(-j omega T)) / (j omega T), and G is the model
// as a 5 ms recording resolves it (ResolvedAxisModel): the hold and the tick of
// computation, which the recording showed only as lags at its own scale, are the board's.
// Without them the loop is the continuous one of BuildOpenLoop on the model as it stands.
class BodeLoop {
public:
    // TM_BAD_COUNT for a model without polynomials, or ResolvedAxisModel's failure; the loop
    // is left as it was then.
    int32_t Form(const TransferFunction& model, const ClosedLoopGains& gains, bool secondaryFeedback,
                 double timeScale, double servoPeriod);
    bool Sampled() const { return servoPeriod_ > 0.0; }
    // The axis model the loop is formed with.
    const TransferFunction& Axis() const { return axis_; }
    // The controller, C H G and C H G / (1 + C H G) at s = j omega.
    std::complex<double> Controller(double omega) const;
    std::complex<double> Open(double omega) const;
    std::complex<double> Closed(double omega) const;

private:
    TransferFunction axis_{};
    ClosedLoopGains gains_{};
    bool secondaryFeedback_ = false;
    double timeScale_ = 0.0;
    double servoPeriod_ = 0.0;
};

struct BodeResponse {
    std::vector<double> frequency;  // rad/s
    std::vector<double> magnitude;  // |G|
    std::vector<double> gainDb;     // 20 log10 |G|
    std::vector<double> phase;      // unwrapped, radians
    std::vector<double> phaseDeg;   // unwrapped, degrees
};

// points grid values omega_i = 10^((i - points / 2) log10(highest^2) / points), from about
// 1 / highest up to just below highest; 0 points give an empty grid, 1 point omega = 1.
// TM_BAD_COUNT for more than kBodeMaxPoints points, a highest frequency of 0 with points,
// or a loop without polynomials;
// TM_NO_MEMORY when the arrays cannot be had. out is written only on success.
int32_t ComputeBode(const TransferFunction& closedLoop, uint32_t points, uint32_t highestFrequency,
                    BodeResponse& out);
// The same for a loop given by its frequency response (TM_BAD_COUNT also for an empty one).
int32_t ComputeBode(const LoopFrequencyResponse& loop, uint32_t points, uint32_t highestFrequency, BodeResponse& out);

// In place: the first phase stays, each next becomes phase + 2 pi k nearest to the previous
// result, k tried in the order 0, 1 .. 5, -1 .. -5 (a tie keeps the earlier k).
void UnwrapPhase(std::span<double> phase);
// In place: an unwrapped open-loop phase moved by whole turns so that it starts within
// (-3 pi / 2, pi / 2]. A loop with two integrators starts at -180 degrees, which the polar
// form may give as +180; falling through -180 degrees is then read at the right turn.
void AnchorLoopPhase(std::span<double> unwrappedPhase);

// The margins of the open loop, read on the grid of ComputeBode (an open loop's magnitude
// and its unwrapped, anchored phase), refined by bisection between the neighbouring grid
// points of the crossing. Without a crossing (also for fewer than two points or a loop
// without polynomials) there is no margin: nullopt.
// Phase margin in degrees, in [-180, 180): 180 plus the phase where the magnitude last
// falls through 1.
std::optional<double> PhaseMargin(const TransferFunction& openLoop, std::span<const double> frequency,
                                  std::span<const double> magnitude);
// Gain margin in dB: -20 log10 of the magnitude where the unwrapped phase last falls
// through -180 degrees.
std::optional<double> GainMargin(const TransferFunction& openLoop, std::span<const double> frequency,
                                 std::span<const double> unwrappedPhase);
// The same for an open loop given by its frequency response (nullopt for an empty one).
std::optional<double> PhaseMargin(const LoopFrequencyResponse& openLoop, std::span<const double> frequency,
                                  std::span<const double> magnitude);
std::optional<double> GainMargin(const LoopFrequencyResponse& openLoop, std::span<const double> frequency,
                                 std::span<const double> unwrappedPhase);
