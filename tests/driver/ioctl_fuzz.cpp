// Fuzz target: arbitrary control codes, request buffers and answer lengths sent to the
// driver's devices over simulated boards of each family.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/clock.h"
#include "driver.h"
#include "kernel/kernel.h"
#include "motion_ioctl.h"
#include "sim/board.h"
#include "win32/registry.h"

namespace {

namespace io = plat::kernel::io;

// Built once per process by the static in LLVMFuzzerTestOneInput. Only the device handles that
// opened with STATUS_SUCCESS are kept, so files can hold fewer handles than there are boards, and
// it can be empty.
struct Machine {
    std::vector<io::File> files;

    Machine() {
        // Manual time from zero and a reset registry make each process start from the same clock
        // and configuration before the driver is registered and the machine is started.
        plat::Clock::use_manual_time(0);
        plat::Registry::shared().reset();
        sim::register_models();
        plat::kernel::register_driver("QuoMotion", DriverEntry);
        struct Entry {
            const char* model;
            const char* description;
            const char* powerUp;
        } boards[] = {
            {"pci-h594", "PCI-H594", "0"},
            {"pci-h520", "PCI-H520", "1"},
            {"pci-h574", "PCI-H574", "0"},
            {"pc-ralda-4a", "PC-Ralda-4A", "0"},
        };
        plat::kernel::MachineDescription m;
        std::uint32_t n = 1;
        for (const Entry& e : boards) {
            plat::kernel::BoardDescription b;
            b.board = n;
            b.model = e.model;
            b.description = e.description;
            b.params["power_up"] = e.powerUp;
            // Only board 2, the pci-h520 entry, gets the mem0 and mem1 parameters.
            if (n == 2) {
                b.params["mem0"] = "0xF0200000";
                b.params["mem1"] = "0xE0200000";
            }
            m.boards.push_back(b);
            ++n;
        }
        plat::kernel::start(m);
        // Each board is opened by the index it was given as board: board 1 becomes \\.\QuoMtn1 and
        // so on up to QuoMtn4. The name takes a single digit character from u'0' + i.
        for (std::uint32_t i = 1; i <= m.boards.size(); ++i) {
            std::u16string name = u"\\\\.\\QuoMtn";
            name.push_back(static_cast<char16_t>(u'0' + i));
            io::File f = 0;
            if (io::open(name, GENERIC_READ | GENERIC_WRITE, &f) == STATUS_SUCCESS) files.push_back(f);
        }
        // The machine goes down before the process's static objects do.
        std::atexit([] { plat::kernel::stop(); });
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Machine machine;
    // The input is laid out like this. Byte 0 picks a handle modulo the number that opened. The
    // low five bits of byte 1 give function 0x900–0x91F, and its top bit gives ControlCode's
    // second argument. Byte 2 gives the answer length: 0xFF means the full 600-byte buffer, and
    // any other value is taken as it is, from 0 to 254. Everything after byte 2 is the request.
    // Inputs shorter than three bytes do nothing.
    if (size < 3 || machine.files.empty()) return 0;
    const io::File file = machine.files[data[0] % machine.files.size()];
    const std::uint32_t function = 0x900 + (data[1] & 0x1F);
    const std::uint32_t code = quomotion::ControlCode(function, (data[1] & 0x80) != 0);
    std::uint8_t answer[600];
    const std::uint32_t answerBytes = data[2] == 0xFF ? sizeof answer : data[2];
    if (code == quomotion::IOCTL_MOTION_WAIT_INTERRUPT) {
        // A wait stays pending until an interrupt word comes: send it, then cancel it.
        bool done = false;
        // The callback only sets done. A pending wait is completed by cancel_all. If it is still
        // not done after that, the trap makes the fuzzer report the input.
        const NTSTATUS s = io::control_async(file, code, data + 3, static_cast<std::uint32_t>(size - 3), answer,
                                             answerBytes, [&done](io::Result) { done = true; });
        if (s == STATUS_PENDING) io::cancel_all(file);
        if (!done) __builtin_trap();  // a wait that neither completed nor cancelled
        return 0;
    }
    io::control(file, code, data + 3, static_cast<std::uint32_t>(size - 3), answer, answerBytes);
    return 0;
}
