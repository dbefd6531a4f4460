// A program that reads one stored setting as any program does, from the settings store of
// its data directory (QV_DATA_DIR):
//   settings_probe BOARD RESOURCE ATTRIBUTE u32|f64|array
// prints the value (an array as its values separated by spaces) and ends with 0, or ends
// with the store's status when the read fails (2 on bad arguments).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "settings/qvmcinit.h"
#include "win32/modules.h"

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    const auto board = static_cast<std::int32_t>(std::strtol(argv[1], nullptr, 0));
    const auto resource = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 0));
    const auto attribute = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 0));
    HMODULE store = LoadLibraryA("QVMCInit.dll");
    if (!store) return 3;
    std::int32_t status = 2;
    if (std::strcmp(argv[4], "u32") == 0) {
        auto get = reinterpret_cast<std::int32_t (*)(std::int32_t, std::uint32_t, std::uint32_t, std::uint32_t*)>(
            GetProcAddress(store, "qvmcInitGetU32"));
        std::uint32_t value = 0;
        if (get && (status = get(board, resource, attribute, &value)) == QVMCINIT_OK) std::printf("%u\n", value);
    } else if (std::strcmp(argv[4], "f64") == 0) {
        auto get = reinterpret_cast<std::int32_t (*)(std::int32_t, std::uint32_t, std::uint32_t, double*)>(
            GetProcAddress(store, "qvmcInitGetF64"));
        double value = 0;
        if (get && (status = get(board, resource, attribute, &value)) == QVMCINIT_OK) std::printf("%.17g\n", value);
    } else if (std::strcmp(argv[4], "array") == 0) {
        auto get = reinterpret_cast<std::int32_t (*)(std::int32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                                     std::uint32_t*, std::uint32_t*)>(
            GetProcAddress(store, "qvmcInitGetU32Array"));
        std::uint32_t values[64] = {}, count = 0;
        if (get && (status = get(board, resource, attribute, 64, values, &count)) == QVMCINIT_OK) {
            for (std::uint32_t i = 0; i < count && i < 64; ++i) std::printf(i ? " %u" : "%u", values[i]);
            std::printf("\n");
        }
    }
    FreeLibrary(store);
    return status == QVMCINIT_OK ? 0 : (status < 0 ? 1 : status);
}
