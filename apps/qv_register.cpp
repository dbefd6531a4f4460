// qv-register: registers the explorer's modules as an installation does.
//
//   qv-register [--unregister] MODULE...
//
// Each MODULE (a path, or a module name looked for where LoadLibrary looks) is loaded and
// its DllRegisterServer (DllUnregisterServer) called: the KQ controls and the settings
// controls register their classes and type libraries. A plug-in of the explorer (a module
// that exports kxGetProvider) refuses self-registration: it is listed in (removed from) the
// explorer's catalogue HKLM\Software\Quorvane\Kexarium\Plugins instead. Registering also
// writes the registry values the explorer host and its start pages read. What is written
// goes to the saved registry of the data directory.
//
// Ends with 0 when every module was registered, 1 when one failed, 2 on bad arguments.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "com/com.h"
#include "explorer/registration.h"

int main(int argc, char** argv) {
    bool unregister = false;
    std::vector<std::string> modules;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--unregister") == 0)
            unregister = true;
        else if (argv[i][0] == '-' || !argv[i][0]) {
            modules.clear();
            break;
        } else {
            modules.emplace_back(argv[i]);
        }
    }
    if (modules.empty()) {
        std::fprintf(stderr, "usage: qv-register [--unregister] MODULE...\n");
        return 2;
    }
    CoInitialize(nullptr);
    int result = 0;
    for (const std::string& module : modules) {
        kxhost::Registration r = kxhost::register_module(module, unregister);
        const char* done = unregister ? "unregistered" : r.plugin ? "listed in the catalogue" : "registered";
        if (FAILED(r.result)) {
            std::fprintf(stderr, "qv-register: %s %s\n", module.c_str(), r.message.c_str());
            result = 1;
        } else {
            std::printf("qv-register: %s %s (%s)\n", r.module.c_str(), done, r.file.c_str());
            if (!r.message.empty()) std::fprintf(stderr, "qv-register: %s %s\n", r.module.c_str(), r.message.c_str());
        }
    }
    CoUninitialize();
    return result;
}
