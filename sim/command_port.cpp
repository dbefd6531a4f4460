// The command port: status register, data port, packet assembly and packet errors, the
// return data buffer, interrupt words, the reset sequence and the handlers the protocol
// itself needs.
#include "sim/board.h"

#include <exception>
#include <string>

namespace sim {

using plat::Clock;

namespace {

// Words the return data buffer holds before the board refuses further replies.
constexpr std::size_t kReturnDataCapacity = 1024;
// Pause between an interrupt word being taken and the next one being posted.
constexpr Micros kInterruptGap = 10;
// Interrupt words the board keeps while the host does not take them; later ones are lost.
constexpr std::size_t kInterruptQueueCapacity = 64;

// Swaps the two bytes of a word, so 0x1234 becomes 0x3412; the cast drops the bits that the left
// shift pushes past 16.
std::uint16_t byteswap16(std::uint16_t w) { return static_cast<std::uint16_t>((w >> 8) | (w << 8)); }

}  // namespace

// Older-family boards carry their words byte-swapped, so this is applied both to words the host
// writes and to words put in the return data buffer; read_data_port hands out interrupt words
// without it.
std::uint16_t Board::swap_if_older(std::uint16_t w) const { return older_ ? byteswap16(w) : w; }

// The board takes a word only with no failure, stop, reset or command in progress, and once the
// word-time pause ending at ready_at_ has passed; write_data_port checks this and then pushes
// ready_at_ forward.
bool Board::internally_ready() const {
    return !failure_ && !stopped_ && !resetting_ && !cip_ && now_ >= ready_at_;
}

// Builds the status register from the board's state. With consume true, as for a real register
// read, it steps the ready-to-receive pattern and pops one scripted override; with consume false
// it only peeks, so inspecting the register leaves the scripts where they were. During a reset
// every bit reads zero, sticky and scripted bits included.
std::uint16_t Board::compute_csr(bool consume) {
    if (resetting_) return 0;
    std::uint16_t c = 0;
    bool ready = internally_ready();
    // A non-empty pattern can only withhold readiness the board already has, never lend it to a
    // busy board; a pattern {1, 0} read with consume alternates ready and not ready.
    if (ready && !rtr_pattern_.empty()) {
        ready = rtr_pattern_[rtr_pos_];
        if (consume) rtr_pos_ = (rtr_pos_ + 1) % rtr_pattern_.size();
    }
    if (ready) c |= bits_.ready_to_receive;
    // Data pending covers both an interrupt word and return data, so the host reads the data port
    // for either.
    if (interrupt_word_ || !rdb_.empty()) c |= bits_.data_pending;
    if (interrupt_word_) c |= bits_.interrupt_pending;
    if (packet_error_) c |= bits_.packet_error;
    if (cip_) c |= bits_.command_in_progress;
    if (power_up_) c |= bits_.power_up_reset;
    if (failure_) c |= bits_.board_failure;
    if (!errors_.empty()) c |= bits_.error_pending;
    // Sticky bits apply over the computed ones, with clear winning over set; the scripted pair
    // comes last, so it overrides both.
    c = static_cast<std::uint16_t>((c | stick_set_) & ~stick_clear_);
    if (!csr_script_.empty()) {
        auto [set, clear] = csr_script_.front();
        if (consume) csr_script_.pop_front();
        c = static_cast<std::uint16_t>((c | set) & ~clear);
    }
    return c;
}

// Move-complete status puts axis n at bit n + 1 and leaves bit 0 unused, so at most 15 axes fit;
// axes 0 and 2 complete give 0x000A. A stopped board and an override both take precedence over the
// axes.
std::uint16_t Board::mcs_value() {
    if (stopped_) return kMcsStopped;
    if (mcs_override_) return *mcs_override_;
    std::uint16_t m = 0;
    for (std::size_t i = 0; i < axes_.size() && i < 15; ++i)
        if (axes_[i].move_complete) m = static_cast<std::uint16_t>(m | (1u << (i + 1)));
    return m;
}

// An interrupt word comes before any return data. Taking it schedules the next queued word only
// after kInterruptGap, so the interrupt bit drops between two words. An empty buffer reads as 0.
std::uint16_t Board::read_data_port() {
    if (interrupt_word_) {
        // Interrupt words come as they are, never byte-swapped.
        std::uint16_t w = *interrupt_word_;
        interrupt_word_.reset();
        if (!interrupt_queue_.empty()) schedule(kInterruptGap, [this] { raise_next_interrupt(); });
        return w;
    }
    if (rdb_.empty()) return 0;
    std::uint16_t w = rdb_.front();
    rdb_.pop_front();
    return w;
}

// A failed, stopped or resetting board drops the word without any error. A word written while not
// ready becomes a packet error, and every accepted word starts a new word-time pause.
void Board::write_data_port(std::uint16_t raw) {
    if (failure_ || stopped_ || resetting_) return;
    std::uint16_t w = swap_if_older(raw);
    if (!internally_ready()) {
        packet_error("word written while not ready to receive");
        return;
    }
    if (timing_.word_time != 0) ready_at_ = now() + timing_.word_time;
    // While in packet error every word is discarded. Only words whose low byte is the terminator
    // are counted, and the error clears once terminators_needed_ of them arrive; with
    // terminators_needed_ at zero this path never clears it.
    if (packet_error_) {
        if ((w & 0xFF) == kTerminatorByte) {
            ++terminators_seen_;
            if (terminators_needed_ != 0 && terminators_seen_ >= terminators_needed_) {
                packet_error_ = false;
                terminators_seen_ = 0;
            }
        }
        return;
    }
    assembling_.push_back(w);
    // fail_at_word_ is a zero-based index, so 0 fails the header word itself; it is used once and
    // then dropped.
    if (fail_at_word_ && assembling_.size() - 1 == *fail_at_word_) {
        fail_at_word_.reset();
        packet_error("scripted packet error");
        return;
    }
    // The header's word count sits in the top 4 bits on older boards and in the top byte on
    // current ones, so 0x3005 and 0x0305 both mean three words. It is checked on every word, so a
    // bad header fails on its first word.
    unsigned count = older_ ? (assembling_[0] >> 12) : (assembling_[0] >> 8);
    unsigned most = older_ ? 15 : kMaxCommandWords;
    if (count < kMinCommandWords || count > most) {
        packet_error("header word count " + std::to_string(count) + " out of range");
        return;
    }
    // The packet ends after exactly count words, and the last of them must carry the terminator in
    // its low byte.
    if (assembling_.size() < count) return;
    if ((w & 0xFF) != kTerminatorByte) {
        packet_error("last word is not a terminator");
        return;
    }
    complete_packet();
}

// Entering the error state restarts the terminator count. When logging is on, the partial packet
// is moved into the log, and the clear afterwards leaves assembling_ empty in either case.
void Board::packet_error(const std::string& reason) {
    packet_error_ = true;
    terminators_seen_ = 0;
    if (logging_) {
        PacketRecord r;
        r.time = now_;
        r.words = std::move(assembling_);
        r.outcome = PacketRecord::Outcome::PacketError;
        r.reason = reason;
        packet_log_.push_back(std::move(r));
        trim(packet_log_);
    }
    assembling_.clear();
}

// The clear after the move makes the next packet start from an empty vector. A per-command time
// from command_times_ overrides the default. At zero the command runs at once; otherwise
// command-in-progress holds the board not ready until the scheduled effect runs it, and a copy of
// the command is captured for that effect.
void Board::complete_packet() {
    Command c{std::move(assembling_)};
    assembling_.clear();
    // The command acts at this moment: the board's one reading of the clock for an
    // exchange when nothing else on it needs time.
    now();
    Micros t = timing_.command_time;
    if (auto it = command_times_.find(c.id()); it != command_times_.end()) t = it->second;
    if (t == 0) {
        execute(c);
        return;
    }
    cip_ = true;
    schedule(t, [this, c] {
        cip_ = false;
        execute(c);
    });
}

// recording_ points at a local record while the handler runs, so reply and refuse can fill in its
// outcome and reply words; it is reset to null before returning. The power-up check comes before
// the handler lookup, so during power-up a disallowed unknown command is refused with the power-up
// code. Without logging the record is filled but then dropped.
void Board::execute(const Command& c) {
    const bool logged = logging_;
    PacketRecord rec;
    if (logged) {
        rec.time = now_;
        rec.words = c.words;
        recording_ = &rec;
    }
    auto handler = handlers_.find(c.id());
    if (power_up_ && !allowed_in_power_up(c.id())) {
        push_error({c.id(), c.resource(), err::kPowerUpReset});
        rec.outcome = PacketRecord::Outcome::Refused;
        rec.error = err::kPowerUpReset;
    } else if (handler == handlers_.end()) {
        push_error({c.id(), c.resource(), err::kBadCommand});
        rec.outcome = PacketRecord::Outcome::Unknown;
        rec.error = err::kBadCommand;
    } else {
        CommandHandler fn = handler->second;  // a handler may replace itself
        CommandContext ctx(*this, c);
        try {
            fn(ctx);
        } catch (const std::exception& e) {
            // A failing handler must not take the host's register access down with it.
            push_error({c.id(), c.resource(), err::kInvalidFunctionData});
            rec.outcome = PacketRecord::Outcome::Refused;
            rec.error = err::kInvalidFunctionData;
            rec.reason = std::string("handler failed: ") + e.what();
        }
    }
    recording_ = nullptr;
    if (!logged) return;
    packet_log_.push_back(std::move(rec));
    trim(packet_log_);
}

// Marks the packet answered and hands the data to queue_reply, which adds the header and command
// words.
void CommandContext::reply(std::vector<std::uint16_t> data) {
    answered_ = true;
    board_.queue_reply(command_, std::move(data));
}

// Marks the packet answered and records the error with its two detail words; when a record is
// being kept, its outcome becomes Refused.
void CommandContext::refuse(std::uint16_t error, std::uint16_t detail1, std::uint16_t detail2) {
    answered_ = true;
    board_.push_error({command_.id(), command_.resource(), error, detail1, detail2});
    if (board_.recording_) {
        board_.recording_->outcome = PacketRecord::Outcome::Refused;
        board_.recording_->error = error;
    }
}

// The reply counts the header and command id words too: three data words give n = 5, so resource
// 0x01 on a current board has header 0x0501. Older boards put n in the top 4 bits and keep 12 bits
// of resource. The record keeps these words as built, before any script changes them. A non-host
// input vector stores only the data words in that variable, and nothing goes to the buffer.
void Board::queue_reply(const Command& c, std::vector<std::uint16_t> data) {
    auto n = static_cast<std::uint16_t>(data.size() + 2);
    std::uint16_t header = older_ ? static_cast<std::uint16_t>((n << 12) | (c.resource() & 0x0FFF))
                                  : static_cast<std::uint16_t>((n << 8) | c.resource());
    std::vector<std::uint16_t> words{header, c.id()};
    words.insert(words.end(), data.begin(), data.end());
    if (recording_) recording_->reply = words;
    if (c.input_vector() != kInputVectorHost) {
        // The answer goes to the onboard variable the packet names.
        variables_[c.input_vector()] = std::move(data);
        return;
    }
    // Scripts are keyed by command id, with -1 matching any command. A script used with times 1 is
    // erased after this use, above 1 it counts down, and otherwise it stays. The script is copied
    // first because erasing invalidates the iterator. After that come, in order: dropping the
    // reply, replacing the words, patching the header and command words, cutting to keep_words,
    // and an optional delay.
    auto it = reply_scripts_.find(c.id());
    if (it == reply_scripts_.end()) it = reply_scripts_.find(-1);
    if (it == reply_scripts_.end()) {
        deliver(std::move(words));
        return;
    }
    ReplyScript s = it->second;
    if (s.times == 1) {
        reply_scripts_.erase(it);
    } else if (s.times > 1) {
        --it->second.times;
    }
    if (s.missing) return;
    if (!s.words.empty()) words = s.words;
    if (s.header && !words.empty()) words[0] = *s.header;
    if (s.command && words.size() > 1) words[1] = *s.command;
    if (s.keep_words >= 0 && static_cast<std::size_t>(s.keep_words) < words.size()) words.resize(s.keep_words);
    if (s.delay == 0) {
        deliver(std::move(words));
    } else {
        schedule(s.delay, [this, words] { deliver(words); });
    }
}

// A reply is taken whole or not at all: if it would take the buffer past 1024 words it is dropped,
// and an error names its command word, or 0 for a reply under two words. The byte swap applies
// here, so scripted words are swapped too.
void Board::deliver(std::vector<std::uint16_t> words) {
    if (rdb_.size() + words.size() > kReturnDataCapacity) {
        push_error({words.size() > 1 ? words[1] : std::uint16_t{0}, 0, err::kReturnDataBufferFull});
        return;
    }
    for (auto w : words) rdb_.push_back(swap_if_older(w));
}

// Words past the 64th queued are lost silently. A word is shown at once only when none is showing;
// otherwise read_data_port brings it up later.
void Board::post_interrupt(std::uint16_t word) {
    Guard g(*this);
    // Only the current family signals interrupt words, and only when the host asked for
    // interrupts and enabled the event in the mask.
    if (!is_current_family(config_.type) || host_irq_setting_ == 0 || (word & irq_mask_) == 0) return;
    if (interrupt_queue_.size() >= kInterruptQueueCapacity) return;
    interrupt_queue_.push_back(word);
    if (!interrupt_word_) raise_next_interrupt();
}

// Does nothing while a word is showing, with an empty queue, or during a failure or reset. The
// raise flag is set only when the board has an IRQ line configured.
void Board::raise_next_interrupt() {
    if (interrupt_word_ || interrupt_queue_.empty() || failure_ || resetting_) return;
    interrupt_word_ = interrupt_queue_.front();
    interrupt_queue_.pop_front();
    ++interrupts_raised_;
    if (config_.irq != 0) raise_pending_ = true;
}

// Works in two phases. While armed, the four kResetGuard values must arrive in order, and the
// reset starts at once on the fourth. A wrong value starts the sequence again, except that a value
// equal to the first guard counts as step one, so a new attempt needs no extra write. During the
// reset, any nonzero value restarts the count of zeros.
void Board::write_reset_register(std::uint16_t value) {
    Micros now = this->now();
    if (!resetting_) {
        if (value == kResetGuard[guard_pos_]) {
            if (++guard_pos_ == 4) {
                resetting_ = true;
                reset_armed_at_ = now;
                reset_zeros_ = 0;
                do_reset();
            }
        } else {
            guard_pos_ = value == kResetGuard[0] ? 1 : 0;
        }
        return;
    }
    if (value != 0) {
        reset_zeros_ = 0;
        return;
    }
    // Zeros count only after the pause; two of them let the board run again.
    if (now - reset_armed_at_ < kResetPauseMicros) return;
    if (++reset_zeros_ < 2) return;
    resetting_ = false;
    guard_pos_ = 0;
    ++resets_;
    // The board comes back in power-up, so only commands allowed there run until it is cleared,
    // and it stays not ready for boot_time.
    power_up_ = true;
    ready_at_ = now + timing_.boot_time;
}

// Clears everything the host can see or that a command left behind. It leaves resetting_,
// power_up_ and ready_at_ alone, since write_reset_register handles those. Components get their
// on_reset last, after the board's own state is cleared.
void Board::do_reset() {
    ++epoch_;  // drops every scheduled effect: late replies, commands in progress
    rdb_.clear();
    interrupt_queue_.clear();
    interrupt_word_.reset();
    errors_.clear();
    assembling_.clear();
    packet_error_ = false;
    terminators_seen_ = 0;
    cip_ = false;
    host_irq_setting_ = 0;
    irq_mask_ = 0;
    failure_ = false;
    stopped_ = false;
    shm_collecting_ = false;
    shm_request_.clear();
    shm_answer_.clear();
    shm_done_ = false;
    variables_.clear();
    eeprom_unlocked_ = false;
    calibrating_ = false;  // a run cut short leaves the records as they were
    for (auto& c : components_) c->on_reset(*this);
}

// ---- handlers of the protocol itself ----

namespace {

// High word first: 0x12345678 gives {0x1234, 0x5678}.
std::vector<std::uint16_t> split32(std::uint32_t v) {
    return {static_cast<std::uint16_t>(v >> 16), static_cast<std::uint16_t>(v & 0xFFFF)};
}

}  // namespace

void Board::install_builtin_handlers() {
    handlers_[cmd::kReadErrorMessage] = [](CommandContext& c) {
        ErrorEntry e = c.board().pop_error();
        c.reply({e.command, e.resource, e.code});
    };
    handlers_[cmd::kReadErrorDetail] = [](CommandContext& c) {
        ErrorEntry e = c.board().pop_error();
        c.reply({e.command, e.resource, e.code, e.detail1, e.detail2});
    };
    // The power-up flag clears only after power_up_clear_time, so commands in that gap are still
    // screened.
    handlers_[cmd::kClearPowerUp] = [](CommandContext& c) {
        Board& b = c.board();
        b.schedule(b.timing_.power_up_clear_time, [&b] { b.power_up_ = false; });
    };
    // Exactly one data word is taken; any other length is refused as a packet-length error.
    handlers_[cmd::kConfigureHostInterrupts] = [](CommandContext& c) {
        auto d = c.command().data();
        if (d.size() != 1) return c.refuse(err::kPacketLength);
        c.board().host_irq_setting_ = d[0];
    };
    handlers_[cmd::kSetInterruptMask] = [](CommandContext& c) {
        auto d = c.command().data();
        if (d.size() != 1) return c.refuse(err::kPacketLength);
        c.board().irq_mask_ = d[0];
    };
    // The first data word counts the entries that follow. The reply echoes that count and then one
    // address per entry, so {2, 0, 5} gives {2, address of 0, address of 5}. One entry out of
    // range refuses the whole command, with no reply.
    handlers_[cmd::kRegisterMap] = [](CommandContext& c) {
        auto d = c.command().data();
        if (d.empty() || d[0] + 1u != d.size()) return c.refuse(err::kPacketLength);
        std::vector<std::uint16_t> r{d[0]};
        for (std::size_t i = 1; i < d.size(); ++i) {
            if (d[i] >= kRegisterMapEntries) return c.refuse(err::kInvalidFunctionData);
            r.push_back(register_map_address(d[i]));
        }
        c.reply(std::move(r));
    };
    handlers_[cmd::kBoardInfo] = [](CommandContext& c) {
        auto d = c.command().data();
        if (d.size() != 1) return c.refuse(err::kPacketLength);
        const auto& info = c.board().config().info;
        // Items are looked up under "<command id>.<item>"; a missing item is refused rather than
        // answered.
        auto it = info.find(std::to_string(cmd::kBoardInfo) + "." + std::to_string(d[0]));
        if (it == info.end()) return c.refuse(err::kIrrelevantAttribute);
        c.reply(split32(it->second));
    };
    // The other information commands answer a 32-bit value by command and, when the
    // packet carries one, by item; unknown items answer 0.
    for (std::uint16_t id : {cmd::kBoardInfo1, cmd::kBoardInfo2, cmd::kBoardInfo3, cmd::kBoardInfo4,
                             cmd::kMiscellaneousInfo}) {
        // Looks up "<id>.<item>" first, then "<id>" alone, and answers 0 when neither exists.
        handlers_[id] = [id](CommandContext& c) {
            auto d = c.command().data();
            const auto& info = c.board().config().info;
            auto it = info.end();
            if (!d.empty()) it = info.find(std::to_string(id) + "." + std::to_string(d[0]));
            if (it == info.end()) it = info.find(std::to_string(id));
            c.reply(split32(it == info.end() ? 0 : it->second));
        };
    }
}

}  // namespace sim
