// The IEEE 1394 board (FW-H594, type 31): a current-family board reached only over the bus.
//
// Its one window is the board's 1394 address space, decoded by the low 32 bits of the
// destination offset: the command-port registers at 0xFFFF1000 + offset, the bridge's
// local registers at 0xFFFF2000.., the link chip's quadlets at 0xF0000000.. and the
// PCI-side configuration at 0x40000000... The link quadlet 0xF0010020 carries the
// heartbeat: a write with bit 0x10 of its third byte enables the board-side watchdog and
// one with bit 0x08 there re-arms it; a watchdog left unarmed for longer than its
// time-out stops the board (never ready, as sim::Board::set_stopped).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/board.h"

namespace sim {

inline constexpr std::uint32_t kFwCommandPort = 0xFFFF1000u;
inline constexpr std::uint32_t kFwBridge = 0xFFFF2000u;
inline constexpr std::uint32_t kFwHeartbeat = 0xF0010020u;
inline constexpr std::uint32_t kFwPciSide = 0x40000000u;
inline constexpr std::uint32_t kFwPciId = 0x90541172u;  // configuration word 0

struct BusAccess {
    Micros time = 0;
    bool write = false;
    std::uint32_t address = 0;  // low 32 bits of the destination
    std::uint8_t width = 0;
    std::uint32_t value = 0;    // as the bus carries it (host order)
};

class SIM_API Ieee1394Board : public plat::hw::Board {
public:
    // `params` as sim::create() takes them; "watchdog_ms" sets the watchdog's time-out
    // (default 30000).
    static std::unique_ptr<Ieee1394Board> create(const plat::hw::Params& params, std::string* error = nullptr);
    explicit Ieee1394Board(std::unique_ptr<sim::Board> inner, Micros watchdogTimeout);

    // plat::hw::Board: no port or memory resources; window 0 is the bus view.
    std::vector<plat::hw::Resource> resources() const override { return {}; }
    plat::hw::Window* window(std::size_t index) override;
    void connect_interrupt(std::function<void()> raise) override { inner_->connect_interrupt(std::move(raise)); }

    // The board behind the command port.
    sim::Board& board() { return *inner_; }

    std::uint32_t read(std::uint32_t address, unsigned width);
    void write(std::uint32_t address, unsigned width, std::uint32_t value);

    // ---- inspection
    std::uint32_t quadlet(std::uint32_t address);              // link, bridge or PCI side
    void set_quadlet(std::uint32_t address, std::uint32_t value);
    std::vector<BusAccess> setup_log();                      // every access outside the command port
    std::vector<Micros> heartbeats();                        // times of the re-arming writes
    bool watchdog_enabled();
    bool watchdog_stopped();                                  // the watchdog stopped the board
    void clear_logs();

private:
    class View;
    void check_watchdog();

    std::unique_ptr<sim::Board> inner_;
    std::unique_ptr<View> view_;
    Micros timeout_;
    std::recursive_mutex m_;
    std::map<std::uint32_t, std::uint32_t> quadlets_;
    std::vector<BusAccess> setup_log_;
    std::vector<Micros> heartbeats_;
    bool enabled_ = false;
    bool stopped_ = false;
    Micros armed_at_ = 0;
};

}  // namespace sim
