/*
 * Checks timers against the manual plat::Clock: exact due times, restarting on SetTimer, folding
 * missed ticks into one message, ownership and id checks, the minimum period, thread timers with
 * procedures, and a message wait woken by a timer. Time moves only through Clock::advance, so
 * every due time is exact; the expected values show the clock starting at 10,000,000 microseconds.
 */
#include <atomic>
#include <thread>
#include <vector>

#include "user_fixture.h"
#include "win32/sync.h"

namespace {

using namespace usertest;
using plat::Clock;

// The clock counts microseconds, so kMs is one millisecond.
constexpr Clock::Micros kMs = 1000;

class TimerTest : public UserTest {};

// Removes one WM_TIMER for w only, leaving other messages queued.
bool take_timer(HWND w, MSG* m) { return PeekMessageA(m, w, WM_TIMER, WM_TIMER, PM_REMOVE) != FALSE; }

TEST_F(TimerTest, ATimerFiresExactlyWhenDueAndSettingItAgainRestartsIt) {
    HWND w = top();
    EXPECT_EQ(SetTimer(w, 1, 250, nullptr), 1u);
    MSG m;
    Clock::advance(249 * kMs);
    EXPECT_FALSE(take_timer(w, &m));
    Clock::advance(1 * kMs);
    ASSERT_TRUE(take_timer(w, &m));
    EXPECT_EQ(m.hwnd, w);
    EXPECT_EQ(m.wParam, 1u);
    // m.time is the clock in milliseconds: (10,000,000 + 250,000) / 1000 = 10,250.
    EXPECT_EQ(m.time, static_cast<DWORD>((10'000'000 + 250 * kMs) / 1000));
    EXPECT_FALSE(take_timer(w, &m));

    // Set again 100 ms into the next period: the period starts over.
    Clock::advance(100 * kMs);
    SetTimer(w, 1, 250, nullptr);
    // Traced: the reset came at 350 ms, and now it is 599 ms. The old schedule would have fired at
    // 500, but the new one is due only at 600.
    Clock::advance(249 * kMs);
    EXPECT_FALSE(take_timer(w, &m));
    Clock::advance(1 * kMs);
    EXPECT_TRUE(take_timer(w, &m));
    EXPECT_TRUE(KillTimer(w, 1));
    Clock::advance(1000 * kMs);
    EXPECT_FALSE(take_timer(w, &m));
    DestroyWindow(w);
}

TEST_F(TimerTest, TicksThatFallDueMeanwhileFoldIntoOneMessage) {
    HWND w = top();
    SetTimer(w, 7, 250, nullptr);
    SetTimer(w, 8, 100, nullptr);
    Clock::advance(1000 * kMs);
    std::vector<WPARAM> ids;
    MSG m;
    while (take_timer(w, &m)) ids.push_back(m.wParam);
    // One message each, though timer 7 fell due four times and timer 8 ten times.
    EXPECT_EQ(ids, (std::vector<WPARAM>{7, 8}));
    Clock::advance(100 * kMs);
    ids.clear();
    while (take_timer(w, &m)) ids.push_back(m.wParam);
    // 100 ms later only timer 8, whose period is 100 ms, is due again.
    EXPECT_EQ(ids, std::vector<WPARAM>{8});
    DestroyWindow(w);  // takes its timers with it
    // live_timers counts every timer left; destroying the window removed both.
    EXPECT_EQ(plat::user::live_timers(), 0u);
}

TEST_F(TimerTest, TimersRefuseForeignIdsAndOtherThreadsWindows) {
    HWND w = top();
    SetLastError(0);
    // An id with no timer is refused with ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(KillTimer(w, 99));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetTimer(w, 1, 50, nullptr);
    UINT_PTR set_elsewhere = 1;
    BOOL killed_elsewhere = TRUE;
    DWORD set_error = 0;
    std::thread([&] {
        // Another thread may neither set nor kill timers on w: SetTimer returns 0 with
        // ERROR_ACCESS_DENIED, and timer 1 survives.
        set_elsewhere = SetTimer(w, 2, 50, nullptr);
        set_error = GetLastError();
        killed_elsewhere = KillTimer(w, 1);
    }).join();
    EXPECT_EQ(set_elsewhere, 0u);
    EXPECT_EQ(set_error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(killed_elsewhere);
    EXPECT_EQ(plat::user::live_timers(), 1u);
    // A zero period is taken as the shortest one, never as a timer that is always due.
    SetTimer(w, 1, 0, nullptr);
    // After USER_TIMER_MINIMUM milliseconds, the timer with the zero period is due.
    Clock::advance(USER_TIMER_MINIMUM * kMs);
    MSG m;
    EXPECT_TRUE(take_timer(w, &m));
    DestroyWindow(w);
}

std::vector<UINT_PTR> proc_ticks;
// Records each id it is called with; it is cleared at the start of the test that uses it.
void CALLBACK tick_proc(HWND, UINT, UINT_PTR id, DWORD) { proc_ticks.push_back(id); }

TEST_F(TimerTest, AThreadTimersProcedureIsCalledOnlyForALiveTimer) {
    proc_ticks.clear();
    // With no window and id 0, SetTimer makes up an id and returns it, nonzero.
    UINT_PTR id = SetTimer(nullptr, 0, 30, tick_proc);
    ASSERT_NE(id, 0u);
    Clock::advance(30 * kMs);
    // The pump dispatches the single WM_TIMER, which calls tick_proc with that id.
    EXPECT_EQ(plat::user::pump_until_idle(), 1u);
    EXPECT_EQ(proc_ticks, std::vector<UINT_PTR>{id});
    EXPECT_TRUE(KillTimer(nullptr, id));
    // A forged WM_TIMER names a procedure that no timer has: it is not called.
    MSG forged{nullptr, WM_TIMER, id, reinterpret_cast<LPARAM>(tick_proc), 0, {}};
    // The timer was killed before this dispatch, and its lParam names tick_proc.
    DispatchMessageA(&forged);
    EXPECT_EQ(proc_ticks.size(), 1u);
}

TEST_F(TimerTest, AWaitingThreadWakesForItsTimerInManualTime) {
    std::atomic<DWORD> result{0};
    std::atomic<Clock::Micros> woke_at{0};
    std::atomic<bool> ready{false};
    std::thread worker([&] {
        HWND w = top({0, 0, 10, 10}, nullptr, WS_POPUP);
        SetTimer(w, 3, 250, nullptr);
        ready = true;
        // The worker waits with no handles and no timeout, only for a timer message.
        result = MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_TIMER);
        woke_at = Clock::now();
        MSG m;
        PeekMessageA(&m, w, WM_TIMER, WM_TIMER, PM_REMOVE);
        DestroyWindow(w);
    });
    while (!ready || plat::waiting_threads() < 1) std::this_thread::yield();
    Clock::advance(250 * kMs);
    worker.join();
    EXPECT_EQ(result.load(), WAIT_OBJECT_0);
    // The worker woke at exactly 250 ms past the start, since only advance moves the clock.
    EXPECT_EQ(woke_at.load(), 10'000'000 + 250 * kMs);
}

}  // namespace
