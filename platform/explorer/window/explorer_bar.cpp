// The bars of the main window: the menu strip (texts opening their popups, by the pointer
// or from the keyboard), the toolbar (icons with separators, grey when disabled, each with
// its text as a tooltip) and the status bar (one sunken text).
#include <algorithm>
#include <cctype>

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
    // The menu strip: the title highlighted (its menu open, or the keyboard on it), whether
    // the keyboard drives the strip (the titles' letters are underlined), and the key that
    // asked an open menu for its neighbour (VK_LEFT, VK_RIGHT; 0: none).
    int hot = -1;
    bool keys = false;
    WPARAM next = 0;
    // The toolbar: the button under the pointer (its command; 0: none), which the parent is
    // told of as the pointer comes and goes.
    UINT hover = 0;
    RECT hover_rect{};
    // The button just pressed, until the pointer leaves it: its command's outcome shows in
    // the status bar, not its tip again.
    bool pressed = false;
    RECT pressed_rect{};
};

// While the pointer is on a toolbar button, it is looked for this often: the bar hears of
// no move once the pointer has left it.
constexpr UINT_PTR kBarHoverTimer = 1;
constexpr UINT kBarHoverMs = 100;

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
            const bool hot = static_cast<int>(i) == s->hot;
            if (hot) {
                FillRect(hdc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
                SetTextColor(hdc, GetSysColor(COLOR_HIGHLIGHTTEXT));
            }
            if (s->keys) {
                // Driven from the keyboard: the letters that open the titles are underlined.
                RECT text{r.left + 7, r.top + 3, r.right, r.bottom};
                DrawTextA(hdc, item.text.c_str(), -1, &text, DT_SINGLELINE | DT_LEFT | DT_TOP);
            } else {
                std::string text = shown_text(item.text);
                TextOutA(hdc, r.left + 7, r.top + 3, text.c_str(), static_cast<int>(text.size()));
            }
        }
    }
    SelectObject(hdc, old);
}

void send_command(HWND hwnd, UINT command) {
    if (command != 0)
        if (HWND parent = GetParent(hwnd)) SendMessageA(parent, WM_COMMAND, MAKEWPARAM(command, 0), reinterpret_cast<LPARAM>(hwnd));
}

bool can_open(const BarState& s, int i) {
    return i >= 0 && i < static_cast<int>(s.items.size()) && !s.items[static_cast<std::size_t>(i)].separator &&
           !s.items[static_cast<std::size_t>(i)].grey;
}

// The title `step` titles on from `from` that can be opened, round the strip; `from` when
// there is none other.
int neighbour(const BarState& s, int from, int step) {
    const int n = static_cast<int>(s.items.size());
    for (int k = 1; k <= n; ++k) {
        int i = ((from + step * k) % n + n) % n;
        if (can_open(s, i)) return i;
    }
    return from;
}

// The title that underlines `letter`, or -1.
int title_of(const BarState& s, char letter) {
    const int upper = std::toupper(static_cast<unsigned char>(letter));
    for (std::size_t i = 0; i < s.items.size(); ++i) {
        const std::string& t = s.items[i].text;
        std::size_t amp = t.find('&');
        while (amp != std::string::npos && amp + 1 < t.size() && t[amp + 1] == '&') amp = t.find('&', amp + 2);
        if (amp != std::string::npos && amp + 1 < t.size() &&
            std::toupper(static_cast<unsigned char>(t[amp + 1])) == upper && can_open(s, static_cast<int>(i)))
            return static_cast<int>(i);
    }
    return -1;
}

void set_hot(HWND hwnd, BarState* s, int hot, bool keys) {
    if (s->hot == hot && s->keys == keys) return;
    s->hot = hot;
    s->keys = keys;
    InvalidateRect(hwnd, nullptr, TRUE);
    UpdateWindow(hwnd);
}

// Runs the menu under title `i`: the command chosen (0: none). From the keyboard its first
// item is highlighted as it opens. `*next` is the key that ended the menu without a command:
// VK_LEFT or VK_RIGHT asking for the neighbouring title's menu, VK_ESCAPE closing it; 0 when
// it ended otherwise (a press outside it).
UINT run_title_menu(HWND hwnd, BarState* s, int i, bool keys, WPARAM* next) {
    *next = 0;
    if (!can_open(*s, i)) return 0;  // the titles were set again meanwhile
    const BarItem& item = s->items[static_cast<std::size_t>(i)];
    set_hot(hwnd, s, i, keys);
    if (!item.popup) return item.command;
    POINT at{s->rects[static_cast<std::size_t>(i)].left, s->rects[static_cast<std::size_t>(i)].bottom};
    ClientToScreen(hwnd, &at);
    // The menu's loop takes the Down waiting for it first: its first item is highlighted.
    if (keys) PostMessageA(hwnd, WM_KEYDOWN, VK_DOWN, 0);
    s->next = 0;
    auto command = static_cast<UINT>(
        TrackPopupMenu(item.popup, TPM_RETURNCMD | TPM_LEFTALIGN | TPM_TOPALIGN, at.x, at.y, 0, hwnd, nullptr));
    if (!IsWindow(hwnd)) return 0;  // the window went while the menu was open
    // Read before any other message is looked at: the menu ended on the press of Escape,
    // whose release may be waiting already.
    const bool escaped = command == 0 && GetKeyState(VK_ESCAPE) < 0;
    *next = s->next ? s->next : escaped ? VK_ESCAPE : 0;
    s->next = 0;
    MSG left;
    if (keys) PeekMessageA(&left, hwnd, WM_KEYDOWN, WM_KEYDOWN, PM_REMOVE);  // a menu that was not shown
    return command;
}

