// The Step Response and Trajectory tabs of the Servo Tune item through the explorer host, on
// the default board initialised from its settings, in manual time: a step and a jog run by
// clicks, plotted and measured, the graph's menu, the stop flag and the end of a page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "auto_tune_checks.h"
#include "calibration_fixture.h"
#include "com/atl/atlctl.h"
#include "drev_binding.h"
#include "gdi/gdi_testing.h"
#include "hosted_kq.h"
#include "items/servo_tune_notify.h"
#include "kernel/kernel.h"
#include "kqcontrols.h"
#include "math/step_metrics.h"
#include "mfc/afx_testing.h"
#include "settings/binding.h"
#include "settings/test_api.h"
#include "sim/board.h"
#include "sim/motion/motion.h"
#include "testing/auto_tune_testing.h"
#include "win32/text.h"
#include "win32/ui_testing.h"
#include "win32/user_testing.h"
#include "../support/board_loop.h"
#include "../support/text_fit.h"

namespace qvmccalibrationtest {
namespace {

// The tabs' places and their pages' controls.
constexpr std::size_t kStepResponseTab = 1, kTrajectoryTab = 2;
constexpr int kStepGraph = 9011, kStepLength = 9049, kStepSamples = 9050, kStepButton = 9037;
constexpr int kSettling = 9108, kRise = 9109, kPeak = 9117, kOvershoot = 9110;
// Each figure's field, and the word it shows in the field's place without a figure.
constexpr std::pair<int, int> kFigureWords[] = {{kSettling, 9131}, {kRise, 9132}, {kPeak, 9133}, {kOvershoot, 9134}};
constexpr int kJogGraph = 9067, kJogVelocity = 9061, kJogAcceleration = 9062, kJogDeceleration = 9063;
constexpr int kJogDistance = 9065, kJogSamples = 9084, kJogButton = 9068, kJogVelocityUnit = 9072;
constexpr UINT kPlotPositionCommand = 32778;
// {AA2B16B4-F122-4E6F-A7F1-D94E0F8AD8D5}: Kill.
constexpr GUID kKillCommand = {0xAA2B16B4, 0xF122, 0x4E6F, {0xA7, 0xF1, 0xD9, 0x4E, 0x0F, 0x8A, 0xD8, 0xD5}};
constexpr std::uint16_t kStepCommand = 86, kAcquireCommand = 292;

class TestMovePages : public CalibrationThroughExplorer {
protected:
    // The pages' hosted controls registered as the installation registers them.
    TestMovePages() : CalibrationThroughExplorer({"KqControls", "QVMotionInitControls"}) {}

    void SetUp() override {
        CalibrationThroughExplorer::SetUp();
        if (HasFatalFailure()) return;
        board_ = dynamic_cast<sim::Board*>(plat::kernel::pnp::model(1));
        ASSERT_NE(board_, nullptr);
        board_->stick_csr_bits(0, 0);
        // The default board, initialised from its settings.
        ASSERT_EQ(qvmcdrev::drev_initialize_controller(1, nullptr), 0);
        ShowWindow(explorer->window(), SW_SHOW);
        // A view pane a little larger than the pages, which stretch into it.
        MoveWindow(explorer->window(), 0, 0, 820, 640, TRUE);
    }
    void TearDown() override {
        plat::mfc::hold_workers(false);
        if (auto w = plat::mfc::last_worker()) plat::mfc::join_worker(w->serial);
        if (board_) {
            // As the process found it: in its power-up state, at rest.
            board_->set_logging(false);
            ::Sleep(1000);
            board_->set_power_up_reset(true);
        }
        plat::user::reset_answers();
        CalibrationThroughExplorer::TearDown();
    }

