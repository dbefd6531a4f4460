// The digital I/O settings control's own rules on top of the frame.
#include "digital_io_settings.h"

namespace qvmic {
namespace {

constexpr std::uint32_t kDioPortWide[CDigitalIOSettings::kGroups] = {SETTING_DIO_DIRECTION, SETTING_DIO_POLARITY,
                                                                      SETTING_DIO_OUTPUT_STATE};
// The "All" buttons of each group and the value each gives every line.
struct DioAllButton {
    int id;
    std::size_t group;
    std::uint32_t value;
};
constexpr DioAllButton kDioAllButtons[] = {
    {kDioAllInput, CDigitalIOSettings::kDirection, 1},   {kDioAllOutput, CDigitalIOSettings::kDirection, 0},
    {kDioAllActiveLow, CDigitalIOSettings::kPolarity, 1}, {kDioAllActiveHigh, CDigitalIOSettings::kPolarity, 0},
    {kDioAllActive, CDigitalIOSettings::kOutputState, 1}, {kDioAllInactive, CDigitalIOSettings::kOutputState, 0},
    {kDioAllNoChange, CDigitalIOSettings::kOutputState, kDioNoChange},
};
// Board types whose outputs have no "no change" state, and the type with Hall-sensor lines.
constexpr bool dio_lacks_no_change(std::uint32_t type) { return type >= 3 && type <= 5; }
constexpr std::uint32_t kDioHallBoardType = 8;
// Axis type 2 (servo with onboard commutation) with phase initialisation 0 or 1 (a Hall
// pattern) reads Hall sensors on three lines of port 4 (axes 1, 2) or port 8 (axes 5, 6).
constexpr std::uint32_t kDioCommutatedServo = 2;
struct DioHallLines {
    std::uint32_t axis, port;
    int first_line;
};
constexpr DioHallLines kDioHallLines[] = {{1, 4, 2}, {2, 4, 5}, {5, 8, 2}, {6, 8, 5}};

}  // namespace

void CDigitalIOSettings::EnableControls() {
    const std::uint32_t port = shown_resource();
    for (std::size_t f = 0; f < std::size(kFields); ++f) {
        state_[f].supported = qvmcinit::has_attribute(board_, port, kFields[f].attribute) == 1;
        for (const RadioButton& b : kFields[f].radios)
            if (HWND w = GetDlgItem(b.id)) ::EnableWindow(w, state_[f].supported);
    }
    for (std::size_t g = 0; g < kGroups; ++g)
        all_supported_[g] = qvmcinit::has_attribute(board_, port, kDioPortWide[g]) == 1;
}

// Support is asked of the shown port each time it is shown, then the face follows.
void CDigitalIOSettings::OnValuesShown(std::uint32_t) {
    EnableControls();
    UpdatePortDisplay();
}

void CDigitalIOSettings::UpdatePortDisplay() {
    if (!m_hWnd) return;
    for (const DioAllButton& b : kDioAllButtons)
        if (HWND w = GetDlgItem(b.id)) ::EnableWindow(w, all_supported_[b.group]);
    for (std::size_t f = 0; f < std::size(kFields); ++f) CheckRadio(f);
    if (dio_lacks_no_change(board_type_)) {
        // The checked radio stays checked: a stored "no change" is shown and written back.
        ::EnableWindow(GetDlgItem(kDioAllNoChange), FALSE);
        for (int b = 0; b < kDioLines; ++b) ::EnableWindow(GetDlgItem(dio_output_radio(b, kDioNoChange)), FALSE);
    }
    ApplyHallLineRule();
}

void CDigitalIOSettings::ApplyHallLineRule() {
    if (board_type_ != kDioHallBoardType || !m_hWnd) return;
    for (std::size_t g = 0; g < kGroups; ++g)
        for (int b = g == kDirection ? 1 : 2; b < kDioLines; ++b)
            for (const RadioButton& r : kFields[field_of(g, b)].radios)
                ::EnableWindow(GetDlgItem(r.id), state_[field_of(g, b)].supported);
    const std::uint32_t port = selector_position();
    std::uint32_t axes = 0;
    ReadU32(0, SETTING_NUM_AXES, &axes);
    for (const DioHallLines& hall : kDioHallLines) {
        if (hall.axis > axes || hall.port != port) continue;
        // An axis whose settings cannot be read takes no Hall lines.
        std::uint32_t type = 0, phase_init = 0;
        if (qvmcinit::get_u32(board_, hall.axis, SETTING_AXIS_TYPE, &type) != 0) continue;
        if (qvmcinit::get_u32(board_, hall.axis, SETTING_PHASE_INIT_METHOD, &phase_init) != 0) continue;
        if (type != kDioCommutatedServo || phase_init > 1) continue;
        for (int b = hall.first_line; b < hall.first_line + 3; ++b) {
            state_[field_of(kDirection, b)].flag = 1;
            state_[field_of(kPolarity, b)].flag = 0;
            for (std::size_t g = 0; g < kGroups; ++g) {
                CheckRadio(field_of(g, b));
                for (const RadioButton& r : kFields[field_of(g, b)].radios) ::EnableWindow(GetDlgItem(r.id), FALSE);
            }
        }
    }
}

void CDigitalIOSettings::OnFieldEdited(std::size_t) {}

// A line is written when it applies on the port, or when its group's port-wide attribute
// does.
std::int32_t CDigitalIOSettings::CommitResource(std::uint32_t port, bool) {
    for (std::size_t f = 0; f < std::size(kFields); ++f) {
        if (!state_[f].supported && !all_supported_[f / kDioLines]) continue;
        if (std::int32_t s = Write(StoreType::U32, port, kFields[f].attribute, static_cast<double>(state_[f].flag)))
            return s;
    }
    return 0;
}

HRESULT CDigitalIOSettings::GetAll(std::size_t group, LONG* value) {
    *value = static_cast<LONG>(state_[field_of(group, 0)].flag);
    return S_OK;
}

HRESULT CDigitalIOSettings::PutAll(std::size_t group, LONG value) {
    const std::size_t first = field_of(group, 0);
    if (!all_supported_[group] || !m_hWnd) {
        report_error(row().coclass, std::string(kAllProperties[group]) + " does not apply to this port.");
        return E_FAIL;
    }
    if (!HasRadio(first, static_cast<double>(value))) {
        report_error(row().coclass, OutsideText(kFields[first], static_cast<double>(value), state_[first].minimum,
                                                state_[first].maximum));
        return E_FAIL;
    }
    SetGroup(group, static_cast<std::uint32_t>(value));
    return S_OK;
}

void CDigitalIOSettings::SetGroup(std::size_t group, std::uint32_t value) {
    for (int b = 0; b < kDioLines; ++b) state_[field_of(group, b)].flag = value;
    modified_ = edited_ = true;
    UpdatePortDisplay();
}

LRESULT CDigitalIOSettings::OnAllClicked(WORD, WORD id, HWND, BOOL& handled) {
    for (const DioAllButton& b : kDioAllButtons)
        if (b.id == id) {
            SetGroup(b.group, b.value);
            // The user chose the group's value for every line.
            for (int line = 0; line < kDioLines; ++line) FieldEntered(field_of(b.group, line));
            return 0;
        }
    handled = FALSE;
    return 0;
}

// Alt+D, Alt+P and Alt+S focus the first "All" button of their group.
void CDigitalIOSettings::FocusCommand(UINT command) {
    const int target = command == 32783 ? kDioAllInput
                       : command == 32778 ? kDioAllActiveLow
                       : command == 32775 ? kDioAllActive
                                          : 0;
    if (HWND w = target ? GetDlgItem(target) : nullptr) ::SetFocus(w);
}

}  // namespace qvmic
