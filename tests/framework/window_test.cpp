// The framework's views in the explorer's main window: the test plug-in's folder shows its
// start page and its plain view as tabs; the page takes no right click.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../support/saved_picture.h"
#include "core/clock.h"
#include "explorer/explorer.h"
#include "explorer/html/htmlview.h"
#include "explorer/kxs_testing.h"
#include "explorer/window/explorer_host_model.h"
#include "gdi/gdi_testing.h"
#include "plugin/framework_plugin.h"
#include "settings/test_api.h"
#include "win32/modules.h"
#include "win32/ui_testing.h"
#include "win32/user_testing.h"

namespace {

using namespace plat::explorer;

class FrameworkInTheWindow : public ::testing::Test {
protected:
    void SetUp() override {
        store_ = LoadLibraryA("QVMCInit.dll");
        ASSERT_NE(store_, nullptr);
        auto get = reinterpret_cast<const QvmcInitTestApi* (*)(void)>(GetProcAddress(store_, "qvmcInitTestInterface"));
        ASSERT_NE(get, nullptr);
        ASSERT_EQ(get()->use_database(":memory:"), QVMCINIT_OK);
        plat::Clock::use_manual_time(plat::Clock::now() + 1'000'000);
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        kxs::testing::reset();
        windows_before_ = plat::user::live_windows();
        kxhost::Explorer::Options options;
        options.plugins = std::vector<std::string>{"KxFrameworkTestPlugin.kxx"};
        ASSERT_EQ(kxhost::Explorer::create(options, &host_), S_OK);
        model_ = std::make_unique<HostModel>(*host_);
        plat::user::move_pointer(0, 0);
        frame_ = create_explorer_window(model_.get(), "Explorer", 10, 10, 760, 480);
        ASSERT_NE(frame_, nullptr);
        model_->frame = frame_;
        ShowWindow(frame_, SW_SHOW);
        plat::user::pump_until_idle();
        ASSERT_TRUE(explorer_parts(frame_, &parts_));
    }
    void TearDown() override {
        if (IsWindow(frame_)) DestroyWindow(frame_);
        plat::user::pump_until_idle();
        model_.reset();
        host_.reset();
        plat::user::reset_answers();
        EXPECT_EQ(plat::user::live_windows(), windows_before_) << "windows left";
        kxs::testing::reset();
        CoUninitialize();
        if (store_) FreeLibrary(store_);
        plat::Clock::use_real_time();
    }

    std::unique_ptr<kxhost::Explorer> host_;
    std::unique_ptr<HostModel> model_;
    HWND frame_ = nullptr;
    ExplorerParts parts_{};
    HMODULE store_ = nullptr;
    std::size_t windows_before_ = 0;
};

TEST_F(FrameworkInTheWindow, TheFoldersStartPageShowsInItsTabAndTakesNoRightClick) {
    ASSERT_TRUE(explorer_select_path(frame_, "Interactive"));
    plat::user::pump_until_idle();
    ASSERT_EQ(tabs_count(parts_.tabs), 2);
    std::vector<kxhost::ViewInfo> views = host_->views();
    ASSERT_EQ(views.size(), 2u);
    HWND display = views[0].display;
    ASSERT_TRUE(IsWindow(display));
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
    POINT at{60, 60};
    ClientToScreen(document, &at);
    plat::user::move_pointer(at.x, at.y);
    plat::user::pump_until_idle();
    plat::user::answer_next_menu(0);
    plat::user::click(plat::display::Button::Right);
    plat::user::pump_until_idle();
    EXPECT_TRUE(plat::user::shown_menus().empty());
}

}  // namespace
