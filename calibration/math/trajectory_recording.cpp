// The Trajectory page's plot of a recorded jog.
#include "trajectory_recording.h"

#include <algorithm>
#include <cmath>

// Zero samples kept on the plot after the last one that moved.
static constexpr int64_t kTrajectoryTrailingZeros = 5;

// Rpm is chosen only when velocity is plotted, velocityUnits is 0 and countsPerRev is finite and
// nonzero, so the division in TrajectoryPlotValue is defined.
TrajectoryPlotKind TrajectoryPlotKindFor(bool plotPosition, uint32_t velocityUnits, double countsPerRev) {
    TrajectoryPlotKind kind;
    kind.position = plotPosition;
    kind.rpm = !plotPosition && velocityUnits == 0 && std::isfinite(countsPerRev) && countsPerRev != 0.0;
    return kind;
}

double TrajectoryPlotValue(TrajectoryPlotKind kind, int32_t position, int32_t velocity, double countsPerRev) {
    if (kind.position) return position;
    // For example, 4000 counts/s at 2000 counts per revolution gives 120 rpm.
    if (kind.rpm) return static_cast<double>(velocity) * 60.0 / countsPerRev;
    return velocity;
}

uint32_t TrajectoryPlotCaptionId(TrajectoryPlotKind kind) {
    if (kind.position) return kTrajectoryCaptionPosition;
    return kind.rpm ? kTrajectoryCaptionRpm : kTrajectoryCaptionCountsPerSecond;
}

int32_t TrajectoryPlotLength(std::span<const double> samples) {
    const auto n = static_cast<int64_t>(samples.size());
    // Scans backward from the second-to-last sample down to index 1 for the last nonzero sample at
    // k, then keeps k + 5 samples, capped at n. For example, n = 100 and k = 40 give 45. If there
    // is no such sample, all n are kept.
    for (int64_t k = n - 2; k >= 1; --k)
        if (samples[k] != 0.0) return static_cast<int32_t>(std::min(k + kTrajectoryTrailingZeros, n));
    return static_cast<int32_t>(n);
}
