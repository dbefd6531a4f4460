// A program on the motion library for the tests that run several programs against one
// machine service. Each command prints what it found, one line at a time, and exits 0
// when everything it did succeeded.
//
//   machine_program service              opens board 1, prints "service PID"
//   machine_program clear                takes board 1 out of its power-up state
//   machine_program read AXIS            prints "read CODE POSITION"
//   machine_program status AXIS          prints "status CODE WORD", the axis status word in hex
//   machine_program move AXIS TARGET     moves the axis to TARGET and waits until it is there
//   machine_program poll AXIS            reads the axis every millisecond, printing each new
//                                        answer ("code CODE"), until 20 reads have failed
//   machine_program hold                 holds a named mutex and two interrupt waits on board 1
//                                        (one overlapped, one on a thread), prints "ready", and
//                                        waits to be killed
//   machine_program interleave AXIS N    N rounds of loading the axis's velocity and target,
//                                        reading the target back and the position
//   machine_program fork AXIS            reads the axis, forks; the child reads it and ends,
//                                        then this program reads it again ("child CODE",
//                                        "parent CODE")
//   machine_program session              takes commands on its standard input, one a line,
//                                        until its end: "init" (initialises board 1 from its
//                                        stored settings, prints "init CODE"), "move AXIS
//                                        TARGET", "read AXIS", "thread-read AXIS" (the read
//                                        on a thread of its own, so on a connection of its
//                                        own), "settle AXIS TARGET" (reads once the axis has
//                                        settled at the target, at most 10 s)
//   machine_program flood N BYTES        queues up to N overlapped interrupt waits on board 1,
//                                        each with an output of BYTES, until one is refused;
//                                        prints "queued COUNT ERROR" (the refusal's error, 0
//                                        when none was refused), then waits to be killed
//   machine_program bench N              prints the nanoseconds per drev_read_pos_rtn
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "../../driver/motion_ioctl.h"
#include "DrevMotion32.h"
#include "kernel/devio.h"
#include "machine/client.h"
#include "machine/place.h"
#include "win32/sync.h"

