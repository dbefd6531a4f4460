/*
 * Tests drive the window layer's input and activation rules and check what windows receive. Input
 * comes from simulated pointer moves, clicks and keys through plat::user, and from window-manager
 * events passed to plat::display::deliver. Tests then compare each window's message log, the
 * active, focus and capture windows, and what the headless screen records. InputTest places the
 * pointer at the origin and turns on logging of new windows before each test. OtherThreadWindow
 * makes, serves and ends a window on a worker thread, so tests can check activation that crosses
 * threads.
 */
#include <algorithm>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "user_fixture.h"
#include "win32/dialogs.h"

namespace {

using namespace usertest;
using plat::display::Button;
using plat::user::logged_numbers;
using plat::user::message_log;

class InputTest : public UserTest {
protected:
    // The pointer is parked at (0, 0) and the queue drained before logging starts, so the move
    // away from wherever the last test left the pointer is not logged; windows the test makes are
    // then logged from their creation.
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

// Globals, because hover_subclass is a plain window procedure and cannot capture state.
std::vector<UINT> hover_original_seen;
std::vector<UINT> hover_subclass_seen;
WNDPROC hover_original = nullptr;

// Records each message, then forwards it to the procedure it replaced, which is test_proc running
// the child's handler.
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
    // SetWindowLongPtrA returns the previous procedure, kept so the subclass can forward to it.
    hover_original =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrA(c, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(hover_subclass)));
    // Logs are cleared after subclassing, so only the messages of the hover itself are counted.
    plat::user::clear_message_logs();
    plat::user::log_messages(p);
    plat::user::log_messages(c);

    // Screen (150, 130) lies in the child: its client origin is the parent's 100 plus 10, so the
    // client position is (40, 20).
    plat::user::move_pointer(150, 130);
    plat::user::pump_until_idle();
    const std::vector<UINT> expected{WM_NCHITTEST, WM_SETCURSOR, WM_MOUSEMOVE};
    EXPECT_EQ(hover_subclass_seen, expected);
    EXPECT_EQ(hover_original_seen, expected);  // reached through CallWindowProc
    auto log = message_log(c);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].lparam, MAKELPARAM(150, 130));   // hit test: screen coordinates
    // For WM_SETCURSOR the low word is the hit-test code and the high word is the mouse message
    // that caused it.
    EXPECT_EQ(log[1].lparam, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    EXPECT_EQ(log[2].lparam, MAKELPARAM(40, 20));     // client coordinates
    // The child's default cursor handling asks its parent first.
    EXPECT_EQ(logged_numbers(p), std::vector<UINT>{WM_SETCURSOR});
    EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_ARROW));
    // Destroying the parent also destroys the child, so the fixture finds no window left.
    DestroyWindow(p);
}

TEST_F(InputTest, HitTestsOfAFrameChooseCursorsAndNonClientMessages) {
    // The window spans 100..400 by 100..300. Right side: 400 minus a 4-pixel frame gives 396,
    // minus 17 for the scroll bar gives 379. Top: 100 plus 4 plus 19 gives 123.
    HWND w = top({100, 100, 400, 300}, nullptr, WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_THICKFRAME | WS_VSCROLL);
    // Frame 4, caption 19, vertical scroll bar 17: the client area is 104..379 by 123..296.
    struct Case {
        int x, y;
        LRESULT hit;
    };
    // Worked positions: x 101 is in the left frame (100..103), x 390 in the scroll bar (379..396),
    // y 110 in the caption (104..122), and (50, 50) lies outside the window.
    const Case cases[] = {{250, 200, HTCLIENT},   {250, 110, HTCAPTION},     {101, 200, HTLEFT},
                          {398, 200, HTRIGHT},    {250, 101, HTTOP},         {250, 298, HTBOTTOM},
                          {101, 101, HTTOPLEFT},  {398, 298, HTBOTTOMRIGHT}, {101, 298, HTBOTTOMLEFT},
                          {390, 200, HTVSCROLL},  {50, 50, HTNOWHERE}};
    // SendMessageA calls the procedure directly; the window has no handler, so DefWindowProcA
    // computes each hit code.
    for (const Case& c : cases)
        EXPECT_EQ(SendMessageA(w, WM_NCHITTEST, 0, MAKELPARAM(c.x, c.y)), c.hit) << c.x << "," << c.y;

    // On the bottom-right corner the default cursor handling picks the diagonal sizing cursor, and
    // the window gets WM_NCMOUSEMOVE with the hit code in wparam and screen coordinates in lparam.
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
    // answer is captured by reference, so the later assignments change what the child returns to
    // WM_MOUSEACTIVATE.
    HWND inner = child(back, {0, 0, 100, 100}, 1, [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_MOUSEACTIVATE) return answer;
        return std::nullopt;
    });
    // front is made last, so it holds the activation before the clicks.
    HWND front = top({300, 0, 500, 200});
    ASSERT_EQ(GetActiveWindow(), front);

    // With MA_NOACTIVATEANDEAT the press is dropped and front stays active.
    answer = MA_NOACTIVATEANDEAT;
    plat::user::move_pointer(50, 50);
    plat::user::click();
    plat::user::pump_until_idle();
    EXPECT_EQ(GetActiveWindow(), front);
    auto seen = numbers_from(inner, WM_MOUSEACTIVATE);
    EXPECT_EQ(seen, (std::vector<UINT>{WM_MOUSEACTIVATE, WM_SETCURSOR, WM_NCHITTEST, WM_SETCURSOR,
                                       WM_LBUTTONUP}));  // the press is eaten, the release is not

    // The same click with MA_ACTIVATE activates the child's top-level window back. That window
    // also takes the focus, as the child has no handler to take it.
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
    // WM_MOUSEACTIVATE's wparam names the top-level window being activated, not the child under
    // the pointer.
    EXPECT_EQ(log[1].wparam, reinterpret_cast<WPARAM>(back));
    EXPECT_EQ(log[1].lparam, MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN));
    EXPECT_EQ(numbers_from(inner, WM_SETCURSOR),
              (std::vector<UINT>{WM_SETCURSOR, WM_LBUTTONDOWN, WM_NCHITTEST, WM_SETCURSOR, WM_LBUTTONUP}));
    // WA_CLICKACTIVE in the low word of WM_ACTIVATE's wparam marks activation by the mouse; front
    // gets WA_INACTIVE as it loses it.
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
    // The focus is put on the child so that the menu key later reaches it.
    SetFocus(c);
    plat::user::clear_message_logs();
    plat::user::log_messages(p);
    plat::user::log_messages(c);
    plat::user::move_pointer(30, 40);
    plat::user::click(Button::Right);
    plat::user::pump_until_idle();
    // Reads the log anew on every call, so calls after the key press also see the later messages.
    auto menus = [](HWND w) {
        std::vector<plat::user::LoggedMessage> out;
        for (const auto& m : message_log(w))
            if (m.message == WM_CONTEXTMENU) out.push_back(m);
        return out;
    };
    ASSERT_EQ(menus(c).size(), 1u);
    // wparam names the window clicked and lparam carries the pointer's screen position; the parent
    // sits at the origin, so screen and client coordinates match.
    EXPECT_EQ(menus(c)[0].wparam, reinterpret_cast<WPARAM>(c));
    EXPECT_EQ(menus(c)[0].lparam, MAKELPARAM(30, 40));
    ASSERT_EQ(menus(p).size(), 1u);  // passed up by the child's default handling
    EXPECT_EQ(menus(p)[0].wparam, reinterpret_cast<WPARAM>(c));

    plat::user::tap_key(VK_APPS);
    plat::user::pump_until_idle();
    ASSERT_EQ(menus(c).size(), 2u);
    // A menu asked for from the keyboard carries -1 as its position.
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
        // A fresh window per case; both clicks land at the same point, so only the time gap and
        // the class style decide.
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
        // GetKeyState read while 'A' is being handled shows the key state as of that message:
        // Shift still down.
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
    // A negative value means the high bit is set, so Shift was down; after the release the value
    // is no longer negative.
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
    // With Alt held every key becomes a WM_SYS* message, and the typed character is lowercase 'f'
    // because Shift is up.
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
    // Bit 29 of a key message's lparam is the context code, set while Alt is down.
    EXPECT_TRUE(message_log(edit)[1].lparam & (1 << 29));  // Alt was down
    DestroyWindow(p);
}

