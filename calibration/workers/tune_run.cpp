#include "tune_run.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "common/qvtext.h"
#include "core/clock.h"
#include "dialogs/calibration_dialogs.h"
#include "drev_binding.h"
#include "win32/dialogs.h"
#include "win32/modules.h"
#include "win32/sync.h"

// What the page and its worker share. busy and cancel are read without the lock; the page
// window, the queue and the end of the run are kept under it.
struct CTuneRun::Shared {
    std::atomic<bool> busy{false};
    std::atomic<bool> cancel{false};
    // The user's stop of the run's axis (STOP_KILL, STOP_HALT, STOP_DECELERATE), -1 for none:
    // sent again as the worker's last act on the board.
    std::atomic<int32_t> stop{-1};
    std::mutex lock;
    std::condition_variable_any ended;
    HWND page = nullptr;  // null once the page has gone
    uint32_t board = 0, axis = 0;  // of the run going or gone last, under the lock
    std::deque<std::unique_ptr<CTuneResult>> results;
};

namespace {

// The module's worker threads that have not been seen to end, kept (not auto-deleted) so
// that their handles tell when each has left the module's code: a count the worker lowered
// itself would fall while the worker still ran its last instructions here.
struct TuneWorkerCount {
    // Frees what ended (a thread still running keeps its object: the module is pinned then).
    ~TuneWorkerCount();
    std::mutex lock;
    std::vector<CWinThread*> threads;
    std::vector<std::weak_ptr<CTuneRun::Shared>> runs;
    std::function<void()> lastActHook;
};

// Lives as long as the module: the module waits for its workers before it unloads, and a
// worker still running after that wait would run unmapped code anyway.
TuneWorkerCount& TuneWorkers() {
    static TuneWorkerCount count;
    return count;
}

// What the thread procedure takes over.
struct TuneThreadStart {
    std::shared_ptr<CTuneRun::Shared> shared;
    TuneRunInputs inputs;
    CTuneRun::Body body;
    // The starting thread's module state with the resources it was using: the worker runs
    // under a copy of its own, never reading the handle the UI thread switches per message.
    AFX_MODULE_STATE moduleState;
};

// Frees the thread objects of the workers that have ended; how many still run. Lock held.
std::size_t ReapEndedWorkers(TuneWorkerCount& count) {
    std::erase_if(count.threads, [](CWinThread* thread) {
        if (::WaitForSingleObject(thread->m_hThread, 0) != WAIT_OBJECT_0) return false;
        delete thread;
        return true;
    });
    return count.threads.size();
}

TuneWorkerCount::~TuneWorkerCount() { ReapEndedWorkers(*this); }

// How often the unloading module looks whether its workers have ended, on the wall clock.
constexpr std::chrono::milliseconds kTuneEndPoll{1};

// One slice of the destroy wait in manual time: the worker gets this much wall time to end
// before the clock moves on by a millisecond.
constexpr std::chrono::microseconds kTuneWaitRealSlice{200};
constexpr plat::Clock::Micros kTuneWaitStepUs = 1000;

// The user's stop of a run on the axis of `inputs`: the worker ends at its next test, and
// the axis's motion is halted at once.
void StopTuneRun(CTuneRun::Shared& s, const TuneRunInputs& inputs) {
    s.stop = STOP_HALT;
    s.cancel = true;
    qvmcdrev::drev_stop_motion(static_cast<int32_t>(inputs.board), static_cast<int32_t>(inputs.axis), STOP_HALT, 0);
}

// A run the user stopped: its worker, having ended, sends the stop to its axis again, so that
// nothing it sent to the board as the stop came (a step, a start) outlives the stop.
void RepeatUserStop(const CTuneRun::Shared& s, const TuneRunInputs& inputs) {
    const int32_t stop = s.stop;
    if (stop < 0) return;
    qvmcdrev::drev_stop_motion(static_cast<int32_t>(inputs.board), static_cast<int32_t>(inputs.axis), stop, 0);
}

void PostToPage(CTuneRun::Shared& s, std::unique_ptr<CTuneResult> result) {
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.page) return;
    s.results.push_back(std::move(result));
    PostMessageA(s.page, WM_TUNE_RUN_RESULTS, 0, 0);
}

