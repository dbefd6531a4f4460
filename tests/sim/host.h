// A minimal host for the board tests: the handshake a driver performs, on raw register
// access through the board's windows, with waits that advance the manual clock.
#pragma once

#include "core/clock.h"
#include "sim/board.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace simtest {

using plat::Clock;
using sim::Micros;

// The command port's status register bits.
constexpr std::uint16_t RTR = 0x01, DP = 0x02, IP = 0x04, CIP = 0x08, PE = 0x10, PU = 0x20, EP = 0x40, BF = 0x80;

inline std::uint16_t swap16(std::uint16_t w) { return static_cast<std::uint16_t>((w >> 8) | (w << 8)); }

class Host {
public:
    explicit Host(sim::Board& b)
        : b_(b),
          w_(b.window(sim::has_two_memory_windows(b.config().type) ? 1 : 0)),
          off_(sim::port_offsets(b.config().type)) {
        sim::set_up_bridge(b);
    }

    plat::hw::Window& window() { return *w_; }
    std::uint16_t csr() { return static_cast<std::uint16_t>(w_->read(off_.csr, 2)); }
    std::uint16_t mcs() { return static_cast<std::uint16_t>(w_->read(off_.mcs, 2)); }
    void put(std::uint16_t raw) { w_->write(off_.data, 2, raw); }
    std::uint16_t get() { return static_cast<std::uint16_t>(w_->read(off_.data, 2)); }

    // Polls the status register until (csr & mask) is set (or clear), advancing the
    // clock by `step` between reads; false after `limit`.
    bool wait(std::uint16_t mask, bool set = true, Micros limit = 1000000, Micros step = 100) {
        Micros start = Clock::now();
        for (;;) {
            if (((csr() & mask) != 0) == set) return true;
            if (Clock::now() - start > limit) return false;
            Clock::advance(step);
        }
    }

    // Writes a packet word by word after ready to receive; false when the board is not
    // ready within 1 s.
    bool send(const std::vector<std::uint16_t>& words) {
        for (auto w : words) {
            if (!wait(b_.bits().ready_to_receive)) return false;
            put(b_.older_family() ? swap16(w) : w);
        }
        return true;
    }

    // Reads one return packet; empty when no data comes within 1 s.
    std::vector<std::uint16_t> reply() {
        std::vector<std::uint16_t> r;
        if (!data_ready()) return r;
        r.push_back(word());
        unsigned n = b_.older_family() ? r[0] >> 12 : r[0] >> 8;
        while (r.size() < n) {
            if (!data_ready()) break;
            r.push_back(word());
        }
        return r;
    }

    // A packet to resource 0 with these data words and the host as input vector.
    static std::vector<std::uint16_t> packet(std::uint16_t command, std::vector<std::uint16_t> data = {},
                                             std::uint8_t resource = 0, std::uint8_t vector = 0xFF) {
        auto n = static_cast<std::uint16_t>(data.size() + 3);
        std::vector<std::uint16_t> p(data.size() + 3);
        p[0] = static_cast<std::uint16_t>((n << 8) | resource);
        p[1] = command;
        for (std::size_t i = 0; i < data.size(); ++i) p[i + 2] = data[i];
        p.back() = static_cast<std::uint16_t>((vector << 8) | 0x0A);
        return p;
    }

    std::vector<std::uint16_t> exchange(std::uint16_t command, std::vector<std::uint16_t> data = {}) {
        if (!send(packet(command, std::move(data)))) return {};
        return reply();
    }

    void clear_power_up() {
        ASSERT_TRUE(send(packet(sim::cmd::kClearPowerUp)));
        ASSERT_TRUE(wait(b_.bits().power_up_reset, false));
    }

private:
    bool data_ready() { return wait(b_.bits().data_pending); }
    std::uint16_t word() {
        std::uint16_t w = get();
        return b_.older_family() ? swap16(w) : w;
    }

    sim::Board& b_;
    plat::hw::Window* w_;
    sim::PortOffsets off_;
};

// Manual clock for every board test.
class BoardTest : public ::testing::Test {
protected:
    void SetUp() override { Clock::use_manual_time(1000000); }
    void TearDown() override { Clock::use_real_time(); }

    static std::unique_ptr<sim::Board> make(const std::string& model, plat::hw::Params p = {}) {
        std::string error;
        auto b = sim::create(model, p, &error);
        EXPECT_TRUE(b) << error;
        return b;
    }
};

}  // namespace simtest
