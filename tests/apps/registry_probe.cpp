// A program on the Win32 layer alone (it never loads the motion library) that writes or
// reads one registry value:
//   registry_probe set NAME VALUE   stores the string under HKCU\Software\Quorvane\Probe
//   registry_probe get NAME         prints the string, or exits with 1 when it is missing
//   registry_probe value KEY NAME   prints the string NAME of KEY ("HKLM\Software\..."), or
//                                   exits with 1 when it is missing
#include <cstdio>
#include <cstring>

#include "win32/registry.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    if (std::strcmp(argv[1], "value") == 0) {
        plat::RegValue value;
        if (argc != 4 || plat::Registry::shared().get(argv[2], argv[3], value) != ERROR_SUCCESS || !value.as_string())
            return 1;
        std::printf("%s\n", value.as_string()->c_str());
        return 0;
    }
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Quorvane\\Probe", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return 3;
    int status = 0;
    if (std::strcmp(argv[1], "set") == 0 && argc == 4) {
        status = RegSetValueExA(key, argv[2], 0, REG_SZ, reinterpret_cast<const BYTE*>(argv[3]),
                                static_cast<DWORD>(std::strlen(argv[3]) + 1)) == ERROR_SUCCESS
                     ? 0
                     : 3;
    } else if (std::strcmp(argv[1], "get") == 0) {
        char value[256] = {};
        DWORD type = 0, bytes = sizeof value - 1;
        status = RegQueryValueExA(key, argv[2], nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes) == ERROR_SUCCESS
                     ? 0
                     : 1;
        if (status == 0) std::printf("%s\n", value);
    } else {
        status = 2;
    }
    RegCloseKey(key);
    return status;
}
