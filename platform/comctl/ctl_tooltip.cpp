// The tooltip control: a pop-up window that shows the text of the tool under the pointer.
//
// Tools are parts of windows (a rectangle of a window's client area, or a whole window).
// The control hears of the pointer through the tool windows it subclasses or through
// TTM_RELAYEVENT. Resting on a tool for the initial delay shows its tip below the pointer;
// the tip goes when the pointer leaves the tool, a button goes down on it or the pop-up delay
// passes, and comes again only once the pointer has left the tool. The tip window is never
// activated and lets the pointer through to what is under it. It also shows its own text
// when its owner places and shows it (the list view's info tips do so).
#include <map>
#include <mutex>
#include <vector>

#include "comctl/ctl_internal.h"

namespace plat::ctl {
namespace {

constexpr UINT_PTR kTipShowTimer = 1;   // the initial (or reshow) delay passed
constexpr UINT_PTR kTipWatchTimer = 2;  // the pointer is looked at while the tip shows
constexpr UINT_PTR kTipPopTimer = 3;    // the pop-up delay passed
constexpr UINT kTipWatchMs = 100;
constexpr UINT kTipInitialMs = 500, kTipAutopopMs = 5000, kTipReshowMs = 100;

struct Tool {
    UINT flags = 0;
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    RECT rect{};
    std::string text;
};

struct TipState {
    std::vector<Tool> tools;
    bool active = true;
    UINT initial_ms = kTipInitialMs, autopop_ms = kTipAutopopMs, reshow_ms = kTipReshowMs;
    int pending = -1;  // the tool whose delay runs
    int shown = -1;    // the tool whose tip shows
    int resting = -1;  // the tool the tip went away from: none again until the pointer leaves it
};

// ---------------------------------------------------------------- subclassed tool windows

struct Subclass {
    WNDPROC original = nullptr;
    std::vector<HWND> tips;
};

struct Subclasses {
    std::mutex m;
    std::map<HWND, Subclass> by_window;
};

Subclasses& subclasses() {
    static Subclasses* s = new Subclasses;
    return *s;
}

void relay(HWND tip, const MSG& msg);

bool is_pointer_message(UINT m) { return m >= WM_MOUSEFIRST && m <= WM_MOUSELAST && m != WM_MOUSEWHEEL; }

LRESULT CALLBACK tool_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    Subclass sub;
    {
        std::lock_guard<std::mutex> g(subclasses().m);
        auto it = subclasses().by_window.find(hwnd);
        if (it == subclasses().by_window.end()) return DefWindowProcA(hwnd, msg, wparam, lparam);
        sub = it->second;
        if (msg == WM_NCDESTROY) subclasses().by_window.erase(it);
    }
    if (is_pointer_message(msg)) {
        MSG m{hwnd, msg, wparam, lparam, 0, {}};
        for (HWND tip : sub.tips)
            if (IsWindow(tip)) relay(tip, m);
    }
    if (msg == WM_NCDESTROY) SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(sub.original));
    return CallWindowProcA(sub.original, hwnd, msg, wparam, lparam);
}

void subclass(HWND window, HWND tip) {
    if (!IsWindow(window)) return;
    std::lock_guard<std::mutex> g(subclasses().m);
    Subclass& sub = subclasses().by_window[window];
    if (!sub.original)
        sub.original = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&tool_window_proc)));
    if (std::find(sub.tips.begin(), sub.tips.end(), tip) == sub.tips.end()) sub.tips.push_back(tip);
}

// The tip goes: the windows it watched are given back their procedures when no tip is left
// on them (and nobody subclassed them after).
void unsubclass_all(HWND tip) {
    std::lock_guard<std::mutex> g(subclasses().m);
    auto& all = subclasses().by_window;
    for (auto it = all.begin(); it != all.end();) {
        auto& tips = it->second.tips;
        tips.erase(std::remove(tips.begin(), tips.end(), tip), tips.end());
        bool ours = GetWindowLongPtrA(it->first, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&tool_window_proc);
        if (tips.empty() && ours) {
            SetWindowLongPtrA(it->first, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(it->second.original));
            it = all.erase(it);
        } else {
            ++it;
        }
    }
}

// ---------------------------------------------------------------- tools

HWND tool_window(const Tool& t) { return (t.flags & TTF_IDISHWND) ? reinterpret_cast<HWND>(t.id) : t.hwnd; }

// The tool at a point of a window's client area, or -1.
int tool_at(const TipState* s, HWND window, POINT pt) {
    for (std::size_t i = 0; i < s->tools.size(); ++i) {
        const Tool& t = s->tools[i];
        if (tool_window(t) != window) continue;
        RECT area = (t.flags & TTF_IDISHWND) ? client_of(window) : t.rect;
        if (inside(area, pt)) return static_cast<int>(i);
    }
    return -1;
}

