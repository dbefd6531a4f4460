// The program's side of the machine service.
#include "machine/client.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "machine/place.h"
#include "win32/registry.h"

extern char** environ;

namespace plat::machine {

namespace io = kernel::io;

namespace {

std::uint64_t steady_ms() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Buffers of methods other than buffered I/O are the caller's own memory, which the driver
// may read as well as write: their contents travel both ways.
bool output_travels_both_ways(std::uint32_t code) { return (code & 3u) != METHOD_BUFFERED; }

// The key value that marks a registry key (which may hold no values) in a welcome.
constexpr std::uint32_t kKeyMarker = 0xFFFFFFFFu;

// Makes the process's registry hold what the machine published: every key the service
// listed gets exactly the values listed for it.
void mirror_registry(const std::vector<RegistryEntry>& entries) {
    plat::Registry& reg = plat::Registry::shared();
    plat::Registry::Batch batch(reg);  // one save for every value changed
    std::map<std::string, std::map<std::string, plat::RegValue>> keys;
    for (const auto& e : entries) {
        auto& values = keys[e.key];
        if (e.type != kKeyMarker) values[e.name] = plat::RegValue{e.type, e.data};
    }
    for (const auto& [path, values] : keys) {
        plat::Registry::Key key;
        if (reg.create("HKEY_LOCAL_MACHINE\\" + path, key) != ERROR_SUCCESS) continue;
        std::vector<std::string> stale;
        std::string name;
        plat::RegValue value;
        for (std::uint32_t i = 0; reg.value_at(key, i, name, value) == ERROR_SUCCESS; ++i)
            if (!values.count(name)) stale.push_back(name);
        for (const auto& n : stale) reg.remove_value(key, n);
        for (const auto& [n, v] : values) {
            plat::RegValue now;
            if (reg.get(key, n, now) != ERROR_SUCCESS || !(now == v)) reg.set(key, n, v);
        }
    }
}

// Starts the service program detached from this process (a session of its own, its
// standard streams on /dev/null and its errors in the runtime directory's log), with a
// pipe on which it says when it listens. The pipe's reading end, or -1.
int spawn_service(const std::string& program, const std::string& dir, std::string* error) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) {
        *error = std::string("no pipe: ") + std::strerror(errno);
        return -1;
    }
    const std::string log = dir + "/machine.log";
    const char* argv[] = {program.c_str(), "--ready-fd", "3", nullptr};
    // Between the fork and the exec only calls that are safe in a forked thread are made.
    pid_t child = ::fork();
    if (child < 0) {
        *error = std::string("cannot start a process: ") + std::strerror(errno);
        ::close(p[0]);
        ::close(p[1]);
        return -1;
    }
    if (child == 0) {
        ::setsid();
        pid_t service = ::fork();
        if (service != 0) ::_exit(service < 0 ? 1 : 0);
        int in = ::open("/dev/null", O_RDWR);
        int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (in < 0) ::_exit(126);
        if (p[1] == 3) ::fcntl(3, F_SETFD, 0);
        else ::dup2(p[1], 3);
        ::dup2(in, 0);
        ::dup2(in, 1);
        ::dup2(err >= 0 ? err : in, 2);
        ::syscall(SYS_close_range, 4u, ~0u, 0u);
        ::execve(program.c_str(), const_cast<char* const*>(argv), environ);
        ::_exit(127);
    }
    ::close(p[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return p[0];
}

// Waits until the service says it listens (true) or its end of the pipe closes.
bool wait_ready(int fd, std::uint64_t deadline_ms) {
    for (;;) {
        const std::uint64_t now = steady_ms();
        if (now >= deadline_ms) return false;
        pollfd pfd{fd, POLLIN, 0};
        int n = ::poll(&pfd, 1, static_cast<int>(deadline_ms - now));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        char c = 0;
        return ::read(fd, &c, 1) == 1 && c == 'R';
    }
}

// A process made by fork() shares its parent's connections: it has no machine of its own.
std::atomic<bool> g_forked{false};

// What a greeting found at the socket when it was not welcomed.
struct Heard {
    bool silent = false;    // something holds the socket but answered nothing in time
    std::uint32_t pid = 0;  // the process listening there, when known
};

// A connection to the service that it welcomed, or null: nothing listens, the service
// does not answer within `timeout_ms` (*heard then says so), or it refuses the connection
// (its reason then in *refused).
struct Greeting {
    Role role = Role::Session;
    std::uint64_t session = 0;
    std::uint32_t timeout_ms = 10000;
    Message* welcome = nullptr;
    std::unique_ptr<Lane>* lane = nullptr;  // asks for a lane, and takes it here
    std::string* refused = nullptr;
    Heard* heard = nullptr;
};

std::unique_ptr<Wire> greet(const std::string& path, const Greeting& g) {
    Heard ignored;
    Heard& heard = g.heard ? *g.heard : ignored;
    heard = Heard{};
    const std::uint64_t started = steady_ms();
    int fd = connect_socket(path, g.timeout_ms);
    if (fd < 0) {
        heard.silent = errno == EAGAIN;  // its queue of connections stayed full
        return nullptr;
    }
    heard.pid = peer_process(fd).value_or(0);
    auto wire = std::make_unique<Wire>(fd);
    Message hello;
    hello.kind = Kind::Hello;
    hello.version = kProtocolVersion;
    hello.role = g.role;
    hello.session = g.session;
    hello.lane = g.lane ? 1 : 0;
    // A service that refuses the connection may have closed it before the hello went: its
    // refusal is read all the same.
    const bool sent = wire->send(hello);
    int passed = -1;
    auto answer = wire->receive_within(g.timeout_ms, g.lane ? &passed : nullptr);
    if (!sent && answer && answer->kind != Kind::Refused) answer.reset();
    if (answer && answer->kind == Kind::Welcome && answer->lane && passed >= 0) {
        *g.lane = Lane::map(passed);
        if (!*g.lane) return nullptr;  // no lane after all: a connection without one is made
    } else if (passed >= 0) {
        ::close(passed);
    }
    if (answer && answer->kind == Kind::Refused && g.refused) *g.refused = answer->notice;
    if (!answer && !wire->malformed()) heard.silent = steady_ms() - started >= g.timeout_ms;
    if (!answer || answer->kind != Kind::Welcome) return nullptr;
    if (g.welcome) *g.welcome = std::move(*answer);
    return wire;
}

// True when a signal (or a debugger) has stopped the process: its state in /proc/PID/stat
// is T or t.
bool stopped_process(std::uint32_t pid) {
    if (!pid) return false;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
    FILE* f = std::fopen(path, "re");
    if (!f) return false;
    char text[512];
    const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = 0;
    const char* paren = std::strrchr(text, ')');
    return paren && paren[1] == ' ' && (paren[2] == 'T' || paren[2] == 't');
}

// What is known of whatever holds the socket in `dir` without answering: whether it is a
// machine service (it holds the service's lock), its process, and whether a signal has
// stopped it.
std::string silent_listener(const std::string& dir, std::uint32_t pid, std::uint32_t waited_ms) {
    std::string who = lock_held(life_lock_path(dir)) ? "the machine service" : "a process that is no machine service";
    if (pid) who += " " + std::to_string(pid);
    who += " holds " + socket_path(dir);
    if (stopped_process(pid))
        return who + " but is stopped: it answers nothing until it is continued (kill -CONT " + std::to_string(pid) +
               ")";
    if (!pid) return who + " but takes no connection: its queue of connections is full";
    return who + " but answers nothing within " + std::to_string((waited_ms + 999) / 1000) + " s";
}

// What answers at the socket in `dir`; the connection it answered on in *kept.
ServiceLook look(const std::string& dir, std::uint32_t timeout_ms, std::unique_ptr<Wire>* kept) {
    ServiceLook found;
    Greeting g;
    g.role = Role::Query;
    g.timeout_ms = timeout_ms;
    std::string refused;
    g.refused = &refused;
    Heard heard;
    g.heard = &heard;
    auto w = greet(socket_path(dir), g);
    found.pid = heard.pid;
    if (!refused.empty()) {
        // The refusal says what the service does: "the machine service takes no more ...".
        const std::string subject = "the machine service ";
        found.found = ServiceLook::Found::Full;
        found.why = refused.rfind(subject, 0) == 0 ? refused.substr(subject.size()) : refused;
    } else if (heard.silent) {
        found.found = ServiceLook::Found::Silent;
        found.why = silent_listener(dir, heard.pid, timeout_ms);
    }
    if (!w) return found;
    Message status;
    status.kind = Kind::Status;
    const std::uint64_t asked = steady_ms();
    auto report = w->send(status) ? w->receive_within(timeout_ms) : std::nullopt;
    if (report && report->kind == Kind::Report) {
        found.found = ServiceLook::Found::Running;
        found.report = std::move(report);
        if (kept) *kept = std::move(w);
    } else if (!report && !w->malformed() && steady_ms() - asked >= timeout_ms) {
        found.found = ServiceLook::Found::Silent;
        found.why = silent_listener(dir, heard.pid, timeout_ms);
    }
    return found;
}

}  // namespace

// A thread's connection to the service, and the lane of it when there is one. The
// connection ends with the thread (or with the client).
struct Channel {
    std::unique_ptr<Wire> wire;
    std::unique_ptr<Lane> lane;
    std::atomic<bool> stop{false};      // the service is gone: a wait in the lane ends
    std::vector<std::uint8_t> scratch;  // the message being sent or received

