/*
 * Tests the platform clock in manual mode, where time moves only when a test advances or sleeps it
 * and timers fire as it passes, and in real mode, where it moves by itself. The ManualClock
 * fixture starts each test at 1000 microseconds and restores real time afterwards, so manual mode
 * does not carry into other tests. Readings are also checked as calendar dates, counted from
 * midnight at reading zero.
 */
#include "core/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using plat::Clock;

namespace {

class ManualClock : public ::testing::Test {
protected:
    void SetUp() override { Clock::use_manual_time(1000); }
    void TearDown() override { Clock::use_real_time(); }
};

TEST_F(ManualClock, StandsStillUntilAdvancedOrSlept) {
    EXPECT_EQ(Clock::now(), 1000u);
    Clock::advance(250);
    EXPECT_EQ(Clock::now(), 1250u);
    // Sleeping in manual time moves the clock forward instead of waiting: 1250 + 5000 = 6250
    // microseconds, which is 6 whole milliseconds.
    Clock::sleep(5000);
    EXPECT_EQ(Clock::now(), 6250u);
    EXPECT_EQ(Clock::now_ms(), 6u);
    EXPECT_EQ(Clock::now_coarse(), 6250u);  // exact in manual time
}

TEST_F(ManualClock, TimersFireInOrderEachAtItsOwnTime) {
    std::vector<std::pair<int, Clock::Micros>> fired;
    // Deadlines are absolute readings, not delays from now.
    Clock::schedule(3000, [&] { fired.push_back({3, Clock::now()}); });
    Clock::schedule(2000, [&] { fired.push_back({2, Clock::now()}); });
    Clock::schedule(2000, [&] { fired.push_back({22, Clock::now()}); });
    auto late = Clock::schedule(9000, [&] { fired.push_back({9, Clock::now()}); });
    Clock::advance_to(5000);
    ASSERT_EQ(fired.size(), 3u);
    EXPECT_EQ(fired[0], (std::pair<int, Clock::Micros>{2, 2000}));
    // The two timers due at 2000 fire in the order they were scheduled, and each sees the clock at
    // its own deadline, not at the target 5000.
    EXPECT_EQ(fired[1], (std::pair<int, Clock::Micros>{22, 2000}));
    EXPECT_EQ(fired[2], (std::pair<int, Clock::Micros>{3, 3000}));
    EXPECT_EQ(Clock::now(), 5000u);
    // The timer due at 9000 is still pending at 5000, so cancelling it succeeds and it never
    // fires.
    EXPECT_TRUE(Clock::cancel(late));
    Clock::advance(10000);
    EXPECT_EQ(fired.size(), 3u);
}

TEST_F(ManualClock, PeriodicTimerReschedulingItselfFiresEachPeriod) {
    std::vector<Clock::Micros> at;
    std::function<void()> tick = [&] {
        at.push_back(Clock::now());
        // A timer scheduled from inside a firing timer still fires within the same advance, so one
        // advance gives all four ticks 100 apart.
        if (at.size() < 4) Clock::schedule(Clock::now() + 100, tick);
    };
    Clock::schedule(1100, tick);
    Clock::advance(10000);
    EXPECT_EQ(at, (std::vector<Clock::Micros>{1100, 1200, 1300, 1400}));
}

TEST_F(ManualClock, WaiterWakesWhenTimeReachesItsDeadline) {
    std::mutex m;
    std::condition_variable_any cv;
    std::atomic<bool> done{false};
    Clock::Micros woke_at = 0;
    bool result = true;
    std::thread waiter([&] {
        std::unique_lock<std::mutex> lock(m);
        // The deadline 51000 is absolute, and the predicate never holds, so only the deadline can
        // end the wait, returning false.
        result = Clock::wait_until(lock, cv, 1000 + 50000, [] { return false; });
        woke_at = Clock::now();
        done = true;
    });
    Clock::advance(49999);
    // Real time is given for the waiter to wake wrongly at 50999; it must still be waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done.load());
    Clock::advance(1);
    waiter.join();
    EXPECT_FALSE(result);
    EXPECT_EQ(woke_at, 51000u);
}

TEST_F(ManualClock, WaiterReturnsAsSoonAsConditionHolds) {
    std::mutex m;
    std::condition_variable_any cv;
    bool flag = false;
    bool result = false;
    std::thread waiter([&] {
        std::unique_lock<std::mutex> lock(m);
        result = Clock::wait_until(lock, cv, 1000 + 1000000, [&] { return flag; });
    });
    {
        std::lock_guard<std::mutex> g(m);
        flag = true;
    }
    cv.notify_all();
    waiter.join();
    EXPECT_TRUE(result);
    // The condition ended the wait, so the clock did not move.
    EXPECT_EQ(Clock::now(), 1000u);
}

TEST(RealClock, MovesOnItsOwnAndRunsTimers) {
    Clock::use_real_time();
    auto t0 = Clock::now();
    std::atomic<bool> fired{false};
    // Two milliseconds after t0, with a sleep of five, and then up to one second of real time for
    // the timer to fire.
    Clock::schedule(t0 + 2000, [&] { fired = true; });
    Clock::sleep(5000);
    EXPECT_GE(Clock::now() - t0, 5000u);
    for (int i = 0; i < 200 && !fired; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(fired.load());
}

// The coarse reading is the same clock at tick resolution: never ahead of a full reading
// taken after it, and behind one taken before it by no more than a tick or so.
TEST(RealClock, CoarseReadingFollowsTheClockWithinATick) {
    Clock::use_real_time();
    for (int i = 0; i < 1000; ++i) {
        const auto before = Clock::now();
        const auto coarse = Clock::now_coarse();
        const auto after = Clock::now();
        EXPECT_LE(coarse, after);
        // The coarse reading may lag a full reading taken before it by less than 50000
        // microseconds.
        EXPECT_LT(before, coarse + 50000);
    }
}

TEST(RealClock, ManualModeHandsOverAtTheSameReading) {
    // Real time then carries on from the manual reading, within a second of it.
    Clock::use_manual_time(7000000);
    Clock::use_real_time();
    EXPECT_GE(Clock::now(), 7000000u);
    EXPECT_LT(Clock::now(), 7000000u + 1000000u);
}

}  // namespace

namespace {

// A day is 86,400,000,000 microseconds. The last case is 790 days: one to reach the new year, two
// years of 365 days, then 31 and 28 days of the first two months, landing on day 29 of the second
// month of a leap year.
TEST(ClockCalendar, ReadingsAreDatesFromTheLastDayOf2025) {
    struct Case {
        Clock::Micros reading;
        Clock::Date date;
    } cases[] = {
        {0, {2025, 12, 31, 0, 0, 0}},
        {(23ull * 3600 + 59 * 60 + 59) * 1'000'000 + 999'999, {2025, 12, 31, 23, 59, 59}},
        {86'400'000'000ull, {2026, 1, 1, 0, 0, 0}},
        {(31ull + 28 + 1) * 86'400'000'000ull + (14ull * 3600 + 30 * 60) * 1'000'000, {2026, 3, 1, 14, 30, 0}},
        {(1ull + 365 + 365 + 31 + 28) * 86'400'000'000ull, {2028, 2, 29, 0, 0, 0}},  // a leap day
    };
    for (const Case& c : cases) {
        const Clock::Date d = Clock::date_of(c.reading);
        EXPECT_EQ((std::vector<int>{d.year, d.month, d.day, d.hour, d.minute, d.second}),
                  (std::vector<int>{c.date.year, c.date.month, c.date.day, c.date.hour, c.date.minute, c.date.second}))
            << c.reading;
    }
}

}  // namespace