// The tool under the pointer now, or -1.
int tool_under_pointer(const TipState* s) {
    POINT at{};
    GetCursorPos(&at);
    HWND window = WindowFromPoint(at);
    if (!window) return -1;
    ScreenToClient(window, &at);
    return tool_at(s, window, at);
}

int find_tool(const TipState* s, const TTTOOLINFOA* info) {
    if (!info) return -1;
    for (std::size_t i = 0; i < s->tools.size(); ++i)
        if (s->tools[i].hwnd == info->hwnd && s->tools[i].id == info->uId) return static_cast<int>(i);
    return -1;
}

std::string tool_text(const TTTOOLINFOA* info) {
    if (!info->lpszText) return {};
    if (IS_INTRESOURCE(info->lpszText)) {
        char text[INFOTIPSIZE] = "";
        if (info->hinst)
            LoadStringA(info->hinst, static_cast<UINT>(reinterpret_cast<std::uintptr_t>(info->lpszText)), text,
                        sizeof text);
        return text;
    }
    return info->lpszText;
}

// ---------------------------------------------------------------- showing

void hide(HWND hwnd, TipState* s) {
    KillTimer(hwnd, kTipWatchTimer);
    KillTimer(hwnd, kTipPopTimer);
    if (s->shown >= 0) s->resting = s->shown;
    s->shown = -1;
    if (IsWindowVisible(hwnd)) ShowWindow(hwnd, SW_HIDE);
}

void cancel(HWND hwnd, TipState* s) {
    KillTimer(hwnd, kTipShowTimer);
    s->pending = -1;
}

void show(HWND hwnd, TipState* s, int index) {
    const Tool& t = s->tools[static_cast<std::size_t>(index)];
    if (t.text.empty()) return;
    SetWindowTextA(hwnd, t.text.c_str());
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = use_font(dc, nullptr);
    SIZE need{};
    GetTextExtentPoint32A(dc, t.text.c_str(), static_cast<int>(t.text.size()), &need);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    int w = need.cx + 8, h = need.cy + 4;
    POINT at{};
    GetCursorPos(&at);
    // Below the pointer, kept on the screen.
    int x = std::clamp<int>(at.x, 0, std::max(0, GetSystemMetrics(SM_CXSCREEN) - w));
    int y = at.y + 20;
    if (y + h > GetSystemMetrics(SM_CYSCREEN)) y = at.y - h - 4;
    SetWindowPos(hwnd, HWND_TOPMOST, x, y, w, h, SWP_NOACTIVATE | SWP_SHOWWINDOW);
    InvalidateRect(hwnd, nullptr, TRUE);
    s->shown = index;
    SetTimer(hwnd, kTipWatchTimer, kTipWatchMs, nullptr);
    SetTimer(hwnd, kTipPopTimer, s->autopop_ms, nullptr);
}

// A pointer message of a tool window.
void relay_message(HWND hwnd, TipState* s, const MSG& msg) {
    if (!s->active || !is_pointer_message(msg.message)) return;
    int t = tool_at(s, msg.hwnd, point_of(msg.lParam));
    if (msg.message != WM_MOUSEMOVE) {
        // A press or release puts the tip away until the pointer leaves the tool.
        cancel(hwnd, s);
        hide(hwnd, s);
        s->resting = t;
        return;
    }
    if (t != s->resting) s->resting = -1;
    if (t < 0 || t == s->resting) {
        cancel(hwnd, s);
        hide(hwnd, s);
        return;
    }
    if (t == s->shown || t == s->pending) return;
    bool was_showing = s->shown >= 0;
    hide(hwnd, s);
    s->resting = -1;
    s->pending = t;
    SetTimer(hwnd, kTipShowTimer, was_showing ? s->reshow_ms : s->initial_ms, nullptr);
}

void relay(HWND tip, const MSG& msg) { SendMessageA(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg)); }

void tip_timer(HWND hwnd, TipState* s, UINT_PTR id) {
    switch (id) {
        case kTipShowTimer: {
            int t = s->pending;
            cancel(hwnd, s);
            if (t >= 0 && tool_under_pointer(s) == t) show(hwnd, s, t);
            return;
        }
        case kTipWatchTimer:
            if (s->shown >= 0 && tool_under_pointer(s) != s->shown) {
                int gone = s->shown;
                hide(hwnd, s);
                if (s->resting == gone) s->resting = -1;
            }
            return;
        case kTipPopTimer:
            hide(hwnd, s);
            return;
        default:
            KillTimer(hwnd, id);
            return;
    }
}

