// Popup menus on a screen that is not the headless one: the user chooses with the pointer
// and the keys. Each test's steps run one by one as the menu loop goes idle.
#include <deque>
#include <functional>
#include <memory>

#include "ctl_fixture.h"
#include "display/display.h"
#include "gdi/gdi_menu.h"
#include "win32/ui_testing.h"
#include "../../support/progress_stand_in.h"

namespace {

using plat::display::Button;

// A screen that is not the headless one: menus are shown for the user to choose from.
struct MenuScreenStandIn : plat::display::HeadlessScreen {};

constexpr UINT kAutoScale = 32784, kVelocity = 32790, kSetRange = 32778, kPosition = 32791, kError = 32792;

std::deque<std::function<void(HWND menu)>>& steps() {
    static std::deque<std::function<void(HWND)>> s;
    return s;
}
std::vector<UINT>& owner_heard() {
    static std::vector<UINT> h;
    return h;
}
// The menu the owner names as the neighbour when asked (WM_NEXTMENU); null: none.
HMENU& owner_next_menu() {
    static HMENU next = nullptr;
    return next;
}

LRESULT CALLBACK menu_owner_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case WM_ENTERMENULOOP:
        case WM_EXITMENULOOP:
        case WM_INITMENUPOPUP:
        case WM_COMMAND:
            owner_heard().push_back(msg);
            if (msg == WM_COMMAND) owner_heard().push_back(LOWORD(wparam));
            return 0;
        case WM_NEXTMENU: {
            // A menu bar's answer: the neighbouring menu, opened by the owner itself.
            owner_heard().push_back(msg);
            owner_heard().push_back(static_cast<UINT>(wparam));
            auto* next = reinterpret_cast<MDINEXTMENU*>(lparam);
            next->hmenuNext = owner_next_menu();
            next->hwndNext = owner_next_menu() ? hwnd : nullptr;
            return 0;
        }
        case WM_ENTERIDLE:
            if (wparam != MSGF_MENU) return 0;
            if (steps().empty()) {
                ADD_FAILURE() << "the menu waits for more than the test gives it";
                ReleaseCapture();  // ends the menu
                return 0;
            }
            {
                auto step = std::move(steps().front());
                steps().pop_front();
                step(reinterpret_cast<HWND>(lparam));
            }
            return 0;
        default:
            return DefWindowProcA(hwnd, msg, wparam, lparam);
    }
}

class MenuOnScreenTest : public ctltest::ControlTest {
protected:
    void SetUp() override {
        ctltest::ControlTest::SetUp();
        plat::display::use_screen(std::make_unique<MenuScreenStandIn>());
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = menu_owner_proc;
        wc.lpszClassName = "QvMenuOwner";
        ASSERT_NE(RegisterClassExA(&wc), 0);
        owner_ = CreateWindowExA(0, "QvMenuOwner", "Misc. Plots", WS_POPUP | WS_VISIBLE, 600, 100, 300, 200, nullptr,
                                 nullptr, nullptr, nullptr);
        ASSERT_NE(owner_, nullptr);
        owner_heard().clear();
        owner_next_menu() = nullptr;
        steps().clear();
        // The graph's menu: commands, a separator, a checked and a grey item and a submenu.
        menu_ = CreatePopupMenu();
        AppendMenuA(menu_, MF_STRING, kAutoScale, "&Auto Scale");
        AppendMenuA(menu_, MF_SEPARATOR, 0, nullptr);
        AppendMenuA(menu_, MF_STRING | MF_CHECKED, kVelocity, "Plot &Velocity");
        AppendMenuA(menu_, MF_STRING | MF_GRAYED, kSetRange, "Set &Range");
        HMENU plot = CreatePopupMenu();
        AppendMenuA(plot, MF_STRING, kPosition, "&Position");
        AppendMenuA(plot, MF_STRING, kError, "Following &Error");
        AppendMenuA(menu_, MF_POPUP, reinterpret_cast<UINT_PTR>(plot), "&Plot");
    }
    void TearDown() override {
        EXPECT_TRUE(steps().empty()) << "steps left";
        steps().clear();
        DestroyMenu(menu_);
        if (IsWindow(owner_)) DestroyWindow(owner_);
        UnregisterClassA("QvMenuOwner", nullptr);
        plat::display::use_screen(nullptr);
        plat::user::reset_answers();
        ctltest::ControlTest::TearDown();
    }

