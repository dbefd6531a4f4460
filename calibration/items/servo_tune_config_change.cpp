/*
 * Turns a committed change of a configuration object into the ordered page operations one Servo
 * Tune display needs. It does this by matching a fixed table of rows against the display kind, the
 * changed object's class and its changed property numbers. A row that names the class wins over
 * the display's any-class rows, which apply only to classes that none of that display's rows
 * names. The changed properties are walked in their given order, and each matching row adds its
 * action either once per call or once per matching property.
 */
#include "servo_tune_config_change.h"

#include <algorithm>
#include <iterator>

#include "explorer/kxs.h"
#include "motion_config_change.h"

namespace {

using SK = ServoTuneDisplayKind;
using SA = ServoTuneConfigAction;

// {0D195B04-376F-416B-82B3-58E4C8A5FC5F}: the board-level object the Trajectory page
// reloads its board on.
QV_DEFINE_GUID(kServoTuneBoardSettingsClass, 0x0D195B04, 0x376F, 0x416B, 0x82, 0xB3, 0x58, 0xE4, 0xC8, 0xA5, 0xFC,
               0x5F);

// One rule of the table. It fires for display `kind` when the object's class passes `classes` and
// one of the changed properties is in `properties`; aggregate initialisation fills the unused
// slots of both arrays with zeros.
struct ServoConfigRow {
    SK kind;
    const GUID* classes[3];  // the classes the row follows; all null: any other class
    uint32_t properties[9];  // 0 ends the list
    SA action;
    bool eachProperty;  // acts for each changed property of the list, else once
};

// Within one changed property, matching rows add their actions in this table order. The Step
// Response display has no rows, so it never gets an action.
const ServoConfigRow kServoConfigRows[] = {
    {SK::Bode, {&KXS_CLASS_SERVO_AXIS}, {0x68C00010u, 0x58C0001Fu, 0x58C00047u, 0x68C0002Eu}, SA::ReloadAxisSettings,
     false},
    {SK::Bode, {}, {MOTION_PROP_BOARD_SETTINGS}, SA::LoadSettings, false},
    {SK::Trajectory, {&KXS_CLASS_STEPPER_AXIS}, {KXS_PROP_VELOCITY_UNITS}, SA::ReloadVelocityRows, false},
    {SK::Trajectory, {&kServoTuneBoardSettingsClass}, {MOTION_PROP_BOARD_SETTINGS}, SA::LoadBoard, false},
    {SK::AutoTune, {&KXS_CLASS_SERVO_AXIS, &KXS_CLASS_STEPPER_AXIS, &MOTION_CLASS_AXIS_PLOTS}, {KXS_PROP_NAME},
     SA::FillAxisNames, true},
    {SK::AutoTune, {&KXS_CLASS_SERVO_AXIS, &KXS_CLASS_STEPPER_AXIS, &MOTION_CLASS_AXIS_PLOTS},
     {KXS_PROP_VELOCITY_UNITS}, SA::UpdateControls, true},
    {SK::AutoTune, {&KXS_CLASS_SERVO_AXIS, &KXS_CLASS_STEPPER_AXIS, &MOTION_CLASS_AXIS_PLOTS},
     {0x68C00010u, 0x58C0001Fu, 0x58C00047u, 0x68C0002Eu}, SA::LoadAxisSettings, true},
    {SK::AutoTune, {&KXS_CLASS_SERVO_AXIS, &KXS_CLASS_STEPPER_AXIS, &MOTION_CLASS_AXIS_PLOTS}, {0x58C00305u},
     SA::ReloadAxis, true},
    {SK::AutoTune, {}, {MOTION_PROP_BOARD_SETTINGS}, SA::ReloadBoard, false},
    {SK::ControlLoop,
     {&MOTION_CLASS_AXIS_PLOTS},
     {0x68C00010u, 0x68C00015u, 0x68C0001Au, 0x68C00029u, 0x68C0001Fu, 0x68C0002Eu, 0x68C00033u, 0x68C00024u,
      0x58C000DEu},
     SA::Refresh,
     false},
    {SK::ControlLoop, {}, {MOTION_PROP_BOARD_SETTINGS}, SA::ReloadSettings, false},
    {SK::StaticFriction,
     {&MOTION_CLASS_AXIS_PLOTS},
     {0x68C00069u, 0x68C00105u, 0x68C0010Bu, 0x68C00111u, 0x58C00123u},
     SA::Refresh,
     false},
    {SK::StaticFriction, {}, {MOTION_PROP_BOARD_SETTINGS}, SA::ReloadSettings, false},
};

// True when a class slot points at `classId`. Null slots are skipped, so an any-class row names no
// class.
bool servo_row_names(const ServoConfigRow& row, const GUID& classId) {
    return std::any_of(std::begin(row.classes), std::end(row.classes),
                       [&](const GUID* c) { return c && *c == classId; });
}

// Zero slots are skipped rather than ending the scan, so a property numbered 0 matches no row.
bool servo_row_lists(const ServoConfigRow& row, uint32_t property) {
    for (uint32_t listed : row.properties)
        if (listed != 0 && listed == property) return true;
    return false;
}

}  // namespace

// Example: Bode, class KXS_CLASS_SERVO_AXIS, properties {0x68C00010u, 0x58C0001Fu,
// MOTION_PROP_BOARD_SETTINGS}. The first Bode row names the class, so the any-class row is
// dropped. The first property adds ReloadAxisSettings, the second matches the same once-only row
// and adds nothing, and the third matches no kept row.
std::vector<ServoTuneConfigAction> ServoTuneConfigActions(ServoTuneDisplayKind kind, const GUID& classId,
                                                          uint32_t count, const uint32_t* properties) {
    std::vector<ServoTuneConfigAction> actions;
    // A null list yields an empty result whatever `count` says.
    if (!properties) count = 0;
    // A row for any class applies only when none of the display's rows names the class.
    const bool named = std::any_of(std::begin(kServoConfigRows), std::end(kServoConfigRows),
                                   [&](const ServoConfigRow& row) { return row.kind == kind && servo_row_names(row, classId); });
    std::vector<const ServoConfigRow*> rows;
    for (const ServoConfigRow& row : kServoConfigRows) {
        if (row.kind != kind) continue;
        const bool anyClass = row.classes[0] == nullptr;
        // A class row is kept when it names the class; an any-class row is kept only when no row
        // of this display named it.
        if (anyClass ? named : !servo_row_names(row, classId)) continue;
        rows.push_back(&row);
    }
    // Rows acting on each property follow the changed list's order; the others act once.
    std::vector<const ServoConfigRow*> done;
    for (uint32_t i = 0; i < count; ++i) {
        for (const ServoConfigRow* row : rows) {
            if (!servo_row_lists(*row, properties[i])) continue;
            // Once-only rows are skipped after their first action. Each-property rows act again
            // for every matching entry, duplicates included: Auto Tune with {KXS_PROP_NAME,
            // KXS_PROP_NAME} on a servo axis gives FillAxisNames twice.
            if (!row->eachProperty && std::find(done.begin(), done.end(), row) != done.end()) continue;
            done.push_back(row);
            actions.push_back(row->action);
        }
    }
    return actions;
}
