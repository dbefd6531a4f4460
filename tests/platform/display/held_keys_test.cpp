// The on-screen display on a real X server with no window manager (Xvfb): a key the user
// holds stays held for the window layer while the keyboard moves between the program's own
// windows (a pop-up shown takes it and gives it back, a dialog is activated and goes), and
// a key let go while another program's window has the keyboard is told as let go.
#include "display/display.h"

// Before Xlib, whose macros (None, Bool, Status) would change what the test library declares.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

namespace display = plat::display;
using namespace std::chrono_literals;

std::mutex g_m;
std::vector<display::InputEvent> g_keys;

void record(const display::InputEvent& e) {
    if (e.kind != display::InputKind::KeyDown && e.kind != display::InputKind::KeyUp) return;
    std::lock_guard<std::mutex> g(g_m);
    g_keys.push_back(e);
}

// "D12 U12": the key events the window layer was given, in order.
std::string keys_told() {
    std::lock_guard<std::mutex> g(g_m);
    std::string out;
    for (const display::InputEvent& e : g_keys) {
        char one[16];
        std::snprintf(one, sizeof one, "%s%s%X", out.empty() ? "" : " ",
                      e.kind == display::InputKind::KeyDown ? "D" : "U", static_cast<unsigned>(e.key));
        out += one;
    }
    return out;
}

// Waits up to 5 s for the key events told to read `want`.
bool told_within(const std::string& want) {
    for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
        if (keys_told() == want) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

class HeldKeys : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!x_) x_ = XOpenDisplay(nullptr);
        if (x_ && !on_screen_) on_screen_ = display::start_on_screen("display_held_keys_tests");
        display::set_input_sink(&record);
    }

    void SetUp() override {
        int event = 0, error = 0, major = 0, minor = 0;
        if (!x_ || !on_screen_ || !XTestQueryExtension(x_, &event, &error, &major, &minor))
            GTEST_SKIP() << "no X display with the test extension, or no on-screen display in this build";
        // The program's main window, activated: it holds the keyboard.
        display::screen().show(kMain, true, {100, 100, 500, 400}, display::WindowKind::Normal);
        display::screen().activate(kMain);
        std::this_thread::sleep_for(400ms);
        std::lock_guard<std::mutex> g(g_m);
        g_keys.clear();
    }

    void TearDown() override {
        if (x_ && on_screen_) display::screen().forget(kMain);
    }

    void alt(bool down) {
        XTestFakeKeyEvent(x_, XKeysymToKeycode(x_, XStringToKeysym("Alt_L")), down ? True : False, CurrentTime);
        XSync(x_, False);
    }

    static constexpr display::WindowId kMain = 1;
    static inline Display* x_ = nullptr;
    static inline bool on_screen_ = false;
};

TEST_F(HeldKeys, AKeyHeldWhileAPopupAndADialogComeAndGoIsOnePressAndOneRelease) {
    alt(true);
    ASSERT_TRUE(told_within("D12")) << keys_told();
    // A menu under the main window: mapped, it takes the keyboard and gives it back.
    display::screen().show(2, true, {120, 140, 260, 200}, display::WindowKind::Popup);
    std::this_thread::sleep_for(400ms);
    display::screen().forget(2);
    std::this_thread::sleep_for(400ms);
    // A dialog of the main window, activated, then gone.
    display::screen().owner(3, kMain);
    display::screen().show(3, true, {150, 150, 350, 300}, display::WindowKind::Normal);
    display::screen().activate(3);
    std::this_thread::sleep_for(400ms);
    display::screen().forget(3);
    display::screen().activate(kMain);
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(keys_told(), "D12") << "the window layer was told of Alt let go while the user held it";
    alt(false);
    EXPECT_TRUE(told_within("D12 U12")) << keys_told();
}

TEST_F(HeldKeys, AKeyLetGoWhileAnotherProgramHasTheKeyboardIsToldAsLetGo) {
    Window other = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 600, 100, 200, 200, 0, 0, 0);
    XMapWindow(x_, other);
    XSync(x_, False);
    alt(true);
    ASSERT_TRUE(told_within("D12")) << keys_told();
    XSetInputFocus(x_, other, RevertToPointerRoot, CurrentTime);
    XSync(x_, False);
    std::this_thread::sleep_for(200ms);
    alt(false);
    EXPECT_TRUE(told_within("D12 U12")) << "Alt stays held for the window layer: " << keys_told();
    XDestroyWindow(x_, other);
    XSync(x_, False);
}

}  // namespace
