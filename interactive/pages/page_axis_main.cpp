// The per-axis Main page.
#include "page_axis_main.h"

#include <algorithm>
#include <cmath>

#include "dialogs/dialog_ids.h"
#include "dialogs/select_axes.h"
#include "drev_binding.h"
#include "error_description.h"
#include "settings/binding.h"
#include "unit_limits.h"

namespace {

// Controls of template 101.
enum : int {
    // Control IDs of the page's dialog template. The tables below, the event-sink map and every
    // handler refer to the controls by these names or by the same raw numbers.
    kMainBoardName = 9024,
    kMainSelectionList = 9001,
    kMainSelectAxes = 9076,
    kMainAxisList = 9012,
    kMainLoopGroup = 9047,
    kMainOpenLoop = 9040,
    kMainClosedLoop = 9041,
    kMainCycleMode = 9037,
    kMainCyclePosition = 9036,
    kMainDwellTime = 9035,
    kMainOpModeList = 9022,
    kMainUnitsList = 9006,
    kMainVelocity = 9008,
    kMainAcceleration = 9049,
    kMainDeceleration = 9050,
    kMainTarget = 9002,
    kMainApply = 9051,
    kMainPosition = 9017,
    kMainVelocityReadout = 9239,
    kMainResetPosition = 9044,
    kMainResetPrimary = 9014,
    kMainResetSecondary = 9015,
    kMainErrorDetails = 9089,
    kMainSuccessText = 9090,
    kMainStatusIcon = 9129,
    kMainLimitText = 9053,
    kMainLimitLight = 9027,
    kMainHomeLight = 9028,
    kMainMotorOffLight = 9029,
    kMainFollowingLight = 9030,
    kMainForwardLight = 9054,
    kMainMovingLight = 9031,
    kMainTrajectoryLight = 9055,
    kMainCompleteLight = 9056,
};
// The eight status lights, passed as one set to the poll helpers in Poll. The helpers receive the
// whole set, while Poll itself switches seven of them one by one from the axis status word.
constexpr int kMainLights[] = {kMainLimitLight,   kMainHomeLight,   kMainMotorOffLight,   kMainFollowingLight,
                               kMainForwardLight, kMainMovingLight, kMainTrajectoryLight, kMainCompleteLight};

// The five store-bound edits, by kind 1 to 5.
constexpr SettingEditRow kMainSettingRows[] = {
    {SETTING_VELOCITY, kMainVelocity, 9120, 9068},
    {SETTING_ACCELERATION, kMainAcceleration, 9121, 9069},
    {SETTING_DECELERATION, kMainDeceleration, 9122, 9070},
    {SETTING_RESET_POSITION_PRIMARY, kMainResetPrimary, 9123, 9074},
    {SETTING_RESET_POSITION_SECONDARY, kMainResetSecondary, 9124, 9075},
};

// Each row ties a help topic to the controls that show it, including their labels. The base page
// receives this table in the constructor, together with the help timer.
const ContextHelpRow kMainHelp[] = {
    {"PERMULTAXIS", {9001, 9076, 9211}},
    {"1DAXISNUMBER", {9012, 9212}},
    {"ACGPBOX6", {9047}},
    {"CYCLEMODE", {9037, 9091, 9213}},
    {"CYCLEPOSITION", {9036, 9077, 9132}},
    {"DWELLTIME", {9035, 9125, 9126}},
    {"OPMODE", {9022, 9214}},
    {"VELOCITYTYPE", {9006, 9215}},
    {"VELOCITY", {9008, 9068, 9120}},
    {"ACCELERATION", {9049, 9069, 9121}},
    {"DECELERATION", {9050, 9070, 9122}},
    {"TARGETPOSITION", {9002, 9071, 9217}},
    {"TRAJAPPLY", {9051, 9216}},
    {"PERAXISSTATUSGPBOX", {9052}},
    {"READPOSITION", {9017, 9072, 9218}},
    {"READVELOCITYPERAXIS", {9239, 9073, 9219}},
    {"POSRESET", {9044}},
    {"RESETPRIMARY", {9014, 9074, 9123}},
    {"RESETSECONDARY", {9015, 9075, 9124}},
    {"MOTIONERRGPBOX", {9236}},
};

// Every control a page without axes disables.
constexpr int kMainAxisControls[] = {
    kMainSelectionList, kMainSelectAxes, kMainAxisList, kMainOpenLoop, kMainClosedLoop, kMainCycleMode,
    kMainCyclePosition, kMainDwellTime, kMainOpModeList, kMainUnitsList, kMainVelocity, kMainAcceleration,
    kMainDeceleration, kMainTarget, kMainApply, kMainResetPosition, kMainResetPrimary, kMainResetSecondary,
};

// Strings of the page.
constexpr UINT kMainStrDirection = 20, kMainStrForward = 21, kMainStrReverse = 22;
constexpr UINT kMainStrSingleAxis = 23, kMainStrMultipleAxes = 24;
// Operation-mode names are consecutive strings starting at 13, so mode 2 loads string 15.
// LoadSettings names at most five modes, 0 to 4, whatever range the store reports.
constexpr UINT kMainStrFirstOpMode = 13, kMainOpModeNames = 5;
// The limit message by state: forward, reverse, both, neither.
constexpr UINT kMainLimitTexts[4] = {54, 55, 57, 56};
// Icon resources that ShowSuccess and ShowError put into the status icon control.
constexpr UINT kMainIconSuccess = 103, kMainIconError = 117;

// Selectors of the store.
constexpr uint32_t kMainSelectMinimum = 0, kMainSelectMaximum = 1;
// Passed unchanged as the last argument of every drev load and reset call on this page.
constexpr int32_t kMainInputVector = 255;

// Status bits.
constexpr uint16_t kMainCsrErrorPending = 0x40;
// Axis status bits that Poll tests. The forward light is lit when the reverse bit is clear, so it
// needs no bit of its own.
constexpr uint16_t kMainAxisMoving = 0x0001, kMainAxisTrajectoryDone = 0x0002, kMainAxisMotorOff = 0x0004,
                   kMainAxisFollowing = 0x0008, kMainAxisLimit = 0x0010, kMainAxisHome = 0x0020, kMainAxisReverse = 0x2000,
                   kMainAxisMoveComplete = 0x8000;

// Limit row for PollAxisStatus: the limit light, its text control, the message table by limit
// state, and the limit bit.
constexpr AxisLimitRow kMainLimit{kMainLimitLight, kMainLimitText, &kMainLimitTexts, kMainAxisLimit, false};

// Posted by the cycle worker: wParam the error code.
constexpr UINT kMainCycleFailure = WM_APP + 0x159;

}  // namespace

