// Process-wide state of the motion library: the one hardware object and the per-board
// tables.
//
// The hardware object is replaced whole: a new object is created and initialised
// first, then swapped in atomically. A call holds the object it started with
// (BoardCall keeps a reference), so a replacement never pulls it away mid-call.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "legacy/legacy_hw.h"

namespace motion {

class RegisterCore;

inline constexpr const char* REGISTER_CORE_MUTEX_BASE = "registerCoreMutex";

// Host-side record of the last failure that controller initialisation met on a board.
struct HostLastError {
    std::int32_t code = 0;
    std::uint16_t command = 0;
    std::uint16_t resource = 0;
};

struct BoardEntry {
    std::shared_ptr<RegisterCore> registerCore;  // created on first use
    char* mutexName = nullptr;                   // from QVMCCreateMutexName
    QVMCMutexHandle createdMutex = nullptr;      // from QVMCCreateMutex, not owned
    QVMCMutexHandle heldMutex = nullptr;         // from QVMCOpenMutex while a call holds the core
    HostLastError lastError;
};

class LibraryState {
public:
    static LibraryState& Get();

    // Process attach: creates and initialises the hardware object, clears the tables
    // and creates the named mutex of every register-core board. Returns false when the
    // hardware object cannot be created.
    bool Attach();
    // Process detach: frees every per-board resource, then the hardware object.
    void Detach();

    // The current hardware object; null before Attach and after Detach.
    std::shared_ptr<CQVMotionLegacyHW> Hardware() const;
    // Creates and initialises a new hardware object and swaps it in; -70038 (the old
    // object stays) when it cannot be created.
    std::int32_t ReplaceHardware();
    // Calls Initialize on the current object (the board table is read again).
    void ReinitializeHardware();

    // The per-board tables, guarded by `tablesMutex`. Null for a board number above 32:
    // those never index a table.
    BoardEntry* Entry(std::uint8_t board);
    std::mutex& tablesMutex() { return tablesMutex_; }

    // Creates the board's mutex name and mutex when it has none yet; caller holds
    // tablesMutex.
    void EnsureBoardMutex(std::uint8_t board, BoardEntry& entry);
    // Frees the board's reader, mutex name and mutex; caller holds tablesMutex.
    void ReleaseBoardEntry(BoardEntry& entry);

private:
    LibraryState() = default;

    // Swapped and copied under its own short lock: a call copies the pointer and keeps the
    // object alive for as long as it runs.
    mutable std::mutex hardwareMutex_;
    std::shared_ptr<CQVMotionLegacyHW> hardware_;
    void StoreHardware(std::shared_ptr<CQVMotionLegacyHW> hw);
    std::mutex tablesMutex_;
    BoardEntry boards_[BOARD_NUMBER_LAST + 1];
};

}  // namespace motion
