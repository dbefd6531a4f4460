// The per-axis Main page through the explorer host on the default machine, in manual time:
// a target typed, Apply by Alt+A through the explorer's pre-translation, Start from the
// toolbar and the poll following the simulated axis; cycle mode with its dwell and its
// worker ended by Halt or by closing the view; multiple axes; the velocity unit; and bad
// input from the store and from notifications.
#include <gtest/gtest.h>

#include <strings.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "axis_page_fixture.h"
#include "com/axhost.h"
#include "core/clock.h"
#include "axis_page_fixture.h"
#include "display_fixture.h"
#include "drev_binding.h"
#include "gdi/gdi_testing.h"
#include "items/interactive_commands.h"
#include "kqcontrols.h"
#include "settings/binding.h"
#include "sim/board.h"
#include "win32/ui_testing.h"
#include "win32/user_testing.h"
#include "../support/library_reads.h"
#include "../support/readout_agreement.h"
#include "../support/text_fit.h"

namespace qvmcinteractivetest {
namespace {

constexpr std::uint16_t kMainStartCommand = 21;

class AxisMainPage : public AxisPages {};

TEST_F(AxisMainPage, ATypedTargetAppliedByAltAAndStartedFromTheToolbarIsFollowedToItsEnd) {
    EXPECT_EQ(testsupport::clipped_texts(page_), std::vector<std::string>{}) << "every text shows whole";
    Type(9008, "20000");
    Type(9049, "100000");
    Type(9050, "100000");
    Type(9002, "20000");
    EXPECT_EQ(Value(9002), 20000);
    board_->clear_logs();
    AltKey('A');
    EXPECT_EQ(GetFocus(), GetDlgItem(page_, 9051)) << "Alt+A leaves the focus on Apply";
    ASSERT_EQ(Toolbar(axis1_, kPerAxisCommands.start), S_OK);
    Pump();
    EXPECT_EQ(Packets(board_, kMainStartCommand).size(), 1u);

    // Every 100 ms the readout follows the axis while the moving light is on.
    Run(300);
    EXPECT_TRUE(Lit(9031));
    EXPECT_FALSE(Lit(9056));
    const double midway = Value(9017);
    EXPECT_GT(midway, 0);
    EXPECT_LT(midway, 20000);
    EXPECT_NEAR(midway, Position(1), 2000);
    EXPECT_GT(Value(9239), 0);

    Run(2000);
    EXPECT_EQ(Value(9017), 20000);
    EXPECT_FALSE(Lit(9031));
    EXPECT_TRUE(Lit(9056));
    EXPECT_EQ(Text(9090), "Successful (No Errors)");
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(page_, 9090)));
    Picture("axis-main-move-complete.png");
}