    // A forked process leaves its parent's connections as they are.
    ~Channel() {
        if (lane && !g_forked.load()) lane->close();
    }
    // Ends the connection: a call in progress on it sees the end.
    void end() {
        if (g_forked.load()) return;
        stop.store(true);
        if (lane) lane->poke();
        wire->shut();
    }
    // Sends a message and waits for the service's answer.
    std::optional<Message> ask(const Message& request) {
        if (!lane) {
            if (!wire->send(request)) return std::nullopt;
            return wire->receive();
        }
        scratch.clear();
        encode(request, scratch);
        if (!lane->put(scratch, !any_service_thread_answers(request)) && !wire->send_encoded(scratch))
            return std::nullopt;
        switch (lane->take(scratch, stop, [this] { return wire->quiet(); })) {
        case Lane::Got::Message: return decode(scratch.data(), scratch.size());
        case Lane::Got::OnSocket: return wire->receive();
        default: return std::nullopt;
        }
    }
};

// An overlapped request waiting for its completion: where its output goes.
struct PendingRequest {
    std::function<void(io::Result)> done;
    void* output = nullptr;
    std::uint32_t output_length = 0;
};

struct ServiceClient::Impl : std::enable_shared_from_this<ServiceClient::Impl> {
    explicit Impl(ClientOptions o) : options(std::move(o)) {}

