// The Auto Tune page (the Servo Tune item's Main tab) through the explorer host, on a machine
// of its own: board 1 a default PCI-H594, board 2 the same with a motor on axis 1 that barely
// moves (gain 1e-9), a slow one on axis 2 (mechanical pole 10 rad/s) and one a thousand times
// the default's velocity gain on axis 3. Both boards are initialised from their settings;
// the warning before a run is answered by the plug-in's hook; runs go in manual time.
#include <gtest/gtest.h>

#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../support/machine_file.h"
#include "auto_tune_checks.h"
#include "com/axhost.h"
#include "drev_binding.h"
#include "gdi/gdi_testing.h"
#include "hosted_kq.h"
#include "kqcontrols.h"
#include "math/servo_tune_words.h"
#include "mfc/afx_testing.h"
#include "servo_tune_fixture.h"
#include "settings/binding.h"
#include "testing/auto_tune_testing.h"
#include "tuning/tuning_math.h"
#include "win32/ui_testing.h"
#include "workers/auto_tune_run.h"
#include "../support/library_reads.h"
#include "../support/readout_agreement.h"
#include "../support/text_fit.h"

namespace qvmccalibrationtest {
namespace {

constexpr int kAutoTuneButton = 9018;

// One file per process: test processes run side by side.
std::string AutoTuneMachinePath() {
    return MachineFilePath("qvmc_auto_tune_machine");
}

class AutoTunePage : public ServoTuneThroughExplorer {
protected:
    void SetUp() override {
        // Read once, at the process's first device open.
        std::ofstream(AutoTuneMachinePath()) << R"({"boards": [
            {"board": 1, "model": "pci-h594", "params": {"type": 28, "axes": 4}},
            {"board": 2, "model": "pci-h594", "description": "PCI-H594",
             "params": {"type": 28, "axes": 4, "mem0": "0xFEBFD000", "mem1": "0xFD000000",
                        "axis1": {"gain": 1e-9}, "axis2": {"tau": 0.1}, "axis3": {"gain": 1e7},
                        "axis4": {"gain": 1e6}}},
            {"board": 3, "model": "pci-h574", "description": "PCI-H574",
             "params": {"type": 29, "axes": 4, "mem0": "0xFEBFB000"}}]})";
        setenv("QV_MACHINE", AutoTuneMachinePath().c_str(), 1);
        ServoTuneThroughExplorer::SetUp();
        if (HasFatalFailure()) return;
        auto get = reinterpret_cast<QvmcAutoTuneTestHooksFn>(GetProcAddress(plugin, QVMC_AUTO_TUNE_TEST_HOOKS));
        ASSERT_NE(get, nullptr);
        tune_ = get();
        for (int32_t b : {1, 2}) {
            ASSERT_EQ(qvmcdrev::drev_initialize_controller(b, nullptr), 0) << b;
            sim::Board* board = Sim(b);
            ASSERT_NE(board, nullptr);
            board->set_logging(true);
            board->clear_logs();
        }
        store->journal_clear();
        tune_->answer_warnings(IDOK);
    }
    void TearDown() override {
        plat::mfc::hold_workers(false);
        if (tune_) tune_->answer_warnings(0);
        ServoTuneThroughExplorer::TearDown();
        // Every worker's thread joined, ended ones too: none is left to outlive the test.
        for (const auto& w : plat::mfc::workers()) plat::mfc::join_worker(w.serial);
        std::remove(AutoTuneMachinePath().c_str());
    }

    static sim::Board* Sim(int32_t board) { return dynamic_cast<sim::Board*>(plat::kernel::pnp::model(board)); }

    // Shows the Servo Tune item of `board` and finds its Main page.
    void Open(int32_t board = 1) {
        board_ = board;
        const auto nodes = Nodes(KXS_CLASS_SERVO_TUNE);
        ASSERT_GE(nodes.size(), static_cast<std::size_t>(board));
        ASSERT_EQ(explorer->select(nodes[static_cast<std::size_t>(board - 1)]), S_OK);
        ASSERT_FALSE(explorer->views().empty());
        display_ = explorer->display(0, nullptr);
        displays_.clear();
        for (std::size_t i = 0; i < explorer->views().size(); ++i) displays_.push_back(explorer->display(i, nullptr));
        plat::user::pump_until_idle();
        page_ = Page().page;
        ASSERT_NE(page_, nullptr);
        ShowWindow(explorer->window(), SW_SHOW);
        MoveWindow(display_, 0, 0, 500, 425, TRUE);
        plat::user::pump_until_idle();
    }
    AutoTunePageState Page() {
        AutoTunePageState s{};
        EXPECT_TRUE(tune_->page_state(display_, &s));
        return s;
    }

    // The hosted KQ control `id` of the page.
    CKqObject Control(int id) {
        return HostedKqControl(page_, id);
    }
    double Value(int id, DISPID property = kKqNumEditValue) {
        double v = -1;
        Control(id).GetDouble(property, &v);
        return v;
    }
    std::string Text(int id) {
        char text[256] = {};
        GetDlgItemTextA(page_, id, text, sizeof text);
        return text;
    }
    std::vector<std::string> Items(int combo) {
        std::vector<std::string> items;
        const int n = static_cast<int>(SendDlgItemMessageA(page_, combo, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            char text[256] = {};
            SendDlgItemMessageA(page_, combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
            items.push_back(text);
        }
        return items;
    }
    // Chooses axis `index` (from 0) in the page's axis list, as the user does.
    void ChooseAxis(int index) {
        SendDlgItemMessageA(page_, 9038, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        SendMessageA(page_, WM_COMMAND, MAKEWPARAM(9038, CBN_SELCHANGE), reinterpret_cast<LPARAM>(GetDlgItem(page_, 9038)));
        plat::user::pump_until_idle();
    }
    // A run started by the button, its worker held and stepped sleep by sleep, `between`
    // acting on the board before each goes on; then the run's end is waited for.
    void RunStepped(const std::function<void(int sleeps)>& between) {
        plat::mfc::hold_workers(true);
        Click(kAutoTuneButton);
        const auto worker = plat::mfc::last_worker();
        ASSERT_TRUE(worker.has_value());
        qvmcautotunetest::StepWorkerThrough(worker->serial, between);
        WaitForRun();
    }
    // The figures a Step Response page shows: settling, rise, peak time and overshoot.
    struct ShownFigures {
        double settling, rise, peak, overshoot;
    };
    ShownFigures StepFiguresShown(HWND page) {
        const auto value = [page](int id) {
            double v = -1;
            HostedKqControl(page, id).GetDouble(kKqNumEditValue, &v);
            return v;
        };
        return {value(9108), value(9109), value(9117), value(9110)};
    }
    // The page dialog of the view `index`.
    HWND PageOf(std::size_t index, int control) {
        for (HWND child = GetWindow(displays_[index], GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
            if (GetDlgItem(child, control)) return child;
        return nullptr;
    }
    // A click on the centre of the page's control `id`.
    void Click(int id) {
        HWND control = GetDlgItem(page_, id);
        RECT r{};
        GetClientRect(control, &r);
        POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ClientToScreen(control, &at);
        plat::user::move_pointer(at.x, at.y);
        plat::user::pump_until_idle();
        plat::user::click();
        plat::user::pump_until_idle();
    }
    // Pumps the page's thread until the run has ended and its results are taken. Once the
    // worker has slept `searchFrom` times (its gain search takes no sleeps) the clock is moved
    // on a second at a time, as time would pass while it searches.
    // Starts a run with its worker held and steps it into the recording: its lead, the
    // step's settling and a hundred samples. The worker stays held there.
    void StartHeldIntoTheRecording() {
        plat::mfc::hold_workers(true);
        Click(kAutoTuneButton);
        const auto worker = plat::mfc::last_worker();
        ASSERT_TRUE(worker.has_value());
        for (int i = 0; i < 107 && plat::mfc::wait_until_held(worker->serial); ++i)
            plat::mfc::step_worker(worker->serial);
        ASSERT_TRUE(Page().busy);
    }
    void WaitForRun(std::uint64_t searchFrom = 0) {
        const auto start = std::chrono::steady_clock::now();
        const auto worker = plat::mfc::last_worker();
        while (Page().busy && std::chrono::steady_clock::now() - start < std::chrono::seconds(120)) {
            plat::user::pump_until_idle();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const auto now = worker ? plat::mfc::worker(worker->serial) : std::nullopt;
            if (searchFrom && now && !now->ended && now->sleeps >= searchFrom) plat::Clock::advance(1'000'000);
        }
        EXPECT_FALSE(Page().busy) << "the run did not end";
        plat::user::pump_until_idle();
    }
    // The notices of one kind the item broadcast, with the step responses' samples copied
    // while their records lived.
    void RecordSteps() {
        site->answer = [this](const Notice& n) {
            if (n.message == WM_SERVOTUNE_STEPRESPONSE) {
                const auto* d = reinterpret_cast<const StepResponseData*>(n.wParam);
                steps_.emplace_back(d->samples, d->samples + d->sampleCount);
                stepSizes_.push_back(d->stepSize);
                stepTimes_.push_back(d->stepAtMs);
            } else if (n.message == WM_SERVOTUNE_SETGAINS) {
                announced_.push_back(*reinterpret_cast<const ServoTuneGains*>(n.wParam));
            }
        };
    }
    // Every whole gain set the board was sent for axis 1, as words.
    std::vector<std::vector<std::uint16_t>> GainLoads() { return qvmcautotunetest::GainWordLoads(Sim(board_), 1); }
    static std::vector<std::uint16_t> WordsOf(const ServoTuneGains& g) { return qvmcautotunetest::GainWordsOf(g); }
    // What the store's journal shows of gains stored: writes of the gains, the smoothness,
    // the method and the save-state mark, and saves (the other pages' own writes left out).
    std::vector<std::string> Journal() {
        std::vector<std::string> lines;
        for (uint32_t i = 0; i < store->journal_size(); ++i) {
            char line[200];
            store->journal_line(i, line, sizeof line);
            unsigned board = 0, resource = 0, attribute = 0;
            const std::string text = line;
            const bool set = std::sscanf(line, "Set%*3s(%u,%u,%u,", &board, &resource, &attribute) == 3;
            const bool tuning = (attribute >= SETTING_KP && attribute <= SETTING_AFF) ||
                                attribute == SETTING_TUNE_SMOOTHNESS || attribute == SETTING_TUNE_METHOD ||
                                attribute == SETTING_SAVE_STATE;
            if ((set && tuning) || text.rfind("Save", 0) == 0) lines.push_back(text);
        }
        return lines;
    }
    void Picture(const std::string& name) {
        plat::user::pump_until_idle();
        const auto image = plat::gdi::render_window(display_);
        auto dir = std::filesystem::path(::testing::TempDir()) / "calibration_pages";
        if (const char* wanted = std::getenv("QV_PAGE_PNG_DIR")) dir = wanted;
        std::filesystem::create_directories(dir);
        plat::gdi::write_png(image, (dir / name).string());
    }

    const QvmcAutoTuneTestHooks* tune_ = nullptr;
    int32_t board_ = 1;
    HWND display_ = nullptr;
    HWND page_ = nullptr;
    std::vector<HWND> displays_;
    std::vector<std::vector<double>> steps_;
    std::vector<double> stepSizes_;
    std::vector<double> stepTimes_;
    std::vector<ServoTuneGains> announced_;
};

using qvmcautotunetest::FiguresOf;
using qvmcautotunetest::StepFigures;

TEST_F(AutoTunePage, TheMainTabShowsTheBoardsAxesAutomaticTuningHalfwaySlidesAndHalfARevolution) {
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_EQ(Text(9021), "PCI-H594");
    EXPECT_EQ(Items(9038).size(), 4u);
    EXPECT_EQ(SendDlgItemMessageA(page_, 9038, CB_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(Items(9041), (std::vector<std::string>{"Automatic", "Manual"}));
    EXPECT_EQ(SendDlgItemMessageA(page_, 9041, CB_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(Value(9013, kKqSlideValue), 0.5);
    EXPECT_EQ(Value(9012, kKqSlideValue), 0.5);
    EXPECT_EQ(Value(9048), 50);
    EXPECT_EQ(Value(9049), 50);
    EXPECT_EQ(Value(9050), 1000) << "half of 2000 counts per revolution";
    EXPECT_EQ(IsDlgButtonChecked(page_, 9031), BST_CHECKED);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page_, kAutoTuneButton)));
    // A poll has run: the board is ready and the axis at rest.
    plat::Clock::advance(150'000);
    plat::user::pump_until_idle();
    EXPECT_EQ(Text(9039), "Successful (No Errors)");
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(page_, 9039)));
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(page_, 9036)));
    EXPECT_EQ(Page().gainRateRatio, 0.005 * 4 / 0.00025) << "four enabled axes, 250 us servo tick";
    EXPECT_EQ(testsupport::clipped_texts(page_), std::vector<std::string>{}) << "every text shows whole";
    Picture("auto_tune_main.png");
}

TEST_F(AutoTunePage, AutoTuneOnAxisOneDampsTheStepAndSendsStoresAndShowsTheGains) {
    ASSERT_NO_FATAL_FAILURE(Open());
    RecordSteps();
    plat::mfc::hold_workers(true);  // held at its first sleep, so the run is seen going
    Click(kAutoTuneButton);
    const auto worker = plat::mfc::last_worker();
    ASSERT_TRUE(worker.has_value());
    EXPECT_EQ(worker->asked_priority, THREAD_PRIORITY_TIME_CRITICAL);
    EXPECT_TRUE(Page().busy);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page_, 9038))) << "the axis list is locked while the run goes";
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page_, 9041)));
    plat::mfc::hold_workers(false);
    WaitForRun();
    EXPECT_EQ(Page().errorCode, 0);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page_, 9038)));

    ASSERT_EQ(steps_.size(), 2u) << "the recording's step and the tuned loop's";
    ASSERT_EQ(announced_.size(), 1u);
    // Half a revolution, less the settled band that keeps it inside the following-error limit;
    // then the check's small step, its proportional word within half the DAC's range.
    EXPECT_EQ(stepSizes_[0], 980);
    EXPECT_GE(stepSizes_[1], 20);
    EXPECT_LE(stepSizes_[1] * announced_[0].proportionalGain, 32767 / 2);
    // Each with the tick its loop took the step at, 20 ms into its recording.
    for (double at : stepTimes_) {
        EXPECT_GE(at, 20.0);
        EXPECT_LE(at, 21.0);
    }
    // The status line says how the gains came out on the board's loop.
    char status[160] = {};
    GetDlgItemTextA(page_, 9039, status, sizeof status);
    // The phase margin with the crossover it is read at, then the gain margin.
    double phase = 0, crossover = 0, gain = 0;
    ASSERT_EQ(std::sscanf(status, "Tuned: %lf degrees phase margin at %lf rad/s, %lf dB gain margin", &phase,
                          &crossover, &gain),
              3)
        << status;
    EXPECT_NEAR(phase, 60, 2) << status;
    EXPECT_GT(crossover, 100) << status;
    EXPECT_GT(gain, 6) << status;
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(page_, 9039)));
    EXPECT_EQ(Page().statusIcon, 1) << "the success icon beside it";
    // The check step settled: its last second within its band of the step.
    const double band = std::max(1.0, 0.02 * stepSizes_[1]);
    for (std::size_t k = steps_[1].size() - 333; k < steps_[1].size(); ++k)
        EXPECT_LE(std::fabs(steps_[1][k] - stepSizes_[1]), band) << "sample " << k;

    const ServoTuneGains& g = announced_[0];
    EXPECT_EQ(g.answered, 1);
    EXPECT_GT(g.proportionalGain, 0);
    // The Control Loop page shows them: it answers the gains question with them.
    ServoTuneGains shown{};
    ASSERT_EQ(servo_->request(display_, ServoTuneRequest::QueryGains, reinterpret_cast<intptr_t>(&shown)), S_OK);
    EXPECT_EQ(shown.answered, 1);
    EXPECT_EQ(shown.proportionalGain, g.proportionalGain);
    EXPECT_EQ(shown.integralGain, g.integralGain);
    EXPECT_EQ(shown.derivativeGain, g.derivativeGain);
    EXPECT_EQ(shown.derivativeSamplingPeriod, g.derivativeSamplingPeriod);
    // The store holds them, with method 0 and the slide's smoothness; the board runs them.
    const ServoTuneGains stored = StoredServoGains(board_, 1);
    EXPECT_EQ(stored.proportionalGain, g.proportionalGain);
    EXPECT_EQ(stored.integralGain, g.integralGain);
    EXPECT_EQ(stored.derivativeGain, g.derivativeGain);
    EXPECT_EQ(stored.derivativeSamplingPeriod, g.derivativeSamplingPeriod);
    const auto journal = Journal();
    ASSERT_EQ(journal.size(), 11u) << "seven gains, smoothness, method, mark and save";
    EXPECT_EQ(journal[7], "SetF64(1,1,143,0.5)=0");
    EXPECT_EQ(journal.back(), "Save(1)=0");
    uint32_t method = 9;
    EXPECT_EQ(qvmcinit::get_u32(1, 1, SETTING_TUNE_METHOD, &method), 0);
    EXPECT_EQ(method, 0u);
    ASSERT_FALSE(GainLoads().empty());
    EXPECT_EQ(GainLoads().back(), WordsOf(g));
    // The Main page answers for the axis: its gains record and its loop model.
    ServoTuneGains tuned{};
    tuned.answered = 0;
    ASSERT_EQ(servo_->request(displays_[4], ServoTuneRequest::QueryTunedGains, reinterpret_cast<intptr_t>(&tuned)), S_OK);
    EXPECT_EQ(tuned.proportionalGain, g.proportionalGain);
    TransferFunction plant{};
    ASSERT_EQ(servo_->request(displays_[3], ServoTuneRequest::QueryPlant, reinterpret_cast<intptr_t>(&plant)), S_OK);
    EXPECT_GT(plant.denominatorCount, 0);
}