TEST_F(AxisMainPage, CycleModeAlternatesRestingForItsDwellUntilHalt) {
    Type(9008, "50000");
    Type(9049, "500000");
    Type(9050, "500000");
    Type(9002, "0");
    ClickButton(9037);  // the check box's click
    CheckDlgButton(page_, 9037, BST_CHECKED);
    ClickButton(9037);
    Type(9036, "5000");
    Type(9035, "500");
    AltKey('A');
    ASSERT_EQ(Toolbar(axis1_, kPerAxisCommands.start), S_OK);

    // Watch the axis every 10 ms: each end is held at least 500 ms before the next move.
    std::vector<std::pair<std::uint32_t, std::int32_t>> seen;
    for (int t = 0; t < 6000; t += 10) {
        Step(10);
        seen.push_back({plat::Clock::now_ms(), Position(1)});
    }
    // An arrival is the first sample within 100 counts of an end (the stored gains bring the
    // axis the rest of the way while it rests); the departure the first one more than 100
    // counts from it.
    int arrivals = 0;
    std::uint32_t arrived = 0;
    std::int32_t end = -1;
    for (const auto& [when, where] : seen) {
        if (end < 0) {
            for (std::int32_t e : {0, 5000})
                if (std::abs(where - e) <= 100) {
                    end = e;
                    arrived = when;
                    ++arrivals;
                }
        } else if (std::abs(where - end) > 100) {
            EXPECT_GE(when - arrived, 500u) << "left " << end << " after " << when - arrived << " ms";
            end = -1;
        }
    }
    EXPECT_GE(arrivals, 3) << "the axis alternates";

    ASSERT_EQ(Toolbar(axis1_, kPerAxisCommands.halt), S_OK);
    Run(1500);
    const std::int32_t stopped = Position(1);
    Run(1500);
    // The servo holds the axis within a count of where it stopped; a new move would go far.
    EXPECT_NEAR(Position(1), stopped, 1) << "Halt ends the cycling";

    // A move of its own ends with the axis reporting move-complete: the cycle no longer
    // runs, so nothing moves it on from there.
    ASSERT_EQ(qvmcdrev::drev_load_target_pos(1, 1, stopped + 300, 0xFF), 0);
    ASSERT_EQ(qvmcdrev::drev_start(1, 1, 0), 0);
    Run(1500);
    EXPECT_NEAR(Position(1), stopped + 300, 1);
    Run(1500);
    EXPECT_NEAR(Position(1), stopped + 300, 1) << "no cycle move after the halt";
}

TEST_F(AxisMainPage, TheStatusBarShowsTheHoveredControlsTipUntilThePointerOrTheSelectionLeaves) {
    const auto hover = [&](int id, int dy = 0) {
        RECT r{};
        GetWindowRect(GetDlgItem(page_, id), &r);
        plat::user::move_pointer((r.left + r.right) / 2, (r.top + r.bottom) / 2 + dy);
        Pump();
    };
    const struct {
        int id;
        const char16_t* tip;
    } controls[] = {
        {9002, u"Target Position"},  // a field: its label
        {9071, u"Target Position"},  // the field's unit: the field's label
        {9044, u"Reset Position"},   // a button: its own text
        {9001, u"Apply trajectory commands to"},
    };
    for (const auto& c : controls) {
        hover(c.id);
        Run(300);  // the page shows a topic at once after a quiet spell
        EXPECT_EQ(explorer->status_text(), c.tip) << c.id;
    }
    // The pointer leaves for the page's empty corner: the tip goes.
    RECT page{};
    GetWindowRect(page_, &page);
    plat::user::move_pointer(page.right - 3, page.bottom - 3);
    Run(300);
    EXPECT_EQ(explorer->status_text(), u"");
    // Shown again, then another node chosen.
    hover(9002);
    Run(300);
    EXPECT_EQ(explorer->status_text(), u"Target Position");
    ASSERT_NO_FATAL_FAILURE(ShowAxisItem(2));
    EXPECT_EQ(explorer->status_text(), u"");
}

TEST_F(AxisMainPage, AFailureStaysShownThroughThePollsOfAHealthyBoard) {
    Run(300);
    ASSERT_TRUE(IsWindowVisible(GetDlgItem(page_, 9090))) << "healthy";
    ASSERT_TRUE(display_hooks_->post_failure(displays_[0], -70005));
    Pump();
    Run(500);
    EXPECT_EQ(State(displays_[0]).shownError, -70005);
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(page_, 9089))) << "the Error Details button";
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(page_, 9090)));
}

TEST_F(AxisMainPage, AStatusRegisterErrorEndsThePollBeforeTheAxisIsRead) {
    Run(300);
    ASSERT_EQ(Value(9017), Position(1));
    ASSERT_EQ(Control(9017).PutDouble(kKqNumEditValue, 1234), S_OK);  // what the poll leaves alone
    board_->stick_csr_bits(0x80, 0);  // board failure
    Run(300);
    EXPECT_EQ(State(displays_[0]).shownError, -70005);
    EXPECT_EQ(Value(9017), 1234) << "no axis read after the status register's refusal";
    board_->stick_csr_bits(0, 0);
}

