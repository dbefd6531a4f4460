// Controls of a dialog that overlap one another. Siblings paint over each other where they
// overlap (a dialog does not clip its controls from one another), so a control that paints
// again, a label whose text or state changes, wipes out the part of its neighbour beneath
// it until that neighbour paints too. Group boxes, which surround other controls and
// paint only their frame and caption there, are left out, as are hidden controls.
// Each finding reads "ID1 and ID2 overlap by W x H".
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "comctl/winctrl.h"
#include "win32/winuser.h"

namespace testsupport {

inline std::vector<std::string> overlapping_controls(HWND dialog) {
    struct Placed {
        int id;
        RECT r;
    };
    std::vector<Placed> placed;
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        // Shown by its own flag, so a dialog can be checked before its frame is on screen.
        if (!(GetWindowLongPtrA(c, GWL_STYLE) & WS_VISIBLE)) continue;
        char name[64] = "";
        GetClassNameA(c, name, sizeof name);
        std::string cls = name;
        for (char& ch : cls) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const auto style = static_cast<DWORD>(GetWindowLongPtrA(c, GWL_STYLE));
        if (cls == "button" && (style & BS_TYPEMASK) == BS_GROUPBOX) continue;
        RECT r{};
        GetWindowRect(c, &r);
        placed.push_back({GetDlgCtrlID(c), r});
    }
    std::vector<std::string> out;
    for (std::size_t i = 0; i < placed.size(); ++i)
        for (std::size_t j = i + 1; j < placed.size(); ++j) {
            const RECT& a = placed[i].r;
            const RECT& b = placed[j].r;
            const LONG w = std::min(a.right, b.right) - std::max(a.left, b.left);
            const LONG h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
            if (w > 0 && h > 0)
                out.push_back(std::to_string(placed[i].id) + " and " + std::to_string(placed[j].id) + " overlap by " +
                              std::to_string(w) + " x " + std::to_string(h));
        }
    return out;
}

}  // namespace testsupport
