// qv-xscreen: looks at and drives the X display named by DISPLAY, for on-screen tests.
//
//   qv-xscreen find-window W H SECONDS
//       waits for a shown top-level window of W x H pixels; prints its screen position "X Y"
//   qv-xscreen gone W H SECONDS
//       waits until no top-level window of W x H pixels is shown
//   qv-xscreen grab X Y W H FILE
//       writes that area of the screen to the PNG file FILE
//   qv-xscreen expect X Y REF RX RY RW RH SECONDS [LAST]
//       waits until the screen area of RW x RH pixels at (X+RX, Y+RY) equals the area at
//       (RX, RY) of the PNG file REF; when it does not in time, writes what the screen last
//       showed to LAST and says how many pixels differ
//   qv-xscreen differ X Y REF RX RY RW RH SECONDS [LAST]
//       as expect, but waits until the area differs from REF's (something came or changed)
//   qv-xscreen click X Y [left|middle|right]
//       moves the pointer there and clicks, through the X test extension
//   qv-xscreen move X Y
//       moves the pointer there
//   qv-xscreen drag X1 Y1 X2 Y2
//       presses the left button at (X1, Y1), moves to (X2, Y2) in steps and lets it go there
//   qv-xscreen close X Y
//       asks the top window at (X, Y) to close, as a window manager's close button does
//   qv-xscreen key NAME[+NAME...]
//       presses the keys named by their keysyms (Up, Return, Alt_L+F4, a) in order and
//       lets them go in reverse order, as a person does: each event its own, 40 ms apart
//   qv-xscreen type EVENT...
//       sends key events one by one, as given: +NAME presses a key, -NAME lets it go, NAME
//       presses it and lets it go 40 ms later, Nms waits N milliseconds (at most 10000);
//       keys still pressed at the end are let go. "+Alt_L 150ms f 50ms -Alt_L": Alt held, F
//       typed 150 ms later, Alt let go 50 ms after F
//   qv-xscreen monkey SEED W H SECONDS [PID]
//       sends random input, the same for the same SEED, to the window of W x H pixels for
//       SECONDS: clicks, double clicks, right clicks and drags in it, keys and Alt+letters
//       (typed as by key), and resizes, giving the keyboard to the window clicked as a
//       window manager does; prints each action. Then probes that the window still
//       answers: what the input left open (a dialog, a box, a menu, a run's progress
//       window, a highlighted menu strip) is put away by Escape, or Return, a window left
//       partly off the screen is moved back onto it, then F10 must highlight the menu strip
//       and a click on its first title open its menu, each within 2 s. Then closes the
//       window as a user does: Escape and Alt+F4 to the window on top (a dialog first), now
//       and then Return, until it goes. With PID, the process id of the window's program,
//       each action waits for the program to have taken the one before. Ends with 4 when
//       the window is still there 20 s after it was first closed, with 5 when it did not
//       answer the probe, with 6 when the probe could not be made (it says why)
//
// Ends with 0 on success, 1 when what was waited for did not come or the display fails,
// 2 on bad arguments. Every wait is bounded by its SECONDS (at most 60).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gdi/gdi_testing.h"

namespace {

using plat::gdi::Image;

int usage() {
    std::fprintf(stderr,
                 "usage: qv-xscreen find-window W H SECONDS | gone W H SECONDS | grab X Y W H FILE |\n"
                 "       expect|differ X Y REF RX RY RW RH SECONDS [LAST] | click X Y [left|middle|right] |\n"
                 "       move X Y | drag X1 Y1 X2 Y2 | close X Y | key NAME[+NAME...] | type EVENT... |\n"
                 "       monkey SEED W H SECONDS [PID]\n");
    return 2;
}

// A whole number argument within [low, high].
bool number(const char* text, long low, long high, int* out) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < low || v > high) {
        std::fprintf(stderr, "qv-xscreen: \"%s\" is not a number from %ld to %ld\n", text, low, high);
        return false;
    }
    *out = static_cast<int>(v);
    return true;
}

int g_x_errors = 0;
int count_x_error(Display*, XErrorEvent*) {
    ++g_x_errors;
    return 0;
}

struct XConnection {
    Display* display = nullptr;
    explicit XConnection() : display(XOpenDisplay(nullptr)) {
        if (display) XSetErrorHandler(&count_x_error);
    }
    ~XConnection() {
        if (display) XCloseDisplay(display);
    }
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;
};

using Deadline = std::chrono::steady_clock::time_point;
Deadline deadline_after(int seconds) { return std::chrono::steady_clock::now() + std::chrono::seconds(seconds); }
bool passed(Deadline d) { return std::chrono::steady_clock::now() >= d; }
void nap() { std::this_thread::sleep_for(std::chrono::milliseconds(40)); }

