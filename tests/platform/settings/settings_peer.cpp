// A second program on the same settings database, for the cross-process tests:
//   settings_peer save VALUE [ATTRIBUTE]   writes the attribute (SETTING_KP unless given) of
//                                          axis 1 of board 1 and saves
//   settings_peer write VALUE [ATTRIBUTE]  writes it and exits without saving
//   settings_peer read [ATTRIBUTE]         prints the attribute of axis 1 of board 1
// The attribute is a setting of an axis by number, a double or a whole number. Binds
// QVMCInit as every caller does; the database comes from QV_DATA_DIR.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "settings/binding.h"

namespace {

std::uint32_t attribute_of(int argc, char** argv, int at) {
    return argc > at ? static_cast<std::uint32_t>(std::strtoul(argv[at], nullptr, 10))
                     : static_cast<std::uint32_t>(SETTING_KP);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (!std::strcmp(argv[1], "read")) {
        const std::uint32_t attribute = attribute_of(argc, argv, 2);
        double value = 0;
        std::int32_t st = qvmcinit::get_f64(1, 1, attribute, &value);
        if (st == QVMCINIT_E_TYPE) {
            std::uint32_t whole = 0;
            st = qvmcinit::get_u32(1, 1, attribute, &whole);
            value = whole;
        }
        if (st != 0) return 3;
        std::printf("%.17g\n", value);
        return 0;
    }
    if (argc < 3) return 2;
    const std::uint32_t attribute = attribute_of(argc, argv, 3);
    double value = std::atof(argv[2]);
    std::int32_t st = qvmcinit::set_f64(1, 1, attribute, value);
    if (st == QVMCINIT_E_TYPE) st = qvmcinit::set_u32(1, 1, attribute, static_cast<std::uint32_t>(value));
    if (st != 0) return 4;
    if (!std::strcmp(argv[1], "save")) return qvmcinit::save(1) == 0 ? 0 : 5;
    return 0;
}
