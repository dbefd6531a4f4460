// Start-page windows on the platform's HTML view, the test of whether start pages may be
// shown, and the size grip. The page shown is the framework test plug-in's resource 105.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "../support/saved_picture.h"
#include "core/clock.h"
#include "explorer/html/htmlview.h"
#include "gdi/gdi_testing.h"
#include "kxhello.h"
#include "plugin/framework_plugin.h"
#include "win32/modules.h"
#include "win32/registry.h"
#include "win32/ui_testing.h"
#include "win32/user_testing.h"

namespace {

// Module whose page resource is shown, plus the parent's class and size.
constexpr const char* kHelloPageModule = "KxFrameworkTestPlugin.kxx";
constexpr const char* kHelloParentClass = "KxHelloTestParent";
constexpr int kHelloWidth = 400, kHelloHeight = 300;

// Fixture with a visible 400 by 300 popup parent at (20, 20) in manual time. It also snapshots the
// live windows to check that none are left behind.
class HelloWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // Manual time lets timed retries advance only through Clock::advance.
        plat::Clock::use_manual_time(plat::Clock::now() + 1'000'000);
        GetDesktopWindow();
        // The resource library is loaded and registered with the HTML view before any page is
        // shown.
        resources_ = LoadLibraryA("QvKexRes.dll");
        ASSERT_NE(resources_, nullptr);
        plat::html::add_resource_module("QvKexRes.dll", resources_);
        windows_before_ = plat::user::live_windows();
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DefWindowProcA;
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
        wc.lpszClassName = kHelloParentClass;
        ASSERT_NE(RegisterClassExA(&wc), 0);
        // The pointer is parked at (0, 0), outside the parent at (20, 20), so no hover reaches a
        // page by chance.
        plat::user::move_pointer(0, 0);
        parent_ = CreateWindowExA(0, kHelloParentClass, "", WS_POPUP | WS_VISIBLE, 20, 20, kHelloWidth, kHelloHeight,
                                  nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(parent_, nullptr);
        ASSERT_TRUE(parentWnd_.Attach(parent_));
    }
    void TearDown() override {
        // The CWnd is detached before the window is destroyed. Pumping lets self-deleting pages
        // finish before the windows are counted.
        parentWnd_.Detach();
        if (IsWindow(parent_)) DestroyWindow(parent_);
        plat::user::pump_until_idle();
        plat::user::reset_answers();
        EXPECT_EQ(plat::user::live_windows(), windows_before_) << "windows left";
        EXPECT_TRUE(UnregisterClassA(kHelloParentClass, nullptr));
        plat::html::add_resource_module("QvKexRes.dll", nullptr);
        FreeLibrary(resources_);
        plat::Clock::use_real_time();
    }

    // A page window filling the parent.
    CkxuHelloWnd* MakePage(bool allowScroll) {
        // The page is on the heap and deletes itself when its window is destroyed, so tests
        // destroy its window and never delete it.
        auto* page = new CkxuHelloWnd(allowScroll);
        EXPECT_TRUE(page->Create(&parentWnd_));
        ::MoveWindow(page->GetSafeHwnd(), 0, 0, kHelloWidth, kHelloHeight, TRUE);
        ::ShowWindow(page->GetSafeHwnd(), SW_SHOW);
        return page;
    }
    // Null when no HTML view has been made yet.
    static HWND ViewOf(CkxuHelloWnd* page) { return page->GetHtmlView() ? page->GetHtmlView()->GetSafeHwnd() : nullptr; }
    static SIZE SizeOf(HWND hwnd) {
        RECT r{};
        GetWindowRect(hwnd, &r);
        return SIZE{r.right - r.left, r.bottom - r.top};
    }

    HMODULE resources_ = nullptr;
    HWND parent_ = nullptr;
    CWnd parentWnd_;
    std::size_t windows_before_ = 0;
};

TEST_F(HelloWindow, ShowsTheModulesPageOnceAndAnotherPageInAFreshView) {
    CkxuHelloWnd* page = MakePage(true);
    const bool noScroll = false;
    page->ShowModuleResource(kHelloPageModule, KXFWTEST_PAGE_RESOURCE);
    HWND first = ViewOf(page);
    ASSERT_TRUE(IsWindow(first));
    EXPECT_EQ(plat::html::title(first), "Framework test");
    EXPECT_TRUE(plat::html::silent(first));
    EXPECT_FALSE(plat::html::drop_target(first));
    // The same page again: nothing is loaded, not even the new scroll setting.
    page->ShowModuleResource(kHelloPageModule, KXFWTEST_PAGE_RESOURCE, &noScroll);
    EXPECT_EQ(ViewOf(page), first);
    EXPECT_TRUE(page->GetAllowScroll());
    // Another page of the module: a fresh view.
    page->ShowModuleResource(kHelloPageModule, 106);
    EXPECT_FALSE(IsWindow(first));
    ASSERT_TRUE(IsWindow(ViewOf(page)));
    EXPECT_EQ(plat::html::title(ViewOf(page)), "");
    DestroyWindow(page->GetSafeHwnd());  // the page deletes itself
}

