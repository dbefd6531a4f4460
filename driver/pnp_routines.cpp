// Plug and Play: start with the resource scan, stop, removal and surprise removal, and the
// registry values published for each board under the service's PlugInClass key.
#include <cstring>

#include "driver.h"

namespace {

constexpr ULONG kInterfaceNamePoolTag = 0x704D5451;  // 'QTMp'
constexpr USHORT kInterfaceNameBytes = 330;
constexpr ULONG kLinkPrefixChars = 12;  // "\DosDevices\"
constexpr const WCHAR* kDeviceClassesKey =
    u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\Control\\DeviceClasses\\"
    u"{367008c3-df39-11d2-84b4-006097054bb9}";

// Returning STATUS_MORE_PROCESSING_REQUIRED stops completion, so the request stays with this
// driver after the lower stack finishes. Every caller of ForwardAndWait must complete it again.
NTSTATUS MotionDispatchPnpComplete(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends the request to the lower device and waits for it; returns its final status.
NTSTATUS ForwardAndWait(MotionDeviceExtension* ext, PIRP irp) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // The lower driver gets the same parameters, and the completion routine runs on success, error
    // and cancellation alike.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, MotionDispatchPnpComplete, &done, TRUE, TRUE, TRUE);
    NTSTATUS status = IoCallDriver(ext->lowerDeviceObject, irp);
    // Waits only when the lower driver left the request pending. The final status is read from the
    // request because the call may have returned STATUS_PENDING.
    if (status == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    return irp->IoStatus.Status;
}

bool Is1394(const MotionDeviceExtension* ext) { return GetBusType(ext->boardType) == BUS_TYPE_IEEE1394; }

// The request waiting for the drain is not counted while it waits.
void DrainExcept(MotionDeviceExtension* ext) {
    // Example: the device's reference, this request and one other make 3. Dropping to 2 lets the
    // drain end when the other request leaves 1, and the increment restores 2 for the dispatch
    // routine's final decrement.
    MotionIoDecrement(ext);
    MotionWaitForDrain(ext);
    MotionIoIncrement(ext);
}

void InitUnicode(UNICODE_STRING* s, const WCHAR* text) { RtlInitUnicodeString(s, text); }

NTSTATUS WriteDword(MotionName table, ULONG number, ULONG value) {
    WCHAR name[MOTION_NAME_CHARS];
    if (!MotionNameOf(table, number, name)) return STATUS_INVALID_PARAMETER;
    return RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, MOTION_PLUGIN_KEY, name, REG_DWORD, &value, sizeof value);
}

void DeleteValue(MotionName table, ULONG number) {
    WCHAR name[MOTION_NAME_CHARS];
    // Deletion results are ignored, so a value that was never written causes no error.
    if (MotionNameOf(table, number, name)) RtlDeleteRegistryValue(RTL_REGISTRY_SERVICES, MOTION_PLUGIN_KEY, name);
}

// Keeps only the low 32 bits of the address, since the value is stored as a REG_DWORD.
ULONG Low32(PUCHAR base) { return static_cast<ULONG>(reinterpret_cast<uintptr_t>(base)); }

// Deletes the device-interface key of the board under DeviceClasses.
void DeleteInterfaceKey(const UNICODE_STRING& link) {
    ULONG chars = link.Length / sizeof(WCHAR);
    if (!link.Buffer || chars <= kLinkPrefixChars) return;
    const ULONG maxChars = kInterfaceNameBytes / sizeof(WCHAR) - 1;
    ULONG tailChars = chars - kLinkPrefixChars;
    if (tailChars + 4 > maxChars) return;
    auto* subkey = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, kInterfaceNameBytes, kInterfaceNamePoolTag));
    auto* classes = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, kInterfaceNameBytes, kInterfaceNamePoolTag));
    if (subkey && classes) {
        const WCHAR prefix[] = u"##.#";
        // Only the four prefix characters are copied; the terminator is written after the tail.
        RtlCopyMemory(subkey, prefix, 4 * sizeof(WCHAR));
        RtlCopyMemory(subkey + 4, link.Buffer + kLinkPrefixChars, tailChars * sizeof(WCHAR));
        subkey[4 + tailChars] = 0;
        ULONG n = 0;
        while (kDeviceClassesKey[n] && n < maxChars) {
            classes[n] = kDeviceClassesKey[n];
            ++n;
        }
        classes[n] = 0;
        UNICODE_STRING classesName, subkeyName;
        InitUnicode(&classesName, classes);
        InitUnicode(&subkeyName, subkey);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &classesName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                                   nullptr);
        HANDLE parent = nullptr;
        if (NT_SUCCESS(ZwOpenKey(&parent, KEY_ALL_ACCESS, &attributes))) {
            InitializeObjectAttributes(&attributes, &subkeyName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, parent,
                                       nullptr);
            HANDLE key = nullptr;
            if (NT_SUCCESS(ZwOpenKey(&key, KEY_ALL_ACCESS, &attributes))) {
                ZwDeleteKey(key);
                ZwClose(key);
            }
            ZwClose(parent);
        }
    }
    if (subkey) ExFreePoolWithTag(subkey, kInterfaceNamePoolTag);
    if (classes) ExFreePoolWithTag(classes, kInterfaceNamePoolTag);
}

