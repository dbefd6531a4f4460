// Programs' device calls through the machine service, in this process: the buffers and
// statuses of waiting and overlapped requests, cancelling by the issuing thread, the end
// of a thread or of a program, the service gone, messages that are no message, another
// user, a channel of another program, programs served beside one whose request pends or
// holds the thread that took it, the bounds on connections, on the memory requests hold
// and on the wait for a hello, the published registry values, the Win32 device calls
// over the service, and its end once its runtime directory or socket has gone.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>

#include "kernel/devio.h"
#include "machine/front.h"
#include "service_fixture.h"
#include "win32/registry.h"
#include "win32/sync.h"

namespace machinetest {
namespace {

using kt::kEcho;
using kt::kHold;
using kt::kWaitInterrupt;
using kt::kWriteOnly;
using kt::TestBoard;

// The device of the board the tests interrupt (the last one the machine made).
constexpr const char16_t* kInterrupted = u"\\\\.\\KtDev2";

// Collects the completion of an overlapped request made through a client; it outlives a
// test that fails before the completion comes.
struct CompletionState {
    std::atomic<bool> done{false};
    io::Result result;
};
struct Completion {
    std::shared_ptr<CompletionState> state = std::make_shared<CompletionState>();
    std::atomic<bool>& done = state->done;
    io::Result& result = state->result;
    std::function<void(io::Result)> callback() {
        return [s = state](io::Result r) {
            s->result = r;
            s->done.store(true);
        };
    }
};

TEST_P(ServiceTest, WaitingRequestsReachTheDriverWithTheirBuffersAndAnswerItsStatuses) {
    ServiceClient& c = NewClient();
    io::File f = OpenThrough(c);
    ULONG in[2] = {6, 0};
    UCHAR out[4] = {};
    io::Result r = c.control(f, kEcho, in, sizeof in, out, sizeof out);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.information, 4u) << "the bytes returned, never more than the output";
    for (UCHAR b : out) EXPECT_EQ(b, 0xAB);
    EXPECT_EQ(c.control(f, CTL_CODE(kt::kDeviceType, 0x9FF, METHOD_BUFFERED, FILE_ANY_ACCESS), nullptr, 0, nullptr, 0)
                  .status,
              STATUS_NOT_IMPLEMENTED);

    io::File none = 0;
    EXPECT_EQ(c.open(u"\\\\.\\KtDev9", GENERIC_READ, &none), STATUS_OBJECT_NAME_NOT_FOUND);
    io::File read_only = 0;
    ASSERT_EQ(c.open(u"\\\\.\\KtDev2", GENERIC_READ, &read_only), STATUS_SUCCESS);
    EXPECT_EQ(c.control(read_only, kWriteOnly, nullptr, 0, nullptr, 0).status, STATUS_ACCESS_DENIED);

    // A program reaches only its own devices: another's file number is no handle of its.
    ServiceClient& other = NewClient();
    EXPECT_EQ(other.control(f, kEcho, in, sizeof in, out, sizeof out).status, STATUS_INVALID_HANDLE);
    EXPECT_EQ(other.close(f), STATUS_INVALID_HANDLE);
    EXPECT_EQ(other.cancel(f), STATUS_INVALID_HANDLE);

    EXPECT_EQ(c.close(f), STATUS_SUCCESS);
    EXPECT_EQ(c.close(read_only), STATUS_SUCCESS);
    EXPECT_EQ(c.control(f, kEcho, in, sizeof in, out, sizeof out).status, STATUS_INVALID_HANDLE);
    EXPECT_EQ(Counts().files, 0u);
    EXPECT_EQ(plat::kernel::counters().files, 0);
    // Buffers larger than a message carries are refused before anything is sent.
    std::vector<UCHAR> huge(plat::machine::kMaxBuffer + 1);
    EXPECT_EQ(c.control(f, kEcho, huge.data(), static_cast<std::uint32_t>(huge.size()), nullptr, 0).status,
              STATUS_INVALID_PARAMETER);
}

TEST_P(ServiceTest, BuffersLargerThanALaneTravelWhole) {
    ServiceClient& c = NewClient();
    io::File f = OpenThrough(c);
    std::vector<UCHAR> in(3 * plat::machine::Lane::kSlotBytes, 0x11), out(2 * plat::machine::Lane::kSlotBytes, 0);
    const ULONG reported = static_cast<ULONG>(out.size());
    std::memcpy(in.data(), &reported, 4);
    io::Result r = c.control(f, kEcho, in.data(), static_cast<std::uint32_t>(in.size()), out.data(),
                             static_cast<std::uint32_t>(out.size()));
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.information, out.size());
    EXPECT_EQ(std::count(out.begin(), out.end(), 0xAB), static_cast<std::ptrdiff_t>(out.size()));
    // And a small one after it, through the lane again.
    ULONG small[2] = {4, 0}, word = 0;
    EXPECT_EQ(c.control(f, kEcho, small, sizeof small, &word, 4).status, STATUS_SUCCESS);
    EXPECT_EQ(word, 0xABABABABu);
    c.close(f);
}

TEST_P(ServiceTest, AnOverlappedRequestPendsAndItsCompletionBringsItsOutput) {
    ServiceClient& c = NewClient();
    io::File f = OpenThrough(c, kInterrupted);
    ULONG word = 0;
    Completion w;
    EXPECT_EQ(c.control_async(f, kWaitInterrupt, nullptr, 0, &word, sizeof word, w.callback()), STATUS_PENDING);
    ASSERT_TRUE(Eventually([&] { return Counts().requests == 1; }));
    EXPECT_FALSE(w.done.load());
    TestBoard::last->interrupt(0x21);
    ASSERT_TRUE(Eventually([&] { return w.done.load(); }));
    EXPECT_EQ(w.result.status, STATUS_SUCCESS);
    EXPECT_EQ(w.result.information, 4u);
    EXPECT_EQ(word, 0x21u);
    EXPECT_EQ(Counts().requests, 0u);

    // One that the driver completes at once answers at once, its completion run already.
    ULONG in[2] = {4, 0};
    Completion echo;
    EXPECT_EQ(c.control_async(f, kEcho, in, sizeof in, &word, sizeof word, echo.callback()), STATUS_SUCCESS);
    EXPECT_TRUE(echo.done.load());
    EXPECT_EQ(word, 0xABABABABu);
    c.close(f);
}

TEST_P(ServiceTest, CancelTakesTheRequestsOfTheCallingThreadOnly) {
    ServiceClient& c = NewClient();
    io::File f = OpenThrough(c);
    ULONG word = 0;
    Completion w;
    ASSERT_EQ(c.control_async(f, kWaitInterrupt, nullptr, 0, &word, sizeof word, w.callback()), STATUS_PENDING);
    std::thread([&] { EXPECT_EQ(c.cancel(f), STATUS_SUCCESS); }).join();
    EXPECT_EQ(Counts().requests, 1u) << "another thread's cancel leaves the request";
    EXPECT_FALSE(w.done.load());
    EXPECT_EQ(c.cancel(f), STATUS_SUCCESS);
    ASSERT_TRUE(Eventually([&] { return w.done.load(); }));
    EXPECT_EQ(w.result.status, STATUS_CANCELLED);
    c.close(f);
}

TEST_P(ServiceTest, AThreadThatEndsHasItsPendingRequestsCancelled) {
    ServiceClient& c = NewClient();
    io::File f = OpenThrough(c);
    ULONG word = 0;
    Completion w;
    std::thread([&] {
        EXPECT_EQ(c.control_async(f, kWaitInterrupt, nullptr, 0, &word, sizeof word, w.callback()), STATUS_PENDING);
    }).join();
    ASSERT_TRUE(Eventually([&] { return w.done.load(); }));
    EXPECT_EQ(w.result.status, STATUS_CANCELLED);
    EXPECT_EQ(Counts().requests, 0u);
    c.close(f);
}

