#include "host.h"

#include <atomic>
#include <thread>

using namespace simtest;

namespace {

// Packets, status polls, register-core and shared-memory reads and posted events from
// several threads at once: every exchange still gets its own whole reply. (Host
// interrupts stay off: an interrupt word would take the place of return data.)
TEST_F(BoardTest, ThreadsSharingABoardEachSeeConsistentRegisters) {
    auto board = make("pci-h520", {{"power_up", "0"}});
    sim::set_up_bridge(*board);
    std::atomic<int> raised{0};
    board->connect_interrupt([&] { ++raised; });
    board->set_timing({.word_time = 5, .command_time = 20, .shared_memory_time = 50});
    board->set_handler(41, [](sim::CommandContext& c) { c.reply({c.command().data().at(0)}); });
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};

    std::thread poller([&] {
        Host h(*board);
        while (!stop) {
            if ((h.csr() & 0x80) != 0) ++bad;
            h.window().read(4 * 0x10, 4);
            board->window(0)->read(sim::bridge::kBoardWindow, 4);
        }
    });
    std::thread shared([&] {
        auto* w = board->window(1);
        while (!stop) {
            w->write(sim::kSharedMemoryRequest, 2, 0xFFFF);
            w->write(sim::kSharedMemoryRequest, 2, 0x0200);
            w->write(sim::kSharedMemoryRequest, 2, 0);
            w->read(sim::kSharedMemoryDone, 2);
            w->read(sim::kSharedMemoryRequest, 2);
        }
    });
    std::thread events([&] {
        while (!stop) {
            board->post_interrupt(0x0001);
            std::this_thread::yield();
        }
    });

    Host h(*board);
    for (std::uint16_t i = 0; i < 200; ++i) {
        ASSERT_TRUE(h.send(Host::packet(41, {i})));
        ASSERT_TRUE(h.wait(0x02));
        EXPECT_EQ(h.reply(), (std::vector<std::uint16_t>{0x0300, 41, i}));
    }
    stop = true;
    poller.join();
    shared.join();
    events.join();
    EXPECT_EQ(bad, 0);
}

}  // namespace
