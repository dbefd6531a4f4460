/*
 * Routes the legacy-hardware free functions and the per-board mutex calls to one LegacyHWSystem.
 * That system is the one a test installed through testing::InstallLegacyHWSystem, or else the
 * device system. The installed pointer sits in a function-local static guarded by its own mutex. A
 * lookup holds that lock only while it picks the system, and the forwarded call then runs on the
 * returned reference without it. Mutex names are built and freed here with new[] and delete[],
 * without going through any system.
 */
#include "legacy/legacy_hw.h"

#include <mutex>
#include <cstdio>
#include <cstring>
#include <new>

#include "legacy/device_legacy_hw.h"
#include "testing/seam.h"

namespace motion {
namespace {

struct Installed {
    std::mutex m;
    std::shared_ptr<LegacyHWSystem> system;
};

// Being a function-local static, the installation is constructed on first use, whichever file's
// code asks for it first.
Installed& InstalledSystem() {
    static Installed installed;
    return installed;
}

}  // namespace

LegacyHWSystem& CurrentLegacyHWSystem() {
    // The installed system lives as long as the test that installed it; the device
    // system lives as long as the process.
    Installed& installed = InstalledSystem();
    std::lock_guard<std::mutex> lock(installed.m);
    if (installed.system) return *installed.system;
    return DeviceLegacyHWSystem();
}

namespace testing {

void InstallLegacyHWSystem(std::shared_ptr<LegacyHWSystem> system) {
    Installed& installed = InstalledSystem();
    std::lock_guard<std::mutex> lock(installed.m);
    // Installing a null pointer empties the slot, so later lookups fall back to the device system.
    installed.system = std::move(system);
}

}  // namespace testing

std::int32_t AddBoard(std::uint8_t* board, const legacyHWInfo_* record) {
    return CurrentLegacyHWSystem().AddBoard(board, record);
}

std::int32_t RemoveBoard(std::uint8_t board) { return CurrentLegacyHWSystem().RemoveBoard(board); }

std::int32_t GetBoardRegInfo(std::uint8_t board, legacyHWInfo_* record) {
    return CurrentLegacyHWSystem().GetBoardRegInfo(board, record);
}

std::int32_t QVMCCreateMutexName(char** name, std::uint8_t board, const char* base) {
    if (name == nullptr || base == nullptr) return -1;
    const std::size_t size = std::strlen(base) + 4;  // up to three digits and the terminator
    char* text = new (std::nothrow) char[size];
    if (text == nullptr) return -1;
    // A uint8_t board prints as at most three digits (255), so the text always fits the buffer.
    // For example, base "Mutex" with board 7 gives "Mutex7" in a 9-byte buffer.
    std::snprintf(text, size, "%s%u", base, static_cast<unsigned>(board));
    *name = text;
    return 0;
}

// Frees the new[] buffer of QVMCCreateMutexName; delete[] on null does nothing.
void QVMCDeleteMutexName(char* name) { delete[] name; }

QVMCMutexHandle QVMCCreateMutex(const char* name, std::int32_t initiallyOwned) {
    return CurrentLegacyHWSystem().CreateMutex(name, initiallyOwned);
}

QVMCMutexHandle QVMCOpenMutex(const char* name, std::uint32_t milliseconds) {
    return CurrentLegacyHWSystem().OpenMutex(name, milliseconds);
}

std::int32_t QVMCReleaseMutex(QVMCMutexHandle handle) { return CurrentLegacyHWSystem().ReleaseMutex(handle); }

std::int32_t QVMCCloseMutex(QVMCMutexHandle handle) { return CurrentLegacyHWSystem().CloseMutex(handle); }

}  // namespace motion
