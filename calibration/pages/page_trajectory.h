// The Trajectory tab: a click on Jog Axis loads the gains and torque offsets the Control Loop
// page shows and this page's move parameters, moves the selected axis from 0 over the move
// distance while the board records the trajectory, plots the recorded velocity (or, chosen
// from the graph's menu, the position) against time and sends the axis back to 0.
//
// The six parameter rows (velocity, acceleration, deceleration, S-curve time, velocity filter
// distance and time) show the axis's stored values; a row whose setting the board does not
// have is disabled at 0, and its 0 is still sent. While the board's settings cannot be read
// every row and the distance are empty and disabled, and Jog Axis is refused with the reason.
#pragma once

#include "math/trajectory_recording.h"
#include "test_move_page.h"

class CTrajectoryPage : public CTestMovePage {
public:
    static constexpr UINT IDD = 142;
    // Controls of template 142.
    static constexpr int kGraph = 9067, kVelocity = 9061, kAcceleration = 9062, kDeceleration = 9063;
    static constexpr int kSCurveTime = 9064, kFilterDistance = 9070, kFilterTime = 9140;
    static constexpr int kDistance = 9065, kSamples = 9084, kJogButton = 9068;
    static constexpr int kVelocityUnit = 9072, kAccelerationUnit = 9074, kDecelerationUnit = 9076;
    // Menu 152 of the graph and its commands.
    static constexpr UINT kGraphMenu = 152, kPlotVelocity = 32777, kPlotPosition = 32778;

    CTrajectoryPage();

    // The board, whether it is of an older family (which does not jog), and the rows with
    // the ranges of axis 1.
    void SetBoard(uint32_t board) override;
    // The display, the axis it reports, and the values of that axis.
    void SetDisplay(CMotionDisplay* display) override;
    // The rows and values loaded as SetBoard loads them.
    void SettingsReadAgain() override;
    void OnServoConfigAction(ServoTuneConfigAction action) override;

    // The rows' ranges and formats (of axis 1), the axis's values, the units.
    void LoadBoard();
    // After a change of the velocity unit: the velocity rows' ranges and values for the
    // page's axis, and the units.
    void ReloadVelocityRows();
    // Each box the axis's current value; the distance one revolution; 200 samples.
    void LoadValues();
    // The unit statics and the graph's vertical caption.
    void UpdateUnits();

    bool PlotsPosition() const { return m_plotPosition; }

protected:
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wparam, LPARAM lparam) override;
    bool OnPageCommand(UINT command) override;
    void OnRunResult(CTuneResult& result) override;

    DECLARE_EVENTSINK_MAP()
    void OnGraphMouseUp(short button, short shift, int32_t x, int32_t y);

private:
    void OnJog();
    void SetupParamBox(uint32_t attribute, uint32_t resource);
    void PlotRecording(const JogRecording& recording, int32_t periodMs);
    TrajectoryPlotKind PlotKind() const;

    int32_t m_olderFamily = -1;
    uint32_t m_velocityUnits = 1;
    double m_runStopThreshold = 0, m_countsPerRev = 0;
    bool m_plotPosition = false;
};
