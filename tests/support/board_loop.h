// The simulated board's position loop around the default axis, exactly as the board runs
// it, and the margins of a loop found on their own: what tests hold the tuning pages'
// figures against.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <optional>
#include <vector>

namespace testsupport {

// The gains as the board takes them: Kp, Ki, Kd words and the derivative's span in ticks.
struct BoardGains {
    double kp = 0, ki = 0, kd = 0, td = 0;
};

// The loop broken at the DAC: every tick (250 us) the encoder is read and the next word
// formed, u = Kp e + Ki g sum e + Kd (e - e[n ticks ago]) / (n g), g = 80 ticks (the
// gain-rate ratio of the default board) and n = Td (0 counting as 1), and that word is
// held through the tick after. The motor, 10000 counts/s per volt at 3276.8 words per volt
// with a 10 ms time constant, sampled with its hold: K ((T - tau (1 - a)) z + tau (1 - a) -
// a T) / ((z - 1)(z - a)), a = e^(-T / tau).
inline std::complex<double> SimulatedBoardLoop(const BoardGains& g, double omega) {
    constexpr double kTick = 250e-6, kTau = 0.01, kGain = 10000.0 / 3276.8, kUnit = 80.0 * kTick;
    const double n = std::clamp(std::trunc(g.td), 1.0, 255.0);
    const std::complex<double> z = std::exp(std::complex<double>(0.0, omega * kTick));
    const double a = std::exp(-kTick / kTau);
    const std::complex<double> motor =
        kGain * ((kTick - kTau * (1.0 - a)) * z + kTau * (1.0 - a) - a * kTick) / ((z - 1.0) * (z - a));
    const std::complex<double> pid =
        g.kp + g.ki * kUnit * z / (z - 1.0) + g.kd * (1.0 - std::pow(z, -n)) / (n * kUnit);
    return pid * motor / z;
}

struct LoopMargins {
    std::optional<double> phase, gain;  // degrees and dB, at the last crossings below `highest`
};

// The margins of `loop`: a fine sweep of log omega from 0.01 rad/s up to `highest`, the
// phase followed through its turns from a start within (-270, 90] degrees, each last
// crossing (of 0 dB, of -180 degrees) bisected.
inline LoopMargins MarginsOf(const std::function<std::complex<double>(double)>& loop, double highest) {
    constexpr int kSteps = 20000;
    constexpr double kTurn = 2.0 * std::numbers::pi;
    auto omegaAt = [&](int i) { return 0.01 * std::pow(highest / 0.01, static_cast<double>(i) / kSteps); };
    std::vector<double> phase(kSteps + 1);
    for (int i = 0; i <= kSteps; ++i) {
        phase[i] = std::arg(loop(omegaAt(i)));
        if (i > 0) phase[i] = phase[i - 1] + std::remainder(phase[i] - phase[i - 1], kTurn);
    }
    const double turns = std::ceil((phase[0] - std::numbers::pi / 2) / kTurn);
    for (double& p : phase) p -= turns * kTurn;
    auto phaseNear = [&](int i, double omega) {
        return phase[i] + std::remainder(std::arg(loop(omega)) - phase[i], kTurn);
    };
    LoopMargins m;
    for (int i = kSteps - 1; i >= 0 && !(m.phase && m.gain); --i) {
        if (!m.phase && std::abs(loop(omegaAt(i))) > 1.0 && std::abs(loop(omegaAt(i + 1))) <= 1.0) {
            double lo = omegaAt(i), hi = omegaAt(i + 1);
            for (int k = 0; k < 60; ++k) (std::abs(loop((lo + hi) / 2)) > 1.0 ? lo : hi) = (lo + hi) / 2;
            m.phase = 180.0 + phaseNear(i, lo) * 180.0 / std::numbers::pi;
        }
        if (!m.gain && phase[i] > -std::numbers::pi && phase[i + 1] <= -std::numbers::pi) {
            double lo = omegaAt(i), hi = omegaAt(i + 1);
            for (int k = 0; k < 60; ++k) (phaseNear(i, (lo + hi) / 2) > -std::numbers::pi ? lo : hi) = (lo + hi) / 2;
            m.gain = -20.0 * std::log10(std::abs(loop(lo)));
        }
    }
    return m;
}

}  // namespace testsupport
