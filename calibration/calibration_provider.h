// The calibration plug-in's provider, its item-type table and its root item.
#pragma once

#include <cstdint>
#include <vector>

#include "explorer/kxs.h"
#include "kxitem.h"
#include "kxitemmap.h"

// {324EA986-C00F-494B-8E90-ECB63232E686}
QV_DEFINE_GUID(CLSID_CalibrationProvider, 0x324EA986, 0xC00F, 0x494B, 0x8E, 0x90, 0xEC, 0xB6, 0x32, 0x32, 0xE6, 0x86);

class CCalibrationProvider : public CkxProvider {
public:
    KX_DECLARE_ITEM_MAP(CCalibrationProvider, CLSID_CalibrationProvider)

    // The seven records of kCalibrationItemTypes, in its order.
    static void RegisterItemTypes(CkxItemMap<CCalibrationProvider>& map);

    // Puts `site` (its reference taken over) in place of the explorer's host site and hands
    // back the one it replaces, with its reference: how tests watch the item notifications.
    IkxHostSite* ExchangeHostSite(IkxHostSite* site);
};

// The item classes of the table.
enum class CalibrationItemClass { Root, Folder, BoardCalibration, ServoTune };

// One record of the item-type table. Every record refuses a user's request (flags byte 1)
// and needs no interface of a parent.
struct CalibrationItemTypeRow {
    const GUID* type;
    CalibrationItemClass itemClass;
    bool ownerIsProvider;  // else any object
    uint32_t nameRule;     // KX_NAME_... bits
    bool remoteOnly;       // accepted only for a remote machine (CkxProvider::IsRemoteMachine)
    bool bind;             // bound to the explorer's host item
};

// The table, in insertion order: the root, then each tree item for the local machine, then
// each again for a remote machine.
inline constexpr CalibrationItemTypeRow kCalibrationItemTypes[] = {
    {&KX_ITEM_PROVIDER_ROOT, CalibrationItemClass::Root, true, 0, false, false},
    {&KX_ITEM_CALIBRATION_FOLDER, CalibrationItemClass::Folder, false, KX_NAME_EQUAL, false, true},
    {&KX_ITEM_BOARD_CALIBRATION, CalibrationItemClass::BoardCalibration, false, KX_NAME_EQUAL, false, true},
    {&KX_ITEM_SERVO_TUNE, CalibrationItemClass::ServoTune, false, KX_NAME_EQUAL, false, true},
    {&KX_ITEM_CALIBRATION_FOLDER, CalibrationItemClass::Folder, false, 0, true, true},
    {&KX_ITEM_BOARD_CALIBRATION, CalibrationItemClass::BoardCalibration, false, 0, true, true},
    {&KX_ITEM_SERVO_TUNE, CalibrationItemClass::ServoTune, false, 0, true, true},
};

// A child-type creation record of the root item: the type it was made for.
struct CalibrationChildRecord {
    GUID type;
};

// The provider's root item. Its command table is empty; its child-type list is the
// module's, which is empty.
class CCalibrationProviderItem : public CkxProviderItem {
public:
    // Makes a creation record for `type` into *record and sets *second to 0; E_OUTOFMEMORY
    // when it cannot be allocated, E_POINTER for a null output.
    virtual HRESULT MakeChildRecord(const GUID& type, CalibrationChildRecord** record, uint32_t* second);
    // Deletes the record and answers E_NOTIMPL; the second slot is the same routine.
    virtual HRESULT FreeChildRecord(CalibrationChildRecord* record);
    virtual HRESULT FreeChildRecordAgain(CalibrationChildRecord* record) { return FreeChildRecord(record); }
    // Appends the module's child-type records to `records`: nothing. Returns 0.
    virtual HRESULT ListChildTypes(std::vector<const CalibrationChildRecord*>& records);
};
