// Every Servo Tune run that moves the axis, stopped every way a user or the explorer stops
// it, through the explorer host on the default machine (board 1 initialised from its
// settings, in manual time): the Control Loop page shows gains and a torque offset not yet
// applied, so that the gains the axis holds are the stored ones. Each stop is said once,
// where the user sees it, claims no success and reports no failure; the board ends with the
// stored gains and offsets; nothing is stored.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "auto_tune_checks.h"
#include "calibration_resource.h"
#include "drev_binding.h"
#include "hosted_kq.h"
#include "kqcontrols.h"
#include "mfc/afx_testing.h"
#include "pages/page_control_loop.h"
#include "servo_tune_fixture.h"
#include "settings/binding.h"
#include "sim/motion/motion.h"
#include "testing/auto_tune_testing.h"
#include "win32/ui_testing.h"
#include "../support/library_reads.h"
#include "../support/readout_agreement.h"

namespace qvmccalibrationtest {
namespace {

constexpr std::size_t kMainTab = 0, kStepTab = 1, kJogTab = 2, kBodeTab = 3, kLoopTab = 4;
constexpr DISPID kLoopKp = 2;
constexpr std::uint16_t kAcquireCommand = 292, kTorqueOffsetCommand = 63, kSingleGainCommand = 385;
constexpr int kAutoTuneStatusLine = 9039;

// A run: its tab, its button and what it says when stopped on its page and when its page
// went (its own status line for Auto Tune, else the status bar).
struct StoppedRun {
    const char* name;
    std::size_t tab;
    int button;
    const char* stopped;
    const char* stoppedByLeaving;
    bool loadsTheLoopUnderTest;  // it loads the Control Loop page's gains and offsets
};
const StoppedRun kStoppedRuns[] = {
    {"AutoTune", kMainTab, 9018, "Auto Tune stopped: the axis keeps its gains",
     "Auto Tune of axis 1 stopped as its page closed: the axis keeps its gains", false},
    {"StepResponse", kStepTab, 9037, "Step Response of axis 1 stopped: the axis keeps its gains",
     "Step Response of axis 1 stopped as its page closed: the axis keeps its gains", true},
    {"Jog", kJogTab, 9068, "Jog of axis 1 stopped: the axis keeps its gains",
     "Jog of axis 1 stopped as its page closed: the axis keeps its gains", true},
    {"Bode", kBodeTab, 9048, "Bode measurement of axis 1 stopped: the axis keeps its gains",
     "Bode measurement of axis 1 stopped as its page closed: the axis keeps its gains", false},
};

void PrintTo(const StoppedRun& run, std::ostream* out) { *out << run.name; }

// The progress window's close button and Alt+F4 stop a run as its Escape does (the tune-run
// tests show the three alike); the item's Halt and Kill cancel it through the page; another
// item chosen takes the page away.
enum class StopWay { Escape, Kill, Halt, AnotherItem };
const StopWay kStopWays[] = {StopWay::Escape, StopWay::Kill, StopWay::Halt, StopWay::AnotherItem};
const char* NameOf(StopWay way) {
    switch (way) {
        case StopWay::Escape: return "Escape";
        case StopWay::Kill: return "Kill";
        case StopWay::Halt: return "Halt";
        case StopWay::AnotherItem: return "AnotherItem";
    }
    return "";
}

void PrintTo(StopWay way, std::ostream* out) { *out << NameOf(way); }

// The explorer's Servo Tune item shown, board 1 initialised, the Control Loop page's gains
// and offset under test; runs are started from their pages.
class ServoTuneRuns : public ServoTuneThroughExplorer {
protected:
    void SetUp() override {
        ServoTuneThroughExplorer::SetUp();
        if (HasFatalFailure()) return;
        auto tune = reinterpret_cast<QvmcAutoTuneTestHooksFn>(GetProcAddress(plugin, QVMC_AUTO_TUNE_TEST_HOOKS));
        ASSERT_NE(tune, nullptr);
        tune_ = tune();
        board_ = SimBoard();
        ASSERT_NE(board_, nullptr);
        ASSERT_EQ(qvmcdrev::drev_initialize_controller(1, nullptr), 0);
        tune_->answer_warnings(IDOK);
        ShowWindow(explorer->window(), SW_SHOW);
        displays_ = Show();
        ASSERT_EQ(displays_.size(), 6u);
        // Gains and an offset shown, not applied: the axis holds the stored ones.
        HWND loop = State(displays_[kLoopTab]).page;
        ASSERT_NE(loop, nullptr);
        ASSERT_EQ(HostedKqControl(loop, CControlLoopPage::kLoopControl).PutDouble(kLoopKp, 60), S_OK);
        ASSERT_EQ(HostedKqControl(loop, CControlLoopPage::kPrimaryOffset).PutDouble(kKqNumEditValue, 0.5), S_OK);
        plat::user::pump_until_idle();
        board_->set_logging(true);
        board_->clear_logs();
        store->journal_clear();
        site->notices.clear();
    }
    void TearDown() override {
        plat::mfc::hold_workers(false);
        if (tune_) tune_->answer_warnings(0);
        ServoTuneThroughExplorer::TearDown();
        for (const auto& w : plat::mfc::workers()) plat::mfc::join_worker(w.serial);
        if (board_) {
            board_->set_logging(false);
            board_->clear_logs();
            board_->set_power_up_reset(true);  // as later tests of the process expect it
        }
        plat::user::reset_answers();
    }

