// The host's own commands on the machine's nodes, which no plug-in serves: Initialize
// Controller on a motion board, run through the motion library with a progress window.
#include <cctype>
#include <cstdio>

#include "comctl/commctrl.h"
#include "gdi/wingdi.h"
#include "internal.h"
#include "settings/binding.h"
#include "win32/modules.h"
#include "win32/text.h"
#include "win32/user_hooks.h"

namespace kxhost {
namespace {

constexpr const char* kProgressClass = "KxInitializeProgress";
constexpr int kProgressWidth = 320, kProgressHeight = 96;
constexpr std::int32_t kDescriptionError = 0;  // the code, a line feed and the text

using InitializeFn = std::int32_t (*)(std::int32_t board, const char* settings);
using ProgressFn = void (*)(void* context, std::int32_t step, std::int32_t total);
using CallbackFn = std::int32_t (*)(std::int32_t board, ProgressFn callback, void* context);
using DescriptionFn = std::int32_t (*)(std::int32_t type, std::int32_t code, std::int32_t command,
                                       std::int32_t resource, char* text, std::uint32_t* size);

// The progress window of one initialisation: a line saying what runs and a bar of the
// stages; the library calls progress() on the explorer's thread while it works.
struct ProgressWindow {
    // A handle stays null when its window could not be made; progress() and the destructor check
    // window before touching the others.
    HWND window = nullptr, label = nullptr, bar = nullptr;
    std::string board;