// Only the velocity, acceleration, deceleration and target edits mark the axis modified when their
// value changes. Editing the dwell, cycle-position or reset edits does not enable Apply.
BEGIN_EVENTSINK_MAP(CPerAxisInteractiveDlg, CInteractivePage)
ON_EVENT(CPerAxisInteractiveDlg, 9008, kKqNumEditEventChange, OnTrajectoryEdited, VTS_NONE)
ON_EVENT(CPerAxisInteractiveDlg, 9049, kKqNumEditEventChange, OnTrajectoryEdited, VTS_NONE)
ON_EVENT(CPerAxisInteractiveDlg, 9050, kKqNumEditEventChange, OnTrajectoryEdited, VTS_NONE)
ON_EVENT(CPerAxisInteractiveDlg, 9002, kKqNumEditEventChange, OnTrajectoryEdited, VTS_NONE)
END_EVENTSINK_MAP()

CPerAxisInteractiveDlg::CPerAxisInteractiveDlg()
    : CInteractivePage(IDD, kHelpTimer, kMainHelp), m_axes(1) {
    // The worker is created with board 0 and no callback, so m_cycle is never null before
    // SetBoard. LoadSettings, OnStarted and WindowProc dereference it without a check.
    m_cycle = std::make_unique<CAxisCycleWorker>(0, nullptr);
}

CPerAxisInteractiveDlg::~CPerAxisInteractiveDlg() {
    m_cycle.reset();  // stops and joins the thread before anything it reports to goes
    qvmcinit::release();
}

// Five is the number of rows in kMainSettingRows, the store-bound edits of this page.
BOOL CPerAxisInteractiveDlg::OnInitDialog() {
    CInteractivePage::OnInitDialog();
    m_numericSettingCount = 5;
    // Polling starts before any board is set. With no axes, SelectedAxis returns 0, so Poll reads
    // only the status register.
    StartPoll(kPollTimer, 100);
    AttachContextHelp();
    return TRUE;
}

// Builds a new worker bound to the board; the assignment destroys the previous worker. The
// callback captures the window handle by value rather than the page. The worker must exist before
// LoadSettings, which resizes it and sets every axis on it.
void CPerAxisInteractiveDlg::SetBoard(uint32_t board) {
    TakeBoard(board, kMainBoardName);
    // The worker reports to this window: a post, safe from its thread.
    const HWND window = m_hWnd;
    m_cycle = std::make_unique<CAxisCycleWorker>(static_cast<int32_t>(board), [window](int32_t status) {
        ::PostMessageA(window, kMainCycleFailure, static_cast<WPARAM>(static_cast<uint32_t>(status)), 0);
    });
    // allocate is true, so the per-axis arrays and the worker are sized anew even when the new
    // board has the same axis count as the old one.
    LoadSettings(true);
}

void CPerAxisInteractiveDlg::SetDisplay(CMotionDisplay* display) {
    CMotionPage::SetDisplay(display);
    auto* d = Site();
    // The page starts on its item's axis (Axis 3's item shows axis 3), which its display
    // keeps; the other views follow the choice.
    auto axis = static_cast<int32_t>(SelectedAxis());
    // axis starts as the list's current axis. Without a display, or if the query leaves it as it
    // is, the current choice stays.
    if (d) d->QueryAxis(&axis);
    // OnAxisChosen runs only when an entry with that axis as its item data could be selected, so
    // an axis from the display that is out of range changes nothing.
    if (ValidAxis(static_cast<uint32_t>(axis)) && PageComboSelectData(m_hWnd, kMainAxisList, axis)) OnAxisChosen();
    const uint32_t shown = SelectedAxis();
    // Falls back to unit 1 when no valid axis is shown.
    if (d) d->SetVelocityUnits(static_cast<int32_t>(ValidAxis(shown) ? m_axes[shown].velocityUnits : 1));
}

// Maps the axis list's index to a 1-based axis and clamps it. With 4 axes: an empty selection (-1)
// gives max(-1,0)+1 = 1, index 3 gives 4, and a stale index 6 is clamped to 4. Without a window
// the result is 1, and with no axes it is 0. This relies on RefreshAxisNames adding the axes in
// order from 1.
uint32_t CPerAxisInteractiveDlg::SelectedAxis() const {
    if (m_axisCount == 0) return 0;
    const int at = m_hWnd ? PageComboSelection(m_hWnd, kMainAxisList) : 0;
    return std::clamp<uint32_t>(static_cast<uint32_t>(std::max(at, 0)) + 1, 1, m_axisCount);
}

// ------------------------------------------------------------------ loading

