/*
 * Implements the process clock over one shared State that is created on first use and never
 * deleted. Real mode adds a stored offset to steady_clock and reads it without a lock; manual mode
 * returns a stored reading that only advance_to and firing timers move forward. Timers sit in two
 * maps kept in step: one ordered by (due, id) for firing, one from id to due for cancel. fire_one
 * pops the earliest due timer and runs it with the lock released. The worker thread started by the
 * first schedule fires timers in real mode; in manual mode the advancing thread does, and
 * notify_waiters wakes threads blocked in wait_slice.
 */
#include "clock.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

namespace plat {
namespace {

using steady = std::chrono::steady_clock;

// steady_clock in microseconds since its own epoch; real_offset maps it onto the clock's origin.
std::int64_t steady_micros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(steady::now().time_since_epoch()).count();
}

// The monotonic clock behind steady_clock at its last tick.
std::int64_t coarse_steady_micros() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    // Whole seconds scaled to microseconds plus truncated nanoseconds: 2 s and 1,500,999 ns give
    // 2,001,500.
    return static_cast<std::int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

struct Timer {
    Clock::Micros due;
    Clock::TimerFn fn;
};

struct State {
    std::mutex m;
    // Read without the lock by now(), so it is atomic.
    std::atomic<bool> manual{false};
    std::atomic<Clock::Micros> manual_now{0};
    // Real mode reads the monotonic clock plus this offset, without a lock; a change of
    // mode stores the offset before it clears `manual`.
    std::atomic<std::int64_t> real_offset{-steady_micros()};

    // Timers ordered by (due, id) so that equal due times fire in scheduling order.
    std::map<std::pair<Clock::Micros, Clock::TimerId>, Clock::TimerFn> timers;
    // An id absent here has fired, is firing, was cancelled or never existed; cancel relies on
    // this to find the key in `timers`.
    std::map<Clock::TimerId, Clock::Micros> due_of;
    // Starts at 1 so that 0 in `running` means no callback is executing.
    Clock::TimerId next_id = 1;
    Clock::TimerId running = 0;               // timer whose callback is executing
    // Lets cancel tell a callback cancelling its own timer from another thread's cancel.
    std::thread::id running_on{};
    std::condition_variable_any changed;      // timers changed or a callback finished
    std::thread worker;
    bool worker_started = false;
    bool stopping = false;

    // A separate mutex, so notify_waiters never needs `m`.
    std::mutex waiters_m;
    // Borrowed pointers of threads inside wait_slice; each is removed again by unregister_waiter.
    std::vector<std::condition_variable_any*> waiters;
    std::atomic<std::uint64_t> epoch{0};

