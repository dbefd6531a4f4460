/*
 * Tests a simulated board's register window and its shared-memory request protocol: register reads
 * as 16-bit halves with the high word first, the register-map exchange, timing of the done bit,
 * and a port board that has no such registers. The fixture builds an 8-axis board with motion off
 * and logging on, then wraps it in a Host. Its helpers drive the protocol. A request is a start
 * word 0xFFFF, then index words, then an end word 0. Answer words are then read back from the same
 * port, once bit 0 of the done register is set. Tests set axis and shared values directly and step
 * Clock to cross latencies.
 */
#include "host.h"

using namespace simtest;

namespace {

class RegisterCore : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        board = make("pci-h520", {{"axes", "8"}, {"motion", "0"}, {"log", "1"}});  // axis state scripted by the tests
        host = std::make_unique<Host>(*board);
    }
    // Each register index spans 4 bytes of the window, so register i's high half is at offset 4*i
    // and its low half at 4*i+2.
    std::uint16_t r16(std::uint32_t offset) { return static_cast<std::uint16_t>(host->window().read(offset, 2)); }
    void w16(std::uint32_t offset, std::uint16_t v) { host->window().write(offset, 2, v); }

    // The driver's shared-memory request: start word, index words (a 32-bit entry as
    // two addresses), end word.
    void request(const std::vector<std::uint16_t>& index_words) {
        w16(sim::kSharedMemoryRequest, 0xFFFF);
        for (auto w : index_words) {
            w16(sim::kSharedMemoryRequest, w);
            // A 32-bit entry is sent as its flagged address and then that address plus one, so it
            // yields two answer words.
            if (w & sim::kRegister32Bit) w16(sim::kSharedMemoryRequest, static_cast<std::uint16_t>(w + 1));
        }
        w16(sim::kSharedMemoryRequest, 0);
    }
    std::vector<std::uint16_t> answer(std::size_t n) {
        std::vector<std::uint16_t> r;
        for (std::size_t i = 0; i < n; ++i) r.push_back(r16(sim::kSharedMemoryRequest));
        return r;
    }
    bool done() { return (r16(sim::kSharedMemoryDone) & 1) != 0; }

    std::unique_ptr<sim::Board> board;
    std::unique_ptr<Host> host;
};

TEST_F(RegisterCore, RegistersReadAsSixteenBitHalvesHighWordFirst) {
    board->set_register16(0x005, 0x1111);  // index 5 is the done register: the port wins
    board->set_register16(0x008, 0xBEEF);
    board->set_register32(0x010, 0x12345678);
    board->set_register32(0x3FFF, 0xCAFEF00D);
    // A 16-bit register sits in the high half; its low half reads 0.
    EXPECT_EQ(r16(4 * 0x008), 0xBEEF);
    EXPECT_EQ(r16(4 * 0x008 + 2), 0);
    // Register 0x010 starts at byte 64, so 0x12345678 splits into 0x1234 at 64 and 0x5678 at 66,
    // and a 4-byte read at 64 gives the whole value.
    EXPECT_EQ(r16(64), 0x1234);
    EXPECT_EQ(r16(66), 0x5678);
    EXPECT_EQ(host->window().read(64, 4), 0x12345678u);
    EXPECT_EQ(r16(4 * 0x3FFF), 0xCAFE);
    EXPECT_EQ(r16(4 * 0x3FFF + 2), 0xF00D);
    // Offset 20 is register 5, so the 0x1111 set there does not show; 0 is read instead.
    EXPECT_EQ(r16(20), 0);
    // Raw addresses 1 and 2 are the move-complete and status registers.
    EXPECT_EQ(r16(4 * sim::reg::kCsr), host->csr());
    EXPECT_EQ(r16(4 * sim::reg::kMcs), 0x1FE);
    // Beyond the window: all ones, no fault.
    EXPECT_EQ(host->window().read(0x10000, 2), 0xFFFFu);
}

