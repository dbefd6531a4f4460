// Machine descriptions come from a file a user writes: any bytes give a description or a
// clear error, never a crash. Odd inputs are taken as they are; even ones edit a valid
// description (pairs of position and byte), which reaches the deeper checks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kernel/kernel.h"

namespace {
const char kValid[] = R"({"boards": [{"board": 1, "model": "pci-h594", "description": "PCI-H594",
  "driver_key": "0000", "resources": [{"kind": "memory", "start": "0xFEBFF000", "length": 4096},
  {"kind": "interrupt", "level": 11, "latched": false}], "params": {"type": 28, "axes": [1, 2],
  "info": {"a": "\u00e9\ud83d\ude00"}}}]})";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text;
    if (size > 0 && (data[0] & 1) == 0) {
        text = kValid;
        for (std::size_t i = 1; i + 1 < size; i += 2) text[data[i] % text.size()] = static_cast<char>(data[i + 1]);
    } else {
        text.assign(reinterpret_cast<const char*>(data), size);
    }
    plat::kernel::MachineDescription m;
    std::string error;
    if (!plat::kernel::parse_machine(text, &m, &error) && error.empty()) __builtin_trap();
    return 0;
}
