// The IEEE 1394 transport is not built yet: an IEEE 1394 board does not start.
#include "driver.h"

NTSTATUS Motion1394Start(MotionDeviceExtension*) { return STATUS_NOT_SUPPORTED; }

void Motion1394Stop(MotionDeviceExtension*) {}
