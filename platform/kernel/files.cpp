// File handles, attributes, directories and the current directory, all over
// the path mapping.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "kernel/clock.h"
#include "kernel/file_time.h"
#include "kernel/kernel_objects.h"
#include "kernel/modules.h"
#include "kernel/path_map.h"
#include "platform/win32_mapping.h"

namespace platform::kernel {
namespace {

// A test sets these counters through RefuseFileFlushes and RefuseFileCloses; each refused call
// uses one up.
std::atomic<int> g_refusedFlushes{0}, g_refusedCloses{0};

// Lowers the count by one unless it is already zero. On failure, the compare-exchange loop reloads
// `left`, so two threads never take the same refusal and the count never goes below zero. Returns
// whether a refusal was taken.
bool TakeRefusal(std::atomic<int>& count) {
  int left = count.load();
  while (left > 0 && !count.compare_exchange_weak(left, left - 1)) {
  }
  return left > 0;
}

// Holds an open descriptor together with the access it was opened for. The descriptor is closed
// only when the last shared_ptr to the object goes away, so a call still holding the object keeps
// using a valid fd.
class FileObject : public KernelObject {
 public:
  FileObject(int fd, bool canRead, bool canWrite)
      : KernelObject(ObjectKind::File), fd(fd), canRead(canRead), canWrite(canWrite) {}
  ~FileObject() override { ::close(fd); }
  const int fd;
  const bool canRead;
  const bool canWrite;
};

}  // namespace

// Each returns true at most as many times as the count last set by the matching RefuseFile*
// function.
bool TakeRefusedFileFlush() { return TakeRefusal(g_refusedFlushes); }
bool TakeRefusedFileClose() { return TakeRefusal(g_refusedCloses); }

namespace {

// A handle of another kind, or one no longer in the table, gives null and ERROR_INVALID_HANDLE.
std::shared_ptr<FileObject> FindFile(HANDLE handle) {
  auto file = FindObjectOf<FileObject>(handle, ObjectKind::File);
  if (!file) ::SetLastError(ERROR_INVALID_HANDLE);
  return file;
}

// Maps, setting the last error when the path cannot be mapped.
bool Map(LPCSTR windowsPath, std::string& posix) {
  // This is the error given for a null path, or when MapPath supplies none of its own.
  DWORD error = ERROR_PATH_NOT_FOUND;
  if (!windowsPath || !MapPath(windowsPath, posix, &error)) {
    ::SetLastError(error);
    return false;
  }
  return true;
}

// ENOENT means "file not found" when the directory exists and "path not
// found" when it does not, as callers tell the two apart.
void SetNotFoundError(const std::string& posix) {
  // For example, "/game/save/a.dat" checks "/game/save" and "/a.dat" checks "/". A path with no
  // slash counts as file-not-found.
  std::size_t slash = posix.rfind('/');
  if (slash == std::string::npos) {
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    return;
  }
  struct stat st{};
  std::string dir = slash == 0 ? "/" : posix.substr(0, slash);
  bool dirExists = ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  ::SetLastError(dirExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
}

void SetErrorFor(int error, const std::string& posix) {
  if (error == ENOENT)
    SetNotFoundError(posix);
  else
    SetLastErrorFromErrno(error);
}

// The absolute target is computed here and applied with SEEK_SET, so a negative target is refused
// as ERROR_NEGATIVE_SEEK before lseek runs. For example, FILE_END on a 100-byte file with distance
// -150 gives -50, which is refused and leaves the position unchanged.
bool SeekTo(int fd, std::int64_t distance, DWORD method, std::int64_t& newPosition) {
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR
               : method == FILE_END ? SEEK_END : -1;
  if (whence < 0) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  off_t base = 0;
  // A failing lseek leaves base at -1, which is refused below; a failing fstat for FILE_END leaves
  // base at 0.
  if (whence == SEEK_CUR) base = ::lseek(fd, 0, SEEK_CUR);
  if (whence == SEEK_END) {
    struct stat st{};
    if (::fstat(fd, &st) == 0) base = st.st_size;
  }
  if (base < 0 || (distance < 0 && base + distance < 0)) {
    ::SetLastError(ERROR_NEGATIVE_SEEK);
    return false;
  }
  off_t result = ::lseek(fd, static_cast<off_t>(base + distance), SEEK_SET);
  if (result < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  newPosition = result;
  return true;
}

// Copies `text` with its terminator when it fits; the Windows convention of
// returning the length, or the size needed when the buffer is too small.
DWORD CopyOut(const std::string& text, DWORD bufferLength, LPSTR buffer) {
  // For example, for a 4-character text: a buffer of 4 returns 5, the size needed with the
  // terminator, while a buffer of 5 gets the copy and 4 is returned. A null buffer also returns
  // the needed size.
  if (!buffer || bufferLength < text.size() + 1) return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

}  // namespace
}  // namespace platform::kernel

using namespace platform::kernel;

HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD /*shareMode*/,
                          LPSECURITY_ATTRIBUTES /*security*/, DWORD creationDisposition,
                          DWORD flagsAndAttributes, HANDLE /*templateFile*/) {
  std::string posix;
  DWORD error = ERROR_PATH_NOT_FOUND, missing = ERROR_SUCCESS;
  // MapPath sets `missing` when it found the name absent from its folder's entries.
  if (!fileName || !MapPath(fileName, posix, &error, &missing)) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  if (flagsAndAttributes & FILE_FLAG_OVERLAPPED) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  // GENERIC_ALL grants both. With neither bit, the file is opened O_RDONLY, yet ReadFile and
  // WriteFile both refuse the handle.
  bool canRead = desiredAccess & (GENERIC_READ | GENERIC_ALL);
  bool canWrite = desiredAccess & (GENERIC_WRITE | GENERIC_ALL);
  // O_CLOEXEC keeps the descriptor out of child processes.
  int flags = O_CLOEXEC | (canWrite ? (canRead ? O_RDWR : O_WRONLY) : O_RDONLY);
  switch (creationDisposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING:
      // Truncating needs write access, so TRUNCATE_EXISTING without it is refused before any open.
      if (!canWrite) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      flags |= O_TRUNC;
      break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
  // A name the mapping found absent from its folder's entries is answered
  // as the open would be, without asking the file system again.
  if (creationDisposition == OPEN_EXISTING && missing != ERROR_SUCCESS) {
    SetLastError(missing);
    return INVALID_HANDLE_VALUE;
  }
  // The stat runs before the open for two reasons: open can succeed read-only on a directory,
  // which is refused here as ERROR_ACCESS_DENIED; and `existed` decides the ERROR_ALREADY_EXISTS
  // report below.
  struct stat before{};
  bool existed = ::stat(posix.c_str(), &before) == 0;
  if (existed && S_ISDIR(before.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // Mode 0644 only matters when O_CREAT makes a new file.
  int fd = ::open(posix.c_str(), flags, 0644);
  if (fd < 0) {
    SetErrorFor(errno, posix);
    return INVALID_HANDLE_VALUE;
  }
  // This is recorded whenever creation was asked for, even when the file already existed.
  if (flags & O_CREAT) NoteMadeInLoad(posix);
  HANDLE handle = AddObject(std::make_shared<FileObject>(fd, canRead, canWrite));
  // Opening over an existing file with these dispositions succeeds but says so.
  bool reportsExisting =
      existed && (creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS);
  // The last error is set on success too: ERROR_SUCCESS unless an existing file was opened over.
  SetLastError(reportsExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
                     LPOVERLAPPED overlapped) {
  // Zeroed before any check, so every failure reports 0 bytes unless the loop below sets a count.
  if (bytesRead) *bytesRead = 0;
  auto object = FindFile(file);
  if (!object) return FALSE;
  if (overlapped) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (!object->canRead) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!buffer && bytesToRead > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD total = 0;
  auto* out = static_cast<char*>(buffer);
  // read may return fewer bytes than asked, so it loops; EINTR is retried. On an error, the bytes
  // read so far are still reported.
  while (total < bytesToRead) {
    ssize_t n = ::read(object->fd, out + total, bytesToRead - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (bytesRead) *bytesRead = total;
      SetLastErrorFromErrno(errno);
      return FALSE;
    }
    if (n == 0) break;  // end of file: success with fewer bytes
    total += static_cast<DWORD>(n);
  }
  if (bytesRead) *bytesRead = total;
  return TRUE;
}

BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                      LPOVERLAPPED overlapped) {
  if (bytesWritten) *bytesWritten = 0;
  auto object = FindFile(file);
  if (!object) return FALSE;
  if (overlapped) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (!object->canWrite) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!buffer && bytesToWrite > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD total = 0;
  const auto* in = static_cast<const char*>(buffer);
  while (total < bytesToWrite) {
    ssize_t n = ::write(object->fd, in + total, bytesToWrite - total);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 is treated as a full disk (ENOSPC), so the loop cannot spin without
    // progress.
    if (n <= 0) {
      if (bytesWritten) *bytesWritten = total;
      SetLastErrorFromErrno(n < 0 ? errno : ENOSPC);
      return FALSE;
    }
    total += static_cast<DWORD>(n);
  }
  if (bytesWritten) *bytesWritten = total;
  return TRUE;
}

DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod) {
  auto object = FindFile(file);
  if (!object) return INVALID_SET_FILE_POINTER;
  // Without distanceHigh, the move is the signed 32-bit distance. With it, the two halves form one
  // signed 64-bit value: *distanceHigh = -1 with distance 0xFFFFFF00 gives -256.
  std::int64_t move = distance;
  if (distanceHigh)
    move = static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<DWORD>(*distanceHigh))
                                      << 32) |
                                     static_cast<DWORD>(distance));
  std::int64_t position = 0;
  if (!SeekTo(object->fd, move, moveMethod, position)) return INVALID_SET_FILE_POINTER;
  // The high half of the new position is written back through the same pointer.
  if (distanceHigh) *distanceHigh = static_cast<LONG>(position >> 32);
  // Lets a caller tell a position whose low part is 0xFFFFFFFF from a failure.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(position);
}

BOOL WINAPI SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition,
                             DWORD moveMethod) {
  auto object = FindFile(file);
  if (!object) return FALSE;
  std::int64_t position = 0;
  if (!SeekTo(object->fd, distance.QuadPart, moveMethod, position)) return FALSE;
  if (newPosition) newPosition->QuadPart = position;
  return TRUE;
}

