// The explorer's main window over its model: panes laid out, the selection's views as
// tabs with their displays, commands from the bars and the tree's context menu.
#include "explorer/window/explorer_frame.h"

#include <algorithm>
#include <sstream>

#include "explorer/html/htmlview.h"
#include "explorer/window/explorer_panes_internal.h"
#include "win32/dialogs.h"
#include "win32/registry.h"

namespace plat::explorer {
namespace {

constexpr int kFrameTreeWidth = 230;
constexpr int kFrameSplitterWidth = 5;  // the bar between the tree and the views
constexpr int kFrameMinPane = 60;       // neither side is dragged narrower than this
constexpr int kFrameOpenLevels = 3;
constexpr UINT kFrameFirstCommand = 0x8000;
constexpr UINT kFrameRefreshTree = WM_APP + 0x4B1;  // posted by explorer_refresh_tree

struct FrameState {
    ExplorerModel* model = nullptr;
    ExplorerParts parts{};
    std::vector<std::uintptr_t> keys;      // tree node -> model key
    std::vector<int> parents;              // tree node -> parent node
    std::vector<HWND> displays;            // view -> its display, once made
    std::vector<CommandRecord> commands;   // bar commands by kFrameFirstCommand + index
    std::vector<HMENU> popups;             // the menu strip's popups
    int tree_width = kFrameTreeWidth;      // where the user put the splitter
    int drag_offset = -1;                  // pointer's offset in the splitter while dragging
    int shown_node = -1, shown_tab = -1;   // whose views, and which of them, are shown
    HWND view_focus = nullptr;             // the view's control that had the keyboard when F6 left it
    bool staying = false;                  // the tree or tabs are put back where the user stays
    bool remember = false;                 // saves its placement when it closes
    bool tree_refresh_posted = false;      // a rebuild of the tree waits in the queue
    std::string tool_tip;                  // the toolbar button under the pointer says this; empty: none
};

FrameState* frame_state(HWND hwnd) { return pane_state<FrameState>(hwnd, EXPLORER_FRAME_CLASSA); }

// The status bar: the tip of the toolbar button the pointer rests on, else what the model
// says (a command's outcome, a control's help, "Ready").
void show_status(FrameState& s) {
    bar_set(s.parts.status, {BarItem{s.tool_tip.empty() ? s.model->status_text() : s.tool_tip}});
}

int add_nodes(HWND tree, FrameState& s, int parent, const TreeNodeInfo& info) {
    int id = tree_add(tree, parent, info.name, info.icon, info.key);
    if (id < 0) return id;
    s.keys.resize(static_cast<std::size_t>(id) + 1);
    s.parents.resize(static_cast<std::size_t>(id) + 1);
    s.keys[static_cast<std::size_t>(id)] = info.key;
    s.parents[static_cast<std::size_t>(id)] = parent;
    for (const TreeNodeInfo& child : info.children) add_nodes(tree, s, id, child);
    return id;
}

RECT display_rect(const FrameState& s) { return tabs_display_rect(s.parts.tabs); }

void place(HWND window, const RECT& r) {
    if (window) SetWindowPos(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

void show_tab(FrameState& s, int index) {
    s.shown_tab = index;
    for (std::size_t i = 0; i < s.displays.size(); ++i)
        if (s.displays[i] && static_cast<int>(i) != index) ShowWindow(s.displays[i], SW_HIDE);
    if (index < 0 || index >= static_cast<int>(s.displays.size())) return;
    HWND& d = s.displays[static_cast<std::size_t>(index)];
    if (!d) d = s.model->display(index, s.parts.tabs);
    if (!d) return;
    place(d, display_rect(s));
    ShowWindow(d, SW_SHOW);
    s.model->activate(index);
}

// The HTML page of a node without views keeps its right clicks: no browser menu.
LRESULT CALLBACK page_document_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto original = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (msg == WM_RBUTTONDOWN || msg == WM_RBUTTONUP || msg == WM_RBUTTONDBLCLK || msg == WM_CONTEXTMENU) return 0;
    return CallWindowProcA(original, hwnd, msg, wparam, lparam);
}

void show_page(FrameState& s, const PageInfo& page) {
    HWND view = CreateWindowExA(0, HTMLVIEW_CLASSA, "", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, s.parts.tabs, nullptr,
                                nullptr, nullptr);
    if (!view) return;
    plat::html::set_silent(view, true);
    plat::html::set_drop_target(view, false);
    if (HWND doc = plat::html::document_window(view)) {
        LONG_PTR original = SetWindowLongPtrA(doc, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(page_document_proc));
        SetWindowLongPtrA(doc, GWLP_USERDATA, original);
    }
    place(view, display_rect(s));
    plat::html::load_resource(view, page.module, page.id);
    s.parts.page = view;
}

// ---------------------------------------------------------------------------------------
// Placement

const char* const kPlacementKey = "Software\\Quorvane\\Kexarium\\Window";
constexpr struct {
    const char* name;
    int FramePlacement::*field;
} kPlacementValues[] = {
    {"Left", &FramePlacement::x},           {"Top", &FramePlacement::y},
    {"Width", &FramePlacement::width},      {"Height", &FramePlacement::height},
    {"TreeWidth", &FramePlacement::tree_width},
};
// The first start's size: the largest page of the plug-ins (550 x 460) whole beside the tree,
// with the plots wider than that.
constexpr int kFrameDefaultWidth = 1024, kFrameDefaultHeight = 768;
constexpr int kFrameDefaultPlace = 40;
constexpr int kFrameLeastWidth = 320, kFrameLeastHeight = 240;
// A caption that shows this much of itself on the screen can be taken and moved.
constexpr int kFrameCaptionReach = 80, kFrameCaptionHeight = 20;

RECT screen_rect() { return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

// Within the screen: no larger than it, and with enough of the caption on it to take it.
FramePlacement on_screen(FramePlacement p) {
    const RECT screen = screen_rect();
    p.width = std::clamp<int>(p.width, kFrameLeastWidth, screen.right);
    p.height = std::clamp<int>(p.height, kFrameLeastHeight, screen.bottom);
    const bool reachable = p.x + p.width - kFrameCaptionReach >= screen.left && p.x + kFrameCaptionReach <= screen.right &&
                           p.y >= screen.top && p.y + kFrameCaptionHeight <= screen.bottom;
    if (!reachable) {
        p.x = std::clamp<int>(p.x, screen.left, screen.right - p.width);
        p.y = std::clamp<int>(p.y, screen.top, screen.bottom - p.height);
    }
    p.tree_width = std::clamp(p.tree_width, kFrameMinPane, std::max(kFrameMinPane, p.width - kFrameMinPane));
    return p;
}

void save_placement(HWND hwnd, const FrameState& s) {
    FramePlacement p = explorer_placement(hwnd);
    p.tree_width = s.tree_width;
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kPlacementKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    for (const auto& v : kPlacementValues) {
        const DWORD value = static_cast<DWORD>(p.*v.field);
        RegSetValueExA(key, v.name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    }
    RegCloseKey(key);
}

// A menu or button text as read: without its '&' marks.
std::string menu_text(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

HMENU build_popup(FrameState& s, const std::vector<CommandRecord>& records, UINT first) {
    HMENU menu = CreatePopupMenu();
    for (std::size_t i = 0; i < records.size(); ++i) {
        const CommandRecord& r = records[i];
        if (r.separator) {
            AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        UINT flags = MF_STRING | (s.model->enabled(r) ? 0u : MF_GRAYED);
        AppendMenuA(menu, flags, first + static_cast<UINT>(i), r.text.c_str());
    }
    return menu;
}

void rebuild_bars(HWND hwnd, FrameState& s) {
    for (HMENU m : s.popups) DestroyMenu(m);
    s.popups.clear();
    s.commands.clear();
    std::vector<BarItem> strip;
    for (const MenuRecords& menu : s.model->menus()) {
        UINT first = kFrameFirstCommand + static_cast<UINT>(s.commands.size());
        s.commands.insert(s.commands.end(), menu.entries.begin(), menu.entries.end());
        s.popups.push_back(build_popup(s, menu.entries, first));
        strip.push_back(BarItem{menu.title, nullptr, 0, s.popups.back()});
    }
    bar_set(s.parts.menu, strip);
    std::vector<BarItem> tools;
    for (const CommandRecord& r : s.model->toolbar()) {
        UINT id = kFrameFirstCommand + static_cast<UINT>(s.commands.size());
        s.commands.push_back(r);
        tools.push_back(BarItem{r.text, r.icon, r.separator ? 0u : id, nullptr, r.separator, !r.separator && !s.model->enabled(r)});
    }
    // New buttons: the tip of the old one goes with it.
    s.tool_tip.clear();
    bar_set(s.parts.tools, tools);
    show_status(s);
    (void)hwnd;
}

// The keyboard stays in the window while it is active: views made for a selection, and
// pages running a command, may set the focus into a window that is not shown (a page built
// before it is placed, the page of another tab) or take it with them as they go, and the
// window itself takes no keys. The keyboard then goes back to `before`, the window that had
// it before, when that is still shown, else to the tree.
void keep_keyboard(HWND hwnd, const FrameState& s, HWND before = nullptr) {
    if (GetActiveWindow() != hwnd) return;
    auto shown = [hwnd](HWND w) { return w && w != hwnd && IsChild(hwnd, w) && IsWindowVisible(w); };
    if (shown(GetFocus())) return;
    SetFocus(shown(before) && IsWindowEnabled(before) ? before : s.parts.tree);
}

void select_node(HWND hwnd, FrameState& s, int node) {
    if (node != s.shown_node && !s.model->may_leave()) {
        // The user stays with the view shown: the tree goes back to its node.
        s.staying = true;
        tree_select(s.parts.tree, s.shown_node);
        s.staying = false;
        return;
    }
    s.shown_node = node;
    s.model->destroy_displays();
    s.displays.clear();
    if (s.parts.page) {
        DestroyWindow(s.parts.page);
        s.parts.page = nullptr;
    }
    PageInfo page;
    std::vector<ViewInfo> views =
        node >= 0 ? s.model->select(s.keys[static_cast<std::size_t>(node)], &page) : std::vector<ViewInfo>{};
    std::vector<Tab> tabs;
    for (const ViewInfo& v : views) tabs.push_back(Tab{v.title, v.icon});
    tabs_set(s.parts.tabs, tabs);
    s.displays.assign(views.size(), nullptr);
    if (views.empty() && page.module)
        show_page(s, page);
    else
        show_tab(s, 0);
    rebuild_bars(hwnd, s);
    keep_keyboard(hwnd, s);
}

// The tree built again from the model, its open nodes and its selection kept by key.
void rebuild_tree(FrameState& s) {
    HWND tree = s.parts.tree;
    std::vector<std::uintptr_t> open;
    for (std::size_t i = 0; i < s.keys.size(); ++i)
        if (tree_expanded(tree, static_cast<int>(i))) open.push_back(s.keys[i]);
    // The selection and its parents, nearest first: where the selection goes when it is gone.
    std::vector<std::uintptr_t> chosen;
    for (int n = tree_selection(tree); n >= 0; n = s.parents[static_cast<std::size_t>(n)])
        chosen.push_back(s.keys[static_cast<std::size_t>(n)]);
    const auto shown_at = static_cast<std::size_t>(s.shown_node);
    const std::uintptr_t shown = s.shown_node >= 0 && shown_at < s.keys.size() ? s.keys[shown_at] : 0;
    tree_clear(tree);
    s.keys.clear();
    s.parents.clear();
    for (const TreeNodeInfo& root : s.model->roots()) add_nodes(tree, s, -1, root);
    auto find = [&](std::uintptr_t key) {
        auto at = std::find(s.keys.begin(), s.keys.end(), key);
        return key != 0 && at != s.keys.end() ? static_cast<int>(at - s.keys.begin()) : -1;
    };
    for (std::uintptr_t key : open)
        if (int n = find(key); n >= 0) tree_expand(tree, n, true);
    s.shown_node = find(shown);
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const int n = find(chosen[i]);
        if (n < 0) continue;
        // The node still there is selected as it was; one in place of a node gone is chosen,
        // and its views come.
        s.staying = i == 0;
        tree_select(tree, n);
        s.staying = false;
        break;
    }
}

void context_menu(HWND hwnd, FrameState& s, int node, POINT at) {
    if (node < 0) return;
    std::vector<CommandRecord> records = s.model->context_menu(s.keys[static_cast<std::size_t>(node)]);
    if (records.empty()) return;
    HMENU menu = build_popup(s, records, 1);
    UINT chosen = static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd, nullptr));
    DestroyMenu(menu);
    if (chosen >= 1 && chosen <= records.size() && s.model->enabled(records[chosen - 1])) {
        HWND before = GetFocus();
        s.model->exec(records[chosen - 1]);
        rebuild_bars(hwnd, s);
        keep_keyboard(hwnd, s, before);
    }
}

// The tree's width: the user's choice, kept within the window.
int tree_width(HWND hwnd, const FrameState& s) {
    RECT c{};
    GetClientRect(hwnd, &c);
    int most = std::max<int>(kFrameMinPane, c.right - kFrameSplitterWidth - kFrameMinPane);
    return std::clamp(s.tree_width, std::min(kFrameMinPane, most), most);
}

// The splitter between the tree and the views, in client coordinates.
RECT splitter_rect(HWND hwnd, const FrameState& s) {
    RECT c{};
    GetClientRect(hwnd, &c);
    int top = bar_height(EXPLORER_BAR_MENU) + bar_height(EXPLORER_BAR_TOOLS);
    int bottom = std::max<int>(top, c.bottom - bar_height(EXPLORER_BAR_STATUS));
    int split = tree_width(hwnd, s);
    return RECT{split, top, split + kFrameSplitterWidth, bottom};
}

void lay_out(HWND hwnd, FrameState& s) {
    RECT c{};
    GetClientRect(hwnd, &c);
    int menu_h = bar_height(EXPLORER_BAR_MENU), tools_h = bar_height(EXPLORER_BAR_TOOLS),
        status_h = bar_height(EXPLORER_BAR_STATUS);
    int top = menu_h + tools_h, bottom = std::max<int>(top, c.bottom - status_h);
    int split = tree_width(hwnd, s);
    place(s.parts.menu, RECT{0, 0, c.right, menu_h});
    place(s.parts.tools, RECT{0, menu_h, c.right, top});
    place(s.parts.tree, RECT{0, top, split, bottom});
    place(s.parts.tabs, RECT{split + kFrameSplitterWidth, top, c.right, bottom});
    place(s.parts.status, RECT{0, bottom, c.right, c.bottom});
    RECT area = display_rect(s);
    for (HWND d : s.displays) place(d, area);
    place(s.parts.page, area);
}

HWND make_pane(HWND parent, const char* cls, DWORD style) {
    return CreateWindowExA(0, cls, "", WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent, nullptr, nullptr, nullptr);
}

LRESULT CALLBACK frame_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_NCCREATE) return make_pane_state<FrameState>(hwnd, msg, wparam, lparam);
    if (msg == WM_NCDESTROY) return drop_pane_state<FrameState>(hwnd, msg, wparam, lparam);
    FrameState* s = reinterpret_cast<FrameState*>(GetWindowLongPtrA(hwnd, 0));
    if (!s) return DefWindowProcA(hwnd, msg, wparam, lparam);
    switch (msg) {
        case WM_CREATE: {
            s->model = static_cast<ExplorerModel*>(reinterpret_cast<CREATESTRUCTA*>(lparam)->lpCreateParams);
            if (!s->model) return -1;
            s->model->attached(hwnd);
            s->parts.menu = make_pane(hwnd, EXPLORER_BAR_CLASSA, EXPLORER_BAR_MENU);
            s->parts.tools = make_pane(hwnd, EXPLORER_BAR_CLASSA, EXPLORER_BAR_TOOLS);
            s->parts.tree = make_pane(hwnd, EXPLORER_TREE_CLASSA, WS_TABSTOP | WS_VSCROLL | WS_HSCROLL);
            s->parts.tabs = make_pane(hwnd, EXPLORER_TABS_CLASSA, WS_CLIPCHILDREN);
            s->parts.status = make_pane(hwnd, EXPLORER_BAR_CLASSA, EXPLORER_BAR_STATUS);
            if (!s->parts.menu || !s->parts.tools || !s->parts.tree || !s->parts.tabs || !s->parts.status) return -1;
            // The command bars take the pointer while a worker's progress window holds the window
            // off: through them the user stops what it runs.
            plat::user::pass_pointer_through_hold(s->parts.menu, true);
            plat::user::pass_pointer_through_hold(s->parts.tools, true);
            for (const TreeNodeInfo& root : s->model->roots()) add_nodes(s->parts.tree, *s, -1, root);
            // The computer, its boards and their devices open: the folders show.
            for (std::size_t i = 0; i < s->parents.size(); ++i) {
                int depth = 0;
                for (int p = s->parents[i]; p >= 0; p = s->parents[static_cast<std::size_t>(p)]) ++depth;
                if (depth < kFrameOpenLevels) tree_expand(s->parts.tree, static_cast<int>(i), true);
            }
            lay_out(hwnd, *s);
            rebuild_bars(hwnd, *s);
            return 0;
        }
        case WM_SIZE:
            lay_out(hwnd, *s);
            return 0;
        case WM_SETFOCUS:
            // The window itself takes no keys: the tree has them, as when the window first
            // shows and is activated.
            if (IsWindowVisible(s->parts.tree)) SetFocus(s->parts.tree);
            return 0;
        case WM_SYSCOMMAND:
            // Alt, F10 or Alt with a letter: the menu strip.
            if ((wparam & 0xFFF0) == SC_KEYMENU) {
                if (IsWindowEnabled(hwnd)) bar_menu_keys(s->parts.menu, static_cast<char>(lparam));
                return 0;
            }
            return DefWindowProcA(hwnd, msg, wparam, lparam);
        case WM_SETCURSOR: {
            POINT p{};
            GetCursorPos(&p);
            ScreenToClient(hwnd, &p);
            if (reinterpret_cast<HWND>(wparam) == hwnd && (s->drag_offset >= 0 || inside(splitter_rect(hwnd, *s), p))) {
                SetCursor(LoadCursorA(nullptr, IDC_SIZEWE));
                return TRUE;
            }
            return DefWindowProcA(hwnd, msg, wparam, lparam);
        }
        case WM_LBUTTONDOWN: {
            POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
            RECT bar = splitter_rect(hwnd, *s);
            if (inside(bar, p)) {
                s->drag_offset = p.x - bar.left;
                SetCapture(hwnd);
            }
            return 0;
        }
        case WM_MOUSEMOVE:
            if (s->drag_offset >= 0 && GetCapture() == hwnd) {
                int wanted = GET_X_LPARAM(lparam) - s->drag_offset;
                if (wanted != tree_width(hwnd, *s)) {
                    s->tree_width = wanted;
                    s->tree_width = tree_width(hwnd, *s);
                    lay_out(hwnd, *s);
                    InvalidateRect(hwnd, nullptr, TRUE);
                }
            }
            return 0;
        case WM_LBUTTONUP:
        case WM_CAPTURECHANGED:
            if (s->drag_offset >= 0) {
                s->drag_offset = -1;
                if (msg == WM_LBUTTONUP && GetCapture() == hwnd) ReleaseCapture();
            }
            return 0;
        case WM_CLOSE:
            // Closing leaves the view shown: the user may stay with edits the store refused.
            if (!s->model->may_leave()) return 0;
            return DefWindowProcA(hwnd, msg, wparam, lparam);
        case WM_DESTROY:
            if (s->remember) save_placement(hwnd, *s);
            s->model->attached(nullptr);
            s->model->destroy_displays();
            s->displays.clear();
            for (HMENU m : s->popups) DestroyMenu(m);
            s->popups.clear();
            return 0;
        case WM_NOTIFY: {
            auto* n = reinterpret_cast<const PaneNotify*>(lparam);
            if (s->staying) return 0;
            if (n->hdr.hwndFrom == s->parts.tree) {
                if (n->hdr.code == EXPLORER_TREE_SELCHANGED) select_node(hwnd, *s, n->item);
                if (n->hdr.code == EXPLORER_TREE_DELETEKEY) s->model->key(s->keys[static_cast<std::size_t>(n->item)], VK_DELETE);
                if (n->hdr.code == EXPLORER_TREE_CONTEXTMENU) context_menu(hwnd, *s, n->item, n->point);
                if (n->hdr.code == EXPLORER_TREE_EXPANDED) s->model->expanded(s->keys[static_cast<std::size_t>(n->item)]);
            } else if (n->hdr.hwndFrom == s->parts.tools && n->hdr.code == EXPLORER_BAR_HOVER) {
                // The toolbar button under the pointer says what it does in the status bar,
                // over what was said, until the pointer leaves it or presses it.
                const auto id = static_cast<UINT>(n->item);
                s->tool_tip.clear();
                if (id >= kFrameFirstCommand && id - kFrameFirstCommand < s->commands.size()) {
                    const CommandRecord& r = s->commands[id - kFrameFirstCommand];
                    s->tool_tip = r.status_text.empty() ? menu_text(r.text) : r.status_text;
                }
                show_status(*s);
            } else if (n->hdr.hwndFrom == s->parts.tabs && n->hdr.code == EXPLORER_TABS_SELCHANGED) {
                if (n->item != s->shown_tab && !s->model->may_leave()) {
                    s->staying = true;
                    tabs_select(s->parts.tabs, s->shown_tab);
                    s->staying = false;
                    return 0;
                }
                // A view made now may take the keyboard as it is made: a window outside the
                // views that had it (the tree) keeps it.
                HWND before = GetFocus();
                show_tab(*s, n->item);
                rebuild_bars(hwnd, *s);  // what the commands act on may have changed with the view
                if (before != GetFocus() && before && IsChild(hwnd, before) && IsWindowVisible(before))
                    SetFocus(before);
                else
                    keep_keyboard(hwnd, *s);
            }
            return 0;
        }
        case WM_COMMAND: {
            UINT id = LOWORD(wparam);
            if (id < kFrameFirstCommand || id - kFrameFirstCommand >= s->commands.size()) return 0;
            CommandRecord record = s->commands[id - kFrameFirstCommand];
            HWND before = GetFocus();
            // The state may have changed since the bars were built: ask again.
            if (s->model->enabled(record)) s->model->exec(record);
            rebuild_bars(hwnd, *s);
            keep_keyboard(hwnd, *s, before);
            return 0;
        }
        case kFrameRefreshTree:
            s->tree_refresh_posted = false;
            rebuild_tree(*s);
            return 0;
        case WM_ERASEBKGND: {
            RECT c{};
            GetClientRect(hwnd, &c);
            FillRect(reinterpret_cast<HDC>(wparam), &c, GetSysColorBrush(COLOR_BTNFACE));
            return 1;
        }
        default:
            return DefWindowProcA(hwnd, msg, wparam, lparam);
    }
}

struct FrameClassAtLoad {
    FrameClassAtLoad() { register_window_class(EXPLORER_FRAME_CLASSA, frame_proc); }
} g_frame_class_at_load;

}  // namespace

HWND create_explorer_window(ExplorerModel* model, const char* title, int x, int y, int width, int height) {
    if (!model) return nullptr;
    return CreateWindowExA(0, EXPLORER_FRAME_CLASSA, title ? title : "", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, x, y,
                           width, height, nullptr, nullptr, nullptr, model);
}

FramePlacement explorer_default_placement() {
    return on_screen(FramePlacement{kFrameDefaultPlace, kFrameDefaultPlace, kFrameDefaultWidth, kFrameDefaultHeight,
                                    kFrameTreeWidth});
}

FramePlacement explorer_saved_placement() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kPlacementKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return explorer_default_placement();
    FramePlacement p;
    bool whole = true;
    for (const auto& v : kPlacementValues) {
        DWORD value = 0, type = 0, size = sizeof value;
        whole = whole && RegQueryValueExA(key, v.name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
                             ERROR_SUCCESS &&
                type == REG_DWORD && size == sizeof value;
        p.*v.field = static_cast<int>(static_cast<std::int32_t>(value));
    }
    RegCloseKey(key);
    // Values another program left half written or out of any use: the default.
    return whole ? on_screen(p) : explorer_default_placement();
}

FramePlacement explorer_placement(HWND frame) {
    FramePlacement p;
    RECT r{};
    if (!GetWindowRect(frame, &r)) return p;
    p = FramePlacement{static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right - r.left),
                       static_cast<int>(r.bottom - r.top), 0};
    if (FrameState* s = frame_state(frame)) p.tree_width = tree_width(frame, *s);
    return p;
}

