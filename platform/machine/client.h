// A program's side of the machine service: the device front over the service's socket.
//
// The first call connects to the service in the runtime directory, starting it when none
// answers (a lock file makes programs that start at once agree on one service), and takes
// over the registry values the machine published, as the driver's publishing would have
// left them in the process. Each thread then makes its calls on a connection of its own.
// A call that needs a connection the service refuses (it takes no more) fails alone with
// STATUS_INSUFFICIENT_RESOURCES, the refusal said once on stderr, and the next call tries
// again. Once the service is gone (killed, or never reachable), every pending and later
// call answers STATUS_NO_SUCH_DEVICE at once: the machine is gone for this program, and
// the next program starts a fresh one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "machine/front.h"
#include "machine/protocol.h"

namespace plat::machine {

struct ClientOptions {
    std::string directory;             // the runtime directory; empty: private_runtime_directory()
    bool start = true;                 // start the service when none answers
    std::uint32_t timeout_ms = 10000;  // to reach a service, started or not
    bool mirror_registry = true;       // take over the published registry values
    bool lanes = true;                 // calls through memory shared with the service
    bool whole_process = false;        // lives as long as the process (its thread is never joined)
};

class QV_KERNEL_CXX ServiceClient final : public DeviceFront {
public:
    explicit ServiceClient(ClientOptions options = {});
    ~ServiceClient() override;

    NTSTATUS open(std::u16string_view path, std::uint32_t access, kernel::io::File* file) override;
    kernel::io::Result control(kernel::io::File file, std::uint32_t code, const void* input,
                               std::uint32_t input_length, void* output, std::uint32_t output_length) override;
    NTSTATUS control_async(kernel::io::File file, std::uint32_t code, const void* input, std::uint32_t input_length,
                           void* output, std::uint32_t output_length,
                           std::function<void(kernel::io::Result)> done) override;
    NTSTATUS cancel(kernel::io::File file) override;
    NTSTATUS close(kernel::io::File file) override;

    // Connects now when not yet connected; false once the service is out of reach, or
    // while it takes no more connections.
    bool connect();
    // True once the service was reached and then went away, or could not be reached.
    bool lost() const;
    // Why the service cannot be reached, once it cannot.
    std::string problem() const;
    // Ends every connection now, as the end of the process does: the service ends the
    // program's session, and calls in progress answer STATUS_NO_SUCH_DEVICE. For tests.
    void disconnect();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// What answers at the service's socket in a runtime directory.
struct ServiceLook {
    enum class Found {
        None,     // nothing listens there
        Running,  // a service answered with its account (`report`)
        Full,     // a service runs but takes no more connections (`why`: "takes no more connections: ...")
        Silent,   // something holds the socket but answers nothing in time (`why`: what is known)
    };
    Found found = Found::None;
    std::optional<Message> report;
    std::uint32_t pid = 0;  // the process that listens at the socket, when known
    std::string why;
};
// Asks the service in `directory` for its account, waiting at most `timeout_ms` for each
// answer.
QV_KERNEL_CXX ServiceLook look_for_service(const std::string& directory, std::uint32_t timeout_ms = 5000);

// The service's own account: its process id, sessions, open devices and requests in
// progress. Nothing when no service answers in `directory`.
QV_KERNEL_CXX std::optional<Message> query_service(const std::string& directory);

// Ends the service in `directory`, as its signal does, and waits until it has ended, at
// most `timeout_ms`. True when none runs there any more; false, with the reason in *why,
// when one may: it takes no more connections or does not answer (it is then not
// signalled), or it did not end in time. Only the process that answers at the socket is
// signalled, and only while it still answers there. Whoever removes a runtime directory
// ends its service first.
QV_KERNEL_CXX bool stop_service(const std::string& directory, std::uint32_t timeout_ms, std::string* why = nullptr);

// The front that programs use: one client of the user's service for the process.
QV_KERNEL_CXX DeviceFront& service_front();

}  // namespace plat::machine
