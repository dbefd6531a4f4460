// Shared state of the kernel layer's modules.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

#include "kernel/kernel.h"

namespace plat::kernel::detail {

// Counters, updated atomically by each module.
struct LiveCounters {
    std::atomic<std::int64_t> pool_blocks{0}, pool_bytes{0}, mdls{0}, mappings{0}, devices{0},
        system_threads{0}, kernel_handles{0}, files{0}, file_records{0}, interrupts{0};
};
LiveCounters& live();

// Formats a fault message and reports it.
[[gnu::format(printf, 1, 2)]] void faultf(const char* format, ...);

// ---- IRQL and deferred work of the calling thread
KIRQL irql();
void raise_to(KIRQL level, KIRQL* old);  // raise; a lower level is a fault
void lower_to(KIRQL level);              // lower; runs pending interrupts and DPCs
void drain_dpcs();                       // runs queued DPCs when the IRQL allows
void flush_dpcs();                       // runs queued DPCs and waits for running ones
std::uint32_t dpc_flushers();            // threads waiting in flush_dpcs

// Spin lock primitives without IRQL changes.
void spin_acquire(PKSPIN_LOCK lock);
void spin_release(PKSPIN_LOCK lock);

// HAL access depth of the calling thread: interrupts raised during a register access are
// delivered when the outermost access returns.
struct HalScope {
    HalScope();
    ~HalScope();
};
int hal_depth();

// Decoding of board windows by the HAL. A decoder routes a port range or a physical memory
// range to one window of a board; `gone` boards (surprise-removed) read as all ones.
struct Decoder {
    bool port = false;
    std::uint64_t start = 0;
    std::uint32_t length = 0;
    plat::hw::Window* window = nullptr;
    std::shared_ptr<plat::hw::Board> board;  // keeps the model alive while in use
    std::shared_ptr<std::atomic<bool>> gone;
};
bool hal_add_decoder(const Decoder& d);  // false when the range overlaps another
void hal_remove_decoders(const plat::hw::Board* board);
void hal_reset();
// Called by a board's interrupt line: delivers the vector's interrupt now, or when the
// calling thread's IRQL and HAL depth allow.
void raise_interrupt(std::uint32_t vector);
void deliver_pending_interrupts();
void disconnect_all_interrupts();

// A lock held for a few instructions at a time by many threads at once (the service runs a
// thread per program's channel): a thread that finds it taken spins a little before it
// sleeps, instead of paying a sleep and a wake-up for a wait shorter than either.
class ShortLock {
public:
    ShortLock() {
        pthread_mutexattr_t a;
        pthread_mutexattr_init(&a);
        pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ADAPTIVE_NP);
        pthread_mutex_init(&m_, &a);
        pthread_mutexattr_destroy(&a);
    }
    ~ShortLock() { pthread_mutex_destroy(&m_); }
    ShortLock(const ShortLock&) = delete;
    ShortLock& operator=(const ShortLock&) = delete;
    void lock() { pthread_mutex_lock(&m_); }
    void unlock() { pthread_mutex_unlock(&m_); }
    bool try_lock() { return pthread_mutex_trylock(&m_) == 0; }

private:
    pthread_mutex_t m_;
};

// A lock held for a few instructions by few threads at once: taken with one atomic
// exchange and given back with a plain store, where a mutex pays an atomic operation at
// each end. A thread that finds it taken spins a little, then yields its processor.
class SpinLock {
public:
    [[gnu::always_inline]] void lock() {
        while (held_.exchange(true, std::memory_order_acquire)) wait();
    }
    bool try_lock() { return !held_.load(std::memory_order_relaxed) && !held_.exchange(true, std::memory_order_acquire); }
    void unlock() { held_.store(false, std::memory_order_release); }

private:
    [[gnu::noinline]] void wait() {
        for (unsigned spins = 0; held_.load(std::memory_order_relaxed); ++spins) {
            if (spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            } else {
                std::this_thread::yield();
            }
        }
    }
    std::atomic<bool> held_{false};
};

// ---- dispatcher
ShortLock& dispatcher_lock();
void notify_dispatcher();  // call with the lock held after a signal state changed

// ---- time
std::uint64_t system_time_of(std::uint64_t clock_micros);
std::uint64_t deadline_micros(LONGLONG due);  // negative relative, positive absolute

// ---- kernel objects behind handles
struct KernelObject {
    virtual ~KernelObject() = default;
};
HANDLE insert_handle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> handle_object(HANDLE handle);
bool close_handle(HANDLE handle);
void close_all_handles();

