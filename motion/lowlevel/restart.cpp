/*
 * Keeps a restart-needed flag as a registry value under HKEY_LOCAL_MACHINE. RecordRestartRequired
 * creates the key and writes the DWORD 1, and RestartRequired reads the flag back.
 * ClearRestartRequired deletes the value but leaves the key.
 */
#include "lowlevel/restart.h"

#include "win32/registry.h"

namespace motion {

void RecordRestartRequired() {
    HKEY key = nullptr;
    // If the key cannot be created, nothing is recorded and the caller is not told.
    if (RegCreateKeyA(HKEY_LOCAL_MACHINE, RESTART_KEY, &key) != ERROR_SUCCESS) return;
    const DWORD one = 1;
    RegSetValueExA(key, RESTART_VALUE, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    RegCloseKey(key);
}

bool RestartRequired() {
    HKEY key = nullptr;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, RESTART_KEY, &key) != ERROR_SUCCESS) return false;
    DWORD value = 0, type = 0, size = sizeof value;
    const LONG status = RegQueryValueExA(key, RESTART_VALUE, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    // A missing key, a missing value, a non-DWORD type or a 0 all read as no restart needed.
    return status == ERROR_SUCCESS && type == REG_DWORD && value != 0;
}

void ClearRestartRequired() {
    HKEY key = nullptr;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, RESTART_KEY, &key) != ERROR_SUCCESS) return;
    RegDeleteValueA(key, RESTART_VALUE);
    RegCloseKey(key);
}

}  // namespace motion