// Reads the screen area (clipped to the screen); false when nothing of it is on screen.
bool grab(Display* d, int x, int y, int w, int h, Image* out) {
    int screen = DefaultScreen(d);
    int sw = DisplayWidth(d, screen), sh = DisplayHeight(d, screen);
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > sw || y + h > sh) {
        std::fprintf(stderr, "qv-xscreen: the area %dx%d at %d,%d is not inside the %dx%d screen\n", w, h, x, y, sw,
                     sh);
        return false;
    }
    XImage* image = XGetImage(d, RootWindow(d, screen), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
                              AllPlanes, ZPixmap);
    if (!image) return false;
    out->width = w;
    out->height = h;
    out->px.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) {
            unsigned long p = XGetPixel(image, col, row);
            std::uint32_t r = static_cast<std::uint32_t>((p & image->red_mask) * 255 / image->red_mask);
            std::uint32_t g = static_cast<std::uint32_t>((p & image->green_mask) * 255 / image->green_mask);
            std::uint32_t b = static_cast<std::uint32_t>((p & image->blue_mask) * 255 / image->blue_mask);
            out->px[static_cast<std::size_t>(row) * static_cast<std::size_t>(w) + static_cast<std::size_t>(col)] =
                (r << 16) | (g << 8) | b;
        }
    XDestroyImage(image);
    return true;
}

// The screen position of a viewable window of that size among the top-level windows and
// their children (a window manager puts its frame between).
bool find_window(Display* d, Window parent, int depth, int w, int h, int* x, int* y) {
    Window root_return = 0, parent_return = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, parent, &root_return, &parent_return, &children, &count)) return false;
    bool found = false;
    for (unsigned i = count; i-- > 0 && !found;) {  // top of the stack first
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
        if (a.width == w && a.height == h) {
            Window child = 0;
            found = XTranslateCoordinates(d, children[i], DefaultRootWindow(d), 0, 0, x, y, &child) != 0;
        } else if (depth > 0) {
            found = find_window(d, children[i], depth - 1, w, h, x, y);
        }
    }
    if (children) XFree(children);
    return found;
}

// Pixels of `seen` (RW x RH) that differ from REF's area at (rx, ry).
long differences(const Image& seen, const Image& ref, int rx, int ry) {
    long n = 0;
    for (int row = 0; row < seen.height; ++row)
        for (int col = 0; col < seen.width; ++col)
            if (seen.at(col, row) != ref.at(rx + col, ry + row)) ++n;
    return n;
}

int run_find_window(Display* d, char** a) {
    int w, h, seconds;
    if (!number(a[0], 1, 8192, &w) || !number(a[1], 1, 8192, &h) || !number(a[2], 0, 60, &seconds)) return 2;
    Deadline until = deadline_after(seconds);
    for (;;) {
        int x = 0, y = 0;
        if (find_window(d, DefaultRootWindow(d), 2, w, h, &x, &y)) {
            std::printf("%d %d\n", x, y);
            return 0;
        }
        if (passed(until)) break;
        nap();
    }
    std::fprintf(stderr, "qv-xscreen: no window of %dx%d was shown within %d s\n", w, h, seconds);
    return 1;
}

int run_gone(Display* d, char** a) {
    int w, h, seconds;
    if (!number(a[0], 1, 8192, &w) || !number(a[1], 1, 8192, &h) || !number(a[2], 0, 60, &seconds)) return 2;
    Deadline until = deadline_after(seconds);
    for (;;) {
        int x = 0, y = 0;
        if (!find_window(d, DefaultRootWindow(d), 2, w, h, &x, &y)) return 0;
        if (passed(until)) break;
        nap();
    }
    std::fprintf(stderr, "qv-xscreen: a window of %dx%d is still shown after %d s\n", w, h, seconds);
    return 1;
}

int run_grab(Display* d, char** a) {
    int x, y, w, h;
    if (!number(a[0], 0, 8192, &x) || !number(a[1], 0, 8192, &y) || !number(a[2], 1, 8192, &w) ||
        !number(a[3], 1, 8192, &h))
        return 2;
    Image seen;
    if (!grab(d, x, y, w, h, &seen)) return 1;
    if (!plat::gdi::write_png(seen, a[4])) {
        std::fprintf(stderr, "qv-xscreen: cannot write %s\n", a[4]);
        return 1;
    }
    return 0;
}

