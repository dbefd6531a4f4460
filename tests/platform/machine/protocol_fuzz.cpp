// Fuzz target: what a program sends the machine service. Each input is the stream of a
// program's channel, after its hello and the open of board 1's device, to the service over
// the board driver and a simulated board: any bytes are answered or drop the connection,
// never crash the service, and when the program's session ends nothing of it is left.
//
// Odd inputs are taken as raw bytes; even ones as messages (a kind byte, a length byte,
// the body), each given its header, the file of most of them the one opened, which reaches
// the service's handling of every request.
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "driver.h"
#include "kernel/kernel.h"
#include "machine/place.h"
#include "machine/service.h"
#include "motion_ioctl.h"
#include "sim/board.h"
#include "win32/registry.h"

namespace {

using plat::machine::Kind;
using plat::machine::Message;

struct Machine {
    plat::machine::Service service{plat::machine::ServiceOptions{}};

    Machine() {
        plat::Clock::use_manual_time(0);
        plat::Registry::shared().reset();
        sim::register_models();
        plat::kernel::register_driver("QuoMotion", DriverEntry);
        plat::kernel::MachineDescription m;
        plat::kernel::BoardDescription b;
        b.board = 1;
        b.model = "pci-h594";
        b.description = "PCI-H594";
        b.params["power_up"] = "0";
        m.boards.push_back(b);
        plat::kernel::start(m);
        // The machine goes down before the process's static objects do.
        std::atexit([] { plat::kernel::stop(); });
    }
};

std::vector<std::uint8_t> Framed(const std::uint8_t* data, std::size_t size, std::uint64_t file) {
    std::vector<std::uint8_t> out;
    std::size_t i = 1;
    while (i + 2 <= size) {
        const auto kind = static_cast<std::uint16_t>(1 + data[i] % 7);  // the program's kinds, and one beyond
        std::size_t length = data[i + 1];
        i += 2;
        if (length > size - i) length = size - i;
        std::vector<std::uint8_t> body(data + i, data + i + length);
        i += length;
        const bool names_file = kind == static_cast<std::uint16_t>(Kind::Control) ||
                                kind == static_cast<std::uint16_t>(Kind::Cancel) ||
                                kind == static_cast<std::uint16_t>(Kind::Close);
        if (names_file && body.size() >= 8 && (body[0] & 1) == 0) std::memcpy(body.data(), &file, 8);
        if (kind == static_cast<std::uint16_t>(Kind::Control) && body.size() >= 20) {
            // A waiting interrupt wait pends instead; the channel's end cancels it.
            std::uint32_t code;
            std::uint64_t request;
            std::memcpy(&code, body.data() + 8, 4);
            std::memcpy(&request, body.data() + 12, 8);
            if (code == quomotion::IOCTL_MOTION_WAIT_INTERRUPT && request == 0) {
                request = 1;
                std::memcpy(body.data() + 12, &request, 8);
            }
        }
        const auto body_length = static_cast<std::uint32_t>(body.size());
        const std::uint16_t zero = 0;
        const std::size_t at = out.size();
        out.resize(at + plat::machine::kHeaderBytes);
        std::memcpy(out.data() + at, &body_length, 4);
        std::memcpy(out.data() + at + 4, &kind, 2);
        std::memcpy(out.data() + at + 6, &zero, 2);
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

Message Hello(plat::machine::Role role, std::uint64_t session) {
    Message m;
    m.kind = Kind::Hello;
    m.version = plat::machine::kProtocolVersion;
    m.role = role;
    m.session = session;
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Machine machine;
    if (size == 0) return 0;
    // A waiting interrupt wait would wait for an interrupt no input raises: raw inputs
    // that could carry one are left out (messages have theirs made to pend).
    const std::uint32_t wait = quomotion::IOCTL_MOTION_WAIT_INTERRUPT;
    if ((data[0] & 1) && ::memmem(data, size, &wait, sizeof wait)) return 0;
    int s[2], c[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s) != 0) return 0;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, c) != 0) {
        ::close(s[0]);
        ::close(s[1]);
        return 0;
    }
    std::thread session_served([&] { machine.service.serve(s[1]); });
    std::thread channel_served([&] { machine.service.serve(c[1]); });
    {
        plat::machine::Wire session(s[0]), channel(c[0]);
        session.send(Hello(plat::machine::Role::Session, 0));
        auto welcome = session.receive();
        if (!welcome) __builtin_trap();
        channel.send(Hello(plat::machine::Role::Channel, welcome->session));
        if (!channel.receive()) __builtin_trap();
        Message open;
        open.kind = Kind::Open;
        open.access = GENERIC_READ | GENERIC_WRITE;
        open.path = u"\\\\.\\QuoMtn1";
        channel.send(open);
        auto opened = channel.receive();
        if (!opened || opened->kind != Kind::Opened || opened->status != STATUS_SUCCESS) __builtin_trap();

        const std::vector<std::uint8_t> bytes =
            (data[0] & 1) ? std::vector<std::uint8_t>(data + 1, data + size) : Framed(data, size, opened->file);
        // The answers are read as they come, so that the service never waits to send one.
        std::thread drain([fd = channel.fd()] {
            std::uint8_t buffer[65536];
            while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
            }
        });
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = ::send(channel.fd(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;  // the service dropped the connection
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(channel.fd(), SHUT_WR);
        drain.join();
        channel_served.join();
        // The program ends.
        session.shut();
    }
    session_served.join();
    const auto counts = machine.service.counts();
    if (counts.sessions != 0 || counts.files != 0 || counts.connections != 0) __builtin_trap();
    if (plat::kernel::counters().files != 0) __builtin_trap();  // every device it opened is closed
    return 0;
}
