// The interactive plug-in module "QVMCInteractive.kxx": its application object and its
// exports.
#include "interactive_app.h"

#include "interactive_provider.h"
#include "kxprovider.h"

namespace {

// The module's COM support: no object map, the plug-in hands out its provider itself.
ATL::CComModule g_interactiveModule;

CQVMCInteractiveApp theInteractiveApp(g_interactiveModule);

}  // namespace

CQVMCInteractiveApp& InteractiveApp() { return theInteractiveApp; }

QVMC_PLUGIN_EXPORTS(CQVMCInteractiveProvider, g_interactiveModule, "QVMCInteractive")
