// The machine service's call against its floor, and its calls under many programs.
//
// BM_ServiceAgainstFloor/one_core and /two_cores: a position read's request to the board
// driver (the library's request and reply: 50 and 30 bytes in the service's messages),
// made by this process through the user's machine service (qv-machine, started here in a
// runtime directory of its own, which goes with it however this program ends: see
// keeper/service_keeper.h), against two processes exchanging the same bytes through
// shared memory, each waiting for the other's message on a futex at once: the least that
// a call into another process costs. Both are timed call by call, in alternating blocks,
// with this process and the other one (the service, or the floor's child) on one shared
// processor or on two. Counters: the medians and means per call (ns) and their ratios.
//
// BM_Programs: 1, 2, 4 and 8 programs (processes of their own) reading positions through
// one service as fast as they can, each from a board of its own, in rounds: calls per
// second of all together, the median and 99th percentile of a call (µs), the CPU time a
// call costs the service and the programs and the processors each kept busy, and the
// calls per second of 8 against 1. Before each round it counts the processors no process
// kept busy (free_cpus): a program calling in a loop keeps one busy, and the service's
// threads that answer them more, so calls per second grow with programs only while
// processors are free for both. Each round also runs as many floor pairs (two processes
// exchanging through a futex, as above) alone: what the machine's free processors allow
// at the time.
//
// Processors: the first two this process may use (taskset) serve the pairs; the programs
// and the service may use all of them. Run it with taskset on the least busy processors.
// MACHINE_BENCH_PROGRAMS=N[,N...] runs BM_Programs with those counts of programs only,
// MACHINE_BENCH_MILLIS=T for T ms a round, MACHINE_BENCH_NO_FLOOR=1 without the floor pairs.
#include <benchmark/benchmark.h>

#include <linux/futex.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "driver/motion_ioctl.h"
#include "keeper/service_keeper.h"
#include "machine/client.h"
#include "machine/place.h"

extern char** environ;

namespace {

namespace io = plat::kernel::io;

using Clock = std::chrono::steady_clock;

std::uint64_t NowNs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

// ---- latencies

// Call latencies in buckets 1/16 of a power of two wide (about 4 %).
class Histogram {
public:
    static constexpr int kBuckets = 16 * 40;
    void Add(std::uint64_t ns) {
        ++counts_[Bucket(ns)];
        ++total_;
        sum_ += ns;
    }
    void Merge(const Histogram& o) {
        for (int i = 0; i < kBuckets; ++i) counts_[i] += o.counts_[i];
        total_ += o.total_;
        sum_ += o.sum_;
    }
    std::uint64_t total() const { return total_; }
    double Mean() const { return total_ ? static_cast<double>(sum_) / static_cast<double>(total_) : 0; }
    // The p-th quantile, ns: the middle of its bucket.
    double Quantile(double p) const {
        if (!total_) return 0;
        const auto rank = static_cast<std::uint64_t>(p * static_cast<double>(total_ - 1));
        std::uint64_t seen = 0;
        for (int i = 0; i < kBuckets; ++i) {
            seen += counts_[i];
            if (seen > rank) return std::exp2((i + 0.5) / 16.0);
        }
        return std::exp2(kBuckets / 16.0);
    }
    std::string Text() const {
        std::ostringstream out;
        out << total_ << ' ' << sum_;
        for (int i = 0; i < kBuckets; ++i)
            if (counts_[i]) out << ' ' << i << ':' << counts_[i];
        return out.str();
    }
    bool Parse(const std::string& text) {
        std::istringstream in(text);
        if (!(in >> total_ >> sum_)) return false;
        std::string pair;
        while (in >> pair) {
            const auto colon = pair.find(':');
            if (colon == std::string::npos) return false;
            const int i = std::atoi(pair.c_str());
            if (i < 0 || i >= kBuckets) return false;
            counts_[i] = std::strtoull(pair.c_str() + colon + 1, nullptr, 10);
        }
        return true;
    }

private:
    static int Bucket(std::uint64_t ns) {
        if (ns < 1) ns = 1;
        const int b = static_cast<int>(std::log2(static_cast<double>(ns)) * 16.0);
        return std::clamp(b, 0, kBuckets - 1);
    }
    std::uint64_t counts_[kBuckets] = {};
    std::uint64_t total_ = 0, sum_ = 0;
};

// ---- processors

std::vector<int> AllowedProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> out;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return out;
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &set)) out.push_back(i);
    return out;
}

bool PinTo(const std::vector<int>& cpus, pid_t who = 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus) CPU_SET(c, &set);
    return sched_setaffinity(who, sizeof set, &set) == 0;
}

// The processors of `cpus` that no process kept busy over the next `ms` milliseconds:
// the sum of their idle shares (/proc/stat).
double FreeProcessors(const std::vector<int>& cpus, int ms) {
    auto sample = [&] {
        std::map<int, std::pair<double, double>> out;  // processor: idle, total
        std::ifstream stat("/proc/stat");
        std::string line;
        while (std::getline(stat, line)) {
            if (line.rfind("cpu", 0) != 0 || line.size() < 4 || !std::isdigit(static_cast<unsigned char>(line[3])))
                continue;
            std::istringstream in(line.substr(3));
            int cpu = -1;
            in >> cpu;
            double v[8] = {}, total = 0;
            for (double& x : v) {
                in >> x;
                total += x;
            }
            out[cpu] = {v[3] + v[4], total};  // idle and waiting for I/O
        }
        return out;
    };
    const auto before = sample();
    usleep(static_cast<useconds_t>(ms) * 1000);
    const auto after = sample();
    double free = 0;
    for (int c : cpus) {
        if (!before.count(c) || !after.count(c)) continue;
        const double total = after.at(c).second - before.at(c).second;
        if (total > 0) free += (after.at(c).first - before.at(c).first) / total;
    }
    return free;
}

// ---- the floor: two processes, shared memory, a futex wait at once

long Futex(std::atomic<std::uint32_t>* word, int op, std::uint32_t value) {
    return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, value, nullptr, nullptr, 0);
}

struct alignas(64) FloorSlot {
    std::atomic<std::uint32_t> count;
    std::atomic<std::uint32_t> sleeping;
    std::uint32_t length;
    std::uint8_t bytes[64];
};

struct FloorArea {
    FloorSlot to_child, to_parent;
};

void FloorPut(FloorSlot& slot, const std::uint8_t* bytes, std::uint32_t length) {
    std::memcpy(slot.bytes, bytes, length);
    slot.length = length;
    slot.count.fetch_add(1, std::memory_order_seq_cst);
    if (slot.sleeping.load(std::memory_order_seq_cst)) Futex(&slot.count, FUTEX_WAKE, 1);
}

std::uint32_t FloorTake(FloorSlot& slot, std::uint32_t& seen, std::uint8_t* out) {
    for (;;) {
        const std::uint32_t now = slot.count.load(std::memory_order_acquire);
        if (now != seen) {
            seen = now;
            std::memcpy(out, slot.bytes, slot.length);
            return slot.length;
        }
        slot.sleeping.store(1, std::memory_order_seq_cst);
        if (slot.count.load(std::memory_order_seq_cst) == seen) Futex(&slot.count, FUTEX_WAIT, seen);
        slot.sleeping.store(0, std::memory_order_relaxed);
    }
}

constexpr std::uint32_t kRequestBytes = 50, kReplyBytes = 30;

// The floor's other process: answers every request with a reply until a request of no
// bytes.
class FloorPeer {
public:
    explicit FloorPeer(int cpu) {
        void* p = mmap(nullptr, sizeof(FloorArea), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        area_ = new (p) FloorArea{};
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // It ends with this process, however that ends: it would otherwise wait for its
            // next request for good.
            if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(0);
            if (cpu >= 0) PinTo({cpu});
            std::uint32_t seen = 0;
            std::uint8_t in[64], out[kReplyBytes] = {};
            while (FloorTake(area_->to_child, seen, in) != 0) {
                out[0] = in[0];
                FloorPut(area_->to_parent, out, kReplyBytes);
            }
            _exit(0);
        }
    }
    ~FloorPeer() {
        if (pid_ > 0) {
            FloorPut(area_->to_child, nullptr, 0);
            waitpid(pid_, nullptr, 0);
        }
        if (area_) munmap(area_, sizeof(FloorArea));
    }
    bool ok() const { return pid_ > 0; }
    void Exchange() {
        std::uint8_t request[kRequestBytes] = {1}, reply[64];
        FloorPut(area_->to_child, request, kRequestBytes);
        FloorTake(area_->to_parent, seen_, reply);
        benchmark::DoNotOptimize(reply[0]);
    }

private:
    FloorArea* area_ = nullptr;
    pid_t pid_ = -1;
    std::uint32_t seen_ = 0;
};

// ---- the service

// A machine description of `boards` boards, each its own windows and interrupt.
std::string MachineOfBoards(int boards) {
    std::ostringstream j;
    j << "{\"boards\": [";
    for (int b = 1; b <= boards; ++b) {
        char mem0[32], mem1[32];
        std::snprintf(mem0, sizeof mem0, "0x%X", 0xFEB00000u + 0x2000u * static_cast<unsigned>(b));
        std::snprintf(mem1, sizeof mem1, "0x%X", 0xF0000000u + 0x100000u * static_cast<unsigned>(b));
        j << (b > 1 ? "," : "") << "{\"board\": " << b
          << ", \"model\": \"pci-h594\", \"params\": {\"type\": 28, \"axes\": 4}, \"resources\": ["
          << "{\"kind\": \"memory\", \"start\": \"" << mem0 << "\", \"length\": 4096},"
          << "{\"kind\": \"memory\", \"start\": \"" << mem1 << "\", \"length\": 65536},"
          << "{\"kind\": \"interrupt\", \"level\": " << 3 + b << ", \"shared\": true, \"latched\": false}]}";
    }
    j << "]}";
    return j.str();
}

// A runtime directory of its own holding a machine service started on the given
// processors, with `boards` boards, by a keeper process: the service ends, and the
// directory goes, however this program ends (a signal, a kill, a time-out).
class ServiceProcess {
public:
    ServiceProcess(const std::vector<int>& cpus, int boards) {
        char dir[] = "/tmp/qv-machine-bench-XXXXXX";
        if (!mkdtemp(dir)) return;
        dir_ = dir;
        const std::string machine = dir_ + "/machine.json";
        std::ofstream(machine) << MachineOfBoards(boards);
        keeper_ = std::make_unique<bench::ServiceKeeper>(bench::KeptService{
            dir_,
            dir_,
            {"QV_RUNTIME_DIR=" + dir_, "QV_DATA_DIR=" + dir_, "QV_REGISTRY=memory", "QV_MACHINE=" + machine},
            true,
            cpus});
    }
    bool ok() const { return keeper_ && keeper_->ok(); }
    const std::string& dir() const { return dir_; }
    pid_t pid() const { return keeper_ ? keeper_->pid() : -1; }

private:
    std::string dir_;
    std::unique_ptr<bench::ServiceKeeper> keeper_;
};

// drev_read_pos_rtn(board, 1, ...) as the library sends it to the driver: its caller key,
// then the packet (header, command 41, terminator); its reply buffer of 36 words.
struct PositionRead {
    std::uint8_t request[quomotion::kKeyBytes + 6] = {};
    std::uint16_t reply[36] = {};
    PositionRead() {
        const std::uint32_t key = 1;
        const std::uint16_t packet[3] = {0x0301, 41, 0xFF0A};
        std::memcpy(request, &key, 4);
        std::memcpy(request + 4, packet, sizeof packet);
    }
};

// A program's connection to the service, with board `board` open and out of its
// power-up state.
class Caller {
public:
    Caller(const std::string& dir, int board) {
        plat::machine::ClientOptions o;
        o.directory = dir;
        o.start = false;
        o.mirror_registry = false;
        client_ = std::make_unique<plat::machine::ServiceClient>(o);
        const std::u16string name = u"\\\\.\\QuoMtn" + std::u16string(1, static_cast<char16_t>(u'0' + board));
        if (client_->open(name, GENERIC_READ | GENERIC_WRITE, &file_) != STATUS_SUCCESS) return;
        const std::uint16_t clear[3] = {0x0300, 258, 0xFF0A};
        std::uint8_t request[quomotion::kKeyBytes + 6] = {1};
        std::memcpy(request + 4, clear, sizeof clear);
        std::uint16_t status = 0;
        io::Result r = client_->control(file_, quomotion::IOCTL_MOTION_SEND_PACKET, request, sizeof request, &status,
                                        sizeof status);
        ok_ = r.status == STATUS_SUCCESS && status == 0 && Call();
    }
    bool ok() const { return ok_; }
    // One position read through the service; true when the board answered it.
    bool Call() {
        io::Result r = client_->control(file_, quomotion::IOCTL_MOTION_SEND_READ, read_.request, sizeof read_.request,
                                        read_.reply, sizeof read_.reply);
        return r.status == STATUS_SUCCESS && r.information >= 2 && read_.reply[0] == 0;
    }

private:
    std::unique_ptr<plat::machine::ServiceClient> client_;
    io::File file_ = 0;
    PositionRead read_;
    bool ok_ = false;
};

// ---- the service's call against the floor

void ServiceAgainstFloor(benchmark::State& state, bool shared) {
    const std::vector<int> cpus = AllowedProcessors();
    if (cpus.size() < (shared ? 1u : 2u)) {
        state.SkipWithError("two processors are needed (taskset)");
        return;
    }
    const int here = cpus[0], there = shared ? cpus[0] : cpus[1];
    PinTo({here});
    FloorPeer floor(there);
    ServiceProcess service({there}, 1);
    if (!floor.ok() || !service.ok()) {
        state.SkipWithError("the floor's process or the service did not start");
        PinTo(cpus);
        return;
    }
    Caller caller(service.dir(), 1);
    if (!caller.ok()) {
        state.SkipWithError("the service's board did not answer");
        PinTo(cpus);
        return;
    }
    constexpr int kBlock = 2000;
    Histogram floor_calls, service_calls;
    bool failed = false;
    auto timed = [](Histogram& h, auto call) {
        for (int i = 0; i < kBlock; ++i) {
            const std::uint64_t t0 = NowNs();
            call();
            h.Add(NowNs() - t0);
        }
    };
    unsigned round = 0;
    for (auto _ : state) {
        auto f = [&] { timed(floor_calls, [&] { floor.Exchange(); }); };
        auto s = [&] { timed(service_calls, [&] { failed |= !caller.Call(); }); };
        if (round++ % 2 == 0) f(), s();
        else s(), f();
    }
    PinTo(cpus);
    if (failed) {
        state.SkipWithError("a read through the service failed");
        return;
    }
    state.counters["floor_p50_ns"] = floor_calls.Quantile(0.5);
    state.counters["service_p50_ns"] = service_calls.Quantile(0.5);
    state.counters["ratio_p50"] = service_calls.Quantile(0.5) / floor_calls.Quantile(0.5);
    state.counters["floor_mean_ns"] = floor_calls.Mean();
    state.counters["service_mean_ns"] = service_calls.Mean();
    state.counters["ratio_mean"] = service_calls.Mean() / floor_calls.Mean();
    state.counters["service_p99_ns"] = service_calls.Quantile(0.99);
}

void BM_ServiceAgainstFloor_OneCore(benchmark::State& state) { ServiceAgainstFloor(state, true); }
void BM_ServiceAgainstFloor_TwoCores(benchmark::State& state) { ServiceAgainstFloor(state, false); }
BENCHMARK(BM_ServiceAgainstFloor_OneCore)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServiceAgainstFloor_TwoCores)->Iterations(20)->Unit(benchmark::kMillisecond);

// ---- many programs

// CPU time a process has used, ns.
double ProcessCpuNs(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto paren = text.rfind(')');
    if (paren == std::string::npos) return 0;
    std::istringstream in(text.substr(paren + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) utime = std::atof(field.c_str());
        if (i == 15) stime = std::atof(field.c_str());
    }
    return (utime + stime) * 1e9 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// One program of BM_Programs: this program run with --program DIR BOARD MILLISECONDS. It
// says "ready" once its board answers, calls for the time given once told "go", and then
// writes its calls' histogram.
int ProgramMain(const char* dir, int board, int ms) {
    Caller caller(dir, board);
    if (!caller.ok()) {
        std::printf("failed\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin)) return 1;
    Histogram h;
    bool failed = false;
    const std::uint64_t end = NowNs() + static_cast<std::uint64_t>(ms) * 1000000u;
    // A call that fails ends the round: the service has gone (with the benchmark, maybe).
    for (std::uint64_t now = NowNs(); now < end && !failed;) {
        failed = !caller.Call();
        const std::uint64_t after = NowNs();
        h.Add(after - now);
        now = after;
    }
    std::printf("%s\n", failed ? "failed" : h.Text().c_str());
    return failed ? 1 : 0;
}

// One floor pair of BM_Programs: this program run with --floor MILLISECONDS: says "ready",
// exchanges with a process of its own for the time given once told "go", and then writes
// its exchanges' histogram.
int FloorMain(int ms) {
    FloorPeer floor(-1);
    if (!floor.ok()) {
        std::printf("failed\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin)) return 1;
    Histogram h;
    const std::uint64_t end = NowNs() + static_cast<std::uint64_t>(ms) * 1000000u;
    for (std::uint64_t now = NowNs(); now < end;) {
        floor.Exchange();
        const std::uint64_t after = NowNs();
        h.Add(after - now);
        now = after;
    }
    std::printf("%s\n", h.Text().c_str());
    return 0;
}

// A program of BM_Programs (or a floor pair), run as a process of its own: this program
// with the arguments given.
class Program {
public:
    explicit Program(std::vector<std::string> args) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        args.insert(args.begin(), "/proc/self/exe");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        to_ = fdopen(in[1], "w");
        from_ = fdopen(out[0], "r");
    }
    ~Program() {
        if (to_) std::fclose(to_);
        if (from_) std::fclose(from_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    std::string Line() {
        static char line[1 << 16];
        if (!from_ || !std::fgets(line, sizeof line, from_)) return {};
        std::string s = line;
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    void Go() {
        if (to_) {
            std::fputs("go\n", to_);
            std::fflush(to_);
        }
    }

private:
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

struct ProgramsRound {
    double calls_per_s = 0;
    double program_cpu_ns = 0;  // the programs' CPU time
    Histogram calls;
    bool ok = false;
};

// `count` programs calling through the service in `dir` (or, with no directory, `count`
// floor pairs) at once.
ProgramsRound RunPrograms(const std::string& dir, int count, int ms) {
    ProgramsRound round;
    std::vector<std::unique_ptr<Program>> programs;
    for (int i = 0; i < count; ++i)
        programs.push_back(std::make_unique<Program>(
            dir.empty() ? std::vector<std::string>{"--floor", std::to_string(ms)}
                        : std::vector<std::string>{"--program", dir, std::to_string(i + 1), std::to_string(ms)}));
    for (auto& p : programs)
        if (p->Line() != "ready") return round;
    for (auto& p : programs) p->Go();
    for (auto& p : programs) {
        Histogram h;
        if (!h.Parse(p->Line())) return round;
        round.calls.Merge(h);
    }
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    programs.clear();  // waits for them
    getrusage(RUSAGE_CHILDREN, &after);
    auto ns = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_usec) * 1e3; };
    round.program_cpu_ns = ns(after.ru_utime) + ns(after.ru_stime) - ns(before.ru_utime) - ns(before.ru_stime);
    round.calls_per_s = static_cast<double>(round.calls.total()) / (ms / 1000.0);
    round.ok = true;
    return round;
}

void BM_Programs(benchmark::State& state) {
    std::vector<int> kCounts = {1, 2, 4, 8};
    if (const char* only = std::getenv("MACHINE_BENCH_PROGRAMS")) {
        kCounts.clear();
        std::istringstream in(only);
        for (std::string n; std::getline(in, n, ',');)
            if (std::atoi(n.c_str()) > 0) kCounts.push_back(std::atoi(n.c_str()));
    }
    const bool floors = !std::getenv("MACHINE_BENCH_NO_FLOOR");
    const int kMillis = std::getenv("MACHINE_BENCH_MILLIS") ? std::atoi(std::getenv("MACHINE_BENCH_MILLIS")) : 1000;
    ServiceProcess service(AllowedProcessors(), 8);
    if (!service.ok()) {
        state.SkipWithError("the service did not start");
        return;
    }
    std::map<int, std::vector<double>> rates, floor_rates, free_cpus;
    std::map<int, Histogram> latencies;
    std::map<int, double> service_cpu, program_cpu;
    for (auto _ : state) {
        for (int count : kCounts) {
            if (floors) {
                ProgramsRound f = RunPrograms("", count, kMillis);
                if (!f.ok) {
                    state.SkipWithError("a floor pair failed");
                    return;
                }
                floor_rates[count].push_back(f.calls_per_s);
            }
            free_cpus[count].push_back(FreeProcessors(AllowedProcessors(), 200));
            const double cpu0 = ProcessCpuNs(service.pid());
            ProgramsRound r = RunPrograms(service.dir(), count, kMillis);
            if (!r.ok) {
                state.SkipWithError("a program failed");
                return;
            }
            rates[count].push_back(r.calls_per_s);
            latencies[count].Merge(r.calls);
            service_cpu[count] += ProcessCpuNs(service.pid()) - cpu0;
            program_cpu[count] += r.program_cpu_ns;
        }
    }
    auto median = [](std::vector<double> v) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    for (int count : kCounts) {
        const std::string n = std::to_string(count);
        state.counters["calls_per_s_" + n] = median(rates[count]);
        state.counters["p50_us_" + n] = latencies[count].Quantile(0.5) / 1000.0;
        state.counters["p99_us_" + n] = latencies[count].Quantile(0.99) / 1000.0;
        const double calls = static_cast<double>(latencies[count].total());
        state.counters["service_cpu_ns_per_call_" + n] = service_cpu[count] / calls;
        if (floors) state.counters["floor_calls_per_s_" + n] = median(floor_rates[count]);
        state.counters["free_cpus_" + n] = median(free_cpus[count]);
        state.counters["program_cpu_ns_per_call_" + n] = program_cpu[count] / calls;
        // The processors the service and the programs kept busy while calling.
        const double round_ns = static_cast<double>(rates[count].size()) * kMillis * 1e6;
        state.counters["service_cpus_" + n] = service_cpu[count] / round_ns;
        state.counters["program_cpus_" + n] = program_cpu[count] / round_ns;
    }
    if (rates.count(8) && rates.count(1)) {
        state.counters["scale_8_to_1"] = median(rates[8]) / median(rates[1]);
        if (floors) state.counters["floor_scale_8_to_1"] = median(floor_rates[8]) / median(floor_rates[1]);
    }
}
BENCHMARK(BM_Programs)->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    if (auto keeper = bench::run_keeper(argc, argv)) return *keeper;
    if (argc == 5 && std::strcmp(argv[1], "--program") == 0)
        return ProgramMain(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (argc == 3 && std::strcmp(argv[1], "--floor") == 0) return FloorMain(std::atoi(argv[2]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
