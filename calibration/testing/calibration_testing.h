// What tests reach inside the calibration plug-in, through its export
// "qvmcCalibrationTestHooks". Items are the IkxItemUI of the explorer's nodes.
#pragma once

#include <cstdint>

#include "explorer/kx.h"

struct QvmcCalibrationTestHooks {
    // The item's board number and board type; false for an item of another kind.
    bool (*item_board)(IkxItemUI* item, uint32_t* board, uint32_t* type);
    // The provider's ExchangeHostSite (null: no provider).
    IkxHostSite* (*exchange_site)(IkxHostSite* site);
    // The application's help-file path and "QVKexPretranslateMsg" message.
    const char* (*help_path)();
    uint32_t (*pretranslate_message)();
    // The plug-in's provider, the one the explorer holds (no reference added; null: none).
    IkxProvider* (*provider)();
    // The root item's child-type operations: lists them (*listed: how many), makes a creation
    // record for `type` (*made: the type it holds) and frees it through both slots; false for
    // another item.
    bool (*root_records)(IkxItemUI* root, const GUID& type, size_t* listed, HRESULT* makeResult, GUID* made,
                         HRESULT* freeResults);
    // The board calibration item's LookUpBoard, with the exception it threw: its message
    // (up to `capacity` characters) and HRESULT; false for another item or when nothing was
    // thrown.
    bool (*look_up_board)(IkxItemUI* item, char* message, size_t capacity, HRESULT* hr);
    // The driver-interface module the board calibration item binds from its next call on
    // (null: "QVMCDrv"); another name shows a missing library.
    void (*use_driver_module)(const char* name);
};

typedef const QvmcCalibrationTestHooks* (*QvmcCalibrationTestHooksFn)();
#define QVMC_CALIBRATION_TEST_HOOKS "qvmcCalibrationTestHooks"
