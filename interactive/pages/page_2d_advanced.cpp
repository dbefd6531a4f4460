// The 2-D Advanced page.
#include "page_2d_advanced.h"

#include <array>
#include <utility>

#include "drev_binding.h"
#include "items/interactive_notify.h"
#include "settings/binding.h"

namespace {

// Controls of template 126.
enum : int {
    kAdv2DModelName = 9024,
    kAdv2DBlendList = 9016,
    kAdv2DBlendLabel = 9099,
    kAdv2DBlendDelay = 9005,
    kAdv2DBlendDelayLabel = 9100,
    kAdv2DBlendDelayUnit = 9107,
    kAdv2DSCurve = 9004,
    kAdv2DFilterDistance = 9025,
    kAdv2DFilterDistanceUnit = 9108,
    kAdv2DFilterTime = 9244,
    kAdv2DFilterTimeLabel = 9102,
    kAdv2DApply = 9051,
    kAdv2DOverride = 9017,
    kAdv2DOverrideButton = 9085,
    kAdv2DResetButton = 9044,
    kAdv2DResetPrimary = 9014,
    kAdv2DResetPrimaryUnit = 9171,
    kAdv2DResetSecondary = 9015,
    kAdv2DResetSecondaryUnit = 9172,
    kAdv2DXPosition = 9168,
    kAdv2DXPositionUnit = 9167,
    kAdv2DYPosition = 9169,
    kAdv2DYPositionUnit = 9156,
    kAdv2DVelocity = 9019,
    kAdv2DVelocityUnit = 9073,
    kAdv2DFollowingError = 9021,
    kAdv2DFollowingErrorUnit = 9075,
    kAdv2DFollowingErrorLabel = 9170,
    kAdv2DSoftLimitLabel = 9066,
    kAdv2DBlendCompleteLabel = 9097,
    kAdv2DTrajectoryLight = 9055,
    kAdv2DMoveCompleteLight = 9056,
    kAdv2DBlendCompleteLight = 9067,
};

// The seven bound fields of the X axis, in binding order.
constexpr std::array<SettingEditRow, 7> kAdv2DBoundRows{{
    {SETTING_BLEND_FACTOR, kAdv2DBlendDelay, kAdv2DBlendDelayLabel, kAdv2DBlendDelayUnit},
    {SETTING_SCURVE_TIME, kAdv2DSCurve, 9104, 9105},
    {SETTING_VELOCITY_FILTER_TIME, kAdv2DFilterTime, kAdv2DFilterTimeLabel, 9245},
    {SETTING_VELOCITY_OVERRIDE, kAdv2DOverride, 9190, 0},
    {SETTING_RESET_POSITION_PRIMARY, kAdv2DResetPrimary, 9074, kAdv2DResetPrimaryUnit},
    {SETTING_RESET_POSITION_SECONDARY, kAdv2DResetSecondary, 9191, kAdv2DResetSecondaryUnit},
    {SETTING_VELOCITY_FILTER_DISTANCE, kAdv2DFilterDistance, 9101, kAdv2DFilterDistanceUnit},
}};

// The position unit texts: "steps" on a stepper X axis, else "counts".
constexpr int kAdv2DPositionUnits[] = {kAdv2DXPositionUnit,     kAdv2DYPositionUnit,      kAdv2DResetPrimaryUnit,
                                       kAdv2DResetSecondaryUnit, kAdv2DFilterDistanceUnit, kAdv2DFollowingErrorUnit};
// String resources that ShowUnits loads into every control of kAdv2DPositionUnits; which one is
// used depends only on whether m_axisType is 1, not on the velocity unit.
constexpr UINT kAdv2DStepsText = 150;
constexpr UINT kAdv2DCountsText = 155;

// The blending list: "Not applicable", then the three choices.
constexpr UINT kAdv2DNotApplicableText = 25;
// Added to the list in this order, so a list index equals the matching kAdv2DBlend* value below;
// ShowValues selects by that index and ApplyBlendingRule reads it back.
constexpr UINT kAdv2DBlendTexts[] = {26, 27, 28};
// How each index maps to the blend factor: Before is −1, AfterMove is 0, and AfterDelay keeps
// whatever factor the delay field holds (see ShowValues and ApplyBlendingRule).
enum : int { kAdv2DBlendBefore = 0, kAdv2DBlendAfterMove = 1, kAdv2DBlendAfterDelay = 2 };

// One axis's status lights: X light, Y light and the status bit.
struct Adv2DAxisLight {
    int x, y;
    uint16_t bit;
};
constexpr Adv2DAxisLight kAdv2DAxisLights[] = {
    {9032, 9161, 0x0010},  // limit switch
    {9037, 9162, 0x0040},  // software limit
    {9033, 9163, 0x0020},  // home switch
    {9034, 9164, 0x0004},  // motor off
    {9035, 9165, 0x0008},  // following error
    {9036, 9166, 0x0001},  // moving
};
// This bit must be set in both axes' status words before the trajectory light goes on.
constexpr uint16_t kAdv2DTrajectoryDoneBit = 0x0002;

// Help topics keyed to groups of controls; they are passed to the base constructor and attached in
// OnInitDialog.
constexpr ContextHelpRow kAdv2DHelp[] = {
    {"SCURVETIME", {9004, 9104, 9105}},
    {"BLENDDELAY", {9005, 9100, 9107}},
    {"RESETPRIMARY", {9014, 9074, 9171}},
    {"RESETSECONDARY", {9015, 9172, 9191}},
    {"BLENDOPTIONS", {9016, 9099}},
    {"READVELOCITY", {9019, 9073, 9208}},
    {"READFE", {9021, 9075, 9170}},
    {"VELOCITYFILTER_DISTANCE", {9025, 9101, 9108}},
    {"POSRESET", {9044, 9204}},
    {"TRAJAPPLY", {9051, 9203}},
    {"VELOCITYFILTER_TIME", {9102, 9244, 9245}},
    {"YREADPOSITION", {9156, 9169, 9207}},
    {"XREADPOSITION", {9167, 9168, 9206}},
    {"VELOCITYOVERRIDE2", {9201}},
    {"AXESINVSSTATUSGPBOX", {9202}},
    {"VSSTATUSGPBOX", {9205}},
};

// Keyboard commands of table 141 this page acts on.
constexpr UINT kAdv2DCmdBlending = 32791;
constexpr UINT kAdv2DCmdApply = 32793;
constexpr UINT kAdv2DCmdOverrideField = 32795;
constexpr UINT kAdv2DCmdOverride = 32796;
constexpr UINT kAdv2DCmdReset = 32800;

// The selector passed to query_f64 so that it returns the setting's current value.
constexpr uint32_t kAdv2DSelectCurrent = 5;
// Passed as the last argument of every drev load and reset call on this page.
constexpr int32_t kAdv2DAllAxes = 0xFF;
// The vector-space words of the blend and trajectory status reads.
constexpr int32_t kAdv2DSpaceWords = 0x10;
// The trajectory-status type that is read for the move-complete light.
constexpr int32_t kAdv2DMoveCompleteType = 3;

// Bit (space - 0x10) of a vector-space word; off for a space outside the word.
bool Adv2DSpaceBit(uint16_t word, int32_t space) {
    // Example: space 0x12 gives bit 2. A space below 0x10 gives a negative bit, and a space at
    // 0x20 or above gives a bit past 15; both return false without shifting.
    const int32_t bit = space - kAdv2DSpaceWords;
    return bit >= 0 && bit < 16 && (word >> bit) & 1u;
}

}  // namespace

