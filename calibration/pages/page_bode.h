// The Bode tab of the Servo Tune item: the gain and phase of an axis's position loop with the
// current gains around a model of the axis over a logarithmic frequency grid, the open loop
// with the loop closed by it beside it, and the phase and gain margins read from the open
// loop, each drawn on the curve it is read from (bode.h does the arithmetic).
//
// The margins are figures only of a loop plotted: before the first plot, once a measurement
// starts or the axis changes, and when nothing could be plotted, each says "not measured"; a
// measurement the board killed says "killed"; a loop that is not stable says "unstable" (its
// crossings give no margins); a stable loop without the crossing says "none".
//
// The model is the one the Main page's last auto-tune of the axis identified (none once its
// gains failed their check step), or else one this page identifies from a step it records
// on a worker (CTuneRun, BodeThread). The step must fit the axis's stored following-error
// limit with its settled band, as the Step Response page's own step does
// (CServoTunePage::StepFitsLimit): the default move length is half a revolution or the
// longest step that fits, and a longer one is refused in a box before anything moves. A
// step the board kills leaves the axis off where it stopped, and the status bar says so: near
// the limit (a shorter move length or a higher limit), or as a loop that ran away under the
// measurement's gains (RunawayReach), which only lower gains or Auto Tune mend.
// The page takes the gains and the move length on its own thread when it starts the worker;
// the worker hands the model back, and the page keeps it only when the axis has not changed
// meanwhile. Once the axis has been prepared, a run that ends, fails, is stopped or is
// killed loads the gains the axis held before the test back into the board
// (CServoTunePage::StandingGains). A stopped measurement (the progress window's Escape, the
// item's Kill, Halt or Decelerate, or the page going) says so in the status bar.
// While the board's settings cannot be read the maximum frequency and the move length are
// empty and Bode Plot is refused with the reason.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "kqcontrols.h"
#include "math/bode.h"
#include "servo_tune_page.h"
#include "workers/tune_run.h"

class CBodePage : public CServoTunePage {
public:
    static constexpr UINT IDD = 107;
    static constexpr UINT_PTR kHelpTimer = 1;
    static constexpr int kPlotButton = 9048;
    static constexpr int kFrequencyEdit = 9120;
    static constexpr int kMoveLengthEdit = 9126;
    static constexpr int kPhaseMarginEdit = 9125;
    static constexpr int kGainMarginEdit = 9124;
    static constexpr int kPhaseMarginUnit = 9117;
    static constexpr int kGainMarginUnit = 9118;
    static constexpr int kPhaseMarginNone = 9127;
    static constexpr int kGainMarginNone = 9128;
    static constexpr int kGainGraph = 9009;
    static constexpr int kPhaseGraph = 9010;

    CBodePage();
    ~CBodePage() override;

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;

    // The board, its information item 1100 (-1 when unreadable), then LoadSettings.
    void SetBoard(uint32_t board) override;
    // The fields enabled and the settings loaded as SetBoard loads them.
    void SettingsReadAgain() override;
    // Item notifications, each noted by the base as well.
    // Discards the model, keeps the axis and reloads its settings.
    void OnAxisChanged(uint32_t axis) override;
    // The item's stop notice: a running measurement ends at its next check.
    void CancelRun() override;
    void OnServoConfigAction(ServoTuneConfigAction action) override;

    // The axis count and the two fields' ranges, then ReloadAxisSettings.
    void LoadSettings();
    // The axis's feedback, the time scale between the board's gains and the model, the
    // counts per revolution and the move length (half a revolution, or the longest step
    // within the following-error limit); the fields show the move length and the highest
    // frequency plotted.
    void ReloadAxisSettings();

    // Bode Plot: nothing while a measurement runs; otherwise the frequency field gives the
    // highest frequency plotted (at most BodeSampledTop below the servo tick's Nyquist
    // frequency: the field comes back to it from above), and the held
    // model, or the Main page's, is evaluated at once; without one, a move length past the
    // following-error limit is refused in a box, else the warning is asked and a measurement
    // starts.
    void OnBodePlot();

