// What a Servo Tune display's page does when the explorer reports a committed change of a
// configuration object: one table of display, class of the changed object and changed
// properties. Most rows act once however many of their properties changed; the Auto Tune
// page's axis rows act for each listed property, in the list's order. A row for any class
// applies to the classes none of the display's other rows names.
#pragma once

#include <cstdint>
#include <vector>

#include "com/com.h"

enum class ServoTuneDisplayKind : uint8_t { AutoTune, StepResponse, Trajectory, Bode, ControlLoop, StaticFriction };

// The page operations a change calls for.
enum class ServoTuneConfigAction : uint8_t {
    ReloadAxisSettings,  // Bode
    LoadSettings,        // Bode
    ReloadVelocityRows,  // Trajectory
    LoadBoard,           // Trajectory
    FillAxisNames,       // Auto Tune
    UpdateControls,      // Auto Tune
    LoadAxisSettings,    // Auto Tune
    ReloadAxis,          // Auto Tune
    ReloadBoard,         // Auto Tune
    Refresh,             // Control Loop, Static Friction
    ReloadSettings,      // Control Loop, Static Friction
};

// The actions a change of an object of class `classId` with `count` changed properties at
// `properties` calls for on display `kind`, in order. A null `properties` counts as none.
std::vector<ServoTuneConfigAction> ServoTuneConfigActions(ServoTuneDisplayKind kind, const GUID& classId,
                                                          uint32_t count, const uint32_t* properties);
