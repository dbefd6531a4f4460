// Task memory, global memory, the layer's counters and the injected allocation failure.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "com/storage.h"
#include "com/testing.h"

namespace plat::com {
namespace {

// Updated without a lock by the allocators and object_created/object_destroyed below.
std::atomic<std::int64_t> g_live_objects{0};
std::atomic<std::int64_t> g_task_blocks{0};
std::atomic<std::int64_t> g_task_bytes{0};
std::atomic<std::int64_t> g_global_blocks{0};
std::atomic<std::int64_t> g_global_bytes{0};

// Allocations left before the injected failure, plus one; 0 when none is pending.
thread_local unsigned t_fail_countdown = 0;

// Each task block starts with this header, which keeps the block's size for the counters
// and for reallocation; the mark tells our blocks from stray pointers.
struct alignas(16) TaskHeader {
    // The size the caller asked for, without the header. alignas(16) makes the header's size a
    // multiple of 16, so the caller's data keep malloc's alignment up to 16 bytes.
    std::size_t size;
    std::uint64_t mark;
};
constexpr std::uint64_t kTaskBlockMark = 0x51564B5354534D54ull;

// Reads the header just before `block`. The result is null when the mark does not match, and then
// CoTaskMemRealloc and CoTaskMemFree leave the pointer alone.
TaskHeader* task_header_of(void* block) {
    auto* h = reinterpret_cast<TaskHeader*>(static_cast<unsigned char*>(block) - sizeof(TaskHeader));
    return h->mark == kTaskBlockMark ? h : nullptr;
}

// A global memory block. A fixed block is found by its data address, a moveable one by
// the address of this record.
struct GlobalBlock {
    // For a fixed block the handle equals this address.
    void* data = nullptr;
    std::size_t size = 0;
    bool moveable = false;
    // Counted only for moveable blocks, and only moveable blocks are held in place by it.
    unsigned locks = 0;
};

struct GlobalTable {
    std::mutex m;
    std::unordered_map<std::uintptr_t, std::unique_ptr<GlobalBlock>> blocks;
};

GlobalTable& global_table() {
    // Created on first use and never deleted, so the table remains usable for calls made during
    // static destruction.
    static GlobalTable* t = new GlobalTable;
    return *t;
}

std::uintptr_t key_of(HGLOBAL h) { return reinterpret_cast<std::uintptr_t>(h); }

using GlobalEntry = decltype(GlobalTable::blocks)::iterator;

// Runs `use` (table, entry) on the live block `h` under the table's lock; answers
// `refused` with ERROR_INVALID_HANDLE when `h` is not live.
template <class R, class Use>
R with_block(HGLOBAL h, R refused, Use use) {
    GlobalTable& t = global_table();
    std::lock_guard<std::mutex> g(t.m);
    auto it = t.blocks.find(key_of(h));
    if (it == t.blocks.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return refused;
    }
    return use(t, it);
}

}  // namespace

// Each counter is loaded separately, so the five values need not come from the same instant.
Counters counters() {
    Counters c;
    c.objects = g_live_objects.load();
    c.task_blocks = g_task_blocks.load();
    c.task_bytes = g_task_bytes.load();
    c.global_blocks = g_global_blocks.load();
    c.global_bytes = g_global_bytes.load();
    return c;
}

// Example: fail_allocation(2) sets 3. The next two allocations on this thread succeed and the
// third fails.
void fail_allocation(unsigned skip) { t_fail_countdown = skip + 1; }

bool clear_allocation_failure() {
    // True when the injected failure has not been reached yet.
    bool pending = t_fail_countdown != 0;
    t_fail_countdown = 0;
    return pending;
}

bool allocation_allowed() {
    if (t_fail_countdown == 0) return true;
    // At 0 the countdown is spent, so exactly one allocation fails and later ones succeed again.
    return --t_fail_countdown != 0;
}

void object_created() { ++g_live_objects; }
void object_destroyed() { --g_live_objects; }

}  // namespace plat::com

