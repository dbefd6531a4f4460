// The Select Axes dialog: a check-box list of the axis names in axis order.
#include "select_axes.h"

#include <algorithm>
#include <cstring>

#include "comctl/commctrl.h"
#include "dialog_ids.h"

// A double-click anywhere on the axis list goes to OnDblclkList, and the Cancel button's command
// goes to the inherited OnCancel, which leaves m_selected as SetAxes filled it.
BEGIN_MESSAGE_MAP(CSelectAxes, CShownDialog)
ON_NOTIFY(NM_DBLCLK, IDC_SELECT_AXES_LIST, &CSelectAxes::OnDblclkList)
ON_COMMAND(IDC_SELECT_AXES_CANCEL, &CSelectAxes::OnCancel)
END_MESSAGE_MAP()

CSelectAxes::CSelectAxes(CWnd* parent) : CShownDialog(IDD_SELECT_AXES, parent) {}

void CSelectAxes::SetAxes(std::uint32_t count, const std::uint32_t* selected, const char* const* names) {
    // Clamping here keeps both vectors at most kMaxAxes long, so Count() and every later loop are
    // bounded by it; a null `selected` leaves every flag 0.
    count = std::min(count, kMaxAxes);
    m_selected.assign(count, 0);
    m_names.assign(count, std::string());
    for (std::uint32_t i = 0; i < count; ++i) {
        if (selected) m_selected[i] = selected[i];
        // strnlen caps the copy at kNameSize - 1 characters, so a source name need not be
        // terminated within that span; a 300-character name keeps its first 255.
        if (names && names[i]) m_names[i].assign(names[i], ::strnlen(names[i], kNameSize - 1));
    }
}

void CSelectAxes::GetSelection(std::uint32_t* selected) const {
    if (selected) std::copy(m_selected.begin(), m_selected.end(), selected);
}

HWND CSelectAxes::List() const { return ::GetDlgItem(m_hWnd, IDC_SELECT_AXES_LIST); }

BOOL CSelectAxes::OnInitDialog() {
    CDialog::OnInitDialog();
    PostShown();
    HWND list = List();
    if (!list) return TRUE;
    ::SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_CHECKBOXES, LVS_EX_CHECKBOXES);
    RECT r{};
    ::GetWindowRect(list, &r);
    char heading[] = "Select Axes";
    LVCOLUMNA column{};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
    column.fmt = LVCFMT_LEFT;
    // The single column is 50 pixels narrower than the list window's outer width.
    column.cx = (r.right - r.left) - 50;
    column.pszText = heading;
    ::SendMessageA(list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));
    for (std::uint32_t i = 0; i < Count(); ++i) {
        LVITEMA item{};
        item.mask = LVIF_TEXT;
        item.iItem = static_cast<int>(i);
        item.pszText = m_names[i].data();
        const int at = static_cast<int>(::SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
        // A failed insert skips only that axis's check state; the remaining axes are still listed.
        if (at < 0) continue;
        LVITEMA state{};
        state.stateMask = LVIS_STATEIMAGEMASK;
        // State image 2 shows ticked and 1 unticked; only a flag of exactly 1 ticks, so a flag of
        // 3 shows unticked.
        state.state = INDEXTOSTATEIMAGEMASK(m_selected[i] == 1 ? 2 : 1);
        ::SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&state));
    }
    return TRUE;
}

void CSelectAxes::OnOK() {
    HWND list = List();
    if (list)
        for (std::uint32_t i = 0; i < Count(); ++i) {
            const LRESULT state = ::SendMessageA(list, LVM_GETITEMSTATE, i, LVIS_STATEIMAGEMASK);
            // The state image index sits in bits 12 to 15 of the item state, so shifting by 12
            // yields it; image 2 gives flag 1. Items are read back by position, so this assumes
            // item i is axis i.
            m_selected[i] = ((state & LVIS_STATEIMAGEMASK) >> 12) == 2 ? 1 : 0;
        }
    CDialog::OnOK();
}

void CSelectAxes::OnDblclkList(NMHDR*, LRESULT* result) {
    *result = 0;
    HWND list = List();
    const int mark = static_cast<int>(::SendMessageA(list, LVM_GETSELECTIONMARK, 0, 0));
    // With no selection mark (-1) the double-click changes nothing.
    if (mark < 0) return;
    const LRESULT state = ::SendMessageA(list, LVM_GETITEMSTATE, static_cast<WPARAM>(mark), LVIS_STATEIMAGEMASK);
    const bool checked = ((state & LVIS_STATEIMAGEMASK) >> 12) == 2;
    LVITEMA toggled{};
    toggled.stateMask = LVIS_STATEIMAGEMASK;
    toggled.state = INDEXTOSTATEIMAGEMASK(checked ? 1 : 2);
    ::SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(mark), reinterpret_cast<LPARAM>(&toggled));
}
