// The Auto Tune page's test hooks (auto_tune_testing.h).
#include "auto_tune_testing.h"

#include <atomic>

#include "dialogs/calibration_dialogs.h"
#include "items/servo_tune_displays.h"
#include "pages/page_auto_tune.h"
#include "shown_dialog.h"

namespace {

// Counts the Servo Tune warnings that either hook has caught. It is shared by both hooks and is
// never reset, so tests compare one returned count with a later one. It is atomic because each
// hook raises it from inside a dialog's display while a test reads it through the return.
std::atomic<uint32_t> g_autoTuneWarningsShown{0};

uint32_t HookAutoTuneAnswerWarnings(int answer) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // An answer of 0 clears the single shown-hook slot. That also removes a hook installed by
    // HookAutoTuneActOnWarnings, since both hooks are kept in the same slot.
    if (answer == 0) {
        CShownDialog::SetShownHook(nullptr);
    } else {
        CShownDialog::SetShownHook([answer](CDialog& dialog) {
            // Dialogs of any other class pass through untouched and are not counted.
            if (!dynamic_cast<CServoTuneWarningDlg*>(&dialog)) return;
            ++g_autoTuneWarningsShown;
            dialog.EndDialog(answer);
        });
    }
    // The count is read after the hook is set, so it reports the warnings shown so far, not those
    // this call will answer.
    return g_autoTuneWarningsShown;
}

uint32_t HookAutoTuneActOnWarnings(void (*act)(void* context), void* context, int answer) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CShownDialog::SetShownHook([act, context, answer](CDialog& dialog) {
        if (!dynamic_cast<CServoTuneWarningDlg*>(&dialog)) return;
        ++g_autoTuneWarningsShown;
        // `act` runs before EndDialog, while the warning's modal loop is still running. With
        // `answer` 0 the warning stays open after `act` returns.
        if (act) act(context);
        if (answer != 0) dialog.EndDialog(answer);
    });
    return g_autoTuneWarningsShown;
}

CAutoTunePage* AutoTunePageOf(HWND display) {
    // Only permanent MFC window objects are found. A handle with no CWnd of its own, a window that
    // is not a Servo Tune display, or a display showing another kind of page all give null.
    auto* d = dynamic_cast<CServoTuneDisplay*>(CWnd::FromHandlePermanent(display));
    return d ? dynamic_cast<CAutoTunePage*>(d->Page()) : nullptr;
}

bool HookAutoTunePageState(HWND display, AutoTunePageState* out) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CAutoTunePage* page = AutoTunePageOf(display);
    if (!page || !out) return false;
    *out = {};
    out->page = page->m_hWnd;
    out->busy = page->Busy();
    out->errorCode = page->ErrorCode();
    out->axisCount = page->AxisCount();
    out->axisArrays = page->AxisArrays();
    out->gainRateRatio = page->GainRateRatio();
    out->distance = page->Distance();
    out->statusIcon = static_cast<int32_t>(page->StatusIconShown());
    return true;
}

bool HookAutoTuneReloadBoard(HWND display) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CAutoTunePage* page = AutoTunePageOf(display);
    // This is the same action handler that a change of the board's settings reaches.
    if (page) page->OnServoConfigAction(ServoTuneConfigAction::ReloadBoard);
    return page != nullptr;
}

// The entries are positional and must follow the field order of QvmcAutoTuneTestHooks:
// answer_warnings, page_state, reload_board, act_on_warnings.
const QvmcAutoTuneTestHooks kAutoTuneTestHooks = {&HookAutoTuneAnswerWarnings, &HookAutoTunePageState,
                                                  &HookAutoTuneReloadBoard, &HookAutoTuneActOnWarnings};

}  // namespace

// C linkage and default visibility let a test find this export by the name
// QVMC_AUTO_TUNE_TEST_HOOKS. It returns the address of a table with static storage.
extern "C" __attribute__((visibility("default"))) const QvmcAutoTuneTestHooks* qvmcAutoTuneTestHooks() {
    return &kAutoTuneTestHooks;
}
