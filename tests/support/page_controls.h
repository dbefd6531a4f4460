// What a page's controls look like on screen, to compare a page before and after something
// that should leave them as they were (a run with its progress window and the owner disabled
// meanwhile): each control of the page, whether it is shown and enabled, and the pixels of
// its window as the rendering of a window around the page shows them.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "gdi/gdi_testing.h"
#include "gdi/wingdi.h"
#include "win32/winuser.h"

namespace testsupport {

struct ControlLook {
    int id = 0;
    std::string text;
    bool shown = false;
    bool enabled = false;
    RECT at{};                          // its window in the rendering
    std::vector<std::uint32_t> pixels;  // the control's window, row by row (none when hidden)
};

// The controls of `page` (its child windows, in order) as `rendering`, a rendering of
// `rendered` (the page or a window around it), shows them.
inline std::vector<ControlLook> control_looks(HWND page, HWND rendered, const plat::gdi::Image& rendering) {
    RECT origin{};
    GetWindowRect(rendered, &origin);
    std::vector<ControlLook> looks;
    for (HWND c = GetWindow(page, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        ControlLook look;
        look.id = GetDlgCtrlID(c);
        char text[128] = "";
        GetWindowTextA(c, text, sizeof text);
        look.text = text;
        look.shown = IsWindowVisible(c) != FALSE;
        look.enabled = IsWindowEnabled(c) != FALSE;
        RECT r{};
        GetWindowRect(c, &r);
        look.at = {r.left - origin.left, r.top - origin.top, r.right - origin.left, r.bottom - origin.top};
        if (look.shown)
            for (LONG y = look.at.top; y < look.at.bottom; ++y)
                for (LONG x = look.at.left; x < look.at.right; ++x)
                    look.pixels.push_back(x >= 0 && y >= 0 && x < rendering.width && y < rendering.height
                                              ? rendering.at(x, y)
                                              : 0xFF000000u);
        looks.push_back(std::move(look));
    }
    return looks;
}

// The controls whose look differs between `before` and `after` (taken of the same page), but
// for those in `changing`, which may show other values (only whether they are shown and
// enabled counts for them), and those in `swapping`, which may also be shown or hidden in
// turn (a figure and the word shown in its place without one: only whether they are enabled
// counts). Where either lie in another control, a group box around them, the other
// control's pixels do not count either. Each finding reads "ID "TEXT": shown -> hidden",
// "enabled -> disabled", or "N of M pixels drawn differently".
inline std::vector<std::string> changed_looks(const std::vector<ControlLook>& before,
                                              const std::vector<ControlLook>& after, const std::set<int>& changing,
                                              const std::set<int>& swapping = {}) {
    std::vector<std::string> found;
    if (before.size() != after.size()) {
        found.push_back(std::to_string(before.size()) + " controls before, " + std::to_string(after.size()) + " after");
        return found;
    }
    const auto state = [](bool on, const char* yes, const char* no) { return on ? yes : no; };
    std::vector<RECT> changes;
    for (const ControlLook& look : before)
        if (changing.count(look.id) || swapping.count(look.id)) changes.push_back(look.at);
    const auto in_change = [&](LONG x, LONG y) {
        for (const RECT& r : changes)
            if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
        return false;
    };
    for (std::size_t i = 0; i < before.size(); ++i) {
        const ControlLook& b = before[i];
        const ControlLook& a = after[i];
        const std::string name = std::to_string(b.id) + " \"" + b.text + "\": ";
        if (a.id != b.id) {
            found.push_back(name + "another control, " + std::to_string(a.id) + ", in its place");
            continue;
        }
        if (a.shown != b.shown && !swapping.count(b.id))
            found.push_back(name + state(b.shown, "shown", "hidden") + " -> " + state(a.shown, "shown", "hidden"));
        if (a.enabled != b.enabled)
            found.push_back(name + state(b.enabled, "enabled", "disabled") + " -> " +
                            state(a.enabled, "enabled", "disabled"));
        if (changing.count(b.id) || swapping.count(b.id) || a.pixels.size() != b.pixels.size()) continue;
        std::size_t differ = 0;
        const LONG width = b.at.right - b.at.left;
        for (std::size_t p = 0; p < b.pixels.size() && width > 0; ++p)
            if (a.pixels[p] != b.pixels[p])
                differ += !in_change(b.at.left + static_cast<LONG>(p) % width, b.at.top + static_cast<LONG>(p) / width);
        if (differ)
            found.push_back(name + std::to_string(differ) + " of " + std::to_string(b.pixels.size()) +
                            " pixels drawn differently");
    }
    return found;
}

}  // namespace testsupport
