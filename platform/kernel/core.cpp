// The kernel proper: faults and counters, pool, IRQL, spin locks, interlocked operations,
// dispatcher objects and waits, deferred procedure calls, timers, time and system threads.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/clock.h"
#include "kernel/internal.h"

namespace plat::kernel {
namespace detail {
namespace {

std::mutex& fault_mutex() {
    static std::mutex m;
    return m;
}
FaultHandler& fault_handler() {
    static auto& h = *new FaultHandler;
    return h;
}

// Dispatcher object types kept in DISPATCHER_HEADER.Type.
enum : UCHAR {
    kEventNotification = 0,
    kEventSynchronization = 1,
    kMutant = 2,
    kSemaphore = 5,
    kThread = 6,
    kTimerNotification = 8,
    kTimerSynchronization = 9,
};

struct ThreadState {
    KIRQL irql = PASSIVE_LEVEL;
    bool draining = false;
    PKTHREAD kthread = nullptr;
};
// Initial-exec: reached without a call, as every request and dispatcher routine reads it.
[[gnu::tls_model("initial-exec")]] thread_local ThreadState ts;

}  // namespace

LiveCounters& live() {
    static auto& c = *new LiveCounters;
    return c;
}

void faultf(const char* format, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    fault(buf);
}

// ---------------------------------------------------------------------------------------
// IRQL

KIRQL irql() { return ts.irql; }

void raise_to(KIRQL level, KIRQL* old) {
    KIRQL cur = ts.irql;
    if (old) *old = cur;
    if (level < cur) {
        faultf("KeRaiseIrql to %u below the current IRQL %u", level, cur);
        return;
    }
    ts.irql = level;
}

void lower_to(KIRQL level) {
    if (level > ts.irql) {
        faultf("KeLowerIrql to %u above the current IRQL %u", level, ts.irql);
        return;
    }
    ts.irql = level;
    deliver_pending_interrupts();
    if (ts.irql < DISPATCH_LEVEL) drain_dpcs();
}


// ---------------------------------------------------------------------------------------
// Spin locks: the lock word holds the owner's identity while held.

namespace {
ULONG_PTR self_id() { return reinterpret_cast<ULONG_PTR>(&ts); }
}  // namespace

void spin_acquire(PKSPIN_LOCK lock) {
    std::atomic_ref<ULONG_PTR> word(*lock);
    const ULONG_PTR me = self_id();
    for (;;) {
        ULONG_PTR expected = 0;
        if (word.compare_exchange_weak(expected, me, std::memory_order_acquire)) return;
        if (expected == me) {
            fault("spin lock acquired twice by the same thread");
            return;
        }
        std::this_thread::yield();
    }
}

void spin_release(PKSPIN_LOCK lock) {
    std::atomic_ref<ULONG_PTR> word(*lock);
    if (word.load(std::memory_order_relaxed) != self_id()) {
        fault("spin lock released by a thread that does not hold it");
        return;
    }
    word.store(0, std::memory_order_release);
}

// ---------------------------------------------------------------------------------------
// Pool

namespace {
constexpr std::uint64_t kPoolMagic = 0x6c6f6f5076517551ull;  // live block
constexpr std::uint64_t kPoolDead = 0x646165445076517aull;   // freed block
struct alignas(16) PoolHeader {
    std::uint64_t magic;
    std::uint64_t size;
    ULONG tag;
    ULONG type;
};
std::atomic<std::int32_t> g_pool_fail_after{-1};

// Live blocks, so that freeing something that is not one is found without reading it.
std::mutex& blocks_lock() {
    static std::mutex m;
    return m;
}
std::unordered_set<void*>& blocks() {
    static auto& s = *new std::unordered_set<void*>;
    return s;
}
}  // namespace

void* pool_alloc(POOL_TYPE type, std::size_t bytes, ULONG tag) {
    if ((type & 1) != 0 && ts.irql >= DISPATCH_LEVEL)
        faultf("paged pool allocated at IRQL %u", ts.irql);
    std::int32_t left = g_pool_fail_after.load();
    while (left >= 0) {
        if (g_pool_fail_after.compare_exchange_weak(left, left - 1)) {
            if (left == 0) return nullptr;
            break;
        }
    }
    auto* h = static_cast<PoolHeader*>(std::malloc(sizeof(PoolHeader) + (bytes ? bytes : 1)));
    if (!h) return nullptr;
    h->magic = kPoolMagic;
    h->size = bytes;
    h->tag = tag;
    h->type = static_cast<ULONG>(type);
    {
        std::lock_guard<std::mutex> g(blocks_lock());
        blocks().insert(h + 1);
    }
    live().pool_blocks++;
    live().pool_bytes += static_cast<std::int64_t>(bytes);
    return h + 1;
}

void pool_free(void* block) {
    if (!block) {
        fault("ExFreePool of a null block");
        return;
    }
    if (ts.irql > DISPATCH_LEVEL) faultf("pool freed at IRQL %u", ts.irql);
    {
        std::lock_guard<std::mutex> g(blocks_lock());
        if (blocks().erase(block) == 0) {
            fault("ExFreePool of a block that is not a live pool block (freed twice, or never allocated)");
            return;
        }
    }
    auto* h = static_cast<PoolHeader*>(block) - 1;
    h->magic = kPoolDead;
    live().pool_blocks--;
    live().pool_bytes -= static_cast<std::int64_t>(h->size);
    std::free(h);
}

// ---------------------------------------------------------------------------------------
// Dispatcher

namespace {
std::condition_variable_any& dispatcher_cv() {
    static auto& cv = *new std::condition_variable_any;
    return cv;
}
}  // namespace

ShortLock& dispatcher_lock() {
    static auto& m = *new ShortLock;
    return m;
}

// An object's signal state. Events are set, cleared and reset without the dispatcher lock,
// so every access to a signal state is atomic; under the lock a relaxed one does.
std::atomic_ref<LONG> signal_state(DISPATCHER_HEADER* h) { return std::atomic_ref<LONG>(h->SignalState); }

// Threads blocked in a wait, per object waited on; guarded by the dispatcher lock.
std::unordered_map<PVOID, std::uint32_t>& blocked_waits() {
    static auto& m = *new std::unordered_map<PVOID, std::uint32_t>;
    return m;
}

// Threads blocked in a wait on objects. A thread counts itself, under the dispatcher lock,
// before it looks at the objects' signal states; an event set without the lock looks at
// the count after its new state: either the waiter sees the state or the setter sees the
// waiter and wakes it under the lock.
std::atomic<std::uint32_t> g_blocked_threads{0};

// Only a thread blocked on objects waits for a signal state to change (a delay waits for
// the clock alone): with none, a signal wakes nobody.
void notify_dispatcher() {
    if (!blocked_waits().empty()) dispatcher_cv().notify_all();
}

// ---------------------------------------------------------------------------------------
// Time: system time counts 100-ns units from 1601; the clock's origin is its calendar's.

namespace {
constexpr std::uint64_t kSystemTimeBase = Clock::kOriginSystemTime;
std::atomic<std::uint64_t> g_query_step{100};
}  // namespace

std::uint64_t system_time_of(std::uint64_t clock_micros) { return kSystemTimeBase + clock_micros * 10; }

std::uint64_t deadline_micros(LONGLONG due) {
    std::uint64_t now = Clock::now();
    if (due < 0) {
        std::uint64_t rel = static_cast<std::uint64_t>(-(due + 1)) + 1;
        return now + (rel + 9) / 10;
    }
    std::uint64_t abs = static_cast<std::uint64_t>(due);
    if (abs <= kSystemTimeBase) return now;
    std::uint64_t t = (abs - kSystemTimeBase + 9) / 10;
    return t < now ? now : t;
}

// ---------------------------------------------------------------------------------------
// Deferred procedure calls: one queue; a thread whose IRQL drops below DISPATCH_LEVEL runs
// what is queued, at DISPATCH_LEVEL.

namespace {
std::mutex& dpc_lock() {
    static std::mutex m;
    return m;
}
// DPCs in the queue, changed under dpc_lock(): lowering the IRQL with none queued, the
// usual case, looks at it instead of taking the lock.
std::atomic<int> g_dpcs_queued{0};
LIST_ENTRY& dpc_queue() {
    static LIST_ENTRY head = [] {
        LIST_ENTRY h;
        h.Flink = h.Blink = nullptr;
        return h;
    }();
    if (!head.Flink) InitializeListHead(&head);
    return head;
}
}  // namespace

namespace {
// DPC routines running now on any thread, and threads waiting in KeFlushQueuedDpcs; both
// guarded by the DPC queue's lock.
std::uint32_t g_dpcs_running = 0;
std::uint32_t g_dpc_flushers = 0;
std::condition_variable& dpc_done() {
    static std::condition_variable cv;
    return cv;
}
}  // namespace

void drain_dpcs() {
    if (ts.draining || ts.irql >= DISPATCH_LEVEL || g_dpcs_queued.load(std::memory_order_acquire) == 0) return;
    ts.draining = true;
    for (;;) {
        PKDPC dpc;
        PKDEFERRED_ROUTINE routine;
        PVOID context, a1, a2;
        {
            std::lock_guard<std::mutex> g(dpc_lock());
            if (IsListEmpty(&dpc_queue())) break;
            PLIST_ENTRY e = RemoveHeadList(&dpc_queue());
            g_dpcs_queued.fetch_sub(1, std::memory_order_relaxed);
            dpc = CONTAINING_RECORD(e, KDPC, DpcListEntry);
            dpc->DpcData = nullptr;
            routine = dpc->DeferredRoutine;
            context = dpc->DeferredContext;
            a1 = dpc->SystemArgument1;
            a2 = dpc->SystemArgument2;
            ++g_dpcs_running;
        }
        KIRQL saved = ts.irql;
        ts.irql = DISPATCH_LEVEL;
        routine(dpc, context, a1, a2);
        if (ts.irql != DISPATCH_LEVEL) faultf("DPC returned at IRQL %u", ts.irql);
        ts.irql = saved;
        {
            std::lock_guard<std::mutex> g(dpc_lock());
            --g_dpcs_running;
        }
        dpc_done().notify_all();
        deliver_pending_interrupts();
    }
    ts.draining = false;
}

// Runs what is queued, then waits until no DPC routine runs on any other thread.
void flush_dpcs() {
    if (ts.irql >= DISPATCH_LEVEL || ts.draining) {
        faultf("KeFlushQueuedDpcs at IRQL %u or inside a DPC", ts.irql);
        return;
    }
    for (;;) {
        drain_dpcs();
        std::unique_lock<std::mutex> g(dpc_lock());
        if (!IsListEmpty(&dpc_queue())) continue;
        if (g_dpcs_running == 0) return;
        ++g_dpc_flushers;
        dpc_done().wait(g, [] { return g_dpcs_running == 0 || !IsListEmpty(&dpc_queue()); });
        --g_dpc_flushers;
    }
}

std::uint32_t dpc_flushers() {
    std::lock_guard<std::mutex> g(dpc_lock());
    return g_dpc_flushers;
}

// ---------------------------------------------------------------------------------------
// Kernel handles

namespace {
std::mutex& handle_lock() {
    static std::mutex m;
    return m;
}
std::map<std::uintptr_t, std::shared_ptr<KernelObject>>& handle_map() {
    static auto& m = *new std::map<std::uintptr_t, std::shared_ptr<KernelObject>>;
    return m;
}
std::uintptr_t g_next_handle = 0x80000004u;
}  // namespace

HANDLE insert_handle(std::shared_ptr<KernelObject> object) {
    std::lock_guard<std::mutex> g(handle_lock());
    std::uintptr_t h = g_next_handle;
    g_next_handle += 4;
    handle_map()[h] = std::move(object);
    live().kernel_handles++;
    return reinterpret_cast<HANDLE>(h);
}

std::shared_ptr<KernelObject> handle_object(HANDLE handle) {
    std::lock_guard<std::mutex> g(handle_lock());
    auto it = handle_map().find(reinterpret_cast<std::uintptr_t>(handle));
    return it == handle_map().end() ? nullptr : it->second;
}

bool close_handle(HANDLE handle) {
    std::shared_ptr<KernelObject> keep;
    std::lock_guard<std::mutex> g(handle_lock());
    auto it = handle_map().find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == handle_map().end()) return false;
    keep = std::move(it->second);
    handle_map().erase(it);
    live().kernel_handles--;
    return true;
}

void close_all_handles() {
    std::map<std::uintptr_t, std::shared_ptr<KernelObject>> all;
    {
        std::lock_guard<std::mutex> g(handle_lock());
        all.swap(handle_map());
        live().kernel_handles -= static_cast<std::int64_t>(all.size());
    }
}

}  // namespace detail

