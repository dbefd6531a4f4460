// A step the board kills on the Step Response and Bode pages, through the explorer host on a
// machine of its own: board 1 a PCI-H594 whose axis 1 has velocity gain x1000 (1e7 counts/s
// per volt), the other axes the default motor, initialised from its settings in manual time.
// The status bar says why the board killed the step: a loop that ran away far past the
// target and the limit, under the gains it names, with advice that can help; a kill near the
// limit as before (a shorter step or a higher limit). Either is said once, with no figure,
// and the Main page's status line, which told of its own last outcome, then says nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "auto_tune_checks.h"
#include "drev_binding.h"
#include "gdi/gdi_testing.h"
#include "kernel/kernel.h"
#include "mfc/afx_testing.h"
#include "servo_tune_fixture.h"
#include "settings/binding.h"
#include "sim/motion/motion.h"
#include "testing/auto_tune_testing.h"
#include "testing/bode_testing.h"
#include "win32/text.h"
#include "win32/user_testing.h"

namespace qvmccalibrationtest {
namespace {

class RunawayAxisMachine : public testing::Environment {
public:
    void SetUp() override {
        plat::kernel::MachineDescription machine;
        std::string error;
        ASSERT_TRUE(plat::kernel::parse_machine(R"({"boards": [
            {"board": 1, "model": "pci-h594", "params": {"type": 28, "axes": 4, "axis1.gain": "10000000"}}]})",
                                                &machine, &error))
            << error;
        plat::kernel::start(machine);
    }
};
testing::Environment* const kRunawayAxisMachine = testing::AddGlobalTestEnvironment(new RunawayAxisMachine);

constexpr std::size_t kMainTab = 0, kStepResponseTab = 1, kTrajectoryTab = 2, kBodeTab = 3;
constexpr int kAxisBox = 9038;
constexpr int kStepButton = 9037;
constexpr int kJogButton = 9068;
// The Main page's Auto Tune, its status line and what it says before any run of its own.
constexpr int kAutoTuneButton = 9018;
constexpr int kStatusLine = 9039;
constexpr const char* kMainPageOwnLine = "Successful (No Errors)";
// The Step Response figures' words, and the Bode margins'.
constexpr int kStepFigureWords[] = {9131, 9132, 9133, 9134};
constexpr int kBodeMarginWords[] = {9127, 9128};
constexpr int kBodeButton = 9048;
// The step both pages take by default: half a revolution (2000 counts) less the settled
// band that keeps it within the stored following-error limit of 1000.
constexpr std::int32_t kStep = 980;
constexpr double kStoredLimit = 1000;

struct KilledStepCase {
    const char* name;
    std::uint32_t axis;       // 1: velocity gain x1000; 2: the default motor
    double kp, kd;            // stored for the axis (Ki 0, Td 2 as the store gives them)
    double offsetVolts;       // the stored primary torque offset
    std::int32_t boardLimit;  // loaded into the board after its initialisation
    bool ranAway;
};

// - x1000 under the store's gains: the loop drives the axis away at once, tens of thousands
//   of counts past its target before it stops.
// - the same axis with a limit of 100 on the board: killed standing as the step begins.
// - the default motor under Kp 30 alone, pushed by a torque offset of 1 V (3277 words, 109
//   counts of error): it settles past its target within 100 ms, and is killed a little past
//   the limit from where it began when the board ends the step by sending the command back
//   there.
const KilledStepCase kKilledStepCases[] = {
    {"RunsAwayUnderTheStoredGains", 1, 30, 250, 0, 1000, true},
    {"KilledStandingAtALowerLimitOnTheBoard", 1, 30, 250, 0, 100, false},
    {"StandingPastTheLimitWhenTheStepEnds", 2, 30, 0, 1, 1000, false},
};

// The explorer on the machine: the case's gains stored for its axis, the board initialised
// with the case's limit, the Servo Tune item shown and the case's axis chosen on the Main page.
class RunawayMachinePages : public ServoTuneThroughExplorer {
protected:
    virtual const KilledStepCase& Case() const = 0;

