// Module states and the calling thread's current one, application objects, exceptions and
// payloads that posted messages own.
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "mfc/afx.h"
#include "com/axhost.h"
#include "mfc/afx_internal.h"
#include "win32/modules.h"

namespace {

// The program's own state, made on first use. Its instance handle is the main executable's, so
// lookups that fall back here load from the program rather than from any module.
AFX_MODULE_STATE& afx_program_state() {
    static AFX_MODULE_STATE s = [] {
        AFX_MODULE_STATE st;
        st.m_hCurrentInstanceHandle = ::GetModuleHandleA(nullptr);
        return st;
    }();
    return s;
}

// The calling thread's switched-in state, set by AfxSetModuleState. While it is null, every lookup
// below uses the program's state.
thread_local AFX_MODULE_STATE* t_afx_current_state = nullptr;

}  // namespace

AFX_MODULE_STATE* AfxGetAppModuleState() { return &afx_program_state(); }

// Every lookup below (instance, resources, application, control-container flag, UI thread) goes
// through here. Switching the thread's state therefore redirects all of them at once, and only for
// that thread.
AFX_MODULE_STATE* AfxGetModuleState() {
    return t_afx_current_state ? t_afx_current_state : &afx_program_state();
}

// Returns the state that was in effect, which is the program's state when nothing was switched in,
// so passing it back restores it. Passing null also falls back to the program's state.
AFX_MODULE_STATE* AfxSetModuleState(AFX_MODULE_STATE* state) {
    AFX_MODULE_STATE* previous = AfxGetModuleState();
    t_afx_current_state = state;
    return previous;
}

HINSTANCE AfxGetInstanceHandle() { return AfxGetModuleState()->m_hCurrentInstanceHandle; }

// A handle set by AfxSetResourceHandle wins. Without one, resources come from the current state's
// own instance, so templates and strings load from the module whose state is current.
HINSTANCE AfxGetResourceHandle() {
    AFX_MODULE_STATE* s = AfxGetModuleState();
    return s->m_hCurrentResourceHandle ? s->m_hCurrentResourceHandle : s->m_hCurrentInstanceHandle;
}

void AfxSetResourceHandle(HINSTANCE instance) { AfxGetModuleState()->m_hCurrentResourceHandle = instance; }

CWinApp* AfxGetApp() { return AfxGetModuleState()->m_pCurrentWinApp; }

void AfxEnableControlContainer() {
    AfxGetModuleState()->m_bOleControlContainer = TRUE;
    ::AtlAxWinInit();
}

int AfxLoadString(UINT id, LPSTR buffer, int size) { return ::LoadStringA(AfxGetResourceHandle(), id, buffer, size); }

// A state with no recorded UI thread (0, as before its module's attach) accepts any thread.
// Otherwise only the thread that ran DLL_PROCESS_ATTACH passes.
HRESULT AfxCheckUserInterfaceThread() {
    DWORD ui = AfxGetModuleState()->m_nUiThreadID;
    return ui == 0 || ui == ::GetCurrentThreadId() ? S_OK : RPC_E_WRONG_THREAD;
}

// Links both ways. The state finds its application, and the application keeps its state so that
// its destructor can unregister. A null state or app changes nothing.
void AfxRegisterApp(AFX_MODULE_STATE* state, CWinApp* app) {
    if (!state || !app) return;
    state->m_pCurrentWinApp = app;
    app->m_pModuleState = state;
}

// Clears only when this app is the registered one, so an older app's destructor does not drop a
// newer app registered on the same state.
void AfxUnregisterApp(AFX_MODULE_STATE* state, CWinApp* app) {
    if (state && state->m_pCurrentWinApp == app) state->m_pCurrentWinApp = nullptr;
}

// The application must already be registered on the state when attach comes. Attach records the
// instance and the calling thread as UI thread, then runs InitInstance with the state switched in.
BOOL AfxModuleMain(AFX_MODULE_STATE* state, HINSTANCE instance, DWORD reason) {
    if (!state) return FALSE;
    if (reason == DLL_PROCESS_ATTACH) {
        state->m_hCurrentInstanceHandle = instance;
        state->m_bDLL = TRUE;
        state->m_nUiThreadID = ::GetCurrentThreadId();
        AFX_MANAGE_STATE(state);
        CWinApp* app = state->m_pCurrentWinApp;
        // A module without an application attaches successfully but stays uninitialized, so its
        // detach runs no ExitInstance.
        if (!app) return TRUE;
        app->m_hInstance = instance;
        app->m_nThreadID = state->m_nUiThreadID;
        // A std::exception from InitInstance fails the attach instead of leaving DllMain. Other
        // exception types are not caught.
        try {
            state->m_bInitialized = app->InitInstance();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "module start-up failed: %s\n", e.what());
            state->m_bInitialized = FALSE;
        }
        return state->m_bInitialized;
    }
    // Only a module whose start-up succeeded is shut down. The flag is cleared first, so a second
    // detach does nothing.
    if (reason == DLL_PROCESS_DETACH && state->m_bInitialized) {
        state->m_bInitialized = FALSE;
        AFX_MANAGE_STATE(state);
        if (CWinApp* app = state->m_pCurrentWinApp) {
            try {
                app->ExitInstance();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "module shut-down failed: %s\n", e.what());
            }
        }
    }
    return TRUE;
}

