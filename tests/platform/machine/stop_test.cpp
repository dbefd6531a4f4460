// Looking for the service and stopping it: a service that takes no more connections is
// said to run and is not stopped; whatever holds the socket without answering (a process
// that accepts nothing, one whose queue of connections is full, a service that answers
// nothing, one stopped by a signal) is said as such, within the time asked, is not
// signalled, and no second service is started beside a silent one; a stop signals only
// the process that answers at the socket, and only while it still answers there.
//
// The processes that stand for a service here are children of the test that speak just
// enough of the protocol; they block SIGTERM, so that a signal sent to them stays pending
// where the test reads it.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "service_fixture.h"

namespace machinetest {
namespace {

using plat::machine::Kind;
using plat::machine::Message;
using Found = plat::machine::ServiceLook::Found;

std::vector<std::uint8_t> Encoded(const Message& m) {
    std::vector<std::uint8_t> bytes;
    plat::machine::encode(m, bytes);
    return bytes;
}

// True when SIGTERM waits, blocked, for the process `pid`.
bool TermPending(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    std::uint64_t pending = 0;
    while (std::getline(status, line))
        if (line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0)
            pending |= std::stoull(line.substr(7), nullptr, 16);
    return (pending & (1ull << (SIGTERM - 1))) != 0;
}

// The address of the service's socket in `dir` (the test's directories are short enough).
sockaddr_un SocketAddress(const std::string& dir) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = plat::machine::socket_path(dir);
    EXPECT_LT(path.size(), sizeof addr.sun_path) << path;
    std::memcpy(addr.sun_path, path.c_str(), std::min(path.size(), sizeof addr.sun_path - 1));
    return addr;
}

// A socket bound at the service's socket path in `dir`, not yet listening.
int BoundSocket(const std::string& dir) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un addr = SocketAddress(dir);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << addr.sun_path;
    return fd;
}

bool ReadExactly(int fd, std::uint8_t* into, std::size_t n) {
    while (n > 0) {
        const ssize_t got = ::read(fd, into, n);
        if (got <= 0) return false;
        into += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// A child process of the test, SIGTERM blocked, killed at the end.
class Child {
public:
    // Runs `body` in the child, which must use only calls safe after fork().
    template <class Body>
    explicit Child(Body body) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            sigset_t term;
            sigemptyset(&term);
            sigaddset(&term, SIGTERM);
            sigprocmask(SIG_BLOCK, &term, nullptr);
            body(ready[1]);
            _exit(0);
        }
        ::close(ready[1]);
        char c = 0;
        ready_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
    }
    ~Child() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

void SayReady(int fd) { (void)!::write(fd, "r", 1); }

class StopTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = PrivateDirectory("stop"); }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

