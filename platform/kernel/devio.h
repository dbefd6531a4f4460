// The Win32 calls of device I/O: CreateFile on "\\.\Name" (other names open files, see
// win32/files.h), DeviceIoControl (waiting, or
// overlapped on a handle opened with FILE_FLAG_OVERLAPPED), CancelIo, GetOverlappedResult.
// CloseHandle (win32/handles.h) closes a device handle: cleanup now, close once its last
// request has completed. Each call goes through the process's device front
// (machine/front.h): the kernel layer in the process (plat::kernel::io; the first open
// starts it), or the user's machine service.
#pragma once

#include "win32/files.h"
#include "win32/handles.h"
#include "win32/win32.h"

#ifndef QV_OVERLAPPED_DEFINED
#define QV_OVERLAPPED_DEFINED
typedef struct _OVERLAPPED {
    ULONG_PTR Internal;      // the request's status while it runs and after
    ULONG_PTR InternalHigh;  // bytes returned
    union {
        struct {
            DWORD Offset;
            DWORD OffsetHigh;
        };
        PVOID Pointer;
    };
    HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;
#endif

#define FILE_FLAG_OVERLAPPED 0x40000000u

// A device name ("\\.\Name") opens the device; any other name is a path opened as a file
// (win32/files.h).
WINAPI_EXPORT HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                 DWORD creation, DWORD flags, HANDLE template_file);
WINAPI_EXPORT HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                 DWORD creation, DWORD flags, HANDLE template_file);
WINAPI_EXPORT BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID input, DWORD input_length, LPVOID output,
                                   DWORD output_length, LPDWORD returned, LPOVERLAPPED overlapped);
// Cancels the requests the calling thread issued on the handle.
WINAPI_EXPORT BOOL CancelIo(HANDLE device);
WINAPI_EXPORT BOOL GetOverlappedResult(HANDLE device, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait);