TEST_P(ServiceTest, AProgramThatEndsHasItsDevicesClosedAndRequestsCancelledWhileOthersGoOn) {
    ServiceClient& gone = NewClient();
    io::File held = OpenThrough(gone);
    io::File waiting = OpenThrough(gone, u"\\\\.\\KtDev2");
    ULONG hold_input = 0, hold_word = 0, word = 0;
    // One thread waits in a held request, another request pends, both in the driver.
    io::Result blocked{};
    std::thread holder([&] { blocked = gone.control(held, kHold, &hold_input, 4, &hold_word, 4); });
    Completion w;
    ASSERT_EQ(gone.control_async(waiting, kWaitInterrupt, nullptr, 0, &word, sizeof word, w.callback()),
              STATUS_PENDING);
    ASSERT_TRUE(Eventually([&] { return Counts().requests == 2; }));

    ServiceClient& stays = NewClient();
    io::File mine = OpenThrough(stays, u"\\\\.\\KtDev2");
    EXPECT_EQ(Counts().sessions, 2u);
    EXPECT_EQ(Counts().files, 3u);

    // The program ends: its connections close as a killed process's do.
    gone.disconnect();
    holder.join();
    EXPECT_EQ(blocked.status, STATUS_NO_SUCH_DEVICE) << "its own pending call answers, it does not hang";
    ASSERT_TRUE(Eventually([&] { return Counts().sessions == 1 && Counts().requests == 0; }));
    EXPECT_EQ(Counts().files, 1u);
    EXPECT_TRUE(Eventually([&] { return plat::kernel::counters().files == 1; }))
        << "its devices are closed in the kernel layer too";
    EXPECT_EQ(kt::log.cleanups, 2);

    // The other program's interrupt wait is first in the board's queue now.
    Completion mine_wait;
    ULONG mine_word = 0;
    ASSERT_EQ(stays.control_async(mine, kWaitInterrupt, nullptr, 0, &mine_word, 4, mine_wait.callback()),
              STATUS_PENDING);
    ASSERT_TRUE(Eventually([&] { return Counts().requests == 1; }));
    TestBoard::last->interrupt(7);
    ASSERT_TRUE(Eventually([&] { return mine_wait.done.load(); }));
    EXPECT_EQ(mine_wait.result.status, STATUS_SUCCESS);
    EXPECT_EQ(mine_word, 7u);
    stays.close(mine);
}