TEST_F(InputTest, TheCaptureTakesThePointerWhereverItIs) {
    HWND p = top({100, 100, 300, 300});
    HWND c = child(p, {10, 10, 60, 60}, 1);
    // SetCapture returns the previous capture window, none here.
    EXPECT_EQ(SetCapture(c), nullptr);
    plat::user::clear_message_logs();
    plat::user::log_messages(c);
    // (5, 7) is outside every window, yet the captured child gets the move. Its client origin is
    // 100 + 10 = 110, so the coordinates are (-105, -103).
    plat::user::move_pointer(5, 7);
    plat::user::pump_until_idle();
    auto log = message_log(c);
    ASSERT_EQ(log.size(), 1u);  // no hit test, no cursor question
    EXPECT_EQ(log[0].message, static_cast<UINT>(WM_MOUSEMOVE));
    EXPECT_EQ(GET_X_LPARAM(log[0].lparam), 5 - 110);
    EXPECT_EQ(GET_Y_LPARAM(log[0].lparam), 7 - 110);
    EXPECT_EQ(GetCapture(), c);
    ReleaseCapture();
    // Releasing the capture tells the window with WM_CAPTURECHANGED.
    EXPECT_EQ(logged_numbers(c).back(), static_cast<UINT>(WM_CAPTURECHANGED));
    EXPECT_EQ(GetCapture(), nullptr);
    DestroyWindow(p);
}

TEST_F(InputTest, DisabledChildrenLetThePointerThroughToTheirParent) {
    HWND p = top({0, 0, 200, 200});
    HWND c = child(p, {10, 10, 60, 60}, 1);
    // A disabled child is skipped by the pointer, so its parent takes the hit test, the cursor
    // question and the move.
    EnableWindow(c, FALSE);
    plat::user::clear_message_logs();
    plat::user::log_messages(p);
    plat::user::log_messages(c);
    plat::user::move_pointer(20, 20);
    // Both moves are queued before the pump, so the parent gets one WM_MOUSEMOVE carrying the
    // later position (30, 30).
    plat::user::move_pointer(30, 30);  // folds into one move
    plat::user::pump_until_idle();
    EXPECT_TRUE(logged_numbers(c).empty());
    EXPECT_EQ(logged_numbers(p), (std::vector<UINT>{WM_NCHITTEST, WM_SETCURSOR, WM_MOUSEMOVE}));
    EXPECT_EQ(message_log(p).back().lparam, MAKELPARAM(30, 30));
    DestroyWindow(p);
}

TEST_F(InputTest, APressGoesThroughNestedTransparentWindowsToTheWindowBeneathThem) {
    // Two group boxes, one inside the other, over a button inside both: the pointer looks
    // through both to the button, as it does on a dialog's nested groups.
    HWND p = top({0, 0, 300, 200});
    // Both group windows answer HTTRANSPARENT, so the pointer keeps looking beneath them.
    auto transparent = [](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_NCHITTEST) return HTTRANSPARENT;
        return std::nullopt;
    };
    HWND outer = child(p, {10, 10, 290, 190}, 1, transparent);
    HWND inner = child(p, {20, 20, 200, 120}, 2, transparent);
    HWND button = child(p, {40, 40, 140, 70}, 3);
    // Z-order: outer on top, inner just below it, and the button below both.
    SetWindowPos(outer, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetWindowPos(inner, outer, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    plat::user::clear_message_logs();
    plat::user::log_messages(button);
    POINT at{20, 15};
    // Client (20, 15) of the button, which sits at (40, 40) in a parent at the origin, is screen
    // (60, 55): inside outer and inner too.
    ClientToScreen(button, &at);
    // WindowFromPoint names outer, so the press reaching the button comes from hit-testing each
    // transparent window in turn.
    ASSERT_EQ(WindowFromPoint(at), outer) << "the outer group is on top";
    plat::user::move_pointer(at.x, at.y);
    plat::user::click();
    plat::user::pump_until_idle();
    auto got = logged_numbers(button);
    EXPECT_NE(std::find(got.begin(), got.end(), WM_LBUTTONDOWN), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), WM_LBUTTONUP), got.end());
    DestroyWindow(p);
}

}  // namespace

