#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "math/step_metrics.h"

namespace {

// 1000 samples rising to 1000 whose last sample off the final value is sample 399, and the
// last more than 2 % (20 counts) off it sample 391.
std::vector<double> SettlesAfter399() {
    std::vector<double> y(1000, 1000.0);
    for (int k = 0; k < 400; ++k) y[k] = 2.5 * k;
    return y;
}

struct StepMetricsCase {
    std::string name;
    std::vector<double> samples;
    double step;
    int32_t periodMs;
    double settling, rise, peak, overshoot;
    int32_t plotted;
};

class StepMetricsTable : public testing::TestWithParam<StepMetricsCase> {};

TEST_P(StepMetricsTable, GivesTheFiguresAndThePlottedStretch) {
    const StepMetricsCase& c = GetParam();
    const StepMetrics m = ComputeStepMetrics(c.samples, c.step, c.periodMs);
    EXPECT_DOUBLE_EQ(m.settlingTime, c.settling);
    EXPECT_DOUBLE_EQ(m.riseTime, c.rise);
    EXPECT_DOUBLE_EQ(m.peakTime, c.peak);
    EXPECT_NEAR(m.overshoot, c.overshoot, 1e-12);
    EXPECT_EQ(m.plotCount, c.plotted);
    // The command trace starts at the first sample and holds the step after it.
    ASSERT_EQ(m.command.size(), static_cast<std::size_t>(c.plotted));
    for (int32_t i = 0; i < c.plotted; ++i) EXPECT_EQ(m.command[i], i == 0 ? c.samples[0] : c.step) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StepMetricsTable,
    testing::Values(
        // Within 2 % of the step from sample 392: 20 more samples plotted; rise is the last
        // sample at or below 900 (360), the step is reached at 400 and never exceeded.
        StepMetricsCase{"settling_391_plots_411", SettlesAfter399(), 1000.0, 3, 391 * 3.0, 360 * 3.0, 0.0, 0.0, 411},
        // Dithering by a count about the final value is settled: the band is at least a count.
        StepMetricsCase{"dither_of_a_count_is_settled", {0, 6, 9, 11, 10, 9, 10, 11, 10, 9, 10}, 10.0, 5, 5.0, 10.0, 15.0,
                        10.0, 11},
        StepMetricsCase{"no_change_after_the_first_plots_all", {5.0, 7.0, 7.0, 7.0, 7.0}, 10.0, 3, 0.0, 12.0, 0.0, 0.0, 5},
        StepMetricsCase{"fewer_than_three_samples", {0.0, 500.0}, 1000.0, 3, 0.0, 3.0, 0.0, 0.0, 2},
        StepMetricsCase{"empty_recording", {}, 1000.0, 3, 0.0, 0.0, 0.0, 0.0, 0},
        StepMetricsCase{"overshoot_of_ten_per_cent", {0, 100, 500, 950, 1100, 1000}, 1000.0, 3, 12.0, 6.0, 12.0, 10.0, 6},
        StepMetricsCase{"negative_step_on_magnitudes", {0, -100, -500, -950, -1100, -1000}, -1000.0, 3, 12.0, 6.0, 12.0,
                        10.0, 6},
        // Never above the step: no overshoot and no peak time, whatever the peak's sample.
        StepMetricsCase{"never_exceeds_the_step", {0, 300, 800, 990, 1000, 1000}, 1000.0, 5, 10.0, 10.0, 0.0, 0.0, 6},
        // The band is left and re-entered before the step is reached: the later sample counts.
        StepMetricsCase{"rise_is_the_last_in_band_before_reaching", {0, 200, 950, 800, 1000, 1000}, 1000.0, 2, 6.0, 6.0,
                        0.0, 0.0, 6},
        // Once the step is reached, a sample back in the band no longer moves the rise time.
        StepMetricsCase{"rise_ends_when_the_step_is_first_reached", {0, 500, 1200, 850, 1000, 1000}, 1000.0, 2, 6.0,
                        2.0, 4.0, 20.0, 6},
        // A step of 0 is exceeded by any motion and gives no per cent figure.
        StepMetricsCase{"zero_step_gives_no_overshoot_figure", {0, 4, 2, 2}, 0.0, 3, 3.0, 0.0, 3.0, 0.0, 4},
        // A period of 0 gives all times 0.
        StepMetricsCase{"zero_period", {0, 500, 1200, 1000}, 1000.0, 0, 0.0, 0.0, 0.0, 20.0, 4}),
    [](const testing::TestParamInfo<StepMetricsCase>& info) { return info.param.name; });

TEST(StepMetricsRecord, RefusesARecordItCannotReadAndMeasuresAGoodOne) {
    StepMetrics out;
    out.plotCount = 77;
    const double samples[] = {0, 100, 500, 950, 1100, 1000};
    EXPECT_EQ(ComputeStepMetrics(StepResponseData{samples, -1, 1000.0, 3}, out), kStepMetricsBadRecord);
    EXPECT_EQ(ComputeStepMetrics(StepResponseData{nullptr, 6, 1000.0, 3}, out), kStepMetricsBadRecord);
    EXPECT_EQ(out.plotCount, 77);
    EXPECT_EQ(ComputeStepMetrics(StepResponseData{nullptr, 0, 1000.0, 3}, out), kStepMetricsOk);
    EXPECT_EQ(out.plotCount, 0);
    ASSERT_EQ(ComputeStepMetrics(StepResponseData{samples, 6, 1000.0, 3}, out), kStepMetricsOk);
    EXPECT_DOUBLE_EQ(out.overshoot, 10.0);
    EXPECT_DOUBLE_EQ(out.peakTime, 12.0);
}

TEST(StepMetricsRecord, NonFiniteSamplesGiveFiguresWithoutReadingOutside) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const StepMetrics m = ComputeStepMetrics(std::vector<double>{0, nan, 500, nan, 1000, 1000}, 1000.0, 3);
    EXPECT_EQ(m.plotCount, 6);
    EXPECT_DOUBLE_EQ(m.settlingTime, 9.0);
    EXPECT_DOUBLE_EQ(m.overshoot, 0.0);
}

}  // namespace
