// Item-type records and the item map: how a provider answers CreateItem, CreateNewItem
// and GetItemTypes.
//
// Each record names an item class and filters the nodes it serves: by the node's object,
// its machine name, an acceptance member of the provider, and (for new items) an
// interface the parent must offer. The provider's registration routine fills its map
// once, on the first map operation:
//
//   void CMyProvider::RegisterItemTypes(CkxItemMap<CMyProvider>& map) {
//       auto* local = new CkxpItemUIInfoT<CAxisItem, CMyProvider>(true, GUID_NULL, GUID_NULL, nullptr, nullptr);
//       local->needsHostItem = true;
//       local->nameMode = KX_NAME_EQUAL;
//       map.Add(ITEM_TYPE_AXIS, local);
//   }
//
// An item class I is made aggregatable inside the explorer's node and offers
// SetItemRecord (const KxItemRecord&), SetParentItem (IkxItemUI*, kept without a
// reference) and Attach (const GUID*, IkxsObject*, IkxsConfiguration*, IkxHostSite*,
// CkxProvider*); it derives from IkxItemUI.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "kxprovider.h"

// nameMode bits.
#define KX_NAME_EQUAL 0x1u    // the node's machine name must equal `name` (empty: the local machine)
#define KX_NAME_DIFFERS 0x2u  // the node's machine name must differ from `name`

template <class P>
class CkxpBindableItemInfo {
public:
    using AcceptFn = bool (P::*)(const KxItemRecord* record, IUnknown* parent);

    CkxpBindableItemInfo(bool bindable_, const GUID& requiredInterface_, const GUID& objectId_, LPCOLESTR name_,
                         AcceptFn accept_)
        : bindable(bindable_),
          requiredInterface(requiredInterface_),
          name(name_ ? name_ : u""),
          objectId(objectId_),
          accept(accept_) {}
    virtual ~CkxpBindableItemInfo() = default;
    CkxpBindableItemInfo(const CkxpBindableItemInfo&) = delete;
    CkxpBindableItemInfo& operator=(const CkxpBindableItemInfo&) = delete;

    virtual bool AcceptsUntyped(const KxItemRecord*) { return false; }
    virtual HRESULT CreateItem(const KxItemRecord* record, IUnknown* parent, IUnknown* outer, IUnknown** out,
                               P* provider) = 0;

    // A record offered for creation under `parent` (never a bindable one).
    virtual bool CanCreate(const KxItemRecord* record, IUnknown* parent, P* provider) {
        if (bindable || !IsChildOf(record, parent, provider)) return false;
        if (requiredInterface == GUID_NULL) return true;
        if (!parent) return false;
        IUnknown* answer = nullptr;
        if (FAILED(parent->QueryInterface(requiredInterface, reinterpret_cast<void**>(&answer))) || !answer)
            return false;
        answer->Release();
        return true;
    }

    // The node test: acceptance member, machine name, object.
    virtual bool IsChildOf(const KxItemRecord* record, IUnknown* parent, P* provider) {
        if (!record) return false;
        if (accept && !(provider && (provider->*accept)(record, parent))) return false;
        const bool named = record->name != nullptr;
        if (!name.empty()) {
            if (!named && (nameMode & KX_NAME_EQUAL)) return false;
            const bool equal = named ? name == std::u16string_view(record->name) : false;
            if (!equal && (nameMode & KX_NAME_EQUAL)) return false;
            if (equal && (nameMode & KX_NAME_DIFFERS)) return false;
        } else if (named && (nameMode & KX_NAME_EQUAL)) {
            return false;
        }
        return objectId == GUID_NULL || objectId == record->objectId;
    }

    bool bindable;
    GUID requiredInterface;
    std::u16string name;
    uint32_t nameMode = 0;
    GUID objectId;
    AcceptFn accept;
};

template <class I, class P>
class CkxpBindableItemInfoT : public CkxpBindableItemInfo<P> {
public:
    using CkxpBindableItemInfo<P>::CkxpBindableItemInfo;