bool explorer_remember_placement(HWND frame) {
    FrameState* s = frame_state(frame);
    if (!s) return false;
    s->remember = true;
    return true;
}

bool explorer_set_tree_width(HWND frame, int width) {
    FrameState* s = frame_state(frame);
    if (!s) return false;
    s->tree_width = width;
    s->tree_width = tree_width(frame, *s);
    lay_out(frame, *s);
    InvalidateRect(frame, nullptr, TRUE);
    return true;
}

bool explorer_parts(HWND frame, ExplorerParts* out) {
    FrameState* s = frame_state(frame);
    if (!s || !out) return false;
    *out = s->parts;
    return true;
}

bool explorer_select_path(HWND frame, const std::string& path) {
    FrameState* s = frame_state(frame);
    if (!s || s->keys.empty()) return false;
    int node = -1;  // above the roots
    std::stringstream parts(path);
    std::string name;
    while (std::getline(parts, name, '/')) {
        if (name.empty()) continue;
        // The nearest node of that name below the one reached: levels the path leaves out
        // (the device between a board and its folders) are looked through.
        std::vector<int> level{node};
        int found = -1;
        while (found < 0 && !level.empty()) {
            std::vector<int> next;
            for (std::size_t i = 0; i < s->parents.size(); ++i)
                if (std::find(level.begin(), level.end(), s->parents[i]) != level.end()) next.push_back(static_cast<int>(i));
            for (int n : next)
                if (found < 0 && tree_text(s->parts.tree, n) == name) found = n;
            level = std::move(next);
        }
        if (found < 0) return false;
        node = found;
    }
    return node >= 0 && tree_select(s->parts.tree, node);
}