    // Sets `stopping` under the lock and wakes the worker so its loop exits before the join.
    ~State() {
        {
            std::lock_guard<std::mutex> g(m);
            stopping = true;
        }
        changed.notify_all();
        if (worker.joinable()) worker.join();
    }
};

// Function-local static initialisation makes the first call thread-safe, and the State stays valid
// for the worker and for late callers during static destruction.
State& state() {
    static auto& s = *new State;
    return s;
}

Clock::Micros real_now(const State& s) {
    // Example: offset -1,000,000 and a steady reading of 1,250,000 give 250,000.
    return static_cast<Clock::Micros>(steady_micros() + s.real_offset.load(std::memory_order_relaxed));
}

void notify_waiters(State& s) {
    // The epoch moves before the wakeups, so a waiter that wakes already sees the new count.
    s.epoch.fetch_add(1);
    std::lock_guard<std::mutex> g(s.waiters_m);
    for (auto* cv : s.waiters) cv->notify_all();
}

// Runs one due timer with the state lock released. Returns false when none is due.
bool fire_one(State& s, std::unique_lock<std::mutex>& lock, Clock::Micros limit) {
    if (s.timers.empty() || s.timers.begin()->first.first > limit) return false;
    auto it = s.timers.begin();
    auto [due, id] = it->first;
    Clock::TimerFn fn = std::move(it->second);
    // Removed before it runs, so a cancel from inside the callback finds nothing and returns
    // false.
    s.timers.erase(it);
    s.due_of.erase(id);
    // A manual clock jumps to the timer's due time, so the callback reads exactly that time,
    // unless the clock was already later.
    if (s.manual.load() && s.manual_now.load() < due) s.manual_now.store(due);
    s.running = id;
    s.running_on = std::this_thread::get_id();
    // Unlocked so the callback can schedule or cancel timers without deadlocking on `m`.
    lock.unlock();
    fn();
    lock.lock();
    s.running = 0;
    s.running_on = {};
    // Wakes cancel calls waiting for this callback, and the worker to re-evaluate.
    s.changed.notify_all();
    return true;
}

void worker_loop(State& s) {
    std::unique_lock<std::mutex> lock(s.m);
    while (!s.stopping) {
        if (s.manual.load()) {
            // Manual time is fired by advance_to; the worker idles until a mode change or timer
            // change notifies it.
            s.changed.wait(lock);
            continue;
        }
        if (fire_one(s, lock, real_now(s))) continue;
        if (s.timers.empty()) {
            s.changed.wait(lock);
        } else {
            auto due = s.timers.begin()->first.first;
            auto now = real_now(s);
            // The clamp covers time passing since fire_one's check; e.g. due 5,000 and now 3,200
            // wait 1,800 µs.
            auto wait = std::chrono::microseconds(due > now ? due - now : 0);
            s.changed.wait_for(lock, wait);
        }
    }
}

// Called by schedule with `m` held, which guards `worker_started`; the thread captures the
// never-deleted State by reference.
void ensure_worker(State& s) {
    if (!s.worker_started) {
        s.worker_started = true;
        s.worker = std::thread([&s] { worker_loop(s); });
    }
}

}  // namespace

void Clock::use_real_time() {
    State& s = state();
    std::lock_guard<std::mutex> g(s.m);
    Micros now = s.manual.load() ? s.manual_now.load() : real_now(s);
    // The real clock resumes from the current reading: manual at 10,000,000 and steady at
    // 3,000,000 give offset 7,000,000.
    s.real_offset.store(static_cast<std::int64_t>(now) - steady_micros(), std::memory_order_relaxed);
    s.manual.store(false);
    // Wakes the worker so it leaves its manual-mode idle and fires real-time timers.
    s.changed.notify_all();
}

void Clock::use_manual_time(Micros start) {
    State& s = state();
    {
        std::lock_guard<std::mutex> g(s.m);
        // The reading may jump back or forward to `start`; it is stored before `manual` is set so
        // now() never sees the old value in manual mode.
        s.manual_now.store(start);
        s.manual.store(true);
        s.changed.notify_all();
    }
    // Waiters re-check their deadlines against the new reading.
    notify_waiters(s);
}

bool Clock::manual() { return state().manual.load(); }

Clock::Micros Clock::now() {
    const State& s = state();
    if (s.manual.load(std::memory_order_acquire)) return s.manual_now.load();
    return real_now(s);
}

Clock::Micros Clock::now_coarse() {
    const State& s = state();
    if (s.manual.load(std::memory_order_acquire)) return s.manual_now.load();
    // Just after the origin the last tick may lie before it: the reading starts at zero.
    const std::int64_t t = coarse_steady_micros() + s.real_offset.load(std::memory_order_relaxed);
    // Negative sums clamp to zero because Micros is unsigned.
    return t > 0 ? static_cast<Micros>(t) : 0;
}

// The step is relative to now(); in real mode advance_to returns at once.
void Clock::advance(Micros delta) { advance_to(now() + delta); }

void Clock::advance_to(Micros t) {
    State& s = state();
    // Checked before the lock; no time moves and no timer fires in real mode.
    if (!s.manual.load()) return;
    {
        std::unique_lock<std::mutex> lock(s.m);
        // Fires every timer with due at or before `t` in (due, id) order, including ones a
        // callback schedules within that span.
        while (fire_one(s, lock, t)) {
        }
        // A `t` earlier than the current reading never moves the clock back.
        if (s.manual_now.load() < t) s.manual_now.store(t);
    }
    notify_waiters(s);
}

