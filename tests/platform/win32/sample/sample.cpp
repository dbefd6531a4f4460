// A small module that exports by name through an export directory.
#include <cstring>

#include "QvSample.h"
#include "win32/exports.h"

int32_t sample_add(int32_t a, int32_t b) { return a + b; }
double sample_scale(double value, int32_t factor) { return value * factor; }
int32_t sample_describe(char* buffer, uint32_t size) {
    static const char text[] = "sample module";
    // sizeof text counts the terminator, so the buffer needs room for the 13 characters plus one.
    // A smaller or null buffer gets -1 with nothing written.
    if (!buffer || size < sizeof text) return -1;
    std::memcpy(buffer, text, sizeof text);
    return static_cast<int32_t>(sizeof text - 1);
}
int32_t sample_version(void) { return 3; }

// Expands the shared export list once more, adding an underscore alias for every export.
#define SAMPLE_EXPORT(ret, name, params, ordinal) QV_UNDERSCORE_ALIAS(name)
#include "sample_exports.inc"
#undef SAMPLE_EXPORT

namespace {
// The same list also builds the directory entries, so each export keeps its listed ordinal.
const plat::ExportEntry entries[] = {
#define SAMPLE_EXPORT(ret, name, params, ordinal) QV_EXPORT_ORDINAL(name, ordinal),
#include "sample_exports.inc"
#undef SAMPLE_EXPORT
};
}  // namespace

QV_EXPORT_DIRECTORY("QvSample", entries)
