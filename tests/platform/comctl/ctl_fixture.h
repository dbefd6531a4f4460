// A fixture for the controls' tests: manual time, a top-level parent at (100, 100) on the
// screen whose procedure records what its controls tell it, and checks that no window
// or handle outlives a test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comctl/commctrl.h"
#include "core/clock.h"
#include "gdi/gdi_testing.h"
#include "gdi/wingdi.h"
#include "win32/menus.h"
#include "win32/handles.h"
#include "win32/user_testing.h"

namespace ctltest {

// One WM_COMMAND, WM_NOTIFY, WM_HSCROLL or WM_VSCROLL the parent received.
struct Heard {
    // Fields that parent_proc doesn't fill keep these defaults. item stays -1, and the states and
    // point stay zero, except for the list-view and click notifications it unpacks.
    UINT message = 0;
    int id = 0;
    UINT code = 0;
    HWND from = nullptr;
    int item = -1;  // list-view notifications: the row
    UINT new_state = 0, old_state = 0;
    POINT point{};
    int pos = 0;  // scroll messages
    // POINT has no equality operator, so its coordinates are compared one by one.
    bool operator==(const Heard& o) const {
        return message == o.message && id == o.id && code == o.code && from == o.from && item == o.item &&
               new_state == o.new_state && old_state == o.old_state && point.x == o.point.x &&
               point.y == o.point.y && pos == o.pos;
    }
};

// A 16 by 16 icon of one colour (0xRRGGBB) with a transparent one-pixel border.
inline HICON solid_icon(std::uint32_t rgb) {
    // All 256 pixels start at zero, so the border stays transparent. Each inner pixel gets alpha
    // 0xFF over the colour: rgb 0x00FF00 gives 0xFF00FF00 at index y * 16 + x, starting at 17 for
    // (1, 1).
    auto image = std::make_shared<plat::user::IconImage>();
    image->width = image->height = 16;
    image->pixels.assign(256, 0);
    for (int y = 1; y < 15; ++y)
        for (int x = 1; x < 15; ++x) image->pixels[static_cast<std::size_t>(y * 16 + x)] = 0xFF000000u | rgb;
    return plat::user::make_icon(image);
}

// A static inside an inline function, so parent_proc and every test share one log.
inline std::vector<Heard>& heard() {
    static std::vector<Heard> h;
    return h;
}

inline LRESULT CALLBACK parent_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case WM_COMMAND:
            // The low word is the control's id, the high word its code, and lParam the control's
            // window.
            heard().push_back({msg, LOWORD(wparam), HIWORD(wparam), reinterpret_cast<HWND>(lparam)});
            return 0;
        case WM_HSCROLL:
        case WM_VSCROLL: {
            Heard h{msg, 0, LOWORD(wparam), reinterpret_cast<HWND>(lparam)};
            // Sign-extended through short, so a high word of 0xFFFF is recorded as -1.
            h.pos = static_cast<short>(HIWORD(wparam));
            heard().push_back(h);
            return 0;
        }
        case WM_NOTIFY: {
            // Every WM_NOTIFY begins with an NMHDR, so the header is read before its code tells
            // which larger structure follows.
            auto* nm = reinterpret_cast<const NMHDR*>(lparam);
            Heard h{msg, static_cast<int>(nm->idFrom), nm->code, nm->hwndFrom};
            // Only these codes carry an NMLISTVIEW, and only the click codes an NMITEMACTIVATE;
            // other codes keep the defaults.
            if (nm->code == LVN_ITEMCHANGED || nm->code == LVN_INSERTITEM || nm->code == LVN_DELETEITEM) {
                auto* lv = reinterpret_cast<const NMLISTVIEW*>(lparam);
                h.item = lv->iItem;
                h.new_state = lv->uNewState;
                h.old_state = lv->uOldState;
            } else if (nm->code == NM_CLICK || nm->code == NM_RCLICK || nm->code == NM_DBLCLK) {
                auto* ia = reinterpret_cast<const NMITEMACTIVATE*>(lparam);
                h.item = ia->iItem;
                h.point = ia->ptAction;
            }
            heard().push_back(h);
            return 0;
        }
        default:
            return DefWindowProcA(hwnd, msg, wparam, lparam);
    }
}

