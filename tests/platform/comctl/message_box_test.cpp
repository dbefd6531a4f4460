#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "ctl_fixture.h"
#include "display/display.h"
#include "win32/dialogs.h"
#include "win32/ui_testing.h"
#include "../../support/text_fit.h"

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
    // Shows a box and calls `look` with it while it is up, then answers it with Enter.
    void with_box_up(const char* text, const char* caption, UINT type, const std::function<void(HWND)>& look) {
        g_when_box_owner_disabled = [&] { PostMessageA(owner_, kBoxIsUp, 0, 0); };
        g_when_box_up = [&] {
            // The box: the top-level window with the caption given.
            for (HWND w = GetWindow(owner_, GW_HWNDFIRST); w; w = GetWindow(w, GW_HWNDNEXT)) {
                char title[128] = {};
                GetWindowTextA(w, title, sizeof title);
                if (w != owner_ && std::string(title) == caption) look(w);
            }
            plat::user::tap_key(VK_RETURN);
        };
        SetActiveWindow(owner_);
        MessageBoxA(owner_, text, caption, type);
        g_when_box_owner_disabled = nullptr;
        g_when_box_up = nullptr;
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
        with_box_up(text, title, MB_OK, [&](HWND box) {
            RECT r{};
            if (GetWindowRect(box, &r)) width = r.right - r.left;
        });
        return width;
    };
    const int as_text = width_of_box(caption, "Short");
    const int as_caption = width_of_box("Refused.", caption);
    EXPECT_GT(as_text, 0);
    EXPECT_GT(as_caption, as_text);
}

// What a shown box draws: its icon's place and picture (none: an empty rectangle), its text's
// place, its first button's top, all in the box's own pixels, and the box's picture.
struct BoxLook {
    RECT icon{}, text{};
    int buttons_top = 0;
    bool has_icon = false;
    plat::gdi::Image picture;
};

BoxLook look_of(HWND box) {
    BoxLook out;
    RECT frame{};
    GetWindowRect(box, &frame);
    auto place = [&](HWND child) {
        RECT r{};
        GetWindowRect(child, &r);
        return RECT{r.left - frame.left, r.top - frame.top, r.right - frame.left, r.bottom - frame.top};
    };
    out.buttons_top = frame.bottom - frame.top;
    for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        char cls[32] = {};
        GetClassNameA(c, cls, sizeof cls);
        const auto style = static_cast<DWORD>(GetWindowLongPtrA(c, GWL_STYLE));
        if (std::string(cls) == WC_BUTTONA) {
            out.buttons_top = std::min<int>(out.buttons_top, place(c).top);
        } else if ((style & SS_TYPEMASK) == SS_ICON) {
            out.has_icon = SendMessageA(c, STM_GETICON, 0, 0) != 0;
            out.icon = place(c);
        } else {
            out.text = place(c);
        }
    }
    out.picture = plat::gdi::render_window(box);
    if (const char* dir = std::getenv("QV_PNG_DIR")) {
        char caption[64] = {};
        GetWindowTextA(box, caption, sizeof caption);
        plat::gdi::write_png(out.picture, std::string(dir) + "/box-" + caption + ".png");
    }
    return out;
}

enum class Hue { Red, Yellow, Blue, White, Black, Other };
Hue hue_of(std::uint32_t px) {
    const int r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
    if (r > 180 && g < 80 && b < 80) return Hue::Red;
    if (r > 200 && g > 160 && b < 80) return Hue::Yellow;
    if (b > 150 && r < 100 && g < 140) return Hue::Blue;
    if (r > 240 && g > 240 && b > 240) return Hue::White;
    if (r < 40 && g < 40 && b < 40) return Hue::Black;
    return Hue::Other;
}

