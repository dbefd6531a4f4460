// The motion model in time: servo ticks, the motor and load, steppers, inputs,
// trajectories of axes and vector spaces, contour buffers, move complete and capture.
#include "sim/motion/model.h"

#include <algorithm>
#include <mutex>

namespace sim::motion {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kNoTravel = 1e-6;  // counts

// Both outlive static destruction: boards (and their models) may be torn down by other
// libraries' destructors after this file's statics are gone.
std::mutex& registry_mutex() {
    // The mutex guards every read and write of the board-to-model map, because models are made and
    // destroyed on other threads than those that look them up.
    static auto* m = new std::mutex;
    return *m;
}
// Holds at most one model per board; the Model constructor inserts its entry last and the
// destructor erases it, so a lookup never returns a model that has been destroyed.
std::map<const Board*, Model*>& registry() {
    static auto* r = new std::map<const Board*, Model*>;
    return *r;
}

// Returns null when no model is registered for the board, for example once its model has been
// destroyed; callers must check for that.
Model* find_model(Board& b) {
    std::lock_guard<std::mutex> g(registry_mutex());
    auto it = registry().find(&b);
    return it == registry().end() ? nullptr : it->second;
}

// Builds a default Axis and moves it over the old one, so every field not set here returns to its
// default. Axis numbers start at 1: axis 3 gets feedback code 0x23 and output code 0x33, or 0x43
// when it is a stepper. master_position relies on the feedback code's 0x20 high nibble.
void init_axis(Axis& a, const AxisParams& p, unsigned n) {
    Axis fresh;
    fresh.p = p;
    fresh.stepper = p.stepper;
    fresh.feedback = static_cast<std::uint8_t>(0x20 + n);
    fresh.output = static_cast<std::uint8_t>((p.stepper ? 0x40 : 0x30) + n);
    a = std::move(fresh);
}

// The drive the motor gets through the coming tick: the DAC word of `delay` ticks ago,
// through the amplifier's lag.
double drive_through_tick(Axis& a) {
    // drive_line is a fixed ring; each call writes one word and reads one.
    constexpr std::size_t kLine = std::tuple_size_v<decltype(a.drive_line)>;
    a.drive_line[a.drive_at] = a.dac_out;
    // Reads the word written `delay` calls earlier. With 8 slots, drive_at 2 and delay 3, it reads
    // slot (2 + 8 - 3) % 8 = 7. With delay 0 it reads the word just written.
    const std::int16_t word = a.drive_line[(a.drive_at + kLine - a.p.delay) % kLine];
    a.drive_at = (a.drive_at + 1) % kLine;
    // A first-order lag: each tick the drive moves the fraction (1 - lag_decay) of the way to the
    // word. lag_decay 0 means no lag, and the drive equals the word.
    a.drive = a.lag_decay * a.drive + (1.0 - a.lag_decay) * word;
    // The lag only approaches zero and never reaches it, so a tiny remainder is snapped to exactly
    // 0; otherwise drive_idle would never hold and time could not skip ahead.
    if (std::abs(a.drive) < 1e-9 && word == 0) a.drive = 0;
    return a.drive;
}

// No word on its way to the motor: an amplifier switched off holds none.
void clear_drive(Axis& a) {
    // Used whenever an axis has no amplifier output (stepper, disabled, motor off or killed), so
    // that a later enable does not replay old words.
    a.drive_line.fill(0);
    a.drive = 0;
}

bool drive_idle(const Axis& a) {
    // True only when both the lag output and every word still in the delay line are zero;
    // tick_servo needs this before it calls a servo axis quiet.
    return a.drive == 0 && std::all_of(a.drive_line.begin(), a.drive_line.end(), [](std::int16_t w) { return w == 0; });
}

}  // namespace

// Axes are numbered from 1 in init_axis. The clock reads microseconds and t_ns_ counts
// nanoseconds. set_loop must run after the axes exist because it sets each axis's decay factors;
// its defaults give a (3 + 1) x 62.5 us = 250 us tick. The model is registered last, once it is
// fully built.
Model::Model(Board& board, std::vector<AxisParams> params) : board_(board) {
    axes.resize(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) init_axis(axes[i], params[i], static_cast<unsigned>(i + 1));
    spaces.resize(kMaxVectorSpaces);
    t_ns_ = plat::Clock::now() * 1000;
    set_loop(3, 1);
    std::lock_guard<std::mutex> g(registry_mutex());
    registry()[&board] = this;
}

// After this, find_model returns null for this board.
Model::~Model() {
    std::lock_guard<std::mutex> g(registry_mutex());
    registry().erase(&board_);
}

// Type 2 stops every space (resources 0x11 upward) and then every axis (1 upward); stop turns type
// 2 into kill_axis on the members, so every motor ends off.
void Model::kill_all(Board& board) {
    for (std::size_t i = 0; i < spaces.size(); ++i) stop(static_cast<int>(0x11 + i), 2);
    for (std::size_t i = 0; i < axes.size(); ++i) stop(static_cast<int>(i + 1), 2);
    publish(board);
    settle();
}

// Each axis is re-initialised from its own parameters; only the frame offset and the load's
// velocity are carried over, so a coasting load keeps moving.
void Model::on_reset(Board& board) {
    for (std::size_t i = 0; i < axes.size(); ++i) {
        Axis& a = axes[i];
        // The encoder counter starts again at 0; the load stays where it is.
        double shift = a.shift - a.x, w = a.w;
        init_axis(a, a.p, static_cast<unsigned>(i + 1));
        a.shift = shift;
        a.w = w;
    }
    // Spaces, buffers, descriptions, attributes, kept entries and the capture all return to their
    // empty defaults.
    spaces.assign(kMaxVectorSpaces, VectorSpace{});
    buffers.clear();
    descriptions.clear();
    attributes.clear();
    attributes64.clear();
    loose_dacs = {};
    kept.clear();
    capture = Capture{};
    encoder_map = 0x1FE;
    // init_axis reset the decay factors, so they are recomputed here for the default loop.
    set_loop(3, 1);
    publish(board);
    settle();
}

// Tick length is (rate + 1) x 62.5 us x multiplier: rate 3 with multiplier 2 gives 4 x 62500 x 2 =
// 500000 ns. A multiplier of 0 counts as 1.
void Model::set_loop(std::uint16_t rate, std::uint16_t multiplier) {
    loop_rate = rate;
    loop_multiplier = std::max<std::uint16_t>(multiplier, 1);
    tick_ns_ = static_cast<std::uint64_t>(rate + 1) * 62500u * loop_multiplier;
    double dt = static_cast<double>(tick_ns_) * 1e-9;
    for (auto& a : axes) {
        // Exact per-tick decay of the load's first-order response: exp(-dt / tau). A lag of 0 or
        // less gives lag_decay 0, so the drive follows its word at once.
        a.decay = std::exp(-dt / a.p.tau);
        a.lag_decay = a.p.lag > 0 ? std::exp(-dt / a.p.lag) : 0.0;
    }
}

