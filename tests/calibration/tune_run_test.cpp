// The run of a Servo Tune worker: inputs taken at the start, results handed back through the
// page's queue, busy and cancel, the priority asked, the progress window on the worker's own
// thread, and a page that stops waiting for its worker and goes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "calibration_resource.h"
#include "sim/motion/motion.h"
#include "tune_run_fixture.h"
#include "win32/modules.h"

namespace qvmcdialogtest {
namespace {

TEST_F(TuneRunTest, ARunHandsItsInputsAndResultsBackInOrderAndEndsIdleAtTheAskedPriority) {
    TuneRunInputs inputs;
    inputs.board = 1;
    inputs.axis = 3;
    inputs.distance = 1000.0;
    inputs.smoothness = 0.25;
    inputs.saveGains = true;
    // Held at its sleep, the worker is still running whatever the scheduler does.
    plat::mfc::hold_workers(true);
    ASSERT_TRUE(run->Start(inputs, THREAD_PRIORITY_TIME_CRITICAL, [](CTuneWorker& w) {
        auto step = std::make_unique<CTuneStepResult>();
        step->axis = w.Inputs().axis;
        step->samples = {w.Inputs().distance, w.Inputs().smoothness, w.Inputs().saveGains ? 1.0 : 0.0};
        step->stepSize = w.Inputs().distance;
        step->samplePeriodMs = 5;
        w.Post(std::move(step));
        w.ReportError(0);
        w.Sleep(5);
        w.ReportError(-70078);
    }));
    inputs.axis = 4;  // the run keeps what it took at the start
    const auto record = plat::mfc::last_worker();
    ASSERT_TRUE(record.has_value());
    ASSERT_TRUE(plat::mfc::wait_until_held(record->serial));
    EXPECT_TRUE(run->Busy());
    EXPECT_EQ(record->asked_priority, THREAD_PRIORITY_TIME_CRITICAL);
    plat::mfc::hold_workers(false);
    JoinLastWorker();
    EXPECT_FALSE(run->Busy());
    EXPECT_EQ(TakeNotices(), 3);
    const auto results = run->TakeResults();
    ASSERT_EQ(results.size(), 3u);
    const auto* step = dynamic_cast<const CTuneStepResult*>(results[0].get());
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->axis, 3u);
    EXPECT_EQ(step->samples, (std::vector<double>{1000.0, 0.25, 1.0}));
    const auto* error = dynamic_cast<const CTuneErrorResult*>(results[1].get());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->status, -70078);
    EXPECT_NE(dynamic_cast<const CTuneEndResult*>(results[2].get()), nullptr) << "the end comes last";
    EXPECT_TRUE(run->TakeResults().empty());
    EXPECT_EQ(CTuneRun::LiveWorkers(), 0u);
    // Idle again: the next start runs.
    ASSERT_TRUE(run->Start(inputs, THREAD_PRIORITY_NORMAL, [](CTuneWorker&) {}));
    JoinLastWorker();
    EXPECT_EQ(run->TakeResults().size(), 1u);
}

TEST_F(TuneRunTest, AStartWhileBusyOrWithoutABodyStartsNothing) {
    EXPECT_FALSE(run->Start({}, THREAD_PRIORITY_NORMAL, nullptr));
    EXPECT_FALSE(run->Busy());
    plat::mfc::hold_workers(true);
    ASSERT_TRUE(run->Start({}, THREAD_PRIORITY_NORMAL, [](CTuneWorker& w) {
        while (!w.Cancelled()) w.Sleep(5);
    }));
    const auto first = plat::mfc::last_worker();
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(run->Start({}, THREAD_PRIORITY_NORMAL, [](CTuneWorker&) {}));
    EXPECT_EQ(plat::mfc::last_worker()->serial, first->serial) << "no second thread";
    plat::mfc::hold_workers(false);
    EXPECT_TRUE(run->CancelAndWait());
    EXPECT_TRUE(run->Cancelled());
}

TEST_F(TuneRunTest, CancelAndWaitReturnsAsSoonAsTheWorkerEndsOnCancel) {
    auto loops = std::make_shared<std::atomic<int>>(0);
    ASSERT_TRUE(run->Start({}, THREAD_PRIORITY_NORMAL, [loops](CTuneWorker& w) {
        while (!w.Cancelled()) {
            ++*loops;
            w.Sleep(5);
        }
    }));
    while (*loops < 3) plat::user::pump_until_idle();
    const auto before = plat::Clock::now();
    EXPECT_TRUE(run->CancelAndWait());
    EXPECT_LT(plat::Clock::now() - before, 5'000'000u);
    EXPECT_FALSE(run->Busy());
}