// Port windows have no mapping, so for them only the fields are reset. A second call finds nothing
// to unmap.
void UnmapWindow(MotionDeviceExtension* ext, int i) {
    if (ext->mapping[i]) MmUnmapIoSpace(ext->mapping[i], ext->mappingLength[i]);
    ext->mapping[i] = nullptr;
    ext->mappingLength[i] = 0;
}

void DisableInterface(MotionDeviceExtension* ext) {
    // The flag keeps the interface from being disabled twice when surprise removal is followed by
    // removal. A start clears it.
    if (ext->interfaceDisabled) return;
    if (ext->interfaceLinkName.Buffer) IoSetDeviceInterfaceState(&ext->interfaceLinkName, FALSE);
    ext->interfaceDisabled = TRUE;
}

NTSTATUS HandleRemove(MotionDeviceExtension* ext, PIRP irp) {
    // The flags are set before the held requests are released, so each of them, and any new
    // request, fails with STATUS_DELETE_PENDING instead of going down.
    ext->holdRequests = FALSE;
    ext->started = FALSE;
    ext->removed = TRUE;
    MotionProcessQueuedRequests(ext);
    // This request's count and the initial one; then every other request has left.
    MotionIoDecrement(ext);
    MotionIoDecrement(ext);
    KeWaitForSingleObject(&ext->removeEvent, Executive, KernelMode, FALSE, nullptr);
    MotionReleaseHardware(ext);
    // The interrupt is gone: no deferred call comes any more, and one still queued or
    // running finishes before the device it uses is deleted.
    KeFlushQueuedDpcs();

    irp->IoStatus.Status = STATUS_SUCCESS;
    // The removal goes down before the detach and the deletions. The device is deleted last, so
    // nothing may use the extension afterwards.
    NTSTATUS status = MotionPassDown(ext, irp);

    IoDetachDevice(ext->lowerDeviceObject);
    DisableInterface(ext);
    UNICODE_STRING dos;
    InitUnicode(&dos, ext->dosLinkName);
    IoDeleteSymbolicLink(&dos);
    RemoveConfigurationInformation(ext);
    RtlFreeUnicodeString(&ext->interfaceLinkName);
    IoDeleteDevice(ext->deviceObject);
    return status;
}

}  // namespace

void GetMotionBoardType(MotionDeviceExtension* ext) {
    ext->boardType = BOARD_TYPE_UNKNOWN;
    WCHAR description[128];
    ULONG length = 0;
    // The description comes back in bytes including its terminator. One longer than 128 characters
    // fails and leaves the type unknown.
    NTSTATUS status = IoGetDeviceProperty(ext->physicalDeviceObject, DevicePropertyDeviceDescription,
                                          sizeof description, description, &length);
    if (!NT_SUCCESS(status) || length < sizeof(WCHAR) || length > sizeof description) return;
    // Forces a terminator at the last returned character: 40 bytes gives 20 characters, and index
    // 19 is set to zero.
    description[length / sizeof(WCHAR) - 1] = 0;
    UNICODE_STRING wide;
    RtlInitUnicodeString(&wide, description);
    ANSI_STRING ansi;
    if (!NT_SUCCESS(RtlUnicodeStringToAnsiString(&ansi, &wide, TRUE))) return;
    ext->boardType = GetBoardTypeFromDeviceDescription(&ansi);
    RtlFreeAnsiString(&ansi);
}

