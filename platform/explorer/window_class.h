// Registers a window class of the explorer's windows for every module, with one extra
// slot for the window's state record.
#pragma once

#include "win32/user_hooks.h"

namespace plat::explorer {

inline void register_window_class(const char* name, WNDPROC proc) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = proc;
    wc.cbWndExtra = sizeof(LONG_PTR);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = name;
    plat::user::register_system_class(wc);
}

}  // namespace plat::explorer
