/*
 * Covers the window layer: the order of creation and destruction messages, creation refused
 * partway, failure of many calls on dead or made-up handles, class registration, which thread a
 * window belongs to, subclassing, walking the tree and z order, frame sizes and mapping
 * coordinates through parents, move and size notifications, window text, and how activation and
 * focus move. Windows come from the fixture's top, child and make helpers. plat::user keeps logs
 * of the messages a window received, and plat::display::headless shows what was put on screen.
 */
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "display/display.h"
#include "user_fixture.h"

namespace {

using namespace usertest;
using plat::user::logged_numbers;

class WindowTest : public UserTest {};

TEST_F(WindowTest, CreationMessagesComeInOrderAndDestructionTakesChildrenFirst) {
    std::vector<std::pair<HWND, UINT>> seen;
    Handler record = [&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_DESTROY || m == WM_NCDESTROY) seen.emplace_back(h, m);
        return std::nullopt;
    };
    // Logs messages for windows created from here on, which logged_numbers reads for parent.
    plat::user::log_new_windows();
    HWND parent = top({0, 0, 300, 200}, record, WS_POPUP);
    ASSERT_TRUE(parent);
    HWND a = child(parent, {0, 0, 50, 50}, 1, record);
    HWND a1 = child(a, {0, 0, 10, 10}, 11, record);
    HWND b = child(parent, {60, 0, 110, 50}, 2, record);
    ASSERT_TRUE(a && a1 && b);
    EXPECT_EQ(logged_numbers(parent),
              (std::vector<UINT>{WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE}));

    EXPECT_TRUE(DestroyWindow(parent));
    // WM_DESTROY travels down from the window; WM_NCDESTROY comes back up from the deepest
    // child, each window forgotten once it has had it.
    EXPECT_EQ(seen, (std::vector<std::pair<HWND, UINT>>{{parent, WM_DESTROY},
                                                        {a, WM_DESTROY},
                                                        {a1, WM_DESTROY},
                                                        {b, WM_DESTROY},
                                                        {a1, WM_NCDESTROY},
                                                        {a, WM_NCDESTROY},
                                                        {b, WM_NCDESTROY},
                                                        {parent, WM_NCDESTROY}}));
    // Every window of the tree is gone, the children as well as the parent.
    for (HWND h : {parent, a, a1, b}) EXPECT_FALSE(IsWindow(h));
}

TEST_F(WindowTest, AVisibleTopLevelWindowIsShownActivatedAndFocused) {
    // WS_VISIBLE makes the window appear on the headless display at its screen rectangle, and it
    // becomes active, focused and foreground.
    HWND w = make(WS_POPUP | WS_VISIBLE, nullptr, {10, 20, 110, 70});
    plat::display::ShownWindow shown;
    ASSERT_TRUE(plat::display::headless().find(reinterpret_cast<plat::display::WindowId>(w), &shown));
    EXPECT_TRUE(shown.visible);
    EXPECT_EQ(shown.where, (plat::display::Rect{10, 20, 110, 70}));
    EXPECT_EQ(GetActiveWindow(), w);
    EXPECT_EQ(GetFocus(), w);
    EXPECT_EQ(GetForegroundWindow(), w);

    MoveWindow(w, 30, 40, 200, 100, TRUE);
    ASSERT_TRUE(plat::display::headless().find(reinterpret_cast<plat::display::WindowId>(w), &shown));
    // MoveWindow takes width and height, so the far corner is (30 + 200, 40 + 100) = (230, 140).
    EXPECT_EQ(shown.where, (plat::display::Rect{30, 40, 230, 140}));
    DestroyWindow(w);
    // Destroying the window removes it from the display and clears activation and focus.
    EXPECT_FALSE(plat::display::headless().find(reinterpret_cast<plat::display::WindowId>(w), nullptr));
    EXPECT_EQ(GetActiveWindow(), nullptr);
    EXPECT_EQ(GetFocus(), nullptr);
}

TEST_F(WindowTest, RefusedCreationLeavesNoWindow) {
    struct Case {
        UINT refused_at;
        LRESULT answer;
        std::vector<UINT> expected;
    };
    // FALSE from WM_NCCREATE stops creation before WM_NCCALCSIZE, and only WM_NCDESTROY follows.
    // -1 from WM_CREATE is followed by both WM_DESTROY and WM_NCDESTROY.
    for (const Case& c : {Case{WM_NCCREATE, FALSE, {WM_NCCREATE, WM_NCDESTROY}},
                          Case{WM_CREATE, -1, {WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}}}) {
        std::vector<UINT> seen;
        HWND h = make(WS_POPUP, nullptr, {0, 0, 10, 10}, [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
            seen.push_back(m);
            if (m == c.refused_at) return c.answer;
            return std::nullopt;
        });
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(seen, c.expected);
        // Neither refusal leaves a window behind.
        EXPECT_EQ(plat::user::live_windows(), 0u);
    }
}