TEST_F(AxisMainPage, ClosingTheViewMidCycleJoinsTheWorker) {
    Type(9008, "20000");
    Type(9002, "0");
    CheckDlgButton(page_, 9037, BST_CHECKED);
    ClickButton(9037);
    Type(9036, "8000");
    Type(9035, "0");
    AltKey('A');
    ASSERT_EQ(Toolbar(axis1_, kPerAxisCommands.start), S_OK);
    Run(700);
    EXPECT_NE(Position(1), 0) << "cycling";
    explorer->select(std::nullopt);
    Pump();
    EXPECT_FALSE(IsWindow(page_));
    const std::int32_t left = Position(1);
    plat::Clock::advance(3'000'000);
    EXPECT_NEAR(Position(1), 8000, 1) << "no further move once the view is gone";
    (void)left;
}

TEST_F(AxisMainPage, MultipleAxesOneAndThreeStartTogether) {
    Type(9002, "3000");
    AltKey('A');
    Choose(9001, 1);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page_, 9076)));
    // The display keeps the selection the page hands it (Select Axes is tried on its own).
    std::int32_t flags[32] = {1, 0, 1, 0};
    ASSERT_EQ(display_hooks_->relay(displays_[0], DisplayRelay::SetSelection, 1, reinterpret_cast<intptr_t>(flags)),
              S_OK);
    for (int axis : {1, 3}) {
        ASSERT_EQ(qvmcdrev::drev_load_velocity(1, axis, 20000, 0xFF), 0);
        ASSERT_EQ(qvmcdrev::drev_load_acceleration(1, axis, 1, 200000, 0xFF), 0);
        ASSERT_EQ(qvmcdrev::drev_load_acceleration(1, axis, 2, 200000, 0xFF), 0);
        ASSERT_EQ(qvmcdrev::drev_load_target_pos(1, axis, 3000, 0xFF), 0);
    }
    board_->clear_logs();
    ASSERT_EQ(Toolbar(axis1_, kPerAxisCommands.start), S_OK);
    const auto starts = Packets(board_, kMainStartCommand);
    ASSERT_EQ(starts.size(), 1u);
    ASSERT_EQ(starts[0].size(), 4u);
    EXPECT_EQ(starts[0][0] & 0xFF, 0) << "resource 0";
    EXPECT_EQ(starts[0][2], 0x0A) << "axes 1 and 3";
    Run(1000);
    EXPECT_GT(Position(1), 0);
    EXPECT_GT(Position(3), 0);
}

// Select Axes chooses the axes of Multiple Axes only: in Single Axis it is disabled, and a
// click that reaches it all the same changes nothing, so the commands stay on the axis shown.
TEST_F(AxisMainPage, SelectAxesServesMultipleAxesOnlyAndSingleAxisCommandsStayOnTheShownAxis) {
    Type(9002, "3000");
    AltKey('A');
    ASSERT_EQ(SendDlgItemMessageA(page_, 9001, CB_GETCURSEL, 0, 0), 0) << "Single Axis";
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page_, 9076))) << "as the page opens";
    Choose(9001, 1);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page_, 9076)));
    Choose(9001, 0);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page_, 9076)));

    bool shown = false;
    display_hooks_->when_dialog_shown(
        [](HWND dialog, void* context) {
            *static_cast<bool*>(context) = true;
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        },
        &shown);
    ClickButton(9076);
    display_hooks_->when_dialog_shown(nullptr, nullptr);
    EXPECT_FALSE(shown) << "no Select Axes in Single Axis";

    // Every axis has a move loaded; Start moves the axis shown alone.
    for (int axis = 1; axis <= 4; ++axis) {
        ASSERT_EQ(qvmcdrev::drev_load_velocity(1, axis, 20000, 0xFF), 0);
        ASSERT_EQ(qvmcdrev::drev_load_acceleration(1, axis, 1, 200000, 0xFF), 0);
        ASSERT_EQ(qvmcdrev::drev_load_acceleration(1, axis, 2, 200000, 0xFF), 0);
        ASSERT_EQ(qvmcdrev::drev_load_target_pos(1, axis, 3000, 0xFF), 0);
    }
    ASSERT_EQ(Toolbar(axis1_, kPerAxisCommands.start), S_OK);
    Run(1000);
    for (int axis = 1; axis <= 4; ++axis) EXPECT_EQ(Position(axis), axis == 1 ? 3000 : 0) << "axis " << axis;
}

