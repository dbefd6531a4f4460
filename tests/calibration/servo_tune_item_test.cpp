// The Servo Tune item through the explorer host: its six tabs, its commands in the context
// menu and toolbar, the notifications each display passes to its page, requests made off
// the user-interface thread, and the configuration changes each display acts on.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>

#include "com/testing.h"
#include "explorer/kxs.h"
#include "drev_binding.h"
#include "motion_config_change.h"
#include "servo_tune_fixture.h"
#include "../support/text_fit.h"

namespace qvmccalibrationtest {
namespace {

using SK = ServoTuneDisplayKind;
constexpr SK kServoKinds[] = {SK::AutoTune, SK::StepResponse, SK::Trajectory, SK::Bode, SK::ControlLoop,
                              SK::StaticFriction};

class ServoTuneItem : public ServoTuneThroughExplorer {
protected:
    // The notices each display's page heard since the last call, by tab.
    std::map<SK, std::vector<std::pair<UINT, uintptr_t>>> NewNotices(const std::vector<HWND>& displays) {
        std::map<SK, std::vector<std::pair<UINT, uintptr_t>>> fresh;
        for (std::size_t i = 0; i < displays.size() && i < std::size(kServoKinds); ++i) {
            const auto heard = Heard(State(displays[i]));
            std::size_t& seen = seen_[i];
            if (heard.size() > seen) fresh[kServoKinds[i]].assign(heard.begin() + static_cast<long>(seen), heard.end());
            seen = heard.size();
        }
        return fresh;
    }

private:
    std::size_t seen_[6] = {};
};

TEST_F(ServoTuneItem, SixTabsInOrderEachPageGivenTheBoardItsDisplayAndTheAxis) {
    const std::vector<HWND> displays = Show();
    std::vector<std::u16string> titles;
    for (const kxhost::ViewInfo& v : explorer->views()) titles.push_back(v.title);
    EXPECT_EQ(titles, (std::vector<std::u16string>{u"Main", u"Step Response", u"Trajectory", u"Bode", u"Control Loop",
                                                   u"Static Friction"}));
    ASSERT_EQ(displays.size(), 6u);
    for (std::size_t i = 0; i < displays.size(); ++i) {
        SCOPED_TRACE(i);
        const ServoTunePageState s = State(displays[i]);
        ASSERT_NE(s.page, nullptr);
        EXPECT_EQ(GetParent(s.page), displays[i]);
        EXPECT_EQ(s.board, 1u);
        // The Step Response and Bode pages are not handed the board type.
        const bool typed = kServoKinds[i] != SK::StepResponse && kServoKinds[i] != SK::Bode;
        EXPECT_EQ(s.boardType, typed ? 28u : 2989u);
        EXPECT_TRUE(s.hasDisplay);
        EXPECT_EQ(s.axis, 1u) << "the item's axis while no Main page answers";
        EXPECT_EQ(servo_->observer_advised(displays[i]), kServoKinds[i] != SK::StepResponse);
    }
    EXPECT_EQ(servo_->live_displays(), 6u);
}

// Views of every size, from wide to narrow (a narrow view after a wide one once kept the wide
// layout, out of reach), and around each page's own size, where one scroll bar takes the
// room that decides the other (the Bode graphs' right end, the Bode Plot button and the
// Step Response legend once lay under the vertical bar with no horizontal one): every
// control of every tab shows whole in the view or can be scrolled into it.
TEST_F(ServoTuneItem, EveryTabShowsWholeOrScrollsToEachControlAtAnyViewSize) {
    const std::vector<HWND> displays = Show();
    ASSERT_EQ(displays.size(), 6u);
    // Page widths and heights (the Trajectory page's height follows the view's: about 400
    // around the views tried here).
    const SIZE pages[] = {{495, 420}, {440, 460}, {315, 400}, {550, 460}, {487, 450}, {250, 390}};
    for (std::size_t i = 0; i < displays.size(); ++i) {
        std::vector<SIZE> sizes;
        for (int dw : {400, 20, 10, 0, -10, -20, -150})
            for (int dh : {300, 20, 10, 0, -10, -20, -150}) sizes.push_back({pages[i].cx + dw, pages[i].cy + dh});
        // The view beside the tree of an 800 x 560 explorer.
        sizes.push_back({556, 440});
        for (const SIZE& size : sizes) {
            MoveWindow(displays[i], 0, 0, size.cx, size.cy, TRUE);
            plat::user::pump_until_idle();
            EXPECT_EQ(testsupport::clipped_texts(displays[i]), std::vector<std::string>{})
                << "tab " << i << " at " << size.cx << " x " << size.cy;
        }
    }
}

TEST_F(ServoTuneItem, OnlyViewRequestsWithFlagsZeroOrTwoGetTheTabs) {
    IkxItemUI* item = Item(ServoTune());
    ASSERT_NE(item, nullptr);
    IkxItemUI3* item3 = nullptr;
    ASSERT_EQ(item->QueryInterface(IID_IkxItemUI3, reinterpret_cast<void**>(&item3)), S_OK);
    for (uint32_t flags : {0u, 1u, 2u, 3u}) {
        IkxItemView** views = nullptr;
        uint32_t count = 99;
        EXPECT_EQ(item3->GetViews(flags, &views, &count), S_OK) << flags;
        EXPECT_EQ(count, (flags & 1) ? 0u : 6u) << flags;
        for (uint32_t i = 0; i < count; ++i) views[i]->Release();
        CoTaskMemFree(views);
    }
    item3->Release();
    item->Release();
}

TEST_F(ServoTuneItem, ContextMenuAndToolbarListTheSevenCommandsTheToolbarEndingInASeparator) {
    const GUID order[] = {kServoHalt, kServoDecelerate, kServoKill, GUID_NULL,      kServoApply,
                          kServoApplyAll, GUID_NULL,  kServoRefresh, GUID_NULL, kServoDefaults};
    const char16_t* menuTexts[] = {u"&Halt Motion", u"&Decelerate to stop", u"&Kill Motion", u"",
                                   u"&Apply changes to current settings",
                                   u"Apply &changes to current settings (all axes)", u"",
                                   u"&Refresh values from current settings", u"", u"Reset to &defaults"};
    const char16_t* toolbarTexts[] = {u"Halt", u"Decelerate", u"Kill", u"", u"Apply", u"Apply All", u"", u"Refresh",
                                      u"", u"Defaults"};
    const char16_t* statusTexts[] = {
        u"Halts motion on the axis", u"Decelerates the axis to a stop", u"Kills motion on the axis", u"",
        u"Saves the control loop gains to the current initialization settings for the axis selected and sends them to "
        u"the controller",
        u"Saves the control loop gains to the current initialization settings for all axes and sends them to the "
        u"controller",
        u"", u"Refreshes control loop gains from current initialization settings", u"",
        u"Resets control loop gains to defaults"};
    const auto menu = explorer->context_menu(ServoTune());
    const auto toolbar = explorer->toolbar(ServoTune());
    ASSERT_EQ(menu.size(), 10u);
    ASSERT_EQ(toolbar.size(), 11u);
    EXPECT_TRUE(toolbar.back().separator);
    for (std::size_t i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const bool separator = order[i] == GUID_NULL;
        for (const kxhost::MenuEntry* e : {&menu[i], &toolbar[i]}) {
            EXPECT_EQ(e->command.command, order[i]);
            EXPECT_EQ(e->separator, separator);
            EXPECT_EQ(e->statusText, statusTexts[i]);
            EXPECT_EQ(e->icon != nullptr, !separator);
        }
        EXPECT_EQ(menu[i].text, menuTexts[i]);
        EXPECT_EQ(toolbar[i].text, toolbarTexts[i]);
    }
    EXPECT_TRUE(explorer->menu(ServoTune()).empty());
}

TEST_F(ServoTuneItem, EachNotificationReachesThePagesWhoseDisplaysAcceptIt) {
    ASSERT_NE(SimBoard(), nullptr);
    const std::vector<HWND> displays = Show();
    ASSERT_EQ(displays.size(), 6u);
    HWND loop = displays[4];
    NewNotices(displays);
    ServoTuneGains gains{};
    TransferFunction* plant = nullptr;  // passed on as it is
    const double samples[3] = {0, 5, 10};
    const StepResponseData step{samples, 3, 10, 5};
    using N = std::map<SK, std::vector<std::pair<UINT, uintptr_t>>>;
    const auto at = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
    // The Main and Control Loop pages act on their notices themselves (their own tests);
    // the bare pages note theirs.
    const struct {
        const char* what;
        std::function<HRESULT()> act;
        N heard;
    } cases[] = {
        {"Apply", [&] { return Exec(kServoApply); }, N{{SK::StaticFriction, {{WM_SERVOTUNE_APPLY, 0}}}}},
        {"Apply All", [&] { return Exec(kServoApplyAll); }, N{{SK::StaticFriction, {{WM_SERVOTUNE_APPLYALL, 0}}}}},
        {"Refresh", [&] { return Exec(kServoRefresh); }, N{{SK::StaticFriction, {{WM_SERVOTUNE_REFRESH, 0}}}}},
        {"Defaults", [&] { return Exec(kServoDefaults); }, N{{SK::StaticFriction, {{WM_SERVOTUNE_DEFAULTS, 0}}}}},
        {"Halt", [&] { return Exec(kServoHalt); },
         N{{SK::StepResponse, {{WM_SERVOTUNE_STOPPED, 0}}},
           {SK::Trajectory, {{WM_SERVOTUNE_STOPPED, 0}}},
           {SK::Bode, {{WM_SERVOTUNE_STOPPED, 0}}}}},
        {"axis changed", [&] { return servo_->request(loop, ServoTuneRequest::AnnounceAxisChanged, 3); },
         N{{SK::StepResponse, {{WM_SERVOTUNE_AXISCHANGED, 3}}},
           {SK::Trajectory, {{WM_SERVOTUNE_AXISCHANGED, 3}}},
           {SK::Bode, {{WM_SERVOTUNE_AXISCHANGED, 3}}},
           {SK::StaticFriction, {{WM_SERVOTUNE_AXISCHANGED, 3}}}}},
        {"step response",
         [&] { return servo_->request(displays[0], ServoTuneRequest::AnnounceStepResponse, at(&step)); },
         N{{SK::StepResponse, {{WM_SERVOTUNE_STEPRESPONSE, at(&step)}}}}},
        // Notices for the Main and Control Loop pages only reach no bare page.
        {"failure", [&] { return servo_->request(loop, ServoTuneRequest::ReportFailure, -70005); }, N{}},
        {"gains proposed", [&] { return servo_->request(displays[0], ServoTuneRequest::AnnounceGains, at(&gains)); },
         N{}},
        {"plant asked", [&] { return servo_->request(displays[3], ServoTuneRequest::QueryPlant, at(plant)); }, N{}},
        {"gains applied", [&] { return servo_->request(loop, ServoTuneRequest::AnnounceGainsApplied, 1); }, N{}},
        {"run started", [&] { return servo_->request(displays[1], ServoTuneRequest::AnnounceRunStarted, 2); }, N{}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.act(), S_OK) << c.what;
        N heard = NewNotices(displays);
        // The Main and Control Loop pages act on their notices rather than noting them
        // (their own tests show what they do).
        heard.erase(SK::ControlLoop);
        heard.erase(SK::AutoTune);
        EXPECT_EQ(heard, c.heard) << c.what;
    }
}

TEST_F(ServoTuneItem, EachStopCommandSendsItsStopTypeToTheMainPagesAxisAndLaterToItsLastAxis) {
    const std::vector<HWND> displays = Show();
    sim::Board* board = SimBoard();
    ASSERT_NE(board, nullptr);
    // The Main page's axis list names axis 3.
    const HWND main = State(displays.at(0)).page;
    ASSERT_TRUE(IsWindow(main));
    SendDlgItemMessageA(main, 9038, CB_SETCURSEL, 2, 0);
    SendMessageA(main, WM_COMMAND, MAKEWPARAM(9038, CBN_SELCHANGE), reinterpret_cast<LPARAM>(GetDlgItem(main, 9038)));
    plat::user::pump_until_idle();
    board->set_logging(true);
    constexpr uint16_t kStopMotionCommand = 384;
    const auto stops = [board] {
        std::vector<sim::PacketRecord> found;
        for (const sim::PacketRecord& p : board->packet_log())
            if (p.command() == kStopMotionCommand) found.push_back(p);
        return found;
    };
    struct Case {
        const char* name;
        GUID command;
        uint16_t type;
    };
    const Case cases[] = {{"Halt", kServoHalt, STOP_HALT},
                          {"Decelerate", kServoDecelerate, STOP_DECELERATE},
                          {"Kill", kServoKill, STOP_KILL}};
    for (const Case& c : cases) {
        board->clear_logs();
        EXPECT_EQ(Exec(c.command), S_OK) << c.name;
        const auto sent = stops();
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0].resource(), 3) << c.name;
        ASSERT_GE(sent[0].words.size(), 3u) << c.name;
        EXPECT_EQ(sent[0].words[2], c.type) << c.name;
    }

