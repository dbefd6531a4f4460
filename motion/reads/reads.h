// Helpers shared by the read exports: the plain read, the `_rtn` decodings and the
// register-core reads of the register-core boards.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/args.h"
#include "regcore/register_core.h"

namespace motion {

// The resource class: the high nibble of the resource byte (0x00 axes, 0x10 vector
// spaces, 0x20 encoders ...).
constexpr std::uint8_t ResourceClass(std::int32_t resource) { return Byte(resource) & 0xF0; }
constexpr std::uint8_t ResourceIndex(std::int32_t resource) { return Byte(resource) & 0x0F; }

// A plain read: board type, resource (none when `kinds` is 0), return vector with room
// for `count` values, then a three-word packet with the caller's vector.
std::int32_t PlainRead(std::int32_t board, std::int32_t resource, ResourceKinds kinds, std::int32_t vector,
                       unsigned count, std::uint16_t command);

// `_rtn` decodings of the first reply value: 16-bit, signed 16-bit, signed 32-bit.
std::int32_t ReadValue(BoardCall& c, std::int32_t resource, std::uint16_t command, const PacketData& data,
                       std::uint16_t* out);
std::int32_t ReadValue(BoardCall& c, std::int32_t resource, std::uint16_t command, const PacketData& data,
                       std::int16_t* out);
std::int32_t ReadValue(BoardCall& c, std::int32_t resource, std::uint16_t command, const PacketData& data,
                       std::int32_t* out);

// A register-core value stored as a signed 32-bit number, truncated toward zero (values
// beyond the range saturate).
inline std::int32_t TruncateToI32(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// Holds the board's register core (the named mutex, at most 1000 ms: -70027) for the
// length of `read`, which gets the reader; the hold ends on every path.
template <class Read>
std::int32_t WithRegisterCore(BoardCall& c, Read&& read) {
    RegisterCoreSession session(c.hw(), c.number());
    DREV_CHECK(session.status());
    RegisterCore* core = session.core();
    return core != nullptr ? read(*core) : QVMC_internalSoftwareError;
}

}  // namespace motion
