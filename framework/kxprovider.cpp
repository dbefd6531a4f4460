/*
 * Implements the framework's module-wide state and the base provider that the explorer talks to. A
 * single function-local KxModuleState holds the provider singleton, the cookie, the module handles
 * and the live-item registry. Registry functions and FindItem share that registry under
 * registryLock, and the destructor and final release share moduleLock when clearing the singleton.
 * Initialize must run before FindItem or a host-item lookup can succeed, since it stores the
 * catalog and site that Terminate later drops. CreateItem, CreateNewItem and GetItemTypes hand off
 * to the map operations that KX_DECLARE_ITEM_MAP supplies in the derived class.
 */
#include "kxprovider.h"

#include <cstring>
#include <exception>
#include <new>

#include "com/errorinfo.h"
#include "win32/dialogs.h"
#include "win32/menus.h"
#include "win32/modules.h"

namespace {

const char16_t kKxExpertName[] = u"Unimplemented import/export expert";

// Passes this function's own address, so the lookup lands on the module this framework is linked
// into rather than on the caller's module.
HINSTANCE kx_this_module() { return plat::module_of(reinterpret_cast<const void*>(&kx_this_module)); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Module-wide state

KxModuleState& KxGetModuleState() {
    // A function-local static is built on first use, and C++ makes that first construction
    // thread-safe, so every caller gets the same state.
    static KxModuleState state;
    return state;
}

void KxInitModule(HINSTANCE instance, HINSTANCE resource) {
    KxModuleState& state = KxGetModuleState();
    state.instance = instance;
    state.resource = resource;
    state.cookie = 0;
}

HINSTANCE KxGetResourceHandle() {
    if (HINSTANCE h = KxGetModuleState().resource) return h;
    // Falls back to MFC's current resource handle for the plug-in's module state before using the
    // module itself.
    if (HINSTANCE h = AfxGetStaticModuleState()->m_hCurrentResourceHandle) return h;
    return kx_this_module();
}

HRESULT KxRegisterItem(const KxItemRecord& record, IkxItemUI* item) {
    KxModuleState& state = KxGetModuleState();
    std::lock_guard<std::mutex> lock(state.registryLock);
    CkxItemRecord key;
    // A CopyFrom failure is returned as is, and nothing is inserted.
    HRESULT hr = key.CopyFrom(record);
    if (FAILED(hr)) return hr;
    try {
        state.registry.insert_or_assign(std::move(key), item);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void KxUnregisterItem(const KxItemRecord& record, IkxItemUI* item) {
    KxModuleState& state = KxGetModuleState();
    std::lock_guard<std::mutex> lock(state.registryLock);
    auto it = state.registry.find(record);
    // Comparing the item means a late unregister from an old item leaves alone a newer item
    // already registered for the same node.
    if (it != state.registry.end() && it->second == item) state.registry.erase(it);
}

void KxForgetItem(IkxItemUI* item) {
    KxModuleState& state = KxGetModuleState();
    std::lock_guard<std::mutex> lock(state.registryLock);
    // erase returns the following iterator, so the walk stays valid while removing several entries
    // for one item.
    for (auto it = state.registry.begin(); it != state.registry.end();)
        it = it->second == item ? state.registry.erase(it) : std::next(it);
}

// ---------------------------------------------------------------------------------------
// Life

CkxProvider::CkxProvider() { KxGetModuleState().provider = this; }

CkxProvider::~CkxProvider() {
    if (m_site) m_site->Release();
    if (m_hostObject) m_hostObject->Release();
    KxModuleState& state = KxGetModuleState();
    std::lock_guard<std::mutex> lock(state.moduleLock);
    CkxProvider* self = this;
    // compare_exchange_strong clears the singleton only while it still points at this provider, so
    // a newer provider that already took the slot is kept.
    state.provider.compare_exchange_strong(self, nullptr);
}

ULONG CkxProvider::InternalRelease() {
    ULONG left = CComObjectRootEx::InternalRelease();
    if (left == 0) {
        KxModuleState& state = KxGetModuleState();
        std::lock_guard<std::mutex> lock(state.moduleLock);
        CkxProvider* self = this;
        // The count is read again under the lock, and the singleton is cleared only if it is still
        // zero then.
        if (m_dwRef == 0) state.provider.compare_exchange_strong(self, nullptr);
    }
    return left;
}

// No reference is added; the pointer stays usable only while the provider lives.
CkxProvider* CkxProvider::GetInstance() { return KxGetModuleState().provider; }

IkxHostSite* CkxProvider::GetHostSite() {
    CkxProvider* p = GetInstance();
    return p ? p->m_site : nullptr;
}

IUnknown* CkxProvider::GetHostObject() {
    CkxProvider* p = GetInstance();
    return p ? p->m_hostObject : nullptr;
}

// ---------------------------------------------------------------------------------------
// IkxProvider, IkxProvider2

HRESULT CkxProvider::Initialize(IUnknown* catalogSource, uint32_t, IUnknown* siteSource, uint32_t) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // Both sources are required; neither is queried if either is null.
    if (!catalogSource || !siteSource) return E_POINTER;
    IkxHostSite* site = nullptr;
    HRESULT hr = siteSource->QueryInterface(IID_IkxHostSite, reinterpret_cast<void**>(&site));
    // A query that reports success but yields null is turned into E_NOINTERFACE.
    if (FAILED(hr) || !site) return FAILED(hr) ? hr : E_NOINTERFACE;
    IkxHostCatalog* catalog = nullptr;
    hr = catalogSource->QueryInterface(IID_IkxHostCatalog, reinterpret_cast<void**>(&catalog));
    if (FAILED(hr) || !catalog) {
        site->Release();
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    catalog->Release();  // kept without a reference
    // A repeated Initialize releases the earlier site before storing the new one, so only one
    // reference is held.
    if (m_site) m_site->Release();
    m_site = site;
    m_catalog = catalog;
    return S_OK;
}

HRESULT CkxProvider::Terminate() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (IkxHostSite* site = m_site) {
        // The member is cleared before Release, so anything that Release triggers sees null
        // through GetHostSite rather than the object being freed. m_catalog is left as it is.
        m_site = nullptr;
        site->Release();
    }
    if (IUnknown* host = m_hostObject) {
        m_hostObject = nullptr;
        host->Release();
    }
    return S_OK;
}

HRESULT CkxProvider::GetCookie(uint32_t* out) {
    if (!out) return E_POINTER;
    *out = KxGetModuleState().cookie;
    return S_OK;
}

HRESULT CkxProvider::SetCookie(uint32_t value) {
    KxGetModuleState().cookie = value;
    return S_OK;
}

HRESULT CkxProvider::GetOptionalObject(uint32_t, IUnknown** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return S_OK;
}

HRESULT CkxProvider::GetItemTypes(GUID** types, uint32_t* count) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!types || !count) return E_POINTER;
    std::vector<GUID> list;
    try {
        ListItemTypes(list);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // With no types, S_FALSE is returned and *types and *count are left untouched.
    if (list.empty()) return S_FALSE;
    // The caller frees the array with CoTaskMemFree. Each map entry adds its key, so a type
    // registered with two records appears twice in the array.
    auto* array = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID) * list.size()));
    if (!array) return E_OUTOFMEMORY;
    std::copy(list.begin(), list.end(), array);
    *types = array;
    *count = static_cast<uint32_t>(list.size());
    return S_OK;
}

