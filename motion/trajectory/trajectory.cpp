// Trajectory parameters: operation mode, positions, velocity, acceleration, s-curve,
// blend, following error, modulus, move-complete criteria, counts per revolution,
// thresholds and filters, and the arc moves of a vector space.
#include <cmath>

#include "DrevMotion32.h"
#include "catalogue/board_catalogue.h"
#include "core/args.h"

using namespace motion;

namespace {

// Each export function below sends exactly one of these command numbers, after checking the
// resource, the input vector and its data; the spherical and circular arcs share
// CMD_LOAD_SPHERICAL_ARC.
constexpr std::uint16_t CMD_SET_OPERATION_MODE = 35;
constexpr std::uint16_t CMD_LOAD_BLEND_FACTOR = 36;
constexpr std::uint16_t CMD_LOAD_TARGET_POSITION = 39;
constexpr std::uint16_t CMD_RESET_POSITION = 42;
constexpr std::uint16_t CMD_LOAD_FOLLOWING_ERROR = 47;
constexpr std::uint16_t CMD_RESET_ENCODER_POSITION = 68;
constexpr std::uint16_t CMD_LOAD_STEP_RESPONSE = 86;
constexpr std::uint16_t CMD_LOAD_POSITION_MODULUS = 284;
constexpr std::uint16_t CMD_CONFIGURE_MOVE_COMPLETE_CRITERIA = 285;
constexpr std::uint16_t CMD_LOAD_SCURVE_VALUE = 287;
constexpr std::uint16_t CMD_LOAD_SPHERICAL_ARC = 290;
constexpr std::uint16_t CMD_LOAD_HELICAL_ARC = 375;
constexpr std::uint16_t CMD_LOAD_VECTOR_SPACE_POSITION = 378;
constexpr std::uint16_t CMD_LOAD_ACCELERATION = 379;
constexpr std::uint16_t CMD_LOAD_VELOCITY = 391;
constexpr std::uint16_t CMD_LOAD_COUNTS_STEPS_PER_REV = 406;
constexpr std::uint16_t CMD_LOAD_VELOCITY_FILTER_PARAMETER = 473;
constexpr std::uint16_t CMD_LOAD_RUN_STOP_THRESHOLD = 498;

// The operation-mode range depends on the board: drev_set_op_mode accepts up to
// OP_MODE_MODULUS_POSITION on the H584 family and up to 6 on every other board.
constexpr std::uint16_t OP_MODE_ALL_BOARDS_LAST = OP_MODE_MODULUS_POSITION;
constexpr std::uint16_t OP_MODE_LAST = 6;  // 5 and 6: not on the H584 family
constexpr std::uint16_t ACCELERATION_TYPE_LAST = 2;
// Highest value of the counts-or-steps selector: drev_load_counts_steps_rev accepts 0 or 1 and
// fails with QVMC_irrelevantAttributeError on anything else.
constexpr std::uint16_t STEPS_PER_REVOLUTION = 1;
constexpr std::int64_t COUNTS_PER_REV_MIN = 2;
constexpr std::int64_t COUNTS_PER_REV_MAX = 0x0FFFFFFF;
constexpr std::uint16_t VELOCITY_FILTER_TIME_MAX = 1000;
constexpr std::uint16_t VELOCITY_FILTER_DISTANCE_MAX = 2500;
// The two velocity-filter values take three variables' room on the board.
constexpr unsigned VELOCITY_FILTER_VECTOR_ROOM = 3;

// Arcs: radius, and angles in degrees sent in units of 45/65536 degree.
constexpr std::int64_t ARC_RADIUS_MIN = 2;
constexpr std::int64_t ARC_RADIUS_MAX = 2147483647;
// An angle becomes units as degrees * 65536 / 45, truncated toward zero: 45 degrees gives 65536
// units and 90 degrees gives 131072.
constexpr double DEGREES_TO_UNITS = 65536.0;
constexpr double PER_45_DEGREES = 0.022222222222222223;
constexpr double PITCH_MAX = 90.0;
constexpr double DIRECTION_MAX = 359.999313;  // yaw and start angle; exactly 360 is 0
constexpr double FULL_TURN = 360.0;
// The travel limits are -4096 and +4095 full turns (4096 * 360 = 1474560, 4095 * 360 = 1474200).
// In units, -1474560 gives -2147483648 and 1474200 gives 2146959360, so both fit a signed 32-bit
// word.
constexpr double TRAVEL_MIN = -1474560.0;
constexpr double TRAVEL_MAX = 1474200.0;

// Appends an arc angle checked against [lo, hi]; NaN and infinities fail too.
struct ArcAngles {
    PacketData data;
    std::int32_t status = 0;

