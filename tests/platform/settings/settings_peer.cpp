// A second program on the same settings database, for the cross-process tests:
//   settings_peer save KP        writes SETTING_KP of axis 1 of board 1 and saves
//   settings_peer write KP       writes it and exits without saving
//   settings_peer read           prints SETTING_KP of axis 1 of board 1
// Binds QVMCInit as every caller does; the database comes from QV_DATA_DIR.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "settings/binding.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (!std::strcmp(argv[1], "read")) {
        double kp = 0;
        std::int32_t st = qvmcinit::get_f64(1, 1, SETTING_KP, &kp);
        if (st != 0) return 3;
        std::printf("%.17g\n", kp);
        return 0;
    }
    if (argc < 3) return 2;
    double kp = std::atof(argv[2]);
    if (qvmcinit::set_f64(1, 1, SETTING_KP, kp) != 0) return 4;
    if (!std::strcmp(argv[1], "save")) return qvmcinit::save(1) == 0 ? 0 : 5;
    return 0;
}
