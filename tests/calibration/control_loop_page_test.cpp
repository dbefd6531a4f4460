// The Control Loop tab through the explorer host on the default machine: what it shows,
// Apply and Apply All into the store and onto the simulated board, the stop commands on a
// moving axis, context help and keyboard, scrolling and stretching, configuration changes,
// and the store faults that stop an Apply.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "com/axhost.h"
#include "core/clock.h"
#include "drev_binding.h"
#include "gdi/gdi_testing.h"
#include "hosted_kq.h"
#include "kqcontrols.h"
#include "pages/page_control_loop.h"
#include "servo_tune_fixture.h"
#include "settings/binding.h"
#include "sim/motion/motion.h"
#include "win32/ui_testing.h"
#include "../support/another_program.h"
#include "../support/typed_entry.h"
#include "../support/text_fit.h"

namespace qvmccalibrationtest {
namespace {

constexpr int kLoopTab = 4;
constexpr DISPID kLoopKp = 2;
constexpr DISPID kLoopKi = 4;

class ControlLoopPage : public ServoTuneThroughExplorer {
protected:
    void SetUp() override {
        ServoTuneThroughExplorer::SetUp();
        ASSERT_NE(SimBoard(), nullptr);
        ShowWindow(explorer->window(), SW_SHOW);
        displays_ = Show();
        ASSERT_EQ(displays_.size(), 6u);
        ASSERT_EQ(explorer->activate_view(kLoopTab), S_OK);
        display_ = displays_[kLoopTab];
        page_ = State(display_).page;
        ASSERT_NE(page_, nullptr);
        plat::user::pump_until_idle();
    }
    // The control hosted by `id`.
    CKqObject Hosted(int id) const {
        return HostedKqControl(page_, id);
    }
    double Number(int id, DISPID property) const {
        double v = -1;
        EXPECT_EQ(Hosted(id).GetDouble(property, &v), S_OK) << id;
        return v;
    }
    std::string Text(int id) const {
        char text[128] = {};
        GetDlgItemTextA(page_, id, text, sizeof text);
        return text;
    }
    int Count(const std::string& prefix) const {
        int n = 0;
        for (const std::string& line : Journal())
            if (line.rfind(prefix, 0) == 0) ++n;
        return n;
    }
    std::vector<int32_t> Errors() const {
        std::vector<int32_t> codes;
        for (const Notice& n : site->notices)
            if (n.message == WM_SERVOTUNE_ERROR) codes.push_back(static_cast<int32_t>(static_cast<intptr_t>(n.wParam)));
        return codes;
    }
    void Size(int w, int h) {
        MoveWindow(display_, 0, 0, w, h, TRUE);
        plat::user::pump_until_idle();
    }
    RECT PlaceOf(int id) const {
        RECT r{};
        GetWindowRect(GetDlgItem(page_, id), &r);
        MapWindowPoints(nullptr, page_, reinterpret_cast<POINT*>(&r), 2);
        return r;
    }
    // Saves a rendering under calibration_pages/ in the test's temporary directory (and
    // under QV_PAGE_PNG_DIR when set), to look at.
    void Picture(HWND window, const std::string& name) {
        plat::user::pump_until_idle();
        const plat::gdi::Image image = plat::gdi::render_window(window);
        std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "calibration_pages";
        if (const char* wanted = std::getenv("QV_PAGE_PNG_DIR")) dir = wanted;
        std::filesystem::create_directories(dir);
        plat::gdi::write_png(image, (dir / name).string());
    }

    std::vector<HWND> displays_;
    HWND display_ = nullptr;
    HWND page_ = nullptr;
};

TEST_F(ControlLoopPage, ShowsTheBoardsNameAxisOnesStoredGainsAndBothOffsetsInVolts) {
    Size(560, 470);
    EXPECT_FALSE(Text(CControlLoopPage::kBoardName).empty());
    EXPECT_EQ(Text(CControlLoopPage::kBoardName).rfind("PCI", 0), 0u) << Text(CControlLoopPage::kBoardName);
    EXPECT_EQ(Text(CControlLoopPage::kPrimaryUnits), "Volts");
    EXPECT_EQ(Text(CControlLoopPage::kSecondaryUnits), "Volts");
    EXPECT_EQ(Number(CControlLoopPage::kLoopControl, kLoopKp), 30) << "the stored default of axis 1";
    EXPECT_EQ(Number(CControlLoopPage::kPrimaryOffset, kKqNumEditValue), 0);
    EXPECT_EQ(testsupport::clipped_texts(display_), std::vector<std::string>{}) << "every text shows whole";
    Picture(display_, "control_loop.png");
}

}  // namespace
}  // namespace qvmccalibrationtest

