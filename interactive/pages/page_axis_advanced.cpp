// The per-axis Advanced page.
#include "page_axis_advanced.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "drev_binding.h"
#include "settings/binding.h"
#include "unit_limits.h"

namespace {

// Controls of template 104.
enum : int {
    // Only the controls that the code names more than once get a name here; the row tables below
    // and the handlers also use bare control ids.
    kAdvBoardName = 9024,
    kAdvBlendList = 9016,
    kAdvBlendLabel = 9099,
    kAdvBlendDelay = 9005,
    kAdvModeList = 9018,
    kAdvModeLabel = 9112,
    kAdvActionList = 9020,
    kAdvActionLabel = 9113,
    kAdvBreakpointPosition = 9007,
    kAdvBreakpointCheck = 9243,
    kAdvModulusLabel = 9115,
    kAdvCaptureEnable = 9045,
    kAdvCaptureDisable = 9046,
    kAdvApply = 9043,
    kAdvOverride = 9085,
    kAdvOverrideEdit = 9014,
    kAdvFollowingReadout = 9021,
    kAdvCapturedReadout = 9083,
    kAdvEncoderReadout = 9025,
    kAdvTriggerLight = 9038,
    kAdvBreakpointLight = 9033,
    kAdvThresholdLight = 9032,
    kAdvHomeLight = 9039,
    kAdvIndexLight = 9034,
    kAdvSoftLimitLight = 9026,
    kAdvSoftLimitText = 9066,
    kAdvBlendLight = 9067,
};
// The status lights, put out together when the status cannot be read.
constexpr int kAdvLights[] = {kAdvSoftLimitLight,  kAdvHomeLight,    kAdvIndexLight,    kAdvBlendLight,
                              kAdvBreakpointLight, kAdvTriggerLight, kAdvThresholdLight};

using AdvSetting = CPerAxisInteractiveAdvDlg::Setting;

// The twelve store-bound edits, in Setting order.
constexpr SettingEditRow kAdvSettingRows[AdvSetting::kSettingCount] = {
    {SETTING_BLEND_FACTOR, kAdvBlendDelay, 9100, 9107},
    {SETTING_VELOCITY_FILTER_TIME, 9244, 9101, 9245},
    {SETTING_RUN_STOP_THRESHOLD, 9011, 9102, 9082},
    {SETTING_VELOCITY_THRESHOLD, 9010, 9103, 9081},
    {SETTING_SCURVE_TIME, 9004, 9104, 9105},
    {SETTING_FOLLOWING_ERROR, 9003, 9108, 9079},
    {SETTING_POSITION_MODULUS, 9013, 9109, 9080},
    {SETTING_BREAKPOINT_MODULUS, 9009, kAdvModulusLabel, 9139},
    {SETTING_VELOCITY_OVERRIDE, kAdvOverrideEdit, 9098, 9192},
    {SETTING_ACCELERATION_FACTOR, 9015, 9111, 0},
    {SETTING_BASE_VELOCITY, 9006, 9110, 9084},
    {SETTING_VELOCITY_FILTER_DISTANCE, 9027, 9101, 9120},
};

// Each row ties a help key to the controls that show that topic; the constructor hands this table
// to the base page, and OnInitDialog attaches it.
const ContextHelpRow kAdvHelp[] = {
    {"FOLLOWINGERROR", {9003, 9079, 9108}},
    {"SCURVETIME", {9004, 9104, 9105}},
    {"BLENDDELAY", {9005, 9100, 9107}},
    {"BASEVELOCITY", {9006, 9084, 9110}},
    {"BPPOSITION", {9007, 9114, 9140}},
    {"BPMODULUS", {9009, 9115, 9139}},
    {"1DVELTHRESH", {9010, 9081, 9103}},
    {"RUNSTOPTHRESH", {9011, 9082, 9102}},
    {"POSITIONMODULUS", {9013, 9080, 9109}},
    {"VELOCITYOVERRIDE", {9014, 9098}},
    {"ACCELFACTOR", {9015, 9111}},
    {"BLENDOPTIONS", {9016, 9099}},
    {"BPMODE", {9018, 9112}},
    {"BPACTION", {9020, 9113}},
    {"READFOLLOWINGERROR", {9021, 9116, 9117}},
    {"READENCODER", {9025, 9092, 9093}},
    {"VELOCITYFILTER_DIST", {9027, 9101, 9120}},
    {"VELOCITYFILTER_TIME", {9244, 9245}},
    {"ADVAPPLY", {9043, 9220}},
    {"ENABLE", {9063}},
    {"ENABLEBP", {9243}},
    {"PERAXISADVSTATUSGPBOX", {9064}},
    {"READCAPPOS", {9083, 9118, 9119}},
    {"OVERRIDEAPPLY", {9085, 9192}},
};

// Strings of the page.
constexpr UINT kAdvStrNotApplicable = 25, kAdvStrFirstBlend = 26;  // 26 to 28
// The entries follow the mode list's item data: item data 1 takes the first string and item data 4
// the last, so FillBreakpointLists indexes with data − 1.
constexpr UINT kAdvModeNames[] = {30, 31, 32, 180};                  // absolute, relative, modulo, periodic
// Unlike the modes, an action's value is the index here and is also the item data the list keeps.
constexpr UINT kAdvActionNames[] = {33, 34, 35, 36, 184};            // no change, reset, set, toggle, pulse
// The software-limit message by state: forward, reverse, both, neither.
constexpr UINT kAdvSoftLimitTexts[4] = {59, 60, 62, 61};
// The breakpoint box's caption: off, on, or the no-encoder text that replaces both when the axis's
// feedback is no encoder.
constexpr UINT kAdvStrBreakpointOff = 147, kAdvStrBreakpointOn = 148, kAdvStrBreakpointNoEncoder = 183;
constexpr UINT kAdvStrPeriod = 181;
// The unit label for the following-error and encoder fields: counts when the axis type is 0, steps
// for any other type.
constexpr UINT kAdvStrCounts = 155, kAdvStrSteps = 150;

// Blending options: the list's positions and the blend factor each sends.
constexpr uint32_t kAdvBlendBeforeDecel = 0, kAdvBlendAfterMove = 1, kAdvBlendAfterDelay = 2;

// Selectors for qvmcinit::query_u32 and query_f64: the allowed minimum, the allowed maximum and
// the axis's current value of an attribute.
constexpr uint32_t kAdvSelectMinimum = 0, kAdvSelectMaximum = 1, kAdvSelectCurrent = 5;
// Passed as the last argument of every drev load call on this page.
constexpr int32_t kAdvInputVector = 255;
// Feedback codes 0x21 to 0x28 are encoders; a code minus 0x20 gives the encoder number, so 0x23 is
// encoder 3.
constexpr uint32_t kAdvFirstEncoder = 0x21, kAdvLastEncoder = 0x28, kAdvEncoderBase = 0x20;

// Status bits.
constexpr uint16_t kAdvAxisSoftLimit = 0x0040, kAdvAxisThreshold = 0x0100, kAdvAxisBreakpoint = 0x0200,
                   kAdvAxisHome = 0x0400, kAdvAxisIndex = 0x0800, kAdvAxisCapture = 0x1000,
                   kAdvAxisBlendComplete = 0x4000;

// Ties the soft-limit light and its text to the soft-limit status bit and the four messages, for
// PollAxisStatus.
constexpr AxisLimitRow kAdvSoftLimit{kAdvSoftLimitLight, kAdvSoftLimitText, &kAdvSoftLimitTexts, kAdvAxisSoftLimit,
                                      true};

// The breakpoint check box's sizes, in pixels.
constexpr int kAdvCheckHeight = 14, kAdvCheckWidthEncoder = 115, kAdvCheckWidthNoEncoder = 260;
constexpr int kAdvCheckMarkRoom = 20;  // the check mark and the gap before the caption
constexpr int kAdvGroupInset = 4;      // between the box and its group's right edge
constexpr int kAdvParametersGroup = 9061;

}  // namespace

