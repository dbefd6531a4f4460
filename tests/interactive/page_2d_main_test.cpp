// The 2-D Main page on board 1's vector-space item through the explorer host, driven as a
// user drives it: list choices, values typed into the numeric edits, Apply and Alt+A.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "page_2d_fixture.h"
#include "settings/binding.h"

namespace qvmcinteractivetest {
namespace {

class Main2DPage : public Page2DTest {
protected:
    void ShowPage() { ASSERT_NO_FATAL_FAILURE(ShowPages()); }
};

TEST_F(Main2DPage, FillsItsListsFromTheStoreForAFourAxisBoard) {
    ASSERT_NO_FATAL_FAILURE(ShowPage());
    EXPECT_EQ(Entries(9143).size(), 4u);
    EXPECT_EQ(Entries(9144), Entries(9143));
    EXPECT_EQ(Selection(9143), 0);
    EXPECT_EQ(Selection(9144), 1);
    EXPECT_EQ(Entries(9237), (std::vector<std::string>{"Vector Space 1", "Vector Space 2", "Vector Space 3"}));
    EXPECT_EQ(Entries(9145),
              (std::vector<std::string>{"2-D Straight Line Move", "Circular Move", "Contouring Mode"}));
    EXPECT_EQ(Text(9180), "Configures a 2-D vector space using the X and Y axes and does a straight line move");
    // Velocity mode is never offered.
    const std::vector<std::string> modes = Entries(9007);
    EXPECT_EQ(std::count(modes.begin(), modes.end(), "Velocity"), 0);
    EXPECT_NE(std::count(modes.begin(), modes.end(), "Absolute Position"), 0);
    EXPECT_EQ(Entries(9006), (std::vector<std::string>{"counts", "revolutions"}));
    EXPECT_EQ(Selection(9006), 0);
    EXPECT_EQ(Text(9174), "counts/s");
    EXPECT_EQ(Text(9175), "counts/s^2");
    EXPECT_EQ(Text(9188), "counts");
    EXPECT_EQ(Value(9153), 1.0);  // revolutions
}

TEST_F(Main2DPage, AnAxisChosenTwiceMovesTheOtherWayAtTheLastAxisAndIsRelayed) {
    ASSERT_NO_FATAL_FAILURE(ShowPage());
    site->notices.clear();
    Choose(9144, 0);  // Y on X's axis: Y moves on
    EXPECT_EQ(Selection(9144), 1);
    Choose(9143, 3);  // X on the last axis
    Choose(9144, 3);  // Y on it too: Y moves back
    EXPECT_EQ(Selection(9144), 2);
    const std::vector<Notice> axes = Relays(WM_INTERACTIVE_VECTORAXES);
    ASSERT_EQ(axes.size(), 3u);
    EXPECT_EQ(axes.back().wParam, 4u);
    EXPECT_EQ(axes.back().lParam, 3);
}

TEST_F(Main2DPage, ChoosingAVectorSpaceRelaysItThenClearsThePlots) {
    ASSERT_NO_FATAL_FAILURE(ShowPage());
    site->notices.clear();
    Choose(9237, 1);
    const std::vector<UINT> messages = site->Messages();
    const auto space = std::find(messages.begin(), messages.end(), WM_INTERACTIVE_VECTORSPACE);
    ASSERT_NE(space, messages.end());
    ASSERT_NE(space + 1, messages.end());
    EXPECT_EQ(*(space + 1), WM_INTERACTIVE_CLEARPLOTS);
    EXPECT_EQ(Relays(WM_INTERACTIVE_VECTORSPACE).at(0).wParam, 0x12u);
}

TEST_F(Main2DPage, FunctionalitiesSetTheirLabelsRangesAndModeList) {
    ASSERT_NO_FATAL_FAILURE(ShowPage());
    site->notices.clear();
    Choose(9145, 1);
    EXPECT_EQ(Text(9155), "Radius");
    EXPECT_EQ(Text(9156), "Start angle");
    EXPECT_EQ(Text(9189), "degrees");
    EXPECT_EQ(Value(9151), 5000.0);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page_, 9153)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page_, 9007)));
    Choose(9145, 2);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page_, 9151)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page_, 9153)));
    Choose(9145, 0);
    EXPECT_EQ(Text(9155), "X axis position");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page_, 9007)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page_, 9153)));
    const std::vector<Notice> types = Relays(WM_INTERACTIVE_MOVETYPE);
    ASSERT_EQ(types.size(), 3u);
    EXPECT_EQ(types[0].wParam, 1u);
    EXPECT_EQ(types[2].wParam, 0u);
}

