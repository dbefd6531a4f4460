// The Bode page (the Servo Tune item's Bode tab) through the explorer host on the default
// machine, board 1 initialised from its settings with Kp 30, Ki 0 and Kd 0 stored for axis
// 1 (a fixture may store more first); the warning before a measurement is answered by the
// plug-in's hook; runs go in manual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <filesystem>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
#include "sim/motion/motion.h"
#include "testing/auto_tune_testing.h"
#include "testing/bode_testing.h"
#include "win32/ui_testing.h"
#include "../support/board_loop.h"
#include "../support/text_fit.h"

namespace qvmccalibrationtest {
namespace {

using testsupport::CurveAt;
using testsupport::FollowedPhaseDegrees;
using testsupport::LoopMargins;

constexpr std::size_t kBodeTab = 3;
constexpr int kBodeButton = 9048;
constexpr int kBodeFrequency = 9120;
constexpr int kBodeMoveLength = 9126;
constexpr int kBodePhaseMargin = 9125;
constexpr int kBodeGainMargin = 9124;
constexpr int kBodePhaseMarginNone = 9127;
constexpr int kBodeGainMarginNone = 9128;
constexpr int kBodeGainGraph = 9009;
constexpr int kBodePhaseGraph = 9010;
constexpr LONG kOpenLoop = 1, kClosedLoop = 2, kReference = 3, kMarginLine = 4;
constexpr std::uint16_t kBodeGainSetCommand = 32;
constexpr std::uint16_t kBodeTrajectoryReadCommand = 394;
constexpr std::uint16_t kBodeStepCommand = 86, kBodeAcquireCommand = 292;

// The default motor as the auto-tune run models it: 3.0518 / (s (0.01 s + 1)).
TransferFunction DefaultMotorModel() {
    TransferFunction tf{};
    tf.numerator[0] = 3.0518;
    tf.numeratorCount = 1;
    tf.denominator[0] = 0.0;
    tf.denominator[1] = 1.0;
    tf.denominator[2] = 0.01;
    tf.denominatorCount = 3;
    return tf;
}

class BodePage : public ServoTuneThroughExplorer {
protected:
    void SetUp() override {
        ServoTuneThroughExplorer::SetUp();
        if (HasFatalFailure()) return;
        auto bode = reinterpret_cast<QvmcBodeTestHooksFn>(GetProcAddress(plugin, QVMC_BODE_TEST_HOOKS));
        auto tune = reinterpret_cast<QvmcAutoTuneTestHooksFn>(GetProcAddress(plugin, QVMC_AUTO_TUNE_TEST_HOOKS));
        ASSERT_NE(bode, nullptr);
        ASSERT_NE(tune, nullptr);
        bode_ = bode();
        tune_ = tune();
        ASSERT_NO_FATAL_FAILURE(StoreSettings());
        ASSERT_EQ(qvmcinit::save(1), 0);
        board_ = SimBoard();
        ASSERT_NE(board_, nullptr);
        ASSERT_EQ(qvmcdrev::drev_initialize_controller(1, nullptr), 0);
        board_->set_logging(true);
        board_->clear_logs();
        tune_->answer_warnings(IDOK);
        warnings_ = tune_->answer_warnings(IDOK);
        ASSERT_EQ(explorer->select(ServoTune()), S_OK);
        ASSERT_EQ(explorer->activate_view(kBodeTab), S_OK);
        // The display in a window of its own at the screen's corner, where all of it shows.
        frame_ = CreateWindowExA(0, "Static", "", WS_POPUP | WS_VISIBLE, 0, 0, 700, 600, nullptr, nullptr, nullptr,
                                 nullptr);
        ASSERT_NE(frame_, nullptr);
        display_ = explorer->display(kBodeTab, frame_);
        ASSERT_NE(display_, nullptr);
        MoveWindow(display_, 0, 0, 700, 600, TRUE);
        plat::user::pump_until_idle();
        page_ = State().page;
        ASSERT_NE(page_, nullptr);
        site->notices.clear();
    }
    void TearDown() override {
        if (tune_) tune_->answer_warnings(0);
        if (explorer) explorer->select(std::nullopt);
        plat::user::pump_until_idle();
        if (frame_) DestroyWindow(frame_);
        ServoTuneThroughExplorer::TearDown();
        // Every worker's thread joined, ended ones too: none is left to outlive the test.
        for (const auto& w : plat::mfc::workers()) plat::mfc::join_worker(w.serial);
        if (board_) {
            board_->set_logging(false);
            board_->clear_logs();
            board_->set_power_up_reset(true);  // as later tests of the process expect it
        }
    }
    // What the board is initialised from, before the page comes.
    virtual void StoreSettings() {
        for (const auto& [attribute, value] : {std::pair{SETTING_KP, 30.0}, {SETTING_KI, 0.0}, {SETTING_KD, 0.0}})
            ASSERT_EQ(qvmcinit::set_f64(1, 1, attribute, value), 0);
    }
    BodePageState State() {
        BodePageState s{};
        EXPECT_TRUE(bode_->page_state(display_, &s));
        return s;
    }
    CKqObject Control(int id) {
        return HostedKqControl(page_, id);
    }
    double Value(int id, DISPID property = kKqNumEditValue) {
        double v = -1;
        Control(id).GetDouble(property, &v);
        return v;
    }
    void SetField(double value) {
        ASSERT_EQ(Control(kBodeFrequency).PutDouble(kKqNumEditValue, value), S_OK);
    }
    // The points of plot `index` of graph `id`: 1 the open loop, 2 the closed loop, 3 the
    // reference (0 dB, -180 degrees), 4 the line of the margin read on that graph.
    std::pair<std::vector<double>, std::vector<double>> Plotted(int id, LONG index = kOpenLoop) {
        std::pair<std::vector<double>, std::vector<double>> xy;
        CKqGraphPlot plot = Control(id).Item(kKqGraphPlots, index);
        EXPECT_EQ(plot.GetPoints(&xy.first, &xy.second), S_OK);
        return xy;
    }
    // The phase margin's line on the phase graph, at omega from -180 degrees to -180 plus
    // the margin shown; the gain margin's on the gain graph, at omega from minus the margin
    // shown up to 0 dB. Nothing when omega is not given.
    void ExpectPhaseLine(std::optional<double> omega) {
        ExpectLine(kBodePhaseGraph, omega, -180.0, -180.0 + State().phaseMargin);
    }
    void ExpectGainLine(std::optional<double> omega) { ExpectLine(kBodeGainGraph, omega, -State().gainMargin, 0.0); }
    void ExpectLine(int graph, std::optional<double> omega, double from, double to) {
        const auto [x, y] = Plotted(graph, kMarginLine);
        if (!omega) {
            EXPECT_TRUE(x.empty()) << graph;
            return;
        }
        ASSERT_EQ(x.size(), 2u) << graph;
        EXPECT_NEAR(x[0], *omega, 0.005 * *omega) << graph;
        EXPECT_EQ(x[1], x[0]) << graph;
        EXPECT_NEAR(y[0], from, 1e-9) << graph;
        EXPECT_NEAR(y[1], to, 1e-9) << graph;
    }
    // The shown range of axis `axis` of graph `id`.
    std::pair<double, double> Range(int id, LONG axis) {
        std::pair<double, double> r{-1, -1};
        CKqObject a = Control(id).Item(kKqGraphAxes, axis);
        EXPECT_EQ(a.GetDouble(kKqAxisMinimum, &r.first), S_OK);
        EXPECT_EQ(a.GetDouble(kKqAxisMaximum, &r.second), S_OK);
        return r;
    }
    void Press() {
        SendMessageA(page_, WM_COMMAND, MAKEWPARAM(kBodeButton, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(page_, kBodeButton)));
        plat::user::pump_until_idle();
    }
    // Pumps the page's thread until the measurement has ended and its results are taken.
    void WaitForMeasurement() {
        const auto start = std::chrono::steady_clock::now();
        while (State().measuring && std::chrono::steady_clock::now() - start < std::chrono::seconds(120)) {
            plat::user::pump_until_idle();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_FALSE(State().measuring) << "the measurement did not end";
        plat::user::pump_until_idle();
    }
    std::vector<int32_t> Reported() const {
        std::vector<int32_t> codes;
        for (const Notice& n : site->notices)
            if (n.message == WM_SERVOTUNE_ERROR) codes.push_back(static_cast<int32_t>(n.wParam));
        return codes;
    }
    // The last whole gain set the board was sent for axis 1, as words.
    std::vector<std::uint16_t> LastGainSet() {
        std::vector<std::uint16_t> last;
        for (const auto& p : board_->packet_log())
            if (p.command() == kBodeGainSetCommand && p.resource() == 1 && p.words.size() >= 10)
                last.assign(p.words.begin() + 2, p.words.begin() + 10);
        return last;
    }
    std::vector<std::uint16_t> StoredGainWords() {
        const ServoTuneGains g = StoredServoGains(1, 1);
        ServoGainWords words{};
        EXPECT_EQ(ServoGainWordsOf(g, &words), 0);
        return {words.begin(), words.end()};
    }
    std::size_t Packets(std::uint16_t command) {
        std::size_t n = 0;
        for (const auto& p : board_->packet_log()) n += p.command() == command;
        return n;
    }
    // The display `window` (the Bode page's by default) as a picture.
    void Picture(const std::string& name, HWND window = nullptr) {
        plat::user::pump_until_idle();
        plat::gdi::Image image = plat::gdi::render_window(window ? window : display_);
        std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "calibration_pages";
        if (const char* wanted = std::getenv("QV_PAGE_PNG_DIR")) dir = wanted;
        std::filesystem::create_directories(dir);
        plat::gdi::write_png(image, (dir / name).string());
    }
    // What each margin shows, phase then gain: "" for its number, else the word in its place.
    std::vector<std::string> MarginsSay() {
        std::vector<std::string> said;
        for (const auto& [field, word] : {std::pair{kBodePhaseMargin, kBodePhaseMarginNone},
                                          std::pair{kBodeGainMargin, kBodeGainMarginNone}}) {
            const bool number = IsWindowVisible(GetDlgItem(page_, field)), why = IsWindowVisible(GetDlgItem(page_, word));
            char text[64] = {};
            GetDlgItemTextA(page_, word, text, sizeof text);
            said.push_back(number == why ? "a number and a word, or neither" : number ? "" : *text ? text : "no word");
        }
        return said;
    }
    void ExpectNoLoop() {
        for (LONG plot : {kOpenLoop, kClosedLoop, kReference, kMarginLine})
            for (int graph : {kBodeGainGraph, kBodePhaseGraph}) EXPECT_TRUE(Plotted(graph, plot).first.empty()) << plot;
        EXPECT_FALSE(State().hasPhaseMargin);
        EXPECT_FALSE(State().hasGainMargin);
    }
    RECT Rect(int id) {
        RECT r{};
        HWND w = GetDlgItem(page_, id);
        GetWindowRect(w, &r);
        MapWindowPoints(nullptr, page_, reinterpret_cast<POINT*>(&r), 2);
        return r;
    }

    const QvmcBodeTestHooks* bode_ = nullptr;
    const QvmcAutoTuneTestHooks* tune_ = nullptr;
    sim::Board* board_ = nullptr;
    HWND frame_ = nullptr;
    HWND display_ = nullptr;
    HWND page_ = nullptr;
    uint32_t warnings_ = 0;
};

// The explorer goes to another node while the warning before a measurement is open: the
// page is gone, object and all, when the warning is answered, and no measurement starts.
TEST_F(BodePage, AWarningAnsweredAfterThePageWentStartsNoMeasurement) {
    const std::size_t workers = plat::mfc::workers().size();
    testsupport::PageLeftDuringDialog seen{explorer.get(), page_};
    tune_->act_on_warnings(testsupport::PageLeftDuringDialog::LeaveOnWarning, &seen, IDOK);
    Press();
    EXPECT_EQ(tune_->answer_warnings(IDOK), warnings_ + 1) << "the warning was shown";
    EXPECT_TRUE(seen.page_gone);
    EXPECT_EQ(plat::mfc::workers().size(), workers) << "no measurement started";
}

TEST_F(BodePage, AMeasuredModelFollowsTheAxisClosedLoopAndTheBoardGetsItsGainsBack) {
    EXPECT_FALSE(State().hasModel);
    EXPECT_DOUBLE_EQ(State().timeScale, 80.0);
    // Half a revolution (1000 counts) less the settled band that keeps the step within the
    // following-error limit of 1000.
    EXPECT_DOUBLE_EQ(State().moveLength, 980.0);
    EXPECT_EQ(Value(kBodeMoveLength), 980.0);
    Press();
    WaitForMeasurement();
    EXPECT_EQ(tune_->answer_warnings(IDOK), warnings_ + 1) << "one warning before the measurement";
    EXPECT_EQ(Reported(), std::vector<int32_t>{});
    EXPECT_EQ(LastGainSet(), StoredGainWords()) << "the gains in force before the test are loaded back";
    Picture("bode_page.png");

    const auto [frequency, gainDb] = Plotted(kBodeGainGraph, kClosedLoop);
    const auto [phaseFrequency, phaseDeg] = Plotted(kBodePhaseGraph, kClosedLoop);
    ASSERT_EQ(frequency.size(), 1000u);
    ASSERT_EQ(phaseDeg.size(), 1000u);
    EXPECT_EQ(phaseFrequency, frequency);
    EXPECT_EQ(Plotted(kBodeGainGraph).first, frequency) << "the open loop on the same grid";
    // By default four decades up to where the grid still follows the sampled loop below the
    // servo tick's Nyquist frequency (12566 rad/s), past the phase crossover (513 rad/s):
    // both loops' gain and phase run to the end without a jump, and the closed loop's phase
    // meets the open loop's where the open loop's gain has fallen far below 1.
    EXPECT_EQ(Value(kBodeFrequency), 11510.0);
    EXPECT_NEAR(frequency.back(), 11510.0, 1e-6);
    EXPECT_NEAR(frequency.front(), 1.151, 1e-6);
    const auto openDegrees = Plotted(kBodePhaseGraph).second;
    for (const auto& [curve, what] : {std::pair{&gainDb, "closed loop, dB"}, {&phaseDeg, "closed loop, degrees"},
                                      {&openDegrees, "open loop, degrees"}})
        EXPECT_EQ(testsupport::CurveJumps(frequency, *curve, 0.5), std::vector<double>{}) << what;
    EXPECT_EQ(testsupport::CurveJumps(frequency, Plotted(kBodeGainGraph).second, 0.5), std::vector<double>{})
        << "open loop, dB";
    EXPECT_NEAR(phaseDeg.back(), openDegrees.back(), 1.0);
    EXPECT_NEAR(gainDb.front(), 0.0, 0.001);
    // The axis: the open loop 30 G with G = 3.0518 / (s (0.01 s + 1)) and 1.5 ticks of
    // delay in the loop, identified from the step, and the loop it closes, 30 G / (1 + 30 G):
    // to 100 rad/s within a tenth of a dB and a degree, the open loop's phase from -90 degrees.
    const auto [openX, openDb] = Plotted(kBodeGainGraph);
    const auto openDeg = Plotted(kBodePhaseGraph).second;
    ASSERT_EQ(openDb.size(), 1000u);
    ASSERT_EQ(openDeg.size(), 1000u);
    for (std::size_t i = 0; i < frequency.size() && frequency[i] <= 100.0; ++i) {
        const std::complex<double> s(0.0, frequency[i]);
        const std::complex<double> g = 30.0 * 3.0518 / (s * (0.01 * s + 1.0)) * std::exp(-s * 375e-6);
        const std::complex<double> axis = g / (1.0 + g);
        const double gainError = gainDb[i] - 20.0 * std::log10(std::abs(axis));
        const double phaseError = std::remainder(phaseDeg[i] - std::arg(axis) * 180.0 / std::numbers::pi, 360.0);
        EXPECT_LE(std::fabs(gainError), 0.1) << frequency[i];
        EXPECT_LE(std::fabs(phaseError), 1.0) << frequency[i];
        EXPECT_NEAR(openDb[i], 20.0 * std::log10(std::abs(g)), 0.1) << frequency[i];
        EXPECT_NEAR(openDeg[i], std::arg(g) * 180.0 / std::numbers::pi, 1.0) << frequency[i];
    }

    // The margins are the open loop's, 30 G in the board's loop: on the axis as the board
    // samples it (a 250 us tick, the DAC word held and applied a tick late) 52.0 degrees at
    // 73.7 rad/s and 29.3 dB at 513 rad/s. The page, with the board's loop around the axis
    // it fitted to the recording, reads both within 0.3 degrees and 0.1 dB, and draws both.
    EXPECT_TRUE(State().hasPhaseMargin);
    EXPECT_NEAR(State().phaseMargin, 52.0, 0.3);
    EXPECT_NEAR(Value(kBodePhaseMargin), State().phaseMargin, 1e-9);
    EXPECT_TRUE(State().hasGainMargin);
    EXPECT_NEAR(State().gainMargin, 29.3, 0.1);
    ExpectPhaseLine(73.7);
    ExpectGainLine(513.0);
    EXPECT_NEAR(Value(kBodeGainMargin), State().gainMargin, 1e-9);
    for (int id : {kBodePhaseMargin, kBodeGainMargin}) EXPECT_TRUE(IsWindowVisible(GetDlgItem(page_, id))) << id;
    for (int id : {kBodePhaseMarginNone, kBodeGainMarginNone}) EXPECT_FALSE(IsWindowVisible(GetDlgItem(page_, id))) << id;
    EXPECT_TRUE(State().hasModel);
}

TEST_F(BodePage, AfterAnAutoTuneOfTheAxisBodePlotUsesTheMainPagesModelWithoutMoving) {
    HWND main = explorer->display(0, nullptr);
    AutoTunePageState tuning{};
    ASSERT_TRUE(tune_->page_state(main, &tuning));
    SendMessageA(tuning.page, WM_COMMAND, MAKEWPARAM(9018, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(tuning.page, 9018)));
    ASSERT_TRUE(qvmcautotunetest::WaitForAutoTune(tune_, main, tuning)) << "the auto-tune did not end";
    const uint32_t warned = tune_->answer_warnings(IDOK);
    const std::vector<std::uint16_t> tuned = LastGainSet();
    ASSERT_EQ(tuned.size(), 8u);
    board_->clear_logs();
    site->notices.clear();
    Press();
    EXPECT_FALSE(State().measuring);
    EXPECT_EQ(tune_->answer_warnings(IDOK), warned) << "no warning";
    EXPECT_EQ(Packets(kBodeTrajectoryReadCommand), 0u) << "the axis does not move";
    EXPECT_EQ(Plotted(kBodeGainGraph).first.size(), 1000u);
    EXPECT_EQ(Reported(), std::vector<int32_t>{});
    Picture("bode_page_tuned.png");

    // The margins of the tuned gains against the board's own loop around the simulated
    // axis, up to the Nyquist frequency: within 3 degrees and 1 dB, and marked where read.
    const testsupport::BoardGains words{static_cast<double>(tuned[0]), static_cast<double>(tuned[1]),
                                        static_cast<double>(tuned[3]), static_cast<double>(tuned[4])};
    const std::string gains = "Kp " + std::to_string(tuned[0]) + " Ki " + std::to_string(tuned[1]) + " Kd " +
                              std::to_string(tuned[3]) + " Td " + std::to_string(tuned[4]);
    const LoopMargins exact = testsupport::ExactMargins({}, words);
    ASSERT_TRUE(exact.phase && exact.gain) << gains;
    ASSERT_TRUE(State().hasPhaseMargin && State().hasGainMargin) << gains;
    EXPECT_NEAR(State().phaseMargin, *exact.phase, 3.0) << gains;
    EXPECT_NEAR(State().gainMargin, *exact.gain, 1.0) << gains;
    ExpectPhaseLine(exact.crossover);
    ExpectGainLine(exact.phaseCrossover);
    // A narrower range shows less of the loop but the same margins, read over all of it;
    // the crossings beyond the range are not drawn.
    SetField(100);
    Press();
    ASSERT_TRUE(State().hasPhaseMargin && State().hasGainMargin) << gains;
    EXPECT_NEAR(State().phaseMargin, *exact.phase, 3.0) << gains;
    EXPECT_NEAR(State().gainMargin, *exact.gain, 1.0) << gains;
    ExpectPhaseLine(std::nullopt);
    ExpectGainLine(std::nullopt);
    Picture("bode_page_tuned_100.png");
}

// Auto Tune refuses gains that failed their check step (the axis pushed aside during that
// step, as gains that run away swing it): the Step Response page shows the step as far as it
// went with no figures, and Bode Plot reads nothing off the model the refused gains were
// designed on: it asks to measure the axis itself.
TEST_F(BodePage, AfterAutoTuneRefusesGainsThatFailedTheirCheckNoPageShowsFiguresOfThem) {
    // The Step Response page in a window of its own, where all of it shows.
    const HWND stepFrame = CreateWindowExA(0, "Static", "", WS_POPUP | WS_VISIBLE, 0, 0, 700, 600, nullptr, nullptr,
                                           nullptr, nullptr);
    ASSERT_NE(stepFrame, nullptr);
    const HWND main = explorer->display(0, nullptr), step = explorer->display(1, stepFrame);
    ASSERT_NE(step, nullptr);
    MoveWindow(step, 0, 0, 700, 600, TRUE);
    plat::user::pump_until_idle();
    AutoTunePageState tuning{};
    ASSERT_TRUE(tune_->page_state(main, &tuning));
    plat::user::answer_next_message_box(IDOK);  // the refusal's box
    plat::mfc::hold_workers(true);
    SendMessageA(tuning.page, WM_COMMAND, MAKEWPARAM(9018, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(tuning.page, 9018)));
    const auto worker = plat::mfc::last_worker();
    ASSERT_TRUE(worker.has_value());
    qvmcautotunetest::StepWorkerThrough(worker->serial, qvmcautotunetest::ShiftIntoStep(board_, 1, true, 600));
    ASSERT_TRUE(qvmcautotunetest::WaitForAutoTune(tune_, main, tuning)) << "the auto-tune did not end";
    const auto boxes = plat::user::shown_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find("in their own check step"), std::string::npos) << boxes[0].text;
    plat::user::reset_answers();

