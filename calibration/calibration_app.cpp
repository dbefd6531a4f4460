// The calibration plug-in module "QVMCCalibration.kxx": its application object and its
// exports.
#include "calibration_app.h"

#include "calibration_provider.h"
#include "kxprovider.h"

namespace {

// The module's COM support: no object map, the plug-in hands out its provider itself.
ATL::CComModule g_calibrationModule;

CCalibrationApp theCalibrationApp(g_calibrationModule);

}  // namespace

CCalibrationApp& CalibrationApp() { return theCalibrationApp; }

int CCalibrationApp::ExitInstance() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    m_comModule.Term();
    return CWinApp::ExitInstance();
}

QVMC_PLUGIN_EXPORTS(CCalibrationProvider, g_calibrationModule, "QVMCCalibration")