UINT TuneRunThread(LPVOID param) {
    std::unique_ptr<TuneThreadStart> start(static_cast<TuneThreadStart*>(param));
    AFX_MODULE_STATE moduleState = start->moduleState;
    AFX_MAINTAIN_STATE2 ownState(&moduleState);
    std::shared_ptr<CTuneRun::Shared> shared = start->shared;
    try {
        CTuneWorker worker(shared, start->inputs);
        start->body(worker);
    } catch (const std::exception&) {
        // A worker that cannot go on ends like a cancelled one.
    }
    RepeatUserStop(*shared, start->inputs);
    start.reset();
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->busy = false;
        shared->ended.notify_all();
    }
    PostToPage(*shared, std::make_unique<CTuneEndResult>());
    shared.reset();
    // The worker counts as running until its thread has returned from here (its handle).
    std::function<void()> hook;
    {
        TuneWorkerCount& count = TuneWorkers();
        std::lock_guard<std::mutex> guard(count.lock);
        hook = count.lastActHook;
    }
    if (hook) hook();
    return 0;
}

}  // namespace

CTuneResult::~CTuneResult() = default;

CTuneRun::CTuneRun(HWND page) : m_shared(std::make_shared<Shared>()) { m_shared->page = page; }

CTuneRun::~CTuneRun() { Detach(); }

bool CTuneRun::Busy() const { return m_shared->busy; }
bool CTuneRun::Cancelled() const { return m_shared->cancel; }
void CTuneRun::Cancel() { m_shared->cancel = true; }

void CTuneRun::Stop() {
    if (m_shared->busy) StopTuneRun(*m_shared, m_inputs);
}

bool CTuneRun::Start(const TuneRunInputs& inputs, int priority, Body body) {
    Shared& s = *m_shared;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.busy || !s.page || !body) return false;
        s.cancel = false;
        s.stop = -1;
        s.board = inputs.board;
        s.axis = inputs.axis;
        s.busy = true;
    }
    m_inputs = inputs;
    auto* start = new TuneThreadStart{m_shared, inputs, std::move(body), *AfxGetModuleState()};
    start->moduleState.m_hCurrentResourceHandle = AfxGetResourceHandle();
    CWinThread* thread = AfxBeginThread(&TuneRunThread, start, priority, 0, CREATE_SUSPENDED);
    if (!thread) {
        delete start;
        std::lock_guard<std::mutex> guard(s.lock);
        s.busy = false;
        return false;
    }
    // Kept until its handle says it has ended.
    thread->m_bAutoDelete = FALSE;
    TuneWorkerCount& count = TuneWorkers();
    {
        std::lock_guard<std::mutex> guard(count.lock);
        ReapEndedWorkers(count);
        count.threads.push_back(thread);
        std::erase_if(count.runs, [](const std::weak_ptr<Shared>& w) { return w.expired(); });
        count.runs.push_back(m_shared);
    }
    thread->ResumeThread();
    return true;
}

bool CTuneRun::CancelAndWait(uint32_t ms) {
    Cancel();
    Shared& s = *m_shared;
    const plat::Clock::Micros start = plat::Clock::now();
    const plat::Clock::Micros limit = static_cast<plat::Clock::Micros>(ms) * 1000;
    std::unique_lock<std::mutex> lock(s.lock);
    for (;;) {
        if (!s.busy) return true;
        if (plat::Clock::now() - start > limit) return false;
        if (plat::Clock::manual()) {
            // The clock moves only when someone sleeps: give the worker a moment, then let a
            // millisecond pass as a polling sleep would.
            s.ended.wait_for(lock, kTuneWaitRealSlice, [&s] { return !s.busy; });
            if (!s.busy) return true;
            lock.unlock();
            plat::Clock::sleep(kTuneWaitStepUs);
            lock.lock();
        } else {
            s.ended.wait_for(lock, std::chrono::milliseconds(1), [&s] { return !s.busy; });
        }
    }
}

void CTuneRun::Detach() {
    std::deque<std::unique_ptr<CTuneResult>> dropped;
    std::lock_guard<std::mutex> guard(m_shared->lock);
    m_shared->page = nullptr;
    dropped.swap(m_shared->results);
}

std::vector<std::unique_ptr<CTuneResult>> CTuneRun::TakeResults() {
    std::vector<std::unique_ptr<CTuneResult>> taken;
    std::lock_guard<std::mutex> guard(m_shared->lock);
    for (auto& r : m_shared->results) taken.push_back(std::move(r));
    m_shared->results.clear();
    return taken;
}