void Model::set_scurve(Axis& a, std::uint16_t ticks) {
    // A length of 0 or 1 means no smoothing and is stored as an empty average. When the length is
    // unchanged the method returns early, so an average in progress is not disturbed.
    std::size_t n = std::max<std::uint16_t>(ticks, 1);
    if (n == a.smooth.size() || (n == 1 && a.smooth.empty())) return;
    // A new length starts from the command where it is now; what was still in the
    // average is passed on at once.
    a.cmd = a.raw;
    a.smooth.assign(n > 1 ? n : 0, 0.0);
    a.smooth_pos = 0;
    a.smooth_sum = 0;
}

// ---- time ----

void Model::advance_to(Board& board, Micros now) {
    // Micros are converted to the model's nanosecond time base.
    std::uint64_t target = now * 1000;
    if (target < t_ns_) {  // the clock was set back (a switch to manual time): follow it
        t_ns_ = target;
        return;
    }
    if (t_ns_ + tick_ns_ > target) return;  // nothing has changed since the last touch
    while (t_ns_ + tick_ns_ <= target) {
        // When nothing can change, whole ticks are skipped in one step. With t_ns_ = 1,000,000,
        // target 3,600,000 and a 250,000 ns tick, t_ns_ moves by 10 ticks to 3,500,000. The
        // 100,000 ns left over waits for a later call, so time stays on the tick grid.
        if (all_quiet()) {
            t_ns_ += (target - t_ns_) / tick_ns_ * tick_ns_;
            break;
        }
        tick();
    }
    // Re-evaluated after skipping as well, because the delay criterion depends only on elapsed
    // time.
    for (auto& a : axes) update_move_complete(a);
    publish(board);
    settle();
}

double Model::gain_unit_s() const {
    // Counts the enabled axes; zero counts as one, so the divisions in tick_servo never divide by
    // zero. With 3 enabled axes the unit is 3 x kGainUnitPerAxisS.
    const auto enabled = std::count_if(axes.begin(), axes.end(), [](const Axis& a) { return a.enabled; });
    return kGainUnitPerAxisS * static_cast<double>(std::max<std::ptrdiff_t>(enabled, 1));
}

bool Model::all_quiet() const {
    // Time may skip only while no capture is recording, no space runs or waits to blend, and every
    // axis has set its quiet flag. tick_servo sets that flag, and commands that change an axis
    // clear it.
    if (capture.active) return false;
    for (const auto& v : spaces)
        if (v.m.running || v.m.blend_pending) return false;
    for (const auto& a : axes)
        if (!a.quiet) return false;
    return true;
}

// Order of one tick: the load moves under last tick's output, the clock advances, sensors read,
// trajectories step, servos compute, the capture samples, and move complete is re-evaluated. The
// servo therefore works from positions sensed in this same tick.
void Model::tick() {
    double dt = static_cast<double>(tick_ns_) * 1e-9;
    // The load moves through the interval with the DAC word that was at the output.
    for (auto& a : axes) {
        if (a.stepper || a.motor_off || !a.enabled) {
            // With no drive, the load coasts as the exact solution of dw/dt = -w / tau: it travels
            // w x tau x (1 - decay) and its velocity decays. Steppers are skipped here because
            // their position is set from the command below.
            if (!a.stepper) {  // coasting
                a.x += a.w * a.p.tau * (1 - a.decay);
                a.w *= a.decay;
            }
            continue;
        }
        // The motor velocity heads toward kv, the steady speed for the current drive. It is
        // integrated exactly over the tick: x gains kv x dt plus the decaying excess (w - kv).
        double kv = a.p.gain * drive_through_tick(a) * kVoltsPerDac;
        a.x += kv * dt + (a.w - kv) * a.p.tau * (1 - a.decay);
        a.w = kv + (a.w - kv) * a.decay;
    }
    t_ns_ += tick_ns_;
    // Sense: encoder counts, velocity, inputs.
    for (auto& a : axes) {
        // A stepper's load sits exactly at its command.
        if (a.stepper) a.x = a.cmd;
        // The physical position before this tick's count is taken; update_inputs uses it to detect
        // crossings.
        double old_phys = static_cast<double>(a.position) - a.shift;
        std::int64_t pos = a.stepper ? std::llround(a.x) : floor_count(a.x);
        // Counts consecutive ticks with an unchanged count. The quiet tests require more ticks
        // than the velocity window, so the velocity estimate has reached 0 before time may skip.
        a.still_ticks = pos == a.position ? a.still_ticks + 1 : 0;
        a.position = pos;
        // pos_hist is a 256-entry ring indexed with & 255, so this update and the look-backs wrap
        // without a branch.
        a.hist_pos = (a.hist_pos + 1) & 255;
        a.pos_hist[a.hist_pos] = pos;
        unsigned win = std::clamp(a.velocity_window, 1u, kVelocityWindowMax - 1);
        // The velocity is the count change over the window divided by the window's time. With a
        // window of 4 ticks of 250 us and 20 counts moved, it is 20 / 0.001 = 20000 counts/s. The
        // clamp keeps the window between 1 and kVelocityWindowMax - 1.
        a.velocity = static_cast<double>(pos - a.pos_hist[(a.hist_pos - win) & 255]) / (win * dt);
        update_inputs(a, old_phys);
    }
    // Trajectories.
    for (auto& v : spaces) tick_space(v, dt);
    for (auto& a : axes) tick_axis_trajectory(a, dt);
    // Smoothing and the servo loops.
    gain_unit_s_ = gain_unit_s();
    for (auto& a : axes) tick_servo(a);
    // Sampling comes after the servo, so each sample holds this tick's sensed position and
    // velocity.
    if (capture.active && t_ns_ >= capture.next_ns) take_sample();
    for (auto& a : axes) update_move_complete(a);
}

void Model::tick_axis_trajectory(Axis& a, double dt) {
    // The sources of an axis's command are tried in order: its own running move (contour or
    // profile), then gearing, then a pending blended start. Blends are handled here only for axes
    // outside any space.
    Mover& m = a.m;
    if (m.running) {
        if (m.contour) {
            std::vector<Axis*> one{&a};
            tick_contour(m, one);
        } else {
            // A profile move sets the command to the start point plus the distance already covered
            // (s_base) plus this tick's profile step.
            a.raw = m.path.start[0] + m.s_base + m.profile.step(dt);
            if (m.profile.done()) finish_mover(m);
        }
    } else if (a.gearing && !a.motor_off) {
        double master = master_position(a.gear_master);
        // The ratio is num / den, and a den of 0 counts as 1. With relative gearing at 3/2, a
        // master that moves 100 counts moves the slave 150 counts from its base; absolute gearing
        // uses master x ratio directly.
        double ratio = static_cast<double>(a.gear_num) / std::max<std::uint16_t>(a.gear_den, 1);
        a.raw = a.gear_relative ? a.gear_slave_base + (master - a.gear_master_base) * ratio : master * ratio;
    } else if (m.blend_pending && a.vs < 0) {
        // A negative blend factor waits for move complete. Otherwise the start waits for
        // blend_at_ns, which is -1 until finish_mover or start schedules it.
        bool due = m.blend_factor < 0 ? a.move_complete : (m.blend_at_ns >= 0 && t_ns_ >= static_cast<std::uint64_t>(m.blend_at_ns));
        if (due) {
            m.blend_pending = false;
            std::uint16_t err = 0;
            // A blended start that fails is reported on the board's error list with the axis
            // number and start_axis's reason code.
            if (!start_axis(a, err)) board_.push_error({22, static_cast<std::uint16_t>(&a - axes.data() + 1), err, 0, 0});
        }
    }
}

