/*
 * Implements the test driver's routines against the kernel layer. DriverEntry installs the
 * dispatch table, fast I/O, StartIo and AddDevice. AddDevice creates one device per Plug and Play
 * node, numbered from its driver key, with a DOS link and a device interface, and attaches it
 * above the physical device. Device control requests do one of three things: complete at once,
 * wait in the StartIo queue until the board's interrupt service routine queues the DPC that
 * completes the current one, or sit on a spin-locked held list that a timer or a queued DPC
 * empties. Plug and Play start maps the board's registers and connects the interrupt only after
 * the lower drivers finish the start; stop, surprise removal and removal release them.
 */
#include "test_driver.h"

#include <cstdio>
#include <string>

namespace kt {

// The one log shared by every device of the driver; the tests read its counters and install its
// hooks.
DriverLog log;

// Zeroes every counter and drops the three hooks, so a hook from one test is not called in the
// next. last_system_power is set on its own because it is an atomic ULONG and cannot join this
// list of atomic<int> pointers.
void DriverLog::reset() {
    for (auto* c : {&add_device, &starts, &query_removes, &cancel_removes, &removes, &surprise, &stops, &power,
                    &shutdown, &unloads, &cleanups, &closes, &fast_requests, &isr_claimed, &dpcs})
        c->store(0);
    last_system_power = 0;
    held = nullptr;
    cleanup = nullptr;
    fast = nullptr;
}

namespace {

// Per-device state in the device extension, zeroed in AddDevice, so pointers start null and flags
// false. registers, ports and interrupt are meaningful only while hardware is true; held_lock
// guards held, and complete_dpc serves both the timer and kCompleteHeld.
struct Extension {
    PDEVICE_OBJECT self;
    PDEVICE_OBJECT lower;
    PDEVICE_OBJECT pdo;
    ULONG number;
    // Backing storage for link, which points into it, so the name lives as long as the device; 40
    // characters hold the DOS name with any ULONG number.
    WCHAR link_buffer[40];
    UNICODE_STRING link;
    UNICODE_STRING interface_link;
    bool started;
    bool removed;
    // Set only after the mapping and the interrupt connection both succeed; ReleaseHardware does
    // nothing while it is false, so a stop followed by a removal releases once.
    bool hardware;
    volatile ULONG* registers;
    SIZE_T register_length;
    PUSHORT ports;
    PKINTERRUPT interrupt;
    KSPIN_LOCK held_lock;
    LIST_ENTRY held;
    KTIMER timer;
    KDPC complete_dpc;
};

// The extension holds this driver's Extension because AddDevice created the device with
// sizeof(Extension).
Extension* ext(PDEVICE_OBJECT d) { return static_cast<Extension*>(d->DeviceExtension); }

// Widens each char to one char16_t unit, which gives the right text for the ASCII names built
// here.
std::u16string u16(const char* s) {
    std::u16string r;
    while (*s) r.push_back(static_cast<char16_t>(*s++));
    return r;
}

// Returns the status so dispatch routines can end with return complete(...); the request must not
// be touched after this call.
NTSTATUS complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// ---- interrupt waits: StartIo queue, ISR, DPC, cancel

void CancelWait(PDEVICE_OBJECT device, PIRP irp) {
    // Runs with the cancel spin lock held. A request that StartIo made current is moved past by
    // starting the next packet; any other is still in the device queue and is unlinked before the
    // lock is released.
    if (irp == device->CurrentIrp) {
        IoReleaseCancelSpinLock(irp->CancelIrql);
        IoStartNextPacket(device, TRUE);
    } else {
        KeRemoveEntryDeviceQueue(&device->DeviceQueue, &irp->Tail.Overlay.DeviceQueueEntry);
        IoReleaseCancelSpinLock(irp->CancelIrql);
    }
    complete(irp, STATUS_CANCELLED);
}

// The board needs no start, so the request simply becomes current and waits for DpcForIsr. Under
// the cancel spin lock, a request already cancelled is completed and the queue moves on; otherwise
// CancelWait is armed for it.
void StartIo(PDEVICE_OBJECT device, PIRP irp) {
    KIRQL old;
    IoAcquireCancelSpinLock(&old);
    if (irp->Cancel) {
        IoSetCancelRoutine(irp, nullptr);
        IoReleaseCancelSpinLock(old);
        complete(irp, STATUS_CANCELLED);
        IoStartNextPacket(device, TRUE);
        return;
    }
    IoSetCancelRoutine(irp, CancelWait);
    IoReleaseCancelSpinLock(old);
}

// Claims the interrupt only while status bit 0 is set. Reading register 1, four bytes on, takes
// the word and clears the bit, so the next call on the shared line returns FALSE. The word reaches
// the DPC as its context pointer.
BOOLEAN Isr(PKINTERRUPT, PVOID context) {
    auto* e = static_cast<Extension*>(context);
    if ((READ_REGISTER_ULONG(e->registers) & 1) == 0) return FALSE;
    ULONG word = READ_REGISTER_ULONG(e->registers + 1);
    log.isr_claimed++;
    IoRequestDpc(e->self, nullptr, reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(word)));
    return TRUE;
}

// IoSetCancelRoutine returning null means there is no current request or the cancel path already
// owns it, so the DPC leaves it. Otherwise the DPC owns the request and writes the 4-byte word,
// which fits because kWaitInterrupt refused outputs under 4 bytes.
void DpcForIsr(PKDPC, PDEVICE_OBJECT device, PIRP, PVOID context) {
    log.dpcs++;
    KIRQL old;
    IoAcquireCancelSpinLock(&old);
    PIRP irp = device->CurrentIrp;
    if (!irp || !IoSetCancelRoutine(irp, nullptr)) {
        IoReleaseCancelSpinLock(old);
        return;
    }
    IoReleaseCancelSpinLock(old);
    ULONG word = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(context));
    memcpy(irp->AssociatedIrp.SystemBuffer, &word, sizeof word);
    complete(irp, STATUS_SUCCESS, sizeof word);
    // Started only after the completion, so the next wait becomes current once this one is done.
    IoStartNextPacket(device, TRUE);
}

