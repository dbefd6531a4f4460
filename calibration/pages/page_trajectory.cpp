/*
 * Binds the page's six trajectory rows to board settings, loads the selected axis's values into
 * them, and turns a Jog Axis click into a JogRunPlan that a worker thread runs. The worker posts a
 * recording, a stopped result or an error. OnRunResult then plots the recording as velocity or
 * position. m_velocityUnits and m_countsPerRev are read from the board by LoadValues and
 * ReloadVelocityRows, and are used for the unit captions, the plot kind and the plotted values.
 * m_plotPosition is toggled from the graph's right-click menu. Every loader returns early while
 * SettingsUnread() is nonzero, so no stale or invented value is shown then.
 */
#include "page_trajectory.h"

#include "drev_binding.h"
#include "settings/binding.h"
#include "workers/auto_tune_run.h"

namespace {

// Each row pairs a help key with the ids of the controls that show that help when the user asks
// about them.
const ContextHelpRow kTrajectoryHelp[] = {
    {"VELOCITY", {9061, 9071, 9072}},
    {"ACCEL", {9062, 9073, 9074}},
    {"DECEL", {9063, 9075, 9076}},
    {"SCURVETIME", {9064, 9077, 9078}},
    {"TARGETPOS", {9065, 9081, 9082}},
    {"JOG", {9068}},
    {"JOG_VELFILTER_DIST", {9070, 9085, 9141}},
    {"JOG_VELFILTER_TIME", {9140, 9139, 9142}},
    {"ACQUIRESAMPLES", {9083, 9084}},
};

// The six parameter rows: setting, numeric edit, label, unit.
const SettingEditRow kTrajectoryRows[] = {
    {SETTING_VELOCITY, 9061, 9071, 9072},
    {SETTING_ACCELERATION, 9062, 9073, 9074},
    {SETTING_DECELERATION, 9063, 9075, 9076},
    {SETTING_SCURVE_TIME, 9064, 9077, 9078},
    {SETTING_VELOCITY_FILTER_TIME, 9140, 9142, 9139},
    {SETTING_VELOCITY_FILTER_DISTANCE, 9070, 9141, 9085},
};
// The rows of the velocity unit: velocity, acceleration, deceleration.
constexpr std::size_t kTrajectoryVelocityRows = 3;

// Keyboard: Alt+M focuses the velocity, Alt+J presses Jog Axis.
constexpr UINT kJogFocusCommand = 32772;
constexpr UINT kJogPressCommand = 32773;
constexpr LONG kJogChartLength = 3000;
constexpr LONG kJogRecordingPlot = 2;
constexpr UINT kJogTimeCaption = 26;
constexpr UINT kJogRpm = 15, kJogCountsPerSecond = 14, kJogRpsPerSecond = 43, kJogCountsPerSecond2 = 42;
constexpr int32_t kJogDefaultSamples = 200;
// drev_get_motion_board_info: whether the board is of an older family.
constexpr int32_t kJogOlderFamilyItem = 1100;

// A jog's recording as its worker hands it to the page, one sample every periodMs.
class CJogRecordingResult : public CTuneResult {
public:
    JogRecording recording;
    // The default is always overwritten by plan.periodMs in OnJog, so the plot's time axis follows
    // the servo tick actually used.
    int32_t periodMs = kTestMoveSamplePeriodMs;
    uint32_t axis = 0;
};

// A jog stopped, by the user or by the page going.
constexpr UINT kJogStopped = 125, kJogStoppedByLeaving = 126, kJogKilled = 130;

// A failed query yields 0 rather than an error, which is how a setting the board lacks ends up
// shown, and sent, as 0.
double JogSetting(int32_t board, uint32_t axis, uint32_t attribute) {
    double value = 0;
    return qvmcinit::query_f64(board, axis, QUERY_CURRENT, attribute, &value) == 0 ? value : 0.0;
}

}  // namespace

// Mouse-up events of the graph control (kGraph, 9067) reach OnGraphMouseUp, which opens the
// plot-choice menu.
BEGIN_EVENTSINK_MAP(CTrajectoryPage, CTestMovePage)
ON_EVENT(CTrajectoryPage, 9067, kKqGraphEventMouseUp, OnGraphMouseUp, VTS_I2 VTS_I2 VTS_I4 VTS_I4)
END_EVENTSINK_MAP()

