// The 2-D Advanced page: the vector space's advanced trajectory parameters (blending,
// S-curve time, velocity filter), the velocity override, the reset of both axes' positions,
// and live status polled every 100 ms: each axis's lights, the vector space's trajectory
// lights, its position, velocity and following error.
//
// The display creates it from dialog template 126, hands it the board, the board type and
// itself, then the vector space and axes the Main view answers, and passes it its notices.
// The poll shows nothing itself: it reports every failing read and board condition to the
// item, whose Main page shows it.
#pragma once

#include <cstdint>

#include "interactive_page.h"

class C2DStatusDlg : public CInteractivePage {
public:
    static constexpr UINT IDD = 126;
    static constexpr UINT_PTR kPollTimer = 519;
    static constexpr UINT_PTR kHelpTimer = 520;
    static constexpr UINT kPollMs = 100;

    C2DStatusDlg();
    ~C2DStatusDlg() override;

    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wparam, LPARAM lparam) override;
    LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) override;

    // What the display hands the page.
    void SetBoard(uint32_t board) override;
    void SetDisplay(CMotionDisplay* display) override;
    int32_t OnApply() override;
    void SetVelocityUnits(int32_t units) override;
    void SetAxisType(int32_t value, int32_t axis) override;
    void WriteSCurve(double* time) override;
    void OnConfigAction(MotionConfigAction action, uint32_t value, uint32_t axis) override;

    // Reads the X axis's settings and binds and fills every field from them.
    void LoadSettings();
    // The board calls of Apply; 0 or the first failure.
    int32_t ApplyParameters();
    void ApplyOverride();
    void ResetPosition();
    void PollStatus();

    bool BlendingApplies() const { return m_blendApplies != 0; }
    int32_t BoardInfo() const { return m_boardInfo; }
    uint32_t AxisType() const { return m_axisType; }

protected:
    void OnOverrideEdited(VARIANT*, VARIANT*, bool);

    DECLARE_EVENTSINK_MAP()

private:
    void ShowValues();
    void ShowUnits();
    void ApplyBlendingRule();
    void Report(int32_t code);
    bool OnPageCommand(UINT command) override;
    void OnPageTimer(UINT_PTR id) override;

    int32_t m_boardInfo = -1;
    uint32_t m_numAxes = 0;
    uint32_t m_settingsBoardType = 0;
    uint32_t m_blendApplies = 0;
    uint32_t m_axisType = 0;
    int32_t m_numFields = 0;
};
