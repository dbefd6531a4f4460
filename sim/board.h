// A simulated motion-controller board behind its register windows.
//
// The board decodes the windows of its bus kind: one register window on port boards and
// the single-window older boards; on boards with two memory windows, the bridge chip's
// registers in window 0 and the board window (command port, register core, shared
// memory, configuration words and EEPROM while the bridge is switched) in window 1.
// Command packets written word by word to the data port are assembled, checked and
// handed to the handler registered for their command id; replies queue in the return
// data buffer. Everything runs on plat::Clock: delayed effects happen when the board is
// touched at or after their time, or when the clock's timer fires.
//
// Every public member is thread-safe. Command handlers run with the board locked and may
// call any member of the board they are given.
#pragma once

#include "core/clock.h"
#include "core/hardware.h"
#include "sim/board_types.h"
#include "sim/protocol.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sim {

using Micros = plat::Clock::Micros;
class Board;

// How one board is built; parse_config() fills it from the machine description.
struct BoardConfig {
    std::string model;
    std::uint32_t type = 28;
    std::uint32_t axes = 4;
    std::uint32_t serial = 0;
    std::uint64_t port = 0;           // port boards: first port
    std::uint64_t window0 = 0;        // memory boards: physical address of window 0
    std::uint64_t window1 = 0;        // two-window boards: physical address of window 1
    std::uint32_t irq = 11;           // interrupt level and vector; 0 for none
    bool memory_mapped = false;       // types 20 and 21 come in both forms
    bool power_up_reset = true;       // starts in its power-up reset state
    bool eeprom_protected = true;
    bool motion = true;               // the motion model serves the axes
    bool logging = false;             // the access and packet logs record from the start
    std::uint32_t calibration_ms = calibration::kDefaultMillis;  // how long a self-calibration runs
    std::uint16_t calibration_error = 0;  // a self-calibration fails with this error; 0 succeeds
    // Board information answers: key "<command>" or "<command>.<item>", 32-bit value.
    std::map<std::string, std::uint32_t> info;
    // Every parameter as given; the motion model reads its "axis..." keys from here.
    plat::hw::Params params;
};

// Builds the configuration of `model` (type `type`) from its parameters: "type", "axes",
// "serial", "irq", "port", "mem0", "mem1", "mapped", "power_up", "eeprom_protected", "motion"
// and "info.<command>[.<item>]"; "axis[<n>].<key>" are the motion model's (sim/motion/).
// Numbers are decimal or 0x hex; flags 0, 1, false or true.
// False with a message for a value that does not parse or a type the simulation cannot
// decode.
SIM_API bool parse_config(const std::string& model, std::uint32_t type, const plat::hw::Params& params,
                  BoardConfig& out, std::string& error);

// One command packet as the board assembled it.
struct Command {
    std::vector<std::uint16_t> words;   // header .. terminator, in host order
    std::uint16_t id() const { return words.size() > 1 ? words[1] : 0; }
    std::uint8_t resource() const { return static_cast<std::uint8_t>(words.empty() ? 0 : words[0] & 0xFF); }
    std::uint8_t input_vector() const { return static_cast<std::uint8_t>(words.empty() ? 0 : words.back() >> 8); }
    // Data words: between the command word and the terminator.
    std::vector<std::uint16_t> data() const {
        if (words.size() < 3) return {};
        return std::vector<std::uint16_t>(words.begin() + 2, words.end() - 1);
    }
};

// What a handler sees of the packet it serves.
class SIM_API CommandContext {
public:
    CommandContext(Board& board, const Command& command) : board_(board), command_(command) {}
    Board& board() { return board_; }
    const Command& command() const { return command_; }
    // Answers with these data words: to the return data buffer when the packet's input
    // vector is the host, else into the onboard variable it names.
    void reply(std::vector<std::uint16_t> data);
    // Refuses the command: an entry on the board's error stack, no reply.
    void refuse(std::uint16_t error, std::uint16_t detail1 = 0, std::uint16_t detail2 = 0);
    bool answered() const { return answered_; }

private:
    Board& board_;
    const Command& command_;
    bool answered_ = false;
};

