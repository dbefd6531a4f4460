// The dialog manager: dialogs made from templates, their modal run, keyboard navigation
// and the calls on their controls.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include <strings.h>

#include "win32/dialogs.h"
#include "win32/text.h"
#include "win32/user_hooks.h"
#include "win32/user_internal.h"

namespace plat::user {
namespace {

struct DialogState {
    int unit_x = 0, unit_y = 0;  // base units: pixels per 4 horizontal and 8 vertical dialog units
    HFONT font = nullptr;
    HFONT made_font = nullptr;  // the template's font, released with the dialog
    int default_id = IDOK;
    bool has_default = false;
    bool ended = false;
    INT_PTR result = 0;
    HWND last_focus = nullptr;
};

struct Dialogs {
    std::mutex m;
    std::map<HWND, DialogState> by_window;
    ClassIdControlFactory class_id_factory;
    DialogFontMaker font_maker;
};

Dialogs& dialogs() {
    static Dialogs* d = new Dialogs;
    return *d;
}

// The dialog procedure of the dialog being created on this thread, until its WM_NCCREATE.
thread_local DLGPROC pending_proc = nullptr;

template <class F>
auto with_dialog_state(HWND dialog, F f) -> decltype(f(std::declval<DialogState&>())) {
    std::lock_guard<std::mutex> g(dialogs().m);
    auto it = dialogs().by_window.find(dialog);
    if (it == dialogs().by_window.end()) return decltype(f(std::declval<DialogState&>()))();
    return f(it->second);
}

bool is_dialog(HWND hwnd) {
    std::lock_guard<std::mutex> g(dialogs().m);
    return dialogs().by_window.count(hwnd) != 0;
}

// Fixed metrics of the template fonts while no font maker is installed: a mean character
// of 6 by 13 pixels at 8 points, scaled with the size; the system font's 8 by 16.
DialogFont fixed_font_metrics(const char* name, int points) {
    if (!name || points <= 0) return {nullptr, 8, 16};
    return {nullptr, (points * 6 + 4) / 8, (points * 13 + 4) / 8};
}

DialogFont template_font(const plat::DialogTemplate& t) {
    DialogFontMaker maker;
    {
        std::lock_guard<std::mutex> g(dialogs().m);
        maker = dialogs().font_maker;
    }
    const char* name = t.font_name;
    int points = name ? t.font_size : 0;
    DialogFont f = maker.make ? maker.make(name, points) : fixed_font_metrics(name, points);
    if (f.char_width <= 0 || f.char_height <= 0) {
        DialogFont fixed = fixed_font_metrics(name, points);
        f.char_width = fixed.char_width;
        f.char_height = fixed.char_height;
    }
    return f;
}

void release_dialog_font(HFONT font) {
    if (!font) return;
    std::function<void(HFONT)> release;
    {
        std::lock_guard<std::mutex> g(dialogs().m);
        release = dialogs().font_maker.release;
    }
    if (release) release(font);
}

RECT map_dialog_units(int unit_x, int unit_y, int x, int y, int cx, int cy) {
    auto mx = [&](int v) { return v * unit_x / 4; };
    auto my = [&](int v) { return v * unit_y / 8; };
    return {mx(x), my(y), mx(x + cx), my(y + cy)};
}

void register_dialog_class() {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_GLOBALCLASS | CS_SAVEBITS | CS_DBLCLKS;
        wc.lpfnWndProc = DefDlgProcA;
        wc.cbWndExtra = DLGWINDOWEXTRA;
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
        wc.lpszClassName = WC_DIALOG;
        register_system_class(wc);
    });
}

DLGPROC dialog_proc(HWND hwnd) { return reinterpret_cast<DLGPROC>(GetWindowLongPtrA(hwnd, DWLP_DLGPROC)); }

std::vector<HWND> dialog_children(HWND dialog) {
    std::vector<HWND> out;
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) out.push_back(c);
    return out;
}

DWORD window_style_of(HWND hwnd) { return static_cast<DWORD>(GetWindowLongPtrA(hwnd, GWL_STYLE)); }

// Visible and enabled by its own style: a control of a dialog not yet shown counts.
bool control_takes_focus(HWND hwnd) { return (window_style_of(hwnd) & (WS_VISIBLE | WS_DISABLED)) == WS_VISIBLE; }

