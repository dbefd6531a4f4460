// The legacy-hardware interface: every board access of the library goes through it.
//
// `CQVMotionLegacyHW` is the board-access object the library owns (one at a time);
// `LegacyHWSystem` is the component behind it: it creates those objects and serves the
// free functions (board registry records, adding and removing boards) and the per-board
// named mutexes. Two systems implement it: the one that reaches the driver through
// device I/O, and the recording fake used by the library's tests (motion/testing/).
//
// Every operation returns a signed 32-bit status: 0 for success, else the driver status
// word; the library converts it with ConvertHardwareStatus unless noted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "drev_constants.h"

namespace motion {

inline constexpr std::uint8_t BOARD_NUMBER_LAST = 32;
inline constexpr std::size_t REPLY_BUFFER_WORDS = 36;

// Selectors of GetHWInfou32.
enum HWInfoSelector : std::uint32_t {
    HWINFO_BOARD_TYPE = 1,
    HWINFO_INTERRUPT = 2,        // 2989 when the board has none
    HWINFO_RECORD_WORD = 4,      // the per-board word kept in the address record
    HWINFO_BASE_ADDRESS = 5,     // 16 bits used
    HWINFO_RESOURCE_WORD = 6,
    HWINFO_BOARD_INFO_2050 = 13,
    HWINFO_INTERFACE_KIND = 14,  // 2: block firmware transfer
};

// Selectors of GetHWPerifsu32.
enum HWPerifSelector : std::uint32_t {
    HWPERIF_NUM_AXES = 1,
    HWPERIF_NUM_VECTOR_SPACES = 2,
    HWPERIF_NUM_ENCODERS = 3,
    HWPERIF_NUM_DACS = 4,
    HWPERIF_NUM_STEPPER_OUTPUTS = 5,
    HWPERIF_NUM_ADCS = 6,
    HWPERIF_NUM_IO_PORTS = 7,
    HWPERIF_NUM_OBJECTS = 8,           // onboard programs and buffers
    HWPERIF_NUM_REGISTRY_ENTRIES = 9,  // the last entry of the object registry
};

// Registry bus kinds of a board record.
enum RegistryBusKind : std::uint32_t {
    REGISTRY_BUS_PCI = 1,
    REGISTRY_BUS_ETHERNET = 2,
    REGISTRY_BUS_SERIAL = 3,
    REGISTRY_BUS_VIRTUAL = 4,
};

// A board's registry record (104 bytes, little-endian, the layout of the board
// description that adds a board).
struct legacyHWInfo_ {
    std::uint32_t boardNumber;
    std::uint32_t recordWord;    // hardware information 4
    std::uint32_t busKind;       // RegistryBusKind
    std::uint32_t boardType;
    std::uint32_t interrupt;
    std::uint32_t baseAddress;   // board information item 2040
    char name[16];
    char longName[50];
    std::uint32_t trailing[3];
};
static_assert(sizeof(legacyHWInfo_) == 104);
static_assert(offsetof(legacyHWInfo_, trailing) == 92);

class CQVMotionLegacyHW {
public:
    virtual ~CQVMotionLegacyHW() = default;

    // Reads the board table. The library does not look at the result.
    virtual std::int32_t Initialize() = 0;

    // A board the object does not know leaves *value as it was.
    virtual std::int32_t GetHWInfou32(std::uint8_t board, std::uint32_t selector, std::uint32_t* value) = 0;
    virtual std::int32_t GetHWPerifsu32(std::uint8_t board, std::uint32_t selector, std::uint32_t* count) = 0;

    virtual std::int32_t SendPacket(std::uint8_t board, const std::uint16_t* packet, std::uint8_t wordCount) = 0;
    // The reply buffer receives the status word followed by the return packet;
    // `returned` (may be null) receives the number of words written.
    virtual std::int32_t SendRead(std::uint8_t board, const std::uint16_t* packet, std::uint8_t wordCount,
                                  std::uint16_t* reply, std::uint32_t capacity, std::uint32_t* returned) = 0;
    // As SendRead, with the long deadline of the commands that take long on the board.
    virtual std::int32_t SendReadLong(std::uint8_t board, const std::uint16_t* packet, std::uint8_t wordCount,
                                      std::uint16_t* reply, std::uint32_t capacity, std::uint32_t* returned) = 0;
    // One reply from the Return Data Buffer, laid out as SendRead's.
    virtual std::int32_t ReadRDB(std::uint8_t board, std::uint16_t* reply, std::uint32_t capacity,
                                 std::uint32_t* returned) = 0;

    virtual std::int32_t SendWord(std::uint8_t board, std::uint16_t word) = 0;
    virtual std::int32_t Output(std::uint8_t board, std::uint16_t word) = 0;
    virtual std::int32_t Input(std::uint8_t board, std::uint16_t* word) = 0;
    // Non-zero while a word waits in the Return Data Buffer, else 0.
    virtual std::int32_t DataPending(std::uint8_t board) = 0;

