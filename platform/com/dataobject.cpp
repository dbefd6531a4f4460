// Media and format enumerators of data transfer.
#include <cstring>
#include <vector>

#include "com/object.h"
#include "com/ole.h"

namespace plat::com {
namespace {

// A copy of a target device in task memory; null for none or when memory runs out.
HRESULT copy_target_device(const DVTARGETDEVICE* from, DVTARGETDEVICE*& to) {
    to = nullptr;
    if (!from) return S_OK;
    to = static_cast<DVTARGETDEVICE*>(CoTaskMemAlloc(from->tdSize));
    if (!to) return E_OUTOFMEMORY;
    std::memcpy(to, from, from->tdSize);
    return S_OK;
}

void free_formats(std::vector<FORMATETC>& formats) {
    for (FORMATETC& f : formats) CoTaskMemFree(f.ptd);
    formats.clear();
}

// Copies `count` formats with their target devices; on failure nothing is kept.
HRESULT copy_formats(const FORMATETC* from, std::size_t count, std::vector<FORMATETC>& to) {
    if (!allocation_allowed()) return E_OUTOFMEMORY;
    try {
        to.assign(from, from + count);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    for (FORMATETC& f : to) f.ptd = nullptr;
    for (std::size_t i = 0; i < count; ++i)
        if (FAILED(copy_target_device(from[i].ptd, to[i].ptd))) {
            free_formats(to);
            return E_OUTOFMEMORY;
        }
    return S_OK;
}

class FormatEnum final : public Object<IEnumFORMATETC> {
public:
    ~FormatEnum() override { free_formats(formats_); }
    HRESULT init(const FORMATETC* formats, std::size_t count) { return copy_formats(formats, count, formats_); }

    HRESULT STDMETHODCALLTYPE Next(ULONG count, FORMATETC* items, ULONG* fetched) override {
        if (fetched) *fetched = 0;
        if (!items) return E_POINTER;
        if (count > 1 && !fetched) return E_INVALIDARG;
        ULONG n = 0;
        while (n < count && next_ < formats_.size()) {
            FORMATETC f = formats_[next_];
            if (FAILED(copy_target_device(formats_[next_].ptd, f.ptd))) {
                for (ULONG k = 0; k < n; ++k) {
                    CoTaskMemFree(items[k].ptd);
                    items[k].ptd = nullptr;
                }
                next_ -= n;
                return E_OUTOFMEMORY;
            }
            items[n++] = f;
            ++next_;
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        std::size_t left = formats_.size() - next_;
        next_ += count < left ? count : left;
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        next_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumFORMATETC** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        auto* copy = make_object<FormatEnum>();
        if (!copy) return E_OUTOFMEMORY;
        if (FAILED(copy->init(formats_.data(), formats_.size()))) {
            copy->Release();
            return E_OUTOFMEMORY;
        }
        copy->next_ = next_;
        *out = copy;
        return S_OK;
    }

private:
    std::vector<FORMATETC> formats_;
    std::size_t next_ = 0;
};

}  // namespace
}  // namespace plat::com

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
    medium->tymed = TYMED_NULL;
    medium->hGlobal = nullptr;
    medium->pUnkForRelease = nullptr;
}

HRESULT CreateFormatEnumerator(UINT count, FORMATETC* formats, IEnumFORMATETC** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!formats && count) return E_INVALIDARG;
    auto* e = plat::com::make_object<plat::com::FormatEnum>();
    if (!e) return E_OUTOFMEMORY;
    if (FAILED(e->init(formats, count))) {
        e->Release();
        return E_OUTOFMEMORY;
    }
    *out = e;
    return S_OK;
}
