// The simulated board's position loop around an axis, exactly as the board runs it (its
// frequency response, and its step tick by tick), the margins of a loop found on their own,
// and the 60-degree design on that loop: what tests hold the tuning's and the pages'
// figures against. Written apart from the tuning library
// (tuning/servo_loop.h), so that the two check each other.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

namespace testsupport {

// The gains as the board takes them: Kp, Ki, Kd words and the derivative's span in ticks.
struct BoardGains {
    double kp = 0, ki = 0, kd = 0, td = 0;
};

// An axis of the simulated board as the machine description and the stored loop update
// period make it: the motor's gain (counts/s per volt) and time constant, the servo tick,
// the enabled axes (the gain unit g is 5 ms for each), and the drive between the DAC and
// the motor: whole ticks by which a word reaches it late, and the amplifier's first-order
// lag (seconds; 0 none), stepped once a tick.
struct SimAxis {
    double countsPerVolt = 10000.0;
    double tau = 0.01;
    double tick = 250e-6;
    int enabledAxes = 4;
    int delay = 0;
    double lag = 0;
    double WordGain() const { return countsPerVolt / 3276.8; }  // counts/s per DAC word
    double Unit() const { return 0.005 * enabledAxes; }
    double Nyquist() const { return std::numbers::pi / tick; }
    double LagDecay() const { return lag > 0 ? std::exp(-tick / lag) : 0.0; }
};

// The loop broken at the DAC: every tick the encoder is read and the next word formed,
// u = Kp e + Ki g sum e + Kd (e - e[n ticks ago]) / (n g), n = Td (0 counting as 1), and that
// word is held through the tick after. The drive: the word `delay` ticks later through the
// lag, v <- b v + (1 - b) word at each tick, b = e^(-T / lag): z^-delay (1 - b) z / (z - b).
// The motor, sampled with its hold:
// K ((T - tau (1 - a)) z + tau (1 - a) - a T) / ((z - 1)(z - a)), a = e^(-T / tau).
inline std::complex<double> SimulatedBoardLoop(const SimAxis& axis, const BoardGains& g, double omega) {
    const double t = axis.tick, tau = axis.tau, unit = axis.Unit();
    const double n = std::clamp(std::trunc(g.td), 1.0, 255.0);
    const std::complex<double> z = std::exp(std::complex<double>(0.0, omega * t));
    const double a = std::exp(-t / tau), b = axis.LagDecay();
    const std::complex<double> motor =
        axis.WordGain() * ((t - tau * (1.0 - a)) * z + tau * (1.0 - a) - a * t) / ((z - 1.0) * (z - a));
    const std::complex<double> drive = std::pow(z, -axis.delay) * (1.0 - b) * z / (z - b);
    const std::complex<double> pid = g.kp + g.ki * unit * z / (z - 1.0) + g.kd * (1.0 - std::pow(z, -n)) / (n * unit);
    return pid * drive * motor / z;
}
// The default axis: 10000 counts/s per volt, 10 ms, 250 us, four axes.
inline std::complex<double> SimulatedBoardLoop(const BoardGains& g, double omega) {
    return SimulatedBoardLoop(SimAxis{}, g, omega);
}

// The board's loop taking a step from rest at 0, tick by tick: the load moves through each
// tick with the drive (the word at the DAC `delay` ticks before, through the lag; the motor
// integrated exactly), the encoder reads the whole counts below it, the law forms the next
// word from the error (its integral held within +-ilim words), held to the DAC's 16 bits,
// which reaches the DAC a tick later. The command is at `step` from tick 0 on; the
// encoder's counts at each of `ticks` + 1 ticks.
inline std::vector<double> SimulatedBoardStep(const SimAxis& axis, const BoardGains& g, double ilim, double step,
                                              int ticks) {
    const double t = axis.tick, tau = axis.tau, unit = axis.Unit(), decay = std::exp(-t / tau);
    const double lag = axis.LagDecay();
    const int n = static_cast<int>(std::clamp(std::trunc(g.td), 1.0, 255.0));
    std::vector<double> errors(static_cast<std::size_t>(n), 0.0), counts;
    std::vector<double> words(static_cast<std::size_t>(axis.delay) + 1, 0.0);  // at the DAC, newest last
    double x = 0, w = 0, atDac = 0, next = 0, sum = 0, drive = 0;
    for (int i = 0; i <= ticks; ++i) {
        if (i > 0) {
            words.erase(words.begin());
            words.push_back(atDac);
            drive = lag * drive + (1.0 - lag) * words.front();
            const double v = axis.countsPerVolt * drive / 3276.8;
            x += v * t + (w - v) * tau * (1.0 - decay);
            w = v + (w - v) * decay;
        }
        const double position = std::floor(x + 1e-9);
        counts.push_back(position);
        const double e = step - position;
        double u = g.kp * e;
        if (g.ki != 0) {
            sum += e;
            double integral = g.ki * unit * sum;
            if (std::fabs(integral) > ilim) {
                integral = std::copysign(ilim, integral);
                sum = integral / (g.ki * unit);
            }
            u += integral;
        }
        const std::size_t oldest = static_cast<std::size_t>(i % n);
        u += g.kd * (e - errors[oldest]) / (n * unit);
        errors[oldest] = e;
        atDac = next;
        next = std::round(std::clamp(u, -32768.0, 32767.0));
    }
    return counts;
}

struct LoopMargins {
    std::optional<double> phase, gain;  // degrees and dB, at the last crossings below `highest`
    double crossover = 0, phaseCrossover = 0;
    int crossings = 0;  // of 0 dB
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
    for (int i = 0; i < kSteps; ++i)
        if ((std::abs(loop(omegaAt(i))) > 1.0) != (std::abs(loop(omegaAt(i + 1))) > 1.0)) ++m.crossings;
    for (int i = kSteps - 1; i >= 0 && !(m.phase && m.gain); --i) {
        if (!m.phase && std::abs(loop(omegaAt(i))) > 1.0 && std::abs(loop(omegaAt(i + 1))) <= 1.0) {
            double lo = omegaAt(i), hi = omegaAt(i + 1);
            for (int k = 0; k < 60; ++k) (std::abs(loop((lo + hi) / 2)) > 1.0 ? lo : hi) = (lo + hi) / 2;
            m.phase = 180.0 + phaseNear(i, lo) * 180.0 / std::numbers::pi;
            m.crossover = lo;
        }
        if (!m.gain && phase[i] > -std::numbers::pi && phase[i + 1] <= -std::numbers::pi) {
            double lo = omegaAt(i), hi = omegaAt(i + 1);
            for (int k = 0; k < 60; ++k) (phaseNear(i, (lo + hi) / 2) > -std::numbers::pi ? lo : hi) = (lo + hi) / 2;
            m.gain = -20.0 * std::log10(std::abs(loop(lo)));
            m.phaseCrossover = lo;
        }
    }
    return m;
}

// The phase of `loop` in degrees at each of the rising frequencies `at` (above 0.01 rad/s),
// followed from 0.01 rad/s where it starts within (-270, 90] degrees, as MarginsOf follows
// it: the turn a plotted phase must be on to read the phase margin at the crossover.
inline std::vector<double> FollowedPhaseDegrees(const std::function<std::complex<double>(double)>& loop,
                                                const std::vector<double>& at) {
    constexpr double kTurn = 2.0 * std::numbers::pi;
    double omega = 0.01;
    double phase = std::arg(loop(omega));
    phase -= std::ceil((phase - std::numbers::pi / 2) / kTurn) * kTurn;
    std::vector<double> out;
    for (double target : at) {
        while (omega < target) {
            omega = std::min(target, omega * 1.001);
            phase += std::remainder(std::arg(loop(omega)) - phase, kTurn);
        }
        out.push_back(phase * 180.0 / std::numbers::pi);
    }
    return out;
}

// y at omega on a curve given at the rising frequencies x, read between its points along
// log omega (as a graph with a logarithmic frequency axis draws it); NaN outside them.
inline double CurveAt(const std::vector<double>& x, const std::vector<double>& y, double omega) {
    const auto above = std::upper_bound(x.begin(), x.end(), omega);
    if (above == x.begin() || above == x.end()) return std::numeric_limits<double>::quiet_NaN();
    const std::size_t i = static_cast<std::size_t>(above - x.begin()) - 1;
    const double t = std::log(omega / x[i]) / std::log(x[i + 1] / x[i]);
    return y[i] + t * (y[i + 1] - y[i]);
}

// Where a curve y over the frequencies x jumps: the frequency after each step between
// neighbouring points that is larger than `tolerance` and more than three times the larger
// of the steps beside it (the one step beside it for the first and the last): a step its
// own slope does not account for.
inline std::vector<double> CurveJumps(const std::vector<double>& x, const std::vector<double>& y, double tolerance) {
    std::vector<double> jumps;
    const std::size_t n = std::min(x.size(), y.size());
    const auto step = [&](std::size_t i) { return i >= 1 && i < n ? std::fabs(y[i] - y[i - 1]) : 0.0; };
    for (std::size_t i = 1; i < n; ++i) {
        const double beside = std::max(step(i - 1), step(i + 1));
        if (step(i) > tolerance && step(i) > 3.0 * beside) jumps.push_back(x[i]);
    }
    return jumps;
}

// The exact margins of the board's loop around `axis` with `gains`, up to the tick's
// Nyquist frequency.
inline LoopMargins ExactMargins(const SimAxis& axis, const BoardGains& gains) {
    return MarginsOf([&](double w) { return SimulatedBoardLoop(axis, gains, w); }, axis.Nyquist() * (1.0 - 1e-9));
}

// The 60-degree design on the exact loop: the board's PID with 60 degrees of phase at the
// highest crossover that keeps a single 0 dB crossing and 6 dB of gain margin, its integral
// zero at an eighteenth (18.25) of the crossover and its derivative zero at most 4.53 times
// below it (so it takes, on the default axis with Td 1, Kp 508, Ki 295, Kd 217 at 848 rad/s).
// Gains as unrounded words; all 0 when none holds.
struct ReferenceDesign {
    BoardGains gains;
    double crossover = 0;
};
inline ReferenceDesign SixtyDegreeDesign(const SimAxis& axis, double td) {
    const double t = axis.tick, unit = axis.Unit(), r = unit / t;
    const double n = std::clamp(std::trunc(td), 1.0, 255.0);
    for (double wc = axis.Nyquist() / 2; wc > 1.0; wc /= 1.002) {
        const std::complex<double> z = std::exp(std::complex<double>(0.0, wc * t));
        // The loop with Kp = 1 and the other gains tied to it is linear in the gains: solve
        // Kp (1 + alpha I) + Kd D = e^(-j 120 degrees) / M, M the axis with its tick.
        const std::complex<double> m = SimulatedBoardLoop(axis, {1, 0, 0, 1}, wc);
        const std::complex<double> integral = unit * z / (z - 1.0);
        const std::complex<double> derivative = (1.0 - std::pow(z, -n)) / (n * unit);
        const double alpha = wc / (18.25 * r);
        const std::complex<double> target = std::polar(1.0, -120.0 * std::numbers::pi / 180.0) / m;
        const std::complex<double> a = 1.0 + alpha * integral;
        const double det = a.real() * derivative.imag() - a.imag() * derivative.real();
        const double kp = (target.real() * derivative.imag() - target.imag() * derivative.real()) / det;
        const double kd = (a.real() * target.imag() - a.imag() * target.real()) / det;
        if (!(kp > 0) || kd < 0 || kd / r * wc > 4.53 * kp) continue;
        const BoardGains g{kp, alpha * kp, kd, td};
        const LoopMargins margins = ExactMargins(axis, g);
        if (margins.crossings != 1 || !margins.phase || std::fabs(*margins.phase - 60.0) > 0.5) continue;
        if (margins.gain && *margins.gain < 6.0) continue;
        return {g, wc};
    }
    return {};
}

}  // namespace testsupport
