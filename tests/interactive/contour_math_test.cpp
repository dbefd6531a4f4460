#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "contour/contour_plan.h"
#include "contour/interactive_math.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- The toolkit ----

TEST(InteractiveMathRange, SpacesValuesEvenlyWithBothEndsAndRefusesFewerThanTwo) {
    CInteractiveMath math;
    std::vector<double> out(6, -1.0);
    ASSERT_EQ(math.FillRange(5, 0.0, 1.0, out), kMathOk);
    EXPECT_EQ(out, (std::vector<double>{0.0, 0.25, 0.5, 0.75, 1.0, -1.0}));
    std::vector<double> untouched(3, -1.0);
    EXPECT_EQ(math.FillRange(1, 0.0, 1.0, untouched), kMathTooFewValues);
    EXPECT_EQ(math.FillRange(0, 0.0, 1.0, untouched), kMathTooFewValues);
    EXPECT_EQ(math.FillRange(4, 0.0, 1.0, untouched), kMathShortArray);
    EXPECT_EQ(untouched, std::vector<double>(3, -1.0));
    ASSERT_EQ(math.FillRange(3, 2.0, -2.0, out), kMathOk);  // descending
    EXPECT_EQ(out[2], -2.0);
}

struct SplineCase {
    std::string name;
    std::vector<double> x, y;
    double slopeStart, slopeEnd;
    std::vector<double> y2;
    double at, value;
};

class SplineTable : public testing::TestWithParam<SplineCase> {};