    UINT track(UINT flags = TPM_RETURNCMD | TPM_RIGHTBUTTON) {
        UINT r = static_cast<UINT>(TrackPopupMenu(menu_, flags, 620, 150, 0, owner_, nullptr));
        plat::user::pump_until_idle();
        return r;
    }
    // The screen point in the middle of item `index` of the menu window.
    static POINT item_point(HWND window, const std::vector<plat::user::ShownMenuItem>& items, std::size_t index) {
        HDC dc = GetDC(nullptr);
        plat::gdi::MenuLayout layout = plat::gdi::lay_out_menu(dc, items);
        ReleaseDC(nullptr, dc);
        RECT frame{};
        GetWindowRect(window, &frame);
        const RECT& r = layout.items[index];
        return {frame.left + (r.left + r.right) / 2, frame.top + (r.top + r.bottom) / 2};
    }
    static std::vector<plat::user::ShownMenuItem> items_of(HMENU menu) {
        plat::user::answer_next_menu(0);
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY, 0, 0, 0, nullptr, nullptr);
        return plat::user::shown_menus().back().items;
    }
    static void point_at(POINT p) { plat::user::move_pointer(p.x, p.y); }
    static void keys(std::initializer_list<UINT> vks) {
        for (UINT vk : vks) plat::user::tap_key(vk);
    }

    HWND owner_ = nullptr;
    HMENU menu_ = nullptr;
};

TEST_F(MenuOnScreenTest, ThePointerHighlightsAnItemAndAClickChoosesItAsTheHeadlessPictureShowsIt) {
    auto shown = items_of(menu_);
    plat::gdi::Image headless;
    plat::gdi::Image lit;
    steps().push_back([&](HWND menu) {
        // As first shown, the menu is the picture a headless run records of it.
        headless = plat::gdi::render_window(menu);
        point_at(item_point(menu, shown, 2));
    });
    steps().push_back([&](HWND menu) {
        lit = plat::gdi::render_window(menu);
        point_at(item_point(menu, shown, 0));
        plat::user::click();
    });
    SetActiveWindow(owner_);
    EXPECT_EQ(track(), kAutoScale);
    EXPECT_EQ(headless, plat::gdi::render_menu(plat::user::ShownMenu{owner_, 0, 0, 0, shown, 0}));
    EXPECT_NE(lit, headless) << "the item under the pointer is highlighted";
    EXPECT_EQ(owner_heard(), (std::vector<UINT>{WM_INITMENUPOPUP, WM_ENTERMENULOOP, WM_EXITMENULOOP}));
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(GetActiveWindow(), owner_) << "the menu never takes the activation";
    EXPECT_EQ(plat::user::shown_menus().back().answer, kAutoScale);

    // Without TPM_RETURNCMD the choice comes to the owner as a command.
    owner_heard().clear();
    steps().push_back([&](HWND menu) {
        point_at(item_point(menu, shown, 2));
        plat::user::click();
    });
    EXPECT_EQ(track(TPM_LEFTALIGN), TRUE);
    EXPECT_EQ(owner_heard(), (std::vector<UINT>{WM_INITMENUPOPUP, WM_ENTERMENULOOP, WM_EXITMENULOOP, WM_COMMAND,
                                                kVelocity}));
}

TEST_F(MenuOnScreenTest, KeysMoveThroughTheItemsOpenTheSubmenuAndChoose) {
    SetActiveWindow(owner_);
    // Down to Auto Scale, over the separator to Plot Velocity, the grey Set Range, then
    // the submenu: Right opens it at its first item, Down and Enter choose.
    steps().push_back([](HWND) { keys({VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_RIGHT, VK_DOWN, VK_RETURN}); });
    EXPECT_EQ(track(), kError);
    EXPECT_EQ(owner_heard(), (std::vector<UINT>{WM_INITMENUPOPUP, WM_ENTERMENULOOP, WM_INITMENUPOPUP,
                                                WM_EXITMENULOOP}));

    // Escape closes the submenu, then the menu; Enter on the grey item chooses nothing.
    steps().push_back([](HWND) { keys({VK_UP, VK_RIGHT, VK_ESCAPE, VK_UP, VK_RETURN}); });
    steps().push_back([](HWND) { keys({VK_ESCAPE}); });
    EXPECT_EQ(track(), 0u);
    // The underlined letter chooses.
    steps().push_back([](HWND) { keys({'V'}); });
    EXPECT_EQ(track(), kVelocity);
    EXPECT_EQ(GetFocus(), owner_) << "the keys did not reach the window with the focus";
}

