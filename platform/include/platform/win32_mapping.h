// File mappings of the Win32-shaped API: read-only mappings of a whole file
// (PAGE_READONLY, unnamed, at most the file's own size) and views of them
// (FILE_MAP_READ, offsets in whole allocation granules of 64 KB). A view
// lives on after its mapping's handle is closed, until UnmapViewOfFile, and
// closing the file's handle leaves the mapping working. Kept apart from
// win32.h: only the few files that map include it.
#pragma once

#include "platform/win32_kernel.h"
#include "platform/win32_types.h"

#define ERROR_INVALID_ADDRESS 487L
#define ERROR_FILE_INVALID 1006L
#define ERROR_MAPPED_ALIGNMENT 1132L

#define PAGE_READONLY 0x02
#define FILE_MAP_READ 0x0004

HANDLE WINAPI CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect, DWORD maximumSizeHigh,
                                 DWORD maximumSizeLow, LPCSTR name);
LPVOID WINAPI MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow,
                            SIZE_T bytesToMap);
BOOL WINAPI UnmapViewOfFile(LPCVOID baseAddress);
