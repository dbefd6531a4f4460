#include "page_step_response.h"

#include <cmath>
#include <optional>

#include "drev_binding.h"
#include "math/servo_tune_words.h"
#include "math/step_metrics.h"
#include "settings/binding.h"
#include "workers/auto_tune_run.h"

namespace {

const ContextHelpRow kStepResponseHelp[] = {
    {"MANUAL_TUNE_BUTTON", {9037}},
    {"STEP_LENGTH", {9049, 9083, 9084}},
    {"ACQUIRESTEPLENGTH", {9050, 9086}},
    {"SETTLINGTIME", {9108, 9111, 9113, 9131}},
    {"RISETIME", {9109, 9112, 9114, 9132}},
    {"MAXOVERSHOOT", {9110, 9115, 9116, 9134}},
    {"PEAKTIME", {9117, 9118, 9119, 9133}},
};

// The figures: each field and the metric it shows.
struct StepFigure {
    FigureField field;
    double StepMetrics::*value;
};
using Page = CStepResponsePage;
const StepFigure kStepFigures[] = {
    {{Page::kSettlingTime, Page::kSettlingUnit, Page::kSettlingWord}, &StepMetrics::settlingTime},
    {{Page::kRiseTime, Page::kRiseUnit, Page::kRiseWord}, &StepMetrics::riseTime},
    {{Page::kPeakTime, Page::kPeakUnit, Page::kPeakWord}, &StepMetrics::peakTime},
    {{Page::kOvershoot, Page::kOvershootUnit, Page::kOvershootWord}, &StepMetrics::overshoot}};

// Keyboard: Alt+T focuses the step length, Alt+S presses Step Response.
constexpr UINT kStepFocusCommand = 32771;
constexpr UINT kStepPressCommand = 32776;
// Graph: its chart length, the captions (strings) and the plots.
constexpr LONG kStepChartLength = 3000;
constexpr UINT kStepTimeCaption = 26, kStepPositionCaption = 25;
// The plots' names in the graph's legend.
constexpr UINT kStepCommandCaption = 79, kStepResponseCaption = 80;
constexpr LONG kStepCommandPlot = 1, kStepResponsePlot = 2;
constexpr int32_t kStepDefaultSamples = 200;
constexpr const char* kStepOvershootFormat = ".#";
// A step stopped, by the user or by the page going; killed by the board, near the limit or
// after its loop ran away; refused as too long.
constexpr UINT kStepStopped = 123, kStepStoppedByLeaving = 124, kStepKilled = 129, kStepRanAway = 168,
               kStepTooLong = 165;
constexpr UINT kStepCaption = 3;

}  // namespace

CStepResponsePage::CStepResponsePage()
    : CTestMovePage(IDD, kGraph, kStepResponseHelp, kStepStopped, kStepStoppedByLeaving) {}

BOOL CStepResponsePage::OnInitDialog() {
    CTestMovePage::OnInitDialog();
    InitTestMovePage();
    m_graph.SetChartLength(kStepChartLength);
    AttachContextHelp();
    m_graph.Axis(1).SetCaption(LoadPageString(kStepTimeCaption).c_str());
    m_graph.Axis(2).SetCaption(LoadPageString(kStepPositionCaption).c_str());
    m_graph.Plot(kStepCommandPlot).SetCaption(LoadPageString(kStepCommandCaption).c_str());
    m_graph.Plot(kStepResponsePlot).SetCaption(LoadPageString(kStepResponseCaption).c_str());
    m_graph.ClearData();
    ShowFigures(nullptr, kFigureNotMeasured);
    return TRUE;
}

void CStepResponsePage::SetBoard(uint32_t board) {
    CTestMovePage::SetBoard(board);
    LoadBoard();
}

void CStepResponsePage::SettingsReadAgain() {
    CTestMovePage::SettingsReadAgain();
    if (!m_hWnd) return;
    EnableControls({kStepLength}, true);
    LoadBoard();
}

void CStepResponsePage::LoadBoard() {
    Updating updating(*this);
    SetupMoveBoxes(kStepLength, kSamples);
    // Overshoot with one decimal: a step that overshoots by less than a per cent shows it.
    NumEdit(kOvershoot).SetFormat(kStepOvershootFormat);
    if (SettingsUnread()) {
        // No revolution and no limit to size the step by.
        m_countsPerRev = 0;
        ShowNoFigure(kStepLength);
        NumEdit(kSamples).SetValue(kStepDefaultSamples);
        return;
    }
    // Half a revolution, or the longest step within the following-error limit, and 200
    // samples, for the axis known now.
    if (qvmcinit::get_f64(static_cast<int32_t>(m_board & 0xFF), Axis(), SETTING_COUNTS_PER_REV, &m_countsPerRev) != 0)
        m_countsPerRev = 0;
    NumEdit(kStepLength).SetValue(RecordingDistance(m_countsPerRev * 0.5, StoredFollowingLimit()));
    NumEdit(kSamples).SetValue(kStepDefaultSamples);
}

BOOL CStepResponsePage::OnCommand(WPARAM wparam, LPARAM lparam) {
    if (LOWORD(wparam) == kStepButton && HIWORD(wparam) == BN_CLICKED) {
        OnStepResponse();
        return TRUE;
    }
    return CTestMovePage::OnCommand(wparam, lparam);
}