// The menu strip driven by the user from title `i`, its menu open when `open`: Left and
// Right go from title to title (from menu to menu while one is open), Down, Up and Enter
// open the title's menu, a title's letter opens its menu, Escape closes a menu and then the
// strip, Alt and F10 close the strip, Alt+F4 closes it and then the window. A press of a
// button, a command chosen, a menu left by the pointer or another window activated ends it.
void track(HWND hwnd, BarState* s, int i, bool open, bool keys) {
    HWND root = GetAncestor(hwnd, GA_ROOT);
    bool done = false;
    set_hot(hwnd, s, i, keys);
    while (!done && IsWindow(hwnd)) {
        if (open) {
            open = false;
            WPARAM next = 0;
            UINT command = run_title_menu(hwnd, s, s->hot, keys, &next);
            if (!IsWindow(hwnd)) return;
            if (command != 0) {
                set_hot(hwnd, s, -1, false);
                send_command(hwnd, command);
                return;
            }
            if (next == VK_LEFT || next == VK_RIGHT) {
                keys = true;
                set_hot(hwnd, s, neighbour(*s, s->hot, next == VK_RIGHT ? 1 : -1), true);
                open = true;
                continue;
            }
            // Escape goes back to the titles where the window takes the keys; anything else,
            // or a window held off by a run's progress window, which has the keys, ends it all.
            if (next != VK_ESCAPE || !IsWindowEnabled(root) || GetForegroundWindow() != root) break;
            keys = true;
            set_hot(hwnd, s, s->hot, true);
        }
        MSG msg;
        BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got <= 0) {
            if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));  // the caller's loop ends too
            break;
        }
        if (GetActiveWindow() != root) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
            break;
        }
        const UINT m = msg.message;
        if (m == WM_KEYDOWN || m == WM_SYSKEYDOWN) {
            switch (msg.wParam) {
                case VK_LEFT:
                case VK_RIGHT:
                    set_hot(hwnd, s, neighbour(*s, s->hot, msg.wParam == VK_RIGHT ? 1 : -1), true);
                    break;
                case VK_DOWN:
                case VK_UP:
                case VK_RETURN:
                    open = can_open(*s, s->hot);
                    break;
                case VK_ESCAPE:
                case VK_F10:
                    done = true;
                    break;
                case VK_MENU:
                    break;  // the strip closes when Alt is let go
                case VK_F4:
                    if (m == WM_SYSKEYDOWN) {
                        // Alt+F4 closes the window, the strip first.
                        set_hot(hwnd, s, -1, false);
                        done = true;
                        DispatchMessageA(&msg);
                    }
                    break;
                default:
                    TranslateMessage(&msg);  // its letter
                    break;
            }
            continue;
        }
        if ((m == WM_KEYUP || m == WM_SYSKEYUP) && msg.wParam == VK_MENU) {
            done = true;
            continue;
        }
        if (m == WM_CHAR || m == WM_SYSCHAR) {
            int t = title_of(*s, static_cast<char>(msg.wParam));
            if (t >= 0) {
                set_hot(hwnd, s, t, true);
                open = true;
            }
            continue;
        }
        if (m >= WM_KEYFIRST && m <= WM_KEYLAST) continue;
        const bool press = m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN || m == WM_MBUTTONDOWN ||
                           m == WM_NCLBUTTONDOWN || m == WM_NCRBUTTONDOWN || m == WM_NCMBUTTONDOWN;
        if (press) {
            // A press anywhere leaves the strip and then does what it does.
            set_hot(hwnd, s, -1, false);
            done = true;
        }
        DispatchMessageA(&msg);
    }
    if (IsWindow(hwnd)) set_hot(hwnd, s, -1, false);
}

// The pointer is looked for while it is on a button, or on the one just pressed.
void keep_watching(HWND hwnd, const BarState* s) {
    if (s->hover || s->pressed)
        SetTimer(hwnd, kBarHoverTimer, kBarHoverMs, nullptr);
    else
        KillTimer(hwnd, kBarHoverTimer);
}

