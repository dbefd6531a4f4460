// A module that carries only two of the store's ordinals, for binding tests.
#include <cstdint>

#include "win32/exports.h"

extern "C" __attribute__((visibility("default"))) std::int32_t partialSetU32(std::int32_t, std::uint32_t,
                                                                             std::uint32_t, std::uint32_t) {
    return 0;
}
extern "C" __attribute__((visibility("default"))) std::int32_t partialGetU32(std::int32_t, std::uint32_t,
                                                                             std::uint32_t, std::uint32_t*) {
    return 0;
}

namespace {
const plat::ExportEntry entries[] = {
    QV_EXPORT_ORDINAL(partialSetU32, 3),
    QV_EXPORT_ORDINAL(partialGetU32, 4),
};
}  // namespace

QV_EXPORT_DIRECTORY("QVMCInitPartial", entries)
