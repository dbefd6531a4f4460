// The Step Response tab: a click on Step Response loads the gains and torque offsets the
// Control Loop page shows, steps the selected axis by the step length while the board
// records its position, and shows the command and the response with four figures of the
// response (settling, rise and peak time, maximum overshoot). The auto-tune run's steps
// (WM_SERVOTUNE_STEPRESPONSE) are shown the same way. The page's own step is sampled on the
// servo tick (CheckSamplePeriodMs): every 3 ms, or a whole number of longer ticks.
#pragma once

#include "test_move_page.h"
#include "tuning/servo_loop.h"

class CStepResponsePage : public CTestMovePage {
public:
    static constexpr UINT IDD = 109;
    // Controls of template 109.
    static constexpr int kGraph = 9011, kStepLength = 9049, kSamples = 9050, kStepButton = 9037;
    static constexpr int kSettlingTime = 9108, kRiseTime = 9109, kPeakTime = 9117, kOvershoot = 9110;

    CStepResponsePage();

    // Keeps the board and sets up the two boxes for the axis known now.
    void SetBoard(uint32_t board) override;
    // Plots the record's samples and its command and shows its figures.
    void ComputeMetrics(const StepResponseData* data) override;

protected:
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wparam, LPARAM lparam) override;
    bool OnPageCommand(UINT command) override;
    void OnRunResult(CTuneResult& result) override;

private:
    void LoadBoard();
    void OnStepResponse();

    double m_countsPerRev = 0;
};

