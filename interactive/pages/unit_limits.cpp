// Reads in a temporary unit, the unit left as the store held it on every way out.
#include "unit_limits.h"

#include "settings/binding.h"

std::int32_t ReadInUnit(std::int32_t board, std::uint32_t resource, std::uint32_t unit_attribute,
                        std::uint32_t unit, const std::function<void()>& reads, bool* ran) {
    return qvmcinit::read_in_unit(board, resource, unit_attribute, unit, [&] {
        if (reads) reads();
    }, ran);
}
