// The explorer host over the default machine with the test plug-in: the tree, views and
// their displays, host-site messages, commands through the context menu and the
// scriptable configuration object, and the modules it must skip.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "../../support/axis_move.h"
#include "com/axhost.h"
#include "com/dispatch.h"
#include "com/testing.h"
#include "core/clock.h"
#include "explorer/explorer.h"
#include "explorer/kxs_testing.h"
#include "kernel/kernel.h"
#include "plugin/test_plugin.h"
#include "settings/qvmcinit.h"
#include "settings/test_api.h"
#include "sim/board.h"
#include "win32/dialogs.h"
#include "win32/modules.h"
#include "win32/registry.h"
#include "win32/text.h"
#include "win32/ui_testing.h"
#include "win32/user_testing.h"

namespace kxtest {
namespace {

using plat::com::ComPtr;

class ExplorerHost : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings library is loaded by name so its test entry can move it onto a database in
        // memory, away from any stored settings.
        store_ = LoadLibraryA("QVMCInit.dll");
        ASSERT_NE(store_, nullptr);
        auto get = reinterpret_cast<const QvmcInitTestApi* (*)(void)>(GetProcAddress(store_, "qvmcInitTestInterface"));
        ASSERT_NE(get, nullptr);
        ASSERT_EQ(get()->use_database(":memory:"), QVMCINIT_OK);
        // From here the clock only moves when told, starting ahead of the real time; tests that
        // need it moving use with_clock_running.
        plat::Clock::use_manual_time(plat::Clock::now() + 1'000'000);
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        kxs::testing::reset();
        // The window and COM object counts taken now are what a fully closed explorer must return
        // to.
        windows_before_ = plat::user::live_windows();
        objects_before_ = plat::com::counters().objects;
    }
    void TearDown() override {
        // The explorer goes first, while COM is still initialized, so its objects are released
        // before CoUninitialize.
        explorer.reset();
        kxs::testing::reset();
        CoUninitialize();
        motion.Unload();
        // store_ can be null when SetUp stopped at its first assertion.
        if (store_) FreeLibrary(store_);
        plat::user::clear_message_logs();
        plat::Clock::use_real_time();
    }

    // An ASSERT inside a void helper ends only the helper, so callers wrap Open in
    // ASSERT_NO_FATAL_FAILURE.
    void Open(std::vector<std::string> plugins = {"KxTestPlugin.kxx"}) {
        kxhost::Explorer::Options options;
        options.plugins = std::move(plugins);
        ASSERT_EQ(kxhost::Explorer::create(options, &explorer), S_OK);
    }
    kxhost::NodeId Node(const GUID& cls, std::size_t nth = 0) {
        // Counts matches of the class in node index order and returns the nth, so Node(cls, 1) is
        // the second such node; when none matches it records a failure and returns node 0.
        std::size_t seen = 0;
        for (kxhost::NodeId i = 0; i < explorer->node_count(); ++i)
            if (explorer->node(i).classId == cls && seen++ == nth) return i;
        ADD_FAILURE() << "no such node";
        return 0;
    }
    GUID Id(kxhost::NodeId n) { return explorer->node(n).objectId; }
    // Finds a current view by its title; null when there is no such view or its display has not
    // been made.
    HWND Display(const char16_t* title) {
        for (const kxhost::ViewInfo& v : explorer->views())
            if (v.title == title) return v.display;
        return nullptr;
    }
    std::unique_ptr<kxhost::Explorer> explorer;
    testsupport::AxisMove motion;
    HMODULE store_ = nullptr;
    std::size_t windows_before_ = 0;
    std::int64_t objects_before_ = 0;
};

TEST_F(ExplorerHost, TheTestPluginGetsItemsForTheFolderAndFourAxesWithNamesAndIcons) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_EQ(explorer->plugins().size(), 1u);
    EXPECT_EQ(explorer->plugins()[0].classId, CLSID_KxTestProvider);
    // A clean load leaves no message.
    EXPECT_TRUE(explorer->messages().empty());

    const kxhost::NodeId folder = Node(KXS_CLASS_INTERACTIVE_FOLDER);
    EXPECT_TRUE(explorer->node(folder).hasItem);
    EXPECT_EQ(explorer->node(folder).name, u"Interactive");
    EXPECT_NE(explorer->node(folder).icon, nullptr);
    EXPECT_EQ(explorer->node(folder).flags & 1u, 1u);
    auto children = explorer->children(folder);
    // Four axes come first, then the vector space.
    ASSERT_EQ(children.size(), 5u);
    for (std::size_t a = 0; a < 4; ++a) {
        const kxhost::NodeInfo& axis = explorer->node(children[a]);
        EXPECT_TRUE(axis.hasItem) << a;
        // Names run Axis 1 to Axis 4 by position: u'1' + a gives the digit.
        EXPECT_EQ(axis.name, u"Axis " + std::u16string(1, static_cast<char16_t>(u'1' + a)));
        EXPECT_NE(axis.icon, nullptr);
        EXPECT_EQ(axis.parent, folder);
    }
    // The plug-in serves no two-axis items: the vector space is shown from its object.
    EXPECT_FALSE(explorer->node(children[4]).hasItem);
    EXPECT_EQ(explorer->node(children[4]).name, u"Vector Space 1");
    EXPECT_NE(explorer->node(children[4]).icon, nullptr);

    // The tree starts at the computer; the provider's root node comes after the machine.
    auto roots = explorer->roots();
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(explorer->node(roots[0]).name, kxs::testing::machine_name());
    EXPECT_EQ(explorer->node(roots[1]).objectId, CLSID_KxTestProvider);
    EXPECT_EQ(explorer->node(roots[1]).name, u"Test plug-in");
}

TEST_F(ExplorerHost, SelectingAnAxisMakesItsDisplaysAndBroadcastsAreAnsweredSynchronously) {
    ASSERT_NO_FATAL_FAILURE(Open());
    const kxhost::NodeId axis = Node(KXS_CLASS_SERVO_AXIS, 0);
    // Windows made from here on have their messages logged, so the displays' traffic can be read
    // back.
    plat::user::log_new_windows();
    ASSERT_EQ(explorer->select(axis), S_OK);
    auto views = explorer->views();
    ASSERT_EQ(views.size(), 2u);
    HWND main = Display(KXTEST_MAIN_VIEW), status = Display(KXTEST_STATUS_VIEW);
    ASSERT_TRUE(main && IsWindow(main) && status && IsWindow(status));
    EXPECT_EQ(GetParent(main), explorer->view_pane());
    EXPECT_TRUE(GetWindowLongPtrA(main, GWL_STYLE) & WS_VISIBLE);  // the first view is shown
    EXPECT_FALSE(GetWindowLongPtrA(status, GWL_STYLE) & WS_VISIBLE);

    // A record broadcast to the item comes back filled by its Main view.
    std::int32_t query[4] = {0, 7, 7, 0};
    EXPECT_EQ(explorer->site()->BroadcastToItemViews(Id(axis), KXTEST_GETRESOURCE, reinterpret_cast<WPARAM>(query), 0),
              0);  // the Status view answers last, with nothing
    // The Main view set fields 0 and 3 to 1 and field 1 to 0; field 2 is not checked.
    EXPECT_EQ(query[0], 1);
    EXPECT_EQ(query[1], 0);
    EXPECT_EQ(query[3], 1);

    // A display's relay reaches every view of its item; the last one's answer comes back.
    EXPECT_EQ(explorer->site()->SendViewMessage(status, KXTEST_AXIS, 3, 0), 203);
    // The relay's message reached both displays, not only the one it was sent to.
    for (HWND d : {main, status}) {
        auto numbers = plat::user::logged_numbers(d);
        EXPECT_NE(std::find(numbers.begin(), numbers.end(), KXTEST_AXIS), numbers.end());
    }
    // The second axis has no displays yet, so the broadcast reaches nothing and returns 0.
    EXPECT_EQ(explorer->site()->BroadcastToItemViewsEx(Id(Node(KXS_CLASS_SERVO_AXIS, 1)), KXTEST_AXIS, 3, 0), 0);

    // Another selection destroys the displays: messages to the item then reach nothing.
    ASSERT_EQ(explorer->select(Node(KXS_CLASS_SERVO_AXIS, 1)), S_OK);
    EXPECT_FALSE(IsWindow(main));
    EXPECT_FALSE(IsWindow(status));
    std::int32_t untouched[4] = {9, 9, 9, 9};
    EXPECT_EQ(
        explorer->site()->BroadcastToItemViews(Id(axis), KXTEST_GETRESOURCE, reinterpret_cast<WPARAM>(untouched), 0),
        0);
    // Any destroyed display still reached would have changed the record.
    EXPECT_EQ(untouched[0], 9);
    // Sent to a destroyed display, the relay returns 0.
    EXPECT_EQ(explorer->site()->SendViewMessage(main, KXTEST_AXIS, 3, 0), 0);
}

