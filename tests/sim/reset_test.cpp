/*
 * Tests the simulated pci-h594 board's reset register. A reset needs all the guard words written
 * in order, a pause on the clock, and then two zero words. The reset drops the error stack, the
 * return data, the host interrupt setting and any reply still scheduled, and puts the board back
 * into power-up. SetUp leaves behind state of each of these kinds so that the tests can see it
 * cleared. The older pci-h574 board ignores the register.
 */
#include "host.h"

using namespace simtest;

namespace {

class Reset : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        board = make("pci-h594");
        host = std::make_unique<Host>(*board);
        host->clear_power_up();
        // Leave state behind that a reset must clear.
        board->push_error({21, 1, 6});
        ASSERT_TRUE(host->send(Host::packet(399, {3010})));
        ASSERT_TRUE(host->send(Host::packet(268, {9})));
    }
    // Each write is two bytes wide and goes through the host's window, as a host program's write
    // would.
    void reg(std::uint16_t v) { host->window().write(sim::kResetRegister, 2, v); }
    void guards() {
        for (auto g : sim::kResetGuard) reg(g);
    }
    std::unique_ptr<sim::Board> board;
    std::unique_ptr<Host> host;
};

TEST_F(Reset, GuardWordsPauseAndTwoZerosResetTheBoardIntoPowerUp) {
    guards();
    EXPECT_EQ(host->csr(), 0);  // held in reset
    // This is the pause. A zero only counts once it has passed, so the first zero after the pause
    // still leaves the board held in reset.
    Clock::advance(1000);
    reg(0);
    EXPECT_EQ(host->csr(), 0);
    reg(0);
    // Ready-to-receive shows at once, because the default timing has no boot delay.
    EXPECT_EQ(host->csr(), RTR | PU);
    EXPECT_EQ(board->resets(), 1u);
    EXPECT_TRUE(board->error_stack().empty());
    EXPECT_TRUE(board->return_data().empty());
    EXPECT_EQ(board->host_interrupt_setting(), 0);
    // Power-up blocking holds again until 258.
    ASSERT_TRUE(host->send(Host::packet(269, {1})));
    EXPECT_EQ(host->csr() & EP, EP);
}

struct SequenceCase {
    const char* name;
    std::vector<std::uint16_t> before_pause;
    std::vector<std::uint16_t> after_pause;
    bool resets;
};

TEST_F(Reset, OnlyTheWholeSequenceWithItsPauseResets) {
    const std::uint16_t g0 = sim::kResetGuard[0], g1 = sim::kResetGuard[1], g2 = sim::kResetGuard[2],
                        g3 = sim::kResetGuard[3];
    const SequenceCase cases[] = {
        {"guards out of order", {g0, g2, g1, g3}, {0, 0}, false},
        {"three guards", {g0, g1, g2}, {0, 0}, false},
        {"zeros before the pause", {g0, g1, g2, g3, 0, 0}, {}, false},
        {"zero before the pause does not count", {g0, g1, g2, g3, 0}, {0}, false},
        {"early zero then two", {g0, g1, g2, g3, 0}, {0, 0}, true},
        {"restarted guard", {g0, g0, g1, g2, g3}, {0, 0}, true},
    };
    // The board persists across cases, so the reset count accumulates; each case checks the
    // running total.
    std::uint32_t expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto v : c.before_pause) reg(v);
        Clock::advance(1000);
        for (auto v : c.after_pause) reg(v);
        if (c.resets) ++expected;
        EXPECT_EQ(board->resets(), expected);
        if (!c.resets && host->csr() == 0) {
            // Left held in reset: finish the sequence so the next case starts clean.
            reg(0);
            reg(0);
            ++expected;
        }
    }
}

TEST_F(Reset, ScheduledEffectsBeforeTheResetAreDropped) {
    board->set_handler(41, [](sim::CommandContext& c) { c.reply({1}); });
    board->script_reply(41, {.delay = 5000});
    ASSERT_TRUE(host->send(Host::packet(41)));
    guards();
    Clock::advance(1000);
    reg(0);
    reg(0);
    // This passes the 5000 delay of the reply that was queued before the reset, and no
    // data-present bit appears.
    Clock::advance(10000);
    EXPECT_EQ(host->csr() & DP, 0);
}

TEST_F(Reset, BoardIsNotReadyUntilItsBootTime) {
    board->set_timing({.boot_time = 50000});
    guards();
    Clock::advance(1000);
    reg(0);
    reg(0);
    // The board is out of reset but shows only power-up until 50000 has elapsed.
    EXPECT_EQ(host->csr(), PU);
    Clock::advance(50000);
    EXPECT_EQ(host->csr(), RTR | PU);
}

TEST_F(BoardTest, OlderBoardsIgnoreTheResetRegister) {
    auto b = make("pci-h574");
    for (auto g : sim::kResetGuard) b->window(0)->write(sim::kResetRegister, 2, g);
    EXPECT_EQ(b->window(0)->read(8, 2) & 0x01, 0x01);
}

}  // namespace