using CommandHandler = std::function<void(CommandContext&)>;

// State of one axis as the board's registers and shared memory publish it. A motion
// model owns the values and keeps them current from its advance_to().
struct AxisState {
    std::int32_t position = 0;
    std::int32_t velocity = 0;          // counts per sample x 65536
    std::int32_t counts_per_rev = 2000;
    std::uint16_t status = 0;
    bool move_complete = true;          // the axis's bit in the move-complete register
};

// A part of the board's behaviour that lives in another file (the motion model):
// advanced to the clock's now whenever the board is touched, told about resets.
class SIM_API Component {
public:
    virtual ~Component() = default;
    virtual void advance_to(Board& board, Micros now) { (void)board; (void)now; }
    // Whether advance_to may change anything: false once the component stands still until
    // a command moves it, so that the board need not read the clock for it.
    virtual bool busy() const { return true; }
    virtual void on_reset(Board& board) { (void)board; }
    // Every axis is killed at once (a self-calibration starts).
    virtual void kill_all(Board& board) { (void)board; }
};

struct ErrorEntry {
    std::uint16_t command = 0;
    std::uint16_t resource = 0;
    std::uint16_t code = 0;
    std::uint16_t detail1 = 0;
    std::uint16_t detail2 = 0;
};

// Scripted fault of the replies to one command.
struct ReplyScript {
    bool missing = false;                         // no reply at all
    Micros delay = 0;                             // the reply appears this long after the command
    int keep_words = -1;                          // only this many words ever appear (partial)
    std::optional<std::uint16_t> header{};        // replaces the header (malformed length)
    std::optional<std::uint16_t> command{};       // replaces the answered command id
    std::vector<std::uint16_t> words{};           // when not empty, replaces the whole reply packet
    unsigned times = 1;                           // replies it applies to; 0 for every one
};

struct Timing {
    Micros word_time = 0;            // ready to receive stays clear after each word taken
    Micros command_time = 0;         // command in progress after each complete packet
    Micros power_up_clear_time = 0;  // from command 258 to the power-up bit clearing
    Micros boot_time = 0;            // from the end of the reset sequence to ready
    Micros shared_memory_time = 0;   // from a shared-memory request to its done bit
};

struct AccessRecord {
    Micros time = 0;
    std::uint8_t window = 0;
    bool write = false;
    std::uint32_t offset = 0;
    std::uint8_t width = 0;
    std::uint32_t value = 0;
    std::uint32_t repeat = 1;        // identical consecutive reads fold into one record
};

struct PacketRecord {
    enum class Outcome { Executed, Refused, Unknown, PacketError };
    Micros time = 0;
    std::vector<std::uint16_t> words;      // as assembled (host order)
    Outcome outcome = Outcome::Executed;
    std::uint16_t error = 0;               // refusal error number
    std::string reason;                    // packet errors and failed handlers: what was wrong
    std::vector<std::uint16_t> reply;      // reply packet as queued (before scripted faults)
    std::uint16_t command() const { return words.size() > 1 ? words[1] : 0; }
    std::uint8_t resource() const { return static_cast<std::uint8_t>(words.empty() ? 0 : words[0] & 0xFF); }
};

struct EepromRecord {
    Micros time = 0;
    bool lock = false;          // true: protection enabled, false: disabled
    bool applied = false;       // false when the board refused (not unlocked)
};

enum class BridgeMode { Normal, Config, Eeprom, Unmapped };

class SIM_API Board : public plat::hw::Board {
public:
    explicit Board(BoardConfig config);
    ~Board() override;
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // plat::hw::Board
    std::vector<plat::hw::Resource> resources() const override;
    plat::hw::Window* window(std::size_t index) override;
    void connect_interrupt(std::function<void()> raise) override;

    const BoardConfig& config() const { return config_; }
    const CsrBits& bits() const { return bits_; }
    bool older_family() const { return older_; }

