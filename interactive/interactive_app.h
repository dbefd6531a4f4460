// The interactive plug-in's application object and the module-wide values it sets at
// start-up.
#pragma once

#include <cstdint>
#include <string>

#include "mfc/afxwin.h"

class CQVMCInteractiveApp : public CWinApp {
public:
    BOOL InitInstance() override;

    // The registered "QVKexPretranslateMsg", by which the explorer passes keyboard input to
    // the hosted pages.
    uint32_t m_pretranslateMessage = 0;
    HINSTANCE m_instance = nullptr;
    HINSTANCE m_resource = nullptr;
    // The help file: "Help/qvmotion.chm" under the parent of the plug-in's directory.
    std::string m_helpPath;
};

// The plug-in's single application object.
CQVMCInteractiveApp& InteractiveApp();
