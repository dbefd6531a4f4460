// A value typed into a hosted KQ numeric edit as a person types it.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "win32/user_testing.h"
#include "win32/winuser.h"

// Types `text` into the text field of the KQ numeric edit whose host window is `edit_host`,
// in place of what it shows: End, Backspace over the old text, then the characters, each a
// key of its own. The entry is finished when the field loses the focus.
inline void type_entry(HWND edit_host, const char* text) {
    HWND field = nullptr;
    ::EnumChildWindows(
        edit_host,
        [](HWND child, LPARAM out) -> BOOL {
            char cls[32] = {};
            ::GetClassNameA(child, cls, sizeof cls);
            if (std::string(cls) != "Edit") return TRUE;
            *reinterpret_cast<HWND*>(out) = child;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&field));
    ASSERT_NE(field, nullptr);
    ::SetFocus(field);
    plat::user::tap_key(VK_END);
    for (int i = 0; i < 12; ++i) plat::user::tap_key(VK_BACK);
    for (const char* c = text; *c; ++c) plat::user::type_text(static_cast<unsigned char>(*c));
    plat::user::pump_until_idle();
}