// ---- held requests: completed by a DPC or cancelled

void CancelHeld(PDEVICE_OBJECT device, PIRP irp) {
    // The request is still on the list: CompleteHeld unlinks only requests whose cancel routine it
    // cleared, and clearing fails once cancellation has claimed it.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    Extension* e = ext(device);
    KIRQL old;
    KeAcquireSpinLock(&e->held_lock, &old);
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    KeReleaseSpinLock(&e->held_lock, old);
    complete(irp, STATUS_CANCELLED);
}

// Under held_lock, moves each request whose cancel routine it can clear onto a local list; a
// request whose routine is already gone is being cancelled and stays for CancelHeld to unlink.
// Completion waits until the lock is dropped.
void CompleteHeld(PKDPC, PVOID context, PVOID, PVOID) {
    auto* e = static_cast<Extension*>(context);
    LIST_ENTRY done;
    InitializeListHead(&done);
    KeAcquireSpinLockAtDpcLevel(&e->held_lock);
    // p steps on before the entry moves, since inserting it into done rewrites its Flink.
    for (PLIST_ENTRY p = e->held.Flink; p != &e->held;) {
        PIRP irp = CONTAINING_RECORD(p, IRP, Tail.Overlay.ListEntry);
        p = p->Flink;
        if (IoSetCancelRoutine(irp, nullptr)) {
            RemoveEntryList(&irp->Tail.Overlay.ListEntry);
            InsertTailList(&done, &irp->Tail.Overlay.ListEntry);
        }
    }
    KeReleaseSpinLockFromDpcLevel(&e->held_lock);
    while (!IsListEmpty(&done)) {
        PIRP irp = CONTAINING_RECORD(RemoveHeadList(&done), IRP, Tail.Overlay.ListEntry);
        // The fixed answer for kHold; DeviceControl already made sure the output holds 4 bytes.
        ULONG good = 0x600D;
        memcpy(irp->AssociatedIrp.SystemBuffer, &good, sizeof good);
        complete(irp, STATUS_SUCCESS, sizeof good);
    }
}

