// A small board model for the kernel layer's tests ("kt-board"): a memory window of 64
// 32-bit registers, a port window of eight 16-bit registers and an interrupt line.
// Register 0 is the status register (bit 0: an interrupt word is waiting), register 1 the
// interrupt word; reading register 1 clears bit 0.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "core/hardware.h"

namespace kt {

inline constexpr std::uint64_t kMemoryBase = 0xC0000000;
inline constexpr std::uint32_t kMemoryLength = 0x100;
inline constexpr std::uint64_t kPortBase = 0x4000;
inline constexpr std::uint32_t kPortLength = 0x10;
inline constexpr std::uint32_t kIrq = 9;

class TestBoard : public plat::hw::Board {
public:
    explicit TestBoard(const plat::hw::Params& params);
    std::vector<plat::hw::Resource> resources() const override;
    plat::hw::Window* window(std::size_t index) override;
    void connect_interrupt(std::function<void()> raise) override;

    // Leaves `word` at register 1, sets the status bit and raises the line.
    void interrupt(std::uint32_t word);
    std::uint32_t reg(std::size_t index);
    std::uint16_t port(std::size_t index);
    std::atomic<int> reads{0}, writes{0};

    // The last board the factory created.
    static TestBoard* last;

private:
    struct Memory : plat::hw::Window {
        TestBoard* board;
        std::uint32_t read(std::uint32_t offset, unsigned width) override;
        void write(std::uint32_t offset, unsigned width, std::uint32_t value) override;
    };
    struct Ports : plat::hw::Window {
        TestBoard* board;
        std::uint32_t read(std::uint32_t offset, unsigned width) override;
        void write(std::uint32_t offset, unsigned width, std::uint32_t value) override;
    };
    std::mutex m_;
    std::uint32_t regs_[64] = {};
    std::uint16_t ports_[8] = {};
    Memory memory_;
    Ports ports_window_;
    std::function<void()> raise_;
    std::uint64_t mem_base_, port_base_;
    std::uint32_t irq_;
};

// Registers "kt-board" with the board-model registry (once).
void register_test_board();

}  // namespace kt
