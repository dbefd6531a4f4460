// The tree items through the explorer host on the default machine: the board each item
// finds, the motion commands with the notifications around them and the packets they send
// to the simulated board, and the relays and questions the displays pass through an item.
#include <gtest/gtest.h>

#include <cstring>

#include "drev_binding.h"
#include "interactive_fixture.h"
#include "items/interactive_commands.h"

namespace qvmcinteractivetest {
namespace {

// Command words the simulated board logs for start, blend and stop packets. The stop packet's
// first data word carries the kind of stop: halt, kill or decelerate.
constexpr uint16_t kStartCommand = 21;
constexpr uint16_t kBlendCommand = 22;
constexpr uint16_t kStopCommand = 384;

using Words = std::vector<uint16_t>;

// The resource and data words of a packet (between the command word and the closing
// input-vector word).
Words Sent(const Words& packet) {
    // Keeps the low byte of the first word as the resource, then the words from index 2 up to, but
    // not including, the last. A packet {c, w1, d, iv} gives {c & 0xFF, d}. A packet of three
    // words or fewer gives the resource alone, and an empty one gives {0}.
    Words r{static_cast<uint16_t>(packet.empty() ? 0 : packet[0] & 0xFF)};
    if (packet.size() > 3) r.insert(r.end(), packet.begin() + 2, packet.end() - 1);
    return r;
}

class InteractiveItems : public InteractiveThroughExplorer {
protected:
    // Runs a command through the explorer host on the node, as the menu or toolbar would, with the
    // command's second field 0.
    HRESULT Exec(kxhost::NodeId node, const GUID& command) { return explorer->exec(node, KxCommandId{command, 0}); }
    // Takes a 1-based axis number. When there are too few axis nodes, the expectation fails and
    // node 0 is returned instead of indexing past the end.
    kxhost::NodeId Axis(std::size_t n) {
        auto axes = Nodes(KXS_CLASS_SERVO_AXIS);
        EXPECT_GT(axes.size(), n - 1);
        return axes.size() >= n ? axes[n - 1] : 0;
    }
    // Answers WM_INTERACTIVE_GETRESOURCE as the Main view would, with `record`.
    void AnswerResource(InteractiveResourceQuery record) {
        // Copies the record into the site's answer by value. It overwrites the query that wParam
        // points to only for WM_INTERACTIVE_GETRESOURCE; every other notice is left unanswered.
        site->answer = [record](const Notice& n) {
            if (n.message == WM_INTERACTIVE_GETRESOURCE) *reinterpret_cast<InteractiveResourceQuery*>(n.wParam) = record;
        };
    }
};

TEST_F(InteractiveItems, FolderAxesAndVectorSpaceKnowBoardOne) {
    // The folder, every axis and the vector space must all report board 1, type 28 and info 0.
    const Board board1{1, 28, 0};
    EXPECT_EQ(BoardOf(Node(KXS_CLASS_INTERACTIVE_FOLDER)), board1);
    const auto axes = Nodes(KXS_CLASS_SERVO_AXIS);
    ASSERT_EQ(axes.size(), 4u);
    for (kxhost::NodeId axis : axes) EXPECT_EQ(BoardOf(axis), board1);
    EXPECT_EQ(BoardOf(Node(KXS_CLASS_VECTOR_SPACE)), board1);
    // The provider's root node has its item too.
    bool root = false;
    // The root node is the one whose object id equals the first plug-in's class id, and it must
    // carry an item.
    for (kxhost::NodeId i = 0; i < explorer->node_count(); ++i)
        if (explorer->node(i).objectId == explorer->plugins()[0].classId) root = explorer->node(i).hasItem;
    EXPECT_TRUE(root);
}

TEST_F(InteractiveItems, RemoteObjectsGetItemsLoopbackNamesAndUntypedObjectsNone) {
    IkxProvider* provider = hooks_->provider();
    ASSERT_NE(provider, nullptr);
    const GUID folder = explorer->node(Node(KXS_CLASS_INTERACTIVE_FOLDER)).objectId;
    const struct {
        const char16_t* machine;
        GUID type;
        HRESULT created;
    } cases[] = {
        {u"OTHERPC", KX_ITEM_INTERACTIVE_FOLDER, S_OK},
        {u"OTHERPC", KX_ITEM_VECTOR_SPACE, S_OK},
        {KX_LOOPBACK_NAME, KX_ITEM_INTERACTIVE_FOLDER, S_FALSE},
        {u"OTHERPC", GUID_NULL, S_FALSE},
        {nullptr, GUID_NULL, S_FALSE},
    };
    // For each case, the BSTR is made only when a machine is named, and it is freed at the end of
    // the case. Remote typed records create items with S_OK. The loopback name, GUID_NULL and a
    // null machine give S_FALSE and no item.
    for (const auto& c : cases) {
        BSTR name = c.machine ? SysAllocString(c.machine) : nullptr;
        KxItemRecord record{sizeof(KxItemRecord), name, folder, 0, c.type, nullptr, 0};
        IUnknown* item = nullptr;
        EXPECT_EQ(provider->CreateItem(&record, nullptr, &item), c.created);
        EXPECT_EQ(item != nullptr, c.created == S_OK);
        if (item) item->Release();
        // Every record refuses to create an item on a user's request.
        item = nullptr;
        // CreateNewItem gives S_FALSE and no item for every record.
        EXPECT_EQ(provider->CreateNewItem(&record, nullptr, 0, nullptr, &item), S_FALSE);
        EXPECT_EQ(item, nullptr);
        SysFreeString(name);
    }
}

TEST_F(InteractiveItems, AFolderWithoutADeviceAboveItHasNoBoard) {
    // A folder item over the computer (no parents) or the motion board (whose parent, the
    // computer, carries no board number or type).
    IkxProvider* provider = hooks_->provider();
    ASSERT_NE(provider, nullptr);
    // The folder item is made over the computer node and over the motion-board node in turn. Each
    // case passes that node's object id as the parent.
    for (const GUID& cls : {KXS_CLASS_COMPUTER, KXS_CLASS_MOTION_BOARD}) {
        KxItemRecord record{sizeof(KxItemRecord), nullptr, explorer->node(Node(cls)).objectId, 0,
                            KX_ITEM_INTERACTIVE_FOLDER, nullptr, 0};
        IUnknown* made = nullptr;
        ASSERT_EQ(provider->CreateItem(&record, nullptr, &made), S_OK);
        IkxItemUI* item = nullptr;
        ASSERT_EQ(made->QueryInterface(IID_IkxItemUI, reinterpret_cast<void**>(&item)), S_OK);
        Board b;
        EXPECT_TRUE(hooks_->item_board(item, &b.board, &b.type, &b.info));
        // Board 0, BOARD_TYPE_UNKNOWN and info 0 are expected; the seeded 0xFFFF and 99 must all
        // be overwritten.
        EXPECT_EQ(b, (Board{0, BOARD_TYPE_UNKNOWN, 0}));
        // The item is detached before its two references are released.
        item->Detach();
        item->Release();
        made->Release();
    }
}

TEST_F(InteractiveItems, TheRootItemListsNoChildTypesAndMakesRecordsOfTheTypeAsked) {
    kxhost::NodeId root = 0;
    for (kxhost::NodeId i = 0; i < explorer->node_count(); ++i)
        if (explorer->node(i).objectId == explorer->plugins()[0].classId) root = i;
    IkxItemUI* item = Item(root);
    ASSERT_NE(item, nullptr);
    // Every output is seeded with a value other than the expected one, so each must be written by
    // root_records to pass.
    size_t listed = 9;
    HRESULT made = E_FAIL, freed = S_OK;
    GUID type{};
    ASSERT_TRUE(hooks_->root_records(item, KX_ITEM_PER_AXIS, &listed, &made, &type, &freed));
    EXPECT_EQ(listed, 0u);
    EXPECT_EQ(made, S_OK);
    EXPECT_EQ(type, KX_ITEM_PER_AXIS);
    EXPECT_EQ(freed, E_NOTIMPL);
    EXPECT_TRUE(explorer->context_menu(root).empty());
    item->Release();
}

TEST_F(InteractiveItems, StartOnAxisOneAnnouncesStartsAndTheAxisReachesItsTarget) {
    sim::Board* board = SimBoard();
    ASSERT_NE(board, nullptr);
    // The axis is prepared through the driver with velocity 20000, acceleration 100000 and target
    // 4000. The log is then cleared, so only the command's own packets are counted.
    ASSERT_EQ(qvmcdrev::drev_enable_axis(1, 0, 3, 0x1E), 0);
    ASSERT_EQ(qvmcdrev::drev_load_velocity(1, 1, 20000, 0xFF), 0);
    ASSERT_EQ(qvmcdrev::drev_load_acceleration(1, 1, 0, 100000, 0xFF), 0);
    ASSERT_EQ(qvmcdrev::drev_load_target_pos(1, 1, 4000, 0xFF), 0);
    board->clear_logs();

    const kxhost::NodeId axis = Axis(1);
    ASSERT_EQ(Exec(axis, kPerAxisCommands.start), S_OK);
    // The order is fixed: Apply, then the resource question, then Started. Every notice names axis
    // 1's object id.
    EXPECT_EQ(site->Messages(), (std::vector<UINT>{WM_INTERACTIVE_APPLY, WM_INTERACTIVE_GETRESOURCE,
                                                   WM_INTERACTIVE_STARTED}));
    for (const GUID& item : site->items) EXPECT_EQ(item, explorer->node(axis).objectId);
    const auto starts = Packets(board, kStartCommand);
    ASSERT_EQ(starts.size(), 1u);
    // The start packet reduces to {1, 0}: resource 1 for axis 1, and data 0.
    EXPECT_EQ(Sent(starts[0]), (Words{1, 0}));

    // After the clock advances by 2'000'000, axis 1 must be within 50 counts of its 4000 target.
    plat::Clock::advance(2'000'000);
    int32_t position = 0;
    ASSERT_EQ(qvmcdrev::drev_read_pos_rtn(1, 1, &position), 0);
    EXPECT_NEAR(position, 4000, 50);

    site->notices.clear();
    board->clear_logs();
    // A halt asks for no Apply. Its stop packet reduces to {1, STOP_HALT, 0}.
    ASSERT_EQ(Exec(axis, kPerAxisCommands.halt), S_OK);
    EXPECT_EQ(site->Messages(), (std::vector<UINT>{WM_INTERACTIVE_GETRESOURCE, WM_INTERACTIVE_STOPPED}));
    const auto stops = Packets(board, kStopCommand);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(Sent(stops[0]), (Words{1, STOP_HALT, 0}));
}

TEST_F(InteractiveItems, WithoutAMainViewEachAxisItemsCommandsAndQuestionsAddressItsOwnAxis) {
    sim::Board* board = SimBoard();
    ASSERT_NE(board, nullptr);
    // No answer is installed, so each axis item addresses its own axis. For axis n, the start and
    // stop packets collected in that order must reduce to {n, 0} and {n, STOP_KILL, 0}.
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE("Axis " + std::to_string(n));
        const auto axis = static_cast<uint16_t>(n);
        board->clear_logs();
        ASSERT_EQ(Exec(Axis(static_cast<std::size_t>(n)), kPerAxisCommands.start), S_OK);
        ASSERT_EQ(Exec(Axis(static_cast<std::size_t>(n)), kPerAxisCommands.kill), S_OK);
        std::vector<Words> sent;
        for (uint16_t command : {kStartCommand, kStopCommand})
            for (const Words& p : Packets(board, command)) sent.push_back(Sent(p));
        EXPECT_EQ(sent, (std::vector<Words>{{axis, 0}, {axis, STOP_KILL, 0}}));

        // A view's questions hear the item's axis, whatever the view asked with.
        IkxItemUI* item = Item(Axis(static_cast<std::size_t>(n)));
        ASSERT_NE(item, nullptr);
        // The query is seeded with 9s. The item must write resource n and a multiple flag of 0
        // whatever it was given, and answer the axis question with n.
        InteractiveResourceQuery query{9, 9, 9, 9, 0, 0};
        int32_t asked = 9;
        const HWND from = explorer->window();
        EXPECT_TRUE(hooks_->call(item, InteractiveItemCall::QueryResource, reinterpret_cast<intptr_t>(&query), 0, from));
        EXPECT_TRUE(hooks_->call(item, InteractiveItemCall::QueryAxis, reinterpret_cast<intptr_t>(&asked), 0, from));
        EXPECT_EQ(query.resource, n);
        EXPECT_EQ(query.xAxisOrMultiple, 0);
        EXPECT_EQ(asked, n);
        item->Release();
    }
}

TEST_F(InteractiveItems, TheVectorSpaceItemMovesItsAttachedXAxisOneToXAndYAxisTwoToY) {
    sim::Board* board = SimBoard();
    ASSERT_NE(board, nullptr);
    ASSERT_EQ(qvmcdrev::drev_enable_axis(1, 0, 3, 0x1E), 0);
    // Axes 1 and 2 are reset to position 0, so their end positions equal the vector targets.
    for (int32_t axis : {1, 2}) ASSERT_EQ(qvmcdrev::drev_reset_pos(1, axis, 0, 0, 0xFF), 0);
    // The space as the item configures it over the board out of its power-up state (as a
    // display has it do before its page is made); a straight line of other sizes and signs
    // on each axis, started by the item with no Main view open.
    const kxhost::NodeId vector = Node(KXS_CLASS_VECTOR_SPACE);
    ASSERT_EQ(explorer->select(vector, false), S_OK);
    IkxItemUI* item = Item(vector);
    ASSERT_NE(item, nullptr);
    // The item configures the space over the board, before the driver loads velocity, acceleration
    // and the 3000, -7000 target for resource 0x11.
    EXPECT_TRUE(hooks_->refresh_board(item));
    item->Release();
    ASSERT_EQ(qvmcdrev::drev_load_velocity(1, 0x11, 20000, 0xFF), 0);
    ASSERT_EQ(qvmcdrev::drev_load_acceleration(1, 0x11, 0, 200000, 0xFF), 0);
    ASSERT_EQ(qvmcdrev::drev_load_vs_pos(1, 0x11, 3000, -7000, 0, 0xFF), 0);
    site->notices.clear();
    ASSERT_EQ(Exec(vector, k2DCommands.start), S_OK);
    EXPECT_EQ(site->Messages(), (std::vector<UINT>{WM_INTERACTIVE_APPLY, WM_INTERACTIVE_GETRESOURCE,
                                                   WM_INTERACTIVE_STARTED}));
    // After 3'000'000 ticks, X must be within 2 of 3000 and Y within 2 of -7000. That shows axis 1
    // moved as X and axis 2 as Y, with each sign kept.
    plat::Clock::advance(3'000'000);
    int32_t x = 0, y = 0;
    ASSERT_EQ(qvmcdrev::drev_read_pos_rtn(1, 1, &x), 0);
    ASSERT_EQ(qvmcdrev::drev_read_pos_rtn(1, 2, &y), 0);
    EXPECT_NEAR(x, 3000, 2);
    EXPECT_NEAR(y, -7000, 2);
}

TEST_F(InteractiveItems, TheMainViewsAnswerChoosesWhatTheCommandsAddress) {
    sim::Board* board = SimBoard();
    ASSERT_NE(board, nullptr);
    const kxhost::NodeId vector = Node(KXS_CLASS_VECTOR_SPACE);
    const struct {
        const char* what;
        bool perAxis;
        const GUID& command;
        bool answered;
        InteractiveResourceQuery answer;
        uint16_t packet;
        std::vector<Words> sent;
    } cases[] = {
        {"axes 1 and 3", true, kPerAxisCommands.start, true, {1, 1, 0x0A, 2, 0, 0}, kStartCommand, {{0, 0x0A}}},
        {"single axis 2", true, kPerAxisCommands.halt, true, {2, 0, 0, 1, 0, 0}, kStopCommand, {{2, STOP_HALT, 0}}},
        {"axes 1 and 3 killed", true, kPerAxisCommands.kill, true, {1, 1, 0x0A, 2, 0, 0}, kStopCommand,
         {{0, STOP_KILL, 0x0A}}},
        {"axis blend", true, kPerAxisCommands.blend, false, {}, kBlendCommand, {{1, 0}}},
        {"vector space unanswered", false, k2DCommands.start, false, {}, kStartCommand, {{0x11, 0}}},
        {"contouring", false, k2DCommands.start, true, {0x11, 1, 2, 2, 0, 1}, kStartCommand, {}},
        {"vector space decelerates", false, k2DCommands.decelerate, false, {}, kStopCommand,
         {{0x11, STOP_DECELERATE, 0}}},
        {"vector space blend", false, k2DCommands.blend, false, {}, kBlendCommand, {{0x11, 0}}},
    };
    // Each case resets the notices, the answer and the log first, so nothing carries over from the
    // case before. Unanswered cases fall back to axis 1 or resource 0x11. The answered "axes 1 and
    // 3" start sends resource 0 with the map 0x0A, and the answered contouring start sends no
    // start packet.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        site->notices.clear();
        site->answer = nullptr;
        if (c.answered) AnswerResource(c.answer);
        board->clear_logs();
        ASSERT_EQ(Exec(c.perAxis ? Axis(1) : vector, c.command), S_OK);
        std::vector<Words> sent;
        for (const Words& p : Packets(board, c.packet)) sent.push_back(Sent(p));
        EXPECT_EQ(sent, c.sent);
        // A move that starts or blends asks for Apply first; every command is announced.
        const bool moves = &c.command == &kPerAxisCommands.start || &c.command == &kPerAxisCommands.blend ||
                           &c.command == &k2DCommands.start || &c.command == &k2DCommands.blend;
        std::vector<UINT> expected;
        if (moves) expected.push_back(WM_INTERACTIVE_APPLY);
        expected.push_back(WM_INTERACTIVE_GETRESOURCE);
        expected.push_back(moves ? WM_INTERACTIVE_STARTED : WM_INTERACTIVE_STOPPED);
        EXPECT_EQ(site->Messages(), expected);
    }
}

