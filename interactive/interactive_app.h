// The interactive plug-in's application object.
#pragma once

#include "motion_app.h"

class CQVMCInteractiveApp : public CMotionPluginApp {
public:
    using CMotionPluginApp::CMotionPluginApp;
};

// The plug-in's single application object.
CQVMCInteractiveApp& InteractiveApp();
