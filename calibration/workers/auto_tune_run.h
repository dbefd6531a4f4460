// The automatic tuning of one servo axis, run by the Auto Tune page's worker (CTuneRun):
// hold the axis in a proportional-only loop, record its response to a step, fit the axis
// (the motor and the tick the loop took the step at) to the recording, design the gains of
// the 60-degree design on the board's sampled loop around it, judge them as the board words
// they become, send them to the board, store them when asked, hand them to the page, and
// record a second step with them.
//
// Everything the run needs is taken by the page when it starts the run (AutoTuneSettings
// with CTuneRun's inputs); the run reaches the board through the motion library and the
// settings store through its binding, and hands back step responses (CTuneStepResult, with
// the step's time as the recording showed it), the axis model (CAutoTuneModelResult), the
// gains (CAutoTuneGainsResult), how they came out (CAutoTuneOutcomeResult) and failures.
//
// A run that fails once the axis has been prepared, or is cancelled then, loads the gains
// it started from back into the board. A run that can propose no gains that hold (the axis
// did not move, the recording does not follow a servo axis, no gains keep the safe margins,
// the servo period is not known) ends with kAutoTuneNoGains and a CAutoTuneRefusalResult
// saying why: nothing is sent, stored or shown but the failure, and the board keeps the
// gains it started from.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "items/servo_tune_notify.h"
#include "tune_run.h"
#include "tuning/servo_loop.h"

// The run's failure for gains it could not form (the library's invalid-data code).
inline constexpr int32_t kAutoTuneNoGains = -70078;
// The recording: 1000 positions, one every 5 ms.
inline constexpr int32_t kAutoTuneSamples = 1000;
inline constexpr int32_t kAutoTuneSamplePeriodMs = 5;
// The proportional gain of the recording's loop; when the axis does not come to rest under
// it (a loop that oscillates on its own: a fast axis on a slow servo tick), the next ones.
inline constexpr double kAutoTuneRecordingKp = 100.0;
inline constexpr double kAutoTuneRecordingGains[] = {kAutoTuneRecordingKp, 50.0, 25.0, 12.0};
// The recording starts once the axis has held its position this long (at most
// kAutoTuneRestLimitMs after the axis was prepared): a recording of an axis still moving
// does not show its step.
inline constexpr uint32_t kAutoTuneRestMs = 100;
inline constexpr uint32_t kAutoTuneRestLimitMs = 3000;

// The maxima of the gains (those of axis 1), each 0 when it could not be read.
struct AutoTuneGainLimits {
    double kp = 0, ki = 0, kd = 0, td = 0, kv = 0, ilim = 0, vff = 0, aff = 0;
};

// What the Auto Tune page hands its run besides CTuneRun's inputs.
struct AutoTuneSettings {
    int32_t olderFamily = 0;            // non-zero: the run ends before it moves anything
    double gainRateRatio = 0.0;         // 0.005 s x enabled axes / servo period; 0 unknown
    double servoPeriod = 0.0;           // seconds; 0 unknown
    uint32_t secondaryFeedback = 0;     // non-zero: the derivative gain goes to Kv
    AutoTuneGainLimits limits;
    ServoTuneGains startGains{};        // the gains the run starts from (ReadCurrentGains)
    int32_t startStatus = 0;            // ReadCurrentGains' status; non-zero ends the run
};

// The loop model of the run's axis (the page keeps it for the Bode page).
class CAutoTuneModelResult : public CTuneResult {
public:
    uint32_t axis = 0;
    TransferFunction loop{};
};

// The gains the run sent (and stored when asked), with `answered` 1.
class CAutoTuneGainsResult : public CTuneResult {
public:
    uint32_t axis = 0;
    ServoTuneGains gains{};
};

// How the gains sent came out on the board's loop around the axis identified: the margins
// of the words, the crossover they were designed for, and whether the 60-degree aim could
// not be held (the highest loop that keeps the safe margins was taken instead).
class CAutoTuneOutcomeResult : public CTuneResult {
public:
    uint32_t axis = 0;
    bool lowered = false;
    double phaseMargin = 0.0;  // degrees
    double gainMargin = 0.0;   // dB; infinite when the phase never reaches -180 degrees
    double crossover = 0.0;    // rad/s
};

// Why a run proposed no gains.
enum class AutoTuneRefusal : int32_t {
    AxisDidNotMove = 1,  // the recorded step shows no motion
    NotAServoAxis,       // the axis did not come to rest, or its recording follows no loop around a motor
    NoSafeGains,         // no gains keep the loop stable with the safe margins
    NoServoPeriod,       // the servo tick is not known: the loop cannot be judged
    AxisKilled,          // the axis was killed during the recording (its following error passed the limit)
};

