// qv-machine: the user's machine service. It builds the machine of the machine description
// (the kernel layer, the board driver, the simulated boards) and serves it to the user's
// programs over the socket in the runtime directory. The first program that opens a device
// starts it; it ends a few seconds after its last program has gone, unless --persist, and
// once its runtime directory or its socket has gone or been replaced.
//
//   qv-machine [--persist] [--linger MS]   serve (in the foreground)
//   qv-machine --status                    say whether a service runs, and what it serves
//   qv-machine --stop                      end the running service (its programs' calls
//                                          then fail as when it is killed)
//
// It ends at SIGTERM, SIGINT or SIGHUP; a machine that does not stop within a bound is
// left behind, and a second signal ends the process at once.
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "kernel/kernel.h"
#include "machine/client.h"
#include "machine/place.h"
#include "machine/service.h"

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: qv-machine [--persist] [--linger MS]\n"
                 "       qv-machine --status\n"
                 "       qv-machine --stop\n");
}

// Once the service is ending (a signal, or no program left), the machine gets this long
// to stop; a machine that does not (a request that answers no cancel) is left behind and
// the process ends all the same.
constexpr int kStopSeconds = 10;

void end_within_bound() {
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(kStopSeconds));
        std::fprintf(stderr, "qv-machine: the machine did not stop within %d s; the service ends without it\n",
                     kStopSeconds);
        std::fflush(stderr);
        ::_exit(1);
    }).detach();
}

bool number_of(const char* text, long* out) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < 0) return false;
    *out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool persist = false, status = false, stop = false;
    long linger = 3000, ready_fd = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--persist") persist = true;
        else if (a == "--status") status = true;
        else if (a == "--stop") stop = true;
        else if (a == "--linger" && i + 1 < argc && number_of(argv[i + 1], &linger)) ++i;
        else if (a == "--ready-fd" && i + 1 < argc && number_of(argv[i + 1], &ready_fd)) ++i;
        else {
            usage();
            return 2;
        }
    }
    std::string error;
    const std::string dir = plat::machine::private_runtime_directory(&error);
    if (dir.empty()) {
        std::fprintf(stderr, "qv-machine: %s\n", error.c_str());
        return 1;
    }
    using Found = plat::machine::ServiceLook::Found;
    if (status) {
        const auto found = plat::machine::look_for_service(dir);
        switch (found.found) {
        case Found::None: std::printf("no machine service runs in %s\n", dir.c_str()); return 1;
        case Found::Silent: std::printf("%s\n", found.why.c_str()); return 1;
        case Found::Full:
            std::printf("machine service %u in %s runs but %s\n", found.pid, dir.c_str(), found.why.c_str());
            return 0;
        case Found::Running: break;
        }
        const auto& r = *found.report;
        std::printf("machine service %u in %s: %u programs, %u open devices, %u requests in progress\n", r.pid,
                    dir.c_str(), r.sessions, r.files, r.requests);
        return 0;
    }
    if (stop) {
        if (plat::machine::stop_service(dir, (kStopSeconds + 5) * 1000, &error)) return 0;
        std::fprintf(stderr, "qv-machine: %s\n", error.c_str());
        return 1;
    }

    // Signals end the service on a thread of their own; every other thread blocks them.
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Large request buffers go back to the system when their requests end, instead of
    // staying in the heap after a program that queued many has gone.
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);

    auto say_ready = [&] {
        if (ready_fd < 0) return;
        (void)!::write(static_cast<int>(ready_fd), "R", 1);
        ::close(static_cast<int>(ready_fd));
        ready_fd = -1;
    };
    // One service per user and runtime directory.
    const auto found = plat::machine::look_for_service(dir);
    if (found.found == Found::Running || found.found == Found::Full) {
        std::fprintf(stderr, "qv-machine: the machine service %u already runs in %s%s\n", found.pid, dir.c_str(),
                     found.found == Found::Full ? " (it takes no more connections)" : "");
        say_ready();
        return 1;
    }
    // A service that is ending still holds the lock while it stops its machine.
    const int life = plat::machine::lock_file(plat::machine::life_lock_path(dir), 5000);
    if (life < 0) {
        if (found.found == Found::Silent)
            std::fprintf(stderr, "qv-machine: %s; no second service starts beside it\n", found.why.c_str());
        else
            std::fprintf(stderr, "qv-machine: another machine service holds %s and does not listen at %s\n",
                         plat::machine::life_lock_path(dir).c_str(), plat::machine::socket_path(dir).c_str());
        return 1;
    }

    plat::machine::ServiceOptions options;
    options.directory = dir;
    options.persist = persist;
    options.linger_ms = static_cast<std::uint32_t>(linger);
    const plat::kernel::MachineDescription machine = plat::kernel::machine_from_environment(&options.notice);
    if (!options.notice.empty()) std::fprintf(stderr, "qv-machine: %s\n", options.notice.c_str());
    plat::kernel::start(machine);
    options.registry = plat::machine::published_registry();

    plat::machine::Service service(options);
    if (!service.listen(&error)) {
        std::fprintf(stderr, "qv-machine: %s\n", error.c_str());
        plat::kernel::stop();
        return 1;
    }
    say_ready();
    // The first signal ends the service; one that comes while it is ending ends the process.
    std::atomic<bool> ending{false}, ended{false};
    std::thread waiter([&] {
        for (;;) {
            int sig = 0;
            sigwait(&signals, &sig);
            if (sig == SIGUSR1 && ended.load()) return;
            if (ending.exchange(true)) ::_exit(0);
            end_within_bound();
            service.stop();
        }
    });
    if (service.run() == plat::machine::Service::Ended::PlaceGone)
        std::fprintf(stderr,
                     "qv-machine: the runtime directory %s or the socket in it has gone or been replaced; "
                     "the service ends\n",
                     dir.c_str());
    if (!ending.exchange(true)) end_within_bound();  // it ended on its own: no program left, or no place
    plat::kernel::stop();
    ended.store(true);
    ::kill(::getpid(), SIGUSR1);  // ends the waiter
    waiter.join();
    ::close(life);
    return 0;
}
