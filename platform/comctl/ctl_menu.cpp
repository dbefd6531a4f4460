// Popup menus on a real screen: TrackPopupMenu's menu as a pop-up window, and one more for
// each submenu open, run by a modal loop of their own.
//
// The loop holds the capture and the keyboard, wherever the keyboard was before. The pointer
// highlights items and opens submenus; a press or release on an item chooses it, a press
// outside the menus dismisses them (and goes no further). Up and Down move the highlight,
// Right and Enter open a submenu, Left and Escape close one, Enter or an item's underlined
// letter chooses, Escape on the first menu, Alt and F10 dismiss. Left on the first menu and
// Right on an item without a submenu ask the owner for the neighbouring menu (WM_NEXTMENU);
// an owner that names one ends this menu. The menus also go when something takes the
// capture, another window is activated or the owner goes. The owner hears WM_ENTERMENULOOP,
// WM_INITMENUPOPUP for each submenu opened, WM_ENTERIDLE (MSGF_MENU, the first menu window)
// each time the loop has nothing to do, and WM_EXITMENULOOP.
#include <cctype>
#include <memory>
#include <vector>

#include "comctl/ctl_internal.h"
#include "gdi/gdi_menu.h"
#include "win32/menus.h"
#include "win32/user_hooks.h"

namespace plat::ctl {
namespace {

constexpr const char* kMenuClass = "#32768";
constexpr int kMenuDepth = 16;

// One open menu: its items as drawn, the submenus they open, its window.
struct MenuLevel {
    HMENU menu = nullptr;
    std::vector<plat::user::ShownMenuItem> items;
    std::vector<HMENU> popups;  // per item, null for a command or separator
    plat::gdi::MenuLayout layout;
    HWND window = nullptr;
    int hot = -1;
};

struct MenuWindowState {
    const MenuLevel* level = nullptr;
};

struct MenuRun {
    HWND owner = nullptr;
    HWND active = nullptr;  // the active window when the menu came; it stays while the menu does
    UINT flags = 0;
    std::vector<std::unique_ptr<MenuLevel>> levels;  // the first menu, then each open submenu
    UINT chosen = 0;
    bool done = false;
};

std::vector<plat::user::ShownMenuItem> read_items(HMENU menu, std::vector<HMENU>* popups, int depth) {
    std::vector<plat::user::ShownMenuItem> out;
    int n = GetMenuItemCount(menu);
    for (int i = 0; i < n; ++i) {
        auto at = static_cast<UINT>(i);
        UINT state = GetMenuState(menu, at, MF_BYPOSITION);
        HMENU sub = GetSubMenu(menu, i);
        char text[256] = "";
        GetMenuStringA(menu, at, text, sizeof text, MF_BYPOSITION);
        plat::user::ShownMenuItem item{sub ? 0u : GetMenuItemID(menu, i), text, (state & MF_CHECKED) != 0,
                                       (state & (MF_GRAYED | MF_DISABLED)) != 0, (state & MF_SEPARATOR) != 0, {}};
        if (sub && depth < kMenuDepth) item.items = read_items(sub, nullptr, depth + 1);
        if (popups) popups->push_back(sub);
        out.push_back(std::move(item));
    }
    return out;
}

bool selectable(const MenuLevel& l, int i) {
    return i >= 0 && static_cast<std::size_t>(i) < l.items.size() && !l.items[static_cast<std::size_t>(i)].separator;
}

RECT screen_area() { return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

// Opens `menu` with its top left corner at `at`, kept on the screen: a menu that would leave
// it at the right or bottom opens the other way from `flip` (x: the left edge to use
// instead, y: the bottom edge).
bool open_level(MenuRun& run, HMENU menu, POINT at, POINT flip) {
    if (run.levels.size() >= kMenuDepth) return false;
    auto level = std::make_unique<MenuLevel>();
    level->menu = menu;
    level->items = read_items(menu, &level->popups, 0);
    HDC dc = GetDC(nullptr);
    level->layout = plat::gdi::lay_out_menu(dc, level->items);
    ReleaseDC(nullptr, dc);
    int w = level->layout.width, h = level->layout.height;
    RECT screen = screen_area();
    if (at.x + w > screen.right) at.x = flip.x - w;
    if (at.y + h > screen.bottom) at.y = flip.y - h;
    at.x = std::clamp<int>(at.x, 0, std::max<int>(0, screen.right - w));
    at.y = std::clamp<int>(at.y, 0, std::max<int>(0, screen.bottom - h));
    HWND window = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE, kMenuClass, "", WS_POPUP, at.x,
                                  at.y, w, h, run.owner, nullptr, nullptr, level.get());
    if (!window) return false;
    level->window = window;
    run.levels.push_back(std::move(level));
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    return true;
}

// Closes the levels from `from` on, the innermost first.
void close_from(MenuRun& run, std::size_t from) {
    while (run.levels.size() > from) {
        HWND window = run.levels.back()->window;
        run.levels.pop_back();
        if (IsWindow(window)) DestroyWindow(window);
    }
}

void set_hot(MenuRun& run, std::size_t k, int i) {
    MenuLevel& l = *run.levels[k];
    if (l.hot == i) return;
    l.hot = i;
    redraw(l.window);
    close_from(run, k + 1);
}

// Opens the submenu of the highlighted item of level `k`; `first` highlights its first item.
void open_submenu(MenuRun& run, std::size_t k, bool first) {
    MenuLevel& l = *run.levels[k];
    if (!selectable(l, l.hot) || run.levels.size() > k + 1) return;
    auto at = static_cast<std::size_t>(l.hot);
    HMENU sub = l.popups[at];
    if (!sub || l.items[at].grayed) return;
    if (run.owner) SendMessageA(run.owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(sub), MAKELPARAM(l.hot, FALSE));
    RECT frame{};
    GetWindowRect(l.window, &frame);
    const RECT& item = l.layout.items[at];
    if (!open_level(run, sub, {frame.right - 3, frame.top + item.top - 3}, {frame.left + 3, frame.top + item.bottom + 3}))
        return;
    if (first) {
        MenuLevel& inner = *run.levels.back();
        for (int i = 0; i < static_cast<int>(inner.items.size()); ++i)
            if (selectable(inner, i)) {
                set_hot(run, run.levels.size() - 1, i);
                break;
            }
    }
}

// The item of level `k` at `i` chosen: a command ends the menu, a submenu opens.
void choose(MenuRun& run, std::size_t k, int i) {
    MenuLevel& l = *run.levels[k];
    if (!selectable(l, i)) return;
    const auto& item = l.items[static_cast<std::size_t>(i)];
    if (item.grayed) return;
    set_hot(run, k, i);
    if (l.popups[static_cast<std::size_t>(i)]) {
        open_submenu(run, k, true);
        return;
    }
    run.chosen = item.id;
    run.done = true;
}

// The level and item under a screen point: false when the point is on no menu; the item is
// -1 on a menu's frame.
bool item_at(const MenuRun& run, POINT pt, std::size_t* k, int* i) {
    for (std::size_t n = run.levels.size(); n-- > 0;) {
        const MenuLevel& l = *run.levels[n];
        RECT frame{};
        GetWindowRect(l.window, &frame);
        if (!inside(frame, pt)) continue;
        *k = n;
        *i = -1;
        POINT local{pt.x - frame.left, pt.y - frame.top};
        for (std::size_t j = 0; j < l.layout.items.size(); ++j)
            if (inside(l.layout.items[j], local)) *i = static_cast<int>(j);
        return true;
    }
    return false;
}

void pointer_moved(MenuRun& run, POINT pt) {
    std::size_t k = 0;
    int i = -1;
    if (!item_at(run, pt, &k, &i)) {
        // Off the menus: the innermost loses its highlight unless its item has a submenu open.
        set_hot(run, run.levels.size() - 1, -1);
        return;
    }
    if (!selectable(*run.levels[k], i)) {
        if (run.levels.size() == k + 1) set_hot(run, k, -1);
        return;
    }
    set_hot(run, k, i);
    open_submenu(run, k, false);
}

void button(MenuRun& run, UINT msg, POINT pt) {
    std::size_t k = 0;
    int i = -1;
    bool on_menu = item_at(run, pt, &k, &i);
    bool down = msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_MBUTTONDOWN || msg == WM_LBUTTONDBLCLK ||
                msg == WM_RBUTTONDBLCLK || msg == WM_MBUTTONDBLCLK;
    if (!on_menu) {
        // A press off the menus dismisses them; a release there (of the press that opened
        // them) does nothing.
        if (down) run.done = true;
        return;
    }
    bool right = msg == WM_RBUTTONDOWN || msg == WM_RBUTTONUP || msg == WM_RBUTTONDBLCLK;
    if (right && !(run.flags & TPM_RIGHTBUTTON)) return;
    if (msg == WM_MBUTTONDOWN || msg == WM_MBUTTONUP || msg == WM_MBUTTONDBLCLK) return;
    const MenuLevel& l = *run.levels[k];
    if (!selectable(l, i)) return;
    bool popup = l.popups[static_cast<std::size_t>(i)] != nullptr;
    // A press opens a submenu; a command is chosen on the release over it.
    if (down ? popup : !popup) choose(run, k, i);
}

// The item of the level whose text marks `letter` with '&', or -1.
int mnemonic_item(const MenuLevel& l, char letter) {
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (std::size_t j = 0; j < l.items.size(); ++j) {
        const std::string& t = l.items[j].text;
        for (std::size_t c = 0; c + 1 < t.size(); ++c) {
            if (t[c] != '&') continue;
            if (t[c + 1] == '&') {
                ++c;
                continue;
            }
            if (std::toupper(static_cast<unsigned char>(t[c + 1])) == letter) return static_cast<int>(j);
            break;
        }
    }
    return -1;
}

// Left or Right past the edge of the menus: the owner (a menu bar) may go on to its
// neighbouring menu, which ends this one.
void ask_next_menu(MenuRun& run, WPARAM vk) {
    if (!run.owner) return;
    MDINEXTMENU next{run.levels[0]->menu, nullptr, nullptr};
    SendMessageA(run.owner, WM_NEXTMENU, vk, reinterpret_cast<LPARAM>(&next));
    if (next.hmenuNext) run.done = true;
}

void key(MenuRun& run, WPARAM vk) {
    std::size_t k = run.levels.size() - 1;
    MenuLevel& l = *run.levels[k];
    int n = static_cast<int>(l.items.size());
    switch (vk) {
        case VK_UP:
        case VK_DOWN: {
            int step = vk == VK_DOWN ? 1 : -1;
            int at = l.hot < 0 ? (step > 0 ? -1 : n) : l.hot;
            for (int tries = 0; tries < n; ++tries) {
                at = (at + step + n) % n;
                if (selectable(l, at)) {
                    set_hot(run, k, at);
                    break;
                }
            }
            return;
        }
        case VK_RIGHT:
            if (selectable(l, l.hot) && l.popups[static_cast<std::size_t>(l.hot)])
                open_submenu(run, k, true);
            else
                ask_next_menu(run, vk);
            return;
        case VK_LEFT:
            if (k > 0)
                close_from(run, k);
            else
                ask_next_menu(run, vk);
            return;
        case VK_RETURN:
            choose(run, k, l.hot);
            return;
        case VK_ESCAPE:
            if (k > 0)
                close_from(run, k);
            else
                run.done = true;
            return;
        case VK_MENU:
        case VK_F10:
            run.done = true;
            return;
        default:
            return;
    }
}

// Takes the pointer and key messages of the loop; false for anything else.
bool menu_message(MenuRun& run, MSG& msg) {
    UINT m = msg.message;
    if (m == WM_MOUSEMOVE || m == WM_NCMOUSEMOVE) {
        pointer_moved(run, msg.pt);
        return true;
    }
    if ((m > WM_MOUSEMOVE && m <= WM_MBUTTONDBLCLK) || (m > WM_NCMOUSEMOVE && m <= WM_NCMBUTTONDBLCLK)) {
        button(run, m >= WM_MOUSEFIRST ? m : m + (WM_MOUSEMOVE - WM_NCMOUSEMOVE), msg.pt);
        return true;
    }
    if (m == WM_MOUSEWHEEL) return true;
    if (m == WM_KEYDOWN || m == WM_SYSKEYDOWN) {
        TranslateMessage(&msg);
        key(run, msg.wParam);
        return true;
    }
    if (m == WM_CHAR || m == WM_SYSCHAR) {
        const MenuLevel& l = *run.levels.back();
        int at = mnemonic_item(l, static_cast<char>(msg.wParam));
        if (at >= 0) choose(run, run.levels.size() - 1, at);
        return true;
    }
    return m >= WM_KEYFIRST && m <= WM_KEYLAST;
}

UINT run_popup_menu(HMENU menu, UINT flags, int x, int y, HWND owner) {
    MenuRun run;
    run.owner = IsWindow(owner) ? owner : nullptr;
    run.flags = flags;
    run.active = GetActiveWindow();
    if (run.owner) SendMessageA(run.owner, WM_ENTERMENULOOP, TRUE, 0);
    // Where the flags put the menu's corner, from its size.
    HDC dc = GetDC(nullptr);
    plat::gdi::MenuLayout size = plat::gdi::lay_out_menu(dc, read_items(menu, nullptr, 0));
    ReleaseDC(nullptr, dc);
    POINT at{x, y};
    if (flags & TPM_RIGHTALIGN)
        at.x -= size.width;
    else if (flags & TPM_CENTERALIGN)
        at.x -= size.width / 2;
    if (flags & TPM_BOTTOMALIGN)
        at.y -= size.height;
    else if (flags & TPM_VCENTERALIGN)
        at.y -= size.height / 2;
    if (!open_level(run, menu, at, {x, y})) {
        if (run.owner) SendMessageA(run.owner, WM_EXITMENULOOP, TRUE, 0);
        return 0;
    }
    HWND first = run.levels[0]->window;
    SetCapture(first);
    // The keys are the menu's while it is open, whichever window had them (a run's progress
    // window over the owner): they go back there as it closes.
    HWND keyboard_before = plat::user::set_menu_keyboard(first);
    bool quit = false;
    int quit_code = 0;
    while (!run.done) {
        MSG msg;
        if (run.owner && !PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE))
            SendMessageA(run.owner, WM_ENTERIDLE, MSGF_MENU, reinterpret_cast<LPARAM>(first));
        if (run.owner && !IsWindow(run.owner)) break;
        if (GetCapture() != first || GetActiveWindow() != run.active) break;
        BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got <= 0) {
            quit = got == 0;
            quit_code = static_cast<int>(msg.wParam);
            break;
        }
        if (!menu_message(run, msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if ((run.owner && !IsWindow(run.owner)) || !IsWindow(first)) break;
        if (GetCapture() != first || GetActiveWindow() != run.active) break;
    }
    plat::user::set_menu_keyboard(keyboard_before);
    close_from(run, 0);
    if (GetCapture() == first) ReleaseCapture();
    if (run.owner && IsWindow(run.owner)) SendMessageA(run.owner, WM_EXITMENULOOP, TRUE, 0);
    if (quit) PostQuitMessage(quit_code);  // the caller's loop ends too
    return run.done ? run.chosen : 0;
}

void paint_menu_window(HWND hwnd, HDC hdc) {
    const MenuWindowState* s = record<MenuWindowState>(hwnd);
    if (!s || !s->level) return;
    plat::gdi::paint_menu(hdc, s->level->items, s->level->layout, s->level->hot);
}

LRESULT menu_window_body(HWND hwnd, MenuWindowState* s, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case WM_NCCREATE:
            s->level = static_cast<const MenuLevel*>(reinterpret_cast<const CREATESTRUCTA*>(lparam)->lpCreateParams);
            return TRUE;
        case WM_MOUSEACTIVATE:
            return MA_NOACTIVATE;
        case WM_CLOSE:
            // A close request ends the menu through its capture.
            if (GetCapture() == hwnd) ReleaseCapture();
            return 0;
        default:
            return DefWindowProcA(hwnd, msg, wparam, lparam);
    }
}

}  // namespace

void register_menu_class() {
    register_control(kMenuClass, control_proc<MenuWindowState, menu_window_body, paint_menu_window>, CS_SAVEBITS);
    plat::user::set_screen_popup_menu(&run_popup_menu);
}

}  // namespace plat::ctl
