// The shared library's module: load and unload, and the export directory through which
// GetProcAddress finds every export by its plain, underscore and decorated names.
#include "DrevMotion32.h"
#include "core/library.h"
#include "win32/exports.h"

namespace {

// Process attach and detach. A hardware object that cannot be created leaves the
// library without one: every board then reads as absent until drev_refresh_resourcelist
// succeeds.
struct LibraryModule {
    LibraryModule() { motion::LibraryState::Get().Attach(); }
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
