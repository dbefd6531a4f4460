// The message boxes of the interactive pages, through the explorer host on the default
// machine: the user goes to another node while a box of a page is up, and the explorer takes
// the page down, object and all, before the box is answered. Nothing of the page is touched
// once the box returns (the sanitizer build sees any touch of the freed page).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display_fixture.h"
#include "plot_graph.h"
#include "sim/board.h"
#include "win32/ui_testing.h"
#include "win32/user_testing.h"

namespace qvmcinteractivetest {
namespace {

class PageBoxes : public InteractiveDisplays {
protected:
    void TearDown() override {
        if (board_) board_->set_power_up_reset(false);
        display_hooks_->refuse_dialogs(false);
        plat::user::reset_answers();
        InteractiveDisplays::TearDown();
    }

    sim::Board* board_ = nullptr;
};

// How a page comes to show its box.
enum class BoxCause {
    BoardInPowerUp,  // the board refuses the page's command: the motion error box
    NoDialog,        // Set Graph Ranges cannot be created: "Dialog box could not be created!"
};

TEST_F(PageBoxes, ABoxAnsweredAfterThePageWentLeavesThePageAlone) {
    struct Case {
        const char* what;
        const GUID* node;
        std::size_t view;
        int control;  // the button clicked, or the graph whose menu is used
        BoxCause cause;
    };
    constexpr UINT kSetRangeCommand = 32772;  // of each plot page's graph menu
    const Case cases[] = {
        {"per-axis Main: Apply", &KXS_CLASS_SERVO_AXIS, 0, 9051, BoxCause::BoardInPowerUp},
        {"per-axis Main: Reset Position", &KXS_CLASS_SERVO_AXIS, 0, 9044, BoxCause::BoardInPowerUp},
        {"per-axis Advanced: Apply", &KXS_CLASS_SERVO_AXIS, 1, 9043, BoxCause::BoardInPowerUp},
        {"per-axis Advanced: Override", &KXS_CLASS_SERVO_AXIS, 1, 9085, BoxCause::BoardInPowerUp},
        {"per-axis Plots: Set Range", &KXS_CLASS_SERVO_AXIS, 2, 9244, BoxCause::NoDialog},
        {"2-D Main: Apply", &KXS_CLASS_VECTOR_SPACE, 0, 9154, BoxCause::BoardInPowerUp},
        {"2-D Advanced: Apply", &KXS_CLASS_VECTOR_SPACE, 1, 9051, BoxCause::BoardInPowerUp},
        {"2-D Advanced: Override", &KXS_CLASS_VECTOR_SPACE, 1, 9085, BoxCause::BoardInPowerUp},
        {"2-D Advanced: Reset Position", &KXS_CLASS_VECTOR_SPACE, 1, 9044, BoxCause::BoardInPowerUp},
        {"2-D Position Plot: Set Range", &KXS_CLASS_VECTOR_SPACE, 2, 9141, BoxCause::NoDialog},
        {"Misc. Plots: Set Range", &KXS_CLASS_VECTOR_SPACE, 3, 9160, BoxCause::NoDialog},
    };
    board_ = SimBoard();
    ASSERT_NE(board_, nullptr);
    ShowWindow(explorer->window(), SW_SHOW);
    MoveWindow(explorer->window(), 0, 0, 860, 640, TRUE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<HWND> displays = Show(Node(*c.node));
        ASSERT_GT(displays.size(), c.view);
        ASSERT_EQ(explorer->activate_view(c.view), S_OK);
        plat::user::pump_until_idle();
        const HWND page = State(displays[c.view]).page;
        ASSERT_TRUE(IsWindow(page));
        const HWND control = GetDlgItem(page, c.control);
        ASSERT_NE(control, nullptr);
        plat::user::reset_answers();

        testsupport::PageLeftDuringDialog seen{explorer.get(), page};
        seen.LeaveDuringNextMessageBox();
        if (c.cause == BoxCause::BoardInPowerUp) {
            board_->set_power_up_reset(true);
            SendMessageA(page, WM_COMMAND, MAKEWPARAM(c.control, BN_CLICKED), reinterpret_cast<LPARAM>(control));
        } else {
            display_hooks_->refuse_dialogs(true);
            PlotGraph(page, c.control).RightClick(kSetRangeCommand);
        }
        plat::user::pump_until_idle();
        board_->set_power_up_reset(false);
        display_hooks_->refuse_dialogs(false);

        EXPECT_TRUE(seen.left) << "the box was shown";
        EXPECT_TRUE(seen.page_gone);
        EXPECT_EQ(display_hooks_->live_displays(), 0u);
        const auto boxes = plat::user::shown_message_boxes();
        ASSERT_EQ(boxes.size(), 1u) << "one box, nothing shown after it";
        EXPECT_EQ(boxes[0].owner, page);
    }
}

}  // namespace
}  // namespace qvmcinteractivetest
