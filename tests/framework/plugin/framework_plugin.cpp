// The framework tests' plug-in: a provider on CkxProvider with an item map of seven
// records (the provider's root; the Interactive folder, per-axis and vector-space types,
// each for local and for remote nodes) and a small item class with the binding members
// the item-type records call.
#include <cstring>
#include <string>

#include "framework_plugin.h"
#include "fw_test_item.h"
#include "kxhostres.h"
#include "kxitemmap.h"
#include "win32/exports.h"

namespace {

using kxfwtest::CFwTestItem;

class CFwTestProvider : public CkxProvider {
public:
    KX_DECLARE_ITEM_MAP(CFwTestProvider, CLSID_KxFwTestProvider)

    static void RegisterItemTypes(CkxItemMap<CFwTestProvider>& map) {
        using Info = CkxpItemUIInfoT<CFwTestItem, CFwTestProvider>;
        map.Add(KX_ITEM_PROVIDER_ROOT, new Info(true, GUID_NULL, CLSID_KxFwTestProvider, nullptr, nullptr));
        for (const GUID* type : {&KX_ITEM_INTERACTIVE_FOLDER, &KX_ITEM_PER_AXIS, &KX_ITEM_VECTOR_SPACE}) {
            auto* local = new Info(true, GUID_NULL, GUID_NULL, nullptr, nullptr);
            local->needsHostItem = true;
            local->nameMode = KX_NAME_EQUAL;
            map.Add(*type, local);
            auto* remote = new Info(true, GUID_NULL, GUID_NULL, nullptr, &CFwTestProvider::IsRemoteMachine);
            remote->needsHostItem = true;
            map.Add(*type, remote);
        }
    }
};

class CFwTestApp : public CWinApp {
public:
    BOOL InitInstance() override {
        KxInitModule(AfxGetInstanceHandle(), AfxGetResourceHandle());
        return TRUE;
    }
};
CFwTestApp theFwTestApp;

// ---------------------------------------------------------------------------------------
// Hooks for the tests

void* kxfw_instance() { return CkxProvider::GetInstance(); }

IkxItemUI* kxfw_find_item(const GUID* objectId) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CkxProvider* p = CkxProvider::GetInstance();
    return p ? p->FindItem(objectId) : nullptr;
}

std::size_t kxfw_registry_size() {
    std::lock_guard<std::mutex> lock(KxGetModuleState().registryLock);
    return KxGetModuleState().registry.size();
}

std::size_t kxfw_registry_items() {
    std::lock_guard<std::mutex> lock(KxGetModuleState().registryLock);
    std::size_t n = 0;
    for (auto& entry : KxGetModuleState().registry) n += entry.second != nullptr;
    return n;
}

bool kxfw_host_string(int32_t id, BSTR* out, bool with_provider) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return LoadHostString(with_provider ? CkxProvider::GetInstance() : nullptr, id, out);
}

HRESULT kxfw_host_icon(int32_t id, HICON* out, bool with_provider) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return LoadHostIcon(with_provider ? CkxProvider::GetInstance() : nullptr, id, out);
}

void kxfw_module_directory(char* buffer, std::size_t size) {
    std::string dir;
    GetModuleDirectory(dir);
    std::snprintf(buffer, size, "%s", dir.c_str());
}

HRESULT kxfw_item_object(IkxItemUI* item, GUID* out) {
    if (!item || !out) return E_POINTER;
    *out = static_cast<CFwTestItem*>(static_cast<IkxItemUI3*>(item))->guid();
    return S_OK;
}

const KxFwTestHooks kKxFwTestHooks = {kxfw_instance,    kxfw_find_item, kxfw_registry_size,    kxfw_registry_items,
                                      kxfw_host_string, kxfw_host_icon, kxfw_module_directory, kxfw_item_object};

}  // namespace

extern "C" __attribute__((visibility("default"))) const KxFwTestHooks* kxfwTestHooks() { return &kKxFwTestHooks; }

KX_DEFINE_GET_PROVIDER(CFwTestProvider)

namespace {
const plat::ExportEntry kFwTestPluginExports[] = {KX_GET_PROVIDER_EXPORT};
}  // namespace
QV_EXPORT_DIRECTORY("KxFrameworkTestPlugin", kFwTestPluginExports)
