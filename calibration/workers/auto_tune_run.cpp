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

// A recording whose axis has not come within this share of the step by the end of what the
// fit weighs was too gentle to be fitted.
constexpr double kAutoTuneGentleShare = 0.9;
// The gain of a too gentle recording is raised by this.
constexpr double kAutoTuneGentleRaise = 4.0;
// The settled band: this share of the step, at least a count.
constexpr double kAutoTuneBandShare = 0.02;

// The run's steps from the preparation of the axis on: each failure or stop from then on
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
    // Loads the gains the axis had back; a failure is shown. 0 or its status.
    int32_t PutBack() {
        const int32_t status = SendGains(board_, axis_, s_.standingGains.value_or(s_.startGains));
        w_.ReportError(status);
        return status;
    }
    // Shows `status` (0: none) and loads the gains the axis had back.
    void Abandon(int32_t status) {
        w_.ReportError(status);
        PutBack();
    }
    // Stopped by the user or by the page going: the gains the axis had back, and the page
    // told so once they are.
    void Stop() {
        if (PutBack() != 0) return;
        auto stopped = std::make_unique<CTuneStoppedResult>();
        stopped->axis = w_.Inputs().axis;
        w_.Post(std::move(stopped));
    }
    // No gains are proposed: why, then the failure, and the starting gains back.
    void Refuse(AutoTuneRefusal reason) {
        auto refusal = std::make_unique<CAutoTuneRefusalResult>();
        refusal->axis = w_.Inputs().axis;
        refusal->reason = reason;
        refusal->modelRefused = RefusesTheModel(reason);
        w_.Post(std::move(refusal));
        Abandon(kAutoTuneNoGains);
    }
    // The gains of the 60-degree design for the axis fitted, as the board will hold them.
    int32_t Design(const StepFit& fit, ServoTuneGains& gains, ServoDesign& design);
    // The proposed gains on the board and their own small step from rest, with the runaway
    // guard, held against what the axis fitted predicts: 0 with `passed`, else `refusal`
    // saying why they failed, and the step's record, as far as it went, in `check`; or the
    // first failing status.
    int32_t Check(const ServoTuneGains& gains, const StepFit& fit, double recordingDistance, bool& passed,
                  AutoTuneRefusal& refusal, std::unique_ptr<CTuneStepResult>& check);

    CTuneWorker& w_;
    const AutoTuneSettings& s_;
    const int32_t board_;
    const int32_t axis_;
    const ServoTiming timing_;
};

int32_t AutoTuneRunSteps::Design(const StepFit& fit, ServoTuneGains& gains, ServoDesign& design) {
    const RealizeServoGains realize = [this, &gains](const PidGains& proposal, ServoLaw& words) {
        ServoTuneGains held = s_.startGains;
        held.answered = 1;
        if (ScaleProposedGains(proposal, s_, held) != 0) return false;
        words = ServoLawOf(held);
        gains = held;
        return true;
    };
    // The safe margins kept around every motor the recording could not tell from the one fitted.
    const AxisMotor alike[] = {fit.fastest, fit.slowest};
    const int32_t status = DesignServoGains(fit.motor, timing_, w_.Inputs().smoothness, realize, design,
                                            [this] { return w_.Cancelled(); }, alike);
    if (status != TM_OK) return status;
    // The words judged last need not be the design's: form the design's again.
    return realize(design.proposal, design.words) ? TM_OK : TM_NO_GAINS;
}

