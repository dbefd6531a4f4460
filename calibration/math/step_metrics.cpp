// Step-response figures.
#include "step_metrics.h"

#include <algorithm>
#include <cmath>

// Samples kept on the plot past the last one outside the settling band.
static constexpr int32_t kStepMetricsSettledTail = 20;
// The settling band around the final value: this share of the step, at least this many counts.
static constexpr double kStepMetricsSettledShare = 0.02;
static constexpr double kStepMetricsSettledCounts = 1.0;

StepMetrics ComputeStepMetrics(std::span<const double> samples, double stepSize, int32_t samplePeriodMs) {
    StepMetrics r;
    const auto n = static_cast<int64_t>(samples.size());
    const double p = samplePeriodMs;

    // Settling: the last sample (before the final one, after the first) outside the band
    // around the final value: 2 % of the step, and at least a count, so that an axis that
    // dithers by a count at rest is settled.
    const double band = std::max(kStepMetricsSettledCounts, kStepMetricsSettledShare * std::fabs(stepSize));
    int64_t m = n;
    for (int64_t k = n - 2; k >= 1; --k) {
        if (!(std::fabs(samples[k] - samples[n - 1]) <= band)) {  // a sample that is no number is not settled
            r.settlingTime = p * static_cast<double>(k);
            m = std::min(k + kStepMetricsSettledTail, n);
            break;
        }
    }
    r.plotCount = static_cast<int32_t>(m);

    r.command.assign(m, stepSize);
    if (m > 0) r.command[0] = samples[0];

    const double step = std::fabs(stepSize);
    const double low = std::fabs(0.1 * stepSize);
    const double high = std::fabs(0.9 * stepSize);
    double peak = 0.0;
    bool reached = false;
    for (int64_t i = 0; i < m; ++i) {
        const double a = std::fabs(samples[i]);
        const double t = p * static_cast<double>(i);
        if (a >= low && a <= high && !reached) r.riseTime = t;
        if (a > peak) {
            peak = a;
            r.peakTime = t;
        }
        if (a >= step) reached = true;
    }
    if (peak > step) {
        r.overshoot = step > 0.0 ? (peak - step) * 100.0 / step : 0.0;
    } else {
        r.peakTime = 0.0;
    }
    return r;
}

int32_t ComputeStepMetrics(const StepResponseData& record, StepMetrics& out) {
    if (record.sampleCount < 0 || (record.sampleCount > 0 && !record.samples)) return kStepMetricsBadRecord;
    out = ComputeStepMetrics(std::span<const double>(record.samples, static_cast<std::size_t>(record.sampleCount)),
                             record.stepSize, record.samplePeriodMs);
    return kStepMetricsOk;
}