namespace qvmccalibrationtest {
namespace {

TEST_F(ControlLoopPage, ApplyStoresTheOffsetsTheMethodAndTheGainsSavesOnceAndSendsTheWords) {
    ASSERT_EQ(Hosted(CControlLoopPage::kLoopControl).PutDouble(kLoopKp, 40000.7), S_OK);
    ASSERT_EQ(Hosted(CControlLoopPage::kPrimaryOffset).PutDouble(kKqNumEditValue, 0.5), S_OK);
    store->journal_clear();
    site->notices.clear();
    EXPECT_EQ(Exec(kServoApply), S_OK);
    const std::vector<std::string> journal = Journal();
    ASSERT_GE(journal.size(), 3u);
    EXPECT_EQ(journal[0], "SetF64(1,1,50,0.5)=0");
    EXPECT_EQ(journal[1], "SetU32(1,1,144,1)=0");
    EXPECT_EQ(Count("SetF64(1,1,18,40000.69"), 1) << "Kp as shown";
    EXPECT_EQ(Count("SetF64(1,1,"), 1 + 1)
        << "the changed offset and Kp; the secondary offset and the other gains are left as stored";
    EXPECT_EQ(Count("Save(1)"), 1);
    EXPECT_EQ(journal.back(), "Save(1)=0");
    EXPECT_TRUE(Errors().empty());
    ASSERT_FALSE(site->notices.empty());
    EXPECT_EQ(site->notices[0].message, WM_SERVOTUNE_APPLY);
    EXPECT_EQ(site->notices[1].message, WM_SERVOTUNE_GAINSAPPLIED);
    EXPECT_EQ(site->notices[1].wParam, 0u) << "the selected axis";
    const sim::motion::AxisProbe axis1 = sim::motion::probe(*SimBoard(), 1);
    EXPECT_EQ(axis1.kp, 40000);
    EXPECT_EQ(axis1.torque_offset, 1638);
    EXPECT_EQ(axis1.torque_offset2, 0);
    EXPECT_EQ(sim::motion::probe(*SimBoard(), 2).kp, 30) << "only the selected axis";
}

TEST_F(ControlLoopPage, OffsetsAtTheStoresLimitsAreSentAsTheWordsEnds) {
    // The store takes -10 V to 10 V; 10 V is one past the word's top.
    const struct {
        double primary, secondary;
        int16_t words[2];
    } cases[] = {{10.0, -10.0, {32767, -32768}}, {-0.5, 2.9, {-1638, 9502}}};
    for (const auto& c : cases) {
        // The edits keep their range: the values are put as a user's typing would be.
        Hosted(CControlLoopPage::kPrimaryOffset).PutDouble(kKqNumEditValue, c.primary);
        Hosted(CControlLoopPage::kSecondaryOffset).PutDouble(kKqNumEditValue, c.secondary);
        const double shown[2] = {Number(CControlLoopPage::kPrimaryOffset, kKqNumEditValue),
                                 Number(CControlLoopPage::kSecondaryOffset, kKqNumEditValue)};
        EXPECT_EQ(Exec(kServoApply), S_OK);
        const sim::motion::AxisProbe axis1 = sim::motion::probe(*SimBoard(), 1);
        ASSERT_EQ(shown[0], c.primary);
        ASSERT_EQ(shown[1], c.secondary);
        EXPECT_EQ(testsupport::clipped_texts(display_), std::vector<std::string>{}) << "the offsets show whole";
        EXPECT_EQ(axis1.torque_offset, c.words[0]) << c.primary;
        EXPECT_EQ(axis1.torque_offset2, c.words[1]) << c.secondary;
    }
    EXPECT_TRUE(Errors().empty());
}

TEST_F(ControlLoopPage, ApplyAllLoadsEveryAxisAndSavesOnceAndAStoreFaultOnAxisThreeSavesNothing) {
    // The Static Friction page hears Apply All after this page and writes and saves its own
    // values: only this page's share of the journal, up to its save, is looked at.
    const auto ownShare = [this] {
        std::vector<std::string> lines;
        for (const std::string& line : Journal()) {
            if (line.rfind("SetU32(1,1,221", 0) == 0) break;  // the Static Friction page's first write
            lines.push_back(line);
        }
        return lines;
    };
    const auto count = [](const std::vector<std::string>& lines, const std::string& prefix) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    };
    ASSERT_EQ(Hosted(CControlLoopPage::kLoopControl).PutDouble(kLoopKp, 1234), S_OK);
    store->journal_clear();
    site->notices.clear();
    EXPECT_EQ(Exec(kServoApplyAll), S_OK);
    EXPECT_TRUE(Errors().empty());
    std::vector<std::string> share = ownShare();
    for (unsigned axis = 1; axis <= 4; ++axis) {
        const std::string prefix = "SetF64(1," + std::to_string(axis) + ",";
        EXPECT_EQ(count(share, prefix), 2 + 8) << axis;
        EXPECT_EQ(count(share, "SetU32(1," + std::to_string(axis) + ",144,1)"), 1) << axis;
        EXPECT_EQ(sim::motion::probe(*SimBoard(), axis).kp, 1234) << axis;
    }
    ASSERT_FALSE(share.empty());
    EXPECT_EQ(count(share, "Save(1)"), 1);
    EXPECT_EQ(share.back(), "Save(1)=0");

