// The miscellaneous axis settings control's own rules on top of the frame.
#include "misc_axis_settings.h"

namespace qvmic {
bool CMiscAxisSettings::ApplyTorqueUnits(std::uint32_t selector) {
    const bool stored = ApplyUnits(kUnitsField, selector);
    const bool volts = field_value(kUnitsField) != kTorqueUnitsBinary;
    for (int id = kMiscFirstVoltsLabel; id < kMiscFirstVoltsLabel + 6; ++id)
        if (HWND label = GetDlgItem(id)) ::ShowWindow(label, volts ? SW_SHOW : SW_HIDE);
    // The group boxes around the labels and everything in them paint again.
    ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    return stored;
}

void CMiscAxisSettings::OnValuesShown(std::uint32_t selector) { ApplyTorqueUnits(selector); }

void CMiscAxisSettings::OnFieldEdited(std::size_t f) {
    if (f != kUnitsField || ApplyTorqueUnits(QUERY_CURRENT)) return;
    int answer = 0;
    ModalBox(error_text_.c_str(), MB_OK | MB_ICONEXCLAMATION, answer);
}

HRESULT CMiscAxisSettings::OnFieldPut(std::size_t f) {
    if (f != kUnitsField || ApplyTorqueUnits(QUERY_CURRENT)) return S_OK;
    report_error(row().coclass, error_text_);
    return E_FAIL;
}

}  // namespace qvmic
