// System classes and the frame scroll-bar hook.
#include "win32/user_hooks.h"

#include "win32/user_internal.h"

namespace plat::user {
namespace {
// Each hook starts null, which callers read as no hook installed; the atomics let one thread
// install a hook while another reads it.
std::atomic<FrameScrollHook> g_frame_scroll_hook{nullptr};
std::atomic<FrameBarPainter> g_frame_bar_painter{nullptr};
std::atomic<ScreenMessageBox> g_screen_message_box{nullptr};
std::atomic<ScreenPopupMenu> g_screen_popup_menu{nullptr};
}

// A name already registered as a system class, compared after fold_name, answers the earlier atom
// without registering again. Otherwise it registers a global copy with no instance and answers 0
// if that fails.
ATOM register_system_class(const WNDCLASSEXA& wc) {
    WNDCLASSEXA global = wc;
    global.style |= CS_GLOBALCLASS;
    global.hInstance = nullptr;
    {
        auto g = lock_user();
        std::string key = fold_name(wc.lpszClassName ? wc.lpszClassName : "");
        for (const auto& c : state().classes)
            if (c->system && c->key == key) return c->atom;
    }
    // Called with the user lock released: the lookup above and the marking below each take it
    // separately.
    ATOM atom = RegisterClassExA(&global);
    if (!atom) return 0;
    auto g = lock_user();
    for (const auto& c : state().classes)
        if (c->atom == atom && !c->info.hInstance) c->system = true;
    return atom;
}

void set_frame_scroll_hook(FrameScrollHook hook) { g_frame_scroll_hook.store(hook); }
FrameScrollHook frame_scroll_hook() { return g_frame_scroll_hook.load(); }
void set_frame_bar_painter(FrameBarPainter painter) { g_frame_bar_painter.store(painter); }
FrameBarPainter frame_bar_painter() { return g_frame_bar_painter.load(); }
void set_screen_message_box(ScreenMessageBox box) { g_screen_message_box.store(box); }
ScreenMessageBox screen_message_box() { return g_screen_message_box.load(); }
void set_screen_popup_menu(ScreenPopupMenu menu) { g_screen_popup_menu.store(menu); }
ScreenPopupMenu screen_popup_menu() { return g_screen_popup_menu.load(); }

}  // namespace plat::user
