// Packets as the route tests log them: "[0300 01E4 FF0A]".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace qvdrv::drvif_test {

inline std::string PacketWords(const std::uint16_t* w, std::size_t n) {
    std::string text = "[";
    for (std::size_t i = 0; i < n; ++i) {
        char hex[8];
        std::snprintf(hex, sizeof hex, i ? " %04X" : "%04X", w[i]);
        text += hex;
    }
    return text + "]";
}

}  // namespace qvdrv::drvif_test
