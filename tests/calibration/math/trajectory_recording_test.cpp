#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "math/trajectory_recording.h"

namespace {

struct TrajectoryValueCase {
    std::string name;
    bool plotPosition;
    uint32_t velocityUnits;
    double countsPerRev;
    int32_t position, velocity;
    double plotted;
    uint32_t caption;
};

class TrajectoryValueTable : public testing::TestWithParam<TrajectoryValueCase> {};

TEST_P(TrajectoryValueTable, PlotsTheSampleInTheChosenUnitUnderItsCaption) {
    const TrajectoryValueCase& c = GetParam();
    const TrajectoryPlotKind kind = TrajectoryPlotKindFor(c.plotPosition, c.velocityUnits, c.countsPerRev);
    const double value = TrajectoryPlotValue(kind, c.position, c.velocity, c.countsPerRev);
    EXPECT_TRUE(std::isfinite(value));
    EXPECT_DOUBLE_EQ(value, c.plotted);
    EXPECT_EQ(TrajectoryPlotCaptionId(kind), c.caption);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrajectoryValueTable,
    testing::Values(
        TrajectoryValueCase{"rpm_2000_counts_per_s_at_4000_per_rev_is_30", false, 0, 4000.0, 7, 2000, 30.0,
                            kTrajectoryCaptionRpm},
        TrajectoryValueCase{"counts_per_second_as_recorded", false, 1, 4000.0, 7, 2000, 2000.0,
                            kTrajectoryCaptionCountsPerSecond},
        TrajectoryValueCase{"position_whatever_the_velocity_unit", true, 0, 4000.0, 2000, 10000, 2000.0,
                            kTrajectoryCaptionPosition},
        TrajectoryValueCase{"position_in_counts_per_second_units", true, 1, 0.0, -35, 10000, -35.0,
                            kTrajectoryCaptionPosition},
        // Velocity x 60 beyond 32 bits: formed in doubles, no wrap.
        TrajectoryValueCase{"rpm_of_a_velocity_whose_times_60_overflows_32_bits", false, 0, 2000.0, 0, 40'000'000,
                            1'200'000.0, kTrajectoryCaptionRpm},
        TrajectoryValueCase{"negative_velocity_in_rpm", false, 0, 2000.0, 0, -10000, -300.0, kTrajectoryCaptionRpm},
        // No counts per revolution: counts/s under the counts/s caption, never infinities.
        TrajectoryValueCase{"rpm_without_counts_per_revolution_plots_counts_per_second", false, 0, 0.0, 0, 10000,
                            10000.0, kTrajectoryCaptionCountsPerSecond},
        TrajectoryValueCase{"rpm_with_unreadable_counts_per_revolution", false, 0,
                            std::numeric_limits<double>::quiet_NaN(), 0, 10000, 10000.0,
                            kTrajectoryCaptionCountsPerSecond}),
    [](const testing::TestParamInfo<TrajectoryValueCase>& info) { return info.param.name; });

std::vector<double> LastNonZeroAt(std::size_t count, std::size_t last) {
    std::vector<double> y(count, 0.0);
    for (std::size_t i = 1; i <= last; ++i) y[i] = 10.0 * static_cast<double>(i);
    return y;
}

TEST(TrajectoryPlotLength, PlotsFiveSamplesPastTheLastNonZeroOne) {
    EXPECT_EQ(TrajectoryPlotLength(LastNonZeroAt(200, 100)), 105);
    // Close to the end: never more than the recording.
    EXPECT_EQ(TrajectoryPlotLength(LastNonZeroAt(200, 197)), 200);
    // The final sample is not searched: a recording ending away from zero is plotted whole
    // only when the samples before it move.
    std::vector<double> onlyLast(50, 0.0);
    onlyLast.back() = 3.0;
    EXPECT_EQ(TrajectoryPlotLength(onlyLast), 50);
    // A recording that is all zero, short or empty is plotted whole.
    EXPECT_EQ(TrajectoryPlotLength(std::vector<double>(30, 0.0)), 30);
    EXPECT_EQ(TrajectoryPlotLength(std::vector<double>{4.0, 5.0}), 2);
    EXPECT_EQ(TrajectoryPlotLength({}), 0);
    // Negative samples count as movement too.
    std::vector<double> negative(40, 0.0);
    negative[10] = -1.0;
    EXPECT_EQ(TrajectoryPlotLength(negative), 15);
}

}  // namespace
