// What X event an SDL window-manager message carries. Compiled on its own: Xlib's macros
// (None, Bool, Status), which SDL_syswm.h brings in, must not reach the other sources.
#include <SDL.h>
#include <SDL_syswm.h>

namespace plat::display {

bool is_x_key_message(const SDL_SysWMmsg* msg) {
    if (!msg || msg->subsystem != SDL_SYSWM_X11) return false;
    const int type = msg->msg.x11.event.type;
    return type == KeyPress || type == KeyRelease;
}

}  // namespace plat::display
