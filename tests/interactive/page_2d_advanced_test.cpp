// The 2-D Advanced page on board 1's vector-space item through the explorer host: the
// blending list and bound fields from the store, Apply, Override and Reset Position as the
// board receives them, and the 100 ms poll of the live status while the page is shown.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/qvwnd.h"
#include "drev_binding.h"
#include "page_2d_fixture.h"
#include "settings/binding.h"
#include "testing/interactive_testing.h"
#include "../support/library_reads.h"
#include "../support/readout_agreement.h"
#include "../support/text_fit.h"

namespace qvmcinteractivetest {
namespace {

// Command words that the tests pick out of the simulated board's packet log. ApplyLoads matches
// the first four of them, in the order the board received them. The override and status tests use
// the rest.
constexpr uint16_t kAdvBlendFactorCommand = 36;
constexpr uint16_t kAdvScurveCommand = 287;
constexpr uint16_t kAdvFilterCommand = 473;
constexpr uint16_t kAdvRunStopCommand = 498;
constexpr uint16_t kAdvOverrideCommand = 74;
constexpr uint16_t kAdvBlendStatusCommand = 291;
constexpr uint16_t kAdvTrajectoryStatusCommand = 386;

class Advanced2DPage : public Page2DTest {
protected:
    // Page2DTest::SetUp must run first because QuietBoard asserts on the board that the setup
    // provides. If the base setup already failed fatally, the early return skips QuietBoard
    // instead of letting it fail again on a missing board.
    void SetUp() override {
        Page2DTest::SetUp();
        if (HasFatalFailure()) return;
        // Each Advanced test starts from a settled board: no held status bits, no waiting errors,
        // every axis at 0 with a 100 % override. Positions and packets seen later therefore come
        // from the page's own actions.
        ASSERT_NO_FATAL_FAILURE(QuietBoard());
    }
    // Both pages made, the Advanced page shown.
    void ShowAdvanced() {
        // ShowPages makes every view's display without changing the explorer's active view.
        // Activate then brings the Advanced page to the front, and the polling tests read their
        // values from that page.
        ASSERT_NO_FATAL_FAILURE(ShowPages());
        ASSERT_NO_FATAL_FAILURE(Activate(kAdvancedView));
    }
    // Starts at -1, so a read that writes nothing shows as -1. The EXPECT records a nonzero return
    // from the library as a failure of the calling test.
    static int32_t AxisPosition(int32_t axis) {
        int32_t position = -1;
        EXPECT_EQ(qvmcdrev::drev_read_pos_rtn(1, axis, &position), 0);
        return position;
    }
    // The loads of Apply the board received, with their resources, in order.
    std::vector<std::pair<uint16_t, int>> ApplyLoads() const {
        // The outer loop walks the packets in log order and the inner loop tests each one against
        // the four Apply commands. Board order is kept, and repeated loads appear once per packet,
        // which is how the same filter and run-stop commands show twice for two axes.
        std::vector<std::pair<uint16_t, int>> found;
        for (const sim::PacketRecord& p : board_->packet_log())
            for (uint16_t load : {kAdvBlendFactorCommand, kAdvScurveCommand, kAdvFilterCommand, kAdvRunStopCommand})
                if (p.command() == load) found.push_back({p.command(), p.resource()});
        return found;
    }
};

TEST_F(Advanced2DPage, FillsTheBlendingListAndFieldsAndShowsCountUnits) {
    ASSERT_NO_FATAL_FAILURE(ShowAdvanced());
    // 9016 is the blending list. These three entries are the indexes 0..2 that the blending cases
    // and Choose calls below select.
    EXPECT_EQ(Entries(9016, advanced_), (std::vector<std::string>{"Blend before decelerating",
                                                                  "Blend after move is done", "Blend after delay"}));
    EXPECT_TRUE(Enabled(9016, advanced_));
    EXPECT_FALSE(Text(9024, advanced_).empty());  // the board's model name
    EXPECT_EQ(Value(9017, advanced_), 100.0);     // the stored override percentage
    EXPECT_FALSE(Enabled(9085, advanced_));       // Override waits for an edit
    EXPECT_EQ(Text(9073, advanced_), "counts/s");
    // All six distance labels follow the X axis's type. They show "counts" here and "steps" once
    // AChangedXAxisTypeIsReadAgainAndShowsSteps changes the type.
    for (int unit : {9167, 9156, 9171, 9172, 9108, 9075}) EXPECT_EQ(Text(unit, advanced_), "counts") << unit;
    // The vector-velocity readout 9019 carries the format "." while velocities are in counts/s.
    // With the Main page's revolutions chosen it becomes ".####".
    EXPECT_EQ(Format(9019, advanced_), ".");
    // clipped_texts lists each text on the page that does not fit its control, so the pass is an
    // empty list.
    EXPECT_EQ(testsupport::clipped_texts(advanced_), std::vector<std::string>{}) << "every text shows whole";
}

// One stored blend factor and what the page must show for it: the list entry selected, whether the
// delay field 9005 and its neighbour 9100 are enabled, and the value in 9005.
struct BlendCase {
    const char* what;
    double stored;
    int entry;
    bool delayEnabled;
    double delay;
};

class Advanced2DBlending : public Advanced2DPage, public ::testing::WithParamInterface<BlendCase> {};

TEST_P(Advanced2DBlending, TheStoredBlendFactorSelectsTheEntryAndTheDelayField) {
    const BlendCase& c = GetParam();
    // The factor is written to the store before the pages are made, so the page reads it while
    // filling its fields.
    ASSERT_EQ(qvmcinit::set_f64(1, 1, SETTING_BLEND_FACTOR, c.stored), 0);
    ASSERT_NO_FATAL_FAILURE(ShowAdvanced());
    // Per the cases: 0 selects entry 1 with a delay of 0; -1 selects entry 0 and shows -1; 250
    // selects entry 2 with the delay enabled and showing 250.
    EXPECT_EQ(Selection(9016, advanced_), c.entry);
    EXPECT_EQ(Enabled(9005, advanced_), c.delayEnabled);
    EXPECT_EQ(Enabled(9100, advanced_), c.delayEnabled);
    EXPECT_EQ(Value(9005, advanced_), c.delay);
    // Choosing "Blend after delay" lets the delay be typed.
    Choose(9016, 2, advanced_);
    EXPECT_TRUE(Enabled(9005, advanced_));
    EXPECT_TRUE(Enabled(9107, advanced_));
    // Returning to entry 0 disables the delay again and puts -1 in it, the same value a stored
    // factor of -1 shows.
    Choose(9016, 0, advanced_);
    EXPECT_FALSE(Enabled(9005, advanced_));
    EXPECT_EQ(Value(9005, advanced_), -1.0);
}

INSTANTIATE_TEST_SUITE_P(Factors, Advanced2DBlending,
                         ::testing::Values(BlendCase{"after move", 0, 1, false, 0},
                                           BlendCase{"before decelerating", -1, 0, false, -1},
                                           BlendCase{"after a delay", 250, 2, true, 250}),
                         [](const auto& info) {
                             // gtest parameter names may hold only letters, digits and
                             // underscores, so each space becomes an underscore; "after a delay"
                             // becomes "after_a_delay".
                             std::string name = info.param.what;
                             for (char& ch : name)
                                 if (ch == ' ') ch = '_';
                             return name;
                         });

TEST_F(Advanced2DPage, FollowsTheMainPagesVelocityUnits) {
    ASSERT_NO_FATAL_FAILURE(ShowAdvanced());
    // 9006 is on the Main page (no page argument is passed), yet the Advanced page's velocity
    // label and readout format follow it. Choosing entry 0 again restores counts/s and ".".
    Choose(9006, 1);  // the Main page's "revolutions"
    EXPECT_EQ(Text(9073, advanced_), "rpm");
    EXPECT_EQ(Format(9019, advanced_), ".####");
    Choose(9006, 0);
    EXPECT_EQ(Text(9073, advanced_), "counts/s");
    EXPECT_EQ(Format(9019, advanced_), ".");
}

TEST_F(Advanced2DPage, AChangedXAxisTypeIsReadAgainAndShowsSteps) {
    ASSERT_NO_FATAL_FAILURE(ShowAdvanced());
    // The store is changed first, and only then is the explorer told that the axis node changed.
    // The page's re-read therefore finds type 1 and relabels the velocity and all six distance
    // units in steps.
    ASSERT_EQ(StoreTest()->inject_u32(1, 1, SETTING_AXIS_TYPE, 1, -1), 0);
    // Change runs the lambda on the first servo-axis node, setting its type code to the same 1 the
    // store now holds.
    const kxhost::NodeId axis1 = Nodes(KXS_CLASS_SERVO_AXIS).at(0);
    Change(axis1, [](IkxsObject* o) { ASSERT_EQ(o->SetU32(KXS_PROP_TYPE_CODE, 1), S_OK); });
    EXPECT_EQ(Text(9073, advanced_), "steps/s");
    for (int unit : {9167, 9156, 9171, 9172, 9108, 9075}) EXPECT_EQ(Text(unit, advanced_), "steps") << unit;
}

TEST_F(Advanced2DPage, ApplySendsTheParametersOfTheSpaceAndBothAxesThenRelaysTheSCurve) {
    ASSERT_NO_FATAL_FAILURE(ShowAdvanced());
    // Entry 2 enables the delay field, so the 40 typed into 9005 is kept. The values 5, 20 and 30
    // typed next reappear in the s-curve and axis filter packets checked below.
    Choose(9016, 2, advanced_);
    Type(9005, 40, advanced_);
    Type(9004, 5, advanced_);
    Type(9025, 20, advanced_);
    Type(9244, 30, advanced_);
    // Notices, packet logs and message-box answers are cleared after the typing, so only what
    // Alt+A causes is counted.
    site->notices.clear();
    board_->clear_logs();
    plat::user::reset_answers();
    Alt('A', advanced_);
    EXPECT_TRUE(plat::user::shown_message_boxes().empty());
    // Expected order: the blend-factor and s-curve loads go to kSpaceOne (0x11), then a filter and
    // a run-stop load go to axis 1, then the same pair to axis 2.
    const std::vector<std::pair<uint16_t, int>> expected = {
        {kAdvBlendFactorCommand, 0x11}, {kAdvScurveCommand, 0x11}, {kAdvFilterCommand, 1},
        {kAdvRunStopCommand, 1},        {kAdvFilterCommand, 2},    {kAdvRunStopCommand, 2}};
    EXPECT_EQ(ApplyLoads(), expected);
    ASSERT_EQ(Packets(board_, kAdvBlendFactorCommand).size(), 1u);
    // Word 2 of each packet carries the typed value: 40 for the blend factor, 5 for the s-curve.
    EXPECT_EQ(Packets(board_, kAdvBlendFactorCommand)[0][2], 40);
    EXPECT_EQ(Packets(board_, kAdvScurveCommand)[0][2], 5);
    // at(1) is the second filter load, the one for axis 2. Its words 2 and 3 carry the 20 and 30
    // typed into 9025 and 9244.
    const std::vector<uint16_t> filter = Packets(board_, kAdvFilterCommand).at(1);
    EXPECT_EQ(std::vector<uint16_t>(filter.begin() + 2, filter.begin() + 4), (std::vector<uint16_t>{20, 30}));
    const std::vector<Notice> scurve = Relays(WM_INTERACTIVE_SCURVE);
    ASSERT_EQ(scurve.size(), 1u);
    // Apply leaves the focus on 9051, the control the threshold test clicks to apply.
    EXPECT_EQ(GetFocus(), GetDlgItem(advanced_, 9051));
}

TEST_F(Advanced2DPage, AnswersItsSCurveTimeWhenACommandAsksForTheMoveParameters) {
    ASSERT_NO_FATAL_FAILURE(ShowAdvanced());
    Type(9004, 7, advanced_);
    IkxItemUI* item = Item(node_);
    ASSERT_NE(item, nullptr);
    InteractiveMoveParams params{};
    double time = -1;
    // The addresses of params and time travel through the intptr_t arguments. The page writes its
    // s-curve time (7, as typed into 9004) and the Main page's 9008 velocity into them, and the
    // call returns true.
    EXPECT_TRUE(hooks_->call(item, InteractiveItemCall::QueryMoveParams, reinterpret_cast<intptr_t>(&params),
                             reinterpret_cast<intptr_t>(&time), displays_[kMainView]));
    // Releases the pointer obtained from Item once the call is done.
    item->Release();
    EXPECT_EQ(time, 7.0);
    EXPECT_EQ(params.velocity, Value(9008));
}

TEST_F(Advanced2DPage, ThePointerOnAControlShowsItsTopic) {
    ASSERT_NO_FATAL_FAILURE(ShowAdvanced());
    const struct {
        int control;
        const char16_t* topic;  // null: none
    } cases[] = {{9016, u"/contexthelp/IDC_BLENDOPTIONS.html"},
                 {9205, u"/contexthelp/IDC_VSSTATUSGPBOX.html"},
                 {9024, nullptr}};
    for (const auto& c : cases) {
        Advance(300);  // the pointer rested: the next hover shows at once
        const std::size_t before = explorer->help_requests().size();
        SendMessageA(advanced_, WM_CONTEXT_HELP_HOVER, 0, c.control);
        plat::user::pump_until_idle();
        // 9024 has no topic, so its hover must leave the request count at the value taken just
        // before it.
        if (!c.topic) {
            EXPECT_EQ(explorer->help_requests().size(), before) << c.control;
            continue;
        }
        ASSERT_EQ(explorer->help_requests().size(), before + 1) << c.control;
        const std::u16string& topic = explorer->help_requests().back().topic;
        // Only the end of the topic is compared, because the request holds a longer path whose
        // start this test does not fix.
        const std::u16string tail = c.topic;
        ASSERT_GE(topic.size(), tail.size());
        EXPECT_EQ(topic.substr(topic.size() - tail.size()), tail) << c.control;
    }
}

TEST_F(Advanced2DPage, ApplyEndsAtAFailingThresholdReadWithTheStoresCode) {
    ASSERT_NO_FATAL_FAILURE(ShowAdvanced());
    ASSERT_NE(StoreTest(), nullptr);
    // The page reads this threshold while applying. The fault is cleared right after the click, so
    // later reads in the test see the store's real value.
    StoreTest()->inject_fault(6, 1, 2, SETTING_RUN_STOP_THRESHOLD, QVMCINIT_E_RANGE, 1);  // GetF64 of Y
    site->notices.clear();
    board_->clear_logs();
    // One IDOK answer is queued for the error box the failing read raises.
    plat::user::answer_next_message_box(IDOK);
    Click(9051, advanced_);
    StoreTest()->clear_faults();
    const auto boxes = plat::user::shown_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Motion Interactive Error");
    // No filter load reached the board and no s-curve relay was sent, so Apply stopped at the
    // failing read, before the per-axis loads.
    EXPECT_TRUE(Packets(board_, kAdvFilterCommand).empty());
    EXPECT_TRUE(Relays(WM_INTERACTIVE_SCURVE).empty());
}

TEST_F(Advanced2DPage, ResetPositionPutsBothAxesThereAndClearsThePlots) {
    ASSERT_NO_FATAL_FAILURE(ShowAdvanced());
    // Axis 3 is first put at 7 so that its unchanged reading afterwards shows Reset Position
    // touches only the space's two axes.
    ASSERT_EQ(qvmcdrev::drev_reset_pos(1, 3, 7, 7, 0xFF), 0);
    Type(9014, 100, advanced_);
    Type(9015, 0, advanced_);
    site->notices.clear();
    Alt('R', advanced_);
    EXPECT_EQ(AxisPosition(1), 100);
    EXPECT_EQ(AxisPosition(2), 100);
    EXPECT_EQ(AxisPosition(3), 7);  // not in the space
    // Exactly one clear-plots relay is sent, and focus ends on 9044.
    EXPECT_EQ(Relays(WM_INTERACTIVE_CLEARPLOTS).size(), 1u);
    EXPECT_EQ(GetFocus(), GetDlgItem(advanced_, 9044));
    // The next poll shows the new positions.
    Advance(100);
    EXPECT_EQ(Value(9168, advanced_), 100.0);
    EXPECT_EQ(Value(9169, advanced_), 100.0);
}

TEST_F(Advanced2DPage, OverrideIsSentOnceAndComesBackOnlyWhenThePercentageChanges) {
    ASSERT_NO_FATAL_FAILURE(ShowAdvanced());
    // Typing 50 enables Override, and sending it disables the button again. A repeated 50 keeps it
    // disabled; only a different value such as 60 re-enables it.
    Type(9017, 50, advanced_);
    EXPECT_TRUE(Enabled(9085, advanced_));
    board_->clear_logs();
    Alt('O', advanced_);
    EXPECT_FALSE(Enabled(9085, advanced_));
    const auto sent = Packets(board_, kAdvOverrideCommand);
    ASSERT_EQ(sent.size(), 1u);
    // The low byte of word 0 is kSpaceOne's 0x11.
    EXPECT_EQ(sent[0][0] & 0xFF, 0x11);
    EXPECT_EQ(sent[0][2], 128);  // 50 % as a fraction in 1/256
    Type(9017, 50, advanced_);  // the same value: no change
    EXPECT_FALSE(Enabled(9085, advanced_));
    Type(9017, 60, advanced_);
    EXPECT_TRUE(Enabled(9085, advanced_));
}

TEST_F(Advanced2DPage, VectorSpaceTwoReadsBitTwoOfTheSpaceWords) {
    ASSERT_NO_FATAL_FAILURE(ShowAdvanced());
    // With the Main page on Vector Space 2, lights 9067 and 9056 follow bit two (0x0004) of the
    // scripted status words; a word holding only 0x0002 leaves them dark.
    Choose(9237, 1);  // the Main page's "Vector Space 2"
    // Builds a three-word reply whose second word repeats the command and whose third word holds
    // the status bits under test.
    auto spaceWord = [](uint16_t command, uint16_t bits) {
        sim::ReplyScript s;
        s.words = {0x0310, command, bits};
        return s;
    };
    struct {
        uint16_t bits;
        bool lit;
    } const cases[] = {{0x0004, true}, {0x0002, false}};
    for (const auto& c : cases) {
        board_->script_reply(kAdvBlendStatusCommand, spaceWord(kAdvBlendStatusCommand, c.bits));
        board_->script_reply(kAdvTrajectoryStatusCommand, spaceWord(kAdvTrajectoryStatusCommand, c.bits));
        // One 100 ms advance gives the page one poll, during which it reads both scripted replies
        // before the lights are checked.
        Advance(100);
        EXPECT_EQ(LightOn(9067, advanced_), c.lit) << c.bits;
        EXPECT_EQ(LightOn(9056, advanced_), c.lit) << c.bits;
    }
}

TEST_F(Advanced2DPage, APowerUpBoardIsReportedThroughTheItemOnly) {
    // The power-up state is set before the pages are made, so the first poll meets it.
    board_->set_power_up_reset(true);
    ASSERT_NO_FATAL_FAILURE(ShowAdvanced());
    site->notices.clear();
    plat::user::reset_answers();
    Advance(100);
    // After one poll there must be exactly one command-failed relay, sent the 'B' way with -70072.
    // It must be the only notice at all, no message box may appear, and the Main display must hold
    // -70072 as its shown error.
    const std::vector<Notice> failures = Relays(WM_INTERACTIVE_CMDFAILED);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].way, 'B');
    EXPECT_EQ(static_cast<int32_t>(failures[0].wParam), -70072);
    EXPECT_EQ(site->notices.size(), 1u);
    EXPECT_TRUE(plat::user::shown_message_boxes().empty());
    EXPECT_EQ(State(displays_[kMainView]).shownError, -70072);
}

