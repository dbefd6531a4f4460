/*
 * Checks export arguments against the board: whether the low byte of a resource argument names one
 * of the fixed resource numbers or falls inside a numbered range whose size the hardware object
 * reports, and whether a vector leaves room for every value a load reads. Begin runs the
 * board-type check and then the resource check. The count-aware vector checks apply BoardCall's
 * single-value rule first and then the room rule. Load and Command chain Begin, the vector check
 * for Load, and one Send, returning the first nonzero status, so nothing is sent after a failed
 * check.
 */
#include "core/args.h"

namespace motion {
namespace {

// The kinds that are a numbered range of resources, counted by the hardware object.
struct RangedKind {
    ResourceKind kind;
    std::uint8_t first;
    HWPerifSelector count;
};
// Each range runs from `first` to first + count - 1; for example, with four encoders reported,
// 0x21..0x24 are accepted and 0x25 is not, and a count of 0 accepts none.
constexpr RangedKind kRangedKinds[] = {
    {RESOURCE_AXIS, 0x01, HWPERIF_NUM_AXES},
    {RESOURCE_VECTOR_SPACE, 0x11, HWPERIF_NUM_VECTOR_SPACES},
    {RESOURCE_ENCODER, 0x21, HWPERIF_NUM_ENCODERS},
    {RESOURCE_DAC, 0x31, HWPERIF_NUM_DACS},
    {RESOURCE_STEPPER_OUTPUT, 0x41, HWPERIF_NUM_STEPPER_OUTPUTS},
    {RESOURCE_ADC, 0x51, HWPERIF_NUM_ADCS},
};

// The single resource numbers that some exports accept as they are.
struct FixedKind {
    ResourceKind kind;
    std::uint8_t number;
};
// These are matched exactly, and only when the caller's kinds include them.
constexpr FixedKind kFixedKinds[] = {
    {RESOURCE_AXIS_MAP, 0x00},
    {RESOURCE_VECTOR_SPACE_MAP, 0x10},
    {RESOURCE_BOARD_60, 0x60},
};

// Variables v .. v + count - 1 must exist when v names a variable directly.
std::int32_t CheckRoom(std::int32_t vector, unsigned count) {
    // Only the low byte is judged; the host vector, a byte above the last variable, or a load of
    // at most one value needs no room check. With the last variable 120 as args.h gives, v = 119
    // takes 2 values (1 <= 1) but not 3 (2 > 1).
    const std::uint8_t v = Byte(vector);
    if (v == INPUT_VECTOR_HOST || v > VECTOR_VARIABLE_LAST || count <= 1) return 0;
    // Compared as room left after v, so that a huge count cannot wrap past the check.
    return count - 1u <= static_cast<unsigned>(VECTOR_VARIABLE_LAST - v) ? 0 : QVMC_illegalVectorError;
}

}  // namespace

std::int32_t CheckInputVector(std::uint32_t boardType, std::int32_t vector, unsigned count) {
    // The single-value rule runs first, so a vector that is wrong on its own fails before its room
    // is measured.
    DREV_CHECK(CheckInputVector(boardType, vector));
    return CheckRoom(vector, count);
}

std::int32_t CheckReturnVector(std::uint32_t boardType, std::int32_t vector, unsigned count) {
    DREV_CHECK(CheckReturnVector(boardType, vector));
    return CheckRoom(vector, count);
}

bool ExportCall::Is(std::int32_t resource, ResourceKinds kinds) {
    const std::uint8_t r = Byte(resource);
    // Fixed numbers are tried before the ranges; the first kind that matches wins.
    for (const FixedKind& k : kFixedKinds)
        if ((kinds & k.kind) != 0 && r == k.number) return true;
    for (const RangedKind& k : kRangedKinds)
        if ((kinds & k.kind) != 0 && r >= k.first && r - k.first + 1u <= Count(k.count)) return true;
    return false;
}

std::int32_t ExportCall::CheckResource(std::int32_t resource, ResourceKinds kinds) {
    return Is(resource, kinds) ? 0 : QVMC_badResourceIDOrAxisError;
}

std::int32_t ExportCall::Begin(std::int32_t resource, ResourceKinds kinds) {
    // The resource check runs only after the board type passes, because the counts it reads come
    // from that board.
    DREV_CHECK(CheckType());
    return CheckResource(resource, kinds);
}

std::int32_t ExportCall::CheckInputVector(std::int32_t vector, unsigned count) {
    return motion::CheckInputVector(Type(), vector, count);
}

std::int32_t ExportCall::CheckReturnVector(std::int32_t vector, unsigned count) {
    return motion::CheckReturnVector(Type(), vector, count);
}

// Returns the first failing check's status; only when all pass is one packet sent, carrying the
// caller's vector.
std::int32_t Load(std::int32_t board, std::int32_t resource, ResourceKinds kinds, std::int32_t vector,
                  unsigned count, std::uint16_t command, const PacketData& data) {
    ExportCall c(board);
    DREV_CHECK(c.Begin(resource, kinds));
    DREV_CHECK(c.CheckInputVector(vector, count));
    return c.Send(resource, command, data, vector);
}

// Send is called without a vector here, so the packet carries 0xFF as args.h states.
std::int32_t Command(std::int32_t board, std::int32_t resource, ResourceKinds kinds, std::uint16_t command,
                     const PacketData& data) {
    ExportCall c(board);
    DREV_CHECK(c.Begin(resource, kinds));
    return c.Send(resource, command, data);
}

}  // namespace motion
