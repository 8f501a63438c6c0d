// Kernel objects behind HANDLEs (files, find searches, threads, events,
// semaphores, mutexes) and the table that hands them out. A handle is only a
// key into the table, so a closed or made-up handle is simply not found and
// the call fails instead of touching freed memory.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/win32_kernel.h"

namespace platform::kernel {

enum class ObjectKind { File, Find, Thread, Event, Semaphore, Mutex, FileMapping };

class KernelObject {
 public:
  explicit KernelObject(ObjectKind kind) : kind_(kind) {}
  virtual ~KernelObject() = default;
  ObjectKind kind() const { return kind_; }

 private:
  ObjectKind kind_;
};

// Objects a thread can wait on. Their state is guarded by WaitLock(), one
// lock for all of them, so a wait on several objects sees them consistently.
class WaitableObject : public KernelObject {
 public:
  using KernelObject::KernelObject;
  // Both called with WaitLock() held.
  virtual bool IsSignaledFor(DWORD threadId) const = 0;
  // Takes what a satisfied wait takes (an auto-reset event's signal, a
  // semaphore count, mutex ownership).
  virtual void Acquire(DWORD threadId) = 0;

  // The threads blocked in a wait on this object, each by its own condition
  // variable (guarded by WaitLock()), so a signal wakes only them.
  std::vector<std::condition_variable*> waiters;
};

// Wakes the threads waiting on the object; called with WaitLock() held
// after its state may have become signalled.
inline void WakeWaiters(WaitableObject& object) {
  for (std::condition_variable* waiter : object.waiters) waiter->notify_one();
}

std::mutex& WaitLock();
// Notified (all) when a thread starts or is resumed. Waits on objects are
// woken through the objects' own waiters instead.
std::condition_variable& WaitChanged();

// Adds the object and returns its new handle (never null, never
// INVALID_HANDLE_VALUE, never reused).
HANDLE AddObject(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> FindObject(HANDLE handle);
// Removes the handle; the object lives on while another handle or a running
// call still holds it.
bool RemoveObject(HANDLE handle);

template <class T>
std::shared_ptr<T> FindObjectOf(HANDLE handle, ObjectKind kind) {
  auto object = FindObject(handle);
  if (!object || object->kind() != kind) return nullptr;
  return std::static_pointer_cast<T>(object);
}

// The pseudo handle GetCurrentThread() returns.
inline HANDLE CurrentThreadPseudoHandle() {
  return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));
}
inline HANDLE CurrentProcessPseudoHandle() {
  return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
}

// Sets the last error from a POSIX errno value.
void SetLastErrorFromErrno(int error);

// Whether the test driver has the next file flush (or close) fail, as a
// disk that reports its write error only then does; each call uses up one.
bool TakeRefusedFileFlush();
bool TakeRefusedFileClose();

}  // namespace platform::kernel
