// The service's watch over its runtime directory and socket.
#include "machine/watch.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "machine/place.h"

namespace plat::machine {

namespace {

std::uint64_t watch_now_ms() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// The socket's name in its directory.
std::string socket_name(const std::string& directory) {
    return socket_path(directory).substr(directory.size() + 1);
}

// The socket's name while it is set aside.
std::string aside_name(const std::string& directory) { return socket_name(directory) + ".ending"; }

// False when nothing is at `path` any more, or something else than the file noted. A path
// that cannot be looked at for another reason (no memory, an input/output error) says
// nothing of the file, which counts as there.
bool same_file_at(const std::string& path, dev_t dev, ino_t ino) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno != ENOENT && errno != ENOTDIR;
    return st.st_dev == dev && st.st_ino == ino;
}

}  // namespace

PlaceWatch::~PlaceWatch() {
    if (events_ >= 0) ::close(events_);
    if (dir_ >= 0) ::close(dir_);
}

bool PlaceWatch::start(const std::string& directory) {
    directory_ = directory;
    dir_ = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat dir {}, sock {};
    if (dir_ < 0 || ::fstat(dir_, &dir) != 0 ||
        ::fstatat(dir_, socket_name(directory).c_str(), &sock, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    dir_dev_ = dir.st_dev;
    dir_ino_ = dir.st_ino;
    sock_dev_ = sock.st_dev;
    sock_ino_ = sock.st_ino;
    noted_ = true;
    next_look_ms_ = watch_now_ms() + kLookMillis;
    // Without inotify (none left for the user) the periodic look does it all.
    events_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (events_ >= 0 &&
        ::inotify_add_watch(events_, directory.c_str(),
                            IN_DELETE_SELF | IN_MOVE_SELF | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR |
                                IN_DONT_FOLLOW) < 0) {
        ::close(events_);
        events_ = -1;
    }
    return true;
}

bool PlaceWatch::take_events() {
    if (events_ < 0) return false;
    const std::string name = socket_name(directory_);
    bool concerned = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(events_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            // The directory itself moved, deleted or unmounted, events lost, or the socket's name.
            if ((e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED | IN_Q_OVERFLOW)) ||
                (e->len > 0 && name == e->name))
                concerned = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    return concerned;
}

bool PlaceWatch::held() const {
    if (!noted_) return true;
    return same_file_at(directory_, dir_dev_, dir_ino_) && same_file_at(socket_path(directory_), sock_dev_, sock_ino_);
}

bool PlaceWatch::holds(bool woken) {
    bool look = woken && take_events();
    const std::uint64_t now = watch_now_ms();
    if (now >= next_look_ms_) look = true;
    if (!look) return true;
    next_look_ms_ = now + kLookMillis;
    return held();
}

int PlaceWatch::until_look() const {
    const std::uint64_t now = watch_now_ms();
    return next_look_ms_ > now ? static_cast<int>(std::min<std::uint64_t>(next_look_ms_ - now, kLookMillis)) : 0;
}

bool PlaceWatch::noted_socket_at(const std::string& name) const {
    struct stat st {};
    return ::fstatat(dir_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == sock_dev_ &&
           st.st_ino == sock_ino_;
}

void PlaceWatch::remove_socket() {
    if (!noted_) return;
    const std::string name = aside_ ? aside_name(directory_) : socket_name(directory_);
    if (noted_socket_at(name)) ::unlinkat(dir_, name.c_str(), 0);
}

bool PlaceWatch::set_socket_aside() {
    if (!noted_ || aside_ || !noted_socket_at(socket_name(directory_))) return false;
    aside_ = ::renameat(dir_, socket_name(directory_).c_str(), dir_, aside_name(directory_).c_str()) == 0;
    return aside_;
}

bool PlaceWatch::put_socket_back() {
    if (!aside_) return false;
    aside_ = ::renameat2(dir_, aside_name(directory_).c_str(), dir_, socket_name(directory_).c_str(),
                         RENAME_NOREPLACE) != 0;
    return !aside_;
}

}  // namespace plat::machine