    enum : int { kIdle, kReady, kLost };

    ClientOptions options;
    std::atomic<int> state{kIdle};
    std::mutex m;  // connecting, and the fields below
    std::string dir, socket, problem;
    bool refusal_said = false;
    std::uint64_t session_id = 0;
    std::unique_ptr<Wire> session;
    std::thread events;
    std::vector<std::weak_ptr<Channel>> channels;

    std::mutex pm;
    std::map<std::uint64_t, PendingRequest> pending;
    std::atomic<std::uint64_t> next_request{1};

    // True once connected; otherwise *failure (when given) says why the call fails:
    // STATUS_NO_SUCH_DEVICE when the service is out of reach, STATUS_INSUFFICIENT_RESOURCES
    // when it takes no more connections now (the next call tries again).
    bool ready(NTSTATUS* failure = nullptr) {
        if (failure) *failure = STATUS_NO_SUCH_DEVICE;
        const int s = state.load(std::memory_order_acquire);
        if (s == kReady && !g_forked.load(std::memory_order_relaxed)) return true;
        if (g_forked.load()) return false;
        if (s == kLost) return false;
        return establish(failure);
    }

    bool establish(NTSTATUS* failure) {
        std::unique_lock<std::mutex> g(m);
        if (state.load() != kIdle) return state.load() == kReady;
        std::string why;
        bool refused = false;
        dir = options.directory.empty() ? private_runtime_directory(&why) : options.directory;
        Message welcome;
        if (!dir.empty()) {
            socket = socket_path(dir);
            session = reach(&welcome, &why, &refused);
        }
        if (!session && refused) {
            // The service goes on: this call fails, and a later one asks again.
            g.unlock();
            refuse(why);
            if (failure) *failure = STATUS_INSUFFICIENT_RESOURCES;
            return false;
        }
        if (!session) {
            problem = "the machine service cannot be reached: " + why;
            state.store(kLost, std::memory_order_release);
            g.unlock();
            std::fprintf(stderr, "%s\n", problem.c_str());
            std::fflush(stderr);
            return false;
        }
        session_id = welcome.session;
        if (options.mirror_registry) mirror_registry(welcome.registry);
        if (!welcome.notice.empty()) {
            std::fprintf(stderr, "%s\n", welcome.notice.c_str());
            std::fflush(stderr);
        }
        events = std::thread([this] { run_events(); });
        if (options.whole_process) events.detach();
        state.store(kReady, std::memory_order_release);
        return true;
    }