TEST_F(InteractiveItems, RelaysAndQuestionsTravelAsTheirNotifications) {
    IkxItemUI* axis = Item(Axis(1));
    IkxItemUI* vector = Item(Node(KXS_CLASS_VECTOR_SPACE));
    ASSERT_TRUE(axis && vector);
    const HWND from = explorer->window();
    InteractiveResourceQuery query{};
    InteractiveMoveParams params{};
    double time = 0;
    int32_t value = 0;
    // The WPARAM copies of the same addresses let the expected notices compare pointer values
    // exactly.
    const auto address = [](void* p) { return reinterpret_cast<intptr_t>(p); };
    const WPARAM q = static_cast<WPARAM>(address(&query)), pm = static_cast<WPARAM>(address(&params)),
                 t = static_cast<WPARAM>(address(&time)), v = static_cast<WPARAM>(address(&value));
    // A vector-space relay also clears the plots. A zero failure from a vector space sends
    // nothing, while one from an axis still reports. The move-parameter question sends two
    // notices, one for each pointer.
    const struct {
        IkxItemUI* item;
        InteractiveItemCall call;
        intptr_t a, b;
        std::vector<Notice> sent;
    } cases[] = {
        {vector, InteractiveItemCall::VectorSpace, 0x12, 0,
         {{'R', WM_INTERACTIVE_VECTORSPACE, 0x12, 0}, {'R', WM_INTERACTIVE_CLEARPLOTS, 0, 0}}},
        {vector, InteractiveItemCall::VectorAxes, 3, 4, {{'R', WM_INTERACTIVE_VECTORAXES, 3, 4}}},
        {vector, InteractiveItemCall::MoveType, 1, 0, {{'R', WM_INTERACTIVE_MOVETYPE, 1, 0}}},
        {vector, InteractiveItemCall::VelocityUnits, 2, 0, {{'R', WM_INTERACTIVE_VELUNITS, 2, 0}}},
        {vector, InteractiveItemCall::MoveParams, address(&params), 0, {{'R', WM_INTERACTIVE_MOVEPARAMS, pm, 0}}},
        {vector, InteractiveItemCall::SCurve, address(&time), 0, {{'R', WM_INTERACTIVE_SCURVE, t, 0}}},
        {axis, InteractiveItemCall::Axis, 3, 0, {{'R', WM_INTERACTIVE_AXIS, 3, 0}}},
        {axis, InteractiveItemCall::LoopMode, 1, 0, {{'R', WM_INTERACTIVE_LOOPMODE, 1, 0}}},
        {axis, InteractiveItemCall::ClearPlots, 0, 0, {{'R', WM_INTERACTIVE_CLEARPLOTS, 0, 0}}},
        {axis, InteractiveItemCall::ReportFailure, 0, 0, {{'B', WM_INTERACTIVE_CMDFAILED, 0, 0}}},
        {axis, InteractiveItemCall::ReportFailure, -70006, 0,
         {{'B', WM_INTERACTIVE_CMDFAILED, static_cast<WPARAM>(intptr_t{-70006}), 0}}},
        {vector, InteractiveItemCall::ReportFailure, 0, 0, {}},
        {vector, InteractiveItemCall::ReportFailure, -70006, 0,
         {{'B', WM_INTERACTIVE_CMDFAILED, static_cast<WPARAM>(intptr_t{-70006}), 0}}},
        {vector, InteractiveItemCall::QueryResource, address(&query), 0, {{'B', WM_INTERACTIVE_GETRESOURCE, q, 0}}},
        {axis, InteractiveItemCall::QueryAxis, address(&value), 0, {{'B', WM_INTERACTIVE_GETAXIS, v, 0}}},
        {axis, InteractiveItemCall::QueryVelocityUnits, address(&value), 0,
         {{'B', WM_INTERACTIVE_GETVELUNITS, v, 0}}},
        {vector, InteractiveItemCall::QueryMoveParams, address(&params), address(&time),
         {{'X', WM_INTERACTIVE_GETMOVEPARAMS, pm, 0}, {'X', WM_INTERACTIVE_GETSCURVE, t, 0}}},
    };
    // Each call must succeed and send exactly its listed notices, in order. Every recorded source
    // window must be the explorer window passed in.
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.call));
        site->notices.clear();
        site->from.clear();
        ASSERT_TRUE(hooks_->call(c.item, c.call, c.a, c.b, from));
        EXPECT_EQ(site->notices, c.sent);
        for (HWND w : site->from) EXPECT_EQ(w, from);
    }
    // The folder has no such operations.
    IkxItemUI* folder = Item(Node(KXS_CLASS_INTERACTIVE_FOLDER));
    // The folder item refuses even a plain clear-plots call.
    EXPECT_FALSE(hooks_->call(folder, InteractiveItemCall::ClearPlots, 0, 0, from));
    folder->Release();
    axis->Release();
    vector->Release();
}

