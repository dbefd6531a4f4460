// The 2-D Main page on board 1's vector-space item through the explorer host, driven as a
// user drives it: list choices, values typed into the numeric edits, Apply and Alt+A.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "drev_binding.h"
#include "page_2d_fixture.h"
#include "settings/binding.h"
#include "../support/text_fit.h"

namespace qvmcinteractivetest {
namespace {

// Unlike Advanced2DPage, this fixture does not quiet the board in a SetUp, so tests that need
// settled positions or an empty error stack call QuietBoard themselves.
class Main2DPage : public Page2DTest {
protected:
    // Wrapping ShowPages in ASSERT_NO_FATAL_FAILURE lets callers stop at once when any page fails
    // to appear.
    void ShowPage() { ASSERT_NO_FATAL_FAILURE(ShowPages()); }
    // The Main page over a board in its power-up state, its status read once: Error Details
    // is offered.
    void ShowPageWithAnError() {
        // The board is quieted first and then set to its power-up state. The first 100 ms poll of
        // the active Main page therefore finds the error and shows 9089, the Error Details button.
        ASSERT_NO_FATAL_FAILURE(QuietBoard());
        board_->set_power_up_reset(true);
        ASSERT_NO_FATAL_FAILURE(ShowPage());
        ASSERT_NO_FATAL_FAILURE(Activate(kMainView));
        Advance(100);
        ASSERT_TRUE(Shown(9089));
    }
};

TEST_F(Main2DPage, FillsItsListsFromTheStoreForAFourAxisBoard) {
    ASSERT_NO_FATAL_FAILURE(ShowPage());
    // A four-axis board fills both axis lists with four identical entries, with X on index 0 and Y
    // on index 1.
    EXPECT_EQ(Entries(9143).size(), 4u);
    EXPECT_EQ(Entries(9144), Entries(9143));
    EXPECT_EQ(Selection(9143), 0);
    EXPECT_EQ(Selection(9144), 1);
    EXPECT_EQ(Entries(9237), (std::vector<std::string>{"Vector Space 1", "Vector Space 2", "Vector Space 3"}));
    EXPECT_EQ(Entries(9145),
              (std::vector<std::string>{"2-D Straight Line Move", "Circular Move", "Contouring Mode"}));
    // 9180 describes the selected functionality, here the straight line at index 0.
    EXPECT_EQ(Text(9180), "Configures a 2-D vector space using the X and Y axes and does a straight line move");
    // Velocity mode is never offered.
    const std::vector<std::string> modes = Entries(9007);
    // The mode list 9007 must hold "Absolute Position" but never "Velocity".
    EXPECT_EQ(std::count(modes.begin(), modes.end(), "Velocity"), 0);
    EXPECT_NE(std::count(modes.begin(), modes.end(), "Absolute Position"), 0);
    EXPECT_EQ(Entries(9006), (std::vector<std::string>{"counts", "revolutions"}));
    EXPECT_EQ(Selection(9006), 0);
    EXPECT_EQ(Text(9174), "counts/s");
    EXPECT_EQ(Text(9175), "counts/s^2");
    EXPECT_EQ(Text(9188), "counts");
    // The revolutions field 9153 starts at 1.
    EXPECT_EQ(Value(9153), 1.0);  // revolutions
    EXPECT_EQ(testsupport::clipped_texts(page_), std::vector<std::string>{}) << "every text shows whole";
}

TEST_F(Main2DPage, AFailureStaysShownThroughThePollsOfAHealthyBoard) {
    ASSERT_NO_FATAL_FAILURE(QuietBoard());
    ASSERT_NO_FATAL_FAILURE(ShowPage());
    ASSERT_NO_FATAL_FAILURE(Activate(kMainView));
    // Three polls of the healthy board show 9090 before any failure is posted.
    Advance(300);
    ASSERT_TRUE(Shown(9090)) << "healthy";
    // post_failure hands -70005 to the Main display. The five polls that follow must not replace
    // it with the healthy look.
    ASSERT_TRUE(display_hooks_->post_failure(displays_[kMainView], -70005));
    plat::user::pump_until_idle();
    Advance(500);
    EXPECT_EQ(State(displays_[kMainView]).shownError, -70005);
    EXPECT_TRUE(Shown(9089)) << "the Error Details button";
    EXPECT_FALSE(Shown(9090));
}

TEST_F(Main2DPage, AnAxisChosenTwiceMovesTheOtherWayAtTheLastAxisAndIsRelayed) {
    ASSERT_NO_FATAL_FAILURE(ShowPage());
    site->notices.clear();
    Choose(9144, 0);  // Y on X's axis: Y moves on
    EXPECT_EQ(Selection(9144), 1);
    Choose(9143, 3);  // X on the last axis
    Choose(9144, 3);  // Y on it too: Y moves back
    EXPECT_EQ(Selection(9144), 2);
    // Each of the three choices is relayed. The last carries wParam 4 and lParam 3, matching X on
    // index 3 and Y on index 2 when counted from one.
    const std::vector<Notice> axes = Relays(WM_INTERACTIVE_VECTORAXES);
    ASSERT_EQ(axes.size(), 3u);
    EXPECT_EQ(axes.back().wParam, 4u);
    EXPECT_EQ(axes.back().lParam, 3);
}

TEST_F(Main2DPage, StoredAxisNamesFillBothListsAndAClashMovesTheOtherList) {
    ASSERT_NE(StoreTest(), nullptr);
    const char* names[] = {"A", "B", "C", "D"};
    // The names A to D go into the store for axes 1 to 4 before the page is made.
    for (uint32_t axis = 1; axis <= 4; ++axis)
        ASSERT_EQ(StoreTest()->inject_string(1, axis, SETTING_AXIS_NAME, names[axis - 1], -1), 0);
    ASSERT_NO_FATAL_FAILURE(ShowPage());
    const std::vector<std::string> expected = {"A", "B", "C", "D"};
    EXPECT_EQ(Entries(9143), expected);
    EXPECT_EQ(Entries(9144), expected);
    // shown returns the text of the selected entry, so the clash rule is checked by name rather
    // than by index.
    auto shown = [this](int list) { return Entries(list).at(static_cast<std::size_t>(Selection(list))); };
    EXPECT_EQ(shown(9143), "A");
    EXPECT_EQ(shown(9144), "B");
    Choose(9144, 0);  // Y on "A" too
    EXPECT_EQ(shown(9144), "B");
    Choose(9143, 3);
    Choose(9144, 3);  // Y on "D", where X is
    EXPECT_EQ(shown(9144), "C");
}

TEST_F(Main2DPage, ChoosingAVectorSpaceRelaysItThenClearsThePlots) {
    ASSERT_NO_FATAL_FAILURE(ShowPage());
    site->notices.clear();
    Choose(9237, 1);
    // Messages gives every notice in order. The vector-space relay must be followed immediately by
    // the clear-plots relay, with nothing between them.
    const std::vector<UINT> messages = site->Messages();
    const auto space = std::find(messages.begin(), messages.end(), WM_INTERACTIVE_VECTORSPACE);
    ASSERT_NE(space, messages.end());
    ASSERT_NE(space + 1, messages.end());
    EXPECT_EQ(*(space + 1), WM_INTERACTIVE_CLEARPLOTS);
    // Index 1 is relayed as 0x12, one past kSpaceOne's 0x11.
    EXPECT_EQ(Relays(WM_INTERACTIVE_VECTORSPACE).at(0).wParam, 0x12u);
}

TEST_F(Main2DPage, FunctionalitiesSetTheirLabelsRangesAndModeList) {
    ASSERT_NO_FATAL_FAILURE(ShowPage());
    site->notices.clear();
    // Index 1 is the arc: radius and start-angle labels, the angle in degrees, a default radius of
    // 5000, revolutions enabled and the mode list disabled.
    Choose(9145, 1);
    EXPECT_EQ(testsupport::clipped_texts(page_), std::vector<std::string>{}) << "the arc's labels show whole";
    EXPECT_EQ(Text(9155), "Radius");
    EXPECT_EQ(Text(9156), "Start angle");
    EXPECT_EQ(Text(9189), "degrees");
    EXPECT_EQ(Value(9151), 5000.0);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page_, 9153)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page_, 9007)));
    // Other velocity units leave the start angle in degrees.
    Choose(9006, 1);
    EXPECT_EQ(Text(9189), "degrees") << "after the velocity units changed";
    Choose(9006, 0);
    Choose(9145, 2);
    EXPECT_EQ(testsupport::clipped_texts(page_), std::vector<std::string>{}) << "the contour's labels show whole";
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page_, 9151)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page_, 9153)));
    // The contour keeps the arc's disabled fields as they were, the angle's unit with them.
    EXPECT_EQ(Text(9156), "Start angle");
    EXPECT_EQ(Text(9189), "degrees");
    // Back on the straight line, the position label and counts return, the mode list is enabled
    // again and revolutions are disabled.
    Choose(9145, 0);
    EXPECT_EQ(Text(9155), "X axis position");
    EXPECT_EQ(Text(9189), "counts");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page_, 9007)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page_, 9153)));
    // One move-type relay is sent per choice of 9145: arc first with 1, contour second, line last
    // with 0.
    const std::vector<Notice> types = Relays(WM_INTERACTIVE_MOVETYPE);
    ASSERT_EQ(types.size(), 3u);
    EXPECT_EQ(types[0].wParam, 1u);
    EXPECT_EQ(types[2].wParam, 0u);
}