// Each store-bound edit's change event marks the shown axis modified. The override edit has its
// own handler, so it enables only the Override button and never Apply.
BEGIN_EVENTSINK_MAP(CPerAxisInteractiveAdvDlg, CInteractivePage)
ON_EVENT(CPerAxisInteractiveAdvDlg, 9005, kKqNumEditEventChange, OnParameterEdited, VTS_NONE)
ON_EVENT(CPerAxisInteractiveAdvDlg, 9244, kKqNumEditEventChange, OnParameterEdited, VTS_NONE)
ON_EVENT(CPerAxisInteractiveAdvDlg, 9011, kKqNumEditEventChange, OnParameterEdited, VTS_NONE)
ON_EVENT(CPerAxisInteractiveAdvDlg, 9010, kKqNumEditEventChange, OnParameterEdited, VTS_NONE)
ON_EVENT(CPerAxisInteractiveAdvDlg, 9004, kKqNumEditEventChange, OnParameterEdited, VTS_NONE)
ON_EVENT(CPerAxisInteractiveAdvDlg, 9003, kKqNumEditEventChange, OnParameterEdited, VTS_NONE)
ON_EVENT(CPerAxisInteractiveAdvDlg, 9013, kKqNumEditEventChange, OnParameterEdited, VTS_NONE)
ON_EVENT(CPerAxisInteractiveAdvDlg, 9009, kKqNumEditEventChange, OnParameterEdited, VTS_NONE)
ON_EVENT(CPerAxisInteractiveAdvDlg, 9015, kKqNumEditEventChange, OnParameterEdited, VTS_NONE)
ON_EVENT(CPerAxisInteractiveAdvDlg, 9006, kKqNumEditEventChange, OnParameterEdited, VTS_NONE)
ON_EVENT(CPerAxisInteractiveAdvDlg, 9027, kKqNumEditEventChange, OnParameterEdited, VTS_NONE)
ON_EVENT(CPerAxisInteractiveAdvDlg, 9007, kKqNumEditEventChange, OnParameterEdited, VTS_NONE)
ON_EVENT(CPerAxisInteractiveAdvDlg, 9014, kKqNumEditEventChange, OnOverrideEdited, VTS_NONE)
END_EVENTSINK_MAP()

CPerAxisInteractiveAdvDlg::CPerAxisInteractiveAdvDlg() : CInteractivePage(IDD, kHelpTimer, kAdvHelp), m_axes(1) {}

// The release call is made here, when the page is destroyed.
CPerAxisInteractiveAdvDlg::~CPerAxisInteractiveAdvDlg() { qvmcinit::release(); }

BOOL CPerAxisInteractiveAdvDlg::OnInitDialog() {
    CInteractivePage::OnInitDialog();
    // Sets the 100 ms status poll that OnPageTimer answers.
    StartPoll(kPollTimer, 100);
    // Tells the base page how many store-bound numeric edits the page has: one per row of
    // kAdvSettingRows.
    m_numericSettingCount = AdvSetting::kSettingCount;
    AttachContextHelp();
    return TRUE;
}

void CPerAxisInteractiveAdvDlg::SetBoard(uint32_t board) {
    // TakeBoard gives a negative value when there is no older board family. That maps to
    // UINT32_MAX, so ApplyBoardFamily's test for family 1 fails and the controls stay enabled.
    const int32_t older = TakeBoard(board, kAdvBoardName);
    m_boardFamilyOld = older < 0 ? UINT32_MAX : static_cast<uint32_t>(older);
    LoadSettings();
}

void CPerAxisInteractiveAdvDlg::SetDisplay(CMotionDisplay* display) {
    CMotionPage::SetDisplay(display);
    CInteractivePageSite* site = Site();
    // The first axis is the default; the site may replace it with the axis the display is showing.
    int32_t axis = 1;
    if (site) site->QueryAxis(&axis);
    SetAxis(axis);
    const uint32_t shown = ShownAxis();
    // With no valid axis there is nothing to convert units for, so the units stay as they were.
    if (shown == 0) return;
    // The stored velocity unit is the default; the site may override it with the Main page's unit
    // before SetVelocityUnits compares it with the axis's unit.
    int32_t units = static_cast<int32_t>(PageU32(m_board, shown, SETTING_VELOCITY_UNITS));
    if (site) site->QueryVelocityUnits(&units);
    SetVelocityUnits(units);
}