int32_t AutoTuneRunSteps::Check(const ServoTuneGains& gains, const StepFit& fit, double recordingDistance,
                                bool& passed, AutoTuneRefusal& refusal, std::unique_ptr<CTuneStepResult>& check) {
    passed = false;
    refusal = AutoTuneRefusal::CheckFailed;
    if (const int32_t status = SendGains(board_, axis_, gains)) return status;
    const double distance = CheckDistance(recordingDistance, gains.proportionalGain);
    const double band = SettledBand(distance);
    bool rested = false;
    if (const int32_t status = WaitForRest(w_, board_, axis_, rested, band)) return status;
    if (w_.Cancelled()) return 0;
    // A loop that does not hold the axis still, or lets it be killed, fails (and takes no step:
    // a step would energise a killed axis again).
    uint16_t held = 0;
    if (const int32_t status = qvmcdrev::drev_read_axis_status_rtn(board_, axis_, &held)) return status;
    if (held & kAutoTuneMotorOff) refusal = AutoTuneRefusal::CheckKilled;
    if (!rested || (held & kAutoTuneMotorOff)) return 0;
    w_.Stage(IDS_TUNE_ACQUIRING);
    std::vector<double> samples(kAutoTuneSamples, 0.0);
    bool runaway = false;
    int32_t taken = 0;
    const int32_t periodMs = CheckSamplePeriodMs(timing_.tick);
    if (const int32_t status = AcquireStepResponse(w_, board_, axis_, distance, samples, &runaway, &taken, periodMs))
        return status;
    if (w_.Cancelled()) return 0;
    // Killed: read before the step ends, which would energise the axis again. A killed axis is
    // left off where it stopped, as a killed recording leaves it.
    uint16_t axisStatus = 0;
    if (const int32_t status = qvmcdrev::drev_read_axis_status_rtn(board_, axis_, &axisStatus)) return status;
    const bool killed = (axisStatus & kAutoTuneMotorOff) != 0;
    if (!killed)
        if (const int32_t status = qvmcdrev::drev_load_step_response(board_, axis_, 0, kAutoTuneInputVector))
            return status;
    samples.resize(static_cast<std::size_t>(std::max(taken, 0)));
    const ServoLaw law = ServoLawOf(gains);
    const RecordedStep recording{samples, periodMs * 0.001, distance};
    // What the axis fitted, and the motors it could not be told from, predict for the step.
    const AxisMotor motors[] = {fit.motor, fit.fastest, fit.slowest};
    int32_t stepTick = 0;
    std::vector<std::vector<double>> predicted;
    const bool foretold =
        PredictRecordedStep(recording, timing_, law, fit.motor, motors, stepTick, predicted) == TM_OK;
    check = StepResultOf(w_.Inputs().axis, samples, distance, periodMs, timing_, nullptr);
    if (foretold) check->stepAtMs = stepTick * timing_.tick * 1000.0;
    if (killed) {
        refusal = AutoTuneRefusal::CheckKilled;
        return 0;
    }
    // Settled: within the band of the step for the last second of the recording.
    const auto settledFrom =
        static_cast<std::size_t>(kAutoTuneSamples - static_cast<int32_t>(kAutoTuneCheckSettledMs) / periodMs);
    bool settled = !runaway && taken == kAutoTuneSamples;
    for (std::size_t k = settledFrom; settled && k < samples.size(); ++k)
        settled = std::fabs(samples[k] - distance) <= band;
    // Up to there, as the axis fitted predicts it.
    const double allowed = std::max(kAutoTuneCheckCounts, kAutoTuneCheckShare * std::fabs(distance));
    const bool likeTheModel = foretold && CheckStepExcess(samples, predicted, settledFrom) <= allowed;
    // The axis comes back to rest at 0 once the step has ended, whatever the step showed, so
    // that the gains put back for a refusal take it at rest.
    bool back = false;
    if (const int32_t status = WaitForRest(w_, board_, axis_, back, band)) return status;
    if (w_.Cancelled()) return 0;
    if (settled && back && !likeTheModel) refusal = AutoTuneRefusal::CheckDiffers;
    passed = settled && back && likeTheModel;
    return 0;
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
    AutoTuneRecording recording;
    if (const int32_t status = RecordAxis(w_, board_, axis_, w_.Inputs().distance, s_.followingLimit,
                                          s_.followingLimitMost, timing_, recording))
        return Abandon(status);
    if (w_.Cancelled()) return Stop();
    if (!recording.samples.empty()) {
        auto step = StepResultOf(w_.Inputs().axis, recording.samples, recording.distance, kAutoTuneSamplePeriodMs,
                                 timing_, recording.refusal ? nullptr : &recording.fit);
        if (recording.refusal) step->verdict = StepVerdict::Refused;
        w_.Post(std::move(step));
    }
    if (recording.refusal) return Refuse(*recording.refusal);

    w_.Advance(2);
    w_.Stage(IDS_TUNE_IDENTIFYING);
    w_.Sleep(kAutoTuneIdentifiedMs);
    if (w_.Cancelled()) return Stop();

    w_.Advance(2);
    w_.Stage(IDS_TUNE_TRANSFER_FUNCTION);

    w_.Advance(2);
    w_.Stage(IDS_TUNE_OPTIMAL_GAINS);
    if (HWND progress = w_.ProgressWindow()) SetFocus(progress);
    ServoTuneGains gains{};
    ServoDesign design;
    const int32_t designed = Design(recording.fit, gains, design);
    if (designed == TM_CANCELLED || w_.Cancelled()) return Stop();
    if (designed != TM_OK) return Refuse(AutoTuneRefusal::NoSafeGains);
    w_.Advance(1);

    // Checked before kept: the gains go to the board for a small step of their own, which
    // they must take as the axis fitted predicts, settle and come back from before anything
    // is stored or the model is handed on.
    w_.Stage(IDS_TUNE_SENDING_GAINS);
    if (w_.Cancelled()) return Stop();
    bool passed = false;
    AutoTuneRefusal refused = AutoTuneRefusal::CheckFailed;
    std::unique_ptr<CTuneStepResult> check;
    if (const int32_t status = Check(gains, recording.fit, recording.distance, passed, refused, check))
        return Abandon(status);
    if (w_.Cancelled()) return Stop();
    if (!passed) {
        if (check) {  // the step that failed, as far as it went
            check->verdict = StepVerdict::Refused;
            w_.Post(std::move(check));
        }
        return Refuse(refused);
    }
    if (w_.Inputs().saveGains) {
        w_.Stage(IDS_TUNE_SAVING_GAINS);
        if (const int32_t status = SaveGains(board_, axis_, gains, w_.Inputs().smoothness)) return Abandon(status);
    }
    if (check) w_.Post(std::move(check));
    auto model = std::make_unique<CAutoTuneModelResult>();
    model->axis = w_.Inputs().axis;
    model->loop = MotorTransferFunction(recording.fit.motor);
    w_.Post(std::move(model));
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
                            std::span<double> samples, bool* runaway, int32_t* taken, int32_t periodMs) {
    if (runaway) *runaway = false;
    if (taken) *taken = 0;
    if (samples.size() < static_cast<std::size_t>(kAutoTuneSamples) || axis < 1 || axis > 15 || periodMs < 1)
        return kAutoTuneNoGains;
    // From this sample on (150 ms after the step) a loop that holds has the axis within half
    // the step of it.
    const int32_t watchFrom = (static_cast<int32_t>(kAutoTuneLeadMs) + 150) / periodMs;
    if (int32_t st = qvmcdrev::drev_acquire_trajectory_data(board, 1 << axis, kAutoTuneSamples, periodMs)) return st;
    worker.Sleep(kAutoTuneLeadMs);
    // Stopped meanwhile: no step is taken.
    if (worker.Cancelled()) return 0;
    // The step goes from where the axis rests, and the positions are counted from there.
    int32_t from = 0;
    if (int32_t st = qvmcdrev::drev_read_pos_rtn(board, axis, &from)) return st;
    const int32_t step = AutoTuneCounts(distance);
    const int32_t command = AutoTuneCounts(static_cast<double>(from) + step);
    if (int32_t st = qvmcdrev::drev_load_step_response(board, axis, command, kAutoTuneInputVector)) return st;
    worker.Sleep(kAutoTuneSettleMs);
    if (worker.Cancelled()) return 0;
    bool reached = false;  // half the step: an axis that never gets there is slow, not running away
    for (int32_t i = 0; i < kAutoTuneSamples; ++i) {
        int32_t data[2] = {};
        if (int32_t st = qvmcdrev::drev_read_trajectory_data_rtn(board, data)) return st;
        const double position = static_cast<double>(data[0]) - from;
        samples[static_cast<std::size_t>(i)] = position;
        if (taken) *taken = i + 1;
        if (worker.Cancelled()) return 0;
        const double off = std::fabs(position - step);
        reached = reached || off <= 0.5 * std::fabs(step);
        if (runaway && reached && i >= watchFrom && off > 0.5 * std::fabs(step)) {
            *runaway = true;
            return 0;
        }
        worker.Sleep(static_cast<uint32_t>(periodMs));
    }
    return 0;
}

