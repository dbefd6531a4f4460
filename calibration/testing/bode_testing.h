// What tests reach of the Bode page inside the calibration plug-in, through its export
// "qvmcBodeTestHooks": the page is named by its display window.
#pragma once

#include <cstdint>

#include "explorer/kx.h"
#include "tuning/tuning_math.h"

struct BodePageState {
    HWND page;
    bool measuring;           // a worker runs
    bool hasModel;
    TransferFunction model;   // the model held (denominatorCount 0: none)
    uint32_t pointCount;
    bool hasPhaseMargin;      // false: a word shown in its place ("not measured", "unstable", "none")
    double phaseMargin;
    bool hasGainMargin;
    double gainMargin;
    double timeScale;
    double servoPeriod;       // seconds, 0 when not known
    double moveLength;
};

struct QvmcBodeTestHooks {
    // False when `display` shows no Bode page.
    bool (*page_state)(HWND display, BodePageState* out);
    // Gives the page `model` as if it had measured it (denominatorCount 0: none); false
    // when `display` shows no Bode page.
    bool (*hold_model)(HWND display, const TransferFunction* model);
};

typedef const QvmcBodeTestHooks* (*QvmcBodeTestHooksFn)();
#define QVMC_BODE_TEST_HOOKS "qvmcBodeTestHooks"
