// UTF-16 text at the Win32 boundary (wchar_t is 32 bits here, so wide text
// is char16_t): CP932 to UTF-16, and deleting a file by its wide path.
#pragma once

#include <string>

#include "platform/win32_kernel.h"
#include "platform/win32_types.h"

using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;

#define CP_ACP 0
#define CP_OEMCP 1
#define ERROR_NO_UNICODE_TRANSLATION 1113L

// CP932 (code pages 932, CP_ACP, CP_OEMCP) to UTF-16. A length of -1 takes
// the terminating zero too; a wide length of 0 asks for the size. 0 on
// failure (ERROR_NO_UNICODE_TRANSLATION, ERROR_INSUFFICIENT_BUFFER,
// ERROR_INVALID_PARAMETER).
int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR wide, int wideLength);
BOOL WINAPI DeleteFileW(LPCWSTR fileName);

namespace platform {
// UTF-16 to UTF-8; false on an unpaired surrogate.
bool Utf16ToUtf8(const char16_t* text, std::string& out);
}  // namespace platform