// Waits until the area equals REF's (`same`) or differs from it.
int run_expect(Display* d, char** a, int n, bool same) {
    int x, y, rx, ry, rw, rh, seconds;
    if (!number(a[0], 0, 8192, &x) || !number(a[1], 0, 8192, &y) || !number(a[3], 0, 8192, &rx) ||
        !number(a[4], 0, 8192, &ry) || !number(a[5], 1, 8192, &rw) || !number(a[6], 1, 8192, &rh) ||
        !number(a[7], 0, 60, &seconds))
        return 2;
    Image ref;
    if (!plat::gdi::read_png(a[2], ref)) {
        std::fprintf(stderr, "qv-xscreen: cannot read %s\n", a[2]);
        return 1;
    }
    if (rx + rw > ref.width || ry + rh > ref.height) {
        std::fprintf(stderr, "qv-xscreen: the area %dx%d at %d,%d is not inside %s (%dx%d)\n", rw, rh, rx, ry, a[2],
                     ref.width, ref.height);
        return 2;
    }
    Deadline until = deadline_after(seconds);
    Image seen;
    long differ = -1;
    for (;;) {
        if (!grab(d, x + rx, y + ry, rw, rh, &seen)) return 1;
        differ = differences(seen, ref, rx, ry);
        if ((differ == 0) == same) return 0;
        if (passed(until)) break;
        nap();
    }
    if (same)
        std::fprintf(stderr, "qv-xscreen: after %d s, %ld of the %dx%d pixels at %d,%d differ from %s\n", seconds,
                     differ, rw, rh, rx, ry, a[2]);
    else
        std::fprintf(stderr, "qv-xscreen: after %d s, the %dx%d pixels at %d,%d are still those of %s\n", seconds, rw,
                     rh, rx, ry, a[2]);
    if (n > 8 && !plat::gdi::write_png(seen, a[8])) std::fprintf(stderr, "qv-xscreen: cannot write %s\n", a[8]);
    return 1;
}

int run_click(Display* d, char** a, int n) {
    int x, y;
    if (!number(a[0], 0, 8192, &x) || !number(a[1], 0, 8192, &y)) return 2;
    unsigned button = 1;
    if (n > 2) {
        if (std::strcmp(a[2], "middle") == 0)
            button = 2;
        else if (std::strcmp(a[2], "right") == 0)
            button = 3;
        else if (std::strcmp(a[2], "left") != 0)
            return usage();
    }
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(d, button, True, CurrentTime);
    XTestFakeButtonEvent(d, button, False, CurrentTime);
    XSync(d, False);
    return 0;
}

int run_move(Display* d, char** a) {
    int x, y;
    if (!number(a[0], 0, 8192, &x) || !number(a[1], 0, 8192, &y)) return 2;
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XSync(d, False);
    return 0;
}

// A person's drag: press, a few steps a little apart in time, release where it ends.
int run_drag(Display* d, char** a) {
    int x1, y1, x2, y2;
    if (!number(a[0], 0, 8192, &x1) || !number(a[1], 0, 8192, &y1) || !number(a[2], 0, 8192, &x2) ||
        !number(a[3], 0, 8192, &y2))
        return 2;
    constexpr int kDragSteps = 8;
    XTestFakeMotionEvent(d, -1, x1, y1, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XSync(d, False);
    for (int i = 1; i <= kDragSteps; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        XTestFakeMotionEvent(d, -1, x1 + (x2 - x1) * i / kDragSteps, y1 + (y2 - y1) * i / kDragSteps, CurrentTime);
        XSync(d, False);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
    return 0;
}

// The close request a window manager sends: WM_DELETE_WINDOW to the top-most viewable
// top-level window at the point.
int run_close(Display* d, char** a) {
    int x, y;
    if (!number(a[0], 0, 8192, &x) || !number(a[1], 0, 8192, &y)) return 2;
    Window root = DefaultRootWindow(d), root_return = 0, parent_return = 0, target = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, root, &root_return, &parent_return, &children, &count)) return 1;
    for (unsigned i = count; i-- > 0 && !target;) {  // top of the stack first
        XWindowAttributes at;
        if (XGetWindowAttributes(d, children[i], &at) && at.map_state == IsViewable && x >= at.x &&
            x < at.x + at.width && y >= at.y && y < at.y + at.height)
            target = children[i];
    }
    if (children) XFree(children);
    if (!target) {
        std::fprintf(stderr, "qv-xscreen: no window is shown at %d,%d\n", x, y);
        return 1;
    }
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = target;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, target, False, NoEventMask, &e);
    XSync(d, False);
    return 0;
}

// The key code of the keysym `name` on this display, or 0 (said on stderr).
KeyCode key_code(Display* d, const std::string& name) {
    KeySym sym = XStringToKeysym(name.c_str());
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
    if (!code) std::fprintf(stderr, "qv-xscreen: no key \"%s\" on this display\n", name.c_str());
    return code;
}

// A person's keys: each press and release reaches the display on its own, this long after
// the one before, so that the program sees them come one by one as from a keyboard.
constexpr int kKeyGapMs = 40;

