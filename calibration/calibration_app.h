// The calibration plug-in's application object.
#pragma once

#include "motion_app.h"

class CCalibrationApp : public CMotionPluginApp {
public:
    using CMotionPluginApp::CMotionPluginApp;
    // Under the module's state, stops the Servo Tune workers still running (a page that gave
    // up waiting leaves its worker to end alone) and waits for them to leave the module's
    // code, lets the module's COM support go (its class objects, locks and heaps), then runs
    // the base exit.
    int ExitInstance() override;
};

// The plug-in's single application object.
CCalibrationApp& CalibrationApp();
