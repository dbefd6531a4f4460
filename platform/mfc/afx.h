// MFC-shaped bases without windows: module state and its scoped switch, the application
// object, exceptions, worker threads and messages that carry a payload they own.
//
// Each plug-in module carries its own module state (instance handle, resource handle,
// application object, whether ActiveX controls may be hosted in its dialogs): the module
// part, platform/mfc/afx_module.cpp, is compiled into every module built on this layer
// (drev_mfc_module in CMake) and gives the module its DllMain. The calling thread's
// current module state is kept by the shared library, so that code of any module that
// asks for the current resource handle gets the module whose entry point is running:
// every exported entry point and COM method of a plug-in opens with
// AFX_MANAGE_STATE(AfxGetStaticModuleState()), which restores the previous state on every
// way out, exceptions included. Outside every entry point the current state is the
// program's.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>

#include "com/com.h"
#include "win32/resources.h"
#include "win32/winuser.h"

#define QV_MFC_API __attribute__((visibility("default")))

typedef HRESULT SCODE;

class CWinApp;

// ---------------------------------------------------------------------------------------
// Module state

struct AFX_MODULE_STATE {
    HINSTANCE m_hCurrentInstanceHandle = nullptr;
    HINSTANCE m_hCurrentResourceHandle = nullptr;
    CWinApp* m_pCurrentWinApp = nullptr;
    BOOL m_bDLL = FALSE;                  // a module loaded into the program
    BOOL m_bOleControlContainer = FALSE;  // its dialogs may host ActiveX controls
    BOOL m_bInitialized = FALSE;          // its application's InitInstance succeeded
    DWORD m_nUiThreadID = 0;              // the thread that loaded it: its user-interface thread
};

// The calling thread's current module state: the one the innermost AFX_MANAGE_STATE
// switched to, else the program's.
QV_MFC_API AFX_MODULE_STATE* AfxGetModuleState();
// The program's own module state.
QV_MFC_API AFX_MODULE_STATE* AfxGetAppModuleState();
// Makes `state` (null: the program's) the calling thread's current one; answers the
// previous one.
QV_MFC_API AFX_MODULE_STATE* AfxSetModuleState(AFX_MODULE_STATE* state);
// The calling module's own state: defined by the module part, once in every module.
AFX_MODULE_STATE* AfxGetStaticModuleState();

// Switches the calling thread to a module state for the life of the object.
class AFX_MAINTAIN_STATE2 {
public:
    explicit AFX_MAINTAIN_STATE2(AFX_MODULE_STATE* state) : m_pPrevModuleState(AfxSetModuleState(state)) {}
    ~AFX_MAINTAIN_STATE2() { AfxSetModuleState(m_pPrevModuleState); }
    AFX_MAINTAIN_STATE2(const AFX_MAINTAIN_STATE2&) = delete;
    AFX_MAINTAIN_STATE2& operator=(const AFX_MAINTAIN_STATE2&) = delete;

private:
    AFX_MODULE_STATE* m_pPrevModuleState;
};
#define AFX_MANAGE_STATE(p) AFX_MAINTAIN_STATE2 _ctlState(p)

// The current module state's handles and application object.
QV_MFC_API HINSTANCE AfxGetInstanceHandle();
QV_MFC_API HINSTANCE AfxGetResourceHandle();
QV_MFC_API void AfxSetResourceHandle(HINSTANCE instance);
QV_MFC_API CWinApp* AfxGetApp();
// Lets the dialogs of the current module host ActiveX controls by class identifier.
QV_MFC_API void AfxEnableControlContainer();
// String `id` of the current resource handle (LoadStringA's answer).
QV_MFC_API int AfxLoadString(UINT id, LPSTR buffer, int size);

// S_OK on the current module's user-interface thread (the thread that loaded it; any
// thread for the program's own state), RPC_E_WRONG_THREAD elsewhere. Calls into the
// explorer host check it first (the host refuses calls from other threads as well).
QV_MFC_API HRESULT AfxCheckUserInterfaceThread();

// Start-up and shut-down of a module, from its DllMain: InitInstance of its application
// object at DLL_PROCESS_ATTACH (FALSE fails the load, and an exception counts as FALSE),
// ExitInstance at DLL_PROCESS_DETACH when the start-up succeeded; both under the module's
// state.
QV_MFC_API BOOL AfxModuleMain(AFX_MODULE_STATE* state, HINSTANCE instance, DWORD reason);
QV_MFC_API void AfxRegisterApp(AFX_MODULE_STATE* state, CWinApp* app);
QV_MFC_API void AfxUnregisterApp(AFX_MODULE_STATE* state, CWinApp* app);

// ---------------------------------------------------------------------------------------
// Application object: one static instance per module.

class QV_MFC_API CWinApp {
public:
    // Registers with the module it is compiled into (inline, so that it finds that module).
    explicit CWinApp(LPCSTR app_name = nullptr) : m_pszAppName(app_name) {
        AfxRegisterApp(AfxGetStaticModuleState(), this);
    }
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // The base start-up succeeds; the base exit answers 0.
    virtual BOOL InitInstance();
    virtual int ExitInstance();

