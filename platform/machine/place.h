// Where the machine service lives and how its messages travel: the private runtime
// directory, the socket and lock files in it, the service program, and a message stream
// over one connected socket.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine/protocol.h"

namespace plat::machine {

// The runtime directory (the one that holds the named objects' files), private to the
// user: created 0700 when missing; one that exists must be a directory (not a link) of
// this user, and is made 0700. Empty, with the reason in `error`, otherwise.
QV_KERNEL_CXX std::string private_runtime_directory(std::string* error);

// The files of the service in the runtime directory.
QV_KERNEL_CXX std::string socket_path(const std::string& dir);      // the service's socket
QV_KERNEL_CXX std::string life_lock_path(const std::string& dir);   // held while a service lives
QV_KERNEL_CXX std::string start_lock_path(const std::string& dir);  // held by a program starting one

// A socket connected to `path`; -1 with errno set when nothing listens there.
QV_KERNEL_CXX int connect_socket(const std::string& path);
// A listening socket at `path` (a stale file there is replaced), mode 0600; -1 with the
// reason in `error`.
QV_KERNEL_CXX int listen_socket(const std::string& path, std::string* error);
// The user id of the peer of a connected socket (SO_PEERCRED); nothing when unknown.
QV_KERNEL_CXX std::optional<std::uint32_t> peer_user(int fd);
QV_KERNEL_CXX std::optional<std::uint32_t> peer_process(int fd);

// Takes an exclusive lock on `path` (created 0600), trying until `timeout_ms` has passed;
// the lock's descriptor, or -1. Closing the descriptor releases it.
QV_KERNEL_CXX int lock_file(const std::string& path, std::uint32_t timeout_ms);

// The service program beside the libraries (the build tree's or the installed tree's);
// empty when it is not there.
QV_KERNEL_CXX std::string service_program();

// Messages over one connected stream socket, which it owns.
class QV_KERNEL_CXX Wire {
public:
    explicit Wire(int fd);
    ~Wire();
    Wire(const Wire&) = delete;
    Wire& operator=(const Wire&) = delete;

    // False when the peer is gone.
    bool send(const Message& m);
    // The next message. Nothing at the end of the stream, on a read error, or when the
    // bytes are no message of the protocol (malformed() then tells so). A message that
    // does not arrive within `spin_us` microseconds is waited for without spinning.
    std::optional<Message> receive(std::uint32_t spin_us = 0);
    bool malformed() const { return malformed_; }
    // True when bytes of a next message have already been read.
    bool buffered() const { return end_ > start_; }
    // Ends both directions: a thread blocked in receive() returns.
    void shut();
    int fd() const { return fd_; }

private:
    bool fill(std::size_t need, std::uint32_t spin_us);

    int fd_;
    std::vector<std::uint8_t> in_;
    std::size_t start_ = 0, end_ = 0;
    std::vector<std::uint8_t> out_;
    bool malformed_ = false;
};

}  // namespace plat::machine