// Only the override field's change event is sunk here; OnOverrideEdited uses it to enable the
// Override button.
BEGIN_EVENTSINK_MAP(C2DStatusDlg, CInteractivePage)
ON_EVENT(C2DStatusDlg, 9017, kKqNumEditEventChange, OnOverrideEdited, VTS_NONE)
END_EVENTSINK_MAP()

C2DStatusDlg::C2DStatusDlg() : CInteractivePage(IDD, kHelpTimer, kAdv2DHelp) {}

C2DStatusDlg::~C2DStatusDlg() = default;

// ------------------------------------------------------------------ set-up

BOOL C2DStatusDlg::OnInitDialog() {
    CInteractivePage::OnInitDialog();
    // Seven fields, one for each bound row.
    m_numFields = static_cast<int32_t>(kAdv2DBoundRows.size());
    AttachContextHelp();
    // Every kPollMs tick reaches OnPageTimer, which polls only while the page is visible.
    SetTimer(kPollTimer, kPollMs);
    return TRUE;
}

void C2DStatusDlg::SetBoard(uint32_t board) {
    // TakeBoard's result becomes m_boardInfo, and LoadSettings tests it for the older family
    // (value 1), so it must be set before the load.
    m_boardInfo = TakeBoard(board, kAdv2DModelName);
    LoadSettings();
}

