// Safe arrays: a header with the bounds, the element type kept in front of it, and the
// elements in task memory, the first index varying fastest.
#include <cstring>
#include <limits>

#include "com/automation.h"
#include "com/testing.h"

namespace plat::com {
namespace {

// Bytes in front of the header that keep the element type.
constexpr std::size_t kArrayTypePrefix = 16;

// Bytes one element takes for each element type the array accepts. Strings and interfaces take a
// pointer's size and VT_VARIANT a whole VARIANT. Any other type gives 0, and SafeArrayCreate turns
// that 0 into a null result.
std::size_t element_size(VARTYPE vt) {
    switch (vt) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR: return 4;
    case VT_R8:
    case VT_CY:
    case VT_DATE: return 8;
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH: return sizeof(void*);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
    }
}

// The element type lives in the 16 bytes just before the header. This works only for headers that
// SafeArrayCreate placed at that offset inside its own block.
VARTYPE& type_of(SAFEARRAY* a) {
    return *reinterpret_cast<VARTYPE*>(reinterpret_cast<unsigned char*>(a) - kArrayTypePrefix);
}

// Bounds of dimension `dim` counted from 1, first dimension first.
SAFEARRAYBOUND& bound_of(SAFEARRAY* a, UINT dim) { return a->rgsabound[a->cDims - dim]; }

// Product of every dimension's element count. It is 0 as soon as any dimension is empty.
std::size_t element_count(SAFEARRAY* a) {
    std::size_t n = 1;
    for (UINT d = 1; d <= a->cDims; ++d) n *= bound_of(a, d).cElements;
    return n;
}

// Frees what one element owns and leaves it zeroed.
void release_element(VARTYPE vt, void* e) {
    // Strings are freed, interfaces released and variants cleared; numeric types own nothing. The
    // memset afterwards zeroes the slot, which is the state copy_element expects for its target.
    switch (vt) {
    case VT_BSTR: SysFreeString(*static_cast<BSTR*>(e)); break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
        if (auto* u = *static_cast<IUnknown**>(e)) u->Release();
        break;
    case VT_VARIANT: VariantClear(static_cast<VARIANT*>(e)); break;
    default: break;
    }
    std::memset(e, 0, element_size(vt));
}

// Copies one element into zeroed storage.
HRESULT copy_element(VARTYPE vt, const void* from, void* to) {
    switch (vt) {
    case VT_BSTR: {
        BSTR s = *static_cast<const BSTR*>(from);
        // A null string stays null: the target is already zeroed, so nothing needs writing.
        if (!s) return S_OK;
        BSTR copy = SysAllocStringLen(s, SysStringLen(s));
        if (!copy) return E_OUTOFMEMORY;
        *static_cast<BSTR*>(to) = copy;
        return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH:
        // AddRef before the pointer is copied, so the source and the copy each hold their own
        // reference.
        if (auto* u = *static_cast<IUnknown* const*>(from)) u->AddRef();
        std::memcpy(to, from, sizeof(void*));
        return S_OK;
    case VT_VARIANT: return VariantCopy(static_cast<VARIANT*>(to), static_cast<const VARIANT*>(from));
    default: std::memcpy(to, from, element_size(vt)); return S_OK;
    }
}

// Turns indices (first dimension first) into a byte offset, with the first index varying fastest.
// Each index is checked in 64-bit arithmetic so that a bound near the LONG limits cannot wrap.
// Example: dimensions {3 from 0} and {4 from 1} with indices {2, 3} give at = 2*1 + (3-1)*3 = 8,
// so the offset is 8*cbElements.
HRESULT offset_of(SAFEARRAY* a, const LONG* indices, std::size_t& offset) {
    if (!a || !indices) return E_INVALIDARG;
    std::size_t at = 0, stride = 1;
    for (UINT d = 1; d <= a->cDims; ++d) {
        const SAFEARRAYBOUND& b = bound_of(a, d);
        std::int64_t i = std::int64_t{indices[d - 1]} - b.lLbound;
        if (i < 0 || i >= std::int64_t{b.cElements}) return DISP_E_BADINDEX;
        at += static_cast<std::size_t>(i) * stride;
        stride *= b.cElements;
    }
    offset = at * a->cbElements;
    return S_OK;
}

// Every array records that it carries a type. Arrays of owning types also get the flag for that
// type.
USHORT features_of(VARTYPE vt) {
    switch (vt) {
    case VT_BSTR: return FADF_HAVEVARTYPE | FADF_BSTR;
    case VT_UNKNOWN: return FADF_HAVEVARTYPE | FADF_UNKNOWN;
    case VT_DISPATCH: return FADF_HAVEVARTYPE | FADF_DISPATCH;
    case VT_VARIANT: return FADF_HAVEVARTYPE | FADF_VARIANT;
    default: return FADF_HAVEVARTYPE;
    }
}

}  // namespace
}  // namespace plat::com

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds) {
    std::size_t size = plat::com::element_size(vt);
    // Refuses an unsupported type, zero dimensions, or more than 64 dimensions. SafeArrayCopy's
    // bounds buffer holds exactly 64.
    if (!size || dims == 0 || dims > 64 || !bounds) return nullptr;
    std::size_t count = 1;
    for (UINT d = 0; d < dims; ++d) {
        // Checks, before multiplying, that count*cElements*size still fits in size_t. An empty
        // dimension skips the check because it makes the total 0.
        if (bounds[d].cElements && count > std::numeric_limits<std::size_t>::max() / size / bounds[d].cElements)
            return nullptr;
        count *= bounds[d].cElements;
    }
    // SAFEARRAY already holds one bound, so only dims-1 more are added after the type prefix.
    std::size_t header = plat::com::kArrayTypePrefix + sizeof(SAFEARRAY) + (dims - 1) * sizeof(SAFEARRAYBOUND);
    auto* block = static_cast<unsigned char*>(CoTaskMemAlloc(header));
    if (!block) return nullptr;
    // Zeroing the header leaves cLocks at 0 and pvData null.
    std::memset(block, 0, header);
    auto* a = reinterpret_cast<SAFEARRAY*>(block + plat::com::kArrayTypePrefix);
    a->cDims = static_cast<USHORT>(dims);
    a->fFeatures = plat::com::features_of(vt);
    a->cbElements = static_cast<ULONG>(size);
    plat::com::type_of(a) = vt;
    // bound_of stores dimensions in reverse, so bounds[0] lands in the last rgsabound slot.
    for (UINT d = 1; d <= dims; ++d) plat::com::bound_of(a, d) = bounds[d - 1];
    // An empty array keeps pvData null. Destroy and Copy check pvData before walking elements.
    if (count) {
        a->pvData = CoTaskMemAlloc(count * size);
        if (!a->pvData) {
            CoTaskMemFree(block);
            return nullptr;
        }
        // Zeroed elements are null strings, null interfaces and VT_EMPTY variants, which both
        // release_element and copy_element accept.
        std::memset(a->pvData, 0, count * size);
    }
    return a;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lower, ULONG count) {
    SAFEARRAYBOUND b{count, lower};
    return SafeArrayCreate(vt, 1, &b);
}

