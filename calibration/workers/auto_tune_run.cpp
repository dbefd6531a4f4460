#include "auto_tune_run.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "calibration_resource.h"
#include "core/clock.h"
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
          axis_(static_cast<int32_t>(worker.Inputs().axis)) {}

    void Run();

private:
    // Shows `status` (0: none) and loads the starting gains back.
    void Abandon(int32_t status) {
        w_.ReportError(status);
        w_.ReportError(SendGains(board_, axis_, s_.startGains));
    }
    // Steps 2 to 4 of the identification: the recorded loop, the axis without it, new gains.
    int32_t Identify(std::span<const double> samples, TransferFunction& loop);

    CTuneWorker& w_;
    const AutoTuneSettings& s_;
    const int32_t board_;
    const int32_t axis_;
    double stepAt_ = 0.0;  // when the recording's step reached the axis, in samples
};

int32_t AutoTuneRunSteps::Identify(std::span<const double> samples, TransferFunction& loop) {
    std::vector<double> output;
    output.reserve(samples.size());
    for (double sample : samples) {
        output.push_back(sample);
        if (w_.Cancelled()) return 0;
    }
    w_.Advance(2);
    w_.Stage(IDS_TUNE_IDENTIFYING);
    const int32_t identified =
        IdentifyRecordedAxis(output, stepAt_, w_.Inputs().distance, kAutoTuneRecordingKp, loop);
    w_.Sleep(kAutoTuneIdentifiedMs);
    if (w_.Cancelled()) return 0;
    if (identified != TM_OK) return kAutoTuneNoGains;

    w_.Advance(2);
    w_.Stage(IDS_TUNE_TRANSFER_FUNCTION);
    auto model = std::make_unique<CAutoTuneModelResult>();
    model->axis = w_.Inputs().axis;
    model->loop = loop;
    w_.Post(std::move(model));
    return 0;
}

void AutoTuneRunSteps::Run() {
    if (const int32_t status = PrepareAxis(board_, axis_, kAutoTuneRecordingKp)) return Abandon(status);
    w_.Stage(IDS_TUNE_ACQUIRING);
    w_.Advance(2);
    std::vector<double> samples(kAutoTuneSamples, 0.0);
    if (const int32_t status = AcquireStepResponse(w_, board_, axis_, w_.Inputs().distance, samples, &stepAt_))
        return Abandon(status);
    if (w_.Cancelled()) return Abandon(0);

    TransferFunction loop{};
    if (const int32_t status = Identify(samples, loop)) return Abandon(status);
    if (w_.Cancelled()) return Abandon(0);

    w_.Advance(2);
    w_.Stage(IDS_TUNE_OPTIMAL_GAINS);
    if (HWND progress = w_.ProgressWindow()) SetFocus(progress);
    PidGains proposal{};
    const int32_t searched = OptimalGains(loop, proposal, w_.Inputs().smoothness, [this] { return w_.Cancelled(); });
    if (searched == TM_CANCELLED || w_.Cancelled()) return Abandon(0);
    if (searched != TM_OK) return Abandon(kAutoTuneNoGains);

    ServoTuneGains gains = s_.startGains;
    gains.answered = 1;
    if (const int32_t status = ScaleProposedGains(proposal, s_, gains)) return Abandon(status);
    if (w_.Cancelled()) return Abandon(0);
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

    // The tuned loop's own step, for the Step Response page.
    std::vector<double> verification(kAutoTuneSamples, 0.0);
    w_.ReportError(AcquireStepResponse(w_, board_, axis_, w_.Inputs().distance, verification));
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
                            std::span<double> samples, double* stepAt) {
    if (samples.size() < static_cast<std::size_t>(kAutoTuneSamples) || axis < 1 || axis > 15) return kAutoTuneNoGains;
    if (int32_t st = qvmcdrev::drev_acquire_trajectory_data(board, 1 << axis, kAutoTuneSamples, kAutoTuneSamplePeriodMs))
        return st;
    // The board samples from the moment it took the recording; the step reaches the axis
    // when the board takes it. Both are timed as the calls return.
    const plat::Clock::Micros recording = plat::Clock::now();
    worker.Sleep(kAutoTuneLeadMs);
    if (int32_t st = qvmcdrev::drev_load_step_response(board, axis, AutoTuneCounts(distance), kAutoTuneInputVector))
        return st;
    if (stepAt)
        *stepAt = static_cast<double>(plat::Clock::now() - recording) / (kAutoTuneSamplePeriodMs * 1000.0);
    worker.Sleep(kAutoTuneSettleMs);
    if (worker.Cancelled()) return 0;
    for (int32_t i = 0; i < kAutoTuneSamples; ++i) {
        int32_t data[2] = {};
        if (int32_t st = qvmcdrev::drev_read_trajectory_data_rtn(board, data)) return st;
        samples[static_cast<std::size_t>(i)] = data[0];
        if (worker.Cancelled()) return 0;
        worker.Sleep(kAutoTuneSamplePeriodMs);
    }
    auto step = std::make_unique<CTuneStepResult>();
    step->axis = static_cast<uint32_t>(axis);
    step->samples.assign(samples.begin(), samples.begin() + kAutoTuneSamples);
    step->stepSize = distance;
    step->samplePeriodMs = kAutoTuneSamplePeriodMs;
    worker.Post(std::move(step));
    return 0;
}

int32_t IdentifyRecordedAxis(std::span<const double> samples, double stepAt, double distance, double recordingKp,
                             TransferFunction& axis) {
    std::vector<double> output(samples.begin(), samples.end());
    if (output.empty()) return TM_TOO_FEW_POINTS;
    output[0] = 0.0;
    std::vector<double> input(output.size());
    int32_t status = RecordedStepInput(output, stepAt, distance, recordingKp, kDriveLimitWords, input);
    if (status != TM_OK) return status;
    TransferFunction plant{};
    plant.numeratorCount = plant.denominatorCount = 4;
    status = SystemIdentification(input, output, static_cast<int32_t>(output.size()), kAutoTuneSamplePeriodMs, plant);
    if (status != TM_OK) return status;
    const double recording[] = {recordingKp, 0.0, 0.0, 1.0};
    return LoopTransferFunction(recording, plant, axis);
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