    HRESULT CreateItem(const KxItemRecord* record, IUnknown* parent, IUnknown* outer, IUnknown** out,
                       P* provider) override {
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        if (!out) return E_POINTER;
        if (!this->IsChildOf(record, parent, provider)) return S_FALSE;
        IUnknown* unknown = nullptr;
        HRESULT hr;
        try {
            hr = ATL::CComCreator<ATL::CComPolyObject<I>>::CreateInstance(outer, IID_IUnknown,
                                                                         reinterpret_cast<void**>(&unknown));
            if (FAILED(hr) || !unknown) {
                hr = E_FAIL;
            } else {
                // The non-delegating unknown is the poly object; the item is its contained part.
                I* item = &static_cast<ATL::CComPolyObject<I>*>(unknown)->m_contained;
                hr = item->SetItemRecord(*record);
                if (SUCCEEDED(hr) && !OnItemCreated(record, parent, item, provider)) hr = E_FAIL;
            }
        } catch (...) {
            hr = E_FAIL;
        }
        if (FAILED(hr)) {
            if (unknown) unknown->Release();
            *out = nullptr;
            return hr;
        }
        *out = unknown;
        return S_OK;
    }

    // Called once the item is made; false releases it.
    virtual bool OnItemCreated(const KxItemRecord*, IUnknown*, I*, P*) { return true; }
};

template <class I, class P>
class CkxpItemUIInfoT : public CkxpBindableItemInfoT<I, P> {
public:
    using CkxpBindableItemInfoT<I, P>::CkxpBindableItemInfoT;

    // Binds the item to the explorer's host item, gives it its parent, attaches it and
    // registers it as the node's live item.
    bool OnItemCreated(const KxItemRecord* record, IUnknown* parent, I* item, P* provider) override {
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        IkxsObject* host = nullptr;
        IkxsConfiguration* configuration = nullptr;
        if (needsHostItem) {
            IkxHostCatalog* catalog = provider ? provider->GetHostCatalog() : nullptr;
            if (!catalog || FAILED(catalog->GetHostItem(record->objectId, &host)) || !host) return false;
            IkxsConfiguration* raw = nullptr;
            if (SUCCEEDED(host->GetConfiguration(&raw)) && raw) {
                raw->QueryInterface(IID_IkxsConfiguration, reinterpret_cast<void**>(&configuration));
                raw->Release();
            }
        }
        IkxItemUI* parentItem = nullptr;
        if (parent && SUCCEEDED(parent->QueryInterface(IID_IkxItemUI, reinterpret_cast<void**>(&parentItem))) &&
            parentItem)
            parentItem->Release();  // kept without a reference
        item->SetParentItem(parentItem);
        HRESULT hr = item->Attach(&record->objectId, host, configuration, provider ? provider->GetHostSite() : nullptr,
                                  provider);
        if (host) host->Release();
        if (configuration) configuration->Release();
        if (FAILED(hr)) return false;
        return SUCCEEDED(KxRegisterItem(*record, static_cast<IkxItemUI*>(item)));
    }

    bool needsHostItem = false;
};

// The records of one provider class by item type, in GUID order; a type may have several.
template <class P>
class CkxItemMap {
public:
    using Record = CkxpBindableItemInfo<P>;
    using Entries = std::multimap<GUID, std::unique_ptr<Record>, KxGuidLess>;

    // Takes ownership of `record`.
    void Add(const GUID& type, Record* record) {
        std::unique_ptr<Record> owned(record);
        if (owned) entries.emplace(type, std::move(owned));
    }

    Entries entries;
    std::once_flag built;
};

