// Inside the motion model: parameters, per-axis and per-vector-space state, the profile
// generator and the paths it runs along. Only the motion model's own files include it.
#pragma once

#include "sim/board.h"
#include "sim/motion/motion.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim::motion {

inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kVoltsPerDac = 10.0 / 32768.0;
inline constexpr unsigned kMaxVectorSpaces = 4;
inline constexpr unsigned kMaxCaptureValues = 4096;      // axes x samples of one acquisition
inline constexpr std::uint32_t kMaxBufferEntries = 65536;  // onboard memory for one buffer
inline constexpr unsigned kMaxObjects = 32;
inline constexpr unsigned kVelocityWindowMax = 256;     // ticks of position history
inline constexpr double kGainUnitPerAxisS = 0.005;        // seconds of gain time unit per enabled axis
inline constexpr unsigned kMaxDriveDelay = 64;          // servo ticks a DAC word may reach the motor late

// Board error numbers the model puts on the error stack (reported as -(70000 + n)).
namespace error {
inline constexpr std::uint16_t kBadResource = 6;
inline constexpr std::uint16_t kPacketLength = 13;
inline constexpr std::uint16_t kIrrelevantAttribute = 37;
inline constexpr std::uint16_t kBufferInUse = 61;
inline constexpr std::uint16_t kOldDataStop = 62;
inline constexpr std::uint16_t kBufferConfiguration = 63;
inline constexpr std::uint16_t kIllegalBufferOperation = 64;
inline constexpr std::uint16_t kIllegalContouring = 65;
inline constexpr std::uint16_t kInvalidFunctionData = 78;
inline constexpr std::uint16_t kBlendNotComplete = 87;
inline constexpr std::uint16_t kOutputNotAssigned = 106;
inline constexpr std::uint16_t kPidUpdateRate = 108;
inline constexpr std::uint16_t kNoMoreRam = 113;
inline constexpr std::uint16_t kFindHome = 118;
inline constexpr std::uint16_t kLimitSwitchActive = 119;
inline constexpr std::uint16_t kPositionRange = 121;
inline constexpr std::uint16_t kFindIndex = 124;
inline constexpr std::uint16_t kWrongMode = 125;
inline constexpr std::uint16_t kAxisDisabled = 129;
inline constexpr std::uint16_t kObjectReference = 137;
inline constexpr std::uint16_t kIllegalVectorSpace = 145;
inline constexpr std::uint16_t kNoMoreSamples = 146;
inline constexpr std::uint16_t kOperationMode = 149;
inline constexpr std::uint16_t kSlaveAxisKilled = 147;
inline constexpr std::uint16_t kInvalidMasterAxis = 179;
inline constexpr std::uint16_t kInvalidMasterEnabled = 180;
}  // namespace error

// Bits of the axis status word.
namespace status {
inline constexpr std::uint16_t kMoving = 0x0001;
inline constexpr std::uint16_t kProfileComplete = 0x0002;
inline constexpr std::uint16_t kMotorOff = 0x0004;
inline constexpr std::uint16_t kFollowingError = 0x0008;
inline constexpr std::uint16_t kLimitActive = 0x0010;
inline constexpr std::uint16_t kHomeActive = 0x0020;
inline constexpr std::uint16_t kSoftwareLimit = 0x0040;
inline constexpr std::uint16_t kVelocityThreshold = 0x0100;
inline constexpr std::uint16_t kBreakpoint = 0x0200;
inline constexpr std::uint16_t kHomeFound = 0x0400;
inline constexpr std::uint16_t kIndexFound = 0x0800;
inline constexpr std::uint16_t kTrigger = 0x1000;
inline constexpr std::uint16_t kReverse = 0x2000;
inline constexpr std::uint16_t kBlendComplete = 0x4000;
inline constexpr std::uint16_t kMoveComplete = 0x8000;
}  // namespace status