void tell_hover(HWND hwnd, BarState* s, UINT command, const RECT& rect) {
    if (s->hover == command) return;
    s->hover = command;
    s->hover_rect = rect;
    keep_watching(hwnd, s);
    PaneNotify n{};
    n.item = static_cast<int>(command);
    notify_parent(hwnd, EXPLORER_BAR_HOVER, &n.hdr);
}

// The toolbar button under the pointer at `p` (client coordinates), for the status bar. The
// button just pressed says nothing until the pointer has left it.
void hover_at(HWND hwnd, BarState* s, POINT p) {
    if (s->pressed) {
        if (inside(s->pressed_rect, p)) return tell_hover(hwnd, s, 0, {});
        s->pressed = false;
        keep_watching(hwnd, s);
    }
    for (std::size_t i = 0; i < s->items.size() && i < s->rects.size(); ++i)
        if (!s->items[i].separator && s->items[i].command && inside(s->rects[i], p))
            return tell_hover(hwnd, s, s->items[i].command, s->rects[i]);
    tell_hover(hwnd, s, 0, {});
}

// The pointer left the button (for another window, or off the program's windows).
void watch_hover(HWND hwnd, BarState* s) {
    POINT at{};
    GetCursorPos(&at);
    POINT local = at;
    ScreenToClient(hwnd, &local);
    const bool here = WindowFromPoint(at) == hwnd;
    if (s->pressed && (!here || !inside(s->pressed_rect, local))) {
        s->pressed = false;
        keep_watching(hwnd, s);
    }
    if (!here || !inside(s->hover_rect, local)) tell_hover(hwnd, s, 0, {});
}

void click(HWND hwnd, BarState* s, POINT p) {
    for (std::size_t i = 0; i < s->items.size(); ++i) {
        const BarItem& item = s->items[i];
        if (!inside(s->rects[i], p) || item.separator || item.grey) continue;
        if (item.popup) {
            track(hwnd, s, static_cast<int>(i), true, false);
        } else {
            // The tip goes before the command runs: the status bar shows what it did.
            if (bar_style(hwnd) & EXPLORER_BAR_TOOLS) {
                s->pressed = true;
                s->pressed_rect = s->rects[i];
                tell_hover(hwnd, s, 0, {});
                keep_watching(hwnd, s);
            }
            send_command(hwnd, item.command);
        }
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
        case WM_MOUSEMOVE:
            if (bar_style(hwnd) & EXPLORER_BAR_TOOLS) hover_at(hwnd, s, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
            return 0;
        case WM_TIMER:
            if (wparam == kBarHoverTimer) watch_hover(hwnd, s);
            return 0;
        case WM_NEXTMENU:
            // Left or Right past an open menu's edge: the neighbouring title's menu opens.
            if (s->hot >= 0 && (wparam == VK_LEFT || wparam == VK_RIGHT) && lparam) {
                int to = neighbour(*s, s->hot, wparam == VK_RIGHT ? 1 : -1);
                if (to != s->hot && s->items[static_cast<std::size_t>(to)].popup) {
                    s->next = wparam;
                    reinterpret_cast<MDINEXTMENU*>(lparam)->hmenuNext = s->items[static_cast<std::size_t>(to)].popup;
                    reinterpret_cast<MDINEXTMENU*>(lparam)->hwndNext = hwnd;
                }
            }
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
    if (s->hot >= static_cast<int>(items.size())) s->hot = -1;
    // New buttons: the parent hears that the old one's tip is gone; the next move over one
    // tells of it again.
    tell_hover(bar, s, 0, {});
    lay_out_bar(bar, *s);
    InvalidateRect(bar, nullptr, TRUE);
}

void bar_menu_keys(HWND bar, char letter) {
    BarState* s = bar_state(bar);
    if (!s || !(bar_style(bar) & EXPLORER_BAR_MENU) || s->hot >= 0) return;
    if (letter) {
        int t = title_of(*s, letter);
        if (t >= 0) track(bar, s, t, true, true);
        return;
    }
    int first = neighbour(*s, -1, 1);
    if (can_open(*s, first)) track(bar, s, first, false, true);
}

bool bar_item_rect(HWND bar, int index, RECT* out) {
    BarState* s = bar_state(bar);
    if (!s || !out || index < 0 || index >= static_cast<int>(s->rects.size())) return false;
    *out = s->rects[static_cast<std::size_t>(index)];
    return true;
}

std::string bar_text(HWND bar, int index) {
    BarState* s = bar_state(bar);
    if (!s || index < 0 || index >= static_cast<int>(s->items.size())) return {};
    return s->items[static_cast<std::size_t>(index)].text;
}

int bar_height(DWORD style) {
    if (style & EXPLORER_BAR_STATUS) return kStatusBarHeight;
    if (style & EXPLORER_BAR_TOOLS) return kToolBarHeight;
    return kMenuBarHeight;
}

}  // namespace plat::explorer
