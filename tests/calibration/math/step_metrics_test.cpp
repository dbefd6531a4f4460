#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "math/step_metrics.h"

namespace {

// 1000 samples rising by 2.5 counts a sample to 1000, reached at sample 400: within 2 % (20
// counts) of it from sample 392 on.
std::vector<double> RampTo1000() {
    std::vector<double> y(1000, 1000.0);
    for (int k = 0; k < 400; ++k) y[k] = 2.5 * k;
    return y;
}

struct StepMetricsCase {
    std::string name;
    std::vector<double> samples;
    double step;
    int32_t periodMs;
    double stepAtMs;
    double stepAt, settling, rise, peak, overshoot;
    int32_t plotted;
};

class StepMetricsTable : public testing::TestWithParam<StepMetricsCase> {};

TEST_P(StepMetricsTable, CountsTheFiguresFromTheStepAndPlotsTheCommandWhereItRose) {
    const StepMetricsCase& c = GetParam();
    const StepMetrics m = ComputeStepMetrics(c.samples, c.step, c.periodMs, c.stepAtMs);
    EXPECT_NEAR(m.stepAt, c.stepAt, 1e-9);
    EXPECT_NEAR(m.settlingTime, c.settling, 1e-9);
    EXPECT_NEAR(m.riseTime, c.rise, 1e-9);
    EXPECT_NEAR(m.peakTime, c.peak, 1e-9);
    EXPECT_NEAR(m.overshoot, c.overshoot, 1e-12);
    EXPECT_EQ(m.plotCount, c.plotted);
    if (c.plotted == 0) {
        EXPECT_TRUE(m.command.empty());
        return;
    }
    // The command holds the first sample's value up to the step, then the step size.
    const double end = c.periodMs * (c.plotted - 1.0);
    const double at = std::min(c.stepAt, end);
    ASSERT_EQ(m.commandTime, (std::vector<double>{0.0, at, at, end}));
    ASSERT_EQ(m.command, (std::vector<double>{c.samples[0], c.samples[0], c.step, c.step}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StepMetricsTable,
    testing::Values(
        // In the band from sample 392 (the last sample outside it 391, 22.5 counts off):
        // 20 more samples plotted; 10 % at sample 40, 90 % at sample 360.
        StepMetricsCase{"ramp_settles_into_the_band_at_392", RampTo1000(), 1000.0, 3, 0.0, 0.0, 392 * 3.0, 320 * 3.0, 0.0,
                        0.0, 411},
        // The step taken 1.5 ms after the first sample: settling (into 20 counts of 1000,
        // 4.8 samples in), the peak (sample 4) count from there; 10 % at sample 1, 90 % at
        // 2 + 400 / 450.
        StepMetricsCase{"overshoot_of_ten_per_cent", {0, 100, 500, 950, 1100, 1000}, 1000.0, 3, 1.5, 1.5, 4.8 * 3 - 1.5,
                        3.0 * (2.0 + 400.0 / 450.0 - 1.0), 12.0 - 1.5, 10.0, 6},
        StepMetricsCase{"negative_step_on_magnitudes", {0, -100, -500, -950, -1100, -1000}, -1000.0, 3, 1.5, 1.5,
                        4.8 * 3 - 1.5, 3.0 * (2.0 + 400.0 / 450.0 - 1.0), 12.0 - 1.5, 10.0, 6},
        // Never above the step: no overshoot and no peak time.
        StepMetricsCase{"never_exceeds_the_step", {0, 300, 800, 990, 1000, 1000}, 1000.0, 5, 0.0, 0.0,
                        5.0 * (2.0 + 180.0 / 190.0), 5.0 * (2.0 + 100.0 / 190.0 - 1.0 / 3.0), 0.0, 0.0, 6},
        // A record that ends as the axis still closes on the step, within its band: settling
        // is read against the step (975 is the last sample more than 20 counts off 1000, and
        // the band is entered halfway to 985), not against the last sample, 990 (which 960
        // would have left two-thirds of a sample earlier).
        StepMetricsCase{"record_ending_within_the_band_is_measured_against_the_step",
                        {0, 700, 940, 960, 975, 985, 990}, 1000.0, 5, 0.0, 0.0, 5.0 * 4.5,
                        5.0 * (1.0 + 200.0 / 240.0 - 100.0 / 700.0), 0.0, 0.0, 7},
        // A loop that leaves a standing error: settling is read against where it stands.
        StepMetricsCase{"standing_error_is_measured_against_the_end", {0, 500, 900, 940, 950, 950, 950}, 1000.0, 5,
                        0.0, 0.0, 5.0 * (2.0 + 30.0 / 40.0), 5.0 * (1.0 + 400.0 / 400.0 - 100.0 / 500.0),
                        0.0, 0.0, 7},
        // Dithering by a count about the final value is settled: the band is at least a count.
        StepMetricsCase{"dither_of_a_count_is_settled", {0, 6, 9, 11, 10, 9, 10, 11, 10, 9, 10}, 10.0, 5, 0.0, 0.0, 10.0,
                        5.0 * (2.0 - 1.0 / 6.0), 15.0, 10.0, 11},
        // A step time that is not known: the sample before the response first moved.
        StepMetricsCase{"unknown_step_time_is_the_sample_before_the_motion", {0, 0, 0, 0, 100, 500, 900, 1000, 1000},
                        1000.0, 5, -1.0, 15.0, 34.0 - 15.0, 10.0, 0.0, 0.0, 9},
        StepMetricsCase{"not_finite_step_time_likewise", {0, 0, 0, 0, 100, 500, 900, 1000, 1000}, 1000.0, 5,
                        std::numeric_limits<double>::quiet_NaN(), 15.0, 19.0, 10.0, 0.0, 0.0, 9},
        StepMetricsCase{"fewer_than_three_samples", {0.0, 500.0}, 1000.0, 3, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 2},
        StepMetricsCase{"empty_recording", {}, 1000.0, 3, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0},
        // A step of 0 is exceeded by any motion and gives no per cent figure and no rise.
        StepMetricsCase{"zero_step_gives_no_overshoot_figure", {0, 4, 2, 2}, 0.0, 3, 0.0, 0.0, 4.5, 0.0, 0.0, 0.0, 4},
        // A step later than the recording's plotted stretch draws its rise at the end.
        StepMetricsCase{"step_time_beyond_the_plot", {0, 500, 1000, 1000}, 1000.0, 3, 50.0, 50.0, 0.0, 3.0 * 1.6, 0.0,
                        0.0, 4}),
    [](const testing::TestParamInfo<StepMetricsCase>& info) { return info.param.name; });

TEST(StepMetricsRecord, RefusesARecordItCannotReadAndMeasuresAGoodOneFromItsStepTime) {
    StepMetrics out;
    out.plotCount = 77;
    const double samples[] = {0, 100, 500, 950, 1100, 1000};
    EXPECT_EQ(ComputeStepMetrics(StepResponseData{samples, -1, 1000.0, 3}, out), kStepMetricsBadRecord);
    EXPECT_EQ(ComputeStepMetrics(StepResponseData{nullptr, 6, 1000.0, 3}, out), kStepMetricsBadRecord);
    EXPECT_EQ(out.plotCount, 77);
    EXPECT_EQ(ComputeStepMetrics(StepResponseData{nullptr, 0, 1000.0, 3}, out), kStepMetricsOk);
    EXPECT_EQ(out.plotCount, 0);
    ASSERT_EQ(ComputeStepMetrics(StepResponseData{samples, 6, 1000.0, 3, 1.5}, out), kStepMetricsOk);
    EXPECT_DOUBLE_EQ(out.overshoot, 10.0);
    EXPECT_DOUBLE_EQ(out.peakTime, 10.5);
    // A record without a step time: the sample before the response moved (sample 0).
    ASSERT_EQ(ComputeStepMetrics(StepResponseData{samples, 6, 1000.0, 3}, out), kStepMetricsOk);
    EXPECT_DOUBLE_EQ(out.stepAt, 0.0);
    EXPECT_DOUBLE_EQ(out.peakTime, 12.0);
}

TEST(StepMetricsRecord, NonFiniteSamplesGiveFiguresWithoutReadingOutside) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const StepMetrics m = ComputeStepMetrics(std::vector<double>{0, nan, 500, nan, 1000, 1000}, 1000.0, 3, 0.0);
    EXPECT_EQ(m.plotCount, 6);
    EXPECT_DOUBLE_EQ(m.settlingTime, 12.0);
    EXPECT_DOUBLE_EQ(m.riseTime, 6.0);
    EXPECT_DOUBLE_EQ(m.overshoot, 0.0);
}

}  // namespace