// ---------------------------------------------------------------------------------------
// Host API: faults, counters, injection

void set_fault_handler(FaultHandler handler) {
    std::lock_guard<std::mutex> g(detail::fault_mutex());
    detail::fault_handler() = std::move(handler);
}

void fault(const std::string& what) {
    FaultHandler h;
    {
        std::lock_guard<std::mutex> g(detail::fault_mutex());
        h = detail::fault_handler();
    }
    if (h) {
        h(what);
        return;
    }
    std::fprintf(stderr, "kernel fault: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

std::uint32_t blocked_waiters(PVOID object) {
    std::lock_guard<detail::ShortLock> g(detail::dispatcher_lock());
    auto it = detail::blocked_waits().find(object);
    return it == detail::blocked_waits().end() ? 0 : it->second;
}

std::uint32_t threads_flushing_dpcs() { return detail::dpc_flushers(); }

Counters counters() {
    auto& l = detail::live();
    Counters c;
    c.pool_blocks = l.pool_blocks;
    c.pool_bytes = l.pool_bytes;
    c.irps = detail::live_irps();
    c.mdls = l.mdls;
    c.mappings = l.mappings;
    c.devices = l.devices;
    c.system_threads = l.system_threads;
    c.kernel_handles = l.kernel_handles;
    c.files = l.files;
    c.file_records = l.file_records;
    c.interrupts = l.interrupts;
    return c;
}

void fail_pool_allocation_after(std::int32_t after) { detail::g_pool_fail_after = after < 0 ? -1 : after; }

void set_time_query_step(std::uint64_t micros) { detail::g_query_step = micros; }

}  // namespace plat::kernel

using namespace plat::kernel;
using namespace plat::kernel::detail;
using plat::Clock;

// ---------------------------------------------------------------------------------------
// Exported routines

NTKERNELAPI void KeBugCheckEx(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4) {
    faultf("bug check 0x%08X (%#lx, %#lx, %#lx, %#lx)", code, static_cast<unsigned long>(p1),
           static_cast<unsigned long>(p2), static_cast<unsigned long>(p3), static_cast<unsigned long>(p4));
}

NTKERNELAPI PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T bytes, ULONG tag) { return pool_alloc(type, bytes, tag); }
NTKERNELAPI PVOID ExAllocatePool(POOL_TYPE type, SIZE_T bytes) { return pool_alloc(type, bytes, 0x656e6f4e); }
NTKERNELAPI void ExFreePoolWithTag(PVOID block, ULONG) { pool_free(block); }
NTKERNELAPI void ExFreePool(PVOID block) { pool_free(block); }

