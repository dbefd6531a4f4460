// The context-help hook of one control.
#include "common/qvwnd.h"

LRESULT CqvContextHelpWnd::OnNcHitTest(UINT, WPARAM, LPARAM, BOOL& handled) {
    // A control without an identifier of its own (0) is asked again next time.
    if (m_nControlId == 0) m_nControlId = ::GetDlgCtrlID(m_hWnd);
    if (m_hWndNotify) ::SendMessageA(m_hWndNotify, WM_CONTEXT_HELP_HOVER, 0, m_nControlId);
    handled = FALSE;  // the control answers the hit test itself
    return 0;
}
