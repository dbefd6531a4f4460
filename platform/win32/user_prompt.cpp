// Message boxes and popup menus: answered by tests, never waited on; on a real screen the
// user answers them.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "display/display.h"
#include "win32/dialogs.h"
#include "win32/user_hooks.h"
#include "win32/user_menu_internal.h"

namespace plat::user {
namespace {

// A message box's answer, and what runs while the box is up before it is given.
struct BoxAnswer {
    // An answer that is none of the box's buttons, 0 included, is reported as unanswered, and
    // MessageBoxA returns 0.
    int answer;
    std::function<void()> while_shown;
};

// Test answers are used first in, first out, one for each box or menu shown. boxes and menus
// record every prompt shown, answered or not. Every field is guarded by m.
struct Prompts {
    std::mutex m;
    std::deque<BoxAnswer> box_answers;
    std::deque<UINT> menu_answers;
    std::vector<ShownMessageBox> boxes;
    std::vector<ShownMenu> menus;
    std::function<void(const std::string&)> unanswered;
};

Prompts& prompts() {
    // Allocated once and never destroyed, so it stays usable while statics are torn down at exit.
    static Prompts* p = new Prompts;
    return *p;
}

bool headless_screen() { return &display::screen() == &display::headless(); }

// Reports a prompt that no test answered: to the test's handler when one is set, else, on
// the headless screen, by stopping the program. The caller then goes on as dismissed.
void report_unanswered(const std::string& what) {
    // The handler is copied out under the lock and called outside it, so it may set answers or
    // call other prompt functions without blocking on m.
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard<std::mutex> g(prompts().m);
        handler = prompts().unanswered;
    }
    if (handler) {
        handler(what);
        return;
    }
    if (!headless_screen()) return;
    std::fprintf(stderr, "%s with no answer set in a headless run\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// The buttons of a message box type.
std::vector<int> message_box_buttons(UINT type) {
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL: return {IDOK, IDCANCEL};
        case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
        case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
        case MB_YESNO: return {IDYES, IDNO};
        case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
        default: return {IDOK};
    }
}

// The state of command `id` among the shown items: 0 absent, 1 enabled, 2 grey.
int menu_command_state(const std::vector<ShownMenuItem>& items, UINT id) {
    // Searches depth first, and the first matching item decides. An entry with a submenu is never
    // a command itself; only the items beneath it are.
    for (const ShownMenuItem& i : items) {
        if (!i.separator && i.items.empty() && i.id == id) return i.grayed ? 2 : 1;
        if (int s = menu_command_state(i.items, id)) return s;
    }
    return 0;
}

}  // namespace

void answer_next_message_box(int answer) { answer_next_message_box(answer, nullptr); }

// while_shown runs inside MessageBoxA before the answer is checked, with the lock released.
void answer_next_message_box(int answer, std::function<void()> while_shown) {
    std::lock_guard<std::mutex> g(prompts().m);
    prompts().box_answers.push_back({answer, std::move(while_shown)});
}

void answer_next_menu(UINT command) {
    std::lock_guard<std::mutex> g(prompts().m);
    prompts().menu_answers.push_back(command);
}

std::vector<ShownMessageBox> shown_message_boxes() {
    std::lock_guard<std::mutex> g(prompts().m);
    return prompts().boxes;
}

std::vector<ShownMenu> shown_menus() {
    std::lock_guard<std::mutex> g(prompts().m);
    return prompts().menus;
}

// The handler is cleared too, so on the headless screen a later unanswered prompt stops the
// program again.
void reset_answers() {
    std::lock_guard<std::mutex> g(prompts().m);
    Prompts& p = prompts();
    p.box_answers.clear();
    p.menu_answers.clear();
    p.boxes.clear();
    p.menus.clear();
    p.unanswered = nullptr;
}

void set_unanswered_handler(std::function<void(const std::string&)> handler) {
    std::lock_guard<std::mutex> g(prompts().m);
    prompts().unanswered = std::move(handler);
}

}  // namespace plat::user