    HINSTANCE m_hInstance = nullptr;
    LPCSTR m_pszAppName;
    DWORD m_nThreadID = 0;
    AFX_MODULE_STATE* m_pModuleState = nullptr;
};

// ---------------------------------------------------------------------------------------
// Exceptions, thrown by value and caught by reference.

class QV_MFC_API CException : public std::exception {
public:
    ~CException() override;
    const char* what() const noexcept override;
};

class QV_MFC_API CMemoryException : public CException {
public:
    const char* what() const noexcept override;
};

class QV_MFC_API COleException : public CException {
public:
    explicit COleException(SCODE sc) : m_sc(sc) {}
    const char* what() const noexcept override;
    // The SCODE of an exception: m_sc of an OLE exception, E_OUTOFMEMORY for a memory
    // exception, E_UNEXPECTED otherwise.
    static SCODE Process(const std::exception& e);

    SCODE m_sc;
};

[[noreturn]] QV_MFC_API void AfxThrowMemoryException();
[[noreturn]] QV_MFC_API void AfxThrowOleException(SCODE sc);
// Raises for a failed HRESULT: the memory exception for E_OUTOFMEMORY, the OLE exception
// with the HRESULT for any other failure; success returns.
QV_MFC_API void AfxCheckError(SCODE sc);

// ---------------------------------------------------------------------------------------
// Worker threads

#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF
#ifndef CREATE_SUSPENDED
#define CREATE_SUSPENDED 0x00000004
#endif

typedef UINT (*AFX_THREADPROC)(LPVOID);

// A worker thread. With m_bAutoDelete (the default) the object is freed when the thread
// ends, so a starter must not use it once the thread may have ended. m_hThread is signalled
// once the thread has ended: its procedure has returned, and nothing of the module that
// started it runs on it any more. A starter that waits for it keeps the object
// (m_bAutoDelete FALSE, set before the thread runs: CREATE_SUSPENDED) and deletes it, handle
// and all, once the handle is signalled.
class QV_MFC_API CWinThread {
public:
    virtual ~CWinThread();
    CWinThread(const CWinThread&) = delete;
    CWinThread& operator=(const CWinThread&) = delete;

    // The priority last asked for; the system may have refused it (see AfxBeginThread).
    int GetThreadPriority() const { return m_nPriority; }
    BOOL SetThreadPriority(int priority);
    // Lets a thread made with CREATE_SUSPENDED run; answers the previous suspend count.
    DWORD ResumeThread();

    DWORD m_nThreadID = 0;
    BOOL m_bAutoDelete = TRUE;
    HANDLE m_hThread = nullptr;

private:
    friend struct AfxWorkerStart;
    CWinThread() = default;
    int m_nPriority = THREAD_PRIORITY_NORMAL;
    std::uint64_t m_serial = 0;
};

// Starts `proc` (param) on a new thread under the caller's current module state, at the
// given priority. A priority above normal is asked of the system, which may refuse it
// without privileges: the thread then runs at normal priority, the priority asked is still
// what GetThreadPriority answers, and the refusal is recorded for tests, never an error.
// Null for a null procedure.
QV_MFC_API CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority = THREAD_PRIORITY_NORMAL,
                                      UINT stack_size = 0, DWORD create_flags = 0,
                                      LPSECURITY_ATTRIBUTES security = nullptr);
// The calling worker's own thread object, or null outside a worker.
QV_MFC_API CWinThread* AfxGetThread();

// ---------------------------------------------------------------------------------------
// Messages that carry a payload

// Data a posted message owns: whoever ends up with it frees it. A worker hands its results
// to a window of the user-interface thread this way and never touches the window itself.
class QV_MFC_API CPostedPayload {
public:
    virtual ~CPostedPayload();
};

// Posts `msg` (wparam, the payload as lparam) to `hwnd`. The payload is freed when the
// post fails, or when its window is destroyed before taking it (at once for a window with
// an object of this layer, at the next post for others).
QV_MFC_API BOOL AfxPostOwned(HWND hwnd, UINT msg, WPARAM wparam, std::unique_ptr<CPostedPayload> payload);
// The receiving window takes the payload of a message posted to it; null for an lparam that
// is no payload addressed to that window (already taken, or forged).
QV_MFC_API std::unique_ptr<CPostedPayload> AfxTakePostedPayload(HWND hwnd, LPARAM lparam);
template <class T>
std::unique_ptr<T> AfxTakePosted(HWND hwnd, LPARAM lparam) {
    std::unique_ptr<CPostedPayload> p = AfxTakePostedPayload(hwnd, lparam);
    if (auto* typed = dynamic_cast<T*>(p.get())) {
        p.release();
        return std::unique_ptr<T>(typed);
    }
    return nullptr;
}
// Payloads posted and not yet taken or freed.
QV_MFC_API std::size_t AfxPendingPayloads();
