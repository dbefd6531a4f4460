// The calibration plug-in module "QVMCCalibration.kxx": its application object and its
// exports.
#include "calibration_app.h"

#include "calibration_provider.h"
#include "kxprovider.h"
#include "workers/tune_run.h"

namespace {

// How long the unloading module waits for its workers, on the wall clock: a worker that was
// told to stop ends at its next test, within one board call.
constexpr uint32_t kCalibrationWorkerExitMs = 15000;

// The module's COM support: no object map, the plug-in hands out its provider itself.
ATL::CComModule g_calibrationModule;

CCalibrationApp theCalibrationApp(g_calibrationModule);

}  // namespace

CCalibrationApp& CalibrationApp() { return theCalibrationApp; }

int CCalibrationApp::ExitInstance() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // A worker that did not end in time still runs this module's code: the module stays.
    CTuneRun::EndAllWorkersBeforeUnload(kCalibrationWorkerExitMs, reinterpret_cast<const void*>(&CalibrationApp));
    m_comModule.Term();
    return CWinApp::ExitInstance();
}

QVMC_PLUGIN_EXPORTS(CCalibrationProvider, g_calibrationModule, "QVMCCalibration")
