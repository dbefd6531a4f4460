// Driver entry and unload, device creation, create/close/cleanup, the default dispatch,
// the held-request queue and the outstanding-request count.
#include "driver.h"

namespace {

// Wraps a null-terminated buffer without copying it: Length counts the characters before the
// terminator and MaximumLength adds the terminator, so a two-character name gives 4 and 6. The
// buffer must outlive the string.
void MakeUnicode(UNICODE_STRING* s, WCHAR* buffer) {
    USHORT chars = 0;
    while (buffer[chars]) ++chars;
    s->Buffer = buffer;
    s->Length = static_cast<USHORT>(chars * sizeof(WCHAR));
    s->MaximumLength = static_cast<USHORT>((chars + 1) * sizeof(WCHAR));
}

// Creates the named device for a board number, then its symbolic link, then the device interface
// on the physical device. Each failure undoes only the steps already done, in reverse order. On
// success the link name is kept in the extension so removal can delete it.
NTSTATUS MotionCreateDevice(ULONG deviceType, PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice, ULONG number,
                            PDEVICE_OBJECT* created) {
    WCHAR deviceName[MOTION_NAME_CHARS];
    WCHAR dosName[MOTION_NAME_CHARS];
    if (!MotionNameOf(MotionName::GPD_DEVICE_NAME, number, deviceName) ||
        !MotionNameOf(MotionName::DOS_DEVICE_NAME, number, dosName))
        return STATUS_INVALID_PARAMETER;
    UNICODE_STRING deviceString, dosString;
    MakeUnicode(&deviceString, deviceName);
    MakeUnicode(&dosString, dosName);

    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status =
        IoCreateDevice(driver, sizeof(MotionDeviceExtension), &deviceString, deviceType, 0, FALSE, &device);
    if (!NT_SUCCESS(status)) return status;
    MotionDeviceExtension* ext = MotionExtension(device);
    RtlZeroMemory(ext, sizeof *ext);

    status = IoCreateSymbolicLink(&dosString, &deviceString);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(device);
        return status;
    }
    // The system allocates the interface string and it stays in the extension until removal, or
    // until attaching fails, frees it with RtlFreeUnicodeString.
    status = IoRegisterDeviceInterface(physicalDevice, &MOTION_DEVICE, nullptr, &ext->interfaceLinkName);
    if (!NT_SUCCESS(status)) {
        IoDeleteSymbolicLink(&dosString);
        IoDeleteDevice(device);
        return status;
    }
    RtlCopyMemory(ext->dosLinkName, dosName, sizeof dosName);
    *created = device;
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS MotionCompleteRequest(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS MotionPassDown(MotionDeviceExtension* ext, PIRP irp) {
    // Skipping the stack location hands the lower driver the same parameters and no completion
    // routine of this driver. After IoCallDriver the request belongs to the lower stack.
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(ext->lowerDeviceObject, irp);
}

QUOMOTION_API NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    static FAST_IO_DISPATCH fastIo = {sizeof(FAST_IO_DISPATCH), MotionFastIoDeviceControl};
    // Registry values left for any board number by an earlier load are removed before any device
    // is added.
    RemoveAllConfigInformation();
    // Every major function first defaults to MotionPass, which forwards to the lower driver. The
    // assignments below override only the ones handled here, so they must follow this loop.
    for (auto& f : driver->MajorFunction) f = MotionPass;
    driver->MajorFunction[IRP_MJ_CREATE] = MotionCreateClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = MotionCreateClose;
    driver->MajorFunction[IRP_MJ_SHUTDOWN] = MotionCreateClose;
    driver->MajorFunction[IRP_MJ_CLEANUP] = MotionCleanup;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = MotionIOCTLDispatch;
    // The table is static because the driver object keeps this pointer after DriverEntry returns.
    driver->FastIoDispatch = &fastIo;
    driver->MajorFunction[IRP_MJ_POWER] = MotionDispatchPower;
    driver->MajorFunction[IRP_MJ_PNP] = MotionDispatchPnp;
    driver->DriverExtension->AddDevice = MotionAddDevice;
    driver->DriverStartIo = MotionStartIoRoutine;
    driver->DriverUnload = MotionUnload;
    return STATUS_SUCCESS;
}

void MotionUnload(PDRIVER_OBJECT) { RemoveAllConfigInformation(); }

// The device number is the driver key's number plus one ("0000" is board 1). A key that
// is not a decimal number below 64 has no names in the tables and fails.
NTSTATUS GetMotionBoardID(PDEVICE_OBJECT physicalDevice, ULONG* number) {
    HANDLE key = nullptr;
    NTSTATUS status = IoOpenDeviceRegistryKey(physicalDevice, PLUGPLAY_REGKEY_DRIVER, KEY_READ, &key);
    if (!NT_SUCCESS(status)) return status;
    // The union keeps the buffer aligned for KEY_BASIC_INFORMATION and leaves room for a name of
    // up to 64 characters after the fixed part.
    union {
        KEY_BASIC_INFORMATION info;
        UCHAR bytes[sizeof(KEY_BASIC_INFORMATION) + 64 * sizeof(WCHAR)];
    } buffer;
    ULONG returned = 0;
    status = ZwQueryKey(key, KeyBasicInformation, &buffer, sizeof buffer, &returned);
    ZwClose(key);
    if (!NT_SUCCESS(status)) return status;
    ULONG maxBytes = sizeof buffer - offsetof(KEY_BASIC_INFORMATION, Name);
    if (buffer.info.NameLength == 0 || buffer.info.NameLength > maxBytes) return STATUS_INVALID_PARAMETER;
    ULONG value = 0;
    ULONG chars = buffer.info.NameLength / sizeof(WCHAR);
    const WCHAR* name = reinterpret_cast<const WCHAR*>(buffer.bytes + offsetof(KEY_BASIC_INFORMATION, Name));
    // Parses decimal digits and checks the bound after each one, so a long name stops before the
    // value can overflow. For a key named 0012 the value goes 0, 0, 1, 12, and the board number is
    // 13.
    for (ULONG i = 0; i < chars; ++i) {
        WCHAR c = name[i];
        if (c < u'0' || c > u'9') return STATUS_INVALID_PARAMETER;
        value = value * 10 + static_cast<ULONG>(c - u'0');
        if (value >= MOTION_MAX_DEVICE_NUMBER) return STATUS_INVALID_PARAMETER;
    }
    *number = value + 1;
    return STATUS_SUCCESS;
}

NTSTATUS MotionAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice) {
    ULONG number = 0;
    NTSTATUS status = GetMotionBoardID(physicalDevice, &number);
    if (!NT_SUCCESS(status)) return status;
    PDEVICE_OBJECT device = nullptr;
    status = MotionCreateDevice(MOTION_DEVICE_TYPE, driver, physicalDevice, number, &device);
    if (!NT_SUCCESS(status)) return status;

    MotionDeviceExtension* ext = MotionExtension(device);
    ext->deviceNumber = number;
    ext->ownerKey = 0;
    ext->dataPendingDeadline = MOTION_DEADLINE_DEFAULT;
    ext->started = ext->removed = ext->holdRequests = FALSE;
    ext->deviceObject = device;
    ext->physicalDeviceObject = physicalDevice;
    ext->boardType = BOARD_TYPE_UNKNOWN;
    ext->interruptNumber = BOARD_TYPE_UNKNOWN;
    InitializeListHead(&ext->heldQueue);
    KeInitializeSpinLock(&ext->heldLock);
    KeInitializeEvent(&ext->removeEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&ext->stopEvent, NotificationEvent, TRUE);
    ExInitializeFastMutex(&ext->transferLock);
    // The count starts at one as the device's own reference. A drain waits until only it remains,
    // and only removal drops it, letting the count reach zero and set the remove event.
    ext->outstanding = 1;
    device->Flags |= DO_POWER_PAGABLE | DO_BUFFERED_IO;
    device->Flags &= ~DO_DEVICE_INITIALIZING;

    ext->lowerDeviceObject = IoAttachDeviceToDeviceStack(device, physicalDevice);
    if (!ext->lowerDeviceObject) {
        UNICODE_STRING dos;
        MakeUnicode(&dos, ext->dosLinkName);
        IoDeleteSymbolicLink(&dos);
        RtlFreeUnicodeString(&ext->interfaceLinkName);
        IoDeleteDevice(device);
        return STATUS_NO_SUCH_DEVICE;
    }
    return STATUS_SUCCESS;
}