    // The first failing angle sets status and appends a 0 word in its place. Every later call
    // returns at once, so the first error is the one kept and nothing more is appended.
    ArcAngles& Angle(double degrees, double lo, double hi, bool fullTurnIsZero = false) {
        if (status != 0) return *this;
        // Exactly 360 is mapped to 0 before the range check, so it passes even though it lies
        // above DIRECTION_MAX.
        if (fullTurnIsZero && degrees == FULL_TURN) degrees = 0.0;
        status = WithinF(degrees, lo, hi, QVMC_invalidFunctionDataError);
        // The integer cast below runs only when the check passed, so a NaN or out-of-range value
        // never reaches the conversion.
        const double units = std::trunc(degrees * DEGREES_TO_UNITS * PER_45_DEGREES);
        data.U32(static_cast<std::uint32_t>(status == 0 ? static_cast<std::int32_t>(units) : 0));
        return *this;
    }
    ArcAngles& Direction(double degrees) { return Angle(degrees, 0.0, DIRECTION_MAX, true); }
    ArcAngles& Pitch(double degrees) { return Angle(degrees, 0.0, PITCH_MAX); }
    ArcAngles& Travel(double degrees) { return Angle(degrees, TRAVEL_MIN, TRAVEL_MAX); }
};

// Vector space, input vector for `room` values, radius; the arc's angles follow.
std::int32_t BeginArc(ExportCall& c, std::int32_t vectorSpace, std::int32_t vector, unsigned room,
                      std::int32_t radius) {
    // Rejects a resource that is not a vector space, an input vector without room for `room`
    // values and a radius outside [2, 2147483647]. The radius is compared as an unsigned 32-bit
    // value. The room is 5 for spherical and circular arcs (radius and four angles) and 4 for
    // helical arcs (radius, start, travel, linear travel).
    DREV_CHECK(c.Begin(vectorSpace, RESOURCE_VECTOR_SPACE));
    DREV_CHECK(c.CheckInputVector(vector, room));
    return Within(static_cast<std::uint32_t>(radius), ARC_RADIUS_MIN, ARC_RADIUS_MAX, QVMC_invalidFunctionDataError);
}

// Returns the first angle error before anything is sent. Otherwise the packet is the radius
// followed by the angle words in the order they were appended.
std::int32_t SendArc(ExportCall& c, std::int32_t vectorSpace, std::uint16_t command, std::int32_t radius,
                     const ArcAngles& angles, std::int32_t vector) {
    DREV_CHECK(angles.status);
    PacketData data;
    data.U32(static_cast<std::uint32_t>(radius)).Words(angles.data.data(), angles.data.size());
    return c.Send(vectorSpace, command, data, vector);
}

}  // namespace

int32_t drev_set_op_mode(int32_t board, int32_t resource, int32_t mode) {
    ExportCall c(board);
    DREV_CHECK(c.Begin(resource, RESOURCE_AXIS_OR_VECTOR_SPACE));
    // Begin has already run, so c.Type() below is the type of the board the resource belongs to.
    const std::uint16_t m = Word(mode);
    const std::uint16_t last = IsH584FamilyType(c.Type()) ? OP_MODE_ALL_BOARDS_LAST : OP_MODE_LAST;
    DREV_CHECK(Within(m, 0, last, QVMC_invalidFunctionDataError));
    return c.Send(resource, CMD_SET_OPERATION_MODE, PacketData().U16(m));
}

int32_t drev_reset_pos(int32_t board, int32_t axis, int32_t first, int32_t second, int32_t vector) {
    // The 2 is the room the two 32-bit positions take in the input vector, matching the count
    // CheckInputVector gets in the other functions.
    return Load(board, axis, RESOURCE_AXIS, vector, 2, CMD_RESET_POSITION, PacketData().U32(first).U32(second));
}

