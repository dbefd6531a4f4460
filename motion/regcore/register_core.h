// The register core of the register-core boards (types 34 and 35): status, positions,
// velocities and port states read straight from the board's registers and shared memory.
//
// A read builds one request list (register addresses, each flagged 32-bit or not), hands
// it to CQVMotionLegacyHW::ReadRegister or ReadSharedMemory, which answers it in the same
// buffer, and turns the raw words into the item's value. Most addresses come from the
// board's register map, loaded once per reader with command 502.
//
// Access is serialised across processes by the board's named mutex, held from
// AcquireRegisterCore to ReleaseRegisterCore (RegisterCoreSession does both). A session
// is re-entrant on its thread: a read that needs the register core while its own thread
// already holds it (the move-complete check after a ready-to-receive time-out) goes
// through the held session instead of waiting for itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "legacy/legacy_hw.h"

namespace motion {

inline constexpr std::uint16_t REGCORE_FLAG_32BIT = 0x4000;
inline constexpr std::uint16_t REGCORE_ADDRESS_MASK = 0x3FFF;
inline constexpr std::size_t REGCORE_REQUEST_WORDS = 36;
inline constexpr std::size_t REGCORE_ENTRIES_MAX = 33;
inline constexpr std::size_t REGISTER_MAP_ENTRIES = 46;
inline constexpr std::uint16_t CMD_LOAD_REGISTER_MAP = 502;
inline constexpr std::uint32_t REGCORE_MUTEX_LIMIT_MS = 1000;
inline constexpr std::uint32_t REGCORE_NOT_SELECTED = 9;

enum RegisterCoreItem : std::uint32_t {
    REGCORE_ITEM_NONE = 0,
    REGCORE_ITEM_MCS = 7,
    REGCORE_ITEM_AXIS_POSITION = 17,
    REGCORE_ITEM_AXIS_VELOCITY = 18,
    REGCORE_ITEM_VS_POSITION = 19,
    REGCORE_ITEM_VS_VELOCITY = 20,
    REGCORE_ITEM_PORT = 21,
    REGCORE_ITEM_CSR = 22,
};

// Logical entries of the register map.
enum RegisterMapEntry : std::uint32_t {
    REGMAP_PORT9_STATE = 10,
    REGMAP_AXIS_POSITION = 11,    // .. 18, 32-bit
    REGMAP_AXIS_VELOCITY = 19,    // .. 26, 32-bit, counts per sample × 65536
    REGMAP_COUNTS_PER_REV = 27,   // .. 34, 32-bit
    REGMAP_PORT_POLARITY = 35,    // .. 38, two ports per entry
    REGMAP_LOOP_RATE = 39,
    REGMAP_VS_AXIS_BITMAP = 40,   // .. 43
    REGMAP_VS_AXIS_TABLE_A = 44,
    REGMAP_VS_AXIS_TABLE_B = 45,
};

// The reader of one board: its selections, its register map and one request list.
class RegisterCore {
public:
    explicit RegisterCore(std::uint8_t board) : board_(board) {}

    std::uint8_t board() const { return board_; }

    // Axis 1..axisCount, vector space 1..spaceCount; anything else selects nothing (9).
    // Selecting an axis clears the vector space and the other way round.
    void SelectAxis(std::uint32_t axis, std::uint32_t axisCount);
    void SelectVectorSpace(std::uint32_t space, std::uint32_t spaceCount);
    void SelectPort(std::uint32_t port) { port_ = port; }
    std::uint32_t axis() const { return axis_; }
    std::uint32_t vectorSpace() const { return space_; }
    // Velocities in counts per second (the default) or in revolutions per minute.
    void SetCountsPerSecond(bool countsPerSecond) { countsPerSecond_ = countsPerSecond; }
    bool countsPerSecond() const { return countsPerSecond_; }

    // Items; each result is written only on success (the vector-space position sets x, y
    // and z to 0 before it reads).
    std::int32_t ReadStatusRegister(CQVMotionLegacyHW& hw, std::uint16_t* value);
    std::int32_t ReadMoveCompleteRegister(CQVMotionLegacyHW& hw, std::uint16_t* value);
    std::int32_t ReadAxisPosition(CQVMotionLegacyHW& hw, double* position);
    std::int32_t ReadAxisVelocity(CQVMotionLegacyHW& hw, double* velocity);
    std::int32_t ReadVectorSpacePosition(CQVMotionLegacyHW& hw, double* x, double* y, double* z);
    std::int32_t ReadVectorSpaceVelocity(CQVMotionLegacyHW& hw, double* velocity);
    std::int32_t ReadPortState(CQVMotionLegacyHW& hw, std::uint16_t* state);

