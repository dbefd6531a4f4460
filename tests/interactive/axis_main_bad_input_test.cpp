// The per-axis Main page against bad input from the store and from notifications: a reload
// that finds fewer axes or none, axis numbers outside the arrays, and a unit change that
// the store refuses. The page is made on its own over the simulated board and the store.
#include <string>

#include "pages/page_axis_main.h"
#include "settings/test_api.h"
#include "shared/dialog_fixture.h"

namespace qvmcdialogtest {
namespace {

// The store operation handed to inject_fault in the unit test, so that a set_u32 on the named
// board, axis and setting is refused.
constexpr std::int32_t kStoreSetU32 = 3;
// The command the poll must not send when the store reports no axes.
constexpr std::uint16_t kReadAxisStatus = 326;

// Builds the Main page on its own inside a plain popup host rather than the explorer, so each test
// can drive its notification and config handlers directly.
class AxisMainBadInput : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        if (HasFatalFailure()) return;
        // The host is created first because the page's Create takes it as parent.
        ASSERT_TRUE(host_.CreateEx(0, nullptr, "pages", WS_POPUP | WS_VISIBLE, 0, 0, 700, 600, nullptr, nullptr));
        page_ = std::make_unique<CPerAxisInteractiveDlg>();
        ASSERT_TRUE(page_->Create(CPerAxisInteractiveDlg::IDD, &host_));
        ::ShowWindow(page_->m_hWnd, SW_SHOW);
        // Pump handles the pending messages so the controls have settled before a test reads them.
        page_->SetBoard(kCurrentBoard);
        Pump();
    }
    void TearDown() override {
        // The page is a child of the host, so it is destroyed first, and only if its window was
        // made.
        if (page_ && page_->m_hWnd) page_->DestroyWindow();
        page_.reset();
        if (host_.m_hWnd) host_.DestroyWindow();
        DialogTest::TearDown();
    }
    int Count(int combo) { return static_cast<int>(SendDlgItemMessageA(page_->m_hWnd, combo, CB_GETCOUNT, 0, 0)); }
    bool Enabled(int id) { return IsWindowEnabled(GetDlgItem(page_->m_hWnd, id)) != FALSE; }
    std::string Text(int id) {
        char text[64] = {};
        // Texts longer than 63 characters come back cut short.
        GetDlgItemTextA(page_->m_hWnd, id, text, sizeof text);
        return text;
    }
    // Sends the poll timer's message directly, so a poll runs at once without waiting for the
    // timer.
    void Tick() {
        SendMessageA(page_->m_hWnd, WM_TIMER, CPerAxisInteractiveDlg::kPollTimer, 0);
        Pump();
    }

    CWnd host_;
    std::unique_ptr<CPerAxisInteractiveDlg> page_;
};

TEST_F(AxisMainBadInput, AReloadWithFewerAxesAndNoticesOfAxisNineStayInsideTheArrays) {
    ASSERT_EQ(page_->AxisCount(), 4u);
    // The fourth entry (index 3) is chosen, so the reload must deal with a selection that no
    // longer exists.
    SendDlgItemMessageA(page_->m_hWnd, 9012, CB_SETCURSEL, 3, 0);
    // Axis 0 is the board-level entry: the store now reports two axes.
    ASSERT_EQ(store->inject_u32(kCurrentBoard, 0, SETTING_NUM_AXES, 2, -1), QVMCINIT_OK);
    page_->OnConfigAction(MotionConfigAction::LoadSettings, 0, 0);
    EXPECT_EQ(page_->AxisCount(), 2u);
    EXPECT_EQ(Count(9012), 2);
    EXPECT_EQ(page_->SelectedAxis(), 1u) << "the fourth axis is gone: the first is shown";
    EXPECT_EQ(page_->CycleWorker().AxisCount(), 2u) << "the worker's arrays follow";

    // Axis numbers outside 1 to 2 change nothing and touch nothing outside the arrays.
    for (std::uint32_t axis : {0u, 3u, 9u, 0xFFFFFFFFu}) {
        // Each number is tried both as an axis type's value and as the axis of a notice.
        page_->SetAxisType(1, static_cast<std::int32_t>(axis));
        page_->OnConfigAction(MotionConfigAction::SetAxisType, 1, axis);
        page_->OnConfigAction(MotionConfigAction::SetLoopMode, 1, axis);
    }
    // Start, Stop and a poll after the shrink must not use the old count of four.
    page_->OnStarted();
    page_->OnStopped();
    Tick();
    EXPECT_EQ(page_->AxisCount(), 2u);
}