using plat::com::GlobalBlock;

LPVOID CoTaskMemAlloc(SIZE_T size) {
    // The overflow test keeps header plus size from wrapping. Every call, even a refused one, uses
    // up one step of an injected-failure countdown.
    if (size > SIZE_MAX - sizeof(plat::com::TaskHeader) || !plat::com::allocation_allowed()) return nullptr;
    auto* h = static_cast<plat::com::TaskHeader*>(std::malloc(sizeof(plat::com::TaskHeader) + size));
    if (!h) return nullptr;
    h->size = size;
    h->mark = plat::com::kTaskBlockMark;
    ++plat::com::g_task_blocks;
    plat::com::g_task_bytes += static_cast<std::int64_t>(size);
    // The caller gets the address just past the header.
    return h + 1;
}

LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size) {
    if (!block) return CoTaskMemAlloc(size);
    // A zero size frees the block and answers null.
    if (size == 0) {
        CoTaskMemFree(block);
        return nullptr;
    }
    plat::com::TaskHeader* h = plat::com::task_header_of(block);
    // An unmarked pointer, an oversized request or an injected failure answers null and leaves the
    // block as it was.
    if (!h || size > SIZE_MAX - sizeof(plat::com::TaskHeader) || !plat::com::allocation_allowed()) return nullptr;
    std::size_t old = h->size;
    h->mark = 0;  // the old header is dead whether or not the block moves
    auto* moved = static_cast<plat::com::TaskHeader*>(std::realloc(h, sizeof(plat::com::TaskHeader) + size));
    if (!moved) {
        // A failed realloc leaves the old block in place, so its mark is restored and the caller
        // still owns it.
        h->mark = plat::com::kTaskBlockMark;
        return nullptr;
    }
    moved->size = size;
    moved->mark = plat::com::kTaskBlockMark;
    // Example: growing 10 bytes to 40 adds 30; the block count is unchanged.
    plat::com::g_task_bytes += static_cast<std::int64_t>(size) - static_cast<std::int64_t>(old);
    return moved + 1;
}

void CoTaskMemFree(LPVOID block) {
    if (!block) return;
    plat::com::TaskHeader* h = plat::com::task_header_of(block);
    if (!h) return;  // not a task block: leaking it is safer than corrupting the heap
    --plat::com::g_task_blocks;
    plat::com::g_task_bytes -= static_cast<std::int64_t>(h->size);
    // The mark is wiped before freeing so the header no longer matches.
    h->mark = 0;
    std::free(h);
}