using namespace plat::user;

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    // A null text is shown as empty, and a null caption shows as Error.
    ShownMessageBox box{owner, text ? text : "", caption ? caption : "Error", type, 0};
    std::optional<int> answer;
    std::function<void()> while_shown;
    {
        std::lock_guard<std::mutex> g(prompts().m);
        if (!prompts().box_answers.empty()) {
            answer = prompts().box_answers.front().answer;
            while_shown = std::move(prompts().box_answers.front().while_shown);
            prompts().box_answers.pop_front();
        }
    }
    if (while_shown) while_shown();
    std::string what = "message box \"" + box.caption + "\": \"" + box.text + "\"";
    auto buttons = message_box_buttons(type);
    ScreenMessageBox on_screen = headless_screen() ? nullptr : screen_message_box();
    if (!answer && on_screen) {
        // On a real screen the user answers.
        answer = on_screen(owner, box.text.c_str(), box.caption.c_str(), type, buttons.data(),
                           static_cast<int>(buttons.size()));
        // A screen answer that is none of the box's buttons becomes 0.
        if (std::find(buttons.begin(), buttons.end(), *answer) == buttons.end()) answer = 0;
    } else if (!answer) {
        // When a handler is set, control comes back here. For MB_YESNO, whose buttons are IDYES
        // and IDNO, the dismissed answer is then 0.
        report_unanswered(what);
        // Dismissed: Cancel where there is one, else the only button.
        answer = buttons.size() == 1 ? buttons[0] : buttons.back() == IDCANCEL ? IDCANCEL : 0;
    } else if (std::find(buttons.begin(), buttons.end(), *answer) == buttons.end()) {
        report_unanswered(what + " answered with " + std::to_string(*answer) + ", which is none of its buttons");
        answer = 0;
    }
    // Every box is recorded with its final answer, whether it came from a test, the screen or
    // dismissal.
    box.answer = *answer;
    std::lock_guard<std::mutex> g(prompts().m);
    prompts().boxes.push_back(box);
    return box.answer;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, LPCRECT) {
    if (!IsMenu(menu)) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    // The owner may change the menu on WM_INITMENUPOPUP before its items are recorded.
    if (owner && !(flags & TPM_NONOTIFY)) SendMessageA(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
    auto items = snapshot_menu(menu);
    if (!items) return FALSE;
    ShownMenu shown{owner, x, y, flags, *items, 0};
    std::optional<UINT> answer;
    {
        std::lock_guard<std::mutex> g(prompts().m);
        if (!prompts().menu_answers.empty()) {
            answer = prompts().menu_answers.front();
            prompts().menu_answers.pop_front();
        }
    }
    ScreenPopupMenu on_screen = headless_screen() ? nullptr : screen_popup_menu();
    if (!answer && on_screen) {
        // On a real screen the user chooses.
        shown.answer = on_screen(menu, flags, x, y, owner);
    } else if (!answer) {
        report_unanswered("popup menu at (" + std::to_string(x) + ", " + std::to_string(y) + ")");
    } else if (*answer != 0) {
        int state = menu_command_state(shown.items, *answer);
        if (state == 0)
            report_unanswered("popup menu answered with command " + std::to_string(*answer) + ", which it lacks");
        // A greyed command is not chosen: the answer stays 0, as for a dismissal, and nothing is
        // reported.
        if (state == 1) shown.answer = *answer;
    }
    {
        std::lock_guard<std::mutex> g(prompts().m);
        prompts().menus.push_back(shown);
    }
    // With TPM_RETURNCMD the command is returned and nothing is posted. Otherwise the owner gets
    // the command as WM_COMMAND, and the return says whether one was chosen.
    if (flags & TPM_RETURNCMD) return static_cast<BOOL>(shown.answer);
    if (shown.answer && owner) PostMessageA(owner, WM_COMMAND, MAKEWPARAM(shown.answer, 0), 0);
    return shown.answer != 0;
}
