// The command packets the motion model answers: one handler per command id, each a few
// lines over a request reader that takes the data words (or, for a load whose input
// vector names an onboard variable, the variables) and refuses a short packet.
#include "sim/motion/model.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace sim::motion {

namespace {

// Thrown to unwind a handler at the first bad word or resource; the wrapper in install_handlers
// turns it into a refusal with this code.
struct Refusal {
    std::uint16_t code;
};

[[noreturn]] void refuse(std::uint16_t code) { throw Refusal{code}; }

// Saturates to 32 bits and then splits, high word first: -1 gives {0xFFFF, 0xFFFF}, and 3e9 clamps
// to {0x7FFF, 0xFFFF}.
std::vector<std::uint16_t> w32(std::int64_t v) {
    auto u = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)));
    return {static_cast<std::uint16_t>(u >> 16), static_cast<std::uint16_t>(u & 0xFFFF)};
}

// Rounds half away from zero and then saturates: -2.5 gives -3 (0xFFFD), and 40000 gives 0x7FFF.
std::uint16_t w16(double v) {
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(std::round(v), -32768.0, 32767.0)));
}

// One packet as a handler reads it.
class Req {
public:
    // Variable mode needs a load entry, a non-host vector, and a variable number of 1 to 120 in
    // the vector's low 7 bits. Reads then take consecutive variables, starting from that number.
    Req(CommandContext& c, Model& m, bool load) : c_(c), m_(m), data_(c.command().data()) {
        std::uint8_t iv = c.command().input_vector();
        std::uint8_t v = iv & 0x7F;
        vars_ = load && iv != kInputVectorHost && v >= 1 && v <= 120;
        var_ = v;
    }
    Model& m() { return m_; }
    Board& board() { return c_.board(); }
    std::uint8_t res() const { return c_.command().resource(); }
    std::size_t size() const { return data_.size(); }

    // In variable mode each read takes a whole variable, cut to 16 bits. Otherwise running past
    // the data refuses the packet as too short.
    std::uint16_t u16() {
        if (vars_) return static_cast<std::uint16_t>(variable());
        if (pos_ >= data_.size()) refuse(error::kPacketLength);
        return data_[pos_++];
    }
    std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
    // Takes two data words, high first, or one whole variable in variable mode.
    std::int32_t i32() {
        if (vars_) return static_cast<std::int32_t>(variable());
        std::uint32_t hi = u16(), lo = u16();
        return static_cast<std::int32_t>((hi << 16) | lo);
    }
    std::uint32_t u32() { return static_cast<std::uint32_t>(i32()); }
    void reply(std::vector<std::uint16_t> words) { c_.reply(std::move(words)); }

    Axis& axis() {
        Axis* a = m_.axis(res());
        if (!a) refuse(error::kBadResource);
        return *a;
    }
    VectorSpace& space() {
        VectorSpace* v = m_.space(res());
        if (!v) refuse(error::kBadResource);
        return *v;
    }
    // The resource's own mover if it is an axis, otherwise the vector space's; anything else is
    // refused.
    Mover& mover() {
        if (Axis* a = m_.axis(res())) return a->m;
        return space().m;
    }
    // An axis named directly, or through its encoder (0x21..) or DAC (0x31..).
    Axis& axis_by(std::uint8_t group) {
        // Group 0x20 matches an axis's feedback and any other group its output, so resource 0x22
        // finds the axis whose feedback is 0x22.
        if (Axis* a = m_.axis(res())) return *a;
        if ((res() & 0xF0) == group)
            for (auto& a : m_.axes)
                if ((group == 0x20 ? a.feedback : a.output) == res()) return a;
        refuse(error::kBadResource);
    }

private:
    // A variable of two or more words gives its first two as one 32-bit value, a single word gives
    // that word, and an empty or unset one gives 0.
    std::uint32_t variable() {
        auto words = c_.board().variable(static_cast<std::uint8_t>(var_++));
        if (words.size() >= 2) return (static_cast<std::uint32_t>(words[0]) << 16) | words[1];
        return words.empty() ? 0 : words[0];
    }
    CommandContext& c_;
    Model& m_;
    std::vector<std::uint16_t> data_;
    std::size_t pos_ = 0;
    bool vars_ = false;
    unsigned var_ = 0;
};

using Handler = void (*)(Req&);

// Attributes the board keeps: a bounded store, refusing new ones when it is full.
inline constexpr std::size_t kMaxAttributes = 4096;
// When the store is full, an existing key can still be overwritten; only new keys are refused.
template <class Map, class Value>
void store(Map& map, typename Map::key_type key, Value value) {
    if (map.size() >= kMaxAttributes && map.find(key) == map.end()) refuse(error::kNoMoreRam);
    map[key] = value;
}

// Axes or vector spaces a multi-resource command names: an axis, a vector space, or a
// map of either (resource 0x00 or 0x10, bit n for axis n or vector space 0x10 + n).
std::vector<int> targets(Req& r, std::uint16_t map) {
    std::vector<int> out;
    std::uint8_t res = r.res();
    if (res == 0x00) {
        for (unsigned n = 1; n <= r.m().axes.size(); ++n)
            if (map & (1u << n)) out.push_back(static_cast<int>(n));
    } else if (res == 0x10) {
        for (unsigned n = 1; n <= r.m().spaces.size(); ++n)
            if (map & (1u << n)) out.push_back(static_cast<int>(0x10 + n));
    } else if (r.m().axis(res) || r.m().space(res)) {
        out.push_back(res);
    } else {
        refuse(error::kBadResource);
    }
    return out;
}

// The map is read before the 0x60 check, so that resource still needs the word. Every target is
// tried, and the first failure is refused only after all have been tried.
void start_or_blend(Req& r, bool blend) {
    std::uint16_t map = r.u16();
    if (r.res() == 0x60) return;  // the board's other motion resource: nothing to move here
    std::uint16_t first = 0;
    for (int t : targets(r, map)) {
        std::uint16_t err = 0;
        if (!r.m().start(t, blend, err) && first == 0) first = err;
    }
    if (first != 0) refuse(first);
}

// Axis axes[i] sets bit i + 1, the same layout as the board's move-complete status.
std::uint16_t axis_map(Model& m, bool (*bit)(const Model&, const Axis&)) {
    std::uint16_t map = 0;
    for (std::size_t i = 0; i < m.axes.size(); ++i)
        if (bit(m, m.axes[i])) map = static_cast<std::uint16_t>(map | (1u << (i + 1)));
    return map;
}

