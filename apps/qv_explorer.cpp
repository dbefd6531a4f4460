// qv-explorer: the configuration explorer on the machine description, with the installed
// plug-ins (the registry's catalogue) or those named by --plugin.
//
//   qv-explorer [--plugin NAME]... [--select PATH] [--png DIR]
//
// --select chooses a node by its path of names ("Board 1/Interactive"); --png writes the
// main window (explorer.png) and each view of the selection (view-N.png) into DIR and
// exits. Without --png the explorer is shown on screen until its main window is closed;
// when there is no display it says so, runs headless and ends once it is idle.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "display/display.h"
#include "explorer/window/explorer_host_model.h"
#include "explorer/window/explorer_panes.h"
#include "gdi/gdi_testing.h"
#include "win32/modules.h"
#include "win32/user_testing.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: qv-explorer [--plugin NAME]... [--select PATH] [--png DIR]\n");
    return 2;
}

bool write_picture(HWND window, const std::filesystem::path& file) {
    if (plat::gdi::write_png(plat::gdi::render_window(window), file.string())) return true;
    std::fprintf(stderr, "qv-explorer: cannot write %s\n", file.string().c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::string select, png;
    std::vector<std::string> plugins;
    bool named_plugins = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--plugin") == 0 && i + 1 < argc) {
            plugins.push_back(argv[++i]);
            named_plugins = true;
        } else if (std::strcmp(argv[i], "--select") == 0 && i + 1 < argc)
            select = argv[++i];
        else if (std::strcmp(argv[i], "--png") == 0 && i + 1 < argc)
            png = argv[++i];
        else
            return usage();
    }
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
        for (const std::string& message : host->messages()) std::fprintf(stderr, "qv-explorer: %s\n", message.c_str());
        plat::explorer::HostModel model(*host);
        HWND frame = plat::explorer::create_explorer_window(&model, "Quorvane Explorer", 40, 40, 800, 560);
        model.frame = frame;
        ShowWindow(frame, SW_SHOW);
        plat::user::pump_until_idle();
        if (!select.empty() && !plat::explorer::explorer_select_path(frame, select)) {
            std::fprintf(stderr, "qv-explorer: no node \"%s\"\n", select.c_str());
            result = 1;
        }
        plat::user::pump_until_idle();
        if (on_screen && result == 0) {
            // The user's session: runs until the main window is closed.
            MSG msg;
            while (IsWindow(frame) && GetMessageA(&msg, nullptr, 0, 0) > 0) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
        }
        if (!png.empty() && result == 0 && !write_picture(frame, std::filesystem::path(png) / "explorer.png")) result = 1;
        plat::explorer::ExplorerParts parts{};
        plat::explorer::explorer_parts(frame, &parts);
        for (int tab = 0; !png.empty() && result == 0 && tab < plat::explorer::tabs_count(parts.tabs); ++tab) {
            plat::explorer::tabs_select(parts.tabs, tab);
            plat::user::pump_until_idle();
            if (!write_picture(frame, std::filesystem::path(png) / ("view-" + std::to_string(tab + 1) + ".png"))) result = 1;
        }
        if (IsWindow(frame)) DestroyWindow(frame);
        plat::user::pump_until_idle();
    }
    CoUninitialize();
    plat::display::use_screen(nullptr);
    return result;
}
