#include "test_move_page.h"

#include "com/atl/atlbase.h"
#include "graph_page_parts.h"
#include "math/double_array_variant.h"
#include "settings/binding.h"

CTestMovePage::CTestMovePage(UINT templateId, int graphId, std::span<const ContextHelpRow> help)
    : CServoTunePage(templateId, 1, help), m_graphId(graphId) {}

CTestMovePage::~CTestMovePage() {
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
    CServoTunePage::CancelRun();
    if (m_run) m_run->Cancel();
}

LoopSnapshot CTestMovePage::TakeLoopSnapshot() {
    ServoTuneGains gains{};
    gains.answered = 0;
    QueryGains(&gains);
    TorqueOffsetInfo torque{};
    torque.answered = 0;
    QueryTorqueOffsets(&torque);
    return CompleteLoopSnapshot(static_cast<int32_t>(m_board & 0xFF), Axis(), gains, torque);
}

bool CTestMovePage::StartRun(CTuneRun::Body body) {
    if (!m_run || m_run->Busy()) return false;
    TuneRunInputs inputs;
    inputs.board = m_board & 0xFF;
    inputs.axis = Axis();
    return m_run->Start(inputs, THREAD_PRIORITY_NORMAL, std::move(body));
}

void CTestMovePage::PlotSamples(LONG plot, const double* values, int32_t count, int32_t periodMs) {
    const CKqGraphPlot target = m_graph.Plot(plot);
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
    for (std::unique_ptr<CTuneResult>& result : m_run->TakeResults()) {
        if (auto* error = dynamic_cast<CTuneErrorResult*>(result.get()))
            ReportFailure(error->status);
        else if (!dynamic_cast<CTuneEndResult*>(result.get()))
            OnRunResult(*result);
    }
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
        EndRunAtDestroy(m_run);
        qvmcinit::release();
        return result;
    }
    default:
        break;
    }
    return CServoTunePage::WindowProc(msg, wparam, lparam);
}
