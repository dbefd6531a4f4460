/*
 * Fills the explorer's item map for the plug-in: one root record bound to the provider's class
 * identifier, then a local and a remote record for each of the three tree items. The root item's
 * child-type hooks list nothing and make and free single-field records. ExchangeHostSite swaps the
 * stored site pointer.
 */
#include "interactive_provider.h"

#include <new>

#include "explorer/kxs.h"
#include "items/interactive_items.h"

namespace {

template <class I>
using InteractiveRecord = CkxpItemUIInfoT<I, CQVMCInteractiveProvider>;

// A tree item's two records: objects of the local machine (no machine name), then those
// of a remote machine. Both bind the item to its configuration object.
template <class I>
void AddInteractiveItemType(CkxItemMap<CQVMCInteractiveProvider>& map, const GUID& type) {
    // The local record has no machine test and matches names exactly; the remote record tests with
    // IsRemoteMachine and keeps the default name mode.
    auto* local = new InteractiveRecord<I>(true, GUID_NULL, GUID_NULL, nullptr, nullptr);
    local->nameMode = KX_NAME_EQUAL;
    local->needsHostItem = true;
    map.Add(type, local);
    auto* remote =
        new InteractiveRecord<I>(true, GUID_NULL, GUID_NULL, nullptr, &CQVMCInteractiveProvider::IsRemoteMachine);
    remote->needsHostItem = true;
    map.Add(type, remote);
}

}  // namespace

void CQVMCInteractiveProvider::RegisterItemTypes(CkxItemMap<CQVMCInteractiveProvider>& map) {
    map.Add(KX_ITEM_PROVIDER_ROOT, new InteractiveRecord<CQVMCInteractiveProviderItem>(
                                       true, GUID_NULL, CLSID_QVMCInteractiveProvider, nullptr, nullptr));
    AddInteractiveItemType<CMainInteractive>(map, KX_ITEM_INTERACTIVE_FOLDER);
    AddInteractiveItemType<CPerAxisInteractive>(map, KX_ITEM_PER_AXIS);
    AddInteractiveItemType<C2DInteractive>(map, KX_ITEM_VECTOR_SPACE);
}

IkxHostSite* CQVMCInteractiveProvider::ExchangeHostSite(IkxHostSite* site) {
    // A plain pointer swap; no reference is added or released here.
    IkxHostSite* previous = m_site;
    m_site = site;
    return previous;
}

HRESULT CQVMCInteractiveProviderItem::ListChildTypes(std::vector<const InteractiveChildRecord*>&) { return S_OK; }

HRESULT CQVMCInteractiveProviderItem::MakeChildRecord(const GUID& type, InteractiveChildRecord** record,
                                                      uint32_t* second) {
    if (!record || !second) return E_POINTER;
    *record = new (std::nothrow) InteractiveChildRecord{type};
    if (!*record) return E_OUTOFMEMORY;
    *second = 0;
    return S_OK;
}

HRESULT CQVMCInteractiveProviderItem::FreeChildRecord(InteractiveChildRecord* record) {
    // The record is deleted even though the result reports E_NOTIMPL.
    delete record;
    return E_NOTIMPL;
}
