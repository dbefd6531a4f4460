// The legacy-hardware system of a normal process. Boards are reached through the
// driver's device I/O; until that route is in place a process sees no boards: every
// board reads as type 2989 and every transfer answers the board-failure status.
// The per-board named mutexes are kept in this process.
#pragma once

#include "legacy/legacy_hw.h"

namespace motion {

LegacyHWSystem& DeviceLegacyHWSystem();

// A board-access object that finds no board; serves calls made while the library holds
// no hardware object.
std::shared_ptr<CQVMotionLegacyHW> NoBoardsHardware();

// Driver status word of a transfer to a board that is not there.
inline constexpr std::int32_t DRIVER_STATUS_BOARD_FAILURE = 5;

}  // namespace motion