namespace {

using plat::display::InputKind;

std::vector<std::pair<UINT, WPARAM>> messages_and_wparams(HWND w) {
    std::vector<std::pair<UINT, WPARAM>> got;
    for (const auto& m : message_log(w)) got.emplace_back(m.message, m.wparam);
    return got;
}

TEST_F(InputTest, WheelAndTextGoToTheFocusAndKeysTypeTheScreensCharacter) {
    HWND p = top({0, 0, 200, 200});
    HWND edit = child(p, {0, 0, 50, 20}, 1);
    // The pointer is moved to (30, 40) before the cases, so the wheel case can check that
    // position.
    SetFocus(edit);
    struct Case {
        const char* what;
        std::function<void()> give;
        std::vector<std::pair<UINT, WPARAM>> to_edit;
    };
    const Case cases[] = {
        {"two notches towards the user, Shift held", [] {
             plat::user::press_key(VK_SHIFT, true);
             // Two notches towards the user make a delta of -2 × 120 = -240 in wparam's high word,
             // with MK_SHIFT in the low word because Shift stays held.
             plat::user::turn_wheel(-2);
         },
         {{WM_KEYDOWN, VK_SHIFT},
          {WM_MOUSEWHEEL, MAKEWPARAM(MK_SHIFT, static_cast<WORD>(static_cast<SHORT>(-240)))}}},
        {"text without a key", [] { plat::user::type_text(0x00E9); }, {{WM_CHAR, 0x00E9}}},
        // Shift+2 types a quotation mark on the user's layout, not the US layout's @.
        {"a key with the screen's character", [] {
             // The key event carries the character the screen typed, and WM_CHAR takes it instead
             // of one from the key.
             plat::display::deliver(plat::display::key_event(true, '2', '"'));
             plat::display::deliver(plat::display::key_event(false, '2'));
         },
         {{WM_KEYDOWN, '2'}, {WM_CHAR, '"'}, {WM_KEYUP, '2'}}},
        {"then a key without one", [] { plat::user::tap_key('2'); },
         {{WM_KEYDOWN, '2'}, {WM_CHAR, '@'}, {WM_KEYUP, '2'}}},
    };
    plat::user::move_pointer(30, 40);
    plat::user::pump_until_idle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plat::user::clear_message_logs();
        plat::user::log_messages(edit);
        plat::user::log_messages(p);
        c.give();
        MSG m;
        // An explicit loop with TranslateMessage, so the WM_CHAR messages come from translating
        // the key downs here.
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
        EXPECT_EQ(messages_and_wparams(edit), c.to_edit);
        if (c.to_edit.back().first == WM_MOUSEWHEEL) {
            EXPECT_EQ(message_log(edit).back().lparam, MAKELPARAM(30, 40));  // screen coordinates
            // The child's default handling passes the wheel up to its parent.
            EXPECT_EQ(messages_and_wparams(p), (std::vector<std::pair<UINT, WPARAM>>{c.to_edit.back()}));
        }
    }
    // Shift stayed down through every case and is let go only now.
    plat::user::press_key(VK_SHIFT, false);
    DestroyWindow(p);
}

TEST_F(InputTest, TheWindowManagerPlacesActivatesAndClosesTopLevelWindows) {
    HWND a = top({10, 10, 210, 110});
    // b is made last, so it starts active.
    HWND b = top({300, 10, 400, 110});
    auto id = [](HWND w) { return reinterpret_cast<plat::display::WindowId>(w); };
    auto give = [&](const plat::display::InputEvent& e) {
        plat::user::clear_message_logs();
        for (HWND w : {a, b})
            if (IsWindow(w)) plat::user::log_messages(w);
        plat::display::deliver(e);
        plat::user::pump_until_idle();
    };

    // Sized by the window manager: the window takes the place and learns its new size;
    // the screen is told the same place.
    give(plat::display::window_event(InputKind::Place, id(a), {20, 30, 320, 230}));
    RECT r{};
    GetWindowRect(a, &r);
    EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{20, 30, 320, 230}));
    auto log = message_log(a);
    auto size = std::find_if(log.begin(), log.end(), [](const auto& m) { return m.message == WM_SIZE; });
    ASSERT_NE(size, log.end());
    EXPECT_EQ(size->lparam, MAKELPARAM(300, 200));
    plat::display::ShownWindow shown;
    ASSERT_TRUE(plat::display::headless().find(id(a), &shown));
    EXPECT_EQ(shown.where, (plat::display::Rect{20, 30, 320, 230}));
    // The same place again changes nothing.
    give(plat::display::window_event(InputKind::Place, id(a), {20, 30, 320, 230}));
    // Placing the window where it already is sends it no messages.
    EXPECT_TRUE(logged_numbers(a).empty());

    // Focus from the window manager activates; losing it deactivates.
    ASSERT_EQ(GetActiveWindow(), b);
    give(plat::display::window_event(InputKind::Activate, id(a)));
    EXPECT_EQ(GetActiveWindow(), a);
    // b loses the activation and the focus in this order.
    EXPECT_EQ(logged_numbers(b), (std::vector<UINT>{WM_NCACTIVATE, WM_ACTIVATE, WM_KILLFOCUS}));
    // Deactivating a window that is not active is ignored.
    give(plat::display::window_event(InputKind::Deactivate, id(b)));  // not active: nothing
    EXPECT_EQ(GetActiveWindow(), a);
    give(plat::display::window_event(InputKind::Deactivate, id(a)));
    EXPECT_EQ(GetActiveWindow(), nullptr);

    // A disabled window (the owner of a modal dialog) keeps its close button shut.
    EnableWindow(a, FALSE);
    give(plat::display::window_event(InputKind::Close, id(a)));
    give(plat::display::window_event(InputKind::Activate, id(a)));
    EXPECT_TRUE(IsWindow(a));
    EXPECT_EQ(GetActiveWindow(), nullptr);
    EnableWindow(a, TRUE);
    // The close button closes as the system menu's Close does.
    give(plat::display::window_event(InputKind::Close, id(a)));
    EXPECT_FALSE(IsWindow(a));
    // The log can still be read after the window is gone.
    auto closed = message_log(a);
    ASSERT_GE(closed.size(), 2u);
    // The close button arrives as SC_CLOSE first, then WM_CLOSE, whose default handling destroys
    // the window.
    EXPECT_EQ(closed[0], (plat::user::LoggedMessage{WM_SYSCOMMAND, SC_CLOSE, 0}));
    EXPECT_EQ(closed[1].message, static_cast<UINT>(WM_CLOSE));
    // Events for windows that are gone or are not top-level are dropped.
    HWND c = child(b, {0, 0, 10, 10});
    // a no longer exists and c is a child, so both closes are dropped and c survives.
    give(plat::display::window_event(InputKind::Close, id(a)));
    give(plat::display::window_event(InputKind::Close, id(c)));
    EXPECT_TRUE(IsWindow(c));
    DestroyWindow(b);
}

