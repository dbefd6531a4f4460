// The machine service: sessions, channels and the requests they carry to the kernel layer.
#include "machine/service.h"

#include <errno.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "machine/place.h"
#include "machine/watch.h"
#include "win32/registry.h"

namespace plat::machine {

namespace io = kernel::io;

namespace {

constexpr std::uint32_t kRegistryKeyMarker = 0xFFFFFFFFu;
// How long the service waits, once a program's session has ended or the service is
// ending, for the requests in progress to answer their cancels before it goes on.
constexpr std::uint32_t kCancelGraceMs = 5000;

std::uint64_t service_now_ms() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

std::uint64_t lane_now_us() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void lane_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

void drain_eventfd(int fd) {
    std::uint64_t n;
    (void)!::read(fd, &n, sizeof n);
}

void poke_eventfd(int fd) {
    const std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
}

bool output_both_ways(std::uint32_t code) { return (code & 3u) != METHOD_BUFFERED; }

// The bytes of an answer: the whole buffer when the driver had the caller's memory,
// the bytes returned when it had a copy.
std::vector<std::uint8_t> answer_bytes(std::vector<std::uint8_t> buffer, std::uint32_t code, io::Result r) {
    if (!output_both_ways(code)) buffer.resize(std::min<std::size_t>(buffer.size(), r.information));
    return buffer;
}

void walk_registry(plat::Registry& reg, const plat::Registry::Key& key, const std::string& path,
                   std::vector<RegistryEntry>& out) {
    out.push_back(RegistryEntry{path, "", kRegistryKeyMarker, {}});
    std::string name;
    plat::RegValue value;
    for (std::uint32_t i = 0; reg.value_at(key, i, name, value) == ERROR_SUCCESS; ++i)
        out.push_back(RegistryEntry{path, name, value.type, value.data});
    std::string sub;
    for (std::uint32_t i = 0; reg.subkey_at(key, i, sub) == ERROR_SUCCESS; ++i) {
        plat::Registry::Key child;
        if (reg.open(key, sub, child) == ERROR_SUCCESS) walk_registry(reg, child, path + "\\" + sub, out);
    }
}

}  // namespace

struct Session;

// A channel that passes its messages through a lane. Any thread of the service that
// watches the lanes may answer its messages, acting for the program's thread that sent
// them (its issuer, for cancels).
struct LaneChannel {
    std::unique_ptr<Lane> lane;
    std::shared_ptr<Wire> wire;  // what does not fit the lane, for the channel's own thread
    std::shared_ptr<Session> session;
    const io::Issuer issuer = io::new_issuer();
    // What each call writes sits on a cache line of its own: the other watchers read the
    // fields above when they look at the lane, and would otherwise take the line from the
    // one serving it.
    alignas(64) std::atomic<bool> stop{false};  // the program's session has ended, or the service is going
    std::atomic<bool> calling{false};  // a waiting request of the program's is in progress
    void stop_and_close() {
        stop.store(true);
        lane->close();
    }
    // An answer into the lane; one that does not fit goes on the socket.
    void deliver(const Message& reply, std::vector<std::uint8_t>& bytes) {
        bytes.clear();
        encode(reply, bytes);
        if (!lane->put(bytes)) wire->send_encoded(bytes);
    }
};

// One program: the devices it opened, its requests in progress, and the completions
// waiting to go out on its session connection.
struct Session {
    std::uint64_t id = 0;
    std::uint32_t pid = 0;
    int wake = -1;  // tells the session connection's thread that completions wait

    std::mutex m;
    std::set<io::File> files;
    bool ended = false;
    bool silent = false;
    std::uint32_t requests = 0;
    // The requests in progress by file, a file the program has closed included: its close
    // waits for them, and the program's end cancels them. Searched in turn (a program has
    // requests on few files at once); its room is kept, so a request allocates nothing here.
    std::vector<std::pair<io::File, std::uint32_t>> busy;
    std::condition_variable idle;  // requests fell
    // A completion waiting to go out, and what its request holds until then.
    struct Outgoing {
        Message message;
        std::shared_ptr<void> held;
    };
    std::deque<Outgoing> outbox;
    std::vector<std::weak_ptr<LaneChannel>> lanes;

