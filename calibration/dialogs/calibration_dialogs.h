// The calibration plug-in's small dialogs: its copy of the Error Description dialog
// (template 130, with the plug-in's own control, icon and string identifiers), the
// progress window of the tuning workers (template 141) and the warning shown before a run
// moves the motor (template 137).
//
// A tuning worker owns its progress window: the worker's thread makes it, advances it and
// destroys it, and serves its messages while it waits or sleeps between stages
// (TuneWorkerWait), so the window paints and answers while the measurement runs.
#pragma once

#include <cstdint>
#include <functional>

#include "error_description.h"
#include "mfc/afxwin.h"
#include "shown_dialog.h"

// The calibration plug-in's identifiers of the Error Description dialog: construct
// CErrorDescription(parent, board, code, kCalibrationErrorLayout).
extern const ErrorDescriptionLayout kCalibrationErrorLayout;

class CTuneProgressDlg : public CDialog {
public:
    // Prepares the dialog for template 141 with `parent`.
    explicit CTuneProgressDlg(CWnd* parent = nullptr);

    // Makes the modeless window from template 141, owned by the parent given at
    // construction, and shows it; a non-empty `stage` becomes its caption, otherwise it
    // keeps the template's "Calculating Step Response ...".
    BOOL Create(const char* stage = nullptr);
    // One step of the bar: its position moves by 1.
    void Advance() { m_progress.StepIt(); }

    // The bar from 0 to 10, one step at a time.
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    // Its Stop button, Escape, the close button and Alt+F4 stop the run (m_onStop) and leave
    // the window up, Stop greyed, until its worker ends; Enter does nothing.
    void OnCancel() override;
    void OnOK() override {}

    CProgressCtrl m_progress;
    std::function<void()> m_onStop;
};

// "Servo Tune Warning": a modal confirmation before a run that moves the motor; the caller
// goes on only when DoModal answers IDOK.
class CServoTuneWarningDlg : public CShownDialog {
public:
    explicit CServoTuneWarningDlg(CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
};

// Waits until `handle` (null: none) is signalled or `milliseconds` (INFINITE: no limit) have
// passed on the project's clock, dispatching the calling thread's messages meanwhile. True
// when the handle was signalled.
bool TuneWorkerWait(HANDLE handle, uint32_t milliseconds);
// A worker's sleep between stages: a wait on nothing.
inline void TuneWorkerSleep(uint32_t milliseconds) { TuneWorkerWait(nullptr, milliseconds); }
