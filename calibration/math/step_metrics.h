// Figures of a recorded step response: settling time, rise time, peak time and maximum
// overshoot, counted from when the board's loop took the step, and the stretch of samples
// that the Step Response page plots with its command trace. Pure arithmetic on the samples;
// the page shows and plots what this returns.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "items/servo_tune_notify.h"  // StepResponseData

struct StepMetrics {
    // Times in milliseconds, read between samples by straight lines.
    double stepAt = 0.0;        // the step, from the first sample
    double settlingTime = 0.0;  // from the step until the response stays within 2 % of the step (and a count) of its final value
    double riseTime = 0.0;      // from 10 % to 90 % of the step, each where the response first reaches it
    double peakTime = 0.0;      // from the step to the sample of the largest excursion; 0 without overshoot
    double overshoot = 0.0;     // per cent of the step's magnitude; 0 when the step is never exceeded
    // The samples analysed and plotted: up to 20 past the last one outside the settling band,
    // all without one.
    int32_t plotCount = 0;
    // The command as it was: the first sample's value up to the step, the step size from
    // then to the last sample plotted (points of time in ms and position).
    std::vector<double> commandTime, command;
};

// Status of ComputeStepMetrics: 0, or a record that cannot be read.
inline constexpr int32_t kStepMetricsOk = 0;
inline constexpr int32_t kStepMetricsBadRecord = -1;  // negative count, or samples missing

// Measures the samples (one every samplePeriodMs, positions from where the step began, 0)
// against the step size, negative steps on magnitudes, from the step's time stepAtMs (from
// the first sample). A step time that is not
// known (negative or not finite) is taken as the sample before the response first moved a
// count. Fewer than three samples leave settling time 0 and plot all of them.
StepMetrics ComputeStepMetrics(std::span<const double> samples, double stepSize, int32_t samplePeriodMs,
                               double stepAtMs);
// The same for a record; a record whose count is negative, or positive with no samples,
// gives kStepMetricsBadRecord and leaves out untouched.
int32_t ComputeStepMetrics(const StepResponseData& record, StepMetrics& out);
