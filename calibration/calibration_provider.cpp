/*
 * Fills the provider's item map from kCalibrationItemTypes, one framework record per row, and
 * gives the root item its child-type record routines and a way to swap the host site.
 */
#include "calibration_provider.h"

#include <new>

#include "items/calibration_items.h"

namespace {

// The row chooses the record's owner (the provider's class or GUID_NULL) and, for remote-only
// rows, IsRemoteMachine as its filter.
template <class I>
CkxpItemUIInfoT<I, CCalibrationProvider>* MakeCalibrationRecord(const CalibrationItemTypeRow& row) {
    auto* record = new CkxpItemUIInfoT<I, CCalibrationProvider>(
        true, GUID_NULL, row.ownerIsProvider ? CLSID_CalibrationProvider : GUID_NULL, nullptr,
        row.remoteOnly ? &CCalibrationProvider::IsRemoteMachine : nullptr);
    record->nameMode = row.nameRule;
    record->needsHostItem = row.bind;
    return record;
}

}  // namespace

void CCalibrationProvider::RegisterItemTypes(CkxItemMap<CCalibrationProvider>& map) {
    for (const CalibrationItemTypeRow& row : kCalibrationItemTypes) {
        CkxpBindableItemInfo<CCalibrationProvider>* record = nullptr;
        // The folder, board calibration and Servo Tune types each appear twice, local then remote,
        // and each row adds its own record.
        switch (row.itemClass) {
            case CalibrationItemClass::Root: record = MakeCalibrationRecord<CCalibrationProviderItem>(row); break;
            case CalibrationItemClass::Folder: record = MakeCalibrationRecord<CMainCalibrationItem>(row); break;
            case CalibrationItemClass::BoardCalibration:
                record = MakeCalibrationRecord<CBoardCalibrationItem>(row);
                break;
            case CalibrationItemClass::ServoTune: record = MakeCalibrationRecord<CServoTuneItem>(row); break;
        }
        map.Add(*row.type, record);
    }
}

IkxHostSite* CCalibrationProvider::ExchangeHostSite(IkxHostSite* site) {
    // A plain swap with no AddRef or Release; the caller balances the references.
    IkxHostSite* previous = m_site;
    m_site = site;
    return previous;
}

HRESULT CCalibrationProviderItem::MakeChildRecord(const GUID& type, CalibrationChildRecord** record,
                                                  uint32_t* second) {
    if (!record || !second) return E_POINTER;
    *record = new (std::nothrow) CalibrationChildRecord{type};
    if (!*record) return E_OUTOFMEMORY;
    *second = 0;
    return S_OK;
}

HRESULT CCalibrationProviderItem::FreeChildRecord(CalibrationChildRecord* record) {
    // Deleting a null record does nothing.
    delete record;
    return E_NOTIMPL;
}

HRESULT CCalibrationProviderItem::ListChildTypes(std::vector<const CalibrationChildRecord*>&) { return S_OK; }
