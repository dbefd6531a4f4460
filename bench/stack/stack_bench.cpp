// drev_read_pos_rtn through the whole stack, against a floor measured in the same run:
// the simulated board taking the same packet words at its registers and answering them.
// The whole-stack benchmark reports the floor and its ratio to it as counters.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "DrevMotion32.h"
#include "sim/board.h"
#include "sim/protocol.h"

namespace {

// drev_read_pos_rtn(board, 1, ...) on the wire: header, command 41, terminator.
constexpr std::uint16_t kReadPosition[] = {0x0301, 41, 0xFF0A};
constexpr std::uint16_t kClearPowerUp[] = {0x0300, 258, 0xFF0A};

class DirectBoard {
public:
    DirectBoard() {
        sim::register_models();
        board_ = sim::create("pci-h594", {{"type", "28"}, {"axes", "4"}});
        sim::set_up_bridge(*board_);
        window_ = board_->window(1);  // window 0 is the bridge
        Send(kClearPowerUp, 3);
    }

    // Writes a packet word by word as the driver does, then reads the reply, if any.
    std::int32_t Exchange(const std::uint16_t* words, unsigned count) {
        Send(words, count);
        while (!(Csr() & sim::kCurrentCsr.data_pending)) {
        }
        std::uint16_t header = Read();
        std::uint16_t command = Read();
        std::int32_t value = 0;
        for (unsigned i = 2; i < (header >> 8); ++i) value = (value << 16) | Read();
        benchmark::DoNotOptimize(command);
        return value;
    }

private:
    std::uint16_t Csr() { return static_cast<std::uint16_t>(window_->read(sim::kPciOffsets.csr, 2)); }
    std::uint16_t Read() { return static_cast<std::uint16_t>(window_->read(sim::kPciOffsets.data, 2)); }
    void Send(const std::uint16_t* words, unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            while (!(Csr() & sim::kCurrentCsr.ready_to_receive)) {
            }
            window_->write(sim::kPciOffsets.data, 2, words[i]);
        }
    }

    std::unique_ptr<sim::Board> board_;
    plat::hw::Window* window_ = nullptr;
};

// Nanoseconds per direct exchange, measured once.
double FloorNanos() {
    static const double nanos = [] {
        DirectBoard board;
        constexpr int kRounds = 20000;
        for (int i = 0; i < 1000; ++i) board.Exchange(kReadPosition, 3);
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kRounds; ++i) benchmark::DoNotOptimize(board.Exchange(kReadPosition, 3));
        auto t1 = std::chrono::steady_clock::now();
        return std::chrono::duration<double, std::nano>(t1 - t0).count() / kRounds;
    }();
    return nanos;
}

void BM_DirectBoard(benchmark::State& state) {
    DirectBoard board;
    for (auto _ : state) benchmark::DoNotOptimize(board.Exchange(kReadPosition, 3));
}
BENCHMARK(BM_DirectBoard);

void BM_WholeStack(benchmark::State& state) {
    if (drev_clear_pu_status(1) != 0) {
        state.SkipWithError("board 1 is not there");
        return;
    }
    std::int32_t position = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (drev_read_pos_rtn(1, 1, &position) != 0) {
            state.SkipWithError("drev_read_pos_rtn failed");
            break;
        }
    }
    auto t1 = std::chrono::steady_clock::now();
    double nanos = std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(state.iterations());
    state.counters["floor_ns"] = FloorNanos();
    state.counters["ratio_to_floor"] = nanos / FloorNanos();
}
BENCHMARK(BM_WholeStack);

}  // namespace

BENCHMARK_MAIN();