CTrajectoryPage::CTrajectoryPage()
    : CTestMovePage(IDD, kGraph, kTrajectoryHelp, kJogStopped, kJogStoppedByLeaving) {}

// The base runs first so the dialog's controls exist before captions and chart length are set on
// the graph.
BOOL CTrajectoryPage::OnInitDialog() {
    CTestMovePage::OnInitDialog();
    InitTestMovePage();
    AttachContextHelp();
    m_graph.Axis(1).SetCaption(LoadPageString(kJogTimeCaption).c_str());
    m_graph.Axis(2).SetCaption(LoadPageString(kTrajectoryCaptionCountsPerSecond).c_str());
    m_graph.SetChartLength(kJogChartLength);
    return TRUE;
}

void CTrajectoryPage::SetBoard(uint32_t board) {
    CTestMovePage::SetBoard(board);
    uint32_t older = 0;
    // The family is queried with the low byte of m_board as the board number. When the query fails
    // it stays -1, and since OnJog's worker only jogs for 0, such a board does not jog either.
    m_olderFamily = qvmcdrev::drev_get_motion_board_info(static_cast<int32_t>(m_board & 0xFF), kJogOlderFamilyItem,
                                                          &older) == 0
                        ? static_cast<int32_t>(older)
                        : -1;
    LoadBoard();
}

void CTrajectoryPage::SetDisplay(CMotionDisplay* display) {
    CTestMovePage::SetDisplay(display);
    // A new display may report a different axis, so the values are reloaded for it.
    LoadValues();
}

void CTrajectoryPage::SettingsReadAgain() {
    CTestMovePage::SettingsReadAgain();
    // Before the dialog window exists there are no controls to enable or fill.
    if (!m_hWnd) return;
    // The unread branch of LoadBoard disabled the distance through ShowNoFigure, so it is
    // re-enabled before loading.
    EnableControls({kDistance}, true);
    LoadBoard();
}

void CTrajectoryPage::OnServoConfigAction(ServoTuneConfigAction action) {
    CTestMovePage::OnServoConfigAction(action);
    // While settings are unread, neither action reloads; the empty, disabled fields stay as
    // LoadBoard left them.
    if (SettingsUnread()) return;
    if (action == ServoTuneConfigAction::ReloadVelocityRows)
        ReloadVelocityRows();
    else if (action == ServoTuneConfigAction::LoadBoard)
        LoadBoard();
}

void CTrajectoryPage::SetupParamBox(uint32_t attribute, uint32_t resource) {
    // Only rows whose attribute matches are rebound, with `resource` as the axis whose ranges and
    // formats apply.
    for (const SettingEditRow& row : kTrajectoryRows)
        if (row.attribute == attribute) BindSettingEdit(row, resource);
}

void CTrajectoryPage::LoadBoard() {
    Updating updating(*this);
    if (SettingsUnread()) {
        // No row is known to the board or not: each is empty and disabled, its units unsaid.
        for (const SettingEditRow& row : kTrajectoryRows) {
            EnableControls({row.label, row.unit}, false);
            ShowNoFigure(row.edit);
        }
        for (int unit : {kVelocityUnit, kAccelerationUnit, kDecelerationUnit}) ::SetDlgItemTextA(m_hWnd, unit, "");
        SetupMoveBoxes(kDistance, kSamples);
        // Zeroed so that the plot kind and jog plan do not use values from a board that can no
        // longer be read.
        m_runStopThreshold = m_countsPerRev = 0;
        ShowNoFigure(kDistance);
        NumEdit(kSamples).SetValue(kJogDefaultSamples);
        return;
    }
    // The rows' ranges and formats are those of axis 1.
    for (const SettingEditRow& row : kTrajectoryRows) SetupParamBox(row.attribute, 1);
    SetupMoveBoxes(kDistance, kSamples);
    LoadValues();
    UpdateUnits();
}

// Only the first three rows (velocity, acceleration, deceleration) are rebound, and for the page's
// axis rather than axis 1, since only their ranges depend on the velocity unit.
void CTrajectoryPage::ReloadVelocityRows() {
    if (SettingsUnread()) return;
    Updating updating(*this);
    const auto board = static_cast<int32_t>(m_board & 0xFF);
    // A failed read falls back to 0, which UpdateUnits treats as rpm.
    if (qvmcinit::query_u32(board, Axis(), QUERY_CURRENT, SETTING_VELOCITY_UNITS, &m_velocityUnits) != 0)
        m_velocityUnits = 0;
    for (std::size_t i = 0; i < kTrajectoryVelocityRows; ++i) {
        const SettingEditRow& row = kTrajectoryRows[i];
        SetupParamBox(row.attribute, Axis());
        NumEdit(row.edit).SetValue(JogSetting(board, Axis(), row.attribute));
    }
    UpdateUnits();
}