TEST_F(AxisMainPage, UnitZeroLoadsRevolutionsWhileTheSavedUnitStaysCounts) {
    // The store's unit entry of axis 1 is rpm; the page switches to it and back is not saved.
    ASSERT_EQ(SendDlgItemMessageA(page_, 9006, CB_GETCOUNT, 0, 0), 2);
    ASSERT_EQ(SendDlgItemMessageA(page_, 9006, CB_GETITEMDATA, 1, 0), 0);
    Choose(9006, 1);
    char unit[64] = {};
    GetDlgItemTextA(page_, 9068, unit, sizeof unit);
    EXPECT_STREQ(unit, "rpm");
    GetDlgItemTextA(page_, 9069, unit, sizeof unit);
    EXPECT_STREQ(unit, "rps/s");
    std::uint32_t stored = 99;
    ASSERT_EQ(qvmcinit::get_u32(1, 1, SETTING_VELOCITY_UNITS, &stored), 0);
    EXPECT_EQ(stored, 1u);
    Type(9008, "100");
    board_->clear_logs();
    AltKey('A');
    // Load Velocity in RPM and Load Acceleration in rps/s^2, no counts/s load.
    EXPECT_EQ(Packets(board_, 371).size(), 1u);
    EXPECT_EQ(Packets(board_, 380).size(), 2u);
    EXPECT_TRUE(Packets(board_, 391).empty());
}

// While the board is in its power-up state its status cannot be read: every light of both
// pages goes out, none claiming a limit or a motor state, and they show the status again
// once it can be read.
TEST_F(AxisMainPage, WhileTheStatusCannotBeReadEveryLightIsOut) {
    struct PageLights {
        std::size_t view;
        std::vector<int> lights;
        int lit;  // lit on the quiet board: the direction, or the blend done
    } const pages[] = {
        {0, {9027, 9028, 9029, 9030, 9054, 9031, 9055, 9056}, 9054},
        {1, {9026, 9039, 9034, 9067, 9033, 9038, 9032}, 9067},
    };
    for (const PageLights& p : pages) {
        SCOPED_TRACE(p.view);
        ASSERT_NO_FATAL_FAILURE(UseView(p.view));
        Run(300);
        EXPECT_TRUE(Lit(p.lit)) << "the status is read";
        board_->set_power_up_reset(true);
        Run(300);
        for (int light : p.lights) EXPECT_FALSE(Lit(light)) << light;
        board_->set_power_up_reset(false);
        Run(300);
        EXPECT_TRUE(Lit(p.lit)) << "read again";
    }
}

// The explorer goes to another node while a dialog of the page is open (the frame is not
// the dialog's owner when another window was active): the page is gone, object and all,
// when the dialog ends, and nothing of it is touched after.
TEST_F(AxisMainPage, ADialogEndedAfterThePageWentLeavesThePageAlone) {
    for (const std::string dialog : {"Error Details", "Select Axes"}) {
        SCOPED_TRACE(dialog);
        if (!IsWindow(page_)) {
            displays_ = Show(axis1_);
            ASSERT_FALSE(displays_.empty());
            page_ = main_ = State(displays_[0]).page;
            MoveWindow(displays_[0], 0, 0, 560, 470, TRUE);
            Pump();
        }
        testsupport::PageLeftDuringDialog seen{explorer.get(), page_};
        display_hooks_->when_dialog_shown(testsupport::PageLeftDuringDialog::LeaveThenOk, &seen);
        if (dialog == "Error Details") {
            board_->set_power_up_reset(true);
            Run(300);
            ClickButton(9089);
        } else {
            Choose(9001, 1);  // Multiple Axes
            ClickButton(9076);
        }
        display_hooks_->when_dialog_shown(nullptr, nullptr);
        board_->set_power_up_reset(false);
        EXPECT_TRUE(seen.left);
        EXPECT_TRUE(seen.page_gone);
        EXPECT_EQ(display_hooks_->live_displays(), 0u);
    }
}


