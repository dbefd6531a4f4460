/*
 * Holds the process-wide hardware object and the per-board table entries. Attach creates and
 * initialises a hardware object, publishes it, and then, under tablesMutex, resets each board
 * entry and gives register-core boards their named mutex; Detach frees the entries before dropping
 * the object. The pointer sits behind its own mutex and a replacement only swaps a shared_ptr, so
 * a caller holding an earlier copy keeps that object alive. drev_refresh_resourcelist builds a
 * fresh object the same way.
 */
#include "core/library.h"

#include <utility>

#include "DrevMotion32.h"
#include "catalogue/board_catalogue.h"
#include "drev_errors.h"

namespace motion {

LibraryState& LibraryState::Get() {
    // A function-local static, built once on first use; C++ makes that first initialisation
    // thread-safe.
    static LibraryState state;
    return state;
}

bool LibraryState::Attach() {
    std::shared_ptr<CQVMotionLegacyHW> hw = CurrentLegacyHWSystem().CreateHardware();
    // When creation fails, nothing has been stored or changed.
    if (!hw) return false;
    // The object is initialised before it is published, so no call can see it half-built.
    hw->Initialize();
    StoreHardware(hw);

    std::lock_guard<std::mutex> lock(tablesMutex_);
    for (std::uint8_t board = 0; board <= BOARD_NUMBER_LAST; ++board) {
        BoardEntry& entry = boards_[board];
        // Releasing first keeps a repeated Attach from leaking an earlier entry's mutex and name.
        ReleaseBoardEntry(entry);
        entry.lastError = HostLastError{};
        std::uint32_t type = BOARD_TYPE_UNKNOWN;
        // The type stays unknown unless the hardware fills it in, and only register-core types get
        // a mutex.
        hw->GetHWInfou32(board, HWINFO_BOARD_TYPE, &type);
        if (IsRegisterCoreBoardType(type)) EnsureBoardMutex(board, entry);
    }
    return true;
}

void LibraryState::Detach() {
    {
        std::lock_guard<std::mutex> lock(tablesMutex_);
        for (BoardEntry& entry : boards_) ReleaseBoardEntry(entry);
    }
    StoreHardware(nullptr);
}

std::shared_ptr<CQVMotionLegacyHW> LibraryState::Hardware() const {
    std::lock_guard<std::mutex> lock(hardwareMutex_);
    // Returns a copy, which keeps the object alive while the caller uses it.
    return hardware_;
}

void LibraryState::StoreHardware(std::shared_ptr<CQVMotionLegacyHW> hw) {
    std::shared_ptr<CQVMotionLegacyHW> old;
    {
        std::lock_guard<std::mutex> lock(hardwareMutex_);
        old = std::exchange(hardware_, std::move(hw));
    }
    // The old object goes when its last call ends, outside the lock.
}

std::int32_t LibraryState::ReplaceHardware() {
    std::shared_ptr<CQVMotionLegacyHW> hw = CurrentLegacyHWSystem().CreateHardware();
    // On failure the current object stays in place.
    if (!hw) return QVMC_internalSoftwareError;
    hw->Initialize();
    StoreHardware(std::move(hw));
    return 0;
}

void LibraryState::ReinitializeHardware() {
    // Does nothing before Attach or after Detach.
    if (auto hw = Hardware()) hw->Initialize();
}

BoardEntry* LibraryState::Entry(std::uint8_t board) {
    // Board numbers above the table return null.
    return board <= BOARD_NUMBER_LAST ? &boards_[board] : nullptr;
}

void LibraryState::EnsureBoardMutex(std::uint8_t board, BoardEntry& entry) {
    // The mutex is made only once a name exists; if naming fails, no mutex is created.
    if (entry.mutexName == nullptr) QVMCCreateMutexName(&entry.mutexName, board, REGISTER_CORE_MUTEX_BASE);
    if (entry.createdMutex == nullptr && entry.mutexName != nullptr)
        entry.createdMutex = QVMCCreateMutex(entry.mutexName, 0);
}

void LibraryState::ReleaseBoardEntry(BoardEntry& entry) {
    // Dropping the pointer frees the register core once no other holder remains.
    entry.registerCore.reset();
    if (entry.heldMutex != nullptr) {
        // A held mutex is released before its handle is closed.
        QVMCReleaseMutex(entry.heldMutex);
        QVMCCloseMutex(entry.heldMutex);
        entry.heldMutex = nullptr;
    }
    if (entry.mutexName != nullptr) {
        QVMCDeleteMutexName(entry.mutexName);
        entry.mutexName = nullptr;
    }
    if (entry.createdMutex != nullptr) {
        QVMCCloseMutex(entry.createdMutex);
        entry.createdMutex = nullptr;
    }
}

}  // namespace motion

using motion::LibraryState;

int32_t drev_refresh_resourcelist(void) { return LibraryState::Get().ReplaceHardware(); }