// A null array counts as destroyed. A locked array is refused and left intact.
HRESULT SafeArrayDestroy(SAFEARRAY* a) {
    if (!a) return S_OK;
    if (a->cLocks) return DISP_E_ARRAYISLOCKED;
    VARTYPE vt = plat::com::type_of(a);
    if (a->pvData) {
        std::size_t n = plat::com::element_count(a);
        for (std::size_t i = 0; i < n; ++i)
            plat::com::release_element(vt, static_cast<unsigned char*>(a->pvData) + i * a->cbElements);
        CoTaskMemFree(a->pvData);
    }
    // Frees from the start of the type prefix, the address CoTaskMemAlloc returned.
    CoTaskMemFree(reinterpret_cast<unsigned char*>(a) - plat::com::kArrayTypePrefix);
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* a) { return a ? a->cDims : 0; }
UINT SafeArrayGetElemsize(SAFEARRAY* a) { return a ? a->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* a, VARTYPE* vt) {
    if (!a || !vt) return E_INVALIDARG;
    *vt = plat::com::type_of(a);
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* a, UINT dim, LONG* bound) {
    if (!a || !bound) return E_INVALIDARG;
    if (dim < 1 || dim > a->cDims) return DISP_E_BADINDEX;
    *bound = plat::com::bound_of(a, dim).lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* a, UINT dim, LONG* bound) {
    if (!a || !bound) return E_INVALIDARG;
    if (dim < 1 || dim > a->cDims) return DISP_E_BADINDEX;
    const SAFEARRAYBOUND& b = plat::com::bound_of(a, dim);
    *bound = static_cast<LONG>(std::int64_t{b.lLbound} + b.cElements - 1);
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* a) {
    if (!a) return E_INVALIDARG;
    // Locks are only a count. SafeArrayDestroy refuses while it is nonzero.
    ++a->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* a) {
    if (!a) return E_INVALIDARG;
    // Unlocking an unlocked array fails instead of wrapping the counter.
    if (a->cLocks == 0) return E_UNEXPECTED;
    --a->cLocks;
    return S_OK;
}

