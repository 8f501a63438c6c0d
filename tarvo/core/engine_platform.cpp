// System services for the log, the memory manager and start-up.
#include "tarvo/core/engine_platform.h"

#include <cstring>

#include "platform/mmsystem.h"
#include "platform/win32.h"
#include "tarvo/core/archive.h"
#include "tarvo/core/clock.h"
#include "tarvo/core/engine_internal.h"
#include "tarvo/core/file_access.h"
#include "tarvo/core/text_rules.h"

// Returns the multimedia timer's count in milliseconds, which wraps around about every 49.7 days
// because it is an unsigned 32-bit value.
std::uint32_t EngineTimeMs() { return timeGetTime(); }

void EngineDebugOutput(const char* text) { OutputDebugStringA(text); }

void EngineDeleteFile(const char* path) { DeleteFileA(path); }

void EngineCreateNewFile(const char* path) {
  // CREATE_NEW fails if the file already exists, so an existing file keeps its contents; the
  // handle is closed at once because only the creation matters.
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

EngineLogFile::EngineLogFile(const char* path) {
  // OPEN_ALWAYS opens the file or creates it. Share mode 0 keeps any other open of the file out
  // for as long as this object holds it.
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  // On failure file_ stays null, which makes both Append and the destructor do nothing.
  if (file == INVALID_HANDLE_VALUE) return;
  // Writes start at the old end, so each run adds to the log instead of overwriting it.
  SetFilePointer(file, 0, nullptr, FILE_END);
  file_ = file;
}

EngineLogFile::~EngineLogFile() {
  if (file_ != nullptr) CloseHandle(file_);
}

void EngineLogFile::Append(const char* text) {
  if (file_ == nullptr) return;
  DWORD written = 0;
  WriteFile(file_, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

bool EngineIsDoubleByteLead(unsigned char byte, int charSet) {
  return IsDoubleByteLead(&byte, charSet) != 0;
}

std::int32_t EngineClockMs() { return GetClockMs(); }

void EngineGetCurrentDirectory(char* buffer, std::size_t size) {
  const DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(size), buffer);
  // When the buffer is too small, GetCurrentDirectoryA returns the size it needs, so both n >=
  // size and n == 0 leave an empty string.
  if (n == 0 || n >= size) buffer[0] = '\0';
}

void EngineSetCurrentDirectory(const char* path) {
  // An empty path, such as one left by a failed EngineGetCurrentDirectory, changes nothing.
  if (path[0] != '\0') SetCurrentDirectoryA(path);
}

void EngineCloseAllArchives() { CloseAllArchives(); }

// The stream sets over the file functions need no installing: they forward
// to whichever file function table is active.
void EngineInstallFileFunctions() { SetFileFunctionTable(nullptr); }
