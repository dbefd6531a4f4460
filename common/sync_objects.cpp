// Synchronisation objects, the guard, the message-pumping waits and shared memory.
#include <limits>

#include "common/qvsync.h"
#include "win32/mapping.h"

// A registered message identifier matches for every window that registers the same string. The
// blocking waits hold this message back and repost it afterwards.
const UINT g_uQvCustomCloseMessage = RegisterWindowMessageA("QV:KEX:CustomClose");

// ---------------------------------------------------------------- objects

bool CqvSyncObject::WaitForObject(DWORD timeout) {
    // An object whose creation failed never counts as acquired.
    if (!m_hObject) return false;
    if (m_bPumpMessages) {
        std::int32_t r = WaitAndDispatch(&m_hObject, 1, timeout);
        // An abandoned mutex counts as acquired.
        return r == static_cast<std::int32_t>(WAIT_OBJECT_0) || r == static_cast<std::int32_t>(WAIT_ABANDONED_0);
    }
    DWORD r = WaitForSingleObject(m_hObject, timeout);
    return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED_0;
}

CqvCS::CqvCS() { InitializeCriticalSection(&m_cs); }
CqvCS::~CqvCS() { DeleteCriticalSection(&m_cs); }
bool CqvCS::Lock(DWORD) {
    // The timeout is ignored: entering blocks until the section is free and always succeeds.
    EnterCriticalSection(&m_cs);
    return true;
}
void CqvCS::Unlock() { LeaveCriticalSection(&m_cs); }

CqvMutex::CqvMutex(LPCSTR name, bool initially_owned) {
    // A failed creation leaves the handle null, so every later Lock returns false.
    m_hObject = CreateMutexA(nullptr, initially_owned ? TRUE : FALSE, name);
}
CqvMutex::~CqvMutex() {
    if (m_hObject) CloseHandle(m_hObject);
}
bool CqvMutex::Lock(DWORD timeout) { return WaitForObject(timeout); }
void CqvMutex::Unlock() {
    if (m_hObject) ReleaseMutex(m_hObject);
}

CqvEvent::CqvEvent(LPCSTR name, bool initially_signalled, bool manual_reset) {
    m_hObject = CreateEventA(nullptr, manual_reset ? TRUE : FALSE, initially_signalled ? TRUE : FALSE, name);
}
CqvEvent::~CqvEvent() {
    if (m_hObject) CloseHandle(m_hObject);
}
bool CqvEvent::Lock(DWORD timeout) { return WaitForObject(timeout); }
void CqvEvent::Unlock() {
    // Unlock signals the event, and Reset clears it.
    if (m_hObject) SetEvent(m_hObject);
}
void CqvEvent::Reset() {
    if (m_hObject) ResetEvent(m_hObject);
}

CqvSemaphore::CqvSemaphore(LPCSTR name, LONG maximum_count, LONG initial_count) {
    m_hObject = CreateSemaphoreA(nullptr, initial_count, maximum_count, name);
}
CqvSemaphore::~CqvSemaphore() {
    if (m_hObject) CloseHandle(m_hObject);
}
bool CqvSemaphore::Lock(DWORD timeout) { return WaitForObject(timeout); }
void CqvSemaphore::Unlock() {
    if (m_hObject) ReleaseSemaphore(m_hObject, 1, nullptr);
}

CqvLock::CqvLock(CqvSyncObject* object, DWORD timeout)
    : m_pObject(object), m_bLocked(object && object->Lock(timeout)) {}

CqvLock::~CqvLock() {
    if (m_bLocked) m_pObject->Unlock();
}

// ---------------------------------------------------------------- waits

namespace {

// A deadline taken once at the start of a wait, and what is left of it.
class QvWaitDeadline {
public:
    // The end time is fixed once, so time spent dispatching messages counts against the wait. With
    // timeout 500, after 200 ms Left gives 300.
    explicit QvWaitDeadline(DWORD timeout) : infinite_(timeout == INFINITE), end_(GetTickCount64() + timeout) {}
    DWORD Left() const {
        if (infinite_) return INFINITE;
        ULONGLONG now = GetTickCount64();
        return now >= end_ ? 0 : static_cast<DWORD>(end_ - now);
    }

private:
    bool infinite_;
    ULONGLONG end_;
};

// The index of a signalled handle as the system reports it, or -1 for anything else.
std::int32_t QvSignalledIndex(DWORD r, DWORD count) {
    // Signalled indexes come back as they are because WAIT_OBJECT_0 is 0. An abandoned handle
    // yields WAIT_ABANDONED_0 plus its index, not the index alone. Timeouts and failures give -1.
    if (r < WAIT_OBJECT_0 + count) return static_cast<std::int32_t>(r);
    if (r >= WAIT_ABANDONED_0 && r < WAIT_ABANDONED_0 + count) return static_cast<std::int32_t>(r);
    return -1;
}

// Tests the handles without waiting.
std::int32_t QvSignalledNow(const HANDLE* handles, DWORD count) {
    if (count == 0) return -1;
    return QvSignalledIndex(WaitForMultipleObjects(count, handles, FALSE, 0), count);
}

bool QvHeldBack(UINT msg) {
    // Mouse, keyboard, non-client mouse, close, quit, system commands and the custom close are
    // held back during a blocking wait.
    return (msg >= WM_MOUSEFIRST && msg <= WM_MBUTTONDBLCLK) || (msg >= WM_KEYFIRST && msg <= WM_KEYLAST) ||
           (msg >= WM_NCMOUSEMOVE && msg <= WM_NCMBUTTONDBLCLK) || msg == WM_CLOSE || msg == WM_QUIT ||
           msg == WM_SYSCOMMAND || msg == g_uQvCustomCloseMessage;
}

void QvRestoreArrow(bool& cursor_changed) {
    if (!cursor_changed) return;
    SetCursor(LoadCursorA(nullptr, IDC_ARROW));
    cursor_changed = false;
}

}  // namespace

