// The I/O manager: driver and device objects, names, symbolic links and device
// interfaces, requests with their stack locations, completion, cancellation, the device
// queue with StartIo, DPC requests and memory descriptor lists.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <new>

#include "kernel/internal.h"

namespace plat::kernel::detail {
namespace {

// ---- names

struct Names {
    std::map<std::u16string, PDEVICE_OBJECT> devices;  // by normal name
    // The target is stored as given, not normalized. resolve_device normalizes it again at each
    // hop.
    std::map<std::u16string, std::u16string> links;    // normal link name -> target
    // A registered device interface. `enabled` is true while IoSetDeviceInterfaceState has a link
    // of the same name pointing at the physical device's name.
    struct Interface {
        PDEVICE_OBJECT physical;
        bool enabled = false;
    };
    std::map<std::u16string, Interface> interfaces;  // by normal link name
    // Devices registered for shutdown notification, in registration order. A device registered
    // twice is listed twice, and unregistering or deleting it removes every copy through
    // std::remove.
    std::vector<PDEVICE_OBJECT> shutdown;
};
// The instance is made with new and never destroyed, so it stays valid for any code that runs
// during static destruction, whatever the order.
Names& names() {
    static auto& n = *new Names;
    return n;
}

// ---- requests: a private header sits in front of every IRP.

constexpr std::uint64_t kIrpMagic = 0x7072497651755171ull;
// Written over the magic when the request's memory is freed into quarantine, so check_irp can tell
// a freed request apart from memory that never held one.
constexpr std::uint64_t kIrpDead = 0x6461654451755171ull;
// kIdle follows allocation or IoReuseIrp. kSent is set by IoCallDriver, kCompleting while
// IoCompleteRequest unwinds the stack, and kDone once finish has run. Completion moves kSent to
// kCompleting by compare-exchange, so a second completion finds some other state.
enum IrpState : int { kIdle = 0, kSent = 1, kCompleting = 2, kDone = 3 };

// What the dispatch returned and how completion left the request, each side's bits set
// by one atomic operation: the side that comes second checks the pair.
enum SeenBits : unsigned {
    // kDispatchSeen and kCompletionSeen record that a side has reported. The other two bits carry
    // what it reported.
    kDispatchSeen = 1,
    kDispatchPending = 2,  // the dispatch returned STATUS_PENDING
    kCompletionSeen = 4,
    kMarkedPending = 8,    // completion found the request marked pending
};

// Sits directly before the IRP in one block. alignas(16) makes its size a multiple of 16, so the
// IRP starts at a 16-byte multiple from the block's start.
struct alignas(16) IrpHeader {
    std::uint64_t magic;
    IrpKind kind;
    std::atomic<int> state;
    // Holders of the request; it starts at 1 in allocate_irp and release_irp frees at zero.
    // Requests from IoAllocateIrp are freed by IoFreeIrp, which does not look at this count.
    std::atomic<int> refs;
    // Bits from both the dispatch side and the completion side, combined by note_seen.
    std::atomic<unsigned> seen;
    UserRequest* request;
    // Set only for the Kernel kind, by allocate_kernel_irp. finish signals it.
    PKEVENT done_event;
    void* output;  // caller's output buffer of a built buffered request
    ULONG output_length;
    // Zero when the requester asked for no room; irp_extra then returns null.
    std::size_t extra_bytes;  // room after the stack locations, for the requester
    // The size given to take_block. It is kept so that a block handed back as the spare can serve
    // any later request of at most this size.
    std::size_t block_bytes;  // the whole block, header included
};

// The header is the IrpHeader-sized slot just before the IRP. check_irp reads its magic to tell a
// request from other memory.
IrpHeader* header(PIRP irp) { return reinterpret_cast<IrpHeader*>(irp) - 1; }

// The IRP followed by its stack locations. For stack 3 this is sizeof(IRP) + 3 *
// sizeof(IO_STACK_LOCATION), the same figure IoSizeOfIrp returns.
std::size_t irp_bytes(CCHAR stack) {
    return sizeof(IRP) + static_cast<std::size_t>(stack) * sizeof(IO_STACK_LOCATION);
}

// The requester's room starts on the first 16-byte boundary after the stack locations.
std::size_t extra_offset(CCHAR stack) { return (irp_bytes(stack) + 15) & ~std::size_t{15}; }

// Freed requests stay readable for a while, so that a late second completion is reported
// instead of touching reused memory: each thread keeps the last requests it freed, and the
// requests of ended threads wait in a shared quarantine.
constexpr std::size_t kQuarantined = 256;

// Guards only the shared quarantine deque. It is a function-local static, so it is constructed at
// first use.
std::mutex& quarantine_lock() {
    static std::mutex m;
    return m;
}
struct Quarantine {
    std::deque<IrpHeader*> q;
    ~Quarantine() {
        for (IrpHeader* h : q) {
            h->~IrpHeader();
            std::free(h);
        }
    }
};
// The oldest entry is at the front and new ones are pushed at the back. Callers hold
// quarantine_lock.
std::deque<IrpHeader*>& quarantine() {
    static auto& q = *new Quarantine;
    return q.q;
}

// ---- the count of live requests
//
// Kept per thread: a thread changes a cell of its own with plain stores, so that a request
// costs no atomic read-modify-write for the count, and a read adds the cells up. A request
// freed on another thread than the one that allocated it moves both threads' cells. Cells
// outlive their threads and are taken over by later ones; counts made while a thread ends
// go to the shared remainder.

struct IrpCountCell {
    // Written only by the thread that holds the cell, read by live_irps from any thread. A cell
    // can go negative when its thread frees more requests than it allocated; only the sum over all
    // cells has meaning.
    std::atomic<std::int64_t> count{0};
    // True while a live thread owns the cell. IrpCountRelease clears it at thread end, and a later
    // thread claims the cell by compare-exchange, keeping the count the cell has built up.
    std::atomic<bool> taken{false};
    // Cells are pushed at the list's head and never unlinked, so live_irps can walk the list
    // without a lock.
    IrpCountCell* next = nullptr;
};
std::atomic<IrpCountCell*> g_irp_cells{nullptr};  // grows only
// Counts made by threads already past IrpCountRelease, which no longer hold a cell.
std::atomic<std::int64_t> g_irp_count_rest{0};

// `cell` stays null until the thread's first count. `ended` sends later counts on this thread,
// such as those from other thread-local destructors, to the shared remainder instead of claiming a
// new cell.
struct IrpCountThread {
    IrpCountCell* cell = nullptr;
    bool ended = false;
};
// The initial-exec model lets each access compute the thread-local address directly, without a
// runtime lookup. This matters on the path of every count.
[[gnu::tls_model("initial-exec")]] thread_local IrpCountThread t_irp_count;

// The destructor runs at thread exit only for threads that odr-used t_irp_count_release, which
// take_irp_count_cell does.
struct IrpCountRelease {
    ~IrpCountRelease() {
        IrpCountThread& t = t_irp_count;
        t.ended = true;
        if (t.cell) t.cell->taken.store(false, std::memory_order_release);
        t.cell = nullptr;
    }
};
thread_local IrpCountRelease t_irp_count_release;

// First it tries to reuse a released cell. The compare-exchange lets only one thread win a cell
// whose flag was false. Failing that, it pushes a new cell. noinline keeps this slow path out of
// count_irps.
[[gnu::noinline]] IrpCountCell* take_irp_count_cell() {
    (void)&t_irp_count_release;  // registers the release at thread end
    // The relaxed load skips cells that are plainly taken without paying for a compare-exchange.
    for (IrpCountCell* c = g_irp_cells.load(std::memory_order_acquire); c; c = c->next) {
        bool expected = false;
        if (!c->taken.load(std::memory_order_relaxed) && c->taken.compare_exchange_strong(expected, true))
            return t_irp_count.cell = c;
    }
    auto* c = new IrpCountCell();  // lives as long as the process
    // The cell is marked taken before it is published, so no other thread can claim it once it
    // becomes visible.
    c->taken.store(true, std::memory_order_relaxed);
    c->next = g_irp_cells.load(std::memory_order_relaxed);
    // On failure compare_exchange_weak reloads c->next with the current head, so the push retries
    // against whatever another thread just pushed.
    while (!g_irp_cells.compare_exchange_weak(c->next, c, std::memory_order_release, std::memory_order_relaxed)) {
    }
    return t_irp_count.cell = c;
}

// allocate_irp passes +1 and free_irp_memory passes -1. If thread A allocates 3 requests and
// thread B frees them, A's cell holds 3, B's holds -3, and the sum is 0.
void count_irps(std::int64_t change) {
    IrpCountThread& t = t_irp_count;
    if (t.ended) {
        g_irp_count_rest.fetch_add(change);
        return;
    }
    IrpCountCell* c = t.cell ? t.cell : take_irp_count_cell();
    // A plain load and store instead of fetch_add: only the owning thread writes this cell, so no
    // update is lost. A reader may see a slightly older value.
    c->count.store(c->count.load(std::memory_order_relaxed) + change, std::memory_order_relaxed);
}

// A block that has served its time in quarantine is kept by the thread that evicted it for
// its next request, so that a thread issuing request after request does not go to the
// allocator for each. Under AddressSanitizer every block goes back, so that a late use of
// one is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kReuseBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kReuseBlocks = false;
#else
constexpr bool kReuseBlocks = true;
#endif
#else
// Without __has_feature, only __SANITIZE_ADDRESS__ can turn reuse off.
constexpr bool kReuseBlocks = true;
#endif

// The thread's own quarantine and spare block.
struct ThreadBlocks {
    // Allocated with calloc on the thread's first free, so unused slots are null, and a null slot
    // means there is nothing to evict.
    IrpHeader** ring = nullptr;  // kQuarantined entries, from the thread's first free
    // The slot the next free writes, which holds the oldest entry once the ring has wrapped. After
    // 258 frees, next is 2 and slot 2 holds the third request freed.
    std::size_t next = 0;        // the ring's oldest entry
    // At most one block: the newest one evicted. take_block reuses it only if spare_bytes covers
    // the size asked for.
    IrpHeader* spare = nullptr;
    std::size_t spare_bytes = 0;
    // Keeps register_blocks_release to a single touch of t_blocks_release per thread.
    bool release_registered = false;
    bool ended = false;  // after the release, freed requests take the shared quarantine
};
[[gnu::tls_model("initial-exec")]] thread_local ThreadBlocks t_blocks;

void give_back_block(IrpHeader* h);

// Adds a freed request to the shared quarantine, handing back the oldest beyond its size.
void quarantine_shared(IrpHeader* h) {
    IrpHeader* evict = nullptr;
    {
        std::lock_guard<std::mutex> g(quarantine_lock());
        quarantine().push_back(h);
        if (quarantine().size() > kQuarantined) {
            evict = quarantine().front();
            quarantine().pop_front();
        }
    }
    if (evict) give_back_block(evict);
}

// When the thread ends, its quarantined requests join the shared quarantine and its spare
// block goes back to the allocator.
struct ThreadBlocksRelease {
    // `ended` is set first. Evictions caused by the quarantine_shared calls below then go straight
    // to free, instead of becoming a spare that nothing would release. The ring is walked from
    // `next`, so the shared quarantine receives the blocks oldest first, and null slots of a ring
    // that never filled are skipped.
    ~ThreadBlocksRelease() {
        ThreadBlocks& t = t_blocks;
        t.ended = true;
        std::free(t.spare);
        t.spare = nullptr;
        if (!t.ring) return;
        for (std::size_t i = 0; i < kQuarantined; ++i) {
            IrpHeader* h = t.ring[(t.next + i) % kQuarantined];
            if (h) quarantine_shared(h);
        }
        std::free(t.ring);
        t.ring = nullptr;
    }
};
thread_local ThreadBlocksRelease t_blocks_release;

// Taking the address odr-uses the thread_local. The runtime then constructs it for this thread and
// runs its destructor at thread exit.
void register_blocks_release(ThreadBlocks& t) {
    if (t.release_registered) return;
    (void)&t_blocks_release;  // registers the release at thread end
    t.release_registered = true;
}

// Only `bytes` of the spare are zeroed, which may be fewer than spare_bytes. allocate_irp relies
// on those bytes being zero. A spare too small for this request stays for a later one; otherwise
// calloc serves, returning null on failure.
void* take_block(std::size_t bytes) {
    ThreadBlocks& t = t_blocks;
    if (kReuseBlocks && t.spare && t.spare_bytes >= bytes) {
        void* mem = t.spare;
        t.spare = nullptr;
        std::memset(mem, 0, bytes);
        return mem;
    }
    return std::calloc(1, bytes);
}

// The header was made with placement new, so its destructor runs before the memory is freed or
// kept. The previous spare is freed, leaving at most one per thread. After thread end, or when
// reuse is off, the block is freed at once.
void give_back_block(IrpHeader* h) {
    const std::size_t bytes = h->block_bytes;
    h->~IrpHeader();
    ThreadBlocks& t = t_blocks;
    if (!kReuseBlocks || t.ended) {
        std::free(h);
        return;
    }
    // The newest block is kept: a thread's requests are mostly of one size.
    register_blocks_release(t);
    std::free(t.spare);
    t.spare = h;
    t.spare_bytes = bytes;
}

// Frees neither the system buffer nor the MDLs; release_irp and finish do that first. The block
// goes into this thread's ring, and the block evicted is the one this thread freed kQuarantined
// frees earlier. If the ring cannot be allocated, the shared quarantine takes it.
void free_irp_memory(PIRP irp) {
    IrpHeader* h = header(irp);
    h->magic = kIrpDead;
    count_irps(-1);
    ThreadBlocks& t = t_blocks;
    if (!t.ended && !t.ring) {
        register_blocks_release(t);
        t.ring = static_cast<IrpHeader**>(std::calloc(kQuarantined, sizeof(IrpHeader*)));
    }
    if (t.ended || !t.ring) {
        quarantine_shared(h);
        return;
    }
    IrpHeader* evict = t.ring[t.next];
    t.ring[t.next] = h;
    t.next = (t.next + 1) % kQuarantined;
    if (evict) give_back_block(evict);
}

// Reads the magic in front of the pointer. Because freed requests stay in quarantine, a freed one
// still reads kIrpDead and is reported as such.
bool check_irp(PIRP irp, const char* what) {
    if (!irp) {
        faultf("%s of a null request", what);
        return false;
    }
    std::uint64_t m = header(irp)->magic;
    if (m == kIrpMagic) return true;
    faultf(m == kIrpDead ? "%s of a request that was freed" : "%s of something that is not a request", what);
    return false;
}

// Once both sides are in: the dispatch returned STATUS_PENDING exactly when it marked the
// request pending.
void check_pending_agrees(unsigned seen) {
    // For example, a dispatch that returned STATUS_PENDING (kDispatchPending) while completion
    // found PendingReturned false (no kMarkedPending) gives the first fault.
    const bool returned_pending = (seen & kDispatchPending) != 0, marked = (seen & kMarkedPending) != 0;
    if (returned_pending && !marked) fault("dispatch returned STATUS_PENDING without IoMarkIrpPending");
    if (!returned_pending && marked) fault("request marked pending but its dispatch did not return STATUS_PENDING");
}

// Records one side's bits; the side that comes second checks the pair.
void note_seen(PIRP irp, unsigned bits) {
    // fetch_or returns the bits set before this side's, and or-ing ours in gives the full set.
    // Only the side that arrives second sees both kDispatchSeen and kCompletionSeen, so the check
    // runs once.
    const unsigned seen = header(irp)->seen.fetch_or(bits, std::memory_order_acq_rel) | bits;
    if ((seen & (kDispatchSeen | kCompletionSeen)) != (kDispatchSeen | kCompletionSeen)) return;
    check_pending_agrees(seen);
}

// STATUS_PENDING gives kDispatchSeen | kDispatchPending, which is 3; any other status gives 1.
unsigned dispatch_bits(NTSTATUS status) { return kDispatchSeen | (status == STATUS_PENDING ? kDispatchPending : 0u); }

// The user request a thread is sending down, while its dispatch runs: its completion on
// the same thread is noted here.
struct Issue {
    // Null while this thread is not inside call_driver_for_user.
    PIRP irp = nullptr;
    // Set by finish when the request completed on this thread inside its IoCallDriver.
    bool completed = false;
    unsigned completion_bits = 0;
    int completion_refs = 0;  // references the completion left for the issuing call to drop
};
[[gnu::tls_model("initial-exec")]] thread_local Issue t_issue;

// The one cancel spin lock for all requests, reached through IoAcquireCancelSpinLock.
KSPIN_LOCK g_cancel_lock = 0;

// Frees the system buffer the I/O manager gave the request, unless it lies in the
// request's own block.
void free_system_buffer(PIRP irp) {
    void* sb = irp->AssociatedIrp.SystemBuffer;
    irp->AssociatedIrp.SystemBuffer = nullptr;
    if (!(irp->Flags & IRP_DEALLOCATE_BUFFER) || !sb) return;
    IrpHeader* h = header(irp);
    auto* room = static_cast<char*>(irp_extra(irp));
    if (h->extra_bytes && sb >= room && sb < room + h->extra_bytes) return;
    pool_free(sb);
}

// MdlAddress is cleared first, and each Next is read before its MDL is freed.
void free_mdl_chain(PIRP irp) {
    PMDL m = irp->MdlAddress;
    irp->MdlAddress = nullptr;
    while (m) {
        PMDL next = m->Next;
        IoFreeMdl(m);
        m = next;
    }
}

// The I/O manager's part of completion, after every stack location has been unwound.
void finish(PIRP irp) {
    IrpHeader* h = header(irp);
    // How completion ends depends on who built the request. Built requests are freed here, user
    // requests go to the device I/O front, and kernel requests signal their event.
    switch (h->kind) {
    case IrpKind::Driver:
        // A driver's own request has no thread to return to: its completion routine takes
        // it back with STATUS_MORE_PROCESSING_REQUIRED.
        h->state.store(kDone, std::memory_order_release);
        // The state is set to kDone before the fault, so the driver can still pass the request to
        // IoFreeIrp or IoReuseIrp, which refuse only kCompleting.
        fault("a request from IoAllocateIrp was completed past its last completion routine");
        return;
    case IrpKind::Built: {
        // Only buffered built requests whose status is not an error copy back, so warnings copy
        // too. At most output_length bytes are copied: Information 200 with output_length 128
        // copies 128 and reports 128.
        if ((irp->Flags & IRP_BUFFERED_IO) && h->output && !NT_ERROR(irp->IoStatus.Status)) {
            ULONG_PTR n = irp->IoStatus.Information < h->output_length ? irp->IoStatus.Information : h->output_length;
            memcpy(h->output, irp->AssociatedIrp.SystemBuffer, n);
            irp->IoStatus.Information = n;
        }
        if (irp->UserIosb) *irp->UserIosb = irp->IoStatus;
        free_system_buffer(irp);
        free_mdl_chain(irp);
        // UserEvent is read while the request is still live. The waiter is woken only after the
        // request has been freed, so it never finds it still in use.
        PKEVENT event = irp->UserEvent;
        h->state.store(kDone, std::memory_order_release);
        free_irp_memory(irp);
        if (event) KeSetEvent(event, IO_NO_INCREMENT, FALSE);
        return;
    }
    case IrpKind::User:
    case IrpKind::Kernel: {
        // The loop in IoCompleteRequest unwinds last the location of the first device called.
        // PendingReturned therefore says whether that top dispatch marked the request pending,
        // which is paired with the status its call returned.
        const unsigned bits = kCompletionSeen | (irp->PendingReturned ? kMarkedPending : 0u);
        Issue& issue = t_issue;
        // The completion is running inside this same request's issuing IoCallDriver on this
        // thread. Its bits wait in t_issue without an atomic operation, and call_driver_for_user
        // checks them once the dispatch returns.
        if (issue.irp == irp) {
            issue.completed = true;
            issue.completion_bits = bits;
        } else {
            note_seen(irp, bits);
        }
        // kDone is stored before finish_user_request or KeSetEvent, either of which may let
        // another party free the request.
        h->state.store(kDone, std::memory_order_release);
        if (h->kind == IrpKind::User) {
            finish_user_request(irp);
        } else {
            KeSetEvent(h->done_event, IO_NO_INCREMENT, FALSE);
        }
        return;
    }
    }
}

// The driver pointer is read before the device's memory is freed. The driver is told only after
// the device is gone; IoDeleteDevice has already unlinked it from the driver's list.
void free_device(PDEVICE_OBJECT device) {
    DeviceRecord* rec = record(device);
    PDRIVER_OBJECT driver = device->DriverObject;
    pnp_device_freed(device);
    delete rec;
    device->KernelPrivate = nullptr;
    device->Type = 0;
    std::free(device);
    live().devices--;
    driver_device_list_changed(driver);
}

// Adapts the DPC routine's signature to DpcForIsr. The context is the device given in
// IoInitializeDpcRequest, and the first argument is the IRP passed to IoRequestDpc.
void io_dpc_thunk(PKDPC dpc, PVOID context, PVOID argument1, PVOID argument2) {
    auto* device = static_cast<PDEVICE_OBJECT>(context);
    device->DpcForIsr(dpc, device, static_cast<PIRP>(argument1), argument2);
}

}  // namespace

// Recursive because holders call other functions that take it again. For example,
// IoAttachDeviceToDeviceStack calls attached_top, and IoDeleteDevice calls name_remove_device.
std::recursive_mutex& object_lock() {
    static std::recursive_mutex m;
    return m;
}

DeviceRecord* record(PDEVICE_OBJECT device) { return static_cast<DeviceRecord*>(device->KernelPrivate); }

// Follows AttachedDevice upward to the highest device; a device with nothing attached is returned
// as is.
PDEVICE_OBJECT attached_top(PDEVICE_OBJECT device) {
    std::lock_guard<std::recursive_mutex> g(object_lock());
    while (device->AttachedDevice) device = device->AttachedDevice;
    return device;
}

std::u16string normal_name(std::u16string_view name) {
    std::u16string n = lower(name);
    for (std::u16string_view prefix : {u"\\dosdevices\\", u"\\global??\\"})
        if (n.compare(0, prefix.size(), prefix) == 0) n = u"\\??\\" + n.substr(prefix.size());
    return n;
}

bool name_insert_device(const std::u16string& name, PDEVICE_OBJECT device) {
    std::lock_guard<std::recursive_mutex> g(object_lock());
    std::u16string n = normal_name(name);
    if (names().devices.count(n) || names().links.count(n)) return false;
    names().devices[n] = device;
    return true;
}

void name_remove_device(const std::u16string& name) {
    std::lock_guard<std::recursive_mutex> g(object_lock());
    names().devices.erase(normal_name(name));
}

// Each hop looks up a device first, then a link. A device reached through up to seven links is
// found; a longer chain or a cycle gives null.
PDEVICE_OBJECT resolve_device(std::u16string_view name) {
    std::lock_guard<std::recursive_mutex> g(object_lock());
    std::u16string n = normal_name(name);
    for (int hops = 0; hops < 8; ++hops) {
        auto d = names().devices.find(n);
        if (d != names().devices.end()) return d->second;
        auto l = names().links.find(n);
        if (l == names().links.end()) return nullptr;
        n = normal_name(l->second);
    }
    return nullptr;
}

// Device names are not cleared here; IoDeleteDevice removes each one.
void names_clear() {
    std::lock_guard<std::recursive_mutex> g(object_lock());
    names().links.clear();
    names().interfaces.clear();
    names().shutdown.clear();
}

void device_file_opened(PDEVICE_OBJECT device) {
    std::lock_guard<std::recursive_mutex> g(object_lock());
    record(device)->open_files++;
}

namespace {
// True once when a deleted device has lost its last file and reference. Object lock held.
bool claim_free_locked(PDEVICE_OBJECT device) {
    DeviceRecord* rec = record(device);
    // All four conditions must hold: deleted, not already claimed, no open file, no reference.
    // Setting `freed` lets only one caller win, so two threads that reach zero together free the
    // device once.
    if (!rec->deleted || rec->freed || rec->open_files > 0 ||
        std::atomic_ref<LONG>(device->ReferenceCount).load() > 0)
        return false;
    rec->freed = true;
    return true;
}
}  // namespace

void device_dereference(PDEVICE_OBJECT device) {
    std::atomic_ref<LONG> count(device->ReferenceCount);
    LONG n = count.load(std::memory_order_relaxed);
    // Above one, the count drops with a compare-exchange and no lock. For example, 3 becomes 2 and
    // the call returns, while 1 falls through to the locked path.
    while (n > 1)
        if (count.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel)) return;
    // The last reference goes under the object lock, with the check that frees: a file of
    // the device closing on another thread would otherwise find no reference left and free
    // the device before this thread has looked at it.
    bool free_now;
    {
        std::lock_guard<std::recursive_mutex> g(object_lock());
        // fetch_sub returns the old value. If another thread raised the count after the load, this
        // was not the last reference and nothing is freed.
        if (count.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        free_now = claim_free_locked(device);
    }
    if (free_now) free_device(device);
}

// Both the Plug and Play hook and the free run after the object lock is released. `last` is true
// when open_files goes from 1 to 0.
void device_file_closed(PDEVICE_OBJECT device) {
    bool free_now = false, last = false;
    {
        std::lock_guard<std::recursive_mutex> g(object_lock());
        DeviceRecord* rec = record(device);
        last = --rec->open_files == 0;
        free_now = claim_free_locked(device);
    }
    if (last) pnp_last_file_closed(device);
    if (free_now) free_device(device);
}

// Returns a copy, so the caller can iterate while drivers unregister.
std::vector<PDEVICE_OBJECT> shutdown_devices() {
    std::lock_guard<std::recursive_mutex> g(object_lock());
    return names().shutdown;
}

// A stack size below 1 becomes 1. Without extra, the block is the header plus irp_bytes. With
// extra, the room starts at the next 16-byte boundary: if irp_bytes is 300 and extra is 32, the
// room starts at 304 and the block is sizeof(IrpHeader) + 336. Returns null when no memory is
// available.
PIRP allocate_irp(CCHAR stack_size, IrpKind kind, std::size_t extra) {
    if (stack_size < 1) stack_size = 1;
    const std::size_t bytes = sizeof(IrpHeader) + (extra ? extra_offset(stack_size) + extra : irp_bytes(stack_size));
    void* mem = take_block(bytes);
    if (!mem) return nullptr;
    // The block comes zeroed: the header's other fields and the request start at zero.
    auto* h = new (mem) IrpHeader();
    h->block_bytes = bytes;
    h->magic = kIrpMagic;
    h->kind = kind;
    h->state.store(kIdle, std::memory_order_relaxed);
    h->refs.store(1, std::memory_order_relaxed);
    h->extra_bytes = extra;
    auto* irp = reinterpret_cast<PIRP>(h + 1);
    // The packet size covers the IRP and its stack only, not the requester's room.
    initialize_zeroed_irp(irp, IoSizeOfIrp(stack_size), stack_size);
    count_irps(1);
    return irp;
}

// On allocation failure it returns null and no event is stored.
PIRP allocate_kernel_irp(CCHAR stack_size, PKEVENT done) {
    PIRP irp = allocate_irp(stack_size, IrpKind::Kernel);
    if (irp) header(irp)->done_event = done;
    return irp;
}

// Uses StackCount, which IoReuseIrp keeps, so the room's offset stays the one computed at
// allocation.
void* irp_extra(PIRP irp) {
    return header(irp)->extra_bytes ? reinterpret_cast<char*>(irp) + extra_offset(irp->StackCount) : nullptr;
}

void set_user_request(PIRP irp, UserRequest* request) { header(irp)->request = request; }
UserRequest* user_request(PIRP irp) { return header(irp)->request; }

void note_dispatch_status(PIRP irp, NTSTATUS status) { note_seen(irp, dispatch_bits(status)); }

// An atomic increment, for a request other threads may already hold.
void add_irp_ref(PIRP irp) { header(irp)->refs++; }

// A plain load and store, which is enough while only one thread can touch the count.
void add_unshared_irp_refs(PIRP irp, int refs) {
    std::atomic<int>& r = header(irp)->refs;
    r.store(r.load(std::memory_order_relaxed) + refs, std::memory_order_relaxed);
}

// The outer Issue is saved and restored, so a send nested inside another dispatch tracks its own
// request. If the request completed inside the call, the caller's reference and those the
// completion left go in one release: one left reference gives release_irp(irp, 2).
NTSTATUS call_driver_for_user(PDEVICE_OBJECT top, PIRP irp) {
    Issue& issue = t_issue;
    const Issue outer = issue;  // a request sent from inside another's dispatch
    issue = Issue{irp};
    const NTSTATUS s = IoCallDriver(top, irp);
    const Issue mine = issue;
    issue = outer;
    if (mine.completed) {
        // On this path `seen` is never written; both sides' bits are checked locally.
        check_pending_agrees(dispatch_bits(s) | mine.completion_bits);
        release_irp(irp, 1 + mine.completion_refs);
    } else {
        note_dispatch_status(irp, s);
        release_irp(irp);
    }
    return s;
}

// If this thread is inside this request's issuing call, the drop is deferred to that call, which
// does it together with its own.
void release_completed_user_irp(PIRP irp, int refs) {
    Issue& issue = t_issue;
    if (issue.irp == irp) issue.completion_refs += refs;
    else release_irp(irp, refs);
}

// Cells of other threads are read relaxed, so the total is approximate while requests are being
// allocated or freed elsewhere, and exact once they stop.
std::int64_t live_irps() {
    std::int64_t n = g_irp_count_rest.load();
    for (IrpCountCell* c = g_irp_cells.load(std::memory_order_acquire); c; c = c->next)
        n += c->count.load(std::memory_order_relaxed);
    return n;
}

void release_irp(PIRP irp, int refs) {
    IrpHeader* h = header(irp);
    // Holding every reference, the caller is the request's last user: no other thread has
    // one, and none can take one (references are taken only while the request is listed on
    // its file, and a request is off the list before its last ones go), so no atomic
    // operation is needed to tell. Otherwise the count decides.
    if (h->refs.load(std::memory_order_acquire) == refs || h->refs.fetch_sub(refs) == refs) {
        free_system_buffer(irp);
        free_mdl_chain(irp);
        free_irp_memory(irp);
    }
}

}  // namespace plat::kernel::detail

