// Power requests: recorded and passed on; the board itself is not touched.
#include "driver.h"

namespace {

// The tag on every context allocation in this file, so each free names the same tag.
constexpr ULONG kPowerPoolTag = 0x774F5051;  // 'QPOw'

struct PowerContext {
    MotionDeviceExtension* ext;
    POWER_STATE_TYPE type;
    POWER_STATE state;
    BOOLEAN leftD0;  // already reported before the forward
};

// Runs after the lower driver finishes a forwarded set request. On success it stores the new state
// in the extension, then starts the next power request and frees the context on every outcome. It
// returns STATUS_SUCCESS so completion carries on upward.
NTSTATUS MotionPowerCompletionRoutine(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* c = static_cast<PowerContext*>(context);
    // Pending must be carried up the stack because the routine lets completion continue.
    if (irp->PendingReturned) IoMarkIrpPending(irp);
    if (NT_SUCCESS(irp->IoStatus.Status)) {
        if (c->type == SystemPowerState) c->ext->systemPower = c->state.SystemState;
        else c->ext->devicePower = c->state.DeviceState;
        // A move out of D0 was already reported before forwarding. Only other moves are reported
        // here, after the lower driver agreed.
        if (!c->leftD0) PoSetPowerState(c->ext->deviceObject, c->type, c->state);
    }
    PoStartNextPowerIrp(irp);
    ExFreePoolWithTag(c, kPowerPoolTag);
    return STATUS_SUCCESS;
}

// The next power request is started before this one is completed.
NTSTATUS CompletePower(PIRP irp, NTSTATUS status) {
    PoStartNextPowerIrp(irp);
    return MotionCompleteRequest(irp, status);
}

NTSTATUS MotionPassDownToNextPowerDriver(MotionDeviceExtension* ext, PIRP irp) {
    IoCopyCurrentIrpStackLocationToNext(irp);
    PoStartNextPowerIrp(irp);
    return PoCallDriver(ext->lowerDeviceObject, irp);
}

// Example: the device is in D0 and D3 is asked. The move is reported now and leftD0 is set, and
// the completion routine stores D3. From D3 to D0, the report waits for completion.
NTSTATUS MotionSetPowerState(MotionDeviceExtension* ext, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    auto* c = static_cast<PowerContext*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(PowerContext), kPowerPoolTag));
    if (!c) return CompletePower(irp, STATUS_NO_MEMORY);
    c->ext = ext;
    c->type = stack->Parameters.Power.Type;
    c->state = stack->Parameters.Power.State;
    c->leftD0 = FALSE;
    bool same;
    if (c->type == SystemPowerState) {
        same = c->state.SystemState == ext->systemPower;
    } else if (c->type == DevicePowerState) {
        same = c->state.DeviceState == ext->devicePower;
        if (!same && ext->devicePower == PowerDeviceD0) {
            PoSetPowerState(ext->deviceObject, DevicePowerState, c->state);
            c->leftD0 = TRUE;
        }
    } else {
        ExFreePoolWithTag(c, kPowerPoolTag);
        return CompletePower(irp, STATUS_NOT_IMPLEMENTED);
    }
    // A request for the state already held completes here and never reaches the lower driver.
    if (same) {
        ExFreePoolWithTag(c, kPowerPoolTag);
        return CompletePower(irp, STATUS_SUCCESS);
    }
    IoCopyCurrentIrpStackLocationToNext(irp);
    // The routine is called on success, error and cancel, so the context is always freed there.
    IoSetCompletionRoutine(irp, MotionPowerCompletionRoutine, c, TRUE, TRUE, TRUE);
    return PoCallDriver(ext->lowerDeviceObject, irp);
}

}  // namespace

// The I/O count brackets the request. After removal it is refused, and queries succeed without
// forwarding.
NTSTATUS MotionDispatchPower(PDEVICE_OBJECT device, PIRP irp) {
    MotionDeviceExtension* ext = MotionExtension(device);
    MotionIoIncrement(ext);
    NTSTATUS status;
    if (ext->removed) {
        status = CompletePower(irp, STATUS_DELETE_PENDING);
    } else {
        switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
        case IRP_MN_QUERY_POWER:
            status = CompletePower(irp, STATUS_SUCCESS);
            break;
        case IRP_MN_SET_POWER:
            status = MotionSetPowerState(ext, irp);
            break;
        default:
            status = MotionPassDownToNextPowerDriver(ext, irp);
            break;
        }
    }
    MotionIoDecrement(ext);
    return status;
}