CWinApp::~CWinApp() { AfxUnregisterApp(m_pModuleState, this); }
BOOL CWinApp::InitInstance() { return TRUE; }
int CWinApp::ExitInstance() { return 0; }

// ---------------------------------------------------------------------------------------
// Exceptions

CException::~CException() = default;
const char* CException::what() const noexcept { return "MFC exception"; }
const char* CMemoryException::what() const noexcept { return "out of memory"; }
const char* COleException::what() const noexcept { return "OLE exception"; }

// An OLE exception keeps its own code, a memory exception becomes E_OUTOFMEMORY, and anything else
// becomes E_UNEXPECTED.
SCODE COleException::Process(const std::exception& e) {
    if (auto* ole = dynamic_cast<const COleException*>(&e)) return ole->m_sc;
    if (dynamic_cast<const CMemoryException*>(&e)) return E_OUTOFMEMORY;
    return E_UNEXPECTED;
}

void AfxThrowMemoryException() { throw CMemoryException(); }
void AfxThrowOleException(SCODE sc) { throw COleException(sc); }

// E_OUTOFMEMORY throws CMemoryException, and any other failure throws a COleException carrying sc,
// which Process turns back into the same code.
void AfxCheckError(SCODE sc) {
    if (SUCCEEDED(sc)) return;
    if (sc == E_OUTOFMEMORY) AfxThrowMemoryException();
    AfxThrowOleException(sc);
}

// ---------------------------------------------------------------------------------------
// Posted payloads

CPostedPayload::~CPostedPayload() = default;

namespace {

// Keyed by the payload's address, which is also the LPARAM that is posted. Each payload is paired
// with the window it was posted to.
struct AfxPayloads {
    std::mutex m;
    std::map<const CPostedPayload*, std::pair<HWND, std::unique_ptr<CPostedPayload>>> pending;
};

// Never destroyed: a payload's class may belong to a module unloaded before the process
// ends. The library is never unloaded (-z nodelete), so the table stays reachable.
AfxPayloads& afx_payloads() {
    static AfxPayloads* p = new AfxPayloads;
    return *p;
}

}  // namespace

// The table owns the payload before the post, so it exists when the message arrives. The receiver
// takes it with AfxTakePostedPayload, passing the same window and LPARAM. A null payload posts
// LPARAM 0 and stores nothing.
BOOL AfxPostOwned(HWND hwnd, UINT msg, WPARAM wparam, std::unique_ptr<CPostedPayload> payload) {
    AfxPayloads& p = afx_payloads();
    const CPostedPayload* key = payload.get();
    std::vector<std::unique_ptr<CPostedPayload>> orphans;  // freed outside the lock
    {
        std::lock_guard<std::mutex> g(p.m);
        // Payloads of windows that went without taking them.
        for (auto it = p.pending.begin(); it != p.pending.end();) {
            if (!::IsWindow(it->second.first)) {
                orphans.push_back(std::move(it->second.second));
                it = p.pending.erase(it);
            } else {
                ++it;
            }
        }
        // Stored before posting, because the receiving thread may handle the message before
        // PostMessageA returns.
        if (key) p.pending[key] = {hwnd, std::move(payload)};
    }
    if (::PostMessageA(hwnd, msg, wparam, reinterpret_cast<LPARAM>(key))) return TRUE;
    // The post failed: the payload leaves the table and is freed with the orphans when the
    // function returns, so nothing waits for a message that never comes.
    if (key) {
        std::lock_guard<std::mutex> g(p.m);
        auto it = p.pending.find(key);
        if (it != p.pending.end()) {
            orphans.push_back(std::move(it->second.second));
            p.pending.erase(it);
        }
    }
    return FALSE;
}

// Gives nothing for an LPARAM that is not in the table or that was posted to another window. A
// payload can be taken once, since taking it erases its entry.
std::unique_ptr<CPostedPayload> AfxTakePostedPayload(HWND hwnd, LPARAM lparam) {
    AfxPayloads& p = afx_payloads();
    std::lock_guard<std::mutex> g(p.m);
    auto it = p.pending.find(reinterpret_cast<const CPostedPayload*>(lparam));
    if (it == p.pending.end() || it->second.first != hwnd) return nullptr;
    std::unique_ptr<CPostedPayload> taken = std::move(it->second.second);
    p.pending.erase(it);
    return taken;
}

std::size_t AfxPendingPayloads() {
    AfxPayloads& p = afx_payloads();
    std::lock_guard<std::mutex> g(p.m);
    return p.pending.size();
}

// Used at a window's WM_NCDESTROY. The window's payloads are moved into gone and destroyed when
// the function returns, after the lock is released, so a payload's destructor may itself call into
// this table.
void afx_free_payloads_of(HWND hwnd) {
    AfxPayloads& p = afx_payloads();
    std::vector<std::unique_ptr<CPostedPayload>> gone;
    {
        std::lock_guard<std::mutex> g(p.m);
        for (auto it = p.pending.begin(); it != p.pending.end();) {
            if (it->second.first == hwnd) {
                gone.push_back(std::move(it->second.second));
                it = p.pending.erase(it);
            } else {
                ++it;
            }
        }
    }
}