void Model::tick_space(VectorSpace& v, double dt) {
    Mover& m = v.m;
    // Members are gathered each tick from the space's axis numbers, and numbers that name no axis
    // are skipped. Member i takes component i of every path point.
    std::vector<Axis*> members;
    for (auto n : v.axes)
        if (Axis* a = axis(n)) members.push_back(a);
    if (m.running) {
        if (m.contour) {
            tick_contour(m, members);
            return;
        }
        auto p = m.path.at(m.s_base + m.profile.step(dt));
        for (std::size_t i = 0; i < members.size(); ++i) members[i]->raw = p[i];
        if (m.profile.done()) finish_mover(m);
    } else if (m.blend_pending) {
        // For a space, the wait on a negative blend factor is for space_complete, meaning every
        // member axis reports move complete.
        bool due = m.blend_factor < 0 ? space_complete(v) : (m.blend_at_ns >= 0 && t_ns_ >= static_cast<std::uint64_t>(m.blend_at_ns));
        if (due) {
            m.blend_pending = false;
            std::uint16_t err = 0;
            if (!start_space(v, err))
                board_.push_error({22, static_cast<std::uint16_t>(0x11 + (&v - spaces.data())), err, 0, 0});
        }
    }
}

void Model::finish_mover(Mover& m) {
    // A blend waiting on a factor of 0 or more becomes due that many ms after this end. A factor
    // of 20 gives t_ns_ + 20,000,000 ns.
    m.running = false;
    m.contour = false;
    if (m.blend_pending && m.blend_factor >= 0)
        m.blend_at_ns = static_cast<std::int64_t>(t_ns_ + static_cast<std::uint64_t>(m.blend_factor) * 1000000u);
}

// Each point in the buffer is dims consecutive values in the ring. A relative contour adds each
// point to the previous target; an absolute one adds it to the base taken when the contour
// started. The command then moves in a straight line to the point over interval_ns.
void Model::tick_contour(Mover& m, std::vector<Axis*>& members) {
    auto it = buffers.find(m.buffer);
    if (it == buffers.end()) {
        finish_mover(m);
        return;
    }
    Buffer& b = it->second;
    std::size_t dims = members.size();
    if (!m.contour_have_to) {
        // A full point is waiting, so it is taken, and the tick count for the interpolation starts
        // again from 0.
        if (b.written - b.consumed >= dims && dims > 0) {
            for (std::size_t i = 0; i < dims; ++i) {
                double v = b.ring[(b.consumed + i) % b.size];
                m.contour_to[i] = (m.contour_relative ? m.contour_from[i] : m.contour_base[i]) + v;
            }
            b.consumed += dims;
            m.contour_have_to = true;
            m.contour_tick_ns = 0;
        } else if ((b.total != 0 && b.consumed >= b.total) || (b.total == 0 && b.written == b.consumed)) {
            b.running = false;
            finish_mover(m);
            return;
        } else if (b.old_data_stop != 0) {
            b.running = false;
            b.stopped_on_old_data = true;
            finish_mover(m);
            board_.push_error({21, b.resource, error::kOldDataStop, 0, 0});
            return;
        } else {
            return;  // waits for points, holding the last one
        }
    }
    m.contour_tick_ns += tick_ns_;
    // This is the fraction of the interval elapsed. A 1 ms interval with 250 us ticks gives 0.25,
    // 0.5, 0.75 and then 1, when the point is reached. An interval of 0 jumps to the point at
    // once.
    double f = b.interval_ns == 0 ? 1.0 : std::min(1.0, static_cast<double>(m.contour_tick_ns) / b.interval_ns);
    for (std::size_t i = 0; i < dims; ++i)
        members[i]->raw = m.contour_from[i] + (m.contour_to[i] - m.contour_from[i]) * f;
    if (f >= 1.0) {
        m.contour_from = m.contour_to;
        m.contour_have_to = false;
    }
}

