// Figures of a recorded step response: settling time, rise time, peak time and maximum
// overshoot, and the stretch of samples that the Step Response page plots with its command
// trace. Pure arithmetic on the samples; the page shows and plots what this returns.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "items/servo_tune_notify.h"  // StepResponseData

struct StepMetrics {
    // Times are the sample period times a sample index, in milliseconds.
    double settlingTime = 0.0;  // the last sample off the final value by more than 2 % of the step (and a count)
    double riseTime = 0.0;      // the last sample inside the 10 % to 90 % band before the step is reached
    double peakTime = 0.0;      // the first sample of the largest magnitude; 0 without overshoot
    double overshoot = 0.0;     // per cent of the step's magnitude; 0 when the step is never exceeded
    // The samples analysed and plotted: up to 20 past the settling sample, all without one.
    int32_t plotCount = 0;
    // The command trace over the plotted samples: the first sample, then the step size.
    std::vector<double> command;
};

// Status of ComputeStepMetrics: 0, or a record that cannot be read.
inline constexpr int32_t kStepMetricsOk = 0;
inline constexpr int32_t kStepMetricsBadRecord = -1;  // negative count, or samples missing

// Measures the samples against the step size (negative steps on magnitudes) at the given
// period. Fewer than three samples leave settling time 0 and plot all of them.
StepMetrics ComputeStepMetrics(std::span<const double> samples, double stepSize, int32_t samplePeriodMs);
// The same for a record; a record whose count is negative, or positive with no samples,
// gives kStepMetricsBadRecord and leaves out untouched.
int32_t ComputeStepMetrics(const StepResponseData& record, StepMetrics& out);
