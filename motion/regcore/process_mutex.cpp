/*
 * Implements the named-mutex operations on Win32: create or open by name, open and wait for
 * ownership, release, and close. Each refuses a null name or handle, and release and close return
 * 0 on success and -1 otherwise.
 */
#include "regcore/process_mutex.h"

#include "win32/handles.h"
#include "win32/sync.h"

namespace motion {

QVMCMutexHandle CreateProcessMutex(const char* name, std::int32_t initiallyOwned) {
    if (name == nullptr) return nullptr;
    return CreateMutexA(nullptr, initiallyOwned != 0 ? TRUE : FALSE, name);
}

QVMCMutexHandle OpenProcessMutex(const char* name, std::uint32_t milliseconds) {
    if (name == nullptr) return nullptr;
    HANDLE handle = OpenMutexA(SYNCHRONIZE, FALSE, name);
    if (handle == nullptr) return nullptr;
    const DWORD wait = WaitForSingleObject(handle, milliseconds);
    // Only a handle whose wait gave ownership is returned; after a failed or timed-out wait the
    // handle is closed.
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) return handle;
    CloseHandle(handle);
    return nullptr;
}

std::int32_t ReleaseProcessMutex(QVMCMutexHandle handle) {
    return handle != nullptr && ReleaseMutex(handle) ? 0 : -1;
}

std::int32_t CloseProcessMutex(QVMCMutexHandle handle) { return handle != nullptr && CloseHandle(handle) ? 0 : -1; }

}  // namespace motion