TEST_F(AutoTunePage, WithTheSaveBoxClearedTheBoardGetsTheGainsAndTheStoreNothing) {
    ASSERT_NO_FATAL_FAILURE(Open());
    RecordSteps();
    Click(9031);
    EXPECT_EQ(IsDlgButtonChecked(page_, 9031), BST_UNCHECKED);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page_, 9059))) << "the label follows the box";
    Click(kAutoTuneButton);
    WaitForRun();
    ASSERT_EQ(announced_.size(), 1u);
    ASSERT_FALSE(GainLoads().empty());
    EXPECT_EQ(GainLoads().back(), WordsOf(announced_[0]));
    EXPECT_TRUE(Journal().empty());
}

// A Kill of the item during the recording stops the run: the status line says so and that
// the axis keeps its gains, no box or error code says more, and the board has the gains the
// run started from; nothing is stored.
TEST_F(AutoTunePage, AKillDuringTheRecordingStopsTheRunAndSaysSoWithTheBoardsGainsAsBefore) {
    ASSERT_NO_FATAL_FAILURE(Open());
    RecordSteps();
    const ServoTuneGains before = StoredServoGains(board_, 1);
    ASSERT_NO_FATAL_FAILURE(StartHeldIntoTheRecording());
    ASSERT_EQ(Exec(kServoKill), S_OK);
    plat::mfc::hold_workers(false);
    WaitForRun();
    EXPECT_EQ(Page().errorCode, 0) << "no error shown";
    EXPECT_EQ(Text(9039), "Auto Tune stopped: the axis keeps its gains");
    EXPECT_EQ(Page().statusIcon, 0) << "a stop stands with no icon, neither failure nor success";
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(page_, 9039)));
    EXPECT_EQ(testsupport::clipped_texts(page_), std::vector<std::string>{}) << "the line shows whole";
    Picture("auto_tune_stopped.png");
    EXPECT_TRUE(plat::user::shown_message_boxes().empty());
    EXPECT_TRUE(steps_.empty());
    EXPECT_TRUE(announced_.empty());
    EXPECT_TRUE(Journal().empty());
    ASSERT_FALSE(GainLoads().empty());
    EXPECT_EQ(GainLoads().back(), WordsOf(before)) << "the gains the run started from";
}

