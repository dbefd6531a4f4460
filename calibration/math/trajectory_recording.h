// What the Trajectory page makes of a recorded jog: the value it plots for each sample the
// board recorded (a position, or a velocity in counts/s or revolutions per minute) and how
// much of the recording it plots. Pure arithmetic; the page plots what this returns.
#pragma once

#include <cstdint>
#include <span>

// What the recording's samples become.
struct TrajectoryPlotKind {
    bool position = false;  // positions in counts
    bool rpm = false;       // velocities in revolutions per minute, else counts/s
};

// The plot of a recording: positions when `plotPosition`, else velocities in revolutions per
// minute when the velocity unit is 0 (revolutions) and the counts per revolution are known
// (finite and not 0), else in counts/s, so that an axis without counts per revolution plots
// counts/s rather than infinities.
TrajectoryPlotKind TrajectoryPlotKindFor(bool plotPosition, uint32_t velocityUnits, double countsPerRev);

// One sample of the board (position in counts, velocity in counts/s) as the plot shows it;
// revolutions per minute are formed in doubles, so no velocity overflows.
double TrajectoryPlotValue(TrajectoryPlotKind kind, int32_t position, int32_t velocity, double countsPerRev);

// The string of the graph's vertical caption for the plot kind: "Position (counts)",
// "Velocity (rpm)" or "Velocity (counts/sec)".
uint32_t TrajectoryPlotCaptionId(TrajectoryPlotKind kind);
inline constexpr uint32_t kTrajectoryCaptionPosition = 67;
inline constexpr uint32_t kTrajectoryCaptionCountsPerSecond = 40;
inline constexpr uint32_t kTrajectoryCaptionRpm = 41;

// How many leading samples are plotted: up to five past the last non-zero sample before the
// final one (searched from the next-to-last down to the second), all of them when none is.
int32_t TrajectoryPlotLength(std::span<const double> samples);