double SettledBand(double distance) {
    const double share = std::isfinite(distance) ? kAutoTuneBandShare * std::fabs(distance) : 0.0;
    return std::max(1.0, share);
}

int32_t WaitForRest(CTuneWorker& worker, int32_t board, int32_t axis, bool& rested, double band) {
    constexpr uint32_t kPollMs = 10;
    constexpr std::size_t kWindow = kAutoTuneRestMs / kPollMs + 1;  // the reads of one rest
    rested = false;
    if (!(band >= 1.0)) band = 1.0;
    std::vector<int32_t> window;
    window.reserve(kWindow);
    // At rest: over the window the axis stays within the band of its hold (0), as a step
    // response settles, or within a count of itself (held off its hold, or dithering).
    const auto atRest = [&] {
        if (window.size() < kWindow) return false;
        const auto [low, high] = std::minmax_element(window.begin(), window.end());
        const double off = std::max(std::fabs(static_cast<double>(*low)), std::fabs(static_cast<double>(*high)));
        return off <= band || static_cast<double>(*high) - *low <= 1.0;
    };
    for (uint32_t waited = 0; !worker.Cancelled(); waited += kPollMs) {
        int32_t now = 0;
        if (int32_t st = qvmcdrev::drev_read_pos_rtn(board, axis, &now)) return st;
        if (window.size() == kWindow) window.erase(window.begin());
        window.push_back(now);
        if (atRest()) break;
        if (waited >= kAutoTuneRestLimitMs) return 0;
        worker.Sleep(kPollMs);
    }
    rested = !worker.Cancelled();
    return 0;
}

