// The kernel's own logic without a Plug and Play driver: IRQL checks, dispatcher objects,
// DPCs, timers and time, system threads, requests and completion, the device queue.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "fixture.h"

namespace kt {
namespace {

using plat::Clock;

// Uses KernelTest's manual time, fault recording and leak check, and starts no boards.
class Kernel : public KernelTest {};

// Kernel time-outs are in 100 ns units, and a negative value means relative to now. For example,
// 500 ms gives -5,000,000.
LARGE_INTEGER relative_ms(LONGLONG ms) {
    LARGE_INTEGER t;
    t.QuadPart = -ms * 10000;
    return t;
}

// Matches by substring, so the fault messages checked here only need to contain the text.
bool has_fault(const std::vector<std::string>& faults, const std::string& text) {
    for (const auto& f : faults)
        if (f.find(text) != std::string::npos) return true;
    return false;
}

// ---- IRQL

TEST_F(Kernel, BlockingCallsAtDispatchLevelAreFaults) {
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* fault;
    };
    KEVENT signalled;
    KeInitializeEvent(&signalled, NotificationEvent, TRUE);
    // A 1 ms limit, so the case with a limit still blocks for some time.
    LARGE_INTEGER ms = relative_ms(1);
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    const Case cases[] = {
        {"wait without limit", [&] { KeWaitForSingleObject(&signalled, Executive, KernelMode, FALSE, nullptr); },
         "blocking wait at IRQL 2"},
        {"wait with a limit", [&] { KeWaitForSingleObject(&signalled, Executive, KernelMode, FALSE, &ms); },
         "blocking wait at IRQL 2"},
        {"delay", [&] { KeDelayExecutionThread(KernelMode, FALSE, &ms); }, "KeDelayExecutionThread at IRQL 2"},
        {"paged pool", [&] { ExFreePool(ExAllocatePool(PagedPool, 8)); }, "paged pool allocated at IRQL 2"},
        {"system thread", [&] {
             HANDLE h = nullptr;
             // The handle is closed only if the thread was created.
             PsCreateSystemThread(&h, 0, nullptr, nullptr, nullptr, [](PVOID) {}, nullptr);
             if (h) ZwClose(h);
         },
         "PsCreateSystemThread at IRQL 2"},
    };
    // Each call runs at DISPATCH_LEVEL, and the IRQL is lowered before the check. take_faults also
    // clears the list, so each case sees only its own faults.
    for (const auto& c : cases) {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        c.call();
        KeLowerIrql(old);
        EXPECT_TRUE(has_fault(take_faults(), c.fault)) << c.what;
    }
    // A zero time-out only polls, which is allowed at DISPATCH_LEVEL.
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // A zero time-out on a signalled event must return at once with success and report nothing.
    EXPECT_EQ(KeWaitForSingleObject(&signalled, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    KeLowerIrql(old);
    EXPECT_TRUE(take_faults().empty());
}

TEST_F(Kernel, IrqlIsKeptPerThreadAndMisuseIsAFault) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    KIRQL other = 99;
    // A fresh thread starts at PASSIVE_LEVEL whatever this thread has raised to.
    std::thread([&] { other = KeGetCurrentIrql(); }).join();
    EXPECT_EQ(other, PASSIVE_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    KeLowerIrql(old);
    // Lowering from 0 to 2 is reported, and the message names both levels.
    KeLowerIrql(DISPATCH_LEVEL);
    EXPECT_TRUE(has_fault(take_faults(), "KeLowerIrql to 2 above the current IRQL 0"));
    // Raising to the current level is allowed and reports nothing.
    KeRaiseIrql(PASSIVE_LEVEL, &old);
    EXPECT_TRUE(take_faults().empty());

    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    // Raises this thread to DISPATCH_LEVEL and saves PASSIVE_LEVEL in old.
    KeAcquireSpinLock(&lock, &old);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    // A second acquisition by the holder is reported and returns instead of spinning forever.
    KeAcquireSpinLockAtDpcLevel(&lock);
    EXPECT_TRUE(has_fault(take_faults(), "spin lock acquired twice"));
    KeReleaseSpinLock(&lock, old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    // The lock is already free here, so releasing it again is reported.
    KeReleaseSpinLock(&lock, PASSIVE_LEVEL);
    EXPECT_TRUE(has_fault(take_faults(), "released by a thread that does not hold it"));
}

// ---- dispatcher objects

TEST_F(Kernel, KernelMutexIsRecursiveAndHoldsItsOwnerAtApcLevel) {
    KMUTEX m;
    KeInitializeMutex(&m, 0);
    // Owning the mutex lifts the owner to APC_LEVEL.
    EXPECT_EQ(KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(KeGetCurrentIrql(), APC_LEVEL);
    // The owner acquires it again at once; each acquisition needs its own release.
    EXPECT_EQ(KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    NTSTATUS other = STATUS_SUCCESS;
    // A zero limit polls, and another thread finds the mutex owned, so it times out.
    std::thread([&] { other = KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, &zero); }).join();
    EXPECT_EQ(other, STATUS_TIMEOUT);
    // After one of two releases the owner still holds the mutex and stays at APC_LEVEL.
    KeReleaseMutex(&m, FALSE);
    EXPECT_EQ(KeGetCurrentIrql(), APC_LEVEL);
    KeReleaseMutex(&m, FALSE);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    // A third release has nothing to release and is reported.
    KeReleaseMutex(&m, FALSE);
    EXPECT_TRUE(has_fault(take_faults(), "does not own the mutex"));
}

TEST_F(Kernel, SynchronizationEventReleasesOneWaiterAndResets) {
    KEVENT e;
    KeInitializeEvent(&e, SynchronizationEvent, FALSE);
    std::atomic<int> woke{0};
    std::thread a([&] {
        KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, nullptr);
        woke++;
    });
    std::thread b([&] {
        KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, nullptr);
        woke++;
    });
    // Wakes exactly one waiter. If neither thread has blocked yet, the first to arrive takes the
    // signal instead.
    KeSetEvent(&e, 0, FALSE);
    while (woke < 1) std::this_thread::yield();
    // A synchronization event resets itself as it lets one waiter through.
    EXPECT_EQ(KeReadStateEvent(&e), 0);
    // The second set lets the remaining waiter go, so both joins return.
    KeSetEvent(&e, 0, FALSE);
    a.join();
    b.join();
    EXPECT_EQ(woke, 2);
}

// Events change state without the dispatcher lock: a set must still wake a thread that
// blocked on the event just before, however the two meet. Two threads hand a turn back and
// forth through two synchronization events; a lost wake-up stops them (the test's time
// limit ends it).
TEST_F(Kernel, EventsHandedBackAndForthBetweenThreadsLoseNoWakeUp) {
    KEVENT ping, pong;
    KeInitializeEvent(&ping, SynchronizationEvent, FALSE);
    KeInitializeEvent(&pong, SynchronizationEvent, FALSE);
    constexpr int kRounds = 20000;
    int turns = 0;  // changed by whichever thread holds the turn
    // Waits for ping, takes its turn, then hands the turn back through pong.
    std::thread other([&] {
        for (int i = 0; i < kRounds; ++i) {
            KeWaitForSingleObject(&ping, Executive, KernelMode, FALSE, nullptr);
            ++turns;
            KeSetEvent(&pong, 0, FALSE);
        }
    });
    // Sets ping and then blocks on pong, so the two threads alternate. Each increment of turns
    // happens while the other thread is blocked, which is why turns needs no lock.
    for (int i = 0; i < kRounds; ++i) {
        KeSetEvent(&ping, 0, FALSE);
        KeWaitForSingleObject(&pong, Executive, KernelMode, FALSE, nullptr);
        ++turns;
    }
    other.join();
    EXPECT_EQ(turns, 2 * kRounds);
    // Every set was consumed by exactly one wait, so both events end non-signalled.
    EXPECT_EQ(KeReadStateEvent(&ping), 0);
    EXPECT_EQ(KeReadStateEvent(&pong), 0);
}

TEST_F(Kernel, NotificationEventSetWakesEveryBlockedWaiterAndClearOrResetWakesNone) {
    KEVENT e;
    KeInitializeEvent(&e, NotificationEvent, FALSE);
    std::atomic<int> woke{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, nullptr);
            woke++;
        });
    while (plat::kernel::blocked_waiters(&e) < 3) std::this_thread::yield();
    KeClearEvent(&e);
    // KeResetEvent returns the previous state, which is 0, and wakes nobody.
    EXPECT_EQ(KeResetEvent(&e), 0);
    EXPECT_EQ(woke, 0);
    // Returns the previous state, 0. A notification event stays signalled, so all three waiters
    // go.
    EXPECT_EQ(KeSetEvent(&e, 0, FALSE), 0);
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woke, 3);
    // The event was still signalled, so the previous state is now 1.
    EXPECT_EQ(KeSetEvent(&e, 0, FALSE), 1);
    EXPECT_EQ(KeResetEvent(&e), 1);
    EXPECT_EQ(KeReadStateEvent(&e), 0);
}

