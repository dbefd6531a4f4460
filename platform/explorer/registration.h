// Registration of the explorer's modules, as an installation does it: the COM servers
// (the KQ controls, the settings controls) through their own DllRegisterServer, the
// plug-ins in the explorer's catalogue, and the registry values the host and the start
// pages read. `qv-register` runs it for the modules it is given (`cmake --install` for the
// installed tree); `qv-explorer` runs it on its first start for the modules it ships with.
//
// Every module registered is recorded under HKLM\Software\Quorvane\Kexarium\Modules (value:
// the module's name, data: the file registered), so that a later start finds it done.
#pragma once

#include <string>
#include <vector>

#include "explorer/explorer.h"

namespace kxhost {

// The explorer's catalogue of plug-ins and the record of registered modules.
inline constexpr const char* kCatalogueKey = "Software\\Quorvane\\Kexarium\\Plugins";
inline constexpr const char* kRegisteredModulesKey = "Software\\Quorvane\\Kexarium\\Modules";

struct Registration {
    std::string module;  // the module's name ("KqControls", "QVMCInteractive.kxx")
    std::string file;    // the file loaded
    bool plugin = false; // an explorer plug-in: listed in the catalogue
    HRESULT result = S_OK;
    std::string message; // what went wrong, empty on success
    // Registered in this process, but the registry cannot save it (result is then a
    // failure): why, beginning with the registry file's path ("/data/registry.qvreg cannot
    // be written (its lock ... is held by another program (qv-register, process 4242))").
    // A program that goes on runs with it; the next one does not find it.
    bool unsaved = false;
    std::string unsaved_why;
    // register_missing(..., every) only: the module was recorded as this file already.
    bool renewed = false;
};

// Registers (or, with `unregister`, unregisters) the module named by `name`: a path, or a
// module name looked for where LoadLibrary looks. A plug-in (a module that exports
// kxGetProvider) is listed in (or removed from) the catalogue; its DllRegisterServer,
// which refuses self-registration, is called all the same and its refusal is no failure.
// Any other module's DllRegisterServer (DllUnregisterServer) must succeed. Registering also
// provides the host's registry values (install_registry_values).
KXHOST_API Registration register_module(const std::string& name, bool unregister = false);

// The modules of `names` found in `directory` whose registration is missing or names
// another file (with `every`, each of them, as qv-register does): registers each of them
// and answers what was done (nothing when every one is registered as it stands). A name
// without a file in `directory` is answered with a failure and left alone.
KXHOST_API std::vector<Registration> register_missing(const std::string& directory,
                                                      const std::vector<std::string>& names, bool every = false);

// The directory the explorer loads its plug-ins from: the host library's own.
KXHOST_API std::string plugin_directory();

}  // namespace kxhost
