// Reads, completion waits and status against simulated boards reached through the driver
// and the kernel layer: a PCI-H594 moves an axis to its target while the wait polls on
// the manual clock, and a register-core board answers position and velocity from its
// registers. Proof that the pieces fit, beside the word-exact tests over the fake. The
// boards start out of their power-up state.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "DrevMotion32.h"
#include "core/clock.h"
#include "core/library.h"
#include "kernel/kernel.h"

namespace motion {
namespace {

namespace fs = std::filesystem;

constexpr std::uint8_t H594 = 1;
constexpr std::uint8_t REGCORE = 2;

class RoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qv-reads-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        std::ofstream(dir_ / "machine.json") << R"({"boards": [
            {"board": 1, "model": "pci-h594", "params": {"type": 28, "axes": 4, "power_up": 0}},
            {"board": 2, "model": "pci-h520", "description": "PCI-H520",
             "params": {"type": 34, "axes": 4, "power_up": 0, "mem0": "0xFEBFD000", "mem1": "0xFD000000"}}]})";
        setenv("QV_MACHINE", (dir_ / "machine.json").c_str(), 1);
        setenv("QV_RUNTIME_DIR", dir_.c_str(), 1);
        plat::Clock::use_manual_time(1'000'000);
        ASSERT_TRUE(LibraryState::Get().Attach());
    }
    void TearDown() override {
        LibraryState::Get().Detach();
        plat::Clock::use_real_time();
        unsetenv("QV_MACHINE");
        unsetenv("QV_RUNTIME_DIR");
        fs::remove_all(dir_);
    }

    fs::path dir_;
};

TEST_F(RoundTrip, AMoveCompletesWhileTheWaitPollsAndThePositionReachesTheTarget) {
    ASSERT_EQ(drev_enable_axis(H594, 0, 3, 0x1E), 0);
    ASSERT_EQ(drev_load_velocity(H594, 2, 20000, 0xFF), 0);
    ASSERT_EQ(drev_load_acceleration(H594, 2, 0, 100000, 0xFF), 0);
    ASSERT_EQ(drev_load_target_pos(H594, 2, 5000, 0xFF), 0);

    std::uint16_t complete = 9;
    ASSERT_EQ(drev_check_move_complete_status(H594, 2, 0, &complete), 0);
    EXPECT_EQ(complete, 1);  // nothing has started yet
    const std::uint32_t start = plat::Clock::now_ms();
    ASSERT_EQ(drev_start(H594, 2, 0), 0);
    ASSERT_EQ(drev_wait_for_move_complete(H594, 2, 0, 10'000, 10, &complete), 0);
    EXPECT_EQ(complete, 1);
    EXPECT_GT(plat::Clock::now_ms() - start, 100u);  // the move takes a while at 20000 counts/s
    plat::Clock::advance(1'000'000);  // the loop brings the axis onto the end point

    std::int32_t target = 0, position = 0;
    ASSERT_EQ(drev_read_target_pos_rtn(H594, 2, &target), 0);
    EXPECT_EQ(target, 5000);
    ASSERT_EQ(drev_read_pos_rtn(H594, 2, &position), 0);
    EXPECT_NEAR(position, 5000, 50);
    std::uint16_t status = 0;
    EXPECT_EQ(drev_read_axis_status_rtn(H594, 2, &status), 0);

    // A wait that runs out of time on a long move.
    ASSERT_EQ(drev_load_target_pos(H594, 2, 500000, 0xFF), 0);
    ASSERT_EQ(drev_start(H594, 2, 0), 0);
    EXPECT_EQ(drev_wait_for_move_complete(H594, 2, 0, 200, 50, &complete), -70136);
    EXPECT_EQ(complete, 0);
    EXPECT_EQ(drev_stop_motion(H594, 2, 2, 0), 0);
}

TEST_F(RoundTrip, RegisterCoreBoardAnswersPositionAndVelocityFromItsRegisters) {
    std::int32_t position = 7, velocity = 7, x = 7, y = 7, z = 7;
    EXPECT_EQ(drev_read_pos_rtn(REGCORE, 1, &position), 0);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(drev_read_vs_pos_rtn(REGCORE, 0x11, &x, &y, &z), 0);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(z, 0);

    ASSERT_EQ(drev_enable_axis(REGCORE, 0, 3, 0x1E), 0);
    ASSERT_EQ(drev_load_velocity(REGCORE, 1, 10000, 0xFF), 0);
    ASSERT_EQ(drev_load_acceleration(REGCORE, 1, 0, 100000, 0xFF), 0);
    ASSERT_EQ(drev_load_target_pos(REGCORE, 1, 3000, 0xFF), 0);
    ASSERT_EQ(drev_start(REGCORE, 1, 0), 0);
    std::uint16_t complete = 9;
    EXPECT_EQ(drev_wait_for_move_complete(REGCORE, 1, 0, 150, 50, &complete), -70136);
    ASSERT_EQ(drev_read_velocity_rtn(REGCORE, 1, &velocity), 0);
    EXPECT_NEAR(velocity, 10000, 1500);  // cruising, in counts per second
    ASSERT_EQ(drev_wait_for_move_complete(REGCORE, 1, 0, 10'000, 10, &complete), 0);
    plat::Clock::advance(1'000'000);
    ASSERT_EQ(drev_read_pos_rtn(REGCORE, 1, &position), 0);
    EXPECT_NEAR(position, 3000, 50);
}

// Each board's device stays open from one operation to the next; a failure lets it go.
class KeptDevice : public RoundTrip {
protected:
    void TearDown() override {
        RoundTrip::TearDown();
        EXPECT_EQ(plat::kernel::counters().files, 0);  // the library left nothing open
        plat::kernel::stop();
    }
    static std::int32_t ReadPosition() {
        std::int32_t position = 0;
        return drev_read_pos_rtn(H594, 1, &position);
    }
};

TEST_F(KeptDevice, StaysOpenBetweenOperations) {
    ASSERT_EQ(ReadPosition(), 0);
    const auto opened = plat::kernel::counters().files;
    EXPECT_EQ(opened, 2);  // one for each board
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadPosition(), 0);
    EXPECT_EQ(plat::kernel::counters().files, opened);
}

TEST_F(KeptDevice, IsOpenedAgainAfterTheMachineStopped) {
    ASSERT_EQ(ReadPosition(), 0);
    plat::kernel::stop();  // closes every open file
    EXPECT_EQ(plat::kernel::counters().files, 0);
    EXPECT_EQ(ReadPosition(), 0);  // a fresh machine, reached on a fresh open
    EXPECT_EQ(plat::kernel::counters().files, 1);
}

TEST_F(KeptDevice, ABoardThatVanishesFailsAndIsLetGo) {
    ASSERT_EQ(ReadPosition(), 0);
    ASSERT_EQ(plat::kernel::pnp::surprise_remove(H594), 0);
    EXPECT_EQ(ReadPosition(), -70005);  // board failure
    // The library closed the device on the failure, so the removal could complete.
    EXPECT_FALSE(plat::kernel::pnp::physical_device(H594) && plat::kernel::pnp::started(H594));
    EXPECT_EQ(plat::kernel::counters().files, 1);  // board 2's
    EXPECT_EQ(ReadPosition(), -70005);  // board failure
    EXPECT_EQ(plat::kernel::counters().files, 1);
}

}  // namespace
}  // namespace motion
