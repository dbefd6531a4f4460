// Programs of one user on one machine service, as users run them: the first program starts
// the service and programs starting at once agree on one; a program's work is there for
// the next; two programs on one board interleave without mixing packets; a program
// killed in the middle of its requests leaves nothing behind; the service killed answers
// every call of its programs with the documented codes, and the next program finds a
// fresh board; a program queueing large requests is refused past the service's bound and
// the memory comes back; the service ends at its signal and once idle, whatever a killed
// program left, and once its runtime directory is removed. Each test has a runtime
// directory of its own, so its own service.
//
// Programs run in real time. The tests wait only for the other processes, each wait
// bounded: programs answer within milliseconds, the bounds are for a machine under load.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../../driver/motion_ioctl.h"
#include "DrevMotion32.h"
#include "kernel/devio.h"
#include "machine/client.h"
#include "machine/place.h"
#include "win32/sync.h"
#include "test_paths.h"

extern char** environ;

namespace machineprocess {
namespace {

namespace io = plat::kernel::io;
using namespace std::chrono_literals;

constexpr auto kBound = 20s;  // for one other process to answer, on a loaded machine

// A program run by the test: its standard output read line by line, its standard input
// written line by line, its end awaited.
class Program {
public:
    Program(const std::vector<std::string>& args, const std::vector<std::string>& env) {
        int out[2], in[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        std::vector<char*> argv, envp;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(in[0]);
        out_ = out[0];
        in_ = in[1];
    }
    ~Program() {
        EndInput();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
        if (out_ >= 0) ::close(out_);
    }

    // A line on its standard input.
    void Say(const std::string& line) {
        const std::string text = line + "\n";
        EXPECT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void EndInput() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The next line of its output; nothing when it ended or the bound passed.
    std::optional<std::string> Line(std::chrono::milliseconds bound = kBound) {
        const auto until = std::chrono::steady_clock::now() + bound;
        for (;;) {
            auto eol = buffer_.find('\n');
            if (eol != std::string::npos) {
                std::string line = buffer_.substr(0, eol);
                buffer_.erase(0, eol + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[256];
            ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Its exit status; -1 when it had to be killed at the bound.
    int Wait(std::chrono::milliseconds bound = kBound) {
        if (pid_ <= 0) return -1;
        const auto until = std::chrono::steady_clock::now() + bound;
        int status = 0;
        for (;;) {
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) break;
            if (std::chrono::steady_clock::now() > until) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                pid_ = -1;
                return -1;
            }
            std::this_thread::sleep_for(2ms);
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    void Kill() {
        if (pid_ > 0) ::kill(pid_, SIGKILL);
    }

private:
    pid_t pid_ = -1;
    int out_ = -1, in_ = -1;
    std::string buffer_;
};

// True once the process has ended: no longer there, or a zombie that its new parent (the
// service is nobody's child) has not reaped yet.
bool Gone(pid_t pid) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto paren = text.rfind(')');
    return paren == std::string::npos || (paren + 2 < text.size() && text[paren + 2] == 'Z');
}

// Waits until `ready` holds, at most the bound.
bool Eventually(const std::function<bool()>& ready, std::chrono::milliseconds bound = kBound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class MachineProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> n{0};
        home_ = testing::TempDir() + "/machine-programs-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
        std::filesystem::remove_all(home_);
        std::filesystem::create_directories(home_ + "/data");
        runtime_ = home_ + "/run";
        // The programs' environment: this one's, with a runtime and data directory of the
        // test's own, the registry in memory and the machine in the service.
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("QV_MACHINE_HOST=", 0) == 0 || v.rfind("QV_RUNTIME_DIR=", 0) == 0 ||
                v.rfind("QV_DATA_DIR=", 0) == 0 || v.rfind("QV_REGISTRY=", 0) == 0)
                continue;
            env_.push_back(v);
        }
        env_.push_back("QV_RUNTIME_DIR=" + runtime_);
        env_.push_back("QV_DATA_DIR=" + home_ + "/data");
        env_.push_back("QV_REGISTRY=memory");
        // Named objects of this process are shared with the programs'.
        const char* old = std::getenv("QV_RUNTIME_DIR");
        if (old) old_runtime_ = old;
        ::setenv("QV_RUNTIME_DIR", runtime_.c_str(), 1);
    }

    void TearDown() override {
        clients_.clear();
        EndService();
        if (old_runtime_.empty()) ::unsetenv("QV_RUNTIME_DIR");
        else ::setenv("QV_RUNTIME_DIR", old_runtime_.c_str(), 1);
        std::filesystem::remove_all(home_);
    }

    std::unique_ptr<Program> Run(const std::vector<std::string>& args, const char* program = kMachineProgram) {
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        auto p = std::make_unique<Program>(all, env_);
        EXPECT_TRUE(p->started());
        return p;
    }

    // Runs a program to its end: its output's lines, and its exit status.
    std::pair<std::vector<std::string>, int> RunToEnd(const std::vector<std::string>& args) {
        auto p = Run(args);
        p->EndInput();
        std::vector<std::string> lines;
        while (auto line = p->Line()) lines.push_back(*line);
        return {lines, p->Wait()};
    }

    std::optional<plat::machine::Message> Status() { return plat::machine::query_service(runtime_); }

    // The test's own program of the service: a client in this process.
    plat::machine::ServiceClient& Client() {
        plat::machine::ClientOptions o;
        o.directory = runtime_;
        o.start = false;
        o.mirror_registry = false;
        clients_.push_back(std::make_unique<plat::machine::ServiceClient>(o));
        return *clients_.back();
    }

    // Ends the test's service, if one runs, as a user's signal does, and waits until it
    // has gone; its log must then be empty.
    void EndService() {
        auto s = Status();
        if (!s) return;
        const pid_t pid = static_cast<pid_t>(s->pid);
        ::kill(pid, SIGTERM);
        EXPECT_TRUE(Eventually([&] { return Gone(pid); })) << "the service ends at its signal";
        std::ifstream log(runtime_ + "/machine.log");
        std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "") << "the service's log";
    }

    std::string home_, runtime_, old_runtime_;
    std::vector<std::string> env_;
    std::vector<std::unique_ptr<plat::machine::ServiceClient>> clients_;
};

// An interrupt wait of the board driver, held until an interrupt or a cancel.
struct Wait {
    std::uint8_t request[6] = {0xFF, 0, 0, 0, 0, 0};
    std::uint8_t out[2] = {};
};

bool Documented(std::int32_t code) {
    char text[256];
    std::uint32_t size = sizeof text;
    return code < 0 && drev_get_error_description(DESCRIPTION_ERROR, code, 0, 0, text, &size) == 0;
}

TEST_F(MachineProcesses, ProgramsStartingAtOnceAgreeOnOneServiceAndShareItsBoard) {
    std::vector<std::unique_ptr<Program>> programs;
    for (int i = 0; i < 4; ++i) programs.push_back(Run({"service"}));
    std::string first;
    for (auto& p : programs) {
        auto line = p->Line();
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(line->rfind("service ", 0), 0u) << *line;
        if (first.empty()) first = *line;
        EXPECT_EQ(*line, first) << "one service for every program";
        EXPECT_EQ(p->Wait(), 0);
    }
    struct stat st {};
    ASSERT_EQ(::stat(runtime_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(plat::machine::socket_path(runtime_).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // One program's move is where the next program finds the axis.
    EXPECT_EQ(RunToEnd({"clear"}).second, 0);
    auto moved = RunToEnd({"move", "1", "20000"});
    EXPECT_EQ(moved.second, 0) << ::testing::PrintToString(moved.first);
    auto read = RunToEnd({"read", "1"});
    ASSERT_EQ(read.first.size(), 1u);
    EXPECT_EQ(read.first[0], "read 0 20000");
}

// A user whose XDG_RUNTIME_DIR names a folder that is not there yet: the first program makes
// it (private, as the folder in it) and starts the service there, and the board answers.
TEST_F(MachineProcesses, AMissingXdgRuntimeDirectoryIsMadePrivateAndHoldsTheService) {
    const std::string xdg = home_ + "/xdg-runtime";
    runtime_ = xdg + "/quorvane";
    std::erase_if(env_, [](const std::string& v) {
        return v.rfind("QV_RUNTIME_DIR=", 0) == 0 || v.rfind("XDG_RUNTIME_DIR=", 0) == 0;
    });
    env_.push_back("XDG_RUNTIME_DIR=" + xdg);
    ::setenv("QV_RUNTIME_DIR", runtime_.c_str(), 1);
    auto started = RunToEnd({"service"});
    ASSERT_EQ(started.second, 0) << ::testing::PrintToString(started.first);
    ASSERT_EQ(started.first.size(), 1u);
    EXPECT_EQ(started.first[0].rfind("service ", 0), 0u) << started.first[0];
    for (const std::string& dir : {xdg, runtime_}) {
        struct stat st {};
        ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    }
    EXPECT_TRUE(Status().has_value()) << "the service listens in the folder made";
    EXPECT_EQ(RunToEnd({"clear"}).second, 0);
    auto read = RunToEnd({"read", "1"});
    ASSERT_EQ(read.first.size(), 1u);
    EXPECT_EQ(read.first[0], "read 0 0");
}

#ifdef MACHINE_HAS_EXPLORER
TEST_F(MachineProcesses, TheExplorerShowsAProgramsMoveAndAProgramSeesTheExplorersMove) {
    auto program = Run({"session"});
    program->Say("init");
    ASSERT_EQ(program->Line(), "init 0");
    program->Say("move 1 20000");
    ASSERT_EQ(program->Line(), "moved 0");
    ASSERT_EQ(program->Line(), "read 0 20000");

    auto explorer = Run({}, kMachineExplorer);
    ASSERT_EQ(explorer->Line(), "ready");
    explorer->Say("wait 20000");
    EXPECT_EQ(explorer->Line(), "position 20000") << "Axis 1's Main page shows the program's move";
    explorer->Say("move 5000");
    EXPECT_EQ(explorer->Line(), "started 0x00000000");
    explorer->Say("wait 5000");
    EXPECT_EQ(explorer->Line(), "position 5000");

    program->Say("settle 1 5000");
    EXPECT_EQ(program->Line(), "read 0 5000") << "the program reads the move started from the explorer's page";
    explorer->EndInput();
    program->EndInput();
    EXPECT_EQ(explorer->Wait(), 0);
    EXPECT_EQ(program->Wait(), 0);
}
#endif

TEST_F(MachineProcesses, TwoProgramsMovingAxesOfOneBoardInterleaveWithoutALostOrMixedPacket) {
    EXPECT_EQ(RunToEnd({"clear"}).second, 0);
    auto one = Run({"interleave", "1", "400"});
    auto two = Run({"interleave", "2", "400"});
    auto last = [](Program& p) {
        std::string line;
        while (auto l = p.Line()) line = *l;
        return line;
    };
    EXPECT_EQ(last(*one), "interleaved 400 rounds, 0 wrong");
    EXPECT_EQ(last(*two), "interleaved 400 rounds, 0 wrong");
    EXPECT_EQ(one->Wait(), 0);
    EXPECT_EQ(two->Wait(), 0);
}

TEST_F(MachineProcesses, AProgramKilledInTheMiddleOfItsRequestsLeavesItsDevicesRequestsAndMutexToTheOthers) {
    auto holder = Run({"hold"});
    ASSERT_EQ(holder->Line(), "ready");
    auto s = Status();
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->sessions, 1u);
    EXPECT_GE(s->files, 2u);
    EXPECT_TRUE(Eventually([&] {
        auto now = Status();
        return now && now->requests == 2;
    })) << "both of its waits are in the driver";

    plat::machine::ServiceClient& mine = Client();
    io::File f = 0;
    ASSERT_EQ(mine.open(u"\\\\.\\QuoMtn1", GENERIC_READ | GENERIC_WRITE, &f), STATUS_SUCCESS);

    holder->Kill();
    EXPECT_EQ(holder->Wait(), 128 + SIGKILL);
    ASSERT_TRUE(Eventually([&] {
        auto now = Status();
        return now && now->sessions == 1 && now->files == 1 && now->requests == 0;
    })) << "its session ends: its devices closed, its waits cancelled";

    // Its named mutex is free, abandoned to the next owner.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "machine-test-held");
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(WaitForSingleObject(mutex, 5000), WAIT_ABANDONED);
    ReleaseMutex(mutex);
    CloseHandle(mutex);

    // The others go on: this program's own wait is now the first in the board's queue,
    // and another program reads the board.
    Wait w;
    std::atomic<bool> done{false};
    ASSERT_EQ(mine.control_async(f, quomotion::IOCTL_MOTION_WAIT_INTERRUPT, w.request, sizeof w.request, w.out,
                                 sizeof w.out, [&](io::Result) { done = true; }),
              STATUS_PENDING);
    EXPECT_EQ(mine.cancel(f), STATUS_SUCCESS);
    EXPECT_TRUE(Eventually([&] { return done.load(); }));
    EXPECT_EQ(RunToEnd({"read", "1"}).first, std::vector<std::string>{"read -70072 0"});
    EXPECT_EQ(mine.close(f), STATUS_SUCCESS);
}

TEST_F(MachineProcesses, TheServiceKilledAnswersEveryCallOfItsProgramsAndTheNextProgramFindsAFreshBoard) {
    EXPECT_EQ(RunToEnd({"clear"}).second, 0);
    auto poller = Run({"poll", "1"});
    ASSERT_EQ(poller->Line(), "polling");
    ASSERT_EQ(poller->Line(), "code 0");

    // This program holds a wait of its own on a thread and another overlapped.
    plat::machine::ServiceClient& mine = Client();
    io::File f = 0;
    ASSERT_EQ(mine.open(u"\\\\.\\QuoMtn1", GENERIC_READ | GENERIC_WRITE, &f), STATUS_SUCCESS);
    Wait first, second;
    auto blocked = std::async(std::launch::async, [&] {
        return mine.control(f, quomotion::IOCTL_MOTION_WAIT_INTERRUPT, second.request, sizeof second.request,
                            second.out, sizeof second.out);
    });
    std::atomic<bool> done{false};
    io::Result overlapped{};
    ASSERT_EQ(mine.control_async(f, quomotion::IOCTL_MOTION_WAIT_INTERRUPT, first.request, sizeof first.request,
                                 first.out, sizeof first.out,
                                 [&](io::Result r) {
                                     overlapped = r;
                                     done = true;
                                 }),
              STATUS_PENDING);
    ASSERT_TRUE(Eventually([&] {
        auto now = Status();
        return now && now->requests >= 2;
    }));

    const pid_t service = static_cast<pid_t>(Status()->pid);
    ::kill(service, SIGKILL);
    ASSERT_EQ(blocked.wait_for(kBound), std::future_status::ready) << "a call in progress answers";
    EXPECT_EQ(blocked.get().status, STATUS_NO_SUCH_DEVICE);
    ASSERT_TRUE(Eventually([&] { return done.load(); }));
    EXPECT_EQ(overlapped.status, STATUS_NO_SUCH_DEVICE);
    std::uint8_t out[2];
    EXPECT_EQ(mine.control(f, quomotion::IOCTL_MOTION_READ_CSR, first.request, 6, out, 2).status,
              STATUS_NO_SUCH_DEVICE);

    // The library's program answers its documented codes, read after read, and ends.
    std::vector<std::int32_t> codes;
    while (auto line = poller->Line()) {
        ASSERT_EQ(line->rfind("code ", 0), 0u) << *line;
        codes.push_back(std::atoi(line->c_str() + 5));
    }
    EXPECT_EQ(poller->Wait(), 0) << "it saw its reads fail, and ended";
    EXPECT_EQ(codes, (std::vector<std::int32_t>{-70038, -70005})) << "the call in progress, then every later one";
    for (std::int32_t c : codes) EXPECT_TRUE(Documented(c)) << c;

    // The next program starts a fresh service: the board is back in its power-up state.
    EXPECT_TRUE(Eventually([&] { return Gone(service); }));
    EXPECT_EQ(RunToEnd({"read", "1"}).first, std::vector<std::string>{"read -70072 0"});
    auto fresh = Status();
    ASSERT_TRUE(fresh.has_value());
    EXPECT_NE(static_cast<pid_t>(fresh->pid), service);
}

// A service whose runtime directory is removed (a logout clears it, a tidying tool clears
// temporary folders) ends within 5 s, its programs answered as when it is killed, and the
// next program starts a fresh one in the directory made again.
TEST_F(MachineProcesses, AServiceWhoseRuntimeDirectoryIsRemovedEndsAndItsProgramsAreAnsweredAsWhenItIsKilled) {
    EXPECT_EQ(RunToEnd({"clear"}).second, 0);
    auto poller = Run({"poll", "1"});
    ASSERT_EQ(poller->Line(), "polling");
    ASSERT_EQ(poller->Line(), "code 0");
    auto s = Status();
    ASSERT_TRUE(s.has_value());
    const pid_t service = static_cast<pid_t>(s->pid);

    std::filesystem::remove_all(runtime_);
    EXPECT_TRUE(Eventually([&] { return Gone(service); }, 5s)) << "it ended within 5 s";
    std::vector<std::int32_t> codes;
    while (auto line = poller->Line()) {
        ASSERT_EQ(line->rfind("code ", 0), 0u) << *line;
        codes.push_back(std::atoi(line->c_str() + 5));
    }
    EXPECT_EQ(poller->Wait(), 0) << "it saw its reads fail, and ended";
    EXPECT_EQ(codes, (std::vector<std::int32_t>{-70038, -70005})) << "the call in progress, then every later one";

    EXPECT_EQ(RunToEnd({"read", "1"}).first, std::vector<std::string>{"read -70072 0"});
    auto fresh = Status();
    ASSERT_TRUE(fresh.has_value());
    EXPECT_NE(static_cast<pid_t>(fresh->pid), service);
}

// Whatever state the board was in (taken out of its power-up state or not), once the
// service is killed the library's program answers -70038 for the call that finds it gone,
// then -70005 for every later one: never the board's last answer.
TEST_F(MachineProcesses, TheServiceKilledAnswersTheDocumentedCodesWhateverTheBoardsState) {
    struct Case {
        const char* state;
        bool cleared;
        const char* first;
    };
    const Case cases[] = {{"in its power-up state", false, "read -70072 0"}, {"cleared", true, "read 0 0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        if (c.cleared) {
            ASSERT_EQ(RunToEnd({"clear"}).second, 0);
        }
        auto program = Run({"session"});
        program->Say("read 1");
        ASSERT_EQ(program->Line(), c.first);
        auto s = Status();
        ASSERT_TRUE(s.has_value());
        const pid_t service = static_cast<pid_t>(s->pid);
        ::kill(service, SIGKILL);
        ASSERT_TRUE(Eventually([&] { return Gone(service); }));
        for (const char* expected : {"read -70038 0", "read -70005 0", "read -70005 0"}) {
            program->Say("read 1");
            EXPECT_EQ(program->Line(), expected);
        }
        program->EndInput();
        EXPECT_EQ(program->Wait(), 1) << "its reads failed";
    }
}

// The sanitizers' allocators keep freed memory in quarantine: under them the service's
// resident size says nothing of what it gives back.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAllocatorGivesBack = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kAllocatorGivesBack = false;
#else
constexpr bool kAllocatorGivesBack = true;
#endif
#else
constexpr bool kAllocatorGivesBack = true;
#endif

// The resident size of a process, in bytes.
std::uint64_t ResidentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    return 0;
}

// A program that queues requests holding large buffers gets as far as the service's bound
// and then a clear refusal (ERROR_NO_SYSTEM_RESOURCES); when it ends, the service gives
// the memory back to the system.
TEST_F(MachineProcesses, AProgramQueueingLargeRequestsIsRefusedPastTheBoundAndTheMemoryComesBack) {
    EXPECT_EQ(RunToEnd({"clear"}).second, 0);
    auto s = Status();
    ASSERT_TRUE(s.has_value());
    const pid_t service = static_cast<pid_t>(s->pid);
    auto keeper = Run({"session"});  // keeps the service while the flooding program comes and goes
    keeper->Say("read 1");
    ASSERT_EQ(keeper->Line(), "read 0 0");
    const std::uint64_t before = ResidentBytes(service);

    for (int round = 0; round < 3; ++round) {  // later rounds reuse what earlier ones gave back
        SCOPED_TRACE(round);
        const auto started = std::chrono::steady_clock::now();
        auto flood = Run({"flood", "200", std::to_string(1 << 20)});
        auto queued = flood->Line();
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(queued.has_value());
        int count = 0;
        unsigned long error = 0;
        ASSERT_EQ(std::sscanf(queued->c_str(), "queued %d %lu", &count, &error), 2) << *queued;
        EXPECT_EQ(error, 1450ul) << "ERROR_NO_SYSTEM_RESOURCES";
        EXPECT_GT(count, 16);
        EXPECT_LT(count, 32) << "64 MiB hold fewer than 32 buffered waits of 1 MiB (the service's copy and the driver's)";
        EXPECT_LT(took, std::chrono::seconds(5)) << "each queued at once";
        ASSERT_TRUE(Eventually([&] {
            auto now = Status();
            return now && now->requests == static_cast<std::uint32_t>(count);
        }));
        if (kAllocatorGivesBack) {
            EXPECT_LT(ResidentBytes(service), before + (96u << 20)) << "within the bound";
        }

        flood->Kill();
        EXPECT_EQ(flood->Wait(), 128 + SIGKILL);
        EXPECT_TRUE(Eventually([&] {
            auto now = Status();
            return now && now->requests == 0 && now->sessions == 1;
        }));
        if (kAllocatorGivesBack) {
            EXPECT_TRUE(Eventually([&] { return ResidentBytes(service) < before + (8u << 20); }))
                << "given back: " << ResidentBytes(service) << " bytes resident, " << before << " before";
        }
    }
    keeper->EndInput();
    EXPECT_EQ(keeper->Wait(), 0);
}

// The service ends at its signal, and on its own once its last program has gone, whatever
// its programs left: a program killed with requests held in the driver, one killed in the
// middle of a message, a connection that never said hello.
TEST_F(MachineProcesses, TheServiceEndsAtItsSignalAndWhenItsLastProgramHasGoneWhateverAKilledProgramLeft) {
    for (const bool signalled : {false, true}) {
        SCOPED_TRACE(signalled ? "at its signal" : "once its last program has gone");
        std::filesystem::create_directories(runtime_);
        ::chmod(runtime_.c_str(), 0700);
        Program service({kMachineService, "--linger", "300"}, env_);
        ASSERT_TRUE(Eventually([&] { return Status().has_value(); }));
        // A program's session (it holds the service while the next program starts, however
        // long that takes), and later a channel of it that sent half a request.
        const std::string socket = plat::machine::socket_path(runtime_);
        plat::machine::Wire session(plat::machine::connect_socket(socket));
        plat::machine::Message hello;
        hello.kind = plat::machine::Kind::Hello;
        hello.version = plat::machine::kProtocolVersion;
        ASSERT_TRUE(session.send(hello));
        auto welcome = session.receive_within(10000);
        ASSERT_TRUE(welcome.has_value());
        auto holder = Run({"hold"});
        ASSERT_EQ(holder->Line(), "ready");
        plat::machine::Wire channel(plat::machine::connect_socket(socket));
        hello.role = plat::machine::Role::Channel;
        hello.session = welcome->session;
        ASSERT_TRUE(channel.send(hello));
        ASSERT_TRUE(channel.receive_within(10000).has_value());
        plat::machine::Message control;
        control.kind = plat::machine::Kind::Control;
        control.output_length = 64;
        std::vector<std::uint8_t> bytes;
        plat::machine::encode(control, bytes);
        bytes.resize(bytes.size() / 2);
        ASSERT_TRUE(channel.send_encoded(bytes));
        const int silent = plat::machine::connect_socket(socket);
        ASSERT_GE(silent, 0);

        // The programs go (the half-sent channel and the silent connection stay open).
        if (signalled) ::kill(service.pid(), SIGTERM);
        holder->Kill();
        EXPECT_EQ(holder->Wait(), 128 + SIGKILL);
        session.shut();
        EXPECT_EQ(service.Wait(), 0) << "it ended, and within the bound";
        EXPECT_FALSE(Status().has_value());
        ::close(silent);
    }
}

// A service whose data directory cannot be written (full or read-only; here its path runs
// through a file) serves the boards it has from memory and says why in its log: a program
// whose settings cannot be written there gets the store's documented -70019, one whose
// own data directory is fine uses the board. Once the directory can be written, the
// service writes its registry there when the next program comes.
TEST_F(MachineProcesses, AServiceWhoseRegistryCannotBeWrittenServesItsBoardsAndWritesItOnceItCan) {
    const std::string blocked = home_ + "/blocked";
    std::ofstream(blocked) << "a file where a directory would be";
    // The programs' registry is saved, as a user's is.
    auto with_data = [&](const std::string& data) {
        std::vector<std::string> env;
        for (const auto& v : env_)
            if (v.rfind("QV_REGISTRY=", 0) != 0 && v.rfind("QV_DATA_DIR=", 0) != 0) env.push_back(v);
        env.push_back("QV_DATA_DIR=" + data);
        return env;
    };
    Program first({kMachineProgram, "session"}, with_data(blocked + "/data"));
    first.Say("init");
    EXPECT_EQ(first.Line(), "init -70019") << "the settings cannot be written";
    Program other({kMachineProgram, "session"}, with_data(home_ + "/data"));
    other.Say("init");
    EXPECT_EQ(other.Line(), "init 0");
    other.Say("read 1");
    EXPECT_EQ(other.Line(), "read 0 0");
    const std::string log = runtime_ + "/machine.log";
    auto logged = [&] {
        std::ifstream in(log);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    EXPECT_NE(logged().find(blocked + "/data/registry.qvreg cannot be written (Not a directory)"), std::string::npos)
        << logged();

    std::filesystem::remove(blocked);
    Program later({kMachineProgram, "session"}, with_data(blocked + "/data"));
    later.Say("init");
    EXPECT_EQ(later.Line(), "init 0");
    EXPECT_TRUE(Eventually([&] { return logged().find("registry.qvreg is written again") != std::string::npos; }))
        << logged();
    std::ofstream(log, std::ios::trunc).flush();  // said; the service's end must say nothing more
}

// While the service holds as many connections as it takes, a call that needs one more
// fails alone with the library's -70027 (no driver access), its text documented, and the
// program's other calls go on: a thread of a program already served, and a program that
// starts then, whose session is refused. Once connections are free the next calls reach
// the board, in both programs.
TEST_F(MachineProcesses, AProgramRefusedAConnectionFailsThatCallAloneAndReachesTheBoardOnceOneIsFree) {
    auto served = Run({"session"});
    served->Say("init");
    ASSERT_EQ(served->Line(), "init 0");
    // This test's own connections take the rest, until the service refuses one.
    using plat::machine::Kind;
    std::vector<std::unique_ptr<plat::machine::Wire>> held;
    for (;;) {
        auto w = std::make_unique<plat::machine::Wire>(
            plat::machine::connect_socket(plat::machine::socket_path(runtime_)));
        plat::machine::Message hello;
        hello.kind = Kind::Hello;
        hello.version = plat::machine::kProtocolVersion;
        hello.role = plat::machine::Role::Query;
        // A connection the service refuses may be closed before the hello goes; the
        // refusal is read all the same.
        (void)w->send(hello);
        auto answer = w->receive_within(20000);
        ASSERT_TRUE(answer.has_value());
        if (answer->kind == Kind::Refused) break;
        held.push_back(std::move(w));
        ASSERT_LE(held.size(), 256u);
    }
    EXPECT_TRUE(Documented(-70027));

    served->Say("thread-read 1");
    EXPECT_EQ(served->Line(), "read -70027 0") << "a thread refused a connection";
    served->Say("read 1");
    EXPECT_EQ(served->Line(), "read 0 0") << "the program's other calls go on";
    auto starting = Run({"session"});
    starting->Say("read 1");
    EXPECT_EQ(starting->Line(), "read -70027 0") << "a program whose session is refused";

    held.clear();
    EXPECT_TRUE(Eventually([&] { return Status().has_value(); }));
    starting->Say("read 1");
    EXPECT_EQ(starting->Line(), "read 0 0");
    served->Say("thread-read 1");
    EXPECT_EQ(served->Line(), "read 0 0");
}

TEST_F(MachineProcesses, AForkedProcessHasNoMachineAndLeavesItsParentsConnectionsAlone) {
    EXPECT_EQ(RunToEnd({"clear"}).second, 0);
    auto forked = RunToEnd({"fork", "1"});
    EXPECT_EQ(forked.second, 0);
    ASSERT_EQ(forked.first.size(), 2u) << ::testing::PrintToString(forked.first);
    EXPECT_NE(forked.first[0], "child 0");
    EXPECT_TRUE(Documented(std::atoi(forked.first[0].c_str() + 6))) << forked.first[0];
    EXPECT_EQ(forked.first[1], "parent 0");
}

TEST_F(MachineProcesses, AServiceEndsShortlyAfterItsLastProgramHasGone) {
    std::filesystem::create_directories(runtime_);
    ::chmod(runtime_.c_str(), 0700);
    Program service({kMachineService, "--linger", "1000"}, env_);
    // This program holds it while another comes and goes, then leaves too.
    ASSERT_TRUE(Eventually([&] { return Status().has_value(); }));
    plat::machine::ServiceClient& mine = Client();
    ASSERT_TRUE(mine.connect());
    EXPECT_EQ(RunToEnd({"read", "1"}).second, 1) << "the board is in its power-up state";
    mine.disconnect();
    EXPECT_EQ(service.Wait(), 0) << "it ended on its own";
    EXPECT_FALSE(Status().has_value());
    std::ifstream log(runtime_ + "/machine.log");
    EXPECT_FALSE(log.good()) << "a service a user starts writes to its own standard error";
}

}  // namespace
}  // namespace machineprocess
