// Position and motion reads: target and actual position, vector-space position,
// velocity, steps generated, DAC output and its limit status, following error, encoder
// and captured positions, blend status, and the recording of trajectory samples.
#include <bit>

#include "DrevMotion32.h"
#include "catalogue/board_catalogue.h"
#include "reads/reads.h"

using namespace motion;

namespace {

// Board command numbers. Command 292 starts recording trajectory samples and command 394 reads
// back what was recorded.
constexpr std::uint16_t CMD_READ_TARGET_POSITION = 40;
constexpr std::uint16_t CMD_READ_POSITION = 41;
constexpr std::uint16_t CMD_READ_FOLLOWING_ERROR = 48;
constexpr std::uint16_t CMD_READ_ENCODER_POSITION = 56;
constexpr std::uint16_t CMD_READ_CAPTURED_POSITION = 57;
constexpr std::uint16_t CMD_READ_DAC = 64;
constexpr std::uint16_t CMD_READ_STEPS_GENERATED = 66;
constexpr std::uint16_t CMD_READ_BLEND_STATUS = 291;
constexpr std::uint16_t CMD_ACQUIRE_TRAJECTORY_DATA = 292;
constexpr std::uint16_t CMD_READ_VECTOR_SPACE_POSITION = 377;
constexpr std::uint16_t CMD_READ_VELOCITY = 392;
constexpr std::uint16_t CMD_READ_TRAJECTORY_DATA = 394;
constexpr std::uint16_t CMD_READ_DAC_LIMIT_STATUS = 441;

// The resource byte that both DAC-limit-status exports address. It is passed with no kinds, so it
// is never checked as a resource.
constexpr std::uint8_t DAC_GROUP = 0x30;
constexpr std::uint8_t BLEND_RESOURCE_LAST = 0x1F;
// The bound on selected axes times samples per axis in drev_acquire_trajectory_data.
constexpr std::uint32_t TRAJECTORY_SAMPLES_MAX = 4096;
// Periods 0 to 2 are rejected with QVMC_invalidFunctionDataError.
constexpr std::uint16_t TRAJECTORY_PERIOD_MIN = 3;
// Three signed 32-bit values, taken at words 0, 2 and 4 of the reply.
constexpr std::size_t VECTOR_SPACE_POSITION_WORDS = 6;

// One read: the resources it accepts, the values its answer fills (the return-vector
// room) and its command.
struct ReadKind {
    ResourceKinds kinds;
    // The room CheckReturnVector demands in the caller's return vector. VECTOR_SPACE_POSITION
    // needs 3, the others 1.
    unsigned values;
    std::uint16_t command;
};
// Each descriptor serves both the plain export and its `_rtn` export, so changing its kinds or
// command changes both.
constexpr ReadKind TARGET_POSITION{RESOURCE_AXIS, 1, CMD_READ_TARGET_POSITION};
constexpr ReadKind POSITION{RESOURCE_AXIS, 1, CMD_READ_POSITION};
constexpr ReadKind VECTOR_SPACE_POSITION{RESOURCE_VECTOR_SPACE, 3, CMD_READ_VECTOR_SPACE_POSITION};
constexpr ReadKind VELOCITY{RESOURCE_AXIS_OR_VECTOR_SPACE, 1, CMD_READ_VELOCITY};
constexpr ReadKind STEPS_GENERATED{RESOURCE_AXIS | RESOURCE_STEPPER_OUTPUT, 1, CMD_READ_STEPS_GENERATED};
constexpr ReadKind DAC{RESOURCE_AXIS | RESOURCE_DAC, 1, CMD_READ_DAC};
constexpr ReadKind FOLLOWING_ERROR{RESOURCE_AXIS_OR_VECTOR_SPACE, 1, CMD_READ_FOLLOWING_ERROR};
constexpr ReadKind ENCODER_POSITION{RESOURCE_ENCODER | RESOURCE_AXIS, 1, CMD_READ_ENCODER_POSITION};
constexpr ReadKind CAPTURED_POSITION{RESOURCE_AXIS | RESOURCE_ENCODER, 1, CMD_READ_CAPTURED_POSITION};

std::int32_t Plain(std::int32_t board, std::int32_t resource, std::int32_t vector, const ReadKind& r) {
    return PlainRead(board, resource, r.kinds, vector, r.values, r.command);
}

// Where a `_rtn` read tests its result pointer: before the board type, or after the
// resource.
enum class NullTest { FIRST, LAST };

// On a register-core board some reads come from the register core: the value, as a double.
using CoreRead = std::int32_t (*)(BoardCall& c, RegisterCore& core, std::int32_t resource, double* value);

// T selects the ReadValue overload, so an int16_t pointer gets the signed 16-bit decoding. With
// NullTest::FIRST a null pointer returns before the board is even checked. With NullTest::LAST the
// board type and resource errors come first.
template <class T>
std::int32_t Rtn(std::int32_t board, std::int32_t resource, T* out, const ReadKind& r, NullTest test,
                 CoreRead core = nullptr) {
    if (test == NullTest::FIRST && out == nullptr) return QVMC_badPointerError;
    ExportCall c(board);
    DREV_CHECK(c.Begin(resource, r.kinds));
    // Only reached with a null pointer under NullTest::LAST, because FIRST has already returned.
    if (out == nullptr) return QVMC_badPointerError;
    // The register-core path is taken only when a core reader is given and the board type is a
    // register-core one. Every other case is a plain board read.
    if (core == nullptr || !IsRegisterCoreBoardType(c.Type())) return ReadValue(c, resource, r.command, {}, out);
    return WithRegisterCore(c, [&](RegisterCore& reader) {
        double value = 0.0;
        // The double is truncated toward zero, so 12.9 is stored as 12 and -3.7 as -3. If the core
        // read fails, `out` is not written.
        DREV_CHECK(core(c, reader, resource, &value));
        *out = TruncateToI32(value);
        return 0;
    });
}

std::int32_t CoreAxisPosition(BoardCall& c, RegisterCore& core, std::int32_t axis, double* value) {
    // The axis is the resource byte, with the board's axis count passed as its bound.
    core.SelectAxis(Byte(axis), c.Count(HWPERIF_NUM_AXES));
    return core.ReadAxisPosition(c.hw(), value);
}

std::int32_t CoreVelocity(BoardCall& c, RegisterCore& core, std::int32_t resource, double* value) {
    // Counts per second is set before every velocity read, whether for an axis or a vector space.
    core.SetCountsPerSecond(true);
    // A nonzero class means a vector space, chosen by the low nibble: resource 0x12 selects vector
    // space 2. Class 0 is read as an axis.
    if (ResourceClass(resource) != 0) {
        core.SelectVectorSpace(ResourceIndex(resource), c.Count(HWPERIF_NUM_VECTOR_SPACES));
        return core.ReadVectorSpaceVelocity(c.hw(), value);
    }
    core.SelectAxis(Byte(resource), c.Count(HWPERIF_NUM_AXES));
    return core.ReadAxisVelocity(c.hw(), value);
}

// Blend status: any resource byte 0x00 to 0x1F (axes or vector spaces as a group).
std::int32_t CheckBlendResource(std::int32_t resource) {
    // For example, 0x11 passes and 0x20 gives QVMC_badResourceIDOrAxisError.
    return Byte(resource) <= BLEND_RESOURCE_LAST ? 0 : QVMC_badResourceIDOrAxisError;
}

}  // namespace