TEST_F(HelloWindow, AModuleThatCannotBeLoadedLeavesThePageEmpty) {
    CkxuHelloWnd* page = MakePage(true);
    page->ShowModuleResource(kHelloPageModule, KXFWTEST_PAGE_RESOURCE);
    // The view stays, but blank, with an empty title and location.
    page->ShowModuleResource("KxNoSuchPageModule.kxx", KXFWTEST_PAGE_RESOURCE);
    ASSERT_TRUE(IsWindow(ViewOf(page)));
    EXPECT_EQ(plat::html::title(ViewOf(page)), "");
    EXPECT_EQ(plat::html::location(ViewOf(page)), "");
    page->ShowModuleResource(nullptr, KXFWTEST_PAGE_RESOURCE);
    DestroyWindow(page->GetSafeHwnd());
}

TEST_F(HelloWindow, ARightClickOnThePageOpensNoMenu) {
    CkxuHelloWnd* page = MakePage(true);
    page->ShowModuleResource(kHelloPageModule, KXFWTEST_PAGE_RESOURCE);
    // Pumped so the document window exists before it is looked up.
    plat::user::pump_until_idle();
    HWND document = plat::html::document_window(ViewOf(page));
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(page->GetHtmlView()->GetContainerWindow(), document);
    POINT at{40, 40};
    ClientToScreen(document, &at);
    plat::user::move_pointer(at.x, at.y);
    plat::user::pump_until_idle();
    // Any menu that did open would be answered at once rather than block. shown_menus() records
    // none for the click or for the direct WM_CONTEXTMENU.
    plat::user::answer_next_menu(0);
    plat::user::click(plat::display::Button::Right);
    plat::user::pump_until_idle();
    EXPECT_TRUE(plat::user::shown_menus().empty());
    EXPECT_EQ(SendMessageA(document, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(document), MAKELPARAM(at.x, at.y)), 0);
    EXPECT_TRUE(plat::user::shown_menus().empty());
    DestroyWindow(page->GetSafeHwnd());
}

TEST_F(HelloWindow, TheViewFillsTheFrameAndWithoutScrollingIsWiderByTheScrollBar) {
    struct Case {
        bool constructed;
        std::optional<bool> shown;  // the setting ShowModuleResource passes, if any
        int extra;
    };
    const int bar = GetSystemMetrics(SM_CXVSCROLL);
    ASSERT_GT(bar, 0);
    // The setting passed to ShowModuleResource overrides the one from construction. The view is
    // wider by one scroll-bar width whenever scrolling ends up off: with a 400-wide parent, the
    // frame is 396 and the view is 396 plus the bar.
    const Case cases[] = {{true, std::nullopt, 0}, {false, std::nullopt, bar}, {true, false, bar}, {false, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.constructed << " " << c.shown.value_or(c.constructed));
        CkxuHelloWnd* page = MakePage(c.constructed);
        const bool setting = c.shown.value_or(false);
        page->ShowModuleResource(kHelloPageModule, KXFWTEST_PAGE_RESOURCE, c.shown ? &setting : nullptr);
        RECT frame{};
        GetWindowRect(page->GetFrameWindow(), &frame);
        MapWindowPoints(nullptr, page->GetSafeHwnd(), reinterpret_cast<POINT*>(&frame), 2);
        // The frame is inset 2 pixels on every side of the page.
        EXPECT_EQ(frame.left, 2);
        EXPECT_EQ(frame.top, 2);
        EXPECT_EQ(frame.right - frame.left, kHelloWidth - 4);
        EXPECT_EQ(frame.bottom - frame.top, kHelloHeight - 4);
        const SIZE view = SizeOf(ViewOf(page));
        EXPECT_EQ(view.cx, kHelloWidth - 4 + c.extra);
        EXPECT_EQ(view.cy, kHelloHeight - 4);
        DestroyWindow(page->GetSafeHwnd());
    }
}

