// Device-control requests as user mode sends them: caller key, payload words, answer.
#pragma once

#include <cstring>
#include <vector>

#include "fixture.h"
#include "motion_ioctl.h"

namespace drvtest {

struct ControlAnswer {
    NTSTATUS status = STATUS_SUCCESS;
    std::uint32_t bytes = 0;
    std::vector<std::uint16_t> words;  // the answer, word by word
};

inline ControlAnswer Control(plat::kernel::io::File f, std::uint32_t code, std::uint32_t key,
                             const std::vector<std::uint16_t>& payload, std::uint32_t outBytes = 80) {
    std::vector<std::uint8_t> request(4 + 2 * payload.size());
    std::memcpy(request.data(), &key, 4);
    if (!payload.empty()) std::memcpy(request.data() + 4, payload.data(), 2 * payload.size());
    std::vector<std::uint16_t> out((outBytes + 1) / 2 + 1, 0xEEEE);
    auto r = plat::kernel::io::control(f, code, request.data(), static_cast<std::uint32_t>(request.size()),
                                       out.data(), outBytes);
    ControlAnswer a;
    a.status = r.status;
    a.bytes = r.information;
    a.words.assign(out.begin(), out.begin() + (r.information + 1) / 2);
    return a;
}

// Commands the simulated board answers in these tests: 600 and 601 reply with two words,
// 339 and 340 (program storage) are taken silently.
inline void AddTestCommands(sim::Board& b) {
    b.set_handler(600, [](sim::CommandContext& c) { c.reply({0x1111, 0x2222}); });
    b.set_handler(601, [](sim::CommandContext& c) { c.reply({0x3333, 0x4444}); });
    b.set_handler(339, [](sim::CommandContext&) {});
    b.set_handler(340, [](sim::CommandContext&) {});
}

}  // namespace drvtest
