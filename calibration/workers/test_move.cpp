// The loop under test of the Servo Tune test moves, and the board words it becomes.
#include "test_move.h"

#include <algorithm>
#include <cmath>

#include "drev_binding.h"
#include "math/servo_tune_words.h"
#include "settings/binding.h"

namespace {

// The DAC's 16-bit range.
constexpr double kTestMoveDacLowest = -32768.0;
constexpr double kTestMoveDacHighest = 32767.0;
constexpr int32_t kTestMoveInputVector = 0xFF;
// A group of torque limits: primary minimum and maximum, secondary minimum and maximum.
constexpr int kTestMovePrimaryMinimum = 0, kTestMovePrimaryMaximum = 1;
constexpr int kTestMoveSecondaryMinimum = 2, kTestMoveSecondaryMaximum = 3;

// Asks the store for one reading of a setting, chosen by `selector` (current, minimum or maximum).
// A failed query gives 0.0 rather than an error, so callers cannot tell a failed read from a
// stored zero.
double TestMoveSettingF64(int32_t board, uint32_t axis, uint32_t selector, uint32_t attribute) {
    double value = 0;
    return qvmcinit::query_f64(board, axis, selector, attribute, &value) == 0 ? value : 0.0;
}

double TestMoveVoltsToBinary(double volts) {
    return std::clamp(volts * kServoCountsPerVolt, kTestMoveDacLowest, kTestMoveDacHighest);
}

// The inverse scale, with no clamping. A count limit outside what the DAC can reach converts to a
// volt value outside the DAC's range.
double TestMoveBinaryToVolts(double binary) { return binary / kServoCountsPerVolt; }

// The gains of the store for the axis, each 0 when it cannot be read.
void ReadStoredGains(int32_t board, uint32_t axis, ServoTuneGains& g) {
    // A failed read leaves that gain at 0.0, so a partly readable store still yields a full set of
    // gains.
    const auto read = [&](uint32_t attribute) {
        double value = 0;
        return qvmcinit::get_f64(board, axis, attribute, &value) == 0 ? value : 0.0;
    };
    g.proportionalGain = read(SETTING_KP);
    g.integralGain = read(SETTING_KI);
    g.derivativeGain = read(SETTING_KD);
    g.derivativeSamplingPeriod = read(SETTING_TD);
    g.integrationLimit = read(SETTING_ILIM);
    g.velocityFeedforwardGain = read(SETTING_VFF);
    g.accelerationFeedforwardGain = read(SETTING_AFF);
    g.velocityGain = read(SETTING_KV);
}

// The torque offsets and their limits in both units, read in the stored unit only.
void ReadStoredTorque(int32_t board, uint32_t axis, TorqueOffsetInfo& t) {
    uint32_t units = 0;
    // A failed read of the units setting falls back to 0, which is treated as volts below.
    if (qvmcinit::get_u32(board, axis, SETTING_TORQUE_UNITS, &units) != 0) units = 0;
    const bool volts = units == 0;
    // The order here must match the index constants: primary minimum and maximum, then secondary
    // minimum and maximum. TestMoveTorqueOffsets reads the maxima at indices 1 and 3.
    double limits[4] = {
        TestMoveSettingF64(board, axis, QUERY_MINIMUM, SETTING_TORQUE_OFFSET_PRIMARY),
        TestMoveSettingF64(board, axis, QUERY_MAXIMUM, SETTING_TORQUE_OFFSET_PRIMARY),
        TestMoveSettingF64(board, axis, QUERY_MINIMUM, SETTING_TORQUE_OFFSET_SECONDARY),
        TestMoveSettingF64(board, axis, QUERY_MAXIMUM, SETTING_TORQUE_OFFSET_SECONDARY),
    };
    // Each limit is stored as read in its own unit and converted into the other. So a volts store
    // keeps `voltLimits` exact and derives clamped `binaryLimits`, and a counts store does the
    // reverse.
    for (int i = 0; i < 4; ++i) {
        t.binaryLimits[i] = volts ? TestMoveVoltsToBinary(limits[i]) : limits[i];
        t.voltLimits[i] = volts ? limits[i] : TestMoveBinaryToVolts(limits[i]);
    }
    // The offsets themselves are not converted: they stay in the stored unit, and
    // TestMoveTorqueOffsets decides how to scale them from `unitsAreVolts`.
    t.primaryOffset = TestMoveSettingF64(board, axis, QUERY_CURRENT, SETTING_TORQUE_OFFSET_PRIMARY);
    t.secondaryOffset = TestMoveSettingF64(board, axis, QUERY_CURRENT, SETTING_TORQUE_OFFSET_SECONDARY);
    t.unitsAreVolts = volts ? 1 : 0;
}

// One offset as a board word: scaled, held to its binary range, truncated and held to 16
// bits; false when a value is not finite.
bool TestMoveOffsetWord(double offset, double scale, double lowest, double highest, int32_t* word) {
    // Example: offset 2 with scale 3276.7 gives 6553.4 before the limits are applied. A scale of 0
    // turns any finite offset into 0, which is then held inside the limits.
    double value = offset * scale;
    // The limits are checked too, because clamping against a NaN bound would pass NaN on to the
    // board word.
    if (!std::isfinite(value) || !std::isfinite(lowest) || !std::isfinite(highest)) return false;
    if (value > highest) value = highest;
    if (value < lowest) value = lowest;
    int16_t held = 0;
    // The clamped value is passed to ServoOffsetWord, and a non-zero return from it also fails the
    // whole torque stage.
    if (ServoOffsetWord(value, false, &held) != 0) return false;
    *word = held;
    return true;
}

// A box's value as the board's 32-bit argument: truncated and held to the 32-bit range;
// false when it is not finite.
bool TestMoveWhole(double value, int32_t* whole) {
    if (!std::isfinite(value)) return false;
    *whole = static_cast<int32_t>(std::clamp(std::trunc(value), -2147483648.0, 2147483647.0));
    return true;
}

// The sample count of a box: 1 to 4096, else false.
bool TestMoveSampleCount(double value, int32_t* count) {
    // Truncation happens before the range test. So 0.5 becomes 0 and is rejected, while 4096.7
    // becomes 4096 and is accepted.
    return TestMoveWhole(value, count) && *count >= 1 && *count <= kTestMoveMaxSamples;
}

// The loop's words can be formed: a gain or offset that is not finite fails both runs with
// -70078 before anything reaches the board.
bool TestMoveLoopSendable(const LoopSnapshot& loop) {
    // The words are built only to be thrown away. These are the same checks LoadTestMovePidWords
    // and LoadTestMoveTorqueOffsets will repeat, so a bad value is caught before the board is
    // touched.
    ServoGainWords words{};
    return ServoGainWordsOf(loop.gains, &words) == 0 && TestMoveTorqueOffsets(loop.torque).status == 0;
}

// The torque stage of both runs: the progress steps around the scales, then the offsets.
// 1 when cancelled.
int32_t TestMoveTorqueStage(int32_t board, uint32_t axis, const TorqueOffsetInfo& torque, TestMoveRunner& runner) {
    // Two progress steps are taken here whatever happens, so both runs keep the same step count.
    runner.Advance(1);
    if (torque.unitsAreVolts == 1 && runner.Cancelled()) return 1;
    runner.Advance(1);
    // A board or offset failure returns its own status. Callers treat only 1 as a cancellation.
    return LoadTestMoveTorqueOffsets(board, axis, torque);
}

// A run stopped once it had loaded something: the axis gets the torque offsets and gains it
// had back (none given: nothing). 0 or the first failing status.
int32_t PutBackTestMoveLoop(int32_t board, uint32_t axis, const std::optional<LoopSnapshot>& standing) {
    // No standing loop means the run did not ask for a restore, so a stop just reports 0.
    if (!standing) return 0;
    // Torque offsets go back first. If they fail, the gains are not sent and that status is
    // returned.
    if (const int32_t status = LoadTestMoveTorqueOffsets(board, axis, standing->torque)) return status;
    return LoadTestMovePidWords(board, axis, standing->gains);
}

// The standing loop, when given, can be sent.
bool TestMoveStandingSendable(const std::optional<LoopSnapshot>& standing) {
    // An absent standing loop counts as sendable, because nothing will be sent for it.
    return !standing || TestMoveLoopSendable(*standing);
}

// The first non-zero status of `calls`, run in order.
template <class... Calls>
int32_t TestMoveFirstFailure(Calls&&... calls) {
    int32_t status = 0;
    ((status == 0 ? (status = calls()) : 0), ...);
    return status;
}

}  // namespace

