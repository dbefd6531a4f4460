// Whole texts of resources and windows.
#include "common/qvtext.h"

#include "win32/resources.h"
#include "win32/winuser.h"

// QvWholeText supplies the buffer and its capacity; LoadStringA returns the number of characters
// it copied into it.
std::string QvLoadString(HINSTANCE module, UINT id) {
    return QvWholeText([&](char* buffer, int size) { return ::LoadStringA(module, id, buffer, size); });
}

std::string QvWindowText(HWND window) {
    if (!window) return {};
    const int length = ::GetWindowTextLengthA(window);
    // A zero or failing length returns an empty string without a second call to the window.
    if (length <= 0) return {};
    // One extra character leaves room for the terminator GetWindowTextA writes.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    const int n = ::GetWindowTextA(window, text.data(), static_cast<int>(text.size()));
    // The string is cut to the count actually copied, which can be less than the reported length;
    // a failed copy leaves it empty.
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}