void C2DStatusDlg::SetDisplay(CMotionDisplay* display) {
    CInteractivePage::SetDisplay(display);
    const auto board = static_cast<int32_t>(m_board);
    const auto x = static_cast<uint32_t>(m_xAxis);
    uint32_t units = 0;
    // When the read fails, units stays 0, which PollStatus treats as the RPM velocity path.
    if (qvmcinit::get_u32(board, x, SETTING_VELOCITY_UNITS, &units) != 0) units = 0;
    m_velocityUnits = static_cast<int32_t>(units);
    if (qvmcinit::get_u32(board, x, SETTING_AXIS_TYPE, &m_axisType) != 0) m_axisType = 0;
    // The site may answer with the vector space's own axes and velocity unit; if it does not
    // answer, the X-axis reads above stand.
    if (CInteractivePageSite* site = Site()) {
        InteractiveResourceQuery query{m_vectorSpace, m_xAxis, m_yAxis, 0, m_velocityUnits, 0};
        site->QueryResource(&query);
        if (query.answered) {
            m_xAxis = query.xAxisOrMultiple;
            m_yAxis = query.yAxisOrAxisMap;
            m_velocityUnits = query.velocityUnits;
        }
    }
    ShowUnits();
}

void C2DStatusDlg::OnConfigAction(MotionConfigAction action, uint32_t value, uint32_t axis) {
    CMotionPage::OnConfigAction(action, value, axis);
    // Only this action triggers a reread; every other action is left to CMotionPage.
    if (action != MotionConfigAction::RereadAxisUnits) return;
    const auto board = static_cast<int32_t>(m_board);
    const auto x = static_cast<uint32_t>(m_xAxis);
    uint32_t units = 0;
    // The stored unit is taken only when neither it nor the current unit is 1. Examples: current 3
    // and stored 1 keeps 3; current 1 and stored 4 keeps 1; current 3 and stored 4 becomes 4.
    if (qvmcinit::get_u32(board, x, SETTING_VELOCITY_UNITS, &units) == 0 && units != 1 && m_velocityUnits != 1)
        m_velocityUnits = static_cast<int32_t>(units);
    if (qvmcinit::get_u32(board, x, SETTING_AXIS_TYPE, &m_axisType) != 0) m_axisType = 0;
    ShowUnits();
}

void C2DStatusDlg::SetVelocityUnits(int32_t units) {
    m_velocityUnits = units;
    ShowUnits();
}

void C2DStatusDlg::SetAxisType(int32_t value, int32_t axis) {
    CMotionPage::SetAxisType(value, axis);
    m_axisType = static_cast<uint32_t>(value);
    ShowUnits();
}

void C2DStatusDlg::WriteSCurve(double* time) {
    // A null pointer is ignored, and the time is 0.0 while the page has no window.
    if (time) *time = m_hWnd ? NumEdit(kAdv2DSCurve).GetValue() : 0.0;
}