void Model::tick_servo(Axis& a) {
    double dt = static_cast<double>(tick_ns_) * 1e-9;
    // S-curve: the command follows the trajectory through a moving average of its steps.
    double inc = a.raw - a.raw_prev;
    a.raw_vel = inc / dt;
    // The direction is the trajectory's travel. A step of less than a millionth of a count
    // is no travel: it is the rounding of a profile's last step onto its target, which
    // lands either side of it.
    if (std::abs(inc) > kNoTravel) a.reverse = inc < 0;
    a.raw_prev = a.raw;
    // The two previous commands are kept for the first and second differences used by Vff and Aff.
    a.cmd2 = a.cmd1;
    a.cmd1 = a.cmd;
    if (a.smooth.empty()) {
        a.cmd = a.raw;
    } else {
        // A moving average of the increments: the command advances by the mean of the last n
        // steps. With n = 4, one step of 8 followed by zeros raises the command by 2 on each of 4
        // ticks.
        std::size_t n = a.smooth.size();
        a.smooth_sum += inc - a.smooth[a.smooth_pos];
        a.smooth[a.smooth_pos] = inc;
        a.smooth_pos = (a.smooth_pos + 1) % n;
        a.cmd += a.smooth_sum / static_cast<double>(n);
        a.zero_run = inc == 0 ? a.zero_run + 1 : 0;
        // After n zero steps the window holds only zeros. Snapping the command to the trajectory
        // and zeroing the sum removes rounding drift left in the sum.
        if (a.zero_run >= n) {  // the average is empty: the command is where the trajectory is
            a.cmd = a.raw;
            a.smooth_sum = 0;
        }
    }
    // At rest means that nothing is driving the command: no move, blend, search or gearing, no
    // running or pending space, and a command that has caught up with the trajectory.
    bool at_rest = !a.m.running && !a.m.blend_pending && a.search == 0 && a.cmd == a.raw && !a.gearing &&
                   (a.vs < 0 || (!spaces[static_cast<std::size_t>(a.vs)].m.running &&
                                 !spaces[static_cast<std::size_t>(a.vs)].m.blend_pending));
    if (a.stepper) {
        a.dac_out = a.dac_next = 0;
        clear_drive(a);
        a.quiet = at_rest && a.still_ticks > kVelocityWindowMax;
        return;
    }
    // With no servo, the command tracks the measured count, so a later enable starts from zero
    // error while the load coasts in tick().
    if (!a.enabled || a.motor_off) {
        a.dac_out = a.dac_next = 0;
        clear_drive(a);
        a.raw = a.raw_prev = a.cmd = a.cmd1 = a.cmd2 = static_cast<double>(a.position);
        a.integral = 0;
        if (std::abs(a.w) < 1e-6) a.w = 0;
        a.quiet = a.w == 0 && a.still_ticks > kVelocityWindowMax;
        return;
    }
    double e = a.cmd - static_cast<double>(a.position);
    // A follow limit of 0 turns the check off. Exceeding the limit sets following_error and kills
    // the axis, with no output this tick.
    if (a.follow_limit != 0 && std::abs(e) > a.follow_limit) {
        a.following_error = true;
        kill_axis(a);
        return;
    }
    // The gains in the units of the tuning pages: with g = 5 ms x the enabled axes (the
    // gain-rate ratio times the tick), Ki acts as Ki g per tick on the error's sum, and Kd,
    // Kv, Vff and Aff divide differences by g (by g^2 for the second difference of Aff),
    // the derivative's and Kv's taken over n = Td ticks.
    const Gains& g = a.g;
    const double unit = gain_unit_s_;
    // Td is clamped to 1..255, so each look-back stays inside the 256-entry rings and always reads
    // an older entry.
    const unsigned n = std::clamp<unsigned>(g.td, 1, 255);
    double u = g.kp * e;
    if (g.ki != 0) {
        const double per_tick = g.ki * unit;
        // Anti-windup: when the integral term would pass ilim, it is held at ilim and the sum is
        // recomputed to match, so the sum stops growing. With Ki x unit = 0.5, ilim 1000 and a sum
        // of 3000, the term 1500 is cut to 1000 and the sum becomes 2000.
        a.integral += e;
        double i = per_tick * a.integral;
        if (std::abs(i) > g.ilim) {
            i = std::copysign(static_cast<double>(g.ilim), i);
            a.integral = i / per_tick;
        }
        u += i;
    } else {
        // With Ki 0 the sum is cleared, so switching Ki back on starts without old error.
        a.integral = 0;
    }
    const double span = unit * n;
    u += g.kd * (e - a.err_hist[(a.hist_pos - n) & 255]) / span;
    u -= g.kv * static_cast<double>(a.position - a.pos_hist[(a.hist_pos - n) & 255]) / span;
    u += g.vff * (a.cmd - a.cmd1) / unit;
    u += g.aff * (a.cmd - 2 * a.cmd1 + a.cmd2) / (unit * unit);
    u += a.torque_offset;
    // The error is stored after the derivative has read the entry n ticks back.
    a.err_hist[a.hist_pos] = e;
    // The torque limits are capped to the 16-bit DAC range, and the flags record whether this
    // tick's output was clipped.
    double hi = std::min<double>(a.torque_pos, 32767), lo = std::max<double>(a.torque_neg, -32768);
    a.dac_limited_pos = u > hi;
    a.dac_limited_neg = u < lo;
    u = std::clamp(u, lo, hi);
    // The output is pipelined: the word computed now becomes dac_out on the next tick, and
    // drive_through_tick then adds the amplifier's delay.
    a.dac_out = a.dac_next;
    a.dac_next = static_cast<std::int16_t>(std::lround(u));
    if (std::abs(a.w) < 1e-6 && a.dac_out == 0 && a.drive == 0) a.w = 0;
    // A servo axis is quiet only when nothing is commanded, every output and delay slot is zero,
    // the load is still, the error is exactly 0, and the count has been unchanged longer than the
    // velocity window.
    a.quiet = at_rest && a.dac_out == 0 && a.dac_next == 0 && drive_idle(a) && a.w == 0 && e == 0 &&
              a.still_ticks > kVelocityWindowMax;
}

void Model::update_inputs(Axis& a, double old_phys) {
    double phys = static_cast<double>(a.position) - a.shift;
    // Hard limits and home are judged on the physical position. Home is a window home_width wide,
    // centred on home; a NaN home means the axis has no home switch.
    a.fwd_active = phys >= a.p.forward_limit;
    a.rev_active = phys <= a.p.reverse_limit;
    a.home_active = !std::isnan(a.p.home) && std::abs(phys - a.p.home) <= a.p.home_width / 2;
    bool index = false;
    double index_at = 0;  // position of the index pulse crossed, in the position frame
    // Index pulses sit at index_offset + k x counts_per_rev, and a crossing is a change in k. With
    // cpr 1000 and offset 100, moving from 950 to 1120 gives k 0 then 1, so the index is at 1100 +
    // shift. The higher boundary is used in either direction.
    if (a.counts_per_rev > 0 && phys != old_phys) {
        double cpr = a.counts_per_rev;
        double k0 = std::floor((old_phys - a.p.index_offset) / cpr), k1 = std::floor((phys - a.p.index_offset) / cpr);
        index = k0 != k1;
        index_at = a.p.index_offset + cpr * std::max(k0, k1) + a.shift;
    }
    // Software limits compare the position truncated to 32 bits.
    auto pos32 = static_cast<std::int32_t>(a.position);
    a.sw_fwd_hit = a.sw_fwd_enabled && pos32 >= a.sw_forward;
    a.sw_rev_hit = a.sw_rev_enabled && pos32 <= a.sw_reverse;
    double old_pos = old_phys + a.shift;
    // Fires once, when the position reaches or passes the breakpoint from either side, and then
    // disables itself.
    if (a.breakpoint_enabled && a.position != static_cast<std::int64_t>(old_pos)) {
        double bp = a.breakpoint;
        if ((old_pos < bp && static_cast<double>(a.position) >= bp) || (old_pos > bp && static_cast<double>(a.position) <= bp)) {
            a.breakpoint_hit = true;
            a.breakpoint_enabled = false;
        }
    }
    // The capture is one-shot: it records the current count in the tick the index is crossed.
    if (a.capture_enabled && index) {
        a.captured = pos32;
        a.capture_hit = true;
        a.capture_enabled = false;
    }
    int resource = static_cast<int>(&a - axes.data()) + 1;
    // A home search ends on the switch with an abrupt stop (type 1).
    if (a.search == 1 && a.home_active) {
        a.search = 0;
        a.home_found = true;
        a.reference_found = true;
        stop(resource, 1);
    } else if (a.search == 2 && index) {
        a.search = 0;
        a.index_found = true;
        a.reference_found = true;
        stop(resource, 1);
        // Back to the index itself, plus the offset asked for; the loaded move stays loaded.
        std::uint16_t mode = a.m.mode;
        std::int32_t target = a.m.target[0];
        a.m.mode = kAbsolute;
        a.m.target[0] = static_cast<std::int32_t>(std::llround(index_at)) + a.index_offset_arg;
        std::uint16_t err = 0;
        start_axis(a, err);
        a.m.mode = mode;
        a.m.target[0] = target;
    }
    // Limits stop only a moving profile, and only in its direction of travel, so an axis can
    // always be driven back off a limit.
    int dir = a.raw_vel > 0 ? 1 : a.raw_vel < 0 ? -1 : 0;
    bool driven = a.m.running || (a.vs >= 0 && spaces[static_cast<std::size_t>(a.vs)].m.running);
    if (!driven || dir == 0) return;
    bool hard = (dir > 0 && a.fwd_enabled && a.fwd_active) || (dir < 0 && a.rev_enabled && a.rev_active);
    bool soft = (dir > 0 && a.sw_fwd_hit) || (dir < 0 && a.sw_rev_hit);
    // A hard limit stops abruptly and ends any search, reporting error 333 for a home search or
    // 334 for an index search; a software limit uses a type 0 stop, which decelerates.
    if (hard) {
        a.limit_stopped = true;
        if (a.search != 0) {
            board_.push_error({static_cast<std::uint16_t>(a.search == 1 ? 333 : 334), static_cast<std::uint16_t>(resource),
                               a.search == 1 ? error::kFindHome : error::kFindIndex, 0, 0});
            a.search = 0;
        }
        stop(resource, 1);
    } else if (soft) {
        a.search = 0;
        stop(resource, 0);
    }
}