// Spaces with no axes never set their bit.
std::uint16_t space_map(Model& m, bool (*bit)(const Model&, const VectorSpace&)) {
    std::uint16_t map = 0;
    for (std::size_t i = 0; i < m.spaces.size(); ++i)
        if (m.spaces[i].dims() > 0 && bit(m, m.spaces[i])) map = static_cast<std::uint16_t>(map | (1u << (i + 1)));
    return map;
}

Buffer& buffer(Req& r) {
    auto it = r.m().buffers.find(r.res());
    if (it == r.m().buffers.end()) refuse(error::kObjectReference);
    return it->second;
}

// Takes all the points or none; the ring index is the running write count modulo the size.
void append(Buffer& b, const std::vector<std::int32_t>& points) {
    if (points.size() > b.room()) refuse(error::kIllegalBufferOperation);
    for (auto p : points) b.ring[(b.written++) % b.size] = p;
}

// If the writer has lapped the reader, reading jumps to the oldest point still held: size 4,
// written 10, read 3 moves read to 6. A read with nothing left is refused.
std::vector<std::int32_t> take(Buffer& b, std::size_t n) {
    if (b.written - b.read > b.size) b.read = b.written - b.size;  // overwritten points are gone
    std::vector<std::int32_t> out;
    while (out.size() < n && b.read < b.written) out.push_back(b.ring[(b.read++) % b.size]);
    if (out.empty()) refuse(error::kIllegalBufferOperation);
    return out;
}

std::uint64_t double_bits(Req& r) {  // four words, least significant first
    std::uint64_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint64_t>(r.u16()) << (16 * i);
    return bits;
}

// Same word order as double_bits, least significant first, so a value read back matches the one
// loaded.
std::vector<std::uint16_t> double_words(double v) {
    auto bits = std::bit_cast<std::uint64_t>(v);
    return {static_cast<std::uint16_t>(bits), static_cast<std::uint16_t>(bits >> 16),
            static_cast<std::uint16_t>(bits >> 32), static_cast<std::uint16_t>(bits >> 48)};
}

// Counts (or steps, on an open-loop stepper) per revolution of an axis or of a vector
// space's first axis.
double counts_per_rev(Req& r) {
    // An open-loop stepper, loop mode 0, counts steps per revolution. A resource with no axis, or
    // a space with no first axis, falls back to 2000.
    Axis* a = r.m().axis(r.res());
    if (!a)
        if (VectorSpace* v = r.m().space(r.res()); v && v->axes[0]) a = r.m().axis(v->axes[0]);
    if (!a) return 2000.0;
    return a->stepper && a->loop_mode == 0 ? a->steps_per_rev : a->counts_per_rev;
}

// 65536 units are 45 degrees, so 131072 gives 90.0.
double arc_degrees(std::int32_t units) { return units * 45.0 / 65536.0; }

// Forward and reverse maps: the limit inputs (type 0) or the software limits (type 1).
void limit_status(Req& r) {
        // Types above 1 are refused; the forward map is answered first, then the reverse.
        std::uint16_t type = r.u16();
        if (type > 1) refuse(error::kIrrelevantAttribute);
        if (type == 0)
            return r.reply({axis_map(r.m(), [](const Model&, const Axis& a) { return a.fwd_active; }),
                            axis_map(r.m(), [](const Model&, const Axis& a) { return a.rev_active; })});
        r.reply({axis_map(r.m(), [](const Model&, const Axis& a) { return a.sw_fwd_hit; }),
                 axis_map(r.m(), [](const Model&, const Axis& a) { return a.sw_rev_hit; })});
}

// Axes whose DAC output is held at its positive, then its negative, torque limit.
void dac_limit_status(Req& r) {
        r.reply({axis_map(r.m(), [](const Model&, const Axis& a) { return a.dac_limited_pos; }),
                 axis_map(r.m(), [](const Model&, const Axis& a) { return a.dac_limited_neg; })});
}

bool axis_in_reference_search(const Axis& a) { return a.search != 0; }

struct Entry {
    std::uint16_t id;
    bool load;       // a non-host input vector takes the data from onboard variables
    Handler fn;
    bool reads = false;  // only answers: the loop goes on as it was, at rest or not
};