// ---- Plain reads ------------------------------------------------------------------------

int32_t drev_read_target_pos(int32_t board, int32_t axis, int32_t vector) {
    return Plain(board, axis, vector, TARGET_POSITION);
}
int32_t drev_read_pos(int32_t board, int32_t axis, int32_t vector) { return Plain(board, axis, vector, POSITION); }
int32_t drev_read_vs_pos(int32_t board, int32_t space, int32_t vector) {
    return Plain(board, space, vector, VECTOR_SPACE_POSITION);
}
int32_t drev_read_velocity(int32_t board, int32_t resource, int32_t vector) {
    return Plain(board, resource, vector, VELOCITY);
}
int32_t drev_read_steps_gen(int32_t board, int32_t resource, int32_t vector) {
    return Plain(board, resource, vector, STEPS_GENERATED);
}
int32_t drev_read_dac(int32_t board, int32_t resource, int32_t vector) { return Plain(board, resource, vector, DAC); }
int32_t drev_read_dac_output_limit_status(int32_t board, int32_t vector) {
    // No resource kinds, so only the board type and one return-vector value are checked.
    return PlainRead(board, DAC_GROUP, 0, vector, 1, CMD_READ_DAC_LIMIT_STATUS);
}
int32_t drev_read_follow_err(int32_t board, int32_t resource, int32_t vector) {
    return Plain(board, resource, vector, FOLLOWING_ERROR);
}
int32_t drev_read_encoder(int32_t board, int32_t resource, int32_t vector) {
    return Plain(board, resource, vector, ENCODER_POSITION);
}
int32_t drev_read_cap_pos(int32_t board, int32_t resource, int32_t vector) {
    return Plain(board, resource, vector, CAPTURED_POSITION);
}
int32_t drev_read_trajectory_data(int32_t board, int32_t vector) {
    // Resource 0 with no kinds and room for two values.
    return PlainRead(board, 0, 0, vector, 2, CMD_READ_TRAJECTORY_DATA);
}

