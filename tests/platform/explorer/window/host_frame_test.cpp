// The main window over the explorer host with the test plug-in: the tree from the host's
// nodes, an axis's views as tabs, commands from the toolbar and the context menu, and a
// page's button reaching the selected item through the configuration object.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "explorer/explorer.h"
#include "explorer/html/htmlview.h"
#include "explorer/kxs_testing.h"
#include "explorer/window/explorer_host_model.h"
#include "settings/qvmcinit.h"
#include "settings/test_api.h"
#include "win32/modules.h"
#include "win32/ui_testing.h"
#include "win32/user_testing.h"

namespace {

using namespace plat::explorer;

// What the test plug-in's Start broadcasts to the axis's displays before it acts.
constexpr UINT kPluginApplyNotice = 1025;

class HostFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::Clock::use_manual_time(plat::Clock::now() + 1'000'000);
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        kxs::testing::reset();
        windows_before_ = plat::user::live_windows();
        ASSERT_NO_FATAL_FAILURE(BeforeOpen());
        kxhost::Explorer::Options options;
        options.plugins = std::vector<std::string>{"KxTestPlugin.kxx"};
        ASSERT_EQ(kxhost::Explorer::create(options, &host_), S_OK);
        model_ = std::make_unique<HostModel>(*host_);
        plat::user::move_pointer(0, 0);
        frame_ = create_explorer_window(model_.get(), "Explorer", 10, 10, 700, 480);
        ASSERT_NE(frame_, nullptr);
        model_->frame = frame_;
        ShowWindow(frame_, SW_SHOW);
        plat::user::pump_until_idle();
        ASSERT_TRUE(explorer_parts(frame_, &parts_));
    }
    void TearDown() override {
        if (IsWindow(frame_)) DestroyWindow(frame_);
        plat::user::pump_until_idle();
        model_.reset();
        host_.reset();
        plat::user::reset_answers();
        plat::user::clear_message_logs();
        EXPECT_EQ(plat::user::live_windows(), windows_before_) << "windows left";
        kxs::testing::reset();
        CoUninitialize();
        plat::Clock::use_real_time();
    }

    // What the machine is like before the explorer starts.
    virtual void BeforeOpen() {}

    static void click_in(HWND pane, RECT r, plat::display::Button b = plat::display::Button::Left) {
        POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ClientToScreen(pane, &at);
        plat::user::move_pointer(at.x, at.y);
        plat::user::click(b);
        plat::user::pump_until_idle();
    }
    std::vector<HWND> displays() {
        std::vector<HWND> out;
        for (const kxhost::ViewInfo& v : host_->views()) out.push_back(v.display);
        return out;
    }
    // Whether any display of the selection heard the plug-in's Start notice.
    bool started(const std::vector<HWND>& watched) {
        for (HWND d : watched) {
            std::vector<UINT> heard = plat::user::logged_numbers(d);
            if (std::find(heard.begin(), heard.end(), kPluginApplyNotice) != heard.end()) return true;
        }
        return false;
    }

    std::unique_ptr<kxhost::Explorer> host_;
    std::unique_ptr<HostModel> model_;
    HWND frame_ = nullptr;
    ExplorerParts parts_{};
    std::size_t windows_before_ = 0;
};

TEST_F(HostFrameTest, TheTreeShowsTheMachineAndAnAxisShowsItsViewsAsTabsInTheWindow) {
    std::vector<std::string> names;
    for (int n : tree_visible(parts_.tree)) names.push_back(tree_text(parts_.tree, n));
    for (const char* want : {"Board 1", "Interactive", "Calibration", "Test plug-in"})
        EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;

    ASSERT_TRUE(explorer_select_path(frame_, "Interactive/Axis 1"));
    ASSERT_EQ(tabs_count(parts_.tabs), 2);
    std::vector<HWND> first = displays();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(GetParent(first[0]), parts_.tabs) << "the display sits in the window's view area";
    EXPECT_TRUE(IsWindowVisible(first[0]));

    ASSERT_TRUE(explorer_select_path(frame_, "Interactive/Axis 2"));
    for (HWND d : first) EXPECT_FALSE(IsWindow(d)) << "another node destroys the displays";
    ASSERT_TRUE(explorer_select_path(frame_, "Interactive/Axis 1"));
    std::vector<HWND> again = displays();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_TRUE(IsWindow(again[0]));
}

TEST_F(HostFrameTest, TheToolbarAndTheContextMenuRunTheSelectedAxissCommands) {
    ASSERT_TRUE(explorer_select_path(frame_, "Interactive/Axis 1"));
    std::vector<HWND> watched = displays();
    for (HWND d : watched) plat::user::log_messages(d);
    RECT start{};
    ASSERT_TRUE(bar_item_rect(parts_.tools, 0, &start));
    click_in(parts_.tools, start);
    EXPECT_TRUE(started(watched));

    plat::user::clear_message_logs();
    for (HWND d : watched) plat::user::log_messages(d);
    RECT row{};
    ASSERT_TRUE(tree_row_rect(parts_.tree, tree_selection(parts_.tree), &row));
    std::vector<CommandRecord> menu = model_->context_menu(tree_data(parts_.tree, tree_selection(parts_.tree)));
    ASSERT_FALSE(menu.empty());
    EXPECT_EQ(menu[0].text, "&Start Motion");
    plat::user::answer_next_menu(1);
    click_in(parts_.tree, row, plat::display::Button::Right);
    EXPECT_TRUE(started(watched));
}