// clang-format off
const Entry kCommands[] = {
    // ---- motion ----
    {21, false, [](Req& r) { start_or_blend(r, false); }},
    {22, false, [](Req& r) { start_or_blend(r, true); }},
    {384, false, [](Req& r) {
        // Stop types 0 to 2 go to the model for each target; higher types are refused before
        // anything stops.
        std::uint16_t type = r.u16(), map = r.u16();
        if (type > 2) refuse(error::kIrrelevantAttribute);
        for (int t : targets(r, map)) r.m().stop(t, type);
    }},
    {86, true, [](Req& r) { Axis& a = r.axis(); r.m().step_response(a, r.i32()); }},
    {333, false, [](Req& r) {
        Axis& a = r.axis();
        std::uint16_t err = 0;
        // A direction word of 0 searches forward and any other value backward; this passes 1 to
        // find, where command 334 passes 2.
        if (!r.m().find(a, 1, r.u16() == 0 ? 1 : -1, err)) refuse(err);
    }},
    {334, false, [](Req& r) {
        Axis& a = r.axis();
        int dir = r.u16() == 0 ? 1 : -1;
        // The index offset is kept on the axis even when the search is then refused.
        a.index_offset_arg = r.i16();
        std::uint16_t err = 0;
        if (!r.m().find(a, 2, dir, err)) refuse(err);
    }},
    {426, false, [](Req& r) {
        // For a vector space the map word is read but its axes are used instead. Refusal comes at
        // the first axis whose search fails, after earlier axes have already started theirs.
        std::uint16_t map = r.u16();
        std::vector<Axis*> list;
        if (VectorSpace* v = r.m().space(r.res())) {
            for (auto n : v->axes) if (Axis* a = r.m().axis(n)) list.push_back(a);
        } else {
            for (int t : targets(r, map)) if (Axis* a = r.m().axis(static_cast<unsigned>(t))) list.push_back(a);
        }
        for (Axis* a : list) {
            a->reference_found = std::isnan(a->p.home);  // without a home switch the board's zero is the reference
            std::uint16_t err = 0;
            if (!a->reference_found && !r.m().find(*a, 1, 1, err)) refuse(err);
        }
    }},
    {431, false, [](Req& r) {
        // Resource 0 with map 0 means every axis. Attribute 5 answers whether all listed axes
        // found their reference, which is 1 for an empty list. Attributes 6 and 7 answer whether
        // any axis is searching, and other attributes answer 0.
        std::uint16_t attribute = r.u16(), map = r.u16();
        std::vector<Axis*> list;
        if (VectorSpace* v = r.m().space(r.res())) {
            for (auto n : v->axes) if (Axis* a = r.m().axis(n)) list.push_back(a);
        } else if (r.res() == 0 && map == 0) {
            for (auto& a : r.m().axes) list.push_back(&a);
        } else {
            for (int t : targets(r, map)) if (Axis* a = r.m().axis(static_cast<unsigned>(t))) list.push_back(a);
        }
        bool found = true, busy = false;
        for (Axis* a : list) {
            found = found && a->reference_found;
            busy = busy || axis_in_reference_search(*a);
        }
        std::uint16_t value = 0;
        if (attribute == 5) value = found;
        else if (attribute == 6) value = busy ? 1 : 0;
        else if (attribute == 7) value = busy;
        r.reply({value});
    }},

    // ---- trajectory parameters ----
    {35, false, [](Req& r) {
        Mover& m = r.mover();
        std::uint16_t mode = r.u16();
        // Modes above kRelativeContour are refused, and the mover keeps its old mode.
        if (mode > kRelativeContour) refuse(error::kInvalidFunctionData);
        m.mode = mode;
    }},
    {391, true, [](Req& r) { Mover& m = r.mover(); m.velocity = r.i32(); }},
    {379, true, [](Req& r) {
        Mover& m = r.mover();
        std::uint16_t type = r.u16();
        // The value is read before the type is checked, so a short packet refuses as a length
        // error first. Type 0 sets both rates, 1 only acceleration, and 2 only deceleration.
        double value = r.u32();
        if (type > 2) refuse(error::kIrrelevantAttribute);
        if (type != 2) m.acceleration = value;
        if (type != 1) m.deceleration = value;
    }},
    {287, true, [](Req& r) { Mover& m = r.mover(); m.scurve = std::max<std::uint16_t>(r.u16(), 1); }},
    {36, true, [](Req& r) { Mover& m = r.mover(); m.blend_factor = r.i16(); }},
    {39, true, [](Req& r) { Axis& a = r.axis(); a.m.target[0] = r.i32(); }},
    {378, true, [](Req& r) {
        VectorSpace& v = r.space();
        // One 32-bit target per place in the space; clearing the arc makes the next move straight.
        for (auto& t : v.m.target) t = r.i32();
        v.m.arc.reset();
    }},
    {290, true, [](Req& r) {
        VectorSpace& v = r.space();
        Mover::Arc arc;
        arc.radius = r.u32();
        r.i32();  // plane pitch and yaw: the arc runs in the space's x-y plane
        r.i32();
        arc.start = arc_degrees(r.i32());
        arc.travel = arc_degrees(r.i32());
        // Checked only after every word is read, so a short packet refuses as a length error
        // instead.
        if (arc.radius < 2 || arc.radius > 0x7FFFFFFF) refuse(error::kInvalidFunctionData);
        v.m.arc = arc;
    }},
    {375, true, [](Req& r) {
        VectorSpace& v = r.space();
        Mover::Arc arc;
        arc.radius = r.u32();
        arc.start = arc_degrees(r.i32());
        arc.travel = arc_degrees(r.i32());
        arc.rise = r.i32();
        if (arc.radius < 2 || arc.radius > 0x7FFFFFFF) refuse(error::kInvalidFunctionData);
        v.m.arc = arc;
    }},
    {74, true, [](Req& r) { Mover& m = r.mover(); m.override_fraction = r.u16() / 256.0; }},
    {47, true, [](Req& r) { Axis& a = r.axis(); a.follow_limit = r.u16(); }},
    {285, false, [](Req& r) {
        Axis& a = r.axis();
        // The third word packs the delay in its high byte and the minimum pulse in its low byte:
        // 0x0A05 gives 10 ms and 5 ms.
        a.mc_criteria = r.u16();
        a.mc_deadband = r.u16();
        std::uint16_t w = r.u16();
        a.mc_delay_ms = static_cast<std::uint8_t>(w >> 8);
        a.mc_min_pulse_ms = static_cast<std::uint8_t>(w & 0xFF);
    }},
    {498, true, [](Req& r) { Axis& a = r.axis(); a.run_stop_threshold = r.u16(); }},
    {473, true, [](Req& r) {
        Axis& a = r.axis();
        r.u16();  // distance: the window is set by the time alone
        double ms = r.u16();
        // Milliseconds become loop ticks: 5 ms at a 62500 ns tick is 80 ticks, clamped to between
        // 1 and kVelocityWindowMax - 1.
        double ticks = ms * 1e6 / static_cast<double>(r.m().tick_ns());
        a.velocity_window = static_cast<unsigned>(std::clamp(ticks, 1.0, kVelocityWindowMax - 1.0));
    }},
    {42, true, [](Req& r) { Axis& a = r.axis(); r.m().reset_position(a, r.i32()); }},
    {68, true, [](Req& r) {
        Axis& a = r.axis_by(0x20);
        // The shift is chosen so that the encoder read (56) answers the value loaded: at position
        // 100, loading 150 gives a shift of 50.
        a.encoder_shift = r.i32() - static_cast<double>(a.position);
    }},
    {284, true, [](Req& r) {
        Axis& a = r.axis();
        std::int32_t v = r.i32();
        if (v < 0) refuse(error::kInvalidFunctionData);
        a.modulus = v;
    }},
    {393, true, [](Req& r) { Axis& a = r.axis(); a.velocity_threshold = r.i32(); }},
    {406, false, [](Req& r) {
        Axis& a = r.axis();
        std::uint16_t which = r.u16();
        std::uint32_t v = r.u32();
        if (which > 1) refuse(error::kIrrelevantAttribute);
        if (v < 2 || v > 0x0FFFFFFF) refuse(error::kInvalidFunctionData);
        (which == 0 ? a.counts_per_rev : a.steps_per_rev) = static_cast<std::int32_t>(v);
    }},

    // ---- control loop ----
    {32, true, [](Req& r) {
        Axis& a = r.axis();
        Gains g;
        // The eight gains come in this field order, and the axis takes all of them together.
        for (std::uint16_t* f : {&g.kp, &g.ki, &g.ilim, &g.kd, &g.td, &g.kv, &g.aff, &g.vff}) *f = r.u16();
        a.g = g;
    }},
    {385, true, [](Req& r) {
        Axis& a = r.axis();
        std::uint16_t index = r.u16(), value = r.u16();
        // Indices 0xA0 to 0xA7 stand for 0 to 7; anything past 7 is refused before the write.
        if (index >= 0xA0 && index <= 0xA7) index = static_cast<std::uint16_t>(index - 0xA0);
        std::uint16_t* fields[] = {&a.g.kp, &a.g.ki, &a.g.ilim, &a.g.kd, &a.g.td, &a.g.kv, &a.g.aff, &a.g.vff};
        if (index > 7) refuse(error::kIrrelevantAttribute);
        *fields[index] = value;
    }},
    {62, true, [](Req& r) {
        Axis& a = r.axis();
        std::int16_t p = r.i16(), n = r.i16(), p2 = r.i16(), n2 = r.i16();
        // Each negative limit must lie below its positive one, or the command is refused with code
        // 163.
        if (n >= p || n2 >= p2) refuse(163);
        a.torque_pos = p, a.torque_neg = n, a.torque_pos2 = p2, a.torque_neg2 = n2;
    }},
    {63, true, [](Req& r) { Axis& a = r.axis(); a.torque_offset = r.i16(); a.torque_offset2 = r.i16(); }},
    {61, true, [](Req& r) {
        // Resource 0x30 + n names loose DAC n (index n - 1); resources below 0x31 and past the
        // last DAC are refused.
        unsigned n = r.res() - 0x30u;
        if (r.res() < 0x31 || n > r.m().loose_dacs.size()) refuse(error::kBadResource);
        r.m().loose_dacs[n - 1] = r.i16();
    }},
    {514, true, [](Req& r) {
        Axis& a = r.axis();
        std::uint16_t number = r.u16();
        std::uint32_t value = r.u32();
        int res = r.res();
        auto& attr = r.m().attributes;
        attr[{res, number}] = value;
        // Attribute 7 also sets the loop multiplier, capped at 10. Numbers 7061 to 7064 set flag
        // 7066, 7057 and 7058 set flag 7067, and attributes 8, 9 and 11 are mirrored to 7059, 7060
        // and 7068.
        if (number == 7) r.m().set_loop(r.m().loop_rate, static_cast<std::uint16_t>(std::min<std::uint32_t>(value, 10)));
        if (number >= 7061 && number <= 7064) attr[{res, 7066}] = 1;
        if (number == 7057 || number == 7058) attr[{res, 7067}] = 1;
        if (number == 8) attr[{res, 7059}] = value;
        if (number == 9) attr[{res, 7060}] = value;
        if (number == 11) attr[{res, 7068}] = value;
        (void)a;
    }},

    // ---- configuration ----
    {436, false, [](Req& r) {
        std::uint16_t map = r.u16(), rate = r.u16();
        // Only the low byte of the rate counts. Rate 1 allows two axes, or four on register-core
        // boards, so map 0x0006 passes at rate 1 and is refused at rate 0.
        if ((rate & 0xFF) > 7) refuse(error::kInvalidFunctionData);
        // A faster loop serves fewer axes: rate + 1 of them, twice as many on the register-core boards.
        unsigned wanted = 0, allowed = (rate & 0xFF) + 1u;
        for (unsigned n = 1; n <= r.m().axes.size(); ++n) wanted += (map >> n) & 1;
        if (is_register_core(r.board().config().type)) allowed *= 2;
        if (wanted > allowed) refuse(error::kPidUpdateRate);
        for (std::size_t i = 0; i < r.m().axes.size(); ++i) {
            Axis& a = r.m().axes[i];
            bool on = (map >> (i + 1)) & 1;
            // An axis is killed only when it goes from enabled to off.
            if (!on && a.enabled) r.m().kill_axis(a);
            a.enabled = on;
        }
        r.m().set_loop(rate & 0xFF, r.m().loop_multiplier);
    }},
    {281, false, [](Req& r) {
        Axis& a = r.axis();
        std::uint16_t fb = r.u16(), out = r.u16();
        // The high byte of each word is the primary resource and the low byte the secondary one.
        // An output in the 0x4x group makes the axis a stepper, and switching between stepper and
        // servo kills it.
        a.feedback = static_cast<std::uint8_t>(fb >> 8), a.feedback2 = static_cast<std::uint8_t>(fb);
        a.output = static_cast<std::uint8_t>(out >> 8), a.output2 = static_cast<std::uint8_t>(out);
        bool stepper = (a.output & 0xF0) == 0x40;
        if (stepper != a.stepper) r.m().kill_axis(a);
        a.stepper = stepper;
    }},
    {280, false, [](Req& r) {
        VectorSpace& v = r.space();
        // A 0 marks an empty place. Every other number must be an existing axis, with no repeats,
        // and the space must not be running. The space's old axes are released to -1 first, then
        // the rest close up: x 0, y 2, z 3 becomes {2, 3, 0}.
        std::uint16_t x = r.u16(), y = r.u16(), z = r.u16();
        std::array<std::uint8_t, 3> axes{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                         static_cast<std::uint8_t>(z)};
        for (std::uint16_t n : {x, y, z})
            if (n != 0 && !r.m().axis(n)) refuse(error::kInvalidFunctionData);
        if ((axes[0] && (axes[0] == axes[1] || axes[0] == axes[2])) || (axes[1] && axes[1] == axes[2]))
            refuse(error::kInvalidFunctionData);
        if (v.m.running) refuse(error::kIllegalContouring);
        // The space's index comes from its position in the spaces vector and is what each axis's
        // vs field holds.
        int index = static_cast<int>(&v - r.m().spaces.data());
        for (auto& a : r.m().axes)
            if (a.vs == index) a.vs = -1;
        // Axes take the space's place in the order given; empty places close up.
        std::array<std::uint8_t, 3> packed{};
        std::copy_if(axes.begin(), axes.end(), packed.begin(), [](std::uint8_t n) { return n != 0; });
        for (auto n : packed)
            if (n != 0) r.m().axes[n - 1u].vs = index;
        v.axes = packed;
    }},
    {381, false, [](Req& r) {
        Axis& a = r.axis();
        std::uint16_t mode = r.u16();
        // Modes 0 to 2 only; mode 0 on a stepper makes counts_per_rev and command 66 use steps.
        if (mode > 2) refuse(error::kInvalidFunctionData);
        a.loop_mode = mode;
    }},
    {53, false, [](Req& r) { r.m().encoder_map = r.u16(); }},
    {438, false, [](Req& r) {
        // The reverse map comes before the forward one. Type 0 sets the limit-input enables, type
        // 1 the software-limit enables, and each axes[i] reads bit i + 1.
        std::uint16_t type = r.u16(), reverse = r.u16(), forward = r.u16();
        if (type > 1) refuse(error::kIrrelevantAttribute);
        for (std::size_t i = 0; i < r.m().axes.size(); ++i) {
            Axis& a = r.m().axes[i];
            bool f = (forward >> (i + 1)) & 1, b = (reverse >> (i + 1)) & 1;
            if (type == 0) a.fwd_enabled = f, a.rev_enabled = b;
            else a.sw_fwd_enabled = f, a.sw_rev_enabled = b;
        }
    }},
    {9, false, [](Req& r) {
        std::uint16_t map = r.u16();
        // Each axis takes its home enable from bit i + 1 of the map, so axes left out of the map
        // are disabled.
        for (std::size_t i = 0; i < r.m().axes.size(); ++i) r.m().axes[i].home_enabled = (map >> (i + 1)) & 1;
    }},
    {29, true, [](Req& r) {
        Axis& a = r.axis();
        std::int32_t f = r.i32(), b = r.i32();
        // The reverse limit must lie below the forward one.
        if (b >= f) refuse(163);
        a.sw_forward = f, a.sw_reverse = b;
    }},
    {416, false, [](Req& r) { Axis& a = r.axis_by(0x20); (void)a; r.u16(), r.u16(), r.u16(); }},
    {417, false, [](Req& r) {
        Axis& a = r.axis_by(0x20);
        // Enabling or disabling clears any earlier hit, so command 387 reports only new ones.
        a.breakpoint_enabled = r.u16() != 0;
        a.breakpoint_hit = false;
    }},
    {58, true, [](Req& r) { Axis& a = r.axis_by(0x20); a.breakpoint = r.i32(); }},
    {414, false, [](Req& r) { Axis& a = r.axis_by(0x20); (void)a; r.u16(), r.u16(); }},
    {415, false, [](Req& r) {
        Axis& a = r.axis_by(0x20);
        // As with breakpoints, any earlier capture hit is cleared.
        a.capture_enabled = r.u16() != 0;
        a.capture_hit = false;
    }},

    // ---- reads ----
    {41, false, [](Req& r) { r.reply(w32(r.axis().position)); }, true},
    {40, false, [](Req& r) { r.reply(w32(r.axis().m.target[0])); }, true},
    {377, false, [](Req& r) {
        VectorSpace& v = r.space();
        std::vector<std::uint16_t> out;
        for (auto n : v.axes) {
            // Two words per place, with empty places reporting position 0.
            auto w = w32(n ? r.m().axes[n - 1u].position : 0);
            out.insert(out.end(), w.begin(), w.end());
        }
        r.reply(out);
    }, true},
    {392, false, [](Req& r) {
        // An axis answers its own velocity, and a space the root-sum-square of its axes'
        // velocities.
        if (Axis* a = r.m().axis(r.res())) return r.reply(w32(std::lround(a->velocity)));
        VectorSpace& v = r.space();
        double sum = 0;
        for (auto n : v.axes)
            if (n) sum += r.m().axes[n - 1u].velocity * r.m().axes[n - 1u].velocity;
        r.reply(w32(std::lround(std::sqrt(sum))));
    }, true},
    {44, false, [](Req& r) { r.reply(w32(std::lround(r.axis().raw_vel))); }, true},
    {66, false, [](Req& r) {
        // The resource is either an axis or its stepper output in the 0x4x group, and non-steppers
        // answer 0. A closed loop converts counts to steps: 1000 counts at 200 steps and 4000
        // counts per revolution give 50; the max guards a zero count.
        Axis& a = r.m().axis(r.res()) ? r.axis() : r.axis_by(0x40);
        if (!a.stepper) return r.reply(w32(0));
        double steps = a.loop_mode == 0 ? a.cmd : a.cmd * a.steps_per_rev / std::max(a.counts_per_rev, 1);
        r.reply(w32(std::llround(steps)));
    }, true},
    {64, false, [](Req& r) {
        // Looks first at an axis, then at the servo axis driving this DAC, and finally at a loose
        // DAC.
        if (r.m().axis(r.res())) return r.reply({static_cast<std::uint16_t>(r.axis().dac_out)});
        for (auto& a : r.m().axes)
            if (a.output == r.res() && !a.stepper) return r.reply({static_cast<std::uint16_t>(a.dac_out)});
        unsigned n = r.res() - 0x30u;
        if (r.res() < 0x31 || n > r.m().loose_dacs.size()) refuse(error::kBadResource);
        r.reply({static_cast<std::uint16_t>(r.m().loose_dacs[n - 1])});
    }, true},
    {441, false, dac_limit_status, true},
    {48, false, [](Req& r) {
        // Following error is command minus position, saturated to 16 bits; a space answers the
        // root-sum-square over its axes.
        if (Axis* a = r.m().axis(r.res())) return r.reply({w16(a->cmd - static_cast<double>(a->position))});
        VectorSpace& v = r.space();
        double sum = 0;
        for (auto n : v.axes)
            if (n) {
                const Axis& a = r.m().axes[n - 1u];
                double e = a.cmd - static_cast<double>(a.position);
                sum += e * e;
            }
        r.reply({w16(std::sqrt(sum))});
    }, true},
    {56, false, [](Req& r) {
        Axis& a = r.axis_by(0x20);
        // Answers the position plus the shift set by command 68, rounded.
        r.reply(w32(std::llround(static_cast<double>(a.position) + a.encoder_shift)));
    }, true},
    {57, false, [](Req& r) { r.reply(w32(r.axis_by(0x20).captured)); }, true},
    {291, false, [](Req& r) {
        // Resources 0x00 to 0x0F answer the axis map and 0x10 to 0x1F the space map; 0x20 and
        // above are refused.
        if (r.res() >= 0x20) refuse(error::kBadResource);
        if (r.res() & 0x10)
            return r.reply({space_map(r.m(), [](const Model&, const VectorSpace& v) { return !v.m.blend_pending; })});
        r.reply({axis_map(r.m(), [](const Model& m, const Axis& a) { return (m.axis_status(a) & status::kBlendComplete) != 0; })});
    }, true},
    {326, false, [](Req& r) { r.reply({r.m().axis_status(r.axis())}); }, true},
    {386, false, [](Req& r) {
        // Types 0 to 3 index the tables below: moving or running, motor off, profile done, and
        // move complete. A 0x1x resource answers spaces, a 0x0x resource answers axes, and
        // anything else is refused.
        std::uint16_t type = r.u16();
        if (type > 3) refuse(error::kIrrelevantAttribute);
        if ((r.res() & 0xF0) == 0x10) {
            static bool (*const bits[])(const Model&, const VectorSpace&) = {
                [](const Model&, const VectorSpace& v) { return v.m.running; },
                [](const Model& m, const VectorSpace& v) {
                    for (auto n : v.axes) if (n && m.axes[n - 1u].motor_off) return true;
                    return false;
                },
                [](const Model& m, const VectorSpace& v) { return m.space_profile_done(v); },
                [](const Model& m, const VectorSpace& v) { return m.space_complete(v); },
            };
            return r.reply({space_map(r.m(), bits[type])});
        }
        if ((r.res() & 0xF0) != 0) refuse(error::kBadResource);
        static bool (*const bits[])(const Model&, const Axis&) = {
            [](const Model& m, const Axis& a) { return (m.axis_status(a) & status::kMoving) != 0; },
            [](const Model&, const Axis& a) { return a.motor_off; },
            [](const Model& m, const Axis& a) { return (m.axis_status(a) & status::kProfileComplete) != 0; },
            [](const Model&, const Axis& a) { return a.move_complete; },
        };
        r.reply({axis_map(r.m(), bits[type])});
    }, true},
    {383, false, limit_status, true},  // the earlier read: the same two maps
    {60, false, dac_limit_status, true},
    {46, false, [](Req& r) { r.reply(w32(std::lround(r.axis().velocity))); }, true},
    {387, false, [](Req& r) { r.reply({axis_map(r.m(), [](const Model&, const Axis& a) { return a.breakpoint_hit; })}); }, true},
    {332, false, [](Req& r) { r.reply({axis_map(r.m(), [](const Model&, const Axis& a) { return a.capture_hit; })}); }, true},
    {10, false, [](Req& r) { r.reply({axis_map(r.m(), [](const Model&, const Axis& a) { return a.home_active; })}); }, true},
    {439, false, limit_status, true},

    // ---- trajectory capture ----
    {292, false, [](Req& r) {
        // Map bit n captures axes[n - 1], and the period is in milliseconds. The samples times
        // axes must fit kMaxCaptureValues. A new capture replaces any earlier one and gets the
        // next number.
        std::uint16_t map = r.u16(), samples = r.u16(), period = r.u16();
        Capture c;
        for (unsigned n = 1; n <= r.m().axes.size(); ++n)
            if (map & (1u << n)) c.axes.push_back(n - 1);
        if (c.axes.empty() || samples == 0 || period == 0 || c.axes.size() * samples > kMaxCaptureValues)
            refuse(error::kInvalidFunctionData);
        c.samples = samples;
        c.period_ns = static_cast<std::uint64_t>(period) * 1000000u;
        c.next_ns = r.m().now_ns();
        c.active = true;
        c.number = ++r.m().captures_started;
        r.m().capture = std::move(c);
    }},
    {394, false, [](Req& r) {
        auto& ready = r.m().capture.ready;
        // Answers one ready sample set per packet, two words per value, and refuses once none are
        // left.
        if (ready.empty()) refuse(error::kNoMoreSamples);
        std::vector<std::uint16_t> out;
        for (auto v : ready.front()) {
            auto w = w32(v);
            out.insert(out.end(), w.begin(), w.end());
        }
        ready.pop_front();
        r.reply(out);
    }},

    // ---- buffers and objects ----
    {407, false, [](Req& r) {
        // The object number comes from the resource. The words are the target resource, type, a
        // 32-bit size, a double interval in ms, total and old-data-stop. Checks run in order:
        // data, resource, size, then a running buffer of the same number. The interval rounds to
        // whole ticks, at least one, and the reply gives the result: 0.1 ms at 62500 ns is 2
        // ticks, answered as 0.125.
        unsigned number = r.res();
        if (number < 1 || number > kMaxObjects) refuse(error::kBadResource);
        Buffer b;
        b.resource = static_cast<std::uint8_t>(r.u16());
        b.type = r.u16();
        std::int32_t size = r.i32();
        double interval = std::bit_cast<double>(double_bits(r));
        b.total = r.u32();
        b.old_data_stop = r.u16();
        if (b.type > 4 || size < 0 || !(interval > 0) || interval > 90.5) refuse(error::kInvalidFunctionData);
        if (!r.m().axis(b.resource) && !r.m().space(b.resource)) refuse(error::kBadResource);
        if (static_cast<std::uint32_t>(size) > kMaxBufferEntries) refuse(error::kNoMoreRam);
        auto old = r.m().buffers.find(static_cast<int>(number));
        if (old != r.m().buffers.end() && old->second.running) refuse(error::kBufferInUse);
        b.size = static_cast<std::uint32_t>(size);
        b.ring.assign(b.size, 0);
        double tick = static_cast<double>(r.m().tick_ns());
        double ticks = std::max(1.0, std::round(interval * 1e6 / tick));
        b.interval_ns = static_cast<std::uint64_t>(ticks * tick);
        r.m().buffers[static_cast<int>(number)] = std::move(b);
        r.reply(double_words(ticks * tick * 1e-6));
    }},
    {409, false, [](Req& r) {
        Buffer& b = buffer(r);
        if (r.size() == 0) return;  // points from onboard variables: none are kept here
        std::uint32_t n = r.u32();
        r.u16();  // mode word
        // Count (two words) and mode, then two words per point: two points make 7 words.
        if (r.size() != 3 + 2 * static_cast<std::size_t>(n)) refuse(error::kPacketLength);
        std::vector<std::int32_t> points(n);
        for (auto& p : points) p = r.i32();
        append(b, points);
    }},
    {505, false, [](Req& r) {
        Buffer& b = buffer(r);
        std::uint16_t n = r.u16();
        r.u16();  // mode word
        // The first point is a full 32-bit value and each later one is a 16-bit difference, so
        // three points take 6 words and give p, p + d1, p + d1 + d2.
        if (n == 0 || r.size() != 3 + static_cast<std::size_t>(n)) refuse(error::kPacketLength);
        std::vector<std::int32_t> points{r.i32()};
        for (unsigned i = 1; i < n; ++i) points.push_back(points.back() + r.i16());
        append(b, points);
    }},
    {411, false, [](Req& r) {
        Buffer& b = buffer(r);
        // State 3 means stopped on old data, 1 running, 2 finished with every point of a nonzero
        // total consumed, and 0 otherwise; the used count is capped at INT32_MAX.
        std::uint16_t state = b.stopped_on_old_data ? 3 : b.running ? 1 : (b.total != 0 && b.consumed >= b.total) ? 2 : 0;
        auto room = w32(b.room());
        auto used = w32(static_cast<std::int64_t>(std::min<std::uint64_t>(b.consumed, INT32_MAX)));
        r.reply({room[0], room[1], state, used[0], used[1]});
    }},
    {506, false, [](Req& r) {
        Buffer& b = buffer(r);
        r.u16();
        std::uint16_t wanted = r.u16();
        // Takes up to 28 points, with 0 meaning one. When each step fits -32767 to 32766, the
        // first point goes as two words and each later one as a difference. Otherwise at most 15
        // points go as full words, and moving read back returns the rest.
        auto points = take(b, std::min<std::size_t>(wanted == 0 ? 1 : wanted, 28));
        bool fits = true;
        for (std::size_t i = 1; i < points.size(); ++i) {
            std::int64_t d = static_cast<std::int64_t>(points[i]) - points[i - 1];
            fits = fits && d >= -32767 && d <= 32766;
        }
        if (!fits) {
            b.read -= points.size() > 15 ? points.size() - 15 : 0;
            points.resize(std::min<std::size_t>(points.size(), 15));
        }
        std::vector<std::uint16_t> out{static_cast<std::uint16_t>(points.size()), static_cast<std::uint16_t>(fits)};
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (fits && i > 0) {
                out.push_back(static_cast<std::uint16_t>(points[i] - points[i - 1]));
                continue;
            }
            auto w = w32(points[i]);
            out.insert(out.end(), w.begin(), w.end());
        }
        r.reply(out);
    }},
    {410, false, [](Req& r) {
        Buffer& b = buffer(r);
        r.u16();
        std::uint16_t wanted = r.u16();
        // Up to 16 points, with 0 meaning one, all as full 32-bit words.
        auto points = take(b, std::min<std::size_t>(wanted == 0 ? 1 : wanted, 16));
        std::vector<std::uint16_t> out;
        for (auto p : points) {
            auto w = w32(p);
            out.insert(out.end(), w.begin(), w.end());
        }
        r.reply(out);
    }},
    {408, false, [](Req& r) {
        Buffer& b = buffer(r);
        // A running buffer is refused and keeps its points.
        if (b.running) refuse(error::kBufferInUse);
        r.m().buffers.erase(r.res());
    }},
    {361, false, [](Req& r) {
        // The resource is a zero-based position among the buffers in number order; a position past
        // the end answers six zeros.
        unsigned entry = r.res();
        std::vector<std::uint16_t> out(6, 0);
        unsigned i = 0;
        for (const auto& [number, b] : r.m().buffers) {
            if (i++ != entry) continue;
            auto size = w32(b.size), total = w32(b.total);
            out = {static_cast<std::uint16_t>(number), 2, size[0], size[1], total[0], total[1]};
        }
        r.reply(out);
    }},
    {366, false, [](Req& r) {
        // Sixteen words are required, and a short packet is refused as a length error.
        if (r.res() < 1 || r.res() > kMaxObjects) refuse(error::kBadResource);
        std::array<std::uint16_t, 16> words{};
        for (auto& w : words) w = r.u16();
        r.m().descriptions[r.res()] = words;
    }},
    {367, false, [](Req& r) {
        if (r.res() < 1 || r.res() > kMaxObjects) refuse(error::kBadResource);
        // An object never described answers sixteen zeros.
        auto it = r.m().descriptions.find(r.res());
        std::array<std::uint16_t, 16> words{};
        if (it != r.m().descriptions.end()) words = it->second;
        r.reply(std::vector<std::uint16_t>(words.begin(), words.end()));
    }},

    // ---- variables and attributes ----
    {351, false, [](Req& r) {
        std::uint16_t hi = r.u16(), lo = r.u16();
        r.reply({hi, lo});  // into the variable the packet's vector names
    }},
    {358, false, [](Req& r) {
        // The variable number is the high byte of the data word.
        auto words = r.board().variable(static_cast<std::uint8_t>(r.u16() >> 8));
        std::uint32_t v = words.size() >= 2 ? (static_cast<std::uint32_t>(words[0]) << 16) | words[1]
                                            : words.empty() ? 0u : words[0];
        r.reply(w32(static_cast<std::int32_t>(v)));
    }},
    {412, false, [](Req& r) {
        std::uint16_t attribute = r.u16();
        std::uint32_t value = r.u32();
        store(r.m().attributes, {r.res(), attribute}, value);
    }},
    {413, false, [](Req& r) {
        std::uint16_t attribute = r.u16();
        std::uint32_t v = 0;
        // Attribute 7056 answers the loop rate in the high byte and 7065 the multiplier; otherwise
        // a stored value, then a default for 7060, then 0.
        if (attribute == 7056) v = static_cast<std::uint32_t>(r.m().loop_rate) << 8;
        else if (attribute == 7065) v = r.m().loop_multiplier;
        else if (auto it = r.m().attributes.find({r.res(), attribute}); it != r.m().attributes.end()) v = it->second;
        else if (attribute == 7060) v = Model::kPowerUpNotchBandwidth;
        auto w = w32(static_cast<std::int32_t>(v));
        r.reply(w);
    }},
    {428, false, [](Req& r) {
        std::uint16_t attribute = r.u16();
        std::uint64_t bits = 0;
        // These four words are taken most significant first, unlike double_bits.
        for (int i = 0; i < 4; ++i) bits = (bits << 16) | r.u16();
        store(r.m().attributes64, {r.res(), attribute}, bits);
    }},

    // ---- accepted and kept: inputs' polarities, base velocity ----
    {440, false, [](Req& r) { r.m().attributes[{0, 0x10000 + 440}] = r.u16(); r.u16(); }},
    {8, false, [](Req& r) { r.m().attributes[{0, 0x10000 + 8}] = r.u16(); }},
    {28, true, [](Req& r) { r.axis(); r.m().attributes[{r.res(), 0x10000 + 28}] = r.u16(); }},

    // ---- gearing ----
    {30, false, [](Req& r) {
        Axis& a = r.axis();
        // The master may be 0, another existing axis, or a resource in the 0x2x or 0x5x group;
        // clearing the master is refused while gearing is on.
        auto master = static_cast<std::uint8_t>(r.u16());
        bool known = master == 0 || (r.m().axis(master) && master != r.res()) || (master & 0xF0) == 0x20 ||
                     (master & 0xF0) == 0x50;
        if (!known) refuse(error::kInvalidMasterAxis);
        if (master == 0 && a.gearing) refuse(error::kInvalidMasterEnabled);
        a.gear_master = master;
    }},
    {31, true, [](Req& r) {
        Axis& a = r.axis();
        std::uint16_t relative = r.u16();
        std::int16_t num = r.i16();
        std::uint16_t den = r.u16();
        // The denominator must be 1 to 32767.
        if (den == 0 || den > 32767) refuse(error::kInvalidFunctionData);
        a.gear_relative = relative != 0, a.gear_num = num, a.gear_den = den;
    }},
    {396, false, [](Req& r) {
        Axis& a = r.axis();
        std::uint16_t err = 0;
        if (!r.m().set_gearing(a, r.u16() != 0, err)) refuse(err);
    }},
    {4, false, [](Req& r) {
        // Each axis is geared on or off by bit n, all of them are tried, and the first error is
        // refused after the rest.
        std::uint16_t map = r.u16(), first = 0;
        for (unsigned n = 1; n <= r.m().axes.size(); ++n) {
            std::uint16_t err = 0;
            if (!r.m().set_gearing(r.m().axes[n - 1], (map >> n) & 1, err) && first == 0) first = err;
        }
        if (first != 0) refuse(first);
    }},
    {59, true, [](Req& r) { r.axis_by(0x20); r.i32(); }},
    {442, true, [](Req& r) { r.u16(); r.u16(); }},

    // ---- revolutions ----
    {371, true, [](Req& r) {
        Mover& m = r.mover();
        // Revolutions per minute become counts: 60 × 2000 counts per revolution / 60 gives 2000.
        m.velocity = std::bit_cast<double>(double_bits(r)) * counts_per_rev(r) / 60.0;
    }},
    {380, true, [](Req& r) {
        Mover& m = r.mover();
        std::uint16_t type = r.u16();
        double value = std::bit_cast<double>(double_bits(r)) * counts_per_rev(r);
        // A negative or NaN value is refused, as is a type above 2.
        if (type > 2 || !(value >= 0)) refuse(type > 2 ? error::kIrrelevantAttribute : error::kInvalidFunctionData);
        if (type != 2) m.acceleration = value;
        if (type != 1) m.deceleration = value;
    }},
    {376, true, [](Req& r) {
        Axis& a = r.axis();
        a.velocity_threshold = std::bit_cast<double>(double_bits(r)) * counts_per_rev(r) / 60.0;
    }},
    {374, false, [](Req& r) {
        double v = 0;
        if (Axis* a = r.m().axis(r.res())) {
            v = a->velocity;
        } else {
            for (auto n : r.space().axes)
                if (n) v += r.m().axes[n - 1u].velocity * r.m().axes[n - 1u].velocity;
            v = std::sqrt(v);
        }
        // The reverse of command 371: counts back to revolutions per minute, for one axis or the
        // space's root-sum-square.
        r.reply(double_words(v * 60.0 / counts_per_rev(r)));
    }},

    // ---- answered without a model behind them ----
    {319, false, [](Req& r) { r.reply({0}); }},          // I/O port: every line low
    {320, false, [](Req& r) { r.reply({0}); }},          // ADC
    {480, false, [](Req& r) { r.reply({0, 0}); }},       // 16-bit ADC
    {484, false, [](Req& r) { r.reply({350}); }},        // board temperature, tenths of a degree
    {395, false, [](Req& r) { r.reply({0}); }},          // program status: not running
    {481, false, [](Req& r) { r.u16(); r.reply({}); }},  // object memory management
    {509, false, [](Req& r) { r.reply({}); }},           // save default parameters
    {510, false, [](Req& r) { r.reply({}); }},           // reset default parameters
    {511, false, [](Req& r) { r.u16(); r.reply({}); }},  // auto start
};

