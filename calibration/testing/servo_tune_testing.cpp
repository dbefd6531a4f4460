// The Servo Tune test hooks (servo_tune_testing.h).
#include "servo_tune_testing.h"

#include <algorithm>

#include "items/calibration_items.h"
#include "items/servo_tune_displays.h"
#include "motion_kex_observer.h"

namespace {

CServoTuneDisplay* ServoTuneDisplayOf(HWND display) {
    // The result is null for any window that is not a permanent CServoTuneDisplay.
    return dynamic_cast<CServoTuneDisplay*>(CWnd::FromHandlePermanent(display));
}

bool HookServoPageState(HWND display, ServoTunePageState* out) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CServoTuneDisplay* d = ServoTuneDisplayOf(display);
    if (!d || !out) return false;
    *out = {};
    CServoTunePage* p = d->Page();
    if (!p) return true;
    out->page = p->m_hWnd;
    out->board = p->m_board;
    out->boardType = p->m_boardType;
    out->axis = p->Axis();
    // True only when the page points back to this same display object.
    out->hasDisplay = p->Display() == d;
    // heardCount is the full count, but at most 32 entries are copied. For example, 40 notices
    // give heardCount 40 with entries 0 through 31 filled.
    out->heardCount = static_cast<uint32_t>(p->m_heard.size());
    for (std::size_t i = 0; i < p->m_heard.size() && i < std::size(out->heardMessages); ++i) {
        out->heardMessages[i] = p->m_heard[i].first;
        out->heardValues[i] = p->m_heard[i].second;
    }
    for (ServoTuneConfigAction action : p->m_servoConfigActions) {
        // Each action is counted at the index of its enum value. Values of 16 or more are not
        // counted anywhere.
        const auto i = static_cast<std::size_t>(action);
        if (i < std::size(out->configActions)) ++out->configActions[i];
    }
    out->settingsUnread = p->SettingsUnread();
    return true;
}

HRESULT HookServoRequest(HWND display, ServoTuneRequest request, intptr_t a) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CServoTuneDisplay* d = ServoTuneDisplayOf(display);
    if (!d) return E_INVALIDARG;
    // `value` is the low 32 bits of `a`, used by the operations that take a number. The query and
    // record operations treat `a` as an address, so the caller must pass a record of the matching
    // type.
    const auto value = static_cast<uint32_t>(a);
    switch (request) {
        case ServoTuneRequest::QueryGains: return d->QueryGains(reinterpret_cast<ServoTuneGains*>(a));
        case ServoTuneRequest::QueryAxis: return d->QueryAxis(reinterpret_cast<uint32_t*>(a));
        case ServoTuneRequest::AnnounceAxisChanged: return d->AnnounceAxisChanged(value);
        case ServoTuneRequest::AnnounceStepResponse:
            return d->AnnounceStepResponse(reinterpret_cast<const StepResponseData*>(a));
        // ReportFailure takes `a` as a signed 32-bit status.
        case ServoTuneRequest::ReportFailure: return d->ReportFailure(static_cast<int32_t>(a));
        case ServoTuneRequest::AnnounceGains: return d->AnnounceGains(reinterpret_cast<const ServoTuneGains*>(a));
        case ServoTuneRequest::QueryTorqueOffsets:
            return d->QueryTorqueOffsets(reinterpret_cast<TorqueOffsetInfo*>(a));
        case ServoTuneRequest::QueryPlant: return d->QueryPlant(reinterpret_cast<TransferFunction*>(a));
        case ServoTuneRequest::QueryTunedGains: return d->QueryTunedGains(reinterpret_cast<ServoTuneGains*>(a));
        case ServoTuneRequest::AnnounceGainsApplied: return d->AnnounceGainsApplied(value);
        case ServoTuneRequest::AnnounceRunStarted: return d->AnnounceRunStarted(value);
    }
    // Reached only for a request value outside the listed cases.
    return E_INVALIDARG;
}

bool HookServoBoardInfo(IkxItemUI* item, const int32_t* set, int32_t* value) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // The item is cast the same way CalibrationHookItem does in the calibration hooks. A null
    // item, or an item of another kind, returns false.
    auto* i = item ? dynamic_cast<CServoTuneItem*>(static_cast<CkxItemUI*>(static_cast<IkxItemUI3*>(item))) : nullptr;
    if (!i || !value) return false;
    // The new value is set before it is read back, so `*value` shows the replacement.
    if (set) i->SetUnsupportedBoard(*set);
    *value = i->GetUnsupportedBoard();
    return true;
}

bool HookServoObserverAdvised(HWND display) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CServoTuneDisplay* d = ServoTuneDisplayOf(display);
    // False when there is no display, the display has no observer, or the observer is not advised.
    return d && d->GetObserver() && d->GetObserver()->IsAdvised();
}

// Reads the display class's live count, with no module-state switch.
std::size_t HookServoLiveDisplays() { return CServoTuneDisplay::LiveCount(); }

// The entries are positional, in the header's order: page_state, request, board_info,
// observer_advised, live_displays.
const QvmcServoTuneTestHooks kServoTuneTestHooks = {&HookServoPageState, &HookServoRequest, &HookServoBoardInfo,
                                                    &HookServoObserverAdvised, &HookServoLiveDisplays};

}  // namespace

// Exported with C linkage under the name QVMC_SERVO_TUNE_TEST_HOOKS. It returns the address of a
// table with static storage.
extern "C" __attribute__((visibility("default"))) const QvmcServoTuneTestHooks* qvmcServoTuneTestHooks() {
    return &kServoTuneTestHooks;
}
