/*
 * Tests a handle table that maps HANDLE values to shared objects, along with the per-thread last
 * error and the millisecond time calls. An object inserted into plat::handles() is found again
 * through lookup by its type. Each handle and each duplicate counts, so on_last_handle_closed runs
 * once, when the last of them is closed, while a shared_ptr obtained from lookup keeps the object
 * alive past that point. The time tests switch plat::Clock to manual time, whose argument is in
 * microseconds: 5'000'000 reads back as 5000 ms.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/clock.h"
#include "win32/handles.h"

namespace {

// Counts last-close notifications in an int owned by the test, so the count stays readable after
// the object is gone.
struct Device : plat::HandleObject {
    int* closed;
    explicit Device(int* c) : closed(c) {}
    void on_last_handle_closed() override { ++*closed; }
};
// A second kind with no behaviour, used to show that lookup by the wrong type returns null.
struct Other : plat::HandleObject {};

TEST(Handles, KindsAreFoundByTypeAndCloseOnlyOnTheLastHandle) {
    int closed = 0;
    auto device = std::make_shared<Device>(&closed);
    std::weak_ptr<Device> alive = device;
    HANDLE h = plat::handles().insert(device);
    // Dropping the test's reference leaves the table as the only owner, so the weak_ptr shows when
    // the table lets go.
    device.reset();
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_NE(plat::handles().lookup<Device>(h), nullptr);
    EXPECT_EQ(plat::handles().lookup<Other>(h), nullptr);

    HANDLE copy = nullptr;
    // Duplicates into the same process; the copy is a distinct handle value for the same object.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    EXPECT_NE(copy, h);
    EXPECT_TRUE(CloseHandle(h));
    // The duplicate is still open, so no notification has run yet.
    EXPECT_EQ(closed, 0);
    // A caller that still uses the object keeps it alive past the last close.
    auto in_use = plat::handles().lookup<Device>(copy);
    EXPECT_TRUE(CloseHandle(copy));
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(alive.expired());
    in_use.reset();
    EXPECT_TRUE(alive.expired());
}

TEST(Handles, UnknownAndStaleHandlesAreRefused) {
    HANDLE h = plat::handles().insert(std::make_shared<Other>());
    ASSERT_TRUE(CloseHandle(h));
    // h is stale after its close, and null, INVALID_HANDLE_VALUE and the arbitrary value were
    // never issued; all four must be refused alike.
    for (HANDLE bad : {h, static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE,
                       reinterpret_cast<HANDLE>(std::uintptr_t{0x12345677})}) {
        // Clearing the error first proves that each refused CloseHandle set it itself.
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(bad));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_EQ(plat::handles().get(bad), nullptr);
    }
    HANDLE copy = nullptr;
    EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, FALSE, 0));
    // Inserting a null object yields a null handle instead of a table entry.
    EXPECT_EQ(plat::handles().insert(nullptr), nullptr);
}

TEST(Time, LastErrorIsPerThread) {
    SetLastError(ERROR_MORE_DATA);
    DWORD other = 1;
    // A new thread starts with last error 0 and does not see this thread's value.
    std::thread([&] { other = GetLastError(); }).join();
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
}

TEST(Time, MillisecondCallsReadTheClockAndSleepMovesManualTime) {
    plat::Clock::use_manual_time(5'000'000);
    EXPECT_EQ(timeGetTime(), 5000u);
    EXPECT_EQ(GetTickCount(), 5000u);
    // Under manual time, Sleep advances the clock by its argument instead of waiting, and Sleep(0)
    // leaves it unchanged.
    Sleep(250);
    EXPECT_EQ(timeGetTime(), 5250u);
    Sleep(0);
    EXPECT_EQ(GetTickCount64(), 5250u);
    // The 32-bit millisecond count wraps as on Windows.
    plat::Clock::use_manual_time((std::uint64_t{1} << 32) * 1000 + 7000);
    EXPECT_EQ(timeGetTime(), 7u);
    EXPECT_EQ(GetTickCount64(), (std::uint64_t{1} << 32) + 7);
}

}  // namespace
