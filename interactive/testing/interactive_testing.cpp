// The plug-in's test hooks (interactive_testing.h).
#include "interactive_testing.h"

#include <vector>

#include "interactive_app.h"
#include "interactive_provider.h"
#include "items/interactive_items.h"

// The test hooks' way into an item's board-information value.
struct InteractiveItemTestAccess {
    // Writes both members directly, skipping the item's own query, so a test can set up what a
    // query would have left.
    static void SetBoardInfo(CInteractiveMotionItem& item, int32_t info, int32_t status) {
        item.m_boardInfo = info;
        item.m_boardInfoStatus = status;
    }
};

namespace {

CInteractiveItem* InteractiveItemOf(IkxItemUI* item) {
    if (!item) return nullptr;
    // The interface pointer goes through IkxItemUI3 to CkxItemUI before the dynamic_cast, and an
    // item of another kind gives null.
    return dynamic_cast<CInteractiveItem*>(static_cast<CkxItemUI*>(static_cast<IkxItemUI3*>(item)));
}

CInteractiveMotionItem* MotionItemOf(IkxItemUI* item) { return dynamic_cast<CInteractiveMotionItem*>(InteractiveItemOf(item)); }

bool HookItemBoard(IkxItemUI* item, uint32_t* board, uint32_t* type, int32_t* info) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CInteractiveItem* i = InteractiveItemOf(item);
    // Any null output fails the call before anything is written.
    if (!i || !board || !type || !info) return false;
    *board = i->GetBoardNumber();
    *type = i->GetBoardType();
    // Items that are not CInteractiveMotionItem report info as 0.
    CInteractiveMotionItem* m = MotionItemOf(item);
    *info = m ? m->GetBoardInfo() : 0;
    return true;
}

// Runs the item's RefreshBoard on the calling thread and reports only that it ran.
bool HookRefreshBoard(IkxItemUI* item) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CInteractiveMotionItem* m = MotionItemOf(item);
    if (!m) return false;
    m->RefreshBoard();
    return true;
}

IkxHostSite* HookExchangeSite(IkxHostSite* site) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    auto* provider = static_cast<CQVMCInteractiveProvider*>(CkxProvider::GetInstance());
    // Null when no provider instance exists; otherwise the provider's own answer comes back.
    return provider ? provider->ExchangeHostSite(site) : nullptr;
}

bool HookCall(IkxItemUI* item, InteractiveItemCall call, intptr_t a, intptr_t b, HWND from) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CInteractiveMotionItem* m = MotionItemOf(item);
    if (!m) return false;
    // Value calls take a and b truncated to 32 bits, and pointer calls cast them whole.
    const auto value = static_cast<int32_t>(a);
    switch (call) {
        case InteractiveItemCall::VectorSpace: m->RelayVectorSpace(value, from); break;
        case InteractiveItemCall::VectorAxes: m->RelayVectorAxes(value, static_cast<int32_t>(b), from); break;
        case InteractiveItemCall::MoveType: m->RelayMoveType(value, from); break;
        case InteractiveItemCall::VelocityUnits: m->RelayVelocityUnits(value, from); break;
        case InteractiveItemCall::MoveParams: m->RelayMoveParams(reinterpret_cast<InteractiveMoveParams*>(a), from); break;
        case InteractiveItemCall::SCurve: m->RelaySCurve(reinterpret_cast<double*>(a), from); break;
        case InteractiveItemCall::Axis: m->RelayAxis(value, from); break;
        case InteractiveItemCall::LoopMode: m->RelayLoopMode(value, from); break;
        case InteractiveItemCall::ClearPlots: m->RelayClearPlots(from); break;
        // ReportFailure, QueryResource and the Query calls reach the item under their own names
        // rather than Relay forms, and each still takes from.
        case InteractiveItemCall::ReportFailure: m->ReportFailure(value, from); break;
        case InteractiveItemCall::QueryResource:
            m->QueryResource(reinterpret_cast<InteractiveResourceQuery*>(a), from);
            break;
        case InteractiveItemCall::QueryAxis: m->QueryAxis(reinterpret_cast<int32_t*>(a), from); break;
        case InteractiveItemCall::QueryVelocityUnits: m->QueryVelocityUnits(reinterpret_cast<int32_t*>(a), from); break;
        case InteractiveItemCall::QueryMoveParams:
            m->QueryMoveParams(reinterpret_cast<InteractiveMoveParams*>(a), reinterpret_cast<double*>(b), from);
            break;
        // A call outside the enumeration answers false, like an item of another kind.
        default: return false;
    }
    return true;
}

// The pointer stays valid while the application's path string is unchanged.
const char* HookHelpPath() { return InteractiveApp().m_helpPath.c_str(); }
uint32_t HookPretranslateMessage() { return InteractiveApp().m_pretranslateMessage; }

IkxProvider* HookProvider() {
    CkxProvider* provider = CkxProvider::GetInstance();
    // Converted through IkxProvider2 to reach the IkxProvider base; no reference is added.
    return provider ? static_cast<IkxProvider2*>(provider) : nullptr;
}

bool HookRootRecords(IkxItemUI* root, const GUID& type, size_t* listed, HRESULT* makeResult, GUID* made,
                     HRESULT* freeResult) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // The root is reached by the same casts and must be the provider's root item.
    auto* item = root ? dynamic_cast<CQVMCInteractiveProviderItem*>(
                            static_cast<CkxItemUI*>(static_cast<IkxItemUI3*>(root)))
                      : nullptr;
    if (!item || !listed || !makeResult || !made || !freeResult) return false;
    std::vector<const InteractiveChildRecord*> records;
    // Only S_OK counts; S_FALSE also fails the hook.
    if (item->ListChildTypes(records) != S_OK) return false;
    *listed = records.size();
    InteractiveChildRecord* record = nullptr;
    // The 7 is a sentinel: if MakeChildRecord does not set second to 0, the hook fails before
    // anything is freed.
    uint32_t second = 7;
    *makeResult = item->MakeChildRecord(type, &record, &second);
    // made stays untouched when no record comes back.
    if (record) *made = record->type;
    if (second != 0) return false;
    *freeResult = item->FreeChildRecord(record);
    // Last, a null record pointer must be refused with E_POINTER.
    return item->MakeChildRecord(type, nullptr, &second) == E_POINTER;
}

bool HookSetBoardInfo(IkxItemUI* item, int32_t info, int32_t status) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CInteractiveMotionItem* m = MotionItemOf(item);
    if (!m) return false;
    InteractiveItemTestAccess::SetBoardInfo(*m, info, status);
    return true;
}

// The table is filled by position, so its order must follow the members of
// QvmcInteractiveTestHooks.
const QvmcInteractiveTestHooks kQvmcInteractiveTestHooks = {
    HookItemBoard, HookRefreshBoard, HookExchangeSite, HookCall, HookHelpPath, HookPretranslateMessage, HookProvider,
    HookRootRecords, HookSetBoardInfo};

}  // namespace

// Exported with C linkage so tests can find it by name; the table is static and outlives each
// call.
extern "C" __attribute__((visibility("default"))) const QvmcInteractiveTestHooks* qvmcInteractiveTestHooks() {
    return &kQvmcInteractiveTestHooks;
}