TEST_F(ExplorerHost, DisplaysWhoseWindowsAreGoneReceiveNothing) {
    ASSERT_NO_FATAL_FAILURE(Open());
    const kxhost::NodeId axis = Node(KXS_CLASS_SERVO_AXIS, 0);
    ASSERT_EQ(explorer->select(axis), S_OK);
    // The windows are destroyed without the explorer's help; the views stay listed.
    for (const kxhost::ViewInfo& v : explorer->views()) DestroyWindow(v.display);
    std::int32_t query[4] = {9, 9, 9, 9};
    EXPECT_EQ(explorer->site()->BroadcastToItemViews(Id(axis), KXTEST_GETRESOURCE, reinterpret_cast<WPARAM>(query), 0),
              0);
    // No display answered, so the record is as it was.
    EXPECT_EQ(query[0], 9);
}

TEST_F(ExplorerHost, DisplaysCanBeMadeOnDemandAndOnlyMadeOnesReceiveMessages) {
    ASSERT_NO_FATAL_FAILURE(Open());
    const kxhost::NodeId axis = Node(KXS_CLASS_SERVO_AXIS, 0);
    // With false the views are listed but no display window is made.
    ASSERT_EQ(explorer->select(axis, false), S_OK);
    ASSERT_EQ(explorer->views().size(), 2u);
    for (const kxhost::ViewInfo& v : explorer->views()) EXPECT_EQ(v.display, nullptr);
    std::int32_t query[4] = {9, 9, 9, 9};
    EXPECT_EQ(explorer->site()->BroadcastToItemViews(Id(axis), KXTEST_GETRESOURCE, reinterpret_cast<WPARAM>(query), 0),
              0);
    EXPECT_EQ(query[0], 9);

    // Index 1 is the Status view, made here as a child of the explorer's own window.
    HWND status = explorer->display(1, explorer->window());
    ASSERT_TRUE(status && IsWindow(status));
    EXPECT_EQ(GetParent(status), explorer->window());
    EXPECT_EQ(explorer->display(1, nullptr), status);  // moved, not made again
    // The same window now sits in the view pane.
    EXPECT_EQ(GetParent(status), explorer->view_pane());
    EXPECT_EQ(explorer->site()->BroadcastToItemViews(Id(axis), KXTEST_GETRESOURCE, reinterpret_cast<WPARAM>(query), 0),
              0);
    EXPECT_EQ(query[0], 9);  // the Status view does not answer
    // Once the Main view's display exists, the next broadcast fills the record.
    ASSERT_NE(explorer->display(0, nullptr), nullptr);
    EXPECT_EQ(explorer->site()->BroadcastToItemViews(Id(axis), KXTEST_GETRESOURCE, reinterpret_cast<WPARAM>(query), 0),
              0);
    EXPECT_EQ(query[0], 1);
    // Index 2 is past the two views, so nothing is made.
    EXPECT_EQ(explorer->display(2, nullptr), nullptr);
    EXPECT_EQ(explorer->key(axis, VK_DELETE), S_FALSE);  // the test items take no keys
    // node_count() is one past the last node, so it is no valid id.
    EXPECT_EQ(explorer->key(explorer->node_count(), VK_DELETE), E_INVALIDARG);
}

TEST_F(ExplorerHost, ACommittedRenameRenamesTheNodeAndTellsTheListener) {
    ASSERT_NO_FATAL_FAILURE(Open());
    const kxhost::NodeId axis = Node(KXS_CLASS_SERVO_AXIS, 2);
    std::vector<kxhost::NodeId> told;
    // The listener is told each node whose data changed.
    explorer->set_change_listener([&](kxhost::NodeId n) { told.push_back(n); });
    // Renaming as the user would, through the object's name property, updates the node and calls
    // the listener once with that node.
    ASSERT_EQ(kxs::testing::user_set_string(Id(axis), KXS_PROP_NAME, u"Spindle"), S_OK);
    EXPECT_EQ(explorer->node(axis).name, u"Spindle");
    EXPECT_EQ(told, std::vector<kxhost::NodeId>{axis});
}

TEST_F(ExplorerHost, AnAxisContextMenuListsThePluginRecordsAndStartMovesTheAxis) {
    ASSERT_NO_FATAL_FAILURE(Open());
    const kxhost::NodeId axis = Node(KXS_CLASS_SERVO_AXIS, 0);
    // The menu is asked for by node; no selection is needed.
    auto menu = explorer->context_menu(axis);
    struct Expected {
        const GUID* command;
        const char16_t* text;
    } expected[] = {{&KXTEST_START, u"&Start Motion"}, {&KXTEST_BLEND, u"&Blend Motion"}, {nullptr, u""},
                    {&KXTEST_HALT, u"&Halt Motion"},  {&KXTEST_DECELERATE, u"&Decelerate to stop"},
                    {&KXTEST_KILL, u"&Kill Motion"}};
    // Six entries, with the separator at index 2.
    ASSERT_EQ(menu.size(), std::size(expected));
    for (std::size_t i = 0; i < menu.size(); ++i) {
        // A separator carries no command, so only its flag and empty text are checked.
        EXPECT_EQ(menu[i].separator, expected[i].command == nullptr) << i;
        if (expected[i].command) {
            EXPECT_EQ(menu[i].command.command, *expected[i].command) << i;
        }
        EXPECT_EQ(menu[i].text, expected[i].text) << i;
        // Positions count the separator too, so Halt is at 3.
        EXPECT_EQ(menu[i].position, i);
    }
    EXPECT_EQ(menu[0].statusText, u"Starts the move on axis (axes)");
    // The folder gives an empty menu.
    EXPECT_TRUE(explorer->context_menu(Node(KXS_CLASS_INTERACTIVE_FOLDER)).empty());

    // ExpectAxisOneAt below checks the same 6000 given here.
    ASSERT_NO_FATAL_FAILURE(motion.Prepare(6000));
    ASSERT_EQ(explorer->select(axis), S_OK);
    HWND main = Display(KXTEST_MAIN_VIEW);
    // Main's messages are logged before exec so the notices below can be checked.
    plat::user::log_messages(main);
    ASSERT_EQ(explorer->exec(axis, menu[0].command), S_OK);
    motion.ExpectAxisOneAt(6000);
    auto numbers = plat::user::logged_numbers(main);
    const UINT notices[] = {KXTEST_APPLY, KXTEST_GETRESOURCE, KXTEST_STARTED};
    // Each search starts where the last notice was found, so the three must appear in this order,
    // with other messages allowed between them.
    auto it = numbers.begin();
    for (UINT n : notices) {
        it = std::find(it, numbers.end(), n);
        EXPECT_NE(it, numbers.end()) << n;  // in this order
    }

    KxCommandState state{sizeof(KxCommandState), KXTEST_HALT, 0, 0, 0};
    // query_status fills state.state; Halt is enabled on this axis.
    EXPECT_EQ(explorer->query_status(axis, &state), S_OK);
    EXPECT_EQ(state.state & KX_COMMAND_ENABLED, KX_COMMAND_ENABLED);
    // The provider's class id is no command of the item, so both asking about it and running it
    // give S_FALSE.
    KxCommandState unknown{sizeof(KxCommandState), CLSID_KxTestProvider, 0, 0, 0};
    EXPECT_EQ(explorer->query_status(axis, &unknown), S_FALSE);
    EXPECT_EQ(explorer->exec(axis, KxCommandId{CLSID_KxTestProvider, 0}), S_FALSE);
}

