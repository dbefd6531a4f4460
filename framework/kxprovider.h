// The provider base of an explorer plug-in and the framework's module-wide state.
//
// A plug-in derives one provider class from CkxProvider, declares its class identifier
// and its item map (kxitemmap.h), and exports kxGetProvider:
//
//   class CMyProvider : public CkxProvider {
//   public:
//       KX_DECLARE_ITEM_MAP(CMyProvider, CLSID_MyProvider)
//       static void RegisterItemTypes(CkxItemMap<CMyProvider>& map);
//   };
//   KX_DEFINE_GET_PROVIDER(CMyProvider)
//   const plat::ExportEntry kExports[] = {KX_GET_PROVIDER_EXPORT};
//   QV_EXPORT_DIRECTORY("MyPlugin", kExports)
//
// The framework is a static library compiled into each plug-in, so each plug-in has its
// own module-wide state: its provider (a singleton), the explorer's cookie, its module
// handles, and the live-item registry of the items attached to the explorer's nodes.
// Every entry from the explorer switches to the plug-in's module state for the call.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "com/atl/atlcom.h"
#include "common/qvtext.h"
#include "explorer/kx.h"
#include "kxrecord.h"
#include "mfc/afx.h"

class CkxProvider;

// ---------------------------------------------------------------------------------------
// Module-wide state

struct KxModuleState {
    std::atomic<CkxProvider*> provider{nullptr};  // the singleton
    std::atomic<uint32_t> cookie{0};              // the explorer's value
    HINSTANCE instance = nullptr;
    HINSTANCE resource = nullptr;
    uint32_t moduleValue = 0;  // GetResourceModuleValue; nothing sets it
    std::mutex moduleLock;     // the provider's final release
    std::mutex registryLock;
    // Node record -> the item attached to that node (no reference held); an entry with a
    // null item is a node that was looked up while no item was attached.
    std::map<CkxItemRecord, IkxItemUI*, KxItemRecordLess> registry;
};

KxModuleState& KxGetModuleState();

// The plug-in's application initialisation: the module's handles (null: this module's
// own) and a cookie of 0.
void KxInitModule(HINSTANCE instance, HINSTANCE resource);

// Where this module's icons and strings load from: the handle given to KxInitModule, else
// the module state's resource handle, else this module.
HINSTANCE KxGetResourceHandle();

// Registry operations (each under the registry lock). Registering an item for a record
// already present keeps the entry's key and gives it the new item. Unregistering removes
// the entry only while it maps to `item`.
HRESULT KxRegisterItem(const KxItemRecord& record, IkxItemUI* item);
void KxUnregisterItem(const KxItemRecord& record, IkxItemUI* item);
// Removes every entry that maps to `item` (an item that goes without detaching).
void KxForgetItem(IkxItemUI* item);

// ---------------------------------------------------------------------------------------
// The provider

// The expert class that the provider's do-nothing import/export expert names.
// {5ACC6327-A747-4670-B98B-46D6EC31DED7}
QV_DEFINE_GUID(CLSID_KxUnimplementedExpert, 0x5ACC6327, 0xA747, 0x4670, 0xB9, 0x8B, 0x46, 0xD6, 0xEC, 0x31, 0xDE,
               0xD7);

