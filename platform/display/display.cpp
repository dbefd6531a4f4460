/*
 * Holds the process's one display state: an always-present headless screen, an optional installed
 * screen and the input sink. screen() answers the installed screen when there is one, otherwise
 * the headless one. HeadlessScreen records under its own mutex what it is told about each window,
 * creating an entry on first mention. deliver forwards input to the sink without taking any lock.
 */
#include "display/display.h"

#include <atomic>
#include <cstdio>

namespace plat::display {
namespace {

struct DisplayState {
    std::mutex m;
    HeadlessScreen headless;
    std::unique_ptr<Screen> installed;
    // Atomic, because deliver reads it from any thread without the mutex.
    std::atomic<InputSink> sink{nullptr};
};

DisplayState& display_state() {
    static DisplayState* s = new DisplayState;  // never destroyed: windows may go late
    return *s;
}

}  // namespace

Screen::~Screen() = default;
void Screen::caption(WindowId, const std::string&) {}
void Screen::cursor(Cursor) {}
void Screen::activate(WindowId) {}
void Screen::owner(WindowId, WindowId) {}

void HeadlessScreen::show(WindowId window, bool visible, const Rect& where, WindowKind kind) {
    std::lock_guard<std::mutex> g(m_);
    // An unknown window gets a fresh entry here; every call except forget does the same.
    auto& w = windows_[window];
    w.visible = visible;
    w.where = where;
    w.kind = kind;
}

void HeadlessScreen::move(WindowId window, const Rect& where) {
    std::lock_guard<std::mutex> g(m_);
    windows_[window].where = where;
}

void HeadlessScreen::forget(WindowId window) {
    std::lock_guard<std::mutex> g(m_);
    windows_.erase(window);
    // Forgetting the active window leaves no window active.
    if (active_ == window) active_ = 0;
}

void HeadlessScreen::owner(WindowId window, WindowId owner) {
    std::lock_guard<std::mutex> g(m_);
    windows_[window].owner = owner;
}

void HeadlessScreen::activate(WindowId window) {
    std::lock_guard<std::mutex> g(m_);
    active_ = window;
}

WindowId HeadlessScreen::active() const {
    std::lock_guard<std::mutex> g(m_);
    return active_;
}

void HeadlessScreen::present(WindowId window, const Rect&, const Picture&) {
    std::lock_guard<std::mutex> g(m_);
    // Only counts presents; the pixels are not kept.
    ++windows_[window].presents;
}

void HeadlessScreen::caption(WindowId window, const std::string& text) {
    std::lock_guard<std::mutex> g(m_);
    windows_[window].caption = text;
}

void HeadlessScreen::cursor(Cursor shape) {
    std::lock_guard<std::mutex> g(m_);
    cursor_ = shape;
}

Cursor HeadlessScreen::shown_cursor() const {
    std::lock_guard<std::mutex> g(m_);
    return cursor_;
}

bool HeadlessScreen::find(WindowId window, ShownWindow* out) const {
    std::lock_guard<std::mutex> g(m_);
    auto it = windows_.find(window);
    if (it == windows_.end()) return false;
    if (out) *out = it->second;
    return true;
}

std::size_t HeadlessScreen::windows() const {
    std::lock_guard<std::mutex> g(m_);
    return windows_.size();
}

Screen& screen() {
    DisplayState& s = display_state();
    std::lock_guard<std::mutex> g(s.m);
    // The reference outlives the lock; the installed screen stays alive until use_screen replaces
    // it.
    if (s.installed) return *s.installed;
    return s.headless;
}

HeadlessScreen& headless() { return display_state().headless; }

void use_screen(std::unique_ptr<Screen> next) {
    DisplayState& s = display_state();
    std::lock_guard<std::mutex> g(s.m);
    // Replacing destroys the previous installed screen; null makes screen() answer the headless
    // screen again.
    s.installed = std::move(next);
}

void set_input_sink(InputSink sink) { display_state().sink.store(sink); }

void deliver(const InputEvent& event) {
    // The sink is loaded once and called without a lock; with no sink the event is dropped.
    if (InputSink sink = display_state().sink.load()) sink(event);
}

#ifdef QV_DISPLAY_HAVE_SDL
std::unique_ptr<Screen> make_sdl_screen(std::string* why);
#endif

bool start_on_screen(const char* program) {
    // This reason stands when no backend is compiled in; make_sdl_screen overwrites it when it
    // fails.
    std::string why = "this build has no on-screen display";
#ifdef QV_DISPLAY_HAVE_SDL
    if (std::unique_ptr<Screen> s = make_sdl_screen(&why)) {
        use_screen(std::move(s));
        return true;
    }
#endif
    // For example "prog: this build has no on-screen display; running headless".
    std::fprintf(stderr, "%s: %s; running headless\n", program, why.c_str());
    return false;
}

}  // namespace plat::display
