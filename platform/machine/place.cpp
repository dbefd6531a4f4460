// The runtime directory, the service's socket and locks, and messages over a socket.
#include "machine/place.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "win32/sync.h"

#ifndef DREV_MACHINE_LIB_TO_BIN
#define DREV_MACHINE_LIB_TO_BIN "../bin"
#endif

namespace plat::machine {
namespace {

constexpr const char* kProgramName = "qv-machine";

// A socket address for `path`. A path longer than an address holds is reached through the
// directory's descriptor (/proc/self/fd/N/name), held open by the address.
class SocketAddress {
public:
    explicit SocketAddress(const std::string& path) {
        std::memset(&addr_, 0, sizeof addr_);
        addr_.sun_family = AF_UNIX;
        std::string name = path;
        if (name.size() >= sizeof addr_.sun_path) {
            const auto slash = path.rfind('/');
            if (slash == std::string::npos) return;
            dir_ = ::open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (dir_ < 0) return;
            name = "/proc/self/fd/" + std::to_string(dir_) + path.substr(slash);
            if (name.size() >= sizeof addr_.sun_path) return;
        }
        std::memcpy(addr_.sun_path, name.c_str(), name.size() + 1);
        ok_ = true;
    }
    ~SocketAddress() {
        if (dir_ >= 0) ::close(dir_);
    }
    SocketAddress(const SocketAddress&) = delete;
    SocketAddress& operator=(const SocketAddress&) = delete;
    bool ok() const { return ok_; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr_); }
    socklen_t size() const { return sizeof addr_; }

private:
    sockaddr_un addr_;
    int dir_ = -1;
    bool ok_ = false;
};

std::uint64_t steady_us() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void pause_ms(long ms) {
    timespec t{0, ms * 1'000'000L};
    while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

std::optional<ucred> credentials(int fd) {
    ucred cred{};
    socklen_t n = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &n) != 0 || n != sizeof cred) return std::nullopt;
    return cred;
}

bool executable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string private_runtime_directory(std::string* error) { return plat::private_named_object_directory(error); }

std::string socket_path(const std::string& dir) { return dir + "/machine.sock"; }
std::string life_lock_path(const std::string& dir) { return dir + "/machine.lock"; }
std::string start_lock_path(const std::string& dir) { return dir + "/machine-start.lock"; }

int connect_socket(const std::string& path, std::uint32_t timeout_ms) {
    SocketAddress addr(path);
    if (!addr.ok()) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // Connects without blocking: a listener that takes no connection (stopped, or hung)
    // has its queue full after a few, and a blocking connect would wait for it for good.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    const std::uint64_t deadline = steady_us() + std::uint64_t{timeout_ms} * 1000;
    while (::connect(fd, addr.get(), addr.size()) != 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN && steady_us() < deadline) {
            pause_ms(5);
            continue;
        }
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int listen_socket(const std::string& path, std::string* error) {
    auto fail = [&](const char* what) {
        if (error) *error = std::string(what) + " " + path + ": " + std::strerror(errno);
        return -1;
    };
    SocketAddress addr(path);
    if (!addr.ok()) {
        errno = ENAMETOOLONG;
        return fail("cannot name the socket");
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("cannot make the socket");
    ::unlink(path.c_str());
    // The socket is made with no access for group and others, never wider for a moment.
    const mode_t old = ::umask(0177);
    const int bound = ::bind(fd, addr.get(), addr.size());
    ::umask(old);
    if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 64) != 0 ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return fail("cannot listen at");
    }
    return fd;
}

std::optional<std::uint32_t> peer_user(int fd) {
    auto c = credentials(fd);
    if (!c) return std::nullopt;
    return static_cast<std::uint32_t>(c->uid);
}

std::optional<std::uint32_t> peer_process(int fd) {
    auto c = credentials(fd);
    if (!c) return std::nullopt;
    return static_cast<std::uint32_t>(c->pid);
}