TEST_F(Main2DPage, RevolutionsReadTheLimitsInRpmWithoutSavingTheUnit) {
    ASSERT_NO_FATAL_FAILURE(ShowPage());
    Choose(9006, 1);
    EXPECT_EQ(Text(9174), "rpm");
    EXPECT_EQ(Text(9175), "rps/s");
    EXPECT_EQ(Text(9177), "rps/s");
    EXPECT_EQ(Text(9188), "counts");  // positions stay in counts
    uint32_t unit = 99;
    EXPECT_EQ(qvmcinit::get_u32(1, 1, SETTING_VELOCITY_UNITS, &unit), 0);
    EXPECT_EQ(unit, 1u);
    EXPECT_EQ(static_cast<int32_t>(Relays(WM_INTERACTIVE_VELUNITS).back().wParam), 0);
}

TEST_F(Main2DPage, ApplyOfAStraightLineRelaysTheMoveParametersAndTheBoardGetsTheTarget) {
    sim::Board* board = SimBoard();
    ASSERT_NE(board, nullptr);
    ASSERT_NO_FATAL_FAILURE(ShowPage());
    Type(9151, 10000);
    Type(9152, 5000);
    site->notices.clear();
    board->clear_logs();
    Alt('A');
    const std::vector<Notice> params = Relays(WM_INTERACTIVE_MOVEPARAMS);
    ASSERT_EQ(params.size(), 1u);
    const auto* sent = reinterpret_cast<const InteractiveMoveParams*>(params[0].wParam);
    EXPECT_EQ(sent->velocityUnits, 1.0);
    EXPECT_EQ(sent->velocity, Value(9008));
    EXPECT_FALSE(board->packet_log().empty());
    EXPECT_EQ(GetFocus(), GetDlgItem(page_, 9154));
    Advance(100);
    Picture("2d-main-applied");
}

TEST_F(Main2DPage, AnArcIsAppliedAndARadiusTheBoardRefusesIsReportedWithoutRelaying) {
    ASSERT_NO_FATAL_FAILURE(ShowPage());
    ASSERT_NE(SimBoard(), nullptr);
    Choose(9145, 1);
    Type(9152, 90);
    Type(9153, 2);
    site->notices.clear();
    plat::user::reset_answers();
    Click(9154);
    ASSERT_EQ(Relays(WM_INTERACTIVE_MOVEPARAMS).size(), 1u);
    EXPECT_TRUE(plat::user::shown_message_boxes().empty());
    // A radius below 2 never reaches the board: the library refuses it.
    Type(9151, 1);
    site->notices.clear();
    plat::user::answer_next_message_box(IDOK);
    Click(9154);
    EXPECT_TRUE(Relays(WM_INTERACTIVE_MOVEPARAMS).empty());
    const auto boxes = plat::user::shown_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Motion Interactive Error");
    EXPECT_NE(boxes[0].text.find("-70078"), std::string::npos) << boxes[0].text;
}

TEST_F(Main2DPage, APowerUpBoardShowsTheErrorUntilDetailsAreSeenAndTheNextPoll) {
    sim::Board* board = SimBoard();
    ASSERT_NE(board, nullptr);
    board->set_power_up_reset(true);  // as the board is before anything is sent to it
    ASSERT_NO_FATAL_FAILURE(ShowPage());
    Advance(100);
    EXPECT_EQ(State(displays_[0]).shownError, -70072);
    EXPECT_TRUE(Shown(9089));
    EXPECT_FALSE(Shown(9090));
    Picture("2d-main-power-up");
}

}  // namespace
}  // namespace qvmcinteractivetest
