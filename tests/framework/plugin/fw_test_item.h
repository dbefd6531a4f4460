// A small item for the framework's tests: it keeps what the item-type records give it
// (record, parent, binding) and answers the explorer's other questions with defaults.
#pragma once

#include "kxprovider.h"

namespace kxfwtest {

// An item that keeps what the records give it; every other method answers S_FALSE.
class CFwTestItem : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public IkxItemUI3 {
public:
    // QueryInterface for IkxItemUI or IkxItemUI2 is answered through the IkxItemUI3 base, so all
    // three interfaces hand out one pointer and one vtable.
    BEGIN_COM_MAP(CFwTestItem)
    COM_INTERFACE_ENTRY2(IkxItemUI, IkxItemUI3)
    COM_INTERFACE_ENTRY2(IkxItemUI2, IkxItemUI3)
    COM_INTERFACE_ENTRY(IkxItemUI3)
    END_COM_MAP()

    ~CFwTestItem() {
        // Runs first, so a lookup can no longer find this item once it is being torn down; the
        // tests show an item released without Detach is no longer found afterwards.
        KxForgetItem(this);
        // Gives back the references that Attach took; either pointer is still null if Attach never
        // ran or was passed null.
        if (object_) object_->Release();
        if (configuration_) configuration_->Release();
    }

    // The item keeps its own copy of the record, so the caller may free its record afterwards; the
    // result of the copy is passed straight back.
    HRESULT SetItemRecord(const KxItemRecord& record) { return record_.CopyFrom(record); }
    // Only stored; nothing in this class calls through it.
    void SetParentItem(IkxItemUI* parent) { parent_ = parent; }
    // The host site and provider arguments are ignored. `itemGuid` is read without a check, so it
    // must not be null.
    HRESULT Attach(const GUID* itemGuid, IkxsObject* object, IkxsConfiguration* configuration, IkxHostSite*,
                   CkxProvider*) {
        guid_ = *itemGuid;
        // The assignment is the condition: the reference is taken only when a non-null object was
        // given, matching the null checks in the destructor.
        if ((object_ = object)) object_->AddRef();
        if ((configuration_ = configuration)) configuration_->AddRef();
        return S_OK;
    }
    const GUID& guid() const { return guid_; }

    HRESULT STDMETHODCALLTYPE GetName(BSTR* out) override {
        if (!out) return E_POINTER;
        if (!object_) return S_FALSE;
        LPOLESTR text = nullptr;
        HRESULT hr = object_->GetString(KXS_PROP_NAME, &text);
        // The task-memory string is turned into a BSTR that the caller owns. The next line frees
        // the original whether or not the call succeeded, and freeing null does nothing.
        if (SUCCEEDED(hr)) *out = SysAllocString(text);
        CoTaskMemFree(text);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE SetName(LPCOLESTR) override { return S_FALSE; }
    // Fails with the output cleared, so a caller never reads a stale handle.
    HRESULT STDMETHODCALLTYPE GetIcon(uint32_t, HICON* out) override {
        if (out) *out = nullptr;
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE GetItemGuid(GUID* out) override {
        if (!out) return E_POINTER;
        *out = guid_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRoutedChildren(uint32_t, uint32_t*, KxItemRecord**) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE RoutedQuery(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                          uint32_t*) override {
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC*, STGMEDIUM*) override { return E_UNEXPECTED; }
    HRESULT STDMETHODCALLTYPE EnumFormats(uint32_t, IEnumFORMATETC**) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC*) override { return E_UNEXPECTED; }
    HRESULT STDMETHODCALLTYPE Exec(GUID, uint32_t) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE BuildPopupMenu(uint32_t, IUnknown*) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE BuildMenu(uint32_t, IUnknown*) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE BuildStatusbar(uint32_t, IUnknown*) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE BuildToolbar(uint32_t, IUnknown*) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE GetFlags(uint32_t* out) override {
        if (!out) return E_POINTER;
        *out = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetFlags(uint32_t) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnHostEvent(uint32_t, uint32_t) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE OnKey(uint32_t, uint32_t, uint32_t) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE GetHelpInfo(uint32_t, BSTR*, uint32_t*) override { return E_INVALIDARG; }
    HRESULT STDMETHODCALLTYPE QueryStatus(KxCommandState*) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Unnamed24(uint32_t) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Delete(uint32_t) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE GetParent(IUnknown**) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE Unnamed27(uint32_t*, uint32_t*) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Unnamed28(uint32_t*, uint32_t*) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Unnamed29(uint32_t, uint32_t, uint32_t) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE GetViews(uint32_t, IkxItemView***, uint32_t*) override { return S_FALSE; }
    // Hands out a separate copy of the stored record, which the caller must destroy.
    HRESULT STDMETHODCALLTYPE GetItemRecord(KxItemRecord* out) override { return KxCopyItemRecord(out, &record_.get()); }
    HRESULT STDMETHODCALLTYPE Unnamed32(uint32_t*) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Unnamed33(uint32_t*) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Unnamed34(uint32_t) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Unnamed35(uint32_t, uint32_t) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Unnamed36(uint32_t, uint32_t) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Unnamed37(uint32_t) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Unnamed38(uint32_t, uint32_t) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Unnamed39(uint32_t*) override { return S_FALSE; }
    // Removes this item's entry from the registry under its record. The tests show that afterwards
    // the registry holds one item fewer and a lookup by the object id finds nothing.
    HRESULT STDMETHODCALLTYPE Detach() override {
        KxUnregisterItem(record_.get(), this);
        return S_OK;
    }

private:
    CkxItemRecord record_;
    GUID guid_{};
    // The destructor releases this reference, and so does the one below.
    IkxsObject* object_ = nullptr;
    IkxsConfiguration* configuration_ = nullptr;
    IkxItemUI* parent_ = nullptr;  // no reference
};

}  // namespace kxfwtest