// Operation modes of an axis or vector space.
enum OpMode : std::uint16_t {
    kAbsolute = 0,
    kRelative = 1,
    kVelocity = 2,
    kRelativeToCapture = 3,
    kModulus = 4,
    kAbsoluteContour = 5,
    kRelativeContour = 6,
};

// Move-complete criteria bits.
namespace criteria {
inline constexpr std::uint16_t kMotorOff = 0x02;
inline constexpr std::uint16_t kRunStop = 0x04;
inline constexpr std::uint16_t kDelay = 0x08;
inline constexpr std::uint16_t kDeadband = 0x10;
}  // namespace criteria

// The machine and load of one axis, from the machine description.
struct AxisParams {
    bool stepper = false;
    double gain = 10000.0;          // motor and amplifier: counts per second per volt
    double tau = 0.01;              // mechanical time constant, seconds
    unsigned delay = 0;             // servo ticks by which a DAC word reaches the motor late
    double lag = 0;                 // first-order lag of the amplifier, seconds; 0 none
    double forward_limit = kInf;    // physical positions (counts) of the limit switches
    double reverse_limit = -kInf;
    double home = std::nan("");     // centre of the home switch; none when not a number
    double home_width = 200.0;
    double index_offset = 0.0;      // an index pulse where (position - offset) is a whole revolution
};

// Reads "axis.<key>" (every axis) and "axis<n>.<key>" (axis n) from the parameters;
// false with a message for a value that does not parse.
bool parse_axis_params(const plat::hw::Params& params, unsigned axes, std::vector<AxisParams>& out,
                       std::string& error);

// A move of the path parameter s from 0: pieces of constant acceleration, planned once,
// then evaluated tick by tick. The last piece may last for ever (velocity mode).
class Profile {
public:
    // Plans from velocity v0 to rest at distance `distance` (either sign), under the
    // speed limit vmax and the acceleration and deceleration limits (all positive).
    void plan_move(double v0, double distance, double vmax, double acc, double dec);
    // Plans from v0 to the velocity `target` (either sign) and holds it.
    void plan_velocity(double v0, double target, double acc, double dec);
    // Plans from v0 to rest with deceleration dec; the distance is whatever it takes.
    void plan_stop(double v0, double dec);
    // Advances by dt seconds; returns the new position s.
    double step(double dt);
    double s() const { return s_; }
    double v() const { return v_; }
    bool done() const { return piece_ >= pieces_.size(); }
    double final_s() const { return final_; }
    bool forever() const { return forever_; }

private:
    struct Piece {
        double t;   // duration; infinity for the last piece of a velocity move
        double a;
    };
    void add(double t, double a) {
        if (t > 0) pieces_.push_back({t, a});
    }
    void reset(double v0);
    std::vector<Piece> pieces_;
    std::size_t piece_ = 0;
    double in_piece_ = 0;
    double s_ = 0, v_ = 0;
    double final_ = 0;
    bool forever_ = false;
};

// A path through the axes of a move: a straight line or a circular (helical) arc.
struct Path {
    enum class Kind { Line, Arc } kind = Kind::Line;
    unsigned dims = 1;
    std::array<double, 3> start{};        // where the path starts (command positions)
    std::array<double, 3> end{};          // lines
    double cx = 0, cy = 0, radius = 0;    // arcs: centre and radius in the x-y plane
    double angle0 = 0, sweep = 0;         // radians; sweep signed
    double rise = 0;                      // helical arcs: travel of the third axis
    double length = 0;
    // The point at path parameter s (0..length, clamped).
    std::array<double, 3> at(double s) const;
};

// The onboard point buffer of a contoured move.
struct Buffer {
    std::uint8_t resource = 0;
    std::uint16_t type = 0;
    std::uint32_t size = 0;
    std::uint32_t total = 0;            // entries of the whole move; 0: unknown
    std::uint16_t old_data_stop = 0;
    std::uint64_t interval_ns = 0;
    std::vector<std::int32_t> ring;
    std::uint64_t written = 0;          // entries ever written
    std::uint64_t consumed = 0;         // entries taken by the trajectory
    std::uint64_t read = 0;             // entries read back
    bool running = false;
    bool stopped_on_old_data = false;
    std::uint32_t room() const {
        return static_cast<std::uint32_t>(size - std::min<std::uint64_t>(size, written - consumed));
    }
};