// The stop command kills the axis on the board and then cancels the run: a worker that
// reads the killed axis between the two ends the run as killed, and the page, which takes
// the run's results only once the command has returned, says it was stopped, not that a
// following error killed it.
TEST_F(AutoTunePage, AKillTheRunSeesBeforeItIsCancelledIsSaidAsAStop) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(StartHeldIntoTheRecording());
    // The kill reaching the board, and the run reading it and ending, its results untaken...
    ASSERT_EQ(qvmcdrev::drev_stop_motion(1, 1, STOP_KILL, 0), 0);
    plat::mfc::join_worker(plat::mfc::last_worker()->serial);
    // ...before the stop command's cancel: the page takes them after it.
    plat::user::answer_next_message_box(IDOK);
    ASSERT_EQ(Exec(kServoKill), S_OK);
    WaitForRun();
    EXPECT_TRUE(plat::user::shown_message_boxes().empty()) << "the user's kill said as a following error";
    EXPECT_EQ(Page().errorCode, 0) << "no error shown";
    EXPECT_EQ(Text(9039), "Auto Tune stopped: the axis keeps its gains");
    plat::user::reset_answers();
}

// Each refusal through the page: its box says why and what to try, whole and once; the
// status line names it (never success) until the next run or axis; no error code, nothing
// stored, and the board keeps the gains it started from.
TEST_F(AutoTunePage, EachRefusalIsSaidWholeInItsBoxAndNamedInTheStatusLine) {
    using qvmcautotunetest::ShiftEncoder;
    // Shifts axis 1's encoder by `counts` 100 sleeps into the run's first step after a whole
    // gain set (`afterGains`: the check's) or at all, and back 100 sleeps later.
    const auto shiftInto = [this](bool afterGains, std::int32_t counts) {
        return qvmcautotunetest::ShiftIntoStep(Sim(board_), board_, afterGains, counts);
    };
    // Shifts axis 1's encoder by `counts` 100 sleeps into each step the run takes.
    const auto everyStep = [this](std::int32_t counts) {
        return [this, counts, since = -1](int) mutable {
            for (std::int32_t step : qvmcautotunetest::StepCommands(Sim(board_), 1))
                if (step != 0) since = 0;
            Sim(board_)->clear_logs();
            if (since >= 0 && ++since == 100) ShiftEncoder(board_, 1, counts);
        };
    };
    struct Case {
        const char* what;
        int32_t board;
        int axis;  // in the list, from 0
        std::function<void()> before, after;
        std::function<void(int sleeps)> disturb;
        const char* line;
        const char* text;
    };
    const auto none = [] {};
    using qvmcautotunetest::AtCheck;
    using qvmcautotunetest::CheckMoment;
    const Case cases[] = {
        {"a motor that does not move", 2, 0, none, none, {}, "No gains: the axis did not move",
         "Auto Tune proposes no gains: the axis did not move during the recorded step. Check that the drive is enabled "
         "and that the motor can move, then run Auto Tune again. The axis keeps its gains."},
        {"a servo period the store cannot give", 1, 0,
         [this] {
             ASSERT_EQ(store->inject_fault(6, 1, 1, SETTING_LOOP_UPDATE_PERIOD, -4, -1), 0);
             ASSERT_TRUE(tune_->reload_board(display_));
         },
         [this] {
             store->clear_faults();
             ASSERT_TRUE(tune_->reload_board(display_));
         },
         {}, "No gains: the servo period is not known",
         "Auto Tune proposes no gains: the servo period of the axis is not known. Check the loop update period and "
         "that the axis is enabled in the Initialization Settings. The axis keeps its gains."},
        {"a following-error limit below the step", 1, 0,
         [] { ASSERT_EQ(qvmcdrev::drev_load_follow_err(1, 1, 400, 0xFF), 0); },
         [] { ASSERT_EQ(qvmcdrev::drev_load_follow_err(1, 1, 1000, 0xFF), 0); }, {}, "No gains: the axis was killed",
         "Auto Tune proposes no gains: the axis was killed during the recorded step, its loop swinging its following "
         "error past the limit. Raise the following error limit (at most 32767), so that Auto Tune can calm the loop "
         "with lower gains, then run Auto Tune again. The axis keeps its gains and stays killed."},
        {"no Kp maximum", 1, 0,
         [this] {
             ASSERT_EQ(store->inject_fault(9, 1, 1, SETTING_KP, -4, -1), 0);
             ASSERT_TRUE(tune_->reload_board(display_));
         },
         [this] {
             store->clear_faults();
             ASSERT_TRUE(tune_->reload_board(display_));
         },
         {}, "No gains: none keeps the safe margins",
         "Auto Tune proposes no gains: no gains keep this axis stable with 45 degrees of phase margin and 6 dB of gain "
         "margin at its servo tick. Try a shorter loop update period, a smoother control type, or higher gain maxima. "
         "The axis keeps its gains."},
        {"an axis too fast for its servo tick, with no following-error limit: it hums at every gain", 2, 2,
         [] { ASSERT_EQ(qvmcdrev::drev_load_follow_err(2, 3, 0, 0xFF), 0); },
         [] { ASSERT_EQ(qvmcdrev::drev_load_follow_err(2, 3, 1000, 0xFF), 0); }, {},
         "No gains: the axis never came to rest",
         "Auto Tune proposes no gains: the axis did not come to rest while held in place. Stop whatever moves it (a "
         "move, another program), then run Auto Tune again; if it hums on its own, shorten the loop update period. "
         "The axis keeps its gains."},
        {"an axis that swings away in every recorded step, with no following-error limit", 1, 0,
         [] { ASSERT_EQ(qvmcdrev::drev_load_follow_err(1, 1, 0, 0xFF), 0); },
         [] { ASSERT_EQ(qvmcdrev::drev_load_follow_err(1, 1, 1000, 0xFF), 0); }, everyStep(600),
         "No gains: the axis oscillates at any gain",
         "Auto Tune proposes no gains: the axis oscillates under the board's loop even at the lowest gain, its servo "
         "tick too slow for it. Shorten the loop update period in the Initialization Settings, then run Auto Tune "
         "again. The axis keeps its gains."},
        {"an axis pushed aside during its recorded step", 1, 0, none, none, shiftInto(false, 300),
         "No gains: the step follows no servo axis",
         "Auto Tune proposes no gains: the recorded step does not follow a motor under the board's loop: something "
         "moved or held the axis during the step. Free the axis of whatever moves or holds it, then run Auto Tune "
         "again. The axis keeps its gains."},
        {"gains that run away in their check step", 1, 0, none, none, shiftInto(true, 600),
         "No gains: they failed their check step",
         "Auto Tune proposes no gains: the gains it designed ran away, oscillated or did not settle in their own check "
         "step, or the axis did not come back to rest after it, so they were taken back and nothing was stored. Tune "
         "this axis on the Control Loop page. The axis keeps its gains."},
        {"gains killed in their check step", 1, 0, none,
         [] { ASSERT_EQ(qvmcdrev::drev_load_follow_err(1, 1, 1000, 0xFF), 0); },
         AtCheck(Sim(1), 1, CheckMoment::Stepped, 0,
                 [](int since) {
                     if (since == 0) {
                         ASSERT_EQ(qvmcdrev::drev_load_follow_err(1, 1, 5, 0xFF), 0);
                     }
                 }),
         "No gains: killed in their check step",
         "Auto Tune proposes no gains: the board killed the axis in the check step of the gains it designed, its "
         "following error past the limit, so they were taken back and nothing was stored. Start the axis again, then "
         "tune it on the Control Loop page from lower gains. The axis keeps its gains and stays killed."},
        {"an axis that takes its check step otherwise than its model", 1, 0, none, none,
         AtCheck(Sim(1), 1, CheckMoment::Stepped, 30,
                 [](int since) {
                     if (since == 0) qvmcautotunetest::ShiftEncoder(1, 1, 4);
                     if (since == 50) qvmcautotunetest::ShiftEncoder(1, 1, -4);
                 }),
         "No gains: the axis is not as modelled",
         "Auto Tune proposes no gains: the axis took the small check step of the gains it designed otherwise than the "
         "model fitted to its recording foretells, so the model does not hold on this axis (its drive may lag or reach "
         "the motor late) and the gains were taken back; nothing was stored. Tune this axis on the Control Loop page, "
         "from lower gains, watching its steps on the Step Response page. The axis keeps its gains."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(Open(c.board));
        ChooseAxis(c.axis);
        ASSERT_NO_FATAL_FAILURE(c.before());
        const ServoTuneGains before = StoredServoGains(board_, static_cast<uint32_t>(c.axis + 1));
        announced_.clear();
        RecordSteps();
        Sim(c.board)->clear_logs();
        store->journal_clear();
        plat::user::reset_answers();
        plat::user::answer_next_message_box(IDOK);
        if (c.disturb) {
            ASSERT_NO_FATAL_FAILURE(RunStepped(c.disturb));
        } else {
            Click(kAutoTuneButton);
            WaitForRun();
        }
        const auto boxes = plat::user::shown_message_boxes();
        ASSERT_EQ(boxes.size(), 1u) << "said once";
        EXPECT_EQ(boxes[0].caption, "Auto Tune");
        EXPECT_EQ(boxes[0].text, c.text);
        EXPECT_EQ(Text(9039), c.line);
        EXPECT_EQ(Page().statusIcon, 2) << "the failure icon beside it";
        EXPECT_TRUE(IsWindowVisible(GetDlgItem(page_, 9039)));
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(page_, 9036)));
        EXPECT_EQ(testsupport::clipped_texts(page_), std::vector<std::string>{}) << "the line shows whole";
        EXPECT_EQ(Page().errorCode, 0);
        EXPECT_TRUE(announced_.empty());
        EXPECT_TRUE(Journal().empty()) << "nothing stored";
        const auto loads = qvmcautotunetest::GainWordLoads(Sim(c.board), c.axis + 1);
        if (!loads.empty()) {
            EXPECT_EQ(loads.back(), WordsOf(before)) << "the starting gains back";
        }
        // The status line keeps naming the refusal through the status polls.
        plat::Clock::advance(300'000);
        plat::user::pump_until_idle();
        EXPECT_EQ(Text(9039), c.line);
        ASSERT_NO_FATAL_FAILURE(c.after());
        plat::user::reset_answers();
    }
    Picture("auto_tune_refused.png");
    // Another axis: the line no longer stands for it.
    ChooseAxis(1);
    EXPECT_EQ(Text(9039), "Successful (No Errors)");
}