// ------------------------------------------------------------------ loading

void CPerAxisInteractiveAdvDlg::LoadSettings() {
    // The guard lives for the whole reload, so the many SetValue and selection calls below are not
    // taken for user edits that would mark the axis modified.
    Updating updating(*this);
    m_axisCount = PageU32(m_board, 0, SETTING_NUM_AXES);
    // Sized one past the axis count so axes are indexed by their own number, 1 to m_axisCount;
    // entry 0 is never used for an axis.
    m_axes.assign(static_cast<std::size_t>(m_axisCount) + 1, AxisState{});
    if (!ValidAxis(m_shownAxis)) m_shownAxis = 1;  // the shown axis is gone: the first
    m_settingsBoardType = PageU32(m_board, 0, SETTING_BOARD_TYPE);
    RefreshAxisInfo();

    // Whether blending applies is asked of axis 1 only, and the answer is used for every axis.
    const auto board = static_cast<int32_t>(m_board);
    m_blendApplies = qvmcinit::has_attribute(board, 1, SETTING_BLEND_FACTOR) != 0;
    ::SendDlgItemMessageA(m_hWnd, kAdvBlendList, CB_RESETCONTENT, 0, 0);
    // The three entries sit at positions 0 to 2, which equal kAdvBlendBeforeDecel, AfterMove and
    // AfterDelay, so a list position is the option itself.
    if (m_blendApplies) {
        for (uint32_t option = 0; option < 3; ++option)
            PageComboAdd(m_hWnd, kAdvBlendList, LoadPageString(kAdvStrFirstBlend + option), option);
    } else {
        // A single 'not applicable' entry, so the disabled list still shows a caption.
        PageComboAdd(m_hWnd, kAdvBlendList, LoadPageString(kAdvStrNotApplicable), 0);
    }
    EnableControls({kAdvBlendList, kAdvBlendLabel}, m_blendApplies != 0);
    ::SendDlgItemMessageA(m_hWnd, kAdvBlendList, CB_SETCURSEL, 0, 0);

    // The lists must be filled before ReadAxisSettings runs below, because it reads
    // m_breakpointModeApplies and m_breakpointActionApplies, which this call sets.
    FillBreakpointLists();

    // Every edit is bound with axis 1's limits; SetVelocityUnits later rebinds the
    // velocity-threshold edit for the shown axis.
    for (const SettingEditRow& row : kAdvSettingRows) BindSettingEdit(row, 1);
    // The breakpoint position takes any int32 value, and the breakpoint modulus (edit 9009) takes
    // 0 to the int32 maximum. Both accept whole counts only, and the spin step is 1.
    for (int id : {static_cast<int>(kAdvBreakpointPosition), 9009}) {
        CKqNumEdit& edit = NumEdit(id);
        edit.SetRangeChecking(true);
        edit.SetMinMax(id == kAdvBreakpointPosition ? -2147483648.0 : 0.0, 2147483647.0);
        edit.SetFormat(".");
        edit.SetIncrement(1);
    }

    // Every axis starts marked modified, so Apply is enabled for each axis until it is applied.
    // The breakpoint position is not read from the store; it starts at 0.
    for (uint32_t axis = 1; axis <= m_axisCount; ++axis) {
        ReadAxisSettings(axis);
        AxisState& a = m_axes[axis];
        a.breakpointPosition = 0;
        a.overrideModified = 0;
        a.modified = 1;
    }
    // ApplyBoardFamily runs after ShowAxis's inputs are read but before ShowAxis, so the family's
    // disabling comes first and ShowAxis's own enabling follows it.
    ApplyBoardFamily();
    ShowAxis();
}

void CPerAxisInteractiveAdvDlg::FillBreakpointLists() {
    const auto board = static_cast<int32_t>(m_board);
    // A failed query yields 0, so a board that cannot report a limit gives the range 0..0.
    auto limit = [&](uint32_t selector, uint32_t attribute) {
        uint32_t v = 0;
        return qvmcinit::query_u32(board, 1, selector, attribute, &v) == 0 ? v : 0;
    };
    m_breakpointModeMaximum = limit(kAdvSelectMaximum, SETTING_BREAKPOINT_MODE);
    m_breakpointModeMinimum = limit(kAdvSelectMinimum, SETTING_BREAKPOINT_MODE);
    // The entries' item data is the mode the board takes: 1 absolute, 2 relative, 3 modulo,
    // 4 periodic. Boards of settings types 3 and 4 number their modes from 0, the others
    // from 1; a mode without a name (0 "off" on the others) adds no entry.
    const bool fromZero = m_settingsBoardType == 3 || m_settingsBoardType == 4;
    ::SendDlgItemMessageA(m_hWnd, kAdvModeList, CB_RESETCONTENT, 0, 0);
    // The m < 64 bound caps the loop at 64 passes, even when the reported maximum is large. For
    // example, on type 3 with min 0 and max 3, m = 0..3 gives data 1..4 and adds all four names.
    // On other types with min 0 and max 4, m = 0 gives data 0 and is skipped, and 1..4 are added.
    for (uint32_t m = m_breakpointModeMinimum; m <= m_breakpointModeMaximum && m < 64; ++m) {
        const uint32_t data = fromZero ? m + 1 : m;
        if (data < 1 || data > std::size(kAdvModeNames)) continue;
        // Type 8 boards get no modulo entry. ShowAxis renames the modulus label to the period text
        // on those boards.
        if (m_settingsBoardType == 8 && m == 3) continue;
        PageComboAdd(m_hWnd, kAdvModeList, LoadPageString(kAdvModeNames[data - 1]), data);
    }
    m_breakpointModeApplies = qvmcinit::has_attribute(board, 1, SETTING_BREAKPOINT_MODE) != 0;
    EnableControls({kAdvModeList, kAdvModeLabel}, m_breakpointModeApplies != 0);

    m_breakpointActionMaximum = limit(kAdvSelectMaximum, SETTING_BREAKPOINT_ACTION);
    m_breakpointActionMinimum = limit(kAdvSelectMinimum, SETTING_BREAKPOINT_ACTION);
    ::SendDlgItemMessageA(m_hWnd, kAdvActionList, CB_RESETCONTENT, 0, 0);
    // The action range is clipped to the five named actions, and each entry's item data is its
    // index.
    for (uint32_t a = m_breakpointActionMinimum; a <= m_breakpointActionMaximum && a < std::size(kAdvActionNames); ++a)
        PageComboAdd(m_hWnd, kAdvActionList, LoadPageString(kAdvActionNames[a]), a);
    m_breakpointActionApplies = qvmcinit::has_attribute(board, 1, SETTING_BREAKPOINT_ACTION) != 0;
    EnableControls({kAdvActionList, kAdvActionLabel}, m_breakpointActionApplies != 0);
}

