#include "drev_binding.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "win32/exports.h"
#include "win32/modules.h"

namespace qvmcdrev {

const ExportName kExportNames[kExportCount] = {
#define DREV_EXPORT(ret, name, params) {#name, ::plat::stdcall_arg_bytes<ret params>()},
#include "drev_exports.inc"
#undef DREV_EXPORT
};

namespace {

const char* const kMotionLibrary = "DrevMotion32.dll";

// The library, loaded on the first call and kept for the process (null when it cannot be
// loaded), and what the last failed binding was missing.
struct MotionLibraryState {
    std::mutex m;
    std::string name = kMotionLibrary;
    bool tried = false;
    HMODULE library = nullptr;
    std::string failure;
};

MotionLibraryState& State() {
    static MotionLibraryState state;
    return state;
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
    MotionLibraryState& s = State();
    std::lock_guard<std::mutex> lock(s.m);
    if (!s.tried) {
        s.tried = true;
        s.library = LoadLibraryA(s.name.c_str());
        if (!s.library) {
            // The loader's words for a file that would not load; none when no file was found.
            std::string why = plat::last_load_error();
            if (why.empty()) why = "no file " + plat::module_file_candidates(s.name).front() + " was found";
            s.failure = "The motion library " + s.name + " could not be loaded: " + why;
        }
    }
    if (!s.library) return nullptr;
    const std::string decorated = DecoratedName(index);
    void* fn = reinterpret_cast<void*>(GetProcAddress(s.library, decorated.c_str()));
    if (fn)
        g_boundExports[index].store(fn, std::memory_order_release);
    else if (s.failure.empty())
        s.failure = "The motion library " + s.name + " has no function " + decorated;
    return fn;
}

std::string BindingFailure() {
    MotionLibraryState& s = State();
    std::lock_guard<std::mutex> lock(s.m);
    return s.failure;
}

void UseMotionLibraryForTesting(const char* module) {
    MotionLibraryState& s = State();
    std::lock_guard<std::mutex> lock(s.m);
    for (auto& bound : g_boundExports) bound.store(nullptr, std::memory_order_release);
    // A module loaded before stays loaded, as the motion library does for the process.
    s.library = nullptr;
    s.tried = false;
    s.failure.clear();
    s.name = module ? module : kMotionLibrary;
}

std::size_t FindExport(const char* name) {
    if (!name) return kExportCount;
    for (std::size_t i = 0; i < kExportCount; ++i)
        if (std::strcmp(kExportNames[i].name, name) == 0) return i;
    return kExportCount;
}

}  // namespace qvmcdrev
