// Where the machine service lives and how its messages travel: the private runtime
// directory, the socket and lock files in it, the service program, and a message stream
// over one connected socket.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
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

// A socket connected to `path`; -1 with errno set when nothing listens there, or (EAGAIN)
// when what listens there has left its queue of connections full for `timeout_ms`.
QV_KERNEL_CXX int connect_socket(const std::string& path, std::uint32_t timeout_ms = 5000);
// A listening socket at `path` (a stale file there is replaced), mode 0600; -1 with the
// reason in `error`.
QV_KERNEL_CXX int listen_socket(const std::string& path, std::string* error);
// The user id of the peer of a connected socket (SO_PEERCRED); nothing when unknown.
QV_KERNEL_CXX std::optional<std::uint32_t> peer_user(int fd);
QV_KERNEL_CXX std::optional<std::uint32_t> peer_process(int fd);

// Takes an exclusive lock on `path` (created 0600), trying until `timeout_ms` has passed;
// the lock's descriptor, or -1. Closing the descriptor releases it.
QV_KERNEL_CXX int lock_file(const std::string& path, std::uint32_t timeout_ms);
// True when a process holds the lock on `path`; it is tried, neither taken nor made.
QV_KERNEL_CXX bool lock_held(const std::string& path);

// The service program beside the libraries (the build tree's or the installed tree's);
// empty when it is not there.
QV_KERNEL_CXX std::string service_program();

// Memory that several holders share up to a bound: take() grants bytes or refuses them.
class QV_KERNEL_CXX MemoryBound {
public:
    virtual ~MemoryBound() = default;
    virtual bool take(std::uint64_t bytes) = 0;
    virtual void give(std::uint64_t bytes) = 0;
};

// Messages over one connected stream socket, which it owns.
class QV_KERNEL_CXX Wire {
public:
    explicit Wire(int fd);
    ~Wire();
    Wire(const Wire&) = delete;
    Wire& operator=(const Wire&) = delete;

    // False when the peer is gone. `pass` (when not negative) travels with the message
    // as a descriptor the peer receives.
    bool send(const Message& m, int pass = -1);
    // A message already encoded.
    bool send_encoded(const std::vector<std::uint8_t>& bytes);
    // The next message. Nothing at the end of the stream, on a read error, or when the
    // bytes are no message of the protocol (malformed() then tells so). With `passed`, a
    // descriptor that came with the message is put there (-1 when none came); without,
    // any that comes is closed unread.
    std::optional<Message> receive(int* passed = nullptr);
    // The same, for a message that must come within `ms` milliseconds: nothing when it
    // has not come whole by then.
    std::optional<Message> receive_within(std::uint32_t ms, int* passed = nullptr);
    bool malformed() const { return malformed_; }

    // The largest body of a kind a receiver takes; nothing for a kind it refuses.
    using BodyLimit = std::optional<std::uint32_t> (*)(Kind);
    // What the receiving end takes from here on (the service's end of a program's
    // connection): only the kinds `limit` gives a limit for, each body up to it, refused at
    // the header otherwise (malformed). Its buffer is `room` bytes of its own; a larger
    // message is held only in bytes that `bound` grants before they are allocated (without
    // a bound, none), given back once it has been taken. A message whose bytes the bound
    // refuses is read past unheld: receive() gives its kind alone, and refused() says so.
    // Without an intake any kind of the protocol is taken, its buffer as large as needed.
    void intake(std::size_t room, BodyLimit limit, std::shared_ptr<MemoryBound> bound = nullptr);
    bool refused() const { return refused_; }
    // The bytes of buffer held for messages being received.
    std::size_t held() const { return in_.size(); }
    // True when bytes of a next message have already been read.
    bool buffered() const { return end_ > start_; }
    // Ends both directions: a thread blocked in receive() returns.
    void shut();
    // False once the peer has ended its side or sent bytes nobody asked for.
    bool quiet() const;
    int fd() const { return fd_; }

private:
    bool fill(std::size_t need, int* passed);
    // One read into the buffer's free end, waiting no longer than the deadline; false at
    // the end of the stream, on an error or past the deadline.
    bool read_some(int* passed);
    // Makes the buffer hold `whole` bytes, within the intake's room and what its bound
    // grants; false when the bound refuses.
    bool make_room(std::size_t whole);
    // Reads past a message of `whole` bytes without holding it.
    bool skip(std::size_t whole, int* passed);
    // Gives the buffer of a large message back once nothing of another is in it.
    void release();

    int fd_;
    std::uint64_t deadline_us_ = 0;  // of the message being received; 0: none
    std::vector<std::uint8_t> in_;
    std::size_t start_ = 0, end_ = 0;
    std::vector<std::uint8_t> out_;
    bool malformed_ = false;
    // The intake (room 0: none), and the bytes of the buffer its bound granted.
    std::size_t room_ = 0;
    BodyLimit limit_ = nullptr;
    std::shared_ptr<MemoryBound> bound_;
    std::uint64_t granted_ = 0;
    bool refused_ = false;
};

