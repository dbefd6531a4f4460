// The framework test plug-in loaded by the explorer host on the default machine, with the
// hooks into the plug-in's own framework state.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "com/errorinfo.h"
#include "core/clock.h"
#include "explorer/explorer.h"
#include "explorer/kxs_testing.h"
#include "kxprovider.h"
#include "plugin/framework_plugin.h"
#include "settings/test_api.h"
#include "win32/modules.h"

namespace kxfwtest {

class PluginThroughExplorer : public ::testing::Test {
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
        options.plugins = std::vector<std::string>{"KxFrameworkTestPlugin.kxx"};
        ASSERT_EQ(kxhost::Explorer::create(options, &explorer), S_OK);
        ASSERT_EQ(explorer->plugins().size(), 1u) << (explorer->messages().empty() ? "" : explorer->messages()[0]);
        plugin_ = LoadLibraryA("KxFrameworkTestPlugin.kxx");
        ASSERT_NE(plugin_, nullptr);
        auto hooks = reinterpret_cast<KxFwTestHooksFn>(GetProcAddress(plugin_, KXFWTEST_HOOKS));
        ASSERT_NE(hooks, nullptr);
        hooks_ = hooks();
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

    // Makes the vector space name its parents (the Interactive folder) as routers; a
    // string property named beside them is skipped.
    static void RouteVectorSpaceThroughItsParents() {
        plat::com::ComPtr<IkxsConfiguration> config;
        ASSERT_EQ(kxsGetConfiguration(u"local", 0, config.put()), S_OK);
        plat::com::ComPtr<IkxsQuery> query;
        ASSERT_EQ(config->CreateObjectQuery(KXS_CLASS_VECTOR_SPACE, 1, 0, query.put()), S_OK);
        plat::com::ComPtr<IkxsEnumID> ids;
        ASSERT_EQ(config->EnumObjects(query.get(), ids.put()), S_OK);
        GUID id;
        ASSERT_EQ(ids->Next(1, &id, nullptr), S_OK);
        plat::com::ComPtr<IkxsObject> vector;
        ASSERT_EQ(config->GetObject(id, vector.put()), S_OK);
        const uint32_t routers[] = {KXS_PROP_NAME, KXS_PROP_PARENTS};
        ASSERT_EQ(vector->SetU32Array(KXS_PROP_ROUTERS, 2, routers), S_OK);
        ASSERT_EQ(vector->Commit(nullptr), S_OK);
    }

    kxhost::NodeId Node(const GUID& cls) {
        for (kxhost::NodeId i = 0; i < explorer->node_count(); ++i)
            if (explorer->node(i).classId == cls) return i;
        ADD_FAILURE() << "no such node";
        return 0;
    }
    IkxProvider* Provider() {
        return static_cast<IkxProvider2*>(static_cast<CkxProvider*>(hooks_->instance()));
    }
    // CreateItem of the plug-in's provider for a record of `type` and `object`.
    HRESULT Create(const GUID& type, const GUID& object, const char16_t* machine, IUnknown** out) {
        BSTR name = machine ? SysAllocString(machine) : nullptr;
        KxItemRecord record{sizeof(KxItemRecord), name, object, 0, type, nullptr, 0};
        HRESULT hr = Provider()->CreateItem(&record, nullptr, out);
        SysFreeString(name);
        return hr;
    }
    static std::u16string Name(IkxItemUI* item) {
        BSTR name = nullptr;
        if (item->GetName(&name) != S_OK) return u"<none>";
        std::u16string r(name, SysStringLen(name));
        SysFreeString(name);
        return r;
    }

    std::unique_ptr<kxhost::Explorer> explorer;
    const KxFwTestHooks* hooks_ = nullptr;
    HMODULE store_ = nullptr;
    HMODULE plugin_ = nullptr;
};

}  // namespace kxfwtest
