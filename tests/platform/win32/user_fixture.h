// A fixture for window-layer tests: manual time, one window class whose procedure each
// test fills per window, and checks that no window, class, timer or handle outlives a test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "core/clock.h"
#include "win32/user_testing.h"
#include "win32/winuser.h"

namespace usertest {

// A window's behaviour: an answer ends the message, nothing passes it to DefWindowProc.
using Handler = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;

// Per-window handlers shared by test_proc for every window of both test classes; every access
// holds the mutex, since windows of the class may be made and served on more than one thread.
struct Handlers {
    std::mutex m;
    std::map<HWND, Handler> by_window;
    Handler next;  // taken by the next window at its WM_NCCREATE
};

// A function-local static, so there is one table for the whole test program, built on first use.
inline Handlers& handlers() {
    static Handlers h;
    return h;
}

// The handler is looked up and copied under the lock but called after the lock is released, so a
// handler may itself make windows through make, which takes the same non-recursive lock.
inline LRESULT CALLBACK test_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    Handler fn;
    {
        Handlers& h = handlers();
        std::lock_guard<std::mutex> g(h.m);
        auto it = h.by_window.find(hwnd);
        if (it != h.by_window.end()) {
            fn = it->second;
        } else if (msg == WM_NCCREATE && h.next) {
            // A window adopts the pending handler at WM_NCCREATE; messages that come before that,
            // or when no handler is pending, go straight to DefWindowProcA.
            fn = h.by_window[hwnd] = std::move(h.next);
            h.next = nullptr;
        }
        // The entry is erased at WM_NCDESTROY while the copy in fn still serves this last message,
        // so a later window that gets the same handle value starts with no handler.
        if (msg == WM_NCDESTROY) h.by_window.erase(hwnd);
    }
    if (fn)
        if (auto r = fn(hwnd, msg, wparam, lparam)) return *r;
    return DefWindowProcA(hwnd, msg, wparam, lparam);
}

constexpr const char* kClass = "QvTestWindow";
constexpr const char* kDblClass = "QvTestDblClk";

class UserTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::Clock::use_manual_time(10'000'000);
        // Called before the handle count is taken, so anything it makes on first use belongs to
        // the baseline instead of being reported as left by a test.
        GetDesktopWindow();
        handles_before_ = plat::handles().size();
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = test_proc;
        wc.cbWndExtra = 16;
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.lpszClassName = kClass;
        ASSERT_NE(RegisterClassExA(&wc), 0);
        // The same structure registers the second class; only its style and name change, so both
        // classes share test_proc.
        wc.style = CS_DBLCLKS;
        wc.lpszClassName = kDblClass;
        ASSERT_NE(RegisterClassExA(&wc), 0);
    }
    void TearDown() override {
        ReleaseCapture();
        // Windows and timers are checked before the classes are unregistered and before the handle
        // count is compared.
        EXPECT_EQ(plat::user::live_windows(), 0u) << "windows left";
        EXPECT_EQ(plat::user::live_timers(), 0u) << "timers left";
        EXPECT_TRUE(UnregisterClassA(kClass, nullptr));
        EXPECT_TRUE(UnregisterClassA(kDblClass, nullptr));
        EXPECT_EQ(plat::user::live_classes(), 0u) << "classes left";
        EXPECT_EQ(plat::handles().size(), handles_before_) << "handles left";
        // Logs are cleared, queued messages drained and any pending WM_QUIT removed, so nothing
        // queued by one test reaches the next.
        plat::user::clear_message_logs();
        plat::user::pump_until_idle();
        MSG quit;
        PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    }

    // A window of the test class; `handler` (optional) decides its messages.
    static HWND make(DWORD style, HWND parent, RECT r, Handler handler = nullptr, DWORD ex_style = 0,
                     int id = 0, const char* cls = kClass) {
        {
            // Set before CreateWindowExA, because the new window's WM_NCCREATE arrives during that
            // call.
            std::lock_guard<std::mutex> g(handlers().m);
            handlers().next = std::move(handler);
        }
        // The rectangle becomes a position and a size, and id travels in the menu argument, which
        // holds the control identifier for a child window.
        HWND h = CreateWindowExA(ex_style, cls, "", style, r.left, r.top, r.right - r.left, r.bottom - r.top,
                                 parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
        // Cleared afterwards, so a handler that no window took, as when creation fails, does not
        // pass to the next window made.
        std::lock_guard<std::mutex> g(handlers().m);
        handlers().next = nullptr;
        return h;
    }
    static HWND top(RECT r = {100, 100, 400, 300}, Handler handler = nullptr, DWORD style = WS_POPUP | WS_VISIBLE) {
        return make(style, nullptr, r, std::move(handler));
    }
    static HWND child(HWND parent, RECT r, int id = 0, Handler handler = nullptr,
                      DWORD style = WS_CHILD | WS_VISIBLE) {
        return make(style, parent, r, std::move(handler), 0, id);
    }

    std::size_t handles_before_ = 0;
};

}  // namespace usertest
