// Help requests in the status bar. A page or a settings control asks for a control's topic
// while the pointer rests on the control: the status bar shows the control's tip (its label,
// as the user reads it beside the control) rather than the topic's file name, and clears it
// when the pointer leaves the control or the selection changes. A page's own topic shows the
// title of its view. A control's topic asked for once the pointer has left every control
// (the request of a control crossed on the way out) shows nothing.
#include <string>

#include "explorer/host/internal.h"
#include "win32/dialogs.h"
#include "win32/text.h"

namespace kxhost {
namespace {

// How often the pointer is looked for while a control's tip is shown.
constexpr UINT kHelpLeaveMs = 100;
constexpr UINT_PTR kHelpLeaveTimer = 0x4B48;
// How far back in the dialog's order a field's label is looked for.
constexpr int kHelpLabelReach = 4;

std::string class_of(HWND window) {
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

bool is_dialog(HWND window) { return window && class_of(window) == WC_DIALOG; }

std::string text_of(HWND window) {
    char text[256] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

// A text as read: without its mnemonic marks and trailing colon and blanks.
std::string as_read(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    while (!out.empty() && (out.back() == ':' || out.back() == ' ')) out.pop_back();
    return out;
}

// A label: a static text ending in a colon ("Target Position:").
bool is_label(HWND window) {
    if (!IsWindowVisible(window) || class_of(window) != "Static") return false;
    std::string text = text_of(window);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return !text.empty() && text.back() == ':';
}

bool is_group_box(HWND window) {
    return class_of(window) == "Button" &&
           (static_cast<DWORD>(GetWindowLongPtrA(window, GWL_STYLE)) & BS_TYPEMASK) == BS_GROUPBOX;
}

// The control of a dialog under the pointer at `at` (a hosted control's inner edit is in the
// control's host). A group box lets the pointer through to the controls it frames, as its
// hit test does.
HWND dialog_control(POINT at) {
    HWND window = WindowFromPoint(at);
    HWND dialog = nullptr;
    for (int depth = 0; window && depth < 16 && !dialog; ++depth) {
        if (is_dialog(window)) dialog = window;
        if (!(GetWindowLongPtrA(window, GWL_STYLE) & WS_CHILD)) break;
        window = GetParent(window);
    }
    if (!dialog) return nullptr;
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        if (!IsWindowVisible(c) || is_group_box(c)) continue;
        RECT r{};
        GetWindowRect(c, &r);
        if (at.x >= r.left && at.x < r.right && at.y >= r.top && at.y < r.bottom) return c;
    }
    return nullptr;
}

// A shown static text (a label, a unit, a description).
bool is_text(HWND window) {
    return window && IsWindowVisible(window) && class_of(window) == "Static" && !text_of(window).empty();
}

std::u16string read_text(HWND window) { return plat::utf8_to_utf16(as_read(text_of(window))); }

// The label of a field: the label before it in the dialog's order, the one its mnemonic
// would reach it by, else the nearest static text before it ("Proportional Gain", a
// settings control's label has no colon).
std::u16string field_label(HWND field) {
    HWND before = field, plain = nullptr;
    for (int i = 0; i < kHelpLabelReach; ++i) {
        before = GetWindow(before, GW_HWNDPREV);
        if (!before) break;
        if (is_label(before)) return read_text(before);
        if (!plain && is_text(before)) plain = before;
    }
    return plain ? read_text(plain) : std::u16string();
}

// The control's tip: a button's or a label's own text, else its label. A static text
// without a colon is a field's label when a field follows it, else a unit or a description
// after a field, which finds the field's label.
std::u16string control_tip(HWND control) {
    if (!control) return {};
    const std::string cls = class_of(control);
    if ((cls == "Button" && !text_of(control).empty()) || is_label(control)) return read_text(control);
    if (is_text(control)) {
        HWND next = GetWindow(control, GW_HWNDNEXT);
        if (next && IsWindowVisible(next) && class_of(next) != "Static" && !is_group_box(next)) return read_text(control);
    }
    return field_label(control);
}

void CALLBACK help_leave_tick(HWND frame, UINT, UINT_PTR, DWORD) {
    auto* impl = reinterpret_cast<Explorer::Impl*>(GetWindowLongPtrA(frame, GWLP_USERDATA));
    if (impl) impl->check_help_pointer();
}

}  // namespace

void Explorer::Impl::show_help(const GUID& item, const std::u16string& text, bool full) {
    help.push_back(HelpRequest{item, text, full});
    const std::u16string name = help_topic_name(text);
    POINT at{};
    GetCursorPos(&at);
    HWND control = dialog_control(at);
    // The pointer has not left the control whose tip was shown, and something was said since
    // (a run's result, shown as a window over the control went): what was said stays.
    if (control && control == helpControl && helpShown && status != helpText) return;
    std::u16string tip = control_tip(control);
    if (tip.empty()) {
        control = nullptr;
        // A page's own topic ("e1DILmainTab", no folder): the title of the view it is about.
        if (name.find(u'/') == std::u16string::npos && activeView < views.size() && !views[activeView].info.title.empty())
            tip = u"Help: " + views[activeView].info.title;
    }
    status = helpText = tip;
    helpShown = !tip.empty();
    helpControl = control;
    if (frame) {
        SetWindowLongPtrA(frame, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        if (control)
            SetTimer(frame, kHelpLeaveTimer, kHelpLeaveMs, help_leave_tick);
        else
            KillTimer(frame, kHelpLeaveTimer);
    }
    if (statusListener) statusListener();
}

void Explorer::Impl::clear_help() {
    if (frame) KillTimer(frame, kHelpLeaveTimer);
    helpControl = nullptr;
    if (!helpShown) return;
    helpShown = false;
    // What was said since (a command's result) stays.
    if (status != helpText) return;
    status.clear();
    if (statusListener) statusListener();
}

void Explorer::Impl::check_help_pointer() {
    if (!helpShown || !helpControl) return;
    POINT at{};
    GetCursorPos(&at);
    if (!IsWindow(helpControl) || dialog_control(at) != helpControl) clear_help();
}

}  // namespace kxhost
