// The device I/O front that the Win32 device calls go through: the kernel layer in the
// process, or the user's machine service.
//
// The choice is made at the process's first device open. QV_MACHINE_HOST=process keeps
// the machine inside the process, QV_MACHINE_HOST=service uses the service; without
// either, a process running on the manual clock (tests) keeps its own (a machine on a
// clock of its own cannot be shared) and any other uses the service, starting it when
// none runs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "kernel/kernel.h"

namespace plat::machine {

class QV_KERNEL_CXX DeviceFront {
public:
    virtual ~DeviceFront();
    // As plat::kernel::io's calls of the same names.
    virtual NTSTATUS open(std::u16string_view path, std::uint32_t access, kernel::io::File* file) = 0;
    virtual kernel::io::Result control(kernel::io::File file, std::uint32_t code, const void* input,
                                       std::uint32_t input_length, void* output, std::uint32_t output_length) = 0;
    virtual NTSTATUS control_async(kernel::io::File file, std::uint32_t code, const void* input,
                                   std::uint32_t input_length, void* output, std::uint32_t output_length,
                                   std::function<void(kernel::io::Result)> done) = 0;
    virtual NTSTATUS cancel(kernel::io::File file) = 0;
    virtual NTSTATUS close(kernel::io::File file) = 0;
};

enum class Host { Process, Service };

// The host QV_MACHINE_HOST and the clock ask for.
QV_KERNEL_CXX Host host_from_environment();
// The process's front, chosen at the first call.
QV_KERNEL_CXX DeviceFront& device_front();
// The kernel layer in this process.
QV_KERNEL_CXX DeviceFront& process_front();
// Makes `front` the one later opens go through (null: choose again at the next open).
// Handles keep the front they were opened through. For tests.
QV_KERNEL_CXX void set_device_front(DeviceFront* front);

}  // namespace plat::machine
