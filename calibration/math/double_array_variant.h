// A block of doubles in memory as an automation argument: a VARIANT holding a SAFEARRAY
// of doubles (VT_ARRAY | VT_R8) with up to three dimensions, each with lower bound 0, the
// elements copied from the block in memory order. The Servo Tune pages build one for each
// array they hand to a graph's plot method and clear it afterwards.
//
// Failures raise MFC-style exceptions: the memory exception when the array cannot be made
// (no size of at least 1, a byte count that overflows or exceeds kMaxPlotArrayBytes, or
// no memory), the OLE exception with the HRESULT for any other failing SAFEARRAY or
// VARIANT call (the memory exception for E_OUTOFMEMORY). Nothing is copied before the
// array exists.
#pragma once

#include <cstdint>
#include <span>

#include "com/automation.h"

class CDoubleArrayVariant {
public:
    // Largest array made: 2 GiB of doubles, far beyond any plot; a larger request raises the
    // memory exception instead of reaching the allocator.
    static constexpr uint64_t kMaxPlotArrayBytes = uint64_t{1} << 31;

    // Dimensions from the leading sizes of at least 1 (a size below 1 ends the list): the
    // pages pass the number of samples and -1, -1 for a one-dimensional array. `source`
    // must hold the product of those sizes; a null source with elements raises the OLE
    // exception E_POINTER.
    CDoubleArrayVariant(const double* source, int32_t size1, int32_t size2 = -1, int32_t size3 = -1);
    // The same from a span, which must hold the product of the sizes (else the OLE exception
    // E_INVALIDARG, before anything is made).
    CDoubleArrayVariant(std::span<const double> source, int32_t size1, int32_t size2 = -1, int32_t size3 = -1);
    ~CDoubleArrayVariant();
    CDoubleArrayVariant(const CDoubleArrayVariant&) = delete;
    CDoubleArrayVariant& operator=(const CDoubleArrayVariant&) = delete;

    // Forgets the array; an owned array is freed with the VARIANT, which becomes VT_EMPTY.
    void Clear();

    // Elements of a dimension (numbered from 1): upper bound - lower bound + 1.
    int64_t GetElementCount(UINT dimension) const;
    // Product of the dimensions' element counts; 0 when no array is held.
    uint64_t GetTotalElementCount() const;
    UINT GetDimensionCount() const;
    UINT GetElementSize() const;
    void AccessData(void** data);
    void UnaccessData();

    VARIANT* Variant() { return &m_variant; }
    const VARIANT* Variant() const { return &m_variant; }
    SAFEARRAY* Array() const { return m_array; }

private:
    void Create(const double* source, uint64_t available, int32_t size1, int32_t size2, int32_t size3);

    VARIANT m_variant;  // first, so the object stands where a VARIANT is expected
    SAFEARRAY* m_array = nullptr;
    int32_t m_owned = 1;
};