TEST_F(HostFrameTest, TheActionMenuHoldsTheSelectedAxissCommandsOnceAndAltAStartsFromIt) {
    ASSERT_TRUE(explorer_select_path(frame_, "Interactive/Axis 1"));
    std::vector<HWND> watched = displays();
    for (HWND d : watched) plat::user::log_messages(d);
    // The axis's context menu, whose commands its menu lacks, makes up the Action menu:
    // each once, no separator at an end.
    const std::vector<CommandRecord> context = model_->context_menu(tree_data(parts_.tree, tree_selection(parts_.tree)));
    const std::vector<MenuRecords> menus = model_->menus();
    ASSERT_EQ(menus.size(), 2u);
    EXPECT_EQ(menus[1].title, "&Action");
    std::vector<std::string> texts, expected;
    for (const CommandRecord& r : menus[1].entries) texts.push_back(r.separator ? "-" : r.text);
    for (const CommandRecord& r : context) expected.push_back(r.separator ? "-" : r.text);
    while (!expected.empty() && expected.back() == "-") expected.pop_back();
    EXPECT_EQ(texts, expected);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], "&Start Motion");
    EXPECT_NE(texts.front(), "-");

    // Alt+A in the tree: the strip opens Action's menu, whose Start Motion starts the axis.
    ASSERT_EQ(GetFocus(), parts_.tree);
    plat::user::answer_next_menu(0x8001);  // the strip's commands: File's Exit, then Action's
    plat::user::press_key(VK_MENU, true);
    plat::user::tap_key('A');
    plat::user::press_key(VK_MENU, false);
    plat::user::pump_until_idle();
    ASSERT_EQ(plat::user::shown_menus().size(), 1u);
    EXPECT_EQ(plat::user::shown_menus()[0].items.size(), texts.size());
    EXPECT_TRUE(started(watched));
    EXPECT_EQ(GetFocus(), parts_.tree);
}

TEST_F(HostFrameTest, APagesButtonRunsTheCommandOfItsFunctionOnTheSelectedItem) {
    HMODULE page = LoadLibraryA("QvHtmlTestPage");
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(explorer_select_path(frame_, "Interactive/Axis 1"));
    std::vector<HWND> watched = displays();
    for (HWND d : watched) plat::user::log_messages(d);
    // A start page as an item's display would show it: the configuration object it names
    // is the host's, reached through the model.
    HWND view = CreateWindowExA(0, HTMLVIEW_CLASSA, "", WS_POPUP | WS_VISIBLE, 760, 20, 400, 200, nullptr, nullptr,
                                nullptr, nullptr);
    plat::user::pump_until_idle();
    ASSERT_TRUE(plat::html::load_resource(view, page, 106));
    RECT button{};
    ASSERT_TRUE(plat::html::element_rect(view, "START", &button));
    click_in(plat::html::document_window(view), button);
    EXPECT_TRUE(started(watched));
    EXPECT_TRUE(plat::html::script_log(view).empty()) << plat::html::script_log(view).front();
    DestroyWindow(view);
    FreeLibrary(page);
}

// The explorer started while another program held the settings database past the store's
// wait: board 1's axis count could not be read.
class UnreadFolderFrameTest : public HostFrameTest {
protected:
    void BeforeOpen() override {
        store_ = LoadLibraryA("QVMCInit.dll");
        ASSERT_NE(store_, nullptr);
        auto get = reinterpret_cast<const QvmcInitTestApi* (*)(void)>(GetProcAddress(store_, "qvmcInitTestInterface"));
        ASSERT_NE(get, nullptr);
        api_ = get();
        ASSERT_EQ(api_->inject_fault(kGetU32, 1, 0, SETTING_NUM_AXES, QVMCINIT_E_BUSY, -1), QVMCINIT_OK);
    }
    void TearDown() override {
        if (api_) api_->clear_faults();
        HostFrameTest::TearDown();
        if (store_) FreeLibrary(store_);
    }
    // The rows below "Interactive" as the tree shows them.
    std::vector<std::string> FolderRows() {
        std::vector<std::string> rows;
        int folder = -1;
        for (int n : tree_visible(parts_.tree)) {
            if (tree_text(parts_.tree, n) == "Interactive") folder = n;
            else if (folder >= 0 && tree_parent(parts_.tree, n) == folder) rows.push_back(tree_text(parts_.tree, n));
        }
        return rows;
    }
    int Row(const std::string& text) {
        for (int n : tree_visible(parts_.tree))
            if (tree_text(parts_.tree, n) == text) return n;
        ADD_FAILURE() << "no row " << text;
        return -1;
    }

