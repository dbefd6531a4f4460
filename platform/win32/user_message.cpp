// Per-thread message queues: sending, posting, taking and waiting.
#include <algorithm>

#include "win32/sync.h"
#include "win32/user_internal.h"

namespace plat::user {

// end_thread calls this with the user lock held; the timer ids it gathers go into cancel, and they
// are cancelled only after the lock is released.
void destroy_thread_windows_locked(const Queue* q, std::vector<Clock::TimerId>& cancel);

namespace {

// A posting loop that nobody drains ends here rather than in exhausted memory.
constexpr std::size_t kPostedLimit = 10000;

// Called after every change a waiter may be waiting on: a queue's recomputed bits, a finished sent
// message, or a queue taken down.
void wake_waiters() {
    // Taking the wait lock orders this wake-up after any waiter's last look at its queue.
    { auto l = plat::wait_lock(); }
    plat::signal_waiters();
}

// The thread's end takes its queue down: windows and timers go, senders waiting on it are
// answered with a failure.
void end_thread(const std::shared_ptr<Queue>& q) {
    // Timer ids are collected under the lock and cancelled at the end, once the lock is released.
    std::vector<Clock::TimerId> cancel;
    {
        auto g = lock_user();
        // Set first, under the same lock that post_locked and send_to check it under, so from here
        // on both refuse new messages for this queue.
        q->dead = true;
        destroy_thread_windows_locked(q.get(), cancel);
        drop_timers_locked(nullptr, q.get(), cancel);
        // Each sender blocked in send_to on this queue sees done with failed set, and returns 0
        // with ERROR_INVALID_WINDOW_HANDLE; wake_waiters below rouses it.
        for (auto& rec : q->incoming) {
            rec->failed = true;
            rec->done.store(true);
        }
        q->incoming.clear();
        q->posted.clear();
        q->input.clear();
        // With the map entry gone, PostThreadMessageA fails with ERROR_INVALID_THREAD_ID for this
        // thread id.
        state().queues.erase(q->thread_id);
    }
    wake_waiters();
    cancel_clock_timers(cancel);
}

// current_queue_ptr_locked makes a thread's queue on first use. When the thread exits, the
// holder's thread_local destructor runs end_thread; a thread that never touched its queue has
// nothing to end.
struct QueueHolder {
    std::shared_ptr<Queue> q;
    ~QueueHolder() {
        if (q) end_thread(q);
    }
};
thread_local QueueHolder this_thread_queue;

// A filter of 0,0 takes every message. When first > last the range wraps: first 0x400 and last
// 0x10 take 0x400 and up, and also 0 to 0x10.
bool in_range(UINT msg, UINT first, UINT last) {
    if (first == 0 && last == 0) return true;
    if (first <= last) return msg >= first && msg <= last;
    return msg >= first || msg <= last;
}

}  // namespace

// An hwnd of -1 takes only messages with no window, null takes messages for any window, and any
// other value takes only that window's messages.
bool filter_matches(const MSG& m, HWND hwnd, UINT first, UINT last) {
    if (hwnd == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1))) {
        if (m.hwnd) return false;
    } else if (hwnd && m.hwnd != hwnd) {
        return false;
    }
    return in_range(m.message, first, last);
}