namespace {
// Each thread has its own gate; threads that set none pass straight through.
thread_local Clock::SleepGate t_sleep_gate = nullptr;
thread_local void* t_sleep_gate_context = nullptr;
}  // namespace

void Clock::set_thread_sleep_gate(SleepGate gate, void* context) {
    t_sleep_gate = gate;
    // The context is cleared along with the gate, so no stale context survives its removal.
    t_sleep_gate_context = gate ? context : nullptr;
}

void Clock::sleep(Micros delta) {
    // The gate runs first, before any time passes, in either mode.
    if (t_sleep_gate) t_sleep_gate(t_sleep_gate_context, delta);
    if (manual()) {
        // The sleeping thread itself runs the timer callbacks that fall due during its sleep.
        advance(delta);
        return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delta));
}

Clock::TimerId Clock::schedule(Micros due, TimerFn fn) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.m);
    // Ids increase for the life of the process, so a fired or cancelled id is never reused.
    TimerId id = s.next_id++;
    s.timers.emplace(std::make_pair(due, id), std::move(fn));
    s.due_of.emplace(id, due);
    ensure_worker(s);
    // Wakes the worker to recompute its wait for a new earliest timer; a past due time fires on
    // the worker's next pass in real mode, or on the next advance in manual mode.
    s.changed.notify_all();
    return id;
}

bool Clock::cancel(TimerId id) {
    State& s = state();
    std::unique_lock<std::mutex> lock(s.m);
    auto it = s.due_of.find(id);
    if (it != s.due_of.end()) {
        s.timers.erase(std::make_pair(it->second, id));
        s.due_of.erase(it);
        s.changed.notify_all();
        return true;
    }
    // A callback may cancel its own timer; only other threads wait for it to finish.
    while (s.running == id && s.running_on != std::this_thread::get_id()) s.changed.wait(lock);
    // False also for an unknown id or one already fired or cancelled.
    return false;
}

std::uint64_t Clock::epoch() { return state().epoch.load(); }

void Clock::register_waiter(std::condition_variable_any* cv) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.waiters_m);
    // A waiter may appear more than once; each unregister removes one entry.
    s.waiters.push_back(cv);
}

void Clock::unregister_waiter(std::condition_variable_any* cv) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.waiters_m);
    auto it = std::find(s.waiters.begin(), s.waiters.end(), cv);
    if (it != s.waiters.end()) s.waiters.erase(it);
}

std::chrono::microseconds Clock::real_slice(Micros deadline) {
    // Manual time only moves by advance, so the waiter polls every 500 µs as well as being
    // notified.
    if (manual()) return std::chrono::microseconds(500);
    Micros n = now();
    Micros left = deadline > n ? deadline - n : 0;
    // Time left, capped at 100 ms and zero once the deadline has passed: 250,000 µs left gives
    // 100,000.
    return std::chrono::microseconds(std::min<Micros>(left, 100000));
}

Clock::Date Clock::date_of(Micros reading) {
    using namespace std::chrono;
    // 1601-01-01 to 1970-01-01: 11644473600 s.
    const sys_seconds origin{seconds{static_cast<std::int64_t>(kOriginSystemTime / 10'000'000) - 11'644'473'600}};
    // The reading is truncated to whole seconds: 1,999,999 µs counts as 1 s.
    const sys_seconds at = origin + duration_cast<seconds>(microseconds{reading});
    // The day is split off by flooring, and the remainder becomes hours, minutes and seconds.
    const sys_days day = floor<days>(at);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> time{at - day};
    Date d;
    d.year = static_cast<int>(ymd.year());
    d.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    d.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    d.hour = static_cast<int>(time.hours().count());
    d.minute = static_cast<int>(time.minutes().count());
    d.second = static_cast<int>(time.seconds().count());
    return d;
}

}  // namespace plat
