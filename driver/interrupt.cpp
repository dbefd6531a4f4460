// Board interrupts and the wait queue: the interrupt connection and the board's host-
// interrupt configuration at start, the StartIo queue of wait-for-interrupt requests, the
// interrupt routine that reads the board's interrupt word, completion in the deferred
// call, cancellation, and the completion of every wait when the hardware goes away.
//
// The current wait is "armed" by StartIo: its pointer and event mask sit in the device
// extension. The interrupt routine, the cancel routine and the release each take the
// request out of `armedWait` with one atomic exchange; the one that takes it owns its
// completion, so the interrupt routine never writes into a request someone else completes.
#include "comm.h"

namespace {

constexpr LONGLONG kInterruptWaitLimit = 10000000;
constexpr ULONG kDataPort = 0;
constexpr ULONG kWaitAnswerBytes = 4;

// The host-interrupt configuration packet: 4 words, resource 0; configure host
// interrupts; the setting; terminator with the host as input vector.
constexpr USHORT kInterruptPacket[4] = {0x0400, 268, 9, 0xFF0A};

LONGLONG Now() {
    LARGE_INTEGER t;
    KeQuerySystemTime(&t);
    return t.QuadPart;
}

PIRP ArmedWait(MotionDeviceExtension* ext) { return __atomic_load_n(&ext->armedWait, __ATOMIC_ACQUIRE); }

void Arm(MotionDeviceExtension* ext, PIRP irp, USHORT mask) {
    __atomic_store_n(&ext->armedMask, mask, __ATOMIC_RELAXED);
    __atomic_store_n(&ext->armedWait, irp, __ATOMIC_RELEASE);
}

// Takes `irp` out of the armed slot; true when this caller now owns it.
bool Disarm(MotionDeviceExtension* ext, PIRP irp) {
    PIRP expected = irp;
    return __atomic_compare_exchange_n(&ext->armedWait, &expected, nullptr, false, __ATOMIC_ACQ_REL,
                                       __ATOMIC_ACQUIRE);
}

USHORT* WaitWords(PIRP irp) { return static_cast<USHORT*>(irp->AssociatedIrp.SystemBuffer); }

ULONG OutputBytes(PIRP irp) {
    return IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
}

void CompleteWait(PIRP irp, NTSTATUS status) {
    ULONG bytes = 0;
    if (status == STATUS_SUCCESS) {
        const ULONG out = OutputBytes(irp);
        bytes = out < kWaitAnswerBytes ? out : kWaitAnswerBytes;
    }
    MotionCompleteRequest(irp, status, bytes);
}

}  // namespace

NTSTATUS MotionConnectInterrupt(MotionDeviceExtension* ext) {
    if (!ext->hasInterrupt) return STATUS_NOT_SUPPORTED;
    IoInitializeDpcRequest(ext->deviceObject, MotionDpcRoutine);
    PKINTERRUPT interrupt = nullptr;
    NTSTATUS status = IoConnectInterrupt(&interrupt, MotionIsrRoutine, ext, nullptr, ext->interruptVector,
                                         ext->interruptLevel, ext->interruptLevel,
                                         static_cast<KINTERRUPT_MODE>(ext->interruptMode), TRUE,
                                         ext->interruptAffinity, FALSE);
    if (!NT_SUCCESS(status)) return status;
    ext->interruptObject = interrupt;
    return STATUS_SUCCESS;
}

void MotionDisconnectInterrupt(MotionDeviceExtension* ext) {
    if (ext->interruptObject) IoDisconnectInterrupt(ext->interruptObject);
    ext->interruptObject = nullptr;
}

// Each word goes out once the board is ready to receive (1 s); a word the board was not
// ready for is left out. The board's answer is not checked.
void SendInterruptNumberToDrevMotion(MotionDeviceExtension* ext, PIRP) {
    ExAcquireFastMutex(&ext->transferLock);
    CommandPort port(ext, MOTION_DEADLINE_DEFAULT);
    for (USHORT word : kInterruptPacket)
        if (port.readytoreceive()) port.WriteDataWord(word);
    ExReleaseFastMutex(&ext->transferLock);
}

NTSTATUS MotionQueueInterruptWait(PDEVICE_OBJECT device, PIRP irp) {
    IoMarkIrpPending(irp);
    IoStartPacket(device, irp, nullptr, MotionCancelIrp);
    return STATUS_PENDING;
}