TEST_F(Advanced2DPage, FollowsAStraightLineEveryPollUntilTheMoveIsComplete) {
    ASSERT_NO_FATAL_FAILURE(ShowPages());
    Type(9151, 10000);
    Type(9152, 5000);
    Alt('A');
    ASSERT_NO_FATAL_FAILURE(Activate(kAdvancedView));
    ASSERT_EQ(Exec(k2DCommands.start), S_OK);
    bool moved = false;
    int polls = 0;
    double lastX = 0;
    // At most 600 polls, 60 s of board time, stopping as soon as light 9056 turns on.
    for (; polls < 600 && !LightOn(9056, advanced_); ++polls) {
        Advance(100);
        // The poll read the board a little earlier than now (its reads take board time):
        // behind where the axes are now (a count of overshoot aside), ahead of the last
        // poll, on the line.
        const double x = Value(9168, advanced_), y = Value(9169, advanced_);
        const auto& axes = board_->axes();
        EXPECT_LE(x, axes[0].position + 1) << polls;
        EXPECT_LE(y, axes[1].position + 1) << polls;
        // X never goes backwards between polls, and the distance behind the board's axis position
        // does not grow past what the previous reading implies.
        EXPECT_GE(x, lastX) << polls;
        EXPECT_LE(axes[0].position - x, axes[0].position - lastX) << polls;
        // The target is (10000, 5000), so every point on the line has x = 2y. With a 2-count
        // tolerance, a reading of x 4001 against y 2000 (2y = 4000) passes.
        EXPECT_NEAR(2 * y, x, 2.0) << polls;
        lastX = x;
        // While light 9036 is on, the vector velocity must be positive and 9166 lit. On the fifth
        // poll the Advanced page is pictured; with QV_PAGE_PNG_DIR set, the Main page is shown and
        // pictured too, then the Advanced page is made active again.
        if (LightOn(9036, advanced_)) {
            moved = true;
            EXPECT_GT(Value(9019, advanced_), 0.0) << polls;
            EXPECT_TRUE(LightOn(9166, advanced_)) << polls;
            if (polls == 5) {
                Picture("2d-advanced-moving", advanced_);
                if (std::getenv("QV_PAGE_PNG_DIR")) {
                    ASSERT_NO_FATAL_FAILURE(Activate(kMainView));
                    Picture("2d-main-moving");
                    ASSERT_NO_FATAL_FAILURE(Activate(kAdvancedView));
                }
            }
        }
    }
    EXPECT_TRUE(moved);
    EXPECT_TRUE(LightOn(9056, advanced_));
    // The stored gains bring the axes onto the end point over a few hundred milliseconds.
    Advance(1000);
    // After the settling second the readouts sit exactly on the end point, 9055 is lit, 9036 is
    // off and the velocity reads 0.
    EXPECT_TRUE(LightOn(9056, advanced_));
    EXPECT_EQ(Value(9168, advanced_), 10000.0);
    EXPECT_EQ(Value(9169, advanced_), 5000.0);
    EXPECT_TRUE(LightOn(9055, advanced_));
    EXPECT_FALSE(LightOn(9036, advanced_));
    EXPECT_EQ(Value(9019, advanced_), 0.0);
    Picture("2d-advanced-complete", advanced_);
}