void Model::update_move_complete(Axis& a) {
    // Starts from profile done: no move, blend or search, a command that has caught up, and for a
    // space member also an idle space.
    bool profile_done = !a.m.running && !a.m.blend_pending && a.search == 0 && a.cmd == a.raw;
    if (a.vs >= 0) {
        const Mover& vm = spaces[static_cast<std::size_t>(a.vs)].m;
        profile_done = profile_done && !vm.running && !vm.blend_pending;
    }
    bool ok = profile_done;
    // Each criterion bit adds a requirement, and any requirement that fails restarts the timing.
    if (a.mc_criteria & criteria::kMotorOff) ok = ok && a.motor_off;
    if (a.mc_criteria & criteria::kRunStop) ok = ok && std::abs(a.velocity) <= a.run_stop_threshold;
    if (a.mc_criteria & criteria::kDeadband)
        ok = ok && std::abs(a.cmd - static_cast<double>(a.position)) <= a.mc_deadband;
    if (!ok) {
        a.mc_candidate_since_ns = -1;
        a.move_complete = false;
        return;
    }
    // With the delay criterion, the conditions must hold for mc_delay_ms from the first tick they
    // held. At 10 ms and a first tick of 2,000,000 ns, completion comes at 12,000,000 ns. Clearing
    // quiet keeps advance_to ticking until then.
    if (a.mc_candidate_since_ns < 0) a.mc_candidate_since_ns = static_cast<std::int64_t>(t_ns_);
    if (a.mc_criteria & criteria::kDelay) {
        std::uint64_t since = static_cast<std::uint64_t>(a.mc_candidate_since_ns);
        a.move_complete = t_ns_ >= since + static_cast<std::uint64_t>(a.mc_delay_ms) * 1000000u;
        if (!a.move_complete) a.quiet = false;
        return;
    }
    a.move_complete = true;
}

void Model::take_sample() {
    // Each listed axis adds two values: its count and its rounded velocity in counts/s.
    std::vector<std::int32_t> values;
    for (unsigned i : capture.axes) {
        values.push_back(static_cast<std::int32_t>(axes[i].position));
        values.push_back(static_cast<std::int32_t>(std::lround(axes[i].velocity)));
    }
    capture.ready.push_back(std::move(values));
    // Samples stay on a fixed schedule measured from the first one, not from when each sample is
    // taken.
    capture.next_ns += capture.period_ns;
    if (++capture.taken < capture.samples) return;
    capture.active = false;
    // The steps this recording measured end: their commands go back where they began.
    for (auto& a : axes) {
        if (!a.step_active || a.step_recording != capture.number) continue;
        a.step_active = false;
        a.step_recording = 0;
        set_step_command(a, a.step_from);
    }
}

// ---- gearing ----

double Model::master_position(std::uint8_t master) const {
    // Values 1..axes.size() are axis numbers. Values with high nibble 0x20 are matched against the
    // feedback codes set in init_axis, and the axis's encoder_shift is added.
    if (master >= 1 && master <= axes.size()) return static_cast<double>(axes[master - 1u].position);
    if ((master & 0xF0) == 0x20)
        for (const auto& a : axes)
            if (a.feedback == master) return static_cast<double>(a.position) + a.encoder_shift;
    return 0;  // ADC channels read 0
}

bool Model::set_gearing(Axis& a, bool on, std::uint16_t& err) {
    // Turning gearing off always succeeds and leaves the command where it is.
    if (!on) {
        a.gearing = false;
        return true;
    }
    if (a.gear_master == 0) {
        err = error::kInvalidMasterAxis;
        return false;
    }
    if (a.motor_off) {
        err = error::kSlaveAxisKilled;
        return false;
    }
    // The bases are taken only when gearing turns on, so calling again while geared keeps the
    // original reference.
    if (!a.gearing) {
        a.gear_master_base = master_position(a.gear_master);
        a.gear_slave_base = a.raw;
    }
    a.gearing = true;
    a.quiet = false;
    return true;
}

// ---- commands on the movers ----

void Model::enable_servo(Axis& a) {
    // Does nothing unless the motor is off. It aligns every command with the measured count and
    // clears the integral, error history and smoothing, so the loop restarts with zero error and
    // no jump.
    if (!a.motor_off) return;
    a.motor_off = false;
    a.raw = a.raw_prev = a.cmd = a.cmd1 = a.cmd2 = static_cast<double>(a.position);
    a.integral = 0;
    a.err_hist.fill(0);
    a.smooth.assign(a.smooth.size(), 0.0);
    a.smooth_sum = 0;
    a.quiet = false;
}

void Model::kill_axis(Axis& a) {
    // Drops every source of motion (move, blend, gearing, search, step) and sets the command to
    // the measured count, so re-enabling causes no jump.
    a.motor_off = true;
    a.gearing = false;
    a.dac_out = a.dac_next = 0;
    clear_drive(a);
    a.m.running = false;
    a.m.contour = false;
    a.m.blend_pending = false;
    a.search = 0;
    a.step_active = false;
    a.raw = a.raw_prev = a.cmd = a.cmd1 = a.cmd2 = static_cast<double>(a.position);
    a.smooth.assign(a.smooth.size(), 0.0);
    a.smooth_sum = 0;
    a.integral = 0;
    a.quiet = false;
}

