// Dialogs from templates of the current module's resources, modal and modeless, and the
// data exchange between a dialog's controls and its members.
#include "com/axhost.h"
#include "mfc/afx_internal.h"

namespace {

// The dialog procedure of every dialog of this layer: its first message attaches the
// dialog being made to its object, whose window procedure then takes every message; the
// dialog manager's own handling comes after the maps, through this procedure's FALSE.
INT_PTR CALLBACK afx_dialog_proc(HWND hwnd, UINT msg, WPARAM, LPARAM) {
    // The dialog manager's first call for a new dialog; later calls (the dialog manager's
    // own handling, after the maps) only answer FALSE.
    if (msg != WM_NCCREATE) return FALSE;
    CWnd* w = afx_take_creating();
    if (w && afx_map_insert(hwnd, w)) {
        w->m_hWnd = hwnd;
        AfxWndAccess::super(*w) = reinterpret_cast<WNDPROC>(::GetWindowLongPtrA(hwnd, GWLP_WNDPROC));
        AfxWndAccess::created(*w) = true;
        ::SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc));
    }
    return FALSE;
}

}  // namespace

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, &CDialog::OnOK)
ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

BOOL CDialog::run_dialog(UINT template_id, HWND parent, bool modal, INT_PTR* result) {
    *result = -1;
    if (m_hWnd) return FALSE;
    HINSTANCE resources = AfxGetResourceHandle();
    LPCSTR name = MAKEINTRESOURCEA(template_id);
    // A missing template fails before anything is made.
    if (!::FindResourceA(resources, name, RT_DIALOG)) {
        ::SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return FALSE;
    }
    m_nIDHelp = template_id;
    if (AfxGetModuleState()->m_bOleControlContainer) ::AtlAxWinInit();
    BOOL made = FALSE;
    bool deleted = false;
    {
        AfxHandlingFrame frame(this);
        afx_set_creating(this);
        if (modal) {
            *result = ::DialogBoxParamA(resources, name, parent, &afx_dialog_proc, 0);
            afx_set_creating(nullptr);
            made = *result != -1;
        } else {
            HWND hwnd = ::CreateDialogParamA(resources, name, parent, &afx_dialog_proc, 0);
            afx_set_creating(nullptr);
            deleted = frame.deleted();
            made = !deleted && hwnd && m_hWnd == hwnd;
        }
        deleted = frame.deleted();
    }
    if (!deleted) afx_post_nc_destroy_if_due(this);
    return made;
}

// A dialog made without a parent is owned by the active window of its thread, as a
// desktop framework's dialogs are: it opens over that window, and a modal one keeps it
// disabled while it runs.
HWND CDialog::owner_window() const {
    if (m_pParentWnd && m_pParentWnd->m_hWnd) return m_pParentWnd->m_hWnd;
    return ::GetActiveWindow();
}

BOOL CDialog::Create(UINT template_id, CWnd* parent) {
    if (parent) m_pParentWnd = parent;
    INT_PTR ignored = 0;
    return run_dialog(template_id, owner_window(), false, &ignored);
}

INT_PTR CDialog::DoModal() {
    INT_PTR result = -1;
    run_dialog(m_nIDHelp, owner_window(), true, &result);
    return result;
}

void CDialog::EndDialog(int result) {
    if (m_hWnd) ::EndDialog(m_hWnd, result);
}

LRESULT CDialog::WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_INITDIALOG) {
        connect_sinks();
        return OnInitDialog();
    }
    // The hosted controls go after their dialog's WM_DESTROY: nothing stays connected.
    if (msg == WM_DESTROY) m_sinks.unadvise();
    return CWnd::WindowProc(msg, wparam, lparam);
}

void CDialog::connect_sinks() {
    m_sinks.unadvise();
    m_sinkEntries.clear();
    for (const AFX_EVENTSINKMAP* map = GetEventSinkMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr)
        m_sinkEntries.insert(m_sinkEntries.end(), map->lpEntries, map->lpEntries + map->nEntries);
    // Controls that are missing or have no such events are skipped; the rest are connected.
    if (!m_sinkEntries.empty())
        m_sinks.advise(m_hWnd, static_cast<CWnd*>(this), m_sinkEntries.data(), m_sinkEntries.size());
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::DoDataExchange(CDataExchange*) {}

BOOL CDialog::UpdateData(BOOL save) {
    CDataExchange dx(this, save);
    DoDataExchange(&dx);
    return !dx.m_bFailed;
}

// ---------------------------------------------------------------------------------------
// Data exchange

namespace {
HWND afx_dx_control(CDataExchange* dx, int id) {
    dx->m_idLastControl = id;
    HWND control = dx->m_pDlgWnd ? ::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id) : nullptr;
    if (!control) dx->m_bFailed = true;
    return control;
}
}  // namespace

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    if (control.m_hWnd) return;
    HWND hwnd = afx_dx_control(dx, id);
    if (hwnd && !control.SubclassWindow(hwnd)) dx->m_bFailed = true;
}

void DDX_Check(CDataExchange* dx, int id, int& value) {
    HWND hwnd = afx_dx_control(dx, id);
    if (!hwnd) return;
    if (dx->m_bSaveAndValidate)
        value = static_cast<int>(::SendMessageA(hwnd, BM_GETCHECK, 0, 0));
    else
        ::SendMessageA(hwnd, BM_SETCHECK, static_cast<WPARAM>(value), 0);
}

void DDX_CBIndex(CDataExchange* dx, int id, int& index) {
    HWND hwnd = afx_dx_control(dx, id);
    if (!hwnd) return;
    if (dx->m_bSaveAndValidate)
        index = static_cast<int>(::SendMessageA(hwnd, CB_GETCURSEL, 0, 0));
    else
        ::SendMessageA(hwnd, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}
