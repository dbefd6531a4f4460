/*
 * Compares, copies and frees explorer item records. The comparisons build one total order field by
 * field from unsigned three-way results, and the header's registry comparator relies on that
 * order. The copy allocates the name and the alternates first and writes the destination only
 * after both allocations succeed. CkxItemRecord wraps one record and calls these functions when it
 * is destroyed, moved or copied into, and it restores `size` to the native record size whenever it
 * is left empty.
 */
#include "kxrecord.h"

#include <algorithm>
#include <cstring>

#include "com/errorinfo.h"

namespace {

template <class T>
int kx_three_way(T a, T b) {
    // Needs only operator<. For example, (3,5) gives -1, (5,3) gives 1 and (4,4) gives 0.
    return a < b ? -1 : (b < a ? 1 : 0);
}

int kx_compare_names(BSTR a, BSTR b) {
    // A non-null name against a null one gives 1, a null name against a non-null one gives -1, and
    // two null names give 0.
    if (!a || !b) return a ? 1 : (b ? -1 : 0);
    // Code units compare as unsigned 16-bit values, and the loop stops at the first zero unit, so
    // any text after an embedded zero in a BSTR is not compared.
    for (; *a && *b; ++a, ++b)
        if (*a != *b) return kx_three_way<uint16_t>(*a, *b);
    // When one string runs out first, its zero unit decides the result: "ab" against "abc"
    // compares 0 with 'c' and gives -1.
    return kx_three_way<uint16_t>(*a, *b);
}

}  // namespace

int KxCompareGuids(const GUID& a, const GUID& b) {
    // The fields are compared from most to least significant, and the first one that differs
    // decides the result.
    if (int c = kx_three_way<uint32_t>(a.Data1, b.Data1)) return c;
    if (int c = kx_three_way<uint16_t>(a.Data2, b.Data2)) return c;
    if (int c = kx_three_way<uint16_t>(a.Data3, b.Data3)) return c;
    for (int i = 0; i < 8; ++i)
        if (int c = kx_three_way<uint8_t>(a.Data4[i], b.Data4[i])) return c;
    return 0;
}

int KxCompareItemRecords(const KxItemRecord& a, const KxItemRecord& b) {
    // Alternates and size take no part in the order, so two records that differ only in those
    // compare equal.
    if (int c = KxCompareGuids(a.typeId, b.typeId)) return c;
    if (int c = KxCompareGuids(a.objectId, b.objectId)) return c;
    if (int c = kx_compare_names(a.name, b.name)) return c;
    return kx_three_way<int32_t>(a.number, b.number);
}

HRESULT KxCopyItemRecord(KxItemRecord* out, const KxItemRecord* in) {
    if (!out || !in) return E_POINTER;
    BSTR name = nullptr;
    // A null name stays null. SysAllocString copies only up to the first zero unit.
    if (in->name && !(name = SysAllocString(in->name))) return E_OUTOFMEMORY;
    GUID* alternates = nullptr;
    // A null alternates pointer forces the count to 0, whatever alternateCount says.
    const uint32_t count = in->alternates ? in->alternateCount : 0;
    if (count) {
        alternates = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID) * count));
        if (!alternates) {
            // The name was already allocated, so it is freed here to leave nothing behind when
            // `out` is left untouched.
            SysFreeString(name);
            return E_OUTOFMEMORY;
        }
        std::copy(in->alternates, in->alternates + count, alternates);
    }
    // Any name or alternates already in `out` are overwritten without being freed, which is why
    // CopyFrom copies into a fresh zeroed record.
    out->size = sizeof(KxItemRecord);
    out->name = name;
    out->objectId = in->objectId;
    out->number = in->number;
    out->typeId = in->typeId;
    out->alternates = alternates;
    out->alternateCount = count;
    return S_OK;
}

void KxDestroyItemRecord(KxItemRecord* record) {
    if (!record) return;
    SysFreeString(record->name);
    CoTaskMemFree(record->alternates);
    // Zeroing also clears `size`, so the class restores it itself.
    std::memset(static_cast<void*>(record), 0, sizeof *record);
}

CkxItemRecord::CkxItemRecord() { m_record.size = sizeof(KxItemRecord); }
CkxItemRecord::~CkxItemRecord() { KxDestroyItemRecord(&m_record); }

CkxItemRecord::CkxItemRecord(CkxItemRecord&& other) noexcept : m_record(other.m_record) {
    // The source gives up ownership by being zeroed, so its destructor frees two null pointers,
    // which does nothing.
    std::memset(static_cast<void*>(&other.m_record), 0, sizeof other.m_record);
    other.m_record.size = sizeof(KxItemRecord);
}

CkxItemRecord& CkxItemRecord::operator=(CkxItemRecord&& other) noexcept {
    // Without this check, a self-move would free the record and then copy back the freed pointers.
    if (this != &other) {
        KxDestroyItemRecord(&m_record);
        m_record = other.m_record;
        std::memset(static_cast<void*>(&other.m_record), 0, sizeof other.m_record);
        other.m_record.size = sizeof(KxItemRecord);
    }
    return *this;
}

HRESULT CkxItemRecord::CopyFrom(const KxItemRecord& in) {
    // The copy goes into a local first, so a failed allocation leaves m_record as it was; only
    // after success is the old record freed.
    KxItemRecord copy{};
    HRESULT hr = KxCopyItemRecord(&copy, &in);
    if (FAILED(hr)) return hr;
    KxDestroyItemRecord(&m_record);
    m_record = copy;
    return S_OK;
}
