/*
 * Checks how the fields shown for stiction compensation, the low-pass filter and the notch filter
 * become board writes. PlanStictionSend always yields three groups in a fixed order: compensation
 * as axis values 1031 to 1034 followed by its switch 1030, then low-pass as parameters 11 and 12,
 * then notch as parameters 8, 9 and 10. StictionWord and StictionOffsetCount turn each shown value
 * into the 32-bit word that is written. A group holding a value that cannot be written is refused
 * as a whole, and the groups around it still stand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "math/stiction_words.h"

namespace {

using Kind = StictionBoardCall::Kind;

// Builders for the expected calls, so each table row reads as kind, number and value.
StictionBoardCall AxisValue(int32_t number, int32_t value) { return {Kind::AxisValue, number, value}; }
StictionBoardCall Parameter(int32_t number, int32_t value) { return {Kind::AdvancedParameter, number, value}; }

// Each group's calls, with a refused group as one status entry.
struct StictionGroupSeen {
    // Zero for a group that is sent, or the error it was refused with, in which case calls stays
    // empty.
    int32_t status;
    std::vector<StictionBoardCall> calls;
    // The defaulted comparison lets EXPECT_EQ compare whole plans and print where they differ.
    bool operator==(const StictionGroupSeen&) const = default;
};
// Flattens the planned groups into status and calls, so switchOffOnly does not take part in the
// comparisons that use this.
std::vector<StictionGroupSeen> Seen(const StictionShown& shown) {
    std::vector<StictionGroupSeen> seen;
    for (const StictionSendGroup& g : PlanStictionSend(shown)) seen.push_back({g.status, g.calls});
    return seen;
}

// Switches only compensation on, so the filter groups keep their default off values.
StictionShown CompensationOn(double forward, double reverse, double max, double min) {
    StictionShown s;
    s.compensation = 1;
    s.forwardVolts = forward;
    s.reverseVolts = reverse;
    s.deadzoneMax = max;
    s.deadzoneMin = min;
    return s;
}

// Expected form of a switched-off filter group: its switch parameter written as 0 and nothing
// else.
const StictionGroupSeen kLowpassOff{0, {Parameter(12, 0)}};
const StictionGroupSeen kNotchOff{0, {Parameter(10, 0)}};

// Deadzone 10.9 truncates to 10 for 1031. Forward 2 V becomes the signed count 6553 for 1033, and
// reverse -1 V becomes the magnitude 3276 for 1034. The switch 1030 comes last, after its values.
TEST(StictionPlan, SendsTheForwardVoltageAsTheSignedCountAndTheReversesMagnitudeThenTheSwitch) {
    EXPECT_EQ(Seen(CompensationOn(2, -1, 10.9, 3)),
              (std::vector<StictionGroupSeen>{
                  {0, {AxisValue(1031, 10), AxisValue(1032, 3), AxisValue(1033, 6553), AxisValue(1034, 3276),
                       AxisValue(1030, 1)}},
                  kLowpassOff,
                  kNotchOff}));
}

TEST(StictionPlan, SwitchedOffGroupsSendTheirSwitchAsZeroAndFiltersFollowInOrder) {
    StictionShown s;
    s.lowpass = 1;
    // The cutoff 250.7 and bandwidth 30.2 below truncate to 250 and 30, as every word does.
    s.lowpassCutoff = 250.7;
    s.notch = 1;
    s.notchFrequency = 120;
    s.notchBandwidth = 30.2;
    EXPECT_EQ(Seen(s), (std::vector<StictionGroupSeen>{
                           {0, {AxisValue(1030, 0)}},
                           {0, {Parameter(11, 250), Parameter(12, 1)}},
                           {0, {Parameter(8, 120), Parameter(9, 30), Parameter(10, 1)}}}));
    // Everything off: each group sends only its switch as 0.
    EXPECT_EQ(Seen(StictionShown{}),
              (std::vector<StictionGroupSeen>{{0, {AxisValue(1030, 0)}}, kLowpassOff, kNotchOff}));
    // Only the groups that switch a function off say so.
    std::vector<bool> offOnly;
    // Compensation is off here and both filters are on, so only the first group is flagged.
    for (const StictionSendGroup& g : PlanStictionSend(s)) offOnly.push_back(g.switchOffOnly);
    EXPECT_EQ(offOnly, (std::vector<bool>{true, false, false}));
}

struct StictionCountCase {
    double volts;
    int32_t signedCount, magnitudeCount;
};

// Saturation is one-sided for signed counts. -12 V stays at -39321, while both forms cap +12 V at
// 32767. The magnitude form also caps -12 V, at 32767.
TEST(StictionPlan, OffsetCountsSaturateAbove32767AndKeepNegativeSignedCounts) {
    const StictionCountCase cases[] = {
        {12, 32767, 32767}, {-12, -39321, 32767}, {-2, -6553, 6553}, {2, 6553, 6553}, {0, 0, 0}, {10, 32767, 32767},
    };
    for (const StictionCountCase& c : cases) {
        // The outputs start at 7, so a call that leaves them unwritten is caught.
        int32_t s = 7, m = 7;
        ASSERT_TRUE(StictionOffsetCount(c.volts, false, &s)) << c.volts;
        ASSERT_TRUE(StictionOffsetCount(c.volts, true, &m)) << c.volts;
        EXPECT_EQ(s, c.signedCount) << c.volts;
        EXPECT_EQ(m, c.magnitudeCount) << c.volts;
    }
}

// Truncation comes before the range check, so 2147483647.9 fits as 2147483647. A value just past
// either end of the int32 range fails, and so does any infinity or NaN.
TEST(StictionPlan, WordsTruncateTowardZeroAndRefuseWhatIsNotAFinite32BitValue) {
    struct Case {
        double value;
        bool fits;
        int32_t word;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {10.9, true, 10},          {-10.9, true, -10},        {2147483647.9, true, 2147483647},
        {-2147483648.9, true, std::numeric_limits<int32_t>::min()}, {2147483648.0, false, 0},
        {-2147483649.0, false, 0}, {inf, false, 0},           {-inf, false, 0},
        {std::nan(""), false, 0},
    };
    for (const Case& c : cases) {
        int32_t word = 7;
        EXPECT_EQ(StictionWord(c.value, &word), c.fits) << c.value;
        // A refused value must leave the output at its starting 7.
        EXPECT_EQ(word, c.fits ? c.word : 7) << c.value << ": a refused value leaves the word";
    }
}

TEST(StictionPlan, AGroupWithAValueItCannotSendIsRefusedWholeAndTheOthersStand) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string name;
        StictionShown shown;
        std::vector<int32_t> statuses;  // per group
    };
    StictionShown notchBad;
    notchBad.notch = 1;
    notchBad.notchFrequency = 100;
    notchBad.notchBandwidth = std::nan("");
    StictionShown lowpassBad;
    lowpassBad.lowpass = 1;
    lowpassBad.lowpassCutoff = 1e12;
    const Case cases[] = {
        {"deadzone not finite", CompensationOn(1, 1, inf, 0), {kServoWordBadValue, 0, 0}},
        {"deadzone beyond 32 bits", CompensationOn(1, 1, 0, -3e9), {kServoWordBadValue, 0, 0}},
        {"forward voltage not finite", CompensationOn(std::nan(""), 1, 0, 0), {kServoWordBadValue, 0, 0}},
        {"reverse voltage not finite", CompensationOn(1, -inf, 0, 0), {kServoWordBadValue, 0, 0}},
        {"forward voltage far below", CompensationOn(-1e7, 1, 0, 0), {kServoWordBadValue, 0, 0}},
        {"lowpass cutoff beyond 32 bits", lowpassBad, {0, kServoWordBadValue, 0}},
        {"notch bandwidth not finite", notchBad, {0, 0, kServoWordBadValue}},
    };
    for (const Case& c : cases) {
        const std::vector<StictionSendGroup> groups = PlanStictionSend(c.shown);
        ASSERT_EQ(groups.size(), c.statuses.size()) << c.name;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            EXPECT_EQ(groups[g].status, c.statuses[g]) << c.name << " group " << g;
            // A status and its calls go together: a group has calls exactly when its status is 0.
            EXPECT_EQ(groups[g].calls.empty(), groups[g].status != 0) << c.name << " group " << g;
        }
    }
    // A switched-off group's values are never looked at.
    StictionShown off;
    off.deadzoneMax = inf;
    off.notchBandwidth = std::nan("");
    for (const StictionSendGroup& g : PlanStictionSend(off)) EXPECT_EQ(g.status, 0);
}

}  // namespace