struct KeyEvent {
    KeyCode code = 0;  // 0: a pause
    bool down = false;
    int pause_ms = 0;
};

// Sends `events` as they come, then lets go of any key still pressed.
void send_keys(Display* d, const std::vector<KeyEvent>& events) {
    std::vector<KeyCode> held;
    for (const KeyEvent& e : events) {
        if (!e.code) {
            std::this_thread::sleep_for(std::chrono::milliseconds(e.pause_ms));
            continue;
        }
        XTestFakeKeyEvent(d, e.code, e.down ? True : False, CurrentTime);
        XSync(d, False);
        if (e.down)
            held.push_back(e.code);
        else
            held.erase(std::remove(held.begin(), held.end(), e.code), held.end());
    }
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kKeyGapMs));
        XTestFakeKeyEvent(d, *it, False, CurrentTime);
        XSync(d, False);
    }
}

// A chord as a person types it: the keys pressed in order and let go in reverse order.
std::vector<KeyEvent> chord(const std::vector<KeyCode>& codes) {
    std::vector<KeyEvent> events;
    for (KeyCode c : codes) {
        if (!events.empty()) events.push_back({0, false, kKeyGapMs});
        events.push_back({c, true, 0});
    }
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
        events.push_back({0, false, kKeyGapMs});
        events.push_back({*it, false, 0});
    }
    return events;
}

int run_key(Display* d, const char* names) {
    std::vector<KeyCode> codes;
    std::string all = names;
    for (std::size_t start = 0; start <= all.size();) {
        std::size_t end = all.find('+', start);
        if (end == std::string::npos) end = all.size();
        KeyCode code = key_code(d, all.substr(start, end - start));
        if (!code) return 2;
        codes.push_back(code);
        start = end + 1;
    }
    send_keys(d, chord(codes));
    return 0;
}

int run_type(Display* d, char** a, int n) {
    std::vector<KeyEvent> events;
    for (int i = 0; i < n; ++i) {
        const std::string step = a[i];
        if (step.size() > 2 && step.compare(step.size() - 2, 2, "ms") == 0 &&
            std::isdigit(static_cast<unsigned char>(step[0]))) {
            int ms = 0;
            if (!number(step.substr(0, step.size() - 2).c_str(), 0, 10000, &ms)) return 2;
            events.push_back({0, false, ms});
            continue;
        }
        const bool press = step[0] == '+', release = step[0] == '-';
        KeyCode code = key_code(d, press || release ? step.substr(1) : step);
        if (!code) return 2;
        if (press || release) {
            events.push_back({code, press, 0});
        } else {
            const std::vector<KeyEvent> typed = chord({code});
            events.insert(events.end(), typed.begin(), typed.end());
        }
    }
    send_keys(d, events);
    return 0;
}

// The window of that size found among the top-level windows and their children, or 0.
Window window_of_size(Display* d, Window parent, int depth, int w, int h) {
    Window root_return = 0, parent_return = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, parent, &root_return, &parent_return, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = count; i-- > 0 && !found;) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
        if (a.width == w && a.height == h)
            found = children[i];
        else if (depth > 0)
            found = window_of_size(d, children[i], depth - 1, w, h);
    }
    if (children) XFree(children);
    return found;
}

// Where `window` is on screen now; false once it is gone or hidden.
bool placed(Display* d, Window window, int* x, int* y, int* w, int* h) {
    g_x_errors = 0;
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, window, &a) || g_x_errors || a.map_state != IsViewable) return false;
    Window child = 0;
    if (!XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, x, y, &child) || g_x_errors) return false;
    *w = a.width;
    *h = a.height;
    return true;
}

// Gives the keyboard to the top-level window under the pointer, as a window manager does on
// a click (there is none on the virtual display; a window that took the focus and went would
// leave the keys with no one).
void focus_under_pointer(Display* d) {
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask) && child)
        XSetInputFocus(d, child, RevertToPointerRoot, CurrentTime);
}

// The keys the monkey presses alone: moving, editing, confirming and cancelling, letters
// and digits, function keys but F4 (Alt+F4 closes: the test closes on purpose).
const char* const kMonkeyKeys[] = {"Tab",   "ISO_Left_Tab", "Return", "space", "Escape", "Up",     "Down",
                                   "Left",  "Right",        "Home",   "End",   "Prior",  "Next",   "Delete",
                                   "BackSpace", "minus",    "period", "0",     "1",      "5",      "9",
                                   "a",     "e",            "x",      "F1",    "F2",     "F5",     "F10"};

