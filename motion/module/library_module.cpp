// The shared library's module: load and unload, and the export directory through which
// GetProcAddress finds every export by its plain, underscore and decorated names.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DrevMotion32.h"
#include "core/library.h"
#include "win32/exports.h"
#include "win32/registry.h"

namespace {

// A program on the library keeps the registry saved in its data directory, so that what
// one program writes the next one reads. QV_REGISTRY=memory keeps it in memory (tests).
void UseSavedRegistry() {
    const char* choice = std::getenv("QV_REGISTRY");
    if (choice != nullptr && std::strcmp(choice, "memory") == 0) return;
    plat::Registry& registry = plat::Registry::shared();
    if (!registry.file().empty()) return;
    if (registry.use_default_file() == ERROR_SUCCESS) return;
    registry.reset();  // the file is left as it is; the program runs on a registry in memory
    std::fprintf(stderr, "DrevMotion32: the saved registry %s/registry.qvreg cannot be used; it stays in memory\n",
                 plat::data_directory().c_str());
}

// Process attach and detach. A hardware object that cannot be created leaves the
// library without one: every board then reads as absent until drev_refresh_resourcelist
// succeeds.
struct LibraryModule {
    LibraryModule() {
        UseSavedRegistry();
        motion::LibraryState::Get().Attach();
    }
    ~LibraryModule() { motion::LibraryState::Get().Detach(); }
};

const LibraryModule module;

}  // namespace

#define DREV_EXPORT(ret, name, params) QV_UNDERSCORE_ALIAS(name)
#include "drev_exports.inc"
#undef DREV_EXPORT

namespace {

const plat::ExportEntry kExports[] = {
#define DREV_EXPORT(ret, name, params) QV_EXPORT_ENTRY(name),
#include "drev_exports.inc"
#undef DREV_EXPORT
};

}  // namespace

QV_EXPORT_DIRECTORY("DrevMotion32", kExports)
