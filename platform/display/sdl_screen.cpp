// The on-screen backend: each top-level window an SDL window, presented from the pictures
// the window layer hands over, its input given back through deliver().
//
// One display thread owns SDL. The window layer calls the screen with its own lock held,
// from any thread, so the screen only queues what it is told; the display thread applies
// the queue between events and never calls the window layer except through deliver() and
// the window request sink.
#include <SDL.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <string>
#include <cstdlib>
#include <deque>
#include <future>
#include <thread>
#include <vector>

#include "display/display.h"

namespace plat::display {
namespace {

// Virtual-key codes of SDL keys; letters and digits map to their upper-case character.
struct SdlKeyName {
    SDL_Keycode sdl;
    std::uint32_t vk;
};
constexpr SdlKeyName kSdlKeyTable[] = {
    {SDLK_BACKSPACE, 0x08}, {SDLK_TAB, 0x09},      {SDLK_RETURN, 0x0D},      {SDLK_KP_ENTER, 0x0D},
    {SDLK_LSHIFT, 0x10},    {SDLK_RSHIFT, 0x10},   {SDLK_LCTRL, 0x11},       {SDLK_RCTRL, 0x11},
    {SDLK_LALT, 0x12},      {SDLK_RALT, 0x12},     {SDLK_ESCAPE, 0x1B},      {SDLK_SPACE, 0x20},
    {SDLK_PAGEUP, 0x21},    {SDLK_PAGEDOWN, 0x22}, {SDLK_END, 0x23},         {SDLK_HOME, 0x24},
    {SDLK_LEFT, 0x25},      {SDLK_UP, 0x26},       {SDLK_RIGHT, 0x27},       {SDLK_DOWN, 0x28},
    {SDLK_INSERT, 0x2D},    {SDLK_DELETE, 0x2E},   {SDLK_APPLICATION, 0x5D}, {SDLK_MENU, 0x5D},
    {SDLK_MINUS, 0xBD},     {SDLK_PERIOD, 0xBE},   {SDLK_COMMA, 0xBC},       {SDLK_SLASH, 0xBF},
};

std::uint32_t sdl_virtual_key(SDL_Keycode k) {
    if (k >= SDLK_a && k <= SDLK_z) return static_cast<std::uint32_t>('A' + (k - SDLK_a));
    if (k >= SDLK_0 && k <= SDLK_9) return static_cast<std::uint32_t>('0' + (k - SDLK_0));
    if (k >= SDLK_F1 && k <= SDLK_F12) return static_cast<std::uint32_t>(0x70 + (k - SDLK_F1));
    for (const SdlKeyName& n : kSdlKeyTable)
        if (n.sdl == k) return n.vk;
    return 0;
}

struct SdlCommand {
    enum Kind : std::uint8_t { Show, Move, Forget, Present } kind = Show;
    WindowId window = 0;
    bool visible = false;
    Rect where;
    std::vector<std::uint32_t> pixels;  // Present: packed rows
    std::int32_t width = 0, height = 0;
};

struct SdlShown {
    SDL_Window* window = nullptr;
    Rect where;
    std::vector<std::uint32_t> pixels;
    std::int32_t width = 0, height = 0;
};

WindowRequestSink g_request_sink = nullptr;
std::mutex g_request_mutex;

class SdlScreen : public Screen {
public:
    std::string error_;

    bool start() {
        std::promise<bool> started;
        std::future<bool> ready = started.get_future();
        thread_ = std::thread([this, &started] { run(started); });
        // Bounded: a display that does not answer is treated as no display.
        if (ready.wait_for(std::chrono::seconds(5)) != std::future_status::ready || !ready.get()) {
            stop_.store(true);
            thread_.join();
            return false;
        }
        return true;
    }

    ~SdlScreen() override {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }

    void show(WindowId window, bool visible, const Rect& where) override {
        SdlCommand c;
        c.kind = SdlCommand::Show;
        c.window = window;
        c.visible = visible;
        c.where = where;
        post(std::move(c));
    }
    void move(WindowId window, const Rect& where) override {
        SdlCommand c;
        c.kind = SdlCommand::Move;
        c.window = window;
        c.where = where;
        post(std::move(c));
    }
    void forget(WindowId window) override {
        SdlCommand c;
        c.kind = SdlCommand::Forget;
        c.window = window;
        post(std::move(c));
    }
    void present(WindowId window, const Rect&, const Picture& picture) override {
        if (!picture.pixels || picture.width <= 0 || picture.height <= 0 || picture.stride < picture.width) return;
        SdlCommand c;
        c.kind = SdlCommand::Present;
        c.window = window;
        c.width = picture.width;
        c.height = picture.height;
        c.pixels.resize(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height));
        for (std::int32_t y = 0; y < picture.height; ++y)
            std::copy_n(picture.pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.stride),
                        picture.width, c.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width));
        post(std::move(c));
    }

