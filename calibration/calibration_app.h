// The calibration plug-in's application object and the module-wide values it sets at
// start-up.
#pragma once

#include <cstdint>
#include <string>

#include "mfc/afxwin.h"

class CCalibrationApp : public CWinApp {
public:
    BOOL InitInstance() override;
    // Lets the module's COM support go (its class objects, locks and heaps), then runs the
    // base exit.
    int ExitInstance() override;

    // The registered "QVKexPretranslateMsg", by which the explorer passes keyboard input to
    // the hosted pages.
    uint32_t m_pretranslateMessage = 0;
    HINSTANCE m_instance = nullptr;
    HINSTANCE m_resource = nullptr;
    // The help file: "Help/qvmotion.chm" under the parent of the plug-in's directory.
    std::string m_helpPath;
};

// The plug-in's single application object.
CCalibrationApp& CalibrationApp();
