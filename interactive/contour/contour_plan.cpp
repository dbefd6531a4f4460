// Path, profile and buffer entries of the contoured two-axis move.
#include "contour_plan.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "interactive_math.h"

namespace {

// Margin under which ComputeScurveProfile treats a difference as not positive and cuts a limit.
constexpr double kContourTolerance = 1e-6;
// One control-loop period in seconds (62.5 us); UpdateProfileLimits multiplies it by loopRateCode
// + 1.
constexpr double kLoopPeriodSeconds = 6.25e-5;

// Natural ends for both splines: a slope far above anything a path has.
double NaturalEndSlope() { return std::pow(10.0, 30); }

// NaN, infinities, zero and negatives all fail, so one test covers the length, every limit and
// every phase end.
bool PositiveFinite(double v) { return std::isfinite(v) && v > 0.0; }

// NaN fails both comparisons and so never fits; both bounds are inclusive and exactly
// representable as doubles.
bool FitsInt32(double v) {
    return v >= static_cast<double>(std::numeric_limits<int32_t>::min()) &&
           v <= static_cast<double>(std::numeric_limits<int32_t>::max());
}

// Natural splines X(t) and Y(t) through the points at the parameters t, evaluated at every
// value of `at`.
int32_t EvaluatePathSplines(std::span<const ContourPoint> points, std::span<const double> t,
                            std::span<const double> at, std::span<double> xs, std::span<double> ys) {
    // Both callers pass at least two points, so the splines always have an interval.
    const auto n = static_cast<uint32_t>(points.size());
    std::vector<double> px(n), py(n), x2(n), y2(n);
    for (uint32_t k = 0; k < n; ++k) {
        px[k] = points[k].x;
        py[k] = points[k].y;
    }
    // X and Y are splined separately against the same parameter t, with the same very large end
    // slope on both ends of both splines.
    CInteractiveMath math;
    const double slope = NaturalEndSlope();
    int32_t status = math.SplineSecondDerivatives(t, px, n, slope, slope, x2);
    if (status == kMathOk) status = math.SplineSecondDerivatives(t, py, n, slope, slope, y2);
    // The loop stops at the first failing status; xs and ys must hold at least at.size() values,
    // and entries past a failure stay as they were.
    for (std::size_t i = 0; status == kMathOk && i < at.size(); ++i) {
        status = math.SplineValue(t, px, x2, n, at[i], xs[i]);
        if (status == kMathOk) status = math.SplineValue(t, py, y2, n, at[i], ys[i]);
    }
    return status;
}

// Distance along the path at time t of the seven-phase profile ending at t7 = end[6].
double ScurveDistance(double t, const double (&end)[7], double length, double v, double a, double d, double j) {
    // Phase 1 assumes end[0] = a / j: the jerk raises the acceleration from zero, so s = j t^3 /
    // 6.
    if (t <= end[0]) return j * t * t * t / 6.0;
    // Phase 2 is constant acceleration; its constant is where phase 1 ends, a^3 / (6 j^2).
    if (t <= end[1]) {
        const double u = t - end[0];
        return a * a * a / (6.0 * j * j) + a * a * u / (2.0 * j) + a * u * u / 2.0;
    }
    // Phase 3 lowers the acceleration to zero and reaches v at end[2].
    if (t <= end[2]) {
        const double u = t - end[1];
        return (a * a * a * a / 6.0 - a * a * j * v / 2.0 + j * j * v * v / 2.0) / (j * j * a) +
               u * (j * v - a * a / 2.0) / j + a * u * u / 2.0 - j * u * u * u / 6.0;
    }
    // Phase 4 is cruising at v.
    if (t <= end[3]) {
        const double u = t - end[2];
        return (v * v * j + a * a * v) / (2.0 * j * a) + v * u;
    }
    // Phases 5 to 7 are written from the far end: their constants are the length less the distance
    // still needed to stop.
    if (t <= end[4]) {
        const double u = t - end[3];
        return (length * d * j - d * d * v / 2.0 - v * v * j / 2.0) / (d * j) + v * u - j * u * u * u / 6.0;
    }
    if (t <= end[5]) {
        const double u = t - end[4];
        return (d * d * j * v / 2.0 - d * d * d * d / 6.0 - j * j * v * v / 2.0 + length * j * j * d) / (j * j * d) +
               u * (j * v - d * d / 2.0) / j - d * u * u / 2.0;
    }
    if (t <= end[6]) {
        const double u = t - end[5];
        return (length * j * j * d - d * d * d * d / 6.0) / (j * j * d) + u * d * d / (2.0 * j) - d * u * u / 2.0 +
               j * u * u * u / 6.0;
    }
    // Past t7 the distance stays at the full length.
    return length;
}

// For each target, the value of `values` at the fractional index of the target in the
// ascending `table` (scanned forward: the targets grow). A target found in no interval
// keeps the previous index.
void LookUpAlong(std::span<const double> table, std::span<const double> targets,
                 std::span<const std::span<const double>> values, std::span<const std::span<double>> out) {
    // SetCursor(0) makes the first LocateIndex reset its minimum and maximum bookkeeping, so every
    // call starts a fresh forward scan.
    CInteractiveMath math;
    math.SetCursor(0);
    // The statuses are not checked: a target that is not found leaves k as it was (0 for the
    // first), and a failed ValueAtIndex leaves its output entry unchanged.
    double k = 0.0;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        math.LocateIndex(table, static_cast<uint32_t>(table.size()), targets[i], k);
        for (std::size_t v = 0; v < values.size(); ++v)
            math.ValueAtIndex(values[v], static_cast<uint32_t>(values[v].size()), k, out[v][i]);
    }
}

}  // namespace

