// What tests reach of the Auto Tune page inside the calibration plug-in, through its export
// "qvmcAutoTuneTestHooks": the page is named by its display window.
#pragma once

#include <cstdint>

#include "explorer/kx.h"

struct AutoTunePageState {
    HWND page;
    bool busy;
    int32_t errorCode;
    uint32_t axisCount;
    uint32_t axisArrays;  // elements of each per-axis array, element 0 included
    double gainRateRatio;
    double distance;
    int32_t statusIcon;  // beside the status line: 0 none, 1 success, 2 failure
};

struct QvmcAutoTuneTestHooks {
    // From now on every Servo Tune warning is answered with `answer` (IDOK, IDCANCEL) once
    // it is shown; 0 leaves them to the user. Answers the number of warnings shown so far.
    uint32_t (*answer_warnings)(int answer);
    // False when `display` shows no Auto Tune page.
    bool (*page_state)(HWND display, AutoTunePageState* out);
    // The page's ReloadBoard, as a change of the board's settings runs it; false when
    // `display` shows no Auto Tune page.
    bool (*reload_board)(HWND display);
    // As answer_warnings, but `act` runs with `context` inside each warning's modal loop
    // first (what a user does meanwhile elsewhere in the explorer); with `answer` 0 the
    // warning stays open for the keys `act` sent.
    uint32_t (*act_on_warnings)(void (*act)(void* context), void* context, int answer);
};

typedef const QvmcAutoTuneTestHooks* (*QvmcAutoTuneTestHooksFn)();
#define QVMC_AUTO_TUNE_TEST_HOOKS "qvmcAutoTuneTestHooks"
