// The heartbeat: a system thread that re-arms the board's watchdog through the link
// quadlet at once, after 100 ms and then every 10 s, until it is stopped or the board goes.
#include "driver.h"

namespace {

constexpr LONG kPeriodMs = 10000;
constexpr LONGLONG kFirstTick = -100LL * 10000;  // 100 ms, relative
constexpr LONGLONG kStopTick = -50LL * 10000;
constexpr UCHAR kWatchdogBits = 0x18;  // in the third byte of the quadlet as it lies in memory
constexpr UCHAR kWatchdogEnable = 0x10;

bool StopRequested(MotionDeviceExtension* ext) {
    return __atomic_load_n(&ext->heartbeatStop, __ATOMIC_ACQUIRE) || __atomic_load_n(&ext->removed, __ATOMIC_ACQUIRE);
}

UCHAR& ThirdByte(ULONG& v) { return reinterpret_cast<UCHAR*>(&v)[2]; }

}  // namespace

PIRP watchdogBuildIrp(MotionDeviceExtension* ext) { return IoAllocateIrp(ext->lowerDeviceObject->StackSize, FALSE); }

void whackTheDoggy(PVOID context) {
    auto* ext = static_cast<MotionDeviceExtension*>(context);
    KeSetPriorityThread(KeGetCurrentThread(), 16);
    PVOID waits[2] = {&ext->heartbeatTimer, &ext->heartbeatWake};
    while (!StopRequested(ext)) {
        ULONG v = 0;
        if (!NT_SUCCESS(_1394_Read_u32(ext, ext->heartbeatIrp, MOTION_1394_HEARTBEAT, &v))) break;
        ThirdByte(v) |= kWatchdogBits;
        if (!NT_SUCCESS(_1394_Write_u32(ext, ext->heartbeatIrp, v, MOTION_1394_HEARTBEAT))) break;
        KeWaitForMultipleObjects(2, waits, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr);
    }
    KeSetEvent(&ext->heartbeatStopEvent, IO_NO_INCREMENT, FALSE);
    PsTerminateSystemThread(STATUS_SUCCESS);
}

NTSTATUS disableHWTimer(MotionDeviceExtension* ext) {
    ULONG v = 0;
    NTSTATUS s = _1394_Read_u32(ext, ext->heartbeatIrp, MOTION_1394_HEARTBEAT, &v);
    if (!NT_SUCCESS(s)) return s;
    ThirdByte(v) &= static_cast<UCHAR>(~kWatchdogEnable);
    return _1394_Write_u32(ext, ext->heartbeatIrp, v, MOTION_1394_HEARTBEAT);
}

NTSTATUS Motion1394StartWatchDog(MotionDeviceExtension* ext) {
    KeInitializeTimerEx(&ext->heartbeatTimer, SynchronizationTimer);
    KeInitializeEvent(&ext->heartbeatStopEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&ext->heartbeatWake, SynchronizationEvent, FALSE);
    __atomic_store_n(&ext->heartbeatStop, FALSE, __ATOMIC_RELEASE);
    PIRP irp = watchdogBuildIrp(ext);
    if (!irp) return STATUS_MEMORY_NOT_ALLOCATED;
    ext->heartbeatIrp = irp;
    LARGE_INTEGER due;
    due.QuadPart = kFirstTick;
    KeSetTimerEx(&ext->heartbeatTimer, due, kPeriodMs, nullptr);
    HANDLE thread = nullptr;
    NTSTATUS s = PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, whackTheDoggy, ext);
    if (!NT_SUCCESS(s)) {
        KeCancelTimer(&ext->heartbeatTimer);
        IoFreeIrp(irp);
        ext->heartbeatIrp = nullptr;
        return s;
    }
    // The thread object lets the stop wait until the thread has really gone.
    if (!NT_SUCCESS(ObReferenceObjectByHandle(thread, THREAD_ALL_ACCESS, nullptr, KernelMode, &ext->heartbeatThread,
                                              nullptr)))
        ext->heartbeatThread = nullptr;
    ZwClose(thread);
    ext->heartbeatRunning = TRUE;
    return STATUS_SUCCESS;
}

void Motion1394StopWatchDog(MotionDeviceExtension* ext) {
    if (!ext->heartbeatRunning) return;
    __atomic_store_n(&ext->heartbeatStop, TRUE, __ATOMIC_RELEASE);
    KeCancelTimer(&ext->heartbeatTimer);
    LARGE_INTEGER due;
    due.QuadPart = kStopTick;
    KeSetTimer(&ext->heartbeatTimer, due, nullptr);
    // Wakes the thread at once, so that the stop does not hang on the clock.
    KeSetEvent(&ext->heartbeatWake, IO_NO_INCREMENT, FALSE);
    KeWaitForSingleObject(&ext->heartbeatStopEvent, Executive, KernelMode, FALSE, nullptr);
    if (ext->heartbeatThread) {
        KeWaitForSingleObject(ext->heartbeatThread, Executive, KernelMode, FALSE, nullptr);
        ObDereferenceObject(ext->heartbeatThread);
        ext->heartbeatThread = nullptr;
    }
    if (!ext->removed) disableHWTimer(ext);
    ext->heartbeatRunning = FALSE;
    KeCancelTimer(&ext->heartbeatTimer);
    IoFreeIrp(ext->heartbeatIrp);
    ext->heartbeatIrp = nullptr;
}

USHORT enable_watchdog(MotionDeviceExtension* ext, USHORT on) {
    if (GetBusType(ext->boardType) != BUS_TYPE_IEEE1394 || !ext->irb)
        return on == 1 ? DRIVER_STATUS_HEARTBEAT_FAILED : 0;
    KeWaitForSingleObject(&ext->heartbeatControl, Executive, KernelMode, FALSE, nullptr);
    USHORT status = 0;
    if (on == 1) {
        // A thread that ended on a failed bus request leaves the flag set: clean up first.
        if (ext->heartbeatRunning && KeReadStateEvent(&ext->heartbeatStopEvent)) Motion1394StopWatchDog(ext);
        if (!ext->heartbeatRunning && !NT_SUCCESS(Motion1394StartWatchDog(ext))) status = DRIVER_STATUS_HEARTBEAT_FAILED;
    } else if (on == 0) {
        Motion1394StopWatchDog(ext);
    }
    KeSetEvent(&ext->heartbeatControl, IO_NO_INCREMENT, FALSE);
    return status;
}