    // A session connection to the service; null, with the reason, when none is had
    // (*refused then says whether the service refused it).
    std::unique_ptr<Wire> greet_session(Message* welcome, std::string* why, bool* refused, Heard* heard) {
        Greeting g;
        g.timeout_ms = options.timeout_ms;
        g.welcome = welcome;
        g.heard = heard;
        std::string notice;
        g.refused = &notice;
        auto w = greet(socket, g);
        if (!notice.empty()) {
            *why = notice;
            *refused = true;
        }
        return w;
    }

    // Connects to the service, starting it when none answers.
    std::unique_ptr<Wire> reach(Message* welcome, std::string* why, bool* refused) {
        const std::uint64_t deadline = steady_ms() + options.timeout_ms;
        std::string program;
        Heard heard;
        const std::uint32_t& listener = heard.pid;
        const auto silent = [this, &listener] { return silent_listener(dir, listener, options.timeout_ms); };
        do {
            if (auto w = greet_session(welcome, why, refused, &heard)) return w;
            if (*refused) return nullptr;  // by the service that runs
            // A service stopped by a signal answers nobody until it is continued: it is not
            // asked again.
            const bool stopped = heard.silent && stopped_process(heard.pid) && lock_held(life_lock_path(dir));
            if (!options.start || stopped) {
                *why = heard.silent ? silent() : "no service answers at " + socket;
                return nullptr;
            }
            if (program.empty()) program = service_program();
            if (program.empty()) {
                *why = heard.silent ? silent() : "the service program qv-machine is not beside the libraries";
                return nullptr;
            }
            const std::uint64_t now = steady_ms();
            int lock = lock_file(start_lock_path(dir), static_cast<std::uint32_t>(deadline > now ? deadline - now : 0));
            if (lock < 0) {
                *why = "another program is starting the service and has not finished";
                return nullptr;
            }
            auto w = greet_session(welcome, why, refused, &heard);
            bool started = true;
            // A service that holds the socket without answering keeps a second one from
            // starting: none is started.
            if (!w && !*refused && heard.silent && lock_held(life_lock_path(dir))) {
                ::close(lock);
                *why = silent();
                return nullptr;
            }
            if (!w && !*refused) {
                int ready = spawn_service(program, dir, why);
                started = ready >= 0 && wait_ready(ready, deadline);
                if (ready >= 0) ::close(ready);
                w = greet_session(welcome, why, refused, &heard);
            }
            ::close(lock);
            if (w) return w;
            if (!started || !why->empty()) {
                if (why->empty())
                    *why = heard.silent ? silent() : "the service did not start (see " + dir + "/machine.log)";
                return nullptr;
            }
            // A service that was ending as this one started: try again while time is left.
        } while (steady_ms() < deadline);
        if (why->empty()) *why = "no service answered in time";
        return nullptr;
    }

    void run_events() {
        for (;;) {
            auto msg = session->receive();
            if (!msg || msg->kind != Kind::Completed) break;
            complete(msg->request, io::Result{msg->status, msg->information}, msg->output);
        }
        go_lost("the machine service has gone");
    }

    void complete(std::uint64_t request, io::Result r, const std::vector<std::uint8_t>& output) {
        PendingRequest p;
        {
            std::lock_guard<std::mutex> g(pm);
            auto it = pending.find(request);
            if (it == pending.end()) return;
            p = std::move(it->second);
            pending.erase(it);
        }
        if (p.output && !output.empty()) std::memcpy(p.output, output.data(), std::min<std::size_t>(output.size(), p.output_length));
        if (p.done) p.done(r);
    }

