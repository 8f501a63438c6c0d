// The engine's file layer: one switchable table of twelve file operations
// (the archive-aware set by default, or the plain disk-file set, or a
// caller's own), the plain set itself, and two path helpers.
#pragma once

#include <cstddef>
#include <cstdint>

// Opaque, pointer sized; 0 means failure.
using FileHandle = std::uintptr_t;
// -1 means failure.
using FindHandle = std::intptr_t;

// Local time.
struct FileDateTime {
  int year, month, day, hour, minute, second;
};

struct FileFindInfo {
  char name[260];
  int directory;  // 1 for a directory
  int sizeLow;
  int sizeHigh;
  FileDateTime creationTime;
  FileDateTime writeTime;
};

struct FileFunctionTable {
  FileHandle (*open)(const char* path, int readCache, int reserved, int async);
  int (*close)(FileHandle file);
  int (*tell)(FileHandle file);
  int (*seek)(FileHandle file, int offset, int origin);  // 0 start, 1 current, 2 end
  std::size_t (*read)(void* buffer, std::size_t size, std::size_t count, FileHandle file);
  int (*eof)(FileHandle file);
  int (*ready)(FileHandle file);
  int (*chdir)(const char* path);
  int (*getdir)(char* buffer);  // 260 bytes
  FindHandle (*findFirst)(const char* pattern, FileFindInfo* info);
  int (*findNext)(FindHandle find, FileFindInfo* info);
  int (*findClose)(FindHandle find);
};

// Null installs the archive-aware set (or the plain set when the archive
// layer is switched off before start-up).
int SetFileFunctionTable(const FileFunctionTable* table);
// The table in use (what OpenEngineFile and its kin call).
const FileFunctionTable* GetFileFunctionTable();
const FileFunctionTable* GetPlainFileFunctions();
const FileFunctionTable* GetArchiveFileFunctions();
// A pre-start setting; nothing in the engine's interface changes it.
void SetArchiveLayerOff(int off);

FileHandle OpenEngineFile(const char* path, int readCache, int reserved, int async);
int CloseEngineFile(FileHandle file);
int TellEngineFile(FileHandle file);
int SeekEngineFile(FileHandle file, int offset, int origin);
std::size_t ReadEngineFile(void* buffer, std::size_t size, std::size_t count, FileHandle file);
int IsEngineFileEof(FileHandle file);
int IsEngineFileReady(FileHandle file);

// The plain set. A DiskFile is served directly, or by a reader thread of its
// own when a read cache (128 KB read-ahead) or asynchronous reading is asked.
struct DiskFile;
DiskFile* OpenDiskFile(const char* path, int readCache, int reserved, int async);
int CloseDiskFile(DiskFile* file);
int TellDiskFile(DiskFile* file);
int SeekDiskFile(DiskFile* file, int offset, int origin);
std::size_t ReadDiskFile(void* buffer, std::size_t size, std::size_t count, DiskFile* file);
int IsDiskFileEof(DiskFile* file);  // -1 at the end, else 0
int IsDiskFileReady(DiskFile* file);
// Waits for the read that promised `promised` bytes and returns the bytes
// that arrived (the position steps back over the rest).
int FinishDiskFileRead(DiskFile* file, int promised);
int GetDiskFileSize(DiskFile* file);
int SetDiskCurrentDir(const char* path);
int GetDiskCurrentDir(char* buffer);
FindHandle FindFirstDiskFile(const char* pattern, FileFindInfo* info);
int FindNextDiskFile(FindHandle find, FileFindInfo* info);
int FindCloseDiskFile(FindHandle find);
// A Win32 FILETIME (100 ns units since 1601, UTC) as local date and time.
void FileTimeToFileDateTime(std::uint64_t fileTime, FileDateTime* out);

// Absolute path from a relative one, against base (null: the current
// directory through the active table). out holds 260 bytes.
int ResolveFullPath(const char* path, char* out, const char* base);
// A new temporary file open for writing (a Win32 handle), or null; its full
// path goes to pathOut (260 bytes) when given.
void* CreateTempWriteFile(char* pathOut);