void CPerAxisInteractiveDlg::LoadSettings(bool allocate) {
    // While Updating is alive, OnTrajectoryEdited and the poll both return early. Filling the
    // controls therefore neither marks the axis modified nor races a poll.
    Updating updating(*this);
    const uint32_t count = PageU32(m_board, 0, SETTING_NUM_AXES);
    // A forced or changed count resets every per-axis array. Otherwise the arrays are kept,
    // although each axis is reread below anyway. m_axes gets one extra entry because axes are
    // 1-based: 4 axes give 5 entries, while the selection flags and names get 4 entries.
    if (allocate || count != m_axisCount) {
        // The worker's arrays follow the count too: it stops before they change.
        m_cycle->Resize(count);
        m_axisCount = count;
        m_axes.assign(static_cast<std::size_t>(count) + 1, AxisState{});
        m_axisSelected.assign(count, 0);
        m_axisNames.assign(count, std::string());
    }
    m_settingsBoardType = PageU32(m_board, 0, SETTING_BOARD_TYPE);

    ::SendDlgItemMessageA(m_hWnd, kMainSelectionList, CB_RESETCONTENT, 0, 0);
    // Every load resets the page to Single Axis: entry 0 is Single Axis and entry 1 is Multiple
    // Axes. This matches the index test in OnSelectionMode.
    PageComboAdd(m_hWnd, kMainSelectionList, LoadPageString(kMainStrSingleAxis), 0);
    PageComboAdd(m_hWnd, kMainSelectionList, LoadPageString(kMainStrMultipleAxes), 1);
    ::SendDlgItemMessageA(m_hWnd, kMainSelectionList, CB_SETCURSEL, 0, 0);
    m_multiAxis = false;
    EnableControls({kMainSelectAxes}, false);

    const auto board = static_cast<int32_t>(m_board);
    // The range comes from axis 1 and applies to the whole list. Each entry's item data is the
    // mode itself.
    m_opModeMaximum = PageLimitU32(m_board, 1, kMainSelectMaximum, SETTING_OPERATION_MODE);
    m_opModeMinimum = PageLimitU32(m_board, 1, kMainSelectMinimum, SETTING_OPERATION_MODE);
    ::SendDlgItemMessageA(m_hWnd, kMainOpModeList, CB_RESETCONTENT, 0, 0);
    // With a reported range of 0 to 3, modes 0 to 3 load strings 13 to 16. With a maximum of 7,
    // the loop still stops after mode 4. Modes whose name is empty get no entry.
    for (uint32_t mode = m_opModeMinimum; mode <= m_opModeMaximum && mode < kMainOpModeNames; ++mode) {
        const std::string name = LoadPageString(kMainStrFirstOpMode + mode);
        if (!name.empty()) PageComboAdd(m_hWnd, kMainOpModeList, name, mode);
    }
    // Whether operation mode and velocity units apply is asked of axis 1 only. These flags then
    // gate ReadAxisSettings for every axis.
    m_opModeApplies = qvmcinit::has_attribute(board, 1, SETTING_OPERATION_MODE) != 0;
    EnableControls({kMainOpModeList}, m_opModeApplies != 0);

    m_velUnitsApplies = qvmcinit::has_attribute(board, 1, SETTING_VELOCITY_UNITS) != 0;
    EnableControls({kMainUnitsList}, m_velUnitsApplies != 0);

    // All five edits are bound against axis 1 here. BindTrajectoryEdits later rebinds only the
    // first three to the chosen axis when a unit changes.
    for (const SettingEditRow& row : kMainSettingRows) BindSettingEdit(row, 1);
    // The target and cycle position take whole numbers across the full signed 32-bit range.
    // ApplyToBoard converts them to counts with PageCounts.
    for (int id : {kMainTarget, kMainCyclePosition}) {
        CKqNumEdit& edit = NumEdit(id);
        edit.SetRangeChecking(true);
        edit.SetMinMax(-2147483648.0, 2147483647.0);
        edit.SetFormat(".");
        edit.SetIncrement(1);
    }

    // On board type 3 the loop group is relabelled as a direction choice and loop mode is treated
    // as not applicable, so every axis reads loop mode 0. ShowAxis decides whether these buttons
    // are enabled.
    if (m_settingsBoardType == 3) {
        m_loopModeApplies = 0;
        SetDlgItemText(kMainLoopGroup, LoadPageString(kMainStrDirection).c_str());
        SetDlgItemText(kMainOpenLoop, LoadPageString(kMainStrForward).c_str());
        SetDlgItemText(kMainClosedLoop, LoadPageString(kMainStrReverse).c_str());
    } else {
        m_loopModeApplies = qvmcinit::has_attribute(board, 1, SETTING_STEPPER_LOOP_MODE) != 0;
        EnableControls({kMainOpenLoop, kMainClosedLoop}, m_loopModeApplies != 0);
    }

    // For every axis this rereads the store and clears the page-only cycle, dwell and target
    // values. It also marks the axis modified, so Apply is enabled on first show, and tells the
    // worker that the axis does not cycle.
    for (uint32_t j = 1; j <= m_axisCount; ++j) {
        ReadAxisSettings(j);
        AxisState& a = m_axes[j];
        a.cycleMode = 0;
        a.dwellTime = a.targetPosition = a.cyclePosition = 0;
        a.modified = 1;
        m_cycle->SetAxis(j, false, 0, 0, 0);
    }
    // With no axes, every axis control is disabled.
    EnablePage(m_axisCount > 0);
    RefreshAxisNames();
    // RefreshAxisNames has already shown the values. The full show adds the modes, target, cycle
    // fields, loop buttons and Apply state.
    ShowAxis(true);
}

// Operation mode and units are read only when they apply; otherwise the values already in the
// state stay.
void CPerAxisInteractiveDlg::ReadAxisSettings(uint32_t j) {
    if (!ValidAxis(j)) return;
    AxisState& a = m_axes[j];
    if (m_opModeApplies) a.operationMode = PageU32(m_board, j, SETTING_OPERATION_MODE);
    if (m_velUnitsApplies) a.velocityUnits = PageU32(m_board, j, SETTING_VELOCITY_UNITS);
    a.axisType = PageU32(m_board, j, SETTING_AXIS_TYPE);
    // Loop mode is forced to 0 when it does not apply, for example on board type 3.
    a.loopMode = m_loopModeApplies ? PageU32(m_board, j, SETTING_STEPPER_LOOP_MODE) : 0;
    a.acceleration = PageCurrentF64(m_board, j, SETTING_ACCELERATION);
    a.deceleration = PageCurrentF64(m_board, j, SETTING_DECELERATION);
    a.resetPrimary = PageCurrentF64(m_board, j, SETTING_RESET_POSITION_PRIMARY);
    a.resetSecondary = PageCurrentF64(m_board, j, SETTING_RESET_POSITION_SECONDARY);
    a.velocity = PageCurrentF64(m_board, j, SETTING_VELOCITY);
}