// A window whose own controls take part in the keyboard interface of the dialog around it
// (a page nested in a dialog, the dialog of a composite control and the host around it):
// it is no control itself.
bool is_control_parent(HWND hwnd) {
    return (static_cast<DWORD>(GetWindowLongPtrA(hwnd, GWL_EXSTYLE)) & WS_EX_CONTROLPARENT) != 0;
}

bool is_tab_stop(HWND hwnd) { return (window_style_of(hwnd) & WS_TABSTOP) && control_takes_focus(hwnd); }

UINT dialog_code(HWND hwnd, const MSG* msg) {
    return static_cast<UINT>(
        SendMessageA(hwnd, WM_GETDLGCODE, msg ? msg->wParam : 0, reinterpret_cast<LPARAM>(msg)));
}

// Control parents are looked into this deep at most.
constexpr int kDialogNesting = 8;

void add_dialog_controls(HWND parent, std::vector<HWND>& out, int depth) {
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        if (!is_control_parent(c))
            out.push_back(c);
        else if (control_takes_focus(c) && depth < kDialogNesting)
            add_dialog_controls(c, out, depth + 1);
    }
}

// The controls of `root` in dialog order, which is the order of Tab: its children, with
// the controls of a shown and enabled control parent in that parent's place.
std::vector<HWND> dialog_controls(HWND root) {
    std::vector<HWND> out;
    add_dialog_controls(root, out, 0);
    return out;
}

// The control of `root`'s dialog order that is `hwnd` or holds it; null when `hwnd` is not
// below `root`. A control parent that holds it is looked into.
HWND dialog_control_of(HWND root, HWND hwnd) {
    std::vector<HWND> chain;
    HWND w = hwnd;
    for (; w && w != root && chain.size() <= kDialogNesting * 4; w = GetParent(w)) {
        if (!(window_style_of(w) & WS_CHILD)) return nullptr;
        chain.push_back(w);
    }
    if (w != root || chain.empty()) return nullptr;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        if (!is_control_parent(*it)) return *it;
    return chain.front();
}

// The dialog whose controls the keys of `dialog` go through: a nested dialog or control
// parent inside another dialog or control parent hands them to the outermost one, so that
// Tab and mnemonics reach every control of the whole.
HWND navigation_root(HWND dialog) {
    HWND root = dialog;
    for (int depth = 0; depth < kDialogNesting; ++depth) {
        if (!(window_style_of(root) & WS_CHILD) || !is_control_parent(root)) break;
        HWND parent = GetParent(root);
        if (!parent || !(is_control_parent(parent) || is_dialog(parent))) break;
        root = parent;
    }
    return root;
}

// The controls of the group that holds `control` among its siblings: from the one that
// starts the group (WS_GROUP, or the first) up to the next that starts another.
std::vector<HWND> control_group_of(HWND control) {
    HWND parent = GetParent(control);
    auto list = dialog_children(parent);
    auto at = std::find(list.begin(), list.end(), control);
    if (at == list.end()) return {};
    auto begin = at;
    while (begin != list.begin() && !(window_style_of(*begin) & WS_GROUP)) --begin;
    auto end = at + 1;
    while (end != list.end() && !(window_style_of(*end) & WS_GROUP)) ++end;
    return std::vector<HWND>(begin, end);
}

