// Auto-tuning of the simulated servo axis: a step response recorded under a
// proportional-only loop is identified, the recording's controller removed, new gains
// searched and accepted, converted to the board's PID words and loaded; the second step
// response must settle on the step.
#include "../sim/motion_host.h"

#include <algorithm>
#include <cmath>

#include "tuning/system_model.h"

namespace {

using namespace simtest;

constexpr int kSamples = 1000;         // recorded samples, one every 5 ms
constexpr std::uint16_t kSampleMs = 5;
constexpr std::int32_t kStep = 300;    // counts: Kp 100 x 300 stays inside the DAC's range

class SimAxisTuning : public MotionTest {
protected:
    // Holds axis 1 at 0 in a proportional-only loop, as the tuning run prepares it.
    void prepare(std::uint16_t kp) {
        send(436, 0, {0x02, 3});  // axis 1 enabled, 250 us servo tick
        send(42, 1, {0, 0, 0, 0});
        send(35, 1, {0});
        send(39, 1, {0, 0});
        send(32, 1, {kp, 0, 1000, 0, 0, 0, 0, 0});
        send(21, 1, {0});
        run_ms(100);
    }

    // Records the position response to a step of kStep counts: the capture starts, the
    // step follows 20 ms later, the samples are read after the recording ends.
    std::vector<double> step_response() {
        send(292, 0, {0x02, kSamples, kSampleMs});
        run_ms(20);
        send(86, 1, {hi(kStep), lo(kStep)});
        run_ms(kSamples * kSampleMs);
        std::vector<double> pos;
        for (int i = 0; i < kSamples; ++i) {
            auto r = read(394, 0);
            if (r.size() != 4u) break;
            pos.push_back(join(r[0], r[1]));
        }
        send(86, 1, {0, 0});
        run_ms(500);
        return pos;
    }

    // The board's PID words from the proposal: the integral gain divided and the derivative
    // gain multiplied by the ratio of the 5 ms sample period to the servo period, each
    // gain truncated to a whole 16-bit word. Ilim as loaded, Kv, Aff and Vff 0.
    std::vector<std::uint16_t> pid_words(const PidGains& g) {
        const double period_s = static_cast<double>(sim::motion::servo_period_ns(*board)) * 1e-9;
        const double ratio = kSampleMs * 1e-3 / period_s;
        auto word = [](double v) {
            return static_cast<std::uint16_t>(static_cast<std::uint32_t>(static_cast<std::int64_t>(std::max(v, 0.0))));
        };
        return {word(g.proportionalGain), word(g.integralGain / ratio), 1000, word(g.derivativeGain * ratio),
                word(g.derivativeSamplingPeriod), 0, 0, 0};
    }
};

TEST_F(SimAxisTuning, ProportionalStepResponseGivesAcceptedGainsThatSettleTheAxis) {
    // Recording gains: the tuning run's 100, and the power-up 30 (a slower, better-damped loop).
    for (const double recording_kp : {100.0, 30.0}) {
        SCOPED_TRACE(recording_kp);
        open({});
        prepare(static_cast<std::uint16_t>(recording_kp));
        std::vector<double> y = step_response();
        ASSERT_EQ(y.size(), static_cast<std::size_t>(kSamples));
        y[0] = 0.0;
        const std::vector<double> u(kSamples, static_cast<double>(kStep));

        TransferFunction plant{};
        ASSERT_EQ(SystemIdentification(u, y, kSamples, kSampleMs, plant), TM_OK);
        EXPECT_NEAR(plant.numerator[0] / plant.denominator[0], 1.0, 0.01);  // the loop settles on the step
        const double recording[] = {recording_kp, 0.0, 0.0, 1.0};
        TransferFunction loop{};
        ASSERT_EQ(LoopTransferFunction(recording, plant, loop), TM_OK);

        // The clock stands still in manual time: the trial count bounds the search instead.
        // The identified model carries the recording's lags (its 5 ms sampling and the 20 ms
        // between starting the capture and the step) as right-half-plane zeros near 400
        // rad/s; judged with them, every proposal here was refused, though the board runs
        // it. Without them the proposal is accepted and comes back as the result.
        for (const double smoothness : {0.0, 1.0}) {
            int trials = 0;
            PidGains stiff_or_smooth{};
            EXPECT_EQ(OptimalGains(loop, stiff_or_smooth, smoothness, [&] { return ++trials > 100000; }), TM_OK)
                << "smoothness " << smoothness;
        }
        int trials = 0;
        PidGains gains{1, 2, 3, 4};
        GainSearchReport report;
        ASSERT_EQ(OptimalGains(loop, gains, 0.5, [&] { return ++trials > 100000; }, &report), TM_OK);
        EXPECT_EQ(gains.proportionalGain, report.proposal.proportionalGain);
        EXPECT_EQ(gains.derivativeGain, report.proposal.derivativeGain);
        const double proposal[] = {gains.proportionalGain, gains.integralGain, gains.derivativeGain,
                                   gains.derivativeSamplingPeriod};
        for (double g : proposal) {
            EXPECT_TRUE(std::isfinite(g)) << g;
            EXPECT_GT(g, 0.0);
        }
        const std::vector<std::uint16_t> words = pid_words(gains);
        for (int i : {0, 1, 3, 4}) ASSERT_GT(words[static_cast<std::size_t>(i)], 0) << "word " << i;
        send(32, 1, words);
        run_ms(200);
        ASSERT_EQ(position(1), 0);

        const std::vector<double> tuned = step_response();
        ASSERT_EQ(tuned.size(), static_cast<std::size_t>(kSamples));
        const double peak = *std::max_element(tuned.begin(), tuned.end());
        EXPECT_LT(peak - kStep, 0.5 * kStep) << "Ku " << report.ultimateGain << " at " << report.frequency
                                             << " rad/s, Kp " << words[0] << " Ki " << words[1] << " Kd " << words[3]
                                             << " Td " << words[4];
        for (std::size_t i = tuned.size() - 100; i < tuned.size(); ++i)
            EXPECT_NEAR(tuned[i], kStep, 3.0) << "sample " << i;  // settled on the step
    }
}

}  // namespace
