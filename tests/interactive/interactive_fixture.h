// The interactive plug-in loaded by the explorer host on the default machine (board 1, a
// simulated PCI-H594 with four axes), in manual time, with the settings store in memory.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "explorer/explorer.h"
#include "explorer/kxs_testing.h"
#include "settings/test_api.h"
#include "win32/modules.h"

namespace qvmcinteractivetest {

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
        kxhost::Explorer::Options options;
        options.plugins = std::vector<std::string>{"QVMCInteractive.kxx"};
        ASSERT_EQ(kxhost::Explorer::create(options, &explorer), S_OK);
        ASSERT_EQ(explorer->plugins().size(), 1u) << (explorer->messages().empty() ? "" : explorer->messages()[0]);
        plugin_ = LoadLibraryA("QVMCInteractive.kxx");
        ASSERT_NE(plugin_, nullptr);
    }
    void TearDown() override {
        explorer.reset();
        if (plugin_) FreeLibrary(plugin_);
        kxs::testing::reset();
        CoUninitialize();
        if (store_) FreeLibrary(store_);
        plat::Clock::use_real_time();
    }

    // Runs on the fresh configuration before the explorer opens it.
    virtual void BeforeOpen() {}

    template <class F>
    F Export(const char* name) {
        return reinterpret_cast<F>(GetProcAddress(plugin_, name));
    }

    std::unique_ptr<kxhost::Explorer> explorer;
    HMODULE store_ = nullptr;
    HMODULE plugin_ = nullptr;
};

}  // namespace qvmcinteractivetest
