// The exported operations of QVMCInit: each is one call into the process's store. Callers bind
// them by ordinal through the export directory; the names (plain, underscore, decorated) resolve too.
#include "qvmcinit.h"

#include "store.h"
#include "test_api.h"
#include "win32/exports.h"

#define QVMCINIT_EXPORT(ordinal, ret, name, member, unbound, params, args) \
    QVMCINIT_API ret name params { return qvs::process_store().member args; }
#include "qvmcinit_exports.inc"

#define QVMCINIT_EXPORT(ordinal, ret, name, member, unbound, params, args) QV_UNDERSCORE_ALIAS(name)
#include "qvmcinit_exports.inc"

namespace {
const plat::ExportEntry entries[] = {
#define QVMCINIT_EXPORT(ordinal, ret, name, member, unbound, params, args) QV_EXPORT_ORDINAL(name, ordinal),
#include "qvmcinit_exports.inc"
    // Tests only: by name, never by ordinal.
    QV_EXPORT_ENTRY(qvmcInitTestInterface),
};
}  // namespace

QV_EXPORT_DIRECTORY("QVMCInit", entries)