// Rebuilds the axis list from the store's names and keeps the list position when it is still in
// range. For example, a remembered index 5 with only 3 entries falls back to 0.
void CPerAxisInteractiveDlg::RefreshAxisNames() {
    const int remembered = PageComboSelection(m_hWnd, kMainAxisList);
    ::SendDlgItemMessageA(m_hWnd, kMainAxisList, CB_RESETCONTENT, 0, 0);
    for (uint32_t i = 1; i <= m_axisCount; ++i) {
        char name[256] = {};
        uint32_t size = sizeof name;
        // A failed name read empties the list and stops the loop. Names and flags stored for the
        // earlier axes stay.
        if (qvmcinit::get_string(static_cast<int32_t>(m_board), i, SETTING_AXIS_NAME, name, &size) != 0) {
            ::SendDlgItemMessageA(m_hWnd, kMainAxisList, CB_RESETCONTENT, 0, 0);
            break;
        }
        // Terminates the name even when the store fills the whole buffer.
        name[sizeof name - 1] = '\0';
        m_axisNames[i - 1] = name;
        // Each listed axis is marked selected, so a name refresh selects every axis for Multiple
        // Axes.
        m_axisSelected[i - 1] = 1;
        PageComboAdd(m_hWnd, kMainAxisList, name, i);
    }
    const auto count = static_cast<int>(::SendDlgItemMessageA(m_hWnd, kMainAxisList, CB_GETCOUNT, 0, 0));
    ::SendDlgItemMessageA(m_hWnd, kMainAxisList, CB_SETCURSEL, remembered >= 0 && remembered < count ? remembered : 0,
                          0);
    // A partial show only: the modes and cycle fields are left as they are.
    ShowAxis(false);
}

// Only velocity, acceleration and deceleration depend on the velocity unit. The two reset rows
// stay bound to axis 1.
void CPerAxisInteractiveDlg::BindTrajectoryEdits(uint32_t axis) {
    for (std::size_t kind = 0; kind < 3; ++kind) BindSettingEdit(kMainSettingRows[kind], axis);
}

// No range check here; both callers pass an axis already checked with ValidAxis.
void CPerAxisInteractiveDlg::ReadTrajectoryValues(uint32_t axis) {
    AxisState& a = m_axes[axis];
    a.velocity = PageCurrentF64(m_board, axis, SETTING_VELOCITY);
    a.acceleration = PageCurrentF64(m_board, axis, SETTING_ACCELERATION);
    a.deceleration = PageCurrentF64(m_board, axis, SETTING_DECELERATION);
}

// ------------------------------------------------------------------ showing

void CPerAxisInteractiveDlg::EnablePage(bool enable) {
    // Select Axes is enabled only when the page is enabled and Multiple Axes is chosen.
    for (int id : kMainAxisControls) EnableControls({id}, enable);
    // Select Axes chooses the axes of Multiple Axes; in Single Axis the commands act on
    // the axis shown alone.
    EnableControls({kMainSelectAxes}, enable && m_multiAxis);
}

// A partial show refreshes the unit list, the labels, the readout format and the five store-bound
// edits. A full show also restores the operation mode, target, cycle fields, loop buttons, Apply
// state and cycle check.
void CPerAxisInteractiveDlg::ShowAxis(bool full) {
    const uint32_t axis = SelectedAxis();
    if (!ValidAxis(axis)) return;
    Updating updating(*this);
    const AxisState& a = m_axes[axis];
    FillVelocityUnitsList(axis);
    UpdateUnitLabels(axis);
    CKqNumEdit& readout = NumEdit(kMainVelocityReadout);
    // Unit 1 shows whole numbers; any other unit shows four decimals.
    readout.SetFormat(a.velocityUnits == 1 ? "." : ".####");
    readout.SetIncrement(1);
    NumEdit(kMainVelocity).SetValue(a.velocity);
    NumEdit(kMainAcceleration).SetValue(a.acceleration);
    NumEdit(kMainDeceleration).SetValue(a.deceleration);
    NumEdit(kMainResetPrimary).SetValue(a.resetPrimary);
    NumEdit(kMainResetSecondary).SetValue(a.resetSecondary);
    if (!full) return;
    ::SendDlgItemMessageA(m_hWnd, kMainOpModeList, CB_SETCURSEL, a.operationMode, 0);
    // Cycle mode is offered only for modes 0 and 1, the same threshold OnOperationModeChosen uses.
    EnableControls({kMainCycleMode}, a.operationMode < 2);
    NumEdit(kMainTarget).SetValue(a.targetPosition);
    NumEdit(kMainDwellTime).SetValue(a.dwellTime);
    NumEdit(kMainCyclePosition).SetValue(a.cyclePosition);
    // The loop buttons are enabled for a type-1 axis on any board type except 5, or for any other
    // axis on board type 3, where they act as direction. A type-1 axis on board type 5 gets them
    // disabled.
    const bool loopEnabled =
        (a.axisType == 1 && m_settingsBoardType != 5) || (a.axisType != 1 && m_settingsBoardType == 3);
    EnableControls({kMainOpenLoop, kMainClosedLoop}, loopEnabled);
    // Loop mode 0 checks Open Loop; any other value checks Closed Loop.
    CheckDlgButton(kMainOpenLoop, a.loopMode ? BST_UNCHECKED : BST_CHECKED);
    CheckDlgButton(kMainClosedLoop, a.loopMode ? BST_CHECKED : BST_UNCHECKED);
    EnableApply(a.modified == 1);
    CheckDlgButton(kMainCycleMode, a.cycleMode ? BST_CHECKED : BST_UNCHECKED);
    // Runs after the check is set, so the dwell and cycle fields follow the restored cycle mode.
    ApplyCycleModeRule();
}

