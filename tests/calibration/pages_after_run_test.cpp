// Every Servo Tune page that runs a move, right after its run: its controls are shown,
// enabled and drawn as before the run, but for the graph and the figures the run gives.
// The page's display stands in a window of its own that does not clip its children and
// paints itself again when it is enabled (a static control): while the run's progress
// window is up that window is disabled, and when it is enabled again its paint covers the
// page's controls, the fields inside the hosted numeric edits among them, which must then
// paint again. On the explorer's board 1 initialised from its settings, in manual time; the
// warning before a run is answered by the plug-in's hook.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "drev_binding.h"
#include "gdi/gdi_testing.h"
#include "mfc/afx_testing.h"
#include "servo_tune_fixture.h"
#include "settings/binding.h"
#include "testing/auto_tune_testing.h"
#include "win32/ui_testing.h"
#include "../support/page_controls.h"

namespace qvmccalibrationtest {
namespace {

struct PageRunCase {
    const char* name;
    std::size_t tab;
    int button;                // starts the run
    std::set<int> changing;    // the graphs and the figures the run shows
    // The figures' fields and units, and the words in their place before the run: shown in
    // turn.
    std::set<int> swapping = {};
};

void PrintTo(const PageRunCase& c, std::ostream* os) { *os << c.name; }

class ServoTunePageAfterRun : public ServoTuneThroughExplorer, public ::testing::WithParamInterface<PageRunCase> {
protected:
    void SetUp() override {
        ServoTuneThroughExplorer::SetUp();
        if (HasFatalFailure()) return;
        auto tune = reinterpret_cast<QvmcAutoTuneTestHooksFn>(GetProcAddress(plugin, QVMC_AUTO_TUNE_TEST_HOOKS));
        ASSERT_NE(tune, nullptr);
        tune_ = tune();
        for (const auto& [attribute, value] : {std::pair{SETTING_KP, 30.0}, {SETTING_KI, 0.0}, {SETTING_KD, 0.0}})
            ASSERT_EQ(qvmcinit::set_f64(1, 1, attribute, value), 0);
        ASSERT_EQ(qvmcinit::save(1), 0);
        board_ = SimBoard();
        ASSERT_NE(board_, nullptr);
        ASSERT_EQ(qvmcdrev::drev_initialize_controller(1, nullptr), 0);
        tune_->answer_warnings(IDOK);
        const PageRunCase& c = GetParam();
        ASSERT_EQ(explorer->select(ServoTune()), S_OK);
        ASSERT_EQ(explorer->activate_view(c.tab), S_OK);
        frame_ = CreateWindowExA(0, "Static", "", WS_POPUP | WS_VISIBLE, 0, 0, 700, 620, nullptr, nullptr, nullptr,
                                 nullptr);
        ASSERT_NE(frame_, nullptr);
        display_ = explorer->display(c.tab, frame_);
        ASSERT_NE(display_, nullptr);
        MoveWindow(display_, 0, 0, 700, 620, TRUE);
        plat::user::pump_until_idle();
        page_ = State(display_).page;
        ASSERT_NE(page_, nullptr);
    }
    void TearDown() override {
        if (tune_) tune_->answer_warnings(0);
        if (explorer) explorer->select(std::nullopt);
        plat::user::pump_until_idle();
        if (frame_) DestroyWindow(frame_);
        ServoTuneThroughExplorer::TearDown();
        for (const auto& w : plat::mfc::workers()) plat::mfc::join_worker(w.serial);
        if (board_) board_->set_power_up_reset(true);  // as later tests of the process expect it
    }
    std::vector<testsupport::ControlLook> Looks(const std::string& picture) {
        plat::user::pump_until_idle();
        const plat::gdi::Image image = plat::gdi::render_window(display_);
        std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "calibration_pages";
        if (const char* wanted = std::getenv("QV_PAGE_PNG_DIR")) dir = wanted;
        std::filesystem::create_directories(dir);
        plat::gdi::write_png(image, (dir / picture).string());
        return testsupport::control_looks(page_, display_, image);
    }
    // Clicks the run's button and pumps the page's thread until the run's worker has ended
    // and its results are taken.
    void Run(int button) {
        const uint32_t warned = tune_->answer_warnings(IDOK);
        SendMessageA(page_, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(page_, button)));
        EXPECT_GT(plat::mfc::workers().size(), 0u) << "no run started";
        const auto start = std::chrono::steady_clock::now();
        while (plat::mfc::running_workers() != 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(120)) {
            plat::user::pump_until_idle();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(plat::mfc::running_workers(), 0u) << "the run did not end";
        plat::user::pump_until_idle();
        EXPECT_LE(tune_->answer_warnings(IDOK), warned + 1);
    }

    const QvmcAutoTuneTestHooks* tune_ = nullptr;
    sim::Board* board_ = nullptr;
    HWND frame_ = nullptr;
    HWND display_ = nullptr;
    HWND page_ = nullptr;
};

TEST_P(ServoTunePageAfterRun, ItsControlsAreShownEnabledAndDrawnAsBeforeTheRun) {
    const PageRunCase& c = GetParam();
    const auto before = Looks(std::string(c.name) + "_before_run.png");
    ASSERT_NO_FATAL_FAILURE(Run(c.button));
    const auto after = Looks(std::string(c.name) + "_after_run.png");
    EXPECT_EQ(testsupport::changed_looks(before, after, c.changing, c.swapping), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Pages, ServoTunePageAfterRun,
    ::testing::Values(
        // Auto Tune: the run's outcome, and the axis's status lights and trajectory readouts,
        // which its poll keeps up to date.
        PageRunCase{"auto_tune", 0, 9018, {9039, 9040, 9036, 9014, 9015, 9016, 9017, 9047, 9042, 9045, 9046}},
        // Step Response: the step and its settling, rise and peak times and overshoot.
        PageRunCase{"step_response",
                    1,
                    9037,
                    {9011},
                    {9108, 9109, 9117, 9110, 9113, 9114, 9119, 9116, 9131, 9132, 9133, 9134}},
        // Trajectory: the jog's commanded and followed positions.
        PageRunCase{"trajectory", 2, 9068, {9067}},
        // Bode: the loop's gain and phase, and its phase and gain margins.
        PageRunCase{"bode", 3, 9048, {9009, 9010}, {9125, 9124, 9117, 9118, 9127, 9128}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvmccalibrationtest
