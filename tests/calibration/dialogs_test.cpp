// The calibration plug-in's dialogs from its own resources over the simulated boards: its
// Error Description (template 130, its own controls, icons and strings) and the progress
// window of the tuning workers, made and served by a worker thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

#include "calibration_resource.h"
#include "dialogs/calibration_dialogs.h"
#include "tune_run_fixture.h"
#include "win32/sync.h"
#include "../support/text_fit.h"

namespace qvmcdialogtest {
namespace {

// The page's own code passed to the dialog; the first test expects its digits, 70025, in the first
// list row, ahead of the board's stacked entries.
constexpr std::int32_t kReturnDataBufferNotEmpty = -70025;
// The command stored on each simulated error entry; the list shows these entries as "Load
// Velocity", which the first test searches for.
constexpr std::uint16_t kLoadVelocityCommand = 391;

// Run drives a modal Error Description, and Item and Text read its controls while it is open.
class CalibrationDialogs : public CalibrationModuleTest {
protected:
    // Runs the calibration plug-in's Error Description for board 1 and `code`; `act` runs
    // once it is shown and must close it.
    INT_PTR Run(std::int32_t code, const std::function<void(CErrorDescription&)>& act) {
        // The dialog is a local, so `act` works on this same object while DoModal runs.
        CErrorDescription dialog(nullptr, kCurrentBoard, code, kCalibrationErrorLayout);
        // The hook is armed before DoModal because DoModal blocks until `act` closes the dialog;
        // the captured reference stays valid because `dialog` outlives the call.
        WhenShown([&](CDialog&) { act(dialog); });
        // Returns the id of the button that ended the dialog, such as IDOK when `act` clicks OK.
        return dialog.DoModal();
    }
    static HWND Item(CDialog& dialog, int id) { return GetDlgItem(dialog.m_hWnd, id); }
    // Reads into a zeroed 200-byte buffer, so a longer text is cut to 199 characters, and the
    // result stays empty if the call writes nothing.
    static std::string Text(HWND window) {
        char text[200] = {};
        GetWindowTextA(window, text, sizeof text);
        return text;
    }
};

TEST_F(CalibrationDialogs, ErrorDescriptionListsTwoStackedErrorsAndTheCodeWithClearRdb) {
    // Pushes two entries, codes 72 and then 10, onto the board's error stack; with the page's own
    // code these make the three entries counted below.
    for (std::uint16_t code : {std::uint16_t(72), std::uint16_t(10)}) {
        sim::ErrorEntry e;
        e.command = kLoadVelocityCommand;
        e.resource = 1;
        e.code = code;
        Board(kCurrentBoard)->push_error(e);
    }
    std::vector<ListRow> rows;
    std::size_t entries = 0;
    std::string caption, label, clear;
    // Visibility of the Clear RDB button and of its label, taken while the window still exists.
    bool shown[2] = {};
    // Everything is read inside the callback because the window is gone once DoModal returns.
    const INT_PTR result = Run(kReturnDataBufferNotEmpty, [&](CErrorDescription& dialog) {
        caption = Text(dialog.m_hWnd);
        rows = ListRows(Item(dialog, IDC_CALIBRATION_ERROR_LIST));
        entries = dialog.Entries().size();
        label = Text(Item(dialog, IDC_CALIBRATION_CLEAR_LABEL));
        clear = Text(Item(dialog, IDC_CALIBRATION_CLEAR_RDB));
        shown[0] = IsWindowVisible(Item(dialog, IDC_CALIBRATION_CLEAR_RDB));
        shown[1] = IsWindowVisible(Item(dialog, IDC_CALIBRATION_CLEAR_LABEL));
        EXPECT_EQ(testsupport::clipped_texts(dialog.m_hWnd), std::vector<std::string>{}) << "every text shows whole";
        Picture(dialog.m_hWnd, "calibration_error_description.png");
        Click(Item(dialog, IDOK));
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(caption, "Error Description");
    EXPECT_EQ(entries, 3u) << "two stacked errors and the page's code";
    // Every row carries image 0, so all three entries are counted.
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const ListRow& r) { return r.image == 0; }), 3);
    ASSERT_FALSE(rows.empty());
    EXPECT_NE(rows[0].text.find("70025"), std::string::npos) << "the page's code comes first: " << rows[0].text;
    bool both = false;
    for (const ListRow& r : rows)
        if (r.text.find("Load Velocity") != std::string::npos) both = true;
    EXPECT_TRUE(both) << "the stacked entries";
    EXPECT_EQ(label, "Clear the Retrun Data Buffer:");
    EXPECT_EQ(clear, "Clear RDB");
    EXPECT_TRUE(shown[0]);
    EXPECT_TRUE(shown[1]);
    // After the dialog the board's error stack is empty, so neither pushed entry is left on it.
    EXPECT_TRUE(Board(kCurrentBoard)->error_stack().empty());
}

TEST_F(CalibrationDialogs, ClearRdbThatNeverDrainsShowsTheCalibrationFailureBox) {
    sim::Board* board = Board(kCurrentBoard);
    ASSERT_NE(board, nullptr);
    Run(kReturnDataBufferNotEmpty, [&](CErrorDescription& dialog) {
        // Holds the data-pending status bit set, so the buffer never reports itself drained and
        // Clear RDB fails.
        board->stick_csr_bits(board->bits().data_pending, 0);
        // Queues the answer for the failure box, so the box closes by itself instead of blocking
        // the click.
        plat::user::answer_next_message_box(IDOK);
        Click(Item(dialog, IDC_CALIBRATION_CLEAR_RDB));
        // Releases the held bits before OK; the one box counted below comes from the Clear RDB
        // click.
        board->stick_csr_bits(0, 0);
        Click(Item(dialog, IDOK));
    });
    const auto boxes = plat::user::shown_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Error clearing the return data buffer");
    EXPECT_EQ(boxes[0].caption, "Motion Calibration Error");
    EXPECT_EQ(boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONERROR));
}

