// Controller initialisation from the stored settings.
#pragma once

#include <cstdint>

namespace motion {

// Progress steps of a whole initialisation; the reference-parameter stage may raise the
// total by the step count of the reference search.
inline constexpr std::int32_t INIT_PROGRESS_TOTAL = 13;

}  // namespace motion