TEST_F(AxisMainBadInput, WithoutAxesTheControlsAreDisabledAndThePollReadsOnlyTheStatusRegister) {
    ASSERT_EQ(store->inject_u32(kCurrentBoard, 0, SETTING_NUM_AXES, 0, -1), QVMCINIT_OK);
    page_->OnConfigAction(MotionConfigAction::LoadSettings, 0, 0);
    EXPECT_EQ(page_->AxisCount(), 0u);
    EXPECT_EQ(page_->SelectedAxis(), 0u);
    // The axis list, Apply and the other listed controls are all greyed.
    for (int id : {9012, 9051, 9044, 9001, 9022}) EXPECT_FALSE(Enabled(id)) << id;

    sim::Board* board = Board(kCurrentBoard);
    // Logging is on and the log cleared, so only the commands sent by this one Tick are checked.
    board->set_logging(true);
    board->clear_logs();
    Tick();
    for (const sim::PacketRecord& p : board->packet_log()) EXPECT_NE(p.command(), kReadAxisStatus);
    // With no axes, neither Apply nor a start notice may set the cycle worker running.
    page_->OnApply();
    page_->OnStarted();
    EXPECT_FALSE(page_->CycleWorker().Running());
    board->set_logging(false);
}

TEST_F(AxisMainBadInput, AUnitTheStoreRefusesReselectsTheOldEntryAndKeepsTheLabels) {
    ASSERT_EQ(Count(9006), 2);
    ASSERT_EQ(SendDlgItemMessageA(page_->m_hWnd, 9006, CB_GETCURSEL, 0, 0), 0);
    // Only the write of the velocity unit for axis 1 of this board is refused.
    ASSERT_EQ(store->inject_fault(kStoreSetU32, kCurrentBoard, 1, SETTING_VELOCITY_UNITS, -1, -1), QVMCINIT_OK);
    SendDlgItemMessageA(page_->m_hWnd, 9006, CB_SETCURSEL, 1, 0);
    SendMessageA(page_->m_hWnd, WM_COMMAND, MAKEWPARAM(9006, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(GetDlgItem(page_->m_hWnd, 9006)));
    EXPECT_EQ(SendDlgItemMessageA(page_->m_hWnd, 9006, CB_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(Text(9068), "counts/s");
    // The faults are cleared first so the read below is not refused too.
    store->clear_faults();
    std::uint32_t stored = 0;
    ASSERT_EQ(qvmcinit::get_u32(kCurrentBoard, 1, SETTING_VELOCITY_UNITS, &stored), 0);
    EXPECT_EQ(stored, 1u);
}

TEST_F(AxisMainBadInput, AnErrorShowsDetailsInPlaceOfSuccess) {
    page_->ShowError(-70012);
    EXPECT_EQ(page_->LastError(), -70012);
    // Error Details (9089) takes the place of the success text (9090).
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(page_->m_hWnd, 9089)));
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(page_->m_hWnd, 9090)));
}

// Without the motion library, Apply's error box names the module that could not be loaded
// and the loader's words, not a bare "Error -70038", and the page shows the error.
TEST_F(AxisMainBadInput, AMissingMotionLibraryIsNamedInTheApplyErrorBox) {
    // The loader is pointed at a library that does not exist, so Apply fails with -70038.
    qvmcdrev::UseMotionLibraryForTesting("NoSuchMotionLibrary.dll");
    plat::user::reset_answers();
    plat::user::answer_next_message_box(IDOK);
    SendMessageA(page_->m_hWnd, WM_COMMAND, MAKEWPARAM(9051, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(page_->m_hWnd, 9051)));
    Pump();
    const std::vector<plat::user::ShownMessageBox> shown = plat::user::shown_message_boxes();
    // The real library is restored only after the boxes are collected, so the Tick below binds it
    // again.
    qvmcdrev::UseMotionLibraryForTesting(nullptr);
    ASSERT_EQ(shown.size(), 1u);
    // rfind with position 0 only matches a prefix: the text must start with the code and module
    // name.
    EXPECT_EQ(shown[0].text.rfind("Error -70038\nThe motion library NoSuchMotionLibrary.dll could not be loaded: ", 0), 0u)
        << shown[0].text;
    // The loader's own message names the platform's file name for the module.
    EXPECT_NE(shown[0].text.find("libNoSuchMotionLibrary.so"), std::string::npos) << shown[0].text;
    Tick();
    EXPECT_NE(page_->LastError(), -70038) << "the library binds again";
}

}  // namespace
}  // namespace qvmcdialogtest
