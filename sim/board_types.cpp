/*
 * Maps a numeric board type code to its bus class, family flags, status-register layout, port
 * offsets and default axis count, and lists the named models the simulation offers. Each query is
 * a lookup on the code alone, mostly by membership in fixed lists. csr_bits, port_offsets and
 * is_simulated_type build on the other queries, and codes in no list fall through to a default.
 */
#include "sim/board_types.h"

#include <algorithm>
#include <initializer_list>

namespace sim {
namespace {

// Linear search of the braced list; true when t appears in it.
bool in(std::uint32_t t, std::initializer_list<std::uint32_t> list) {
    return std::find(list.begin(), list.end(), t) != list.end();
}

}  // namespace

BusClass bus_class(std::uint32_t t) {
    // The checks run in order, so a code takes the class of the first test it passes.
    if (t <= 9) return BusClass::Isa;
    if (in(t, {11, 12, 13, 14, 17, 18, 19, 28, 29, 30, 32, 34, 37, 61, 63})) return BusClass::Pci;
    if (in(t, {20, 21, 22, 23, 25, 27, 35, 36, 62, 64})) return BusClass::Pxi;
    if (t == 31) return BusClass::Ieee1394;
    if (t == 41) return BusClass::Ethernet;
    if (t == 51) return BusClass::Serial;
    return BusClass::Other;
}

bool is_older_family(std::uint32_t t) {
    return t <= 9 || in(t, {11, 12, 13, 14, 17, 18, 19, 20, 21, 22, 23, 29, 30});
}

bool has_two_memory_windows(std::uint32_t t) {
    return in(t, {25, 27, 28, 32, 34, 35, 36, 37, 61, 62, 63, 64});
}

bool is_register_core(std::uint32_t t) { return t == 34 || t == 35; }

bool is_current_family(std::uint32_t t) {
    return in(t, {25, 27, 28, 31, 32, 34, 35, 36, 37, 41, 51, 61, 62, 63, 64});
}

bool is_early_isa(std::uint32_t t) { return t <= 2; }

const CsrBits& csr_bits(std::uint32_t t) {
    // Early ISA is tested first because codes 0 to 2 also pass is_older_family.
    if (is_early_isa(t)) return kEarlyIsaCsr;
    if (is_older_family(t)) return kOlderCsr;
    return kCurrentCsr;
}

const PortOffsets& port_offsets(std::uint32_t t) {
    // Every non-ISA class, including Ethernet and Serial, gets the PCI offsets.
    return bus_class(t) == BusClass::Isa ? kIsaOffsets : kPciOffsets;
}

std::uint32_t default_axis_count(std::uint32_t t) {
    // Codes in no list, such as 25 or 41, reach the final default of 4 axes; 34 and 35 reach the
    // register-core test and get 8.
    if (t <= 2) return 3;
    if (in(t, {3, 4, 5, 6, 11, 12, 13, 14, 20, 21, 29, 30})) return 4;
    if (in(t, {7, 8, 9, 17, 18, 19, 22, 23})) return 2;
    if (t == 36 || t == 37) return 2;
    if (is_register_core(t)) return 8;
    return 4;
}

// The function-local static builds the table once, on the first call.
const std::vector<ModelEntry>& model_table() {
    // The board descriptions Plug and Play reports, lower-cased, for every type the
    // simulation decodes.
    static const std::vector<ModelEntry> table = {
        {"pczendro", 0},      {"pcpelko-ol", 1},    {"pcpelko-cl", 2},    {"pcvimtra-4a", 6},
        {"pcivimtra-4a", 14}, {"pc-ralda-2a", 7},   {"pc-ralda-4a", 3},   {"pc-pelko-2ox", 8},
        {"pc-pelko-2cx", 9},  {"pc-pelko-4ox", 4},  {"pc-pelko-4cx", 5},  {"pci-ralda-2a", 17},
        {"pci-ralda-4a", 11}, {"pci-pelko-2ox", 18}, {"pci-pelko-2cx", 19}, {"pci-pelko-4ox", 12},
        {"pci-pelko-4cx", 13}, {"pci-h594", 28},    {"pci-h574", 29},     {"pci-h564", 30},
        {"pxi-h562", 22},     {"pxi-h564", 20},     {"pxi-h572", 23},     {"pxi-h574", 21},
        {"pxi-h584", 25},     {"pxi-h594", 27},     {"pci-h584", 32},     {"pci-h520", 34},
        {"pxi-h520", 35},     {"pci-h592", 37},     {"pxi-h592", 36},     {"pci-h590", 61},
        {"pxi-h590", 62},     {"pci-h580", 63},     {"pxi-h580", 64},
    };
    return table;
}

bool is_simulated_type(std::uint32_t t) {
    BusClass b = bus_class(t);
    // Codes 31, 41, 51 and any unlisted code such as 10 are not simulated.
    return b == BusClass::Isa || b == BusClass::Pci || b == BusClass::Pxi;
}

}  // namespace sim
