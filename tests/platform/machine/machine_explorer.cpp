// The configuration explorer in a program of its own, as qv-explorer runs it (the shipped
// modules registered on its first start, its main window, headless), with Axis 1 of
// board 1 selected, driven by lines on its standard input for the tests that run it
// beside another program on one machine service:
//
//   wait POSITION   pumps the explorer's messages until Axis 1's Main page has shown the
//                   position for three of its polls, at most 20 s; prints "position SHOWN"
//   move TARGET     types the move's velocity, acceleration, deceleration and target on
//                   the Main page, applies them and starts the move from the toolbar;
//                   prints "started HRESULT"
//   png FILE        writes the main window as a picture; prints "written"
//
// It prints "ready" once the page is shown, and ends at the end of its input.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "com/axhost.h"
#include "explorer/registration.h"
#include "explorer/window/explorer_frame.h"
#include "explorer/window/explorer_host_model.h"
#include "gdi/gdi_testing.h"
#include "win32/modules.h"
#include "win32/user_testing.h"
#include "win32/winuser.h"

namespace {

// The Main page's fields (the interactive plug-in's dialog template).
constexpr int kPosition = 9017, kVelocity = 9008, kAcceleration = 9049, kDeceleration = 9050, kTarget = 9002,
              kApply = 9051;
constexpr DISPID kNumEditValue = 1;

kxhost::Explorer* g_host = nullptr;

void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (g_host->pretranslate(&msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// The page below `root` that holds the position readout.
HWND FindPage(HWND root) {
    for (HWND child = GetWindow(root, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (GetDlgItem(child, kPosition) && GetDlgItem(child, kTarget)) return child;
        if (HWND found = FindPage(child)) return found;
    }
    return nullptr;
}

// The value a hosted numeric edit shows.
bool NumEditValue(HWND page, int id, double* value) {
    IUnknown* control = nullptr;
    if (FAILED(AtlAxGetControl(GetDlgItem(page, id), &control)) || !control) return false;
    IDispatch* dispatch = nullptr;
    control->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
    control->Release();
    if (!dispatch) return false;
    DISPPARAMS none{};
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = dispatch->Invoke(kNumEditValue, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
    dispatch->Release();
    if (FAILED(hr) || result.vt != VT_R8) return false;
    *value = result.dblVal;
    return true;
}

// Types into the numeric edit `id` as a person does, and leaves the field to enter it.
void Type(HWND page, int id, const std::string& text) {
    HWND field = nullptr;
    EnumChildWindows(
        GetDlgItem(page, id),
        [](HWND child, LPARAM out) -> BOOL {
            char cls[32] = {};
            GetClassNameA(child, cls, sizeof cls);
            if (strcasecmp(cls, "edit") != 0) return TRUE;
            *reinterpret_cast<HWND*>(out) = child;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&field));
    if (!field) return;
    SetFocus(field);
    SendMessageA(field, EM_SETSEL, 0, -1);
    for (char c : text) plat::user::tap_key(c == '-' ? VK_OEM_MINUS : static_cast<std::uint32_t>(c));
    plat::user::tap_key(VK_TAB);
    Pump();
}

}  // namespace

int main() {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    CoInitialize(nullptr);
    for (const kxhost::Registration& r :
         kxhost::register_missing(kxhost::plugin_directory(),
                                  {"KqControls", "QVMotionInitControls", "QVMCInteractive.kxx", "QVMCCalibration.kxx"}))
        if (FAILED(r.result)) std::fprintf(stderr, "%s: %s\n", r.module.c_str(), r.message.c_str());
    int result = 0;
    {
        std::unique_ptr<kxhost::Explorer> host;
        if (FAILED(kxhost::Explorer::create({}, &host))) return 1;
        g_host = host.get();
        plat::explorer::HostModel model(*host);
        HWND frame = plat::explorer::create_explorer_window(&model, "Quorvane Explorer", 0, 0, 1000, 700);
        model.frame = frame;
        ShowWindow(frame, SW_SHOW);
        Pump();
        if (!plat::explorer::explorer_select_path(frame, "Board 1/Interactive/Axis 1")) return 1;
        Pump();
        HWND page = FindPage(frame);
        if (!page) return 1;
        kxhost::NodeId axis = 0;
        for (kxhost::NodeId n = 0; n < host->node_count(); ++n)
            if (host->node(n).name == u"Axis 1") axis = n;
        std::printf("ready\n");

        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.rfind("wait ", 0) == 0) {
                const double want = std::atof(line.c_str() + 5);
                double shown = NAN;
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                auto since = until;
                while (std::chrono::steady_clock::now() < until) {
                    Pump();
                    const auto now = std::chrono::steady_clock::now();
                    if (!NumEditValue(page, kPosition, &shown) || shown != want) since = until;
                    else if (since == until) since = now;
                    else if (now - since >= std::chrono::milliseconds(300)) break;  // the page polls every 100 ms
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                std::printf("position %.0f\n", shown);
            } else if (line.rfind("move ", 0) == 0) {
                Type(page, kVelocity, "40000");
                Type(page, kAcceleration, "200000");
                Type(page, kDeceleration, "200000");
                Type(page, kTarget, line.substr(5));
                SendMessageA(page, WM_COMMAND, MAKEWPARAM(kApply, BN_CLICKED),
                             reinterpret_cast<LPARAM>(GetDlgItem(page, kApply)));
                Pump();
                HRESULT hr = E_FAIL;
                for (const kxhost::MenuEntry& e : host->toolbar(axis))
                    if (!e.separator && e.text == u"Start") hr = host->exec(axis, e.command);
                Pump();
                std::printf("started 0x%08X\n", static_cast<unsigned>(hr));
            } else if (line.rfind("png ", 0) == 0) {
                Pump();
                plat::gdi::write_png(plat::gdi::render_window(frame), line.substr(4));
                std::printf("written\n");
            } else {
                result = 2;
                break;
            }
        }
        if (IsWindow(frame)) DestroyWindow(frame);
        Pump();
    }
    CoUninitialize();
    return result;
}
