// The Servo Tune item's Main tab (template 106): the axis and the tuning method, the
// auto-tune options (save box, control type and response slides, step distance), the axis
// status and trajectory data polled every 100 ms, the status of the last operation, and the
// Auto Tune button that starts the auto-tune run (auto_tune_run.h) on a time-critical worker.
// While the board's settings cannot be read the page shows none of them (ShowUnread) and
// refuses Auto Tune with the reason, until they are read again.
//
// The page keeps what the other Servo Tune pages ask of it: the selected axis, and per axis
// the loop model of its last run and its gains record (last tuned or applied). Both per-axis
// arrays follow the store's axis count whenever the board is loaded again; an axis outside
// them reads nothing and stores nothing.
//
// The run takes everything it needs when it starts (axis, distance, control type, save box,
// the current gains and the axis settings) and hands its results back through the page's
// queue; while it runs the axis and method lists are disabled and the status poll pauses, so
// the page and the worker never talk to the board at the same time. A page being destroyed
// cancels its run and waits for it at most 5000 ms, then goes whatever the worker does.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "servo_tune_page.h"
#include "workers/auto_tune_run.h"
#include "workers/tune_run.h"

class CAutoTunePage : public CServoTunePage {
public:
    static constexpr UINT IDD = 106;
    static constexpr UINT_PTR kPollTimer = 768;
    static constexpr UINT_PTR kHelpTimer = 769;

    CAutoTunePage();
    ~CAutoTunePage() override;

    BOOL OnInitDialog() override;
    // The board's name and family, then, unless the settings are unread, the board loaded.
    void SetBoard(uint32_t board) override;
    // The board loaded as SetBoard loads it, the lists enabled, the status poll resumed and
    // the status line as the page comes.
    void SettingsReadAgain() override;

    // Board and axis loading.
    void ReloadBoard();
    void FillAxisNames();
    void LoadAxisSettings();
    void UpdateControls();
    void ReloadAxis();

    // Item notifications.
    uint32_t GetSelectedAxis() override;
    void CancelRun() override;
    void ShowError(int32_t code) override;
    void GetLoopTransferFunction(TransferFunction* plant) override;
    void GetTunedGains(ServoTuneGains* gains) override;
    void StoreTunedGains(uint32_t allAxes) override;
    // Another page's run (a step, a measurement, a jog): the status line empties with no
    // icon, as when the page's own run starts, until the page's next outcome.
    void OnRunStarted(uint32_t axis) override;
    void OnServoConfigAction(ServoTuneConfigAction action) override;

    // The gains the run starts from: the Control Loop page's when it answers, else the
    // stored ones; the status of the store's integration-limit read (0 when answered).
    int32_t ReadCurrentGains(ServoTuneGains* gains);

    // Starts the run after the warning, unless one runs, no axis is selected or the page is
    // in manual tuning.
    void OnAutoTune();

    // What tests look at.
    bool Busy() const { return m_run && m_run->Busy(); }
    int32_t ErrorCode() const { return m_errorCode; }
    uint32_t AxisCount() const { return m_axisCount; }
    double GainRateRatio() const { return m_gainRateRatio; }
    double ServoPeriod() const { return m_servoPeriod; }
    // The status line's text (a run's outcome, refusal or stop), and the last refusal's message.
    const std::string& Outcome() const { return m_outcome; }
    const std::string& Refusal() const { return m_refusal; }
    double Distance() const { return m_distance; }
    uint32_t AxisArrays() const { return static_cast<uint32_t>(m_tunedGains.size()); }
    // The icon beside the status line, as its static shows it: none, success or failure.
    enum class StatusMark { None, Success, Failure };
    StatusMark StatusIconShown() const;

    LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) override;

protected:
    bool OnPageCommand(UINT command) override;
    void OnPageTimer(UINT_PTR id) override;

    void OnControlTypeMoved(LONG pointer, VARIANT* value);
    void OnResponseMoved(LONG pointer, VARIANT* value);
    void OnDistanceChanged(VARIANT* value, VARIANT* previous, bool outside);
    void OnControlTypeTyped(VARIANT* value, VARIANT* previous, bool outside);
    void OnResponseTyped(VARIANT* value, VARIANT* previous, bool outside);

    DECLARE_EVENTSINK_MAP()

private:
    void LoadBoard(bool first);
    // While the board's settings are unread: no axis, no method, the tuning attributes and
    // the trajectory data empty and disabled, the lights out and the poll paused; the status
    // line says why, and Auto Tune answers a press with the reason.
    void ShowUnread();
    void PollStatus();
    void ShowSuccess();
    void OnAxisChosen();
    void OnMethodChosen();
    void OnErrorDetails();
    void OnAutoSaveClicked();
    void OnNudge(int id);
    // Slide `moved` took `value`: the other slide takes 1 - value, the boxes both percentages.
    void MoveSlide(int slideId, double value);
    void SyncSlides(int moved, double value);
    void TakeRunResults();
    // The keyboard on Error Details moves to Auto Tune (else the next control) before it hides.
    void KeepKeyboardOffErrorDetails();
    // The status line says how the gains sent came out: their margins and crossover, and
    // that the crossover was lowered when the 60-degree aim could not be held.
    void ShowOutcome(const CAutoTuneOutcomeResult& outcome);
    // A message box says why the run proposed no gains and what to try; the status line
    // names the refusal.
    void ShowRefusal(AutoTuneRefusal reason);
    // The status line's own text and the icon beside it: success for gains kept, failure for
    // a refusal, none for a stop or a run under way.
    void SayInStatusLine(const std::string& text, StatusMark mark);
    bool ValidAxis(uint32_t axis) const { return axis >= 1 && axis <= m_axisCount; }
    // The per-axis arrays sized for the axis count, keeping what the axes still there hold.
    void SizeAxisArrays();

    int32_t m_olderFamily = -1;
    uint32_t m_axisCount = 0;
    int32_t m_errorCode = 0;
    uint32_t m_velocityUnits = 0;
    uint32_t m_secondaryFeedback = 0;
    double m_gainRateRatio = 0.0;
    double m_servoPeriod = 0.0;  // seconds; 0 when not known
    std::string m_outcome, m_refusal;
    StatusMark m_statusMark = StatusMark::Success;  // the icon the status line's text takes
    bool m_runRefused = false;  // the run now going, or the last, proposed no gains
    std::optional<AutoTuneRefusal> m_pendingRefusal;  // said once the run's progress window has gone
    std::string m_successText;  // the status line's own text
    double m_smoothness = 0.0;
    AutoTuneGainLimits m_gainMax;
    double m_countsPerRev = 0.0;
    double m_distance = 0.0;
    bool m_distanceEdited = false;
    uint32_t m_method = 0;
    std::vector<TransferFunction> m_loopTF;  // element 0 unused
    std::vector<ServoTuneGains> m_tunedGains;  // element 0 unused
    HICON m_nudgeIcons[8] = {};   // per arrow: automatic, manual
    HICON m_statusIcons[2] = {};  // no error, error
    CKqSlide m_controlType;  // 9013: 0 stiff to 1 smooth
    CKqSlide m_response;     // 9012: always 1 - the control type
    std::unique_ptr<CTuneRun> m_run;
};
