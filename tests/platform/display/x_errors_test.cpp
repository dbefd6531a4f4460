// The display's X error handler on a real X server: an error for a window that has gone
// leaves the program running, and every other error still reaches the handler before it.
#include "display/x_errors.h"

// Before Xlib, whose macros (None, Bool, Status) would change what the test library declares.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "gone_window.h"

namespace {

int g_passed_on = 0;
int count_errors(Display*, XErrorEvent*) {
    ++g_passed_on;
    return 0;
}

TEST(XErrors, ARequestForAGoneWindowIsPassedOverAndOtherErrorsGoToTheHandlerBefore) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) GTEST_SKIP() << "no X display";
    XSetErrorHandler(count_errors);
    plat::display::tolerate_gone_x_windows();

    send_to_a_gone_window(d);
    EXPECT_EQ(g_passed_on, 0);

    // Any other error still reaches the handler that was there before.
    char* name = XGetAtomName(d, static_cast<Atom>(0x7FFFFFF));  // no such atom
    if (name) XFree(name);
    XSync(d, False);
    EXPECT_EQ(g_passed_on, 1);
    XCloseDisplay(d);
}

}  // namespace
