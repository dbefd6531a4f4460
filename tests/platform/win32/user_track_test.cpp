// Moving and sizing a window by its frame, as a person drags it.
#include <algorithm>

#include "user_fixture.h"

namespace {

using namespace usertest;
using plat::display::Button;

class TrackTest : public UserTest {
protected:
    void SetUp() override {
        UserTest::SetUp();
        plat::user::move_pointer(0, 0);
        plat::user::pump_until_idle();
    }
    // A framed window at (100, 100, 400, 300): frame 4, caption 19. Once the tracking
    // starts, the pointer goes to each of `path` in turn and `finish` ends the drag.
    HWND framed(std::vector<POINT> path, std::function<void()> finish, std::vector<UINT>* heard,
                Handler more = nullptr) {
        return top({100, 100, 400, 300},
                   [path, finish, heard, more](HWND h, UINT m, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
                       if (m == WM_ENTERSIZEMOVE || m == WM_EXITSIZEMOVE || m == WM_SIZE || m == WM_GETMINMAXINFO)
                           heard->push_back(m);
                       if (m == WM_ENTERSIZEMOVE) {
                           for (POINT p : path) plat::user::move_pointer(p.x, p.y);
                           finish();
                       }
                       if (more) return more(h, m, w, l);
                       return std::nullopt;
                   },
                   WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_THICKFRAME);
    }
    static void press_at(POINT p) {
        plat::user::move_pointer(p.x, p.y);
        plat::user::press_button(Button::Left, true);
        plat::user::pump_until_idle();
    }
    static RECT rect_of(HWND w) {
        RECT r{};
        GetWindowRect(w, &r);
        return r;
    }
    static std::vector<LONG> sides(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }
};

void release() { plat::user::press_button(Button::Left, false); }

TEST_F(TrackTest, DraggingTheCaptionMovesTheWindowAndDraggingAnEdgeOrACornerSizesIt) {
    struct Case {
        const char* what;
        POINT from, to;
        RECT expected;
        bool sized;
    };
    const Case cases[] = {
        {"caption", {250, 110}, {300, 150}, {150, 140, 450, 340}, false},
        {"right edge", {398, 200}, {450, 260}, {100, 100, 452, 300}, true},
        {"left edge", {101, 200}, {151, 200}, {150, 100, 400, 300}, true},
        {"bottom edge", {250, 298}, {250, 398}, {100, 100, 400, 400}, true},
        {"top-left corner", {101, 101}, {81, 91}, {80, 90, 400, 300}, true},
        {"bottom-right corner", {398, 298}, {348, 258}, {100, 100, 350, 260}, true},
        // The smallest size a window may track to holds: the other edges stay.
        {"left edge past the right", {101, 200}, {600, 200}, {288, 100, 400, 300}, true},
        {"top edge past the bottom", {250, 101}, {250, 500}, {100, 273, 400, 300}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<UINT> heard;
        HWND w = framed({c.to}, release, &heard);
        heard.clear();
        press_at(c.from);
        EXPECT_EQ(sides(rect_of(w)), sides(c.expected));
        EXPECT_EQ(GetCapture(), nullptr);
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(heard.front(), c.sized ? static_cast<UINT>(WM_GETMINMAXINFO) : static_cast<UINT>(WM_ENTERSIZEMOVE));
        EXPECT_EQ(heard.back(), static_cast<UINT>(WM_EXITSIZEMOVE));
        EXPECT_EQ(std::count(heard.begin(), heard.end(), static_cast<UINT>(WM_SIZE)), c.sized ? 1 : 0)
            << "a sized window lays itself out again";
        DestroyWindow(w);
    }
}

TEST_F(TrackTest, EscapePutsTheWindowBackAndTheWindowMayBoundItsSizes) {
    std::vector<UINT> heard;
    HWND w = framed({{300, 150}, {350, 200}}, [] { plat::user::tap_key(VK_ESCAPE); }, &heard);
    press_at({250, 110});
    EXPECT_EQ(sides(rect_of(w)), (std::vector<LONG>{100, 100, 400, 300}));
    release();
    plat::user::pump_until_idle();
    DestroyWindow(w);

    // A window that asks for at least 250 by 150 and keeps its width a multiple of 10.
    HWND bounded = framed({{150, 150}}, release, &heard,
                          [](HWND, UINT m, WPARAM, LPARAM l) -> std::optional<LRESULT> {
                              if (m == WM_GETMINMAXINFO) {
                                  reinterpret_cast<MINMAXINFO*>(l)->ptMinTrackSize = {250, 150};
                                  return 0;
                              }
                              if (m == WM_SIZING) {
                                  auto* r = reinterpret_cast<RECT*>(l);
                                  r->right = r->left + (r->right - r->left) / 10 * 10;
                                  return TRUE;
                              }
                              return std::nullopt;
                          });
    press_at({398, 298});
    EXPECT_EQ(sides(rect_of(bounded)), (std::vector<LONG>{100, 100, 350, 250}));
    DestroyWindow(bounded);
}

// A quick drag: the pointer leaves the window and the button comes up before the window's
// thread has taken the press. The press at the frame's outermost pixel still sizes the
// window, and the release still ends the tracking, as the thread takes the input later.
TEST_F(TrackTest, ADragQueuedBeforeThePressIsTakenSizesFromTheOutermostPixelAndEnds) {
    struct Case {
        const char* what;
        POINT from, to;
        RECT expected;
    };
    const Case cases[] = {
        {"bottom-right corner", {399, 299}, {449, 339}, {100, 100, 450, 340}},
        {"top-left corner", {100, 100}, {80, 90}, {80, 90, 400, 300}},
        {"right edge", {399, 200}, {430, 180}, {100, 100, 431, 300}},
        {"bottom edge", {250, 299}, {250, 320}, {100, 100, 400, 321}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<UINT> heard;
        HWND w = framed({}, [] {}, &heard);
        heard.clear();
        plat::user::move_pointer(c.from.x, c.from.y);
        plat::user::press_button(Button::Left, true);
        plat::user::move_pointer((c.from.x + c.to.x) / 2, (c.from.y + c.to.y) / 2);
        plat::user::move_pointer(c.to.x, c.to.y);
        release();
        // Escape after it: a tracking that missed the release ends there, the window put back.
        plat::user::tap_key(VK_ESCAPE);
        plat::user::pump_until_idle();
        EXPECT_EQ(sides(rect_of(w)), sides(c.expected));
        EXPECT_EQ(GetCapture(), nullptr) << "the tracking ended at the release";
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(heard.back(), static_cast<UINT>(WM_EXITSIZEMOVE));
        // The pointer moving on afterwards leaves the window where it is.
        plat::user::move_pointer(c.to.x + 40, c.to.y + 40);
        plat::user::pump_until_idle();
        EXPECT_EQ(sides(rect_of(w)), sides(c.expected)) << "no tracking is left behind";
        DestroyWindow(w);
        plat::user::move_pointer(0, 0);
        plat::user::pump_until_idle();
    }
}

}  // namespace
