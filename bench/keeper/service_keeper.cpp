#include "keeper/service_keeper.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "machine/client.h"

extern char** environ;

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// Waits at most 20 s for a service to answer in `runtime`; its process, or -1.
pid_t wait_for_service(const std::string& runtime, pid_t keeper) {
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < until) {
        if (auto r = plat::machine::query_service(runtime)) return static_cast<pid_t>(r->pid);
        if (keeper > 0 && waitpid(keeper, nullptr, WNOHANG) == keeper) return -1;  // it gave up
        usleep(2000);
    }
    return -1;
}

// This process's environment with the kept service's settings in place.
std::vector<std::string> service_environment(const KeptService& kept) {
    auto name_of = [](const std::string& e) { return e.substr(0, e.find('=')); };
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e, name = name_of(entry);
        bool replaced = kept.only_settings && name.rfind("QV_", 0) == 0;
        for (const std::string& s : kept.settings) replaced |= name_of(s) == name;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), kept.settings.begin(), kept.settings.end());
    return env;
}

}  // namespace

ServiceKeeper::ServiceKeeper(KeptService kept) : kept_(std::move(kept)) {
    std::vector<std::string> env = service_environment(kept_);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string processors = "-";
    for (std::size_t i = 0; i < kept_.cpus.size(); ++i)
        processors = (i ? processors + "," : std::string()) + std::to_string(kept_.cpus[i]);
    std::vector<std::string> args{"/proc/self/exe", "--keeper", kept_.folder, kept_.runtime, processors};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The keeper's standard input is the pipe's reading end; no other process holds its
    // writing end (it closes on every exec).
    int life[2];
    if (pipe2(life, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, life[0], 0);
    if (posix_spawn(&keeper_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) keeper_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(life[0]);
    life_ = life[1];
    if (keeper_ > 0) pid_ = wait_for_service(kept_.runtime, keeper_);
}

ServiceKeeper::~ServiceKeeper() { end(); }

bool ServiceKeeper::ok() const { return pid_ > 0 && plat::machine::query_service(kept_.runtime).has_value(); }

bool ServiceKeeper::end() {
    if (life_ >= 0) close(life_);
    life_ = -1;
    int status = 0;
    bool ended = false;
    if (keeper_ > 0) {
        while (waitpid(keeper_, &status, 0) < 0 && errno == EINTR) {
        }
        ended = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    keeper_ = -1;
    // Gone already, unless no keeper started.
    std::error_code ignored;
    if (!kept_.folder.empty()) std::filesystem::remove_all(kept_.folder, ignored);
    kept_.folder.clear();
    return ended;
}

// It leaves the benchmark's process group and session, so that a signal to the group or a
// hang-up leaves it to end the service; its own SIGTERM, SIGINT or SIGHUP end the service
// too. Holding a session of the service (which does not persist) lets the service end on
// its own should the keeper be killed as well.
std::optional<int> run_keeper(int argc, char** argv) {
    if (argc != 5 || std::strcmp(argv[1], "--keeper") != 0) return std::nullopt;
    const std::string folder = argv[2], runtime = argv[3];
    setsid();
    sigset_t ends;
    sigemptyset(&ends);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ends, s);
    sigprocmask(SIG_BLOCK, &ends, nullptr);
    const int signals = signalfd(-1, &ends, SFD_CLOEXEC);
    if (std::strcmp(argv[4], "-") != 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        std::istringstream in(argv[4]);
        for (std::string c; std::getline(in, c, ',');) CPU_SET(std::atoi(c.c_str()), &set);
        sched_setaffinity(0, sizeof set, &set);
    }
    // The service's standard input is not the pipe.
    pid_t service = -1;
    char program[] = MACHINE_SERVICE;
    char* service_argv[] = {program, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (posix_spawn(&service, program, &actions, nullptr, service_argv, environ) != 0) service = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (service > 0) wait_for_service(runtime, -1);
    plat::machine::ClientOptions o;
    o.directory = runtime;
    o.start = false;
    o.mirror_registry = false;
    plat::machine::ServiceClient session(o);
    session.connect();
    pollfd p[2] = {{0, POLLIN, 0}, {signals, POLLIN, 0}};
    while (poll(p, 2, -1) < 0 && errno == EINTR) {
    }
    int status = 0;
    std::string why;
    if (!plat::machine::stop_service(runtime, 15000, &why)) {
        std::fprintf(stderr, "benchmark keeper: %s; it is killed\n", why.c_str());
        if (service > 0) kill(service, SIGKILL);
        status = 1;
    }
    if (service > 0) waitpid(service, nullptr, 0);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}

}  // namespace bench