bool is_checked_radio(HWND hwnd) {
    return (dialog_code(hwnd, nullptr) & DLGC_RADIOBUTTON) && SendMessageA(hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// Tab into a group of radio buttons lands on the checked one.
HWND checked_radio_for(HWND control) {
    if (!(dialog_code(control, nullptr) & DLGC_RADIOBUTTON) || is_checked_radio(control)) return control;
    for (HWND c : control_group_of(control))
        if (c != control && control_takes_focus(c) && is_checked_radio(c)) return c;
    return control;
}

// Gives `control` the focus and has each dialog around it, up to `root`, remember it for
// when the dialog takes the focus again.
void focus_control(HWND root, HWND control) {
    if (!control) return;
    for (HWND w = GetParent(control); w; w = GetParent(w)) {
        with_dialog_state(w, [&](DialogState& s) {
            s.last_focus = control;
            return 0;
        });
        if (w == root || !(window_style_of(w) & WS_CHILD)) break;
    }
    SetFocus(control);
}

// The edit control's select message: the edits live above this layer.
constexpr UINT kDialogEditSetSel = 0x00B1;

// The focus moved by the keyboard: an edit that takes it (inside a hosted control too)
// shows its whole text selected, so that typing replaces it.
void keyboard_focus(HWND root, HWND control) {
    focus_control(root, control);
    HWND now = GetFocus();
    if (now && (dialog_code(now, nullptr) & DLGC_HASSETSEL)) SendMessageA(now, kDialogEditSetSel, 0, -1);
}

bool same_radio_group(HWND a, HWND b) {
    if (!a || !b || !(dialog_code(a, nullptr) & DLGC_RADIOBUTTON) || !(dialog_code(b, nullptr) & DLGC_RADIOBUTTON))
        return false;
    auto group = control_group_of(a);
    return std::find(group.begin(), group.end(), b) != group.end();
}

// Tab (or Shift+Tab): the next tab stop of `root`'s dialog order after the focus. A group
// of radio buttons is one stop: Tab leaves it, whichever of its buttons has the focus.
void tab_from_focus(HWND root, bool previous) {
    HWND control = dialog_control_of(root, GetFocus());
    HWND next = GetNextDlgTabItem(root, control, previous);
    for (int guard = 0; guard < 64 && next && next != control && same_radio_group(control, next); ++guard)
        next = GetNextDlgTabItem(root, next, previous);
    if (next && next != control) keyboard_focus(root, checked_radio_for(next));
}

// The first control of the dialog that takes Tab.
HWND first_tab_stop(HWND dialog) { return GetNextDlgTabItem(dialog, nullptr, FALSE); }

// The mnemonic letter of a control's text ('&' before it), 0 when it has none or is a
// label that shows its '&' as it stands.
char mnemonic_of(HWND hwnd) {
    char cls[16] = {};
    GetClassNameA(hwnd, cls, sizeof cls);
    if (strcasecmp(cls, "Static") == 0 && (window_style_of(hwnd) & SS_NOPREFIX)) return 0;
    char text[256];
    GetWindowTextA(hwnd, text, sizeof text);
    for (const char* p = text; *p; ++p) {
        if (*p != '&') continue;
        if (p[1] == '&') {
            ++p;
            continue;
        }
        return static_cast<char>(std::toupper(static_cast<unsigned char>(p[1])));
    }
    return 0;
}

// A label: a static control, or a group box (which may answer as a button).
bool is_label(HWND hwnd, UINT code) {
    return (code & DLGC_STATIC) || ((code & DLGC_BUTTON) && (window_style_of(hwnd) & BS_TYPEMASK) == BS_GROUPBOX);
}

// Alt+letter (or a letter the focused control does not want): the control with that
// mnemonic, searched after the focus in dialog order. A label or group box hands the focus
// to the next tab stop after it; a button takes the focus and is clicked.
bool run_mnemonic(HWND dialog, char letter) {
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    HWND root = navigation_root(dialog);
    auto list = dialog_controls(root);
    if (list.empty() || !letter) return false;
    HWND focus = dialog_control_of(root, GetFocus());
    auto start = std::find(list.begin(), list.end(), focus);
    std::size_t from = start == list.end() ? 0 : static_cast<std::size_t>(start - list.begin()) + 1;
    for (std::size_t k = 0; k < list.size(); ++k) {
        std::size_t at = (from + k) % list.size();
        HWND c = list[at];
        if (!control_takes_focus(c) || mnemonic_of(c) != letter) continue;
        UINT code = dialog_code(c, nullptr);
        if (is_label(c, code)) {
            for (std::size_t j = at + 1; j < list.size(); ++j)
                if (is_tab_stop(list[j])) {
                    keyboard_focus(root, checked_radio_for(list[j]));
                    break;
                }
            return true;
        }
        if (code & (DLGC_BUTTON | DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON | DLGC_RADIOBUTTON)) {
            focus_control(root, c);
            SendMessageA(c, BM_CLICK, 0, 0);
        } else {
            keyboard_focus(root, c);
        }
        return true;
    }
    return false;
}

// A button pressed from the keyboard: its command to the window it belongs to, as a click
// sends it. A disabled button is not pressed.
void press_button(HWND button) {
    if (!button || !IsWindowEnabled(button)) return;
    SendMessageA(GetParent(button), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
}

// Enter: the focused push button, else the default button; Escape: Cancel.
void press_dialog_button(HWND dialog, int id) {
    HWND button = GetDlgItem(dialog, id);
    if (button && !IsWindowEnabled(button)) return;
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

int dialog_default_id(HWND dialog) {
    auto r = static_cast<DWORD>(SendMessageA(dialog, DM_GETDEFID, 0, 0));
    return HIWORD(r) == DC_HASDEFID ? static_cast<int>(LOWORD(r)) : IDOK;
}

bool dialog_key(HWND dialog, const MSG* msg) {
    HWND focus = GetFocus();
    UINT code = focus ? dialog_code(focus, msg) : 0;
    if (code & DLGC_WANTMESSAGE) return false;
    HWND root = navigation_root(dialog);
    bool shift = GetKeyState(VK_SHIFT) < 0;
    switch (msg->wParam) {
        case VK_TAB:
            if (code & DLGC_WANTTAB) return false;
            if (is_dialog(root))
                SendMessageA(root, WM_NEXTDLGCTL, shift, 0);
            else
                tab_from_focus(root, shift);
            return true;
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN: {
            if (code & DLGC_WANTARROWS) return false;
            HWND control = dialog_control_of(root, focus);
            HWND next = control ? GetNextDlgGroupItem(root, control, msg->wParam == VK_LEFT || msg->wParam == VK_UP)
                                : nullptr;
            if (next && next != control) {
                keyboard_focus(root, next);
                if (dialog_code(next, nullptr) & DLGC_RADIOBUTTON) SendMessageA(next, BM_CLICK, 0, 0);
            }
            return true;
        }
        case VK_RETURN: {
            HWND control = dialog_control_of(root, focus);
            if (control && (dialog_code(control, nullptr) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)))
                press_button(control);
            else
                press_dialog_button(dialog, dialog_default_id(dialog));
            return true;
        }
        case VK_ESCAPE:
            press_dialog_button(dialog, IDCANCEL);
            return true;
        default:
            return false;
    }
}

HWND create_control(HWND dialog, HINSTANCE instance, const plat::DialogItemTemplate& item, int ux, int uy) {
    if (item.class_name && item.class_name[0] == '{') {
        ClassIdControlFactory factory;
        {
            std::lock_guard<std::mutex> g(dialogs().m);
            factory = dialogs().class_id_factory;
        }
        return factory ? factory(dialog, instance, item) : nullptr;
    }
    RECT r = map_dialog_units(ux, uy, item.x, item.y, item.cx, item.cy);
    LPCSTR text = item.image ? MAKEINTRESOURCEA(item.image) : (item.text ? item.text : "");
    return CreateWindowExA(item.ex_style | WS_EX_NOPARENTNOTIFY, item.class_name, text, item.style | WS_CHILD, r.left,
                           r.top, r.right - r.left, r.bottom - r.top, dialog,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(item.id)), instance, nullptr);
}

HWND create_dialog(HINSTANCE instance, const plat::DialogTemplate* t, HWND parent, DLGPROC proc, LPARAM param,
                   bool modal) {
    if (!t || t->cx <= 0 || t->cy <= 0 || (t->item_count && !t->items)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    register_dialog_class();
    DialogFont font = template_font(*t);
    int ux = font.char_width, uy = font.char_height;
    DWORD style = t->style & ~static_cast<DWORD>(WS_VISIBLE);
    RECT client = map_dialog_units(ux, uy, t->x, t->y, t->cx, t->cy);
    RECT frame{0, 0, client.right - client.left, client.bottom - client.top};
    AdjustWindowRectEx(&frame, style, FALSE, t->ex_style);
    int x = client.left, y = client.top;
    if (!(style & WS_CHILD)) {
        // A pop-up opens centred over its owner (the screen when it has none) unless its
        // template places it: counted from the owner's client area, or with DS_ABSALIGN from
        // the screen's corner. It is kept on the screen.
        RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        HWND owner = parent ? GetAncestor(parent, GA_ROOT) : nullptr;
        int width = frame.right - frame.left, height = frame.bottom - frame.top;
        bool placed = (t->x != 0 || t->y != 0 || (t->style & DS_ABSALIGN)) && !(t->style & DS_CENTER);
        if (!placed) {
            RECT over = screen;
            if (owner) GetWindowRect(owner, &over);
            x = over.left + (over.right - over.left - width) / 2;
            y = over.top + (over.bottom - over.top - height) / 2;
        } else if (!(t->style & DS_ABSALIGN) && parent) {
            RECT around{};
            GetClientRect(parent, &around);
            MapWindowPoints(parent, nullptr, reinterpret_cast<POINT*>(&around), 2);
            x += around.left;
            y += around.top;
        }
        x = std::clamp(x, 0, std::max(0, static_cast<int>(screen.right) - width));
        y = std::clamp(y, 0, std::max(0, static_cast<int>(screen.bottom) - height));
    }
    // A dialog that is a control of another window lets the dialog around it reach its own.
    DWORD ex_style = t->ex_style;
    if ((style & WS_CHILD) && (style & DS_CONTROL)) ex_style |= WS_EX_CONTROLPARENT;
    pending_proc = proc;
    HWND dialog = CreateWindowExA(ex_style, WC_DIALOG, t->caption ? t->caption : "", style, x, y,
                                  frame.right - frame.left, frame.bottom - frame.top, parent, nullptr, instance,
                                  reinterpret_cast<LPVOID>(param));
    pending_proc = nullptr;
    if (!dialog) {
        release_dialog_font(font.font);
        return nullptr;
    }
    with_dialog_state(dialog, [&](DialogState& s) {
        s.unit_x = ux;
        s.unit_y = uy;
        s.font = s.made_font = font.font;
        return 0;
    });
    for (std::uint32_t i = 0; i < t->item_count; ++i) {
        const plat::DialogItemTemplate& item = t->items[i];
        HWND c = create_control(dialog, instance, item, ux, uy);
        bool by_class_id = item.class_name && item.class_name[0] == '{';
        if (!c && !by_class_id && !(t->style & DS_NOFAILCREATE)) {
            DestroyWindow(dialog);
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        if (c && font.font) SendMessageA(c, WM_SETFONT, reinterpret_cast<WPARAM>(font.font), FALSE);
        if (c && !with_dialog_state(dialog, [](DialogState& s) { return s.has_default; }) &&
            (dialog_code(c, nullptr) & DLGC_DEFPUSHBUTTON))
            with_dialog_state(dialog, [&](DialogState& s) {
                s.default_id = item.id;
                s.has_default = true;
                return 0;
            });
    }
    if (font.font) SendMessageA(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(font.font), FALSE);
    HWND first = first_tab_stop(dialog);
    if (SendMessageA(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param) && IsWindow(dialog) && first)
        focus_control(dialog, first);
    if (!IsWindow(dialog)) return nullptr;
    if ((t->style & WS_VISIBLE) && !modal) ShowWindow(dialog, SW_SHOWNORMAL);
    return dialog;
}

// The window a modal dialog over `parent` is owned by: the top-level window of `parent`,
// or, while that one runs a modal dialog of its own (it is disabled), that dialog, and so
// on up: the new dialog comes over the one in front and keeps every window below it off.
HWND modal_owner(HWND parent) {
    auto g = lock_user();
    HWND owner = parent ? root_locked(parent) : nullptr;
    for (int depth = 0; owner && depth < 32; ++depth) {
        Window* w = find_locked(owner);
        if (!w || !(w->style & WS_DISABLED)) break;
        HWND front = enabled_owned_locked(owner);
        if (!front) break;
        owner = front;
    }
    return owner;
}

INT_PTR run_modal(HINSTANCE instance, const plat::DialogTemplate* t, HWND parent, DLGPROC proc, LPARAM param) {
    HWND owner = modal_owner(parent);
    // The owner is held disabled from before the dialog takes the focus, so that it keeps in
    // mind the control that had it; the dialog lets go of it however it ends (EndDialog, or
    // destroyed), before the activation goes back to it.
    bool held = owner && hold_owner(owner);
    HWND dialog = create_dialog(instance, t, owner, proc, param, true);
    if (!dialog) {
        if (held) unhold_owner(owner);
        return -1;
    }
    if (held) attach_hold(dialog, owner);
    if (!with_dialog_state(dialog, [](DialogState& s) { return s.ended; })) {
        ShowWindow(dialog, SW_SHOWNORMAL);
        if (HWND f = with_dialog_state(dialog, [](DialogState& s) { return s.last_focus; })) SetFocus(f);
    }
    MSG msg;
    while (IsWindow(dialog) && !with_dialog_state(dialog, [](DialogState& s) { return s.ended; })) {
        BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got == 0) {
            PostQuitMessage(static_cast<int>(msg.wParam));  // the caller's loop ends too
            break;
        }
        if (got < 0) break;
        if (!IsDialogMessageA(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    INT_PTR result = with_dialog_state(dialog, [](DialogState& s) { return s.ended ? s.result : INT_PTR(0); });
    release_hold(dialog);
    if (owner && GetActiveWindow() == dialog) SetActiveWindow(owner);
    if (IsWindow(dialog)) DestroyWindow(dialog);
    return result;
}

const plat::DialogTemplate* find_template(HINSTANCE instance, LPCSTR name) {
    HRSRC r = FindResourceA(instance, name, RT_DIALOG);
    if (!r) return nullptr;
    return static_cast<const plat::DialogTemplate*>(LockResource(LoadResource(instance, r)));
}

}  // namespace

void set_class_id_control_factory(ClassIdControlFactory factory) {
    std::lock_guard<std::mutex> g(dialogs().m);
    dialogs().class_id_factory = std::move(factory);
}

SIZE dialog_template_size(const plat::DialogTemplate& t) {
    DialogFont font = template_font(t);
    RECT r = map_dialog_units(font.char_width, font.char_height, 0, 0, t.cx, t.cy);
    release_dialog_font(font.font);
    return {r.right - r.left, r.bottom - r.top};
}

bool tab_leaves(HWND root, HWND focus, bool previous) {
    HWND control = dialog_control_of(root, focus);
    if (!control) return false;
    auto list = dialog_controls(root);
    auto at = std::find(list.begin(), list.end(), control);
    if (at == list.end()) return false;
    if (previous) return std::none_of(list.begin(), at, is_tab_stop);
    return std::none_of(at + 1, list.end(), is_tab_stop);
}

void tab_to(HWND root, HWND control) {
    if (control) keyboard_focus(root, checked_radio_for(control));
}

bool make_modal_to_owner(HWND window, bool lets_through) {
    HWND owner;
    {
        auto g = lock_user();
        Window* w = find_locked(window);
        if (!w || (w->style & WS_CHILD)) return false;
        if (w->holding) return true;
        owner = root_locked(w->owner);
        if (!owner) return false;
    }
    if (hold_owner(owner)) attach_hold(window, owner, lets_through);
    return true;
}

void pass_pointer_through_hold(HWND window, bool pass) {
    auto g = lock_user();
    if (Window* w = find_locked(window)) w->pointer_through_hold = pass;
}

void set_dialog_font_maker(DialogFontMaker maker) {
    std::lock_guard<std::mutex> g(dialogs().m);
    dialogs().font_maker = std::move(maker);
}

}  // namespace plat::user

using namespace plat::user;

HWND CreateDialogParamA(HINSTANCE instance, LPCSTR name, HWND parent, DLGPROC proc, LPARAM param) {
    const plat::DialogTemplate* t = find_template(instance, name);
    if (!t) return nullptr;
    return create_dialog(instance, t, parent, proc, param, false);
}

HWND CreateDialogIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA dialog, HWND parent, DLGPROC proc,
                                LPARAM param) {
    return create_dialog(instance, dialog, parent, proc, param, false);
}

INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR name, HWND parent, DLGPROC proc, LPARAM param) {
    const plat::DialogTemplate* t = find_template(instance, name);
    if (!t) return -1;
    return run_modal(instance, t, parent, proc, param);
}

INT_PTR DialogBoxIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA dialog, HWND parent, DLGPROC proc,
                                LPARAM param) {
    return run_modal(instance, dialog, parent, proc, param);
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
    bool known = with_dialog_state(dialog, [&](DialogState& s) {
        s.ended = true;
        s.result = result;
        return true;
    });
    if (!known) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The owner comes back before the dialog goes, so that activation returns to it; an
    // owner that another modal window keeps disabled stays so.
    release_hold(dialog);
    ShowWindow(dialog, SW_HIDE);
    PostMessageA(dialog, WM_NULL, 0, 0);  // wakes the modal loop
    return TRUE;
}

LRESULT DefDlgProcA(HWND dialog, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_NCCREATE) {
        {
            std::lock_guard<std::mutex> g(dialogs().m);
            dialogs().by_window[dialog];
        }
        SetWindowLongPtrA(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(pending_proc));
        pending_proc = nullptr;
    }
    if (DLGPROC proc = dialog_proc(dialog)) {
        INT_PTR handled = proc(dialog, msg, wparam, lparam);
        // The procedure's own answer says whether to set the focus.
        if (msg == WM_INITDIALOG) return handled;
        if (handled) {
            if (msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC) return handled;
            return IsWindow(dialog) ? GetWindowLongPtrA(dialog, DWLP_MSGRESULT) : 0;
        }
    }
    switch (msg) {
        case WM_INITDIALOG:
            return TRUE;
        case WM_SETFONT:
            with_dialog_state(dialog, [&](DialogState& s) {
                s.font = reinterpret_cast<HFONT>(wparam);
                return 0;
            });
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(with_dialog_state(dialog, [](DialogState& s) { return s.font; }));
        case WM_CLOSE:
            press_dialog_button(dialog, IDCANCEL);
            return 0;
        case WM_NEXTDLGCTL:
            // A control named, or the next (wParam 0) or previous tab stop after the focus.
            if (LOWORD(lparam))
                keyboard_focus(dialog, reinterpret_cast<HWND>(wparam));
            else
                tab_from_focus(navigation_root(dialog), wparam != 0);
            return 0;
        case DM_GETDEFID:
            return with_dialog_state(dialog, [](DialogState& s) {
                return s.has_default ? static_cast<LRESULT>(MAKELONG(s.default_id, DC_HASDEFID)) : LRESULT(0);
            });
        case DM_SETDEFID: {
            int before = with_dialog_state(dialog, [&](DialogState& s) {
                int b = s.has_default ? s.default_id : 0;
                s.default_id = static_cast<int>(wparam);
                s.has_default = true;
                return b;
            });
            if (HWND old = before ? GetDlgItem(dialog, before) : nullptr)
                SendMessageA(old, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
            if (HWND now = GetDlgItem(dialog, static_cast<int>(wparam)))
                SendMessageA(now, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
            return TRUE;
        }
        case WM_ACTIVATE:
        case WM_SETFOCUS: {
            if (msg == WM_ACTIVATE && LOWORD(wparam) == WA_INACTIVE) {
                if (HWND f = dialog_control_of(dialog, GetFocus()))
                    with_dialog_state(dialog, [&](DialogState& s) {
                        s.last_focus = f;
                        return 0;
                    });
                return 0;
            }
            HWND f = with_dialog_state(dialog, [](DialogState& s) { return s.last_focus; });
            if (!f || !IsChild(dialog, f)) f = first_tab_stop(dialog);
            // A dialog without a control to take the keyboard (a progress window) keeps it
            // itself: its Escape and Enter still reach it.
            if (f)
                SetFocus(f);
            else if (msg == WM_ACTIVATE && !(GetWindowLongPtrA(dialog, GWL_STYLE) & WS_CHILD))
                SetFocus(dialog);
            return 0;
        }
        case WM_NCDESTROY: {
            HFONT made = nullptr;
            {
                std::lock_guard<std::mutex> g(dialogs().m);
                auto it = dialogs().by_window.find(dialog);
                if (it != dialogs().by_window.end()) {
                    made = it->second.made_font;
                    dialogs().by_window.erase(it);
                }
            }
            release_dialog_font(made);
            break;
        }
        default:
            break;
    }
    return DefWindowProcA(dialog, msg, wparam, lparam);
}

BOOL MapDialogRect(HWND dialog, LPRECT rect) {
    if (!rect) return FALSE;
    auto units = with_dialog_state(dialog, [](DialogState& s) { return std::make_pair(s.unit_x, s.unit_y); });
    if (!units.first) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *rect = map_dialog_units(units.first, units.second, rect->left, rect->top, rect->right - rect->left,
                      rect->bottom - rect->top);
    return TRUE;
}

LONG GetDialogBaseUnits(void) {
    DialogFont f = fixed_font_metrics(nullptr, 0);
    return MAKELONG(f.char_width, f.char_height);
}

BOOL IsDialogMessageA(HWND dialog, LPMSG msg) {
    if (!msg || !dialog || !IsWindow(dialog)) return FALSE;
    if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd)) return FALSE;
    switch (msg->message) {
        case WM_KEYDOWN:
            if (dialog_key(dialog, msg)) return TRUE;
            break;
        case WM_SYSCHAR:
            if (run_mnemonic(dialog, static_cast<char>(msg->wParam))) return TRUE;
            break;
        case WM_CHAR:
            if (!(dialog_code(msg->hwnd, msg) & (DLGC_WANTCHARS | DLGC_WANTMESSAGE)) &&
                run_mnemonic(dialog, static_cast<char>(msg->wParam)))
                return TRUE;
            break;
        default:
            break;
    }
    TranslateMessage(msg);
    DispatchMessageA(msg);
    return TRUE;
}

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
    auto list = dialog_controls(dialog);
    if (list.empty()) return nullptr;
    if (previous) std::reverse(list.begin(), list.end());
    HWND holder = control ? dialog_control_of(dialog, control) : nullptr;
    auto at = std::find(list.begin(), list.end(), holder);
    std::size_t from = at == list.end() ? list.size() - 1 : static_cast<std::size_t>(at - list.begin());
    for (std::size_t k = 1; k <= list.size(); ++k) {
        HWND c = list[(from + k) % list.size()];
        if (is_tab_stop(c)) return c;
    }
    return control;
}

HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
    HWND holder = dialog_control_of(dialog, control);
    if (!holder) return nullptr;
    auto group = control_group_of(holder);
    if (group.empty()) return nullptr;
    if (previous) std::reverse(group.begin(), group.end());
    auto at = std::find(group.begin(), group.end(), holder);
    auto from = static_cast<std::size_t>(at - group.begin());
    for (std::size_t k = 1; k <= group.size(); ++k) {
        HWND c = group[(from + k) % group.size()];
        if (control_takes_focus(c)) return c;
    }
    return holder;
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT msg, WPARAM wparam, LPARAM lparam) {
    HWND item = GetDlgItem(dialog, id);
    return item ? SendMessageA(item, msg, wparam, lparam) : 0;
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
    HWND item = GetDlgItem(dialog, id);
    return item ? SetWindowTextA(item, text) : FALSE;
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size) {
    HWND item = GetDlgItem(dialog, id);
    if (!item) {
        if (buffer && size > 0) buffer[0] = '\0';
        return 0;
    }
    return static_cast<UINT>(GetWindowTextA(item, buffer, size));
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL is_signed) {
    std::string text = is_signed ? std::to_string(static_cast<INT>(value)) : std::to_string(value);
    return SetDlgItemTextA(dialog, id, text.c_str());
}

UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL is_signed) {
    char text[64];
    if (translated) *translated = FALSE;
    if (!GetDlgItemTextA(dialog, id, text, sizeof text)) return 0;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text, &end, 10);
    while (end && std::isspace(static_cast<unsigned char>(*end))) ++end;
    bool ok = end && *end == '\0' && end != text && errno == 0 &&
              (is_signed ? (v >= INT32_MIN && v <= INT32_MAX) : (v >= 0 && v <= static_cast<long long>(UINT32_MAX)));
    if (!ok) return 0;
    if (translated) *translated = TRUE;
    return static_cast<UINT>(v);
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND item = GetDlgItem(dialog, id);
    if (!item) return FALSE;
    SendMessageA(item, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    return static_cast<UINT>(SendDlgItemMessageA(dialog, id, BM_GETCHECK, 0, 0));
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
    if (first > last) return FALSE;
    for (HWND c : dialog_children(dialog)) {
        int id = GetDlgCtrlID(c);
        if (id >= first && id <= last) SendMessageA(c, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    return TRUE;
}
