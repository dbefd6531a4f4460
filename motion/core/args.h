// Argument rules shared by the motion exports: resource kinds, input and return vectors
// with room for the values a command carries, and value ranges.
//
// How a motion export checks its arguments
// ----------------------------------------
// `ExportCall` is a `BoardCall` (transport.h) with the shared argument rules. An export
// runs its checks in its documented order and sends nothing when one fails:
//
//     int32_t drev_load_torque_offset(int32_t board, int32_t axis, int32_t primary, int32_t secondary,
//                                     int32_t vector) {
//         ExportCall c(board);
//         DREV_CHECK(c.Begin(axis, RESOURCE_AXIS));        // board type, then the resource kind
//         DREV_CHECK(c.CheckInputVector(vector, 2));       // two values: v and v + 1
//         return c.Send(axis, 63, PacketData().U16(primary).U16(secondary), vector);
//     }
//
// A load whose only checks are these three is one line with `Load` (or `Command` when the
// packet always carries 0xFF): `return Load(board, axis, RESOURCE_AXIS, vector, 1, 28,
// PacketData().U16(velocity));`.
//
// - Resource kinds (`ResourceKind`, combined with |): axis 1..n, vector space
//   0x11..0x10+m, encoder 0x21..0x20+e, DAC 0x31..0x30+d, stepper output 0x41..0x40+s,
//   ADC channel 0x51..0x50+a, several axes by map 0x00, several vector spaces by map
//   0x10, and the whole-board resource 0x60 of start and blend. The counts come from the
//   hardware object; only the low 8 bits of the argument are looked at. `CheckResource`
//   gives -70006; `Is` answers the same question for arguments that name a resource but
//   fail with another code (a feedback, an output, a gear master).
// - Vectors: `CheckInputVector(v, k)` for a load of k values that may come from onboard
//   variables v .. v+k-1: 0xFF, or low 7 bits in 1..120 and, when v is at most 120,
//   v+k-1 at most 120 (a byte with the top bit set is judged by its low 7 bits alone).
//   `CheckReturnVector(v, k)` for a read: 0xFF, or low 7 bits in 0..120, with the same room
//   rule. Board types 25 and 32 take only 0xFF (and 0 for a return vector). -70154.
// - Values: `Within` / `WithinF` give the export's error code for a value outside a
//   closed range; `WithinF` also refuses NaN and infinities. `Word`, `SignedWord` and
//   `Byte` take an argument at its documented width.
#pragma once

#include <cstdint>

#include "core/transport.h"

namespace motion {

enum ResourceKind : std::uint32_t {
    RESOURCE_AXIS = 1u << 0,
    RESOURCE_VECTOR_SPACE = 1u << 1,
    RESOURCE_ENCODER = 1u << 2,
    RESOURCE_DAC = 1u << 3,
    RESOURCE_STEPPER_OUTPUT = 1u << 4,
    RESOURCE_ADC = 1u << 5,
    RESOURCE_AXIS_MAP = 1u << 6,          // 0x00: the axes named by a map
    RESOURCE_VECTOR_SPACE_MAP = 1u << 7,  // 0x10: the vector spaces named by a map
    RESOURCE_BOARD_60 = 1u << 8,          // 0x60, passed to the board unchanged
};
using ResourceKinds = std::uint32_t;

inline constexpr ResourceKinds RESOURCE_AXIS_OR_VECTOR_SPACE = RESOURCE_AXIS | RESOURCE_VECTOR_SPACE;

inline constexpr std::uint16_t Word(std::int32_t value) { return static_cast<std::uint16_t>(value); }
inline constexpr std::int16_t SignedWord(std::int32_t value) { return static_cast<std::int16_t>(value); }
inline constexpr std::uint8_t Byte(std::int32_t value) { return static_cast<std::uint8_t>(value); }

// 0 when lo <= value <= hi, else `error`.
inline constexpr std::int32_t Within(std::int64_t value, std::int64_t lo, std::int64_t hi, std::int32_t error) {
    return value >= lo && value <= hi ? 0 : error;
}
// The same for a double; NaN fails.
inline constexpr std::int32_t WithinF(double value, double lo, double hi, std::int32_t error) {
    return value >= lo && value <= hi ? 0 : error;
}

class ExportCall : public BoardCall {
public:
    using BoardCall::BoardCall;
    using BoardCall::CheckInputVector;
    using BoardCall::CheckReturnVector;

    // True when the low 8 bits of `resource` name a resource of one of `kinds` on this board.
    bool Is(std::int32_t resource, ResourceKinds kinds);
    // -70006 unless `Is`.
    std::int32_t CheckResource(std::int32_t resource, ResourceKinds kinds);
    // The board-type check (-70012), then the resource check (-70006).
    std::int32_t Begin(std::int32_t resource, ResourceKinds kinds);

    // -70154 for a vector outside the rule for `count` consecutive values.
    std::int32_t CheckInputVector(std::int32_t vector, unsigned count);
    std::int32_t CheckReturnVector(std::int32_t vector, unsigned count);
};

// The free forms of the vector rules, for a board of type `boardType`.
std::int32_t CheckInputVector(std::uint32_t boardType, std::int32_t vector, unsigned count);
std::int32_t CheckReturnVector(std::uint32_t boardType, std::int32_t vector, unsigned count);

// A load with no checks but these: board type, resource kind, input vector for `count`
// values; then one packet with the caller's vector.
std::int32_t Load(std::int32_t board, std::int32_t resource, ResourceKinds kinds, std::int32_t vector,
                  unsigned count, std::uint16_t command, const PacketData& data);
// A command with no checks but the board type and resource kind; the packet carries 0xFF.
std::int32_t Command(std::int32_t board, std::int32_t resource, ResourceKinds kinds, std::uint16_t command,
                     const PacketData& data);

}  // namespace motion