NTKERNELAPI KIRQL KeGetCurrentIrql(void) { return irql(); }
NTKERNELAPI void KeRaiseIrql(KIRQL new_irql, PKIRQL old_irql) { raise_to(new_irql, old_irql); }
NTKERNELAPI void KeLowerIrql(KIRQL new_irql) { lower_to(new_irql); }
NTKERNELAPI KIRQL KeRaiseIrqlToDpcLevel(void) {
    KIRQL old;
    raise_to(DISPATCH_LEVEL, &old);
    return old;
}

NTKERNELAPI void KeInitializeSpinLock(PKSPIN_LOCK lock) { std::atomic_ref<ULONG_PTR>(*lock).store(0); }
NTKERNELAPI void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL old_irql) {
    if (irql() > DISPATCH_LEVEL) faultf("KeAcquireSpinLock at IRQL %u", irql());
    raise_to(DISPATCH_LEVEL, old_irql);
    spin_acquire(lock);
}
NTKERNELAPI void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL old_irql) {
    spin_release(lock);
    lower_to(old_irql);
}
NTKERNELAPI void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock) {
    if (irql() < DISPATCH_LEVEL) faultf("KeAcquireSpinLockAtDpcLevel at IRQL %u", irql());
    spin_acquire(lock);
}
NTKERNELAPI void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock) { spin_release(lock); }

// ---- interlocked

namespace {
template <class T>
std::atomic_ref<T> at(T volatile* p) {
    return std::atomic_ref<T>(*const_cast<T*>(p));
}
}  // namespace