// A service holding as many connections as it takes runs: --status says so, and a stop
// fails with the reason, leaving it serving; once a connection is free it answers.
TEST_F(StopTest, AServiceThatTakesNoMoreConnectionsIsSaidToRunAndIsNotStopped) {
    plat::machine::ServiceOptions options;
    options.directory = dir_;
    options.persist = true;
    options.max_connections = 2;
    plat::machine::Service service(options);
    std::string error;
    ASSERT_TRUE(service.listen(&error)) << error;
    std::thread runner([&] { service.run(); });
    std::vector<std::unique_ptr<plat::machine::Wire>> held;
    for (int i = 0; i < 2; ++i) {
        auto& w = held.emplace_back(std::make_unique<plat::machine::Wire>(
            plat::machine::connect_socket(plat::machine::socket_path(dir_))));
        Message hello;
        hello.kind = Kind::Hello;
        hello.version = plat::machine::kProtocolVersion;
        hello.role = plat::machine::Role::Query;
        ASSERT_TRUE(w->send(hello));
        auto welcome = w->receive_within(10000);
        ASSERT_TRUE(welcome && welcome->kind == Kind::Welcome);
    }

    const auto found = plat::machine::look_for_service(dir_);
    EXPECT_EQ(found.found, Found::Full);
    EXPECT_EQ(found.pid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(found.why, "takes no more connections: 2 are open");
    EXPECT_FALSE(plat::machine::query_service(dir_).has_value()) << "no account to give";
    std::string why;
    EXPECT_FALSE(plat::machine::stop_service(dir_, 2000, &why));
    EXPECT_EQ(why, "the machine service " + std::to_string(::getpid()) + " in " + dir_ +
                       " takes no more connections: 2 are open; it was not asked to stop");

    held.pop_back();
    EXPECT_TRUE(Eventually([&] { return plat::machine::look_for_service(dir_).found == Found::Running; }))
        << "it serves on";
    service.stop();
    runner.join();
}

// Whatever holds the socket without answering is said as what it is, once the time asked
// has passed, and is not signalled by a stop.
TEST_F(StopTest, WhatHoldsTheSocketWithoutAnsweringIsSaidAsSuchAndNotSignalled) {
    const std::string socket = plat::machine::socket_path(dir_);
    const std::string self = std::to_string(::getpid());
    {
        SCOPED_TRACE("a process that accepts nothing");
        const int fd = BoundSocket(dir_);
        ASSERT_EQ(::listen(fd, 8), 0);
        const auto started = std::chrono::steady_clock::now();
        const auto found = plat::machine::look_for_service(dir_, 300);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_EQ(found.found, Found::Silent);
        EXPECT_EQ(found.why, "a process that is no machine service " + self + " holds " + socket +
                                 " but answers nothing within 1 s");
        std::string why;
        EXPECT_FALSE(plat::machine::stop_service(dir_, 300, &why));
        EXPECT_EQ(why, found.why + "; it was not asked to stop");
        ::close(fd);
        ::unlink(socket.c_str());
    }
    {
        SCOPED_TRACE("a process whose queue of connections is full");
        const int fd = BoundSocket(dir_);
        ASSERT_EQ(::listen(fd, 0), 0);
        std::vector<int> queued;
        for (;;) {
            int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            const sockaddr_un addr = SocketAddress(dir_);
            if (::connect(c, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
                ASSERT_EQ(errno, EAGAIN);
                ::close(c);
                break;
            }
            queued.push_back(c);
            ASSERT_LT(queued.size(), 64u);
        }
        const auto started = std::chrono::steady_clock::now();
        const auto found = plat::machine::look_for_service(dir_, 300);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "no connect waits for room";
        EXPECT_EQ(found.found, Found::Silent);
        EXPECT_EQ(found.why, "a process that is no machine service holds " + socket +
                                 " but takes no connection: its queue of connections is full");
        for (int c : queued) ::close(c);
        ::close(fd);
        ::unlink(socket.c_str());
    }
    const std::string lock = plat::machine::life_lock_path(dir_);
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "a service stopped by a signal" : "a service that answers nothing");
        const int fd = BoundSocket(dir_);
        Child service([&](int ready) {
            const int life = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (life < 0 || ::flock(life, LOCK_EX) != 0 || ::listen(fd, 8) != 0) _exit(1);
            SayReady(ready);
            for (;;) ::pause();
        });
        ASSERT_TRUE(service.ready());
        ::close(fd);
        const std::string pid = std::to_string(service.pid());
        if (stopped) {
            ASSERT_EQ(::kill(service.pid(), SIGSTOP), 0);
            ASSERT_TRUE(Eventually([&] {
                std::ifstream stat("/proc/" + pid + "/stat");
                std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
                return text.find(") T ") != std::string::npos;
            }));
        }
        const auto found = plat::machine::look_for_service(dir_, 300);
        EXPECT_EQ(found.found, Found::Silent);
        EXPECT_EQ(found.why, "the machine service " + pid + " holds " + socket +
                                 (stopped ? " but is stopped: it answers nothing until it is continued (kill -CONT " +
                                                pid + ")"
                                          : " but answers nothing within 1 s"));
        std::string why;
        EXPECT_FALSE(plat::machine::stop_service(dir_, 300, &why));
        EXPECT_EQ(why, found.why + "; it was not asked to stop");
        EXPECT_FALSE(TermPending(service.pid()));

        // A program that would start a service there says so, and starts none beside it.
        plat::machine::ClientOptions o;
        o.directory = dir_;
        o.timeout_ms = 300;
        ServiceClient program(o);
        EXPECT_FALSE(program.connect());
        EXPECT_EQ(program.problem(), "the machine service cannot be reached: " + found.why);
        EXPECT_FALSE(std::filesystem::exists(dir_ + "/machine.log")) << "a service was started";
        ::unlink(socket.c_str());
    }
}

