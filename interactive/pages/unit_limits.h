// Limits of a unit-dependent setting read in another unit than the one the user chose.
//
// The store presents the values and limits of torque, velocity and acceleration settings in
// the unit that the resource's unit attribute selects at the moment of the call. A page that
// needs them in a fixed unit (volts for a DAC plot, counts/s for a velocity plot) selects that
// unit for the length of its reads and then gives the attribute back the unit it held.
#pragma once

#include <cstdint>
#include <functional>

// Reads unit attribute `unit_attribute` of (board, resource); when that succeeds, writes
// `unit`, runs `reads` and leaves the unit as the store held it: an unsaved write of it this
// process held is written again, and where there was none the temporary write is dropped, so
// that no later save of the board stores the unit read here over another program's. The unit
// is put back even when `reads` throws.
//
// Returns 0, or the first failure: the unit read (nothing written, `reads` not run), the
// write of `unit` (`reads` not run) or the put-back. `*ran` tells whether `reads` ran.
std::int32_t ReadInUnit(std::int32_t board, std::uint32_t resource, std::uint32_t unit_attribute,
                        std::uint32_t unit, const std::function<void()>& reads, bool* ran = nullptr);
