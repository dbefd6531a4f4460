// The items on a machine whose board 1 is of an older family (a PCI-H574): the
// board-information value is 1, Blend is disabled and blends nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "../support/machine_file.h"
#include "drev_binding.h"
#include "interactive_fixture.h"
#include "items/interactive_commands.h"
#include "settings/binding.h"

namespace qvmcinteractivetest {
namespace {

// Board 1 is a PCI-H574 with four axes; this binary's machine from its first device open.
class OlderBoard : public InteractiveThroughExplorer {
protected:
    void SetUp() override {
        const std::string path = MachineFilePath("qvmc_interactive_older_board");
        std::ofstream(path) << R"({"boards": [{"board": 1, "model": "pci-h574", "description": "PCI-H574",
                                   "params": {"type": 29, "axes": 4}}]})";
        setenv("QV_MACHINE", path.c_str(), 1);
        InteractiveThroughExplorer::SetUp();
    }
    void TearDown() override {
        InteractiveThroughExplorer::TearDown();
        unsetenv("QV_MACHINE");
    }
    void BeforeOpen() override {
        uint32_t axes = 0;
        ASSERT_EQ(qvmcinit::get_u32(1, 0, SETTING_NUM_AXES, &axes), 0);
        if (axes == 0) {
            ASSERT_EQ(qvmcinit::set_u32(1, 0, SETTING_NUM_AXES, 4), 0);
        }
    }
};

TEST_F(OlderBoard, DisablesBlendAndBlendsNothing) {
    const kxhost::NodeId axis = Node(KXS_CLASS_SERVO_AXIS);
    EXPECT_EQ(BoardOf(axis), (Board{1, 29, 1}));
    EXPECT_EQ(BoardOf(Node(KXS_CLASS_VECTOR_SPACE)), (Board{1, 29, 1}));
    const struct {
        const GUID& command;
        bool enabled;
    } cases[] = {{kPerAxisCommands.blend, false}, {kPerAxisCommands.start, true}, {kPerAxisCommands.halt, true}};
    for (const auto& c : cases) {
        KxCommandState state{sizeof(KxCommandState), c.command, 0, KX_COMMAND_ENABLED, 0};
        EXPECT_EQ(explorer->query_status(axis, &state), S_OK);
        EXPECT_EQ((state.state & KX_COMMAND_ENABLED) != 0, c.enabled);
    }
    // Two views: no Misc. Plots.
    IkxItemUI* item = Item(axis);
    ASSERT_NE(item, nullptr);
    IkxItemView** views = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(item->GetViews(2, &views, &count), S_OK);
    EXPECT_EQ(count, 2u);
    for (uint32_t i = 0; i < count; ++i) views[i]->Release();
    CoTaskMemFree(views);
    item->Release();
    // Run anyway (a caller that ignores the state), Blend reports that the board does not
    // blend instead of announcing a move.
    sim::Board* board = SimBoard();
    ASSERT_NE(board, nullptr);
    for (kxhost::NodeId node : {axis, Node(KXS_CLASS_VECTOR_SPACE)}) {
        site->notices.clear();
        board->clear_logs();
        const GUID& blend = node == axis ? kPerAxisCommands.blend : k2DCommands.blend;
        ASSERT_EQ(explorer->exec(node, KxCommandId{blend, 0}), S_OK);
        EXPECT_TRUE(Packets(board, 22).empty());
        ASSERT_EQ(site->notices.size(), 3u);
        EXPECT_EQ(site->notices[2],
                  (Notice{'B', WM_INTERACTIVE_CMDFAILED, static_cast<WPARAM>(intptr_t{QVMC_badBoardIDError}), 0}));
    }
}

}  // namespace
}  // namespace qvmcinteractivetest
