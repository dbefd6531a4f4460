// A request for a window destroyed just before, as SDL can send one to a pop-up or to its
// main window as it ends: an event sent to it, which the X server answers with BadWindow.
#pragma once

#include <X11/Xlib.h>

inline void send_to_a_gone_window(Display* d) {
    const Window gone = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(d, gone);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = gone;
    event.xclient.format = 32;
    XSendEvent(d, gone, False, NoEventMask, &event);
    XMapWindow(d, gone);
    XSync(d, False);
}