namespace {

// True for 0,0 or for a range holding any of the listed boundary messages of the non-client mouse,
// key and mouse blocks; otherwise retrieve passes over the input queue and leaves it uncooked.
bool range_takes_input(UINT first, UINT last) {
    if (first == 0 && last == 0) return true;
    for (UINT m : {static_cast<UINT>(WM_NCMOUSEMOVE), static_cast<UINT>(WM_NCMBUTTONDBLCLK),
                   static_cast<UINT>(WM_KEYFIRST), static_cast<UINT>(WM_KEYLAST), static_cast<UINT>(WM_MOUSEFIRST),
                   static_cast<UINT>(WM_MOUSELAST)})
        if (in_range(m, first, last)) return true;
    return false;
}

// Serves the oldest message sent here by another thread, on this thread, with the lock released so
// the procedure may send or post in turn. Returns false when none waits; a window destroyed since
// the send fails the message instead of being called.
bool serve_one_incoming(Queue& q) {
    std::shared_ptr<SentMessage> rec;
    {
        auto g = lock_user();
        if (q.incoming.empty()) return false;
        rec = q.incoming.front();
        q.incoming.pop_front();
        // The bits are recomputed here, so QS_SENDMESSAGE clears once incoming is empty.
        touch_locked(q, false);
    }
    if (IsWindow(rec->hwnd))
        rec->result = call_window(rec->hwnd, rec->message, rec->wparam, rec->lparam);
    else
        rec->failed = true;
    // done is stored after result or failed; the sender loads done before reading either, so it
    // sees the finished values.
    rec->done.store(true);
    wake_waiters();
    return true;
}

// The owning thread waits on its queue until `ready` in the sense of QueueWaiter.
struct WaitSetting {
    // Callers pass one of three settings. send_to passes QS_SENDMESSAGE with the awaited reply.
    // GetMessageA and WaitMessage pass QS_SENDMESSAGE with for_arrival and the last seen arrival
    // count. MsgWaitForMultipleObjects passes the caller's wake mask alone.
    std::uint32_t mask;
    bool for_arrival;
    std::uint64_t since;
    SentMessage* reply;
};

// The setting is swapped into the queue's wait fields for this one wait and restored afterwards,
// leaving them as they were before the call. The queue's waiter is appended after the caller's
// objects.
DWORD wait_queue(Queue& q, const WaitSetting& ws, std::vector<std::shared_ptr<HandleObject>> objects, bool all,
                 DWORD milliseconds) {
    WaitSetting saved{q.wait_mask, q.wait_for_arrival, q.wait_since, q.wait_reply};
    q.wait_mask = ws.mask;
    q.wait_for_arrival = ws.for_arrival;
    q.wait_since = ws.since;
    q.wait_reply = ws.reply;
    objects.push_back(q.waiter);
    DWORD r = plat::wait_for_objects(objects, all, milliseconds);
    q.wait_mask = saved.mask;
    q.wait_for_arrival = saved.for_arrival;
    q.wait_since = saved.since;
    q.wait_reply = saved.reply;
    return r;
}

// Takes the next message for the filter, after serving every message sent to the thread.
bool retrieve(Queue& q, MSG* out, HWND hwnd, UINT first, UINT last, UINT flags) {
    // Sent messages are served on every call, even when the filter then finds nothing to take.
    while (serve_one_incoming(q)) {
    }
    bool remove = (flags & PM_REMOVE) != 0;
    auto g = lock_user();
    // GetMessageA and WaitMessage pass this count as since to their wait, so an arrival after this
    // look counts as new.
    q.seen_arrivals = q.arrivals.load();
    // Sources are tried in this order: posted messages, then WM_QUIT, then input, then timers,
    // then paint. Among posted messages the oldest match wins, and a message that does not match
    // is passed over.
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if (!filter_matches(*it, hwnd, first, last)) continue;
        *out = *it;
        if (remove) {
            q.posted.erase(it);
            touch_locked(q, false);
        }
        return true;
    }
    // WM_QUIT is kept as a flag rather than a queued message, so it comes only after every
    // matching posted message, stamped with the time and cursor at the moment it is taken. Without
    // PM_REMOVE the flag stays set.
    if (q.quit && in_range(WM_QUIT, first, last)) {
        *out = {nullptr, WM_QUIT, static_cast<WPARAM>(q.quit_code), 0, Clock::now_ms(), state().cursor_pos};
        if (remove) {
            q.quit = false;
            touch_locked(q, false);
        }
        return true;
    }
    // cooking stays set while the lock is released for cook_input, so a retrieve entered on this
    // queue meanwhile leaves the input alone.
    if (!q.cooking && range_takes_input(first, last)) {
        while (!q.input.empty()) {
            QueuedInput& head = q.input.front();
            if (!head.cooked) {
                // The head is cooked as a copy with the lock released, then found again by serial,
                // because the deque may change meanwhile and a reference into it cannot be held
                // across that.
                QueuedInput copy = head;
                std::uint64_t serial = head.serial;
                q.cooking = true;
                g.unlock();
                bool ok = cook_input(q, copy);
                g.lock();
                q.cooking = false;
                auto it = std::find_if(q.input.begin(), q.input.end(),
                                       [&](const QueuedInput& in) { return in.serial == serial; });
                if (it == q.input.end()) continue;  // its window went while it was cooked
                // Input that fails to cook is dropped, and the loop moves on to the next entry.
                if (!ok) {
                    q.input.erase(it);
                    touch_locked(q, false);
                    continue;
                }
                it->cooked = true;
                it->msg = copy.msg;
                continue;
            }
            if (!filter_matches(head.msg, hwnd, first, last)) break;  // later input waits behind it
            *out = head.msg;
            if (remove) {
                q.input.pop_front();
                touch_locked(q, false);
            }
            return true;
        }
    }
    if (pending_timer_locked(q, hwnd, first, last, remove, out)) {
        touch_locked(q, false);
        return true;
    }
    // WM_PAINT comes when nothing else waits, and stays until the window is validated.
    return pending_paint_locked(q, hwnd, first, last, out);
}

