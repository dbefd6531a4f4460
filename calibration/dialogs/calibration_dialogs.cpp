#include "calibration_dialogs.h"

#include <algorithm>

#include "calibration_resource.h"
#include "core/clock.h"
#include "win32/dialogs.h"
#include "win32/sync.h"

const ErrorDescriptionLayout kCalibrationErrorLayout = {
    IDD_CALIBRATION_ERROR_DESCRIPTION, IDC_CALIBRATION_ERROR_LIST,    IDC_CALIBRATION_CLEAR_RDB,
    IDC_CALIBRATION_CLEAR_LABEL,       IDI_CALIBRATION_ERROR_FIRST,   IDI_CALIBRATION_ERROR_SECOND,
    IDS_CALIBRATION_ERROR_CAPTION,     IDS_CALIBRATION_CLEAR_FAILED};

namespace {

// The bar's range and step.
constexpr short kTuneProgressSteps = 10;

// The longest a sleeping worker leaves its messages waiting.
constexpr uint32_t kTuneWaitSliceMs = 10;

// The worker's messages; the keys of its progress window (the thread's active window) go
// through the dialog keyboard, so that Escape reaches its Cancel.
void DispatchTuneWorkerMessages() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        HWND active = GetActiveWindow();
        if (active && IsDialogMessageA(active, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

}  // namespace

CTuneProgressDlg::CTuneProgressDlg(CWnd* parent) : CDialog(IDD_TUNE_PROGRESS, parent) {}

CServoTuneWarningDlg::CServoTuneWarningDlg(CWnd* parent) : CShownDialog(IDD_SERVO_TUNE_WARNING, parent) {}

BOOL CServoTuneWarningDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    PostShown();
    return TRUE;
}

BOOL CTuneProgressDlg::Create(const char* stage) {
    if (!CDialog::Create(IDD_TUNE_PROGRESS, m_pParentWnd)) return FALSE;
    ShowWindow(SW_SHOW);
    if (stage && *stage) ::SetWindowTextA(m_hWnd, stage);
    return TRUE;
}

void CTuneProgressDlg::OnCancel() {
    if (m_onStop) m_onStop();
    // Taken: the run ends at its next test.
    if (HWND stop = ::GetDlgItem(m_hWnd, IDCANCEL)) ::EnableWindow(stop, FALSE);
}

void CTuneProgressDlg::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_TUNE_PROGRESS_BAR, m_progress);
}

BOOL CTuneProgressDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    m_progress.SetRange(0, kTuneProgressSteps);
    m_progress.SetStep(1);
    return TRUE;
}

bool TuneWorkerWait(HANDLE handle, uint32_t milliseconds) {
    const bool forever = milliseconds == INFINITE;
    const plat::Clock::Micros deadline = plat::Clock::now() + static_cast<plat::Clock::Micros>(milliseconds) * 1000;
    for (;;) {
        DispatchTuneWorkerMessages();
        if (handle && WaitForSingleObject(handle, 0) == WAIT_OBJECT_0) return true;
        const plat::Clock::Micros now = plat::Clock::now();
        if (!forever && now >= deadline) return false;
        const uint32_t left = forever ? kTuneWaitSliceMs : static_cast<uint32_t>((deadline - now + 999) / 1000);
        const uint32_t slice = std::min(left, kTuneWaitSliceMs);
        if (handle) {
            // Wakes for the handle or for a message; a time-out comes round again.
            if (MsgWaitForMultipleObjects(1, &handle, FALSE, forever ? INFINITE : slice, QS_ALLINPUT) ==
                WAIT_OBJECT_0)
                return true;
        } else {
            Sleep(slice);
        }
    }
}
