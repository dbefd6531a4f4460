// Item views and displays through the explorer host on the default machine: the folder
// item of the test plug-in shows two views, the first over a start-page display with a
// context-menu entry, a command and help of its own, the second over a display that
// overrides nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "../support/saved_picture.h"
#include "com/object.h"
#include "com/testing.h"
#include "explorer/html/htmlview.h"
#include "gdi/gdi_testing.h"
#include "kxdisplay.h"
#include "kxitem.h"
#include "plugin_fixture.h"
#include "win32/user_testing.h"
#include "win32/winuser.h"

namespace kxfwtest {
namespace {

using plat::com::ComPtr;

// {3B0F6C1E-9D2A-4E57-8C41-6A7B2D9E0F30}
QV_DEFINE_GUID(kFwViewTestGroup, 0x3B0F6C1E, 0x9D2A, 0x4E57, 0x8C, 0x41, 0x6A, 0x7B, 0x2D, 0x9E, 0x0F, 0x30);
// {3B0F6C1E-9D2A-4E57-8C41-6A7B2D9E0F31}
QV_DEFINE_GUID(kFwViewTestUnknownCommand, 0x3B0F6C1E, 0x9D2A, 0x4E57, 0x8C, 0x41, 0x6A, 0x7B, 0x2D, 0x9E, 0x0F,
               0x31);

// A builder that records each record with the group selected when it came.
class ViewRecordingBuilder final : public plat::com::Object<IkxCommandUIBuilder, IkxMenuGroups, IkxToolbarGroups> {
public:
    // One recorded call: the record's command and extra1, paired with whichever group was current
    // when AddRecord ran.
    struct Entry {
        KxCommandId command;
        KxCommandId group;
        uint32_t extra1;
    };
    // Stamps each record with the group current at that moment, so a test can see which group a
    // display's entries were filed under. It accepts every record.
    HRESULT STDMETHODCALLTYPE AddRecord(const KxCommandUIRecord* record) override {
        entries.push_back({record->command, group, record->extra1});
        return S_OK;
    }
    // Hands back the group that was current through previous when that pointer is non-null, then
    // makes (g, number) current. Tests read group after a build to see whether the caller put the
    // builder's own group back.
    HRESULT STDMETHODCALLTYPE SelectGroup(GUID g, uint32_t number, KxCommandId* previous) override {
        if (previous) *previous = group;
        group = KxCommandId{g, number};
        return S_OK;
    }
    // Filled in call order, so entries.back() is the last record added.
    std::vector<Entry> entries;
    // Value-initialised to the zero GUID and number 0; tests set it to (kFwViewTestGroup, 4)
    // before a build, so restoring it can be told apart from leaving the zero group selected.
    KxCommandId group{};
};

// Builds on PluginThroughExplorer. SetUp loads and registers the resource module, counts live
// windows and fetches the interactive folder's item UI. TearDown requires that no display and no
// extra window outlive a test.
class ViewsThroughExplorer : public PluginThroughExplorer {
protected:
    // The base SetUp runs first because the explorer and hooks_ used below come from it. The
    // window count is taken before any view exists, so every display window a test makes has to be
    // gone by TearDown.
    void SetUp() override {
        PluginThroughExplorer::SetUp();
        resources_ = LoadLibraryA("QvKexRes.dll");
        ASSERT_NE(resources_, nullptr);
        plat::html::add_resource_module("QvKexRes.dll", resources_);
        windows_before_ = plat::user::live_windows();
        folder_ = Node(KXS_CLASS_INTERACTIVE_FOLDER);
        ASSERT_EQ(explorer->item(folder_, item_.put()), S_OK);
    }
    // The item is released and the node deselected before counting, so the views' displays are let
    // go. Pumping until idle lets pending destruction messages run before Alive() and
    // live_windows() are read. The resource registration is set to null before FreeLibrary, so it
    // never names a module that has been unloaded.
    void TearDown() override {
        item_.reset();
        explorer->select(std::nullopt);
        plat::user::pump_until_idle();
        EXPECT_EQ(Alive(), 0u) << "displays left";
        EXPECT_EQ(plat::user::live_windows(), windows_before_) << "windows left";
        plat::html::add_resource_module("QvKexRes.dll", nullptr);
        if (resources_) FreeLibrary(resources_);
        PluginThroughExplorer::TearDown();
    }