// Type 2 kills, type 1 stops the command where it is, and any other type decelerates along the
// path. A stop aimed at an axis whose space is running is redirected to that space.
void Model::stop(int resource, std::uint16_t type) {
    std::vector<Axis*> members;
    Mover* m = nullptr;
    if (resource >= 0x11) {
        VectorSpace* v = space(static_cast<unsigned>(resource));
        if (!v) return;
        m = &v->m;
        for (auto n : v->axes)
            if (Axis* a = axis(n)) members.push_back(a);
    } else {
        Axis* a = axis(static_cast<unsigned>(resource));
        if (!a) return;
        if (a->vs >= 0 && spaces[static_cast<std::size_t>(a->vs)].m.running)
            return stop(0x11 + a->vs, type);
        m = &a->m;
        members.push_back(a);
    }
    m->blend_pending = false;
    for (Axis* a : members) {
        a->search = type == 2 ? 0 : a->search;
        a->step_active = false;
    }
    // Every kind of stop ends a contour's run, so that its buffer may be cleared.
    if (m->contour)
        if (auto it = buffers.find(m->buffer); it != buffers.end()) it->second.running = false;
    if (type == 2) {
        m->running = false;
        m->contour = false;
        for (Axis* a : members) kill_axis(*a);
        return;
    }
    for (Axis* a : members) {
        // Any non-kill stop switches the servo back on for an axis that is enabled but was killed.
        if (a->motor_off && a->enabled) enable_servo(*a);
        a->search = 0;
    }
    // Abrupt stops, contours and movers that are not running stop at once. Setting raw to the
    // smoothed command drops whatever was still in the S-curve average.
    if (type == 1 || m->contour || !m->running) {
        m->running = false;
        m->contour = false;
        for (Axis* a : members) {  // the command stops where it is
            a->raw = a->raw_prev = a->cmd;
            a->smooth.assign(a->smooth.size(), 0.0);
            a->smooth_sum = 0;
        }
        return;
    }
    // Decelerate along the path from the speed of now.
    if (resource < 0x11) {
        // For an axis, the path restarts at the current command, so the stop profile measures its
        // distance from here.
        Axis* a = members[0];
        m->path.start[0] = a->raw;
        m->s_base = 0;
        m->profile.plan_stop(m->profile.v(), m->deceleration);
    } else {
        // Past the end of the path the command holds the path's end point.
        m->s_base += m->profile.s();
        m->profile.plan_stop(m->profile.v(), m->deceleration);
    }
}

// A blended start may queue only one start at a time. It queues when the mover is busy or not yet
// complete. If the mover is already idle and the factor is 0 or more, the start is due now;
// otherwise the time is left at -1 for finish_mover or for move complete.
bool Model::start(int resource, bool blend, std::uint16_t& err) {
    Mover* m = nullptr;
    if (resource >= 0x11) {
        VectorSpace* v = space(static_cast<unsigned>(resource));
        if (!v) {
            err = error::kBadResource;
            return false;
        }
        m = &v->m;
        if (blend && m->blend_pending) {
            err = error::kBlendNotComplete;
            return false;
        }
        if (blend && (m->running || !space_complete(*v))) {
            m->blend_pending = true;
            m->blend_at_ns = -1;
            if (!m->running && m->blend_factor >= 0) m->blend_at_ns = static_cast<std::int64_t>(t_ns_);
            return true;
        }
        return start_space(*v, err);
    }
    Axis* a = axis(static_cast<unsigned>(resource));
    if (!a) {
        err = error::kBadResource;
        return false;
    }
    m = &a->m;
    if (blend && m->blend_pending) {
        err = error::kBlendNotComplete;
        return false;
    }
    if (blend && (m->running || !a->move_complete)) {
        m->blend_pending = true;
        m->blend_at_ns = -1;
        if (!m->running && m->blend_factor >= 0) m->blend_at_ns = static_cast<std::int64_t>(t_ns_);
        return true;
    }
    return start_axis(*a, err);
}

bool Model::start_axis(Axis& a, std::uint16_t& err) {
    Mover& m = a.m;
    if (!a.enabled) {
        err = error::kAxisDisabled;
        return false;
    }
    // A geared axis follows its master only; a vector space's running move owns its axes.
    if (a.gearing || (a.vs >= 0 && spaces[static_cast<std::size_t>(a.vs)].m.running)) {
        err = error::kWrongMode;
        return false;
    }
    if (m.mode == kAbsoluteContour || m.mode == kRelativeContour) {
        std::vector<Axis*> one{&a};
        return start_contour(m, static_cast<int>(&a - axes.data()) + 1, one, err);
    }
    // If the motor was off, the move starts from rest; otherwise a running profile move hands on
    // its current speed, so a new move blends from it.
    bool was_off = a.motor_off;
    enable_servo(a);
    a.following_error = false;
    a.limit_stopped = false;
    a.step_active = false;
    set_scurve(a, m.scurve);
    double v0 = m.running && !m.contour && !was_off ? m.profile.v() : 0.0;
    // The loaded speed is scaled by the override fraction.
    double speed = std::abs(m.velocity) * m.override_fraction;
    if (m.mode == kVelocity) {
        double target = std::copysign(speed, m.velocity);
        if ((target > 0 && a.fwd_enabled && a.fwd_active) || (target < 0 && a.rev_enabled && a.rev_active)) {
            err = error::kLimitSwitchActive;
            return false;
        }
        if (m.acceleration <= 0 || m.deceleration <= 0) {
            err = error::kInvalidFunctionData;
            return false;
        }
        m.path.start[0] = a.raw;
        m.s_base = 0;
        m.profile.plan_velocity(v0, target, m.acceleration, m.deceleration);
        m.running = true;
        m.contour = false;
        return true;
    }
    // Relative targets count from the rounded command, so they land on whole counts: a command of
    // 100.4 plus 50 gives 150.
    double here = std::round(a.raw);
    double target = m.target[0];
    switch (m.mode) {
        case kRelative: target = here + m.target[0]; break;
        case kRelativeToCapture: target = static_cast<double>(a.captured) + m.target[0]; break;
        case kModulus:
            // A modulus target takes the copy nearest the current command. With modulus 360,
            // command 725 and target 10: round(715 / 360) = 2, so the target is 730.
            if (a.modulus > 0) target += std::round((a.raw - target) / a.modulus) * a.modulus;
            break;
        default: break;
    }
    // The target must fit in a signed 32-bit count.
    if (target > 2147483647.0 || target < -2147483648.0) {
        err = error::kPositionRange;
        return false;
    }
    double distance = target - a.raw;
    if ((distance > 0 && a.fwd_enabled && a.fwd_active) || (distance < 0 && a.rev_enabled && a.rev_active)) {
        err = error::kLimitSwitchActive;
        return false;
    }
    // A move of zero distance is accepted even when the speed or rates are zero.
    if (distance != 0 && (speed <= 0 || m.acceleration <= 0 || m.deceleration <= 0)) {
        err = error::kInvalidFunctionData;
        return false;
    }
    m.path.start[0] = a.raw;
    m.s_base = 0;
    m.profile.plan_move(v0, distance, speed, m.acceleration, m.deceleration);
    m.running = true;
    m.contour = false;
    return true;
}