void C2DStatusDlg::LoadSettings() {
    ResourceScope resources(*this);
    Updating updating(*this);
    const auto board = static_cast<int32_t>(m_board);
    // Board-wide values are read on axis 0, and a failed read falls back to 0.
    if (qvmcinit::get_u32(board, 0, SETTING_NUM_AXES, &m_numAxes) != 0) m_numAxes = 0;
    if (qvmcinit::get_u32(board, 0, SETTING_BOARD_TYPE, &m_settingsBoardType) != 0) m_settingsBoardType = 0;

    // Blending is judged on axis 1, not on the page's X axis. The list then holds either the three
    // choices or the single Not applicable entry, and in both cases index 0 is selected below.
    m_blendApplies = qvmcinit::has_attribute(board, 1, SETTING_BLEND_FACTOR) != 0 ? 1 : 0;
    HWND list = ::GetDlgItem(m_hWnd, kAdv2DBlendList);
    ::SendMessageA(list, CB_RESETCONTENT, 0, 0);
    auto add = [list](UINT text) {
        const std::string entry = LoadPageString(text);
        ::SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.c_str()));
    };
    if (m_blendApplies) {
        for (UINT text : kAdv2DBlendTexts) add(text);
    } else {
        add(kAdv2DNotApplicableText);
    }
    EnableControls({kAdv2DBlendList, kAdv2DBlendLabel}, m_blendApplies != 0);
    ::SendMessageA(list, CB_SETCURSEL, 0, 0);

    // Every row is bound to the X axis's limits. After binding, the Override button starts
    // disabled until the override field is edited.
    for (const SettingEditRow& row : kAdv2DBoundRows) BindSettingEdit(row, static_cast<uint32_t>(m_xAxis));
    ::EnableWindow(::GetDlgItem(m_hWnd, kAdv2DOverrideButton), FALSE);

    // The older family keeps no following error, blend status or software limit per space.
    const bool older = m_boardInfo == 1;
    EnableControls({kAdv2DSoftLimitLabel, kAdv2DBlendCompleteLabel, kAdv2DFollowingErrorUnit, kAdv2DFollowingErrorLabel,
                    kAdv2DFollowingError},
                   !older);
    // The filter-time label stays enabled except on the older family with settings board type 5.
    EnableControls({kAdv2DFilterTimeLabel}, !older || m_settingsBoardType != 5);

    // ShowValues must set the blend selection first, because ShowUnits ends in ApplyBlendingRule,
    // which reads that selection to enable or fill the delay field.
    ShowValues();
    ShowUnits();
}

void C2DStatusDlg::ShowValues() {
    const auto board = static_cast<int32_t>(m_board);
    const auto x = static_cast<uint32_t>(m_xAxis);
    if (m_blendApplies) {
        double factor = 0;
        int entry = kAdv2DBlendBefore;
        // If the query fails, Before is kept. A factor of 0 selects AfterMove, −1 selects Before,
        // and any other value, such as 2.5, selects AfterDelay.
        if (qvmcinit::query_f64(board, x, kAdv2DSelectCurrent, SETTING_BLEND_FACTOR, &factor) == 0)
            entry = factor == 0 ? kAdv2DBlendAfterMove : factor == -1 ? kAdv2DBlendBefore : kAdv2DBlendAfterDelay;
        ::SendDlgItemMessageA(m_hWnd, kAdv2DBlendList, CB_SETCURSEL, static_cast<WPARAM>(entry), 0);
    }
    uint32_t units = 0;
    // This replaces any unit the site set in SetDisplay with the X axis's stored unit.
    if (qvmcinit::get_u32(board, x, SETTING_VELOCITY_UNITS, &units) != 0) units = 0;
    m_velocityUnits = static_cast<int32_t>(units);
    for (const SettingEditRow& row : kAdv2DBoundRows) {
        double value = 0;
        // Every bound row, including the override and reset fields, shows its current value, or 0
        // when the query fails.
        if (qvmcinit::query_f64(board, x, kAdv2DSelectCurrent, row.attribute, &value) != 0) value = 0;
        NumEdit(row.edit).SetValue(value);
    }
}

void C2DStatusDlg::ShowUnits() {
    if (!m_hWnd) return;
    ResourceScope resources(*this);
    // Axis type 1 switches the position texts to steps and is also passed to UnitTexts for the
    // velocity text.
    const bool stepper = m_axisType == 1;
    const std::string velocity = LoadPageString(UnitTexts(static_cast<uint32_t>(m_velocityUnits), stepper).velocity);
    ::SetDlgItemTextA(m_hWnd, kAdv2DVelocityUnit, velocity.c_str());
    const std::string position = LoadPageString(stepper ? kAdv2DStepsText : kAdv2DCountsText);
    for (int id : kAdv2DPositionUnits) ::SetDlgItemTextA(m_hWnd, id, position.c_str());
    CKqNumEdit& readout = NumEdit(kAdv2DVelocity);
    // Unit 1 shows whole numbers; every other unit shows four decimals.
    readout.SetFormat(m_velocityUnits == 1 ? "." : ".####");
    readout.SetIncrement(1);
    // The blending rule runs again so that a units refresh also restores the delay field's enabled
    // state and value.
    ApplyBlendingRule();
}

