// Profiles of the path parameter, the paths they run along and the per-axis parameters
// of the machine description.
#include "sim/motion/model.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace sim::motion {

// ---- profiles ----

void Profile::reset(double v0) {
    // Starts every plan from s = 0 at velocity v0, so step() integrates on from the axis's current
    // speed; with final_ at 0 an empty plan ends where it began.
    pieces_.clear();
    piece_ = 0;
    in_piece_ = 0;
    s_ = 0;
    v_ = v0;
    final_ = 0;
    forever_ = false;
}

// final_ is the exact signed distance that step() snaps to once the pieces run out. The 1e-9
// floors keep the divisions below finite for zero limits.
void Profile::plan_move(double v0, double distance, double vmax, double acc, double dec) {
    reset(v0);
    final_ = distance;
    vmax = std::max(vmax, 1e-9);
    acc = std::max(acc, 1e-9);
    dec = std::max(dec, 1e-9);
    // Plan in the frame where the target lies ahead; sg turns accelerations back.
    double sg = distance < 0 ? -1.0 : 1.0;
    double u = v0 * sg;
    double d = distance * sg;
    // Example: v0 = -100, distance 1000, dec 100: a 1 s piece at +100 brings it to rest 50 counts
    // further back, so d becomes 1050.
    if (u < 0) {  // moving away: stop first, which adds to the way ahead
        add(-u / dec, sg * dec);
        d += u * u / (2 * dec);
        u = 0;
    } else if (u * u / (2 * dec) > d) {  // cannot stop in time: stop past the target, come back
        // Example: u = 100, dec = 100, d = 20: stopping takes 50 counts, 30 past the target. After
        // the flip, sg is -1 and d is 30 in the new frame, and the plan below returns from rest.
        add(u / dec, -sg * dec);
        d -= u * u / (2 * dec);
        u = 0;
        sg = -sg;
        d = -d;
    }
    // Above the speed limit it slows to vmax, cruises, then stops. The two decelerations together
    // cover u²/(2 dec), which cruise subtracts.
    if (u > vmax) {
        double cruise = d - u * u / (2 * dec);
        add((u - vmax) / dec, -sg * dec);
        add(std::max(cruise, 0.0) / vmax, 0);
        add(vmax / dec, -sg * dec);
        return;
    }
    // The peak of a triangular profile: (vp² - u²)/(2 acc) + vp²/(2 dec) = d solved for vp.
    // Example: u = 0, d = 1000, acc = dec = 100 gives vp ≈ 316, then capped at vmax.
    double vp = std::sqrt((d + u * u / (2 * acc)) / (1 / (2 * acc) + 1 / (2 * dec)));
    vp = std::min(vp, vmax);
    // Catches a zero and a NaN peak; no pieces are added, so done() holds at once and s snaps to
    // final_.
    if (!(vp > 0)) return;  // nowhere to go
    double cruise = d - (vp * vp - u * u) / (2 * acc) - vp * vp / (2 * dec);
    add((vp - u) / acc, sg * acc);
    add(std::max(cruise, 0.0) / vp, 0);
    add(vp / dec, -sg * dec);
}

void Profile::plan_velocity(double v0, double target, double acc, double dec) {
    reset(v0);
    forever_ = true;
    acc = std::max(acc, 1e-9);
    dec = std::max(dec, 1e-9);
    // Zero or reversed target: it brakes to rest first. Example: v0 = 500, target -200, acc 1000,
    // dec 100: 5 s at -100, then 0.2 s at -1000.
    if (v0 != 0 && (target == 0 || (v0 > 0) != (target > 0))) {  // slow to rest first
        add(std::abs(v0) / dec, v0 > 0 ? -dec : dec);
        v0 = 0;
    }
    if (std::abs(target) >= std::abs(v0)) {
        add(std::abs(target - v0) / acc, target >= v0 ? acc : -acc);
    } else {
        add(std::abs(target - v0) / dec, target >= v0 ? dec : -dec);
    }
    // This infinite piece is never left, so done() stays false and final_ is never applied.
    pieces_.push_back({kInf, 0});
}

void Profile::plan_stop(double v0, double dec) {
    reset(v0);
    dec = std::max(dec, 1e-9);
    // final_ is the signed stopping distance. Example: v0 = -200, dec = 100 gives -200 counts.
    add(std::abs(v0) / dec, v0 > 0 ? -dec : dec);
    final_ = v0 * std::abs(v0) / (2 * dec);
}

