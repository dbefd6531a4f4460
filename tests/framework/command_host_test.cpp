// Command tables, command objects and the bar parts of the test plug-in's items, through
// the explorer host on the default machine in manual time.
#include <gtest/gtest.h>

#include <algorithm>

#include "../support/axis_move.h"
#include "com/testing.h"
#include "kxcommand.h"
#include "kxitem.h"
#include "plugin_fixture.h"

namespace kxfwtest {
namespace {

using plat::com::ComPtr;

// Fixture for driving the test plug-in's commands through the explorer host. The vector space is
// routed through its parents in this hook so the routing exists before the tree is opened. The
// menu test for the vector space relies on it.
class CommandsThroughExplorer : public PluginThroughExplorer {
protected:
    void BeforeOpen() override { RouteVectorSpaceThroughItsParents(); }
    void SetUp() override {
        PluginThroughExplorer::SetUp();
        // The command log is cleared so every count read through Log() starts at zero in each
        // test. The first test expects startRuns to be 0 before anything runs. hooks_ may be null,
        // and then nothing is cleared.
        if (hooks_) hooks_->clear_command_log();
    }
    void TearDown() override {
        // Order matters here: the explorer is released first, then the motion support is unloaded,
        // and only then does the base fixture tear down.
        explorer.reset();
        motion.Unload();
        PluginThroughExplorer::TearDown();
    }
    // Gets the node's item and queries its IkxCommand. Both steps are EXPECTs, not ASSERTs, so on
    // failure the test goes on with a null pointer and fails further on.
    ComPtr<IkxCommand> Command(kxhost::NodeId node) {
        ComPtr<IkxItemUI> item;
        EXPECT_EQ(explorer->item(node, item.put()), S_OK);
        ComPtr<IkxCommand> cmd;
        EXPECT_EQ(item.query(cmd), S_OK);
        return cmd;
    }
    // Builds a fresh status record the way the explorer would: its own size, the command and
    // number, ENABLED state and flags 0. It hands the record to query_status and copies the
    // updated record out when out is given. S_OK means a handler answered, and S_FALSE means none
    // did.
    HRESULT Query(kxhost::NodeId node, const GUID& command, uint32_t number, KxCommandState* out = nullptr) {
        KxCommandState state{sizeof(KxCommandState), command, number, KX_COMMAND_ENABLED, 0};
        HRESULT hr = explorer->query_status(node, &state);
        if (out) *out = state;
        return hr;
    }
    // Reads the plug-in's record of which handlers ran and with what arguments.
    const KxFwTestCommandLog& Log() { return *hooks_->command_log(); }
    // Reduces a menu to its command GUIDs in order, so that whole menus can be compared as lists.
    static std::vector<GUID> Commands(const std::vector<kxhost::MenuEntry>& entries) {
        std::vector<GUID> r;
        for (const auto& e : entries) r.push_back(e.command.command);
        return r;
    }
    // True when the GUID appears anywhere in the list.
    static bool Has(const std::vector<GUID>& list, const GUID& g) {
        return std::find(list.begin(), list.end(), g) != list.end();
    }