    // With the pages gone nobody answers for the axis: the stop goes to the last one named.
    ASSERT_EQ(explorer->select(std::nullopt), S_OK);
    plat::user::pump_until_idle();
    board->clear_logs();
    EXPECT_EQ(Exec(kServoHalt), S_OK);
    const auto sent = stops();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].resource(), 3);
    board->set_logging(false);
    board->clear_logs();
}

TEST_F(ServoTuneItem, ARefusedStopIsReportedAndAnUnservedBoardGetsNoStopWhileAFailedQueryIsAskedAgain) {
    const std::vector<HWND> displays = Show();
    // A board in its power-up state refuses the stop: its status, and no stop. Earlier tests of
    // the process may have taken board 1 out of it.
    ASSERT_NE(SimBoard(), nullptr);
    SimBoard()->set_power_up_reset(true);
    site->notices.clear();
    EXPECT_EQ(Exec(kServoKill), S_OK);
    ASSERT_EQ(site->Messages(), (std::vector<UINT>{WM_SERVOTUNE_GETAXIS, WM_SERVOTUNE_ERROR}));
    EXPECT_EQ(static_cast<int32_t>(static_cast<intptr_t>(site->notices[1].wParam)), -70072);
    ASSERT_NE(SimBoard(), nullptr);
    IkxItemUI* item = Item(ServoTune());
    ASSERT_NE(item, nullptr);
    int32_t info = 99;
    ASSERT_TRUE(servo_->board_info(item, nullptr, &info));
    EXPECT_EQ(info, 0) << "board 1 is served";
    // Known unserved: nothing is sent and the stop is reported.
    const int32_t unserved = 1, failed = -1;
    ASSERT_TRUE(servo_->board_info(item, &unserved, &info));
    site->notices.clear();
    EXPECT_EQ(Exec(kServoKill), S_OK);
    EXPECT_EQ(site->Messages(), (std::vector<UINT>{WM_SERVOTUNE_GETAXIS, WM_SERVOTUNE_STOPPED}));
    // A failed query is asked again before the stop, which then goes to the board.
    ASSERT_TRUE(servo_->board_info(item, &failed, &info));
    site->notices.clear();
    EXPECT_EQ(Exec(kServoDecelerate), S_OK);
    EXPECT_EQ(site->Messages(), (std::vector<UINT>{WM_SERVOTUNE_GETAXIS, WM_SERVOTUNE_STOPPED}));
    ASSERT_TRUE(servo_->board_info(item, nullptr, &info));
    EXPECT_EQ(info, 0);
    item->Release();
}