// The axis's model is kept for the other pages (the Bode page reads its loop off it) once
// Auto Tune's gains pass their check; gains that then fail a later run's check show the model
// wrong for the axis, and no page is offered it any longer.
TEST_F(AutoTunePage, AModelWhoseGainsFailTheirCheckIsNoLongerOffered) {
    ASSERT_NO_FATAL_FAILURE(Open());
    Click(kAutoTuneButton);
    WaitForRun();
    TransferFunction plant{};
    ASSERT_EQ(servo_->request(displays_[3], ServoTuneRequest::QueryPlant, reinterpret_cast<intptr_t>(&plant)), S_OK);
    ASSERT_GT(plant.denominatorCount, 0) << "kept after gains that passed";
    plat::user::answer_next_message_box(IDOK);
    Sim(1)->clear_logs();
    // The axis pushed 4 counts aside for 150 ms of its check step.
    const auto pushAside = [](int since) {
        if (since == 0) qvmcautotunetest::ShiftEncoder(1, 1, 4);
        if (since == 50) qvmcautotunetest::ShiftEncoder(1, 1, -4);
    };
    ASSERT_NO_FATAL_FAILURE(
        RunStepped(qvmcautotunetest::AtCheck(Sim(1), 1, qvmcautotunetest::CheckMoment::Stepped, 30, pushAside)));
    ASSERT_EQ(Text(9039), "No gains: the axis is not as modelled");
    plant = TransferFunction{};
    plant.denominatorCount = 7;
    ASSERT_EQ(servo_->request(displays_[3], ServoTuneRequest::QueryPlant, reinterpret_cast<intptr_t>(&plant)), S_OK);
    EXPECT_EQ(plant.denominatorCount, 0) << "no model after gains that failed on the axis";
    plat::user::reset_answers();
}

