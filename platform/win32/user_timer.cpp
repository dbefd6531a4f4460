// Window timers on the process clock.
//
// Each timer keeps one tick of the clock booked. When it falls due the timer is marked
// pending and the next tick is booked one period later, so in manual time every tick
// lands exactly on its due time. A pending timer gives one WM_TIMER when its thread looks
// at its queue with nothing else to do; ticks that fall due meanwhile fold into it.
#include <algorithm>

#include "win32/user_internal.h"

namespace plat::user {
namespace {

void timer_due(std::uint64_t serial, Clock::Micros due);

Clock::TimerId book_tick(std::uint64_t serial, Clock::Micros due) {
    return Clock::schedule(due, [serial, due] { timer_due(serial, due); });
}

void timer_due(std::uint64_t serial, Clock::Micros due) {
    auto g = lock_user();
    auto& timers = state().timers;
    auto it = timers.find(serial);
    if (it == timers.end()) return;  // killed or replaced after the clock took this tick
    Timer& t = it->second;
    t.pending = true;
    t.tick = due;
    t.clock_id = book_tick(serial, due + static_cast<Clock::Micros>(t.period_ms) * 1000);
    touch_locked(*t.queue, true);
}

Timer* find_timer_locked(const Queue* q, HWND hwnd, UINT_PTR id, std::uint64_t* serial) {
    for (auto& [s, t] : state().timers) {
        if (t.queue.get() == q && t.hwnd == hwnd && t.id == id) {
            if (serial) *serial = s;
            return &t;
        }
    }
    return nullptr;
}

}  // namespace

void drop_timers_locked(HWND hwnd, const Queue* queue, std::vector<Clock::TimerId>& cancel) {
    auto& timers = state().timers;
    for (auto it = timers.begin(); it != timers.end();) {
        bool gone = hwnd ? it->second.hwnd == hwnd : it->second.queue.get() == queue;
        if (gone) {
            cancel.push_back(it->second.clock_id);
            it = timers.erase(it);
        } else {
            ++it;
        }
    }
}

void cancel_clock_timers(const std::vector<Clock::TimerId>& ids) {
    for (Clock::TimerId id : ids) Clock::cancel(id);
}

bool pending_timer_locked(Queue& q, HWND filter, UINT first, UINT last, bool remove, MSG* out) {
    Timer* best = nullptr;
    for (auto& [s, t] : state().timers) {
        if (!t.pending || t.queue.get() != &q) continue;
        MSG m{t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc), 0, {}};
        if (!filter_matches(m, filter, first, last)) continue;
        if (!best || t.tick < best->tick) best = &t;
    }
    if (!best) return false;
    *out = {best->hwnd,
            WM_TIMER,
            best->id,
            reinterpret_cast<LPARAM>(best->proc),
            static_cast<DWORD>(best->tick / 1000),
            state().cursor_pos};
    if (remove) best->pending = false;
    return true;
}

std::size_t live_timers() {
    auto g = lock_user();
    return state().timers.size();
}

}  // namespace plat::user

using namespace plat::user;

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    elapse = std::clamp<UINT>(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    plat::Clock::TimerId replaced = 0;
    UINT_PTR result;
    {
        auto g = lock_user();
        UserState& s = state();
        auto q = current_queue_ptr_locked();
        if (hwnd) {
            Window* w = find_or_fail_locked(hwnd);
            if (!w) return 0;
            if (w->queue != q) {
                SetLastError(ERROR_ACCESS_DENIED);
                return 0;
            }
        }
        std::uint64_t old_serial = 0;
        // Setting a timer again replaces it: its period starts over and a waiting tick goes.
        if ((hwnd || id) && find_timer_locked(q.get(), hwnd, id, &old_serial)) {
            replaced = s.timers[old_serial].clock_id;
            s.timers.erase(old_serial);
        } else if (!hwnd) {
            do id = s.next_thread_timer++;
            while (!id || find_timer_locked(q.get(), nullptr, id, nullptr));
        }
        Timer t;
        t.hwnd = hwnd;
        t.id = id;
        t.period_ms = elapse;
        t.proc = proc;
        t.queue = q;
        std::uint64_t serial = s.next_timer_serial++;
        t.clock_id = book_tick(serial, plat::Clock::now() + static_cast<plat::Clock::Micros>(elapse) * 1000);
        s.timers.emplace(serial, std::move(t));
        touch_locked(*q, false);
        result = hwnd && !id ? 1 : id;
    }
    if (replaced) plat::Clock::cancel(replaced);
    return result;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    plat::Clock::TimerId booked;
    {
        auto g = lock_user();
        if (hwnd && !find_or_fail_locked(hwnd)) return FALSE;
        Queue& q = current_queue_locked();
        std::uint64_t serial = 0;
        Timer* t = find_timer_locked(&q, hwnd, id, &serial);
        if (!t) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        booked = t->clock_id;
        state().timers.erase(serial);
        touch_locked(q, false);
    }
    plat::Clock::cancel(booked);
    return TRUE;
}
