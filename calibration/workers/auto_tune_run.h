// The automatic tuning of one servo axis, run by the Auto Tune page's worker (CTuneRun):
// hold the axis in a proportional-only loop at a gain it can hold, record its response to a
// step, fit the axis (the motor and the tick the loop took the step at) to the recording,
// design the gains of the 60-degree design on the board's sampled loop around it (keeping
// the safe margins around every motor the recording cannot tell from the one fitted), judge
// them as the board words they become, check them with a small step of their own on the
// board against what the fitted axis predicts, and only then store them when asked and hand
// them to the page.
//
// The recording's gain starts low, sized from the servo tick so that an axis ten times as
// fast as the default one holds it, is halved while the axis does not come to rest under it
// or its step runs away (or swings past a following-error limit that cannot be raised), and
// is raised once to a tenth of the axis's ultimate gain when the axis fitted shows the
// recording was gentler than that. The step is the page's distance, or nine tenths of the
// stored following-error limit when the distance would not fit inside the limit from where
// the axis rests.
//
// Everything the run needs is taken by the page when it starts the run (AutoTuneSettings
// with CTuneRun's inputs); the run reaches the board through the motion library and the
// settings store through its binding, and hands back step responses (CTuneStepResult, with
// the step's time as the recording showed it), the axis model (CAutoTuneModelResult), the
// gains (CAutoTuneGainsResult), how they came out (CAutoTuneOutcomeResult), a stop
// (CTuneStoppedResult) and failures.
//
// A run that fails once the axis has been prepared, or is stopped then, loads the gains the
// axis held (AutoTuneSettings::standingGains) back into the board and stores nothing; a stop
// is said (CTuneStoppedResult) once they are back. A run that can propose no gains that
// hold (the axis did not move, never came to rest, oscillates at every gain, was killed,
// the recording does not follow a servo axis, no gains keep the safe margins, the servo
// period is not known, or the gains failed their check step, were killed in it or moved
// the axis otherwise than the axis fitted predicts) ends with kAutoTuneNoGains and a
// CAutoTuneRefusalResult saying why: nothing is stored or shown but the failure, and the
// board keeps the gains it held. A stop while the recording leads into its step takes no
// step. An axis the board kills during a step is left off where it stopped: the step is not
// ended, which would energise it again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "items/servo_tune_notify.h"
#include "tune_run.h"
#include "tuning/servo_loop.h"

// The run's failure for gains it could not form (the library's invalid-data code).
inline constexpr int32_t kAutoTuneNoGains = -70078;
// The recording: 1000 positions, one every 5 ms.
inline constexpr int32_t kAutoTuneSamples = 1000;
inline constexpr int32_t kAutoTuneSamplePeriodMs = 5;
// The proportional gain of the first recording times the servo tick, in seconds: a loop
// that an axis ten times as fast as the default one holds with 13 dB of gain margin (Kp 20
// at 250 us, 5 at 1 ms, 1 at 5 ms).
inline constexpr double kAutoTuneFirstGainSeconds = 0.005;
// The gain a recording aims at, as a share of the axis's ultimate gain (20 dB of gain
// margin), and the share below which a recording is made again at that gain.
inline constexpr double kAutoTuneRecordingShare = 0.1;
inline constexpr double kAutoTuneRaiseBelow = 0.05;
// Recordings a run makes at most.
inline constexpr int kAutoTuneMostRecordings = 8;
// A step starts once the axis has rested (WaitForRest: within the settled band, 2 % of the
// step and at least a count, of its hold) for this long, at most kAutoTuneRestLimitMs after
// it was held: a recording of an axis still moving does not show its step.
inline constexpr uint32_t kAutoTuneRestMs = 100;
inline constexpr uint32_t kAutoTuneRestLimitMs = 3000;
// The check step is recorded as the Step Response page records its own step, one sample every
// CheckSamplePeriodMs. It is small: the largest whose proportional word (Kp times the step)
// stays within kAutoTuneCheckDrive of the DAC's range, at least kAutoTuneCheckLeast counts and
// at most the recording's step, so that the loop shows its own dynamics rather than the
// drive's limit (only the derivative's first ticks may reach the limit, which the prediction
// takes as the board does). It passes when, up to its last second, every sample lies within
// kAutoTuneCheckCounts counts (or kAutoTuneCheckShare of the step, when more) of the positions
// the axis fitted predicts under the gains (between those of the motors the recording could
// not tell apart), when the axis then stays within the settled band of the step for the last
// second (kAutoTuneCheckSettledMs), and when it comes back to rest once the step has ended.
inline constexpr int32_t kAutoTuneCheckSamplePeriodMs = 3;
inline constexpr uint32_t kAutoTuneCheckSettledMs = 1000;
inline constexpr double kAutoTuneCheckDrive = 0.5;
inline constexpr double kAutoTuneCheckLeast = 20.0;
inline constexpr double kAutoTuneCheckCounts = 2.0;
inline constexpr double kAutoTuneCheckShare = 0.03;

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
    // The gains the axis holds (CServoTunePage::StandingGains), which a run that fails, is
    // refused or is stopped puts back; none: startGains.
    std::optional<ServoTuneGains> standingGains;
    double followingLimit = 0.0;        // the stored following-error limit, counts; 0 none
    double followingLimitMost = 0.0;    // the largest the store takes; 0 not known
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
    NotAServoAxis,       // the recording follows no loop around a motor
    NoSafeGains,         // no gains keep the loop stable with the safe margins
    NoServoPeriod,       // the servo tick is not known: the loop cannot be judged
    AxisKilled,          // killed during the recording (its following error past a limit that can be raised)
    NeverRested,         // the held axis never stayed within the settled band at any recording gain, or was killed
    Oscillates,          // the recording's loop ran away even at Kp 1: the servo tick is too slow for the axis
    CheckFailed,         // the gains ran away, oscillated or did not settle in their check step, or no rest after it
    CheckKilled,         // the axis was killed in the check step (or while held for it)
    CheckDiffers,        // the check step moved the axis otherwise than the axis fitted predicts
};