    ~Session() {
        if (wake >= 0) ::close(wake);
    }
    bool owns(io::File f) {
        std::lock_guard<std::mutex> g(m);
        return !ended && files.count(f) != 0;
    }
    bool adopt(io::File f) {
        std::lock_guard<std::mutex> g(m);
        if (ended) return false;
        files.insert(f);
        return true;
    }
    bool release(io::File f) {
        std::lock_guard<std::mutex> g(m);
        return !ended && files.erase(f) != 0;
    }
    // Counts a request of the program's on one of its devices in progress; false when the
    // device is none of its, or its session has ended (the request is then not issued).
    bool begin_request(io::File f) {
        std::lock_guard<std::mutex> g(m);
        if (ended || files.count(f) == 0) return false;
        ++requests;
        auto it = std::find_if(busy.begin(), busy.end(), [f](const auto& b) { return b.first == f; });
        if (it == busy.end()) busy.emplace_back(f, 1);
        else ++it->second;
        return true;
    }
    void end_request(io::File f) {
        {
            std::lock_guard<std::mutex> g(m);
            --requests;
            auto it = std::find_if(busy.begin(), busy.end(), [f](const auto& b) { return b.first == f; });
            if (it != busy.end() && --it->second == 0) {
                *it = busy.back();
                busy.pop_back();
            }
        }
        idle.notify_all();
    }
    // The files with requests in progress.
    std::vector<io::File> busy_files() {
        std::lock_guard<std::mutex> g(m);
        std::vector<io::File> out;
        for (const auto& [f, n] : busy) out.push_back(f);
        return out;
    }
    // The service is going: no completion goes out any more, and the channels' lanes
    // close, ending their waits.
    void fall_silent() {
        std::vector<std::shared_ptr<LaneChannel>> open;
        {
            std::lock_guard<std::mutex> g(m);
            silent = true;
            outbox.clear();
            for (auto& l : lanes)
                if (auto lane = l.lock()) open.push_back(std::move(lane));
        }
        for (auto& lane : open) lane->stop_and_close();
    }
    bool add_lane(const std::shared_ptr<LaneChannel>& lane) {
        std::lock_guard<std::mutex> g(m);
        if (ended || silent) return false;
        std::erase_if(lanes, [](const std::weak_ptr<LaneChannel>& l) { return l.expired(); });
        lanes.push_back(lane);
        return true;
    }
    void post(Message msg, std::shared_ptr<void> held) {
        {
            std::lock_guard<std::mutex> g(m);
            if (ended || silent) return;
            outbox.push_back(Outgoing{std::move(msg), std::move(held)});
        }
        poke_eventfd(wake);
    }
};

// The memory that requests in progress hold, against the service's bound. A request takes
// its share before it is issued and gives it back when it has ended.
// Messages being received larger than their connection's own room take their bytes from
// the same bound before they are held.
struct HeldMemory final : MemoryBound {
    explicit HeldMemory(std::uint64_t limit) : limit(limit) {}
    const std::uint64_t limit;
    std::atomic<std::uint64_t> bytes{0};