// A board of the older family: its run ends before it moves anything and says nothing, and
// the status line, which stands for the run from its start, claims nothing for it either.
TEST_F(AutoTunePage, ARunThatSaysNothingLeavesNoSuccessInTheStatusLine) {
    uint32_t axes = 0;
    ASSERT_EQ(qvmcinit::get_u32(3, 0, SETTING_NUM_AXES, &axes), 0);
    if (axes == 0) {
        ASSERT_EQ(qvmcinit::set_u32(3, 0, SETTING_NUM_AXES, 4), 0);
    }
    ASSERT_NO_FATAL_FAILURE(Open(3));
    EXPECT_EQ(Text(9039), "Successful (No Errors)") << "the page's own line before any run";
    RecordSteps();
    const uint32_t warnings = tune_->answer_warnings(IDOK);
    Click(kAutoTuneButton);
    WaitForRun();
    EXPECT_EQ(tune_->answer_warnings(IDOK), warnings + 1) << "the run was started";
    EXPECT_TRUE(steps_.empty() && announced_.empty()) << "it said nothing";
    EXPECT_EQ(Text(9039), "");
    EXPECT_EQ(Page().statusIcon, 0);
    EXPECT_EQ(Page().errorCode, 0);
    EXPECT_TRUE(plat::user::shown_message_boxes().empty());
}

// A motor that does not move: its flat recording is shown without figures, each saying the
// run refused it, and no model is kept for it.
TEST_F(AutoTunePage, AnAxisThatDoesNotMoveShowsItsFlatRecordingAndKeepsNoModel) {
    ASSERT_NO_FATAL_FAILURE(Open(2));
    RecordSteps();
    plat::user::answer_next_message_box(IDOK);
    Click(kAutoTuneButton);
    WaitForRun();
    ASSERT_EQ(steps_.size(), 1u);
    double lowest = 0, highest = 0;
    for (double v : steps_[0]) {
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
    }
    EXPECT_LE(highest - lowest, 1.0) << "a flat response";
    HWND stepPage = PageOf(1, 9037);
    ASSERT_NE(stepPage, nullptr);
    for (const auto& [field, word] : {std::pair{9108, 9131}, {9109, 9132}, {9117, 9133}, {9110, 9134}}) {
        const auto shows = [stepPage](int id) {
            return (GetWindowLongPtrA(GetDlgItem(stepPage, id), GWL_STYLE) & WS_VISIBLE) != 0;
        };
        char text[32] = {};
        GetDlgItemTextA(stepPage, word, text, sizeof text);
        EXPECT_FALSE(shows(field)) << field;
        EXPECT_TRUE(shows(word)) << word;
        EXPECT_STREQ(text, "refused") << word;
    }
    TransferFunction plant{};
    ASSERT_EQ(servo_->request(displays_[3], ServoTuneRequest::QueryPlant, reinterpret_cast<intptr_t>(&plant)), S_OK);
    EXPECT_EQ(plant.denominatorCount, 0) << "no axis was identified";
    plat::user::reset_answers();
}

// On the slow axis (a mechanical pole at 10 rad/s) the check step after Auto Tune starts from
// rest, and the Step Response page's figures of it agree with those of its own Step of the
// gains proposed: overshoot within a point, rise within a sample.
TEST_F(AutoTunePage, OnASlowAxisTheCheckStepStartsFromRestAndAgreesWithThePagesOwnStep) {
    ASSERT_NO_FATAL_FAILURE(Open(2));
    ChooseAxis(1);
    RecordSteps();
    Click(kAutoTuneButton);
    WaitForRun();
    ASSERT_EQ(Page().errorCode, 0);
    ASSERT_EQ(steps_.size(), 2u);
    ASSERT_EQ(announced_.size(), 1u);
    const std::vector<double>& check = steps_[1];
    const double band = std::max(1.0, 0.02 * stepSizes_[1]);
    ASSERT_GE(stepTimes_[1], 20.0);
    EXPECT_LT(stepTimes_[1], 21.0);
    for (std::size_t k = 0; k * 5 < stepTimes_[1]; ++k) EXPECT_LE(std::fabs(check[k]), band) << "at rest: sample " << k;
    HWND stepPage = PageOf(1, 9037);
    ASSERT_NE(stepPage, nullptr);
    const ShownFigures afterTune = StepFiguresShown(stepPage);
    EXPECT_GT(afterTune.overshoot, 0.0) << "the step that was made overshoots";
    EXPECT_GT(afterTune.rise, 5.0);
    // The page's own Step of the same length, with the gains the Control Loop page now shows.
    HostedKqControl(stepPage, 9049).PutDouble(kKqNumEditValue, stepSizes_[1]);
    plat::user::pump_until_idle();
    SendMessageA(stepPage, WM_COMMAND, MAKEWPARAM(9037, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(stepPage, 9037)));
    if (const auto worker = plat::mfc::last_worker()) plat::mfc::join_worker(worker->serial);
    plat::user::pump_until_idle();
    const ShownFigures own = StepFiguresShown(stepPage);
    EXPECT_NEAR(own.overshoot, afterTune.overshoot, 1.0);
    EXPECT_NEAR(own.rise, afterTune.rise, 5.0);
    std::printf("slow axis %s: after Auto Tune %.1f %% rise %.1f ms peak %.1f ms settling %.1f ms; its own Step %.1f %% "
                "rise %.1f ms peak %.1f ms settling %.1f ms\n",
                qvmcautotunetest::GainText(announced_[0]).c_str(), afterTune.overshoot, afterTune.rise, afterTune.peak,
                afterTune.settling, own.overshoot, own.rise, own.peak, own.settling);
}