void CPerAxisInteractiveAdvDlg::ReadAxisSettings(uint32_t axis) {
    // Fills the page's copy of one axis's settings from the store and the board. The controls are
    // not touched until ShowAxis.
    AxisState& a = m_axes[axis];
    const auto board = static_cast<int32_t>(m_board);
    if (m_blendApplies) {
        double factor = 0;
        // The blend factor is read back and mapped to an option. A failed read or a value of −1
        // counts as blend before decel, 0 as after move, and any other value as after a delay of
        // that many counts. ApplyBlendRule writes 0 and −1 for the first two, so the round trip
        // holds.
        if (qvmcinit::query_f64(board, axis, kAdvSelectCurrent, SETTING_BLEND_FACTOR, &factor) != 0)
            a.blendOption = kAdvBlendBeforeDecel;
        else if (PageCounts(factor) == 0)
            a.blendOption = kAdvBlendAfterMove;
        else if (PageCounts(factor) == -1)
            a.blendOption = kAdvBlendBeforeDecel;
        else
            a.blendOption = kAdvBlendAfterDelay;
    }
    // Kept as the mode list's item data.
    if (m_breakpointModeApplies) {
        const uint32_t stored = PageU32(m_board, axis, SETTING_BREAKPOINT_MODE);
        // Shifted by one on types 3 and 4 so the stored mode matches the mode list's item data;
        // for example, stored 0 becomes 1, absolute.
        a.breakpointMode = m_settingsBoardType == 3 || m_settingsBoardType == 4 ? stored + 1 : stored;
    }
    if (m_breakpointActionApplies) a.breakpointAction = PageU32(m_board, axis, SETTING_BREAKPOINT_ACTION);
    a.axisType = PageU32(m_board, axis, SETTING_AXIS_TYPE);
    a.loopMode = PageU32(m_board, axis, SETTING_STEPPER_LOOP_MODE);
    // Each row's attribute is read in Setting order, so values[kind] lines up with
    // kAdvSettingRows[kind].edit in ShowAxis and OnApply.
    for (std::size_t kind = 0; kind < AdvSetting::kSettingCount; ++kind)
        a.values[kind] = PageCurrentF64(m_board, axis, kAdvSettingRows[kind].attribute);
    // Capture and breakpoint enables always start off when settings are loaded. Poll reads
    // captured positions only after OnApply sets captureEnabled.
    a.captureEnabled = 0;
    a.breakpointEnabled = 0;
    a.velocityUnits = PageU32(m_board, axis, SETTING_VELOCITY_UNITS);
}

bool CPerAxisInteractiveAdvDlg::EncoderFeedback(uint32_t axis) const {
    uint32_t feedback = 0;
    // A failed read counts as no encoder, which hides the breakpoint box's on/off choice in
    // UpdateBreakpointCheck.
    if (qvmcinit::get_u32(static_cast<int32_t>(m_board), axis, SETTING_PRIMARY_FEEDBACK, &feedback) != 0) return false;
    return feedback >= kAdvFirstEncoder && feedback <= kAdvLastEncoder;
}

void CPerAxisInteractiveAdvDlg::RefreshAxisInfo() {
    const uint32_t encoders = PageU32(m_board, 0, SETTING_NUM_ENCODERS);
    for (uint32_t axis = 1; axis <= m_axisCount; ++axis) {
        const uint32_t f = PageU32(m_board, axis, SETTING_PRIMARY_FEEDBACK);
        // Stricter than EncoderFeedback: the code must lie within the board's encoder count and
        // that encoder must be enabled. For example, with 2 encoders, code 0x23 (encoder 3)
        // exceeds 0x22 and is not counted.
        const bool encoder = f >= kAdvFirstEncoder && f <= kAdvEncoderBase + encoders &&
                             PageU32(m_board, f - kAdvEncoderBase, SETTING_ENCODER_ENABLE) == 1;
        m_axes[axis].encoderFeedback = encoder ? 1 : 0;
    }
    const uint32_t axis = ShownAxis();
    if (axis == 0) return;
    AxisState& a = m_axes[axis];
    uint32_t stored = 0;
    // The stored unit replaces the kept one only when the read succeeds and neither the stored nor
    // the kept unit is 1.
    if (qvmcinit::get_u32(static_cast<int32_t>(m_board), axis, SETTING_VELOCITY_UNITS, &stored) == 0 && stored != 1 &&
        a.velocityUnits != 1)
        a.velocityUnits = stored;
    a.axisType = PageU32(m_board, axis, SETTING_AXIS_TYPE);
    uint32_t loop = 1;
    // A failed read of the loop mode falls back to 1.
    if (qvmcinit::get_u32(static_cast<int32_t>(m_board), axis, SETTING_STEPPER_LOOP_MODE, &loop) != 0) loop = 1;
    a.loopMode = loop;
    ShowAxis();
}

