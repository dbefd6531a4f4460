/*
 * Drives the board's command port through the Host helper. It covers the status-word bits, the
 * word-by-word packet protocol and its timing, refusals in the power-up state and the error stack.
 * It also covers scripted faults in status reads, replies and packet recovery, interrupt words,
 * register layouts of several models, and the access and packet logs. The CommandPort fixture
 * builds a board with motion off and logging on and attaches a Host. Most tests call
 * clear_power_up first, because until command 258 the board refuses most commands with code 72.
 * Timing tests move the clock with Clock::advance to one unit before a boundary and then onto it.
 */
#include "host.h"

#include <string>

using namespace simtest;
using sim::Board;
using sim::PacketRecord;

namespace {

class CommandPort : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        // With motion off, axis state changes only through what tests set, for example with
        // with_axes.
        board = make("pci-h594", {{"motion", "0"}, {"log", "1"}});  // axis state scripted by the tests
        host = std::make_unique<Host>(*board);
    }
    std::unique_ptr<Board> board;
    std::unique_ptr<Host> host;
};

TEST_F(CommandPort, StartsInPowerUpResetReadyToReceive) {
    // A new board shows exactly ready-to-receive and power-up.
    EXPECT_EQ(host->csr(), RTR | PU);
}

// Commands 2 and 497 each pop the oldest entry. Command 2 returns its first three words and 497
// all five, as the reply headers show: the high byte is the word count, for example 0x0500 for
// five words. EP stays set while any entry remains.
TEST_F(CommandPort, ErrorStackReadsAnswerOneEntryEachAndFlagWhileEntriesRemain) {
    host->clear_power_up();
    board->push_error({21, 1, 6, 7, 8});
    board->push_error({39, 2, 20, 0, 0});
    EXPECT_EQ(host->csr() & EP, EP);
    EXPECT_EQ(host->exchange(2), (std::vector<std::uint16_t>{0x0500, 2, 21, 1, 6}));
    EXPECT_EQ(host->csr() & EP, EP);
    EXPECT_EQ(host->exchange(497), (std::vector<std::uint16_t>{0x0700, 497, 39, 2, 20, 0, 0}));
    EXPECT_EQ(host->csr() & EP, 0);
    // An empty stack answers zeros.
    EXPECT_EQ(host->exchange(2), (std::vector<std::uint16_t>{0x0500, 2, 0, 0, 0}));
}

// With word_time 500, RTR drops after a write and returns exactly 500 units later.
TEST_F(CommandPort, ReadyToReceiveDropsForTheWordTimeAfterEachWord) {
    board->set_timing({.word_time = 500});
    host->put(0x0300);
    EXPECT_EQ(host->csr() & RTR, 0);
    Clock::advance(499);
    EXPECT_EQ(host->csr() & RTR, 0);
    Clock::advance(1);
    EXPECT_EQ(host->csr() & RTR, RTR);
    // A word written before the board is ready again is a packet error.
    host->put(2);
    // The terminator is written straight after the word 2 without waiting, so it arrives while RTR
    // is down and the packet fails.
    host->put(0xFF0A);
    EXPECT_EQ(host->csr() & PE, PE);
    EXPECT_EQ(board->packet_log().back().outcome, PacketRecord::Outcome::PacketError);
}

// The pattern advances one step per status read and wraps, so six reads show it twice.
TEST_F(CommandPort, ScriptedReadyToReceivePatternRepeatsReadByRead) {
    board->set_rtr_pattern({false, false, true});
    std::vector<std::uint16_t> seen;
    for (int i = 0; i < 6; ++i) seen.push_back(host->csr() & RTR);
    EXPECT_EQ(seen, (std::vector<std::uint16_t>{0, 0, RTR, 0, 0, RTR}));
    // The pattern hides readiness only; a board that is busy stays not ready.
    board->set_board_failure(true);
    // Board failure keeps RTR off even on the pattern's ready steps.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(host->csr() & RTR, 0);
}

// With RTR held clear, send gives up and writes nothing.
TEST_F(CommandPort, StuckAndPerReadCsrScripts) {
    board->stick_csr_bits(0, RTR);
    EXPECT_FALSE(host->send(Host::packet(2)));  // never ready: nothing written
    EXPECT_TRUE(board->packet_log().empty());
    board->stick_csr_bits(0, 0);
    // Each entry is (bits set, bits cleared) for one read: the first read adds BF, the second
    // removes RTR, and the third is unscripted again.
    board->script_csr_reads({{BF, 0}, {0, RTR}});
    EXPECT_EQ(host->csr(), RTR | PU | BF);
    EXPECT_EQ(host->csr(), PU);
    EXPECT_EQ(host->csr(), RTR | PU);
}