// The live readouts of the vector space agree with the motion library: X and Y, the vector
// velocity and following error, at rest, along a straight line and at rest at its end.
TEST_F(Advanced2DPage, TheReadoutsAgreeWithTheLibraryAtRestAndAlongALine) {
    ASSERT_NO_FATAL_FAILURE(ShowPages());
    // space(which) returns a reader for one coordinate of kSpaceOne's position, 0 for X and 1 for
    // Y. Z is read and discarded.
    const auto space = [](int which) {
        return [which]() -> double {
            int32_t xyz[3] = {};
            EXPECT_EQ(qvmcdrev::drev_read_vs_pos_rtn(1, kSpaceOne, &xyz[0], &xyz[1], &xyz[2]), 0);
            return xyz[which];
        };
    };
    // Each readout pairs a field on the Advanced page with the library's value for the same
    // quantity, read by the lambdas at the time of the check.
    const std::vector<testsupport::Readout> readouts = {
        {"X axis Position", [&] { return Value(9168, advanced_); }, space(0)},
        {"Y axis Position", [&] { return Value(9169, advanced_); }, space(1)},
        {"Vector Velocity", [&] { return Value(9019, advanced_); },
         [] { return testsupport::LibraryVelocity(1, kSpaceOne); }},
        {"Vector Following Error", [&] { return Value(9021, advanced_); },
         [] { return testsupport::LibraryFollowingError(1, kSpaceOne); }},
    };
    // agree hands ReadoutsApart a 100 ms advance as the step between reads and expects an empty
    // list of names. `when` labels any failure with the phase of the move.
    const auto agree = [&](const char* when) {
        EXPECT_EQ(testsupport::ReadoutsApart(readouts, [] { Advance(100); }), std::vector<std::string>{}) << when;
    };
    ASSERT_NO_FATAL_FAILURE(Activate(kAdvancedView));
    agree("at rest");
    ASSERT_NO_FATAL_FAILURE(Activate(kMainView));
    // The target (30000, -15000) is typed and applied on the Main page, then the Advanced page is
    // made active before the move starts.
    Type(9151, 30000);
    Type(9152, -15000);
    Alt('A');
    ASSERT_NO_FATAL_FAILURE(Activate(kAdvancedView));
    ASSERT_EQ(Exec(k2DCommands.start), S_OK);
    // Five checks run while the move is in progress, followed by sign checks showing the space
    // heads toward positive X and negative Y.
    for (int i = 0; i < 5; ++i) agree("along the line");
    EXPECT_NE(Value(9019, advanced_), 0.0) << "the space moves";
    EXPECT_GT(Value(9168, advanced_), 0.0);
    EXPECT_LT(Value(9169, advanced_), 0.0);
    // Up to 60 polls wait for light 9056, then a further second passes before the final check at
    // the exact end point.
    for (int i = 0; i < 60 && !LightOn(9056, advanced_); ++i) Advance(100);
    Advance(1000);
    agree("at rest at the end of the line");
    EXPECT_EQ(Value(9168, advanced_), 30000.0);
    EXPECT_EQ(Value(9169, advanced_), -15000.0);
    EXPECT_EQ(Value(9019, advanced_), 0.0);
}

}  // namespace
}  // namespace qvmcinteractivetest