    std::vector<std::shared_ptr<Channel>> open_channels() {
        std::vector<std::shared_ptr<Channel>> open;
        std::lock_guard<std::mutex> g(m);
        for (auto& c : channels)
            if (auto ch = c.lock()) open.push_back(std::move(ch));
        return open;
    }

    // The service is gone: every call from now on fails, and every pending one now.
    void go_lost(const std::string& why) {
        {
            std::lock_guard<std::mutex> g(m);
            if (problem.empty()) problem = why;
            state.store(kLost, std::memory_order_release);
        }
        for (auto& ch : open_channels()) ch->end();
        std::map<std::uint64_t, PendingRequest> failed;
        {
            std::lock_guard<std::mutex> g(pm);
            failed.swap(pending);
        }
        for (auto& [id, p] : failed)
            if (p.done) p.done(io::Result{STATUS_NO_SUCH_DEVICE, 0});
    }

    // The calling thread's connection; null once the service is gone, or when it takes no
    // more connections (*failure then says which).
    std::shared_ptr<Channel> channel(NTSTATUS* failure);
    std::shared_ptr<Channel> new_channel(NTSTATUS* failure) {
        auto ch = std::make_shared<Channel>();
        Greeting g;
        g.role = Role::Channel;
        g.session = session_id;
        g.timeout_ms = options.timeout_ms;
        std::string refused;
        g.refused = &refused;
        if (options.lanes) {
            g.lane = &ch->lane;
            ch->wire = greet(socket, g);
            g.lane = nullptr;
        }
        if (!ch->wire && refused.empty()) ch->wire = greet(socket, g);
        if (!ch->wire && !refused.empty()) {
            // The service goes on; this call fails, and a later one asks again.
            refuse(refused);
            *failure = STATUS_INSUFFICIENT_RESOURCES;
            return nullptr;
        }
        if (!ch->wire) {
            go_lost("the machine service refused a connection");
            *failure = STATUS_NO_SUCH_DEVICE;
            return nullptr;
        }
        std::lock_guard<std::mutex> g2(m);
        std::erase_if(channels, [](const std::weak_ptr<Channel>& c) { return c.expired(); });
        channels.push_back(ch);
        return ch;
    }

    // The service's refusal of a connection, said once.
    void refuse(const std::string& why) {
        {
            std::lock_guard<std::mutex> g(m);
            if (refusal_said) return;
            refusal_said = true;
        }
        std::fprintf(stderr, "%s\n", why.c_str());
        std::fflush(stderr);
    }

    // One request and its answer on the calling thread's connection; nothing when there is
    // none, with the status the call answers in *failure: STATUS_NO_SUCH_DEVICE once the
    // service is gone, STATUS_INSUFFICIENT_RESOURCES when it takes no more connections.
    std::optional<Message> ask(const Message& request, NTSTATUS* failure) {
        if (!ready(failure)) return std::nullopt;
        auto ch = channel(failure);
        if (!ch) return std::nullopt;
        if (auto answer = ch->ask(request)) return answer;
        *failure = STATUS_NO_SUCH_DEVICE;
        go_lost("the machine service has gone");
        return std::nullopt;
    }

    // The answer of the kind a request expects; nothing (the service is then lost to this
    // program) when the service answered out of turn.
    std::optional<Message> expect(std::optional<Message> answer, Kind kind) {
        if (!answer) return std::nullopt;
        if (answer->kind == kind) return answer;
        go_lost("the machine service answered out of turn");
        return std::nullopt;
    }