// Command 2 is made to take 2000 units. CIP holds and RTR and DP stay down until the last unit.
// The reply then carries the pushed error entry.
TEST_F(CommandPort, CommandInProgressHoldsOffTheNextPacketUntilTheCommandEnds) {
    host->clear_power_up();
    board->set_command_time(2, 2000);
    board->push_error({5, 0, 78});
    ASSERT_TRUE(host->send(Host::packet(2)));
    EXPECT_EQ(host->csr() & (CIP | RTR | DP), CIP);
    Clock::advance(1999);
    EXPECT_EQ(host->csr() & (CIP | DP), CIP);
    Clock::advance(1);
    EXPECT_EQ(host->csr() & (CIP | RTR | DP), RTR | DP);
    EXPECT_EQ(host->reply(), (std::vector<std::uint16_t>{0x0500, 2, 5, 0, 78}));
}

// executes false means the case expects a refusal with code 72.
struct PowerUpCase {
    std::uint16_t command;
    std::vector<std::uint16_t> data;
    bool executes;
};

// A refused command is put on the error stack. Each refusal is read back with command 2, which is
// allowed in power-up, so the stack is empty for the next case. Cases that execute read their
// reply to empty the data port.
TEST_F(CommandPort, PowerUpStateRefusesAllButItsShortListUntilCommand258) {
    const PowerUpCase cases[] = {
        {399, {3010}, true}, {261, {}, true},   {262, {}, true},  {263, {}, true},  {264, {}, true},
        {420, {}, true},     {485, {}, true},   {268, {9}, true}, {269, {1}, false}, {21, {}, false},
        {259, {}, false},    {265, {}, false}, {502, {1, 11}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("command " + std::to_string(c.command));
        ASSERT_TRUE(host->send(Host::packet(c.command, c.data)));
        const auto log = board->packet_log();
        if (c.executes) {
            EXPECT_NE(log.back().outcome, PacketRecord::Outcome::Refused);
            EXPECT_TRUE(board->error_stack().empty());
            host->reply();
        } else {
            EXPECT_EQ(log.back().outcome, PacketRecord::Outcome::Refused);
            EXPECT_EQ(log.back().error, 72);
            EXPECT_EQ(host->csr() & (EP | DP), EP);
            auto e = host->exchange(2);  // allowed in power-up: reads the refusal
            EXPECT_EQ(e, (std::vector<std::uint16_t>{0x0500, 2, c.command, 0, 72}));
        }
    }
    // 258 clears the state, after the scripted time.
    board->set_timing({.power_up_clear_time = 3000000});
    ASSERT_TRUE(host->send(Host::packet(258)));
    Clock::advance(2999999);
    EXPECT_EQ(host->csr() & PU, PU);
    Clock::advance(1);
    EXPECT_EQ(host->csr() & PU, 0);
    ASSERT_TRUE(host->send(Host::packet(269, {1})));
    EXPECT_EQ(board->packet_log().back().outcome, PacketRecord::Outcome::Executed);
    EXPECT_EQ(board->interrupt_mask(), 1);
}

// Command 600 has no handler. It is logged as Unknown with its resource and stacked with code 10
// after the command and resource.
TEST_F(CommandPort, UnknownCommandGoesOnTheErrorStack) {
    host->clear_power_up();
    ASSERT_TRUE(host->send(Host::packet(600, {}, 1)));
    const auto rec = board->packet_log().back();
    EXPECT_EQ(rec.outcome, PacketRecord::Outcome::Unknown);
    EXPECT_EQ(rec.command(), 600);
    EXPECT_EQ(rec.resource(), 1);
    EXPECT_EQ(host->exchange(2), (std::vector<std::uint16_t>{0x0500, 2, 600, 1, 10}));
}

// The handler receives only the packet's data words, and the board frames its reply as a header
// (0x0400 for four words) followed by the command id.
TEST_F(CommandPort, HandlersAddedPerCommandIdServeTheirPackets) {
    host->clear_power_up();
    std::vector<std::uint16_t> seen;
    board->set_handler(41, [&](sim::CommandContext& c) {
        seen = c.command().data();
        c.reply({0x1234, 0x5678});
    });
    EXPECT_EQ(host->exchange(41, {7, 8}), (std::vector<std::uint16_t>{0x0400, 41, 0x1234, 0x5678}));
    EXPECT_EQ(seen, (std::vector<std::uint16_t>{7, 8}));
    EXPECT_EQ(board->packet_log().back().reply, (std::vector<std::uint16_t>{0x0400, 41, 0x1234, 0x5678}));
}

// at(3) throws on a one-word packet. The board records the packet as Refused with 78, sends no
// reply, and serves the same handler normally for a four-word packet.
TEST_F(CommandPort, FailingHandlerRefusesItsPacketAndTheBoardGoesOn) {
    host->clear_power_up();
    board->set_handler(41, [](sim::CommandContext& c) { c.reply({c.command().data().at(3)}); });
    EXPECT_TRUE(host->exchange(41, {1}).empty());
    const auto rec = board->packet_log().back();
    EXPECT_EQ(rec.outcome, PacketRecord::Outcome::Refused);
    EXPECT_EQ(rec.error, 78);
    EXPECT_EQ(host->exchange(41, {1, 2, 3, 4}), (std::vector<std::uint16_t>{0x0300, 41, 4}));
}

// No clear_power_up is needed, because 399 runs in power-up. With the fourth packet argument, the
// reply goes to variable 5 rather than the data port, so DP stays clear.
TEST_F(CommandPort, ReplyToAnOnboardVariableStaysOffTheReturnDataBuffer) {
    ASSERT_TRUE(host->send(Host::packet(399, {3010}, 0, 5)));
    EXPECT_EQ(host->csr() & DP, 0);
    EXPECT_EQ(board->variable(5), (std::vector<std::uint16_t>{0x0006, 0x0103}));
}

struct PacketErrorCase {
    const char* name;
    std::vector<std::uint16_t> words;
    int scripted_word;  // -1: none
};

// The header's high byte is the word count: 2 is below the minimum and 0x25 (37) is above it. A
// last word whose low byte is not 0x0A also fails, and fail_next_packet_at_word forces a failure
// at a chosen word. A lone terminator clears the error before the next case.
TEST_F(CommandPort, MalformedPacketsSetThePacketErrorBit) {
    host->clear_power_up();
    const PacketErrorCase cases[] = {
        {"count below three", {0x0200}, -1},
        {"count above 36", {0x2500}, -1},
        {"no terminator", {0x0300, 2, 0xFF0B}, -1},
        {"scripted at word 1", {0x0300, 2}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.scripted_word >= 0) board->fail_next_packet_at_word(static_cast<unsigned>(c.scripted_word));
        ASSERT_TRUE(host->send(c.words));
        EXPECT_EQ(host->csr() & PE, PE);
        const auto rec = board->packet_log().back();
        EXPECT_EQ(rec.outcome, PacketRecord::Outcome::PacketError);
        // The log keeps exactly the words written, including the one that failed.
        EXPECT_EQ(rec.words, c.words);
        host->put(0x000A);
        EXPECT_EQ(host->csr() & PE, 0);
    }
}

// written is how many terminators the case sends after the dropped words.
struct RecoveryCase {
    unsigned needed;   // 0: stuck
    unsigned written;
    bool clear;
};

// With 3 needed, two terminators leave the error in place. With 0 needed, none clears it, so the
// case drops the requirement to 1 and sends one more before checking the next packet.
TEST_F(CommandPort, PacketErrorClearsAfterTheScriptedNumberOfTerminatorsOrNever) {
    host->clear_power_up();
    const RecoveryCase cases[] = {{1, 1, true}, {3, 2, false}, {3, 3, true}, {0, 15, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("needed " + std::to_string(c.needed) + " written " + std::to_string(c.written));
        board->set_terminators_to_recover(c.needed);
        board->inject_packet_error();
        // Words other than terminators are dropped while the error stands.
        host->put(0x0300);
        host->put(2);
        for (unsigned i = 0; i < c.written; ++i) {
            // A word written while RTR is down is itself a packet error, so each terminator waits
            // for ready.
            ASSERT_TRUE(host->wait(RTR));
            host->put(0x000A);
        }
        EXPECT_EQ((host->csr() & PE) == 0, c.clear);
        if (!c.clear) {
            board->set_terminators_to_recover(1);
            host->put(0x000A);
        }
        ASSERT_EQ(host->csr() & PE, 0);
        // After recovery the next packet is assembled from its first word.
        board->push_error({1, 2, 3});
        EXPECT_EQ(host->exchange(2), (std::vector<std::uint16_t>{0x0500, 2, 1, 2, 3}));
    }
}

// This model byte-swaps the data port, so the host must write the terminator as 0x0A00 for the
// board to see 0x000A.
TEST_F(CommandPort, OlderBoardTerminatorIsByteSwappedToo) {
    auto older = make("pci-h574");
    Host h(*older);
    older->inject_packet_error();
    h.put(0x000A);  // unswapped: the board sees 0x0A00, no terminator
    EXPECT_EQ(h.csr() & PE, PE);
    h.put(0x0A00);
    EXPECT_EQ(h.csr() & PE, 0);
}

// advance is how far the clock moves before the reply is read. expected is what the host collects
// by reading until DP clears.
struct ReplyFaultCase {
    const char* name;
    void (*script)(sim::ReplyScript&);  // fills the script (GCC's optimiser takes a script
                                        // held in a table of cases for uninitialised)
    Micros advance;                      // clock moved before reading
    std::vector<std::uint16_t> expected; // words that reach the host
};

// Each script applies to the next reply of command 41 only. delay holds DP down, keep_words
// truncates the reply, header and command replace those words, words replaces the whole reply, and
// missing drops it.
TEST_F(CommandPort, ScriptedRepliesComeLatePartialMalformedOrNotAtAll) {
    host->clear_power_up();
    board->set_handler(41, [](sim::CommandContext& c) { c.reply({1, 2, 3}); });
    const std::vector<std::uint16_t> full{0x0500, 41, 1, 2, 3};
    const ReplyFaultCase cases[] = {
        {"plain", [](sim::ReplyScript&) {}, 0, full},
        {"late", [](sim::ReplyScript& s) { s.delay = 3000000; }, 3000000, full},
        {"partial", [](sim::ReplyScript& s) { s.keep_words = 3; }, 0, {0x0500, 41, 1}},
        {"long header", [](sim::ReplyScript& s) { s.header = 0x3300; }, 0, {0x3300, 41, 1, 2, 3}},
        {"other command", [](sim::ReplyScript& s) { s.command = 42; }, 0, {0x0500, 42, 1, 2, 3}},
        {"replaced", [](sim::ReplyScript& s) { s.words = {0x0200, 41}; }, 0, {0x0200, 41}},
        {"missing", [](sim::ReplyScript& s) { s.missing = true; }, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ReplyScript script;
        c.script(script);
        board->script_reply(41, script);
        ASSERT_TRUE(host->send(Host::packet(41)));
        if (c.advance > 0) {
            Clock::advance(c.advance - 1);
            EXPECT_EQ(host->csr() & DP, 0);
            Clock::advance(1);
        }
        std::vector<std::uint16_t> got;
        while (host->csr() & DP) got.push_back(host->get());
        EXPECT_EQ(got, c.expected);
    }
    // A script for one reply is used up: the next is whole again.
    EXPECT_EQ(host->exchange(41), full);
}

TEST_F(CommandPort, ScriptForEveryReplyAppliesUntilReplaced) {
    host->clear_power_up();
    // With times 0 the script applies to every reply, so all three exchanges of 399 return
    // nothing.
    board->script_any_reply({.missing = true, .times = 0});
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(host->exchange(399, {3010}).empty());
}

// Each reply is 33 words (header, command and 31 data words), so 31 replies fill 1023 words. A
// 32nd does not fit: the buffer stays at 1023 and the board stacks error 80.
TEST_F(CommandPort, FullReturnDataBufferRefusesTheReply) {
    board->set_handler(41, [](sim::CommandContext& c) { c.reply(std::vector<std::uint16_t>(31, 7)); });
    host->clear_power_up();
    for (int i = 0; i < 31; ++i) ASSERT_TRUE(host->send(Host::packet(41)));  // 31 x 33 = 1023 words
    EXPECT_TRUE(board->error_stack().empty());
    ASSERT_TRUE(host->send(Host::packet(41)));
    EXPECT_EQ(board->return_data().size(), 1023u);
    ASSERT_EQ(board->error_stack().size(), 1u);
    EXPECT_EQ(board->error_stack()[0].code, 80);
}

// Under failure the status shows only PU and BF, and written words are not logged. A stopped board
// reads 32 from the move-complete register and is not ready.
TEST_F(CommandPort, BoardFailureIgnoresWordsAndStoppedBoardReadsMcs32) {
    board->set_board_failure(true);
    EXPECT_EQ(host->csr(), PU | BF);
    host->put(0x0300);
    EXPECT_TRUE(board->packet_log().empty());
    board->set_board_failure(false);
    board->set_stopped(true);
    EXPECT_EQ(host->mcs(), 32);
    EXPECT_EQ(host->csr() & RTR, 0);
    board->set_stopped(false);
    // Move-complete register: bit n for axis n.
    board->with_axes([](std::vector<sim::AxisState>& a) { a[1].move_complete = false; });
    // Bit n of the move-complete register follows axis n, so clearing axis 1's flag leaves bit 1
    // clear. set_mcs_override then replaces the whole value.
    EXPECT_EQ(host->mcs(), 0x1A);
    board->set_mcs_override(0x0002);
    EXPECT_EQ(host->mcs(), 0x0002);
}

// Counts each raise. Commands 268 with 9 and 269 with 1 turn interrupts on and set mask 1, so only
// event bit 0 raises.
class Interrupts : public CommandPort {
protected:
    void SetUp() override {
        CommandPort::SetUp();
        board->connect_interrupt([this] { ++raised; });
        host->clear_power_up();
        ASSERT_TRUE(host->send(Host::packet(268, {9})));
        ASSERT_TRUE(host->send(Host::packet(269, {0x0001})));
    }
    int raised = 0;
};

// The event word is served at the data port ahead of the pending reply. The first read takes the
// event word and clears IP, and the reply follows.
TEST_F(Interrupts, InterruptWordWaitsAtTheDataPortAheadOfReturnData) {
    ASSERT_TRUE(host->send(Host::packet(399, {3010})));
    board->post_interrupt(0x0003);
    EXPECT_EQ(raised, 1);
    EXPECT_EQ(host->csr() & (IP | DP), IP | DP);
    EXPECT_EQ(host->get(), 0x0003);
    EXPECT_EQ(host->csr() & (IP | DP), DP);
    EXPECT_EQ(host->reply(), (std::vector<std::uint16_t>{0x0400, 399, 0x0006, 0x0103}));
}

// 0x0002 has no bit in mask 1, so nothing is raised. After 268 with 0, even an event inside the
// mask is not raised.
TEST_F(Interrupts, EventsOutsideTheMaskOrWithInterruptsOffAreNotRaised) {
    board->post_interrupt(0x0002);
    EXPECT_EQ(raised, 0);
    EXPECT_EQ(host->csr() & IP, 0);
    ASSERT_TRUE(host->send(Host::packet(268, {0})));
    board->post_interrupt(0x0001);
    EXPECT_EQ(raised, 0);
}

// A second event while one is waiting is queued, not raised. Once the first is taken, the queued
// word is presented and raised after the clock moves 10 units.
TEST_F(Interrupts, QueuedWordFollowsAfterTheFirstIsTaken) {
    board->post_interrupt(0x0001);
    board->post_interrupt(0x0011);
    EXPECT_EQ(raised, 1);
    EXPECT_EQ(host->get(), 0x0001);
    EXPECT_EQ(host->csr() & IP, 0);
    Clock::advance(10);
    EXPECT_EQ(raised, 2);
    EXPECT_EQ(host->csr() & IP, IP);
    EXPECT_EQ(host->get(), 0x0011);
}

// The port holds one word and the queue holds 64, so of 70 posts, 65 are raised and taken and 5
// are lost.
TEST_F(Interrupts, WordsTheHostDoesNotTakeQueueUpToSixtyFourThenAreLost) {
    for (int i = 0; i < 70; ++i) board->post_interrupt(0x0001);
    int taken = 0;
    while (host->csr() & IP) {
        host->get();
        ++taken;
        Clock::advance(10);
    }
    EXPECT_EQ(taken, 65);  // the word at the port and 64 queued
    EXPECT_EQ(raised, 65);
}

// The routine runs inside post_interrupt with the word already at the port, so it can read the
// word there.
TEST_F(Interrupts, InterruptRoutineReadsTheWordFromInsideTheRaise) {
    std::uint16_t word = 0;
    board->connect_interrupt([&] {
        if (host->csr() & IP) word = host->get();
    });
    board->post_interrupt(0x0001);
    EXPECT_EQ(word, 0x0001);
}

// csr_offset is where the status register sits, and the two masks are that model's packet-error
// and failure bits.
struct LayoutCase {
    const char* model;
    std::uint32_t csr_offset;
    std::uint16_t packet_error;
    std::uint16_t failure;
};

// For each model, an injected packet error must set both bit 0 and the model's packet-error bit,
// and board failure must set its failure bit.
TEST_F(BoardTest, StatusLayoutsOfTheThreeFamilies) {
    const LayoutCase cases[] = {
        {"pczendro", 6, 0x04, 0x10},
        {"pc-ralda-4a", 6, 0x10, 0x40},
        {"pci-h574", 8, 0x10, 0x40},
        {"pci-h594", 8, 0x10, 0x80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        auto b = make(c.model);
        auto* w = b->window(0);
        // Models whose type has two memory windows keep the status register in window 1; the
        // others keep it in window 0.
        if (sim::has_two_memory_windows(b->config().type)) w = b->window(1);
        b->inject_packet_error();
        EXPECT_EQ(w->read(c.csr_offset, 2) & (c.packet_error | 0x01), c.packet_error | 0x01);
        b->set_board_failure(true);
        EXPECT_EQ(w->read(c.csr_offset, 2) & c.failure, c.failure);
    }
}

TEST_F(BoardTest, OlderFamilyDataPortIsByteSwapped) {
    auto b = make("pci-h574");
    std::vector<std::uint16_t> seen;
    b->set_handler(2, [&](sim::CommandContext& c) {
        seen = c.command().words;
        c.reply({0x1234});
    });
    auto* w = b->window(0);
    // A three-word packet: the count lies in the header's top four bits.
    for (std::uint16_t word : {0x3000, 0x0002, 0xFF0A}) w->write(0, 2, swap16(word));
    // The handler sees the words unswapped. Here the count is in the header's top four bits, so
    // the reply header 0x3000 covers the header, command and one data word, each read back
    // swapped. After that, bit 0x02 at offset 8 is clear.
    EXPECT_EQ(seen, (std::vector<std::uint16_t>{0x3000, 0x0002, 0xFF0A}));
    EXPECT_EQ(w->read(0, 2), swap16(0x3000));
    EXPECT_EQ(w->read(0, 2), swap16(0x0002));
    EXPECT_EQ(w->read(0, 2), swap16(0x1234));
    EXPECT_EQ(w->read(8, 2) & 0x02, 0);
}

// Two consecutive status reads fold into one entry with repeat 2, and the write is a second entry.
// Lowering the limit to 1 trims the kept log to one entry.
TEST_F(CommandPort, LogsEveryRegisterAccessFoldingRepeatedReads) {
    board->clear_logs();
    host->csr();
    host->csr();
    host->put(0x0300);
    const auto log = board->access_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_FALSE(log[0].write);
    EXPECT_EQ(log[0].offset, 8u);
    EXPECT_EQ(log[0].repeat, 2u);
    EXPECT_EQ(log[0].window, 1);
    EXPECT_TRUE(log[1].write);
    EXPECT_EQ(log[1].value, 0x0300u);
    board->set_log_limit(1);
    EXPECT_EQ(board->access_log().size(), 1u);
}

// Without the log param nothing is recorded. set_logging(true) turns on both logs. After logging
// is turned off and the logs are cleared, a further packet adds nothing.
TEST_F(BoardTest, LogsNothingUntilLoggingIsTurnedOn) {
    auto b = make("pci-h594", {{"power_up", "0"}});
    Host h(*b);
    ASSERT_TRUE(h.send(Host::packet(41, {}, 1)));
    ASSERT_EQ(h.reply().size(), 4u);
    EXPECT_TRUE(b->access_log().empty());
    EXPECT_TRUE(b->packet_log().empty());
    b->set_logging(true);
    ASSERT_TRUE(h.send(Host::packet(41, {}, 1)));
    ASSERT_EQ(h.reply().size(), 4u);
    EXPECT_FALSE(b->access_log().empty());
    ASSERT_EQ(b->packet_log().size(), 1u);
    EXPECT_EQ(b->packet_log()[0].command(), 41);
    EXPECT_EQ(b->packet_log()[0].reply.size(), 4u);
    b->set_logging(false);
    b->clear_logs();
    ASSERT_TRUE(h.send(Host::packet(41, {}, 1)));
    EXPECT_TRUE(b->packet_log().empty());
}

}  // namespace
