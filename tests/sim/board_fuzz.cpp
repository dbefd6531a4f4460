// Feeds a board arbitrary register traffic: reads and writes of any width at any offset
// of any window, time steps, events. The board must neither crash nor misbehave under
// the sanitizers, whatever the host writes.
#include "core/clock.h"
#include "sim/board.h"

#include <cstddef>
#include <cstdint>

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
const std::uint32_t kOffsets[] = {0, 2, 4, 6, 8, 12, 0x10, 0x14, 24, 0x08, 0xC0, 0xC4, 0xF4, 0x330, 0x348, 0xD55, 0xAAA};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    plat::Clock::use_manual_time(0);
    Reader in{data, size};
    auto board = sim::create(kModels[in.take(1) % 4], {{"power_up", in.take(1) & 1 ? "1" : "0"}});
    if (!board) return 0;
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
            default: board->peek_csr(); break;
        }
    }
    board.reset();
    plat::Clock::use_real_time();
    return 0;
}