// ---- threads
void join_system_threads();

// ---- pool
void* pool_alloc(POOL_TYPE type, std::size_t bytes, ULONG tag);
void pool_free(void* block);

// ---- object names: devices and symbolic links (case-insensitive, "\DosDevices\" and
// "\??\" are one directory)
std::u16string normal_name(std::u16string_view name);
bool name_insert_device(const std::u16string& name, PDEVICE_OBJECT device);
void name_remove_device(const std::u16string& name);
PDEVICE_OBJECT resolve_device(std::u16string_view name);  // follows symbolic links
void names_clear();

// ---- registry over the shared store. Paths are full kernel paths ("\Registry\Machine\...").
NTSTATUS reg_create_key(const std::u16string& path);
NTSTATUS reg_set_value(const std::u16string& key, const std::u16string& name, ULONG type, const void* data,
                       ULONG length);
NTSTATUS reg_delete_key(const std::u16string& path);

// ---- device records kept by the I/O manager
struct DeviceRecord {
    std::u16string name;
    bool deleted = false;
    bool freed = false;
    bool shutdown_registered = false;
    std::int32_t open_files = 0;  // guarded by the object lock
    void* board = nullptr;        // for a physical device: its Plug and Play node
};
std::recursive_mutex& object_lock();
DeviceRecord* record(PDEVICE_OBJECT device);
PDEVICE_OBJECT attached_top(PDEVICE_OBJECT device);
void device_file_opened(PDEVICE_OBJECT device);
void device_file_closed(PDEVICE_OBJECT device);
void device_dereference(PDEVICE_OBJECT device);  // drops a reference; frees a deleted device at its last
std::vector<PDEVICE_OBJECT> shutdown_devices();

// ---- requests
enum class IrpKind : std::uint8_t { Driver, Built, User, Kernel };
struct UserRequest;
// `extra` bytes of room after the stack locations, zeroed, 16-byte aligned, for the
// requester (irp_extra); a system buffer placed there is not freed to the pool.
PIRP allocate_irp(CCHAR stack_size, IrpKind kind, std::size_t extra = 0);
void* irp_extra(PIRP irp);
// IoInitializeIrp for a request whose memory is zeroed already.
void initialize_zeroed_irp(PIRP irp, USHORT packet_size, CCHAR stack_size);
void set_user_request(PIRP irp, UserRequest* request);
UserRequest* user_request(PIRP irp);
// Kernel requests: completion signals the event; the caller frees the request.
PIRP allocate_kernel_irp(CCHAR stack_size, PKEVENT done);
void note_dispatch_status(PIRP irp, NTSTATUS status);  // status returned by the top call
void release_irp(PIRP irp, int refs = 1);  // drops references; frees at zero
void add_irp_ref(PIRP irp);
// More references to a request no other thread can reach yet.
void add_unshared_irp_refs(PIRP irp, int refs);
std::int64_t live_irps();  // requests allocated and not freed

// Sends a user request to the top of its stack, notes the dispatch's status and drops the
// calling thread's reference. A request that completes inside its dispatch, on this
// thread (most do), is noted without atomic operations, and the references its
// completion drops go with the caller's in one.
NTSTATUS call_driver_for_user(PDEVICE_OBJECT top, PIRP irp);
// The completion's references to a user request: dropped now, or by the issuing call
// when the request completes inside it.
void release_completed_user_irp(PIRP irp, int refs);

// User-mode completion hook, implemented by the device I/O front.
void finish_user_request(PIRP irp);

// ---- Plug and Play
struct PnpNode;
void pnp_device_freed(PDEVICE_OBJECT device);
void pnp_last_file_closed(PDEVICE_OBJECT device);
bool pnp_accepts_open(PDEVICE_OBJECT device);  // false once its board is removed or gone
std::u16string pnp_instance_path(PDEVICE_OBJECT physical_device);
std::u16string pnp_description(PDEVICE_OBJECT physical_device);
std::u16string pnp_driver_key(PDEVICE_OBJECT physical_device);
extern const char16_t* const kClassGuid;

// ---- loaded drivers
void driver_device_list_changed(PDRIVER_OBJECT driver);

// ---- device I/O front and the system worker
void io_shutdown();
void post_work(std::function<void()> work);
void flush_work();  // runs what is queued and ends the worker

// Conversions.
std::u16string to_u16(std::string_view utf8);
std::string to_utf8(std::u16string_view s);
std::u16string lower(std::u16string_view s);
std::u16string from_unicode(PCUNICODE_STRING s);

}  // namespace plat::kernel::detail
