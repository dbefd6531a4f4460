// The Bode page (page_bode.h).
#include "page_bode.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>
#include <utility>
#include <vector>

#include "dialogs/calibration_dialogs.h"
#include "drev_binding.h"
#include "graph_page_parts.h"
#include "items/servo_tune_displays.h"
#include "math/servo_tune_words.h"
#include "settings/binding.h"
#include "tuning/system_model.h"
#include "workers/auto_tune_run.h"

namespace {

constexpr UINT kBodePressCommand = 32775;  // Alt+B
constexpr int32_t kBodeBoardFamilyItem = 1100;
constexpr uint32_t kBodeCurrentValue = 5;  // query selector of the store's current value
constexpr int32_t kBodeSamples = 1000;
constexpr uint32_t kBodeIdentifiedPauseMs = 100;
constexpr double kGainTimeUnitSeconds = 0.005;
// Strings of the plug-in: the graphs' axis captions and the worker's stages.
constexpr UINT kBodeFrequencyCaption = 36;
constexpr UINT kBodeGainCaption = 37;
constexpr UINT kBodePhaseCaption = 38;
constexpr UINT kBodeIdentifyingStage = 29;
constexpr UINT kBodeCalculatingStage = 45;
// A measurement stopped, by the user or by the page going; killed by the board; refused
// as too long (in a box under the page's title).
constexpr UINT kBodeStopped = 127;
constexpr UINT kBodeStoppedByLeaving = 128;
constexpr UINT kBodeKilled = 166;
constexpr UINT kBodeRanAway = 169;
constexpr UINT kBodeTooLong = 167;
constexpr UINT kBodeCaption = 1;
constexpr uint16_t kBodeMotorOff = 0x0004;  // axis status: killed

const ContextHelpRow kBodeHelp[] = {
    {"PLOT_BUTTON", {9048}},
    {"BP_STEP_LENGTH", {9083, 9084, 9126}},
    {"PHASEMARGINLABEL", {9117, 9122, 9125, 9127}},
    {"GAINMARGINLABEL", {9118, 9123, 9124, 9128}},
    {"MAXFREQUENCY", {9119, 9120, 9121}},
};

const FigureField kBodePhaseMarginField{CBodePage::kPhaseMarginEdit, CBodePage::kPhaseMarginUnit,
                                        CBodePage::kPhaseMarginNone};
const FigureField kBodeGainMarginField{CBodePage::kGainMarginEdit, CBodePage::kGainMarginUnit,
                                       CBodePage::kGainMarginNone};

// The board refuses a step while it cannot take commands: the status register first.
int32_t BodeBoardReady(int32_t board) {
    uint16_t csr = 0;
    if (const int32_t status = qvmcdrev::drev_read_csr_rtn(board, &csr)) return status;
    if (!(csr & CSR_READY_TO_RECEIVE)) return QVMC_readyToReceiveTimeoutError;
    if (csr & CSR_BOARD_FAILURE) return QVMC_boardFailureError;
    if (csr & CSR_POWER_UP_RESET) return QVMC_boardInPowerUpResetStateError;
    return 0;
}

uint32_t BodeStoredU32(int32_t board, uint32_t resource, uint32_t attribute) {
    uint32_t value = 0;
    return qvmcinit::query_u32(board, resource, kBodeCurrentValue, attribute, &value) == 0 ? value : 0;
}

double BodeStoredF64(int32_t board, uint32_t resource, uint32_t attribute) {
    double value = 0;
    return qvmcinit::query_f64(board, resource, kBodeCurrentValue, attribute, &value) == 0 ? value : 0.0;
}

// The identification after the recording: the motor and the step's tick fitted through
// the board's loop under the recording's proportional gain. 0 with `loop` set, or the
// failing status.
int32_t BodeIdentify(CTuneWorker& worker, std::span<const double> samples, double recordingKp,
                     const ServoTiming& timing, TransferFunction& loop) {
    worker.Advance(2);
    StepFit fit;
    const int32_t identified = IdentifyRecordedAxis(samples, worker.Inputs().distance, recordingKp, timing, fit);
    worker.Sleep(kBodeIdentifiedPauseMs);
    if (worker.Cancelled()) return 0;
    worker.Advance(4);
    if (identified != TM_OK) return kAutoTuneNoGains;
    loop = MotorTransferFunction(fit.motor);
    return 0;
}

// The page's frequency field: the highest frequency plotted, rad/s. Its default reaches
// as close to the servo tick's Nyquist frequency as the grid follows the sampled loop
// (BodeSampledTop), past the loop's phase crossover, or to 1000 rad/s when the tick is not
// known. The grid has kBodePlotPoints points over four decades.
constexpr double kBodeDefaultTop = 1000.0;
constexpr uint32_t kBodePlotPoints = 1000;
constexpr double kBodePlotDecades = 1e-4;
// The plots of both graphs: the open loop, which the margins are read from; the closed
// loop beside it; the reference the margin is read against (0 dB, -180 degrees); and the
// line of the margin read on that graph's curve (the gain margin on the gain graph, the
// phase margin on the phase graph).
constexpr LONG kBodeOpenPlot = 1, kBodeClosedPlot = 2, kBodeReferencePlot = 3, kBodeMarginPlot = 4;
constexpr UINT kBodePhaseMarginCaption = 81;
constexpr UINT kBodeGainMarginCaption = 82;
constexpr UINT kBodeOpenCaption = 150;
constexpr UINT kBodeClosedCaption = 151;
constexpr UINT kBodeGainReferenceCaption = 152;
constexpr UINT kBodePhaseReferenceCaption = 153;
constexpr double kBodeGainReference = 0.0;       // dB
constexpr double kBodePhaseReference = -180.0;   // degrees
// What the graphs show with nothing plotted: dB and degrees a loop's curves usually take.
constexpr double kBodeEmptyGainLow = -80.0, kBodeEmptyGainHigh = 40.0;
constexpr double kBodeEmptyPhaseLow = -360.0, kBodeEmptyPhaseHigh = 0.0;

// A line from (x0, y0) to (x1, y1) as plot `plot`.
void BodeLine(CKqGraph& graph, LONG plot, double x0, double y0, double x1, double y1) {
    const double x[2] = {x0, x1};
    const double y[2] = {y0, y1};
    graph.Plot(plot).PlotXvsY(x, y, 2);
}

}  // namespace