TEST_P(SplineTable, GivesSecondDerivativesAndValues) {
    const SplineCase& c = GetParam();
    CInteractiveMath math;
    const auto n = static_cast<uint32_t>(c.x.size());
    std::vector<double> y2(n, 99.0);
    ASSERT_EQ(math.SplineSecondDerivatives(c.x, c.y, n, c.slopeStart, c.slopeEnd, y2), kMathOk);
    for (uint32_t i = 0; i < n; ++i) EXPECT_NEAR(y2[i], c.y2[i], 1e-12) << i;
    double v = 0.0;
    ASSERT_EQ(math.SplineValue(c.x, c.y, y2, n, c.at, v), kMathOk);
    EXPECT_NEAR(v, c.value, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplineTable,
    testing::Values(SplineCase{"natural_through_a_peak", {0, 1, 2}, {0, 1, 0}, 1e30, 1e30, {0, -3, 0}, 0.5, 0.6875},
                    // The same curve on a descending table.
                    SplineCase{"descending_abscissae", {2, 1, 0}, {0, 1, 0}, 1e30, 1e30, {0, -3, 0}, 1.5, 0.6875},
                    // A parabola with its true end slopes is reproduced exactly.
                    SplineCase{"clamped_ends_reproduce_a_parabola", {0, 1, 2, 3}, {0, 1, 4, 9}, 0.0, 6.0,
                               {2, 2, 2, 2}, 1.5, 2.25},
                    // Two points: a straight line.
                    SplineCase{"two_points_are_a_line", {0, 1}, {10, 30}, 1e30, 1e30, {0, 0}, 0.25, 15.0}),
    [](const testing::TestParamInfo<SplineCase>& info) { return info.param.name; });

TEST(InteractiveMathSpline, RefusesEqualAbscissaeMissingPointsAndShortArrays) {
    CInteractiveMath math;
    std::vector<double> y2(4, 0.0);
    const std::vector<double> y{0, 1, 2, 3};
    struct {
        std::vector<double> x;
        int32_t status;
    } const cases[] = {
        {{0, 1, 1, 2}, kMathZeroWidth},  // inner neighbours
        {{0, 1, 0, 2}, kMathZeroWidth},  // x[i - 1] and x[i + 1]
        {{0, 0}, kMathZeroWidth},        // the only interval
        {{0, 1, 2, 2}, kMathZeroWidth},  // the last interval, clamped end
    };
    for (const auto& c : cases)
        EXPECT_EQ(math.SplineSecondDerivatives(c.x, y, static_cast<uint32_t>(c.x.size()), 0.0, 0.0, y2), c.status);
    EXPECT_EQ(math.SplineSecondDerivatives(y, y, 0, 1e30, 1e30, y2), kMathNoPoints);
    EXPECT_EQ(math.SplineSecondDerivatives(y, y, 5, 1e30, 1e30, y2), kMathShortArray);

    // One point: second derivative 0, and no interval to evaluate in.
    ASSERT_EQ(math.SplineSecondDerivatives(y, y, 1, 0.0, 0.0, y2), kMathOk);
    EXPECT_EQ(y2[0], 0.0);
    double v = -1.0;
    EXPECT_EQ(math.SplineValue(y, y, y2, 1, 0.0, v), kMathZeroWidth);
    EXPECT_EQ(math.SplineValue(y, y, y2, 0, 0.0, v), kMathNoPoints);
    const std::vector<double> flat{1, 1, 1};
    EXPECT_EQ(math.SplineValue(flat, y, y2, 3, 1.0, v), kMathZeroWidth);
    EXPECT_EQ(v, -1.0);
}

TEST(InteractiveMathLookup, InterpolatesAtAFractionalIndexAndHoldsTheLastEntry) {
    CInteractiveMath math;
    const std::vector<double> table{10, 20, 30};
    struct {
        double index, value;
    } const cases[] = {{0.0, 10}, {0.5, 15}, {1.0, 20}, {1.5, 25}, {2.0, 30}, {7.0, 30}, {1e300, 30}};
    for (const auto& c : cases) {
        double v = 0.0;
        ASSERT_EQ(math.ValueAtIndex(table, 3, c.index, v), kMathOk) << c.index;
        EXPECT_DOUBLE_EQ(v, c.value) << c.index;
    }
    double v = -1.0;
    EXPECT_EQ(math.ValueAtIndex(table, 1, 0.0, v), kMathBadIndex);
    EXPECT_EQ(math.ValueAtIndex(table, 3, -0.5, v), kMathBadIndex);
    EXPECT_EQ(math.ValueAtIndex(table, 3, kNaN, v), kMathBadIndex);
    EXPECT_EQ(math.ValueAtIndex(table, 4, 1.0, v), kMathShortArray);
    EXPECT_EQ(v, -1.0);
}

TEST(InteractiveMathLookup, LocatesForwardFromTheCursorAndKeepsItWhenNothingFits) {
    CInteractiveMath math;
    const std::vector<double> table{0, 100, 200, 300};
    double k = -1.0;
    ASSERT_EQ(math.LocateIndex(table, 4, 50.0, k), kMathOk);
    EXPECT_DOUBLE_EQ(k, 0.5);
    EXPECT_EQ(math.Cursor(), 1u);
    ASSERT_EQ(math.LocateIndex(table, 4, 250.0, k), kMathOk);
    EXPECT_DOUBLE_EQ(k, 2.5);
    EXPECT_EQ(math.Cursor(), 3u);

    // Still inside the last interval: found there again, not snapped back to the largest
    // entry scanned.
    ASSERT_EQ(math.LocateIndex(table, 4, 280.0, k), kMathOk);
    EXPECT_DOUBLE_EQ(k, 2.8);
    // Beyond the end: the largest entry scanned (index 2), and the cursor moves there.
    ASSERT_EQ(math.LocateIndex(table, 4, 5000.0, k), kMathOk);
    EXPECT_EQ(k, 2.0);
    EXPECT_EQ(math.Cursor(), 2u);
    // Not a number lies nowhere: the index and the cursor stay.
    k = -1.0;
    EXPECT_EQ(math.LocateIndex(table, 4, kNaN, k), kMathNotFound);
    EXPECT_EQ(k, -1.0);
    EXPECT_EQ(math.Cursor(), 2u);
    // A table that falls back: 150 is neither beyond nor within 10 of the extremes seen.
    const std::vector<double> dip{0, 300, 400, 100, 50};
    math.SetCursor(0);
    ASSERT_EQ(math.LocateIndex(dip, 5, 350.0, k), kMathOk);
    EXPECT_DOUBLE_EQ(k, 1.5);
    k = -1.0;
    EXPECT_EQ(math.LocateIndex(dip, 5, 600.0, k), kMathOk);  // beyond the largest seen (400)
    EXPECT_EQ(k, 2.0);
    math.SetCursor(4);
    EXPECT_EQ(math.LocateIndex(dip, 5, 150.0, k), kMathNotFound);
    EXPECT_EQ(k, 2.0);
    ASSERT_EQ(math.LocateIndex(dip, 5, 395.0, k), kMathOk);  // within 10 of it
    EXPECT_EQ(k, 2.0);

    // A fresh scan: below the table clamps to 0; a zero-width interval answers its start.
    math.SetCursor(0);
    ASSERT_EQ(math.LocateIndex(table, 4, -40.0, k), kMathOk);
    EXPECT_EQ(k, 0.0);
    const std::vector<double> flat{0, 0, 0, 10};
    math.SetCursor(0);
    ASSERT_EQ(math.LocateIndex(flat, 4, 0.0, k), kMathOk);
    EXPECT_EQ(k, 0.0);
    EXPECT_EQ(math.LocateIndex(flat, 5, 0.0, k), kMathShortArray);
    math.SetCursor(0);
    EXPECT_EQ(math.LocateIndex(flat, 0, 3.0, k), kMathOk);  // an empty table answers index 0
    EXPECT_EQ(k, 0.0);
}

// ---- Limits, clicks, preview ----

TEST(ContourLimits, DerivesVelocityAccelerationAndJerkFromThePagesValues) {
    TrajectoryValues counts{-2000.0, 10000.0, false, 0.0, 3.0, 4.0};
    ScurveLimits l = UpdateProfileLimits(counts);
    EXPECT_EQ(l.velocity, 2000.0);
    EXPECT_EQ(l.acceleration, 10000.0);
    EXPECT_EQ(l.deceleration, 10000.0);
    EXPECT_DOUBLE_EQ(l.jerk, 1e7);  // 4 periods of 250 us: 1 ms of S-curve

    // 600 rpm and 5 rev/s^2 at 2000 counts per revolution.
    TrajectoryValues revolutions{600.0, 5.0, true, 2000.0, 1.0, 16.0};
    l = UpdateProfileLimits(revolutions);
    EXPECT_DOUBLE_EQ(l.velocity, 20000.0);
    EXPECT_DOUBLE_EQ(l.acceleration, 10000.0);
    EXPECT_DOUBLE_EQ(l.deceleration, 10000.0);
    EXPECT_DOUBLE_EQ(l.jerk, 5e6);

    counts.scurveTime = 0.0;
    EXPECT_TRUE(std::isinf(UpdateProfileLimits(counts).jerk));  // refused by the profile
}

TEST(ContourClicks, TruncatesToWholeCountsAndDropsWhatIsNotA32BitPosition) {
    struct {
        double x, y;
        bool kept;
        double kx, ky;
    } const cases[] = {
        {1.9, -1.9, true, 1, -1},
        {2147483647.9, -2147483648.9, true, 2147483647.0, -2147483648.0},
        {2147483648.0, 0, false, 0, 0},
        {0, -2147483649.0, false, 0, 0},
        {kNaN, 0, false, 0, 0},
        {0, kInf, false, 0, 0},
    };
    for (const auto& c : cases) {
        const auto p = ContourPointFromClick(c.x, c.y);
        ASSERT_EQ(p.has_value(), c.kept) << c.x << " " << c.y;
        if (p) {
            EXPECT_EQ(p->x, c.kx);
            EXPECT_EQ(p->y, c.ky);
        }
    }
}

TEST(ContourPreview, DrawsFiftySamplesPerSegmentThroughEveryPoint) {
    const std::vector<ContourPoint> points{{0, 0}, {100, 50}, {200, -30}};
    std::vector<ContourPoint> curve;
    ASSERT_EQ(ContourPreview(points, curve), kMathOk);
    ASSERT_EQ(curve.size(), 100u);
    for (auto [sample, point] : {std::pair{0, 0}, std::pair{49, 1}, std::pair{50, 1}, std::pair{99, 2}}) {
        EXPECT_NEAR(curve[sample].x, points[point].x, 1e-9) << sample;
        EXPECT_NEAR(curve[sample].y, points[point].y, 1e-9) << sample;
    }
    ASSERT_EQ(ContourPreview(std::vector<ContourPoint>{{0, 0}, {10, 20}}, curve), kMathOk);
    ASSERT_EQ(curve.size(), 50u);
    for (const auto& p : curve) EXPECT_NEAR(p.y, 2.0 * p.x, 1e-9);  // two points: a straight segment
    EXPECT_EQ(ContourPreview(std::vector<ContourPoint>{{0, 0}}, curve), kMathOk);
    EXPECT_TRUE(curve.empty());
    EXPECT_EQ(ContourPreview(std::vector<ContourPoint>{{0, 0}, {5, 5}, {5, 5}}, curve), kMathOk);
}

// ---- Profile ----

struct ProfileCase {
    std::string name;
    double length;
    ScurveLimits limits;
    ScurveLimits adjusted;
    double t[7];
    std::size_t samples;
};

class ProfileTable : public testing::TestWithParam<ProfileCase> {};

TEST_P(ProfileTable, PlansThePhasesAndSamplesEvery10Ms) {
    const ProfileCase& c = GetParam();
    ScurveLimits limits = c.limits;
    ScurveProfile profile;
    ASSERT_EQ(ComputeScurveProfile(c.length, limits, profile), 0);
    EXPECT_NEAR(limits.velocity, c.adjusted.velocity, 1e-9);
    EXPECT_NEAR(limits.acceleration, c.adjusted.acceleration, 1e-9);
    EXPECT_NEAR(limits.deceleration, c.adjusted.deceleration, 1e-9);
    EXPECT_NEAR(limits.jerk, c.adjusted.jerk, 1e-9);
    for (int k = 0; k < 7; ++k) EXPECT_NEAR(profile.phaseEnd[k], c.t[k], 1e-9) << "t" << k + 1;
    ASSERT_EQ(profile.distance.size(), c.samples);

    // The distance starts at 0 and never runs back, faster than the velocity or with a
    // larger change of speed than the acceleration allows; the last sample, before t7,
    // stops short of the end by less than one sample's travel.
    const double dt = kContourSampleSeconds;
    const double v = limits.velocity;
    const double a = limits.acceleration;
    EXPECT_EQ(profile.distance.front(), 0.0);
    for (std::size_t i = 1; i < profile.distance.size(); ++i) {
        const double step = profile.distance[i] - profile.distance[i - 1];
        ASSERT_GE(step, -1e-9) << i;
        ASSERT_LE(step, v * dt * (1 + 1e-9)) << i;
        if (i >= 2) {
            ASSERT_LE(std::fabs(step - (profile.distance[i - 1] - profile.distance[i - 2])), a * dt * dt * 1.01) << i;
        }
    }
    EXPECT_LT(profile.distance.back(), c.length);
    EXPECT_GT(profile.distance.back(), c.length - v * dt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileTable,
    testing::Values(
        ProfileCase{"long_path_passes_unchanged", 100000.0, {2000, 10000, 10000, 100000}, {2000, 10000, 10000, 100000},
                    {0.1, 0.2, 0.3, 50.0, 50.1, 50.2, 50.3}, 5030},
        // Two points 10050 counts apart: t7 = 5.325 s, 533 samples.
        ProfileCase{"two_points_10050_apart", 10050.0, {2000, 10000, 10000, 100000}, {2000, 10000, 10000, 100000},
                    {0.1, 0.2, 0.3, 5.025, 5.125, 5.225, 5.325}, 533},
        // A velocity above the length is cut to L - 10; the ramps then cannot reach the
        // full acceleration within the jerk and are lowered to sqrt(J V) - 100.
        ProfileCase{"velocity_above_the_length_is_cut",
                    1000.0,
                    {2000, 10000, 10000, 100000},
                    {990, std::sqrt(9.9e7) - 100, std::sqrt(9.9e7) - 100, 100000},
                    {0.098498743710662, 0.100508896124412, 0.199007639835074, 1.01010101010101, 1.108599753811672,
                     1.110609906225422, 1.209108649936084},
                    121}),
    [](const testing::TestParamInfo<ProfileCase>& info) { return info.param.name; });

TEST(ContourProfile, RefusesWhatGivesNoMotionAndLeavesTheLimits) {
    const ScurveLimits good{2000, 10000, 10000, 100000};
    struct {
        const char* name;
        double length;
        ScurveLimits limits;
    } const cases[] = {
        {"coincident_points", 0.0, good},
        {"negative_length", -5.0, good},
        {"length_not_a_number", kNaN, good},
        {"length_infinite", kInf, good},
        {"acceleration_0", 10050.0, {2000, 0, 0, 0}},
        {"scurve_time_0", 10050.0, {2000, 10000, 10000, kInf}},
        {"velocity_not_a_number", 10050.0, {kNaN, 10000, 10000, 100000}},
        {"jerk_not_a_number", 10050.0, {2000, 10000, 10000, kNaN}},
        {"negative_acceleration", 10050.0, {2000, -10000, -10000, -100000}},
        // t7 = L / V + 0.3 above 10^4 s: more than 10^7 fine samples.
        {"longer_than_the_fine_limit", 2000.0 * 9999.75, good},
        {"far_too_long", 1e12, good},
    };
    for (const auto& c : cases) {
        ScurveLimits limits = c.limits;
        ScurveProfile profile;
        profile.distance = {42.0};
        EXPECT_EQ(ComputeScurveProfile(c.length, limits, profile), kContourProfileError) << c.name;
        EXPECT_EQ(profile.distance, std::vector<double>{42.0}) << c.name;
        EXPECT_TRUE(std::memcmp(&limits, &c.limits, sizeof limits) == 0) << c.name;
    }
}

// ---- Whole plans ----

TEST(ContourPlan, TwoPointsGiveAStraightPathOf533SamplesStreamedAs1000Then66) {
    const std::vector<ContourPoint> points{{-30, 7}, {6000, 8047}};  // 10050 counts apart
    ScurveLimits limits;
    ContourPlan plan;
    ASSERT_EQ(PlanContour(points, limits, plan), 0);
    EXPECT_NEAR(plan.length, 10050.0, 1e-6);
    ASSERT_EQ(plan.profile.distance.size(), 533u);
    ASSERT_EQ(plan.buffer.size(), 1066u);
    EXPECT_EQ(plan.startX, -30);
    EXPECT_EQ(plan.startY, 7);
    EXPECT_EQ(plan.buffer[0], 0);
    EXPECT_EQ(plan.buffer[1], 0);
    // Entry j of the length table is the length up to path sample j + 1, and the index found
    // in it is applied to the samples as it is: each position trails its planned distance by
    // one path sample (10050 / 9999 counts), the first ones staying at the start.
    const double pathStep = 10050.0 / 9999.0;
    for (std::size_t i = 0; i < plan.x.size(); ++i) {
        EXPECT_NEAR((plan.x[i] + 30) * 8040 - (plan.y[i] - 7) * 6030, 0.0, 1e-4) << i;
        EXPECT_NEAR(std::hypot(plan.x[i] + 30, plan.y[i] - 7), std::max(0.0, plan.profile.distance[i] - pathStep),
                    1e-4)
            << i;
        EXPECT_EQ(plan.buffer[2 * i], static_cast<int32_t>(std::ceil(plan.x[i]) + 30)) << i;
        EXPECT_EQ(plan.buffer[2 * i + 1], static_cast<int32_t>(std::ceil(plan.y[i]) - 7)) << i;
        if (i > 0) {
            EXPECT_GE(plan.x[i], plan.x[i - 1]) << i;  // never back along the path
        }
    }
    // The last entry stops short of the last point by less than one sample's travel (20).
    EXPECT_LT(std::hypot(plan.buffer[1064] - 6030.0, plan.buffer[1065] - 8040.0), 20.0);

    const auto total = static_cast<uint32_t>(plan.buffer.size());
    EXPECT_EQ(ContourFirstWrite(total), 1000u);
    EXPECT_EQ(ContourRefill(total, 1000, 299), 0u);
    EXPECT_EQ(ContourRefill(total, 1000, 300), 66u);
    EXPECT_EQ(ContourRefill(total, 1066, 900), 0u);
    EXPECT_EQ(ContourRefill(5000, 1000, 400), 400u);
    EXPECT_EQ(ContourFirstWrite(40), 40u);
}

TEST(ContourPlan, ACurveThroughThreePointsEndsNearTheLastPoint) {
    const std::vector<ContourPoint> points{{0, 0}, {3000, 4000}, {6000, 0}};
    ScurveLimits limits;
    ContourPlan plan;
    ASSERT_EQ(PlanContour(points, limits, plan), 0);
    EXPECT_GT(plan.length, 10000.0);  // longer than the two chords
    ASSERT_FALSE(plan.x.empty());
    EXPECT_LT(std::hypot(plan.x.back() - 6000.0, plan.y.back()), limits.velocity * kContourSampleSeconds);
    // The path passes the middle point: its highest sample is at about 4000.
    double top = 0.0;
    for (double y : plan.y) top = std::max(top, y);
    EXPECT_NEAR(top, 4000.0, 200.0);
}

TEST(ContourPlan, RefusesDegeneratePathsAndPositionsBeyond32Bits) {
    ContourPlan plan;
    plan.startX = 77;
    ScurveLimits limits;
    const ScurveLimits before = limits;
    EXPECT_EQ(PlanContour(std::vector<ContourPoint>{{5, 5}, {5, 5}}, limits, plan), kContourProfileError);
    EXPECT_EQ(PlanContour(std::vector<ContourPoint>{{5, 5}}, limits, plan), kMathTooFewValues);
    EXPECT_EQ(PlanContour(std::vector<ContourPoint>{}, limits, plan), kMathTooFewValues);
    // Each end fits 32 bits, their difference does not.
    ScurveLimits fast{4e8, 1e9, 1e9, 1e10};
    EXPECT_EQ(PlanContour(std::vector<ContourPoint>{{-2e9, 0}, {2e9, 0}}, fast, plan), kContourProfileError);
    // The start itself lies beyond 32 bits.
    EXPECT_EQ(PlanContour(std::vector<ContourPoint>{{3e9, 0}, {3e9 + 10050, 0}}, limits, plan), kContourProfileError);
    // Sample arrays of different lengths, or fewer than two samples.
    const std::vector<double> xs{0, 1, 2}, ys{0, 1};
    EXPECT_EQ(BuildContourPath(xs, ys, limits, plan), kContourProfileError);
    const std::vector<double> one{1.0};
    EXPECT_EQ(BuildContourPath(one, one, limits, plan), kContourProfileError);
    EXPECT_EQ(plan.startX, 77);
    EXPECT_TRUE(std::memcmp(&limits, &before, sizeof limits) == 0);
}

}  // namespace
