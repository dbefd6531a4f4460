// drev_read_pos_rtn through the whole stack (library, kernel layer, driver, simulated
// board) against two floors measured in the same run, on boards of their own:
//   - the simulated board taking the same packet words at its registers and answering them
//     (the least a host can do: 11 register accesses);
//   - the same exchange made with the driver's own 16 register accesses (the status checks
//     before the packet, ready-to-receive before each word, data pending before each reply
//     word), so that what remains is the cost of the layers in between.
//
// BM_RoundTripRatio times the three in alternating blocks, in the process's CPU time (the
// machine's other load does not count), and reports the median of the per-round ratios
// with their spread (10th and 90th percentiles) as counters. Run it with repetitions
// (--benchmark_repetitions) to see how the median itself moves from run to run.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "DrevMotion32.h"
#include "sim/board.h"
#include "sim/protocol.h"

namespace {

// drev_read_pos_rtn(board, 1, ...) on the wire: header, command 41, terminator.
constexpr std::uint16_t kReadPosition[] = {0x0301, 41, 0xFF0A};
constexpr std::uint16_t kClearPowerUp[] = {0x0300, 258, 0xFF0A};
constexpr unsigned kPacketWords = 3;

class DirectBoard {
public:
    DirectBoard() {
        sim::register_models();
        board_ = sim::create("pci-h594", {{"type", "28"}, {"axes", "4"}});
        sim::set_up_bridge(*board_);
        window_ = board_->window(1);  // window 0 is the bridge
        Send(kClearPowerUp, kPacketWords);
        while (!(Csr() & sim::kCurrentCsr.ready_to_receive)) {
        }
    }

    // Writes a packet word by word, then reads the reply: the fewest accesses that work.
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

    // The same exchange with the accesses the driver makes: no return data waiting, no
    // error, then ready to receive before each word, data pending before each reply word.
    std::int32_t DriverExchange(const std::uint16_t* words, unsigned count) {
        benchmark::DoNotOptimize(Csr() & sim::kCurrentCsr.data_pending);
        benchmark::DoNotOptimize(Csr() & sim::kCurrentCsr.packet_error);
        Send(words, count);
        while (!(Csr() & sim::kCurrentCsr.data_pending)) {
        }
        const std::uint16_t header = Read();
        std::int32_t value = 0;
        for (unsigned i = 1; i < (header >> 8); ++i) {
            while (!(Csr() & sim::kCurrentCsr.data_pending)) {
            }
            const std::uint16_t word = Read();
            if (i >= 2) value = (value << 16) | word;
        }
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

double ProcessCpuNanos() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// CPU nanoseconds per call of `call` over a block of `calls` calls.
template <class F>
double BlockNanos(int calls, F call) {
    const double t0 = ProcessCpuNanos();
    for (int i = 0; i < calls; ++i) call();
    return (ProcessCpuNanos() - t0) / calls;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[i];
}

bool StackReady() { return drev_clear_pu_status(1) == 0; }

bool ReadThroughTheStack() {
    std::int32_t position = 0;
    return drev_read_pos_rtn(1, 1, &position) == 0;
}

void BM_DirectBoard(benchmark::State& state) {
    DirectBoard board;
    for (auto _ : state) benchmark::DoNotOptimize(board.Exchange(kReadPosition, kPacketWords));
}
BENCHMARK(BM_DirectBoard);

void BM_DirectBoardDriverAccesses(benchmark::State& state) {
    DirectBoard board;
    for (auto _ : state) benchmark::DoNotOptimize(board.DriverExchange(kReadPosition, kPacketWords));
}
BENCHMARK(BM_DirectBoardDriverAccesses);

void BM_WholeStack(benchmark::State& state) {
    if (!StackReady()) {
        state.SkipWithError("board 1 is not there");
        return;
    }
    for (auto _ : state) {
        if (!ReadThroughTheStack()) {
            state.SkipWithError("drev_read_pos_rtn failed");
            break;
        }
    }
}
BENCHMARK(BM_WholeStack);

// Each iteration is one round: a block of each of the three, the order turned each round
// so that none always follows the same one.
void BM_RoundTripRatio(benchmark::State& state) {
    constexpr int kCalls = 200;
    if (!StackReady()) {
        state.SkipWithError("board 1 is not there");
        return;
    }
    DirectBoard board;
    std::vector<double> stack_ns, floor_ns, floor16_ns, ratio, ratio16;
    bool failed = false;
    auto stack = [&] { return BlockNanos(kCalls, [&] { failed |= !ReadThroughTheStack(); }); };
    auto direct = [&] {
        return BlockNanos(kCalls, [&] { benchmark::DoNotOptimize(board.Exchange(kReadPosition, kPacketWords)); });
    };
    auto driver = [&] {
        return BlockNanos(kCalls,
                          [&] { benchmark::DoNotOptimize(board.DriverExchange(kReadPosition, kPacketWords)); });
    };
    unsigned round = 0;
    for (auto _ : state) {
        double s, f, f16;
        switch (round++ % 3) {
            case 0: f = direct(), s = stack(), f16 = driver(); break;
            case 1: s = stack(), f16 = driver(), f = direct(); break;
            default: f16 = driver(), f = direct(), s = stack(); break;
        }
        if (failed) {
            state.SkipWithError("drev_read_pos_rtn failed");
            return;
        }
        stack_ns.push_back(s);
        floor_ns.push_back(f);
        floor16_ns.push_back(f16);
        ratio.push_back(s / f);
        ratio16.push_back(s / f16);
    }
    state.counters["stack_ns"] = Percentile(stack_ns, 0.5);
    state.counters["floor_ns"] = Percentile(floor_ns, 0.5);
    state.counters["floor16_ns"] = Percentile(floor16_ns, 0.5);
    state.counters["ratio"] = Percentile(ratio, 0.5);
    state.counters["ratio_p10"] = Percentile(ratio, 0.1);
    state.counters["ratio_p90"] = Percentile(ratio, 0.9);
    state.counters["ratio16"] = Percentile(ratio16, 0.5);
    state.counters["ratio16_p10"] = Percentile(ratio16, 0.1);
    state.counters["ratio16_p90"] = Percentile(ratio16, 0.9);
}
BENCHMARK(BM_RoundTripRatio)->Iterations(60)->Repetitions(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