TEST_F(WindowTest, CallsOnAStaleOrMadeUpHandleFailWithInvalidWindowHandle) {
    HWND gone = top();
    DestroyWindow(gone);
    // This value was never handed out as a window.
    HWND made_up = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x7FFF0004));
    RECT r;
    POINT p{};
    char text[8];
    // Each entry returns true when its call reports failure in its own way, whether 0, FALSE or
    // null.
    const std::vector<std::pair<const char*, std::function<bool(HWND)>>> calls = {
        {"SendMessage", [](HWND h) { return SendMessageA(h, WM_USER, 0, 0) == 0; }},
        {"PostMessage", [](HWND h) { return !PostMessageA(h, WM_USER, 0, 0); }},
        {"DestroyWindow", [](HWND h) { return !DestroyWindow(h); }},
        {"ShowWindow", [](HWND h) { return !ShowWindow(h, SW_SHOW); }},
        {"MoveWindow", [](HWND h) { return !MoveWindow(h, 0, 0, 1, 1, TRUE); }},
        {"SetWindowPos", [](HWND h) { return !SetWindowPos(h, nullptr, 0, 0, 1, 1, SWP_NOZORDER); }},
        {"EnableWindow", [](HWND h) { return !EnableWindow(h, FALSE); }},
        {"GetWindowLongPtr", [](HWND h) { return GetWindowLongPtrA(h, GWL_STYLE) == 0; }},
        {"SetWindowLongPtr", [](HWND h) { return SetWindowLongPtrA(h, GWLP_USERDATA, 5) == 0; }},
        {"SetParent", [](HWND h) { return SetParent(h, nullptr) == nullptr; }},
        {"GetParent", [](HWND h) { return GetParent(h) == nullptr; }},
        {"GetWindow", [](HWND h) { return GetWindow(h, GW_CHILD) == nullptr; }},
        {"GetDlgCtrlID", [](HWND h) { return GetDlgCtrlID(h) == 0; }},
        {"GetWindowRect", [&](HWND h) { return !GetWindowRect(h, &r); }},
        {"GetClientRect", [&](HWND h) { return !GetClientRect(h, &r); }},
        {"ClientToScreen", [&](HWND h) { return !ClientToScreen(h, &p); }},
        {"MapWindowPoints", [&](HWND h) { return MapWindowPoints(h, nullptr, &p, 1) == 0; }},
        {"SetWindowText", [](HWND h) { return !SetWindowTextA(h, "x"); }},
        {"GetWindowText", [&](HWND h) { return GetWindowTextA(h, text, 8) == 0; }},
        {"SetTimer", [](HWND h) { return SetTimer(h, 1, 100, nullptr) == 0; }},
        {"KillTimer", [](HWND h) { return !KillTimer(h, 1); }},
        {"SetFocus", [](HWND h) { return SetFocus(h) == nullptr; }},
        {"SetCapture", [](HWND h) { return SetCapture(h) == nullptr; }},
        {"EnumChildWindows", [](HWND h) { return !EnumChildWindows(h, [](HWND, LPARAM) { return TRUE; }, 0); }},
        {"PeekMessage", [](HWND h) {
             MSG m;
             return !PeekMessageA(&m, h, 0, 0, PM_REMOVE);
         }},
    };
    for (HWND h : {gone, made_up}) {
        for (const auto& [name, call] : calls) {
            SetLastError(0);
            EXPECT_TRUE(call(h)) << name;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE)) << name;
        }
        EXPECT_FALSE(IsWindow(h));
        // A window handle, live or not, is never accepted by CloseHandle.
        EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(h)));
    }
}

