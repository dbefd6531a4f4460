// The board's position loop around a servo axis: its step response, the axis fitted to a
// recording, the sampled frequency response, stability, margins and the gain design.
#include "tuning/servo_loop.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "scratch.h"

using tuning_detail::AllFinite;
using tuning_detail::Allocate;

namespace {

using Cx = std::complex<double>;
constexpr double kLoopPi = std::numbers::pi;
constexpr double kLoopTurn = 2.0 * std::numbers::pi;
constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;

// ---- the fit ----

// Where the fit looks for the motor, in natural logarithms, and how finely it first looks.
constexpr double kFitGainLow = -4.605170185988091;   // ln 0.01 counts/s per word
constexpr double kFitGainHigh = 6.907755278982137;   // ln 1000
constexpr double kFitTauLow = -9.210340371976182;    // ln 0.1 ms
constexpr double kFitTauHigh = 0.0;                  // ln 1 s
constexpr int kFitGainSteps = 50;
constexpr int kFitTauSteps = 40;
constexpr int kFitStarts = 6;            // local minima of the grid refined
constexpr double kFitLookBack = 0.040;   // seconds before the first moved sample the step may lie
constexpr double kFitMovedCounts = 1.5;  // a sample this far from the first has moved
constexpr double kFitMovedShare = 0.005;  // ... or this share of the step, when larger
constexpr int32_t kFitGridSamples = 100;  // the samples the grid weighs
constexpr double kFitFloorCounts = 3.0;  // the residual a good fit may always leave
constexpr double kFitSettledShare = 0.1;  // how far from the step the recording may end
constexpr int32_t kFitLeastSamples = 20;

// The recording's samples the fit weighs, their ticks and the ticks the step may lie on.
class StepRecordFit {
public:
    StepRecordFit(const RecordedStep& rec, const ServoTiming& timing, const ServoLaw& law)
        : rec_(rec), timing_(timing), law_(law) {}

    int32_t Prepare() {
        const std::size_t available = rec_.positions.size();
        if (available < static_cast<std::size_t>(kFitLeastSamples) || !timing_.Usable() ||
            !(rec_.samplePeriod > 0.0) || rec_.step == 0.0)
            return TM_BAD_COUNT;
        const double words[] = {rec_.samplePeriod, rec_.step, law_.kp, law_.ki, law_.ilim, law_.kd,
                                law_.td, law_.kv, law_.offset};
        if (!AllFinite(words) || !AllFinite(rec_.positions)) return TM_BAD_POLYNOMIAL;
        n_ = static_cast<int32_t>(std::min<std::size_t>(available, kFitSamples));
        const double ratio = rec_.samplePeriod / timing_.tick;
        ticks_.resize(static_cast<std::size_t>(n_));
        for (int32_t k = 0; k < n_; ++k) ticks_[k] = static_cast<int32_t>(std::ceil(k * ratio - 1e-9));
        // The step shows where the axis first leaves where it rested (the first sample, which
        // may be a count off 0) by more than a count.
        const double rest = rec_.positions[0];
        const double threshold = std::max(kFitMovedCounts, kFitMovedShare * std::fabs(rec_.step));
        int32_t moved = -1;
        for (int32_t k = 1; k < n_ && moved < 0; ++k)
            if (std::fabs(rec_.positions[k] - rest) >= threshold) moved = k;
        if (moved < 0) return TM_NO_STEP;
        hi_ = ticks_[moved];
        lo_ = std::max(0, hi_ - static_cast<int32_t>(std::ceil(kFitLookBack / timing_.tick)));
        return TM_OK;
    }

    // The least squared residual of the motor over the first `samples` samples (all: 0) for
    // the step at a tick of jlo..jhi, and the tick that gives it.
    double Residual(const AxisMotor& motor, int32_t jlo, int32_t jhi, int32_t& best, int32_t samples = 0) {
        jlo = std::max(jlo, lo_);
        jhi = std::min(jhi, hi_);
        const int32_t n = samples > 0 ? std::min(samples, n_) : n_;
        ServoStepResponse(motor, law_, timing_, rec_.step, ticks_[n - 1] - lo_ + 1, s_);
        double least = std::numeric_limits<double>::infinity();
        for (int32_t j = jlo; j <= jhi; ++j) {
            double sum = 0.0;
            for (int32_t k = 0; k < n && sum < least; ++k) {
                const int32_t i = ticks_[k] - j;
                const double model = i < 0 ? 0.0 : s_[static_cast<std::size_t>(i)];
                const double d = rec_.positions[k] - model;
                sum += d * d;
            }
            if (sum < least) {
                least = sum;
                best = j;
            }
        }
        return least;
    }