struct Monkey {
    Display* d;
    std::mt19937 random;
    int pick(int below) { return static_cast<int>(random() % static_cast<unsigned>(below)); }
    // Keys as a person types them (see run_key).
    void press(std::initializer_list<const char*> names) {
        std::vector<KeyCode> codes;
        for (const char* name : names) {
            KeySym sym = XStringToKeysym(name);
            if (KeyCode c = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym)) codes.push_back(c);
        }
        send_keys(d, chord(codes));
    }
    void click(int x, int y, unsigned button, int times) {
        XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
        XSync(d, False);
        focus_under_pointer(d);
        for (int i = 0; i < times; ++i) {
            XTestFakeButtonEvent(d, button, True, CurrentTime);
            XTestFakeButtonEvent(d, button, False, CurrentTime);
        }
    }
    // One action inside the window at (x, y, w, h); says what it did on `log`.
    void act(Window window, int x, int y, int w, int h, std::FILE* log) {
        const int px = x + pick(w), py = y + pick(h);
        const int kind = pick(100);
        if (kind < 40) {
            const int times = pick(6) == 0 ? 2 : 1;
            click(px, py, 1, times);
            std::fprintf(log, "click %d %d%s\n", px - x, py - y, times == 2 ? " double" : "");
        } else if (kind < 45) {
            click(px, py, 3, 1);
            std::fprintf(log, "right-click %d %d\n", px - x, py - y);
        } else if (kind < 50) {
            const int tx = x + pick(w), ty = y + pick(h);
            XTestFakeMotionEvent(d, -1, px, py, CurrentTime);
            XSync(d, False);
            focus_under_pointer(d);
            XTestFakeButtonEvent(d, 1, True, CurrentTime);
            XTestFakeMotionEvent(d, -1, (px + tx) / 2, (py + ty) / 2, CurrentTime);
            XTestFakeMotionEvent(d, -1, tx, ty, CurrentTime);
            XTestFakeButtonEvent(d, 1, False, CurrentTime);
            std::fprintf(log, "drag %d %d to %d %d\n", px - x, py - y, tx - x, ty - y);
        } else if (kind < 80) {
            const char* key = kMonkeyKeys[pick(static_cast<int>(std::size(kMonkeyKeys)))];
            press({key});
            std::fprintf(log, "key %s\n", key);
        } else if (kind < 92) {
            static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz";
            const char letter[2] = {kLetters[pick(26)], 0};
            press({"Alt_L", letter});
            std::fprintf(log, "key Alt_L+%s\n", letter);
        } else if (kind < 95) {
            press({"Shift_L", "F10"});
            std::fprintf(log, "key Shift_L+F10\n");
        } else {
            const int nw = 320 + pick(880), nh = 240 + pick(700);
            XResizeWindow(d, window, static_cast<unsigned>(nw), static_cast<unsigned>(nh));
            std::fprintf(log, "resize %d %d\n", nw, nh);
        }
        XSync(d, False);
    }
};

// The fields of /proc's stat of the main thread of process `pid` after its command name,
// from its state on; empty once the process is gone.
std::string main_thread_stat(long pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/task/%ld/stat", pid, pid);
    std::FILE* f = std::fopen(path, "r");
    if (!f) return {};
    char text[1024] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    const std::string all(text, n);
    const std::size_t close = all.rfind(')');
    return close == std::string::npos || close + 2 >= all.size() ? std::string() : all.substr(close + 2);
}

// What the main thread of process `pid` does now: 'R' running, 'S' waiting, 'D' in the
// kernel; 0 once it is gone.
char thread_state(long pid) {
    const std::string stat = main_thread_stat(pid);
    return stat.empty() ? 0 : stat[0];
}

// The clock ticks the main thread of process `pid` has run (user and system), or -1.
long thread_ticks(long pid) {
    std::istringstream fields(main_thread_stat(pid));
    std::string field;
    long user = -1, system = -1;
    for (int i = 1; i <= 13 && fields >> field; ++i)
        if (i == 12) user = std::strtol(field.c_str(), nullptr, 10);
        else if (i == 13) system = std::strtol(field.c_str(), nullptr, 10);
    return user < 0 || system < 0 ? -1 : user + system;
}

// Whether the main thread of process `pid` runs for more than half of the next second.
bool busy(long pid) {
    const long before = thread_ticks(pid);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long after = thread_ticks(pid);
    return before >= 0 && after >= 0 && after - before > sysconf(_SC_CLK_TCK) / 2;
}