void explorer_refresh_bars(HWND frame) {
    if (FrameState* s = frame_state(frame)) rebuild_bars(frame, *s);
}

void explorer_refresh_tree(HWND frame) {
    FrameState* s = frame_state(frame);
    if (!s || s->tree_refresh_posted) return;
    s->tree_refresh_posted = PostMessageA(frame, kFrameRefreshTree, 0, 0) != FALSE;
}

void explorer_refresh_status(HWND frame) {
    if (FrameState* s = frame_state(frame)) show_status(*s);
}

bool explorer_translate_message(HWND frame, MSG* msg) {
    FrameState* s = frame_state(frame);
    if (!s || !msg || msg->message < WM_KEYFIRST || msg->message > WM_KEYLAST) return false;
    if (msg->hwnd != frame && !IsChild(frame, msg->hwnd)) return false;
    const int shown = tabs_selection(s->parts.tabs);
    HWND view = s->parts.page;
    if (shown >= 0 && static_cast<std::size_t>(shown) < s->displays.size() && s->displays[static_cast<std::size_t>(shown)])
        view = s->displays[static_cast<std::size_t>(shown)];
    const bool in_view = view && (msg->hwnd == view || IsChild(view, msg->hwnd));
    const bool alt = GetKeyState(VK_MENU) < 0, ctrl = GetKeyState(VK_CONTROL) < 0, back = GetKeyState(VK_SHIFT) < 0;
    const WPARAM vk = msg->message == WM_KEYDOWN && !alt ? msg->wParam : 0;
    if ((vk == VK_TAB && ctrl) || ((vk == VK_NEXT || vk == VK_PRIOR) && ctrl && !back)) {
        // Ctrl+Tab and Ctrl+PgDn the next view, Ctrl+Shift+Tab and Ctrl+PgUp the previous
        // one, the keyboard going along when it was in the view.
        const bool previous = vk == VK_TAB ? back : vk == VK_PRIOR;
        const int count = tabs_count(s->parts.tabs);
        if (count < 2 || shown < 0) return true;
        tabs_select(s->parts.tabs, (shown + (previous ? count - 1 : 1)) % count);
        const int now = tabs_selection(s->parts.tabs);
        HWND next = now >= 0 && static_cast<std::size_t>(now) < s->displays.size()
                        ? s->displays[static_cast<std::size_t>(now)]
                        : nullptr;
        if (in_view && next) plat::user::tab_to(next, GetNextDlgTabItem(next, nullptr, FALSE));
        return true;
    }
    if (vk == VK_F6 && !ctrl) {
        // F6 and Shift+F6 go between the tree and the view: into the view to the control
        // that had the keyboard there last, else to its first.
        if (in_view) {
            s->view_focus = GetFocus();
            SetFocus(s->parts.tree);
            return true;
        }
        HWND to = s->view_focus;
        if (view && to && IsChild(view, to) && IsWindowVisible(to) && IsWindowEnabled(to))
            SetFocus(to);
        else if (HWND first = view ? GetNextDlgTabItem(view, nullptr, FALSE) : nullptr)
            plat::user::tab_to(view, first);
        else
            SetFocus(s->parts.tree);  // a view without controls: the tree keeps the keyboard
        return true;
    }
    if (vk == VK_TAB && !ctrl) {
        // Tab goes round the tree and the view's controls: past the view's last control (or
        // before its first) to the tree, and from the tree into the view.
        if (in_view && !plat::user::tab_leaves(view, GetFocus(), back)) return s->model->translate(msg);
        if (in_view) {
            SetFocus(s->parts.tree);
            return true;
        }
        HWND first = view ? GetNextDlgTabItem(view, nullptr, back) : nullptr;
        if (first) plat::user::tab_to(view, first);
        return true;
    }
    return in_view && s->model->translate(msg);
}

}  // namespace plat::explorer