TEST_F(ServoTuneItem, OffTheWindowsThreadFailuresGainsAndStepsArePostedAndQueriesRefused) {
    const std::vector<HWND> displays = Show();
    ASSERT_EQ(displays.size(), 6u);
    HWND main = displays[0];
    std::vector<double> samples = {1, 2, 3, 4};
    const StepResponseData step{samples.data(), 4, 4, 5};
    const ServoTuneGains gains{40000.7, 1, 2, 3, 4, 5, 6, 7, 0};
    HRESULT posted[3] = {E_FAIL, E_FAIL, E_FAIL};
    HRESULT queried = S_OK;
    std::thread worker([&] {
        posted[0] = servo_->request(main, ServoTuneRequest::ReportFailure, -70016);
        posted[1] = servo_->request(main, ServoTuneRequest::AnnounceStepResponse, reinterpret_cast<intptr_t>(&step));
        posted[2] = servo_->request(main, ServoTuneRequest::AnnounceGains, reinterpret_cast<intptr_t>(&gains));
        ServoTuneGains asked{};
        queried = servo_->request(main, ServoTuneRequest::QueryGains, reinterpret_cast<intptr_t>(&asked));
    });
    worker.join();
    for (HRESULT hr : posted) EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(queried, RPC_E_WRONG_THREAD);
    // Nothing is broadcast until the window's thread takes the posted requests; by then the
    // worker's samples may be gone.
    std::fill(samples.begin(), samples.end(), -1.0);
    site->notices.clear();
    std::vector<double> seen;
    double seenGain = 0;
    site->answer = [&](const Notice& n) {
        if (n.message == WM_SERVOTUNE_STEPRESPONSE) {
            const auto* data = reinterpret_cast<const StepResponseData*>(n.wParam);
            seen.assign(data->samples, data->samples + data->sampleCount);
        }
        if (n.message == WM_SERVOTUNE_SETGAINS) seenGain = reinterpret_cast<const ServoTuneGains*>(n.wParam)->proportionalGain;
    };
    plat::user::pump_until_idle();
    site->answer = nullptr;
    EXPECT_EQ(site->Messages(),
              (std::vector<UINT>{WM_SERVOTUNE_ERROR, WM_SERVOTUNE_STEPRESPONSE, WM_SERVOTUNE_SETGAINS}));
    ASSERT_FALSE(site->notices.empty());
    EXPECT_EQ(static_cast<int32_t>(static_cast<intptr_t>(site->notices[0].wParam)), -70016);
    EXPECT_EQ(seen, (std::vector<double>{1, 2, 3, 4})) << "the samples as they were when posted";
    EXPECT_EQ(seenGain, 40000.7);
    // A step record that cannot be read is refused before anything is posted.
    const StepResponseData broken{nullptr, 5, 1, 5};
    EXPECT_EQ(servo_->request(main, ServoTuneRequest::AnnounceStepResponse, reinterpret_cast<intptr_t>(&broken)),
              E_INVALIDARG);
}