int lock_file(const std::string& path, std::uint32_t timeout_ms) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    const std::uint64_t deadline = steady_us() + std::uint64_t{timeout_ms} * 1000;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        if (steady_us() >= deadline) break;
        pause_ms(5);
    }
    ::close(fd);
    return -1;
}

bool lock_held(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

std::string service_program() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&service_program), &info) == 0 || !info.dli_fname) return {};
    std::string lib = info.dli_fname;
    const auto slash = lib.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : lib.substr(0, slash);
    for (const std::string& candidate : {dir + "/" DREV_MACHINE_LIB_TO_BIN "/" + kProgramName,
                                         dir + "/../bin/" + kProgramName, dir + "/" + kProgramName})
        if (executable(candidate)) return candidate;
    return {};
}

// ---- Wire

namespace {
// A connection keeps buffers of up to this size between messages; a larger message's are
// given back after it.
constexpr std::size_t kKeptBufferBytes = 64 * 1024;
}  // namespace

Wire::Wire(int fd) : fd_(fd) {}

Wire::~Wire() {
    if (fd_ >= 0) ::close(fd_);
    if (granted_) bound_->give(granted_);
}

void Wire::shut() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

bool Wire::quiet() const {
    pollfd p{fd_, POLLIN | POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 0 && !buffered();
}

bool Wire::send(const Message& m, int pass) {
    if (out_.capacity() > kKeptBufferBytes) std::vector<std::uint8_t>().swap(out_);
    out_.clear();
    encode(m, out_);
    if (pass < 0) return send_encoded(out_);
    // The descriptor rides on the message's first bytes.
    iovec iov{out_.data(), out_.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &pass, sizeof(int));
    ssize_t n;
    do n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) == out_.size()) return true;
    out_.erase(out_.begin(), out_.begin() + n);
    return send_encoded(out_);
}

bool Wire::send_encoded(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

namespace {
// One recv, taking a descriptor passed with the bytes into *passed (closing any other).
ssize_t receive_bytes(int fd, std::uint8_t* into, std::size_t size, int flags, int* passed) {
    if (!passed) return ::recv(fd, into, size, flags);
    iovec iov{into, size};
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(fd, &msg, flags | MSG_CMSG_CLOEXEC);
    if (n < 0) return n;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int got;
            std::memcpy(&got, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            if (*passed < 0) *passed = got;
            else ::close(got);
        }
    }
    return n;
}
}  // namespace