TEST_F(RegisterCore, RegisterMapGivesStrictlyAscendingAddresses) {
    host->clear_power_up();
    std::vector<std::uint16_t> first{32};
    for (std::uint16_t e = 0; e < 32; ++e) first.push_back(e);
    auto r1 = host->exchange(502, first);
    // The first word of the request is the count of entries that follow it.
    ASSERT_EQ(r1.size(), 35u);  // header, command, k, 32 addresses
    EXPECT_EQ(r1[0], 0x2300);
    std::vector<std::uint16_t> second{14};
    for (std::uint16_t e = 32; e < 46; ++e) second.push_back(e);
    auto r2 = host->exchange(502, second);
    ASSERT_EQ(r2.size(), 17u);
    std::vector<std::uint16_t> addresses(r1.begin() + 3, r1.end());
    addresses.insert(addresses.end(), r2.begin() + 3, r2.end());
    // Each address is more than one above the one before it, so an entry's address plus one never
    // lands on the next entry.
    for (std::size_t i = 1; i < addresses.size(); ++i) EXPECT_GT(addresses[i], addresses[i - 1] + 1);
    EXPECT_EQ(addresses[11], sim::register_map_address(11));
    // Entry 46 does not exist; a count that disagrees with the entries is a length error.
    EXPECT_TRUE(host->exchange(502, {1, 46}).empty());
    EXPECT_TRUE(host->exchange(502, {2, 11}).empty());
    // Errors stack in request order: 78 from entry 46, then 13 from a count of 2 with only one
    // entry.
    ASSERT_EQ(board->error_stack().size(), 2u);
    EXPECT_EQ(board->error_stack()[0].code, 78);
    EXPECT_EQ(board->error_stack()[1].code, 13);
}

TEST_F(RegisterCore, SharedMemoryAnswersAxisPositionsHighWordFirst) {
    board->axes()[0].position = -5;
    board->axes()[7].velocity = 0x00030000;
    board->poke_shared(sim::register_map_address(sim::entry::kLoopRate), 3);
    const auto pos1 = static_cast<std::uint16_t>(sim::kRegister32Bit | sim::register_map_address(sim::entry::kPosition));
    const auto vel8 =
        static_cast<std::uint16_t>(sim::kRegister32Bit | sim::register_map_address(sim::entry::kVelocity + 7));
    request({pos1, vel8, sim::register_map_address(sim::entry::kLoopRate)});
    EXPECT_TRUE(done());
    // Position -5 is 0xFFFFFFFB, giving 0xFFFF then 0xFFFB; velocity 0x00030000 gives 0x0003 then
    // 0x0000; the 16-bit loop rate gives only 3. That makes five words for three entries.
    EXPECT_EQ(answer(5), (std::vector<std::uint16_t>{0xFFFF, 0xFFFB, 0x0003, 0x0000, 3}));
}

// One timing scenario: the latency set on the board, whether shared memory is stuck, the time
// waited after the request, and the done state expected then.
struct DoneCase {
    const char* name;
    Micros latency;
    bool stuck;
    Micros waited;
    bool done;
};

TEST_F(RegisterCore, DoneBitComesAfterItsLatencyOrNever) {
    const DoneCase cases[] = {
        {"at once", 0, false, 0, true},
        {"late, not yet", 500000, false, 499999, false},
        {"late, come", 500000, false, 500000, true},
        {"never", 0, true, 1000001, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        board->set_timing({.shared_memory_time = c.latency});
        board->set_shared_memory_stuck(c.stuck);
        board->axes()[2].position = 77;
        request({static_cast<std::uint16_t>(sim::kRegister32Bit | sim::register_map_address(sim::entry::kPosition + 2))});
        // With nonzero latency, done must be clear straight after the request.
        EXPECT_FALSE(c.latency > 0 && done());
        // "late, not yet" waits one tick short of 500000, so done stays clear; "never" waits past
        // a second, but the stuck flag keeps done clear.
        Clock::advance(c.waited);
        EXPECT_EQ(done(), c.done);
        if (c.done) {
            // Position 77 read as a 32-bit value gives high word 0, then 77.
            EXPECT_EQ(answer(2), (std::vector<std::uint16_t>{0, 77}));
        }
    }
}

TEST_F(RegisterCore, NewRequestAbandonsALateAnswer) {
    board->set_timing({.shared_memory_time = 1000});
    board->poke_shared(0x200, 1);
    board->poke_shared(0x201, 2);
    request({0x200});
    Clock::advance(500);
    // The second request comes 500 into the first one's 1000 latency, and the timing restarts from
    // here.
    request({0x201});
    Clock::advance(500);
    // At 1000 the first answer would have been due, but it was dropped. The second answer arrives
    // only at 1500.
    EXPECT_FALSE(done());
    Clock::advance(500);
    EXPECT_TRUE(done());
    EXPECT_EQ(answer(1), (std::vector<std::uint16_t>{2}));
}

TEST_F(BoardTest, PortBoardsHaveNoSharedMemoryRegisters) {
    auto b = make("pczendro", {{"log", "1"}});
    // An 8-port window ends before 0x10, so the read returns all ones and the write is ignored
    // without a logged packet.
    EXPECT_EQ(b->window(0)->read(0x10, 2), 0xFFFFu);  // beyond an 8-port window
    b->window(0)->write(0x10, 2, 0xFFFF);
    EXPECT_TRUE(b->packet_log().empty());
}

}  // namespace

