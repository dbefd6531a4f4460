// qv-explorer: the configuration explorer on the machine description, with the installed
// plug-ins (the registry's catalogue) or those named by --plugin.
//
//   qv-explorer [--register] [--plugin NAME]... [--initialize] [--select PATH] [--png DIR [--all]]
//
// On its first start from a tree (a build tree, or an installed one that was not
// registered) it registers the modules it ships with beside it, as qv-register does:
// the KQ controls, the settings controls and the two plug-ins; later starts find them
// registered and change nothing. --register registers each of them again, as qv-register
// does, saying only what it newly recorded and what failed. A registration the saved
// registry cannot take (its file or lock unusable, or held by another program) is
// registered for this run only, which is said once, with why.
//
// --initialize runs Initialize Controller on every board first. --select chooses a node by
// its path of names ("Board 1/Interactive"). --png writes the main window (explorer.png)
// and each view of the selection (view-N.png) into DIR and exits; with --all it writes
// every page of the selected node and of every node below it (the whole tree without
// --select), one picture per view, or the node's start page when it has no views, and
// says on stdout how many hosted controls each shows. A page with a control that could not
// be made ends the program with 1. Without --png the explorer is shown on screen until
// its main window is closed, at the size and place it had when it last closed (the first
// time large enough to show a page whole) (with --select it says on standard error when the page is up:
// showing "PATH"); when there is no display it says so, runs headless and ends
// once it is idle. A settings database the store found damaged and set aside is reported on
// standard error by the store and, on screen, in a message box; a saved registry that cannot
// take the explorer's changes (its window's place, registrations) in the status bar.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "com/axhost.h"
#include "display/display.h"
#include "explorer/registration.h"
#include "explorer/window/explorer_host_model.h"
#include "explorer/window/explorer_panes.h"
#include "gdi/gdi_testing.h"
#include "settings/binding.h"
#include "win32/dialogs.h"
#include "win32/modules.h"
#include "win32/text.h"
#include "win32/user_testing.h"

namespace {

// Pages of every item are pictured in a window large enough for the largest of them.
constexpr int kPicturesWidth = 1180, kPicturesHeight = 860;

int usage() {
    std::fprintf(stderr,
                 "usage: qv-explorer [--register] [--plugin NAME]... [--initialize] [--select PATH] [--png DIR [--all]]\n");
    return 2;
}

// What the settings store had to say about a damaged database it set aside (it has said so on
// standard error already): on screen, the user is told in a message box over the main window.
void show_store_notice(HWND frame) {
    char text[1024] = {};
    std::uint32_t size = sizeof text;
    if (qvmcinit::get_notice(text, &size) != QVMCINIT_OK || text[0] == '\0') return;
    std::string message = text;
    message[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(message[0])));
    MessageBoxA(frame, (message + ".").c_str(), "Quorvane Explorer", MB_OK | MB_ICONWARNING);
}

bool write_picture(HWND window, const std::filesystem::path& file) {
    if (plat::gdi::write_png(plat::gdi::render_window(window), file.string())) return true;
    std::fprintf(stderr, "qv-explorer: cannot write %s\n", file.string().c_str());
    return false;
}

// Lets a newly shown page run for a moment before its picture is taken, so that what its
// timers show (the status lights, the readouts) is the board's, not the page's start state.
void settle() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    do {
        plat::user::pump_until_idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < end);
    plat::user::pump_until_idle();
}

// The modules that ship beside the explorer, registered on its first start.
std::vector<std::string> shipped_modules() {
    std::vector<std::string> names;
    std::stringstream list(QV_EXPLORER_MODULES);
    for (std::string name; std::getline(list, name, ',');)
        if (!name.empty()) names.push_back(name);
    return names;
}

// Registers the modules that ship beside the explorer: on a first start those not recorded
// yet, with --register each of them again, as qv-register does. What the registry cannot
// save is registered for this run all the same, and said once for all such modules.
void register_shipped_modules(bool every) {
    std::string unsaved, why;
    for (const kxhost::Registration& r :
         kxhost::register_missing(kxhost::plugin_directory(), shipped_modules(), every)) {
        if (r.unsaved) {
            unsaved += (unsaved.empty() ? "" : ", ") + r.module;
            why = r.unsaved_why;
        } else if (FAILED(r.result)) {
            std::fprintf(stderr, "qv-explorer: %s %s: not registered\n", r.module.c_str(), r.message.c_str());
        } else if (!r.renewed) {
            std::fprintf(stderr, "qv-explorer: registered %s (%s)\n", r.module.c_str(), r.file.c_str());
        }
    }
    if (!unsaved.empty())
        std::fprintf(stderr, "qv-explorer: %s registered for this run only: the registry %s\n", unsaved.c_str(),
                     why.c_str());
}