void C2DStatusDlg::ApplyBlendingRule() {
    const std::initializer_list<int> delay = {kAdv2DBlendDelay, kAdv2DBlendDelayLabel, kAdv2DBlendDelayUnit};
    // Without blending, the rule acts as Before: the delay controls are disabled and the delay
    // field holds −1.
    const int entry = m_blendApplies ? PageComboSelection(m_hWnd, kAdv2DBlendList) : kAdv2DBlendBefore;
    if (entry == kAdv2DBlendAfterDelay) {
        EnableControls(delay, true);
        return;
    }
    EnableControls(delay, false);
    // The delay field carries the factor that ApplyParameters loads: 0 for AfterMove and −1 for
    // Before. AfterDelay returns earlier and leaves the user's value in place.
    NumEdit(kAdv2DBlendDelay).SetValue(entry == kAdv2DBlendAfterMove ? 0.0 : -1.0);
}

// ------------------------------------------------------------------ Apply, Override, Reset Position

int32_t C2DStatusDlg::ApplyParameters() {
    const auto board = static_cast<int32_t>(m_board);
    const int32_t space = m_vectorSpace;
    // Space-wide loads come first (blend factor, then S-curve), then per-axis loads. The first
    // failure returns at once, and loads already sent stay in effect on the board.
    int32_t status = qvmcdrev::drev_load_blend_fact(board, space, PageCounts(NumEdit(kAdv2DBlendDelay).GetValue()),
                                                    kAdv2DAllAxes);
    if (status != 0) return status;
    if ((status = qvmcdrev::drev_load_scurve_time(board, space, PageCounts(NumEdit(kAdv2DSCurve).GetValue()),
                                                   kAdv2DAllAxes)) != 0)
        return status;
    // Both thresholds are read before any per-axis load, so a failed read means nothing is written
    // for either axis.
    double xThreshold = 0, yThreshold = 0;
    if ((status = qvmcinit::get_f64(board, static_cast<uint32_t>(m_xAxis), SETTING_RUN_STOP_THRESHOLD, &xThreshold)) != 0)
        return status;
    if ((status = qvmcinit::get_f64(board, static_cast<uint32_t>(m_yAxis), SETTING_RUN_STOP_THRESHOLD, &yThreshold)) != 0)
        return status;
    const int32_t distance = PageCounts(NumEdit(kAdv2DFilterDistance).GetValue());
    const int32_t time = PageCounts(NumEdit(kAdv2DFilterTime).GetValue());
    // X and then Y receive the same filter distance and time; each receives its own stored
    // run-stop threshold.
    for (const auto& [axis, threshold] : {std::pair{m_xAxis, xThreshold}, std::pair{m_yAxis, yThreshold}}) {
        if ((status = qvmcdrev::drev_load_velocity_filter_parameter(board, axis, distance, time, kAdv2DAllAxes)) != 0)
            return status;
        if ((status = qvmcdrev::drev_load_run_stop_threshold(board, axis, PageCounts(threshold), kAdv2DAllAxes)) != 0)
            return status;
    }
    return 0;
}

int32_t C2DStatusDlg::OnApply() {
    if (!m_hWnd) return 0;
    ResourceScope resources(*this);
    ::SetFocus(m_hWnd);
    // On failure the error is shown and returned. The S-curve time is announced to the site only
    // after every load has succeeded.
    const int32_t status = ApplyParameters();
    if (status != 0) {
        ReportMotionError(m_hWnd, status);
        return status;
    }
    double time = NumEdit(kAdv2DSCurve).GetValue();
    if (CInteractivePageSite* site = Site()) site->AnnounceSCurve(&time);
    return 0;
}