void BodeThread(CTuneWorker& worker, const BodeRunSettings& settings) {
    // A stop is said once the axis has the gains it had.
    const auto stopped = [&] {
        auto result = std::make_unique<CTuneStoppedResult>();
        result->axis = worker.Inputs().axis;
        worker.Post(std::move(result));
    };
    if (worker.Cancelled()) return stopped();
    if (settings.gainsStatus != 0) {
        worker.ReportError(settings.gainsStatus);
        return;
    }
    if (worker.Cancelled()) return stopped();
    if (settings.boardFamilyFlag != 0) return;
    const auto board = static_cast<int32_t>(worker.Inputs().board & 0xFF);
    const auto axis = static_cast<int32_t>(worker.Inputs().axis);
    const double kp = RecordingProportionalGain(settings.gains.proportionalGain);
    if (const int32_t status = BodeBoardReady(board)) {
        worker.ReportError(status);
        return;
    }
    // From here the axis may hold the test's gains: every way out loads the gains it had
    // before the test back.
    const auto putBack = [&](int32_t status) {
        worker.ReportError(status);
        const int32_t back = SendGains(board, axis, settings.standing);
        worker.ReportError(back);
        return back;
    };
    const auto stop = [&] {
        if (putBack(0) == 0) stopped();
    };
    // True when the test ends here: the axis's status could not be read, or the board killed
    // the axis. A killed axis is left off where it stopped: it takes no step (a step would
    // energise it again), its gains go back as for any end of the test, and the kill is said,
    // with how far the step ran when `recorded` shows its loop ran away.
    const auto ended = [&](std::span<const double> recorded) {
        uint16_t axisStatus = 0;
        if (const int32_t status = qvmcdrev::drev_read_axis_status_rtn(board, axis, &axisStatus)) {
            putBack(status);
            return true;
        }
        if (!(axisStatus & kBodeMotorOff)) return false;
        if (putBack(0) == 0) {
            auto result = std::make_unique<CBodeKilledResult>();
            result->axis = worker.Inputs().axis;
            // The measurement's loop: its proportional word alone (PrepareAxis clears the rest).
            const double step = std::trunc(worker.Inputs().distance);
            uint16_t word = 0;
            if (const auto reached = RunawayReach(recorded, step, settings.followingLimit);
                reached && ServoGainWord(kp, &word) == 0)
                result->runaway = StepRunaway{static_cast<double>(word), 0.0, 0.0, step, *reached};
            worker.Post(std::move(result));
        }
        return true;
    };
    if (const int32_t status = PrepareAxis(board, axis, kp)) {
        putBack(status);
        return;
    }
    worker.Stage(kBodeIdentifyingStage);
    worker.Advance(2);
    bool rested = false;
    if (const int32_t status = WaitForRest(worker, board, axis, rested)) {
        putBack(status);
        return;
    }
    if (worker.Cancelled()) return stop();
    if (ended({})) return;
    std::vector<double> samples(kBodeSamples, 0.0);
    if (const int32_t status = AcquireStepResponse(worker, board, axis, worker.Inputs().distance, samples)) {
        putBack(status);
        return;
    }
    if (worker.Cancelled()) return stop();
    // Killed during the step or as the board ended it: the recording shows no loop.
    if (ended(samples)) return;
    if (putBack(0) != 0) return;
    auto model = std::make_unique<CBodeModelResult>();
    model->axis = worker.Inputs().axis;
    if (const int32_t status = BodeIdentify(worker, samples, kp, settings.timing, model->loop)) {
        worker.ReportError(status);
        return;
    }
    if (worker.Cancelled()) return stopped();
    worker.Stage(kBodeCalculatingStage);
    worker.Post(std::move(model));
    worker.Advance(2);
}