    virtual std::int32_t ReadCSR(std::uint8_t board, std::uint16_t* value) = 0;
    virtual std::int32_t ReadMCS(std::uint8_t board, std::uint16_t* value) = 0;
    // Register-core reads: the request list is answered in the same buffer.
    virtual std::int32_t ReadRegister(std::uint8_t board, std::uint16_t* request, std::uint32_t capacity,
                                      std::uint32_t* returned) = 0;
    virtual std::int32_t ReadSharedMemory(std::uint8_t board, std::uint16_t* request, std::uint32_t capacity,
                                          std::uint32_t* returned) = 0;

    virtual std::int32_t ResetBoard(std::uint8_t board) = 0;
    virtual std::int32_t EnableWatchdog(std::uint8_t board, std::uint32_t on) = 0;
    virtual std::int32_t DownLoadFirmware(std::uint8_t board, const std::uint16_t* words, std::uint32_t count) = 0;
    virtual std::int32_t ReserveOnBoardPgm(std::uint8_t board, const std::uint16_t* packet, std::uint8_t wordCount) = 0;

    virtual std::int32_t SetSettingsu32(std::uint8_t board, std::uint32_t resource, std::uint32_t setting,
                                        std::uint32_t value) = 0;
    virtual std::int32_t GetSettingsu32(std::uint8_t board, std::uint32_t resource, std::uint32_t setting,
                                        std::uint32_t* value) = 0;
    virtual std::int32_t SetHostThrottle(std::uint8_t board, std::uint32_t value) = 0;

    virtual std::int32_t ReadConfigSpace(std::uint8_t board, std::uint32_t offset, std::uint32_t* value) = 0;
    virtual std::int32_t WriteConfigSpace(std::uint8_t board, std::uint32_t offset, std::uint32_t value) = 0;
    virtual std::int32_t LockUnlockEEPROM(std::uint8_t board, std::uint32_t command, std::uint32_t guard,
                                          std::uint16_t* word) = 0;
    // mode 0 sets the board's clock from `time`, 1 reads it into `time` (8 words).
    virtual std::int32_t RTClock(std::uint8_t board, std::uint32_t mode, std::uint16_t* time) = 0;
    // Returned to the caller unconverted.
    virtual std::int32_t ChangeBoardID(std::uint8_t board, std::uint8_t newNumber) = 0;

    virtual std::int32_t WriteISAInfo(legacyHWInfo_ record) = 0;
    virtual std::int32_t SystemReboot() = 0;
};

// Handle of a per-board named mutex; null on failure.
using QVMCMutexHandle = void*;

class LegacyHWSystem {
public:
    virtual ~LegacyHWSystem() = default;

    // A new board-access object, or null when it cannot be created.
    virtual std::unique_ptr<CQVMotionLegacyHW> CreateHardware() = 0;

    // Statuses of AddBoard and RemoveBoard are returned to callers unconverted.
    virtual std::int32_t AddBoard(std::uint8_t* board, const legacyHWInfo_* record) = 0;
    virtual std::int32_t RemoveBoard(std::uint8_t board) = 0;
    virtual std::int32_t GetBoardRegInfo(std::uint8_t board, legacyHWInfo_* record) = 0;

    // Named mutexes, one per register-core board, shared by every process.
    virtual QVMCMutexHandle CreateMutex(const char* name, std::int32_t initiallyOwned) = 0;
    // Opens the mutex and waits up to `milliseconds` for ownership; null on failure.
    virtual QVMCMutexHandle OpenMutex(const char* name, std::uint32_t milliseconds) = 0;
    virtual std::int32_t ReleaseMutex(QVMCMutexHandle handle) = 0;
    virtual std::int32_t CloseMutex(QVMCMutexHandle handle) = 0;
};

// The system in use by this process: the device system unless a test installed its
// own (motion/testing/seam.h).
LegacyHWSystem& CurrentLegacyHWSystem();

// Free functions of the legacy-hardware component, served by the current system.
std::int32_t AddBoard(std::uint8_t* board, const legacyHWInfo_* record);
std::int32_t RemoveBoard(std::uint8_t board);
std::int32_t GetBoardRegInfo(std::uint8_t board, legacyHWInfo_* record);

// Per-board mutex names: "<base><board>", owned by the caller until QVMCDeleteMutexName.
std::int32_t QVMCCreateMutexName(char** name, std::uint8_t board, const char* base);
void QVMCDeleteMutexName(char* name);
QVMCMutexHandle QVMCCreateMutex(const char* name, std::int32_t initiallyOwned);
QVMCMutexHandle QVMCOpenMutex(const char* name, std::uint32_t milliseconds);
std::int32_t QVMCReleaseMutex(QVMCMutexHandle handle);
std::int32_t QVMCCloseMutex(QVMCMutexHandle handle);

}  // namespace motion
