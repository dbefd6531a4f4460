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
    double binaryLimits[4];
    double voltLimits[4];
    double primaryOffset;
    double secondaryOffset;
    int32_t unitsAreVolts;
    int32_t answered;
};
