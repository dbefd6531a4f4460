// Synchronisation objects and waits: events, semaphores and mutexes behind HANDLEs.
//
// Named objects share one namespace per process, and are shared with other processes
// through files in named_object_directory(). A named mutex has a lock file, locked with
// flock while a thread of this process owns the mutex, so that the kernel frees it when the
// holding process dies; the next owner then learns that it was abandoned. A thread that
// ends while it owns a mutex abandons it too. A named event or semaphore keeps its state in
// a small file mapped into every process that has it open; a wait in one process notices a
// set or release in another within a millisecond (at once within the process).
//
// Every time-out runs on the process clock: in manual time a waiter wakes when the clock
// passes its deadline.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "win32/handles.h"
#include "win32/win32.h"

WINAPI_EXPORT HANDLE CreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manual_reset, BOOL initial_state,
                                  LPCSTR name);
WINAPI_EXPORT HANDLE OpenEventA(DWORD access, BOOL inherit, LPCSTR name);
WINAPI_EXPORT BOOL SetEvent(HANDLE event);
WINAPI_EXPORT BOOL ResetEvent(HANDLE event);

WINAPI_EXPORT HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES security, LONG initial_count, LONG maximum_count,
                                      LPCSTR name);
// Opens a named semaphore that this or another process has created and still holds open.
WINAPI_EXPORT HANDLE OpenSemaphoreA(DWORD access, BOOL inherit, LPCSTR name);
WINAPI_EXPORT BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count, PLONG previous_count);

WINAPI_EXPORT HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES security, BOOL initial_owner, LPCSTR name);
// Opens a named mutex that this or another process has created and still holds open.
WINAPI_EXPORT HANDLE OpenMutexA(DWORD access, BOOL inherit, LPCSTR name);
WINAPI_EXPORT BOOL ReleaseMutex(HANDLE mutex);

WINAPI_EXPORT DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
WINAPI_EXPORT DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL wait_all, DWORD milliseconds);

// Critical sections: a lock of one process that its owning thread may take again. The
// lock behind a section is made by InitializeCriticalSection, or by the first
// EnterCriticalSection of a section that was only zeroed, and freed by
// DeleteCriticalSection. A thread that leaves a section it does not own changes nothing.
typedef struct _RTL_CRITICAL_SECTION {
    void* DebugInfo;  // the lock behind the section
    LONG LockCount;
    LONG RecursionCount;
    HANDLE OwningThread;  // the owner's thread id, 0 when free
    HANDLE LockSemaphore;
    ULONG_PTR SpinCount;
} CRITICAL_SECTION, *LPCRITICAL_SECTION, *PCRITICAL_SECTION;

WINAPI_EXPORT void InitializeCriticalSection(LPCRITICAL_SECTION section);
WINAPI_EXPORT void DeleteCriticalSection(LPCRITICAL_SECTION section);
WINAPI_EXPORT void EnterCriticalSection(LPCRITICAL_SECTION section);
WINAPI_EXPORT BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
WINAPI_EXPORT void LeaveCriticalSection(LPCRITICAL_SECTION section);

// A small number, unique among the live threads of the process, never 0.
WINAPI_EXPORT DWORD GetCurrentThreadId(void);

namespace plat {

// The lock under which waitable objects change state; their HandleObject wait hooks run
// under it. A kind of another layer that becomes ready calls signal_waiters().
QV_WIN32_CXX std::unique_lock<std::mutex> wait_lock();
QV_WIN32_CXX void signal_waiters();
// Threads now inside WaitForSingleObject or WaitForMultipleObjects with a time-out other than
// 0 (a wait that may block): a test advances manual time once its waiter is blocked.
QV_WIN32_CXX std::size_t waiting_threads();
// The wait behind WaitForMultipleObjects, over objects that need no handle (another layer's
// own waitable kinds among them): WAIT_OBJECT_0 + index, WAIT_ABANDONED_0 + index or
// WAIT_TIMEOUT.
QV_WIN32_CXX DWORD wait_for_objects(const std::vector<std::shared_ptr<HandleObject>>& objects, bool all,
                                    DWORD milliseconds);
// The objects behind `count` handles for a wait; false (with the last error set) for a
// handle that is unknown or not waitable, or an object named twice in a wait for all.
QV_WIN32_CXX bool objects_for_wait(DWORD count, const HANDLE* handles, bool all,
                                   std::vector<std::shared_ptr<HandleObject>>& out);
// Where the files of named objects and the machine service live: QV_RUNTIME_DIR, else
// $XDG_RUNTIME_DIR/quorvane, else /tmp/quorvane-<uid>. An XDG_RUNTIME_DIR that is not an
// absolute path is ignored; one that does not exist is made (mode 0700) when its parent
// allows, and when it cannot be made, or is no directory, the folder under /tmp serves.
QV_WIN32_CXX std::string named_object_directory();
// named_object_directory(), private to the user: made 0700 when missing; one that exists
// must be a directory (not a link) of this user, and is made 0700. Empty otherwise, with
// the reason in `error` and ERROR_PATH_NOT_FOUND (it cannot be made) or
// ERROR_ACCESS_DENIED (it is not private) in `code`.
QV_WIN32_CXX std::string private_named_object_directory(std::string* error = nullptr, DWORD* code = nullptr);

}  // namespace plat