NTSTATUS Hold(Extension* e, PIRP irp, ULONG ms) {
    // Marked pending first, because the request can be completed before this dispatch returns.
    IoMarkIrpPending(irp);
    KIRQL old;
    KeAcquireSpinLock(&e->held_lock, &old);
    IoSetCancelRoutine(irp, CancelHeld);
    // If clearing fails, the cancel routine is already running and waits on held_lock, so the
    // request is inserted for CancelHeld to find and unlink.
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
        KeReleaseSpinLock(&e->held_lock, old);
        complete(irp, STATUS_CANCELLED);
        return STATUS_PENDING;
    }
    InsertTailList(&e->held, &irp->Tail.Overlay.ListEntry);
    KeReleaseSpinLock(&e->held_lock, old);
    // ms 0 leaves the request until kCompleteHeld. A negative due time is relative, in 100 ns
    // units: 250 ms gives -2,500,000. Setting the timer again replaces the earlier due time, and
    // the one DPC completes every held request.
    if (ms) {
        LARGE_INTEGER due;
        due.QuadPart = -static_cast<LONGLONG>(ms) * 10000;
        KeSetTimer(&e->timer, due, &e->complete_dpc);
    }
    if (log.held) log.held();
    return STATUS_PENDING;
}

// ---- dispatch

NTSTATUS CreateClose(PDEVICE_OBJECT, PIRP irp) {
    // Both create and close complete at once; only closes are counted.
    if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_CLOSE) log.closes++;
    return complete(irp, STATUS_SUCCESS);
}

// Returning FALSE sends every other code down the request path. For kFastEcho the output is filled
// with 0xCD, not the request path's 0xAB, so the fill shows which path answered. Information is
// the input's first ULONG, or 0 when fewer than 4 bytes came.
BOOLEAN FastDeviceControl(PFILE_OBJECT, BOOLEAN, PVOID input, ULONG in, PVOID output, ULONG out, ULONG code,
                          PIO_STATUS_BLOCK status, PDEVICE_OBJECT) {
    if (code != kFastEcho) return FALSE;
    log.fast_requests++;
    if (log.fast) log.fast();
    ULONG arg = 0;
    if (in >= 4) memcpy(&arg, input, 4);
    memset(output, 0xCD, out);
    status->Status = STATUS_SUCCESS;
    status->Information = arg;
    return TRUE;
}

NTSTATUS Cleanup(PDEVICE_OBJECT, PIRP irp) {
    log.cleanups++;
    if (log.cleanup) log.cleanup();
    return complete(irp, STATUS_SUCCESS);
}

NTSTATUS DeviceControl(PDEVICE_OBJECT device, PIRP irp) {
    Extension* e = ext(device);
    PIO_STACK_LOCATION st = IoGetCurrentIrpStackLocation(irp);
    ULONG in = st->Parameters.DeviceIoControl.InputBufferLength;
    ULONG out = st->Parameters.DeviceIoControl.OutputBufferLength;
    auto* buf = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
    ULONG arg = 0;
    // Read before the removed check, so every code shares it; with fewer than 4 input bytes arg
    // stays 0.
    if (in >= 4) memcpy(&arg, buf, 4);
    if (e->removed) return complete(irp, STATUS_DELETE_PENDING);
    switch (st->Parameters.DeviceIoControl.IoControlCode) {
    case kEcho:
    case kFastEcho:
        // Buffered I/O gives one system buffer of the larger length, so with in 8 and out 16 all
        // 16 bytes are filled. Information is the caller's arg, not a byte count.
        memset(buf, 0xAB, in > out ? in : out);
        return complete(irp, STATUS_SUCCESS, arg);
    case kWriteOnly:
        return complete(irp, STATUS_SUCCESS);
    case kReadRegister: {
        if (!e->started || in < 4 || out < 4) return complete(irp, STATUS_INVALID_DEVICE_STATE);
        // arg is a byte offset, divided down to a ULONG index: offsets 4 and 6 both read register
        // 1.
        ULONG v = READ_REGISTER_ULONG(e->registers + arg / 4);
        memcpy(buf, &v, 4);
        return complete(irp, STATUS_SUCCESS, 4);
    }
    case kPort: {
        if (!e->started || in < 2 || out < 2) return complete(irp, STATUS_INVALID_DEVICE_STATE);
        USHORT w;
        memcpy(&w, buf, 2);
        WRITE_PORT_USHORT(e->ports, w);
        // ports + 1 is two bytes on, the second 16-bit port register.
        USHORT r = READ_PORT_USHORT(e->ports + 1);
        memcpy(buf, &r, 2);
        return complete(irp, STATUS_SUCCESS, 2);
    }
    case kWaitInterrupt:
        if (out < 4) return complete(irp, STATUS_BUFFER_TOO_SMALL);
        // Marked pending before IoStartPacket, which can call StartIo, and so complete the
        // request, before returning.
        IoMarkIrpPending(irp);
        IoStartPacket(device, irp, nullptr, CancelWait);
        return STATUS_PENDING;
    case kHold:
        if (out < 4) return complete(irp, STATUS_BUFFER_TOO_SMALL);
        return Hold(e, irp, arg);
    case kCompleteHeld:
        // Completes at once; the held requests complete later, when the queued DPC runs.
        KeInsertQueueDpc(&e->complete_dpc, nullptr, nullptr);
        return complete(irp, STATUS_SUCCESS);
    default:
        return complete(irp, STATUS_NOT_IMPLEMENTED);
    }
}