    testsupport::AxisMove motion;
};

// Numbers 20 and 9 lie just outside Start's range. Both are refused with S_FALSE and run nothing.
// The log stays at zero runs and the axis stays within 2 of position 0.
TEST_F(CommandsThroughExplorer, StartRunsForItsRangeOnlyAndMovesAxisOneOfBoardOne) {
    ASSERT_NO_FATAL_FAILURE(motion.Prepare(5000));
    const kxhost::NodeId axis = Node(KXS_CLASS_SERVO_AXIS);
    EXPECT_EQ(explorer->exec(axis, KxCommandId{KXFWTEST_CMD_START, 20}), S_FALSE);
    EXPECT_EQ(explorer->exec(axis, KxCommandId{KXFWTEST_CMD_START, 9}), S_FALSE);
    EXPECT_EQ(Log().startRuns, 0u);
    EXPECT_NEAR(motion.Position(), 0, 2);  // nothing moved

    // Number 15 is inside the range, so the handler runs once. It logs the number, board 1, axis 1
    // and code 0, and the move carries axis one to the 5000 it was prepared for.
    ASSERT_EQ(explorer->exec(axis, KxCommandId{KXFWTEST_CMD_START, 15}), S_OK);
    EXPECT_EQ(Log().startRuns, 1u);
    EXPECT_EQ(Log().lastStartNumber, 15u);
    EXPECT_EQ(Log().lastStartBoard, 1);
    EXPECT_EQ(Log().lastStartAxis, 1);
    EXPECT_EQ(Log().lastStartCode, 0);
    motion.ExpectAxisOneAt(5000);

    // The update entry is of the wrapper form: it sees flags bit 1.
    KxCommandState state{};
    // Number 12 is inside the range, so the update runs. The wrapper bit is both seen by the
    // handler and left in the returned record.
    EXPECT_EQ(Query(axis, KXFWTEST_CMD_START, 12, &state), S_OK);
    EXPECT_EQ(Log().updateFlags & KX_COMMAND_THROUGH_WRAPPER, KX_COMMAND_THROUGH_WRAPPER);
    EXPECT_EQ(state.flags & KX_COMMAND_THROUGH_WRAPPER, KX_COMMAND_THROUGH_WRAPPER);
    // Both an out-of-range number and a GUID that is no command at all get S_FALSE.
    EXPECT_EQ(Query(axis, KXFWTEST_CMD_START, 20), S_FALSE);
    EXPECT_EQ(Query(axis, CLSID_KxFwTestProvider, 0), S_FALSE);
}

// Checks a board command that the axis answers for, through the list of its parents.
TEST_F(CommandsThroughExplorer, TheBoardItemRunsItsCommandThroughTheParentListAndARouterObjectTakesTheRest) {
    const kxhost::NodeId axis = Node(KXS_CLASS_SERVO_AXIS), folder = Node(KXS_CLASS_INTERACTIVE_FOLDER);
    // Number 1 of the board command is run from the axis node, and the board handler's count goes
    // to one.
    EXPECT_EQ(explorer->exec(axis, KxCommandId{KXFWTEST_CMD_BOARD, 1}), S_OK);
    EXPECT_EQ(Log().boardRuns, 1u);
    KxCommandState state{};
    EXPECT_EQ(Query(axis, KXFWTEST_CMD_BOARD, 1, &state), S_OK);
    EXPECT_EQ(state.state & KX_COMMAND_CHECKED, KX_COMMAND_CHECKED);  // the folder's update ran
    // Number 2 is outside what the board entry answers, so nothing runs.
    EXPECT_EQ(explorer->exec(axis, KxCommandId{KXFWTEST_CMD_BOARD, 2}), S_FALSE);

    // The routed command is in no table on the axis's path, so the router object runs it.
    EXPECT_EQ(explorer->exec(axis, KxCommandId{KXFWTEST_CMD_ROUTED, 0}), S_OK);
    EXPECT_EQ(Log().routedRuns, 1u);
    EXPECT_EQ(Query(axis, KXFWTEST_CMD_ROUTED, 0), S_OK);

    // Nothing goes down the tree: the folder knows neither Start nor the router object.
    EXPECT_EQ(explorer->exec(folder, KxCommandId{KXFWTEST_CMD_START, 15}), S_FALSE);
    EXPECT_EQ(explorer->exec(folder, KxCommandId{KXFWTEST_CMD_ROUTED, 0}), S_FALSE);
    // The counts are the same as before the folder was asked, so neither refusal ran a handler.
    EXPECT_EQ(Log().startRuns, 0u);
    EXPECT_EQ(Log().boardRuns, 1u);
    EXPECT_EQ(Log().routedRuns, 1u);
}

TEST_F(CommandsThroughExplorer, CommandObjectsAreKeptByTheirHolderTheExplorerIsToldAndReferencesBalance) {
    const kxhost::NodeId axis = Node(KXS_CLASS_SERVO_AXIS), folder = Node(KXS_CLASS_INTERACTIVE_FOLDER);
    ComPtr<IkxCommand> cmd = Command(axis);
    // out is preset to a non-null value so the test can tell that the call wrote null and did not
    // simply leave it alone.
    IUnknown* out = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(cmd->GetCommandObject(KXFWTEST_CMD_START, 15, &out), S_OK);  // in the table, no object
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(cmd->GetCommandObject(KXFWTEST_CMD_BOARD, 1, &out), S_OK);  // the folder's, asked as a parent
    EXPECT_EQ(out, nullptr);
    // A command known only through the router object has no holder on the item's path, so it is
    // refused.
    EXPECT_EQ(cmd->GetCommandObject(KXFWTEST_CMD_ROUTED, 0, &out), S_FALSE);

    // Snapshot of the live-object count. The end of the test must return to it, which proves every
    // reference taken was released.
    const auto objects = plat::com::counters().objects;
    ComPtr<IUnknown> object(plat::com::make_object<plat::com::Object<IUnknown>>());
    ASSERT_TRUE(object);
    IUnknown* previous = reinterpret_cast<IUnknown*>(1);
    // Nothing was set for Start before, so previous comes back null.
    ASSERT_EQ(cmd->SetCommandObject(KXFWTEST_CMD_START, 15, object.get(), &previous), S_OK);
    EXPECT_EQ(previous, nullptr);
    // Set through the axis, but the object lands on the folder. The second change record below
    // names the folder as its holder. A null previous pointer is accepted.
    ASSERT_EQ(cmd->SetCommandObject(KXFWTEST_CMD_BOARD, 1, object.get(), nullptr), S_OK);
    // The routed command has no holder, so nothing is set and the explorer is not told.
    EXPECT_EQ(cmd->SetCommandObject(KXFWTEST_CMD_ROUTED, 0, object.get(), nullptr), S_FALSE);

    const auto& changes = explorer->command_object_changes();
    // Only the two accepted sets were reported to the explorer. The refused routed set is absent.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].item, explorer->node(axis).objectId);
    EXPECT_EQ(changes[0].command.command, KXFWTEST_CMD_START);
    EXPECT_EQ(changes[0].command.number, 15u);
    EXPECT_EQ(changes[0].object, object.get());
    EXPECT_EQ(changes[1].item, explorer->node(folder).objectId);  // its holder
    EXPECT_EQ(changes[1].command.command, KXFWTEST_CMD_BOARD);

    // Asking the folder itself returns the object with a new reference, which the test releases.
    ASSERT_EQ(Command(folder)->GetCommandObject(KXFWTEST_CMD_BOARD, 1, &out), S_OK);
    EXPECT_EQ(out, object.get());
    out->Release();
    // Clearing Start hands back the old object with a reference the caller owns, so it is released
    // straight after.
    ASSERT_EQ(cmd->SetCommandObject(KXFWTEST_CMD_START, 15, nullptr, &previous), S_OK);
    EXPECT_EQ(previous, object.get());
    previous->Release();
    ASSERT_EQ(cmd->SetCommandObject(KXFWTEST_CMD_BOARD, 1, nullptr, nullptr), S_OK);
    object.reset();
    // Every reference the holders took has come back.
    EXPECT_EQ(plat::com::counters().objects, objects);
}

// Checks the six records of the axis's context menu, one by one, in order.
TEST_F(CommandsThroughExplorer, TheContextMenuHoldsTheItemsRecordsInOrder) {
    const auto menu = explorer->context_menu(Node(KXS_CLASS_SERVO_AXIS));
    ASSERT_EQ(menu.size(), 6u);
    const kxhost::MenuEntry& start = menu[0];
    EXPECT_EQ(start.command.command, KXFWTEST_CMD_START);
    EXPECT_EQ(start.command.number, 15u);
    // EXTRA is in the mask because extra1 is non-zero; an extra1 of 0 would leave both extras out.
    EXPECT_EQ(start.mask, KX_RECORD_BASE | KX_RECORD_TEXT | KX_RECORD_ICON | KX_RECORD_NO_GROUP |
                              KX_RECORD_STATUS_TEXT | KX_RECORD_EXTRA);
    EXPECT_EQ(start.text, u"Motion Boards");  // a negative id: the explorer's resource library
    EXPECT_EQ(start.statusText, u"" KXFWTEST_OWN_STRING);
    EXPECT_NE(start.icon, nullptr);
    EXPECT_EQ(start.style, KXFWTEST_START_STYLE);
    // An ungrouped entry (NO_GROUP set) keeps its own position.
    EXPECT_EQ(start.position, uint32_t{KXFWTEST_START_POSITION});
    EXPECT_EQ(start.extra1, 3u);
    EXPECT_EQ(start.extra2, 4u);

    const kxhost::MenuEntry& separator = menu[1];
    EXPECT_EQ(separator.mask, KX_RECORD_BASE | KX_RECORD_SEPARATOR | KX_RECORD_NO_GROUP);
    EXPECT_EQ(separator.kind, KX_RECORD_KIND_SEPARATOR);
    EXPECT_TRUE(separator.text.empty());

    // The three grouped entries are numbered 1 to 3. Their positions 0, 1, 2 come from the menu's
    // counter, which rises by one per grouped record.
    for (uint32_t i = 0; i < 3; ++i) {
        const kxhost::MenuEntry& grouped = menu[2 + i];
        EXPECT_EQ(grouped.command.number, i + 1);
        EXPECT_EQ(grouped.group.command, KXFWTEST_GROUP);
        EXPECT_EQ(grouped.mask & KX_RECORD_NO_GROUP, 0u);
        EXPECT_EQ(grouped.position, i);  // from the counter
    }

    // A text of its own; a status text the plug-in lacks leaves its mask bit clear.
    const kxhost::MenuEntry& own = menu[5];
    EXPECT_EQ(own.text, u"" KXFWTEST_OWN_TEXT);
    EXPECT_EQ(own.mask & KX_RECORD_STATUS_TEXT, 0u);
    EXPECT_TRUE(own.statusText.empty());
    EXPECT_EQ(own.mask & KX_RECORD_ICON, KX_RECORD_ICON);  // the explorer's axis icon
}

TEST_F(CommandsThroughExplorer, AnEntryForTheItemItselfIsLeftOutThroughARouter) {
    // The folder's own menu holds exactly its two entries.
    const auto folder = Commands(explorer->context_menu(Node(KXS_CLASS_INTERACTIVE_FOLDER)));
    EXPECT_EQ(folder, (std::vector<GUID>{KXFWTEST_CMD_FOLDER_ONLY, KXFWTEST_CMD_FOLDER_SHARED}));
    // The vector space routes to the folder: its own entries, then the folder's shared one.
    const auto vector = Commands(explorer->context_menu(Node(KXS_CLASS_VECTOR_SPACE)));
    // Seven entries: the vector space's own, led by Start, and then the folder's shared entry. The
    // folder-only entry is left out of the build through the router.
    ASSERT_EQ(vector.size(), 7u);
    EXPECT_EQ(vector.front(), KXFWTEST_CMD_START);
    EXPECT_EQ(vector.back(), KXFWTEST_CMD_FOLDER_SHARED);
    EXPECT_FALSE(Has(vector, KXFWTEST_CMD_FOLDER_ONLY));
}

TEST_F(CommandsThroughExplorer, EachBarAsksItsOwnPartAndANullBuilderIsRefused) {
    const kxhost::NodeId axis = Node(KXS_CLASS_SERVO_AXIS);
    // The menu bar part gives the axis no entries. The toolbar and status bar parts each give one
    // record.
    EXPECT_TRUE(explorer->menu(axis).empty());
    const auto toolbar = explorer->toolbar(axis);
    ASSERT_EQ(toolbar.size(), 1u);
    EXPECT_EQ(toolbar[0].text, u"" KXFWTEST_OWN_STRING);  // id 0: the plug-in's own
    EXPECT_EQ(toolbar[0].mask & KX_RECORD_STATUS_TEXT, 0u);
    const auto status = explorer->status_bar(axis);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].statusText, u"Motion Boards");
    // The status-bar record carries only its status text; neither the text bit nor the icon bit is
    // set.
    EXPECT_EQ(status[0].mask & (KX_RECORD_TEXT | KX_RECORD_ICON), 0u);

    ComPtr<IkxItemUI> item;
    ASSERT_EQ(explorer->item(axis, item.put()), S_OK);
    // Each of the four builders refuses a null builder with E_POINTER.
    EXPECT_EQ(item->BuildPopupMenu(0, nullptr), E_POINTER);
    EXPECT_EQ(item->BuildMenu(0, nullptr), E_POINTER);
    EXPECT_EQ(item->BuildToolbar(0, nullptr), E_POINTER);
    EXPECT_EQ(item->BuildStatusbar(0, nullptr), E_POINTER);
}

}  // namespace
}  // namespace kxfwtest