// Whether a refusal says that the axis fitted is not the axis on the board: its gains
// failed on it, so the model is not to be used for figures either.
bool RefusesTheModel(AutoTuneRefusal reason);

class CAutoTuneRefusalResult : public CTuneResult {
public:
    uint32_t axis = 0;
    AutoTuneRefusal reason = AutoTuneRefusal::NotAServoAxis;
    bool modelRefused = false;  // RefusesTheModel(reason): the page keeps no model of the axis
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

// Records kAutoTuneSamples positions of `axis` while it steps by `distance` from where it
// rests, into `samples` (at least kAutoTuneSamples long), counted from that rest: the
// recording starts, the step follows 20 ms later.
// With `runaway`, the reading stops as soon as the axis, having come within half the step
// of it, swings more than that away again 150 ms or more after the step (its loop
// oscillates), and *runaway says so. `taken` (when given) receives the samples read; one is
// taken every `periodMs`. 0 or the first failing library status; a cancelled recording
// returns 0 (its caller tests cancel).
int32_t AcquireStepResponse(CTuneWorker& worker, int32_t board, int32_t axis, double distance,
                            std::span<double> samples, bool* runaway = nullptr, int32_t* taken = nullptr,
                            int32_t periodMs = kAutoTuneSamplePeriodMs);

// The sample period of a recorded step (the check step's, the Step Response page's and the
// Trajectory page's) at the servo tick `tick` (seconds), in whole milliseconds, at least 3
// (the board's shortest): the shortest that is a whole number of ticks, so that every sample
// is taken at the time it stands for (the board takes a sample at the first tick at or
// after its time). A tick under a millisecond, whose samples fall within that tick of their
// time, and a tick not known give 3.
int32_t CheckSamplePeriodMs(double tick);

// The settled band of a step: 2 % of its size, at least a count.
double SettledBand(double distance);
// Whether a step of `step` counts and its settled band stay within a following-error limit.
bool StepFitsFollowingLimit(double step, double followingLimit);

// Waits until `axis` has rested for kAutoTuneRestMs, at most kAutoTuneRestLimitMs: stayed
// within `band` counts (at least one) of its hold at 0, as a step response settles, or
// within a count of itself (an axis held off its hold, or dithering by a count). `rested`
// says whether it did (false also when cancelled). 0 or the status of a failing read.
int32_t WaitForRest(CTuneWorker& worker, int32_t board, int32_t axis, bool& rested, double band = 1.0);

// The proportional gain of a run's first recording at the servo tick: kAutoTuneFirstGainSeconds
// over the tick, truncated, at least 1 (1 for a tick that is not a positive number).
double FirstRecordingGain(double tick);
// The gain a recording of the axis fitted aims at: kAutoTuneRecordingShare of the ultimate
// gain of its proportional-only loop on the board, truncated, at least 1; 0 when the loop
// cannot be judged.
double RecordingGainFor(const AxisMotor& motor, const ServoTiming& timing);
// The step a recording takes for the page's `distance` (truncated to whole counts): itself,
// or, when it and its settled band would pass a following-error limit above 0, the largest
// step (same sign) that leaves the band below the limit (980 counts for a limit of 1000).
double RecordingDistance(double distance, double followingLimit);

// Where a recorded step that the board killed ran to, when its loop ran away: the recorded
// position farthest from the step's target (counts from where the step began, as `samples`
// are), when that lies farther from the target than the step and `followingLimit` together;
// nothing otherwise (an axis killed near the limit, or no samples).
//
// The board kills the axis as soon as its following error passes the limit, and until then
// the axis lies within the limit of its command, which is the target or, before the step and
// once it has ended, where the step began: no farther from the target than the step and the
// limit together. The kill takes the drive off, and the axis goes on only on the speed it had
// (v tau): an axis killed standing (a step past a lower limit loaded on the board) or at the
// top of its swing stops there, near the limit. One recorded beyond that bound was carried
// away from its target by the loop at speed: the loop ran away, and a higher limit would only
// let it run further. On the default axis the 980-count step stays within 1980 counts of its
// target unless the axis is killed at about 100,000 counts/s (its full speed at 10 V) or
// more; with velocity gain x1000 it runs to about 25,000 counts under the store's gains, and
// further under the measurement's Kp alone. A limit that is not above 0 counts as none.
std::optional<double> RunawayReach(std::span<const double> samples, double step, double followingLimit);

// What the run's recording came to.
struct AutoTuneRecording {
    std::vector<double> samples;  // kAutoTuneSamples positions
    double kp = 0.0;              // the gain recorded with
    double distance = 0.0;        // the step taken, counts
    StepFit fit;                  // set when identified is TM_OK
    int32_t identified = TM_NO_FIT;
    std::optional<AutoTuneRefusal> refusal;  // none that can be fitted: why
    int recordings = 0;                      // the recordings made
};

// The run's recording of `axis`: the first gain, halved while the axis does not rest under
// it or its step runs away (each runaway ends its step at once), raised once when the fit
// shows the recording gentler than kAutoTuneRaiseBelow of the axis's ultimate gain, or four
// times when the axis had not come near the step by the end of what the fit weighs (a
// recording kept when the stiffer one cannot be used). A kill while held (NeverRested) ends
// the recordings, the axis left off. So does one by a step: since the step lies within the
// limit, only a loop swinging past it is killed, and a higher limit would let the runaway
// guard calm it (AxisKilled); where the limit is already `followingLimitMost` (above 0) the
// gain is halved instead, down to Kp 1, and an axis killed at Kp 1 oscillates at every gain
// (Oscillates). Each recording's step that was not killed is ended and the axis comes back
// to rest at 0 before the next. 0 with `out` set (out.refusal when no recording can be used;
// nothing when cancelled), or the first failing status.
int32_t RecordAxis(CTuneWorker& worker, int32_t board, int32_t axis, double distance, double followingLimit,
                   double followingLimitMost, const ServoTiming& timing, AutoTuneRecording& out);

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
// the save-state mark 4 and the board's save. The integration limit is not written. A
// failure discards the board's writes not saved, so that no part of the gains waits for
// another save.
int32_t SaveGains(int32_t board, int32_t axis, const ServoTuneGains& gains, double smoothness);

// The check step for gains of proportional word `kp` after a recording of `recordingDistance`
// counts (kAutoTuneCheckDrive, kAutoTuneCheckLeast): whole counts, in the recording's
// direction.
double CheckDistance(double recordingDistance, double kp);

// How far, at most, the samples of a recorded check step lie outside the positions predicted
// for them (each sample against the lowest and highest of `predicted` at that sample), over
// the samples before `end`.
double CheckStepExcess(std::span<const double> samples, const std::vector<std::vector<double>>& predicted,
                       std::size_t end);

// Loads the eight gains as board words (drev_load_pid_parameters); a gain that is not finite
// is refused with kAutoTuneNoGains before anything is sent.
int32_t SendGains(int32_t board, int32_t axis, const ServoTuneGains& gains);

// The axis's stored gains (the second half of ReadCurrentGains): each gain 0 when it cannot
// be read, `answered` 0; the status of the integration limit's read.
int32_t ReadStoredGains(int32_t board, int32_t axis, ServoTuneGains& gains);