TEST_F(HelloWindow, ABackgroundOfButtonFaceAroundThePage) {
    CkxuHelloWnd* page = MakePage(false);
    page->ShowModuleResource(kHelloPageModule, KXFWTEST_PAGE_RESOURCE);
    plat::user::pump_until_idle();
    const plat::gdi::Image picture = plat::gdi::render_window(page->GetSafeHwnd());
    ASSERT_EQ(picture.width, kHelloWidth);
    EXPECT_FALSE(testsupport::save_picture(picture, "framework_hello_no_scroll.png").empty());
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    // COLORREF keeps red in its low byte, so it is repacked as 0xRRGGBB to compare with the
    // picture's pixels.
    const std::uint32_t faceRgb = (GetRValue(face) << 16) | (GetGValue(face) << 8) | GetBValue(face);
    EXPECT_EQ(picture.at(0, 0), faceRgb);
    EXPECT_EQ(picture.at(kHelloWidth - 1, kHelloHeight / 2), faceRgb);
    // Four pixels in from the right edge is already inside the white page; with scrolling off, the
    // bar lies past the frame.
    EXPECT_EQ(picture.at(kHelloWidth - 4, kHelloHeight / 2), 0xffffffu);  // the page, no scroll bar
    DestroyWindow(page->GetSafeHwnd());
}

TEST_F(HelloWindow, TheMenuReplacementLooksForTheDocumentWindowABoundedNumberOfTimes) {
    // A Static window gives a view with no document window, so every attempt to replace the menu
    // fails.
    auto* view = new CkxuHelloClientWnd;
    ASSERT_TRUE(view->Create(&parentWnd_, 5, "Static"));  // a view with no document window
    HWND hwnd = view->GetSafeHwnd();
    PostMessageA(hwnd, KXU_WM_REPLACE_CONTEXT_MENU, 0, 0);
    plat::user::pump_until_idle();
    // The posted message uses up one try at once; the rest wait on the timer.
    EXPECT_EQ(view->PendingTries(), CkxuHelloClientWnd::kReplaceTries - 1);
    // Each pass moves manual time on by one retry interval. The bound of three times the tries
    // stops the loop if the count never reaches zero.
    for (int i = 0; i < 3 * CkxuHelloClientWnd::kReplaceTries && view->PendingTries() > 0; ++i) {
        plat::Clock::advance(CkxuHelloClientWnd::kReplaceRetryMs * 1000);
        plat::user::pump_until_idle();
    }
    EXPECT_EQ(view->PendingTries(), 0);
    EXPECT_EQ(view->GetContainerWindow(), nullptr);
    DestroyWindow(hwnd);  // the view deletes itself
}

// ---------------------------------------------------------------------------------------
// Availability

constexpr const char* kHelloKexariumKey = "Software\\Quorvane\\Kexarium";
// Registry key whose Version value is read for the browser's version.
constexpr const char* kHelloBrowserKey = "Software\\Microsoft\\Internet Explorer";

// Saves the browser Version value and clears both switches and the version before each test, and
// restores the saved version afterwards.
class HtmlHelpAvailability : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = ReadVersion();
        Clear();
    }
    void TearDown() override {
        Clear();
        if (saved_) SetVersion(saved_->c_str());
    }
    static std::optional<std::string> ReadVersion() {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kHelloBrowserKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
        char text[300] = {};
        // The buffer is zeroed and one byte is held back, so the text always ends in a terminator.
        // A value that does not fit fails the query and gives nullopt.
        DWORD size = sizeof text - 1, type = 0;
        LONG r = RegQueryValueExA(key, "Version", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
        RegCloseKey(key);
        if (r != ERROR_SUCCESS) return std::nullopt;
        return std::string(text);
    }
    static void SetValue(HKEY root, const char* path, const char* name, DWORD type, const void* data, DWORD size) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    static void SetVersion(const char* text) {
        // The size counts the terminating null.
        SetValue(HKEY_LOCAL_MACHINE, kHelloBrowserKey, "Version", REG_SZ, text, DWORD(std::strlen(text) + 1));
    }
    static void SetDisabled(HKEY root, DWORD value) {
        SetValue(root, kHelloKexariumKey, "DisableHTMLHelp", REG_DWORD, &value, sizeof value);
    }
    // Removes DisableHTMLHelp under both roots and the browser Version; keys that do not exist are
    // skipped.
    static void Clear() {
        for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
            HKEY key = nullptr;
            if (RegOpenKeyExA(root, kHelloKexariumKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
                RegDeleteValueA(key, "DisableHTMLHelp");
                RegCloseKey(key);
            }
        }
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kHelloBrowserKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
            RegDeleteValueA(key, "Version");
            RegCloseKey(key);
        }
    }
    std::optional<std::string> saved_;
};

