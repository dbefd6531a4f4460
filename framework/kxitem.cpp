/*
 * Implements the COM-facing item and its command and bar parts. Attach keeps the item's object and
 * configuration, then OnAttached reads the object's router properties and adds the items they
 * reference as routers for commands, menus, toolbars and status bars. Most calls answer from the
 * item first and pass on to those routers, in order, while the answer is still S_FALSE; Detach
 * clears every router list. The rest covers the item's name, icon, flags, deletion from its board
 * and configuration, help, views, and the clipboard formats it offers through GetData and a
 * fixed-size format enumerator.
 */
#include "kxitem.h"

#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "com/errorinfo.h"
#include "kxcommand.h"
#include "kxhostres.h"
#include "win32/modules.h"
#include "win32/text.h"
#include "win32/winuser.h"

namespace {

// Fixed capacity of the enumerator; any formats past this are dropped by Set.
constexpr size_t kKxMaxFormats = 20;

// The item's format enumerator: up to twenty entries and a position.
class CkxFormatEnum : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public IEnumFORMATETC {
public:
    BEGIN_COM_MAP(CkxFormatEnum)
    COM_INTERFACE_ENTRY(IEnumFORMATETC)
    END_COM_MAP()

    void Set(const std::vector<CLIPFORMAT>& formats) {
        // Set resets the count but not the position; every entry asks for the content aspect in an
        // HGLOBAL, on any device and at any index.
        m_count = 0;
        for (CLIPFORMAT f : formats) {
            if (m_count == kKxMaxFormats) break;
            m_entries[m_count++] = FORMATETC{f, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        }
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG count, FORMATETC* items, ULONG* fetched) override {
        // A null array is accepted only when no items are asked for.
        if (!items && count) return E_POINTER;
        ULONG copied = 0;
        while (copied < count && m_position < m_count) items[copied++] = m_entries[m_position++];
        if (fetched) *fetched = copied;
        // Example: with 3 entries and the position at 2, Next(2) copies one entry and answers
        // S_FALSE with *fetched 1.
        return copied == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        // The sum is taken in 64 bits so that a huge count cannot wrap. A skip that reaches or
        // passes the end leaves the position unchanged: with 5 entries at position 2, Skip(3)
        // answers S_FALSE.
        if (static_cast<uint64_t>(m_position) + count >= m_count) return S_FALSE;
        m_position += count;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        m_position = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumFORMATETC** out) override {
        if (out) *out = nullptr;
        // Cloning is not offered; *out is cleared.
        return E_NOTIMPL;
    }

private:
    FORMATETC m_entries[kKxMaxFormats]{};
    size_t m_count = 0;
    size_t m_position = 0;
};

// A BSTR from ANSI (UTF-8) text; null when it cannot be made.
BSTR kx_bstr(const std::string& text) {
    std::u16string wide = plat::utf8_to_utf16(text);
    // SysAllocStringLen keeps the length, so embedded zero characters survive.
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

uint32_t kx_count_children(IkxsObject* object) {
    uint32_t count = 0;
    // A call with no buffer and a capacity of 0 asks only for the count; a failure counts as no
    // children.
    if (FAILED(object->GetReferenceArray(KXS_PROP_CHILDREN, 0, nullptr, &count))) return 0;
    return count;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Parts: they answer "not handled" until their tables are declared.

CkxCommand::~CkxCommand() {
    // The map holds one reference to each non-null object; it is dropped here.
    for (auto& [command, object] : m_commandObjects)
        if (object) object->Release();
}

HRESULT CkxCommand::Exec(GUID command, uint32_t number) {
    // The item's own handler answers first. Routers are tried in order only while the answer is
    // S_FALSE, and the first other answer, a failure included, is returned.
    HRESULT hr = OnExec(command, number);
    for (IkxCommand* router : CkxRouter<IkxCommand>::GetRouters()) {
        if (hr != S_FALSE) break;
        hr = router->Exec(command, number);
    }
    return hr;
}

HRESULT CkxCommand::QueryStatus(KxCommandState* state) {
    // Unlike Exec, a router's answer counts only when it is S_OK, and router failures are passed
    // over; without an S_OK the answer is S_FALSE.
    HRESULT hr = OnQueryStatus(state);
    if (hr != S_FALSE) return hr;
    for (IkxCommand* router : CkxRouter<IkxCommand>::GetRouters())
        if (router->QueryStatus(state) == S_OK) return S_OK;
    return S_FALSE;
}

void CkxCommand::SeedCommandObject(const GUID& command, IUnknown* object) {
    // The first object seeded for a command is kept; a later seed with the same GUID is ignored
    // and takes no reference.
    auto [it, added] = m_commandObjects.try_emplace(command, object);
    if (added && object) object->AddRef();
}

void CkxCommand::EnsureCommandObjects() {
    if (m_commandObjectsBuilt) return;
    // The flag is set before building, so a re-entrant call, or a retry after BuildCommandObjects
    // threw, does not build again.
    m_commandObjectsBuilt = true;
    BuildCommandObjects();
    OnCommandObjectsBuilt();
}

const std::vector<uint32_t>& CkxCommand::CommandParentIndexes() {
    // By default there are no parent indexes, so requests for unknown commands go only to the
    // routers.
    static const std::vector<uint32_t> none;
    return none;
}

template <class Call>
HRESULT CkxCommand::OfferCommandObjectCall(Call&& call) {
    for (uint32_t index : CommandParentIndexes()) {
        // Each parent found carries a reference, which is released after the call whatever its
        // answer; only S_OK ends the search.
        IkxItemUI* parent = FindCommandParent(index);
        if (!parent) continue;
        IkxCommand* cmd = nullptr;
        HRESULT hr = S_FALSE;
        if (SUCCEEDED(parent->QueryInterface(IID_IkxCommand, reinterpret_cast<void**>(&cmd))) && cmd) {
            hr = call(cmd);
            cmd->Release();
        }
        parent->Release();
        if (hr == S_OK) return S_OK;
    }
    for (IkxCommand* router : CkxRouter<IkxCommand>::GetRouters())
        if (call(router) == S_OK) return S_OK;
    return S_FALSE;
}

HRESULT CkxCommand::GetCommandObject(GUID command, uint32_t number, IUnknown** out) {
    // Switches MFC to this module's state for the duration of the call.
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!out) return E_POINTER;
    *out = nullptr;
    try {
        EnsureCommandObjects();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // A command that is present answers S_OK even when its object is null; a non-null object is
    // handed over with a new reference for the caller.
    if (auto it = m_commandObjects.find(command); it != m_commandObjects.end()) {
        if (it->second) it->second->AddRef();
        *out = it->second;
        return S_OK;
    }
    // Commands not held here are offered to the parents and then to the routers.
    return OfferCommandObjectCall([&](IkxCommand* other) { return other->GetCommandObject(command, number, out); });
}

HRESULT CkxCommand::SetCommandObject(GUID command, uint32_t number, IUnknown* object, IUnknown** previous) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (previous) *previous = nullptr;
    try {
        EnsureCommandObjects();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (auto it = m_commandObjects.find(command); it != m_commandObjects.end()) {
        // The new object takes its reference before the old one is released, so setting the object
        // already held keeps it alive.
        if (object) object->AddRef();
        IUnknown* old = it->second;
        it->second = object;
        // With a previous pointer the old reference passes to the caller; without one it is
        // released here.
        if (previous)
            *previous = old;
        else if (old)
            old->Release();
        // The host site, when there is one, is told which holder and command changed.
        if (IkxHostSite* site = CkxProvider::GetHostSite())
            site->OnCommandObjectChanged(GetCommandHolderGuid(), command, number, object);
        return S_OK;
    }
    return OfferCommandObjectCall(
        [&](IkxCommand* other) { return other->SetCommandObject(command, number, object, previous); });
}

namespace {

template <class Part>
HRESULT kx_build_bar(Part* part, uint32_t flags, IUnknown* builder,
                     HRESULT (Part::*own)(uint32_t, IUnknown*, uint32_t*)) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // A null builder fails before the lock is taken.
    if (!builder) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(part->RouterLock());
    uint32_t position = 0;
    (part->*own)(flags, builder, &position);
    for (auto* router : part->GetRouters()) router->Build(flags | KX_BUILD_THROUGH_ROUTER, builder);
    return S_OK;
}

}  // namespace

// Defines Build for each bar part; every one answers S_OK whenever the builder is not null.
#define KX_BAR_PART_BUILD(Part, OnBuildPart)                     \
    HRESULT Part::Build(uint32_t flags, IUnknown* builder) {     \
        return kx_build_bar(this, flags, builder, &Part::OnBuildPart); \
    }
KX_BAR_PART_BUILD(CkxMenu, OnBuildMenu)
KX_BAR_PART_BUILD(CkxPopupMenu, OnBuildPopupMenu)
KX_BAR_PART_BUILD(CkxToolbar, OnBuildToolbar)
KX_BAR_PART_BUILD(CkxStatusbar, OnBuildStatusbar)
#undef KX_BAR_PART_BUILD

// ---------------------------------------------------------------------------------------
// Life

CkxItemUI::CkxItemUI() = default;

CkxItemUI::~CkxItemUI() {
    // An item that goes without detaching must not stay where FindItem would hand it out.
    KxForgetItem(AsItemUI());
    // Drops the reference taken in Attach.
    if (m_object) m_object->Release();
}

HRESULT CkxItemUI::Attach(const GUID* itemGuid, IkxsObject* object, IkxsConfiguration* configuration, IkxHostSite*,
                          CkxProvider*) {
    // A null item GUID keeps the identifier already held.
    if (itemGuid) m_itemGuid = *itemGuid;
    // The new object takes its reference before the old one is released, so attaching the same
    // object again keeps it alive.
    if (object) object->AddRef();
    if (m_object) m_object->Release();
    m_object = object;
    m_configuration.Attach(configuration);
    // Refreshes the has-children flag from the new object.
    if (m_object) RecountChildren();
    // Routers are collected before OnAttachedDone runs.
    OnAttached();
    OnAttachedDone();
    return S_OK;
}

HRESULT CkxItemUI::Detach() {
    // Removes the item's record from the registry of items before the routers are let go.
    KxUnregisterItem(m_record.get(), AsItemUI());
    // The routers are parts of other items, which the explorer may destroy once every item
    // has detached: they are let go now.
    CkxRouter<IkxCommand>::ClearRouters();
    CkxRouter<IkxPopupMenu>::ClearRouters();
    CkxRouter<IkxMenu>::ClearRouters();
    CkxRouter<IkxToolbar>::ClearRouters();
    CkxRouter<IkxStatusbar>::ClearRouters();
    CkxRouter<IkxItemUI>::ClearRouters();
    return S_OK;
}

void CkxItemUI::RecountChildren() {
    // Sets or clears KX_ITEM_HAS_CHILDREN according to whether the object's children array is
    // empty.
    if (kx_count_children(m_object))
        m_flags |= KX_ITEM_HAS_CHILDREN;
    else
        m_flags &= ~KX_ITEM_HAS_CHILDREN;
}

// ---------------------------------------------------------------------------------------
// Router collection

HRESULT CkxItemUI::OnAttached() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // Without an object there is nothing to route.
    if (!m_object) return S_OK;
    CkxProvider* provider = CkxProvider::GetInstance();
    IkxHostCatalog* catalog = provider ? provider->GetHostCatalog() : nullptr;
    try {
        uint32_t count = 0;
        // The first call only counts the routers; nothing to read, or a failure, leaves the
        // routers as they are.
        if (FAILED(m_object->GetU32Array(KXS_PROP_ROUTERS, 0, nullptr, &count)) || count == 0) return S_OK;
        std::vector<uint32_t> properties(count);
        if (FAILED(m_object->GetU32Array(KXS_PROP_ROUTERS, count, properties.data(), &count))) return S_OK;
        // The second call may report a different count, so the list is cut to the smaller of the
        // two.
        properties.resize(std::min<size_t>(count, properties.size()));
        IkxsObjectPtr self;
        self.Attach(m_object);
        IkxsClassPtr cls = self.GetClass();
        for (uint32_t property : properties) {
            IkxsPropertyInfo* info = nullptr;
            uint32_t type = 0;
            // Any failure while reading property information stops the whole collection, keeping
            // the routers added so far.
            if (FAILED(cls.get()->GetPropertyInfo(property, &info)) || !info) return S_OK;
            HRESULT hr = info->GetType(&type);
            info->Release();
            if (FAILED(hr)) return S_OK;
            std::vector<IkxsObjectPtr> referenced;
            // A single reference yields one target and a reference array yields several;
            // properties of any other type are skipped.
            if (type == KXS_TYPE_REFERENCE) {
                IkxsObjectPtr one;
                if (FAILED(m_object->GetReference(property, one.put()))) return S_OK;
                if (one) referenced.push_back(one);
            } else if (type == KXS_TYPE_REFERENCE_ARRAY) {
                if (FAILED(GetReferenceArray(self, property, referenced, false))) return S_OK;
            } else {
                continue;
            }
            for (const IkxsObjectPtr& target : referenced) {
                // Without the host catalog no routers are added at all.
                if (!target || !catalog) continue;
                // An object whose identifier cannot be read is skipped; the others still route.
                GUID id{};
                if (FAILED(target.get()->GetID(&id))) continue;
                IUnknown* found = nullptr;
                // The catalog maps an object identifier to its item; only objects that have an
                // item can route.
                if (FAILED(catalog->GetItemByObject(id, &found)) || !found) continue;
                IkxItemUI* item = nullptr;
                found->QueryInterface(IID_IkxItemUI, reinterpret_cast<void**>(&item));
                found->Release();
                if (!item) continue;
                // The item is asked for each bar and command interface, and every one it offers is
                // added to the matching list; the reference from QueryInterface is released here.
                auto add = [&](auto& list, const IID& iid) {
                    using Target = std::remove_reference_t<decltype(*list.GetRouters().front())>;
                    Target* part = nullptr;
                    if (SUCCEEDED(item->QueryInterface(iid, reinterpret_cast<void**>(&part))) && part) {
                        list.AddRouter(part);
                        part->Release();
                    }
                };
                // Only these five lists are filled here; the IkxItemUI router list is not.
                add(static_cast<CkxRouter<IkxCommand>&>(*this), IID_IkxCommand);
                add(static_cast<CkxRouter<IkxPopupMenu>&>(*this), IID_IkxPopupMenu);
                add(static_cast<CkxRouter<IkxMenu>&>(*this), IID_IkxMenu);
                add(static_cast<CkxRouter<IkxToolbar>&>(*this), IID_IkxToolbar);
                add(static_cast<CkxRouter<IkxStatusbar>&>(*this), IID_IkxStatusbar);
                item->Release();
            }
        }
    } catch (const CkxsException&) {
    } catch (const std::bad_alloc&) {
    }
    // Data-model and allocation exceptions are swallowed, so attaching always succeeds.
    return S_OK;
}

IkxItemUI* CkxItemUI::FindBoardObject(uint32_t index) {
    if (!m_object) return nullptr;
    IkxsObjectPtr self;
    self.Attach(m_object);
    std::vector<IkxsObjectPtr> parents;
    // Looks up the object's parents; an index past the end of the list, or a null parent, gives
    // null.
    if (FAILED(GetReferenceArray(self, KXS_PROP_PARENTS, parents, false)) || index >= parents.size() ||
        !parents[index])
        return nullptr;
    CkxProvider* provider = CkxProvider::GetInstance();
    if (!provider) return nullptr;
    GUID id{};
    if (FAILED(parents[index].get()->GetID(&id))) return nullptr;
    // Finds the item by the parent's identifier; DeleteItem releases the pointer it gets from
    // here.
    return provider->FindItem(&id);
}

// ---------------------------------------------------------------------------------------
// Name, icon, identity, flags

HRESULT CkxItemUI::GetName(BSTR* out) {
    if (!out) return E_POINTER;
    // Without an object the answer is S_FALSE and *out is untouched.
    if (!m_object) return S_FALSE;
    LPOLESTR text = nullptr;
    HRESULT hr = m_object->GetString(KXS_PROP_NAME, &text);
    if (FAILED(hr)) return hr;
    // A null string becomes an empty BSTR; the store's copy is freed with CoTaskMemFree.
    BSTR copy = SysAllocString(text ? text : u"");
    CoTaskMemFree(text);
    if (!copy) return E_FAIL;
    *out = copy;
    return S_OK;
}

HRESULT CkxItemUI::SetName(LPCOLESTR name) {
    if (!name) return E_POINTER;
    if (!m_object) return S_FALSE;
    HRESULT hr = m_object->SetString(KXS_PROP_NAME, name);
    // The object is committed first and then the configuration; the first failure stops the
    // sequence and is returned.
    if (SUCCEEDED(hr)) hr = m_object->Commit(nullptr);
    if (SUCCEEDED(hr) && m_configuration) hr = m_configuration.get()->CommitChanges(0, 0);
    return hr;
}

HRESULT CkxItemUI::GetIcon(uint32_t kind, HICON* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Valid kinds run from 0 to 3, and -1 marks a kind with no icon; other negative identifiers
    // name the explorer's shared icons.
    if (kind > 3 || m_iconIds[kind] == -1) return E_FAIL;
    return LoadHostIcon(CkxProvider::GetInstance(), m_iconIds[kind], out);
}

HRESULT CkxItemUI::GetItemGuid(GUID* out) {
    if (!out) return E_POINTER;
    *out = m_itemGuid;
    return S_OK;
}

HRESULT CkxItemUI::GetFlags(uint32_t* out) {
    if (!out) return E_POINTER;
    // The children are recounted on every read, so the KX_ITEM_HAS_CHILDREN bit from SetFlags can
    // be replaced.
    if (m_object) RecountChildren();
    *out = m_flags;
    return S_OK;
}

HRESULT CkxItemUI::SetFlags(uint32_t value) {
    m_flags = value;
    return S_OK;
}

HRESULT CkxItemUI::GetItemRecord(KxItemRecord* out) {
    if (!out) return E_POINTER;
    return KxCopyItemRecord(out, &m_record.get());
}

HRESULT CkxItemUI::GetParent(IUnknown** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The parent handed out is the attached object itself, with a new reference for the caller.
    if (!m_object) return E_FAIL;
    m_object->AddRef();
    *out = m_object;
    return S_OK;
}

// ---------------------------------------------------------------------------------------
// Routed children and queries

HRESULT CkxItemUI::GetRoutedChildren(uint32_t flags, uint32_t* count, KxItemRecord** records) {
    if (!count || !records) return E_POINTER;
    *count = 0;
    *records = nullptr;
    const auto& routers = CkxRouter<IkxItemUI>::GetRouters();
    if (routers.empty()) return S_FALSE;
    for (IkxItemUI* router : routers) {
        uint32_t n = 0;
        KxItemRecord* got = nullptr;
        // Each router is asked with bit 2 added to the flags, and only an S_OK with records
        // counts.
        if (router->GetRoutedChildren(flags | 2, &n, &got) == S_OK && n && got) {
            // The routers' arrays are joined into one: answers of 2 and then 3 records give *count
            // 5.
            void* grown = CoTaskMemRealloc(*records, sizeof(KxItemRecord) * (size_t(*count) + n));
            if (!grown) {
                // If the array cannot grow, that router's records are destroyed and skipped; the
                // earlier records remain.
                for (uint32_t i = 0; i < n; ++i) KxDestroyItemRecord(&got[i]);
                CoTaskMemFree(got);
                continue;
            }
            *records = static_cast<KxItemRecord*>(grown);
            // The records are moved byte for byte, so their contents now belong to the joined
            // array; only the router's array itself is freed.
            std::memcpy(static_cast<void*>(*records + *count), got, sizeof(KxItemRecord) * n);
            *count += n;
        }
        CoTaskMemFree(got);
    }
    return *count ? S_OK : S_FALSE;
}

HRESULT CkxItemUI::RoutedQuery(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f,
                               uint32_t* out) {
    if (!out) return E_POINTER;
    *out = 0;
    HRESULT hr = S_FALSE;
    for (IkxItemUI* router : CkxRouter<IkxItemUI>::GetRouters())
        if ((hr = router->RoutedQuery(a, b, c, d, e, f, out)) == S_OK) break;
    return hr;
}

// ---------------------------------------------------------------------------------------
// Host events, keys, deletion, help

HRESULT CkxItemUI::OnHostEvent(uint32_t kind, uint32_t value) {
    using Handler = void (CkxItemUI::*)(uint32_t);
    // Handlers indexed by event kind; kind 6 has no slot here because it is answered by
    // AcceptHostEventKind6.
    static const Handler kHandlers[] = {&CkxItemUI::OnHostEventKind0, &CkxItemUI::OnHostEventKind1,
                                        &CkxItemUI::OnHostEventKind2, &CkxItemUI::OnHostEventKind3,
                                        &CkxItemUI::OnHostEventKind4, &CkxItemUI::OnHostEventKind5,
                                        nullptr,                      &CkxItemUI::OnHostEventKind7,
                                        &CkxItemUI::OnHostEventKind8};
    if (kind == 6) return AcceptHostEventKind6(value) ? S_OK : E_FAIL;
    // Example: kind 4 calls OnHostEventKind4, while any kind of 9 or above answers S_FALSE and
    // calls nothing.
    if (kind >= sizeof kHandlers / sizeof kHandlers[0]) return S_FALSE;
    (this->*kHandlers[kind])(value);
    return S_OK;
}

// Items that handle keys answer S_FALSE, so their keys go on to the routers.
HRESULT CkxItemUI::OnKeyEx(uint32_t, uint32_t, uint32_t) { return HandlesKeys() ? S_FALSE : E_NOTIMPL; }

HRESULT CkxItemUI::OnKey(uint32_t message, uint32_t key, uint32_t value) {
    HRESULT hr = S_FALSE;
    // Delete deletes the item only on WM_KEYDOWN and only when the item's flags allow it.
    if (message == WM_KEYDOWN && key == VK_DELETE && (m_flags & KX_ITEM_DELETE_KEY)) {
        hr = DeleteItem(false);
    } else if (HandlesKeys()) {
        // Shift gives 1 and Control gives 2, since GetKeyState is negative while a key is down;
        // both held gives 3.
        uint32_t modifiers = (GetKeyState(VK_SHIFT) < 0 ? 1u : 0u) | (GetKeyState(VK_CONTROL) < 0 ? 2u : 0u);
        hr = OnKeyEx(message, key, modifiers);
    }
    // Routers see the key only while the answer is still S_FALSE.
    for (IkxItemUI* router : CkxRouter<IkxItemUI>::GetRouters()) {
        if (hr != S_FALSE) break;
        hr = router->OnKey(message, key, value);
    }
    return hr;
}

HRESULT CkxItemUI::Delete(uint32_t value) { return DeleteItem(value != 0); }

HRESULT CkxItemUI::DeleteItem(bool) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    HRESULT hr = S_OK;
    // If the item sits on a board, its object is first removed from the references of the board's
    // object.
    if (IkxItemUI* board = FindBoardObject(0)) {
        IUnknown* boardUnknown = nullptr;
        IkxsObject* boardObject = nullptr;
        if (SUCCEEDED(board->GetParent(&boardUnknown)) && boardUnknown) {
            boardUnknown->QueryInterface(IID_IkxsObject, reinterpret_cast<void**>(&boardObject));
            boardUnknown->Release();
        }
        if (boardObject && m_object) {
            IkxsObjectPtr parent(boardObject), self;
            self.Attach(m_object);
            boardObject = nullptr;
            // A failed removal releases the board and fails the delete before anything else is
            // changed; the board's commit result is not checked.
            if (FAILED(RemoveReferences(parent, self, false, false))) {
                board->Release();
                return E_FAIL;
            }
            parent.get()->Commit(nullptr);
        }
        if (boardObject) boardObject->Release();
        board->Release();
    }
    // The object's tree is then removed from the configuration; a failure discards every pending
    // change.
    if (m_configuration && m_object) {
        IkxsObjectPtr self;
        self.Attach(m_object);
        hr = RemoveObjectTree(m_configuration, self, false);
        if (FAILED(hr)) {
            m_configuration.get()->DiscardChanges();
            return hr;
        }
        return m_configuration.get()->CommitChanges(0, 0);
    }
    // An item with neither a configuration nor an object is removed through the host object by its
    // record.
    if (!m_configuration && !m_object) {
        IkxHostObject* host = nullptr;
        IUnknown* held = CkxProvider::GetHostObject();
        if (!held || FAILED(held->QueryInterface(IID_IkxHostObject, reinterpret_cast<void**>(&host))) || !host)
            return E_FAIL;
        HRESULT removed = host->RemoveNode(&m_record.get());
        host->Release();
        if (FAILED(removed)) return removed;
    }
    return hr;
}

HRESULT CkxItemUI::GetHelpInfo(uint32_t kind, BSTR* text, uint32_t* number) {
    if (!text || !number) return E_POINTER;
    *text = nullptr;
    const std::string* path = nullptr;
    uint32_t value = 0;
    switch (kind) {
        // Kinds 0 and 1 use the stored help paths; kind 3 uses this plug-in's module file with the
        // module resource.
        case 0: path = &m_helpPath; value = m_helpNumber; break;
        case 1: path = &m_helpPath2; value = m_helpNumber2; break;
        case 3:
            if (m_moduleResource == 0) return S_FALSE;
            if (m_modulePath.empty()) {
                char buffer[4096] = {};
                // The module holding a function of this file, which is this plug-in; its path is
                // read once and then kept.
                DWORD n = GetModuleFileNameA(plat::module_of(reinterpret_cast<const void*>(&kx_count_children)),
                                             buffer, sizeof buffer);
                if (n > 0 && n < sizeof buffer) m_modulePath.assign(buffer, n);
            }
            path = &m_modulePath;
            value = m_moduleResource;
            break;
        // Kind 2 and any kind above 3 are rejected.
        default: return E_INVALIDARG;
    }
    // An empty path answers S_FALSE and leaves *number unchanged.
    if (path->empty()) return S_FALSE;
    BSTR copy = kx_bstr(*path);
    if (!copy) return E_OUTOFMEMORY;
    *text = copy;
    *number = value;
    return S_OK;
}

char* CkxItemUI::GetModuleHelpPath() {
    // A one-byte buffer from new[] holding only the terminator; null when the allocation fails.
    char* empty = new (std::nothrow) char[1];
    if (empty) empty[0] = '\0';
    return empty;
}

// ---------------------------------------------------------------------------------------
// Views

HRESULT CkxItemUI::CreateViews(uint32_t, std::vector<IkxItemView*>&) { return S_OK; }

HRESULT CkxItemUI::GetViews(uint32_t value, IkxItemView*** views, uint32_t* count) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!views || !count) return E_POINTER;
    std::vector<IkxItemView*> list;
    HRESULT hr;
    try {
        // reserve can throw; every view already collected is released before failing.
        list.reserve(10);
        hr = CreateViews(value, list);
    } catch (const std::bad_alloc&) {
        for (IkxItemView* v : list) v->Release();
        return E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        for (IkxItemView* v : list) v->Release();
        return hr;
    }
    // At least one slot is always allocated, so an empty list still returns a valid array with
    // *count 0.
    auto* array = static_cast<IkxItemView**>(CoTaskMemAlloc(sizeof(IkxItemView*) * (list.empty() ? 1 : list.size())));
    if (!array) {
        for (IkxItemView* v : list) v->Release();
        return E_OUTOFMEMORY;
    }
    std::copy(list.begin(), list.end(), array);
    *views = array;
    *count = static_cast<uint32_t>(list.size());
    // Passes on the success code from CreateViews, which may be S_FALSE.
    return hr;
}