// The pixels of each hue inside `area` of the picture.
std::map<Hue, int> hues_in(const plat::gdi::Image& picture, RECT area) {
    std::map<Hue, int> n;
    for (int y = std::max<int>(area.top, 0); y < std::min<int>(area.bottom, picture.height); ++y)
        for (int x = std::max<int>(area.left, 0); x < std::min<int>(area.right, picture.width); ++x)
            ++n[hue_of(picture.at(x, y))];
    return n;
}

// Each icon style draws its own icon at the top left, its text beside it: a red disc with a
// white cross, a yellow triangle with a black "!", a blue disc with a white "i" or "?".
TEST_F(MessageBoxOnScreenTest, EachIconStyleDrawsItsIconBesideTheText) {
    struct Case {
        UINT style;
        const char* caption;
        Hue ground, mark;
    };
    const Case cases[] = {
        {MB_ICONHAND, "Hand", Hue::Red, Hue::White},
        {MB_ICONERROR, "Error", Hue::Red, Hue::White},
        {MB_ICONSTOP, "Stop", Hue::Red, Hue::White},
        {MB_ICONEXCLAMATION, "Exclamation", Hue::Yellow, Hue::Black},
        {MB_ICONWARNING, "Warning", Hue::Yellow, Hue::Black},
        {MB_ICONINFORMATION, "Information", Hue::Blue, Hue::White},
        {MB_ICONASTERISK, "Asterisk", Hue::Blue, Hue::White},
        {MB_ICONQUESTION, "Question", Hue::Blue, Hue::White},
    };
    std::map<UINT, plat::gdi::Image> icons;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        BoxLook look;
        with_box_up("The axis is killed.", c.caption, MB_OK | c.style, [&](HWND box) { look = look_of(box); });
        ASSERT_TRUE(look.has_icon);
        auto hues = hues_in(look.picture, look.icon);
        EXPECT_GT(hues[c.ground], 250) << "the icon's ground";
        EXPECT_GT(hues[c.mark], 15) << "the icon's mark";
        EXPECT_GE(look.text.left, look.icon.right) << "the text stands beside the icon";
        EXPECT_LE(look.icon.bottom, look.buttons_top);
        // Nothing of the icon's colours outside it.
        RECT rest{look.icon.right, 0, look.picture.width, look.picture.height};
        auto outside = hues_in(look.picture, rest);
        EXPECT_EQ(outside[Hue::Red] + outside[Hue::Yellow], 0);
        plat::gdi::Image only;
        only.width = look.icon.right - look.icon.left;
        only.height = look.icon.bottom - look.icon.top;
        for (int y = look.icon.top; y < look.icon.bottom; ++y)
            for (int x = look.icon.left; x < look.icon.right; ++x) only.px.push_back(look.picture.at(x, y));
        icons[c.style & MB_ICONMASK] = only;
    }
    EXPECT_NE(icons[MB_ICONQUESTION], icons[MB_ICONINFORMATION]) << "\"?\" and \"i\" look alike";
}

TEST_F(MessageBoxOnScreenTest, ABoxWithoutAnIconStyleDrawsNoIcon) {
    for (UINT type : {MB_OK, MB_YESNO | MB_DEFBUTTON2, MB_OKCANCEL | 0x50u, MB_OK | MB_ICONMASK}) {
        SCOPED_TRACE(type);
        BoxLook look;
        with_box_up("The axis is killed.", "No icon", type, [&](HWND box) { look = look_of(box); });
        EXPECT_FALSE(look.has_icon);
        auto hues = hues_in(look.picture, RECT{0, 0, look.picture.width, look.picture.height});
        EXPECT_EQ(hues[Hue::Red] + hues[Hue::Yellow], 0);
        EXPECT_LT(look.text.left, 20) << "the text starts at the margin";
    }
}

