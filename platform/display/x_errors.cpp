// Errors of the X server that the on-screen display lives through.
#include "display/x_errors.h"

#include <X11/Xlib.h>

#include <mutex>

namespace plat::display {
namespace {

XErrorHandler g_before = nullptr;

int pass_over_gone_windows(Display* display, XErrorEvent* error) {
    if (error->error_code == BadWindow || error->error_code == BadDrawable) return 0;
    return g_before ? g_before(display, error) : 0;
}

}  // namespace

void tolerate_gone_x_windows() {
    static std::once_flag once;
    std::call_once(once, [] { g_before = XSetErrorHandler(pass_over_gone_windows); });
}

}  // namespace plat::display