// The list holds unit 1 plus the stored unit, or unit 0 when the stored unit is 1. A stored unit
// of 3 gives entries 1 and 3; a stored unit of 1 gives entries 1 and 0.
void CPerAxisInteractiveDlg::FillVelocityUnitsList(uint32_t axis) {
    AxisState& a = m_axes[axis];
    const bool stepper = a.axisType == 1;
    ::SendDlgItemMessageA(m_hWnd, kMainUnitsList, CB_RESETCONTENT, 0, 0);
    PageComboAdd(m_hWnd, kMainUnitsList, LoadPageString(UnitNameId(1, stepper)), 1);
    uint32_t stored = 0;
    // If the store read fails, only unit 1 is listed, and neither the selection nor the display is
    // updated.
    if (qvmcinit::get_u32(static_cast<int32_t>(m_board), axis, SETTING_VELOCITY_UNITS, &stored) != 0) return;
    // The stored unit is adopted only when both the page's unit and the stored unit differ from 1.
    if (a.velocityUnits != 1 && stored != 1) a.velocityUnits = stored;
    const uint32_t unit = stored == 1 ? 0 : stored;
    PageComboAdd(m_hWnd, kMainUnitsList, LoadPageString(UnitNameId(unit, stepper)), unit);
    ::SendDlgItemMessageA(m_hWnd, kMainUnitsList, CB_SETCURSEL, a.velocityUnits == 1 ? 0 : 1, 0);
    const auto data = ::SendDlgItemMessageA(m_hWnd, kMainUnitsList, CB_GETITEMDATA,
                                            PageComboSelection(m_hWnd, kMainUnitsList), 0);
    // The display receives the item data of the chosen entry, not its list index.
    if (auto* d = Site()) d->SetVelocityUnits(static_cast<int32_t>(data));
}

// Position labels always use the unit-1 text, so only the velocity and acceleration labels follow
// the chosen unit.
void CPerAxisInteractiveDlg::UpdateUnitLabels(uint32_t axis) {
    const AxisState& a = m_axes[axis];
    const bool stepper = a.axisType == 1;
    const UnitTextIds texts = UnitTexts(a.velocityUnits, stepper);
    const std::string position = LoadPageString(UnitTexts(1, stepper).position);
    const std::string velocity = LoadPageString(texts.velocity);
    const std::string acceleration = LoadPageString(texts.acceleration);
    for (int id : {9068, 9073}) SetDlgItemText(id, velocity.c_str());
    for (int id : {9069, 9070}) SetDlgItemText(id, acceleration.c_str());
    for (int id : {9071, 9072, 9074, 9075, 9077}) SetDlgItemText(id, position.c_str());
}

// When cycle mode is checked, the dwell and cycle-position controls are enabled and the
// operation-mode list is disabled. That list also stays disabled when operation mode does not
// apply.
void CPerAxisInteractiveDlg::ApplyCycleModeRule() {
    const bool on = IsDlgButtonChecked(kMainCycleMode) == BST_CHECKED;
    EnableControls({kMainDwellTime, kMainCyclePosition, 9091, 9125, 9126, 9132, 9077}, on);
    EnableControls({kMainOpModeList}, !on && m_opModeApplies != 0);
}

void CPerAxisInteractiveDlg::EnableApply(bool enable) { EnableControls({kMainApply}, enable); }

// Marks the shown axis only, so each axis keeps its own pending-change flag, and ShowAxis restores
// the Apply button from it.
void CPerAxisInteractiveDlg::MarkModified() {
    const uint32_t axis = SelectedAxis();
    if (!ValidAxis(axis)) return;
    m_axes[axis].modified = 1;
    EnableApply(true);
}

// ------------------------------------------------------------------ configuration changes

void CPerAxisInteractiveDlg::OnConfigAction(MotionConfigAction action, uint32_t value, uint32_t axis) {
    // The base reacts first, then the page updates its own copy of the axis state.
    CMotionPage::OnConfigAction(action, value, axis);
    switch (action) {
        case MotionConfigAction::SetAxisType: SetAxisType(static_cast<int32_t>(value), static_cast<int32_t>(axis)); break;
        case MotionConfigAction::SetLoopMode: SetAxisLoopMode(value, axis); break;
        case MotionConfigAction::RefreshAxisNames: RefreshAxisNames(); break;
        // false keeps the arrays when the axis count is unchanged.
        case MotionConfigAction::LoadSettings: LoadSettings(false); break;
        default: break;
    }
}

void CPerAxisInteractiveDlg::SetAxisType(int32_t value, int32_t axis) {
    CMotionPage::SetAxisType(value, axis);
    const auto n = static_cast<uint32_t>(axis);
    // A negative axis is rejected before its conversion to unsigned can matter.
    if (axis < 1 || !ValidAxis(n)) return;
    m_axes[n].axisType = static_cast<uint32_t>(value);
    // Only the shown axis is redisplayed; the others show their new type when chosen.
    if (n == SelectedAxis()) ShowAxis(true);
}

// The loop mode is changed only in the page's state and shown. It reaches the board only through
// OnApply.
void CPerAxisInteractiveDlg::SetAxisLoopMode(uint32_t value, uint32_t axis) {
    if (!ValidAxis(axis)) return;
    m_axes[axis].loopMode = value;
    if (axis == SelectedAxis()) ShowAxis(true);
}

// ------------------------------------------------------------------ control handlers

LRESULT CPerAxisInteractiveDlg::WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) {
    ResourceScope resources(*this);
    // The worker's failure post arrives here on the window's thread. wParam carries the status
    // bits, which are turned back into a signed code: -5 is posted as 0xFFFFFFFB and read back as
    // -5.
    if (msg == kMainCycleFailure) {
        ShowError(static_cast<int32_t>(static_cast<uint32_t>(wparam)));
        return 0;
    }
    // The worker is stopped while the window it posts to still exists.
    if (msg == WM_DESTROY) m_cycle->Stop();
    return CInteractivePage::WindowProc(msg, wparam, lparam);
}

