/*
 * Puts a simulated PCI-H594 board behind a 1394 bus view. Any access in the 256-byte range at
 * kFwCommandPort goes to the inner board's window 1 at its offset from that base. Every other
 * address is a quadlet in a map, and each access to one is logged. Writes to the heartbeat quadlet
 * enable and re-arm a watchdog that every access checks first; once it lapses it stops the inner
 * board, and nothing here clears stopped_. One recursive mutex serializes bus accesses and
 * inspection calls, and loading the library registers the model as fw-h594.
 */
#include "sim/ieee1394.h"

#include <string>

namespace sim {

namespace {

constexpr std::uint32_t kEnable = 0x10u << 16;  // bit 0x10 of the third byte in memory
constexpr std::uint32_t kRearm = 0x08u << 16;   // bit 0x08 of the third byte in memory

// Covers 0xFFFF1000 through 0xFFFF10FF.
bool in_command_port(std::uint32_t a) { return a >= kFwCommandPort && a < kFwCommandPort + 0x100; }

}  // namespace

// Adapts the platform window interface to the board's own read and write, so bus accesses take the
// same lock and watchdog check; the board owns the view through view_.
class Ieee1394Board::View : public plat::hw::Window {
public:
    explicit View(Ieee1394Board& b) : b_(b) {}
    std::uint32_t read(std::uint32_t offset, unsigned width) override { return b_.read(offset, width); }
    void write(std::uint32_t offset, unsigned width, std::uint32_t value) override { b_.write(offset, width, value); }

private:
    Ieee1394Board& b_;
};

// The default time-out is 30000 ms, held as 30,000,000 µs. stoul with base 0 also takes "0x" hex
// and leading-zero octal. The inner board gets the same parameters without watchdog_ms.
std::unique_ptr<Ieee1394Board> Ieee1394Board::create(const plat::hw::Params& params, std::string* error) {
    Micros timeout = 30000 * 1000;
    auto it = params.find("watchdog_ms");
    if (it != params.end()) {
        try {
            timeout = static_cast<Micros>(std::stoul(it->second, nullptr, 0)) * 1000;
        } catch (...) {
            if (error) *error = "fw-h594: \"watchdog_ms\" is not a number";
            return nullptr;
        }
    }
    // The board behind the bridge is the PCI-H594's: same family, same command port.
    plat::hw::Params inner = params;
    inner.erase("watchdog_ms");
    std::unique_ptr<sim::Board> b = sim::create("pci-h594", inner, error);
    if (!b) return nullptr;
    // The bus view reaches its command port directly: the PCI-H594's own bridge is no
    // part of this board, so it is left mapped.
    set_up_bridge(*b);
    return std::make_unique<Ieee1394Board>(std::move(b), timeout);
}

Ieee1394Board::Ieee1394Board(std::unique_ptr<sim::Board> inner, Micros watchdogTimeout)
    : inner_(std::move(inner)), view_(std::make_unique<View>(*this)), timeout_(watchdogTimeout) {
    // PCI configuration word 0 is preset, so it reads back before anything writes it.
    quadlets_[kFwPciSide] = kFwPciId;
}

plat::hw::Window* Ieee1394Board::window(std::size_t index) { return index == 0 ? view_.get() : nullptr; }

// Fires only when the watchdog is enabled and not yet stopped, and the wall clock has moved
// strictly more than the time-out past the last re-arm.
void Ieee1394Board::check_watchdog() {
    if (enabled_ && !stopped_ && plat::Clock::now() - armed_at_ > timeout_) {
        stopped_ = true;
        inner_->set_stopped(true);
    }
}

// Command-port reads are not logged. Unknown quadlets read 0. Narrow reads keep the low bytes, so
// a 2-byte read of 0x12345678 gives 0x5678; width 4 skips the mask because a 32-bit shift is
// undefined.
std::uint32_t Ieee1394Board::read(std::uint32_t address, unsigned width) {
    std::lock_guard<std::recursive_mutex> g(m_);
    check_watchdog();
    if (in_command_port(address)) return inner_->window_read(1, address - kFwCommandPort, width);
    std::uint32_t v = 0;
    auto it = quadlets_.find(address);
    if (it != quadlets_.end()) v = it->second;
    if (width < 4) v &= (1u << (8 * width)) - 1;
    setup_log_.push_back({plat::Clock::now(), false, address, static_cast<std::uint8_t>(width), v});
    return v;
}

// The log keeps the value as written, before the re-arm bit is taken off. Only 4-byte heartbeat
// writes act: a write without the enable bit disables the watchdog, and re-arming counts only when
// the same write also enables. The value stored lacks the re-arm bit, so reading it back shows the
// bit as taken.
void Ieee1394Board::write(std::uint32_t address, unsigned width, std::uint32_t value) {
    std::lock_guard<std::recursive_mutex> g(m_);
    check_watchdog();
    if (in_command_port(address)) return inner_->window_write(1, address - kFwCommandPort, width, value);
    setup_log_.push_back({plat::Clock::now(), true, address, static_cast<std::uint8_t>(width), value});
    if (address == kFwHeartbeat && width == 4) {
        enabled_ = (value & kEnable) != 0;
        if (enabled_ && (value & kRearm)) {
            armed_at_ = plat::Clock::now();
            heartbeats_.push_back(armed_at_);
            value &= ~kRearm;  // the board takes the re-arm bit
        }
    }
    quadlets_[address] = value;
}

// Unlike read, this neither checks the watchdog nor logs.
std::uint32_t Ieee1394Board::quadlet(std::uint32_t address) {
    std::lock_guard<std::recursive_mutex> g(m_);
    auto it = quadlets_.find(address);
    return it == quadlets_.end() ? 0 : it->second;
}

void Ieee1394Board::set_quadlet(std::uint32_t address, std::uint32_t value) {
    std::lock_guard<std::recursive_mutex> g(m_);
    quadlets_[address] = value;
}

std::vector<BusAccess> Ieee1394Board::setup_log() {
    std::lock_guard<std::recursive_mutex> g(m_);
    return setup_log_;
}

std::vector<Micros> Ieee1394Board::heartbeats() {
    std::lock_guard<std::recursive_mutex> g(m_);
    return heartbeats_;
}

bool Ieee1394Board::watchdog_enabled() {
    std::lock_guard<std::recursive_mutex> g(m_);
    return enabled_;
}

// Checks first, so a lapse shows even when no bus access happened since.
bool Ieee1394Board::watchdog_stopped() {
    std::lock_guard<std::recursive_mutex> g(m_);
    check_watchdog();
    return stopped_;
}

// Only the logs are emptied; the watchdog state and quadlets stay.
void Ieee1394Board::clear_logs() {
    std::lock_guard<std::recursive_mutex> g(m_);
    setup_log_.clear();
    heartbeats_.clear();
}

namespace {
// Loading the library registers the model beside the others.
const bool fw_h594_registered_at_load = (plat::hw::register_board_model("fw-h594",
                                                                [](const plat::hw::Params& p) -> std::unique_ptr<plat::hw::Board> {
                                                                    // Built without an error string, so a bad parameter
                                                                    // only yields a null board.
                                                                    return Ieee1394Board::create(p);
                                                                }),
                                 true);
}  // namespace

}  // namespace sim
