// The Win32 calls of device I/O: CreateFile on "\\.\Name", DeviceIoControl (waiting, or
// overlapped on a handle opened with FILE_FLAG_OVERLAPPED), CancelIo, GetOverlappedResult.
// CloseHandle (win32/handles.h) closes a device handle: cleanup now, close once its last
// request has completed. Each call goes through the kernel layer's narrow front
// (plat::kernel::io); the first open starts the kernel layer.
#pragma once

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

#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_FLAG_OVERLAPPED 0x40000000u

// Device names only ("\\.\Name"); any other name fails with ERROR_FILE_NOT_FOUND.
WINAPI_EXPORT HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                 DWORD creation, DWORD flags, HANDLE template_file);
WINAPI_EXPORT HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                 DWORD creation, DWORD flags, HANDLE template_file);
WINAPI_EXPORT BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID input, DWORD input_length, LPVOID output,
                                   DWORD output_length, LPDWORD returned, LPOVERLAPPED overlapped);
// Cancels the requests the calling thread issued on the handle.
WINAPI_EXPORT BOOL CancelIo(HANDLE device);
WINAPI_EXPORT BOOL GetOverlappedResult(HANDLE device, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait);