    // Packets of `command` sent (for axis 1, or for any resource).
    std::size_t Sent(std::uint16_t command, bool axisOne = true) const {
        std::size_t n = 0;
        for (const auto& p : board_->packet_log())
            if (p.command() == command && (!axisOne || p.resource() == 1)) ++n;
        return n;
    }
    // The torque offsets (primary, secondary) of the last load for axis 1.
    std::vector<std::uint16_t> LastTorqueOffsets() const {
        std::vector<std::uint16_t> words;
        for (const auto& p : board_->packet_log())
            if (p.command() == kTorqueOffsetCommand && p.resource() == 1 && p.words.size() >= 4)
                words.assign(p.words.begin() + 2, p.words.begin() + 4);
        return words;
    }
    // The run's progress window: a top-level window with the progress bar.
    static HWND ProgressWindow() {
        for (HWND w = GetWindow(GetDesktopWindow(), GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT))
            if (IsWindowVisible(w) && GetDlgItem(w, IDC_TUNE_PROGRESS_BAR)) return w;
        return nullptr;
    }
    // Writes of gains, the tuning's settings or the save-state mark, and saves.
    std::vector<std::string> GainsStored() const {
        std::vector<std::string> lines;
        for (const std::string& line : Journal()) {
            unsigned board = 0, resource = 0, attribute = 0;
            const bool set = std::sscanf(line.c_str(), "Set%*3s(%u,%u,%u,", &board, &resource, &attribute) == 3;
            const bool tuning = (attribute >= SETTING_KP && attribute <= SETTING_AFF) ||
                                attribute == SETTING_TUNE_SMOOTHNESS || attribute == SETTING_TUNE_METHOD ||
                                attribute == SETTING_SAVE_STATE || attribute == SETTING_TORQUE_OFFSET_PRIMARY;
            if ((set && tuning) || line.rfind("Save", 0) == 0) lines.push_back(line);
        }
        return lines;
    }
    std::string Text(HWND page, int id) const {
        char text[256] = {};
        GetDlgItemTextA(page, id, text, sizeof text);
        return text;
    }

    // Starts the run of `run` from its page and holds it once it records the axis: its
    // worker, its page and its progress window.
    void StartHeld(const StoppedRun& run, std::uint64_t* worker, HWND* page, HWND* progress) {
        ASSERT_EQ(explorer->activate_view(run.tab), S_OK);
        plat::user::pump_until_idle();
        *page = State(displays_[run.tab]).page;
        ASSERT_NE(*page, nullptr);
        plat::mfc::hold_workers(true);
        SendMessageA(*page, WM_COMMAND, MAKEWPARAM(run.button, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(*page, run.button)));
        const auto started = plat::mfc::last_worker();
        ASSERT_TRUE(started.has_value());
        *worker = started->serial;
        int sleeps = 0;
        for (int after = 0; after < 5 && sleeps < 20000 && plat::mfc::wait_until_held(*worker); ++sleeps) {
            if (Sent(kAcquireCommand, false) > 0) ++after;
            plat::mfc::step_worker(*worker);
        }
        ASSERT_TRUE(plat::mfc::wait_until_held(*worker)) << "the run ended before it was stopped";
        ASSERT_GT(Sent(kAcquireCommand, false), 0u) << "the run is recording";
        *progress = ProgressWindow();
        ASSERT_NE(*progress, nullptr);
    }

