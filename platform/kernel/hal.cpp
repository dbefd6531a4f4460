// The hardware abstraction layer: mapped I/O space, port and register access routed to the
// board window that decodes the address, and interrupts raised by board models.
#include <linux/membarrier.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <shared_mutex>
#include <thread>

#include "kernel/internal.h"

namespace plat::kernel::detail {
namespace {

struct Mapping {
    std::uintptr_t va = 0;      // first byte handed out
    std::uintptr_t region = 0;  // the reserved pages
    std::size_t region_length = 0;
    std::size_t length = 0;
    std::uint64_t physical = 0;
};

struct Hal {
    std::shared_mutex m;
    std::map<std::uint64_t, Decoder> ports;     // by first port
    std::map<std::uint64_t, Decoder> memory;    // by first physical address
    std::map<std::uintptr_t, Mapping> mappings;  // by first byte handed out
};

Hal& hal() {
    static auto& h = *new Hal;
    return h;
}

bool overlaps(const std::map<std::uint64_t, Decoder>& m, std::uint64_t start, std::uint64_t length) {
    for (const auto& [s, d] : m)
        if (start < s + d.length && s < start + length) return true;
    return false;
}

const Decoder* find_decoder(const std::map<std::uint64_t, Decoder>& m, std::uint64_t address, unsigned width) {
    auto it = m.upper_bound(address);
    if (it == m.begin()) return nullptr;
    --it;
    const Decoder& d = it->second;
    if (address + width > d.start + d.length) return nullptr;
    return &d;
}

enum class Space { Port, Register };

// ---- decoding cache
//
// Each thread keeps the last window it reached in each space, tagged with the decoding
// generation it was read under; any change of the decoders or mappings moves the
// generation on, so a stale entry is never used. The cache holds plain pointers: a thread
// announces the generation it works under for the length of each access, and a change
// that may end a board's life waits until no thread still works under an older one.

std::atomic<std::uint64_t> g_decoding_generation{1};

struct HalAccessSlot {
    std::atomic<std::uint64_t> generation{0};  // 0 while its thread is outside every access
    std::atomic<bool> taken{false};
    HalAccessSlot* next = nullptr;
};
std::atomic<HalAccessSlot*> g_hal_slots{nullptr};  // grows only; slots of ended threads are reused

// Addresses [first, first + length) of one space reach `window`; the window offset of an
// address is address + delta (modulo 2^64).
struct HalCachedWindow {
    std::uint64_t generation = 0;
    std::uintptr_t first = 0, length = 0;
    std::uint64_t delta = 0;
    plat::hw::Window* window = nullptr;
    const std::atomic<bool>* gone = nullptr;
};

// Everything the HAL keeps per thread, in one block of constant-initialised storage that
// needs no guard on access.
struct HalThread {
    HalAccessSlot* slot = nullptr;
    int scope_depth = 0;  // HAL scopes: interrupts raised inside wait for the outermost
    bool any_pending = false;  // t_pending holds vectors
    HalCachedWindow ports, registers;
    // The windows used before the cached ones, a few per space: a thread that serves a few
    // boards in turn finds each board's window here without the decoding's lock.
    static constexpr unsigned kRecent = 3;
    HalCachedWindow recent_ports[kRecent], recent_registers[kRecent];
};
// Initial-exec: reached without a call on every register access. The block is small enough
// for the static TLS room the loader keeps for libraries loaded at run time.
[[gnu::tls_model("initial-exec")]] thread_local HalThread t_hal;

// Gives the thread's slot back when the thread ends.
struct HalSlotRelease {
    ~HalSlotRelease() {
        if (t_hal.slot) t_hal.slot->taken.store(false, std::memory_order_release);
        t_hal.slot = nullptr;
    }
};
thread_local HalSlotRelease t_hal_slot_release;

HalAccessSlot* acquire_hal_slot() {
    (void)&t_hal_slot_release;  // registers the release at thread end
    for (HalAccessSlot* s = g_hal_slots.load(std::memory_order_acquire); s; s = s->next) {
        bool expected = false;
        if (!s->taken.load(std::memory_order_relaxed) && s->taken.compare_exchange_strong(expected, true))
            return t_hal.slot = s;
    }
    auto* s = new HalAccessSlot();  // lives as long as the process
    s->taken.store(true, std::memory_order_relaxed);
    s->next = g_hal_slots.load(std::memory_order_relaxed);
    while (!g_hal_slots.compare_exchange_weak(s->next, s, std::memory_order_release, std::memory_order_relaxed)) {
    }
    return t_hal.slot = s;
}

// Moves the generation on after a change of the decoding and waits until every other
// thread has left the accesses it began under an older generation.
// Where the system lets the process put every one of its running threads through a full
// barrier on demand, a thread announces its generation with a plain store and the rare
// change of the decoding pays for the barrier instead of every access. Elsewhere each
// announcement is a full barrier itself.
bool register_decoding_barrier() {
    return syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}
const bool g_decoding_barrier = register_decoding_barrier();

void retire_decoding() {
    const std::uint64_t now = g_decoding_generation.fetch_add(1) + 1;
    if (g_decoding_barrier) syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
    for (HalAccessSlot* s = g_hal_slots.load(std::memory_order_acquire); s; s = s->next) {
        if (s == t_hal.slot) continue;
        for (;;) {
            const std::uint64_t g = s->generation.load();
            if (g == 0 || g >= now) break;
            std::this_thread::yield();
        }
    }
}

void bump_decoding_generation() { g_decoding_generation.fetch_add(1); }

// The thread's access under the current generation: announced on entry, cleared on exit.
// A slot announcing a generation marks its thread inside an access (generations start at
// 1), so an access made from inside another (a window that reaches another) finds the
// outer one's generation there and works under it.
class HalAccessPin {
public:
    [[gnu::always_inline]] explicit HalAccessPin(HalThread& t) : slot_(t.slot ? t.slot : acquire_hal_slot()) {
        generation_ = slot_->generation.load(std::memory_order_relaxed);
        outer_ = generation_ == 0;
        if (!outer_) return;
        generation_ = g_decoding_generation.load();
        for (;;) {
            if (g_decoding_barrier) {
                slot_->generation.store(generation_, std::memory_order_relaxed);
                std::atomic_signal_fence(std::memory_order_seq_cst);
            } else {
                slot_->generation.store(generation_);
            }
            const std::uint64_t again = g_decoding_generation.load();
            if (again == generation_) break;
            generation_ = again;
        }
    }
    [[gnu::always_inline]] ~HalAccessPin() {
        if (outer_) slot_->generation.store(0, std::memory_order_release);
    }
    HalAccessPin(const HalAccessPin&) = delete;
    HalAccessPin& operator=(const HalAccessPin&) = delete;
    std::uint64_t generation() const { return generation_; }

private:
    HalAccessSlot* slot_;
    std::uint64_t generation_;
    bool outer_;
};

// A HAL scope over the thread's block; the outermost delivers the interrupts raised inside.
class HalScopeOf {
public:
    [[gnu::always_inline]] explicit HalScopeOf(HalThread& t) : t_(t) { ++t.scope_depth; }
    [[gnu::always_inline]] ~HalScopeOf() {
        if (--t_.scope_depth == 0 && t_.any_pending) deliver_pending_interrupts();
    }
    HalScopeOf(const HalScopeOf&) = delete;
    HalScopeOf& operator=(const HalScopeOf&) = delete;

private:
    HalThread& t_;
};

// Fills `c` for the window that decodes the access; false (after a fault) when nothing
// decodes it. Taken only when the thread's cache misses, so it stays out of the line of
// the accesses that hit.
[[gnu::noinline, gnu::cold]] bool decode_window(Space space, std::uintptr_t address, unsigned width,
                                               std::uint64_t generation, HalCachedWindow& c) {
    c.generation = 0;
    std::shared_lock<std::shared_mutex> g(hal().m);
    std::uint64_t physical;
    const Decoder* d;
    if (space == Space::Port) {
        physical = address;
        d = find_decoder(hal().ports, physical, width);
        if (!d) {
            g.unlock();
            faultf("port access at 0x%lx (width %u) outside every board window", static_cast<unsigned long>(address), width);
            return false;
        }
        c.first = static_cast<std::uintptr_t>(d->start);
        c.length = d->length;
        c.delta = 0 - d->start;
    } else {
        auto it = hal().mappings.upper_bound(address);
        bool mapped = false;
        if (it != hal().mappings.begin()) {
            --it;
            mapped = address >= it->second.va && address + width <= it->second.va + it->second.length;
        }
        if (!mapped) {
            g.unlock();
            faultf("register access at %p (width %u) outside every mapped window", reinterpret_cast<void*>(address), width);
            return false;
        }
        const Mapping& m = it->second;
        physical = m.physical + (address - m.va);
        d = find_decoder(hal().memory, physical, width);
        if (!d) {
            g.unlock();
            faultf("register access at physical 0x%llx (width %u) outside every board window",
                   static_cast<unsigned long long>(physical), width);
            return false;
        }
        // The part of the mapping that the window decodes.
        const std::uint64_t lo = std::max(m.physical, d->start);
        const std::uint64_t hi = std::min(m.physical + m.length, d->start + d->length);
        c.first = static_cast<std::uintptr_t>(m.va + (lo - m.physical));
        c.length = static_cast<std::uintptr_t>(hi - lo);
        c.delta = m.physical - m.va - d->start;
    }
    c.window = d->window;
    c.gone = d->gone.get();
    c.generation = generation;
    return true;
}

[[gnu::always_inline]] inline bool window_covers(const HalCachedWindow& c, std::uintptr_t address, unsigned width,
                                                 std::uint64_t generation) {
    const std::uintptr_t at = address - c.first;  // past the window when below it, too
    return c.generation == generation && at < c.length && c.length - at >= width;
}

// Fills the cached window `c` for an access it does not cover: from the thread's recent
// windows when one of them does, else by decoding. Either way what `c` held becomes the
// latest of the recent ones.
[[gnu::noinline]] bool refill_window(HalThread& t, Space space, std::uintptr_t address, unsigned width,
                                     std::uint64_t generation, HalCachedWindow& c) {
    HalCachedWindow* const recent = space == Space::Port ? t.recent_ports : t.recent_registers;
    HalCachedWindow* const end = recent + HalThread::kRecent;
    // The recent windows stay in the order of their use, the latest first; when none covers
    // the access, the one used least lately makes room.
    HalCachedWindow* found = std::find_if(
        recent, end, [&](const HalCachedWindow& w) { return window_covers(w, address, width, generation); });
    const bool hit = found != end;
    if (!hit) --found;
    std::swap(c, *found);
    std::rotate(recent, found, found + 1);
    return hit || decode_window(space, address, width, generation, c);
}

// The window of an access, from the cache when it still holds; null when nothing decodes
// the access or its board is gone.
template <Space S, unsigned W>
[[gnu::always_inline]] inline plat::hw::Window* route_access(HalThread& t, std::uintptr_t address,
                                                             const HalAccessPin& pin) {
    HalCachedWindow& c = S == Space::Port ? t.ports : t.registers;
    if (!window_covers(c, address, W, pin.generation()) && !refill_window(t, S, address, W, pin.generation(), c))
        return nullptr;
    if (c.gone->load(std::memory_order_relaxed)) return nullptr;
    return c.window;
}

template <unsigned W>
constexpr std::uint32_t kAllOnes = W == 4 ? 0xFFFFFFFFu : W == 2 ? 0xFFFFu : 0xFFu;

// Inlined into each exported access, so that an access is one call from the driver.
template <Space S, unsigned W>
[[gnu::always_inline]] inline std::uint32_t access_read(std::uintptr_t address) {
    HalThread& t = t_hal;
    HalScopeOf scope(t);
    HalAccessPin pin(t);
    plat::hw::Window* window = route_access<S, W>(t, address, pin);
    if (!window) return kAllOnes<W>;
    const auto offset = static_cast<std::uint32_t>(address + (S == Space::Port ? t.ports : t.registers).delta);
    return window->read(offset, W) & kAllOnes<W>;
}

// Inlined into each exported access, so that an access is one call from the driver.
template <Space S, unsigned W>
[[gnu::always_inline]] inline void access_write(std::uintptr_t address, std::uint32_t value) {
    HalThread& t = t_hal;
    HalScopeOf scope(t);
    HalAccessPin pin(t);
    plat::hw::Window* window = route_access<S, W>(t, address, pin);
    if (!window) return;
    const auto offset = static_cast<std::uint32_t>(address + (S == Space::Port ? t.ports : t.registers).delta);
    window->write(offset, W, value & kAllOnes<W>);
}

// ---- interrupts

struct InterruptObject {
    PKSERVICE_ROUTINE routine = nullptr;
    PVOID context = nullptr;
    ULONG vector = 0;
    KIRQL irql = 0;
    KIRQL sync_irql = 0;
    KINTERRUPT_MODE mode = LevelSensitive;
    bool shared = false;
    KSPIN_LOCK own_lock = 0;
    PKSPIN_LOCK lock = nullptr;
    bool connected = true;  // guarded by *lock
};

struct Vectors {
    std::mutex m;
    std::map<ULONG, std::vector<std::shared_ptr<InterruptObject>>> connected;
};
Vectors& vectors() {
    static auto& v = *new Vectors;
    return v;
}

thread_local std::vector<ULONG> t_pending;

bool vector_irql(ULONG vector, KIRQL* level, std::vector<std::shared_ptr<InterruptObject>>* objects) {
    std::lock_guard<std::mutex> g(vectors().m);
    auto it = vectors().connected.find(vector);
    if (it == vectors().connected.end() || it->second.empty()) return false;
    *level = it->second.front()->irql;
    if (objects) *objects = it->second;
    return true;
}

// Runs every routine connected to the vector, each under its interrupt's spin lock at the
// vector's IRQL. Every routine is called, so that shared boards never lose an interrupt.
void deliver(ULONG vector) {
    KIRQL level;
    std::vector<std::shared_ptr<InterruptObject>> objects;
    if (!vector_irql(vector, &level, &objects)) return;
    KIRQL old;
    raise_to(level, &old);
    for (auto& o : objects) {
        spin_acquire(o->lock);
        if (o->connected) o->routine(reinterpret_cast<PKINTERRUPT>(o.get()), o->context);
        spin_release(o->lock);
    }
    lower_to(old);
}

}  // namespace

bool hal_add_decoder(const Decoder& d) {
    std::unique_lock<std::shared_mutex> g(hal().m);
    auto& m = d.port ? hal().ports : hal().memory;
    if (d.length == 0 || overlaps(m, d.start, d.length)) return false;
    m[d.start] = d;
    bump_decoding_generation();
    return true;
}

void hal_remove_decoders(const plat::hw::Board* board) {
    {
        std::unique_lock<std::shared_mutex> g(hal().m);
        for (auto* m : {&hal().ports, &hal().memory})
            for (auto it = m->begin(); it != m->end();)
                it = it->second.board.get() == board ? m->erase(it) : std::next(it);
    }
    retire_decoding();
}

void hal_reset() {
    std::unique_lock<std::shared_mutex> g(hal().m);
    hal().ports.clear();
    hal().memory.clear();
    for (auto& [va, m] : hal().mappings) {
        munmap(reinterpret_cast<void*>(m.region), m.region_length);
        live().mappings--;
    }
    hal().mappings.clear();
    g.unlock();
    retire_decoding();
}

void raise_interrupt(std::uint32_t vector) {
    KIRQL level;
    if (!vector_irql(vector, &level, nullptr)) return;  // nobody listens: the line is ignored
    if (hal_depth() > 0 || irql() >= level) {
        t_pending.push_back(vector);
        t_hal.any_pending = true;
        return;
    }
    deliver(vector);
}

void deliver_pending_interrupts() {
    if (!t_hal.any_pending || t_hal.scope_depth > 0) return;
    for (std::size_t i = 0; i < t_pending.size();) {
        ULONG v = t_pending[i];
        KIRQL level;
        if (!vector_irql(v, &level, nullptr)) {
            t_pending.erase(t_pending.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        if (irql() >= level) {
            ++i;
            continue;
        }
        t_pending.erase(t_pending.begin() + static_cast<std::ptrdiff_t>(i));
        deliver(v);
        i = 0;
    }
    t_hal.any_pending = !t_pending.empty();
}

HalScope::HalScope() { ++t_hal.scope_depth; }
HalScope::~HalScope() {
    HalThread& t = t_hal;
    if (--t.scope_depth == 0 && t.any_pending) deliver_pending_interrupts();
}

int hal_depth() { return t_hal.scope_depth; }

void disconnect_all_interrupts() {
    std::lock_guard<std::mutex> g(vectors().m);
    for (auto& [v, list] : vectors().connected) live().interrupts -= static_cast<std::int64_t>(list.size());
    vectors().connected.clear();
}

}  // namespace plat::kernel::detail

using namespace plat::kernel;
using namespace plat::kernel::detail;

// ---- mapped I/O space

NTKERNELAPI PVOID MmMapIoSpace(PHYSICAL_ADDRESS physical, SIZE_T length, MEMORY_CACHING_TYPE) {
    if (length == 0) return nullptr;
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::uint64_t phys = static_cast<std::uint64_t>(physical.QuadPart);
    std::size_t in_page = static_cast<std::size_t>(phys % page);
    std::size_t region_length = (in_page + length + page - 1) / page * page;
    // Reserved and inaccessible: a direct dereference faults.
    void* region = mmap(nullptr, region_length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED) return nullptr;
    Mapping m;
    m.region = reinterpret_cast<std::uintptr_t>(region);
    m.region_length = region_length;
    m.va = m.region + in_page;
    m.length = length;
    m.physical = phys;
    {
        std::unique_lock<std::shared_mutex> g(hal().m);
        hal().mappings[m.va] = m;
    }
    bump_decoding_generation();
    live().mappings++;
    return reinterpret_cast<PVOID>(m.va);
}

NTKERNELAPI void MmUnmapIoSpace(PVOID base, SIZE_T length) {
    Mapping m;
    {
        std::unique_lock<std::shared_mutex> g(hal().m);
        auto it = hal().mappings.find(reinterpret_cast<std::uintptr_t>(base));
        if (it == hal().mappings.end() || it->second.length != length) {
            g.unlock();
            faultf("MmUnmapIoSpace of %p (%zu bytes), which is not a mapping", base, static_cast<std::size_t>(length));
            return;
        }
        m = it->second;
        hal().mappings.erase(it);
    }
    bump_decoding_generation();
    munmap(reinterpret_cast<void*>(m.region), m.region_length);
    live().mappings--;
}

// ---- ports and registers

#define PORT_ACCESS(NAME_R, NAME_W, T, W)                                                         \
    NTKERNELAPI T NAME_R(T* port) {                                                               \
        return static_cast<T>(access_read<Space::Port, W>(reinterpret_cast<std::uintptr_t>(port))); \
    }                                                                                             \
    NTKERNELAPI void NAME_W(T* port, T value) {                                                   \
        access_write<Space::Port, W>(reinterpret_cast<std::uintptr_t>(port), value);              \
    }
PORT_ACCESS(READ_PORT_UCHAR, WRITE_PORT_UCHAR, UCHAR, 1)
PORT_ACCESS(READ_PORT_USHORT, WRITE_PORT_USHORT, USHORT, 2)
PORT_ACCESS(READ_PORT_ULONG, WRITE_PORT_ULONG, ULONG, 4)
#undef PORT_ACCESS

#define REGISTER_ACCESS(NAME_R, NAME_W, T, W)                                                                     \
    NTKERNELAPI T NAME_R(volatile T* reg) {                                                                       \
        return static_cast<T>(access_read<Space::Register, W>(reinterpret_cast<std::uintptr_t>(reg)));            \
    }                                                                                                             \
    NTKERNELAPI void NAME_W(volatile T* reg, T value) {                                                           \
        access_write<Space::Register, W>(reinterpret_cast<std::uintptr_t>(reg), value);                           \
    }
REGISTER_ACCESS(READ_REGISTER_UCHAR, WRITE_REGISTER_UCHAR, UCHAR, 1)
REGISTER_ACCESS(READ_REGISTER_USHORT, WRITE_REGISTER_USHORT, USHORT, 2)
REGISTER_ACCESS(READ_REGISTER_ULONG, WRITE_REGISTER_ULONG, ULONG, 4)
#undef REGISTER_ACCESS

NTKERNELAPI void READ_REGISTER_BUFFER_USHORT(volatile USHORT* reg, PUSHORT buffer, ULONG count) {
    for (ULONG i = 0; i < count; ++i) buffer[i] = READ_REGISTER_USHORT(reg + i);
}
NTKERNELAPI void WRITE_REGISTER_BUFFER_USHORT(volatile USHORT* reg, PUSHORT buffer, ULONG count) {
    for (ULONG i = 0; i < count; ++i) WRITE_REGISTER_USHORT(reg + i, buffer[i]);
}
NTKERNELAPI void READ_PORT_BUFFER_USHORT(PUSHORT port, PUSHORT buffer, ULONG count) {
    for (ULONG i = 0; i < count; ++i) buffer[i] = READ_PORT_USHORT(port);
}
NTKERNELAPI void WRITE_PORT_BUFFER_USHORT(PUSHORT port, PUSHORT buffer, ULONG count) {
    for (ULONG i = 0; i < count; ++i) WRITE_PORT_USHORT(port, buffer[i]);
}

// ---- interrupts

NTKERNELAPI NTSTATUS IoConnectInterrupt(PKINTERRUPT* interrupt, PKSERVICE_ROUTINE routine, PVOID context,
                                        PKSPIN_LOCK lock, ULONG vector, KIRQL irql_level, KIRQL synchronize_irql,
                                        KINTERRUPT_MODE mode, BOOLEAN share_vector, KAFFINITY affinity, BOOLEAN) {
    if (!interrupt || !routine || affinity == 0 || irql_level <= DISPATCH_LEVEL || synchronize_irql < irql_level ||
        irql_level > HIGH_LEVEL)
        return STATUS_INVALID_PARAMETER;
    auto o = std::make_shared<InterruptObject>();
    o->routine = routine;
    o->context = context;
    o->vector = vector;
    o->irql = irql_level;
    o->sync_irql = synchronize_irql;
    o->mode = mode;
    o->shared = share_vector != FALSE;
    o->lock = lock ? lock : &o->own_lock;
    {
        std::lock_guard<std::mutex> g(vectors().m);
        auto& list = vectors().connected[vector];
        for (auto& other : list)
            if (!other->shared || !o->shared || other->mode != mode) return STATUS_INVALID_PARAMETER;
        if (!list.empty() && list.front()->irql != irql_level) return STATUS_INVALID_PARAMETER;
        list.push_back(o);
    }
    live().interrupts++;
    *interrupt = reinterpret_cast<PKINTERRUPT>(o.get());
    return STATUS_SUCCESS;
}

NTKERNELAPI void IoDisconnectInterrupt(PKINTERRUPT interrupt) {
    auto* raw = reinterpret_cast<InterruptObject*>(interrupt);
    std::shared_ptr<InterruptObject> keep;
    {
        std::lock_guard<std::mutex> g(vectors().m);
        for (auto& [v, list] : vectors().connected) {
            auto it = std::find_if(list.begin(), list.end(), [raw](const auto& p) { return p.get() == raw; });
            if (it != list.end()) {
                keep = *it;
                list.erase(it);
                break;
            }
        }
    }
    if (!keep) {
        fault("IoDisconnectInterrupt of an interrupt that is not connected");
        return;
    }
    // Waits out a routine that is running now; none runs afterwards.
    KIRQL old;
    raise_to(std::max<KIRQL>(irql(), keep->sync_irql), &old);
    spin_acquire(keep->lock);
    keep->connected = false;
    spin_release(keep->lock);
    lower_to(old);
    live().interrupts--;
}

NTKERNELAPI BOOLEAN KeSynchronizeExecution(PKINTERRUPT interrupt, PKSYNCHRONIZE_ROUTINE routine, PVOID context) {
    auto* o = reinterpret_cast<InterruptObject*>(interrupt);
    KIRQL old;
    raise_to(std::max<KIRQL>(irql(), o->sync_irql), &old);
    spin_acquire(o->lock);
    BOOLEAN r = routine(context);
    spin_release(o->lock);
    lower_to(old);
    return r;
}
