// Step-response figures.
#include "step_metrics.h"

#include <algorithm>
#include <cmath>

// Samples kept on the plot past the last one outside the settling band.
static constexpr int32_t kStepMetricsSettledTail = 20;
// The settling band around the final value: this share of the step, at least this many counts.
static constexpr double kStepMetricsSettledShare = 0.02;
static constexpr double kStepMetricsSettledCounts = 1.0;
static constexpr double kStepMetricsRiseFrom = 0.1, kStepMetricsRiseTo = 0.9;

namespace {

// Where, in samples, the excursion e (rising from e[k] < level) first reaches level: the
// straight line between the samples around it; negative when it never does.
double StepFirstReach(std::span<const double> excursion, int64_t count, double level) {
    for (int64_t k = 0; k < count; ++k) {
        if (!(excursion[k] >= level)) continue;
        if (k == 0) return 0.0;
        const double before = excursion[k - 1];
        if (!std::isfinite(before)) return static_cast<double>(k);
        return static_cast<double>(k - 1) + (level - before) / (excursion[k] - before);
    }
    return -1.0;
}

}  // namespace

StepMetrics ComputeStepMetrics(std::span<const double> samples, double stepSize, int32_t samplePeriodMs,
                               double stepAtMs) {
    StepMetrics r;
    const auto n = static_cast<int64_t>(samples.size());
    const double p = samplePeriodMs;
    const double start = n > 0 ? samples[0] : 0.0;
    const double step = std::fabs(stepSize);
    const double sign = stepSize < 0.0 ? -1.0 : 1.0;
    // The position in the step's direction (the step is the commanded position, from 0).
    std::vector<double> excursion(static_cast<std::size_t>(n));
    for (int64_t k = 0; k < n; ++k) excursion[static_cast<std::size_t>(k)] = samples[k] * sign;

    if (std::isfinite(stepAtMs) && stepAtMs >= 0.0) {
        r.stepAt = stepAtMs;
    } else {
        int64_t moved = 0;
        while (moved < n && !(std::fabs(samples[moved] - start) >= 1.0)) ++moved;
        r.stepAt = moved < n ? p * static_cast<double>(std::max<int64_t>(moved - 1, 0)) : 0.0;
    }

    // Settling: the response enters the band around its final value (2 % of the step, at
    // least a count, so that an axis that dithers by a count at rest is settled) for good
    // after the last sample outside it. A record that ends within the band of the commanded
    // position is measured against that position, where the axis comes to rest: its last
    // sample, taken while the axis still closed on it, would let settling be read early. One
    // that ends further off (a loop that leaves a standing error) is measured against its end.
    const double band = std::max(kStepMetricsSettledCounts, kStepMetricsSettledShare * step);
    int64_t m = n;
    if (n >= 3) {
        const double last = samples[n - 1];
        const double final = std::fabs(last - stepSize) <= band ? stepSize : last;
        for (int64_t k = n - 2; k >= 1; --k) {
            const double off = std::fabs(samples[k] - final);
            if (off <= band) continue;  // a sample that is no number is not settled
            const double next = std::fabs(samples[k + 1] - final);
            double enter = static_cast<double>(k) + (off - band) / std::max(off - next, 1e-12);
            if (!std::isfinite(enter) || enter > static_cast<double>(k + 1)) enter = static_cast<double>(k + 1);
            r.settlingTime = std::max(0.0, p * enter - r.stepAt);
            m = std::min(k + kStepMetricsSettledTail, n);
            break;
        }
    }
    r.plotCount = static_cast<int32_t>(m);

    const std::span<const double> analysed(excursion.data(), static_cast<std::size_t>(m));
    const double from = StepFirstReach(analysed, m, kStepMetricsRiseFrom * step);
    const double to = StepFirstReach(analysed, m, kStepMetricsRiseTo * step);
    if (step > 0.0 && from >= 0.0 && to >= from) r.riseTime = p * (to - from);

    double peak = 0.0;
    int64_t peakAt = 0;
    for (int64_t k = 0; k < m; ++k)
        if (excursion[static_cast<std::size_t>(k)] > peak) {
            peak = excursion[static_cast<std::size_t>(k)];
            peakAt = k;
        }
    if (step > 0.0 && peak > step) {
        r.overshoot = (peak - step) * 100.0 / step;
        r.peakTime = std::max(0.0, p * static_cast<double>(peakAt) - r.stepAt);
    }

    if (m > 0) {
        const double end = p * static_cast<double>(m - 1);
        const double at = std::min(r.stepAt, end);
        r.commandTime = {0.0, at, at, end};
        r.command = {start, start, stepSize, stepSize};
    }
    return r;
}

int32_t ComputeStepMetrics(const StepResponseData& record, StepMetrics& out) {
    if (record.sampleCount < 0 || (record.sampleCount > 0 && !record.samples)) return kStepMetricsBadRecord;
    out = ComputeStepMetrics(std::span<const double>(record.samples, static_cast<std::size_t>(record.sampleCount)),
                             record.stepSize, record.samplePeriodMs, record.stepAtMs);
    return kStepMetricsOk;
}
