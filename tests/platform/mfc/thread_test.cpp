// Worker threads under the manual clock: start, priority, the end of the thread object,
// holding and stepping a worker at its sleeps, results posted to the user-interface
// thread, and the module state a worker runs under.
#include <atomic>
#include <memory>

#include "mfc_fixture.h"

namespace {

// What a page shares with its worker.
struct TestPage {
    // busy starts at 1 and the worker sets it to 0 as its last step before returning, so a reading
    // of 1 shows the procedure has not got that far.
    std::atomic<int> busy{1};
    // Starts at -100, and the worker writes -99 when it finds no thread object; neither matches
    // any priority the tests ask for, so either shows up as a failed comparison.
    std::atomic<int> priority_seen{-100};
    std::atomic<int> rounds{0};
    std::atomic<bool> thread_object_seen{false};
    // Set before AfxBeginThread and only read by the worker, so it needs no atomic.
    int rounds_wanted = 0;
    HWND result_window = nullptr;
    // Plain fields like this one are written by the posting worker and read by the test only after
    // join_worker has returned.
    AFX_MODULE_STATE* state_seen = nullptr;
    HRESULT host_call = S_OK;
};

// Records the thread object and priority it runs with, sleeps 100 ms per wanted round, clears busy
// and returns 7, the code the tests compare join_worker's answer with.
UINT mfc_tune_worker(LPVOID param) {
    auto* page = static_cast<TestPage*>(param);
    // AfxGetThread answers the CWinThread that AfxBeginThread made for this thread; null here
    // would mean the worker runs without its object.
    CWinThread* self = AfxGetThread();
    page->thread_object_seen = self != nullptr;
    page->priority_seen = self ? self->GetThreadPriority() : -99;
    for (int i = 0; i < page->rounds_wanted; ++i) {
        // Each Sleep is where a held worker stops, which is why the held-worker test expects
        // held_sleep_us to be 100000.
        Sleep(100);
        // rounds grows after the sleep, so a worker held at its nth sleep shows n-1: 0 at the
        // first hold, 2 at the third.
        ++page->rounds;
    }
    // Set before returning, so busy is 0 once the work is done even though the thread itself may
    // still be ending.
    page->busy = 0;
    return 7;
}

// alive counts live instances, so tests can check that a posted payload is destroyed whether it is
// taken or dropped.
struct TuneResult : CPostedPayload {
    explicit TuneResult(int g) : gain(g) { ++alive; }
    ~TuneResult() override { --alive; }
    int gain;
    static inline int alive = 0;
};

// WM_APP + 20 lies in the application range, so no system message shares the number.
constexpr UINT kMfcTuneDone = WM_APP + 20;

class CResultWindow : public CWnd {
public:
    // AfxTakePosted answers a payload only for an lparam that AfxPostOwned registered for this
    // window, so a forged pointer leaves gain alone while deliveries still counts the call.
    LRESULT OnTuneDone(WPARAM, LPARAM lparam) {
        if (auto result = AfxTakePosted<TuneResult>(m_hWnd, lparam)) gain = result->gain;
        ++deliveries;
        return 0;
    }
    // deliveries counts every call, with or without a payload; gain keeps the last taken value and
    // is 0 when none was taken.
    int gain = 0, deliveries = 0;
    DECLARE_MESSAGE_MAP()
};

// Without this entry nothing calls OnTuneDone, and gain stays 0 however often the message arrives.
BEGIN_MESSAGE_MAP(CResultWindow, CWnd)
ON_MESSAGE(kMfcTuneDone, &CResultWindow::OnTuneDone)
END_MESSAGE_MAP()

UINT mfc_posting_worker(LPVOID param) {
    auto* page = static_cast<TestPage*>(param);
    // Read on the worker thread to show which module state AfxBeginThread handed on; the test
    // expects the starter's.
    page->state_seen = AfxGetModuleState();
    // Called off the user-interface thread, so the test expects RPC_E_WRONG_THREAD here.
    page->host_call = AfxCheckUserInterfaceThread();
    // Posting runs no handler: the result waits until the window's own thread pumps its messages.
    AfxPostOwned(page->result_window, kMfcTuneDone, 0, std::make_unique<TuneResult>(42));
    return 0;
}

// A worker that makes a window of its own and ends without destroying it.
struct WorkerWindow {
    // object is kept so the test can delete it after the thread has ended; hwnd is set only when
    // creation worked.
    CWnd* object = nullptr;
    HWND hwnd = nullptr;
};
UINT mfc_window_worker(LPVOID param) {
    auto* w = static_cast<WorkerWindow*>(param);
    w->object = new CWnd;
    // With no parent, the window belongs to the worker thread alone, so it ends when that thread
    // ends.
    if (w->object->CreateEx(0, nullptr, "worker", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr)) w->hwnd = w->object->m_hWnd;
    return 0;
}

class MfcWorker : public MfcWindowTest {};

TEST_F(MfcWorker, AWindowThatWentWithItsWorkersThreadIsNoLongerFoundByItsHandle) {
    WorkerWindow made;
    ASSERT_NE(AfxBeginThread(&mfc_window_worker, &made), nullptr);
    // last_worker names the thread just started; once join_worker returns, that thread and its
    // windows are gone.
    plat::mfc::join_worker(plat::mfc::last_worker()->serial);
    ASSERT_NE(made.hwnd, nullptr);
    EXPECT_FALSE(IsWindow(made.hwnd)) << "a thread's windows go with it";
    EXPECT_EQ(CWnd::FromHandlePermanent(made.hwnd), nullptr);
    EXPECT_EQ(CWnd::FromHandle(made.hwnd), nullptr);
    delete made.object;  // lets go of the handle without touching the window
}

TEST_F(MfcWorker, ATimeCriticalWorkerRunsWithItsPageReportsThePriorityAskedEndsAndIsFreed) {
    TestPage page;
    page.rounds_wanted = 1;
    // rounds_wanted of 1 means one Sleep(100) before the procedure returns.
    CWinThread* thread = AfxBeginThread(&mfc_tune_worker, &page, THREAD_PRIORITY_TIME_CRITICAL);
    ASSERT_NE(thread, nullptr);
    auto record = plat::mfc::last_worker();
    ASSERT_TRUE(record);
    EXPECT_EQ(plat::mfc::join_worker(record->serial), 7u);
    // Read again after the join; the checks below need the record as it stands once the worker has
    // ended.
    record = plat::mfc::worker(record->serial);
    ASSERT_TRUE(record);
    EXPECT_TRUE(page.thread_object_seen);
    EXPECT_EQ(page.priority_seen, THREAD_PRIORITY_TIME_CRITICAL);
    EXPECT_EQ(record->asked_priority, THREAD_PRIORITY_TIME_CRITICAL);
    EXPECT_TRUE(record->ended);
    // The thread object was freed because m_bAutoDelete kept its default; the last test clears it
    // and expects the opposite.
    EXPECT_TRUE(record->object_freed);
    EXPECT_EQ(page.busy, 0);
    EXPECT_EQ(page.rounds, 1);
    // Whether the system granted the priority depends on privileges; a refusal is only
    // recorded, and the worker ran all the same.
    (void)record->priority_granted;
}

TEST_F(MfcWorker, APriorityBelowNormalIsAlwaysGranted) {
    TestPage page;
    // rounds_wanted stays 0, so the worker only records its priority and returns.
    ASSERT_NE(AfxBeginThread(&mfc_tune_worker, &page, THREAD_PRIORITY_LOWEST), nullptr);
    auto record = plat::mfc::last_worker();
    plat::mfc::join_worker(record->serial);
    record = plat::mfc::worker(record->serial);
    EXPECT_EQ(page.priority_seen, THREAD_PRIORITY_LOWEST);
    EXPECT_TRUE(record->priority_granted) << "lowering needs no privilege";
}

TEST_F(MfcWorker, AHeldWorkerStopsAtEachSleepUntilSteppedAndTimeMovesOnlyWhenItGoesOn) {
    plat::mfc::hold_workers(true);
    TestPage page;
    page.rounds_wanted = 3;
    ASSERT_NE(AfxBeginThread(&mfc_tune_worker, &page), nullptr);
    std::uint64_t serial = plat::mfc::last_worker()->serial;
    plat::Clock::Micros start = plat::Clock::now();
    // Each pass waits for the hold, checks the state and steps once: at pass 0 rounds is 0 and the
    // clock reads start, at pass 2 rounds is 2 and the clock reads start + 200000.
    for (int step = 0; step < 3; ++step) {
        ASSERT_TRUE(plat::mfc::wait_until_held(serial)) << "step " << step;
        auto record = plat::mfc::worker(serial);
        EXPECT_EQ(record->held_sleep_us, 100000u);
        EXPECT_EQ(page.rounds, step) << "held before its sleep";
        EXPECT_EQ(plat::Clock::now(), start + static_cast<plat::Clock::Micros>(step) * 100000);
        plat::mfc::step_worker(serial);
    }
    // After the third step the worker finishes its last round and returns, so there is no further
    // hold to wait for.
    EXPECT_FALSE(plat::mfc::wait_until_held(serial)) << "it ended instead";
    EXPECT_EQ(plat::mfc::join_worker(serial), 7u);
    EXPECT_EQ(page.rounds, 3);
    // Three sleeps of 100000 microseconds move the manual clock by 300000.
    EXPECT_EQ(plat::Clock::now(), start + 300000);
    EXPECT_EQ(plat::mfc::worker(serial)->sleeps, 3u);
}

TEST_F(MfcWorker, JoiningAHeldWorkerLetsItRunToItsEnd) {
    plat::mfc::hold_workers(true);
    TestPage page;
    page.rounds_wanted = 4;
    ASSERT_NE(AfxBeginThread(&mfc_tune_worker, &page), nullptr);
    std::uint64_t serial = plat::mfc::last_worker()->serial;
    ASSERT_TRUE(plat::mfc::wait_until_held(serial));
    // join_worker lets a held worker go on to its end, so all 4 rounds run without any
    // step_worker.
    EXPECT_EQ(plat::mfc::join_worker(serial), 7u);
    EXPECT_EQ(page.rounds, 4);
}

TEST_F(MfcWorker, AWorkerPostsItsResultToAUserInterfaceWindowAndIsRefusedHostCalls) {
    CResultWindow window;
    ASSERT_TRUE(window.Create(nullptr, "", WS_CHILD, CRect(0, 0, 10, 10), CWnd::FromHandle(parent_), 1));
    // A module state of the test's own whose user-interface thread is this thread, so
    // AfxCheckUserInterfaceThread answers S_OK inside the scope below.
    AFX_MODULE_STATE plugin_state;
    plugin_state.m_hCurrentInstanceHandle = GetModuleHandleA(nullptr);
    plugin_state.m_nUiThreadID = GetCurrentThreadId();
    TestPage page;
    page.result_window = window.m_hWnd;
    {
        // The worker starts inside this scope and so takes plugin_state; leaving the scope
        // restores the test's own state before the join.
        AFX_MANAGE_STATE(&plugin_state);
        EXPECT_EQ(AfxCheckUserInterfaceThread(), S_OK);
        ASSERT_NE(AfxBeginThread(&mfc_posting_worker, &page), nullptr);
    }
    plat::mfc::join_worker(plat::mfc::last_worker()->serial);
    EXPECT_EQ(page.state_seen, &plugin_state) << "the worker runs under its starter's module state";
    EXPECT_EQ(page.host_call, RPC_E_WRONG_THREAD);
    EXPECT_EQ(window.gain, 0) << "nothing reaches the window before its thread takes its messages";
    // Pumping delivers kMfcTuneDone to OnTuneDone on this thread, which takes the payload, so gain
    // becomes 42 and nothing stays pending.
    plat::user::pump_until_idle();
    EXPECT_EQ(window.gain, 42);
    EXPECT_EQ(TuneResult::alive, 0);
    EXPECT_EQ(AfxPendingPayloads(), 0u);
}

TEST_F(MfcWorker, APayloadNobodyTakesIsFreedWithItsWindowAndAForgedOneIsRefused) {
    auto window = std::make_unique<CResultWindow>();
    ASSERT_TRUE(window->Create(nullptr, "", WS_CHILD, CRect(0, 0, 10, 10), CWnd::FromHandle(parent_), 1));
    HWND hwnd = window->m_hWnd;
    ASSERT_TRUE(AfxPostOwned(hwnd, kMfcTuneDone, 0, std::make_unique<TuneResult>(1)));
    EXPECT_EQ(TuneResult::alive, 1);
    window.reset();  // destroys the window before its message is taken
    // Destroying the window drops its pending payload at once, before any pump.
    EXPECT_EQ(TuneResult::alive, 0);
    plat::user::pump_until_idle();

    // The post fails and the payload handed in is destroyed rather than kept, so alive stays 0.
    EXPECT_FALSE(AfxPostOwned(hwnd, kMfcTuneDone, 0, std::make_unique<TuneResult>(2))) << "no window any more";
    EXPECT_EQ(TuneResult::alive, 0);

    CResultWindow other;
    ASSERT_TRUE(other.Create(nullptr, "", WS_CHILD, CRect(0, 0, 10, 10), CWnd::FromHandle(parent_), 2));
    // Lives on the stack and was never posted, so alive counts it until the test ends.
    TuneResult forged(3);
    // SendMessage runs the handler directly; AfxTakePosted refuses this lparam, so deliveries
    // reaches 1 while gain stays 0.
    other.SendMessage(kMfcTuneDone, 0, reinterpret_cast<LPARAM>(&forged));
    EXPECT_EQ(other.deliveries, 1);
    EXPECT_EQ(other.gain, 0) << "an lparam that was never posted is no payload";
}

TEST_F(MfcWorker, ASuspendedWorkerWaitsForResumeAndANullProcedureStartsNothing) {
    // A null procedure answers null and starts nothing, so last_worker below is the suspended
    // worker.
    EXPECT_EQ(AfxBeginThread(nullptr, nullptr), nullptr);
    TestPage page;
    page.rounds_wanted = 0;
    // CREATE_SUSPENDED gives the thread an id but keeps the procedure from running until
    // ResumeThread.
    CWinThread* thread = AfxBeginThread(&mfc_tune_worker, &page, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(thread->m_nThreadID, 0u);
    std::uint64_t serial = plat::mfc::last_worker()->serial;
    EXPECT_EQ(page.busy, 1) << "not started";
    // ResumeThread answers the previous suspend count, 1 for a thread created suspended.
    EXPECT_EQ(thread->ResumeThread(), 1u);
    EXPECT_EQ(plat::mfc::join_worker(serial), 7u);
    EXPECT_EQ(page.busy, 0);
}

// The thread handle tells a starter that keeps the thread object when the thread has left
// the procedure (and with it the starter's module): not while the procedure runs, even once
// the work it shares is done.
TEST_F(MfcWorker, TheThreadHandleIsSignalledOnlyOnceTheProcedureHasReturned) {
    TestPage page;
    page.rounds_wanted = 1;
    // Holding is switched on before the start, so the worker stops at its one sleep while still
    // inside the procedure.
    plat::mfc::hold_workers(true);
    CWinThread* thread = AfxBeginThread(&mfc_tune_worker, &page, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(thread, nullptr);
    ASSERT_NE(thread->m_hThread, nullptr);
    // With auto-delete off, the object and its handle outlive the thread, so the handle can still
    // be waited on after the join; the test must then delete the object itself.
    thread->m_bAutoDelete = FALSE;
    const std::uint64_t serial = plat::mfc::last_worker()->serial;
    // A zero timeout polls without blocking: WAIT_TIMEOUT means not yet signalled.
    EXPECT_EQ(WaitForSingleObject(thread->m_hThread, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "not started";
    thread->ResumeThread();
    ASSERT_TRUE(plat::mfc::wait_until_held(serial));
    EXPECT_EQ(WaitForSingleObject(thread->m_hThread, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "held in its procedure";
    EXPECT_EQ(plat::mfc::join_worker(serial), 7u);
    EXPECT_EQ(WaitForSingleObject(thread->m_hThread, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_FALSE(plat::mfc::worker(serial)->object_freed) << "kept for the starter";
    delete thread;
    plat::mfc::hold_workers(false);
}

}  // namespace