NTKERNELAPI LONG InterlockedIncrement(LONG volatile* target) { return at(target).fetch_add(1) + 1; }
NTKERNELAPI LONG InterlockedDecrement(LONG volatile* target) { return at(target).fetch_sub(1) - 1; }
NTKERNELAPI LONG InterlockedExchange(LONG volatile* target, LONG value) { return at(target).exchange(value); }
NTKERNELAPI LONG InterlockedExchangeAdd(LONG volatile* target, LONG value) { return at(target).fetch_add(value); }
NTKERNELAPI LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
    at(target).compare_exchange_strong(comparand, exchange);
    return comparand;
}
NTKERNELAPI PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value) { return at(target).exchange(value); }
NTKERNELAPI PVOID InterlockedCompareExchangePointer(PVOID volatile* target, PVOID exchange, PVOID comparand) {
    at(target).compare_exchange_strong(comparand, exchange);
    return comparand;
}

NTKERNELAPI PLIST_ENTRY ExInterlockedInsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock) {
    KIRQL old;
    KeAcquireSpinLock(lock, &old);
    PLIST_ENTRY first = IsListEmpty(head) ? nullptr : head->Blink;
    InsertTailList(head, entry);
    KeReleaseSpinLock(lock, old);
    return first;
}
NTKERNELAPI PLIST_ENTRY ExInterlockedInsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock) {
    KIRQL old;
    KeAcquireSpinLock(lock, &old);
    PLIST_ENTRY first = IsListEmpty(head) ? nullptr : head->Flink;
    InsertHeadList(head, entry);
    KeReleaseSpinLock(lock, old);
    return first;
}
NTKERNELAPI PLIST_ENTRY ExInterlockedRemoveHeadList(PLIST_ENTRY head, PKSPIN_LOCK lock) {
    KIRQL old;
    KeAcquireSpinLock(lock, &old);
    PLIST_ENTRY e = IsListEmpty(head) ? nullptr : RemoveHeadList(head);
    KeReleaseSpinLock(lock, old);
    return e;
}

// ---- threads

struct _KTHREAD {
    DISPATCHER_HEADER Header;
    std::atomic<KPRIORITY> priority{8};
    std::atomic<LONG> refs{1};
    bool system = false;
};

namespace {

struct ThreadObject : KernelObject {
    PKTHREAD thread;
    explicit ThreadObject(PKTHREAD t) : thread(t) {}
    ~ThreadObject() override { ObDereferenceObject(thread); }
};

struct TerminateThread {
    NTSTATUS status;
};

// The kernel thread object of a thread the kernel layer did not create. Exit handlers can
// still run kernel code on the main thread after its thread-local objects are destroyed:
// the owner then forgets the object, and a fresh one serves the rest of the exit.
struct OwnThread {
    std::unique_ptr<_KTHREAD> thread;
    ~OwnThread();
};
thread_local OwnThread t_own_thread;
thread_local bool t_own_thread_gone = false;

OwnThread::~OwnThread() {
    if (ts.kthread == thread.get()) ts.kthread = nullptr;
    t_own_thread_gone = true;
}

std::mutex& threads_lock() {
    static std::mutex m;
    return m;
}
// A program may end with system threads still running (a heartbeat, say): they run on
// through the exit handlers until the process ends, so the threads, and every object of
// the layer they may wait on or touch, are never destroyed.
std::vector<std::thread>& threads() {
    static auto& v = *new std::vector<std::thread>;
    return v;
}

void init_header(DISPATCHER_HEADER* h, UCHAR type, LONG state) {
    h->Type = type;
    h->Absolute = 0;
    h->Size = 0;
    h->Inserted = 0;
    signal_state(h).store(state, std::memory_order_relaxed);
    InitializeListHead(&h->WaitListHead);
}

}  // namespace

namespace {
// The thread object of a thread that has none yet. Out of line, so that the lookup itself
// is inlined where the locks and requests ask for the current thread.
[[gnu::noinline, gnu::cold]] PKTHREAD make_current_thread() {
    if (t_own_thread_gone) {
        ts.kthread = new _KTHREAD();  // lives until the process ends
    } else {
        t_own_thread.thread = std::make_unique<_KTHREAD>();
        ts.kthread = t_own_thread.thread.get();
    }
    init_header(&ts.kthread->Header, kThread, 0);
    return ts.kthread;
}
}  // namespace

NTKERNELAPI PKTHREAD KeGetCurrentThread(void) { return ts.kthread ? ts.kthread : make_current_thread(); }
NTKERNELAPI PETHREAD PsGetCurrentThread(void) { return KeGetCurrentThread(); }
NTKERNELAPI KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority) { return thread->priority.exchange(priority); }
NTKERNELAPI KPRIORITY KeQueryPriorityThread(PKTHREAD thread) { return thread->priority.load(); }

NTKERNELAPI NTSTATUS PsCreateSystemThread(PHANDLE handle, ULONG, POBJECT_ATTRIBUTES, HANDLE, PCLIENT_ID client,
                                          PKSTART_ROUTINE routine, PVOID context) {
    if (irql() != PASSIVE_LEVEL) faultf("PsCreateSystemThread at IRQL %u", irql());
    if (!handle || !routine) return STATUS_INVALID_PARAMETER;
    auto* t = new _KTHREAD();
    init_header(&t->Header, kThread, 0);
    t->system = true;
    t->refs = 2;  // the handle and the running thread
    *handle = insert_handle(std::make_shared<ThreadObject>(t));
    if (client) {
        client->UniqueProcess = nullptr;
        client->UniqueThread = t;
    }
    live().system_threads++;
    std::lock_guard<std::mutex> g(threads_lock());
    threads().emplace_back([t, routine, context] {
        ts.kthread = t;
        ts.irql = PASSIVE_LEVEL;
        try {
            routine(context);
        } catch (const TerminateThread&) {
        }
        if (ts.irql != PASSIVE_LEVEL) faultf("system thread ended at IRQL %u", ts.irql);
        {
            std::lock_guard<ShortLock> d(dispatcher_lock());
            signal_state(&t->Header).store(1, std::memory_order_relaxed);
            notify_dispatcher();
        }
        live().system_threads--;
        ObDereferenceObject(t);
    });
    return STATUS_SUCCESS;
}

