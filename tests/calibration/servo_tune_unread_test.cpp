// The Servo Tune pages while another program holds the settings database (a second SQLite
// connection in BEGIN EXCLUSIVE on the store's file, as a program in the middle of a long
// write holds it): nothing that would come from the settings shows as a value, the reason is
// said, and each action that needs the settings is refused with it and sends nothing; once
// the hold has passed, Refresh or choosing the item again shows the stored values as a start
// without the hold does. The store's wait for the lock runs on the manual clock.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "drev_binding.h"
#include "hosted_kq.h"
#include "servo_tune_fixture.h"
#include "settings/binding.h"
#include "testing/auto_tune_testing.h"
#include "win32/text.h"

namespace qvmccalibrationtest {
namespace {

constexpr int kMainTab = 0, kStepTab = 1, kTrajectoryTab = 2, kBodeTab = 3, kLoopTab = 4, kFrictionTab = 5;
constexpr double kStoredKp = 1234;  // axis 1's gain as the user's earlier programs saved it
constexpr DISPID kLoopKp = 2;

// Controls of the pages.
constexpr int kAxisList = 9038, kMethodList = 9041, kMethodText = 9099, kStatusLine = 9039, kVelocityUnit = 9043;
constexpr int kAutoTuneButton = 9018, kStepButton = 9037, kJogButton = 9068, kBodeButton = 9048;
constexpr int kLoopControl = 9032, kLoopPrimaryUnits = 9050, kLoopSecondaryUnits = 9051, kFrictionControl = 9137;

// Each numeric edit whose figure comes from the stored settings: the tab and the control.
struct Field {
    int tab, id;
};
constexpr Field kSettingsFields[] = {
    {kMainTab, 9048},       {kMainTab, 9049},       {kMainTab, 9050},       {kMainTab, 9047},
    {kMainTab, 9042},       {kMainTab, 9045},       {kMainTab, 9046},       {kStepTab, 9049},
    {kTrajectoryTab, 9061}, {kTrajectoryTab, 9062}, {kTrajectoryTab, 9063}, {kTrajectoryTab, 9064},
    {kTrajectoryTab, 9070}, {kTrajectoryTab, 9140}, {kTrajectoryTab, 9065}, {kBodeTab, 9120},
    {kBodeTab, 9126},       {kLoopTab, 9047},       {kLoopTab, 9048},
};
// Statics whose text follows a stored setting (a unit, the method's advice).
constexpr Field kSettingsTexts[] = {
    {kMainTab, kMethodText},        {kMainTab, kVelocityUnit}, {kTrajectoryTab, 9072},
    {kTrajectoryTab, 9074},         {kTrajectoryTab, 9076},    {kLoopTab, kLoopPrimaryUnits},
    {kLoopTab, kLoopSecondaryUnits},
};

std::string TextOf(HWND window) {
    char text[512] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

std::string ClassOf(HWND window) {
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

// The text field of the numeric edit hosted in `id`.
HWND EditField(HWND page, int id) {
    HWND found = nullptr;
    EnumChildWindows(
        GetDlgItem(page, id),
        [](HWND window, LPARAM context) -> BOOL {
            if (ClassOf(window) != "Edit") return TRUE;
            *reinterpret_cast<HWND*>(context) = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// What a person sees of a page: every window below it with its class, text, and whether it
// shows and takes input; a list's entries and choice.
std::vector<std::string> Seen(HWND page) {
    std::vector<std::string> seen;
    EnumChildWindows(
        page,
        [](HWND window, LPARAM context) -> BOOL {
            std::string line = std::to_string(GetDlgCtrlID(window)) + " " + ClassOf(window) + " '" + TextOf(window) +
                               "'" + (IsWindowVisible(window) ? " shown" : " hidden") +
                               (IsWindowEnabled(window) ? " enabled" : " disabled");
            if (ClassOf(window) == "ComboBox")
                line += " entries " + std::to_string(SendMessageA(window, CB_GETCOUNT, 0, 0)) + " chosen " +
                        std::to_string(SendMessageA(window, CB_GETCURSEL, 0, 0));
            reinterpret_cast<std::vector<std::string>*>(context)->push_back(line);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&seen));
    return seen;
}

class ServoTuneUnread : public ServoTuneThroughExplorer {
protected:
    void SetUp() override {
        ServoTuneThroughExplorer::SetUp();
        if (HasFatalFailure()) return;
        board_ = SimBoard();
        ASSERT_NE(board_, nullptr);
        auto tune = reinterpret_cast<QvmcAutoTuneTestHooksFn>(GetProcAddress(plugin, QVMC_AUTO_TUNE_TEST_HOOKS));
        ASSERT_NE(tune, nullptr);
        tune_ = tune();
        // A warning shown would start a run: it is declined.
        tune_->answer_warnings(IDCANCEL);
        dir_ = std::filesystem::path(::testing::TempDir()) / ("qv-servo-held-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        db_ = (dir_ / "settings.sqlite3").string();
        ASSERT_EQ(store->use_database(db_.c_str()), QVMCINIT_OK);
        // What the user's earlier programs stored; this program has read none of it yet.
        ASSERT_EQ(qvmcinit::set_f64(1, 1, SETTING_KP, kStoredKp), 0);
        ASSERT_EQ(qvmcinit::save(1), 0);
        qvmcinit::release();
        ShowWindow(explorer->window(), SW_SHOW);
        store->journal_clear();
        board_->set_logging(true);
        board_->clear_logs();
    }
    void TearDown() override {
        Release();
        if (tune_) tune_->answer_warnings(0);
        if (explorer) explorer->select(std::nullopt);
        plat::user::pump_until_idle();
        if (store) store->use_database(":memory:");
        if (board_) {
            board_->set_logging(false);
            board_->clear_logs();
        }
        ServoTuneThroughExplorer::TearDown();
        std::filesystem::remove_all(dir_);
    }

    // Another program holds the database until Release.
    void Hold() {
        ASSERT_EQ(sqlite3_open_v2(db_.c_str(), &holder_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(holder_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    void Release() {
        if (!holder_) return;
        sqlite3_exec(holder_, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(holder_);
        holder_ = nullptr;
    }

    HWND Page(int tab) { return State(displays_.at(static_cast<std::size_t>(tab))).page; }
    std::string Status() const { return plat::utf16_to_utf8(explorer->status_text()); }
    void Press(int tab, int button) {
        HWND page = Page(tab);
        SendMessageA(page, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(page, button)));
        plat::user::pump_until_idle();
    }
    // Every page as a person sees it, the Main page's two slides with their places.
    std::vector<std::string> SeenPages() {
        std::vector<std::string> seen;
        for (int tab = kMainTab; tab <= kFrictionTab; ++tab) {
            for (std::string& line : Seen(Page(tab))) seen.push_back(std::to_string(tab) + ": " + line);
            const std::string unread = std::to_string(State(displays_[static_cast<std::size_t>(tab)]).settingsUnread);
            seen.push_back(std::to_string(tab) + ": settings unread " + unread);
        }
        for (int slide : {9012, 9013}) {
            double value = -1;
            HostedKqControl(Page(kMainTab), slide).GetDouble(kKqSlideValue, &value);
            seen.push_back("slide " + std::to_string(slide) + " at " + std::to_string(value));
        }
        return seen;
    }
    double StoredKpShown() {
        double kp = -1;
        EXPECT_EQ(HostedKqControl(Page(kLoopTab), kLoopControl).GetDouble(kLoopKp, &kp), S_OK);
        return kp;
    }
    // The page shows what it read: axis 1 of four chosen, axis 1's stored gain.
    void ExpectRead() {
        for (HWND display : displays_) EXPECT_EQ(State(display).settingsUnread, 0);
        EXPECT_EQ(SendDlgItemMessageA(Page(kMainTab), kAxisList, CB_GETCOUNT, 0, 0), 4);
        EXPECT_EQ(SendDlgItemMessageA(Page(kMainTab), kAxisList, CB_GETCURSEL, 0, 0), 0);
        EXPECT_EQ(StoredKpShown(), kStoredKp);
        EXPECT_NE(GetWindowLongPtrA(GetDlgItem(Page(kFrictionTab), kFrictionControl), GWL_STYLE) & WS_VISIBLE, 0);
        EXPECT_NE(GetWindowLongPtrA(GetDlgItem(Page(kLoopTab), kLoopControl), GWL_STYLE) & WS_VISIBLE, 0);
    }

    sim::Board* board_ = nullptr;
    const QvmcAutoTuneTestHooks* tune_ = nullptr;
    std::filesystem::path dir_;
    std::string db_;
    sqlite3* holder_ = nullptr;
    std::vector<HWND> displays_;
};

// What the status bar says of board 1's settings while the database is held.
std::string Why() { return qvmcinit::unread_text(1, QVMCINIT_E_BUSY); }

// Held as the item is chosen: the status bar says why once, every page holds the settings as
// unread, no field that would come from them shows a figure or takes input, the hosted settings
// controls give their place to the reason, and the Main page's status line says it beside the
// failure icon. The store is asked once for all the pages, not waited out by each.
TEST_F(ServoTuneUnread, HeldAsTheItemIsChosenNothingReadShowsAsAValueAndTheReasonIsSaid) {
    ASSERT_NO_FATAL_FAILURE(Hold());
    const plat::Clock::Micros before = plat::Clock::now();
    displays_ = Show();
    const plat::Clock::Micros waited = plat::Clock::now() - before;
    ASSERT_EQ(displays_.size(), 6u);
    // Two waits of 2 s: the item's question, and the Static Friction control's own load of
    // board 1 as its dialog starts.
    EXPECT_LE(waited, 4'500'000u) << "the pages waited out the hold read by read: " << waited / 1000 << " ms";

    EXPECT_EQ(Status(), Why());
    for (HWND display : displays_) EXPECT_EQ(State(display).settingsUnread, QVMCINIT_E_BUSY);
    for (const Field& f : kSettingsFields) {
        SCOPED_TRACE(testing::Message() << "tab " << f.tab << ", control " << f.id);
        HWND field = EditField(Page(f.tab), f.id);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(TextOf(field), "");
        EXPECT_FALSE(IsWindowEnabled(field));
    }
    for (const Field& f : kSettingsTexts)
        EXPECT_EQ(TextOf(GetDlgItem(Page(f.tab), f.id)), "") << "tab " << f.tab << ", control " << f.id;

    HWND main = Page(kMainTab);
    for (int list : {kAxisList, kMethodList}) {
        EXPECT_EQ(SendDlgItemMessageA(main, list, CB_GETCOUNT, 0, 0), 0) << list;
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(main, list))) << list;
    }
    EXPECT_EQ(TextOf(GetDlgItem(main, kStatusLine)), "Settings not read: " + qvmcinit::failure_text(QVMCINIT_E_BUSY));
    AutoTunePageState tuneState{};
    ASSERT_TRUE(tune_->page_state(displays_[kMainTab], &tuneState));
    EXPECT_EQ(tuneState.statusIcon, 2) << "the failure icon, not success";
    EXPECT_EQ(tuneState.axisCount, 0u);

    for (const Field& hosted : {Field{kLoopTab, kLoopControl}, Field{kFrictionTab, kFrictionControl}}) {
        HWND page = Page(hosted.tab);
        EXPECT_EQ(GetWindowLongPtrA(GetDlgItem(page, hosted.id), GWL_STYLE) & WS_VISIBLE, 0) << hosted.id;
        std::vector<std::string> texts;
        for (HWND child = GetWindow(page, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
            if (GetWindowLongPtrA(child, GWL_STYLE) & WS_VISIBLE) texts.push_back(TextOf(child));
        EXPECT_NE(std::find(texts.begin(), texts.end(), Why()), texts.end()) << "in the control's place";
    }
    EXPECT_TRUE(Journal().empty()) << "nothing written or saved";
}

// Refresh during the hold says why again and reads nothing; once the hold has passed it reads
// the settings, and every page then shows what a start without the hold shows (the same
// windows, texts, lists, states and slides), the stored gain among them, and the status bar's
// reason goes.
TEST_F(ServoTuneUnread, RefreshOnceTheHoldHasPassedShowsWhatAStartWithoutTheHoldShows) {
    ASSERT_NO_FATAL_FAILURE(Hold());
    displays_ = Show();
    ASSERT_EQ(displays_.size(), 6u);
    site->notices.clear();
    EXPECT_EQ(Exec(kServoRefresh), S_OK);
    plat::user::pump_until_idle();
    EXPECT_EQ(State(displays_[kMainTab]).settingsUnread, QVMCINIT_E_BUSY) << "still held";
    EXPECT_EQ(Status(), Why());
    EXPECT_EQ(SendDlgItemMessageA(Page(kMainTab), kAxisList, CB_GETCOUNT, 0, 0), 0);

    Release();
    EXPECT_EQ(Exec(kServoRefresh), S_OK);
    plat::user::pump_until_idle();
    ExpectRead();
    EXPECT_EQ(Status(), "");
    EXPECT_EQ(EditField(Page(kMainTab), 9050) ? TextOf(EditField(Page(kMainTab), 9050)) : "", "1000")
        << "half of axis 1's 2000 counts per revolution";
    const std::vector<std::string> refreshed = SeenPages();

    ASSERT_EQ(explorer->select(std::nullopt), S_OK);
    plat::user::pump_until_idle();
    displays_ = Show();
    ASSERT_EQ(displays_.size(), 6u);
    const std::vector<std::string> fresh = SeenPages();
    EXPECT_EQ(refreshed.size(), fresh.size());
    for (std::size_t i = 0; i < refreshed.size() && i < fresh.size(); ++i)
        EXPECT_EQ(refreshed[i], fresh[i]) << "as a start without the hold shows it";
}

// The item chosen again once the hold has passed makes its pages afresh: they read the
// settings, and the reason leaves the status bar.
TEST_F(ServoTuneUnread, ChoosingTheItemAgainOnceTheHoldHasPassedShowsTheStoredValues) {
    ASSERT_NO_FATAL_FAILURE(Hold());
    displays_ = Show();
    ASSERT_EQ(displays_.size(), 6u);
    ASSERT_EQ(Status(), Why());
    Release();
    ASSERT_EQ(explorer->select(std::nullopt), S_OK);
    plat::user::pump_until_idle();
    displays_ = Show();
    ASSERT_EQ(displays_.size(), 6u);
    ExpectRead();
    EXPECT_EQ(Status(), "");
}

// Each action that needs the settings, pressed during the hold: the status bar names it and
// says why; nothing is broadcast for the pages to carry out, written, saved, reported as a
// failure or sent to the board, and no field takes a figure.
TEST_F(ServoTuneUnread, EachActionThatNeedsTheSettingsIsRefusedWithTheReasonAndSendsNothing) {
    ASSERT_NO_FATAL_FAILURE(Hold());
    displays_ = Show();
    ASSERT_EQ(displays_.size(), 6u);
    store->journal_clear();
    board_->clear_logs();
    site->notices.clear();
    struct Action {
        const char* name;
        std::function<void()> run;
    } actions[] = {
        {"Apply", [&] { Exec(kServoApply); }},
        {"Apply All", [&] { Exec(kServoApplyAll); }},
        {"Defaults", [&] { Exec(kServoDefaults); }},
        {"Auto Tune", [&] { Press(kMainTab, kAutoTuneButton); }},
        {"Step Response", [&] { Press(kStepTab, kStepButton); }},
        {"Jog Axis", [&] { Press(kTrajectoryTab, kJogButton); }},
        {"Bode Plot", [&] { Press(kBodeTab, kBodeButton); }},
    };
    const uint32_t warningsBefore = tune_->answer_warnings(IDCANCEL);
    for (const Action& action : actions) {
        SCOPED_TRACE(action.name);
        action.run();
        plat::user::pump_until_idle();
        EXPECT_EQ(Status(), std::string(action.name) + ": " + Why());
        for (const Notice& n : site->notices)
            EXPECT_TRUE(n.message != WM_SERVOTUNE_APPLY && n.message != WM_SERVOTUNE_APPLYALL &&
                        n.message != WM_SERVOTUNE_DEFAULTS && n.message != WM_SERVOTUNE_ERROR &&
                        n.message != WM_SERVOTUNE_STOPPED)
                << "notice " << n.message;
        for (const Field& f : kSettingsFields) EXPECT_EQ(TextOf(EditField(Page(f.tab), f.id)), "") << f.id;
    }
    EXPECT_EQ(tune_->answer_warnings(IDCANCEL), warningsBefore) << "no warning before a run";
    EXPECT_TRUE(Journal().empty()) << "nothing written or saved";
    EXPECT_TRUE(board_->packet_log().empty()) << "nothing sent to the board";
}

// A stop is never refused. During the hold the pages show no axis: each of Kill, Halt and
// Decelerate goes to the axis the item knows, the first before the Main page named one, else
// the last it named (axis 3, stopped before the hold); the status bar says which; the pages
// hear of the stop; nothing is reported as a failure, written or saved.
TEST_F(ServoTuneUnread, AStopDuringTheHoldGoesToTheItemsAxisAndSaysWhich) {
    struct Stop {
        const char* name;
        GUID command;
        std::uint16_t type;
        const char* said;
    };
    const Stop stops[] = {
        {"Kill", kServoKill, STOP_KILL, "Kill: axis %u of board 1 killed (motor off)"},
        {"Halt", kServoHalt, STOP_HALT, "Halt: axis %u of board 1 halted"},
        {"Decelerate", kServoDecelerate, STOP_DECELERATE, "Decelerate: axis %u of board 1 decelerating to a stop"},
    };
    constexpr std::uint16_t kStopCommand = 384;
    const auto expectStops = [&](std::uint32_t axis) {
        store->journal_clear();
        for (const Stop& stop : stops) {
            SCOPED_TRACE(testing::Message() << stop.name << " to axis " << axis);
            board_->clear_logs();
            site->notices.clear();
            ASSERT_EQ(Exec(stop.command), S_OK);
            plat::user::pump_until_idle();
            char said[200] = {};
            std::snprintf(said, sizeof said, stop.said, axis);
            EXPECT_EQ(Status(), said);
            std::vector<std::string> sent;
            for (const auto& p : board_->packet_log())
                if (p.command() == kStopCommand && p.words.size() > 2)
                    sent.push_back("axis " + std::to_string(p.resource()) + " type " + std::to_string(p.words[2]));
            EXPECT_EQ(sent, std::vector<std::string>{"axis " + std::to_string(axis) + " type " + std::to_string(stop.type)});
            bool stopped = false;
            for (const Notice& n : site->notices) {
                EXPECT_NE(n.message, static_cast<UINT>(WM_SERVOTUNE_ERROR)) << "no failure";
                stopped = stopped || n.message == WM_SERVOTUNE_STOPPED;
            }
            EXPECT_TRUE(stopped) << "the pages heard of the stop";
        }
        EXPECT_TRUE(Journal().empty()) << "nothing written or saved";
    };
    ASSERT_EQ(qvmcdrev::drev_initialize_controller(1, nullptr), 0);
    ASSERT_NO_FATAL_FAILURE(Hold());
    displays_ = Show();
    ASSERT_EQ(displays_.size(), 6u);
    ASSERT_EQ(SendDlgItemMessageA(Page(kMainTab), kAxisList, CB_GETCOUNT, 0, 0), 0) << "no axis shown";
    expectStops(1);

    // Axis 3 chosen and stopped once the hold has passed; held again as the item comes back.
    Release();
    ASSERT_EQ(explorer->select(std::nullopt), S_OK);
    displays_ = Show();
    HWND main = Page(kMainTab);
    SendDlgItemMessageA(main, kAxisList, CB_SETCURSEL, 2, 0);
    SendMessageA(main, WM_COMMAND, MAKEWPARAM(kAxisList, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(GetDlgItem(main, kAxisList)));
    plat::user::pump_until_idle();
    ASSERT_EQ(Exec(kServoHalt), S_OK);
    ASSERT_EQ(explorer->select(std::nullopt), S_OK);
    plat::user::pump_until_idle();
    ASSERT_NO_FATAL_FAILURE(Hold());
    displays_ = Show();
    ASSERT_EQ(State(displays_[kMainTab]).settingsUnread, QVMCINIT_E_BUSY);
    expectStops(3);
}

}  // namespace
}  // namespace qvmccalibrationtest