LoopSnapshot CompleteLoopSnapshot(int32_t board, uint32_t axis, const ServoTuneGains& asked,
                                  const TorqueOffsetInfo& asked_torque) {
    LoopSnapshot s;
    s.gains = asked;
    // An answered record is copied as the display gave it. Only an unanswered one is replaced from
    // the store.
    if (!asked.answered) ReadStoredGains(board, axis, s.gains);
    s.torque = asked_torque;
    if (!asked_torque.answered) ReadStoredTorque(board, axis, s.torque);
    // The flags are cleared so that no snapshot carries an answered mark, whichever source filled
    // it.
    s.gains.answered = 0;
    s.torque.answered = 0;
    return s;
}

TestMoveTorqueWords TestMoveTorqueOffsets(const TorqueOffsetInfo& t) {
    double primaryScale = 1, secondaryScale = 1;
    // Only offsets held in volts are scaled. In counts the scale stays 1, and the offset is
    // already a binary value.
    if (t.unitsAreVolts == 1) {
        // The ratio of the maxima converts volts into this axis's counts. For example, 32767
        // counts over 10 V gives 3276.7 counts per volt.
        primaryScale = t.voltLimits[kTestMovePrimaryMaximum] != 0
                           ? t.binaryLimits[kTestMovePrimaryMaximum] / t.voltLimits[kTestMovePrimaryMaximum]
                           : 0.0;
        secondaryScale = t.voltLimits[kTestMoveSecondaryMaximum] != 0
                             ? t.binaryLimits[kTestMoveSecondaryMaximum] / t.voltLimits[kTestMoveSecondaryMaximum]
                             : 0.0;
    }
    TestMoveTorqueWords w;
    // The secondary offset is not formed when the primary one fails. Either failure returns the
    // bad-value status with both words 0.
    if (!TestMoveOffsetWord(t.primaryOffset, primaryScale, t.binaryLimits[kTestMovePrimaryMinimum],
                            t.binaryLimits[kTestMovePrimaryMaximum], &w.primary) ||
        !TestMoveOffsetWord(t.secondaryOffset, secondaryScale, t.binaryLimits[kTestMoveSecondaryMinimum],
                            t.binaryLimits[kTestMoveSecondaryMaximum], &w.secondary))
        return TestMoveTorqueWords{kTestMoveBadValue, 0, 0};
    return w;
}