int32_t drev_read_blend_status(int32_t board, int32_t resource, int32_t vector) {
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    // Blend status accepts a byte range rather than resource kinds, so it cannot go through Plain.
    DREV_CHECK(CheckBlendResource(resource));
    DREV_CHECK(c.CheckReturnVector(vector, 1));
    return c.Send(resource, CMD_READ_BLEND_STATUS, {}, vector);
}

// ---- Reads with return ------------------------------------------------------------------

int32_t drev_read_target_pos_rtn(int32_t board, int32_t axis, int32_t* position) {
    return Rtn(board, axis, position, TARGET_POSITION, NullTest::LAST);
}
int32_t drev_read_pos_rtn(int32_t board, int32_t axis, int32_t* position) {
    // Position and velocity are the only reads with a register-core path, and they also test the
    // pointer before the board.
    return Rtn(board, axis, position, POSITION, NullTest::FIRST, CoreAxisPosition);
}
int32_t drev_read_velocity_rtn(int32_t board, int32_t resource, int32_t* velocity) {
    return Rtn(board, resource, velocity, VELOCITY, NullTest::FIRST, CoreVelocity);
}
int32_t drev_read_steps_gen_rtn(int32_t board, int32_t resource, int32_t* steps) {
    return Rtn(board, resource, steps, STEPS_GENERATED, NullTest::LAST);
}
int32_t drev_read_dac_rtn(int32_t board, int32_t resource, int16_t* value) {
    // DAC output and following error are 16-bit signed on the board.
    return Rtn(board, resource, value, DAC, NullTest::LAST);
}
int32_t drev_read_follow_err_rtn(int32_t board, int32_t resource, int16_t* error) {
    return Rtn(board, resource, error, FOLLOWING_ERROR, NullTest::LAST);
}
int32_t drev_read_encoder_rtn(int32_t board, int32_t resource, int32_t* position) {
    return Rtn(board, resource, position, ENCODER_POSITION, NullTest::LAST);
}
int32_t drev_read_cap_pos_rtn(int32_t board, int32_t resource, int32_t* position) {
    return Rtn(board, resource, position, CAPTURED_POSITION, NullTest::LAST);
}

int32_t drev_read_vs_pos_rtn(int32_t board, int32_t space, int32_t* x, int32_t* y, int32_t* z) {
    // All three pointers are tested before anything reaches the board.
    if (x == nullptr || y == nullptr || z == nullptr) return QVMC_badPointerError;
    ExportCall c(board);
    DREV_CHECK(c.Begin(space, VECTOR_SPACE_POSITION.kinds));
    std::int32_t xyz[3] = {};
    if (IsRegisterCoreBoardType(c.Type())) {
        DREV_CHECK(WithRegisterCore(c, [&](RegisterCore& core) {
            double position[3] = {};
            // The vector space is the low nibble of `space`, bounded by the board's vector-space
            // count.
            core.SelectVectorSpace(ResourceIndex(space), c.Count(HWPERIF_NUM_VECTOR_SPACES));
            DREV_CHECK(core.ReadVectorSpacePosition(c.hw(), &position[0], &position[1], &position[2]));
            // Each coordinate is truncated toward zero and saturates at the int32 limits.
            for (int i = 0; i < 3; ++i) xyz[i] = TruncateToI32(position[i]);
            return 0;
        }));
    } else {
        ReturnPacket reply;
        DREV_CHECK(c.Read(space, VECTOR_SPACE_POSITION.command, {}, reply, VECTOR_SPACE_POSITION_WORDS));
        // The reply words are taken as pairs, one pair per coordinate.
        for (int i = 0; i < 3; ++i) xyz[i] = reply.I32(2 * i);
    }
    *x = xyz[0];
    *y = xyz[1];
    *z = xyz[2];
    return 0;
}

