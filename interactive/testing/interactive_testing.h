// What tests reach inside the interactive plug-in, through its export
// "qvmcInteractiveTestHooks". Items are the IkxItemUI of the explorer's nodes.
#pragma once

#include <cstdint>

#include "explorer/kx.h"
#include "items/interactive_notify.h"

// The operations the displays call on a per-axis or two-axis item for their pages.
enum class InteractiveItemCall {
    VectorSpace,       // a: resource
    VectorAxes,        // a: X axis, b: Y axis
    MoveType,          // a: move type
    VelocityUnits,     // a: units
    MoveParams,        // a: InteractiveMoveParams*
    SCurve,            // a: double*
    Axis,              // a: axis
    LoopMode,          // a: 0 or 1
    ClearPlots,
    ReportFailure,     // a: error code
    QueryResource,     // a: InteractiveResourceQuery*
    QueryAxis,         // a: int32_t*
    QueryVelocityUnits,  // a: int32_t*
    QueryMoveParams,   // a: InteractiveMoveParams*, b: double*
};

struct QvmcInteractiveTestHooks {
    // The item's board number, board type and (per-axis and two-axis items, else 0)
    // board-information value; false for an item of another kind.
    bool (*item_board)(IkxItemUI* item, uint32_t* board, uint32_t* type, int32_t* info);
    // The item's RefreshBoard; false for an item without one.
    bool (*refresh_board)(IkxItemUI* item);
    // The provider's ExchangeHostSite (null: no provider).
    IkxHostSite* (*exchange_site)(IkxHostSite* site);
    // One of the display operations, with `from` as the sending display; false for an item
    // without them.
    bool (*call)(IkxItemUI* item, InteractiveItemCall call, intptr_t a, intptr_t b, HWND from);
    // The application's help-file path and "QVKexPretranslateMsg" message.
    const char* (*help_path)();
    uint32_t (*pretranslate_message)();
    // The plug-in's provider, the one the explorer holds (no reference added; null: none).
    IkxProvider* (*provider)();
    // The root item's child-type operations: lists them (*listed: how many), makes a creation
    // record for `type` (*made: the type it holds) and frees it; false for another item.
    bool (*root_records)(IkxItemUI* root, const GUID& type, size_t* listed, HRESULT* makeResult, GUID* made,
                         HRESULT* freeResult);
    // Puts the board-information value (and the status a failed query leaves) in place on a
    // per-axis or two-axis item, as its last query left them; false for another item.
    bool (*set_board_info)(IkxItemUI* item, int32_t info, int32_t status);
};

typedef const QvmcInteractiveTestHooks* (*QvmcInteractiveTestHooksFn)();
#define QVMC_INTERACTIVE_TEST_HOOKS "qvmcInteractiveTestHooks"
