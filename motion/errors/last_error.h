// The host-side record of the last failure met on a board, kept beside the board's own
// error stack. Controller initialisation writes it; drev_get_last_error reads it.
#pragma once

#include <cstdint>

namespace motion {

// Code 0 leaves the record as it is; any other code replaces all three fields. Board
// numbers above 32 are ignored.
void RecordLastError(std::uint8_t board, std::int32_t code, std::uint16_t command, std::uint16_t resource);

}  // namespace motion
