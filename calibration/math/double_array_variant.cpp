// Plot arrays for the graph control.
#include "double_array_variant.h"

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <limits>

#include "mfc/afx.h"

CDoubleArrayVariant::CDoubleArrayVariant(const double* source, int32_t size1, int32_t size2, int32_t size3) {
    // A raw pointer carries no length, so the largest available count makes the length check pass;
    // the caller must supply enough elements.
    Create(source, std::numeric_limits<uint64_t>::max(), size1, size2, size3);
}

CDoubleArrayVariant::CDoubleArrayVariant(std::span<const double> source, int32_t size1, int32_t size2,
                                         int32_t size3) {
    Create(source.data(), source.size(), size1, size2, size3);
}

void CDoubleArrayVariant::Create(const double* source, uint64_t available, int32_t size1, int32_t size2,
                                 int32_t size3) {
    // These asserts make the object's address the VARIANT's address, which Variant() callers may
    // rely on.
    static_assert(std::is_standard_layout_v<CDoubleArrayVariant>);
    static_assert(offsetof(CDoubleArrayVariant, m_variant) == 0);
    VariantInit(&m_variant);
    m_array = nullptr;
    m_owned = 1;

    SAFEARRAYBOUND bounds[3];
    UINT dimensions = 0;
    uint64_t elements = 1;
    bool overflow = false;
    // The list stops at the first size below 1: (100, -1, -1) gives one dimension of 100, and
    // (100, -1, 5) also gives just one.
    for (int32_t size : {size1, size2, size3}) {
        if (size < 1) break;
        bounds[dimensions++] = {static_cast<ULONG>(size), 0};
        overflow = overflow || __builtin_mul_overflow(elements, static_cast<uint64_t>(size), &elements);
    }
    uint64_t bytes = 0;
    overflow = overflow || __builtin_mul_overflow(elements, uint64_t{sizeof(double)}, &bytes);
    // The sizes are checked before the source, so a null source with unusable sizes raises the
    // memory exception rather than E_POINTER.
    if (dimensions == 0 || overflow || bytes > kMaxPlotArrayBytes) AfxThrowMemoryException();
    if (!source) AfxThrowOleException(E_POINTER);
    if (available < elements) AfxThrowOleException(E_INVALIDARG);

    // Each bound has lower bound 0, and VT_R8 elements are 8-byte doubles.
    SAFEARRAY* array = SafeArrayCreate(VT_R8, dimensions, bounds);
    if (!array) AfxThrowMemoryException();
    // From here the VARIANT holds the array, and VariantClear frees both.
    m_variant.vt = VT_ARRAY | VT_R8;
    m_variant.parray = array;
    m_array = array;

    // accessed tracks whether the lock is held; it is reset before SafeArrayUnaccessData, so a
    // failing unlock is not tried a second time in the handler.
    bool accessed = false;
    try {
        void* data = nullptr;
        AfxCheckError(SafeArrayAccessData(array, &data));
        accessed = true;
        // bytes is at most kMaxPlotArrayBytes, so the cast to size_t does not truncate.
        std::memcpy(data, source, static_cast<std::size_t>(bytes));
        accessed = false;
        AfxCheckError(SafeArrayUnaccessData(array));
    } catch (...) {
        // The constructor does not complete, so the destructor will not free the array.
        if (accessed) SafeArrayUnaccessData(array);
        VariantClear(&m_variant);
        m_array = nullptr;
        throw;
    }
}

CDoubleArrayVariant::~CDoubleArrayVariant() {
    try {
        // Clear raises when VariantClear fails, for example on a locked array.
        Clear();
    } catch (const CException&) {
        // A destructor raises nothing; a locked array stays with its holder.
    }
}

void CDoubleArrayVariant::Clear() {
    m_array = nullptr;
    if (m_owned) {
        // Clear frees the array together with the VARIANT and leaves it VT_EMPTY.
        AfxCheckError(VariantClear(&m_variant));
    } else {
        VariantInit(&m_variant);
    }
}

int64_t CDoubleArrayVariant::GetElementCount(UINT dimension) const {
    LONG lower = 0;
    LONG upper = 0;
    AfxCheckError(SafeArrayGetLBound(m_array, dimension, &lower));
    AfxCheckError(SafeArrayGetUBound(m_array, dimension, &upper));
    // For example, lower 0 and upper 99 give 100; int64_t keeps the subtraction from overflowing
    // LONG.
    return int64_t{upper} - lower + 1;
}

uint64_t CDoubleArrayVariant::GetTotalElementCount() const {
    if (!m_array) return 0;
    uint64_t total = 1;
    // Dimensions are numbered from 1 to the count from SafeArrayGetDim.
    for (UINT d = 1; d <= GetDimensionCount(); ++d) total *= static_cast<uint64_t>(GetElementCount(d));
    return total;
}

UINT CDoubleArrayVariant::GetDimensionCount() const { return SafeArrayGetDim(m_array); }

UINT CDoubleArrayVariant::GetElementSize() const { return SafeArrayGetElemsize(m_array); }

// Locks the array and yields its data pointer; each call must be matched by UnaccessData.
void CDoubleArrayVariant::AccessData(void** data) { AfxCheckError(SafeArrayAccessData(m_array, data)); }

void CDoubleArrayVariant::UnaccessData() { AfxCheckError(SafeArrayUnaccessData(m_array)); }
