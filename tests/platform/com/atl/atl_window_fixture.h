// A fixture for window objects: manual time, a top-level parent window, and checks that no
// window, handle or procedure slot outlives a test.
#pragma once

#include <gtest/gtest.h>

#include "com/atl/atlwin.h"
#include "comctl/commctrl.h"
#include "core/clock.h"
#include "win32/handles.h"
#include "win32/user_testing.h"

// Counts of handles, windows and window-procedure slots are taken in SetUp. TearDown checks them
// again after destroying the parent.
class AtlWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::Clock::use_manual_time(10'000'000);
        InitCommonControls();  // the standard controls' classes
        // The desktop window is fetched before the counts are taken, so anything it brings into
        // being is part of the baseline and not counted as left over.
        GetDesktopWindow();
        handles_before_ = plat::handles().size();
        windows_before_ = plat::user::live_windows();
        slots_before_ = ATL::AtlWindowSlotsInUse();
        // The parent is made after the counts, so TearDown must destroy it before comparing them.
        parent_ = CreateWindowExA(0, "Static", "", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300, nullptr, nullptr,
                                  nullptr, nullptr);
        ASSERT_NE(parent_, nullptr);
    }
    void TearDown() override {
        // A test may already have destroyed the parent. Pumping lets queued destruction finish
        // before the windows are counted.
        if (IsWindow(parent_)) DestroyWindow(parent_);
        plat::user::pump_until_idle();
        EXPECT_EQ(plat::user::live_windows(), windows_before_) << "windows left";
        EXPECT_EQ(ATL::AtlWindowSlotsInUse(), slots_before_) << "procedure slots left";
        EXPECT_EQ(plat::handles().size(), handles_before_) << "handles left";
    }

    HWND button(const char* text = "Go", int id = 7) {
        // The child id travels in the HMENU argument, as the platform's child-window convention
        // requires.
        return CreateWindowExA(0, "Button", text, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 10, 10, 80, 24, parent_,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    }
    static std::string text_of(HWND hwnd) {
        char buffer[64] = {};
        // Text longer than 63 characters is cut off, so the buffer stays terminated.
        GetWindowTextA(hwnd, buffer, sizeof buffer);
        return buffer;
    }

    HWND parent_ = nullptr;
    std::size_t handles_before_ = 0, windows_before_ = 0, slots_before_ = 0;
};
