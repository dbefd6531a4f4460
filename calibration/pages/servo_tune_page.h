// The base of the Servo Tune pages: a modeless child dialog that its display window
// (servo_tune_displays.h) creates from its template and hands the board, the board type and
// itself. The display passes the item notifications it accepts to the operations below
// (its table says which); a page overrides those it acts on. Until it does, the base notes
// each notice it was given, so that a bare page already shows where its notices went.
//
// A page reaches the other pages only through its display: the forwarders below do nothing
// (and answer E_POINTER) while the page has no display. ReportFailure, AnnounceStepResponse
// and AnnounceGains may be called from a worker thread; every other forwarder runs on the
// page's own thread only.
//
// Keyboard: the page translates the explorer's keyboard messages with ServoTuneAccelerators
// (table 149: Alt+T, M, J, A, B, S as commands 32771 to 32776), and hands the commands to
// OnPageCommand.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "interactive_page.h"
#include "items/servo_tune_config_change.h"
#include "items/servo_tune_notify.h"

class CTuneRun;

class CServoTuneDisplay;
struct StepRunaway;
struct TransferFunction;

// The keyboard table of the Servo Tune pages.
inline constexpr PageKeyboard kServoTuneKeyboard{149, 32771, 32776};

// A figure a page reads off what it measured: its numeric edit and unit, and the static
// that says in their place why there is no figure.
struct FigureField {
    int edit, unit, word;
};
// The words a figure field shows in place of a figure (strings of the plug-in): nothing
// measured since the page came or its run began; the board killed the axis during the step;
// the loop is not stable, so has no margins; the loop has no such crossing; the tuning run
// refused the step's recording or the gains it checked.
inline constexpr UINT kFigureNotMeasured = 160, kFigureKilled = 161, kFigureUnstable = 162, kFigureNone = 163,
                      kFigureRefused = 164;

class CServoTunePage : public CInteractivePage {
public:
    CServoTunePage(UINT templateId, UINT_PTR helpTimer, std::span<const ContextHelpRow> help = {});

    // Keeps the display (a CServoTuneDisplay, else none) and asks the item for the selected
    // axis into m_axis.
    void SetDisplay(CMotionDisplay* display) override;
    CServoTuneDisplay* Display() const { return m_servoDisplay; }
    uint32_t Axis() const { return static_cast<uint32_t>(m_axis); }

    // The explorer's keyboard message: translated with ServoTuneAccelerators, else the
    // dialog's own navigation; true when either took it.
    bool PreTranslateServoTuneMessage(MSG* msg) { return TranslatePageMessage(msg); }

    // Item notifications, as the display passes them (wParam as given).
    virtual void GetGains(ServoTuneGains* gains) { Heard(WM_SERVOTUNE_GETGAINS, gains); }
    virtual uint32_t GetSelectedAxis() { return 0; }
    virtual void Defaults() { Heard(WM_SERVOTUNE_DEFAULTS); }
    virtual void Refresh() { Heard(WM_SERVOTUNE_REFRESH); }
    virtual void Apply() { Heard(WM_SERVOTUNE_APPLY); }
    virtual void ApplyAll() { Heard(WM_SERVOTUNE_APPLYALL); }
    // The stop flag: a running measurement or jog ends.
    virtual void CancelRun() { Heard(WM_SERVOTUNE_STOPPED); }
    virtual void OnAxisChanged(uint32_t axis) {
        m_axis = static_cast<int32_t>(axis);
        Heard(WM_SERVOTUNE_AXISCHANGED, axis);
    }
    virtual void ComputeMetrics(const StepResponseData* data) { Heard(WM_SERVOTUNE_STEPRESPONSE, data); }
    void ShowError(int32_t code) override { Heard(WM_SERVOTUNE_ERROR, code); }
    virtual void ShowGains(const ServoTuneGains* gains) { Heard(WM_SERVOTUNE_SETGAINS, gains); }
    virtual void GetTorqueOffsets(TorqueOffsetInfo* info) { Heard(WM_SERVOTUNE_GETTORQUEOFFSETS, info); }
    virtual void GetLoopTransferFunction(TransferFunction* plant) { Heard(WM_SERVOTUNE_GETPLANT, plant); }
    virtual void GetTunedGains(ServoTuneGains* gains) { Heard(WM_SERVOTUNE_GETTUNEDGAINS, gains); }
    virtual void StoreTunedGains(uint32_t allAxes) { Heard(WM_SERVOTUNE_GAINSAPPLIED, allAxes); }
    // Another page started a run on the board that moves `axis`.
    virtual void OnRunStarted(uint32_t axis) { Heard(WM_SERVOTUNE_RUNSTARTED, axis); }
    virtual void OnServoConfigAction(ServoTuneConfigAction action) { m_servoConfigActions.push_back(action); }