    int32_t Finish(const AxisMotor& motor, int32_t tick, double residual, StepFit& fit) const {
        const double rms = std::sqrt(residual / n_);
        const double tolerance = std::max(kFitFloorCounts, kFitTolerance * std::fabs(rec_.step));
        if (!std::isfinite(rms) || rms > tolerance) return TM_NO_FIT;
        // The board's loop around a motor comes to the step; a recording that ends elsewhere
        // (the axis held or pushed by something else) shows no such loop.
        const double settled = rec_.positions[static_cast<std::size_t>(n_ - 1)];
        if (!(std::fabs(settled - rec_.step) <= std::max(kFitFloorCounts, kFitSettledShare * std::fabs(rec_.step))))
            return TM_NO_FIT;
        fit.motor = motor;
        fit.stepTick = tick;
        fit.rms = rms;
        return TM_OK;
    }

    int32_t Low() const { return lo_; }
    int32_t High() const { return hi_; }
    int32_t Samples() const { return n_; }

private:
    const RecordedStep& rec_;
    ServoTiming timing_;
    ServoLaw law_;
    int32_t n_ = 0;
    std::vector<int32_t> ticks_;
    int32_t lo_ = 0, hi_ = 0;
    std::vector<double> s_;
};

AxisMotor MotorAt(double lnGain, double lnTau) { return {std::exp(lnGain), std::exp(lnTau)}; }

// Nelder-Mead on (ln K, ln tau), the step's tick followed within a few ticks of the best.
struct FitPoint {
    double x[2];
    double f;
    int32_t tick;
};

FitPoint RefineFit(StepRecordFit& problem, FitPoint start) {
    constexpr int kNeighbourTicks = 6;
    auto eval = [&](FitPoint& p, int32_t around) {
        p.f = problem.Residual(MotorAt(p.x[0], p.x[1]), around - kNeighbourTicks, around + kNeighbourTicks, p.tick);
    };
    FitPoint simplex[3] = {start, start, start};
    simplex[1].x[0] += 0.2;
    simplex[2].x[1] += 0.2;
    for (FitPoint& p : simplex) eval(p, start.tick);
    for (int iteration = 0; iteration < 300; ++iteration) {
        std::sort(std::begin(simplex), std::end(simplex), [](const FitPoint& a, const FitPoint& b) { return a.f < b.f; });
        const double size = std::max({std::fabs(simplex[1].x[0] - simplex[0].x[0]), std::fabs(simplex[1].x[1] - simplex[0].x[1]),
                                      std::fabs(simplex[2].x[0] - simplex[0].x[0]), std::fabs(simplex[2].x[1] - simplex[0].x[1])});
        if (size < 1e-6) break;
        const double centre[2] = {(simplex[0].x[0] + simplex[1].x[0]) / 2, (simplex[0].x[1] + simplex[1].x[1]) / 2};
        auto along = [&](double t) {
            FitPoint p{{centre[0] + t * (simplex[2].x[0] - centre[0]), centre[1] + t * (simplex[2].x[1] - centre[1])}, 0, 0};
            eval(p, simplex[0].tick);
            return p;
        };
        const FitPoint reflected = along(-1.0);
        if (reflected.f < simplex[0].f) {
            const FitPoint expanded = along(-2.0);
            simplex[2] = expanded.f < reflected.f ? expanded : reflected;
        } else if (reflected.f < simplex[1].f) {
            simplex[2] = reflected;
        } else {
            const FitPoint contracted = along(reflected.f < simplex[2].f ? -0.5 : 0.5);
            if (contracted.f < std::min(reflected.f, simplex[2].f)) {
                simplex[2] = contracted;
            } else {
                for (int i = 1; i < 3; ++i) {
                    for (int d = 0; d < 2; ++d) simplex[i].x[d] = (simplex[i].x[d] + simplex[0].x[d]) / 2;
                    eval(simplex[i], simplex[0].tick);
                }
            }
        }
    }
    return *std::min_element(std::begin(simplex), std::end(simplex),
                             [](const FitPoint& a, const FitPoint& b) { return a.f < b.f; });
}

// Along the time constant from the best fit: a step of this in ln tau, up to a factor of
// kFitFollowRange either way (within the fit's range), each direction given up once the
// residual passes kFitFollowGiveUp times what the fit cannot tell apart.
constexpr double kFitFollowStep = 0.05;
constexpr double kFitFollowRange = 1.6094379124341003;  // ln 5
constexpr double kFitFollowGiveUp = 4.0;
constexpr double kFitGainBracket = 0.1;  // ln K either side of the guess, widened while the best lies at its end
constexpr int kFitGainSections = 24;

struct FollowedPoint {
    double lnTau, lnK, rms;
    int32_t tick;
};

// The velocity gain that fits the time constant e^lnTau best (golden sections on ln K from
// `guess`), with the step's tick looked for around `around`; its rms residual.
FollowedPoint BestGainFor(StepRecordFit& problem, double lnTau, double guess, int32_t around) {
    constexpr int kNeighbourTicks = 6;
    constexpr double kGolden = 0.6180339887498949;
    const auto rmsAt = [&](double lnK, int32_t& tick) {
        const double sum =
            problem.Residual(MotorAt(lnK, lnTau), around - kNeighbourTicks, around + kNeighbourTicks, tick);
        const double rms = std::sqrt(sum / problem.Samples());
        return std::isfinite(rms) ? rms : std::numeric_limits<double>::infinity();
    };
    FollowedPoint best{lnTau, guess, 0.0, around};
    best.rms = rmsAt(guess, best.tick);
    for (double half = kFitGainBracket; half < 4.0; half *= 3.0) {
        double lo = best.lnK - half, hi = best.lnK + half;
        double a = hi - kGolden * (hi - lo), b = lo + kGolden * (hi - lo);
        int32_t ta = around, tb = around;
        double fa = rmsAt(a, ta), fb = rmsAt(b, tb);
        for (int i = 0; i < kFitGainSections; ++i) {
            if (fa <= fb) {
                hi = b;
                b = a, fb = fa, tb = ta;
                a = hi - kGolden * (hi - lo);
                fa = rmsAt(a, ta);
            } else {
                lo = a;
                a = b, fa = fb, ta = tb;
                b = lo + kGolden * (hi - lo);
                fb = rmsAt(b, tb);
            }
        }
        const bool first = fa <= fb;
        const FollowedPoint found{lnTau, first ? a : b, first ? fa : fb, first ? ta : tb};
        const bool atEnd = std::fabs(found.lnK - best.lnK) > 0.9 * half;
        if (found.rms < best.rms) best = found;
        if (!atEnd) break;
    }
    return best;
}

// The rms residual a motor may leave and still not be told from the best fit's.
double IndistinctRms(double best) { return std::hypot(best, kFitIndistinctCounts); }

// The best fit followed along the time constant: a better fit found there is taken, and the
// motors that cannot be told from it are its fastest and slowest.
void FollowTimeConstant(StepRecordFit& problem, AxisMotor& motor, int32_t& tick, AxisMotor& fastest,
                        AxisMotor& slowest) {
    const double lnTau0 = std::log(motor.timeConstant);
    std::vector<FollowedPoint> points{BestGainFor(problem, lnTau0, std::log(motor.velocityGain), tick)};
    double least = points[0].rms;
    for (const double direction : {-1.0, 1.0}) {
        FollowedPoint at = points[0];
        for (int i = 1; i * kFitFollowStep <= kFitFollowRange + 1e-9; ++i) {
            const double lnTau = lnTau0 + direction * i * kFitFollowStep;
            if (lnTau < kFitTauLow || lnTau > kFitTauHigh) break;
            at = BestGainFor(problem, lnTau, at.lnK, at.tick);
            points.push_back(at);
            least = std::min(least, at.rms);
            if (!(at.rms <= kFitFollowGiveUp * IndistinctRms(least))) break;
        }
    }
    std::sort(points.begin(), points.end(),
              [](const FollowedPoint& a, const FollowedPoint& b) { return a.lnTau < b.lnTau; });
    const auto best = std::min_element(points.begin(), points.end(),
                                       [](const FollowedPoint& a, const FollowedPoint& b) { return a.rms < b.rms; });
    motor = MotorAt(best->lnK, best->lnTau);
    tick = best->tick;
    // The stretch around the best that stays within what cannot be told apart.
    const double bound = IndistinctRms(best->rms);
    auto low = best, high = best;
    while (low != points.begin() && std::prev(low)->rms <= bound) --low;
    while (std::next(high) != points.end() && std::next(high)->rms <= bound) ++high;
    fastest = MotorAt(low->lnK, low->lnTau);
    slowest = MotorAt(high->lnK, high->lnTau);
}

// ---- the sampled loop ----

// The motor held and sampled: K ((T - tau (1 - a)) z + tau (1 - a) - a T) / ((z - 1)(z - a)),
// a = e^(-T / tau).
Cx HeldMotor(const AxisMotor& m, double tick, Cx z) {
    const double oneMinusA = -std::expm1(-tick / m.timeConstant);
    const double a = 1.0 - oneMinusA;
    const double b1 = tick - m.timeConstant * oneMinusA;
    const double b0 = m.timeConstant * oneMinusA - a * tick;
    return m.velocityGain * (b1 * z + b0) / ((z - 1.0) * (z - a));
}

Cx PolyAt(const double* c, int32_t n, Cx s) {
    Cx v = 0.0;
    for (int32_t k = n - 1; k >= 0; --k) v = v * s + c[k];
    return v;
}

// The images of the sampling summed: (1 - e^(-j omega T)) / T sum_k G(j omega_k) / (j omega_k),
// omega_k = omega + k 2 pi / T. A strictly proper G makes the terms fall at least as 1/k^2.
constexpr int kAliasTerms = 400;

// ---- margins ----

constexpr int kMarginSweep = 3000;
constexpr int kMarginBisections = 50;
constexpr double kMarginLowest = 0.01;

// ---- the design ----

// Where the 60-degree design places the PID's zeros: the integral's at crossover / 18.25,
// the derivative's at most crossover / 4.53 (the places the highest-crossover 60-degree
// design takes on the default axis, 46 and 187 rad/s for 848 rad/s).
constexpr double kDesignIntegralRatio = 18.25;
constexpr double kDesignDerivativeRatio = 4.53;
constexpr double kDesignStep = 1.01;       // between the crossovers tried
constexpr double kDesignRange = 1e-4;      // the lowest crossover tried, as a share of the highest
constexpr int kDesignMaxSpan = 6;

}  // namespace

