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
//
// BM_ServiceRoundTrip times the same read made by a program through the user's machine
// service (qv-machine, in a runtime directory of its own that goes with this program
// however it ends: see keeper/service_keeper.h) against the read in this process, in
// alternating blocks of wall time (the service's time is another process's, and waiting
// for it is the cost): service_ns per call, and its ratio to the in-process read. The library is loaded once the benchmark has chosen where the
// machine lives: in this process here, in the service for the child program that makes
// the service's reads (this program run with --service-reads).
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "keeper/service_keeper.h"
#include "sim/board.h"
#include "sim/protocol.h"

extern char** environ;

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

double ThreadCpuNanos() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// CPU nanoseconds of the calling thread per call of `call` over a block of `calls` calls.
template <class F>
double BlockNanos(int calls, F call) {
    const double t0 = ThreadCpuNanos();
    for (int i = 0; i < calls; ++i) call();
    return (ThreadCpuNanos() - t0) / calls;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[i];
}

// The two calls of the motion library the benchmark makes, bound once it is loaded.
struct Library {
    std::int32_t (*clear_pu_status)(std::int32_t board) = nullptr;
    std::int32_t (*read_pos_rtn)(std::int32_t board, std::int32_t axis, std::int32_t* position) = nullptr;

    bool Load() {
        void* module = dlopen(DREV_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
        if (!module) return false;
        clear_pu_status = reinterpret_cast<decltype(clear_pu_status)>(dlsym(module, "drev_clear_pu_status"));
        read_pos_rtn = reinterpret_cast<decltype(read_pos_rtn)>(dlsym(module, "drev_read_pos_rtn"));
        return clear_pu_status && read_pos_rtn;
    }
};
Library drev;

bool StackReady() { return drev.clear_pu_status && drev.clear_pu_status(1) == 0; }

bool ReadThroughTheStack() {
    std::int32_t position = 0;
    return drev.read_pos_rtn(1, 1, &position) == 0;
}

double WallNanos() {
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Wall nanoseconds per call over a block.
template <class F>
double WallBlockNanos(int calls, F call) {
    const double t0 = WallNanos();
    for (int i = 0; i < calls; ++i) call();
    return (WallNanos() - t0) / calls;
}

constexpr int kServiceBlockCalls = 200;

// The program making the service's reads: this one run with --service-reads, in an
// environment that uses the service of a runtime directory of its own. It answers each
// line "block" on its input with the wall nanoseconds per read of a block until its input
// ends.
int ServiceReads() {
    if (!drev.Load() || !StackReady()) {
        std::printf("failed\n");
        return 1;
    }
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
        bool failed = false;
        const double ns = WallBlockNanos(kServiceBlockCalls, [&] { failed |= !ReadThroughTheStack(); });
        std::printf(failed ? "failed\n" : "%f\n", ns);
        std::fflush(stdout);
    }
    return 0;
}

// The child program that makes the service's reads, through a service in a runtime
// directory of its own, which a keeper process starts, ends and removes however this
// program ends.
class ServiceReader {
public:
    ServiceReader() {
        char dir[] = "/tmp/qv-stack-bench-XXXXXX";
        if (!mkdtemp(dir)) return;
        dir_ = dir;
        bench::KeptService kept;
        kept.folder = kept.runtime = dir_;
        kept.settings = {"QV_RUNTIME_DIR=" + dir_};
        keeper_ = std::make_unique<bench::ServiceKeeper>(kept);
        if (!keeper_->ok()) return;
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "QV_MACHINE_HOST=", 16) && std::strncmp(*e, "QV_RUNTIME_DIR=", 15)) env.push_back(*e);
        env.push_back("QV_MACHINE_HOST=service");
        env.push_back("QV_RUNTIME_DIR=" + dir_);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char self[] = "/proc/self/exe", flag[] = "--service-reads";
        char* argv[] = {self, flag, nullptr};
        if (posix_spawn(&pid_, self, &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        to_ = fdopen(in[1], "w");
        from_ = fdopen(out[0], "r");
    }
    ~ServiceReader() {
        if (to_) std::fclose(to_);
        if (from_) std::fclose(from_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    // Wall nanoseconds per read of one block; negative when the reads failed.
    double Block() {
        if (!to_ || !from_ || std::fputs("block\n", to_) < 0 || std::fflush(to_) != 0) return -1;
        char line[64];
        if (!std::fgets(line, sizeof line, from_)) return -1;
        char* end = nullptr;
        const double ns = std::strtod(line, &end);
        return end == line ? -1 : ns;
    }

private:
    std::string dir_;
    std::unique_ptr<bench::ServiceKeeper> keeper_;  // ends the service and removes the directory last
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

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
    const int kCalls = static_cast<int>(state.range(0));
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
BENCHMARK(BM_RoundTripRatio)->Arg(200)->Arg(2000)->Arg(20000)->Iterations(30)->Unit(benchmark::kMillisecond);

// Each iteration is one round: a block of reads through the service and one in this
// process, in turn first.
void BM_ServiceRoundTrip(benchmark::State& state) {
    if (!StackReady()) {
        state.SkipWithError("board 1 is not there");
        return;
    }
    ServiceReader service;
    std::vector<double> service_ns, process_ns, ratio;
    unsigned round = 0;
    for (auto _ : state) {
        bool failed = false;
        auto here = [&] { return WallBlockNanos(kServiceBlockCalls, [&] { failed |= !ReadThroughTheStack(); }); };
        double s, p;
        if (round++ % 2 == 0) s = service.Block(), p = here();
        else p = here(), s = service.Block();
        if (failed || s < 0) {
            state.SkipWithError("drev_read_pos_rtn failed");
            return;
        }
        service_ns.push_back(s);
        process_ns.push_back(p);
        ratio.push_back(s / p);
    }
    state.counters["service_ns"] = Percentile(service_ns, 0.5);
    state.counters["service_ns_p10"] = Percentile(service_ns, 0.1);
    state.counters["service_ns_p90"] = Percentile(service_ns, 0.9);
    state.counters["process_ns"] = Percentile(process_ns, 0.5);
    state.counters["service_ratio"] = Percentile(ratio, 0.5);
}
BENCHMARK(BM_ServiceRoundTrip)->Iterations(60)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (auto keeper = bench::run_keeper(argc, argv)) return *keeper;
    if (argc > 1 && std::strcmp(argv[1], "--service-reads") == 0) return ServiceReads();
    // This process keeps its machine; the service's reads are made by a child program.
    setenv("QV_MACHINE_HOST", "process", 1);
    if (!drev.Load()) {
        std::fprintf(stderr, "stack_bench: cannot load %s\n", DREV_LIBRARY);
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