    const QvmcAutoTuneTestHooks* tune_ = nullptr;
    sim::Board* board_ = nullptr;
    std::vector<HWND> displays_;
};

class RunStops : public ServoTuneRuns, public testing::WithParamInterface<std::tuple<StoppedRun, StopWay>> {};

TEST_P(RunStops, AStoppedRunSaysSoOnceAndTheAxisKeepsItsGains) {
    const StoppedRun& run = std::get<0>(GetParam());
    const StopWay way = std::get<1>(GetParam());
    const ServoTuneGains stored = StoredServoGains(1, 1);
    HWND mainPage = State(displays_[kMainTab]).page;
    ASSERT_EQ(Text(mainPage, kAutoTuneStatusLine), "Successful (No Errors)") << "the Main page's own line";

    // The run, held once it has started recording the axis.
    std::uint64_t worker = 0;
    HWND page = nullptr, progress = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartHeld(run, &worker, &page, &progress));
    if (run.loadsTheLoopUnderTest) {
        const auto loaded = qvmcautotunetest::GainWordLoads(board_, 1);
        ASSERT_FALSE(loaded.empty());
        ASSERT_EQ(loaded.back()[0], 60) << "the Control Loop page's Kp is under test";
        ASSERT_EQ(LastTorqueOffsets(), (std::vector<std::uint16_t>{1638, 0})) << "and its half a volt";
    } else {
        ASSERT_GT(Sent(kSingleGainCommand), 0u) << "the axis is held by the run's own gain";
    }

    // The item's other commands are refused while it runs, each saying why: they would change
    // the loop the run measures. Nothing is broadcast for the pages to carry out.
    site->notices.clear();
    const struct {
        const char* name;
        GUID command;
    } others[] = {{"Apply", kServoApply}, {"Apply All", kServoApplyAll}, {"Refresh", kServoRefresh},
                  {"Defaults", kServoDefaults}};
    for (const auto& other : others) {
        ASSERT_EQ(Exec(other.command), S_OK);
        EXPECT_EQ(plat::utf16_to_utf8(explorer->status_text()),
                  std::string(other.name) + ": refused while a run moves axis 1; Kill, Halt or Decelerate stops it");
    }
    EXPECT_TRUE(site->notices.empty()) << "notice " << (site->notices.empty() ? 0u : site->notices[0].message);

    switch (way) {
        case StopWay::Escape:
            EXPECT_EQ(GetForegroundWindow(), progress);
            plat::user::tap_key(VK_ESCAPE);
            break;
        case StopWay::Kill: ASSERT_EQ(Exec(kServoKill), S_OK); break;
        case StopWay::Halt: ASSERT_EQ(Exec(kServoHalt), S_OK); break;
        case StopWay::AnotherItem:
            // The page goes while its worker is held: it waits 5 s for it, then goes.
            ASSERT_EQ(explorer->select(Node(KXS_CLASS_BOARD_CALIBRATION)), S_OK);
            break;
    }
    plat::mfc::join_worker(worker);
    plat::user::pump_until_idle();