// Example in revolution units: 600 rpm at 4000 counts per revolution gives 600 x 4000 / 60 = 40000
// counts/s.
ScurveLimits UpdateProfileLimits(const TrajectoryValues& values) {
    ScurveLimits l;
    if (values.revolutionUnits) {
        // rpm to counts/s; revolutions/s^2 to counts/s^2.
        l.velocity = std::fabs(values.velocity) * values.countsPerRevolution / 60.0;
        l.acceleration = values.acceleration * values.countsPerRevolution;
    } else {
        l.velocity = std::fabs(values.velocity);
        l.acceleration = values.acceleration;
    }
    l.deceleration = l.acceleration;
    // The divisor is the S-curve time in seconds. Example: code 0, scurveTime 160 gives 160 x 62.5
    // us = 0.01 s, so A = 10000 gives J = 1e6. A zero S-curve time makes J infinite, which
    // ComputeScurveProfile rejects.
    l.jerk = l.acceleration / ((values.loopRateCode + 1.0) * values.scurveTime * kLoopPeriodSeconds);
    return l;
}

std::optional<ContourPoint> ContourPointFromClick(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    // trunc rounds toward zero: -3.7 becomes -3 and 3.7 becomes 3.
    const double tx = std::trunc(x);
    const double ty = std::trunc(y);
    if (!FitsInt32(tx) || !FitsInt32(ty)) return std::nullopt;
    return ContourPoint{tx, ty};
}

// The parameter is the point index 0 .. n - 1, so each segment k to k + 1 is one unit of t.
// Interior points are sampled twice, as the end of one segment and the start of the next.
int32_t ContourPreview(std::span<const ContourPoint> points, std::vector<ContourPoint>& curve) {
    curve.clear();
    if (points.size() < 2) return kMathOk;
    const auto n = static_cast<uint32_t>(points.size());
    std::vector<double> t(n), at, xs, ys;
    try {
        for (uint32_t k = 0; k < n; ++k) t[k] = k;
        at.resize(static_cast<std::size_t>(kContourPreviewSamples) * (n - 1));
        xs.resize(at.size());
        ys.resize(at.size());
    } catch (const std::bad_alloc&) {
        return kMathNoMemory;
    }
    CInteractiveMath math;
    // Each segment's 50 samples go to offset 50 k; the subspan runs to the end of `at`, so it
    // always has room for them.
    for (uint32_t k = 0; k + 1 < n; ++k)
        math.FillRange(kContourPreviewSamples, k, k + 1.0,
                       std::span<double>(at).subspan(static_cast<std::size_t>(k) * kContourPreviewSamples));
    const int32_t status = EvaluatePathSplines(points, t, at, xs, ys);
    if (status != kMathOk) return status;
    // On failure curve stays empty, because it was cleared on entry.
    curve.resize(at.size());
    for (std::size_t i = 0; i < at.size(); ++i) curve[i] = {xs[i], ys[i]};
    return kMathOk;
}

