// The Bode page's test hooks (bode_testing.h).
#include "bode_testing.h"

#include "items/servo_tune_displays.h"
#include "pages/page_bode.h"

namespace {

CBodePage* BodePageOf(HWND display) {
    // The result is null unless the window is a permanent CServoTuneDisplay whose page is a
    // CBodePage.
    auto* d = dynamic_cast<CServoTuneDisplay*>(CWnd::FromHandlePermanent(display));
    return d ? dynamic_cast<CBodePage*>(d->Page()) : nullptr;
}

bool HookBodePageState(HWND display, BodePageState* out) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CBodePage* page = BodePageOf(display);
    if (!page || !out) return false;
    *out = {};
    out->page = page->m_hWnd;
    out->measuring = page->Measuring();
    out->hasModel = page->HasModel();
    out->model = page->Model();
    out->pointCount = page->PointCount();
    // Each margin is read twice: once for whether a number is shown, and once for the number. When
    // a word is shown instead, the value is 0.0.
    out->hasPhaseMargin = page->PhaseMarginShown().has_value();
    out->phaseMargin = page->PhaseMarginShown().value_or(0.0);
    out->hasGainMargin = page->GainMarginShown().has_value();
    out->gainMargin = page->GainMarginShown().value_or(0.0);
    out->timeScale = page->TimeScale();
    out->servoPeriod = page->ServoPeriod();
    out->moveLength = page->MoveLength();
    return true;
}

bool HookBodeHoldModel(HWND display, const TransferFunction* model) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CBodePage* page = BodePageOf(display);
    // A null model returns false and the page is left as it was.
    if (!page || !model) return false;
    page->HoldModel(*model);
    return true;
}

// The entries are positional, in the header's order: page_state, then hold_model.
const QvmcBodeTestHooks kBodeTestHooks = {&HookBodePageState, &HookBodeHoldModel};

}  // namespace

extern "C" __attribute__((visibility("default"))) const QvmcBodeTestHooks* qvmcBodeTestHooks() {
    return &kBodeTestHooks;
}
