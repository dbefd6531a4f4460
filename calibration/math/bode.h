// Frequency response of an axis's position loop with the current gains around the axis
// model: the open loop (the controller times the axis model) and the loop closed by it,
// their gain and phase over a logarithmic frequency grid, the unwrapped phase, and the phase
// and gain margins of the open loop over the whole loop. Pure arithmetic on the tuning
// library's transfer functions and the board's sampled loop (servo_loop.h); the Bode page
// plots and shows what these return.
#pragma once

#include <complex>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "tuning/servo_loop.h"

// The gains the loop is closed with.
struct ClosedLoopGains {
    double kp = 0.0;
    double ki = 0.0;
    double kd = 0.0;
    double kv = 0.0;
    double td = 0.0;  // the derivative's span in servo ticks (the board takes 0 as 1)
};

// Largest grid the page computes.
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

// A loop's value at s = j omega.
using LoopFrequencyResponse = std::function<std::complex<double>(double omega)>;

// The position loop as the board closes it around the axis model G. With the servo period
// T known (above 0) and a gain-rate ratio r above 0, it is the board's sampled loop exactly
// (servo_loop.h): the law Kp + Ki g z / (z - 1) + X (1 - z^-n) / (n g) on whole ticks
// (z = e^(j omega T), g = r T, X the derivative term: Kv with a secondary feedback, Kd
// otherwise, n = Td ticks, 0 counting as 1, at most 255), one tick of computation, and the
// axis held through each tick and sampled, G taken as the model is (a strictly proper one:
// the motor that the identification fits). Without them the loop is the continuous one of
// BuildOpenLoop on the model.
class BodeLoop {
public:
    // TM_BAD_COUNT for a model without polynomials, or (sampled) one that is not strictly
    // proper; TM_BAD_POLYNOMIAL for coefficients that are not finite. The loop is left as it
    // was then.
    int32_t Form(const TransferFunction& model, const ClosedLoopGains& gains, bool secondaryFeedback,
                 double timeScale, double servoPeriod);
    bool Sampled() const { return servoPeriod_ > 0.0; }
    // The highest frequency the loop is defined up to: the tick's Nyquist frequency pi / T
    // (sampled), or 10^5 rad/s.
    double Highest() const;
    // The controller, the open loop (broken at the DAC) and the closed loop at s = j omega.
    std::complex<double> Controller(double omega) const;
    std::complex<double> Open(double omega) const;
    std::complex<double> Closed(double omega) const;
    // The margins of the whole open loop from 0.01 rad/s up to Highest(), whatever range a
    // plot shows.
    ServoMargins Margins() const;
    // Whether the loop is stable, which its margins mean nothing without: the sampled loop
    // as the board runs it around the motor (ServoLoopStable; TM_BAD_COUNT for a model that
    // is not a motor, or a derivative span beyond its reach), the continuous one by the
    // roots of its closed loop's denominator, each left of kUnstableRealPart. TM_OK with
    // `stable` set, or the status that kept it from being judged.
    int32_t Stability(bool& stable) const;
    // The open loop's phase at omega in radians, followed from 0.01 rad/s where it starts
    // within (-270, 90] degrees: the turn the margins are read on.
    double FollowedPhase(double omega) const;

private:
    TransferFunction model_{};
    SampledAxis axis_;
    ClosedLoopGains gains_{};
    bool secondaryFeedback_ = false;
    double timeScale_ = 0.0;
    double servoPeriod_ = 0.0;
    ServoLaw law_;
};

// The highest frequency to plot a loop sampled at a servo tick T on a grid of `points` points
// spaced evenly in log omega from highest / ratio up to highest, where the Nyquist frequency
// pi / T is `nyquist`: where the grid's step is a tenth of the distance left to pi / T. The
// sampled loop is the mirror image of itself about pi / T (its value at pi / T + d is the
// conjugate of that at pi / T - d): just below pi / T it turns to meet that image, real at
// pi / T itself with its phase a whole number of half turns, over a band as narrow as the
// held axis's zero lies close to z = -1 (about 1 / (3 tau) rad/s for a motor of time
// constant tau), which a coarser step shows as a jump at the end of the curves. Up to this
// frequency each step is a small part of the way left, so what the loop does there is
// followed as far as it is plotted. `nyquist` itself for fewer than 2 points; 0 for a
// Nyquist frequency or ratio that is not positive and finite (a ratio below 1 counts as 1).
double BodeSampledTop(double nyquist, uint32_t points, double ratio);

struct BodeResponse {
    std::vector<double> frequency;  // rad/s
    std::vector<double> magnitude;  // |G|
    std::vector<double> gainDb;     // 20 log10 |G|
    std::vector<double> phase;      // unwrapped, radians
    std::vector<double> phaseDeg;   // unwrapped, degrees
};

// The page's grid: `points` values of omega spaced evenly in log omega from lowest up to
// highest, both included (1 point: highest). TM_BAD_COUNT for more than kBodeMaxPoints
// points, a range that is not positive and rising, or a loop without polynomials; TM_NO_MEMORY when the
// arrays cannot be had. out is written only on success.
int32_t ComputeBode(const TransferFunction& closedLoop, uint32_t points, double lowest, double highest,
                    BodeResponse& out);
// The same for a loop given by its frequency response (TM_BAD_COUNT also for an empty one).
int32_t ComputeBode(const LoopFrequencyResponse& loop, uint32_t points, double lowest, double highest,
                    BodeResponse& out);

// The open loop of `loop` on the page's grid, as ComputeBode gives it, with its phase moved
// by whole turns onto the turn the margins are read on: the curve reads -180 degrees plus
// the phase margin where it crosses 0 dB. Statuses as ComputeBode's.
int32_t ComputeOpenLoopBode(const BodeLoop& loop, uint32_t points, double lowest, double highest,
                            BodeResponse& out);

// In place: the first phase stays, each next becomes phase + 2 pi k nearest to the previous
// result, k tried in the order 0, 1 .. 5, -1 .. -5 (a tie keeps the earlier k).
void UnwrapPhase(std::span<double> phase);
