// Rules shared by the input/output, breakpoint and revolution exports.
#pragma once

#include <cstdint>

#include "core/args.h"
#include "core/driver_interface.h"
#include "lowlevel/driver_route.h"

namespace motion::io {

// An axis or an encoder: the resource of encoder filters, breakpoints and capture.
inline constexpr ResourceKinds AXIS_OR_ENCODER = RESOURCE_AXIS | RESOURCE_ENCODER;

// The register-core boards (types 34 and 35) have their own port, ADC, signal,
// breakpoint and capture rules.
bool IsRegisterCore(ExportCall& c);

// A board-level command: the board-type check, then one packet to `resource` with 0xFF.
std::int32_t BoardCommand(std::int32_t board, std::uint8_t resource, std::uint16_t command, const PacketData& data);

// Runs `use` on the driver interface's output interface of the board (inhibit and
// breakpoint outputs, limit filter); the board operations travel on the board route.
template <class Use>
std::int32_t WithOutputInterface(std::uint8_t board, Use&& use) {
    EnsureDriverRoute();
    return WithDriverInterface<IQvmcOutput>(board, IID_IQvmcOutput, use);
}

}  // namespace motion::io
