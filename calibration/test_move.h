// What the Step Response and Trajectory pages send the board before they move an axis, and
// the board checks and step of their runs: the gains and torque offsets of the loop under
// test as the Control Loop page shows them (the settings store's when no Control Loop page
// answers), turned into the board's words.
#pragma once

#include <cstdint>

#include "servo_tune_records.h"

// The loop under test, taken on the user-interface thread before a run starts.
struct LoopSnapshot {
    ServoTuneGains gains{};     // answered unused
    TorqueOffsetInfo torque{};  // answered unused
};

// The snapshot from what the display's queries answered: each record that is not answered
// is read from the settings store for (board, axis). The store is only read: torque limits
// in the unit that is not stored are the stored unit's converted with the DAC's 3276.8
// counts per volt (held to the 16-bit range), as the store converts them. A setting that
// cannot be read counts as 0.
LoopSnapshot CompleteLoopSnapshot(int32_t board, uint32_t axis, const ServoTuneGains& asked,
                                  const TorqueOffsetInfo& asked_torque);

// The two torque-offset words of a test move: each offset, in volts scaled by the ratio of
// the binary to the volts maximum (0 when the volts maximum is 0), held to the binary range
// and to 16 bits. A non-finite value (offset, scale or limit) gives -70078 (bad parameter).
struct TestMoveTorqueWords {
    int32_t status = 0;
    int32_t primary = 0, secondary = 0;
};
TestMoveTorqueWords TestMoveTorqueOffsets(const TorqueOffsetInfo& torque);

// The eight PID words in the board's order Kp, Ki, Ilim, Kd, Td, Kv, Aff, Vff, each
// saturated to 0..65535; false (and nothing written) when a gain is not finite.
bool TestMovePidWords(const ServoTuneGains& gains, uint16_t words[8]);

// Board access of a run (library statuses, 0 on success):
// The board's state before a move: -70001 not ready to receive, -70005 failed, -70072 in its
// power-up state, or the status of the read.
int32_t CheckTestMoveBoard(int32_t board);
int32_t LoadTestMoveTorqueOffsets(int32_t board, uint32_t axis, const TorqueOffsetInfo& torque);
// -70078 for a gain that is not finite, before anything is sent.
int32_t LoadTestMovePidWords(int32_t board, uint32_t axis, const ServoTuneGains& gains);

inline constexpr int32_t kTestMoveNotReady = -70001;
inline constexpr int32_t kTestMoveBoardFailure = -70005;
inline constexpr int32_t kTestMovePowerUp = -70072;
inline constexpr int32_t kTestMoveBadValue = -70078;