TEST_F(ExplorerHost, InvokeCommandRunsTheCommandByItsGuidTextAndRefusesAMalformedOne) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(motion.Prepare(-4000));
    const kxhost::NodeId axis = Node(KXS_CLASS_SERVO_AXIS, 0);
    ASSERT_EQ(explorer->select(axis), S_OK);

    // The pages make the object by its class identifier and call it by name.
    ComPtr<IDispatch> object;
    // The configuration object is made through COM by class id, as a script would, then asked for
    // its direct interface.
    ASSERT_EQ(CoCreateInstance(CLSID_KxConfiguration, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, object.put_void()),
              S_OK);
    ComPtr<IKxConfiguration> direct;
    ASSERT_EQ(object.query(direct), S_OK);

    // Each text is refused: one digit short inside braces, no braces, a bare name and an empty
    // string; null is refused too.
    for (const char16_t* bad : {u"{345AD4BF-2002-4DBA-A73D-1F1165F0CC4}", u"345AD4BF-2002-4DBA-A73D-1F1165F0CC43",
                                u"Start", u""}) {
        BSTR text = SysAllocString(bad);
        EXPECT_EQ(direct->InvokeCommand(text, 0), E_INVALIDARG);
        SysFreeString(text);
    }
    EXPECT_EQ(direct->InvokeCommand(nullptr, 0), E_INVALIDARG);
    Sleep(1000);
    std::int32_t position = -4000;
    ASSERT_EQ(motion.drev_read_pos_rtn(1, 1, &position), 0);
    EXPECT_GT(position, -3000);  // nothing ran: the axis is still far from the target

    // The same command by name through IDispatch: the braced GUID text as a BSTR and 0 as a 4-byte
    // integer.
    plat::com::DispatchDriver driver(object.get());
    VARIANT text, number;
    VariantInit(&text);
    VariantInit(&number);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(u"{345AD4BF-2002-4DBA-A73D-1F1165F0CC43}");
    number.vt = VT_I4;
    number.lVal = 0;
    EXPECT_EQ(driver.invoke(u"InvokeCommand", {text, number}), S_OK);
    // Only the string owns memory; the integer variant needs no clearing.
    VariantClear(&text);
    motion.ExpectAxisOneAt(-4000);
}

TEST_F(ExplorerHost, ModulesThatGiveNoProviderAreSkippedAndUnloadingLeavesNothing) {
    // One good module among one without the export, one that gives no provider, a name with a path
    // and a file that does not exist.
    ASSERT_NO_FATAL_FAILURE(Open(
        {"KxNoProvider.kxx", "KxTestPlugin.kxx", "KxBadProvider.kxx", "../lib/KxTestPlugin.kxx", "Missing.kxx"}));
    ASSERT_EQ(explorer->plugins().size(), 1u);
    EXPECT_EQ(explorer->plugins()[0].module, "KxTestPlugin.kxx");
    auto messages = explorer->messages();
    // One message per refused module, in list order, each starting with the module name and why.
    ASSERT_EQ(messages.size(), 4u);
    const char* expected[] = {"KxNoProvider.kxx: has no kxGetProvider", "KxBadProvider.kxx: gives no provider",
                              "../lib/KxTestPlugin.kxx: a plug-in is named without a directory",
                              "Missing.kxx: not found"};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(messages[i].rfind(expected[i], 0), 0u) << messages[i];
    // Refused modules are not left loaded.
    EXPECT_EQ(GetModuleHandleA("KxNoProvider.kxx"), nullptr);
    EXPECT_EQ(GetModuleHandleA("KxBadProvider.kxx"), nullptr);

    // Selecting an axis and building its menu makes the plug-in create displays and objects that
    // the reset below must clean up.
    ASSERT_EQ(explorer->select(Node(KXS_CLASS_SERVO_AXIS, 2)), S_OK);
    ASSERT_FALSE(explorer->context_menu(Node(KXS_CLASS_SERVO_AXIS, 2)).empty());
    EXPECT_NE(GetModuleHandleA("KxTestPlugin.kxx"), nullptr);
    explorer.reset();
    // Resetting the explorer unloads the plug-in and brings windows and COM objects back to the
    // counts from SetUp.
    EXPECT_EQ(GetModuleHandleA("KxTestPlugin.kxx"), nullptr);
    EXPECT_EQ(plat::user::live_windows(), windows_before_);
    EXPECT_EQ(plat::com::counters().objects, objects_before_);
}

TEST_F(ExplorerHost, WithoutAListTheCatalogueIsTheRegistryKeyAndAPathInItIsRefused) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quorvane\\Kexarium\\Plugins", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Two catalogue values: a bare module name and a full path.
    const char test[] = "KxTestPlugin.kxx", elsewhere[] = "C:\\Plugins\\KxTestPlugin.kxx";
    // sizeof includes the terminating null, as REG_SZ data should.
    RegSetValueExA(key, "Interactive", 0, REG_SZ, reinterpret_cast<const BYTE*>(test), sizeof test);
    RegSetValueExA(key, "Other", 0, REG_SZ, reinterpret_cast<const BYTE*>(elsewhere), sizeof elsewhere);
    RegCloseKey(key);
    // No plug-in list is given, so the explorer reads the catalogue key.
    kxhost::Explorer::Options options;
    ASSERT_EQ(kxhost::Explorer::create(options, &explorer), S_OK);
    ASSERT_EQ(explorer->plugins().size(), 1u);
    EXPECT_EQ(explorer->plugins()[0].module, "KxTestPlugin.kxx");
    // The full path is refused with a message that begins with it, while the bare name loads.
    ASSERT_EQ(explorer->messages().size(), 1u);
    EXPECT_EQ(explorer->messages()[0].rfind(elsewhere, 0), 0u);
    explorer.reset();
    // The key is deleted only after the explorer has closed.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Quorvane\\Kexarium\\Plugins");
}

