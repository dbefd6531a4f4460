/*
 * Drives a live HTML view window inside a popup parent through simulated user input. It loads
 * pages from a test resource module, renders the window to an image, clicks elements by their
 * layout rectangles, scrolls, opens the browser menu and reads the page's log. The fixture
 * registers the shared resource module and binds a recording command target to the configuration
 * object's class. It also counts windows and handles first, so TearDown can show nothing was left
 * behind. Each input step is followed by pumping messages until idle, so its effects are done
 * before the checks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../../../support/reference_picture.h"
#include "comctl/winctrl.h"
#include "core/clock.h"
#include "explorer/html/htmlview.h"
#include "gdi/gdi_testing.h"
#include "gdi/wingdi.h"
#include "win32/handles.h"
#include "win32/modules.h"
#include "win32/ui_testing.h"
#include "win32/user_testing.h"
#include "test_paths.h"

namespace {

constexpr const char* kHtmlTestParentClass = "QvHtmlTestParent";
constexpr int kHtmlParentX = 50, kHtmlParentY = 40;
// The explorer's scriptable configuration object, which start pages embed.
constexpr GUID kConfigurationClass = {0x7CD1CA7B, 0xFEAE, 0x452B, {0xA6, 0x13, 0x1C, 0xF4, 0xF1, 0xE3, 0xC4, 0x2C}};
constexpr GUID kApplyCommand = {0xB3466E54, 0x84DF, 0x4145, {0x9C, 0x04, 0x8D, 0xC2, 0x57, 0x5E, 0x75, 0x1A}};

// Stands in for the host's command handler: records each command GUID and number it is invoked
// with, and returns answer so a test can make commands fail.
struct RecordingTarget final : plat::html::CommandTarget {
    struct Call {
        GUID command;
        std::int32_t value;
    };
    std::vector<Call> calls;
    HRESULT answer = S_OK;
    HRESULT InvokeCommand(const GUID& command, std::int32_t value) override {
        calls.push_back({command, value});
        return answer;
    }
};

// A right-button swallower, as a host puts on the document window to keep the browser's
// menu away.
WNDPROC g_document_original = nullptr;
// Returns 0 for every right-button and context-menu message, so the document window's own
// procedure never sees them; everything else goes to the saved procedure.
LRESULT CALLBACK swallow_right_button(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_RBUTTONDOWN || m == WM_RBUTTONUP || m == WM_RBUTTONDBLCLK || m == WM_CONTEXTMENU) return 0;
    return CallWindowProcA(g_document_original, h, m, w, l);
}

// Script log lines are matched by substring, since they carry more text than the tests check.
bool has_line_with(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

class HtmlViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::Clock::use_manual_time(10'000'000);
        GetDesktopWindow();
        page_module_ = LoadLibraryA("QvHtmlTestPage");
        res_module_ = LoadLibraryA("QvKexRes");
        ASSERT_NE(page_module_, nullptr) << plat::last_load_error();
        ASSERT_NE(res_module_, nullptr) << plat::last_load_error();
        plat::html::add_resource_module("QvKexRes.dll", res_module_);
        // Counted after the libraries load and before any window exists, so TearDown compares only
        // what the test itself creates.
        handles_before_ = plat::handles().size();
        windows_before_ = plat::user::live_windows();
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DefWindowProcA;
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
        wc.lpszClassName = kHtmlTestParentClass;
        ASSERT_NE(RegisterClassExA(&wc), 0);
        // The pointer starts at the screen origin, outside the parent placed at (50, 40), so no
        // element begins under it.
        plat::user::move_pointer(0, 0);
        parent_ = CreateWindowExA(0, kHtmlTestParentClass, "", WS_POPUP | WS_VISIBLE, kHtmlParentX, kHtmlParentY, 480,
                                  360, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(parent_, nullptr);
        // The view fills the parent's 480 by 360 client area.
        view_ = CreateWindowExA(0, HTMLVIEW_CLASSA, "", WS_CHILD | WS_VISIBLE, 0, 0, 480, 360, parent_, nullptr,
                                nullptr, nullptr);
        ASSERT_NE(view_, nullptr);
        // Commands the page runs on objects of the configuration class reach target_.
        plat::html::set_command_target(view_, kConfigurationClass, &target_);
        plat::user::pump_until_idle();
    }
    void TearDown() override {
        // Destroying the parent takes the view and its inner windows with it; the pump lets that
        // finish before the counts are compared.
        if (IsWindow(parent_)) DestroyWindow(parent_);
        plat::user::pump_until_idle();
        plat::user::reset_answers();
        EXPECT_EQ(plat::user::live_windows(), windows_before_) << "windows left";
        EXPECT_EQ(plat::handles().size(), handles_before_) << "handles left";
        EXPECT_TRUE(UnregisterClassA(kHtmlTestParentClass, nullptr));
        // The registration is cleared before the library is freed, so the registry holds no handle
        // to an unloaded module.
        plat::html::add_resource_module("QvKexRes.dll", nullptr);
        FreeLibrary(res_module_);
        FreeLibrary(page_module_);
    }

    // A click at a point of the document window's client area.
    void click_document(POINT at, plat::display::Button b = plat::display::Button::Left) {
        // Points are in the document window's client coordinates, the same ones element_rect
        // reports, so clicks follow a scrolled page.
        HWND doc = plat::html::document_window(view_);
        ClientToScreen(doc, &at);
        plat::user::move_pointer(at.x, at.y);
        // Pumping between the move and the click lets the view handle the pointer's arrival before
        // the button goes down.
        plat::user::pump_until_idle();
        plat::user::click(b);
        plat::user::pump_until_idle();
    }
    void click_element(const char* id) {
        RECT r{};
        ASSERT_TRUE(plat::html::element_rect(view_, id, &r)) << id;
        // Clicks the centre of the element's rectangle; element_rect fails for an element not
        // shown, which ends the test.
        click_document({(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    }
    plat::gdi::Image rendered() { return plat::gdi::render_window(parent_); }

    HMODULE page_module_ = nullptr, res_module_ = nullptr;
    HWND parent_ = nullptr, view_ = nullptr;
    RecordingTarget target_;
    std::size_t handles_before_ = 0, windows_before_ = 0;
};

// Walks first children from the view: embedding window, document-object window, document window.
// Then it checks that resizing the view resizes the innermost one.
TEST_F(HtmlViewTest, TheDocumentWindowLiesThreeLevelsBelowTheViewAndFillsIt) {
    HWND level = view_;
    const char* const classes[] = {HTMLVIEW_EMBEDDING_CLASSA, HTMLVIEW_DOCOBJECT_CLASSA, HTMLVIEW_DOCUMENT_CLASSA};
    for (const char* cls : classes) {
        level = GetWindow(level, GW_CHILD);
        ASSERT_NE(level, nullptr) << cls;
        char name[64] = {};
        GetClassNameA(level, name, sizeof name);
        EXPECT_STREQ(name, cls);
    }
    EXPECT_EQ(level, plat::html::document_window(view_));
    // A window that is not a view has no document window.
    EXPECT_EQ(plat::html::document_window(parent_), nullptr);

    SetWindowPos(view_, nullptr, 0, 0, 300, 200, SWP_NOZORDER);
    RECT r{};
    GetWindowRect(level, &r);
    EXPECT_EQ(r.right - r.left, 300);
    EXPECT_EQ(r.bottom - r.top, 200);
}

TEST_F(HtmlViewTest, RecordsTheSilentAndDropTargetSwitches) {
    EXPECT_FALSE(plat::html::silent(view_));
    EXPECT_TRUE(plat::html::drop_target(view_));
    plat::html::set_silent(view_, true);
    plat::html::set_drop_target(view_, false);
    EXPECT_TRUE(plat::html::silent(view_));
    EXPECT_FALSE(plat::html::drop_target(view_));
    // Not a view: nothing recorded, nothing answered.
    plat::html::set_silent(parent_, true);
    EXPECT_FALSE(plat::html::silent(parent_));
}

TEST_F(HtmlViewTest, AStartPageRendersWithItsStyleSheetAndPictures) {
    ASSERT_TRUE(plat::html::load_resource(view_, page_module_, 105));
    EXPECT_EQ(plat::html::title(view_), "Quorvane");
    EXPECT_EQ(plat::html::location(view_), "res://QvHtmlTestPage.dll/105");
    plat::gdi::Image image = rendered();
    // The picture is written to the test temporary folder only for inspection; the pixel counts
    // and the reference comparison decide the test.
    plat::gdi::write_png(image, (std::filesystem::path(::testing::TempDir()) / "html_start_page.png").string());
    // The style sheet's heading colour and rule, and every picture found.
    auto count = [&](std::uint32_t colour) { return std::count(image.px.begin(), image.px.end(), colour); };
    EXPECT_GT(count(0x1E466Cu), 200) << "heading and titles in the style's colour";
    EXPECT_GT(count(0x808080u), 300) << "the rule";
    // gtest streams the message only when the check fails, so front() is read only when the log
    // has a line.
    EXPECT_TRUE(plat::html::script_log(view_).empty()) << plat::html::script_log(view_).front();
    testsupport::expect_matches_reference(image, kHtmlReferenceDir, "start_page.png");
}

TEST_F(HtmlViewTest, ClickingTheButtonRunsItsCommandWithTheParsedGuidAndNumber) {
    ASSERT_TRUE(plat::html::load_resource(view_, page_module_, 105));
    click_element("APPLY");
    ASSERT_EQ(target_.calls.size(), 1u);
    EXPECT_TRUE(IsEqualGUID(target_.calls[0].command, kApplyCommand));
    // The button's number parses to 0.
    EXPECT_EQ(target_.calls[0].value, 0);

    // A failing command is logged; without a target for the class nothing runs.
    target_.answer = E_FAIL;
    click_element("APPLY");
    EXPECT_TRUE(has_line_with(plat::html::script_log(view_), "failed with 0x80004005"));
    plat::html::set_command_target(view_, kConfigurationClass, nullptr);
    click_element("APPLY");
    // Still two: the failing call was made and counted, the untargeted one was not.
    EXPECT_EQ(target_.calls.size(), 2u);
    EXPECT_TRUE(has_line_with(plat::html::script_log(view_), "no command target for object \"KxConfiguration1\""));

    // A press on the button released elsewhere is no click.
    plat::html::set_command_target(view_, kConfigurationClass, &target_);
    RECT r{};
    ASSERT_TRUE(plat::html::element_rect(view_, "APPLY", &r));
    HWND doc = plat::html::document_window(view_);
    POINT on{(r.left + r.right) / 2, (r.top + r.bottom) / 2}, off{5, 5};
    ClientToScreen(doc, &on);
    ClientToScreen(doc, &off);
    plat::user::move_pointer(on.x, on.y);
    plat::user::press_button(plat::display::Button::Left, true);
    plat::user::move_pointer(off.x, off.y);
    // The release happens away from the button, so no command runs.
    plat::user::press_button(plat::display::Button::Left, false);
    plat::user::pump_until_idle();
    EXPECT_EQ(target_.calls.size(), 2u);
}

TEST_F(HtmlViewTest, APageTallerThanTheViewScrollsAndClicksFollowTheScrolledPage) {
    // Only 120 pixels tall, so the start page overflows and the APPLY button starts below the
    // visible part.
    SetWindowPos(view_, nullptr, 0, 0, 300, 120, SWP_NOZORDER);
    ASSERT_TRUE(plat::html::load_resource(view_, page_module_, 105));
    HWND doc = plat::html::document_window(view_);
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_ALL;
    ASSERT_TRUE(GetScrollInfo(doc, SB_VERT, &si));
    RECT client{};
    GetClientRect(doc, &client);
    // One page of the scroll bar is exactly the visible height.
    EXPECT_EQ(si.nPage, static_cast<UINT>(client.bottom));
    EXPECT_GT(si.nMax, static_cast<int>(client.bottom)) << "the page is taller than the view";
    EXPECT_EQ(si.nPos, 0);

    RECT before{}, after{};
    ASSERT_TRUE(plat::html::element_rect(view_, "APPLY", &before));
    EXPECT_GT(before.top, client.bottom) << "the button starts below the visible part";
    SendMessageA(doc, WM_VSCROLL, SB_BOTTOM, 0);
    ASSERT_TRUE(GetScrollInfo(doc, SB_VERT, &si));
    // With range 0 to nMax, the last position shows the final nPage pixels; for nMax 399 and nPage
    // 120 that is 280.
    EXPECT_EQ(si.nPos, si.nMax + 1 - static_cast<int>(si.nPage)) << "scrolled to the end, not past it";
    ASSERT_TRUE(plat::html::element_rect(view_, "APPLY", &after));
    // element_rect reports positions shifted up by the scroll position.
    EXPECT_EQ(after.top, before.top - si.nPos);
    click_element("APPLY");
    EXPECT_EQ(target_.calls.size(), 1u);

    SendMessageA(doc, WM_VSCROLL, SB_LINEUP, 0);
    ASSERT_TRUE(GetScrollInfo(doc, SB_VERT, &si));
    // One line up moves 20 pixels, from 280 to 260 in the example above.
    EXPECT_EQ(si.nPos, si.nMax + 1 - static_cast<int>(si.nPage) - 20);
    SendMessageA(doc, WM_VSCROLL, SB_TOP, 0);
    ASSERT_TRUE(GetScrollInfo(doc, SB_VERT, &si));
    EXPECT_EQ(si.nPos, 0);
}

TEST_F(HtmlViewTest, DropShowsAndHidesTheTextOfACollapsibleTitle) {
    ASSERT_TRUE(plat::html::load_resource(view_, page_module_, 105));
    RECT r{};
    // The collapsible text is hidden at load, so element_rect fails for it.
    EXPECT_FALSE(plat::html::element_rect(view_, "text0", &r));
    click_element("drop0");
    EXPECT_TRUE(plat::html::element_rect(view_, "text0", &r));
    RECT button{};
    ASSERT_TRUE(plat::html::element_rect(view_, "APPLY", &button));
    // Showing the text pushes the content below it down.
    EXPECT_GT(button.top, r.top) << "the page below moved down";
    click_element("drop0");
    EXPECT_FALSE(plat::html::element_rect(view_, "text0", &r));
    EXPECT_TRUE(plat::html::script_log(view_).empty()) << plat::html::script_log(view_).front();
}

TEST_F(HtmlViewTest, ARightClickShowsTheBrowserMenuUnlessTheHostSwallowsIt) {
    ASSERT_TRUE(plat::html::load_resource(view_, page_module_, 105));
    // The simulated menu is answered with 0, not a command id, so only the shown menu is
    // inspected.
    plat::user::answer_next_menu(0);
    click_document({40, 40}, plat::display::Button::Right);
    ASSERT_EQ(plat::user::shown_menus().size(), 1u);
    EXPECT_EQ(plat::user::shown_menus()[0].items.at(0).id, static_cast<UINT>(HTMLVIEW_CMD_REFRESH));

    // Clears the queued answers and the menus recorded so far before the second click.
    plat::user::reset_answers();
    HWND doc = plat::html::document_window(view_);
    // Subclasses the document window as a host would. The previous procedure is kept for
    // forwarding and restored below, before TearDown destroys the window.
    g_document_original = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(doc, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(swallow_right_button)));
    click_document({40, 40}, plat::display::Button::Right);
    EXPECT_TRUE(plat::user::shown_menus().empty());
    SetWindowLongPtrA(doc, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_document_original));
}

TEST_F(HtmlViewTest, TheMenusRefreshShowsThePageAgainAsItWasLoaded) {
    ASSERT_TRUE(plat::html::load_resource(view_, page_module_, 105));
    click_element("drop0");
    RECT r{};
    ASSERT_TRUE(plat::html::element_rect(view_, "text0", &r));
    plat::user::answer_next_menu(HTMLVIEW_CMD_REFRESH);
    click_document({40, 40}, plat::display::Button::Right);
    // Refresh reloads the page from its address, so the expanded text is hidden again.
    EXPECT_FALSE(plat::html::element_rect(view_, "text0", &r));
    EXPECT_EQ(plat::html::location(view_), "res://QvHtmlTestPage.dll/105");
}

TEST_F(HtmlViewTest, AMalformedPageRendersWhatItCanAndLogsWhatIsMissingOrNotRun) {
    // Resource 200 has missing pictures, unsupported scripts and more style sheet imports than are
    // read, yet loading succeeds.
    ASSERT_TRUE(plat::html::load_resource(view_, page_module_, 200));
    EXPECT_EQ(plat::html::title(view_), "Broken page");
    plat::gdi::Image image = rendered();
    plat::gdi::write_png(image, (std::filesystem::path(::testing::TempDir()) / "html_broken_page.png").string());
    EXPECT_GT(std::count(image.px.begin(), image.px.end(), 0x000000u), 100) << "the text is drawn";
    EXPECT_GT(std::count(image.px.begin(), image.px.end(), 0xC00000u), 10) << "missing pictures are crossed boxes";
    std::vector<std::string> log = plat::html::script_log(view_);
    // Each missing resource is logged by its full address, including one outside the installation
    // and one in an unregistered module.
    for (const char* want : {"missing: res://QvKexMissing.dll/107", "missing: res://QvKexRes.dll/999",
                             "missing: res:///tmp/elsewhere/Evil.dll/113", "missing: res://QvKexRes.dll/998",
                             "missing: res://Outside.dll/166", "script not run: var counter = 1",
                             "script not run (unknown form): eval(location.hash)",
                             "too many style sheet imports; not read: res://QvHtmlTestPage.dll/201"})
        EXPECT_TRUE(has_line_with(log, want)) << want;

    // The go element's handlers are logged as not run, and the malformed GUID keeps the command
    // from reaching the target.
    click_element("go");
    log = plat::html::script_log(view_);
    EXPECT_TRUE(has_line_with(log, "script not run (unknown function): alert(\"hello\")"));
    EXPECT_TRUE(has_line_with(log, "script not run (malformed command GUID)"));
    EXPECT_TRUE(target_.calls.empty());
}

TEST_F(HtmlViewTest, AMissingPageOrAnAddressOutsideTheInstallationShowsAnEmptyPage) {
    struct Case {
        const char* url;
    };
    // The first case fails too: before load_resource hands the view the page module,
    // QvHtmlTestPage.dll is neither the view's own nor registered.
    const Case cases[] = {{"res://QvHtmlTestPage.dll/105"}, {"res://QvKexRes.dll/4242"}, {"res://Unknown.dll/105"},
                          {"http://example.com/"},          {"file:///etc/passwd"},           {""}};
    for (const Case& c : cases) {
        // Only the module of a page loaded from its handle, or a registered one, is reachable.
        EXPECT_FALSE(plat::html::navigate(view_, c.url)) << c.url;
        EXPECT_EQ(plat::html::title(view_), "") << c.url;
    }
    // Loading needs both an existing resource and a module handle.
    EXPECT_FALSE(plat::html::load_resource(view_, page_module_, 4242));
    EXPECT_FALSE(plat::html::load_resource(view_, nullptr, 105));
    EXPECT_FALSE(plat::html::navigate(parent_, "res://QvKexRes.dll/107"));
    plat::gdi::Image image = rendered();
    // After the failed loads the view shows an empty white page.
    EXPECT_EQ(image.at(100, 100), 0xFFFFFFu);
    // Once the page module is the view's own, its other pages are reachable by address.
    ASSERT_TRUE(plat::html::load_resource(view_, page_module_, 200));
    EXPECT_TRUE(plat::html::navigate(view_, "res://QvHtmlTestPage.dll/105"));
    EXPECT_EQ(plat::html::title(view_), "Quorvane");
}

}  // namespace
