// The tab strip of an item's views: one tab per view with its title and icon, the
// selected one raised; the selected view's display fills the area under the strip.
#include <algorithm>

#include "explorer/window/explorer_panes_internal.h"

namespace plat::explorer {
namespace {

// The height of the first row of tabs, including the 2-pixel margin above it; lay_out_tabs and
// tabs_display_rect both start from it.
constexpr int kTabsStripHeight = 22;
constexpr int kTabsRowHeight = 20;  // each further row of tabs

// One per tab pane, made at WM_NCCREATE and deleted at WM_NCDESTROY; `rects` runs parallel to
// `tabs` once lay_out_tabs has run, and `selected` is -1 only while there are no tabs.
struct TabsState {
    std::vector<Tab> tabs;
    std::vector<RECT> rects;
    int selected = -1;
    int strip = kTabsStripHeight;  // the height of the rows of tabs
};

TabsState* tabs_state(HWND hwnd) { return pane_state<TabsState>(hwnd, EXPLORER_TABS_CLASSA); }

// Tabs side by side from the left, each as wide as its icon and title; those that do not
// fit the pane's width go on further rows.
void lay_out_tabs(HWND hwnd, TabsState& s) {
    s.rects.clear();
    RECT client{};
    GetClientRect(hwnd, &client);
    // The wrap limit keeps a 2-pixel margin on the right and never drops below 60, so a pane
    // narrower than 62 pixels still lays out its tabs as if it were 62 wide.
    const int right = std::max<int>(client.right - 2, 60);
    HDC dc = GetDC(hwnd);
    // Measured with the same stock font that paint_tabs draws with, so each tab fits its drawn
    // title.
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    int x = 2, row = 0;
    for (const Tab& t : s.tabs) {
        SIZE sz{};
        GetTextExtentPoint32A(dc, t.title.c_str(), static_cast<int>(t.title.size()), &sz);
        // 6 pixels of padding each side of the title, plus 20 for a 16-pixel icon and its gap;
        // e.g. a 40-pixel title with an icon makes a 72-pixel tab.
        int width = sz.cx + 12 + (t.icon ? 20 : 0);
        // A tab wraps only when it is not first on its row, so a tab wider than the pane gets a
        // row of its own instead of leaving an empty row; three 50-pixel tabs with right at 98
        // land on rows 0, 1 and 2, since 52 + 50 exceeds 98.
        if (x > 2 && x + width > right) {
            x = 2;
            ++row;
        }
        s.rects.push_back(RECT{x, 2 + row * kTabsRowHeight, x + width, kTabsStripHeight + row * kTabsRowHeight});
        x += width;
    }
    // The strip grows by 20 pixels for each further row: in the example above it becomes 62, and
    // the display area and its border move down with it.
    s.strip = kTabsStripHeight + row * kTabsRowHeight;
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
}

void paint_tabs(HWND hwnd, HDC hdc) {
    TabsState* s = tabs_state(hwnd);
    RECT client{};
    GetClientRect(hwnd, &client);
    FillRect(hdc, &client, GetSysColorBrush(COLOR_BTNFACE));
    if (!s) return;
    // Starts one pixel above the strip's bottom so that the selected tab, drawn one pixel lower,
    // covers the top edge of the display area and joins it.
    RECT area{0, s->strip - 1, client.right, client.bottom};
    DrawEdge(hdc, &area, EDGE_RAISED, BF_RECT);
    HGDIOBJ old = SelectObject(hdc, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, GetSysColor(COLOR_BTNTEXT));
    for (std::size_t i = 0; i < s->tabs.size(); ++i) {
        RECT r = s->rects[i];
        bool selected = static_cast<int>(i) == s->selected;
        // The selected tab is widened by 2 pixels on each side, raised 2 and lowered 1, so it
        // stands out from its neighbours; tabs_rect still reports the unenlarged rect.
        if (selected)
            r = RECT{r.left - 2, r.top - 2, r.right + 2, r.bottom + 1};
        FillRect(hdc, &r, GetSysColorBrush(COLOR_BTNFACE));
        // No bottom edge, so each tab opens onto the display area below it.
        DrawEdge(hdc, &r, EDGE_RAISED, BF_LEFT | BF_TOP | BF_RIGHT);
        int x = r.left + 6;
        if (s->tabs[i].icon) {
            DrawIconEx(hdc, x, r.top + 2, s->tabs[i].icon, 16, 16, 0, nullptr, DI_NORMAL);
            x += 20;
        }
        const std::string& title = s->tabs[i].title;
        TextOutA(hdc, x, r.top + 4, title.c_str(), static_cast<int>(title.size()));
    }
    SelectObject(hdc, old);
}

// Ignores out-of-range indices and reselecting the current tab, so the parent hears of a change
// only when the selection actually moves.
void select_tab(HWND hwnd, TabsState* s, int index, bool tell) {
    if (index < 0 || index >= static_cast<int>(s->tabs.size()) || index == s->selected) return;
    s->selected = index;
    InvalidateRect(hwnd, nullptr, TRUE);
    if (tell) {
        PaneNotify n{};
        n.item = index;
        // PaneNotify carries the new index; notify_parent fills in the header from this window's
        // control id.
        notify_parent(hwnd, EXPLORER_TABS_SELCHANGED, &n.hdr);
    }
}

LRESULT CALLBACK tabs_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_NCCREATE) return make_pane_state<TabsState>(hwnd, msg, wparam, lparam);
    if (msg == WM_NCDESTROY) return drop_pane_state<TabsState>(hwnd, msg, wparam, lparam);
    TabsState* s = reinterpret_cast<TabsState*>(GetWindowLongPtrA(hwnd, 0));
    // Messages before WM_NCCREATE, or after the state is dropped, go straight to the default
    // procedure.
    if (!s) return DefWindowProcA(hwnd, msg, wparam, lparam);
    switch (msg) {
        case WM_PAINT:
        case WM_PRINTCLIENT:
            return paint_pane(hwnd, wparam, paint_tabs);
        case WM_ERASEBKGND:
            // paint_tabs fills the whole client area itself, so erasing first would only add
            // flicker.
            return 1;
        case WM_SIZE:
            // Wrapping depends on the width, so a resize may change the number of rows and the
            // strip height.
            lay_out_tabs(hwnd, *s);
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
            // Row rects do not overlap, so at most one tab matches; a double-click on the selected
            // tab changes nothing.
            for (std::size_t i = 0; i < s->rects.size(); ++i)
                if (inside(s->rects[i], p)) select_tab(hwnd, s, static_cast<int>(i), true);
            return 0;
        }
        default:
            return DefWindowProcA(hwnd, msg, wparam, lparam);
    }
}

}  // namespace

