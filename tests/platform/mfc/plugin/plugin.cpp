// A plug-in module on the MFC-shaped layer for the module-state tests, built three times
// (A, B and one whose start-up fails). Its application object writes its start-up and
// exit into the registry under HKCU\Software\QvMfcTests\<name>; its entry points answer
// from its own resources.
#include "mfc/afx_testing.h"
#include "mfc/afxwin.h"
#include "win32/registry.h"

#include <cstring>
#include <string>

#define QV_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr UINT kPluginTextId = 1;

void plugin_journal(const char* value, const char* text) {
    HKEY key = nullptr;
    if (RegCreateKeyA(HKEY_CURRENT_USER, "Software\\QvMfcTests\\" QV_PLUGIN_NAME, &key) != ERROR_SUCCESS) return;
    DWORD count = 0, size = sizeof count;
    RegQueryValueExA(key, value, nullptr, nullptr, reinterpret_cast<BYTE*>(&count), &size);
    ++count;
    RegSetValueExA(key, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count), sizeof count);
    if (text) {
        std::string name = std::string(value) + " text";
        RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                       static_cast<DWORD>(std::strlen(text) + 1));
    }
    RegCloseKey(key);
}

class CTestPluginApp : public CWinApp {
public:
    CTestPluginApp() : CWinApp("QvMfcPlugin" QV_PLUGIN_NAME) {}

    BOOL InitInstance() override {
        AfxEnableControlContainer();
        char text[64] = {};
        AfxLoadString(kPluginTextId, text, sizeof text);
        plugin_journal("init", text);
        if (!CWinApp::InitInstance()) return FALSE;
        m_resources = AfxGetResourceHandle();
        return QV_PLUGIN_STARTS;
    }
    int ExitInstance() override {
        char text[64] = {};
        AfxLoadString(kPluginTextId, text, sizeof text);
        plugin_journal("exit", text);
        return CWinApp::ExitInstance();
    }

    HINSTANCE m_resources = nullptr;
};

CTestPluginApp thePluginApp;

}  // namespace

QV_PLUGIN_EXPORT int PluginLoadString(UINT id, char* buffer, int size) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return AfxLoadString(id, buffer, size);
}

// Runs `inner` (another module's entry point) inside this one's, then loads its own text.
QV_PLUGIN_EXPORT int PluginLoadAround(int (*inner)(UINT, char*, int), UINT id, char* inner_text, char* own_text,
                                      int size) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    inner(id, inner_text, size);
    return AfxLoadString(id, own_text, size);
}

// Throws out of a switched scope and answers the resource handle current after the catch.
QV_PLUGIN_EXPORT HINSTANCE PluginResourcesAfterThrow() {
    try {
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        AfxThrowOleException(E_FAIL);
    } catch (const COleException&) {
    }
    return AfxGetResourceHandle();
}

QV_PLUGIN_EXPORT AFX_MODULE_STATE* PluginModuleState() { return AfxGetStaticModuleState(); }

QV_PLUGIN_EXPORT const char* PluginAppName() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return AfxGetApp() ? AfxGetApp()->m_pszAppName : nullptr;
}

QV_PLUGIN_EXPORT HINSTANCE PluginStartupResources() { return thePluginApp.m_resources; }

// Makes each of the layer's process-wide tables hold something: a window object of a class of
// the layer's own (the handle lookup and the class names), a payload posted to it (the posted
// payloads) and a worker run to its end (the workers); then lets the window go. TRUE when all
// of it worked.
QV_PLUGIN_EXPORT BOOL PluginUseProcessTables() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CWnd window;
    if (!window.CreateEx(0, AfxRegisterWndClass(0), "tables", WS_POPUP, 0, 0, 10, 10, nullptr, 0)) return FALSE;
    struct Payload : CPostedPayload {};
    BOOL posted = AfxPostOwned(window.m_hWnd, WM_USER, 0, std::make_unique<Payload>());
    CWinThread* worker = AfxBeginThread([](LPVOID) -> UINT { return 0; }, nullptr);
    if (auto last = plat::mfc::last_worker()) plat::mfc::join_worker(last->serial);
    window.DestroyWindow();
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&msg);
    return posted && worker;
}
