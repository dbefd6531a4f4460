// A machine of simulated boards under the QuoMotion driver, in manual time, with kernel
// faults recorded and a leak check when the machine stops.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "core/clock.h"
#include "driver.h"
#include "kernel/kernel.h"
#include "sim/board.h"
#include "win32/registry.h"

namespace drvtest {

inline const char* const kPlugInClass = "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\QuoMotion\\PlugInClass";

inline plat::kernel::BoardDescription Board(std::uint32_t number, const std::string& model,
                                           const std::string& description) {
    plat::kernel::BoardDescription b;
    b.board = number;
    b.model = model;
    b.description = description;
    b.params["log"] = "1";  // the tests read the board's access and packet logs
    if (number > 1) {  // windows clear of board 1's defaults
        b.params["mem0"] = std::to_string(0xF0000000u + 0x100000u * number);
        b.params["mem1"] = std::to_string(0xE0000000u + 0x100000u * number);
        const bool isa = model.rfind("pc", 0) == 0 && model.rfind("pci", 0) != 0;
        b.params["port"] = std::to_string((isa ? 0x200u : 0xD000u) + 0x20u * number);
    }
    return b;
}

// Runs `op` on another thread and waits at most 10 s of wall time for it, so that a
// driver routine that would wait for ever (a removal waiting on its own request count)
// fails the run with `what` instead of hanging it. The stuck thread cannot be taken back:
// the process ends there.
template <class Op>
auto Bounded(const char* what, Op op) {
    using Result = decltype(op());
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(op));
    std::future<Result> done = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        std::fprintf(stderr, "FAILED: %s did not finish within 10 s (it waits for something that never comes)\n",
                     what);
        std::fflush(stderr);
        std::_Exit(1);
    }
    return done.get();
}

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::Clock::use_manual_time(0);
        plat::Registry::shared().reset();
        sim::register_models();
        plat::kernel::register_driver("QuoMotion", DriverEntry);
        plat::kernel::set_fault_handler([this](const std::string& what) {
            std::lock_guard<std::mutex> g(m_);
            faults_.push_back(what);
        });
    }

    void TearDown() override {
        Bounded("stopping the machine (removing every device)", [] {
            plat::kernel::stop();
            return 0;
        });
        auto c = plat::kernel::counters();
        EXPECT_EQ(c.pool_blocks, 0);
        EXPECT_EQ(c.irps, 0);
        EXPECT_EQ(c.mappings, 0);
        EXPECT_EQ(c.devices, 0);
        EXPECT_EQ(c.kernel_handles, 0);
        EXPECT_EQ(c.files, 0);
        EXPECT_EQ(c.interrupts, 0);
        std::lock_guard<std::mutex> g(m_);
        EXPECT_TRUE(faults_.empty()) << faults_.front();
        plat::kernel::set_fault_handler({});
        plat::Clock::use_real_time();
    }

    void Start(std::vector<plat::kernel::BoardDescription> boards) {
        plat::kernel::MachineDescription m;
        m.boards = std::move(boards);
        plat::kernel::start(m);
    }

    static sim::Board* Sim(std::uint32_t board = 1) {
        return dynamic_cast<sim::Board*>(plat::kernel::pnp::model(board));
    }

    // The driver's extension of a board's device.
    static MotionDeviceExtension* Ext(std::uint32_t board = 1) {
        return MotionExtension(plat::kernel::pnp::physical_device(board)->AttachedDevice);
    }

    static std::optional<plat::RegValue> Value(const std::string& name) {
        plat::RegValue v;
        if (plat::Registry::shared().get(kPlugInClass, name, v) != ERROR_SUCCESS) return std::nullopt;
        return v;
    }
    static std::optional<std::uint32_t> Dword(const std::string& name) {
        auto v = Value(name);
        return v ? v->as_dword() : std::nullopt;
    }

    plat::kernel::io::File Open(const char16_t* name = u"\\\\.\\QuoMtn1") {
        plat::kernel::io::File f = 0;
        EXPECT_EQ(plat::kernel::io::open(name, GENERIC_READ | GENERIC_WRITE, &f), STATUS_SUCCESS);
        return f;
    }

private:
    std::mutex m_;
    std::vector<std::string> faults_;
};

}  // namespace drvtest