TEST_F(HtmlHelpAvailability, TheSwitchesAndTheBrowsersMajorVersionDecide) {
    struct Case {
        const char* name;
        std::optional<DWORD> machine, user;  // "DisableHTMLHelp"
        const char* version;                 // "Version", or none
        bool available;
    };
    // A switch at 1 under either root disables the help; at 0 it does not. Otherwise the version's
    // leading number must be at least 5, and a missing or non-numeric version counts as
    // unavailable.
    const Case cases[] = {
        {"disabled for the user only", std::nullopt, 1, "6.0.2900", false},
        {"disabled for the machine", 1, std::nullopt, "6.0.2900", false},
        {"switches at zero", 0, 0, "6.0.2900", true},
        {"version 4", std::nullopt, std::nullopt, "4.72.3110", false},
        {"version 5", std::nullopt, std::nullopt, "5.00.2920", true},
        {"version 11", std::nullopt, std::nullopt, "11", true},
        {"no version", std::nullopt, std::nullopt, nullptr, false},
        {"a version with no number", std::nullopt, std::nullopt, "beta", false},
        {"version 0", std::nullopt, std::nullopt, "0.9", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clear();
        if (c.machine) SetDisabled(HKEY_LOCAL_MACHINE, *c.machine);
        if (c.user) SetDisabled(HKEY_CURRENT_USER, *c.user);
        if (c.version) SetVersion(c.version);
        EXPECT_EQ(KxReadHtmlHelpAvailability(), c.available);
    }
}

TEST_F(HtmlHelpAvailability, AVersionStringLongerThanItsBufferIsReadSafely) {
    std::string longVersion = "7" + std::string(400, '0');
    SetVersion(longVersion.c_str());
    EXPECT_FALSE(KxReadHtmlHelpAvailability());  // the value does not fit: as if missing
    // Two characters plus 250 digits fit, and the major number is 5.
    SetVersion(("5." + std::string(250, '1')).c_str());
    EXPECT_TRUE(KxReadHtmlHelpAvailability());
}

// Whatever the first call answered, the switch and version are then flipped to the opposite
// answer. The same result still comes back, so the first answer is kept.
TEST_F(HtmlHelpAvailability, TheAnswerIsKeptForTheModulesLife) {
    SetVersion("6.0");
    const bool first = IsHtmlHelpAvailable();
    SetDisabled(HKEY_CURRENT_USER, first ? 1 : 0);
    SetVersion(first ? "3.0" : "6.0");
    EXPECT_EQ(IsHtmlHelpAvailable(), first);
}

// ---------------------------------------------------------------------------------------
// The size grip

TEST_F(HelloWindow, TheSizeGripPaintsThreeGroupsOfDiagonalLinesAndShowsTheSizingCursor) {
    CkxuSizeBox grip;
    // Created with id 9, the grip sits in the parent's bottom-right corner: 20 + 400 across and 20
    // + 300 down.
    ASSERT_TRUE(grip.Create(&parentWnd_, 9));
    RECT r{};
    GetWindowRect(grip.GetSafeHwnd(), &r);
    EXPECT_EQ(r.right, 20 + kHelloWidth);  // in the parent's bottom-right corner
    EXPECT_EQ(r.bottom, 20 + kHelloHeight);
    // A 30-pixel grip: step 10.
    const int side = 30;
    ::MoveWindow(grip.GetSafeHwnd(), 0, 0, side, side, TRUE);
    plat::user::pump_until_idle();
    const plat::gdi::Image picture = plat::gdi::render_window(grip.GetSafeHwnd());
    ASSERT_EQ(picture.width, side);
    EXPECT_FALSE(testsupport::save_picture(picture, "framework_size_grip.png").empty());
    auto rgb = [](int index) {
        const COLORREF c = GetSysColor(index);
        return std::uint32_t((GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c));
    };
    const std::uint32_t face = rgb(COLOR_BTNFACE), light = rgb(COLOR_BTNHIGHLIGHT), dark = rgb(COLOR_BTNSHADOW);
    ASSERT_NE(light, dark);
    // Along row 25: each group is a highlight pixel, then two shadow pixels, on face.
    const int y = 25;
    const struct {
        int x;
        std::uint32_t colour;
    } row[] = {{4, face},   {5, light},  {6, dark},   {7, dark},   {8, face},  {14, face}, {15, light},
               {16, dark}, {17, dark},  {18, face},  {24, face},  {25, light}, {26, dark}, {27, dark}, {28, face}};
    for (const auto& p : row) EXPECT_EQ(picture.at(p.x, y), p.colour) << "x " << p.x;
    // Each line runs from the bottom-left to the top-right of its group.
    EXPECT_EQ(picture.at(29, 1), light);
    EXPECT_EQ(picture.at(29, 11), light);
    EXPECT_EQ(picture.at(29, 21), light);
    EXPECT_EQ(picture.at(0, 0), face);

    // The cursor is cleared first, so the check below shows that the grip itself set the diagonal
    // sizing cursor. A TRUE result means the message was handled.
    SetCursor(nullptr);
    EXPECT_TRUE(SendMessageA(grip.GetSafeHwnd(), WM_SETCURSOR, reinterpret_cast<WPARAM>(grip.GetSafeHwnd()),
                             MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)));
    EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_SIZENWSE));
    grip.DestroyWindow();
}

}  // namespace