// A stand-in for a service at the socket in `dir`: it welcomes one query connection and
// answers its first `answers` status questions with `report` (its own process id written
// in when the report's is 0), then, asked once more, becomes another program (sleep) with
// the same process id.
void StandIn(int fd, int ready, int answers, const std::vector<std::uint8_t>& welcome,
             std::vector<std::uint8_t>& report) {
    if (::listen(fd, 8) != 0) _exit(1);
    SayReady(ready);
    const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    std::uint8_t hello[plat::machine::kHeaderBytes + 20], status[plat::machine::kHeaderBytes];
    if (c < 0 || !ReadExactly(c, hello, sizeof hello) || ::write(c, welcome.data(), welcome.size()) < 0) _exit(1);
    std::uint32_t pid = 0;
    std::memcpy(&pid, report.data() + plat::machine::kHeaderBytes, 4);
    if (pid == 0) {
        pid = static_cast<std::uint32_t>(::getpid());
        std::memcpy(report.data() + plat::machine::kHeaderBytes, &pid, 4);
    }
    for (int asked = 0; ReadExactly(c, status, sizeof status); ++asked) {
        if (asked == answers) {
            char sleep[] = "/bin/sleep", seconds[] = "60";
            char* argv[] = {sleep, seconds, nullptr};
            ::execv(sleep, argv);
            _exit(127);
        }
        if (::write(c, report.data(), report.size()) < 0) _exit(1);
    }
    for (;;) ::pause();
}

// A stop signals the process that answers at the socket while it still answers there;
// never a process whose id the answer gave but that is not at the socket, nor the process
// that answered once it has become another program.
TEST_F(StopTest, AStopSignalsOnlyTheProcessThatAnswersAtTheSocketWhileItStillAnswersThere) {
    Message welcome;
    welcome.kind = Kind::Welcome;
    Child bystander([](int ready) {
        SayReady(ready);
        for (;;) ::pause();
    });
    ASSERT_TRUE(bystander.ready());
    struct Case {
        const char* what;
        int answers;
        pid_t reported;  // 0: its own
        bool stopped;
        bool signalled;  // the process at the socket
    };
    const Case cases[] = {
        {"a service that answers", 1000, 0, true, true},
        {"a process that answers with a bystander's id", 1000, bystander.pid(), false, false},
        {"a service that becomes another program after its answer", 1, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Message report;
        report.kind = Kind::Report;
        report.pid = static_cast<std::uint32_t>(c.reported);
        std::vector<std::uint8_t> welcomed = Encoded(welcome), reported = Encoded(report);
        const int fd = BoundSocket(dir_);
        Child stand_in([&](int ready) { StandIn(fd, ready, c.answers, welcomed, reported); });
        ASSERT_TRUE(stand_in.ready());
        ::close(fd);
        std::string why;
        EXPECT_EQ(plat::machine::stop_service(dir_, 2000, &why), c.stopped) << why;
        if (!c.stopped) {
            const std::string pid = std::to_string(stand_in.pid());
            EXPECT_EQ(why, "the process " + pid + " at " + plat::machine::socket_path(dir_) + " answered as process " +
                               std::to_string(c.reported) + "; nothing was signalled");
        }
        EXPECT_EQ(TermPending(stand_in.pid()), c.signalled);
        EXPECT_FALSE(TermPending(bystander.pid()));
        ::unlink(plat::machine::socket_path(dir_).c_str());
    }
}

}  // namespace
}  // namespace machinetest