private:
    void post(SdlCommand c) {
        std::lock_guard<std::mutex> g(m_);
        // A newer picture of the same window replaces one not yet shown.
        if (c.kind == SdlCommand::Present)
            for (SdlCommand& q : queue_)
                if (q.kind == SdlCommand::Present && q.window == c.window) {
                    q = std::move(c);
                    return;
                }
        queue_.push_back(std::move(c));
    }

    void run(std::promise<bool>& started) {
        // Signals stay the program's: SDL would turn them into quit events nobody reads.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            error_ = SDL_GetError();
            started.set_value(false);
            return;
        }
        started.set_value(true);
        while (!stop_.load()) {
            apply_queue();
            SDL_Event e;
            if (SDL_WaitEventTimeout(&e, 10)) {
                do handle(e);
                while (SDL_PollEvent(&e));
            }
        }
        for (auto& [id, w] : windows_)
            if (w.window) SDL_DestroyWindow(w.window);
        windows_.clear();
        SDL_Quit();
    }

    void apply_queue() {
        std::deque<SdlCommand> work;
        {
            std::lock_guard<std::mutex> g(m_);
            work.swap(queue_);
        }
        for (SdlCommand& c : work) apply(c);
    }

    void apply(SdlCommand& c) {
        if (c.kind == SdlCommand::Forget) {
            auto it = windows_.find(c.window);
            if (it == windows_.end()) return;
            if (it->second.window) SDL_DestroyWindow(it->second.window);
            windows_.erase(it);
            return;
        }
        SdlShown& w = windows_[c.window];
        if (c.kind == SdlCommand::Present) {
            w.pixels = std::move(c.pixels);
            w.width = c.width;
            w.height = c.height;
            draw(w);
            return;
        }
        w.where = c.where;
        int width = std::max(1, c.where.right - c.where.left), height = std::max(1, c.where.bottom - c.where.top);
        if (!w.window) {
            if (c.kind != SdlCommand::Show || !c.visible) return;
            w.window = SDL_CreateWindow("", c.where.left, c.where.top, width, height,
                                        SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS);
            if (!w.window) return;
            ids_[SDL_GetWindowID(w.window)] = c.window;
        }
        SDL_SetWindowPosition(w.window, c.where.left, c.where.top);
        SDL_SetWindowSize(w.window, width, height);
        if (c.kind == SdlCommand::Show) {
            if (c.visible) {
                SDL_ShowWindow(w.window);
                SDL_RaiseWindow(w.window);
            } else {
                SDL_HideWindow(w.window);
            }
        }
        draw(w);
    }

    void draw(SdlShown& w) {
        if (!w.window || w.pixels.empty()) return;
        SDL_Surface* target = SDL_GetWindowSurface(w.window);
        if (!target) return;
        SDL_Surface* from = SDL_CreateRGBSurfaceWithFormatFrom(w.pixels.data(), w.width, w.height, 32, w.width * 4,
                                                               SDL_PIXELFORMAT_RGB888);
        if (!from) return;
        SDL_BlitSurface(from, nullptr, target, nullptr);
        SDL_FreeSurface(from);
        SDL_UpdateWindowSurface(w.window);
    }

    // The shown window an SDL window id names, or null.
    const SdlShown* shown(Uint32 sdl_id, WindowId* id) {
        auto it = ids_.find(sdl_id);
        if (it == ids_.end()) return nullptr;
        auto w = windows_.find(it->second);
        if (w == windows_.end()) return nullptr;
        *id = it->second;
        return &w->second;
    }

    void pointer(InputKind kind, Uint32 sdl_id, int x, int y, Button b) {
        WindowId id = 0;
        const SdlShown* w = shown(sdl_id, &id);
        if (!w) return;
        deliver({kind, w->where.left + x, w->where.top + y, b, 0});
    }

    static Button sdl_button(Uint8 b) {
        return b == SDL_BUTTON_RIGHT ? Button::Right : b == SDL_BUTTON_MIDDLE ? Button::Middle : Button::Left;
    }

    void handle(const SDL_Event& e) {
        switch (e.type) {
            case SDL_MOUSEMOTION:
                pointer(InputKind::MouseMove, e.motion.windowID, e.motion.x, e.motion.y, Button::Left);
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                // The press lands where the pointer is: move there first.
                pointer(InputKind::MouseMove, e.button.windowID, e.button.x, e.button.y, Button::Left);
                pointer(e.type == SDL_MOUSEBUTTONDOWN ? InputKind::ButtonDown : InputKind::ButtonUp, e.button.windowID,
                        e.button.x, e.button.y, sdl_button(e.button.button));
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                if (std::uint32_t vk = sdl_virtual_key(e.key.keysym.sym))
                    deliver({e.type == SDL_KEYDOWN ? InputKind::KeyDown : InputKind::KeyUp, 0, 0, Button::Left, vk});
                break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
                    WindowId id = 0;
                    if (shown(e.window.windowID, &id)) request(id, WindowRequest::Close);
                } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED) {
                    WindowId id = 0;
                    if (shown(e.window.windowID, &id)) draw(windows_[id]);
                }
                break;
            default:
                break;
        }
    }

    static void request(WindowId id, WindowRequest r) {
        WindowRequestSink sink;
        {
            std::lock_guard<std::mutex> g(g_request_mutex);
            sink = g_request_sink;
        }
        if (sink) sink(id, r);
    }

    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::deque<SdlCommand> queue_;
    // Display thread only:
    std::map<WindowId, SdlShown> windows_;
    std::map<Uint32, WindowId> ids_;
};

}  // namespace

void set_window_request_sink(WindowRequestSink sink) {
    std::lock_guard<std::mutex> g(g_request_mutex);
    g_request_sink = sink;
}

std::unique_ptr<Screen> make_sdl_screen(std::string* why) {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!x11 || !*x11) && (!wayland || !*wayland)) {
        *why = "no display";
        return nullptr;
    }
    auto s = std::make_unique<SdlScreen>();
    if (!s->start()) {
        *why = "the display could not be opened" + (s->error_.empty() ? std::string() : " (" + s->error_ + ")");
        return nullptr;
    }
    return s;
}

}  // namespace plat::display
