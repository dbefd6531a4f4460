// Task memory and global memory: contents kept across reallocation, locks, handles that
// are not live, and the injected failure.
#include <cstring>

#include "com/storage.h"
#include "fixture.h"

namespace {

using TaskMemoryTest = ComTest;

TEST_F(TaskMemoryTest, ReallocationKeepsTheContentsAndTheCountersFollow) {
    // Five bytes hold "axis" and its terminating null.
    auto* p = static_cast<char*>(CoTaskMemAlloc(5));
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "axis", 5);
    EXPECT_EQ(plat::com::counters().task_bytes, 5);
    // Growing to 4000 bytes keeps a single block; task_bytes follows the new size rather than
    // adding the two sizes.
    p = static_cast<char*>(CoTaskMemRealloc(p, 4000));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "axis");
    EXPECT_EQ(plat::com::counters().task_blocks, 1);
    EXPECT_EQ(plat::com::counters().task_bytes, 4000);

    // With no argument the failure lands on the very next allocation, which is the reallocation to
    // 8000 bytes below.
    plat::com::fail_allocation();
    EXPECT_EQ(CoTaskMemRealloc(p, 8000), nullptr);
    EXPECT_STREQ(p, "axis") << "a failed reallocation keeps the block";
    // The failed reallocation left the block live, so a reallocation to size 0 releases it and
    // answers null, bringing task_blocks to 0.
    EXPECT_EQ(CoTaskMemRealloc(p, 0), nullptr) << "size 0 frees";
    EXPECT_EQ(plat::com::counters().task_blocks, 0);

    // A null pointer turns reallocation into a fresh allocation of 16 bytes.
    void* fresh = CoTaskMemRealloc(nullptr, 16);
    EXPECT_NE(fresh, nullptr);
    CoTaskMemFree(fresh);
    // Freeing null is accepted and changes no counter.
    CoTaskMemFree(nullptr);

    // fail_allocation(1) lets one allocation through and fails the second; the injection then
    // lapses, so the third succeeds again.
    plat::com::fail_allocation(1);
    void* first = CoTaskMemAlloc(1);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(CoTaskMemAlloc(1), nullptr) << "the failure lands on the allocation asked for";
    // A request for zero bytes still answers a block that is not null, and that block must be
    // freed like any other.
    void* next = CoTaskMemAlloc(0);
    EXPECT_NE(next, nullptr) << "and only there";
    CoTaskMemFree(next);
    CoTaskMemFree(first);
    // A size that cannot be met answers null even with no failure injected.
    EXPECT_EQ(CoTaskMemAlloc(SIZE_MAX), nullptr);
}

using GlobalMemoryTest = ComTest;