namespace {

TEST_F(BoardTest, MotionModelPublishesPositionsVelocitiesAndVectorSpacesInSharedMemory) {
    auto b = make("pci-h520", {{"axes", "4"}, {"power_up", "0"}});
    Host h(*b);
    for (const auto& p : {Host::packet(280, {3, 1, 0}, 0x12), Host::packet(42, {0, 1234, 0, 0}, 3),
                          Host::packet(35, {2}, 2), Host::packet(391, {0, 8000}, 2), Host::packet(21, {0}, 2)})
        ASSERT_TRUE(h.send(p));
    // Advancing the clock lets the motion model run, so its values appear in shared memory.
    Clock::advance(500000);
    auto entry = [](unsigned e, bool wide) {
        auto a = sim::register_map_address(e);
        return static_cast<std::uint16_t>(wide ? sim::kRegister32Bit | a : a);
    };
    auto& w = h.window();
    w.write(sim::kSharedMemoryRequest, 2, 0xFFFF);
    std::vector<std::uint16_t> words{entry(sim::entry::kLoopRate, false),
                                     entry(sim::entry::kVectorSpaceMap, false),
                                     entry(sim::entry::kVectorSpaceMap + 1, false),
                                     entry(sim::entry::kVectorSpaceTableA, false),
                                     entry(sim::entry::kVectorSpaceTableB, false),
                                     entry(sim::entry::kPosition + 2, true),
                                     static_cast<std::uint16_t>(entry(sim::entry::kPosition + 2, true) + 1),
                                     entry(sim::entry::kVelocity + 1, true),
                                     static_cast<std::uint16_t>(entry(sim::entry::kVelocity + 1, true) + 1)};
    for (auto x : words) w.write(sim::kSharedMemoryRequest, 2, x);
    w.write(sim::kSharedMemoryRequest, 2, 0);
    // No clock advance comes between the request and this check, so done must already be set.
    ASSERT_TRUE(w.read(sim::kSharedMemoryDone, 2) & 1);
    std::vector<std::uint16_t> r;
    for (std::size_t i = 0; i < words.size(); ++i) r.push_back(static_cast<std::uint16_t>(w.read(sim::kSharedMemoryRequest, 2)));
    EXPECT_EQ(r[0], 3);       // loop-rate code
    EXPECT_EQ(r[1], 0);       // vector space 1: no axes
    EXPECT_EQ(r[2], 0x0005);  // vector space 2: axes 1 and 3
    EXPECT_EQ(r[3], 0x3400);  // field width 3; axes 3 then 1 as 2, 0
    EXPECT_EQ(r[4], 0);
    // The high and low words joined give position 1234.
    EXPECT_EQ((r[5] << 16) | r[6], 1234);
    // 8000 counts/s at 4000 samples/s: 2 counts per sample, x 65536.
    double v = static_cast<std::int32_t>((static_cast<std::uint32_t>(r[7]) << 16) | r[8]) / 65536.0;
    EXPECT_NEAR(v, 2.0, 0.05);
}

}  // namespace