// Reads only the first resource list. Port and memory descriptors fill window 0, then window 1.
// Memory is mapped uncached, while a port base is the port number itself, and memoryMapped follows
// the last window seen. An interrupt is used only when its raw level at the same index lies in 1
// to 15.
NTSTATUS MotionPnpStartScanCmResourceList(MotionDeviceExtension* ext, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    PCM_RESOURCE_LIST translated = stack->Parameters.StartDevice.AllocatedResourcesTranslated;
    PCM_RESOURCE_LIST raw = stack->Parameters.StartDevice.AllocatedResources;
    if (!translated || translated->Count == 0) return STATUS_INSUFFICIENT_RESOURCES;
    const CM_PARTIAL_RESOURCE_LIST& list = translated->List[0].PartialResourceList;
    const CM_PARTIAL_RESOURCE_LIST* rawList =
        raw && raw->Count > 0 ? &raw->List[0].PartialResourceList : nullptr;
    int window = 0;
    for (ULONG i = 0; i < list.Count; ++i) {
        const CM_PARTIAL_RESOURCE_DESCRIPTOR& d = list.PartialDescriptors[i];
        switch (d.Type) {
        case CmResourceTypePort:
        case CmResourceTypeMemory: {
            UnmapWindow(ext, window);  // a later descriptor replaces window 1
            // The descriptors are packed: the start is copied out, never bound in place.
            PHYSICAL_ADDRESS start;
            std::memcpy(&start, reinterpret_cast<const UCHAR*>(&d.u.Generic.Start), sizeof start);
            ext->windowPhysical[window] = start;
            ext->windowPhysicalLow[window] = start.LowPart;
            ext->windowLength[window] = d.u.Generic.Length;
            if (d.Type == CmResourceTypePort) {
                ext->windowBase[window] = reinterpret_cast<PUCHAR>(static_cast<uintptr_t>(start.LowPart));
                ext->memoryMapped = FALSE;
            } else {
                PVOID mapped = MmMapIoSpace(start, d.u.Memory.Length, MmNonCached);
                // Windows mapped before this failure stay recorded in mapping and are unmapped by
                // the next MotionReleaseHardware.
                if (!mapped) return STATUS_INSUFFICIENT_RESOURCES;
                ext->mapping[window] = mapped;
                ext->mappingLength[window] = d.u.Memory.Length;
                ext->windowBase[window] = static_cast<PUCHAR>(mapped);
                ext->memoryMapped = TRUE;
            }
            window = 1;
            break;
        }
        case CmResourceTypeInterrupt: {
            // A missing or shorter raw list gives level 0, which counts as no interrupt.
            ULONG rawLevel = rawList && i < rawList->Count ? rawList->PartialDescriptors[i].u.Interrupt.Level : 0;
            ext->interruptNumber = rawLevel;
            ext->interruptLevel = static_cast<KIRQL>(d.u.Interrupt.Level);
            if (rawLevel >= 1 && rawLevel <= 15) {
                ext->hasInterrupt = TRUE;
                ext->interruptVector = d.u.Interrupt.Vector;
                ext->interruptAffinity = d.u.Interrupt.Affinity;
                ext->interruptMode = (d.Flags & CM_RESOURCE_INTERRUPT_LATCHED) ? Latched : LevelSensitive;
            } else {
                ext->hasInterrupt = FALSE;
                ext->interruptNumber = BOARD_TYPE_UNKNOWN;
            }
            break;
        }
        default:
            break;
        }
    }
    return STATUS_SUCCESS;
}

// Releases earlier hardware and clears the fields, reads the board type from the description, and
// takes resources through the IEEE 1394 path or the resource list. It then writes the registry
// values, connects the interrupt, and finally releases the held requests.
NTSTATUS MotionStartDevice(MotionDeviceExtension* ext, PIRP irp) {
    if (ext->removed) return STATUS_DELETE_PENDING;
    ext->holdRequests = FALSE;
    // A start after a stop acquires everything afresh.
    MotionReleaseHardware(ext);
    for (int i = 0; i < 2; ++i) {
        ext->windowPhysical[i].QuadPart = 0;
        ext->windowPhysicalLow[i] = 0;
        ext->windowLength[i] = 0;
        ext->windowBase[i] = nullptr;
    }
    ext->memoryMapped = FALSE;
    ext->hasInterrupt = FALSE;
    ext->interruptNumber = BOARD_TYPE_UNKNOWN;
    // Clearing the flag makes the next MotionReleaseHardware complete interrupt waits again.
    ext->hardwareReleased = FALSE;
    ext->interfaceDisabled = FALSE;

    GetMotionBoardType(ext);
    NTSTATUS status = Is1394(ext) ? Motion1394Start(ext, irp) : MotionPnpStartScanCmResourceList(ext, irp);
    if (!NT_SUCCESS(status)) return status;

    ULONG type = ext->boardType;
    // For board types 29 and 30, and for 20 and 21 when the last window was memory, window 1
    // shares window 0's base.
    if (type == 29 || type == 30 || ((type == 20 || type == 21) && ext->memoryMapped)) ext->windowBase[1] = ext->windowBase[0];

    // The serial number is read only for types with two memory windows when both are mapped;
    // otherwise 0 is published.
    if (Has2MemoryWindows(type) && ext->mapping[0] && ext->mapping[1]) {
        InitializeCorlix(ext);
        ext->serialNumber = ReadSerialNumberFromCorlix(ext);
    } else {
        ext->serialNumber = 0;
    }
    // Its status is not checked; the start continues whatever the write returns.
    WriteConfigurationToRegistry(ext);

    // The connection's status is the start's; the requests held during the start are
    // released whatever it is, so that none stays pending until the removal.
    status = STATUS_SUCCESS;
    if (ext->hasInterrupt) {
        status = MotionConnectInterrupt(ext);
        if (NT_SUCCESS(status) && IsBoardTypeDrevH5xx(type)) SendInterruptNumberToDrevMotion(ext, irp);
    }
    if (NT_SUCCESS(status)) ext->started = TRUE;
    MotionProcessQueuedRequests(ext);
    return status;
}