// Returns true for handled notifications; false passes the rest to the base page.
bool CPerAxisInteractiveDlg::OnControl(int id, UINT code) {
    if (code == CBN_SELCHANGE) {
        switch (id) {
            case kMainSelectionList: OnSelectionMode(); return true;
            case kMainAxisList: OnAxisChosen(); return true;
            case kMainUnitsList: OnUnitsChosen(); return true;
            case kMainOpModeList: OnOperationModeChosen(); return true;
            default: break;
        }
    } else if (code == BN_CLICKED) {
        switch (id) {
            case kMainSelectAxes: OnSelectAxes(); return true;
            case kMainOpenLoop: OnLoopModeChosen(0); return true;
            case kMainClosedLoop: OnLoopModeChosen(1); return true;
            case kMainCycleMode: OnCycleModeToggled(); return true;
            case kMainApply: OnApply(); return true;
            case kMainResetPosition: OnResetPosition(); return true;
            case kMainErrorDetails: OnErrorDetails(); return true;
            default: break;
        }
    }
    return false;
}

// Page commands move focus to the axis list or the reset button, or press Apply.
bool CPerAxisInteractiveDlg::OnPageCommand(UINT command) {
    switch (command) {
        case 32791: ::SetFocus(::GetDlgItem(m_hWnd, kMainAxisList)); return true;
        case 32792: ::SetFocus(::GetDlgItem(m_hWnd, kMainResetPosition)); return true;
        case 32793: PressButton(kMainApply); return true;
        default: return false;
    }
}

void CPerAxisInteractiveDlg::OnTrajectoryEdited(VARIANT*, VARIANT*, bool) {
    // Changes made while the page fills its own controls are not user edits.
    if (IsUpdating()) return;
    MarkModified();
}

// In Multiple Axes the display gets mode 1 and the whole flag array, where entry 0 is axis 1. In
// Single Axis it gets mode 0 and the shown axis alone. Both pass the axis count.
void CPerAxisInteractiveDlg::SendSelection() {
    auto* d = Site();
    if (!d) return;
    const auto count = static_cast<int32_t>(m_axisCount);
    if (m_multiAxis) {
        d->SetSelection(1, m_axisSelected.data(), count);
    } else {
        const auto axis = static_cast<int32_t>(SelectedAxis());
        d->SetSelection(0, &axis, count);
    }
}

void CPerAxisInteractiveDlg::OnSelectionMode() {
    // Entry 1 of the selection list is Multiple Axes, as LoadSettings built it.
    m_multiAxis = PageComboSelection(m_hWnd, kMainSelectionList) == 1;
    EnableControls({kMainSelectAxes}, m_multiAxis);
    SendSelection();
}

void CPerAxisInteractiveDlg::OnSelectAxes() {
    // Its choice puts the commands on the axes chosen: never while Single Axis is shown.
    if (!m_multiAxis) return;
    CSelectAxes dialog(this);
    // The dialog works on a copy, so m_axisSelected changes only after the dialog closes and the
    // page still exists.
    std::vector<uint32_t> flags(m_axisSelected.begin(), m_axisSelected.end());
    std::vector<const char*> names;
    for (const std::string& n : m_axisNames) names.push_back(n.c_str());
    dialog.SetAxes(m_axisCount, flags.data(), names.data());
    const auto life = Life();
    dialog.DoModal();
    // The page may have been destroyed during the modal loop; in that case nothing of it is
    // touched.
    if (life.expired()) return;
    dialog.GetSelection(flags.data());
    // Any flag other than 1 counts as not selected.
    for (std::size_t i = 0; i < flags.size(); ++i) m_axisSelected[i] = flags[i] == 1 ? 1 : 0;
    if (auto* d = Site()) d->SetSelection(1, m_axisSelected.data(), static_cast<int32_t>(m_axisCount));
}

void CPerAxisInteractiveDlg::OnAxisChosen() {
    const uint32_t axis = SelectedAxis();
    if (!ValidAxis(axis)) return;
    {
        Updating updating(*this);
        // The units list still shows the previous axis's unit. Its item data is compared with the
        // new axis's unit to decide whether the edits must be rebound.
        const int at = PageComboSelection(m_hWnd, kMainUnitsList);
        const auto shown = static_cast<uint32_t>(::SendDlgItemMessageA(m_hWnd, kMainUnitsList, CB_GETITEMDATA, at, 0));
        // The edits' limits follow the axis's page unit; the stored unit is never saved changed.
        if (at >= 0 && shown != m_axes[axis].velocityUnits)
            ReadInUnit(static_cast<int32_t>(m_board), axis, SETTING_VELOCITY_UNITS, m_axes[axis].velocityUnits,
                       [&] { BindTrajectoryEdits(axis); });
        // Shown inside the Updating scope, so the edits' change events do not mark the new axis
        // modified.
        ShowAxis(true);
    }
    if (auto* d = Site()) d->SelectAxis(static_cast<int32_t>(axis));
    // In Single Axis the commands follow the shown axis, so the selection is sent again.
    if (!m_multiAxis) SendSelection();
}

void CPerAxisInteractiveDlg::OnUnitsChosen() {
    const uint32_t axis = SelectedAxis();
    if (!ValidAxis(axis)) return;
    const int at = PageComboSelection(m_hWnd, kMainUnitsList);
    if (at < 0) return;
    const auto unit = static_cast<uint32_t>(::SendDlgItemMessageA(m_hWnd, kMainUnitsList, CB_GETITEMDATA, at, 0));
    AxisState& a = m_axes[axis];
    // Choosing the unit already in use does nothing.
    if (unit == a.velocityUnits) return;
    Updating updating(*this);
    bool ran = false;
    // Rebinds the edits and rereads the values in the new unit. ran reports whether the callback
    // was executed.
    const int32_t status = ReadInUnit(static_cast<int32_t>(m_board), axis, SETTING_VELOCITY_UNITS, unit,
                                      [&] {
                                          BindTrajectoryEdits(axis);
                                          ReadTrajectoryValues(axis);
                                      },
                                      &ran);
    // Only a successful run adopts the unit, marks the axis modified and redisplays the values.
    if (status == 0 && ran) {
        a.velocityUnits = unit;
        a.modified = 1;
        ShowAxis(false);
        EnableApply(true);
    } else {
        // The store refused: the page keeps its unit and shows its entry again.
        if (ran) ReadInUnit(static_cast<int32_t>(m_board), axis, SETTING_VELOCITY_UNITS, a.velocityUnits,
                            [&] { BindTrajectoryEdits(axis); });
        ::SendDlgItemMessageA(m_hWnd, kMainUnitsList, CB_SETCURSEL, a.velocityUnits == 1 ? 0 : 1, 0);
    }
}