// ------------------------------------------------------------------ the page

CBodePage::CBodePage() : CServoTunePage(IDD, kHelpTimer, kBodeHelp) {}

CBodePage::~CBodePage() = default;

void CBodePage::DoDataExchange(CDataExchange* dx) {
    CServoTunePage::DoDataExchange(dx);
    DDX_Control(dx, kGainGraph, m_gainGraph);
    DDX_Control(dx, kPhaseGraph, m_phaseGraph);
}

BOOL CBodePage::OnInitDialog() {
    CServoTunePage::OnInitDialog();
    m_run = std::make_unique<CTuneRun>(m_hWnd);
    for (CKqGraph* graph : {&m_gainGraph, &m_phaseGraph}) graph->SetChartLength(3000);
    AttachContextHelp();
    const std::string frequency = LoadPageString(kBodeFrequencyCaption);
    m_gainGraph.Axis(1).SetCaption(frequency.c_str());
    m_gainGraph.Axis(2).SetCaption(LoadPageString(kBodeGainCaption).c_str());
    m_phaseGraph.Axis(1).SetCaption(frequency.c_str());
    m_phaseGraph.Axis(2).SetCaption(LoadPageString(kBodePhaseCaption).c_str());
    // The grid is even in log omega: so is the frequency axis, which shows the grid's range
    // (ShowFrequencyRange). The vertical axes fit what is plotted, and show a loop's usual
    // range while nothing is.
    for (CKqGraph* graph : {&m_gainGraph, &m_phaseGraph}) {
        graph->Axis(1).SetLogarithmic(true);
        graph->Axis(1).SetAutoScale(false);
        graph->Axis(2).SetAutoScale(true);
        graph->Plot(kBodeOpenPlot).SetCaption(LoadPageString(kBodeOpenCaption).c_str());
        graph->Plot(kBodeClosedPlot).SetCaption(LoadPageString(kBodeClosedCaption).c_str());
    }
    m_gainGraph.Axis(2).SetRange(kBodeEmptyGainLow, kBodeEmptyGainHigh);
    m_phaseGraph.Axis(2).SetRange(kBodeEmptyPhaseLow, kBodeEmptyPhaseHigh);
    m_gainGraph.Plot(kBodeReferencePlot).SetCaption(LoadPageString(kBodeGainReferenceCaption).c_str());
    m_phaseGraph.Plot(kBodeReferencePlot).SetCaption(LoadPageString(kBodePhaseReferenceCaption).c_str());
    m_gainGraph.Plot(kBodeMarginPlot).SetCaption(LoadPageString(kBodeGainMarginCaption).c_str());
    m_phaseGraph.Plot(kBodeMarginPlot).SetCaption(LoadPageString(kBodePhaseMarginCaption).c_str());
    ShowFrequencyRange(m_highestFrequency * kBodePlotDecades, m_highestFrequency);
    ShowMargins(kFigureNotMeasured);
    return TRUE;
}