void CTrajectoryPage::LoadValues() {
    if (SettingsUnread()) return;
    Updating updating(*this);
    const auto board = static_cast<int32_t>(m_board & 0xFF);
    if (qvmcinit::query_u32(board, Axis(), QUERY_CURRENT, SETTING_VELOCITY_UNITS, &m_velocityUnits) != 0)
        m_velocityUnits = 0;
    // The threshold is not shown on the page; it is kept only to be copied into the jog plan.
    m_runStopThreshold = JogSetting(board, Axis(), SETTING_RUN_STOP_THRESHOLD);
    m_countsPerRev = JogSetting(board, Axis(), SETTING_COUNTS_PER_REV);
    for (const SettingEditRow& row : kTrajectoryRows)
        NumEdit(row.edit).SetValue(JogSetting(board, Axis(), row.attribute));
    // The default distance is one revolution in counts, e.g. 4000 counts per rev gives a distance
    // of 4000.
    NumEdit(kDistance).SetValue(m_countsPerRev);
    NumEdit(kSamples).SetValue(kJogDefaultSamples);
}

TrajectoryPlotKind CTrajectoryPage::PlotKind() const {
    return TrajectoryPlotKindFor(m_plotPosition, m_velocityUnits, m_countsPerRev);
}

void CTrajectoryPage::UpdateUnits() {
    if (!m_hWnd) return;
    // A unit of 0 shows rpm and rev/s² captions; any other value shows counts/s and counts/s².
    const bool rpm = m_velocityUnits == 0;
    ::SetDlgItemTextA(m_hWnd, kVelocityUnit, LoadPageString(rpm ? kJogRpm : kJogCountsPerSecond).c_str());
    const std::string acceleration = LoadPageString(rpm ? kJogRpsPerSecond : kJogCountsPerSecond2);
    ::SetDlgItemTextA(m_hWnd, kAccelerationUnit, acceleration.c_str());
    ::SetDlgItemTextA(m_hWnd, kDecelerationUnit, acceleration.c_str());
    m_graph.Axis(2).SetCaption(LoadPageString(TrajectoryPlotCaptionId(PlotKind())).c_str());
}

BOOL CTrajectoryPage::OnCommand(WPARAM wparam, LPARAM lparam) {
    const UINT id = LOWORD(wparam);
    // Only a click notification starts a jog; other notifications from the button fall through to
    // the base.
    if (id == kJogButton && HIWORD(wparam) == BN_CLICKED) {
        OnJog();
        return TRUE;
    }
    // Menu commands arrive with lparam 0, unlike control notifications. The graph is cleared so a
    // curve of the old quantity is not left under the new choice, which applies from the next
    // plot.
    if ((id == kPlotVelocity || id == kPlotPosition) && lparam == 0) {
        m_graph.ClearData();
        m_plotPosition = id == kPlotPosition;
        return TRUE;
    }
    return CTestMovePage::OnCommand(wparam, lparam);
}

bool CTrajectoryPage::OnPageCommand(UINT command) {
    switch (command) {
    case kJogFocusCommand: ::SetFocus(::GetDlgItem(m_hWnd, kVelocity)); return true;
    case kJogPressCommand: PressButton(kJogButton); return true;
    default: return false;
    }
}

void CTrajectoryPage::OnGraphMouseUp(short button, short, int32_t x, int32_t y) {
    // Only a right-button release opens the menu.
    if (button != kKqRightButton) return;
    // Events come straight from the control: the menu is the page's module's.
    ResourceScope resources(*this);
    // The event's coordinates are relative to the graph control; TrackPopupMenu needs screen
    // coordinates.
    POINT at{static_cast<LONG>(x), static_cast<LONG>(y)};
    ::ClientToScreen(::GetDlgItem(m_hWnd, kGraph), &at);
    HMENU menu = ::LoadMenuA(AfxGetResourceHandle(), MAKEINTRESOURCEA(kGraphMenu));
    if (!menu) return;
    HMENU popup = ::GetSubMenu(menu, 0);
    if (popup) {
        ::CheckMenuItem(popup, kPlotPosition, MF_BYCOMMAND | (m_plotPosition ? MF_CHECKED : MF_UNCHECKED));
        ::CheckMenuItem(popup, kPlotVelocity, MF_BYCOMMAND | (m_plotPosition ? MF_UNCHECKED : MF_CHECKED));
        ::TrackPopupMenu(popup, TPM_LEFTALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, m_hWnd, nullptr);
    }
    ::DestroyMenu(menu);
}