// ------------------------------------------------------------------ records

bool ServoTiming::Usable() const {
    return std::isfinite(tick) && tick > 0.0 && std::isfinite(gainUnit) && gainUnit > 0.0;
}
double ServoTiming::Nyquist() const { return kLoopPi / tick; }
double ServoTiming::GainRateRatio() const { return gainUnit / tick; }

int32_t ServoLaw::Span() const {
    if (!std::isfinite(td)) return 1;
    return static_cast<int32_t>(std::clamp(std::trunc(td), 1.0, 255.0));
}

bool AxisMotor::Usable() const {
    return std::isfinite(velocityGain) && velocityGain > 0.0 && std::isfinite(timeConstant) && timeConstant > 0.0;
}

TransferFunction MotorTransferFunction(const AxisMotor& motor) {
    TransferFunction tf{};
    tf.numerator[0] = motor.velocityGain;
    tf.numeratorCount = 1;
    tf.denominator[0] = 0.0;
    tf.denominator[1] = 1.0;
    tf.denominator[2] = motor.timeConstant;
    tf.denominatorCount = 3;
    return tf;
}

bool MotorOf(const TransferFunction& model, AxisMotor& motor) {
    if (model.numeratorCount != 1 || model.denominatorCount != 3 || model.denominator[0] != 0.0 ||
        !(model.denominator[1] != 0.0))
        return false;
    const AxisMotor m{model.numerator[0] / model.denominator[1], model.denominator[2] / model.denominator[1]};
    if (!m.Usable()) return false;
    motor = m;
    return true;
}

