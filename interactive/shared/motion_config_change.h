// What a display does when the explorer reports a committed change of a configuration
// object: one table of display, class of the changed object, changed properties and the
// action its page takes. A row acts at most once per notice, however many of its properties
// changed; the rows that rewrite one axis's values act only on objects of the display's own
// board.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "com/com.h"

// The displays of the interactive plug-in (the calibration plug-in's displays use none of
// the rows).
enum class MotionDisplayKind : uint8_t {
    Main2D,
    Advanced2D,
    PositionPlot,
    MiscPlots,
    AxisMain,
    AxisAdvanced,
    AxisPlots,
};

enum class MotionConfigAction : uint8_t {
    FillAxisLists,     // the 2-D Main page refills its axis lists
    LoadSettings,      // the page reloads its settings
    RereadAxisUnits,   // the 2-D plot and Advanced pages re-read the X axis's units and type
    RefreshAxisInfo,   // the per-axis Advanced page re-reads what depends on the axis configuration
    SetAxisType,       // value: the axis type, axis: the axis number
    SetLoopMode,       // value: the stepper loop mode, axis: the axis number
    RefreshAxisNames,  // the per-axis Main page re-reads its axis names
    SetPlotValue,      // value: property 0x58C000DE of the object
    RedrawUnits,       // value: the velocity units, axis: the axis number
};

// Configuration properties the rows name (besides those of kxs.h).
#define MOTION_PROP_BOARD_SETTINGS 0x20C00014u
#define MOTION_PROP_AXIS_CONFIG_A 0x58C00010u
#define MOTION_PROP_AXIS_CONFIG_B 0x58C0001Au
#define MOTION_PROP_PLOT_VALUE 0x58C000DEu

// {4614DADB-3149-447C-93B3-98968A6C72DA}: besides the axis classes, the per-axis Advanced
// page follows objects of this class.
QV_DEFINE_GUID(MOTION_CLASS_AXIS_ADVANCED, 0x4614DADB, 0x3149, 0x447C, 0x93, 0xB3, 0x98, 0x96, 0x8A, 0x6C, 0x72,
               0xDA);
// {B6D4CC8C-B36D-47D3-BA8C-157F2A4B833E}: and the per-axis Plots page these.
QV_DEFINE_GUID(MOTION_CLASS_AXIS_PLOTS, 0xB6D4CC8C, 0xB36D, 0x47D3, 0xBA, 0x8C, 0x15, 0x7F, 0x2A, 0x4B, 0x83, 0x3E);

// One action a change calls for: `value` and `axis` are read from the changed object's
// 32-bit properties (0 when the row reads none).
struct MotionConfigStep {
    MotionConfigAction action;
    uint32_t valueProperty;  // 0: none
    uint32_t axisProperty;   // 0: none
    bool ownBoardOnly;       // the row rewrites one axis's values
};

// The steps a change of an object of class `classId` with `count` changed properties at
// `properties` calls for on display `kind`, in table order. A null `properties` counts as
// no property.
std::vector<MotionConfigStep> MotionConfigSteps(MotionDisplayKind kind, const GUID& classId, uint32_t count,
                                                const uint32_t* properties);
