// Each per-axis item of board 1 through the explorer host: its Main, Advanced and Plots pages
// start on the item's own axis, and its toolbar's Start moves that axis and no other; the
// list on its Main page still chooses another axis, which the commands then follow. A Start
// whose Apply fails says so once.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "axis_page_fixture.h"
#include "win32/ui_testing.h"

namespace qvmcinteractivetest {
namespace {

constexpr int kAxisList = 9012;
constexpr std::uint16_t kAxisItemsStartCommand = 21;
constexpr int kVelocity = 9008, kAcceleration = 9049, kDeceleration = 9050, kTarget = 9002;

class AxisItems : public AxisPages {
protected:
    // The axis the Main page's list shows chosen (its entry's item data).
    LPARAM ChosenAxis() {
        const auto at = SendDlgItemMessageA(main_, kAxisList, CB_GETCURSEL, 0, 0);
        return at < 0 ? -1 : SendDlgItemMessageA(main_, kAxisList, CB_GETITEMDATA, static_cast<WPARAM>(at), 0);
    }
    std::array<std::int32_t, 4> Positions() {
        return {Position(1), Position(2), Position(3), Position(4)};
    }
    // A move typed on the Main page and started from the toolbar, followed to its end.
    void MoveFromTheToolbar(std::int32_t target) {
        UseMain();
        Type(kVelocity, "40000");
        Type(kAcceleration, "400000");
        Type(kDeceleration, "400000");
        Type(kTarget, std::to_string(target));
        ASSERT_EQ(Toolbar(shownAxis_, kPerAxisCommands.start), S_OK);
        Run(1500);
    }
};

TEST_F(AxisItems, EachAxisItemsPagesStartOnItsAxisAndItsStartMovesThatAxisAlone) {
    for (int axis = 1; axis <= 4; ++axis) {
        SCOPED_TRACE("Axis " + std::to_string(axis));
        ASSERT_NO_FATAL_FAILURE(ShowAxisItem(static_cast<std::size_t>(axis)));
        ASSERT_EQ(displays_.size(), 3u);
        EXPECT_EQ(ChosenAxis(), axis) << "the Main page";
        EXPECT_EQ(State(displays_[1]).axis, axis) << "the Advanced page";
        EXPECT_EQ(State(displays_[2]).axis, axis) << "the Plots page";

        std::array<std::int32_t, 4> expected = Positions();
        const std::int32_t target = 1000 * axis + 500;
        expected[static_cast<std::size_t>(axis - 1)] = target;
        ASSERT_NO_FATAL_FAILURE(MoveFromTheToolbar(target));
        EXPECT_EQ(Positions(), expected);
    }
}

TEST_F(AxisItems, AnotherAxisChosenOnTheMainPageIsTheOneTheCommandsMove) {
    ASSERT_NO_FATAL_FAILURE(ShowAxisItem(3));
    // Axis 2 chosen in the list of Axis 3's Main page: the other views follow.
    ASSERT_TRUE(SendDlgItemMessageA(main_, kAxisList, CB_SETCURSEL, 1, 0) == 1);
    SendMessageA(main_, WM_COMMAND, MAKEWPARAM(kAxisList, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(GetDlgItem(main_, kAxisList)));
    Pump();
    EXPECT_EQ(State(displays_[1]).axis, 2);
    std::array<std::int32_t, 4> expected = Positions();
    expected[1] = -2500;
    ASSERT_NO_FATAL_FAILURE(MoveFromTheToolbar(-2500));
    EXPECT_EQ(Positions(), expected);
}

TEST_F(AxisItems, AStartWhoseApplyFailsShowsOneBoxOverTheMainWindowAndStartsNothing) {
    const struct {
        const char* what;
        kxhost::NodeId node;
        const GUID& start;
    } items[] = {
        {"Axis 2", Nodes(KXS_CLASS_SERVO_AXIS).at(1), kPerAxisCommands.start},
        {"Vector Space 1", Node(KXS_CLASS_VECTOR_SPACE), k2DCommands.start},
    };
    std::vector<std::string> unanswered;
    plat::user::set_unanswered_handler([&](const std::string& what) { unanswered.push_back(what); });
    for (const auto& item : items) {
        SCOPED_TRACE(item.what);
        // Every view's page made: the Main and the Advanced page each have an Apply.
        displays_ = Show(item.node);
        ASSERT_GE(displays_.size(), 2u);
        const HWND mainPage = State(displays_[0]).page;
        board_->set_power_up_reset(true);
        board_->clear_logs();
        plat::user::reset_answers();
        plat::user::set_unanswered_handler([&](const std::string& what) { unanswered.push_back(what); });
        plat::user::answer_next_message_box(IDOK);
        ASSERT_EQ(Toolbar(item.node, item.start), S_OK);
        Pump();
        const auto boxes = plat::user::shown_message_boxes();
        ASSERT_EQ(boxes.size(), 1u) << "one failure, one box";
        EXPECT_EQ(GetAncestor(boxes[0].owner, GA_ROOT), explorer->window()) << "owned by the main window";
        EXPECT_NE(boxes[0].text.find("-70072"), std::string::npos) << boxes[0].text;
        EXPECT_TRUE(unanswered.empty()) << unanswered.front();
        EXPECT_TRUE(Packets(board_, kAxisItemsStartCommand).empty()) << "nothing started";
        EXPECT_TRUE(IsWindowVisible(GetDlgItem(mainPage, 9089))) << "the Main page offers Error Details";
        board_->set_power_up_reset(false);
    }
}

}  // namespace
}  // namespace qvmcinteractivetest