TEST(ServoTuneConfigTable, EachDisplayActsOnItsClassesAndPropertiesOnceOrPerProperty) {
    using A = ServoTuneConfigAction;
    const uint32_t kp = 0x68C00010u, ki = 0x68C00015u, settings = MOTION_PROP_BOARD_SETTINGS;
    const uint32_t name = KXS_PROP_NAME, units = KXS_PROP_VELOCITY_UNITS, friction = 0x68C00069u;
    const struct {
        const char* what;
        SK kind;
        GUID classId;
        std::vector<uint32_t> properties;
        std::vector<A> actions;
    } cases[] = {
        {"Control Loop refreshes once for two gains", SK::ControlLoop, MOTION_CLASS_AXIS_PLOTS, {kp, ki}, {A::Refresh}},
        {"Control Loop reloads on a board's settings", SK::ControlLoop, KXS_CLASS_MOTION_BOARD, {settings},
         {A::ReloadSettings}},
        {"the axis-settings class's own settings are not another class's", SK::ControlLoop, MOTION_CLASS_AXIS_PLOTS,
         {settings}, {}},
        {"Static Friction refreshes on its properties", SK::StaticFriction, MOTION_CLASS_AXIS_PLOTS, {friction, kp},
         {A::Refresh}},
        {"Auto Tune acts per property in order", SK::AutoTune, KXS_CLASS_SERVO_AXIS, {units, name, kp, name},
         {A::UpdateControls, A::FillAxisNames, A::LoadAxisSettings, A::FillAxisNames}},
        {"Auto Tune reloads the board", SK::AutoTune, KXS_CLASS_DEVICE, {settings}, {A::ReloadBoard}},
        {"Bode reloads the axis settings once", SK::Bode, KXS_CLASS_SERVO_AXIS, {kp, 0x58C0001Fu}, {A::ReloadAxisSettings}},
        {"Bode loads its settings", SK::Bode, KXS_CLASS_MOTION_BOARD, {settings}, {A::LoadSettings}},
        {"Trajectory follows a stepper axis's units", SK::Trajectory, KXS_CLASS_STEPPER_AXIS, {units},
         {A::ReloadVelocityRows}},
        {"Trajectory ignores another class's settings", SK::Trajectory, KXS_CLASS_MOTION_BOARD, {settings}, {}},
        {"Step Response ignores everything", SK::StepResponse, KXS_CLASS_SERVO_AXIS, {kp, settings, name}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServoTuneConfigActions(c.kind, c.classId, static_cast<uint32_t>(c.properties.size()),
                                         c.properties.data()),
                  c.actions)
            << c.what;
    EXPECT_TRUE(ServoTuneConfigActions(SK::ControlLoop, MOTION_CLASS_AXIS_PLOTS, 2, nullptr).empty());
}

}  // namespace
}  // namespace qvmccalibrationtest