    // A store fault on axis 3: one failure with its code, axis 4 untouched, no save.
    ASSERT_EQ(Hosted(CControlLoopPage::kLoopControl).PutDouble(kLoopKp, 77), S_OK);
    ASSERT_EQ(store->inject_fault(5, 1, 3, QVMCINIT_TEST_ANY, -90007, 1), 0);
    store->journal_clear();
    site->notices.clear();
    EXPECT_EQ(Exec(kServoApplyAll), S_OK);
    EXPECT_EQ(Errors(), (std::vector<int32_t>{-90007}));
    share = ownShare();
    EXPECT_EQ(count(share, "Save("), 0);
    EXPECT_EQ(count(share, "SetF64(1,4,"), 0);
    EXPECT_EQ(sim::motion::probe(*SimBoard(), 2).kp, 77);
    EXPECT_EQ(sim::motion::probe(*SimBoard(), 3).kp, 1234) << "nothing sent for the failing axis";
}

TEST_F(ControlLoopPage, AStoreFailureOnTheFirstOffsetEndsApplyWithOneFailureNothingSentAndNoSave) {
    const auto kpBefore = sim::motion::probe(*SimBoard(), 1).kp;
    ASSERT_EQ(Hosted(CControlLoopPage::kLoopControl).PutDouble(kLoopKp, 555), S_OK);
    ASSERT_EQ(Hosted(CControlLoopPage::kPrimaryOffset).PutDouble(kKqNumEditValue, 0.25), S_OK);
    ASSERT_EQ(store->inject_fault(5, 1, 1, SETTING_TORQUE_OFFSET_PRIMARY, -90003, 1), 0);
    store->journal_clear();
    site->notices.clear();
    EXPECT_EQ(Exec(kServoApply), S_OK);
    EXPECT_EQ(Errors(), (std::vector<int32_t>{-90003}));
    EXPECT_EQ(Count("Save("), 0);
    EXPECT_EQ(Count("SetU32(1,1,144"), 0);
    EXPECT_EQ(sim::motion::probe(*SimBoard(), 1).kp, kpBefore) << "nothing sent";
}

TEST_F(ControlLoopPage, KillStopsAMovingAxisAndAReadFailureAtAttachStillReachesTheBoard) {
    const auto moveAxisOne = [] {
        ASSERT_EQ(qvmcdrev::drev_set_op_mode(1, 1, 2), 0);
        ASSERT_EQ(qvmcdrev::drev_load_velocity(1, 1, 20000, 0xFF), 0);
        ASSERT_EQ(qvmcdrev::drev_start(1, 1, 0), 0);
        plat::Clock::advance(50'000);
    };
    IkxItemUI* item = Item(ServoTune());
    ASSERT_NE(item, nullptr);
    for (int32_t atAttach : {0, -1}) {
        SCOPED_TRACE(atAttach);
        int32_t info = 0;
        ASSERT_TRUE(servo_->board_info(item, &atAttach, &info));
        moveAxisOne();
        ASSERT_TRUE(sim::motion::probe(*SimBoard(), 1).moving);
        ASSERT_FALSE(sim::motion::probe(*SimBoard(), 1).motor_off);
        site->notices.clear();
        // The context menu's Kill, as the explorer runs it.
        const auto menu = explorer->context_menu(ServoTune());
        const auto kill = std::find_if(menu.begin(), menu.end(),
                                       [](const kxhost::MenuEntry& e) { return e.command.command == kServoKill; });
        ASSERT_NE(kill, menu.end());
        EXPECT_EQ(explorer->exec(ServoTune(), kill->command), S_OK);
        plat::Clock::advance(10'000);
        EXPECT_TRUE(sim::motion::probe(*SimBoard(), 1).motor_off);
        EXPECT_EQ(site->Messages(), (std::vector<UINT>{WM_SERVOTUNE_GETAXIS, WM_SERVOTUNE_STOPPED}));
    }
    item->Release();
}

TEST_F(ControlLoopPage, HoverShowsTheOffsetsTopicAndAltTFocusesThePrimaryOffset) {
    Size(560, 470);
    HWND edit = GetDlgItem(page_, CControlLoopPage::kPrimaryOffset);
    ASSERT_NE(edit, nullptr);
    RECT r{};
    GetWindowRect(edit, &r);
    const std::size_t before = explorer->help_requests().size();
    plat::user::move_pointer((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    plat::user::pump_until_idle();
    ASSERT_GT(explorer->help_requests().size(), before);
    const std::u16string topic = explorer->help_requests().back().topic;
    const std::u16string tail = u"::/contexthelp/IDC_TQ_OFFSET_GPBOX.html";
    ASSERT_GE(topic.size(), tail.size());
    EXPECT_EQ(topic.substr(topic.size() - tail.size()), tail);

    MSG msg{};
    msg.hwnd = page_;
    msg.message = WM_SYSKEYDOWN;
    msg.wParam = 'T';
    msg.lParam = 1 << 29;
    EXPECT_TRUE(explorer->pretranslate(&msg));
    plat::user::pump_until_idle();
    HWND focus = GetFocus();
    EXPECT_TRUE(focus == edit || IsChild(edit, focus));
}

// The keys as the explorer's message loop sends them: a click into Kp, then Tab through
// the hosted loop control's fields on to the page's own, the control's group mnemonics and
// the page's Alt+T; every digit lands in the field that has the focus.
TEST_F(ControlLoopPage, TabGoesThroughTheLoopControlsFieldsOnToThePagesAndAltTTakesTheNextDigit) {
    Size(560, 470);
    HWND loop = GetWindow(GetDlgItem(page_, CControlLoopPage::kLoopControl), GW_CHILD);
    ASSERT_NE(loop, nullptr);
    auto focused = [&] {
        for (HWND w = GetFocus(); w; w = GetParent(w))
            if (GetParent(w) == loop || GetParent(w) == page_) return GetDlgCtrlID(w);
        return 0;
    };
    auto pump = [&] {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (explorer->pretranslate(&msg)) continue;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    };
    auto key = [&](std::uint32_t vk) {
        plat::user::tap_key(vk);
        pump();
    };
    auto alt = [&](char letter) {
        plat::user::press_key(VK_MENU, true);
        plat::user::tap_key(static_cast<std::uint32_t>(letter));
        plat::user::press_key(VK_MENU, false);
        pump();
    };
    // A click into Kp's field.
    RECT kp{};
    GetWindowRect(GetDlgItem(loop, 234), &kp);
    plat::user::move_pointer(kp.left + 8, (kp.top + kp.bottom) / 2);
    plat::user::click();
    pump();
    ASSERT_EQ(focused(), 234);
    // Tab: Ki's slide, Ki's field (its text selected: the digits replace it).
    key(VK_TAB);
    EXPECT_EQ(focused(), 237);
    key(VK_TAB);
    EXPECT_EQ(focused(), 244);
    key('1');
    key('2');
    // The control's group "&Nonlinear Gains" gives Td's field the focus (and enters Ki).
    alt('N');
    EXPECT_EQ(focused(), 240);
    // Past the control's last field Tab goes on to the page's own.
    for (int id : {242, 247, 248, CControlLoopPage::kPrimaryOffset}) {
        key(VK_TAB);
        EXPECT_EQ(focused(), id);
    }
    // Alt+T from inside the control: the primary offset, where the next digit goes. (The
    // click comes a second after the first: no double click.)
    plat::Clock::advance(1'000'000);
    plat::user::move_pointer(kp.left + 8, (kp.top + kp.bottom) / 2);
    plat::user::click();
    pump();
    ASSERT_EQ(focused(), 234);
    alt('T');
    EXPECT_EQ(focused(), CControlLoopPage::kPrimaryOffset);
    key('1');
    key(VK_TAB);
    EXPECT_EQ(focused(), CControlLoopPage::kSecondaryOffset);
    EXPECT_EQ(Number(CControlLoopPage::kLoopControl, kLoopKp), 30) << "Kp kept its value";
    EXPECT_EQ(Number(CControlLoopPage::kLoopControl, 4), 12) << "the integral gain typed";
    EXPECT_EQ(Number(CControlLoopPage::kPrimaryOffset, kKqNumEditValue), 1);
}

TEST_F(ControlLoopPage, StretchesTheSeparatorsPast487AndScrollsOverThe487WidePageWhenSmaller) {
    // A view no wider than the page lays the lines out for the page's width, which the
    // horizontal bar reaches, never for a wider view shown before.
    const int left = PlaceOf(9026).left;
    const struct {
        int w, h, lineWidth;
        bool hBar, vBar;
    } cases[] = {{900, 450, 900 - 2 * left, false, false},
                 {487, 450, 487 - 2 * left, false, false},
                 {488, 450, 488 - 2 * left, false, false},
                 {300, 200, 487 - 2 * left, true, true}};
    for (const auto& c : cases) {
        Size(c.w, c.h);
        for (int id : {9026, 9027}) {
            const RECT line = PlaceOf(id);
            EXPECT_EQ(line.right - line.left, c.lineWidth) << c.w << " line " << id;
        }
        EXPECT_EQ((GetWindowLongPtrA(display_, GWL_STYLE) & WS_HSCROLL) != 0, c.hBar) << c.w;
        EXPECT_EQ((GetWindowLongPtrA(display_, GWL_STYLE) & WS_VSCROLL) != 0, c.vBar) << c.w;
    }
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    ASSERT_TRUE(GetScrollInfo(display_, SB_VERT, &info));
    EXPECT_EQ(info.nMax, 450);
    EXPECT_EQ(info.nPage, 200u - 17u + 1u) << "the height left above the horizontal bar";
    SendMessageA(display_, WM_VSCROLL, SB_LINEDOWN, 0);
    RECT page{};
    GetWindowRect(page_, &page);
    MapWindowPoints(nullptr, display_, reinterpret_cast<POINT*>(&page), 2);
    EXPECT_EQ(page.top, -10);
}

TEST_F(ControlLoopPage, ANoticeChangingTwoGainsOfAxisOneRefreshesThePageOnce) {
    // The axis-settings object of axis 1, as the explorer reports a committed change of it.
    IkxsConfiguration* configuration = nullptr;
    ASSERT_EQ(kxsGetConfiguration(KX_LOOPBACK_NAME, 0, &configuration), S_OK);
    IkxsObject* object = nullptr;
    ASSERT_EQ(configuration->CreateObject(KXS_CLASS_AXIS_SETTINGS, &object), S_OK);
    ASSERT_EQ(object->Commit(nullptr), S_OK);
    const ServoTunePageState before = State(display_);
    EXPECT_EQ(object->SetF64(0x68C00010u, 40), S_OK);
    EXPECT_EQ(object->SetF64(0x68C00015u, 2), S_OK);
    EXPECT_EQ(object->Commit(nullptr), S_OK);
    plat::user::pump_until_idle();
    const ServoTunePageState after = State(display_);
    const auto refresh = static_cast<std::size_t>(ServoTuneConfigAction::Refresh);
    EXPECT_EQ(after.configActions[refresh] - before.configActions[refresh], 1u);
    object->Release();
    configuration->Release();
}

}  // namespace
}  // namespace qvmccalibrationtest

namespace qvmccalibrationtest {
namespace {

TEST_F(ControlLoopPage, AnswersTheGainsAndOffsetsBeingEditedAndShowsProposedGains) {
    ASSERT_EQ(Hosted(CControlLoopPage::kLoopControl).PutDouble(kLoopKp, 321), S_OK);
    ASSERT_EQ(Hosted(CControlLoopPage::kSecondaryOffset).PutDouble(kKqNumEditValue, -1.25), S_OK);
    // Another page's questions, relayed to this item's views.
    ServoTuneGains gains{};
    ASSERT_EQ(servo_->request(displays_[3], ServoTuneRequest::QueryGains, reinterpret_cast<intptr_t>(&gains)), S_OK);
    EXPECT_EQ(gains.answered, 1);
    EXPECT_EQ(gains.proportionalGain, 321);
    EXPECT_EQ(gains.derivativeGain, 250);
    EXPECT_EQ(gains.integrationLimit, 1000);
    TorqueOffsetInfo info{};
    ASSERT_EQ(servo_->request(displays_[2], ServoTuneRequest::QueryTorqueOffsets, reinterpret_cast<intptr_t>(&info)),
              S_OK);
    EXPECT_EQ(info.answered, 1);
    EXPECT_EQ(info.unitsAreVolts, 1);
    EXPECT_EQ(info.secondaryOffset, -1.25);
    EXPECT_EQ(std::vector<double>(info.voltLimits, info.voltLimits + 4), (std::vector<double>{-10, 10, -10, 10}));
    EXPECT_GT(info.binaryLimits[1], 10) << "the binary limits were read with the units switched";
    // Proposed gains are shown, not stored.
    store->journal_clear();
    const ServoTuneGains proposed{900, 1, 2, 3, 4, 5, 6, 7, 0};
    ASSERT_EQ(servo_->request(displays_[0], ServoTuneRequest::AnnounceGains, reinterpret_cast<intptr_t>(&proposed)),
              S_OK);
    EXPECT_EQ(Number(CControlLoopPage::kLoopControl, kLoopKp), 900);
    EXPECT_TRUE(Journal().empty());
}

// Auto Tune proposes gains anywhere in the edits' ranges (an integral gain of 1038 was
// once drawn pinned at the right end of its slide): each slide's scale holds every value its
// edit allows, up to the stored limits' ends.
TEST_F(ControlLoopPage, EveryProposedGainShowsOnItsSlideUpToTheEditsLimits) {
    Size(560, 470);
    for (const ServoTuneGains& proposed : {ServoTuneGains{30, 1038, 250, 2, 0, 0, 1000, 0, 0},
                                           ServoTuneGains{2500, 40000, 2500, 2, 0, 0, 1000, 1200, 0},
                                           ServoTuneGains{65535, 65535, 65535, 2, 0, 0, 1000, 65535, 0}}) {
        ASSERT_EQ(servo_->request(displays_[0], ServoTuneRequest::AnnounceGains, reinterpret_cast<intptr_t>(&proposed)),
                  S_OK);
        plat::user::pump_until_idle();
        EXPECT_EQ(Number(CControlLoopPage::kLoopControl, kLoopKi), proposed.integralGain);
        EXPECT_EQ(testsupport::clipped_texts(display_), std::vector<std::string>{})
            << "Kp " << proposed.proportionalGain << ", Ki " << proposed.integralGain;
    }
    Picture(display_, "control_loop_proposed.png");
}

// An installation without the settings controls: the page shows no Control Loop control,
// and answers that it has no gains, so that the asking page reads the stored ones instead of
// taking zeros for the axis's gains.
class ControlLoopPageWithoutItsControl : public ServoTuneThroughExplorer {
protected:
    ControlLoopPageWithoutItsControl() : ServoTuneThroughExplorer({"KqControls"}) {}
};

TEST_F(ControlLoopPageWithoutItsControl, AnswersThatItHasNoGains) {
    const std::vector<HWND> displays = Show();
    ASSERT_EQ(displays.size(), 6u);
    ASSERT_EQ(explorer->activate_view(kLoopTab), S_OK);
    plat::user::pump_until_idle();
    const HWND page = State(displays[kLoopTab]).page;
    ASSERT_TRUE(IsWindow(page));
    EXPECT_FALSE(HostedKqControl(page, CControlLoopPage::kLoopControl)) << "no control hosted";
    ServoTuneGains gains{};
    gains.answered = 7;  // neither answer
    gains.proportionalGain = 5;
    ASSERT_EQ(servo_->request(displays[3], ServoTuneRequest::QueryGains, reinterpret_cast<intptr_t>(&gains)), S_OK);
    EXPECT_EQ(gains.answered, 0);
    EXPECT_EQ(gains.proportionalGain, 0) << "nothing of the asker's record is taken for a gain";
}

TEST_F(ControlLoopPage, RefreshShowsTheMainPagesTunedGainsWhenItHasSomeAndDefaultsStoreNothing) {
    // Before any tuning or Apply the Main page keeps no gains of the axis: the stored ones.
    EXPECT_EQ(Exec(kServoRefresh), S_OK);
    EXPECT_EQ(Number(CControlLoopPage::kLoopControl, kLoopKp), 30);
    // Apply makes the applied gains the Main page's record of the axis; a later Refresh shows
    // that record rather than what the store holds now.
    ASSERT_EQ(Hosted(CControlLoopPage::kLoopControl).PutDouble(kLoopKp, 4321), S_OK);
    EXPECT_EQ(Exec(kServoApply), S_OK);
    ASSERT_EQ(qvmcinit::set_f64(1, 1, SETTING_KP, 77), 0);
    EXPECT_EQ(Exec(kServoRefresh), S_OK);
    EXPECT_EQ(Number(CControlLoopPage::kLoopControl, kLoopKp), 4321);

    ASSERT_EQ(Hosted(CControlLoopPage::kPrimaryOffset).PutDouble(kKqNumEditValue, 3), S_OK);
    ASSERT_EQ(Hosted(CControlLoopPage::kLoopControl).PutDouble(kLoopKp, 99), S_OK);
    store->journal_clear();
    EXPECT_EQ(Exec(kServoDefaults), S_OK);
    EXPECT_EQ(Number(CControlLoopPage::kPrimaryOffset, kKqNumEditValue), 0);
    EXPECT_EQ(Number(CControlLoopPage::kLoopControl, kLoopKp), 30);
    EXPECT_TRUE(Journal().empty());
}

TEST_F(ControlLoopPage, ReadingTheLimitsInBothUnitsNeverSavesAndLeavesTheUnitsAsStored) {
    // The page is made again: it reads the limits in volts and in binary units.
    ASSERT_EQ(explorer->select(std::nullopt), S_OK);
    plat::user::pump_until_idle();
    store->journal_clear();
    displays_ = Show();
    ASSERT_EQ(displays_.size(), 6u);
    EXPECT_EQ(Count("SetU32(1,1,52,"), 2) << "volts, then binary units";
    EXPECT_EQ(Count("DiscardSetting(1,1,52)=0"), 2) << "each switch dropped: nothing of it left to save";
    EXPECT_EQ(Count("Save("), 0) << "a save would commit other windows' pending writes";
    uint32_t units = 9, written = 9;
    ASSERT_EQ(qvmcinit::get_u32(1, 1, SETTING_TORQUE_UNITS, &units), 0);
    ASSERT_EQ(qvmcinit::is_written(1, 1, SETTING_TORQUE_UNITS, &written), 0);
    EXPECT_EQ(units, 0u);
    EXPECT_EQ(written, 0u);
}

// Apply stores only what the user changed: an offset left as the page read it keeps the value
// another program saved since, while the gain the user changed is stored.
TEST_F(ControlLoopPage, ApplyLeavesAnOffsetTheUserDidNotChangeAsAnotherProgramSavedIt) {
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / ("qv-loop-offsets-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string db = (dir / "settings.sqlite3").string();
    ASSERT_EQ(store->use_database(db.c_str()), QVMCINIT_OK);
    ASSERT_EQ(Exec(kServoRefresh), S_OK);
    ASSERT_EQ(Number(CControlLoopPage::kPrimaryOffset, kKqNumEditValue), 0);

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
    const std::string offset = "INSERT OR REPLACE INTO settings VALUES(1, '', 1, " +
                               std::to_string(SETTING_TORQUE_OFFSET_PRIMARY) + ", 1, 0.7, NULL)";
    EXPECT_EQ(sqlite3_exec(other, offset.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(Hosted(CControlLoopPage::kLoopControl).PutDouble(kLoopKp, 45), S_OK);
    EXPECT_EQ(Exec(kServoApply), S_OK);
    EXPECT_TRUE(Errors().empty());
    double saved[2] = {-1, -1};
    sqlite3_stmt* q = nullptr;
    const std::string read = "SELECT attribute, number FROM settings WHERE board=1 AND resource=1 AND attribute IN (" +
                             std::to_string(SETTING_TORQUE_OFFSET_PRIMARY) + "," + std::to_string(SETTING_KP) + ")";
    ASSERT_EQ(sqlite3_prepare_v2(other, read.c_str(), -1, &q, nullptr), SQLITE_OK);
    while (sqlite3_step(q) == SQLITE_ROW)
        saved[sqlite3_column_int(q, 0) == SETTING_KP ? 1 : 0] = sqlite3_column_double(q, 1);
    sqlite3_finalize(q);
    sqlite3_close(other);
    EXPECT_EQ(saved[0], 0.7) << "the other program's offset";
    EXPECT_EQ(saved[1], 45) << "the gain the user changed";

    ASSERT_EQ(store->use_database(":memory:"), QVMCINIT_OK);
    std::filesystem::remove_all(dir);
}


// The page over a settings file another program saves into, through the library, while the
// page shows it.
class ControlLoopPageBesideAnotherProgram : public ControlLoopPage {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ControlLoopPage::SetUp());
        ASSERT_EQ(store->use_database(other_.database().c_str()), QVMCINIT_OK);
        ASSERT_EQ(Exec(kServoRefresh), S_OK);
        ASSERT_EQ(Number(CControlLoopPage::kLoopControl, kLoopKp), 30);
        store->journal_clear();
    }
    void TearDown() override {
        if (explorer) explorer->select(std::nullopt);
        plat::user::pump_until_idle();
        EXPECT_EQ(store->use_database(":memory:"), QVMCINIT_OK);
        ControlLoopPage::TearDown();
    }
    // Types `text` into the KQ numeric edit `edit`, a child of `parent`.
    static void Type(HWND parent, int edit, const char* text) { type_entry(GetDlgItem(parent, edit), text); }
    HWND LoopFace() const { return GetWindow(GetDlgItem(page_, CControlLoopPage::kLoopControl), GW_CHILD); }
    double Stored(std::uint32_t attribute, std::uint32_t axis = 1) const {
        const std::string read = other_.Reads(attribute, axis);
        char* end = nullptr;
        const double value = std::strtod(read.c_str(), &end);
        EXPECT_TRUE(!read.empty() && *end == '\0') << read;
        return value;
    }
    // The boxes shown since the test began, each "caption: text".
    static std::vector<std::string> Boxes() {
        std::vector<std::string> boxes;
        for (const auto& box : plat::user::shown_message_boxes()) boxes.push_back(box.caption + ": " + box.text);
        return boxes;
    }

    AnotherProgram other_{"qv-loop-page-program"};
};

// An offset applied with no gain changed is saved: a program started afterwards reads it,
// and the board has it.
TEST_F(ControlLoopPageBesideAnotherProgram, AnOffsetAppliedAloneIsSaved) {
    ASSERT_NO_FATAL_FAILURE(Type(page_, CControlLoopPage::kPrimaryOffset, "1.5"));
    EXPECT_EQ(Exec(kServoApply), S_OK);
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(Stored(SETTING_TORQUE_OFFSET_PRIMARY), 1.5);
    EXPECT_EQ(Stored(SETTING_KP), 30);
    EXPECT_EQ(Count("Save(1)"), 1);
    EXPECT_EQ(sim::motion::probe(*SimBoard(), 1).torque_offset, 4915) << "1.5 V as the DAC's word: 1.5 * 32768 / 10";
}

// Kp and the primary offset typed back to the values shown after the other program saved
// others: Apply stores both, the control's box names the gain and the page's the offset.
// The secondary offset, which only the other program changed, shows what it saved.
TEST_F(ControlLoopPageBesideAnotherProgram, ValuesTypedBackToThoseShownAreStoredOverAnotherProgramsSave) {
    ASSERT_EQ(other_.Saves(SETTING_KP, 20), "");
    ASSERT_EQ(other_.Saves(SETTING_TORQUE_OFFSET_PRIMARY, 0.7), "");
    ASSERT_EQ(other_.Saves(SETTING_TORQUE_OFFSET_SECONDARY, -0.25), "");
    ASSERT_NO_FATAL_FAILURE(Type(LoopFace(), 234, "30"));
    ASSERT_NO_FATAL_FAILURE(Type(page_, CControlLoopPage::kPrimaryOffset, "0"));
    plat::user::answer_next_message_box(IDOK);
    plat::user::answer_next_message_box(IDOK);
    EXPECT_EQ(Exec(kServoApply), S_OK);
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(Stored(SETTING_KP), 30);
    EXPECT_EQ(Stored(SETTING_TORQUE_OFFSET_PRIMARY), 0);
    EXPECT_EQ(Stored(SETTING_TORQUE_OFFSET_SECONDARY), -0.25);
    EXPECT_EQ(Number(CControlLoopPage::kLoopControl, kLoopKp), 30);
    EXPECT_EQ(Number(CControlLoopPage::kPrimaryOffset, kKqNumEditValue), 0);
    EXPECT_EQ(Number(CControlLoopPage::kSecondaryOffset, kKqNumEditValue), -0.25);
    EXPECT_EQ(sim::motion::probe(*SimBoard(), 1).torque_offset2, -819) << "-0.25 V: -0.25 * 32768 / 10, truncated";
    const std::vector<std::string> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_NE(boxes[0].find("\nProportionalGain of Axis 1: 20 replaced by 30"), std::string::npos) << boxes[0];
    EXPECT_EQ(boxes[1],
              "Control Loop: Another program saved these torque offsets after this page read them. This Apply "
              "replaced its values with the ones shown:\nPrimary DAC torque offset of axis 1: 0.7 replaced by 0");
}

// The page read axis 1's offsets in volts; the other program then keeps them in binary
// units. Apply stores 2.5 V as 2.5 V, sends it as such, and the page then shows the offsets
// in the axis's binary units.
TEST_F(ControlLoopPageBesideAnotherProgram, AnOffsetTypedInVoltsIsStoredInVoltsAfterAnotherProgramSwitchedTheUnits) {
    ASSERT_EQ(Text(CControlLoopPage::kPrimaryUnits), "Volts");
    ASSERT_EQ(other_.Saves(SETTING_TORQUE_UNITS, 1), "");
    ASSERT_NO_FATAL_FAILURE(Type(page_, CControlLoopPage::kPrimaryOffset, "2.5"));
    EXPECT_EQ(Exec(kServoApply), S_OK);
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(Stored(SETTING_TORQUE_UNITS), 1) << "the other program's units stay";
    EXPECT_DOUBLE_EQ(Stored(SETTING_TORQUE_OFFSET_PRIMARY), 2.5 * 32768 / 10) << "2.5 V in binary units";
    EXPECT_EQ(sim::motion::probe(*SimBoard(), 1).torque_offset, 8192);
    EXPECT_EQ(Text(CControlLoopPage::kPrimaryUnits), "");
    EXPECT_EQ(Number(CControlLoopPage::kPrimaryOffset, kKqNumEditValue), 8192);
}

// Refresh shows the offsets in the units another program switched the axis to, also once an
// Apply made the Main page keep the gains the control shows.
TEST_F(ControlLoopPageBesideAnotherProgram, RefreshShowsTheOffsetsInTheUnitsAnotherProgramSwitchedTo) {
    ASSERT_EQ(other_.Saves(SETTING_TORQUE_OFFSET_PRIMARY, 0.5), "");
    EXPECT_EQ(Exec(kServoApply), S_OK);
    ASSERT_EQ(other_.Saves(SETTING_TORQUE_UNITS, 1), "");
    ASSERT_EQ(Exec(kServoRefresh), S_OK);
    EXPECT_EQ(Text(CControlLoopPage::kPrimaryUnits), "");
    EXPECT_EQ(Number(CControlLoopPage::kPrimaryOffset, kKqNumEditValue), 0.5 * 32768 / 10);
}

// Apply All of 1.5 V reaches axis 2, whose offsets are kept in binary units, as 1.5 V.
TEST_F(ControlLoopPageBesideAnotherProgram, ApplyAllStoresAnOffsetInVoltsOnAnAxisThatKeepsBinaryUnits) {
    ASSERT_EQ(other_.Saves(SETTING_TORQUE_UNITS, 1, 2), "");
    ASSERT_EQ(Exec(kServoRefresh), S_OK);
    ASSERT_EQ(Text(CControlLoopPage::kPrimaryUnits), "Volts") << "axis 1's";
    ASSERT_NO_FATAL_FAILURE(Type(page_, CControlLoopPage::kPrimaryOffset, "1.5"));
    EXPECT_EQ(Exec(kServoApplyAll), S_OK);
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(Stored(SETTING_TORQUE_UNITS, 2), 1) << "axis 2 keeps its units";
    EXPECT_DOUBLE_EQ(Stored(SETTING_TORQUE_OFFSET_PRIMARY, 2), 1.5 * 32768 / 10);
    for (std::uint32_t axis : {1u, 3u, 4u}) EXPECT_EQ(Stored(SETTING_TORQUE_OFFSET_PRIMARY, axis), 1.5) << axis;
    for (std::uint32_t axis = 1; axis <= 4; ++axis)
        EXPECT_EQ(sim::motion::probe(*SimBoard(), axis).torque_offset, 4915) << axis;
}

}  // namespace
}  // namespace qvmccalibrationtest