TEST_F(ExplorerHost, TheHostSiteReportsContextObjectsHelpAndTheExplorerWindow) {
    ASSERT_NO_FATAL_FAILURE(Open());
    const kxhost::NodeId axis = Node(KXS_CLASS_SERVO_AXIS, 1);
    std::uint32_t count = 9;
    GUID* ids = nullptr;
    // With nothing selected there are no context objects.
    ASSERT_EQ(explorer->site()->GetContextObjects(&count, &ids), S_OK);
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(explorer->select(axis), S_OK);
    ASSERT_EQ(explorer->site()->GetContextObjects(&count, &ids), S_OK);
    ASSERT_EQ(count, 5u);  // the axis, its folder, the device, the motion board, the computer
    EXPECT_EQ(ids[0], Id(axis));
    EXPECT_EQ(ids[3], Id(Node(KXS_CLASS_MOTION_BOARD)));
    // The caller owns the array and frees it with CoTaskMemFree.
    CoTaskMemFree(ids);

    // A topic starting with "::" names no file and is recorded without fullPath; the next one
    // names the file and is recorded with it.
    EXPECT_EQ(explorer->site()->ShowItemHelp(Id(axis), u"::/e1DILmainTab.html", 0), S_OK);
    EXPECT_EQ(explorer->site()->ShowItemHelpTopic(Id(axis), u"Help\\qvmotion.chm::/e1DILmainTab.html", 0), S_OK);
    ASSERT_EQ(explorer->help_requests().size(), 2u);
    EXPECT_FALSE(explorer->help_requests()[0].fullPath);
    EXPECT_TRUE(explorer->help_requests()[1].fullPath);
    // A page's own topic is titled by its view, never by the help file it would be in; a
    // control's topic with no control under the pointer shows nothing. Another selection
    // clears the status.
    EXPECT_EQ(explorer->status_text(), u"Help: " + explorer->views().at(0).title);
    ASSERT_EQ(explorer->select(std::nullopt), S_OK);
    EXPECT_EQ(explorer->status_text(), u"");
    ASSERT_EQ(explorer->select(axis), S_OK);
    // A topic under contexthelp is still recorded, but the status text stays empty.
    EXPECT_EQ(explorer->site()->ShowItemHelpTopic(Id(axis), u"/opt/q/Help/qvmotion.chm::/contexthelp/IDC_KP.html", 0),
              S_OK);
    EXPECT_EQ(explorer->status_text(), u"");
    EXPECT_EQ(explorer->help_requests().back().topic, u"/opt/q/Help/qvmotion.chm::/contexthelp/IDC_KP.html");
    EXPECT_EQ(explorer->site()->ShowItemHelp(Id(axis), nullptr, 0), E_POINTER);
    // An item's own line (what a page did, said as the page goes): shown, and kept when the
    // selection changes.
    int said = 0;
    // Called each time an item's status line is shown.
    explorer->set_status_listener([&said] { ++said; });
    EXPECT_EQ(explorer->site()->ShowItemStatus(Id(axis), u"Auto Tune of axis 1 stopped"), S_OK);
    EXPECT_EQ(said, 1);
    ASSERT_EQ(explorer->select(std::nullopt), S_OK);
    // The item's line survives the selection change that cleared the help line.
    EXPECT_EQ(explorer->status_text(), u"Auto Tune of axis 1 stopped");
    EXPECT_EQ(explorer->site()->ShowItemStatus(Id(axis), nullptr), E_POINTER);
    explorer->set_status_listener({});

    HWND window = nullptr;
    // The site reports the explorer's own top window.
    EXPECT_EQ(explorer->site()->GetExplorerWindow(&window), S_OK);
    EXPECT_EQ(window, explorer->window());
}

TEST_F(ExplorerHost, TheCatalogFindsItemsAndCompletesRecords) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ComPtr<IkxHostCatalog> catalog;
    // The catalog is another interface of the same site object.
    ASSERT_EQ(explorer->site()->QueryInterface(IID_IkxHostCatalog, catalog.put_void()), S_OK);
    const kxhost::NodeId axis = Node(KXS_CLASS_SERVO_AXIS, 3);
    ComPtr<IUnknown> found;
    ASSERT_EQ(catalog->GetItemByObject(Id(axis), found.put()), S_OK);
    ComPtr<IkxItemUI> item;
    // The object found is an item UI that names the axis.
    ASSERT_EQ(found.query(item), S_OK);
    BSTR name = nullptr;
    ASSERT_EQ(item->GetName(&name), S_OK);
    EXPECT_EQ(std::u16string(name), u"Axis 4");
    SysFreeString(name);

    KxItemRecord record{};
    record.size = sizeof record;
    record.objectId = Id(axis);
    ComPtr<IUnknown> object;
    // CompleteRecord fills the type from the object id in the record and hands back the object.
    ASSERT_EQ(catalog->CompleteRecord(&record, object.put()), S_OK);
    EXPECT_EQ(record.typeId, KX_ITEM_PER_AXIS);
    EXPECT_EQ(record.name, nullptr);
    EXPECT_TRUE(object);

    struct Case {
        const char* what;
        HRESULT expected;
    } cases[] = {{"unknown object", KXS_E_NO_OBJECT}, {"wrong size", E_INVALIDARG}};
    KxItemRecord unknown{};
    unknown.size = sizeof unknown;
    // A class id is no object in the tree.
    unknown.objectId = CLSID_KxConfiguration;
    EXPECT_EQ(catalog->CompleteRecord(&unknown, nullptr), cases[0].expected) << cases[0].what;
    // A size other than sizeof(KxItemRecord) is refused; 52 is used here.
    record.size = 52;
    EXPECT_EQ(catalog->CompleteRecord(&record, nullptr), cases[1].expected) << cases[1].what;
    EXPECT_EQ(catalog->CompleteRecord(nullptr, nullptr), E_POINTER);
    ComPtr<IUnknown> none;
    // E_FAIL here, where CompleteRecord gave KXS_E_NO_OBJECT for the same id.
    EXPECT_EQ(catalog->GetItemByObject(CLSID_KxConfiguration, none.put()), E_FAIL);

    ComPtr<IkxHostObjects> objects;
    // The objects interface is reached from the catalog, so both belong to one object.
    ASSERT_EQ(catalog.query(objects), S_OK);
    ComPtr<IkxsObject> config_object;
    EXPECT_EQ(objects->GetObject(Id(axis), config_object.put()), S_OK);
}

// One call into the host: its answer, and whether nothing came back through its outputs
// (pointers null, counts 0, buffers untouched, the record as it was).
struct HostAnswer {
    // Wide enough for both an LRESULT and an HRESULT.
    std::int64_t value;
    // True only when every output of the call came back empty or unchanged.
    bool nothing_back;
};
struct HostCall {
    const char* what;
    std::function<HostAnswer()> call;
    // What the same call gives on the explorer's thread.
    HostAnswer on_ui_thread;
};

// Calls `call(&out)` with `out` preset to a stand-in; what comes back is released.
template <class T, class Call>
HostAnswer WithOutput(Call call) {
    // A non-null, aligned address that is never dereferenced; a call that leaves out alone keeps
    // it, so nothing comes back only when the call writes null.
    T* const stand_in = reinterpret_cast<T*>(alignof(T) * 16);
    T* out = stand_in;
    const HRESULT hr = call(&out);
    const bool nothing = out == nullptr;
    // Only a pointer the call itself wrote is released.
    if (out && out != stand_in) out->Release();
    return {hr, nothing};
}

// Runs `work` on a worker thread while this thread serves the messages sent to it, so that
// a host that let the worker through would deliver (and the test see it) rather than hang.
void RunOnWorker(const std::function<void()>& work) {
    // A manual-reset event, signalled by the worker once work returns.
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(done, nullptr);
    std::thread worker([&] {
        work();
        SetEvent(done);
    });
    MSG msg;
    // Wakes for the event or for a message sent to this thread; PeekMessage then delivers the sent
    // messages without removing anything posted.
    while (MsgWaitForMultipleObjects(1, &done, FALSE, INFINITE, QS_SENDMESSAGE) != WAIT_OBJECT_0)
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    // Joining after the event makes the worker's writes visible on this thread.
    worker.join();
    CloseHandle(done);
}

