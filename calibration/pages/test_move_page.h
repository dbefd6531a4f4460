// What the Step Response and Trajectory pages share: the snapshot of the loop under test
// (the gains and torque offsets the Control Loop page shows, else the stored ones), the run
// of their worker, the graph that the background erase leaves alone, and the end of a page
// that waits for its worker and releases the settings store.
//
// A page takes everything its run needs on its own thread when the run starts (the
// snapshot, the boxes' values, board and axis) and hands it to the worker by value; the
// worker reads no control and touches no window of the page. What the run produces comes
// back as results (tune_run.h) that the page takes on its own thread, where it makes its
// figures and plots; a failure is reported through the display there. A run that is stopped
// (the progress window's Escape, close button or Alt+F4, the item's Kill, Halt or Decelerate,
// or the page going) puts back the gains and torque offsets the axis had and says so, once,
// in the status bar.
#pragma once

#include <cstdint>
#include <memory>

#include "kqcontrols.h"
#include "servo_tune_page.h"
#include "workers/test_move.h"
#include "workers/tune_run.h"

class CTestMovePage : public CServoTunePage {
public:
    // `stopped` and `stoppedByLeaving`: the strings (with a %u for the axis) the status bar
    // shows when a run was stopped, by the user or the item's commands, or by the page going.
    CTestMovePage(UINT templateId, int graphId, std::span<const ContextHelpRow> help, UINT stopped,
                  UINT stoppedByLeaving);
    ~CTestMovePage() override;

    // A run is under way.
    bool Busy() const { return m_run && m_run->Busy(); }
    // The stop flag: the run ends at its next test, puts back the gains and torque offsets
    // the axis had, and the status bar says it stopped.
    void CancelRun() override;

    LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) override;

protected:
    // The gains and torque offsets to load, asked of the display (the Control Loop page
    // answers) and otherwise read from the store; on the page's thread.
    LoopSnapshot TakeLoopSnapshot();
    // The gains and torque offsets the axis holds, which a stopped run puts back: the
    // standing gains (StandingGains) and the stored offsets; on the page's thread.
    LoopSnapshot TakeStandingLoop();
    // The axis's servo tick and gain unit from the stored settings (both 0 when not known).
    ServoTiming AxisServoTiming();
    // Starts `body` on a worker at normal priority unless a run is busy, and announces the
    // run to the other pages; false when nothing started.
    bool StartRun(CTuneRun::Body body);
    // A result of the run other than a failure, a stop or its end, on the page's thread.
    virtual void OnRunResult(CTuneResult& result) = 0;

    // Plots `count` values on plot `plot` of the graph, one every `periodMs` from time 0,
    // handed over as a plot array; nothing when the array cannot be made.
    void PlotSamples(LONG plot, const double* values, int32_t count, int32_t periodMs);

    // Sets up the move's boxes: the length in whole counts over the full 32-bit range, the
    // sample count from 1 to the most a test move records.
    void SetupMoveBoxes(int lengthId, int samplesId);

    // Call from OnInitDialog: binds the graph and makes the run.
    void InitTestMovePage();

    CKqGraph m_graph;
    const int m_graphId;

private:
    void TakeRunResults();

    std::unique_ptr<CTuneRun> m_run;
    const UINT m_stoppedText, m_stoppedByLeavingText;
};

// The thread side of a run as the test moves see it.
class CTuneWorkerRunner final : public TestMoveRunner {
public:
    explicit CTuneWorkerRunner(CTuneWorker& worker) : m_worker(worker) {}
    bool Cancelled() const override { return m_worker.Cancelled(); }
    void Sleep(uint32_t ms) override { m_worker.Sleep(ms); }
    void Stage(uint32_t caption) override { m_worker.Stage(caption); }
    void Advance(int steps) override { m_worker.Advance(steps); }

private:
    CTuneWorker& m_worker;
};
