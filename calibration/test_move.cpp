// The loop under test of the Servo Tune test moves, and the board words it becomes.
#include "test_move.h"

#include <algorithm>
#include <cmath>

#include "drev_binding.h"
#include "settings/binding.h"

namespace {

// DAC counts per volt, and the DAC's 16-bit range.
constexpr double kTestMoveCountsPerVolt = 3276.8;
// Outer bounds of a DAC word; the volts conversion and the board words are clamped to them.
constexpr double kTestMoveDacLowest = -32768.0;
constexpr double kTestMoveDacHighest = 32767.0;
constexpr int32_t kTestMoveInputVector = 0xFF;

// Returns 0 when the query fails, so an unreadable limit or offset reads as 0.
double TestMoveSettingF64(int32_t board, uint32_t axis, uint32_t selector, uint32_t attribute) {
    double value = 0;
    return qvmcinit::query_f64(board, axis, selector, attribute, &value) == 0 ? value : 0.0;
}

// For example, 5 V gives 16384 counts; 10 V gives 32768, which is clamped to 32767; and -10 V
// gives -32768.
double TestMoveVoltsToBinary(double volts) {
    return std::clamp(volts * kTestMoveCountsPerVolt, kTestMoveDacLowest, kTestMoveDacHighest);
}

// This direction is not clamped: 32767 counts gives about 9.9997 V.
double TestMoveBinaryToVolts(double binary) { return binary / kTestMoveCountsPerVolt; }

// The gains of the store for the axis, each 0 when it cannot be read.
void ReadStoredGains(int32_t board, uint32_t axis, ServoTuneGains& g) {
    // Each gain that cannot be read becomes 0 rather than keeping the value that the passed record
    // held.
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
    // An unreadable unit setting is treated as 0, which counts as volts.
    if (qvmcinit::get_u32(board, axis, SETTING_TORQUE_UNITS, &units) != 0) units = 0;
    const bool volts = units == 0;
    // The order is primary minimum, primary maximum, secondary minimum, secondary maximum, and the
    // two pointer arrays below must keep the same order.
    double limits[4] = {
        TestMoveSettingF64(board, axis, QUERY_MINIMUM, SETTING_TORQUE_OFFSET_PRIMARY),
        TestMoveSettingF64(board, axis, QUERY_MAXIMUM, SETTING_TORQUE_OFFSET_PRIMARY),
        TestMoveSettingF64(board, axis, QUERY_MINIMUM, SETTING_TORQUE_OFFSET_SECONDARY),
        TestMoveSettingF64(board, axis, QUERY_MAXIMUM, SETTING_TORQUE_OFFSET_SECONDARY),
    };
    double* binary[4] = {&t.binaryPrimaryMinimum, &t.binaryPrimaryMaximum, &t.binarySecondaryMinimum,
                         &t.binarySecondaryMaximum};
    double* inVolts[4] = {&t.voltsPrimaryMinimum, &t.voltsPrimaryMaximum, &t.voltsSecondaryMinimum,
                          &t.voltsSecondaryMaximum};
    // The stored unit's value is copied as it is and the other unit is converted from it; for
    // example, a stored 2 V limit gives 6553.6 counts.
    for (int i = 0; i < 4; ++i) {
        *binary[i] = volts ? TestMoveVoltsToBinary(limits[i]) : limits[i];
        *inVolts[i] = volts ? limits[i] : TestMoveBinaryToVolts(limits[i]);
    }
    // Offsets stay in the stored unit; TestMoveTorqueOffsets scales them only when unitsAreVolts
    // is 1.
    t.primaryOffset = TestMoveSettingF64(board, axis, QUERY_CURRENT, SETTING_TORQUE_OFFSET_PRIMARY);
    t.secondaryOffset = TestMoveSettingF64(board, axis, QUERY_CURRENT, SETTING_TORQUE_OFFSET_SECONDARY);
    t.unitsAreVolts = volts ? 1 : 0;
}

// One offset as a board word: scaled, held to its binary range, truncated and held to 16
// bits; false when a value is not finite.
bool TestMoveOffsetWord(double offset, double scale, double lowest, double highest, int32_t* word) {
    double value = offset * scale;
    // Checked before clamping because every comparison with NaN is false, so a NaN would pass
    // through both limit tests.
    if (!std::isfinite(value) || !std::isfinite(lowest) || !std::isfinite(highest)) return false;
    if (value > highest) value = highest;
    if (value < lowest) value = lowest;
    *word = static_cast<int32_t>(std::clamp(std::trunc(value), kTestMoveDacLowest, kTestMoveDacHighest));
    return true;
}

}  // namespace

