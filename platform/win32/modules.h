// Modules: shared libraries loaded by their Windows names and bound by export name,
// underscore name, decorated name or ordinal (see exports.h).
//
// LoadLibraryA("DrevMotion32.dll") and LoadLibraryA("DrevMotion32") load libDrevMotion32.so
// (".kxx", the explorer's plug-ins, maps as ".dll" does),
// searched, case-insensitively, in the directories of the program and of this library,
// then in the colon-separated directories of QV_MODULE_PATH, then where the dynamic loader
// looks by default. An HMODULE is the module's load address.
#pragma once

#include <string>
#include <vector>

#include "win32/exports.h"
#include "win32/win32.h"

#ifndef IS_INTRESOURCE
#define IS_INTRESOURCE(p) ((((ULONG_PTR)(p)) >> 16) == 0)
#define MAKEINTRESOURCEA(i) ((LPSTR)(ULONG_PTR)((WORD)(i)))
#endif

// A module that exports `BOOL DllMain(HINSTANCE, DWORD reason, LPVOID)` has it called with
// DLL_PROCESS_ATTACH when LoadLibrary takes it in and DLL_PROCESS_DETACH at its last
// FreeLibrary, before it is unmapped. A start-up that answers FALSE fails the load
// (ERROR_DLL_INIT_FAILED) without a DLL_PROCESS_DETACH. A module whose own start-up code
// asked for its handle while it was being opened stays mapped after its last FreeLibrary,
// as one found in the process does; it is started again by the next LoadLibrary.
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define ERROR_DLL_INIT_FAILED 1114L

WINAPI_EXPORT HMODULE LoadLibraryA(LPCSTR name);
WINAPI_EXPORT HMODULE LoadLibraryExA(LPCSTR name, HANDLE reserved, DWORD flags);
WINAPI_EXPORT BOOL FreeLibrary(HMODULE module);
// `name` below 0x10000 is an ordinal.
WINAPI_EXPORT FARPROC GetProcAddress(HMODULE module, LPCSTR name);
// The module's path (native form, '/' separated); NULL names the program. Truncates to
// size - 1 characters and fails with ERROR_INSUFFICIENT_BUFFER when the path is longer.
WINAPI_EXPORT DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
// A module already in the process, without taking a reference; NULL names the program.
WINAPI_EXPORT HMODULE GetModuleHandleA(LPCSTR name);
#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x1u
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x2u
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x4u
// A module already in the process, named or (FROM_ADDRESS) holding the address `name`.
// PIN keeps it loaded until the process ends, whatever FreeLibrary calls follow (also
// from inside its own shut-down); otherwise a reference is taken unless UNCHANGED_REFCOUNT.
WINAPI_EXPORT BOOL GetModuleHandleExA(DWORD flags, LPCSTR name, HMODULE* module);

namespace plat {

// The module that contains `address` (code or data), without taking a reference.
QV_WIN32_CXX HMODULE module_of(const void* address);
// The module's export directory, or null when it carries none or is unknown.
QV_WIN32_CXX const ExportDirectory* export_directory(HMODULE module);
// The module's own symbol `name` (not one of its dependencies'), or null.
QV_WIN32_CXX void* module_symbol(HMODULE module, const char* name);
// The file names that a Windows module name maps to, most likely first.
QV_WIN32_CXX std::vector<std::string> module_file_candidates(const std::string& name);
// The dynamic loader's message for the last failed load on this thread.
QV_WIN32_CXX std::string last_load_error();

}  // namespace plat
