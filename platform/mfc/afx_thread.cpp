// Worker threads: start, priority, the end of the thread object, and the gate at each
// sleep through which tests hold a worker under the manual clock.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "mfc/afx_testing.h"
#include "win32/sync.h"

namespace {

// One worker's bookkeeping, owned by the table below. The worker thread, its starter and the test
// hooks read and write it only under the table's mutex.
struct AfxWorker {
    plat::mfc::WorkerRecord record;
    std::thread thread;
    pid_t tid = 0;         // the system's id of the thread, for its priority
    // Set by AfxBeginThread unless CREATE_SUSPENDED is given, and otherwise by ResumeThread or
    // join_worker.
    bool go = false;       // may run its procedure (CREATE_SUSPENDED waits for ResumeThread)
    bool hold = false;     // stops at its next sleep
    // Set by step_worker and cleared by the sleep gate once it lets that one sleep go on.
    bool step = false;     // one held sleep may go on
    // The std::thread has been moved out to be joined. Only records marked so may be dropped by
    // afx_reap.
    bool joined = false;
};

// One table for all workers. Its single condition variable serves every wait (start, go, hold,
// step, end), so each change notifies all waiters.
struct AfxWorkers {
    std::mutex m;
    std::condition_variable cv;
    // Copied into each new worker's hold, so workers started while holding are held too.
    bool hold_all = false;
    std::uint64_t next_serial = 1;
    // Ordered by serial: rbegin is the newest worker, and the reap drops the oldest first.
    std::map<std::uint64_t, std::unique_ptr<AfxWorker>> all;
};

// Never destroyed: workers may still run while the process ends. The library is never
// unloaded (-z nodelete), so the records stay reachable.
AfxWorkers& afx_workers() {
    static AfxWorkers* w = new AfxWorkers;
    return *w;
}

constexpr std::size_t kAfxWorkerRecordsKept = 256;

// The calling worker's CWinThread, for AfxGetThread. It is null on threads not started here and is
// reset once the worker's object is freed or released.
thread_local CWinThread* t_afx_thread = nullptr;

// The system's niceness for a priority; raising above normal needs privileges.
int afx_nice_of(int priority) {
    // Linear in between: THREAD_PRIORITY_HIGHEST (2) gives niceness -10 and THREAD_PRIORITY_LOWEST
    // (-2) gives 10.
    if (priority >= THREAD_PRIORITY_TIME_CRITICAL) return -20;
    if (priority <= THREAD_PRIORITY_IDLE) return 19;
    return -5 * priority;
}

// A tid of 0 means the thread has not reported its id yet, so nothing is tried. A refusal, such as
// lowering niceness without privileges, returns false.
bool afx_apply_priority(pid_t tid, int priority) {
    if (tid == 0) return false;
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), afx_nice_of(priority)) == 0;
}

// Installed as the worker's sleep gate on the clock and called at each of its sleeps with the
// sleep's length. The sleep is counted whether or not it was held.
void afx_sleep_gate(void* context, plat::Clock::Micros delta) {
    auto* w = static_cast<AfxWorker*>(context);
    AfxWorkers& ws = afx_workers();
    std::unique_lock<std::mutex> lock(ws.m);
    if (w->hold) {
        w->record.held = true;
        w->record.held_sleep_us = delta;
        ws.cv.notify_all();
        // Ends on a step, or when holding stops through hold_workers(false) or join_worker.
        ws.cv.wait(lock, [w] { return w->step || !w->hold; });
        w->step = false;
        w->record.held = false;
    }
    ++w->record.sleeps;
}

// Joins the threads of workers that have ended and forgets the oldest records beyond the
// number kept. Lock held; the threads are joined by the caller, outside it.
void afx_reap(AfxWorkers& ws, std::vector<std::thread>& to_join) {
    for (auto& [serial, w] : ws.all)
        if (w->record.ended && !w->joined && w->thread.joinable()) {
            to_join.push_back(std::move(w->thread));
            w->joined = true;
        }
    // Drops only joined records, lowest serial first, until at most kAfxWorkerRecordsKept remain.
    // Records of workers not yet joined stay even past that number.
    for (auto it = ws.all.begin(); ws.all.size() > kAfxWorkerRecordsKept && it != ws.all.end();)
        it = it->second->joined ? ws.all.erase(it) : std::next(it);
}

void afx_join_all(std::vector<std::thread>& threads) {
    for (auto& t : threads)
        if (t.joinable()) t.join();
}

AfxWorker* afx_find_worker(AfxWorkers& ws, std::uint64_t serial) {
    auto it = ws.all.find(serial);
    return it == ws.all.end() ? nullptr : it->second.get();
}

}  // namespace

