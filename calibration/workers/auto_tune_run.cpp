#include "auto_tune_run.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "calibration_resource.h"
#include "drev_binding.h"
#include "math/servo_tune_words.h"
#include "settings/binding.h"

namespace {

constexpr int32_t kAutoTuneInputVector = 0xFF;
constexpr int32_t kAutoTuneAbsoluteMode = 0;
// Single PID parameter types: Kp first, then the ones the recording's loop clears in order
// (Ki, Kd, Kv, Td, Aff, Vff); the integration limit (2) is left as it is.
constexpr int32_t kAutoTuneKpType = 0;
constexpr int32_t kAutoTuneClearedTypes[] = {1, 3, 5, 4, 6, 7};
constexpr uint32_t kAutoTuneLeadMs = 20;       // recording before the step
constexpr uint32_t kAutoTuneSettleMs = 50;     // step before the first read
constexpr uint32_t kAutoTuneIdentifiedMs = 100;
constexpr uint32_t kAutoTuneSaveMark = 4;
constexpr uint32_t kAutoTuneMethodAutomatic = 0;
constexpr double kAutoTuneLargestWord = 65535.0;
constexpr uint16_t kAutoTuneMotorOff = 0x0004;  // axis status: killed

// A count truncated toward zero and held inside 32 bits.
int32_t AutoTuneCounts(double value) {
    if (!std::isfinite(value)) return 0;
    const double t = std::trunc(value);
    if (t <= -2147483648.0) return INT32_MIN;
    if (t >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(t);
}

// `gain` held at `maximum`; a gain or a maximum that is not a number gives no gain at all.
double AutoTuneAtMost(double gain, double maximum) {
    if (std::isnan(gain) || std::isnan(maximum)) return std::numeric_limits<double>::quiet_NaN();
    return std::min(gain, maximum);
}

// A gain as the board will hold it, kept as a double: truncated, inside 0 to 65535.
double AutoTuneWordValue(double gain) { return std::clamp(std::trunc(gain), 0.0, kAutoTuneLargestWord); }

// The run's steps from the preparation of the axis on: each failure or cancel from then on
// ends the run with the board given back the gains it started from.
class AutoTuneRunSteps {
public:
    AutoTuneRunSteps(CTuneWorker& worker, const AutoTuneSettings& settings)
        : w_(worker),
          s_(settings),
          board_(static_cast<int32_t>(worker.Inputs().board)),
          axis_(static_cast<int32_t>(worker.Inputs().axis)),
          timing_{settings.servoPeriod, settings.gainRateRatio * settings.servoPeriod} {}

    void Run();

private:
    // Shows `status` (0: none) and loads the starting gains back.
    void Abandon(int32_t status) {
        w_.ReportError(status);
        w_.ReportError(SendGains(board_, axis_, s_.startGains));
    }
    // No gains are proposed: why, then the failure, and the starting gains back.
    void Refuse(AutoTuneRefusal reason) {
        auto refusal = std::make_unique<CAutoTuneRefusalResult>();
        refusal->axis = w_.Inputs().axis;
        refusal->reason = reason;
        w_.Post(std::move(refusal));
        Abandon(kAutoTuneNoGains);
    }
    // The gains of the 60-degree design for the axis fitted, as the board will hold them.
    int32_t Design(const AxisMotor& motor, ServoTuneGains& gains, ServoDesign& design);

    CTuneWorker& w_;
    const AutoTuneSettings& s_;
    const int32_t board_;
    const int32_t axis_;
    const ServoTiming timing_;
};

int32_t AutoTuneRunSteps::Design(const AxisMotor& motor, ServoTuneGains& gains, ServoDesign& design) {
    const RealizeServoGains realize = [this, &gains](const PidGains& proposal, ServoLaw& words) {
        ServoTuneGains held = s_.startGains;
        held.answered = 1;
        if (ScaleProposedGains(proposal, s_, held) != 0) return false;
        words = ServoLawOf(held);
        gains = held;
        return true;
    };
    const int32_t status =
        DesignServoGains(motor, timing_, w_.Inputs().smoothness, realize, design, [this] { return w_.Cancelled(); });
    if (status != TM_OK) return status;
    // The words judged last need not be the design's: form the design's again.
    return realize(design.proposal, design.words) ? TM_OK : TM_NO_GAINS;
}

void AutoTuneRunSteps::Run() {
    // Without the servo tick the loop the board runs cannot be judged: no proposal.
    if (!timing_.Usable()) {
        auto refusal = std::make_unique<CAutoTuneRefusalResult>();
        refusal->axis = w_.Inputs().axis;
        refusal->reason = AutoTuneRefusal::NoServoPeriod;
        w_.Post(std::move(refusal));
        return w_.ReportError(kAutoTuneNoGains);
    }
    w_.Stage(IDS_TUNE_ACQUIRING);
    w_.Advance(2);
    const double distance = w_.Inputs().distance;
    std::vector<double> samples(kAutoTuneSamples, 0.0);
    double recordingKp = 0.0;
    bool killed = false;
    if (const int32_t status = RecordAxisStep(w_, board_, axis_, distance, samples, recordingKp, killed))
        return Abandon(status);
    if (w_.Cancelled()) return Abandon(0);
    if (killed) return Refuse(AutoTuneRefusal::AxisKilled);
    if (recordingKp == 0.0) return Refuse(AutoTuneRefusal::NotAServoAxis);

    w_.Advance(2);
    w_.Stage(IDS_TUNE_IDENTIFYING);
    StepFit fit;
    const int32_t identified = IdentifyRecordedAxis(samples, distance, recordingKp, timing_, fit);
    w_.Post(StepResultOf(w_.Inputs().axis, samples, distance, kAutoTuneSamplePeriodMs, timing_,
                         identified == TM_OK ? &fit : nullptr));
    w_.Sleep(kAutoTuneIdentifiedMs);
    if (w_.Cancelled()) return Abandon(0);
    if (identified != TM_OK)
        return Refuse(identified == TM_NO_STEP ? AutoTuneRefusal::AxisDidNotMove : AutoTuneRefusal::NotAServoAxis);

    w_.Advance(2);
    w_.Stage(IDS_TUNE_TRANSFER_FUNCTION);
    auto model = std::make_unique<CAutoTuneModelResult>();
    model->axis = w_.Inputs().axis;
    model->loop = MotorTransferFunction(fit.motor);
    w_.Post(std::move(model));

    w_.Advance(2);
    w_.Stage(IDS_TUNE_OPTIMAL_GAINS);
    if (HWND progress = w_.ProgressWindow()) SetFocus(progress);
    ServoTuneGains gains{};
    ServoDesign design;
    const int32_t designed = Design(fit.motor, gains, design);
    if (designed == TM_CANCELLED || w_.Cancelled()) return Abandon(0);
    if (designed != TM_OK) return Refuse(AutoTuneRefusal::NoSafeGains);
    w_.Advance(1);

    // Sent before stored: gains the board refuses are not kept either.
    w_.Stage(IDS_TUNE_SENDING_GAINS);
    if (w_.Cancelled()) return Abandon(0);
    if (const int32_t status = SendGains(board_, axis_, gains)) return Abandon(status);
    if (w_.Inputs().saveGains) {
        w_.Stage(IDS_TUNE_SAVING_GAINS);
        if (const int32_t status = SaveGains(board_, axis_, gains, w_.Inputs().smoothness)) return Abandon(status);
    }
    auto tuned = std::make_unique<CAutoTuneGainsResult>();
    tuned->axis = w_.Inputs().axis;
    tuned->gains = gains;
    w_.Post(std::move(tuned));
    auto outcome = std::make_unique<CAutoTuneOutcomeResult>();
    outcome->axis = w_.Inputs().axis;
    outcome->lowered = design.lowered;
    outcome->phaseMargin = design.margins.phase.value_or(0.0);
    outcome->gainMargin = design.margins.gain.value_or(std::numeric_limits<double>::infinity());
    outcome->crossover = design.margins.crossover;
    w_.Post(std::move(outcome));

    // The tuned loop's own step, for the Step Response page, its time found on the axis fitted.
    std::vector<double> verification(kAutoTuneSamples, 0.0);
    const int32_t checked = AcquireStepResponse(w_, board_, axis_, distance, verification);
    w_.ReportError(checked);
    if (checked == 0 && !w_.Cancelled()) {
        StepFit located;
        const RecordedStep recording{verification, kAutoTuneSamplePeriodMs * 0.001, distance};
        const bool found = LocateRecordedStep(recording, timing_, ServoLawOf(gains), fit.motor, located) == TM_OK;
        w_.Post(StepResultOf(w_.Inputs().axis, verification, distance, kAutoTuneSamplePeriodMs, timing_,
                             found ? &located : nullptr));
    }
    w_.ReportError(qvmcdrev::drev_load_step_response(board_, axis_, 0, kAutoTuneInputVector));
    w_.Advance(1);
}

}  // namespace

int32_t ScaleProposedGains(const PidGains& proposal, const AutoTuneSettings& settings, ServoTuneGains& gains) {
    double kp = proposal.proportionalGain;
    double ki = proposal.integralGain;
    double kd = proposal.derivativeGain;
    double td = proposal.derivativeSamplingPeriod;
    double kv = 0.0;
    const double ratio = settings.gainRateRatio;
    if (ratio == 0.0 || !std::isfinite(ratio)) {
        ki = 0.0;
        kd = 0.0;
    } else {
        ki /= ratio;
        kd *= ratio;
    }
    const AutoTuneGainLimits& max = settings.limits;
    kp = AutoTuneAtMost(kp, max.kp);
    ki = AutoTuneAtMost(ki, max.ki);
    if (settings.secondaryFeedback == 0) {
        kd = AutoTuneAtMost(kd, max.kd);
    } else {
        kv = AutoTuneAtMost(kd, max.kv);
        kd = 0.0;
    }
    td = AutoTuneAtMost(td, max.td);
    for (double* g : {&kp, &ki, &kd, &td}) *g = std::max(*g, 0.0);
    for (double g : {kp, ki, kd, td, kv})
        if (!std::isfinite(g)) return kAutoTuneNoGains;
    kp = AutoTuneWordValue(kp);
    if (kp == 0.0) return kAutoTuneNoGains;
    gains.proportionalGain = kp;
    gains.integralGain = AutoTuneWordValue(ki);
    gains.derivativeGain = AutoTuneWordValue(kd);
    gains.derivativeSamplingPeriod = AutoTuneWordValue(td);
    gains.velocityGain = AutoTuneWordValue(kv);
    gains.accelerationFeedforwardGain = 0.0;
    gains.velocityFeedforwardGain = 0.0;
    return 0;
}

int32_t PrepareAxis(int32_t board, int32_t axis, double kp) {
    if (int32_t st = qvmcdrev::drev_reset_pos(board, axis, 0, 0, kAutoTuneInputVector)) return st;
    if (int32_t st = qvmcdrev::drev_set_op_mode(board, axis, kAutoTuneAbsoluteMode)) return st;
    if (int32_t st = qvmcdrev::drev_load_target_pos(board, axis, 0, kAutoTuneInputVector)) return st;
    const int32_t word = kp > 0.0 ? static_cast<int32_t>(AutoTuneWordValue(kp)) : 100;
    if (int32_t st = qvmcdrev::drev_load_single_pid_parameter(board, axis, kAutoTuneKpType, word, kAutoTuneInputVector))
        return st;
    for (int32_t type : kAutoTuneClearedTypes)
        if (int32_t st = qvmcdrev::drev_load_single_pid_parameter(board, axis, type, 0, kAutoTuneInputVector))
            return st;
    return qvmcdrev::drev_start(board, axis, 0);
}

int32_t AcquireStepResponse(CTuneWorker& worker, int32_t board, int32_t axis, double distance,
                            std::span<double> samples, bool* runaway) {
    // From this sample on (150 ms after the step) a loop that holds has the axis within half
    // the step of it.
    constexpr int32_t kWatchFrom = (kAutoTuneLeadMs + 150) / kAutoTuneSamplePeriodMs;
    if (runaway) *runaway = false;
    if (samples.size() < static_cast<std::size_t>(kAutoTuneSamples) || axis < 1 || axis > 15) return kAutoTuneNoGains;
    if (int32_t st = qvmcdrev::drev_acquire_trajectory_data(board, 1 << axis, kAutoTuneSamples, kAutoTuneSamplePeriodMs))
        return st;
    worker.Sleep(kAutoTuneLeadMs);
    const int32_t step = AutoTuneCounts(distance);
    if (int32_t st = qvmcdrev::drev_load_step_response(board, axis, step, kAutoTuneInputVector)) return st;
    worker.Sleep(kAutoTuneSettleMs);
    if (worker.Cancelled()) return 0;
    bool reached = false;  // half the step: an axis that never gets there is slow, not running away
    for (int32_t i = 0; i < kAutoTuneSamples; ++i) {
        int32_t data[2] = {};
        if (int32_t st = qvmcdrev::drev_read_trajectory_data_rtn(board, data)) return st;
        samples[static_cast<std::size_t>(i)] = data[0];
        if (worker.Cancelled()) return 0;
        const double off = std::fabs(static_cast<double>(data[0]) - step);
        reached = reached || off <= 0.5 * std::fabs(step);
        if (runaway && reached && i >= kWatchFrom && off > 0.5 * std::fabs(step)) {
            *runaway = true;
            return 0;
        }
        worker.Sleep(kAutoTuneSamplePeriodMs);
    }
    return 0;
}

int32_t WaitForRest(CTuneWorker& worker, int32_t board, int32_t axis, bool& rested) {
    constexpr uint32_t kPollMs = 10;
    rested = false;
    int32_t last = 0;
    if (int32_t st = qvmcdrev::drev_read_pos_rtn(board, axis, &last)) return st;
    uint32_t still = 0;
    for (uint32_t waited = 0; waited < kAutoTuneRestLimitMs && still < kAutoTuneRestMs && !worker.Cancelled();
         waited += kPollMs) {
        worker.Sleep(kPollMs);
        int32_t now = 0;
        if (int32_t st = qvmcdrev::drev_read_pos_rtn(board, axis, &now)) return st;
        still = now == last ? still + kPollMs : 0;
        last = now;
    }
    rested = still >= kAutoTuneRestMs && !worker.Cancelled();
    return 0;
}

int32_t RecordAxisStep(CTuneWorker& worker, int32_t board, int32_t axis, double distance, std::span<double> samples,
                       double& kp, bool& killed) {
    kp = 0.0;
    killed = false;
    for (double candidate : kAutoTuneRecordingGains) {
        if (int32_t st = PrepareAxis(board, axis, candidate)) return st;
        bool rested = false;
        if (int32_t st = WaitForRest(worker, board, axis, rested)) return st;
        if (worker.Cancelled()) return 0;
        if (!rested) continue;
        bool runaway = false;
        if (int32_t st = AcquireStepResponse(worker, board, axis, distance, samples, &runaway)) return st;
        if (worker.Cancelled()) return 0;
        // A following error past the axis's limit kills it: its recording shows no loop,
        // and another gain would only take the same step again.
        uint16_t status = 0;
        if (int32_t st = qvmcdrev::drev_read_axis_status_rtn(board, axis, &status)) return st;
        if (status & kAutoTuneMotorOff) {
            killed = true;
            return 0;
        }
        if (!runaway) {
            kp = candidate;
            return 0;
        }
        // The loop oscillates: its step ends now, and the next gain calms the axis.
        if (int32_t st = qvmcdrev::drev_load_step_response(board, axis, 0, kAutoTuneInputVector)) return st;
    }
    return 0;
}

int32_t IdentifyRecordedAxis(std::span<const double> samples, double distance, double recordingKp,
                             const ServoTiming& timing, StepFit& fit) {
    ServoLaw recording;
    recording.kp = recordingKp;
    const double counts = AutoTuneCounts(distance);
    if (counts == 0.0) return TM_NO_STEP;  // no step was commanded
    const RecordedStep step{samples, kAutoTuneSamplePeriodMs * 0.001, counts};
    return FitRecordedStep(step, timing, recording, fit);
}

std::unique_ptr<CTuneStepResult> StepResultOf(uint32_t axis, std::span<const double> samples, double distance,
                                              int32_t samplePeriodMs, const ServoTiming& timing, const StepFit* fit) {
    auto step = std::make_unique<CTuneStepResult>();
    step->axis = axis;
    step->samples.assign(samples.begin(), samples.end());
    step->stepSize = distance;
    step->samplePeriodMs = samplePeriodMs;
    if (fit) step->stepAtMs = fit->StepTime(timing) * 1000.0;
    return step;
}

int32_t SaveGains(int32_t board, int32_t axis, const ServoTuneGains& gains, double smoothness) {
    const auto resource = static_cast<uint32_t>(axis);
    const struct {
        uint32_t attribute;
        double value;
    } writes[] = {{SETTING_KP, gains.proportionalGain},
                  {SETTING_KI, gains.integralGain},
                  {SETTING_KD, gains.derivativeGain},
                  {SETTING_KV, gains.velocityGain},
                  {SETTING_VFF, gains.velocityFeedforwardGain},
                  {SETTING_AFF, gains.accelerationFeedforwardGain},
                  {SETTING_TD, gains.derivativeSamplingPeriod},
                  {SETTING_TUNE_SMOOTHNESS, smoothness}};
    for (const auto& write : writes)
        if (int32_t st = qvmcinit::set_f64(board, resource, write.attribute, write.value)) return st;
    if (int32_t st = qvmcinit::set_u32(board, resource, SETTING_TUNE_METHOD, kAutoTuneMethodAutomatic)) return st;
    if (int32_t st = qvmcinit::set_u32(board, 0, SETTING_SAVE_STATE, kAutoTuneSaveMark)) return st;
    return qvmcinit::save(board);
}

int32_t SendGains(int32_t board, int32_t axis, const ServoTuneGains& gains) {
    ServoGainWords words{};
    if (ServoGainWordsOf(gains, &words) != 0) return kAutoTuneNoGains;
    return qvmcdrev::drev_load_pid_parameters(board, axis, words.data(), kAutoTuneInputVector);
}

int32_t ReadStoredGains(int32_t board, int32_t axis, ServoTuneGains& gains) {
    const auto resource = static_cast<uint32_t>(axis);
    gains = ServoTuneGains{};
    const struct {
        uint32_t attribute;
        double* value;
    } reads[] = {{SETTING_KP, &gains.proportionalGain},
                 {SETTING_KI, &gains.integralGain},
                 {SETTING_KD, &gains.derivativeGain},
                 {SETTING_KV, &gains.velocityGain},
                 {SETTING_TD, &gains.derivativeSamplingPeriod},
                 {SETTING_AFF, &gains.accelerationFeedforwardGain},
                 {SETTING_VFF, &gains.velocityFeedforwardGain}};
    for (const auto& read : reads)
        if (qvmcinit::get_f64(board, resource, read.attribute, read.value) != 0) *read.value = 0.0;
    const int32_t status = qvmcinit::get_f64(board, resource, SETTING_ILIM, &gains.integrationLimit);
    if (status != 0) gains.integrationLimit = 0.0;
    return status;
}

void AutoTuneThread(CTuneWorker& worker, const AutoTuneSettings& settings) {
    if (worker.Cancelled()) return;
    if (settings.startStatus != 0) return worker.ReportError(settings.startStatus);
    if (worker.Cancelled() || settings.olderFamily != 0) return;
    AutoTuneRunSteps(worker, settings).Run();
}
