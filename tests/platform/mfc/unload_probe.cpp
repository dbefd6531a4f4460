// mfc_unload_probe: loads a plug-in built on the MFC-shaped layer into a program that does
// not link the layer itself, has it fill the layer's process-wide tables (handle lookup,
// class names, posted payloads, workers), lets it go, and checks that the layer's library is
// still loaded: its tables stay reachable to the end of the process, so that the leak check
// of a sanitizer build finds nothing left behind by an unmapped library. Ends with 0 when
// all of that holds.
#include <dlfcn.h>

#include <cstdio>

#include "win32/modules.h"

int main() {
    HMODULE plugin = LoadLibraryA("QvMfcPluginA.dll");
    if (!plugin) {
        std::fprintf(stderr, "mfc_unload_probe: the plug-in does not load\n");
        return 1;
    }
    auto use = reinterpret_cast<BOOL (*)()>(GetProcAddress(plugin, "PluginUseProcessTables"));
    if (!use || !use()) {
        std::fprintf(stderr, "mfc_unload_probe: the plug-in could not fill the layer's tables\n");
        return 1;
    }
    // The plug-in itself may stay: in a sanitizer build every module carries weak copies of
    // some type descriptions, and the layer's references bound to the plug-in's keep it.
    FreeLibrary(plugin);
    if (!dlopen("libqvmfc.so", RTLD_LAZY | RTLD_NOLOAD)) {
        std::fprintf(stderr, "mfc_unload_probe: the layer's library was unloaded with its last plug-in\n");
        return 1;
    }
    return 0;
}