// ---- Plug and Play

NTSTATUS ForwardComplete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    // Re-marks the request pending if a lower driver returned pending, then wakes the waiter.
    // STATUS_MORE_PROCESSING_REQUIRED keeps the request with this driver, so the caller of
    // ForwardAndWait can still complete it.
    if (irp->PendingReturned) IoMarkIrpPending(irp);
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS ForwardAndWait(Extension* e, PIRP irp) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, ForwardComplete, &event, TRUE, TRUE, TRUE);
    NTSTATUS s = IoCallDriver(e->lower, irp);
    // The event lives on this stack, so the function must wait whenever the lower drivers left the
    // request pending.
    if (s == STATUS_PENDING) KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    return irp->IoStatus.Status;
}

NTSTATUS PassDown(Extension* e, PIRP irp) {
    // Hands the same stack location down with no completion routine; this driver does not see the
    // request again.
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(e->lower, irp);
}

NTSTATUS StartHardware(Extension* e, PCM_RESOURCE_LIST translated) {
    // Only the first full descriptor's partial list is walked. A memory range is required; the
    // port start is kept as a pointer for the port macros.
    if (!translated) return STATUS_INSUFFICIENT_RESOURCES;
    PCM_PARTIAL_RESOURCE_LIST list = &translated->List[0].PartialResourceList;
    ULONG vector = 0;
    KIRQL level = 0;
    KAFFINITY affinity = 0;
    KINTERRUPT_MODE mode = LevelSensitive;
    for (ULONG i = 0; i < list->Count; ++i) {
        PCM_PARTIAL_RESOURCE_DESCRIPTOR d = &list->PartialDescriptors[i];
        switch (d->Type) {
        case CmResourceTypeMemory:
            e->registers = static_cast<volatile ULONG*>(MmMapIoSpace(d->u.Memory.Start, d->u.Memory.Length, MmNonCached));
            e->register_length = d->u.Memory.Length;
            break;
        case CmResourceTypePort:
            e->ports = reinterpret_cast<PUSHORT>(static_cast<ULONG_PTR>(d->u.Port.Start.LowPart));
            break;
        case CmResourceTypeInterrupt:
            vector = d->u.Interrupt.Vector;
            level = static_cast<KIRQL>(d->u.Interrupt.Level);
            affinity = d->u.Interrupt.Affinity;
            mode = (d->Flags & CM_RESOURCE_INTERRUPT_LATCHED) ? Latched : LevelSensitive;
            break;
        default:
            break;
        }
    }
    if (!e->registers) return STATUS_INSUFFICIENT_RESOURCES;
    // Set up before the connection, so an interrupt arriving right after connecting finds
    // DpcForIsr.
    IoInitializeDpcRequest(e->self, DpcForIsr);
    // Connected as shareable at the resource's level, with the extension as the ISR's context. On
    // failure the mapping is undone, so hardware stays false.
    NTSTATUS s = IoConnectInterrupt(&e->interrupt, Isr, e, nullptr, vector, level, level, mode, TRUE, affinity, FALSE);
    if (!NT_SUCCESS(s)) {
        MmUnmapIoSpace(const_cast<ULONG*>(e->registers), e->register_length);
        e->registers = nullptr;
        return s;
    }
    e->hardware = true;
    return STATUS_SUCCESS;
}