// Waits until the program's main thread has waited for 20 ms on end, which it does only with
// nothing left to handle, or until `until`: the input goes no faster than the program takes
// it, so that what it was sent last is what it is doing when it is closed (a slow build on a
// busy machine falls seconds behind otherwise). False when the program is gone.
bool caught_up(long pid, Deadline until) {
    using namespace std::chrono;
    steady_clock::time_point waiting_since{};
    bool waiting = false;
    for (;;) {
        const char state = thread_state(pid);
        if (!state) return false;
        const auto now = steady_clock::now();
        if (state == 'S') {
            if (!waiting) waiting_since = now;
            waiting = true;
            if (now - waiting_since >= milliseconds(20)) return true;
        } else {
            waiting = false;
        }
        if (now >= until) return true;
        std::this_thread::sleep_for(milliseconds(2));
    }
}

// The topmost shown top-level window, or 0.
Window top_window(Display* d) {
    Window root_return = 0, parent_return = 0, top = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root_return, &parent_return, &children, &count)) return 0;
    for (unsigned i = count; i-- > 0 && !top;) {
        XWindowAttributes a;
        if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable) top = children[i];
    }
    if (children) XFree(children);
    return top;
}

// Closes `window` as a user does, with no window manager to help: the keyboard goes to the
// window on top (a dialog or a menu the input left open comes first, as a window manager
// would have it), which gets Escape and then Alt+F4; every third time Return as well, for a
// question asked before closing. True once the window went within 20 s, or within 40 s while
// the main thread of its program `pid` (when known) is busy working through what it was sent.
bool close_as_user(Monkey& monkey, Window window, long pid, std::FILE* log) {
    Display* d = monkey.d;
    const auto start = std::chrono::steady_clock::now();
    auto in_time = [&] {
        const auto spent = std::chrono::steady_clock::now() - start;
        return spent < std::chrono::seconds(20) || (spent < std::chrono::seconds(40) && pid && busy(pid));
    };
    for (int round = 1; in_time(); ++round) {
        int x = 0, y = 0, w = 0, h = 0;
        if (!placed(d, window, &x, &y, &w, &h)) {
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            std::fprintf(log, "monkey: the window went %.1f s after it was first closed\n", took.count() / 1000.0);
            return true;
        }
        g_x_errors = 0;
        if (Window top = top_window(d)) XSetInputFocus(d, top, RevertToPointerRoot, CurrentTime);
        XSync(d, False);
        monkey.press({"Escape"});
        monkey.press({"Alt_L", "F4"});
        if (round % 3 == 0) monkey.press({"Return"});
        XSync(d, False);
        std::fprintf(log, "close %d%s\n", round, round % 3 == 0 ? " with Return" : "");
        std::fflush(log);
        for (int i = 0; i < 10 && placed(d, window, &x, &y, &w, &h); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The main window's menu strip, below its caption: where the probe looks and clicks, from
// the window's corner.
constexpr int kProbeStripTop = 20, kProbeStripHeight = 20, kProbeStripWidth = 160;
constexpr int kProbeTitleX = 20, kProbeTitleY = 30;  // the first title, "File"
// How long the program has to answer a probe.
constexpr auto kProbeAnswer = std::chrono::seconds(2);
// What the input left open is put away within this many Escapes and Returns.
constexpr int kProbePutAways = 8;

// Waits up to the probe's time for `done`; false when it did not come.
template <class Done>
bool within_probe_time(Done done) {
    const auto until = std::chrono::steady_clock::now() + kProbeAnswer;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
}

// The menu strip of `window` as shown now; false when it cannot be read.
bool strip_of(Display* d, Window window, Image* out) {
    int x = 0, y = 0, w = 0, h = 0;
    if (!placed(d, window, &x, &y, &w, &h)) return false;
    return grab(d, x, y + kProbeStripTop, std::min(kProbeStripWidth, w), kProbeStripHeight, out);
}

bool same_pixels(const Image& a, const Image& b) { return a.width == b.width && a.height == b.height && a.px == b.px; }

// Moves `window` whole onto the screen where the input left it partly off (its caption
// dragged), as a user drags it back, and waits until it is there: the probe looks at its
// menu strip and clicks on it. False, saying why on `log`, when it does not come there.
bool bring_on_screen(Display* d, Window window, std::FILE* log) {
    int x = 0, y = 0, w = 0, h = 0;
    if (!placed(d, window, &x, &y, &w, &h)) return false;
    const int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
    const int to_x = std::clamp(x, 0, std::max(0, sw - w)), to_y = std::clamp(y, 0, std::max(0, sh - h));
    if (to_x == x && to_y == y) return true;
    g_x_errors = 0;
    XMoveWindow(d, window, to_x, to_y);
    XSync(d, False);
    std::fprintf(log, "probe: the window moved from %d,%d back onto the screen at %d,%d\n", x, y, to_x, to_y);
    if (within_probe_time([&] { return placed(d, window, &x, &y, &w, &h) && x == to_x && y == to_y; })) return true;
    std::fprintf(log, "probe: the window is still at %d,%d, not back on the screen, after 2 s\n", x, y);
    return false;
}

// What a probe found.
enum class Probe { Answered, WindowWent, NoAnswer, NotMade };

// Whether `window` still answers the user once random input is over (see the top), saying
// why on `log` when it does not or when the probe could not be made. With the process id
// `pid` of its program, each probe waits (up to 5 s) for the program to have taken what
// came before, so that the 2 s are the probe's own.
Probe answers_probe(Monkey& monkey, Window window, long pid, std::FILE* log) {
    Display* d = monkey.d;
    auto settle = [pid] {
        if (pid) caught_up(pid, std::chrono::steady_clock::now() + std::chrono::seconds(5));
    };
    auto went = [log](const char* when) {
        std::fprintf(log, "probe: none, the window went %s\n", when);
        return Probe::WindowWent;
    };
    int x = 0, y = 0, w = 0, h = 0;
    if (!placed(d, window, &x, &y, &w, &h)) return went("before it");
    // The pointer off the window, so that no tooltip stays on top; then what is open goes.
    const int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
    XTestFakeMotionEvent(d, -1, sw - 1, sh - 1, CurrentTime);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < kProbePutAways; ++i) {
        const Window top = top_window(d);
        if (!top || top == window) break;
        g_x_errors = 0;
        XSetInputFocus(d, top, RevertToPointerRoot, CurrentTime);
        XSync(d, False);
        monkey.press({i % 3 == 2 ? "Return" : "Escape"});
        XSync(d, False);
        std::fprintf(log, "probe: %s to the window on top\n", i % 3 == 2 ? "Return" : "Escape");
        within_probe_time([&] { return top_window(d) != top; });
    }
    if (!placed(d, window, &x, &y, &w, &h)) return went("with what was put away");
    if (top_window(d) != window) {
        std::fprintf(log, "probe: a window stays over the main window after %d Escapes and Returns\n", kProbePutAways);
        return Probe::NoAnswer;
    }
    if (!bring_on_screen(d, window, log)) return Probe::NotMade;
    g_x_errors = 0;
    XSetInputFocus(d, window, RevertToPointerRoot, CurrentTime);
    XSync(d, False);
    settle();
    // A menu closed by Escape leaves the strip highlighted, where F10 would take the
    // highlight off: one more Escape to the window puts the strip at rest first.
    monkey.press({"Escape"});
    XSync(d, False);
    std::fprintf(log, "probe: Escape to the main window\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    settle();
    Image before, now;
    if (!strip_of(d, window, &before)) {
        std::fprintf(log, "probe: the menu strip cannot be read off the screen\n");
        return Probe::NotMade;
    }
    // A key: F10 highlights the menu strip's first title, Escape puts it back.
    monkey.press({"F10"});
    XSync(d, False);
    std::fprintf(log, "probe: F10\n");
    if (!within_probe_time([&] { return strip_of(d, window, &now) && !same_pixels(now, before); })) {
        std::fprintf(log, "probe: F10 did not highlight the menu strip within 2 s\n");
        return Probe::NoAnswer;
    }
    monkey.press({"Escape"});
    XSync(d, False);
    if (!within_probe_time([&] { return strip_of(d, window, &now) && same_pixels(now, before); })) {
        std::fprintf(log, "probe: Escape did not put the menu strip back within 2 s\n");
        return Probe::NoAnswer;
    }
    // A click: on the first title, whose menu opens over the window; Escape closes it.
    settle();
    if (!placed(d, window, &x, &y, &w, &h)) {
        std::fprintf(log, "probe: the window went while it was probed\n");
        return Probe::NoAnswer;
    }
    monkey.click(x + kProbeTitleX, y + kProbeTitleY, 1, 1);
    XSync(d, False);
    std::fprintf(log, "probe: click on the menu strip's first title\n");
    if (!within_probe_time([&] { return top_window(d) != window; })) {
        std::fprintf(log, "probe: the click on the menu strip opened no menu within 2 s\n");
        return Probe::NoAnswer;
    }
    monkey.press({"Escape"});
    XSync(d, False);
    if (!within_probe_time([&] { return top_window(d) == window; })) {
        std::fprintf(log, "probe: Escape did not close the menu within 2 s\n");
        return Probe::NoAnswer;
    }
    std::fprintf(log, "probe: answered\n");
    return Probe::Answered;
}

// Random input, from `seed`, to the window of W x H for SECONDS, then closed; with the
// process id PID of its program, the input waits for the program to take each action. 0 when
// the window went once closed (or went before the time was up, by what was done), 4 when it
// is still there after it was closed for 20 s (40 s while its program is busy), 5 when it
// did not answer the probe, 6 when the probe could not be made, 1 when it was never found.
int run_monkey(Display* d, char** a, int n) {
    int w, h, seconds, pid = 0;
    char* end = nullptr;
    const unsigned long seed = std::strtoul(a[0], &end, 10);
    if (!*a[0] || *end || !number(a[1], 1, 8192, &w) || !number(a[2], 1, 8192, &h) ||
        !number(a[3], 0, 60, &seconds) || (n > 4 && !number(a[4], 1, 1 << 30, &pid)))
        return 2;
    Window window = 0;
    for (Deadline until = deadline_after(10); !(window = window_of_size(d, DefaultRootWindow(d), 2, w, h));) {
        if (passed(until)) {
            std::fprintf(stderr, "qv-xscreen: no window of %dx%d was shown within 10 s\n", w, h);
            return 1;
        }
        nap();
    }
    Monkey monkey{d, std::mt19937(static_cast<std::mt19937::result_type>(seed))};
    std::printf("monkey: seed %lu\n", seed);
    int actions = 0;
    const auto begun = std::chrono::steady_clock::now();
    for (Deadline until = deadline_after(seconds); !passed(until); ++actions) {
        int x = 0, y = 0, cw = 0, ch = 0;
        if (!placed(d, window, &x, &y, &cw, &ch)) {
            std::printf("monkey: the window went after %d actions\n", actions);
            g_x_errors = 0;
            return 0;
        }
        const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
        std::printf("%d at %.2f s: ", actions, at.count() / 1000.0);
        monkey.act(window, x, y, cw, ch, stdout);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(monkey.pick(4) == 0 ? 150 : 25));
        if (pid && !caught_up(pid, std::min(until, std::chrono::steady_clock::now() + std::chrono::seconds(5)))) break;
    }
    std::printf("monkey: %d actions\n", actions);
    const Probe probe = answers_probe(monkey, window, pid, stdout);
    if (probe == Probe::NoAnswer || probe == Probe::NotMade) {
        std::printf(probe == Probe::NoAnswer ? "monkey: the window does not answer\n" : "monkey: no probe made\n");
        std::fflush(stdout);
        g_x_errors = 0;
        return probe == Probe::NoAnswer ? 5 : 6;
    }
    const bool closed = close_as_user(monkey, window, pid, stdout);
    if (!closed) std::printf("monkey: the window is still there after it was closed for 20 s\n");
    std::fflush(stdout);
    g_x_errors = 0;
    return closed ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string command = argv[1];
    char** a = argv + 2;
    int n = argc - 2;
    struct Arity {
        const char* name;
        int least, most;
    };
    static constexpr Arity kXScreenArity[] = {{"find-window", 3, 3}, {"gone", 3, 3}, {"grab", 5, 5}, {"expect", 8, 9},
                                              {"differ", 8, 9},      {"click", 2, 3}, {"move", 2, 2},
                                              {"drag", 4, 4},        {"close", 2, 2},
                                              {"key", 1, 1},         {"type", 1, 64},
                                              {"monkey", 4, 5}};
    bool known = false;
    for (const Arity& arity : kXScreenArity)
        if (command == arity.name) {
            if (n < arity.least || n > arity.most) return usage();
            known = true;
        }
    if (!known) return usage();
    XConnection x;
    if (!x.display) {
        const char* name = std::getenv("DISPLAY");
        std::fprintf(stderr, "qv-xscreen: cannot open the display \"%s\"\n", name ? name : "");
        return 1;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    bool sends = command == "click" || command == "key" || command == "type" || command == "move" ||
                 command == "drag" || command == "monkey";
    if (sends && !XTestQueryExtension(x.display, &event, &error, &major, &minor)) {
        std::fprintf(stderr, "qv-xscreen: the display has no X test extension\n");
        return 1;
    }
    int result = command == "find-window" ? run_find_window(x.display, a)
                 : command == "gone"      ? run_gone(x.display, a)
                 : command == "grab"      ? run_grab(x.display, a)
                 : command == "expect"    ? run_expect(x.display, a, n, true)
                 : command == "differ"    ? run_expect(x.display, a, n, false)
                 : command == "click"     ? run_click(x.display, a, n)
                 : command == "move"      ? run_move(x.display, a)
                 : command == "drag"      ? run_drag(x.display, a)
                 : command == "close"     ? run_close(x.display, a)
                 : command == "monkey"    ? run_monkey(x.display, a, n)
                 : command == "type"      ? run_type(x.display, a, n)
                                          : run_key(x.display, a[0]);
    // Windows may go while find-window and gone look at them: only the other commands count errors.
    if (result == 0 && g_x_errors && command != "find-window" && command != "gone") {
        std::fprintf(stderr, "qv-xscreen: the display reported %d errors\n", g_x_errors);
        return 1;
    }
    return result;
}
