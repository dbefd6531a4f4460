// The framework's views in the explorer's main window: the test plug-in's folder shows its
// start page and its plain view as tabs; the page takes no right click.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../support/explorer_fixture.h"
#include "../support/saved_picture.h"
#include "explorer/window/explorer_host_model.h"
#include "win32/ui_testing.h"

namespace {

using namespace plat::explorer;

// Opens the explorer on the test plug-in, then builds a HostModel and a real explorer window over
// it and finds the window's parts. TearDown requires that every window made since BeforeOpen is
// gone.
class FrameworkInTheWindow : public testsupport::ExplorerTest {
protected:
    FrameworkInTheWindow() : ExplorerTest("KxFrameworkTestPlugin.kxx") {}

    // Counted before the explorer opens, so windows made by the open itself must also be destroyed
    // by TearDown.
    void BeforeOpen() override { windows_before_ = plat::user::live_windows(); }
    void AfterOpen() override {
        model_ = std::make_unique<HostModel>(*explorer);
        plat::user::move_pointer(0, 0);
        frame_ = create_explorer_window(model_.get(), "Explorer", 10, 10, 760, 480);
        ASSERT_NE(frame_, nullptr);
        // The model is created before the frame and handed to create_explorer_window, so the frame
        // handle can only be stored on it afterwards.
        model_->frame = frame_;
        ShowWindow(frame_, SW_SHOW);
        plat::user::pump_until_idle();
        ASSERT_TRUE(explorer_parts(frame_, &parts_));
    }
    // The frame is destroyed and its messages pumped before the model it was built over is
    // released. reset_answers drops any canned menu or box answers a test left unused.
    void TearDown() override {
        if (IsWindow(frame_)) DestroyWindow(frame_);
        plat::user::pump_until_idle();
        model_.reset();
        CloseExplorer();
        plat::user::reset_answers();
        EXPECT_EQ(plat::user::live_windows(), windows_before_) << "windows left";
        ExplorerTest::TearDown();
    }

    std::unique_ptr<HostModel> model_;
    HWND frame_ = nullptr;
    ExplorerParts parts_{};
    std::size_t windows_before_ = 0;
};

TEST_F(FrameworkInTheWindow, TheFoldersStartPageShowsInItsTabAndTakesNoRightClick) {
    ASSERT_TRUE(explorer_select_path(frame_, "Interactive"));
    plat::user::pump_until_idle();
    ASSERT_EQ(tabs_count(parts_.tabs), 2);
    std::vector<kxhost::ViewInfo> views = explorer->views();
    ASSERT_EQ(views.size(), 2u);
    HWND display = views[0].display;
    ASSERT_TRUE(IsWindow(display));
    // The display is parented to the tab control, not to a separate view pane.
    EXPECT_EQ(GetParent(display), parts_.tabs);
    EXPECT_TRUE(IsWindowVisible(display));

    const plat::gdi::Image picture = plat::gdi::render_window(frame_);
    EXPECT_FALSE(testsupport::save_picture(picture, "framework_window_start_page.png").empty());
    std::size_t heading = 0;
    for (std::uint32_t px : picture.px) heading += px == 0x1e466c;
    EXPECT_GT(heading, 100u);

    // The page window holds a frame, which holds the HTML view.
    HWND view = GetWindow(GetWindow(GetWindow(display, GW_CHILD), GW_CHILD), GW_CHILD);
    HWND document = plat::html::document_window(view);
    ASSERT_NE(document, nullptr);
    // A point 60,60 inside the HTML document, converted to screen coordinates for the pointer.
    POINT at{60, 60};
    ClientToScreen(document, &at);
    plat::user::move_pointer(at.x, at.y);
    plat::user::pump_until_idle();
    // An answer is queued before the right click, so the click cannot wait on a menu if one opens.
    // The test then requires that no menu was shown.
    plat::user::answer_next_menu(0);
    plat::user::click(plat::display::Button::Right);
    plat::user::pump_until_idle();
    EXPECT_TRUE(plat::user::shown_menus().empty());
}

}  // namespace