    // Stores for axis 1 the proportional and derivative gains Auto Tune gives the default
    // axis, which follow a jog closely and bring it to rest at once (the store's own leave a
    // slow tail; Auto Tune's integral lets the axis hunt a count at rest).
    static void StoreTunedGains() {
        const std::pair<uint32_t, double> gains[] = {{SETTING_KP, 429},  {SETTING_KI, 0},    {SETTING_KD, 217},
                                                     {SETTING_TD, 3},    {SETTING_KV, 0},    {SETTING_ILIM, 1000}};
        for (const auto& [attribute, value] : gains) ASSERT_EQ(qvmcinit::set_f64(1, 1, attribute, value), 0);
    }
    // Shows the Servo Tune item's tab `tab` in the view pane; its page dialog.
    HWND ShowTab(std::size_t tab) {
        EXPECT_EQ(explorer->select(Node(KXS_CLASS_SERVO_TUNE)), S_OK);
        EXPECT_GT(explorer->views().size(), tab);
        if (explorer->views().size() <= tab) return nullptr;
        display_ = explorer->display(tab, nullptr);
        EXPECT_EQ(explorer->activate_view(tab), S_OK);
        plat::user::pump_until_idle();
        for (HWND child = GetWindow(display_, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
            if (GetDlgItem(child, tab == kStepResponseTab ? kStepGraph : kJogGraph)) return page_ = child;
        ADD_FAILURE() << "no page";
        return nullptr;
    }
    CKqObject Control(int id) const {
        return HostedKqControl(page_, id);
    }
    double Value(int id) const {
        double v = -1;
        Control(id).GetDouble(kKqNumEditValue, &v);
        return v;
    }
    // The values plot `plot` of graph `graph` holds.
    std::vector<double> Plotted(int graph, LONG plot) const {
        CKqGraphPlot p(Control(graph).Item(kKqGraphPlots, plot));
        std::vector<double> y;
        p.GetPoints(nullptr, &y);
        return y;
    }
    std::string AxisCaption(int graph, LONG axis) const {
        CKqGraphAxis a(Control(graph).Item(kKqGraphAxes, axis));
        ATL::CComVariant caption;
        if (FAILED(a.Get(kKqAxisCaption, &caption)) || caption.vt != VT_BSTR) return {};
        return std::string(ATL::CW2A(caption.bstrVal));
    }
    // Types `text` into numeric edit `id` and leaves it, which enters the text.
    void Type(int id, const std::string& text) {
        HWND field = nullptr;
        EnumChildWindows(
            GetDlgItem(page_, id),
            [](HWND child, LPARAM out) -> BOOL {
                char cls[32] = {};
                GetClassNameA(child, cls, sizeof cls);
                if (strcasecmp(cls, "edit") != 0) return TRUE;
                *reinterpret_cast<HWND*>(out) = child;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&field));
        ASSERT_NE(field, nullptr);
        SetFocus(field);
        SendMessageA(field, EM_SETSEL, 0, -1);
        for (char c : text) plat::user::tap_key(static_cast<std::uint32_t>(c));
        plat::user::tap_key(VK_TAB);
        Pump();
    }
    // Alt and `key`, through the explorer's keyboard pre-translation.
    void AltKey(char key) {
        plat::user::press_key(VK_MENU, true);
        plat::user::tap_key(static_cast<std::uint32_t>(key));
        plat::user::press_key(VK_MENU, false);
        Pump();
    }
    void Pump() {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (explorer->pretranslate(&msg)) continue;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    static std::string Text(HWND window) {
        char text[200] = {};
        GetWindowTextA(window, text, sizeof text);
        return text;
    }
    // What each of the four figures shows: "" for its number, else the word in its place.
    std::vector<std::string> FiguresSay() const {
        std::vector<std::string> said;
        for (const auto& [field, word] : kFigureWords) {
            const bool number = IsWindowVisible(GetDlgItem(page_, field));
            const bool why = IsWindowVisible(GetDlgItem(page_, word));
            const std::string text = Text(GetDlgItem(page_, word));
            said.push_back(number == why ? "a number and a word, or neither" : number ? "" : text.empty() ? "no word" : text);
        }
        return said;
    }
    static std::vector<std::string> FourTimes(const std::string& said) { return {said, said, said, said}; }
    // A press and release of `button` over the middle of control `id`.
    void Click(int id, plat::display::Button button = plat::display::Button::Left) {
        RECT r{};
        GetWindowRect(GetDlgItem(page_, id), &r);
        plat::user::move_pointer((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        plat::user::pump_until_idle();
        plat::user::click(button);
        plat::user::pump_until_idle();
    }
    // Lets the worker of the last click run to its end, then takes what it handed back.
    static void FinishRun() {
        if (auto w = plat::mfc::last_worker()) plat::mfc::join_worker(w->serial);
        plat::user::pump_until_idle();
    }
    bool Sent(std::uint16_t command) const {
        for (const sim::PacketRecord& p : board_->packet_log())
            if (p.command() == command) return true;
        return false;
    }
    static plat::gdi::Image Picture(HWND window, const std::string& name) {
        plat::user::pump_until_idle();
        plat::gdi::Image image = plat::gdi::render_window(window);
        std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "calibration_pages";
        if (const char* wanted = std::getenv("QV_PAGE_PNG_DIR")) dir = wanted;
        std::filesystem::create_directories(dir);
        plat::gdi::write_png(image, (dir / name).string());
        return image;
    }

    sim::Board* board_ = nullptr;
    HWND display_ = nullptr;
    HWND page_ = nullptr;
};

TEST_F(TestMovePages, AStepOfTheStoredLoopIsPlottedWithItsFigures) {
    ASSERT_NE(ShowTab(kStepResponseTab), nullptr);
    // Half a revolution of 2000 counts would leave no room for the settled band under the
    // following-error limit of 1000 counts: the longest step that does, and 200 samples.
    EXPECT_EQ(Value(kStepLength), 980);
    EXPECT_EQ(Value(kStepSamples), 200);
    EXPECT_EQ(FiguresSay(), FourTimes("not measured")) << "before the first step";
    Picture(display_, "step_response_page_before.png");
    Click(kStepButton);
    FinishRun();
    EXPECT_EQ(FiguresSay(), FourTimes(""));
    const std::vector<double> response = Plotted(kStepGraph, 2), command = Plotted(kStepGraph, 1);
    ASSERT_FALSE(response.empty());
    // The command rises where the loop took the step, read off the recording: within its
    // first sample (the step follows the recording's start at once).
    EXPECT_EQ(command, (std::vector<double>{0, 0, 980, 980}));
    std::vector<double> at, levels;
    ASSERT_EQ(CKqGraphPlot(Control(kStepGraph).Item(kKqGraphPlots, 1)).GetPoints(&at, &levels), S_OK);
    ASSERT_EQ(at.size(), 4u);
    // The page's own step counts from the servo tick the loop took it at (a quarter of a
    // millisecond on the default board), not from a sample.
    EXPECT_GT(at[1], 0.0);
    EXPECT_LT(at[1], 3.0);
    EXPECT_NEAR(std::remainder(at[1], 0.25), 0.0, 1e-9) << at[1];
    EXPECT_EQ(at[2], at[1]);
    EXPECT_EQ(at[3], 3.0 * (response.size() - 1));
    // The stored gains damp the default axis heavily: it rises without overshoot and is
    // still closing in on the step 600 ms after it.
    EXPECT_NEAR(response.back(), 980, 20);
    EXPECT_EQ(Value(kOvershoot), 0);
    EXPECT_EQ(Value(kPeak), 0);
    EXPECT_GT(Value(kRise), 0);
    EXPECT_GT(Value(kSettling), Value(kRise));
    EXPECT_EQ(AxisCaption(kStepGraph, 1), "Time (miliseconds)");
    EXPECT_EQ(AxisCaption(kStepGraph, 2), "Position (counts)");
    EXPECT_EQ(testsupport::clipped_texts(page_), std::vector<std::string>{}) << "every text shows whole";
    EXPECT_EQ(plat::utf16_to_utf8(explorer->status_text()).find("killed"), std::string::npos) << "a step it held";
    Picture(display_, "step_response_page.png");
}

// On servo ticks of 2 ms and 5 ms the page's own step is sampled on the ticks (every 4 and
// every 5 ms): the x of each sample is the time it was taken, and the figures agree with
// those of the exact sampled loop (tests/support/board_loop.h) within a sample. Proportional
// gains that let the default axis overshoot by 15 to 20 % at these ticks.
TEST_F(TestMovePages, OnSlowServoTicksTheStepIsSampledOnTheTicksAndItsFiguresAreTheExactLoops) {
    struct TickCase {
        double loopSetting, tick, kp;
        int32_t periodMs;
    };
    for (const TickCase& c : {TickCase{10, 0.002, 20, 4}, TickCase{16, 0.005, 15, 5}}) {
        SCOPED_TRACE(c.tick);
        for (uint32_t axis = 1; axis <= 4; ++axis)
            ASSERT_EQ(qvmcinit::set_f64(1, axis, SETTING_LOOP_UPDATE_PERIOD, c.loopSetting), 0);
        const std::pair<uint32_t, double> gains[] = {{SETTING_KP, c.kp}, {SETTING_KI, 0}, {SETTING_KD, 0},
                                                     {SETTING_TD, 1},    {SETTING_KV, 0}, {SETTING_ILIM, 1000}};
        for (const auto& [attribute, value] : gains) ASSERT_EQ(qvmcinit::set_f64(1, 1, attribute, value), 0);
        ASSERT_EQ(qvmcinit::save(1), 0);
        ASSERT_EQ(qvmcdrev::drev_initialize_controller(1, nullptr), 0);
        ::Sleep(1000);
        ASSERT_NE(ShowTab(kStepResponseTab), nullptr);
        ASSERT_EQ(Control(kStepLength).PutDouble(kKqNumEditValue, 500), S_OK);
        ASSERT_EQ(Control(kStepSamples).PutDouble(kKqNumEditValue, 300), S_OK);
        Click(kStepButton);
        FinishRun();
        std::vector<double> x, response, at, command;
        ASSERT_EQ(CKqGraphPlot(Control(kStepGraph).Item(kKqGraphPlots, 2)).GetPoints(&x, &response), S_OK);
        ASSERT_EQ(CKqGraphPlot(Control(kStepGraph).Item(kKqGraphPlots, 1)).GetPoints(&at, &command), S_OK);
        ASSERT_GT(x.size(), 20u);
        ASSERT_EQ(at.size(), 4u);
        EXPECT_EQ(x[1] - x[0], c.periodMs) << "a sample every " << c.periodMs << " ms";
        const double stepAt = at[1];
        EXPECT_GE(stepAt, 0.0);
        // The exact loop's step sampled as the board samples: sample k at the first tick at
        // or after k periods, the step at its tick.
        const testsupport::SimAxis axis{10000.0, 0.01, c.tick, 4};
        const std::vector<double> made =
            testsupport::SimulatedBoardStep(axis, {c.kp, 0, 0, 1}, 1000, 500, static_cast<int>(std::lround(1.0 / c.tick)));
        std::vector<double> exact;
        for (std::size_t k = 0; k < x.size(); ++k) {
            const double since = (static_cast<double>(k) * c.periodMs - stepAt) * 0.001;
            const auto tick = static_cast<std::size_t>(std::max(0.0, std::ceil(since / c.tick - 1e-6)));
            exact.push_back(since < 0 ? 0.0 : made[std::min(tick, made.size() - 1)]);
        }
        const StepMetrics expected = ComputeStepMetrics(exact, 500, c.periodMs, stepAt);
        EXPECT_GT(expected.overshoot, 10.0) << "the exact loop overshoots";
        EXPECT_NEAR(Value(kRise), expected.riseTime, c.periodMs);
        EXPECT_NEAR(Value(kPeak), expected.peakTime, c.periodMs);
        EXPECT_NEAR(Value(kSettling), expected.settlingTime, c.periodMs);
        EXPECT_NEAR(Value(kOvershoot), expected.overshoot, 1.0);
        std::printf("tick %.0f ms: rise %.1f (exact %.1f), peak %.1f (%.1f), settling %.1f (%.1f) ms, overshoot %.1f "
                    "(%.1f) %%\n",
                    c.tick * 1000, Value(kRise), expected.riseTime, Value(kPeak), expected.peakTime, Value(kSettling),
                    expected.settlingTime, Value(kOvershoot), expected.overshoot);
    }
}

TEST_F(TestMovePages, AJogIsPlottedAsVelocityAndTheAxisIsSentBack) {
    StoreTunedGains();
    ASSERT_NE(ShowTab(kTrajectoryTab), nullptr);
    EXPECT_EQ(Value(kJogVelocity), 10000);
    EXPECT_EQ(Value(kJogAcceleration), 100000);
    EXPECT_EQ(Value(kJogDeceleration), 100000);
    EXPECT_EQ(Value(kJogDistance), 2000);
    EXPECT_EQ(Value(kJogSamples), 200);
    EXPECT_EQ(Text(GetDlgItem(page_, kJogVelocityUnit)), "counts/s");
    Click(kJogButton);
    FinishRun();
    const std::vector<double> velocity = Plotted(kJogGraph, 2);
    ASSERT_GT(velocity.size(), 60u);
    EXPECT_LT(velocity.size(), 200u) << "trailing rest beyond five samples is not plotted";
    EXPECT_NEAR(velocity[50], 10000, 200);
    EXPECT_NEAR(velocity.back(), 0, 200);
    EXPECT_EQ(AxisCaption(kJogGraph, 2), "Velocity (counts/sec)");
    EXPECT_EQ(testsupport::clipped_texts(page_), std::vector<std::string>{}) << "every text shows whole";
    // Jog Axis and the note beside it lie inside the parameters' group, the group inside the page.
    RECT group{}, page{};
    GetWindowRect(GetDlgItem(page_, 9097), &group);
    GetWindowRect(page_, &page);
    for (int id : {kJogButton, 9069}) {
        RECT r{};
        GetWindowRect(GetDlgItem(page_, id), &r);
        EXPECT_LT(r.bottom, group.bottom) << id;
    }
    EXPECT_LE(group.bottom, page.bottom);
    Picture(display_, "trajectory_page.png");
    // The axis goes back to 0.
    ::Sleep(1000);
    EXPECT_NEAR(sim::motion::probe(*board_, 1).motor_position, 0, 2);
}

// On a 5 ms servo tick the jog is sampled every tick: each plotted velocity stands at the
// time it was taken, 5 ms after the one before.
TEST_F(TestMovePages, OnA5msServoTickTheJogIsPlottedAtTheTimesItWasSampled) {
    for (uint32_t axis = 1; axis <= 4; ++axis) ASSERT_EQ(qvmcinit::set_f64(1, axis, SETTING_LOOP_UPDATE_PERIOD, 16), 0);
    for (const auto& [attribute, value] : {std::pair{SETTING_KP, 15.0}, {SETTING_KI, 0.0}, {SETTING_KD, 0.0}})
        ASSERT_EQ(qvmcinit::set_f64(1, 1, attribute, value), 0);
    ASSERT_EQ(qvmcinit::save(1), 0);
    ASSERT_EQ(qvmcdrev::drev_initialize_controller(1, nullptr), 0);
    ::Sleep(1000);
    ASSERT_NE(ShowTab(kTrajectoryTab), nullptr);
    Click(kJogButton);
    FinishRun();
    std::vector<double> x, velocity;
    ASSERT_EQ(CKqGraphPlot(Control(kJogGraph).Item(kKqGraphPlots, 2)).GetPoints(&x, &velocity), S_OK);
    ASSERT_GT(x.size(), 60u);
    EXPECT_EQ(x[1] - x[0], 5.0);
    // 10000 counts/s reached 100 ms into the move, held, and let go 100 ms before its end.
    EXPECT_NEAR(*std::max_element(velocity.begin(), velocity.end()), 10000, 500);
}

TEST_F(TestMovePages, InRevolutionsPerMinuteTheJogPlateausAt300AndPlotPositionPlotsCounts) {
    ASSERT_EQ(qvmcinit::set_u32(1, 1, SETTING_VELOCITY_UNITS, 0), 0);
    StoreTunedGains();
    ASSERT_NE(ShowTab(kTrajectoryTab), nullptr);
    EXPECT_EQ(Text(GetDlgItem(page_, kJogVelocityUnit)), "rpm");
    EXPECT_NEAR(Value(kJogVelocity), 300, 1e-6);
    Click(kJogButton);
    FinishRun();
    std::vector<double> velocity = Plotted(kJogGraph, 2);
    ASSERT_GT(velocity.size(), 60u);
    EXPECT_NEAR(velocity[50], 300, 6);
    EXPECT_EQ(AxisCaption(kJogGraph, 2), "Velocity (rpm)");

    // "Plot Position" from the graph's right-click menu.
    plat::user::answer_next_menu(kPlotPositionCommand);
    Click(kJogGraph, plat::display::Button::Right);
    const auto menus = plat::user::shown_menus();
    ASSERT_FALSE(menus.empty());
    ASSERT_EQ(menus.back().items.size(), 2u);
    EXPECT_TRUE(menus.back().items[0].checked) << "velocity plotted so far";
    EXPECT_FALSE(menus.back().items[1].checked);
    EXPECT_TRUE(Plotted(kJogGraph, 2).empty()) << "the choice clears the graph";
    ::Sleep(1000);  // the axis back at 0
    Click(kJogButton);
    FinishRun();
    const std::vector<double> position = Plotted(kJogGraph, 2);
    ASSERT_FALSE(position.empty());
    EXPECT_NEAR(position.back(), 2000, 2);
    EXPECT_EQ(AxisCaption(kJogGraph, 2), "Position (counts)");
    Picture(display_, "trajectory_page_position.png");
}

TEST_F(TestMovePages, ASecondClickWhileBusyStartsNothingAndClosingThePageReturnsWithinFiveSeconds) {
    ASSERT_NE(ShowTab(kStepResponseTab), nullptr);
    board_->set_logging(true);
    board_->clear_logs();
    plat::mfc::hold_workers(true);
    Click(kStepButton);
    const auto first = plat::mfc::last_worker();
    ASSERT_TRUE(first.has_value());
    // Held at its first sleep, after it started the axis where it stands.
    ASSERT_TRUE(plat::mfc::wait_until_held(first->serial));
    Click(kStepButton);
    EXPECT_EQ(plat::mfc::last_worker()->serial, first->serial) << "no second run";
    // The worker is held: closing the tab waits 5 s of clock for it, then goes.
    const plat::Clock::Micros before = plat::Clock::now();
    ASSERT_EQ(explorer->select(std::nullopt), S_OK);
    plat::user::pump_until_idle();
    const plat::Clock::Micros waited = plat::Clock::now() - before;
    EXPECT_GE(waited, 5'000'000);
    EXPECT_LT(waited, 5'200'000);
    // Released, the worker sees the stop and ends before the step and the recording.
    plat::mfc::join_worker(first->serial);
    EXPECT_FALSE(Sent(kStepCommand));
    EXPECT_FALSE(Sent(kAcquireCommand));
}

TEST_F(TestMovePages, TheSampleBoxesRefuseMoreThan4096AndTakeTheirMaximum) {
    for (const std::size_t tab : {kStepResponseTab, kTrajectoryTab}) {
        SCOPED_TRACE(tab);
        ASSERT_NE(ShowTab(tab), nullptr);
        const int box = tab == kStepResponseTab ? kStepSamples : kJogSamples;
        Type(box, "5000");
        EXPECT_EQ(Value(box), 200) << "5000 samples are refused";
        Type(box, "4096");
        EXPECT_EQ(Value(box), 4096);
    }
}

TEST_F(TestMovePages, KeysPressTheButtonsAndFocusTheBoxes) {
    ASSERT_NE(ShowTab(kStepResponseTab), nullptr);
    Click(kStepSamples);  // the keyboard in the page
    AltKey('T');
    EXPECT_TRUE(IsChild(GetDlgItem(page_, kStepLength), GetFocus()) || GetFocus() == GetDlgItem(page_, kStepLength));
    plat::mfc::hold_workers(true);
    const auto before = plat::mfc::last_worker();
    AltKey('S');
    const auto after = plat::mfc::last_worker();
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(!before || after->serial != before->serial) << "Alt+S starts a step";
    EXPECT_EQ(GetFocus(), GetDlgItem(page_, kStepButton));
    plat::mfc::join_worker(after->serial);
    plat::user::pump_until_idle();

    ASSERT_NE(ShowTab(kTrajectoryTab), nullptr);
    Click(kJogSamples);
    AltKey('M');
    EXPECT_TRUE(IsChild(GetDlgItem(page_, kJogVelocity), GetFocus()) || GetFocus() == GetDlgItem(page_, kJogVelocity));
    AltKey('J');
    const auto jog = plat::mfc::last_worker();
    ASSERT_TRUE(jog.has_value());
    EXPECT_NE(jog->serial, after->serial) << "Alt+J starts a jog";
    EXPECT_EQ(GetFocus(), GetDlgItem(page_, kJogButton));
}

// The auto-tune run's steps come with the time the loop took the step: the command rises
// there, and rise (10 to 90 %), peak and settling count from there; overshoot shows a decimal.
TEST_F(TestMovePages, AnAutoTuneStepIsMeasuredFromWhereTheLoopTookIt) {
    ASSERT_NE(ShowTab(kStepResponseTab), nullptr);
    const double rising[] = {0, 100, 500, 950, 1100, 1000, 1000, 1000};
    StepResponseData data{rising, 8, 1000.0, 5, 2.5};
    SendMessageA(display_, WM_SERVOTUNE_STEPRESPONSE, reinterpret_cast<WPARAM>(&data), 0);
    EXPECT_NEAR(Value(kRise), 5.0 * (2.0 + 400.0 / 450.0 - 1.0), 1e-9);
    EXPECT_NEAR(Value(kPeak), 20.0 - 2.5, 1e-9);
    EXPECT_NEAR(Value(kOvershoot), 10, 1e-9);
    EXPECT_NEAR(Value(kSettling), 5.0 * 4.8 - 2.5, 1e-9);
    std::vector<double> at, command;
    ASSERT_EQ(CKqGraphPlot(Control(kStepGraph).Item(kKqGraphPlots, 1)).GetPoints(&at, &command), S_OK);
    EXPECT_EQ(at, (std::vector<double>{0, 2.5, 2.5, 35}));
    EXPECT_EQ(command, (std::vector<double>{0, 0, 1000, 1000}));
    // A step that begins where the axis stands: time still starts at 0, and an overshoot of
    // a tenth of a per cent shows as 0.1.
    const double standing[] = {1000, 1000, 1000, 1001, 1000, 1000};
    data = {standing, 6, 1000.0, 5};
    SendMessageA(display_, WM_SERVOTUNE_STEPRESPONSE, reinterpret_cast<WPARAM>(&data), 0);
    CKqGraphPlot plot(Control(kStepGraph).Item(kKqGraphPlots, 2));
    std::vector<double> x, y;
    ASSERT_EQ(plot.GetPoints(&x, &y), S_OK);
    ASSERT_EQ(x.size(), 6u);
    EXPECT_EQ(x.front(), 0);
    EXPECT_EQ(x.back(), 25);
    EXPECT_EQ(y.front(), 1000);
    EXPECT_NEAR(Value(kOvershoot), 0.1, 1e-9);
    VARIANT format;
    VariantInit(&format);
    ASSERT_EQ(Control(kOvershoot).Get(kKqNumEditFormat, &format), S_OK);
    ASSERT_EQ(format.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(format.bstrVal, SysStringLen(format.bstrVal)), u".#") << "one decimal";
    VariantClear(&format);
}

// A Kill while a step runs: nothing is stepped or said, and the page shows no step, neither
// the one stopped nor the one before it.
TEST_F(TestMovePages, KillDuringAStepEndsItWithoutTheStepOrAMessage) {
    ASSERT_NE(ShowTab(kStepResponseTab), nullptr);
    Click(kStepButton);
    FinishRun();
    EXPECT_EQ(FiguresSay(), FourTimes(""));
    board_->set_logging(true);
    board_->clear_logs();
    plat::mfc::hold_workers(true);
    Click(kStepButton);
    const auto run = plat::mfc::last_worker();
    ASSERT_TRUE(run.has_value());
    ASSERT_TRUE(plat::mfc::wait_until_held(run->serial));
    ASSERT_EQ(explorer->exec(Node(KXS_CLASS_SERVO_TUNE), KxCommandId{kKillCommand, 0}), S_OK);
    FinishRun();
    EXPECT_FALSE(Sent(kStepCommand));
    EXPECT_FALSE(Sent(kAcquireCommand));
    EXPECT_TRUE(plat::user::shown_message_boxes().empty());
    EXPECT_TRUE(Plotted(kStepGraph, 2).empty());
    EXPECT_TRUE(Plotted(kStepGraph, 1).empty());
    EXPECT_EQ(FiguresSay(), FourTimes("not measured"));
    Picture(display_, "step_response_stopped.png");
    // Idle again: the next click runs a step to its end.
    Click(kStepButton);
    FinishRun();
    EXPECT_TRUE(Sent(kStepCommand));
    EXPECT_FALSE(Plotted(kStepGraph, 2).empty());
    EXPECT_EQ(FiguresSay(), FourTimes(""));
}

// A step past the following-error limit the board holds (100 counts, loaded since the
// store's 1000 were): the board kills the axis as the step begins. The recording shows what
// the axis did, no figure is shown, the status bar says why, once, with no box, and the axis
// is left off where it stopped: the step is not ended, which would energise it again.
TEST_F(TestMovePages, AStepTheBoardKillsIsShownWithoutFiguresAndTheAxisIsLeftOff) {
    ASSERT_NE(ShowTab(kStepResponseTab), nullptr);
    ASSERT_EQ(qvmcdrev::drev_load_follow_err(1, 1, 100, 0xFF), 0);
    board_->set_logging(true);
    board_->clear_logs();
    // Clicked: the pointer stays on the button, whose tip does not take the status bar back.
    Click(kStepButton);
    FinishRun();
    EXPECT_FALSE(Plotted(kStepGraph, 2).empty());
    EXPECT_EQ(FiguresSay(), FourTimes("killed"));
    EXPECT_EQ(plat::utf16_to_utf8(explorer->status_text()),
              "Step Response of axis 1: the axis was killed by its following error and is left where it stopped (a "
              "shorter step or a higher limit)");
    EXPECT_TRUE(plat::user::shown_message_boxes().empty());
    EXPECT_EQ(qvmcautotunetest::StepCommands(board_, 1), std::vector<std::int32_t>{980}) << "the step is not ended";
    ::Sleep(1000);
    EXPECT_TRUE(sim::motion::probe(*board_, 1).motor_off);
    EXPECT_EQ(testsupport::clipped_texts(page_), std::vector<std::string>{}) << "every word shows whole";
    Picture(display_, "step_response_killed.png");
}

// A step that does not fit the stored following-error limit with its settled band (2 %, at
// least a count) is refused in a box that says what fits, before anything is sent; one that
// fits is made.
TEST_F(TestMovePages, AStepPastTheFollowingErrorLimitIsRefusedBeforeItIsMade) {
    struct LimitCase {
        double limit, step;
        double longest;  // 0: the step is made
    };
    ASSERT_NE(ShowTab(kStepResponseTab), nullptr);
    board_->set_logging(true);
    for (const LimitCase& c : {LimitCase{1000, 1000, 980}, LimitCase{1000, -1000, 980}, LimitCase{1000, 981, 980},
                               LimitCase{30, 30, 29}, LimitCase{1000, 980, 0}, LimitCase{30, -29, 0},
                               LimitCase{2000, 1000, 0}}) {
        SCOPED_TRACE(std::to_string(c.limit) + " " + std::to_string(c.step));
        ASSERT_EQ(qvmcinit::set_f64(1, 1, SETTING_FOLLOWING_ERROR, c.limit), 0);
        ASSERT_EQ(Control(kStepLength).PutDouble(kKqNumEditValue, c.step), S_OK);
        board_->clear_logs();
        plat::user::reset_answers();
        if (c.longest != 0) plat::user::answer_next_message_box(IDOK);
        Click(kStepButton);
        FinishRun();
        const auto boxes = plat::user::shown_message_boxes();
        if (c.longest == 0) {
            EXPECT_TRUE(boxes.empty());
            EXPECT_TRUE(Sent(kStepCommand));
            continue;
        }
        qvmcautotunetest::ExpectStepPastLimitBox(boxes, "Step Response", "Step Response", "the step", c.step, c.limit,
                                                 c.longest);
        EXPECT_FALSE(Sent(kStepCommand));
        EXPECT_FALSE(Sent(kAcquireCommand));
    }
    plat::user::reset_answers();
}

// Right after Auto Tune on servo ticks of 2 ms and 5 ms, the page's own Step at its default
// length is not killed: the step and its settled band fit the limit, so the axis, standing a
// little past the step on the tuned loop's slow tail when the board sends the command back
// where the step began, stays within it.
TEST_F(TestMovePages, AfterAutoTuneOnSlowTicksThePagesOwnStepIsNotKilled) {
    auto hooks = reinterpret_cast<QvmcAutoTuneTestHooksFn>(GetProcAddress(plugin, QVMC_AUTO_TUNE_TEST_HOOKS));
    ASSERT_NE(hooks, nullptr);
    const QvmcAutoTuneTestHooks* tune = hooks();
    for (const double loopSetting : {10.0, 16.0}) {
        SCOPED_TRACE(loopSetting);
        for (uint32_t axis = 1; axis <= 4; ++axis)
            ASSERT_EQ(qvmcinit::set_f64(1, axis, SETTING_LOOP_UPDATE_PERIOD, loopSetting), 0);
        ASSERT_EQ(qvmcinit::save(1), 0);
        ASSERT_EQ(qvmcdrev::drev_initialize_controller(1, nullptr), 0);
        ::Sleep(1000);
        ASSERT_EQ(explorer->select(Node(KXS_CLASS_SERVO_TUNE)), S_OK);
        const HWND main = explorer->display(0, nullptr);
        AutoTunePageState tuning{};
        ASSERT_TRUE(tune->page_state(main, &tuning));
        tune->answer_warnings(IDOK);
        SendMessageA(tuning.page, WM_COMMAND, MAKEWPARAM(9018, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(tuning.page, 9018)));
        const bool ended = qvmcautotunetest::WaitForAutoTune(tune, main, tuning);
        tune->answer_warnings(0);
        ASSERT_TRUE(ended) << "the auto-tune did not end";
        ASSERT_EQ(tuning.errorCode, 0);
        ASSERT_NE(ShowTab(kStepResponseTab), nullptr);
        EXPECT_EQ(Value(kStepLength), 980);
        Click(kStepButton);
        FinishRun();
        EXPECT_EQ(plat::utf16_to_utf8(explorer->status_text()).find("killed"), std::string::npos);
        EXPECT_EQ(FiguresSay(), FourTimes(""));
        EXPECT_FALSE(sim::motion::probe(*board_, 1).motor_off);
    }
}

// A jog whose following error passes the limit (1000 counts stored): the board kills the
// axis. The recording is shown, the status bar says why, and the axis is left off where it
// stopped rather than energised again to be sent back.
TEST_F(TestMovePages, AJogTheBoardKillsIsSaidAndTheAxisIsNotSentBack) {
    ASSERT_NE(ShowTab(kTrajectoryTab), nullptr);
    ASSERT_EQ(Control(kJogVelocity).PutDouble(kKqNumEditValue, 2000000), S_OK);
    ASSERT_EQ(Control(kJogAcceleration).PutDouble(kKqNumEditValue, 100000000), S_OK);
    ASSERT_EQ(Control(kJogDistance).PutDouble(kKqNumEditValue, 1000000), S_OK);
    Click(kJogButton);
    FinishRun();
    EXPECT_FALSE(Plotted(kJogGraph, 2).empty());
    EXPECT_EQ(plat::utf16_to_utf8(explorer->status_text()),
              "Jog of axis 1: the axis was killed by its following error and is left where it stopped (a gentler "
              "jog or a higher limit)");
    EXPECT_TRUE(plat::user::shown_message_boxes().empty());
    ::Sleep(1000);
    const sim::motion::AxisProbe axis = sim::motion::probe(*board_, 1);
    EXPECT_TRUE(axis.motor_off);
    EXPECT_FALSE(axis.moving);
}

struct HelpCase {
    std::size_t tab;
    int control;
    const char* topic;
};

TEST_F(TestMovePages, HoveringShowsEachControlsTopic) {
    const HelpCase cases[] = {
        {kStepResponseTab, 9037, "IDC_MANUAL_TUNE_BUTTON"}, {kStepResponseTab, 9084, "IDC_STEP_LENGTH"},
        {kStepResponseTab, 9050, "IDC_ACQUIRESTEPLENGTH"},  {kStepResponseTab, 9113, "IDC_SETTLINGTIME"},
        {kStepResponseTab, 9112, "IDC_RISETIME"},           {kStepResponseTab, 9110, "IDC_MAXOVERSHOOT"},
        {kStepResponseTab, 9118, "IDC_PEAKTIME"},           {kTrajectoryTab, 9072, "IDC_VELOCITY"},
        {kTrajectoryTab, 9062, "IDC_ACCEL"},                {kTrajectoryTab, 9075, "IDC_DECEL"},
        {kTrajectoryTab, 9078, "IDC_SCURVETIME"},           {kTrajectoryTab, 9065, "IDC_TARGETPOS"},
        {kTrajectoryTab, 9068, "IDC_JOG"},                  {kTrajectoryTab, 9141, "IDC_JOG_VELFILTER_DIST"},
        {kTrajectoryTab, 9140, "IDC_JOG_VELFILTER_TIME"},   {kTrajectoryTab, 9083, "IDC_ACQUIRESAMPLES"},
    };
    std::size_t shown = kStepResponseTab + 100;
    for (const HelpCase& c : cases) {
        SCOPED_TRACE(c.control);
        if (c.tab != shown) {
            ASSERT_NE(ShowTab(shown = c.tab), nullptr);
        }
        plat::Clock::advance(300'000);  // a quiet spell: the next hover shows at once
        plat::user::pump_until_idle();
        const std::size_t before = explorer->help_requests().size();
        RECT r{};
        GetWindowRect(GetDlgItem(page_, c.control), &r);
        plat::user::move_pointer((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        plat::user::pump_until_idle();
        ASSERT_EQ(explorer->help_requests().size(), before + 1);
        const std::u16string& topic = explorer->help_requests().back().topic;
        const std::string narrow(topic.begin(), topic.end());
        EXPECT_NE(narrow.find(std::string("::/contexthelp/") + c.topic + ".html"), std::string::npos) << narrow;
    }
}

TEST_F(TestMovePages, ABoardInItsPowerUpStateIsShownOnTheMainPageAndNothingMoves) {
    auto hooks = reinterpret_cast<QvmcAutoTuneTestHooksFn>(GetProcAddress(plugin, QVMC_AUTO_TUNE_TEST_HOOKS));
    ASSERT_NE(hooks, nullptr);
    board_->set_power_up_reset(true);
    for (const std::size_t tab : {kStepResponseTab, kTrajectoryTab}) {
        SCOPED_TRACE(tab);
        ASSERT_NE(ShowTab(tab), nullptr);
        const HWND main = explorer->display(0, nullptr);
        board_->set_logging(true);
        board_->clear_logs();
        Click(tab == kStepResponseTab ? kStepButton : kJogButton);
        FinishRun();
        AutoTunePageState state{};
        ASSERT_TRUE(hooks()->page_state(main, &state));
        EXPECT_EQ(state.errorCode, -70072);
        EXPECT_TRUE(board_->packet_log().empty()) << "nothing sent";
        EXPECT_TRUE(Plotted(tab == kStepResponseTab ? kStepGraph : kJogGraph, 2).empty());
    }
}

TEST_F(TestMovePages, ARowWhoseSettingTheBoardLacksIsDisabledAtZeroAndItsZeroIsSent) {
    HMODULE module = GetModuleHandleA("QVMCInit.dll");
    ASSERT_NE(module, nullptr);
    const auto* store =
        reinterpret_cast<const QvmcInitTestApi* (*)(void)>(GetProcAddress(module, "qvmcInitTestInterface"))();
    // A setting the board does not have: not there, and not to be read.
    constexpr int32_t kQueryF64Ordinal = 9, kHasAttributeOrdinal = 10;
    for (const int32_t ordinal : {kHasAttributeOrdinal, kQueryF64Ordinal})
        ASSERT_EQ(store->inject_fault(ordinal, 1, QVMCINIT_TEST_ANY, SETTING_VELOCITY_FILTER_DISTANCE,
                                      QVMCINIT_E_NOT_APPLICABLE, -1),
                  0);
    ASSERT_NE(ShowTab(kTrajectoryTab), nullptr);
    constexpr int kFilterDistance = 9070, kFilterTime = 9140;
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page_, kFilterDistance)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page_, 9141))) << "its label";
    EXPECT_EQ(Value(kFilterDistance), 0);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page_, kFilterTime)));
    EXPECT_EQ(Value(kFilterTime), 10);
    board_->set_logging(true);
    board_->clear_logs();
    Click(kJogButton);
    FinishRun();
    store->clear_faults();
    constexpr std::uint16_t kVelocityFilterCommand = 473;
    std::vector<std::uint16_t> sent;
    for (const sim::PacketRecord& p : board_->packet_log())
        if (p.command() == kVelocityFilterCommand && p.words.size() >= 3)
            sent.assign(p.words.end() - 3, p.words.end() - 1);
    EXPECT_EQ(sent, (std::vector<std::uint16_t>{0, 10})) << "distance 0, time 10";
    EXPECT_FALSE(Plotted(kJogGraph, 2).empty());
}

TEST_F(TestMovePages, HalfAVoltShownOnTheControlLoopPageReachesTheBoardAs1638WithoutAUnitWriteOrASave) {
    HMODULE module = GetModuleHandleA("QVMCInit.dll");
    ASSERT_NE(module, nullptr);
    const auto* store =
        reinterpret_cast<const QvmcInitTestApi* (*)(void)>(GetProcAddress(module, "qvmcInitTestInterface"))();
    // Axis 1's torque in volts, its primary offset 0.5 V.
    uint32_t units = 99;
    ASSERT_EQ(qvmcinit::get_u32(1, 1, SETTING_TORQUE_UNITS, &units), 0);
    ASSERT_EQ(units, 0u);
    ASSERT_EQ(qvmcinit::set_f64(1, 1, SETTING_TORQUE_OFFSET_PRIMARY, 0.5), 0);
    ASSERT_NE(ShowTab(kStepResponseTab), nullptr);
    // Stored later, not shown: the Control Loop page's 0.5 V is what goes.
    ASSERT_EQ(qvmcinit::set_f64(1, 1, SETTING_TORQUE_OFFSET_PRIMARY, 0.25), 0);
    store->journal_clear();
    board_->set_logging(true);
    board_->clear_logs();
    Click(kStepButton);
    FinishRun();
    constexpr std::uint16_t kTorqueOffsetCommand = 63;
    // The offsets sent before the step.
    std::vector<std::uint16_t> offsets;
    bool stepped = false;
    for (const sim::PacketRecord& p : board_->packet_log()) {
        if (p.command() == kStepCommand) {
            stepped = true;
            break;
        }
        if (p.command() == kTorqueOffsetCommand && p.words.size() >= 3)
            offsets.assign(p.words.end() - 3, p.words.end() - 1);
    }
    EXPECT_TRUE(stepped);
    EXPECT_EQ(offsets, (std::vector<std::uint16_t>{1638, 0}));
    for (uint32_t i = 0; i < store->journal_size(); ++i) {
        char line[200] = {};
        store->journal_line(i, line, sizeof line);
        const std::string entry = line;
        EXPECT_EQ(entry.find("Save"), std::string::npos) << entry;
        EXPECT_EQ(entry.find("SetU32(1,1,52,"), std::string::npos) << "a unit write: " << entry;
    }
}

}  // namespace
}  // namespace qvmccalibrationtest