TEST_F(WindowTest, ClassesAndCreationRefuseBadInput) {
    SetLastError(0);
    // make's last argument names the class; an unknown name gives ERROR_CANNOT_FIND_WND_CLASS.
    EXPECT_EQ(make(WS_POPUP, nullptr, {0, 0, 1, 1}, nullptr, 0, 0, "NoSuchClass"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));

    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "qvtestwindow";  // names compare without case
    // Refused because a class of this name is already registered.
    EXPECT_EQ(RegisterClassExA(&wc), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
    // A cbSize other than the structure's size is refused with ERROR_INVALID_PARAMETER.
    wc.cbSize = 0;
    wc.lpszClassName = "Other";
    EXPECT_EQ(RegisterClassExA(&wc), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    HWND w = top();
    // The class still has the live window w, so it cannot be unregistered.
    EXPECT_FALSE(UnregisterClassA(kClass, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
    EXPECT_FALSE(UnregisterClassA("NoSuchClass", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));

    // A child style with no parent is refused.
    EXPECT_EQ(make(WS_CHILD, nullptr, {0, 0, 1, 1}), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TLW_WITH_WSCHILD));

    // Extra bytes are bounds-checked: the class has 16.
    EXPECT_EQ(SetWindowLongPtrA(w, 8, 42), 0);
    EXPECT_EQ(GetWindowLongPtrA(w, 8), 42);
    // Traced: with an 8-byte value, index 8 covers bytes 8 to 15, the last that fit in 16. Index 9
    // would end at byte 16, and 16 starts past the end. -1000 and -100 name no window field.
    for (int bad : {9, 16, -1000, -100}) {
        SetLastError(0);
        EXPECT_EQ(GetWindowLongPtrA(w, bad), 0) << bad;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX)) << bad;
    }
    EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(w)));  // a window is not closed as a handle
    EXPECT_TRUE(IsWindow(w));
    DestroyWindow(w);
}

TEST_F(WindowTest, DestroyWindowBelongsToTheWindowsThread) {
    HWND w = top();
    BOOL ok = TRUE;
    DWORD error = 0;
    std::thread([&] {
        ok = DestroyWindow(w);
        error = GetLastError();
    }).join();
    // DestroyWindow from another thread is denied, and the window stays.
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(IsWindow(w));
    DestroyWindow(w);
}

LRESULT CALLBACK original_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    // Answers WM_USER with 100 + wParam and leaves everything else to the default procedure.
    if (m == WM_USER) return 100 + static_cast<LRESULT>(w);
    return DefWindowProcA(h, m, w, l);
}
// Holds the procedure that the subclass replaced, so subclass_proc can forward to it.
WNDPROC saved_original = nullptr;
std::vector<UINT> subclass_seen;
LRESULT CALLBACK subclass_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    subclass_seen.push_back(m);
    // Adds 1000 to the original's answer, so the result shows both procedures ran.
    if (m == WM_USER) return 1000 + CallWindowProcA(saved_original, h, m, w, l);
    return CallWindowProcA(saved_original, h, m, w, l);
}

TEST_F(WindowTest, SubclassingSeesMessagesFirstAndReachesTheOriginal) {
    HWND w = top();
    SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original_proc));
    EXPECT_EQ(SendMessageA(w, WM_USER, 5, 0), 105);
    // SetWindowLongPtr returns the procedure it replaced.
    saved_original =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(subclass_proc)));
    EXPECT_EQ(saved_original, original_proc);
    subclass_seen.clear();
    // Traced: the original gives 100 + 5 = 105, and the subclass adds 1000 to make 1105.
    EXPECT_EQ(SendMessageA(w, WM_USER, 5, 0), 1105);
    EXPECT_EQ(subclass_seen, std::vector<UINT>{WM_USER});
    // A null procedure gives 0 and leaves subclass_proc in place.
    EXPECT_EQ(SetWindowLongPtrA(w, GWLP_WNDPROC, 0), 0);  // a null procedure is refused
    EXPECT_EQ(GetWindowLongPtrA(w, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(subclass_proc));
    DestroyWindow(w);
}

