// Board management helpers shared with controller initialisation.
#pragma once

#include <cstdint>

namespace motion {

// Bus classes of a registry record as drev_get_registry_info hands it back.
inline constexpr std::uint32_t BUS_CLASS_PCI = 1;
inline constexpr std::uint32_t BUS_CLASS_OTHER = 3;
inline constexpr std::uint32_t BUS_CLASS_ETHERNET = 5;
inline constexpr std::uint32_t BUS_CLASS_SERIAL = 6;
inline constexpr std::uint32_t BUS_CLASS_VIRTUAL = 7;

// The bus class of a registry bus kind (1 PCI, 2 Ethernet, 3 serial, 4 virtual).
std::uint32_t RegistryBusClass(std::uint32_t registryKind);

}  // namespace motion