// A window filter must name a live window; null and -1 always pass. For a dead window, GetMessageA
// returns -1 and PeekMessageA returns FALSE.
bool bad_filter(HWND hwnd) {
    if (!hwnd || hwnd == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1))) return false;
    if (IsWindow(hwnd)) return false;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return true;
}

// The thread_local holder keeps the queue until the thread ends, so the reference stays valid on
// the calling thread after the lock is released.
Queue& this_queue() {
    auto g = lock_user();
    return current_queue_locked();
}

}  // namespace

// Called with the user lock held. Fails for a queue whose thread has ended, and while kPostedLimit
// messages wait: with 9999 waiting a post is accepted, and with 10000 waiting the next is refused.
BOOL post_locked(Queue& q, const MSG& m) {
    if (q.dead) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (q.posted.size() >= kPostedLimit) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    q.posted.push_back(m);
    // A post counts as an arrival, which ends a GetMessageA or WaitMessage wait.
    touch_locked(q, true);
    return TRUE;
}

// The first call on a thread makes its queue, registers it by thread id and hands it to the
// thread_local holder; later calls return that same queue.
std::shared_ptr<Queue> current_queue_ptr_locked() {
    auto& holder = this_thread_queue;
    if (!holder.q) {
        auto q = std::make_shared<Queue>();
        q->thread_id = GetCurrentThreadId();
        q->waiter = std::make_shared<QueueWaiter>(q.get());
        state().queues[q->thread_id] = q;
        holder.q = q;
    }
    return holder.q;
}

Queue& current_queue_locked() { return *current_queue_ptr_locked(); }

// Rebuilds all the QS bits from their sources rather than setting one, so a bit clears as soon as
// its last source is taken. A window waiting to paint counts only while visible. With arrival true
// the arrival count also rises, and every call wakes the waiters.
void touch_locked(Queue& q, bool arrival) {
    std::uint32_t b = 0;
    if (!q.posted.empty() || q.quit) b |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
    if (!q.incoming.empty()) b |= QS_SENDMESSAGE;
    for (const auto& in : q.input) {
        switch (in.event.kind) {
            case display::InputKind::MouseMove:
                b |= QS_MOUSEMOVE;
                break;
            case display::InputKind::ButtonDown:
            case display::InputKind::ButtonUp:
                b |= QS_MOUSEBUTTON;
                break;
            // Every input kind other than mouse moves and button presses counts as a key.
            default:
                b |= QS_KEY;
                break;
        }
    }
    for (const auto& [serial, t] : state().timers)
        if (t.pending && t.queue.get() == &q) b |= QS_TIMER;
    for (HWND h : q.painting)
        if (Window* w = find_locked(h); w && visible_locked(w)) {
            b |= QS_PAINT;
            break;
        }
    q.bits.store(b);
    if (arrival) q.arrivals.fetch_add(1);
    wake_waiters();
}

// A window of this thread, or one with no queue, has its procedure called directly. For another
// thread's window the message is queued, and this thread waits until that thread serves it, fails
// it or ends.
LRESULT send_to(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    std::shared_ptr<SentMessage> rec;
    std::shared_ptr<Queue> me;
    {
        auto g = lock_user();
        Window* w = find_or_fail_locked(hwnd);
        if (!w) return 0;
        me = current_queue_ptr_locked();
        if (w->queue && w->queue != me) {
            Queue& target = *w->queue;
            if (target.dead) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return 0;
            }
            rec = std::make_shared<SentMessage>();
            rec->hwnd = hwnd;
            rec->message = msg;
            rec->wparam = wparam;
            rec->lparam = lparam;
            target.incoming.push_back(rec);
            touch_locked(target, true);
        }
    }
    if (!rec) return call_window(hwnd, msg, wparam, lparam);
    // While the reply is outstanding, messages sent to this thread are served: two
    // threads sending to each other both make progress.
    while (!rec->done.load()) {
        if (serve_one_incoming(*me)) continue;
        wait_queue(*me, {QS_SENDMESSAGE, false, 0, rec.get()}, {}, false, INFINITE);
    }
    if (rec->failed) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return rec->result;
}