std::int32_t WaitAndDispatch(const HANDLE* handles, DWORD count, DWORD timeout, DWORD wake_mask) {
    // Returns -1 when the deadline passes.
    QvWaitDeadline deadline(timeout);
    bool quit = false;
    WPARAM quit_code = 0;
    std::int32_t result = -1;
    for (bool waiting = true; waiting;) {
        DWORD r = MsgWaitForMultipleObjects(count, handles, FALSE, deadline.Left(), wake_mask);
        // WAIT_OBJECT_0 + count means messages arrived rather than a handle being signalled.
        if (r != WAIT_OBJECT_0 + count) {
            result = QvSignalledIndex(r, count);
            break;
        }
        for (;;) {
            // The handles are tested again before each message, so a signal ends dispatching
            // promptly.
            if ((result = QvSignalledNow(handles, count)) != -1) {
                waiting = false;
                break;
            }
            MSG msg;
            // An empty queue sends the loop back to waiting, with whatever time remains.
            if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) break;
            if (msg.message == WM_QUIT) {
                // Dispatching it would lose it: the thread's loop still has to see it.
                quit = true;
                quit_code = msg.wParam;
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    // The quit is reposted only after the wait ends.
    if (quit) PostQuitMessage(static_cast<int>(quit_code));
    return result;
}

std::int32_t PeekUntilSignaled(const HANDLE* handles, DWORD count, bool& cursor_changed,
                               CqvDeferredMessages& deferred) {
    for (;;) {
        std::int32_t signalled = QvSignalledNow(handles, count);
        if (signalled != -1) {
            QvRestoreArrow(cursor_changed);
            return signalled;
        }
        MSG msg;
        // Returns -1 once the queue is empty and nothing is signalled.
        if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) return -1;
        if (!QvHeldBack(msg.message)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
            continue;
        }
        // Only close and quit messages are kept for reposting; other held-back input is dropped.
        if (msg.message == g_uQvCustomCloseMessage || msg.message == WM_QUIT) deferred.push_back(msg);
        HWND active = GetActiveWindow();
        // The wait cursor appears only for input aimed at the active window or one of its
        // children.
        if (active && msg.hwnd && (msg.hwnd == active || IsChild(active, msg.hwnd))) {
            SetCursor(LoadCursorA(nullptr, IDC_WAIT));
            cursor_changed = true;
        }
    }
}

void RepostDeferredMessages(const CqvDeferredMessages& deferred) {
    // Messages are reposted in the order they were held back.
    for (const MSG& msg : deferred) {
        if (msg.message == WM_QUIT)
            PostQuitMessage(static_cast<int>(msg.wParam));
        else
            PostMessageA(msg.hwnd, msg.message, msg.wParam, msg.lParam);
    }
}

std::int32_t WaitBlockingInput(const HANDLE* handles, DWORD count, DWORD timeout) {
    CqvDeferredMessages deferred;
    bool cursor_changed = false;
    // Queued messages are handled before the first wait, and the deadline starts only after that.
    std::int32_t found = PeekUntilSignaled(handles, count, cursor_changed, deferred);
    QvWaitDeadline deadline(timeout);
    while (found == -1) {
        DWORD r = MsgWaitForMultipleObjects(count, handles, FALSE, deadline.Left(), QS_ALLPOSTMESSAGE | QS_ALLINPUT);
        if (r != WAIT_OBJECT_0 + count) {
            found = QvSignalledIndex(r, count);
            break;
        }
        found = PeekUntilSignaled(handles, count, cursor_changed, deferred);
    }
    QvRestoreArrow(cursor_changed);
    RepostDeferredMessages(deferred);
    return found;
}

// ---------------------------------------------------------------- shared memory

void* CreateSharedMemory(LPCSTR name, DWORD size, CqvSharedMemory* out) {
    if (!out) return nullptr;
    *out = CqvSharedMemory{};
    // The mapping is 4 bytes larger than requested; this check keeps size plus 4 from wrapping.
    if (size > std::numeric_limits<DWORD>::max() - 4) return nullptr;
    // The mapping is backed by the paging file. A name already in use opens the existing mapping.
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size + 4, name);
    if (!mapping) return nullptr;
    // Size 0 maps the whole mapping.
    void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
    if (!view) {
        CloseHandle(mapping);
        return nullptr;
    }
    out->view = view;
    out->mapping = mapping;
    return view;
}

void CloseSharedMemory(void* view, HANDLE mapping) {
    if (view) UnmapViewOfFile(view);
    if (mapping) CloseHandle(mapping);
}