    void SetUp() override {
        ServoTuneThroughExplorer::SetUp();
        if (HasFatalFailure()) return;
        auto tune = Export<QvmcAutoTuneTestHooksFn>(QVMC_AUTO_TUNE_TEST_HOOKS);
        auto bode = Export<QvmcBodeTestHooksFn>(QVMC_BODE_TEST_HOOKS);
        ASSERT_NE(tune, nullptr);
        ASSERT_NE(bode, nullptr);
        tune_ = tune();
        bode_ = bode();
        const KilledStepCase& c = Case();
        for (const auto& [attribute, value] :
             {std::pair{SETTING_KP, c.kp}, std::pair{SETTING_KI, 0.0}, std::pair{SETTING_KD, c.kd},
              std::pair{SETTING_TORQUE_OFFSET_PRIMARY, c.offsetVolts}})
            ASSERT_EQ(qvmcinit::set_f64(1, c.axis, attribute, value), 0);
        ASSERT_EQ(qvmcinit::save(1), 0);
        board_ = SimBoard();
        ASSERT_NE(board_, nullptr);
        ASSERT_EQ(qvmcdrev::drev_initialize_controller(1, nullptr), 0);
        ASSERT_EQ(qvmcdrev::drev_load_follow_err(1, static_cast<std::int32_t>(c.axis), c.boardLimit, 0xFF), 0);
        board_->set_logging(true);
        board_->clear_logs();
        tune_->answer_warnings(IDOK);
        ShowWindow(explorer->window(), SW_SHOW);
        MoveWindow(explorer->window(), 0, 0, 1000, 700, TRUE);
        displays_ = Show();
        ASSERT_GT(displays_.size(), kBodeTab);
        // The axis chosen on the Main page, as a user chooses it: every page follows.
        AutoTunePageState main{};
        ASSERT_TRUE(tune_->page_state(displays_[kMainTab], &main));
        SendDlgItemMessageA(main.page, kAxisBox, CB_SETCURSEL, c.axis - 1, 0);
        SendMessageA(main.page, WM_COMMAND, MAKEWPARAM(kAxisBox, CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(GetDlgItem(main.page, kAxisBox)));
        plat::user::pump_until_idle();
        site->notices.clear();
    }
    void TearDown() override {
        plat::user::reset_answers();
        if (tune_) tune_->answer_warnings(0);
        plat::mfc::hold_workers(false);
        for (const auto& w : plat::mfc::workers()) plat::mfc::join_worker(w.serial);
        ServoTuneThroughExplorer::TearDown();
        if (board_) {
            board_->set_logging(false);
            board_->clear_logs();
            board_->set_power_up_reset(true);
        }
    }

    // Shows tab `tab` and presses `button` on its page; once the run has ended and its
    // results are taken, the page.
    HWND Run(std::size_t tab, int button) {
        EXPECT_EQ(explorer->activate_view(tab), S_OK);
        plat::user::pump_until_idle();
        HWND page = nullptr;
        for (HWND child = GetWindow(displays_[tab], GW_CHILD); child && !page; child = GetWindow(child, GW_HWNDNEXT))
            if (GetDlgItem(child, button)) page = child;
        EXPECT_NE(page, nullptr);
        if (!page) return nullptr;
        SendMessageA(page, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(page, button)));
        plat::user::pump_until_idle();
        if (auto w = plat::mfc::last_worker()) plat::mfc::join_worker(w->serial);
        plat::user::pump_until_idle();
        return page;
    }
    // What the words in place of the figures `words` say ("" where a figure shows instead).
    static std::vector<std::string> Words(HWND page, std::span<const int> words) {
        std::vector<std::string> said;
        for (const int word : words) {
            char text[64] = {};
            GetDlgItemTextA(page, word, text, sizeof text);
            said.emplace_back(IsWindowVisible(GetDlgItem(page, word)) ? text : "");
        }
        return said;
    }
    std::string StatusBar() const { return plat::utf16_to_utf8(explorer->status_text()); }
    // The Main page's status line ("(hidden)" when Error Details stands in its place), the
    // icon beside it (0 none, 1 success, 2 failure) and the page's error code.
    struct MainLine {
        std::string text;
        std::int32_t icon;
        std::int32_t errorCode;
    };
    MainLine Main() const {
        AutoTunePageState main{};
        EXPECT_TRUE(tune_->page_state(displays_[kMainTab], &main));
        char text[200] = {};
        GetDlgItemTextA(main.page, kStatusLine, text, sizeof text);
        // Shown on its page, whichever tab is in front.
        const bool shown = (GetWindowLongPtrA(GetDlgItem(main.page, kStatusLine), GWL_STYLE) & WS_VISIBLE) != 0;
        return {shown ? text : "(hidden)", main.statusIcon, main.errorCode};
    }
    // What the Main page says once another page's run has started: nothing, with no icon and
    // no error, until its own next outcome.
    void ExpectMainSaysNothing(const char* after) const {
        const MainLine line = Main();
        EXPECT_EQ(line.text, "") << after;
        EXPECT_EQ(line.icon, 0) << after << ": no success icon, nor failure";
        EXPECT_EQ(line.errorCode, 0) << after;
    }
    const QvmcAutoTuneTestHooks* tune_ = nullptr;
    const QvmcBodeTestHooks* bode_ = nullptr;
    sim::Board* board_ = nullptr;
    std::vector<HWND> displays_;
};

