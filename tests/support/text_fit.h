// Texts that do not fit their controls: for each standard control in a dialog (labels,
// buttons, check boxes, radio buttons, group boxes, drop-down lists with their items), the
// room its painting gives the text against the text measured in the control's own font.
// Each finding reads "ID "TEXT": needs W x H, has W x H".
#pragma once

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "comctl/commctrl.h"
#include "comctl/winctrl.h"
#include "gdi/wingdi.h"

namespace testsupport {

namespace text_fit_detail {

inline std::string class_of(HWND w) {
    char name[64] = "";
    GetClassNameA(w, name, sizeof name);
    std::string s = name;
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

inline std::string text_of(HWND w) {
    std::string t(static_cast<std::size_t>(GetWindowTextLengthA(w)) + 1, '\0');
    GetWindowTextA(w, t.data(), static_cast<int>(t.size()));
    t.resize(std::strlen(t.c_str()));
    return t;
}

// The size the text takes in the control's font: on one line, or wrapped within `wrap`
// pixels (0: one line); a word longer than the width counts at its own width.
inline SIZE measure(HWND control, const std::string& text, int wrap, UINT extra) {
    HDC dc = GetDC(control);
    auto font = reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0));
    HGDIOBJ old = SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
    RECT r{0, 0, wrap > 0 ? wrap : 0, 0};
    DrawTextA(dc, text.c_str(), -1, &r, DT_CALCRECT | extra | (wrap > 0 ? DT_WORDBREAK : DT_SINGLELINE));
    SIZE need{r.right - r.left, r.bottom - r.top};
    if (wrap > 0) {
        // A single word wider than the room is cut, however high the control.
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find_first_of(" \n", start);
            if (end == std::string::npos) end = text.size();
            RECT word{0, 0, 0, 0};
            std::string w = text.substr(start, end - start);
            DrawTextA(dc, w.c_str(), -1, &word, DT_CALCRECT | DT_SINGLELINE | extra);
            need.cx = std::max<LONG>(need.cx, word.right - word.left);
            start = end + 1;
        }
    }
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return need;
}

inline std::string finding(int id, const std::string& text, SIZE need, SIZE has) {
    return std::to_string(id) + " \"" + text + "\": needs " + std::to_string(need.cx) + " x " +
           std::to_string(need.cy) + ", has " + std::to_string(has.cx) + " x " + std::to_string(has.cy);
}

}  // namespace text_fit_detail

// The controls of `dialog` and of the windows in it (a hosted control's own dialog).
inline std::vector<std::string> clipped_texts(HWND dialog) {
    using namespace text_fit_detail;
    std::vector<std::string> out;
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        if (!IsWindowVisible(c)) continue;
        std::vector<std::string> inner = clipped_texts(c);
        out.insert(out.end(), inner.begin(), inner.end());
        auto style = static_cast<DWORD>(GetWindowLongPtrA(c, GWL_STYLE));
        RECT r{};
        GetClientRect(c, &r);
        int id = GetDlgCtrlID(c);
        std::string cls = class_of(c), text = text_of(c);
        auto check = [&](const std::string& t, SIZE has, int wrap, UINT extra) {
            if (t.empty()) return;
            SIZE need = measure(c, t, wrap, extra);
            if (need.cx > has.cx || need.cy > has.cy) out.push_back(finding(id, t, need, has));
        };
        if (cls == "static") {
            DWORD kind = style & SS_TYPEMASK;
            UINT prefix = (style & SS_NOPREFIX) ? DT_NOPREFIX : 0;
            if (kind == SS_LEFT || kind == SS_CENTER || kind == SS_RIGHT)
                check(text, {r.right, r.bottom}, r.right, prefix | DT_EXPANDTABS);
            else if (kind == SS_SIMPLE || kind == SS_LEFTNOWORDWRAP)
                check(text, {r.right, r.bottom}, 0, prefix);
        } else if (cls == "button") {
            DWORD kind = style & BS_TYPEMASK;
            if (kind == BS_GROUPBOX) {
                check(text, {r.right - 16, r.bottom}, 0, 0);
            } else if (kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON) {
                check(text, {r.right - 4, r.bottom - 4}, (style & BS_MULTILINE) ? r.right - 4 : 0, 0);
            } else if (kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_3STATE ||
                       kind == BS_AUTO3STATE || kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON) {
                int room = r.right - 13 - 4;
                check(text, {room, r.bottom}, (style & BS_MULTILINE) ? room : 0, 0);
            }
        } else if (cls == "combobox") {
            // The field's text between the sunken edge and the arrow button.
            int room = r.right - 2 - 2 - GetSystemMetrics(SM_CXVSCROLL) - 3 - 1;
            auto n = static_cast<int>(SendMessageA(c, CB_GETCOUNT, 0, 0));
            for (int i = 0; i < n; ++i) {
                auto len = SendMessageA(c, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
                if (len <= 0) continue;
                std::string item(static_cast<std::size_t>(len) + 1, '\0');
                SendMessageA(c, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item.data()));
                item.resize(static_cast<std::size_t>(len));
                check(item, {room, r.bottom}, 0, DT_NOPREFIX);
            }
        }
    }
    return out;
}

}  // namespace testsupport