namespace {

constexpr int32_t kBoard = 1;
constexpr int32_t kHost = 0xFF;

int Service() {
    int32_t position = 0;
    drev_read_pos_rtn(kBoard, 1, &position);  // the library's first use reaches the service
    std::string error;
    auto report = plat::machine::query_service(plat::machine::private_runtime_directory(&error));
    if (!report) return 1;
    std::printf("service %u\n", report->pid);
    return 0;
}

int Read(int32_t axis) {
    int32_t position = 0;
    const int32_t code = drev_read_pos_rtn(kBoard, axis, &position);
    std::printf("read %" PRId32 " %" PRId32 "\n", code, position);
    return code == 0 ? 0 : 1;
}

int Status(int32_t axis) {
    uint16_t word = 0;
    const int32_t code = drev_read_axis_status_rtn(kBoard, axis, &word);
    std::printf("status %" PRId32 " 0x%04x\n", code, static_cast<unsigned>(word));
    return code == 0 ? 0 : 1;
}

// The servo loop settles on the end point after the profile ends, the stored gains hunting
// across its last count for a while (tens of ms at a time on the default axis): waits, at
// most 10 s, until the axis has stayed there for 300 ms, then reads it.
int Settle(int32_t axis, int32_t target) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int there = 0;
    while (there < 30 && std::chrono::steady_clock::now() < until) {
        int32_t position = 0;
        there = drev_read_pos_rtn(kBoard, axis, &position) == 0 && position == target ? there + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Read(axis);
}

int Move(int32_t axis, int32_t target) {
    for (int32_t code : {drev_set_op_mode(kBoard, axis, OP_MODE_ABSOLUTE_POSITION),
                         drev_load_velocity(kBoard, axis, 40000, kHost),
                         drev_load_acceleration(kBoard, axis, 1, 200000, kHost),
                         drev_load_acceleration(kBoard, axis, 2, 200000, kHost),
                         drev_load_target_pos(kBoard, axis, target, kHost), drev_start(kBoard, axis, 0)}) {
        if (code != 0) {
            std::printf("move failed %" PRId32 "\n", code);
            return 1;
        }
    }
    uint16_t complete = 0;
    const int32_t waited = drev_wait_for_move_complete(kBoard, axis, 0, 5000, 5, &complete);
    std::printf("moved %" PRId32 "\n", waited);
    return Settle(axis, target);
}

int Poll(int32_t axis) {
    int32_t last = 1, failed = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::printf("polling\n");
    std::fflush(stdout);
    while (failed < 20 && std::chrono::steady_clock::now() < until) {
        int32_t position = 0;
        const int32_t code = drev_read_pos_rtn(kBoard, axis, &position);
        if (code != last) {
            std::printf("code %" PRId32 "\n", code);
            std::fflush(stdout);
            last = code;
        }
        if (code != 0) ++failed;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return failed >= 20 ? 0 : 1;
}

// An interrupt wait on the board: the key's low half is the mask, a payload word of count 0.
struct Wait {
    std::uint8_t request[6] = {};
    std::uint8_t out[2] = {};
    Wait() {
        const std::uint32_t key = 0x00FF;
        std::memcpy(request, &key, 4);
    }
};

int Hold() {
    HANDLE mutex = CreateMutexA(nullptr, TRUE, "machine-test-held");
    HANDLE overlapped = CreateFileA("\\\\.\\QuoMtn1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, nullptr);
    HANDLE waiting = CreateFileA("\\\\.\\QuoMtn1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (!mutex || overlapped == INVALID_HANDLE_VALUE || waiting == INVALID_HANDLE_VALUE) return 1;
    static Wait first, second;
    static OVERLAPPED ov{};
    if (DeviceIoControl(overlapped, quomotion::IOCTL_MOTION_WAIT_INTERRUPT, first.request, sizeof first.request,
                        first.out, sizeof first.out, nullptr, &ov) ||
        GetLastError() != ERROR_IO_PENDING)
        return 1;
    std::thread([waiting] {
        DWORD got = 0;
        DeviceIoControl(waiting, quomotion::IOCTL_MOTION_WAIT_INTERRUPT, second.request, sizeof second.request,
                        second.out, sizeof second.out, &got, nullptr);
    }).detach();
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

int Flood(int count, int bytes) {
    HANDLE device = CreateFileA("\\\\.\\QuoMtn1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    if (device == INVALID_HANDLE_VALUE || count <= 0 || bytes < 2) return 1;
    static Wait request;
    int queued = 0;
    DWORD refused = 0;
    for (; queued < count; ++queued) {
        auto* ov = new OVERLAPPED{};
        auto* out = new std::uint8_t[static_cast<std::size_t>(bytes)];
        if (!DeviceIoControl(device, quomotion::IOCTL_MOTION_WAIT_INTERRUPT, request.request, sizeof request.request,
                             out, static_cast<DWORD>(bytes), nullptr, ov) &&
            GetLastError() != ERROR_IO_PENDING) {
            refused = GetLastError();
            break;
        }
    }
    std::printf("queued %d %lu\n", queued, static_cast<unsigned long>(refused));
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

int Interleave(int32_t axis, int rounds) {
    int bad = 0;
    for (int i = 0; i < rounds; ++i) {
        // Values of this axis only: a packet of the other program's axis mixed into one of
        // these would show as a failure or as another value read back.
        const int32_t velocity = 1000 * axis + i % 997, target = 100000 * axis + i;
        int32_t read_target = 0, position = 0;
        const int32_t codes[] = {drev_load_velocity(kBoard, axis, velocity, kHost),
                                 drev_load_target_pos(kBoard, axis, target, kHost),
                                 drev_read_target_pos_rtn(kBoard, axis, &read_target),
                                 drev_read_pos_rtn(kBoard, axis, &position)};
        for (int32_t c : codes)
            if (c != 0) {
                std::printf("round %d: code %" PRId32 "\n", i, c);
                ++bad;
            }
        if (read_target != target) {
            std::printf("round %d: target read back %" PRId32 " for %" PRId32 "\n", i, read_target, target);
            ++bad;
        }
        if (bad > 10) break;
    }
    std::printf("interleaved %d rounds, %d wrong\n", rounds, bad);
    return bad == 0 ? 0 : 1;
}

int Fork(int32_t axis) {
    int32_t position = 0;
    if (drev_read_pos_rtn(kBoard, axis, &position) != 0) return 1;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        std::printf("child %" PRId32 "\n", drev_read_pos_rtn(kBoard, axis, &position));
        std::exit(0);  // its objects' ends run, as a program's do
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::printf("parent %" PRId32 "\n", drev_read_pos_rtn(kBoard, axis, &position));
    return 0;
}

int Session() {
    char line[128];
    int result = 0;
    while (std::fgets(line, sizeof line, stdin)) {
        int32_t axis = 0, target = 0;
        if (std::strncmp(line, "init", 4) == 0) {
            const int32_t code = drev_initialize_controller(kBoard, nullptr);
            std::printf("init %" PRId32 "\n", code);
            if (code != 0) result = 1;
        } else if (std::sscanf(line, "move %" SCNd32 " %" SCNd32, &axis, &target) == 2) {
            result |= Move(axis, target);
        } else if (std::sscanf(line, "settle %" SCNd32 " %" SCNd32, &axis, &target) == 2) {
            result |= Settle(axis, target);
        } else if (std::sscanf(line, "read %" SCNd32, &axis) == 1) {
            result |= Read(axis);
        } else if (std::sscanf(line, "thread-read %" SCNd32, &axis) == 1) {
            std::thread([&] { result |= Read(axis); }).join();
        } else {
            return 2;
        }
    }
    return result;
}

int Bench(int calls) {
    int32_t position = 0;
    if (drev_read_pos_rtn(kBoard, 1, &position) != 0 && (drev_clear_pu_status(kBoard) != 0 || drev_read_pos_rtn(kBoard, 1, &position) != 0)) return 1;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) drev_read_pos_rtn(kBoard, 1, &position);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%.0f ns per call\n", static_cast<double>(ns) / calls);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string command = argc > 1 ? argv[1] : "";
    auto arg = [&](int i) { return argc > i ? std::atoi(argv[i]) : 0; };
    if (command == "service") return Service();
    if (command == "clear") {
        const int32_t code = drev_clear_pu_status(kBoard);
        std::printf("clear %" PRId32 "\n", code);
        return code == 0 ? 0 : 1;
    }
    if (command == "read") return Read(arg(2));
    if (command == "status") return Status(arg(2));
    if (command == "move") return Move(arg(2), arg(3));
    if (command == "poll") return Poll(arg(2));
    if (command == "hold") return Hold();
    if (command == "interleave") return Interleave(arg(2), arg(3));
    if (command == "fork") return Fork(arg(2));
    if (command == "session") return Session();
    if (command == "flood") return Flood(arg(2), arg(3));
    if (command == "bench") return Bench(arg(2));
    std::fprintf(stderr, "usage: machine_program service|clear|read|status|move|poll|hold|flood|interleave|fork|session|bench ...\n");
    return 2;
}
