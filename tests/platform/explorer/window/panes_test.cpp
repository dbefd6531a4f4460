/*
 * Tests the explorer window's panes: the tree, the tab strip and the menu, tool and status bars.
 * Each pane is created as a child of a test pop-up whose window procedure turns every WM_NOTIFY
 * and WM_COMMAND it receives into a short string in one shared list. The fixture freezes the clock
 * and records window and handle counts before each test; teardown destroys the parent, which takes
 * its child panes with it, and checks both counts are back. Anything else a test creates, such as
 * a menu, must therefore be freed by the test itself. Tests drive the panes with simulated pointer
 * and keys, pump messages until idle, and then compare the heard list, selection, expansion,
 * geometry or rendered pixels.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "comctl/winctrl.h"
#include "core/clock.h"
#include "explorer/window/explorer_panes.h"
#include "gdi/gdi_testing.h"
#include "gdi/wingdi.h"
#include "win32/handles.h"
#include "win32/menus.h"
#include "win32/ui_testing.h"
#include "win32/user_testing.h"

namespace {

using namespace plat::explorer;

// SetUp registers this class and TearDown unregisters it. If a test skips teardown, the next
// registration fails its assertion.
constexpr const char* kPanesParentClass = "QvPanesTestParent";
// This is the parent's screen origin. Subtracting it turns a screen point into a coordinate of the
// image rendered from the parent.
constexpr int kPanesParentX = 60, kPanesParentY = 50;

// What the parent heard: "CODE item" for notifications, "command N" for commands.
std::vector<std::string>& panes_heard() {
    // A function-local static lets the window procedure and the tests share one list. It is
    // cleared at the end of SetUp and in TearDown, so each test starts empty.
    static std::vector<std::string> h;
    return h;
}

LRESULT CALLBACK panes_parent_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_NOTIFY) {
        // Every WM_NOTIFY reaching this parent is read as a PaneNotify, since only the panes are
        // its children.
        auto* n = reinterpret_cast<const PaneNotify*>(lparam);
        // Hover notices are dropped so that pointer moves made on the way to a click add nothing
        // to the list.
        if (n->hdr.code == EXPLORER_BAR_HOVER) return 0;  // the main window's status bar, tested there
        // An unknown code is recorded as "?", so an unexpected notification shows up as a mismatch
        // rather than vanishing.
        const char* name = n->hdr.code == EXPLORER_TREE_SELCHANGED    ? "select"
                           : n->hdr.code == EXPLORER_TREE_DELETEKEY   ? "delete"
                           : n->hdr.code == EXPLORER_TREE_CONTEXTMENU ? "context"
                           : n->hdr.code == EXPLORER_TREE_EXPANDED    ? "expand"
                           : n->hdr.code == EXPLORER_TABS_SELCHANGED  ? "tab"
                                                                       : "?";
        // For example, a selection of node 3 is recorded as "select 3".
        panes_heard().push_back(std::string(name) + " " + std::to_string(n->item));
        return 0;
    }
    if (msg == WM_COMMAND) {
        // The low word of wparam is the command id, so a button with id 101 is recorded as
        // "command 101".
        panes_heard().push_back("command " + std::to_string(LOWORD(wparam)));
        return 0;
    }
    // All other messages take the default path, so creation and painting of the parent behave
    // normally.
    return DefWindowProcA(hwnd, msg, wparam, lparam);
}

// A 16 by 16 icon of one colour.
HICON solid_icon(std::uint32_t rgb) {
    auto image = std::make_shared<plat::user::IconImage>();
    image->width = image->height = 16;
    // The 256 zeroed pixels leave a two-pixel border at zero. Only the inner 12 by 12 square gets
    // the colour with a full 0xFF alpha byte, indexed as y * 16 + x.
    image->pixels.assign(256, 0);
    for (int y = 2; y < 14; ++y)
        for (int x = 2; x < 14; ++x) image->pixels[static_cast<std::size_t>(y * 16 + x)] = 0xFF000000u | rgb;
    return plat::user::make_icon(image);
}

class PanesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With manual time, delays such as the tooltip's pass only when a test calls
        // Clock::advance.
        plat::Clock::use_manual_time(10'000'000);
        // Called before the counts are taken, so that anything it brings into being belongs to the
        // baseline rather than counting as left over.
        GetDesktopWindow();
        handles_before_ = plat::handles().size();
        windows_before_ = plat::user::live_windows();
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = panes_parent_proc;
        wc.lpszClassName = kPanesParentClass;
        ASSERT_NE(RegisterClassExA(&wc), 0);
        // The pointer is parked at the screen origin, outside the parent at 60,50, so no pane sees
        // it on creation.
        plat::user::move_pointer(0, 0);
        parent_ = CreateWindowExA(0, kPanesParentClass, "", WS_POPUP | WS_VISIBLE, kPanesParentX, kPanesParentY, 400,
                                  300, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(parent_, nullptr);
        icon_ = solid_icon(0x2060C0);
        // Creation messages are pumped first and the list is cleared after, so tests hear only
        // what they cause.
        plat::user::pump_until_idle();
        panes_heard().clear();
    }
    void TearDown() override {
        DestroyWindow(parent_);
        DestroyIcon(icon_);
        plat::user::pump_until_idle();
        // Drops any menu answers a test queued but did not use.
        plat::user::reset_answers();
        EXPECT_EQ(plat::user::live_windows(), windows_before_) << "windows left";
        EXPECT_EQ(plat::handles().size(), handles_before_) << "handles left";
        EXPECT_TRUE(UnregisterClassA(kPanesParentClass, nullptr));
        panes_heard().clear();
    }

    // Converts the rectangle to a position and size, for example {0, 20, 400, 46} gives 400 by 26
    // at (0, 20). The pane gets no control id.
    HWND pane(const char* cls, DWORD style, RECT r) {
        return CreateWindowExA(0, cls, "", WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.right - r.left,
                               r.bottom - r.top, parent_, nullptr, nullptr, nullptr);
    }
    // A click at a point of a pane's client area.
    static void click_in(HWND pane, POINT at, plat::display::Button b = plat::display::Button::Left, bool twice = false) {
        // The simulated pointer moves in screen coordinates, so the client point is converted
        // first.
        ClientToScreen(pane, &at);
        plat::user::move_pointer(at.x, at.y);
        plat::user::click(b);
        // The second click follows with no clock advance between the two, which the tree takes as
        // a double click.
        if (twice) plat::user::click(b);
        plat::user::pump_until_idle();
    }
    static void key(UINT vk) {
        plat::user::tap_key(vk);
        plat::user::pump_until_idle();
    }
    // The machine's tree as the explorer shows it.
    void fill_machine_tree(HWND tree) {
        // Nodes are numbered from 0 in the order they are added, and -1 as the parent makes a
        // root. So computer is 0, board 1, device 2, Interactive 3, the axes 4 to 7, Calibration
        // 8, and its two children 9 and 10. Notifications report these numbers, not the last
        // argument: the computer, with data 1, is heard as "expand 0".
        computer_ = tree_add(tree, -1, "QUORVANE-PC", icon_, 1);
        board_ = tree_add(tree, computer_, "Board 1", icon_, 2);
        device_ = tree_add(tree, board_, "PCI-H594 (board 1)", icon_, 3);
        interactive_ = tree_add(tree, device_, "Interactive", icon_, 4);
        for (int a = 1; a <= 4; ++a) tree_add(tree, interactive_, "Axis " + std::to_string(a), icon_, 10u + a);
        calibration_ = tree_add(tree, device_, "Calibration", icon_, 5);
        tree_add(tree, calibration_, "Servo Tune", icon_, 20);
        tree_add(tree, calibration_, "Board Calibration", icon_, 21);
    }
    // Only rows currently shown are listed, top to bottom, so the children of a collapsed node are
    // absent.
    std::vector<std::string> texts(HWND tree) {
        std::vector<std::string> out;
        for (int n : tree_visible(tree)) out.push_back(tree_text(tree, n));
        return out;
    }
    // The y is the vertical middle of the node's row and the x is the caller's. The expectation
    // fails if the node is not shown.
    POINT row_point(HWND tree, int node, int x) {
        RECT r{};
        EXPECT_TRUE(tree_row_rect(tree, node, &r));
        return POINT{x, (r.top + r.bottom) / 2};
    }

    HWND parent_ = nullptr;
    HICON icon_ = nullptr;
    // These stay at -1 until fill_machine_tree runs.
    int computer_ = -1, board_ = -1, device_ = -1, interactive_ = -1, calibration_ = -1;
    std::size_t handles_before_ = 0, windows_before_ = 0;
};

TEST_F(PanesTest, TheTreeExpandsAndCollapsesByItsBoxesAndKeys) {
    HWND tree = pane(EXPLORER_TREE_CLASSA, 0, {0, 0, 240, 300});
    fill_machine_tree(tree);
    EXPECT_EQ(texts(tree), (std::vector<std::string>{"QUORVANE-PC"}));
    // The box of a node sits one indent in per level.
    click_in(tree, row_point(tree, computer_, 9));
    // The boxes at x 9, 28 and 47 are 19 pixels apart, one per level.
    click_in(tree, row_point(tree, board_, 28));
    click_in(tree, row_point(tree, device_, 47));
    // Interactive and Calibration are still collapsed, so five rows show.
    EXPECT_EQ(texts(tree), (std::vector<std::string>{"QUORVANE-PC", "Board 1", "PCI-H594 (board 1)", "Interactive", "Calibration"}));
    EXPECT_EQ(panes_heard(), (std::vector<std::string>{"expand 0", "expand 1", "expand 2"}))
        << "the boxes open their nodes and select nothing";

    // A double click on a label toggles the node too.
    click_in(tree, row_point(tree, interactive_, 110), plat::display::Button::Left, true);
    // A double click on the label, at x 110, both selects the node and toggles it.
    EXPECT_TRUE(tree_expanded(tree, interactive_));
    EXPECT_EQ(tree_selection(tree), interactive_);
    // Left collapses, Right expands, then goes to the first child; Left goes to the parent.
    panes_heard().clear();
    key(VK_LEFT);
    EXPECT_FALSE(tree_expanded(tree, interactive_));
    key(VK_RIGHT);
    EXPECT_TRUE(tree_expanded(tree, interactive_));
    key(VK_RIGHT);
    EXPECT_EQ(tree_text(tree, tree_selection(tree)), "Axis 1");
    key(VK_LEFT);
    EXPECT_EQ(tree_selection(tree), interactive_);
    key(VK_SUBTRACT);
    EXPECT_FALSE(tree_expanded(tree, interactive_));
    key(VK_ADD);
    EXPECT_TRUE(tree_expanded(tree, interactive_));
    // The parent hears of each opening by the user, not of a closing.
    EXPECT_EQ(panes_heard(), (std::vector<std::string>{"expand 3", "select 4", "select 3", "expand 3"}));

    // Collapsing over the selection moves the selection to the collapsed node.
    tree_select(tree, 9);
    // A selection made by the program is heard too, so "select 9" is cleared before the collapse.
    panes_heard().clear();
    // Collapsing the device hides node 9, so the selection moves to node 2. The parent hears that
    // selection but not the collapse.
    tree_expand(tree, device_, false);
    EXPECT_EQ(tree_selection(tree), device_);
    EXPECT_EQ(panes_heard(), (std::vector<std::string>{"select 2"}));
}

TEST_F(PanesTest, TheTreeSelectsByMouseAndKeysAndPassesDeleteAndRightClicks) {
    HWND tree = pane(EXPLORER_TREE_CLASSA, 0, {0, 0, 240, 300});
    fill_machine_tree(tree);
    // Selecting Calibration expands its ancestors: computer, board and device. Calibration itself
    // stays collapsed, leaving five rows.
    ASSERT_TRUE(tree_select(tree, calibration_)) << "selecting shows the node";
    EXPECT_EQ(texts(tree).size(), 5u);
    panes_heard().clear();
    // Trace: the click gives 1, Down 2, Down 3, Up 2, End 8 (the last shown row), Home 0. Up at
    // the top moves nothing and adds no entry.
    click_in(tree, row_point(tree, board_, 80));
    key(VK_DOWN);
    key(VK_DOWN);
    key(VK_UP);
    key(VK_END);
    key(VK_HOME);
    key(VK_UP);
    EXPECT_EQ(panes_heard(), (std::vector<std::string>{"select 1", "select 2", "select 3", "select 2", "select 8", "select 0"}));

    panes_heard().clear();
    tree_select(tree, interactive_);
    key(VK_DELETE);
    // An answer is queued in case a menu opened. The check below shows none did, and teardown
    // resets the queue.
    plat::user::answer_next_menu(0);
    // A right click first selects the row under it ("select 8"), then reports "context 8".
    click_in(tree, row_point(tree, calibration_, 100), plat::display::Button::Right);
    EXPECT_EQ(panes_heard(), (std::vector<std::string>{"select 3", "delete 3", "select 8", "context 8"}));
    EXPECT_TRUE(plat::user::shown_menus().empty()) << "the tree opens no menu of its own";

    // Bad input: nodes that do not exist.
    EXPECT_EQ(tree_add(tree, 99, "x", nullptr, 0), -1);
    EXPECT_FALSE(tree_select(tree, -1));
    EXPECT_FALSE(tree_expand(tree, 42, true));
    EXPECT_EQ(tree_text(tree, 42), "");
    EXPECT_EQ(tree_add(parent_, -1, "not a tree", nullptr, 0), -1);
}

TEST_F(PanesTest, ATreeTallerThanItsPaneScrollsToKeepTheSelectionInView) {
    // The pane is 100 pixels tall and will hold 33 rows: the root and 32 boards.
    HWND tree = pane(EXPLORER_TREE_CLASSA, WS_VSCROLL, {0, 0, 200, 100});
    int root = tree_add(tree, -1, "QUORVANE-PC", icon_, 0);
    for (int b = 1; b <= 32; ++b) tree_add(tree, root, "Board " + std::to_string(b), icon_, static_cast<std::uintptr_t>(b));
    tree_expand(tree, root, true);
    RECT client{}, row{};
    GetClientRect(tree, &client);
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_ALL;
    ASSERT_TRUE(GetScrollInfo(tree, SB_VERT, &si));
    // The range runs over rows 0 to 32.
    EXPECT_EQ(si.nMax, 32);
    // Rows are 18 pixels tall, so the page is whole rows of the client height. For example, a
    // 100-pixel client gives 5.
    EXPECT_EQ(si.nPage, static_cast<UINT>(client.bottom / 18));

    // Focus is set so that the key taps reach the tree.
    SetFocus(tree);
    key(VK_END);
    // Node 32 is the last board, which End selects and scrolls into view.
    ASSERT_TRUE(tree_row_rect(tree, 32, &row));
    EXPECT_LE(row.bottom, client.bottom) << "the last board is in view";
    EXPECT_GE(row.top, 0);
    // A click on a row scrolled into view selects what it shows.
    click_in(tree, {60, row.top + 9});
    EXPECT_EQ(tree_selection(tree), 32);
    key(VK_HOME);
    ASSERT_TRUE(tree_row_rect(tree, 0, &row));
    EXPECT_EQ(row.top, 0);
    SendMessageA(tree, WM_VSCROLL, SB_PAGEDOWN, 0);
    ASSERT_TRUE(GetScrollInfo(tree, SB_VERT, &si));
    // Page down from position 0 moves by exactly one page.
    EXPECT_EQ(si.nPos, static_cast<int>(si.nPage));
    SendMessageA(tree, WM_VSCROLL, SB_BOTTOM, 0);
    ASSERT_TRUE(GetScrollInfo(tree, SB_VERT, &si));
    // With 33 rows, the highest position leaves the last page full. For example, with a page of 5
    // it is 28.
    EXPECT_EQ(si.nPos, 33 - static_cast<int>(si.nPage)) << "not past the last row";
}

TEST_F(PanesTest, TabsSelectByClickAndLeaveTheAreaBelowToTheDisplay) {
    HWND tabs = pane(EXPLORER_TABS_CLASSA, 0, {0, 0, 400, 300});
    // Three tabs, the middle one without an icon.
    tabs_set(tabs, {{"Main", icon_}, {"Step Response", nullptr}, {"Bode Plot", icon_}});
    EXPECT_EQ(tabs_count(tabs), 3);
    // After tabs_set, the first tab is selected.
    EXPECT_EQ(tabs_selection(tabs), 0);
    RECT second{};
    ASSERT_TRUE(tabs_rect(tabs, 1, &second));
    click_in(tabs, {(second.left + second.right) / 2, (second.top + second.bottom) / 2});
    EXPECT_EQ(tabs_selection(tabs), 1);
    EXPECT_EQ(panes_heard(), (std::vector<std::string>{"tab 1"}));
    RECT area = tabs_display_rect(tabs);
    EXPECT_GE(area.top, second.bottom);
    // The display area ends two pixels inside the 400-pixel pane.
    EXPECT_EQ(area.right, 398);
    // Index 3 is past the last of the three tabs.
    EXPECT_FALSE(tabs_select(tabs, 3));
    tabs_set(tabs, {});
    // With no tabs, the selection is -1.
    EXPECT_EQ(tabs_selection(tabs), -1);
}

TEST_F(PanesTest, TabsThatDoNotFitGoOnFurtherRowsAndTheDisplayStartsBelowTheLast) {
    HWND tabs = pane(EXPLORER_TABS_CLASSA, 0, {0, 0, 300, 300});
    std::vector<Tab> many;
    // Twelve labels too wide together for one 300-pixel row.
    for (int i = 0; i < 12; ++i) many.push_back({"Settings " + std::to_string(i + 1), nullptr});
    tabs_set(tabs, many);
    std::vector<RECT> rects(many.size());
    for (std::size_t i = 0; i < many.size(); ++i) ASSERT_TRUE(tabs_rect(tabs, static_cast<int>(i), &rects[i]));
    RECT client{};
    GetClientRect(tabs, &client);
    int rows = 1;
    for (std::size_t i = 0; i < rects.size(); ++i) {
        EXPECT_LE(rects[i].right, client.right) << "tab " << i << " is within the pane";
        // A new row begins where a tab's top is lower than the previous tab's, and it must start
        // at tab 0's left edge.
        if (i > 0 && rects[i].top > rects[i - 1].top) {
            ++rows;
            EXPECT_EQ(rects[i].left, rects[0].left) << "a row starts at the left";
        }
    }
    EXPECT_GT(rows, 2);
    RECT area = tabs_display_rect(tabs);
    EXPECT_GE(area.top, rects.back().bottom);
    // A tab of a lower row is clicked like any other.
    click_in(tabs, {(rects.back().left + rects.back().right) / 2, (rects.back().top + rects.back().bottom) / 2});
    EXPECT_EQ(tabs_selection(tabs), 11);
    // Wider, the rows are fewer and the display starts higher.
    MoveWindow(tabs, 0, 0, 1200, 300, FALSE);
    EXPECT_LT(tabs_display_rect(tabs).top, area.top);
    tabs_set(tabs, {});
}

TEST_F(PanesTest, BarsSendTheirCommandsAndGreyItemsDoNothing) {
    HWND tools = pane(EXPLORER_BAR_CLASSA, EXPLORER_BAR_TOOLS, {0, 20, 400, 20 + bar_height(EXPLORER_BAR_TOOLS)});
    // The empty second item and the grey third ("Stop", whose sixth field is true) must produce no
    // command when clicked.
    bar_set(tools, {{"Start", icon_, 101}, {"", nullptr, 0, nullptr, true}, {"Stop", icon_, 102, nullptr, false, true}});
    HMENU file = CreatePopupMenu();
    AppendMenuA(file, MF_STRING, 201, "E&xit");
    HWND menu = pane(EXPLORER_BAR_CLASSA, EXPLORER_BAR_MENU, {0, 0, 400, bar_height(EXPLORER_BAR_MENU)});
    bar_set(menu, {{"&File", nullptr, 0, file}, {"&Help", nullptr, 301}});
    // Clicks the middle of each of the first three items. The menu bar has only two items, so its
    // third rect query fails and is skipped.
    for (HWND bar : {tools, menu})
        for (int i = 0; i < 3; ++i) {
            RECT r{};
            if (bar_item_rect(bar, i, &r)) {
                // The answer is queued before clicking File so that its pop-up returns Exit's id,
                // 201.
                if (bar == menu && i == 0) plat::user::answer_next_menu(201);
                click_in(bar, {(r.left + r.right) / 2, (r.top + r.bottom) / 2});
            }
        }
    EXPECT_EQ(panes_heard(), (std::vector<std::string>{"command 101", "command 201", "command 301"}));
    // Only File opened a menu; Help, with no submenu, sends 301 directly.
    ASSERT_EQ(plat::user::shown_menus().size(), 1u);
    EXPECT_EQ(plat::user::shown_menus()[0].items.at(0).text, "E&xit");

    // The grey button shows its picture's shape in the shadow colour.
    RECT stop{};
    ASSERT_TRUE(bar_item_rect(tools, 2, &stop));
    // The parent's render includes its child panes.
    plat::gdi::Image image = plat::gdi::render_window(parent_);
    // A point inside the button that its picture covers.
    POINT at{stop.left + 8, stop.top + 8};
    ClientToScreen(tools, &at);
    COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
    // COLORREF keeps red in the low byte, so the channels are rearranged into the image's 0xRRGGBB
    // form.
    EXPECT_EQ(image.at(at.x - kPanesParentX, at.y - kPanesParentY),
              (std::uint32_t(GetRValue(shadow)) << 16) | (GetGValue(shadow) << 8) | GetBValue(shadow));
    // The bar does not free this menu here, and teardown would count it as a leaked handle.
    DestroyMenu(file);
}

TEST_F(PanesTest, AToolbarButtonShowsItsTextAsATooltipWhenThePointerRestsOnIt) {
    HWND tools = pane(EXPLORER_BAR_CLASSA, EXPLORER_BAR_TOOLS, {0, 20, 400, 20 + bar_height(EXPLORER_BAR_TOOLS)});
    // The first label has an ampersand; the tip tested is the third item's.
    bar_set(tools, {{"&Start Motion", icon_, 101}, {"", nullptr, 0, nullptr, true}, {"Kill Motion", icon_, 102}});
    RECT kill{};
    ASSERT_TRUE(bar_item_rect(tools, 2, &kill));
    POINT at{(kill.left + kill.right) / 2, (kill.top + kill.bottom) / 2};
    ClientToScreen(tools, &at);
    plat::user::move_pointer(at.x, at.y);
    plat::user::pump_until_idle();
    // Only this advance of the manual clock lets the hover delay pass.
    plat::Clock::advance(1'500'000);
    plat::user::pump_until_idle();
    // The tip: a visible pop-up of the tooltip class below the pointer.
    HWND tip = nullptr;
    // A null parent enumerates the top-level windows. The callback keeps the last visible one of
    // the tooltip class.
    EnumChildWindows(
        nullptr,
        [](HWND w, LPARAM out) {
            char name[32] = "";
            GetClassNameA(w, name, sizeof name);
            if (IsWindowVisible(w) && std::string(name) == "tooltips_class32") *reinterpret_cast<HWND*>(out) = w;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&tip));
    ASSERT_NE(tip, nullptr);
    char text[32] = "";
    GetWindowTextA(tip, text, sizeof text);
    EXPECT_STREQ(text, "Kill Motion");
    RECT r{};
    GetWindowRect(tip, &r);
    // The tip sits below the pointer.
    EXPECT_GT(r.top, at.y);
    bar_set(tools, {{"Start Motion", icon_, 101}});  // the buttons change: the tip goes with the old ones
    EXPECT_FALSE(IsWindowVisible(tip));
}

TEST_F(PanesTest, ThePanesTogetherRenderAsAnExplorerWouldShowThem) {
    HWND menu = pane(EXPLORER_BAR_CLASSA, EXPLORER_BAR_MENU, {0, 0, 400, 20});
    bar_set(menu, {{"&File"}, {"&View"}, {"&Help"}});
    HWND tools = pane(EXPLORER_BAR_CLASSA, EXPLORER_BAR_TOOLS, {0, 20, 400, 46});
    bar_set(tools, {{"Start", icon_, 101}, {"", nullptr, 0, nullptr, true}, {"Stop", icon_, 102, nullptr, false, true}});
    // The tree and tabs share the rows 46 to 280, with a two-pixel gap at x 160 to 162.
    HWND tree = pane(EXPLORER_TREE_CLASSA, 0, {0, 46, 160, 280});
    fill_machine_tree(tree);
    tree_select(tree, interactive_);
    tree_expand(tree, interactive_, true);
    HWND tabs = pane(EXPLORER_TABS_CLASSA, 0, {162, 46, 400, 280});
    tabs_set(tabs, {{"Interactive", icon_}, {"Status", nullptr}});
    HWND status = pane(EXPLORER_BAR_CLASSA, EXPLORER_BAR_STATUS, {0, 280, 400, 300});
    bar_set(status, {{"Ready"}});
    plat::user::pump_until_idle();
    plat::gdi::Image image = plat::gdi::render_window(parent_);
    // The picture is written to the test temp directory to be looked at; only its width is
    // checked.
    plat::gdi::write_png(image, (std::filesystem::path(::testing::TempDir()) / "explorer_panes.png").string());
    EXPECT_EQ(image.width, 400);
}

}  // namespace
