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

#include "core/clock.h"
#include "explorer/explorer.h"
#include "explorer/kxs.h"
#include "explorer/kxs_testing.h"
#include "kernel/kernel.h"
#include "settings/test_api.h"
#include "sim/board.h"
#include "testing/interactive_testing.h"
#include "tests/framework/recording_site.h"
#include "win32/modules.h"

namespace qvmcinteractivetest {

using kxtest::Notice;
using kxtest::RecordingSite;

class InteractiveThroughExplorer : public ::testing::Test {
protected:
    void SetUp() override {
        store_ = LoadLibraryA("QVMCInit.dll");
        ASSERT_NE(store_, nullptr);
        auto get = reinterpret_cast<const QvmcInitTestApi* (*)(void)>(GetProcAddress(store_, "qvmcInitTestInterface"));
        ASSERT_NE(get, nullptr);
        ASSERT_EQ(get()->use_database(":memory:"), QVMCINIT_OK);
        plat::Clock::use_manual_time(plat::Clock::now() + 1'000'000);
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        kxs::testing::reset();
        ASSERT_NO_FATAL_FAILURE(BeforeOpen());
        ASSERT_NO_FATAL_FAILURE(Open());
    }
    // Runs before the explorer opens the machine's configuration.
    virtual void BeforeOpen() {}
    void TearDown() override {
        Close();
        kxs::testing::reset();
        CoUninitialize();
        if (store_) FreeLibrary(store_);
        plat::Clock::use_real_time();
    }

    // Opens the explorer with the plug-in and puts the recording site in place.
    void Open() {
        kxhost::Explorer::Options options;
        options.plugins = std::vector<std::string>{"QVMCInteractive.kxx"};
        ASSERT_EQ(kxhost::Explorer::create(options, &explorer), S_OK);
        ASSERT_EQ(explorer->plugins().size(), 1u) << (explorer->messages().empty() ? "" : explorer->messages()[0]);
        plugin_ = LoadLibraryA("QVMCInteractive.kxx");
        ASSERT_NE(plugin_, nullptr);
        auto hooks = reinterpret_cast<QvmcInteractiveTestHooksFn>(GetProcAddress(plugin_, QVMC_INTERACTIVE_TEST_HOOKS));
        ASSERT_NE(hooks, nullptr);
        hooks_ = hooks();
        site = plat::com::make_object<RecordingSite>();
        ASSERT_NE(site, nullptr);
        site->AddRef();  // the provider's
        IkxHostSite* real = hooks_->exchange_site(site);
        ASSERT_NE(real, nullptr);
        site->Wrap(real);
    }
    // Gives the provider the explorer's site back.
    void RestoreSite() {
        if (site && hooks_) {
            IkxHostSite* mine = hooks_->exchange_site(site->Unwrap());
            if (mine) mine->Release();
        }
        if (site) site->Release();
        site = nullptr;
    }
    void Close() {
        RestoreSite();
        explorer.reset();
        if (plugin_) FreeLibrary(plugin_);
        plugin_ = nullptr;
        hooks_ = nullptr;
    }

    template <class F>
    F Export(const char* name) {
        return reinterpret_cast<F>(GetProcAddress(plugin_, name));
    }

    // The nodes of one class, in tree order.
    std::vector<kxhost::NodeId> Nodes(const GUID& cls) {
        std::vector<kxhost::NodeId> found;
        for (kxhost::NodeId i = 0; i < explorer->node_count(); ++i)
            if (explorer->node(i).classId == cls) found.push_back(i);
        return found;
    }
    kxhost::NodeId Node(const GUID& cls) {
        auto found = Nodes(cls);
        EXPECT_FALSE(found.empty());
        return found.empty() ? 0 : found[0];
    }
    // The node's item, with a reference the caller releases.
    IkxItemUI* Item(kxhost::NodeId node) {
        IkxItemUI* item = nullptr;
        EXPECT_EQ(explorer->item(node, &item), S_OK);
        return item;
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

    std::unique_ptr<kxhost::Explorer> explorer;
    RecordingSite* site = nullptr;
    const QvmcInteractiveTestHooks* hooks_ = nullptr;
    HMODULE store_ = nullptr;
    HMODULE plugin_ = nullptr;
};

}  // namespace qvmcinteractivetest