TEST_F(TuneRunTest, APageThatGivesUpAfterFiveSecondsGoesAndItsWorkerEndsAloneWithoutPosting) {
    auto sawCancel = std::make_shared<std::atomic<bool>>(false);
    plat::mfc::hold_workers(true);
    ASSERT_TRUE(run->Start({}, THREAD_PRIORITY_NORMAL, [sawCancel](CTuneWorker& w) {
        w.Sleep(5);  // held here by the test
        *sawCancel = w.Cancelled();
        w.Post(std::make_unique<CTuneStepResult>());
    }));
    const auto record = plat::mfc::last_worker();
    ASSERT_TRUE(record.has_value());
    ASSERT_TRUE(plat::mfc::wait_until_held(record->serial));
    const auto before = plat::Clock::now();
    EXPECT_FALSE(run->CancelAndWait()) << "the worker is held";
    EXPECT_GE(plat::Clock::now() - before, 5'000'000u);
    EXPECT_LT(plat::Clock::now() - before, 5'100'000u);
    run.reset();  // the page goes
    EXPECT_EQ(CTuneRun::LiveWorkers(), 1u);
    plat::mfc::join_worker(record->serial);
    EXPECT_TRUE(*sawCancel);
    EXPECT_EQ(TakeNotices(), 0) << "nothing posted to a page that has gone";
    EXPECT_EQ(CTuneRun::LiveWorkers(), 0u);
}

