// The main window's keyboard, as its message loop offers every message to it: Tab round
// the tree and the shown view's controls, Ctrl+Tab through the views, and the view's own
// keys through the model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/clock.h"
#include "explorer/window/explorer_frame.h"
#include "win32/dialogs.h"
#include "win32/user_testing.h"

namespace {

using namespace plat::explorer;

// A page of two fields and a button, the button's text marking G.
constexpr plat::DialogItemTemplate kKeysPageItems[] = {
    {"Edit", WS_TABSTOP | WS_VISIBLE | WS_BORDER, 0, 5, 5, 50, 12, 11, "", 0, nullptr, 0},
    {"Edit", WS_TABSTOP | WS_VISIBLE | WS_BORDER, 0, 5, 20, 50, 12, 12, "", 0, nullptr, 0},
    {"Button", BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 0, 5, 35, 50, 14, 13, "&Go", 0, nullptr, 0},
};
constexpr plat::DialogTemplate kKeysPage{
    WS_CHILD | WS_VISIBLE | DS_CONTROL, 0, 0, 0, 120, 60, nullptr, 0, nullptr, kKeysPageItems, 3};

std::vector<int> keys_page_commands;
INT_PTR CALLBACK keys_page_proc(HWND, UINT msg, WPARAM wparam, LPARAM) {
    if (msg == WM_COMMAND && HIWORD(wparam) == BN_CLICKED) keys_page_commands.push_back(LOWORD(wparam));
    return msg == WM_INITDIALOG;
}

// One node with two views, each a display holding a page, and a node with none. The
// model hands a view's keys to its page, as the explorer's host does.
class KeysModel final : public ExplorerModel {
public:
    std::vector<TreeNodeInfo> roots() override {
        return {TreeNodeInfo{"Board 1", nullptr, 1, {TreeNodeInfo{"Axis 1", nullptr, 2, {}}}}};
    }
    std::vector<ViewInfo> select(std::uintptr_t node, PageInfo*) override {
        if (node == 2) return {{"Main", nullptr}, {"Advanced", nullptr}};
        return {};
    }
    HWND display(int, HWND parent) override {
        HWND d = CreateWindowExA(0, "Static", "", WS_CHILD, 0, 0, 300, 200, parent, nullptr, nullptr, nullptr);
        HWND page = CreateDialogIndirectParamA(nullptr, &kKeysPage, d, keys_page_proc, 0);
        live.push_back(d);
        pages.push_back(page);
        return d;
    }
    void destroy_displays() override {
        for (HWND d : live) DestroyWindow(d);
        live.clear();
        pages.clear();
    }
    bool translate(const MSG* msg) override {
        ++translated;
        for (HWND page : pages)
            if (msg->hwnd == page || IsChild(page, msg->hwnd)) return IsDialogMessageA(page, const_cast<MSG*>(msg));
        return false;
    }
    std::vector<MenuRecords> menus() override { return {}; }
    std::vector<CommandRecord> toolbar() override { return {}; }
    std::vector<CommandRecord> context_menu(std::uintptr_t) override { return {}; }
    bool enabled(const CommandRecord&) override { return true; }
    void exec(const CommandRecord&) override {}
    void key(std::uintptr_t, UINT) override {}
    std::string status_text() override { return ""; }

