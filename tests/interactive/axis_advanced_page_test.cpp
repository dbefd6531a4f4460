// The per-axis Advanced page through the explorer host on the default machine, in manual
// time: the velocity override and the next move's plateau, the blending options' factors,
// the breakpoint that needs encoder feedback, the breakpoint modes, the Main page's unit,
// the keyboard, and poll errors shown on the Main page.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "axis_page_fixture.h"
#include "items/interactive_notify.h"
#include "settings/binding.h"
#include "../support/text_fit.h"

namespace qvmcinteractivetest {
namespace {

constexpr std::uint16_t kAdvBlendFactorCommand = 36;
constexpr std::uint16_t kAdvPositionModulusCommand = 284;
constexpr std::uint16_t kAdvConfigureBreakpointCommand = 416;
constexpr std::uint16_t kAdvVelocityThresholdCommand = 393;
constexpr std::uint16_t kAdvRpmThresholdCommand = 376;
constexpr std::uint16_t kAdvOverrideCommand = 74;
// What Apply sends for a servo axis: blend factor, velocity filter, run/stop threshold,
// velocity threshold, S-curve time, following error, position modulus; then, with encoder
// feedback, breakpoint position and modulus, breakpoint configuration and enable, and
// high-speed capture.
const std::vector<std::uint16_t> kAdvApplyToModulus = {36, 473, 498, 393, 287, 47, 284};
const std::vector<std::uint16_t> kAdvApplyWithBreakpoint = {36, 473, 498, 393, 287, 47, 284, 58, 59, 416, 417, 415};

class AxisAdvancedPage : public AxisPages {
protected:
    void SetUp() override {
        AxisPages::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(UseAdvanced());
    }
    // The commands of an Apply the board received since the log was last cleared, in order
    // (the poll's reads left out).
    std::vector<std::uint16_t> ApplyCommands() {
        std::vector<std::uint16_t> found;
        for (const sim::PacketRecord& p : board_->packet_log())
            if (std::find(kAdvApplyWithBreakpoint.begin(), kAdvApplyWithBreakpoint.end(), p.command()) !=
                kAdvApplyWithBreakpoint.end())
                found.push_back(p.command());
        return found;
    }
    bool Enabled(int id) { return IsWindowEnabled(GetDlgItem(page_, id)) != FALSE; }
};

TEST_F(AxisAdvancedPage, AnOverrideOf150MakesTheNextMovesPlateauHalfAgainTheVelocity) {
    EXPECT_FALSE(Enabled(9085)) << "Override waits for a change of its edit";
    Type(9014, "150");
    EXPECT_TRUE(Enabled(9085));
    board_->clear_logs();
    ClickButton(9085);
    EXPECT_FALSE(Enabled(9085)) << "until the edit changes again";
    const auto overrides = Packets(board_, kAdvOverrideCommand);
    ASSERT_EQ(overrides.size(), 1u);
    EXPECT_EQ(overrides[0][2], 384) << "150 % of 256";

    // Start applies every page: the move is the Main page's.
    ASSERT_NO_FATAL_FAILURE(UseMain());
    Type(9008, "10000");
    Type(9049, "200000");
    Type(9050, "200000");
    Type(9002, "40000");
    ASSERT_NO_FATAL_FAILURE(UseAdvanced());
    ASSERT_EQ(Toolbar(axis1_, kPerAxisCommands.start), S_OK);
    Run(1000);
    std::int32_t velocity = 0;
    ASSERT_EQ(qvmcdrev::drev_read_velocity_rtn(1, 1, &velocity), 0);

    EXPECT_NEAR(velocity, 15000, 150);
    Picture("axis-advanced-override.png");
    Run(2500);
}

TEST_F(AxisAdvancedPage, EachBlendingOptionSendsItsFactor) {
    ASSERT_EQ(SendDlgItemMessageA(page_, 9016, CB_GETCOUNT, 0, 0), 3);
    EXPECT_EQ(Text(9016), "Blend after move is done") << "the store's factor 0";
    EXPECT_EQ(testsupport::clipped_texts(page_), std::vector<std::string>{}) << "every text shows whole";
    struct Case {
        int option;
        const char* typed;  // into the delay, when it takes one
        std::uint16_t sent;
        bool delayEnabled;
    };
    for (const Case& c : {Case{0, nullptr, 0xFFFF, false}, Case{1, nullptr, 0, false}, Case{2, "250", 250, true}}) {
        SCOPED_TRACE(c.option);
        Choose(9016, c.option);
        EXPECT_EQ(Enabled(9005), c.delayEnabled);
        if (c.typed) Type(9005, c.typed);
        EXPECT_TRUE(Enabled(9043));
        board_->clear_logs();
        AltKey('A');
        EXPECT_EQ(GetFocus(), GetDlgItem(page_, 9043)) << "Alt+A leaves the focus on Apply";
        const auto sent = Packets(board_, kAdvBlendFactorCommand);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0][2], c.sent);
    }
}