HGLOBAL GlobalAlloc(UINT flags, SIZE_T size) {
    // GMEM_MOVEABLE and GMEM_ZEROINIT are the only flags accepted.
    if ((flags & ~(GMEM_MOVEABLE | GMEM_ZEROINIT)) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!plat::com::allocation_allowed()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto rec = std::unique_ptr<GlobalBlock>(new (std::nothrow) GlobalBlock);
    // A zero size still gets one byte, so a fixed block's handle is a non-null address of its own;
    // the recorded size stays 0.
    void* data = rec ? std::malloc(size ? size : 1) : nullptr;
    if (!data) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (flags & GMEM_ZEROINIT) std::memset(data, 0, size);
    rec->data = data;
    rec->size = size;
    rec->moveable = (flags & GMEM_MOVEABLE) != 0;
    // A fixed block's handle is its data address; a moveable block's handle is its record.
    HGLOBAL handle = rec->moveable ? static_cast<HGLOBAL>(rec.get()) : static_cast<HGLOBAL>(data);
    plat::com::GlobalTable& t = plat::com::global_table();
    // If filing the record throws, the data are freed here and the record is released by its
    // unique_ptr.
    try {
        std::lock_guard<std::mutex> g(t.m);
        t.blocks.emplace(plat::com::key_of(handle), std::move(rec));
    } catch (...) {
        std::free(data);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The counters change only once the block is filed.
    ++plat::com::g_global_blocks;
    plat::com::g_global_bytes += static_cast<std::int64_t>(size);
    return handle;
}

HGLOBAL GlobalReAlloc(HGLOBAL block, SIZE_T size, UINT flags) {
    using plat::com::GlobalEntry;
    using plat::com::GlobalTable;
    return plat::com::with_block(block, HGLOBAL{}, [&](GlobalTable& t, GlobalEntry it) -> HGLOBAL {
        // The flags are checked only after the handle is found, so an unknown handle answers
        // ERROR_INVALID_HANDLE whatever the flags.
        if ((flags & ~(GMEM_MOVEABLE | GMEM_ZEROINIT)) != 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        GlobalBlock& b = *it->second;
        std::size_t old = b.size;
        // Example: shrinking 64 to 16 records 16 and lowers the byte counter by 48; the malloc'd
        // area itself keeps its size.
        if (size <= old) {  // shrinking keeps the data where they are
            b.size = size;
            plat::com::g_global_bytes -= static_cast<std::int64_t>(old - size);
            return block;
        }
        // A fixed block can grow only with GMEM_MOVEABLE in `flags`; a moveable block can also
        // grow without it, but only while unlocked.
        bool may_move = (flags & GMEM_MOVEABLE) || (b.moveable && b.locks == 0);
        if (!may_move || !plat::com::allocation_allowed()) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        void* data = std::realloc(b.data, size);
        if (!data) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        // Only the new tail, from `old` to `size`, is zeroed.
        if (flags & GMEM_ZEROINIT) std::memset(static_cast<unsigned char*>(data) + old, 0, size - old);
        b.data = data;
        b.size = size;
        plat::com::g_global_bytes += static_cast<std::int64_t>(size - old);
        if (b.moveable) return block;
        // A fixed block's handle is its address: file it under the new one.
        auto rec = std::move(it->second);
        t.blocks.erase(it);
        HGLOBAL moved = static_cast<HGLOBAL>(data);
        t.blocks.emplace(plat::com::key_of(moved), std::move(rec));
        return moved;
    });
}

LPVOID GlobalLock(HGLOBAL block) {
    return plat::com::with_block(block, LPVOID{}, [](auto&, plat::com::GlobalEntry it) {
        GlobalBlock& b = *it->second;
        // Fixed blocks count no locks, so GlobalUnlock on one answers FALSE with ERROR_NOT_LOCKED.
        if (b.moveable) ++b.locks;
        return b.data;
    });
}

BOOL GlobalUnlock(HGLOBAL block) {
    return plat::com::with_block(block, BOOL{FALSE}, [](auto&, plat::com::GlobalEntry it) -> BOOL {
        GlobalBlock& b = *it->second;
        if (b.locks == 0) {
            SetLastError(ERROR_NOT_LOCKED);
            return FALSE;
        }
        // Answers TRUE while locks remain. The last unlock answers FALSE with NO_ERROR, so callers
        // tell it from a failure by GetLastError.
        if (--b.locks > 0) return TRUE;
        SetLastError(NO_ERROR);
        return FALSE;
    });
}

SIZE_T GlobalSize(HGLOBAL block) {
    // Answers 0 both for an unknown handle and for a zero-size block; only the first sets
    // ERROR_INVALID_HANDLE.
    return plat::com::with_block(block, SIZE_T{0}, [](auto&, plat::com::GlobalEntry it) { return it->second->size; });
}

HGLOBAL GlobalFree(HGLOBAL block) {
    // Answers null on success and the handle itself when it is unknown. Locks are not checked, so
    // a locked block is freed too.
    return plat::com::with_block(block, block, [](plat::com::GlobalTable& t, plat::com::GlobalEntry it) {
        std::unique_ptr<GlobalBlock> gone = std::move(it->second);
        t.blocks.erase(it);
        --plat::com::g_global_blocks;
        plat::com::g_global_bytes -= static_cast<std::int64_t>(gone->size);
        std::free(gone->data);
        return HGLOBAL{};
    });
}
