// Media and format enumerators of data transfer.
#include <cstring>
#include <vector>

#include "com/object.h"
#include "com/ole.h"
#include "enumerator.h"

namespace plat::com {
namespace {

// A copy of a target device in task memory; null for none or when memory runs out.
HRESULT copy_target_device(const DVTARGETDEVICE* from, DVTARGETDEVICE*& to) {
    // The output is set to null first, so the caller sees null whenever no copy is made, including
    // after an allocation failure.
    to = nullptr;
    if (!from) return S_OK;
    // The size comes from tdSize, so the copy covers the whole block that the source says it
    // spans, not only the fixed fields.
    to = static_cast<DVTARGETDEVICE*>(CoTaskMemAlloc(from->tdSize));
    if (!to) return E_OUTOFMEMORY;
    std::memcpy(to, from, from->tdSize);
    return S_OK;
}

// Formats with their target devices copied.
struct FormatItems {
    using Held = FORMATETC;
    using Item = FORMATETC;
    // The struct is copied first, then ptd is replaced with a task-memory copy this holder owns;
    // drop frees that copy.
    static HRESULT hold(const Held& from, Held& to) {
        to = from;
        return copy_target_device(from.ptd, to.ptd);
    }
    static void drop(Held& h) {
        CoTaskMemFree(h.ptd);
        h.ptd = nullptr;
    }
    // The copy is built in a local first, so the caller's item is written only when the device
    // copy succeeds.
    static HRESULT hand_out(const Held& h, Item& to) {
        FORMATETC f = h;
        HRESULT hr = copy_target_device(h.ptd, f.ptd);
        if (SUCCEEDED(hr)) to = f;
        return hr;
    }
    // Frees the device copy that hand_out gave the caller, so Next can undo a batch that fails
    // partway through.
    static void take_back(Item& i) { drop(i); }
};

}  // namespace
}  // namespace plat::com

// When pUnkForRelease is set, that object owns the data and releasing it is the whole job;
// otherwise the handle is freed according to tymed.
void ReleaseStgMedium(LPSTGMEDIUM medium) {
    if (!medium) return;
    if (medium->pUnkForRelease) {
        medium->pUnkForRelease->Release();
    } else {
        switch (medium->tymed) {
        case TYMED_HGLOBAL:
            if (medium->hGlobal) GlobalFree(medium->hGlobal);
            break;
        case TYMED_FILE: CoTaskMemFree(medium->lpszFileName); break;
        case TYMED_ISTREAM:
            if (medium->pstm) medium->pstm->Release();
            break;
        case TYMED_ISTORAGE:
            if (medium->pstg) medium->pstg->Release();
            break;
        default: break;  // GDI handles belong to the drawing layer
        }
    }
    // The medium is left empty, so releasing it a second time does nothing.
    medium->tymed = TYMED_NULL;
    medium->hGlobal = nullptr;
    medium->pUnkForRelease = nullptr;
}

// The caller's array is only read; the enumerator keeps its own copies, and target devices are
// duplicated through FormatItems.
HRESULT CreateFormatEnumerator(UINT count, FORMATETC* formats, IEnumFORMATETC** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!formats && count) return E_INVALIDARG;
    std::vector<FORMATETC> items;
    try {
        items.assign(formats, formats + count);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return plat::com::CopyEnum<IEnumFORMATETC, plat::com::FormatItems>::create(items, 0, out);
}