// The hosted controls shown below `root`: host windows, and those left empty.
struct Hosted {
    int hosts = 0, empty = 0;
};
void count_hosted(HWND root, Hosted* out) {
    for (HWND child = GetWindow(root, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (!IsWindowVisible(child)) continue;
        char cls[64] = {};
        GetClassNameA(child, cls, sizeof cls);
        if (std::strcmp(cls, CAxWindow_ClassName) == 0) {
            ++out->hosts;
            IUnknown* control = nullptr;
            if (FAILED(AtlAxGetControl(child, &control)) || !control)
                ++out->empty;
            else
                control->Release();
        }
        count_hosted(child, out);
    }
}

std::string file_part(const std::string& name) {
    std::string out;
    for (char c : name) out += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') ? c : '_';
    return out;
}

// The tree's nodes below `node` (itself first), in the tree's order.
std::vector<int> subtree(HWND tree, int node) {
    std::vector<int> out;
    for (int n = 0; plat::explorer::tree_data(tree, n) != 0; ++n)
        for (int p = n; p >= 0; p = plat::explorer::tree_parent(tree, p))
            if (node < 0 || p == node) {
                out.push_back(n);
                break;
            }
    return out;
}

std::string node_path(HWND tree, int node, int below) {
    std::string path;
    for (int p = node; p >= 0 && p != below; p = plat::explorer::tree_parent(tree, p))
        path = plat::explorer::tree_text(tree, p) + (path.empty() ? "" : "/" + path);
    return path.empty() ? plat::explorer::tree_text(tree, node) : path;
}

// Every page of the selected node and of the nodes below it, one picture each.
int write_every_page(kxhost::Explorer& host, HWND frame, const std::filesystem::path& dir) {
    plat::explorer::ExplorerParts parts{};
    plat::explorer::explorer_parts(frame, &parts);
    const int top = plat::explorer::tree_selection(parts.tree);
    const int above = top >= 0 ? plat::explorer::tree_parent(parts.tree, top) : -1;
    int result = 0, number = 0;
    for (int node : subtree(parts.tree, top)) {
        plat::explorer::tree_select(parts.tree, node);
        plat::user::pump_until_idle();
        plat::explorer::explorer_parts(frame, &parts);
        const std::string path = node_path(parts.tree, node, above);
        const int tabs = plat::explorer::tabs_count(parts.tabs);
        for (int tab = 0; tab < std::max(tabs, 1); ++tab) {
            std::string title = path, page;
            if (tabs > 0) {
                plat::explorer::tabs_select(parts.tabs, tab);
                plat::user::pump_until_idle();
                const std::vector<kxhost::ViewInfo> views = host.views();
                page = static_cast<std::size_t>(tab) < views.size()
                           ? plat::utf16_to_utf8(views[static_cast<std::size_t>(tab)].title)
                           : std::to_string(tab + 1);
                title += " [" + page + "]";
            }
            settle();
            char prefix[16];
            std::snprintf(prefix, sizeof prefix, "%03d-", ++number);
            std::string name = prefix + file_part(path) + (page.empty() ? "" : "-" + file_part(page)) + ".png";
            Hosted hosted;
            count_hosted(parts.tabs, &hosted);
            if (!write_picture(frame, dir / name)) result = 1;
            std::printf("%s: %s: %d hosted controls", name.c_str(), title.c_str(), hosted.hosts);
            if (hosted.empty > 0) {
                std::printf(", %d of them could not be made", hosted.empty);
                result = 1;
            }
            std::printf("\n");
        }
    }
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    std::string select, png;
    std::vector<std::string> plugins;
    bool named_plugins = false, every_page = false, initialize = false, initialized = true, reregister = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--plugin") == 0 && i + 1 < argc) {
            plugins.push_back(argv[++i]);
            named_plugins = true;
        } else if (std::strcmp(argv[i], "--select") == 0 && i + 1 < argc) {
            select = argv[++i];
        } else if (std::strcmp(argv[i], "--png") == 0 && i + 1 < argc) {
            png = argv[++i];
        } else if (std::strcmp(argv[i], "--all") == 0) {
            every_page = true;
        } else if (std::strcmp(argv[i], "--initialize") == 0) {
            initialize = true;
        } else if (std::strcmp(argv[i], "--register") == 0) {
            reregister = true;
        } else {
            return usage();
        }
    }
    if (every_page && png.empty()) return usage();
    bool on_screen = false;
    if (png.empty()) {
        on_screen = plat::display::start_on_screen("qv-explorer");
    } else {
        std::error_code made;
        std::filesystem::create_directories(png, made);
        if (!std::filesystem::is_directory(png)) {
            std::fprintf(stderr, "qv-explorer: %s is not a directory\n", png.c_str());
            return 1;
        }
    }

    CoInitialize(nullptr);
    register_shipped_modules(reregister);
    int result = 0;
    {
        kxhost::Explorer::Options options;
        if (named_plugins) options.plugins = plugins;
        std::unique_ptr<kxhost::Explorer> host;
        HRESULT hr = kxhost::Explorer::create(options, &host);
        if (FAILED(hr)) {
            std::fprintf(stderr, "qv-explorer: the explorer could not start (0x%08X)\n", static_cast<unsigned>(hr));
            CoUninitialize();
            return 1;
        }
        plat::explorer::HostModel model(*host);
        // On screen the window opens where the user left it and keeps its place for the next
        // start; pictures are made at the first start's placement, whatever the user's is.
        plat::explorer::FramePlacement place =
            on_screen ? plat::explorer::explorer_saved_placement() : plat::explorer::explorer_default_placement();
        if (every_page) {
            place.width = kPicturesWidth;
            place.height = kPicturesHeight;
        }
        HWND frame = plat::explorer::create_explorer_window(&model, "Quorvane Explorer", place.x, place.y, place.width,
                                                            place.height);
        plat::explorer::explorer_set_tree_width(frame, place.tree_width);
        if (on_screen) plat::explorer::explorer_remember_placement(frame);
        model.frame = frame;
        ShowWindow(frame, SW_SHOW);
        plat::user::pump_until_idle();
        if (initialize) {
            for (kxhost::NodeId n = 0; n < host->node_count(); ++n) {
                if (host->node(n).classId != KXS_CLASS_MOTION_BOARD) continue;
                std::int32_t code = 0;
                // A failure is said by the explorer itself; the pictures are written all the same.
                if (FAILED(host->initialize_controller(n, &code)) || code != 0)
                    initialized = false;
                else
                    std::fprintf(stderr, "qv-explorer: %s\n", plat::utf16_to_utf8(host->status_text()).c_str());
            }
            plat::explorer::explorer_refresh_bars(frame);
        }
        if (!select.empty() && !plat::explorer::explorer_select_path(frame, select)) {
            std::fprintf(stderr, "qv-explorer: no node \"%s\"\n", select.c_str());
            result = 1;
        }
        plat::user::pump_until_idle();
        if (on_screen && result == 0) {
            // Said once the page asked for is up and input is taken: a script that drives the
            // window waits for it, as input sent earlier would reach the page shown before.
            if (!select.empty()) std::fprintf(stderr, "qv-explorer: showing \"%s\"\n", select.c_str());
            show_store_notice(frame);
            // The user's session: runs until the main window is closed.
            MSG msg;
            while (IsWindow(frame) && GetMessageA(&msg, nullptr, 0, 0) > 0) {
                if (plat::explorer::explorer_translate_message(frame, &msg)) continue;
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
        }
        if (!png.empty() && result == 0 && every_page) {
            result = write_every_page(*host, frame, png);
        } else if (!png.empty() && result == 0) {
            if (!write_picture(frame, std::filesystem::path(png) / "explorer.png")) result = 1;
            plat::explorer::ExplorerParts parts{};
            plat::explorer::explorer_parts(frame, &parts);
            for (int tab = 0; result == 0 && tab < plat::explorer::tabs_count(parts.tabs); ++tab) {
                plat::explorer::tabs_select(parts.tabs, tab);
                settle();
                if (!write_picture(frame, std::filesystem::path(png) / ("view-" + std::to_string(tab + 1) + ".png")))
                    result = 1;
            }
        }
        if (!host->messages().empty() && every_page) result = 1;  // a plug-in or a control was missing
        if (!initialized) result = 1;
        if (IsWindow(frame)) DestroyWindow(frame);
        plat::user::pump_until_idle();
    }
    CoUninitialize();
    plat::display::use_screen(nullptr);
    return result;
}