int32_t CheckSamplePeriodMs(double tick) {
    const double tickMs = tick * 1000.0;
    if (!(tickMs >= 1.0) || !std::isfinite(tickMs)) return kAutoTuneCheckSamplePeriodMs;
    const auto shortest = std::max(kAutoTuneCheckSamplePeriodMs, static_cast<int32_t>(std::ceil(tickMs - 1e-9)));
    // The loop update periods give ticks of whole half milliseconds: a whole number of them
    // is found within two ticks.
    for (int32_t period = shortest; period <= 2 * shortest; ++period) {
        const double ticks = period / tickMs;
        if (std::fabs(ticks - std::round(ticks)) < 1e-6) return period;
    }
    return shortest;
}

double FirstRecordingGain(double tick) {
    if (!(tick > 0.0) || !std::isfinite(tick)) return 1.0;
    return std::max(1.0, std::trunc(kAutoTuneFirstGainSeconds / tick));
}

double RecordingGainFor(const AxisMotor& motor, const ServoTiming& timing) {
    SampledAxis sampled;
    if (!motor.Usable() || sampled.Form(MotorTransferFunction(motor), timing) != TM_OK) return 0.0;
    ServoLaw unit;
    unit.kp = 1.0;
    const ServoMargins margins = ServoLoopMargins(sampled, unit);
    if (!margins.gain) return 0.0;
    const double ultimate = std::pow(10.0, *margins.gain / 20.0);
    const double gain = std::trunc(kAutoTuneRecordingShare * ultimate);
    return std::isfinite(gain) ? std::clamp(gain, 1.0, kAutoTuneLargestWord) : 0.0;
}

bool StepFitsFollowingLimit(double step, double followingLimit) {
    return std::fabs(step) + SettledBand(step) <= followingLimit;
}

double RecordingDistance(double distance, double followingLimit) {
    const double step = AutoTuneCounts(distance);
    if (!(followingLimit > 0.0) || !std::isfinite(followingLimit)) return step;
    if (StepFitsFollowingLimit(step, followingLimit)) return step;
    // The largest step that leaves the band between it and the limit.
    const double room = std::floor(std::min(followingLimit - 1.0, followingLimit / (1.0 + kAutoTuneBandShare)));
    return std::copysign(std::max(1.0, room), step == 0.0 ? 1.0 : step);
}

std::optional<double> RunawayReach(std::span<const double> samples, double step, double followingLimit) {
    const double limit = followingLimit > 0.0 && std::isfinite(followingLimit) ? followingLimit : 0.0;
    if (!std::isfinite(step)) return std::nullopt;
    const double bound = std::fabs(step) + limit;
    std::optional<double> farthest;
    for (const double position : samples)
        if (std::isfinite(position) && (!farthest || std::fabs(position - step) > std::fabs(*farthest - step)))
            farthest = position;
    if (!farthest || !(std::fabs(*farthest - step) > bound)) return std::nullopt;
    return farthest;
}