// ------------------------------------------------------------------ step response

void ServoStepResponse(const AxisMotor& motor, const ServoLaw& law, const ServoTiming& timing, double step,
                       int32_t ticks, std::vector<double>& out) {
    out.assign(static_cast<std::size_t>(std::max(ticks, 0)) + 1, 0.0);
    const double t = timing.tick;
    const double oneMinusA = -std::expm1(-t / motor.timeConstant);
    const double a = 1.0 - oneMinusA;
    const double g = timing.gainUnit;
    const int32_t n = law.Span();
    const double span = n * g;
    const double perTick = law.ki * g;
    // The last n errors and positions, the oldest at `at`; before the step both were 0.
    std::vector<double> errors(static_cast<std::size_t>(n), 0.0), positions(static_cast<std::size_t>(n), 0.0);
    std::size_t at = 0;
    double x = 0.0, w = 0.0, dacOut = 0.0, dacNext = 0.0, sum = 0.0;
    for (int32_t i = 0; i <= ticks; ++i) {
        if (i > 0) {  // the load moves through the tick with the word at the DAC
            const double kv = motor.velocityGain * dacOut;
            x += kv * t + (w - kv) * motor.timeConstant * oneMinusA;
            w = kv + (w - kv) * a;
        }
        out[static_cast<std::size_t>(i)] = x;
        const double e = step - x;
        double u = law.kp * e;
        if (law.ki != 0.0) {
            sum += e;
            double integral = perTick * sum;
            if (std::fabs(integral) > law.ilim) {
                integral = std::copysign(law.ilim, integral);
                sum = integral / perTick;
            }
            u += integral;
        } else {
            sum = 0.0;
        }
        u += law.kd * (e - errors[at]) / span;
        u -= law.kv * (x - positions[at]) / span;
        u += law.offset;
        errors[at] = e;
        positions[at] = x;
        at = (at + 1) % static_cast<std::size_t>(n);
        dacOut = dacNext;
        dacNext = std::clamp(u, kServoDriveLow, kServoDriveHigh);
    }
}

