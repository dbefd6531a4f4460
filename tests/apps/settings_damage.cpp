// settings_damage DATABASE outside-limits|garbage
//
// Damages a settings database as only something other than the store could: "outside-limits"
// puts every value of board 1 (recorded already, a PCI-H594) one step outside its limits,
// doubles at 1e308; "garbage" replaces the whole file with bytes that are no database.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "../support/settings_damage.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: settings_damage DATABASE outside-limits|garbage\n");
        return 2;
    }
    const std::string path = argv[1];
    if (std::strcmp(argv[2], "garbage") == 0) {
        std::string bytes(4096, '\x5A');
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return 0;
    }
    if (std::strcmp(argv[2], "outside-limits") != 0) return 2;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "settings_damage: cannot open %s\n", path.c_str());
        return 1;
    }
    const bool written = !write_values_outside_limits(db, 1, qvs::kServoH594, 1e308).empty();
    sqlite3_close(db);
    return written ? 0 : 1;
}