TEST_F(InputTest, TheScreenShowsCaptionsOfTopLevelWindowsAndTheCursorsShape) {
    HWND p = top({0, 0, 100, 100});
    HWND c = child(p, {0, 0, 10, 10});
    SetWindowTextA(p, "Axis 1 \xC2\xB5m");
    SetWindowTextA(c, "child");
    plat::display::ShownWindow shown;
    ASSERT_TRUE(plat::display::headless().find(reinterpret_cast<plat::display::WindowId>(p), &shown));
    // The caption reaches the screen as the same UTF-8 bytes.
    EXPECT_EQ(shown.caption, "Axis 1 \xC2\xB5m");
    // A child window is not shown to the screen as a window of its own.
    EXPECT_FALSE(plat::display::headless().find(reinterpret_cast<plat::display::WindowId>(c), nullptr));

    using plat::display::Cursor;
    const std::pair<LPCSTR, Cursor> shapes[] = {{IDC_IBEAM, Cursor::IBeam},      {IDC_WAIT, Cursor::Wait},
                                                {IDC_SIZENWSE, Cursor::SizeNWSE}, {IDC_SIZEWE, Cursor::SizeWE},
                                                {IDC_HAND, Cursor::Hand},         {nullptr, Cursor::Hidden},
                                                {IDC_ARROW, Cursor::Arrow}};
    for (const auto& [name, shape] : shapes) {
        // A null cursor hides the pointer; each other shape is loaded from the system cursors.
        SetCursor(name ? LoadCursorA(nullptr, name) : nullptr);
        EXPECT_EQ(plat::display::headless().shown_cursor(), shape) << static_cast<int>(shape);
    }
    DestroyWindow(p);
}

}  // namespace

namespace {

TEST_F(InputTest, AClickTakesTheKeyboardBackFromAnotherThreadsWindow) {
    HWND here = top({0, 0, 200, 200});
    std::promise<HWND> made;
    std::promise<void> done;
    // The worker's window is made on its own thread and destroyed there once `done` is set.
    std::thread worker([&] {
        HWND there = top({300, 0, 500, 200});
        made.set_value(there);
        done.get_future().wait();
        DestroyWindow(there);
    });
    // Waits until the worker's window exists before checking the foreground.
    HWND there = made.get_future().get();
    ASSERT_EQ(GetForegroundWindow(), there);
    // Activation is kept per thread, so here stays active on the main thread while the foreground
    // is elsewhere.
    EXPECT_EQ(GetActiveWindow(), here);  // still active on its own thread
    plat::user::clear_message_logs();
    plat::user::log_messages(here);
    plat::user::move_pointer(50, 50);
    plat::user::click();
    plat::user::pump_until_idle();
    EXPECT_EQ(GetForegroundWindow(), here);
    // After the click made here the foreground window, keys go to this thread's queue.
    plat::user::tap_key('K');  // now comes to this thread
    plat::user::pump_until_idle();
    auto seen = logged_numbers(here);
    EXPECT_NE(std::find(seen.begin(), seen.end(), static_cast<UINT>(WM_MOUSEACTIVATE)), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), static_cast<UINT>(WM_KEYDOWN)), seen.end());
    // The worker is released and joined before here is destroyed, so the fixture sees no window
    // left.
    done.set_value();
    worker.join();
    DestroyWindow(here);
}

}  // namespace

