// The active file function table, the engine's file calls that forward to it,
// the file set of read streams, and the path helpers.
#include "tarvo/core/file_access.h"

#include <cstring>

#include "platform/win32.h"
#include "tarvo/core/archive.h"
#include "tarvo/core/data_stream.h"
#include "tarvo/core/text_rules.h"

namespace {

FileHandle PlainOpen(const char* path, int readCache, int reserved, int async) {
  return reinterpret_cast<FileHandle>(OpenDiskFile(path, readCache, reserved, async));
}
DiskFile* AsDisk(FileHandle file) { return reinterpret_cast<DiskFile*>(file); }
int PlainClose(FileHandle file) { return CloseDiskFile(AsDisk(file)); }
int PlainTell(FileHandle file) { return TellDiskFile(AsDisk(file)); }
int PlainSeek(FileHandle file, int offset, int origin) { return SeekDiskFile(AsDisk(file), offset, origin); }
std::size_t PlainRead(void* buffer, std::size_t size, std::size_t count, FileHandle file) {
  return ReadDiskFile(buffer, size, count, AsDisk(file));
}
int PlainEof(FileHandle file) { return IsDiskFileEof(AsDisk(file)); }
int PlainReady(FileHandle file) { return IsDiskFileReady(AsDisk(file)); }

// The order must follow FileFunctionTable's members: open, close, tell, seek, read, eof, ready,
// chdir, getdir and the three find calls.
const FileFunctionTable kPlainSet = {PlainOpen,         PlainClose,        PlainTell,          PlainSeek,
                                     PlainRead,         PlainEof,          PlainReady,         SetDiskCurrentDir,
                                     GetDiskCurrentDir, FindFirstDiskFile, FindNextDiskFile,   FindCloseDiskFile};
const FileFunctionTable kArchiveSet = {
    OpenArchiveFile,       CloseArchiveFile,      TellArchiveFile,      SeekArchiveFile,
    ReadArchiveFile,       IsArchiveFileEof,      IsArchiveFileReady,   SetArchiveCurrentDir,
    GetArchiveCurrentDir,  FindFirstArchiveFile,  FindNextArchiveFile,  FindCloseArchiveFile};

// The archive-aware set from program load on.
FileFunctionTable g_active = kArchiveSet;
// Read only when SetFileFunctionTable is given null.
int g_archiveLayerOff = 0;

// The stream set goes through the engine file calls, so each call uses whichever table is active
// at that moment.
FileHandle AsFile(void* stream) { return reinterpret_cast<FileHandle>(stream); }
int StreamTell(void* s) { return TellEngineFile(AsFile(s)); }
int StreamSeek(void* s, int offset, int origin) { return SeekEngineFile(AsFile(s), offset, origin); }
std::size_t StreamRead(void* buffer, std::size_t size, std::size_t count, void* s) {
  return ReadEngineFile(buffer, size, count, AsFile(s));
}
int StreamEof(void* s) { return IsEngineFileEof(AsFile(s)); }
int StreamReady(void* s) { return IsEngineFileReady(AsFile(s)); }
int StreamClose(void* s) { return CloseEngineFile(AsFile(s)); }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A bounded text of at most 259 bytes.
struct PathText {
  char* text;
  int length;
  void Append(const char* bytes, int n) {
    // Cuts the bytes to fit, so the text never goes past 259 bytes plus its terminator. A full
    // buffer makes further appends do nothing.
    if (n > MAX_PATH - 1 - length) n = MAX_PATH - 1 - length;
    if (n <= 0) return;
    std::memcpy(text + length, bytes, n);
    length += n;
    text[length] = '\0';
  }
};

}  // namespace

int SetFileFunctionTable(const FileFunctionTable* table) {
  // The table is copied, so the caller's table need not outlive this call.
  if (table != nullptr) g_active = *table;
  else g_active = g_archiveLayerOff ? kPlainSet : kArchiveSet;
  return 0;
}

const FileFunctionTable* GetFileFunctionTable() { return &g_active; }
const FileFunctionTable* GetPlainFileFunctions() { return &kPlainSet; }
const FileFunctionTable* GetArchiveFileFunctions() { return &kArchiveSet; }
void SetArchiveLayerOff(int off) { g_archiveLayerOff = off; }

FileHandle OpenEngineFile(const char* path, int readCache, int reserved, int async) {
  return g_active.open(path, readCache, reserved, async);
}
int CloseEngineFile(FileHandle file) { return g_active.close(file); }
int TellEngineFile(FileHandle file) { return g_active.tell(file); }
int SeekEngineFile(FileHandle file, int offset, int origin) { return g_active.seek(file, offset, origin); }
std::size_t ReadEngineFile(void* buffer, std::size_t size, std::size_t count, FileHandle file) {
  return g_active.read(buffer, size, count, file);
}
int IsEngineFileEof(FileHandle file) { return g_active.eof(file); }
int IsEngineFileReady(FileHandle file) { return g_active.ready(file); }