// An axis a hundred times as fast as the default one, its following-error limit raised out of
// the way: the run calms the loop and proposes lowered gains, and the status line says so
// whole, the gain margin's word too.
TEST_F(AutoTunePage, ALoweredDesignIsSaidWholeInTheStatusLine) {
    ASSERT_EQ(qvmcinit::set_f64(2, 4, SETTING_FOLLOWING_ERROR, 32767), 0);
    ASSERT_EQ(qvmcdrev::drev_load_follow_err(2, 4, 32767, 0xFF), 0);
    ASSERT_NO_FATAL_FAILURE(Open(2));
    ChooseAxis(3);
    RecordSteps();
    plat::user::answer_next_message_box(IDOK);
    Click(kAutoTuneButton);
    WaitForRun();
    EXPECT_TRUE(plat::user::shown_message_boxes().empty());
    ASSERT_EQ(announced_.size(), 1u);
    const std::string line = Text(9039);
    EXPECT_EQ(line.rfind("Lowered to ", 0), 0u) << line;
    EXPECT_TRUE(line.ends_with(" dB gain margin")) << line;
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(page_, 9039)));
    EXPECT_EQ(testsupport::clipped_texts(page_), std::vector<std::string>{}) << "the line shows whole";
    plat::user::reset_answers();
}

// The explorer goes to another node while the warning is open (its frame is not the
// warning's owner when another window was active): the page is gone, object and all, when
// the warning is answered, and neither it nor a run is touched after.
TEST_F(AutoTunePage, AWarningAnsweredAfterThePageWentStartsNothing) {
    ASSERT_NO_FATAL_FAILURE(Open());
    const std::size_t workers = plat::mfc::workers().size();
    testsupport::PageLeftDuringDialog seen{explorer.get(), page_};
    const uint32_t shown = tune_->act_on_warnings(testsupport::PageLeftDuringDialog::LeaveOnWarning, &seen, IDOK);
    Click(kAutoTuneButton);
    EXPECT_EQ(tune_->answer_warnings(IDOK), shown + 1) << "the warning was shown";
    EXPECT_TRUE(seen.page_gone);
    EXPECT_EQ(plat::mfc::workers().size(), workers) << "no run started";
    EXPECT_TRUE(GainLoads().empty()) << "the axis was not touched";
}