// ------------------------------------------------------------------ the fit

int32_t FitRecordedStep(const RecordedStep& recording, const ServoTiming& timing, const ServoLaw& law,
                        StepFit& fit) {
    StepRecordFit problem(recording, timing, law);
    if (const int32_t status = problem.Prepare()) return status;
    // A coarse grid of motors, the step's tick every few ticks.
    std::vector<FitPoint> grid;
    grid.reserve((kFitGainSteps + 1) * (kFitTauSteps + 1));
    for (int i = 0; i <= kFitGainSteps; ++i)
        for (int j = 0; j <= kFitTauSteps; ++j) {
            FitPoint p{{kFitGainLow + (kFitGainHigh - kFitGainLow) * i / kFitGainSteps,
                        kFitTauLow + (kFitTauHigh - kFitTauLow) * j / kFitTauSteps},
                       0.0, 0};
            p.f = problem.Residual(MotorAt(p.x[0], p.x[1]), problem.Low(), problem.High(), p.tick, kFitGridSamples);
            grid.push_back(p);
        }
    // Its local minima, best first, each refined; the best refinement is the fit.
    auto at = [&](int i, int j) -> const FitPoint& { return grid[static_cast<std::size_t>(i * (kFitTauSteps + 1) + j)]; };
    std::vector<FitPoint> starts;
    for (int i = 0; i <= kFitGainSteps; ++i)
        for (int j = 0; j <= kFitTauSteps; ++j) {
            bool least = std::isfinite(at(i, j).f);
            for (int di = -1; di <= 1 && least; ++di)
                for (int dj = -1; dj <= 1 && least; ++dj) {
                    const int ni = i + di, nj = j + dj;
                    if ((di || dj) && ni >= 0 && ni <= kFitGainSteps && nj >= 0 && nj <= kFitTauSteps)
                        least = at(ni, nj).f >= at(i, j).f;
                }
            if (least) starts.push_back(at(i, j));
        }
    if (starts.empty()) return TM_NO_FIT;
    std::sort(starts.begin(), starts.end(), [](const FitPoint& a, const FitPoint& b) { return a.f < b.f; });
    starts.resize(std::min<std::size_t>(starts.size(), kFitStarts));
    FitPoint best{{0, 0}, std::numeric_limits<double>::infinity(), 0};
    for (const FitPoint& start : starts) {
        const FitPoint refined = RefineFit(problem, start);
        if (refined.f < best.f) best = refined;
    }
    // Followed along the time constant, where a recording's samples may barely show it; then
    // the step's tick over the whole window for the motor found.
    AxisMotor motor = MotorAt(best.x[0], best.x[1]);
    int32_t tick = best.tick;
    AxisMotor fastest, slowest;
    FollowTimeConstant(problem, motor, tick, fastest, slowest);
    const double residual = problem.Residual(motor, problem.Low(), problem.High(), tick);
    const int32_t status = problem.Finish(motor, tick, residual, fit);
    if (status == TM_OK) {
        fit.fastest = fastest;
        fit.slowest = slowest;
    }
    return status;
}

int32_t LocateRecordedStep(const RecordedStep& recording, const ServoTiming& timing, const ServoLaw& law,
                           const AxisMotor& motor, StepFit& fit) {
    if (!motor.Usable()) return TM_BAD_COUNT;
    StepRecordFit problem(recording, timing, law);
    if (const int32_t status = problem.Prepare()) return status;
    int32_t tick = 0;
    const double residual = problem.Residual(motor, problem.Low(), problem.High(), tick);
    const int32_t status = problem.Finish(motor, tick, residual, fit);
    if (status == TM_OK) fit.fastest = fit.slowest = motor;
    return status;
}

int32_t PredictRecordedStep(const RecordedStep& recording, const ServoTiming& timing, const ServoLaw& law,
                            const AxisMotor& motor, std::span<const AxisMotor> motors, int32_t& stepTick,
                            std::vector<std::vector<double>>& predicted) {
    if (!motor.Usable() || !std::all_of(motors.begin(), motors.end(), [](const AxisMotor& m) { return m.Usable(); }))
        return TM_BAD_COUNT;
    StepRecordFit problem(recording, timing, law);
    if (const int32_t status = problem.Prepare()) return status;
    int32_t tick = 0;
    problem.Residual(motor, problem.Low(), problem.High(), tick);
    // Sample k at the first servo tick at or after its time.
    const std::size_t count = recording.positions.size();
    const double ratio = recording.samplePeriod / timing.tick;
    const auto last = static_cast<int32_t>(std::ceil((count - 1) * ratio - 1e-9));
    std::vector<std::vector<double>> out;
    std::vector<double> response;
    for (const AxisMotor& m : motors) {
        ServoStepResponse(m, law, timing, recording.step, std::max(0, last - tick), response);
        std::vector<double>& samples = out.emplace_back(count, 0.0);
        for (std::size_t k = 0; k < count; ++k) {
            const int32_t i = static_cast<int32_t>(std::ceil(k * ratio - 1e-9)) - tick;
            samples[k] = i < 0 ? 0.0 : response[static_cast<std::size_t>(std::min<int32_t>(i, last - tick))];
        }
    }
    stepTick = tick;
    predicted = std::move(out);
    return TM_OK;
}