std::size_t CTuneRun::LiveWorkers() {
    TuneWorkerCount& count = TuneWorkers();
    std::lock_guard<std::mutex> guard(count.lock);
    return ReapEndedWorkers(count);
}

bool CTuneRun::EndAllWorkers(uint32_t realMs) {
    TuneWorkerCount& count = TuneWorkers();
    {
        std::lock_guard<std::mutex> lock(count.lock);
        for (auto& w : count.runs)
            if (auto s = w.lock()) {
                s->cancel = true;
                std::lock_guard<std::mutex> guard(s->lock);
                s->page = nullptr;
            }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(count.lock);
            if (ReapEndedWorkers(count) == 0) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kTuneEndPoll);
    }
}

void CTuneRun::StopRunsOn(uint32_t board, uint32_t axis, int32_t stopType) {
    TuneWorkerCount& count = TuneWorkers();
    std::lock_guard<std::mutex> lock(count.lock);
    for (auto& w : count.runs)
        if (auto s = w.lock()) {
            std::lock_guard<std::mutex> guard(s->lock);
            if (!s->busy || s->board != board || s->axis != axis) continue;
            s->stop = stopType;
            s->cancel = true;
        }
}

uint32_t CTuneRun::BusyAxis(uint32_t board) {
    TuneWorkerCount& count = TuneWorkers();
    std::lock_guard<std::mutex> lock(count.lock);
    for (auto& w : count.runs)
        if (auto s = w.lock()) {
            std::lock_guard<std::mutex> guard(s->lock);
            if (s->busy && s->board == board) return s->axis;
        }
    return 0;
}

void CTuneRun::SetLastActHook(std::function<void()> hook) {
    TuneWorkerCount& count = TuneWorkers();
    std::lock_guard<std::mutex> guard(count.lock);
    count.lastActHook = std::move(hook);
}

HMODULE CTuneRun::EndAllWorkersBeforeUnload(uint32_t realMs, const void* code) {
    if (EndAllWorkers(realMs)) return nullptr;
    HMODULE pinned = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            static_cast<LPCSTR>(code), &pinned))
        return nullptr;
    return pinned;
}

CTuneWorker::CTuneWorker(std::shared_ptr<CTuneRun::Shared> shared, const TuneRunInputs& inputs)
    : m_shared(std::move(shared)), m_inputs(inputs) {}

CTuneWorker::~CTuneWorker() {
    if (m_progress) {
        m_progress->DestroyWindow();
        delete m_progress;
    }
}

bool CTuneWorker::Cancelled() const { return m_shared->cancel; }

void CTuneWorker::Sleep(uint32_t ms) { TuneWorkerSleep(ms); }

void CTuneWorker::Stage(UINT caption) {
    const std::string text = QvLoadString(AfxGetResourceHandle(), caption);
    if (!m_progress) {
        // The window is modal to the page's main window, as a message box is, but for its
        // command bars: the tree and the pages take no input while it is up. Its Stop
        // button, Escape and close stop the run and the run's axis, as the item's Halt does.
        HWND owner = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_shared->lock);
            if (m_shared->page) owner = ::GetAncestor(m_shared->page, GA_ROOT);
        }
        auto* progress = new CTuneProgressDlg(owner ? CWnd::FromHandle(owner) : nullptr);
        progress->m_onStop = [shared = m_shared, inputs = m_inputs] { StopTuneRun(*shared, inputs); };
        if (!progress->Create(text.c_str())) {
            delete progress;
            return;
        }
        // The main window's command bars stay live: through them the item's Kill, Halt and
        // Decelerate reach the run.
        if (owner) plat::user::make_modal_to_owner(progress->m_hWnd, true);
        m_progress = progress;
        return;
    }
    ::SetWindowTextA(m_progress->m_hWnd, text.c_str());
}

void CTuneWorker::Advance(int steps) {
    if (!m_progress) return;
    for (int i = 0; i < steps; ++i) m_progress->Advance();
}

HWND CTuneWorker::ProgressWindow() const { return m_progress ? m_progress->m_hWnd : nullptr; }

void CTuneWorker::Post(std::unique_ptr<CTuneResult> result) {
    if (result) PostToPage(*m_shared, std::move(result));
}

void CTuneWorker::ReportError(int32_t status) {
    if (status != 0) Post(std::make_unique<CTuneErrorResult>(status));
}