int32_t CheckTestMoveBoard(int32_t board) {
    uint16_t csr = 0;
    // A failed register read is returned as it is, ahead of any state check.
    const int32_t read = qvmcdrev::drev_read_csr_rtn(board, &csr);
    if (read != 0) return read;
    // The checks are ordered, so a board that is both not ready and failed reports not-ready
    // first.
    if (!(csr & CSR_READY_TO_RECEIVE)) return kTestMoveNotReady;
    if (csr & CSR_BOARD_FAILURE) return kTestMoveBoardFailure;
    if (csr & CSR_POWER_UP_RESET) return kTestMovePowerUp;
    return 0;
}

int32_t LoadTestMoveTorqueOffsets(int32_t board, uint32_t axis, const TorqueOffsetInfo& torque) {
    const TestMoveTorqueWords w = TestMoveTorqueOffsets(torque);
    if (w.status != 0) return w.status;
    // Both offsets go to the board in one call, so the primary and secondary words are sent
    // together.
    return qvmcdrev::drev_load_torque_offset(board, static_cast<int32_t>(axis), w.primary, w.secondary,
                                             kTestMoveInputVector);
}

int32_t LoadTestMovePidWords(int32_t board, uint32_t axis, const ServoTuneGains& gains) {
    ServoGainWords words{};
    // A non-finite gain stops here, before anything is sent.
    if (const int32_t status = ServoGainWordsOf(gains, &words)) return status;
    return qvmcdrev::drev_load_pid_parameters(board, static_cast<int32_t>(axis), words.data(), kTestMoveInputVector);
}

