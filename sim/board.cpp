// The board's frame: windows and resources, locking, the event queue on the clock,
// scripting and inspection, and the decoding of the register window.
#include "sim/board.h"

#include <algorithm>

namespace sim {

using plat::Clock;
using plat::hw::Resource;

// Adapter between the platform's window interface and the board: each object keeps its board and
// its own index and forwards every access to window_read or window_write, which do the locking and
// decoding. The board owns these objects through windows_, so the reference never outlives the
// board.
class Board::RegWindow : public plat::hw::Window {
public:
    RegWindow(Board& b, std::size_t index) : b_(b), index_(index) {}
    std::uint32_t read(std::uint32_t offset, unsigned width) override { return b_.window_read(index_, offset, width); }
    void write(std::uint32_t offset, unsigned width, std::uint32_t value) override {
        b_.window_write(index_, offset, width, value);
    }

private:
    Board& b_;
    std::size_t index_;
};

// config_ is declared before bits_, offsets_, older_ and two_windows_, so the later initializers
// can read config_.type after it has been moved in; reordering the member declarations would break
// this.
Board::Board(BoardConfig config)
    : config_(std::move(config)),
      bits_(csr_bits(config_.type)),
      offsets_(port_offsets(config_.type)),
      older_(is_older_family(config_.type)),
      two_windows_(has_two_memory_windows(config_.type)) {
    // The position in window_kinds_ is the window index: on two-window boards index 0 decodes the
    // bridge and index 1 the board window; every other board has index 0 only.
    if (two_windows_) {
        window_kinds_ = {WindowKind::Bridge, WindowKind::BoardWindow};
    } else {
        window_kinds_ = {WindowKind::Registers};
    }
    // One RegWindow per kind, built with the same index i, so window_read can switch on
    // window_kinds_[i].
    for (std::size_t i = 0; i < window_kinds_.size(); ++i) windows_.push_back(std::make_unique<RegWindow>(*this, i));
    // A board enters its power-up reset state only when the configuration asks for it and the type
    // is of the current family; set_power_up_reset applies the same rule.
    power_up_ = config_.power_up_reset && is_current_family(config_.type);
    eeprom_protected_ = config_.eeprom_protected;
    logging_ = config_.logging;
    axes_.resize(config_.axes);
    // One shared-memory word per register index, from 0 up to kMaxRegisterIndex.
    shared_.assign(kMaxRegisterIndex + 1, 0);
    // The bridge comes up with its registers clear and window 1 unmapped: the host's
    // driver sets it up at start.
    if (two_windows_) config_words_[bridge::kSerialNumberOffset] = config_.serial;
    // Built-in and calibration handlers are installed here, so a set_handler made after
    // construction replaces them.
    install_builtin_handlers();
    install_calibration_handlers();
}

Board::~Board() {
    std::set<Clock::TimerId> timers;
    {
        std::lock_guard<std::recursive_mutex> g(m_);
        // Setting dying_ under the lock makes any later sync return before advancing components or
        // running events; swapping leaves timers_ empty for a callback that erases its own id.
        dying_ = true;
        timers.swap(timers_);
    }
    // Cancelled with the lock released: a callback running on the timer thread finishes
    // first (it sees dying_ and does nothing).
    for (auto id : timers) Clock::cancel(id);
}

// The size in bytes of each window, used both to report resources and to bound every access. The
// bridge is 0x1000 and the board window 0x10000. A register window is 0x1000 when memory-mapped,
// otherwise 8 ports on ISA boards and 16 on other buses.
std::uint32_t Board::window_length(std::size_t window) const {
    switch (window_kinds_[window]) {
        case WindowKind::Bridge: return 0x1000;
        case WindowKind::BoardWindow: return 0x10000;
        case WindowKind::Registers: break;
    }
    if (config_.memory_mapped) return 0x1000;
    return bus_class(config_.type) == BusClass::Isa ? 8 : 16;
}

// Two-window boards report two memory ranges, memory-mapped boards one, and port boards one port
// range. An interrupt is added only for a nonzero irq, with level and vector both set to it: irq
// 11 gives level 11, vector 11.
std::vector<Resource> Board::resources() const {
    std::vector<Resource> r;
    auto add = [&](Resource::Kind kind, std::uint64_t start, std::size_t window) {
        Resource res;
        res.kind = kind;
        res.start = start;
        res.length = window_length(window);
        r.push_back(res);
    };
    if (two_windows_) {
        add(Resource::Kind::Memory, config_.window0, 0);
        add(Resource::Kind::Memory, config_.window1, 1);
    } else if (config_.memory_mapped) {
        add(Resource::Kind::Memory, config_.window0, 0);
    } else {
        add(Resource::Kind::Port, config_.port, 0);
    }
    if (config_.irq != 0) {
        Resource irq;
        irq.kind = Resource::Kind::Interrupt;
        irq.level = config_.irq;
        irq.vector = config_.irq;
        r.push_back(irq);
    }
    return r;
}

plat::hw::Window* Board::window(std::size_t index) {
    // An index past the last window yields null rather than failing.
    return index < windows_.size() ? windows_[index].get() : nullptr;
}

void Board::connect_interrupt(std::function<void()> raise) {
    Guard g(*this);
    // The outermost Guard copies raise_ and calls it with the lock released when a raise is
    // pending.
    raise_ = std::move(raise);
}

// ---- time ----

void Board::sync() {
    // now_ is recorded and synced_ set, so now() in the same access does not read the clock again.
    // Components advance first, then due events run oldest first. Because begin() is read again on
    // each pass, an event that schedules another event already due runs in the same loop.
    now_ = Clock::now();
    synced_ = true;
    if (dying_) return;
    for (auto& c : components_) c->advance_to(*this, now_);
    while (!events_.empty() && events_.begin()->first <= now_) {
        // The event is moved out and erased before it runs, so its callback can schedule further
        // events without invalidating the iterator. An event whose epoch differs from the current
        // epoch_ is discarded without running.
        Event ev = std::move(events_.begin()->second);
        events_.erase(events_.begin());
        if (ev.epoch == epoch_) ev.fn();
    }
}

bool Board::time_matters() const {
    // ready_at_ is compared with the last reading now_, not with a fresh clock read.
    if (logging_ || !events_.empty() || ready_at_ > now_) return true;
    for (const auto& c : components_)
        if (c->busy()) return true;
    return false;
}

void Board::schedule(Micros delay, std::function<void()> fn) {
    Guard g(*this);
    // A zero delay runs fn at once, under the lock, without queueing or taking an epoch.
    if (delay == 0) {
        fn();
        return;
    }
    // Example: with now() at 1000 and a delay of 250, the event is due at 1250. It runs when an
    // access syncs at or after 1250, or when the timer's callback takes a Guard, whose sync finds
    // the pending event.
    Micros due = now() + delay;
    events_.emplace(due, Event{epoch_, std::move(fn)});
    arm_timer(due);
}

// One clock timer per distinct due time: events sharing a time share the timer. The callback does
// nothing itself beyond locking; the Guard's sync runs the due events, and the callback then
// forgets the time and its id. The id lives in a shared_ptr because its value is known only after
// Clock::schedule returns.
void Board::arm_timer(Micros due) {
    if (armed_.count(due) != 0) return;
    armed_.insert(due);
    // The callback locks the board, which this thread holds now, so it cannot run
    // before the id is recorded.
    auto id = std::make_shared<Clock::TimerId>(0);
    *id = Clock::schedule(due, [this, due, id] {
        Guard g(*this);
        armed_.erase(due);
        timers_.erase(*id);
    });
    timers_.insert(*id);
}

// ---- handlers and components ----

void Board::set_handler(std::uint16_t command, CommandHandler handler) {
    Guard g(*this);
    handlers_[command] = std::move(handler);
}

void Board::remove_handler(std::uint16_t command) {
    Guard g(*this);
    handlers_.erase(command);
}

bool Board::has_handler(std::uint16_t command) const {
    // A plain lock, not a Guard, so this const query neither reads the clock nor raises the
    // interrupt.
    std::lock_guard<std::recursive_mutex> g(m_);
    return handlers_.count(command) != 0;
}

CommandHandler Board::handler(std::uint16_t command) const {
    std::lock_guard<std::recursive_mutex> g(m_);
    auto found = handlers_.find(command);
    // Returns a copy, so the caller may wrap it and set it back without touching the stored one.
    return found == handlers_.end() ? CommandHandler{} : found->second;
}

bool Board::allowed_in_power_up(std::uint16_t c) {
    // True only for the listed command ids.
    switch (c) {
        case cmd::kReadErrorMessage:
        case cmd::kDownloadSector:
        case cmd::kClearPowerUp:
        case cmd::kBoardInfo1:
        case cmd::kBoardInfo2:
        case cmd::kBoardInfo3:
        case cmd::kBoardInfo4:
        case cmd::kBoardInfo:
        case cmd::kConfigureHostInterrupts:
        case cmd::kCalibrationInfo:
        case cmd::kMiscellaneousInfo:
            return true;
        default:
            return false;
    }
}

void Board::with_axes(const std::function<void(std::vector<AxisState>&)>& fn) {
    Guard g(*this);
    // Running under a Guard means fn sees axis state already advanced to the clock.
    fn(axes_);
}

void Board::attach(std::shared_ptr<Component> component) {
    Guard g(*this);
    // Components advance in the order they were attached.
    components_.push_back(std::move(component));
}

// ---- scripting ----

void Board::set_timing(const Timing& t) {
    Guard g(*this);
    timing_ = t;
}

Timing Board::timing() const {
    std::lock_guard<std::recursive_mutex> g(m_);
    return timing_;
}

void Board::set_command_time(std::uint16_t command, Micros t) {
    Guard g(*this);
    command_times_[command] = t;
}

void Board::script_reply(std::uint16_t command, const ReplyScript& s) {
    Guard g(*this);
    reply_scripts_[command] = s;
}

void Board::script_any_reply(const ReplyScript& s) {
    Guard g(*this);
    // reply_scripts_ is keyed by int, so -1 cannot collide with any 16-bit command id.
    reply_scripts_[-1] = s;
}

void Board::stick_csr_bits(std::uint16_t set, std::uint16_t clear) {
    Guard g(*this);
    stick_set_ = set;
    stick_clear_ = clear;
}

void Board::script_csr_reads(std::vector<std::pair<std::uint16_t, std::uint16_t>> set_clear) {
    Guard g(*this);
    csr_script_.assign(set_clear.begin(), set_clear.end());
}

void Board::set_rtr_pattern(std::vector<bool> pattern) {
    Guard g(*this);
    rtr_pattern_ = std::move(pattern);
    // The position restarts, so a new pattern begins with its first entry.
    rtr_pos_ = 0;
}

void Board::set_terminators_to_recover(unsigned n) {
    Guard g(*this);
    terminators_needed_ = n;
}

void Board::inject_packet_error() {
    Guard g(*this);
    packet_error("injected");
}

void Board::fail_next_packet_at_word(unsigned word_index) {
    Guard g(*this);
    fail_at_word_ = word_index;
}

void Board::set_board_failure(bool on) {
    Guard g(*this);
    failure_ = on;
}

void Board::set_stopped(bool on) {
    Guard g(*this);
    stopped_ = on;
}

void Board::set_shared_memory_stuck(bool on) {
    Guard g(*this);
    shm_stuck_ = on;
}

void Board::set_register16(unsigned index, std::uint16_t value) {
    Guard g(*this);
    // Indexes past kMaxRegisterIndex are ignored; the wide flag records whether the value was set
    // as 16 or 32 bits.
    if (index <= kMaxRegisterIndex) registers_[index] = Register{value, false};
}

void Board::set_register32(unsigned index, std::uint32_t value) {
    Guard g(*this);
    if (index <= kMaxRegisterIndex) registers_[index] = Register{value, true};
}

void Board::poke_shared(std::uint16_t address, std::uint16_t value) {
    Guard g(*this);
    // The address is masked before it indexes shared_.
    shared_[address & kRegisterIndexMask] = value;
}

void Board::set_config_word(std::uint32_t offset, std::uint32_t value) {
    Guard g(*this);
    config_words_[offset] = value;
}

void Board::set_mcs_override(std::optional<std::uint16_t> value) {
    Guard g(*this);
    mcs_override_ = value;
}

void Board::set_power_up_reset(bool on) {
    Guard g(*this);
    power_up_ = on && is_current_family(config_.type);
}

void Board::push_error(const ErrorEntry& e) {
    Guard g(*this);
    // The board's stack holds 32 entries; later errors are lost, as on the hardware.
    if (errors_.size() < 32) errors_.push_back(e);
}

ErrorEntry Board::pop_error() {
    // Entries come off the front, oldest first; an empty stack yields a zeroed entry.
    if (errors_.empty()) return ErrorEntry{};
    ErrorEntry e = errors_.front();
    errors_.pop_front();
    return e;
}

// ---- inspection ----

std::uint16_t Board::peek_csr() {
    Guard g(*this);
    // compute_csr(false) leaves the scripted per-read overrides in place, unlike register_read,
    // which passes true.
    return compute_csr(false);
}

std::uint16_t Board::peek_mcs() {
    Guard g(*this);
    return mcs_value();
}

bool Board::power_up_reset() {
    Guard g(*this);
    return power_up_;
}

std::vector<ErrorEntry> Board::error_stack() {
    Guard g(*this);
    return {errors_.begin(), errors_.end()};
}

std::vector<std::uint16_t> Board::return_data() {
    Guard g(*this);
    std::vector<std::uint16_t> r;
    // rdb_ holds raw port words; each passes through swap_if_older so the result is in host order.
    for (auto w : rdb_) r.push_back(swap_if_older(w));
    return r;
}

std::uint16_t Board::host_interrupt_setting() {
    Guard g(*this);
    return host_irq_setting_;
}

std::uint16_t Board::interrupt_mask() {
    Guard g(*this);
    return irq_mask_;
}

bool Board::eeprom_protected() {
    Guard g(*this);
    return eeprom_protected_;
}

BridgeMode Board::bridge_mode() {
    Guard g(*this);
    return bridge_mode_;
}

std::uint32_t Board::config_word(std::uint32_t offset) {
    Guard g(*this);
    auto it = config_words_.find(offset);
    // An offset never written reads as 0, matching a 32-bit read in Config mode.
    return it == config_words_.end() ? 0 : it->second;
}

std::uint32_t Board::resets() {
    Guard g(*this);
    return resets_;
}

std::uint32_t Board::interrupts_raised() {
    Guard g(*this);
    return interrupts_raised_;
}

std::vector<std::uint16_t> Board::variable(std::uint8_t vector) {
    Guard g(*this);
    auto it = variables_.find(vector);
    // An unknown vector gives an empty vector.
    return it == variables_.end() ? std::vector<std::uint16_t>{} : it->second;
}

std::vector<AccessRecord> Board::access_log() {
    Guard g(*this);
    return {access_log_.begin(), access_log_.end()};
}

std::vector<PacketRecord> Board::packet_log() {
    Guard g(*this);
    return {packet_log_.begin(), packet_log_.end()};
}

std::vector<EepromRecord> Board::eeprom_log() {
    Guard g(*this);
    return {eeprom_log_.begin(), eeprom_log_.end()};
}

void Board::clear_logs() {
    Guard g(*this);
    access_log_.clear();
    packet_log_.clear();
    eeprom_log_.clear();
}

void Board::set_logging(bool on) {
    Guard g(*this);
    logging_ = on;
}

void Board::set_log_limit(std::size_t records) {
    Guard g(*this);
    // The limit is at least 1, so a request for 0 keeps one record. Existing logs are trimmed at
    // once, dropping their oldest records.
    log_limit_ = std::max<std::size_t>(records, 1);
    trim(access_log_);
    trim(packet_log_);
    trim(eeprom_log_);
}

void Board::log_access(std::size_t window, bool write, std::uint32_t offset, unsigned width, std::uint32_t value) {
    // Only the access log is gated here; nothing is recorded while logging is off.
    if (!logging_) return;
    if (!write && !access_log_.empty()) {
        AccessRecord& last = access_log_.back();
        // A polling loop reads the same register many times: fold it into one record.
        if (!last.write && last.window == window && last.offset == offset && last.width == width &&
            last.value == value) {
            // Example: three identical reads of the status register in a row leave one record with
            // repeat 3, keeping the first read's time. Any write, or a differing read, starts a
            // new record.
            ++last.repeat;
            return;
        }
    }
    AccessRecord r;
    r.time = now_;
    r.window = static_cast<std::uint8_t>(window);
    r.write = write;
    r.offset = offset;
    r.width = static_cast<std::uint8_t>(width);
    r.value = value;
    access_log_.push_back(r);
    trim(access_log_);
}

// ---- windows ----

namespace {

std::uint32_t all_ones(unsigned width) {
    // The value a read returns when it decodes nothing: 0xFF, 0xFFFF or 0xFFFFFFFF by width.
    return width >= 4 ? 0xFFFFFFFFu : (width == 2 ? 0xFFFFu : 0xFFu);
}

bool valid_width(unsigned width) { return width == 1 || width == 2 || width == 4; }

}  // namespace

std::uint32_t Board::window_read(std::size_t window, std::uint32_t offset, unsigned width) {
    Guard g(*this);
    std::uint32_t v = all_ones(width);
    // The end is summed in 64 bits so an offset near the top cannot wrap. On a 16-byte window,
    // offset 14 with width 2 ends at 16 and passes; offset 15 ends at 17 and reads 0xFFFF.
    if (window < window_kinds_.size() && valid_width(width) &&
        static_cast<std::uint64_t>(offset) + width <= window_length(window)) {
        switch (window_kinds_[window]) {
            case WindowKind::Registers: v = register_read(offset, width); break;
            case WindowKind::Bridge: v = bridge_read(offset, width); break;
            case WindowKind::BoardWindow:
                switch (bridge_mode_) {
                    case BridgeMode::Normal: v = register_read(offset, width); break;
                    case BridgeMode::Config: {
                        // In Config mode only 32-bit reads return configuration words; other
                        // widths keep all ones, as do the Eeprom and Unmapped modes.
                        if (width == 4) {
                            auto it = config_words_.find(offset);
                            v = it == config_words_.end() ? 0 : it->second;
                        }
                        break;
                    }
                    case BridgeMode::Eeprom:
                    case BridgeMode::Unmapped: break;
                }
                break;
        }
    }
    // Logged after decoding, so the record holds the value returned, including for rejected reads.
    log_access(window, false, offset, width, v);
    return v;
}

void Board::window_write(std::size_t window, std::uint32_t offset, unsigned width, std::uint32_t value) {
    Guard g(*this);
    // Logged before validation, so writes that are rejected still appear in the log.
    log_access(window, true, offset, width, value);
    if (window >= window_kinds_.size() || !valid_width(width) ||
        static_cast<std::uint64_t>(offset) + width > window_length(window))
        return;
    switch (window_kinds_[window]) {
        case WindowKind::Registers: register_write(offset, width, value); break;
        case WindowKind::Bridge: bridge_write(offset, width, value); break;
        case WindowKind::BoardWindow:
            switch (bridge_mode_) {
                case BridgeMode::Normal: register_write(offset, width, value); break;
                case BridgeMode::Config:
                    // Configuration words live in the EEPROM: its protection keeps them.
                    if (width == 4 && !eeprom_protected_) config_words_[offset] = value;
                    break;
                case BridgeMode::Eeprom:
                    // In Eeprom mode only a byte write at kEepromByte1 reaches the EEPROM
                    // sequence, tagged 1; everything else is dropped.
                    if (width == 1 && offset == bridge::kEepromByte1) eeprom_byte(1, static_cast<std::uint8_t>(value));
                    break;
                case BridgeMode::Unmapped: break;
            }
            break;
    }
}

std::uint32_t Board::register_read(std::uint32_t offset, unsigned width) {
    // Only 16-bit reads decode the data port, mcs and status registers, and these offsets are
    // checked before any register decoding.
    if (width == 2) {
        if (offset == offsets_.data) return read_data_port();
        if (offset == offsets_.mcs) return mcs_value();
        if (offset == offsets_.csr) return compute_csr(true);
        if (two_windows_) {
            if (offset == kSharedMemoryRequest) return read_shared_request();
            if (offset == kSharedMemoryDone) return shm_done_ ? 1u : 0u;
            // Register halves: index offset/4, half (offset%4)/2. Offset 0x22 gives index 8, half
            // 1. On single-window boards, unmatched offsets read 0.
            return read_register_half(offset / 4, (offset % 4) / 2);
        }
        return 0;
    }
    // 32-bit reads decode only on two-window boards, aligned, for indexes above 6, with half 0 in
    // the upper 16 bits. Offset 0x20 reads index 8 as (half 0 << 16) | half 1; everything else
    // reads 0.
    if (width == 4 && two_windows_ && offset % 4 == 0 && offset / 4 > 6) {
        return (static_cast<std::uint32_t>(read_register_half(offset / 4, 0)) << 16) | read_register_half(offset / 4, 1);
    }
    return 0;
}

void Board::register_write(std::uint32_t offset, unsigned width, std::uint32_t value) {
    // Only 16-bit writes decode; the data port works on every family, while the reset, unlock and
    // shared-request registers work only on the current family.
    if (width != 2) return;
    auto w = static_cast<std::uint16_t>(value);
    if (offset == offsets_.data) {
        write_data_port(w);
        return;
    }
    if (!is_current_family(config_.type)) return;
    if (offset == kResetRegister) {
        write_reset_register(w);
    } else if (offset == kUnlockRegister) {
        // Only the exact unlock word on a register-core type sets the flag; any other value leaves
        // it as it was.
        if (is_register_core(config_.type) && w == kEepromUnlockWord) eeprom_unlocked_ = true;
    } else if (offset == kSharedMemoryRequest && two_windows_) {
        write_shared_request(w);
    }
}

}  // namespace sim