void CPerAxisInteractiveDlg::OnOperationModeChosen() {
    MarkModified();
    // The list position is tested: from entry 2 onward cycle mode is disabled, as in ShowAxis.
    if (PageComboSelection(m_hWnd, kMainOpModeList) >= 2) EnableControls({kMainCycleMode}, false);
}

void CPerAxisInteractiveDlg::OnLoopModeChosen(uint32_t mode) {
    // The two buttons are set by hand so that exactly one is checked. The display is told at once,
    // but the board only on Apply.
    CheckDlgButton(kMainOpenLoop, mode == 0 ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(kMainClosedLoop, mode == 1 ? BST_CHECKED : BST_UNCHECKED);
    MarkModified();
    if (auto* d = Site()) d->AnnounceLoopMode(static_cast<int32_t>(mode));
}

void CPerAxisInteractiveDlg::OnCycleModeToggled() {
    // The rule runs first, so the dwell and cycle fields follow the new check state.
    ApplyCycleModeRule();
    MarkModified();
}

// Reads every control into the shown axis's state, hands the cycle parameters to the worker, then
// writes to the board. Without a valid axis or a window it returns 0.
int32_t CPerAxisInteractiveDlg::OnApply() {
    const uint32_t axis = SelectedAxis();
    if (!ValidAxis(axis) || !m_hWnd) return 0;
    ::SetFocus(m_hWnd);
    AxisState& a = m_axes[axis];
    // Open Loop gives 0; otherwise 1.
    a.loopMode = IsDlgButtonChecked(kMainOpenLoop) == BST_CHECKED ? 0 : 1;
    const int mode = PageComboSelection(m_hWnd, kMainOpModeList);
    // The mode is the list position; with no selection (-1) it becomes 0.
    a.operationMode = mode >= 0 ? static_cast<uint32_t>(mode) : 0;
    a.velocity = NumEdit(kMainVelocity).GetValue();
    a.acceleration = NumEdit(kMainAcceleration).GetValue();
    a.deceleration = NumEdit(kMainDeceleration).GetValue();
    a.targetPosition = NumEdit(kMainTarget).GetValue();
    a.dwellTime = NumEdit(kMainDwellTime).GetValue();
    a.cyclePosition = NumEdit(kMainCyclePosition).GetValue();
    a.cycleMode = IsDlgButtonChecked(kMainCycleMode) == BST_CHECKED ? 1 : 0;
    // The worker receives the cycle parameters before the board writes, so it has them even when a
    // write fails.
    m_cycle->SetAxis(axis, a.cycleMode == 1, a.targetPosition, a.cyclePosition, a.dwellTime);
    return Reported(ApplyToBoard(axis));
}

// Writes in a fixed order and returns the first failing status, skipping the remaining writes.
// When every earlier write succeeds, the result is the status of the target-position load.
int32_t CPerAxisInteractiveDlg::ApplyToBoard(uint32_t axis) {
    const AxisState& a = m_axes[axis];
    const auto board = static_cast<int32_t>(m_board);
    const auto n = static_cast<int32_t>(axis);
    // Loop mode is written only for type-1 axes.
    if (a.axisType == 1)
        if (int32_t st = qvmcdrev::drev_set_stepper_loop_mode(board, n, static_cast<int32_t>(a.loopMode))) return st;
    if (int32_t st = qvmcdrev::drev_set_op_mode(board, n, static_cast<int32_t>(a.operationMode))) return st;
    // Unit 0 sends the floating-point values as given. Every other unit converts them to counts
    // with PageCounts. In both branches the third argument is 1 with acceleration and 2 with
    // deceleration.
    if (a.velocityUnits != 0) {
        if (int32_t st = qvmcdrev::drev_load_velocity(board, n, PageCounts(a.velocity), kMainInputVector)) return st;
        if (int32_t st = qvmcdrev::drev_load_acceleration(board, n, 1, PageCounts(a.acceleration),
                                                          kMainInputVector))
            return st;
        if (int32_t st = qvmcdrev::drev_load_acceleration(board, n, 2, PageCounts(a.deceleration),
                                                          kMainInputVector))
            return st;
    } else {
        if (int32_t st = qvmcdrev::drev_load_rpm(board, n, a.velocity, kMainInputVector)) return st;
        if (int32_t st = qvmcdrev::drev_load_rpsps(board, n, 1, a.acceleration, kMainInputVector)) return st;
        if (int32_t st = qvmcdrev::drev_load_rpsps(board, n, 2, a.deceleration, kMainInputVector)) return st;
    }
    return qvmcdrev::drev_load_target_pos(board, n, PageCounts(a.targetPosition), kMainInputVector);
}

void CPerAxisInteractiveDlg::OnResetPosition() {
    const uint32_t axis = SelectedAxis();
    if (!ValidAxis(axis)) return;
    AxisState& a = m_axes[axis];
    // Reset values are truncated toward zero before use: 12.7 becomes 12 and -3.9 becomes -3. The
    // truncated values are kept in the state.
    a.resetPrimary = std::trunc(NumEdit(kMainResetPrimary).GetValue());
    a.resetSecondary = std::trunc(NumEdit(kMainResetSecondary).GetValue());
    const int32_t status = qvmcdrev::drev_reset_pos(static_cast<int32_t>(m_board), static_cast<int32_t>(axis),
                                                    PageCounts(a.resetPrimary), PageCounts(a.resetSecondary),
                                                    kMainInputVector);
    // The plots are cleared whether or not the reset succeeded; the error is reported afterwards.
    if (auto* d = Site()) d->ClearPlots();
    if (status) ReportMotionError(m_hWnd, status);
}

// ------------------------------------------------------------------ errors

void CPerAxisInteractiveDlg::ShowError(int32_t code) {
    CMotionPage::ShowError(code);
    // The code is kept for the details dialog. Without a window, only the code is kept.
    m_lastError = code;
    if (!m_hWnd) return;
    ::ShowWindow(::GetDlgItem(m_hWnd, kMainSuccessText), SW_HIDE);
    ::ShowWindow(::GetDlgItem(m_hWnd, kMainErrorDetails), SW_SHOW);
    ::SendDlgItemMessageA(m_hWnd, kMainStatusIcon, STM_SETICON,
                          reinterpret_cast<WPARAM>(::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(kMainIconError))),
                          0);
}

