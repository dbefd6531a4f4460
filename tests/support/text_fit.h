// Texts that do not fit their controls: for each standard control in a dialog (labels,
// buttons, check boxes, radio buttons, group boxes, drop-down lists with their items,
// single-line edits, the hosted numeric edits' fields among them), the room its painting
// gives the text against the text measured in the control's own font. Each finding reads
// "ID "TEXT": needs W x H, has W x H".
//
// Beside the texts, what else keeps a value from being read whole:
// - a hosted KQ slide whose pointer lies beyond its scale (drawn pinned at an end):
//   "ID slide: pointer N at V lies outside its scale MIN to MAX";
// - a control that ends beyond the client area of a window around it, even when that window
//   is scrolled to its far end (under a scroll bar, or past an edge that does not scroll):
//   "ID "TEXT": ends at X, Y beyond the W x H view of ID"; a group box that begins before
//   the client area it stands in (its frame's edges there are not drawn):
//   "ID "TEXT": begins at X, Y before the view of ID";
// - a control that lies across the etched frame of a group box beside it, painting over an
//   edge or running into it (a label's text reaching the frame, a line along an edge; a
//   label, check box or radio button counts by the text it draws, any other control by its
//   whole window; a group box around it and a control standing in for the caption of a group
//   box without one, on its top edge, do not count): "ID "TEXT": crosses the frame of group
//   box ID "TEXT"".
// Controls count as shown by their own visible flag, so a dialog can be checked before its
// frame is on screen. The check scrolls every scrolled window in and around the dialog to
// its far end and back to where it was (a window that takes no position 0 comes back at 1).
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "com/axhost.h"
#include "com/dispatch.h"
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

inline bool shown(HWND w) { return (GetWindowLongPtrA(w, GWL_STYLE) & WS_VISIBLE) != 0; }

// The id the dialog knows the control by: that of the window around it that sits in a dialog
// (the inner windows of a hosted control have ids of their own control's making).
inline int id_of(HWND w, HWND dialog) {
    HWND at = w;
    for (HWND parent = GetParent(at); parent && parent != dialog && class_of(parent) != "#32770";
         parent = GetParent(at))
        at = parent;
    return GetDlgCtrlID(at);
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

// The blank band above the glyphs in the cell of the control's font: an edit centres its one
// line in its height, so a cell higher than the edit by no more than this shows its
// characters whole.
inline int internal_leading(HWND control) {
    HDC dc = GetDC(control);
    auto font = reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0));
    HGDIOBJ old = SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return tm.tmInternalLeading;
}

inline std::string finding(int id, const std::string& text, SIZE need, SIZE has) {
    return std::to_string(id) + " \"" + text + "\": needs " + std::to_string(need.cx) + " x " +
           std::to_string(need.cy) + ", has " + std::to_string(has.cx) + " x " + std::to_string(has.cy);
}


inline bool number_of(const VARIANT& v, double* out) {
    VARIANT d;
    VariantInit(&d);
    if (FAILED(VariantChangeType(&d, &v, 0, VT_R8))) return false;
    *out = d.dblVal;
    return true;
}

inline std::string number_text(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// The slide whose window is `window`, in the host window around it: each pointer must lie on
// the scale, or the slide draws it pinned at an end.
inline void slide_outside_scale(HWND window, int id, std::vector<std::string>& out) {
    IUnknown* control = nullptr;
    if (FAILED(AtlAxGetControl(GetParent(window), &control)) || !control) return;
    IDispatch* slide = nullptr;
    control->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&slide));
    control->Release();
    if (!slide) return;
    plat::com::DispatchDriver driver(slide);
    VARIANT low, high, pointers;
    VariantInit(&low);
    VariantInit(&high);
    VariantInit(&pointers);
    double minimum = 0, maximum = 0;
    if (SUCCEEDED(driver.get(258, &low)) && SUCCEEDED(driver.get(259, &high)) && number_of(low, &minimum) &&
        number_of(high, &maximum) && SUCCEEDED(driver.get(260, &pointers)) && pointers.vt == VT_DISPATCH &&
        pointers.pdispVal) {
        plat::com::DispatchDriver list(pointers.pdispVal);
        VARIANT count;
        VariantInit(&count);
        double n = 0;
        if (SUCCEEDED(list.get(1, &count)) && number_of(count, &n))
            for (int i = 1; i <= static_cast<int>(n); ++i) {
                VARIANT index, pointer, value;
                VariantInit(&index);
                VariantInit(&pointer);
                VariantInit(&value);
                index.vt = VT_I4;
                index.lVal = i;
                double v = 0;
                if (SUCCEEDED(list.invoke(0, {index}, &pointer)) && pointer.vt == VT_DISPATCH && pointer.pdispVal) {
                    plat::com::DispatchDriver one(pointer.pdispVal);
                    if (SUCCEEDED(one.get(0, &value)) && number_of(value, &v) && (v < minimum || v > maximum))
                        out.push_back(std::to_string(id) + " slide: pointer " + std::to_string(i) + " at " +
                                      number_text(v) + " lies outside its scale " + number_text(minimum) + " to " +
                                      number_text(maximum));
                }
                VariantClear(&value);
                VariantClear(&pointer);
            }
        VariantClear(&count);
    }
    VariantClear(&pointers);
    VariantClear(&low);
    VariantClear(&high);
    slide->Release();
}

