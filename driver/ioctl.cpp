// Device-control requests.
#include "driver.h"

NTSTATUS MotionIOCTLDispatch(PDEVICE_OBJECT device, PIRP irp) {
    MotionDeviceExtension* ext = MotionExtension(device);
    MotionIoIncrement(ext);
    NTSTATUS status = MotionCompleteRequest(irp, STATUS_NOT_IMPLEMENTED);
    MotionIoDecrement(ext);
    return status;
}
