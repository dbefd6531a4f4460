// The table of what a configuration change does on each display: by display, class of the
// changed object and changed properties, each row acting once however many of its
// properties changed, the per-axis value rows marked for the display's own board only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "explorer/kxs.h"
#include "motion_config_change.h"

namespace {

using A = MotionConfigAction;
using K = MotionDisplayKind;

// One row of the table check: the display kind, the class of the changed object, the properties
// reported as changed, and the actions expected, in order.
struct ConfigCase {
    const char* what;
    K kind;
    GUID classId;
    std::vector<uint32_t> properties;
    std::vector<A> actions;
};

TEST(MotionConfigTable, EachDisplayActsOnItsClassesAndPropertiesOnce) {
    const uint32_t name = KXS_PROP_NAME, type = KXS_PROP_TYPE_CODE, units = KXS_PROP_VELOCITY_UNITS;
    const uint32_t loop = KXS_PROP_LOOP_MODE, settings = MOTION_PROP_BOARD_SETTINGS;
    // A row acts once however many of its properties change: {name, units, type} gives one
    // FillAxisLists and {name, units, name} one RefreshAxisNames. The settings property acts only
    // for the classes a display lists for it, so on a servo axis or the Advanced class it gives
    // nothing.
    const ConfigCase cases[] = {
        {"2-D Main refills its lists once", K::Main2D, KXS_CLASS_SERVO_AXIS, {name, units, type}, {A::FillAxisLists}},
        {"2-D Main on a stepper axis", K::Main2D, KXS_CLASS_STEPPER_AXIS, {type}, {A::FillAxisLists}},
        {"2-D Main reloads on a board's settings", K::Main2D, KXS_CLASS_MOTION_BOARD, {settings}, {A::LoadSettings}},
        {"an axis's settings property is no board's", K::Main2D, KXS_CLASS_SERVO_AXIS, {settings}, {}},
        {"2-D Main ignores other properties", K::Main2D, KXS_CLASS_SERVO_AXIS, {loop}, {}},
        {"Position Plot re-reads units", K::PositionPlot, KXS_CLASS_SERVO_AXIS, {units}, {A::RereadAxisUnits}},
        {"2-D Advanced re-reads on a type", K::Advanced2D, KXS_CLASS_STEPPER_AXIS, {type, units}, {A::RereadAxisUnits}},
        {"Misc. Plots ignore names", K::MiscPlots, KXS_CLASS_SERVO_AXIS, {name}, {}},
        {"per-axis Advanced follows its own class", K::AxisAdvanced, MOTION_CLASS_AXIS_ADVANCED,
         {MOTION_PROP_AXIS_CONFIG_B, MOTION_PROP_AXIS_CONFIG_A}, {A::RefreshAxisInfo}},
        {"per-axis Advanced reloads on a device", K::AxisAdvanced, KXS_CLASS_DEVICE, {settings}, {A::LoadSettings}},
        {"per-axis Advanced's own class is not other", K::AxisAdvanced, MOTION_CLASS_AXIS_ADVANCED, {settings}, {}},
        {"per-axis Main: type, loop mode, names", K::AxisMain, KXS_CLASS_STEPPER_AXIS, {name, loop, type},
         {A::SetAxisType, A::SetLoopMode, A::RefreshAxisNames}},
        {"per-axis Main names once", K::AxisMain, KXS_CLASS_SERVO_AXIS, {name, units, name}, {A::RefreshAxisNames}},
        {"per-axis Main reloads", K::AxisMain, KXS_CLASS_VECTOR_SPACE, {settings}, {A::LoadSettings}},
        {"per-axis Plots follow their class", K::AxisPlots, MOTION_CLASS_AXIS_PLOTS, {MOTION_PROP_PLOT_VALUE, units},
         {A::SetPlotValue, A::RedrawUnits}},
        {"per-axis Plots on an axis type", K::AxisPlots, KXS_CLASS_SERVO_AXIS, {type}, {A::SetAxisType}},
        {"per-axis Plots ignore the Advanced class", K::AxisPlots, MOTION_CLASS_AXIS_ADVANCED, {type}, {}},
    };
    // The count passed is properties.size() with its data pointer. Steps are collected in the
    // order returned and compared as vectors, so both their order and any duplicate count.
    for (const ConfigCase& c : cases) {
        std::vector<A> got;
        for (const MotionConfigStep& s :
             MotionConfigSteps(c.kind, c.classId, static_cast<uint32_t>(c.properties.size()), c.properties.data()))
            got.push_back(s.action);
        EXPECT_EQ(got, c.actions) << c.what;
    }
}

TEST(MotionConfigTable, OnlyTheRowsThatRewriteOneAxisAreBoundToTheDisplaysBoard) {
    const uint32_t all[] = {KXS_PROP_TYPE_CODE, KXS_PROP_LOOP_MODE, KXS_PROP_NAME, MOTION_PROP_PLOT_VALUE,
                            KXS_PROP_VELOCITY_UNITS};
    struct Expect {
        K kind;
        GUID classId;
        std::vector<std::pair<A, bool>> steps;
    };
    // With all five properties changed, per-axis Main binds SetAxisType and SetLoopMode to its own
    // board but not RefreshAxisNames. Per-axis Plots binds all three of its actions, and 2-D
    // Main's FillAxisLists is unbound.
    const Expect expects[] = {
        {K::AxisMain, KXS_CLASS_SERVO_AXIS, {{A::SetAxisType, true}, {A::SetLoopMode, true}, {A::RefreshAxisNames, false}}},
        {K::AxisPlots, KXS_CLASS_SERVO_AXIS, {{A::SetPlotValue, true}, {A::SetAxisType, true}, {A::RedrawUnits, true}}},
        {K::Main2D, KXS_CLASS_SERVO_AXIS, {{A::FillAxisLists, false}}},
    };
    for (const Expect& e : expects) {
        std::vector<std::pair<A, bool>> got;
        // The count 5 is the length of all.
        for (const MotionConfigStep& s : MotionConfigSteps(e.kind, e.classId, 5, all))
            got.emplace_back(s.action, s.ownBoardOnly);
        EXPECT_EQ(got, e.steps);
    }
    // What the rows read from the changed object.
    const MotionConfigStep type = MotionConfigSteps(K::AxisMain, KXS_CLASS_SERVO_AXIS, 1, all).at(0);
    // The step names the property its value is read from and the property that gives the axis
    // number on the changed object.
    EXPECT_EQ(type.valueProperty, KXS_PROP_TYPE_CODE);
    EXPECT_EQ(type.axisProperty, KXS_PROP_AXIS_NUMBER);
}

TEST(MotionConfigTable, NoPropertiesCallForNothing) {
    // A null list with a nonzero count, and a zero count with a valid pointer, must both give no
    // steps.
    EXPECT_TRUE(MotionConfigSteps(K::AxisMain, KXS_CLASS_SERVO_AXIS, 3, nullptr).empty());
    const uint32_t type = KXS_PROP_TYPE_CODE;
    EXPECT_TRUE(MotionConfigSteps(K::AxisMain, KXS_CLASS_SERVO_AXIS, 0, &type).empty());
}

}  // namespace
