// Whole texts of resources and windows: a string resource or a window's text read into a
// buffer that grows until all of it fits, so that no text is cut whatever its length.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

#include "win32/win32.h"
#include "win32/windef.h"

// What `read(buffer, size)` gives with LoadStringA's contract (the characters written, the
// text cut to fit the buffer but never in the middle of a character, 0 for none), read into
// a buffer that grows until all of it fits. "" when it gives nothing.
template <class Read>
std::string QvWholeText(Read read) {
    // A cut text leaves at most three bytes of a full buffer unused besides the terminator:
    // a text shorter than that was read whole. The buffer stops growing at 4 MiB, far beyond
    // any string a resource holds.
    constexpr std::size_t kCutSlack = 4, kMostBytes = std::size_t{1} << 22;
    std::string buffer(256, '\0');
    for (;;) {
        const int n = read(buffer.data(), static_cast<int>(buffer.size()));
        if (n <= 0) return {};
        const auto got = static_cast<std::size_t>(n);
        if (got + kCutSlack < buffer.size() || buffer.size() >= kMostBytes) {
            buffer.resize(std::min(got, buffer.size() - 1));
            return buffer;
        }
        buffer.assign(buffer.size() * 2, '\0');
    }
}

// The text of string `id` of `module`; "" when the module has no such string.
std::string QvLoadString(HINSTANCE module, UINT id);
// The text of `window`; "" for no window or an empty text.
std::string QvWindowText(HWND window);
