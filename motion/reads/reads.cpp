/*
 * Shared read helpers. PlainRead runs the checks and sends a packet whose answer goes to the
 * caller's return vector. The ReadValue overloads fetch a reply's first value for the `_rtn`
 * exports, chosen by the output pointer's type.
 */
#include "reads/reads.h"

namespace motion {

std::int32_t PlainRead(std::int32_t board, std::int32_t resource, ResourceKinds kinds, std::int32_t vector,
                       unsigned count, std::uint16_t command) {
    ExportCall c(board);
    // A `kinds` of 0 checks only the board type, with no resource check; the trajectory-data and
    // DAC-limit-status reads rely on this.
    DREV_CHECK(kinds != 0 ? c.Begin(resource, kinds) : c.CheckType());
    DREV_CHECK(c.CheckReturnVector(vector, count));
    return c.Send(resource, command, {}, vector);
}

std::int32_t ReadValue(BoardCall& c, std::int32_t resource, std::uint16_t command, const PacketData& data,
                       std::uint16_t* out) {
    return c.ReadU16(resource, command, data, out);
}

std::int32_t ReadValue(BoardCall& c, std::int32_t resource, std::uint16_t command, const PacketData& data,
                       std::int16_t* out) {
    std::uint16_t word = 0;
    DREV_CHECK(c.ReadU16(resource, command, data, &word));
    *out = static_cast<std::int16_t>(word);
    return 0;
}

std::int32_t ReadValue(BoardCall& c, std::int32_t resource, std::uint16_t command, const PacketData& data,
                       std::int32_t* out) {
    return c.ReadI32(resource, command, data, out);
}

}  // namespace motion