TEST_P(ServiceTest, WithTheServiceGoneEveryPendingAndLaterCallAnswersAtOnce) {
    ServiceClient& c = NewClient();
    io::File held = OpenThrough(c);
    io::File f = OpenThrough(c, u"\\\\.\\KtDev2");
    ULONG hold_input = 0, hold_word = 0, word = 0;
    io::Result blocked{};
    std::thread holder([&] { blocked = c.control(held, kHold, &hold_input, 4, &hold_word, 4); });
    Completion w;
    ASSERT_EQ(c.control_async(f, kWaitInterrupt, nullptr, 0, &word, sizeof word, w.callback()), STATUS_PENDING);
    ASSERT_TRUE(Eventually([&] { return Counts().requests == 2; }));

    StopService();
    holder.join();
    EXPECT_EQ(blocked.status, STATUS_NO_SUCH_DEVICE);
    ASSERT_TRUE(Eventually([&] { return w.done.load(); }));
    EXPECT_EQ(w.result.status, STATUS_NO_SUCH_DEVICE);
    EXPECT_TRUE(c.lost());

    ULONG in[2] = {4, 0};
    EXPECT_EQ(c.control(f, kEcho, in, sizeof in, &word, 4).status, STATUS_NO_SUCH_DEVICE);
    Completion later;
    EXPECT_EQ(c.control_async(f, kEcho, in, sizeof in, &word, 4, later.callback()), STATUS_NO_SUCH_DEVICE);
    EXPECT_TRUE(later.done.load());
    io::File again = 0;
    EXPECT_EQ(c.open(u"\\\\.\\KtDev1", GENERIC_READ, &again), STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(c.cancel(f), STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(c.close(f), STATUS_NO_SUCH_DEVICE) << "a close says the service is gone, as every call does";
}

// A raw connection to the service, for bytes no client would send.
class RawConnection {
public:
    explicit RawConnection(const std::string& dir) : fd_(plat::machine::connect_socket(plat::machine::socket_path(dir))) {}
    ~RawConnection() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    void Send(const std::vector<std::uint8_t>& bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    void Send(const plat::machine::Message& m) {
        std::vector<std::uint8_t> bytes;
        plat::machine::encode(m, bytes);
        Send(bytes);
    }
    // Sends to a service that may have closed the connection already.
    void Offer(const plat::machine::Message& m) {
        std::vector<std::uint8_t> bytes;
        plat::machine::encode(m, bytes);
        (void)!::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // True when the service closed the connection (after any answers it sent first);
    // false when it still holds it open after the bound.
    bool Dropped(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        const auto until = std::chrono::steady_clock::now() + bound;
        std::uint8_t buffer[4096];
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) return false;
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0) return true;
            if (n < 0 && errno != EAGAIN && errno != EINTR) return errno == ECONNRESET;
        }
    }
    // The next message the service sends, within the bound.
    std::optional<plat::machine::Message> Receive() {
        plat::machine::Wire wire(::dup(fd_));
        return wire.receive_within(10000);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

plat::machine::Message Hello(plat::machine::Role role, std::uint64_t session = 0,
                             std::uint32_t version = plat::machine::kProtocolVersion) {
    plat::machine::Message m;
    m.kind = plat::machine::Kind::Hello;
    m.version = version;
    m.role = role;
    m.session = session;
    return m;
}

TEST_P(ServiceTest, AMessageThatIsNoMessageOrOutOfTurnDropsItsConnectionAndTheServiceGoesOn) {
    using plat::machine::Kind;
    using plat::machine::Role;
    ServiceClient& c = NewClient();
    io::File f = OpenThrough(c);
    plat::machine::Message open;
    open.kind = Kind::Open;
    open.path = u"\\\\.\\KtDev1";
    plat::machine::Message bad_control;
    bad_control.kind = Kind::Control;
    bad_control.file = f;
    bad_control.output_length = 4;
    bad_control.output = {1, 2, 3};  // contents that do not fit the output

    std::vector<std::uint8_t> oversized = {0, 0, 0, 0, 3, 0, 0, 0};
    const std::uint32_t too_long = plat::machine::kMaxBody + 1;
    std::memcpy(oversized.data(), &too_long, 4);

    struct Case {
        const char* what;
        std::function<void(RawConnection&)> send;
    };
    auto query = [&](RawConnection& r) { r.Send(Hello(Role::Query)); };
    const Case cases[] = {
        {"bytes that are no header", [](RawConnection& r) { r.Send(std::vector<std::uint8_t>(64, 0xEE)); }},
        {"a header announcing a body over the largest", [&](RawConnection& r) { r.Send(oversized); }},
        {"a request before the hello", [&](RawConnection& r) { r.Send(open); }},
        {"a hello of another protocol version", [&](RawConnection& r) { r.Send(Hello(Role::Session, 0, 99)); }},
        {"a channel of a session that does not exist", [&](RawConnection& r) { r.Send(Hello(Role::Channel, 999)); }},
        {"anything on a session connection",
         [&](RawConnection& r) {
             r.Send(Hello(Role::Session));
             r.Send(open);
         }},
        {"a device request on a query connection",
         [&](RawConnection& r) {
             query(r);
             r.Send(open);
         }},
        {"a control request whose output contents do not fit its output",
         [&](RawConnection& r) {
             query(r);
             r.Send(bad_control);
         }},
        {"a second hello",
         [&](RawConnection& r) {
             r.Send(Hello(Role::Query));
             r.Send(Hello(Role::Query));
         }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        RawConnection raw(dir_);
        ASSERT_TRUE(raw.ok());
        k.send(raw);
        EXPECT_TRUE(raw.Dropped());
        // The service goes on: the program's device still answers.
        ULONG in[2] = {4, 0}, out = 0;
        EXPECT_EQ(c.control(f, kEcho, in, sizeof in, &out, 4).status, STATUS_SUCCESS);
    }
    ASSERT_TRUE(Eventually([&] { return Counts().sessions == 1; }));
    c.close(f);
}

TEST_P(ServiceTest, BytesInALaneThatAreNoMessageCloseItAndTheServiceGoesOn) {
    using plat::machine::Lane;
    using plat::machine::Wire;
    ServiceClient& c = NewClient();
    io::File f = OpenThrough(c);
    Wire session(plat::machine::connect_socket(plat::machine::socket_path(dir_)));
    ASSERT_TRUE(session.send(Hello(plat::machine::Role::Session)));
    auto welcome = session.receive();
    ASSERT_TRUE(welcome.has_value());
    const std::vector<std::vector<std::uint8_t>> garbage = {std::vector<std::uint8_t>(40, 0xEE), {},
                                                            std::vector<std::uint8_t>(7, 0)};
    for (const auto& bytes : garbage) {
        Wire channel(plat::machine::connect_socket(plat::machine::socket_path(dir_)));
        auto hello = Hello(plat::machine::Role::Channel, welcome->session);
        hello.lane = 1;
        ASSERT_TRUE(channel.send(hello));
        int fd = -1;
        auto given = channel.receive(&fd);
        ASSERT_TRUE(given.has_value());
        ASSERT_EQ(given->lane, 1u);
        auto lane = Lane::map(fd);
        ASSERT_NE(lane, nullptr);
        lane->put(bytes);
        std::atomic<bool> stop{false};
        std::vector<std::uint8_t> out;
        EXPECT_EQ(lane->take(out, stop, [] { return true; }), Lane::Got::Closed);
        ULONG in[2] = {4, 0}, word = 0;
        EXPECT_EQ(c.control(f, kEcho, in, sizeof in, &word, 4).status, STATUS_SUCCESS);
    }
    c.close(f);
}

TEST_P(ServiceTest, AnotherUsersConnectionIsClosedUnread) {
    StopService();
    plat::machine::ServiceOptions options;
    options.user = ::geteuid() + 1;
    StartService(options);
    RawConnection raw(dir_);
    ASSERT_TRUE(raw.ok());
    raw.Offer(Hello(plat::machine::Role::Session));  // the service closes it as it comes
    EXPECT_TRUE(raw.Dropped());
    EXPECT_EQ(Counts().sessions, 0u);
    ServiceClient& c = NewClient();
    io::File f = 0;
    EXPECT_EQ(c.open(u"\\\\.\\KtDev1", GENERIC_READ, &f), STATUS_NO_SUCH_DEVICE);
    EXPECT_NE(c.problem().find("cannot be reached"), std::string::npos) << c.problem();
}

// A program's session is joined only by channels of that program: the service knows a
// channel's program by the process at the other end of its socket.
TEST_P(ServiceTest, AChannelJoinsOnlyASessionOfItsOwnProgram) {
    using plat::machine::Kind;
    using plat::machine::Role;
    RawConnection session(dir_);
    ASSERT_TRUE(session.ok());
    session.Send(Hello(Role::Session));
    auto welcome = session.Receive();
    ASSERT_TRUE(welcome.has_value());
    ASSERT_EQ(welcome->kind, Kind::Welcome);
    std::vector<std::uint8_t> hello;
    plat::machine::encode(Hello(Role::Channel, welcome->session), hello);
    const std::string path = plat::machine::socket_path(dir_);

    // Another process names the session: its connection is dropped unanswered.
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        const int fd = plat::machine::connect_socket(path);
        if (fd < 0 || ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(hello.size()))
            ::_exit(3);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) ::_exit(2);  // held open, unanswered
        std::uint8_t byte;
        ::_exit(::recv(fd, &byte, 1, 0) == 0 ? 0 : 1);  // 1: answered
    }
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: welcomed into another program's session; 2: held, unanswered";

    // The program's own channel is welcomed into it.
    RawConnection channel(dir_);
    channel.Send(hello);
    auto joined = channel.Receive();
    ASSERT_TRUE(joined.has_value());
    EXPECT_EQ(joined->kind, Kind::Welcome);
    EXPECT_EQ(joined->session, welcome->session);
}

// A buffered request's answer carries the bytes the driver returned, and only those are
// written: the caller's bytes past them stay as they were, as in the process.
TEST_P(ServiceTest, ABufferedAnswerWritesOnlyTheBytesReturned) {
    ServiceClient& c = NewClient();
    io::File f = OpenThrough(c);
    ULONG in[2] = {3, 0};
    UCHAR out[8];
    std::memset(out, 0x5A, sizeof out);
    io::Result r = c.control(f, kEcho, in, sizeof in, out, sizeof out);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.information, 3u);
    EXPECT_EQ(std::vector<UCHAR>(out, out + 8), (std::vector<UCHAR>{0xAB, 0xAB, 0xAB, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A}));
    // The same through the overlapped path.
    std::memset(out, 0x5A, sizeof out);
    Completion echo;
    EXPECT_EQ(c.control_async(f, kEcho, in, sizeof in, out, sizeof out, echo.callback()), STATUS_SUCCESS);
    EXPECT_EQ(std::vector<UCHAR>(out, out + 8), (std::vector<UCHAR>{0xAB, 0xAB, 0xAB, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A}));
    c.close(f);
}

// A waiting request that the driver does at once by fast I/O is done so through the service
// too, as in the program's own process; an overlapped one goes as a request object.
TEST_P(ServiceTest, AWaitingRequestTheDriverTakesByFastIoIsDoneSoAndAnOverlappedOneAsARequest) {
    ServiceClient& c = NewClient();
    io::File f = OpenThrough(c);
    const int fast_before = kt::log.fast_requests;
    ULONG in[2] = {3, 0};
    UCHAR out[8];
    std::memset(out, 0x5A, sizeof out);
    io::Result r = c.control(f, kt::kFastEcho, in, sizeof in, out, sizeof out);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.information, 3u);
    EXPECT_EQ(std::vector<UCHAR>(out, out + 8), (std::vector<UCHAR>{0xCD, 0xCD, 0xCD, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A}));
    EXPECT_EQ(kt::log.fast_requests, fast_before + 1);
    std::memset(out, 0x5A, sizeof out);
    Completion echo;
    EXPECT_EQ(c.control_async(f, kt::kFastEcho, in, sizeof in, out, sizeof out, echo.callback()), STATUS_SUCCESS);
    EXPECT_EQ(std::vector<UCHAR>(out, out + 8), (std::vector<UCHAR>{0xAB, 0xAB, 0xAB, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A}));
    EXPECT_EQ(kt::log.fast_requests, fast_before + 1);
    c.close(f);
}