    // Ends every connection: the channels first, so that a call in progress sees its end
    // rather than the answer the service gives when the session ends.
    void shut_down() {
        for (auto& ch : open_channels()) ch->end();
        {
            std::lock_guard<std::mutex> g(m);
            if (session) session->shut();
        }
        if (events.joinable()) events.join();
    }
};

namespace {

// Each thread's connections, one per client it called through. A thread past its end
// (its thread-local objects destroyed) makes no new one.
struct ThreadChannels {
    struct Entry {
        std::weak_ptr<ServiceClient::Impl> client;
        std::shared_ptr<Channel> channel;
    };
    std::vector<Entry> entries;
    ~ThreadChannels();
};
thread_local bool t_channels_gone = false;
thread_local ThreadChannels t_channels;
ThreadChannels::~ThreadChannels() { t_channels_gone = true; }

}  // namespace

std::shared_ptr<Channel> ServiceClient::Impl::channel(NTSTATUS* failure) {
    if (t_channels_gone) return new_channel(failure);  // a one-off connection for a call made at the thread's end
    auto& entries = t_channels.entries;
    for (auto& e : entries)
        if (e.client.lock().get() == this) return e.channel;
    std::erase_if(entries, [](const ThreadChannels::Entry& e) { return e.client.expired(); });
    auto w = new_channel(failure);
    if (w) entries.push_back({weak_from_this(), w});
    return w;
}

ServiceClient::ServiceClient(ClientOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {}

ServiceClient::~ServiceClient() { impl_->shut_down(); }

bool ServiceClient::connect() { return impl_->ready(); }

void ServiceClient::disconnect() {
    impl_->shut_down();
    impl_->go_lost("the program's connections were closed");
}

bool ServiceClient::lost() const { return impl_->state.load() == Impl::kLost; }

std::string ServiceClient::problem() const {
    std::lock_guard<std::mutex> g(impl_->m);
    return impl_->problem;
}

NTSTATUS ServiceClient::open(std::u16string_view path, std::uint32_t access, io::File* file) {
    if (!file) return STATUS_INVALID_PARAMETER;
    *file = 0;
    if (path.size() > kMaxPathUnits) return STATUS_OBJECT_NAME_INVALID;
    Message m;
    m.kind = Kind::Open;
    m.access = access;
    m.path = path;
    NTSTATUS failure;
    auto answer = impl_->expect(impl_->ask(m, &failure), Kind::Opened);
    if (!answer) return failure;
    if (NT_SUCCESS(answer->status)) *file = answer->file;
    return answer->status;
}

namespace {
// A control request's message: its input, and its output's contents when the driver
// sees the caller's own memory.
Message control_message(io::File file, std::uint32_t code, const void* input, std::uint32_t input_length,
                        void* output, std::uint32_t output_length) {
    Message m;
    m.kind = Kind::Control;
    m.file = file;
    m.code = code;
    m.output_length = output_length;
    if (input_length) m.input.assign(static_cast<const std::uint8_t*>(input), static_cast<const std::uint8_t*>(input) + input_length);
    if (output_length && output_travels_both_ways(code))
        m.output.assign(static_cast<std::uint8_t*>(output), static_cast<std::uint8_t*>(output) + output_length);
    return m;
}
}  // namespace

io::Result ServiceClient::control(io::File file, std::uint32_t code, const void* input, std::uint32_t input_length,
                                  void* output, std::uint32_t output_length) {
    if ((input_length && !input) || (output_length && !output)) return {STATUS_INVALID_PARAMETER, 0};
    if (input_length > kMaxBuffer || output_length > kMaxBuffer) return {STATUS_INVALID_PARAMETER, 0};
    NTSTATUS failure;
    auto answer = impl_->expect(
        impl_->ask(control_message(file, code, input, input_length, output, output_length), &failure), Kind::Done);
    if (!answer) return {failure, 0};
    if (answer->output.size() > output_length) {
        impl_->go_lost("the machine service answered out of turn");
        return {STATUS_NO_SUCH_DEVICE, 0};
    }
    // Only the bytes returned are written: the caller's bytes past them stay as they were.
    if (!answer->output.empty()) std::memcpy(output, answer->output.data(), answer->output.size());
    return {answer->status, answer->information};
}

NTSTATUS ServiceClient::control_async(io::File file, std::uint32_t code, const void* input, std::uint32_t input_length,
                                      void* output, std::uint32_t output_length,
                                      std::function<void(io::Result)> done) {
    auto fail = [&](NTSTATUS s) {
        if (done) done(io::Result{s, 0});
        return s;
    };
    if ((input_length && !input) || (output_length && !output)) return fail(STATUS_INVALID_PARAMETER);
    if (input_length > kMaxBuffer || output_length > kMaxBuffer) return fail(STATUS_INVALID_PARAMETER);
    NTSTATUS unready;
    if (!impl_->ready(&unready)) return fail(unready);
    Message m = control_message(file, code, input, input_length, output, output_length);
    m.request = impl_->next_request++;
    {
        std::lock_guard<std::mutex> g(impl_->pm);
        impl_->pending[m.request] = PendingRequest{std::move(done), output, output_length};
    }
    NTSTATUS failure;
    auto answer = impl_->ask(m, &failure);
    if (answer && answer->kind == Kind::Pending) return STATUS_PENDING;
    if (answer && answer->kind == Kind::Done && answer->output.size() <= output_length) {
        impl_->complete(m.request, io::Result{answer->status, answer->information}, answer->output);
        return answer->status;
    }
    if (answer) {
        impl_->go_lost("the machine service answered out of turn");  // fails the request with the rest
        return STATUS_NO_SUCH_DEVICE;
    }
    // Not sent: the service is gone (the request failed with the rest) or took no more
    // connections.
    impl_->complete(m.request, io::Result{failure, 0}, {});
    return failure;
}

NTSTATUS ServiceClient::cancel(io::File file) {
    Message m;
    m.kind = Kind::Cancel;
    m.file = file;
    NTSTATUS failure;
    auto answer = impl_->expect(impl_->ask(m, &failure), Kind::Answer);
    return answer ? answer->status : failure;
}

NTSTATUS ServiceClient::close(io::File file) {
    if (impl_->state.load() == Impl::kLost || g_forked.load()) return STATUS_NO_SUCH_DEVICE;
    // At a thread's very end the session's own end closes what is left open.
    if (t_channels_gone) return STATUS_SUCCESS;
    Message m;
    m.kind = Kind::Close;
    m.file = file;
    NTSTATUS failure;
    auto answer = impl_->expect(impl_->ask(m, &failure), Kind::Answer);
    return answer ? answer->status : failure;
}

ServiceLook look_for_service(const std::string& directory, std::uint32_t timeout_ms) {
    return look(directory, timeout_ms, nullptr);
}

std::optional<Message> query_service(const std::string& directory) { return look_for_service(directory).report; }

bool stop_service(const std::string& directory, std::uint32_t timeout_ms, std::string* why) {
    auto fail = [&](const std::string& reason) {
        if (why) *why = reason;
        return false;
    };
    const std::uint32_t ask_ms = std::min<std::uint32_t>(timeout_ms, 5000);
    std::unique_ptr<Wire> w;
    const ServiceLook found = look(directory, ask_ms, &w);
    const std::string service = "the machine service " + std::to_string(found.pid) + " in " + directory;
    switch (found.found) {
    case ServiceLook::Found::None: return true;
    case ServiceLook::Found::Full:
        return fail(service + " " + found.why + "; it was not asked to stop");
    case ServiceLook::Found::Silent: return fail(found.why + "; it was not asked to stop");
    case ServiceLook::Found::Running: break;
    }
    // The process signalled is the one at the other end of the connection, held by its
    // descriptor while it answers there once more: an id that another process has taken
    // since the answer is never signalled.
    const std::uint32_t pid = found.report->pid;
    if (pid == 0 || found.pid != pid)
        return fail("the process " + std::to_string(found.pid) + " at " + socket_path(directory) +
                    " answered as process " + std::to_string(pid) + "; nothing was signalled");
    const int held = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u));
    if (held < 0 && errno != ESRCH)
        return fail("cannot take hold of " + service + ": " + std::strerror(errno) + "; it was not asked to stop");
    if (held >= 0) {
        Message status;
        status.kind = Kind::Status;
        auto again = w->send(status) ? w->receive_within(ask_ms) : std::nullopt;
        if (again && again->kind == Kind::Report && again->pid == pid)
            ::syscall(SYS_pidfd_send_signal, held, SIGTERM, nullptr, 0u);
        ::close(held);
    }
    w.reset();
    // It has ended when its lock is free: it holds it to the end.
    const int life = lock_file(life_lock_path(directory), timeout_ms);
    if (life < 0)
        return fail(service + " did not end within " + std::to_string((timeout_ms + 999) / 1000) + " s");
    ::close(life);
    return true;
}

DeviceFront& service_front() {
    // Lives as long as the process: its connections end with it.
    static auto& client = [] () -> ServiceClient& {
        ::pthread_atfork(nullptr, nullptr, [] { g_forked.store(true); });
        ClientOptions options;
        options.whole_process = true;
        return *new ServiceClient(options);
    }();
    return client;
}

}  // namespace plat::machine
