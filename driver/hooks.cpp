// Board interrupts and the IEEE 1394 transport are not built yet: the interrupt resource
// is recorded but not connected, and an IEEE 1394 board does not start.
#include "driver.h"

NTSTATUS MotionConnectInterrupt(MotionDeviceExtension*) { return STATUS_SUCCESS; }

void MotionDisconnectInterrupt(MotionDeviceExtension* ext) {
    if (ext->interruptObject) IoDisconnectInterrupt(ext->interruptObject);
    ext->interruptObject = nullptr;
}

NTSTATUS Motion1394Start(MotionDeviceExtension*) { return STATUS_NOT_SUPPORTED; }

void Motion1394Stop(MotionDeviceExtension*) {}

// Wait-for-interrupt requests are not queued yet; nothing reaches StartIo.
void MotionStartIoRoutine(PDEVICE_OBJECT device, PIRP irp) {
    MotionCompleteRequest(irp, STATUS_NOT_SUPPORTED);
    IoStartNextPacket(device, TRUE);
}
