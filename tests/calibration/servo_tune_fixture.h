// The Servo Tune item through the explorer host on the default machine: its pages' hosted
// controls registered as the installation registers them, the item's notifications through
// the recording host site, and what tests read of its displays and pages
// through the plug-in's Servo Tune hooks.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "calibration_fixture.h"
#include "items/servo_tune_displays.h"
#include "items/servo_tune_notify.h"
#include "kernel/kernel.h"
#include "settings/binding.h"
#include "sim/board.h"
#include "testing/servo_tune_testing.h"
#include "win32/user_testing.h"

namespace qvmccalibrationtest {

using kxtest::Notice;
using kxtest::RecordingSite;

class ServoTuneThroughExplorer : public CalibrationThroughExplorer {
protected:
    // The pages' hosted controls registered as the installation registers them.
    ServoTuneThroughExplorer() : CalibrationThroughExplorer({"KqControls", "QVMotionInitControls"}) {}
    // Only the modules given registered, as in an installation that lacks the others.
    explicit ServoTuneThroughExplorer(std::vector<const char*> registered)
        : CalibrationThroughExplorer(std::move(registered)) {}

    void AfterOpen() override {
        ASSERT_NO_FATAL_FAILURE(CalibrationThroughExplorer::AfterOpen());
        auto get = Export<QvmcServoTuneTestHooksFn>(QVMC_SERVO_TUNE_TEST_HOOKS);
        ASSERT_NE(get, nullptr);
        servo_ = get();
        ASSERT_NO_FATAL_FAILURE(RecordSite(hooks_->exchange_site));
    }
    void TearDown() override {
        if (explorer) explorer->select(std::nullopt);
        plat::user::pump_until_idle();
        if (servo_) {
            EXPECT_EQ(servo_->live_displays(), 0u) << "a display outlived its view";
        }
        CalibrationThroughExplorer::TearDown();
    }

    kxhost::NodeId ServoTune() { return Node(KXS_CLASS_SERVO_TUNE); }
    // Selects the Servo Tune item and makes each tab's display in the view pane.
    std::vector<HWND> Show() {
        EXPECT_EQ(explorer->select(ServoTune()), S_OK);
        std::vector<HWND> displays;
        for (std::size_t i = 0; i < explorer->views().size(); ++i) displays.push_back(explorer->display(i, nullptr));
        plat::user::pump_until_idle();
        return displays;
    }
    ServoTunePageState State(HWND display) {
        ServoTunePageState s{};
        EXPECT_TRUE(servo_->page_state(display, &s));
        return s;
    }
    // The notices a page heard, in order.
    static std::vector<std::pair<UINT, uintptr_t>> Heard(const ServoTunePageState& s) {
        std::vector<std::pair<UINT, uintptr_t>> heard;
        for (uint32_t i = 0; i < s.heardCount && i < 32; ++i) heard.emplace_back(s.heardMessages[i], s.heardValues[i]);
        return heard;
    }
    // Runs the command of `guid` on the Servo Tune item.
    HRESULT Exec(const GUID& guid) { return explorer->exec(ServoTune(), KxCommandId{guid, 0}); }

    // The simulated board 1, its power-up state cleared so that it takes every command.
    sim::Board* SimBoard() {
        auto* board = dynamic_cast<sim::Board*>(plat::kernel::pnp::model(1));
        if (board) board->set_power_up_reset(false);
        return board;
    }

    const QvmcServoTuneTestHooks* servo_ = nullptr;
};

// The gains stored for `axis` of `board`, as the Control Loop page reads them.
inline ServoTuneGains StoredServoGains(int board, uint32_t axis) {
    ServoTuneGains g{};
    const std::pair<uint32_t, double*> reads[] = {
        {SETTING_KP, &g.proportionalGain}, {SETTING_KI, &g.integralGain}, {SETTING_KD, &g.derivativeGain},
        {SETTING_TD, &g.derivativeSamplingPeriod}, {SETTING_KV, &g.velocityGain},
        {SETTING_ILIM, &g.integrationLimit}, {SETTING_VFF, &g.velocityFeedforwardGain},
        {SETTING_AFF, &g.accelerationFeedforwardGain}};
    for (const auto& [attribute, value] : reads) EXPECT_EQ(qvmcinit::get_f64(board, axis, attribute, value), 0);
    return g;
}

// The Servo Tune commands.
inline constexpr GUID kServoKill = {0xAA2B16B4, 0xF122, 0x4E6F, {0xA7, 0xF1, 0xD9, 0x4E, 0x0F, 0x8A, 0xD8, 0xD5}};
inline constexpr GUID kServoHalt = {0xBB59EF0C, 0xDA16, 0x4DF8, {0x89, 0xF4, 0x7A, 0xF0, 0x73, 0xEE, 0x54, 0x1B}};
inline constexpr GUID kServoDecelerate = {0xF489E322, 0xE792, 0x4F80, {0x93, 0xEB, 0xE1, 0x5A, 0x96, 0x79, 0xF2, 0xE2}};
inline constexpr GUID kServoApply = {0xB3466E54, 0x84DF, 0x4145, {0x9C, 0x04, 0x8D, 0xC2, 0x57, 0x5E, 0x75, 0x1A}};
inline constexpr GUID kServoApplyAll = {0x10C2F71F, 0x5A46, 0x4F9C, {0x92, 0x09, 0x1E, 0x2B, 0x16, 0x64, 0x41, 0x29}};
inline constexpr GUID kServoRefresh = {0x2DEED06E, 0x65E3, 0x4432, {0xA1, 0x7E, 0x00, 0x45, 0x58, 0xC1, 0x47, 0xCB}};
inline constexpr GUID kServoDefaults = {0x3DE06F8E, 0x21D0, 0x4AFE, {0xAD, 0x11, 0x19, 0xE6, 0x3E, 0x82, 0xFB, 0x8C}};

}  // namespace qvmccalibrationtest
