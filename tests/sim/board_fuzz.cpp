// Feeds a board arbitrary register traffic: reads and writes of any width at any offset
// of any window, time steps, events. The board must neither crash nor misbehave under
// the sanitizers, whatever the host writes.
#include "core/clock.h"
#include "sim/board.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace {

struct Reader {
    const std::uint8_t* p;
    std::size_t n;
    std::uint32_t take(unsigned bytes) {
        std::uint32_t v = 0;
        for (unsigned i = 0; i < bytes && n > 0; ++i, --n) v = (v << 8) | *p++;
        return v;
    }
};

const char* const kModels[] = {"pci-h594", "pci-h520", "pci-h574", "pczendro"};
// Offsets worth hitting often: the command port, reset, shared memory, unlock, the
// bridge registers and the EEPROM bytes.
// Commands of the motion model.
const std::uint16_t kMotionCommands[] = {
    4, 8, 9, 10, 21, 22, 28, 29, 30, 31, 32, 35, 36, 39, 40, 41, 42, 44, 47, 48, 53, 56, 57, 58, 59, 61, 62,
    63, 64, 66, 68, 74, 86, 280, 281, 284, 285, 287, 290, 291, 292, 326, 333, 334, 351, 358, 361, 366, 367,
    375, 377, 378, 379, 381, 384, 385, 386, 391, 392, 393, 394, 396, 406, 407, 408, 409, 410, 411, 412, 413,
    414, 415, 416, 417, 426, 428, 431, 436, 438, 439, 440, 441, 442, 473, 498, 505, 506, 514};
const std::uint32_t kOffsets[] = {0, 2, 4, 6, 8, 12, 0x10, 0x14, 24, 0x08, 0xC0, 0xC4, 0xF4, 0x330, 0x348, 0xD55, 0xAAA};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    plat::Clock::use_manual_time(0);
    Reader in{data, size};
    auto board = sim::create(kModels[in.take(1) % 4], {{"power_up", in.take(1) & 1 ? "1" : "0"}});
    if (!board) return 0;
    sim::set_up_bridge(*board);
    board->set_log_limit(64);
    board->set_handler(41, [](sim::CommandContext& c) { c.reply(c.command().data()); });
    board->connect_interrupt([&board] {
        if (auto* w = board->window(board->resources().size() > 2 ? 1 : 0)) w->read(0, 2);
    });
    while (in.n > 0) {
        std::uint32_t op = in.take(1);
        std::size_t window = (op >> 4) & 1;
        std::uint32_t offset = (op & 8) ? kOffsets[in.take(1) % std::size(kOffsets)] : in.take(3);
        unsigned width = 1u << (in.take(1) % 4);  // 1, 2, 4 and the invalid 8
        auto* w = board->window(window);
        switch (op & 7) {
            case 0:
            case 1:
                if (w) w->read(offset, width);
                break;
            case 2:
            case 3:
                if (w) w->write(offset, width, in.take(4));
                break;
            case 4: plat::Clock::advance(in.take(2)); break;
            case 5: board->post_interrupt(static_cast<std::uint16_t>(in.take(2))); break;
            case 6: board->set_timing({.word_time = in.take(1), .command_time = in.take(1),
                                       .power_up_clear_time = in.take(1), .boot_time = in.take(1),
                                       .shared_memory_time = in.take(1)});
                break;
            default: {
                // A well-formed packet to the data port, mostly of a command the motion
                // model serves, with arbitrary resource, data and vector.
                std::uint16_t command = static_cast<std::uint16_t>(in.take(2));
                if (command & 0x8000) command = kMotionCommands[command % std::size(kMotionCommands)];
                std::uint16_t resource = static_cast<std::uint16_t>(in.take(1));
                unsigned n = in.take(1) % 34;
                std::vector<std::uint16_t> words{static_cast<std::uint16_t>(((n + 3) << 8) | resource), command};
                for (unsigned i = 0; i < n; ++i) words.push_back(static_cast<std::uint16_t>(in.take(2)));
                words.push_back(static_cast<std::uint16_t>((in.take(1) << 8) | 0x0A));
                auto* port = board->window(board->resources().size() > 2 ? 1 : 0);
                for (auto word : words)
                    if (port) port->write(0, 2, word);  // the data port is at offset 0 on every bus
                break;
            }
        }
    }
    board.reset();
    plat::Clock::use_real_time();
    return 0;
}