// A lane: memory that the two ends of a channel share, one slot each way, so that a call
// and its answer pass without a system call while the other end is running. A writer
// puts a message into its slot and bumps the slot's message count and its event count
// (what a sleeping reader waits on); the reader copies the message out before it looks at
// it: the other end is another process, and what it writes is checked like bytes from the
// socket. A message larger than a slot goes on the socket, the slot saying so. Either end
// closes the lane for both; each end has a stop flag of its own that a thread of its own
// sets (and pokes the lane) to end a wait.
//
// The service's end of a lane belongs to the channel's own thread, but any of the
// service's threads may take a message from it and answer it (claim), so that a few
// threads awake in the service serve many programs without waking each program's own
// thread. While such threads look at the lanes (watch), a program's message wakes no one;
// a message only the channel's own thread can answer (one on the socket, or whose answer
// may not fit the lane) always wakes it.
//
// Each end waits as the other allows. A program waiting for its answer spins, for at
// most kSpinMicros, only while the service's thread that serves it is awake on another
// processor; while that thread is awake on its own processor, or has just been woken,
// the program yields, for at most kAwakeMicros, so that whoever runs there goes first;
// after that, or when no thread of the service is awake for it, it sleeps. A program
// that gives up waiting awake on a watched lane wakes the channel's own thread, so that
// its message is answered even when every watching thread is held up elsewhere. The
// channel's own thread spins for its program's next message, for at most kSpinMicros,
// only while the program is awake on another processor, and otherwise sleeps.
class QV_KERNEL_CXX Lane {
public:
    static constexpr std::uint32_t kSlotBytes = 16384;
    // The largest output of a control request whose answer fits a slot.
    static constexpr std::uint32_t kAnswerOutputBytes = kSlotBytes - 64;
    // About one exchange through the service: an answer not there by then is not coming
    // soon, and a thread that yields costs the other end less than one spinning any longer.
    static constexpr std::uint32_t kSpinMicros = 5;
    // A program's wait for an answer that the service is working on (a few exchanges
    // queued before it, or the service's thread being woken).
    static constexpr std::uint32_t kAwakeMicros = 50;
    enum class End { Program, Service };
    enum class Got { Message, OnSocket, Stopped, Closed, Malformed, None };

    // Makes a lane for the service's end; the descriptor to pass to the program in *fd
    // (the caller closes it). Null when the system has no room for one.
    static std::unique_ptr<Lane> make(int* fd);
    // The program's end of the lane behind a descriptor (which it closes); null when the
    // descriptor is no lane.
    static std::unique_ptr<Lane> map(int fd);
    ~Lane();
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    // Puts a message for the other end; false when it does not fit (the other end then
    // reads it from the socket). A program says whether only the channel's own thread in
    // the service may answer it.
    bool put(const std::vector<std::uint8_t>& bytes, bool own_thread_only = false);
    // The program's end: the service's answer, into `out`. While it sleeps, `alive` is
    // asked every second whether to wait on (the other end's socket has not ended).
    Got take(std::vector<std::uint8_t>& out, const std::atomic<bool>& stop, const std::function<bool()>& alive);
    // Wakes this end's waiter, whose stop flag was set.
    void poke();
    // Closes the lane: the other end's waits end.
    void close();
    bool closed() const;

    // The service's end. The program's next message, taken for the calling thread, into
    // `out` (Got::Message, or Got::OnSocket for the channel's own thread); Got::None when
    // there is none, another thread took it, or it is for the channel's own thread
    // (`own_thread` false); Got::Closed or Got::Malformed (the lane is of no more use).
    Got claim(std::vector<std::uint8_t>& out, bool own_thread);
    // The channel's own thread waits until the program's next message may be claimed
    // (Got::Message), the stop flag is set (Got::Stopped) or the lane or the program's
    // socket ends (Got::Closed).
    Got wait(const std::atomic<bool>& stop, const std::function<bool()>& alive);
    // Other threads of the service look at the lane (or no longer do).
    void watch(bool watched);
    // The program's message that waits to be claimed, by its number (never 0); 0 when none
    // waits, or only the channel's own thread may answer it.
    std::uint32_t waiting_message() const;
    // The program's next message is there and only the channel's own thread answers it.
    bool waits_for_own_thread() const;
    // The program waits for its answer awake on another processor than the caller's.
    bool program_awake_elsewhere() const;

    struct Area;

private:
    Lane(Area* area, End end);
    // Sleeps until the other end puts a message, for at most a second; false when the
    // other end's socket has ended meanwhile (`alive` says no after a whole second).
    bool sleep(const std::atomic<bool>& stop, const std::function<bool()>& alive);
    Area* area_;
    End end_;
    struct LaneSlot* in_;   // the other end's messages to this one
    struct LaneSlot* out_;  // this end's to the other
    // The last message taken: at the service's end, claimed by any of its threads. On a
    // cache line apart from the fields above, which other threads of the service read.
    alignas(64) std::atomic<std::uint32_t> seen_{0};
    // The service's end only: answers put, by whichever of its threads.
    // Written by one thread at a time (the program's turn orders the answers of a lane), so
    // a plain store, not a locked add; on a line of its own, away from seen_, which the
    // service's other threads read when they look at the lane.
    alignas(64) std::atomic<std::uint32_t> answers_{0};
    // The program's end only.
    bool woke_ = false;  // this end's last put woke the service's thread
    // How well this end's awake waits have paid: one more for each that met its message,
    // halved for each that ran out; none left, it waits awake only once in kProbeEvery.
    static constexpr std::uint8_t kMaxCredit = 8;
    static constexpr std::uint32_t kProbeEvery = 32;
    // A spin that went this long without running was preempted.
    static constexpr std::uint32_t kPreemptedMicros = 20;
    std::uint8_t credit_ = kMaxCredit;
    std::uint32_t waits_ = 0;
};

// True when any thread of the service may answer the message from a lane: its answer fits
// the lane. Otherwise only the channel's own thread answers it.
QV_KERNEL_CXX bool any_service_thread_answers(const Message& m);

}  // namespace plat::machine
