// What every interactive page shares: the error box, the unit tables, context help with its
// delay, the keyboard table through the explorer's pre-translation message, dropped timer
// ticks and the rule that binds a numeric edit to a setting. A page of template 101 from
// the module's resources stands in for the pages, over the simulated board and the store.
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "dialog_fixture.h"
#include "interactive_page.h"
#include "win32/ui_testing.h"

namespace qvmcdialogtest {
namespace {

// The help timer is handed to the page for its hover delay. The poll timer is one the test starts
// itself, and only its ticks are counted.
constexpr UINT_PTR kTestHelpTimer = 513;
constexpr UINT_PTR kTestPollTimer = 512;

// Each row gives a topic name and up to three control ids. A control's topic path is built from
// the name, as the help-topic test shows.
const ContextHelpRow kTestHelp[] = {
    {"VELOCITY", {9008, 9068, 9120}},
    {"POSRESET", {9044}},
    {"TRAJAPPLY", {9051, 9216}},
};

// A page of template 101 that records what reached it.
class ConventionPage : public CInteractivePage {
public:
    ConventionPage() : CInteractivePage(101, kTestHelpTimer, kTestHelp) {}

    // The base OnInitDialog runs first, so the dialog's controls exist when AttachContextHelp
    // hooks them.
    BOOL OnInitDialog() override {
        CInteractivePage::OnInitDialog();
        AttachContextHelp();
        return TRUE;
    }
    // Records each topic and still forwards it, so the base behaviour runs as it does on a real
    // page.
    void ShowHelpTopic(const std::string& topic) override {
        shown.push_back(topic);
        CInteractivePage::ShowHelpTopic(topic);
    }
    // Every command is recorded and claimed. Command 32793 also presses button 9051, whose click
    // the Alt-key test times.
    bool OnPageCommand(UINT command) override {
        commands.push_back(command);
        if (command == 32793) PressButton(9051);
        return true;
    }
    void OnPageTimer(UINT_PTR id) override {
        // Ticks of the help timer reach this override too, but are not counted.
        if (id == kTestPollTimer) ++ticks;
    }
    LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) override {
        // Runs before the base handler, capturing the button's pushed state and the clock at the
        // moment its click command arrives.
        if (msg == WM_COMMAND && LOWORD(wparam) == 9051 && HIWORD(wparam) == BN_CLICKED) {
            applyPressedState = ::SendDlgItemMessageA(m_hWnd, 9051, BM_GETSTATE, 0, 0) & BST_PUSHED;
            appliedAt.push_back(plat::Clock::now_ms());
        }
        return CInteractivePage::WindowProc(msg, wparam, lparam);
    }

    using CInteractivePage::BindSettingEdit;
    using CInteractivePage::NumEdit;
    using CInteractivePage::Updating;

