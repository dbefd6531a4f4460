// What the simulated boards share with the driver that talks to them: register offsets,
// status-register layouts, the fixed words of the reset and unlock sequences, the bridge
// registers and the board's own error numbers.
#pragma once

#include <cstdint>

// Marks what the shared library exports; everything else stays inside it.
#define SIM_API __attribute__((visibility("default")))

namespace sim {

// Command-port registers, byte offsets from the register window's base (16-bit each).
struct PortOffsets {
    std::uint32_t data;
    std::uint32_t mcs;
    std::uint32_t csr;
};
inline constexpr PortOffsets kIsaOffsets{0, 2, 6};     // ISA boards
inline constexpr PortOffsets kPciOffsets{0, 4, 8};     // every other bus
inline constexpr std::uint32_t kResetRegister = 12;    // current family
inline constexpr std::uint32_t kUnlockRegister = 24;   // register-core family
inline constexpr std::uint32_t kSharedMemoryRequest = 0x10;
inline constexpr std::uint32_t kSharedMemoryDone = 0x14;

// The four words that arm a board reset, written in turn to the reset register; the
// reset completes when 0 is written twice after a pause of at least 1 ms.
inline constexpr std::uint16_t kResetGuard[4] = {0x5A5A, 0xA5A5, 0x3C3C, 0xC3C3};
inline constexpr std::uint64_t kResetPauseMicros = 1000;

// Written to the unlock register of a register-core board before an EEPROM protection
// sequence; one sequence consumes it.
inline constexpr std::uint16_t kEepromUnlockWord = 0xC0DE;

// Bits of the communication status register (CSR) of one board family. A bit of 0 is
// not implemented by that family.
struct CsrBits {
    std::uint16_t ready_to_receive;
    std::uint16_t data_pending;
    std::uint16_t packet_error;
    std::uint16_t command_in_progress;
    std::uint16_t interrupt_pending;
    std::uint16_t power_up_reset;
    std::uint16_t board_failure;
    std::uint16_t error_pending;
};
inline constexpr CsrBits kEarlyIsaCsr{0x01, 0x02, 0x04, 0x00, 0x00, 0x00, 0x10, 0x00};  // types 0..2
inline constexpr CsrBits kOlderCsr{0x01, 0x02, 0x10, 0x08, 0x00, 0x00, 0x40, 0x00};
inline constexpr CsrBits kCurrentCsr{0x01, 0x02, 0x10, 0x08, 0x04, 0x20, 0x80, 0x40};

// Move-complete status register value of a board that has stopped running.
inline constexpr std::uint16_t kMcsStopped = 32;

// Packet words.
inline constexpr std::uint16_t kTerminatorByte = 0x0A;
inline constexpr std::uint8_t kInputVectorHost = 0xFF;
inline constexpr unsigned kMaxCommandWords = 36;
inline constexpr unsigned kMinCommandWords = 3;
inline constexpr unsigned kMaxRegisterIndex = 0x3FFF;
inline constexpr std::uint16_t kRegisterIndexMask = 0x3FFF;
inline constexpr std::uint16_t kRegister32Bit = 0x4000;

// Bridge chip registers (window 0 of boards with two memory windows), 32-bit.
namespace bridge {
inline constexpr std::uint32_t kSetup08 = 0x08;
inline constexpr std::uint32_t kSetup10 = 0x10;
inline constexpr std::uint32_t kBoardWindow = 0xC0;
inline constexpr std::uint32_t kSecondWindow = 0xC4;
inline constexpr std::uint32_t kControl = 0xF4;
inline constexpr std::uint32_t kEepromAddress = 0x330;
inline constexpr std::uint32_t kEepromMode = 0x348;
inline constexpr std::uint32_t kSetup08Value = 0x03000000;
inline constexpr std::uint32_t kSetup10Value = 0x80000000;
inline constexpr std::uint32_t kWindowEnable = 0x80;     // or-ed into 0xC0 with the window 1 address
inline constexpr std::uint32_t kConfigSpace = 0x8C;      // or-ed into 0xC4 for a configuration access
inline constexpr std::uint32_t kControlConfig = 0x1;     // bit of 0xF4 during a configuration access
inline constexpr std::uint32_t kControlEeprom = 0x40000001;
inline constexpr std::uint32_t kEepromWindowOffset = 0x88A;  // added to window 0's address in 0xC4
inline constexpr std::uint32_t kEepromModeValue = 0x8000008B;
inline constexpr std::uint32_t kEepromByte0 = 0xD55;     // EEPROM command byte in window 0
inline constexpr std::uint32_t kEepromByte1 = 0xAAA;     // EEPROM command byte in window 1
inline constexpr std::uint32_t kSerialNumberOffset = 4;  // configuration word holding the serial number
}  // namespace bridge

// Command ids the board itself answers.
namespace cmd {
inline constexpr std::uint16_t kReadErrorMessage = 2;
inline constexpr std::uint16_t kDownloadSector = 257;
inline constexpr std::uint16_t kClearPowerUp = 258;
inline constexpr std::uint16_t kBoardInfo1 = 261;
inline constexpr std::uint16_t kBoardInfo2 = 262;
inline constexpr std::uint16_t kBoardInfo3 = 263;
inline constexpr std::uint16_t kBoardInfo4 = 264;
inline constexpr std::uint16_t kConfigureHostInterrupts = 268;
inline constexpr std::uint16_t kSetInterruptMask = 269;
inline constexpr std::uint16_t kBoardInfo = 399;
inline constexpr std::uint16_t kWriteCalibrationInfo = 419;
inline constexpr std::uint16_t kCalibrationInfo = 420;
inline constexpr std::uint16_t kSelfCalibrate = 424;
inline constexpr std::uint16_t kMiscellaneousInfo = 485;
inline constexpr std::uint16_t kReadErrorDetail = 497;
inline constexpr std::uint16_t kRegisterMap = 502;
}  // namespace cmd

// What commands 419 and 420 address: the two calibration records (five 32-bit values
// each) and, for 420 only, the calibration text.
namespace calibration {
inline constexpr std::uint16_t kDateRecord = 0;     // month from 0, day, year, hour, minute
inline constexpr std::uint16_t kCounterRecord = 1;  // runs, DAC channels, ADC channels, duration in ms, 0
inline constexpr std::uint16_t kText = 2;           // byte count, then two bytes a word, high byte first
inline constexpr unsigned kRecordValues = 5;
inline constexpr unsigned kAdcChannels = 4;
inline constexpr std::uint32_t kDefaultMillis = 2000;
}  // namespace calibration

// Error numbers the board puts on its error stack; the library reports e as -(70000 + e).
namespace err {
inline constexpr std::uint16_t kBadCommand = 10;
inline constexpr std::uint16_t kPacketLength = 13;
inline constexpr std::uint16_t kIrrelevantAttribute = 37;
inline constexpr std::uint16_t kPowerUpReset = 72;
inline constexpr std::uint16_t kInvalidFunctionData = 78;
inline constexpr std::uint16_t kReturnDataBufferFull = 80;
}  // namespace err

// Logical entries of the register map (command 502) and the shared-memory word address
// the board gives each: strictly ascending, two words per entry so 32-bit values fit
// (high word first).
inline constexpr unsigned kRegisterMapEntries = 46;
inline constexpr std::uint16_t register_map_address(unsigned entry) {
    return static_cast<std::uint16_t>(0x100 + 2 * entry);
}
namespace entry {
inline constexpr unsigned kPort9 = 10;
inline constexpr unsigned kPosition = 11;        // + axis - 1, 32-bit
inline constexpr unsigned kVelocity = 19;        // + axis - 1, 32-bit
inline constexpr unsigned kCountsPerRev = 27;    // + axis - 1, 32-bit
inline constexpr unsigned kPolarity = 35;        // + (port - 1) / 2
inline constexpr unsigned kLoopRate = 39;
inline constexpr unsigned kVectorSpaceMap = 40;  // + space - 1
inline constexpr unsigned kVectorSpaceTableA = 44;
inline constexpr unsigned kVectorSpaceTableB = 45;
}  // namespace entry

// Register-core raw addresses (register index; byte offset 4 x index in window 1).
namespace reg {
inline constexpr unsigned kMcs = 1;
inline constexpr unsigned kCsr = 2;
inline constexpr unsigned kPortBase = 7;         // + (port - 1) / 2, ports 1..8
}  // namespace reg

}  // namespace sim
