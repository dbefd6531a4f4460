/*
 * Runs the shared side of the test-move pages. It binds the graph and creates the run object,
 * takes the loop snapshot and servo timing from the display or the settings store, and starts a
 * worker body with the page's board and axis. It then turns the worker's results into failure
 * reports, stop messages, plots or calls to the derived page's OnRunResult. InitTestMovePage must
 * run first, because StartRun and TakeRunResults do nothing without m_run. Results arrive as
 * WM_TUNE_RUN_RESULTS on the page's window, and WM_DESTROY ends any run and releases the settings
 * store.
 */
#include "test_move_page.h"

#include "com/atl/atlbase.h"
#include "drev_binding.h"
#include "graph_page_parts.h"
#include "math/double_array_variant.h"
#include "math/servo_tune_words.h"
#include "settings/binding.h"

namespace {

// drev_get_motion_board_info: whether the board is of an older family.
constexpr int32_t kTestMoveBoardFamilyItem = 1100;

}  // namespace

CTestMovePage::CTestMovePage(UINT templateId, int graphId, std::span<const ContextHelpRow> help, UINT stopped,
                             UINT stoppedByLeaving)
    : CServoTunePage(templateId, 1, help),
      m_graphId(graphId),
      m_stoppedText(stopped),
      m_stoppedByLeavingText(stoppedByLeaving) {}

CTestMovePage::~CTestMovePage() {
    // Detaches only when InitTestMovePage found and attached the graph, and leaves the control's
    // window to its dialog.
    if (m_graph.m_hWnd) m_graph.Detach();
}

void CTestMovePage::InitTestMovePage() {
    if (HWND graph = ::GetDlgItem(m_hWnd, m_graphId)) m_graph.Attach(graph);
    m_run = std::make_unique<CTuneRun>(m_hWnd);
}

void CTestMovePage::SetupMoveBoxes(int lengthId, int samplesId) {
    CKqNumEdit& length = NumEdit(lengthId);
    length.SetRangeChecking(true);
    length.SetMinMax(-2147483648.0, 2147483647.0);
    length.SetFormat(".");
    length.SetIncrement(1);
    CKqNumEdit& samples = NumEdit(samplesId);
    samples.SetRangeChecking(true);
    samples.SetMinMax(1, kTestMoveMaxSamples);
    samples.SetFormat(".");
    samples.SetIncrement(1);
}

void CTestMovePage::CancelRun() {
    // The base page's cancel runs first and the worker's stop flag is set after it; without a run
    // object only the base cancel happens.
    CServoTunePage::CancelRun();
    if (m_run) m_run->Cancel();
}

LoopSnapshot CTestMovePage::TakeLoopSnapshot() {
    ServoTuneGains gains{};
    // Cleared so that CompleteLoopSnapshot reads from the store any record the display's queries
    // leave unanswered.
    gains.answered = 0;
    QueryGains(&gains);
    TorqueOffsetInfo torque{};
    torque.answered = 0;
    QueryTorqueOffsets(&torque);
    // Only the low byte of m_board is passed as the board number, so 0x0102 gives board 2.
    return CompleteLoopSnapshot(static_cast<int32_t>(m_board & 0xFF), Axis(), gains, torque);
}

LoopSnapshot CTestMovePage::TakeStandingLoop() {
    ServoTuneGains gains{};
    StandingGains(Axis(), gains);
    // Marking the gains answered keeps the standing gains in the snapshot, while the torque record
    // stays unanswered so that the stored offsets are read.
    gains.answered = 1;
    TorqueOffsetInfo torque{};
    torque.answered = 0;
    return CompleteLoopSnapshot(static_cast<int32_t>(m_board & 0xFF), Axis(), gains, torque);
}

