// The plain disk-file set. A file is read directly through its Win32 handle,
// or, when a read cache or asynchronous reading is asked for, by a reader
// thread of its own that can keep 128 KB of read-ahead.
#include <climits>
#include <cstdint>
#include <cstring>

#include "platform/cp932.h"
#include "platform/win32.h"
#include "tarvo/core/file_access.h"
#include "tarvo/core/log.h"
#include "tarvo/core/memory.h"

namespace {

constexpr int kCacheSize = 131072;
constexpr DWORD kReadAheadMs = 100;

enum Command { kOpen = 0, kCloseFile = 1, kRead = 2, kSeek = 3, kEnd = 4, kMeasure = 5 };

}  // namespace

struct DiskFile {
  HANDLE handle;  // direct mode
  int threaded;
  int readCache;
  int async;
  int endFlag;
  int position;
  int size;
  DWORD threadId;
  HANDLE thread;
  HANDLE threadFile;
  HANDLE requestEvent;  // manual reset, created clear
  HANDLE doneEvent;     // manual reset, created set
  int command;
  int threadEnded;
  int openFailed;
  char path[MAX_PATH];
  unsigned char* readDest;
  int readPosition;
  int readCount;  // requested; on return the bytes read
  int seekPosition;
  int measuredSize;  // kMeasure: the file's size now, or -1
  int promised;      // an asynchronous read's count not yet settled, or 0
  int arrived;       // what the last settled read brought
  unsigned char* cache;
  int cacheStart;
  int cacheValid;
};