    HWND stepPage = nullptr;
    for (HWND child = GetWindow(step, GW_CHILD); child && !stepPage; child = GetWindow(child, GW_HWNDNEXT))
        if (GetDlgItem(child, 9011)) stepPage = child;
    ASSERT_NE(stepPage, nullptr);
    CKqGraphPlot response(HostedKqControl(stepPage, 9011).Item(kKqGraphPlots, 2));
    std::vector<double> y;
    ASSERT_EQ(response.GetPoints(nullptr, &y), S_OK);
    EXPECT_FALSE(y.empty()) << "the check step as far as it went";
    ASSERT_EQ(explorer->activate_view(1), S_OK);
    plat::user::pump_until_idle();
    for (const auto& [field, word] : {std::pair{9108, 9131}, {9109, 9132}, {9117, 9133}, {9110, 9134}}) {
        char text[64] = {};
        GetDlgItemTextA(stepPage, word, text, sizeof text);
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(stepPage, field))) << field;
        EXPECT_TRUE(IsWindowVisible(GetDlgItem(stepPage, word))) << word;
        EXPECT_STREQ(text, "refused") << word;
    }
    Picture("step_response_refused.png", step);
    ASSERT_EQ(explorer->activate_view(kBodeTab), S_OK);
    plat::user::pump_until_idle();