TEST_F(AxisAdvancedPage, WithoutEncoderFeedbackTheBreakpointIsRefusedAndApplyEndsAfterThePositionModulus) {
    ASSERT_EQ(qvmcinit::set_u32(1, 2, SETTING_PRIMARY_FEEDBACK, 0), 0);
    struct Case {
        int axis;
        const char* caption;
        bool breakpointSent;
    };
    for (const Case& c : {Case{1, "&Breakpoint (Disable)", true},
                          Case{2, "&Breakpoint (Disable - Encoder Feedback Required)", false}}) {
        SCOPED_TRACE(c.axis);
        // The Main page's axis list chooses the axis the Advanced page shows.
        SendDlgItemMessageA(main_, 9012, CB_SETCURSEL, c.axis - 1, 0);
        SendMessageA(main_, WM_COMMAND, MAKEWPARAM(9012, CBN_SELCHANGE), reinterpret_cast<LPARAM>(GetDlgItem(main_, 9012)));
        Pump();
        EXPECT_EQ(Text(9243), c.caption);
        // The box stays inside its group, its caption wrapped when the group is too narrow.
        RECT box{}, group{};
        GetWindowRect(GetDlgItem(page_, 9243), &box);
        GetWindowRect(GetDlgItem(page_, 9061), &group);
        EXPECT_LE(box.right, group.right);
        if (c.breakpointSent) {
            EXPECT_EQ(box.right - box.left, 115);
        }
        ClickButton(9243);
        CheckDlgButton(page_, 9243, BST_CHECKED);
        ClickButton(9243);
        if (c.breakpointSent) {
            EXPECT_EQ(Text(9243), "&Breakpoint (Enable)");
        } else {
            EXPECT_EQ(IsDlgButtonChecked(page_, 9243), BST_UNCHECKED);
            EXPECT_EQ(Text(9243), c.caption);
        }
        board_->clear_logs();
        AltKey('A');
        EXPECT_EQ(ApplyCommands(), c.breakpointSent ? kAdvApplyWithBreakpoint : kAdvApplyToModulus);
    }
    Picture("axis-advanced-no-encoder.png");
}

TEST_F(AxisAdvancedPage, OnlyNamedBreakpointModesAreListedAndApplySendsTheChosenMode) {
    // The store's modes are 0 to 3; mode 0 has no name.
    ASSERT_EQ(SendDlgItemMessageA(page_, 9018, CB_GETCOUNT, 0, 0), 3);
    const char* names[] = {"Absolute", "Relative", "Modulo"};
    for (int i = 0; i < 3; ++i) {
        char text[32] = {};
        SendDlgItemMessageA(page_, 9018, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
        EXPECT_STREQ(text, names[i]);
        EXPECT_EQ(SendDlgItemMessageA(page_, 9018, CB_GETITEMDATA, i, 0), i + 1);
    }
    EXPECT_EQ(Text(9018), "Absolute") << "the store's mode 1";
    EXPECT_FALSE(Enabled(9009)) << "a modulus only for modulo and periodic";
    EXPECT_EQ(SendDlgItemMessageA(page_, 9020, CB_GETCOUNT, 0, 0), 5);
    EXPECT_EQ(Text(9020), "No Change");

    Choose(9018, 2);
    EXPECT_TRUE(Enabled(9009));
    Type(9009, "4000");
    Choose(9020, 3);
    board_->clear_logs();
    AltKey('A');
    const auto configured = Packets(board_, kAdvConfigureBreakpointCommand);
    ASSERT_EQ(configured.size(), 1u);
    EXPECT_EQ(configured[0][2], 3) << "modulo";
    EXPECT_EQ(configured[0][3], 3) << "toggle";
}

TEST_F(AxisAdvancedPage, TheMainPagesRevolutionUnitSendsTheThresholdInRpmWhileTheStoredUnitStays) {
    EXPECT_EQ(Text(9081), "counts/s");
    SendDlgItemMessageA(main_, 9006, CB_SETCURSEL, 1, 0);
    SendMessageA(main_, WM_COMMAND, MAKEWPARAM(9006, CBN_SELCHANGE), reinterpret_cast<LPARAM>(GetDlgItem(main_, 9006)));
    Pump();
    EXPECT_EQ(Text(9081), "rpm");
    std::uint32_t stored = 99;
    ASSERT_EQ(qvmcinit::get_u32(1, 1, SETTING_VELOCITY_UNITS, &stored), 0);
    EXPECT_EQ(stored, 1u);
    Type(9010, "30");
    board_->clear_logs();
    AltKey('A');
    EXPECT_EQ(Packets(board_, kAdvRpmThresholdCommand).size(), 1u);
    EXPECT_TRUE(Packets(board_, kAdvVelocityThresholdCommand).empty());
}

TEST_F(AxisAdvancedPage, AltKeysMoveTheFocus) {
    for (const auto& [key, id] : std::vector<std::pair<char, int>>{
             {'T', 9016}, {'I', 9045}, {'O', 9085}, {'B', 9018}}) {
        SCOPED_TRACE(key);
        AltKey(key);
        EXPECT_EQ(GetFocus(), GetDlgItem(page_, id));
    }
    AltKey('V');
    EXPECT_TRUE(IsChild(GetDlgItem(page_, 9014), GetFocus()) || GetFocus() == GetDlgItem(page_, 9014));
}

TEST_F(AxisAdvancedPage, PollErrorsShowOnTheMainPage) {
    board_->stick_csr_bits(0, 0x01);  // the board stops reporting ready
    Run(200);
    board_->stick_csr_bits(0, 0);
    bool reported = false;
    for (const Notice& n : site->notices)
        if (n.message == WM_INTERACTIVE_CMDFAILED && static_cast<std::int32_t>(n.wParam) == -70001) reported = true;
    EXPECT_TRUE(reported);
    // The hidden Main page shows Error Details in place of its success text.
    EXPECT_NE(GetWindowLongPtrA(GetDlgItem(main_, 9089), GWL_STYLE) & WS_VISIBLE, 0);
}

}  // namespace
}  // namespace qvmcinteractivetest