TEST_F(Kernel, FastMutexHoldsItsOwnerAtApcLevelAndGoesToOneWaiterAtATime) {
    FAST_MUTEX m;
    ExInitializeFastMutex(&m);
    ExAcquireFastMutex(&m);
    EXPECT_EQ(KeGetCurrentIrql(), APC_LEVEL);
    BOOLEAN taken = TRUE;
    // Another thread's try must fail while this thread owns the mutex.
    std::thread([&] { taken = ExTryToAcquireFastMutex(&m); }).join();
    EXPECT_FALSE(taken);

    // Two threads wait; each release hands the mutex to one of them.
    int inside = 0, most = 0, entered = 0;  // changed by the owner only
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] {
            ExAcquireFastMutex(&m);
            EXPECT_EQ(KeGetCurrentIrql(), APC_LEVEL);
            most = std::max(most, ++inside);
            ++entered;
            --inside;
            ExReleaseFastMutex(&m);
            EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
        });
    while (plat::kernel::blocked_waiters(&m.Event) < 2) std::this_thread::yield();
    EXPECT_EQ(entered, 0);
    // This release hands the mutex to one waiter, and that waiter's release hands it to the other.
    // A most of 1 shows they never overlapped.
    ExReleaseFastMutex(&m);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    for (auto& t : waiters) t.join();
    EXPECT_EQ(entered, 2);
    EXPECT_EQ(most, 1);
    // Each of the two waiters that found the mutex owned adds 1 to Contention.
    EXPECT_EQ(m.Contention, 2u);
    EXPECT_TRUE(ExTryToAcquireFastMutex(&m));
    ExReleaseFastMutex(&m);
    // A Count of 1 means free.
    EXPECT_EQ(m.Count, 1);
}

