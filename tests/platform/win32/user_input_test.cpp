#include <vector>

#include "user_fixture.h"

namespace {

using namespace usertest;
using plat::display::Button;
using plat::user::logged_numbers;
using plat::user::message_log;

class InputTest : public UserTest {
protected:
    void SetUp() override {
        UserTest::SetUp();
        plat::user::move_pointer(0, 0);
        plat::user::pump_until_idle();
        plat::user::log_new_windows();
    }
    // The messages of the log from the first `from` on.
    static std::vector<UINT> numbers_from(HWND w, UINT from) {
        auto all = logged_numbers(w);
        auto it = std::find(all.begin(), all.end(), from);
        return std::vector<UINT>(it, all.end());
    }
};

std::vector<UINT> hover_original_seen;
std::vector<UINT> hover_subclass_seen;
WNDPROC hover_original = nullptr;

LRESULT CALLBACK hover_subclass(HWND h, UINT m, WPARAM w, LPARAM l) {
    hover_subclass_seen.push_back(m);
    return CallWindowProcA(hover_original, h, m, w, l);
}

TEST_F(InputTest, PointerOverAChildAsksItsHitTestThenItsCursorThroughASubclass) {
    HWND p = top({100, 100, 400, 300});
    HWND c = child(p, {10, 10, 110, 60}, 1, [](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        hover_original_seen.push_back(m);
        return std::nullopt;
    });
    hover_original_seen.clear();
    hover_subclass_seen.clear();
    hover_original =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrA(c, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(hover_subclass)));
    plat::user::clear_message_logs();
    plat::user::log_messages(p);
    plat::user::log_messages(c);

    plat::user::move_pointer(150, 130);
    plat::user::pump_until_idle();
    const std::vector<UINT> expected{WM_NCHITTEST, WM_SETCURSOR, WM_MOUSEMOVE};
    EXPECT_EQ(hover_subclass_seen, expected);
    EXPECT_EQ(hover_original_seen, expected);  // reached through CallWindowProc
    auto log = message_log(c);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].lparam, MAKELPARAM(150, 130));   // hit test: screen coordinates
    EXPECT_EQ(log[1].lparam, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    EXPECT_EQ(log[2].lparam, MAKELPARAM(40, 20));     // client coordinates
    // The child's default cursor handling asks its parent first.
    EXPECT_EQ(logged_numbers(p), std::vector<UINT>{WM_SETCURSOR});
    EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_ARROW));
    DestroyWindow(p);
}

TEST_F(InputTest, HitTestsOfAFrameChooseCursorsAndNonClientMessages) {
    HWND w = top({100, 100, 400, 300}, nullptr, WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_THICKFRAME | WS_VSCROLL);
    // Frame 4, caption 19, vertical scroll bar 17: the client area is 104..379 by 123..296.
    struct Case {
        int x, y;
        LRESULT hit;
    };
    const Case cases[] = {{250, 200, HTCLIENT},   {250, 110, HTCAPTION},     {101, 200, HTLEFT},
                          {398, 200, HTRIGHT},    {250, 101, HTTOP},         {250, 298, HTBOTTOM},
                          {101, 101, HTTOPLEFT},  {398, 298, HTBOTTOMRIGHT}, {101, 298, HTBOTTOMLEFT},
                          {390, 200, HTVSCROLL},  {50, 50, HTNOWHERE}};
    for (const Case& c : cases)
        EXPECT_EQ(SendMessageA(w, WM_NCHITTEST, 0, MAKELPARAM(c.x, c.y)), c.hit) << c.x << "," << c.y;

    plat::user::move_pointer(398, 298);
    plat::user::pump_until_idle();
    EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_SIZENWSE));
    auto log = message_log(w);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().message, static_cast<UINT>(WM_NCMOUSEMOVE));
    EXPECT_EQ(log.back().wparam, static_cast<WPARAM>(HTBOTTOMRIGHT));
    EXPECT_EQ(log.back().lparam, MAKELPARAM(398, 298));
    plat::user::move_pointer(250, 200);
    plat::user::pump_until_idle();
    EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_ARROW));
    DestroyWindow(w);
}

