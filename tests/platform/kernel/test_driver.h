// A small Plug and Play driver ("KtDriver") written against the kernel layer the way the
// board driver is: devices named "\Device\KtDevN" with DOS links "KtDevN", a device
// interface, a StartIo queue of interrupt waits completed from a DPC, held requests
// completed by a timer DPC or cancelled, and the full Plug and Play and power handling.
#pragma once

#include <atomic>
#include <functional>

#include "kernel/ntkernel.h"

namespace kt {

inline constexpr ULONG kDeviceType = 0x8000;
// Input: [ULONG information to report][payload]. The driver fills the whole system buffer
// with 0xAB and reports the given information.
inline constexpr ULONG kEcho = CTL_CODE(kDeviceType, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr ULONG kWriteOnly = CTL_CODE(kDeviceType, 0x801, METHOD_BUFFERED, FILE_WRITE_ACCESS);
// Input: ULONG byte offset in the memory window. Output: the register.
inline constexpr ULONG kReadRegister = CTL_CODE(kDeviceType, 0x802, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
// Pending in the StartIo queue until a board interrupt; output: the interrupt word.
inline constexpr ULONG kWaitInterrupt = CTL_CODE(kDeviceType, 0x803, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Held until a timer fires after the input's ULONG milliseconds (0: until kCompleteHeld);
// output: 0x600D.
inline constexpr ULONG kHold = CTL_CODE(kDeviceType, 0x804, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Queues the DPC that completes every held request.
inline constexpr ULONG kCompleteHeld = CTL_CODE(kDeviceType, 0x805, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Writes the input's USHORT to port register 0 and returns port register 1.
inline constexpr ULONG kPort = CTL_CODE(kDeviceType, 0x806, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Input: ULONG bytes to report. A waiting caller's request is done by fast I/O, which fills
// the output with 0xCD; as a request object it is kEcho.
inline constexpr ULONG kFastEcho = CTL_CODE(kDeviceType, 0x807, METHOD_BUFFERED, FILE_ANY_ACCESS);

struct DriverLog {
    std::atomic<int> add_device{0}, starts{0}, query_removes{0}, cancel_removes{0}, removes{0}, surprise{0},
        stops{0}, power{0}, shutdown{0}, unloads{0}, cleanups{0}, closes{0}, fast_requests{0};
    std::atomic<int> isr_claimed{0}, dpcs{0};
    std::atomic<ULONG> last_system_power{0};
    // Called in the dispatch of kHold once the request is held, before the dispatch returns.
    std::function<void()> held;
    // Called in the dispatch of a cleanup, before it completes.
    std::function<void()> cleanup;
    // Called in the fast I/O routine of kFastEcho, before it answers.
    std::function<void()> fast;
    void reset();
};
extern DriverLog log;

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path);

}  // namespace kt