int32_t RunStepResponse(const StepRunPlan& plan, TestMoveRunner& runner, std::vector<double>& positions,
                        bool* killed) {
    // `positions` stays empty on every path except a completed run, because the recording is moved
    // in only at the end.
    positions.clear();
    if (killed) *killed = false;
    const int32_t board = plan.board;
    const auto axis = static_cast<int32_t>(plan.axis);
    int32_t n = 0, step = 0;
    // All input checks come first. Any failure returns the bad-value status with the board
    // untouched.
    if (!TestMoveSampleCount(plan.samples, &n) || !TestMoveWhole(plan.stepLength, &step) ||
        plan.periodMs < kTestMoveSamplePeriodMs || !TestMoveLoopSendable(plan.loop) ||
        !TestMoveStandingSendable(plan.standing))
        return kTestMoveBadValue;
    if (int32_t status = CheckTestMoveBoard(board)) return status;
    // A cancellation before the torque stage has loaded nothing, so there is nothing to put back
    // and the run reports 0.
    if (runner.Cancelled()) return 0;
    // A caption of 0 keeps the progress window's own caption.
    runner.Stage(0);
    runner.Advance(1);
    int32_t status = TestMoveTorqueStage(board, plan.axis, plan.loop.torque, runner);
    // 1 is the torque stage's cancellation, returned before any offset was sent.
    if (status == 1) return 0;
    // From here a stop puts back what the axis had.
    const auto stop = [&] { return PutBackTestMoveLoop(board, plan.axis, plan.standing); };
    const int32_t v = kTestMoveInputVector;
    // A failed torque load leaves `status` non-zero, which skips this chain and is returned just
    // below.
    if (status == 0)
        status = TestMoveFirstFailure([&] { return qvmcdrev::drev_reset_pos(board, axis, 0, 0, v); },
                                      [&] { return qvmcdrev::drev_set_op_mode(board, axis, 0); },
                                      [&] { return qvmcdrev::drev_load_target_pos(board, axis, 0, v); },
                                      [&] { return qvmcdrev::drev_start(board, axis, 0); });
    if (status != 0) return status;
    if (runner.Cancelled()) return stop();
    runner.Advance(1);
    runner.Sleep(50);
    if ((status = LoadTestMovePidWords(board, plan.axis, plan.loop.gains)) != 0) return status;
    if (runner.Cancelled()) return stop();
    runner.Advance(1);
    // The axis is selected by a bit mask: axis 1 gives 2 and axis 3 gives 8. The board is set to
    // record before the step is loaded, so the first samples come from before the move.
    if ((status = qvmcdrev::drev_acquire_trajectory_data(board, 1 << axis, n, plan.periodMs)) != 0) return status;
    if (runner.Cancelled()) return stop();
    if ((status = qvmcdrev::drev_load_step_response(board, axis, step, kTestMoveInputVector)) != 0) return status;
    if (runner.Cancelled()) return stop();
    runner.Advance(1);
    std::vector<double> recorded;
    recorded.reserve(static_cast<std::size_t>(n));
    runner.Sleep(50);
    // With the steps at 202, 215, 219, 224 and here, plus the two in the torque stage, a completed
    // step run advances the progress nine steps.
    runner.Advance(3);
    for (int32_t i = 0; i < n; ++i) {
        if (runner.Cancelled()) return stop();
        int32_t sample[2] = {};
        if ((status = qvmcdrev::drev_read_trajectory_data_rtn(board, sample)) != 0) return status;
        // Only the first word of each sample, the position, is kept for a step response.
        recorded.push_back(sample[0]);
        runner.Sleep(15);
    }
    // A killed axis is left off where it stopped: ending the step would energise it again and
    // send it back where the step began.
    uint16_t axisStatus = 0;
    // The axis status is read once, after the last sample. So a kill during the step or just as it
    // ended is reported the same way.
    if ((status = qvmcdrev::drev_read_axis_status_rtn(board, axis, &axisStatus)) != 0) return status;
    const bool off = (axisStatus & kTestMoveMotorOff) != 0;
    if (killed) *killed = off;
    // On a live axis, the step is ended by loading a step of 0.
    if (!off && (status = qvmcdrev::drev_load_step_response(board, axis, 0, kTestMoveInputVector)) != 0) return status;
    positions = std::move(recorded);
    return 0;
}

