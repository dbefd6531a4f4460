// KxKex, the explorer's core module: ordinal 1 hands out the host object of a machine,
// and its resources are the last source of the explorer's shared icons and strings.
#include "explorer/kxs.h"
#include "win32/exports.h"

extern "C" __attribute__((visibility("default"))) HRESULT KxGetHostObject(LPCOLESTR machine, uint32_t reserved,
                                                                          IUnknown** out) {
    return kxsGetHostObject(machine, reserved, out);
}

namespace {
const plat::ExportEntry kKxKexExports[] = {
    QV_EXPORT_ORDINAL(KxGetHostObject, KXKEX_ORDINAL_GET_HOST_OBJECT),
};
}  // namespace

QV_EXPORT_DIRECTORY("KxKex", kKxKexExports)
