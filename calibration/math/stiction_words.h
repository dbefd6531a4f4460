// What the Static Friction page sends to the board for one axis: the stiction compensation's
// deadzone, offset counts and switch as per-axis values (drev_setu32 1030 to 1034), and the
// lowpass and notch filters as advanced control parameters 8 to 12. Pure arithmetic on the
// values the page's settings control shows; the page makes the calls in the order given.
#pragma once

#include <cstdint>
#include <vector>

#include "servo_tune_words.h"

// The values shown by the page's StictionCompensation control.
struct StictionShown {
    int32_t compensation = 0;  // EnableStictionCompensation
    double deadzoneMax = 0, deadzoneMin = 0;
    double reverseVolts = 0, forwardVolts = 0;
    int32_t lowpass = 0;  // EnableLowpassFilter
    double lowpassCutoff = 0;
    int32_t notch = 0;  // NotchFilterEnable
    double notchFrequency = 0, notchBandwidth = 0;
};

// One library call: drev_setu32 (board, axis, number, value as its two's complement) or
// drev_load_advanced_control_parameter (board, axis, number, value, input vector 255).
struct StictionBoardCall {
    enum class Kind : uint8_t { AxisValue, AdvancedParameter };
    Kind kind;
    int32_t number;
    int32_t value;
    bool operator==(const StictionBoardCall&) const = default;
};

// One group of calls (compensation, lowpass filter, notch filter). A group whose values
// cannot be sent carries the status to report in place of its calls.
struct StictionSendGroup {
    int32_t status = 0;
    std::vector<StictionBoardCall> calls;
    // The group only switches its function off: a board that lacks the function (the
    // library answers kStictionAbsentFunction) has nothing to switch off.
    bool switchOffOnly = false;
};

inline constexpr int32_t kStictionFilterVector = 255;
inline constexpr int32_t kStictionAbsentFunction = -70037;  // QVMC_irrelevantAttributeError
inline constexpr int32_t kStictionMaxCount = 32767;

// A value as the board takes it: truncated toward zero; false when it is not finite or its
// whole part lies outside 32 bits.
bool StictionWord(double value, int32_t* word);
// The offset counts of a voltage: volts × kServoCountsPerVolt, at most 32767, no lower
// bound; of its magnitude when `magnitude`. False as StictionWord.
bool StictionOffsetCount(double volts, bool magnitude, int32_t* count);

// The three groups in the order they are sent.
//  - Compensation on: 1031 ← deadzone max, 1032 ← deadzone min, 1033 ← the forward
//    voltage's signed count, 1034 ← the reverse voltage's magnitude count (as the board's
//    initialisation from stored settings sends them), 1030 ← the switch. Off: 1030 ← 0.
//  - Lowpass on: parameter 11 ← cutoff, 12 ← the switch. Off: 12 ← 0.
//  - Notch on: parameter 8 ← frequency, 9 ← bandwidth, 10 ← the switch. Off: 10 ← 0.
// A switched-off group still reaches the board, so that it stops compensating or
// filtering (switchOffOnly). A group with a value that StictionWord refuses has kServoWordBadValue and no
// calls.
std::vector<StictionSendGroup> PlanStictionSend(const StictionShown& shown);
