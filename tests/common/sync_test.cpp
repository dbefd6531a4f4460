// Synchronisation objects, the guard, the message-pumping waits and shared memory, in
// manual time.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/qvsync.h"
#include "gdi/wingdi.h"
#include "window_fixture.h"
#include "win32/handles.h"
#include "win32/mapping.h"

namespace {

// Spins until at least n threads are blocked in a wait. Time is advanced only after this, so the
// manual clock moves while the waiter is inside its wait.
void until_waiting(std::size_t n) {
    while (plat::waiting_threads() < n) std::this_thread::yield();
}

// Counts only messages logged for windows passed to log_messages.
std::size_t count_of(HWND hwnd, UINT msg) {
    auto numbers = plat::user::logged_numbers(hwnd);
    return static_cast<std::size_t>(std::count(numbers.begin(), numbers.end(), msg));
}

class QvSyncTest : public QvWindowTest {
protected:
    // A top-level window beside the fixture's parent, logged.
    HWND window() {
        HWND w = CreateWindowExA(0, "Static", "", WS_POPUP | WS_VISIBLE, 820, 100, 150, 100, nullptr, nullptr, nullptr,
                                 nullptr);
        // Logged so that count_of sees the window's messages.
        plat::user::log_messages(w);
        return w;
    }
};

// The holder keeps the mutex until stage 2. The driver sets stage 2 only after three WM_TIMER
// messages, so the lock cannot return before the waiting thread has dispatched all three, along
// with the paint.
TEST_F(QvSyncTest, APumpingLockOnAHeldMutexKeepsTheWindowPaintingAndItsTimersRunningUntilTheRelease) {
    HWND w = window();
    CqvMutex mutex;
    std::atomic<int> stage{0};
    std::thread holder([&] {
        CqvLock held(&mutex);
        stage = 1;
        while (stage != 2) std::this_thread::yield();
    });
    while (stage != 1) std::this_thread::yield();

    SetTimer(w, 5, 100, nullptr);
    InvalidateRect(w, nullptr, TRUE);
    std::thread driver([&] {
        for (int tick = 1; tick <= 3; ++tick) {
            until_waiting(1);
            // 100'000 microseconds is the timer's 100 ms period, so each advance makes one
            // WM_TIMER due.
            plat::Clock::advance(100'000);
            while (count_of(w, WM_TIMER) < static_cast<std::size_t>(tick)) std::this_thread::yield();
        }
        stage = 2;
    });
    mutex.SetPumpMessages(true);
    {
        CqvLock lock(&mutex, INFINITE);
        EXPECT_TRUE(lock.IsLocked());
        EXPECT_GE(count_of(w, WM_PAINT), 1u);
        EXPECT_EQ(count_of(w, WM_TIMER), 3u);
    }
    driver.join();
    holder.join();
    // Released by the guard: another thread obtains it at once.
    bool other = false;
    // A mutex is owned per thread, and its owner could take it again. The check therefore runs on
    // another thread, where it succeeds only if the guard released the mutex.
    std::thread([&] { other = WaitForSingleObject(mutex.GetHandle(), 0) == WAIT_OBJECT_0; }).join();
    EXPECT_TRUE(other);
    KillTimer(w, 5);
    DestroyWindow(w);
}

// The event is automatic and starts unsignalled. A guard that timed out must not set it on
// destruction. A guard that took it sets it again.
TEST_F(QvSyncTest, AGuardUnlocksOnlyWhatItObtainedAndAnAbandonedMutexCountsAsObtained) {
    for (bool pump : {false, true}) {
        SCOPED_TRACE(pump ? "pumping" : "plain");
        CqvEvent event;  // automatic, not signalled
        event.SetPumpMessages(pump);
        { CqvLock timed_out(&event, 0); EXPECT_FALSE(timed_out.IsLocked()); }
        EXPECT_EQ(WaitForSingleObject(event.GetHandle(), 0), WAIT_TIMEOUT) << "no SetEvent after a time-out";
        event.Unlock();
        { CqvLock taken(&event, 0); EXPECT_TRUE(taken.IsLocked()); }
        EXPECT_EQ(WaitForSingleObject(event.GetHandle(), 0), WAIT_OBJECT_0) << "set again by the guard";

        CqvMutex mutex;
        // The thread exits while owning the mutex, so the next wait finds it abandoned.
        std::thread([&] { EXPECT_TRUE(mutex.Lock(0)); }).join();  // ends holding it
        mutex.SetPumpMessages(pump);
        { CqvLock abandoned(&mutex, 0); EXPECT_TRUE(abandoned.IsLocked()); }
        bool other = false;
        std::thread([&] { other = WaitForSingleObject(mutex.GetHandle(), 0) == WAIT_OBJECT_0; }).join();
        EXPECT_TRUE(other) << "released by the guard";

        // One count is available, so the second Lock(0) fails until Unlock returns that count.
        CqvSemaphore semaphore(nullptr, 2, 1);
        semaphore.SetPumpMessages(pump);
        EXPECT_TRUE(semaphore.Lock(0));
        EXPECT_FALSE(semaphore.Lock(0));
        semaphore.Unlock();
        EXPECT_TRUE(semaphore.Lock(0));
    }
    // Nothing behind the guard or the object: never locked.
    CqvLock none(nullptr);
    EXPECT_FALSE(none.IsLocked());
    // These arguments give no handle. Lock then fails, and Unlock has no handle to act on.
    CqvSemaphore refused(nullptr, 1, 5);
    EXPECT_EQ(refused.GetHandle(), nullptr);
    EXPECT_FALSE(refused.Lock(0));
    refused.Unlock();
}

TEST_F(QvSyncTest, ACriticalSectionKeepsTwoThreadsFromInterleaving) {
    CqvCS cs;
    int counter = 0;
    auto add = [&] {
        for (int i = 0; i < 1000; ++i) {
            CqvLock lock(&cs, 0);  // the timeout does not apply
            EXPECT_TRUE(lock.IsLocked());
            // A plain read-modify-write: the total reaches 2000 only if the lock keeps the two
            // threads out of each other's loops.
            counter = counter + 1;
        }
    };
    std::thread a(add), b(add);
    a.join();
    b.join();
    EXPECT_EQ(counter, 2000);
}

TEST_F(QvSyncTest, WaitAndDispatchOnASignalledHandleAnswersAtOnceWithoutDispatchingAndKeepsAQuit) {
    HWND w = window();
    PostMessageA(w, WM_USER + 7, 0, 0);
    CqvEvent event(nullptr, true);
    HANDLE h = event.GetHandle();
    // The event is already signalled, so the wait answers index 0 at once, and the posted message
    // stays undispatched.
    EXPECT_EQ(WaitAndDispatch(&h, 1, 0), 0);
    EXPECT_EQ(count_of(w, WM_USER + 7), 0u);
    // Not signalled: the posted message is dispatched and the wait times out.
    EXPECT_EQ(WaitAndDispatch(&h, 1, 0), -1);
    EXPECT_EQ(count_of(w, WM_USER + 7), 1u);
    // A quit taken while waiting is there again afterwards.
    PostQuitMessage(3);
    // The wait removes WM_QUIT while dispatching and posts it again, so the quit with code 3 is
    // still queued afterwards.
    EXPECT_EQ(WaitAndDispatch(&h, 1, 0), -1);
    MSG quit;
    ASSERT_TRUE(PeekMessageA(&quit, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(quit.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(quit.wParam, 3u);
    // Bad handles read as a failure.
    HANDLE bogus = reinterpret_cast<HANDLE>(0x7777);
    // An invalid handle and a null array both answer -1, the same result as a time-out.
    EXPECT_EQ(WaitAndDispatch(&bogus, 1, 0), -1);
    EXPECT_EQ(WaitAndDispatch(nullptr, 1, 0), -1);
    DestroyWindow(w);
}

// Drives a wait of 100 ms: three times it posts the window a message, moves time 25 ms and
// lets the waiter dispatch the message; then it moves time to the deadline. A wait that
// restarted its time-out with every message would not end there: after ten seconds of
// real time (spent only when the wait is broken) the event ends it.
class QvTrafficDriver {
public:
    QvTrafficDriver(HWND w, CqvEvent& event)
        : thread_([this, w, &event] {
              for (std::size_t step = 1; step <= 4; ++step) {
                  while (plat::waiting_threads() < 1) std::this_thread::yield();
                  if (step < 4) PostMessageA(w, WM_USER, 0, 0);
                  plat::Clock::advance(25'000);
                  while (step < 4 && count_of(w, WM_USER) < step) std::this_thread::yield();
              }
              auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
              while (!done_ && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
              event.Unlock();
          }) {}
    ~QvTrafficDriver() {
        // Runs after the wait has returned. Setting done_ ends the driver's ten-second spin at
        // once when the wait met its deadline.
        done_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

TEST_F(QvSyncTest, MessageTrafficCannotStretchEitherWaitBeyondItsDeadline) {
    using Wait = std::int32_t (*)(const HANDLE*, DWORD, DWORD);
    // A lambda without captures converts to the same function-pointer type as WaitBlockingInput.
    const Wait waits[] = {[](const HANDLE* h, DWORD n, DWORD t) { return WaitAndDispatch(h, n, t); },
                          WaitBlockingInput};
    for (Wait wait : waits) {
        HWND w = window();
        CqvEvent event;
        HANDLE h = event.GetHandle();
        const plat::Clock::Micros start = plat::Clock::now();
        std::int32_t result;
        {
            QvTrafficDriver driver(w, event);
            result = wait(&h, 1, 100);
        }
        EXPECT_EQ(result, -1);
        // Exactly 100 ms of manual time passed: the deadline counts from the start of the wait,
        // not from the last message.
        EXPECT_EQ(plat::Clock::now() - start, 100'000u);
        EXPECT_EQ(count_of(w, WM_USER), 3u);
        DestroyWindow(w);
        plat::user::clear_message_logs();
    }
}

TEST_F(QvSyncTest, WaitBlockingInputLosesUserInputAndClosingButDeliversTheCustomCloseAndQuitAfterwards) {
    HWND w = window();
    SetActiveWindow(w);
    PostMessageA(w, g_uQvCustomCloseMessage, 3, 4);
    PostMessageA(w, WM_CLOSE, 0, 0);
    PostMessageA(w, WM_SYSCOMMAND, SC_CLOSE, 0);
    PostMessageA(w, WM_KEYDOWN, VK_ESCAPE, 0);
    PostQuitMessage(7);
    // A click at the window's centre queues button-down and button-up input for it.
    plat::user::move_pointer(centre(w).x, centre(w).y);
    plat::user::click();
    InvalidateRect(w, nullptr, TRUE);

    CqvEvent event;
    HANDLE h = event.GetHandle();
    HCURSOR during = nullptr;
    std::thread driver([&] {
        until_waiting(1);
        // The cursor is read while the waiter is still blocked.
        during = GetCursor();
        event.Unlock();
    });
    EXPECT_EQ(WaitBlockingInput(&h, 1, INFINITE), 0);
    driver.join();
    EXPECT_EQ(during, LoadCursorA(nullptr, IDC_WAIT));
    EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_ARROW));
    EXPECT_GE(count_of(w, WM_PAINT), 1u) << "painting goes on";
    for (UINT lost : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_CLOSE, WM_SYSCOMMAND, WM_KEYDOWN})
        EXPECT_EQ(count_of(w, lost), 0u) << lost;
    ASSERT_TRUE(IsWindow(w));

    // Afterwards, in their order: the custom close message, then the quit.
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, g_uQvCustomCloseMessage);
    EXPECT_EQ(msg.hwnd, w);
    EXPECT_EQ(msg.wParam, 3u);
    EXPECT_EQ(msg.lParam, 4);
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 7u);
    // The close requests and input dropped during the wait are not queued again. Only the two kept
    // messages remain.
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    DestroyWindow(w);
}

TEST_F(QvSyncTest, TheCustomCloseMessageIsTheRegisteredOneOfItsName) {
    // Registered messages come from the range from 0xC000 up, and registering the same name again
    // returns the same number.
    EXPECT_GE(g_uQvCustomCloseMessage, 0xC000u);
    EXPECT_EQ(g_uQvCustomCloseMessage, RegisterWindowMessageA("QV:KEX:CustomClose"));
}

// A request for 100 bytes maps 104: a view of 104 bytes succeeds and one of 105 fails. "end" and
// its terminating zero fill exactly the four extra bytes, and a second block opened by the same
// name sees them.
TEST_F(QvSyncTest, SharedMemoryMapsFourBytesMoreThanAskedAndIsSharedByName) {
    CqvSharedMemory first, second;
    auto* view = static_cast<char*>(CreateSharedMemory("QvSyncTestBlock", 100, &first));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(first.view, view);
    void* whole = MapViewOfFile(first.mapping, FILE_MAP_READ, 0, 0, 104);
    EXPECT_NE(whole, nullptr);
    UnmapViewOfFile(whole);
    EXPECT_EQ(MapViewOfFile(first.mapping, FILE_MAP_READ, 0, 0, 105), nullptr);
    std::strcpy(view + 100, "end");
    auto* again = static_cast<char*>(CreateSharedMemory("QvSyncTestBlock", 100, &second));
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(again + 100, "end");
    CloseSharedMemory(second.view, second.mapping);
    CloseSharedMemory(first.view, first.mapping);

    // An empty block still maps its four bytes; a size that cannot grow by four, or no
    // record to fill, maps nothing.
    CqvSharedMemory empty;
    ASSERT_NE(CreateSharedMemory(nullptr, 0, &empty), nullptr);
    CloseSharedMemory(empty.view, empty.mapping);
    // The fields are preset to non-null values to show that a failed call clears them. 0xFFFFFFFE
    // plus four does not fit in 32 bits, so nothing is mapped.
    CqvSharedMemory huge{reinterpret_cast<void*>(1), reinterpret_cast<HANDLE>(1)};
    EXPECT_EQ(CreateSharedMemory(nullptr, 0xFFFFFFFEu, &huge), nullptr);
    EXPECT_EQ(huge.view, nullptr);
    EXPECT_EQ(huge.mapping, nullptr);
    EXPECT_EQ(CreateSharedMemory(nullptr, 10, nullptr), nullptr);
    CloseSharedMemory(nullptr, nullptr);
    // Every view mapped in this test has been unmapped, including those mapped by
    // CreateSharedMemory.
    EXPECT_EQ(plat::mapped_views(), 0u);
}

}  // namespace