// Configuration the board takes and keeps (ports, PWM, ADCs, encoders' filters and
// polarities, signal routes, inhibit outputs, commutation, stepper outputs, stiction,
// performance options, shutdown, programs' commands): their data words are kept by
// command and resource.
const std::uint16_t kKept[] = {45,  65,  77,  314, 316, 318, 321, 322, 323, 324, 325, 341, 342, 343, 356, 397,
                               398, 401, 402, 405, 437, 443, 488, 489, 490, 491, 492, 494, 495, 496, 499, 500, 504};
// clang-format on

}  // namespace

// Each packet builds a Req and runs the entry, and a Refusal turns into a refusal of the packet.
// Reads stop there. Every other command, refused or not, wakes every axis, updates move complete,
// publishes to the board and then settles, in that order.
void Model::install_handlers(Board& board) {
    for (const Entry& e : kCommands) {
        board.set_handler(e.id, [this, e](CommandContext& c) {
            Req r(c, *this, e.load);
            try {
                e.fn(r);
            } catch (const Refusal& f) {
                c.refuse(f.code);
            }
            if (e.reads) return;
            // A command may start a move or change what the servo loop drives: every axis
            // ticks again until its loop finds it at rest once more.
            for (auto& a : axes) {
                a.quiet = false;
                update_move_complete(a);
            }
            publish(c.board());
            settle();
        });
    }
    for (std::uint16_t id : kKept)
        board.set_handler(id, [this, id](CommandContext& c) { kept[{id, c.command().resource()}] = c.command().data(); });
}

}  // namespace sim::motion
