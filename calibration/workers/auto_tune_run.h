// The automatic tuning of one servo axis, run by the Auto Tune page's worker (CTuneRun):
// hold the axis in a proportional-only loop, record its response to a step, identify it,
// remove the recording's controller, search new gains by the ultimate gain, scale, limit and
// convert them, send them to the board, store them when asked, hand them to the page, and
// record a second step with them.
//
// Everything the run needs is taken by the page when it starts the run (AutoTuneSettings
// with CTuneRun's inputs); the run reaches the board through the motion library and the
// settings store through its binding, and hands back step responses (CTuneStepResult), the
// loop model (CAutoTuneModelResult), the gains (CAutoTuneGainsResult) and failures.
//
// A run that fails once the axis has been prepared, or is cancelled then, loads the gains
// it started from back into the board. A failed identification, loop or gain search, a
// proposal that is not finite or has no proportional gain left after the limits, ends the
// run with kAutoTuneNoGains: nothing is sent, stored or shown but the failure.
#pragma once

#include <cstdint>
#include <span>

#include "items/servo_tune_notify.h"
#include "tune_run.h"
#include "tuning/system_model.h"

// The run's failure for gains it could not form (the library's invalid-data code).
inline constexpr int32_t kAutoTuneNoGains = -70078;
// The recording: 1000 positions, one every 5 ms.
inline constexpr int32_t kAutoTuneSamples = 1000;
inline constexpr int32_t kAutoTuneSamplePeriodMs = 5;
// The proportional gain of the recording's loop.
inline constexpr double kAutoTuneRecordingKp = 100.0;

// The maxima of the gains (those of axis 1), each 0 when it could not be read.
struct AutoTuneGainLimits {
    double kp = 0, ki = 0, kd = 0, td = 0, kv = 0, ilim = 0, vff = 0, aff = 0;
};

// What the Auto Tune page hands its run besides CTuneRun's inputs.
struct AutoTuneSettings {
    int32_t olderFamily = 0;            // non-zero: the run ends before it moves anything
    double gainRateRatio = 0.0;         // 0.005 s x enabled axes / servo period; 0 unknown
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
// (at least kAutoTuneSamples long), and posts them as a CTuneStepResult. stepAt (when
// given) receives when the step reached the axis, in sample periods after the first
// sample, as the clock measured it between the start of the recording and the step. 0 or
// the first failing library status; a cancelled recording returns 0 with nothing posted.
int32_t AcquireStepResponse(CTuneWorker& worker, int32_t board, int32_t axis, double distance,
                            std::span<double> samples, double* stepAt = nullptr);

// Identifies the axis from a recorded step of `distance` counts that reached it at stepAt
// (in samples) under the proportional gain `recordingKp`: the recorded loop from the step
// as the loop passed it on (RecordedStepInput, the DAC's range as the drive's limit), then
// the axis without the recording's controller (LoopTransferFunction). TM_OK with `axis`
// set, or the failing status.
int32_t IdentifyRecordedAxis(std::span<const double> samples, double stepAt, double distance, double recordingKp,
                             TransferFunction& axis);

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
