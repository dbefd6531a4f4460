// The bars of the main window: the menu strip (texts opening their popups), the toolbar
// (icons with separators, grey when disabled, each with its text as a tooltip) and the
// status bar (one sunken text).
#include <algorithm>

#include "comctl/commctrl.h"
#include "explorer/window/explorer_panes_internal.h"

namespace plat::explorer {
namespace {

constexpr int kMenuBarHeight = 20;
constexpr int kToolBarHeight = 26;
constexpr int kStatusBarHeight = 20;
constexpr int kToolButtonSide = 22;

struct BarState {
    std::vector<BarItem> items;
    std::vector<RECT> rects;
    HWND tip = nullptr;  // the toolbar's tooltips
    std::size_t tools = 0;
};

BarState* bar_state(HWND hwnd) { return pane_state<BarState>(hwnd, EXPLORER_BAR_CLASSA); }

DWORD bar_style(HWND hwnd) { return static_cast<DWORD>(GetWindowLongPtrA(hwnd, GWL_STYLE)); }

// A menu text without its '&' marks.
std::string shown_text(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

// The toolbar's tooltips: one tool per button, its text without '&' marks.
void update_tips(HWND hwnd, BarState& s) {
    if (!(bar_style(hwnd) & EXPLORER_BAR_TOOLS)) return;
    if (!s.tip || !IsWindow(s.tip)) {
        s.tip = CreateWindowExA(0, TOOLTIPS_CLASSA, "", WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0, hwnd, nullptr, nullptr,
                                nullptr);
        s.tools = 0;
        if (!s.tip) return;
    }
    for (std::size_t i = 0; i < s.tools; ++i) {
        TTTOOLINFOA gone{sizeof(TTTOOLINFOA), 0, hwnd, i, {}, nullptr, nullptr, 0};
        SendMessageA(s.tip, TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&gone));
    }
    s.tools = s.items.size();
    for (std::size_t i = 0; i < s.items.size(); ++i) {
        if (s.items[i].separator || s.items[i].text.empty()) continue;
        std::string text = shown_text(s.items[i].text);
        TTTOOLINFOA tool{sizeof(TTTOOLINFOA), TTF_SUBCLASS, hwnd, i, s.rects[i], nullptr, text.data(), 0};
        SendMessageA(s.tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
    }
}

void lay_out_bar(HWND hwnd, BarState& s) {
    s.rects.clear();
    DWORD style = bar_style(hwnd);
    RECT client{};
    GetClientRect(hwnd, &client);
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    int x = 2;
    for (const BarItem& item : s.items) {
        RECT r{};
        if (style & EXPLORER_BAR_STATUS) {
            r = RECT{2, 2, std::max<LONG>(2, client.right - 2), kStatusBarHeight - 2};
        } else if (style & EXPLORER_BAR_TOOLS) {
            // A button without a picture shows its text.
            int width = item.separator ? 8 : kToolButtonSide;
            if (!item.separator && !item.icon) {
                std::string text = shown_text(item.text);
                SIZE sz{};
                GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &sz);
                width = sz.cx + 12;
            }
            r = RECT{x, 2, x + width, 2 + kToolButtonSide};
            x += width;
        } else {
            SIZE sz{};
            GetTextExtentPoint32A(dc, item.text.c_str(), static_cast<int>(item.text.size()), &sz);
            r = RECT{x, 1, x + sz.cx + 14, kMenuBarHeight - 1};
            x = r.right;
        }
        s.rects.push_back(r);
    }
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    update_tips(hwnd, s);
}

void paint_bar(HWND hwnd, HDC hdc) {
    BarState* s = bar_state(hwnd);
    RECT client{};
    GetClientRect(hwnd, &client);
    FillRect(hdc, &client, GetSysColorBrush(COLOR_BTNFACE));
    if (!s) return;
    DWORD style = bar_style(hwnd);
    HGDIOBJ old = SelectObject(hdc, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(hdc, TRANSPARENT);
    if (style & EXPLORER_BAR_TOOLS) {
        RECT line{0, 0, client.right, 1};
        FillRect(hdc, &line, GetSysColorBrush(COLOR_BTNHIGHLIGHT));
    }
    for (std::size_t i = 0; i < s->items.size(); ++i) {
        const BarItem& item = s->items[i];
        RECT r = s->rects[i];
        if (item.separator) {
            RECT groove{(r.left + r.right) / 2 - 1, r.top + 2, (r.left + r.right) / 2 + 1, r.bottom - 2};
            DrawEdge(hdc, &groove, EDGE_ETCHED, BF_LEFT);
            continue;
        }
        SetTextColor(hdc, GetSysColor(item.grey ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
        if (style & EXPLORER_BAR_STATUS) {
            DrawEdge(hdc, &r, BDR_SUNKENOUTER, BF_RECT);
            TextOutA(hdc, r.left + 4, r.top + 2, item.text.c_str(), static_cast<int>(item.text.size()));
        } else if (style & EXPLORER_BAR_TOOLS) {
            if (!item.icon) {
                std::string text = shown_text(item.text);
                TextOutA(hdc, r.left + 6, r.top + 4, text.c_str(), static_cast<int>(text.size()));
                continue;
            }
            if (!item.grey) {
                DrawIconEx(hdc, r.left + 3, r.top + 3, item.icon, 16, 16, 0, nullptr, DI_NORMAL);
                continue;
            }
            // A disabled button: its picture's shape in the shadow colour.
            HDC mem = CreateCompatibleDC(hdc);
            HBITMAP bits = CreateCompatibleBitmap(hdc, 16, 16);
            HGDIOBJ was = SelectObject(mem, bits);
            RECT all{0, 0, 16, 16};
            FillRect(mem, &all, GetSysColorBrush(COLOR_BTNFACE));
            DrawIconEx(mem, 0, 0, item.icon, 16, 16, 0, nullptr, DI_NORMAL);
            COLORREF face = GetSysColor(COLOR_BTNFACE), shadow = GetSysColor(COLOR_BTNSHADOW);
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x)
                    SetPixel(hdc, r.left + 3 + x, r.top + 3 + y, GetPixel(mem, x, y) == face ? face : shadow);
            SelectObject(mem, was);
            DeleteObject(bits);
            DeleteDC(mem);
        } else {
            std::string text = shown_text(item.text);
            TextOutA(hdc, r.left + 7, r.top + 3, text.c_str(), static_cast<int>(text.size()));
        }
    }
    SelectObject(hdc, old);
}

void click(HWND hwnd, BarState* s, POINT p) {
    for (std::size_t i = 0; i < s->items.size(); ++i) {
        const BarItem& item = s->items[i];
        if (!inside(s->rects[i], p) || item.separator || item.grey) continue;
        UINT command = item.command;
        if (item.popup) {
            POINT at{s->rects[i].left, s->rects[i].bottom};
            ClientToScreen(hwnd, &at);
            command = static_cast<UINT>(TrackPopupMenu(item.popup, TPM_RETURNCMD | TPM_LEFTALIGN | TPM_TOPALIGN, at.x, at.y, 0, hwnd, nullptr));
        }
        if (command != 0)
            if (HWND parent = GetParent(hwnd)) SendMessageA(parent, WM_COMMAND, MAKEWPARAM(command, 0), reinterpret_cast<LPARAM>(hwnd));
        return;
    }
}

LRESULT CALLBACK bar_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_NCCREATE) return make_pane_state<BarState>(hwnd, msg, wparam, lparam);
    if (msg == WM_NCDESTROY) return drop_pane_state<BarState>(hwnd, msg, wparam, lparam);
    BarState* s = reinterpret_cast<BarState*>(GetWindowLongPtrA(hwnd, 0));
    if (!s) return DefWindowProcA(hwnd, msg, wparam, lparam);
    switch (msg) {
        case WM_PAINT:
        case WM_PRINTCLIENT:
            return paint_pane(hwnd, wparam, paint_bar);
        case WM_ERASEBKGND:
            return 1;
        case WM_SIZE:
            lay_out_bar(hwnd, *s);
            return 0;
        case WM_DESTROY:
            if (s->tip && IsWindow(s->tip)) DestroyWindow(s->tip);
            s->tip = nullptr;
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            click(hwnd, s, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
            return 0;
        default:
            return DefWindowProcA(hwnd, msg, wparam, lparam);
    }
}

}  // namespace

void register_bar_class() { register_window_class(EXPLORER_BAR_CLASSA, bar_proc); }

void bar_set(HWND bar, const std::vector<BarItem>& items) {
    BarState* s = bar_state(bar);
    if (!s) return;
    s->items = items;
    lay_out_bar(bar, *s);
    InvalidateRect(bar, nullptr, TRUE);
}

bool bar_item_rect(HWND bar, int index, RECT* out) {
    BarState* s = bar_state(bar);
    if (!s || !out || index < 0 || index >= static_cast<int>(s->rects.size())) return false;
    *out = s->rects[static_cast<std::size_t>(index)];
    return true;
}

int bar_height(DWORD style) {
    if (style & EXPLORER_BAR_STATUS) return kStatusBarHeight;
    if (style & EXPLORER_BAR_TOOLS) return kToolBarHeight;
    return kMenuBarHeight;
}

}  // namespace plat::explorer