int32_t SampleContourPath(std::span<const ContourPoint> points, std::vector<double>& xs, std::vector<double>& ys) {
    if (points.size() < 2) return kMathTooFewValues;
    // This keeps 5000 x n within uint32_t before samples is computed.
    if (points.size() > std::numeric_limits<uint32_t>::max() / kContourSamplesPerPoint) return kMathNoMemory;
    const auto n = static_cast<uint32_t>(points.size());
    const uint32_t samples = kContourSamplesPerPoint * n;
    std::vector<double> t, grid, sx, sy;
    try {
        t.resize(n);
        grid.resize(samples);
        sx.resize(samples);
        sy.resize(samples);
    } catch (const std::bad_alloc&) {
        return kMathNoMemory;
    }
    CInteractiveMath math;
    // Point k gets the parameter k / (n - 1). Example: n = 3 gives 0, 0.5 and 1, and 15000 grid
    // samples between 0 and 1.
    math.FillRange(n, 0.0, 1.0, t);
    math.FillRange(samples, t.front(), t.back(), grid);
    const int32_t status = EvaluatePathSplines(points, t, grid, sx, sy);
    if (status != kMathOk) return status;
    // The outputs are replaced only when every spline evaluation succeeded.
    xs = std::move(sx);
    ys = std::move(sy);
    return kMathOk;
}

int32_t ComputeScurveProfile(double length, ScurveLimits& limits, ScurveProfile& profile) {
    const double e = kContourTolerance;
    const double L = length;
    if (!PositiveFinite(L)) return kContourProfileError;
    double v = limits.velocity, a = limits.acceleration, d = limits.deceleration, j = limits.jerk;

    // This cuts a velocity at or above the length (or one that is not positive). Example: L =
    // 5000, v = 8000 gives v = 4990.
    if (v * (L - v) < e) v = L - 10.0;
    // A velocity that cannot be braked from within L at deceleration d is cut. Example: L = 5000,
    // d = 10000 gives v = sqrt(5e7) - 10, about 7061.
    if (L * d - v * v < e) v = std::sqrt(L * d) - 10.0;
    const double o = d * d * v / (L * d - v * v);
    if (o < e) j = o + 0.0001;
    // An acceleration the jerk cannot reach before v is lowered. With the defaults (j = 1e5, v =
    // 2000, jv = 2e8, a^2 = 1e8) it stays, and t1 = 0.1, t2 = 0.2, t3 = 0.3.
    if (j * v - a * a < e) a = std::sqrt(j * v) - 100.0;
    double t[7];
    t[0] = a / j;
    t[1] = t[0] + (j * v - a * a) / (j * a);
    t[2] = t[1] + a / j;
    if (j * v - d * d < e) d = std::sqrt(j * v) - 100.0;
    // This is the cruise time. Defaults with L = 5000: (5e12 - 3e8 x 2000) / 2e12 = 2.2 s, so t4 =
    // 2.5, then t5 = 2.6, t6 = 2.7 and t7 = 2.8.
    t[3] = t[2] + (L * d * j - (j * v + d * d) * v) / (d * j * v);
    t[4] = t[3] + d / j;
    t[5] = t[4] + (j * v - d * d) / (d * j);
    t[6] = t[5] + d / j;

    // Coincident points, a zero acceleration or S-curve time, or values that are not numbers
    // leave some of these zero, negative, infinite or NaN; none of them gives a motion.
    if (!PositiveFinite(v) || !PositiveFinite(a) || !PositiveFinite(d) || !PositiveFinite(j))
        return kContourProfileError;
    // A phase end equal to the one before it (an empty phase) passes; only going backwards fails.
    for (int k = 0; k < 7; ++k) {
        if (!PositiveFinite(t[k]) || (k > 0 && t[k] < t[k - 1])) return kContourProfileError;
    }

    // t7 x 10 / 0.01 is t7 in milliseconds; the defaults give about 2800 fine samples.
    const double fineCount = std::ceil(t[6] * 10.0 / kContourSampleSeconds);
    // The negated test also rejects NaN.
    if (!(fineCount >= 2.0) || fineCount > static_cast<double>(kContourMaxFineSamples)) return kContourProfileError;
    const auto m = static_cast<std::size_t>(fineCount);
    // There are ceil(t7 / 10 ms) coarse samples, at 0, 0.01, ... The defaults give 280, the last
    // at 2.79 s, before t7.
    const auto p = static_cast<std::size_t>(std::ceil(t[6] / kContourSampleSeconds));
    std::vector<double> times, positions, coarseTimes, distance;
    try {
        times.resize(m);
        positions.resize(m);
        coarseTimes.resize(p);
        distance.resize(p);
    } catch (const std::bad_alloc&) {
        return kContourProfileError;
    }
    double now = 0.0;
    // The time is accumulated in 1 ms steps; times must rise for LookUpAlong's forward scan.
    for (std::size_t i = 0; i < m; ++i) {
        times[i] = now;
        positions[i] = ScurveDistance(now, t, L, v, a, d, j);
        now += kContourFineSeconds;
    }
    for (std::size_t i = 0; i < p; ++i) coarseTimes[i] = static_cast<double>(i) * kContourSampleSeconds;
    const std::span<const double> fineValues[] = {positions};
    const std::span<double> coarseOut[] = {distance};
    // Each 10 ms distance is interpolated linearly between the millisecond samples.
    LookUpAlong(times, coarseTimes, fineValues, coarseOut);

    // The profile and the limits are written only here, after every check passed.
    std::copy(std::begin(t), std::end(t), profile.phaseEnd);
    profile.distance = std::move(distance);
    limits = {v, a, d, j};
    return 0;
}