TEST_F(InteractiveItems, ContextMenuAndToolbarListTheFiveCommandsAroundASeparator) {
    const struct {
        kxhost::NodeId node;
        const InteractiveCommandSet& commands;
    } items[] = {{Axis(3), kPerAxisCommands}, {Node(KXS_CLASS_VECTOR_SPACE), k2DCommands}};
    // Six entries with GUID_NULL as the separator at index 2. Menu and toolbar share the commands,
    // status texts and icons, while their labels differ.
    for (const auto& item : items) {
        const GUID order[] = {item.commands.start, item.commands.blend, GUID_NULL, item.commands.halt,
                              item.commands.decelerate, item.commands.kill};
        const char16_t* menuTexts[] = {u"&Start Motion", u"&Blend Motion", u"", u"&Halt Motion",
                                       u"&Decelerate to stop", u"&Kill Motion"};
        const char16_t* toolbarTexts[] = {u"Start", u"Blend", u"", u"Halt", u"Decelerate", u"Kill"};
        const char16_t* statusTexts[] = {u"Starts the move on axis (axes)", u"Blends trajectories on the axis (axes)",
                                         u"", u"Halts motion on the axis (axes)",
                                         u"Decelerates the axis (axes) to a stop", u"Kills motion on the axis (axes)"};
        const auto menu = explorer->context_menu(item.node);
        const auto toolbar = explorer->toolbar(item.node);
        ASSERT_EQ(menu.size(), 6u);
        ASSERT_EQ(toolbar.size(), 6u);
        for (std::size_t i = 0; i < 6; ++i) {
            SCOPED_TRACE(i);
            for (const kxhost::MenuEntry* e : {&menu[i], &toolbar[i]}) {
                EXPECT_EQ(e->command.command, order[i]);
                EXPECT_EQ(e->separator, i == 2);
                EXPECT_EQ(e->statusText, statusTexts[i]);
                EXPECT_EQ(e->icon != nullptr, i != 2);
            }
            EXPECT_EQ(menu[i].text, menuTexts[i]);
            EXPECT_EQ(toolbar[i].text, toolbarTexts[i]);
        }
        // The item's main menu stays empty, and the folder has no context menu at all.
        EXPECT_TRUE(explorer->menu(item.node).empty());
    }
    EXPECT_TRUE(explorer->context_menu(Node(KXS_CLASS_INTERACTIVE_FOLDER)).empty());
}

