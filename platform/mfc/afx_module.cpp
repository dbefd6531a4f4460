// The part of the MFC-shaped layer compiled into every module built on it: the module's
// own state (its statics stay its own when modules are loaded side by side) and the
// DllMain that starts and stops its application object.
#include "mfc/afx.h"

namespace {

// The module's handles are filled in by its DllMain: asking the module layer for them
// while the module is being opened (its static constructors run then) would pin it.
AFX_MODULE_STATE& afx_this_module_state() {
    static AFX_MODULE_STATE state = [] {
        AFX_MODULE_STATE s;
        s.m_bDLL = TRUE;
        return s;
    }();
    return state;
}

}  // namespace

AFX_MODULE_STATE* AfxGetStaticModuleState() { return &afx_this_module_state(); }

extern "C" __attribute__((visibility("default"))) BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    return AfxModuleMain(AfxGetStaticModuleState(), instance, reason);
}
