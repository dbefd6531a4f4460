// What tests reach inside the Servo Tune item and its display windows, through the
// calibration plug-in's export "qvmcServoTuneTestHooks": a display is named by its window.
#pragma once

#include <cstddef>
#include <cstdint>

#include "explorer/kx.h"

// A display operation as a page calls it; `a` is the value or the record's address.
enum class ServoTuneRequest {
    QueryGains,
    QueryAxis,
    AnnounceAxisChanged,
    AnnounceStepResponse,
    ReportFailure,
    AnnounceGains,
    QueryTorqueOffsets,
    QueryPlant,
    QueryTunedGains,
    AnnounceGainsApplied,
    AnnounceRunStarted,
};

// What a page was handed: the board, board type, display and axis, the notices it heard
// (message and wParam, the first 32), how often each configuration action reached it, and
// whether it holds the board's settings as unread.
struct ServoTunePageState {
    HWND page;
    uint32_t board, boardType, axis;
    bool hasDisplay;
    uint32_t heardCount;
    uint32_t heardMessages[32];
    uintptr_t heardValues[32];
    uint32_t configActions[16];  // by ServoTuneConfigAction
    int32_t settingsUnread;      // the status that kept the board's settings from being read, or 0
};

struct QvmcServoTuneTestHooks {
    // False when `display` is no Servo Tune display.
    bool (*page_state)(HWND display, ServoTunePageState* out);
    // The display operation's HRESULT, called on the calling thread (E_INVALIDARG for a
    // window that is no Servo Tune display).
    HRESULT (*request)(HWND display, ServoTuneRequest request, intptr_t a);
    // The item's board-information value; a non-null `set` replaces it first. False for
    // another item.
    bool (*board_info)(IkxItemUI* item, const int32_t* set, int32_t* value);
    // Whether the display's observer is registered with the host object.
    bool (*observer_advised)(HWND display);
    // Servo Tune displays now alive.
    std::size_t (*live_displays)();
};

typedef const QvmcServoTuneTestHooks* (*QvmcServoTuneTestHooksFn)();
#define QVMC_SERVO_TUNE_TEST_HOOKS "qvmcServoTuneTestHooks"