bool Model::start_space(VectorSpace& v, std::uint16_t& err) {
    Mover& m = v.m;
    std::vector<Axis*> members;
    for (auto n : v.axes)
        if (Axis* a = axis(n)) members.push_back(a);
    // Every member must be enabled and free of its own move and of gearing; any failure leaves
    // every axis untouched.
    if (members.empty()) {
        err = error::kIllegalVectorSpace;
        return false;
    }
    for (Axis* a : members) {
        if (!a->enabled) {
            err = error::kAxisDisabled;
            return false;
        }
        if (a->m.running || a->gearing) {
            err = error::kWrongMode;
            return false;
        }
    }
    if (m.mode == kAbsoluteContour || m.mode == kRelativeContour)
        return start_contour(m, static_cast<int>(0x11 + (&v - spaces.data())), members, err);
    if (m.mode == kVelocity) {
        err = error::kOperationMode;
        return false;
    }
    double speed = std::abs(m.velocity) * m.override_fraction;
    if (speed <= 0 || m.acceleration <= 0 || m.deceleration <= 0) {
        err = error::kInvalidFunctionData;
        return false;
    }
    if (m.arc && members.size() < 2) {
        err = error::kIllegalVectorSpace;
        return false;
    }
    // As for axes, a running profile move passes its speed on to the next one.
    double v0 = m.running && !m.contour ? m.profile.v() : 0.0;
    for (Axis* a : members) {
        enable_servo(*a);
        a->following_error = false;
        a->limit_stopped = false;
        a->step_active = false;
        set_scurve(*a, m.scurve);
    }
    Path p;
    p.dims = static_cast<unsigned>(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) p.start[i] = members[i]->raw;
    // An arc's centre lies one radius back from the start point along the start angle. Its length
    // is that of the helix: a 90-degree arc of radius 100 with no rise is 157.08 counts. The arc
    // is used once and cleared, so the next start is linear unless another arc is loaded.
    if (m.arc) {
        p.kind = Path::Kind::Arc;
        p.radius = m.arc->radius;
        p.angle0 = m.arc->start * kPi / 180.0;
        p.sweep = m.arc->travel * kPi / 180.0;
        p.rise = members.size() > 2 ? m.arc->rise : 0;
        p.cx = p.start[0] - p.radius * std::cos(p.angle0);
        p.cy = p.start[1] - p.radius * std::sin(p.angle0);
        p.length = std::hypot(p.radius * std::abs(p.sweep), p.rise);
        m.arc.reset();
    } else {
        // A line runs straight to the targets; relative targets are added to the rounded start.
        // From (0, 0) to (300, 400) the length is 500.
        double sum = 0;
        for (std::size_t i = 0; i < members.size(); ++i) {
            double t = m.target[i];
            if (m.mode == kRelative) t += std::round(p.start[i]);
            p.end[i] = t;
            sum += (t - p.start[i]) * (t - p.start[i]);
        }
        p.length = std::sqrt(sum);
    }
    m.path = p;
    m.s_base = 0;
    m.profile.plan_move(v0, p.length, speed, m.acceleration, m.deceleration);
    m.running = true;
    m.contour = false;
    return true;
}

bool Model::start_contour(Mover& m, int resource, std::vector<Axis*> members, std::uint16_t& err) {
    // The buffer used is one attached to this resource with type 2; if more than one matches, the
    // last one met in the iteration wins.
    int found = -1;
    for (auto& [n, b] : buffers)
        if (b.resource == resource && b.type == 2) found = n;
    if (found < 0) {
        err = error::kBufferConfiguration;
        return false;
    }
    Buffer& b = buffers[found];
    for (Axis* a : members) {
        enable_servo(*a);
        a->following_error = false;
        a->step_active = false;
        set_scurve(*a, m.scurve);
    }
    m.buffer = found;
    m.contour = true;
    m.running = true;
    m.contour_relative = m.mode == kRelativeContour;
    m.contour_have_to = false;
    m.contour_tick_ns = 0;
    // The start and base of the interpolation are taken from the current commands of up to three
    // members.
    for (std::size_t i = 0; i < members.size() && i < 3; ++i) m.contour_from[i] = m.contour_base[i] = members[i]->raw;
    b.running = true;
    b.stopped_on_old_data = false;
    return true;
}

void Model::reset_position(Axis& a, double value) {
    // Every position-frame value moves by the same delta, so the load, the servo error and the
    // velocity history are unchanged and no transient appears. Resetting 1000 to 0 shifts
    // everything by -1000.
    double delta = value - static_cast<double>(a.position);
    a.x += delta;
    a.shift += delta;
    a.raw += delta;
    a.raw_prev += delta;
    a.cmd += delta;
    a.cmd1 += delta;
    a.cmd2 += delta;
    a.m.path.start[0] += delta;
    a.position = static_cast<std::int64_t>(value);
    for (auto& p : a.pos_hist) p += static_cast<std::int64_t>(delta);
    a.quiet = false;
}

void Model::step_response(Axis& a, std::int32_t value) {
    enable_servo(a);
    a.m.running = false;
    a.m.blend_pending = false;
    // A step of 0 is not tracked as active. The recording number is kept only while a capture
    // runs, so take_sample can return the command to step_from when that recording ends.
    a.step_active = value != 0;
    a.step_from = a.raw;
    a.step_recording = a.step_active && capture.active ? capture.number : 0;
    set_step_command(a, value);
}

// The command jumps to `command` (no profile).
void Model::set_step_command(Axis& a, double command) {
    a.raw = a.raw_prev = a.cmd = a.cmd1 = a.cmd2 = command;
    a.smooth.assign(a.smooth.size(), 0.0);
    a.smooth_sum = 0;
    a.quiet = false;
}

bool Model::find(Axis& a, int kind, int dir, std::uint16_t& err) {
    if (!a.enabled) {
        err = error::kAxisDisabled;
        return false;
    }
    // A home search needs a configured home, which is a non-NaN value.
    if (kind == 1 && std::isnan(a.p.home)) {
        err = error::kFindHome;
        return false;
    }
    // The search runs as a velocity move at the loaded speed in direction dir through start_axis.
    // If that start fails, the loaded mover is restored whole.
    Mover saved = a.m;
    a.m.mode = kVelocity;
    a.m.velocity = dir >= 0 ? std::abs(saved.velocity) : -std::abs(saved.velocity);
    if (!start_axis(a, err)) {
        a.m = saved;
        return false;
    }
    // The search keeps the loaded parameters of the next move.
    Profile running = a.m.profile;
    Path path = a.m.path;
    a.m = saved;
    a.m.profile = running;
    a.m.path = path;
    a.m.s_base = 0;
    a.m.running = true;
    a.m.contour = false;
    a.search = kind;
    a.search_dir = dir;
    if (kind == 1) a.home_found = false;
    if (kind == 2) a.index_found = false;
    // Already on the home switch, the search ends at once with an abrupt stop.
    if (kind == 1 && a.home_active) {  // already on the switch
        a.search = 0;
        a.home_found = true;
        a.reference_found = true;
        stop(static_cast<int>(&a - axes.data()) + 1, 1);
    }
    return true;
}