bool CStepResponsePage::OnPageCommand(UINT command) {
    switch (command) {
    case kStepFocusCommand: ::SetFocus(::GetDlgItem(m_hWnd, kStepLength)); return true;
    case kStepPressCommand: PressButton(kStepButton); return true;
    default: return false;
    }
}

void CStepResponsePage::OnStepResponse() {
    if (Busy() || RefusedUnread("Step Response") || !StepFitsLimit(NumEdit(kStepLength).GetValue(), kStepTooLong, kStepCaption)) return;
    StepRunPlan plan;
    plan.board = static_cast<int32_t>(m_board & 0xFF);
    plan.axis = Axis();
    plan.loop = TakeLoopSnapshot();
    plan.standing = TakeStandingLoop();
    plan.stepLength = NumEdit(kStepLength).GetValue();
    plan.samples = NumEdit(kSamples).GetValue();
    // Where the step fell is read off the recording through the board's loop: its servo
    // tick, and the axis's model when the Main page has one. The samples fall on the ticks
    // they are timed at.
    const ServoTiming timing = AxisServoTiming();
    plan.periodMs = CheckSamplePeriodMs(timing.tick);
    TransferFunction model{};
    if (QueryPlant(&model) != S_OK) model.denominatorCount = 0;
    // A kill is judged against the limit the step was sized by.
    const double limit = StoredFollowingLimit();
    const bool started = StartRun([plan, timing, model, limit](CTuneWorker& worker) {
        CTuneWorkerRunner runner(worker);
        std::vector<double> positions;
        bool killed = false;
        const int32_t status = RunStepResponse(plan, runner, positions, &killed);
        if (status != 0) {
            worker.ReportError(status);
            return;
        }
        if (positions.empty()) {
            auto stopped = std::make_unique<CTuneStoppedResult>();
            stopped->axis = plan.axis;
            worker.Post(std::move(stopped));
            return;
        }
        auto step = std::make_unique<CTuneStepResult>();
        step->axis = plan.axis;
        step->stepSize = std::trunc(plan.stepLength);
        step->samplePeriodMs = plan.periodMs;
        step->stepAtMs = StepTimeOfRun(positions, step->stepSize, plan.loop.gains, timing, model, plan.periodMs);
        step->verdict = killed ? StepVerdict::Killed : StepVerdict::Measured;
        ServoGainWords words{};
        if (killed && ServoGainWordsOf(plan.loop.gains, &words) == 0)
            if (const auto reached = RunawayReach(positions, step->stepSize, limit))
                step->runaway = StepRunaway{static_cast<double>(words[0]), static_cast<double>(words[1]),
                                            static_cast<double>(words[3]), step->stepSize, *reached};
        step->samples = std::move(positions);
        worker.Post(std::move(step));
    });
    // What the page showed stands for no step of this run.
    if (!started) return;
    m_graph.ClearData();
    ShowFigures(nullptr, kFigureNotMeasured);
}

void CStepResponsePage::OnRunResult(CTuneResult& result) {
    auto* step = dynamic_cast<CTuneStepResult*>(&result);
    if (!step) return;
    // The figures count from the tick the loop took the step at, as the run found it.
    const StepResponseData data{step->samples.data(), static_cast<int32_t>(step->samples.size()), step->stepSize,
                                step->samplePeriodMs, step->stepAtMs, step->verdict};
    ComputeMetrics(&data);
    // The recording shows the axis up to its kill and past it; the status bar says why it
    // stopped there: a loop that ran away, with the gains it ran under, or a kill near the
    // limit.
    if (step->verdict != StepVerdict::Killed) return;
    if (step->runaway)
        SayRanAway(kStepRanAway, step->axis, *step->runaway);
    else
        SayRunStopped(kStepKilled, step->axis);
}

void CStepResponsePage::ComputeMetrics(const StepResponseData* data) {
    CTestMovePage::ComputeMetrics(data);
    if (!data || !m_hWnd) return;
    StepMetrics metrics;
    m_graph.ClearData();
    if (ComputeStepMetrics(*data, metrics) != kStepMetricsOk) {
        ShowFigures(nullptr, kFigureNotMeasured);
        return;
    }
    if (metrics.plotCount > 0) {
        // Time runs from 0 at the first sample, whatever position the step began from; the
        // command rises where the loop took the step.
        PlotSamples(kStepResponsePlot, data->samples, metrics.plotCount, data->samplePeriodMs);
        m_graph.Plot(kStepCommandPlot)
            .PlotXvsY(metrics.commandTime.data(), metrics.command.data(), metrics.command.size());
    }
    // A step the board killed, or one a tuning run refused, is shown as recorded: what it
    // would give as figures measures no step the axis took to its end.
    switch (data->verdict) {
        case StepVerdict::Measured: ShowFigures(&metrics, 0); break;
        case StepVerdict::Killed: ShowFigures(nullptr, kFigureKilled); break;
        case StepVerdict::Refused: ShowFigures(nullptr, kFigureRefused); break;
    }
}

void CStepResponsePage::ShowFigures(const StepMetrics* metrics, UINT why) {
    Updating updating(*this);
    for (const StepFigure& figure : kStepFigures)
        ShowFigure(figure.field, metrics ? std::optional<double>(metrics->*figure.value) : std::nullopt, why);
}
