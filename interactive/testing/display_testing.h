// What tests reach inside the interactive plug-in's display windows, through its export
// "qvmcDisplayTestHooks": a display is named by its window.
#pragma once

#include <cstddef>
#include <cstdint>

#include "explorer/kx.h"

// A relay as a page calls it on its display.
enum class DisplayRelay {
    SetVectorAxes,       // a: X axis, b: Y axis
    SetVelocityUnits,    // a: units
    SetMoveType,         // a: type
    SetVectorSpace,      // a: resource
    SelectAxis,          // a: axis
    SetSelection,        // a: multiple flag, b: int32_t[32] selection, count 4
    AnnounceLoopMode,    // a: mode
    ClearPlots,
    ReportFailure,       // a: error code
    QueryResource,       // a: InteractiveResourceQuery*
};

// What a page was handed, and how often each configuration action reached it.
struct DisplayPageState {
    HWND page;
    uint32_t board, boardType;
    int32_t vectorSpace, xAxis, yAxis, moveType, velocityUnits, axis, axisTypeValue, axisTypeAxis, loopMode,
        shownError;
    uint32_t configActions[16];  // by MotionConfigAction
    uint32_t lastValue, lastAxis;
};

struct QvmcDisplayTestHooks {
    // False when `display` is no page display of the plug-in.
    bool (*page_state)(HWND display, DisplayPageState* out);
    // The relay's HRESULT (E_INVALIDARG for a window that is no page display).
    HRESULT (*relay)(HWND display, DisplayRelay relay, intptr_t a, intptr_t b);
    // PostFailure from the calling thread.
    bool (*post_failure)(HWND display, int32_t code);
    // Whether the display's observer is registered with the host object.
    bool (*observer_advised)(HWND display);
    // The display's ShowHelp and ShowHelpTopic.
    HRESULT (*show_help)(HWND display);
    HRESULT (*show_help_topic)(HWND display, const char* topic);
    // Display objects of the plug-in now alive.
    std::size_t (*live_displays)();
    // Runs `act` with `context` inside the modal loop of the plug-in's next dialog once it
    // is shown (once); a null `act` removes one still waiting.
    void (*when_dialog_shown)(void (*act)(HWND dialog, void* context), void* context);
    // While `refuse` is set, the plug-in's own modal dialogs cannot be created.
    void (*refuse_dialogs)(bool refuse);
    // Waits until the cycle worker of the per-axis Main page in `display` has taken its turn
    // after manual time moved (CAxisCycleWorker::WaitIdle); false for another display or
    // when the worker never parked.
    bool (*wait_cycle_idle)(HWND display);
};

typedef const QvmcDisplayTestHooks* (*QvmcDisplayTestHooksFn)();
#define QVMC_DISPLAY_TEST_HOOKS "qvmcDisplayTestHooks"