TEST_F(CalibrationDialogs, AWorkersProgressWindowShowsThreeOfTenWhileTheWorkerWaits) {
    // Both events are manual-reset: `ready` tells the main thread that the window exists with
    // three steps taken, and `done` ends the worker's wait.
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HWND window = nullptr;
    // These are written by the worker before `ready` is set or before the thread ends, and the
    // main thread reads them only after waiting on `ready` or after the join.
    bool made = false, signalled = false;
    std::thread worker([&] {
        auto* progress = new CTuneProgressDlg(nullptr);
        made = progress->Create() != FALSE;
        window = progress->m_hWnd;
        // Three Advance calls before `ready`, so the bar reads 3 when the main thread asks.
        if (made)
            for (int i = 0; i < 3; ++i) progress->Advance();
        SetEvent(ready);
        // Returns true once the main thread sets `done`; if Create failed, the worker never waits.
        if (made) signalled = TuneWorkerWait(done, INFINITE);
        // The window is destroyed on the thread that created it, before the object is deleted.
        if (made) progress->DestroyWindow();
        delete progress;
    });
    ASSERT_EQ(WaitForSingleObject(ready, INFINITE), WAIT_OBJECT_0);
    if (made) {
        // The worker's window answers from the worker's wait.
        HWND bar = GetDlgItem(window, IDC_TUNE_PROGRESS_BAR);
        // Position 3 within the range 0 to 10 that is checked next.
        EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 3);
        PBRANGE range{};
        SendMessageA(bar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
        EXPECT_EQ(range.iLow, 0);
        EXPECT_EQ(range.iHigh, 10);
        EXPECT_EQ(Text(window), "Calculating Step Response ...");
        EXPECT_TRUE(IsWindowVisible(window));
        EXPECT_EQ(testsupport::clipped_texts(window), std::vector<std::string>{}) << "every text shows whole";
        const plat::gdi::Image image = Picture(window, "tune_progress.png");
        EXPECT_GT(image.width, 0);
    }
    // Setting `done` only after the checks keeps the window alive while they run.
    SetEvent(done);
    worker.join();
    EXPECT_TRUE(made);
    EXPECT_TRUE(signalled);
    // The worker destroyed the window before it ended, so the handle no longer names a window.
    EXPECT_FALSE(IsWindow(window));
    CloseHandle(ready);
    CloseHandle(done);
}