using namespace plat::kernel;
using namespace plat::kernel::detail;

// ---------------------------------------------------------------------------------------
// Devices

NTKERNELAPI NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extension_size, PUNICODE_STRING name, ULONG type,
                                    ULONG characteristics, BOOLEAN exclusive, PDEVICE_OBJECT* device) {
    if (!driver || !device) return STATUS_INVALID_PARAMETER;
    // The extension begins at the object size rounded up to 16: were the object 200 bytes, the
    // extension would start at 208.
    std::size_t head = (sizeof(DEVICE_OBJECT) + 15) / 16 * 16;
    auto* d = static_cast<PDEVICE_OBJECT>(std::calloc(1, head + extension_size));
    if (!d) return STATUS_INSUFFICIENT_RESOURCES;
    auto* rec = new DeviceRecord();
    // An unnamed device keeps an empty name and is not entered in the name table.
    if (name && name->Buffer) rec->name = from_unicode(name);
    // The name is claimed before the object is filled in. On collision both allocations are
    // released and nothing else has changed.
    if (!rec->name.empty() && !name_insert_device(rec->name, d)) {
        delete rec;
        std::free(d);
        return STATUS_OBJECT_NAME_COLLISION;
    }
    d->Type = IO_TYPE_DEVICE;
    // Size is a USHORT, so it stops at 0xFFFF; an extension of 70000 bytes still reports 0xFFFF.
    d->Size = static_cast<USHORT>(head + extension_size > 0xFFFF ? 0xFFFF : head + extension_size);
    d->ReferenceCount = 0;
    d->DriverObject = driver;
    d->Flags = DO_DEVICE_INITIALIZING | (exclusive ? DO_EXCLUSIVE : 0u);
    d->Characteristics = characteristics;
    d->DeviceExtension = extension_size ? reinterpret_cast<char*>(d) + head : nullptr;
    d->DeviceType = type;
    // IoAttachDeviceToDeviceStack raises this for devices attached above others.
    d->StackSize = 1;
    d->AlignmentRequirement = 0;
    KeInitializeDeviceQueue(&d->DeviceQueue);
    d->KernelPrivate = rec;
    {
        // Pushed at the head of the driver's list, so the newest device comes first.
        std::lock_guard<std::recursive_mutex> g(object_lock());
        d->NextDevice = driver->DeviceObject;
        driver->DeviceObject = d;
    }
    live().devices++;
    *device = d;
    return STATUS_SUCCESS;
}

