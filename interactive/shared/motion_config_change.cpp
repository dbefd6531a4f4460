/*
 * Selects the reactions a motion display needs to a configuration change from one fixed table.
 * Each row pairs a set of display kinds, a class filter and up to four property identifiers with
 * the step to hand back. MotionConfigSteps walks the rows in order and keeps a row's step only
 * when three tests pass: the display's bit is in the row's mask, the changed object's class passes
 * the row's filter, and at least one changed property is among the row's properties. The table is
 * read-only and holds no state, so the result depends only on the arguments.
 */
#include "motion_config_change.h"


#include "explorer/kxs.h"

namespace {

// Which classes a row follows.
enum class MotionClassSet : uint8_t {
    Axes,          // servo and stepper axes
    AxesAdvanced,  // the axes and MOTION_CLASS_AXIS_ADVANCED
    AxesPlots,     // the axes and MOTION_CLASS_AXIS_PLOTS
    NotAxes,       // any class outside the display's followed classes
    NotAxesAdvanced,
};

// Each display kind gets one bit of a mask; with seven kinds the highest is 1 << 6, which fits in
// uint8_t.
constexpr uint8_t motion_kind_bit(MotionDisplayKind k) { return static_cast<uint8_t>(1u << static_cast<uint8_t>(k)); }
// The three 2-D plot-style displays share their row through this combined mask.
constexpr uint8_t kMotionPlots2D = motion_kind_bit(MotionDisplayKind::PositionPlot) |
                                   motion_kind_bit(MotionDisplayKind::Advanced2D) |
                                   motion_kind_bit(MotionDisplayKind::MiscPlots);

// A row matches on kinds (a mask of motion_kind_bit values), classes and properties; aggregate
// initialisation zero-fills unused property slots.
struct MotionConfigRow {
    uint8_t kinds;
    MotionClassSet classes;
    uint32_t properties[4];  // 0 ends the list
    MotionConfigStep step;
};

constexpr uint32_t kMotionAxisType = KXS_PROP_TYPE_CODE;
constexpr uint32_t kMotionAxisNumber = KXS_PROP_AXIS_NUMBER;
constexpr uint32_t kMotionUnits = KXS_PROP_VELOCITY_UNITS;
constexpr uint32_t kMotionName = KXS_PROP_NAME;
using A = MotionConfigAction;

// Rows whose step has ownBoardOnly set also name the properties to read for value and axis; the
// others carry zeros there. For example, AxisMain with a servo axis whose type code and name
// changed yields SetAxisType then RefreshAxisNames, in table order, while the SetLoopMode and
// NotAxes rows do not match.
const MotionConfigRow kMotionConfigRows[] = {
    {motion_kind_bit(MotionDisplayKind::Main2D), MotionClassSet::Axes, {kMotionAxisType, kMotionUnits, kMotionName},
     {A::FillAxisLists, 0, 0, false}},
    {motion_kind_bit(MotionDisplayKind::Main2D), MotionClassSet::NotAxes, {MOTION_PROP_BOARD_SETTINGS},
     {A::LoadSettings, 0, 0, false}},
    {kMotionPlots2D, MotionClassSet::Axes, {kMotionAxisType, kMotionUnits}, {A::RereadAxisUnits, 0, 0, false}},
    {motion_kind_bit(MotionDisplayKind::AxisAdvanced), MotionClassSet::AxesAdvanced,
     {MOTION_PROP_AXIS_CONFIG_A, kMotionAxisType, MOTION_PROP_AXIS_CONFIG_B, kMotionUnits},
     {A::RefreshAxisInfo, 0, 0, false}},
    {motion_kind_bit(MotionDisplayKind::AxisAdvanced), MotionClassSet::NotAxesAdvanced, {MOTION_PROP_BOARD_SETTINGS},
     {A::LoadSettings, 0, 0, false}},
    {motion_kind_bit(MotionDisplayKind::AxisMain), MotionClassSet::Axes, {kMotionAxisType},
     {A::SetAxisType, kMotionAxisType, kMotionAxisNumber, true}},
    {motion_kind_bit(MotionDisplayKind::AxisMain), MotionClassSet::Axes, {KXS_PROP_LOOP_MODE},
     {A::SetLoopMode, KXS_PROP_LOOP_MODE, kMotionAxisNumber, true}},
    {motion_kind_bit(MotionDisplayKind::AxisMain), MotionClassSet::Axes, {kMotionUnits, kMotionName},
     {A::RefreshAxisNames, 0, 0, false}},
    {motion_kind_bit(MotionDisplayKind::AxisMain), MotionClassSet::NotAxes, {MOTION_PROP_BOARD_SETTINGS},
     {A::LoadSettings, 0, 0, false}},
    {motion_kind_bit(MotionDisplayKind::AxisPlots), MotionClassSet::AxesPlots, {MOTION_PROP_PLOT_VALUE},
     {A::SetPlotValue, MOTION_PROP_PLOT_VALUE, 0, true}},
    {motion_kind_bit(MotionDisplayKind::AxisPlots), MotionClassSet::AxesPlots, {kMotionAxisType},
     {A::SetAxisType, kMotionAxisType, kMotionAxisNumber, true}},
    {motion_kind_bit(MotionDisplayKind::AxisPlots), MotionClassSet::AxesPlots, {kMotionUnits},
     {A::RedrawUnits, kMotionUnits, kMotionAxisNumber, true}},
};

// Servo and stepper axis classes count as axes; the Not sets invert that test, and NotAxesAdvanced
// also excludes the advanced class.
bool motion_class_in(MotionClassSet set, const GUID& cls) {
    const bool axis = cls == KXS_CLASS_SERVO_AXIS || cls == KXS_CLASS_STEPPER_AXIS;
    switch (set) {
        case MotionClassSet::Axes: return axis;
        case MotionClassSet::AxesAdvanced: return axis || cls == MOTION_CLASS_AXIS_ADVANCED;
        case MotionClassSet::AxesPlots: return axis || cls == MOTION_CLASS_AXIS_PLOTS;
        case MotionClassSet::NotAxes: return !axis;
        case MotionClassSet::NotAxesAdvanced: return !axis && cls != MOTION_CLASS_AXIS_ADVANCED;
    }
    // Reached only for a value outside the enumerators, which then matches no row.
    return false;
}

// Zero slots are skipped, so a changed property of 0 never matches; the nested loops make count
// times four comparisons.
bool motion_row_property_changed(const MotionConfigRow& row, uint32_t count, const uint32_t* properties) {
    if (!properties) return false;
    for (uint32_t i = 0; i < count; ++i)
        for (uint32_t p : row.properties)
            if (p != 0 && p == properties[i]) return true;
    return false;
}

}  // namespace

std::vector<MotionConfigStep> MotionConfigSteps(MotionDisplayKind kind, const GUID& classId, uint32_t count,
                                                const uint32_t* properties) {
    std::vector<MotionConfigStep> steps;
    // Each row is pushed at most once, however many of its properties changed, because the
    // property test returns on its first hit.
    for (const MotionConfigRow& row : kMotionConfigRows)
        if ((row.kinds & motion_kind_bit(kind)) && motion_class_in(row.classes, classId) &&
            motion_row_property_changed(row, count, properties))
            steps.push_back(row.step);
    return steps;
}