    // display_counts reports both totals at once. Made() is the running total of displays ever
    // created, so tests take it as a baseline and compare differences, not absolute values.
    std::size_t Made() {
        std::size_t made = 0, alive = 0;
        hooks_->display_counts(&made, &alive);
        return made;
    }
    // The number of displays that currently exist; zero means every display has been destroyed.
    std::size_t Alive() {
        std::size_t made = 0, alive = 0;
        hooks_->display_counts(&made, &alive);
        return alive;
    }
    // The folder item's own views (not the explorer's), each with a reference.
    std::vector<ComPtr<IkxItemView>> ItemViews() {
        // GetViews hands back an array from the COM task allocator. Each pointer is wrapped in a
        // ComPtr before the array is freed with CoTaskMemFree, and the array is not used after
        // that.
        IkxItemView** list = nullptr;
        uint32_t count = 0;
        EXPECT_EQ(item_->GetViews(2, &list, &count), S_OK);
        std::vector<ComPtr<IkxItemView>> views;
        for (uint32_t i = 0; i < count; ++i) views.emplace_back(list[i]);
        CoTaskMemFree(list);
        return views;
    }
    // Asks the test hooks for a view of the given kind over item_, such as KXFWTEST_DISPLAY_PAGE
    // or KXFWTEST_DISPLAY_PLAIN. EXPECT is used, so a failure is reported without stopping the
    // test.
    ComPtr<IkxItemView> MakeView(int kind) {
        ComPtr<IkxItemView> view;
        EXPECT_EQ(hooks_->make_view(item_.get(), kind, view.put()), S_OK);
        return view;
    }
    // A visible 300 by 200 static child of the explorer's window, used as a parent other than the
    // view pane. The test that makes it destroys it.
    HWND MakeParent() {
        return CreateWindowExA(0, "Static", "", WS_CHILD | WS_VISIBLE, 0, 0, 300, 200, explorer->window(), nullptr,
                               nullptr, nullptr);
    }

    // The node of the interactive folder, set in SetUp and passed to select, context_menu and
    // exec.
    kxhost::NodeId folder_ = 0;
    ComPtr<IkxItemUI> item_;
    HMODULE resources_ = nullptr;
    std::size_t windows_before_ = 0;
};

// Selecting the folder makes both displays once under the view pane. Moving a display to another
// parent and back hands out the same window each time and creates no new display.
TEST_F(ViewsThroughExplorer, EachViewMakesItsDisplayOnceAsAChildOfThePaneAndAnotherParentMovesIt) {
    // Baseline for the number of displays made by selecting; before it, only SetUp has run.
    const std::size_t made = Made();
    ASSERT_EQ(explorer->select(folder_), S_OK);
    auto views = explorer->views();
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0].id.view, KXFWTEST_VIEW_PAGE);
    EXPECT_EQ(views[0].title, KXFWTEST_VIEW_PAGE_TITLE);
    EXPECT_EQ(views[0].kind, 2u);
    EXPECT_EQ(views[1].id.view, KXFWTEST_VIEW_PLAIN);
    EXPECT_EQ(views[1].title, KXFWTEST_VIEW_PLAIN_TITLE);
    for (const auto& v : views) {
        ASSERT_TRUE(IsWindow(v.display));
        EXPECT_EQ(GetParent(v.display), explorer->view_pane());
    }
    // Exactly two: one display per view.
    EXPECT_EQ(Made(), made + 2);