NTKERNELAPI NTSTATUS PsTerminateSystemThread(NTSTATUS status) {
    if (!ts.kthread || !ts.kthread->system) {
        fault("PsTerminateSystemThread outside a system thread");
        return STATUS_INVALID_PARAMETER;
    }
    throw TerminateThread{status};
}

void plat::kernel::detail::join_system_threads() {
    for (;;) {
        std::vector<std::thread> v;
        {
            std::lock_guard<std::mutex> g(threads_lock());
            v.swap(threads());
        }
        if (v.empty()) return;
        for (auto& t : v)
            if (t.joinable()) t.join();
    }
}

NTKERNELAPI NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK, POBJECT_TYPE, KPROCESSOR_MODE,
                                               PVOID* object, PVOID) {
    auto obj = handle_object(handle);
    auto* t = dynamic_cast<ThreadObject*>(obj.get());
    if (!obj) return STATUS_INVALID_HANDLE;
    if (!t) return STATUS_OBJECT_TYPE_MISMATCH;
    t->thread->refs++;
    *object = t->thread;
    return STATUS_SUCCESS;
}

NTKERNELAPI void ObReferenceObject(PVOID object) {
    auto* type = static_cast<UCHAR*>(object);
    if (*type == kThread) {
        static_cast<PKTHREAD>(object)->refs++;
    } else if (*type == IO_TYPE_DEVICE) {
        InterlockedIncrement(&static_cast<PDEVICE_OBJECT>(object)->ReferenceCount);
    }
}

NTKERNELAPI void ObDereferenceObject(PVOID object) {
    auto* type = static_cast<UCHAR*>(object);
    if (*type == kThread) {
        auto* t = static_cast<PKTHREAD>(object);
        if (--t->refs == 0 && t->system) delete t;
    } else if (*type == IO_TYPE_DEVICE) {
        device_dereference(static_cast<PDEVICE_OBJECT>(object));
    }
}

NTKERNELAPI NTSTATUS ZwClose(HANDLE handle) { return close_handle(handle) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE; }

// ---- dispatcher objects

NTKERNELAPI void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state) {
    init_header(&event->Header, type == NotificationEvent ? kEventNotification : kEventSynchronization, state ? 1 : 0);
}
// Events change state without the dispatcher lock: a set takes the lock only to wake a
// thread that is blocked in a wait (see g_blocked_threads); a clear or reset wakes nobody.
NTKERNELAPI LONG KeSetEvent(PRKEVENT event, KPRIORITY, BOOLEAN) {
    if (irql() > DISPATCH_LEVEL) faultf("KeSetEvent at IRQL %u", irql());
    const LONG prev = signal_state(&event->Header).exchange(1);
    if (prev == 0 && g_blocked_threads.load() != 0) {
        std::lock_guard<ShortLock> g(dispatcher_lock());
        notify_dispatcher();
    }
    return prev;
}
NTKERNELAPI void KeClearEvent(PRKEVENT event) {
    auto state = signal_state(&event->Header);
    if (state.load(std::memory_order_relaxed) != 0) state.store(0);
}
NTKERNELAPI LONG KeResetEvent(PRKEVENT event) { return signal_state(&event->Header).exchange(0); }
NTKERNELAPI LONG KeReadStateEvent(PRKEVENT event) { return signal_state(&event->Header).load(); }

NTKERNELAPI void KeInitializeSemaphore(PKSEMAPHORE semaphore, LONG count, LONG limit) {
    init_header(&semaphore->Header, kSemaphore, count);
    semaphore->Limit = limit;
}
NTKERNELAPI LONG KeReleaseSemaphore(PKSEMAPHORE semaphore, KPRIORITY, LONG adjustment, BOOLEAN) {
    std::lock_guard<ShortLock> g(dispatcher_lock());
    auto state = signal_state(&semaphore->Header);
    LONG prev = state.load(std::memory_order_relaxed);
    if (adjustment <= 0 || prev + adjustment > semaphore->Limit) {
        fault("KeReleaseSemaphore beyond the semaphore's limit");
        return prev;
    }
    state.store(prev + adjustment, std::memory_order_relaxed);
    notify_dispatcher();
    return prev;
}

NTKERNELAPI void KeInitializeMutex(PKMUTEX mutex, ULONG) {
    init_header(&mutex->Header, kMutant, 1);
    InitializeListHead(&mutex->MutantListEntry);
    mutex->OwnerThread = nullptr;
    mutex->OldIrql = PASSIVE_LEVEL;
    mutex->Abandoned = FALSE;
}
NTKERNELAPI LONG KeReleaseMutex(PKMUTEX mutex, BOOLEAN) {
    PKTHREAD me = KeGetCurrentThread();
    bool freed = false;
    KIRQL restore = PASSIVE_LEVEL;
    LONG prev;
    {
        std::lock_guard<ShortLock> g(dispatcher_lock());
        auto state = signal_state(&mutex->Header);
        prev = state.load(std::memory_order_relaxed);
        if (mutex->OwnerThread != me) {
            fault("KeReleaseMutex by a thread that does not own the mutex");
            return prev;
        }
        state.store(prev + 1, std::memory_order_relaxed);
        if (prev + 1 == 1) {
            mutex->OwnerThread = nullptr;
            freed = true;
            restore = mutex->OldIrql;
            notify_dispatcher();
        }
    }
    if (freed) lower_to(restore);
    return prev;
}
NTKERNELAPI LONG KeReadStateMutex(PKMUTEX mutex) {
    std::lock_guard<ShortLock> g(dispatcher_lock());
    return signal_state(&mutex->Header).load(std::memory_order_relaxed);
}