// Programs calling through lanes are served by the service's one watcher here. Program B
// calls in a loop, keeping the watcher awake, when program A's waiting request pends: the
// thread that took it goes on serving, B's calls go on, and A's answer comes on its lane
// when B's own call completes A's request.
TEST_P(ServiceTest, AWaitingRequestThatPendsLeavesOtherProgramsCallsGoingAndAnswersWhenItCompletes) {
    StopService();
    plat::machine::ServiceOptions options;
    options.lane_watchers = 1;
    StartService(options);
    ServiceClient& a = NewClient();
    ServiceClient& b = NewClient();
    io::File fa = OpenThrough(a), fb = OpenThrough(b);
    std::atomic<int> b_calls{0};
    std::atomic<bool> a_held{false}, complete{false};
    kt::log.held = [&] { a_held = true; };
    io::Result completed{};
    std::thread b_thread([&] {
        ULONG in[2] = {4, 0}, word = 0;
        while (!complete.load())
            if (b.control(fb, kEcho, in, sizeof in, &word, 4).status == STATUS_SUCCESS) ++b_calls;
        completed = b.control(fb, kt::kCompleteHeld, nullptr, 0, nullptr, 0);
    });
    ASSERT_TRUE(Eventually([&] { return b_calls.load() > 100; }));

    std::atomic<bool> a_done{false};
    io::Result held{};
    ULONG ms = 0, out = 0;
    std::thread a_thread([&] {
        held = a.control(fa, kHold, &ms, sizeof ms, &out, sizeof out);
        a_done = true;
    });
    EXPECT_TRUE(Eventually([&] { return a_held.load(); }));
    const int before = b_calls.load();
    EXPECT_TRUE(Eventually([&] { return b_calls.load() > before + 100; })) << "B's calls go on";
    EXPECT_FALSE(a_done.load());
    complete = true;
    EXPECT_TRUE(Eventually([&] { return a_done.load(); }));
    b_thread.join();
    a_thread.join();
    EXPECT_EQ(completed.status, STATUS_SUCCESS);
    EXPECT_EQ(held.status, STATUS_SUCCESS);
    EXPECT_EQ(held.information, 4u);
    EXPECT_EQ(out, 0x600Du);
    EXPECT_TRUE(Eventually([&] { return Counts().requests == 0 && Counts().held_bytes == 0; }));
    kt::log.held = nullptr;
    a.close(fa);
    b.close(fb);
}

// The service's one watcher is held inside a driver's dispatch for program B: program A's
// call, which the watcher would have answered, is answered all the same, well before the
// second after which a channel's own thread looks at its lane unasked (A's wait wakes it).
TEST_P(ServiceTest, AProgramIsAnsweredWhileTheThreadWatchingTheLanesIsHeldInAnothersCall) {
    StopService();
    plat::machine::ServiceOptions options;
    options.lane_watchers = 1;
    StartService(options);
    ServiceClient& a = NewClient();
    ServiceClient& b = NewClient();
    io::File fa = OpenThrough(a), fb = OpenThrough(b);
    std::atomic<bool> in_dispatch{false}, release{false};
    kt::log.held = [&] {
        in_dispatch = true;
        Eventually([&] { return release.load(); });
    };
    io::Result held{};
    std::thread b_thread([&] {
        ULONG in[2] = {4, 0}, word = 0, ms = 0, out = 0;
        // Calls in a loop keep the watcher awake: it takes the held request too.
        for (int i = 0; i < 1000; ++i) b.control(fb, kEcho, in, sizeof in, &word, 4);
        held = b.control(fb, kHold, &ms, sizeof ms, &out, sizeof out);
    });
    ASSERT_TRUE(Eventually([&] { return in_dispatch.load(); }));
    std::atomic<bool> answered{false};
    std::thread a_thread([&] {
        ULONG in[2] = {4, 0}, word = 0;
        EXPECT_EQ(a.control(fa, kEcho, in, sizeof in, &word, 4).status, STATUS_SUCCESS);
        answered = true;
    });
    EXPECT_TRUE(Eventually([&] { return answered.load(); }, std::chrono::milliseconds(500))) << "A waits behind B's call";
    EXPECT_FALSE(release.load());
    release = true;
    a_thread.join();
    EXPECT_EQ(a.control(fa, kt::kCompleteHeld, nullptr, 0, nullptr, 0).status, STATUS_SUCCESS);
    b_thread.join();
    kt::log.held = nullptr;
    EXPECT_EQ(held.status, STATUS_SUCCESS);
    a.close(fa);
    b.close(fb);
}

// Programs that call at once, each in a loop, keep as many of the service's watchers
// watching as it may have: programs that start calling while one watcher serves them all
// (their calls wake no channel thread that would ask for another) bring up the second.
// Once the calls stop, the watchers stop watching.
TEST_P(ServiceTest, ProgramsCallingAtOnceBringUpTheWatchersTheServiceMayHaveWhichStopWithTheCalls) {
    if (!GetParam()) GTEST_SKIP() << "watchers look at lanes only";
    StopService();
    plat::machine::ServiceOptions options;
    options.lane_watchers = 2;
    StartService(options);
    std::vector<std::pair<ServiceClient*, io::File>> opened;
    for (int i = 0; i < 3; ++i) {
        ServiceClient& c = NewClient();
        opened.emplace_back(&c, OpenThrough(c));
    }
    ASSERT_TRUE(Eventually([&] { return Counts().watchers == 0; }));
    std::atomic<bool> stop{false};
    std::vector<std::thread> programs;
    for (const auto& program : opened) {
        programs.emplace_back([c = program.first, f = program.second, &stop] {
            ULONG in[2] = {4, 0}, word = 0;
            while (!stop.load()) EXPECT_EQ(c->control(f, kEcho, in, sizeof in, &word, 4).status, STATUS_SUCCESS);
            c->close(f);
        });
        if (programs.size() == 1) {
            EXPECT_TRUE(Eventually([&] { return Counts().watchers >= 1; }));
        }
    }
    EXPECT_TRUE(Eventually([&] { return Counts().watchers == 2; })) << Counts().watchers << " watching";
    stop = true;
    for (auto& t : programs) t.join();
    EXPECT_TRUE(Eventually([&] { return Counts().watchers == 0; })) << Counts().watchers << " watching";
}

