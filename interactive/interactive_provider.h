// The interactive plug-in's provider, its item-type table and its root item.
#pragma once

#include <vector>

#include "kxitem.h"
#include "kxitemmap.h"

// {1168E179-C9B4-4377-8990-F32EEA997004}
QV_DEFINE_GUID(CLSID_QVMCInteractiveProvider, 0x1168E179, 0xC9B4, 0x4377, 0x89, 0x90, 0xF3, 0x2E, 0xEA, 0x99, 0x70,
               0x04);

class CQVMCInteractiveProvider : public CkxProvider {
public:
    KX_DECLARE_ITEM_MAP(CQVMCInteractiveProvider, CLSID_QVMCInteractiveProvider)

    // The seven records: the root, then a local and a remote record for each tree item.
    static void RegisterItemTypes(CkxItemMap<CQVMCInteractiveProvider>& map);

    // Puts `site` (its reference taken over) in place of the explorer's host site and hands
    // back the one it replaces, with its reference: how tests watch the item notifications.
    IkxHostSite* ExchangeHostSite(IkxHostSite* site);
};

// A child-type creation record of the root item: the type it was made for.
struct InteractiveChildRecord {
    GUID type;
};

// The provider's root item. Its command table is empty; its child-type list is the
// module's, which is empty.
class CQVMCInteractiveProviderItem : public CkxProviderItem {
public:
    // Appends the module's child-type records to `records`: nothing. Returns 0.
    virtual HRESULT ListChildTypes(std::vector<const InteractiveChildRecord*>& records);
    // Makes a creation record for `type` into *record and sets *second to 0; E_OUTOFMEMORY
    // when it cannot be allocated, E_POINTER for a null output.
    virtual HRESULT MakeChildRecord(const GUID& type, InteractiveChildRecord** record, uint32_t* second);
    // Deletes the record and answers E_NOTIMPL.
    virtual HRESULT FreeChildRecord(InteractiveChildRecord* record);
};