    HWND other = MakeParent();
    EXPECT_EQ(explorer->display(1, other), views[1].display);
    EXPECT_EQ(GetParent(views[1].display), other);
    // A null parent returns the display to the view pane.
    EXPECT_EQ(explorer->display(1, nullptr), views[1].display);
    EXPECT_EQ(GetParent(views[1].display), explorer->view_pane());
    EXPECT_EQ(Made(), made + 2);
    // The helper window is destroyed only after the display is back under the pane. A display goes
    // with its parent window (see the test on destroyed parents), so this order keeps it alive.
    DestroyWindow(other);

    // Leaving the node destroys both displays, which go with their windows.
    ASSERT_EQ(explorer->select(std::nullopt), S_OK);
    EXPECT_FALSE(IsWindow(views[0].display));
    EXPECT_FALSE(IsWindow(views[1].display));
    EXPECT_EQ(Alive(), 0u);
}

// Drives the start-page view directly through the item's views instead of through explorer
// selection: make, use, destroy, then remake its display.
TEST_F(ViewsThroughExplorer, DestroyDisplayThenSetParentWindowMakesANewDisplayAndHelpNeedsOne) {
    auto views = ItemViews();
    ASSERT_EQ(views.size(), 2u);
    IkxItemView* page = views[0].get();
    const std::size_t made = Made();
    HWND first = nullptr;
    // SetParentWindow creates the display and hands back its window through the out parameter.
    ASSERT_EQ(page->SetParentWindow(explorer->view_pane(), &first), S_OK);
    ASSERT_TRUE(IsWindow(first));
    // DisplayQuery is answered by the display. ShowHelp records one help request, which carries
    // the folder node's objectId and the page's help path.
    EXPECT_EQ(page->DisplayQuery(), KXFWTEST_DISPLAY_QUERY_ANSWER);
    EXPECT_EQ(page->ShowHelp(), S_OK);
    ASSERT_EQ(explorer->help_requests().size(), 1u);
    EXPECT_EQ(explorer->help_requests()[0].item, explorer->node(folder_).objectId);
    EXPECT_EQ(explorer->help_requests()[0].topic, KXFWTEST_HELP_PATH);

    // After DestroyDisplay the view holds no display. ShowHelp still succeeds but records nothing,
    // since the count stays 1. DisplayQuery gives 0, DisplayNotify succeeds, and a second
    // DestroyDisplay is harmless.
    EXPECT_EQ(page->DestroyDisplay(), S_OK);
    EXPECT_FALSE(IsWindow(first));
    EXPECT_EQ(Alive(), 0u);
    EXPECT_EQ(page->ShowHelp(), S_OK);
    EXPECT_EQ(explorer->help_requests().size(), 1u);
    EXPECT_EQ(page->DisplayQuery(), 0);
    EXPECT_EQ(page->DisplayNotify(), S_OK);
    EXPECT_EQ(page->DestroyDisplay(), S_OK);

    // Setting a parent again makes a fresh display. made + 2 counts the first display and this
    // one, and only this one is alive.
    HWND second = nullptr;
    ASSERT_EQ(page->SetParentWindow(explorer->view_pane(), &second), S_OK);
    EXPECT_TRUE(IsWindow(second));
    EXPECT_EQ(Made(), made + 2);
    EXPECT_EQ(Alive(), 1u);
    // A view let go with its display shown takes the display with it.
    views.clear();
    EXPECT_FALSE(IsWindow(second));
    EXPECT_EQ(Alive(), 0u);
}