ServoTiming CTestMovePage::AxisServoTiming() {
    const auto board = static_cast<int32_t>(m_board & 0xFF);
    uint32_t axes = 0;
    // A failure to read either the axis count or the loop period gives a default ServoTiming.
    if (qvmcinit::get_u32(board, 0, SETTING_NUM_AXES, &axes) != 0) return {};
    double loopSetting = 0;
    if (qvmcinit::get_f64(board, 1, SETTING_LOOP_UPDATE_PERIOD, &loopSetting) != 0) return {};
    uint32_t enabled = 0;
    // Axes are numbered from 1, and an axis counts as enabled only when its setting reads exactly
    // 1, so an unreadable axis is skipped.
    for (uint32_t a = 1; a <= axes; ++a) {
        uint32_t on = 0;
        if (qvmcinit::get_u32(board, a, SETTING_AXIS_ENABLED, &on) == 0 && on == 1) ++enabled;
    }
    uint32_t family = 0;
    // -1 is passed on when the board family item cannot be read.
    const int32_t olderFamily = qvmcdrev::drev_get_motion_board_info(board, kTestMoveBoardFamilyItem, &family) == 0
                                    ? static_cast<int32_t>(family)
                                    : -1;
    return ServoTimingOf(loopSetting, enabled, olderFamily);
}

bool CTestMovePage::StartRun(CTuneRun::Body body) {
    // A second start while the worker is busy is refused, not queued.
    if (!m_run || m_run->Busy()) return false;
    TuneRunInputs inputs;
    inputs.board = m_board & 0xFF;
    inputs.axis = Axis();
    if (!m_run->Start(inputs, THREAD_PRIORITY_NORMAL, std::move(body))) return false;
    // Announced only after Start succeeded, so the other pages never hear of a run that did not
    // begin.
    AnnounceRunStarted(inputs.axis);
    return true;
}

void CTestMovePage::PlotSamples(LONG plot, const double* values, int32_t count, int32_t periodMs) {
    const CKqGraphPlot target = m_graph.Plot(plot);
    // A missing plot, null values or a non-positive count leaves the graph unchanged.
    if (!target || !values || count <= 0) return;
    try {
        CDoubleArrayVariant array(values, count, -1, -1);
        const ATL::CComVariant start(0.0), step(static_cast<LONG>(periodMs));
        target.Invoke(kKqPlotY, {*array.Variant(), start, step});
    } catch (const CException&) {
        // No plot array, no plot.
    }
}

void CTestMovePage::TakeRunResults() {
    if (!m_run) return;
    // Failures and stops are reported here and end results are dropped; any other kind of result
    // goes to the derived page.
    for (std::unique_ptr<CTuneResult>& result : m_run->TakeResults()) {
        if (auto* error = dynamic_cast<CTuneErrorResult*>(result.get()))
            ReportFailure(error->status);
        else if (auto* stopped = dynamic_cast<CTuneStoppedResult*>(result.get()))
            SayRunStopped(m_stoppedText, stopped->axis);
        else if (!dynamic_cast<CTuneEndResult*>(result.get()))
            OnRunResult(*result);
    }
    // Called after every batch that is taken, even an empty one.
    RunResultsTaken(*m_run);
}

LRESULT CTestMovePage::WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_TUNE_RUN_RESULTS: {
        ResourceScope resources(*this);
        TakeRunResults();
        return 0;
    }
    case WM_ERASEBKGND:
        return EraseAroundGraphs(m_hWnd, wparam, {m_graphId},
                                 [&] { return CServoTunePage::WindowProc(msg, wparam, lparam); });
    case WM_DESTROY: {
        const LRESULT result = CServoTunePage::WindowProc(msg, wparam, lparam);
        // The base handler runs first, and the stopped-by-leaving text, naming the axis the run
        // was started for, is shown only when EndRunAtDestroy returns true.
        if (EndRunAtDestroy(m_run)) SayRunStopped(m_stoppedByLeavingText, m_run->Inputs().axis);
        if (m_run) RunResultsTaken(*m_run);
        // The settings store is released on every destroy, whether or not a run existed.
        qvmcinit::release();
        return result;
    }
    default:
        break;
    }
    return CServoTunePage::WindowProc(msg, wparam, lparam);
}