// ------------------------------------------------------------------ sampled loop

int32_t SampledAxis::Form(const TransferFunction& model, const ServoTiming& timing) {
    const int32_t nc = model.numeratorCount, dc = model.denominatorCount;
    if (nc < 1 || dc < 2 || nc > kTransferFunctionCapacity || dc > kTransferFunctionCapacity || !timing.Usable())
        return TM_BAD_COUNT;
    if (!AllFinite(std::span<const double>(model.numerator, static_cast<std::size_t>(nc))) ||
        !AllFinite(std::span<const double>(model.denominator, static_cast<std::size_t>(dc))))
        return TM_BAD_POLYNOMIAL;
    int32_t nd = 0, dd = 0;  // degrees without vanishing highest terms
    for (int32_t k = 0; k < nc; ++k)
        if (model.numerator[k] != 0.0) nd = k;
    for (int32_t k = 0; k < dc; ++k)
        if (model.denominator[k] != 0.0) dd = k;
    if (model.denominator[dd] == 0.0 || nd >= dd) return TM_BAD_COUNT;
    model_ = model;
    timing_ = timing;
    motor_ = MotorOf(model, m_);
    return TM_OK;
}

std::complex<double> SampledAxis::At(double omega) const {
    const double t = timing_.tick;
    const Cx z = std::exp(Cx(0.0, omega * t));
    if (motor_) return HeldMotor(m_, t, z);
    const double sampling = kLoopTurn / t;
    Cx sum = 0.0;
    for (int k = -kAliasTerms; k <= kAliasTerms; ++k) {
        const Cx s(0.0, omega + k * sampling);
        sum += PolyAt(model_.numerator, model_.numeratorCount, s) /
               (PolyAt(model_.denominator, model_.denominatorCount, s) * s);
    }
    return (1.0 - 1.0 / z) / t * sum;
}

std::complex<double> ServoController(const ServoLaw& law, const ServoTiming& timing, double omega) {
    const Cx z = std::exp(Cx(0.0, omega * timing.tick));
    const double g = timing.gainUnit;
    const int32_t n = law.Span();
    return law.kp + law.ki * g * z / (z - 1.0) + (law.kd + law.kv) * (1.0 - std::pow(z, -n)) / (n * g);
}

std::complex<double> ServoOpenLoop(const SampledAxis& axis, const ServoLaw& law, double omega) {
    const Cx late = std::exp(Cx(0.0, -omega * axis.Timing().tick));
    return ServoController(law, axis.Timing(), omega) * late * axis.At(omega);
}

// ------------------------------------------------------------------ margins

