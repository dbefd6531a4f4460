// The 2-D Main page.
#include "page_2d_main.h"

#include <array>

#include "drev_binding.h"
#include "error_description.h"
#include "settings/binding.h"
#include "unit_limits.h"

namespace {

// Controls of template 119.
enum : int {
    kMain2DModelName = 9024,
    kMain2DXList = 9143,
    kMain2DYList = 9144,
    kMain2DSpaceList = 9237,
    kMain2DFunctionList = 9145,
    kMain2DDescription = 9180,
    kMain2DOpModeList = 9007,
    kMain2DUnitsList = 9006,
    kMain2DVelocity = 9008,
    kMain2DAcceleration = 9049,
    kMain2DDeceleration = 9050,
    kMain2DVelocityLabel = 9068,
    kMain2DAccelerationLabel = 9069,
    kMain2DDecelerationLabel = 9070,
    kMain2DVelocityUnit = 9174,
    kMain2DAccelerationUnit = 9175,
    kMain2DDecelerationUnit = 9177,
    kMain2DXLabel = 9155,
    kMain2DYLabel = 9156,
    kMain2DRevolutionsLabel = 9157,
    kMain2DXField = 9151,
    kMain2DYField = 9152,
    kMain2DRevolutions = 9153,
    kMain2DXUnit = 9188,
    kMain2DYUnit = 9189,
    kMain2DApply = 9154,
    kMain2DStatusIcon = 9129,
    kMain2DStatusText = 9090,
    kMain2DErrorDetails = 9089,
};

// Icon resources for the status field, set by ShowHealthy and ShowError.
constexpr UINT kMain2DHealthyIcon = 103;
constexpr UINT kMain2DErrorIcon = 117;
// The minimum and maximum selectors bound the operation-mode list in LoadSettings; the current
// selector reads live values.
constexpr std::uint32_t kMain2DSelectMinimum = 0;
constexpr std::uint32_t kMain2DSelectMaximum = 1;
constexpr std::uint32_t kMain2DSelectCurrent = 5;
constexpr std::int32_t kMain2DAllAxes = 0xFF;
// The full int32 range. Position fields are checked against it, and it is also the upper bound of
// an arc's radius.
constexpr double kMain2DLongMin = -2147483648.0;
constexpr double kMain2DLongMax = 2147483647.0;

// The three trajectory fields: setting, edit, label and unit text.
constexpr std::array<SettingEditRow, 3> kMain2DTrajectoryRows{{
    {SETTING_VELOCITY, kMain2DVelocity, kMain2DVelocityLabel, kMain2DVelocityUnit},
    {SETTING_ACCELERATION, kMain2DAcceleration, kMain2DAccelerationLabel, kMain2DAccelerationUnit},
    {SETTING_DECELERATION, kMain2DDeceleration, kMain2DDecelerationLabel, kMain2DDecelerationUnit},
}};

constexpr ContextHelpRow kMain2DHelp[] = {
    {"VELOCITYTYPE", {9006, 9158}},
    {"OPERATIONMODE", {9007, 9160}},
    {"2DVELOCITY", {9008, 9068, 9174}},
    {"ACCELERATION", {9049, 9069, 9175}},
    {"DECELERATION", {9050, 9070, 9177}},
    {"XAXIS", {9143, 9197}},
    {"YAXIS", {9144, 9198}},
    {"XPOSITION", {9151, 9155, 9188}},
    {"YPOSITION", {9152, 9156, 9189}},
    {"NUMBEROFREVS", {9153, 9157}},
    {"APPLYSETTINGS", {9154, 9159}},
    {"MODE", {9194}},
    {"MOTIONERRORGPBOX", {9196}},
    {"ACTIVEVECTORSPACE", {9237, 9238}},
};

// The vector spaces: string and resource.
struct VectorSpaceEntry {
    UINT text;
    std::int32_t resource;
};
// Each entry's resource becomes its list item data, which is passed to drev_config_vect_spc and to
// the site. The 0x14 entry is listed only for settings board type 8.
constexpr VectorSpaceEntry kMain2DSpaces[] = {{94, 0x11}, {95, 0x12}, {96, 0x13}, {182, 0x14}};
// Indexed by position in the function list; UpdateFunctionControls chooses which description index
// to show.
constexpr UINT kMain2DFunctionTexts[] = {69, 70, 71};
constexpr UINT kMain2DDescriptions[] = {77, 78, 79};
constexpr UINT kMain2DOpModeFirstText = 13;  // mode value 0; the others follow
constexpr std::uint32_t kMain2DOpModeVelocity = 2;  // never listed

// Keyboard commands of table 141 this page acts on.
constexpr UINT kMain2DCmdOpMode = 32791;
constexpr UINT kMain2DCmdApply = 32793;
constexpr UINT kMain2DCmdAxes = 32798;
constexpr UINT kMain2DCmdMode = 32799;

// On these board types the vector-space list is disabled and UpdateFunctionControls handles only
// the first two function entries.
bool Main2DLimitedBoardType(std::uint32_t type) { return type == 3 || type == 4 || type == 5; }

}  // namespace

C2DMainDlg::C2DMainDlg() : CInteractivePage(IDD, kHelpTimer, kMain2DHelp) {}

C2DMainDlg::~C2DMainDlg() = default;

// ------------------------------------------------------------------ lists

int C2DMainDlg::ComboSelection(int id) const {
    // Returns CB_ERR (−1) when nothing is selected, so callers that add 1 then pass axis 0.
    return static_cast<int>(::SendDlgItemMessageA(m_hWnd, id, CB_GETCURSEL, 0, 0));
}

intptr_t C2DMainDlg::ComboData(int id, int index) const {
    return static_cast<intptr_t>(::SendDlgItemMessageA(m_hWnd, id, CB_GETITEMDATA, static_cast<WPARAM>(index), 0));
}

int C2DMainDlg::ComboAdd(int id, const std::string& text, intptr_t data) {
    const auto index = static_cast<int>(
        ::SendDlgItemMessageA(m_hWnd, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())));
    // Item data is set only for a real index; CB_ERR and CB_ERRSPACE are both negative.
    if (index >= 0) ::SendDlgItemMessageA(m_hWnd, id, CB_SETITEMDATA, static_cast<WPARAM>(index), data);
    return index;
}

int32_t C2DMainDlg::SelectedUnits() const {
    const int selected = ComboSelection(kMain2DUnitsList);
    // With no selection the unit is 0, which is the RPM path in ApplyMove.
    return selected < 0 ? 0 : static_cast<int32_t>(ComboData(kMain2DUnitsList, selected));
}

// ------------------------------------------------------------------ set-up

BOOL C2DMainDlg::OnInitDialog() {
    CInteractivePage::OnInitDialog();
    // Three fields, one for each trajectory row.
    m_numFields = 3;
    AttachContextHelp();
    // Polls every kPollMs while the window exists, whether or not it is visible.
    SetTimer(kPollTimer, kPollMs);
    return TRUE;
}

void C2DMainDlg::SetBoard(uint32_t board) {
    m_boardInfo = TakeBoard(board, kMain2DModelName);
    // Settings load first so that the lists have selections before the vector space is configured
    // from them.
    LoadSettings();
    ConfigureVectorSpace();
}

void C2DMainDlg::SetDisplay(CMotionDisplay* display) {
    CInteractivePage::SetDisplay(display);
    CInteractivePageSite* site = Site();
    if (!site) return;
    // Axis numbers are the list index plus one, because FillAxisLists adds axis 1 first. The site
    // receives the axes and the unit before any user change.
    site->SetVectorAxes(ComboSelection(kMain2DXList) + 1, ComboSelection(kMain2DYList) + 1);
    site->SetVelocityUnits(SelectedUnits());
}

void C2DMainDlg::OnConfigAction(MotionConfigAction action, uint32_t value, uint32_t axis) {
    CMotionPage::OnConfigAction(action, value, axis);
    // Each action runs only its own refill; note that LoadSettings already refills the axis lists
    // itself.
    if (action == MotionConfigAction::LoadSettings) LoadSettings();
    if (action == MotionConfigAction::FillAxisLists) FillAxisLists();
}

void C2DMainDlg::LoadSettings() {
    ResourceScope resources(*this);
    Updating updating(*this);
    const auto board = static_cast<int32_t>(m_board);
    // Board-wide values are read on axis 0. The mode range, the axis type and the attribute checks
    // below use axis 1.
    if (qvmcinit::get_u32(board, 0, SETTING_NUM_AXES, &m_numAxes) != 0) m_numAxes = 0;
    if (qvmcinit::get_u32(board, 0, SETTING_BOARD_TYPE, &m_settingsBoardType) != 0) m_settingsBoardType = 0;
    FillAxisLists();

    ::SendDlgItemMessageA(m_hWnd, kMain2DSpaceList, CB_RESETCONTENT, 0, 0);
    for (const VectorSpaceEntry& space : kMain2DSpaces) {
        if (space.resource == 0x14 && m_settingsBoardType != 8) continue;
        ComboAdd(kMain2DSpaceList, LoadPageString(space.text), space.resource);
    }
    ::SendDlgItemMessageA(m_hWnd, kMain2DSpaceList, CB_SETCURSEL, 0, 0);
    ::EnableWindow(::GetDlgItem(m_hWnd, kMain2DSpaceList), !Main2DLimitedBoardType(m_settingsBoardType));

    // When both reads fail, both bounds are 0, so the list offers mode 0 alone.
    if (qvmcinit::query_u32(board, 1, kMain2DSelectMaximum, SETTING_OPERATION_MODE, &m_opModeMax) != 0) m_opModeMax = 0;
    if (qvmcinit::query_u32(board, 1, kMain2DSelectMinimum, SETTING_OPERATION_MODE, &m_opModeMin) != 0) m_opModeMin = 0;
    // This runs after FillAxisLists read the X axis's type, so axis 1's type is the value
    // RebuildUnitsList uses at the end of this load.
    if (qvmcinit::get_u32(board, 1, SETTING_AXIS_TYPE, &m_axisType) != 0) m_axisType = 0;

    ::SendDlgItemMessageA(m_hWnd, kMain2DOpModeList, CB_RESETCONTENT, 0, 0);
    // Lists every mode from the minimum to the maximum, capped at 4, except the velocity mode.
    // Example: min 0 and max 4 list modes 0, 1, 3 and 4 with texts 13, 14, 16 and 17, each entry
    // carrying its mode as data.
    for (uint32_t mode = m_opModeMin; mode <= m_opModeMax && mode <= 4; ++mode)
        if (mode != kMain2DOpModeVelocity) ComboAdd(kMain2DOpModeList, LoadPageString(kMain2DOpModeFirstText + mode), mode);
    ::EnableWindow(::GetDlgItem(m_hWnd, kMain2DOpModeList),
                   qvmcinit::has_attribute(board, 1, SETTING_OPERATION_MODE) != 0);

    ::SendDlgItemMessageA(m_hWnd, kMain2DUnitsList, CB_RESETCONTENT, 0, 0);
    ::EnableWindow(::GetDlgItem(m_hWnd, kMain2DUnitsList),
                   qvmcinit::has_attribute(board, 1, SETTING_VELOCITY_UNITS) != 0);

    ::SendDlgItemMessageA(m_hWnd, kMain2DFunctionList, CB_RESETCONTENT, 0, 0);
    // Settings board type 6 lists two functions; all other types list three. Each entry's data is
    // its index.
    const int functions = m_settingsBoardType == 6 ? 2 : 3;
    for (int i = 0; i < functions; ++i) ComboAdd(kMain2DFunctionList, LoadPageString(kMain2DFunctionTexts[i]), i);

    // The trajectory fields take their limits from the selected X axis.
    for (const SettingEditRow& row : kMain2DTrajectoryRows) BindSettingEdit(row, XAxis());

    for (int id : {kMain2DXField, kMain2DYField}) {
        CKqNumEdit& edit = NumEdit(id);
        // The position fields accept any int32 value as a whole number.
        edit.SetRangeChecking(true);
        edit.SetMinMax(kMain2DLongMin, kMain2DLongMax);
        edit.SetFormat(".");
        edit.SetIncrement(1);
    }
    CKqNumEdit& revolutions = NumEdit(kMain2DRevolutions);
    revolutions.SetRangeChecking(true);
    // Revolutions range from −4096 to 4095 with six decimals and start at 1.
    revolutions.SetMinMax(-4096, 4095);
    revolutions.SetFormat(".######");
    revolutions.SetIncrement(1);
    revolutions.SetValue(1.0);

    ShowValues();
    // A full update: labels, ranges, description and unit texts follow the first function entry,
    // which ShowValues selected.
    UpdateFunctionControls(true);
}

