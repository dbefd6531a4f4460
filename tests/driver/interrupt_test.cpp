// Interrupt waits: the host-interrupt configuration at start, the wait queue, the
// interrupt word handed to the current wait, cancellation and the end of every wait when
// the hardware goes away.
#include <atomic>
#include <memory>
#include <thread>

#include "control.h"
#include "hooked_board.h"

namespace drvtest {
namespace {

using namespace quomotion;
namespace io = plat::kernel::io;
namespace pnp = plat::kernel::pnp;

// A wait with this mask takes any word with bit 0 set, for example 0x0003 or 0x0005 but not
// 0x0002.
constexpr std::uint16_t kMask = 0x0001;

// One wait-for-interrupt request in flight: its request, answer and completion.
struct Wait {
    // The request is a 4-byte key followed by a 2-byte payload word 0.
    std::uint8_t request[6] = {};
    // Both answer words start as 0xEEEE, so any word the driver did not write stays visible.
    std::uint16_t out[2] = {0xEEEE, 0xEEEE};
    bool done = false;
    io::Result result;
};

class Interrupts : public DriverTest {
protected:
    void StartBoard(plat::hw::Params params = {}) {
        auto b = Board(1, "pci-h594", "PCI-H594");
        b.params["power_up"] = "0";
        // Caller params are applied after the defaults, so they replace power_up or add keys such
        // as irq.
        for (auto& [k, v] : params) b.params[k] = v;
        Start({b});
        ASSERT_TRUE(pnp::started(1));
        board = Sim();
        ASSERT_NE(board, nullptr);
    }
    // Lets every event word through the board's own mask.
    void EnableEvents(io::File f) {
        ASSERT_EQ(Control(f, IOCTL_MOTION_SEND_PACKET, 0, {0x0400, 269, 0xFFFF, 0xFF0A}).words[0], DRIVER_STATUS_OK);
    }
    // A payload word 0 with a count field of 0 is not moved: the mask is the key's low half.
    std::shared_ptr<Wait> StartWait(io::File f, std::uint16_t mask = kMask) {
        // The completion callback holds its own shared pointer, so the Wait stays alive for as
        // long as the driver can still complete it.
        auto w = std::make_shared<Wait>();
        const std::uint32_t key = mask;
        std::memcpy(w->request, &key, 4);
        // Word 0 keeps only the mask's low byte, for example 0x0001 for kMask.
        const std::uint16_t word0 = mask & 0x00FF;
        std::memcpy(w->request + 4, &word0, 2);
        NTSTATUS s = io::control_async(f, IOCTL_MOTION_WAIT_INTERRUPT, w->request, sizeof w->request, w->out,
                                       sizeof w->out, [w](io::Result r) {
                                           w->result = r;
                                           w->done = true;
                                       });
        // A queued wait is left pending; it completes later from the interrupt path, a cancel or
        // the hardware going away.
        EXPECT_EQ(s, STATUS_PENDING);
        return w;
    }