TEST_F(ExplorerHost, HostCallsFromAnotherThreadAreRefusedWithNothingDoneWhileTheUserInterfaceThreadsWork) {
    ASSERT_NO_FATAL_FAILURE(Open());
    const kxhost::NodeId axis = Node(KXS_CLASS_SERVO_AXIS, 0);
    ASSERT_EQ(explorer->select(axis), S_OK);
    HWND main = Display(KXTEST_MAIN_VIEW), status = Display(KXTEST_STATUS_VIEW);
    plat::user::log_messages(main);
    plat::user::log_messages(status);

    // The site, its catalog and objects interfaces and the script object are all got on the UI
    // thread, then used from the worker.
    IkxHostSite* site = explorer->site();
    ComPtr<IkxHostCatalog> catalog;
    ComPtr<IkxHostObjects> objects;
    ASSERT_EQ(site->QueryInterface(IID_IkxHostCatalog, catalog.put_void()), S_OK);
    ASSERT_EQ(site->QueryInterface(IID_IkxHostObjects, objects.put_void()), S_OK);
    ComPtr<IDispatch> script;
    ASSERT_EQ(explorer->create_configuration_object(script.put()), S_OK);
    ComPtr<IKxConfiguration> configuration;
    ASSERT_EQ(script.query(configuration), S_OK);
    // The braced GUID text of a command, used by both InvokeCommand entries and freed once at the
    // end.
    BSTR halt = SysAllocString(u"{08A2B2E3-158C-4C46-BFB9-579B1463C4BF}");
    const GUID axis_id = Id(axis);

    // Each entry holds a name, the call, and the answer expected on the UI thread; on the worker
    // every call must give RPC_E_WRONG_THREAD with nothing back.
    const HostCall calls[] = {
        {"SendViewMessage", [&] { return HostAnswer{site->SendViewMessage(status, KXTEST_AXIS, 3, 0), true}; },
         {203, true}},
        {"BroadcastToItemViews",
         [&] {
             std::int32_t query[4] = {9, 9, 9, 9};
             LRESULT r = site->BroadcastToItemViews(axis_id, KXTEST_GETRESOURCE, reinterpret_cast<WPARAM>(query), 0);
             return HostAnswer{r, query[0] == 9};
         },
         {0, false}},
        {"BroadcastToItemViewsEx",
         [&] {
             std::int32_t query[4] = {9, 9, 9, 9};
             LRESULT r =
                 site->BroadcastToItemViewsEx(axis_id, KXTEST_GETRESOURCE, reinterpret_cast<WPARAM>(query), 0);
             return HostAnswer{r, query[0] == 9};
         },
         {0, false}},
        {"GetContextObjects",
         [&] {
             std::uint32_t count = 9;
             // Both outputs start non-null, so a refusal must reset them to count 0 and null to
             // count as nothing back.
             GUID* ids = reinterpret_cast<GUID*>(alignof(GUID) * 16);
             HRESULT hr = site->GetContextObjects(&count, &ids);
             const bool nothing = count == 0 && ids == nullptr;
             // The array is the caller's to free only when the call succeeded.
             if (hr == S_OK) CoTaskMemFree(ids);
             return HostAnswer{hr, nothing};
         },
         {S_OK, false}},
        {"GetExplorerWindow",
         [&] {
             // Non-null at first, so only a refusal that writes null counts as nothing back.
             HWND window = reinterpret_cast<HWND>(0x40);
             HRESULT hr = site->GetExplorerWindow(&window);
             return HostAnswer{hr, window == nullptr};
         },
         {S_OK, false}},
        {"ShowItemHelp",
         [&] { return HostAnswer{site->ShowItemHelp(axis_id, u"::/e1DILmainTab.html", 0), true}; },
         {S_OK, true}},
        {"ShowItemStatus", [&] { return HostAnswer{site->ShowItemStatus(axis_id, u"said"), true}; }, {S_OK, true}},
        {"OnCommandObjectChanged",
         [&] { return HostAnswer{site->OnCommandObjectChanged(axis_id, KXTEST_HALT, 0, nullptr), true}; },
         {S_OK, true}},
        {"an unnamed site slot", [&] { return HostAnswer{site->SiteReserved4(), true}; }, {E_NOTIMPL, true}},
        {"GetItemByObject",
         [&] { return WithOutput<IUnknown>([&](IUnknown** out) { return catalog->GetItemByObject(axis_id, out); }); },
         {S_OK, false}},
        {"GetHostItem",
         [&] { return WithOutput<IkxsObject>([&](IkxsObject** out) { return catalog->GetHostItem(axis_id, out); }); },
         {S_OK, false}},
        {"CompleteRecord",
         [&] {
             KxItemRecord record{};
             record.size = sizeof record;
             record.objectId = axis_id;
             HostAnswer a = WithOutput<IUnknown>([&](IUnknown** out) { return catalog->CompleteRecord(&record, out); });
             // A completed record would have its typeId set, so nothing came back only if it is
             // still GUID_NULL.
             a.nothing_back = a.nothing_back && record.typeId == GUID_NULL;
             // Freed on every path; CoTaskMemFree of null does nothing.
             CoTaskMemFree(record.alternates);
             return a;
         },
         {S_OK, false}},
        {"GetObject",
         [&] { return WithOutput<IkxsObject>([&](IkxsObject** out) { return objects->GetObject(axis_id, out); }); },
         {S_OK, false}},
        {"InvokeCommand", [&] { return HostAnswer{configuration->InvokeCommand(halt, 0), true}; }, {S_OK, true}},
        {"InvokeCommand by name",
         [&] {
             plat::com::DispatchDriver driver(script.get());
             VARIANT text, number;
             text.vt = VT_BSTR;
             // The BSTR belongs to the test and is freed once after both runs, so these variants
             // are not cleared.
             text.bstrVal = halt;
             number.vt = VT_I4;
             number.lVal = 0;
             return HostAnswer{driver.invoke(u"InvokeCommand", {text, number}), true};
         },
         {S_OK, true}},
    };

    // A worker gets the refusal from every call; its references come and go freely.
    std::vector<HostAnswer> refused;
    RunOnWorker([&] {
        // Taking and dropping references works off the UI thread; only the calls are refused.
        IkxHostCatalog* again = nullptr;
        EXPECT_EQ(site->QueryInterface(IID_IkxHostCatalog, reinterpret_cast<void**>(&again)), S_OK);
        if (again) again->Release();
        for (const HostCall& c : calls) refused.push_back(c.call());
    });
    // Every call ran on the worker.
    ASSERT_EQ(refused.size(), std::size(calls));
    for (std::size_t i = 0; i < refused.size(); ++i) {
        EXPECT_EQ(refused[i].value, static_cast<std::int64_t>(RPC_E_WRONG_THREAD)) << calls[i].what;
        EXPECT_TRUE(refused[i].nothing_back) << calls[i].what;
    }
    // Nothing reached the displays (no relay, no broadcast, no command's notice) and no
    // help was asked for.
    const UINT delivered[] = {KXTEST_AXIS, KXTEST_GETRESOURCE, KXTEST_STOPPED, KXTEST_CMDFAILED};
    // None of the messages a call would cause was logged on either display.
    for (HWND d : {main, status})
        for (UINT n : plat::user::logged_numbers(d))
            EXPECT_EQ(std::find(std::begin(delivered), std::end(delivered), n), std::end(delivered)) << n;
    EXPECT_TRUE(explorer->help_requests().empty());

    // The same calls on the explorer's thread are answered, and Halt ran (its notice came).
    for (const HostCall& c : calls) {
        // Halt runs twice here, once directly and once by name.
        const HostAnswer a = c.call();
        EXPECT_EQ(a.value, c.on_ui_thread.value) << c.what;
        EXPECT_EQ(a.nothing_back, c.on_ui_thread.nothing_back) << c.what;
    }
    auto numbers = plat::user::logged_numbers(main);
    EXPECT_NE(std::find(numbers.begin(), numbers.end(), KXTEST_AXIS), numbers.end());
    EXPECT_TRUE(std::find(numbers.begin(), numbers.end(), KXTEST_STOPPED) != numbers.end() ||
                std::find(numbers.begin(), numbers.end(), KXTEST_CMDFAILED) != numbers.end());
    // Only ShowItemHelp asks for help.
    EXPECT_EQ(explorer->help_requests().size(), 1u);
    SysFreeString(halt);
}

