// Two requests on one board at the same time, the interleaving forced word by word: the
// per-board transfer lock keeps their words apart, and each request keeps its own deadline.
#include <atomic>
#include <thread>

#include "control.h"
#include "hooked_board.h"

namespace drvtest {
namespace {

using namespace quomotion;
namespace io = plat::kernel::io;
namespace pnp = plat::kernel::pnp;

constexpr std::uint32_t kInterleaveKey = 0x1111;

class Interleaving : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        HookedBoard::Register("pci-h594");
        auto b = Board(1, "hooked-pci-h594", "PCI-H594");
        b.params["power_up"] = "0";
        Start({b});
        ASSERT_TRUE(pnp::started(1));
        hooked = HookedBoard::Last();
        ASSERT_NE(hooked, nullptr);
        board = &hooked->sim();
        AddTestCommands(*board);
        board->clear_logs();
        file = Open();
        dataPort = sim::port_offsets(board->config().type).data;
    }
    void TearDown() override {
        if (hooked) hooked->set_hook({});
        if (file) io::close(file);
        DriverTest::TearDown();
    }

    // Runs `first` on this thread. Just before its `at`-th data-port word reaches the board,
    // `second` starts on another thread and `first` is held until `second` either writes a
    // data-port word itself or waits on the board's transfer lock.
    template <class First, class Second>
    void Together(unsigned at, First first, Second second) {
        const std::thread::id firstThread = std::this_thread::get_id();
        std::atomic<unsigned> firstWords{0};
        std::atomic<bool> secondWrote{false};
        std::thread other;
        bool held = false;
        PKEVENT lock = &Ext()->transferLock.Event;  // a thread waiting for the lock sleeps on it
        hooked->set_hook([&](const WindowAccess& a) {
            if (!a.write || a.window != 1 || a.offset != dataPort) return;
            if (std::this_thread::get_id() != firstThread) {
                secondWrote = true;
                return;
            }
            if (++firstWords != at) return;
            other = std::thread(second);
            held = WaitBounded([&] { return secondWrote || plat::kernel::blocked_waiters(lock) > 0; });
        });
        first();
        if (other.joinable()) other.join();
        hooked->set_hook({});
        EXPECT_TRUE(held) << "the second request neither reached the board nor waited on its transfer lock";
    }

    HookedBoard* hooked = nullptr;
    sim::Board* board = nullptr;
    io::File file = 0;
    std::uint32_t dataPort = 0;
};

TEST_F(Interleaving, ASecondPacketWaitsForTheFirstToEndEvenWhenItArrivesMidPacket) {
    const std::vector<std::uint16_t> first = {0x0501, 339, 7, 8, 0xFF0A};
    const std::vector<std::uint16_t> second = {0x0501, 340, 9, 10, 0xFF0A};
    ControlAnswer a, b;
    Together(
        3, [&] { a = Control(file, IOCTL_MOTION_SEND_PACKET, kInterleaveKey, first); },
        [&] { b = Control(file, IOCTL_MOTION_SEND_PACKET, kInterleaveKey, second); });
    EXPECT_EQ(a.words.at(0), DRIVER_STATUS_OK);
    EXPECT_EQ(b.words.at(0), DRIVER_STATUS_OK);
    const auto packets = board->packet_log();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].words, first);
    EXPECT_EQ(packets[1].words, second);
    for (const auto& p : packets) EXPECT_EQ(p.outcome, sim::PacketRecord::Outcome::Executed) << p.reason;
}

// Both commands answer 3 s late: within the long deadline, after the short one.
TEST_F(Interleaving, LongAndShortDeadlinesInFlightTogetherEachKeepTheirOwn) {
    sim::ReplyScript late;
    late.delay = 3000000;
    late.times = 0;
    board->script_reply(600, late);
    board->script_reply(601, late);
    const std::vector<std::uint16_t> packet600 = {0x0301, 600, 0xFF0A}, packet601 = {0x0301, 601, 0xFF0A};
    struct Order {
        const char* name;
        bool longFirst;
    };
    for (const Order order : {Order{"long in flight, short arrives", true}, Order{"short in flight, long arrives", false}}) {
        SCOPED_TRACE(order.name);
        ControlAnswer longAnswer, shortAnswer;
        auto sendLong = [&] { longAnswer = Control(file, IOCTL_MOTION_SEND_READ_LONG, kInterleaveKey, packet600); };
        auto sendShort = [&] { shortAnswer = Control(file, IOCTL_MOTION_SEND_READ, kInterleaveKey, packet601); };
        if (order.longFirst) Together(1, sendLong, sendShort);
        else Together(1, sendShort, sendLong);
        EXPECT_EQ(longAnswer.words.at(0), DRIVER_STATUS_OK);
        EXPECT_EQ(longAnswer.bytes, 10u);
        EXPECT_EQ(shortAnswer.words.at(0), DRIVER_STATUS_NO_RETURN_DATA);
        // The late reply of the short request is read and dropped before the next round.
        plat::Clock::advance(4000000);
        Control(file, IOCTL_MOTION_READ_RDB, kInterleaveKey, {});
    }
}

}  // namespace
}  // namespace drvtest