// ---- fast mutexes

namespace {
std::atomic_ref<LONG> fast_count(PFAST_MUTEX m) { return std::atomic_ref<LONG>(m->Count); }
std::atomic_ref<PKTHREAD> fast_owner(PFAST_MUTEX m) { return std::atomic_ref<PKTHREAD>(m->Owner); }

// Raises to APC_LEVEL for an acquire; false, after a fault, above APC_LEVEL or for the
// mutex's own owner (who would wait for itself for ever).
bool enter_fast_mutex(PFAST_MUTEX m, PKTHREAD me, KIRQL* old) {
    if (irql() > APC_LEVEL) {
        faultf("ExAcquireFastMutex at IRQL %u", irql());
        return false;
    }
    if (fast_owner(m).load(std::memory_order_relaxed) == me) {
        fault("ExAcquireFastMutex by the thread that owns the mutex");
        return false;
    }
    raise_to(APC_LEVEL, old);
    return true;
}
}  // namespace

NTKERNELAPI void ExInitializeFastMutex(PFAST_MUTEX mutex) {
    mutex->Count = 1;
    mutex->Owner = nullptr;
    mutex->Contention = 0;
    KeInitializeEvent(&mutex->Event, SynchronizationEvent, FALSE);
    mutex->OldIrql = PASSIVE_LEVEL;
}

NTKERNELAPI void ExAcquireFastMutex(PFAST_MUTEX mutex) {
    PKTHREAD me = KeGetCurrentThread();
    KIRQL old;
    if (!enter_fast_mutex(mutex, me, &old)) return;
    if (fast_count(mutex).fetch_sub(1, std::memory_order_acquire) != 1) {
        std::atomic_ref<ULONG>(mutex->Contention).fetch_add(1, std::memory_order_relaxed);
        KeWaitForSingleObject(&mutex->Event, Executive, KernelMode, FALSE, nullptr);
    }
    fast_owner(mutex).store(me, std::memory_order_relaxed);
    mutex->OldIrql = old;
}

NTKERNELAPI BOOLEAN ExTryToAcquireFastMutex(PFAST_MUTEX mutex) {
    PKTHREAD me = KeGetCurrentThread();
    KIRQL old;
    if (!enter_fast_mutex(mutex, me, &old)) return FALSE;
    LONG free = 1;
    if (!fast_count(mutex).compare_exchange_strong(free, 0, std::memory_order_acquire)) {
        lower_to(old);
        return FALSE;
    }
    fast_owner(mutex).store(me, std::memory_order_relaxed);
    mutex->OldIrql = old;
    return TRUE;
}

// A release that finds threads waiting hands the mutex to one of them through the event.
NTKERNELAPI void ExReleaseFastMutex(PFAST_MUTEX mutex) {
    if (fast_owner(mutex).load(std::memory_order_relaxed) != KeGetCurrentThread()) {
        fault("ExReleaseFastMutex by a thread that does not own the mutex");
        return;
    }
    const KIRQL old = mutex->OldIrql;
    fast_owner(mutex).store(nullptr, std::memory_order_relaxed);
    if (fast_count(mutex).fetch_add(1, std::memory_order_release) != 0) KeSetEvent(&mutex->Event, IO_NO_INCREMENT, FALSE);
    lower_to(old);
}

