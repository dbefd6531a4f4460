// The interactive plug-in loaded by the explorer host (board 1, a simulated PCI-H594 with
// four axes, unless the binary names another machine), in manual time, with the settings
// store in memory; the plug-in's item notifications pass through a recording host site.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "explorer/kxs.h"
#include "kernel/kernel.h"
#include "sim/board.h"
#include "testing/interactive_testing.h"
#include "tests/support/explorer_fixture.h"

namespace qvmcinteractivetest {

using kxtest::Notice;
using kxtest::RecordingSite;

class InteractiveThroughExplorer : public testsupport::ExplorerTest {
protected:
    explicit InteractiveThroughExplorer(std::vector<const char*> registered = {}, bool startPages = false)
        : ExplorerTest("QVMCInteractive.kxx", std::move(registered), startPages) {}

    // Takes the plug-in's hooks and puts the recording site in place, each time the
    // explorer opens.
    void AfterOpen() override {
        auto hooks = Export<QvmcInteractiveTestHooksFn>(QVMC_INTERACTIVE_TEST_HOOKS);
        ASSERT_NE(hooks, nullptr);
        hooks_ = hooks();
        ASSERT_NO_FATAL_FAILURE(RecordSite(hooks_->exchange_site));
    }
    // Opens the explorer again with the plug-in (after Close).
    void Open() { ASSERT_NO_FATAL_FAILURE(OpenExplorer()); }
    void Close() {
        CloseExplorer();
        hooks_ = nullptr;
    }

    struct Board {
        uint32_t board = 0xFFFF, type = 0xFFFF;
        int32_t info = 99;
        bool operator==(const Board&) const = default;
    };
    Board BoardOf(kxhost::NodeId node) {
        Board b;
        IkxItemUI* item = Item(node);
        EXPECT_TRUE(item && hooks_->item_board(item, &b.board, &b.type, &b.info));
        if (item) item->Release();
        return b;
    }

    // The simulated board 1, its power-up state cleared so that it takes every command,
    // logging its packets from now on.
    sim::Board* SimBoard() {
        auto* board = dynamic_cast<sim::Board*>(plat::kernel::pnp::model(1));
        if (!board) return nullptr;
        board->set_power_up_reset(false);
        board->set_logging(true);
        board->clear_logs();
        return board;
    }
    // The data words of the packets of `command` the board received.
    static std::vector<std::vector<uint16_t>> Packets(sim::Board* board, uint16_t command) {
        std::vector<std::vector<uint16_t>> found;
        for (const sim::PacketRecord& p : board->packet_log())
            if (p.command() == command) found.push_back(p.words);
        return found;
    }

    const QvmcInteractiveTestHooks* hooks_ = nullptr;
};

}  // namespace qvmcinteractivetest
