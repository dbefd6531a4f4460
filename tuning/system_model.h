// Identification of a servo axis from a recorded step response, removal of the recording's
// controller, and the search for new loop gains by the ultimate gain of the axis model.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "tuning/tuning_math.h"

// The gain proposal of the search, in the order the board's gain record takes them.
struct PidGains {
    double proportionalGain;
    double integralGain;
    double derivativeGain;
    double derivativeSamplingPeriod;  // a whole number held in a double
};

// The identification always fits the first 190 samples (0.95 s at 5 ms).
inline constexpr int32_t kIdentificationSamples = 190;
// The gain search gives up after this many milliseconds on the clock.
inline constexpr uint32_t kGainSearchLimitMs = 20000;
// A closed-loop root whose real part reaches this is unstable.
inline constexpr double kUnstableRealPart = 1e-6;
// Sample period of the recordings that the tuning run identifies, in milliseconds. The gain
// search checks its proposal on the loop sampled at this period; the bilinear transform
// keeps stability as it is for any period, so models of other periods are judged alike.
inline constexpr double kTuningSamplePeriodMs = 5.0;

// The largest drive of the board's servo loop in DAC words (+-10 V).
inline constexpr double kDriveLimitWords = 32767.0;

// Which roots WithFastRootsAtStaticValue replaces: every root at or beyond the band, or only
// those of them in the right half-plane.
enum class FastRoots { All, RightHalfPlane };

// The polynomial c (count coefficients, ascending) with each of its roots z at or beyond
// `band` (of the kind `which`) replaced by its value at s = 0: c_top prod (s - z) becomes
// c_top prod (-z) over those roots times the product over the others, so that the value at
// s = 0 stays. out (room for count coefficients) receives the coefficients and outCount
// their number. A polynomial of fewer than two coefficients, or whose roots cannot all be
// found, is copied as it is. TM_BAD_COUNT for a count beyond kTransferFunctionCapacity;
// otherwise the status of the root finder.
int32_t WithFastRootsAtStaticValue(const double* c, int32_t count, double band, FastRoots which, double* out,
                                   int32_t& outCount);

// The input the identification is to see for a recorded step of stepSize counts: the step
// as it reached the axis, written into u (as long as y). y holds the recorded positions in
// counts from where the axis was held (0); stepAt is when the step reached the axis, in
// sample periods after the first sample (it may fall between samples).
// - Samples before the step are 0. The identified model is the bilinear image of the
//   sampled one, which takes the input as joined by straight lines between the samples, so
//   the sample at which the step lands carries the fraction of the step that keeps its
//   timing: at j = ceil(stepAt - 1/2) the fraction j + 1/2 - stepAt (half of it when the
//   step falls on a sample), in full from the next sample on. Counting the step in full
//   from its sample puts it half a sample early, which the model then takes as a slower
//   loop (on the default simulated axis its velocity gain came out 45 % low).
// - The recording's loop is proportional (recordingKp) and its drive is limited to
//   +-driveLimit words: while Kp times the error would exceed that, the axis got what a step
//   of only y + driveLimit / Kp would have given it, and that is what u holds there. A
//   recordingKp or driveLimit that is not positive leaves the step unlimited.
// TM_BAD_COUNT when u is shorter than y or stepAt is negative or not finite;
// TM_BAD_POLYNOMIAL when stepSize, recordingKp, driveLimit or a sample is not finite. u is
// written only on success.
int32_t RecordedStepInput(std::span<const double> y, double stepAt, double stepSize, double recordingKp,
                          double driveLimit, std::span<double> u);

// Identifies the recorded loop as a continuous third-order transfer function (4 numerator
// and 4 denominator coefficients) from the step u (RecordedStepInput) and the measured positions y,
// both of at least 190 samples; samplePeriodMs is the sample period. sampleCount is
// accepted for the callers' sake and has no effect. On failure tf is marked as holding no
// model (both counts 0) and the status says why: TM_TOO_FEW_POINTS for short recordings,
// TM_BAD_COUNT for a sample period that is not a positive number, the status of the fit,
// or TM_BAD_POLYNOMIAL for a model that is not finite.
int32_t SystemIdentification(std::span<const double> u, std::span<const double> y, int32_t sampleCount,
                             double samplePeriodMs, TransferFunction& tf);

// Removes the recording's controller C(s) = (Ki + Kp s + Kd s^2) / s from the identified
// loop T = N / D, leaving the axis G = N / (((D - N) / s) C). gains holds Kp, Ki, Kd (a
// fourth element is not read). loop is written only on success. TM_BAD_COUNT when gains
// holds fewer than three values, the plant's counts are not 4 denominator and 1 to 10
// numerator coefficients, or every gain is zero; TM_BAD_POLYNOMIAL for non-finite input.
int32_t LoopTransferFunction(std::span<const double> gains, const TransferFunction& plant, TransferFunction& loop);

// What the gain search found, for callers that show it.
struct GainSearchReport {
    double ultimateGain = 0.0;  // the last trial gain examined
    double frequency = 0.0;     // largest imaginary part of its closed-loop roots, rad/s
    int32_t trials = 0;
    // The gains the rule formed from them, once formed: the result on success, the refused
    // gains on TM_UNSTABLE_PROPOSAL; all 0 when the search ended before forming any.
    PidGains proposal{};
};

// Called once per trial gain; returning true stops the search with TM_CANCELLED.
using CancelCheck = std::function<bool()>;

// Raises a proportional gain K = 1, 2, ... on the axis model until the closed loop
// den + K num has a root with real part of at least 1e-6, then proposes
//   Kp = 0.7 Ku, Ki = Kp / (Tu / 2), Kd = (p + 5) Kp Tu / 8, Td = trunc(5 p + 1)
// with Ku the gain of the crossing, Tu = 2 pi / (largest imaginary part of its roots) and
// p the smoothness (0 stiff .. 1 smooth). The search ends after 20000 ms on plat::Clock.
// result is written only on success. Failures: the root finder's status; TM_BAD_COUNT or
// TM_BAD_POLYNOMIAL for an unusable loop model (counts outside 2 to 10, more numerator
// than denominator coefficients, non-finite coefficients); TM_NO_CROSSING when the time
// limit passed with the loop still stable; TM_CANCELLED when cancelled() answered true;
// TM_BAD_PROPOSAL when a gain is not finite (all roots real) or all gains are zero;
// TM_UNSTABLE_PROPOSAL when the proposal does not stabilise the model: the loop closed by
// C(s) = (Ki + Kp s + Kd s^2) / s, its characteristic polynomial s den + num (Ki + Kp s +
// Kd s^2) mapped by the bilinear transform at kTuningSamplePeriodMs, must have every root
// inside the unit circle. The gains count as continuous gains on the model's time base (as
// the Bode page closes the loop); the derivative sampling period is not modelled, and a
// model that passes its input straight through loses the term num_top Kd s^(n+1) above the
// denominator's degree. The numerator is judged without its right-half-plane zeros at or
// beyond 1/T (T the sample period), the images of the recording's whole-sample lags and
// sampling zeros, each replaced by its value at s = 0 (see system_model.cpp). Once the search has ended the report is
// written, whatever the status; the root finder's status while checking is returned as is.
int32_t OptimalGains(const TransferFunction& loop, PidGains& result, double smoothness,
                     const CancelCheck& cancelled = {}, GainSearchReport* report = nullptr);
