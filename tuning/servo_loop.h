// The board's position loop around a servo axis, as the board runs it: the motor and its
// amplifier (a DC motor K / (s (tau s + 1)) from DAC words to counts), the output word held
// through each servo tick, one tick of computation between the encoder read and the word
// reaching the DAC, and the board's PID law on whole ticks. On it:
// - the step response of the loop tick by tick (the board's law with its integration and
//   drive limits);
// - the axis fitted to a recorded step: the motor's velocity gain and time constant, and
//   the tick at which the loop first acted on the step, taken from the recorded positions
//   themselves, with the motors the recording cannot tell from it; and the positions the
//   loop predicts for a recorded step;
// - the loop's frequency response sampled at the servo tick, exactly (the hold and the
//   tick of delay as the board has them), up to the tick's Nyquist frequency pi / T;
// - its stability and margins;
// - the gains of the 60-degree design: the board's PID with a phase margin of 60 degrees
//   at the highest crossover that keeps a single 0 dB crossing and 6 dB of gain margin
//   (and 45 degrees and 6 dB around the motors a recording could not tell apart), each
//   candidate judged as the board words it turns into.
#pragma once

#include <complex>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "tuning/system_model.h"

// The servo tick and the time unit of the gains: the board takes an integral word Ki as
// Ki g per tick on the error's sum and divides the derivative's difference over n ticks by
// n g (g = 0.005 s x the enabled axes: the gain-rate ratio g / tick relates the words to
// the continuous gains of PidGains).
struct ServoTiming {
    double tick = 0.0;      // seconds
    double gainUnit = 0.0;  // g, seconds
    bool Usable() const;
    double Nyquist() const;       // pi / tick, rad/s
    double GainRateRatio() const;  // gainUnit / tick
};

// The board's gain words of one axis, as numbers. Aff and Vff act on the command's
// differences, which a step leaves at 0: they take no part in a step or in the loop.
struct ServoLaw {
    double kp = 0.0, ki = 0.0, ilim = 0.0, kd = 0.0, td = 1.0, kv = 0.0;
    double offset = 0.0;  // torque offset, words
    // The derivative's span in ticks as the board takes Td: 0 as 1, at most 255.
    int32_t Span() const;
};

// The motor and amplifier of an axis: counts/s per DAC word, and its time constant.
struct AxisMotor {
    double velocityGain = 0.0;
    double timeConstant = 0.0;
    bool Usable() const;
};

// The motor as a transfer function (counts per DAC word): numerator {K}, denominator
// {0, 1, tau}; and back (any model of that form, scaled alike). MotorOf is false for other
// models.
TransferFunction MotorTransferFunction(const AxisMotor& motor);
bool MotorOf(const TransferFunction& model, AxisMotor& motor);

// The largest drive of the board's servo loop in DAC words (+-10 V).
inline constexpr double kServoDriveHigh = 32767.0;
inline constexpr double kServoDriveLow = -32768.0;

// Positions of the loop from rest at 0 with the command at `step` from servo tick 0 on:
// out[i] at tick i, for `ticks` + 1 ticks (tick 0 the first the law forms a word for the
// step, which acts from tick 1 to 2). The board's law with its integration limit, the
// drive limited to the DAC, positions as the load has them (not cut to whole counts).
void ServoStepResponse(const AxisMotor& motor, const ServoLaw& law, const ServoTiming& timing, double step,
                       int32_t ticks, std::vector<double>& out);

// A recorded step: positions (counts) sampled every samplePeriod seconds from the start of
// the recording, sample k at the first servo tick at or after k samplePeriod, the axis held
// at rest at 0 before the step.
struct RecordedStep {
    std::span<const double> positions;
    double samplePeriod = 0.0;
    double step = 0.0;
};