void ReleaseHardware(Extension* e) {
    // Does nothing unless StartHardware succeeded, so stop, surprise removal and removal can each
    // call it.
    if (!e->hardware) return;
    IoDisconnectInterrupt(e->interrupt);
    MmUnmapIoSpace(const_cast<ULONG*>(e->registers), e->register_length);
    e->registers = nullptr;
    e->interrupt = nullptr;
    e->hardware = false;
}

NTSTATUS Pnp(PDEVICE_OBJECT device, PIRP irp) {
    Extension* e = ext(device);
    PIO_STACK_LOCATION st = IoGetCurrentIrpStackLocation(irp);
    switch (st->MinorFunction) {
    case IRP_MN_START_DEVICE: {
        log.starts++;
        // Start goes down first, and the hardware is touched only once the lower drivers have
        // succeeded; the request is completed here because ForwardComplete kept it.
        NTSTATUS s = ForwardAndWait(e, irp);
        if (NT_SUCCESS(s)) s = StartHardware(e, st->Parameters.StartDevice.AllocatedResourcesTranslated);
        if (NT_SUCCESS(s)) {
            ULONG one = e->number;
            // Writes the device's number as the Started DWORD under the service's Devices key;
            // removal deletes the value.
            RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, u"KtDriver\\Devices", u"Started", REG_DWORD, &one, sizeof one);
            IoSetDeviceInterfaceState(&e->interface_link, TRUE);
            e->started = true;
        }
        return complete(irp, s);
    }
    case IRP_MN_QUERY_REMOVE_DEVICE:
        log.query_removes++;
        // A request passed down carries this driver's status, so success is set before passing it
        // down.
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(e, irp);
    case IRP_MN_CANCEL_REMOVE_DEVICE: {
        log.cancel_removes++;
        NTSTATUS s = ForwardAndWait(e, irp);
        return complete(irp, s);
    }
    case IRP_MN_STOP_DEVICE:
        log.stops++;
        ReleaseHardware(e);
        // Register and port controls then answer STATUS_INVALID_DEVICE_STATE until another start.
        e->started = false;
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(e, irp);
    case IRP_MN_SURPRISE_REMOVAL:
        log.surprise++;
        // From here on, DeviceControl answers every code with STATUS_DELETE_PENDING.
        e->removed = true;
        e->started = false;
        ReleaseHardware(e);
        IoSetDeviceInterfaceState(&e->interface_link, FALSE);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(e, irp);
    case IRP_MN_REMOVE_DEVICE: {
        log.removes++;
        // Hardware and the timer stop before the request goes down. The device leaves the stack
        // before IoDeleteDevice, which frees the extension e points to, so e is not used after it.
        e->removed = true;
        e->started = false;
        ReleaseHardware(e);
        KeCancelTimer(&e->timer);
        IoSetDeviceInterfaceState(&e->interface_link, FALSE);
        RtlDeleteRegistryValue(RTL_REGISTRY_SERVICES, u"KtDriver\\Devices", u"Started");
        irp->IoStatus.Status = STATUS_SUCCESS;
        NTSTATUS s = PassDown(e, irp);
        IoDetachDevice(e->lower);
        IoDeleteSymbolicLink(&e->link);
        RtlFreeUnicodeString(&e->interface_link);
        IoDeleteDevice(device);
        return s;
    }
    default:
        return PassDown(e, irp);
    }
}

NTSTATUS Power(PDEVICE_OBJECT device, PIRP irp) {
    log.power++;
    PIO_STACK_LOCATION st = IoGetCurrentIrpStackLocation(irp);
    // Records the target system state of a set-power request, then passes every power request down
    // with PoCallDriver after starting the next one.
    if (st->MinorFunction == IRP_MN_SET_POWER && st->Parameters.Power.Type == SystemPowerState)
        log.last_system_power = st->Parameters.Power.State.SystemState;
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(ext(device)->lower, irp);
}