class CAutoTuneRefusalResult : public CTuneResult {
public:
    uint32_t axis = 0;
    AutoTuneRefusal reason = AutoTuneRefusal::NotAServoAxis;
};

// The whole run on the worker's thread.
void AutoTuneThread(CTuneWorker& worker, const AutoTuneSettings& settings);

// From the search's proposal to the gains that leave a run: the integral gain divided and
// the derivative gain multiplied by the gain-rate ratio (both 0 when the ratio is 0 or not
// finite), the limits, negative gains 0, the derivative gain moved to Kv (limited by Kv's
// maximum) on an axis with a secondary feedback, and Kp, Ki, Kd, Td and Kv truncated toward
// zero and held inside 0 to 65535. `gains` brings the other fields (Ilim and the rest) and
// receives the result. kAutoTuneNoGains, `gains` untouched, when a gain is not finite or
// Kp is 0 at the end.
int32_t ScaleProposedGains(const PidGains& proposal, const AutoTuneSettings& settings, ServoTuneGains& gains);

// Holds `axis` at position 0 in a proportional-only loop of gain `kp` (truncated; 100 when
// kp is not above 0) and starts it; the first failing call's status.
int32_t PrepareAxis(int32_t board, int32_t axis, double kp);

// Records kAutoTuneSamples positions of `axis` while it steps by `distance`, into `samples`
// (at least kAutoTuneSamples long): the recording starts, the step follows 20 ms later.
// With `runaway`, the reading stops as soon as the axis, having come within half the step
// of it, swings more than that away again 150 ms or more after the step (its loop
// oscillates), and *runaway says so. 0 or
// the first failing library status; a cancelled recording returns 0 (its caller tests
// cancel).
int32_t AcquireStepResponse(CTuneWorker& worker, int32_t board, int32_t axis, double distance,
                            std::span<double> samples, bool* runaway = nullptr);

// Waits until `axis` has held its position for kAutoTuneRestMs, at most
// kAutoTuneRestLimitMs; `rested` says whether it did (false also when cancelled). 0 or the
// status of a failing read.
int32_t WaitForRest(CTuneWorker& worker, int32_t board, int32_t axis, bool& rested);

// The recording of the run: `axis` held at 0 under the first of kAutoTuneRecordingGains at
// which it comes to rest and then takes the step without its loop running away (each
// runaway ends its step at once and the next, lower gain calms the axis). `kp` receives the
// gain recorded with, 0 when none held, when the axis was killed during the recording
// (`killed` set: no other gain is tried) or the run was cancelled. 0 or the first failing
// status.
int32_t RecordAxisStep(CTuneWorker& worker, int32_t board, int32_t axis, double distance, std::span<double> samples,
                       double& kp, bool& killed);

// The axis behind a recording of `distance` counts under the proportional gain
// `recordingKp` (every other gain 0): the motor and the step's tick fitted through the
// board's loop (FitRecordedStep, 5 ms samples). TM_OK with `fit` set, or the failing status.
int32_t IdentifyRecordedAxis(std::span<const double> samples, double distance, double recordingKp,
                             const ServoTiming& timing, StepFit& fit);

// The step result of a recording, the step's time from `fit` when it is known (stepTick
// at or above 0), else not known.
std::unique_ptr<CTuneStepResult> StepResultOf(uint32_t axis, std::span<const double> samples, double distance,
                                              int32_t samplePeriodMs, const ServoTiming& timing, const StepFit* fit);

// Writes the gains to the axis's stored settings (Kp, Ki, Kd, Kv, Vff, Aff, Td, then the
// smoothness and method 0); the first write that fails stops there and is the result. Then
// the save-state mark 4 and the board's save. The integration limit is not written.
int32_t SaveGains(int32_t board, int32_t axis, const ServoTuneGains& gains, double smoothness);

// Loads the eight gains as board words (drev_load_pid_parameters); a gain that is not finite
// is refused with kAutoTuneNoGains before anything is sent.
int32_t SendGains(int32_t board, int32_t axis, const ServoTuneGains& gains);

// The axis's stored gains (the second half of ReadCurrentGains): each gain 0 when it cannot
// be read, `answered` 0; the status of the integration limit's read.
int32_t ReadStoredGains(int32_t board, int32_t axis, ServoTuneGains& gains);