int32_t RunJog(const JogRunPlan& plan, TestMoveRunner& runner, JogRecording& recording) {
    recording = {};
    const int32_t board = plan.board;
    const auto axis = static_cast<int32_t>(plan.axis);
    // `velocityUnits` 0 selects the rpm loads. Those take the box values unchanged, while the
    // count loads take the truncated integers.
    const bool rpm = plan.velocityUnits == 0;
    int32_t n = 0, distance = 0, velocity = 0, acceleration = 0, deceleration = 0, scurve = 0;
    int32_t filterDistance = 0, filterTime = 0, threshold = 0;
    if (!TestMoveSampleCount(plan.samples, &n) || !TestMoveWhole(plan.distance, &distance) ||
        !TestMoveWhole(plan.velocity, &velocity) || !TestMoveWhole(plan.acceleration, &acceleration) ||
        !TestMoveWhole(plan.deceleration, &deceleration) || !TestMoveWhole(plan.scurveTime, &scurve) ||
        !TestMoveWhole(plan.filterDistance, &filterDistance) || !TestMoveWhole(plan.filterTime, &filterTime) ||
        !TestMoveWhole(plan.runStopThreshold, &threshold) || plan.periodMs < kTestMoveSamplePeriodMs ||
        !TestMoveLoopSendable(plan.loop) || !TestMoveStandingSendable(plan.standing))
        return kTestMoveBadValue;
    if (int32_t status = CheckTestMoveBoard(board)) return status;
    runner.Stage(kJogProgressCaption);
    runner.Advance(1);
    int32_t status = TestMoveTorqueStage(board, plan.axis, plan.loop.torque, runner);
    if (status == 1) return 0;
    // From here a stop puts back what the axis had.
    const auto stop = [&] { return PutBackTestMoveLoop(board, plan.axis, plan.standing); };
    const int32_t v = kTestMoveInputVector;
    // In a jog the gains are loaded last in the chain, after every move parameter. The axis is
    // started only after recording is set up.
    if (status == 0)
        status = TestMoveFirstFailure(
            [&] { return qvmcdrev::drev_reset_pos(board, axis, 0, 0, v); },
            [&] { return qvmcdrev::drev_set_op_mode(board, axis, 0); },
            [&] { return qvmcdrev::drev_load_target_pos(board, axis, distance, v); },
            [&] {
                const int32_t loaded = rpm ? qvmcdrev::drev_load_rpm(board, axis, plan.velocity, v)
                                           : qvmcdrev::drev_load_velocity(board, axis, velocity, v);
                // This progress step is taken even when the velocity load fails, before the chain
                // stops.
                runner.Advance(1);
                return loaded;
            },
            [&] {
                return rpm ? qvmcdrev::drev_load_rpsps(board, axis, 1, plan.acceleration, v)
                           : qvmcdrev::drev_load_acceleration(board, axis, 1, acceleration, v);
            },
            [&] {
                return rpm ? qvmcdrev::drev_load_rpsps(board, axis, 2, plan.deceleration, v)
                           : qvmcdrev::drev_load_acceleration(board, axis, 2, deceleration, v);
            },
            [&] { return qvmcdrev::drev_load_scurve_time(board, axis, scurve, v); },
            [&] { return qvmcdrev::drev_load_velocity_filter_parameter(board, axis, filterDistance, filterTime, v); },
            [&] { return qvmcdrev::drev_load_run_stop_threshold(board, axis, threshold, v); },
            [&] { return LoadTestMovePidWords(board, plan.axis, plan.loop.gains); });
    if (status != 0) return status;
    if (runner.Cancelled()) return stop();
    if ((status = qvmcdrev::drev_acquire_trajectory_data(board, 1 << axis, n, plan.periodMs)) != 0) return status;
    if (runner.Cancelled()) return stop();
    if ((status = qvmcdrev::drev_start(board, axis, 0)) != 0) return status;
    if (runner.Cancelled()) return stop();
    JogRecording recorded;
    recorded.positions.reserve(static_cast<std::size_t>(n));
    recorded.velocities.reserve(static_cast<std::size_t>(n));
    runner.Sleep(50);
    // Together with the step at 263, the two of the torque stage, the one at 277 and the one at
    // 323, a jog that ends normally advances nine steps. A killed jog advances eight.
    runner.Advance(4);
    for (int32_t i = 0; i < n; ++i) {
        if (runner.Cancelled()) return stop();
        int32_t sample[2] = {};
        if ((status = qvmcdrev::drev_read_trajectory_data_rtn(board, sample)) != 0) return status;
        // Both words of each sample are kept: the position first, then the velocity.
        recorded.positions.push_back(sample[0]);
        recorded.velocities.push_back(sample[1]);
        runner.Sleep(10);
    }
    // A killed axis is not energised again by a move back: it stays as the board left it.
    uint16_t axisStatus = 0;
    if ((status = qvmcdrev::drev_read_axis_status_rtn(board, axis, &axisStatus)) != 0) return status;
    // A killed jog still returns 0 with its recording, flagged as killed.
    if (axisStatus & kTestMoveMotorOff) {
        recorded.killed = true;
        recording = std::move(recorded);
        return 0;
    }
    // Back to where the jog began; the move is started, not waited for.
    if ((status = qvmcdrev::drev_load_target_pos(board, axis, 0, v)) != 0 ||
        (status = qvmcdrev::drev_start(board, axis, 0)) != 0)
        return status;
    // The progress finishes once the return move is started, not when it ends.
    runner.Advance(1);
    recording = std::move(recorded);
    return 0;
}

double StepTimeOfRun(std::span<const double> positions, double stepSize, const ServoTuneGains& gains,
                     const ServoTiming& timing, const TransferFunction& model, int32_t periodMs) {
    // The period is converted to seconds, so 3 ms becomes 0.003 s.
    const RecordedStep recording{positions, periodMs * 0.001, stepSize};
    const ServoLaw law = ServoLawOf(gains);
    StepFit fit;
    AxisMotor motor;
    // An axis with a motor model is located against that model. Otherwise the recording is fitted
    // with the gains' law alone.
    const int32_t status = MotorOf(model, motor) ? LocateRecordedStep(recording, timing, law, motor, fit)
                                                  : FitRecordedStep(recording, timing, law, fit);
    // The step time is converted to milliseconds on success. Any other status gives -1.
    return status == TM_OK ? fit.StepTime(timing) * 1000.0 : -1.0;
}