// A worker's result: posted to a window of the user-interface thread, which owns it once
// the message is taken.
struct WorkerResult {
    // The axis number the UI thread relays.
    WPARAM axis;
};
// A message number private to this test, in the WM_APP range.
constexpr UINT kWorkerResultPosted = WM_APP + 36;
struct ResultWindowState {
    IkxHostSite* site = nullptr;
    HWND target = nullptr;
    LRESULT answer = 0;
    int taken = 0;
};
// The window procedure has no context of its own, so the test points this at its state and clears
// it before destroying the window.
ResultWindowState* g_result_window = nullptr;

LRESULT CALLBACK result_window_proc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    if (message == kWorkerResultPosted && g_result_window) {
        // Takes ownership of the result carried in lParam, freeing it when the handler returns.
        std::unique_ptr<WorkerResult> result(reinterpret_cast<WorkerResult*>(l));
        // Runs on the thread that pumps the window, which is the UI thread.
        g_result_window->answer = g_result_window->site->SendViewMessage(g_result_window->target, KXTEST_AXIS,
                                                                       result->axis, 0);
        ++g_result_window->taken;
        return 0;
    }
    return DefWindowProcA(hwnd, message, w, l);
}

TEST_F(ExplorerHost, AWorkerPostsItsResultToTheUserInterfaceThreadWhichCallsTheHostForIt) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_EQ(explorer->select(Node(KXS_CLASS_SERVO_AXIS, 0)), S_OK);
    HWND main = Display(KXTEST_MAIN_VIEW), status = Display(KXTEST_STATUS_VIEW);
    plat::user::log_messages(main);

    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = result_window_proc;
    wc.lpszClassName = "KxTestWorkerResult";
    ASSERT_NE(RegisterClassExA(&wc), 0);
    HWND window = CreateWindowExA(0, wc.lpszClassName, "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    // Aggregate initialization leaves answer and taken at zero.
    ResultWindowState state{explorer->site(), status};
    g_result_window = &state;

    LRESULT direct = 0;
    BOOL posted = FALSE;
    RunOnWorker([&] {
        direct = state.site->SendViewMessage(status, KXTEST_AXIS, 5, 0);
        auto result = std::make_unique<WorkerResult>(WorkerResult{5});
        // Ownership passes to the message only when the post succeeds; otherwise the unique_ptr
        // frees the result.
        posted = PostMessageA(window, kWorkerResultPosted, 0, reinterpret_cast<LPARAM>(result.get()));
        if (posted) result.release();
    });
    EXPECT_EQ(direct, static_cast<LRESULT>(RPC_E_WRONG_THREAD));
    ASSERT_TRUE(posted);
    EXPECT_EQ(state.taken, 0);  // nothing runs on the worker's behalf until the loop takes it

    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    EXPECT_EQ(state.taken, 1);
    EXPECT_EQ(state.answer, 205);  // the Status view answers last
    auto numbers = plat::user::logged_numbers(main);
    // Exactly one relay reached Main: the UI thread's, not the refused one.
    EXPECT_EQ(std::count(numbers.begin(), numbers.end(), KXTEST_AXIS), 1);

    g_result_window = nullptr;
    DestroyWindow(window);
    UnregisterClassA(wc.lpszClassName, nullptr);
}

TEST_F(ExplorerHost, KeysForTheActiveDisplayArePassedOnAsThePretranslateMessage) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_EQ(explorer->select(Node(KXS_CLASS_SERVO_AXIS, 0)), S_OK);
    HWND main = Display(KXTEST_MAIN_VIEW);
    plat::user::log_messages(main);
    // The registered message the explorer uses to hand keys to a display.
    const UINT pretranslate = RegisterWindowMessageA(KX_PRETRANSLATE_MESSAGE);
    MSG key{};
    key.hwnd = main;
    key.message = WM_KEYDOWN;
    key.wParam = 'S';
    EXPECT_FALSE(explorer->pretranslate(&key));  // the display lets it through
    MSG other = key;
    other.message = WM_LBUTTONDOWN;
    // A mouse message is not passed on.
    EXPECT_FALSE(explorer->pretranslate(&other));
    auto numbers = plat::user::logged_numbers(main);
    // Only the key produced the message, and only once.
    EXPECT_EQ(std::count(numbers.begin(), numbers.end(), pretranslate), 1);
}

