// Settings of the low-level board access.
#pragma once

#include <cstdint>

namespace motion {

// drev_reset_bd resets a board only when the low 16 bits of its access code equal the
// access number: the value of the environment variable DREV_RESET_ACCESS_NUMBER (decimal
// or 0x-hexadecimal, 0..65535) when it is set and valid, else the default.
inline constexpr const char* RESET_ACCESS_VARIABLE = "DREV_RESET_ACCESS_NUMBER";
inline constexpr std::uint16_t RESET_ACCESS_DEFAULT = 0x4D52;
std::uint16_t ResetAccessNumber();

}  // namespace motion