// The faults for attachments are reported but deletion goes on. The name, the driver-list entry
// and the shutdown registration are removed at once. The memory is freed now only with no open
// file and no reference; otherwise it is freed by the last device_file_closed or
// device_dereference.
NTKERNELAPI void IoDeleteDevice(PDEVICE_OBJECT device) {
    bool free_now;
    {
        std::lock_guard<std::recursive_mutex> g(object_lock());
        DeviceRecord* rec = record(device);
        if (!rec || rec->deleted) {
            fault("IoDeleteDevice of a device that was deleted already");
            return;
        }
        if (device->AttachedDevice) fault("IoDeleteDevice of a device with another device attached on top");
        if (device->AttachedTo) fault("IoDeleteDevice of a device still attached to a lower device");
        if (!rec->name.empty()) name_remove_device(rec->name);
        // Walking a pointer to the link unlinks the head and inner entries the same way.
        for (PDEVICE_OBJECT* p = &device->DriverObject->DeviceObject; *p; p = &(*p)->NextDevice)
            if (*p == device) {
                *p = device->NextDevice;
                break;
            }
        auto& sd = names().shutdown;
        sd.erase(std::remove(sd.begin(), sd.end(), device), sd.end());
        rec->deleted = true;
        free_now = claim_free_locked(device);
    }
    if (free_now) free_device(device);
}