TEST_F(InteractiveItems, BlendIsEnabledOnABoardOfTheCurrentFamilies) {
    // Blend, start and kill on axis 2 must come back with the enabled flag set.
    for (const GUID& command : {kPerAxisCommands.blend, kPerAxisCommands.start, kPerAxisCommands.kill}) {
        KxCommandState state{sizeof(KxCommandState), command, 0, KX_COMMAND_ENABLED, 0};
        EXPECT_EQ(explorer->query_status(Axis(2), &state), S_OK);
        EXPECT_EQ(state.state & KX_COMMAND_ENABLED, KX_COMMAND_ENABLED);
    }
}

TEST_F(InteractiveItems, RefreshBoardReadsTheMotionBoardOfTheSelection) {
    const kxhost::NodeId axis = Axis(2);
    const GUID motionBoard = explorer->node(Node(KXS_CLASS_MOTION_BOARD)).objectId;
    // The motion board's number is set to 7 in the user settings, where only a board refresh with
    // a selection reads it.
    ASSERT_EQ(kxs::testing::user_set_u32(motionBoard, KXS_PROP_BOARD_NUMBER, 7), S_OK);
    IkxItemUI* item = Item(axis);
    // Nothing selected: no context, nothing read.
    ASSERT_TRUE(hooks_->refresh_board(item));
    EXPECT_EQ(BoardOf(axis), (Board{1, 28, 0}));
    ASSERT_EQ(explorer->select(axis), S_OK);
    // Once the axis is selected, the refresh reads board 7 and keeps type 28.
    ASSERT_TRUE(hooks_->refresh_board(item));
    const Board refreshed = BoardOf(axis);
    EXPECT_EQ(refreshed.board, 7u);
    EXPECT_EQ(refreshed.type, 28u);
    EXPECT_NE(refreshed.info, 0);  // board 7 is not on this machine
    item->Release();
}