void CBodePage::SetBoard(uint32_t board) {
    CServoTunePage::SetBoard(board);
    uint32_t family = 0;
    m_boardFamilyFlag =
        qvmcdrev::drev_get_motion_board_info(static_cast<int32_t>(board & 0xFF), kBodeBoardFamilyItem, &family) == 0
            ? static_cast<int32_t>(family)
            : -1;
    LoadSettings();
}

void CBodePage::SettingsReadAgain() {
    CServoTunePage::SettingsReadAgain();
    if (!m_hWnd) return;
    EnableControls({kFrequencyEdit, kMoveLengthEdit}, true);
    LoadSettings();
}

void CBodePage::OnAxisChanged(uint32_t axis) {
    CServoTunePage::OnAxisChanged(axis);
    m_model.denominatorCount = 0;
    // What the page shows is another axis's loop.
    if (m_hWnd) ClearLoop();
    ReloadAxisSettings();
}

void CBodePage::CancelRun() {
    CServoTunePage::CancelRun();
    if (m_run) m_run->Cancel();
}

void CBodePage::OnServoConfigAction(ServoTuneConfigAction action) {
    CServoTunePage::OnServoConfigAction(action);
    if (action == ServoTuneConfigAction::ReloadAxisSettings) ReloadAxisSettings();
    if (action == ServoTuneConfigAction::LoadSettings) LoadSettings();
}