const StreamFunctions* GetFileStreamFunctions() {
  static const StreamFunctions set = {StreamTell, StreamSeek, StreamRead, StreamEof, StreamReady, StreamClose};
  return &set;
}

int ResolveFullPath(const char* path, char* out, const char* base) {
  char current[MAX_PATH] = {};
  // With no base, the current directory comes from the active table, which may be the archive
  // layer's own directory.
  if (base == nullptr) {
    g_active.getdir(current);
    current[MAX_PATH - 1] = '\0';
    base = current;
  }
  PathText result = {out, 0};
  out[0] = '\0';
  // A null path returns the base itself.
  if (path == nullptr) {
    result.Append(base, static_cast<int>(std::strlen(base)));
    return 0;
  }
  const int kind = GetEngineCharSet();
  const char* scan = path;
  // Two leading separators start a network path: the result begins with one backslash, and the
  // first component adds the second.
  if (IsSeparator(path[0]) && IsSeparator(path[1])) {
    result.Append("\\", 1);
    scan = path + 2;
  } else if (IsSeparator(path[0])) {
    // One leading separator keeps the base's first two bytes, its drive, for example "C:" from
    // "C:\game", so "\x" becomes "C:\x".
    result.Append(base, base[0] != '\0' && base[1] != '\0' ? 2 : static_cast<int>(std::strlen(base)));
    scan = path + 1;
  } else if (path[0] != '\0' && path[1] == ':') {
    // A drive-letter path replaces the base. "D:foo" is read as "D:\foo", because every component
    // is appended after a backslash.
    result.Append(path, 2);
    scan = path + 2;
    if (IsSeparator(*scan)) ++scan;
  } else {
    int n = static_cast<int>(std::strlen(base));
    // A trailing separator on the base is dropped unless GetCharPartAt answers 2 for it, since
    // every component adds its own backslash.
    if (n > 0 && IsSeparator(base[n - 1]) && GetCharPartAt(base, n - 1, kind) != 2) --n;
    result.Append(base, n);
  }
  while (*scan != '\0') {
    while (IsSeparator(*scan)) ++scan;
    if (*scan == '\0') break;
    const char* start = scan;
    while (*scan != '\0' && !IsSeparator(*scan)) {
      // A lone lead byte before the terminator ends the component.
      scan += (IsDoubleByteLead(scan, kind) && scan[1] != '\0') ? 2 : 1;
    }
    const int n = static_cast<int>(scan - start);
    if (n == 1 && start[0] == '.') continue;
    // For example, base "C:\game" with "data\..\a.png" gives "C:\game\data", then back to
    // "C:\game", then "C:\game\a.png".
    if (n == 2 && start[0] == '.' && start[1] == '.') {
      // Back over whole characters to the previous separator or colon.
      int i = result.length - 1;
      while (i >= 0) {
        // A byte for which GetCharPartAt answers 2 is stepped over together with the byte before
        // it, so that byte is never read as a separator.
        if (GetCharPartAt(out, i, kind) == 2) {
          i -= 2;
          continue;
        }
        if (IsSeparator(out[i]) || out[i] == ':') break;
        --i;
      }
      // Stopping at a separator cuts the result there. With "C:\game", ".." gives "C:", and a
      // further ".." stops at the colon and leaves "C:".
      if (i >= 0 && out[i] == ':') result.length = i + 1;  // never above a drive root
      else result.length = i >= 0 ? i : result.length;
      out[result.length] = '\0';
      continue;
    }
    if (result.length + 1 + n > MAX_PATH - 1) {
      // Too long to hold: an empty result names no file, where a cut one
      // could name another.
      out[0] = '\0';
      return 0;
    }
    result.Append("\\", 1);
    result.Append(start, n);
  }
  return 0;
}

void* CreateTempWriteFile(char* pathOut) {
  char directory[MAX_PATH];
  // Accepts at most 255 characters of temporary path, which leaves room for the added backslash
  // inside MAX_PATH.
  const DWORD length = GetTempPathA(256, directory);
  if (length == 0 || length >= 256) return nullptr;
  if (!IsSeparator(directory[length - 1])) std::strcat(directory, "\\");
  char name[MAX_PATH];
  if (GetTempFileNameA(directory, "tmp", 0, name) == 0) return nullptr;
  char full[MAX_PATH];
  ResolveFullPath(name, full, nullptr);
  // GetTempFileNameA with 0 creates the named file, so it is deleted first so that CREATE_NEW can
  // make it again and return a handle.
  DeleteFileA(full);
  HANDLE file = CreateFileA(full, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  if (pathOut != nullptr) std::strcpy(pathOut, full);
  return file;
}