// Attaches above whatever is already on top of target's stack, not necessarily target itself. The
// source gets one stack location more than that top: a top with StackSize 2 gives 3. Returns null
// when the top device is deleted.
NTKERNELAPI PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target) {
    std::lock_guard<std::recursive_mutex> g(object_lock());
    PDEVICE_OBJECT top = attached_top(target);
    if (record(top)->deleted) return nullptr;
    top->AttachedDevice = source;
    source->AttachedTo = top;
    source->StackSize = static_cast<CCHAR>(top->StackSize + 1);
    return top;
}

// `target` is the lower device; both links between it and the device above it are cleared.
NTKERNELAPI void IoDetachDevice(PDEVICE_OBJECT target) {
    std::lock_guard<std::recursive_mutex> g(object_lock());
    PDEVICE_OBJECT upper = target->AttachedDevice;
    if (!upper) {
        fault("IoDetachDevice of a device that has nothing attached");
        return;
    }
    upper->AttachedTo = nullptr;
    target->AttachedDevice = nullptr;
}

NTKERNELAPI PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT device) {
    // attached_top releases the object lock before the reference is taken.
    PDEVICE_OBJECT top = attached_top(device);
    ObReferenceObject(top);
    return top;
}

NTKERNELAPI NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING link, PUNICODE_STRING target) {
    if (!link || !target || !link->Buffer || !target->Buffer) return STATUS_INVALID_PARAMETER;
    std::lock_guard<std::recursive_mutex> g(object_lock());
    std::u16string n = normal_name(from_unicode(link));
    // A name used by either a link or a device collides.
    if (names().links.count(n) || names().devices.count(n)) return STATUS_OBJECT_NAME_COLLISION;
    names().links[n] = from_unicode(target);
    return STATUS_SUCCESS;
}

