// Board 1's vector-space item through the explorer host with its views' displays made, and
// the two-axis pages driven as a user drives them: list choices, values typed into the
// numeric edits, clicks, Alt keys; what they show read back; pictures when asked for.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "com/axhost.h"
#include "display_fixture.h"
#include "drev_binding.h"
#include "gdi/gdi_testing.h"
#include "interactive_page.h"
#include "items/interactive_commands.h"
#include "items/interactive_notify.h"
#include "kqcontrols.h"
#include "settings/test_api.h"
#include "shared/hosted_kq.h"
#include "win32/ui_testing.h"

namespace qvmcinteractivetest {

class Page2DTest : public InteractiveDisplays {
protected:
    // The board's first vector space, as the library names it.
    static constexpr int32_t kSpaceOne = 0x11;
    // The views of the vector-space item, in the explorer's order.
    enum View : std::size_t { kMainView = 0, kAdvancedView = 1, kPositionPlotView = 2, kMiscPlotsView = 3 };

    // Makes every view's display; `page_` is the Main page, `advanced_` the Advanced page.
    void ShowPages() {
        node_ = Node(KXS_CLASS_VECTOR_SPACE);
        displays_ = Show(node_);
        ASSERT_GT(displays_.size(), static_cast<std::size_t>(kAdvancedView));
        page_ = State(displays_[kMainView]).page;
        advanced_ = State(displays_[kAdvancedView]).page;
        ASSERT_TRUE(IsWindow(page_));
        ASSERT_TRUE(IsWindow(advanced_));
    }
    // The explorer's frame on screen with view `view` active, so that its page is visible.
    void Activate(std::size_t view) {
        ShowWindow(explorer->window(), SW_SHOW);
        ASSERT_EQ(explorer->activate_view(view), S_OK);
        plat::user::pump_until_idle();
    }
    // Nothing left of an earlier test of the process: no status bits held, no reply or
    // error waiting, every axis enabled and at 0, no velocity override on an axis or on
    // the vector space.
    void QuietBoard() {
        board_ = SimBoard();
        ASSERT_NE(board_, nullptr);
        board_->stick_csr_bits(0, 0);
        ASSERT_EQ(qvmcdrev::drev_flush_rdb(1), 0);
        for (int i = 0; i < 64 && !board_->error_stack().empty(); ++i) {
            uint16_t command = 0, resource = 0, error = 0;
            qvmcdrev::drev_read_err_msg_rtn(1, &command, &resource, &error);
        }
        for (int axis = 1; axis <= 4; ++axis) {
            int32_t status = -1;
            for (int tries = 0; tries < 100 && status != 0; ++tries) {
                plat::Clock::advance(100'000);
                status = qvmcdrev::drev_reset_pos(1, axis, 0, 0, 0xFF);
            }
            ASSERT_EQ(status, 0) << "axis " << axis;
            ASSERT_EQ(qvmcdrev::drev_load_velocity_override(1, axis, 100.0f, 0xFF), 0) << "axis " << axis;
        }
        ASSERT_EQ(qvmcdrev::drev_load_velocity_override(1, kSpaceOne, 100.0f, 0xFF), 0);
        ASSERT_EQ(qvmcdrev::drev_enable_axis(1, 0, 3, 0x1E), 0);
        board_->clear_logs();
    }
    // The store's test interface: faults and values put in place, dropped after each test.
    const QvmcInitTestApi* StoreTest() { return store; }
    void TearDown() override {
        if (store) store->clear_faults();
        InteractiveDisplays::TearDown();
    }
    static void Advance(int ms) {
        plat::Clock::advance(static_cast<plat::Clock::Micros>(ms) * 1000);
        plat::user::pump_until_idle();
    }
    HRESULT Exec(const GUID& command) { return explorer->exec(node_, KxCommandId{command, 0}); }

    int Selection(int id, HWND page = nullptr) const {
        return static_cast<int>(SendDlgItemMessageA(page ? page : page_, id, CB_GETCURSEL, 0, 0));
    }
    std::vector<std::string> Entries(int id, HWND page = nullptr) const {
        page = page ? page : page_;
        std::vector<std::string> texts;
        const auto n = static_cast<int>(SendDlgItemMessageA(page, id, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            char text[256] = {};
            SendDlgItemMessageA(page, id, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
            texts.emplace_back(text);
        }
        return texts;
    }
    std::string Text(int id, HWND page = nullptr) const {
        char text[256] = {};
        GetDlgItemTextA(page ? page : page_, id, text, sizeof text);
        return text;
    }
    bool Enabled(int id, HWND page = nullptr) const { return IsWindowEnabled(GetDlgItem(page ? page : page_, id)) != 0; }
    // A choice in a drop list, as the list reports it to the page.
    void Choose(int id, int index, HWND page = nullptr) {
        page = page ? page : page_;
        HWND list = GetDlgItem(page, id);
        SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        SendMessageA(page, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
        plat::user::pump_until_idle();
    }
    // The KQ control hosted by `id` (a numeric edit as a user's typing reaches it, a light).
    CKqObject Edit(int id, HWND page = nullptr) const {
        return HostedKqControl(page ? page : page_, id);
    }
    void Type(int id, double value, HWND page = nullptr) {
        EXPECT_EQ(Edit(id, page).PutDouble(kKqNumEditValue, value), S_OK) << id;
    }
    double Value(int id, HWND page = nullptr) const {
        double v = -1;
        EXPECT_EQ(Edit(id, page).GetDouble(kKqNumEditValue, &v), S_OK) << id;
        return v;
    }
    std::string Format(int id, HWND page = nullptr) const {
        VARIANT v{};
        if (Edit(id, page).Get(kKqNumEditFormat, &v) != S_OK || v.vt != VT_BSTR) return {};
        std::string text;
        for (const OLECHAR* c = v.bstrVal; c && *c; ++c) text += static_cast<char>(*c);
        VariantClear(&v);
        return text;
    }
    bool LightOn(int id, HWND page = nullptr) const {
        double on = 0;
        return Edit(id, page).GetDouble(kKqLightValue, &on) == S_OK && on != 0;
    }
    void Click(int id, HWND page = nullptr) {
        page = page ? page : page_;
        HWND button = GetDlgItem(page, id);
        SendMessageA(page, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
        plat::user::pump_until_idle();
    }
    // Alt and a key, as the explorer hands it to the page.
    void Alt(char key, HWND page = nullptr) {
        page = page ? page : page_;
        MSG msg{};
        msg.hwnd = page;
        msg.message = WM_SYSKEYDOWN;
        msg.wParam = static_cast<WPARAM>(key);
        msg.lParam = 1 << 29;
        SendMessageA(page, CInteractivePage::PretranslateMessageId(), 0, reinterpret_cast<LPARAM>(&msg));
        plat::user::pump_until_idle();
    }
    // Shown on the page (the explorer's window itself need not be on screen).
    bool Shown(int id, HWND page = nullptr) const {
        return (GetWindowLongPtrA(GetDlgItem(page ? page : page_, id), GWL_STYLE) & WS_VISIBLE) != 0;
    }
    std::vector<Notice> Relays(UINT message) const {
        std::vector<Notice> found;
        for (const Notice& n : site->notices)
            if (n.message == message) found.push_back(n);
        return found;
    }

    // The page as it shows in the explorer's window, written as a picture when asked for.
    void Picture(const char* name, HWND page = nullptr) {
        const char* dir = std::getenv("QV_PAGE_PNG_DIR");
        if (!dir) return;
        ShowWindow(explorer->window(), SW_SHOW);
        plat::user::pump_until_idle();
        plat::gdi::write_png(plat::gdi::render_window(page ? page : page_), std::string(dir) + "/" + name + ".png");
    }

    sim::Board* board_ = nullptr;
    kxhost::NodeId node_ = 0;
    std::vector<HWND> displays_;
    HWND page_ = nullptr;
    HWND advanced_ = nullptr;
};

}  // namespace qvmcinteractivetest