// Dispatches without blocking every message waiting for this thread and returns how many it
// dispatched. A WM_QUIT stops the loop and is set again.
std::size_t pump_until_idle() {
    std::size_t n = 0;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));  // left for the test to see
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
        ++n;
    }
    return n;
}

}  // namespace plat::user

using namespace plat::user;

LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) { return send_to(hwnd, msg, wparam, lparam); }

BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto g = lock_user();
    MSG m{hwnd, msg, wparam, lparam, plat::Clock::now_ms(), state().cursor_pos};
    // A null hwnd posts to the calling thread's own queue as a thread message.
    if (!hwnd) return post_locked(current_queue_locked(), m);
    Window* w = find_or_fail_locked(hwnd);
    if (!w) return FALSE;
    if (!w->queue) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return post_locked(*w->queue, m);
}

BOOL PostThreadMessageA(DWORD thread_id, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto g = lock_user();
    auto& queues = state().queues;
    auto it = queues.find(thread_id);
    // The map holds weak references, and one that has expired counts as an unknown thread.
    std::shared_ptr<Queue> q = it == queues.end() ? nullptr : it->second.lock();
    if (!q) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    return post_locked(*q, {nullptr, msg, wparam, lparam, plat::Clock::now_ms(), state().cursor_pos});
}

void PostQuitMessage(int exit_code) {
    auto g = lock_user();
    Queue& q = current_queue_locked();
    q.quit = true;
    q.quit_code = exit_code;
    touch_locked(q, true);
}

// Returns -1 for bad arguments, FALSE for WM_QUIT and TRUE otherwise. It tries retrieve in a loop
// and waits between tries until a message is sent here or a new one arrives.
BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT first, UINT last) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (bad_filter(hwnd)) return -1;
    Queue& q = this_queue();
    while (!retrieve(q, msg, hwnd, first, last, PM_REMOVE))
        wait_queue(q, {QS_SENDMESSAGE, true, q.seen_arrivals, nullptr}, {}, false, INFINITE);
    return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT first, UINT last, UINT remove) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (bad_filter(hwnd)) return FALSE;
    return retrieve(this_queue(), msg, hwnd, first, last, remove) ? TRUE : FALSE;
}

LRESULT DispatchMessageA(const MSG* msg) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (msg->message == WM_TIMER && msg->lParam) {
        // Only the procedure of a live timer of this thread is called: lParam is not
        // trusted as a function pointer on its own.
        TIMERPROC proc = nullptr;
        {
            auto g = lock_user();
            Queue& q = current_queue_locked();
            for (const auto& [serial, t] : state().timers)
                if (t.queue.get() == &q && t.hwnd == msg->hwnd && t.id == msg->wParam &&
                    reinterpret_cast<LPARAM>(t.proc) == msg->lParam)
                    proc = t.proc;
        }
        if (proc) {
            // The procedure gets the tick count where lParam would go.
            proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
            return 0;
        }
    }
    // A thread message has no window procedure, so it is not dispatched and 0 is returned.
    if (!msg->hwnd) return 0;
    {
        auto g = lock_user();
        Window* w = find_or_fail_locked(msg->hwnd);
        if (!w) return 0;
        // Only the thread that owns the window may dispatch to it.
        if (w->queue != current_queue_ptr_locked()) {
            SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
            return 0;
        }
    }
    return call_window(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL WaitMessage(void) {
    Queue& q = this_queue();
    wait_queue(q, {QS_SENDMESSAGE, true, q.seen_arrivals, nullptr}, {}, false, INFINITE);
    return TRUE;
}

DWORD GetQueueStatus(UINT flags) {
    Queue& q = this_queue();
    DWORD bits = q.bits.load() & flags;
    // The same masked bits go into both words; there is no separate record of which bits are new
    // since the last call.
    return static_cast<DWORD>(MAKELONG(bits, bits));
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds,
                                DWORD wake_mask) {
    // One wait slot is left for the queue's own waiter, so at most MAXIMUM_WAIT_OBJECTS - 1
    // handles are accepted.
    if (count > MAXIMUM_WAIT_OBJECTS - 1 || (count && !handles)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<plat::HandleObject>> objects;
    if (!plat::objects_for_wait(count, handles, wait_all != FALSE, objects)) return WAIT_FAILED;
    return wait_queue(this_queue(), {wake_mask, false, 0, nullptr}, std::move(objects), wait_all != FALSE,
                      milliseconds);
}
