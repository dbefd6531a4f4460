// The plug-in's small dialogs from the module's own resources, over a machine of two
// simulated boards (board 1 a PCI-H594 in its power-up state, board 2 an older PCI-H574)
// reached through the motion library's binding, with the settings store in memory and the
// KQ controls registered, in manual time. A test acts on a modal dialog from the shown-dialog
// hook, with synthesised clicks and keys.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "com/atl/atlctl.h"
#include "com/ole.h"
#include "comctl/commctrl.h"
#include "core/clock.h"
#include "drev_binding.h"
#include "gdi/gdi_testing.h"
#include "kernel/kernel.h"
#include "mfc/afxwin.h"
#include "settings/binding.h"
#include "settings/test_api.h"
#include "shown_dialog.h"
#include "sim/board.h"
#include "win32/modules.h"
#include "win32/ui_testing.h"
#include "win32/user_testing.h"

// Rectangles compared and shown whole.
inline bool operator==(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline void PrintTo(const RECT& r, std::ostream* os) {
    *os << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}

namespace qvmcdialogtest {

inline constexpr std::int32_t kCurrentBoard = 1;
inline constexpr std::int32_t kOlderBoard = 2;

class DialogTest : public ::testing::Test {
protected:
    using Journal = std::vector<std::string>;

    void SetUp() override {
        plat::Clock::use_manual_time(StartOfTest());
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        store_module_ = LoadLibraryA("QVMCInit.dll");
        ASSERT_NE(store_module_, nullptr);
        auto get =
            reinterpret_cast<const QvmcInitTestApi* (*)(void)>(GetProcAddress(store_module_, "qvmcInitTestInterface"));
        ASSERT_NE(get, nullptr);
        store = get();
        ASSERT_EQ(store->use_database(":memory:"), QVMCINIT_OK);
        store->clear_faults();
        store->journal_clear();

        ASSERT_NO_FATAL_FAILURE(StartMachine());
        ASSERT_NO_FATAL_FAILURE(QuietBoard());

        InitCommonControls();
        GetDesktopWindow();
        ASSERT_TRUE(AtlAxWinInit());
        kq_module_ = LoadLibraryA("KqControls");
        ASSERT_NE(kq_module_, nullptr);
        ASSERT_EQ(reinterpret_cast<HRESULT (*)()>(GetProcAddress(kq_module_, "DllRegisterServer"))(), S_OK);
        plugin_ = LoadLibraryA("QVMCInteractive.kxx");
        ASSERT_NE(plugin_, nullptr) << plat::last_load_error();
        resources_before_ = AfxGetResourceHandle();
        AfxSetResourceHandle(plugin_);

        windows_before_ = plat::user::live_windows();
    }

    void TearDown() override {
        CShownDialog::SetShownHook(nullptr);
        plat::user::pump_until_idle();
        plat::user::reset_answers();
        EXPECT_EQ(plat::user::live_windows(), windows_before_) << "windows left";
        AfxSetResourceHandle(resources_before_);
        if (store) {
            store->clear_faults();
            qvmcinit::release();
        }
        if (plugin_) FreeLibrary(plugin_);
        if (kq_module_) {
            EXPECT_EQ(reinterpret_cast<HRESULT (*)()>(GetProcAddress(kq_module_, "DllUnregisterServer"))(), S_OK);
            FreeLibrary(kq_module_);
        }
        if (store_module_) FreeLibrary(store_module_);
        CoFreeUnusedLibraries();
        CoUninitialize();
        LastTestEnd() = plat::Clock::now();
        plat::Clock::use_real_time();
    }

    // Between tests the clock follows the wall clock, which must not reach into the next
    // test: it starts on the second whole second after the previous test's end, so that the
    // simulated boards (the same machine for every test) have moved on by the same time and
    // meet it at the same phase of their servo ticks and recording samples, however long the
    // gap between the tests took. A gap longer than that moves the start to the second whole
    // second after the reading.
    static plat::Clock::Micros StartOfTest() {
        constexpr plat::Clock::Micros kSecond = 1'000'000;
        const plat::Clock::Micros now = plat::Clock::now();
        const plat::Clock::Micros after = LastTestEnd() != 0 && LastTestEnd() < now ? LastTestEnd() : now;
        const plat::Clock::Micros start = (after / kSecond + 2) * kSecond;
        return start > now ? start : (now / kSecond + 2) * kSecond;
    }
    static plat::Clock::Micros& LastTestEnd() {
        static plat::Clock::Micros end = 0;
        return end;
    }

    // The machine of this test binary, started once for the process before the motion
    // library first looks for boards.
    static void StartMachine() {
        if (plat::kernel::running()) return;
        plat::kernel::MachineDescription machine;
        std::string error;
        ASSERT_TRUE(plat::kernel::parse_machine(R"({"boards": [
            {"board": 1, "model": "pci-h594", "params": {"type": 28, "axes": 4}},
            {"board": 2, "model": "pci-h574", "description": "PCI-H574",
             "params": {"mem0": "0xFEBFD000", "mem1": "0xFD000000"}}]})",
                                                &machine, &error))
            << error;
        plat::kernel::start(machine);
        ASSERT_EQ(qvmcdrev::drev_refresh_resourcelist(), 0);
    }
    // Board 1 with nothing left of an earlier test: no scripted status bits, an empty error
    // stack and return data buffer.
    static void QuietBoard() {
        sim::Board* board = Board(kCurrentBoard);
        ASSERT_NE(board, nullptr);
        board->stick_csr_bits(0, 0);
        ASSERT_EQ(qvmcdrev::drev_flush_rdb(kCurrentBoard), 0);
        for (int i = 0; i < 64 && !board->error_stack().empty(); ++i) {
            std::uint16_t command = 0, resource = 0, error = 0;
            qvmcdrev::drev_read_err_msg_rtn(kCurrentBoard, &command, &resource, &error);
        }
        ASSERT_TRUE(board->error_stack().empty());
    }

    static sim::Board* Board(std::uint32_t number) {
        return dynamic_cast<sim::Board*>(plat::kernel::pnp::model(number));
    }

    // Runs `act` inside the dialog's modal loop once it is shown.
    static void WhenShown(std::function<void(CDialog&)> act) {
        CShownDialog::SetShownHook([act = std::move(act)](CDialog& dialog) {
            CShownDialog::SetShownHook(nullptr);
            ShownDialog() = dialog.m_hWnd;
            act(dialog);
            ShownDialog() = nullptr;
            // A dialog the test left open would wait for input for ever.
            if (IsWindowVisible(dialog.m_hWnd)) {
                ADD_FAILURE() << "the dialog is still open";
                dialog.EndDialog(-2);
            }
        });
    }

    // The modal dialog being acted on: its keys go through the dialog manager, as its own
    // modal loop would send them.
    static HWND& ShownDialog() {
        static HWND dialog = nullptr;
        return dialog;
    }
    static void Pump() {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            HWND dialog = ShownDialog();
            if (dialog && IsWindow(dialog) && IsDialogMessageA(dialog, &msg)) continue;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }

    // A press and release of the left button over the middle of `window`, then the
    // messages it causes.
    static void Click(HWND window, bool twice = false) {
        RECT r{};
        GetWindowRect(window, &r);
        plat::user::move_pointer((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        Pump();
        for (int i = 0; i < (twice ? 2 : 1); ++i) {
            plat::user::click();
            Pump();
        }
    }
    static void ClickAt(HWND window, POINT client) {
        ClientToScreen(window, &client);
        plat::user::move_pointer(client.x, client.y);
        Pump();
        plat::user::click();
        Pump();
    }
    // The left button pressed over the middle of `window` (or near its bottom-right corner),
    // moved by (dx, dy) and released.
    static void Drag(HWND window, int dx, int dy, bool from_corner = false) {
        RECT r{};
        GetWindowRect(window, &r);
        const int x = from_corner ? r.right - 2 : (r.left + r.right) / 2;
        const int y = from_corner ? r.bottom - 2 : (r.top + r.bottom) / 2;
        // Arriving from elsewhere: the window under the pointer is found afresh.
        plat::user::move_pointer(x - 1, y - 1);
        Pump();
        plat::user::move_pointer(x, y);
        Pump();
        plat::user::press_button(plat::display::Button::Left, true);
        Pump();
        plat::user::move_pointer(x + dx, y + dy);
        Pump();
        plat::user::press_button(plat::display::Button::Left, false);
        Pump();
    }
    static void Key(std::uint32_t vk) {
        plat::user::tap_key(vk);
        Pump();
    }
    static void Type(const std::string& text) {
        for (char c : text) {
            const std::uint32_t vk = c == '.' ? VK_OEM_PERIOD : c == '-' ? VK_OEM_MINUS : static_cast<std::uint32_t>(c);
            plat::user::tap_key(vk);
        }
        Pump();
    }

    // Saves a rendering of `window` under interactive_dialogs/ in the test's temporary
    // directory, to look at.
    static plat::gdi::Image Picture(HWND window, const std::string& name) {
        Pump();
        plat::gdi::Image image = plat::gdi::render_window(window);
        const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "interactive_dialogs";
        std::filesystem::create_directories(dir);
        plat::gdi::write_png(image, (dir / name).string());
        return image;
    }

    Journal journal() const {
        Journal lines;
        for (std::uint32_t i = 0; i < store->journal_size(); ++i) {
            char line[200];
            store->journal_line(i, line, sizeof line);
            lines.push_back(line);
        }
        return lines;
    }

    const QvmcInitTestApi* store = nullptr;

private:
    HMODULE store_module_ = nullptr;
    HMODULE kq_module_ = nullptr;
    HMODULE plugin_ = nullptr;
    HINSTANCE resources_before_ = nullptr;
    std::size_t windows_before_ = 0;
};

// Text and image of every row of a list view.
struct ListRow {
    std::string text;
    int image;
    bool operator==(const ListRow&) const = default;
};
inline void PrintTo(const ListRow& row, std::ostream* os) { *os << row.image << ":\"" << row.text << "\""; }

inline std::vector<ListRow> ListRows(HWND list) {
    std::vector<ListRow> rows;
    const int n = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        char text[512] = {};
        LVITEMA item{};
        item.mask = LVIF_TEXT | LVIF_IMAGE;
        item.iItem = i;
        item.pszText = text;
        item.cchTextMax = sizeof text;
        SendMessageA(list, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
        rows.push_back({text, item.iImage});
    }
    return rows;
}

}  // namespace qvmcdialogtest