    // Forms the loop around the model with the current gains as the board closes it
    // (BodeLoop: its sampled law, tick of computation and the held and sampled axis, where
    // the servo period is known) and plots the open loop and the closed loop over four
    // decades up to the field's frequency (the frequency axis spans just that), with the
    // 0 dB and -180 degree references; when the loop is stable, reads the margins off the
    // whole open loop and draws each where it is read on the open loop's curve (an unstable
    // loop's closed loop, which the axis never follows, is not plotted): false when the loop
    // cannot be formed or the grid cannot be had (nothing plotted; the model is let go, so
    // that the next Bode Plot measures again).
    bool PlotModel();

    bool HasModel() const { return m_model.denominatorCount != 0; }
    void HoldModel(const TransferFunction& model) { m_model = model; }
    const TransferFunction& Model() const { return m_model; }
    bool Measuring() const { return m_run && m_run->Busy(); }
    // The margins shown; nullopt: a word in their place (ShowMargins).
    std::optional<double> PhaseMarginShown() const { return m_phaseMargin; }
    std::optional<double> GainMarginShown() const { return m_gainMargin; }
    uint32_t PointCount() const { return m_pointCount; }
    double HighestFrequency() const { return m_highestFrequency; }
    // Where the margins shown were read (rad/s).
    const ServoMargins& Margins() const { return m_margins; }
    double TimeScale() const { return m_timeScale; }
    double ServoPeriod() const { return m_servoPeriod; }
    double MoveLength() const { return m_moveLength; }

    LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) override;

protected:
    bool OnPageCommand(UINT command) override;

private:
    // The gains the loop is closed with: the Control Loop page's, else the stored ones.
    ServoTuneGains CurrentGains(int32_t* status);
    // The highest frequency the grid plots the sampled loop up to (the servo period known).
    double SampledTop() const;
    // Both graphs' frequency axes from lowest to highest (nothing when that is no range).
    void ShowFrequencyRange(double lowest, double highest);
    // Both margins in their fields, or, for a margin without a figure, string `why` in its
    // place ("none" for a loop without the crossing).
    void ShowMargins(UINT why);
    // Nothing plotted and no margins: the page shows no loop.
    void ClearLoop();
    void TakeRunResults();

    CKqGraph m_gainGraph;
    CKqGraph m_phaseGraph;
    TransferFunction m_model{};
    BodeLoop m_loop;
    uint32_t m_pointCount = 1000;
    double m_highestFrequency = 1000.0;
    uint32_t m_secondaryFeedback = 0;
    double m_timeScale = 0.0;
    double m_servoPeriod = 0.0;  // seconds; 0 when the gain-rate ratio is not known
    uint32_t m_axisCount = 0;
    int32_t m_boardFamilyFlag = -1;
    double m_countsPerRevolution = 0.0;
    double m_moveLength = 0.0;
    std::optional<double> m_phaseMargin;
    std::optional<double> m_gainMargin;
    ServoMargins m_margins;
    bool m_plotted = false;  // the graphs show a loop
    bool m_buttonBusy = false;
    std::unique_ptr<CTuneRun> m_run;
};

// What the Bode worker takes from its page besides CTuneRun's inputs (board, axis, and the
// move length as the distance).
struct BodeRunSettings {
    int32_t boardFamilyFlag = 0;  // non-zero: the worker ends before it moves anything
    ServoTuneGains gains{};       // the gains in force (the recording's proportional gain)
    int32_t gainsStatus = 0;      // the status of reading them; non-zero ends the worker
    ServoTuneGains standing{};    // the gains the axis holds, loaded back after the test
    ServoTiming timing;           // the axis's servo tick and gain unit; the fit needs them
    double followingLimit = 0.0;  // the stored limit the step was sized by, counts; 0 none
};

// The board killed the Bode worker's axis (its following error past the limit) while it was
// held or stepped: the axis is left off where it stopped, with the gains it had before. A
// step whose loop ran away (RunawayReach) says under which gains and how far it ran.
class CBodeKilledResult : public CTuneResult {
public:
    uint32_t axis = 0;
    std::optional<StepRunaway> runaway;
};

// The model the Bode worker identified for its axis.
class CBodeModelResult : public CTuneResult {
public:
    uint32_t axis = 0;
    TransferFunction loop{};
};

// The Bode worker: records a step of the axis under proportional control once it is at
// rest, fits the axis to the recording and posts its model; an axis the board killed takes
// no step, or has its recording let go (CBodeKilledResult).
void BodeThread(CTuneWorker& worker, const BodeRunSettings& settings);