TEST_F(InputTest, AClickActivatesItsWindowUnlessTheWindowEatsIt) {
    LRESULT answer = MA_ACTIVATE;
    HWND back = top({0, 0, 200, 200});
    HWND inner = child(back, {0, 0, 100, 100}, 1, [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_MOUSEACTIVATE) return answer;
        return std::nullopt;
    });
    HWND front = top({300, 0, 500, 200});
    ASSERT_EQ(GetActiveWindow(), front);

    answer = MA_NOACTIVATEANDEAT;
    plat::user::move_pointer(50, 50);
    plat::user::click();
    plat::user::pump_until_idle();
    EXPECT_EQ(GetActiveWindow(), front);
    auto seen = numbers_from(inner, WM_MOUSEACTIVATE);
    EXPECT_EQ(seen, (std::vector<UINT>{WM_MOUSEACTIVATE, WM_SETCURSOR, WM_NCHITTEST, WM_SETCURSOR,
                                       WM_LBUTTONUP}));  // the press is eaten, the release is not

    answer = MA_ACTIVATE;
    plat::user::clear_message_logs();
    plat::user::log_messages(inner);
    plat::user::log_messages(back);
    plat::user::log_messages(front);
    plat::user::click();
    plat::user::pump_until_idle();
    EXPECT_EQ(GetActiveWindow(), back);
    EXPECT_EQ(GetFocus(), back);
    auto log = message_log(inner);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0].message, static_cast<UINT>(WM_NCHITTEST));
    EXPECT_EQ(log[1].message, static_cast<UINT>(WM_MOUSEACTIVATE));
    EXPECT_EQ(log[1].wparam, reinterpret_cast<WPARAM>(back));
    EXPECT_EQ(log[1].lparam, MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN));
    EXPECT_EQ(numbers_from(inner, WM_SETCURSOR),
              (std::vector<UINT>{WM_SETCURSOR, WM_LBUTTONDOWN, WM_NCHITTEST, WM_SETCURSOR, WM_LBUTTONUP}));
    bool click_active = false;
    for (const auto& m : message_log(back))
        if (m.message == WM_ACTIVATE && LOWORD(m.wparam) == WA_CLICKACTIVE) click_active = true;
    EXPECT_TRUE(click_active);
    bool deactivated = false;
    for (const auto& m : message_log(front))
        if (m.message == WM_ACTIVATE && LOWORD(m.wparam) == WA_INACTIVE) deactivated = true;
    EXPECT_TRUE(deactivated);
    DestroyWindow(front);
    DestroyWindow(back);
}

TEST_F(InputTest, RightClickAndTheMenuKeyAskForAContextMenuUpThroughTheParents) {
    HWND p = top({0, 0, 200, 200});
    HWND c = child(p, {20, 20, 120, 120}, 1);
    SetFocus(c);
    plat::user::clear_message_logs();
    plat::user::log_messages(p);
    plat::user::log_messages(c);
    plat::user::move_pointer(30, 40);
    plat::user::click(Button::Right);
    plat::user::pump_until_idle();
    auto menus = [](HWND w) {
        std::vector<plat::user::LoggedMessage> out;
        for (const auto& m : message_log(w))
            if (m.message == WM_CONTEXTMENU) out.push_back(m);
        return out;
    };
    ASSERT_EQ(menus(c).size(), 1u);
    EXPECT_EQ(menus(c)[0].wparam, reinterpret_cast<WPARAM>(c));
    EXPECT_EQ(menus(c)[0].lparam, MAKELPARAM(30, 40));
    ASSERT_EQ(menus(p).size(), 1u);  // passed up by the child's default handling
    EXPECT_EQ(menus(p)[0].wparam, reinterpret_cast<WPARAM>(c));

    plat::user::tap_key(VK_APPS);
    plat::user::pump_until_idle();
    ASSERT_EQ(menus(c).size(), 2u);
    EXPECT_EQ(menus(c)[1].lparam, static_cast<LPARAM>(static_cast<DWORD>(-1)));  // from the keyboard
    DestroyWindow(p);
}

