// The framework tests' plug-in: a provider on CkxProvider with an item map of seven
// records (the provider's root; the Interactive folder, per-axis and vector-space types,
// each for local and for remote nodes) and a small item class with the binding members
// the item-type records call.
#include <cstring>
#include <string>

#include "framework_plugin.h"
#include "kxitem.h"
#include "kxhostres.h"
#include "kxitemmap.h"
#include "win32/exports.h"

namespace {

// The items: the root, the folder (which offers its data as "QvOPC") and the axes and
// vector spaces (help information of kind 3, the explorer's axis icon and the plug-in's
// own).
class CFwRootItem : public CkxProviderItem {};

class CFwFolderItem : public CkxItemUI {
public:
    CFwFolderItem() { m_offersOpc = true; }
    bool GetOpcText(std::string& text) override {
        text = "opc:folder";
        return true;
    }
};

class CFwAxisItem : public CkxItemUI {
public:
    CFwAxisItem() {
        m_moduleResource = KXFWTEST_HELP_RESOURCE;
        m_iconIds[0] = -104;
        m_iconIds[1] = KXFWTEST_OWN_ICON;
    }
};

class CFwTestProvider : public CkxProvider {
public:
    KX_DECLARE_ITEM_MAP(CFwTestProvider, CLSID_KxFwTestProvider)

    static void RegisterItemTypes(CkxItemMap<CFwTestProvider>& map) {
        map.Add(KX_ITEM_PROVIDER_ROOT, new CkxpItemUIInfoT<CFwRootItem, CFwTestProvider>(
                                           true, GUID_NULL, CLSID_KxFwTestProvider, nullptr, nullptr));
        AddLocalAndRemote<CFwFolderItem>(map, KX_ITEM_INTERACTIVE_FOLDER);
        AddLocalAndRemote<CFwAxisItem>(map, KX_ITEM_PER_AXIS);
        AddLocalAndRemote<CFwAxisItem>(map, KX_ITEM_VECTOR_SPACE);
    }

private:
    template <class I>
    static void AddLocalAndRemote(CkxItemMap<CFwTestProvider>& map, const GUID& type) {
        using Info = CkxpItemUIInfoT<I, CFwTestProvider>;
        auto* local = new Info(true, GUID_NULL, GUID_NULL, nullptr, nullptr);
        local->needsHostItem = true;
        local->nameMode = KX_NAME_EQUAL;
        map.Add(type, local);
        auto* remote = new Info(true, GUID_NULL, GUID_NULL, nullptr, &CFwTestProvider::IsRemoteMachine);
        remote->needsHostItem = true;
        map.Add(type, remote);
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

CkxItemUI* kxfw_item(IkxItemUI* item) { return static_cast<CkxItemUI*>(static_cast<IkxItemUI3*>(item)); }

void kxfw_router_counts(IkxItemUI* item, std::size_t* counts) {
    CkxItemUI* i = kxfw_item(item);
    counts[0] = static_cast<CkxRouter<IkxCommand>*>(i)->GetRouters().size();
    counts[1] = static_cast<CkxRouter<IkxPopupMenu>*>(i)->GetRouters().size();
    counts[2] = static_cast<CkxRouter<IkxMenu>*>(i)->GetRouters().size();
    counts[3] = static_cast<CkxRouter<IkxToolbar>*>(i)->GetRouters().size();
    counts[4] = static_cast<CkxRouter<IkxStatusbar>*>(i)->GetRouters().size();
}

IkxItemUI* kxfw_board_object(IkxItemUI* item, uint32_t index) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return kxfw_item(item)->FindBoardObject(index);
}

const KxFwTestHooks kKxFwTestHooks = {kxfw_instance,       kxfw_find_item,   kxfw_registry_size,
                                      kxfw_registry_items, kxfw_host_string, kxfw_host_icon,
                                      kxfw_module_directory, kxfw_router_counts, kxfw_board_object};

}  // namespace

extern "C" __attribute__((visibility("default"))) const KxFwTestHooks* kxfwTestHooks() { return &kKxFwTestHooks; }

KX_DEFINE_GET_PROVIDER(CFwTestProvider)

namespace {
const plat::ExportEntry kFwTestPluginExports[] = {KX_GET_PROVIDER_EXPORT};
}  // namespace
QV_EXPORT_DIRECTORY("KxFrameworkTestPlugin", kFwTestPluginExports)