// Reaches CWinThread's private fields. The object's m_hThread is a manual-reset event that is
// signalled when a worker that does not auto-delete ends.
struct AfxWorkerStart {
    static CWinThread* make(int priority) {
        auto* t = new CWinThread();
        t->m_nPriority = priority;
        t->m_hThread = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
        return t;
    }
    static void run(AfxWorker* w, CWinThread* t, AFX_THREADPROC proc, LPVOID param, AFX_MODULE_STATE* state) {
        AfxWorkers& ws = afx_workers();
        t_afx_thread = t;
        AfxSetModuleState(state);
        int priority = 0;
        {
            std::unique_lock<std::mutex> lock(ws.m);
            w->tid = static_cast<pid_t>(::syscall(SYS_gettid));
            w->record.thread_id = ::GetCurrentThreadId();
            ws.cv.notify_all();
            // The starter waits for thread_id, so m_nThreadID is set before go can be given and
            // before the procedure runs.
            ws.cv.wait(lock, [w] { return w->go; });
            // Read after go, so a SetThreadPriority made while the worker was suspended is the one
            // applied.
            priority = w->record.asked_priority;
        }
        // Normal priority is never applied, so it counts as granted without a system call.
        bool granted = priority == THREAD_PRIORITY_NORMAL || afx_apply_priority(w->tid, priority);
        {
            std::lock_guard<std::mutex> g(ws.m);
            w->record.priority_granted = granted;
        }
        plat::Clock::set_thread_sleep_gate(&afx_sleep_gate, w);
        UINT code = 0;
        try {
            code = proc(param);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "worker thread ended by an exception: %s\n", e.what());
            code = static_cast<UINT>(-1);
        }
        plat::Clock::set_thread_sleep_gate(nullptr, nullptr);
        // Read before the possible delete and before the event is signalled, since the starter may
        // free the object after either.
        bool auto_delete = t->m_bAutoDelete;
        HANDLE ended = auto_delete ? nullptr : t->m_hThread;
        if (auto_delete) delete t;
        t_afx_thread = nullptr;
        // The starter may free the object once the handle is set: nothing of it is read after.
        if (ended) ::SetEvent(ended);
        // The worker is marked ended only after its object is freed or signalled, so join_worker
        // returning means cleanup is done.
        std::lock_guard<std::mutex> g(ws.m);
        w->record.exit_code = code;
        w->record.object_freed = auto_delete;
        w->record.held = false;
        w->record.ended = true;
        ws.cv.notify_all();
    }
    static std::uint64_t serial(const CWinThread* t) { return t->m_serial; }
    static void set_serial(CWinThread* t, std::uint64_t s) { t->m_serial = s; }
};

// Stack size and security attributes are ignored. Returns null for a null procedure or when no
// thread can be started. The caller's module state becomes the worker's.
CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority, UINT, DWORD create_flags,
                           LPSECURITY_ATTRIBUTES) {
    if (!proc) return nullptr;
    AfxWorkers& ws = afx_workers();
    CWinThread* t = AfxWorkerStart::make(priority);
    AFX_MODULE_STATE* state = AfxGetModuleState();
    std::vector<std::thread> to_join;
    AfxWorker* w = nullptr;
    {
        std::lock_guard<std::mutex> g(ws.m);
        // Ended threads are collected under the lock but joined after it, by afx_join_all.
        afx_reap(ws, to_join);
        auto made = std::make_unique<AfxWorker>();
        w = made.get();
        w->record.serial = ws.next_serial++;
        w->record.asked_priority = priority;
        w->hold = ws.hold_all;
        ws.all.emplace(w->record.serial, std::move(made));
    }
    afx_join_all(to_join);
    AfxWorkerStart::set_serial(t, w->record.serial);
    try {
        // The new thread may run before w->thread is assigned. That is harmless because it only
        // touches its record under the mutex, which the assignment also holds.
        std::thread thread(&AfxWorkerStart::run, w, t, proc, param, state);
        std::lock_guard<std::mutex> g(ws.m);
        w->thread = std::move(thread);
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> g(ws.m);
        ws.all.erase(w->record.serial);
        delete t;
        return nullptr;
    }
    std::unique_lock<std::mutex> lock(ws.m);
    ws.cv.wait(lock, [w] { return w->record.thread_id != 0; });
    t->m_nThreadID = w->record.thread_id;
    // Without go, the worker waits in run until ResumeThread or join_worker.
    if (!(create_flags & CREATE_SUSPENDED)) {
        w->go = true;
        ws.cv.notify_all();
    }
    return t;
}