// Selecting with false lists the views but makes no display, so displays are null and Alive() is 0
// until something needs them.
TEST_F(ViewsThroughExplorer, BuildingAMenuBeforeTheViewsWereShownMakesTheirDisplaysFirst) {
    ASSERT_EQ(explorer->select(folder_, false), S_OK);
    ASSERT_EQ(explorer->views().size(), 2u);
    EXPECT_EQ(explorer->views()[0].display, nullptr);
    EXPECT_EQ(Alive(), 0u);
    // Building the context menu makes both views' displays first, so the start-page display can
    // add its entry.
    auto entries = explorer->context_menu(folder_);
    EXPECT_EQ(Alive(), 2u);
    // After the folder's own entries, the start-page display's: in the zero group, asked
    // with flag bit 3.
    ASSERT_FALSE(entries.empty());
    // The start-page display's entries come after the folder's own, so its refresh command is the
    // last entry.
    const kxhost::MenuEntry& last = entries.back();
    EXPECT_EQ(last.command.command, KXFWTEST_CMD_REFRESH);
    EXPECT_EQ(last.text, KXFWTEST_CMD_REFRESH_TEXT);
    EXPECT_EQ(last.group.command, GUID_NULL);
    EXPECT_EQ(last.group.number, 0u);
    EXPECT_EQ(last.extra1, 0x8u);
    // Refresh appears once even though two displays exist, because the plain display adds nothing.
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const kxhost::MenuEntry& e) { return e.command.command == KXFWTEST_CMD_REFRESH; }),
              1);
    // A second build finds the displays made.
    explorer->menu(folder_);
    explorer->toolbar(folder_);
    explorer->status_bar(folder_);
    EXPECT_EQ(Alive(), 2u);
}

// exec and query_status on the folder reach the selected view's display. Refresh is handled. An
// unknown command gives S_FALSE, meaning nobody handled it, rather than an error.
TEST_F(ViewsThroughExplorer, TheDisplayRunsWhatTheViewDoesNotKnow) {
    ASSERT_EQ(explorer->select(folder_), S_OK);
    EXPECT_EQ(explorer->exec(folder_, KxCommandId{KXFWTEST_CMD_REFRESH, 0}), S_OK);
    EXPECT_EQ(explorer->exec(folder_, KxCommandId{kFwViewTestUnknownCommand, 0}), S_FALSE);
    // All fields after the size and command start at zero, so KX_COMMAND_ENABLED after the call
    // was written by the query.
    KxCommandState state{sizeof(KxCommandState), KXFWTEST_CMD_REFRESH, 0, 0, 0};
    EXPECT_EQ(explorer->query_status(folder_, &state), S_OK);
    EXPECT_EQ(state.state, KX_COMMAND_ENABLED);
}

// Build of a view's builder part I.
template <class I>
HRESULT BuildViewPart(IkxItemView* view, uint32_t flags, IUnknown* builder) {
    ComPtr<I> part;
    HRESULT hr = view->QueryInterface(plat::com::iid_of<I>(), part.put_void());
    return FAILED(hr) ? hr : part->Build(flags, builder);
}

// What a display adds, through a view's three builder parts, with a group of the
// builder's own selected before.
struct BarCase {
    const char* name;
    // One instantiation of BuildViewPart, chosen per row.
    HRESULT (*build)(IkxItemView*, uint32_t, IUnknown*);
    // Expected records for the start-page display. From the table: the menu gets 0 and the context
    // menu and toolbar get 1 each; the plain display adds none to any part.
    std::size_t pageEntries;  // the start-page display adds a context-menu entry and a button
};
const BarCase kFwViewBarCases[] = {
    {"menu", &BuildViewPart<IkxMenu>, 0},
    {"context menu", &BuildViewPart<IkxPopupMenu>, 1},
    {"toolbar", &BuildViewPart<IkxToolbar>, 1},
};