// The board's second word is the first map, its first word the second.
int32_t drev_read_dac_output_limit_status_rtn(int32_t board, uint16_t* first, uint16_t* second) {
    BoardCall c(board);
    DREV_CHECK(c.CheckType());
    // Unlike most `_rtn` reads, the board type is checked before the pointers.
    if (first == nullptr || second == nullptr) return QVMC_badPointerError;
    ReturnPacket reply;
    // The two reply words are handed back in reverse order, as the comment above states.
    DREV_CHECK(c.Read(DAC_GROUP, CMD_READ_DAC_LIMIT_STATUS, {}, reply, 2));
    *first = reply.data[1];
    *second = reply.data[0];
    return 0;
}

// Asked of the axes (0x00) or of the vector spaces (0x10) as a group.
int32_t drev_read_blend_status_rtn(int32_t board, int32_t resource, uint16_t* status) {
    if (status == nullptr) return QVMC_badPointerError;
    BoardCall c(board);
    DREV_CHECK(c.CheckType());
    DREV_CHECK(CheckBlendResource(resource));
    // Only the class is sent, 0x00 or 0x10, so resource 0x13 asks for the vector-space group.
    return ReadValue(c, ResourceClass(resource), CMD_READ_BLEND_STATUS, {}, status);
}

// The reply's words in pairs, high word first; an odd last word gives a value whose low
// word is 0.
int32_t drev_read_trajectory_data_rtn(int32_t board, int32_t* values) {
    BoardCall c(board);
    DREV_CHECK(c.CheckType());
    if (values == nullptr) return QVMC_badPointerError;
    ReturnPacket reply;
    // Word count 0: the reply's own count decides how many values are written, and `values` needs
    // room for (count + 1) / 2 of them.
    DREV_CHECK(c.Read(0, CMD_READ_TRAJECTORY_DATA, {}, reply, 0));
    // A five-word reply gives three values; the third is word 4 shifted high with a low word of 0.
    for (std::size_t i = 0; 2 * i < reply.count; ++i) {
        const std::uint16_t low = 2 * i + 1 < reply.count ? reply.data[2 * i + 1] : 0;
        values[i] = static_cast<std::int32_t>(WordsToU32(reply.data[2 * i], low));
    }
    return 0;
}

// Bit i of the map (1 .. number of axes) selects axis i; every selected axis records
// `samples` samples, at most 4096 in all.
int32_t drev_acquire_trajectory_data(int32_t board, int32_t map, int32_t samples, int32_t period) {
    BoardCall c(board);
    DREV_CHECK(c.CheckType());
    const std::uint32_t axes = c.Count(HWPERIF_NUM_AXES);
    // Bits 1 to the axis count. With three axes this gives 0xE; with 16 or more it gives 0xFFFE.
    // Bit 0 is never counted.
    const std::uint32_t named = axes >= 16 ? 0xFFFEu : ((1u << (axes + 1)) - 2u);
    // Map 0x000F on a three-axis board selects 3 axes. With 1500 samples that makes 4500, which
    // exceeds 4096 and is rejected.
    const auto selected = static_cast<std::uint32_t>(std::popcount(Word(map) & named));
    DREV_CHECK(
        Within(std::uint64_t{selected} * Word(samples), 0, TRAJECTORY_SAMPLES_MAX, QVMC_invalidFunctionDataError));
    DREV_CHECK(Within(Word(period), TRAJECTORY_PERIOD_MIN, 0xFFFF, QVMC_invalidFunctionDataError));
    // The map is sent as passed, including bits that were not counted, such as bit 0.
    return c.Send(0, CMD_ACQUIRE_TRAJECTORY_DATA, PacketData().U16(Word(map)).U16(Word(samples)).U16(Word(period)));
}