// A scroll bar shown by a window, with its position.
struct Scrolled {
    HWND window;
    int bar;
    int position;
};
inline void scroll_bars_of(HWND window, std::vector<Scrolled>& out) {
    const auto style = static_cast<DWORD>(GetWindowLongPtrA(window, GWL_STYLE));
    if (style & WS_HSCROLL) out.push_back({window, SB_HORZ, GetScrollPos(window, SB_HORZ)});
    if (style & WS_VSCROLL) out.push_back({window, SB_VERT, GetScrollPos(window, SB_VERT)});
}
// The bars of `window`, of the shown windows in it and of the windows around it (a display
// that scrolls the page being checked).
inline void scrolled_windows(HWND window, std::vector<Scrolled>& out, bool around = true) {
    if (around)
        for (HWND a = GetParent(window); a; a = GetParent(a)) scroll_bars_of(a, out);
    scroll_bars_of(window, out);
    for (HWND c = GetWindow(window, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (shown(c)) scrolled_windows(c, out, false);
}

inline void scroll(const Scrolled& s, WORD code, int position) {
    SendMessageA(s.window, s.bar == SB_HORZ ? WM_HSCROLL : WM_VSCROLL, MAKEWPARAM(code, position), 0);
}

// The controls in `window` (any depth) that end beyond the client area of a window around
// them within `window`, `window` included, checked with every scroll bar at its far end.
inline void beyond_view(HWND root, HWND window, std::vector<std::string>& out) {
    for (HWND c = GetWindow(window, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        if (!shown(c)) continue;
        RECT r{};
        GetWindowRect(c, &r);
        if (r.right > r.left && r.bottom > r.top) {
            for (HWND around = GetParent(c); around; around = GetParent(around)) {
                RECT client{};
                GetClientRect(around, &client);
                POINT end{r.right, r.bottom};
                ScreenToClient(around, &end);
                if (end.x > client.right || end.y > client.bottom) {
                    out.push_back(std::to_string(id_of(c, root)) + " \"" + text_of(c) + "\": ends at " +
                                  std::to_string(end.x) + ", " + std::to_string(end.y) + " beyond the " +
                                  std::to_string(client.right) + " x " + std::to_string(client.bottom) + " view of " +
                                  (GetDlgCtrlID(around) ? std::to_string(GetDlgCtrlID(around)) : class_of(around)));
                    break;
                }
                if (around == root) break;
            }
        }
        beyond_view(root, c, out);
    }
}

// The group boxes in `window` (any depth) that begin before the client area of the window
// they stand in: their frame's left or top edge is not drawn.
inline void before_view(HWND root, HWND window, std::vector<std::string>& out) {
    for (HWND c = GetWindow(window, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        if (!shown(c)) continue;
        if (class_of(c) == "button" && (GetWindowLongPtrA(c, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX) {
            RECT r{};
            GetWindowRect(c, &r);
            POINT begin{r.left, r.top};
            ScreenToClient(window, &begin);
            if (begin.x < 0 || begin.y < 0)
                out.push_back(std::to_string(id_of(c, root)) + " \"" + text_of(c) + "\": begins at " +
                              std::to_string(begin.x) + ", " + std::to_string(begin.y) + " before the view of " +
                              (GetDlgCtrlID(window) ? std::to_string(GetDlgCtrlID(window)) : class_of(window)));
        }
        before_view(root, c, out);
    }
}

inline std::vector<std::string> beyond_view(HWND root) {
    std::vector<Scrolled> bars;
    scrolled_windows(root, bars);
    std::vector<std::string> out;
    before_view(root, root, out);
    for (const Scrolled& s : bars) scroll(s, SB_BOTTOM, 0);
    beyond_view(root, root, out);
    for (auto s = bars.rbegin(); s != bars.rend(); ++s) scroll(*s, SB_THUMBPOSITION, s->position);
    return out;
}

// The etched frame a group box draws, two pixels wide, in its parent's client coordinates:
// its left, right and bottom edges and its top edge half a line of its font below its top.
inline std::vector<RECT> frame_edges(HWND group) {
    RECT r{};
    GetWindowRect(group, &r);
    MapWindowPoints(nullptr, GetParent(group), reinterpret_cast<POINT*>(&r), 2);
    HDC dc = GetDC(group);
    auto font = reinterpret_cast<HFONT>(SendMessageA(group, WM_GETFONT, 0, 0));
    HGDIOBJ old = SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(group, dc);
    const LONG top = r.top + tm.tmHeight / 2;
    return {RECT{r.left, top, r.left + 2, r.bottom}, RECT{r.right - 2, top, r.right, r.bottom},
            RECT{r.left, r.bottom - 2, r.right, r.bottom}, RECT{r.left, top, r.right, top + 2}};
}

// Where `c` paints over what lies under it, in `window`'s client coordinates: the text a label,
// check box or radio button draws (nothing for an empty one), any other control's whole
// window.
inline bool painted_area(HWND c, HWND window, RECT& out) {
    RECT r{};
    GetWindowRect(c, &r);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
    out = r;
    const auto style = static_cast<DWORD>(GetWindowLongPtrA(c, GWL_STYLE));
    const std::string cls = class_of(c), text = text_of(c);
    const LONG width = r.right - r.left, height = r.bottom - r.top;
    if (cls == "static") {
        const DWORD kind = style & SS_TYPEMASK;
        const bool wraps = kind == SS_LEFT || kind == SS_CENTER || kind == SS_RIGHT;
        if (!wraps && kind != SS_SIMPLE && kind != SS_LEFTNOWORDWRAP) return true;
        if (text.empty()) return false;
        const UINT prefix = (style & SS_NOPREFIX) ? DT_NOPREFIX : 0;
        const SIZE need = measure(c, text, wraps ? width : 0, prefix | (wraps ? DT_EXPANDTABS : 0));
        const LONG cx = std::min<LONG>(need.cx, width), cy = std::min<LONG>(need.cy, height);
        const LONG left = kind == SS_CENTER ? r.left + (width - cx) / 2 : kind == SS_RIGHT ? r.right - cx : r.left;
        out = {left, r.top, left + cx, r.top + cy};
        return true;
    }
    if (cls == "button") {
        const DWORD kind = style & BS_TYPEMASK;
        const bool box = kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_3STATE ||
                         kind == BS_AUTO3STATE || kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON;
        if (!box) return true;
        const LONG room = std::max<LONG>(0, width - 13 - 4);
        const SIZE need = text.empty() ? SIZE{0, 0} : measure(c, text, (style & BS_MULTILINE) ? room : 0, 0);
        const LONG cy = std::min<LONG>(std::max<LONG>(need.cy, 13), height);
        const LONG top = r.top + (height - cy) / 2;
        out = {r.left, top, r.left + 13 + (need.cx > 0 ? 4 + std::min(need.cx, room) : 0), top + cy};
        return true;
    }
    return true;
}

inline bool is_group_box(HWND w) {
    return class_of(w) == "button" && (GetWindowLongPtrA(w, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX;
}

// The shown controls in `window` (any depth) that lie across the frame of a shown group box
// among their siblings.
inline void across_frames(HWND root, HWND window, std::vector<std::string>& out) {
    std::vector<HWND> shown_children;
    for (HWND c = GetWindow(window, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (shown(c)) shown_children.push_back(c);
    for (HWND group : shown_children) {
        if (!is_group_box(group)) continue;
        const std::vector<RECT> edges = frame_edges(group);
        const RECT& top = edges[3];
        RECT outer{};
        GetWindowRect(group, &outer);
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&outer), 2);
        for (HWND c : shown_children) {
            if (c == group) continue;
            RECT r{};
            if (!painted_area(c, window, r) || r.right <= r.left || r.bottom <= r.top) continue;
            // A group box around this one.
            if (is_group_box(c) && r.left <= outer.left && r.top <= outer.top && r.right >= outer.right &&
                r.bottom >= outer.bottom)
                continue;
            // A check box or label standing on the top edge of a group box without a caption
            // of its own, inside its width: the group's caption.
            if (!is_group_box(c) && text_of(group).empty() && r.top <= top.top && r.bottom >= top.bottom &&
                r.left >= top.left + 2 && r.right <= top.right - 2 && r.bottom < outer.bottom - 2)
                continue;
            for (const RECT& edge : edges) {
                const bool meet = r.left < edge.right && edge.left < r.right && r.top < edge.bottom && edge.top < r.bottom;
                if (!meet) continue;
                out.push_back(std::to_string(id_of(c, root)) + " \"" + text_of(c) + "\": crosses the frame of group box " +
                              std::to_string(id_of(group, root)) + " \"" + text_of(group) + "\"");
                break;
            }
        }
    }
    for (HWND c : shown_children) across_frames(root, c, out);
}

}  // namespace text_fit_detail

// The controls of `dialog` and of the windows in it (a hosted control's own dialog, a
// display's page); `root` is for the recursion.
inline std::vector<std::string> clipped_texts(HWND dialog, HWND root = nullptr) {
    using namespace text_fit_detail;
    std::vector<std::string> out;
    if (!root) {
        out = beyond_view(dialog);
        across_frames(dialog, dialog, out);
    }
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        if (!shown(c)) continue;
        std::vector<std::string> inner = clipped_texts(c, root ? root : dialog);
        out.insert(out.end(), inner.begin(), inner.end());
        auto style = static_cast<DWORD>(GetWindowLongPtrA(c, GWL_STYLE));
        RECT r{};
        GetClientRect(c, &r);
        int id = id_of(c, root ? root : dialog);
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
        } else if (cls == "edit") {
            // A single-line edit paints its text unscrolled, from one pixel inside its client
            // area: what passes the right edge is cut.
            if (!(style & ES_MULTILINE))
                check(text, {r.right - 2, r.bottom + internal_leading(c)}, 0, DT_NOPREFIX);
        } else if (cls == "kqslide") {
            slide_outside_scale(c, id, out);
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