    // Command handlers, one per command id; a later set replaces an earlier one.
    void set_handler(std::uint16_t command, CommandHandler handler);
    void remove_handler(std::uint16_t command);
    bool has_handler(std::uint16_t command) const;
    // The handler of `command` (empty when none): a test wraps it and puts it back.
    CommandHandler handler(std::uint16_t command) const;
    // Commands a board in its power-up reset state executes; others are refused.
    static bool allowed_in_power_up(std::uint16_t command);

    // Per-axis state (index 0 is axis 1). axes() is for handlers and components, which
    // run with the board locked, and for single-threaded tests; other threads use
    // with_axes().
    std::vector<AxisState>& axes() { return axes_; }
    void with_axes(const std::function<void(std::vector<AxisState>&)>& fn);
    void attach(std::shared_ptr<Component> component);
    // Runs fn at now + delay (on a touch or the clock's timer); dropped by a reset.
    void schedule(Micros delay, std::function<void()> fn);

    // Board-side events.
    void push_error(const ErrorEntry& e);
    void post_interrupt(std::uint16_t word);
    void set_power_up_reset(bool on);

    // ---- scripting ----
    void set_timing(const Timing& t);
    Timing timing() const;
    void set_command_time(std::uint16_t command, Micros t);
    void script_reply(std::uint16_t command, const ReplyScript& s);
    void script_any_reply(const ReplyScript& s);
    // Status register as the host reads it: forced bits on every read, a queue of
    // per-read overrides, and a repeating ready-to-receive pattern (one entry per read).
    void stick_csr_bits(std::uint16_t set, std::uint16_t clear);
    void script_csr_reads(std::vector<std::pair<std::uint16_t, std::uint16_t>> set_clear);
    void set_rtr_pattern(std::vector<bool> pattern);
    // Terminator words needed to clear a packet error; 0 leaves it stuck for ever.
    void set_terminators_to_recover(unsigned n);
    void inject_packet_error();
    void fail_next_packet_at_word(unsigned word_index);
    void set_board_failure(bool on);
    void set_stopped(bool on);                 // never ready; move-complete register reads 32
    void set_shared_memory_stuck(bool on);     // the done bit never comes
    void set_register16(unsigned index, std::uint16_t value);
    void set_register32(unsigned index, std::uint32_t value);
    void poke_shared(std::uint16_t address, std::uint16_t value);
    void set_config_word(std::uint32_t offset, std::uint32_t value);
    void set_mcs_override(std::optional<std::uint16_t> value);

    // ---- inspection ----
    std::uint16_t peek_csr();                  // no side effects on scripts
    std::uint16_t peek_mcs();
    bool power_up_reset();
    std::vector<ErrorEntry> error_stack();
    std::vector<std::uint16_t> return_data();  // words waiting, in host order
    std::uint16_t host_interrupt_setting();
    std::uint16_t interrupt_mask();
    bool eeprom_protected();
    BridgeMode bridge_mode();
    std::uint32_t config_word(std::uint32_t offset);
    std::uint32_t resets();                    // completed reset sequences
    std::uint32_t interrupts_raised();
    // A calibration record (calibration::kDateRecord or kCounterRecord) and the text.
    std::array<std::uint32_t, calibration::kRecordValues> calibration_record(std::uint16_t selector);
    std::string calibration_text();
    bool calibrating();
    std::vector<std::uint16_t> variable(std::uint8_t vector);  // onboard variable contents
    // The access and packet logs record only while logging is on (off unless the board's
    // "log" parameter or set_logging turns it on); the EEPROM log always records.
    std::vector<AccessRecord> access_log();
    std::vector<PacketRecord> packet_log();
    std::vector<EepromRecord> eeprom_log();
    void clear_logs();
    void set_logging(bool on);
    void set_log_limit(std::size_t records);

    // Window entry points (the Window objects forward here).
    std::uint32_t window_read(std::size_t window, std::uint32_t offset, unsigned width);
    void window_write(std::size_t window, std::uint32_t offset, unsigned width, std::uint32_t value);

private:
    friend class CommandContext;
    class Guard;
    class RegWindow;
    struct Event {
        std::uint64_t epoch;
        std::function<void()> fn;
    };
    struct Register {
        std::uint32_t value = 0;
        bool wide = false;
    };
    enum class WindowKind { Registers, Bridge, BoardWindow };

