// File mappings backed by memory (the paging file): named ones are shared with other
// processes through a file in named_object_directory(), which every process that has the
// name open keeps locked; unnamed ones live in this process only. A view keeps its mapping,
// and a named mapping's name, alive after the last handle is closed, until UnmapViewOfFile.
#pragma once

#include "win32/handles.h"
#include "win32/win32.h"

#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
#define FILE_MAP_COPY 0x0001u
#define FILE_MAP_WRITE 0x0002u
#define FILE_MAP_READ 0x0004u
#define FILE_MAP_ALL_ACCESS 0x000F001Fu
#define ERROR_INVALID_ADDRESS 487L

// Only INVALID_HANDLE_VALUE is taken as `file` (memory-backed), and a mapping has at least
// one byte (else ERROR_INVALID_PARAMETER). A name that another process has open gives that
// mapping, at its size, with ERROR_ALREADY_EXISTS.
WINAPI_EXPORT HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect,
                                        DWORD maximum_size_high, DWORD maximum_size_low, LPCSTR name);
WINAPI_EXPORT HANDLE OpenFileMappingA(DWORD access, BOOL inherit, LPCSTR name);
// `bytes` 0 maps from the offset to the end. The offset is a multiple of 65536, and the
// view lies inside the mapping (else ERROR_INVALID_PARAMETER); FILE_MAP_WRITE on a
// read-only mapping fails with ERROR_ACCESS_DENIED.
WINAPI_EXPORT LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low, SIZE_T bytes);
// False with ERROR_INVALID_ADDRESS for an address that is not the start of a view.
WINAPI_EXPORT BOOL UnmapViewOfFile(LPCVOID address);

#define CreateFileMapping CreateFileMappingA
#define OpenFileMapping OpenFileMappingA

namespace plat {
// Views mapped now, for leak checks.
QV_WIN32_CXX std::size_t mapped_views();
}  // namespace plat