void C2DStatusDlg::ApplyOverride() {
    ResourceScope resources(*this);
    ::EnableWindow(::GetDlgItem(m_hWnd, kAdv2DOverrideButton), FALSE);
    // The button is disabled before the load, whether or not the load succeeds; the next edit of
    // the field enables it again.
    const auto percent = static_cast<float>(NumEdit(kAdv2DOverride).GetValue());
    const int32_t status =
        qvmcdrev::drev_load_velocity_override(static_cast<int32_t>(m_board), m_vectorSpace, percent, kAdv2DAllAxes);
    if (status != 0) ReportMotionError(m_hWnd, status);
}

void C2DStatusDlg::OnOverrideEdited(VARIANT*, VARIANT*, bool) {
    // Returns early while IsUpdating() is true, as during LoadSettings under its Updating scope,
    // and when the page has no window.
    if (IsUpdating() || !m_hWnd) return;
    ::EnableWindow(::GetDlgItem(m_hWnd, kAdv2DOverrideButton), TRUE);
}

void C2DStatusDlg::ResetPosition() {
    ResourceScope resources(*this);
    const auto board = static_cast<int32_t>(m_board);
    // Both axes receive the same primary and secondary values.
    const int32_t primary = PageCounts(NumEdit(kAdv2DResetPrimary).GetValue());
    const int32_t secondary = PageCounts(NumEdit(kAdv2DResetSecondary).GetValue());
    // X is reset first. If it fails, the error is shown and the rest is skipped, so Y is not reset
    // and the plots are kept.
    for (int32_t axis : {m_xAxis, m_yAxis}) {
        const int32_t status = qvmcdrev::drev_reset_pos(board, axis, primary, secondary, kAdv2DAllAxes);
        if (status != 0) {
            ReportMotionError(m_hWnd, status);
            return;
        }
    }
    // The plots are cleared only after both resets succeed.
    if (CInteractivePageSite* site = Site()) site->ClearPlots();
}

// ------------------------------------------------------------------ status

void C2DStatusDlg::Report(int32_t code) {
    // Failures go to the site, not to a field on this page.
    if (CInteractivePageSite* site = Site()) site->ReportFailure(code);
}

void C2DStatusDlg::PollStatus() {
    const auto board = static_cast<int32_t>(m_board);
    uint16_t csr = 0;
    // CSR conditions are checked in priority order: not ready, then board failure, then power-up
    // reset. The first one found becomes the reported code.
    int32_t status = qvmcdrev::drev_read_csr_rtn(board, &csr);
    if (status == 0) {
        if (!(csr & CSR_READY_TO_RECEIVE))
            status = QVMC_readyToReceiveTimeoutError;
        else if (csr & CSR_BOARD_FAILURE)
            status = QVMC_boardFailureError;
        else if (csr & CSR_POWER_UP_RESET)
            status = QVMC_boardInPowerUpResetStateError;
    }
    if (status != 0) {
        Report(status);
        // Nothing of the board's state can be read: no light claims one.
        for (const Adv2DAxisLight& light : kAdv2DAxisLights) LightsUnknown({light.x, light.y});
        LightsUnknown({kAdv2DTrajectoryLight, kAdv2DBlendCompleteLight, kAdv2DMoveCompleteLight});
        return;
    }

    // Tracks whether each axis's status read succeeded. A failed read is reported, and that axis's
    // lights are switched off rather than marked unknown.
    uint16_t axisStatus[2] = {0, 0};
    bool read[2] = {true, true};
    const int32_t axes[2] = {m_xAxis, m_yAxis};
    for (int i = 0; i < 2; ++i)
        if ((status = qvmcdrev::drev_read_axis_status_rtn(board, axes[i], &axisStatus[i])) != 0) {
            Report(status);
            read[i] = false;
        }
    // An axis whose status cannot be read shows its lights out.
    for (const Adv2DAxisLight& light : kAdv2DAxisLights) {
        Light(light.x).SetOn(read[0] && (axisStatus[0] & light.bit) != 0);
        Light(light.y).SetOn(read[1] && (axisStatus[1] & light.bit) != 0);
    }
    // The trajectory light needs both reads to succeed and the done bit to be set on both axes.
    Light(kAdv2DTrajectoryLight)
        .SetOn(read[0] && read[1] && (axisStatus[0] & kAdv2DTrajectoryDoneBit) != 0 &&
               (axisStatus[1] & kAdv2DTrajectoryDoneBit) != 0);

    // Each read below starts from 0 and shows 0 when it fails.
    auto checked = [this](int32_t result) {
        if (result != 0) Report(result);
        return result == 0;
    };
    uint16_t blend = 0;
    // The blend and move-complete reads each return one word covering all vector spaces;
    // Adv2DSpaceBit picks out this space's bit.
    if (!checked(qvmcdrev::drev_read_blend_status_rtn(board, kAdv2DSpaceWords, &blend))) blend = 0;
    Light(kAdv2DBlendCompleteLight).SetOn(Adv2DSpaceBit(blend, m_vectorSpace));
    uint16_t complete = 0;
    if (!checked(qvmcdrev::drev_read_trajectory_status_rtn(board, kAdv2DSpaceWords, kAdv2DMoveCompleteType, &complete)))
        complete = 0;
    Light(kAdv2DMoveCompleteLight).SetOn(Adv2DSpaceBit(complete, m_vectorSpace));
    int16_t error = 0;
    if (!checked(qvmcdrev::drev_read_follow_err_rtn(board, m_vectorSpace, &error))) error = 0;
    NumEdit(kAdv2DFollowingError).SetValue(error);
    int32_t x = 0, y = 0, z = 0;
    // Only X and Y are shown; z is read but not used.
    if (!checked(qvmcdrev::drev_read_vs_pos_rtn(board, m_vectorSpace, &x, &y, &z))) x = y = 0;
    NumEdit(kAdv2DXPosition).SetValue(x);
    NumEdit(kAdv2DYPosition).SetValue(y);
    // Unit 0 reads RPM as a double; any other unit reads an integer velocity. This matches the
    // 0-means-RPM rule used when units are read.
    if (m_velocityUnits != 0) {
        int32_t velocity = 0;
        if (!checked(qvmcdrev::drev_read_velocity_rtn(board, m_vectorSpace, &velocity))) velocity = 0;
        NumEdit(kAdv2DVelocity).SetValue(velocity);
    } else {
        double rpm = 0;
        if (!checked(qvmcdrev::drev_read_rpm_rtn(board, m_vectorSpace, &rpm))) rpm = 0;
        NumEdit(kAdv2DVelocity).SetValue(rpm);
    }
}