TEST_F(GlobalMemoryTest, KindsOfBlockAndTheirLocks) {
    // GPTR asks for fixed, zeroed memory, so the handle itself is the address and all 16 bytes
    // read as zero.
    HGLOBAL fixed = GlobalAlloc(GPTR, 16);
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(GlobalLock(fixed), static_cast<void*>(fixed)) << "a fixed block's handle is its address";
    EXPECT_EQ(std::memcmp(GlobalLock(fixed), "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), 0);

    // GHND asks for moveable, zeroed memory; the handle is not the address of the data, which only
    // GlobalLock yields.
    HGLOBAL moveable = GlobalAlloc(GHND, 8);
    ASSERT_NE(moveable, nullptr);
    auto* data = static_cast<char*>(GlobalLock(moveable));
    ASSERT_NE(data, nullptr);
    EXPECT_NE(static_cast<void*>(data), static_cast<void*>(moveable));
    std::memcpy(data, "gearing", 8);
    // A second lock answers the same address and raises the lock count to two.
    EXPECT_EQ(GlobalLock(moveable), data);
    EXPECT_EQ(GlobalUnlock(moveable), TRUE) << "still locked once";
    // The unlock that releases the last lock answers FALSE with the last error at NO_ERROR, which
    // tells it apart from unlocking a block that is not locked, where the error is
    // ERROR_NOT_LOCKED.
    EXPECT_EQ(GlobalUnlock(moveable), FALSE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
    EXPECT_EQ(GlobalUnlock(moveable), FALSE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));

    EXPECT_EQ(GlobalSize(fixed), 16u);
    EXPECT_EQ(GlobalSize(moveable), 8u);
    EXPECT_EQ(plat::com::counters().global_blocks, 2);
    // global_bytes sums the sizes asked for: 16 + 8 = 24.
    EXPECT_EQ(plat::com::counters().global_bytes, 24);
    // GlobalFree answers null when it frees the block.
    EXPECT_EQ(GlobalFree(fixed), nullptr);
    EXPECT_EQ(GlobalFree(moveable), nullptr);
}

TEST_F(GlobalMemoryTest, ReallocationMovesABlockOnlyWhenAllowed) {
    HGLOBAL moveable = GlobalAlloc(GMEM_MOVEABLE, 4);
    std::memcpy(GlobalLock(moveable), "abc", 4);
    // Locked, it may not move without GMEM_MOVEABLE.
    EXPECT_EQ(GlobalReAlloc(moveable, 1 << 16, 0), nullptr);
    EXPECT_EQ(GlobalSize(moveable), 4u);
    // With GMEM_MOVEABLE the locked block may grow; the handle stays the same, and GMEM_ZEROINIT
    // clears every byte past the old four.
    EXPECT_EQ(GlobalReAlloc(moveable, 1 << 16, GMEM_MOVEABLE | GMEM_ZEROINIT), moveable);
    auto* grown = static_cast<char*>(GlobalLock(moveable));
    EXPECT_STREQ(grown, "abc");
    EXPECT_EQ(grown[(1 << 16) - 1], 0) << "added bytes are cleared";
    // Two unlocks balance the locks taken before and after the growth, so the block is unlocked
    // again when it shrinks.
    GlobalUnlock(moveable);
    GlobalUnlock(moveable);
    EXPECT_EQ(GlobalReAlloc(moveable, 2, 0), moveable) << "shrinking never moves";
    EXPECT_EQ(GlobalSize(moveable), 2u);

    HGLOBAL fixed = GlobalAlloc(GMEM_FIXED, 4);
    // A fixed block's handle is its address, so the text is copied straight through it.
    std::memcpy(fixed, "xyz", 4);
    EXPECT_EQ(GlobalReAlloc(fixed, 1 << 16, 0), nullptr) << "a fixed block moves only with GMEM_MOVEABLE";
    HGLOBAL moved = GlobalReAlloc(fixed, 1 << 16, GMEM_MOVEABLE);
    ASSERT_NE(moved, nullptr);
    EXPECT_STREQ(static_cast<char*>(GlobalLock(moved)), "xyz");
    // When the fixed block did move, the old handle names no live block any more and GlobalSize
    // answers 0.
    if (moved != fixed) {
        EXPECT_EQ(GlobalSize(fixed), 0u) << "the old handle is dead";
    }

    // The injected failure hits the growth from 2 to 100 bytes, and the block keeps its size of 2.
    plat::com::fail_allocation();
    EXPECT_EQ(GlobalReAlloc(moveable, 100, GMEM_MOVEABLE), nullptr);
    EXPECT_EQ(GlobalSize(moveable), 2u);
    EXPECT_EQ(GlobalFree(moved), nullptr);
    EXPECT_EQ(GlobalFree(moveable), nullptr);
}

TEST_F(GlobalMemoryTest, HandlesThatAreNotLiveAreRefused) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 4);
    ASSERT_EQ(GlobalFree(block), nullptr);
    int local = 0;
    // A freed handle, an address that never was a handle, and null are refused in the same way by
    // every call.
    for (HGLOBAL h : {block, static_cast<HGLOBAL>(&local), static_cast<HGLOBAL>(nullptr)}) {
        EXPECT_EQ(GlobalFree(h), h) << "a failed free answers the handle";
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_EQ(GlobalLock(h), nullptr);
        EXPECT_EQ(GlobalUnlock(h), FALSE);
        EXPECT_EQ(GlobalSize(h), 0u);
        EXPECT_EQ(GlobalReAlloc(h, 8, GMEM_MOVEABLE), nullptr);
    }
    EXPECT_EQ(GlobalAlloc(0x8000, 4), nullptr) << "unknown flags";
    plat::com::fail_allocation();
    EXPECT_EQ(GlobalAlloc(GHND, 4), nullptr);
    // An injected failure in GlobalAlloc sets ERROR_NOT_ENOUGH_MEMORY as the last error.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
}

}  // namespace
