// A second program on the same settings database, for the cross-process tests:
//   settings_peer save VALUE [ATTRIBUTE [AXIS]]  writes the attribute (SETTING_KP unless
//                                          given) of the axis (1 unless given) of board 1
//                                          and saves
//   settings_peer write VALUE [ATTRIBUTE [AXIS]] writes it and exits without saving
//   settings_peer read [ATTRIBUTE [AXIS]]  prints the attribute of the axis of board 1, in
//                                          the units the axis has stored
//   settings_peer save-array ATTRIBUTE [VALUE...]  writes the array attribute of board 1
//                                          (resource 0) and saves
//   settings_peer read-array ATTRIBUTE     prints it, the values separated by spaces
// The attribute is a setting of an axis by number, a double or a whole number, or an array
// of the board. Binds QVMCInit as every caller does; the database comes from QV_DATA_DIR.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "settings/binding.h"

namespace {

std::uint32_t attribute_of(int argc, char** argv, int at) {
    return argc > at ? static_cast<std::uint32_t>(std::strtoul(argv[at], nullptr, 10))
                     : static_cast<std::uint32_t>(SETTING_KP);
}
std::uint32_t axis_of(int argc, char** argv, int at) {
    return argc > at ? static_cast<std::uint32_t>(std::strtoul(argv[at], nullptr, 10)) : 1u;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (!std::strcmp(argv[1], "save-array") || !std::strcmp(argv[1], "read-array")) {
        if (argc < 3) return 2;
        const std::uint32_t attribute = attribute_of(argc, argv, 2);
        std::vector<std::uint32_t> values(32);
        if (argv[1][0] == 'r') {
            std::uint32_t count = 0;
            const auto capacity = static_cast<std::uint32_t>(values.size());
            if (qvmcinit::get_u32_array(1, 0, attribute, capacity, values.data(), &count)) return 3;
            for (std::uint32_t i = 0; i < count; ++i) std::printf(i ? " %u" : "%u", values[i]);
            std::printf("\n");
            return 0;
        }
        values.clear();
        for (int i = 3; i < argc; ++i) values.push_back(static_cast<std::uint32_t>(std::strtoul(argv[i], nullptr, 10)));
        const auto count = static_cast<std::uint32_t>(values.size());
        if (qvmcinit::set_u32_array(1, 0, attribute, count, values.data())) return 4;
        return qvmcinit::save(1) == 0 ? 0 : 5;
    }
    if (!std::strcmp(argv[1], "read")) {
        const std::uint32_t attribute = attribute_of(argc, argv, 2);
        const std::uint32_t axis = axis_of(argc, argv, 3);
        double value = 0;
        std::int32_t st = qvmcinit::get_f64(1, axis, attribute, &value);
        if (st == QVMCINIT_E_TYPE) {
            std::uint32_t whole = 0;
            st = qvmcinit::get_u32(1, axis, attribute, &whole);
            value = whole;
        }
        if (st != 0) return 3;
        std::printf("%.17g\n", value);
        return 0;
    }
    if (argc < 3) return 2;
    const std::uint32_t attribute = attribute_of(argc, argv, 3);
    const std::uint32_t axis = axis_of(argc, argv, 4);
    double value = std::atof(argv[2]);
    std::int32_t st = qvmcinit::set_f64(1, axis, attribute, value);
    if (st == QVMCINIT_E_TYPE) st = qvmcinit::set_u32(1, axis, attribute, static_cast<std::uint32_t>(value));
    if (st != 0) return 4;
    if (!std::strcmp(argv[1], "save")) return qvmcinit::save(1) == 0 ? 0 : 5;
    return 0;
}