TEST_F(AutoTunePage, AClickWhileARunGoesOrACancelledWarningStartsNothing) {
    ASSERT_NO_FATAL_FAILURE(Open());
    tune_->answer_warnings(IDCANCEL);
    const std::size_t workers = plat::mfc::workers().size();
    const uint32_t shown = tune_->answer_warnings(IDCANCEL);
    Click(kAutoTuneButton);
    EXPECT_EQ(tune_->answer_warnings(IDCANCEL), shown + 1) << "the warning was shown";
    EXPECT_FALSE(Page().busy);
    EXPECT_EQ(plat::mfc::workers().size(), workers);
    EXPECT_TRUE(GainLoads().empty()) << "the axis was not touched";

    // No axis selected: no warning, no run.
    tune_->answer_warnings(IDOK);
    SendDlgItemMessageA(page_, 9038, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    const uint32_t before = tune_->answer_warnings(IDOK);
    Click(kAutoTuneButton);
    EXPECT_EQ(tune_->answer_warnings(IDOK), before);
    EXPECT_EQ(plat::mfc::workers().size(), workers);
    SendDlgItemMessageA(page_, 9038, CB_SETCURSEL, 0, 0);

    plat::mfc::hold_workers(true);
    Click(kAutoTuneButton);
    ASSERT_TRUE(Page().busy);
    const uint32_t warned = tune_->answer_warnings(IDOK);
    Click(kAutoTuneButton);
    EXPECT_EQ(tune_->answer_warnings(IDOK), warned) << "no warning while a run goes";
    EXPECT_EQ(plat::mfc::workers().size(), workers + 1);
    // Keyboard: Alt+A presses the button, Alt+T focuses the axis list.
    const UINT pretranslate = hooks_->pretranslate_message();
    for (char key : {'A', 'T'}) {
        MSG msg{page_, WM_SYSKEYDOWN, static_cast<WPARAM>(key), 0x20000000, 0, {}};
        SendMessageA(page_, pretranslate, 0, reinterpret_cast<LPARAM>(&msg));
        plat::user::pump_until_idle();
    }
    EXPECT_EQ(GetFocus(), GetDlgItem(page_, 9038));
    EXPECT_EQ(plat::mfc::workers().size(), workers + 1) << "Alt+A while busy starts nothing";
    plat::mfc::hold_workers(false);
    Exec(kServoKill);
    WaitForRun();
}

// The keys as the explorer's message loop sends them: Alt+A presses Auto Tune, and the
// warning is answered from the keyboard.
TEST_F(AutoTunePage, AWarningCancelledByTabAndEnterStartsNothingAndEnterOnOkStartsTheRun) {
    ASSERT_NO_FATAL_FAILURE(Open());
    auto pump = [&] {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (explorer->pretranslate(&msg)) continue;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    };
    auto alt_a = [&] {
        plat::user::press_key(VK_MENU, true);
        plat::user::tap_key('A');
        plat::user::press_key(VK_MENU, false);
        pump();
    };
    Click(9050);  // the keyboard in the page
    const std::size_t workers = plat::mfc::workers().size();
    const uint32_t shown = tune_->act_on_warnings(
        [](void*) {
            plat::user::tap_key(VK_TAB);  // to Cancel
            plat::user::tap_key(VK_RETURN);
        },
        nullptr, 0);
    alt_a();
    EXPECT_EQ(tune_->answer_warnings(IDOK), shown + 1) << "the warning was shown";
    EXPECT_FALSE(Page().busy);
    EXPECT_EQ(plat::mfc::workers().size(), workers) << "no run started";
    EXPECT_TRUE(GainLoads().empty()) << "the axis was not touched";
    EXPECT_EQ(GetFocus(), GetDlgItem(page_, kAutoTuneButton));

    // Enter on OK, the warning's default button: the run goes.
    plat::mfc::hold_workers(true);
    tune_->act_on_warnings([](void*) { plat::user::tap_key(VK_RETURN); }, nullptr, 0);
    alt_a();
    EXPECT_EQ(tune_->answer_warnings(IDOK), shown + 2);
    EXPECT_TRUE(Page().busy);
    EXPECT_EQ(plat::mfc::workers().size(), workers + 1);
    plat::mfc::hold_workers(false);
    Exec(kServoKill);
    WaitForRun();
}

TEST_F(AutoTunePage, ClosingThePageMidRunReturnsWithinFiveSecondsAndTheWorkerEndsAlone) {
    ASSERT_NO_FATAL_FAILURE(Open());
    plat::mfc::hold_workers(true);
    Click(kAutoTuneButton);
    const auto worker = plat::mfc::last_worker();
    ASSERT_TRUE(worker.has_value());
    ASSERT_TRUE(plat::mfc::wait_until_held(worker->serial));
    const auto before = plat::Clock::now();
    ASSERT_EQ(explorer->select(std::nullopt), S_OK);
    plat::user::pump_until_idle();
    const auto waited = plat::Clock::now() - before;
    EXPECT_GT(waited, 5'000'000u) << "it waited for the held worker";
    EXPECT_LT(waited, 5'200'000u);
    // The page has gone: the status bar says the run stopped.
    EXPECT_EQ(explorer->status_text(), u"Auto Tune of axis 1 stopped as its page closed: the axis keeps its gains");
    plat::mfc::join_worker(worker->serial);
    EXPECT_TRUE(plat::mfc::worker(worker->serial)->ended);
    EXPECT_TRUE(Journal().empty()) << "nothing stored";
}

// Another item chosen while the run records: the run ends at once, the board gets the gains
// it started from back, nothing is stored, and the status bar says the run was stopped.
TEST_F(AutoTunePage, ChoosingAnotherItemMidRunStopsItWithTheGainsAsTheyWere) {
    ASSERT_NO_FATAL_FAILURE(Open());
    const ServoTuneGains before = StoredServoGains(board_, 1);
    ASSERT_NO_FATAL_FAILURE(StartHeldIntoTheRecording());
    plat::mfc::hold_workers(false);
    const auto others = Nodes(KXS_CLASS_SERVO_TUNE);
    ASSERT_GE(others.size(), 2u);
    ASSERT_EQ(explorer->select(others[1]), S_OK);
    plat::user::pump_until_idle();
    EXPECT_EQ(explorer->status_text(), u"Auto Tune of axis 1 stopped as its page closed: the axis keeps its gains");
    EXPECT_EQ(plat::mfc::running_workers(), 0u) << "the run ended with its page";
    ASSERT_FALSE(GainLoads().empty());
    EXPECT_EQ(GainLoads().back(), WordsOf(before)) << "the gains the run started from";
    EXPECT_TRUE(Journal().empty()) << "nothing stored";
}

TEST_F(AutoTunePage, UntunedAxesAnswerNoModelAndEmptyGainsAndTheArraysFollowTheAxisCount) {
    ASSERT_NO_FATAL_FAILURE(Open());
    TransferFunction plant{};
    plant.denominatorCount = 7;
    ASSERT_EQ(servo_->request(displays_[3], ServoTuneRequest::QueryPlant, reinterpret_cast<intptr_t>(&plant)), S_OK);
    EXPECT_EQ(plant.denominatorCount, 0);
    ServoTuneGains tuned{1, 2, 3, 4, 5, 6, 7, 8, 0};
    ASSERT_EQ(servo_->request(displays_[4], ServoTuneRequest::QueryTunedGains, reinterpret_cast<intptr_t>(&tuned)), S_OK);
    EXPECT_EQ(tuned.proportionalGain, 0);
    EXPECT_EQ(tuned.velocityGain, 0);
    EXPECT_EQ(tuned.answered, 0) << "the Control Loop page then shows the stored gains";
    // Apply All takes the current gains as every axis's record.
    ASSERT_EQ(servo_->request(displays_[4], ServoTuneRequest::AnnounceGainsApplied, 1), S_OK);
    ASSERT_EQ(servo_->request(displays_[4], ServoTuneRequest::QueryTunedGains, reinterpret_cast<intptr_t>(&tuned)), S_OK);
    EXPECT_EQ(tuned.proportionalGain, 30) << "the stored Kp";
    EXPECT_EQ(tuned.integrationLimit, 1000);

    EXPECT_EQ(Page().axisArrays, 5u);
    ASSERT_EQ(store->inject_u32(1, 0, SETTING_NUM_AXES, 2, -1), 0);
    ASSERT_TRUE(tune_->reload_board(display_));
    EXPECT_EQ(Page().axisCount, 2u);
    EXPECT_EQ(Page().axisArrays, 3u);
    EXPECT_EQ(Items(9038).size(), 2u);
    store->clear_faults();
    ASSERT_TRUE(tune_->reload_board(display_));
    EXPECT_EQ(Page().axisArrays, 5u);
    SendDlgItemMessageA(page_, 9038, CB_SETCURSEL, 3, 0);
    ASSERT_EQ(servo_->request(displays_[4], ServoTuneRequest::QueryTunedGains, reinterpret_cast<intptr_t>(&tuned)), S_OK);
    EXPECT_EQ(tuned.proportionalGain, 0) << "an axis that came back starts empty";
}

TEST_F(AutoTunePage, TheSlidesAlwaysAddUpToOneAndANudgeNeverLeavesZeroToOne) {
    ASSERT_NO_FATAL_FAILURE(Open());
    // Drag the response slide's pointer to 30 %.
    HWND slide = GetDlgItem(page_, 9012);
    HWND track = GetWindow(slide, GW_CHILD);
    ASSERT_NE(track, nullptr);
    RECT r{};
    GetClientRect(track, &r);
    Click(9013);  // focus away first: the nudge arrows act on the values below
    CKqObject response = Control(9012);
    CKqObject control = Control(9013);
    // The user moves the response slide: its event reaches the page.
    POINT from{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ClientToScreen(track, &from);
    plat::user::move_pointer(from.x, from.y);
    plat::user::pump_until_idle();
    plat::user::press_button(plat::display::Button::Left, true);
    for (int dx = 0; dx > -(r.right / 2); --dx) {
        plat::user::move_pointer(from.x + dx, from.y);
        plat::user::pump_until_idle();
        double v = 0;
        response.GetDouble(kKqSlideValue, &v);
        if (v <= 0.3) break;
    }
    plat::user::press_button(plat::display::Button::Left, false);
    plat::user::pump_until_idle();
    double moved = 0, other = 0;
    response.GetDouble(kKqSlideValue, &moved);
    control.GetDouble(kKqSlideValue, &other);
    EXPECT_LT(moved, 0.5);
    EXPECT_DOUBLE_EQ(moved + other, 1.0);
    EXPECT_NEAR(Value(9049), moved * 100, 1e-9);
    EXPECT_NEAR(Value(9048), other * 100, 1e-9);
    // Nudges: the stiffer arrow to 0 and past it, the smoother arrow by 0.05.
    for (int i = 0; i < 30; ++i) Click(9054);
    EXPECT_EQ(Value(9013, kKqSlideValue), 0);
    EXPECT_EQ(Value(9012, kKqSlideValue), 1);
    EXPECT_EQ(Value(9048), 0);
    EXPECT_EQ(Value(9049), 100);
    Click(9053);
    EXPECT_NEAR(Value(9013, kKqSlideValue), 0.05, 1e-12);
    EXPECT_NEAR(Value(9049), 95, 1e-9);
    for (int i = 0; i < 30; ++i) Click(9056);
    EXPECT_EQ(Value(9012, kKqSlideValue), 1);
}

// A percentage typed into a slide's box moves its slide, within 0 to 100 %, and the other
// slide and box follow: the run tunes for the control type the page shows.
TEST_F(AutoTunePage, APercentageTypedIntoABoxMovesBothSlides) {
    ASSERT_NO_FATAL_FAILURE(Open());
    struct Case {
        int box;
        double typed, control;  // the control-type slide's value after it
    } cases[] = {{9048, 0, 0.0}, {9048, 30, 0.3}, {9049, 80, 0.2}, {9048, 150, 1.0}, {9049, -5, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.box << " typed " << c.typed);
        Control(c.box).PutDouble(kKqNumEditValue, c.typed);
        plat::user::pump_until_idle();
        EXPECT_NEAR(Value(9013, kKqSlideValue), c.control, 1e-12);
        EXPECT_NEAR(Value(9012, kKqSlideValue), 1.0 - c.control, 1e-12);
        EXPECT_NEAR(Value(9048), c.control * 100, 1e-9);
        EXPECT_NEAR(Value(9049), (1.0 - c.control) * 100, 1e-9);
    }
}

TEST_F(AutoTunePage, ThePollShowsAPowerUpBoardAndTheDirectionOfTheAxissLastMove) {
    ASSERT_NO_FATAL_FAILURE(Open());
    const auto poll = [] {
        plat::Clock::advance(300'000);
        plat::user::pump_until_idle();
    };
    const auto move = [&](int32_t target) {
        ASSERT_EQ(qvmcdrev::drev_set_op_mode(1, 1, 0), 0);
        ASSERT_EQ(qvmcdrev::drev_load_velocity(1, 1, 20000, 0xFF), 0);
        ASSERT_EQ(qvmcdrev::drev_load_acceleration(1, 1, 1, 200000, 0xFF), 0);
        ASSERT_EQ(qvmcdrev::drev_load_acceleration(1, 1, 2, 200000, 0xFF), 0);
        ASSERT_EQ(qvmcdrev::drev_load_target_pos(1, 1, target, 0xFF), 0);
        ASSERT_EQ(qvmcdrev::drev_start(1, 1, 0), 0);
        for (int i = 0; i < 10; ++i) poll();
    };
    ASSERT_NO_FATAL_FAILURE(move(-3000));
    EXPECT_EQ(Value(9014, kKqLightValue), 0) << "the last move went in reverse";
    ASSERT_NO_FATAL_FAILURE(move(3000));
    EXPECT_NE(Value(9014, kKqLightValue), 0) << "forward";
    EXPECT_EQ(Page().errorCode, 0);

    Sim(1)->set_power_up_reset(true);
    poll();
    EXPECT_EQ(Page().errorCode, -70072) << "the board is in its power-up state";
    Sim(1)->set_power_up_reset(false);
}

TEST_F(AutoTunePage, TheLastAxisChosenWhenTheAxisCountDropsGivesWayToTheFirst) {
    ASSERT_NO_FATAL_FAILURE(Open());
    SendDlgItemMessageA(page_, 9038, CB_SETCURSEL, 3, 0);
    SendMessageA(page_, WM_COMMAND, MAKEWPARAM(9038, CBN_SELCHANGE), reinterpret_cast<LPARAM>(GetDlgItem(page_, 9038)));
    plat::user::pump_until_idle();
    ASSERT_EQ(SendDlgItemMessageA(page_, 9038, CB_GETCURSEL, 0, 0), 3);
    // The board's settings change to three axes.
    ASSERT_EQ(store->inject_u32(1, 0, SETTING_NUM_AXES, 3, -1), QVMCINIT_OK);
    ASSERT_TRUE(tune_->reload_board(display_));
    EXPECT_EQ(Items(9038).size(), 3u);
    EXPECT_EQ(SendDlgItemMessageA(page_, 9038, CB_GETCURSEL, 0, 0), 0) << "axis 4 is gone";
    store->clear_faults();
}

TEST_F(AutoTunePage, ATypedDistanceIsKeptAcrossAxesAndManualTuningGreysTheAutoTuneControls) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_EQ(qvmcinit::set_f64(1, 2, SETTING_COUNTS_PER_REV, 4000), 0);
    auto choose = [this](int combo, int index) {
        SendDlgItemMessageA(page_, combo, CB_SETCURSEL, index, 0);
        SendMessageA(page_, WM_COMMAND, MAKEWPARAM(combo, CBN_SELCHANGE), reinterpret_cast<LPARAM>(GetDlgItem(page_, combo)));
        plat::user::pump_until_idle();
    };
    site->notices.clear();
    choose(9038, 1);
    EXPECT_EQ(Value(9050), 2000) << "half a revolution of axis 2 before any edit";
    bool announced = false;
    for (const Notice& n : site->notices)
        if (n.message == WM_SERVOTUNE_AXISCHANGED && n.wParam == 2) announced = true;
    EXPECT_TRUE(announced);
    Control(9050).PutDouble(kKqNumEditValue, 1234);
    plat::user::pump_until_idle();
    choose(9038, 0);
    EXPECT_EQ(Value(9050), 1234) << "the user's distance stays";

    choose(9041, 1);
    EXPECT_EQ(Text(9099), "Manually tune the axis using the Step Response and Trajectory plots.  Click on Apply to save "
                          "the control loop gains.");
    for (int id : {kAutoTuneButton, 9031, 9050, 9012, 9013, 9053}) EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page_, id))) << id;
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page_, 9038)));
    const std::size_t workers = plat::mfc::workers().size();
    const UINT pretranslate = hooks_->pretranslate_message();
    MSG msg{page_, WM_SYSKEYDOWN, 'A', 0x20000000, 0, {}};
    SendMessageA(page_, pretranslate, 0, reinterpret_cast<LPARAM>(&msg));
    plat::user::pump_until_idle();
    EXPECT_EQ(plat::mfc::workers().size(), workers) << "the greyed button's key starts nothing";
    choose(9041, 0);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page_, kAutoTuneButton)));
    Picture("auto_tune_main_axis1.png");
}

