// A move of axis 1 of board 1 on the simulated board, through the motion library as a
// program binds it, for tests that run a motion command through the explorer and check
// that the axis got to its target. Needs manual time (the clock is advanced while the
// board initialises).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "DrevMotion32.h"
#include "core/clock.h"
#include "win32/modules.h"

namespace testsupport {

#define TESTSUPPORT_MOTION_CALLS(X)                                                                   \
    X(drev_initialize_controller) X(drev_set_op_mode) X(drev_load_velocity) X(drev_load_acceleration) \
    X(drev_load_target_pos) X(drev_wait_for_move_complete) X(drev_read_pos_rtn) X(drev_reset_pos)

class AxisMove {
public:
    AxisMove() = default;
    ~AxisMove() { Unload(); }
    AxisMove(const AxisMove&) = delete;
    AxisMove& operator=(const AxisMove&) = delete;

    // Initialises board 1, puts axis 1 at position 0 (the machine outlives a test) and
    // loads an absolute move of it to `target`.
    void Prepare(std::int32_t target) {
        module_ = LoadLibraryA("DrevMotion32.dll");
        ASSERT_NE(module_, nullptr);
#define TESTSUPPORT_MOTION_BIND(name) name = reinterpret_cast<decltype(&::name)>(GetProcAddress(module_, #name));
        TESTSUPPORT_MOTION_CALLS(TESTSUPPORT_MOTION_BIND)
#undef TESTSUPPORT_MOTION_BIND
        ASSERT_TRUE(drev_initialize_controller && drev_read_pos_rtn && drev_reset_pos);
        std::atomic<bool> done{false};
        std::thread clock([&] {
            while (!done) {
                plat::Clock::advance(10'000);
                std::this_thread::yield();
            }
        });
        const std::int32_t init = drev_initialize_controller(1, nullptr);
        done = true;
        clock.join();
        ASSERT_EQ(init, 0);
        constexpr std::int32_t kHostValues = 0xFF, kAbsolute = 0, kAcceleration = 1, kDeceleration = 2;
        ASSERT_EQ(drev_reset_pos(1, 1, 0, 0, kHostValues), 0);
        ASSERT_EQ(drev_set_op_mode(1, 1, kAbsolute), 0);
        ASSERT_EQ(drev_load_velocity(1, 1, 20000, kHostValues), 0);
        ASSERT_EQ(drev_load_acceleration(1, 1, kAcceleration, 200000, kHostValues), 0);
        ASSERT_EQ(drev_load_acceleration(1, 1, kDeceleration, 200000, kHostValues), 0);
        ASSERT_EQ(drev_load_target_pos(1, 1, target, kHostValues), 0);
    }
    void ExpectAxisOneAt(std::int32_t target) {
        std::uint16_t complete = 0;
        EXPECT_EQ(drev_wait_for_move_complete(1, 1, 0, 5000, 10, &complete), 0);
        EXPECT_EQ(complete, 1u);
        // The stored gains bring the axis onto the end point over a few hundred
        // milliseconds after the profile ends.
        Sleep(1000);
        EXPECT_NEAR(Position(), target, 2);
    }
    // Lets the motion library go (a fixture does it before the settings store goes).
    void Unload() {
        if (module_) FreeLibrary(module_);
        module_ = nullptr;
    }
    std::int32_t Position() {
        std::int32_t position = 0;
        EXPECT_EQ(drev_read_pos_rtn(1, 1, &position), 0);
        return position;
    }

#define TESTSUPPORT_MOTION_MEMBER(name) decltype(&::name) name = nullptr;
    TESTSUPPORT_MOTION_CALLS(TESTSUPPORT_MOTION_MEMBER)
#undef TESTSUPPORT_MOTION_MEMBER

private:
    HMODULE module_ = nullptr;
};

#undef TESTSUPPORT_MOTION_CALLS

}  // namespace testsupport