namespace {

bool signaled(DISPATCHER_HEADER* h, PKTHREAD me) {
    const LONG state = signal_state(h).load();  // ordered after the waiter counted itself
    if (h->Type == kMutant) return state > 0 || reinterpret_cast<PKMUTEX>(h)->OwnerThread == me;
    return state > 0;
}

// Takes the signal; returns true when a mutex became owned afresh.
bool consume(DISPATCHER_HEADER* h, PKTHREAD me) {
    switch (h->Type) {
    case kEventSynchronization:
    case kTimerSynchronization:
        signal_state(h).store(0, std::memory_order_relaxed);
        return false;
    case kSemaphore:
        signal_state(h).fetch_sub(1, std::memory_order_relaxed);
        return false;
    case kMutant: {
        auto* m = reinterpret_cast<PKMUTEX>(h);
        bool fresh = m->OwnerThread == nullptr;
        m->OwnerThread = me;
        signal_state(h).fetch_sub(1, std::memory_order_relaxed);
        return fresh;
    }
    default:
        return false;
    }
}

// In manual time a thread other than a system thread that waits on set timers only is
// sleeping: the clock moves on to the due time (the earliest for a wait on any). System
// threads wait for the clock like any waiter, so that a periodic thread cannot run it away.
void sleep_until_timers(ULONG count, PVOID objects[], WAIT_TYPE type, PKTHREAD me) {
    if (!Clock::manual() || me->system) return;
    // An object's type is set when it is initialised: a wait on anything but timers is
    // told apart without the lock.
    for (ULONG i = 0; i < count; ++i) {
        const auto kind = static_cast<DISPATCHER_HEADER*>(objects[i])->Type;
        if (kind != kTimerNotification && kind != kTimerSynchronization) return;
    }
    std::uint64_t due = 0;
    bool any = false;
    {
        std::lock_guard<ShortLock> g(dispatcher_lock());
        for (ULONG i = 0; i < count; ++i) {
            auto* h = static_cast<DISPATCHER_HEADER*>(objects[i]);
            if (h->Type != kTimerNotification && h->Type != kTimerSynchronization) return;
            auto* t = reinterpret_cast<PKTIMER>(h);
            if (signal_state(h).load(std::memory_order_relaxed) > 0) return;
            if (!t->ClockTimer) continue;
            std::uint64_t d = (t->DueTime.QuadPart - kSystemTimeBase) / 10;
            if (!any || (type == WaitAny ? d < due : d > due)) due = d;
            any = true;
        }
    }
    if (any && due > Clock::now()) Clock::advance_to(due);
}

NTSTATUS wait_objects(ULONG count, PVOID objects[], WAIT_TYPE type, PLARGE_INTEGER timeout) {
    bool polling = timeout && timeout->QuadPart == 0;
    if (!polling && irql() >= DISPATCH_LEVEL) faultf("blocking wait at IRQL %u", irql());
    PKTHREAD me = KeGetCurrentThread();
    if (!polling) sleep_until_timers(count, objects, type, me);
    bool took_mutex = false;
    NTSTATUS result = STATUS_TIMEOUT;
    {
        std::unique_lock<ShortLock> lock(dispatcher_lock());
        int which = -1;
        auto ready = [&] {
            if (type == WaitAny) {
                for (ULONG i = 0; i < count; ++i)
                    if (signaled(static_cast<DISPATCHER_HEADER*>(objects[i]), me)) {
                        which = static_cast<int>(i);
                        return true;
                    }
                return false;
            }
            for (ULONG i = 0; i < count; ++i)
                if (!signaled(static_cast<DISPATCHER_HEADER*>(objects[i]), me)) return false;
            which = 0;
            return true;
        };
        bool ok;
        if (polling) {
            ok = ready();
        } else if (ready()) {
            ok = true;
        } else {
            // Counted while blocked, so that a test can see a thread held up on an object.
            for (ULONG i = 0; i < count; ++i) ++blocked_waits()[objects[i]];
            g_blocked_threads.fetch_add(1);  // before the states are looked at again
            if (!timeout) {
                while (!ready()) dispatcher_cv().wait(lock);
                ok = true;
            } else {
                ok = Clock::wait_until(lock, dispatcher_cv(), deadline_micros(timeout->QuadPart), ready);
            }
            for (ULONG i = 0; i < count; ++i)
                if (--blocked_waits()[objects[i]] == 0) blocked_waits().erase(objects[i]);
            g_blocked_threads.fetch_sub(1, std::memory_order_relaxed);
        }
        if (ok) {
            // A kernel mutex newly owned remembers the IRQL it was taken at: the thread's
            // own for the first, APC_LEVEL (raised below) for any after it.
            KIRQL level = irql();
            auto take = [&](ULONG i) {
                auto* h = static_cast<DISPATCHER_HEADER*>(objects[i]);
                if (!consume(h, me)) return;
                reinterpret_cast<PKMUTEX>(h)->OldIrql = level;
                if (level < APC_LEVEL) level = APC_LEVEL;
                took_mutex = true;
            };
            if (type == WaitAny) {
                take(static_cast<ULONG>(which));
                result = STATUS_WAIT_0 + which;
            } else {
                for (ULONG i = 0; i < count; ++i) take(i);
                result = STATUS_WAIT_0;
            }
        }
    }
    // A thread holding a kernel mutex runs at APC_LEVEL until it releases it.
    if (took_mutex && irql() < APC_LEVEL) raise_to(APC_LEVEL, nullptr);
    return result;
}

}  // namespace

NTKERNELAPI NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN,
                                           PLARGE_INTEGER timeout) {
    PVOID objects[1] = {object};
    return wait_objects(1, objects, WaitAny, timeout);
}

NTKERNELAPI NTSTATUS KeWaitForMultipleObjects(ULONG count, PVOID objects[], WAIT_TYPE type, KWAIT_REASON,
                                              KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER timeout, PVOID) {
    if (count == 0 || !objects) return STATUS_INVALID_PARAMETER;
    return wait_objects(count, objects, type, timeout);
}

// ---- DPCs

NTKERNELAPI void KeInitializeDpc(PRKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context) {
    dpc->Type = 19;
    dpc->Importance = 1;
    dpc->Number = 0;
    dpc->DpcListEntry.Flink = dpc->DpcListEntry.Blink = nullptr;
    dpc->DeferredRoutine = routine;
    dpc->DeferredContext = context;
    dpc->SystemArgument1 = dpc->SystemArgument2 = nullptr;
    dpc->DpcData = nullptr;
}

NTKERNELAPI BOOLEAN KeInsertQueueDpc(PRKDPC dpc, PVOID argument1, PVOID argument2) {
    {
        std::lock_guard<std::mutex> g(dpc_lock());
        if (dpc->DpcData) return FALSE;
        dpc->DpcData = dpc;
        dpc->SystemArgument1 = argument1;
        dpc->SystemArgument2 = argument2;
        InsertTailList(&dpc_queue(), &dpc->DpcListEntry);
        g_dpcs_queued.fetch_add(1, std::memory_order_release);
    }
    drain_dpcs();
    return TRUE;
}

NTKERNELAPI void KeFlushQueuedDpcs(void) { flush_dpcs(); }

NTKERNELAPI BOOLEAN KeRemoveQueueDpc(PRKDPC dpc) {
    std::lock_guard<std::mutex> g(dpc_lock());
    if (!dpc->DpcData) return FALSE;
    RemoveEntryList(&dpc->DpcListEntry);
    g_dpcs_queued.fetch_sub(1, std::memory_order_relaxed);
    dpc->DpcData = nullptr;
    return TRUE;
}

// ---- timers. A set timer owns one clock timer; the registry below says which timers are
// set, so that a late clock callback never touches a timer that was cancelled and freed.

