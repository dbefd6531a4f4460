// The Step Response tab: a click on Step Response loads the gains and torque offsets the
// Control Loop page shows, steps the selected axis by the step length while the board
// records its position, and shows the command and the response with four figures of the
// response (settling, rise and peak time, maximum overshoot). The auto-tune run's steps
// (WM_SERVOTUNE_STEPRESPONSE) are shown the same way. The page's own step is sampled on the
// servo tick (CheckSamplePeriodMs): every 3 ms, or a whole number of longer ticks.
//
// The step must fit the axis's stored following-error limit with its settled band, as the
// auto-tune run sizes its steps (RecordingDistance): the board ends the step by sending the
// command back where it began, and an axis still past the limit then is killed. The default
// step is half a revolution or the longest that fits; a longer one is refused in a box before
// anything moves. Figures stand only for a step measured: before the first, once a run
// starts, and for a step the board killed or a tuning run refused, each field says why.
// The status bar says why the board killed a step: near the limit (a shorter step or a higher
// limit), or, when the recording shows the axis farther from its target than the step and
// the limit together (RunawayReach), a loop that ran away under the gains it names, where a
// higher limit would only let it run further (lower the gains, or run Auto Tune).
// While the board's settings cannot be read the step length is empty and Step Response is
// refused with the reason.
#pragma once

#include "math/step_metrics.h"
#include "test_move_page.h"
#include "tuning/servo_loop.h"

class CStepResponsePage : public CTestMovePage {
public:
    static constexpr UINT IDD = 109;
    // Controls of template 109.
    static constexpr int kGraph = 9011, kStepLength = 9049, kSamples = 9050, kStepButton = 9037;
    static constexpr int kSettlingTime = 9108, kRiseTime = 9109, kPeakTime = 9117, kOvershoot = 9110;
    // Their units, and the words each shows in place of its field and unit without a figure.
    static constexpr int kSettlingUnit = 9113, kRiseUnit = 9114, kPeakUnit = 9119, kOvershootUnit = 9116;
    static constexpr int kSettlingWord = 9131, kRiseWord = 9132, kPeakWord = 9133, kOvershootWord = 9134;

    CStepResponsePage();

    // Keeps the board and sets up the two boxes for the axis known now.
    void SetBoard(uint32_t board) override;
    // The boxes set up for the axis as SetBoard sets them.
    void SettingsReadAgain() override;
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
    // The four figures, or, without metrics, string `why` in place of each.
    void ShowFigures(const StepMetrics* metrics, UINT why);

    double m_countsPerRev = 0;
};