void CTrajectoryPage::OnJog() {
    if (Busy() || RefusedUnread("Jog Axis")) return;
    // Refreshes the captions before the run so they match the units the plan is built with.
    UpdateUnits();
    JogRunPlan plan;
    plan.board = static_cast<int32_t>(m_board & 0xFF);
    plan.axis = Axis();
    // Everything the worker needs is read here on the page's thread and captured by value, so the
    // worker never touches controls.
    plan.loop = TakeLoopSnapshot();
    plan.standing = TakeStandingLoop();
    // The samples fall on the servo ticks they are timed at.
    plan.periodMs = CheckSamplePeriodMs(AxisServoTiming().tick);
    plan.velocityUnits = m_velocityUnits;
    plan.velocity = NumEdit(kVelocity).GetValue();
    plan.acceleration = NumEdit(kAcceleration).GetValue();
    plan.deceleration = NumEdit(kDeceleration).GetValue();
    plan.scurveTime = NumEdit(kSCurveTime).GetValue();
    plan.filterDistance = NumEdit(kFilterDistance).GetValue();
    plan.filterTime = NumEdit(kFilterTime).GetValue();
    plan.runStopThreshold = m_runStopThreshold;
    plan.distance = NumEdit(kDistance).GetValue();
    plan.samples = NumEdit(kSamples).GetValue();
    // A local copy lets the lambda run without capturing the page.
    const int32_t olderFamily = m_olderFamily;
    StartRun([plan, olderFamily](CTuneWorker& worker) {
        const auto stopped = [&] {
            auto result = std::make_unique<CTuneStoppedResult>();
            result->axis = plan.axis;
            worker.Post(std::move(result));
        };
        // A cancel before the jog starts still posts a stopped result naming the axis.
        if (worker.Cancelled()) return stopped();
        // Boards of older families do not jog; nothing is said.
        if (olderFamily != 0) return;
        CTuneWorkerRunner runner(worker);
        auto result = std::make_unique<CJogRecordingResult>();
        result->periodMs = plan.periodMs;
        result->axis = plan.axis;
        // RunJog fills the result's recording in place. A nonzero status is reported and nothing
        // is posted.
        const int32_t status = RunJog(plan, runner, result->recording);
        if (status != 0) {
            worker.ReportError(status);
            return;
        }
        // An empty recording is reported as a stop rather than plotted.
        if (result->recording.positions.empty()) return stopped();
        worker.Post(std::move(result));
    });
}

void CTrajectoryPage::OnRunResult(CTuneResult& result) {
    auto* jog = dynamic_cast<CJogRecordingResult*>(&result);
    // Results of other types are not this page's jog recordings and are ignored here.
    if (!jog) return;
    PlotRecording(jog->recording, jog->periodMs);
    // The recording shows the axis up to its kill; the status bar says why it stopped there.
    if (jog->recording.killed) SayRunStopped(kJogKilled, jog->axis);
}

void CTrajectoryPage::PlotRecording(const JogRecording& recording, int32_t periodMs) {
    m_graph.ClearData();
    UpdateUnits();  // the caption of what is plotted now
    const TrajectoryPlotKind kind = PlotKind();
    std::vector<double> values;
    values.reserve(recording.positions.size());
    // The loop stops at the shorter of the two arrays, so a mismatch in their lengths never reads
    // past either.
    for (std::size_t i = 0; i < recording.positions.size() && i < recording.velocities.size(); ++i)
        values.push_back(TrajectoryPlotValue(kind, recording.positions[i], recording.velocities[i], m_countsPerRev));
    // TrajectoryPlotLength decides how many of the computed values are plotted, each periodMs
    // apart.
    PlotSamples(kJogRecordingPlot, values.data(), TrajectoryPlotLength(values), periodMs);
}
