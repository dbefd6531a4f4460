// Named mutexes shared by every process on the machine (platform/win32): the kind the
// per-board register-core mutexes must be. A holder that dies frees its mutex; a wait
// for ownership runs on the process clock.
//
// These are the QVMC mutex operations of the legacy-hardware system that reaches the
// boards (LegacyHWSystem::CreateMutex and the rest delegate here); the handles are
// Win32 mutex handles.
#pragma once

#include <cstdint>

#include "legacy/legacy_hw.h"

namespace motion {

// Creates the mutex, or opens it when another process created it first.
QVMCMutexHandle CreateProcessMutex(const char* name, std::int32_t initiallyOwned);
// Opens a mutex that some process holds open and waits up to `milliseconds` for
// ownership (an abandoned mutex is owned at once); null on failure.
QVMCMutexHandle OpenProcessMutex(const char* name, std::uint32_t milliseconds);
// 0, or -1 when the calling thread does not own the mutex.
std::int32_t ReleaseProcessMutex(QVMCMutexHandle handle);
std::int32_t CloseProcessMutex(QVMCMutexHandle handle);

}  // namespace motion
