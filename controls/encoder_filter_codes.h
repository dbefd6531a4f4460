// The order of the encoder filter list, apart from the control so that it can be checked
// on its own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qvmic {

// The highest filter code that is a frequency; codes above it come first in the list.
inline constexpr std::uint32_t kEncoderLastFrequency = 10;

// The filter codes the list holds for the store's limits, in list order: with a maximum
// above the last frequency, the codes above it ("Disable") come first.
inline std::vector<std::uint32_t> encoder_filter_codes(double minimum, double maximum) {
    std::vector<std::uint32_t> codes;
    const auto add = [&codes](double first, double last) {
        for (double code = std::max(first, 0.0); code <= last && codes.size() < 256; ++code)
            codes.push_back(static_cast<std::uint32_t>(code));
    };
    if (maximum > kEncoderLastFrequency) {
        add(std::max<double>(kEncoderLastFrequency + 1, minimum), maximum);
        if (minimum <= kEncoderLastFrequency) add(minimum, kEncoderLastFrequency);
    } else {
        add(minimum, maximum);
    }
    return codes;
}

}  // namespace qvmic