// A program that closed a device while a wait on it pended, and then ended, has the wait
// cancelled and the device closed in the kernel layer too, whichever of its connections
// ends first: the session's end reaches the wait even while the channel stays.
TEST_P(ServiceTest, AProgramThatEndsAfterClosingADeviceWithAWaitPendingLeavesNothingOpen) {
    using plat::machine::Kind;
    using plat::machine::Message;
    using plat::machine::Role;
    for (bool channel_first : {true, false}) {
        SCOPED_TRACE(channel_first ? "the channel ends first" : "the session ends, the channel stays");
        auto session = std::make_unique<RawConnection>(dir_);
        session->Send(Hello(Role::Session));
        auto welcome = session->Receive();
        ASSERT_TRUE(welcome && welcome->kind == Kind::Welcome);
        auto channel = std::make_unique<RawConnection>(dir_);
        channel->Send(Hello(Role::Channel, welcome->session));
        ASSERT_TRUE(channel->Receive().has_value());
        auto ask = [&](const Message& m) {
            channel->Send(m);
            return channel->Receive();
        };
        Message open;
        open.kind = Kind::Open;
        open.access = GENERIC_READ | GENERIC_WRITE;
        open.path = kInterrupted;
        auto opened = ask(open);
        ASSERT_TRUE(opened && opened->kind == Kind::Opened && opened->status == STATUS_SUCCESS);
        Message wait;
        wait.kind = Kind::Control;
        wait.file = opened->file;
        wait.code = kWaitInterrupt;
        wait.request = 7;
        wait.output_length = 4;
        auto pending = ask(wait);
        ASSERT_TRUE(pending && pending->kind == Kind::Pending);
        Message close;
        close.kind = Kind::Close;
        close.file = opened->file;
        auto closed = ask(close);
        ASSERT_TRUE(closed && closed->kind == Kind::Answer);
        EXPECT_EQ(closed->status, STATUS_SUCCESS);
        EXPECT_EQ(Counts().files, 0u);
        EXPECT_EQ(Counts().requests, 1u);
        EXPECT_EQ(plat::kernel::counters().files, 1) << "the close waits for the wait";

        if (channel_first) channel.reset();
        session.reset();
        EXPECT_TRUE(Eventually([&] { return Counts().sessions == 0 && plat::kernel::counters().files == 0; }))
            << "files open in the kernel layer: " << plat::kernel::counters().files;
        channel.reset();
        ASSERT_TRUE(Eventually([&] { return Counts().connections == 0; }));
    }
    // The board's wait queue is empty: a new wait is the one the interrupt ends.
    ServiceClient& c = NewClient();
    io::File f = OpenThrough(c, kInterrupted);
    ULONG word = 0;
    Completion w;
    ASSERT_EQ(c.control_async(f, kWaitInterrupt, nullptr, 0, &word, sizeof word, w.callback()), STATUS_PENDING);
    TestBoard::last->interrupt(9);
    ASSERT_TRUE(Eventually([&] { return w.done.load(); }));
    EXPECT_EQ(w.result.status, STATUS_SUCCESS);
    EXPECT_EQ(word, 9u);
    c.close(f);
}

// The service's connections are bounded: one past the bound is told why and closed, and
// the call that needed it fails with STATUS_INSUFFICIENT_RESOURCES while the program's
// other calls go on; once a connection has gone, a new one is taken. The refusal holds
// none of the service's locks: the service answers meanwhile.
TEST_P(ServiceTest, AConnectionPastTheBoundIsRefusedWithItsReasonAndTheProgramGoesOn) {
    StopService();
    plat::machine::ServiceOptions options;
    options.max_connections = 3;
    std::mutex counter_m;
    std::thread counter;
    std::atomic<bool> counted{false}, answered_while_refusing{false}, refusing{false};
    options.refusing = [&] {
        if (refusing.exchange(true)) return;  // the first refusal
        {
            std::lock_guard<std::mutex> g(counter_m);
            counter = std::thread([&] {
                service_->counts();
                counted = true;
            });
        }
        answered_while_refusing = Eventually([&] { return counted.load(); }, std::chrono::milliseconds(2000));
    };
    StartService(options);
    ServiceClient& c = NewClient();
    io::File f = OpenThrough(c);  // its session and this thread's channel
    auto query = std::make_unique<RawConnection>(dir_);
    query->Send(Hello(plat::machine::Role::Query));
    ASSERT_TRUE(Eventually([&] { return Counts().connections == 3; }));

    RawConnection refused(dir_);
    ASSERT_TRUE(refused.ok());
    auto why = refused.Receive();
    ASSERT_TRUE(why.has_value());
    EXPECT_EQ(why->kind, plat::machine::Kind::Refused);
    EXPECT_NE(why->notice.find("no more connections"), std::string::npos) << why->notice;
    EXPECT_TRUE(refused.Dropped());
    std::thread counted_then;
    {
        std::lock_guard<std::mutex> g(counter_m);
        counted_then.swap(counter);
    }
    ASSERT_TRUE(counted_then.joinable());
    counted_then.join();
    EXPECT_TRUE(answered_while_refusing.load());

    ULONG in[2] = {4, 0}, word = 0;
    io::Result other{};
    std::thread([&] { other = c.control(f, kEcho, in, sizeof in, &word, 4); }).join();
    EXPECT_EQ(other.status, STATUS_INSUFFICIENT_RESOURCES) << "a thread that gets no connection";
    EXPECT_FALSE(c.lost());
    EXPECT_EQ(c.control(f, kEcho, in, sizeof in, &word, 4).status, STATUS_SUCCESS) << "the program goes on";
    ServiceClient& late = NewClient();
    io::File none = 0;
    EXPECT_EQ(late.open(u"\\\\.\\KtDev1", GENERIC_READ | GENERIC_WRITE, &none), STATUS_INSUFFICIENT_RESOURCES)
        << "a program whose session gets no connection";
    EXPECT_FALSE(late.lost());

    query.reset();
    ASSERT_TRUE(Eventually([&] { return Counts().connections == 2; }));
    std::thread([&] { other = c.control(f, kEcho, in, sizeof in, &word, 4); }).join();
    EXPECT_EQ(other.status, STATUS_SUCCESS);
    c.close(f);
    c.disconnect();
    ASSERT_TRUE(Eventually([&] { return Counts().connections == 0; }));
    late.close(OpenThrough(late));  // the refused program's next call is served
}