// ------------------------------------------------------------------ messages

bool C2DStatusDlg::OnPageCommand(UINT command) {
    // Commands not listed here return false, so the caller can handle them.
    switch (command) {
        case kAdv2DCmdBlending: ::SetFocus(::GetDlgItem(m_hWnd, kAdv2DBlendList)); return true;
        case kAdv2DCmdOverrideField: ::SetFocus(::GetDlgItem(m_hWnd, kAdv2DOverride)); return true;
        case kAdv2DCmdApply: PressButton(kAdv2DApply); return true;
        case kAdv2DCmdOverride: PressButton(kAdv2DOverrideButton); return true;
        case kAdv2DCmdReset: PressButton(kAdv2DResetButton); return true;
        default: return false;
    }
}

void C2DStatusDlg::OnPageTimer(UINT_PTR id) {
    // Hidden pages skip the board reads entirely.
    if (id == kPollTimer && IsWindowVisible()) PollStatus();
}

BOOL C2DStatusDlg::OnCommand(WPARAM wparam, LPARAM lparam) {
    const int id = LOWORD(wparam);
    const UINT code = HIWORD(wparam);
    // A change of blend choice immediately enables the delay field or refills it.
    if (code == CBN_SELCHANGE && id == kAdv2DBlendList) {
        ApplyBlendingRule();
        return TRUE;
    }
    if (code == BN_CLICKED) {
        switch (id) {
            case kAdv2DApply: OnApply(); return TRUE;
            case kAdv2DOverrideButton: ApplyOverride(); return TRUE;
            case kAdv2DResetButton: ResetPosition(); return TRUE;
            default: break;
        }
    }
    // All other commands and notifications go to the base class.
    return CInteractivePage::OnCommand(wparam, lparam);
}

LRESULT C2DStatusDlg::WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_DESTROY) {
        // On destroy, the settings library is released and the poll timer is stopped before the
        // base class sees the message.
        qvmcinit::release();
        KillTimer(kPollTimer);
    }
    return CInteractivePage::WindowProc(msg, wparam, lparam);
}