void paint_tip(HWND hwnd, HDC hdc) {
    RECT r = client_of(hwnd);
    FillRect(hdc, &r, GetSysColorBrush(COLOR_INFOBK));
    FrameRect(hdc, &r, GetSysColorBrush(COLOR_INFOTEXT));
    HGDIOBJ old = use_font(hdc, nullptr);
    SetTextColor(hdc, GetSysColor(COLOR_INFOTEXT));
    char text[INFOTIPSIZE];
    GetWindowTextA(hwnd, text, sizeof(text));
    RECT t{r.left + 3, r.top + 1, r.right - 3, r.bottom - 1};
    DrawTextA(hdc, text, -1, &t, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(hdc, old);
}

LRESULT tip_body(HWND hwnd, TipState* s, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto* info = reinterpret_cast<TTTOOLINFOA*>(lparam);
    switch (msg) {
        case WM_NCCREATE:
            // Whoever makes it, a tip is a pop-up that is never active and stays on top.
            SetWindowLongPtrA(hwnd, GWL_EXSTYLE,
                              GetWindowLongPtrA(hwnd, GWL_EXSTYLE) | WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE);
            return DefWindowProcA(hwnd, msg, wparam, lparam);
        case WM_NCHITTEST:
            return HTTRANSPARENT;
        case WM_MOUSEACTIVATE:
            return MA_NOACTIVATE;
        case WM_CLOSE:
            hide(hwnd, s);  // a close request puts it away; it stays for its tools
            return 0;
        case WM_DESTROY:
            unsubclass_all(hwnd);
            return 0;
        case WM_TIMER:
            tip_timer(hwnd, s, wparam);
            return 0;
        case TTM_ADDTOOLA: {
            if (!info || info->cbSize < sizeof(TTTOOLINFOA) || find_tool(s, info) >= 0) return FALSE;
            Tool t{info->uFlags, info->hwnd, info->uId, info->rect, tool_text(info)};
            s->tools.push_back(t);
            if (info->uFlags & TTF_SUBCLASS) subclass(tool_window(t), hwnd);
            return TRUE;
        }
        case TTM_DELTOOLA: {
            int at = find_tool(s, info);
            if (at < 0) return 0;
            cancel(hwnd, s);
            hide(hwnd, s);
            s->resting = -1;
            s->tools.erase(s->tools.begin() + at);
            return 0;
        }
        case TTM_NEWTOOLRECTA:
            if (int at = find_tool(s, info); at >= 0) s->tools[static_cast<std::size_t>(at)].rect = info->rect;
            return 0;
        case TTM_UPDATETIPTEXTA:
            if (int at = find_tool(s, info); at >= 0) {
                s->tools[static_cast<std::size_t>(at)].text = tool_text(info);
                if (s->shown == at) show(hwnd, s, at);
            }
            return 0;
        case TTM_GETTEXTA:
            if (int at = find_tool(s, info); at >= 0 && info->lpszText && !IS_INTRESOURCE(info->lpszText))
                copy_bounded(s->tools[static_cast<std::size_t>(at)].text, info->lpszText, INFOTIPSIZE);
            return 0;
        case TTM_GETTOOLCOUNT:
            return static_cast<LRESULT>(s->tools.size());
        case TTM_ACTIVATE:
            s->active = wparam != 0;
            if (!s->active) {
                cancel(hwnd, s);
                hide(hwnd, s);
            }
            return 0;
        case TTM_SETDELAYTIME: {
            // A negative time sets the default.
            auto ms = static_cast<int>(static_cast<short>(LOWORD(lparam)));
            auto pick = [ms](UINT fallback) { return ms < 0 ? fallback : static_cast<UINT>(ms); };
            switch (wparam) {
                case TTDT_INITIAL: s->initial_ms = pick(kTipInitialMs); break;
                case TTDT_AUTOPOP: s->autopop_ms = pick(kTipAutopopMs); break;
                case TTDT_RESHOW: s->reshow_ms = pick(kTipReshowMs); break;
                default:
                    s->initial_ms = pick(kTipInitialMs);
                    s->autopop_ms = ms < 0 ? kTipAutopopMs : static_cast<UINT>(ms) * 10;
                    s->reshow_ms = ms < 0 ? kTipReshowMs : static_cast<UINT>(ms) / 5;
                    break;
            }
            return 0;
        }
        case TTM_RELAYEVENT:
            if (auto* m = reinterpret_cast<const MSG*>(lparam)) relay_message(hwnd, s, *m);
            return 0;
        case TTM_POP:
            cancel(hwnd, s);
            hide(hwnd, s);
            return 0;
        default:
            return DefWindowProcA(hwnd, msg, wparam, lparam);
    }
}

}  // namespace

void register_tooltip_class() {
    register_control(TOOLTIPS_CLASSA, control_proc<TipState, tip_body, paint_tip>, CS_SAVEBITS);
}

}  // namespace plat::ctl