TEST_F(MenuOnScreenTest, LeftOnTheFirstMenuAndRightOnACommandAskTheOwnerForTheNeighbouringMenu) {
    SetActiveWindow(owner_);
    // An owner without a neighbour keeps the menu: Right on Auto Scale and Left on the first
    // menu ask, and Enter then chooses. Right on Plot opens its submenu and asks nothing;
    // Left there closes it.
    steps().push_back([](HWND) { keys({VK_DOWN, VK_RIGHT, VK_LEFT, VK_UP, VK_RIGHT, VK_LEFT, VK_DOWN, VK_RETURN}); });
    EXPECT_EQ(track(), kAutoScale);
    EXPECT_EQ(owner_heard(), (std::vector<UINT>{WM_INITMENUPOPUP, WM_ENTERMENULOOP, WM_NEXTMENU, VK_RIGHT,
                                                WM_NEXTMENU, VK_LEFT, WM_INITMENUPOPUP, WM_EXITMENULOOP}));

    // An owner that names a neighbour (a menu bar going on to its next menu) ends this one
    // with nothing chosen.
    const std::pair<UINT, std::vector<UINT>> asked[] = {{VK_LEFT, {VK_LEFT}}, {VK_RIGHT, {VK_DOWN, VK_RIGHT}}};
    for (const auto& [vk, pressed] : asked) {
        const std::vector<UINT>& strokes = pressed;
        HMENU neighbour = CreatePopupMenu();
        owner_next_menu() = neighbour;
        owner_heard().clear();
        steps().push_back([&strokes](HWND) {
            for (UINT k : strokes) plat::user::tap_key(k);
        });
        EXPECT_EQ(track(), 0u);
        EXPECT_EQ(owner_heard(), (std::vector<UINT>{WM_INITMENUPOPUP, WM_ENTERMENULOOP, WM_NEXTMENU, vk,
                                                    WM_EXITMENULOOP}));
        EXPECT_EQ(GetCapture(), nullptr);
        owner_next_menu() = nullptr;
        DestroyMenu(neighbour);
    }
}

TEST_F(MenuOnScreenTest, APressOutsideDismissesTheMenuAndGoesNoFurtherAndAGreyItemCannotBeChosen) {
    auto shown = items_of(menu_);
    plat::user::log_messages(parent_);
    steps().push_back([&](HWND menu) {
        point_at(item_point(menu, shown, 3));  // Set Range, grey
        plat::user::click();
    });
    steps().push_back([](HWND) {
        plat::user::move_pointer(ctltest::kParentX + 50, ctltest::kParentY + 50);
        plat::user::click();
    });
    EXPECT_EQ(track(), 0u);
    auto seen = plat::user::logged_numbers(parent_);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), static_cast<UINT>(WM_LBUTTONDOWN)), 0)
        << "the press that dismissed the menu reached the window under it";
}

TEST_F(MenuOnScreenTest, TheMenuEndsWhenItsCaptureIsTakenOrItsOwnerGoes) {
    steps().push_back([this](HWND) { SetCapture(parent_); });
    EXPECT_EQ(track(), 0u);
    ReleaseCapture();
    steps().push_back([this](HWND) { DestroyWindow(owner_); });
    EXPECT_EQ(track(), 0u);
    EXPECT_FALSE(IsWindow(owner_));
    EXPECT_EQ(plat::user::live_windows(), windows_before_ + 1) << "only the fixture's window is left";
}

TEST_F(MenuOnScreenTest, AMenuOpenedUnderAnotherThreadsModalWindowTakesTheKeysUntilItCloses) {
    SetActiveWindow(owner_);
    testsupport::ProgressStandIn progress(owner_);
    ASSERT_EQ(GetForegroundWindow(), progress.window());
    // The keys, then a message that wakes the menu's loop even when they went elsewhere, so
    // that a menu left open fails the test (its loop runs out of steps) rather than hangs it.
    const auto typed = [this](std::vector<UINT> vks) {
        return [this, vks](HWND) {
            for (UINT vk : vks) plat::user::tap_key(vk);
            PostMessageA(owner_, WM_NULL, 0, 0);
        };
    };
    // Escape closes the menu and reaches nothing else.
    steps().push_back(typed({VK_ESCAPE}));
    EXPECT_EQ(track(), 0u);
    EXPECT_TRUE(progress.keys().empty()) << "the window under the menu took its Escape";
    // Arrows and Enter choose, and so does an underlined letter.
    steps().push_back(typed({VK_DOWN, VK_DOWN, VK_RETURN}));
    EXPECT_EQ(track(), kVelocity);
    steps().push_back(typed({'A'}));
    EXPECT_EQ(track(), kAutoScale);
    EXPECT_TRUE(progress.keys().empty()) << "the window under the menu took its keys";
    // Closed, the menu gives the keys back.
    EXPECT_EQ(GetForegroundWindow(), progress.window());
    plat::user::tap_key(VK_ESCAPE);
    ASSERT_TRUE(progress.took_keys(1)) << "the key after the menu closed did not reach the window that had the keys";
    EXPECT_EQ(progress.keys(), (std::vector<WPARAM>{VK_ESCAPE}));
}

}  // namespace