// The live readouts of the Main and Advanced pages agree with the motion library on each
// axis item shown: at rest, while the axis moves, and at rest again once the move has ended.
TEST_F(AxisMainPage, TheReadoutsAgreeWithTheLibraryAtRestAndWhileMovingOnEachAxis) {
    for (const int32_t axis : {1, 3}) {
        ASSERT_NO_FATAL_FAILURE(ShowAxisItem(static_cast<std::size_t>(axis)));
        uint32_t units = 0;
        ASSERT_EQ(qvmcinit::get_u32(1, static_cast<uint32_t>(axis), SETTING_VELOCITY_UNITS, &units), 0);
        const auto position = [axis] { return testsupport::LibraryPosition(1, axis); };
        const auto velocity = [axis, units] { return testsupport::LibraryVelocity(1, axis, units); };
        const auto following = [axis] { return testsupport::LibraryFollowingError(1, axis); };
        const std::vector<testsupport::Readout> main = {{"Position", [&] { return Value(9017); }, position},
                                                        {"Velocity", [&] { return Value(9239); }, velocity}};
        const std::vector<testsupport::Readout> advanced = {{"Following Error", [&] { return Value(9021); }, following}};
        const auto agree = [&](const std::vector<testsupport::Readout>& readouts, const char* when) {
            EXPECT_EQ(testsupport::ReadoutsApart(readouts, [&] { Step(100); }), std::vector<std::string>{})
                << "axis " << axis << " " << when;
        };
        agree(main, "at rest");
        ASSERT_NO_FATAL_FAILURE(UseAdvanced());
        agree(advanced, "at rest");
        ASSERT_NO_FATAL_FAILURE(UseMain());
        const int32_t from = Position(axis), to = from + (axis == 1 ? 60000 : -60000);
        ASSERT_EQ(qvmcdrev::drev_set_op_mode(1, axis, 0), 0);
        ASSERT_EQ(qvmcdrev::drev_load_velocity(1, axis, 20000, 0xFF), 0);
        ASSERT_EQ(qvmcdrev::drev_load_acceleration(1, axis, 1, 200000, 0xFF), 0);
        ASSERT_EQ(qvmcdrev::drev_load_acceleration(1, axis, 2, 200000, 0xFF), 0);
        ASSERT_EQ(qvmcdrev::drev_load_target_pos(1, axis, to, 0xFF), 0);
        ASSERT_EQ(qvmcdrev::drev_start(1, axis, 0), 0);
        for (int i = 0; i < 3; ++i) agree(main, "while moving");
        EXPECT_NE(Value(9239), 0.0) << "axis " << axis << " moves";
        ASSERT_NO_FATAL_FAILURE(UseAdvanced());
        for (int i = 0; i < 3; ++i) agree(advanced, "while moving");
        EXPECT_NE(Value(9021), 0.0) << "axis " << axis << " follows behind its profile";
        Run(4000);
        agree(advanced, "at rest after the move");
        ASSERT_NO_FATAL_FAILURE(UseMain());
        agree(main, "at rest after the move");
        EXPECT_EQ(Value(9017), to) << "axis " << axis;
        EXPECT_EQ(Value(9239), 0.0) << "axis " << axis;
    }
}

}  // namespace
}  // namespace qvmcinteractivetest