// ---------------------------------------------------------------------------------------
// Fixed answers of the unnamed methods

HRESULT CkxItemUI::Unnamed27(uint32_t* first, uint32_t* second) {
    // Fixed answers: every output given is set to 0 and the result is S_FALSE.
    if (first) *first = 0;
    if (second) *second = 0;
    return S_FALSE;
}
HRESULT CkxItemUI::Unnamed28(uint32_t* first, uint32_t* second) { return Unnamed27(first, second); }
HRESULT CkxItemUI::Unnamed32(uint32_t* out) {
    if (out) *out = 0;
    return S_FALSE;
}
HRESULT CkxItemUI::Unnamed33(uint32_t* out) { return Unnamed32(out); }
HRESULT CkxItemUI::Unnamed39(uint32_t* out) { return Unnamed32(out); }
HRESULT CkxItemUI::GetBindingValue(uint32_t* out) { return Unnamed32(out); }

// ---------------------------------------------------------------------------------------
// Clipboard and drag data

CLIPFORMAT CkxItemUI::OwnFormat() {
    // Registered on the first call and kept in a static; registering a name again gives the same
    // identifier.
    static const CLIPFORMAT f = static_cast<CLIPFORMAT>(RegisterClipboardFormatA(KX_FORMAT_OWN));
    return f;
}
CLIPFORMAT CkxItemUI::SorvintaFormat() {
    static const CLIPFORMAT f = static_cast<CLIPFORMAT>(RegisterClipboardFormatA(KX_FORMAT_SORVINTA));
    return f;
}
CLIPFORMAT CkxItemUI::OpcFormat() {
    static const CLIPFORMAT f = static_cast<CLIPFORMAT>(RegisterClipboardFormatA(KX_FORMAT_OPC));
    return f;
}