TEST_F(WindowTest, TheTreeIsWalkedDepthFirstInZOrder) {
    HWND p = top({0, 0, 300, 300});
    HWND a = child(p, {0, 0, 10, 10}, 1);
    HWND a1 = child(a, {0, 0, 5, 5}, 11);
    HWND a2 = child(a, {0, 0, 5, 5}, 12);
    HWND b = child(p, {0, 0, 10, 10}, 2);
    HWND b1 = child(b, {0, 0, 5, 5}, 21);
    std::vector<HWND> order;
    EnumChildWindows(
        p,
        [](HWND h, LPARAM l) {
            reinterpret_cast<std::vector<HWND>*>(l)->push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&order));
    // Each child's whole subtree is listed before its next sibling, and siblings come in creation
    // order.
    EXPECT_EQ(order, (std::vector<HWND>{a, a1, a2, b, b1}));

    EXPECT_EQ(GetWindow(p, GW_CHILD), a);
    EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), b);
    EXPECT_EQ(GetWindow(b, GW_HWNDPREV), a);
    EXPECT_EQ(GetWindow(b, GW_HWNDNEXT), nullptr);
    // From any child, GW_HWNDLAST gives the last of its siblings.
    EXPECT_EQ(GetWindow(a1, GW_HWNDLAST), a2);
    EXPECT_EQ(GetParent(a2), a);
    EXPECT_TRUE(IsChild(p, b1));
    EXPECT_FALSE(IsChild(a, b1));
    EXPECT_EQ(GetDlgCtrlID(b1), 21);
    EXPECT_EQ(GetDlgItem(p, 2), b);
    EXPECT_EQ(GetDlgItem(p, 21), nullptr);  // children only, not grandchildren
    EXPECT_EQ(GetAncestor(b1, GA_ROOT), p);

    // Bringing b to the top of its siblings changes the walk.
    SetWindowPos(b, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(GetWindow(p, GW_CHILD), b);

    // Re-parenting moves a subtree; a window cannot become its own descendant's child.
    EXPECT_EQ(SetParent(a, a1), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // SetParent returns the old parent; b and its child b1 now sit under a.
    EXPECT_EQ(SetParent(b, a), p);
    EXPECT_TRUE(IsChild(a, b1));
    EXPECT_EQ(SetParent(a, nullptr), p);  // to the desktop: a top-level window now
    EXPECT_EQ(GetAncestor(a, GA_PARENT), GetDesktopWindow());

    // A popup's parent is its owner, which takes its owned windows with it.
    HWND popup = make(WS_POPUP, a2, {0, 0, 10, 10});
    EXPECT_EQ(GetParent(popup), a);  // the owner is the top-level window
    EXPECT_EQ(GetWindow(popup, GW_OWNER), a);
    // Destroying a takes the owned popup and b1, now a's grandchild, with it.
    DestroyWindow(a);
    EXPECT_FALSE(IsWindow(popup));
    EXPECT_FALSE(IsWindow(b1));
    DestroyWindow(p);
}

TEST_F(WindowTest, FramesTakeTheirPartOfTheWindowAndCoordinatesMapThroughParents) {
    struct Case {
        DWORD style;
        DWORD ex_style;
        RECT client;  // in the window's own coordinates
    };
    // Caption 19, thick frame 4, dialog frame 3, border 1, client edge 2, scroll bars 17.
    const Case cases[] = {
        {WS_POPUP, 0, {0, 0, 200, 100}},
        {WS_POPUP | WS_BORDER, 0, {1, 1, 199, 99}},
        {WS_POPUP | WS_CAPTION, 0, {3, 22, 197, 97}},
        {WS_POPUP | WS_CAPTION | WS_THICKFRAME, 0, {4, 23, 196, 96}},
        {WS_POPUP | WS_BORDER, WS_EX_CLIENTEDGE, {3, 3, 197, 97}},
        {WS_POPUP | WS_VSCROLL | WS_HSCROLL, 0, {0, 0, 183, 83}},
    };
    for (const Case& c : cases) {
        HWND w = make(c.style, nullptr, {50, 60, 250, 160}, nullptr, c.ex_style);
        RECT cr, wr;
        GetClientRect(w, &cr);
        GetWindowRect(w, &wr);
        // GetClientRect starts at 0, 0, so right and bottom are the client's width and height.
        EXPECT_EQ(cr.right, c.client.right - c.client.left) << c.style;
        EXPECT_EQ(cr.bottom, c.client.bottom - c.client.top) << c.style;
        POINT origin{0, 0};
        ClientToScreen(w, &origin);
        // The client's screen origin is the window's corner (50, 60) plus the frame's offset.
        EXPECT_EQ(origin.x, 50 + c.client.left) << c.style;
        EXPECT_EQ(origin.y, 60 + c.client.top) << c.style;
        // AdjustWindowRectEx gives the window back from its client area (scroll bars aside).
        if (!(c.style & (WS_VSCROLL | WS_HSCROLL))) {
            // This is the client area in screen coordinates, which AdjustWindowRectEx grows back
            // to the window.
            RECT adj{origin.x, origin.y, origin.x + cr.right, origin.y + cr.bottom};
            AdjustWindowRectEx(&adj, c.style, FALSE, c.ex_style);
            EXPECT_EQ(adj.left, wr.left);
            EXPECT_EQ(adj.top, wr.top);
            EXPECT_EQ(adj.right, wr.right);
            EXPECT_EQ(adj.bottom, wr.bottom);
        }
        DestroyWindow(w);
    }

    HWND p = make(WS_POPUP | WS_CAPTION, nullptr, {100, 100, 400, 400});
    HWND c = child(p, {10, 20, 110, 120}, 1);
    HWND cc = make(WS_CHILD | WS_BORDER, c, {5, 5, 50, 50});
    POINT pts[2] = {{0, 0}, {7, 8}};
    // Traced: cc's client sits at (5 + 1, 5 + 1) in c, and c sits at (10, 20) in p's client, so
    // the offset is (16, 26) and 7 becomes 23. The return value packs x in its low word and y in
    // its high word.
    int packed = MapWindowPoints(cc, p, pts, 2);
    EXPECT_EQ(pts[0].x, 10 + 5 + 1);
    EXPECT_EQ(pts[0].y, 20 + 5 + 1);
    EXPECT_EQ(pts[1].x, 23);
    EXPECT_EQ(LOWORD(packed), 16);
    EXPECT_EQ(HIWORD(packed), 26);
    POINT s{0, 0};
    ClientToScreen(cc, &s);
    // p's window corner, plus p's frame (3, 22), plus the offset of (16, 26) down to cc's client.
    EXPECT_EQ(s.x, 100 + 3 + 16);
    EXPECT_EQ(s.y, 100 + 22 + 26);
    ScreenToClient(cc, &s);
    EXPECT_EQ(s.x, 0);
    EXPECT_EQ(s.y, 0);
    DestroyWindow(p);
}

TEST_F(WindowTest, MovingSendsSizeOnlyWhenTheClientAreaChangesSize) {
    HWND w = make(WS_POPUP | WS_BORDER, nullptr, {0, 0, 100, 100});
    plat::user::log_messages(w);
    MoveWindow(w, 10, 10, 100, 100, TRUE);
    // The same size, moved only: no WM_NCCALCSIZE and no WM_SIZE.
    EXPECT_EQ(logged_numbers(w), (std::vector<UINT>{WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_MOVE}));
    // The log is cleared and logging turned on again, so only the second move is seen.
    plat::user::clear_message_logs();
    plat::user::log_messages(w);
    MoveWindow(w, 10, 10, 150, 90, TRUE);
    EXPECT_EQ(logged_numbers(w),
              (std::vector<UINT>{WM_WINDOWPOSCHANGING, WM_NCCALCSIZE, WM_WINDOWPOSCHANGED, WM_SIZE}));
    auto log = plat::user::message_log(w);
    // WM_SIZE carries the client size: 150 - 2 = 148 and 90 - 2 = 88 with the 1-pixel border.
    EXPECT_EQ(log.back().lparam, MAKELPARAM(148, 88));
    DestroyWindow(w);
}

TEST_F(WindowTest, WindowTextIsKeptWholeAndNeverCutInsideACharacter) {
    HWND w = make(WS_POPUP, nullptr, {0, 0, 10, 10});
    EXPECT_TRUE(SetWindowTextA(w, "Axis \xC3\xA9t\xC3\xA9"));  // "Axis été"
    // The length counts bytes: 5 for "Axis " and 2 + 1 + 2 for the rest, 10 in all.
    EXPECT_EQ(GetWindowTextLengthA(w), 10);
    char buf[32];
    EXPECT_EQ(GetWindowTextA(w, buf, sizeof buf), 10);
    EXPECT_STREQ(buf, "Axis \xC3\xA9t\xC3\xA9");
    char small[7];  // room for six bytes: the second byte of "é" would not fit
    // Six bytes would end with the first byte of é, so that byte is dropped and 5 is returned.
    EXPECT_EQ(GetWindowTextA(w, small, sizeof small), 5);
    EXPECT_STREQ(small, "Axis ");
    DestroyWindow(w);
}

TEST_F(WindowTest, HidingAndDisablingMoveActivationAndFocusAway) {
    HWND first = top({0, 0, 50, 50});
    HWND second = top({60, 0, 110, 50});
    // The window made last is active.
    EXPECT_EQ(GetActiveWindow(), second);
    HWND edit = child(second, {0, 0, 10, 10}, 1);
    SetFocus(edit);
    EXPECT_EQ(GetFocus(), edit);
    EXPECT_FALSE(EnableWindow(edit, FALSE));  // it was enabled
    // Disabling the focused child takes the focus away and leaves none.
    EXPECT_EQ(GetFocus(), nullptr);
    EXPECT_TRUE(EnableWindow(edit, TRUE));  // it was disabled
    // A null window is never visible.
    EXPECT_FALSE(IsWindowVisible(nullptr));
    EXPECT_TRUE(IsWindowVisible(edit));
    ShowWindow(second, SW_HIDE);
    EXPECT_FALSE(IsWindowVisible(edit));  // its parent is hidden
    // Hiding the active window moves activation to the other top-level window.
    EXPECT_EQ(GetActiveWindow(), first);
    DestroyWindow(first);
    DestroyWindow(second);
}

}  // namespace