TEST_F(CalibrationDialogs, TheProgressCaptionIsTheStageAndASleepServesTheWindow) {
    // Create given a stage text uses it as the caption, in place of "Calculating Step Response
    // ..." seen in the previous test.
    auto* progress = new CTuneProgressDlg(nullptr);
    ASSERT_TRUE(progress->Create("Measuring the step response ..."));
    EXPECT_EQ(Text(progress->m_hWnd), "Measuring the step response ...");
    // A step posted to the window is served while its thread sleeps, and the sleep takes its
    // time on the project's clock.
    const auto before = plat::Clock::now();
    PostMessageA(progress->m_hWnd, WM_COMMAND, 0, 0);
    // Posted rather than sent, so the step waits in this thread's queue until TuneWorkerSleep
    // handles it.
    PostMessageA(GetDlgItem(progress->m_hWnd, IDC_TUNE_PROGRESS_BAR), PBM_STEPIT, 0, 0);
    TuneWorkerSleep(30);
    // A sleep of 30 must move plat::Clock forward by at least 30'000.
    EXPECT_GE(plat::Clock::now() - before, 30'000u);
    // The one posted step moved the bar to 1, which shows it was handled during the sleep.
    EXPECT_EQ(progress->m_progress.GetPos(), 1);
    progress->DestroyWindow();
    delete progress;
}

TEST_F(CalibrationDialogs, TheServoTuneWarningAsksBeforeTheMotorMovesAndAnswersItsButton) {
    // The same warning is opened twice, once answered with OK and once with Cancel; DoModal must
    // return the id that was clicked.
    for (const int button : {IDOK, IDCANCEL}) {
        CServoTuneWarningDlg warning;
        std::string caption, text;
        LRESULT icon = 0;
        WhenShown([&](CDialog& dialog) {
            caption = Text(dialog.m_hWnd);
            // Walks the direct children: the longest text is taken as the message, and a static
            // whose low five style bits equal SS_ICON is asked for its icon.
            for (HWND child = GetWindow(dialog.m_hWnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
                const std::string t = Text(child);
                if (t.size() > text.size()) text = t;
                if ((GetWindowLongPtrA(child, GWL_STYLE) & 0x1F) == SS_ICON) icon = SendMessageA(child, STM_GETICON, 0, 0);
            }
            EXPECT_EQ(testsupport::clipped_texts(dialog.m_hWnd), std::vector<std::string>{}) << "every text shows whole";
            // The picture is taken only on the OK pass, so its file is written once.
            if (button == IDOK) Picture(dialog.m_hWnd, "servo_tune_warning.png");
            Click(Item(dialog, button));
        });
        EXPECT_EQ(warning.DoModal(), button);
        EXPECT_EQ(caption, "Servo Tune Warning");
        EXPECT_EQ(text,
                  "The motor connected to this axis will now be moved for system identification.  Please make sure "
                  "that the drive is enabled and the motor is capable of moving.");
        // A non-zero reply means the icon static holds an icon handle.
        EXPECT_NE(icon, 0) << "icon 139";
    }
}

TEST_F(CalibrationDialogs, TheServoTuneWarningIsAnsweredFromTheKeyboardAndEnterOnAFocusedCancelCancels) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> keys;
        INT_PTR answer;
    };
    // Each case sends its keys in order: one Tab moves focus from OK to Cancel and a second Tab
    // brings it back to OK, which the expected answers follow.
    const Case cases[] = {
        {"Enter: the default button, OK", {VK_RETURN}, IDOK},
        {"Tab to Cancel, Enter", {VK_TAB, VK_RETURN}, IDCANCEL},
        {"Tab to Cancel, Space", {VK_TAB, VK_SPACE}, IDCANCEL},
        {"Tab round to OK, Enter", {VK_TAB, VK_TAB, VK_RETURN}, IDOK},
        {"Escape", {VK_ESCAPE}, IDCANCEL},
    };
    // A new dialog for each case, so focus always starts on the default OK button.
    for (const Case& c : cases) {
        CServoTuneWarningDlg warning;
        WhenShown([&](CDialog&) {
            for (std::uint32_t key : c.keys) Key(key);
        });
        EXPECT_EQ(warning.DoModal(), c.answer) << c.what;
    }
}

}  // namespace
}  // namespace qvmcdialogtest