std::vector<CLIPFORMAT> CkxItemUI::OfferedFormats() {
    // Order of preference: the item's own format first, then the two optional formats, then
    // Unicode and ANSI text.
    std::vector<CLIPFORMAT> formats{OwnFormat()};
    if (OffersSorvinta()) formats.push_back(SorvintaFormat());
    if (OffersOpc()) formats.push_back(OpcFormat());
    formats.push_back(CF_UNICODETEXT);
    formats.push_back(CF_TEXT);
    return formats;
}

HRESULT CkxItemUI::EnumFormats(uint32_t direction, IEnumFORMATETC** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Only formats for getting data are listed.
    if (direction != DATADIR_GET) return E_FAIL;
    ATL::CComObject<CkxFormatEnum>* e = nullptr;
    // The enumerator starts with no reference; on an allocation failure it is deleted directly,
    // and otherwise AddRef gives the caller the only reference.
    if (FAILED(ATL::CComObject<CkxFormatEnum>::CreateInstance(&e)) || !e) return E_OUTOFMEMORY;
    try {
        e->Set(OfferedFormats());
    } catch (const std::bad_alloc&) {
        delete e;
        return E_OUTOFMEMORY;
    }
    e->AddRef();
    *out = e;
    return S_OK;
}

HRESULT CkxItemUI::QueryGetData(FORMATETC* format) {
    if (!format) return E_POINTER;
    for (CLIPFORMAT f : OfferedFormats())
        if (f == format->cfFormat) return S_OK;
    // A format not in the offered list answers E_UNEXPECTED.
    return E_UNEXPECTED;
}