    const uint32_t warned = tune_->answer_warnings(IDOK);
    Press();
    EXPECT_EQ(tune_->answer_warnings(IDOK), warned + 1) << "Bode Plot asks to measure the axis";
    WaitForMeasurement();
    EXPECT_EQ(MarginsSay(), (std::vector<std::string>{"", ""})) << "the margins of the loop it measured";
    DestroyWindow(stepFrame);
}

TEST_F(BodePage, TheGraphsShareTheViewOnLogarithmicFrequencyAxesAndTheFieldGivesTheTopOfTheRange) {
    EXPECT_EQ(Rect(kBodeGainGraph).bottom - Rect(kBodeGainGraph).top, 257);
    EXPECT_EQ(Rect(kBodePhaseGraph).bottom - Rect(kBodePhaseGraph).top, 257);
    EXPECT_EQ(Rect(kBodeButton).top, 560);

    // Both frequency axes are logarithmic, as the grid is even in log omega.
    for (int graph : {kBodeGainGraph, kBodePhaseGraph}) {
        double logarithmic = 0;
        EXPECT_EQ(Control(graph).Item(kKqGraphAxes, 1).GetDouble(kKqAxisLogarithmic, &logarithmic), S_OK);
        EXPECT_NE(logarithmic, 0.0) << graph << ": frequency axis";
        EXPECT_EQ(Control(graph).Item(kKqGraphAxes, 2).GetDouble(kKqAxisLogarithmic, &logarithmic), S_OK);
        EXPECT_EQ(logarithmic, 0.0) << graph << ": dB and degrees";
    }

    // A model held: Bode Plot evaluates it with the current gains (Kp 30 alone), without a
    // warning and without moving the axis, in the board's loop: the controller sampled
    // every 250 us tick and its word held through the next. 30 G crosses 0 dB at 73.7 rad/s
    // and -180 degrees at 513 rad/s, where the hold and the tick of computation have taken
    // 110 degrees; the margins are those of the board's own loop around the motor.
    const TransferFunction motor = DefaultMotorModel();
    ASSERT_TRUE(bode_->hold_model(display_, &motor));
    Press();
    EXPECT_FALSE(State().measuring);
    EXPECT_EQ(Plotted(kBodeGainGraph).first.size(), 1000u);
    EXPECT_DOUBLE_EQ(State().servoPeriod, 250e-6);
    const LoopMargins board = testsupport::ExactMargins({}, {30, 0, 0, 0});
    ASSERT_TRUE(board.phase && board.gain);
    EXPECT_NEAR(*board.phase, 52.0, 0.1);
    EXPECT_NEAR(*board.gain, 29.3, 0.1);
    ASSERT_TRUE(State().hasPhaseMargin);
    EXPECT_NEAR(State().phaseMargin, *board.phase, 0.1);
    EXPECT_NEAR(Value(kBodePhaseMargin), State().phaseMargin, 1e-9);
    ASSERT_TRUE(State().hasGainMargin);
    EXPECT_NEAR(State().gainMargin, *board.gain, 0.1);
    ExpectPhaseLine(board.crossover);
    ExpectGainLine(board.phaseCrossover);
    // Up to 100 rad/s: the grid from 0.01 rad/s, the frequency axis just that, the margins
    // still the whole loop's, the phase crossing (513 rad/s) beyond the plot not drawn.
    SetField(100);
    Press();
    EXPECT_NEAR(Plotted(kBodeGainGraph).first.front(), 0.01, 1e-9);
    EXPECT_NEAR(Plotted(kBodeGainGraph).first.back(), 100.0, 1e-9);
    for (int graph : {kBodeGainGraph, kBodePhaseGraph}) {
        EXPECT_NEAR(Range(graph, 1).first, 0.01, 1e-9) << graph;
        EXPECT_NEAR(Range(graph, 1).second, 100.0, 1e-9) << graph;
    }
    ASSERT_TRUE(State().hasPhaseMargin && State().hasGainMargin);
    EXPECT_NEAR(State().phaseMargin, *board.phase, 0.1);
    EXPECT_NEAR(State().gainMargin, *board.gain, 0.1);
    ExpectPhaseLine(board.crossover);
    ExpectGainLine(std::nullopt);
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(page_, kBodeGainMargin)));
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(page_, kBodeGainMarginNone)));
    EXPECT_TRUE(State().hasModel);
    EXPECT_EQ(testsupport::clipped_texts(page_), std::vector<std::string>{}) << "every text shows whole";
    Picture("bode_page_model.png");
    // Past where the grid follows the sampled loop (below the Nyquist frequency, where the
    // loop meets its mirror image) the field comes back to it.
    for (const double past : {100000.0, 12566.0, 11511.0}) {
        SetField(past);
        Press();
        EXPECT_EQ(Value(kBodeFrequency), 11510.0) << past;
        EXPECT_NEAR(Plotted(kBodeGainGraph).first.back(), 11510.0, 1e-6) << past;
    }
    // A new axis discards the model, and the loop shown, which is another axis's.
    SendMessageA(display_, WM_SERVOTUNE_AXISCHANGED, 2, 0);
    EXPECT_FALSE(State().hasModel);
    ExpectNoLoop();
    EXPECT_EQ(MarginsSay(), (std::vector<std::string>{"not measured", "not measured"}));
    SendMessageA(display_, WM_SERVOTUNE_AXISCHANGED, 1, 0);

    // The field at 0: an empty grid, no margins, and the model let go.
    ASSERT_TRUE(bode_->hold_model(display_, &motor));
    SetField(0);
    Press();
    EXPECT_TRUE(Plotted(kBodeGainGraph).first.empty());
    EXPECT_TRUE(Plotted(kBodePhaseGraph).first.empty());
    EXPECT_FALSE(State().hasPhaseMargin);
    EXPECT_FALSE(State().hasGainMargin);
    EXPECT_EQ(MarginsSay(), (std::vector<std::string>{"not measured", "not measured"}));
    ExpectPhaseLine(std::nullopt);
    for (LONG plot : {kOpenLoop, kClosedLoop, kReference, kMarginLine})
        for (int graph : {kBodeGainGraph, kBodePhaseGraph}) EXPECT_TRUE(Plotted(graph, plot).first.empty()) << plot;
    EXPECT_FALSE(State().hasModel) << "nothing plotted: the next Bode Plot measures again";
    EXPECT_EQ(Packets(kBodeTrajectoryReadCommand), 0u);
    EXPECT_EQ(tune_->answer_warnings(IDOK), warnings_) << "a held model needs no warning";
}