TEST_F(Kernel, FastMutexTakenAgainByItsOwnerReleasedByAnotherOrTakenAboveApcLevelIsAFault) {
    FAST_MUTEX m;
    ExInitializeFastMutex(&m);
    ExAcquireFastMutex(&m);
    // A second acquisition by the owner is reported and returns without blocking.
    ExAcquireFastMutex(&m);
    EXPECT_TRUE(has_fault(take_faults(), "ExAcquireFastMutex by the thread that owns the mutex"));
    // The release from another thread is reported and leaves the mutex owned. This thread's
    // release below therefore still frees it, leaving Count at 1.
    std::thread([&] { ExReleaseFastMutex(&m); }).join();
    EXPECT_TRUE(has_fault(take_faults(), "ExReleaseFastMutex by a thread that does not own the mutex"));
    ExReleaseFastMutex(&m);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_EQ(m.Count, 1);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // At DISPATCH_LEVEL the acquisition is reported and not taken, so Count stays 1.
    ExAcquireFastMutex(&m);
    KeLowerIrql(old);
    EXPECT_TRUE(has_fault(take_faults(), "ExAcquireFastMutex at IRQL 2"));
    EXPECT_EQ(m.Count, 1);
}

TEST_F(Kernel, WaitTimesOutWhenTheClockPassesItsDeadline) {
    KEVENT e;
    KeInitializeEvent(&e, NotificationEvent, FALSE);
    NTSTATUS result = STATUS_SUCCESS;
    Clock::Micros woke = 0;
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        LARGE_INTEGER t = relative_ms(500);
        result = KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &t);
        woke = Clock::now();
        done = true;
    });
    // Time only moves when the test moves it. Steps of 100 ms with a short real sleep go on until
    // the waiter returns, so it wakes at or after 500 ms, which is 500,000 µs.
    while (!done) {
        Clock::advance(100000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    waiter.join();
    EXPECT_EQ(result, STATUS_TIMEOUT);
    EXPECT_GE(woke, 500000u);
    LARGE_INTEGER delay = relative_ms(30);
    Clock::Micros before = Clock::now();
    // In manual time the delay moves the clock by exactly its length, 30 ms, which is 30,000 µs.
    KeDelayExecutionThread(KernelMode, FALSE, &delay);
    EXPECT_EQ(Clock::now() - before, 30000u);
}

// ---- DPCs, timers, time

TEST_F(Kernel, DpcRunsAtDispatchLevelOnceTheQueueingThreadDropsBelowIt) {
    // Static because the routine is a captureless lambda.
    static std::atomic<int> runs;
    static KIRQL seen;
    runs = 0;
    KDPC dpc;
    KeInitializeDpc(&dpc, [](PKDPC, PVOID, PVOID, PVOID) {
        seen = KeGetCurrentIrql();
        runs++;
    }, nullptr);
    // At PASSIVE_LEVEL the DPC runs at once on this thread, before the insert returns.
    EXPECT_TRUE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(seen, DISPATCH_LEVEL);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_TRUE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
    // A DPC already queued is not queued again, and the call returns FALSE.
    EXPECT_FALSE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
    EXPECT_EQ(runs, 1);
    // Dropping below DISPATCH_LEVEL runs the pending DPC.
    KeLowerIrql(old);
    EXPECT_EQ(runs, 2);
}

// Polls for at most 10 s of wall time.
template <class Done>
bool EventuallyWithin10s(Done done) {
    // Wall time, not the manual clock, so the limit holds whatever the tests do to the kernel's
    // time.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    return done();
}

TEST_F(Kernel, FlushRunsWhatIsQueuedAndWaitsForADpcRunningOnAnotherThread) {
    static std::atomic<bool> entered, release;
    static std::atomic<int> runs;
    entered = release = false;
    runs = 0;
    KDPC slow, queued;
    // Marks itself as running, then holds its thread until the test sets release.
    KeInitializeDpc(&slow, [](PKDPC, PVOID, PVOID, PVOID) {
        entered = true;
        EventuallyWithin10s([] { return release.load(); });
        runs++;
    }, nullptr);
    KeInitializeDpc(&queued, [](PKDPC, PVOID, PVOID, PVOID) { runs++; }, nullptr);
    // Inserted at PASSIVE_LEVEL, so the slow DPC runs at once on this other thread and stays
    // inside its routine.
    std::thread running([&] { KeInsertQueueDpc(&slow, nullptr, nullptr); });
    ASSERT_TRUE(EventuallyWithin10s([] { return entered.load(); }));
    // Queued while this thread is at DISPATCH_LEVEL: nobody has run it yet.
    KIRQL old;
    // Raised so that the DPC queued next stays queued on this thread.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    KeInsertQueueDpc(&queued, nullptr, nullptr);
    std::atomic<bool> flushed{false};
    std::thread flusher([&] {
        // Runs the queued DPC, then waits for the slow one, which is still running.
        KeFlushQueuedDpcs();
        flushed = true;
    });
    // One thread flushing means the flusher has reached the wait for the slow DPC.
    EXPECT_TRUE(EventuallyWithin10s([] { return plat::kernel::threads_flushing_dpcs() == 1; }));
    EXPECT_EQ(runs, 1);  // the queued one, run by the flush
    EXPECT_FALSE(flushed);
    // The slow DPC can finish now, which ends the flush.
    release = true;
    flusher.join();
    running.join();
    EXPECT_TRUE(flushed);
    EXPECT_EQ(runs, 2);
    KeLowerIrql(old);
}

TEST_F(Kernel, TimersFireOnTheClockOnceOrPeriodically) {
    static std::vector<Clock::Micros> fired;
    fired.clear();
    KDPC dpc;
    KeInitializeDpc(&dpc, [](PKDPC, PVOID, PVOID, PVOID) { fired.push_back(Clock::now()); }, nullptr);
    KTIMER timer;
    KeInitializeTimerEx(&timer, SynchronizationTimer);
    // Due in 100 ms, then every 10,000 ms. It returns FALSE because the timer was not set before.
    EXPECT_FALSE(KeSetTimerEx(&timer, relative_ms(100), 10000, &dpc));
    // One microsecond short of the due time of 100,000 µs.
    Clock::advance(99999);
    EXPECT_TRUE(fired.empty());
    Clock::advance(1);
    // A 30 s step covers three periods. Each firing sees the clock at its own due time:
    // 10,100,000, 20,100,000 and 30,100,000 µs.
    Clock::advance(30000000);
    EXPECT_EQ(fired, (std::vector<Clock::Micros>{100000, 10100000, 20100000, 30100000}));
    // TRUE while the timer is set. After the cancel it is no longer set, so the second call
    // returns FALSE.
    EXPECT_TRUE(KeCancelTimer(&timer));
    EXPECT_FALSE(KeCancelTimer(&timer));
    Clock::advance(30000000);
    EXPECT_EQ(fired.size(), 4u);

    KTIMER once;
    KeInitializeTimer(&once);
    LARGE_INTEGER at;
    // System time is in 100 ns units, so adding 500,000 puts the due time 50 ms on.
    KeQuerySystemTime(&at);
    at.QuadPart += 50 * 10000;  // absolute, 50 ms on
    KeSetTimer(&once, at, nullptr);
    EXPECT_TRUE(KeSetTimer(&once, at, nullptr));  // was set: re-armed
    // Passes the 50 ms due time.
    Clock::advance(60000);
    EXPECT_TRUE(KeReadStateTimer(&once));
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    // A zero-limit wait on a signalled notification timer succeeds and does not reset it.
    EXPECT_EQ(KeWaitForSingleObject(&once, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    EXPECT_TRUE(KeReadStateTimer(&once));  // a notification timer stays signalled
}

TEST_F(Kernel, WaitOnATimerAloneIsASleepThatMovesTheClock) {
    KTIMER timer;
    KeInitializeTimerEx(&timer, SynchronizationTimer);
    KeSetTimer(&timer, relative_ms(1), nullptr);
    Clock::Micros before = Clock::now();
    // With no time limit and only a timer to wait on, the wait moves the manual clock to the due
    // time: 1 ms, which is 1000 µs.
    EXPECT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(Clock::now() - before, 1000u);
    // With an event among the objects the wait does not move the clock.
    KEVENT e;
    KeInitializeEvent(&e, NotificationEvent, TRUE);
    KeSetTimer(&timer, relative_ms(5), nullptr);
    PVOID both[2] = {&timer, &e};
    // The event at index 1 is already signalled, so the result is STATUS_WAIT_0 + 1 and the clock
    // does not move.
    EXPECT_EQ(KeWaitForMultipleObjects(2, both, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr), STATUS_WAIT_0 + 1);
    EXPECT_EQ(Clock::now() - before, 1000u);
    KeCancelTimer(&timer);
}

TEST_F(Kernel, SpinWaitWithAOneSecondDeadlineFinishesAtOnceInManualTime) {
    LARGE_INTEGER start, now;
    KeQuerySystemTime(&start);
    int polls = 0;
    do {
        ++polls;
        KeQuerySystemTime(&now);
    } while (now.QuadPart - start.QuadPart <= 10000000);
    EXPECT_LT(polls, 20000);
    EXPECT_GE(Clock::now(), 1000000u);
}

// ---- system threads

struct Heartbeat {
    // The periodic timer paces the thread, and stopped is set as the thread leaves. beats holds
    // one timestamp per loop and is guarded by m, because the test thread reads it.
    KTIMER timer;
    KEVENT stopped;
    std::atomic<bool> stop{false};
    std::vector<Clock::Micros> beats;
    std::mutex m;
};

TEST_F(Kernel, SystemThreadRunsOnPeriodicTimerTicksAndEnds) {
    Heartbeat hb;
    KeInitializeTimerEx(&hb.timer, SynchronizationTimer);
    KeInitializeEvent(&hb.stopped, NotificationEvent, FALSE);
    // Due in 100 ms, then every 10 s.
    KeSetTimerEx(&hb.timer, relative_ms(100), 10000, nullptr);
    HANDLE h;
    ASSERT_EQ(PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                   [](PVOID p) {
                                       auto* hb = static_cast<Heartbeat*>(p);
                                       KeSetPriorityThread(KeGetCurrentThread(), 16);
                                       while (!hb->stop) {
                                           {
                                               std::lock_guard<std::mutex> g(hb->m);
                                               // The time is recorded before each wait, so the
                                               // first beat is at 0, before the clock has moved.
                                               hb->beats.push_back(Clock::now());
                                           }
                                           KeWaitForSingleObject(&hb->timer, Executive, KernelMode, FALSE, nullptr);
                                       }
                                       KeSetEvent(&hb->stopped, 0, FALSE);
                                       PsTerminateSystemThread(STATUS_SUCCESS);
                                   },
                                   &hb),
              STATUS_SUCCESS);
    PVOID thread = nullptr;
    // The reference keeps the thread object alive after the handle is closed, so the test can wait
    // on it.
    ASSERT_EQ(ObReferenceObjectByHandle(h, 0, nullptr, KernelMode, &thread, nullptr), STATUS_SUCCESS);
    ZwClose(h);
    auto beats = [&] {
        std::lock_guard<std::mutex> g(hb.m);
        return hb.beats.size();
    };
    while (beats() < 1) std::this_thread::yield();
    for (std::size_t n = 2; n <= 3; ++n) {
        // 100 ms brings the second beat at 100,000 µs. A further 10 s brings the third at
        // 10,100,000 µs.
        Clock::advance(n == 2 ? 100000 : 10000000);
        while (beats() < n) std::this_thread::yield();
    }
    hb.stop = true;
    // Re-sets the timer once, 50 ms on, so the blocked thread wakes, sees stop and leaves without
    // another beat.
    KeSetTimer(&hb.timer, relative_ms(50), nullptr);
    Clock::advance(50000);
    // Returns once the thread has terminated.
    KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(thread);
    EXPECT_EQ(KeReadStateEvent(&hb.stopped), 1);
    EXPECT_EQ(hb.beats, (std::vector<Clock::Micros>{0, 100000, 10100000}));
    KeCancelTimer(&hb.timer);
}

// ---- requests without Plug and Play: two devices stacked by hand

struct Stack : ::testing::Test {
    DRIVER_OBJECT lower_driver{}, upper_driver{};
    PDEVICE_OBJECT lower = nullptr, upper = nullptr;
    // Static because the dispatch and completion routines are captureless lambdas.
    static inline PIRP held = nullptr;
    // One entry per completion routine call: the device it got and PendingReturned.
    static inline std::vector<std::pair<PDEVICE_OBJECT, BOOLEAN>> calls;

    // Built on ::testing::Test, not KernelTest, so no machine runs and the only leak check is the
    // request count in TearDown. Faults are appended without a lock because these tests report
    // them from one thread.
    void SetUp() override {
        held = nullptr;
        calls.clear();
        plat::kernel::set_fault_handler([this](const std::string& w) { faults.push_back(w); });
        // The lower driver pends every control request and keeps it in held for the test to
        // complete.
        lower_driver.MajorFunction[IRP_MJ_DEVICE_CONTROL] = [](PDEVICE_OBJECT, PIRP irp) {
            IoMarkIrpPending(irp);
            held = irp;
            return STATUS_PENDING;
        };
        // Passes the request down with Upper set for success, error and cancel alike.
        upper_driver.MajorFunction[IRP_MJ_DEVICE_CONTROL] = [](PDEVICE_OBJECT d, PIRP irp) {
            IoCopyCurrentIrpStackLocationToNext(irp);
            IoSetCompletionRoutine(irp, Upper, nullptr, TRUE, TRUE, TRUE);
            return IoCallDriver(d->AttachedTo, irp);
        };
        ASSERT_EQ(IoCreateDevice(&lower_driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &lower), STATUS_SUCCESS);
        ASSERT_EQ(IoCreateDevice(&upper_driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &upper), STATUS_SUCCESS);
        // Returns the device attached to. Upper sits on lower, so its stack needs 2 locations.
        EXPECT_EQ(IoAttachDeviceToDeviceStack(upper, lower), lower);
        EXPECT_EQ(upper->StackSize, 2);
    }
    void TearDown() override {
        // Detaches before deleting either device.
        IoDetachDevice(lower);
        IoDeleteDevice(upper);
        IoDeleteDevice(lower);
        EXPECT_EQ(plat::kernel::counters().irps, 0);
        plat::kernel::set_fault_handler({});
    }
    static inline NTSTATUS upper_answer = STATUS_SUCCESS;
    static NTSTATUS Upper(PDEVICE_OBJECT d, PIRP irp, PVOID) {
        calls.push_back({d, irp->PendingReturned});
        // Marks the request pending when a lower driver returned pending, so PendingReturned
        // carries on up.
        if (irp->PendingReturned) IoMarkIrpPending(irp);
        return upper_answer;
    }
    static NTSTATUS Top(PDEVICE_OBJECT d, PIRP irp, PVOID) {
        calls.push_back({d, irp->PendingReturned});
        // Always stops completion, so the test keeps the request and frees it with IoFreeIrp.
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    PIRP request() {
        PIRP irp = IoAllocateIrp(upper->StackSize, FALSE);
        // Fills the location upper will see as current. Top set there runs last, above every
        // device.
        PIO_STACK_LOCATION st = IoGetNextIrpStackLocation(irp);
        st->MajorFunction = IRP_MJ_DEVICE_CONTROL;
        IoSetCompletionRoutine(irp, Top, nullptr, TRUE, TRUE, TRUE);
        return irp;
    }
    std::vector<std::string> faults;
};

TEST_F(Stack, CompletionRunsEachRoutineUpwardsWithPendingPropagated) {
    upper_answer = STATUS_SUCCESS;
    PIRP irp = request();
    // Lower's STATUS_PENDING passes up through upper's dispatch.
    EXPECT_EQ(IoCallDriver(upper, irp), STATUS_PENDING);
    ASSERT_EQ(held, irp);
    irp->IoStatus.Status = STATUS_SUCCESS;
    // Runs Upper first, then Top, since completion runs from the lowest location upwards.
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (std::pair<PDEVICE_OBJECT, BOOLEAN>{upper, TRUE}));
    // The originator's routine sits above every device: no device object.
    EXPECT_EQ(calls[1], (std::pair<PDEVICE_OBJECT, BOOLEAN>{nullptr, TRUE}));
    EXPECT_TRUE(faults.empty());
    IoFreeIrp(irp);
}

TEST_F(Stack, MoreProcessingRequiredStopsCompletionUntilTheOwnerCompletesAgain) {
    // Upper now stops completion after it runs.
    upper_answer = STATUS_MORE_PROCESSING_REQUIRED;
    PIRP irp = request();
    IoCallDriver(upper, irp);
    irp->IoStatus.Status = STATUS_CANCELLED;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    EXPECT_EQ(calls.size(), 1u);
    // Completing again resumes above Upper, so Top runs.
    IoCompleteRequest(irp, IO_NO_INCREMENT);  // the upper driver finishes it
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_TRUE(faults.empty());
    IoFreeIrp(irp);
}

TEST_F(Stack, CompletingTwiceOrWithACancelRoutineSetIsAFault) {
    upper_answer = STATUS_SUCCESS;
    // No originator routine this time, so nothing stops completion at the top.
    PIRP irp = IoAllocateIrp(upper->StackSize, FALSE);
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    IoCallDriver(upper, irp);
    IoSetCancelRoutine(irp, [](PDEVICE_OBJECT, PIRP) {});
    // A single completion reports two faults: the cancel routine that is still set, and completion
    // running past the last routine.
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    EXPECT_TRUE(has_fault(faults, "cancel routine still set"));
    EXPECT_TRUE(has_fault(faults, "completed past its last completion routine"));
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    EXPECT_TRUE(has_fault(faults, "completed twice"));
    // Cleared before the request is freed.
    IoSetCancelRoutine(irp, nullptr);
    IoFreeIrp(irp);
}

// A freed request stays out of use for a while: the requests allocated after it get other
// memory, and a late completion of the freed one is reported as such, touching none of them.
TEST_F(Stack, AFreedRequestIsNotReusedAtOnceAndALateCompletionOfItIsReported) {
    PIRP freed = request();
    IoFreeIrp(freed);
    std::vector<PIRP> later;
    // None of these 64 may get the freed request's address.
    for (int i = 0; i < 64; ++i) later.push_back(request());
    for (PIRP irp : later) EXPECT_NE(irp, freed);
    IoCompleteRequest(freed, IO_NO_INCREMENT);
    EXPECT_TRUE(has_fault(faults, "IoCompleteRequest of a request that was freed"));
    EXPECT_TRUE(calls.empty()) << "no completion routine ran";
    for (PIRP irp : later) IoFreeIrp(irp);
    // Freeing the 64 uncompleted requests reports nothing. The single fault is the late
    // completion.
    EXPECT_EQ(faults.size(), 1u);
}

TEST_F(Stack, CancelCallsTheCancelRoutineOnceWithTheLockHeld) {
    static int cancels;
    cancels = 0;
    PIRP irp = request();
    IoCallDriver(upper, irp);
    // Runs at DISPATCH_LEVEL with the cancel spin lock held. It must release the lock using
    // CancelIrql before completing, which runs Upper and then Top.
    IoSetCancelRoutine(irp, [](PDEVICE_OBJECT d, PIRP i) {
        cancels++;
        EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
        EXPECT_NE(d, nullptr);
        IoReleaseCancelSpinLock(i->CancelIrql);
        i->IoStatus.Status = STATUS_CANCELLED;
        IoCompleteRequest(i, IO_NO_INCREMENT);
    });
    // TRUE when the cancel routine was called. The second call does not call it again and returns
    // FALSE.
    EXPECT_TRUE(IoCancelIrp(irp));
    EXPECT_FALSE(IoCancelIrp(irp));
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_TRUE(irp->Cancel);
    IoFreeIrp(irp);
}

TEST_F(Stack, DeviceQueueStartsPacketsOneAtATimeInArrivalOrKeyOrder) {
    static std::vector<PIRP> started;
    started.clear();
    // Records each request handed to StartIo, in order.
    lower_driver.DriverStartIo = [](PDEVICE_OBJECT, PIRP irp) { started.push_back(irp); };
    PIRP a = IoAllocateIrp(1, FALSE), b = IoAllocateIrp(1, FALSE), c = IoAllocateIrp(1, FALSE);
    ULONG k5 = 5, k1 = 1;
    // The device is idle, so a starts at once. b and c wait in the queue.
    IoStartPacket(lower, a, nullptr, nullptr);
    IoStartPacket(lower, b, &k5, nullptr);
    IoStartPacket(lower, c, &k1, nullptr);
    EXPECT_EQ(started, (std::vector<PIRP>{a}));
    EXPECT_EQ(lower->CurrentIrp, a);
    // Keyed entries come out lowest key first, so c (key 1) starts before b (key 5), though it
    // arrived later.
    IoStartNextPacket(lower, FALSE);
    IoStartNextPacket(lower, FALSE);
    EXPECT_EQ(started, (std::vector<PIRP>{a, c, b}));
    // With the queue empty, the device becomes idle and has no current request.
    IoStartNextPacket(lower, FALSE);
    EXPECT_EQ(lower->CurrentIrp, nullptr);
    EXPECT_FALSE(lower->DeviceQueue.Busy);
    for (PIRP i : {a, b, c}) IoFreeIrp(i);
}

TEST_F(Stack, BuiltControlRequestCopiesOutputAndSignalsItsEvent) {
    static const char reply[] = "0123456789";
    lower_driver.MajorFunction[IRP_MJ_DEVICE_CONTROL] = [](PDEVICE_OBJECT, PIRP irp) {
        // Writes all 10 bytes into the system buffer the request was built with.
        memcpy(irp->AssociatedIrp.SystemBuffer, reply, 10);
        irp->IoStatus.Status = STATUS_SUCCESS;
        irp->IoStatus.Information = 10;  // more than the caller's 6 bytes
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_SUCCESS;
    };
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    char in[10] = "abcdefghi";
    char out[8] = "zzzzzzz";
    // A buffered request, with 10 bytes in and 6 bytes out. The event and iosb are filled when it
    // completes.
    PIRP irp = IoBuildDeviceIoControlRequest(CTL_CODE(0x22, 1, METHOD_BUFFERED, FILE_ANY_ACCESS), lower, in, 10, out, 6,
                                             FALSE, &done, &iosb);
    EXPECT_EQ(IoCallDriver(lower, irp), STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateEvent(&done), 1);
    // Only the caller's 6 output bytes are copied back, so Information is cut from 10 to 6 and
    // out[6] keeps its 'z'.
    EXPECT_EQ(iosb.Information, 6u);
    EXPECT_EQ(std::string(out, 7), std::string("012345z"));
    // Completion released the system buffer. TearDown's request count checks that the built
    // request is gone too.
    EXPECT_EQ(plat::kernel::counters().pool_blocks, 0);
}

}  // namespace
}  // namespace kt
