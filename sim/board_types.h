// Board families: what a board type code says about its bus, its register layout and
// the facilities it carries.
#pragma once

#include "sim/protocol.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

inline constexpr std::uint32_t kBoardTypeUnknown = 2989;

enum class BusClass : std::uint32_t { Isa = 0, Pci = 1, Pxi = 2, Other = 3, Ieee1394 = 4, Ethernet = 5, Serial = 6 };

SIM_API BusClass bus_class(std::uint32_t type);
SIM_API bool is_older_family(std::uint32_t type);      // byte-swapped data port
SIM_API bool has_two_memory_windows(std::uint32_t type);
SIM_API bool is_register_core(std::uint32_t type);
SIM_API bool is_current_family(std::uint32_t type);
SIM_API bool is_early_isa(std::uint32_t type);         // types 0, 1 and 2

// The status-register layout of a type's family.
SIM_API const CsrBits& csr_bits(std::uint32_t type);
// Offsets of the data port and the status registers.
SIM_API const PortOffsets& port_offsets(std::uint32_t type);
// Axes a board of this type carries unless its parameters say otherwise.
SIM_API std::uint32_t default_axis_count(std::uint32_t type);

// A model the simulation offers: a name for the machine description and its type code.
struct ModelEntry {
    const char* name;
    std::uint32_t type;
};
SIM_API const std::vector<ModelEntry>& model_table();

// True for the types a simulated board can take (every bus with registers we decode).
SIM_API bool is_simulated_type(std::uint32_t type);

}  // namespace sim
