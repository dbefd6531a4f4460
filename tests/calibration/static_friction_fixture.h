// The Static Friction tab of the Servo Tune item shown by the explorer on board 1 of the
// process's machine, with stored stiction and filter settings for axes 1 and 3, its display
// at 640 by 400 and the settings control reached through its host window; the board's
// packets, the store's journal and the item's notifications from the end of the set-up on.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "com/axhost.h"
#include "com/dispatch.h"
#include "drev_binding.h"
#include "gdi/gdi_testing.h"
#include "kernel/kernel.h"
#include "servo_tune_fixture.h"
#include "settings/binding.h"
#include "sim/board.h"
#include "win32/ui_testing.h"

namespace qvmccalibrationtest {

constexpr std::size_t kStaticFrictionTab = 5;
constexpr int kStictionControl = 9137;
constexpr const char16_t* kApplyText = u"{B3466E54-84DF-4145-9C04-8DC2575E751A}";
constexpr const char16_t* kApplyAllText = u"{10C2F71F-5A46-4F9C-9209-1E2B16644129}";
constexpr uint16_t kAxisValueCommand = 496;
constexpr uint16_t kAdvancedParameterCommand = 514;

// One axis's stored stiction and filter settings.
struct StoredStiction {
    uint32_t enable;
    double min, max, reverse, forward;
    uint32_t lowpass;
    double cutoff;
    uint32_t notch;
    double frequency, bandwidth;
};

class StaticFrictionPage : public ServoTuneThroughExplorer {
protected:
    void SetUp() override {
        ServoTuneThroughExplorer::SetUp();
        if (HasFatalFailure()) return;
        board_ = dynamic_cast<sim::Board*>(plat::kernel::pnp::model(1));
        ASSERT_NE(board_, nullptr);
        was_powering_up_ = board_->power_up_reset();
        board_->set_power_up_reset(false);
        ASSERT_NO_FATAL_FAILURE(Provision());
        Store(1, {1, 3, 10.9, -1, 2, 0, 500, 0, 120, 30});
        Store(3, {0, 7, 20, -0.5, 0.5, 1, 250.7, 1, 180, 40.5});
        ASSERT_NO_FATAL_FAILURE(BeforeSelect());
        ShowWindow(explorer->window(), SW_SHOW);  // a hidden frame paints nothing
        ASSERT_EQ(explorer->select(Node(KXS_CLASS_SERVO_TUNE)), S_OK);
        ASSERT_EQ(explorer->views().size(), 6u);
        ASSERT_EQ(explorer->activate_view(kStaticFrictionTab), S_OK);
        display_ = explorer->display(kStaticFrictionTab, nullptr);
        ASSERT_NE(display_, nullptr);
        MoveWindow(display_, 0, 0, 640, 400, TRUE);
        plat::user::pump_until_idle();
        page_ = GetWindow(display_, GW_CHILD);
        ASSERT_NE(page_, nullptr);
        ASSERT_EQ(AtlAxGetDlgControl(page_, kStictionControl, IID_IDispatch, reinterpret_cast<void**>(&control_)),
                  S_OK);
        board_->set_logging(true);
        board_->clear_logs();
        store->journal_clear();
        site->notices.clear();
    }
    void TearDown() override {
        if (control_) control_->Release();
        control_ = nullptr;
        if (store) store->clear_faults();
        ServoTuneThroughExplorer::TearDown();
        // Later tests of the process find the board as it was.
        if (board_) {
            board_->set_logging(false);
            board_->clear_logs();
            board_->set_power_up_reset(was_powering_up_);
        }
    }
    void Store(uint32_t axis, const StoredStiction& s) {
        const struct {
            uint32_t attribute;
            double value;
            bool whole;
        } rows[] = {{SETTING_STICTION_ENABLE, double(s.enable), true}, {SETTING_STICTION_DEADZONE_LOWER, s.min, false},
                    {SETTING_STICTION_DEADZONE_UPPER, s.max, false},   {SETTING_STICTION_REVERSE_VOLTAGE, s.reverse, false},
                    {SETTING_STICTION_FORWARD_VOLTAGE, s.forward, false}, {SETTING_LOWPASS_FILTER_ENABLE, double(s.lowpass), true},
                    {SETTING_LOWPASS_CUTOFF_FREQ, s.cutoff, false},    {SETTING_NOTCH_FILTER_ENABLE, double(s.notch), true},
                    {SETTING_NOTCH_FILTER_FREQ, s.frequency, false},   {SETTING_NOTCH_FILTER_BANDWIDTH, s.bandwidth, false}};
        for (const auto& r : rows)
            ASSERT_EQ(r.whole ? qvmcinit::set_u32(1, axis, r.attribute, static_cast<uint32_t>(r.value))
                              : qvmcinit::set_f64(1, axis, r.attribute, r.value),
                      0)
                << r.attribute;
        ASSERT_EQ(qvmcinit::save(1), 0);
    }
    double Shown(DISPID id) {
        VARIANT v;
        VariantInit(&v);
        EXPECT_EQ(plat::com::DispatchDriver(control_).get(id, &v), S_OK);
        VariantChangeType(&v, &v, 0, VT_R8);
        return v.dblVal;
    }
    // The per-axis values (index, value) the board received for `axis` (0: any), in order.
    std::vector<std::pair<int, double>> AxisValues(uint16_t axis) {
        std::vector<std::pair<int, double>> seen;
        for (const sim::PacketRecord& p : board_->packet_log()) {
            if (p.command() != kAxisValueCommand || p.words.size() < 7) continue;
            // The value follows the index as a double, its highest 16 bits first.
            uint64_t bits = 0;
            for (int w = 3; w < 7; ++w) bits = bits << 16 | p.words[w];
            if (axis == 0 || (p.words[0] & 0xFF) == axis) seen.push_back({p.words[2], std::bit_cast<double>(bits)});
        }
        return seen;
    }
    // The advanced control parameters 8 to 12 the board received, in order.
    std::vector<int> FilterParameters() {
        std::vector<int> seen;
        for (const sim::PacketRecord& p : board_->packet_log())
            if (p.command() == kAdvancedParameterCommand && p.words.size() > 2 && p.words[2] >= 8 && p.words[2] <= 12)
                seen.push_back(p.words[2]);
        return seen;
    }
    // The store's journal without the Control Loop page's writes (its offsets, units, tuning
    // method, gains and the control's mark), which the same Apply and Apply All make.
    std::vector<std::string> Journal() {
        std::vector<std::string> lines;
        for (uint32_t i = 0; i < store->journal_size(); ++i) {
            char text[128] = {};
            store->journal_line(i, text, sizeof text);
            if (!OfControlLoopPage(text)) lines.push_back(text);
        }
        return lines;
    }
    static bool OfControlLoopPage(const std::string& line) {
        if (line.rfind("Set", 0) != 0) return false;
        // "SetF64(1,2,18,..." : the attribute is the third number.
        std::size_t cut = line.find('(');
        for (int comma = 0; comma < 2 && cut != std::string::npos; ++comma) cut = line.find(',', cut + 1);
        if (cut == std::string::npos) return false;
        const int attribute = std::atoi(line.c_str() + cut + 1);
        return attribute == 50 || attribute == 51 || attribute == 52 || attribute == 144 || attribute == 139 ||
               (attribute >= 18 && attribute <= 25);
    }
    plat::gdi::Image Picture(const std::string& name) {
        plat::user::pump_until_idle();
        plat::gdi::Image image = plat::gdi::render_window(display_);
        std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "calibration_pages";
        if (const char* wanted = std::getenv("QV_PAGE_PNG_DIR")) dir = wanted;
        std::filesystem::create_directories(dir);
        plat::gdi::write_png(image, (dir / name).string());
        return image;
    }

    // The statuses the page reported (WM_SERVOTUNE_ERROR broadcasts).
    std::vector<int32_t> Reported() const {
        std::vector<int32_t> codes;
        for (const Notice& n : site->notices)
            if (n.message == WM_SERVOTUNE_ERROR) codes.push_back(static_cast<int32_t>(n.wParam));
        return codes;
    }

    // Runs before the settings are stored.
    virtual void Provision() {}
    // Runs once the settings are stored, before the tabs are made.
    virtual void BeforeSelect() {}

    sim::Board* board_ = nullptr;
    bool was_powering_up_ = false;
    HWND display_ = nullptr;
    HWND page_ = nullptr;
    IDispatch* control_ = nullptr;
};

}  // namespace qvmccalibrationtest