void register_tabs_class() { register_window_class(EXPLORER_TABS_CLASSA, tabs_proc); }

// Replaces all tabs and selects the first without notifying the parent, unlike tabs_select; an
// empty list leaves no selection.
void tabs_set(HWND tabs, const std::vector<Tab>& items) {
    TabsState* s = tabs_state(tabs);
    if (!s) return;
    s->tabs = items;
    s->selected = items.empty() ? -1 : 0;
    lay_out_tabs(tabs, *s);
    InvalidateRect(tabs, nullptr, TRUE);
}

bool tabs_select(HWND tabs, int index) {
    TabsState* s = tabs_state(tabs);
    // Returns true for the current tab as well, though select_tab then neither repaints nor
    // notifies.
    if (!s || index < 0 || index >= static_cast<int>(s->tabs.size())) return false;
    select_tab(tabs, s, index, true);
    return true;
}

int tabs_selection(HWND tabs) {
    TabsState* s = tabs_state(tabs);
    return s ? s->selected : -1;
}

int tabs_count(HWND tabs) {
    TabsState* s = tabs_state(tabs);
    return s ? static_cast<int>(s->tabs.size()) : 0;
}

// The rect from the last layout, in client coordinates.
bool tabs_rect(HWND tabs, int index, RECT* out) {
    TabsState* s = tabs_state(tabs);
    if (!s || !out || index < 0 || index >= static_cast<int>(s->rects.size())) return false;
    *out = s->rects[static_cast<std::size_t>(index)];
    return true;
}

RECT tabs_display_rect(HWND tabs) {
    RECT client{};
    GetClientRect(tabs, &client);
    TabsState* s = tabs_state(tabs);
    const int strip = s ? s->strip : kTabsStripHeight;
    // The area under the strip, inset 2 pixels from the sides and bottom; the max calls keep it
    // from inverting in a tiny pane, e.g. a client 0 pixels tall gives top and bottom both 23 with
    // the default strip.
    return RECT{2, strip + 1, std::max<LONG>(2, client.right - 2), std::max<LONG>(strip + 1, client.bottom - 2)};
}

}  // namespace plat::explorer