// For example, a size of 0x100000010 returns 0x10 and stores 1 in *fileSizeHigh; without that
// pointer the high part is lost.
DWORD WINAPI GetFileSize(HANDLE file, LPDWORD fileSizeHigh) {
  auto object = FindFile(file);
  if (!object) return INVALID_FILE_SIZE;
  struct stat st{};
  if (::fstat(object->fd, &st) != 0) {
    SetLastErrorFromErrno(errno);
    return INVALID_FILE_SIZE;
  }
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (fileSizeHigh) *fileSizeHigh = static_cast<DWORD>(size >> 32);
  // Clearing the error lets a caller tell a real low half of 0xFFFFFFFF from INVALID_FILE_SIZE.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size);
}

BOOL WINAPI GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
  auto object = FindFile(file);
  if (!object) return FALSE;
  struct stat st{};
  // A null size and an fstat failure are both reported as ERROR_INVALID_PARAMETER rather than from
  // errno.
  if (!size || ::fstat(object->fd, &st) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  size->QuadPart = st.st_size;
  return TRUE;
}

BOOL WINAPI SetEndOfFile(HANDLE file) {
  auto object = FindFile(file);
  if (!object) return FALSE;
  if (!object->canWrite) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // ftruncate shortens or lengthens the file so it ends at the current position; the position
  // itself is left as it is.
  off_t position = ::lseek(object->fd, 0, SEEK_CUR);
  if (position < 0 || ::ftruncate(object->fd, position) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI FlushFileBuffers(HANDLE file) {
  auto object = FindFile(file);
  if (!object) return FALSE;
  if (!object->canWrite) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // A refusal set by a test is taken only on a writable handle, and before any sync.
  if (TakeRefusedFileFlush()) {
    ::SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  }
  // EINVAL means the descriptor does not support synchronisation, as with a pipe or a special
  // file; that counts as success.
  if (::fdatasync(object->fd) != 0 && errno != EINVAL) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess,
                        LPFILETIME lastWrite) {
  auto object = FindFile(file);
  if (!object) return FALSE;
  struct stat st{};
  if (::fstat(object->fd, &st) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  // stat gives no creation time, so creation receives the same modification time as lastWrite.
  if (creation) *creation = FileTimeFromTimespec(st.st_mtim);
  if (lastAccess) *lastAccess = FileTimeFromTimespec(st.st_atim);
  if (lastWrite) *lastWrite = FileTimeFromTimespec(st.st_mtim);
  return TRUE;
}

// Only the access and write times exist here; a creation time is accepted
// and ignored. A null time leaves that time as it is.
BOOL WINAPI SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess,
                        const FILETIME* lastWrite) {
  (void)creation;
  auto object = FindFile(file);
  if (!object) return FALSE;
  // A null time becomes UTIME_OMIT, so futimens leaves that time unchanged. A negative remainder
  // is carried into the seconds: -1 microsecond gives tv_sec -1 and tv_nsec 999000.
  auto toTimespec = [](const FILETIME* time) {
    timespec ts{};
    if (!time) {
      ts.tv_nsec = UTIME_OMIT;
      return ts;
    }
    std::int64_t us = UnixUsFromFileTime(*time);
    std::int64_t seconds = us / 1000000;
    std::int64_t rest = us % 1000000;
    if (rest < 0) {
      rest += 1000000;
      --seconds;
    }
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>(rest * 1000);
    return ts;
  };
  // futimens takes the access time first, then the modification time.
  timespec times[2] = {toTimespec(lastAccess), toTimespec(lastWrite)};
  if (::futimens(object->fd, times) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI DeleteFileA(LPCSTR fileName) {
  std::string posix;
  if (!Map(fileName, posix)) return FALSE;
  struct stat st{};
  // lstat is used, so a symbolic link to a directory is unlinked as a link, while a real directory
  // gets ERROR_ACCESS_DENIED.
  if (::lstat(posix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (::unlink(posix.c_str()) != 0) {
    SetErrorFor(errno, posix);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES /*security*/) {
  std::string posix;
  if (!Map(pathName, posix)) return FALSE;
  if (::mkdir(posix.c_str(), 0755) != 0) {
    // ENOENT from mkdir means a parent folder is missing, so it is always reported as
    // path-not-found.
    if (errno == EEXIST)
      SetLastError(ERROR_ALREADY_EXISTS);
    else if (errno == ENOENT)
      SetLastError(ERROR_PATH_NOT_FOUND);
    else
      SetLastErrorFromErrno(errno);
    return FALSE;
  }
  // This is recorded only after mkdir succeeded, so an existing directory is never noted.
  NoteMadeInLoad(posix);
  return TRUE;
}

BOOL WINAPI RemoveDirectoryA(LPCSTR pathName) {
  std::string posix;
  if (!Map(pathName, posix)) return FALSE;
  if (::rmdir(posix.c_str()) != 0) {
    // ENOTDIR means the target or a folder on its path is not a directory, reported as
    // ERROR_DIRECTORY; other errors, ENOENT among them, go through SetErrorFor.
    if (errno == ENOTDIR)
      SetLastError(ERROR_DIRECTORY);
    else
      SetErrorFor(errno, posix);
    return FALSE;
  }
  return TRUE;
}

DWORD WINAPI GetFileAttributesA(LPCSTR fileName) {
  std::string posix;
  if (!Map(fileName, posix)) return INVALID_FILE_ATTRIBUTES;
  struct stat st{};
  if (::stat(posix.c_str(), &st) != 0) {
    SetErrorFor(errno, posix);
    return INVALID_FILE_ATTRIBUTES;
  }
  return FileAttributesFromStat(st);
}

DWORD WINAPI GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer) {
  char cwd[4096];
  // A working directory longer than the 4095 characters this buffer holds makes getcwd fail, and
  // its errno is reported.
  if (!::getcwd(cwd, sizeof cwd)) {
    SetLastErrorFromErrno(errno);
    return 0;
  }
  return CopyOut(ToWindowsPath(cwd), bufferLength, buffer);
}

BOOL WINAPI SetCurrentDirectoryA(LPCSTR pathName) {
  std::string posix;
  if (!Map(pathName, posix)) return FALSE;
  // ENOTDIR means a part of the path, or the target, is not a directory.
  if (::chdir(posix.c_str()) != 0) {
    if (errno == ENOTDIR)
      SetLastError(ERROR_DIRECTORY);
    else if (errno == ENOENT)
      SetLastError(ERROR_PATH_NOT_FOUND);  // a directory is a path, never a file
    else
      SetLastErrorFromErrno(errno);
    return FALSE;
  }
  // This runs only after a successful change, since relative paths resolve against the new
  // directory from then on.
  ForgetRelativeFoldersInLoad();
  return TRUE;
}

// The layer reads no environment, so the temporary directory is fixed.
DWORD WINAPI GetTempPathA(DWORD bufferLength, LPSTR buffer) {
  // Returns the Windows form of /tmp with a trailing backslash, under the same size rules as
  // CopyOut.
  return CopyOut(ToWindowsPath("/tmp") + "\\", bufferLength, buffer);
}

UINT WINAPI GetTempFileNameA(LPCSTR pathName, LPCSTR prefix, UINT unique, LPSTR tempFileName) {
  if (!pathName || !tempFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string base = pathName;
  // A backslash is added unless the path already ends in a separator. An empty path is left empty,
  // so the names stay relative.
  if (!base.empty() && FileNameOffset(base) != base.size()) base.push_back('\\');
  // At most the first three characters of the prefix are used.
  std::string prefix3 = prefix ? std::string(prefix).substr(0, 3) : std::string();
  auto nameFor = [&](UINT number) {
    char hex[16];
    // Only the low 16 bits of the number are used, in hex. For example, prefix "abcd" with number
    // 0x1A2B gives "abc1A2B.TMP".
    std::snprintf(hex, sizeof hex, "%X.TMP", number & 0xFFFFu);
    return base + prefix3 + hex;
  };
  auto give = [&](const std::string& name, UINT number) -> UINT {
    // The name must fit in MAX_PATH with its terminator; the caller's buffer is taken to hold that
    // much.
    if (name.size() + 1 > MAX_PATH) {
      SetLastError(ERROR_BUFFER_OVERFLOW);
      return 0;
    }
    std::memcpy(tempFileName, name.c_str(), name.size() + 1);
    return number;
  };
  // With a nonzero unique, the name is only built and no file is created; the low 16 bits of
  // unique are returned.
  if (unique != 0) return give(nameFor(unique), unique & 0xFFFFu);
  // Try numbers from a clock-derived start until a new file can be made.
  UINT start = static_cast<UINT>(platform::clock::NowUs() / 1000) & 0xFFFFu;
  // Each of the 65535 numbers is tried once, wrapping past 0xFFFF. For example, start 0xFFFE gives
  // 0xFFFF for i=0 and 1 for i=1.
  for (UINT i = 0; i < 0xFFFFu; ++i) {
    UINT number = ((start + i) % 0xFFFFu) + 1;  // 1..0xFFFF, 0 means "failed"
    std::string name = nameFor(number);
    // A name that is too long makes give set ERROR_BUFFER_OVERFLOW and return 0.
    if (name.size() + 1 > MAX_PATH) return give(name, number);
    // CREATE_NEW fails if the name exists, so the test for existence and the creation are one
    // step. The new empty file is left in place for the caller.
    HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      return give(name, number);
    }
    // The search stops at the first failure other than ERROR_FILE_EXISTS, keeping that call's last
    // error.
    if (GetLastError() != ERROR_FILE_EXISTS) return 0;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
  std::string name;
  // Null and the main module's handle both mean the running executable. readlink does not add a
  // terminator, so its length is used to place one.
  if (module == nullptr || module == GetModuleHandleA(nullptr)) {
    char exe[4096];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n < 0) {
      SetLastErrorFromErrno(errno);
      return 0;
    }
    exe[n] = '\0';
    name = ToWindowsPath(exe);
  } else {
    name = ModuleFileName(module);
    if (name.empty()) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
  }
  // Checked only after the name is known, so an unknown module reports ERROR_MOD_NOT_FOUND first.
  if (!fileName || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Too small: truncated and terminated, the size returned, as Windows does.
  if (name.size() + 1 > size) {
    // For example, a 10-character name with size 8 copies 7 characters and a terminator, and
    // returns 8.
    std::memcpy(fileName, name.data(), size - 1);
    fileName[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(fileName, name.c_str(), name.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(name.size());
}

HANDLE WINAPI GetStdHandle(DWORD stdHandle) {
  int fd = stdHandle == STD_INPUT_HANDLE ? 0 : stdHandle == STD_OUTPUT_HANDLE ? 1
           : stdHandle == STD_ERROR_HANDLE ? 2 : -1;
  if (fd < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  static std::mutex mutex;
  // This cache is shared by all threads and guarded by the mutex above.
  static HANDLE handles[3] = {nullptr, nullptr, nullptr};
  std::lock_guard<std::mutex> lock(mutex);
  // Made on first use, and again after a caller closed it.
  if (!handles[fd] || !FindObject(handles[fd])) {
    // Duplicated to a descriptor of 3 or more, so CloseHandle closes only the copy and leaves the
    // process's own 0, 1 and 2 open. Input is read-only; output and error are write-only.
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) {
      SetLastErrorFromErrno(errno);
      return INVALID_HANDLE_VALUE;
    }
    handles[fd] = AddObject(std::make_shared<FileObject>(copy, fd == 0, fd != 0));
  }
  return handles[fd];
}

BOOL WINAPI AllocConsole() { return TRUE; }
BOOL WINAPI FreeConsole() { return TRUE; }

// ---------------------------------------------------------------------------
// File mappings: read-only, of the whole file, each holding a file descriptor
// of its own so that the file's handle may be closed first.

namespace platform::kernel {
namespace {

// View offsets must be multiples of this 64 KiB granule, as MapViewOfFile checks.
constexpr std::uint64_t kAllocationGranule = 65536;

class FileMappingObject : public KernelObject {
 public:
  // fd is a duplicate owned by the mapping and closed with it; size is the mapped length chosen at
  // creation.
  FileMappingObject(int fd, std::uint64_t size) : KernelObject(ObjectKind::FileMapping), fd(fd), size(size) {}
  ~FileMappingObject() override { ::close(fd); }
  const int fd;
  const std::uint64_t size;
};

// The views handed out, by address, with their lengths for munmap.
std::mutex g_viewsMutex;
// Keyed by the exact address mmap returned; UnmapViewOfFile accepts only those addresses.
std::map<const void*, std::size_t> g_views;

}  // namespace
}  // namespace platform::kernel

HANDLE WINAPI CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maximumSizeHigh,
                                 DWORD maximumSizeLow, LPCSTR name) {
  // Only unnamed, read-only mappings are made; anything else is ERROR_NOT_SUPPORTED.
  if (protect != PAGE_READONLY || name != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto object = FindFile(file);
  if (!object) return nullptr;
  if (!object->canRead) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  struct stat st{};
  if (::fstat(object->fd, &st) != 0) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  const std::uint64_t fileSize = static_cast<std::uint64_t>(st.st_size);
  // A size of 0 means the whole file. For example, on a 1000-byte file, 0 gives 1000, while 2000
  // is refused.
  const std::uint64_t asked = std::uint64_t{maximumSizeHigh} << 32 | maximumSizeLow;
  // A read-only mapping cannot grow the file, and an empty one maps nothing.
  if (asked > fileSize) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const std::uint64_t size = asked != 0 ? asked : fileSize;
  if (size == 0) {
    SetLastError(ERROR_FILE_INVALID);
    return nullptr;
  }
  // The mapping gets its own descriptor, so closing the file handle first leaves it usable; mmap
  // takes an explicit offset, so the shared file position does not matter.
  const int fd = ::fcntl(object->fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return AddObject(std::make_shared<FileMappingObject>(fd, size));
}

LPVOID WINAPI MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow,
                            SIZE_T bytesToMap) {
  auto object = FindObjectOf<FileMappingObject>(mapping, ObjectKind::FileMapping);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (desiredAccess != FILE_MAP_READ) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // For example, with a mapping size of 0x18000, offset 0x10000 and bytesToMap 0 map 0x8000 bytes,
  // while offset 0x8000 is refused with ERROR_MAPPED_ALIGNMENT.
  const std::uint64_t offset = std::uint64_t{offsetHigh} << 32 | offsetLow;
  if (offset % kAllocationGranule != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  // The offset is tested first, so size - offset cannot wrap around.
  if (offset >= object->size || bytesToMap > object->size - offset) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const std::size_t length = bytesToMap != 0 ? bytesToMap : static_cast<std::size_t>(object->size - offset);
  // mmap keeps its own reference to the file, so the view stays readable after the mapping
  // object's descriptor is closed.
  void* view = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, object->fd, static_cast<off_t>(offset));
  if (view == MAP_FAILED) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  std::lock_guard lock(g_viewsMutex);
  // The view is registered only after mmap succeeded, with the length munmap will need later.
  g_views[view] = length;
  return view;
}

BOOL WINAPI UnmapViewOfFile(LPCVOID baseAddress) {
  std::size_t length = 0;
  {
    std::lock_guard lock(g_viewsMutex);
    // A pointer into the middle of a view is not found and gets ERROR_INVALID_ADDRESS.
    const auto it = g_views.find(baseAddress);
    if (it == g_views.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    length = it->second;
    // The entry is removed under the lock, and munmap runs after the lock is released.
    g_views.erase(it);
  }
  ::munmap(const_cast<void*>(baseAddress), length);
  return TRUE;
}

namespace platform::testing {
// A negative count clears any refusals still pending.
void RefuseFileFlushes(int count) { platform::kernel::g_refusedFlushes.store(count < 0 ? 0 : count); }
void RefuseFileCloses(int count) { platform::kernel::g_refusedCloses.store(count < 0 ? 0 : count); }
}  // namespace platform::testing
