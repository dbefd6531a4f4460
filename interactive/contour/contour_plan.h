// Planning of the contoured two-axis move: the clicked points become a smooth path (natural
// cubic splines in the point index), the path a jerk-limited seven-phase velocity profile,
// and the profile a list of integer axis positions every 10 ms that the 2-D Position Plot
// page streams into a board buffer. Everything here is arithmetic on doubles; lengths are
// in counts (or steps), times in seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The answer of a plan for which no profile fits; the page then shows kContourProfileMessage.
inline constexpr int32_t kContourProfileError = -777;
inline constexpr const char* kContourProfileMessage =
    "Error calculating trajectory profile for the move. Please try different values of velocity, acceleration and "
    "deceleration";

inline constexpr double kContourSampleSeconds = 0.01;  // one buffer entry pair per 10 ms
inline constexpr double kContourFineSeconds = 0.001;   // the profile is integrated per millisecond
inline constexpr uint32_t kContourSamplesPerPoint = 5000;
inline constexpr uint32_t kContourPreviewSamples = 50;  // preview samples per segment between points
// Largest fine profile: 10^7 milliseconds, about 2.8 hours of motion.
inline constexpr uint64_t kContourMaxFineSamples = 10000000;
// Buffer streaming: the first write fills at most this many entries; later writes wait for
// room for at least kContourRefillRoom entries.
inline constexpr uint32_t kContourFirstWrite = 1000;
inline constexpr uint32_t kContourRefillRoom = 300;

struct ContourPoint {
    double x = 0.0;
    double y = 0.0;
};

// Path velocity, acceleration, deceleration (counts/s, /s^2) and jerk (counts/s^3).
struct ScurveLimits {
    double velocity = 2000.0;
    double acceleration = 10000.0;
    double deceleration = 10000.0;
    double jerk = 100000.0;
};

// The page's trajectory values from which the limits are derived.
struct TrajectoryValues {
    double velocity = 0.0;      // counts/s, or rpm in revolution units
    double acceleration = 0.0;  // counts/s^2, or revolutions/s^2 in revolution units
    bool revolutionUnits = false;
    double countsPerRevolution = 0.0;
    double loopRateCode = 0.0;  // the control loop runs every (code + 1) x 62.5 us
    double scurveTime = 0.0;    // in control-loop periods
};

// V and A from the trajectory values (D = A: both ramps use the acceleration) and
// J = A / (S-curve time in seconds).
ScurveLimits UpdateProfileLimits(const TrajectoryValues& values);

// The clicked point at a graph position: both coordinates truncated to whole counts; none
// for a position that is not finite or whose whole part lies outside 32 bits.
std::optional<ContourPoint> ContourPointFromClick(double x, double y);

// The preview curve through the points: kContourPreviewSamples per segment from each point
// to the next (both ends included), 50 x (n - 1) samples. Empty for fewer than two points.
// 0, or the toolkit's status when the splines fail.
int32_t ContourPreview(std::span<const ContourPoint> points, std::vector<ContourPoint>& curve);

// The path sampled for the move: kContourSamplesPerPoint x n samples of the splines over the
// parameter range 0 to 1 (the points at k / (n - 1)). kMathTooFewValues for fewer than two
// points, kMathNoMemory when the arrays cannot be had, or the spline's status.
int32_t SampleContourPath(std::span<const ContourPoint> points, std::vector<double>& xs, std::vector<double>& ys);

struct ScurveProfile {
    double phaseEnd[7] = {};        // t1 .. t7, seconds
    std::vector<double> distance;   // distance along the path every 10 ms, the first at 0
};

// The seven-phase profile along a path of the given length. The limits are adjusted to what
// fits (a velocity that cannot be reached is cut, an acceleration above what the jerk
// reaches within the velocity is lowered) and written back on success only.
// kContourProfileError unless the length, the adjusted limits and every phase end are
// finite and positive and in order, the fine profile has 2 to kContourMaxFineSamples
// samples and its arrays can be had.
int32_t ComputeScurveProfile(double length, ScurveLimits& limits, ScurveProfile& profile);

struct ContourPlan {
    double length = 0.0;
    ScurveProfile profile;
    std::vector<double> x, y;     // path position at each profile sample
    std::vector<int32_t> buffer;  // X, Y per sample: ceil(position) - ceil(first position)
    int32_t startX = 0, startY = 0;  // ceil of the first position, where the axes are set
};

// Arc length of the sampled path, its profile, the position at each profile sample and the
// buffer entries. kContourProfileError when no profile fits (see ComputeScurveProfile), the
// samples are fewer than two or the X and Y counts differ, or a start position or an entry
// lies outside 32 bits; plan is written only on success.
int32_t BuildContourPath(std::span<const double> xs, std::span<const double> ys, ScurveLimits& limits,
                         ContourPlan& plan);

// Sampling, path and profile for the clicked points: SampleContourPath's status, or
// BuildContourPath's.
int32_t PlanContour(std::span<const ContourPoint> points, ScurveLimits& limits, ContourPlan& plan);

// Entries of the first buffer write, and of a later one given what was written and the room
// the board reports (0 while the room is below kContourRefillRoom or all is written).
uint32_t ContourFirstWrite(uint32_t total);
uint32_t ContourRefill(uint32_t total, uint32_t written, uint32_t room);
