// SEAM until the Servo Tune notification header lands: the records the test moves use.
#pragma once

#include <cstdint>

struct ServoTuneGains {
    double proportionalGain;
    double integralGain;
    double derivativeGain;
    double derivativeSamplingPeriod;
    double accelerationFeedforwardGain;
    double velocityFeedforwardGain;
    double integrationLimit;
    double velocityGain;
    uint8_t answered;
};

struct TorqueOffsetInfo {
    double binaryPrimaryMinimum, binaryPrimaryMaximum, binarySecondaryMinimum, binarySecondaryMaximum;
    double voltsPrimaryMinimum, voltsPrimaryMaximum, voltsSecondaryMinimum, voltsSecondaryMaximum;
    double primaryOffset;
    double secondaryOffset;
    int32_t unitsAreVolts;
    int32_t answered;
};