    // What a bare page was given: the notification and its wParam, in order.
    std::vector<std::pair<UINT, uintptr_t>> m_heard;
    std::vector<ServoTuneConfigAction> m_servoConfigActions;

    // The display's operations (a null display: nothing done, E_POINTER).
    HRESULT QueryGains(ServoTuneGains* gains);
    HRESULT QueryAxis(uint32_t* axis);
    HRESULT AnnounceAxisChanged(uint32_t axis);
    HRESULT AnnounceStepResponse(const StepResponseData* data);
    HRESULT ReportFailure(int32_t status);
    HRESULT AnnounceGains(const ServoTuneGains* gains);
    HRESULT QueryTorqueOffsets(TorqueOffsetInfo* info);
    HRESULT QueryPlant(TransferFunction* plant);
    HRESULT QueryTunedGains(ServoTuneGains* gains);
    HRESULT AnnounceGainsApplied(uint32_t allAxes);
    // The page started a run on the board that moves `axis`: what the Main page last said of
    // its own outcome no longer describes the axis.
    HRESULT AnnounceRunStarted(uint32_t axis);
    // The page took its run's results: once the run has ended (however it ended), the item
    // hears of it, so that the status bar stops saying a run moves an axis.
    void RunResultsTaken(const CTuneRun& run);
    HRESULT AnnounceRunEnded();
    // A line in the explorer's status bar, for the item (what the page did, said where the
    // user still sees it when the page goes).
    HRESULT SayInStatusBar(const std::string& text);
    // String `format` of the plug-in with the axis number in place of its %u, in the status
    // bar: that the page's run on `axis` was stopped.
    void SayRunStopped(UINT format, uint32_t axis);
    // String `format` of the plug-in with the axis, then the gains Kp, Ki and Kd, the step and
    // the position it ran to, in place of its %u and five %.0f, in the status bar: that the
    // board killed the axis of the page's run after its loop ran away.
    void SayRanAway(UINT format, uint32_t axis, const StepRunaway& runaway);
    // Shows `figure` in the field with its unit; without one, hides both and shows string
    // `why` of the plug-in in their place.
    void ShowFigure(const FigureField& field, const std::optional<double>& figure, UINT why);

    // The selected axis's stored following-error limit in counts; 0 (none) when it cannot
    // be read.
    double StoredFollowingLimit();
    // Whether a step of `length` counts (truncated) fits the selected axis's stored
    // following-error limit with its settled band, as the auto-tune run sizes its steps
    // (RecordingDistance): the board ends a recorded step by sending the command back where
    // it began, and an axis still past the limit then is killed. When it does not fit, a
    // warning box says so before anything moves: string `text` of the plug-in with the step,
    // the axis, the limit and the longest step that fits, under caption string `caption`.
    // A length that is not a number, and an axis without a limit, fit.
    bool StepFitsLimit(double length, UINT text, UINT caption);

    // The status that kept the board's settings from being read (the item's, told as the page
    // comes), 0 when they were read. While it is set the page reads none of the settings,
    // shows nothing as a value that would have come from them (such fields empty and
    // disabled), and refuses what needs them (RefusedUnread); SettingsReadAgain clears it and
    // loads them as the page does when it comes.
    int32_t SettingsUnread() const { return m_settingsUnread; }
    void SetSettingsUnread(int32_t status) { m_settingsUnread = status; }
    virtual void SettingsReadAgain() { m_settingsUnread = 0; }
    // While the settings are unread: true, and the status bar says that `action` is refused
    // and why; false (nothing said) when they were read.
    bool RefusedUnread(const char* action);
    // Numeric edit `id` disabled and empty: no figure stands in it until a value is put.
    void ShowNoFigure(int id);
    // Hosted control `id` hidden, with why the settings are unread shown in its place; with
    // `unread` false the control again, the notice gone.
    void ShowUnreadInPlaceOf(int id, bool unread);

    // The gains `axis` (the Main page's selected axis, a run's) holds as the item knows
    // them, which a stopped run puts back: those Auto Tune last proposed or Apply last sent
    // (what the Control Loop page shows on a refresh), else the stored ones (each 0 when it
    // cannot be read). 0, or the status of the stored integration limit's read.
    int32_t StandingGains(uint32_t axis, ServoTuneGains& gains);

protected:
    template <class T>
    void Heard(UINT message, T value) {
        if constexpr (std::is_pointer_v<T>)
            m_heard.emplace_back(message, reinterpret_cast<uintptr_t>(value));
        else
            m_heard.emplace_back(message, static_cast<uintptr_t>(value));
    }
    void Heard(UINT message) { m_heard.emplace_back(message, 0); }

private:
    CServoTuneDisplay* m_servoDisplay = nullptr;
    int32_t m_settingsUnread = 0;
    HWND m_unreadNotice = nullptr;
};