namespace qvmccalibrationtest {
namespace {

TEST_F(ServoTuneItem, ATabThatCannotBeMadeIsAnsweredWithItsFailureNotThrown) {
    IkxItemUI* item = Item(ServoTune());
    ASSERT_NE(item, nullptr);
    IkxItemUI3* item3 = nullptr;
    ASSERT_EQ(item->QueryInterface(IID_IkxItemUI3, reinterpret_cast<void**>(&item3)), S_OK);
    // Each allocation along the way fails once in turn; every request returns.
    std::vector<HRESULT> failures;
    for (unsigned skip = 0; skip < 60; ++skip) {
        plat::com::fail_allocation(skip);
        IkxItemView** views = nullptr;
        uint32_t count = 0;
        const HRESULT hr = item3->GetViews(0, &views, &count);
        plat::com::clear_allocation_failure();
        if (FAILED(hr)) failures.push_back(hr);
        for (uint32_t i = 0; views && i < count; ++i) views[i]->Release();
        CoTaskMemFree(views);
    }
    ASSERT_FALSE(failures.empty());
    for (HRESULT hr : failures) EXPECT_EQ(hr, E_OUTOFMEMORY);
    item3->Release();
    item->Release();
}

}  // namespace
}  // namespace qvmccalibrationtest
