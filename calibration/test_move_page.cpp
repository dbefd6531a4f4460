/*
 * Shares the work of the test-move pages. It attaches the graph and creates the run, takes the
 * loop snapshot, and starts worker bodies with the page's board and axis. It plots sample arrays
 * and passes worker results to the derived page's OnRunResult once failures have been reported.
 * Background erasing is clipped around the graph control, and WM_DESTROY cancels the run, waits a
 * bounded time, detaches it and releases the settings store.
 */
#include "test_move_page.h"

#include "com/atl/atlbase.h"
#include "double_array_variant.h"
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

void CTestMovePage::CancelRun() {
    CServoTunePage::CancelRun();
    if (m_run) m_run->Cancel();
}

LoopSnapshot CTestMovePage::TakeLoopSnapshot() {
    ServoTuneGains gains{};
    // Cleared so that a query nobody answers leaves the record to be read from the store.
    gains.answered = 0;
    QueryGains(&gains);
    TorqueOffsetInfo torque{};
    torque.answered = 0;
    QueryTorqueOffsets(&torque);
    return CompleteLoopSnapshot(static_cast<int32_t>(m_board & 0xFF), Axis(), gains, torque);
}

bool CTestMovePage::StartRun(CTuneRun::Body body) {
    // Refuses a start when no run object exists or the worker is busy.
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
        // Failures go to ReportFailure and end results are dropped; any other result goes to the
        // derived page.
        if (auto* error = dynamic_cast<CTuneErrorResult*>(result.get()))
            ReportFailure(error->status);
        else if (!dynamic_cast<CTuneEndResult*>(result.get()))
            OnRunResult(*result);
    }
}

void CTestMovePage::EraseAroundGraph(HDC dc) {
    RECT client{}, graph{};
    // What is to be erased now, less the graph.
    if (::GetClipBox(dc, &client) == ERROR) ::GetClientRect(m_hWnd, &client);
    HWND window = ::GetDlgItem(m_hWnd, m_graphId);
    if (!window || !::GetWindowRect(window, &graph)) return;
    ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&graph), 2);
    HRGN around = ::CreateRectRgnIndirect(&client);
    HRGN hole = ::CreateRectRgnIndirect(&graph);
    // If any region step fails, no clip is set and the whole area is erased. SelectClipRgn takes a
    // copy of the region, so both regions are freed right after.
    if (around && hole && ::CombineRgn(around, around, hole, RGN_DIFF) != ERROR) ::SelectClipRgn(dc, around);
    if (hole) ::DeleteObject(hole);
    if (around) ::DeleteObject(around);
}

LRESULT CTestMovePage::WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_TUNE_RUN_RESULTS: {
        ResourceScope resources(*this);
        TakeRunResults();
        return 0;
    }
    case WM_ERASEBKGND: {
        // The graph paints all of its own window: erasing under it only flickers.
        HDC dc = reinterpret_cast<HDC>(wparam);
        // With a null DC or a failed SaveDC, saved is 0 and no clip is set, so the clip never
        // outlives this message.
        const int saved = dc ? ::SaveDC(dc) : 0;
        if (saved) EraseAroundGraph(dc);
        const LRESULT result = CServoTunePage::WindowProc(msg, wparam, lparam);
        if (saved) ::RestoreDC(dc, saved);
        return result;
    }
    case WM_DESTROY: {
        const LRESULT result = CServoTunePage::WindowProc(msg, wparam, lparam);
        if (m_run) {
            // The base handler has already run; the wait is bounded by kDestroyWaitMs, and then
            // the run is detached from the page.
            m_run->CancelAndWait(CTuneRun::kDestroyWaitMs);
            m_run->Detach();
        }
        // The settings store is released on every destroy.
        qvmcinit::release();
        return result;
    }
    default:
        break;
    }
    return CServoTunePage::WindowProc(msg, wparam, lparam);
}
