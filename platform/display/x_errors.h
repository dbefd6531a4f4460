// Errors of the X server that the on-screen display lives through.
#pragma once

#include "display/display.h"

namespace plat::display {

// From now on, an X error for a window or drawable that has gone (BadWindow, BadDrawable)
// is passed over; every other error still goes to the handler that was there before. Xlib's
// own handler ends the program on any error, and a request for a window the display has
// just destroyed (a pop-up closed while an event for it was on its way) is no fault of the
// program's. Safe to call more than once.
QV_DISPLAY_API void tolerate_gone_x_windows();

}  // namespace plat::display
