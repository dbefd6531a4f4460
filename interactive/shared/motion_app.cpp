/*
 * Starts a motion plug-in's module in order: COM and control hosting, the keyboard message, the
 * MFC start-up, the module handles passed to KxInitModule, then a default help path.
 */
#include "motion_app.h"

#include "kxhostres.h"
#include "kxprovider.h"
#include "motion_help.h"

BOOL CMotionPluginApp::InitInstance() {
    m_comModule.Init(nullptr, AfxGetInstanceHandle());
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
