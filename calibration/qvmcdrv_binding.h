// The driver-interface library "QVMCDrv", loaded on first use and bound by ordinal: the
// session calls and the board's calibration calls of the board calibration item.
#pragma once

#include <cstdint>

#include "drvif/qvmcdrv.h"

namespace qvmccalibration {

struct DriverInterfaceCalls {
    decltype(&qvmcDrvOpenSession) open_session;                    // ordinal 2
    decltype(&qvmcDrvCloseSession) close_session;                  // ordinal 6
    decltype(&qvmcDrvSelfCalibrate) self_calibrate;                // ordinal 105
    decltype(&qvmcDrvSetCalibrationItem) set_calibration_item;     // ordinal 107
    decltype(&qvmcDrvReadCalibrationRecord) read_calibration_record;  // ordinal 108
    decltype(&qvmcDrvReadCalibrationText) read_calibration_text;   // ordinal 111
};

// The bound calls; null when the library or any of the six cannot be found. The library
// stays loaded once bound.
const DriverInterfaceCalls* DriverInterface();

// For tests: binds from the module of this name from the next call on (null: "QVMCDrv"),
// so that a missing library can be shown.
void UseDriverModule(const char* name);

}  // namespace qvmccalibration
