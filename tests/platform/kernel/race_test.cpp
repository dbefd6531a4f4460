// Cancel and completion racing on one request: whichever wins, the request completes
// exactly once, nothing leaks, and no kernel check fires. Runs under ThreadSanitizer too.
#include <atomic>
#include <thread>

#include "fixture.h"

namespace kt {
namespace {

namespace io = plat::kernel::io;

class Race : public KernelTest {};

// Starts both racers at once and waits for them.
template <class A, class B>
void race(A a, B b) {
    std::atomic<int> ready{0};
    std::thread ta([&] {
        ready++;
        while (ready < 2) std::this_thread::yield();
        a();
    });
    std::thread tb([&] {
        ready++;
        while (ready < 2) std::this_thread::yield();
        b();
    });
    ta.join();
    tb.join();
}

TEST_F(Race, HeldRequestCompletedByADpcWhileItIsCancelledCompletesOnce) {
    start_boards(1);
    io::File f = open();
    io::File g = open();
    int completed = 0, cancelled = 0;
    for (int i = 0; i < 300; ++i) {
        ULONG ms = 0, out = 0;
        std::atomic<int> done{0};
        std::atomic<NTSTATUS> status{STATUS_PENDING};
        ASSERT_EQ(io::control_async(f, kHold, &ms, 4, &out, 4,
                                    [&](io::Result r) {
                                        status = r.status;
                                        done++;
                                    }),
                  STATUS_PENDING);
        race([&] { io::control(g, kCompleteHeld, nullptr, 0, nullptr, 0); }, [&] { io::cancel_all(f); });
        ASSERT_EQ(done, 1) << i;
        if (status == STATUS_SUCCESS) {
            ++completed;
            EXPECT_EQ(out, 0x600Du);
        } else {
            ASSERT_EQ(status, STATUS_CANCELLED);
            ++cancelled;
        }
    }
    EXPECT_EQ(completed + cancelled, 300);
    io::close(f);
    io::close(g);
}

// A held request is completed on another thread, and hundreds of requests after it come
// and go, before its dispatch has returned: the caller still notes the dispatch's status on
// the request, which must still be there.
TEST_F(Race, ARequestCompletedElsewhereBeforeItsDispatchReturnsOutlivesTheDispatch) {
    start_boards(1);
    io::File f = open();
    io::File g = open();
    std::atomic<int> done{0};
    log.held = [&] {
        std::thread([&] {
            io::control(g, kCompleteHeld, nullptr, 0, nullptr, 0);
            EXPECT_EQ(done, 1) << "completed before its dispatch returned";
            for (int i = 0; i < 300; ++i) {
                ULONG in[2] = {4, 0}, out = 0;
                io::control(g, kEcho, in, sizeof in, &out, sizeof out);
            }
        }).join();
    };
    ULONG ms = 0, out = 0;
    EXPECT_EQ(io::control_async(f, kHold, &ms, 4, &out, 4, [&](io::Result r) {
                  EXPECT_EQ(r.status, STATUS_SUCCESS);
                  done++;
              }),
              STATUS_PENDING);
    log.held = nullptr;
    EXPECT_EQ(done, 1);
    EXPECT_EQ(out, 0x600Du);
    io::close(f);
    io::close(g);
}

// One thread issues a request on a file while another closes it: the request either runs or
// is refused, and the file goes once the request is done with it.
TEST_F(Race, ARequestIssuedWhileAnotherThreadClosesItsFileRunsOrIsRefused) {
    start_boards(1);
    int ran = 0, refused = 0;
    for (int i = 0; i < 300; ++i) {
        io::File f = open();
        NTSTATUS status = STATUS_PENDING;
        race(
            [&] {
                ULONG in[2] = {4, 0}, out = 0;
                status = io::control(f, kEcho, in, sizeof in, &out, sizeof out).status;
            },
            [&] { io::close(f); });
        if (status == STATUS_SUCCESS) ++ran;
        else ASSERT_EQ(status, STATUS_INVALID_HANDLE) << i;
        if (status == STATUS_INVALID_HANDLE) ++refused;
    }
    EXPECT_EQ(ran + refused, 300);
}

TEST_F(Race, InterruptWaitCompletedFromTheDpcWhileItIsCancelledCompletesOnce) {
    start_boards(1);
    io::File f = open();
    TestBoard* board = TestBoard::last;
    for (int i = 0; i < 300; ++i) {
        ULONG word = 0;
        std::atomic<int> done{0};
        ASSERT_EQ(io::control_async(f, kWaitInterrupt, nullptr, 0, &word, 4, [&](io::Result) { done++; }),
                  STATUS_PENDING);
        race([&] { board->interrupt(0x100u + static_cast<ULONG>(i)); }, [&] { io::cancel_all(f); });
        ASSERT_EQ(done, 1) << i;
    }
    io::close(f);
}

TEST_F(Race, ManyThreadsIssueAndCancelOnOneHandle) {
    start_boards(1);
    io::File f = open();
    io::File g = open();
    std::atomic<int> issued{0}, done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                ULONG ms = 0;
                auto* out = new ULONG(0);
                issued++;
                io::control_async(f, kHold, &ms, 4, out, 4, [&done, out](io::Result) {
                    delete out;
                    done++;
                });
                if (t % 2) io::cancel(f);
                else io::control(g, kCompleteHeld, nullptr, 0, nullptr, 0);
            }
        });
    for (auto& t : threads) t.join();
    io::cancel_all(f);
    EXPECT_EQ(done.load(), issued.load());
    io::close(f);
    io::close(g);
}

// A thread keeps reading a board's register while the board is removed: every read before
// the removal reaches the board, every read after it is outside every window.
TEST_F(Race, RegisterReadsRacingTheRemovalOfTheirBoardEndInAllOnes) {
    start_boards(1);
    PHYSICAL_ADDRESS p;
    p.QuadPart = static_cast<LONGLONG>(kMemoryBase);
    auto* regs = static_cast<volatile ULONG*>(MmMapIoSpace(p, kMemoryLength, MmNonCached));
    ASSERT_NE(regs, nullptr);
    WRITE_REGISTER_ULONG(regs + 2, 0x1234);
    std::atomic<bool> stop{false};
    std::atomic<int> reached{0}, outside{0}, other{0};
    std::thread reader([&] {
        while (!stop) {
            const ULONG v = READ_REGISTER_ULONG(regs + 2);
            (v == 0x1234 ? reached : v == 0xFFFFFFFFu ? outside : other)++;
        }
    });
    while (reached < 100) std::this_thread::yield();
    ASSERT_EQ(plat::kernel::pnp::remove(1), STATUS_SUCCESS);
    const int after = reached;
    while (outside < 100) std::this_thread::yield();
    stop = true;
    reader.join();
    EXPECT_EQ(other, 0);
    EXPECT_LE(reached - after, 1);  // at most the read under way when the board went
    EXPECT_EQ(READ_REGISTER_ULONG(regs + 2), 0xFFFFFFFFu);
    take_faults();  // each read after the removal was a fault
    MmUnmapIoSpace(const_cast<ULONG*>(regs), kMemoryLength);
}

}  // namespace
}  // namespace kt
