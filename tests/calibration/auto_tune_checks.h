// What the auto-tune tests check: the gain words a simulated board was sent as whole sets
// (drev_load_pid_parameters), the words a gains record stands for, and the overshoot and
// settling of a recorded step.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "math/servo_tune_words.h"
#include "sim/board.h"

namespace qvmcautotunetest {

inline constexpr std::uint16_t kWholeGainSetCommand = 32;

// Every whole gain set `board` logged for `axis`, oldest first, as its eight words.
inline std::vector<std::vector<std::uint16_t>> GainWordLoads(sim::Board* board, int axis) {
    std::vector<std::vector<std::uint16_t>> loads;
    for (const auto& p : board->packet_log())
        if (p.command() == kWholeGainSetCommand && p.resource() == axis && p.words.size() >= 10)
            loads.emplace_back(p.words.begin() + 2, p.words.begin() + 10);
    return loads;
}

inline std::vector<std::uint16_t> GainWordsOf(const ServoTuneGains& g) {
    ServoGainWords words{};
    EXPECT_EQ(ServoGainWordsOf(g, &words), 0);
    return {words.begin(), words.end()};
}

// Overshoot in per cent and the time to settle into +-2 % of the step, in milliseconds, of a
// recording of `periodMs` samples.
struct StepFigures {
    double overshoot = 0, settlingMs = 0;
};
inline StepFigures FiguresOf(const std::vector<double>& samples, double step, int periodMs) {
    StepFigures f;
    double peak = 0;
    for (double s : samples) peak = std::max(peak, s);
    f.overshoot = std::max(0.0, (peak - step) / step * 100.0);
    std::size_t last = 0;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (std::fabs(samples[i] - step) > 0.02 * step) last = i + 1;
    f.settlingMs = static_cast<double>(last) * periodMs;
    return f;
}

}  // namespace qvmcautotunetest