// Spends dt across piece boundaries and integrates each constant acceleration exactly, so a tick
// that ends one piece carries its remainder into the next.
double Profile::step(double dt) {
    while (dt > 0 && piece_ < pieces_.size()) {
        const Piece& p = pieces_[piece_];
        double h = std::min(dt, p.t - in_piece_);
        s_ += v_ * h + 0.5 * p.a * h * h;
        v_ += p.a * h;
        in_piece_ += h;
        dt -= h;
        if (in_piece_ >= p.t) {
            ++piece_;
            in_piece_ = 0;
        }
    }
    // Once the plan ends, position and velocity are forced to the planned end, discarding rounding
    // drift.
    if (piece_ >= pieces_.size()) {
        s_ = final_;
        v_ = 0;
    }
    return s_;
}

// ---- paths ----

std::array<double, 3> Path::at(double s) const {
    if (kind == Kind::Line) {
        // An empty line, or s at or past its length, yields end exactly; a negative s is clamped
        // to start.
        if (length <= 0 || s >= length) return end;
        double f = std::max(s, 0.0) / length;
        std::array<double, 3> p{};
        for (unsigned i = 0; i < 3; ++i) p[i] = start[i] + (end[i] - start[i]) * f;
        return p;
    }
    // A zero-length arc gives its end point. Example: sweep = π and s at half the length gives
    // angle0 + π/2, with half the rise.
    double f = length <= 0 ? 1.0 : std::clamp(s / length, 0.0, 1.0);
    double th = angle0 + sweep * f;
    return {cx + radius * std::cos(th), cy + radius * std::sin(th), start[2] + rise * f};
}

// ---- machine description ----

namespace {

// The whole text must parse; "12abc" and an empty string are refused.
bool parse_double(const std::string& text, double& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size();
}

bool apply(AxisParams& p, const std::string& full, const std::string& key, const std::string& value,
           std::string& error) {
    auto bad = [&] {
        error = "motion parameter \"" + full + "\" has a bad value \"" + value + "\"";
        return false;
    };
    // "type" is the only textual key; every other value must be a number that is not NaN, though
    // limits, home and index_offset accept infinities.
    if (key == "type") {
        if (value == "servo") p.stepper = false;
        else if (value == "stepper") p.stepper = true;
        else return bad();
        return true;
    }
    double v = 0;
    if (!parse_double(value, v) || std::isnan(v)) return bad();
    if (key == "gain") {
        if (!(v > 0) || !std::isfinite(v)) return bad();
        p.gain = v;
    } else if (key == "tau") {
        if (!(v > 0) || !std::isfinite(v)) return bad();
        p.tau = v;
    } else if (key == "delay") {
        // A whole number from 0 to kMaxDriveDelay, as drive_line holds kMaxDriveDelay + 1 words.
        if (!(v >= 0) || v > kMaxDriveDelay || v != std::trunc(v)) return bad();
        p.delay = static_cast<unsigned>(v);
    } else if (key == "lag") {
        if (!(v >= 0) || !std::isfinite(v)) return bad();
        p.lag = v;
    } else if (key == "forward_limit") {
        p.forward_limit = v;
    } else if (key == "reverse_limit") {
        p.reverse_limit = v;
    } else if (key == "home") {
        p.home = v;
    } else if (key == "home_width") {
        if (!(v > 0)) return bad();
        p.home_width = v;
    } else if (key == "index_offset") {
        p.index_offset = v;
    }
    // Other keys belong to other parts of the board.
    return true;
}

}  // namespace

// Errors leave out untouched, since the results are built in r and moved only at the end.
bool parse_axis_params(const plat::hw::Params& params, unsigned axes, std::vector<AxisParams>& out,
                       std::string& error) {
    std::vector<AxisParams> r(axes);
    // "axis.<key>" first, so that "axis<n>.<key>" overrides it whatever the map order.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& [key, value] : params) {
            if (key.rfind("axis", 0) != 0) continue;
            auto dot = key.find('.');
            if (dot == std::string::npos) continue;
            // Example: "axis12.tau" gives which "12" and name "tau"; "axis.tau" gives an empty
            // which.
            std::string which = key.substr(4, dot - 4);
            std::string name = key.substr(dot + 1);
            if (which.empty()) {
                if (pass != 0) continue;
                for (auto& p : r)
                    if (!apply(p, key, name, value, error)) return false;
                continue;
            }
            if (pass != 1) continue;
            int n = 0;
            auto [ptr, ec] = std::from_chars(which.data(), which.data() + which.size(), n);
            // Axis numbers outside 1..8 are an error; valid ones beyond `axes` are skipped
            // silently below.
            if (ec != std::errc() || ptr != which.data() + which.size() || n < 1 || n > 8) {
                error = "motion parameter \"" + key + "\" names no axis";
                return false;
            }
            if (static_cast<unsigned>(n) > axes) continue;
            if (!apply(r[static_cast<std::size_t>(n - 1)], key, name, value, error)) return false;
        }
    }
    out = std::move(r);
    return true;
}

}  // namespace sim::motion
