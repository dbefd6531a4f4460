// The machine service: serves the kernel layer's device I/O front of this process to the
// user's programs over the socket in the runtime directory (the program qv-machine runs
// it over the machine it builds).
//
// Each program has a session: the devices it opened and the requests it has in progress.
// A connection of another user is closed unread; one past the bound on connections is
// refused; one that says no hello within a few seconds, or a message that is not one of
// the protocol's, or out of turn, drops its connection. A session ends when its program's
// session connection does (the program ended or was killed): its requests are
// cancelled and its devices closed, and the other programs go on. With no connection
// left, the service ends after its linger time unless it persists; it ends too once its
// runtime directory or its socket has gone or been replaced (machine/watch.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine/protocol.h"

namespace plat::machine {

struct ServiceOptions {
    std::string directory;                 // the runtime directory
    bool persist = false;                  // keep serving with no program connected
    std::uint32_t linger_ms = 3000;        // how long to wait for a program once the last one left
    std::uint32_t hello_ms = 3000;         // a connection that has not said hello by then is dropped
    // Connections at once (the service is one user's): a program holds one, and one per
    // thread that makes device calls. Past it a connection is refused, with the reason.
    std::uint32_t max_connections = 256;
    // Memory that requests in progress may hold (their buffers and records); past it a
    // request is refused with STATUS_INSUFFICIENT_RESOURCES.
    std::uint64_t max_pending_bytes = 64u << 20;
    // Threads that watch every program's lane at once, answering whichever calls come
    // (0: a quarter of the processors the service may use, at least one).
    std::uint32_t lane_watchers = 0;
    std::optional<std::uint32_t> user;     // the user served; default: this process's
    std::string notice;                    // told to each program as it connects
    std::vector<RegistryEntry> registry;   // what the machine published
    std::function<void()> refusing;        // tests: runs as a connection past the bound is refused
    std::function<void()> idle_ending;     // tests: runs as the idle end begins, the socket still at its path
};

class QV_KERNEL_CXX Service {
public:
    explicit Service(ServiceOptions options);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Listens at the socket in the runtime directory. False with the reason.
    bool listen(std::string* error);
    // Serves until stop() is called, until no program has been connected for the linger
    // time (unless persisting), or until its runtime directory or socket has gone or been
    // replaced; then closes every connection and ends every session before it returns,
    // saying why it ended.
    enum class Ended { Stopped, Idle, PlaceGone };
    Ended run();
    // Ends run() soon; safe from any thread.
    void stop();
    // Serves one connected socket on the calling thread until the connection ends (tests
    // and fuzzing hand it one end of a socket pair). Ends the sessions it began.
    void serve(int fd);

    struct Counts {
        std::uint32_t connections = 0, sessions = 0, files = 0, requests = 0;
        std::uint64_t held_bytes = 0;  // what requests in progress hold
        std::uint32_t watchers = 0;    // threads watching the programs' lanes now
    };
    Counts counts();

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The values the machine published below HKEY_LOCAL_MACHINE\System\CurrentControlSet in
// this process's registry, each key listed (a marker entry of type 0xFFFFFFFF) before its
// values.
QV_KERNEL_CXX std::vector<RegistryEntry> published_registry();

}  // namespace plat::machine