    sim::Board* board = nullptr;
};

TEST_F(Interrupts, StartTellsCurrentBoardsToUseHostInterrupts) {
    StartBoard();
    auto log = board->packet_log();
    ASSERT_EQ(log.size(), 1u);
    // Start sends exactly one packet, the host-interrupt configuration, and connects one
    // interrupt.
    EXPECT_EQ(log[0].words, (std::vector<std::uint16_t>{0x0400, 268, 9, 0xFF0A}));
    EXPECT_EQ(board->host_interrupt_setting(), 9);
    EXPECT_EQ(plat::kernel::counters().interrupts, 1);
}

TEST_F(Interrupts, BoardWithoutInterruptGetsNoConfigurationPacket) {
    StartBoard({{"irq", "0"}});
    EXPECT_TRUE(board->packet_log().empty());
    EXPECT_EQ(plat::kernel::counters().interrupts, 0);
}

TEST_F(Interrupts, MatchingWordCompletesTheWaitAndOthersAreDropped) {
    StartBoard();
    io::File f = Open();
    EnableEvents(f);
    auto w = StartWait(f);
    board->post_interrupt(0x0002);  // no bit of the mask: dropped, the wait goes on
    EXPECT_FALSE(w->done);
    // The board counts every interrupt it posts, including one the driver drops.
    EXPECT_EQ(board->interrupts_raised(), 1u);
    board->post_interrupt(0x0003);
    ASSERT_TRUE(w->done);
    EXPECT_EQ(w->result.status, STATUS_SUCCESS);
    // Four bytes means both answer words were filled.
    EXPECT_EQ(w->result.information, 4u);
    // The whole interrupt word is handed over, not just the bits that matched the mask.
    EXPECT_EQ(w->out[0], 0x0003);
    // With no wait current the word is lost.
    board->post_interrupt(0x0001);
    // All three posts were raised, even though only one reached a wait.
    EXPECT_EQ(board->interrupts_raised(), 3u);
    io::close(f);
}

TEST_F(Interrupts, AnswerStaysWithinTheCallersBuffer) {
    StartBoard();
    io::File f = Open();
    EnableEvents(f);
    auto w = std::make_shared<Wait>();
    const std::uint32_t key = kMask;
    std::memcpy(w->request, &key, 4);
    // The answer buffer is 2 bytes, so only one word may be written; here word 0 was never set in
    // the request, only the key.
    ASSERT_EQ(io::control_async(f, IOCTL_MOTION_WAIT_INTERRUPT, w->request, sizeof w->request, w->out, 2,
                                [w](io::Result r) {
                                    w->result = r;
                                    w->done = true;
                                }),
              STATUS_PENDING);
    board->post_interrupt(0x0001);
    ASSERT_TRUE(w->done);
    EXPECT_EQ(w->result.information, 2u);
    EXPECT_EQ(w->out[1], 0xEEEE);
    io::close(f);
}

TEST_F(Interrupts, SecondWaitBecomesCurrentOnlyAfterTheFirst) {
    StartBoard();
    io::File a = Open(), b = Open();
    EnableEvents(a);
    auto first = StartWait(a);
    auto second = StartWait(b);
    board->post_interrupt(0x0001);
    EXPECT_TRUE(first->done);
    EXPECT_FALSE(second->done);
    // Only after the first wait completes does the second become current and take the next
    // matching word.
    board->post_interrupt(0x0005);
    ASSERT_TRUE(second->done);
    EXPECT_EQ(second->out[0], 0x0005);
    io::close(a);
    io::close(b);
}

TEST_F(Interrupts, CancellingRemovesOnlyThatWait) {
    StartBoard();
    io::File a = Open(), b = Open(), c = Open();
    EnableEvents(a);
    auto first = StartWait(a);
    auto queued = StartWait(b);
    auto last = StartWait(c);

    io::cancel_all(b);  // still queued behind the current one
    ASSERT_TRUE(queued->done);
    EXPECT_EQ(queued->result.status, STATUS_CANCELLED);
    EXPECT_EQ(queued->result.information, 0u);
    EXPECT_FALSE(first->done);
    EXPECT_FALSE(last->done);

    io::cancel_all(a);  // the current one: the next starts
    ASSERT_TRUE(first->done);
    EXPECT_EQ(first->result.status, STATUS_CANCELLED);
    EXPECT_FALSE(last->done);
    board->post_interrupt(0x0001);
    ASSERT_TRUE(last->done);
    EXPECT_EQ(last->result.status, STATUS_SUCCESS);
    for (io::File f : {a, b, c}) io::close(f);
}

TEST_F(Interrupts, PendingWaitsNeverHoldUpQueryRemoveAndEndWithTheHardware) {
    StartBoard();
    io::File a = Open(), b = Open();
    EnableEvents(a);
    auto first = StartWait(a);
    auto second = StartWait(b);
    // Query-remove and cancel-remove leave pending waits untouched.
    ASSERT_EQ(pnp::query_remove(1), STATUS_SUCCESS);
    ASSERT_EQ(pnp::cancel_remove(1), STATUS_SUCCESS);
    EXPECT_FALSE(first->done);

    ASSERT_EQ(pnp::query_stop(1), STATUS_SUCCESS);
    ASSERT_EQ(pnp::stop_device(1), STATUS_SUCCESS);
    for (auto& w : {first, second}) {
        ASSERT_TRUE(w->done);
        EXPECT_EQ(w->result.status, STATUS_DELETE_PENDING);
    }
    // The stop disconnects the interrupt.
    EXPECT_EQ(plat::kernel::counters().interrupts, 0);

    // Started again: a new wait works with the reconnected interrupt.
    ASSERT_EQ(pnp::start_device(1), STATUS_SUCCESS);
    // The events are enabled again after the restart, before the new wait is started.
    EnableEvents(a);
    auto again = StartWait(a);
    board->post_interrupt(0x0001);
    EXPECT_TRUE(again->done);
    io::close(a);
    io::close(b);
}

TEST_F(Interrupts, AStopWhileTheInterruptRoutineHoldsTheCurrentWaitEndsEveryQueuedWait) {
    StartBoard();
    io::File a = Open(), b = Open(), c = Open();
    EnableEvents(a);
    // The current wait's completion, inside the deferred call, runs a whole stop on another
    // thread before the deferred call goes on to the queued waits.
    auto current = std::make_shared<Wait>();
    const std::uint32_t key = kMask;
    std::memcpy(current->request, &key, 4);
    bool stopped = false;
    ASSERT_EQ(io::control_async(a, IOCTL_MOTION_WAIT_INTERRUPT, current->request, sizeof current->request,
                                current->out, sizeof current->out,
                                [&stopped, current](io::Result r) {
                                    current->result = r;
                                    current->done = true;
                                    // The stop runs from inside the current wait's completion,
                                    // while the deferred call still has queued waits to handle.
                                    stopped = Bounded("a stop during the deferred call", [] {
                                        return pnp::query_stop(1) == STATUS_SUCCESS &&
                                               pnp::stop_device(1) == STATUS_SUCCESS;
                                    });
                                }),
              STATUS_PENDING);
    auto second = StartWait(b);
    auto third = StartWait(c);
    board->post_interrupt(0x0001);
    ASSERT_TRUE(current->done);
    EXPECT_EQ(current->result.status, STATUS_SUCCESS);
    EXPECT_TRUE(stopped);
    for (auto& w : {second, third}) {
        EXPECT_TRUE(w->done);
        EXPECT_EQ(w->result.status, STATUS_DELETE_PENDING);
    }
    // After the stop, no wait is left armed.
    EXPECT_EQ(Ext()->armedWait, nullptr);
    for (io::File f : {a, b, c}) io::close(f);
}

TEST_F(Interrupts, RemovalWaitsForTheDeferredCallStillRunningBeforeTheDeviceGoes) {
    StartBoard();
    io::File a = Open();
    EnableEvents(a);
    // The wait's completion, inside the deferred call, starts the removal on another thread
    // and holds the deferred call until the removal waits for it or has finished.
    auto current = std::make_shared<Wait>();
    const std::uint32_t key = kMask;
    std::memcpy(current->request, &key, 4);
    std::atomic<bool> removed{false}, removedUnderneath{false}, held{false};
    std::thread removal;
    ASSERT_EQ(io::control_async(a, IOCTL_MOTION_WAIT_INTERRUPT, current->request, sizeof current->request,
                                current->out, sizeof current->out,
                                [&, current](io::Result r) {
                                    current->result = r;
                                    current->done = true;
                                    // The removal is started on its own thread from inside the
                                    // completion, while the deferred call is still running.
                                    removal = std::thread([&] {
                                        pnp::remove(1);
                                        removed = true;
                                    });
                                    // The completion goes on only once the removal has either
                                    // finished or is flushing deferred calls; in the first case
                                    // the removal did not wait for this call.
                                    held = WaitBounded(
                                        [&] { return removed || plat::kernel::threads_flushing_dpcs() > 0; });
                                    // Records whether the removal had already finished while this
                                    // completion was still running; the test requires that it had
                                    // not.
                                    removedUnderneath = removed.load();
                                }),
              STATUS_PENDING);
    board->post_interrupt(0x0001);
    ASSERT_TRUE(current->done);
    EXPECT_TRUE(WaitBounded([&] { return removed.load(); })) << "the removal never finished";
    // Joined only after the removal has finished, or the bounded wait has failed.
    if (removal.joinable()) removal.join();
    EXPECT_TRUE(held) << "the removal neither finished nor waited for the deferred call";
    EXPECT_FALSE(removedUnderneath) << "the device was removed while its deferred call was still running";
    io::close(a);
}

TEST_F(Interrupts, SurpriseRemovalEndsCurrentAndQueuedWaitsAndLaterOnes) {
    StartBoard();
    io::File a = Open(), b = Open();
    EnableEvents(a);
    auto first = StartWait(a);
    auto second = StartWait(b);
    ASSERT_EQ(pnp::surprise_remove(1), STATUS_SUCCESS);
    for (auto& w : {first, second}) {
        ASSERT_TRUE(w->done);
        EXPECT_EQ(w->result.status, STATUS_DELETE_PENDING);
    }
    // A wait started after the surprise removal completes at once instead of queuing.
    auto late = StartWait(a);
    ASSERT_TRUE(late->done);
    EXPECT_EQ(late->result.status, STATUS_DELETE_PENDING);
    io::close(a);
    io::close(b);
}

TEST_F(Interrupts, FailedBoardNeverCompletesAWait) {
    StartBoard();
    io::File f = Open();
    EnableEvents(f);
    auto w = StartWait(f);
    // With 0x80 forced into the CSR, the posted interrupt is not handed to the wait, and only the
    // cancel ends it.
    board->stick_csr_bits(0x80, 0);
    board->post_interrupt(0x0001);
    EXPECT_FALSE(w->done);
    io::cancel_all(f);
    EXPECT_TRUE(w->done);
    io::close(f);
}

TEST_F(Interrupts, StuckInterruptBitHoldsTheRoutineAtMostOneSecond) {
    StartBoard();
    io::File f = Open();
    EnableEvents(f);
    auto w = StartWait(f);
    // With 0x04 forced into the CSR, the interrupt routine keeps going until its limit.
    board->stick_csr_bits(0x04, 0);
    const auto before = plat::Clock::now();
    board->post_interrupt(0x0001);
    ASSERT_TRUE(w->done);
    EXPECT_EQ(w->out[0], 0x0001);
    // At least 1 s but less than 1.5 s of simulated time passes, that is between 1000000 and
    // 1500000 microseconds.
    EXPECT_GE(plat::Clock::now() - before, 1000000u);
    EXPECT_LT(plat::Clock::now() - before, 1500000u);
    // The forced bits are cleared before the file is closed.
    board->stick_csr_bits(0, 0);
    io::close(f);
}

}  // namespace
}  // namespace drvtest
