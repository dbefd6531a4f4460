// The motion-profile progress window: a bar from 1 to 110 in steps of 10.
#include "update_trajectory_dlg.h"

#include "dialog_ids.h"

BOOL CUpdateTrajectoryDlg::Create(CWnd* parent) { return CDialog::Create(IDD_UPDATE_TRAJECTORY, parent); }

void CUpdateTrajectoryDlg::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_UPDATE_TRAJECTORY_PROGRESS, m_progress);
}

BOOL CUpdateTrajectoryDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    m_progress.SetRange(1, 110);
    m_progress.SetStep(10);
    return TRUE;
}