namespace {

using plat::display::InputKind;

plat::display::WindowId screen_id(HWND w) { return reinterpret_cast<plat::display::WindowId>(w); }

TEST_F(InputTest, AWindowThatIsNeverActiveIsAPopUpThatLeavesActivationAndFocusWhereTheyAre) {
    HWND main = top({0, 0, 300, 200});
    HWND field = child(main, {10, 10, 100, 30}, 1);
    SetFocus(field);
    ASSERT_EQ(plat::display::headless().active(), screen_id(main)) << "the screen is told the active window";
    // A pop-up owned by main with WS_EX_NOACTIVATE: shown without taking the activation, and
    // recorded by the screen as a pop-up.
    HWND list = make(WS_POPUP | WS_VISIBLE, main, {50, 50, 150, 150}, nullptr, WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(GetActiveWindow(), main) << "shown without taking the activation";
    plat::display::ShownWindow shown;
    ASSERT_TRUE(plat::display::headless().find(screen_id(list), &shown));
    EXPECT_EQ(shown.kind, plat::display::WindowKind::Popup);
    ASSERT_TRUE(plat::display::headless().find(screen_id(main), &shown));
    EXPECT_EQ(shown.kind, plat::display::WindowKind::Normal);

    plat::user::log_messages(list);
    // (100, 100) lies inside the pop-up at 50..150, which is above main.
    plat::user::move_pointer(100, 100);
    plat::user::click();
    plat::user::pump_until_idle();
    auto seen = logged_numbers(list);
    EXPECT_NE(std::find(seen.begin(), seen.end(), static_cast<UINT>(WM_LBUTTONDOWN)), seen.end()) << "it takes clicks";
    EXPECT_EQ(GetActiveWindow(), main);
    EXPECT_EQ(GetFocus(), field);

    // Neither the screen nor a call makes it active.
    plat::display::deliver(plat::display::window_event(InputKind::Activate, screen_id(list)));
    plat::user::pump_until_idle();
    SetActiveWindow(list);
    EXPECT_EQ(GetActiveWindow(), main);
    EXPECT_EQ(plat::display::headless().active(), screen_id(main));
    // Destroying it leaves activation and focus where they were.
    DestroyWindow(list);
    EXPECT_EQ(GetActiveWindow(), main);
    EXPECT_EQ(GetFocus(), field);
    DestroyWindow(main);
}

TEST_F(InputTest, TheFocusComesBackToTheWindowThatHadItWhenItsWindowIsActiveAgain) {
    HWND main = top({0, 0, 300, 200});
    HWND first = child(main, {10, 10, 100, 30}, 1);
    HWND second = child(main, {10, 40, 100, 60}, 2);
    SetFocus(second);

    // Another window of the program comes and goes (a dialog it owns)...
    HWND dialog = make(WS_POPUP | WS_VISIBLE | WS_CAPTION, main, {50, 50, 250, 150});
    EXPECT_EQ(GetActiveWindow(), dialog);
    EXPECT_EQ(GetFocus(), dialog);
    DestroyWindow(dialog);
    // When the dialog goes, its owner is activated again and its remembered focused child, second,
    // gets the focus back.
    EXPECT_EQ(GetActiveWindow(), main) << "the owner takes the activation back";
    EXPECT_EQ(GetFocus(), second);
    EXPECT_EQ(plat::display::headless().active(), screen_id(main));

    // ... or the keyboard leaves the program and comes back.
    plat::display::deliver(plat::display::window_event(InputKind::Deactivate, screen_id(main)));
    plat::user::pump_until_idle();
    // Losing the activation to the window manager clears the focus.
    EXPECT_EQ(GetFocus(), nullptr);
    plat::display::deliver(plat::display::window_event(InputKind::Activate, screen_id(main)));
    plat::user::pump_until_idle();
    EXPECT_EQ(GetFocus(), second);

    // A window that went meanwhile cannot have it back: the window itself takes it.
    plat::display::deliver(plat::display::window_event(InputKind::Deactivate, screen_id(main)));
    plat::user::pump_until_idle();
    // second is destroyed while main is inactive, so the focus it had cannot return to it.
    DestroyWindow(second);
    plat::display::deliver(plat::display::window_event(InputKind::Activate, screen_id(main)));
    plat::user::pump_until_idle();
    EXPECT_EQ(GetFocus(), main);
    EXPECT_TRUE(IsWindow(first));
    DestroyWindow(main);
}

// A window that goes gives the activation and the keyboard back to its owner, not to the
// window on top of the others: a chain of owned windows (a main window, a window it owns,
// and one that one owns) under another window of the program, each going in turn, hidden
// or destroyed.
TEST_F(InputTest, AWindowThatGoesGivesTheKeyboardBackToItsOwnerNotToTheWindowOnTop) {
    // Each pass runs the chain once with windows destroyed and once with them hidden.
    for (bool destroyed : {true, false}) {
        SCOPED_TRACE(destroyed ? "destroyed" : "hidden");
        HWND main = top({0, 0, 300, 200});
        HWND field = child(main, {10, 40, 100, 60}, 2);
        SetFocus(field);
        HWND tools = make(WS_POPUP | WS_VISIBLE | WS_CAPTION, main, {50, 50, 250, 150});
        HWND tool_field = child(tools, {10, 10, 100, 30}, 3);
        SetFocus(tool_field);
        // other is made after tools, so it lies above tools in the z-order.
        HWND other = top({400, 0, 600, 100});  // the program's other window, on top
        HWND details = make(WS_POPUP | WS_VISIBLE | WS_CAPTION, tools, {60, 60, 200, 120});
        ASSERT_EQ(GetActiveWindow(), details);
        // The window just below details is other, not its owner tools, so getting the activation
        // back depends on ownership, not z-order.
        ASSERT_EQ(GetWindow(details, GW_HWNDNEXT), other) << "the owner is not the window on top";

        auto go = [&](HWND w) {
            if (destroyed)
                DestroyWindow(w);
            else
                ShowWindow(w, SW_HIDE);
            plat::user::pump_until_idle();
        };
        go(details);
        EXPECT_EQ(GetActiveWindow(), tools);
        EXPECT_EQ(GetFocus(), tool_field);
        EXPECT_EQ(plat::display::headless().active(), screen_id(tools));
        // other is raised to the top without being activated, so that when tools goes its owner
        // main is not the top window either.
        SetWindowPos(other, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        ASSERT_EQ(GetWindow(tools, GW_HWNDFIRST), other) << "the owner is not the window on top";
        go(tools);
        EXPECT_EQ(GetActiveWindow(), main);
        EXPECT_EQ(GetFocus(), field);
        EXPECT_EQ(plat::display::headless().active(), screen_id(main));
        DestroyWindow(other);
        DestroyWindow(main);
    }
}

TEST_F(InputTest, AWindowDisabledForItsModalDialogTakesNoClicksAndAPressOnItBringsTheDialogBack) {
    HWND owner = top({0, 0, 300, 200});
    HWND button = child(owner, {10, 10, 100, 30}, 1);
    // The dialog is owned by the owner window and placed away from it, so a click on the owner
    // cannot land on the dialog.
    HWND dialog = make(WS_POPUP | WS_VISIBLE | WS_CAPTION, owner, {400, 0, 600, 100});
    EnableWindow(owner, FALSE);
    // Made last, so it is active before the click.
    HWND other = top({700, 0, 900, 100});
    ASSERT_EQ(GetActiveWindow(), other);

    plat::user::log_messages(button);
    plat::user::move_pointer(20, 20);
    // (20, 20) is on the button of the disabled owner: the press reaches no control and activates
    // the owner's dialog.
    plat::user::click();
    plat::user::pump_until_idle();
    auto seen = logged_numbers(button);
    EXPECT_EQ(std::find(seen.begin(), seen.end(), static_cast<UINT>(WM_LBUTTONDOWN)), seen.end())
        << "a control of the disabled window took the press";
    EXPECT_EQ(GetActiveWindow(), dialog);

    // The screen's activation of the owner goes to the dialog too.
    SetActiveWindow(other);
    plat::display::deliver(plat::display::window_event(InputKind::Activate, screen_id(owner)));
    plat::user::pump_until_idle();
    EXPECT_EQ(GetActiveWindow(), dialog);
    EXPECT_EQ(plat::display::headless().active(), screen_id(dialog));
    DestroyWindow(other);
    DestroyWindow(dialog);
    DestroyWindow(owner);
}

TEST_F(InputTest, PressesRoutedBeforeAModalDialogDisabledTheirWindowNeverReachIt) {
    HWND owner = top({0, 0, 300, 200});
    HWND dialog = nullptr;
    int presses = 0;
    // The first press opens a dialog over the owner; the second of the double click was
    // already on its way to the button.
    HWND button = child(owner, {10, 10, 100, 30}, 1, [&](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (msg != WM_LBUTTONDOWN && msg != WM_LBUTTONDBLCLK) return std::nullopt;
        if (++presses == 1) {
            EnableWindow(owner, FALSE);
            dialog = make(WS_POPUP | WS_VISIBLE | WS_CAPTION, owner, {400, 0, 600, 100});
        }
        // Returning 0 ends the message without DefWindowProcA.
        return 0;
    });
    plat::user::move_pointer(20, 20);
    plat::user::pump_until_idle();
    // Both clicks are queued before any of them is handled, so the second is already waiting when
    // the first opens the dialog.
    plat::user::click();
    plat::user::click();
    plat::user::pump_until_idle();
    // presses stays 1 only if the press queued before the owner was disabled is dropped.
    EXPECT_EQ(presses, 1) << "a press queued before the dialog came reached the disabled window";
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(GetActiveWindow(), dialog) << "the press brings the dialog forward";
    (void)button;
    DestroyWindow(dialog);
    DestroyWindow(owner);
}

TEST_F(InputTest, AWindowMadeInAHiddenWindowTakesTheFocusButLeavesTheShownWindowActive) {
    HWND main = top({0, 0, 300, 200});
    HWND tree = child(main, {10, 10, 100, 30}, 1);
    SetFocus(tree);
    // A page made in a hidden window, to be moved into the shown one, sets the focus into
    // itself as it is made.
    HWND parking = make(WS_OVERLAPPEDWINDOW, nullptr, {0, 0, 200, 100});
    HWND page = child(parking, {0, 0, 100, 50}, 2);
    // Focus moves into the hidden window's child while main stays active, for this thread and for
    // the screen.
    SetFocus(page);
    EXPECT_EQ(GetActiveWindow(), main);
    EXPECT_EQ(plat::display::headless().active(), screen_id(main)) << "the screen keeps the keyboard where it is";
    EXPECT_EQ(GetFocus(), page);
    // Once moved into main, the page already holds the focus and gets the keys.
    SetParent(page, main);
    plat::user::clear_message_logs();
    plat::user::log_messages(page);
    plat::user::tap_key('K');
    plat::user::pump_until_idle();
    EXPECT_EQ(logged_numbers(page), (std::vector<UINT>{WM_KEYDOWN, WM_CHAR, WM_KEYUP}));

    // With no shown window active, the hidden window is activated as before.
    DestroyWindow(main);
    // With main destroyed no shown window is active, and setting the focus inside the hidden
    // window activates that window.
    HWND alone = child(parking, {0, 60, 100, 90}, 3);
    SetFocus(alone);
    EXPECT_EQ(GetActiveWindow(), parking);
    DestroyWindow(parking);
}

// A worker's window over the main window (a run's progress window) made, served and ended
// on the worker's own thread.
class OtherThreadWindow {
public:
    // `end` ends the window on the worker's thread once stop() is called: 0 destroys it,
    // 1 hides it and destroys it after, 2 leaves it to the thread's end.
    // With `lets_through`, a modal window lets the owner's pass-through windows take the pointer.
    OtherThreadWindow(HWND owner, int end, bool modal, bool lets_through = false) {
        std::promise<HWND> made;
        // Captures the promise by reference; this is valid because the constructor waits on its
        // future before returning, and the thread no longer touches it afterwards.
        thread_ = std::thread([&made, owner, end, modal, lets_through, this] {
            HWND w = CreateWindowExA(0, kClass, "", WS_POPUP | WS_VISIBLE | WS_CAPTION, 400, 0, 200, 100, owner,
                                     nullptr, nullptr, nullptr);
            // Made modal before the window is handed back, so the owner is already held off when
            // the constructor returns.
            if (modal) plat::user::make_modal_to_owner(w, lets_through);
            // Stored before the promise is set, so stop, which runs after the constructor's get,
            // reads the thread id.
            id_ = GetCurrentThreadId();
            made.set_value(w);
            MSG m;
            while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
            // end selects the ending once GetMessageA sees WM_QUIT or fails: 1 hides the window
            // first, 0 and 1 destroy it, and 2 leaves it to the thread's end.
            if (end == 1) ShowWindow(w, SW_HIDE);
            if (end != 2) DestroyWindow(w);
        });
        // Blocks until the worker has made its window.
        window_ = made.get_future().get();
    }
    ~OtherThreadWindow() { stop(); }
    HWND window() const { return window_; }
    // Quits the worker's loop and joins the thread; a second call, or the destructor after an
    // explicit call, finds the thread no longer joinable and returns.
    void stop() {
        if (!thread_.joinable()) return;
        PostThreadMessageA(id_, WM_QUIT, 0, 0);
        thread_.join();
    }

private:
    std::thread thread_;
    HWND window_ = nullptr;
    DWORD id_ = 0;
};

TEST_F(InputTest, TheKeyboardComesBackToTheFocusedControlWhenAnotherThreadsWindowGoesHoweverItGoes) {
    const struct {
        const char* how;
        int end;
    } ways[] = {{"destroyed", 0}, {"hidden", 1}, {"its thread ended", 2}};
    for (const auto& way : ways) {
        HWND main = top({0, 0, 300, 200});
        // An unfocused first control, so a return to field shows the remembered focus, not the
        // first control.
        child(main, {10, 10, 100, 30}, 1);
        HWND field = child(main, {10, 40, 100, 60}, 2);
        SetFocus(field);
        OtherThreadWindow there(main, way.end, false);
        // The worker's window, made last, takes the foreground.
        ASSERT_EQ(GetForegroundWindow(), there.window()) << way.how;
        there.stop();
        plat::user::pump_until_idle();
        EXPECT_EQ(GetForegroundWindow(), main) << way.how;
        EXPECT_EQ(GetActiveWindow(), main) << way.how;
        EXPECT_EQ(GetFocus(), field) << way.how;
        EXPECT_EQ(plat::display::headless().active(), screen_id(main)) << way.how << ": the screen gives it the keyboard";
        plat::user::clear_message_logs();
        plat::user::log_messages(field);
        // F10 alone is a system key: WM_SYSKEYDOWN and WM_SYSKEYUP with no character.
        plat::user::tap_key(VK_F10);
        plat::user::pump_until_idle();
        EXPECT_EQ(logged_numbers(field), (std::vector<UINT>{WM_SYSKEYDOWN, WM_SYSKEYUP})) << way.how;
        DestroyWindow(main);
    }
}

TEST_F(InputTest, AnotherThreadsWindowModalToTheMainWindowHoldsItOffUntilItGoes) {
    HWND main = top({0, 0, 300, 200});
    HWND field = child(main, {10, 40, 100, 60}, 2);
    SetFocus(field);
    plat::user::log_messages(field);
    {
        OtherThreadWindow progress(main, 0, true);
        // A modal window of another thread disables the owner.
        EXPECT_FALSE(IsWindowEnabled(main));
        // A click on the main window reaches none of it and brings the modal window forward.
        SetActiveWindow(main);
        plat::user::move_pointer(50, 50);
        // The click on main reaches none of its windows and brings the modal window to the front.
        plat::user::click();
        plat::user::pump_until_idle();
        EXPECT_EQ(GetForegroundWindow(), progress.window());
        // So does the window manager's activation, and its close does nothing.
        SetActiveWindow(main);
        plat::display::deliver(plat::display::window_event(InputKind::Activate, screen_id(main)));
        // The close is dropped because main is disabled.
        plat::display::deliver(plat::display::window_event(InputKind::Close, screen_id(main)));
        plat::user::pump_until_idle();
        EXPECT_EQ(GetForegroundWindow(), progress.window());
        EXPECT_TRUE(IsWindow(main));
        // A modal dialog of the main window's own thread holds it too: the modal window
        // going first leaves it off.
        HWND box = make(WS_POPUP | WS_VISIBLE | WS_CAPTION, main, {100, 100, 200, 150});
        // A modal box of main's own thread: when progress stops first, main stays disabled as long
        // as the box lasts.
        ASSERT_TRUE(plat::user::make_modal_to_owner(box));
        progress.stop();
        plat::user::pump_until_idle();
        EXPECT_FALSE(IsWindowEnabled(main)) << "enabled under a box that still runs";
        DestroyWindow(box);
    }
    // Leaving the block destroys progress, already stopped; with the box gone too, main is enabled
    // and regains the foreground and its focus.
    plat::user::pump_until_idle();
    EXPECT_TRUE(IsWindowEnabled(main));
    EXPECT_EQ(GetForegroundWindow(), main);
    EXPECT_EQ(GetFocus(), field);
    auto seen = logged_numbers(field);
    // field's log covers the whole block, and none of the clicks during it reached field.
    EXPECT_EQ(std::find(seen.begin(), seen.end(), static_cast<UINT>(WM_LBUTTONDOWN)), seen.end());
    plat::user::clear_message_logs();
    plat::user::log_messages(field);
    plat::user::tap_key('K');
    plat::user::pump_until_idle();
    EXPECT_EQ(logged_numbers(field), (std::vector<UINT>{WM_KEYDOWN, WM_CHAR, WM_KEYUP}));
    DestroyWindow(main);
}

// A run's progress window that lets the main window's command bars through: a bar takes the
// pointer (moves and presses) while the rest of the main window takes none, the keyboard and
// the activation stay with the progress window, and a modal box of the main window's own
// thread over it holds the bar off too.
TEST_F(InputTest, AModalWindowThatLetsTheBarsThroughLeavesThemThePointerAndNothingElse) {
    HWND main = top({0, 0, 300, 200});
    HWND bar = child(main, {0, 0, 300, 30}, 1);
    HWND field = child(main, {10, 40, 100, 60}, 2);
    // The bar is marked to take the pointer while a modal window that lets pass-through windows
    // take it holds main.
    plat::user::pass_pointer_through_hold(bar, true);
    SetFocus(field);
    // A click at (x, y): the messages `window` took of it.
    auto clicked = [](HWND window, int x, int y) {
        plat::user::clear_message_logs();
        plat::user::log_messages(window);
        plat::user::move_pointer(x, y);
        plat::user::click();
        plat::user::pump_until_idle();
        return logged_numbers(window);
    };
    auto pressed = [](const std::vector<UINT>& seen) {
        return std::find(seen.begin(), seen.end(), static_cast<UINT>(WM_LBUTTONDOWN)) != seen.end();
    };
    {
        OtherThreadWindow progress(main, 0, true, true);
        EXPECT_FALSE(IsWindowEnabled(main));
        // (50, 15) lies on the bar, which covers main's top 30 pixels.
        const auto seen = clicked(bar, 50, 15);
        for (UINT m : {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP})
            EXPECT_NE(std::find(seen.begin(), seen.end(), m), seen.end()) << "the bar took no message " << m;
        // The bar takes the pointer, but the keyboard stays with the progress window.
        EXPECT_EQ(GetForegroundWindow(), progress.window()) << "the press took the keyboard from the progress window";
        EXPECT_FALSE(IsWindowEnabled(main));
        // The rest of the main window takes nothing, and a press there brings the progress
        // window forward.
        EXPECT_FALSE(pressed(clicked(field, 50, 50)));
        EXPECT_EQ(GetForegroundWindow(), progress.window());
        // A box of the main window's own thread holds the bar off as well, while it lasts.
        HWND box = make(WS_POPUP | WS_VISIBLE | WS_CAPTION, main, {100, 100, 200, 150});
        ASSERT_TRUE(plat::user::make_modal_to_owner(box));
        EXPECT_FALSE(pressed(clicked(bar, 60, 15))) << "the bar took a press under the box";
        DestroyWindow(box);
        plat::user::pump_until_idle();
        // Once the box is gone, the bar takes presses again.
        EXPECT_TRUE(pressed(clicked(bar, 70, 15))) << "the bar took no press once the box went";
        // A window that does not let the bars through holds them off as a modal dialog does.
        OtherThreadWindow closed(main, 0, true, false);
        EXPECT_FALSE(pressed(clicked(bar, 80, 15))) << "the bar took a press under a window that holds it off";
    }
    plat::user::pump_until_idle();
    EXPECT_TRUE(IsWindowEnabled(main));
    EXPECT_EQ(GetFocus(), field);
    DestroyWindow(main);
}

TEST_F(InputTest, NoWindowKeepsTheMouseAfterEscapeDuringADragALostActivationOrItsDestruction) {
    enum class End { Escape, Deactivated, AnotherWindowActivated, Destroyed };
    const struct {
        const char* how;
        End end;
    } ends[] = {{"Escape while the button is held", End::Escape},
                {"the window manager took the activation away", End::Deactivated},
                {"another window was activated", End::AnotherWindowActivated},
                {"the window holding it was destroyed", End::Destroyed}};
    for (const auto& e : ends) {
        HWND main = top({0, 0, 300, 200});
        int cancelled = 0;
        // A control that takes the mouse on a press and, faultily, keeps it after the release.
        HWND grabber = child(main, {10, 10, 100, 60}, 1, [&](HWND h, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
            if (msg == WM_LBUTTONDOWN) SetCapture(h);
            if (msg == WM_CANCELMODE) ++cancelled;
            return std::nullopt;
        });
        HWND other = top({400, 0, 600, 200});
        HWND button = child(other, {10, 10, 100, 60}, 2);
        SetActiveWindow(main);
        plat::user::move_pointer(20, 20);
        // Only the press is given, so the capture is held while each way of ending it is tried.
        plat::user::press_button(Button::Left, true);
        plat::user::pump_until_idle();
        ASSERT_EQ(GetCapture(), grabber) << e.how;
        switch (e.end) {
            case End::Escape:
                plat::user::tap_key(VK_ESCAPE);
                break;
            case End::Deactivated:
                // The window manager takes the activation from main while the capture is held.
                plat::display::deliver(plat::display::window_event(InputKind::Deactivate, screen_id(main)));
                break;
            case End::AnotherWindowActivated:
                SetActiveWindow(other);
                break;
            case End::Destroyed:
                DestroyWindow(grabber);
                break;
        }
        plat::user::pump_until_idle();
        // The release comes after the ending, and no window may hold the capture by then.
        plat::user::press_button(Button::Left, false);
        plat::user::pump_until_idle();
        EXPECT_EQ(GetCapture(), nullptr) << e.how;
        if (e.end != End::Destroyed) {
            // Each ending except destruction sends the capturing window one WM_CANCELMODE; a
            // destroyed window can receive nothing.
            EXPECT_EQ(cancelled, 1) << e.how << ": the window is told to end its drag";
        }
        plat::user::clear_message_logs();
        plat::user::log_messages(button);
        // (420, 20) is client (10, 10) of other's button; a capture still held would take the
        // click away from it.
        plat::user::move_pointer(420, 20);
        plat::user::click();
        plat::user::pump_until_idle();
        auto seen = logged_numbers(button);
        EXPECT_NE(std::find(seen.begin(), seen.end(), static_cast<UINT>(WM_LBUTTONDOWN)), seen.end())
            << e.how << ": a click elsewhere reaches its window";
        DestroyWindow(other);
        DestroyWindow(main);
        // Cleared again so messages from this pass's destroyed windows do not carry into the next
        // pass.
        plat::user::clear_message_logs();
    }
}

}  // namespace
