// The board words of gains and torque offsets: truncated toward zero, held in the word's
// range at both ends, and a value that is not finite refused without touching the output.
#include <gtest/gtest.h>

#include <limits>

#include "math/servo_tune_words.h"

namespace {

constexpr double kServoInf = std::numeric_limits<double>::infinity();
constexpr double kServoNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ServoTuneWords, GainsTruncateTowardZeroAndSaturateToTheWord) {
    const struct {
        double gain;
        uint16_t word;
    } cases[] = {
        {40000.7, 40000}, {2.9, 2}, {0.0, 0}, {65535.0, 65535}, {65535.9, 65535},
        {70000.0, 65535}, {1e300, 65535}, {-0.9, 0}, {-5.0, 0}, {-1e300, 0},
    };
    for (const auto& c : cases) {
        uint16_t word = 7;
        EXPECT_EQ(ServoGainWord(c.gain, &word), 0) << c.gain;
        EXPECT_EQ(word, c.word) << c.gain;
    }
}

TEST(ServoTuneWords, OffsetsInVoltsOrOutputUnitsAreClampedAtBothEnds) {
    const struct {
        double offset;
        bool volts;
        int16_t word;
    } cases[] = {
        {0.5, true, 1638},        {-0.5, true, -1638},       {10.5, true, 32767},
        {-10.5, true, -32768},    {10.0, true, 32767},       {-10.0, true, -32768},
        {100.9, false, 100},      {-100.9, false, -100},     {40000.0, false, 32767},
        {-40000.0, false, -32768}, {-32768.0, false, -32768}, {0.0, true, 0},
    };
    for (const auto& c : cases) {
        int16_t word = 7;
        EXPECT_EQ(ServoOffsetWord(c.offset, c.volts, &word), 0) << c.offset;
        EXPECT_EQ(word, c.word) << c.offset << (c.volts ? " V" : "");
    }
}

TEST(ServoTuneWords, AValueThatIsNotFiniteIsRefusedAndLeavesTheWordAlone) {
    for (double bad : {kServoNaN, kServoInf, -kServoInf}) {
        uint16_t gain = 7;
        EXPECT_EQ(ServoGainWord(bad, &gain), kServoWordBadValue);
        EXPECT_EQ(gain, 7);
        for (bool volts : {true, false}) {
            int16_t offset = 7;
            EXPECT_EQ(ServoOffsetWord(bad, volts, &offset), kServoWordBadValue);
            EXPECT_EQ(offset, 7);
        }
    }
    EXPECT_EQ(kServoWordBadValue, -70078);
}

TEST(ServoTuneWords, TheEightGainsGoInTheBoardsOrderOrNotAtAll) {
    // Record order: Kp, Ki, Kd, Td, Aff, Vff, Ilim, Kv.
    ServoTuneGains gains{1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 0};
    ServoGainWords words{};
    ASSERT_EQ(ServoGainWordsOf(gains, &words), 0);
    // Board order: Kp, Ki, Ilim, Kd, Td, Kv, Aff, Vff.
    EXPECT_EQ(words, (ServoGainWords{1, 2, 7, 3, 4, 8, 5, 6}));
    const ServoGainWords before = words;
    gains.velocityFeedforwardGain = kServoNaN;  // the last one the board takes
    gains.proportionalGain = 99;
    EXPECT_EQ(ServoGainWordsOf(gains, &words), kServoWordBadValue);
    EXPECT_EQ(words, before);
}

}  // namespace