class KilledStepPages : public RunawayMachinePages, public testing::WithParamInterface<KilledStepCase> {
protected:
    const KilledStepCase& Case() const override { return GetParam(); }

    // Where the killed axis came to rest, as the motion library reads it.
    std::int32_t RestingPosition() const {
        ::Sleep(1000);
        std::int32_t position = 0;
        EXPECT_EQ(qvmcdrev::drev_read_pos_rtn(1, static_cast<std::int32_t>(GetParam().axis), &position), 0);
        return position;
    }
    // What the status bar says of the case's kill on a page: `page` ("Step Response",
    // "Bode measurement") with the gains loaded for the step, the step and where the axis
    // came to rest; today's words `nearLimit` for a kill near the limit.
    std::string Expected(const char* page, double kp, double ki, double kd, std::int32_t rest,
                         const char* nearLimit) const {
        char text[400] = {};
        if (GetParam().ranAway)
            std::snprintf(text, sizeof text,
                          "%s of axis %u: under Kp %.0f, Ki %.0f, Kd %.0f the loop ran away with its %d-count step to "
                          "%d counts and the axis was killed: lower the gains on the Control Loop page, or run Auto "
                          "Tune",
                          page, GetParam().axis, kp, ki, kd, kStep, rest);
        else
            std::snprintf(text, sizeof text, nearLimit, GetParam().axis);
        return text;
    }
    // The display of tab `tab` as a picture.
    void Picture(std::size_t tab, const std::string& name) const {
        plat::user::pump_until_idle();
        std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "calibration_pages";
        if (const char* wanted = std::getenv("QV_PAGE_PNG_DIR")) dir = wanted;
        std::filesystem::create_directories(dir);
        plat::gdi::write_png(plat::gdi::render_window(displays_[tab]), (dir / name).string());
    }
    // The axis is left off where it stopped: its step (from where it rested) was not ended,
    // which would energise it.
    void ExpectLeftOff() const {
        EXPECT_EQ(qvmcautotunetest::StepCommands(board_, static_cast<int>(GetParam().axis)).size(), 1u)
            << "the step is not ended";
        EXPECT_TRUE(sim::motion::probe(*board_, GetParam().axis).motor_off);
    }
    // The library's resting place against the case: far past the step and the limit
    // together when the loop ran away, within them otherwise.
    void ExpectRestAsTheCaseHas(std::int32_t rest) const {
        const double fromTarget = std::abs(rest - kStep);
        if (GetParam().ranAway)
            EXPECT_GT(fromTarget, 10 * (kStep + kStoredLimit)) << rest;
        else
            EXPECT_LE(fromTarget, kStep + kStoredLimit) << rest;
    }
};

// The page's own step: the recording shown, each figure "killed", and the status bar says
// why, once, with no box: the gains the step was loaded with (the stored ones) and where the
// axis came to rest, as the library reads it.
TEST_P(KilledStepPages, TheStepResponsePageSaysWhyTheBoardKilledItsStep) {
    ASSERT_EQ(Main().text, kMainPageOwnLine);
    HWND page = Run(kStepResponseTab, kStepButton);
    ASSERT_NE(page, nullptr);
    const KilledStepCase& c = GetParam();
    ExpectMainSaysNothing("a killed step");
    const std::int32_t rest = RestingPosition();
    ExpectRestAsTheCaseHas(rest);
    EXPECT_EQ(StatusBar(), Expected("Step Response", c.kp, 0, c.kd, rest,
                                    "Step Response of axis %u: the axis was killed by its following error and is left "
                                    "where it stopped (a shorter step or a higher limit)"));
    EXPECT_EQ(Words(page, kStepFigureWords), std::vector<std::string>(4, "killed"));
    EXPECT_TRUE(plat::user::shown_message_boxes().empty());
    ExpectLeftOff();
    if (c.ranAway) Picture(kStepResponseTab, "step_response_ran_away.png");
}

