// Auto-tuning of the simulated servo axis at the packet level: a step response recorded
// under a proportional-only loop is identified from the step as it reached the axis, the
// recording's controller removed, new gains searched and accepted, converted to the board's
// PID words by the gain-rate ratio and loaded; the axis model must be the simulated axis
// and the second step response must settle on the step.
#include "../sim/motion_host.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "math/bode.h"
#include "tuning/system_model.h"
#include "../support/board_loop.h"

namespace {

using namespace simtest;

constexpr int kSamples = 1000;         // recorded samples, one every 5 ms
constexpr std::uint16_t kSampleMs = 5;
constexpr int kLeadMs = 20;            // from the start of the recording to the step
constexpr std::int32_t kStep = 1000;   // half a revolution: Kp 100 drives the DAC to its limit
constexpr double kRecordingKp = 100.0;
// The default axis: 10000 counts/s per volt at 3276.8 DAC words per volt, tau 10 ms.
constexpr double kVelocityGain = 10000.0 / 3276.8;
constexpr double kPole = -100.0;

// Overshoot in per cent and the time from the step into +-2 % of it (at least a count), ms.
struct StepFigures {
    double overshoot = 0, settlingMs = 0;
};
StepFigures FiguresOf(const std::vector<double>& y) {
    StepFigures f;
    const int first = kLeadMs / kSampleMs;
    double peak = 0;
    int last = first;
    for (int i = first; i < static_cast<int>(y.size()); ++i) {
        peak = std::max(peak, y[static_cast<std::size_t>(i)]);
        if (std::fabs(y[static_cast<std::size_t>(i)] - kStep) > std::max(1.0, 0.02 * kStep)) last = i + 1;
    }
    f.overshoot = std::max(0.0, (peak - kStep) * 100.0 / kStep);
    f.settlingMs = (last - first) * kSampleMs;
    return f;
}

class SimAxisTuning : public MotionTest {
protected:
    // The default board's four axes on a 250 us tick; axis 1 held at 0 by `gains`.
    void hold(const std::vector<std::uint16_t>& gains) {
        send(436, 0, {0x1E, 3});
        send(42, 1, {0, 0, 0, 0});
        send(35, 1, {0});
        send(39, 1, {0, 0});
        send(32, 1, gains);
        send(21, 1, {0});
        run_ms(100);
    }

    // Records the position response to a step of kStep counts: the capture starts, the
    // step follows kLeadMs (and lateUs microseconds) later, the samples are read after the
    // recording ends.
    std::vector<double> step_response(std::uint64_t lateUs = 0) {
        send(292, 0, {0x02, kSamples, kSampleMs});
        Clock::advance(kLeadMs * 1000 + lateUs);
        send(86, 1, {hi(kStep), lo(kStep)});
        run_ms(kSamples * kSampleMs);
        std::vector<double> pos;
        for (int i = 0; i < kSamples; ++i) {
            auto r = read(394, 0);
            if (r.size() != 4u) break;
            pos.push_back(join(r[0], r[1]));
        }
        send(86, 1, {0, 0});
        run_ms(kSettleMs);
        return pos;
    }

    // The board's PID words from the proposal: the integral gain divided and the derivative
    // gain multiplied by the gain-rate ratio 0.005 s x enabled axes / servo period, each
    // truncated to a whole 16-bit word. Ilim 1000, Kv, Aff and Vff 0.
    std::vector<std::uint16_t> pid_words(const PidGains& g) {
        const double period_s = static_cast<double>(sim::motion::servo_period_ns(*board)) * 1e-9;
        const double ratio = 0.005 * 4 / period_s;
        auto word = [](double v) { return static_cast<std::uint16_t>(std::clamp(std::trunc(v), 0.0, 65535.0)); };
        return {word(g.proportionalGain), word(g.integralGain / ratio), 1000, word(g.derivativeGain * ratio),
                word(g.derivativeSamplingPeriod), 0, 0, 0};
    }
};

TEST_F(SimAxisTuning, IdentifiedModelIsTheAxisAndItsGainsSettleTheStepFasterThanTheStoredOnes) {
    hold({static_cast<std::uint16_t>(kRecordingKp), 0, 1000, 0, 0, 0, 0, 0});
    std::vector<double> y = step_response();
    ASSERT_EQ(y.size(), static_cast<std::size_t>(kSamples));
    y[0] = 0.0;
    std::vector<double> u(y.size());
    ASSERT_EQ(RecordedStepInput(y, static_cast<double>(kLeadMs) / kSampleMs, kStep, kRecordingKp, kDriveLimitWords, u),
              TM_OK);

    TransferFunction plant{};
    ASSERT_EQ(SystemIdentification(u, y, kSamples, kSampleMs, plant), TM_OK);
    EXPECT_NEAR(plant.numerator[0] / plant.denominator[0], 1.0, 0.01);  // the loop settles on the step
    const double recording[] = {kRecordingKp, 0.0, 0.0, 1.0};
    TransferFunction loop{};
    ASSERT_EQ(LoopTransferFunction(recording, plant, loop), TM_OK);
    // loop = N / (Kp s (d0 + d1 s + d2 s^2)): velocity gain N(0) / (Kp d0), the main pole the
    // slower root of the quadratic.
    const double d0 = loop.denominator[1], d1 = loop.denominator[2], d2 = loop.denominator[3];
    const std::complex<double> root = std::sqrt(std::complex<double>(d1 * d1 - 4.0 * d0 * d2));
    const std::complex<double> p1 = (-d1 + root) / (2.0 * d2), p2 = (-d1 - root) / (2.0 * d2);
    const std::complex<double> pole = std::abs(p1) < std::abs(p2) ? p1 : p2;
    EXPECT_NEAR(loop.numerator[0] / d0, kVelocityGain, 0.15 * kVelocityGain);
    EXPECT_NEAR(pole.real(), kPole, 0.15 * -kPole);
    EXPECT_NEAR(pole.imag(), 0.0, 0.15 * -kPole);

    // The clock stands still in manual time: the trial count bounds the search instead.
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
    const std::vector<std::uint16_t> words = pid_words(gains);
    for (int i : {0, 1, 3, 4}) ASSERT_GT(words[static_cast<std::size_t>(i)], 0) << "word " << i;

    hold(words);
    const StepFigures tuned = FiguresOf(step_response());
    hold({30, 0, 1000, 250, 2, 0, 0, 0});  // the store's defaults
    const StepFigures stored = FiguresOf(step_response());
    hold({30, 0, 1000, 0, 0, 0, 0, 0});  // proportional only
    const StepFigures proportional = FiguresOf(step_response());
    const std::string gainsText = "Ku " + std::to_string(report.ultimateGain) + " at " +
                                  std::to_string(report.frequency) + " rad/s, Kp " + std::to_string(words[0]) +
                                  " Ki " + std::to_string(words[1]) + " Kd " + std::to_string(words[3]) + " Td " +
                                  std::to_string(words[4]);
    EXPECT_LT(tuned.overshoot, stored.overshoot + 2.0) << gainsText;
    EXPECT_LT(tuned.settlingMs, stored.settlingMs) << gainsText;
    EXPECT_LT(tuned.overshoot, proportional.overshoot) << gainsText;
    EXPECT_LT(tuned.settlingMs, proportional.settlingMs) << gainsText;
    EXPECT_LT(tuned.settlingMs, 60.0) << gainsText;
}

// The identification takes the step at 20 ms; the board takes it at its next servo tick and
// samples at its ticks, so where it really reached the axis between two ticks is not known
// to the host. Up to half a millisecond late (two ticks) the gains the search proposes
// spread widely (Kp 270 to 429, Ki 505 to 1166), as the delay the model sees decides the
// ultimate gain, whose frequency (near 680 rad/s) lies above the 5 ms recording's Nyquist
// frequency. Each proposal still settles the step faster than the stored gains without
// overshoot, and the Bode page reads its margins within 10 degrees and 2 dB of the board's
// own loop.
class SimAxisStepTiming : public SimAxisTuning, public testing::WithParamInterface<int> {};

TEST_P(SimAxisStepTiming, EveryProposalSettlesTheStepAndTheBodeMarginsAreTheBoards) {
    hold({static_cast<std::uint16_t>(kRecordingKp), 0, 1000, 0, 0, 0, 0, 0});
    std::vector<double> y = step_response(static_cast<std::uint64_t>(GetParam()));
    ASSERT_EQ(y.size(), static_cast<std::size_t>(kSamples));
    y[0] = 0.0;
    std::vector<double> u(y.size());
    ASSERT_EQ(RecordedStepInput(y, static_cast<double>(kLeadMs) / kSampleMs, kStep, kRecordingKp, kDriveLimitWords, u),
              TM_OK);
    TransferFunction plant{}, loop{};
    ASSERT_EQ(SystemIdentification(u, y, kSamples, kSampleMs, plant), TM_OK);
    const double recording[] = {kRecordingKp, 0.0, 0.0, 1.0};
    ASSERT_EQ(LoopTransferFunction(recording, plant, loop), TM_OK);
    int trials = 0;
    PidGains gains{};
    ASSERT_EQ(OptimalGains(loop, gains, 0.5, [&] { return ++trials > 100000; }), TM_OK);
    const std::vector<std::uint16_t> words = pid_words(gains);
    const std::string gainsText = "Kp " + std::to_string(words[0]) + " Ki " + std::to_string(words[1]) + " Kd " +
                                  std::to_string(words[3]) + " Td " + std::to_string(words[4]);

    hold(words);
    const StepFigures tuned = FiguresOf(step_response());
    EXPECT_LT(tuned.overshoot, 2.0) << gainsText;
    EXPECT_LT(tuned.settlingMs, 60.0) << gainsText;

    // The page's loop: the model as identified, the gains as loaded, the board's tick.
    const ClosedLoopGains page{static_cast<double>(words[0]), static_cast<double>(words[1]),
                               static_cast<double>(words[3]), 0.0, static_cast<double>(words[4])};
    BodeLoop bode;
    ASSERT_EQ(bode.Form(loop, page, false, 80.0, 250e-6), TM_OK);
    const LoopFrequencyResponse open = [&](double w) { return bode.Open(w); };
    BodeResponse r;
    ASSERT_EQ(ComputeBode(open, 3000, 3000, r), TM_OK);
    AnchorLoopPhase(r.phase);
    const std::optional<double> pm = PhaseMargin(open, r.frequency, r.magnitude);
    const std::optional<double> gm = GainMargin(open, r.frequency, r.phase);
    const testsupport::BoardGains board{page.kp, page.ki, page.kd, page.td};
    const testsupport::LoopMargins exact =
        testsupport::MarginsOf([&](double w) { return testsupport::SimulatedBoardLoop(board, w); }, r.frequency.back());
    ASSERT_TRUE(pm && exact.phase) << gainsText;
    ASSERT_TRUE(gm && exact.gain) << gainsText;
    EXPECT_NEAR(*pm, *exact.phase, 10.0) << gainsText;
    EXPECT_NEAR(*gm, *exact.gain, 2.0) << gainsText;
}

INSTANTIATE_TEST_SUITE_P(LateByMicroseconds, SimAxisStepTiming, testing::Range(0, 501, 50));

}  // namespace
