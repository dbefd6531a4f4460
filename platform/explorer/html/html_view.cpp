// The view's window classes: the view, the two windows between it and the document, and
// the document window that paints the page and takes the pointer.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "comctl/winctrl.h"
#include "explorer/html/html_page.h"
#include "explorer/html/htmlview.h"
#include "explorer/window_class.h"

namespace plat::html {
namespace {

// Lines the document scrolls for one step of the scroll bar's arrows or the wheel.
constexpr int kHtmlScrollLine = 20;

// The state of one view. It is made at the view's WM_NCCREATE and deleted at its WM_NCDESTROY. The
// view and its document window both hold a pointer to it in window slot 0, so the document reaches
// it without walking up the chain of windows.
struct ViewState {
    Page page;
    HWND document = nullptr;
    HMODULE own = nullptr;  // the module of the page loaded by handle, and its name
    std::string own_name;
    // Pixels of the page above the document window's top edge. update_scroll keeps it between 0
    // and the content height minus the client height, and pointer positions add it to get page
    // coordinates.
    int scroll_y = 0;
};

// The class name is checked before slot 0 is read, so the handle of any other window yields null
// instead of a pointer cast from unrelated data.
ViewState* view_state(HWND view) {
    char name[32] = {};
    if (!view || !GetClassNameA(view, name, sizeof name) || std::strcmp(name, HTMLVIEW_CLASSA) != 0) return nullptr;
    return reinterpret_cast<ViewState*>(GetWindowLongPtrA(view, 0));
}

// Has no class check, and only document_proc calls it. Its WM_NCCREATE stored the ViewState that
// the view passed down as the create parameter; before that message the slot reads null.
ViewState* document_state(HWND document) { return reinterpret_cast<ViewState*>(GetWindowLongPtrA(document, 0)); }

// Each window of the chain fills its parent with its one child.
void fill_with_child(HWND hwnd) {
    // Only the first child is resized; each window of the chain makes exactly one child.
    RECT r{};
    GetClientRect(hwnd, &r);
    if (HWND child = GetWindow(hwnd, GW_CHILD))
        SetWindowPos(child, nullptr, 0, 0, r.right, r.bottom, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The child starts at the parent's full client size and receives the parent's create parameter,
// which is how the view's ViewState pointer travels down to the document window.
HWND create_child(HWND parent, const char* cls, DWORD style, const CREATESTRUCTA* cs) {
    RECT r{};
    GetClientRect(parent, &r);
    return CreateWindowExA(0, cls, "", WS_CHILD | WS_VISIBLE | style, 0, 0, r.right, r.bottom, parent, nullptr,
                           cs->hInstance, cs->lpCreateParams);
}

// The windows between the view and its document: each makes the next at its creation.
LRESULT chain_body(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, const char* child_class, DWORD child_style) {
    switch (msg) {
        case WM_CREATE:
            // Answering -1 makes CreateWindowEx fail for this window, so a failure at any level
            // fails creation of every window above it.
            return create_child(hwnd, child_class, child_style, reinterpret_cast<CREATESTRUCTA*>(lparam)) ? 0 : -1;
        case WM_SIZE:
            fill_with_child(hwnd);
            return 0;
        // Erasing is skipped because the child covers the whole client area and paints over it.
        case WM_ERASEBKGND:
            return 1;
        default:
            return DefWindowProcA(hwnd, msg, wparam, lparam);
    }
}

LRESULT CALLBACK embedding_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    return chain_body(hwnd, msg, wparam, lparam, HTMLVIEW_DOCOBJECT_CLASSA, WS_CLIPCHILDREN);
}

LRESULT CALLBACK docobject_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    // The document window carries WS_VSCROLL, so the scroll bar that update_scroll drives belongs
    // to it, not to the view.
    return chain_body(hwnd, msg, wparam, lparam, HTMLVIEW_DOCUMENT_CLASSA, WS_VSCROLL);
}

// Clamps scroll_y to the scrollable range and republishes the bar. Example: content 1000 and
// client 300 give scroll_y in 0..700, nMax 999 and nPage 300. With content shorter than the window
// the range is 0, and SIF_DISABLENOSCROLL keeps the bar shown but disabled.
void update_scroll(HWND document, ViewState* s) {
    RECT r{};
    GetClientRect(document, &r);
    int content = s->page.content_height();
    s->scroll_y = std::clamp(s->scroll_y, 0, std::max(0, content - static_cast<int>(r.bottom)));
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_ALL | SIF_DISABLENOSCROLL;
    si.nMin = 0;
    si.nMax = std::max(0, content - 1);
    si.nPage = static_cast<UINT>(std::max<LONG>(0, r.bottom));
    si.nPos = s->scroll_y;
    SetScrollInfo(document, SB_VERT, &si, TRUE);
}

// Lays the page out at the client size, then re-clamps the scroll, since the content height may
// have changed. It then repaints everything.
void relayout(HWND document, ViewState* s) {
    RECT r{};
    GetClientRect(document, &r);
    s->page.layout(r.right, r.bottom);
    update_scroll(document, s);
    InvalidateRect(document, nullptr, FALSE);
}

// Repaints only when the clamped position moved. At 0, SB_LINEUP asks for -20, which clamps back
// to 0, so nothing is invalidated.
void scroll_to(HWND document, ViewState* s, int y) {
    int old = s->scroll_y;
    s->scroll_y = y;
    update_scroll(document, s);
    if (s->scroll_y != old) InvalidateRect(document, nullptr, FALSE);
}

// WM_PRINTCLIENT passes its DC in wparam and gets the whole client area drawn. WM_PAINT goes
// through BeginPaint and draws only ps.rcPaint; EndPaint still runs when no DC was given.
void paint_document(HWND hwnd, ViewState* s, HDC given) {
    if (given) {
        RECT r{};
        GetClientRect(hwnd, &r);
        s->page.draw(given, s->scroll_y, r);
        return;
    }
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    if (hdc) s->page.draw(hdc, s->scroll_y, ps.rcPaint);
    EndPaint(hwnd, &ps);
}

// The browser's own context menu; a host that wants none subclasses the document window.
void context_menu(HWND hwnd, ViewState* s, LPARAM lparam) {
    POINT at{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    // WM_CONTEXTMENU carries screen coordinates. In this case the menu opens at the document
    // window's top-left corner, converted to screen coordinates.
    if (at.x == -1 && at.y == -1) {  // from the keyboard
        at = {0, 0};
        ClientToScreen(hwnd, &at);
    }
    HMENU menu = CreatePopupMenu();
    AppendMenuA(menu, MF_STRING, HTMLVIEW_CMD_REFRESH, "&Refresh");
    // TPM_RETURNCMD returns the chosen id (0 when dismissed) instead of posting WM_COMMAND, so
    // Refresh is handled right here. It reshows the current address with the same own module;
    // scroll_y is left for update_scroll to clamp.
    UINT chosen = static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd, nullptr));
    DestroyMenu(menu);
    if (chosen == HTMLVIEW_CMD_REFRESH) {
        s->page.show(s->page.location(), s->own, s->own_name);
        relayout(hwnd, s);
    }
}

LRESULT CALLBACK document_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    // The pointer is stored before any other message is handled. Messages arriving while the slot
    // is still null fall through to DefWindowProcA.
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTA*>(lparam);
        SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        return DefWindowProcA(hwnd, msg, wparam, lparam);
    }
    ViewState* s = document_state(hwnd);
    if (!s) return DefWindowProcA(hwnd, msg, wparam, lparam);
    // Client coordinates, used only by the pointer cases. The page gets both page coordinates (y
    // plus scroll_y) and client coordinates.
    int x = GET_X_LPARAM(lparam), y = GET_Y_LPARAM(lparam);
    switch (msg) {
        case WM_SIZE:
            relayout(hwnd, s);
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT:
        case WM_PRINTCLIENT:
            paint_document(hwnd, s, reinterpret_cast<HDC>(wparam));
            return 0;
        case WM_MOUSEMOVE:
            if (s->page.mouse_move(x, y + s->scroll_y, x, y)) InvalidateRect(hwnd, nullptr, FALSE);
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            // Focus moves to the document on a click, and a double-click is handled as another
            // button press.
            SetFocus(hwnd);
            if (s->page.button_down(x, y + s->scroll_y, x, y)) InvalidateRect(hwnd, nullptr, FALSE);
            return 0;
        case WM_LBUTTONUP:
            if (s->page.button_up(x, y + s->scroll_y, x, y)) InvalidateRect(hwnd, nullptr, FALSE);
            return 0;
        case WM_CONTEXTMENU:
            context_menu(hwnd, s, lparam);
            return 0;
        case WM_VSCROLL: {
            RECT r{};
            GetClientRect(hwnd, &r);
            // A page step is the client height less one line, but never under one line. For 300
            // pixels it is 280; for 30 it is 20.
            int page = std::max<int>(kHtmlScrollLine, r.bottom - kHtmlScrollLine);
            switch (LOWORD(wparam)) {
                case SB_LINEUP: scroll_to(hwnd, s, s->scroll_y - kHtmlScrollLine); break;
                case SB_LINEDOWN: scroll_to(hwnd, s, s->scroll_y + kHtmlScrollLine); break;
                case SB_PAGEUP: scroll_to(hwnd, s, s->scroll_y - page); break;
                case SB_PAGEDOWN: scroll_to(hwnd, s, s->scroll_y + page); break;
                case SB_THUMBTRACK:
                case SB_THUMBPOSITION: scroll_to(hwnd, s, static_cast<short>(HIWORD(wparam))); break;
                case SB_TOP: scroll_to(hwnd, s, 0); break;
                // Asks for the full content height; update_scroll clamps it to content minus
                // client height.
                case SB_BOTTOM: scroll_to(hwnd, s, s->page.content_height()); break;
                default: break;
            }
            return 0;
        }
        case WM_MOUSEWHEEL:
            // One notch (delta 120) moves three lines, which is 60 pixels. A positive delta
            // scrolls up: 120 gives scroll_y - 60, -120 gives +60, and a half notch of 60 gives
            // 30.
            scroll_to(hwnd, s, s->scroll_y - static_cast<short>(HIWORD(wparam)) * 3 * kHtmlScrollLine / 120);
            return 0;
        default:
            return DefWindowProcA(hwnd, msg, wparam, lparam);
    }
}