// The Bode measurement's step, under its proportional-only loop (Kp from the Control Loop
// page, Ki and Kd 0): no margin, each "killed", and the status bar says why, once, with no box
// and no error; the gains the axis held go back.
TEST_P(KilledStepPages, TheBodePageSaysWhyTheBoardKilledItsMeasurement) {
    ASSERT_EQ(Main().text, kMainPageOwnLine);
    HWND page = Run(kBodeTab, kBodeButton);
    ASSERT_NE(page, nullptr);
    ExpectMainSaysNothing("a killed measurement");
    BodePageState state{};
    ASSERT_TRUE(bode_->page_state(displays_[kBodeTab], &state));
    EXPECT_FALSE(state.measuring);
    EXPECT_FALSE(state.hasModel);
    const KilledStepCase& c = GetParam();
    const std::int32_t rest = RestingPosition();
    ExpectRestAsTheCaseHas(rest);
    EXPECT_EQ(StatusBar(), Expected("Bode measurement", c.kp, 0, 0, rest,
                                    "Bode measurement of axis %u: the axis was killed by its following error and is "
                                    "left where it stopped (a shorter move length or a higher limit)"));
    EXPECT_EQ(Words(page, kBodeMarginWords), std::vector<std::string>(2, "killed"));
    EXPECT_TRUE(plat::user::shown_message_boxes().empty());
    for (const Notice& n : site->notices) EXPECT_NE(n.message, static_cast<UINT>(WM_SERVOTUNE_ERROR)) << n.wParam;
    ExpectLeftOff();
    if (c.ranAway) Picture(kBodeTab, "bode_ran_away.png");
}

INSTANTIATE_TEST_SUITE_P(Cases, KilledStepPages, testing::ValuesIn(kKilledStepCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A run of another page on the axis the Main page has chosen, and whether Auto Tune follows.
struct MainLineCase {
    const char* name;
    KilledStepCase axis;
    std::size_t tab;
    int button;
    bool killed;     // the board kills the run
    bool tuneAfter;  // Auto Tune runs next on the Main page
};

void PrintTo(const MainLineCase& c, std::ostream* os) { *os << c.name; }

// The default motor under Kp 30 alone: each run is measured to its end.
constexpr KilledStepCase kSteadyAxis{"", 2, 30, 0, 0, 1000, false};

const MainLineCase kMainLineCases[] = {
    {"KilledStepThenAutoTune", kKilledStepCases[0], kStepResponseTab, kStepButton, true, true},
    {"KilledJog", kKilledStepCases[0], kTrajectoryTab, kJogButton, true, false},
    {"MeasuredStepThenAutoTune", kSteadyAxis, kStepResponseTab, kStepButton, false, true},
    {"MeasuredBode", kSteadyAxis, kBodeTab, kBodeButton, false, false},
    {"MeasuredJog", kSteadyAxis, kTrajectoryTab, kJogButton, false, false},
};

class MainLineAfterPageRuns : public RunawayMachinePages, public testing::WithParamInterface<MainLineCase> {
protected:
    const KilledStepCase& Case() const override { return GetParam().axis; }
};

// The Main page's line told of its own last outcome ("Successful" as it comes): once another
// page runs on the axis it no longer describes it, killed or not, and says nothing, with no
// icon, until the Main page has an outcome of its own. A kill is said once, in the status bar.
TEST_P(MainLineAfterPageRuns, TheMainPageSaysNothingUntilItsOwnNextOutcome) {
    const MainLineCase& c = GetParam();
    const MainLine before = Main();
    ASSERT_EQ(before.text, kMainPageOwnLine);
    ASSERT_EQ(before.icon, 1);
    ASSERT_NE(Run(c.tab, c.button), nullptr);
    ExpectMainSaysNothing(c.name);
    if (c.killed)
        EXPECT_NE(StatusBar().find("killed"), std::string::npos) << StatusBar();
    else
        EXPECT_EQ(StatusBar().find("killed"), std::string::npos) << StatusBar();
    EXPECT_TRUE(plat::user::shown_message_boxes().empty());
    if (!c.tuneAfter) return;

    // Auto Tune says its own outcome again, with its own icon.
    if (c.killed) plat::user::answer_next_message_box(IDOK);  // why it proposes no gains
    ASSERT_NE(Run(kMainTab, kAutoTuneButton), nullptr);
    const MainLine tuned = Main();
    EXPECT_EQ(tuned.errorCode, 0);
    if (c.killed) {
        EXPECT_EQ(tuned.text, "No gains: the axis was killed");
        EXPECT_EQ(tuned.icon, 2);
    } else {
        EXPECT_EQ(tuned.text.rfind("Tuned: ", 0), 0u) << tuned.text;
        EXPECT_EQ(tuned.icon, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MainLineAfterPageRuns, testing::ValuesIn(kMainLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvmccalibrationtest
