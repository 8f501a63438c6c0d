// The process-wide table of kernel object handles, and the last error.
#include <cerrno>
#include <unordered_map>

#include "kernel/kernel_objects.h"

namespace platform::kernel {
namespace {

struct HandleTable {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
  // Handle values count up in steps of 4 from a value no pointer-sized
  // sentinel uses; they are never handed out twice.
  std::uintptr_t next = 0x1000;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable();  // outlives static destructors
  return *table;
}

thread_local DWORD t_lastError = 0;

}  // namespace

std::mutex& WaitLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

std::condition_variable& WaitChanged() {
  static std::condition_variable* changed = new std::condition_variable();
  return *changed;
}

HANDLE AddObject(std::shared_ptr<KernelObject> object) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  std::uintptr_t value = table.next;
  table.next += 4;
  table.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> FindObject(HANDLE handle) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == table.objects.end()) return nullptr;
  return it->second;
}

bool RemoveObject(HANDLE handle) {
  std::shared_ptr<KernelObject> removed;  // destroyed outside the table lock
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == table.objects.end()) return false;
  removed = std::move(it->second);
  table.objects.erase(it);
  return true;
}

void SetLastErrorFromErrno(int error) {
  DWORD code;
  switch (error) {
    case 0: code = ERROR_SUCCESS; break;
    case ENOENT: code = ERROR_FILE_NOT_FOUND; break;
    case ENOTDIR: code = ERROR_PATH_NOT_FOUND; break;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case EBUSY: code = ERROR_ACCESS_DENIED; break;
    case EEXIST: code = ERROR_FILE_EXISTS; break;
    case ENOTEMPTY: code = ERROR_DIR_NOT_EMPTY; break;
    case EMFILE:
    case ENFILE: code = ERROR_TOO_MANY_OPEN_FILES; break;
    case ENOSPC:
    case EDQUOT: code = ERROR_DISK_FULL; break;
    case ENAMETOOLONG: code = ERROR_FILENAME_EXCED_RANGE; break;
    case ENOMEM: code = ERROR_NOT_ENOUGH_MEMORY; break;
    case EINVAL: code = ERROR_INVALID_PARAMETER; break;
    case EBADF: code = ERROR_INVALID_HANDLE; break;
    default: code = ERROR_INVALID_FUNCTION; break;
  }
  ::SetLastError(code);
}

}  // namespace platform::kernel

DWORD WINAPI GetLastError() { return platform::kernel::t_lastError; }
void WINAPI SetLastError(DWORD code) { platform::kernel::t_lastError = code; }

HANDLE WINAPI GetCurrentThread() { return platform::kernel::CurrentThreadPseudoHandle(); }
HANDLE WINAPI GetCurrentProcess() { return platform::kernel::CurrentProcessPseudoHandle(); }

BOOL WINAPI CloseHandle(HANDLE handle) {
  using namespace platform::kernel;
  if (handle == CurrentThreadPseudoHandle() || handle == CurrentProcessPseudoHandle()) return TRUE;
  auto object = FindObject(handle);
  // A search is ended with FindClose only.
  if (!object || object->kind() == ObjectKind::Find || !RemoveObject(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The handle is gone either way; a refused close reports the write error
  // the file's last bytes met.
  if (object->kind() == ObjectKind::File && TakeRefusedFileClose()) {
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  }
  return TRUE;
}
