/*
 * Turns gains and torque offsets into board words by truncating toward zero and clamping into the
 * word's range. A value that is not finite is refused with kServoWordBadValue before any output is
 * written. servo_word_in_range serves both gain and offset conversion. servo_period_of derives the
 * servo period from the stored loop setting and feeds both GainRateRatio and ServoTimingOf, so the
 * two agree on when the period is 0. ServoLawOf copies six gains into the tuning law unchanged.
 */
#include "servo_tune_words.h"

#include <cmath>

namespace {

// Truncates toward zero and holds the result in [low, high]; false for a value that is not
// finite.
bool servo_word_in_range(double value, double low, double high, double* out) {
    if (!std::isfinite(value)) return false;
    // Truncating before clamping turns 65535.9 into 65535, and -0.7 into -0, which clamps to 0.
    const double whole = std::trunc(value);
    *out = whole < low ? low : whole > high ? high : whole;
    return true;
}

}  // namespace

int32_t ServoGainWord(double gain, uint16_t* word) {
    double held = 0;
    // For example, 70000 is sent as 65535 and -3 as 0.
    if (!servo_word_in_range(gain, 0.0, 65535.0, &held)) return kServoWordBadValue;
    *word = static_cast<uint16_t>(held);
    return 0;
}

int32_t ServoOffsetWord(double offset, bool volts, int16_t* word) {
    double held = 0;
    // For example, 2.5 V gives 8192 counts, while 12 V gives 39321.6, which clamps to 32767.
    if (!servo_word_in_range(volts ? offset * kServoCountsPerVolt : offset, -32768.0, 32767.0, &held))
        return kServoWordBadValue;
    *word = static_cast<int16_t>(held);
    return 0;
}

int32_t ServoGainWordsOf(const ServoTuneGains& gains, ServoGainWords* words) {
    const double inBoardOrder[8] = {gains.proportionalGain,         gains.integralGain,
                                    gains.integrationLimit,         gains.derivativeGain,
                                    gains.derivativeSamplingPeriod, gains.velocityGain,
                                    gains.accelerationFeedforwardGain, gains.velocityFeedforwardGain};
    // Conversion fills a local array so that a failure partway through leaves *words as it was.
    ServoGainWords converted{};
    for (std::size_t i = 0; i < converted.size(); ++i)
        if (const int32_t status = ServoGainWord(inBoardOrder[i], &converted[i]); status != 0) return status;
    *words = converted;
    return 0;
}

namespace {

constexpr double kServoTickSeconds = 62.5e-6, kServoRatioSeconds = 0.005;

// The servo period the stored loop update period gives, in seconds; 0 when it gives none.
double servo_period_of(double loopSetting, uint32_t enabledAxes, int32_t boardFamilyFlag) {
    // Written as !(loopSetting >= 0.0) so that NaN is refused along with negative values.
    if (enabledAxes == 0 || boardFamilyFlag != 0 || !(loopSetting >= 0.0) || !std::isfinite(loopSetting)) return 0.0;
    const double whole = std::trunc(loopSetting);
    // For example, p = 3 gives 4 ticks (250 us), and p = 10 gives 8 × 4 = 32 ticks (2 ms).
    return (whole >= 8.0 ? 8.0 * (whole - 6.0) : whole + 1.0) * kServoTickSeconds;
}

}  // namespace

double GainRateRatio(double loopSetting, uint32_t enabledAxes, int32_t boardFamilyFlag) {
    const double period = servo_period_of(loopSetting, enabledAxes, boardFamilyFlag);
    // For example, 2 axes with a 250 us period give 0.01 / 0.00025 = 40.
    return period > 0.0 ? kServoRatioSeconds * enabledAxes / period : 0.0;
}

ServoTiming ServoTimingOf(double loopSetting, uint32_t enabledAxes, int32_t boardFamilyFlag) {
    const double period = servo_period_of(loopSetting, enabledAxes, boardFamilyFlag);
    // A zero period yields a value-initialised ServoTiming, so both of its values are 0.
    if (!(period > 0.0)) return {};
    return {period, kServoRatioSeconds * enabledAxes};
}

ServoLaw ServoLawOf(const ServoTuneGains& gains) {
    ServoLaw law;
    law.kp = gains.proportionalGain;
    law.ki = gains.integralGain;
    law.ilim = gains.integrationLimit;
    law.kd = gains.derivativeGain;
    law.td = gains.derivativeSamplingPeriod;
    law.kv = gains.velocityGain;
    return law;
}
