// The PWM settings control's own rules on top of the frame.
#include "pwm_settings.h"

namespace qvmic {
namespace {

// The first clock text of a board type, or 0 for a board type without a frequency list.
UINT pwm_clock_texts(std::uint32_t board_type) {
    switch (board_type) {
        case 1: return kPwmClockTextsType1;
        case 2:
        case 6:
        case 7: return kPwmClockTextsType2;
        case 8: return kPwmClockTextsType8;
        default: return 0;
    }
}

}  // namespace

bool CPWMSettings::ListItemText(std::size_t f, double code, std::string& text) {
    if (f != kClockField) return Frame::ListItemText(f, code, text);
    const UINT base = pwm_clock_texts(board_type_);
    return base != 0 && code >= 0 && code <= kPwmLastClockCode &&
           load_module_string(base + static_cast<UINT>(code), text);
}

bool CPWMSettings::ApplyDutyCycleUnits(std::uint32_t selector) {
    const bool stored = ApplyUnits(kUnitsField, selector);
    if (HWND percent = GetDlgItem(kPwmPercentLabel))
        ::ShowWindow(percent, field_value(kUnitsField) == kDutyUnitsPercent ? SW_SHOW : SW_HIDE);
    return stored;
}

void CPWMSettings::OnValuesShown(std::uint32_t selector) { ApplyDutyCycleUnits(selector); }

void CPWMSettings::OnFieldEdited(std::size_t f) {
    if (f != kUnitsField || ApplyDutyCycleUnits(QUERY_CURRENT)) return;
    int answer = 0;
    ModalBox(error_text_.c_str(), MB_OK | MB_ICONEXCLAMATION, answer);
}

HRESULT CPWMSettings::OnFieldPut(std::size_t f) {
    if (f != kUnitsField || ApplyDutyCycleUnits(QUERY_CURRENT)) return S_OK;
    report_error(row().coclass, error_text_);
    return E_FAIL;
}

}  // namespace qvmic
