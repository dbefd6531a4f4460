#include <functional>
#include <memory>

#include "ctl_fixture.h"
#include "display/display.h"
#include "win32/dialogs.h"
#include "win32/ui_testing.h"

namespace {

using plat::user::logged_numbers;

// A screen that is not the headless one: message boxes are shown for the user to answer.
struct RealScreenStandIn : plat::display::HeadlessScreen {};

std::function<void()> g_when_box_owner_disabled;
// A message posted to the box's owner reaches it through the box's own loop: the box is up.
constexpr UINT kBoxIsUp = WM_APP + 1;
std::function<void()> g_when_box_up;

LRESULT CALLBACK box_owner_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_ENABLE && !wparam && g_when_box_owner_disabled) g_when_box_owner_disabled();
    if (msg == kBoxIsUp && g_when_box_up) g_when_box_up();
    if (msg == WM_COMMAND) return ctltest::parent_proc(hwnd, msg, wparam, lparam);  // heard as the parent's
    return DefWindowProcA(hwnd, msg, wparam, lparam);
}

class MessageBoxOnScreenTest : public ctltest::ControlTest {
protected:
    void SetUp() override {
        ctltest::ControlTest::SetUp();
        plat::display::use_screen(std::make_unique<RealScreenStandIn>());
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = box_owner_proc;
        wc.lpszClassName = "QvBoxOwner";
        ASSERT_NE(RegisterClassExA(&wc), 0);
        owner_ = CreateWindowExA(0, "QvBoxOwner", "Owner", WS_POPUP | WS_VISIBLE, 600, 100, 300, 200, nullptr,
                                 nullptr, nullptr, nullptr);
        ASSERT_NE(owner_, nullptr);
    }
    void TearDown() override {
        g_when_box_owner_disabled = nullptr;
        g_when_box_up = nullptr;
        if (IsWindow(owner_)) DestroyWindow(owner_);
        UnregisterClassA("QvBoxOwner", nullptr);
        plat::display::use_screen(nullptr);
        plat::user::reset_answers();
        ctltest::ControlTest::TearDown();
    }
    HWND owner_ = nullptr;
};

TEST_F(MessageBoxOnScreenTest, BlocksOnlyItsOwnerAndAnswersTheButtonPressed) {
    struct Case {
        UINT type;
        std::vector<UINT> keys;
        int answer;
    };
    const Case cases[] = {
        {MB_YESNO, {VK_TAB, VK_RETURN}, IDNO},
        {MB_OKCANCEL | MB_DEFBUTTON2, {VK_RETURN}, IDCANCEL},
        {MB_YESNOCANCEL | MB_ICONQUESTION, {VK_ESCAPE}, IDCANCEL},
        {MB_OK, {VK_ESCAPE}, IDOK},  // Escape answers the only button
        {MB_RETRYCANCEL, {VK_SPACE}, IDRETRY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        SetActiveWindow(owner_);
        plat::user::clear_message_logs();
        g_when_box_owner_disabled = [&] {
            // While the box is up: the pointer over its owner reaches nothing, over another
            // window it reaches that window; the keys go to the box.
            plat::user::log_messages(owner_);
            plat::user::log_messages(parent_);
            plat::user::move_pointer(700, 150);
            plat::user::move_pointer(200, 150);
            for (UINT k : c.keys) plat::user::tap_key(k);
        };
        int answer = MessageBoxA(owner_, "Save the changes to Axis 1?\nThey are lost otherwise.", "Axis 1", c.type);
        g_when_box_owner_disabled = nullptr;
        EXPECT_EQ(answer, c.answer);
        auto owner_seen = logged_numbers(owner_);
        EXPECT_EQ(std::count(owner_seen.begin(), owner_seen.end(), static_cast<UINT>(WM_MOUSEMOVE)), 0);
        auto other_seen = logged_numbers(parent_);
        EXPECT_EQ(std::count(other_seen.begin(), other_seen.end(), static_cast<UINT>(WM_MOUSEMOVE)), 1);
        EXPECT_TRUE(IsWindowEnabled(owner_));
        EXPECT_EQ(GetActiveWindow(), owner_);
        ASSERT_FALSE(plat::user::shown_message_boxes().empty());
        EXPECT_EQ(plat::user::shown_message_boxes().back().answer, c.answer);
    }
}

// A box is as wide as its caption needs, beside the close button, when the caption is
// longer than its text: wider than a box whose text is the caption's words.
TEST_F(MessageBoxOnScreenTest, ABoxIsWideEnoughForItsCaption) {
    const char* caption = "QV-Motion Initialize Stiction Compensation Settings";
    const auto width_of_box = [&](const char* text, const char* title) {
        int width = 0;
        g_when_box_owner_disabled = [&] { PostMessageA(owner_, kBoxIsUp, 0, 0); };
        g_when_box_up = [&] {
            // The box: the top-level window with the caption given.
            for (HWND w = GetWindow(owner_, GW_HWNDFIRST); w; w = GetWindow(w, GW_HWNDNEXT)) {
                char text[128] = {};
                GetWindowTextA(w, text, sizeof text);
                RECT r{};
                if (w != owner_ && std::string(text) == title && GetWindowRect(w, &r)) width = r.right - r.left;
            }
            plat::user::tap_key(VK_RETURN);
        };
        SetActiveWindow(owner_);
        EXPECT_EQ(MessageBoxA(owner_, text, title, MB_OK), IDOK);
        g_when_box_owner_disabled = nullptr;
        g_when_box_up = nullptr;
        return width;
    };
    const int as_text = width_of_box(caption, "Short");
    const int as_caption = width_of_box("Refused.", caption);
    EXPECT_GT(as_text, 0);
    EXPECT_GT(as_caption, as_text);
}

TEST_F(MessageBoxOnScreenTest, TheFocusComesBackToTheControlThatHadItAndTheKeysReachItAgain) {
    HWND apply = CreateWindowExA(0, WC_BUTTONA, "Apply", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON | WS_TABSTOP, 10, 10,
                                 80, 24, owner_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(9051)), nullptr, nullptr);
    ASSERT_NE(apply, nullptr);
    SetActiveWindow(owner_);
    SetFocus(apply);
    g_when_box_owner_disabled = [] { plat::user::tap_key(VK_RETURN); };
    EXPECT_EQ(MessageBoxA(owner_, "The controller is in power up reset state.", "Motion Interactive Error",
                          MB_OK | MB_ICONHAND),
              IDOK);
    g_when_box_owner_disabled = nullptr;
    plat::user::pump_until_idle();
    EXPECT_EQ(GetActiveWindow(), owner_);
    EXPECT_EQ(GetFocus(), apply) << "the button that had the focus has it again";
    EXPECT_EQ(static_cast<plat::display::HeadlessScreen&>(plat::display::screen()).active(),
              reinterpret_cast<plat::display::WindowId>(owner_))
        << "the screen gives the keyboard back to the owner";
    ctltest::heard().clear();
    key(VK_SPACE);
    EXPECT_EQ(commands(), std::vector<UINT>{BN_CLICKED}) << "the space bar presses the button again";
}

}  // namespace