TEST_F(AutoTunePage, ALoopUpdateRateOfNineGivesAMultiplierOfThreeAndAnUnreadablePeriodNoRatio) {
    ASSERT_EQ(qvmcinit::set_f64(1, 1, SETTING_LOOP_UPDATE_PERIOD, 9), 0);
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_NEAR(Page().gainRateRatio, 0.005 * 4 / 0.0015, 1e-9) << "8 x 3 x 62.5 us";
    ASSERT_EQ(store->inject_fault(6, 1, 1, SETTING_LOOP_UPDATE_PERIOD, -4, -1), 0);
    ASSERT_TRUE(tune_->reload_board(display_));
    EXPECT_EQ(Page().gainRateRatio, 0) << "no finite ratio: Ki and Kd of a run become 0";
    store->clear_faults();
}

}  // namespace
}  // namespace qvmccalibrationtest

namespace qvmccalibrationtest {
namespace {

// The Main page's trajectory readouts agree with the motion library on each axis chosen in
// its list: at rest, while the axis moves, and at rest again once the move has ended and
// the velocity over the board's window has gone back to 0.
TEST_F(AutoTunePage, TheTrajectoryReadoutsAgreeWithTheLibraryAtRestAndWhileMovingOnEachAxis) {
    ASSERT_NO_FATAL_FAILURE(Open());
    const auto poll = [] {
        plat::Clock::advance(100'000);
        plat::user::pump_until_idle();
    };
    for (const int32_t axis : {1, 3}) {
        SendDlgItemMessageA(page_, 9038, CB_SETCURSEL, static_cast<WPARAM>(axis - 1), 0);
        SendMessageA(page_, WM_COMMAND, MAKEWPARAM(9038, CBN_SELCHANGE), reinterpret_cast<LPARAM>(GetDlgItem(page_, 9038)));
        plat::user::pump_until_idle();
        uint32_t units = 0;
        ASSERT_EQ(qvmcinit::get_u32(1, static_cast<uint32_t>(axis), SETTING_VELOCITY_UNITS, &units), 0);
        const std::vector<testsupport::Readout> readouts = {
            {"Desired Position", [&] { return Value(9047); }, [axis] { return testsupport::LibraryTargetPosition(1, axis); }},
            {"Current Position", [&] { return Value(9042); }, [axis] { return testsupport::LibraryPosition(1, axis); }},
            {"Current Velocity", [&] { return Value(9045); },
             [axis, units] { return testsupport::LibraryVelocity(1, axis, units); }},
            {"Following Error", [&] { return Value(9046); },
             [axis] { return testsupport::LibraryFollowingError(1, axis); }},
        };
        const auto agree = [&](const char* when) {
            EXPECT_EQ(testsupport::ReadoutsApart(readouts, poll), std::vector<std::string>{}) << "axis " << axis << " " << when;
        };
        agree("at rest");
        int32_t from = 0;
        ASSERT_EQ(qvmcdrev::drev_read_pos_rtn(1, axis, &from), 0);
        ASSERT_EQ(qvmcdrev::drev_set_op_mode(1, axis, 0), 0);
        ASSERT_EQ(qvmcdrev::drev_load_velocity(1, axis, 20000, 0xFF), 0);
        ASSERT_EQ(qvmcdrev::drev_load_acceleration(1, axis, 1, 200000, 0xFF), 0);
        ASSERT_EQ(qvmcdrev::drev_load_acceleration(1, axis, 2, 200000, 0xFF), 0);
        ASSERT_EQ(qvmcdrev::drev_load_target_pos(1, axis, from + (axis == 1 ? 30000 : -30000), 0xFF), 0);
        ASSERT_EQ(qvmcdrev::drev_start(1, axis, 0), 0);
        for (int i = 0; i < 5; ++i) {
            agree("while moving");
            EXPECT_NE(Value(9045), 0.0) << "axis " << axis << " moves";
        }
        for (int i = 0; i < 30; ++i) poll();
        agree("at rest after the move");
        EXPECT_EQ(Value(9045), 0.0) << "axis " << axis;
        EXPECT_EQ(Value(9042), from + (axis == 1 ? 30000 : -30000)) << "axis " << axis;
    }
}

}  // namespace
}  // namespace qvmccalibrationtest