int32_t drev_reset_encoder(int32_t board, int32_t encoder, int32_t position, int32_t vector) {
    return Load(board, encoder, RESOURCE_ENCODER, vector, 1, CMD_RESET_ENCODER_POSITION, PacketData().U32(position));
}

int32_t drev_load_blend_fact(int32_t board, int32_t resource, int32_t factor, int32_t vector) {
    return Load(board, resource, RESOURCE_AXIS_OR_VECTOR_SPACE, vector, 1, CMD_LOAD_BLEND_FACTOR,
                PacketData().U16(factor));
}

int32_t drev_load_pos_modulus(int32_t board, int32_t axis, int32_t modulus, int32_t vector) {
    ExportCall c(board);
    DREV_CHECK(c.Begin(axis, RESOURCE_AXIS));
    // The sign test comes before the input-vector check, so a negative modulus fails with
    // QVMC_invalidFunctionDataError even when the vector is also bad.
    if (modulus < 0) return QVMC_invalidFunctionDataError;
    DREV_CHECK(c.CheckInputVector(vector, 1));
    return c.Send(axis, CMD_LOAD_POSITION_MODULUS, PacketData().U32(modulus), vector);
}

int32_t drev_config_mc_criteria(int32_t board, int32_t axis, int32_t criteria, int32_t deadband, int32_t delay,
                                int32_t minimumPulseWidth) {
    // The third word packs the delay in its high byte and the minimum pulse width in its low byte:
    // a delay of 3 and a width of 5 send 0x0305.
    return Command(board, axis, RESOURCE_AXIS, CMD_CONFIGURE_MOVE_COMPLETE_CRITERIA,
                   PacketData().U16(criteria).U16(deadband).U16((Byte(delay) << 8) | Byte(minimumPulseWidth)));
}

int32_t drev_load_counts_steps_rev(int32_t board, int32_t axis, int32_t countsOrSteps, int32_t value) {
    ExportCall c(board);
    DREV_CHECK(c.Begin(axis, RESOURCE_AXIS));
    DREV_CHECK(Within(Word(countsOrSteps), 0, STEPS_PER_REVOLUTION, QVMC_irrelevantAttributeError));
    // The value is compared as an unsigned 32-bit number, so -1 arrives as 4294967295 and fails
    // the 0x0FFFFFFF maximum.
    DREV_CHECK(Within(static_cast<std::uint32_t>(value), COUNTS_PER_REV_MIN, COUNTS_PER_REV_MAX,
                      QVMC_invalidFunctionDataError));
    return c.Send(axis, CMD_LOAD_COUNTS_STEPS_PER_REV, PacketData().U16(countsOrSteps).U32(value));
}

int32_t drev_load_scurve_time(int32_t board, int32_t resource, int32_t time, int32_t vector) {
    return Load(board, resource, RESOURCE_AXIS_OR_VECTOR_SPACE, vector, 1, CMD_LOAD_SCURVE_VALUE,
                PacketData().U16(time));
}

int32_t drev_load_acceleration(int32_t board, int32_t resource, int32_t type, int32_t acceleration, int32_t vector) {
    ExportCall c(board);
    DREV_CHECK(c.Begin(resource, RESOURCE_AXIS_OR_VECTOR_SPACE));
    // The input vector is checked before the acceleration type, so a bad vector is reported first.
    // Types 0 to 2 pass.
    DREV_CHECK(c.CheckInputVector(vector, 1));
    DREV_CHECK(Within(Word(type), 0, ACCELERATION_TYPE_LAST, QVMC_irrelevantAttributeError));
    return c.Send(resource, CMD_LOAD_ACCELERATION, PacketData().U16(type).U32(acceleration), vector);
}

int32_t drev_load_velocity(int32_t board, int32_t resource, int32_t velocity, int32_t vector) {
    return Load(board, resource, RESOURCE_AXIS_OR_VECTOR_SPACE, vector, 1, CMD_LOAD_VELOCITY,
                PacketData().U32(velocity));
}