namespace {

HANDLE OpenForReading(const char* path) {
  return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// -1 when the size cannot be held in an int position.
int SizeOf(HANDLE handle) {
  DWORD high = 0;
  const DWORD low = GetFileSize(handle, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return -1;
  if (high != 0 || low > static_cast<DWORD>(INT_MAX)) return -1;
  return static_cast<int>(low);
}

// The caller writes the request only while the done event is set.
void SendRequest(DiskFile* file, int command, bool wait) {
  WaitForSingleObject(file->doneEvent, INFINITE);
  file->command = command;
  ResetEvent(file->doneEvent);
  SetEvent(file->requestEvent);
  if (wait) WaitForSingleObject(file->doneEvent, INFINITE);
}

void WaitThreadEnd(DiskFile* file) {
  DWORD code = STILL_ACTIVE;
  while (GetExitCodeThread(file->thread, &code) && code == STILL_ACTIVE) Sleep(0);
}

// A read that races a cut of the file can come back full yet hold zeros
// past the new end (the kernel clears a cached block's tail at the cut while
// the read copies it). The size is set before that clearing, so what lies
// before the size measured after the read is the file's own bytes; the rest
// is not counted as read.
DWORD KeepBytesBeforeEnd(HANDLE handle, int position, DWORD read) {
  if (read == 0) return 0;
  const int size = SizeOf(handle);
  if (size < 0) return read;
  if (size <= position) return 0;
  const DWORD before = static_cast<DWORD>(size - position);
  return read < before ? read : before;
}

// Once an asynchronous read has finished (the done event is set), what it
// promised gives way to what arrived: the position steps back over the rest
// and a shortfall sets the end flag, as a read that ran at once would.
void SettleRead(DiskFile* file) {
  if (file->promised <= 0) return;
  int got = file->readCount;
  if (got < 0) got = 0;
  if (got > file->promised) got = file->promised;
  file->position -= file->promised - got;
  if (got < file->promised) file->endFlag = 1;
  file->arrived = got;
  file->promised = 0;
}

// Waits for the reader thread and settles its read.
void WaitAndSettle(DiskFile* file) {
  if (!file->threaded) return;
  WaitForSingleObject(file->doneEvent, INFINITE);
  SettleRead(file);
}

// Settles a read that has finished, without waiting.
void SettleIfDone(DiskFile* file) {
  if (file->promised > 0 && WaitForSingleObject(file->doneEvent, 0) == WAIT_OBJECT_0) SettleRead(file);
}

void RestartCache(DiskFile* file, int position) {
  file->cacheStart = position;
  file->cacheValid = 0;
}

void ThreadRead(DiskFile* file) {
  unsigned char* dest = file->readDest;
  int position = file->readPosition;
  int wanted = file->readCount;
  int got = 0;
  if (file->cache != nullptr && position == file->cacheStart && file->cacheValid > 0) {
    const int n = wanted < file->cacheValid ? wanted : file->cacheValid;
    std::memcpy(dest, file->cache, n);
    dest += n;
    position += n;
    wanted -= n;
    got += n;
    file->cacheStart += n;
    file->cacheValid -= n;
    std::memmove(file->cache, file->cache + n, file->cacheValid);
  }
  if (wanted > 0) {
    DWORD read = 0;
    if (SetFilePointer(file->threadFile, position, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
        ReadFile(file->threadFile, dest, static_cast<DWORD>(wanted), &read, nullptr)) {
      read = KeepBytesBeforeEnd(file->threadFile, position, read);
      got += static_cast<int>(read);
    } else {
      read = 0;
    }
    if (file->cache != nullptr) RestartCache(file, position + static_cast<int>(read));
  }
  file->readCount = got;
}

void ReadAhead(DiskFile* file) {
  if (file->threadFile == nullptr || file->cacheValid >= kCacheSize) return;
  const int from = file->cacheStart + file->cacheValid;
  DWORD read = 0;
  if (SetFilePointer(file->threadFile, from, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return;
  if (ReadFile(file->threadFile, file->cache + file->cacheValid, static_cast<DWORD>(kCacheSize - file->cacheValid),
               &read, nullptr))
    file->cacheValid += static_cast<int>(KeepBytesBeforeEnd(file->threadFile, from, read));
}

void ReleaseThreadParts(DiskFile* file) {
  if (file->cache != nullptr) FreeMemory(file->cache);
  file->cache = nullptr;
  if (file->requestEvent != nullptr) CloseHandle(file->requestEvent);
  if (file->doneEvent != nullptr) CloseHandle(file->doneEvent);
  file->requestEvent = file->doneEvent = nullptr;
}

}  // namespace

DWORD WINAPI DiskFileReaderThread(LPVOID parameter) {
  auto* file = static_cast<DiskFile*>(parameter);
  for (;;) {
    if (file->cache == nullptr) {
      WaitForSingleObject(file->requestEvent, INFINITE);
    } else if (WaitForSingleObject(file->requestEvent, kReadAheadMs) == WAIT_TIMEOUT) {
      ReadAhead(file);
      continue;
    }
    ResetEvent(file->requestEvent);
    ResetEvent(file->doneEvent);
    switch (file->command) {
      case kOpen:
        file->threadFile = OpenForReading(file->path);
        if (file->threadFile == INVALID_HANDLE_VALUE) {
          file->threadFile = nullptr;
          file->openFailed = 1;
          file->threadEnded = 1;
          SetEvent(file->doneEvent);
          return 1;
        }
        break;
      case kCloseFile:
        if (file->threadFile != nullptr) CloseHandle(file->threadFile);
        file->threadFile = nullptr;
        break;
      case kRead:
        ThreadRead(file);
        break;
      case kSeek:
        SetFilePointer(file->threadFile, file->seekPosition, nullptr, FILE_BEGIN);
        if (file->cache != nullptr) RestartCache(file, file->seekPosition);
        break;
      case kMeasure:
        file->measuredSize = file->threadFile != nullptr ? SizeOf(file->threadFile) : -1;
        break;
      case kEnd:
        if (file->threadFile != nullptr) CloseHandle(file->threadFile);
        file->threadFile = nullptr;
        file->threadEnded = 1;
        SetEvent(file->doneEvent);
        return 1;
      default:
        break;
    }
    SetEvent(file->doneEvent);
  }
}

DiskFile* OpenDiskFile(const char* path, int readCache, int, int async) {
  auto* file = static_cast<DiskFile*>(TV_ALLOC_CLEARED(sizeof(DiskFile)));
  if (file == nullptr) return nullptr;
  file->readCache = readCache;
  file->async = async;
  file->threaded = (readCache || async) ? 1 : 0;
  HANDLE handle = OpenForReading(path);
  if (handle == INVALID_HANDLE_VALUE) {
    FreeMemory(file);
    return nullptr;
  }
  file->size = SizeOf(handle);
  if (file->size < 0) {
    CloseHandle(handle);
    FreeMemory(file);
    return nullptr;
  }
  if (!file->threaded) {
    file->handle = handle;
    return file;
  }
  CloseHandle(handle);
  if (std::strlen(path) >= sizeof(file->path)) {
    FreeMemory(file);
    return nullptr;
  }
  std::strcpy(file->path, path);
  if (readCache) {
    file->cache = static_cast<unsigned char*>(TV_ALLOC(kCacheSize));
    if (file->cache == nullptr) {
      WriteLog(SJIS("ファイル読み込みキャッシュ用メモリの確保に失敗しました\n"));
      FreeMemory(file);
      return nullptr;
    }
  }
  file->requestEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  file->doneEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  if (file->requestEvent != nullptr && file->doneEvent != nullptr)
    file->thread = CreateThread(nullptr, 0, DiskFileReaderThread, file, 0, &file->threadId);
  if (file->thread == nullptr) {
    WriteLog(SJIS("ファイルアクセス専用スレッドの作成に失敗しました\n"));
    ReleaseThreadParts(file);
    FreeMemory(file);
    return nullptr;
  }
  SendRequest(file, kOpen, true);
  if (file->openFailed) {
    ReleaseThreadParts(file);
    WaitThreadEnd(file);
    CloseHandle(file->thread);
    WriteLog(SJIS("ファイルのオープンに失敗しました\n"));
    FreeMemory(file);
    return nullptr;
  }
  return file;
}

int CloseDiskFile(DiskFile* file) {
  if (file == nullptr) return -1;
  if (!file->threaded) {
    const BOOL closed = CloseHandle(file->handle);
    FreeMemory(file);
    return closed ? 0 : -1;
  }
  SendRequest(file, kEnd, true);
  WaitThreadEnd(file);
  CloseHandle(file->thread);
  ReleaseThreadParts(file);
  FreeMemory(file);
  return 0;
}

int TellDiskFile(DiskFile* file) {
  SettleIfDone(file);
  return file->position;
}

int SeekDiskFile(DiskFile* file, int offset, int origin) {
  WaitAndSettle(file);
  std::int64_t target = offset;
  if (origin == 1) target += file->position;
  else if (origin == 2) target += file->size;
  // Past the end is the end; before the start is refused.
  if (target < 0) return -1;
  if (target > file->size) target = file->size;
  if (file->threaded) {
    WaitForSingleObject(file->doneEvent, INFINITE);
    file->seekPosition = static_cast<int>(target);
    SendRequest(file, kSeek, false);
  } else if (SetFilePointer(file->handle, static_cast<LONG>(target), nullptr, FILE_BEGIN) ==
             INVALID_SET_FILE_POINTER) {
    return -1;
  }
  file->position = static_cast<int>(target);
  file->endFlag = 0;
  return 0;
}

std::size_t ReadDiskFile(void* buffer, std::size_t size, std::size_t count, DiskFile* file) {
  if (size == 0) return 0;
  WaitAndSettle(file);
  if (file->threaded && file->async) {
    // The count is promised before the data exists: promise no more than
    // the file holds now (it may have been cut since it was opened).
    SendRequest(file, kMeasure, true);
    if (file->measuredSize >= 0 && file->measuredSize < file->size) file->size = file->measuredSize;
  }
  if (file->position >= file->size) {
    file->endFlag = 1;
    return 0;
  }
  const std::size_t left = static_cast<std::size_t>(file->size - file->position);
  // No product that could overflow: compare against what is left.
  if (count > left / size) {
    count = left / size;
    if (count == 0) {
      file->endFlag = 1;
      return 0;
    }
  }
  const int bytes = static_cast<int>(size * count);
  if (file->threaded) {
    WaitForSingleObject(file->doneEvent, INFINITE);
    file->readDest = static_cast<unsigned char*>(buffer);
    file->readPosition = file->position;
    file->readCount = bytes;
    if (file->async) {
      // The count is promised before the data exists; what arrived is
      // settled once the read has finished.
      file->promised = bytes;
      SendRequest(file, kRead, false);
      file->position += bytes;
      return count;
    }
    SendRequest(file, kRead, true);
    file->position += file->readCount;
    return static_cast<std::size_t>(file->readCount) / size;
  }
  DWORD read = 0;
  if (!ReadFile(file->handle, buffer, static_cast<DWORD>(bytes), &read, nullptr)) return 0;
  const DWORD kept = KeepBytesBeforeEnd(file->handle, file->position, read);
  if (kept != read) {
    // The handle's own position stays with the bytes counted.
    read = kept;
    SetFilePointer(file->handle, file->position + static_cast<LONG>(read), nullptr, FILE_BEGIN);
  }
  file->position += static_cast<int>(read);
  return read / size;
}

int FinishDiskFileRead(DiskFile* file, int promised) {
  if (!file->threaded || !file->async || promised <= 0) return promised;
  // The reading thread leaves what really arrived in the request's count.
  WaitAndSettle(file);
  return file->arrived < promised ? file->arrived : promised;
}

int IsDiskFileEof(DiskFile* file) {
  SettleIfDone(file);
  return file->endFlag ? -1 : 0;
}

int IsDiskFileReady(DiskFile* file) {
  if (!file->threaded) return 1;
  if (WaitForSingleObject(file->doneEvent, 0) != WAIT_OBJECT_0) return 0;
  SettleRead(file);
  return 1;
}

int GetDiskFileSize(DiskFile* file) { return file->size; }

int SetDiskCurrentDir(const char* path) { return SetCurrentDirectoryA(path); }

int GetDiskCurrentDir(char* buffer) { return static_cast<int>(GetCurrentDirectoryA(MAX_PATH, buffer)); }

void FileTimeToFileDateTime(std::uint64_t fileTime, FileDateTime* out) {
  FILETIME utc = {static_cast<DWORD>(fileTime), static_cast<DWORD>(fileTime >> 32)};
  FILETIME local;
  SYSTEMTIME t = {};
  // A time the system cannot convert (from a damaged archive) reads as zero.
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &t)) t = SYSTEMTIME{};
  out->year = t.wYear;
  out->month = t.wMonth;
  out->day = t.wDay;
  out->hour = t.wHour;
  out->minute = t.wMinute;
  out->second = t.wSecond;
}

namespace {

void FillFileFindInfo(const WIN32_FIND_DATAA* data, FileFindInfo* info) {
  std::strncpy(info->name, data->cFileName, sizeof(info->name) - 1);
  info->name[sizeof(info->name) - 1] = '\0';
  info->directory = (data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
  info->sizeLow = static_cast<int>(data->nFileSizeLow);
  info->sizeHigh = static_cast<int>(data->nFileSizeHigh);
  auto join = [](const FILETIME& t) {
    return static_cast<std::uint64_t>(t.dwLowDateTime) | (static_cast<std::uint64_t>(t.dwHighDateTime) << 32);
  };
  FileTimeToFileDateTime(join(data->ftCreationTime), &info->creationTime);
  FileTimeToFileDateTime(join(data->ftLastWriteTime), &info->writeTime);
}

}  // namespace

FindHandle FindFirstDiskFile(const char* pattern, FileFindInfo* info) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(pattern, &data);
  if (find == INVALID_HANDLE_VALUE) return -1;
  if (info != nullptr) FillFileFindInfo(&data, info);
  return reinterpret_cast<FindHandle>(find);
}

int FindNextDiskFile(FindHandle find, FileFindInfo* info) {
  WIN32_FIND_DATAA data;
  if (!FindNextFileA(reinterpret_cast<HANDLE>(find), &data)) return -1;
  if (info != nullptr) FillFileFindInfo(&data, info);
  return 0;
}

int FindCloseDiskFile(FindHandle find) { return FindClose(reinterpret_cast<HANDLE>(find)) ? 0 : -1; }
