// The explorer's node record (KxItemRecord) as the framework handles it: copies that own
// their machine name and alternates, and the order the live-item registry keys by.
#pragma once

#include <cstdint>

#include "explorer/kx.h"

// -1, 0 or 1: the first 32-bit field, then the two 16-bit fields, then the eight bytes,
// all unsigned.
int KxCompareGuids(const GUID& a, const GUID& b);

// Orders records by type, object, machine name (a null name before any other, two null
// names equal), then instance number.
int KxCompareItemRecords(const KxItemRecord& a, const KxItemRecord& b);

// Makes `out` a copy of `in` that owns a new name (SysAllocString) and alternates array
// (CoTaskMemAlloc); `size` takes the native record size. E_OUTOFMEMORY leaves `out`
// untouched; E_POINTER for a null argument. Alternates with a zero count copy as none.
HRESULT KxCopyItemRecord(KxItemRecord* out, const KxItemRecord* in);

// Frees the record's name and alternates and zeroes it.
void KxDestroyItemRecord(KxItemRecord* record);

// A record that owns its name and alternates.
class CkxItemRecord {
public:
    CkxItemRecord();
    ~CkxItemRecord();
    CkxItemRecord(const CkxItemRecord&) = delete;
    CkxItemRecord& operator=(const CkxItemRecord&) = delete;
    CkxItemRecord(CkxItemRecord&& other) noexcept;
    CkxItemRecord& operator=(CkxItemRecord&& other) noexcept;

    // Replaces the held record with a copy of `in`; on failure the held record stays.
    HRESULT CopyFrom(const KxItemRecord& in);
    void Clear() { KxDestroyItemRecord(&m_record); m_record.size = sizeof(KxItemRecord); }

    KxItemRecord* operator->() { return &m_record; }
    const KxItemRecord* operator->() const { return &m_record; }
    KxItemRecord& get() { return m_record; }
    const KxItemRecord& get() const { return m_record; }

private:
    KxItemRecord m_record{};
};

// Compares owned records and plain ones alike, so that a registry keyed by owned copies
// is searched with the caller's record.
struct KxItemRecordLess {
    using is_transparent = void;
    static const KxItemRecord& view(const CkxItemRecord& r) { return r.get(); }
    static const KxItemRecord& view(const KxItemRecord& r) { return r; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        return KxCompareItemRecords(view(a), view(b)) < 0;
    }
};

struct KxGuidLess {
    bool operator()(const GUID& a, const GUID& b) const { return KxCompareGuids(a, b) < 0; }
};