int32_t drev_load_run_stop_threshold(int32_t board, int32_t axis, int32_t threshold, int32_t vector) {
    return Load(board, axis, RESOURCE_AXIS, vector, 1, CMD_LOAD_RUN_STOP_THRESHOLD, PacketData().U16(threshold));
}

int32_t drev_load_velocity_filter_parameter(int32_t board, int32_t axis, int32_t time, int32_t distance,
                                            int32_t vector) {
    ExportCall c(board);
    DREV_CHECK(c.Begin(axis, RESOURCE_AXIS));
    // Room for three values is checked although only two words are sent (see
    // VELOCITY_FILTER_VECTOR_ROOM).
    DREV_CHECK(c.CheckInputVector(vector, VELOCITY_FILTER_VECTOR_ROOM));
    DREV_CHECK(Within(Word(time), 0, VELOCITY_FILTER_TIME_MAX, QVMC_invalidFunctionDataError));
    DREV_CHECK(Within(Word(distance), 0, VELOCITY_FILTER_DISTANCE_MAX, QVMC_invalidFunctionDataError));
    return c.Send(axis, CMD_LOAD_VELOCITY_FILTER_PARAMETER, PacketData().U16(time).U16(distance), vector);
}

int32_t drev_load_target_pos(int32_t board, int32_t axis, int32_t position, int32_t vector) {
    return Load(board, axis, RESOURCE_AXIS, vector, 1, CMD_LOAD_TARGET_POSITION, PacketData().U32(position));
}

int32_t drev_load_step_response(int32_t board, int32_t axis, int32_t value, int32_t vector) {
    return Load(board, axis, RESOURCE_AXIS, vector, 1, CMD_LOAD_STEP_RESPONSE, PacketData().U32(value));
}

int32_t drev_load_vs_pos(int32_t board, int32_t vectorSpace, int32_t x, int32_t y, int32_t z, int32_t vector) {
    // The room is 3, one for each of the x, y and z positions.
    return Load(board, vectorSpace, RESOURCE_VECTOR_SPACE, vector, 3, CMD_LOAD_VECTOR_SPACE_POSITION,
                PacketData().U32(x).U32(y).U32(z));
}

int32_t drev_load_follow_err(int32_t board, int32_t axis, int32_t limit, int32_t vector) {
    return Load(board, axis, RESOURCE_AXIS, vector, 1, CMD_LOAD_FOLLOWING_ERROR, PacketData().U16(limit));
}

int32_t drev_load_spherical_arc(int32_t board, int32_t vectorSpace, int32_t radius, double pitch, double yaw,
                                double start, double travel, int32_t vector) {
    ExportCall c(board);
    DREV_CHECK(BeginArc(c, vectorSpace, vector, 5, radius));
    ArcAngles angles;
    // The angles are appended in packet order: pitch in [0, 90], yaw and start in [0, 360), then
    // travel.
    angles.Pitch(pitch).Direction(yaw).Direction(start).Travel(travel);
    return SendArc(c, vectorSpace, CMD_LOAD_SPHERICAL_ARC, radius, angles, vector);
}

int32_t drev_load_circular_arc(int32_t board, int32_t vectorSpace, int32_t radius, double start, double travel,
                               int32_t vector) {
    ExportCall c(board);
    DREV_CHECK(BeginArc(c, vectorSpace, vector, 5, radius));
    ArcAngles angles;
    angles.data.U32(0).U32(0);  // a circle lies in the plane of pitch 0, yaw 0
    angles.Direction(start).Travel(travel);
    return SendArc(c, vectorSpace, CMD_LOAD_SPHERICAL_ARC, radius, angles, vector);
}

int32_t drev_load_helical_arc(int32_t board, int32_t vectorSpace, int32_t radius, double start, double travel,
                              int32_t linearTravel, int32_t vector) {
    ExportCall c(board);
    DREV_CHECK(BeginArc(c, vectorSpace, vector, 4, radius));
    ArcAngles angles;
    // The helical arc has no pitch or yaw words. The linear travel is appended after the angles
    // without a range check; if an angle failed, SendArc still returns that angle's status.
    angles.Direction(start).Travel(travel);
    angles.data.U32(linearTravel);
    return SendArc(c, vectorSpace, CMD_LOAD_HELICAL_ARC, radius, angles, vector);
}