// What a recording showed of its axis.
struct StepFit {
    AxisMotor motor;
    int32_t stepTick = 0;  // the servo tick, from the recording's start, that first acted on the step
    double rms = 0.0;      // residual, counts
    // The motors the recording cannot tell from `motor`: the shortest and the longest time
    // constant (each with the velocity gain that fits it best) whose residual stays within
    // kFitIndistinctCounts of the fit's, in quadrature. A time constant well below the
    // recording's sample period leaves them far apart; a well recorded one leaves both
    // close to `motor`.
    AxisMotor fastest, slowest;
    double StepTime(const ServoTiming& timing) const { return stepTick * timing.tick; }  // seconds
};

// The samples FitRecordedStep and LocateRecordedStep weigh at most.
inline constexpr int32_t kFitSamples = 240;
// What a fit cannot tell apart: residuals within this many counts (rms, in quadrature) of
// the best, the encoder's whole counts being all a recording shows.
inline constexpr double kFitIndistinctCounts = 0.5;

// The motor, and the step's tick, that make the board's loop under `law` reproduce the
// recording best (least squares over its first kFitSamples samples; the motor searched over
// velocity gains of 0.01 to 1000 counts/s per word and time constants of 0.1 ms to 1 s, the
// best found then followed along the time constant, a factor of five either way, with the
// velocity gain that fits each, which also gives `fastest` and `slowest`).
// The step is looked for from where the axis first moved (more than 1.5 counts, or half a per
// cent of the step, from the first sample) back to 40 ms before.
// TM_BAD_COUNT for a recording of fewer than 20 samples, a period or timing that is not
// usable, or a step of 0; TM_BAD_POLYNOMIAL for values that are not finite; TM_NO_STEP
// when the axis never moved; TM_NO_FIT when the best fit leaves more than
// kFitTolerance of the step (at least 3 counts) as its residual, or the recording ends more
// than a tenth of the step (at least 3 counts) from it. fit is written on success.
inline constexpr double kFitTolerance = 0.03;
int32_t FitRecordedStep(const RecordedStep& recording, const ServoTiming& timing, const ServoLaw& law,
                        StepFit& fit);
// The same with the motor known: only the step's tick is looked for (fastest and slowest
// are the motor).
int32_t LocateRecordedStep(const RecordedStep& recording, const ServoTiming& timing, const ServoLaw& law,
                           const AxisMotor& motor, StepFit& fit);

// What the board's loop under `law` around `motor` gives for a recording's step: the step's
// tick looked for as LocateRecordedStep looks for it, but whatever the residual, in
// `stepTick`; and for each of `motors` the positions it predicts at the recording's samples
// with the step at that tick, in `predicted` (one vector per motor, each as long as the
// recording). TM_BAD_COUNT, TM_BAD_POLYNOMIAL or TM_NO_STEP as FitRecordedStep says them, or
// for a motor that is not usable.
int32_t PredictRecordedStep(const RecordedStep& recording, const ServoTiming& timing, const ServoLaw& law,
                            const AxisMotor& motor, std::span<const AxisMotor> motors, int32_t& stepTick,
                            std::vector<std::vector<double>>& predicted);

// The axis of a model, held and sampled at the servo tick: the value at z = e^(j omega T)
// of the sampled step response's transform (1 - 1/z) Z{G(s) / s}, taken in closed form for
// a motor and as the sum over the sampling's images for other strictly proper models.
class SampledAxis {
public:
    // TM_BAD_COUNT for a model without polynomials, one that is not strictly proper, or a
    // timing that is not usable; TM_BAD_POLYNOMIAL for coefficients that are not finite.
    int32_t Form(const TransferFunction& model, const ServoTiming& timing);
    std::complex<double> At(double omega) const;
    const ServoTiming& Timing() const { return timing_; }

private:
    TransferFunction model_{};
    ServoTiming timing_{};
    bool motor_ = false;
    AxisMotor m_{};
};

// The board's law in z = e^(j omega T): Kp + Ki g z / (z - 1) + (Kd + Kv) (1 - z^-n) / (n g).
std::complex<double> ServoController(const ServoLaw& law, const ServoTiming& timing, double omega);
// The loop broken at the DAC: the law, the tick of computation, the held and sampled axis.
std::complex<double> ServoOpenLoop(const SampledAxis& axis, const ServoLaw& law, double omega);

