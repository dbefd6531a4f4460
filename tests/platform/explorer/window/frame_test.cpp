/*
 * Drives the explorer's main window through a fake model. Selecting tree nodes makes and destroys
 * view displays and pages, and clicks on the toolbar, menus and tree run commands through the
 * model's enabled and exec. Other tests cover the splitter sizing the panes, a command's modal
 * dialog shutting out input, the status bar following the pointer over toolbar buttons, and the
 * window's placement saved to and read from the registry. SetUp makes each window from a FakeModel
 * with the page and resource modules loaded, and TearDown destroys it and checks that no display,
 * window or handle is left beyond SetUp's counts. Input is simulated pointer and key calls, each
 * followed by pumping until idle, under a manually advanced clock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "explorer/html/htmlview.h"
#include "explorer/window/explorer_frame.h"
#include "gdi/gdi_testing.h"
#include "gdi/wingdi.h"
#include "win32/handles.h"
#include "win32/dialogs.h"
#include "win32/modules.h"
#include "win32/registry.h"
#include "win32/ui_testing.h"
#include "win32/user_testing.h"

namespace {

using namespace plat::explorer;

// Where SetUp places the frame on the screen; click_in and frame_test_place convert between client
// coordinates and the screen coordinates this offset shifts.
constexpr int kFrameX = 20, kFrameY = 30;

// A 16 x 16 icon of one opaque colour: 256 pixels, each the given RGB with the alpha byte set.
HICON frame_test_icon(std::uint32_t rgb) {
    auto image = std::make_shared<plat::user::IconImage>();
    image->width = image->height = 16;
    image->pixels.assign(256, 0xFF000000u | rgb);
    return plat::user::make_icon(image);
}

// A record for menus, the toolbar and context menus; its number is what exec receives and what the
// tests compare in ran.
CommandRecord command(const char* text, std::uint32_t number, HICON icon = nullptr) {
    CommandRecord r;
    r.text = text;
    r.number = number;
    r.icon = icon;
    return r;
}

// A separator still takes an index in a bar or menu, which is why the toolbar's Stop sits at index
// 2 and Action's Stop at item 2.
CommandRecord separator() {
    CommandRecord r;
    r.separator = true;
    return r;
}

// A machine of one board: the interactive folder shows a page, axis 1 two views.
class FakeModel final : public ExplorerModel {
public:
    // The tree nodes' item data, handed back to select, context_menu and key; kComputer is 1 and
    // the rest follow in order, so kAxis1 is 4.
    enum Key : std::uintptr_t { kComputer = 1, kBoard, kInteractive, kAxis1, kCalibration };

    // Both icons are made with the fixture, before SetUp counts handles, so they appear in both
    // sides of TearDown's handle check.
    FakeModel() : icon_(frame_test_icon(0x3070B0)), grey_icon_(frame_test_icon(0xC03000)) {}
    ~FakeModel() {
        DestroyIcon(icon_);
        DestroyIcon(grey_icon_);
    }

    // Builds the tree afresh on each call: computer, then Board 1, whose children are Interactive
    // (holding Axis 1) and Calibration.
    std::vector<TreeNodeInfo> roots() override {
        TreeNodeInfo axis{"Axis 1", icon_, kAxis1, {}};
        TreeNodeInfo interactive{"Interactive", icon_, kInteractive, {axis}};
        TreeNodeInfo calibration{"Calibration", icon_, kCalibration, {}};
        TreeNodeInfo board{"Board 1", icon_, kBoard, {interactive, calibration}};
        return {TreeNodeInfo{"QUORVANE-PC", icon_, kComputer, {board}}};
    }
    // Records the node. Interactive fills in a page from resource 105 of page_module and returns
    // no views, Axis 1 returns two views and no page, and any other node returns neither.
    std::vector<ViewInfo> select(std::uintptr_t node, PageInfo* page) override {
        selected = node;
        if (node == kInteractive) *page = PageInfo{page_module, 105};
        if (node == kAxis1) return {{"Axis", icon_}, {"Advanced", nullptr}};
        return {};
    }
    // Each display is a Static titled "view N" with its index, so visible_display can find it;
    // made counts every display ever made, while live holds only those not yet destroyed.
    HWND display(int index, HWND parent) override {
        HWND d = CreateWindowExA(0, "Static", ("view " + std::to_string(index)).c_str(), WS_CHILD, 0, 0, 10, 10,
                                 parent, nullptr, nullptr, nullptr);
        if (focus_on_display) SetFocus(d);  // as a page that focuses its first control
        live.push_back(d);
        ++made;
        return d;
    }
    // TearDown expects live to be empty, so the frame has to call this before its displays would
    // outlive it.
    void destroy_displays() override {
        for (HWND d : live) DestroyWindow(d);
        live.clear();
    }
    // Two titles, and Action's menu has the separator between Start and Stop, which the menu test
    // checks by item index.
    std::vector<MenuRecords> menus() override {
        return {{"&File", {command("E&xit", 1)}}, {"&Action", {command("&Start", 2), separator(), command("S&top", 3)}}};
    }
    // Start carries a status text and Stop none, so the status tests see the text for one button
    // and the tip for the other.
    std::vector<CommandRecord> toolbar() override {
        CommandRecord start = command("Start", 2, icon_);
        start.status_text = "Starts the selected axis";
        return {start, separator(), command("Stop", 3, grey_icon_)};
    }
    // Only Axis 1 has entries; an empty list means the tree opens no menu.
    std::vector<CommandRecord> context_menu(std::uintptr_t node) override {
        if (node != kAxis1) return {};
        return {command("&Start", 2), separator(), command("S&top", 3)};
    }
    // Only Stop (3) is ever disabled, and only while stop_enabled is false.
    bool enabled(const CommandRecord& c) override { return c.number != 3 || stop_enabled; }
    void exec(const CommandRecord& c) override {
        ran.push_back(c.number);
        if (on_exec) on_exec();
    }
    // Every key the frame hands over is recorded with the node it was for.
    void key(std::uintptr_t node, UINT vk) override { keys.push_back({node, vk}); }
    std::string status_text() override { return said; }

    HMODULE page_module = nullptr;
    std::uintptr_t selected = 0;
    std::vector<HWND> live;
    int made = 0;
    bool stop_enabled = false;
    bool focus_on_display = false;
    std::vector<std::uint32_t> ran;
    std::vector<std::pair<std::uintptr_t, UINT>> keys;
    std::function<void()> on_exec;  // what a command does besides (a modal dialog)
    std::string said = "Ready";      // the status text: what a command or a control's help said last

private:
    HICON icon_, grey_icon_;
};

class FrameTest : public ::testing::Test {
protected:
    // The page and resource modules are loaded, and the resource module registered with the HTML
    // view, before the handle and window counts are taken, so they are not counted as left over.
    void SetUp() override {
        plat::Clock::use_manual_time(10'000'000);
        GetDesktopWindow();
        model_.page_module = LoadLibraryA("QvHtmlTestPage");
        res_module_ = LoadLibraryA("QvKexRes");
        ASSERT_NE(model_.page_module, nullptr);
        ASSERT_NE(res_module_, nullptr);
        plat::html::add_resource_module("QvKexRes.dll", res_module_);
        handles_before_ = plat::handles().size();
        windows_before_ = plat::user::live_windows();
        // The pointer starts at the screen's corner, outside the frame placed at 20,30, so no pane
        // has it resting there when the window appears.
        plat::user::move_pointer(0, 0);
        frame_ = create_explorer_window(&model_, "Explorer", kFrameX, kFrameY, 640, 420);
        ASSERT_NE(frame_, nullptr);
        ShowWindow(frame_, SW_SHOW);
        plat::user::pump_until_idle();
        ASSERT_TRUE(explorer_parts(frame_, &parts_));
    }
    // The window is destroyed and pumped before the counts are compared, so its displays, windows
    // and handles are gone; the modules are freed only after, in the reverse order of loading.
    void TearDown() override {
        DestroyWindow(frame_);
        plat::user::pump_until_idle();
        plat::user::reset_answers();
        EXPECT_TRUE(model_.live.empty()) << "displays left";
        EXPECT_EQ(plat::user::live_windows(), windows_before_) << "windows left";
        EXPECT_EQ(plat::handles().size(), handles_before_) << "handles left";
        plat::html::add_resource_module("QvKexRes.dll", nullptr);
        FreeLibrary(res_module_);
        FreeLibrary(model_.page_module);
    }

    // r is in the pane's client coordinates; its centre is converted to the screen, clicked and
    // pumped, so whatever the click caused has run on return. For example, {0,0,40,20} clicks the
    // pane's point 20,10.
    static void click_in(HWND pane, RECT r, plat::display::Button b = plat::display::Button::Left) {
        POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ClientToScreen(pane, &at);
        plat::user::move_pointer(at.x, at.y);
        plat::user::click(b);
        plat::user::pump_until_idle();
    }
    // A failed lookup is reported, but the test goes on with an empty rectangle.
    RECT bar_rect(HWND bar, int index) {
        RECT r{};
        EXPECT_TRUE(bar_item_rect(bar, index, &r));
        return r;
    }
    // Returns false both when no display has that title and when it is hidden; the 32-byte buffer
    // holds any "view N" title.
    bool visible_display(const char* text) {
        for (HWND d : model_.live) {
            char buffer[32] = {};
            GetWindowTextA(d, buffer, sizeof buffer);
            if (text == std::string(buffer)) return IsWindowVisible(d);
        }
        return false;
    }

    FakeModel model_;
    HMODULE res_module_ = nullptr;
    HWND frame_ = nullptr;
    ExplorerParts parts_{};
    std::size_t handles_before_ = 0, windows_before_ = 0;
};

TEST_F(FrameTest, SelectingANodeShowsItsViewsAsTabsAndAnotherNodeDestroysTheirDisplays) {
    ASSERT_TRUE(explorer_select_path(frame_, "Board 1/Interactive/Axis 1"));
    EXPECT_EQ(model_.selected, FakeModel::kAxis1);
    EXPECT_EQ(tabs_count(parts_.tabs), 2);
    EXPECT_EQ(model_.made, 1) << "only the selected tab's display is made";
    EXPECT_TRUE(visible_display("view 0"));
    RECT second{};
    ASSERT_TRUE(tabs_rect(parts_.tabs, 1, &second));
    // Clicking the second tab makes its display only then, so made goes from 1 to 2.
    click_in(parts_.tabs, second);
    EXPECT_EQ(model_.made, 2);
    EXPECT_TRUE(visible_display("view 1"));
    EXPECT_FALSE(visible_display("view 0"));

    // The picture goes to the temporary directory for a person to look at; nothing compares it.
    plat::gdi::Image image = plat::gdi::render_window(frame_);
    plat::gdi::write_png(image, (std::filesystem::path(::testing::TempDir()) / "explorer_frame.png").string());

    ASSERT_TRUE(explorer_select_path(frame_, "Board 1/Calibration"));
    // Calibration has no views, so selecting it destroys the displays of Axis 1.
    EXPECT_TRUE(model_.live.empty()) << "the views' displays are gone";
    EXPECT_EQ(tabs_count(parts_.tabs), 0);
    ASSERT_TRUE(explorer_select_path(frame_, "Board 1/Interactive/Axis 1"));
    // Two displays were made before, and reselecting makes a third, for view 0.
    EXPECT_EQ(model_.made, 3) << "reselecting makes new displays";
    // A path may leave levels out; each name is the nearest below the last.
    ASSERT_TRUE(explorer_select_path(frame_, "Calibration"));
    ASSERT_TRUE(explorer_select_path(frame_, "Interactive/Axis 1"));
    EXPECT_EQ(model_.selected, FakeModel::kAxis1);
    // A name that matches no node fails the selection rather than stopping at the deepest match.
    EXPECT_FALSE(explorer_select_path(frame_, "Board 2"));
    EXPECT_FALSE(explorer_select_path(frame_, "Board 1/Interactive/Axis 9"));
}

TEST_F(FrameTest, ANodeWithoutViewsShowsItsPageWhichOpensNoMenuOnARightClick) {
    ASSERT_TRUE(explorer_select_path(frame_, "Board 1/Interactive"));
    ASSERT_TRUE(explorer_parts(frame_, &parts_));
    ASSERT_NE(parts_.page, nullptr);
    // Title, silent mode and the missing drop target are read from the HTML view hosting the page
    // of resource 105.
    EXPECT_EQ(plat::html::title(parts_.page), "Quorvane");
    EXPECT_TRUE(plat::html::silent(parts_.page));
    EXPECT_FALSE(plat::html::drop_target(parts_.page));
    RECT client{};
    HWND doc = plat::html::document_window(parts_.page);
    GetClientRect(doc, &client);
    // A right click in the document window; no menu may be recorded for it.
    click_in(doc, client, plat::display::Button::Right);
    EXPECT_TRUE(plat::user::shown_menus().empty());
    plat::gdi::Image image = plat::gdi::render_window(frame_);
    plat::gdi::write_png(image, (std::filesystem::path(::testing::TempDir()) / "explorer_frame_page.png").string());
    // Board 1 has no page, so a fresh explorer_parts reports none.
    ASSERT_TRUE(explorer_select_path(frame_, "Board 1"));
    ExplorerParts after{};
    explorer_parts(frame_, &after);
    EXPECT_EQ(after.page, nullptr);
}

TEST_F(FrameTest, AToolbarClickRunsItsCommandAndADisabledOneIsGreyAndDoesNothing) {
    // Index 0 is Start and index 2 Stop, with the separator at 1; Stop is disabled here, so only
    // Start runs.
    click_in(parts_.tools, bar_rect(parts_.tools, 0));
    click_in(parts_.tools, bar_rect(parts_.tools, 2));
    EXPECT_EQ(model_.ran, (std::vector<std::uint32_t>{2}));
    model_.stop_enabled = true;
    // Refreshing makes the bars ask the model's enabled again, so the click after it runs Stop.
    explorer_refresh_bars(frame_);
    click_in(parts_.tools, bar_rect(parts_.tools, 2));
    EXPECT_EQ(model_.ran, (std::vector<std::uint32_t>{2, 3}));

    // The menus carry the same commands, grey where disabled.
    model_.stop_enabled = false;
    explorer_refresh_bars(frame_);
    // The answer is queued before the click, since the menu is shown and answered within the
    // click's pumping.
    plat::user::answer_next_menu(0x8003);
    click_in(parts_.menu, bar_rect(parts_.menu, 1));
    const std::vector<plat::user::ShownMenu> shown = plat::user::shown_menus();
    ASSERT_EQ(shown.size(), 1u);
    const auto& items = shown[0].items;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_TRUE(items[1].separator);
    EXPECT_TRUE(items[2].grayed);
    EXPECT_EQ(model_.ran, (std::vector<std::uint32_t>{2, 3})) << "disabled: nothing ran";
}

TEST_F(FrameTest, TheTreeGivesDeleteAndItsContextMenuToTheSelectedItem) {
    ASSERT_TRUE(explorer_select_path(frame_, "Board 1/Interactive/Axis 1"));
    SetFocus(parts_.tree);
    // Delete in the tree goes to the model's key with the selected node.
    plat::user::tap_key(VK_DELETE);
    plat::user::pump_until_idle();
    ASSERT_EQ(model_.keys.size(), 1u);
    EXPECT_EQ(model_.keys[0].first, FakeModel::kAxis1);
    RECT row{};
    ASSERT_TRUE(tree_row_rect(parts_.tree, tree_selection(parts_.tree), &row));
    // The context menu shown by the right click is answered at once, and it has Axis 1's three
    // items.
    plat::user::answer_next_menu(1);
    click_in(parts_.tree, row, plat::display::Button::Right);
    ASSERT_EQ(plat::user::shown_menus().size(), 1u);
    EXPECT_EQ(plat::user::shown_menus()[0].items.size(), 3u);
    EXPECT_EQ(model_.ran, (std::vector<std::uint32_t>{2}));
    // A node without entries opens no menu.
    ASSERT_TRUE(explorer_select_path(frame_, "Board 1"));
    ASSERT_TRUE(tree_row_rect(parts_.tree, tree_selection(parts_.tree), &row));
    click_in(parts_.tree, row, plat::display::Button::Right);
    // Board 1's context menu is empty, so the count of shown menus stays at the one from before.
    EXPECT_EQ(plat::user::shown_menus().size(), 1u);
}

TEST_F(FrameTest, TheTreeKeepsTheKeyboardWhileViewsThatTakeTheFocusComeAndGo) {
    // From here on, every display takes the focus as it is created.
    model_.focus_on_display = true;
    ASSERT_TRUE(explorer_select_path(frame_, "Board 1/Interactive/Axis 1"));
    ASSERT_TRUE(explorer_select_path(frame_, "Board 1/Interactive"));
    RECT row{};
    ASSERT_TRUE(tree_row_rect(parts_.tree, tree_selection(parts_.tree), &row));
    // The click gives the tree the keyboard as a user's click would, before the keys are typed.
    click_in(parts_.tree, row);
    ASSERT_EQ(GetFocus(), parts_.tree);
    // Down selects Axis 1, whose view sets the focus into itself as it is made: the tree
    // keeps the keyboard, so Up goes back to Interactive.
    const std::pair<UINT, std::uintptr_t> steps[] = {{VK_DOWN, FakeModel::kAxis1}, {VK_UP, FakeModel::kInteractive}};
    for (const auto& [vk, node] : steps) {
        plat::user::tap_key(vk);
        plat::user::pump_until_idle();
        EXPECT_EQ(model_.selected, node);
        EXPECT_EQ(GetFocus(), parts_.tree);
    }
}

}  // namespace

namespace {

// A pane's rectangle in its frame's client coordinates.
RECT frame_test_place(HWND frame, HWND pane) {
    // The two corners are converted separately from the screen to the frame's client area, so the
    // result keeps the pane's size.
    RECT r{};
    GetWindowRect(pane, &r);
    POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
    ScreenToClient(frame, &corners[0]);
    ScreenToClient(frame, &corners[1]);
    return RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
}

TEST_F(FrameTest, DraggingTheSplitterSizesTheTreeAndTheViewsWithinTheWindow) {
    RECT tree = frame_test_place(frame_, parts_.tree), tabs = frame_test_place(frame_, parts_.tabs);
    ASSERT_LT(tree.right, tabs.left) << "a bar between the tree and the views";
    // grip is midway between the tree's right edge and the views' left edge, on the bar; middle is
    // the tree's vertical centre.
    const int grip = (tree.right + tabs.left) / 2, middle = (tree.top + tree.bottom) / 2;
    // Press, move by to minus from, then release, pumping after each, so the splitter handles a
    // separate press, move and release.
    auto drag = [&](int from, int to) {
        POINT at{from, middle};
        ClientToScreen(frame_, &at);
        plat::user::move_pointer(at.x, at.y);
        plat::user::press_button(plat::display::Button::Left, true);
        plat::user::pump_until_idle();
        plat::user::move_pointer(at.x + (to - from), at.y);
        plat::user::pump_until_idle();
        plat::user::press_button(plat::display::Button::Left, false);
        plat::user::pump_until_idle();
    };
    drag(grip, grip + 90);
    RECT wider = frame_test_place(frame_, parts_.tree), narrower = frame_test_place(frame_, parts_.tabs);
    // A 90 pixel drag widens the tree by 90 and moves the views' left edge by 90, while their
    // right edge stays.
    EXPECT_EQ(wider.right - wider.left, tree.right - tree.left + 90);
    EXPECT_EQ(narrower.left, tabs.left + 90);
    EXPECT_EQ(narrower.right, tabs.right);

    // Neither side goes: a drag past the window's edge leaves the views a strip.
    RECT client{};
    GetClientRect(frame_, &client);
    // The bar's width, used later to aim a drag at the middle of the bar once it has moved.
    const int splitter = narrower.left - wider.right;
    // Dragging 200 pixels past the client's right edge still leaves the views a positive width
    // ending at that edge.
    drag((wider.right + narrower.left) / 2, client.right + 200);
    RECT views = frame_test_place(frame_, parts_.tabs);
    EXPECT_GT(views.right - views.left, 0);
    EXPECT_EQ(views.right, client.right);
    // Dragging to -300, left of the window, still leaves the tree a right edge inside the client
    // area.
    drag(frame_test_place(frame_, parts_.tree).right + splitter / 2, -300);
    EXPECT_GT(frame_test_place(frame_, parts_.tree).right, 0);

    // A press elsewhere than on the bar moves nothing.
    const RECT before = frame_test_place(frame_, parts_.tree);
    // A press 5 pixels inside the right edge lands on the views, not the bar, so the tree's right
    // edge stays.
    drag(client.right - 5, client.right - 100);
    const RECT after = frame_test_place(frame_, parts_.tree);
    EXPECT_EQ(after.right, before.right);
}

// What a test does inside the modal loop of a command's dialog, once the dialog is up.
std::function<void(HWND)>* g_frame_inside_dialog = nullptr;

// Posting WM_APP from WM_INITDIALOG runs the test's callback once the dialog's modal loop is
// pumping; the dialog then ends with IDOK. Other messages return FALSE, for the default handling.
INT_PTR CALLBACK frame_test_dialog_proc(HWND dialog, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_INITDIALOG) {
        PostMessageA(dialog, WM_APP, 0, 0);
        return TRUE;
    }
    if (msg != WM_APP) return FALSE;
    if (g_frame_inside_dialog) (*g_frame_inside_dialog)(dialog);
    EndDialog(dialog, IDOK);
    return TRUE;
}

TEST_F(FrameTest, WhileACommandsModalDialogIsUpTheWindowTakesNoInputAtAll) {
    ASSERT_TRUE(explorer_select_path(frame_, "Board 1"));
    // The Board 1 row is kept so the test can check afterwards that no click inside the dialog
    // changed the selection.
    const int board_row = tree_selection(parts_.tree);
    RECT axis_row{};
    ASSERT_TRUE(explorer_select_path(frame_, "Board 1/Interactive/Axis 1"));
    ASSERT_TRUE(tree_row_rect(parts_.tree, tree_selection(parts_.tree), &axis_row));
    ASSERT_TRUE(explorer_select_path(frame_, "Board 1"));
    std::vector<std::string> unanswered;
    // Records anything the simulated user layer had no answer for; the test expects none.
    plat::user::set_unanswered_handler([&](const std::string& what) { unanswered.push_back(what); });
    const plat::DialogTemplate box{WS_POPUP | WS_CAPTION | DS_MODALFRAME, 0, 0, 0, 120, 40, "Error", 8,
                                   "MS Shell Dlg", nullptr, 0};
    int dialogs = 0;
    bool frame_enabled = true;
    // Each run of the command counts one dialog and shows it modally over the frame, so exec
    // returns only when the dialog has ended.
    model_.on_exec = [&] {
        ++dialogs;
        DialogBoxIndirectParamA(nullptr, &box, frame_, frame_test_dialog_proc, 0);
    };
    // Inside the dialog's loop, records whether the frame is enabled, then clicks Start, the Axis
    // 1 row, the Action title and the row's context menu; none of these may have an effect.
    std::function<void(HWND)> inside = [&](HWND) {
        frame_enabled = IsWindowEnabled(frame_) != FALSE;
        // The toolbar's Start again, the tree, the menu strip and the splitter's drag.
        click_in(parts_.tools, bar_rect(parts_.tools, 0));
        click_in(parts_.tree, axis_row);
        click_in(parts_.menu, bar_rect(parts_.menu, 1));
        click_in(parts_.tree, axis_row, plat::display::Button::Right);
    };
    // The global is cleared after pumping, since the callback captures locals of this test.
    g_frame_inside_dialog = &inside;
    // A double click on Start: its second press is on its way when the first opens the dialog.
    RECT start = bar_rect(parts_.tools, 0);
    POINT at{(start.left + start.right) / 2, (start.top + start.bottom) / 2};
    ClientToScreen(parts_.tools, &at);
    plat::user::move_pointer(at.x, at.y);
    // Both clicks are queued before pumping: the first opens the dialog, and the second is handled
    // inside its modal loop, where it must not run Start again.
    plat::user::click();
    plat::user::click();
    plat::user::pump_until_idle();
    g_frame_inside_dialog = nullptr;
    EXPECT_EQ(dialogs, 1) << "a press inside the dialog's loop ran the command again";
    EXPECT_FALSE(frame_enabled);
    EXPECT_EQ(model_.ran, (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(tree_selection(parts_.tree), board_row) << "the tree took a click";
    EXPECT_TRUE(plat::user::shown_menus().empty()) << "a menu opened";
    EXPECT_TRUE(unanswered.empty());
    // Once the dialog has ended, the frame is enabled again.
    EXPECT_TRUE(IsWindowEnabled(frame_));
    model_.on_exec = nullptr;
}

TEST_F(FrameTest, AToolbarButtonSaysWhatItDoesInTheStatusBarWhileThePointerIsOnIt) {
    // Moves to the centre of r and advances the manual clock 200000 ticks before pumping, so any
    // hover that waits on time has elapsed.
    auto point_at = [](HWND pane, RECT r) {
        POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ClientToScreen(pane, &at);
        plat::user::move_pointer(at.x, at.y);
        plat::Clock::advance(200'000);
        plat::user::pump_until_idle();
    };
    auto status = [&] { return bar_text(parts_.status, 0); };
    ASSERT_EQ(status(), "Ready");
    point_at(parts_.tools, bar_rect(parts_.tools, 0));
    EXPECT_EQ(status(), "Starts the selected axis");
    point_at(parts_.tools, bar_rect(parts_.tools, 2));
    EXPECT_EQ(status(), "Stop") << "a button without a status text says its tip";
    RECT tree{};
    GetClientRect(parts_.tree, &tree);
    point_at(parts_.tree, tree);
    EXPECT_EQ(status(), "Ready") << "the pointer went to another pane";
    point_at(parts_.tools, bar_rect(parts_.tools, 0));
    EXPECT_EQ(status(), "Starts the selected axis");
    // Off every window of the program: the bar hears of no move, and finds the pointer gone.
    plat::user::move_pointer(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);
    plat::Clock::advance(200'000);
    plat::user::pump_until_idle();
    EXPECT_EQ(status(), "Ready") << "the pointer left the program";
}

// The pointer rests on a toolbar button: its tip shows, over whatever else is said meanwhile
// (a control's help the pointer left on its way). A press on it shows what the command said,
// as the menu's same command does, and the tip does not come back until the pointer has left
// the button; what the command said stays once it has.
TEST_F(FrameTest, AToolbarClickShowsWhatTheCommandSaidAndTheTipShowsOnlyWhileThePointerRestsOnAButton) {
    RECT start = bar_rect(parts_.tools, 0);
    POINT at{(start.left + start.right) / 2, (start.top + start.bottom) / 2};
    ClientToScreen(parts_.tools, &at);
    // The same move-and-wait step, for a pointer already placed.
    auto settle = [] {
        plat::Clock::advance(200'000);
        plat::user::pump_until_idle();
    };
    auto status = [&] { return bar_text(parts_.status, 0); };
    // Start's command changes what the model says, so the status bar can show the command's
    // outcome.
    model_.on_exec = [&] { model_.said = "Start: axis 1 started"; };
    plat::user::move_pointer(at.x, at.y);
    settle();
    ASSERT_EQ(status(), "Starts the selected axis");
    // A control's help the pointer left on its way is cleared: the tip stays.
    model_.said = "Ready";
    // The refresh brings the model's "Ready", but the tip of the button the pointer rests on stays
    // over it.
    explorer_refresh_status(frame_);
    EXPECT_EQ(status(), "Starts the selected axis") << "the tip gave way while the pointer rested on the button";

    plat::user::click();
    plat::user::pump_until_idle();
    EXPECT_EQ(model_.ran, (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(status(), "Start: axis 1 started");
    // A small move over the same pressed button does not bring its tip back.
    plat::user::move_pointer(at.x + 2, at.y + 1);
    settle();
    EXPECT_EQ(status(), "Start: axis 1 started") << "the tip came back over the outcome on the pressed button";
    RECT tree{};
    GetClientRect(parts_.tree, &tree);
    POINT in_tree{tree.right / 2, tree.bottom / 2};
    ClientToScreen(parts_.tree, &in_tree);
    plat::user::move_pointer(in_tree.x, in_tree.y);
    settle();
    EXPECT_EQ(status(), "Start: axis 1 started") << "the pointer left the button";

    // Back on it: its tip; the bars made again under it (another view): the tip goes with
    // the old button; off the program: what was said.
    plat::user::move_pointer(at.x, at.y);
    settle();
    EXPECT_EQ(status(), "Starts the selected axis");
    // Remaking the bars drops the tip with the old button, so the model's text shows until the
    // pointer moves over the new button.
    explorer_refresh_bars(frame_);
    EXPECT_EQ(status(), "Start: axis 1 started");
    plat::user::move_pointer(at.x + 1, at.y);
    settle();
    EXPECT_EQ(status(), "Starts the selected axis") << "the new button says nothing under the pointer";
    plat::user::move_pointer(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);
    settle();
    EXPECT_EQ(status(), "Start: axis 1 started");
    model_.on_exec = nullptr;
}

// The key where the user's registry keeps the main window's placement.
constexpr const char* kFrameTestPlacementKey = "Software\\Quorvane\\Kexarium\\Window";

TEST_F(FrameTest, TheWindowReopensWhereAndAsLargeAsItClosedWithItsSplitter) {
    // With no saved key, the saved placement equals the default one.
    RegDeleteKeyA(HKEY_CURRENT_USER, kFrameTestPlacementKey);
    const FramePlacement first = explorer_default_placement();
    EXPECT_EQ(explorer_saved_placement(), first) << "nothing saved: the first start's";
    // Large enough for a page of 550 x 460 beside the tree, within the 1280 x 1024 screen.
    EXPECT_GE(first.width, 1000);
    EXPECT_GE(first.height, 740);
    EXPECT_LE(first.x + first.width, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_LE(first.y + first.height, GetSystemMetrics(SM_CYSCREEN));

    // The user moves and sizes the window and drags the splitter, then closes it.
    HWND window = create_explorer_window(&model_, "Explorer", first.x, first.y, first.width, first.height);
    // Only a frame asked to remember writes its placement when it is destroyed.
    ASSERT_TRUE(explorer_remember_placement(window));
    SetWindowPos(window, nullptr, 130, 75, 900, 640, SWP_NOZORDER);
    ASSERT_TRUE(explorer_set_tree_width(window, 310));
    DestroyWindow(window);
    // x, y, width, height and tree width, as set just before the window closed.
    const FramePlacement left{130, 75, 900, 640, 310};
    EXPECT_EQ(explorer_saved_placement(), left);

    // A frame that was not asked to remember leaves the placement as it was.
    window = create_explorer_window(&model_, "Explorer", 0, 0, 500, 400);
    DestroyWindow(window);
    EXPECT_EQ(explorer_saved_placement(), left);
}

TEST_F(FrameTest, ASavedPlacementOffTheScreenOrHalfWrittenIsBroughtBackOrLeftUnused) {
    const int screen_w = GetSystemMetrics(SM_CXSCREEN), screen_h = GetSystemMetrics(SM_CYSCREEN);
    // Each case stores DWORD values, casting the negative ones, and compares what
    // explorer_saved_placement makes of them. For example, Left 3000 and Top 2000 keep the size
    // 800 x 600 and move it to screen_w - 800, screen_h - 600. A size larger than the screen
    // shrinks to the screen, and its tree to screen_w - 60. A key holding only Left and Top gives
    // the default.
    const struct {
        const char* what;
        std::vector<std::pair<const char*, DWORD>> stored;
        FramePlacement expected;
    } cases[] = {
        {"partly off to the right, its caption reachable",
         {{"Left", 1000}, {"Top", 100}, {"Width", 800}, {"Height", 600}, {"TreeWidth", 200}},
         {1000, 100, 800, 600, 200}},
        {"on a screen that is gone",
         {{"Left", 3000}, {"Top", 2000}, {"Width", 800}, {"Height", 600}, {"TreeWidth", 200}},
         {screen_w - 800, screen_h - 600, 800, 600, 200}},
        {"above the screen's top",
         {{"Left", 100}, {"Top", static_cast<DWORD>(-300)}, {"Width", 800}, {"Height", 600}, {"TreeWidth", 200}},
         {100, 0, 800, 600, 200}},
        // Only a sliver of the caption on the screen cannot be taken: brought back whole.
        {"all but 10 pixels off to the left",
         {{"Left", static_cast<DWORD>(-790)}, {"Top", 100}, {"Width", 800}, {"Height", 600}, {"TreeWidth", 200}},
         {0, 100, 800, 600, 200}},
        {"all but 10 pixels off to the right",
         {{"Left", static_cast<DWORD>(screen_w - 10)}, {"Top", 100}, {"Width", 800}, {"Height", 600}, {"TreeWidth", 200}},
         {screen_w - 800, 100, 800, 600, 200}},
        {"its caption 5 pixels above the screen's bottom",
         {{"Left", 100}, {"Top", static_cast<DWORD>(screen_h - 5)}, {"Width", 800}, {"Height", 600}, {"TreeWidth", 200}},
         {100, screen_h - 600, 800, 600, 200}},
        {"larger than the screen",
         {{"Left", 0}, {"Top", 0}, {"Width", 5000}, {"Height", 4000}, {"TreeWidth", 9000}},
         {0, 0, screen_w, screen_h, screen_w - 60}},
        {"half written", {{"Left", 10}, {"Top", 10}}, explorer_default_placement()},
    };
    for (const auto& c : cases) {
        // The key is deleted for each case, so no value from a case that stored more carries into
        // the next.
        RegDeleteKeyA(HKEY_CURRENT_USER, kFrameTestPlacementKey);
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kFrameTestPlacementKey, 0, nullptr, 0,
                                  KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        for (const auto& [name, value] : c.stored)
            RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(key);
        const FramePlacement p = explorer_saved_placement();
        EXPECT_EQ(p, c.expected) << c.what << ": " << p.x << "," << p.y << " " << p.width << "x" << p.height << " tree "
                                 << p.tree_width;
    }
    RegDeleteKeyA(HKEY_CURRENT_USER, kFrameTestPlacementKey);
}

TEST_F(FrameTest, ANarrowTreeScrollsSidewaysToItsWidestRowAndClicksStillHitTheirRows) {
    ASSERT_TRUE(explorer_select_path(frame_, "Board 1/Interactive/Axis 1"));
    SCROLLINFO wide{};
    wide.cbSize = sizeof wide;
    wide.fMask = SIF_ALL;
    ASSERT_TRUE(GetScrollInfo(parts_.tree, SB_HORZ, &wide));
    // While the rows fit, the scroll range nMax + 1 is no larger than the page.
    EXPECT_LE(wide.nMax + 1, static_cast<int>(wide.nPage)) << "the rows fit: nothing to scroll";

    // At 70 pixels the page is smaller than the range, while nMax stays the widest row's width.
    ASSERT_TRUE(explorer_set_tree_width(frame_, 70));
    SCROLLINFO narrow{};
    narrow.cbSize = sizeof narrow;
    narrow.fMask = SIF_ALL;
    ASSERT_TRUE(GetScrollInfo(parts_.tree, SB_HORZ, &narrow));
    EXPECT_EQ(narrow.nMax, wide.nMax) << "the widest row is as wide as before";
    EXPECT_GT(narrow.nMax + 1, static_cast<int>(narrow.nPage));

    const plat::gdi::Image before = plat::gdi::render_window(parts_.tree);
    SendMessageA(parts_.tree, WM_HSCROLL, SB_RIGHT, 0);
    plat::user::pump_until_idle();
    ASSERT_TRUE(GetScrollInfo(parts_.tree, SB_HORZ, &narrow));
    // SB_RIGHT puts the position at the last page, nMax + 1 - nPage; a range of 0..149 with a page
    // of 70 gives 80.
    EXPECT_EQ(narrow.nPos, narrow.nMax + 1 - static_cast<int>(narrow.nPage)) << "scrolled to the right end";
    EXPECT_NE(plat::gdi::render_window(parts_.tree), before) << "the rows moved left";

    // A click on a row, scrolled, selects that row.
    RECT row{};
    // Two parents up from Axis 1 (Interactive, then Board 1) is Board 1's row. Its rectangle is
    // read while scrolled, so the click lands where the row is drawn.
    const int board = tree_parent(parts_.tree, tree_parent(parts_.tree, tree_selection(parts_.tree)));
    ASSERT_TRUE(tree_row_rect(parts_.tree, board, &row));
    click_in(parts_.tree, row);
    EXPECT_EQ(tree_selection(parts_.tree), board);
    EXPECT_EQ(model_.selected, FakeModel::kBoard);
    // SB_LEFT scrolls back to position 0.
    SendMessageA(parts_.tree, WM_HSCROLL, SB_LEFT, 0);
    ASSERT_TRUE(GetScrollInfo(parts_.tree, SB_HORZ, &narrow));
    EXPECT_EQ(narrow.nPos, 0);
}

}  // namespace