void C2DMainDlg::FillAxisLists() {
    ResourceScope resources(*this);
    // Selections are remembered by index across the refill and restored if they are still in
    // range. Otherwise X falls back to the first axis and Y to the second.
    const int x = ComboSelection(kMain2DXList), y = ComboSelection(kMain2DYList);
    ::SendDlgItemMessageA(m_hWnd, kMain2DXList, CB_RESETCONTENT, 0, 0);
    ::SendDlgItemMessageA(m_hWnd, kMain2DYList, CB_RESETCONTENT, 0, 0);
    const auto board = static_cast<int32_t>(m_board);
    for (uint32_t axis = 1; axis <= m_numAxes; ++axis) {
        char name[256] = {};
        uint32_t size = sizeof name;
        // A failed name read clears both lists and stops the loop, leaving both lists empty with
        // nothing selected.
        if (qvmcinit::get_string(board, axis, SETTING_AXIS_NAME, name, &size) != 0) {
            ::SendDlgItemMessageA(m_hWnd, kMain2DXList, CB_RESETCONTENT, 0, 0);
            ::SendDlgItemMessageA(m_hWnd, kMain2DYList, CB_RESETCONTENT, 0, 0);
            break;
        }
        // Terminates the buffer even if the read filled it completely.
        name[sizeof name - 1] = '\0';
        ComboAdd(kMain2DXList, name, axis);
        ComboAdd(kMain2DYList, name, axis);
    }
    // With a single axis, index 1 is out of range, so CB_SETCURSEL leaves Y with no selection.
    const auto count = static_cast<int>(::SendDlgItemMessageA(m_hWnd, kMain2DXList, CB_GETCOUNT, 0, 0));
    ::SendDlgItemMessageA(m_hWnd, kMain2DXList, CB_SETCURSEL, static_cast<WPARAM>(x >= 0 && x < count ? x : 0), 0);
    ::SendDlgItemMessageA(m_hWnd, kMain2DYList, CB_SETCURSEL, static_cast<WPARAM>(y >= 0 && y < count ? y : 1), 0);
    // The X axis's type decides whether steps or counts texts are used, so it is reread for the
    // new X choice before the unit list is rebuilt.
    if (qvmcinit::get_u32(board, XAxis(), SETTING_AXIS_TYPE, &m_axisType) != 0) m_axisType = 0;
    UpdateFunctionControls(false);
}

void C2DMainDlg::ShowValues() {
    const auto board = static_cast<int32_t>(m_board);
    uint32_t mode = 0;
    // Selects the entry whose data equals the current mode. If no entry matches, the list
    // selection is left as it was.
    if (qvmcinit::query_u32(board, XAxis(), kMain2DSelectCurrent, SETTING_OPERATION_MODE, &mode) != 0) mode = 0;
    const auto count = static_cast<int>(::SendDlgItemMessageA(m_hWnd, kMain2DOpModeList, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i)
        if (ComboData(kMain2DOpModeList, i) == static_cast<intptr_t>(mode))
            ::SendDlgItemMessageA(m_hWnd, kMain2DOpModeList, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
    ::SendDlgItemMessageA(m_hWnd, kMain2DFunctionList, CB_SETCURSEL, 0, 0);
    // Each trajectory field shows the X axis's current value, or 0 when the query fails.
    for (const SettingEditRow& row : kMain2DTrajectoryRows) {
        double value = 0;
        if (qvmcinit::query_f64(board, XAxis(), kMain2DSelectCurrent, row.attribute, &value) != 0) value = 0;
        NumEdit(row.edit).SetValue(value);
    }
}

// ------------------------------------------------------------------ functionality and units

void C2DMainDlg::UpdateFunctionControls(bool full) {
    // With full set, labels, ranges and defaults are also reapplied; without it, only the unit
    // list and unit texts are rebuilt.
    const int index = ComboSelection(kMain2DFunctionList);
    if (full && !Main2DLimitedBoardType(m_settingsBoardType)) {
        // The straight line labels the fields as positions, the circular move as radius and
        // start angle; the contour leaves them as they are.
        if (index == INTERACTIVE_MOVE_STRAIGHT_LINE) m_arcFields = false;
        if (index == INTERACTIVE_MOVE_CIRCULAR_ARC) m_arcFields = true;
    }
    // Rebuilt before the early return so that the unit texts, including the arc's degree text,
    // always match m_arcFields.
    RebuildUnitsList();
    if (!full) return;
    auto description = [this](int which) {
        ::SetDlgItemTextA(m_hWnd, kMain2DDescription, which < 0 ? "" : LoadPageString(kMain2DDescriptions[which]).c_str());
    };
    const std::initializer_list<int> position = {kMain2DXField, kMain2DYField, kMain2DXLabel,
                                                 kMain2DYLabel, kMain2DXUnit, kMain2DYUnit};
    const std::initializer_list<int> revolutions = {kMain2DRevolutions, kMain2DRevolutionsLabel};
    if (Main2DLimitedBoardType(m_settingsBoardType)) {
        // These board types offer a straight line and a contour only; the list keeps its
        // entries, so the second one shows the contour's controls and text.
        if (index == 0) {
            EnableControls(position, true);
            EnableControls(revolutions, false);
            description(0);
        } else if (index == 1) {
            EnableControls(position, false);
            EnableControls(revolutions, false);
            description(2);
        } else {
            description(-1);
        }
        return;
    }
    CKqNumEdit& x = NumEdit(kMain2DXField);
    CKqNumEdit& y = NumEdit(kMain2DYField);
    switch (index) {
        case INTERACTIVE_MOVE_STRAIGHT_LINE:
            EnableControls(position, true);
            ::SetDlgItemTextA(m_hWnd, kMain2DXLabel, LoadPageString(82).c_str());
            ::SetDlgItemTextA(m_hWnd, kMain2DYLabel, LoadPageString(83).c_str());
            // Switching to a line resets X to 0 but keeps Y's value.
            for (CKqNumEdit* edit : {&x, &y}) {
                edit->SetRangeChecking(true);
                edit->SetMinMax(kMain2DLongMin, kMain2DLongMax);
                edit->SetFormat(".");
                edit->SetIncrement(1);
            }
            x.SetValue(0.0);
            EnableControls(revolutions, false);
            description(0);
            break;
        case INTERACTIVE_MOVE_CIRCULAR_ARC:
            EnableControls(position, true);
            EnableControls(revolutions, true);
            ::SetDlgItemTextA(m_hWnd, kMain2DXLabel, LoadPageString(84).c_str());
            ::SetDlgItemTextA(m_hWnd, kMain2DYLabel, LoadPageString(85).c_str());
            // The radius takes whole numbers from 2 upward and defaults to 5000; the start angle
            // takes 0 to 360 with six decimals and keeps its value.
            x.SetRangeChecking(true);
            x.SetMinMax(2, kMain2DLongMax);
            x.SetFormat(".");
            x.SetIncrement(1);
            x.SetValue(5000.0);
            y.SetRangeChecking(true);
            y.SetMinMax(0, 360);
            y.SetFormat(".######");
            y.SetIncrement(1);
            description(1);
            break;
        case INTERACTIVE_MOVE_CONTOURING:
            // The contour uses neither the position nor the revolutions fields; ApplyMove loads
            // only its trajectory parameters.
            EnableControls(position, false);
            EnableControls(revolutions, false);
            description(2);
            break;
        default: description(-1); break;
    }
}

void C2DMainDlg::RebuildUnitsList() {
    const int selected = ComboSelection(kMain2DUnitsList);
    // The previous choice is remembered by its unit, not its index, because the unit of the second
    // entry can change.
    intptr_t remembered = selected < 0 ? CB_ERR : ComboData(kMain2DUnitsList, selected);
    ::SendDlgItemMessageA(m_hWnd, kMain2DUnitsList, CB_RESETCONTENT, 0, 0);
    const bool stepper = m_axisType == 1;
    // Entry 0 is always unit 1. Entry 1 is the stored unit, or 0 when the stored unit is 1.
    ComboAdd(kMain2DUnitsList, LoadPageString(UnitNameId(1, stepper)), 1);
    uint32_t stored = 0;
    if (qvmcinit::get_u32(static_cast<int32_t>(m_board), XAxis(), SETTING_VELOCITY_UNITS, &stored) == 0) {
        // If nothing was chosen yet, the stored unit decides. Remembered 1 selects entry 0 and
        // anything else selects entry 1. Example: stored 3 with a previous choice of 1 gives the
        // list [1, 3] with entry 0 selected.
        if (selected < 0) remembered = static_cast<intptr_t>(stored);
        const uint32_t second = stored == 1 ? 0 : stored;
        ComboAdd(kMain2DUnitsList, LoadPageString(UnitTexts(second, stepper).position), second);
        ::SendDlgItemMessageA(m_hWnd, kMain2DUnitsList, CB_SETCURSEL, remembered == 1 ? 0 : 1, 0);
        // The site is told the unit every time the list is rebuilt from a stored value.
        if (CInteractivePageSite* site = Site()) site->SetVelocityUnits(SelectedUnits());
    }
    // If the stored read failed, the list holds only unit 1 and nothing is selected, so the texts
    // below use unit 0.
    const UnitTextIds texts = UnitTexts(static_cast<uint32_t>(SelectedUnits()), stepper);
    // Position texts always use unit 1's name, whatever velocity unit is chosen.
    const std::string position = LoadPageString(UnitTexts(1, stepper).position);
    const std::string velocity = LoadPageString(texts.velocity);
    const std::string acceleration = LoadPageString(texts.acceleration);
    ::SetDlgItemTextA(m_hWnd, kMain2DVelocityUnit, velocity.c_str());
    ::SetDlgItemTextA(m_hWnd, kMain2DAccelerationUnit, acceleration.c_str());
    ::SetDlgItemTextA(m_hWnd, kMain2DDecelerationUnit, acceleration.c_str());
    ::SetDlgItemTextA(m_hWnd, kMain2DXUnit, position.c_str());
    // An arc's start angle stays in degrees whatever the units of the other fields.
    ::SetDlgItemTextA(m_hWnd, kMain2DYUnit, m_arcFields ? LoadPageString(86).c_str() : position.c_str());
}

void C2DMainDlg::OnVelocityUnitsChange() {
    // The limits and values are read in the chosen unit while the store holds it, unsaved;
    // the unit it held goes back afterwards, so the saved settings never change.
    const auto board = static_cast<int32_t>(m_board);
    const uint32_t axis = XAxis();
    ReadInUnit(board, axis, SETTING_VELOCITY_UNITS, static_cast<uint32_t>(SelectedUnits()), [&] {
        for (const SettingEditRow& row : kMain2DTrajectoryRows) {
            // Rebinding inside the scope takes each row's limits in the chosen unit.
            BindSettingEdit(row, axis);
            double value = 0;
            if (qvmcinit::query_f64(board, axis, kMain2DSelectCurrent, row.attribute, &value) != 0) value = 0;
            NumEdit(row.edit).SetValue(value);
        }
    });
    // Refreshes the unit texts without touching field labels, ranges or values.
    UpdateFunctionControls(false);
}

void C2DMainDlg::OnFunctionalityChange() {
    UpdateFunctionControls(true);
    const int index = ComboSelection(kMain2DFunctionList);
    const bool line = index == INTERACTIVE_MOVE_STRAIGHT_LINE;
    // Only a straight line uses the operation mode. Other functions reset it to the first entry
    // and lock the list, and ApplyMove sends mode 0 for them.
    if (!line) ::SendDlgItemMessageA(m_hWnd, kMain2DOpModeList, CB_SETCURSEL, 0, 0);
    ::EnableWindow(::GetDlgItem(m_hWnd, kMain2DOpModeList), line);
    // The site receives the function's list index.
    if (CInteractivePageSite* site = Site()) site->SetMoveType(index);
}

// ------------------------------------------------------------------ axes and vector space

void C2DMainDlg::OnAxisChange(int changed) {
    const int other = changed == kMain2DXList ? kMain2DYList : kMain2DXList;
    const int mine = ComboSelection(changed), theirs = ComboSelection(other);
    // Keeps X and Y on different axes by moving the list that just changed. Example with 4 axes:
    // choosing index 3 for X while Y is at 3 gives 3 + 1 == 4, so X moves to 2; choosing index 1
    // moves X to 2.
    if (mine == theirs && mine >= 0) {
        const int moved = static_cast<uint32_t>(theirs + 1) == m_numAxes ? theirs - 1 : theirs + 1;
        ::SendDlgItemMessageA(m_hWnd, changed, CB_SETCURSEL, static_cast<WPARAM>(moved), 0);
    }
    // After every axis change, the board's vector space is reconfigured and the site is told the
    // new axes.
    ConfigureVectorSpace();
    if (CInteractivePageSite* site = Site())
        site->SetVectorAxes(ComboSelection(kMain2DXList) + 1, ComboSelection(kMain2DYList) + 1);
}

void C2DMainDlg::ConfigureVectorSpace() {
    // Runs only when m_boardInfo is 0; for other values the space is configured only when
    // ApplyMove runs.
    if (m_boardInfo != 0) return;
    const int selected = ComboSelection(kMain2DSpaceList);
    // Uses the selected space's resource (0 when nothing is selected) and axis numbers equal to
    // list index plus one.
    const int32_t status = qvmcdrev::drev_config_vect_spc(
        static_cast<int32_t>(m_board), static_cast<int32_t>(selected < 0 ? 0 : ComboData(kMain2DSpaceList, selected)),
        ComboSelection(kMain2DXList) + 1, ComboSelection(kMain2DYList) + 1, 0);
    // Errors appear in the page's status area rather than in a message box.
    if (status != 0) ShowError(status);
}

// ------------------------------------------------------------------ Apply

int32_t C2DMainDlg::ApplyMove() {
    const auto board = static_cast<int32_t>(m_board);
    const int space = ComboSelection(kMain2DSpaceList);
    const auto vs = static_cast<int32_t>(space < 0 ? 0 : ComboData(kMain2DSpaceList, space));
    const int function = ComboSelection(kMain2DFunctionList);
    const double v = NumEdit(kMain2DVelocity).GetValue();
    const double a = NumEdit(kMain2DAcceleration).GetValue();
    const double d = NumEdit(kMain2DDeceleration).GetValue();
    // The order is: configure the space, set the operation mode, load velocity, acceleration (1)
    // and deceleration (2), then the move itself. The first failure returns, and earlier loads
    // stay on the board.
    int32_t status =
        qvmcdrev::drev_config_vect_spc(board, vs, ComboSelection(kMain2DXList) + 1, ComboSelection(kMain2DYList) + 1, 0);
    if (status != 0) return status;
    int32_t mode = 0;
    if (function == INTERACTIVE_MOVE_STRAIGHT_LINE) {
        const int selected = ComboSelection(kMain2DOpModeList);
        mode = static_cast<int32_t>(selected < 0 ? CB_ERR : ComboData(kMain2DOpModeList, selected));
    }
    if ((status = qvmcdrev::drev_set_op_mode(board, vs, mode)) != 0) return status;
    // Unit 0 sends the raw doubles through drev_load_rpm and drev_load_rpsps; any other unit
    // converts them with PageCounts first.
    if (SelectedUnits() != 0) {
        if ((status = qvmcdrev::drev_load_velocity(board, vs, PageCounts(v), kMain2DAllAxes)) != 0) return status;
        if ((status = qvmcdrev::drev_load_acceleration(board, vs, 1, PageCounts(a), kMain2DAllAxes)) != 0)
            return status;
        if ((status = qvmcdrev::drev_load_acceleration(board, vs, 2, PageCounts(d), kMain2DAllAxes)) != 0)
            return status;
    } else {
        if ((status = qvmcdrev::drev_load_rpm(board, vs, v, kMain2DAllAxes)) != 0) return status;
        if ((status = qvmcdrev::drev_load_rpsps(board, vs, 1, a, kMain2DAllAxes)) != 0) return status;
        if ((status = qvmcdrev::drev_load_rpsps(board, vs, 2, d, kMain2DAllAxes)) != 0) return status;
    }
    const double x = NumEdit(kMain2DXField).GetValue();
    const double y = NumEdit(kMain2DYField).GetValue();
    if (function == INTERACTIVE_MOVE_STRAIGHT_LINE)
        return qvmcdrev::drev_load_vs_pos(board, vs, PageCounts(x), PageCounts(y), 0,
                                          kMain2DAllAxes);
    // An arc takes the radius in counts, the start angle as entered, and the sweep as revolutions
    // times 360. Example: 1.5 revolutions gives 540.
    if (function == INTERACTIVE_MOVE_CIRCULAR_ARC)
        return qvmcdrev::drev_load_circular_arc(board, vs, PageCounts(x), y,
                                                NumEdit(kMain2DRevolutions).GetValue() * 360.0, kMain2DAllAxes);
    // Contouring loads no move here; only the trajectory parameters are sent.
    return 0;
}

void C2DMainDlg::OnApply() {
    if (!m_hWnd) return;
    ResourceScope resources(*this);
    ::SetFocus(m_hWnd);
    const int32_t status = ApplyMove();
    if (status != 0) {
        ReportMotionError(m_hWnd, status);
        return;
    }
    // Created on the first successful apply and reused afterwards, so the site receives the same
    // object each time.
    if (!m_moveParams) m_moveParams = std::make_unique<InteractiveMoveParams>();
    FillMoveParams(m_moveParams.get());
    if (CInteractivePageSite* site = Site()) site->AnnounceMoveParams(m_moveParams.get());
}

void C2DMainDlg::FillMoveParams(InteractiveMoveParams* params) {
    // Does nothing for a null pointer or when the page has no window.
    if (!params || !m_hWnd) return;
    params->velocity = NumEdit(kMain2DVelocity).GetValue();
    params->acceleration = NumEdit(kMain2DAcceleration).GetValue();
    params->deceleration = NumEdit(kMain2DDeceleration).GetValue();
    // The unit is passed as a double alongside the three trajectory values.
    params->velocityUnits = static_cast<double>(SelectedUnits());
}

// ------------------------------------------------------------------ status

void C2DMainDlg::SetStatusIcon(UINT icon) {
    ResourceScope resources(*this);
    HICON handle = ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(icon));
    ::SendDlgItemMessageA(m_hWnd, kMain2DStatusIcon, STM_SETICON, reinterpret_cast<WPARAM>(handle), 0);
}

void C2DMainDlg::ShowHealthy() {
    ::ShowWindow(::GetDlgItem(m_hWnd, kMain2DStatusText), SW_SHOW);
    ::ShowWindow(::GetDlgItem(m_hWnd, kMain2DErrorDetails), SW_HIDE);
    SetStatusIcon(kMain2DHealthyIcon);
}

void C2DMainDlg::ShowError(int32_t code) {
    // The code is stored even without a window. While it is nonzero, PollStatus does not switch
    // back to healthy.
    m_shownError = code;
    if (!m_hWnd) return;
    ::ShowWindow(::GetDlgItem(m_hWnd, kMain2DStatusText), SW_HIDE);
    ::ShowWindow(::GetDlgItem(m_hWnd, kMain2DErrorDetails), SW_SHOW);
    SetStatusIcon(kMain2DErrorIcon);
}

void C2DMainDlg::PollStatus() {
    uint16_t csr = 0;
    const int32_t status = qvmcdrev::drev_read_csr_rtn(static_cast<int32_t>(m_board), &csr);
    if (status != 0) {
        ShowError(status);
        return;
    }
    // Conditions are checked in priority order. An error-pending bit shows the error state with
    // code 0, so the next clear poll returns to healthy; a nonzero shown code persists.
    if (!(csr & CSR_READY_TO_RECEIVE))
        ShowError(QVMC_readyToReceiveTimeoutError);
    else if (csr & CSR_BOARD_FAILURE)
        ShowError(QVMC_boardFailureError);
    else if (csr & CSR_POWER_UP_RESET)
        ShowError(QVMC_boardInPowerUpResetStateError);
    else if (csr & CSR_ERROR_PENDING)
        ShowError(0);
    else if (m_shownError == 0)
        ShowHealthy();
}

void C2DMainDlg::OnErrorDetails() {
    CErrorDescription dialog(nullptr, static_cast<int32_t>(m_board), m_shownError);
    // Life() is taken before the modal loop. If it has expired afterwards, or the window is gone,
    // nothing is shown.
    const auto life = Life();
    dialog.DoModal();
    // Closing the dialog shows healthy without clearing m_shownError, and the poll then leaves
    // that display alone until a new condition appears.
    if (!life.expired() && m_hWnd) ShowHealthy();
}

// ------------------------------------------------------------------ messages

bool C2DMainDlg::OnPageCommand(UINT command) {
    switch (command) {
        case kMain2DCmdAxes: ::SetFocus(::GetDlgItem(m_hWnd, kMain2DXList)); return true;
        case kMain2DCmdMode: ::SetFocus(::GetDlgItem(m_hWnd, kMain2DFunctionList)); return true;
        case kMain2DCmdOpMode: ::SetFocus(::GetDlgItem(m_hWnd, kMain2DOpModeList)); return true;
        case kMain2DCmdApply: PressButton(kMain2DApply); return true;
        default: return false;
    }
}

void C2DMainDlg::OnPageTimer(UINT_PTR id) {
    // Polls without checking whether the page is visible.
    if (id == kPollTimer) PollStatus();
}

BOOL C2DMainDlg::OnCommand(WPARAM wparam, LPARAM lparam) {
    const int id = LOWORD(wparam);
    const UINT code = HIWORD(wparam);
    if (code == CBN_SELCHANGE) {
        switch (id) {
            case kMain2DXList:
            case kMain2DYList: OnAxisChange(id); return TRUE;
            // The new space is configured on the board and then the site is told its resource; a
            // failed configure still informs the site.
            case kMain2DSpaceList: {
                ConfigureVectorSpace();
                const int selected = ComboSelection(kMain2DSpaceList);
                if (CInteractivePageSite* site = Site(); site && selected >= 0)
                    site->SetVectorSpace(static_cast<int32_t>(ComboData(kMain2DSpaceList, selected)));
                return TRUE;
            }
            case kMain2DFunctionList: OnFunctionalityChange(); return TRUE;
            case kMain2DUnitsList: OnVelocityUnitsChange(); return TRUE;
            default: break;
        }
    } else if (code == BN_CLICKED) {
        if (id == kMain2DApply) {
            OnApply();
            return TRUE;
        }
        if (id == kMain2DErrorDetails) {
            OnErrorDetails();
            return TRUE;
        }
    }
    return CInteractivePage::OnCommand(wparam, lparam);
}

LRESULT C2DMainDlg::WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_DESTROY) {
        KillTimer(kPollTimer);
        // On destroy, the poll timer is stopped and the settings library released before the base
        // class sees the message.
        qvmcinit::release();
    }
    return CInteractivePage::WindowProc(msg, wparam, lparam);
}
