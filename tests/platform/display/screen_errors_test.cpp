// The display's X error handler outlives its on-screen backend: SDL puts back, as it ends,
// the handler it found as it started, and flushes its connections after that, so that an
// error for a window it destroyed at the end (the wake-up it sends its main window) is
// handled by whichever handler was there before it started.
#include "display/display.h"

// Before Xlib, whose macros (None, Bool, Status) would change what the test library declares.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "gone_window.h"

namespace {

TEST(ScreenErrors, ARequestForAGoneWindowIsPassedOverAfterTheScreenHasEnded) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) GTEST_SKIP() << "no X display";
    XSetErrorHandler(nullptr);  // Xlib's own, which ends the program on any error
    ASSERT_TRUE(plat::display::start_on_screen("screen_errors_test"));
    plat::display::use_screen(nullptr);  // the on-screen backend ends

    send_to_a_gone_window(d);
    XCloseDisplay(d);
    SUCCEED() << "the program runs on";
}

}  // namespace
