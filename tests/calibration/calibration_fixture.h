// The calibration plug-in loaded by the explorer host on the default machine (board 1, a
// simulated PCI-H594 of type 28 with four axes), in manual time, with the settings store in
// memory; the explorer's resource library is registered for the start pages.
#pragma once

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "explorer/kxs.h"
#include "testing/calibration_testing.h"
#include "tests/support/explorer_fixture.h"

namespace qvmccalibrationtest {

class CalibrationThroughExplorer : public testsupport::ExplorerTest {
protected:
    explicit CalibrationThroughExplorer(std::vector<const char*> registered = {})
        : ExplorerTest("QVMCCalibration.kxx", std::move(registered), true) {}

    void AfterOpen() override {
        auto hooks = Export<QvmcCalibrationTestHooksFn>(QVMC_CALIBRATION_TEST_HOOKS);
        ASSERT_NE(hooks, nullptr);
        hooks_ = hooks();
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

    const QvmcCalibrationTestHooks* hooks_ = nullptr;
};

}  // namespace qvmccalibrationtest
