// The bridge chip of the boards with two memory windows: its registers in window 0, the
// switch of window 1 between the board, its configuration words and the EEPROM, and the
// EEPROM's software data protection.
#include "sim/board.h"

#include <algorithm>
#include <array>

namespace sim {

namespace {

using EepromByte = std::pair<int, std::uint8_t>;  // (0: window 0 address, 1: window 1 address, value)

constexpr std::array<EepromByte, 3> kProtectSequence{{{0, 0xAA}, {1, 0x55}, {0, 0xA0}}};
constexpr std::array<EepromByte, 6> kUnprotectSequence{
    {{0, 0xAA}, {1, 0x55}, {0, 0x80}, {0, 0xAA}, {1, 0x55}, {0, 0x20}}};

template <std::size_t N>
bool starts(const std::vector<EepromByte>& seq, const std::array<EepromByte, N>& full) {
    return seq.size() <= N && std::equal(seq.begin(), seq.end(), full.begin());
}

}  // namespace

// The switch is judged by the register values' form, not by absolute addresses: the
// kernel layer may place the windows elsewhere than the board's own parameters say.
BridgeMode Board::compute_bridge_mode() const {
    auto reg = [this](std::uint32_t o) {
        auto it = bridge_regs_.find(o);
        return it == bridge_regs_.end() ? 0u : it->second;
    };
    std::uint32_t board_window = reg(bridge::kBoardWindow);
    std::uint32_t second = reg(bridge::kSecondWindow);
    std::uint32_t control = reg(bridge::kControl);
    if (board_window == 0 && control == bridge::kControlEeprom && (second & 0xFFF) == bridge::kEepromWindowOffset &&
        reg(bridge::kEepromMode) == bridge::kEepromModeValue && (reg(bridge::kEepromAddress) & 0x7F) == 1)
        return BridgeMode::Eeprom;
    if (board_window == 0 && (control & bridge::kControlConfig) != 0 && (second & 0xFF) == bridge::kConfigSpace)
        return BridgeMode::Config;
    if ((board_window & bridge::kWindowEnable) != 0) return BridgeMode::Normal;
    return BridgeMode::Unmapped;
}

std::uint32_t Board::bridge_read(std::uint32_t offset, unsigned width) {
    if (width != 4 || offset % 4 != 0) return width == 1 ? 0xFFu : 0xFFFFu;
    auto it = bridge_regs_.find(offset);
    return it == bridge_regs_.end() ? 0 : it->second;
}

void Board::bridge_write(std::uint32_t offset, unsigned width, std::uint32_t value) {
    if (width == 1 && offset == bridge::kEepromByte0) {
        if (compute_bridge_mode() == BridgeMode::Eeprom) eeprom_byte(0, static_cast<std::uint8_t>(value));
        return;
    }
    if (width == 4 && offset % 4 == 0) {
        bridge_regs_[offset] = value;
        bridge_mode_ = compute_bridge_mode();
    }
}

void Board::eeprom_byte(int address_tag, std::uint8_t value) {
    eeprom_seq_.emplace_back(address_tag, value);
    bool lock = eeprom_seq_.size() == kProtectSequence.size() && starts(eeprom_seq_, kProtectSequence);
    bool unlock = eeprom_seq_.size() == kUnprotectSequence.size() && starts(eeprom_seq_, kUnprotectSequence);
    if (lock || unlock) {
        // A register-core board takes a sequence only after its unlock word.
        bool applied = !is_register_core(config_.type) || eeprom_unlocked_;
        if (applied) eeprom_protected_ = lock;
        eeprom_unlocked_ = false;
        eeprom_seq_.clear();
        EepromRecord r;
        r.time = now();
        r.lock = lock;
        r.applied = applied;
        eeprom_log_.push_back(r);
        trim(eeprom_log_);
        return;
    }
    if (starts(eeprom_seq_, kProtectSequence) || starts(eeprom_seq_, kUnprotectSequence)) return;
    // Out of sequence: start again, this byte perhaps being the first of a new one.
    eeprom_seq_.clear();
    if (EepromByte{address_tag, value} == kProtectSequence[0]) eeprom_seq_.emplace_back(address_tag, value);
}

void set_up_bridge(Board& board) {
    if (!has_two_memory_windows(board.config().type)) return;
    plat::hw::Window* bridge = board.window(0);
    const auto w1 = static_cast<std::uint32_t>(board.config().window1) & ~0x7Fu;
    bridge->write(bridge::kSetup08, 4, bridge::kSetup08Value);
    bridge->write(bridge::kSetup10, 4, bridge::kSetup10Value);
    bridge->write(bridge::kBoardWindow, 4, w1 | bridge::kWindowEnable);
    bridge->write(bridge::kSecondWindow, 4, 0);
}

}  // namespace sim
