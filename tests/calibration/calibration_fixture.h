// The calibration plug-in loaded by the explorer host on the default machine (board 1, a
// simulated PCI-H594 of type 28 with four axes), in manual time, with the settings store in
// memory; the explorer's resource library is registered for the start pages.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "explorer/explorer.h"
#include "explorer/html/htmlview.h"
#include "explorer/kxs.h"
#include "explorer/kxs_testing.h"
#include "settings/test_api.h"
#include "testing/calibration_testing.h"
#include "win32/modules.h"
#include "win32/user_testing.h"

namespace qvmccalibrationtest {

class CalibrationThroughExplorer : public ::testing::Test {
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
        resources_ = LoadLibraryA("QvKexRes.dll");
        ASSERT_NE(resources_, nullptr);
        plat::html::add_resource_module("QvKexRes.dll", resources_);
        kxhost::Explorer::Options options;
        options.plugins = std::vector<std::string>{"QVMCCalibration.kxx"};
        ASSERT_EQ(kxhost::Explorer::create(options, &explorer), S_OK);
        ASSERT_EQ(explorer->plugins().size(), 1u) << (explorer->messages().empty() ? "" : explorer->messages()[0]);
        plugin = LoadLibraryA("QVMCCalibration.kxx");
        ASSERT_NE(plugin, nullptr);
        auto hooks = reinterpret_cast<QvmcCalibrationTestHooksFn>(GetProcAddress(plugin, QVMC_CALIBRATION_TEST_HOOKS));
        ASSERT_NE(hooks, nullptr);
        hooks_ = hooks();
    }
    void TearDown() override {
        if (explorer) explorer->select(std::nullopt);
        plat::user::pump_until_idle();
        explorer.reset();
        if (plugin) FreeLibrary(plugin);
        kxs::testing::clear_failures();
        kxs::testing::reset();
        plat::html::add_resource_module("QvKexRes.dll", nullptr);
        if (resources_) FreeLibrary(resources_);
        CoUninitialize();
        if (store_) FreeLibrary(store_);
        plat::Clock::use_real_time();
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
        bool operator==(const Board&) const = default;
    };
    Board BoardOf(IkxItemUI* item) {
        Board b;
        EXPECT_TRUE(item && hooks_->item_board(item, &b.board, &b.type));
        return b;
    }
    Board BoardOf(kxhost::NodeId node) {
        IkxItemUI* item = Item(node);
        Board b = BoardOf(item);
        if (item) item->Release();
        return b;
    }
    // An item the provider makes for the node's object under `machine` (null: the local
    // machine), with a reference the caller releases; null when none is made.
    IkxItemUI* MakeItem(kxhost::NodeId node, const GUID& type, const char16_t* machine, HRESULT* created = nullptr) {
        IkxProvider* provider = hooks_->provider();
        EXPECT_NE(provider, nullptr);
        if (!provider) return nullptr;
        BSTR name = machine ? SysAllocString(machine) : nullptr;
        KxItemRecord record{sizeof(KxItemRecord), name, explorer->node(node).objectId, 0, type, nullptr, 0};
        IUnknown* unknown = nullptr;
        const HRESULT hr = provider->CreateItem(&record, nullptr, &unknown);
        if (created) *created = hr;
        SysFreeString(name);
        IkxItemUI* item = nullptr;
        if (unknown) {
            unknown->QueryInterface(IID_IkxItemUI, reinterpret_cast<void**>(&item));
            unknown->Release();
        }
        return item;
    }

    std::unique_ptr<kxhost::Explorer> explorer;
    const QvmcCalibrationTestHooks* hooks_ = nullptr;
    HMODULE plugin = nullptr;

private:
    HMODULE store_ = nullptr;
    HMODULE resources_ = nullptr;
};

}  // namespace qvmccalibrationtest