// Margins of an open loop, read over the whole of [lowest, highest] on a fine logarithmic
// sweep with each crossing bisected. The phase is followed from a start within (-270, 90]
// degrees. Phase margin: the least, over every 0 dB crossing, of 180 degrees plus the phase
// followed there (a loop that has turned past -540 degrees reads below -180); gain margin:
// the least, over every crossing of -180 degrees (or an odd multiple) at a gain below 1, of
// -20 log10 of the gain there.
struct ServoMargins {
    std::optional<double> phase;  // degrees
    double crossover = 0.0;       // rad/s, where the phase margin is read
    std::optional<double> gain;   // dB
    double phaseCrossover = 0.0;  // rad/s, where the gain margin is read
    int32_t crossings = 0;        // 0 dB crossings
};
using OpenLoopResponse = std::function<std::complex<double>(double omega)>;
ServoMargins LoopMarginsOf(const OpenLoopResponse& open, double lowest, double highest);
// The sampled loop's margins from 0.01 rad/s up to the Nyquist frequency.
ServoMargins ServoLoopMargins(const SampledAxis& axis, const ServoLaw& law);

// Whether the board's loop around the motor is stable: every root of its characteristic
// polynomial in z inside the unit circle. TM_BAD_COUNT for a derivative span beyond 64
// ticks or a motor or timing that is not usable; otherwise the root finder's status.
int32_t ServoLoopStable(const AxisMotor& motor, const ServoLaw& law, const ServoTiming& timing, bool& stable);

// What the gain design aims at and what it holds to.
inline constexpr double kDesignPhaseMargin = 60.0;     // degrees
inline constexpr double kDesignPhaseTolerance = 5.0;   // the words within this of the aim
inline constexpr double kSafePhaseMargin = 45.0;       // degrees: no loop with less is proposed
inline constexpr double kSafeGainMargin = 6.0;         // dB

// From a proposal in continuous gains (PidGains: Kp, Ki on the integral, Kd on the
// derivative, Td ticks) to the words the board will hold; false when no words can be formed.
using RealizeServoGains = std::function<bool(const PidGains& proposal, ServoLaw& words)>;

struct ServoDesign {
    PidGains proposal{};   // as designed, continuous
    ServoLaw words;        // as realised, judged
    ServoMargins margins;  // of the realised words
    double crossover = 0.0;  // the crossover designed for, rad/s
    bool lowered = false;    // the aim could not be held: the highest loop that keeps the safe margins
};

// The derivative's span the smoothness asks for (0 stiff .. 1 smooth): 1 to 6 ticks.
double DesignDerivativeSpan(double smoothness);

// The 60-degree design for the motor: for crossovers from a quarter of the servo tick's
// sampling frequency downwards, the board's PID whose loop has 60 degrees of phase at that
// crossover, with the integral's zero at an eighteenth of it and the derivative's zero at
// most 4.5 times below it; the first (highest) whose realised words keep a single 0 dB
// crossing, a stable loop, a phase margin within 5 degrees of 60 and at least 6 dB of gain
// margin, and keep the safe margins (ServoWordsHold) around each of the motors `alike` too
// (those a recording could not tell from `motor`). When none does, the highest whose words
// keep 45 degrees and 6 dB around all of them, with `lowered` set. TM_NO_GAINS when none of
// them holds either; TM_BAD_COUNT for a motor or timing that is not usable; TM_CANCELLED when
// cancelled() answered true. The margins of the design are those around `motor`.
int32_t DesignServoGains(const AxisMotor& motor, const ServoTiming& timing, double smoothness,
                         const RealizeServoGains& realize, ServoDesign& design, const CancelCheck& cancelled = {},
                         std::span<const AxisMotor> alike = {});

// Judges words on the motor as the board runs them: stable, a single 0 dB crossing, at
// least kSafePhaseMargin and kSafeGainMargin. margins receives what was read.
bool ServoWordsHold(const AxisMotor& motor, const ServoLaw& words, const ServoTiming& timing, ServoMargins& margins);