constexpr const char* kParentClass = "QvControlsParent";
// Screen origin of the borderless popup parent; click_at adds it to client points.
constexpr int kParentX = 100, kParentY = 100;

class ControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Time moves only when a test advances it, so timers fire exactly when a test says.
        plat::Clock::use_manual_time(10'000'000);
        // Called before counting, so a desktop window this call brings into being is part of the
        // baseline.
        GetDesktopWindow();
        handles_before_ = plat::handles().size();
        windows_before_ = plat::user::live_windows();
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof(wc);
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = parent_proc;
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        // System-colour brushes are given as the colour index plus one.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
        wc.lpszClassName = kParentClass;
        ASSERT_NE(RegisterClassExA(&wc), 0);
        // The pointer starts outside the parent, so no control begins under it.
        plat::user::move_pointer(0, 0);
        parent_ = CreateWindowExA(0, kParentClass, "", WS_POPUP | WS_VISIBLE, kParentX, kParentY, 400, 300, nullptr,
                                  nullptr, nullptr, nullptr);
        ASSERT_NE(parent_, nullptr);
        plat::user::pump_until_idle();
        // Cleared after the pump, so creation messages don't count.
        heard().clear();
    }
    void TearDown() override {
        if (IsWindow(parent_)) DestroyWindow(parent_);
        ReleaseCapture();
        plat::user::pump_until_idle();
        // Pumped first, so destruction has finished before windows are counted.
        EXPECT_EQ(plat::user::live_windows(), windows_before_) << "windows left";
        // A class with live windows can't be unregistered, so this comes after the parent is gone.
        EXPECT_TRUE(UnregisterClassA(kParentClass, nullptr));
        EXPECT_EQ(plat::handles().size(), handles_before_) << "handles left";
        plat::user::clear_message_logs();
        heard().clear();
    }

    // Client rectangle to position and size: {10, 10, 110, 32} gives 100 by 22 at (10, 10). The id
    // travels in the menu argument.
    HWND control(const char* cls, const char* text, DWORD style, RECT r, int id) {
        return CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.right - r.left,
                               r.bottom - r.top, parent_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr,
                               nullptr);
    }

    // A left click at a point of the parent's client area.
    static void click_at(int x, int y, plat::display::Button b = plat::display::Button::Left) {
        plat::user::move_pointer(kParentX + x, kParentY + y);
        plat::user::click(b);
        plat::user::pump_until_idle();
    }
    // A left-button drag between two screen points, each step taken before the next.
    static void drag(POINT from, POINT to) {
        plat::user::move_pointer(from.x, from.y);
        plat::user::pump_until_idle();
        plat::user::press_button(plat::display::Button::Left, true);
        // Pumping between steps lets the control handle the press, and take capture, before the
        // move and the release.
        plat::user::pump_until_idle();
        plat::user::move_pointer(to.x, to.y);
        plat::user::pump_until_idle();
        plat::user::press_button(plat::display::Button::Left, false);
        plat::user::pump_until_idle();
    }
    static void key(UINT vk) {
        plat::user::tap_key(vk);
        plat::user::pump_until_idle();
    }
    // The codes of the parent's WM_COMMAND messages, in order.
    static std::vector<UINT> commands() {
        std::vector<UINT> out;
        // Ids are ignored, so the codes from all controls mix in one list.
        for (const Heard& h : heard())
            if (h.message == WM_COMMAND) out.push_back(h.code);
        return out;
    }
    static std::vector<Heard> of_message(UINT msg) {
        std::vector<Heard> out;
        for (const Heard& h : heard())
            if (h.message == msg) out.push_back(h);
        return out;
    }

    HWND parent_ = nullptr;
    std::size_t handles_before_ = 0;
    std::size_t windows_before_ = 0;
};

}  // namespace ctltest