// Reached because AddDevice registered the device for shutdown notification.
NTSTATUS Shutdown(PDEVICE_OBJECT, PIRP irp) {
    log.shutdown++;
    return complete(irp, STATUS_SUCCESS);
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    HANDLE key;
    // The device number comes from the driver key's name parsed as decimal, plus one: a name
    // parsing to 3 gives \\Device\\KtDev4.
    NTSTATUS s = IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DRIVER, KEY_READ, &key);
    if (!NT_SUCCESS(s)) return s;
    UCHAR info[64];
    ULONG got = 0;
    s = ZwQueryKey(key, KeyBasicInformation, info, sizeof info, &got);
    ZwClose(key);
    if (!NT_SUCCESS(s)) return s;
    auto* basic = reinterpret_cast<PKEY_BASIC_INFORMATION>(info);
    // NameLength is in bytes and the name is not terminated, so it is wrapped as a counted string.
    UNICODE_STRING keyname{static_cast<USHORT>(basic->NameLength), static_cast<USHORT>(basic->NameLength), basic->Name};
    ULONG number = 0;
    RtlUnicodeStringToInteger(&keyname, 10, &number);
    number += 1;

    char name[40];
    std::snprintf(name, sizeof name, "\\Device\\KtDev%u", number);
    std::u16string device_name = u16(name);
    UNICODE_STRING uname;
    // uname points into device_name, which lives until AddDevice returns; every call that reads
    // the name comes before then.
    RtlInitUnicodeString(&uname, device_name.c_str());
    PDEVICE_OBJECT device;
    s = IoCreateDevice(driver, sizeof(Extension), &uname, kDeviceType, 0, FALSE, &device);
    if (!NT_SUCCESS(s)) return s;
    Extension* e = ext(device);
    memset(e, 0, sizeof *e);
    e->self = device;
    e->pdo = pdo;
    e->number = number;
    std::snprintf(name, sizeof name, "\\DosDevices\\KtDev%u", number);
    std::u16string link = u16(name);
    // Copies the terminator too, so e->link stays valid after the local string is gone and can be
    // deleted at removal.
    memcpy(e->link_buffer, link.c_str(), (link.size() + 1) * sizeof(WCHAR));
    RtlInitUnicodeString(&e->link, e->link_buffer);
    s = IoCreateSymbolicLink(&e->link, &uname);
    // Each failure undoes the earlier steps in reverse, since the device is not yet attached.
    if (!NT_SUCCESS(s)) {
        IoDeleteDevice(device);
        return s;
    }
    static const GUID kInterface = {0x5a1c0de1, 0x1234, 0x4bcd, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}};
    s = IoRegisterDeviceInterface(pdo, &kInterface, nullptr, &e->interface_link);
    if (!NT_SUCCESS(s)) {
        IoDeleteSymbolicLink(&e->link);
        IoDeleteDevice(device);
        return s;
    }
    KeInitializeSpinLock(&e->held_lock);
    InitializeListHead(&e->held);
    KeInitializeTimer(&e->timer);
    KeInitializeDpc(&e->complete_dpc, CompleteHeld, e);
    IoRegisterShutdownNotification(device);
    // Attached last, after every failing step, so no failure path has to detach; lower is where
    // every passed-down request goes.
    e->lower = IoAttachDeviceToDeviceStack(device, pdo);
    device->Flags |= DO_BUFFERED_IO | DO_POWER_PAGABLE;
    // Clearing DO_DEVICE_INITIALIZING last lets requests reach the device only once the extension
    // is complete.
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    log.add_device++;
    return STATUS_SUCCESS;
}

// Unload only counts; each device is deleted when its removal request arrives.
void Unload(PDRIVER_OBJECT) { log.unloads++; }

}  // namespace

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    // Static, so the table the driver object points to stays valid after DriverEntry returns.
    static FAST_IO_DISPATCH fast_io = {sizeof(FAST_IO_DISPATCH), FastDeviceControl};
    driver->FastIoDispatch = &fast_io;
    driver->MajorFunction[IRP_MJ_CREATE] = CreateClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = CreateClose;
    driver->MajorFunction[IRP_MJ_CLEANUP] = Cleanup;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DeviceControl;
    driver->MajorFunction[IRP_MJ_PNP] = Pnp;
    driver->MajorFunction[IRP_MJ_POWER] = Power;
    driver->MajorFunction[IRP_MJ_SHUTDOWN] = Shutdown;
    driver->DriverExtension->AddDevice = AddDevice;
    driver->DriverStartIo = StartIo;
    driver->DriverUnload = Unload;
    return STATUS_SUCCESS;
}

}  // namespace kt