ServoMargins LoopMarginsOf(const OpenLoopResponse& open, double lowest, double highest) {
    ServoMargins m;
    if (!open || !(lowest > 0.0) || !(highest > lowest) || !std::isfinite(highest)) return m;
    const double ratio = std::log(highest / lowest);
    auto omegaAt = [&](double i) { return lowest * std::exp(ratio * i / kMarginSweep); };
    std::vector<double> gain(kMarginSweep + 1), phase(kMarginSweep + 1);
    for (int i = 0; i <= kMarginSweep; ++i) {
        const Cx l = open(omegaAt(i));
        gain[i] = std::abs(l);
        phase[i] = std::arg(l);
        if (i > 0) phase[i] = phase[i - 1] + std::remainder(phase[i] - phase[i - 1], kLoopTurn);
    }
    const double turns = std::ceil((phase[0] - kLoopPi / 2) / kLoopTurn);
    for (double& p : phase) p -= turns * kLoopTurn;
    // The phase near a sweep point, followed from there.
    auto phaseNear = [&](int i, double omega) { return phase[i] + std::remainder(std::arg(open(omega)) - phase[i], kLoopTurn); };
    for (int i = 0; i < kMarginSweep; ++i) {
        if ((gain[i] > 1.0) != (gain[i + 1] > 1.0)) {
            ++m.crossings;
            double lo = i, hi = i + 1;
            const bool falling = gain[i] > 1.0;
            for (int b = 0; b < kMarginBisections; ++b) {
                const double mid = (lo + hi) / 2;
                ((std::abs(open(omegaAt(mid))) > 1.0) == falling ? lo : hi) = mid;
            }
            const double omega = omegaAt(lo);
            const double margin = 180.0 + phaseNear(i, omega) * kDegreesPerRadian;
            if (!m.phase || margin < *m.phase) {
                m.phase = margin;
                m.crossover = omega;
            }
        }
        // The phase passing -180 degrees or an odd multiple of it.
        const double above = std::floor((phase[i] + kLoopPi) / kLoopTurn), below = std::floor((phase[i + 1] + kLoopPi) / kLoopTurn);
        if (above != below && std::fabs(above - below) == 1.0) {
            const double level = std::max(above, below) * kLoopTurn - kLoopPi;
            const bool fallingPhase = phase[i] > phase[i + 1];
            double lo = i, hi = i + 1;
            for (int b = 0; b < kMarginBisections; ++b) {
                const double mid = (lo + hi) / 2;
                ((phaseNear(i, omegaAt(mid)) > level) == fallingPhase ? lo : hi) = mid;
            }
            const double omega = omegaAt(lo);
            const double g = std::abs(open(omega));
            if (g < 1.0) {
                const double margin = -20.0 * std::log10(g);
                if (!m.gain || margin < *m.gain) {
                    m.gain = margin;
                    m.phaseCrossover = omega;
                }
            }
        }
    }
    // A loop real and negative at the top of the range crosses there.
    const Cx top = open(highest);
    const double g = std::abs(top);
    if (g < 1.0 && g > 0.0 && std::fabs(std::remainder(std::arg(top) - kLoopPi, kLoopTurn)) < 1e-9) {
        const double margin = -20.0 * std::log10(g);
        if (!m.gain || margin < *m.gain) {
            m.gain = margin;
            m.phaseCrossover = highest;
        }
    }
    return m;
}

ServoMargins ServoLoopMargins(const SampledAxis& axis, const ServoLaw& law) {
    return LoopMarginsOf([&](double w) { return ServoOpenLoop(axis, law, w); }, kMarginLowest, axis.Timing().Nyquist());
}

// ------------------------------------------------------------------ stability

int32_t ServoLoopStable(const AxisMotor& motor, const ServoLaw& law, const ServoTiming& timing, bool& stable) {
    constexpr int32_t kLargestSpan = 64;
    const int32_t n = law.Span();
    if (n > kLargestSpan || !motor.Usable() || !timing.Usable()) return TM_BAD_COUNT;
    const double words[] = {law.kp, law.ki, law.kd, law.kv};
    if (!AllFinite(words)) return TM_BAD_POLYNOMIAL;
    const double t = timing.tick, g = timing.gainUnit;
    const double oneMinusA = -std::expm1(-t / motor.timeConstant);
    const double a = 1.0 - oneMinusA;
    const double b1 = t - motor.timeConstant * oneMinusA, b0 = motor.timeConstant * oneMinusA - a * t;
    const double d = (law.kd + law.kv) / (n * g);
    const std::size_t nn = static_cast<std::size_t>(n);
    // The law times z^n (z - 1): Kp z^n (z - 1) + Ki g z^(n+1) + d (z^n - 1)(z - 1). Without
    // an integral the factor (z - 1) is the law's own and is left out on both sides:
    // Kp z^n + d (z^n - 1) over z^n.
    const bool integral = law.ki != 0.0;
    std::vector<double> law_z(nn + (integral ? 2 : 1), 0.0);
    if (integral) {
        law_z[nn] += -law.kp - d;
        law_z[nn + 1] += law.kp + law.ki * g + d;
        law_z[1] -= d;
        law_z[0] += d;
    } else {
        law_z[nn] += law.kp + d;
        law_z[0] -= d;
    }
    // z^(n+1) (z - 1)^k (z - a) + K law_z (b1 z + b0), k = 2 with an integral, else 1.
    const std::vector<double> tail =
        integral ? std::vector<double>{-a, 1.0 + 2.0 * a, -(2.0 + a), 1.0} : std::vector<double>{a, -(1.0 + a), 1.0};
    const std::size_t degree = nn + tail.size();
    std::vector<double> c(degree + 1, 0.0);
    for (std::size_t k = 0; k < tail.size(); ++k) c[nn + 1 + k] += tail[k];
    for (std::size_t k = 0; k < law_z.size(); ++k) {
        c[k] += motor.velocityGain * law_z[k] * b0;
        c[k + 1] += motor.velocityGain * law_z[k] * b1;
    }
    std::vector<CTuningMath::Complex> roots;
    if (!Allocate(roots, degree)) return TM_NO_MEMORY;
    int32_t found = 0;
    const int32_t status = CTuningMath::PolyRoots(c, roots, &found);
    if (status != TM_OK) return status;
    stable = found == static_cast<int32_t>(degree) &&
             std::all_of(roots.begin(), roots.end(), [](const CTuningMath::Complex& r) { return std::hypot(r.re, r.im) < 1.0; });
    return TM_OK;
}