NTKERNELAPI NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING link) {
    if (!link || !link->Buffer) return STATUS_INVALID_PARAMETER;
    std::lock_guard<std::recursive_mutex> g(object_lock());
    // erase returns how many entries went, 0 or 1.
    return names().links.erase(normal_name(from_unicode(link))) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

namespace {
// The usual braced GUID form in lowercase hex: 38 characters plus the nul fit in 40.
std::u16string guid_string(const GUID& g) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return to_u16(buf);
}
}  // namespace

// The link name is "\DosDevices\" followed by the instance path (with '#' for '\') and the
// interface class; its registry key under DeviceClasses is "##.#" followed by the same.
NTKERNELAPI NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT physical_device, const GUID* interface_class,
                                               PUNICODE_STRING reference, PUNICODE_STRING link_name) {
    if (!physical_device || !interface_class || !link_name) return STATUS_INVALID_PARAMETER;
    // For example, an instance path "ROOT\X\0000" becomes "ROOT#X#0000", followed by "#" and the
    // braced class. A non-empty reference string is appended after a backslash.
    std::u16string instance = pnp_instance_path(physical_device);
    if (instance.empty()) return STATUS_INVALID_DEVICE_REQUEST;
    for (auto& c : instance)
        if (c == u'\\') c = u'#';
    std::u16string klass = guid_string(*interface_class);
    std::u16string tail = instance + u"#" + klass;
    if (reference && reference->Buffer && reference->Length) tail += u"\\" + from_unicode(reference);
    std::u16string link = u"\\DosDevices\\" + tail;
    reg_create_key(u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\DeviceClasses\\" + klass + u"\\##.#" +
                   tail);
    std::size_t bytes = link.size() * sizeof(WCHAR);
    // The name is nul-terminated. Length excludes the terminator and MaximumLength includes it.
    auto* buf = static_cast<PWSTR>(pool_alloc(PagedPool, bytes + sizeof(WCHAR), 0x4c6e6b49));
    if (!buf) return STATUS_INSUFFICIENT_RESOURCES;
    memcpy(buf, link.data(), bytes);
    buf[link.size()] = 0;
    link_name->Buffer = buf;
    link_name->Length = static_cast<USHORT>(bytes);
    link_name->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
    std::lock_guard<std::recursive_mutex> g(object_lock());
    // Registration creates no link; IoSetDeviceInterfaceState does. Registering the same link
    // again replaces the physical device and keeps the enabled flag.
    auto& entry = names().interfaces[normal_name(link)];
    entry.physical = physical_device;
    return STATUS_SUCCESS;
}

