// The breakpoint and high-speed capture settings control's own rules on top of the frame.
#include "bp_hsc_settings.h"

namespace qvmic {
namespace {

// Board type 8 names the modulus "Period:" and offers mode 4 (Periodic) in place of mode 3
// (Modulo).
constexpr std::uint32_t kBpPeriodicBoardType = 8;
// Board types 3 and 4 offer no Off mode, so code 0 is dropped from their mode list.
constexpr bool bp_has_no_off(std::uint32_t type) { return type == 3 || type == 4; }

}  // namespace

// Returning false keeps a code out of the list. On board type 8, code 3 is dropped and code 4
// stays; on any other type, code 4 is dropped.
bool CBPandHSCSettings::ListItemText(std::size_t f, double code, std::string& text) {
    if (f == kModeField) {
        const bool periodic = board_type_ == kBpPeriodicBoardType;
        if (code == kBpOff && bp_has_no_off(board_type_)) return false;
        if (code == kBpModulo && periodic) return false;
        if (code == kBpPeriodic && !periodic) return false;
    }
    return Frame::ListItemText(f, code, text);
}

void CBPandHSCSettings::OnBoardLoaded() {
    if (!m_hWnd) return;
    ::SetDlgItemTextA(m_hWnd, kBpModulusLabel, board_type_ == kBpPeriodicBoardType ? "Period:" : "Modulo:");
}

void CBPandHSCSettings::OnValuesShown(std::uint32_t selector) {
    // The mode is replaced only when the list actually holds a selection (position 0 or more).
    // Setting modified_ makes the next commit store Absolute even though the user touched nothing.
    if (selector == QUERY_CURRENT && !bp_has_no_off(board_type_) && state_[kModeField].supported &&
        ListPosition(kModeField) >= 0 && field_value(kModeField) == kBpOff) {
        ShowField(kModeField, kBpAbsolute);
        modified_ = true;
    }
    ShowModulusEdit();
}

void CBPandHSCSettings::ShowModulusEdit() {
    const double mode = field_value(kModeField);
    // The edit is live only for modes 3 and 4, and only when the board reads a modulus at all.
    // With Absolute (1), the edit, its label and its unit are all greyed out.
    const bool live = (mode == kBpModulo || mode == kBpPeriodic) && state_[kModulusField].supported;
    EnableField(kModulusField, live);
    for (int id : {kBpModulusLabel, kBpModulusUnit})
        if (HWND w = GetDlgItem(id)) ::EnableWindow(w, live);
}

}  // namespace qvmic