bool ServoWordsHold(const AxisMotor& motor, const ServoLaw& words, const ServoTiming& timing, ServoMargins& margins) {
    SampledAxis axis;
    if (axis.Form(MotorTransferFunction(motor), timing) != TM_OK) return false;
    margins = ServoLoopMargins(axis, words);
    bool stable = false;
    if (ServoLoopStable(motor, words, timing, stable) != TM_OK || !stable) return false;
    return margins.crossings == 1 && margins.phase && *margins.phase >= kSafePhaseMargin &&
           (!margins.gain || *margins.gain >= kSafeGainMargin);
}

// ------------------------------------------------------------------ design

double DesignDerivativeSpan(double smoothness) {
    const double p = std::isfinite(smoothness) ? std::clamp(smoothness, 0.0, 1.0) : 0.0;
    return std::clamp(std::trunc(5.0 * p + 1.0), 1.0, static_cast<double>(kDesignMaxSpan));
}

int32_t DesignServoGains(const AxisMotor& motor, const ServoTiming& timing, double smoothness,
                         const RealizeServoGains& realize, ServoDesign& design, const CancelCheck& cancelled,
                         std::span<const AxisMotor> alike) {
    if (!motor.Usable() || !timing.Usable() || !realize) return TM_BAD_COUNT;
    if (!std::all_of(alike.begin(), alike.end(), [](const AxisMotor& m) { return m.Usable(); })) return TM_BAD_COUNT;
    // Words that hold around every motor the recording could not tell from this one.
    const auto holdAlike = [&](const ServoLaw& words) {
        ServoMargins margins;
        return std::all_of(alike.begin(), alike.end(), [&](const AxisMotor& m) {
            const bool same = m.velocityGain == motor.velocityGain && m.timeConstant == motor.timeConstant;
            return same || ServoWordsHold(m, words, timing, margins);
        });
    };
    SampledAxis axis;
    if (const int32_t status = axis.Form(MotorTransferFunction(motor), timing)) return status;
    const double td = DesignDerivativeSpan(smoothness);
    const int32_t n = static_cast<int32_t>(td);
    const double t = timing.tick, g = timing.gainUnit, r = timing.GainRateRatio();
    const Cx aim = std::polar(1.0, (kDesignPhaseMargin - 180.0) / kDegreesPerRadian);
    const double top = kLoopPi / (2.0 * t);
    std::optional<ServoDesign> lowered;
    for (double wc = top; wc > top * kDesignRange; wc /= kDesignStep) {
        if (cancelled && cancelled()) return TM_CANCELLED;
        // Kp (1 + alpha A) + Kd B = aim / (axis with its tick of delay), Ki = alpha Kp.
        const Cx z = std::exp(Cx(0.0, wc * t));
        const Cx target = aim / (axis.At(wc) / z);
        const Cx perKi = g * z / (z - 1.0);
        const Cx perKd = (1.0 - std::pow(z, -n)) / (n * g);
        const double alpha = wc / (kDesignIntegralRatio * r);
        const Cx perKp = 1.0 + alpha * perKi;
        const double det = perKp.real() * perKd.imag() - perKp.imag() * perKd.real();
        if (det == 0.0) continue;
        const double kp = (target.real() * perKd.imag() - target.imag() * perKd.real()) / det;
        const double kd = (perKp.real() * target.imag() - perKp.imag() * target.real()) / det;
        if (!(kp > 0.0) || kd < 0.0 || (kd / r) * wc > kDesignDerivativeRatio * kp) continue;
        ServoDesign candidate;
        candidate.proposal = {kp, alpha * kp * r, kd / r, td};
        candidate.crossover = wc;
        if (!realize(candidate.proposal, candidate.words)) continue;
        if (!ServoWordsHold(motor, candidate.words, timing, candidate.margins)) continue;
        if (!holdAlike(candidate.words)) continue;
        if (std::fabs(*candidate.margins.phase - kDesignPhaseMargin) <= kDesignPhaseTolerance) {
            design = candidate;
            return TM_OK;
        }
        if (!lowered) {
            candidate.lowered = true;
            lowered = candidate;
        }
    }
    if (!lowered) return TM_NO_GAINS;
    design = *lowered;
    return TM_OK;
}
