// The plug-in's display test hooks (display_testing.h).
#include "display_testing.h"

#include <algorithm>

#include "items/interactive_displays.h"
#include "items/interactive_notify.h"
#include "motion_kex_observer.h"
#include "pages/page_axis_main.h"
#include "shown_dialog.h"

namespace {

// Only a permanent MFC object of the page-display class counts; any other window gives null.
CMotionPageDisplay* PageDisplayOf(HWND display) {
    return dynamic_cast<CMotionPageDisplay*>(CWnd::FromHandlePermanent(display));
}

bool HookPageState(HWND display, DisplayPageState* out) {
    // The hooks are entered from outside MFC's dispatch, so the plug-in's module state is set
    // before its window map is read.
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CMotionPageDisplay* d = PageDisplayOf(display);
    if (!d || !out) return false;
    *out = {};
    CMotionPage* p = d->Page();
    // A display without a page still answers true, with every field zero.
    if (!p) return true;
    *out = {p->m_hWnd, p->m_board, p->m_boardType, p->m_vectorSpace, p->m_xAxis, p->m_yAxis, p->m_moveType,
            p->m_velocityUnits, p->m_axis, p->m_axisTypeValue, p->m_axisTypeAxis, p->m_loopMode, p->m_shownError,
            {}, 0, 0};
    // Each action counts in its own slot, and actions past the 16 slots are not counted; lastValue
    // and lastAxis end as those of the newest record.
    for (const CMotionPage::ConfigActionRecord& r : p->m_configActions) {
        const auto i = static_cast<std::size_t>(r.action);
        if (i < std::size(out->configActions)) ++out->configActions[i];
        out->lastValue = r.value;
        out->lastAxis = r.axis;
    }
    return true;
}

HRESULT HookRelay(HWND display, DisplayRelay relay, intptr_t a, intptr_t b) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CMotionPageDisplay* d = PageDisplayOf(display);
    if (!d) return E_INVALIDARG;
    // Value relays take a and b truncated to 32 bits, and pointer relays take them whole;
    // SetSelection always passes a count of 4.
    const auto value = static_cast<int32_t>(a);
    switch (relay) {
        case DisplayRelay::SetVectorAxes: return d->SetVectorAxes(value, static_cast<int32_t>(b));
        case DisplayRelay::SetVelocityUnits: return d->SetVelocityUnits(value);
        case DisplayRelay::SetMoveType: return d->SetMoveType(value);
        case DisplayRelay::SetVectorSpace: return d->SetVectorSpace(value);
        case DisplayRelay::SelectAxis: return d->SelectAxis(value);
        case DisplayRelay::SetSelection: return d->SetSelection(value, reinterpret_cast<const int32_t*>(b), 4);
        case DisplayRelay::AnnounceLoopMode: return d->AnnounceLoopMode(value);
        case DisplayRelay::ClearPlots: return d->ClearPlots();
        case DisplayRelay::ReportFailure: return d->ReportFailure(value);
        case DisplayRelay::QueryResource: return d->QueryResource(reinterpret_cast<InteractiveResourceQuery*>(a));
    }
    // A relay outside the enumeration answers E_INVALIDARG.
    return E_INVALIDARG;
}

bool HookPostFailure(HWND display, int32_t code) { return CMotionPageDisplay::PostFailure(display, code); }

bool HookObserverAdvised(HWND display) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CMotionPageDisplay* d = PageDisplayOf(display);
    // A display without an observer answers false.
    return d && d->GetObserver() && d->GetObserver()->IsAdvised();
}

// Page displays are tried first, then the main interactive display; both are returned as
// CMainDisplay.
CMainDisplay* MainDisplayOf(HWND display) {
    CWnd* w = CWnd::FromHandlePermanent(display);
    if (auto* d = dynamic_cast<CMotionPageDisplay*>(w)) return d;
    return dynamic_cast<CMainInteractiveDisplay*>(w);
}

HRESULT HookShowHelp(HWND display) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CMainDisplay* d = MainDisplayOf(display);
    return d ? d->ShowHelp() : E_INVALIDARG;
}

HRESULT HookShowHelpTopic(HWND display, const char* topic) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CMainDisplay* d = MainDisplayOf(display);
    return d ? d->ShowHelpTopic(topic) : E_INVALIDARG;
}

std::size_t HookLiveDisplays() { return CMotionPageDisplay::LiveCount(); }

void HookWhenDialogShown(void (*act)(HWND dialog, void* context), void* context) {
    if (!act) {
        CShownDialog::SetShownHook(nullptr);
        return;
    }
    // The hook removes itself before act runs, so act sees one dialog only and may install another
    // hook.
    CShownDialog::SetShownHook([act, context](CDialog& dialog) {
        CShownDialog::SetShownHook(nullptr);
        act(dialog.m_hWnd, context);
    });
}

// Refusal makes CShownDialog::DoModal answer -1 without creating the dialog.
void HookRefuseDialogs(bool refuse) {
    if (refuse)
        CShownDialog::SetCreateHook([](CDialog&) { return false; });
    else
        CShownDialog::SetCreateHook(nullptr);
}

// Uses WaitIdle's default limit, and answers false for a display whose page is not a per-axis Main
// page.
bool HookWaitCycleIdle(HWND display) {
    CMotionPageDisplay* d = PageDisplayOf(display);
    auto* page = d ? dynamic_cast<CPerAxisInteractiveDlg*>(d->Page()) : nullptr;
    return page && page->CycleWorker().WaitIdle();
}

// The table is filled by position, so its order must follow the members of QvmcDisplayTestHooks.
const QvmcDisplayTestHooks kDisplayTestHooks = {
    &HookPageState,     &HookRelay,        &HookPostFailure,     &HookObserverAdvised, &HookShowHelp,
    &HookShowHelpTopic, &HookLiveDisplays, &HookWhenDialogShown, &HookRefuseDialogs,  &HookWaitCycleIdle};

}  // namespace

// The table is static, so the returned pointer stays valid while the module is loaded.
extern "C" __attribute__((visibility("default"))) const QvmcDisplayTestHooks* qvmcDisplayTestHooks() {
    return &kDisplayTestHooks;
}

