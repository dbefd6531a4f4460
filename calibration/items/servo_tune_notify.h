// The Servo Tune item's notifications: window messages that the item sends to the display
// windows of its six views, which pass them to their pages. A broadcast reaches every view
// of the item and returns after all have handled it, so a receiver may fill the record that
// wParam points to; a relay reaches the views of the item that owns the sending display.
// Records are owned by the sender and valid only during the call. Inside a page dialog 1025
// is WM_CONTEXT_HELP_HOVER instead: notifications go to display windows only.
#pragma once

#include <cstdint>

struct TransferFunction;

// Relay: wParam a ServoTuneGains with `answered` 0; the Control Loop page fills it from its
// control and sets `answered`. Unanswered, the sender reads the stored gains.
#define WM_SERVOTUNE_GETGAINS 1025u
// Broadcast: wParam the address of a uint32_t set to 0; the Main page writes its axis.
#define WM_SERVOTUNE_GETAXIS 1027u
// Broadcast by the Defaults command: the Control Loop and Static Friction pages show defaults.
#define WM_SERVOTUNE_DEFAULTS 1028u
// Broadcast by the Refresh command: those pages reload their stored values.
#define WM_SERVOTUNE_REFRESH 1029u
// Broadcast by the Apply command: those pages store and send the selected axis's values.
#define WM_SERVOTUNE_APPLY 1030u
// Broadcast after a stop command succeeded: running measurements and jogs end.
#define WM_SERVOTUNE_STOPPED 1031u
// Broadcast: wParam the axis (from 1) the Main page selected.
#define WM_SERVOTUNE_AXISCHANGED 1032u
// Broadcast: wParam a StepResponseData the auto-tune run acquired.
#define WM_SERVOTUNE_STEPRESPONSE 1033u
// Broadcast: wParam a negative library or settings-store status; the Main page shows it.
#define WM_SERVOTUNE_ERROR 1034u
// Broadcast: wParam a ServoTuneGains the auto-tune run proposes; the Control Loop page shows it.
#define WM_SERVOTUNE_SETGAINS 1035u
// Relay: wParam a TorqueOffsetInfo with `answered` 0; the Control Loop page fills it.
#define WM_SERVOTUNE_GETTORQUEOFFSETS 1036u
// Broadcast: wParam a TransferFunction; the Main page copies the model of its axis, or sets
// denominatorCount 0 when it has none.
#define WM_SERVOTUNE_GETPLANT 1037u
// Broadcast: wParam a ServoTuneGains with `answered` 0; the Main page copies its gains
// record of the selected axis.
#define WM_SERVOTUNE_GETTUNEDGAINS 1038u
// Broadcast: wParam 0 (the selected axis) or 1 (every axis) took the current gains.
#define WM_SERVOTUNE_GAINSAPPLIED 1039u
// Broadcast by the Apply All command: the pages apply to every axis of the board.
#define WM_SERVOTUNE_APPLYALL 1040u
// Broadcast by Refresh once the board's settings, which could not be read when the views
// were made, can be read: every page loads them as it did when it came.
#define WM_SERVOTUNE_SETTINGSREAD 1041u
// Broadcast by a page that started a run on the board (a step, a measurement, a jog): wParam
// the axis it moves. The Main page's status line, which told of its own last outcome, no
// longer describes the axis: it empties until the Main page next has something to say.
#define WM_SERVOTUNE_RUNSTARTED 1042u

// The eight control-loop gains, as the ControlLoop settings control's properties of the
// same names hold them.
struct ServoTuneGains {
    double proportionalGain;
    double integralGain;
    double derivativeGain;
    double derivativeSamplingPeriod;
    double accelerationFeedforwardGain;
    double velocityFeedforwardGain;
    double integrationLimit;
    double velocityGain;
    uint8_t answered;  // set to 1 by the receiver that filled the record
};

// What a recorded step stands for: a step measured, which has figures; one the board
// killed (the axis went off part way); one of a tuning run that refused its recording or the
// gains it checked. The last two are shown as recorded, without figures.
enum class StepVerdict : int32_t { Measured = 0, Killed, Refused };

// A recorded step response: `sampleCount` positions in counts, one every `samplePeriodMs`,
// and when the board's loop first acted on the step, in ms from the first sample (as the
// recording showed it; negative when it is not known).
struct StepResponseData {
    const double* samples;
    int32_t sampleCount;
    double stepSize;  // the commanded step in counts
    int32_t samplePeriodMs;
    double stepAtMs = -1.0;
    StepVerdict verdict = StepVerdict::Measured;
};

// The torque offsets of an axis's primary and secondary outputs with their limits. Each
// group of limits is primary minimum, primary maximum, secondary minimum, secondary maximum.
struct TorqueOffsetInfo {
    double binaryLimits[4];  // in the board's output units
    double voltLimits[4];
    double primaryOffset;  // the values now shown, in the axis's units
    double secondaryOffset;
    int32_t unitsAreVolts;  // 1 when the axis's torque units are volts
    int32_t answered;       // set to 1 by the receiver that filled the record
};
