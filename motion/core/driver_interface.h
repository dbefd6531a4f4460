// Calls on an interface of the driver-interface library (QVMCDrv) for one board.
//
//     return WithDriverInterface<IQvmcOutput>(board, IID_IQvmcOutput, [&](IQvmcOutput& out) {
//         DREV_CHECK(out.SelectAxis(axis));
//         return out.ConfigureInhibitOutput(enable, polarity, drive);
//     });
//
// Makes sure the driver interface's board operations travel on the library's hardware
// object, gets the driver-interface object (-70038 when it cannot be had), selects the board on
// it, asks it for the interface by identifier and runs `use` on it; each step runs only
// when the one before returned 0. The interface and the object are released on every
// path, each when it was obtained, and the first failing status comes back unchanged.
#pragma once

#include <cstdint>

#include "drev_errors.h"
#include "drvif/qvmcdrv.h"
#include "lowlevel/driver_route.h"

namespace motion {

template <class Interface, class Use>
std::int32_t WithDriverInterface(std::uint8_t board, const QvmcGuid& id, Use&& use) {
    EnsureDriverRoute();
    IQvmcDrv* object = nullptr;
    if (qvmcDrvGetInterface(&object) < 0 || object == nullptr) return QVMC_internalSoftwareError;
    void* raw = nullptr;
    std::int32_t status = object->SelectBoard(board);
    if (status == 0) status = object->GetInterface(0, id, &raw);
    auto* itf = static_cast<Interface*>(raw);
    if (status == 0) status = itf != nullptr ? use(*itf) : QVMC_internalSoftwareError;
    if (itf != nullptr) itf->Release();
    object->Release();
    return status;
}

}  // namespace motion