TEST_F(TuneRunTest, TheUnloadingModuleCancelsItsWorkersAndWaitsForThem) {
    auto sawCancel = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(run->Start({}, THREAD_PRIORITY_NORMAL, [sawCancel](CTuneWorker& w) {
        while (!w.Cancelled()) w.Sleep(5);
        *sawCancel = true;
    }));
    EXPECT_TRUE(CTuneRun::EndAllWorkers(10'000));
    EXPECT_TRUE(*sawCancel);
    EXPECT_EQ(CTuneRun::LiveWorkers(), 0u);
    EXPECT_FALSE(run->Busy());
    EXPECT_EQ(TakeNotices(), 0) << "the page was let go first";
    EXPECT_FALSE(run->Start({}, THREAD_PRIORITY_NORMAL, [](CTuneWorker&) {})) << "no page to report to";
}

// Stands for code of the unloading module.
void UnloadingModuleCode() {}

TEST_F(TuneRunTest, AWorkerStillRunningWhenTheModuleUnloadsKeepsTheModuleLoaded) {
    const void* code = reinterpret_cast<const void*>(&UnloadingModuleCode);
    EXPECT_EQ(CTuneRun::EndAllWorkersBeforeUnload(0, code), nullptr) << "no worker: nothing pinned";
    plat::mfc::hold_workers(true);
    ASSERT_TRUE(run->Start({}, THREAD_PRIORITY_NORMAL, [](CTuneWorker& w) { w.Sleep(5); }));
    const auto record = plat::mfc::last_worker();
    ASSERT_TRUE(record.has_value());
    ASSERT_TRUE(plat::mfc::wait_until_held(record->serial));
    EXPECT_EQ(CTuneRun::EndAllWorkersBeforeUnload(0, code), plat::module_of(code)) << "the held worker pins it";
    plat::mfc::hold_workers(false);
    plat::mfc::join_worker(record->serial);
    EXPECT_EQ(CTuneRun::LiveWorkers(), 0u);
}

// A worker whose run is over (busy clear, its end posted) is still in the module's code
// until its thread has returned: stalled at its last instructions there, it still counts,
// and the unloading module is pinned under it.
TEST_F(TuneRunTest, AWorkerAtItsLastInstructionsStillPinsTheUnloadingModule) {
    struct Stall {
        std::atomic<bool> reached{false}, go{false};
    };
    // The hook goes whatever the test's end: later workers never stall.
    struct HookRemoved {
        ~HookRemoved() { CTuneRun::SetLastActHook(nullptr); }
    } removed;
    auto stall = std::make_shared<Stall>();
    CTuneRun::SetLastActHook([stall] {
        stall->reached = true;
        // Bounded, so that a failing test never hangs.
        for (int i = 0; i < 10'000 && !stall->go; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ASSERT_TRUE(run->Start({}, THREAD_PRIORITY_NORMAL, [](CTuneWorker&) {}));
    for (int i = 0; i < 10'000 && !stall->reached; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(stall->reached);
    EXPECT_FALSE(run->Busy()) << "its run is over";
    EXPECT_EQ(TakeNotices(), 1) << "its end was posted";
    EXPECT_EQ(CTuneRun::LiveWorkers(), 1u);
    const void* code = reinterpret_cast<const void*>(&UnloadingModuleCode);
    EXPECT_EQ(CTuneRun::EndAllWorkersBeforeUnload(0, code), plat::module_of(code)) << "pinned under its last instructions";
    stall->go = true;
    JoinLastWorker();
    EXPECT_EQ(CTuneRun::LiveWorkers(), 0u);
    EXPECT_TRUE(CTuneRun::EndAllWorkers(0));
}

// The module pinned at its unload stays mapped whatever FreeLibrary calls follow, while the
// worker still runs its code: a reference taken in place of the pin would be given back by
// the next FreeLibrary, and the module unmapped under the worker.
TEST_F(TuneRunTest, TheModulePinnedUnderARunningWorkerStaysMappedWhateverFreeLibraryCallsFollow) {
    HMODULE probe = LoadLibraryA("QvTuneUnloadProbe");
    ASSERT_NE(probe, nullptr) << plat::last_load_error();
    const void* code = probe;  // its load address, inside it
    ASSERT_EQ(plat::module_of(code), probe);
    plat::mfc::hold_workers(true);
    ASSERT_TRUE(run->Start({}, THREAD_PRIORITY_NORMAL, [](CTuneWorker& w) { w.Sleep(5); }));
    const auto record = plat::mfc::last_worker();
    ASSERT_TRUE(record.has_value());
    ASSERT_TRUE(plat::mfc::wait_until_held(record->serial));
    EXPECT_EQ(CTuneRun::EndAllWorkersBeforeUnload(0, code), probe);
    EXPECT_TRUE(FreeLibrary(probe));  // the loader's own reference: the module's unload
    EXPECT_TRUE(FreeLibrary(probe));  // one more, as a second holder would give back
    EXPECT_EQ(plat::module_of(code), probe) << "still mapped";
    EXPECT_EQ(GetModuleHandleA("QvTuneUnloadProbe"), probe);
    plat::mfc::hold_workers(false);
    plat::mfc::join_worker(record->serial);
}

TEST_F(TuneRunTest, TheProgressWindowBelongsToTheWorkerIsModalToThePagesMainWindowAndGoesWithTheRun) {
    struct Seen {
        HWND window = nullptr, owner = nullptr;
        DWORD thread = 0, worker = 0;
        std::string first, second;
        LRESULT position = -1;
        bool main_enabled = true;
    };
    auto seen = std::make_shared<Seen>();
    ASSERT_TRUE(run->Start({}, THREAD_PRIORITY_NORMAL, [seen, main = page](CTuneWorker& w) {
        w.Advance(3);  // no window yet: nothing
        w.Stage(IDS_TUNE_ACQUIRING);
        w.Advance(2);
        seen->window = w.ProgressWindow();
        char text[100] = {};
        GetWindowTextA(seen->window, text, sizeof text);
        seen->first = text;
        w.Stage(IDS_TUNE_IDENTIFYING);
        GetWindowTextA(seen->window, text, sizeof text);
        seen->second = text;
        w.Sleep(10);
        seen->position = SendMessageA(GetDlgItem(seen->window, IDC_TUNE_PROGRESS_BAR), PBM_GETPOS, 0, 0);
        seen->owner = GetWindow(seen->window, GW_OWNER);
        seen->thread = GetWindowThreadProcessId(seen->window, nullptr);
        seen->worker = GetCurrentThreadId();
        seen->main_enabled = IsWindowEnabled(main) != FALSE;
    }));
    JoinLastWorker();
    ASSERT_NE(seen->window, nullptr);
    EXPECT_EQ(seen->first, "Acquiring Step Response Data ...");
    EXPECT_EQ(seen->second, "Performing System Identification ...");
    EXPECT_EQ(seen->position, 2);
    EXPECT_EQ(seen->owner, page) << "owned by the page's main window";
    EXPECT_FALSE(seen->main_enabled) << "the main window takes input while the run's progress window is up";
    EXPECT_EQ(seen->thread, seen->worker);
    EXPECT_FALSE(IsWindow(seen->window)) << "destroyed when the run ended";
    EXPECT_TRUE(IsWindowEnabled(page)) << "the main window is given back";
}

TEST_F(TuneRunTest, ItsStopButtonEscapeTheCloseButtonOrAltF4OnTheProgressWindowStopTheRunWhichEndsItself) {
    const struct {
        const char* how;
        void (*act)(HWND progress);
    } ways[] = {
        {"Escape", [](HWND) { plat::user::tap_key(VK_ESCAPE); }},
        {"the close button",
         [](HWND progress) {
             plat::display::deliver(plat::display::window_event(plat::display::InputKind::Close,
                                                                reinterpret_cast<plat::display::WindowId>(progress)));
         }},
        {"Alt+F4",
         [](HWND) {
             plat::user::press_key(VK_MENU, true);
             plat::user::tap_key(VK_F4);
             plat::user::press_key(VK_MENU, false);
         }},
        {"its Stop button",
         [](HWND progress) {
             RECT r{};
             GetWindowRect(GetDlgItem(progress, IDCANCEL), &r);
             plat::user::move_pointer((r.left + r.right) / 2, (r.top + r.bottom) / 2);
             plat::user::click();
         }},
        {"Enter, which does not stop it", [](HWND) { plat::user::tap_key(VK_RETURN); }},
    };
    for (const auto& way : ways) {
        struct Seen {
            bool stopped = false, shown = false, stop_offered = true;
        };
        auto seen = std::make_shared<Seen>();
        auto act = way.act;
        ASSERT_TRUE(run->Start({}, THREAD_PRIORITY_NORMAL, [seen, act](CTuneWorker& w) {
            w.Stage(IDS_TUNE_ACQUIRING);
            act(w.ProgressWindow());
            for (int i = 0; i < 20 && !w.Cancelled(); ++i) w.Sleep(10);
            seen->stopped = w.Cancelled();
            seen->shown = IsWindowVisible(w.ProgressWindow()) != FALSE;
            seen->stop_offered = IsWindowEnabled(GetDlgItem(w.ProgressWindow(), IDCANCEL)) != FALSE;
        })) << way.how;
        JoinLastWorker();
        const bool stops = std::string(way.how) != "Enter, which does not stop it";
        EXPECT_EQ(seen->stopped, stops) << way.how;
        EXPECT_EQ(run->Cancelled(), stops) << way.how;
        EXPECT_TRUE(seen->shown) << way.how << ": the window stays up until its worker ends";
        EXPECT_EQ(seen->stop_offered, !stops) << way.how << ": Stop is grey once the run is stopping";
        TakeNotices();
        run->TakeResults();
    }
}

// The item's stop of the run's axis ends the run, and its worker sends the stop again once it
// has ended: a step it sent as the stop came does not outlive the stop (a killed axis is left
// off). A stop of another axis leaves the run alone; the progress window's stop is repeated as
// the halt it is.
TEST_F(TuneRunTest, AStopOfTheRunsAxisEndsItAndIsSentAgainOnceItsWorkerHasEnded) {
    sim::Board* board = Board(kCurrentBoard);
    ASSERT_NE(board, nullptr);
    ASSERT_EQ(qvmcdrev::drev_initialize_controller(kCurrentBoard, nullptr), 0);
    TuneRunInputs inputs;
    inputs.board = kCurrentBoard;
    inputs.axis = 2;
    // Cancelled, the worker still starts its axis once: the start it had on its way.
    const auto body = [](CTuneWorker& w) {
        while (!w.Cancelled()) w.Sleep(5);
        qvmcdrev::drev_start(static_cast<int32_t>(w.Inputs().board), static_cast<int32_t>(w.Inputs().axis), 0);
    };
    ASSERT_TRUE(run->Start(inputs, THREAD_PRIORITY_NORMAL, body));
    CTuneRun::StopRunsOn(kCurrentBoard, 1, STOP_KILL);
    EXPECT_FALSE(run->Cancelled()) << "a stop of another axis ended the run";
    EXPECT_EQ(CTuneRun::BusyAxis(kCurrentBoard), 2u);
    EXPECT_EQ(CTuneRun::BusyAxis(kCurrentBoard + 1), 0u);
    CTuneRun::StopRunsOn(kCurrentBoard, 2, STOP_KILL);
    ASSERT_EQ(qvmcdrev::drev_stop_motion(kCurrentBoard, 2, STOP_KILL, 0), 0);
    JoinLastWorker();
    EXPECT_TRUE(run->Cancelled());
    EXPECT_TRUE(sim::motion::probe(*board, 2).motor_off) << "the start the worker sent after the kill outlived it";
    EXPECT_EQ(CTuneRun::BusyAxis(kCurrentBoard), 0u);
    TakeNotices();
    run->TakeResults();

    // The progress window's Stop: a halt, sent again at the end (the axis held, not killed).
    board->set_logging(true);
    board->clear_logs();
    ASSERT_TRUE(run->Start(inputs, THREAD_PRIORITY_NORMAL, [](CTuneWorker& w) {
        w.Stage(IDS_TUNE_ACQUIRING);
        plat::user::tap_key(VK_ESCAPE);
        while (!w.Cancelled()) w.Sleep(5);
    }));
    JoinLastWorker();
    std::vector<std::uint16_t> stops;
    for (const auto& p : board->packet_log())
        if (p.command() == 384 && p.resource() == 2 && p.words.size() > 2) stops.push_back(p.words[2]);
    EXPECT_EQ(stops, (std::vector<std::uint16_t>{STOP_HALT, STOP_HALT}));
    board->set_logging(false);
    board->clear_logs();
    TakeNotices();
    run->TakeResults();
    board->set_power_up_reset(true);
}

}  // namespace
}  // namespace qvmcdialogtest