    bool take(std::uint64_t n) override {
        std::uint64_t now = bytes.load(std::memory_order_relaxed);
        do {
            if (n > limit - std::min(now, limit)) return false;
        } while (!bytes.compare_exchange_weak(now, now + n, std::memory_order_relaxed));
        return true;
    }
    void give(std::uint64_t n) override { bytes.fetch_sub(n, std::memory_order_relaxed); }
};

// What a connection may hold of the messages it receives. Before its hello, and on a
// session or query connection, a small buffer of its own: the few bytes of a hello or a
// status question. A channel's own buffer holds every message but a control request with
// large buffers, whose bytes count against the memory bound before they are held.
constexpr std::size_t kSmallRoom = 64;
constexpr std::size_t kChannelRoom = 4096;
static_assert(kSmallRoom >= kHeaderBytes + 20 && kChannelRoom >= kHeaderBytes + 8 + 2 * kMaxPathUnits);

std::optional<std::uint32_t> hello_only(Kind k) { return k == Kind::Hello ? program_body_limit(k) : std::nullopt; }
std::optional<std::uint32_t> status_only(Kind k) { return k == Kind::Status ? program_body_limit(k) : std::nullopt; }
std::optional<std::uint32_t> channel_kinds(Kind k) { return k == Kind::Hello ? std::nullopt : program_body_limit(k); }

// The answer to a control request whose bytes the memory bound refused: unissued.
Message refused_for_memory() {
    Message reply;
    reply.kind = Kind::Done;
    reply.status = STATUS_INSUFFICIENT_RESOURCES;
    return reply;
}

// What a request holds while in progress: its buffers, and for one that may pend its
// record, the driver's request and the completion it waits for.
constexpr std::uint64_t kPendingRecordBytes = 512;
// A waiting request below this holds little: the connections' bound bounds them.
constexpr std::uint64_t kSmallRequestBytes = 4096;

// A share of the held memory, given back at its end.
class MemoryShare {
public:
    // A share of nothing touches the bound not at all: the service's threads then keep
    // the count's cache line out of every small call's way.
    MemoryShare(const std::shared_ptr<HeldMemory>& memory, std::uint64_t bytes)
        : memory_(bytes != 0 && memory->take(bytes) ? memory : nullptr), bytes_(bytes) {}
    ~MemoryShare() {
        if (memory_) memory_->give(bytes_);
    }
    MemoryShare(const MemoryShare&) = delete;
    MemoryShare& operator=(const MemoryShare&) = delete;
    bool granted() const { return bytes_ == 0 || memory_ != nullptr; }

private:
    std::shared_ptr<HeldMemory> memory_;
    std::uint64_t bytes_;
};

// A request that may pend: its buffers live until it completes. One that its caller
// waits for (no request number) is answered on its lane when it completes.
struct HeldRequest {
    HeldRequest(const std::shared_ptr<HeldMemory>& memory, std::uint64_t bytes) : share(memory, bytes) {}
    MemoryShare share;
    std::vector<std::uint8_t> input, output;
    io::File file = 0;
    std::uint32_t code = 0;
    std::uint64_t request = 0;
    std::weak_ptr<Session> session;
    std::shared_ptr<LaneChannel> lane;
    std::thread::id caller = std::this_thread::get_id();
    bool in_call = true;  // read and written by the issuing thread only
    bool finished_in_call = false;
    io::Result result;
};

std::vector<RegistryEntry> published_registry() {
    std::vector<RegistryEntry> out;
    plat::Registry& reg = plat::Registry::shared();
    const std::string root = "System\\CurrentControlSet";
    plat::Registry::Key key;
    if (reg.open("HKEY_LOCAL_MACHINE\\" + root, key) == ERROR_SUCCESS) walk_registry(reg, key, root, out);
    return out;
}

struct Service::State : std::enable_shared_from_this<Service::State> {
    explicit State(ServiceOptions o)
        : options(std::move(o)),
          user(options.user.value_or(::geteuid())),
          memory(std::make_shared<HeldMemory>(options.max_pending_bytes)),
          max_watchers(std::min<std::uint32_t>(
              options.lane_watchers ? options.lane_watchers : default_watchers(), 32)) {
        wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    ~State() {
        if (listen_fd >= 0) ::close(listen_fd);
        if (wake >= 0) ::close(wake);
    }

    ServiceOptions options;
    const std::uint32_t user;
    const std::shared_ptr<HeldMemory> memory;
    const std::uint32_t max_watchers;
    int listen_fd = -1;
    int wake = -1;  // stop, or the service may have fallen idle
    PlaceWatch watch;  // the runtime directory and the socket, while listening
    std::atomic<bool> stopping{false};

    // A connection served on a thread of its own. Shared with the thread: one that does
    // not end when the service does is left running, and marks its end here.
    struct Connection {
        std::thread thread;
        std::shared_ptr<Wire> wire;
        bool finished = false;
    };
    std::mutex m;
    std::condition_variable connection_ended;
    std::map<std::uint64_t, std::shared_ptr<Session>> sessions;
    std::uint64_t next_session = 1;
    std::list<std::shared_ptr<Connection>> connections;
    std::set<std::shared_ptr<Wire>> wires;  // every connection being served
    std::set<const Wire*> session_wires;    // those of them that are sessions
    // Connections that keep the service from its idle end besides the sessions: those
    // whose hello has not been handled yet, and queries. A channel lives for its session.
    std::uint32_t unsettled = 0;
    std::uint64_t idle_since = service_now_ms();

    // ---- one connection

    // Settles the connection: from here on it keeps the service only as part of its session.
    void settle(bool& counted) {
        if (!counted) return;
        counted = false;
        std::lock_guard<std::mutex> g(m);
        --unsettled;
        note_if_idle();
    }

    // With no session and no unsettled connection the linger starts. Called with `m` held.
    void note_if_idle() {
        if (!sessions.empty() || unsettled != 0) return;
        idle_since = service_now_ms();
        poke_eventfd(wake);
    }

    // Serves one connection of this service's user, counted unsettled, until it ends.
    void handle(std::shared_ptr<Wire> w) {
        bool counted = true;
        serve_connection(w, counted);
        settle(counted);
    }

    void serve_connection(const std::shared_ptr<Wire>& w, bool& counted) {
        // A program says hello at once: a connection that does not is dropped.
        w->intake(kSmallRoom, hello_only);
        auto hello = w->receive_within(options.hello_ms);
        if (!hello || hello->kind != Kind::Hello || hello->version != kProtocolVersion) return;
        const std::uint32_t pid = peer_process(w->fd()).value_or(0);
        Message welcome;
        welcome.kind = Kind::Welcome;
        switch (hello->role) {
        case Role::Session: {
            auto s = begin_session(pid);
            if (!s) return;
            {
                std::lock_guard<std::mutex> g(m);
                session_wires.insert(w.get());
            }
            settle(counted);
            // Registry changes the file could not take (a full or read-only data
            // directory) are saved once it can: a program's arrival tries again.
            plat::Registry::shared().save_unsaved();
            welcome.session = s->id;
            welcome.notice = options.notice;
            welcome.registry = options.registry;
            if (w->send(welcome)) run_session(*w, *s);
            end_session(s);
            return;
        }
        case Role::Channel: {
            // A channel joins only a session of its own program.
            auto s = find_session(hello->session);
            if (!s || s->pid != pid) return;
            settle(counted);
            w->intake(kChannelRoom, channel_kinds, memory);
            welcome.session = s->id;
            if (!hello->lane) {
                if (w->send(welcome)) run_channel(*w, s);
                return;
            }
            // A lane when the system gives one; otherwise the socket alone.
            auto lane = std::make_shared<LaneChannel>();
            lane->wire = w;
            lane->session = s;
            int fd = -1;
            lane->lane = Lane::make(&fd);
            welcome.lane = lane->lane ? 1 : 0;
            const bool sent = w->send(welcome, fd);
            if (fd >= 0) ::close(fd);
            if (!sent) return;
            if (!lane->lane) {
                run_channel(*w, s);
                return;
            }
            if (!s->add_lane(lane)) return;
            run_lane_channel(lane);
            lane->lane->close();
            return;
        }
        case Role::Query:
            w->intake(kSmallRoom, status_only);
            if (w->send(welcome)) run_query(*w);
            return;
        }
    }

    std::shared_ptr<Session> begin_session(std::uint32_t pid) {
        auto s = std::make_shared<Session>();
        s->pid = pid;
        s->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (s->wake < 0) return nullptr;
        std::lock_guard<std::mutex> g(m);
        s->id = next_session++;
        sessions[s->id] = s;
        return s;
    }

    std::shared_ptr<Session> find_session(std::uint64_t id) {
        std::lock_guard<std::mutex> g(m);
        auto it = sessions.find(id);
        return it == sessions.end() ? nullptr : it->second;
    }

    // The program has gone: its requests are cancelled, those on devices it closed while
    // they were in progress too, and its devices closed. A request its channel was issuing
    // as the session ended is caught by a later round of cancels; the devices close once no
    // request is left, or when the requests do not answer their cancels within the grace.
    void end_session(const std::shared_ptr<Session>& s) {
        s->fall_silent();
        std::set<io::File> files;
        {
            std::lock_guard<std::mutex> g(s->m);
            s->ended = true;
            files.swap(s->files);
            s->outbox.clear();
        }
        {
            std::lock_guard<std::mutex> g(m);
            sessions.erase(s->id);
            note_if_idle();
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCancelGraceMs);
        for (;;) {
            for (io::File f : s->busy_files()) io::cancel_all(f);
            std::unique_lock<std::mutex> g(s->m);
            if (s->requests == 0 || std::chrono::steady_clock::now() >= until) break;
            s->idle.wait_for(g, std::chrono::milliseconds(2));
        }
        for (io::File f : files) io::close(f);
    }

    // The session connection carries completions out; a program says nothing more on it,
    // so anything it sends, like its end, ends the session.
    void run_session(Wire& w, Session& s) {
        if (w.buffered()) return;
        for (;;) {
            pollfd p[2] = {{w.fd(), POLLIN, 0}, {s.wake, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (p[1].revents & POLLIN) {
                drain_eventfd(s.wake);
                std::deque<Session::Outgoing> out;
                {
                    std::lock_guard<std::mutex> g(s.m);
                    out.swap(s.outbox);
                }
                while (!out.empty()) {
                    if (!w.send(out.front().message)) return;
                    out.pop_front();  // its request's memory is given back
                }
            }
            if (p[0].revents) return;
        }
    }

    void run_channel(Wire& w, const std::shared_ptr<Session>& s) {
        while (auto msg = w.receive()) {
            Message reply;
            if (w.refused()) reply = refused_for_memory();
            else if (answer(*msg, s, reply) != Reply::Now) return;
            if (!w.send(reply)) return;
        }
    }

    // ---- lanes, and the threads that watch them all
    //
    // A channel's own thread answers its program's messages when the program wakes it.
    // Having answered one, it asks for a watcher, when fewer than max_watchers watch: a
    // thread of the service's own that looks at every lane for as long as messages keep
    // coming, and answers them, acting for each program's thread. Many programs are then
    // served by a few threads that stay awake, instead of each call waking a thread of its
    // own (on a busy machine, waking a sleeping thread costs more than the call). A watcher
    // that finds programs' calls waiting behind one another asks for one more. While any
    // thread watches, the lanes say so, and programs' calls wake no one. A watcher never
    // waits for a request that pends, and a program whose answer does not come in time
    // wakes its channel's own thread: no program waits behind another's call.

    std::mutex lanes_m;
    std::condition_variable watcher_wanted;
    std::vector<std::shared_ptr<LaneChannel>> lanes;  // every lane being served
    std::atomic<std::uint64_t> lanes_changed{0};
    std::uint32_t watchers = 0;                 // threads watching the lanes now
    std::uint32_t asked = 0;                    // watchers asked for, not yet watching
    std::atomic<std::uint32_t> watching_or_asked{0};
    std::vector<std::thread> watcher_threads;   // each waits to be asked when it does not watch
    std::uint32_t idle_watchers = 0;
    std::uint32_t watchers_alive = 0;
    std::atomic<bool> watchers_end{false};
    // The places of the watchers watching now, one bit each (written under lanes_m).
    std::atomic<std::uint32_t> watcher_places{0};

    // At most a quarter of the processors this process may use watch at once (at least
    // one): the programs they serve need the rest.
    static std::uint32_t default_watchers() {
        cpu_set_t set;
        CPU_ZERO(&set);
        const int cpus = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
        return static_cast<std::uint32_t>(std::max(1, cpus / 4));
    }

    void add_lane(const std::shared_ptr<LaneChannel>& lc) {
        std::lock_guard<std::mutex> g(lanes_m);
        lc->lane->watch(watchers > 0);
        lanes.push_back(lc);
        lanes_changed.fetch_add(1, std::memory_order_release);
    }
    void remove_lane(const LaneChannel* lc) {
        std::lock_guard<std::mutex> g(lanes_m);
        std::erase_if(lanes, [&](const std::shared_ptr<LaneChannel>& l) { return l.get() == lc; });
        lanes_changed.fetch_add(1, std::memory_order_release);
    }
    std::uint64_t lanes_now(std::vector<std::shared_ptr<LaneChannel>>& out) {
        std::lock_guard<std::mutex> g(lanes_m);
        out = lanes;
        return lanes_changed.load(std::memory_order_relaxed);
    }

    // Asks for one more watcher, unless there are enough.
    void ask_for_watcher() {
        if (watching_or_asked.load(std::memory_order_relaxed) >= max_watchers) return;
        std::lock_guard<std::mutex> g(lanes_m);
        if (watchers + asked >= max_watchers || watchers_end.load()) return;
        ++asked;
        watching_or_asked.store(watchers + asked, std::memory_order_relaxed);
        if (idle_watchers > 0) {
            watcher_wanted.notify_one();
            return;
        }
        ++watchers_alive;
        watcher_threads.emplace_back([self = shared_from_this()] {
            self->run_watcher();
            std::lock_guard<std::mutex> g2(self->lanes_m);
            --self->watchers_alive;
            self->watcher_wanted.notify_all();
        });
    }

    void run_watcher() {
        std::unique_lock<std::mutex> g(lanes_m);
        for (;;) {
            ++idle_watchers;
            watcher_wanted.wait(g, [&] { return asked > 0 || watchers_end.load(); });
            --idle_watchers;
            if (watchers_end.load()) return;
            --asked;
            if (watchers++ == 0)
                for (auto& l : lanes) l->lane->watch(true);
            // The lowest place free among the watchers: it chooses the lanes this one serves first.
            const std::uint32_t place = static_cast<std::uint32_t>(std::countr_one(watcher_places.load()));
            watcher_places.fetch_or(1u << place);
            g.unlock();
            watch_lanes(place);
            g.lock();
            watcher_places.fetch_and(~(1u << place));
            const bool last = --watchers == 0;
            watching_or_asked.store(watchers + asked, std::memory_order_relaxed);
            if (!last) continue;
            for (auto& l : lanes) l->lane->watch(false);
            // The last watcher: a message put while the lanes were still watched woke no
            // one, and is answered here.
            std::vector<std::shared_ptr<LaneChannel>> all = lanes;
            g.unlock();
            std::vector<std::uint8_t> bytes;
            for (auto& l : all) serve_lane(l, false, bytes);
            g.lock();
        }
    }

    // Ends the watchers (the service is going) once their calls in progress have; one
    // still in a call after the grace is left to end on its own.
    void end_watchers() {
        std::vector<std::thread> threads;
        bool ended;
        {
            std::unique_lock<std::mutex> g(lanes_m);
            watchers_end.store(true);
            watcher_wanted.notify_all();
            ended = watcher_wanted.wait_for(g, std::chrono::milliseconds(kCancelGraceMs),
                                            [&] { return watchers_alive == 0; });
            threads.swap(watcher_threads);
        }
        for (auto& t : threads) {
            if (ended) t.join();
            else t.detach();
        }
    }

    enum class Served { None, One, Ended };

    // Takes the lane's next message and answers it, on the channel's own thread (`own`)
    // or a watcher, acting for the program's thread. None: there was none for this
    // thread. Ended: the lane is of no more use (closed, or it carried what is no
    // message, or a message out of turn), and it is closed.
    Served serve_lane(const std::shared_ptr<LaneChannel>& lc, bool own, std::vector<std::uint8_t>& bytes) {
        std::optional<Message> msg;
        bool refused = false;  // a message on the socket whose bytes the memory bound refused
        switch (lc->lane->claim(bytes, own)) {
        case Lane::Got::None: return Served::None;
        case Lane::Got::Message: msg = decode(bytes.data(), bytes.size()); break;
        case Lane::Got::OnSocket:
            msg = lc->wire->receive();
            refused = lc->wire->refused();
            break;
        default: break;
        }
        // The program marks what only the channel's own thread may answer; a message
        // marked otherwise that is of that kind breaks the lane.
        if (msg && !own && !any_service_thread_answers(*msg)) msg.reset();
        Message reply;
        Reply r = Reply::None;
        if (msg && refused) {
            reply = refused_for_memory();
            r = Reply::Now;
        } else if (msg && !lc->stop.load()) {
            io::ActingFor acting(lc->issuer);
            r = answer(*msg, lc->session, reply, &lc);
        }
        if (r == Reply::None || lc->stop.load()) {
            lc->stop_and_close();
            return Served::Ended;
        }
        if (r == Reply::Now) lc->deliver(reply, bytes);
        return Served::One;
    }

    // A channel through its lane, on the channel's own thread: the socket carries only
    // what does not fit the lane. It ends when the program closes the lane or its socket,
    // or the session ends; the requests made for the program's thread are then cancelled,
    // as a thread's are when it ends.
    void run_lane_channel(const std::shared_ptr<LaneChannel>& lc) {
        add_lane(lc);
        std::vector<std::uint8_t> bytes;
        const auto alive = [&] { return lc->wire->quiet(); };
        for (;;) {
            const Served s = serve_lane(lc, true, bytes);
            if (s == Served::Ended) break;
            if (s == Served::One) {
                ask_for_watcher();
                continue;
            }
            if (lc->lane->wait(lc->stop, alive) != Lane::Got::Message) break;
        }
        remove_lane(lc.get());
        io::cancel_issued(lc->issuer);
    }

    // How long a watcher watches with nothing coming: about a dozen calls of a program
    // that calls in a loop, or a few exchanges queued behind others.
    static constexpr std::uint64_t kWatchIdleMicros = 50;
    // How often a watcher looks for messages waiting on the lanes of other watchers.
    static constexpr std::uint64_t kLookAbroadMicros = 2;

    // A watcher answers what comes on any lane, the lanes taking turns, until none has
    // carried a message for kWatchIdleMicros. The lanes are shared out among the watchers
    // by their places: a watcher answers its own share at once, and another lane's
    // message once it has seen it wait from one look to the next, kLookAbroadMicros apart
    // (the lane's watcher is then held up), so that each program's calls mostly stay with
    // one thread and its processor's cache. It spins while the program it answered last is awake on another
    // processor (for at most Lane::kSpinMicros), and otherwise yields, so that a program
    // or another thread on its processor runs first.
    void watch_lanes(std::uint32_t place) {
        std::vector<std::shared_ptr<LaneChannel>> all;
        std::uint64_t version = lanes_now(all);
        std::vector<std::uint32_t> waiting(all.size(), 0);  // a message seen waiting at the last look
        std::vector<std::uint8_t> bytes;
        std::uint64_t idle_since = 0, now = 0, next_look = 0;
        const LaneChannel* last = nullptr;
        while (!watchers_end.load(std::memory_order_relaxed)) {
            if (lanes_changed.load(std::memory_order_acquire) != version) {
                version = lanes_now(all);
                waiting.assign(all.size(), 0);
                last = nullptr;
            }
            // This watcher's share: every lane whose index falls to its rank among the
            // places taken now.
            const std::uint32_t places = watcher_places.load(std::memory_order_relaxed) | (1u << place);
            const auto count = static_cast<std::size_t>(std::popcount(places));
            const auto rank = static_cast<std::size_t>(std::popcount(places & ((1u << place) - 1)));
            // Other watchers' lanes are looked at every kLookAbroadMicros, not every round:
            // each look at a lane takes its cache line from the thread that serves it.
            const bool look_abroad = count > 1 && now >= next_look;
            if (look_abroad) next_look = now + kLookAbroadMicros;
            int served = 0;
            for (std::size_t at = 0; at < all.size(); ++at) {
                if (at % count != rank) {
                    if (!look_abroad) continue;
                    const std::uint32_t message = all[at]->lane->waiting_message();
                    const bool stale = message != 0 && message == waiting[at];
                    waiting[at] = message;
                    if (!stale) continue;
                }
                if (serve_lane(all[at], false, bytes) == Served::None) continue;
                ++served;
                last = all[at].get();
            }
            // Programs waited behind one another's calls: one more watcher, if there may be.
            if (served > 1) ask_for_watcher();
            now = lane_now_us();
            if (served || !idle_since) {
                idle_since = now;
                continue;
            }
            if (now >= idle_since + kWatchIdleMicros) return;
            if (now < idle_since + Lane::kSpinMicros && last && last->lane->program_awake_elsewhere()) {
                for (int i = 0; i < 4; ++i) lane_relax();
            } else {
                ::sched_yield();
            }
        }
    }

    // How a request is answered: now (in the reply), later (a waiting request that
    // pended, answered on its lane when it completes), or not at all (the request is out
    // of turn, or the program's session has ended).
    enum class Reply { Now, Later, None };

    // The answer to one of a channel's requests. A request from a lane that any thread
    // of the service may answer never holds the thread while it pends: the thread may be
    // serving other programs.
    Reply answer(Message& msg, const std::shared_ptr<Session>& s, Message& reply,
                 const std::shared_ptr<LaneChannel>* lane = nullptr) {
        switch (msg.kind) {
        case Kind::Open: {
            io::File f = 0;
            const NTSTATUS status = io::open(msg.path, msg.access, &f);
            if (NT_SUCCESS(status) && !s->adopt(f)) {
                io::close(f);
                return Reply::None;  // the program's session has ended
            }
            reply.kind = Kind::Opened;
            reply.status = status;
            reply.file = f;
            return Reply::Now;
        }
        case Kind::Control:
            return control(msg, s, reply, lane && any_service_thread_answers(msg) ? lane : nullptr);
        case Kind::Cancel:
            reply.kind = Kind::Answer;
            reply.status = s->owns(msg.file) ? io::cancel(msg.file) : STATUS_INVALID_HANDLE;
            return Reply::Now;
        case Kind::Close:
            reply.kind = Kind::Answer;
            reply.status = s->release(msg.file) ? io::close(msg.file) : STATUS_INVALID_HANDLE;
            return Reply::Now;
        case Kind::Status:
            reply = report();
            return Reply::Now;
        default:
            return Reply::None;  // out of turn
        }
    }

    void run_query(Wire& w) {
        while (auto msg = w.receive()) {
            if (msg->kind != Kind::Status || !w.send(report())) return;
        }
    }

    // A device-control request on one of the program's devices. Its buffers count against
    // the memory that requests in progress may hold (small waiting requests apart, which
    // the connections' bound bounds: a lane has one waiting request at a time); past it
    // the request is refused with STATUS_INSUFFICIENT_RESOURCES, unissued. With a lane, a
    // waiting request that pends is answered on the lane when it completes.
    Reply control(Message& msg, const std::shared_ptr<Session>& s, Message& reply,
                  const std::shared_ptr<LaneChannel>* lane) {
        reply.kind = Kind::Done;
        if (!s->begin_request(msg.file)) {
            reply.status = STATUS_INVALID_HANDLE;
            return Reply::Now;
        }
        // The buffers as they arrived, and the kernel layer's copy of a buffered request's.
        std::uint64_t buffers = std::uint64_t{msg.input.size()} + msg.output_length;
        if (!output_both_ways(msg.code)) buffers += std::max<std::uint64_t>(msg.input.size(), msg.output_length);
        const bool waiting = msg.request == 0;
        // The output buffer for a request done in this call, and the reply it ends with.
        auto take_output = [&] {
            std::vector<std::uint8_t> output = std::move(msg.output);
            output.resize(msg.output_length);
            return output;
        };
        auto done_now = [&](std::vector<std::uint8_t> output, io::Result r) {
            s->end_request(msg.file);
            reply.status = r.status;
            reply.information = r.information;
            reply.output = answer_bytes(std::move(output), msg.code, r);
            return Reply::Now;
        };
        if (waiting && !lane) {
            MemoryShare share(memory, buffers < kSmallRequestBytes ? 0 : buffers);
            if (!share.granted()) {
                s->end_request(msg.file);
                reply.status = STATUS_INSUFFICIENT_RESOURCES;
                return Reply::Now;
            }
            std::vector<std::uint8_t> output = take_output();
            const io::Result r = io::control(msg.file, msg.code, msg.input.data(),
                                             static_cast<std::uint32_t>(msg.input.size()), output.data(),
                                             msg.output_length);
            return done_now(std::move(output), r);
        }
        // A program waits for one request of a thread at a time: a second while one pends
        // is out of turn.
        if (waiting && (*lane)->calling.load()) {
            s->end_request(msg.file);
            return Reply::None;
        }
        // A small one that the driver does at once by fast I/O needs no record, as in the
        // program's own process.
        if (waiting && buffers < kSmallRequestBytes) {
            std::vector<std::uint8_t> output = take_output();
            if (auto r = io::fast_control(msg.file, msg.code, msg.input.data(),
                                          static_cast<std::uint32_t>(msg.input.size()), output.data(),
                                          msg.output_length))
                return done_now(std::move(output), *r);
            msg.output = std::move(output);
        }
        if (waiting && (*lane)->calling.exchange(true)) {
            s->end_request(msg.file);
            return Reply::None;
        }
        auto held = std::make_shared<HeldRequest>(
            memory, waiting ? (buffers < kSmallRequestBytes ? 0 : buffers) : buffers + kPendingRecordBytes);
        if (!held->share.granted()) {
            if (waiting) (*lane)->calling.store(false);
            s->end_request(msg.file);
            reply.status = STATUS_INSUFFICIENT_RESOURCES;
            return Reply::Now;
        }
        held->input = std::move(msg.input);
        held->output = std::move(msg.output);
        held->output.resize(msg.output_length);
        held->file = msg.file;
        held->code = msg.code;
        held->request = msg.request;
        held->session = s;
        if (waiting) held->lane = *lane;
        io::control_async(msg.file, msg.code, held->input.data(), static_cast<std::uint32_t>(held->input.size()),
                          held->output.data(), msg.output_length, [held](io::Result r) {
                              auto session = held->session.lock();
                              // Counted done before its completion goes out: a program that
                              // has the completion finds the request gone from the counts.
                              if (session) session->end_request(held->file);
                              if (std::this_thread::get_id() == held->caller && held->in_call) {
                                  held->finished_in_call = true;
                                  held->result = r;
                                  return;
                              }
                              Message done;
                              done.kind = held->lane ? Kind::Done : Kind::Completed;
                              done.request = held->request;
                              done.status = r.status;
                              done.information = r.information;
                              done.output = answer_bytes(std::move(held->output), held->code, r);
                              held->input = {};
                              if (held->lane) {
                                  held->lane->calling.store(false);
                                  std::vector<std::uint8_t> bytes;
                                  held->lane->deliver(done, bytes);
                              } else if (session) {
                                  session->post(std::move(done), held);
                              }
                          });
        held->in_call = false;
        if (!held->finished_in_call) {
            if (waiting) return Reply::Later;
            reply.kind = Kind::Pending;
            return Reply::Now;
        }
        if (waiting) (*lane)->calling.store(false);
        reply.status = held->result.status;
        reply.information = held->result.information;
        reply.output = answer_bytes(std::move(held->output), held->code, held->result);
        return Reply::Now;
    }

    Message report() {
        Message r;
        r.kind = Kind::Report;
        r.pid = static_cast<std::uint32_t>(::getpid());
        const Counts c = count();
        r.sessions = c.sessions;
        r.files = c.files;
        r.requests = c.requests;
        return r;
    }

    Counts count() {
        Counts c;
        std::vector<std::shared_ptr<Session>> all;
        {
            std::lock_guard<std::mutex> g(m);
            c.connections = static_cast<std::uint32_t>(wires.size());
            for (auto& [id, s] : sessions) all.push_back(s);
        }
        c.sessions = static_cast<std::uint32_t>(all.size());
        for (auto& s : all) {
            std::lock_guard<std::mutex> g(s->m);
            c.files += static_cast<std::uint32_t>(s->files.size());
            c.requests += s->requests;
        }
        c.held_bytes = memory->bytes.load();
        std::lock_guard<std::mutex> g(lanes_m);
        c.watchers = watchers;
        return c;
    }

    // ---- connections being served

    void enter(const std::shared_ptr<Wire>& w) {
        std::lock_guard<std::mutex> g(m);
        wires.insert(w);
        ++unsettled;
    }
    void leave(const std::shared_ptr<Wire>& w) {
        std::lock_guard<std::mutex> g(m);
        wires.erase(w);
        session_wires.erase(w.get());
    }

    // True for a connection of the user this service serves; any other is closed unread.
    bool own_user(int fd) {
        auto user_of_peer = peer_user(fd);
        return user_of_peer && *user_of_peer == user;
    }

    // Past the bound on connections a new one is told so and closed, unread. Called
    // without the service's lock: nothing waits on this connection's socket.
    void refuse(int fd) {
        if (options.refusing) options.refusing();
        Wire w(fd);  // closes it
        Message refused;
        refused.kind = Kind::Refused;
        refused.status = STATUS_INSUFFICIENT_RESOURCES;
        refused.notice = "the machine service takes no more connections: " +
                         std::to_string(options.max_connections) + " are open";
        w.send(refused);
        ::shutdown(fd, SHUT_WR);
        // Bytes the program sent already are read off first: a socket closed with bytes
        // unread would reset the program's end before it read the refusal.
        std::uint8_t unread[256];
        for (int i = 0; i < 16 && ::recv(fd, unread, sizeof unread, MSG_DONTWAIT) > 0; ++i) {
        }
    }

    void accept_waiting() {
        for (;;) {
            int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR) continue;
                return;  // none waiting (the socket does not block), or an error the next poll shows again
            }
            if (!own_user(fd)) {
                ::close(fd);
                continue;
            }
            std::unique_lock<std::mutex> g(m);
            if (wires.size() >= options.max_connections) {
                g.unlock();
                refuse(fd);
                continue;
            }
            auto w = std::make_shared<Wire>(fd);
            auto c = std::make_shared<Connection>();
            c->wire = w;
            wires.insert(w);
            ++unsettled;
            connections.push_back(c);
            c->thread = std::thread([self = shared_from_this(), c] {
                self->handle(c->wire);
                c->wire->shut();
                self->leave(c->wire);
                {
                    std::lock_guard<std::mutex> g2(self->m);
                    c->finished = true;
                }
                self->connection_ended.notify_all();
                poke_eventfd(self->wake);
            });
        }
    }

    void join_finished() {
        std::list<std::shared_ptr<Connection>> done;
        {
            std::lock_guard<std::mutex> g(m);
            for (auto it = connections.begin(); it != connections.end();) {
                auto next = std::next(it);
                if ((*it)->finished) done.splice(done.end(), connections, it);
                it = next;
            }
        }
        for (auto& c : done) c->thread.join();
    }

    // Closes the channels before the sessions: a program's call in progress sees the
    // service go, not the cancel that ending its session makes. A connection whose thread
    // has not ended by the time the sessions' cancels had to be answered is left to end
    // on its own (it holds what it uses).
    void close_everything() {
        end_watchers();
        std::vector<std::shared_ptr<Wire>> channels, sessions_open;
        std::vector<std::shared_ptr<Session>> served;
        {
            std::lock_guard<std::mutex> g(m);
            for (auto& w : wires) (session_wires.count(w.get()) ? sessions_open : channels).push_back(w);
            for (auto& [id, s] : sessions) served.push_back(s);
        }
        for (auto& s : served) s->fall_silent();
        for (auto& w : channels) w->shut();
        for (auto& w : sessions_open) w->shut();
        std::list<std::shared_ptr<Connection>> all;
        {
            std::lock_guard<std::mutex> g(m);
            all.swap(connections);
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCancelGraceMs + 1000);
        for (auto& c : all) {
            bool finished;
            {
                std::unique_lock<std::mutex> g(m);
                finished = connection_ended.wait_until(g, until, [&] { return c->finished; });
            }
            if (finished) c->thread.join();
            else c->thread.detach();
        }
    }

    // Ends listening when no program has been connected for the linger time and none is
    // starting one or connecting: a program that finds no socket starts a new service.
    bool end_when_idle() {
        {
            std::lock_guard<std::mutex> g(m);
            if (options.persist || !sessions.empty() || unsettled != 0 ||
                service_now_ms() < idle_since + options.linger_ms)
                return false;
        }
        int lock = lock_file(start_lock_path(options.directory), 0);
        if (lock < 0) return false;
        if (options.idle_ending) options.idle_ending();
        // The socket leaves its path before the service looks for connections arriving: a
        // program that connected until then is found waiting, and the socket goes back for
        // it to be served; one that comes later finds no socket and starts a new service.
        const bool aside = watch.set_socket_aside();
        pollfd p{listen_fd, POLLIN, 0};
        const bool arriving = ::poll(&p, 1, 0) > 0;
        if (arriving && aside) watch.put_socket_back();
        if (!arriving) {
            watch.remove_socket();
            ::close(listen_fd);
            listen_fd = -1;
        }
        ::close(lock);
        return !arriving;
    }

    int idle_timeout_ms() {
        std::lock_guard<std::mutex> g(m);
        if (options.persist || !sessions.empty() || unsettled != 0) return -1;
        const std::uint64_t due = idle_since + options.linger_ms, now = service_now_ms();
        return due > now ? static_cast<int>(due - now) : 0;
    }
};

Service::Service(ServiceOptions options) : state_(std::make_shared<State>(std::move(options))) {}

Service::~Service() { state_->close_everything(); }

bool Service::listen(std::string* error) {
    State& st = *state_;
    if (st.wake < 0) {
        if (error) *error = "no event descriptor";
        return false;
    }
    st.listen_fd = listen_socket(socket_path(st.options.directory), error);
    if (st.listen_fd < 0) return false;
    if (!st.watch.start(st.options.directory)) {
        if (error) *error = "the socket " + socket_path(st.options.directory) + " went as it was made";
        ::close(st.listen_fd);
        st.listen_fd = -1;
        return false;
    }
    std::lock_guard<std::mutex> g(st.m);
    st.idle_since = service_now_ms();
    return true;
}

Service::Ended Service::run() {
    State& st = *state_;
    Ended why = Ended::Stopped;
    while (!st.stopping.load() && st.listen_fd >= 0) {
        pollfd p[3] = {{st.listen_fd, POLLIN, 0}, {st.wake, POLLIN, 0}, {st.watch.descriptor(), POLLIN, 0}};
        const int idle = st.idle_timeout_ms(), look = st.watch.until_look();
        int n = ::poll(p, 3, idle < 0 ? look : std::min(idle, look));
        if (n < 0 && errno != EINTR) break;
        if (st.stopping.load()) break;
        // Its place gone, the service ends before it takes another connection there.
        if (!st.watch.holds(n > 0 && (p[2].revents & POLLIN))) {
            why = Ended::PlaceGone;
            break;
        }
        if (n > 0 && (p[1].revents & POLLIN)) drain_eventfd(st.wake);
        if (n > 0 && (p[0].revents & POLLIN)) st.accept_waiting();
        st.join_finished();
        if (st.end_when_idle()) {
            why = Ended::Idle;
            break;
        }
    }
    if (st.listen_fd >= 0) {
        st.watch.remove_socket();
        ::close(st.listen_fd);
        st.listen_fd = -1;
    }
    st.close_everything();
    return why;
}

void Service::stop() {
    state_->stopping.store(true);
    poke_eventfd(state_->wake);
}

void Service::serve(int fd) {
    auto w = std::make_shared<Wire>(fd);
    if (!state_->own_user(fd)) return;
    state_->enter(w);
    state_->handle(w);
    state_->leave(w);
}

Service::Counts Service::counts() { return state_->count(); }

}  // namespace plat::machine
