// GDI tests run on the window-layer fixture and also check that no GDI object outlives a
// test.
#pragma once

#include "gdi/gdi_testing.h"
#include "gdi/wingdi.h"
#include "user_fixture.h"
#include "win32/ui_testing.h"

namespace gditest {

// A memory DC with a fresh colour bitmap of w by h, filled white.
struct Canvas {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    Canvas(int w, int h) {
        HDC screen = GetDC(nullptr);
        dc = CreateCompatibleDC(screen);
        bitmap = CreateCompatibleBitmap(screen, w, h);
        ReleaseDC(nullptr, screen);
        old = SelectObject(dc, bitmap);
        RECT all{0, 0, w, h};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    }
    ~Canvas() {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    COLORREF at(int x, int y) const { return GetPixel(dc, x, y); }
};


class GdiTest : public usertest::UserTest {
protected:
    void SetUp() override {
        usertest::UserTest::SetUp();
        plat::gdi::set_screen_bits(32);
        objects_before_ = plat::gdi::live_objects();
        icons_before_ = plat::user::live_icons();
    }
    void TearDown() override {
        EXPECT_EQ(plat::gdi::live_objects(), objects_before_) << "GDI objects left";
        EXPECT_EQ(plat::user::live_icons(), icons_before_) << "icons left";
        usertest::UserTest::TearDown();
    }

    std::size_t objects_before_ = 0;
    std::size_t icons_before_ = 0;
};

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);

}  // namespace gditest
