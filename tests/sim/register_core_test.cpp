#include "host.h"

using namespace simtest;

namespace {

class RegisterCore : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        board = make("pci-h520", {{"axes", "8"}, {"motion", "0"}});  // axis state scripted by the tests
        host = std::make_unique<Host>(*board);
    }
    std::uint16_t r16(std::uint32_t offset) { return static_cast<std::uint16_t>(host->window().read(offset, 2)); }
    void w16(std::uint32_t offset, std::uint16_t v) { host->window().write(offset, 2, v); }

    // The driver's shared-memory request: start word, index words (a 32-bit entry as
    // two addresses), end word.
    void request(const std::vector<std::uint16_t>& index_words) {
        w16(sim::kSharedMemoryRequest, 0xFFFF);
        for (auto w : index_words) {
            w16(sim::kSharedMemoryRequest, w);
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
    EXPECT_EQ(r16(4 * 0x008), 0xBEEF);
    EXPECT_EQ(r16(4 * 0x008 + 2), 0);
    EXPECT_EQ(r16(64), 0x1234);
    EXPECT_EQ(r16(66), 0x5678);
    EXPECT_EQ(host->window().read(64, 4), 0x12345678u);
    EXPECT_EQ(r16(4 * 0x3FFF), 0xCAFE);
    EXPECT_EQ(r16(4 * 0x3FFF + 2), 0xF00D);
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
    ASSERT_EQ(r1.size(), 35u);  // header, command, k, 32 addresses
    EXPECT_EQ(r1[0], 0x2300);
    std::vector<std::uint16_t> second{14};
    for (std::uint16_t e = 32; e < 46; ++e) second.push_back(e);
    auto r2 = host->exchange(502, second);
    ASSERT_EQ(r2.size(), 17u);
    std::vector<std::uint16_t> addresses(r1.begin() + 3, r1.end());
    addresses.insert(addresses.end(), r2.begin() + 3, r2.end());
    for (std::size_t i = 1; i < addresses.size(); ++i) EXPECT_GT(addresses[i], addresses[i - 1] + 1);
    EXPECT_EQ(addresses[11], sim::register_map_address(11));
    // Entry 46 does not exist; a count that disagrees with the entries is a length error.
    EXPECT_TRUE(host->exchange(502, {1, 46}).empty());
    EXPECT_TRUE(host->exchange(502, {2, 11}).empty());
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
    EXPECT_EQ(answer(5), (std::vector<std::uint16_t>{0xFFFF, 0xFFFB, 0x0003, 0x0000, 3}));
}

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
        EXPECT_FALSE(c.latency > 0 && done());
        Clock::advance(c.waited);
        EXPECT_EQ(done(), c.done);
        if (c.done) {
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
    request({0x201});
    Clock::advance(500);
    EXPECT_FALSE(done());
    Clock::advance(500);
    EXPECT_TRUE(done());
    EXPECT_EQ(answer(1), (std::vector<std::uint16_t>{2}));
}

TEST_F(BoardTest, PortBoardsHaveNoSharedMemoryRegisters) {
    auto b = make("pczendro");
    EXPECT_EQ(b->window(0)->read(0x10, 2), 0xFFFFu);  // beyond an 8-port window
    b->window(0)->write(0x10, 2, 0xFFFF);
    EXPECT_TRUE(b->packet_log().empty());
}

}  // namespace
