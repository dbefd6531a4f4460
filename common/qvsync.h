// Locks that a user-interface thread can wait on without freezing its windows, a scoped
// guard, the two message-pumping waits, the custom close message and named shared memory.
//
// Every object behind CqvSyncObject offers Lock (timeout in milliseconds) and Unlock. The
// kernel objects wait either plainly or, with SetPumpMessages(true), through
// WaitAndDispatch, so that the waiting thread still paints and gets its timers. A creation
// that failed leaves a null handle: Lock then answers false and Unlock does nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "win32/sync.h"
#include "win32/winuser.h"

class CqvSyncObject {
public:
    CqvSyncObject() = default;
    CqvSyncObject(const CqvSyncObject&) = delete;
    CqvSyncObject& operator=(const CqvSyncObject&) = delete;
    virtual ~CqvSyncObject() = default;

    // True when the object was obtained within the timeout (INFINITE: no limit).
    virtual bool Lock(DWORD timeout = INFINITE) = 0;
    virtual void Unlock() = 0;

    // Chooses the message-pumping wait for Lock.
    void SetPumpMessages(bool pump) { m_bPumpMessages = pump ? 1 : 0; }
    HANDLE GetHandle() const { return m_hObject; }

protected:
    // The wait of the kernel objects. An abandoned mutex counts as obtained: the thread
    // owns it now and must release it.
    bool WaitForObject(DWORD timeout);

    std::uint8_t m_bPumpMessages = 0;
    HANDLE m_hObject = nullptr;
};

// A critical section: ignores the timeout and the pump flag, and always obtains.
class CqvCS : public CqvSyncObject {
public:
    CqvCS();
    ~CqvCS() override;
    bool Lock(DWORD timeout = INFINITE) override;
    void Unlock() override;

private:
    CRITICAL_SECTION m_cs;
};

class CqvMutex : public CqvSyncObject {
public:
    explicit CqvMutex(LPCSTR name = nullptr, bool initially_owned = false);
    ~CqvMutex() override;
    bool Lock(DWORD timeout = INFINITE) override;
    void Unlock() override;  // ReleaseMutex
};

class CqvEvent : public CqvSyncObject {
public:
    explicit CqvEvent(LPCSTR name = nullptr, bool initially_signalled = false, bool manual_reset = false);
    ~CqvEvent() override;
    bool Lock(DWORD timeout = INFINITE) override;
    void Unlock() override;  // SetEvent
    void Reset();
};

class CqvSemaphore : public CqvSyncObject {
public:
    CqvSemaphore(LPCSTR name, LONG maximum_count, LONG initial_count);
    ~CqvSemaphore() override;
    bool Lock(DWORD timeout = INFINITE) override;
    void Unlock() override;  // ReleaseSemaphore by 1
};

// Locks the object for its lifetime: Unlock at destruction only when Lock succeeded. A
// null object is never locked.
class CqvLock {
public:
    explicit CqvLock(CqvSyncObject* object, DWORD timeout = INFINITE);
    ~CqvLock();
    CqvLock(const CqvLock&) = delete;
    CqvLock& operator=(const CqvLock&) = delete;
    bool IsLocked() const { return m_bLocked; }

private:
    CqvSyncObject* m_pObject;
    bool m_bLocked;
};

// ---------------------------------------------------------------- message-pumping waits

// Default wake mask of WaitAndDispatch: sent messages, paints, timers and posted messages.
inline constexpr DWORD kQvDispatchWakeMask = QS_SENDMESSAGE | QS_PAINT | QS_TIMER | QS_POSTMESSAGE;

// Waits for any of `count` handles while dispatching the thread's messages. Answers
// WAIT_OBJECT_0 + i or WAIT_ABANDONED_0 + i as the system reports it, or -1 on time-out or
// failure. The deadline is fixed when the wait starts: message traffic cannot stretch it.
// A WM_QUIT taken while waiting is posted again when the wait ends.
std::int32_t WaitAndDispatch(const HANDLE* handles, DWORD count, DWORD timeout,
                             DWORD wake_mask = kQvDispatchWakeMask);

// Messages held back by WaitBlockingInput, posted again when it ends.
using CqvDeferredMessages = std::vector<MSG>;

// Waits for any of `count` handles while dispatching only what cannot come from the user:
// mouse and keyboard input, WM_CLOSE, WM_SYSCOMMAND and the custom close message are held
// back (the wait cursor shows while such input is aimed at the active window), and dropped,
// except the custom close message and WM_QUIT, which are posted again after the wait.
// Answers the index as WaitAndDispatch does, or -1 on time-out or failure.
std::int32_t WaitBlockingInput(const HANDLE* handles, DWORD count, DWORD timeout);

// One pass of WaitBlockingInput: takes messages until a handle is signalled (its index)
// or the queue is empty (-1). Sets `cursor_changed` when it showed the wait cursor.
std::int32_t PeekUntilSignaled(const HANDLE* handles, DWORD count, bool& cursor_changed,
                               CqvDeferredMessages& deferred);
// Posts the deferred messages again, in their order.
void RepostDeferredMessages(const CqvDeferredMessages& deferred);

// The registered message "QV:KEX:CustomClose", registered when the module loads.
extern const UINT g_uQvCustomCloseMessage;

// ---------------------------------------------------------------- shared memory

struct CqvSharedMemory {
    void* view = nullptr;
    HANDLE mapping = nullptr;
};

// Maps `size` + 4 bytes of memory shared under `name` (null: unshared) for writing and
// fills `out`; the view, or null (with `out` cleared) when the size does not fit or the
// mapping fails.
void* CreateSharedMemory(LPCSTR name, DWORD size, CqvSharedMemory* out);
void CloseSharedMemory(void* view, HANDLE mapping);
