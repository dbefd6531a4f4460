// The Static Friction page's board words (stiction_words.h).
#include "stiction_words.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

namespace {

using StictionKind = StictionBoardCall::Kind;

// Attributes of drev_setu32 and advanced control parameters the page sends.
enum : int32_t {
    // Numbers 1030 to 1034 are per-axis values sent through drev_setu32; 8 to 12 are advanced
    // control parameter numbers.
    kStictionSwitchValue = 1030,
    kStictionDeadzoneMaxValue = 1031,
    kStictionDeadzoneMinValue = 1032,
    kStictionSignedCountValue = 1033,
    kStictionMagnitudeCountValue = 1034,
    kNotchFrequencyParameter = 8,
    kNotchBandwidthParameter = 9,
    kNotchSwitchParameter = 10,
    kLowpassCutoffParameter = 11,
    kLowpassSwitchParameter = 12,
};

// One call whose value is still a double; the group is refused when any does not convert.
struct StictionPendingCall {
    int32_t number;
    double value;
};

// Converts each value with StictionWord, in list order. The first value refused discards the calls
// already built and returns a group with status kServoWordBadValue and no calls, so a group is
// sent whole or not at all.
StictionSendGroup StictionGroup(StictionKind kind, std::initializer_list<StictionPendingCall> calls) {
    StictionSendGroup group;
    for (const StictionPendingCall& c : calls) {
        int32_t word = 0;
        if (!StictionWord(c.value, &word)) return {kServoWordBadValue, {}};
        group.calls.push_back({kind, c.number, word});
    }
    return group;
}

// A switched-off function: its switch word 0 alone.
StictionSendGroup StictionSwitchOff(StictionKind kind, int32_t number) {
    // Status 0 and a single call setting the switch to 0, marked so that a board without the
    // function can be told apart.
    StictionSendGroup group{0, {{kind, number, 0}}};
    group.switchOffOnly = true;
    return group;
}

}  // namespace

// The whole part is range-checked as a double before the cast, because converting an out-of-range
// double to int32_t is undefined. For example, 3e9 gives false.
bool StictionWord(double value, int32_t* word) {
    if (!std::isfinite(value)) return false;
    const double whole = std::trunc(value);
    if (whole < static_cast<double>(std::numeric_limits<int32_t>::min()) ||
        whole > static_cast<double>(std::numeric_limits<int32_t>::max()))
        return false;
    *word = static_cast<int32_t>(whole);
    return true;
}

bool StictionOffsetCount(double volts, bool magnitude, int32_t* count) {
    if (!std::isfinite(volts)) return false;
    // Only an upper cap is applied. For example, 12 V gives 39321.6 and is capped at 32767, while
    // -12 V as a signed count gives -39321.
    const double counts = (magnitude ? std::fabs(volts) : volts) * kServoCountsPerVolt;
    return StictionWord(std::min(counts, static_cast<double>(kStictionMaxCount)), count);
}

std::vector<StictionSendGroup> PlanStictionSend(const StictionShown& shown) {
    std::vector<StictionSendGroup> groups;
    if (shown.compensation != 0) {
        int32_t signedCount = 0, magnitudeCount = 0;
        // Both counts are converted before the group is built, and either failing yields one group
        // carrying the bad-value status.
        if (!StictionOffsetCount(shown.forwardVolts, false, &signedCount) ||
            !StictionOffsetCount(shown.reverseVolts, true, &magnitudeCount)) {
            groups.push_back({kServoWordBadValue, {}});
        } else {
            // The counts go back in as doubles that are already whole, so StictionWord reproduces
            // them exactly. The switch comes last, after the values it uses.
            groups.push_back(StictionGroup(StictionKind::AxisValue,
                                           {{kStictionDeadzoneMaxValue, shown.deadzoneMax},
                                            {kStictionDeadzoneMinValue, shown.deadzoneMin},
                                            {kStictionSignedCountValue, static_cast<double>(signedCount)},
                                            {kStictionMagnitudeCountValue, static_cast<double>(magnitudeCount)},
                                            {kStictionSwitchValue, static_cast<double>(shown.compensation)}}));
        }
    } else {
        groups.push_back(StictionSwitchOff(StictionKind::AxisValue, kStictionSwitchValue));
    }
    // The lowpass switch word is sent after its cutoff.
    if (shown.lowpass != 0)
        groups.push_back(StictionGroup(StictionKind::AdvancedParameter,
                                       {{kLowpassCutoffParameter, shown.lowpassCutoff},
                                        {kLowpassSwitchParameter, static_cast<double>(shown.lowpass)}}));
    else
        groups.push_back(StictionSwitchOff(StictionKind::AdvancedParameter, kLowpassSwitchParameter));
    // The notch switch word is sent after its frequency and bandwidth.
    if (shown.notch != 0)
        groups.push_back(StictionGroup(StictionKind::AdvancedParameter,
                                       {{kNotchFrequencyParameter, shown.notchFrequency},
                                        {kNotchBandwidthParameter, shown.notchBandwidth},
                                        {kNotchSwitchParameter, static_cast<double>(shown.notch)}}));
    else
        groups.push_back(StictionSwitchOff(StictionKind::AdvancedParameter, kNotchSwitchParameter));
    // Always three groups, in the order compensation, lowpass, notch.
    return groups;
}