    ProgressWindow(const std::string& board_name, HWND owner) : board(board_name) {
        // The result is held in a function-local static, so registration is attempted only once
        // per process, on the first progress window.
        static const bool registered = [] {
            WNDCLASSEXA wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = DefWindowProcA;
            wc.hCursor = LoadCursorA(nullptr, IDC_WAIT);
            wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
            wc.lpszClassName = kProgressClass;
            return plat::user::register_system_class(wc);
        }();
        (void)registered;
        // Shown inside the main window, over its panes: a window of its own would take the
        // keyboard away from the main window while it comes and goes.
        RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        if (owner) GetClientRect(owner, &area);
        // Centred in the area: in a 1000 by 600 client area, x = (1000 - 320) / 2 = 340 and y =
        // (600 - 96) / 2 = 252.
        const int x = area.left + (area.right - area.left - kProgressWidth) / 2;
        const int y = area.top + (area.bottom - area.top - kProgressHeight) / 2;
        // With an owner it is a child window placed in the owner's client coordinates, which is
        // why the area came from GetClientRect; without one it is a popup centred on the screen.
        window = CreateWindowExA(WS_EX_DLGMODALFRAME, kProgressClass, "Initialize Controller",
                                 (owner ? WS_CHILD : WS_POPUP) | WS_CAPTION | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, x, y,
                                 kProgressWidth, kProgressHeight, owner, nullptr, nullptr, nullptr);
        if (!window) return;
        RECT c{};
        GetClientRect(window, &c);
        label = CreateWindowExA(0, "Static", ("Initializing " + board + "...").c_str(), WS_CHILD | WS_VISIBLE, 10, 8,
                                c.right - 20, 16, window, nullptr, nullptr, nullptr);
        bar = CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD | WS_VISIBLE, 10, 30, c.right - 20, 18, window, nullptr,
                              nullptr, nullptr);
        // Raised above its siblings and shown without activation, so the keyboard focus stays
        // where it was; UpdateWindow paints it now, because the library calls that follow run on
        // this thread before the message loop gets control again.
        SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        ShowWindow(window, SW_SHOWNA);
        UpdateWindow(window);
    }
    ~ProgressWindow() {
        if (!window) return;
        // The panes it covered paint again: the main window clips its children, so
        // invalidating only the main window would leave the progress window's picture on them.
        HWND owner = GetParent(window);
        // The rectangle is taken in screen coordinates while the window still exists, then mapped
        // as two points into the owner's client coordinates for RedrawWindow.
        RECT covered{};
        GetWindowRect(window, &covered);
        DestroyWindow(window);
        if (!owner) return;
        MapWindowPoints(nullptr, owner, reinterpret_cast<POINT*>(&covered), 2);
        RedrawWindow(owner, &covered, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    }

    // A step above 0 is a numbered stage: the bar's range becomes 0..total (0..step when total is
    // not positive), so step 2 of total 5 fills two fifths and reads stage 2 of 5; a step of 0 or
    // less changes only the label.
    static void progress(void* context, std::int32_t step, std::int32_t total) {
        auto* self = static_cast<ProgressWindow*>(context);
        if (!self || !self->window) return;
        std::string text;
        if (step > 0) {
            SendMessageA(self->bar, PBM_SETRANGE32, 0, total > 0 ? total : step);
            SendMessageA(self->bar, PBM_SETPOS, static_cast<WPARAM>(step), 0);
            text = "Initializing " + self->board + ": stage " + std::to_string(step) + " of " + std::to_string(total);
        } else {
            text = "Initializing " + self->board + ": finding the reference positions";
        }
        SetWindowTextA(self->label, text.c_str());
        UpdateWindow(self->window);
    }
};

// Falls back to "error <code>" when the library has no description function, the call fails or the
// text is empty; the line breaks of the description are turned into spaces so it fits on one
// status line.
std::string describe_code(HMODULE motion, std::int32_t code) {
    auto describe = reinterpret_cast<DescriptionFn>(GetProcAddress(motion, "drev_get_error_description"));
    std::string text = "error " + std::to_string(code);
    if (!describe) return text;
    char buffer[512] = {};
    std::uint32_t size = sizeof buffer;
    if (describe(kDescriptionError, code, 0, 0, buffer, &size) != 0) return text;
    // Terminates the text even when the library filled the whole buffer.
    buffer[sizeof buffer - 1] = 0;
    std::string described(buffer);
    for (char& c : described)
        if (c == '\n' || c == '\r') c = ' ';
    return described.empty() ? text : described;
}

}  // namespace

// Loads from the module holding this function, at the system's small-icon size; with LR_SHARED the
// system owns the icon, so callers must not destroy it.
HICON host_icon(int id) {
    return static_cast<HICON>(LoadImageA(plat::module_of(reinterpret_cast<const void*>(&host_icon)),
                                         MAKEINTRESOURCEA(id), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                         GetSystemMetrics(SM_CYSMICON), LR_SHARED));
}

// Both the motion-board class and a configuration object are required, because
// initialize_controller reads the board number from that object.
bool Explorer::Impl::is_board(NodeId node) const {
    return node < nodes.size() && nodes[node].info.classId == KXS_CLASS_MOTION_BOARD && nodes[node].object;
}

// The commands of an Initialization Settings node, on the control shown.
struct SettingsCommand {
    const GUID* command;
    const char16_t* menu;
    const char16_t* tip;
    const char16_t* status;
    int icon;
};
const SettingsCommand kSettingsCommands[] = {
    {&KX_COMMAND_SETTINGS_APPLY, u"&Apply", u"Apply",
     u"Calls the control's own Apply, which sends nothing to the board; Save and Initialize Controller do", kApplyIcon},
    {&KX_COMMAND_SETTINGS_SAVE, u"&Save", u"Save", u"Stores the shown settings in the initialization settings",
     kSaveIcon},
    {&KX_COMMAND_SETTINGS_DEFAULTS, u"Reset to &Defaults", u"Reset to Defaults",
     u"Shows the default settings; Save stores them", kDefaultsIcon},
    {&KX_COMMAND_SETTINGS_REFRESH, u"&Refresh", u"Refresh", u"Shows the stored settings again", kRefreshIcon},
};

// bar 2 is the toolbar, whose entries take the short tip as text and an icon; bar 3 gets no entry;
// other values take the menu text with its accelerator. Settings nodes get the four settings
// commands in table order, board nodes Initialize Controller.
std::vector<MenuEntry> Explorer::Impl::host_entries(NodeId node, int bar) const {
    std::vector<MenuEntry> out;
    if (is_settings(node) && bar != 3) {
        for (const SettingsCommand& c : kSettingsCommands) {
            MenuEntry e;
            e.mask = KX_RECORD_BASE | KX_RECORD_TEXT | KX_RECORD_STATUS_TEXT | (bar == 2 ? KX_RECORD_ICON : 0u);
            e.command = KxCommandId{*c.command, 0};
            e.text = bar == 2 ? c.tip : c.menu;
            e.statusText = c.status;
            if (bar == 2) e.icon = host_icon(c.icon);
            out.push_back(e);
        }
        return out;
    }
    // The menu, the context menu and the toolbar; no status-bar entry.
    if (!is_board(node) || bar == 3) return out;
    MenuEntry e;
    e.mask = KX_RECORD_BASE | KX_RECORD_TEXT | KX_RECORD_STATUS_TEXT | (bar == 2 ? KX_RECORD_ICON : 0u);
    e.command = KxCommandId{KX_COMMAND_INITIALIZE_CONTROLLER, 0};
    e.text = bar == 2 ? u"Initialize Controller" : u"&Initialize Controller";
    e.statusText = u"Brings the board from its power-up state to its saved settings";
    if (bar == 2) e.icon = host_icon(kInitializeIcon);
    out.push_back(e);
    return out;
}

HRESULT Explorer::Impl::host_exec(NodeId node, const KxCommandId& command) {
    // Settings commands act on the active view's control, so they run only on the selected node;
    // otherwise S_FALSE says the host ran nothing.
    if (is_settings(node)) {
        for (const SettingsCommand& c : kSettingsCommands)
            if (command.command == *c.command)
                return selected == node ? settings_command(activeView, command.command) : S_FALSE;
        return S_FALSE;
    }
    if (!is_board(node) || command.command != KX_COMMAND_INITIALIZE_CONTROLLER) return S_FALSE;
    std::int32_t code = 0;
    HRESULT hr = initialize_controller(node, &code);
    // A failed HRESULT or a nonzero library code both show the status text initialize_controller
    // set; the command still answers S_OK because the host handled it.
    if (FAILED(hr) || code != 0) {
        std::string text = plat::utf16_to_utf8(status);
        MessageBoxA(owner(), text.c_str(), "Initialize Controller", MB_OK | MB_ICONERROR);
    }
    return S_OK;
}

bool Explorer::Impl::host_status(NodeId node, KxCommandState* state) const {
    if (is_settings(node)) {
        for (const SettingsCommand& c : kSettingsCommands)
            if (state->command == *c.command) {
                // On the shown control, when it has the method (a read-only one has none).
                const bool offered = selected == node && settings_offers(activeView, state->command);
                state->state = offered ? KX_COMMAND_ENABLED : 0u;
                return true;
            }
        return false;
    }
    if (!is_board(node) || state->command != KX_COMMAND_INITIALIZE_CONTROLLER) return false;
    // Disabled while an initialisation runs, matching the ERROR_BUSY refusal in
    // initialize_controller.
    state->state = initializing ? 0u : KX_COMMAND_ENABLED;
    return true;
}

HRESULT Explorer::Impl::initialize_controller(NodeId node, std::int32_t* code) {
    // Cleared first, so every early return leaves 0 in code.
    if (code) *code = 0;
    if (!is_board(node)) return E_INVALIDARG;
    if (initializing) return HRESULT_FROM_WIN32(ERROR_BUSY);
    std::uint32_t board = 0;
    if (FAILED(nodes[node].object->GetU32(KXS_PROP_BOARD_NUMBER, &board))) return E_FAIL;
    const std::string name = plat::utf16_to_utf8(nodes[node].info.name);
    // Once loaded, the library is kept in motion for later runs and for describe_code; a failed
    // load leaves motion null and is tried again on the next call.
    if (!motion) motion = LoadLibraryA("DrevMotion32.dll");
    auto initialize = motion ? reinterpret_cast<InitializeFn>(GetProcAddress(motion, "drev_initialize_controller"))
                             : nullptr;
    auto callback = motion ? reinterpret_cast<CallbackFn>(GetProcAddress(motion, "drev_initialize_callback")) : nullptr;
    if (!initialize || !callback) {
        status = plat::utf8_to_utf16(name + ": Initialize Controller cannot run: the motion library does not load (" +
                                     plat::last_load_error() + ")");
        // Also written to standard error, prefixed with the program's short name, so a run without
        // windows still records the reason.
        std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, plat::utf16_to_utf8(status).c_str());
        return E_FAIL;
    }
    // Set only around the library calls, with no return in between, so it is always cleared again;
    // meanwhile host_status disables the command and another call gets ERROR_BUSY.
    initializing = true;
    std::int32_t result = 0;
    {
        // The progress window lives only in this block, so its destructor removes it and repaints
        // the covered panes before the status is set. The callback call gets progress() with the
        // window as context, and drev_initialize_controller runs, with null settings, only when
        // that call answers 0.
        ProgressWindow progress(name, owner());
        result = callback(static_cast<std::int32_t>(board), &ProgressWindow::progress, &progress);
        if (result == 0) result = initialize(static_cast<std::int32_t>(board), nullptr);
    }
    initializing = false;
    if (code) *code = result;
    std::string failed;
    if (result != 0) {
        failed = name + ": Initialize Controller failed: " + describe_code(motion, result);
        // When the board's settings cannot be read at all, the settings store says why.
        std::uint32_t axes = 0;
        // The axis count is read only to learn whether the board's settings can be read at all;
        // when they cannot, the store's reason, first letter capitalised, is added after the
        // library's description.
        const std::int32_t s = qvmcinit::get_u32(static_cast<std::int32_t>(board), 0, SETTING_NUM_AXES, &axes);
        if (qvmcinit::unreadable(s)) {
            std::string why = qvmcinit::failure_text(s);
            why[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(why[0])));
            failed += " " + why + ".";
        }
    }
    // Set on both outcomes, so the status text always reports this run once the library was found.
    status = plat::utf8_to_utf16(result == 0 ? name + ": the controller is initialized" : failed);
    if (result != 0) std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, plat::utf16_to_utf8(status).c_str());
    // The board's settings were read for it: its Interactive folder, when it could not read
    // them before, shows the axes now.
    read_settings_again(board);
    return S_OK;
}

}  // namespace kxhost
