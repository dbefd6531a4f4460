// Files on paths behind HANDLEs: CreateFile (kernel/devio.h) hands every name that is not a
// device name ("\\.\Name") to plat::open_path_file; ReadFile, WriteFile, SetFilePointer and
// FlushFileBuffers work on the handles it makes. Access is enforced per handle: a read on a
// handle opened without GENERIC_READ, or a write without GENERIC_WRITE, fails with
// ERROR_ACCESS_DENIED. Sharing modes are accepted and not enforced.
#pragma once

#include "win32/handles.h"
#include "win32/win32.h"

#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u
#define INVALID_SET_FILE_POINTER ((DWORD)-1)
#define ERROR_NEGATIVE_SEEK 131L

struct _OVERLAPPED;

// Overlapped file I/O is not offered: a non-null `overlapped` fails with
// ERROR_INVALID_PARAMETER.
WINAPI_EXPORT BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, struct _OVERLAPPED* overlapped);
WINAPI_EXPORT BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written,
                             struct _OVERLAPPED* overlapped);
// The new position's low 32 bits (high part through `distance_high` when given), or
// INVALID_SET_FILE_POINTER with the error set: ERROR_NEGATIVE_SEEK for a position before
// the start, which leaves the position where it was.
WINAPI_EXPORT DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distance_high, DWORD method);
WINAPI_EXPORT BOOL FlushFileBuffers(HANDLE file);

namespace plat {

// Opens the file at `path` (UTF-8) with CreateFile's access, creation disposition
// (CREATE_NEW, CREATE_ALWAYS, OPEN_EXISTING, OPEN_ALWAYS, TRUNCATE_EXISTING) and security
// attributes. Security attributes must carry their own size in nLength, else
// ERROR_INVALID_PARAMETER; their descriptor is not applied. INVALID_HANDLE_VALUE with the
// error set on failure.
QV_WIN32_CXX HANDLE open_path_file(const char* path, DWORD access, LPSECURITY_ATTRIBUTES security, DWORD creation);

}  // namespace plat
