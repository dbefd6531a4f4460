// The plug-in's test hooks (calibration_testing.h).
#include "calibration_testing.h"

#include <cstring>
#include <vector>

#include "calibration_app.h"
#include "calibration_provider.h"
#include "items/calibration_items.h"
#include "qvmcdrv_binding.h"

namespace {

CkxItemUI* CalibrationHookItem(IkxItemUI* item) {
    // The two static casts do no checking. `item` must really be an IkxItemUI3 implemented by a
    // CkxItemUI, and callers then use dynamic_cast to find the concrete class. A null item gives
    // null.
    return item ? static_cast<CkxItemUI*>(static_cast<IkxItemUI3*>(item)) : nullptr;
}

bool HookCalibrationItemBoard(IkxItemUI* item, uint32_t* board, uint32_t* type) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    auto* i = dynamic_cast<CCalibrationItem*>(CalibrationHookItem(item));
    // When the call returns false, neither output is written.
    if (!i || !board || !type) return false;
    *board = i->GetBoardNumber();
    *type = i->GetBoardType();
    return true;
}

IkxHostSite* HookCalibrationExchangeSite(IkxHostSite* site) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // The provider singleton is taken to be a CCalibrationProvider without any check.
    auto* provider = static_cast<CCalibrationProvider*>(CkxProvider::GetInstance());
    return provider ? provider->ExchangeHostSite(site) : nullptr;
}

// Neither of these two functions switches module state. The returned pointer refers to the
// application's own string.
const char* HookCalibrationHelpPath() { return CalibrationApp().m_helpPath.c_str(); }
uint32_t HookCalibrationPretranslateMessage() { return CalibrationApp().m_pretranslateMessage; }

IkxProvider* HookCalibrationProvider() {
    CkxProvider* provider = CkxProvider::GetInstance();
    // Converting through IkxProvider2 selects which IkxProvider base the pointer refers to.
    return provider ? static_cast<IkxProvider2*>(provider) : nullptr;
}

bool HookCalibrationRootRecords(IkxItemUI* root, const GUID& type, size_t* listed, HRESULT* makeResult, GUID* made,
                                HRESULT* freeResults) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    auto* item = dynamic_cast<CCalibrationProviderItem*>(CalibrationHookItem(root));
    if (!item || !listed || !makeResult || !made || !freeResults) return false;
    std::vector<const CalibrationChildRecord*> records;
    if (item->ListChildTypes(records) != S_OK) return false;
    *listed = records.size();
    // Two rounds run, each making a fresh record: the first is freed through FreeChildRecord and
    // the second through FreeChildRecordAgain. *makeResult and *made keep the values from the
    // second round.
    for (int slot = 0; slot < 2; ++slot) {
        CalibrationChildRecord* record = nullptr;
        // The value starts at 7 so that a MakeChildRecord call that never writes it is noticed; it
        // must come back as 0.
        uint32_t second = 7;
        *makeResult = item->MakeChildRecord(type, &record, &second);
        if (!record || second != 0) return false;
        *made = record->type;
        freeResults[slot] = slot == 0 ? item->FreeChildRecord(record) : item->FreeChildRecordAgain(record);
    }
    uint32_t second = 0;
    // The run succeeds only if making a record into a null pointer gives E_POINTER.
    return item->MakeChildRecord(type, nullptr, &second) == E_POINTER;
}

bool HookCalibrationLookUpBoard(IkxItemUI* item, char* message, size_t capacity, HRESULT* hr) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    auto* i = dynamic_cast<CBoardCalibrationItem*>(CalibrationHookItem(item));
    // A capacity of 0 is refused because `capacity - 1` would wrap around.
    if (!i || !message || capacity == 0 || !hr) return false;
    try {
        i->LookUpBoard();
    } catch (const CkxsException& e) {
        // At most capacity - 1 characters are copied, and the next line terminates the string. For
        // example, capacity 4 and the message "timeout" give "tim".
        std::strncpy(message, e.what(), capacity - 1);
        message[capacity - 1] = '\0';
        *hr = e.hr;
        return true;
    }
    // A normal return means nothing was thrown. Exceptions of other types propagate to the caller.
    return false;
}

// The entries are positional, in the header's field order. The last entry is the binding function
// itself, with no module-state switch around it.
const QvmcCalibrationTestHooks kQvmcCalibrationTestHooks = {
    HookCalibrationItemBoard,           HookCalibrationExchangeSite, HookCalibrationHelpPath,
    HookCalibrationPretranslateMessage, HookCalibrationProvider,     HookCalibrationRootRecords,
    HookCalibrationLookUpBoard,         qvmccalibration::UseDriverModule};

}  // namespace

// Exported with C linkage under the name QVMC_CALIBRATION_TEST_HOOKS.
extern "C" __attribute__((visibility("default"))) const QvmcCalibrationTestHooks* qvmcCalibrationTestHooks() {
    return &kQvmcCalibrationTestHooks;
}