void CBodePage::LoadSettings() {
    uint32_t count = 0;
    if (SettingsUnread() ||
        qvmcinit::get_u32(static_cast<int32_t>(m_board & 0xFF), 0, SETTING_NUM_AXES, &count) != 0)
        count = 0;
    m_axisCount = count;
    CKqNumEdit& frequency = NumEdit(kFrequencyEdit);
    frequency.SetRangeChecking(true);
    frequency.SetMinMax(0, std::numeric_limits<int32_t>::max());
    frequency.SetFormat(".");
    frequency.SetIncrement(1);
    CKqNumEdit& length = NumEdit(kMoveLengthEdit);
    length.SetRangeChecking(true);
    length.SetMinMax(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    length.SetFormat(".");
    length.SetIncrement(1);
    // The margins with a decimal: a tenth of a dB or a degree is what they are read to.
    for (int margin : {kPhaseMarginEdit, kGainMarginEdit}) NumEdit(margin).SetFormat(".#");
    ReloadAxisSettings();
}

void CBodePage::ReloadAxisSettings() {
    if (SettingsUnread()) {
        // No servo period, revolution or limit: neither field has a figure.
        m_secondaryFeedback = 0;
        m_timeScale = m_servoPeriod = m_countsPerRevolution = m_moveLength = 0.0;
        ShowNoFigure(kFrequencyEdit);
        ShowNoFigure(kMoveLengthEdit);
        return;
    }
    const auto board = static_cast<int32_t>(m_board & 0xFF);
    const uint32_t axis = Axis();
    m_secondaryFeedback = BodeStoredU32(board, axis, SETTING_SECONDARY_FEEDBACK);
    const double loopSetting = BodeStoredF64(board, 1, SETTING_LOOP_UPDATE_PERIOD);
    uint32_t enabled = 0;
    for (uint32_t a = 1; a <= m_axisCount; ++a)
        if (BodeStoredU32(board, a, SETTING_AXIS_ENABLED) == 1) ++enabled;
    m_timeScale = GainRateRatio(loopSetting, enabled, m_boardFamilyFlag);
    m_servoPeriod = ServoTimingOf(loopSetting, enabled, m_boardFamilyFlag).tick;
    m_countsPerRevolution = BodeStoredF64(board, axis, SETTING_COUNTS_PER_REV);
    // Half a revolution, or the longest step within the following-error limit.
    m_moveLength = RecordingDistance(0.5 * m_countsPerRevolution, StoredFollowingLimit());
    NumEdit(kMoveLengthEdit).SetValue(m_moveLength);
    m_highestFrequency = m_servoPeriod > 0.0 ? std::floor(SampledTop()) : kBodeDefaultTop;
    NumEdit(kFrequencyEdit).SetValue(m_highestFrequency);
    if (!m_plotted) ShowFrequencyRange(m_highestFrequency * kBodePlotDecades, m_highestFrequency);
}

double CBodePage::SampledTop() const {
    return BodeSampledTop(std::numbers::pi / m_servoPeriod, kBodePlotPoints, 1.0 / kBodePlotDecades);
}

void CBodePage::ShowFrequencyRange(double lowest, double highest) {
    if (!(lowest > 0.0) || !(highest > lowest)) return;
    for (CKqGraph* graph : {&m_gainGraph, &m_phaseGraph}) graph->Axis(1).SetRange(lowest, highest);
}

ServoTuneGains CBodePage::CurrentGains(int32_t* status) {
    ServoTuneGains gains{};
    gains.answered = 0;
    *status = 0;
    if (QueryGains(&gains) == S_OK && gains.answered) return gains;
    *status = ReadStoredGains(static_cast<int32_t>(m_board & 0xFF), static_cast<int32_t>(Axis()), gains);
    return gains;
}

void CBodePage::OnBodePlot() {
    if (m_buttonBusy || Measuring() || RefusedUnread("Bode Plot")) return;
    m_buttonBusy = true;
    // The field gives the highest frequency plotted; the sampled loop is not plotted where
    // it turns to meet its mirror image at the servo tick's Nyquist frequency.
    const double field = std::trunc(NumEdit(kFrequencyEdit).GetValue());
    m_highestFrequency = std::isfinite(field) && field > 0.0 ? field : 0.0;
    if (m_servoPeriod > 0.0 && m_highestFrequency > std::floor(SampledTop())) {
        m_highestFrequency = std::floor(SampledTop());
        NumEdit(kFrequencyEdit).SetValue(m_highestFrequency);
    }
    m_pointCount = m_highestFrequency > 0.0 ? kBodePlotPoints : 0;
    if (!HasModel()) {
        TransferFunction plant{};
        if (QueryPlant(&plant) == S_OK && plant.denominatorCount != 0) m_model = plant;
    }
    const auto life = Life();
    if (HasModel()) {
        PlotModel();
    } else if (!StepFitsLimit(NumEdit(kMoveLengthEdit).GetValue(), kBodeTooLong, kBodeCaption)) {
        if (life.expired()) return;
    } else if (CServoTuneWarningDlg(this).DoModal() == IDOK) {
        if (life.expired()) return;
        BodeRunSettings settings;
        settings.boardFamilyFlag = m_boardFamilyFlag;
        settings.gains = CurrentGains(&settings.gainsStatus);
        // What the axis holds, put back after the test: the Control Loop page may show gains
        // not yet applied, which are not on the board.
        if (StandingGains(Axis(), settings.standing) != 0) settings.standing = settings.gains;
        settings.timing = ServoTiming{m_servoPeriod, m_timeScale * m_servoPeriod};
        settings.followingLimit = StoredFollowingLimit();
        m_moveLength = NumEdit(kMoveLengthEdit).GetValue();
        TuneRunInputs inputs;
        inputs.board = m_board;
        inputs.axis = Axis();
        inputs.distance = m_moveLength;
        // The loop shown stands for no measurement of this run, nor does the Main page's line.
        const auto body = [settings](CTuneWorker& worker) { BodeThread(worker, settings); };
        if (m_run->Start(inputs, THREAD_PRIORITY_NORMAL, body)) {
            ClearLoop();
            AnnounceRunStarted(inputs.axis);
        }
    } else if (life.expired()) {
        return;
    }
    m_buttonBusy = false;
}

bool CBodePage::PlotModel() {
    int32_t status = 0;
    const ServoTuneGains gains = CurrentGains(&status);
    const ClosedLoopGains loopGains{gains.proportionalGain, gains.integralGain, gains.derivativeGain,
                                    gains.velocityGain, gains.derivativeSamplingPeriod};
    const double lowest = m_highestFrequency * kBodePlotDecades;
    BodeResponse open;
    BodeResponse closed;
    const bool formed =
        m_loop.Form(m_model, loopGains, m_secondaryFeedback != 0, m_timeScale, m_servoPeriod) == TM_OK &&
        ComputeOpenLoopBode(m_loop, m_pointCount, lowest, m_highestFrequency, open) == TM_OK &&
        ComputeBode([this](double w) { return m_loop.Closed(w); }, m_pointCount, lowest, m_highestFrequency,
                    closed) == TM_OK;
    ClearLoop();
    m_plotted = formed && !open.frequency.empty();
    // Margins mean something only for a stable loop: one that cannot be judged shows none.
    bool stable = false;
    const bool judged = m_plotted && m_loop.Stability(stable) == TM_OK;
    UINT why = kFigureNotMeasured;
    if (m_plotted) {
        const std::size_t n = open.frequency.size();
        const double first = open.frequency.front(), last = open.frequency.back();
        ShowFrequencyRange(first, last);
        m_gainGraph.Plot(kBodeOpenPlot).PlotXvsY(open.frequency.data(), open.gainDb.data(), n);
        m_phaseGraph.Plot(kBodeOpenPlot).PlotXvsY(open.frequency.data(), open.phaseDeg.data(), n);
        if (!judged || stable) {
            m_gainGraph.Plot(kBodeClosedPlot).PlotXvsY(closed.frequency.data(), closed.gainDb.data(), n);
            m_phaseGraph.Plot(kBodeClosedPlot).PlotXvsY(closed.frequency.data(), closed.phaseDeg.data(), n);
        }
        BodeLine(m_gainGraph, kBodeReferencePlot, first, kBodeGainReference, last, kBodeGainReference);
        BodeLine(m_phaseGraph, kBodeReferencePlot, first, kBodePhaseReference, last, kBodePhaseReference);
        if (judged && !stable) {
            why = kFigureUnstable;
        } else if (judged) {
            // The margins are the open loop's, over the whole loop whatever the range
            // plotted. Each is drawn where it is read, when the plot reaches there: the
            // phase margin from -180 degrees to the phase at the 0 dB crossing, the gain
            // margin from the gain at the -180 degree crossing up to 0 dB.
            why = kFigureNone;
            m_margins = m_loop.Margins();
            m_phaseMargin = m_margins.phase;
            m_gainMargin = m_margins.gain;
            const auto shown = [&](double omega) { return omega >= first && omega <= last; };
            if (m_phaseMargin && shown(m_margins.crossover))
                BodeLine(m_phaseGraph, kBodeMarginPlot, m_margins.crossover, kBodePhaseReference, m_margins.crossover,
                         kBodePhaseReference + *m_phaseMargin);
            if (m_gainMargin && shown(m_margins.phaseCrossover))
                BodeLine(m_gainGraph, kBodeMarginPlot, m_margins.phaseCrossover, kBodeGainReference - *m_gainMargin,
                         m_margins.phaseCrossover, kBodeGainReference);
        }
    } else {
        ShowFrequencyRange(lowest, m_highestFrequency);
    }
    ShowMargins(why);
    // Nothing could be plotted: the next Bode Plot measures again.
    if (!m_plotted) m_model.denominatorCount = 0;
    return formed;
}

void CBodePage::ShowMargins(UINT why) {
    ShowFigure(kBodePhaseMarginField, m_phaseMargin, why);
    ShowFigure(kBodeGainMarginField, m_gainMargin, why);
}

void CBodePage::ClearLoop() {
    m_gainGraph.ClearData();
    m_phaseGraph.ClearData();
    m_phaseMargin.reset();
    m_gainMargin.reset();
    m_margins = ServoMargins{};
    m_plotted = false;
    ShowMargins(kFigureNotMeasured);
}

void CBodePage::TakeRunResults() {
    if (!m_run) return;
    for (std::unique_ptr<CTuneResult>& result : m_run->TakeResults()) {
        if (auto* model = dynamic_cast<CBodeModelResult*>(result.get())) {
            if (model->axis != Axis()) continue;  // the axis changed while it was measured
            m_model = model->loop;
            PlotModel();
        } else if (auto* error = dynamic_cast<CTuneErrorResult*>(result.get())) {
            ReportFailure(error->status);
        } else if (auto* stopped = dynamic_cast<CTuneStoppedResult*>(result.get())) {
            SayRunStopped(kBodeStopped, stopped->axis);
        } else if (auto* killed = dynamic_cast<CBodeKilledResult*>(result.get())) {
            // Another axis chosen meanwhile shows its own "not measured".
            if (killed->axis == Axis()) ShowMargins(kFigureKilled);
            if (killed->runaway)
                SayRanAway(kBodeRanAway, killed->axis, *killed->runaway);
            else
                SayRunStopped(kBodeKilled, killed->axis);
        }
    }
    RunResultsTaken(*m_run);
}

bool CBodePage::OnPageCommand(UINT command) {
    if (command != kBodePressCommand) return false;
    PressButton(kPlotButton);
    return true;
}

LRESULT CBodePage::WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case WM_TUNE_RUN_RESULTS: {
            ResourceScope resources(*this);
            TakeRunResults();
            return 0;
        }
        case WM_COMMAND:
            if (LOWORD(wparam) == kPlotButton && HIWORD(wparam) == BN_CLICKED) {
                ResourceScope resources(*this);
                OnBodePlot();
                return 0;
            }
            break;
        case WM_ERASEBKGND:
            return EraseAroundGraphs(m_hWnd, wparam, {kGainGraph, kPhaseGraph},
                                     [&] { return CServoTunePage::WindowProc(msg, wparam, lparam); });
        case WM_DESTROY: {
            const LRESULT result = CServoTunePage::WindowProc(msg, wparam, lparam);
            if (EndRunAtDestroy(m_run)) SayRunStopped(kBodeStoppedByLeaving, m_run->Inputs().axis);
            if (m_run) RunResultsTaken(*m_run);
            qvmcinit::release();
            return result;
        }
        default: break;
    }
    return CServoTunePage::WindowProc(msg, wparam, lparam);
}