NTSTATUS MotionCreateClose(PDEVICE_OBJECT, PIRP irp) {
    if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_SHUTDOWN) RemoveAllConfigInformation();
    return MotionCompleteRequest(irp, STATUS_SUCCESS);
}

// Cancels the held requests of the closing file object; the others keep their order.
NTSTATUS MotionCleanup(PDEVICE_OBJECT device, PIRP irp) {
    MotionDeviceExtension* ext = MotionExtension(device);
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    LIST_ENTRY cancelled;
    InitializeListHead(&cancelled);
    KIRQL old;
    KeAcquireSpinLock(&ext->heldLock, &old);
    LIST_ENTRY keep;
    InitializeListHead(&keep);
    while (!IsListEmpty(&ext->heldQueue)) {
        PLIST_ENTRY entry = RemoveHeadList(&ext->heldQueue);
        PIRP held = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
        // IoSetCancelRoutine returns the previous routine. A non-null result means this code took
        // the request from its cancel routine and must complete it.
        if (IoGetCurrentIrpStackLocation(held)->FileObject == file && IoSetCancelRoutine(held, nullptr)) {
            InsertTailList(&cancelled, entry);
        } else if (IoGetCurrentIrpStackLocation(held)->FileObject == file) {
            // Its cancel routine already runs and will complete it.
            InitializeListHead(entry);
        } else {
            InsertTailList(&keep, entry);
        }
    }
    while (!IsListEmpty(&keep)) InsertTailList(&ext->heldQueue, RemoveHeadList(&keep));
    KeReleaseSpinLock(&ext->heldLock, old);

    while (!IsListEmpty(&cancelled)) {
        PIRP held = CONTAINING_RECORD(RemoveHeadList(&cancelled), IRP, Tail.Overlay.ListEntry);
        held->Cancel = TRUE;
        MotionCompleteRequest(held, STATUS_CANCELLED);
    }
    return MotionCompleteRequest(irp, STATUS_SUCCESS);
}