// Before anything is plotted the frequency axis spans the grid the field's frequency gives
// (four decades up to where the grid follows the sampled loop), the gain and phase axes a loop's
// usual dB and degrees; once a loop is plotted the frequency axis ends where its data do.
TEST_F(BodePage, TheAxesShowTheGridsRangeBeforeARunAndEndWhereTheDataEnd) {
    const std::pair<double, double> grid{1.151, 11510.0};
    for (int graph : {kBodeGainGraph, kBodePhaseGraph}) {
        EXPECT_NEAR(Range(graph, 1).first, grid.first, 1e-9) << graph;
        EXPECT_NEAR(Range(graph, 1).second, grid.second, 1e-9) << graph;
    }
    EXPECT_EQ(Range(kBodeGainGraph, 2), (std::pair<double, double>{-80.0, 40.0}));
    EXPECT_EQ(Range(kBodePhaseGraph, 2), (std::pair<double, double>{-360.0, 0.0}));
    EXPECT_EQ(MarginsSay(), (std::vector<std::string>{"not measured", "not measured"})) << "no margin before a plot";
    EXPECT_EQ(testsupport::clipped_texts(page_), std::vector<std::string>{}) << "every text shows whole";
    Picture("bode_page_empty.png");

    const TransferFunction motor = DefaultMotorModel();
    ASSERT_TRUE(bode_->hold_model(display_, &motor));
    Press();
    const auto [x, gainDb] = Plotted(kBodeGainGraph);
    ASSERT_EQ(x.size(), 1000u);
    for (int graph : {kBodeGainGraph, kBodePhaseGraph}) {
        EXPECT_EQ(Range(graph, 1).first, x.front()) << graph;
        EXPECT_EQ(Range(graph, 1).second, x.back()) << graph;
    }
    // The vertical axes fit the curves, the references drawn across the grid and the
    // margins' lines.
    for (int graph : {kBodeGainGraph, kBodePhaseGraph}) {
        std::vector<double> all;
        for (LONG plot : {kOpenLoop, kClosedLoop, kReference, kMarginLine}) {
            const auto y = Plotted(graph, plot).second;
            all.insert(all.end(), y.begin(), y.end());
        }
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(Range(graph, 2), std::make_pair(*std::min_element(all.begin(), all.end()),
                                                  *std::max_element(all.begin(), all.end())))
            << graph;
    }
    EXPECT_EQ(Plotted(kBodeGainGraph, kReference), (std::pair{std::vector{x.front(), x.back()}, std::vector{0.0, 0.0}}));
    EXPECT_EQ(Plotted(kBodePhaseGraph, kReference),
              (std::pair{std::vector{x.front(), x.back()}, std::vector{-180.0, -180.0}}));
}

