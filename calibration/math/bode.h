// Frequency response of an axis's position loop: the loop closed around the axis model
// with the current gains, its gain and phase over a logarithmic frequency grid, the
// unwrapped phase, and the phase and gain margins of the open loop (the controller times
// the axis model). Pure arithmetic on the tuning library's transfer functions; the Bode page
// plots and shows what these return.
#pragma once

#include <cstdint>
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
