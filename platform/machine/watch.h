// The service's watch over its place: the runtime directory and the socket in it. Once
// either has gone or been replaced by another (a logout clears the user's runtime
// directory, tidying tools clear temporary folders), no program reaches the service any
// more, and the next one would start a second service beside it: the service ends.
//
// A change to the directory itself or to the socket's name wakes the service at once
// (inotify); a look at both paths' device and inode every kLookMillis backs it up, for
// what inotify does not tell (a folder above moved or replaced, no inotify to be had).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "kernel/kernel.h"

namespace plat::machine {

class QV_KERNEL_CXX PlaceWatch {
public:
    static constexpr std::uint32_t kLookMillis = 1000;

    PlaceWatch() = default;
    ~PlaceWatch();
    PlaceWatch(const PlaceWatch&) = delete;
    PlaceWatch& operator=(const PlaceWatch&) = delete;

    // Notes the directory and the socket in it as they are now; false when either is not
    // there. Until then the place counts as held.
    bool start(const std::string& directory);
    // Readable when the directory or a name in it has changed; -1 without inotify.
    int descriptor() const { return events_; }
    // Reads what the descriptor holds: true when it concerned the directory itself or the
    // socket's name (or events were lost), so that the paths are to be looked at now.
    bool take_events();
    // True while the directory and the socket at their paths are the ones noted.
    bool held() const;
    // Looks at the paths when `woken` (the descriptor was readable) brought a change that
    // concerns them, or the periodic look is due; false once the place is no longer held.
    bool holds(bool woken);
    // Milliseconds until the periodic look is due.
    int until_look() const;
    // Removes the socket, if it is still the one noted, from the directory noted (even
    // when that has moved): never a socket another service made at the path since.
    void remove_socket();
    // Moves the socket noted to a name of its own beside its path, where no program
    // connects to it, and back to its path (never over another file there). False when
    // it could not be moved.
    bool set_socket_aside();
    bool put_socket_back();

private:
    // True when the socket noted is at `name` in the directory noted.
    bool noted_socket_at(const std::string& name) const;

    int events_ = -1;  // the inotify instance
    int dir_ = -1;     // the directory noted, held open
    std::string directory_;
    dev_t dir_dev_ = 0, sock_dev_ = 0;
    ino_t dir_ino_ = 0, sock_ino_ = 0;
    bool noted_ = false;
    bool aside_ = false;  // the socket is at its name aside
    std::uint64_t next_look_ms_ = 0;
};

}  // namespace plat::machine