// For both display kinds and all three parts: Build with a builder gives S_FALSE and with a null
// builder E_POINTER. Each record is filed in the zero group with the caller's flags plus bit 3,
// and the builder's own group is selected again afterwards.
TEST_F(ViewsThroughExplorer, DisplayEntriesArriveInTheZeroGroupWithBitThreeAndTheGroupComesBack) {
    for (int kind : {KXFWTEST_DISPLAY_PAGE, KXFWTEST_DISPLAY_PLAIN}) {
        ComPtr<IkxItemView> view = MakeView(kind);
        HWND window = nullptr;
        // The display is made before building, so each Build reaches an existing display.
        ASSERT_EQ(view->SetParentWindow(explorer->view_pane(), &window), S_OK);
        for (const BarCase& c : kFwViewBarCases) {
            SCOPED_TRACE(c.name);
            auto* builder = plat::com::make_object<ViewRecordingBuilder>();
            builder->group = KxCommandId{kFwViewTestGroup, 4};
            EXPECT_EQ(c.build(view.get(), 0x1, static_cast<IkxCommandUIBuilder*>(builder)), S_FALSE);
            EXPECT_EQ(c.build(view.get(), 0x1, nullptr), E_POINTER);
            ASSERT_EQ(builder->entries.size(), kind == KXFWTEST_DISPLAY_PAGE ? c.pageEntries : 0u);
            for (const auto& e : builder->entries) {
                EXPECT_EQ(e.group.command, GUID_NULL);
                // Flags 0x1 were passed in; with bit 3 (0x8) added each record carries 0x9.
                EXPECT_EQ(e.extra1, 0x1u | 0x8u);
            }
            EXPECT_EQ(builder->group.command, kFwViewTestGroup);
            EXPECT_EQ(builder->group.number, 4u);
            static_cast<IkxCommandUIBuilder*>(builder)->Release();
        }
    }
}

