// The KQ controls' server module: its object map, the four server entry points and its
// export directory.
#include "kq/kq_common.h"
#include "win32/exports.h"

namespace {

CComModule g_kq_module;

::ATL::_ATL_OBJMAP_ENTRY g_kq_objects[] = {
    kq::numedit_class(),
    kq::slide_class(),
    kq::button_class(),
    kq::graph_class(),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const bool g_kq_module_ready = (g_kq_module.Init(g_kq_objects, nullptr, &LIBID_KqControls), true);

}  // namespace

QV_ATL_SERVER_ENTRY_POINTS(g_kq_module, TRUE)

namespace {
const plat::ExportEntry kKqServerExports[] = {
    QV_EXPORT_ENTRY(DllGetClassObject),
    QV_EXPORT_ENTRY(DllCanUnloadNow),
    QV_EXPORT_ENTRY(DllRegisterServer),
    QV_EXPORT_ENTRY(DllUnregisterServer),
};
}  // namespace

QV_EXPORT_DIRECTORY("KqControls", kKqServerExports)