// Gives back the interrupt, the mapped windows and the IEEE 1394 transport. Runs after
// the outstanding requests have drained; a second call finds nothing to release.
void MotionReleaseHardware(MotionDeviceExtension* ext) {
    // Interrupt waits end here, before the interrupt goes: they are not counted as
    // outstanding, so they never hold up a query or a drain.
    if (!ext->hardwareReleased || ext->removed) MotionCompleteInterruptWaits(ext);
    // The interrupt is disconnected before the windows are unmapped. The bases are cleared
    // afterwards, including window 1 when it shares window 0's base.
    MotionDisconnectInterrupt(ext);
    UnmapWindow(ext, 0);
    UnmapWindow(ext, 1);
    ext->windowBase[0] = ext->windowBase[1] = nullptr;
    if (Is1394(ext)) Motion1394Stop(ext);
    ext->hardwareReleased = TRUE;
}

NTSTATUS WriteConfigurationToRegistry(MotionDeviceExtension* ext) {
    const ULONG n = ext->deviceNumber;
    const ULONG type = ext->boardType;
    NTSTATUS status = WriteDword(MotionName::P1BOARDADDR, n, ext->windowPhysicalLow[0]);
    if (!IsBoardTypeISA(type)) status = WriteDword(MotionName::V1BOARDADDR, n, Low32(ext->windowBase[0]));
    if (Has2MemoryWindows(type)) {
        status = WriteDword(MotionName::P2BOARDADDR, n, ext->windowPhysicalLow[1]);
        status = WriteDword(MotionName::V2BOARDADDR, n, Low32(ext->windowBase[1]));
    }
    if (type != BOARD_TYPE_UNKNOWN) status = WriteDword(MotionName::BOARDTYPE, n, type);
    if (IsBoardTypeDrevH5xx(type) && ext->interruptNumber != BOARD_TYPE_UNKNOWN)
        status = WriteDword(MotionName::BOARDIRQ, n, ext->interruptNumber);
    if (!NT_SUCCESS(status)) return status;
    WCHAR name[MOTION_NAME_CHARS];
    if (!MotionNameOf(MotionName::SYMBLINK, n, name)) return STATUS_INVALID_PARAMETER;
    status = RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, MOTION_PLUGIN_KEY, name, REG_SZ,
                                   ext->interfaceLinkName.Buffer, ext->interfaceLinkName.Length);
    if (!NT_SUCCESS(status)) return status;
    return WriteDword(MotionName::SERIALNUMBER, n, ext->serialNumber);
}

// Deletes the values WriteConfigurationToRegistry wrote, under the same board-type conditions,
// except that board type 31 keeps its link-name value. The device-interface key is removed last.
void RemoveConfigurationInformation(MotionDeviceExtension* ext) {
    const ULONG n = ext->deviceNumber;
    const ULONG type = ext->boardType;
    DeleteValue(MotionName::P1BOARDADDR, n);
    if (!IsBoardTypeISA(type)) DeleteValue(MotionName::V1BOARDADDR, n);
    if (Has2MemoryWindows(type)) {
        DeleteValue(MotionName::P2BOARDADDR, n);
        DeleteValue(MotionName::V2BOARDADDR, n);
    }
    if (IsBoardTypeDrevH5xx(type) && ext->interruptNumber != BOARD_TYPE_UNKNOWN) DeleteValue(MotionName::BOARDIRQ, n);
    DeleteValue(MotionName::BOARDTYPE, n);
    if (type != 31) DeleteValue(MotionName::SYMBLINK, n);
    DeleteValue(MotionName::SERIALNUMBER, n);
    DeleteInterfaceKey(ext->interfaceLinkName);
}

