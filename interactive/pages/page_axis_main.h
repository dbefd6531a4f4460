// The per-axis Main page: axis choice, single or multiple axes, loop mode, cycle mode,
// trajectory parameters, current data, reset position, the error indicator and the axis
// status lights, polled every 100 ms.
//
// The per-axis values live in arrays sized for the store's axis count at the last load (a
// reload with another count stops the cycle worker and rebuilds them); an axis number from
// a notification or a change outside 1 to that count is ignored. With no axes the page's
// controls are disabled and the poll reads only the status register.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "interactive_page.h"
#include "workers/axis_cycle_worker.h"

class CPerAxisInteractiveDlg : public CInteractivePage {
public:
    static constexpr UINT IDD = 101;
    static constexpr UINT_PTR kPollTimer = 512;
    static constexpr UINT_PTR kHelpTimer = 513;

    CPerAxisInteractiveDlg();
    ~CPerAxisInteractiveDlg() override;

    BOOL OnInitDialog() override;
    void SetBoard(uint32_t board) override;
    void SetDisplay(CMotionDisplay* display) override;
    int32_t OnApply() override;
    void ShowError(int32_t code) override;
    void OnStarted() override;
    void OnStopped() override;
    void OnConfigAction(MotionConfigAction action, uint32_t value, uint32_t axis) override;

    // Configuration changes.
    void SetAxisType(int32_t value, int32_t axis) override;
    void SetAxisLoopMode(uint32_t value, uint32_t axis);
    void RefreshAxisNames();
    void LoadSettings(bool allocate);

    // The axis list's axis (1-based), held inside 1 to the count; 0 without axes.
    uint32_t SelectedAxis() const;
    uint32_t AxisCount() const { return m_axisCount; }
    int32_t LastError() const { return m_lastError; }
    const CAxisCycleWorker& CycleWorker() const { return *m_cycle; }

    LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) override;

protected:
    bool OnControl(int id, UINT code) override;
    bool OnPageCommand(UINT command) override;
    void OnPageTimer(UINT_PTR id) override;

    void OnTrajectoryEdited(VARIANT*, VARIANT*, bool);

    DECLARE_EVENTSINK_MAP()

private:
    struct AxisState {
        uint32_t velocityUnits = 1, operationMode = 0, loopMode = 0, cycleMode = 0, axisType = 0;
        double velocity = 0, acceleration = 0, deceleration = 0, targetPosition = 0, cyclePosition = 0,
               dwellTime = 0, resetPrimary = 0, resetSecondary = 0;
        uint32_t modified = 0;
    };

    bool ValidAxis(uint32_t axis) const { return axis >= 1 && axis <= m_axisCount; }
    void ReadAxisSettings(uint32_t axis);
    void BindTrajectoryEdits(uint32_t axis);
    void ReadTrajectoryValues(uint32_t axis);
    void ShowAxis(bool full);
    void FillVelocityUnitsList(uint32_t axis);
    void UpdateUnitLabels(uint32_t axis);
    void ApplyCycleModeRule();
    void EnableApply(bool enable);
    void MarkModified();
    void EnablePage(bool enable);
    int32_t ApplyToBoard(uint32_t axis);
    void Poll();
    void ShowSuccess();

    void OnSelectionMode();
    void OnSelectAxes();
    void OnAxisChosen();
    void OnUnitsChosen();
    void OnOperationModeChosen();
    void OnLoopModeChosen(uint32_t mode);
    void OnCycleModeToggled();
    void OnResetPosition();
    void OnErrorDetails();
    void SendSelection();

    uint32_t m_axisCount = 0;
    uint32_t m_settingsBoardType = 0;
    uint32_t m_opModeMinimum = 0, m_opModeMaximum = 0;
    uint32_t m_opModeApplies = 0, m_velUnitsApplies = 0, m_loopModeApplies = 0;
    uint32_t m_numericSettingCount = 0;
    int32_t m_lastError = 0;
    bool m_multiAxis = false;
    std::vector<AxisState> m_axes;  // element 0 unused
    std::vector<int32_t> m_axisSelected;
    std::vector<std::string> m_axisNames;
    std::unique_ptr<CAxisCycleWorker> m_cycle;
};