void MotionStartIoRoutine(PDEVICE_OBJECT device, PIRP irp) {
    MotionDeviceExtension* ext = MotionExtension(device);
    KIRQL old;
    IoAcquireCancelSpinLock(&old);
    NTSTATUS refused = STATUS_SUCCESS;
    if (irp->Cancel) refused = STATUS_CANCELLED;
    // A stopped device arms nothing: a deferred call that ran on past a stop (the interrupt
    // routine had taken the current wait) ends the queued waits here, one after another.
    else if (ext->removed || ext->flushingWaits || !ext->started) refused = STATUS_DELETE_PENDING;
    if (refused == STATUS_SUCCESS) {
        // Cancelling it from now on goes through the armed slot.
        IoSetCancelRoutine(irp, MotionCancelIrp);
        Arm(ext, irp, WaitWords(irp)[0]);
        IoReleaseCancelSpinLock(old);
        return;
    }
    // Cancelled before it was armed: the cancel routine left it to this routine.
    IoSetCancelRoutine(irp, nullptr);
    IoReleaseCancelSpinLock(old);
    CompleteWait(irp, refused);
    IoStartNextPacket(device, TRUE);
}

ULONG IsInterruptToBeServiced(MotionDeviceExtension* ext) {
    CommandPort port(ext, MOTION_DEADLINE_DEFAULT);
    USHORT csr = port.Local_Csr_Read();
    if (csr & CSR_BOARD_FAILURE) return 2;
    if (!(csr & CSR_INTERRUPT_PENDING)) return 0;
    const LONGLONG start = Now();
    for (;;) {
        csr = port.Local_Csr_Read();
        if (!(csr & CSR_INTERRUPT_PENDING)) return 0;
        if (csr & CSR_DATA_PENDING) {
            if (IsBoardTypeEarlyIsa(ext->boardType)) port.pulseholdoff();
            return 1;
        }
        if (Now() - start > kInterruptWaitLimit) return 0;
    }
}

BOOLEAN MotionIsrRoutine(PKINTERRUPT, PVOID context) {
    auto* ext = static_cast<MotionDeviceExtension*>(context);
    if (IsInterruptToBeServiced(ext) != 1) return FALSE;
    CommandPort port(ext, MOTION_DEADLINE_DEFAULT);
    const USHORT word = port.INPW_VAL(kDataPort);  // interrupt words are never byte-swapped
    // The board clears the bit at once; a board that does not is given up on after 1 s.
    const LONGLONG start = Now();
    while ((port.Local_Csr_Read() & CSR_INTERRUPT_PENDING) && Now() - start <= kInterruptWaitLimit) {
    }
    PIRP irp = ArmedWait(ext);
    if (!irp) return FALSE;
    if (!(word & __atomic_load_n(&ext->armedMask, __ATOMIC_RELAXED))) return FALSE;
    if (!Disarm(ext, irp)) return FALSE;  // cancelled or released meanwhile
    WaitWords(irp)[0] = word;
    irp->IoStatus.Information = 2;
    IoRequestDpc(ext->deviceObject, irp, ext);
    return TRUE;
}

// The interrupt routine handed this request over: complete it, also when a cancel came
// meanwhile (the cancel routine found it taken and left it here).
void MotionDpcRoutine(PKDPC, PDEVICE_OBJECT device, PIRP irp, PVOID) {
    KIRQL old;
    IoAcquireCancelSpinLock(&old);
    if (irp) IoSetCancelRoutine(irp, nullptr);
    IoReleaseCancelSpinLock(old);
    if (irp) CompleteWait(irp, STATUS_SUCCESS);
    IoStartNextPacket(device, TRUE);
}

// Entered holding the cancel spin lock.
void MotionCancelIrp(PDEVICE_OBJECT device, PIRP irp) {
    MotionDeviceExtension* ext = MotionExtension(device);
    if (irp == device->CurrentIrp) {
        // Armed: take it and complete it. Otherwise the interrupt routine took it (the
        // deferred call completes it) or StartIo has yet to see it (StartIo completes it).
        const bool mine = Disarm(ext, irp);
        IoReleaseCancelSpinLock(irp->CancelIrql);
        if (!mine) return;
        IoStartNextPacket(device, TRUE);
        CompleteWait(irp, STATUS_CANCELLED);
        return;
    }
    const bool queued = KeRemoveEntryDeviceQueue(&device->DeviceQueue, &irp->Tail.Overlay.DeviceQueueEntry);
    IoReleaseCancelSpinLock(irp->CancelIrql);
    if (queued) CompleteWait(irp, STATUS_CANCELLED);
}

void MotionCompleteInterruptWaits(MotionDeviceExtension* ext) {
    PDEVICE_OBJECT device = ext->deviceObject;
    KIRQL old;
    IoAcquireCancelSpinLock(&old);
    ext->flushingWaits = TRUE;
    PIRP current = device->CurrentIrp;
    const bool mine = current && Disarm(ext, current);
    if (mine) IoSetCancelRoutine(current, nullptr);
    IoReleaseCancelSpinLock(old);
    if (mine) {
        CompleteWait(current, STATUS_DELETE_PENDING);
        // StartIo refuses each queued wait in turn while the flag is set.
        IoStartNextPacket(device, TRUE);
    }
    IoAcquireCancelSpinLock(&old);
    ext->flushingWaits = FALSE;
    IoReleaseCancelSpinLock(old);
}