HRESULT CkxProvider::GetProviderInfo(KxProviderInfo* out) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!out) return E_POINTER;
    GUID cls = GUID_NULL;
    // If GetClassID writes nothing, classId stays GUID_NULL.
    GetClassID(&cls);
    out->kind = 7;
    out->reserved1 = 0;
    out->classId = cls;
    out->reserved2 = 0;
    out->flags1 = 1;
    out->flags2 = 1;
    return S_OK;
}

HRESULT CkxProvider::GetOptionalPair(uint32_t* first, uint32_t* second, uint32_t) {
    if (!first || !second) return E_POINTER;
    *first = 0;
    *second = 0;
    return S_OK;
}

HRESULT CkxProvider::CreateItem(KxItemRecord* record, IUnknown* outer, IUnknown** out) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return CreateItemFromMap(record, outer, out);
}

HRESULT CkxProvider::CreateNewItem(KxItemRecord* record, IUnknown* parent, uint32_t index, IUnknown* outer,
                                   IUnknown** out) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return CreateNewItemFromMap(record, parent, index, outer, out);
}

HRESULT CkxProvider::SetHostObject(IUnknown* object) {
    // Only the first non-null object is kept, and later calls are ignored until Terminate clears
    // it.
    if (!m_hostObject && object) {
        object->AddRef();
        m_hostObject = object;
    }
    return S_OK;
}

// ---------------------------------------------------------------------------------------
// Optional interfaces