// Each functionality chosen from the list, as a user chooses it, leaves the page showing what
// it shows when it is painted whole: no label paints over a neighbour (a unit text once
// wiped out the start of "Applies..."), and the revolutions' spin buttons show their state.
TEST_F(Main2DPage, EachFunctionalityChosenShowsThePageAsItPaintsWhole) {
    ASSERT_NO_FATAL_FAILURE(ShowPage());
    ASSERT_NO_FATAL_FAILURE(Activate(kMainView));
    // The list is opened by a real click at its centre, so the selection change travels the same
    // path a user's does.
    HWND list = GetDlgItem(page_, 9145);
    RECT r{};
    GetWindowRect(list, &r);
    for (int choice : {1, 2, 1, 0}) {
        plat::user::move_pointer((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        plat::user::click();
        plat::user::pump_until_idle();
        // Arrow keys step from the current selection toward the target one entry at a time; going
        // from 2 to 0 takes two VK_UP taps. Return then closes the list on that entry.
        for (int from = Selection(9145); from != choice; from += choice > from ? 1 : -1)
            plat::user::tap_key(choice > from ? VK_DOWN : VK_UP);
        plat::user::tap_key(VK_RETURN);
        plat::user::pump_until_idle();
        ASSERT_EQ(Selection(9145), choice);
        // shown is the page as the change alone painted it. whole is the page after a full
        // invalidate and erase of it, its children and its frame.
        const plat::gdi::Image shown = plat::gdi::render_window(page_);
        RedrawWindow(page_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
        plat::user::pump_until_idle();
        const plat::gdi::Image whole = plat::gdi::render_window(page_);
        ASSERT_EQ(shown.width, whole.width);
        ASSERT_EQ(shown.height, whole.height);
        // differs starts inverted, with right at -1, and grows to the bounding box of every pixel
        // that differs. A right still at -1 means the two images match.
        RECT differs{shown.width, shown.height, -1, -1};
        for (int y = 0; y < shown.height; ++y)
            for (int x = 0; x < shown.width; ++x)
                if (shown.at(x, y) != whole.at(x, y)) {
                    differs = {std::min<LONG>(differs.left, x), std::min<LONG>(differs.top, y),
                               std::max<LONG>(differs.right, x + 1), std::max<LONG>(differs.bottom, y + 1)};
                }
        EXPECT_EQ(differs.right, -1) << "functionality " << choice << ": the page differs from its whole painting in ("
                                     << differs.left << ", " << differs.top << ") - (" << differs.right << ", "
                                     << differs.bottom << ")";
        // The picture name carries the choice index, and the picture is written only when
        // QV_PAGE_PNG_DIR is set.
        Picture(("2d-main-functionality-" + std::to_string(choice)).c_str());
    }
}

TEST_F(Main2DPage, RevolutionsReadTheLimitsInRpmWithoutSavingTheUnit) {
    ASSERT_NO_FATAL_FAILURE(ShowPage());
    ASSERT_NE(StoreTest(), nullptr);
    // Clearing the journal leaves only the store calls caused by choosing revolutions. rfind(...,
    // 0) == 0 tests whether a line begins with "Save(".
    StoreTest()->journal_clear();
    Choose(9006, 1);
    for (uint32_t i = 0; i < StoreTest()->journal_size(); ++i) {
        char line[256] = {};
        StoreTest()->journal_line(i, line, sizeof line);
        EXPECT_NE(std::string(line).rfind("Save(", 0), 0u) << line;
    }
    EXPECT_EQ(Text(9174), "rpm");
    // Velocity now shows rpm and the two acceleration labels 9175 and 9177 show rps/s.
    EXPECT_EQ(Text(9175), "rps/s");
    EXPECT_EQ(Text(9177), "rps/s");
    EXPECT_EQ(Text(9188), "counts");  // positions stay in counts
    uint32_t unit = 99;
    // Reading axis 1's velocity units from the store gives 1, the revolutions index, even though
    // no Save call was journaled.
    EXPECT_EQ(qvmcinit::get_u32(1, 1, SETTING_VELOCITY_UNITS, &unit), 0);
    EXPECT_EQ(unit, 1u);
    ASSERT_FALSE(Relays(WM_INTERACTIVE_VELUNITS).empty());
    // The last velocity-units relay carries 0 in its wParam.
    EXPECT_EQ(static_cast<int32_t>(Relays(WM_INTERACTIVE_VELUNITS).back().wParam), 0);
}

TEST_F(Main2DPage, ApplyOfAStraightLineRelaysTheMoveParametersAndTheBoardGetsTheTarget) {
    // board_ is set only by QuietBoard, which this test does not call, so the board is fetched
    // directly.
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
    // The relay's wParam is read as the address of the InteractiveMoveParams. velocityUnits is 1.0
    // with counts chosen, and velocity equals the Main page's 9008.
    const auto* sent = reinterpret_cast<const InteractiveMoveParams*>(params[0].wParam);
    EXPECT_EQ(sent->velocityUnits, 1.0);
    EXPECT_EQ(sent->velocity, Value(9008));
    EXPECT_FALSE(board->packet_log().empty());
    // Apply by Alt+A leaves the focus on 9154, the button the other tests click to apply.
    EXPECT_EQ(GetFocus(), GetDlgItem(page_, 9154));
    Advance(100);
    Picture("2d-main-applied");
}

TEST_F(Main2DPage, AnArcIsAppliedAndARadiusTheBoardRefusesIsReportedWithoutRelaying) {
    ASSERT_NO_FATAL_FAILURE(ShowPage());
    ASSERT_NE(SimBoard(), nullptr);
    // An arc starting at 90 degrees with 2 revolutions at the default radius of 5000 applies with
    // one relay and no message box.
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
    // The refusal shows one error box containing -70078 and sends no move-parameter relay.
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
    // After one poll the Main display holds -70072, 9089 is shown and 9090 is hidden.
    Advance(100);
    EXPECT_EQ(State(displays_[0]).shownError, -70072);
    EXPECT_TRUE(Shown(9089));
    EXPECT_FALSE(Shown(9090));
    Picture("2d-main-power-up");
}

// Command words of the Main page's Apply, picked from the log by Main2DApplyCommands.
constexpr uint16_t kMain2DConfigureCommand = 280;
constexpr uint16_t kMain2DOpModeCommand = 35;
constexpr uint16_t kMain2DVelocityCommand = 391;
constexpr uint16_t kMain2DAccelerationCommand = 379;
constexpr uint16_t kMain2DArcCommand = 290;
constexpr uint16_t kMain2DLineCommand = 378;

// The commands of Apply the board received, in order.
std::vector<uint16_t> Main2DApplyCommands(sim::Board* board) {
    // Log order is kept, and packets with any other command are skipped.
    std::vector<uint16_t> found;
    for (const sim::PacketRecord& p : board->packet_log())
        for (uint16_t c : {kMain2DConfigureCommand, kMain2DOpModeCommand, kMain2DVelocityCommand,
                           kMain2DAccelerationCommand, kMain2DArcCommand, kMain2DLineCommand})
            if (p.command() == c) found.push_back(c);
    return found;
}

TEST_F(Main2DPage, AnArcGoesAfterTheSpaceModeAndVelocitiesAndTheSpaceReturnsToItsStart) {
    ASSERT_NO_FATAL_FAILURE(QuietBoard());
    ASSERT_NO_FATAL_FAILURE(ShowPage());
    Choose(9145, 1);
    Type(9151, 5000);
    Type(9152, 90);
    Type(9153, 2);
    board_->clear_logs();
    Click(9154);
    // The arc's Apply sends the configuration, the operating mode, the velocity and two
    // accelerations, and only then the arc.
    EXPECT_EQ(Main2DApplyCommands(board_),
              (std::vector<uint16_t>{kMain2DConfigureCommand, kMain2DOpModeCommand, kMain2DVelocityCommand,
                                     kMain2DAccelerationCommand, kMain2DAccelerationCommand, kMain2DArcCommand}));
    // There is one operating-mode packet, addressed to kSpaceOne (low byte 0x11) and holding 0 in
    // word 2.
    const auto mode = Packets(board_, kMain2DOpModeCommand);
    ASSERT_EQ(mode.size(), 1u);
    EXPECT_EQ(mode[0][0] & 0xFF, 0x11);
    EXPECT_EQ(mode[0][2], 0);
    const auto arcs = Packets(board_, kMain2DArcCommand);
    ASSERT_EQ(arcs.size(), 1u);
    const std::vector<uint16_t>& arc = arcs[0];
    // Worked trace of the arc words after the two header words. Radius 5000 gives words 0, 5000.
    // Start 90 divided by 45/65536 is 131072 = 2·65536, giving words 2, 0. Two revolutions are 720
    // degrees, 1048576 = 16·65536, giving words 16, 0.
    EXPECT_EQ(arc[0] & 0xFF, 0x11);
    // Radius 5000, pitch and yaw 0, start 90 and travel 720 degrees in units of 45/65536
    // degree, 32 bits each, high word first; the host's input vector.
    EXPECT_EQ(std::vector<uint16_t>(arc.begin() + 2, arc.end() - 1),
              (std::vector<uint16_t>{0, 5000, 0, 0, 0, 0, 2, 0, 16, 0}));
    // The last word, left out of the compared span, has 0xFF in its high byte.
    EXPECT_EQ(arc.back() >> 8, 0xFF);

    // Polls run until the space has been more than 1000 counts from the origin on either axis and
    // the complete bit 0x0002 is set, for at most 600 polls. Two full turns end where they began,
    // near 0.
    ASSERT_EQ(Exec(k2DCommands.start), S_OK);
    bool away = false;
    uint16_t complete = 0;
    for (int i = 0; i < 600 && !(away && (complete & 0x0002)); ++i) {
        Advance(100);
        int32_t x = 0, y = 0, z = 0;
        ASSERT_EQ(qvmcdrev::drev_read_vs_pos_rtn(1, 0x11, &x, &y, &z), 0);
        away = away || std::abs(x) > 1000 || std::abs(y) > 1000;
        ASSERT_EQ(qvmcdrev::drev_read_trajectory_status_rtn(1, 0x10, 3, &complete), 0);
    }
    EXPECT_TRUE(away);
    EXPECT_TRUE(complete & 0x0002);
    Advance(1000);  // the stored gains bring the axes onto the end point
    // Axes 1 and 2 must end within one count of 0.
    for (int32_t axis : {1, 2}) {
        int32_t position = -1;
        ASSERT_EQ(qvmcdrev::drev_read_pos_rtn(1, axis, &position), 0);
        EXPECT_LE(std::abs(position), 1) << axis;
    }
}

TEST_F(Main2DPage, AConfigurationTheBoardRefusesIsShownWithTheLibrarysTextAndNothingElseIsSent) {
    ASSERT_NO_FATAL_FAILURE(QuietBoard());
    ASSERT_NO_FATAL_FAILURE(ShowPage());
    Type(9151, 10000);
    board_->clear_logs();
    site->notices.clear();
    plat::user::reset_answers();
    // One IDOK answer is queued for the error box that the refused configuration raises.
    plat::user::answer_next_message_box(IDOK);
    // The configuration, Apply's first packet, meets a packet error on the board.
    board_->inject_packet_error();
    Click(9154);
    const auto boxes = plat::user::shown_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Motion Interactive Error");
    // The box text is exactly the library's text for -70008 and also contains the number itself.
    EXPECT_EQ(boxes[0].text, MotionErrorText(-70008));
    EXPECT_NE(boxes[0].text.find("-70008"), std::string::npos) << boxes[0].text;
    EXPECT_TRUE(Relays(WM_INTERACTIVE_MOVEPARAMS).empty());
    // Every Apply command that reached the log is the configuration, so nothing after it was sent.
    for (uint16_t command : Main2DApplyCommands(board_)) EXPECT_EQ(command, kMain2DConfigureCommand);
}

// One stored board type and what the Main page must offer for it: the number of vector spaces, the
// number of functionalities, and whether the space list is enabled.
struct Main2DBoardTypeCase {
    uint32_t type;
    std::size_t spaces, functions;
    bool spaceChoice;
};

class Main2DBoardTypes : public Main2DPage, public ::testing::WithParamInterface<Main2DBoardTypeCase> {};

TEST_P(Main2DBoardTypes, TheStoredBoardTypeSetsTheSpacesAndFunctionalities) {
    const Main2DBoardTypeCase& c = GetParam();
    ASSERT_NE(StoreTest(), nullptr);
    // The board type goes into the store before the page is made, so the lists are filled for it.
    ASSERT_EQ(StoreTest()->inject_u32(1, 0, SETTING_BOARD_TYPE, c.type, -1), 0);
    ASSERT_NO_FATAL_FAILURE(ShowPage());
    const std::vector<std::string> spaces = Entries(9237);
    EXPECT_EQ(spaces.size(), c.spaces);
    // Only type 8 expects a fourth space, which must be named "Vector Space 4".
    if (c.spaces == 4) {
        EXPECT_EQ(spaces[3], "Vector Space 4");
    }
    EXPECT_EQ(Enabled(9237), c.spaceChoice);
    const std::vector<std::string> functions = Entries(9145);
    EXPECT_EQ(functions.size(), c.functions);
    // "Contouring Mode" appears once where three functionalities are expected. Type 6, with two,
    // lacks it.
    EXPECT_EQ(std::count(functions.begin(), functions.end(), "Contouring Mode"), c.functions == 3 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Types, Main2DBoardTypes,
                         ::testing::Values(Main2DBoardTypeCase{8, 4, 3, true}, Main2DBoardTypeCase{6, 3, 2, true},
                                           Main2DBoardTypeCase{3, 3, 3, false}, Main2DBoardTypeCase{4, 3, 3, false},
                                           Main2DBoardTypeCase{5, 3, 3, false}, Main2DBoardTypeCase{1, 3, 3, true}),
                         [](const auto& info) { return "type" + std::to_string(info.param.type); });

class Main2DLimitedTypes : public Main2DPage, public ::testing::WithParamInterface<uint32_t> {};

// These types keep the three entries: the first a straight line, the second shows the
// contour's text with the position and revolution rows off yet applies an arc, the third
// leaves the rows and shows no text.
TEST_P(Main2DLimitedTypes, TheSecondEntryAppliesAnArcWhoseRadiusTheLibraryRefuses) {
    ASSERT_NO_FATAL_FAILURE(QuietBoard());
    // The board type is stored after QuietBoard and before the page is made.
    ASSERT_EQ(StoreTest()->inject_u32(1, 0, SETTING_BOARD_TYPE, GetParam(), -1), 0);
    ASSERT_NO_FATAL_FAILURE(ShowPage());
    EXPECT_TRUE(Enabled(9151));
    EXPECT_FALSE(Enabled(9153));
    EXPECT_EQ(Text(9180), "Configures a 2-D vector space using the X and Y axes and does a straight line move");
    Choose(9145, 1);
    // On these types, entry 1 disables 9151 as well, and 9180 begins with the contoured-move text.
    EXPECT_FALSE(Enabled(9151));
    EXPECT_FALSE(Enabled(9153));
    EXPECT_EQ(Text(9180).rfind("Configures a 2-D vector space using the X and Y axes and does a contoured move", 0), 0u);
    board_->clear_logs();
    site->notices.clear();
    plat::user::reset_answers();
    plat::user::answer_next_message_box(IDOK);
    // Applying entry 1 ends in one error box with -70078, with neither an arc packet on the board
    // nor a move-parameter relay.
    Click(9154);
    const auto boxes = plat::user::shown_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find("-70078"), std::string::npos) << boxes[0].text;
    EXPECT_TRUE(Packets(board_, kMain2DArcCommand).empty());
    EXPECT_TRUE(Relays(WM_INTERACTIVE_MOVEPARAMS).empty());
    Choose(9145, 2);
    EXPECT_EQ(Text(9180), "");
    EXPECT_FALSE(Enabled(9151));
}

INSTANTIATE_TEST_SUITE_P(Types, Main2DLimitedTypes, ::testing::Values(3u, 4u, 5u),
                         [](const auto& info) { return "type" + std::to_string(info.param); });

TEST_F(Main2DPage, ErrorDetailsShowsTheCodeThenTheHealthyLookUntilTheNextPoll) {
    ASSERT_NO_FATAL_FAILURE(ShowPageWithAnError());
    // Seen records, from inside the dialog hook, whether a dialog appeared and what its title was.
    struct Seen {
        bool shown = false;
        std::string title;
    } seen;
    // The hook receives &seen as its context, reads the dialog's title and presses OK itself, so
    // Click(9089) can return. The hook is removed right after the click.
    display_hooks_->when_dialog_shown(
        [](HWND dialog, void* context) {
            auto* s = static_cast<Seen*>(context);
            s->shown = true;
            char title[128] = {};
            GetWindowTextA(dialog, title, sizeof title);
            s->title = title;
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        },
        &seen);
    Click(9089);
    display_hooks_->when_dialog_shown(nullptr, nullptr);
    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(seen.title, "Error Description");
    // Once the details are closed, the page shows the healthy look, 9090 in place of 9089, until
    // the next poll finds the power-up error again.
    EXPECT_FALSE(Shown(9089));
    EXPECT_TRUE(Shown(9090));
    Advance(100);  // the board is still in its power-up state
    EXPECT_TRUE(Shown(9089));
    EXPECT_FALSE(Shown(9090));
    // The power-up state is cleared at the end of the test.
    board_->set_power_up_reset(false);
}

// The explorer goes to another node while the details are open (its frame is not the
// dialog's owner when another window was active): the page and its display are gone when
// the dialog ends, and nothing of them is touched after.
TEST_F(Main2DPage, ErrorDetailsEndedAfterThePageWentLeavesThePageAlone) {
    ASSERT_NO_FATAL_FAILURE(ShowPageWithAnError());
    // seen holds the explorer and the page. LeaveThenOk is installed as the dialog hook with &seen
    // as its context.
    testsupport::PageLeftDuringDialog seen{explorer.get(), page_};
    display_hooks_->when_dialog_shown(testsupport::PageLeftDuringDialog::LeaveThenOk, &seen);
    Click(9089);
    display_hooks_->when_dialog_shown(nullptr, nullptr);
    EXPECT_TRUE(seen.page_gone);
    plat::user::pump_until_idle();
    // After pumping, the item has no live display left.
    EXPECT_EQ(display_hooks_->live_displays(), 0u);
    board_->set_power_up_reset(false);
}

}  // namespace
}  // namespace qvmcinteractivetest
