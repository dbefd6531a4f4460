// A board with its motion model, driven by command packets at the register level, in
// manual time.
#pragma once

#include "sim/motion/motion.h"
#include "host.h"

#include <cstdint>
#include <string>
#include <vector>

namespace simtest {

inline std::uint16_t hi(std::int32_t v) { return static_cast<std::uint16_t>(static_cast<std::uint32_t>(v) >> 16); }
inline std::uint16_t lo(std::int32_t v) { return static_cast<std::uint16_t>(static_cast<std::uint32_t>(v) & 0xFFFF); }
inline std::int32_t join(std::uint16_t h, std::uint16_t l) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(h) << 16) | l);
}

class MotionTest : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        open({});
    }

    // Replaces the board with one built from these parameters.
    void open(plat::hw::Params params) {
        host.reset();
        board = make("pci-h594", std::move(params));
        ASSERT_TRUE(board);
        host = std::make_unique<Host>(*board);
        host->clear_power_up();
    }

    // Sends one packet; the board must take it without a new error on its stack.
    void send(std::uint16_t command, std::uint8_t resource, std::vector<std::uint16_t> data = {}) {
        std::size_t before = board->error_stack().size();
        ASSERT_TRUE(host->send(Host::packet(command, std::move(data), resource)));
        auto errors = board->error_stack();
        ASSERT_EQ(errors.size(), before) << "command " << command << " refused with error " << errors.back().code;
    }
    // Sends one packet the board must refuse; the error number it stacked.
    std::uint16_t refused(std::uint16_t command, std::uint8_t resource, std::vector<std::uint16_t> data = {}) {
        std::size_t before = board->error_stack().size();
        EXPECT_TRUE(host->send(Host::packet(command, std::move(data), resource)));
        auto errors = board->error_stack();
        if (errors.size() <= before) return 0;
        auto e = host->exchange(2);
        return e.size() == 5 ? e[4] : 0;
    }
    // Sends a read and returns the reply's data words.
    std::vector<std::uint16_t> read(std::uint16_t command, std::uint8_t resource, std::vector<std::uint16_t> data = {}) {
        EXPECT_TRUE(host->send(Host::packet(command, std::move(data), resource)));
        auto r = host->reply();
        if (r.size() < 2) return {};
        EXPECT_EQ(r[1], command);
        return std::vector<std::uint16_t>(r.begin() + 2, r.end());
    }
    std::int32_t read32(std::uint16_t command, std::uint8_t resource) {
        auto r = read(command, resource);
        return r.size() >= 2 ? join(r[0], r[1]) : INT32_MIN;
    }
    std::int32_t position(std::uint8_t axis) { return read32(41, axis); }
    std::int32_t velocity(std::uint8_t resource) { return read32(392, resource); }
    std::uint16_t status(std::uint8_t axis) {
        auto r = read(326, axis);
        return r.empty() ? 0 : r[0];
    }
    std::int16_t dac(std::uint8_t axis) {
        auto r = read(64, axis);
        return r.empty() ? 0 : static_cast<std::int16_t>(r[0]);
    }
    static void run_ms(std::uint64_t ms) { Clock::advance(ms * 1000); }
    // The store's default gains (Kp 30, Kd 250, Td 2) damp the default axis heavily: its
    // following error dies away over a few hundred milliseconds after a profile or a step.
    static constexpr std::uint64_t kSettleMs = 1000;

    // A point-to-point move of one axis: mode, velocity, acceleration, target, start.
    void move(std::uint8_t axis, std::int32_t target, std::int32_t vel = 10000, std::int32_t acc = 100000,
              std::uint16_t mode = 0) {
        send(35, axis, {mode});
        send(391, axis, {hi(vel), lo(vel)});
        send(379, axis, {0, hi(acc), lo(acc)});
        send(39, axis, {hi(target), lo(target)});
        send(21, axis, {0});
    }
    // Waits, in steps of 1 ms, for the axis's move-complete status bit; false after `limit_ms`.
    bool wait_complete(std::uint8_t axis, unsigned limit_ms = 20000) {
        for (unsigned i = 0; i < limit_ms; ++i) {
            if (status(axis) & 0x8000) return true;
            run_ms(1);
        }
        return false;
    }

    // Loads what initialisation loads for an axis from the settings store's defaults.
    void initialise_from_defaults(std::uint8_t axis) {
        send(436, 0, {0x1E, 3});                                        // axes 1..4, 250 us
        send(32, axis, {30, 0, 1000, 250, 2, 0, 0, 0});                  // Kp Ki Ilim Kd Td Kv Aff Vff
        send(384, 0, {1, 0x1E});                                        // halt: servo on
        send(62, axis, {32767, static_cast<std::uint16_t>(-32767), 32767, static_cast<std::uint16_t>(-32767)});
        send(63, axis, {0, 0});
        send(473, axis, {10, 10});
        send(498, axis, {2});
        send(35, axis, {0});
        send(287, axis, {1});
        send(47, axis, {1000});
        send(36, axis, {0});
        send(284, axis, {0, 0});
        send(74, axis, {256});
        send(391, axis, {hi(10000), lo(10000)});
        send(379, axis, {1, hi(100000), lo(100000)});
        send(379, axis, {2, hi(100000), lo(100000)});
        send(393, axis, {0, 0});
        send(285, axis, {1, 0, 0});
    }

    std::unique_ptr<sim::Board> board;
    std::unique_ptr<Host> host;
};

}  // namespace simtest