TEST_F(ExplorerHost, InstallationProvidesTheBrowserVersionAndNoHtmlSwitch) {
    ASSERT_NO_FATAL_FAILURE(Open());
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Internet Explorer", 0, KEY_QUERY_VALUE, &key),
              ERROR_SUCCESS);
    char version[64] = {};
    // One byte short of the zeroed buffer, so a terminating zero remains even if the data has
    // none.
    DWORD size = sizeof version - 1, type = 0;
    ASSERT_EQ(RegQueryValueExA(key, "Version", nullptr, &type, reinterpret_cast<BYTE*>(version), &size),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // atoi reads the leading major number.
    EXPECT_GT(std::atoi(version), 4);
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        HKEY explorer_key = nullptr;
        // A root without the key is skipped.
        if (RegOpenKeyExA(root, "Software\\Quorvane\\Kexarium", 0, KEY_QUERY_VALUE, &explorer_key) != ERROR_SUCCESS)
            continue;
        // The DisableHTMLHelp value must be absent.
        EXPECT_NE(RegQueryValueExA(explorer_key, "DisableHTMLHelp", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
        RegCloseKey(explorer_key);
    }
}

// Runs `work` while a thread moves the manual clock on, as the board's answers need.
template <class Work>
void with_clock_running(Work work) {
    // Polled by the clock thread; set once work returns.
    std::atomic<bool> done{false};
    std::thread clock([&] {
        while (!done) {
            // Moves the clock on by 10,000 each turn and yields so the working thread gets to run.
            plat::Clock::advance(10'000);
            std::this_thread::yield();
        }
    });
    work();
    done = true;
    clock.join();
}

bool offers_initialize(const std::vector<kxhost::MenuEntry>& entries) {
    // True when any entry runs Initialize Controller.
    return std::any_of(entries.begin(), entries.end(), [](const kxhost::MenuEntry& e) {
        return e.command.command == KX_COMMAND_INITIALIZE_CONTROLLER;
    });
}

TEST_F(ExplorerHost, InitializeControllerIsTheBoardsOwnCommandAndTakesTheBoardOutOfItsPowerUpState) {
    ASSERT_NO_FATAL_FAILURE(Open());
    const kxhost::NodeId board = Node(KXS_CLASS_MOTION_BOARD);
    // Offered in the board's context menu, its main menu and its toolbar.
    EXPECT_TRUE(offers_initialize(explorer->context_menu(board)));
    EXPECT_TRUE(offers_initialize(explorer->menu(board)));
    std::vector<kxhost::MenuEntry> tools = explorer->toolbar(board);
    ASSERT_TRUE(offers_initialize(tools));
    // The toolbar's last entry has an icon.
    EXPECT_NE(tools.back().icon, nullptr);
    // The computer, device and axis nodes do not offer it.
    for (const GUID* other : {&KXS_CLASS_COMPUTER, &KXS_CLASS_DEVICE, &KXS_CLASS_SERVO_AXIS})
        EXPECT_FALSE(offers_initialize(explorer->context_menu(Node(*other))));

    // The simulated board the kernel holds as model 1.
    auto* sim_board = dynamic_cast<sim::Board*>(plat::kernel::pnp::model(1));
    ASSERT_NE(sim_board, nullptr);
    sim_board->set_power_up_reset(true);
    ASSERT_EQ(explorer->select(board), S_OK);
    KxCommandState state{sizeof state, KX_COMMAND_INITIALIZE_CONTROLLER, 0, KX_COMMAND_ENABLED, 0};
    ASSERT_EQ(explorer->query_status(board, &state), S_OK);
    EXPECT_EQ(state.state & KX_COMMAND_ENABLED, KX_COMMAND_ENABLED);
    // Counted first, so a progress window shown during the command must be gone after it.
    const std::size_t windows = plat::user::live_windows();
    HRESULT ran = E_FAIL;
    // The board only answers as the clock moves, so the command runs with the clock thread going.
    with_clock_running([&] { ran = explorer->exec_selected(KxCommandId{KX_COMMAND_INITIALIZE_CONTROLLER, 0}); });
    EXPECT_EQ(ran, S_OK);
    EXPECT_FALSE(sim_board->power_up_reset());
    EXPECT_EQ(explorer->status_text(), u"Board 1: the controller is initialized");
    EXPECT_TRUE(plat::user::shown_message_boxes().empty()) << "success is said in the status bar";
    EXPECT_EQ(plat::user::live_windows(), windows) << "the progress window is gone";

    // Another node is no board.
    std::int32_t code = 7;
    EXPECT_EQ(explorer->initialize_controller(Node(KXS_CLASS_SERVO_AXIS), &code), E_INVALIDARG);
    // The code output is set to 0 even when the node is refused.
    EXPECT_EQ(code, 0);
}

TEST_F(ExplorerHost, AFailedInitializationIsShownWithTheLibrarysDescriptionOfItsCode) {
    auto get = reinterpret_cast<const QvmcInitTestApi* (*)(void)>(GetProcAddress(store_, "qvmcInitTestInterface"));
    ASSERT_NE(get, nullptr);
    ASSERT_NO_FATAL_FAILURE(Open());
    const kxhost::NodeId board = Node(KXS_CLASS_MOTION_BOARD);
    // Stores 0 axes for board 1, which makes initialization fail with -70120.
    ASSERT_EQ(get()->inject_u32(1, 0, SETTING_NUM_AXES, 0, -1), QVMCINIT_OK);  // a board stored with no axes
    ASSERT_EQ(explorer->select(board), S_OK);
    // The failure box is answered in advance so the command does not wait on it.
    plat::user::answer_next_message_box(IDOK);
    with_clock_running([&] { EXPECT_EQ(explorer->exec(board, KxCommandId{KX_COMMAND_INITIALIZE_CONTROLLER, 0}), S_OK); });
    ASSERT_EQ(plat::user::shown_message_boxes().size(), 1u);
    const std::string text = plat::user::shown_message_boxes()[0].text;
    EXPECT_EQ(plat::user::shown_message_boxes()[0].caption, "Initialize Controller");
    EXPECT_NE(text.find("Board 1: Initialize Controller failed"), std::string::npos) << text;
    EXPECT_NE(text.find("-70120"), std::string::npos) << text;
    // The status bar shows the same text as the box.
    EXPECT_EQ(plat::utf16_to_utf8(explorer->status_text()), text);
    std::int32_t code = 0;
    // Called directly, it returns S_OK and gives the code through its output.
    with_clock_running([&] { EXPECT_EQ(explorer->initialize_controller(board, &code), S_OK); });
    EXPECT_EQ(code, -70120);
    EXPECT_EQ(plat::user::shown_message_boxes().size(), 1u) << "called directly, nothing is shown";
    get()->clear_faults();
}

// Board 1's axis count could not be read at start (another program held the settings
// database past the wait): the Interactive folder holds the note saying so, as its one node.
// Each way the user comes back to the board reads the settings again once they can be
// read: the note's node goes and the axes' nodes come with their items, and the tree
// listener hears of it; while the store still cannot be read the note stays and says why.
TEST_F(ExplorerHost, AFolderThatCouldNotReadItsAxesShowsThemOnceTheUserComesBackAndTheyCanBeRead) {
    auto get = reinterpret_cast<const QvmcInitTestApi* (*)(void)>(GetProcAddress(store_, "qvmcInitTestInterface"));
    ASSERT_NE(get, nullptr);
    constexpr std::int32_t kGetU32 = 4;
    struct Case {
        const char* way;
        std::function<void(kxhost::Explorer&, kxhost::NodeId folder)> come_back;
    } cases[] = {
        {"choosing the folder", [](kxhost::Explorer& e, kxhost::NodeId folder) { EXPECT_EQ(e.select(folder), S_OK); }},
        {"opening the folder", [](kxhost::Explorer& e, kxhost::NodeId folder) { EXPECT_EQ(e.expand(folder), S_OK); }},
        {"Initialize Controller on its board",
         [](kxhost::Explorer& e, kxhost::NodeId folder) {
             // The board is the parent of the folder's parent.
             kxhost::NodeId board = *e.node(*e.node(folder).parent).parent;
             std::int32_t code = -1;
             with_clock_running([&] { EXPECT_EQ(e.initialize_controller(board, &code), S_OK); });
             EXPECT_EQ(code, 0);
         }},
        {"choosing its Initialization Settings",
         [](kxhost::Explorer& e, kxhost::NodeId folder) {
             kxhost::NodeId board = *e.node(*e.node(folder).parent).parent;
             for (kxhost::NodeId n : e.children(board))
                 if (e.node(n).classId == KXS_CLASS_INIT_SETTINGS) {
                     // With false the views are listed without making displays.
                     EXPECT_EQ(e.select(n, false), S_OK);
                 }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        // Each way starts from a fresh explorer and object tree.
        explorer.reset();
        kxs::testing::reset();
        get()->clear_faults();
        // Reading board 1's axis count fails as busy until the faults are cleared.
        ASSERT_EQ(get()->inject_fault(kGetU32, 1, 0, SETTING_NUM_AXES, QVMCINIT_E_BUSY, -1), QVMCINIT_OK);
        ASSERT_NO_FATAL_FAILURE(Open());
        int heard = 0;
        explorer->set_tree_listener([&] { ++heard; });
        const kxhost::NodeId folder = Node(KXS_CLASS_INTERACTIVE_FOLDER);
        // The note is the folder's only child.
        ASSERT_EQ(explorer->children(folder).size(), 1u);
        const kxhost::NodeId note = explorer->children(folder)[0];
        const GUID note_id = Id(note);
        EXPECT_EQ(explorer->node(note).classId, KXS_CLASS_SETTINGS_NOTE);
        EXPECT_FALSE(explorer->node(note).hasItem);
        EXPECT_NE(explorer->node(note).icon, nullptr);
        EXPECT_EQ(
            explorer->node(note).name.rfind(u"Axes not read: the settings are busy: another program holds them", 0), 0u);
        // The note's view says it whole, as the status bar does.
        ASSERT_EQ(explorer->select(note), S_OK);
        ASSERT_EQ(explorer->views().size(), 1u);
        EXPECT_EQ(explorer->views()[0].title, u"Axes not read");
        EXPECT_NE(explorer->views()[0].display, nullptr);
        // The status text gives the longer reason.
        EXPECT_EQ(explorer->status_text().rfind(u"The settings of board 1 could not be read: the settings are busy", 0),
                  0u);

        // Still held: the folder chosen again keeps its note and says why.
        ASSERT_EQ(explorer->select(folder), S_OK);
        ASSERT_EQ(explorer->children(folder), std::vector<kxhost::NodeId>{note});
        EXPECT_NE(explorer->status_text().find(u"another program holds them"), std::u16string::npos);
        // Nothing was read again while still busy, so the tree listener was not called.
        EXPECT_EQ(heard, 0);
        // Deselect so the way of coming back acts on a fresh choice.
        ASSERT_EQ(explorer->select(std::nullopt), S_OK);

        get()->clear_faults();
        // With the fault cleared, each way of coming back reads the axes.
        c.come_back(*explorer, folder);
        auto children = explorer->children(folder);
        ASSERT_EQ(children.size(), 5u);
        for (std::size_t a = 0; a < 4; ++a) {
            const kxhost::NodeInfo& axis = explorer->node(children[a]);
            EXPECT_EQ(axis.name, u"Axis " + std::u16string(1, static_cast<char16_t>(u'1' + a)));
            EXPECT_EQ(axis.classId, KXS_CLASS_SERVO_AXIS);
            EXPECT_TRUE(axis.hasItem) << a;
            EXPECT_EQ(axis.parent, folder);
        }
        EXPECT_EQ(explorer->node(children[4]).name, u"Vector Space 1");
        // The listener heard exactly one change.
        EXPECT_EQ(heard, 1);
        EXPECT_FALSE(explorer->find(note_id)) << "the note's node is gone";
        // The note's id is no longer a node, so it is refused.
        EXPECT_EQ(explorer->select(note), E_INVALIDARG);
        EXPECT_EQ(explorer->expand(note), E_INVALIDARG);
        // An axis read late shows its views as one read at start does.
        ASSERT_EQ(explorer->select(children[0]), S_OK);
        EXPECT_EQ(explorer->views().size(), 2u);
        ASSERT_EQ(explorer->select(folder), S_OK);
        // Choosing the folder again reads nothing new, and the listener is not told again.
        EXPECT_EQ(explorer->children(folder), children) << "nothing more to read";
        EXPECT_EQ(heard, 1);
    }
}

TEST_F(ExplorerHost, AControlThatCannotBeCreatedIsSaidOnceNamingItsClass) {
    ASSERT_NO_FATAL_FAILURE(Open());
    // Registers the ActiveX host window class.
    ASSERT_TRUE(AtlAxWinInit());
    const char* const missing = "{0D2B36C8-56E1-4B7A-9F3E-2C1A7B6E5D40}";
    // The control is asked for twice; both attempts fail.
    for (int i = 0; i < 2; ++i) {
        HWND host = CreateWindowExA(0, CAxWindow_ClassName, missing, WS_CHILD, 0, 0, 50, 20, explorer->view_pane(),
                                    nullptr, nullptr, nullptr);
        ASSERT_NE(host, nullptr);
        DestroyWindow(host);
    }
    // Reported once, though it failed twice.
    ASSERT_EQ(explorer->messages().size(), 1u);
    EXPECT_NE(explorer->messages()[0].find(missing), std::string::npos) << explorer->messages()[0];
    EXPECT_NE(explorer->messages()[0].find("not registered"), std::string::npos) << explorer->messages()[0];
    EXPECT_EQ(plat::utf16_to_utf8(explorer->status_text()), explorer->messages()[0]);
    // With the explorer gone, nobody is told.
    explorer.reset();
    // After the explorer has gone the failure is reported nowhere; host may be null.
    HWND host = CreateWindowExA(0, CAxWindow_ClassName, missing, WS_CHILD, 0, 0, 50, 20, GetDesktopWindow(), nullptr,
                                nullptr, nullptr);
    if (host) DestroyWindow(host);
}

// A saved registry that cannot take the explorer's changes (its window's place, the
// registrations) is said in the status text as the explorer opens, with why; a healthy one,
// or a registry kept in memory by choice, leaves the status text to the explorer's work.
TEST_F(ExplorerHost, ARegistryThatCannotBeSavedIsSaidInTheStatusTextAsTheExplorerOpens) {
    namespace fs = std::filesystem;
    plat::Registry& registry = plat::Registry::shared();
    // A copy of the whole registry, loaded back at the end so later tests see it unchanged.
    const std::vector<std::uint8_t> kept = registry.image();  // the process's registry, put back after
    // A directory named by process id.
    const fs::path dir = fs::temp_directory_path() / ("qv-host-registry-" + std::to_string(getpid()));
    const fs::path file = dir / "registry.qvreg";
    const std::string tail = ": changes to it are kept in memory only";
    struct Case {
        const char* what;
        std::function<void()> start;  // the registry as the program started
        std::string said;
    };
    const Case cases[] = {
        {"a healthy saved registry", [&] { ASSERT_EQ(registry.attach(file.string()), ERROR_SUCCESS); }, ""},
        {"a folder as its lock",
         [&] {
             // A directory where the lock file belongs leaves the saved registry unwritable, yet
             // attaching still succeeds.
             fs::create_directories(file.string() + ".lock");
             ASSERT_EQ(registry.attach(file.string()), ERROR_SUCCESS);
         },
         "The saved registry " + file.string() +
             " cannot be written (its lock registry.qvreg.lock is not a regular file)" + tail},
        {"a saved registry the program could not use", [&] { registry.reset(file.string() + " is corrupt"); },
         "The saved registry " + file.string() + " is corrupt" + tail},
        {"a registry in memory by choice", [&] { registry.reset(); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty directory.
        fs::remove_all(dir);
        fs::create_directories(dir);
        ASSERT_NO_FATAL_FAILURE(c.start());
        // Anything written to stderr while the explorer opens is captured and dropped.
        testing::internal::CaptureStderr();
        ASSERT_NO_FATAL_FAILURE(Open());
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(plat::utf16_to_utf8(explorer->status_text()), c.said);
        // The registry problem goes only to the status text, not to the plug-in messages.
        EXPECT_TRUE(explorer->messages().empty()) << "not a plug-in's fault";
        explorer.reset();
    }
    // Back to a registry in memory before the saved image is loaded again.
    registry.reset();
    ASSERT_EQ(registry.load_image(kept.data(), kept.size()), ERROR_SUCCESS);
    fs::remove_all(dir);
}

TEST_F(ExplorerHost, AnUnknownMachineOpensNoExplorer) {
    kxhost::Explorer::Options options;
    // A machine name other than this one.
    options.machine = u"ANOTHER-HOST";
    options.plugins = std::vector<std::string>{"KxTestPlugin.kxx"};
    EXPECT_EQ(kxhost::Explorer::create(options, &explorer), KXS_E_UNKNOWN_MACHINE);
    // On failure the output is left null.
    EXPECT_EQ(explorer, nullptr);
    EXPECT_EQ(kxhost::Explorer::create(options, nullptr), E_POINTER);
}

}  // namespace
}  // namespace kxtest
