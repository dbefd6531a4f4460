// The calibration plug-in module "QVMCCalibration.kxx": its application object and its
// exports.
#include "calibration_app.h"

#include "calibration_provider.h"
#include "com/atl/atlcom.h"
#include "kxhostres.h"
#include "kxprovider.h"
#include "motion_help.h"
#include "win32/exports.h"

namespace {

// The module's COM support: no object map, the plug-in hands out its provider itself.
ATL::CComModule g_calibrationModule;

CCalibrationApp theCalibrationApp;

}  // namespace

CCalibrationApp& CalibrationApp() { return theCalibrationApp; }

BOOL CCalibrationApp::InitInstance() {
    g_calibrationModule.Init(nullptr, AfxGetInstanceHandle());
    AfxEnableControlContainer();
    m_pretranslateMessage = RegisterWindowMessageA("QVKexPretranslateMsg");
    if (!CWinApp::InitInstance()) return FALSE;
    m_instance = AfxGetInstanceHandle();
    m_resource = AfxGetResourceHandle();
    KxInitModule(m_instance, m_resource);
    if (m_helpPath.empty()) {
        std::string directory;
        m_helpPath = MotionHelpFilePath(GetModuleDirectory(directory));
    }
    return TRUE;
}

int CCalibrationApp::ExitInstance() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    g_calibrationModule.Term();
    return CWinApp::ExitInstance();
}

KX_DEFINE_GET_PROVIDER(CCalibrationProvider)

// The plug-in is registered by its installation: self-registration, one routine under both
// names, always refuses and does nothing.
extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return SELFREG_E_CLASS;
}
extern "C" __attribute__((visibility("default"), alias("DllRegisterServer"))) HRESULT DllUnregisterServer();
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return g_calibrationModule.GetLockCount() == 0 ? S_OK : S_FALSE;
}
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return g_calibrationModule.GetClassObject(clsid, iid, out);
}

namespace {
const plat::ExportEntry kCalibrationExports[] = {
    KX_GET_PROVIDER_EXPORT,
    QV_EXPORT_ENTRY(DllRegisterServer),
    QV_EXPORT_ENTRY(DllUnregisterServer),
    QV_EXPORT_ENTRY(DllCanUnloadNow),
    QV_EXPORT_ENTRY(DllGetClassObject),
};
}  // namespace
QV_EXPORT_DIRECTORY("QVMCCalibration", kCalibrationExports)