// With the device's board number cleared, the items have no board: commands fail with the
// library's code and announce no move.
class InteractiveItemsWithoutBoard : public InteractiveItems {
protected:
    // The device's board number is cleared and its type set to unknown. The explorer is then
    // closed and reopened, so the items are made again and read the change.
    void SetUp() override {
        InteractiveItems::SetUp();
        const GUID device = explorer->node(Node(KXS_CLASS_DEVICE)).objectId;
        ASSERT_EQ(kxs::testing::user_set_u32(device, KXS_PROP_DEVICE_BOARD, 0), S_OK);
        ASSERT_EQ(kxs::testing::user_set_u32(device, KXS_PROP_TYPE_CODE, BOARD_TYPE_UNKNOWN), S_OK);
        Close();
        ASSERT_NO_FATAL_FAILURE(Open());
    }
};

TEST_F(InteractiveItemsWithoutBoard, StartAndBlendReportTheFailureAndNoStart) {
    // The folder reports info 0, while the axis reports info 1, with board 0 and unknown type in
    // both.
    EXPECT_EQ(BoardOf(Node(KXS_CLASS_INTERACTIVE_FOLDER)), (Board{0, BOARD_TYPE_UNKNOWN, 0}));
    EXPECT_EQ(BoardOf(Axis(1)), (Board{0, BOARD_TYPE_UNKNOWN, 1}));
    // A failure notice carries QVMC_badBoardIDError as its wParam.
    const Notice failed{'B', WM_INTERACTIVE_CMDFAILED, static_cast<WPARAM>(intptr_t{QVMC_badBoardIDError}), 0};
    const struct {
        kxhost::NodeId node;
        const GUID& command;
    } cases[] = {
        {Axis(1), kPerAxisCommands.start},
        {Axis(1), kPerAxisCommands.blend},
        {Node(KXS_CLASS_VECTOR_SPACE), k2DCommands.start},
        {Node(KXS_CLASS_VECTOR_SPACE), k2DCommands.blend},
    };
    // Every start or blend still asks for Apply and the resource. The third and last notice is the
    // failure, and no Started is sent.
    for (const auto& c : cases) {
        site->notices.clear();
        ASSERT_EQ(Exec(c.node, c.command), S_OK);
        ASSERT_EQ(site->notices.size(), 3u);
        EXPECT_EQ(site->notices[0].message, WM_INTERACTIVE_APPLY);
        EXPECT_EQ(site->notices[1].message, WM_INTERACTIVE_GETRESOURCE);
        EXPECT_EQ(site->notices[2], failed);
    }
    site->notices.clear();
    // A halt skips Apply and reports the same kind of failure after the resource question.
    ASSERT_EQ(Exec(Axis(1), kPerAxisCommands.halt), S_OK);
    EXPECT_EQ(site->Messages(), (std::vector<UINT>{WM_INTERACTIVE_GETRESOURCE, WM_INTERACTIVE_CMDFAILED}));
}

}  // namespace
}  // namespace qvmcinteractivetest