// Loaded trajectory parameters and the running move of an axis or a vector space.
struct Mover {
    // loaded
    std::uint16_t mode = kAbsolute;
    double velocity = 10000.0;         // counts per second (signed in velocity mode)
    double acceleration = 100000.0;    // counts per second squared
    double deceleration = 100000.0;
    std::uint16_t scurve = 1;          // update periods of jerk smoothing
    std::int16_t blend_factor = 0;
    double override_fraction = 1.0;
    std::array<std::int32_t, 3> target{};   // axis: target[0]; vector space: x, y, z
    // An arc loaded since the last start: replaces the straight line of the next start.
    struct Arc {
        std::uint32_t radius = 0;
        double start = 0, travel = 0;   // degrees
        double rise = 0;                // helical rise, counts
    };
    std::optional<Arc> arc;

    // running
    bool running = false;
    bool contour = false;
    Path path;
    double s_base = 0;                // path parameter where the current profile began
    Profile profile;
    bool halted_by_stop = false;
    // a blend waiting for the running move to end
    bool blend_pending = false;
    std::int64_t blend_at_ns = -1;        // time the blended move starts; -1 until known
    // contour
    int buffer = 0;
    std::uint64_t contour_tick_ns = 0;    // time into the current interval
    std::array<double, 3> contour_from{}, contour_to{};
    bool contour_have_to = false;
    bool contour_relative = false;
    std::array<double, 3> contour_base{};  // mode 5: where the axes' commands stood at the start
};

struct Gains {
    std::uint16_t kp = 30, ki = 0, ilim = 1000, kd = 250, td = 2, kv = 0, aff = 0, vff = 0;
};

struct Axis {
    AxisParams p;
    Mover m;
    Gains g;
    bool enabled = true;
    bool stepper = false;            // configured output is a stepper output
    std::uint16_t loop_mode = 0;     // stepper: 0 open loop, 1 closed loop
    std::uint8_t feedback = 0, feedback2 = 0, output = 0, output2 = 0;
    std::int32_t counts_per_rev = 2000, steps_per_rev = 2000;

