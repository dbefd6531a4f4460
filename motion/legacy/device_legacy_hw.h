// The legacy-hardware system of a normal process. Boards are reached through the
// board driver's device I/O: "\\.\QuoMtnN" for board N is opened with CreateFile (the
// first open starts the machine) and kept open; each operation sends its control code
// with DeviceIoControl. A request that fails closes the device, and the next operation
// opens it again. One that fails because the machine service took no more connections
// fails alone (DRIVER_STATUS_NO_ACCESS) and keeps the device; a board whose device could
// not be opened for that reason is looked for again by its next call. A board without a
// device reads as type 2989 and its transfers answer the board-failure status. The
// per-board named mutexes are the platform's, shared by every process.
#pragma once

#include "legacy/legacy_hw.h"

namespace motion {

LegacyHWSystem& DeviceLegacyHWSystem();

// A board-access object that finds no board; serves calls made while the library holds
// no hardware object.
std::shared_ptr<CQVMotionLegacyHW> NoBoardsHardware();

// A board-access object whose requests carry `callerKey` (the onboard-program
// reservation tells callers apart by it); CreateHardware uses the process id.
std::unique_ptr<CQVMotionLegacyHW> CreateDeviceHardware(std::uint32_t callerKey);

// Driver status word of a transfer to a board that is not there.
inline constexpr std::int32_t DRIVER_STATUS_BOARD_FAILURE = 5;
// A request that could not reach the driver for now: the machine service takes no more
// connections. The library's "timed out waiting for driver access"; the next call tries
// again.
inline constexpr std::int32_t DRIVER_STATUS_NO_ACCESS = 27;
// A request the driver refused as malformed, or an operation this route does not offer.
inline constexpr std::int32_t DRIVER_STATUS_INTERNAL = 38;
inline constexpr std::int32_t DRIVER_STATUS_NOT_SUPPORTED = 22;

}  // namespace motion