HRESULT CkxItemUI::GetData(FORMATETC* format, STGMEDIUM* medium) {
    if (!format || !medium) return E_POINTER;
    const CLIPFORMAT f = format->cfFormat;
    if (f == OwnFormat()) return GetOwnData(format, medium);
    if (f == CF_UNICODETEXT) return GetUnicodeTextData(format, medium);
    if (f == CF_TEXT) return GetTextData(format, medium);
    // The optional formats are served only while the item offers them.
    if (f == SorvintaFormat() && OffersSorvinta()) return GetSorvintaData(format, medium);
    if (f == OpcFormat() && OffersOpc()) return GetOpcData(format, medium);
    return E_UNEXPECTED;
}

void CkxItemUI::ClearMedium(STGMEDIUM* medium) {
    // Clears the medium first, so a failed fill never leaves stale fields behind.
    medium->tymed = TYMED_NULL;
    medium->hGlobal = nullptr;
    medium->pUnkForRelease = nullptr;
}

HRESULT CkxItemUI::FillMedium(STGMEDIUM* medium, const void* data, size_t size) {
    ClearMedium(medium);
    // GHND allocates moveable memory that is already zeroed.
    HGLOBAL block = GlobalAlloc(GHND, size);
    if (!block) return E_FAIL;
    void* p = GlobalLock(block);
    if (!p) {
        GlobalFree(block);
        return E_FAIL;
    }
    std::memcpy(p, data, size);
    GlobalUnlock(block);
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = block;
    return S_OK;
}