    // plant, in the position frame (reset positions shift it; `shift` maps to physical)
    double x = 0, w = 0;
    double shift = 0;
    double encoder_shift = 0;         // encoder reads x - shift + encoder_shift
    // servo
    bool motor_off = true;
    double raw = 0;                  // trajectory output before S-curve smoothing
    double raw_prev = 0;
    double raw_vel = 0;              // counts per second of the trajectory output
    bool reverse = false;            // last direction of travel
    unsigned zero_run = 0;           // ticks without a command increment
    unsigned still_ticks = 0;        // ticks without a position change
    double decay = 0;                // exp(-tick / tau)
    // The drive between the DAC and the motor: the words of the last ticks (the one that
    // reaches the motor `p.delay` ticks late), and the amplifier's output through its lag,
    // stepped once a tick as drive <- lag_decay drive + (1 - lag_decay) word.
    std::array<std::int16_t, kMaxDriveDelay + 1> drive_line{};
    std::size_t drive_at = 0;
    double drive = 0;                // DAC words
    double lag_decay = 0;            // exp(-tick / lag); 0 without a lag
    double cmd = 0, cmd1 = 0, cmd2 = 0;  // command now and the two ticks before
    std::vector<double> smooth;      // S-curve moving average of command increments
    std::size_t smooth_pos = 0;
    double smooth_sum = 0;
    double smooth_pending = 0;       // increments not yet passed through the average
    double integral = 0;
    std::array<double, 256> err_hist{};
    std::array<std::int64_t, 256> pos_hist{};
    std::size_t hist_pos = 0;
    std::int16_t dac_out = 0;        // at the DAC now
    std::int16_t dac_next = 0;       // computed, applied at the next tick
    std::int16_t torque_pos = 32767, torque_neg = -32768, torque_pos2 = 32767, torque_neg2 = -32768;
    std::int16_t torque_offset = 0, torque_offset2 = 0;
    bool dac_limited_pos = false, dac_limited_neg = false;
    std::uint16_t follow_limit = 32767;
    bool following_error = false;
    // step response: it lasts until 0 is sent, or until the recording that ran at its start
    // takes its last sample; then the command goes back where the step began
    bool step_active = false;
    double step_from = 0;
    std::uint64_t step_recording = 0;  // Capture::number; 0: none
    // measurement
    std::int64_t position = 0;       // whole counts (steps on an open-loop stepper)
    double velocity = 0;             // counts per second, over the velocity window
    unsigned velocity_window = 40;
    double run_stop_threshold = 2;
    double velocity_threshold = 0;
    std::int32_t modulus = 0;
    // move complete
    std::uint16_t mc_criteria = 1, mc_deadband = 0;
    std::uint8_t mc_delay_ms = 0, mc_min_pulse_ms = 0;
    std::int64_t mc_candidate_since_ns = -1;
    bool move_complete = true;
    // inputs
    bool fwd_enabled = false, rev_enabled = false, sw_fwd_enabled = false, sw_rev_enabled = false;
    bool home_enabled = false;
    std::int32_t sw_forward = std::numeric_limits<std::int32_t>::max();
    std::int32_t sw_reverse = std::numeric_limits<std::int32_t>::min();
    bool fwd_active = false, rev_active = false, sw_fwd_hit = false, sw_rev_hit = false;
    bool home_active = false, home_found = false, index_found = false;
    bool limit_stopped = false;       // a hardware limit stopped the axis
    // searches: 0 none, 1 home, 2 index
    int search = 0;
    int search_dir = 1;
    std::int16_t index_offset_arg = 0;
    bool reference_found = false;
    // breakpoint and capture
    bool breakpoint_enabled = false, breakpoint_hit = false;
    std::int32_t breakpoint = 0;
    bool capture_enabled = false, capture_hit = false;
    std::int32_t captured = 0;
    // electronic gearing: the command follows a master's position times num / den
    std::uint8_t gear_master = 0;     // an axis, an encoder (0x21..) or an ADC (0x51..); 0 none
    bool gear_relative = false;
    std::int16_t gear_num = 1;
    std::uint16_t gear_den = 1;
    bool gearing = false;
    double gear_master_base = 0, gear_slave_base = 0;
    int vs = -1;                      // vector space the axis belongs to (0-based)
    bool quiet = false;               // at rest: ticks can be skipped
};

struct VectorSpace {
    std::array<std::uint8_t, 3> axes{};   // 1-based axis numbers; 0 for none
    Mover m;
    unsigned dims() const {
        unsigned n = 0;
        for (auto a : axes) n += a != 0;
        return n;
    }
};

struct Capture {
    std::vector<unsigned> axes;          // 0-based
    std::uint32_t samples = 0, taken = 0;
    std::uint64_t period_ns = 0, next_ns = 0;
    std::deque<std::vector<std::int32_t>> ready;
    bool active = false;
    std::uint64_t number = 0;            // counts the recordings started, from 1
};

class Model : public Component {
public:
    Model(Board& board, std::vector<AxisParams> params);
    ~Model() override;
    void advance_to(Board& board, Micros now) override;
    // Busy until every axis, vector space and capture is at rest: ticks then change nothing.
    // Kept by settle() wherever the model changes, since the board asks on every access.
    bool busy() const override { return busy_; }
    void on_reset(Board& board) override;
    void kill_all(Board& board) override;

    void install_handlers(Board& board);