    // command port (command_port.cpp)
    std::uint16_t compute_csr(bool consume);
    bool internally_ready() const;
    std::uint16_t read_data_port();
    void write_data_port(std::uint16_t raw);
    void packet_error(const std::string& reason);
    void complete_packet();
    void execute(const Command& c);
    void queue_reply(const Command& c, std::vector<std::uint16_t> data);
    void deliver(std::vector<std::uint16_t> words);
    void raise_next_interrupt();
    void write_reset_register(std::uint16_t value);
    void do_reset();
    std::uint16_t mcs_value();
    void install_builtin_handlers();
    // self-calibration and its records (calibration.cpp)
    void install_calibration_handlers();
    std::string calibration_text_locked() const;
    std::uint16_t swap_if_older(std::uint16_t w) const;
    ErrorEntry pop_error();
    std::uint32_t window_length(std::size_t window) const;

    // register core, shared memory (register_core.cpp)
    std::uint16_t read_register_half(unsigned index, unsigned half);
    void write_shared_request(std::uint16_t value);
    std::uint16_t read_shared_request();
    void publish_shared_memory();

    // bridge and EEPROM (bridge.cpp)
    BridgeMode compute_bridge_mode() const;
    std::uint32_t bridge_read(std::uint32_t offset, unsigned width);
    void bridge_write(std::uint32_t offset, unsigned width, std::uint32_t value);
    void eeprom_byte(int address_tag, std::uint8_t value);

    // register-window decoding shared by all kinds
    std::uint32_t register_read(std::uint32_t offset, unsigned width);
    void register_write(std::uint32_t offset, unsigned width, std::uint32_t value);

    // Reads the clock and brings the board up to it: components advance, due events run.
    void sync();
    // Whether the board may change by itself while the host is away: an event or a ready
    // time still to come, a component at work, or logging, whose records carry the time.
    // Only then does an access read the clock on entry; an idle board reads it once per
    // exchange, when a packet completes, and wherever a new state needs the time.
    bool time_matters() const;
    // The clock's reading of this access, read at its first use: one read serves the
    // whole access.
    Micros now() {
        if (!synced_) sync();
        return now_;
    }
    void arm_timer(Micros due);
    void log_access(std::size_t window, bool write, std::uint32_t offset, unsigned width, std::uint32_t value);
    template <class T>
    void trim(std::deque<T>& d) {
        while (d.size() > log_limit_) d.pop_front();
    }

    BoardConfig config_;
    CsrBits bits_;
    PortOffsets offsets_;
    bool older_ = false;
    bool two_windows_ = false;
    std::vector<WindowKind> window_kinds_;
    std::vector<std::unique_ptr<RegWindow>> windows_;

    mutable std::recursive_mutex m_;
    int depth_ = 0;
    Micros now_ = 0;        // the clock's last reading
    bool synced_ = false;   // now_ was read by the current outermost guard
    bool raise_pending_ = false;
    std::function<void()> raise_;
    bool dying_ = false;

    // events and timers
    std::multimap<Micros, Event> events_;
    std::uint64_t epoch_ = 0;
    std::set<plat::Clock::TimerId> timers_;
    std::set<Micros> armed_;

