// What the modules of both motion plug-ins share: the application object's start-up and the
// module-wide values it keeps, and the exports besides the provider's.
#pragma once

#include <cstdint>
#include <string>

#include "com/atl/atlcom.h"
#include "mfc/afxwin.h"
#include "win32/exports.h"

class CMotionPluginApp : public CWinApp {
public:
    // `comModule`: the plug-in's COM support, which start-up initialises.
    explicit CMotionPluginApp(ATL::CComModule& comModule) : m_comModule(comModule) {}

    // COM support and ActiveX hosting, the keyboard message, the base start-up (its failure
    // ends the start-up), the module's handles, and the help path while it is empty.
    BOOL InitInstance() override;

    // The registered "QVKexPretranslateMsg", by which the explorer passes keyboard input to
    // the hosted pages.
    uint32_t m_pretranslateMessage = 0;
    HINSTANCE m_instance = nullptr;
    HINSTANCE m_resource = nullptr;
    // The help file: "Help/qvmotion.chm" under the parent of the plug-in's directory.
    std::string m_helpPath;

protected:
    ATL::CComModule& m_comModule;
};

// Defines a motion plug-in's exports: kxGetProvider for `Provider`; one self-registration
// routine under both names, which does nothing and always refuses (the plug-in is
// registered by its installation); DllCanUnloadNow and DllGetClassObject over `comModule`;
// and the module's export directory, named `name`.
#define QVMC_PLUGIN_EXPORTS(Provider, comModule, name)                                                          \
    KX_DEFINE_GET_PROVIDER(Provider)                                                                            \
    extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {                           \
        AFX_MANAGE_STATE(AfxGetStaticModuleState());                                                            \
        return SELFREG_E_CLASS;                                                                                 \
    }                                                                                                           \
    extern "C" __attribute__((visibility("default"), alias("DllRegisterServer"))) HRESULT DllUnregisterServer(); \
    extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {                             \
        AFX_MANAGE_STATE(AfxGetStaticModuleState());                                                            \
        return (comModule).GetLockCount() == 0 ? S_OK : S_FALSE;                                                \
    }                                                                                                           \
    extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid,     \
                                                                              void** out) {                   \
        AFX_MANAGE_STATE(AfxGetStaticModuleState());                                                            \
        return (comModule).GetClassObject(clsid, iid, out);                                                     \
    }                                                                                                           \
    namespace {                                                                                                 \
    const plat::ExportEntry kMotionPluginExports[] = {                                                          \
        KX_GET_PROVIDER_EXPORT,           QV_EXPORT_ENTRY(DllRegisterServer), QV_EXPORT_ENTRY(DllUnregisterServer), \
        QV_EXPORT_ENTRY(DllCanUnloadNow), QV_EXPORT_ENTRY(DllGetClassObject),                                   \
    };                                                                                                          \
    }                                                                                                           \
    QV_EXPORT_DIRECTORY(name, kMotionPluginExports)
