// The main window's keyboard, as its message loop offers every message to it: Tab and F6
// between the tree and the shown view's controls, Ctrl+Tab and Ctrl+PgDn through the
// views, the view's own keys through the model, the menu strip from Alt, F10 and Alt with
// a title's letter, and the keyboard kept in the window from its first showing on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "display/display.h"
#include "explorer/window/explorer_frame.h"
#include "win32/dialogs.h"
#include "win32/user_testing.h"
#include "../../../support/progress_stand_in.h"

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

// One node with three views, each a display holding a page, and a node with none (three, so
// that the view after the first and the view before it differ). The model hands a view's
// keys to its page, as the explorer's host does.
class KeysModel final : public ExplorerModel {
public:
    std::vector<TreeNodeInfo> roots() override {
        return {TreeNodeInfo{"Board 1", nullptr, 1, {TreeNodeInfo{"Axis 1", nullptr, 2, {}}}}};
    }
    std::vector<ViewInfo> select(std::uintptr_t node, PageInfo*) override {
        if (node == 2) return {{"Main", nullptr}, {"Advanced", nullptr}, {"Plots", nullptr}};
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
    // File: Exit (1); Action: Start (2), a separator, Stop (3); Help: About (4). Three
    // titles, so that the title left of one and the title right of it differ.
    std::vector<MenuRecords> menus() override {
        auto command = [](const char* text, std::uint32_t number) {
            CommandRecord r;
            r.text = text;
            r.number = number;
            return r;
        };
        CommandRecord between;
        between.separator = true;
        return {{"&File", {command("E&xit", 1)}},
                {"&Action", {command("&Start", 2), between, command("S&top", 3)}},
                {"&Help", {command("&About", 4)}}};
    }
    std::vector<CommandRecord> toolbar() override { return {}; }
    std::vector<CommandRecord> context_menu(std::uintptr_t) override { return {}; }
    bool enabled(const CommandRecord&) override { return true; }
    void exec(const CommandRecord& command) override {
        ran.push_back(command.number);
        if (on_exec) on_exec();
    }
    void key(std::uintptr_t, UINT) override {}
    std::string status_text() override { return ""; }

    std::vector<HWND> live, pages;
    int translated = 0;
    std::vector<std::uint32_t> ran;
    std::function<void()> on_exec;  // what a command does besides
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
        Strokes({{vk, held}});
    }
    // Keys pressed one after the other, each with the keys held for it, before the window
    // takes any: a loop that runs on them (the menu strip's) reads them as they come.
    struct Stroke {
        UINT vk;
        std::vector<UINT> held;
    };
    void Strokes(const std::vector<Stroke>& strokes) {
        for (const Stroke& k : strokes) {
            for (UINT h : k.held) plat::user::press_key(h, true);
            plat::user::tap_key(k.vk);
            for (UINT h : k.held) plat::user::press_key(h, false);
        }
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

TEST_F(FrameKeysTest, CtrlTabAndCtrlPgDnShowTheNextViewAndTakeTheKeyboardAlongFromTheView) {
    const struct {
        Stroke next, previous;
    } pairs[] = {{{VK_TAB, {VK_CONTROL}}, {VK_TAB, {VK_CONTROL, VK_SHIFT}}},
                 {{VK_NEXT, {VK_CONTROL}}, {VK_PRIOR, {VK_CONTROL}}}};
    for (const auto& keys : pairs) {
        SCOPED_TRACE(keys.next.vk);
        ASSERT_TRUE(explorer_select_path(frame_, "Board 1/Axis 1"));
        SetFocus(parts_.tree);
        Key(VK_TAB);
        ASSERT_EQ(Focus(), "0:11");
        Strokes({keys.next});
        EXPECT_EQ(tabs_selection(parts_.tabs), 1);
        EXPECT_EQ(Focus(), "1:11");
        Strokes({keys.previous});
        EXPECT_EQ(tabs_selection(parts_.tabs), 0);
        EXPECT_EQ(Focus(), "0:11");
        // Round from the first view to the last, and back before it.
        Strokes({keys.previous});
        EXPECT_EQ(tabs_selection(parts_.tabs), 2);
        EXPECT_EQ(Focus(), "2:11");
        Strokes({keys.previous});
        EXPECT_EQ(tabs_selection(parts_.tabs), 1);
        Strokes({keys.next, keys.next});
        EXPECT_EQ(tabs_selection(parts_.tabs), 0) << "round from the last view to the first";
        // From the tree the view changes and the tree keeps the keyboard.
        SetFocus(parts_.tree);
        Strokes({keys.next});
        EXPECT_EQ(tabs_selection(parts_.tabs), 1);
        Strokes({keys.previous});
        EXPECT_EQ(tabs_selection(parts_.tabs), 0);
        EXPECT_EQ(Focus(), "tree");
    }
}

TEST_F(FrameKeysTest, F6GoesBetweenTheTreeAndTheViewBackToTheControlThatHadTheKeyboard) {
    Key(VK_F6);
    EXPECT_EQ(Focus(), "0:11") << "into the view: its first control";
    Key(VK_TAB);
    ASSERT_EQ(Focus(), "0:12");
    Key(VK_F6);
    EXPECT_EQ(Focus(), "tree");
    Key(VK_F6);
    EXPECT_EQ(Focus(), "0:12") << "back where the keyboard was in the view";
    Key(VK_F6, {VK_SHIFT});
    EXPECT_EQ(Focus(), "tree");
    // Another view shown: its first control.
    Key(VK_TAB, {VK_CONTROL});
    Key(VK_F6);
    EXPECT_EQ(Focus(), "1:11");
    // A node without views: the tree keeps the keyboard.
    ASSERT_TRUE(explorer_select_path(frame_, "Board 1"));
    SetFocus(parts_.tree);
    Key(VK_F6);
    EXPECT_EQ(Focus(), "tree");
}

TEST_F(FrameKeysTest, TheWindowTakesKeysAsSoonAsItShowsWithTheTreeHoldingThem) {
    // A second window, shown as the program shows its own: nobody sets the focus. Its view
    // focuses its first control as it is made, before it is placed and shown.
    KeysModel model;
    HWND frame = create_explorer_window(&model, "Explorer", 40, 50, 640, 420);
    ASSERT_NE(frame, nullptr);
    ShowWindow(frame, SW_SHOW);
    ExplorerParts parts{};
    ASSERT_TRUE(explorer_parts(frame, &parts));
    EXPECT_EQ(GetActiveWindow(), frame);
    EXPECT_EQ(GetFocus(), parts.tree) << "the window shown: the tree has the keyboard";
    ASSERT_TRUE(explorer_select_path(frame, "Board 1/Axis 1"));
    EXPECT_EQ(GetFocus(), parts.tree) << "the selection's view took the keyboard into a hidden window";
    // The first key already reaches the window: Tab goes into the view.
    plat::user::tap_key(VK_TAB);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (explorer_translate_message(frame, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    ASSERT_FALSE(model.pages.empty());
    EXPECT_TRUE(IsChild(model.pages[0], GetFocus()));
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), 11);
    // Focus given to the window itself goes on to the tree.
    SetFocus(frame);
    EXPECT_EQ(GetFocus(), parts.tree);
    DestroyWindow(frame);
    plat::user::pump_until_idle();
}

// A screen that is not the headless one: menus are run for the user to choose from.
struct FrameMenuScreen : plat::display::HeadlessScreen {};

// The menu strip used from the keyboard, its menus run as on a screen.
class FrameMenuKeysTest : public FrameKeysTest {
protected:
    void SetUp() override {
        plat::display::use_screen(std::make_unique<FrameMenuScreen>());
        FrameKeysTest::SetUp();
    }
    void TearDown() override {
        FrameKeysTest::TearDown();
        plat::display::use_screen(nullptr);
    }
    std::string Selected() { return tree_text(parts_.tree, tree_selection(parts_.tree)); }
};

TEST_F(FrameMenuKeysTest, AltF10AndTheTitlesLettersOpenTheMenuStripWhoseKeysChooseACommand) {
    const UINT alt = VK_MENU;
    const struct {
        const char* what;
        std::vector<Stroke> keys;
        std::vector<std::uint32_t> ran;
        const char* selected;  // the tree's selection after: Up reached the tree
    } cases[] = {
        {"Alt alone, Right to Action, Down opens it at Start", {{alt, {}}, {VK_RIGHT, {}}, {VK_DOWN, {}}, {VK_RETURN, {}}},
         {2}, "Axis 1"},
        {"Down again goes over the separator to Stop",
         {{alt, {}}, {VK_RIGHT, {}}, {VK_DOWN, {}}, {VK_DOWN, {}}, {VK_RETURN, {}}}, {3}, "Axis 1"},
        {"F10, Left round to the last title, Enter opens it", {{VK_F10, {}}, {VK_LEFT, {}}, {VK_RETURN, {}}, {VK_RETURN, {}}},
         {4}, "Axis 1"},
        {"F10, Right to the next title, Enter opens it", {{VK_F10, {}}, {VK_RIGHT, {}}, {VK_RETURN, {}}, {VK_RETURN, {}}},
         {2}, "Axis 1"},
        {"Alt and then a title's letter", {{alt, {}}, {'A', {}}, {VK_UP, {}}, {VK_RETURN, {}}}, {3}, "Axis 1"},
        {"Alt+A opens Action; Left goes on to File's menu", {{'A', {alt}}, {VK_LEFT, {}}, {VK_RETURN, {}}}, {1}, "Axis 1"},
        {"Alt+F; Right on Exit goes on to Action's menu", {{'F', {alt}}, {VK_RIGHT, {}}, {VK_RETURN, {}}}, {2}, "Axis 1"},
        {"Escape closes the menu and leaves its title highlighted",
         {{'A', {alt}}, {VK_ESCAPE, {}}, {VK_LEFT, {}}, {VK_DOWN, {}}, {VK_RETURN, {}}}, {1}, "Axis 1"},
        {"Escape on the titles leaves the strip: Up is the tree's", {{VK_F10, {}}, {VK_ESCAPE, {}}, {VK_UP, {}}}, {},
         "Board 1"},
        {"Alt again closes the strip", {{alt, {}}, {alt, {}}, {VK_UP, {}}}, {}, "Board 1"},
        {"F10 again closes the strip", {{VK_F10, {}}, {VK_DOWN, {}}, {VK_ESCAPE, {}}, {VK_F10, {}}, {VK_UP, {}}}, {},
         "Board 1"},
        {"Alt with a letter no title has opens nothing", {{'Q', {alt}}, {VK_UP, {}}}, {}, "Board 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(explorer_select_path(frame_, "Board 1/Axis 1"));
        SetFocus(parts_.tree);
        model_.ran.clear();
        Strokes(c.keys);
        EXPECT_EQ(model_.ran, c.ran);
        EXPECT_EQ(Selected(), c.selected);
        EXPECT_EQ(Focus(), "tree") << "the strip never takes the keyboard";
        EXPECT_EQ(GetCapture(), nullptr);
    }
}

TEST_F(FrameMenuKeysTest, AltF4OnTheMenuStripClosesTheWindow) {
    Strokes({{VK_F10, {}}, {VK_F4, {VK_MENU}}});
    EXPECT_FALSE(IsWindow(frame_));
    EXPECT_TRUE(model_.ran.empty());
}

TEST_F(FrameMenuKeysTest, InTheViewThePagesAltKeysComeFirstAndACommandLeavesTheKeyboardWhereItWas) {
    Key(VK_TAB);
    Key(VK_TAB);
    ASSERT_EQ(Focus(), "0:12");
    // Alt+G is the page's button; Alt+A, which the page lacks, opens Action.
    Strokes({{'G', {VK_MENU}}});
    EXPECT_EQ(keys_page_commands, (std::vector<int>{13}));
    Key(VK_TAB, {VK_SHIFT});
    ASSERT_EQ(Focus(), "0:12");
    // The command takes the keyboard into a window that is not shown (a page of another
    // view running its part of the command): it comes back to the field.
    HWND hidden = CreateWindowExA(0, "Edit", "", WS_CHILD, 0, 0, 10, 10, model_.pages[0], nullptr, nullptr, nullptr);
    ASSERT_NE(hidden, nullptr);
    model_.on_exec = [hidden] { SetFocus(hidden); };
    Strokes({{'A', {VK_MENU}}, {VK_RETURN, {}}});
    EXPECT_EQ(model_.ran, (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(Focus(), "0:12");
    // A command whose window went with the keyboard: the tree has it.
    model_.on_exec = [hidden] { DestroyWindow(hidden); };
    SetFocus(hidden);
    PostMessageA(frame_, WM_COMMAND, 0x8002, 0);  // Action's first item, as the strip sends it
    Pump();
    EXPECT_EQ(Focus(), "tree");
}

// While a run's progress window holds the window off, letting its bars take the pointer, a
// menu opened with the mouse takes the keys: arrows, Enter and a letter choose, Escape closes
// it and nothing else, and the keys then go back to the progress window: the strip does not
// stay behind waiting for keys that never come to it.
TEST_F(FrameMenuKeysTest, AMenuOpenedDuringARunTakesTheKeysAndGivesThemBackAsItCloses) {
    testsupport::ProgressStandIn progress(frame_);
    ASSERT_EQ(GetForegroundWindow(), progress.window());
    RECT action{};
    ASSERT_TRUE(bar_item_rect(parts_.menu, 1, &action));
    POINT at{(action.left + action.right) / 2, (action.top + action.bottom) / 2};
    ClientToScreen(parts_.menu, &at);
    // The Action title clicked; once its menu is open, `keys` are typed, and once it has
    // closed, `after`. A strip left waiting on this thread after the menu closed is ended by
    // a press on it, and the case fails.
    const auto opened = [&](const std::vector<UINT>& keys, const std::vector<UINT>& after) {
        model_.ran.clear();
        std::atomic<bool> back{false}, waited{false};
        plat::user::move_pointer(at.x, at.y);
        plat::user::click();
        std::thread typist([&] {
            const auto until = [](const std::function<bool()>& done, int ms) {
                for (int i = 0; i < ms / 10 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                return done();
            };
            if (!until([] { return GetCapture() != nullptr; }, 5000)) return;
            for (UINT vk : keys) plat::user::tap_key(vk);
            until([] { return GetCapture() == nullptr; }, 5000);
            for (UINT vk : after) plat::user::tap_key(vk);
            if (!until([&] { return back.load(); }, 5000)) {
                waited = true;
                PostMessageA(parts_.menu, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(1000, 1));
            }
        });
        Pump();
        back = true;
        typist.join();
        Pump();
        EXPECT_FALSE(waited) << "the strip waited for keys after its menu closed";
    };
    opened({VK_DOWN, VK_DOWN, VK_RETURN}, {});
    EXPECT_EQ(model_.ran, (std::vector<std::uint32_t>{3}));
    opened({'T'}, {});
    EXPECT_EQ(model_.ran, (std::vector<std::uint32_t>{3}));
    EXPECT_TRUE(progress.keys().empty()) << "the progress window took a key typed into the menu";
    opened({VK_ESCAPE}, {VK_ESCAPE});
    EXPECT_TRUE(model_.ran.empty());
    ASSERT_TRUE(progress.took_keys(1));
    EXPECT_EQ(progress.keys(), (std::vector<WPARAM>{VK_ESCAPE}))
        << "the first Escape closes the menu alone; the second is the progress window's";
    EXPECT_EQ(GetCapture(), nullptr);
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
