// "Calculating motion profile ...": the modeless progress window that the Position Plot page
// shows while it computes a contour move's profile, stepped after each stage.
#pragma once

#include "mfc/afxwin.h"

class CUpdateTrajectoryDlg : public CDialog {
public:
    CUpdateTrajectoryDlg() = default;

    // Makes the window from its template, owned by `parent` (the page's grandparent window).
    BOOL Create(CWnd* parent);
    // One step of the bar.
    void Step() { m_progress.StepIt(); }

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;

    CProgressCtrl m_progress;
};