    // for the probe
    AxisProbe probe(unsigned axis) const;
    std::uint64_t tick_ns() const { return tick_ns_; }
    // The time unit of the gains: 5 ms for each enabled axis (at least one), the tick times
    // the tuning pages' gain-rate ratio 0.005 s x enabled axes / servo period.
    double gain_unit_s() const;

    // ---- used by the command handlers (commands.cpp) ----
    std::vector<Axis> axes;
    std::vector<VectorSpace> spaces;
    std::map<int, Buffer> buffers;
    std::map<int, std::array<std::uint16_t, 16>> descriptions;
    std::map<std::pair<int, int>, std::uint32_t> attributes;
    std::map<std::pair<int, int>, std::uint64_t> attributes64;
    std::array<std::int16_t, 8> loose_dacs{};
    std::map<std::pair<std::uint16_t, std::uint8_t>, std::vector<std::uint16_t>> kept;  // by command, resource
    Capture capture;
    std::uint64_t captures_started = 0;
    std::uint16_t loop_rate = 3;
    std::uint16_t loop_multiplier = 1;
    std::uint16_t encoder_map = 0x1FE;

    std::uint64_t now_ns() const { return t_ns_; }
    void set_loop(std::uint16_t rate, std::uint16_t multiplier);
    // The notch filter's bandwidth each axis holds until one is loaded (attribute 7060), so
    // that a first notch frequency can be designed.
    static constexpr std::uint32_t kPowerUpNotchBandwidth = 100;
    // Mover commands; false with an error number to refuse.
    bool start(int axis_or_vs, bool blend, std::uint16_t& err);
    void stop(int axis_or_vs, std::uint16_t type);
    void kill_axis(Axis& a);
    void enable_servo(Axis& a);
    void reset_position(Axis& a, double value);
    void step_response(Axis& a, std::int32_t value);
    bool find(Axis& a, int kind, int dir, std::uint16_t& err);
    std::uint16_t axis_status(const Axis& a) const;
    bool space_complete(const VectorSpace& v) const;
    bool space_profile_done(const VectorSpace& v) const;
    Axis* axis(unsigned n) { return n >= 1 && n <= axes.size() ? &axes[n - 1] : nullptr; }
    VectorSpace* space(unsigned resource) {
        unsigned i = resource - 0x11;
        return resource >= 0x11 && i < spaces.size() ? &spaces[i] : nullptr;
    }
    void set_scurve(Axis& a, std::uint16_t ticks);
    // The position a gear master shows; engaging and leaving gearing.
    double master_position(std::uint8_t master) const;
    bool set_gearing(Axis& a, bool on, std::uint16_t& err);
    void publish(Board& board);

private:
    void tick();
    void tick_axis_trajectory(Axis& a, double dt);
    void tick_space(VectorSpace& v, double dt);
    void tick_contour(Mover& m, std::vector<Axis*>& members);
    void tick_servo(Axis& a);
    void update_inputs(Axis& a, double old_phys);
    void update_move_complete(Axis& a);
    bool all_quiet() const;
    void settle() { busy_ = !all_quiet(); }
    bool start_axis(Axis& a, std::uint16_t& err);
    bool start_space(VectorSpace& v, std::uint16_t& err);
    bool start_contour(Mover& m, int resource, std::vector<Axis*> members, std::uint16_t& err);
    void finish_mover(Mover& m);
    void take_sample();
    void set_step_command(Axis& a, double command);

    Board& board_;
    std::array<std::uint16_t, 7> shared_words_{0xFFFF};  // last published loop rate and spaces
    std::uint64_t t_ns_ = 0;        // model time
    bool busy_ = true;              // !all_quiet() as of the last change
    std::uint64_t tick_ns_ = 250000;
    double gain_unit_s_ = 0.02;  // gain_unit_s() of the tick being computed
    bool started_ = false;
};

// Helpers shared by the files of the model.
inline std::int64_t floor_count(double x) { return static_cast<std::int64_t>(std::floor(x + 1e-9)); }

}  // namespace sim::motion