// The item's own format carries just the 16-byte item GUID.
HRESULT CkxItemUI::GetOwnData(FORMATETC*, STGMEDIUM* medium) { return FillMedium(medium, &m_itemGuid, sizeof(GUID)); }

HRESULT CkxItemUI::GetUnicodeTextData(FORMATETC*, STGMEDIUM* medium) {
    ClearMedium(medium);
    BSTR text = nullptr;
    HRESULT hr = GetText(&text);
    if (FAILED(hr)) return hr;
    if (!text) return E_FAIL;
    // One extra character is copied for the terminating zero.
    hr = FillMedium(medium, text, (size_t(SysStringLen(text)) + 1) * sizeof(OLECHAR));
    SysFreeString(text);
    return hr;
}

HRESULT CkxItemUI::GetTextData(FORMATETC*, STGMEDIUM* medium) {
    ClearMedium(medium);
    BSTR text = nullptr;
    HRESULT hr = GetText(&text);
    if (FAILED(hr)) return hr;
    if (!text) return E_FAIL;
    std::string narrow = plat::utf16_to_utf8(std::u16string_view(text, SysStringLen(text)));
    SysFreeString(text);
    // The text is converted to UTF-8 and copied with its terminating zero byte.
    return FillMedium(medium, narrow.c_str(), narrow.size() + 1);
}

HRESULT CkxItemUI::GetSorvintaData(FORMATETC*, STGMEDIUM* medium) {
    return WideTextData(medium, &CkxItemUI::GetSorvintaText);
}

HRESULT CkxItemUI::GetOpcData(FORMATETC*, STGMEDIUM* medium) { return WideTextData(medium, &CkxItemUI::GetOpcText); }

HRESULT CkxItemUI::WideTextData(STGMEDIUM* medium, bool (CkxItemUI::*text)(std::string&)) {
    ClearMedium(medium);
    std::string narrow;
    // A text getter that answers false fails with E_FAIL; otherwise its UTF-8 text goes out as
    // UTF-16 with a terminating zero.
    if (!(this->*text)(narrow)) return E_FAIL;
    std::u16string wide = plat::utf8_to_utf16(narrow);
    return FillMedium(medium, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
}
