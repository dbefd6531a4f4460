// The framework test plug-in loaded by the explorer host on the default machine, with the
// hooks into the plug-in's own framework state.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "../support/explorer_fixture.h"
#include "com/errorinfo.h"
#include "kxprovider.h"
#include "plugin/framework_plugin.h"

namespace kxfwtest {

class PluginThroughExplorer : public testsupport::ExplorerTest {
protected:
    PluginThroughExplorer() : ExplorerTest("KxFrameworkTestPlugin.kxx") {}

    void AfterOpen() override {
        auto hooks = Export<KxFwTestHooksFn>(KXFWTEST_HOOKS);
        ASSERT_NE(hooks, nullptr);
        hooks_ = hooks();
    }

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

    const KxFwTestHooks* hooks_ = nullptr;
};

}  // namespace kxfwtest