void CPerAxisInteractiveAdvDlg::ApplyBoardFamily() {
    // True only when the board taken before this one reported family 1; that disables the readouts
    // and capture buttons below.
    const bool older = m_boardFamilyOld == 1;
    EnableControls({9094, 9095, 9096, kAdvSoftLimitText, 9097, kAdvFollowingReadout, 9116, 9117, kAdvCapturedReadout,
                    9118, 9119, kAdvEncoderReadout, 9092, 9093, kAdvCaptureEnable, kAdvCaptureDisable},
                   !older);
    const bool type5 = m_settingsBoardType == 5;
    // Both groups stay enabled unless the older family is 1 and the settings board type is 5.
    EnableControls({9137, 9138}, !older || !type5);
    EnableControls({kAdvBreakpointPosition, 9114, 9140, kAdvBreakpointCheck}, !older || !type5);
}

// ------------------------------------------------------------------ showing

void CPerAxisInteractiveAdvDlg::ShowAxis() {
    const uint32_t axis = ShownAxis();
    if (axis == 0 || !m_hWnd) return;
    Updating updating(*this);
    const AxisState& a = m_axes[axis];

    // The velocity-threshold unit label follows the axis's velocity unit; the second argument is
    // true when the axis type is 1.
    SetDlgItemText(9081, LoadPageString(UnitTexts(a.velocityUnits, a.axisType == 1).velocity).c_str());
    const std::string counts = LoadPageString(a.axisType == 0 ? kAdvStrCounts : kAdvStrSteps);
    for (int id : {9117, 9079}) SetDlgItemText(id, counts.c_str());

    // The encoder readout is shown only for axis type 1 on boards whose settings type is not 5.
    // Poll fills it only when the feedback is also an enabled encoder.
    EnableControls({kAdvEncoderReadout, 9092, 9093}, a.axisType == 1 && m_settingsBoardType != 5);
    // The following-error readout is off only when the axis type is 1 and the loop mode is 0.
    EnableControls({kAdvFollowingReadout, 9116, 9117}, a.axisType != 1 || a.loopMode != 0);
    // The base-velocity edit is enabled for any axis type but 0 and 2, while ApplyToBoard sends
    // that value only for type 1.
    EnableControls({9006, 9110, 9084}, a.axisType != 0 && a.axisType != 2);

    for (std::size_t kind = 0; kind < AdvSetting::kSettingCount; ++kind) NumEdit(kAdvSettingRows[kind].edit).SetValue(a.values[kind]);
    NumEdit(kAdvBreakpointPosition).SetValue(a.breakpointPosition);

    CheckDlgButton(kAdvCaptureEnable, a.captureEnabled == 1 ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(kAdvCaptureDisable, a.captureEnabled == 1 ? BST_UNCHECKED : BST_CHECKED);
    // The captured-position readout starts disabled each time an axis is shown; OnCaptureChosen
    // enables it when capture is picked.
    EnableControls({kAdvCapturedReadout, 9118, 9119}, false);

    CheckDlgButton(kAdvBreakpointCheck, a.breakpointEnabled == 1 ? BST_CHECKED : BST_UNCHECKED);
    // Runs after the check state is set, because it may clear the check when the axis lacks an
    // encoder and picks the caption from the result.
    UpdateBreakpointCheck();

    ::SendDlgItemMessageA(m_hWnd, kAdvBlendList, CB_SETCURSEL, a.blendOption, 0);
    // Besides enabling or disabling the delay edit, this overwrites its value with 0 or −1 for the
    // two fixed options.
    ApplyBlendRule(a.blendOption);

    PageComboSelectData(m_hWnd, kAdvModeList, a.breakpointMode);
    // Modes 3 and 4 (modulo and periodic by item data) are the ones that use the breakpoint
    // modulus.
    EnableControls({9009, kAdvModulusLabel, 9139}, a.breakpointMode == 3 || a.breakpointMode == 4);
    PageComboSelectData(m_hWnd, kAdvActionList, a.breakpointAction);

    EnableApply(a.modified == 1);
    EnableControls({kAdvOverride}, a.overrideModified == 1);
    // Type 8 boards use this field as a period; FillBreakpointLists leaves the modulo mode out for
    // them.
    if (m_settingsBoardType == 8) SetDlgItemText(kAdvModulusLabel, LoadPageString(kAdvStrPeriod).c_str());
}

void CPerAxisInteractiveAdvDlg::ApplyBlendRule(uint32_t option) {
    // Only 'after delay' lets the user type a delay; the other two options write their fixed
    // factor into the edit so Apply sends it.
    const bool delay = option == kAdvBlendAfterDelay;
    EnableControls({kAdvBlendDelay, 9100, 9107}, delay);
    if (delay) return;
    // The guard keeps the forced value from firing OnParameterEdited as if the user had changed
    // it.
    Updating updating(*this);
    NumEdit(kAdvBlendDelay).SetValue(option == kAdvBlendAfterMove ? 0.0 : -1.0);
}

void CPerAxisInteractiveAdvDlg::UpdateBreakpointCheck() {
    const uint32_t axis = ShownAxis();
    HWND check = ::GetDlgItem(m_hWnd, kAdvBreakpointCheck);
    if (axis == 0 || !check) return;
    const bool encoder = EncoderFeedback(axis);
    if (!encoder) CheckDlgButton(kAdvBreakpointCheck, BST_UNCHECKED);
    // Read after the forced uncheck, so an axis without an encoder always shows the no-encoder
    // caption.
    const bool on = IsDlgButtonChecked(kAdvBreakpointCheck) == BST_CHECKED;
    const std::string caption =
        LoadPageString(!encoder ? kAdvStrBreakpointNoEncoder : on ? kAdvStrBreakpointOn : kAdvStrBreakpointOff);
    SetDlgItemText(kAdvBreakpointCheck, caption.c_str());
    // The box's width, held inside its group; a caption longer than that wraps onto a
    // second line (the page's font is wider than the one the sizes were chosen for).
    int width = encoder ? kAdvCheckWidthEncoder : kAdvCheckWidthNoEncoder;
    // The starting width is the caption's preset width, 115 or 260 px, and the starting height is
    // one line.
    int height = kAdvCheckHeight;
    RECT box{}, group{};
    ::GetWindowRect(check, &box);
    if (HWND frame = ::GetDlgItem(m_hWnd, kAdvParametersGroup); frame && ::GetWindowRect(frame, &group))
        width = std::clamp(static_cast<int>(group.right - box.left) - kAdvGroupInset, 1, width);
    if (HDC dc = ::GetDC(check)) {
        HGDIOBJ font = reinterpret_cast<HGDIOBJ>(::SendMessageA(check, WM_GETFONT, 0, 0));
        HGDIOBJ old = font ? ::SelectObject(dc, font) : nullptr;
        std::string text = caption;
        // The mnemonic '&' is not drawn, so it is taken out before the caption is measured.
        std::erase(text, '&');
        SIZE extent{};
        // If the text plus the 20 px for the mark does not fit, the box is made two lines tall.
        // For example, with a width of 96 and text 90 px wide, 110 > 96, and a line height of 13
        // gives 2·13+2 = 28 px.
        if (::GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &extent) &&
            extent.cx + kAdvCheckMarkRoom > width)
            height = std::max(height, static_cast<int>(2 * extent.cy + 2));
        if (old) ::SelectObject(dc, old);
        ::ReleaseDC(check, dc);
    }
    ::SetWindowPos(check, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CPerAxisInteractiveAdvDlg::EnableApply(bool enable) { EnableControls({kAdvApply}, enable); }

// Marks only the shown axis; other axes keep their own flag, and ShowAxis sets Apply from that
// flag on each switch.
void CPerAxisInteractiveAdvDlg::MarkModified() {
    const uint32_t axis = ShownAxis();
    if (axis == 0) return;
    m_axes[axis].modified = 1;
    EnableApply(true);
}

// ------------------------------------------------------------------ notices

void CPerAxisInteractiveAdvDlg::SetAxis(int32_t axis) {
    CMotionPage::SetAxis(axis);
    // The base page always hears of the axis, but an out-of-range axis leaves the shown axis and
    // the controls unchanged.
    if (axis < 1 || !ValidAxis(static_cast<uint32_t>(axis))) return;
    m_shownAxis = static_cast<uint32_t>(axis);
    ShowAxis();
    m_updating = 0;
}

void CPerAxisInteractiveAdvDlg::SetVelocityUnits(int32_t units) {
    CMotionPage::SetVelocityUnits(units);
    const uint32_t axis = ShownAxis();
    const auto unit = static_cast<uint32_t>(units);
    // Nothing is done when the unit is unchanged or there is no axis.
    if (axis == 0 || unit == m_axes[axis].velocityUnits) return;
    Updating updating(*this);
    AxisState& a = m_axes[axis];
    // The threshold's limits and value follow the Main page's unit; the store keeps its own.
    bool ran = false;
    // ReadInUnit sets ran when it runs the lambda. The lambda rebinds the threshold edit's limits
    // and rereads its value in the new unit, and only then is the axis shown again.
    ReadInUnit(static_cast<int32_t>(m_board), axis, SETTING_VELOCITY_UNITS, unit,
               [&] {
                   BindSettingEdit(kAdvSettingRows[AdvSetting::kVelocityThreshold], axis);
                   a.velocityUnits = unit;
                   a.values[AdvSetting::kVelocityThreshold] = PageCurrentF64(m_board, axis, SETTING_VELOCITY_THRESHOLD);
               },
               &ran);
    if (ran) ShowAxis();
}

void CPerAxisInteractiveAdvDlg::SetAxisType(int32_t value, int32_t axis) {
    CMotionPage::SetAxisType(value, axis);
    if (axis < 1 || !ValidAxis(static_cast<uint32_t>(axis))) return;
    // Any axis's type is kept, but the controls are redrawn only when that axis is the one shown.
    m_axes[static_cast<uint32_t>(axis)].axisType = static_cast<uint32_t>(value);
    if (static_cast<uint32_t>(axis) == ShownAxis()) ShowAxis();
}

void CPerAxisInteractiveAdvDlg::SetLoopMode(int32_t mode) {
    CMotionPage::SetLoopMode(mode);
    const uint32_t axis = ShownAxis();
    if (axis == 0) return;
    // The loop mode always applies to the shown axis; ShowAxis uses it to enable the
    // following-error readout.
    m_axes[axis].loopMode = static_cast<uint32_t>(mode);
    ShowAxis();
}

void CPerAxisInteractiveAdvDlg::OnConfigAction(MotionConfigAction action, uint32_t value, uint32_t axis) {
    CMotionPage::OnConfigAction(action, value, axis);
    switch (action) {
        // A full reload rebuilds every axis's state, which drops unapplied edits and marks every
        // axis modified again.
        case MotionConfigAction::LoadSettings: LoadSettings(); break;
        case MotionConfigAction::RefreshAxisInfo: RefreshAxisInfo(); break;
        default: break;
    }
}

// ------------------------------------------------------------------ control handlers

bool CPerAxisInteractiveAdvDlg::OnControl(int id, UINT code) {
    // Returns true when the id and code pair was handled here, so the caller stops looking; any
    // other pair returns false.
    if (code == CBN_SELCHANGE) {
        switch (id) {
            case kAdvBlendList: OnBlendChosen(); return true;
            case kAdvModeList: OnBreakpointModeChosen(); return true;
            // A new action needs no other control change; it only enables Apply.
            case kAdvActionList: MarkModified(); return true;
            default: break;
        }
    } else if (code == BN_CLICKED) {
        switch (id) {
            case kAdvCaptureEnable: OnCaptureChosen(true); return true;
            case kAdvCaptureDisable: OnCaptureChosen(false); return true;
            // Clicking the box only updates its caption and size. The check state reaches the
            // board on Apply.
            case kAdvBreakpointCheck: UpdateBreakpointCheck(); return true;
            case kAdvApply: OnApply(); return true;
            case kAdvOverride: OnOverride(); return true;
            default: break;
        }
    }
    return false;
}

bool CPerAxisInteractiveAdvDlg::OnPageCommand(UINT command) {
    // Each handled command moves focus to one control, except the Apply command, which presses the
    // Apply button.
    auto focus = [this](int id) { ::SetFocus(::GetDlgItem(m_hWnd, id)); };
    switch (command) {
        case 32791: focus(kAdvBlendList); return true;
        case 32793: PressButton(kAdvApply); return true;
        case 32794: focus(kAdvCaptureEnable); return true;
        case 32795: focus(kAdvOverrideEdit); return true;
        case 32796: focus(kAdvOverride); return true;
        case 32797: focus(kAdvModeList); return true;
        default: return false;
    }
}

void CPerAxisInteractiveAdvDlg::OnParameterEdited(VARIANT*, VARIANT*, bool) {
    // Changes made by the page itself while the update guard is held do not mark the axis
    // modified.
    if (IsUpdating()) return;
    MarkModified();
}

void CPerAxisInteractiveAdvDlg::OnOverrideEdited(VARIANT*, VARIANT*, bool) {
    if (IsUpdating()) return;
    const uint32_t axis = ShownAxis();
    if (axis == 0) return;
    // The override is sent on its own through OnOverride, so its edit never enables Apply.
    m_axes[axis].overrideModified = 1;
    EnableControls({kAdvOverride}, true);
}

void CPerAxisInteractiveAdvDlg::OnCaptureChosen(bool enable) {
    CheckDlgButton(kAdvCaptureEnable, enable ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(kAdvCaptureDisable, enable ? BST_UNCHECKED : BST_CHECKED);
    MarkModified();
    // The radio choice takes effect on the board only through Apply; until then Poll keeps using
    // the applied state.
    EnableControls({kAdvCapturedReadout, 9118, 9119}, enable);
}

void CPerAxisInteractiveAdvDlg::OnBlendChosen() {
    const uint32_t axis = ShownAxis();
    if (axis == 0) return;
    const int at = PageComboSelection(m_hWnd, kAdvBlendList);
    // A missing selection (a negative result) falls back to option 0, blend before decel.
    m_axes[axis].blendOption = at > 0 ? static_cast<uint32_t>(at) : 0;
    MarkModified();
    ApplyBlendRule(m_axes[axis].blendOption);
}

void CPerAxisInteractiveAdvDlg::OnBreakpointModeChosen() {
    MarkModified();
    // Uses item data, not position, because position 0 is absolute on every board; the default 0
    // matches neither 3 nor 4 and leaves the modulus disabled.
    const LPARAM mode = PageComboData(m_hWnd, kAdvModeList, 0);
    EnableControls({9009, kAdvModulusLabel, 9139}, mode == 3 || mode == 4);
}

int32_t CPerAxisInteractiveAdvDlg::OnApply() {
    const uint32_t axis = ShownAxis();
    if (axis == 0 || !m_hWnd) return 0;
    ::SetFocus(m_hWnd);
    AxisState& a = m_axes[axis];
    // Gathers every control of the shown axis into its state, then writes the whole axis to the
    // board.
    a.captureEnabled = IsDlgButtonChecked(kAdvCaptureEnable) == BST_CHECKED ? 1 : 0;
    a.breakpointEnabled = IsDlgButtonChecked(kAdvBreakpointCheck) == BST_CHECKED ? 1 : 0;
    const int blend = PageComboSelection(m_hWnd, kAdvBlendList);
    a.blendOption = blend > 0 ? static_cast<uint32_t>(blend) : 0;
    // Without a chosen entry an axis keeps the mode and action it has.
    a.breakpointAction = static_cast<uint32_t>(PageComboData(m_hWnd, kAdvActionList, a.breakpointAction));
    a.breakpointMode = static_cast<uint32_t>(PageComboData(m_hWnd, kAdvModeList, a.breakpointMode));
    for (std::size_t kind = 0; kind < AdvSetting::kSettingCount; ++kind)
        a.values[kind] = NumEdit(kAdvSettingRows[kind].edit).GetValue();
    a.breakpointPosition = NumEdit(kAdvBreakpointPosition).GetValue();
    // ApplyToBoard's status, zero or the first failing call's code, goes through Reported.
    return Reported(ApplyToBoard(axis));
}

// Sends the axis's settings in a fixed order. The first call that returns nonzero stops the chain,
// its status is returned, and later settings are not sent.
int32_t CPerAxisInteractiveAdvDlg::ApplyToBoard(uint32_t axis) {
    const AxisState& a = m_axes[axis];
    const auto board = static_cast<int32_t>(m_board);
    const auto n = static_cast<int32_t>(axis);
    // Converts a kept value to whole counts for the drev calls that take counts.
    auto v = [&](AdvSetting kind) { return PageCounts(a.values[kind]); };
    if (int32_t st = qvmcdrev::drev_load_blend_fact(board, n, v(AdvSetting::kBlendDelay), kAdvInputVector)) return st;
    if (int32_t st = qvmcdrev::drev_load_velocity_filter_parameter(board, n, v(AdvSetting::kFilterDistance), v(AdvSetting::kFilterTime),
                                                                   kAdvInputVector))
        return st;
    if (int32_t st = qvmcdrev::drev_load_run_stop_threshold(board, n, v(AdvSetting::kRunStopThreshold), kAdvInputVector))
        return st;
    // With velocity unit 0 the threshold goes as its double value to the rpm call; any other unit
    // sends it as counts.
    if (a.velocityUnits == 0) {
        if (int32_t st = qvmcdrev::drev_load_rpm_thresh(board, n, a.values[AdvSetting::kVelocityThreshold], kAdvInputVector))
            return st;
    } else if (int32_t st = qvmcdrev::drev_load_velocity_threshold(board, n, v(AdvSetting::kVelocityThreshold), kAdvInputVector)) {
        return st;
    }
    if (int32_t st = qvmcdrev::drev_load_scurve_time(board, n, v(AdvSetting::kSCurveTime), kAdvInputVector)) return st;
    if (int32_t st = qvmcdrev::drev_load_follow_err(board, n, v(AdvSetting::kFollowingErrorLimit), kAdvInputVector)) return st;
    if (int32_t st = qvmcdrev::drev_load_pos_modulus(board, n, v(AdvSetting::kPositionModulus), kAdvInputVector)) return st;
    if (a.axisType == 1)
        if (int32_t st = qvmcdrev::drev_load_base_vel(board, n, v(AdvSetting::kBaseVelocity), kAdvInputVector)) return st;
    // Breakpoint and capture need an encoder as the axis's feedback.
    uint32_t feedback = 0;
    // A failed feedback read stops the chain with its status.
    if (int32_t st = qvmcinit::get_u32(board, axis, SETTING_PRIMARY_FEEDBACK, &feedback)) return st;
    // An axis whose feedback is not an encoder stops here with success, so breakpoint and capture
    // settings are skipped.
    if (feedback < kAdvFirstEncoder || feedback > kAdvLastEncoder) return 0;
    if (int32_t st = qvmcdrev::drev_load_pos_bp(board, n, PageCounts(a.breakpointPosition), kAdvInputVector)) return st;
    if (int32_t st = qvmcdrev::drev_load_bp_modulus(board, n, v(AdvSetting::kBreakpointModulus), kAdvInputVector)) return st;
    // The mode is passed as kept, which is the mode list's item data.
    if (int32_t st = qvmcdrev::drev_configure_breakpoint(board, n, static_cast<int32_t>(a.breakpointMode),
                                                         static_cast<int32_t>(a.breakpointAction), 0))
        return st;
    if (int32_t st = qvmcdrev::drev_enable_breakpoint(board, n, static_cast<int32_t>(a.breakpointEnabled))) return st;
    // Capture is enabled last, and its status is the chain's result.
    return qvmcdrev::drev_enable_hs_capture(board, n, static_cast<int32_t>(a.captureEnabled));
}

void CPerAxisInteractiveAdvDlg::OnOverride() {
    const uint32_t axis = ShownAxis();
    if (axis == 0) return;
    // The button is disabled first and the modified flag cleared, so another send needs another
    // edit.
    EnableControls({kAdvOverride}, false);
    AxisState& a = m_axes[axis];
    a.overrideModified = 0;
    // Unlike Apply, this sends only the override value, as a float, at once.
    a.values[AdvSetting::kVelocityOverride] = NumEdit(kAdvOverrideEdit).GetValue();
    const int32_t status =
        qvmcdrev::drev_load_velocity_override(static_cast<int32_t>(m_board), static_cast<int32_t>(axis),
                                              static_cast<float>(a.values[AdvSetting::kVelocityOverride]), kAdvInputVector);
    if (status) ReportMotionError(m_hWnd, status);
}

// ------------------------------------------------------------------ status poll

void CPerAxisInteractiveAdvDlg::OnPageTimer(UINT_PTR id) {
    // Skips polls while hidden or while the page is updating its own controls.
    if (id == kPollTimer && IsWindowVisible() && !IsUpdating()) Poll();
}

// A failure of the poll goes to the item, which shows it on the Main page.
void CPerAxisInteractiveAdvDlg::OnPollFailure(int32_t code) {
    if (auto* site = Site()) site->ReportFailure(code);
}

void CPerAxisInteractiveAdvDlg::Poll() {
    const auto board = static_cast<int32_t>(m_board);
    uint16_t csr = 0;
    // When the status register cannot be read, nothing else is polled.
    if (!PollStatusRegister(kAdvLights, &csr)) return;
    const uint32_t axis = ShownAxis();
    if (axis == 0) return;  // no axes: only the status register
    const auto n = static_cast<int32_t>(axis);
    const AxisState& a = m_axes[axis];

    uint16_t status = 0;
    // The per-axis lights are set only on a successful read; the soft-limit light and text are
    // left to PollAxisStatus through kAdvSoftLimit.
    if (PollAxisStatus(axis, kAdvLights, kAdvSoftLimit, &status)) {
        Light(kAdvHomeLight).SetOn((status & kAdvAxisHome) != 0);
        Light(kAdvIndexLight).SetOn((status & kAdvAxisIndex) != 0);
        Light(kAdvBlendLight).SetOn((status & kAdvAxisBlendComplete) != 0);
        Light(kAdvBreakpointLight).SetOn((status & kAdvAxisBreakpoint) != 0);
        Light(kAdvTriggerLight).SetOn((status & kAdvAxisCapture) != 0);
        Light(kAdvThresholdLight).SetOn((status & kAdvAxisThreshold) != 0);
    }

    int16_t following = 0;
    // A read failure is reported and the readout shows 0; the poll goes on to the next read.
    if (int32_t st = qvmcdrev::drev_read_follow_err_rtn(board, n, &following)) {
        OnPollFailure(st);
        following = 0;
    }
    NumEdit(kAdvFollowingReadout).SetValue(following);
    // The same test as the encoder readout's enabling in ShowAxis, plus enabled-encoder feedback
    // as RefreshAxisInfo found it.
    if (a.axisType == 1 && a.encoderFeedback == 1) {
        int32_t counts = 0;
        if (int32_t st = qvmcdrev::drev_read_encoder_rtn(board, n, &counts)) {
            OnPollFailure(st);
            counts = 0;
        }
        NumEdit(kAdvEncoderReadout).SetValue(counts);
    }
    // Uses the applied capture state, not the radio buttons, so a capture chosen but not yet
    // applied is not read.
    if (a.captureEnabled == 1 && a.encoderFeedback == 1) {
        int32_t captured = 0;
        if (int32_t st = qvmcdrev::drev_read_cap_pos_rtn(board, n, &captured)) {
            OnPollFailure(st);
            captured = 0;
        }
        NumEdit(kAdvCapturedReadout).SetValue(captured);
    }
}
