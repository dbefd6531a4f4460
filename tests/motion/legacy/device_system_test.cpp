// The legacy-hardware system of a normal process: a board outside the machine is absent,
// and the per-board named mutexes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "DrevMotion32.h"
#include "core/clock.h"
#include "core/library.h"
#include "legacy/device_legacy_hw.h"

namespace motion {
namespace {

// Board 20 is not in the machine. The info query still succeeds with BOARD_TYPE_UNKNOWN, and the
// status read fails with -70012. Hardware made straight from the system reports
// DRIVER_STATUS_BOARD_FAILURE and no pending data.
TEST(DeviceSystem, BoardOutsideTheMachineIsAbsent) {
    ASSERT_TRUE(LibraryState::Get().Attach());
    std::uint32_t v = 0;
    EXPECT_EQ(drev_get_motion_board_info(20, 1120, &v), 0);
    EXPECT_EQ(v, BOARD_TYPE_UNKNOWN);
    std::uint16_t status = 0;
    EXPECT_EQ(drev_read_axis_status_rtn(20, 1, &status), -70012);
    auto hw = DeviceLegacyHWSystem().CreateHardware();
    std::uint16_t packet[] = {0x0300, 21, 0xFF0A};
    EXPECT_EQ(hw->SendPacket(20, packet, 3), DRIVER_STATUS_BOARD_FAILURE);
    EXPECT_EQ(hw->DataPending(20), 0);
    LibraryState::Get().Detach();
}

class NamedMutex : public ::testing::Test {
protected:
    // Manual time lets the tests drive OpenMutex's wait with Clock::advance instead of sleeping.
    void SetUp() override { plat::Clock::use_manual_time(); }
    void TearDown() override { plat::Clock::use_real_time(); }
    LegacyHWSystem& system = DeviceLegacyHWSystem();
};

TEST_F(NamedMutex, NameIsBasePlusBoardNumber) {
    char* name = nullptr;
    // The board number is appended in decimal, and the name is freed with QVMCDeleteMutexName.
    ASSERT_EQ(QVMCCreateMutexName(&name, 34, "registerCoreMutex"), 0);
    EXPECT_STREQ(name, "registerCoreMutex34");
    QVMCDeleteMutexName(name);
}

// CreateMutex with 0 leaves the mutex unowned. Both opens on one thread take it, each open needs
// its own release, and a third release fails.
TEST_F(NamedMutex, OpenNeedsAnExistingMutexAndIsRecursiveOnItsThread) {
    EXPECT_EQ(system.OpenMutex("noSuchMutex", 0), nullptr);
    QVMCMutexHandle created = system.CreateMutex("mutexA", 0);
    ASSERT_NE(created, nullptr);
    QVMCMutexHandle first = system.OpenMutex("mutexA", 1000);
    QVMCMutexHandle second = system.OpenMutex("mutexA", 1000);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(system.ReleaseMutex(second), 0);
    EXPECT_EQ(system.ReleaseMutex(first), 0);
    EXPECT_NE(system.ReleaseMutex(first), 0);  // no longer owned
    system.CloseMutex(second);
    system.CloseMutex(first);
    system.CloseMutex(created);
    EXPECT_EQ(system.OpenMutex("mutexA", 0), nullptr);  // the last handle took it away
}

// CreateMutex with 1 makes this thread the owner, so the waiter's 1000 ms open can only time out.
// The loop advances the clock 50 ms at a time until the waiter reports. The elapsed clock must
// then reach the 1,000,000 µs limit.
TEST_F(NamedMutex, AnotherThreadWaitsUntilTheLimitOnTheProcessClock) {
    QVMCMutexHandle owner = system.CreateMutex("mutexB", 1);
    ASSERT_NE(owner, nullptr);
    std::atomic<int> result{-1};
    std::thread waiter([&] {
        QVMCMutexHandle h = system.OpenMutex("mutexB", 1000);
        result = h != nullptr;
        if (h) {
            system.ReleaseMutex(h);
            system.CloseMutex(h);
        }
    });
    // Time moves only when the test moves it; the waiter gives up once the clock has
    // passed its limit.
    const plat::Clock::Micros start = plat::Clock::now();
    while (result == -1) {
        plat::Clock::advance(50'000);
        std::this_thread::yield();
    }
    EXPECT_GE(plat::Clock::now() - start, 1'000'000u);
    waiter.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(system.ReleaseMutex(owner), 0);
    system.CloseMutex(owner);
}

// The clock is never advanced here, so the waiter's open can succeed only because the release
// hands the mutex over.
TEST_F(NamedMutex, ReleasedMutexPassesToTheWaiter) {
    QVMCMutexHandle owner = system.CreateMutex("mutexC", 1);
    std::atomic<int> result{-1};
    std::thread waiter([&] {
        QVMCMutexHandle h = system.OpenMutex("mutexC", 1000);
        result = h != nullptr;
        if (h) {
            system.ReleaseMutex(h);
            system.CloseMutex(h);
        }
    });
    EXPECT_EQ(system.ReleaseMutex(owner), 0);
    waiter.join();
    EXPECT_EQ(result, 1);
    system.CloseMutex(owner);
}

}  // namespace
}  // namespace motion
