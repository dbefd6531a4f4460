// The board words the auto-tune run forms from a proposal, as the tuning tests take them:
// the integral divided and the derivative multiplied by the gain-rate ratio, each truncated
// to a whole word; Ilim 1000; none without a proportional word.
#pragma once

#include <cmath>

#include "tuning/servo_loop.h"

inline RealizeServoGains TruncatedWords(const ServoTiming& timing) {
    return [timing](const PidGains& p, ServoLaw& words) {
        const double r = timing.GainRateRatio();
        words = ServoLaw{};
        words.kp = std::trunc(p.proportionalGain);
        words.ki = std::trunc(p.integralGain / r);
        words.kd = std::trunc(p.derivativeGain * r);
        words.td = p.derivativeSamplingPeriod;
        words.ilim = 1000;
        return words.kp >= 1.0;
    };
}