    std::vector<std::string> shown;
    std::vector<UINT> commands;
    std::vector<std::uint32_t> appliedAt;
    LRESULT applyPressedState = 0;
    int ticks = 0;
};

class PageConventions : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        // If the base SetUp stopped on a fatal assertion, returning here avoids building windows
        // on a half-made fixture.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(host_.CreateEx(0, nullptr, "pages", WS_POPUP | WS_VISIBLE, 0, 0, 700, 600, nullptr, nullptr));
        ASSERT_TRUE(page_.Create(101, &host_));
        page_.m_board = kCurrentBoard;
        ::ShowWindow(page_.m_hWnd, SW_SHOW);
        Pump();
    }
    void TearDown() override {
        // The page is a child of host_, so it is destroyed first. Each call is guarded by m_hWnd,
        // so a SetUp that stopped early is handled.
        if (page_.m_hWnd) page_.DestroyWindow();
        if (host_.m_hWnd) host_.DestroyWindow();
        DialogTest::TearDown();
    }
    void Hover(int id) {
        RECT r{};
        ::GetWindowRect(::GetDlgItem(page_.m_hWnd, id), &r);
        // Moves the pointer to the centre of the control's screen rectangle. Pump then lets the
        // mouse-move reach the page's help hook.
        plat::user::move_pointer((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        Pump();
    }
    static void Advance(int ms) {
        // The clock counts microseconds: Advance(100) moves it by 100000.
        plat::Clock::advance(static_cast<plat::Clock::Micros>(ms) * 1000);
        Pump();
    }
    // A key with Alt held, as the explorer hands it to the page.
    LRESULT PretranslateAlt(char key) {
        MSG msg{};
        msg.hwnd = page_.m_hWnd;
        msg.message = WM_SYSKEYDOWN;
        msg.wParam = static_cast<WPARAM>(key);
        // Bit 29 of a WM_SYSKEYDOWN lParam is the context code, set when Alt is down.
        msg.lParam = 1 << 29;
        // The MSG travels by pointer in lParam through the page's registered message. A result of
        // 1 means the page took the key.
        return ::SendMessageA(page_.m_hWnd, CInteractivePage::PretranslateMessageId(), 0,
                              reinterpret_cast<LPARAM>(&msg));
    }

    // A numeric edit's property by name.
    static HRESULT Property(const CKqObject& object, const char16_t* name, double* value) {
        DISPID id = 0;
        LPOLESTR names[] = {const_cast<LPOLESTR>(reinterpret_cast<const OLECHAR*>(name))};
        // Looks the DISPID up by name, for properties that have no named constant here.
        HRESULT hr = object.Dispatch()->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
        return FAILED(hr) ? hr : object.GetDouble(id, value);
    }

    CWnd host_;
    ConventionPage page_;
};

TEST(PageUnits, EveryUnitHasItsTextsAndListName) {
    struct Case {
        std::uint32_t unit;
        bool stepper;
        UnitTextIds texts;
        UINT name;
    } cases[] = {
        {1, true, {150, 165, 158}, 150},  {1, false, {155, 19, 159}, 155}, {2, false, {151, 166, 160}, 151},
        {3, true, {152, 167, 161}, 152},  {4, false, {153, 168, 162}, 153}, {5, false, {154, 169, 164}, 154},
        {6, false, {156, 170, 163}, 156}, {0, true, {149, 18, 157}, 149},   {7, false, {149, 18, 157}, 0},
    };
    // Unit 1 gives different texts with and without the stepper flag. Unit 7 falls back to unit
    // 0's texts with list name 0.
    for (const Case& c : cases) {
        const UnitTextIds t = UnitTexts(c.unit, c.stepper);
        EXPECT_EQ(t.position, c.texts.position) << c.unit;
        EXPECT_EQ(t.velocity, c.texts.velocity) << c.unit;
        EXPECT_EQ(t.acceleration, c.texts.acceleration) << c.unit;
        EXPECT_EQ(UnitNameId(c.unit, c.stepper), c.name) << c.unit;
    }
}

TEST(PageCounts, AValueLoadsItsWholeCountsTowardZeroWithinThirtyTwoBits) {
    struct Case {
        double value;
        std::int32_t counts;
    };
    const Case cases[] = {{1000.9, 1000},         {-1000.9, -1000},        {0.5, 0},
                          {-0.5, 0},              {2147483647.9, INT32_MAX}, {3e9, INT32_MAX},
                          {-2147483648.9, INT32_MIN}, {-3e9, INT32_MIN},   {std::nan(""), 0}};
    // Values truncate toward zero (1000.9 gives 1000, -0.5 gives 0). Values beyond the int32 range
    // clamp to its ends (3e9 gives INT32_MAX). NaN gives 0.
    for (const Case& c : cases) EXPECT_EQ(PageCounts(c.value), c.counts) << c.value;
}

TEST(PageBoardStatus, TheStatusRegisterAndLimitMapsGiveTheirStates) {
    EXPECT_EQ(StatusRegisterError(0x01), 0);
    EXPECT_EQ(StatusRegisterError(0x00), -70001) << "not ready";
    EXPECT_EQ(StatusRegisterError(0x81), -70005) << "failed";
    EXPECT_EQ(StatusRegisterError(0x21), -70072) << "power-up reset";
    struct Case {
        std::uint32_t forward, reverse, axis, bits, state;
    } cases[] = {
        {0x02, 0x00, 1, 8, 0}, {0x00, 0x04, 2, 8, 1}, {0x08, 0x08, 3, 8, 2}, {0x04, 0x00, 1, 8, 3},
        {0xFF, 0xFF, 8, 8, 3},  // an axis beyond the map's bits is in neither
        {0x100, 0x00, 8, 16, 0},
    };
    // Axis n reads bit n of each map. Forward only gives 0, reverse only gives 1, both give 2, and
    // neither gives 3; for example 0x100 on axis 8 of a 16-bit map gives 0.
    for (const Case& c : cases) EXPECT_EQ(LimitMapState(c.forward, c.reverse, c.axis, c.bits), c.state) << c.axis;
}

TEST(PageHelpTopics, ListedControlsHaveTheirTopicOthersNone) {
    // 9068 is the third id of the VELOCITY row and 9216 the second id of TRAJAPPLY, so any listed
    // id finds its row.
    EXPECT_EQ(ContextHelpTopic(kTestHelp, 9068), "::/contexthelp/IDC_VELOCITY.html");
    EXPECT_EQ(ContextHelpTopic(kTestHelp, 9216), "::/contexthelp/IDC_TRAJAPPLY.html");
    EXPECT_EQ(ContextHelpTopic(kTestHelp, 9999), "");
    // The unused slots of a row are 0: id 0 is no control.
    EXPECT_EQ(ContextHelpTopic(kTestHelp, 0), "");
}

TEST_F(PageConventions, TheUnitStringsLoadFromTheModule) {
    EXPECT_EQ(LoadPageString(UnitTexts(1, true).acceleration), "steps/s^2");
    EXPECT_EQ(LoadPageString(UnitTexts(0, false).velocity), "rpm");
    EXPECT_EQ(LoadPageString(UnitNameId(6, false)), "custom units");
    // String id 4000 is absent from the module and loads as an empty string.
    EXPECT_EQ(LoadPageString(4000), "");
}

TEST_F(PageConventions, AnErrorBoxShowsTheLibrarysTextOrTheBareCode) {
    // -70012 has the library's words; a store status has none and shows its number.
    plat::user::answer_next_message_box(IDOK);
    // One answer is queued per box, so neither ReportMotionError call waits for input.
    plat::user::answer_next_message_box(IDOK);
    ReportMotionError(page_.m_hWnd, -70012);
    ReportMotionError(page_.m_hWnd, -123456789);
    const auto boxes = plat::user::shown_message_boxes();
    ASSERT_EQ(boxes.size(), 2u);
    for (const auto& box : boxes) {
        EXPECT_EQ(box.caption, "Motion Interactive Error");
        EXPECT_EQ(box.owner, page_.m_hWnd);
        EXPECT_EQ(box.type & MB_ICONHAND, static_cast<UINT>(MB_ICONHAND));
        EXPECT_FALSE(box.text.empty());
    }
    // The first box carries the library's wording, which includes the code and is not the bare
    // "Error -70012" fallback.
    EXPECT_NE(boxes[0].text.find("70012"), std::string::npos) << boxes[0].text;
    EXPECT_NE(boxes[0].text, "Error -70012");
    EXPECT_EQ(boxes[1].text, "Error -123456789");
}

TEST_F(PageConventions, TheFirstHoverShowsAtOnceLaterOnesOnceThePointerRests) {
    Hover(9120);  // a label
    ASSERT_EQ(page_.shown, std::vector<std::string>{"::/contexthelp/IDC_VELOCITY.html"});
    Hover(9044);
    // The pointer rests 100 ms over 9044 and is then moved to 9216. The 9044 topic is never shown,
    // because the new hover restarts the wait.
    Advance(100);
    Hover(9216);
    Advance(200);
    EXPECT_EQ(page_.shown.size(), 1u) << "the delay restarts with every hover";
    // The topic appears between 200 and 260 ms after the last hover.
    Advance(60);
    ASSERT_EQ(page_.shown.size(), 2u);
    EXPECT_EQ(page_.shown[1], "::/contexthelp/IDC_TRAJAPPLY.html");
    // After a quiet spell the next hover shows at once again: over a numeric edit's inner
    // window, which reports the edit's identifier.
    Advance(300);
    // The pointer is placed over the edit's child window, not the edit. The topic shown is still
    // VELOCITY, because the child reports the edit's id 9008.
    HWND edit = ::GetDlgItem(page_.m_hWnd, 9008);
    HWND inner = ::GetWindow(edit, GW_CHILD);
    ASSERT_NE(inner, nullptr);
    RECT r{};
    ::GetWindowRect(inner, &r);
    plat::user::move_pointer((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    Pump();
    ASSERT_EQ(page_.shown.size(), 3u);
    EXPECT_EQ(page_.shown[2], "::/contexthelp/IDC_VELOCITY.html");
    // A control without a topic shows nothing.
    Advance(300);
    // 9052 is in no row, so even after a full delay nothing is shown.
    Hover(9052);
    Advance(300);
    EXPECT_EQ(page_.shown.size(), 3u);
}

TEST_F(PageConventions, AltKeysOfTableOneFortyOneReachThePageAndApplyIsPressedForFiftyMs) {
    const std::uint32_t before = plat::Clock::now_ms();
    // Alt+A maps to 32793, whose handler presses 9051. The click arrives 50 ms after `before`,
    // with the button already released and holding the focus.
    EXPECT_EQ(PretranslateAlt('A'), 1);
    EXPECT_EQ(page_.commands, std::vector<UINT>{32793});
    ASSERT_EQ(page_.appliedAt.size(), 1u);
    EXPECT_EQ(page_.appliedAt[0] - before, 50u);
    EXPECT_EQ(page_.applyPressedState, 0) << "the button is released before its command runs";
    EXPECT_EQ(::GetFocus(), ::GetDlgItem(page_.m_hWnd, 9051));
    EXPECT_EQ(PretranslateAlt('T'), 1);
    EXPECT_EQ(PretranslateAlt('R'), 1);
    // Alt+T and Alt+R map to 32791 and 32800, in the order the keys were sent.
    EXPECT_EQ(page_.commands, (std::vector<UINT>{32793, 32791, 32800}));
    // A key outside the table is left to the dialog navigation, which does not take it.
    MSG plain{page_.m_hWnd, WM_KEYDOWN, 'Q', 0, 0, {}};
    ::SendMessageA(page_.m_hWnd, CInteractivePage::PretranslateMessageId(), 0, reinterpret_cast<LPARAM>(&plain));
    // The plain 'Q' adds no command, so the count stays at the three from the Alt keys.
    EXPECT_EQ(page_.commands.size(), 3u);
}

TEST_F(PageConventions, TicksThatFellBehindAreDroppedAfterTheOneThatRuns) {
    page_.SetTimer(kTestPollTimer, 100);
    // This leaves ten 100 ms periods due at once. The single Pump delivers only one tick, and the
    // next tick needs a further full period.
    plat::Clock::advance(1000 * 1000);  // ten periods pass with nobody pumping
    Pump();
    EXPECT_EQ(page_.ticks, 1);
    Advance(100);
    EXPECT_EQ(page_.ticks, 2);
    page_.KillTimer(kTestPollTimer);
}

TEST_F(PageConventions, AnEditTakesTheStoresLimitsAndFormatOrIsDisabledWithoutTheSetting) {
    // Velocity of axis 1: the store's limits, enabled with its label and unit.
    const SettingEditRow velocity{SETTING_VELOCITY, 9008, 9120, 9068};
    // Binds the velocity row to axis 1. The edit's format, range checking and the int32-wide
    // limits that follow all come from the store's setting.
    page_.BindSettingEdit(velocity, 1);
    EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(page_.m_hWnd, 9068)));
    CKqObject edit = page_.NumEdit(9008).Control();
    VARIANT format{};
    ASSERT_EQ(edit.Get(kKqNumEditFormat, &format), S_OK);
    EXPECT_EQ(format.vt, VT_BSTR);
    VariantClear(&format);
    double minimum = 0, maximum = 0;
    ASSERT_EQ(Property(edit, u"Minimum", &minimum), S_OK);
    ASSERT_EQ(Property(edit, u"Maximum", &maximum), S_OK);
    EXPECT_EQ(minimum, -2147483648.0);
    EXPECT_EQ(maximum, 2147483647.0);
    double checking = 0;
    ASSERT_EQ(edit.GetDouble(kKqNumEditRangeChecking, &checking), S_OK);
    EXPECT_NE(checking, 0.0);

    // An attribute the board does not have: the row is disabled and reads 0.
    const SettingEditRow missing{SETTING_STEPPER_LOOP_MODE, 9014, 9123, 9074};
    page_.NumEdit(9014).SetValue(77.0);
    // The board has no such attribute on axis 99. The label and the unit are disabled, and the
    // edit, preset to 77, is reset to 0.
    page_.BindSettingEdit(missing, 99);
    EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(page_.m_hWnd, 9123)));
    EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(page_.m_hWnd, 9074)));
    EXPECT_EQ(page_.NumEdit(9014).GetValue(), 0.0);
}

TEST_F(PageConventions, TheUpdatingFlagHoldsForItsScopeAndNests) {
    EXPECT_FALSE(page_.IsUpdating());
    {
        // Updating sets the flag for its scope. The inner one restores what it found (true), so
        // only the outer one clears it.
        ConventionPage::Updating outer(page_);
        {
            ConventionPage::Updating inner(page_);
            EXPECT_TRUE(page_.IsUpdating());
        }
        EXPECT_TRUE(page_.IsUpdating()) << "an inner scope gives back the flag it found";
    }
    EXPECT_FALSE(page_.IsUpdating());
}

}  // namespace
}  // namespace qvmcdialogtest
