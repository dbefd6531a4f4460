// The IEEE 1394 transport: request blocks to the bus driver below, the board's registers
// over asynchronous reads and writes, the link-chip and PCI-side set-up at start, and the
// refresh of the generation and node addresses after a bus reset.
#include <cstring>
#include <initializer_list>

#include "driver.h"
#include "kernel/bus1394.h"

namespace {

// Tag for this file's two pool allocations: the request block and the completion event used above
// passive level.
constexpr ULONG kTag = 0x34394D51;  // 'QM94'
// High half of a register offset: 0x0208, or 0x0288 when Register adds the toggle bit (0x0208 |
// 0x0080).
constexpr USHORT kRegisterHigh = 0x0208;
constexpr USHORT kToggleBit = 0x0080;

// Swaps byte order, e.g. 0x11223344 becomes 0x44332211; _1394RW swaps own-high data with it both
// ways.
ULONG Reverse(ULONG v) {
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

// Node addresses are kept in the extension as plain words; this copies the bits unchanged, and the
// static_assert keeps both types the same size.
USHORT NodeWord(const NODE_ADDRESS& a) {
    USHORT w;
    static_assert(sizeof w == sizeof a);
    std::memcpy(&w, &a, sizeof w);
    return w;
}

NODE_ADDRESS NodeOf(USHORT w) {
    NODE_ADDRESS a;
    std::memcpy(&a, &w, sizeof a);
    return a;
}

// One asynchronous read or write of `bytes` at high:low through the device's request
// block. The caller holds the request mutex or runs alone (start, reset).
NTSTATUS Async(MotionDeviceExtension* ext, PIRP irp, bool write, USHORT high, ULONG low, void* data, ULONG bytes) {
    // Fails when no request block exists, i.e. before MotionGet1394Resources or after
    // Motion1394Stop. The MDL is built over `data` and freed once the synchronous submit returns,
    // so `data` only has to live for this call.
    PIRB irb = ext->irb;
    if (!irb) return STATUS_INSUFFICIENT_RESOURCES;
    PMDL mdl = IoAllocateMdl(data, bytes, FALSE, FALSE, nullptr);
    if (!mdl) return STATUS_INSUFFICIENT_RESOURCES;
    MmBuildMdlForNonPagedPool(mdl);
    // The block is shared by every request, so each one clears it first; fields of the previous
    // request would otherwise go out with this one.
    std::memset(irb, 0, sizeof *irb);
    irb->FunctionNumber = write ? REQUEST_ASYNC_WRITE : REQUEST_ASYNC_READ;
    // Reads and writes share the layout of their parameters.
    auto& r = irb->u.AsyncRead;
    r.DestinationAddress.IA_Destination_ID = NodeOf(ext->boardNode);
    r.DestinationAddress.IA_Destination_Offset.Off_High = high;
    r.DestinationAddress.IA_Destination_Offset.Off_Low = low;
    r.nNumberOfBytesToRead = bytes;
    r.Mdl = mdl;
    // The generation stored by the last BusQuery; Motion1394ResetDevice refreshes it after a bus
    // reset.
    r.ulGeneration = ext->generation;
    NTSTATUS s = _1394SubmitIrpSynch(ext, irp, irb);
    IoFreeMdl(mdl);
    return s;
}

// A register request: inside the request mutex, on the next transaction half.
NTSTATUS Register(MotionDeviceExtension* ext, PIRP irp, bool write, ULONG low, void* data, ULONG bytes) {
    KeWaitForSingleObject(&ext->requestMutex, Executive, KernelMode, FALSE, nullptr);
    // Alternates the high half on each call: toggle 0 sends 0x0208 and sets toggle to 1, the next
    // call sends 0x0288 and sets it back. The request mutex keeps the toggle and the shared block
    // consistent between callers.
    USHORT half = 0;
    if (ext->toggle) {
        ext->toggle = 0;
        half = kToggleBit;
    } else {
        ext->toggle = 1;
    }
    NTSTATUS s = Async(ext, irp, write, static_cast<USHORT>(kRegisterHigh | half), low, data, bytes);
    KeReleaseMutex(&ext->requestMutex, FALSE);
    return s;
}

// Expects ext->irb to be set. Query order is generation, then the board's node (flags 0), then the
// host's (USE_LOCAL_NODE). A failure returns at once and leaves values already stored in place.
NTSTATUS BusQuery(MotionDeviceExtension* ext, PIRP irp) {
    PIRB irb = ext->irb;
    std::memset(irb, 0, sizeof *irb);
    irb->FunctionNumber = REQUEST_GET_GENERATION_COUNT;
    NTSTATUS s = _1394SubmitIrpSynch(ext, irp, irb);
    if (!NT_SUCCESS(s)) return s;
    ext->generation = irb->u.GetGenerationCount.GenerationCount;
    for (ULONG flags : {0u, ULONG{USE_LOCAL_NODE}}) {
        std::memset(irb, 0, sizeof *irb);
        irb->FunctionNumber = REQUEST_GET_ADDR_FROM_DEVICE_OBJECT;
        irb->u.Get1394AddressFromDeviceObject.fulFlags = flags;
        s = _1394SubmitIrpSynch(ext, irp, irb);
        if (!NT_SUCCESS(s)) return s;
        USHORT node = NodeWord(irb->u.Get1394AddressFromDeviceObject.NodeAddress);
        (flags ? ext->hostNode : ext->boardNode) = node;
    }
    return STATUS_SUCCESS;
}

// Reads or writes one quadlet through a set-up record: kind 16 read, 32 write.
NTSTATUS Quadlet(MotionDeviceExtension* ext, ULONG kind, UCHAR flags, USHORT high, ULONG address, ULONG data,
                 ULONG* read = nullptr) {
    // The record is always four bytes long; for reads _1394RW returns the value in lowAddress,
    // which is why it is copied out from there.
    Setup1394Record r{address, high, 4, flags, data};
    NTSTATUS s = _1394RW(ext, kind, &r);
    if (read) *read = r.lowAddress;
    return s;
}

// Fixed writes `data`; OrValue ORs `data` into the current value; LinkNode keeps the bits above
// the low 18 and puts `data` and the host node into them.
struct SetupStep {
    UCHAR flags;
    ULONG address;
    bool write;
    enum Value { Fixed, OrValue, LinkNode } value;
    ULONG data;
};

// Write steps read first when needed, then write, then read back. Only the last read's status is
// kept, so the result reflects the final step alone. LinkNode example: read 0x12345678, data
// 0x00010000, host node 0xFFC1 gives 0x12340000 | 0x00010000 | 0xFFC1 = 0x1235FFC1.
NTSTATUS RunSteps(MotionDeviceExtension* ext, USHORT high, const SetupStep* steps, size_t count) {
    NTSTATUS s = STATUS_SUCCESS;
    for (size_t i = 0; i < count; ++i) {
        const SetupStep& st = steps[i];
        ULONG v = 0;
        if (!st.write) {
            s = Quadlet(ext, 16, st.flags, high, st.address, 0, &v);
            continue;
        }
        ULONG out = st.data;
        if (st.value != SetupStep::Fixed) {
            Quadlet(ext, 16, st.flags, high, st.address, 0, &v);
            out = st.value == SetupStep::OrValue ? (v | st.data) : ((v & ~0x3FFFFu) | st.data | ext->hostNode);
        }
        Quadlet(ext, 32, st.flags, high, st.address, out);
        s = Quadlet(ext, 16, st.flags, high, st.address, 0, &v);
    }
    return s;
}

}  // namespace

// Returning STATUS_MORE_PROCESSING_REQUIRED halts completion, so the request stays with the
// submitter for reuse or freeing; the event wakes the waiting submitter.
NTSTATUS _1394SynchCompletionRoutine(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Retries while the result is STATUS_TIMEOUT, up to MOTION_1394_ATTEMPTS times; success or any
// other error ends the loop. The second branch runs when the caller holds the request mutex, which
// raises IRQL to APC_LEVEL.
NTSTATUS _1394SubmitIrpSynch(MotionDeviceExtension* ext, PIRP irp, PIRB irb) {
    PDEVICE_OBJECT lower = ext->lowerDeviceObject;
    // Starting at STATUS_TIMEOUT is what lets the first attempt run.
    NTSTATUS status = STATUS_TIMEOUT;
    if (KeGetCurrentIrql() == PASSIVE_LEVEL) {
        for (ULONG attempt = 0; attempt < MOTION_1394_ATTEMPTS && status == STATUS_TIMEOUT; ++attempt) {
            KEVENT done;
            KeInitializeEvent(&done, NotificationEvent, FALSE);
            IO_STATUS_BLOCK iosb{};
            // A new request is built for each attempt; with TRUE it goes down as an internal
            // device control, and the I/O manager sets `done` and frees it on completion.
            PIRP request = IoBuildDeviceIoControlRequest(IOCTL_1394_CLASS, lower, nullptr, 0, nullptr, 0, TRUE, &done, &iosb);
            if (!request) return STATUS_INSUFFICIENT_RESOURCES;
            IoGetNextIrpStackLocation(request)->Parameters.Others.Argument1 = irb;
            status = IoCallDriver(lower, request);
            if (status == STATUS_PENDING) {
                KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
                status = iosb.Status;
            }
        }
    } else {
        // Inside the request mutex: the caller's request carries the block; a caller
        // without one (the command port) gets one for this call.
        PIRP own = irp ? nullptr : IoAllocateIrp(lower->StackSize, FALSE);
        PIRP request = irp ? irp : own;
        auto* done = static_cast<PKEVENT>(ExAllocatePoolWithTag(NonPagedPool, sizeof(KEVENT), kTag));
        if (!request || !done) {
            if (own) IoFreeIrp(own);
            if (done) ExFreePoolWithTag(done, kTag);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        for (ULONG attempt = 0; attempt < MOTION_1394_ATTEMPTS && status == STATUS_TIMEOUT; ++attempt) {
            KeInitializeEvent(done, SynchronizationEvent, FALSE);
            // A request that came back through STATUS_MORE_PROCESSING_REQUIRED is ours again.
            IoReuseIrp(request, STATUS_SUCCESS);
            PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(request);
            next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
            next->Parameters.DeviceIoControl.IoControlCode = IOCTL_1394_CLASS;
            next->Parameters.Others.Argument1 = irb;
            // Invoked on success, error and cancel alike, so the wait on `done` always ends.
            IoSetCompletionRoutine(request, _1394SynchCompletionRoutine, done, TRUE, TRUE, TRUE);
            status = IoCallDriver(lower, request);
            if (status == STATUS_PENDING) KeWaitForSingleObject(done, Executive, KernelMode, FALSE, nullptr);
            // The final result is read from the request; IoCallDriver may have returned only
            // STATUS_PENDING.
            status = request->IoStatus.Status;
        }
        ExFreePoolWithTag(done, kTag);
        if (own) IoFreeIrp(own);
    }
    // The caller's request is left reporting success; the bus result is passed back only as the
    // return value.
    if (irp) irp->IoStatus.Status = STATUS_SUCCESS;
    return status;
}

// The offset is relative to MOTION_1394_REGISTERS; on failure *value is 0, not left unchanged.
NTSTATUS _1394_Read(MotionDeviceExtension* ext, PIRP irp, ULONG offset, USHORT* value) {
    USHORT v = 0;
    NTSTATUS s = Register(ext, irp, false, MOTION_1394_REGISTERS + offset, &v, sizeof v);
    *value = NT_SUCCESS(s) ? v : 0;
    return s;
}

NTSTATUS _1394_Write(MotionDeviceExtension* ext, PIRP irp, USHORT value, ULONG offset) {
    return Register(ext, irp, true, MOTION_1394_REGISTERS + offset, &value, sizeof value);
}

// Takes the full low address; a failed read yields 0.
NTSTATUS _1394_Read_u32(MotionDeviceExtension* ext, PIRP irp, ULONG location, ULONG* value) {
    ULONG v = 0;
    NTSTATUS s = Register(ext, irp, false, location, &v, sizeof v);
    *value = NT_SUCCESS(s) ? v : 0;
    return s;
}

NTSTATUS _1394_Write_u32(MotionDeviceExtension* ext, PIRP irp, ULONG value, ULONG location) {
    return Register(ext, irp, true, location, &value, sizeof value);
}

// Kinds 1 and 16 read, 2 and 32 write, and the size must be 1, 2 or 4. Example, a PCI-side
// four-byte record at 0x10 with SETUP_PLUS_0200: high 0x0C0A + 0x0200 = 0x0E0A, low 0x40000010.
NTSTATUS _1394RW(MotionDeviceExtension* ext, ULONG kind, Setup1394Record* record) {
    const bool read = kind == 1 || kind == 16;
    if (!read && kind != 2 && kind != 32) return STATUS_INVALID_PARAMETER;
    const ULONG size = record->size & 0x0F;
    if (size != 1 && size != 2 && size != 4) return STATUS_INVALID_PARAMETER_2;
    // Runs on the heartbeat request, which during start is the start request itself.
    if (!ext->heartbeatIrp) return STATUS_MEMORY_NOT_ALLOCATED;
    USHORT high = 0x0008;
    ULONG low = record->lowAddress;
    const bool own = record->flags & SETUP_OWN_HIGH;
    if (own) {
        high = record->highAddress;
    } else if (record->flags & SETUP_PCI_SIDE) {
        high = size == 4 ? 0x0C0A : 0x0008;
        low = size == 4 ? low + 0x40000000 : low - 0xDD00;
    }
    if (record->flags & SETUP_PLUS_0200) high = static_cast<USHORT>(high + 0x0200);
    // Own-high writes go out byte-swapped; smaller sizes are shifted down, e.g. size 2 with
    // 0x1234: Reverse gives 0x34120000, shifted by 16 gives 0x3412.
    ULONG data = own && !read ? Reverse(record->data) : record->data;
    if (size < 4 && own && !read) data >>= 8 * (4 - size);
    if (read) data = 0;
    NTSTATUS s = Async(ext, ext->heartbeatIrp, !read, high, low, &data, size);
    if (read) {
        if (own) data = size == 4 ? Reverse(data) : Reverse(data) >> 8 * (4 - size);
        // A failed read reports 0.
        record->lowAddress = NT_SUCCESS(s) ? data : 0;
    }
    return s;
}

// Every step uses the caller's high half, 0xFFFF; the LinkNode step merges the host node obtained
// by BusQuery into 0xF0010020.
NTSTATUS _1394InitTavrel(MotionDeviceExtension* ext) {
    static const SetupStep steps[] = {
        {SETUP_OWN_HIGH, 0xF0000404, false, SetupStep::Fixed, 0},
        {SETUP_OWN_HIGH, 0xF0010020, true, SetupStep::LinkNode, 0x00010000},
        {SETUP_OWN_HIGH, 0xF0010010, true, SetupStep::Fixed, 0x00003210},
        {SETUP_OWN_HIGH, 0xF0010014, true, SetupStep::Fixed, 0},
        {SETUP_OWN_HIGH, 0xF0010024, false, SetupStep::Fixed, 0},
        {SETUP_OWN_HIGH, 0xF0010024, true, SetupStep::Fixed, 0x00003010},
        {SETUP_OWN_HIGH, 0xF0010000, true, SetupStep::OrValue, 0x0000011F},
        {SETUP_OWN_HIGH, 0xF0010024, true, SetupStep::OrValue, 0x00001000},
    };
    return RunSteps(ext, 0xFFFF, steps, sizeof steps / sizeof steps[0]);
}

// High is passed as 0 but is never used, since no step sets SETUP_OWN_HIGH; _1394RW derives it.
// The last step gives high 0x0008 + 0x0200 = 0x0208.
NTSTATUS _1394InitializePCIDevice(MotionDeviceExtension* ext) {
    constexpr UCHAR pci = SETUP_PCI_SIDE | SETUP_PLUS_0200;
    static const SetupStep steps[] = {
        {pci, 0x00, false, SetupStep::Fixed, 0},
        {pci, 0x10, true, SetupStep::Fixed, 0xFFFF2000},
        {pci, 0x40, false, SetupStep::Fixed, 0},
        {pci, 0x14, true, SetupStep::Fixed, 0xFFFF1000},
        {pci, 0x04, true, SetupStep::Fixed, 0x16},
        {SETUP_PLUS_0200, 0xFFFF20C0, true, SetupStep::Fixed, 0xFFFF1080},
    };
    return RunSteps(ext, 0, steps, sizeof steps / sizeof steps[0]);
}

// BusQuery must run first, because Async needs the generation and board node and the heartbeat
// register needs the host node. Only a BusQuery failure fails the start; results of the set-up
// writes are ignored.
NTSTATUS _1394PnPInitDevice(MotionDeviceExtension* ext, PIRP irp, PIRB irb) {
    ext->irb = irb;
    NTSTATUS s = BusQuery(ext, irp);
    if (!NT_SUCCESS(s)) return s;
    // The start request stands in for the heartbeat request during the set-up.
    ext->heartbeatIrp = irp;
    ULONG link = 0;
    // Read-modify-write of the heartbeat register: the top 14 bits are kept and the host node goes
    // in the low bits, then it is read back.
    Quadlet(ext, 16, SETUP_OWN_HIGH, 0xFFFF, MOTION_1394_HEARTBEAT, 0, &link);
    Quadlet(ext, 32, SETUP_OWN_HIGH, 0xFFFF, MOTION_1394_HEARTBEAT, (link & 0xFFFC0000u) | ext->hostNode);
    Quadlet(ext, 16, SETUP_OWN_HIGH, 0xFFFF, MOTION_1394_HEARTBEAT, 0, &link);
    ULONG unused = 0;
    Async(ext, irp, false, 0xFFFF, 0xF000040C, &unused, sizeof unused);
    _1394InitTavrel(ext);
    _1394InitializePCIDevice(ext);
    ext->heartbeatIrp = nullptr;
    return STATUS_SUCCESS;
}

// The mutex and heartbeat event are set up before any request uses them. On failure the block is
// freed and ext->irb cleared, so Async and Stop find no block.
NTSTATUS MotionGet1394Resources(MotionDeviceExtension* ext, PIRP irp) {
    auto* irb = static_cast<PIRB>(ExAllocatePoolWithTag(NonPagedPool, sizeof(IRB), kTag));
    if (!irb) return STATUS_INSUFFICIENT_RESOURCES;
    std::memset(irb, 0, sizeof *irb);
    KeInitializeMutex(&ext->requestMutex, 0);
    KeInitializeEvent(&ext->heartbeatControl, SynchronizationEvent, TRUE);
    ext->toggle = 0;
    ext->heartbeatRunning = FALSE;
    NTSTATUS s = _1394PnPInitDevice(ext, irp, irb);
    if (!NT_SUCCESS(s)) {
        ext->irb = nullptr;
        ExFreePoolWithTag(irb, kTag);
    }
    return s;
}

// A bus reset refreshes only the generation and node addresses, on requests of their own.
NTSTATUS Motion1394ResetDevice(MotionDeviceExtension* ext, PIRP) {
    if (!ext->irb) return STATUS_INSUFFICIENT_RESOURCES;
    // The request block is shared with the heartbeat thread: the queries run inside the
    // request mutex, each on a request of its own, so the notification stays untouched.
    KeWaitForSingleObject(&ext->requestMutex, Executive, KernelMode, FALSE, nullptr);
    NTSTATUS s = BusQuery(ext, nullptr);
    KeReleaseMutex(&ext->requestMutex, FALSE);
    return s;
}

// The watchdog starts only once the resources and set-up have succeeded.
NTSTATUS Motion1394Start(MotionDeviceExtension* ext, PIRP irp) {
    NTSTATUS s = MotionGet1394Resources(ext, irp);
    if (!NT_SUCCESS(s)) return s;
    return Motion1394StartWatchDog(ext);
}

// The watchdog stops before the request block it shares is freed.
void Motion1394Stop(MotionDeviceExtension* ext) {
    if (ext->heartbeatRunning) Motion1394StopWatchDog(ext);
    if (ext->irb) ExFreePoolWithTag(ext->irb, kTag);
    ext->irb = nullptr;
}