// With a plain display, every routed command and query comes back S_FALSE (reached but unhandled).
// Without any display, Exec gives E_FAIL.
TEST_F(ViewsThroughExplorer, ADisplayThatOverridesNothingLeavesEveryRoutedCommandUnhandled) {
    ComPtr<IkxItemView> view = MakeView(KXFWTEST_DISPLAY_PLAIN);
    ComPtr<IkxCommand> command;
    ASSERT_EQ(view.query(command), S_OK);
    // Without a display the router has nowhere to go.
    EXPECT_EQ(command->Exec(KXFWTEST_CMD_REFRESH, 0), E_FAIL);
    HWND window = nullptr;
    ASSERT_EQ(view->SetParentWindow(explorer->view_pane(), &window), S_OK);
    // Once a display exists the router reaches it, and the default display declines with S_FALSE
    // instead of failing.
    EXPECT_EQ(command->Exec(KXFWTEST_CMD_REFRESH, 0), S_FALSE);
    KxCommandState state{sizeof(KxCommandState), KXFWTEST_CMD_REFRESH, 0, KX_COMMAND_ENABLED, 0};
    EXPECT_EQ(command->QueryStatus(&state), S_FALSE);
    // The out parameter is preset to a non-null value that is never dereferenced, so seeing null
    // afterwards proves GetCommandObject cleared it.
    IUnknown* object = reinterpret_cast<IUnknown*>(this);
    EXPECT_EQ(command->GetCommandObject(KXFWTEST_CMD_REFRESH, 0, &object), S_FALSE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(command->SetCommandObject(KXFWTEST_CMD_REFRESH, 0, nullptr, &object), S_FALSE);
    // The plain display answers queries with 0 and adds no help request.
    EXPECT_EQ(view->DisplayQuery(), 0);
    EXPECT_EQ(view->ShowHelp(), S_OK);
    EXPECT_TRUE(explorer->help_requests().empty());
}

// A view with its own command table runs matching commands itself without a display. Routing
// matches on both the command GUID and its number: refresh number 1 is the view's and number 0 is
// the display's.
TEST_F(ViewsThroughExplorer, AViewsOwnTableRunsBeforeItsDisplayIsAsked) {
    ComPtr<IkxItemView> view = MakeView(KXFWTEST_VIEW_WITH_COMMANDS);
    ComPtr<IkxCommand> command;
    ASSERT_EQ(view.query(command), S_OK);
    // Starts the log at zero so viewRuns counts only this test's runs.
    hooks_->clear_command_log();
    EXPECT_EQ(command->Exec(KXFWTEST_CMD_VIEW_OWN, 0), S_OK);  // no display needed
    EXPECT_EQ(hooks_->command_log()->viewRuns, 1u);
    HWND window = nullptr;
    ASSERT_EQ(view->SetParentWindow(explorer->view_pane(), &window), S_OK);
    // The view's table lists refresh under number 1, so the view runs it and viewRuns goes from 1
    // to 2.
    EXPECT_EQ(command->Exec(KXFWTEST_CMD_REFRESH, 1), S_OK);  // the view's number of it
    EXPECT_EQ(hooks_->command_log()->viewRuns, 2u);
    // Number 0 is not in the view's table, so it goes to the display and viewRuns stays at 2.
    EXPECT_EQ(command->Exec(KXFWTEST_CMD_REFRESH, 0), S_OK);  // the display's
    EXPECT_EQ(hooks_->command_log()->viewRuns, 2u);
}

// Destroying the parent takes the display with it. The view then behaves as if it had no display,
// and the next SetParentWindow makes exactly one new display.
TEST_F(ViewsThroughExplorer, AViewForgetsADisplayWhoseWindowSomeoneElseDestroyed) {
    ComPtr<IkxItemView> view = MakeView(KXFWTEST_DISPLAY_PAGE);
    HWND pane = MakeParent();
    HWND window = nullptr;
    ASSERT_EQ(view->SetParentWindow(pane, &window), S_OK);
    const std::size_t made = Made();
    DestroyWindow(pane);  // the display goes with its window
    EXPECT_EQ(Alive(), 0u);
    EXPECT_EQ(view->DisplayQuery(), 0);
    EXPECT_EQ(view->ShowHelp(), S_OK);
    EXPECT_TRUE(explorer->help_requests().empty());
    ComPtr<IkxCommand> command;
    ASSERT_EQ(view.query(command), S_OK);
    // E_FAIL, the same as a view that never had a display: the destroyed display is not reached.
    EXPECT_EQ(command->Exec(KXFWTEST_CMD_REFRESH, 0), E_FAIL);
    // Destroying a display that is already gone still succeeds.
    EXPECT_EQ(view->DestroyDisplay(), S_OK);
    ASSERT_EQ(view->SetParentWindow(explorer->view_pane(), &window), S_OK);
    EXPECT_EQ(Made(), made + 1);
    EXPECT_EQ(command->Exec(KXFWTEST_CMD_REFRESH, 0), S_OK);
}

// Each failing kind counts one display made, leaves none alive and adds no window. Every
// SetParentWindow call tries again rather than remembering the failure.
TEST_F(ViewsThroughExplorer, ADisplayWindowThatCannotBeMadeLeavesNoDisplayAndNothingBehind) {
    // A display that says it made its window but hands out none is refused like the others.
    for (int kind : {KXFWTEST_DISPLAY_FAILS_BEFORE_WINDOW, KXFWTEST_DISPLAY_FAILS_AFTER_WINDOW,
                     KXFWTEST_DISPLAY_WITHOUT_WINDOW}) {
        SCOPED_TRACE(kind);
        ComPtr<IkxItemView> view = MakeView(kind);
        const std::size_t made = Made(), windows = plat::user::live_windows();
        // Preset to a non-null value that is never dereferenced, so the null after the failed call
        // shows the out parameter was cleared.
        HWND window = reinterpret_cast<HWND>(this);
        EXPECT_EQ(view->SetParentWindow(explorer->view_pane(), &window), E_FAIL);
        EXPECT_EQ(window, nullptr);
        // The display object was created and then destroyed: Made() grows by one while Alive()
        // stays 0.
        EXPECT_EQ(Made(), made + 1);
        EXPECT_EQ(Alive(), 0u);
        EXPECT_EQ(plat::user::live_windows(), windows);
        EXPECT_EQ(view->DisplayQuery(), 0);
        // The next call tries again.
        EXPECT_EQ(view->SetParentWindow(explorer->view_pane(), &window), E_FAIL);
        EXPECT_EQ(Made(), made + 2);
        EXPECT_EQ(Alive(), 0u);
        // A null out parameter is rejected with E_POINTER.
        EXPECT_EQ(view->SetParentWindow(explorer->view_pane(), nullptr), E_POINTER);
    }
}

TEST_F(ViewsThroughExplorer, AViewThatCannotBeAllocatedIsRefused) {
    ComPtr<IkxItemView> view;
    // Only the first allocation fails.
    plat::com::fail_allocation(1);  // the title's string is made first
    EXPECT_EQ(hooks_->make_view(item_.get(), KXFWTEST_DISPLAY_PLAIN, view.put()), E_OUTOFMEMORY);
    // The failure is cleared before the checks, so later allocations are unaffected.
    plat::com::clear_allocation_failure();
    // A refused view hands back nothing.
    EXPECT_EQ(view.get(), nullptr);
}

TEST_F(ViewsThroughExplorer, TheStartPageRendersWithItsHeadingInThePagesStyle) {
    ShowWindow(explorer->window(), SW_SHOW);  // a hidden frame paints nothing
    ASSERT_EQ(explorer->select(folder_), S_OK);
    HWND display = explorer->views().at(0).display;
    ASSERT_TRUE(IsWindow(display));
    // Lets the page finish loading and painting before the capture.
    plat::user::pump_until_idle();
    const plat::gdi::Image picture = plat::gdi::render_window(display);
    // A width over 100 rules out an empty or collapsed capture before the pixels are counted.
    ASSERT_GT(picture.width, 100);
    EXPECT_FALSE(testsupport::save_picture(picture, "framework_start_page.png").empty());
    // The heading in the style sheet's colour; the page's white behind it.
    std::size_t heading = 0, white = 0;
    // Counts pixels that exactly match each colour. Over 100 heading pixels and more than half of
    // all pixels white are required.
    for (std::uint32_t px : picture.px) {
        heading += px == 0x1e466c;
        white += px == 0xffffff;
    }
    EXPECT_GT(heading, 100u);
    EXPECT_GT(white, picture.px.size() / 2);
}

// A bare CkxDisplay declines every build and command, makes no window and answers queries with
// zero. Its liveness flag outlives it and reads false once it is deleted.
TEST(DisplayDefaults, ADisplayThatOverridesNothingHandlesNothingAndMakesNoWindow) {
    auto* display = new CkxDisplay(nullptr);
    KxDisplayLiveness alive = display->Liveness();
    auto* builder = plat::com::make_object<ViewRecordingBuilder>();
    IUnknown* b = static_cast<IkxCommandUIBuilder*>(builder);
    EXPECT_EQ(display->BuildMenu(0, b), S_FALSE);
    EXPECT_EQ(display->BuildPopupMenu(0, b), S_FALSE);
    EXPECT_EQ(display->BuildToolbar(0, b), S_FALSE);
    // The status-bar build reports S_OK, unlike the other three builds, yet adds no record either.
    EXPECT_EQ(display->StatusbarBuild(0, b), S_OK);
    EXPECT_TRUE(builder->entries.empty());
    b->Release();
    EXPECT_EQ(display->CommandHookA(1), S_FALSE);
    EXPECT_EQ(display->CommandHookB(1), S_FALSE);
    // Preset to a non-null value that is never dereferenced, so the null after the failed call
    // shows the out parameter was cleared.
    HWND window = reinterpret_cast<HWND>(display);
    EXPECT_EQ(display->CreateDisplayWindow(nullptr, &window), E_FAIL);
    EXPECT_EQ(window, nullptr);
    EXPECT_EQ(display->OnViewQuery(), 0);
    EXPECT_EQ(display->ShowHelp(), 0);
    EXPECT_EQ(display->OnViewNotify(), 0);
    EXPECT_EQ(display->itemGuid, GUID_NULL);
    EXPECT_TRUE(alive->load());
    delete static_cast<CkxItemUITearoff*>(display);  // the deleting destructor frees the whole display
    EXPECT_FALSE(alive->load());
}

}  // namespace
}  // namespace kxfwtest