// The page's margin lines sit on the open loop it plots, at the figures it shows, and that
// open loop is the board's: axis 1 under proportional control, axis 2 under a PID whose
// phase at the bottom of the plot is below -180 degrees (so the curve must be followed on
// the turn the margins are read on, not started from the principal value).
struct BodeAxisCase {
    uint32_t axis;
    testsupport::BoardGains gains;
};

class BodePageAxes : public BodePage, public ::testing::WithParamInterface<BodeAxisCase> {};

TEST_P(BodePageAxes, TheMarginLinesSitOnThePlottedOpenLoopAtTheFiguresShown) {
    const BodeAxisCase c = GetParam();
    const std::pair<uint32_t, double> stored[] = {{SETTING_KP, c.gains.kp}, {SETTING_KI, c.gains.ki},
                                                  {SETTING_KD, c.gains.kd}, {SETTING_TD, c.gains.td}};
    for (const auto& [attribute, value] : stored) ASSERT_EQ(qvmcinit::set_f64(1, c.axis, attribute, value), 0);
    // The axis chosen on the Main page, as a user chooses it: every page follows.
    AutoTunePageState tuning{};
    ASSERT_TRUE(tune_->page_state(explorer->display(0, nullptr), &tuning));
    SendDlgItemMessageA(tuning.page, 9038, CB_SETCURSEL, c.axis - 1, 0);
    SendMessageA(tuning.page, WM_COMMAND, MAKEWPARAM(9038, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(GetDlgItem(tuning.page, 9038)));
    plat::user::pump_until_idle();
    ServoTuneGains used{};
    ASSERT_EQ(servo_->request(display_, ServoTuneRequest::QueryGains, reinterpret_cast<intptr_t>(&used)), S_OK);
    ASSERT_EQ(used.proportionalGain, c.gains.kp) << "the Control Loop page shows the axis's gains";
    const TransferFunction motor = DefaultMotorModel();
    ASSERT_TRUE(bode_->hold_model(display_, &motor));
    Press();
    ASSERT_TRUE(State().hasPhaseMargin && State().hasGainMargin);
    const double phaseMargin = Value(kBodePhaseMargin), gainMargin = Value(kBodeGainMargin);
    EXPECT_NEAR(phaseMargin, State().phaseMargin, 1e-9);
    EXPECT_NEAR(gainMargin, State().gainMargin, 1e-9);

    // The plotted open loop against the board's loop around the motor, worked out here.
    const auto [x, gainDb] = Plotted(kBodeGainGraph);
    const auto [phaseX, phaseDeg] = Plotted(kBodePhaseGraph);
    ASSERT_EQ(x.size(), 1000u);
    ASSERT_EQ(phaseX, x);
    const auto loop = [&](double w) { return testsupport::SimulatedBoardLoop(c.gains, w); };
    const std::vector<double> followed = FollowedPhaseDegrees(loop, x);
    for (std::size_t i = 0; i < x.size(); ++i) {
        EXPECT_NEAR(gainDb[i], 20.0 * std::log10(std::abs(loop(x[i]))), 0.01) << x[i];
        EXPECT_NEAR(phaseDeg[i], followed[i], 0.1) << x[i];
    }

    // The figures shown are the loop's, and each line stands where its figure is read: the
    // phase margin's at the 0 dB crossing, from -180 degrees to the curve; the gain margin's
    // at the -180 degree crossing, from the curve to 0 dB.
    const testsupport::LoopMargins exact = testsupport::ExactMargins({}, c.gains);
    ASSERT_TRUE(exact.phase && exact.gain);
    EXPECT_NEAR(phaseMargin, *exact.phase, 0.1);
    EXPECT_NEAR(gainMargin, *exact.gain, 0.1);
    ExpectPhaseLine(exact.crossover);
    ExpectGainLine(exact.phaseCrossover);
    const double crossover = Plotted(kBodePhaseGraph, kMarginLine).first.at(0);
    const double phaseCrossover = Plotted(kBodeGainGraph, kMarginLine).first.at(0);
    EXPECT_NEAR(CurveAt(x, phaseDeg, crossover), -180.0 + phaseMargin, 1.0) << "the phase where the line stands";
    EXPECT_NEAR(CurveAt(x, gainDb, crossover), 0.0, 0.5) << "the gain crosses 0 dB there";
    EXPECT_NEAR(CurveAt(x, gainDb, phaseCrossover), -gainMargin, 0.5) << "the gain where the line stands";
    EXPECT_NEAR(CurveAt(x, phaseDeg, phaseCrossover), -180.0, 1.0) << "the phase crosses -180 degrees there";
    Picture("bode_page_axis" + std::to_string(c.axis) + ".png");
}

INSTANTIATE_TEST_SUITE_P(Axes, BodePageAxes,
                         ::testing::Values(BodeAxisCase{1, {30, 0, 0, 0}}, BodeAxisCase{2, {60, 100, 300, 1}}),
                         [](const auto& info) { return "Axis" + std::to_string(info.param.axis); });

TEST_F(BodePage, BadInputIsRefusedAndASecondPressWhileMeasuringDoesNothing) {
    // The field takes a frequency from 0 on.
    EXPECT_EQ(Value(kBodeFrequency, 6), 0.0);
    EXPECT_EQ(Value(kBodeFrequency, 7), 2147483647.0);
    plat::mfc::hold_workers(true);
    Press();
    EXPECT_TRUE(State().measuring);
    Press();
    EXPECT_EQ(tune_->answer_warnings(IDOK), warnings_ + 1) << "the second press asked nothing";
    EXPECT_EQ(plat::mfc::running_workers(), 1u);
    plat::mfc::hold_workers(false);
    WaitForMeasurement();
}

// A measurement refused (a move of no length, which no axis can be fitted to) or stopped
// leaves the page showing no loop: not the one plotted before it either.
TEST_F(BodePage, AMeasurementRefusedOrStoppedLeavesNoMarginsShown) {
    const TransferFunction motor = DefaultMotorModel();
    ASSERT_TRUE(bode_->hold_model(display_, &motor));
    Press();
    ASSERT_EQ(MarginsSay(), (std::vector<std::string>{"", ""}));
    const TransferFunction none{};
    ASSERT_TRUE(bode_->hold_model(display_, &none));
    ASSERT_EQ(Control(kBodeMoveLength).PutDouble(kKqNumEditValue, 0), S_OK);
    Press();
    WaitForMeasurement();
    EXPECT_EQ(Reported(), std::vector<int32_t>{-70078}) << "refused";
    ExpectNoLoop();
    EXPECT_EQ(MarginsSay(), (std::vector<std::string>{"not measured", "not measured"}));
    Picture("bode_page_refused.png");

    ASSERT_TRUE(bode_->hold_model(display_, &motor));
    ASSERT_EQ(Control(kBodeMoveLength).PutDouble(kKqNumEditValue, 980), S_OK);
    Press();
    ASSERT_EQ(MarginsSay(), (std::vector<std::string>{"", ""}));
    ASSERT_TRUE(bode_->hold_model(display_, &none));
    Press();
    ASSERT_EQ(Exec(kServoKill), S_OK);
    WaitForMeasurement();
    ExpectNoLoop();
    EXPECT_EQ(MarginsSay(), (std::vector<std::string>{"not measured", "not measured"}));
}

// Gains that the default axis does not hold (Kp alone, past the ultimate gain of its
// loop, about 880 at the 250 us tick): the loop is said to be unstable, never given a margin,
// and the closed loop, which the axis never follows, is not plotted. The store's own gains
// (Kp 30, Kd 250) it holds: margins.
TEST_F(BodePage, AnUnstableLoopIsSaidUnstableNeverAsAMargin) {
    const TransferFunction motor = DefaultMotorModel();
    for (const auto& [kp, kd] : {std::pair{3000.0, 0.0}, std::pair{30.0, 250.0}}) {
        const bool stable = kd != 0.0;
        SCOPED_TRACE(kp);
        ASSERT_EQ(qvmcinit::set_f64(1, 2, SETTING_KP, kp), 0);
        ASSERT_EQ(qvmcinit::set_f64(1, 2, SETTING_KD, kd), 0);
        // Axis 2 chosen on the Main page, as a user chooses it: every page follows.
        AutoTunePageState tuning{};
        ASSERT_TRUE(tune_->page_state(explorer->display(0, nullptr), &tuning));
        for (const int axis : {0, 1}) {
            SendDlgItemMessageA(tuning.page, 9038, CB_SETCURSEL, static_cast<WPARAM>(axis), 0);
            SendMessageA(tuning.page, WM_COMMAND, MAKEWPARAM(9038, CBN_SELCHANGE),
                         reinterpret_cast<LPARAM>(GetDlgItem(tuning.page, 9038)));
            plat::user::pump_until_idle();
        }
        ASSERT_TRUE(bode_->hold_model(display_, &motor));
        Press();
        EXPECT_EQ(Plotted(kBodeGainGraph).first.size(), 1000u) << "the open loop";
        if (stable) {
            EXPECT_EQ(MarginsSay(), (std::vector<std::string>{"", ""}));
            EXPECT_EQ(Plotted(kBodeGainGraph, kClosedLoop).first.size(), 1000u);
            continue;
        }
        EXPECT_EQ(MarginsSay(), (std::vector<std::string>{"unstable", "unstable"}));
        EXPECT_FALSE(State().hasPhaseMargin);
        EXPECT_FALSE(State().hasGainMargin);
        ExpectPhaseLine(std::nullopt);
        ExpectGainLine(std::nullopt);
        for (int graph : {kBodeGainGraph, kBodePhaseGraph}) EXPECT_TRUE(Plotted(graph, kClosedLoop).first.empty());
        Picture("bode_page_unstable.png");
    }
}

TEST_F(BodePage, AKillDuringTheReadoutEndsTheMeasurementSilentlyWithTheGainsLoadedBack) {
    Press();
    const auto start = std::chrono::steady_clock::now();
    while (Packets(kBodeTrajectoryReadCommand) == 0 && State().measuring &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    ASSERT_EQ(Exec(kServoKill), S_OK);
    WaitForMeasurement();
    EXPECT_GT(Packets(kBodeTrajectoryReadCommand), 0u);
    EXPECT_LT(Packets(kBodeTrajectoryReadCommand), 1000u) << "the readout was cut short";
    EXPECT_FALSE(State().hasModel);
    EXPECT_EQ(Reported(), std::vector<int32_t>{});
    EXPECT_EQ(LastGainSet(), StoredGainWords());
}

// A step the board kills (its following error past the limit the board holds, 100 counts,
// loaded since the store's 1000 were): no margin is shown (each says "killed"), the status
// bar says why, once, with no box and no error, the gains the axis held go back, and the
// axis is left off where it stopped: the step is not ended, which would energise it again.
TEST_F(BodePage, AStepTheBoardKillsShowsNoMarginsAndLeavesTheAxisOff) {
    ASSERT_EQ(qvmcdrev::drev_load_follow_err(1, 1, 100, 0xFF), 0);
    board_->clear_logs();
    Press();
    WaitForMeasurement();
    EXPECT_EQ(MarginsSay(), (std::vector<std::string>{"killed", "killed"}));
    ExpectNoLoop();
    EXPECT_FALSE(State().hasModel) << "the next Bode Plot measures again";
    EXPECT_EQ(plat::utf16_to_utf8(explorer->status_text()),
              "Bode measurement of axis 1: the axis was killed by its following error and is left where it stopped "
              "(a shorter move length or a higher limit)");
    EXPECT_TRUE(plat::user::shown_message_boxes().empty());
    EXPECT_EQ(Reported(), std::vector<int32_t>{});
    EXPECT_EQ(qvmcautotunetest::StepCommands(board_, 1), std::vector<std::int32_t>{980}) << "the step is not ended";
    EXPECT_EQ(LastGainSet(), StoredGainWords()) << "the gains in force before the test are loaded back";
    ::Sleep(1000);
    EXPECT_TRUE(sim::motion::probe(*board_, 1).motor_off);
    Picture("bode_page_killed.png");
}

// A move length that does not fit the stored following-error limit with its settled band
// (2 %, at least a count) is refused in a box that says what fits, before the warning and
// before anything is sent; one that fits is measured.
TEST_F(BodePage, AMoveLengthPastTheFollowingErrorLimitIsRefusedBeforeAnythingMoves) {
    struct LimitCase {
        double limit, step;
        double longest;  // 0: the step is made
    };
    for (const LimitCase& c : {LimitCase{1000, 1000, 980}, LimitCase{1000, -981, 980}, LimitCase{30, 30, 29},
                               LimitCase{1000, 980, 0}}) {
        SCOPED_TRACE(std::to_string(c.limit) + " " + std::to_string(c.step));
        ASSERT_EQ(qvmcinit::set_f64(1, 1, SETTING_FOLLOWING_ERROR, c.limit), 0);
        ASSERT_EQ(Control(kBodeMoveLength).PutDouble(kKqNumEditValue, c.step), S_OK);
        board_->clear_logs();
        plat::user::reset_answers();
        if (c.longest != 0) plat::user::answer_next_message_box(IDOK);
        const uint32_t warned = tune_->answer_warnings(IDOK);
        Press();
        WaitForMeasurement();
        const auto boxes = plat::user::shown_message_boxes();
        if (c.longest == 0) {
            EXPECT_TRUE(boxes.empty());
            EXPECT_EQ(tune_->answer_warnings(IDOK), warned + 1);
            EXPECT_EQ(qvmcautotunetest::StepCommands(board_, 1), std::vector<std::int32_t>{980});
            EXPECT_EQ(MarginsSay(), (std::vector<std::string>{"", ""}));
            continue;
        }
        qvmcautotunetest::ExpectStepPastLimitBox(boxes, "Bode", "Bode Plot", "the move length", c.step, c.limit,
                                                 c.longest);
        EXPECT_EQ(tune_->answer_warnings(IDOK), warned) << "no warning";
        EXPECT_EQ(Packets(kBodeAcquireCommand), 0u);
        EXPECT_EQ(Packets(kBodeStepCommand), 0u);
        EXPECT_EQ(MarginsSay(), (std::vector<std::string>{"not measured", "not measured"}));
        if (c.step == 1000) Picture("bode_page_too_long.png");
    }
    plat::user::reset_answers();
}

// On slow servo ticks, gains stiff for the tick (Kp 88 at 2 ms, Kp 45 at 5 ms) leave the
// axis swinging about the step, a count or more past it, when the board sends the command
// back where it began: a step of the whole half revolution is then killed at the limit of
// 1000. The default move length leaves the settled band below the limit: the measurement is
// not killed.
struct SlowTick {
    double loopSetting, kp;
};

class BodePageOnSlowTicks : public BodePage, public ::testing::WithParamInterface<SlowTick> {
protected:
    void StoreSettings() override {
        BodePage::StoreSettings();
        for (uint32_t axis = 1; axis <= 4; ++axis)
            ASSERT_EQ(qvmcinit::set_f64(1, axis, SETTING_LOOP_UPDATE_PERIOD, GetParam().loopSetting), 0);
        ASSERT_EQ(qvmcinit::set_f64(1, 1, SETTING_KP, GetParam().kp), 0);
    }
};

TEST_P(BodePageOnSlowTicks, TheDefaultMeasurementIsNotKilled) {
    EXPECT_EQ(Value(kBodeMoveLength), 980.0);
    Press();
    WaitForMeasurement();
    EXPECT_EQ(plat::utf16_to_utf8(explorer->status_text()).find("killed"), std::string::npos);
    EXPECT_FALSE(sim::motion::probe(*board_, 1).motor_off);
    EXPECT_EQ(Reported(), std::vector<int32_t>{});
    EXPECT_TRUE(State().hasModel);
}

INSTANTIATE_TEST_SUITE_P(Ticks, BodePageOnSlowTicks,
                         ::testing::Values(SlowTick{10, 88}, SlowTick{16, 45}),
                         [](const auto& info) { return "Loop" + std::to_string(static_cast<int>(info.param.loopSetting)); });

TEST_F(BodePage, ClosingThePageDuringAMeasurementReturnsWithinFiveSeconds) {
    Press();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(explorer->select(std::nullopt), S_OK);
    plat::user::pump_until_idle();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    const auto ended = std::chrono::steady_clock::now();
    while (plat::mfc::running_workers() != 0 && std::chrono::steady_clock::now() - ended < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace
}  // namespace qvmccalibrationtest