void RemoveAllConfigInformation() {
    static constexpr MotionName kTables[] = {
        MotionName::P1BOARDADDR, MotionName::V1BOARDADDR, MotionName::P2BOARDADDR, MotionName::V2BOARDADDR,
        MotionName::BOARDADDR,   MotionName::BOARDIRQ,    MotionName::BOARDTYPE,   MotionName::SERIALNUMBER,
    };
    // Covers every number GetMotionBoardID can produce, 1 through MOTION_MAX_DEVICE_NUMBER.
    // Link-name values are not in the table and stay.
    for (ULONG n = 1; n <= MOTION_MAX_DEVICE_NUMBER; ++n)
        for (MotionName t : kTables) DeleteValue(t, n);
}

// Counts each request on entry, and every branch except removal gives the count back at the end.
// Removal is dispatched before the removed test, so it still runs after a surprise removal.
NTSTATUS MotionDispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
    MotionDeviceExtension* ext = MotionExtension(device);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    MotionIoIncrement(ext);
    if (stack->MinorFunction == IRP_MN_REMOVE_DEVICE) return HandleRemove(ext, irp);
    NTSTATUS status;
    if (ext->removed) {
        status = MotionCompleteRequest(irp, STATUS_DELETE_PENDING);
        MotionIoDecrement(ext);
        return status;
    }
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
        // Requests are held while the lower stack starts first and resources are taken.
        // MotionStartDevice clears the hold and, once resources are taken, releases them.
        ext->holdRequests = TRUE;
        status = ForwardAndWait(ext, irp);
        if (NT_SUCCESS(status)) {
            status = MotionStartDevice(ext, irp);
            if (NT_SUCCESS(status)) IoSetDeviceInterfaceState(&ext->interfaceLinkName, TRUE);
        }
        MotionCompleteRequest(irp, status);
        break;
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
        // Held requests are forwarded before holding resumes, so the drain waits for them too.
        // Later requests stay held until a start, a cancel or a removal.
        if (ext->started) {
            MotionProcessQueuedRequests(ext);
            ext->holdRequests = TRUE;
            DrainExcept(ext);
            irp->IoStatus.Status = STATUS_SUCCESS;
        }
        status = MotionPassDown(ext, irp);
        break;
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
        // A device that never started has nothing held. Otherwise the lower stack finishes the
        // cancel before held requests are released, and the request is completed again.
        if (!ext->started) {
            status = MotionPassDown(ext, irp);
            break;
        }
        status = ForwardAndWait(ext, irp);
        ext->holdRequests = FALSE;
        MotionProcessQueuedRequests(ext);
        MotionCompleteRequest(irp, status);
        break;
    case IRP_MN_STOP_DEVICE:
        // New requests now fail unless a preceding query holds them. The drain runs before the
        // hardware goes, so no counted request still uses it.
        ext->started = FALSE;
        DrainExcept(ext);
        MotionReleaseHardware(ext);
        irp->IoStatus.Status = STATUS_SUCCESS;
        status = MotionPassDown(ext, irp);
        break;
    case IRP_MN_SURPRISE_REMOVAL:
        // Like removal, but without waiting for the count to reach zero. The device stays until
        // the removal request, whose MotionReleaseHardware finds the hardware already released.
        ext->holdRequests = FALSE;
        ext->started = FALSE;
        ext->removed = TRUE;
        MotionProcessQueuedRequests(ext);
        DrainExcept(ext);
        MotionReleaseHardware(ext);
        DisableInterface(ext);
        irp->IoStatus.Status = STATUS_SUCCESS;
        status = MotionPassDown(ext, irp);
        break;
    case IRP_MN_QUERY_CAPABILITIES:
        // IEEE 1394 boards let the lower stack fill in the capabilities, then allow surprise
        // removal. Other boards complete the request here without forwarding it.
        if (Is1394(ext)) {
            status = ForwardAndWait(ext, irp);
            if (NT_SUCCESS(status) && stack->Parameters.DeviceCapabilities.Capabilities)
                stack->Parameters.DeviceCapabilities.Capabilities->SurpriseRemovalOK = 1;
            MotionCompleteRequest(irp, status);
        } else {
            status = MotionCompleteRequest(irp, STATUS_SUCCESS);
        }
        break;
    case IRP_MN_BUS_RESET:
        // For IEEE 1394 boards with a request block, the reset's status completes the request;
        // other boards succeed.
        status = MotionCompleteRequest(irp, Is1394(ext) && ext->irb ? Motion1394ResetDevice(ext, irp) : STATUS_SUCCESS);
        break;
    default:
        status = MotionPassDown(ext, irp);
        break;
    }
    MotionIoDecrement(ext);
    return status;
}