class CkxProvider : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                    public IkxProvider2,
                    public IkxQuestionableProvider,
                    public IkxpcExpert,
                    public IkxObjectDeleter {
public:
    BEGIN_COM_MAP(CkxProvider)
    COM_INTERFACE_ENTRY2(IkxProvider, IkxProvider2)
    COM_INTERFACE_ENTRY(IkxProvider2)
    COM_INTERFACE_ENTRY(IkxQuestionableProvider)
    COM_INTERFACE_ENTRY(IkxpcExpert)
    COM_INTERFACE_ENTRY(IkxObjectDeleter)
    END_COM_MAP()

    CkxProvider();
    virtual ~CkxProvider();
    CkxProvider(const CkxProvider&) = delete;
    CkxProvider& operator=(const CkxProvider&) = delete;

    // The final release clears the singleton while it still names this provider.
    ULONG InternalRelease();

    // IkxProvider, IkxProvider2
    HRESULT STDMETHODCALLTYPE Initialize(IUnknown* catalogSource, uint32_t reserved1, IUnknown* siteSource,
                                         uint32_t reserved2) override;
    HRESULT STDMETHODCALLTYPE Terminate() override;
    HRESULT STDMETHODCALLTYPE GetCookie(uint32_t* out) override;
    HRESULT STDMETHODCALLTYPE SetCookie(uint32_t value) override;
    HRESULT STDMETHODCALLTYPE UnsupportedA(uint32_t, uint32_t, uint32_t) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnsupportedB(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetOptionalObject(uint32_t value, IUnknown** out) override;
    HRESULT STDMETHODCALLTYPE GetItemTypes(GUID** types, uint32_t* count) override;
    HRESULT STDMETHODCALLTYPE GetProviderInfo(KxProviderInfo* out) override;
    HRESULT STDMETHODCALLTYPE GetOptionalPair(uint32_t* first, uint32_t* second, uint32_t value) override;
    HRESULT STDMETHODCALLTYPE CreateItem(KxItemRecord* record, IUnknown* outer, IUnknown** out) override;
    HRESULT STDMETHODCALLTYPE CreateNewItem(KxItemRecord* record, IUnknown* parent, uint32_t index, IUnknown* outer,
                                            IUnknown** out) override;
    HRESULT STDMETHODCALLTYPE SetHostObject(IUnknown* object) override;

    // IkxQuestionableProvider
    HRESULT STDMETHODCALLTYPE GetQuestionableItems(GUID** ids, uint32_t** values, uint32_t* count) override;

    // IkxpcExpert: a do-nothing expert.
    HRESULT STDMETHODCALLTYPE ExpertOpen() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetExpertInfo(KxExpertInfo* out) override;
    HRESULT STDMETHODCALLTYPE ExpertSlot3(uint32_t) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ExpertSlot4(uint32_t, uint32_t) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ExpertSlot5(uint32_t, uint32_t) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Export(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override;
    HRESULT STDMETHODCALLTYPE ExpertSlot7(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ExpertSlot8() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ExpertSlot9(uint32_t, uint32_t, uint32_t) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ExpertSlot10(uint32_t, uint32_t) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ExpertSlot11(uint32_t, uint32_t) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ExpertSlot12(uint32_t, uint32_t, uint32_t, uint32_t) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Import(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override;
    HRESULT STDMETHODCALLTYPE ExpertSlot14(uint32_t, uint32_t, uint32_t) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ExpertSlot15(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ExpertSlot16(uint32_t, uint32_t, uint32_t) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ExpertClose() override { return S_OK; }

    // IkxObjectDeleter
    HRESULT STDMETHODCALLTYPE QueryDelete(uint32_t, uint32_t, uint32_t) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DeleteObjects(uint32_t, uint32_t, uint32_t) override { return S_FALSE; }

    // Resources of the plug-in module (KxGetResourceHandle).
    virtual HICON LoadSmallIcon(uint32_t id);
    virtual uint32_t GetResourceModuleValue();
    virtual int LoadString(uint32_t id, char* buffer, int size);
    // The whole text of string `id` of the plug-in's own string table ("" when there is
    // none).
    std::string LoadString(uint32_t id) {
        return QvWholeText([&](char* buffer, int size) { return LoadString(id, buffer, size); });
    }
    // Fills the two lists of questionable items; the default leaves them empty (S_FALSE).
    virtual HRESULT OnGetQuestionableItems(std::vector<GUID>& ids, std::vector<uint32_t>& values);
    // Supplied by the item map (KX_DECLARE_ITEM_MAP).
    virtual HRESULT CreateItemFromMap(KxItemRecord* record, IUnknown* outer, IUnknown** out) = 0;
    virtual HRESULT CreateNewItemFromMap(KxItemRecord* record, IUnknown* parent, uint32_t index, IUnknown* outer,
                                         IUnknown** out) = 0;
    virtual void ListItemTypes(std::vector<GUID>& types) = 0;
    virtual GUID* GetClassID(GUID* out) = 0;
    // True for a named node whose name does not contain the loopback address.
    virtual bool IsRemoteMachine(const KxItemRecord* record, IUnknown* unused);
    // Hooks of the item map: before a creation (S_OK ends it with nothing made; the
    // default S_FALSE lets it go on), before a new-item creation (0 ends it; default 1),
    // and before the listing of the item types (default: nothing).
    virtual HRESULT OnPreCreateItem(KxItemRecord* record, IUnknown* outer, IUnknown** out);
    virtual int OnPreCreateNewItem(KxItemRecord* record, IUnknown* parent, uint32_t index, IUnknown* outer,
                                   IUnknown** out);
    virtual void OnListItemTypes(std::vector<GUID>& types);

    // Module-wide accessors.
    static CkxProvider* GetInstance();
    static IkxHostSite* GetHostSite();     // no reference added
    static IUnknown* GetHostObject();      // no reference added
    IkxHostCatalog* GetHostCatalog() const { return m_catalog; }

    // The item attached to the node of `objectId` with a reference, or null (also when
    // the catalog does not know the object, or no item is attached).
    IkxItemUI* FindItem(const GUID* objectId);
    // The same for the object of an item creation record.
    IkxItemUI* CreateItemFromRecord(const KxItemRecord* record) { return record ? FindItem(&record->objectId) : nullptr; }

protected:
    IkxHostCatalog* m_catalog = nullptr;  // no reference: the explorer keeps it alive
    IkxHostSite* m_site = nullptr;        // one reference
    IUnknown* m_hostObject = nullptr;     // one reference
};

// Makes the plug-in's provider P and hands out its IkxProvider (kxGetProvider's body).
template <class P>
HRESULT KxCreateProvider(IUnknown** out) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!out) return E_POINTER;
    *out = nullptr;
    ATL::CComObject<P>* provider = nullptr;
    HRESULT hr;
    try {
        hr = ATL::CComObject<P>::CreateInstance(&provider);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (FAILED(hr) || !provider) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    provider->AddRef();
    hr = provider->QueryInterface(IID_IkxProvider, reinterpret_cast<void**>(out));
    provider->Release();
    return hr;
}

// Defines the plug-in's kxGetProvider for provider class P; KX_GET_PROVIDER_EXPORT is its
// entry (ordinal 5) for the module's export directory.
#define KX_DEFINE_GET_PROVIDER(P)                                                     \
    extern "C" __attribute__((visibility("default"))) HRESULT kxGetProvider(IUnknown** out) { \
        return KxCreateProvider<P>(out);                                              \
    }
#define KX_GET_PROVIDER_EXPORT QV_EXPORT_ORDINAL(kxGetProvider, KX_GET_PROVIDER_ORDINAL)
