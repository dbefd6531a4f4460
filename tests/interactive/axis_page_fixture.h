// The per-axis item's pages through the explorer host on the default machine, in manual
// time: axis 1 shown on a quiet board, its Main and Advanced pages, and what tests do on a
// page as a person would (typing into a numeric edit, Alt keys through the explorer's
// pre-translation, lists, buttons, the toolbar) and read back (values, lights, texts, a
// picture).
#pragma once

#include <gtest/gtest.h>

#include <strings.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "com/axhost.h"
#include "core/clock.h"
#include "display_fixture.h"
#include "drev_binding.h"
#include "gdi/gdi_testing.h"
#include "items/interactive_commands.h"
#include "kqcontrols.h"
#include "shared/hosted_kq.h"
#include "sim/board.h"
#include "win32/user_testing.h"

namespace qvmcinteractivetest {

class AxisPages : public InteractiveDisplays {
protected:
    void SetUp() override {
        InteractiveDisplays::SetUp();
        if (HasFatalFailure()) return;
        board_ = SimBoard();
        ASSERT_NE(board_, nullptr);
        // Nothing left of an earlier test of the process: no status bits held, an empty
        // return data buffer and error stack, no motion, every axis at 0 and at its full
        // velocity (no override).
        board_->stick_csr_bits(0, 0);
        ASSERT_EQ(qvmcdrev::drev_flush_rdb(1), 0);
        for (int i = 0; i < 64 && !board_->error_stack().empty(); ++i) {
            std::uint16_t command = 0, resource = 0, error = 0;
            qvmcdrev::drev_read_err_msg_rtn(1, &command, &resource, &error);
        }
        // A board still busy with an earlier test's command takes it once that is done.
        for (int axis = 1; axis <= 4; ++axis) {
            std::int32_t status = -1;
            for (int tries = 0; tries < 100 && status != 0; ++tries) {
                plat::Clock::advance(100'000);
                status = qvmcdrev::drev_reset_pos(1, axis, 0, 0, 0xFF);
            }
            ASSERT_EQ(status, 0) << "axis " << axis;
            ASSERT_EQ(qvmcdrev::drev_load_velocity_override(1, axis, 100.0f, 255), 0) << "axis " << axis;
        }
        ASSERT_EQ(qvmcdrev::drev_enable_axis(1, 0, 3, 0x1E), 0);
        axis1_ = Nodes(KXS_CLASS_SERVO_AXIS).at(0);
        ASSERT_NO_FATAL_FAILURE(ShowAxisItem(1));
    }
    // Selects the item of axis `n` (1-based) with every view's display made; its Main page
    // becomes the one the helpers act on.
    void ShowAxisItem(std::size_t n) {
        const std::vector<kxhost::NodeId> axes = Nodes(KXS_CLASS_SERVO_AXIS);
        ASSERT_GE(axes.size(), n);
        shownAxis_ = axes[n - 1];
        displays_ = Show(shownAxis_);
        ASSERT_FALSE(displays_.empty());
        page_ = main_ = State(displays_[0]).page;
        ASSERT_TRUE(IsWindow(page_));
        // The explorer's frame on screen, so that the page is visible and polls.
        ShowWindow(explorer->window(), SW_SHOW);
        MoveWindow(displays_[0], 0, 0, 560, 470, TRUE);
        Pump();
    }
    // Shows the Main (0) or Advanced (1) view: its page becomes the one the helpers act on,
    // with the focus in it as after a click.
    void UseView(std::size_t view) {
        ASSERT_GT(displays_.size(), view);
        ASSERT_EQ(explorer->activate_view(view), S_OK);
        MoveWindow(displays_[view], 0, 0, 600, 470, TRUE);
        page_ = State(displays_[view]).page;
        ASSERT_TRUE(IsWindow(page_));
        SetFocus(GetNextDlgTabItem(page_, nullptr, FALSE));
        Pump();
    }
    void UseMain() { UseView(0); }
    void UseAdvanced() { UseView(1); }

    // Messages through the explorer's keyboard pre-translation, as its message loop does.
    void Pump() {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (explorer->pretranslate(&msg)) continue;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    // Manual time in 100 ms steps, each followed by the messages it caused.
    void Run(int ms) {
        for (int t = 0; t < ms; t += 10) Step(10);
    }
    // One step of manual time. The cycle worker waits on the same clock on its own thread:
    // the step lets it take its turn before the test looks.
    void Step(int ms) {
        plat::Clock::advance(static_cast<plat::Clock::Micros>(ms) * 1000);
        EXPECT_TRUE(display_hooks_->wait_cycle_idle(displays_[0])) << "the cycle worker never parked";
        Pump();
    }
    // The KQ control of host window `id`, read through its own IDispatch (the page's
    // wrappers hold the windows).
    CKqObject Control(int id) {
        return HostedKqControl(page_, id);
    }
    double Value(int id) {
        double v = 0;
        Control(id).GetDouble(kKqNumEditValue, &v);
        return v;
    }
    bool Lit(int id) {
        double v = 0;
        return SUCCEEDED(Control(id).GetDouble(kKqLightValue, &v)) && v != 0;
    }
    // Types `text` into the numeric edit `id` and enters it.
    void Type(int id, const std::string& text) {
        HWND field = nullptr;
        EnumChildWindows(
            GetDlgItem(page_, id),
            [](HWND child, LPARAM out) -> BOOL {
                char cls[32] = {};
                GetClassNameA(child, cls, sizeof cls);
                if (strcasecmp(cls, "edit") != 0) return TRUE;
                *reinterpret_cast<HWND*>(out) = child;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&field));
        ASSERT_NE(field, nullptr);
        SetFocus(field);
        SendMessageA(field, EM_SETSEL, 0, -1);
        for (char c : text) plat::user::tap_key(c == '-' ? VK_OEM_MINUS : static_cast<std::uint32_t>(c));
        plat::user::tap_key(VK_TAB);  // leaving the field enters the text
        Pump();
    }
    void AltKey(char key) {
        plat::user::press_key(VK_MENU, true);
        plat::user::tap_key(static_cast<std::uint32_t>(key));
        plat::user::press_key(VK_MENU, false);
        Pump();
    }
    HRESULT Toolbar(kxhost::NodeId node, const GUID& command) {
        for (const kxhost::MenuEntry& e : explorer->toolbar(node))
            if (!e.separator && e.command.command == command) return explorer->exec(node, e.command);
        ADD_FAILURE() << "no such toolbar button";
        return E_FAIL;
    }
    void Choose(int combo, int index) {
        SendDlgItemMessageA(page_, combo, CB_SETCURSEL, index, 0);
        SendMessageA(page_, WM_COMMAND, MAKEWPARAM(combo, CBN_SELCHANGE), reinterpret_cast<LPARAM>(GetDlgItem(page_, combo)));
        Pump();
    }
    void ClickButton(int id) {
        SendMessageA(page_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(page_, id)));
        Pump();
    }
    std::string Text(int id) {
        char text[128] = {};
        GetDlgItemTextA(page_, id, text, sizeof text);
        return text;
    }
    std::int32_t Position(int axis) {
        std::int32_t p = 0;
        EXPECT_EQ(qvmcdrev::drev_read_pos_rtn(1, axis, &p), 0);
        return p;
    }
    void Picture(const std::string& name) {
        Pump();
        const auto image = plat::gdi::render_window(GetParent(page_));
        const auto dir = std::filesystem::path(::testing::TempDir()) / "interactive_pages";
        std::filesystem::create_directories(dir);
        plat::gdi::write_png(image, (dir / name).string());
        if (const char* keep = std::getenv("QV_PAGE_PNG_DIR")) plat::gdi::write_png(image, std::string(keep) + "/" + name);
    }

    sim::Board* board_ = nullptr;
    kxhost::NodeId axis1_ = 0;
    kxhost::NodeId shownAxis_ = 0;  // the item whose views are shown
    std::vector<HWND> displays_;
    HWND main_ = nullptr;  // the Main page
    HWND page_ = nullptr;  // the page the helpers act on
};

}  // namespace qvmcinteractivetest
