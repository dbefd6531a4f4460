// Context-help hooks on the controls of a page: hovering tells the page which control the
// mouse is over, and the controls go on working.
#include <memory>

#include "window_fixture.h"

namespace {

std::vector<LPARAM>& hovers() {
    static std::vector<LPARAM> h;
    return h;
}

INT_PTR CALLBACK hover_page_proc(HWND, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg != WM_CONTEXT_HELP_HOVER) return FALSE;
    EXPECT_EQ(wparam, 0u);
    hovers().push_back(lparam);
    return TRUE;
}

class ContextHelpTest : public QvWindowTest {
protected:
    void SetUp() override {
        QvWindowTest::SetUp();
        hovers().clear();
        page_ = page(hover_page_proc);
        ASSERT_NE(page_, nullptr);
    }
    // Hooks a window of the page, the page told.
    CqvContextHelpWnd& hook(HWND hwnd, std::int32_t id = 0) {
        hooks_.push_back(std::make_unique<CqvContextHelpWnd>());
        CqvContextHelpWnd& h = *hooks_.back();
        EXPECT_TRUE(h.SubclassWindow(hwnd));
        h.SetNotifyWindow(page_);
        if (id) h.SetControlId(id);
        return h;
    }
    // Moves the mouse onto the window; the hovers that came of it.
    std::vector<LPARAM> hover(HWND hwnd) {
        hovers().clear();
        POINT p = centre(hwnd);
        plat::user::move_pointer(p.x, p.y);
        plat::user::pump_until_idle();
        return hovers();
    }
    void TearDown() override {
        hooks_.clear();
        QvWindowTest::TearDown();
    }

    HWND page_ = nullptr;
    std::vector<std::unique_ptr<CqvContextHelpWnd>> hooks_;
};

TEST_F(ContextHelpTest, HoveringAcrossThePageTellsItEachControlsIdentifierAndTheControlsStillGetTheMouse) {
    // The frame hosts an inner window without an identifier, reported as the frame's.
    HWND frame = GetDlgItem(page_, 405);
    HWND inner = CreateWindowExA(0, "Static", "", WS_CHILD | WS_VISIBLE | SS_NOTIFY, 10, 10, 60, 30, frame, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(inner, nullptr);
    for (int id : {401, 402, 403, 404}) hook(GetDlgItem(page_, id));
    hook(inner, 405);

    for (int id : {401, 402, 403, 404}) {
        HWND control = GetDlgItem(page_, id);
        plat::user::log_messages(control);
        std::vector<LPARAM> seen = hover(control);
        ASSERT_FALSE(seen.empty()) << id;
        EXPECT_EQ(seen.back(), id);
    }
    std::vector<LPARAM> seen = hover(inner);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 405);

    for (int id : {401, 402, 403}) {
        auto numbers = plat::user::logged_numbers(GetDlgItem(page_, id));
        EXPECT_NE(std::find(numbers.begin(), numbers.end(), static_cast<UINT>(WM_MOUSEMOVE)), numbers.end()) << id;
    }
    // A click still works the check box.
    hover(GetDlgItem(page_, 403));
    plat::user::click();
    plat::user::pump_until_idle();
    EXPECT_EQ(IsDlgButtonChecked(page_, 403), static_cast<UINT>(BST_CHECKED));
}

TEST_F(ContextHelpTest, ADestroyedControlsHookLetsGoAndAHookDestroyedFirstGivesTheControlItsProcedureBack) {
    HWND edit = GetDlgItem(page_, 401), button = GetDlgItem(page_, 402);
    const LONG_PTR button_proc = GetWindowLongPtrA(button, GWLP_WNDPROC);
    CqvContextHelpWnd& edit_hook = hook(edit);
    hook(button);
    POINT where = centre(edit);

    ASSERT_TRUE(DestroyWindow(edit));
    EXPECT_EQ(edit_hook.m_hWnd, nullptr);
    hovers().clear();
    plat::user::move_pointer(where.x, where.y);
    plat::user::pump_until_idle();
    EXPECT_EQ(std::count(hovers().begin(), hovers().end(), 401), 0);

    hooks_.pop_back();  // the button's hook, while the button lives
    EXPECT_EQ(GetWindowLongPtrA(button, GWLP_WNDPROC), button_proc);
    EXPECT_TRUE(hover(button).empty());
    SetWindowTextA(button, "Stop");
    char text[16] = {};
    GetWindowTextA(button, text, sizeof text);
    EXPECT_STREQ(text, "Stop");
}

TEST_F(ContextHelpTest, WithoutANotifyWindowOrAnIdentifierAHookStillLetsTheControlAnswer) {
    HWND button = GetDlgItem(page_, 402);
    const LRESULT alone = SendMessageA(button, WM_NCHITTEST, 0, MAKELPARAM(centre(button).x, centre(button).y));
    CqvContextHelpWnd quiet;
    ASSERT_TRUE(quiet.SubclassWindow(button));
    EXPECT_EQ(SendMessageA(button, WM_NCHITTEST, 0, MAKELPARAM(centre(button).x, centre(button).y)), alone);
    EXPECT_TRUE(hovers().empty());
    quiet.UnsubclassWindow();

    // A control with identifier 0 reports 0, and asks again on the next hit test.
    HWND nameless = CreateWindowExA(0, "Button", "?", WS_CHILD | WS_VISIBLE, 20, 110, 40, 20, page_, nullptr,
                                    nullptr, nullptr);
    hook(nameless);
    EXPECT_EQ(hover(nameless), std::vector<LPARAM>{0});
    SetWindowLongPtrA(nameless, GWLP_ID, 77);
    plat::user::move_pointer(0, 0);
    EXPECT_EQ(hover(nameless), std::vector<LPARAM>{77});
}

}  // namespace
