// The per-axis Advanced page: the advanced trajectory parameters of the axis the Main page
// shows (blending, velocity filter, thresholds, S-curve time, following-error limit, position
// modulus, base velocity), its position breakpoint and high-speed capture, a velocity
// override, and the advanced status and data polled every 100 ms.
//
// The page has no axis list: it follows the Main page through the notices its display
// relays. Its per-axis values live in arrays sized for the store's axis count at the last
// load; an axis number from a notice outside 1 to that count is ignored. Errors of the poll
// go to the item as command failures and show on the Main page.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "interactive_page.h"

class CPerAxisInteractiveAdvDlg : public CInteractivePage {
public:
    static constexpr UINT IDD = 104;
    static constexpr UINT_PTR kPollTimer = 513;
    static constexpr UINT_PTR kHelpTimer = 514;
    // The numeric settings, in the order of the page's setting table.
    enum Setting : std::size_t {
        kBlendDelay,
        kFilterTime,
        kRunStopThreshold,
        kVelocityThreshold,
        kSCurveTime,
        kFollowingErrorLimit,
        kPositionModulus,
        kBreakpointModulus,
        kVelocityOverride,
        kAccelerationFactor,
        kBaseVelocity,
        kFilterDistance,
        kSettingCount
    };

    CPerAxisInteractiveAdvDlg();
    ~CPerAxisInteractiveAdvDlg() override;

    BOOL OnInitDialog() override;
    void SetBoard(uint32_t board) override;
    void SetDisplay(CMotionDisplay* display) override;
    int32_t OnApply() override;
    void SetAxis(int32_t axis) override;
    void SetVelocityUnits(int32_t units) override;
    void SetAxisType(int32_t value, int32_t axis) override;
    void SetLoopMode(int32_t mode) override;
    void OnConfigAction(MotionConfigAction action, uint32_t value, uint32_t axis) override;

    void LoadSettings();
    void RefreshAxisInfo();

    // The shown axis (1-based); 0 without axes.
    uint32_t ShownAxis() const { return ValidAxis(m_shownAxis) ? m_shownAxis : 0; }
    uint32_t AxisCount() const { return m_axisCount; }

protected:
    bool OnControl(int id, UINT code) override;
    bool OnPageCommand(UINT command) override;
    void OnPageTimer(UINT_PTR id) override;

    void OnParameterEdited(VARIANT*, VARIANT*, bool);
    void OnOverrideEdited(VARIANT*, VARIANT*, bool);

    DECLARE_EVENTSINK_MAP()

private:
    struct AxisState {
        uint32_t axisType = 0, loopMode = 0, velocityUnits = 1;
        uint32_t blendOption = 0, breakpointMode = 0, breakpointAction = 0;
        std::array<double, kSettingCount> values{};
        double breakpointPosition = 0;
        uint32_t captureEnabled = 0, breakpointEnabled = 0;
        uint32_t modified = 0, overrideModified = 0, encoderFeedback = 0;
    };

    bool ValidAxis(uint32_t axis) const { return axis >= 1 && axis <= m_axisCount; }
    void ReadAxisSettings(uint32_t axis);
    void FillBreakpointLists();
    void ApplyBoardFamily();
    void ShowAxis();
    void ApplyBlendRule(uint32_t option);
    void UpdateBreakpointCheck();
    bool EncoderFeedback(uint32_t axis) const;
    void EnableApply(bool enable);
    void MarkModified();
    int32_t ApplyToBoard(uint32_t axis);
    void OnCaptureChosen(bool enable);
    void OnBlendChosen();
    void OnBreakpointModeChosen();
    void OnOverride();
    void Poll();
    void OnPollFailure(int32_t code) override;

    uint32_t m_axisCount = 0;
    uint32_t m_settingsBoardType = 0;
    uint32_t m_boardFamilyOld = 0;
    uint32_t m_shownAxis = 1;
    uint32_t m_numericSettingCount = 0;
    uint32_t m_blendApplies = 0, m_breakpointModeApplies = 0, m_breakpointActionApplies = 0;
    uint32_t m_breakpointModeMinimum = 0, m_breakpointModeMaximum = 0;
    uint32_t m_breakpointActionMinimum = 0, m_breakpointActionMaximum = 0;
    std::vector<AxisState> m_axes;  // element 0 unused
};
