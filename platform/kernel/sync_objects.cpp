// Events, semaphores, mutexes and the waits on them (and on threads).
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "kernel/clock.h"
#include "kernel/kernel_objects.h"
#include "kernel/named_lock.h"

namespace platform::kernel {
namespace {

class EventObject : public WaitableObject {
 public:
  EventObject(bool manual, bool signaled)
      : WaitableObject(ObjectKind::Event), manual(manual), signaled(signaled) {}
  bool IsSignaledFor(DWORD) const override { return signaled; }
  void Acquire(DWORD) override {
    if (!manual) signaled = false;
  }
  const bool manual;
  bool signaled;
};

class SemaphoreObject : public WaitableObject {
 public:
  SemaphoreObject(LONG count, LONG maximum)
      : WaitableObject(ObjectKind::Semaphore), count(count), maximum(maximum) {}
  bool IsSignaledFor(DWORD) const override { return count > 0; }
  void Acquire(DWORD) override { --count; }
  LONG count;
  const LONG maximum;
};

class MutexObject : public WaitableObject {
 public:
  MutexObject() : WaitableObject(ObjectKind::Mutex) {}
  bool IsSignaledFor(DWORD threadId) const override {
    return owner == 0 || owner == threadId;
  }
  void Acquire(DWORD threadId) override {
    owner = threadId;
    ++recursion;
  }
  DWORD owner = 0;
  DWORD recursion = 0;
  // Held while this process has the mutex open, so other processes see it.
  NamedLock processLock;
};

// Named objects of this process. A name that another process holds (only
// mutexes are seen across processes) is noticed through NamedLock.
struct NameRegistry {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<KernelObject>> objects;
};

NameRegistry& Names() {
  static NameRegistry* registry = new NameRegistry();
  return *registry;
}

// Returns a new handle to the live object of that name, or null with
// `found` false when there is none. A live object of another kind fails.
HANDLE OpenExisting(const std::string& name, ObjectKind kind, bool& found) {
  NameRegistry& names = Names();
  std::lock_guard<std::mutex> lock(names.mutex);
  found = false;
  auto it = names.objects.find(name);
  if (it == names.objects.end()) return nullptr;
  auto object = it->second.lock();
  if (!object) return nullptr;
  found = true;
  if (object->kind() != kind) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  HANDLE handle = AddObject(std::move(object));
  ::SetLastError(ERROR_ALREADY_EXISTS);
  return handle;
}

void RegisterName(const std::string& name, const std::shared_ptr<KernelObject>& object) {
  NameRegistry& names = Names();
  std::lock_guard<std::mutex> lock(names.mutex);
  names.objects[name] = object;
}

template <class T>
std::shared_ptr<T> Find(HANDLE handle, ObjectKind kind) {
  auto object = FindObjectOf<T>(handle, kind);
  if (!object) ::SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

std::shared_ptr<WaitableObject> FindWaitable(HANDLE handle) {
  auto object = FindObject(handle);
  if (!object) return nullptr;
  switch (object->kind()) {
    case ObjectKind::Thread:
    case ObjectKind::Event:
    case ObjectKind::Semaphore:
    case ObjectKind::Mutex: return std::static_pointer_cast<WaitableObject>(object);
    default: return nullptr;
  }
}

// The wait behind WaitForSingleObject and WaitForMultipleObjects.
//
// Timeouts on the virtual clock (see kernel/clock.h): a wait ends as soon as
// its object is signalled, as always, or when the virtual clock reaches its
// deadline. On the main thread a timed-out wait stands for time that passed,
// as a Sleep does: after min(timeout, 50 ms) of real time for the object it
// moves the clock to its deadline itself. Other threads wait for the clock,
// and move it only when it has stood still for 100 ms of real time. So a
// test never hangs on an object nobody signals, an object another thread
// signals promptly still ends the wait as it would in real time, and
// background threads polling with timeouts do not race the game's clock.
DWORD Wait(const std::vector<std::shared_ptr<WaitableObject>>& objects, bool waitAll,
           DWORD milliseconds) {
  const DWORD me = ::GetCurrentThreadId();
  auto satisfied = [&]() -> DWORD {
    if (waitAll) {
      for (auto& object : objects)
        if (!object->IsSignaledFor(me)) return WAIT_TIMEOUT;
      for (auto& object : objects) object->Acquire(me);
      return WAIT_OBJECT_0;
    }
    for (std::size_t i = 0; i < objects.size(); ++i) {
      if (objects[i]->IsSignaledFor(me)) {
        objects[i]->Acquire(me);
        return WAIT_OBJECT_0 + static_cast<DWORD>(i);
      }
    }
    return WAIT_TIMEOUT;
  };

  using Steady = std::chrono::steady_clock;
  std::unique_lock<std::mutex> lock(WaitLock());
  DWORD result = satisfied();
  if (result != WAIT_TIMEOUT || milliseconds == 0) return result;

  // From here the thread sleeps on a condition variable of its own, listed
  // with each object it waits for, so a release wakes its waiters only.
  thread_local std::condition_variable wakeUp;
  for (auto& object : objects) object->waiters.push_back(&wakeUp);
  struct Unlist {
    const std::vector<std::shared_ptr<WaitableObject>>& objects;
    ~Unlist() {
      for (auto& object : objects) {
        auto& list = object->waiters;
        for (auto it = list.begin(); it != list.end(); ++it) {
          if (*it == &wakeUp) {
            list.erase(it);
            break;
          }
        }
      }
    }
  } unlist{objects};

  if (milliseconds == INFINITE) {
    for (;;) {
      wakeUp.wait(lock);
      if ((result = satisfied()) != WAIT_TIMEOUT) return result;
    }
  }
  if (!platform::clock::IsVirtual()) {
    auto deadline = Steady::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
      bool late = wakeUp.wait_until(lock, deadline) == std::cv_status::timeout;
      if ((result = satisfied()) != WAIT_TIMEOUT || late) return result;
    }
  }
  platform::clock::VirtualDeadline deadline(static_cast<std::uint64_t>(milliseconds) * 1000);
  for (;;) {
    wakeUp.wait_for(lock, std::chrono::milliseconds(1));
    if ((result = satisfied()) != WAIT_TIMEOUT) return result;
    if (deadline.Expired()) return WAIT_TIMEOUT;
  }
}

}  // namespace
}  // namespace platform::kernel