LoopSnapshot CompleteLoopSnapshot(int32_t board, uint32_t axis, const ServoTuneGains& asked,
                                  const TorqueOffsetInfo& asked_torque) {
    LoopSnapshot s;
    s.gains = asked;
    // A record the display answered is kept whole; only an unanswered record is replaced from the
    // store.
    if (!asked.answered) ReadStoredGains(board, axis, s.gains);
    s.torque = asked_torque;
    if (!asked_torque.answered) ReadStoredTorque(board, axis, s.torque);
    // The flags are cleared so the snapshot carries no answered state into later code.
    s.gains.answered = 0;
    s.torque.answered = 0;
    return s;
}

TestMoveTorqueWords TestMoveTorqueOffsets(const TorqueOffsetInfo& t) {
    double primaryScale = 1, secondaryScale = 1;
    if (t.unitsAreVolts == 1) {
        // The scale maps volts to counts: maxima of 32767 counts and 10 V give 3276.7 counts per
        // volt. A volts maximum of 0 gives scale 0, so the scaled offset starts at 0 before it is
        // held to the binary range.
        primaryScale = t.voltsPrimaryMaximum != 0 ? t.binaryPrimaryMaximum / t.voltsPrimaryMaximum : 0.0;
        secondaryScale = t.voltsSecondaryMaximum != 0 ? t.binarySecondaryMaximum / t.voltsSecondaryMaximum : 0.0;
    }
    TestMoveTorqueWords w;
    // If either word fails, kTestMoveBadValue is returned with both words 0, and the secondary is
    // not tried when the primary fails.
    if (!TestMoveOffsetWord(t.primaryOffset, primaryScale, t.binaryPrimaryMinimum, t.binaryPrimaryMaximum,
                            &w.primary) ||
        !TestMoveOffsetWord(t.secondaryOffset, secondaryScale, t.binarySecondaryMinimum, t.binarySecondaryMaximum,
                            &w.secondary))
        return TestMoveTorqueWords{kTestMoveBadValue, 0, 0};
    return w;
}

bool TestMovePidWords(const ServoTuneGains& g, uint16_t words[8]) {
    // This array, not the struct's field order, decides the order of the words sent to the board.
    const double inBoardOrder[8] = {g.proportionalGain, g.integralGain,    g.integrationLimit,
                                    g.derivativeGain,   g.derivativeSamplingPeriod, g.velocityGain,
                                    g.accelerationFeedforwardGain, g.velocityFeedforwardGain};
    uint16_t made[8];
    for (int i = 0; i < 8; ++i) {
        if (!std::isfinite(inBoardOrder[i])) return false;
        // For example, 12.7 becomes 12, -3 becomes 0 and 70000 becomes 65535.
        made[i] = static_cast<uint16_t>(std::clamp(std::trunc(inBoardOrder[i]), 0.0, 65535.0));
    }
    // The words are built in a local array and copied only after all eight pass, so a non-finite
    // gain leaves the caller's array untouched.
    std::copy(made, made + 8, words);
    return true;
}

int32_t CheckTestMoveBoard(int32_t board) {
    uint16_t csr = 0;
    const int32_t read = qvmcdrev::drev_read_csr_rtn(board, &csr);
    // A failed register read returns the library's status before any bit is examined.
    if (read != 0) return read;
    // The checks run in this order, so a board that is both not ready and failed reports not
    // ready.
    if (!(csr & CSR_READY_TO_RECEIVE)) return kTestMoveNotReady;
    if (csr & CSR_BOARD_FAILURE) return kTestMoveBoardFailure;
    if (csr & CSR_POWER_UP_RESET) return kTestMovePowerUp;
    return 0;
}

int32_t LoadTestMoveTorqueOffsets(int32_t board, uint32_t axis, const TorqueOffsetInfo& torque) {
    const TestMoveTorqueWords w = TestMoveTorqueOffsets(torque);
    // A bad offset stops here, before anything is sent to the board.
    if (w.status != 0) return w.status;
    return qvmcdrev::drev_load_torque_offset(board, static_cast<int32_t>(axis), w.primary, w.secondary,
                                             kTestMoveInputVector);
}

int32_t LoadTestMovePidWords(int32_t board, uint32_t axis, const ServoTuneGains& gains) {
    uint16_t words[8] = {};
    if (!TestMovePidWords(gains, words)) return kTestMoveBadValue;
    return qvmcdrev::drev_load_pid_parameters(board, static_cast<int32_t>(axis), words, kTestMoveInputVector);
}
