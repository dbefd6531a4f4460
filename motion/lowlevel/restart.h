// The machine restart that a changed board address table needs. The library never
// restarts the machine: it records that a restart is needed, as the registry value
// HKEY_LOCAL_MACHINE\SOFTWARE\Quorvane\DrevMotion32\RestartRequired (REG_DWORD 1), where
// setup programs and tests read it.
#pragma once

namespace motion {

inline constexpr const char* RESTART_KEY = "SOFTWARE\\Quorvane\\DrevMotion32";
inline constexpr const char* RESTART_VALUE = "RestartRequired";

void RecordRestartRequired();
bool RestartRequired();
void ClearRestartRequired();

}  // namespace motion