namespace {

std::unordered_map<PKTIMER, ULONG>& set_timers() {  // guarded by the dispatcher lock
    static auto& m = *new std::unordered_map<PKTIMER, ULONG>;
    return m;
}

void timer_fired(PKTIMER timer, ULONG generation, std::uint64_t due) {
    PKDPC dpc = nullptr;
    {
        std::lock_guard<ShortLock> g(dispatcher_lock());
        auto it = set_timers().find(timer);
        if (it == set_timers().end() || it->second != generation) return;
        signal_state(&timer->Header).store(1, std::memory_order_relaxed);
        notify_dispatcher();
        dpc = timer->Dpc;
        if (timer->Period > 0) {
            std::uint64_t next = due + static_cast<std::uint64_t>(timer->Period) * 1000;
            timer->DueTime.QuadPart = system_time_of(next);
            timer->ClockTimer = Clock::schedule(next, [timer, generation, next] { timer_fired(timer, generation, next); });
        } else {
            timer->ClockTimer = 0;
            set_timers().erase(it);
        }
    }
    if (dpc) {
        std::uint64_t st = system_time_of(due);
        KeInsertQueueDpc(dpc, reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(st & 0xFFFFFFFFu)),
                         reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(st >> 32)));
    }
}

// Unsets the timer; returns the clock timer to cancel (outside the dispatcher lock).
Clock::TimerId unset_locked(PKTIMER timer, bool* was_set) {
    auto it = set_timers().find(timer);
    *was_set = it != set_timers().end();
    if (*was_set) set_timers().erase(it);
    Clock::TimerId id = timer->ClockTimer;
    timer->ClockTimer = 0;
    timer->Generation++;
    return id;
}

}  // namespace

NTKERNELAPI void KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type) {
    Clock::TimerId stale = 0;
    {
        std::lock_guard<ShortLock> g(dispatcher_lock());
        auto it = set_timers().find(timer);
        if (it != set_timers().end()) {
            set_timers().erase(it);
            stale = timer->ClockTimer;
        }
    }
    if (stale) Clock::cancel(stale);
    init_header(&timer->Header, type == NotificationTimer ? kTimerNotification : kTimerSynchronization, 0);
    timer->DueTime.QuadPart = 0;
    InitializeListHead(&timer->TimerListEntry);
    timer->Dpc = nullptr;
    timer->Period = 0;
    timer->ClockTimer = 0;
    timer->Generation = 0;
}
NTKERNELAPI void KeInitializeTimer(PKTIMER timer) { KeInitializeTimerEx(timer, NotificationTimer); }

NTKERNELAPI BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER due, LONG period_ms, PKDPC dpc) {
    if (irql() > DISPATCH_LEVEL) faultf("KeSetTimer at IRQL %u", irql());
    bool was_set;
    Clock::TimerId old;
    {
        std::lock_guard<ShortLock> g(dispatcher_lock());
        old = unset_locked(timer, &was_set);
        ULONG generation = timer->Generation;
        std::uint64_t at = deadline_micros(due.QuadPart);
        signal_state(&timer->Header).store(0, std::memory_order_relaxed);
        timer->Dpc = dpc;
        timer->Period = period_ms > 0 ? period_ms : 0;
        timer->DueTime.QuadPart = system_time_of(at);
        set_timers()[timer] = generation;
        timer->ClockTimer = Clock::schedule(at, [timer, generation, at] { timer_fired(timer, generation, at); });
    }
    if (old) Clock::cancel(old);
    return was_set ? TRUE : FALSE;
}
NTKERNELAPI BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER due, PKDPC dpc) { return KeSetTimerEx(timer, due, 0, dpc); }

NTKERNELAPI BOOLEAN KeCancelTimer(PKTIMER timer) {
    bool was_set;
    Clock::TimerId old;
    {
        std::lock_guard<ShortLock> g(dispatcher_lock());
        old = unset_locked(timer, &was_set);
    }
    if (old) Clock::cancel(old);
    return was_set ? TRUE : FALSE;
}

NTKERNELAPI BOOLEAN KeReadStateTimer(PKTIMER timer) {
    std::lock_guard<ShortLock> g(dispatcher_lock());
    return signal_state(&timer->Header).load(std::memory_order_relaxed) ? TRUE : FALSE;
}

// ---- time

// System time moves at the timer tick, as on the platform: callers time waits of
// milliseconds and more with it, and a read costs a fraction of the clock's full one.
NTKERNELAPI void KeQuerySystemTime(PLARGE_INTEGER time) {
    if (Clock::manual()) Clock::advance(g_query_step.load());
    time->QuadPart = static_cast<LONGLONG>(system_time_of(Clock::now_coarse()));
}
NTKERNELAPI void KeQueryTickCount(PLARGE_INTEGER ticks) {
    ticks->QuadPart = static_cast<LONGLONG>(Clock::now() / 15625);  // 15.625 ms ticks
}
NTKERNELAPI ULONG KeQueryTimeIncrement(void) { return 156250; }

NTKERNELAPI NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER interval) {
    if (irql() > APC_LEVEL) faultf("KeDelayExecutionThread at IRQL %u", irql());
    if (!interval) return STATUS_INVALID_PARAMETER;
    std::uint64_t until = deadline_micros(interval->QuadPart);
    std::uint64_t now = Clock::now();
    if (until <= now) return STATUS_SUCCESS;
    if (Clock::manual() && KeGetCurrentThread()->system) {
        // A system thread waits for the clock; see sleep_until_timers.
        std::unique_lock<ShortLock> lock(dispatcher_lock());
        Clock::wait_until(lock, dispatcher_cv(), until, [] { return false; });
        return STATUS_SUCCESS;
    }
    Clock::sleep(until - now);
    return STATUS_SUCCESS;
}

NTKERNELAPI void KeStallExecutionProcessor(ULONG microseconds) {
    if (Clock::manual()) {
        Clock::advance(microseconds);
        return;
    }
    std::uint64_t until = Clock::now() + microseconds;
    while (Clock::now() < until) {
    }
}