    // The register map: loaded on first use, once per reader.
    std::int32_t LoadRegisterMap(CQVMotionLegacyHW& hw);
    // Loads the addresses of `count` entries (each 0..45) with one command-502 request.
    std::int32_t LoadMapEntries(CQVMotionLegacyHW& hw, const std::uint16_t* entries, std::size_t count);
    bool mapLoaded() const { return mapLoaded_; }
    std::uint16_t MapAddress(std::uint32_t entry) const { return entry < map_.size() ? map_[entry] : 0; }

private:
    enum class Source { Registers, SharedMemory };

    void Begin(RegisterCoreItem item, Source source);
    // A raw address, or a map entry (whose address must lie above every address already
    // in the list); -70013 past 33 entries.
    std::int32_t AddAddress(std::uint16_t address, bool wide);
    std::int32_t AddEntry(CQVMotionLegacyHW& hw, std::uint32_t entry, bool wide);
    // Completes the request, reads it and checks the answer; the cursor then points at
    // the first result word.
    std::int32_t Read(CQVMotionLegacyHW& hw);
    // After a ready-to-receive time-out: -70035 when the board has stopped running.
    std::int32_t AfterReadyTimeout(CQVMotionLegacyHW& hw, std::int32_t status);
    std::uint16_t NextU16();
    std::int32_t NextI32();
    // Velocity of one axis from its velocity word pair and counts per revolution.
    double AxisVelocity(std::int32_t raw, std::int32_t countsPerRev) const;
    // The map entries of a 32-bit and 16-bit kind, loaded on demand.
    std::int32_t EnsureMap(CQVMotionLegacyHW& hw);

    std::uint8_t board_;
    RegisterCoreItem item_ = REGCORE_ITEM_NONE;
    std::uint32_t axis_ = REGCORE_NOT_SELECTED;
    std::uint32_t space_ = REGCORE_NOT_SELECTED;
    std::uint32_t port_ = 0;
    bool countsPerSecond_ = true;
    std::array<std::uint16_t, REGISTER_MAP_ENTRIES> map_{};
    bool mapLoaded_ = false;
    std::uint16_t byteMask_ = 0xFFFF;

    std::array<std::uint16_t, REGCORE_REQUEST_WORDS> request_{};
    std::size_t entries_ = 0;  // afterwards the read cursor
    std::size_t expected_ = 0;
    std::int32_t highestAddress_ = -1;
    Source source_ = Source::SharedMemory;
};

// Takes the board's register core: board-type check (-70012), null `reader` (-70038),
// the board's named mutex within 1000 ms (-70027), then the board's reader, created on
// first use (-70022 on a board without a register core). Every failure after the mutex
// was taken gives it back.
std::int32_t AcquireRegisterCore(CQVMotionLegacyHW& hw, std::uint8_t board, std::shared_ptr<RegisterCore>* reader);
// Gives the board's register core back (the mutex when the outermost hold of this thread
// ends). Always 0.
std::int32_t ReleaseRegisterCore(std::uint8_t board);

// One hold on a board's register core for the length of a scope.
class RegisterCoreSession {
public:
    RegisterCoreSession(CQVMotionLegacyHW& hw, std::uint8_t board);
    ~RegisterCoreSession();
    RegisterCoreSession(const RegisterCoreSession&) = delete;
    RegisterCoreSession& operator=(const RegisterCoreSession&) = delete;

    std::int32_t status() const { return status_; }
    // The board's reader; null unless status() is 0.
    RegisterCore* core() { return core_.get(); }

private:
    std::uint8_t board_;
    std::shared_ptr<RegisterCore> core_;  // before status_: the acquisition fills it
    std::int32_t status_;
};

// The status and move-complete registers of any served board: through the register core
// on register-core boards, else ReadCSR / ReadMCS (status converted). `value` is written
// only on success.
std::int32_t ReadBoardStatusRegister(CQVMotionLegacyHW& hw, std::uint8_t board, std::uint16_t* value);
std::int32_t ReadBoardMoveCompleteRegister(CQVMotionLegacyHW& hw, std::uint8_t board, std::uint16_t* value);

// Whether a ready-to-receive time-out (-70001) met a stopped board: the move-complete
// register, read as above, holds 32. Gives -70035 then, else `status` unchanged. The
// command transport calls it after every transfer.
std::int32_t CheckStoppedAfterTimeout(CQVMotionLegacyHW& hw, std::uint8_t board, std::int32_t status);

}  // namespace motion
