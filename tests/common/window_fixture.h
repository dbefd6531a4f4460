// A fixture for the utility library's window objects: manual time, the standard controls,
// a top-level parent at (100, 100) on the screen, the test program's page dialog, and
// checks that no window, handle, procedure slot, GDI object or paint buffer outlives a test.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "comctl/commctrl.h"
#include "common/qvwnd.h"
#include "core/clock.h"
#include "gdi/gdi_testing.h"
#include "win32/handles.h"
#include "win32/modules.h"
#include "win32/user_testing.h"

class QvWindowTest : public ::testing::Test {
protected:
    static constexpr int kPageId = 400;

    void SetUp() override {
        plat::Clock::use_manual_time(10'000'000);
        InitCommonControls();
        GetDesktopWindow();
        handles_before_ = plat::handles().size();
        windows_before_ = plat::user::live_windows();
        slots_before_ = ATL::AtlWindowSlotsInUse();
        objects_before_ = plat::gdi::live_objects();
        parent_ = CreateWindowExA(0, "Static", "", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 100, 100, 700, 500,
                                  nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(parent_, nullptr);
    }
    void TearDown() override {
        if (IsWindow(parent_)) DestroyWindow(parent_);
        plat::user::pump_until_idle();
        plat::user::clear_message_logs();
        plat::gdi::set_screen_bits(32);
        EXPECT_EQ(plat::user::live_windows(), windows_before_) << "windows left";
        EXPECT_EQ(ATL::AtlWindowSlotsInUse(), slots_before_) << "procedure slots left";
        EXPECT_EQ(plat::handles().size(), handles_before_) << "handles left";
        EXPECT_EQ(plat::gdi::live_objects(), objects_before_) << "GDI objects left";
        EXPECT_EQ(CqvPaintBufferMap::Instance().FindForCurrentThread(), nullptr) << "paint buffer left";
    }

    // The page dialog inside the parent at (0, 0), told nothing by its procedure but the
    // messages that `dialog_proc` keeps.
    HWND page(DLGPROC dialog_proc = nullptr) {
        return CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kPageId), parent_,
                                  dialog_proc ? dialog_proc : [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; },
                                  0);
    }

    // The centre of a window in screen coordinates.
    static POINT centre(HWND hwnd) {
        RECT r{};
        GetWindowRect(hwnd, &r);
        return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }

    HWND parent_ = nullptr;
    std::size_t handles_before_ = 0, windows_before_ = 0, slots_before_ = 0, objects_before_ = 0;
};