    // Said once, where the user sees it, and nothing else said: the refusals said during the
    // run no longer show once it has ended.
    const bool pageWent = way == StopWay::AnotherItem;
    const bool onMainPage = run.tab == kMainTab && !pageWent;
    const std::string bar = plat::utf16_to_utf8(explorer->status_text());
    if (onMainPage) {
        EXPECT_EQ(Text(mainPage, kAutoTuneStatusLine), run.stopped);
        EXPECT_EQ(bar, "") << "the status bar is not back to its ready text";
    } else {
        EXPECT_EQ(bar, pageWent ? run.stoppedByLeaving : run.stopped);
        // The Main page's line stood for its own last outcome, which no longer describes the
        // axis once another page's run started: it says nothing of this run, no "Successful".
        if (!pageWent) {
            EXPECT_EQ(Text(mainPage, kAutoTuneStatusLine), "") << "the Main page says nothing";
        }
    }
    EXPECT_TRUE(plat::user::shown_message_boxes().empty()) << "no box";
    for (const Notice& n : site->notices) EXPECT_NE(n.message, static_cast<UINT>(WM_SERVOTUNE_ERROR)) << "no failure";
    if (!pageWent) {
        AutoTunePageState main{};
        ASSERT_TRUE(tune_->page_state(displays_[kMainTab], &main));
        EXPECT_EQ(main.errorCode, 0);
        EXPECT_FALSE(main.busy);
        // A stop is no failure, nor a success: no icon stands beside the Main page's line.
        EXPECT_EQ(main.statusIcon, 0) << "neither failure nor success beside the stop";
    }
    // The Main page's readouts of the axis where the stop left it agree with the library.
    if (run.tab == kMainTab && !pageWent) {
        const auto value = [mainPage](int id) {
            double v = -1;
            HostedKqControl(mainPage, id).GetDouble(kKqNumEditValue, &v);
            return v;
        };
        const std::vector<testsupport::Readout> readouts = {
            {"Desired Position", [&] { return value(9047); }, [] { return testsupport::LibraryTargetPosition(1, 1); }},
            {"Current Position", [&] { return value(9042); }, [] { return testsupport::LibraryPosition(1, 1); }},
            {"Following Error", [&] { return value(9046); }, [] { return testsupport::LibraryFollowingError(1, 1); }},
        };
        const auto poll = [] {
            plat::Clock::advance(100'000);
            plat::user::pump_until_idle();
        };
        EXPECT_EQ(testsupport::ReadoutsApart(readouts, poll), std::vector<std::string>{});
    }

    // The board has the stored gains and offsets back, the last gain it was sent; nothing
    // was stored.
    const std::vector<std::uint16_t> standing = qvmcautotunetest::GainWordsOf(stored);
    const auto loads = qvmcautotunetest::GainWordLoads(board_, 1);
    ASSERT_FALSE(loads.empty());
    EXPECT_EQ(loads.back(), standing);
    std::size_t lastWhole = 0, lastSingle = 0, index = 0;
    for (const auto& p : board_->packet_log()) {
        ++index;
        if (p.resource() != 1) continue;
        if (p.command() == qvmcautotunetest::kWholeGainSetCommand) lastWhole = index;
        if (p.command() == kSingleGainCommand) lastSingle = index;
    }
    EXPECT_GT(lastWhole, lastSingle) << "no single gain after the gains were put back";
    if (run.loadsTheLoopUnderTest) {
        EXPECT_EQ(LastTorqueOffsets(), (std::vector<std::uint16_t>{0, 0}));
    }
    EXPECT_EQ(GainsStored(), std::vector<std::string>{});
    // A kill leaves the axis killed; the other stops leave it held.
    if (way != StopWay::AnotherItem) {
        EXPECT_EQ(sim::motion::probe(*board_, 1).motor_off, way == StopWay::Kill);
    }

    // A stopped jog stops: its axis does not go on to the jog's end, 2000 counts on, page
    // or no page.
    if (run.tab == kJogTab) {
        ::Sleep(1000);
        EXPECT_LT(sim::motion::probe(*board_, 1).motor_position, 1000);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, RunStops, testing::Combine(testing::ValuesIn(kStoppedRuns), testing::ValuesIn(kStopWays)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + NameOf(std::get<1>(info.param));
                         });

// A run that ends by itself: a command refused while it moved the axis is said no more once
// it has ended, and the run's own word, if any, shows instead of it.
class RunEnds : public ServoTuneRuns, public testing::WithParamInterface<StoppedRun> {};

TEST_P(RunEnds, ARefusalSaidDuringTheRunNoLongerShowsOnceItEnded) {
    std::uint64_t worker = 0;
    HWND page = nullptr, progress = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartHeld(GetParam(), &worker, &page, &progress));
    ASSERT_EQ(Exec(kServoApply), S_OK);
    ASSERT_EQ(plat::utf16_to_utf8(explorer->status_text()),
              "Apply: refused while a run moves axis 1; Kill, Halt or Decelerate stops it");
    plat::mfc::hold_workers(false);
    plat::mfc::step_worker(worker);
    const auto start = std::chrono::steady_clock::now();
    while (plat::mfc::running_workers() != 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(120)) {
        plat::user::pump_until_idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(plat::mfc::running_workers(), 0u) << "the run did not end";
    plat::mfc::join_worker(worker);
    plat::user::pump_until_idle();
    ASSERT_EQ(ProgressWindow(), nullptr);
    const std::string bar = plat::utf16_to_utf8(explorer->status_text());
    EXPECT_EQ(bar.find("refused while a run moves"), std::string::npos) << bar;
    // A refusal said now is not one of a run.
    ASSERT_EQ(Exec(kServoApply), S_OK);
    EXPECT_EQ(plat::utf16_to_utf8(explorer->status_text()).find("refused"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Runs, RunEnds, testing::Values(kStoppedRuns[1], kStoppedRuns[3]),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvmccalibrationtest
