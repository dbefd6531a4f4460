// How many times faster than real time the motion model runs a board whose four servo
// axes all move, against a floor measured in the same run: the same board with one axis
// moving and three holding their position in closed loop (energised by a halt, their
// servo loops run every tick).
//
// Each iteration advances the manual clock by one simulated second and touches the
// board; the counter "realtime_x" is simulated seconds per second of the thread's CPU
// time, so that the machine's other load does not count.
#include "core/clock.h"
#include "sim/board.h"
#include "sim/motion/motion.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

using plat::Clock;

std::vector<std::uint16_t> packet(std::uint16_t command, std::vector<std::uint16_t> data, std::uint8_t resource) {
    auto n = static_cast<std::uint16_t>(data.size() + 3);
    std::vector<std::uint16_t> p{static_cast<std::uint16_t>((n << 8) | resource), command};
    p.insert(p.end(), data.begin(), data.end());
    p.push_back(0xFF0A);
    return p;
}

void send(sim::Board& b, std::vector<std::uint16_t> words) {
    auto* w = b.window(1);
    for (auto word : words) w->write(0, 2, word);
}

std::unique_ptr<sim::Board> board_with_moving_axes(unsigned moving) {
    Clock::use_manual_time(0);
    auto b = sim::create("pci-h594", {{"power_up", "0"}});
    sim::set_up_bridge(*b);
    send(*b, packet(436, {0x1E, 3}, 0));  // 250 us servo period
    for (std::uint8_t axis = 1; axis <= moving; ++axis) {
        send(*b, packet(35, {2}, axis));                   // velocity mode
        send(*b, packet(391, {0, 20000}, axis));           // 20000 counts/s
        send(*b, packet(379, {0, 0x0001, 0x86A0}, axis));  // 100000 counts/s^2
        send(*b, packet(21, {0}, axis));
    }
    for (std::uint8_t axis = static_cast<std::uint8_t>(moving + 1); axis <= 4; ++axis)
        send(*b, packet(384, {1, 0}, axis));  // halt: the axis holds where it is, servo on
    return b;
}

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void run(benchmark::State& state, unsigned moving) {
    auto b = board_with_moving_axes(moving);
    double simulated = 0, cpu = 0;
    for (auto _ : state) {
        const double t0 = thread_cpu_seconds();
        Clock::advance(1000000);
        benchmark::DoNotOptimize(b->peek_mcs());
        cpu += thread_cpu_seconds() - t0;
        simulated += 1.0;
    }
    state.counters["realtime_x"] = cpu > 0 ? simulated / cpu : 0;
    b.reset();
    Clock::use_real_time();
}

void FourServoAxesMoving(benchmark::State& state) { run(state, 4); }
void OneServoAxisMoving(benchmark::State& state) { run(state, 1); }

}  // namespace

BENCHMARK(FourServoAxesMoving)->Unit(benchmark::kMillisecond);
BENCHMARK(OneServoAxisMoving)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