TEST_F(InputTest, TwoQuickClicksMakeADoubleClickOnlyForClassesThatAskForIt) {
    struct Case {
        const char* cls;
        plat::Clock::Micros gap;
        std::vector<UINT> expected;
    };
    const Case cases[] = {
        {kDblClass, 400'000, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}},
        {kDblClass, 501'000, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP}},
        {kClass, 100'000, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP}},
    };
    for (const Case& k : cases) {
        HWND w = make(WS_POPUP | WS_VISIBLE, nullptr, {0, 0, 100, 100}, nullptr, 0, 0, k.cls);
        plat::user::move_pointer(10, 10);
        plat::user::click();
        plat::user::pump_until_idle();
        plat::Clock::advance(k.gap);
        plat::user::click();
        plat::user::pump_until_idle();
        std::vector<UINT> buttons;
        for (UINT m : logged_numbers(w))
            if (m >= WM_LBUTTONDOWN && m <= WM_LBUTTONDBLCLK) buttons.push_back(m);
        EXPECT_EQ(buttons, k.expected) << k.cls << " " << k.gap;
        DestroyWindow(w);
    }
}

TEST_F(InputTest, KeysGoToTheFocusAndAltMakesSystemKeys) {
    SHORT shift_during_a = 0;
    HWND p = top({0, 0, 100, 100});
    HWND edit = child(p, {0, 0, 50, 20}, 1, [&](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_KEYDOWN && w == 'A') shift_during_a = GetKeyState(VK_SHIFT);
        return std::nullopt;
    });
    SetFocus(edit);
    plat::user::clear_message_logs();
    plat::user::log_messages(edit);
    plat::user::press_key(VK_SHIFT, true);
    plat::user::tap_key('A');
    plat::user::press_key(VK_SHIFT, false);
    plat::user::pump_until_idle();
    EXPECT_LT(shift_during_a, 0);
    EXPECT_GE(GetKeyState(VK_SHIFT), 0);
    auto log = message_log(edit);
    std::vector<std::pair<UINT, WPARAM>> got;
    for (const auto& m : log) got.emplace_back(m.message, m.wparam);
    EXPECT_EQ(got, (std::vector<std::pair<UINT, WPARAM>>{{WM_KEYDOWN, VK_SHIFT},
                                                          {WM_KEYDOWN, 'A'},
                                                          {WM_CHAR, 'A'},
                                                          {WM_KEYUP, 'A'},
                                                          {WM_KEYUP, VK_SHIFT}}));

    plat::user::clear_message_logs();
    plat::user::log_messages(edit);
    plat::user::press_key(VK_MENU, true);
    plat::user::tap_key('F');
    plat::user::press_key(VK_MENU, false);
    plat::user::pump_until_idle();
    got.clear();
    for (const auto& m : message_log(edit)) got.emplace_back(m.message, m.wparam);
    EXPECT_EQ(got, (std::vector<std::pair<UINT, WPARAM>>{{WM_SYSKEYDOWN, VK_MENU},
                                                          {WM_SYSKEYDOWN, 'F'},
                                                          {WM_SYSCHAR, 'f'},
                                                          {WM_SYSKEYUP, 'F'},
                                                          {WM_SYSKEYUP, VK_MENU}}));
    EXPECT_TRUE(message_log(edit)[1].lparam & (1 << 29));  // Alt was down
    DestroyWindow(p);
}

TEST_F(InputTest, TheCaptureTakesThePointerWhereverItIs) {
    HWND p = top({100, 100, 300, 300});
    HWND c = child(p, {10, 10, 60, 60}, 1);
    EXPECT_EQ(SetCapture(c), nullptr);
    plat::user::clear_message_logs();
    plat::user::log_messages(c);
    plat::user::move_pointer(5, 7);
    plat::user::pump_until_idle();
    auto log = message_log(c);
    ASSERT_EQ(log.size(), 1u);  // no hit test, no cursor question
    EXPECT_EQ(log[0].message, static_cast<UINT>(WM_MOUSEMOVE));
    EXPECT_EQ(GET_X_LPARAM(log[0].lparam), 5 - 110);
    EXPECT_EQ(GET_Y_LPARAM(log[0].lparam), 7 - 110);
    EXPECT_EQ(GetCapture(), c);
    ReleaseCapture();
    EXPECT_EQ(logged_numbers(c).back(), static_cast<UINT>(WM_CAPTURECHANGED));
    EXPECT_EQ(GetCapture(), nullptr);
    DestroyWindow(p);
}

TEST_F(InputTest, DisabledChildrenLetThePointerThroughToTheirParent) {
    HWND p = top({0, 0, 200, 200});
    HWND c = child(p, {10, 10, 60, 60}, 1);
    EnableWindow(c, FALSE);
    plat::user::clear_message_logs();
    plat::user::log_messages(p);
    plat::user::log_messages(c);
    plat::user::move_pointer(20, 20);
    plat::user::move_pointer(30, 30);  // folds into one move
    plat::user::pump_until_idle();
    EXPECT_TRUE(logged_numbers(c).empty());
    EXPECT_EQ(logged_numbers(p), (std::vector<UINT>{WM_NCHITTEST, WM_SETCURSOR, WM_MOUSEMOVE}));
    EXPECT_EQ(message_log(p).back().lparam, MAKELPARAM(30, 30));
    DestroyWindow(p);
}

}  // namespace