// What requests in progress hold is bounded: a request past the bound is refused with
// STATUS_INSUFFICIENT_RESOURCES, unissued, and what ended requests held counts no more.
TEST_P(ServiceTest, ARequestPastTheMemoryBoundIsRefusedAndEndedRequestsGiveTheirsBack) {
    StopService();
    plat::machine::ServiceOptions options;
    options.max_pending_bytes = 1u << 20;
    StartService(options);
    ServiceClient& c = NewClient();
    io::File f = OpenThrough(c, kInterrupted);
    // Each holds its output twice: the service's copy and the driver's buffer.
    constexpr std::uint32_t kOut = 128 * 1024;
    std::vector<std::vector<UCHAR>> outputs(5, std::vector<UCHAR>(kOut));
    std::vector<Completion> waits(5);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(c.control_async(f, kWaitInterrupt, nullptr, 0, outputs[i].data(), kOut, waits[i].callback()),
                  STATUS_PENDING)
            << i;
    ASSERT_TRUE(Eventually([&] { return Counts().requests == 3; }));
    const std::uint64_t held = Counts().held_bytes;
    EXPECT_GE(held, 6u * kOut);
    EXPECT_LT(held, 6u * kOut + 4096u);

    EXPECT_EQ(c.control_async(f, kWaitInterrupt, nullptr, 0, outputs[3].data(), kOut, waits[3].callback()),
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_TRUE(waits[3].done.load());
    EXPECT_EQ(waits[3].result.status, STATUS_INSUFFICIENT_RESOURCES);
    std::vector<UCHAR> big(2 * kOut);
    ULONG in[2] = {4, 0};
    EXPECT_EQ(c.control(f, kEcho, in, sizeof in, big.data(), static_cast<std::uint32_t>(big.size())).status,
              STATUS_INSUFFICIENT_RESOURCES)
        << "a waiting request counts as well";
    EXPECT_EQ(Counts().requests, 3u) << "the refused requests were not issued";
    EXPECT_FALSE(c.lost());

    EXPECT_EQ(c.cancel(f), STATUS_SUCCESS);
    ASSERT_TRUE(Eventually([&] { return waits[0].done && waits[1].done && waits[2].done; }));
    EXPECT_EQ(waits[0].result.status, STATUS_CANCELLED);
    ASSERT_TRUE(Eventually([&] { return Counts().held_bytes == 0; })) << "given back as the requests ended";
    EXPECT_EQ(c.control_async(f, kWaitInterrupt, nullptr, 0, outputs[4].data(), kOut, waits[4].callback()),
              STATUS_PENDING);
    EXPECT_EQ(c.control(f, kEcho, in, sizeof in, big.data(), static_cast<std::uint32_t>(big.size())).status,
              STATUS_SUCCESS);
    EXPECT_EQ(c.cancel(f), STATUS_SUCCESS);
    ASSERT_TRUE(Eventually([&] { return waits[4].done.load(); }));
    c.close(f);
    EXPECT_TRUE(Eventually([&] { return Counts().held_bytes == 0; }));
}

// The memory requests in progress may hold is 64 MiB to the byte: a request that takes
// what is left of it exactly is served, one that would take a byte more is refused.
TEST_P(ServiceTest, RequestsInProgressHoldUpTo64MiBToTheByte) {
    ServiceClient& c = NewClient();
    io::File waits_on = OpenThrough(c, kInterrupted), echoes = OpenThrough(c);
    constexpr std::uint64_t kBound = 64u << 20;
    // A pending wait holds its output twice (the service's copy and the driver's) and its record.
    constexpr std::uint32_t kOut = plat::machine::kMaxBuffer;
    constexpr std::uint64_t kWaitHolds = 2u * kOut + 512;
    constexpr int kWaits = static_cast<int>(kBound / kWaitHolds);
    std::vector<std::vector<UCHAR>> outputs(kWaits, std::vector<UCHAR>(kOut));
    std::vector<Completion> waits(kWaits);
    for (int i = 0; i < kWaits; ++i)
        ASSERT_EQ(c.control_async(waits_on, kWaitInterrupt, nullptr, 0, outputs[i].data(), kOut, waits[i].callback()),
                  STATUS_PENDING)
            << i;
    ASSERT_TRUE(Eventually([&] { return Counts().held_bytes == kWaits * kWaitHolds; }));
    const std::uint64_t left = kBound - kWaits * kWaitHolds;
    // A waiting echo holds its input, its output and the driver's copy of the larger.
    auto echo_holding = [&](std::uint64_t bytes) {
        const auto out = static_cast<std::uint32_t>((bytes - 8) / 2);
        std::vector<UCHAR> input(bytes - 2u * out, 0), output(out);
        const ULONG returned = 4;
        std::memcpy(input.data(), &returned, sizeof returned);
        return c.control(echoes, kEcho, input.data(), static_cast<std::uint32_t>(input.size()), output.data(), out)
            .status;
    };
    EXPECT_EQ(echo_holding(left + 1), STATUS_INSUFFICIENT_RESOURCES) << "a byte past the bound";
    EXPECT_EQ(echo_holding(left), STATUS_SUCCESS) << "the bound itself";

    EXPECT_EQ(c.cancel(waits_on), STATUS_SUCCESS);
    ASSERT_TRUE(Eventually([&] {
        return std::all_of(waits.begin(), waits.end(), [](const Completion& w) { return w.done.load(); });
    }));
    c.close(waits_on);
    c.close(echoes);
    EXPECT_TRUE(Eventually([&] { return Counts().held_bytes == 0; }));
}

// What the process may grow by while the service holds its 4 MiB: the service's buffers,
// this test's own messages and, under ThreadSanitizer, the shadow of the memory touched.
#if defined(__SANITIZE_THREAD__)
constexpr std::uint64_t kHeldAllowance = 48u << 20;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr std::uint64_t kHeldAllowance = 48u << 20;
#else
constexpr std::uint64_t kHeldAllowance = 24u << 20;
#endif
#else
constexpr std::uint64_t kHeldAllowance = 24u << 20;
#endif

// What the service holds of messages it is still receiving counts against its memory
// bound before it is held. Channels that each send a large request's header and all of
// its body but a byte hold no more than the bound between them: a request past it is read
// past unheld and, once whole, answered as refused, unissued. A kind only the service
// sends is refused at its header, and a connection that has said no hello holds a few
// bytes, whatever its header announces. The process's resident memory shows it.
TEST_P(ServiceTest, HalfReceivedMessagesHoldNoMoreThanTheMemoryBound) {
    using plat::machine::Kind;
    using plat::machine::Role;
    StopService();
    plat::machine::ServiceOptions options;
    options.max_pending_bytes = 4u << 20;
    StartService(options);
    ServiceClient& c = NewClient();
    io::File f = OpenThrough(c);
    const auto resident = [] {
        std::ifstream statm("/proc/self/statm");
        std::uint64_t size = 0, pages = 0;
        statm >> size >> pages;
        return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    };
    // A request with both buffers at their largest, on a file of none of the channels'.
    plat::machine::Message large;
    large.kind = Kind::Control;
    large.file = 0x1234;
    large.code = 3;  // its output travels both ways
    large.output_length = plat::machine::kMaxBuffer;
    large.input.resize(plat::machine::kMaxBuffer);
    large.output.resize(plat::machine::kMaxBuffer);
    std::vector<std::uint8_t> bytes;
    plat::machine::encode(large, bytes);
    const std::vector<std::uint8_t> all_but_last(bytes.begin(), bytes.end() - 1);
    const std::vector<std::uint8_t> last(bytes.end() - 1, bytes.end());
    // Headers alone, announcing large bodies: of a welcome, which only the service sends,
    // of a request and of a hello.
    auto header = [](Kind kind, std::uint32_t length) {
        std::vector<std::uint8_t> h(plat::machine::kHeaderBytes, 0);
        const auto k = static_cast<std::uint16_t>(kind);
        std::memcpy(h.data(), &length, 4);
        std::memcpy(h.data() + 4, &k, 2);
        return h;
    };
    const std::vector<std::uint8_t> headers[] = {header(Kind::Welcome, plat::machine::kMaxWelcomeBody),
                                                 header(Kind::Control, plat::machine::kMaxBody),
                                                 header(Kind::Hello, plat::machine::kMaxBody)};

    const std::uint64_t before = resident();
    RawConnection session(dir_);
    session.Send(Hello(Role::Session));
    auto welcome = session.Receive();
    ASSERT_TRUE(welcome && welcome->kind == Kind::Welcome);
    constexpr int kChannels = 16;
    std::vector<std::unique_ptr<RawConnection>> channels, welcomes, silent;
    for (int i = 0; i < kChannels; ++i) {
        auto& ch = channels.emplace_back(std::make_unique<RawConnection>(dir_));
        ch->Send(Hello(Role::Channel, welcome->session));
        ASSERT_TRUE(ch->Receive().has_value()) << i;
        ch->Send(all_but_last);
    }
    for (int i = 0; i < 16; ++i) {
        auto& ch = welcomes.emplace_back(std::make_unique<RawConnection>(dir_));
        ch->Send(Hello(Role::Channel, welcome->session));
        ASSERT_TRUE(ch->Receive().has_value()) << i;
        ch->Send(headers[0]);
        (void)!::send(ch->fd(), all_but_last.data(), plat::machine::kMaxWelcomeBody / 2, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    for (int i = 0; i < 48; ++i) {
        auto& ch = silent.emplace_back(std::make_unique<RawConnection>(dir_));
        ch->Send(headers[i % 3]);
    }
    EXPECT_LE(Counts().held_bytes, options.max_pending_bytes);
    const std::uint64_t during = resident();
    EXPECT_LT(during, before + kHeldAllowance) << "resident before: " << before << ", during: " << during;
    for (auto& ch : welcomes) EXPECT_TRUE(ch->Dropped(std::chrono::seconds(2))) << "refused at the header";
    for (auto& ch : silent) EXPECT_TRUE(ch->Dropped(std::chrono::seconds(2))) << "refused at the header";

    // The program's calls go on, one that needs more than is left refused, unissued; the
    // requests, whole, are answered.
    ULONG in[2] = {4, 0}, out = 0;
    std::vector<std::uint8_t> big(plat::machine::kMaxBuffer);
    std::memcpy(big.data(), in, sizeof in);
    EXPECT_EQ(c.control(f, kEcho, big.data(), plat::machine::kMaxBuffer, &out, 4).status,
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(c.control(f, kEcho, in, sizeof in, &out, 4).status, STATUS_SUCCESS);
    EXPECT_FALSE(c.lost());
    int refused = 0;
    for (auto& ch : channels) {
        ch->Send(last);
        auto answer = ch->Receive();
        ASSERT_TRUE(answer && answer->kind == Kind::Done);
        if (answer->status == STATUS_INSUFFICIENT_RESOURCES) ++refused;
        else EXPECT_EQ(answer->status, STATUS_INVALID_HANDLE);
    }
    EXPECT_GE(refused, kChannels - 2) << "the bound holds two such requests";
    channels.clear();
    EXPECT_TRUE(Eventually([&] { return Counts().held_bytes == 0; })) << "given back";
    EXPECT_EQ(c.control(f, kEcho, big.data(), plat::machine::kMaxBuffer, &out, 4).status, STATUS_SUCCESS);
    c.close(f);
}

// A connection that does not say hello in time is dropped, whole or in part, and keeps no
// service from its end.
TEST_P(ServiceTest, AConnectionThatSaysNoHelloInTimeIsDroppedAndKeepsNoServiceAlive) {
    StopService();
    plat::machine::ServiceOptions options;
    options.hello_ms = 100;
    StartService(options);
    RawConnection silent(dir_), halfway(dir_);
    std::vector<std::uint8_t> hello;
    plat::machine::encode(Hello(plat::machine::Role::Session), hello);
    hello.resize(5);
    halfway.Send(hello);
    EXPECT_TRUE(silent.Dropped());
    EXPECT_TRUE(halfway.Dropped());
    EXPECT_EQ(Counts().sessions, 0u);

    const std::string dir = PrivateDirectory("silent");
    plat::machine::ServiceOptions idle;
    idle.directory = dir;
    idle.linger_ms = 0;
    idle.hello_ms = 100;
    plat::machine::Service lingering(idle);
    std::string error;
    ASSERT_TRUE(lingering.listen(&error)) << error;
    RawConnection held(dir);
    ASSERT_TRUE(held.ok());
    auto ended = std::async(std::launch::async, [&] { lingering.run(); });
    EXPECT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "a connection that never says hello does not keep the service";
    std::filesystem::remove_all(dir);
}

// A service with no program left does not end while a connection has not said hello yet:
// the program connecting is served, and the service ends once it has gone.
TEST_P(ServiceTest, AServiceWithNoProgramLeftWaitsForTheHelloOfAConnectionBeforeItEnds) {
    const std::string dir = PrivateDirectory("connecting");
    plat::machine::ServiceOptions idle;
    idle.directory = dir;
    idle.linger_ms = 0;
    plat::machine::Service service(idle);
    std::string error;
    ASSERT_TRUE(service.listen(&error)) << error;
    auto connecting = std::make_unique<RawConnection>(dir);
    ASSERT_TRUE(connecting->ok());
    auto ended = std::async(std::launch::async, [&] { service.run(); });
    EXPECT_TRUE(Eventually([&] { return service.counts().connections == 1; }));
    EXPECT_EQ(ended.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "it ended under a program connecting";
    connecting->Send(Hello(plat::machine::Role::Session));
    auto welcome = connecting->Receive();
    ASSERT_TRUE(welcome.has_value());
    EXPECT_EQ(welcome->kind, plat::machine::Kind::Welcome);
    connecting.reset();
    EXPECT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    std::filesystem::remove_all(dir);
}

// A program that connects as the service's idle end begins, its socket still at its path,
// is served (the socket leaves its path before the service looks for connections
// arriving, and comes back for them); the service ends once the program has gone.
TEST_P(ServiceTest, AProgramConnectingAsTheIdleEndBeginsIsServedAndTheServiceEndsAfterIt) {
    const std::string dir = PrivateDirectory("ending");
    plat::machine::ServiceOptions idle;
    idle.directory = dir;
    idle.linger_ms = 0;
    std::unique_ptr<RawConnection> late;
    int endings = 0;
    idle.idle_ending = [&] {
        if (endings++ > 0) return;
        late = std::make_unique<RawConnection>(dir);
        late->Send(Hello(plat::machine::Role::Session));
    };
    plat::machine::Service service(idle);
    std::string error;
    ASSERT_TRUE(service.listen(&error)) << error;
    auto ended = std::async(std::launch::async, [&] { service.run(); });
    ASSERT_TRUE(Eventually([&] { return service.counts().sessions == 1; })) << "the program was served";
    auto welcome = late->Receive();
    ASSERT_TRUE(welcome.has_value());
    EXPECT_EQ(welcome->kind, plat::machine::Kind::Welcome);
    struct stat st {};
    EXPECT_EQ(::stat(plat::machine::socket_path(dir).c_str(), &st), 0) << "its socket is back at its path";
    late.reset();
    EXPECT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(::stat(plat::machine::socket_path(dir).c_str(), &st), 0) << "its socket is gone";
    EXPECT_NE(::stat((plat::machine::socket_path(dir) + ".ending").c_str(), &st), 0);
    std::filesystem::remove_all(dir);
}

TEST_P(ServiceTest, TheValuesTheMachinePublishedReplaceTheProgramsOwnUnderEachKeyListed) {
    StopService();
    plat::Registry& reg = plat::Registry::shared();
    const std::string published = "System\\CurrentControlSet\\Services\\KtMirror\\PlugInClass";
    const std::string untouched = "System\\CurrentControlSet\\Services\\KtMirror\\Parameters";
    ASSERT_EQ(reg.set("HKEY_LOCAL_MACHINE\\" + published, "BoardType1", plat::RegValue::dword(99)), ERROR_SUCCESS);
    ASSERT_EQ(reg.set("HKEY_LOCAL_MACHINE\\" + published, "BoardType7", plat::RegValue::dword(31)), ERROR_SUCCESS);
    ASSERT_EQ(reg.set("HKEY_LOCAL_MACHINE\\" + untouched, "Guard", plat::RegValue::dword(5)), ERROR_SUCCESS);
    auto snapshot = plat::machine::published_registry();
    bool listed = false;
    for (const auto& e : snapshot) listed |= e.key == published && e.name == "BoardType7";
    EXPECT_TRUE(listed) << "the service lists what is published in its own registry";

    plat::machine::ServiceOptions options;
    options.registry = {{published, "", 0xFFFFFFFFu, {}},
                        {published, "BoardType1", REG_DWORD, plat::RegValue::dword(28).data},
                        {published, "SymbolicLink1", REG_SZ, plat::RegValue::string("\\DosDevices\\QuoMtn1").data}};
    StartService(options);
    plat::machine::ClientOptions o;
    o.directory = dir_;
    o.start = false;
    o.lanes = GetParam();
    clients_.push_back(std::make_unique<ServiceClient>(o));
    ASSERT_TRUE(clients_.back()->connect());

    plat::RegValue v;
    ASSERT_EQ(reg.get("HKEY_LOCAL_MACHINE\\" + published, "BoardType1", v), ERROR_SUCCESS);
    EXPECT_EQ(v.as_dword(), 28u);
    ASSERT_EQ(reg.get("HKEY_LOCAL_MACHINE\\" + published, "SymbolicLink1", v), ERROR_SUCCESS);
    EXPECT_EQ(v.as_string(), "\\DosDevices\\QuoMtn1");
    EXPECT_EQ(reg.get("HKEY_LOCAL_MACHINE\\" + published, "BoardType7", v), ERROR_FILE_NOT_FOUND)
        << "a board the machine no longer has is gone from its key";
    ASSERT_EQ(reg.get("HKEY_LOCAL_MACHINE\\" + untouched, "Guard", v), ERROR_SUCCESS);
    EXPECT_EQ(v.as_dword(), 5u);
    plat::Registry::Key k;
    ASSERT_EQ(reg.open("HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services", k), ERROR_SUCCESS);
    reg.remove_key(k, "KtMirror\\PlugInClass");
    reg.remove_key(k, "KtMirror\\Parameters");
    reg.remove_key(k, "KtMirror");
}

TEST_P(ServiceTest, TheWin32DeviceCallsWorkOverTheService) {
    ServiceClient& c = NewClient();
    plat::machine::set_device_front(&c);
    HANDLE h = CreateFileA("\\\\.\\KtDev2", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    HANDLE plain = CreateFileA("\\\\.\\KtDev1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(CreateFileA("\\\\.\\KtDev9", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    plat::machine::set_device_front(nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_NE(plain, INVALID_HANDLE_VALUE);

    ULONG in[2] = {3, 0};
    UCHAR out[4] = {};
    DWORD got = 0;
    EXPECT_TRUE(DeviceIoControl(plain, kEcho, in, sizeof in, out, sizeof out, &got, nullptr));
    EXPECT_EQ(got, 3u);

    OVERLAPPED ov{};
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ULONG word = 0;
    EXPECT_FALSE(DeviceIoControl(h, kWaitInterrupt, nullptr, 0, &word, 4, &got, &ov));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    ASSERT_TRUE(Eventually([&] { return Counts().requests == 1; }));
    EXPECT_FALSE(GetOverlappedResult(h, &ov, &got, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));
    TestBoard::last->interrupt(0x33);
    EXPECT_TRUE(GetOverlappedResult(h, &ov, &got, TRUE)) << "waits for the completion the service sends";
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(word, 0x33u);
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_OBJECT_0);

    EXPECT_FALSE(DeviceIoControl(h, kWaitInterrupt, nullptr, 0, &word, 4, &got, &ov));
    EXPECT_TRUE(CancelIo(h));
    EXPECT_FALSE(GetOverlappedResult(h, &ov, &got, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    CloseHandle(ov.hEvent);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_TRUE(CloseHandle(plain));
    ASSERT_TRUE(Eventually([&] { return Counts().files == 0; }));
}

TEST_P(ServiceTest, WithNoProgramLeftAServiceEndsAfterItsLingerUnlessItPersists) {
    // This fixture's service persists: a program that leaves and one that comes find it.
    NewClient().connect();
    clients_.clear();
    ASSERT_TRUE(Eventually([&] { return Counts().connections == 0; }));
    ASSERT_TRUE(NewClient().connect());
    clients_.clear();

    const std::string dir = PrivateDirectory("linger");
    plat::machine::ServiceOptions options;
    options.directory = dir;
    options.linger_ms = 0;
    plat::machine::Service lingering(options);
    std::string error;
    ASSERT_TRUE(lingering.listen(&error)) << error;
    // A program connected before the service looks keeps it.
    RawConnection program(dir);
    ASSERT_TRUE(program.ok());
    auto ended = std::async(std::launch::async, [&] { lingering.run(); });
    program.Send(Hello(plat::machine::Role::Session));
    ASSERT_TRUE(Eventually([&] { return lingering.counts().sessions == 1; }));
    EXPECT_EQ(ended.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    ::shutdown(program.fd(), SHUT_RDWR);
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    struct stat st {};
    EXPECT_NE(::stat(plat::machine::socket_path(dir).c_str(), &st), 0) << "its socket is gone";
    std::filesystem::remove_all(dir);
}

// A service whose runtime directory or socket goes, or is replaced, ends as when it is
// stopped: its programs' calls in progress and every later one answer at once. A file made
// and removed beside its socket leaves it serving.
TEST_P(ServiceTest, AServiceWhosePlaceGoesOrIsReplacedEndsAndItsProgramsAreAnsweredAsWhenItStops) {
    struct Case {
        const char* change;
        std::function<void(const std::string& parent, const std::string& dir)> make;
    };
    const Case cases[] = {
        {"the runtime directory removed",
         [](const std::string&, const std::string& dir) { std::filesystem::remove_all(dir); }},
        {"the socket removed",
         [](const std::string&, const std::string& dir) { ::unlink(plat::machine::socket_path(dir).c_str()); }},
        // Found by the periodic look alone.
        {"a folder above replaced, with a runtime directory of the same name",
         [](const std::string& parent, const std::string& dir) {
             std::filesystem::rename(parent, parent + "-moved");
             std::filesystem::create_directories(dir);
         }},
    };
    for (const Case& change : cases) {
        SCOPED_TRACE(change.change);
        const std::string parent = PrivateDirectory("place"), dir = parent + "/run";
        std::filesystem::create_directories(dir);
        ::chmod(dir.c_str(), 0700);
        plat::machine::ServiceOptions options;
        options.directory = dir;
        options.persist = true;
        plat::machine::Service service(options);
        std::string error;
        ASSERT_TRUE(service.listen(&error)) << error;
        auto ended = std::async(std::launch::async, [&] { return service.run(); });

        plat::machine::ClientOptions o;
        o.directory = dir;
        o.start = false;
        o.timeout_ms = 5000;
        o.lanes = GetParam();
        ServiceClient c(o);
        io::File held = OpenThrough(c);
        io::File f = OpenThrough(c, kInterrupted);
        ULONG hold_input = 0, hold_word = 0, word = 0;
        io::Result blocked{};
        std::thread holder([&] { blocked = c.control(held, kHold, &hold_input, 4, &hold_word, 4); });
        Completion w;
        ASSERT_EQ(c.control_async(f, kWaitInterrupt, nullptr, 0, &word, sizeof word, w.callback()), STATUS_PENDING);
        ASSERT_TRUE(Eventually([&] { return service.counts().requests == 2; }));

        std::ofstream(dir + "/beside") << "x";
        std::filesystem::rename(dir + "/beside", dir + "/moved");
        std::filesystem::remove(dir + "/moved");
        EXPECT_TRUE(plat::machine::query_service(dir).has_value()) << "a new connection is taken";
        EXPECT_EQ(ended.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

        change.make(parent, dir);
        ASSERT_EQ(ended.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "it ended within 5 s";
        EXPECT_EQ(ended.get(), plat::machine::Service::Ended::PlaceGone);
        holder.join();
        EXPECT_EQ(blocked.status, STATUS_NO_SUCH_DEVICE);
        ASSERT_TRUE(Eventually([&] { return w.done.load(); }));
        EXPECT_EQ(w.result.status, STATUS_NO_SUCH_DEVICE);
        ULONG in[2] = {4, 0};
        EXPECT_EQ(c.control(f, kEcho, in, sizeof in, &word, 4).status, STATUS_NO_SUCH_DEVICE);
        EXPECT_TRUE(c.lost());
        std::filesystem::remove_all(parent);
        std::filesystem::remove_all(parent + "-moved");
    }
}

INSTANTIATE_TEST_SUITE_P(Channels, ServiceTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Lanes" : "Sockets"; });

}  // namespace
}  // namespace machinetest