HWND find_document(HWND view) {
    HWND w = view;
    // Descends view, embedding, docobject, document through first children; null if the chain ends
    // early.
    for (int level = 0; level < 3 && w; ++level) w = GetWindow(w, GW_CHILD);
    return w;
}

LRESULT CALLBACK view_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        // Allocating here fills slot 0 before WM_CREATE and every later message reads it.
        case WM_NCCREATE: {
            auto* s = new ViewState;
            SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(s));
            return DefWindowProcA(hwnd, msg, wparam, lparam);
        }
        case WM_CREATE: {
            auto* s = reinterpret_cast<ViewState*>(GetWindowLongPtrA(hwnd, 0));
            // A copy is made so that lpCreateParams can be replaced with the state. The host's own
            // create parameter is not passed down the chain.
            CREATESTRUCTA cs = *reinterpret_cast<CREATESTRUCTA*>(lparam);
            cs.lpCreateParams = s;
            if (!create_child(hwnd, HTMLVIEW_EMBEDDING_CLASSA, WS_CLIPCHILDREN, &cs)) return -1;
            s->document = find_document(hwnd);
            // The callback looks the state up again through the view handle instead of capturing
            // s. It does nothing while no document window is known.
            s->page.changed = [hwnd] {
                if (ViewState* v = view_state(hwnd); v && v->document) relayout(v->document, v);
            };
            return s->document ? 0 : -1;
        }
        case WM_SIZE:
            fill_with_child(hwnd);
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_NCDESTROY: {
            auto* s = reinterpret_cast<ViewState*>(GetWindowLongPtrA(hwnd, 0));
            // The slot is cleared before delete. The child windows, including the document that
            // shares this pointer, are already destroyed when WM_NCDESTROY arrives.
            SetWindowLongPtrA(hwnd, 0, 0);
            delete s;
            return DefWindowProcA(hwnd, msg, wparam, lparam);
        }
        default:
            return DefWindowProcA(hwnd, msg, wparam, lparam);
    }
}