int32_t BuildContourPath(std::span<const double> xs, std::span<const double> ys, ScurveLimits& limits,
                         ContourPlan& plan) {
    const std::size_t n = xs.size();
    // LookUpAlong passes the table size as a uint32_t, so n - 1 must fit in one.
    if (n < 2 || ys.size() != n || n - 1 > std::numeric_limits<uint32_t>::max()) return kContourProfileError;
    ContourPlan result;
    std::vector<double> cumulative;
    try {
        cumulative.resize(n - 1);
    } catch (const std::bad_alloc&) {
        return kContourProfileError;
    }
    // The sum is kept in long double to hold down rounding over thousands of segments;
    // cumulative[i] is the length from sample 0 to sample i + 1.
    long double sum = 0.0L;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        sum += std::sqrt((xs[i + 1] - xs[i]) * (xs[i + 1] - xs[i]) + (ys[i + 1] - ys[i]) * (ys[i + 1] - ys[i]));
        cumulative[i] = static_cast<double>(sum);
    }
    result.length = cumulative.back();

    // The limits are adjusted on a copy, so the caller's limits change only when the whole plan
    // succeeds.
    ScurveLimits adjusted = limits;
    if (ComputeScurveProfile(result.length, adjusted, result.profile) != 0) return kContourProfileError;
    const std::size_t samples = result.profile.distance.size();
    try {
        result.x.resize(samples);
        result.y.resize(samples);
        // The buffer holds X and Y interleaved, two entries per sample.
        result.buffer.resize(2 * samples);
    } catch (const std::bad_alloc&) {
        return kContourProfileError;
    }
    // Entry j of the length table is the length up to sample j + 1; the index found is
    // applied unchanged to the sample arrays.
    const std::span<const double> pathValues[] = {xs, ys};
    const std::span<double> pathOut[] = {result.x, result.y};
    LookUpAlong(cumulative, result.profile.distance, pathValues, pathOut);

    // ceil rounds up: 12.2 gives 13 and -12.8 gives -12.
    const double startX = std::ceil(result.x[0]);
    const double startY = std::ceil(result.y[0]);
    if (!FitsInt32(startX) || !FitsInt32(startY)) return kContourProfileError;
    for (std::size_t i = 0; i < samples; ++i) {
        // The entries are relative to the start, so the first pair is always 0, 0. Example: x =
        // 105.3 with a start of 13 gives 106 - 13 = 93.
        const double dx = std::ceil(result.x[i]) - startX;
        const double dy = std::ceil(result.y[i]) - startY;
        if (!FitsInt32(dx) || !FitsInt32(dy)) return kContourProfileError;
        result.buffer[2 * i] = static_cast<int32_t>(dx);
        result.buffer[2 * i + 1] = static_cast<int32_t>(dy);
    }
    result.startX = static_cast<int32_t>(startX);
    result.startY = static_cast<int32_t>(startY);
    // The plan is replaced only after every entry fits in 32 bits.
    plan = std::move(result);
    limits = adjusted;
    return 0;
}

// Nothing is written to limits or plan unless BuildContourPath succeeds.
int32_t PlanContour(std::span<const ContourPoint> points, ScurveLimits& limits, ContourPlan& plan) {
    std::vector<double> xs, ys;
    const int32_t status = SampleContourPath(points, xs, ys);
    if (status != kMathOk) return status;
    return BuildContourPath(xs, ys, limits, plan);
}

// Example: a total of 280 gives 280, and 5000 gives 1000.
uint32_t ContourFirstWrite(uint32_t total) { return std::min(total, kContourFirstWrite); }

// Example with a total of 5000 and 1000 written: room 250 gives 0 and room 400 gives 400. With
// 4900 written, room 400 gives 100.
uint32_t ContourRefill(uint32_t total, uint32_t written, uint32_t room) {
    if (written >= total || room < kContourRefillRoom) return 0;
    return std::min(room, total - written);
}