CWinThread* AfxGetThread() { return t_afx_thread; }

CWinThread::~CWinThread() {
    if (m_hThread) ::CloseHandle(m_hThread);
}

// An object with no record only stores the priority. Before go it is only recorded, and run
// applies it. The return is TRUE even when the system refuses; the refusal shows in
// priority_granted.
BOOL CWinThread::SetThreadPriority(int priority) {
    AfxWorkers& ws = afx_workers();
    std::lock_guard<std::mutex> g(ws.m);
    m_nPriority = priority;
    AfxWorker* w = afx_find_worker(ws, m_serial);
    if (!w) return TRUE;
    w->record.asked_priority = priority;
    // Before the thread runs, its start applies the priority.
    if (w->go) w->record.priority_granted = afx_apply_priority(w->tid, priority);
    return TRUE;
}

// Returns 1 when this call released a suspended worker, and 0 for an unknown one or one already
// let go. There is no suspend count, so one call always suffices.
DWORD CWinThread::ResumeThread() {
    AfxWorkers& ws = afx_workers();
    std::lock_guard<std::mutex> g(ws.m);
    AfxWorker* w = afx_find_worker(ws, m_serial);
    if (!w || w->go) return 0;
    w->go = true;
    ws.cv.notify_all();
    return 1;
}

// ---------------------------------------------------------------------------------------
// Test control

namespace plat::mfc {

// Releasing wakes every held worker at once. The flag also decides hold for workers started later.
void hold_workers(bool hold) {
    AfxWorkers& ws = afx_workers();
    std::lock_guard<std::mutex> g(ws.m);
    ws.hold_all = hold;
    for (auto& [serial, w] : ws.all) w->hold = hold;
    ws.cv.notify_all();
}

std::vector<WorkerRecord> workers() {
    AfxWorkers& ws = afx_workers();
    std::lock_guard<std::mutex> g(ws.m);
    std::vector<WorkerRecord> out;
    for (auto& [serial, w] : ws.all) out.push_back(w->record);
    return out;
}

std::optional<WorkerRecord> worker(std::uint64_t serial) {
    AfxWorkers& ws = afx_workers();
    std::lock_guard<std::mutex> g(ws.m);
    AfxWorker* w = afx_find_worker(ws, serial);
    return w ? std::optional<WorkerRecord>(w->record) : std::nullopt;
}

std::optional<WorkerRecord> last_worker() {
    AfxWorkers& ws = afx_workers();
    std::lock_guard<std::mutex> g(ws.m);
    if (ws.all.empty()) return std::nullopt;
    return ws.all.rbegin()->second->record;
}

// Returns false at once for an unknown serial, including a record already dropped by the reap.
bool wait_until_held(std::uint64_t serial) {
    AfxWorkers& ws = afx_workers();
    std::unique_lock<std::mutex> lock(ws.m);
    AfxWorker* w = afx_find_worker(ws, serial);
    if (!w) return false;
    ws.cv.wait(lock, [w] { return w->record.held || w->record.ended; });
    return w->record.held;
}

// Does nothing unless the worker is held at this moment. held is cleared here so that a following
// wait_until_held waits for the next sleep.
void step_worker(std::uint64_t serial) {
    AfxWorkers& ws = afx_workers();
    std::lock_guard<std::mutex> g(ws.m);
    AfxWorker* w = afx_find_worker(ws, serial);
    if (!w || !w->record.held) return;
    w->step = true;
    w->record.held = false;
    ws.cv.notify_all();
}

// An unknown serial returns 0. Only the first join takes the thread; a later join of the same
// serial returns the stored code without joining again.
UINT join_worker(std::uint64_t serial) {
    AfxWorkers& ws = afx_workers();
    std::thread thread;
    UINT code = 0;
    {
        std::unique_lock<std::mutex> lock(ws.m);
        AfxWorker* w = afx_find_worker(ws, serial);
        if (!w) return 0;
        w->hold = false;
        w->go = true;  // a suspended worker would never end
        ws.cv.notify_all();
        ws.cv.wait(lock, [w] { return w->record.ended; });
        code = w->record.exit_code;
        if (!w->joined) {
            thread = std::move(w->thread);
            w->joined = true;
        }
    }
    if (thread.joinable()) thread.join();
    return code;
}

std::size_t running_workers() {
    AfxWorkers& ws = afx_workers();
    std::lock_guard<std::mutex> g(ws.m);
    std::size_t n = 0;
    for (auto& [serial, w] : ws.all) n += w->record.ended ? 0 : 1;
    return n;
}

}  // namespace plat::mfc
