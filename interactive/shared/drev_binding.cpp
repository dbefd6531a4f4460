#include "drev_binding.h"

#include <atomic>
#include <cstring>

#include "win32/exports.h"
#include "win32/modules.h"

namespace qvmcdrev {

const ExportName kExportNames[kExportCount] = {
#define DREV_EXPORT(ret, name, params) {#name, ::plat::stdcall_arg_bytes<ret params>()},
#include "drev_exports.inc"
#undef DREV_EXPORT
};

namespace {

// The library, loaded once for the process and kept; null when it cannot be loaded.
HMODULE MotionLibrary() {
    static const HMODULE library = LoadLibraryA("DrevMotion32.dll");
    return library;
}

std::atomic<void*> g_boundExports[kExportCount];

}  // namespace

std::string DecoratedName(std::size_t index) {
    if (index >= kExportCount) return {};
    return std::string("_") + kExportNames[index].name + "@" + std::to_string(kExportNames[index].argBytes);
}

void* Resolve(std::size_t index) {
    if (index >= kExportCount) return nullptr;
    if (void* fn = g_boundExports[index].load(std::memory_order_acquire)) return fn;
    HMODULE library = MotionLibrary();
    if (!library) return nullptr;
    void* fn = reinterpret_cast<void*>(GetProcAddress(library, DecoratedName(index).c_str()));
    if (fn) g_boundExports[index].store(fn, std::memory_order_release);
    return fn;
}

std::size_t FindExport(const char* name) {
    if (!name) return kExportCount;
    for (std::size_t i = 0; i < kExportCount; ++i)
        if (std::strcmp(kExportNames[i].name, name) == 0) return i;
    return kExportCount;
}

}  // namespace qvmcdrev