// Also takes a lock, so the array cannot be destroyed while the data pointer is held. Pair it with
// SafeArrayUnaccessData.
HRESULT SafeArrayAccessData(SAFEARRAY* a, void** data) {
    if (!a || !data) return E_INVALIDARG;
    ++a->cLocks;
    *data = a->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* a) { return SafeArrayUnlock(a); }

HRESULT SafeArrayPtrOfIndex(SAFEARRAY* a, LONG* indices, void** element) {
    // The pointer goes straight into the array's data: no copy is made and no lock is taken.
    if (!element) return E_INVALIDARG;
    *element = nullptr;
    std::size_t offset = 0;
    HRESULT hr = plat::com::offset_of(a, indices, offset);
    if (FAILED(hr)) return hr;
    *element = static_cast<unsigned char*>(a->pvData) + offset;
    return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* a, LONG* indices, void* value) {
    if (!value) return E_INVALIDARG;
    std::size_t offset = 0;
    HRESULT hr = plat::com::offset_of(a, indices, offset);
    if (FAILED(hr)) return hr;
    VARTYPE vt = plat::com::type_of(a);
    // Copy into scratch first: the caller's value is written only on success.
    unsigned char scratch[sizeof(VARIANT)] = {};
    // The caller receives its own copy: a new string, an extra interface reference or a copied
    // variant. Only cbElements bytes of scratch reach value.
    hr = plat::com::copy_element(vt, static_cast<unsigned char*>(a->pvData) + offset, scratch);
    if (SUCCEEDED(hr)) std::memcpy(value, scratch, a->cbElements);
    return hr;
}

HRESULT SafeArrayPutElement(SAFEARRAY* a, LONG* indices, void* value) {
    std::size_t offset = 0;
    HRESULT hr = plat::com::offset_of(a, indices, offset);
    if (FAILED(hr)) return hr;
    VARTYPE vt = plat::com::type_of(a);
    unsigned char scratch[sizeof(VARIANT)] = {};
    if (vt == VT_BSTR) {
        // The value of a string array is the string itself.
        hr = plat::com::copy_element(vt, &value, scratch);
    } else {
        if (!value) return E_INVALIDARG;
        hr = plat::com::copy_element(vt, value, scratch);
    }
    // The new value is copied before the old one is released, so a failed copy leaves the element
    // unchanged.
    if (FAILED(hr)) return hr;
    void* element = static_cast<unsigned char*>(a->pvData) + offset;
    // The old element is released, then the prepared copy is moved in bitwise.
    plat::com::release_element(vt, element);
    std::memcpy(element, scratch, a->cbElements);
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* a, SAFEARRAY** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    // A null source succeeds with a null copy.
    if (!a) return S_OK;
    SAFEARRAYBOUND bounds[64];
    // Reads dimensions back first-dimension-first, the order SafeArrayCreate expects.
    for (UINT d = 1; d <= a->cDims; ++d) bounds[d - 1] = plat::com::bound_of(a, d);
    VARTYPE vt = plat::com::type_of(a);
    SAFEARRAY* copy = SafeArrayCreate(vt, a->cDims, bounds);
    if (!copy) return E_OUTOFMEMORY;
    std::size_t n = a->pvData ? plat::com::element_count(a) : 0;
    for (std::size_t i = 0; i < n; ++i) {
        HRESULT hr = plat::com::copy_element(vt, static_cast<unsigned char*>(a->pvData) + i * a->cbElements,
                                             static_cast<unsigned char*>(copy->pvData) + i * a->cbElements);
        if (FAILED(hr)) {
            // Destroy releases the elements copied so far. The rest are still zero, which
            // release_element accepts.
            SafeArrayDestroy(copy);
            return hr;
        }
    }
    *out = copy;
    return S_OK;
}
