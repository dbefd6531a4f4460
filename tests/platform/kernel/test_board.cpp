/*
 * Simulates a board of model "kt-board" for the kernel tests. Its constructor takes "mem", "port"
 * and "irq" from the board's params, falling back to constants, and resources() reports one memory
 * range, one port range and one interrupt built from them. The windows at index 0 and 1 turn
 * register and port accesses into reads and writes of the board's arrays, all taken under m_.
 * interrupt() leaves a word in register 1, sets bit 0 of register 0, then calls the callback the
 * kernel connected. Reading register 1 clears that bit again.
 */
#include "test_board.h"

#include <string>

namespace kt {

TestBoard* TestBoard::last = nullptr;

namespace {
// With base 0, std::stoull takes "0xC0000000" as hex and plain digits as decimal; text that is not
// a number throws.
std::uint64_t param(const plat::hw::Params& p, const char* key, std::uint64_t fallback) {
    auto it = p.find(key);
    return it == p.end() ? fallback : std::stoull(it->second, nullptr, 0);
}
}  // namespace

TestBoard::TestBoard(const plat::hw::Params& params)
    : mem_base_(param(params, "mem", kMemoryBase)),
      port_base_(param(params, "port", kPortBase)),
      irq_(static_cast<std::uint32_t>(param(params, "irq", kIrq))) {
    memory_.board = this;
    ports_window_.board = this;
}

std::vector<plat::hw::Resource> TestBoard::resources() const {
    using K = plat::hw::Resource::Kind;
    std::vector<plat::hw::Resource> r(3);
    r[0].kind = K::Memory;
    r[0].start = mem_base_;
    r[0].length = kMemoryLength;
    r[1].kind = K::Port;
    r[1].start = port_base_;
    r[1].length = kPortLength;
    r[2].kind = K::Interrupt;
    r[2].level = irq_;
    r[2].vector = irq_;
    return r;
}

plat::hw::Window* TestBoard::window(std::size_t index) {
    if (index == 0) return &memory_;
    if (index == 1) return &ports_window_;
    return nullptr;
}

void TestBoard::connect_interrupt(std::function<void()> raise) {
    std::lock_guard<std::mutex> g(m_);
    raise_ = std::move(raise);
}

// raise_ is copied under the lock but called after it is released, so a callback that reads
// registers through the memory window, which takes m_ too, does not deadlock.
void TestBoard::interrupt(std::uint32_t word) {
    std::function<void()> raise;
    {
        std::lock_guard<std::mutex> g(m_);
        regs_[1] = word;
        regs_[0] |= 1;
        raise = raise_;
    }
    if (raise) raise();
}

std::uint32_t TestBoard::reg(std::size_t index) {
    std::lock_guard<std::mutex> g(m_);
    return regs_[index];
}

std::uint16_t TestBoard::port(std::size_t index) {
    std::lock_guard<std::mutex> g(m_);
    return ports_[index];
}

std::uint32_t TestBoard::Memory::read(std::uint32_t offset, unsigned) {
    board->reads++;
    std::lock_guard<std::mutex> g(board->m_);
    std::uint32_t v = board->regs_[offset / 4];
    // Reading the word register at offset 4 acknowledges it: bit 0 of register 0 drops until the
    // next interrupt.
    if (offset / 4 == 1) board->regs_[0] &= ~1u;
    return v;
}

void TestBoard::Memory::write(std::uint32_t offset, unsigned, std::uint32_t value) {
    board->writes++;
    std::lock_guard<std::mutex> g(board->m_);
    board->regs_[offset / 4] = value;
}

std::uint32_t TestBoard::Ports::read(std::uint32_t offset, unsigned) {
    board->reads++;
    std::lock_guard<std::mutex> g(board->m_);
    return board->ports_[offset / 2];
}

void TestBoard::Ports::write(std::uint32_t offset, unsigned, std::uint32_t value) {
    board->writes++;
    std::lock_guard<std::mutex> g(board->m_);
    // Ports are 16 bits wide, so the byte offset is halved to index them and the upper bits of the
    // value are dropped.
    board->ports_[offset / 2] = static_cast<std::uint16_t>(value);
}

void register_test_board() {
    // The static initializer runs only once, even across repeated or concurrent calls, so the
    // model is registered a single time.
    static const bool once = [] {
        plat::hw::register_board_model("kt-board", [](const plat::hw::Params& p) -> std::unique_ptr<plat::hw::Board> {
            auto b = std::make_unique<TestBoard>(p);
            TestBoard::last = b.get();
            return b;
        });
        return true;
    }();
    (void)once;
}

}  // namespace kt