// ---- status ----

bool Model::space_profile_done(const VectorSpace& v) const {
    return !v.m.running && !v.m.blend_pending;
}

bool Model::space_complete(const VectorSpace& v) const {
    if (!space_profile_done(v)) return false;
    // Axis numbers outside the model's range are ignored.
    for (auto n : v.axes)
        if (n >= 1 && n <= axes.size() && !axes[n - 1].move_complete) return false;
    return true;
}

std::uint16_t Model::axis_status(const Axis& a) const {
    // Moving and profile complete are always exclusive. Blend complete stays clear while either
    // the axis or its space has a blend queued.
    std::uint16_t s = 0;
    bool vs_running = a.vs >= 0 && spaces[static_cast<std::size_t>(a.vs)].m.running;
    bool vs_blend = a.vs >= 0 && spaces[static_cast<std::size_t>(a.vs)].m.blend_pending;
    bool profile_done = !a.m.running && !vs_running && a.search == 0 && a.cmd == a.raw;
    if (!profile_done) s |= status::kMoving;
    if (profile_done) s |= status::kProfileComplete;
    if (a.motor_off) s |= status::kMotorOff;
    if (a.following_error) s |= status::kFollowingError;
    if ((a.fwd_enabled && a.fwd_active) || (a.rev_enabled && a.rev_active)) s |= status::kLimitActive;
    if (a.home_active) s |= status::kHomeActive;
    if (a.sw_fwd_hit || a.sw_rev_hit) s |= status::kSoftwareLimit;
    if (std::abs(a.velocity) > a.velocity_threshold) s |= status::kVelocityThreshold;
    if (a.breakpoint_hit) s |= status::kBreakpoint;
    if (a.home_found) s |= status::kHomeFound;
    if (a.index_found) s |= status::kIndexFound;
    if (a.capture_hit) s |= status::kTrigger;
    if (a.reverse) s |= status::kReverse;
    if (!a.m.blend_pending && !vs_blend) s |= status::kBlendComplete;
    if (a.move_complete) s |= status::kMoveComplete;
    return s;
}

void Model::publish(Board& board) {
    auto& states = board.axes();
    // Shared memory counts velocities per (rate + 1) x 62.5 us, whatever the multiplier.
    double dt = (loop_rate + 1) * 62.5e-6;
    for (std::size_t i = 0; i < axes.size() && i < states.size(); ++i) {
        const Axis& a = axes[i];
        AxisState& s = states[i];
        s.position = static_cast<std::int32_t>(a.position);
        // Velocity is published in 16.16 fixed point. 20000 counts/s at rate 3 is 5 counts per 250
        // us, so 327680 is written.
        s.velocity = static_cast<std::int32_t>(std::lround(a.velocity * dt * 65536.0));
        s.counts_per_rev = a.counts_per_rev;
        s.status = axis_status(a);
        s.move_complete = a.move_complete;
    }
    // The loop rate and the vector spaces' axes as the register-core reader finds them:
    // an axis bitmap per space, and the spaces' axes (number - 1) in 3-bit fields, four
    // in the low 12 bits of word A (field width in its top 4 bits), then five in word B.
    std::array<std::uint16_t, 7> words{loop_rate};
    std::uint32_t fields = 0;
    unsigned count = 0;
    // Only the first four spaces are published, and only the first nine axes across them are
    // packed into fields, although every axis still sets its space's bitmap bit.
    for (std::size_t v = 0; v < spaces.size() && v < 4; ++v)
        for (auto n : spaces[v].axes)
            if (n != 0) {
                words[1 + v] = static_cast<std::uint16_t>(words[1 + v] | (1u << (n - 1)));
                // Field number c sits at bit 3 x (8 - c), so the first field is at bit 24 and the
                // ninth at bit 0. Space 1 with axes 1 and 2 gives bitmap 3, fields 1 << 21, and
                // word A 0x3040.
                if (count < 9) fields |= static_cast<std::uint32_t>(n - 1) << (3 * (8 - count));
                ++count;
            }
    words[5] = static_cast<std::uint16_t>((3u << 12) | ((fields >> 15) & 0x0FFF));
    words[6] = static_cast<std::uint16_t>((fields & 0x7FFF) << 1);
    // The shared words are rewritten only when they change.
    if (words != shared_words_) {
        shared_words_ = words;
        board.poke_shared(register_map_address(entry::kLoopRate), words[0]);
        for (unsigned v = 0; v < 4; ++v) board.poke_shared(register_map_address(entry::kVectorSpaceMap + v), words[1 + v]);
        board.poke_shared(register_map_address(entry::kVectorSpaceTableA), words[5]);
        board.poke_shared(register_map_address(entry::kVectorSpaceTableB), words[6]);
    }
}

AxisProbe Model::probe(unsigned n) const {
    AxisProbe p;
    // Axis numbers out of range give a default probe.
    if (n < 1 || n > axes.size()) return p;
    const Axis& a = axes[n - 1];
    p.motor_position = a.x;
    // A stepper has no load model, so its motor velocity is the command rate.
    p.motor_velocity = a.stepper ? a.raw_vel : a.w;
    p.command = a.cmd;
    p.position = a.position;
    p.dac = a.dac_out;
    p.motor_off = a.motor_off;
    bool vs_running = a.vs >= 0 && spaces[static_cast<std::size_t>(a.vs)].m.running;
    p.moving = a.m.running || vs_running;
    p.kp = a.g.kp;
    p.torque_offset = a.torque_offset;
    p.torque_offset2 = a.torque_offset2;
    return p;
}

// ---- public entry points ----

void install(Board& board) {
    std::vector<AxisParams> params;
    std::string error;
    // If the parameters do not parse, every configured axis gets default parameters and the parse
    // error text is dropped.
    if (!parse_axis_params(board.config().params, board.config().axes, params, error))
        params.assign(board.config().axes, AxisParams{});
    // The board shares ownership of the model, and handlers are installed before the board
    // attaches it.
    auto model = std::make_shared<Model>(board, std::move(params));
    model->install_handlers(board);
    board.attach(model);
}

AxisProbe probe(Board& board, unsigned axis) {
    AxisProbe r;
    // The lookup runs inside the board's with_axes call; a board with no model gives a default
    // probe.
    board.with_axes([&](std::vector<AxisState>&) {
        if (Model* m = find_model(board)) r = m->probe(axis);
    });
    return r;
}

std::uint64_t servo_period_ns(Board& board) {
    std::uint64_t r = 0;
    // Gives 0 when the board has no model.
    board.with_axes([&](std::vector<AxisState>&) {
        if (Model* m = find_model(board)) r = m->tick_ns();
    });
    return r;
}

}  // namespace sim::motion
