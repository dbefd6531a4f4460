// A fixture for the window tests: manual time, a shown top-level parent window at
// (100, 100), and checks that no window, attached object, payload or worker outlives a
// test.
#pragma once

#include <gtest/gtest.h>

#include "core/clock.h"
#include "mfc/afx_testing.h"
#include "mfc/afxwin.h"
#include "win32/handles.h"
#include "win32/user_testing.h"

// TearDown compares each count with the baseline SetUp took, after destroying the parent and
// draining messages, so anything a test leaves behind fails it.
class MfcWindowTest : public ::testing::Test {
protected:
    static constexpr int kParentX = 100, kParentY = 100;

    void SetUp() override {
        // Time runs only when the test moves it, starting from the same point in every test.
        plat::Clock::use_manual_time(10'000'000);
        InitCommonControls();
        GetDesktopWindow();
        plat::user::move_pointer(0, 0);
        // Baselines are taken before the parent exists, so TearDown's comparison also covers the
        // parent's destruction.
        windows_before_ = plat::user::live_windows();
        attached_before_ = AfxAttachedWindows();
        handles_before_ = plat::handles().size();
        parent_ = CreateWindowExA(0, "Static", "", WS_POPUP | WS_VISIBLE, kParentX, kParentY, 500, 400, nullptr,
                                  nullptr, nullptr, nullptr);
        ASSERT_NE(parent_, nullptr);
        plat::user::pump_until_idle();
    }
    void TearDown() override {
        // Held workers are released before running_workers is checked.
        plat::mfc::hold_workers(false);
        if (IsWindow(parent_)) DestroyWindow(parent_);
        plat::user::pump_until_idle();
        EXPECT_EQ(plat::user::live_windows(), windows_before_) << "windows left";
        EXPECT_EQ(AfxAttachedWindows(), attached_before_) << "objects left attached";
        EXPECT_EQ(AfxPendingPayloads(), 0u) << "payloads left";
        EXPECT_EQ(plat::mfc::running_workers(), 0u) << "workers left running";
        EXPECT_EQ(plat::handles().size(), handles_before_) << "handles left";
    }

    // A left click at a window's centre.
    static void click_on(HWND hwnd) {
        // The centre comes from the screen rectangle; pumping until idle means the click has been
        // handled before this returns.
        RECT r{};
        GetWindowRect(hwnd, &r);
        plat::user::move_pointer((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        plat::user::click();
        plat::user::pump_until_idle();
    }

    HWND parent_ = nullptr;
    std::size_t windows_before_ = 0, attached_before_ = 0, handles_before_ = 0;
};
