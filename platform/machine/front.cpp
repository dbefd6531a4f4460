// The choice of device front, and the front of the kernel layer in the process.
#include "machine/front.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/clock.h"
#include "machine/client.h"

namespace plat::machine {
namespace {

namespace io = kernel::io;

// Forwards each call unchanged to the kernel layer's io calls in this process and holds no state
// of its own.
class ProcessFront final : public DeviceFront {
public:
    NTSTATUS open(std::u16string_view path, std::uint32_t access, io::File* file) override {
        return io::open(path, access, file);
    }
    io::Result control(io::File file, std::uint32_t code, const void* input, std::uint32_t input_length, void* output,
                       std::uint32_t output_length) override {
        return io::control(file, code, input, input_length, output, output_length);
    }
    NTSTATUS control_async(io::File file, std::uint32_t code, const void* input, std::uint32_t input_length,
                           void* output, std::uint32_t output_length, std::function<void(io::Result)> done) override {
        return io::control_async(file, code, input, input_length, output, output_length, std::move(done));
    }
    NTSTATUS cancel(io::File file) override { return io::cancel(file); }
    NTSTATUS close(io::File file) override { return io::close(file); }
};

// Null until the first device_front() call, and again after set_device_front(nullptr); read
// without the lock on the fast path, written only while holding g_choice.
std::atomic<DeviceFront*> g_front{nullptr};
std::mutex g_choice;

}  // namespace

DeviceFront::~DeviceFront() = default;

Host host_from_environment() {
    const char* choice = std::getenv("QV_MACHINE_HOST");
    if (choice && std::strcmp(choice, "process") == 0) return Host::Process;
    if (choice && std::strcmp(choice, "service") == 0) return Host::Service;
    // Any other nonempty value falls through to the default below; the static once_flag prints the
    // warning only once per process, however often this is asked.
    if (choice && *choice) {
        static std::once_flag told;
        std::call_once(told, [&] {
            std::fprintf(stderr, "QV_MACHINE_HOST=%s is neither \"process\" nor \"service\": the machine service is used\n",
                         choice);
        });
    }
    if (plat::Clock::manual()) return Host::Process;
    return Host::Service;
}

DeviceFront& process_front() {
    // Allocated and never deleted, so references handed out stay valid even while static objects
    // are destroyed at process exit.
    static auto& front = *new ProcessFront;
    return front;
}

DeviceFront& device_front() {
    if (DeviceFront* f = g_front.load(std::memory_order_acquire)) return *f;
    std::lock_guard<std::mutex> g(g_choice);
    // Checked again under the lock: two threads racing through the first call agree on one front,
    // and only the winner builds it.
    if (DeviceFront* f = g_front.load(std::memory_order_acquire)) return *f;
    // service_front() is only reached when the service is chosen, so a process-hosted run never
    // creates a client.
    DeviceFront* chosen = host_from_environment() == Host::Process ? &process_front() : &service_front();
    g_front.store(chosen, std::memory_order_release);
    return *chosen;
}

void set_device_front(DeviceFront* front) {
    std::lock_guard<std::mutex> g(g_choice);
    g_front.store(front, std::memory_order_release);
}

}  // namespace plat::machine