bool Wire::read_some(int* passed) {
    for (;;) {
        if (deadline_us_) {
            const std::uint64_t now = steady_us();
            if (now >= deadline_us_) return false;
            pollfd p{fd_, POLLIN, 0};
            const int n = ::poll(&p, 1, static_cast<int>((deadline_us_ - now + 999) / 1000));
            if (n < 0 && errno != EINTR) return false;
            if (n <= 0) continue;
        }
        ssize_t n = receive_bytes(fd_, in_.data() + end_, in_.size() - end_, 0, passed);
        if (n > 0) {
            end_ += static_cast<std::size_t>(n);
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        return false;  // end of stream or an error
    }
}

bool Wire::fill(std::size_t need, int* passed) {
    while (end_ - start_ < need) {
        if (start_ > 0 && (in_.size() - start_ < need || end_ == in_.size())) {
            std::memmove(in_.data(), in_.data() + start_, end_ - start_);
            end_ -= start_;
            start_ = 0;
        }
        if (in_.size() < need && !make_room(need)) return false;
        if (!read_some(passed)) return false;
    }
    return true;
}

void Wire::intake(std::size_t room, BodyLimit limit, std::shared_ptr<MemoryBound> bound) {
    room_ = std::max(room, kHeaderBytes);
    limit_ = limit;
    if (bound_ != bound && granted_) {
        bound_->give(granted_);
        granted_ = 0;
    }
    bound_ = std::move(bound);
    release();
}

bool Wire::make_room(std::size_t whole) {
    if (in_.size() >= whole) return true;
    if (!room_) {
        in_.resize(std::max<std::size_t>(whole, kKeptBufferBytes));
        return true;
    }
    const std::size_t size = std::max(whole, room_);
    const std::uint64_t grant = size - room_;
    if (grant > granted_) {
        if (!bound_ || !bound_->take(grant - granted_)) return false;
        granted_ = grant;
    }
    if (start_ > 0) {
        std::memmove(in_.data(), in_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    // Exactly the room granted: a vector grown in place might take more.
    std::vector<std::uint8_t> bigger;
    bigger.reserve(size);
    bigger.assign(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(end_));
    bigger.resize(size);
    in_.swap(bigger);
    return true;
}

bool Wire::skip(std::size_t whole, int* passed) {
    std::size_t left = whole;
    for (;;) {
        const std::size_t here = std::min(left, end_ - start_);
        start_ += here;
        left -= here;
        if (start_ == end_) start_ = end_ = 0;
        if (!left) return true;
        if (!read_some(passed)) return false;
    }
}

void Wire::release() {
    if (start_ != end_) return;
    start_ = end_ = 0;
    const std::size_t keep = room_ ? room_ : kKeptBufferBytes;
    if (in_.size() <= keep) return;
    // A large message's room is given back once it has been read.
    std::vector<std::uint8_t>().swap(in_);
    if (granted_) {
        bound_->give(granted_);
        granted_ = 0;
    }
}

std::optional<Message> Wire::receive(int* passed) {
    if (passed) *passed = -1;
    refused_ = false;
    if (malformed_ || !fill(kHeaderBytes, passed)) return std::nullopt;
    auto length = body_length(in_.data() + start_);
    std::uint16_t kind = 0;
    std::memcpy(&kind, in_.data() + start_ + 4, 2);
    if (length && limit_) {
        const auto limit = limit_(static_cast<Kind>(kind));
        if (!limit || *length > *limit) length.reset();
    }
    if (!length) {
        malformed_ = true;
        return std::nullopt;
    }
    const std::size_t whole = kHeaderBytes + *length;
    if (!make_room(whole)) {
        if (!skip(whole, passed)) return std::nullopt;
        refused_ = true;
        Message m;
        m.kind = static_cast<Kind>(kind);
        return m;
    }
    if (!fill(whole, passed)) return std::nullopt;
    auto m = decode(in_.data() + start_, whole);
    start_ += whole;
    release();
    if (!m) malformed_ = true;
    return m;
}

std::optional<Message> Wire::receive_within(std::uint32_t ms, int* passed) {
    deadline_us_ = steady_us() + std::uint64_t{ms} * 1000 + 1;
    auto m = receive(passed);
    deadline_us_ = 0;
    return m;
}

// ---- Lane

namespace {

constexpr std::uint32_t kOnSocket = 0xFFFFFFFFu;

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

long futex(std::atomic<std::uint32_t>* word, int op, std::uint32_t value, const timespec* timeout = nullptr) {
    return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, value, timeout, nullptr, 0);
}

}  // namespace

// One direction of a lane. Its reader (the end that takes from it) also says here where it
// runs, so that the other end, waiting in turn for this reader's answer, can tell whether
// spinning may pay: `on` is the processor the reader last ran on, plus one (0 before it
// ran), and `sleeping` is set while the reader sleeps on the events (or is about to). At
// the service's end the reader that sleeps is the channel's own thread, and `on` is where
// the thread that took the last message runs.
struct alignas(64) LaneSlot {
    std::atomic<std::uint32_t> events;      // bumped for each message put, poke and close
    std::atomic<std::uint32_t> messages;    // bumped for each message put
    std::atomic<std::uint32_t> sleeping;    // the reader sleeps on the events
    std::atomic<std::uint32_t> on;          // the reader's processor, plus one
    std::atomic<std::uint32_t> length;      // the message's bytes, or kOnSocket
    std::atomic<std::uint32_t> own_thread;  // to the service: only the channel's own thread answers it
    std::atomic<std::uint32_t> watched;     // to the service: other threads of the service look at it
    std::uint8_t bytes[Lane::kSlotBytes];
};

struct Lane::Area {
    alignas(64) std::atomic<std::uint32_t> closed;
    LaneSlot to_service, to_program;
};

static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

namespace {

std::uint32_t this_processor() {
    const int cpu = ::sched_getcpu();
    return cpu < 0 ? 0 : static_cast<std::uint32_t>(cpu) + 1;
}

// Says where the slot's reader runs. Written only when it moved: the other end reads the
// line while it waits, and a write that changes nothing would still take the line from it.
void say_processor(LaneSlot& slot, std::uint32_t processor) {
    if (slot.on.load(std::memory_order_relaxed) != processor) slot.on.store(processor, std::memory_order_relaxed);
}

void bump(LaneSlot& slot) {
    slot.events.fetch_add(1, std::memory_order_seq_cst);
    futex(&slot.events, FUTEX_WAKE, 1);
}

}  // namespace

bool any_service_thread_answers(const Message& m) {
    return m.kind != Kind::Control || m.output_length <= Lane::kAnswerOutputBytes;
}

Lane::Lane(Area* area, End end)
    : area_(area),
      end_(end),
      in_(end == End::Program ? &area->to_program : &area->to_service),
      out_(end == End::Program ? &area->to_service : &area->to_program) {}

std::unique_ptr<Lane> Lane::make(int* fd) {
    *fd = ::memfd_create("qv-machine-lane", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (*fd < 0) return nullptr;
    // Sealed at its size: the program can never take the memory from under the service.
    if (::ftruncate(*fd, sizeof(Area)) != 0 ||
        ::fcntl(*fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        ::close(*fd);
        *fd = -1;
        return nullptr;
    }
    void* p = ::mmap(nullptr, sizeof(Area), PROT_READ | PROT_WRITE, MAP_SHARED, *fd, 0);
    if (p == MAP_FAILED) {
        ::close(*fd);
        *fd = -1;
        return nullptr;
    }
    return std::unique_ptr<Lane>(new Lane(static_cast<Area*>(p), End::Service));
}

std::unique_ptr<Lane> Lane::map(int fd) {
    struct stat st {};
    void* p = MAP_FAILED;
    if (::fstat(fd, &st) == 0 && st.st_size == static_cast<off_t>(sizeof(Area)) &&
        (::fcntl(fd, F_GET_SEALS) & F_SEAL_SHRINK))
        p = ::mmap(nullptr, sizeof(Area), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) return nullptr;
    auto lane = std::unique_ptr<Lane>(new Lane(static_cast<Area*>(p), End::Program));
    lane->seen_.store(lane->in_->messages.load(std::memory_order_acquire), std::memory_order_relaxed);
    return lane;
}

Lane::~Lane() { ::munmap(area_, sizeof(Area)); }

// The reader sees the message whole once it sees the message count move. Then, of the
// writer's look at the reader's `sleeping` (and, at the service's end, `watched`) and the
// reader's look at the message count after raising its flag, at least one sees the other's
// change: a reader never sleeps on a message nobody wakes it for.
bool Lane::put(const std::vector<std::uint8_t>& bytes, bool own_thread_only) {
    LaneSlot& slot = *out_;
    const bool fits = bytes.size() <= kSlotBytes;
    if (fits && !bytes.empty()) std::memcpy(slot.bytes, bytes.data(), bytes.size());
    if (end_ == End::Service)
        answers_.store(answers_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    slot.length.store(fits ? static_cast<std::uint32_t>(bytes.size()) : kOnSocket, std::memory_order_relaxed);
    const bool own = own_thread_only || !fits;
    slot.own_thread.store(own ? 1 : 0, std::memory_order_relaxed);
    slot.messages.fetch_add(1, std::memory_order_seq_cst);
    slot.events.fetch_add(1, std::memory_order_seq_cst);
    bool wake = slot.sleeping.load(std::memory_order_seq_cst) != 0;
    // Threads of the service that watch the lane answer what any of them may answer.
    if (wake && end_ == End::Program && !own) wake = slot.watched.load(std::memory_order_seq_cst) == 0;
    if (end_ == End::Program) woke_ = wake;
    if (wake) futex(&slot.events, FUTEX_WAKE, 1);
    return fits;
}

// The program's wait for its answer. Spinning pays only while the service's thread that
// serves it runs on another processor and answers within an exchange's time: its answer
// then arrives faster than a sleeping thread could be woken. While the service is awake
// for the program (its channel's thread awake, woken by this call, or the lane watched)
// but that does not hold, the program yields: a service's thread on this processor then
// runs at once, and the answer finds the program awake. Past kAwakeMicros the wait sleeps;
// on a watched lane it first wakes the channel's own thread, which answers the message
// if no other thread has taken it.
Lane::Got Lane::take(std::vector<std::uint8_t>& out, const std::atomic<bool>& stop,
                     const std::function<bool()>& alive) {
    LaneSlot& slot = *in_;
    LaneSlot& peer = *out_;  // the service says there where it runs
    std::uint32_t here = this_processor();
    say_processor(slot, here);
    bool woken = woke_;
    woke_ = false;
    // Awake waits that keep running out (the service preempted on a busy machine) stop,
    // bar one in a while that finds out whether they pay again.
    bool awake = credit_ > 0 || (++waits_ % kProbeEvery) == 0;
    if (awake && credit_ == 0) credit_ = 1;  // the probe
    std::uint64_t start = 0, last_spin = 0;
    bool nudged = false;
    for (;;) {
        const std::uint32_t n = slot.messages.load(std::memory_order_acquire);
        if (stop.load(std::memory_order_acquire)) return Got::Stopped;
        if (area_->closed.load(std::memory_order_acquire)) return Got::Closed;
        if (n != seen_.load(std::memory_order_relaxed)) {
            seen_.store(n, std::memory_order_relaxed);
            if (start && credit_ < kMaxCredit) ++credit_;
            const std::uint32_t length = slot.length.load(std::memory_order_relaxed);
            if (length == kOnSocket) return Got::OnSocket;
            if (length > kSlotBytes) return Got::Malformed;
            out.assign(slot.bytes, slot.bytes + length);
            return Got::Message;
        }
        if (awake && (woken || peer.watched.load(std::memory_order_relaxed) ||
                      !peer.sleeping.load(std::memory_order_relaxed))) {
            const std::uint64_t now = steady_us();
            if (!start) start = now;
            const std::uint32_t there = peer.on.load(std::memory_order_relaxed);
            if (there != 0 && there != here && now < start + kSpinMicros) {
                // A spin that lost its processor for a while says the machine has no
                // processor to spare: waiting awake pays no more.
                if (last_spin && now > last_spin + kPreemptedMicros) credit_ = 0;
                last_spin = now;
                if (credit_ > 0) {
                    for (int i = 0; i < 4; ++i) cpu_relax();
                    continue;
                }
            } else if (now < start + kAwakeMicros && credit_ > 0) {
                ::sched_yield();
                here = this_processor();
                say_processor(slot, here);
                continue;
            }
        }
        if (start) credit_ /= 2;  // the awake wait ran out
        awake = false;
        if (!nudged && peer.watched.load(std::memory_order_seq_cst) && peer.sleeping.load(std::memory_order_seq_cst)) {
            nudged = true;
            bump(peer);
        }
        if (!sleep(stop, alive)) return Got::Closed;
        here = this_processor();
        say_processor(slot, here);
        start = 0;
        woken = false;
    }
}

// Asleep: the writer sees the flag after its count, or this end sees the count.
bool Lane::sleep(const std::atomic<bool>& stop, const std::function<bool()>& alive) {
    LaneSlot& slot = *in_;
    const std::uint32_t events = slot.events.load(std::memory_order_seq_cst);
    slot.sleeping.store(1, std::memory_order_seq_cst);
    bool open = true;
    if (slot.messages.load(std::memory_order_seq_cst) == seen_.load(std::memory_order_seq_cst) && !stop.load() &&
        !area_->closed.load()) {
        const timespec second{1, 0};
        if (futex(&slot.events, FUTEX_WAIT, events, &second) != 0 && errno == ETIMEDOUT && alive && !alive())
            open = false;
    }
    slot.sleeping.store(0, std::memory_order_relaxed);
    return open;
}

// The message count is read in the order of the watchers' flag: a watcher that has just
// said it no longer watches sees every message put while the program saw the flag. The
// thread that claims a message follows the one that put the last answer (answers_): the
// program's turn orders them already, but through its own mapping of the lane, which a
// checker of threads cannot follow.
Lane::Got Lane::claim(std::vector<std::uint8_t>& out, bool own_thread) {
    LaneSlot& slot = *in_;
    std::uint32_t seen = seen_.load(std::memory_order_acquire);
    const std::uint32_t n = slot.messages.load(std::memory_order_seq_cst);
    if (area_->closed.load(std::memory_order_acquire)) return Got::Closed;
    if (n == seen) return Got::None;
    if (!own_thread && slot.own_thread.load(std::memory_order_relaxed)) return Got::None;
    if (!seen_.compare_exchange_strong(seen, n, std::memory_order_acq_rel)) return Got::None;
    answers_.load(std::memory_order_acquire);  // the last answer was put before the program's message
    say_processor(slot, this_processor());
    const std::uint32_t length = slot.length.load(std::memory_order_relaxed);
    if (length == kOnSocket) return own_thread ? Got::OnSocket : Got::Malformed;
    if (length > kSlotBytes) return Got::Malformed;
    out.assign(slot.bytes, slot.bytes + length);
    return Got::Message;
}

// The channel's own thread spins only while its program is awake on another processor
// (its next call is then near) and no watcher looks at the lane, for at most kSpinMicros;
// otherwise it sleeps at once.
Lane::Got Lane::wait(const std::atomic<bool>& stop, const std::function<bool()>& alive) {
    LaneSlot& slot = *in_;
    const LaneSlot& peer = *out_;  // the program says there where it runs
    std::uint32_t here = this_processor();
    say_processor(slot, here);
    std::uint64_t spin_until = 0;
    for (;;) {
        if (stop.load(std::memory_order_acquire)) return Got::Stopped;
        if (area_->closed.load(std::memory_order_acquire)) return Got::Closed;
        if (slot.messages.load(std::memory_order_acquire) != seen_.load(std::memory_order_acquire)) return Got::Message;
        const std::uint32_t there = peer.on.load(std::memory_order_relaxed);
        if (there != 0 && there != here && !peer.sleeping.load(std::memory_order_relaxed) &&
            !slot.watched.load(std::memory_order_relaxed)) {
            const std::uint64_t now = steady_us();
            if (!spin_until) spin_until = now + kSpinMicros;
            if (now < spin_until) {
                for (int i = 0; i < 4; ++i) cpu_relax();
                continue;
            }
        }
        if (!sleep(stop, alive)) return Got::Closed;
        here = this_processor();
        say_processor(slot, here);
        spin_until = 0;
    }
}

void Lane::watch(bool watched) { in_->watched.store(watched ? 1 : 0, std::memory_order_seq_cst); }

bool Lane::program_awake_elsewhere() const {
    const std::uint32_t there = out_->on.load(std::memory_order_relaxed);
    return there != 0 && out_->sleeping.load(std::memory_order_relaxed) == 0 && there != this_processor();
}

std::uint32_t Lane::waiting_message() const {
    const std::uint32_t n = in_->messages.load(std::memory_order_acquire);
    if (n == seen_.load(std::memory_order_acquire) || in_->own_thread.load(std::memory_order_relaxed)) return 0;
    return n == 0 ? ~0u : n;
}

bool Lane::waits_for_own_thread() const {
    return in_->messages.load(std::memory_order_acquire) != seen_.load(std::memory_order_acquire) &&
           in_->own_thread.load(std::memory_order_relaxed) != 0;
}

bool Lane::closed() const { return area_->closed.load(std::memory_order_acquire) != 0; }

void Lane::poke() { bump(*in_); }

void Lane::close() {
    area_->closed.store(1, std::memory_order_seq_cst);
    bump(area_->to_service);
    bump(area_->to_program);
}

}  // namespace plat::machine
