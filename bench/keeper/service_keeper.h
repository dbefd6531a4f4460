// A benchmark's own machine service, kept by a process of its own: the benchmark run again
// with --keeper, in a session of its own, its standard input a pipe whose only writing end
// the benchmark holds. The keeper starts the service in the benchmark's folder and holds a
// session of it; once the pipe closes (the benchmark ended, however: a return, a signal, a
// kill, a time-out) or the keeper itself is signalled, it ends the service and removes the
// folder. A benchmark calls run_keeper first thing in main.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace bench {

struct KeptService {
    std::string folder;                 // made by the benchmark; the keeper removes it whole
    std::string runtime;                // the service's runtime directory: the folder or one inside it
    std::vector<std::string> settings;  // NAME=value, in place of this process's variables of those names
    bool only_settings = false;         // the service sees no other QV_ variable of this process
    std::vector<int> cpus;              // the processors the service may use; none: those of this process
};

// The service of a KeptService, running from the constructor on (ok() tells whether it
// answers) until end() or the destructor. When no keeper could start, the folder is
// removed here.
class ServiceKeeper {
public:
    explicit ServiceKeeper(KeptService kept);
    ~ServiceKeeper();
    ServiceKeeper(const ServiceKeeper&) = delete;
    ServiceKeeper& operator=(const ServiceKeeper&) = delete;

    bool ok() const;
    pid_t pid() const { return pid_; }  // the service's process
    // Lets the keeper end the service and remove the folder, and waits for it: true when the
    // service ended on being asked (the keeper kills one that does not).
    bool end();

private:
    KeptService kept_;
    pid_t keeper_ = -1;
    int life_ = -1;
    pid_t pid_ = -1;
};

// The keeper's own work when this program was started as one (--keeper FOLDER RUNTIME
// CPUS): its exit status. Nothing otherwise.
std::optional<int> run_keeper(int argc, char** argv);

}  // namespace bench
