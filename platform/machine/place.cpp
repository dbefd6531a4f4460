// The runtime directory, the service's socket and locks, and messages over a socket.
#include "machine/place.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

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

std::string private_runtime_directory(std::string* error) {
    std::string dir = plat::named_object_directory();
    auto refuse = [&](const std::string& why) {
        if (error) *error = "the runtime directory " + dir + " " + why;
        return std::string();
    };
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return refuse(std::string("cannot be made: ") + std::strerror(errno));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return refuse(std::string("cannot be read: ") + std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return refuse("is not a directory");
    if (st.st_uid != ::geteuid()) return refuse("belongs to another user");
    if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
        return refuse(std::string("cannot be made private: ") + std::strerror(errno));
    return dir;
}

std::string socket_path(const std::string& dir) { return dir + "/machine.sock"; }
std::string life_lock_path(const std::string& dir) { return dir + "/machine.lock"; }
std::string start_lock_path(const std::string& dir) { return dir + "/machine-start.lock"; }

int connect_socket(const std::string& path) {
    SocketAddress addr(path);
    if (!addr.ok()) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    while (::connect(fd, addr.get(), addr.size()) != 0) {
        if (errno == EINTR) continue;
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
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

Wire::Wire(int fd) : fd_(fd) {}

Wire::~Wire() {
    if (fd_ >= 0) ::close(fd_);
}

void Wire::shut() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

bool Wire::send(const Message& m) {
    out_.clear();
    encode(m, out_);
    std::size_t done = 0;
    while (done < out_.size()) {
        ssize_t n = ::send(fd_, out_.data() + done, out_.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool Wire::fill(std::size_t need, std::uint32_t spin_us) {
    std::uint64_t deadline = 0;
    while (end_ - start_ < need) {
        if (start_ > 0 && (in_.size() - start_ < need || end_ == in_.size())) {
            std::memmove(in_.data(), in_.data() + start_, end_ - start_);
            end_ -= start_;
            start_ = 0;
        }
        if (in_.size() < need) in_.resize(std::max<std::size_t>(need, 64 * 1024));
        int flags = 0;
        if (spin_us) {
            if (!deadline) deadline = steady_us() + spin_us;
            if (steady_us() < deadline) flags = MSG_DONTWAIT;
        }
        ssize_t n = ::recv(fd_, in_.data() + end_, in_.size() - end_, flags);
        if (n > 0) {
            end_ += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            // While spinning, a peer waiting for this processor gets it first.
            ::sched_yield();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return false;  // end of stream or an error
    }
    return true;
}

std::optional<Message> Wire::receive(std::uint32_t spin_us) {
    if (malformed_ || !fill(kHeaderBytes, spin_us)) return std::nullopt;
    const auto length = body_length(in_.data() + start_);
    if (!length) {
        malformed_ = true;
        return std::nullopt;
    }
    const std::size_t whole = kHeaderBytes + *length;
    if (!fill(whole, spin_us)) return std::nullopt;
    auto m = decode(in_.data() + start_, whole);
    start_ += whole;
    if (start_ == end_) start_ = end_ = 0;
    if (!m) malformed_ = true;
    return m;
}

}  // namespace plat::machine
