// The kernel layer as the rest of the process sees it: the machine it builds, the Plug and
// Play operations a test or a host can ask for, the narrow device I/O front that user mode
// goes through, and the hooks tests use (faults, counters for leaks, fault injection).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/hardware.h"
#include "kernel/ntkernel.h"

#define QV_KERNEL_CXX __attribute__((visibility("default")))

namespace plat::kernel {

// ---------------------------------------------------------------------------------------
// Faults: what a kernel check found wrong (a wait at DISPATCH_LEVEL, a register access
// outside every board window, a request completed twice ...). The default handler prints
// the text and aborts the process, as a failed kernel check stops the machine; a test
// that provokes a fault on purpose installs its own handler.
using FaultHandler = std::function<void(const std::string& what)>;
QV_KERNEL_CXX void set_fault_handler(FaultHandler handler);  // empty restores the default
QV_KERNEL_CXX void fault(const std::string& what);

// Live objects of the kernel layer, for leak checks.
struct Counters {
    std::int64_t pool_blocks = 0;
    std::int64_t pool_bytes = 0;
    std::int64_t irps = 0;
    std::int64_t mdls = 0;
    std::int64_t mappings = 0;        // MmMapIoSpace views not unmapped
    std::int64_t devices = 0;         // device objects not yet freed
    std::int64_t system_threads = 0;  // system threads still running
    std::int64_t kernel_handles = 0;  // Zw/Ps handles not closed
    std::int64_t files = 0;           // file objects of open device handles
    std::int64_t file_records = 0;    // the layer's records of files, closed ones until nothing holds them
    std::int64_t interrupts = 0;      // connected interrupt objects
};
QV_KERNEL_CXX Counters counters();

// Threads blocked right now in a wait that names `object` (an event, mutex, timer ...):
// lets a test hold one thread until another is held up where it expects.
QV_KERNEL_CXX std::uint32_t blocked_waiters(PVOID object);
// Threads waiting in KeFlushQueuedDpcs for a DPC routine that runs on another thread.
QV_KERNEL_CXX std::uint32_t threads_flushing_dpcs();

// The next `after` pool allocations succeed, the one after them fails (returns null).
// A negative value turns the injection off.
QV_KERNEL_CXX void fail_pool_allocation_after(std::int32_t after);

// In manual time every KeQuerySystemTime moves the clock on by this many microseconds
// (default 100), so that a driver polling a deadline finishes at once.
QV_KERNEL_CXX void set_time_query_step(std::uint64_t micros);

// ---------------------------------------------------------------------------------------
// Drivers. A driver is known by its service name; its entry is registered here (the driver
// library or a test does so), or, failing that, loaded from the module lib<Service>.so.
QV_KERNEL_CXX void register_driver(const std::string& service, PDRIVER_INITIALIZE entry);

// ---------------------------------------------------------------------------------------
// The machine description: the boards that Plug and Play reports.
struct BoardDescription {
    std::uint32_t board = 1;          // the board's number; its driver key is board - 1
    std::string model;                // board model (plat::hw::create_board)
    std::string description;          // Plug and Play device description
    std::string service = "QuoMotion";
    std::string driver_key;           // "0000" ...; empty: board - 1 in four digits
    std::string instance;             // device instance path; empty: SIM\<MODEL>\<key>
    bool has_resources = false;       // false: the model's own resources
    std::vector<plat::hw::Resource> resources;
    bool latched = false;             // the interrupt is edge-triggered
    std::string bus = "pci";          // "pci", "isa" or "1394"
    plat::hw::Params params;
};

struct MachineDescription {
    std::vector<BoardDescription> boards;
};

// Parses the JSON form (documented in the README). False with a message on bad input.
QV_KERNEL_CXX bool parse_machine(std::string_view json, MachineDescription* out, std::string* error);
// Board 1: a simulated PCI-H594 (type 28) with four servo axes.
QV_KERNEL_CXX MachineDescription default_machine();
// The file named by QV_MACHINE, or the default machine when the variable is unset. A file
// that cannot be read or parsed gives a machine without boards, the reason on stderr.
QV_KERNEL_CXX MachineDescription machine_from_environment();
// The same, with the reason a description cannot be used in `problem` instead of on stderr
// (empty when it can).
QV_KERNEL_CXX MachineDescription machine_from_environment(std::string* problem);

// ---------------------------------------------------------------------------------------
// Lifetime. start() builds the machine, loads each board's driver, calls AddDevice and
// starts the devices. stop() cancels and closes what user mode left open, removes every
// device, unloads the drivers and joins the system threads; the counters then read zero
// unless something leaked.
QV_KERNEL_CXX void start(const MachineDescription& machine);
QV_KERNEL_CXX void ensure_started();  // start(machine_from_environment()) unless running
QV_KERNEL_CXX void stop();
QV_KERNEL_CXX bool running();

// ---------------------------------------------------------------------------------------
// Plug and Play and power, per board number. Each returns the status the device stack
// answered (STATUS_NO_SUCH_DEVICE for a board that is absent or gone).
namespace pnp {
QV_KERNEL_CXX bool present(std::uint32_t board);         // reported, not yet removed
QV_KERNEL_CXX bool started(std::uint32_t board);         // the last start succeeded
QV_KERNEL_CXX PDEVICE_OBJECT physical_device(std::uint32_t board);
QV_KERNEL_CXX plat::hw::Board* model(std::uint32_t board);
QV_KERNEL_CXX NTSTATUS start_device(std::uint32_t board);  // again, after a stop
QV_KERNEL_CXX NTSTATUS query_remove(std::uint32_t board);
QV_KERNEL_CXX NTSTATUS cancel_remove(std::uint32_t board);
QV_KERNEL_CXX NTSTATUS remove(std::uint32_t board);        // the remove request itself
QV_KERNEL_CXX NTSTATUS query_stop(std::uint32_t board);
QV_KERNEL_CXX NTSTATUS cancel_stop(std::uint32_t board);
QV_KERNEL_CXX NTSTATUS stop_device(std::uint32_t board);
// The board vanishes: surprise removal now, the remove request once no handle is open.
QV_KERNEL_CXX NTSTATUS surprise_remove(std::uint32_t board);
QV_KERNEL_CXX NTSTATUS query_capabilities(std::uint32_t board, DEVICE_CAPABILITIES* caps);
QV_KERNEL_CXX NTSTATUS set_power(std::uint32_t board, POWER_STATE_TYPE type, POWER_STATE state);
QV_KERNEL_CXX NTSTATUS query_power(std::uint32_t board, POWER_STATE_TYPE type, POWER_STATE state);
// A power request of any minor code.
QV_KERNEL_CXX NTSTATUS send_power(std::uint32_t board, UCHAR minor, POWER_STATE_TYPE type, POWER_STATE state);
// The power requests that reached the bus driver under the board's stack, in order.
struct PowerRequest {
    UCHAR minor = 0;
    POWER_STATE_TYPE type = SystemPowerState;
    POWER_STATE state{};
};
QV_KERNEL_CXX std::vector<PowerRequest> power_requests(std::uint32_t board);
// Any other Plug and Play request (a bus reset notification, say).
QV_KERNEL_CXX NTSTATUS send(std::uint32_t board, UCHAR minor);
// IEEE 1394 boards: the bus's log of asynchronous requests, injected failures (the next
// `count` requests answer `status` without reaching the board) and bus resets (a new
// generation, then the bus-reset notification to the device stack).
struct BusRequest {
    ULONG function = 0;
    USHORT high = 0;
    ULONG low = 0;
    ULONG bytes = 0;
    ULONG value = 0;  // the first bytes written or read, in host order
    ULONG generation = 0;
};
QV_KERNEL_CXX std::vector<BusRequest> bus_requests(std::uint32_t board);
QV_KERNEL_CXX void fail_bus_requests(std::uint32_t board, std::uint32_t count, NTSTATUS status);
QV_KERNEL_CXX NTSTATUS bus_reset(std::uint32_t board);
// The shutdown request to every device that registered for it.
QV_KERNEL_CXX void shutdown();
// Removes the service's remaining devices and calls its unload routine.
QV_KERNEL_CXX void unload(const std::string& service);
}  // namespace pnp

// ---------------------------------------------------------------------------------------
// User-mode device I/O: open, control, cancel, close. The first open in a process starts
// the kernel layer (ensure_started).
namespace io {
using File = std::uint64_t;  // 0 is never a file

struct Result {
    NTSTATUS status = STATUS_SUCCESS;
    std::uint32_t information = 0;  // bytes returned
};

// Opens "\\.\Name" (also "\??\Name" or "\DosDevices\Name") with GENERIC_READ and
// GENERIC_WRITE access bits.
QV_KERNEL_CXX NTSTATUS open(std::u16string_view path, std::uint32_t access, File* file);
// Sends a device-control request and waits for its completion.
QV_KERNEL_CXX Result control(File file, std::uint32_t code, const void* input, std::uint32_t input_length,
                             void* output, std::uint32_t output_length);
// A request that its caller waits for, on a buffered code, done by the top driver's fast
// I/O routine, as control() tries first: its result, or nothing when it is to go as a
// request (the routine declined it, the file is closing, or the request is refused).
QV_KERNEL_CXX std::optional<Result> fast_control(File file, std::uint32_t code, const void* input,
                                                std::uint32_t input_length, void* output,
                                                std::uint32_t output_length);
// Sends a device-control request; `done` runs once when it completes, on the completing
// thread, also when it completes before this call returns. The output buffer must stay
// valid until then. Returns STATUS_PENDING or the final status.
QV_KERNEL_CXX NTSTATUS control_async(File file, std::uint32_t code, const void* input, std::uint32_t input_length,
                                     void* output, std::uint32_t output_length, std::function<void(Result)> done);
// Cancels the requests the calling thread issued on the file (CancelIo).
QV_KERNEL_CXX NTSTATUS cancel(File file);
// Who issued a request, as cancel() sees it: the calling thread, or the caller that a thread
// serving many callers acts for. Never 0, never reused.
using Issuer = std::uint64_t;
QV_KERNEL_CXX Issuer new_issuer();
// While it lives, the requests the calling thread issues and the cancels it makes are those
// of `issuer`: a caller's cancel reaches its requests whichever thread issued them.
class QV_KERNEL_CXX ActingFor {
public:
    explicit ActingFor(Issuer issuer);
    ~ActingFor();
    ActingFor(const ActingFor&) = delete;
    ActingFor& operator=(const ActingFor&) = delete;

private:
    Issuer previous_;
};
// Cancels every request `issuer` has outstanding, on every file: what a thread's end does
// to its own.
QV_KERNEL_CXX void cancel_issued(Issuer issuer);
// Cancels every request on the file, whoever issued it.
QV_KERNEL_CXX NTSTATUS cancel_all(File file);
// Cleanup, then close once the file's last request has completed. Until then the file
// takes no new request, but the two cancels above still reach its requests in progress,
// as does the end of the thread that issued them; a cancel that ends the last of them
// has closed the file when it returns.
QV_KERNEL_CXX NTSTATUS close(File file);
// Win32 error code for a status, as DeviceIoControl reports it.
QV_KERNEL_CXX std::uint32_t win32_error(NTSTATUS status);
}  // namespace io

}  // namespace plat::kernel