    std::vector<HWND> live, pages;
    int translated = 0;
};

class FrameKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::Clock::use_manual_time(10'000'000);
        GetDesktopWindow();
        keys_page_commands.clear();
        windows_before_ = plat::user::live_windows();
        frame_ = create_explorer_window(&model_, "Explorer", 20, 30, 640, 420);
        ASSERT_NE(frame_, nullptr);
        ShowWindow(frame_, SW_SHOW);
        ASSERT_TRUE(explorer_parts(frame_, &parts_));
        ASSERT_TRUE(explorer_select_path(frame_, "Board 1/Axis 1"));
        Pump();
        SetFocus(parts_.tree);
    }
    void TearDown() override {
        DestroyWindow(frame_);
        plat::user::pump_until_idle();
        EXPECT_TRUE(model_.live.empty()) << "displays left";
        EXPECT_EQ(plat::user::live_windows(), windows_before_) << "windows left";
    }
    // The messages through the window's keyboard, as the explorer's message loop takes them.
    void Pump() {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (explorer_translate_message(frame_, &msg)) continue;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    void Key(UINT vk, std::initializer_list<UINT> held = {}) {
        for (UINT h : held) plat::user::press_key(h, true);
        plat::user::tap_key(vk);
        for (UINT h : held) plat::user::press_key(h, false);
        Pump();
    }
    // Where the focus is: "tree", or the identifier of a control of view `n` as "n:id".
    std::string Focus() {
        HWND f = GetFocus();
        if (f == parts_.tree) return "tree";
        for (std::size_t n = 0; n < model_.pages.size(); ++n)
            if (IsChild(model_.pages[n], f)) return std::to_string(n) + ":" + std::to_string(GetDlgCtrlID(f));
        return "elsewhere";
    }
    std::vector<std::string> Tabs(int count, std::initializer_list<UINT> held = {}) {
        std::vector<std::string> seen;
        for (int i = 0; i < count; ++i) {
            Key(VK_TAB, held);
            seen.push_back(Focus());
        }
        return seen;
    }

    KeysModel model_;
    HWND frame_ = nullptr;
    ExplorerParts parts_{};
    std::size_t windows_before_ = 0;
};

TEST_F(FrameKeysTest, TabGoesRoundTheTreeAndTheShownViewsControls) {
    EXPECT_EQ(Tabs(5), (std::vector<std::string>{"0:11", "0:12", "0:13", "tree", "0:11"}));
    EXPECT_EQ(Tabs(5, {VK_SHIFT}), (std::vector<std::string>{"tree", "0:13", "0:12", "0:11", "tree"}));
    // A node without views: Tab has nowhere to go and leaves the tree the keyboard.
    ASSERT_TRUE(explorer_select_path(frame_, "Board 1"));
    SetFocus(parts_.tree);
    EXPECT_EQ(Tabs(1), (std::vector<std::string>{"tree"}));
}

TEST_F(FrameKeysTest, CtrlTabShowsTheNextViewAndTakesTheKeyboardAlongFromTheView) {
    Key(VK_TAB);
    ASSERT_EQ(Focus(), "0:11");
    Key(VK_TAB, {VK_CONTROL});
    EXPECT_EQ(tabs_selection(parts_.tabs), 1);
    EXPECT_EQ(Focus(), "1:11");
    Key(VK_TAB, {VK_CONTROL, VK_SHIFT});
    EXPECT_EQ(tabs_selection(parts_.tabs), 0);
    EXPECT_EQ(Focus(), "0:11");
    // From the tree the view changes and the tree keeps the keyboard.
    SetFocus(parts_.tree);
    Key(VK_TAB, {VK_CONTROL});
    EXPECT_EQ(tabs_selection(parts_.tabs), 1);
    EXPECT_EQ(Focus(), "tree");
}

TEST_F(FrameKeysTest, TheViewsOtherKeysGoToTheModelAndTheTreesDoNot) {
    Key(VK_TAB);
    const int before = model_.translated;
    plat::user::press_key(VK_MENU, true);
    Key('G');
    plat::user::press_key(VK_MENU, false);
    Pump();
    EXPECT_GT(model_.translated, before);
    EXPECT_EQ(Focus(), "0:13");
    EXPECT_EQ(keys_page_commands, (std::vector<int>{13})) << "Alt+G pressed the page's button";
    // Keys in the tree are the tree's: nothing reaches the page.
    SetFocus(parts_.tree);
    const int at_tree = model_.translated;
    Key(VK_DOWN);
    EXPECT_EQ(model_.translated, at_tree);
    MSG outside{nullptr, WM_KEYDOWN, VK_TAB, 0, 0, {0, 0}};
    EXPECT_FALSE(explorer_translate_message(frame_, &outside));
    MSG none{GetFocus(), WM_PAINT, 0, 0, 0, {0, 0}};
    EXPECT_FALSE(explorer_translate_message(frame_, &none));
    EXPECT_FALSE(explorer_translate_message(nullptr, &outside));
}

}  // namespace