// While requests are held they are queued without being counted. Otherwise the request is counted
// for the whole forward so a drain waits for it. Removal is tested before the started flag.
NTSTATUS MotionPass(PDEVICE_OBJECT device, PIRP irp) {
    MotionDeviceExtension* ext = MotionExtension(device);
    if (ext->holdRequests) return MotionQueueRequest(ext, irp);
    MotionIoIncrement(ext);
    NTSTATUS status;
    if (ext->removed) status = MotionCompleteRequest(irp, STATUS_DELETE_PENDING);
    else if (!ext->started) status = MotionCompleteRequest(irp, STATUS_UNSUCCESSFUL);
    else status = MotionPassDown(ext, irp);
    MotionIoDecrement(ext);
    return status;
}

// Marks the request pending and sets its cancel routine under the held-queue lock. It returns
// STATUS_PENDING even when the request is completed here, because the request was already marked
// pending.
NTSTATUS MotionQueueRequest(MotionDeviceExtension* ext, PIRP irp) {
    KIRQL old;
    KeAcquireSpinLock(&ext->heldLock, &old);
    IoMarkIrpPending(irp);
    IoSetCancelRoutine(irp, MotionCancelQueued);
    // If the request was cancelled before the routine was set and the routine can still be taken
    // back, it is completed now. Otherwise the cancel routine is on its way and takes the entry
    // off the queue once this lock is released.
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
        KeReleaseSpinLock(&ext->heldLock, old);
        MotionCompleteRequest(irp, STATUS_CANCELLED);
        return STATUS_PENDING;
    }
    InsertTailList(&ext->heldQueue, &irp->Tail.Overlay.ListEntry);
    KeReleaseSpinLock(&ext->heldLock, old);
    return STATUS_PENDING;
}

