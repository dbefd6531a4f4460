// A module whose static objects ask for the module's own handle as they are destroyed, as
// a server module's objects do.
#include "win32/exports.h"
#include "win32/modules.h"

namespace {

struct AsksForItsModuleOnTheWayOut {
    ~AsksForItsModuleOnTheWayOut() { plat::module_of(this); }
} g_asks_on_the_way_out;

}  // namespace

extern "C" int unload_sample_value(void) { return 7; }

namespace {
const plat::ExportEntry kUnloadSampleEntries[] = {QV_EXPORT_ENTRY(unload_sample_value)};
}  // namespace

QV_EXPORT_DIRECTORY("QvSampleUnload", kUnloadSampleEntries)