// A long text wraps within the column beside the icon, and the box is as tall as its lines.
TEST_F(MessageBoxOnScreenTest, ALongTextWrapsBesideTheIcon) {
    const char* text =
        "-70072 (QVMC_boardInPowerUpResetStateError)\nThe DrevMotion controller is in power up reset state.  Please "
        "execute the Clear Power Up Status function or WX before sending any commands to the controller, then try "
        "the move again on the axis chosen.";
    BoxLook look;
    with_box_up(text, "Motion Interactive Error", MB_OK | MB_ICONHAND, [&](HWND box) { look = look_of(box); });
    ASSERT_TRUE(look.has_icon);
    EXPECT_GE(look.text.left, look.icon.right);
    EXPECT_GE(look.text.bottom - look.text.top, 4 * 13) << "four lines or more";
    EXPECT_LE(look.text.bottom, look.buttons_top);
    // The text's dark pixels lie beside the icon, none below it in its column.
    RECT below_icon{0, look.icon.bottom, look.icon.right, look.buttons_top};
    EXPECT_EQ(hues_in(look.picture, below_icon)[Hue::Black], 0);
    EXPECT_GT(hues_in(look.picture, look.text)[Hue::Black], 200) << "the text is drawn";
}

// The buttons follow the text's last drawn line (or the icon, when it is the taller) across
// the box's margins and no more: no empty line between, whatever the text's length, and
// every line shown whole.
TEST_F(MessageBoxOnScreenTest, TheButtonsFollowTheLastLineDrawn) {
    const std::string wrapped =
        "The DrevMotion controller is in power up reset state.  Please execute the Clear Power Up Status function "
        "or WX before sending any commands to the controller, then try the move again on the axis chosen.  The "
        "axis keeps its position while the controller waits.";
    const std::string texts[] = {
        "The axis is killed.",
        "-70072 (QVMC_boardInPowerUpResetStateError)\nThe controller is in power up reset state.",
        "-70072 (QVMC_boardInPowerUpResetStateError)\n" + wrapped,
        "iiii iiii iiii iiii iiii iiii iiii iiii iiii iiii iiii iiii iiii iiii iiii iiii iiii iiii iiii iiii",
    };
    int shown = 0;
    for (UINT icon : {0u, static_cast<UINT>(MB_ICONHAND), static_cast<UINT>(MB_ICONQUESTION)})
        for (const std::string& text : texts) {
            SCOPED_TRACE(testing::Message() << "icon " << icon << ": " << text);
            const std::string caption = "Box " + std::to_string(++shown);
            BoxLook look;
            int margin = 0, line = 0;
            std::vector<std::string> clipped;
            with_box_up(text.c_str(), caption.c_str(), MB_OK | icon, [&](HWND box) {
                look = look_of(box);
                clipped = testsupport::clipped_texts(box);
                RECT units{0, 0, 0, 7};
                MapDialogRect(box, &units);
                margin = units.bottom;
                HDC dc = GetDC(box);
                HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(box, WM_GETFONT, 0, 0)));
                TEXTMETRICA tm{};
                GetTextMetricsA(dc, &tm);
                line = tm.tmHeight;
                SelectObject(dc, old);
                ReleaseDC(box, dc);
            });
            ASSERT_GT(line, 0);
            EXPECT_EQ(clipped, std::vector<std::string>{}) << "every line shows whole";
            // The lowest row of the text's or the icon's ink above the buttons: any pixel
            // not of the box's face.
            const COLORREF face = GetSysColor(COLOR_BTNFACE);
            const std::uint32_t face_px = (GetRValue(face) << 16) | (GetGValue(face) << 8) | GetBValue(face);
            const int left = look.has_icon ? std::min(look.icon.left, look.text.left) : look.text.left;
            int last = -1;
            for (int y = 0; y < look.buttons_top; ++y)
                for (int x = left; x < look.text.right; ++x)
                    if (y > look.text.top - 2 * margin && (look.picture.at(x, y) & 0xFFFFFFu) != face_px) last = y;
            ASSERT_GE(last, 0) << "nothing drawn";
            const int blank = look.buttons_top - last - 1;
            EXPECT_GE(blank, 2 * margin) << "the buttons keep the margins below the text";
            EXPECT_LT(blank, 2 * margin + line / 2) << "an empty line above the buttons";
        }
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
