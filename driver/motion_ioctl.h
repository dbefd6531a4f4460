// The board driver's device-control interface as user mode sees it: control codes on
// device type 0x9C40, the request layout (32-bit caller key, then 16-bit payload words
// whose first word carries the word count) and the driver status words that begin most
// answers. Shared by the driver and the library's hardware interface.
#pragma once

#include <cstdint>

namespace quomotion {

inline constexpr std::uint32_t kDeviceType = 0x9C40;

constexpr std::uint32_t ControlCode(std::uint32_t function, bool anyAccess = false) {
    return (kDeviceType << 16) | ((anyAccess ? 0u : 3u) << 14) | (function << 2);
}

// X(name, function)
#define QUOMOTION_CONTROL_CODES(X)    \
    X(READ_CSR, 0x900)                \
    X(READ_MCS, 0x901)                \
    X(SEND_PACKET, 0x902)             \
    X(READ_RDB, 0x903)                \
    X(SEND_READ, 0x904)               \
    X(OUTPUT_WORD, 0x905)             \
    X(INPUT_WORD, 0x906)              \
    X(DATA_PENDING, 0x907)            \
    X(WAIT_INTERRUPT, 0x908)          \
    X(READY_TO_RECEIVE, 0x909)        \
    X(SEND_WORD, 0x90A)               \
    X(RESET_BOARD, 0x90B)             \
    X(ENABLE_WATCHDOG, 0x90C)         \
    X(READ_CFG32, 0x90D)              \
    X(WRITE_CFG32, 0x90E)             \
    X(RESERVE, 0x90F)                 \
    X(SEND_READ_LONG, 0x910)          \
    X(READ_SHARED_MEMORY, 0x911)      \
    X(READ_REGISTER, 0x912)           \
    X(LOCK_EEPROM, 0x913)             \
    X(UNSUPPORTED, 0x914)

#define QUOMOTION_DECLARE_CODE(name, function) \
    inline constexpr std::uint32_t IOCTL_MOTION_##name = ControlCode(function, function == 0x908);
QUOMOTION_CONTROL_CODES(QUOMOTION_DECLARE_CODE)
#undef QUOMOTION_DECLARE_CODE

static_assert(IOCTL_MOTION_READ_CSR == 0x9C40E400u);
static_assert(IOCTL_MOTION_WAIT_INTERRUPT == 0x9C402420u);
static_assert(IOCTL_MOTION_UNSUPPORTED == 0x9C40E450u);

// Driver status words.
enum DriverStatus : std::uint16_t {
    DRIVER_STATUS_OK = 0,
    DRIVER_STATUS_RTR_TIMEOUT = 1,
    DRIVER_STATUS_PACKET_ERROR = 2,
    DRIVER_STATUS_NO_RETURN_DATA = 3,
    DRIVER_STATUS_PARTIAL_RETURN = 4,
    DRIVER_STATUS_BOARD_FAILURE = 5,
    DRIVER_STATUS_CIP = 7,
    DRIVER_STATUS_PREVIOUS_PACKET = 8,
    DRIVER_STATUS_ERROR_BIT_STUCK = 9,
    DRIVER_STATUS_BAD_RETURN_PACKET = 11,
    DRIVER_STATUS_NOT_SUPPORTED = 22,
    DRIVER_STATUS_RDB_NOT_EMPTY = 25,
    DRIVER_STATUS_WRONG_RETURN_DATA = 34,
    DRIVER_STATUS_INTERNAL = 38,
    DRIVER_STATUS_WATCHDOG = 39,
    DRIVER_STATUS_RESERVED = 40,
    DRIVER_STATUS_POWER_UP = 72,
};

// Reservation modes (request word 2 of the reservation packet).
enum ReserveMode : std::uint16_t { RESERVE_RELEASE = 0, RESERVE_TAKE = 1, RESERVE_QUERY = 2 };

// Bytes before the payload: the caller key.
inline constexpr std::uint32_t kKeyBytes = 4;
// Index words a register-core or shared-memory request may carry.
inline constexpr std::uint32_t kMaxIndexWords = 35;

}  // namespace quomotion