// A static object registers the four classes while the module initializes, before any view can be
// created.
struct HtmlClassesAtLoad {
    HtmlClassesAtLoad() {
        plat::explorer::register_window_class(HTMLVIEW_CLASSA, view_proc);
        plat::explorer::register_window_class(HTMLVIEW_EMBEDDING_CLASSA, embedding_proc);
        plat::explorer::register_window_class(HTMLVIEW_DOCOBJECT_CLASSA, docobject_proc);
        plat::explorer::register_window_class(HTMLVIEW_DOCUMENT_CLASSA, document_proc);
    }
} g_html_classes_at_load;

}  // namespace

// GUID as upper-case hex without braces, 36 characters in a 40-byte buffer. For example,
// CLSID_KxConfiguration becomes "7CD1CA7B-FEAE-452B-A613-1CF4F1E3C42C". Both target maps are keyed
// this way.
std::string guid_key(const GUID& g) {
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

namespace {

// Targets shared by every view of the process. Each access in this file takes the mutex.
struct ProcessTargets {
    std::mutex m;
    std::map<std::string, CommandTarget*> targets;
};

ProcessTargets& process_targets() {
    static ProcessTargets* t = new ProcessTargets;  // pages may be clicked during exit
    return *t;
}

// Records the own module, resets the scroll to the top, then shows the page. Layout runs only once
// a document window exists, and the result is Page::show's.
bool show_page(HWND view, std::string_view url, HMODULE own, const std::string& own_name) {
    ViewState* s = view_state(view);
    if (!s) return false;
    s->own = own;
    s->own_name = own_name;
    s->scroll_y = 0;
    bool found = s->page.show(url, own, own_name);
    if (s->document) relayout(s->document, s);
    return found;
}

}  // namespace

bool load_resource(HWND view, HMODULE module, UINT id) {
    char path[1024] = {};
    // With no module, or no file name for it, the view shows an empty page and answers false.
    if (!module || GetModuleFileNameA(module, path, sizeof path) == 0) {
        show_page(view, "", nullptr, "");
        return false;
    }
    // The module's Windows name: libX.so is X.dll.
    std::string name = path;
    std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    if (name.size() > 6 && name.compare(0, 3, "lib") == 0 && name.compare(name.size() - 3, 3, ".so") == 0)
        name = name.substr(3, name.size() - 6) + ".dll";
    return show_page(view, "res://" + name + "/" + std::to_string(id), module, name);
}

bool navigate(HWND view, std::string_view url) {
    ViewState* s = view_state(view);
    // A copy is passed because show_page assigns s->own_name from this argument.
    return s && show_page(view, url, s->own, std::string(s->own_name));
}

std::string location(HWND view) {
    ViewState* s = view_state(view);
    return s ? s->page.location() : std::string();
}

std::string title(HWND view) {
    ViewState* s = view_state(view);
    return s ? s->page.title() : std::string();
}

void set_silent(HWND view, bool silent) {
    if (ViewState* s = view_state(view)) s->page.silent = silent;
}
bool silent(HWND view) {
    ViewState* s = view_state(view);
    return s && s->page.silent;
}
void set_drop_target(HWND view, bool registered) {
    if (ViewState* s = view_state(view)) s->page.drop_target = registered;
}
bool drop_target(HWND view) {
    ViewState* s = view_state(view);
    return s && s->page.drop_target;
}

void set_command_target(HWND view, const GUID& clsid, CommandTarget* target) {
    ViewState* s = view_state(view);
    if (!s) return;
    // A null target erases the class's entry; any other replaces it.
    if (target)
        s->page.targets[guid_key(clsid)] = target;
    else
        s->page.targets.erase(guid_key(clsid));
}

// Looked up under the lock; null when no target is registered for the key.
CommandTarget* process_command_target(const std::string& class_key) {
    ProcessTargets& t = process_targets();
    std::lock_guard lock(t.m);
    auto it = t.targets.find(class_key);
    return it == t.targets.end() ? nullptr : it->second;
}

void add_command_target(const GUID& clsid, CommandTarget* target) {
    ProcessTargets& t = process_targets();
    std::lock_guard lock(t.m);
    if (target)
        t.targets[guid_key(clsid)] = target;
    else
        t.targets.erase(guid_key(clsid));
}

HWND document_window(HWND view) {
    ViewState* s = view_state(view);
    return s ? s->document : nullptr;
}

bool element_rect(HWND view, std::string_view id, RECT* out) {
    ViewState* s = view_state(view);
    RECT r{};
    if (!s || !out || !s->page.element_rect(id, r)) return false;
    *out = RECT{r.left, r.top - s->scroll_y, r.right, r.bottom - s->scroll_y};
    return true;
}

std::vector<std::string> script_log(HWND view) {
    ViewState* s = view_state(view);
    // Returns a copy of the log lines, or an empty list for a window that is not a view.
    return s ? s->page.log_lines() : std::vector<std::string>{};
}

}  // namespace plat::html