NTKERNELAPI NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING link_name, BOOLEAN enable) {
    if (!link_name || !link_name->Buffer) return STATUS_INVALID_PARAMETER;
    std::lock_guard<std::recursive_mutex> g(object_lock());
    std::u16string n = normal_name(from_unicode(link_name));
    auto it = names().interfaces.find(n);
    if (it == names().interfaces.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
    // Enabling points the link at the physical device's own name. Asking for the state it already
    // has changes nothing and succeeds.
    if (enable && !it->second.enabled) {
        DeviceRecord* rec = record(it->second.physical);
        if (!rec || rec->deleted) return STATUS_INVALID_DEVICE_STATE;
        names().links[n] = rec->name;
        it->second.enabled = true;
    } else if (!enable && it->second.enabled) {
        names().links.erase(n);
        it->second.enabled = false;
    }
    return STATUS_SUCCESS;
}

NTKERNELAPI NTSTATUS IoRegisterShutdownNotification(PDEVICE_OBJECT device) {
    std::lock_guard<std::recursive_mutex> g(object_lock());
    // Duplicates are not checked; each registration adds an entry.
    names().shutdown.push_back(device);
    return STATUS_SUCCESS;
}

NTKERNELAPI void IoUnregisterShutdownNotification(PDEVICE_OBJECT device) {
    std::lock_guard<std::recursive_mutex> g(object_lock());
    auto& sd = names().shutdown;
    sd.erase(std::remove(sd.begin(), sd.end(), device), sd.end());
}

NTKERNELAPI NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT physical_device, DEVICE_REGISTRY_PROPERTY property,
                                         ULONG buffer_length, PVOID buffer, PULONG result_length) {
    // An unknown property returns STATUS_INVALID_PARAMETER_2 before the instance path is checked.
    if (!physical_device || !result_length) return STATUS_INVALID_PARAMETER;
    std::u16string value;
    switch (property) {
    case DevicePropertyDeviceDescription:
        value = pnp_description(physical_device);
        break;
    case DevicePropertyHardwareID:
        value = pnp_instance_path(physical_device);
        break;
    case DevicePropertyDriverKeyName:
        value = std::u16string(kClassGuid) + u"\\" + pnp_driver_key(physical_device);
        break;
    default:
        return STATUS_INVALID_PARAMETER_2;
    }
    if (pnp_instance_path(physical_device).empty()) return STATUS_INVALID_DEVICE_REQUEST;
    // The size includes the terminator: a 10-character value needs 22 bytes. It is reported even
    // when the buffer is too small.
    ULONG bytes = static_cast<ULONG>((value.size() + 1) * sizeof(WCHAR));
    *result_length = bytes;
    if (buffer_length < bytes || !buffer) return STATUS_BUFFER_TOO_SMALL;
    memcpy(buffer, value.c_str(), bytes);
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------
// Requests

NTKERNELAPI USHORT IoSizeOfIrp(CCHAR stack_size) { return static_cast<USHORT>(irp_bytes(stack_size)); }

// Zeroes packet_size bytes, then sets up the request as a freshly zeroed one.
NTKERNELAPI void IoInitializeIrp(PIRP irp, USHORT packet_size, CCHAR stack_size) {
    memset(static_cast<void*>(irp), 0, packet_size);
    initialize_zeroed_irp(irp, packet_size, stack_size);
}

namespace plat::kernel::detail {
// Both the location number and the pointer start one past the last location, and IoCallDriver
// moves them down before use. With stack 2, the location starts at 3 pointing at stack[2], and the
// first call makes it 2 at stack[1].
void initialize_zeroed_irp(PIRP irp, USHORT packet_size, CCHAR stack_size) {
    irp->Type = IO_TYPE_IRP;
    irp->Size = packet_size;
    irp->StackCount = stack_size;
    irp->CurrentLocation = static_cast<CCHAR>(stack_size + 1);
    InitializeListHead(&irp->ThreadListEntry);
    irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + stack_size;
}
}  // namespace plat::kernel::detail

// A Driver-kind request: the driver frees it with IoFreeIrp, not through references.
NTKERNELAPI PIRP IoAllocateIrp(CCHAR stack_size, BOOLEAN) { return allocate_irp(stack_size, IrpKind::Driver); }

// AllocationFlags survive the reinitialization. The header's kind, references and room are left as
// they were.
NTKERNELAPI void IoReuseIrp(PIRP irp, NTSTATUS status) {
    if (!check_irp(irp, "IoReuseIrp")) return;
    IrpHeader* h = header(irp);
    // After a completion routine took the request back (STATUS_MORE_PROCESSING_REQUIRED)
    // it is the owner's again; only a request in the middle of completion is refused.
    if (h->state == kCompleting) fault("IoReuseIrp of a request being completed");
    UCHAR flags = irp->AllocationFlags;
    IoInitializeIrp(irp, irp->Size, irp->StackCount);
    irp->AllocationFlags = flags;
    irp->IoStatus.Status = status;
    h->state = kIdle;
}

// Goes straight to free_irp_memory and does not look at the reference count.
NTKERNELAPI void IoFreeIrp(PIRP irp) {
    if (!check_irp(irp, "IoFreeIrp")) return;
    IrpHeader* h = header(irp);
    if (h->kind != IrpKind::Driver) {
        fault("IoFreeIrp of a request the I/O manager owns");
        return;
    }
    if (h->state == kCompleting) fault("IoFreeIrp of a request being completed");
    free_irp_memory(irp);
}

// Buffered: one zeroed system buffer of max(input, output), with the input copied in; finish
// copies the output back. Direct: the input goes in a system buffer and the output is described by
// an MDL on the request. Any other method passes the raw pointers. If a buffer cannot be
// allocated, the request is freed and null returned.
NTKERNELAPI PIRP IoBuildDeviceIoControlRequest(ULONG code, PDEVICE_OBJECT device, PVOID input, ULONG input_length,
                                               PVOID output, ULONG output_length, BOOLEAN internal, PKEVENT event,
                                               PIO_STATUS_BLOCK status) {
    // One stack location per device in the target's stack, from its StackSize.
    PIRP irp = allocate_irp(device->StackSize, IrpKind::Built);
    if (!irp) return nullptr;
    IrpHeader* h = header(irp);
    switch (METHOD_FROM_CTL_CODE(code)) {
    case METHOD_BUFFERED: {
        // Input 16 and output 64 give one 64-byte buffer.
        ULONG n = input_length > output_length ? input_length : output_length;
        if (n) {
            void* sb = pool_alloc(NonPagedPool, n, 0x66754249);
            if (!sb) {
                free_irp_memory(irp);
                return nullptr;
            }
            memset(sb, 0, n);
            if (input && input_length) memcpy(sb, input, input_length);
            irp->AssociatedIrp.SystemBuffer = sb;
            irp->Flags = IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
            if (output && output_length) irp->Flags |= IRP_INPUT_OPERATION;
        }
        h->output = output;
        h->output_length = output_length;
        break;
    }
    case METHOD_IN_DIRECT:
    case METHOD_OUT_DIRECT:
        if (input && input_length) {
            void* sb = pool_alloc(NonPagedPool, input_length, 0x66754249);
            if (!sb) {
                free_irp_memory(irp);
                return nullptr;
            }
            memcpy(sb, input, input_length);
            irp->AssociatedIrp.SystemBuffer = sb;
            irp->Flags = IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
        }
        if (output && output_length) {
            PMDL mdl = IoAllocateMdl(output, output_length, FALSE, FALSE, irp);
            if (mdl) MmBuildMdlForNonPagedPool(mdl);
        }
        break;
    default:
        irp->UserBuffer = output;
        break;
    }
    // IoCallDriver makes the next location current, so the parameters are written there.
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = internal ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = code;
    next->Parameters.DeviceIoControl.InputBufferLength = input_length;
    next->Parameters.DeviceIoControl.OutputBufferLength = output_length;
    if (METHOD_FROM_CTL_CODE(code) == METHOD_NEITHER) next->Parameters.DeviceIoControl.Type3InputBuffer = input;
    irp->UserIosb = status;
    irp->UserEvent = event;
    irp->RequestorMode = KernelMode;
    irp->Tail.Overlay.Thread = KeGetCurrentThread();
    return irp;
}

// Returns whatever the dispatch returns. Each call uses one stack location and records the device
// in it before the dispatch runs.
NTKERNELAPI NTSTATUS IoCallDriver(PDEVICE_OBJECT device, PIRP irp) {
    if (!check_irp(irp, "IoCallDriver")) return STATUS_INVALID_PARAMETER;
    if (irql() > DISPATCH_LEVEL) faultf("IoCallDriver at IRQL %u", irql());
    if (!device || !device->DriverObject) {
        fault("IoCallDriver to no device");
        return STATUS_INVALID_PARAMETER;
    }
    irp->CurrentLocation--;
    // With StackCount 1, the first call reaches location 1; a second call from inside the dispatch
    // would reach 0 and is refused.
    if (irp->CurrentLocation <= 0) {
        fault("IoCallDriver with no stack location left");
        return STATUS_INVALID_PARAMETER;
    }
    irp->Tail.Overlay.CurrentStackLocation--;
    PIO_STACK_LOCATION stack = irp->Tail.Overlay.CurrentStackLocation;
    stack->DeviceObject = device;
    header(irp)->state.store(kSent, std::memory_order_release);
    PDRIVER_DISPATCH dispatch = device->DriverObject->MajorFunction[stack->MajorFunction];
    if (!dispatch) {
        faultf("driver has no dispatch routine for major function 0x%02x", stack->MajorFunction);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return dispatch(device, irp);
}

// Unwinds from the current location upward, running each completion routine whose control flags
// match. A routine that returns STATUS_MORE_PROCESSING_REQUIRED ends the unwind and leaves the
// request with its owner. After the last location, finish runs.
NTKERNELAPI void IoCompleteRequest(PIRP irp, CCHAR) {
    if (!check_irp(irp, "IoCompleteRequest")) return;
    IrpHeader* h = header(irp);
    if (irql() > DISPATCH_LEVEL) faultf("IoCompleteRequest at IRQL %u", irql());
    int expected = kSent;
    if (!h->state.compare_exchange_strong(expected, kCompleting)) {
        fault(expected == kIdle ? "IoCompleteRequest of a request that was never sent"
                                : "request completed twice");
        return;
    }
    if (std::atomic_ref<PDRIVER_CANCEL>(irp->CancelRoutine).load() != nullptr)
        fault("request completed with its cancel routine still set");
    if (irp->IoStatus.Status == STATUS_PENDING) fault("request completed with STATUS_PENDING");
    if (irp->CurrentLocation > irp->StackCount) {
        fault("IoCompleteRequest of a request with no current stack location");
        return;
    }
    while (irp->CurrentLocation <= irp->StackCount) {
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
        // Tells a routine whether the location just unwound was marked pending.
        irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) ? TRUE : FALSE;
        PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
        PVOID context = stack->Context;
        UCHAR control = stack->Control;
        stack->Control = 0;
        stack->CompletionRoutine = nullptr;
        stack->Context = nullptr;
        // The location moves up one, so `device` below is the one above, the driver that set the
        // routine; for the top location it is null.
        IoSkipCurrentIrpStackLocation(irp);
        NTSTATUS status = irp->IoStatus.Status;
        bool cancelled = std::atomic_ref<BOOLEAN>(irp->Cancel).load() != FALSE;
        // A success status with only SL_INVOKE_ON_ERROR set skips the routine, unless the request
        // was cancelled and SL_INVOKE_ON_CANCEL is set.
        bool invoke = routine && ((NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                                  (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR)) ||
                                  (cancelled && (control & SL_INVOKE_ON_CANCEL)));
        if (invoke) {
            PDEVICE_OBJECT device =
                irp->CurrentLocation <= irp->StackCount ? IoGetCurrentIrpStackLocation(irp)->DeviceObject : nullptr;
            // The routine may hand the request to another thread that completes it again.
            h->state = kSent;
            NTSTATUS r = routine(device, irp, context);
            // The routine has taken the request back; nothing here may touch it.
            if (r == STATUS_MORE_PROCESSING_REQUIRED) return;
            if (h->magic != kIrpMagic) {
                fault("completion routine freed the request without returning STATUS_MORE_PROCESSING_REQUIRED");
                return;
            }
            expected = kSent;
            if (!h->state.compare_exchange_strong(expected, kCompleting)) {
                fault("request completed again while its completion routine ran");
                return;
            }
        } else if (irp->PendingReturned && irp->CurrentLocation <= irp->StackCount) {
            // No routine ran, so the pending mark is carried up to the next location, the one now
            // current.
            IoMarkIrpPending(irp);
        }
    }
    finish(irp);
}

// An atomic exchange. A null result tells the caller that the routine has already been taken, for
// example by IoCancelIrp.
NTKERNELAPI PDRIVER_CANCEL IoSetCancelRoutine(PIRP irp, PDRIVER_CANCEL routine) {
    return std::atomic_ref<PDRIVER_CANCEL>(irp->CancelRoutine).exchange(routine);
}

NTKERNELAPI void IoAcquireCancelSpinLock(PKIRQL old_irql) { KeAcquireSpinLock(&g_cancel_lock, old_irql); }
NTKERNELAPI void IoReleaseCancelSpinLock(KIRQL old_irql) { KeReleaseSpinLock(&g_cancel_lock, old_irql); }

NTKERNELAPI BOOLEAN IoCancelIrp(PIRP irp) {
    if (!check_irp(irp, "IoCancelIrp")) return FALSE;
    KIRQL old;
    IoAcquireCancelSpinLock(&old);
    // Cancel is set before the routine is taken. A driver that sets its routine later can then see
    // the flag and take the routine back itself.
    std::atomic_ref<BOOLEAN>(irp->Cancel).store(TRUE);
    PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
    if (!routine) {
        IoReleaseCancelSpinLock(old);
        return FALSE;
    }
    // The cancel routine receives the IRQL saved when the cancel lock was taken and must release
    // the lock with it.
    irp->CancelIrql = old;
    PDEVICE_OBJECT device =
        irp->CurrentLocation <= irp->StackCount ? IoGetCurrentIrpStackLocation(irp)->DeviceObject : nullptr;
    routine(device, irp);  // releases the cancel spin lock
    return TRUE;
}

// ---------------------------------------------------------------------------------------
// Device queue and StartIo

NTKERNELAPI void KeInitializeDeviceQueue(PKDEVICE_QUEUE queue) {
    queue->Type = 20;
    queue->Size = sizeof(KDEVICE_QUEUE);
    InitializeListHead(&queue->DeviceListHead);
    KeInitializeSpinLock(&queue->Lock);
    // Busy is FALSE while no entry is being processed; the next insertion then runs at once
    // instead of queuing.
    queue->Busy = FALSE;
}

namespace {
// Raises to DISPATCH_LEVEL, or stays at a higher level, for the queue's spin lock, and restores
// the old level when the scope ends.
struct QueueLock {
    PKDEVICE_QUEUE q;
    KIRQL old;
    explicit QueueLock(PKDEVICE_QUEUE queue) : q(queue) {
        raise_to(irql() > DISPATCH_LEVEL ? irql() : DISPATCH_LEVEL, &old);
        spin_acquire(&q->Lock);
    }
    ~QueueLock() {
        spin_release(&q->Lock);
        lower_to(old);
    }
};
}  // namespace

// On an idle queue the entry is not queued: the queue is marked busy and FALSE tells the caller to
// process the entry itself.
NTKERNELAPI BOOLEAN KeInsertDeviceQueue(PKDEVICE_QUEUE queue, PKDEVICE_QUEUE_ENTRY entry) {
    QueueLock g(queue);
    if (!queue->Busy) {
        queue->Busy = TRUE;
        entry->Inserted = FALSE;
        return FALSE;
    }
    InsertTailList(&queue->DeviceListHead, &entry->DeviceListEntry);
    entry->Inserted = TRUE;
    return TRUE;
}

// Kept in ascending key order, with equal keys after existing ones. With keys 1, 3, 3, 5, a new 3
// goes before 5.
NTKERNELAPI BOOLEAN KeInsertByKeyDeviceQueue(PKDEVICE_QUEUE queue, PKDEVICE_QUEUE_ENTRY entry, ULONG key) {
    QueueLock g(queue);
    entry->SortKey = key;
    if (!queue->Busy) {
        queue->Busy = TRUE;
        entry->Inserted = FALSE;
        return FALSE;
    }
    PLIST_ENTRY pos = queue->DeviceListHead.Flink;
    while (pos != &queue->DeviceListHead &&
           CONTAINING_RECORD(pos, KDEVICE_QUEUE_ENTRY, DeviceListEntry)->SortKey <= key)
        pos = pos->Flink;
    // In the circular list this inserts just before `pos`; when `pos` is the head, that is the
    // end.
    InsertTailList(pos, &entry->DeviceListEntry);  // before `pos`
    entry->Inserted = TRUE;
    return TRUE;
}

// An empty queue turns Busy off and returns null. Otherwise Busy stays TRUE for the entry
// returned.
NTKERNELAPI PKDEVICE_QUEUE_ENTRY KeRemoveDeviceQueue(PKDEVICE_QUEUE queue) {
    QueueLock g(queue);
    if (IsListEmpty(&queue->DeviceListHead)) {
        queue->Busy = FALSE;
        return nullptr;
    }
    auto* e = CONTAINING_RECORD(RemoveHeadList(&queue->DeviceListHead), KDEVICE_QUEUE_ENTRY, DeviceListEntry);
    e->Inserted = FALSE;
    return e;
}

// An entry never queued, or removed already, is not in the list and gives FALSE.
NTKERNELAPI BOOLEAN KeRemoveEntryDeviceQueue(PKDEVICE_QUEUE queue, PKDEVICE_QUEUE_ENTRY entry) {
    QueueLock g(queue);
    if (!entry->Inserted) return FALSE;
    RemoveEntryList(&entry->DeviceListEntry);
    entry->Inserted = FALSE;
    return TRUE;
}

// The cancel lock is held while the routine is set and the request queued. A request that is not
// queued becomes CurrentIrp and starts at DISPATCH_LEVEL after the lock is released. A queued
// request already cancelled is cancelled here, but only if this thread takes the routine back.
NTKERNELAPI void IoStartPacket(PDEVICE_OBJECT device, PIRP irp, PULONG key, PDRIVER_CANCEL cancel) {
    KIRQL old;
    raise_to(DISPATCH_LEVEL, &old);
    KIRQL cancel_irql;
    IoAcquireCancelSpinLock(&cancel_irql);
    if (cancel) IoSetCancelRoutine(irp, cancel);
    PKDEVICE_QUEUE_ENTRY entry = &irp->Tail.Overlay.DeviceQueueEntry;
    BOOLEAN queued = key ? KeInsertByKeyDeviceQueue(&device->DeviceQueue, entry, *key)
                         : KeInsertDeviceQueue(&device->DeviceQueue, entry);
    if (!queued) {
        device->CurrentIrp = irp;
        IoReleaseCancelSpinLock(cancel_irql);
        device->DriverObject->DriverStartIo(device, irp);
    } else if (cancel && std::atomic_ref<BOOLEAN>(irp->Cancel).load() && IoSetCancelRoutine(irp, nullptr)) {
        // Cancelled before its cancel routine was set: cancel it now.
        irp->CancelIrql = cancel_irql;
        // The cancel routine releases the cancel lock.
        cancel(device, irp);
    } else {
        IoReleaseCancelSpinLock(cancel_irql);
    }
    lower_to(old);
}

// CurrentIrp is cleared first. On an empty queue it stays null and Busy goes off. StartIo runs
// after the cancel lock is released.
NTKERNELAPI void IoStartNextPacket(PDEVICE_OBJECT device, BOOLEAN cancelable) {
    KIRQL old;
    raise_to(irql() > DISPATCH_LEVEL ? irql() : DISPATCH_LEVEL, &old);
    KIRQL cancel_irql = DISPATCH_LEVEL;
    if (cancelable) IoAcquireCancelSpinLock(&cancel_irql);
    device->CurrentIrp = nullptr;
    PKDEVICE_QUEUE_ENTRY e = KeRemoveDeviceQueue(&device->DeviceQueue);
    PIRP irp = e ? CONTAINING_RECORD(e, IRP, Tail.Overlay.DeviceQueueEntry) : nullptr;
    if (irp) device->CurrentIrp = irp;
    if (cancelable) IoReleaseCancelSpinLock(cancel_irql);
    if (irp) device->DriverObject->DriverStartIo(device, irp);
    lower_to(old);
}

NTKERNELAPI void IoInitializeDpcRequest(PDEVICE_OBJECT device, PIO_DPC_ROUTINE routine) {
    device->DpcForIsr = routine;
    KeInitializeDpc(&device->Dpc, io_dpc_thunk, device);
}

// The request and context become the DPC's two arguments, which io_dpc_thunk passes to DpcForIsr.
NTKERNELAPI void IoRequestDpc(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
    KeInsertQueueDpc(&device->Dpc, irp, context);
}

// ---------------------------------------------------------------------------------------
// Memory descriptor lists

NTKERNELAPI PMDL IoAllocateMdl(PVOID va, ULONG length, BOOLEAN secondary, BOOLEAN, PIRP irp) {
    // The address splits into a 4 KiB page base and an offset: 0x12345 gives StartVa 0x12000 and
    // ByteOffset 0x345. A secondary MDL is appended at the end of the request's chain, or becomes
    // its first if the chain is empty.
    auto* mdl = static_cast<PMDL>(std::calloc(1, sizeof(MDL)));
    if (!mdl) return nullptr;
    auto a = reinterpret_cast<std::uintptr_t>(va);
    mdl->Size = sizeof(MDL);
    mdl->ByteOffset = static_cast<ULONG>(a & 0xFFFu);
    mdl->StartVa = reinterpret_cast<PVOID>(a & ~static_cast<std::uintptr_t>(0xFFF));
    mdl->ByteCount = length;
    if (irp) {
        if (!secondary || !irp->MdlAddress) {
            irp->MdlAddress = mdl;
        } else {
            PMDL m = irp->MdlAddress;
            while (m->Next) m = m->Next;
            m->Next = mdl;
        }
    }
    live().mdls++;
    return mdl;
}

// A null MDL is ignored.
NTKERNELAPI void IoFreeMdl(PMDL mdl) {
    if (!mdl) return;
    live().mdls--;
    std::free(mdl);
}

NTKERNELAPI void MmBuildMdlForNonPagedPool(PMDL mdl) {
    mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
    // The system address is the caller's own address: StartVa plus ByteOffset.
    mdl->MappedSystemVa = static_cast<char*>(mdl->StartVa) + mdl->ByteOffset;
}
// Only flags change; no pages are locked.
NTKERNELAPI void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE, LOCK_OPERATION) { mdl->MdlFlags |= MDL_PAGES_LOCKED; }
NTKERNELAPI void MmUnlockPages(PMDL mdl) { mdl->MdlFlags &= static_cast<CSHORT>(~MDL_PAGES_LOCKED); }
NTKERNELAPI PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG) {
    mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
    // Returns the buffer's own address, as MmBuildMdlForNonPagedPool does.
    return static_cast<char*>(mdl->StartVa) + mdl->ByteOffset;
}

// ---------------------------------------------------------------------------------------
// Power manager

NTKERNELAPI NTSTATUS PoCallDriver(PDEVICE_OBJECT device, PIRP irp) { return IoCallDriver(device, irp); }
NTKERNELAPI void PoStartNextPowerIrp(PIRP) {}
// Remembers the last state per device and state type, keyed by the device pointer. The first call
// for a pair returns a zeroed POWER_STATE. The map is made with new and never destroyed.
NTKERNELAPI POWER_STATE PoSetPowerState(PDEVICE_OBJECT device, POWER_STATE_TYPE type, POWER_STATE state) {
    static std::mutex m;
    static auto& states = *new std::map<std::pair<PDEVICE_OBJECT, int>, POWER_STATE>;
    std::lock_guard<std::mutex> g(m);
    auto key = std::make_pair(device, static_cast<int>(type));
    POWER_STATE prev{};
    auto it = states.find(key);
    if (it != states.end()) prev = it->second;
    states[key] = state;
    return prev;
}