// The map operations behind KX_DECLARE_ITEM_MAP.
template <class P>
HRESULT KxCreateItemFromMap(P* provider, CkxItemMap<P>& map, KxItemRecord* record, IUnknown* outer, IUnknown** out) {
    if (!record || !out) return E_POINTER;
    if (provider->OnPreCreateItem(record, outer, out) == S_OK) return S_OK;
    HRESULT last = S_FALSE;
    if (record->typeId == GUID_NULL) {
        for (auto& [type, info] : map.entries)
            if (info->AcceptsUntyped(record) &&
                (last = info->CreateItem(record, nullptr, outer, out, provider)) == S_OK)
                return S_OK;
        return last;
    }
    std::vector<GUID> keys{record->typeId};
    if (record->alternates) keys.insert(keys.end(), record->alternates, record->alternates + record->alternateCount);
    for (const GUID& key : keys) {
        auto [first, end] = map.entries.equal_range(key);
        for (auto it = first; it != end; ++it)
            if (it->second->bindable &&
                (last = it->second->CreateItem(record, nullptr, outer, out, provider)) == S_OK)
                return S_OK;
    }
    return last;
}

template <class P>
HRESULT KxCreateNewItemFromMap(P* provider, CkxItemMap<P>& map, KxItemRecord* record, IUnknown* parent,
                               uint32_t index, IUnknown* outer, IUnknown** out) {
    if (!record || !out) return E_POINTER;
    if (provider->OnPreCreateNewItem(record, parent, index, outer, out) == 0) return 0;
    std::vector<CkxpBindableItemInfo<P>*> walk;
    if (record->typeId == GUID_NULL) {
        for (auto& [type, info] : map.entries) walk.push_back(info.get());
    } else {
        std::vector<GUID> keys{GUID_NULL, record->typeId};
        if (record->alternates)
            keys.insert(keys.end(), record->alternates, record->alternates + record->alternateCount);
        for (const GUID& key : keys) {
            auto [first, end] = map.entries.equal_range(key);
            for (auto it = first; it != end; ++it) walk.push_back(it->second.get());
        }
    }
    HRESULT last = S_FALSE;
    uint32_t skipped = 0;
    for (auto* info : walk) {
        if (!info->CanCreate(record, parent, provider)) continue;
        if (skipped < index) {
            ++skipped;
            continue;
        }
        if ((last = info->CreateItem(record, parent, outer, out, provider)) == S_OK) return S_OK;
    }
    return last;
}

template <class P>
void KxListItemTypes(P* provider, CkxItemMap<P>& map, std::vector<GUID>& types) {
    provider->OnListItemTypes(types);
    for (auto& entry : map.entries) types.push_back(entry.first);
}

// Declares the provider class P's item map (filled by P::RegisterItemTypes on first use)
// and its class identifier, and answers the provider's map operations from it.
#define KX_DECLARE_ITEM_MAP(P, clsid)                                                                         \
public:                                                                                                       \
    static CkxItemMap<P>& GetItemMap() {                                                                      \
        static CkxItemMap<P> map;                                                                             \
        std::call_once(map.built, [] { P::RegisterItemTypes(map); });                                          \
        return map;                                                                                           \
    }                                                                                                         \
    HRESULT CreateItemFromMap(KxItemRecord* record, IUnknown* outer, IUnknown** out) override {                \
        try {                                                                                                 \
            return KxCreateItemFromMap<P>(this, GetItemMap(), record, outer, out);                            \
        } catch (const std::bad_alloc&) {                                                                     \
            return E_OUTOFMEMORY;                                                                             \
        }                                                                                                     \
    }                                                                                                         \
    HRESULT CreateNewItemFromMap(KxItemRecord* record, IUnknown* parent, uint32_t index, IUnknown* outer,      \
                                 IUnknown** out) override {                                                   \
        try {                                                                                                 \
            return KxCreateNewItemFromMap<P>(this, GetItemMap(), record, parent, index, outer, out);          \
        } catch (const std::bad_alloc&) {                                                                     \
            return E_OUTOFMEMORY;                                                                             \
        }                                                                                                     \
    }                                                                                                         \
    void ListItemTypes(std::vector<GUID>& types) override { KxListItemTypes<P>(this, GetItemMap(), types); }  \
    GUID* GetClassID(GUID* out) override {                                                                    \
        if (out) *out = clsid;                                                                                \
        return out;                                                                                           \
    }