namespace {

// Whether a recording's axis had come near its step by the end of what the fit weighs.
bool AutoTuneCameNear(std::span<const double> samples, double distance) {
    const std::size_t last = std::min<std::size_t>(samples.size(), kFitSamples);
    if (last == 0 || distance == 0.0) return true;
    return samples[last - 1] / distance >= kAutoTuneGentleShare;
}

}  // namespace

int32_t RecordAxis(CTuneWorker& worker, int32_t board, int32_t axis, double distance, double followingLimit,
                   double followingLimitMost, const ServoTiming& timing, AutoTuneRecording& out) {
    out = AutoTuneRecording{};
    out.samples.assign(kAutoTuneSamples, 0.0);
    double kp = FirstRecordingGain(timing.tick);
    bool lowered = false, ranAway = false;
    // The recording fitted before a raise: kept when the stiffer one cannot be used.
    std::optional<AutoTuneRecording> fitted;
    std::optional<AutoTuneRefusal> refusal;
    // Nothing more can be tried: the fitted recording, else why none holds (with the last
    // recording when it shows that).
    const auto giveUp = [&](AutoTuneRefusal why, bool shown = false) {
        const int recordings = out.recordings;
        if (fitted) {
            out = std::move(*fitted);
        } else {
            out.kp = 0.0;
            if (!shown) out.samples.clear();
            out.refusal = why;
        }
        out.recordings = recordings;
        return 0;
    };
    // A calmer loop for the next recording; false when Kp is 1 already or a fitted one waits.
    const auto lower = [&](AutoTuneRefusal why) {
        refusal = why;
        if (kp <= 1.0 || fitted) return false;
        kp = std::max(1.0, std::trunc(kp / 2.0));
        lowered = true;
        return true;
    };
    const auto raise = [&](double to) {
        if (lowered || fitted || !(to > kp)) return false;
        if (out.identified == TM_OK) fitted = out;
        kp = std::min(kAutoTuneLargestWord, to);
        return true;
    };
    while (out.recordings < kAutoTuneMostRecordings) {
        if (int32_t st = PrepareAxis(board, axis, kp)) return st;
        bool rested = false;
        out.distance = RecordingDistance(distance, followingLimit);
        if (int32_t st = WaitForRest(worker, board, axis, rested, SettledBand(out.distance))) return st;
        if (worker.Cancelled()) return 0;
        // An axis killed while held (its loop hummed past the following-error limit, or
        // something pushed it there) takes no step: a step would energise it again.
        uint16_t held = 0;
        if (int32_t st = qvmcdrev::drev_read_axis_status_rtn(board, axis, &held)) return st;
        if (held & kAutoTuneMotorOff) {
            fitted.reset();
            return giveUp(AutoTuneRefusal::NeverRested);
        }
        // The loop may oscillate on its own at this gain: the next, lower one. An axis that
        // ran away at a higher gain and rests at none oscillates under the board's loop.
        if (!rested) {
            const AutoTuneRefusal why = ranAway ? AutoTuneRefusal::Oscillates : AutoTuneRefusal::NeverRested;
            if (lower(why)) continue;
            return giveUp(why);
        }
        ++out.recordings;
        bool runaway = false;
        if (int32_t st = AcquireStepResponse(worker, board, axis, out.distance, out.samples, &runaway)) return st;
        if (worker.Cancelled()) return 0;
        // A following error past the axis's limit kills it: its recording shows no loop,
        // and another gain would only take the same step again. Read before the step ends,
        // which would energise the axis again.
        uint16_t status = 0;
        if (int32_t st = qvmcdrev::drev_read_axis_status_rtn(board, axis, &status)) return st;
        if (status & kAutoTuneMotorOff) {
            fitted.reset();
            // The step lies within the limit, so only a loop that swings past it is killed: at
            // the lowest gain the axis oscillates at every gain, which no higher limit mends.
            // Above it a higher limit lets the runaway guard calm the loop; where there is
            // none, the next lower gain is tried here (its hold energises the axis where it
            // stopped).
            if (kp <= 1.0) return giveUp(AutoTuneRefusal::Oscillates);
            const bool limitAtMost = followingLimitMost > 0.0 && followingLimit >= followingLimitMost;
            if (!limitAtMost) return giveUp(AutoTuneRefusal::AxisKilled);
            ranAway = true;
            if (lower(AutoTuneRefusal::Oscillates)) continue;
            return giveUp(AutoTuneRefusal::Oscillates);
        }
        // The step ends now, whatever came of it, and the axis comes back to rest at 0 before
        // it is held again (an axis held where it passes by swings past its hold).
        if (int32_t st = qvmcdrev::drev_load_step_response(board, axis, 0, kAutoTuneInputVector)) return st;
        bool back = false;
        if (int32_t st = WaitForRest(worker, board, axis, back, SettledBand(out.distance))) return st;
        if (worker.Cancelled()) return 0;
        if (runaway) {
            ranAway = true;
            if (lower(AutoTuneRefusal::Oscillates)) continue;
            return giveUp(AutoTuneRefusal::Oscillates);
        }
        out.kp = kp;
        out.identified = IdentifyRecordedAxis(out.samples, out.distance, kp, timing, out.fit);
        if (out.identified == TM_OK) {
            // Gentler than the loop needs to be seen: once more, stiffer.
            const double aim = RecordingGainFor(out.fit.motor, timing);
            if (kp < aim * (kAutoTuneRaiseBelow / kAutoTuneRecordingShare) && raise(aim)) continue;
            fitted.reset();
            return 0;
        }
        if (out.identified == TM_NO_STEP) {
            fitted.reset();
            return giveUp(AutoTuneRefusal::AxisDidNotMove, true);
        }
        // Too gentle a loop to come to the step in the time the fit weighs: a stiffer one.
        if (!AutoTuneCameNear(out.samples, out.distance) && raise(std::trunc(kp * kAutoTuneGentleRaise))) continue;
        return giveUp(AutoTuneRefusal::NotAServoAxis, true);
    }
    return giveUp(refusal.value_or(AutoTuneRefusal::NotAServoAxis));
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
    const auto write = [&]() -> int32_t {
        for (const auto& w : writes)
            if (int32_t st = qvmcinit::set_f64(board, resource, w.attribute, w.value)) return st;
        if (int32_t st = qvmcinit::set_u32(board, resource, SETTING_TUNE_METHOD, kAutoTuneMethodAutomatic)) return st;
        if (int32_t st = qvmcinit::set_u32(board, 0, SETTING_SAVE_STATE, kAutoTuneSaveMark)) return st;
        return qvmcinit::save(board);
    };
    const int32_t status = write();
    // Nothing of a refused save waits for the board's next one: a part of the gains stored
    // with the rest of another set would be gains no check has seen.
    if (status != 0) qvmcinit::discard(board);
    return status;
}

