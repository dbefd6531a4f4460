// A machine of test boards driven by the test driver, in manual time, with faults
// recorded instead of stopping the process and a leak check when the machine stops.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/clock.h"
#include "kernel/kernel.h"
#include "test_board.h"
#include "test_driver.h"

namespace kt {

// Boards are numbered from 1: board n's memory window starts 0x1000 bytes and its port range 0x10
// ports past board n-1's. For example, board 3 gets mem = kMemoryBase + 0x2000 and port =
// kPortBase + 0x20. The arithmetic is unsigned, so board 0 is not a valid input.
inline plat::kernel::BoardDescription test_board(std::uint32_t board) {
    plat::kernel::BoardDescription b;
    b.board = board;
    b.model = "kt-board";
    // Matches the name SetUp registers DriverEntry under, so a machine of these boards loads the
    // test driver.
    b.service = "KtDriver";
    b.description = "KT Board";
    // Parameters are stored as decimal text, as std::to_string writes them.
    b.params["mem"] = std::to_string(kMemoryBase + 0x1000 * (board - 1));
    b.params["port"] = std::to_string(kPortBase + 0x10 * (board - 1));
    return b;
}

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Manual time is switched on first, at 0, so every timer and wait the tests start reads a
        // clock that only moves when a test moves it.
        plat::Clock::use_manual_time(0);
        register_test_board();
        log.reset();
        plat::kernel::register_driver("KtDriver", DriverEntry);
        // Faults can be reported from threads other than the test's own, so each report is
        // appended under m_.
        plat::kernel::set_fault_handler([this](const std::string& what) {
            std::lock_guard<std::mutex> g(m_);
            faults_.push_back(what);
        });
    }

    void TearDown() override {
        // The machine is stopped before the counters are read, so what it released while stopping
        // is not counted as leaked; every counter must be back to 0.
        plat::kernel::stop();
        auto c = plat::kernel::counters();
        EXPECT_EQ(c.pool_blocks, 0);
        EXPECT_EQ(c.irps, 0);
        EXPECT_EQ(c.mdls, 0);
        EXPECT_EQ(c.mappings, 0);
        EXPECT_EQ(c.devices, 0);
        EXPECT_EQ(c.system_threads, 0);
        EXPECT_EQ(c.kernel_handles, 0);
        EXPECT_EQ(c.files, 0);
        EXPECT_EQ(c.interrupts, 0);
        // gtest evaluates the streamed message only when the expectation fails, so front() is
        // reached only when the list is not empty.
        EXPECT_TRUE(faults().empty()) << faults().front();
        // The handler captures this, so it is cleared before the fixture goes away.
        plat::kernel::set_fault_handler({});
        plat::Clock::use_real_time();
    }

    // Boards get numbers 1 to count. A count of 0 starts a machine with no boards.
    void start_boards(std::uint32_t count) {
        plat::kernel::MachineDescription m;
        for (std::uint32_t i = 1; i <= count; ++i) m.boards.push_back(test_board(i));
        plat::kernel::start(m);
    }

    // Faults reported so far; take_faults() also forgets them.
    std::vector<std::string> faults() {
        // Returns a copy taken under the lock, so the caller can read it while other threads go on
        // reporting.
        std::lock_guard<std::mutex> g(m_);
        return faults_;
    }
    std::vector<std::string> take_faults() {
        std::lock_guard<std::mutex> g(m_);
        return std::move(faults_);
    }

    // Opens the first board's device for reading and writing unless told otherwise.
    plat::kernel::io::File open(const char16_t* name = u"\\\\.\\KtDev1",
                                std::uint32_t access = GENERIC_READ | GENERIC_WRITE) {
        // Starts at 0, so a caller gets 0 if open does not set the handle; a failed open also
        // fails the test through EXPECT_EQ.
        plat::kernel::io::File f = 0;
        EXPECT_EQ(plat::kernel::io::open(name, access, &f), STATUS_SUCCESS);
        return f;
    }

private:
    // Guards faults_, which the fault handler and the test thread both touch.
    std::mutex m_;
    std::vector<std::string> faults_;
};

}  // namespace kt
