// The driver interface's calibration calls over the library's board route, through the
// driver and the kernel layer, to simulated PCI-H594 boards in manual time: the long wait
// of a self-calibration, the records and text it leaves, and a run that fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "DrevMotion32.h"
#include "core/clock.h"
#include "core/library.h"
#include "drvif/qvmcdrv.h"
#include "kernel/kernel.h"
#include "sim/board.h"
#include "sim/motion/motion.h"

namespace motion {
namespace {

namespace fs = std::filesystem;

constexpr std::uint8_t kCalibratingBoard = 1;
constexpr std::uint8_t kFailingBoard = 2;  // its runs fail with board error 43

class DriverRoute : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_);
        std::ofstream(dir_ / "machine.json") << R"({"boards": [
            {"board": 1, "model": "pci-h594"},
            {"board": 2, "model": "pci-h594", "params": {"calibration_error": 43, "calibration_ms": 300,
                                                       "mem0": "0xFEBFD000", "mem1": "0xFD000000"}}]})";
        setenv("QV_MACHINE", (dir_ / "machine.json").c_str(), 1);
        setenv("QV_RUNTIME_DIR", dir_.c_str(), 1);
        // The machine outlives a test: its clock never runs back.
        plat::Clock::use_manual_time(plat::Clock::now() + 1'000'000);
        ASSERT_TRUE(LibraryState::Get().Attach());
    }
    void TearDown() override {
        LibraryState::Get().Detach();
        plat::Clock::use_real_time();
        unsetenv("QV_MACHINE");
        unsetenv("QV_RUNTIME_DIR");
        fs::remove_all(dir_);
    }

    // The board leaves its power-up state some time after command 258: the clock runs on
    // while the library polls.
    static void ClearPowerUp(std::uint8_t board) {
        std::atomic<bool> done{false};
        std::thread clock([&] {
            while (!done) {
                plat::Clock::advance(10'000);
                std::this_thread::yield();
            }
        });
        const std::int32_t cleared = drev_clear_pu_status(board);
        done = true;
        clock.join();
        ASSERT_EQ(cleared, 0);
    }
    static std::vector<std::uint32_t> Record(QvmcDrvSession s, std::uint32_t selector) {
        std::uint32_t v[5] = {99, 99, 99, 99, 99};
        EXPECT_EQ(qvmcDrvReadCalibrationRecord(s, selector, &v[0], &v[1], &v[2], &v[3], &v[4]), 0);
        return std::vector<std::uint32_t>(v, v + 5);
    }
    static std::string Text(QvmcDrvSession s) {
        char text[100];
        std::uint32_t size = sizeof text;
        EXPECT_EQ(qvmcDrvReadCalibrationText(s, text, &size), 0);
        return text;
    }

    const fs::path dir_ = fs::temp_directory_path() / ("qv-drvroute-" + std::to_string(getpid()));
};

TEST_F(DriverRoute, SelfCalibrationKillsTheMovingAxisWaitsItsRunAndLeavesDatedRecords) {
    QvmcDrvSession s = 0;
    ASSERT_EQ(qvmcDrvOpenSession(kCalibratingBoard, 0, &s), 0);
    // Records and text read in the power-up state; a self-calibration does not pass it.
    EXPECT_EQ(Record(s, 1), std::vector<std::uint32_t>(5, 0));
    EXPECT_EQ(Text(s), "Not calibrated");
    EXPECT_EQ(qvmcDrvSelfCalibrate(s, 0), -70072);

    ASSERT_NO_FATAL_FAILURE(ClearPowerUp(kCalibratingBoard));
    ASSERT_EQ(drev_set_op_mode(kCalibratingBoard, 1, 2), 0);  // velocity
    ASSERT_EQ(drev_load_velocity(kCalibratingBoard, 1, 20000, 0xFF), 0);
    ASSERT_EQ(drev_start(kCalibratingBoard, 1, 0), 0);
    plat::Clock::advance(50'000);
    auto* board = dynamic_cast<sim::Board*>(plat::kernel::pnp::model(kCalibratingBoard));
    ASSERT_NE(board, nullptr);
    ASSERT_TRUE(sim::motion::probe(*board, 1).moving);

    const plat::Clock::Micros start = plat::Clock::now();
    ASSERT_EQ(qvmcDrvSelfCalibrate(s, 0), 0);
    EXPECT_GE(plat::Clock::now() - start, 2'000'000u);
    EXPECT_TRUE(sim::motion::probe(*board, 1).motor_off);
    EXPECT_FALSE(sim::motion::probe(*board, 1).moving);
    std::uint16_t status = 0;
    ASSERT_EQ(drev_read_axis_status_rtn(kCalibratingBoard, 1, &status), 0);
    EXPECT_TRUE(status & 0x0004) << "motor off";

    // The clock's date as the run ended (month from 0), and the count of runs.
    const plat::Clock::Date d = plat::Clock::date_of(plat::Clock::now());
    const auto u = [](int v) { return static_cast<std::uint32_t>(v); };
    EXPECT_EQ(Record(s, 0), (std::vector<std::uint32_t>{u(d.month - 1), u(d.day), u(d.year), u(d.hour), u(d.minute)}));
    EXPECT_EQ(Record(s, 1), (std::vector<std::uint32_t>{1, 4, 4, 2000, 0}));
    char expected[40];
    std::snprintf(expected, sizeof expected, "Calibrated %04d-%02d-%02d %02d:%02d", d.year, d.month, d.day, d.hour,
                  d.minute);
    EXPECT_EQ(Text(s), expected);
    ASSERT_EQ(qvmcDrvSetCalibrationItem(s, 0, 7), 0);
    EXPECT_EQ(Record(s, 0)[0], 7u);
    EXPECT_EQ(qvmcDrvCloseSession(s), 0);
}

TEST_F(DriverRoute, AFailedRunAnswersTheBoardsErrorAndLeavesTheRecordsEmpty) {
    ASSERT_NO_FATAL_FAILURE(ClearPowerUp(kFailingBoard));
    QvmcDrvSession s = 0;
    ASSERT_EQ(qvmcDrvOpenSession(kFailingBoard, 0, &s), 0);
    EXPECT_EQ(qvmcDrvSelfCalibrate(s, 0), -70043);
    EXPECT_EQ(Record(s, 0), std::vector<std::uint32_t>(5, 0));
    EXPECT_EQ(Text(s), "Not calibrated");
    // The failure was read off the board's error stack: nothing is left pending.
    std::uint16_t csr = 0;
    ASSERT_EQ(drev_read_csr_rtn(kFailingBoard, &csr), 0);
    EXPECT_FALSE(csr & 0x0040) << csr;
    EXPECT_EQ(qvmcDrvCloseSession(s), 0);
}

}  // namespace
}  // namespace motion
