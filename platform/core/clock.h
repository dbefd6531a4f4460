// The one clock of the process.
//
// Every layer reads time here: timeGetTime, GetTickCount, Sleep, KeQuerySystemTime,
// kernel and window timers, wait time-outs and the simulated boards. In real mode it
// follows the monotonic clock; in manual mode it stands still until a test advances
// it or a thread sleeps, so that a test is exact and repeatable.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace plat {

class Clock {
public:
    using Micros = std::uint64_t;
    using TimerId = std::uint64_t;
    using TimerFn = std::function<void()>;

    // Real mode follows the monotonic clock from the current reading on.
    static void use_real_time();
    // Manual mode starts at `start` and moves only by advance() and sleep().
    static void use_manual_time(Micros start = 0);
    static bool manual();

    // Microseconds since the clock's origin.
    static Micros now();
    // The same clock read at the system's tick resolution: in real mode it may lag now()
    // by up to a tick (a few milliseconds) and costs a fraction of a full read; in manual
    // mode it is now(). For callers that time waits of milliseconds or more.
    static Micros now_coarse();
    static std::uint32_t now_ms() { return static_cast<std::uint32_t>(now() / 1000); }

    // Manual mode: moves time forward, firing every timer that falls due, in order,
    // each at its own due time. Ignored in real mode.
    static void advance(Micros delta);
    static void advance_to(Micros t);

    // Sleeps the calling thread: real time in real mode; in manual mode, advances the
    // clock by `delta` (firing due timers) and returns.
    static void sleep(Micros delta);

    // A gate that the calling thread passes at each of its sleeps, before any time goes
    // by: a test holds a worker thread there and lets it go sleep by sleep. Null removes it.
    using SleepGate = void (*)(void* context, Micros delta);
    static void set_thread_sleep_gate(SleepGate gate, void* context);

    // One-shot timer: `fn` runs once at `due` (on the thread that advances manual time,
    // or on the clock's timer thread in real mode). Returns an id for cancel().
    static TimerId schedule(Micros due, TimerFn fn);
    // Returns true when the timer had not fired yet and now never will. When the timer
    // is running on another thread, waits until it has finished.
    static bool cancel(TimerId id);

    // Waits on `cv` under `lock` until `ready()` holds or the clock reaches `deadline`.
    // Returns the last value of ready(). Works in both modes: in manual mode the waiter
    // wakes when the clock passes its deadline.
    template <class Lock, class Pred>
    static bool wait_until(Lock& lock, std::condition_variable_any& cv, Micros deadline, Pred ready) {
        while (!ready()) {
            if (now() >= deadline) return ready();
            wait_slice(lock, cv, deadline);
        }
        return true;
    }

    // Counts advances; a waiter in manual mode watches it to notice time moving.
    static std::uint64_t epoch();

    // The calendar: the clock's origin is 2025-12-31 00:00:00 UTC, in system time (100-ns
    // units since 1601-01-01). A reading stands for the origin plus the reading.
    static constexpr std::uint64_t kOriginSystemTime = 134'116'128'000'000'000ull;
    struct Date {
        int year = 0;
        int month = 0;  // 1 to 12
        int day = 0;    // 1 to 31
        int hour = 0;
        int minute = 0;
        int second = 0;
    };
    // The date and time (UTC) of a reading.
    static Date date_of(Micros reading);

private:
    template <class Lock>
    static void wait_slice(Lock& lock, std::condition_variable_any& cv, Micros deadline);
    static void register_waiter(std::condition_variable_any* cv);
    static void unregister_waiter(std::condition_variable_any* cv);
    static std::chrono::microseconds real_slice(Micros deadline);
};

template <class Lock>
void Clock::wait_slice(Lock& lock, std::condition_variable_any& cv, Micros deadline) {
    register_waiter(&cv);
    // A bounded real-time slice keeps a missed notification from stalling the waiter;
    // notifications from advance() make the usual case immediate.
    cv.wait_for(lock, real_slice(deadline));
    unregister_waiter(&cv);
}

}  // namespace plat