    static constexpr std::int32_t kGetU32 = 4;
    HMODULE store_ = nullptr;
    const QvmcInitTestApi* api_ = nullptr;
};

const std::vector<std::string> kFolderAxes = {"Axis 1", "Axis 2", "Axis 3", "Axis 4", "Vector Space 1"};
const char* const kBusyNote = "Axes not read: the settings are busy: another program holds them (status -13)";

// The user opens the folder by its box while the store still cannot be read: the note shows
// and says why; once it can be read, the folder opened again shows the axes, open as the user
// left it, with the selection where it was.
TEST_F(UnreadFolderFrameTest, TheFolderOpenedOnceTheSettingsCanBeReadShowsItsAxes) {
    ASSERT_TRUE(explorer_select_path(frame_, "Calibration"));
    const int folder = Row("Interactive");
    RECT row{};
    ASSERT_TRUE(tree_row_rect(parts_.tree, folder, &row));
    const RECT box{3 * 19 + 3, row.top, 3 * 19 + 16, row.bottom};  // the box of a node three levels down
    click_in(parts_.tree, box);
    ASSERT_TRUE(tree_expanded(parts_.tree, folder));
    EXPECT_EQ(FolderRows(), std::vector<std::string>{kBusyNote});
    EXPECT_NE(model_->status_text().find("another program holds them"), std::string::npos) << model_->status_text();

    api_->clear_faults();
    click_in(parts_.tree, box);  // closed
    click_in(parts_.tree, box);  // opened again
    EXPECT_EQ(FolderRows(), kFolderAxes);
    EXPECT_TRUE(tree_expanded(parts_.tree, Row("Interactive")));
    EXPECT_EQ(tree_text(parts_.tree, tree_selection(parts_.tree)), "Calibration");
    ASSERT_TRUE(explorer_select_path(frame_, "Interactive/Axis 3"));
    EXPECT_EQ(tabs_count(parts_.tabs), 2) << "an axis read late shows its views";
}

// The note chosen shows its text as its view; the folder chosen again once the settings can
// be read shows the axes, and a note that goes while it is chosen leaves the selection on its
// folder, whose views come.
TEST_F(UnreadFolderFrameTest, TheNoteSaysWhyAndTheFolderChosenAgainShowsTheAxes) {
    ASSERT_TRUE(explorer_select_path(frame_, std::string("Interactive/") + kBusyNote));
    ASSERT_EQ(tabs_count(parts_.tabs), 1);
    ASSERT_EQ(host_->views().size(), 1u);
    HWND text = GetWindow(host_->views()[0].display, GW_CHILD);
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(IsWindowVisible(text));
    char said[512] = {};
    GetWindowTextA(text, said, sizeof said);
    EXPECT_EQ(std::string(said).rfind("The settings of board 1 could not be read: the settings are busy", 0), 0u) << said;

    api_->clear_faults();
    // The settings read again while the note is chosen (as when the folder is opened): the
    // chosen note goes.
    ASSERT_TRUE(host_->selected());
    const std::optional<kxhost::NodeId> folder = host_->node(*host_->selected()).parent;
    ASSERT_TRUE(folder);
    ASSERT_EQ(host_->expand(*folder), S_OK);
    plat::user::pump_until_idle();
    EXPECT_EQ(FolderRows(), kFolderAxes);
    EXPECT_EQ(tree_text(parts_.tree, tree_selection(parts_.tree)), "Interactive");
    EXPECT_EQ(host_->selected(), folder);
    EXPECT_EQ(tabs_count(parts_.tabs), static_cast<int>(host_->views().size()));

    ASSERT_TRUE(explorer_select_path(frame_, "Calibration"));
    ASSERT_TRUE(explorer_select_path(frame_, "Interactive"));
    EXPECT_EQ(FolderRows(), kFolderAxes);
}

}  // namespace

namespace {

// The real interactive plug-in's root item names nothing, has no icon, view, command or
// child: the tree shows no row for it. The test plug-in's root names itself and keeps one.
TEST(HostModelRows, AProviderRootThatNamesNothingHasNoRowAndOneThatNamesItselfHasOne) {
    plat::Clock::use_manual_time(plat::Clock::now() + 1'000'000);
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    kxs::testing::reset();
    {
        kxhost::Explorer::Options options;
        options.plugins = std::vector<std::string>{"QVMCInteractive.kxx", "KxTestPlugin.kxx"};
        std::unique_ptr<kxhost::Explorer> host;
        ASSERT_EQ(kxhost::Explorer::create(options, &host), S_OK);
        ASSERT_EQ(host->plugins().size(), 2u) << (host->messages().empty() ? "" : host->messages()[0]);
        EXPECT_EQ(host->roots().size(), 3u) << "the host keeps both providers' root nodes";
        HostModel model(*host);
        std::vector<std::string> rows;
        for (const TreeNodeInfo& row : model.roots()) rows.push_back(row.name);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[1], "Test plug-in");
        for (const std::string& row : rows) EXPECT_FALSE(row.empty());
    }
    kxs::testing::reset();
    CoUninitialize();
    plat::Clock::use_real_time();
}

}  // namespace