using namespace platform::kernel;

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES /*security*/, BOOL manualReset,
                           BOOL initialState, LPCSTR name) {
  if (name && *name) {
    bool found = false;
    HANDLE existing = OpenExisting(name, ObjectKind::Event, found);
    if (found) return existing;
  }
  auto event = std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE);
  if (name && *name) RegisterName(name, event);
  SetLastError(ERROR_SUCCESS);
  return AddObject(std::move(event));
}

BOOL WINAPI SetEvent(HANDLE handle) {
  auto event = Find<EventObject>(handle, ObjectKind::Event);
  if (!event) return FALSE;
  std::lock_guard<std::mutex> lock(WaitLock());
  event->signaled = true;
  WakeWaiters(*event);
  return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE handle) {
  auto event = Find<EventObject>(handle, ObjectKind::Event);
  if (!event) return FALSE;
  std::lock_guard<std::mutex> lock(WaitLock());
  event->signaled = false;
  return TRUE;
}

HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES /*security*/, LONG initialCount,
                               LONG maximumCount, LPCSTR name) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (name && *name) {
    bool found = false;
    HANDLE existing = OpenExisting(name, ObjectKind::Semaphore, found);
    if (found) return existing;
  }
  auto semaphore = std::make_shared<SemaphoreObject>(initialCount, maximumCount);
  if (name && *name) RegisterName(name, semaphore);
  SetLastError(ERROR_SUCCESS);
  return AddObject(std::move(semaphore));
}

BOOL WINAPI ReleaseSemaphore(HANDLE handle, LONG releaseCount, LPLONG previousCount) {
  auto semaphore = Find<SemaphoreObject>(handle, ObjectKind::Semaphore);
  if (!semaphore) return FALSE;
  std::lock_guard<std::mutex> lock(WaitLock());
  if (releaseCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (releaseCount > semaphore->maximum - semaphore->count) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  if (previousCount) *previousCount = semaphore->count;
  semaphore->count += releaseCount;
  WakeWaiters(*semaphore);
  return TRUE;
}

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES /*security*/, BOOL initialOwner, LPCSTR name) {
  const bool named = name && *name;
  if (named) {
    bool found = false;
    HANDLE existing = OpenExisting(name, ObjectKind::Mutex, found);
    if (found) return existing;  // the owner flag is ignored for an existing mutex
  }
  auto mutex = std::make_shared<MutexObject>();
  bool heldElsewhere = named && !mutex->processLock.TryAcquire("mutex", name);
  // When another process has the name, this process gets a mutex of its own
  // (nothing more is shared across processes) and is told the name exists.
  if (initialOwner && !heldElsewhere) mutex->Acquire(GetCurrentThreadId());
  if (named) RegisterName(name, mutex);
  HANDLE handle = AddObject(std::move(mutex));
  SetLastError(heldElsewhere ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

BOOL WINAPI ReleaseMutex(HANDLE handle) {
  auto mutex = Find<MutexObject>(handle, ObjectKind::Mutex);
  if (!mutex) return FALSE;
  std::lock_guard<std::mutex> lock(WaitLock());
  if (mutex->owner != GetCurrentThreadId() || mutex->recursion == 0) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  if (--mutex->recursion == 0) {
    mutex->owner = 0;
    WakeWaiters(*mutex);
  }
  return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  auto object = FindWaitable(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return Wait({object}, false, milliseconds);
}

DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                    DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<WaitableObject>> objects;
  for (DWORD i = 0; i < count; ++i) {
    auto object = FindWaitable(handles[i]);
    if (!object) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    objects.push_back(std::move(object));
  }
  return Wait(objects, waitAll != FALSE, milliseconds);
}