void MotionCancelQueued(PDEVICE_OBJECT device, PIRP irp) {
    MotionDeviceExtension* ext = MotionExtension(device);
    // The I/O manager calls this holding the cancel spin lock, which is released first so the
    // held-queue lock is never taken under it.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    KIRQL old;
    KeAcquireSpinLock(&ext->heldLock, &old);
    // Whoever took the request off the queue first left its entry pointing at itself.
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    InitializeListHead(&irp->Tail.Overlay.ListEntry);
    KeReleaseSpinLock(&ext->heldLock, old);
    MotionCompleteRequest(irp, STATUS_CANCELLED);
}

// Forwards held requests one at a time, oldest first, until the queue is empty, including any
// added meanwhile. The lock is released before each forward so the lower driver is not called
// while the spin lock is held.
void MotionProcessQueuedRequests(MotionDeviceExtension* ext) {
    for (;;) {
        KIRQL old;
        KeAcquireSpinLock(&ext->heldLock, &old);
        if (IsListEmpty(&ext->heldQueue)) {
            KeReleaseSpinLock(&ext->heldLock, old);
            return;
        }
        PLIST_ENTRY entry = RemoveHeadList(&ext->heldQueue);
        InitializeListHead(entry);
        PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
        bool ours = IoSetCancelRoutine(irp, nullptr) != nullptr;
        KeReleaseSpinLock(&ext->heldLock, old);
        if (!ours) continue;  // its cancellation has begun; the cancel routine completes it
        MotionIoIncrement(ext);
        if (ext->removed) MotionCompleteRequest(irp, STATUS_DELETE_PENDING);
        else MotionPassDown(ext, irp);
        MotionIoDecrement(ext);
    }
}

// The stop event is cleared by the drain's waiter alone, before it looks at the count: a
// request under way leaves it as it is, and the request that ends the last one sets it
// only when a waiter cleared it, so that request after request touches neither.
LONG MotionIoIncrement(MotionDeviceExtension* ext) { return InterlockedIncrement(&ext->outstanding); }

LONG MotionIoDecrement(MotionDeviceExtension* ext) {
    LONG count = InterlockedDecrement(&ext->outstanding);
    // A count of one means only the device's own reference is left, and the event is set only if a
    // drain waiter cleared it. Example: the reference plus one request makes 2, so the waiter
    // clears the event and waits. When the request ends, the count drops to 1 and the event is
    // set.
    if (count == 1 && !KeReadStateEvent(&ext->stopEvent)) KeSetEvent(&ext->stopEvent, IO_NO_INCREMENT, FALSE);
    if (count == 0) KeSetEvent(&ext->removeEvent, IO_NO_INCREMENT, FALSE);
    return count;
}

// The event only hints: a count rising and falling at once can leave it set while
// requests are still under way, so the count itself decides.
void MotionWaitForDrain(MotionDeviceExtension* ext) {
    for (;;) {
        // Comparing with zero and writing zero reads the count atomically without changing it.
        if (InterlockedCompareExchange(&ext->outstanding, 0, 0) <= 1) return;
        KeClearEvent(&ext->stopEvent);
        // The second read catches a request that ended between the first read and the clear.
        // Without it the waiter could wait for an event no one sets.
        if (InterlockedCompareExchange(&ext->outstanding, 0, 0) <= 1) return;
        KeWaitForSingleObject(&ext->stopEvent, Executive, KernelMode, FALSE, nullptr);
    }
}