    // command port
    std::map<std::uint16_t, CommandHandler> handlers_;
    std::map<std::uint16_t, Micros> command_times_;
    Timing timing_;
    Micros ready_at_ = 0;
    bool cip_ = false;
    bool packet_error_ = false;
    unsigned terminators_needed_ = 1;
    unsigned terminators_seen_ = 0;
    std::optional<unsigned> fail_at_word_;
    std::vector<std::uint16_t> assembling_;
    std::deque<std::uint16_t> rdb_;            // raw words as the port gives them
    std::deque<std::uint16_t> interrupt_queue_;
    std::optional<std::uint16_t> interrupt_word_;
    std::uint16_t host_irq_setting_ = 0;
    std::uint16_t irq_mask_ = 0;
    std::uint32_t interrupts_raised_ = 0;
    bool power_up_ = true;
    bool failure_ = false;
    bool stopped_ = false;
    std::deque<ErrorEntry> errors_;
    std::map<std::uint8_t, std::vector<std::uint16_t>> variables_;
    std::map<int, ReplyScript> reply_scripts_;   // -1: any command
    std::uint16_t stick_set_ = 0, stick_clear_ = 0;
    std::deque<std::pair<std::uint16_t, std::uint16_t>> csr_script_;
    std::vector<bool> rtr_pattern_;
    std::size_t rtr_pos_ = 0;
    std::optional<std::uint16_t> mcs_override_;
    PacketRecord* recording_ = nullptr;        // the packet being executed
    // reset sequence
    unsigned guard_pos_ = 0;
    bool resetting_ = false;
    Micros reset_armed_at_ = 0;
    unsigned reset_zeros_ = 0;
    std::uint32_t resets_ = 0;

    // register core and shared memory
    std::map<unsigned, Register> registers_;
    std::vector<std::uint16_t> shared_;
    std::map<std::uint16_t, std::uint16_t> shared_pokes_;
    bool shm_collecting_ = false;
    std::vector<std::uint16_t> shm_request_;
    std::deque<std::uint16_t> shm_answer_;
    bool shm_done_ = false;
    bool shm_stuck_ = false;
    std::uint64_t shm_request_id_ = 0;

    // bridge and EEPROM
    std::map<std::uint32_t, std::uint32_t> bridge_regs_;
    BridgeMode bridge_mode_ = BridgeMode::Unmapped;  // of bridge_regs_, kept on every write
    std::map<std::uint32_t, std::uint32_t> config_words_;
    bool eeprom_protected_ = true;
    bool eeprom_unlocked_ = false;
    std::vector<std::pair<int, std::uint8_t>> eeprom_seq_;

    std::vector<AxisState> axes_;
    std::vector<std::shared_ptr<Component>> components_;

    // calibration: kept across resets, as the board keeps them in its EEPROM
    std::array<std::array<std::uint32_t, calibration::kRecordValues>, 2> calibration_records_{};
    std::uint32_t calibration_runs_ = 0;
    bool calibrating_ = false;

    // logs
    bool logging_ = false;
    std::size_t log_limit_ = 65536;
    std::deque<AccessRecord> access_log_;
    std::deque<PacketRecord> packet_log_;
    std::deque<EepromRecord> eeprom_log_;
};

// Locks the board; the outermost guard brings the board up to the clock's now first when
// time matters to it and, on leaving, raises the interrupt line with the lock released, so
// that an interrupt routine run from the raise can read the board's registers.
class Board::Guard {
public:
    explicit Guard(Board& b) : b_(b) {
        b_.m_.lock();
        if (++b_.depth_ == 1) {
            b_.synced_ = false;
            if (b_.time_matters()) b_.sync();
        }
    }
    ~Guard() {
        if (--b_.depth_ == 0 && b_.raise_pending_) {
            b_.raise_pending_ = false;
            std::function<void()> raise = b_.raise_;
            b_.m_.unlock();
            if (raise) raise();
            return;
        }
        b_.m_.unlock();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    Board& b_;
};

// Registers every model of model_table() and the generic "board" model (whose "type"
// parameter is required) with plat::hw::register_board_model. Idempotent; programs and
// the kernel layer call it before creating boards. Loading the library also runs it.
SIM_API void register_models();

// Hooks run on every board the registered models create, in registration order; the
// motion model uses this to attach itself and its command handlers.
SIM_API void add_board_setup(std::function<void(Board&)> setup);

// Writes what a driver writes to the bridge at start (its set-up words, the board window
// at window 1's address), for hosts that reach a board with two memory windows directly.
// Other boards have no bridge and are left alone.
SIM_API void set_up_bridge(Board& board);

// Creates a board of a registered model name directly (what the factory does); null
// with a message for an unknown model or bad parameters.
SIM_API std::unique_ptr<Board> create(const std::string& model, const plat::hw::Params& params, std::string* error = nullptr);

}  // namespace sim
