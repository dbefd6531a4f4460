// The per-axis Advanced page made on its own over the simulated boards and the store: the
// breakpoint modes of each settings board type, a board of an older family, an Apply failure
// in the error box, and bad input from the store and from notices.
#include <string>
#include <vector>

#include "pages/page_axis_advanced.h"
#include "settings/test_api.h"
#include "shared/dialog_fixture.h"
#include "win32/ui_testing.h"

namespace qvmcdialogtest {
namespace {

// Fault points for the store's u32 write and read. kAdvReadAxisStatus is a board packet command;
// one test requires that no packet with it is sent.
constexpr std::int32_t kAdvStoreSetU32 = 3, kAdvStoreGetU32 = 4;
constexpr std::uint16_t kAdvReadAxisStatus = 326;

// Creates the host window once in SetUp, so Make can be called again after the page is destroyed
// without recreating the host. Power-up reset is turned off on the current simulated board first.
class AxisAdvancedAlone : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        // Stops if the base SetUp failed fatally, so the board and host are not touched.
        if (HasFatalFailure()) return;
        Board(kCurrentBoard)->set_power_up_reset(false);
        ASSERT_TRUE(host_.CreateEx(0, nullptr, "pages", WS_POPUP | WS_VISIBLE, 0, 0, 700, 600, nullptr, nullptr));
    }
    void Make(std::int32_t board) {
        page_ = std::make_unique<CPerAxisInteractiveAdvDlg>();
        ASSERT_TRUE(page_->Create(CPerAxisInteractiveAdvDlg::IDD, &host_));
        ::ShowWindow(page_->m_hWnd, SW_SHOW);
        page_->SetBoard(static_cast<std::uint32_t>(board));
        Pump();
    }
    void TearDown() override {
        if (page_ && page_->m_hWnd) page_->DestroyWindow();
        page_.reset();
        if (host_.m_hWnd) host_.DestroyWindow();
        DialogTest::TearDown();
    }
    HWND Page() const { return page_->m_hWnd; }
    bool Enabled(int id) { return IsWindowEnabled(GetDlgItem(Page(), id)) != FALSE; }
    std::string Text(int id) {
        char text[128] = {};
        GetDlgItemTextA(Page(), id, text, sizeof text);
        return text;
    }
    // The entries of a list with their item data.
    std::vector<std::pair<std::string, LPARAM>> Entries(int id) {
        std::vector<std::pair<std::string, LPARAM>> entries;
        // For each index the list text is read first, then its item data.
        const auto n = static_cast<int>(SendDlgItemMessageA(Page(), id, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            char text[64] = {};
            SendDlgItemMessageA(Page(), id, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
            entries.emplace_back(text, SendDlgItemMessageA(Page(), id, CB_GETITEMDATA, i, 0));
        }
        return entries;
    }
    // Sends the poll timer's message directly instead of waiting for the timer, then pumps the
    // work it starts.
    void Tick() {
        SendMessageA(Page(), WM_TIMER, CPerAxisInteractiveAdvDlg::kPollTimer, 0);
        Pump();
    }
    // A BN_CLICKED command carrying the control's handle, built the same way a real click would
    // reach the page.
    void Click(int id) {
        SendMessageA(Page(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(Page(), id)));
        Pump();
    }

    CWnd host_;
    std::unique_ptr<CPerAxisInteractiveAdvDlg> page_;
};

// Type 28 runs without an injection; every other type is injected as the board's settings type.
// The breakpoint modes and their item data, and the modulus label, follow the type. Type 8 drops
// Modulo and Periodic and relabels the field "Period:". The action list always has five entries.
TEST_F(AxisAdvancedAlone, BreakpointModesFollowTheSettingsBoardType) {
    struct Case {
        std::uint32_t type;
        std::vector<std::pair<std::string, LPARAM>> modes;
        const char* modulusLabel;
    } cases[] = {
        {28, {{"Absolute", 1}, {"Relative", 2}, {"Modulo", 3}}, "Modulus:"},
        {8, {{"Absolute", 1}, {"Relative", 2}}, "Period:"},
        {3, {{"Absolute", 1}, {"Relative", 2}, {"Modulo", 3}, {"Periodic", 4}}, "Modulus:"},
        {4, {{"Absolute", 1}, {"Relative", 2}, {"Modulo", 3}, {"Periodic", 4}}, "Modulus:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        if (c.type != 28) {
            ASSERT_EQ(store->inject_u32(kCurrentBoard, 0, SETTING_BOARD_TYPE, c.type, -1), QVMCINIT_OK);
        }
        ASSERT_NO_FATAL_FAILURE(Make(kCurrentBoard));
        EXPECT_EQ(Entries(9018), c.modes);
        EXPECT_EQ(Text(9115), c.modulusLabel);
        EXPECT_EQ(Entries(9020).size(), 5u) << "actions 0 to 4";
        // Only the page is destroyed; the host stays for the next Make. Clearing faults removes
        // the injected type before the next case.
        page_->DestroyWindow();
        store->clear_faults();
    }
}

TEST_F(AxisAdvancedAlone, AnOlderBoardKeepsCaptureDisabledWhileTheAxisDecidesItsReadouts) {
    ASSERT_NO_FATAL_FAILURE(Make(kOlderBoard));
    for (int id : {9045, 9046, 9083, 9094, 9095, 9096, 9066, 9097}) EXPECT_FALSE(Enabled(id)) << id;
    std::uint32_t type = 99;
    // The axis type is read from the store, and the two readouts are required to follow it.
    ASSERT_EQ(qvmcinit::get_u32(kOlderBoard, 1, SETTING_AXIS_TYPE, &type), 0);
    EXPECT_EQ(Enabled(9021), type != 1) << "a servo axis shows its following error";
    EXPECT_EQ(Enabled(9025), type == 1) << "only a stepper reads its encoder here";
}

TEST_F(AxisAdvancedAlone, AnApplyFailureShowsTheErrorBox) {
    ASSERT_NO_FATAL_FAILURE(Make(kCurrentBoard));
    // The feedback read that decides the breakpoint fails: the store's status, no empty box.
    ASSERT_EQ(store->inject_fault(kAdvStoreGetU32, kCurrentBoard, 1, SETTING_PRIMARY_FEEDBACK, -5, -1), QVMCINIT_OK);
    // Answered in advance so the message box does not block OnApply.
    plat::user::answer_next_message_box(IDOK);
    page_->OnApply();
    // Cleared at once so no later read fails.
    store->clear_faults();
    auto boxes = plat::user::shown_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Motion Interactive Error");
    EXPECT_EQ(boxes[0].text, "Error -5");
}

// Axes are numbered from 1. After a reload with two axes, axis 4 no longer exists and axis 1 is
// shown. Each of 0, 3, 9 and -1 lies outside 1..2, so SetAxis and SetAxisType leave axis 1 shown.
TEST_F(AxisAdvancedAlone, AReloadWithFewerAxesAndNoticesOutsideTheArraysChangeNothing) {
    ASSERT_NO_FATAL_FAILURE(Make(kCurrentBoard));
    page_->SetAxis(4);
    ASSERT_EQ(page_->ShownAxis(), 4u);
    ASSERT_EQ(store->inject_u32(kCurrentBoard, 0, SETTING_NUM_AXES, 2, -1), QVMCINIT_OK);
    page_->OnConfigAction(MotionConfigAction::LoadSettings, 0, 0);
    EXPECT_EQ(page_->AxisCount(), 2u);
    EXPECT_EQ(page_->ShownAxis(), 1u) << "the fourth axis is gone: the first is shown";
    for (std::int32_t axis : {0, 3, 9, -1}) {
        page_->SetAxis(axis);
        page_->SetAxisType(1, axis);
    }
    EXPECT_EQ(page_->ShownAxis(), 1u);
    page_->OnConfigAction(MotionConfigAction::RefreshAxisInfo, 0, 0);
    page_->SetLoopMode(1);
    Tick();

    // Drops the two-axis injection before injecting zero axes.
    store->clear_faults();
    ASSERT_EQ(store->inject_u32(kCurrentBoard, 0, SETTING_NUM_AXES, 0, -1), QVMCINIT_OK);
    // With zero axes the shown axis is 0. The tick, Apply, the unit change and the click below
    // must send no axis-status read and show no message box.
    page_->OnConfigAction(MotionConfigAction::LoadSettings, 0, 0);
    EXPECT_EQ(page_->ShownAxis(), 0u);
    sim::Board* board = Board(kCurrentBoard);
    board->set_logging(true);
    board->clear_logs();
    Tick();
    page_->OnApply();
    page_->SetVelocityUnits(0);
    Click(9085);
    for (const sim::PacketRecord& p : board->packet_log()) EXPECT_NE(p.command(), kAdvReadAxisStatus);
    EXPECT_TRUE(plat::user::shown_message_boxes().empty());
    board->set_logging(false);
}

// While the store refuses the unit write, the threshold label keeps "counts/s". Once the write is
// allowed the label changes to "rpm", while the stored value read back is still 1.
TEST_F(AxisAdvancedAlone, AUnitTheStoreRefusesLeavesTheThresholdInItsUnit) {
    ASSERT_NO_FATAL_FAILURE(Make(kCurrentBoard));
    page_->SetVelocityUnits(1);
    ASSERT_EQ(Text(9081), "counts/s");
    ASSERT_EQ(store->inject_fault(kAdvStoreSetU32, kCurrentBoard, 1, SETTING_VELOCITY_UNITS, -1, -1), QVMCINIT_OK);
    page_->SetVelocityUnits(0);
    EXPECT_EQ(Text(9081), "counts/s");
    store->clear_faults();
    page_->SetVelocityUnits(0);
    EXPECT_EQ(Text(9081), "rpm") << "once the store takes it";
    std::uint32_t stored = 0;
    ASSERT_EQ(qvmcinit::get_u32(kCurrentBoard, 1, SETTING_VELOCITY_UNITS, &stored), 0);
    EXPECT_EQ(stored, 1u) << "the stored unit stays";
}

}  // namespace
}  // namespace qvmcdialogtest