HRESULT CkxProvider::GetQuestionableItems(GUID** ids, uint32_t** values, uint32_t* count) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!ids || !values || !count) return E_POINTER;
    try {
        std::vector<GUID> idList;
        std::vector<uint32_t> valueList;
        HRESULT answer = OnGetQuestionableItems(idList, valueList);
        // Each id must pair with a value, e.g. 3 ids with 2 values gives E_FAIL.
        if (idList.size() != valueList.size()) return E_FAIL;
        // On S_FALSE the count is still set, but *ids and *values are not written.
        if (answer != S_OK || idList.empty()) {
            *count = static_cast<uint32_t>(idList.size());
            return S_FALSE;
        }
        auto* idArray = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID) * idList.size()));
        auto* valueArray = static_cast<uint32_t*>(CoTaskMemAlloc(sizeof(uint32_t) * valueList.size()));
        // If either allocation fails, both are freed; CoTaskMemFree accepts null.
        if (!idArray || !valueArray) {
            CoTaskMemFree(idArray);
            CoTaskMemFree(valueArray);
            return E_OUTOFMEMORY;
        }
        std::copy(idList.begin(), idList.end(), idArray);
        std::copy(valueList.begin(), valueList.end(), valueArray);
        *ids = idArray;
        *values = valueArray;
        *count = static_cast<uint32_t>(idList.size());
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT CkxProvider::GetExpertInfo(KxExpertInfo* out) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!out) return E_POINTER;
    BSTR name = SysAllocString(kKxExpertName);
    // The name is allocated before out is touched, so a failure leaves the caller's struct
    // unchanged.
    if (!name) return E_OUTOFMEMORY;
    std::memset(static_cast<void*>(out), 0, sizeof *out);
    out->size = sizeof(KxExpertInfo);
    out->name = name;
    // The stock question icon is loaded at small-icon size with LR_SHARED, so the system owns it
    // and it is never destroyed here.
    out->icon = static_cast<HICON>(LoadImageA(nullptr, IDI_QUESTION, IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                              GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    out->expertClass = CLSID_KxUnimplementedExpert;
    GetClassID(&out->providerClass);
    out->flags = 1;
    return S_OK;
}

HRESULT CkxProvider::Export(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // The default only shows the warning and still reports S_OK.
    MessageBoxA(nullptr, "Warning:  provider has not overridden CkxProvider::Export() method.", nullptr, MB_OK);
    return S_OK;
}

HRESULT CkxProvider::Import(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    MessageBoxA(nullptr, "Warning:  provider has not overridden CkxProvider::Import() method.", nullptr, MB_OK);
    return S_OK;
}

// ---------------------------------------------------------------------------------------
// Virtual operations

HICON CkxProvider::LoadSmallIcon(uint32_t id) {
    return static_cast<HICON>(LoadImageA(KxGetResourceHandle(), MAKEINTRESOURCEA(id), IMAGE_ICON,
                                         GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_SHARED));
}

uint32_t CkxProvider::GetResourceModuleValue() { return KxGetModuleState().moduleValue; }

int CkxProvider::LoadString(uint32_t id, char* buffer, int size) {
    // LoadStringA returns the number of characters copied, or 0 when the string is absent.
    return ::LoadStringA(KxGetResourceHandle(), id, buffer, size);
}

HRESULT CkxProvider::OnGetQuestionableItems(std::vector<GUID>&, std::vector<uint32_t>&) { return S_FALSE; }

bool CkxProvider::IsRemoteMachine(const KxItemRecord* record, IUnknown*) {
    if (!record || !record->name) return false;
    std::u16string_view name(record->name);
    // This is a substring test, so any name that contains the loopback text counts as local.
    return name.find(KX_LOOPBACK_NAME) == std::u16string_view::npos;
}

HRESULT CkxProvider::OnPreCreateItem(KxItemRecord*, IUnknown*, IUnknown**) { return S_FALSE; }

int CkxProvider::OnPreCreateNewItem(KxItemRecord*, IUnknown*, uint32_t, IUnknown*, IUnknown**) { return 1; }

void CkxProvider::OnListItemTypes(std::vector<GUID>&) {}

// ---------------------------------------------------------------------------------------
// FindItem

IkxItemUI* CkxProvider::FindItem(const GUID* objectId) {
    // Before Initialize there is no catalog, so nothing is found.
    if (!objectId || !m_catalog) return nullptr;
    CkxItemRecord record;
    record->objectId = *objectId;
    IUnknown* object = nullptr;
    // The object the catalog may hand back is released at once, because only the completed record
    // is used.
    HRESULT hr = m_catalog->CompleteRecord(&record.get(), &object);
    if (object) object->Release();
    if (FAILED(hr)) return nullptr;
    KxModuleState& state = KxGetModuleState();
    std::lock_guard<std::mutex> lock(state.registryLock);
    try {
        // try_emplace leaves a null-item entry for a node looked up while nothing is attached. The
        // AddRef happens under the registry lock, so it cannot interleave with an unregister.
        IkxItemUI* item = state.registry.try_emplace(std::move(record), nullptr).first->second;
        if (item) item->AddRef();
        return item;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