void CPerAxisInteractiveDlg::ShowSuccess() {
    ::ShowWindow(::GetDlgItem(m_hWnd, kMainSuccessText), SW_SHOW);
    ::ShowWindow(::GetDlgItem(m_hWnd, kMainErrorDetails), SW_HIDE);
    ::SendDlgItemMessageA(
        m_hWnd, kMainStatusIcon, STM_SETICON,
        reinterpret_cast<WPARAM>(::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(kMainIconSuccess))), 0);
}

// Shows the details of the last error. If the page still exists afterwards, the success display
// returns without clearing the stored code.
void CPerAxisInteractiveDlg::OnErrorDetails() {
    CErrorDescription dialog(this, static_cast<int32_t>(m_board), m_lastError);
    const auto life = Life();
    dialog.DoModal();
    if (!life.expired() && m_hWnd) ShowSuccess();
}

// ------------------------------------------------------------------ motion notices

void CPerAxisInteractiveDlg::OnStarted() {
    if (m_axisCount == 0) return;
    if (m_multiAxis) {
        // In Multiple Axes each axis runs exactly when it is selected.
        for (uint32_t i = 1; i <= m_axisCount; ++i) m_cycle->SetRun(i, m_axisSelected[i - 1] == 1);
    } else {
        // In Single Axis only the shown axis's run flag is set, from its cycle mode; the other
        // axes keep their flags.
        const uint32_t axis = SelectedAxis();
        for (uint32_t i = 1; i <= m_axisCount; ++i)
            if (i == axis) m_cycle->SetRun(i, m_axes[i].cycleMode == 1);
    }
    // Starts the worker after every run flag is set.
    m_cycle->Start();
}

void CPerAxisInteractiveDlg::OnStopped() {
    // Only run flags are cleared here; the worker itself is not stopped.
    if (m_axisCount == 0) return;
    if (m_multiAxis) {
        for (uint32_t i = 1; i <= m_axisCount; ++i)
            if (m_axisSelected[i - 1] == 1) m_cycle->SetRun(i, false);
    } else {
        m_cycle->SetRun(SelectedAxis(), false);
    }
}

// ------------------------------------------------------------------ status poll

void CPerAxisInteractiveDlg::OnPageTimer(UINT_PTR id) {
    // Skipped while hidden or while the page fills its controls.
    if (id == kPollTimer && IsWindowVisible() && !IsUpdating()) Poll();
}

void CPerAxisInteractiveDlg::Poll() {
    const auto board = static_cast<int32_t>(m_board);
    uint16_t csr = 0;
    // If the status register cannot be read, nothing else is polled.
    if (!PollStatusRegister(kMainLights, &csr)) return;
    // A pending error shows code 0, which resets the stored code. After a nonzero code from
    // ShowError, the poll no longer restores the success display on its own.
    if (csr & kMainCsrErrorPending)
        ShowError(0);
    else if (m_lastError == 0)
        ShowSuccess();
    const uint32_t axis = SelectedAxis();
    if (!ValidAxis(axis)) return;  // no axes: only the status register
    const auto n = static_cast<int32_t>(axis);
    const AxisState& a = m_axes[axis];

    uint16_t status = 0;
    // The lights change only on a successful read. Otherwise status stays 0, which disables the
    // loop buttons below.
    const bool read = PollAxisStatus(axis, kMainLights, kMainLimit, &status);
    const bool stepper = a.axisType == 1;
    if (read) {
        Light(kMainHomeLight).SetOn((status & kMainAxisHome) != 0);
        Light(kMainMotorOffLight).SetOn((status & kMainAxisMotorOff) != 0);
        Light(kMainFollowingLight).SetOn((status & kMainAxisFollowing) != 0);
        Light(kMainForwardLight).SetOn((status & kMainAxisReverse) == 0);
        Light(kMainMovingLight).SetOn((status & kMainAxisMoving) != 0);
        // The trajectory light is shown only for type-1 axes.
        Light(kMainTrajectoryLight).SetOn((status & kMainAxisTrajectoryDone) != 0 && stepper);
        Light(kMainCompleteLight).SetOn((status & kMainAxisMoveComplete) != 0);
    }
    // Every poll overrides ShowAxis's rule: the loop buttons stay enabled only while a type-1 axis
    // has its trajectory-done bit set.
    EnableControls({kMainOpenLoop, kMainClosedLoop}, (status & kMainAxisTrajectoryDone) != 0 && stepper);

    int32_t position = 0;
    // A failed position read shows the error and displays 0.
    if (int32_t st = qvmcdrev::drev_read_pos_rtn(board, n, &position)) {
        ShowError(st);
        position = 0;
    }
    NumEdit(kMainPosition).SetValue(position);
    // Unit 0 reads the velocity as a floating-point value; other units read counts. A failed read
    // shows the error and leaves 0 in the readout.
    if (a.velocityUnits != 0) {
        int32_t counts = 0;
        if (int32_t st = qvmcdrev::drev_read_velocity_rtn(board, n, &counts)) ShowError(st);
        NumEdit(kMainVelocityReadout).SetValue(counts);
    } else {
        double rpm = 0;
        if (int32_t st = qvmcdrev::drev_read_rpm_rtn(board, n, &rpm)) ShowError(st);
        NumEdit(kMainVelocityReadout).SetValue(rpm);
    }
}
