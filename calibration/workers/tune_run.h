// The run of a Servo Tune worker: what a page shares with the thread that measures or tunes
// an axis.
//
// The page takes everything the run needs on its own (user-interface) thread when it starts
// the run (the axis, the step, the control type, the save box, the gains) and hands it over
// by value; the worker never reads a control of the page, touches none of its windows and
// never waits on its thread. It hands its results back through a queue the page drains
// when the posted message WM_TUNE_RUN_RESULTS arrives. busy and cancel are atomic flags.
//
// The state both sides share is held by each side: a page that gives up waiting for its
// worker (CancelAndWait, 5000 ms when the page is destroyed) detaches and goes, and the
// worker ends on its own later, posting nothing more and touching nothing that was freed.
// The module waits for every worker that is still running before it unloads
// (EndAllWorkers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "items/servo_tune_notify.h"
#include "mfc/afxwin.h"

// Posted to a page (wParam and lParam 0) when its run has results waiting: TakeResults.
inline constexpr UINT WM_TUNE_RUN_RESULTS = WM_APP + 0x167;

// What a run takes from its page when it starts.
struct TuneRunInputs {
    uint32_t board = 0;
    uint32_t axis = 0;          // the selected axis at the start, from 1
    double distance = 0.0;      // the commanded step, counts
    double smoothness = 0.0;    // the control type, 0 stiff to 1 smooth
    bool saveGains = false;     // store the gains a run proposes
};

// A result handed from the worker to its page.
class CTuneResult {
public:
    virtual ~CTuneResult();
};

// A failure the page shows (a library, settings-store or run status, never 0).
class CTuneErrorResult : public CTuneResult {
public:
    explicit CTuneErrorResult(int32_t code) : status(code) {}
    int32_t status;
};

// A step the board killed after its loop ran away (RunawayReach): the gain words it ran
// under, the step, and the recorded position farthest from the step's target, counts from
// where the step began.
struct StepRunaway {
    double kp = 0.0, ki = 0.0, kd = 0.0;
    double step = 0.0;
    double reached = 0.0;
};

// A recorded step response: positions in counts, one every samplePeriodMs, and when the
// loop first acted on the step, in ms from the first sample (negative: not known).
class CTuneStepResult : public CTuneResult {
public:
    uint32_t axis = 0;
    std::vector<double> samples;
    double stepSize = 0.0;
    int32_t samplePeriodMs = 0;
    double stepAtMs = -1.0;
    StepVerdict verdict = StepVerdict::Measured;  // only a measured step has figures
    std::optional<StepRunaway> runaway;           // a killed step whose loop ran away
};

// The run was stopped (by the user, the item's Kill, Halt or Decelerate, or its page going)
// and has ended: whatever gains it loaded are back as the axis had them, nothing was stored.
// Posted once, before the end, only when putting them back did not fail.
class CTuneStoppedResult : public CTuneResult {
public:
    uint32_t axis = 0;
};

// The last result of every run: the worker has ended its work and busy is 0.
class CTuneEndResult : public CTuneResult {};

class CTuneProgressDlg;
class CTuneWorker;

class CTuneRun {
public:
    using Body = std::function<void(CTuneWorker&)>;
    // How long a page being destroyed waits for its worker.
    static constexpr uint32_t kDestroyWaitMs = 5000;

    // Results are announced to `page` with WM_TUNE_RUN_RESULTS.
    explicit CTuneRun(HWND page);
    // Detaches: a worker still running goes on alone and posts nothing more.
    ~CTuneRun();
    CTuneRun(const CTuneRun&) = delete;
    CTuneRun& operator=(const CTuneRun&) = delete;

    bool Busy() const;
    bool Cancelled() const;
    // Asks the worker to stop at its next test.
    void Cancel();
    // The user's stop, as the progress window's Escape gives it: cancel, and the run's axis
    // halted (nothing is sent when no run is busy).
    void Stop();
    // What the run started last took (all 0 before the first).
    const TuneRunInputs& Inputs() const { return m_inputs; }

    // When no run is busy: busy set, cancel cleared, and `body` starts on a new thread at `priority` with `inputs`. False, with nothing started, when a
    // run is busy, the page has gone or the thread cannot be made.
    bool Start(const TuneRunInputs& inputs, int priority, Body body);

    // Sets cancel, then polls the millisecond clock until the worker has ended or more than
    // `ms` have passed. True when it ended.
    bool CancelAndWait(uint32_t ms = kDestroyWaitMs);

    // The page is going: nothing is posted to it any more and waiting results are freed.
    void Detach();

    // The results posted so far, oldest first; the queue is left empty.
    std::vector<std::unique_ptr<CTuneResult>> TakeResults();

    // Workers of the module whose threads have not left its code yet: a worker counts until
    // its thread has returned from the module's thread procedure, its last instructions there
    // included.
    static std::size_t LiveWorkers();
    // Cancels every run of the module and waits, on the wall clock, at most `realMs` for
    // their threads to leave (the module is about to unload). True when none is left.
    static bool EndAllWorkers(uint32_t realMs);
    // The same for a module about to unload: when a worker is still running after the wait,
    // the module holding `code` is pinned, so that it never unloads under that worker.
    // The module pinned, or null when every worker ended.
    static HMODULE EndAllWorkersBeforeUnload(uint32_t realMs, const void* code);
    // The item's Kill, Halt or Decelerate (`stopType`) of `axis` of `board`: every run moving
    // that axis is cancelled, and its worker sends the stop again once it has ended (as it
    // does after the progress window's Stop), so that the axis is left as the stop leaves it.
    static void StopRunsOn(uint32_t board, uint32_t axis, int32_t stopType);
    // The axis a busy run of the module moves on `board`, 0 when none runs.
    static uint32_t BusyAxis(uint32_t board);
    // Tests: called on a worker's thread as the last thing it does in the module's code,
    // after its run has ended and its end was posted (null: none).
    static void SetLastActHook(std::function<void()> hook);

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    TuneRunInputs m_inputs;
};

// The worker's side of a run, on the worker's thread. Its progress window (the tuning
// workers' window, template 141) is made, driven and destroyed on this thread, modal to
// the page's main window: the window layer holds the main window disabled while it is up
// and gives it back, with the keyboard, when it goes, posting (never sending) to the page's
// thread, so that the worker never waits for it.
class CTuneWorker {
public:
    CTuneWorker(std::shared_ptr<CTuneRun::Shared> shared, const TuneRunInputs& inputs);
    // Destroys the progress window.
    ~CTuneWorker();
    CTuneWorker(const CTuneWorker&) = delete;
    CTuneWorker& operator=(const CTuneWorker&) = delete;

    const TuneRunInputs& Inputs() const { return m_inputs; }
    bool Cancelled() const;

    // Sleeps on the project's clock, serving the progress window meanwhile.
    void Sleep(uint32_t ms);
    // Makes the progress window on first use, shows it and sets its caption to string
    // `caption` of the module's string table.
    void Stage(UINT caption);
    // Steps the progress bar `steps` times (nothing without a window).
    void Advance(int steps = 1);
    // The progress window, null before the first stage.
    HWND ProgressWindow() const;

    // Hands a result to the page (dropped when the page has gone).
    void Post(std::unique_ptr<CTuneResult> result);
    // Posts a failure; 0 posts nothing.
    void ReportError(int32_t status);

private:
    std::shared_ptr<CTuneRun::Shared> m_shared;
    TuneRunInputs m_inputs;
    CTuneProgressDlg* m_progress = nullptr;
};