double CheckDistance(double recordingDistance, double kp) {
    const double most = std::fabs(AutoTuneCounts(recordingDistance));
    const double linear = kp > 0.0 && std::isfinite(kp) ? std::trunc(kAutoTuneCheckDrive * kServoDriveHigh / kp) : most;
    const double step = std::min(most, std::max(kAutoTuneCheckLeast, linear));
    return recordingDistance < 0.0 ? -step : step;
}

double CheckStepExcess(std::span<const double> samples, const std::vector<std::vector<double>>& predicted,
                       std::size_t end) {
    double excess = 0.0;
    for (std::size_t k = 0; k < std::min(end, samples.size()); ++k) {
        double low = std::numeric_limits<double>::infinity(), high = -low;
        for (const std::vector<double>& p : predicted) {
            if (k >= p.size()) continue;
            low = std::min(low, p[k]);
            high = std::max(high, p[k]);
        }
        if (low > high) continue;
        const double y = samples[k];
        if (!std::isfinite(y)) return std::numeric_limits<double>::infinity();
        excess = std::max({excess, low - y, y - high});
    }
    return excess;
}

bool RefusesTheModel(AutoTuneRefusal reason) {
    return reason == AutoTuneRefusal::CheckFailed || reason == AutoTuneRefusal::CheckKilled ||
           reason == AutoTuneRefusal::CheckDiffers;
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
    // Stopped before it moved anything: the page is told, the board was not touched.
    const auto stopped = [&] {
        auto result = std::make_unique<CTuneStoppedResult>();
        result->axis = worker.Inputs().axis;
        worker.Post(std::move(result));
    };
    if (worker.Cancelled()) return stopped();
    if (settings.startStatus != 0) return worker.ReportError(settings.startStatus);
    if (worker.Cancelled()) return stopped();
    if (settings.olderFamily != 0) return;
    AutoTuneRunSteps(worker, settings).Run();
}
