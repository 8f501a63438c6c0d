// Tagged memory manager: blocks from the process heap, each behind a
// MemoryBlockHeader, all live blocks in one list (newest at the head, the
// static sentinel always last), checked on demand and dumped at the end.
#include "tarvo/core/memory.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/cp932.h"
#include "tarvo/core/log.h"
#include "tarvo/core/memory_lock.h"

// Built on first use inside the function, so an allocation made during static start-up still finds
// the lock. It is recursive so that logging and dumping can re-enter it on the same thread.
std::recursive_mutex& MemoryLock() {
  static std::recursive_mutex lock;
  return lock;
}

namespace {

// User bytes begin exactly this far past the heap pointer. UserBytes adds it and HeaderOf
// subtracts it, so the two must stay paired.
constexpr int kHeaderSize = static_cast<int>(sizeof(MemoryBlockHeader));

MemoryManagerState& Mem() { return g_system.memory; }

// The guard is a copy of the header's own first kMemoryBlockGuardBytes bytes. Any change to fields
// in that span (links, size, id) needs a refresh, including on neighbours whose links changed. A
// null end of the list is passed over.
void RefreshGuard(MemoryBlockHeader* h) {
  if (h != nullptr) std::memcpy(h->guard, h, kMemoryBlockGuardBytes);
}

// A mismatch means header bytes changed without a refresh, such as an overrun from the block
// allocated before this one.
bool GuardMatches(const MemoryBlockHeader* h) {
  return std::memcmp(h->guard, h, kMemoryBlockGuardBytes) == 0;
}

void* UserBytes(MemoryBlockHeader* h) { return reinterpret_cast<unsigned char*>(h) + kHeaderSize; }

MemoryBlockHeader* HeaderOf(void* memory) {
  return reinterpret_cast<MemoryBlockHeader*>(static_cast<unsigned char*>(memory) - kHeaderSize);
}

// A size that the header cannot be added to is refused like a heap failure.
bool SizeUsable(int size) { return size >= 0 && size <= INT_MAX - kHeaderSize; }

// Keeps only the last 15 characters, so the end of a long __FILE__ path survives: a 40-character
// tag keeps characters 25 to 39.
void StoreTag(MemoryBlockHeader* h, const char* tag) {
  std::memset(h->tag, 0, sizeof(h->tag));
  if (tag == nullptr) return;
  const std::size_t len = std::strlen(tag);
  const char* from = len > 15 ? tag + (len - 15) : tag;
  std::memcpy(h->tag, from, std::strlen(from));
}

void AddToTotal(int delta) {
  // Wraps like the 32-bit counter it is rather than overflowing.
  Mem().totalSize = static_cast<std::int32_t>(static_cast<std::uint32_t>(Mem().totalSize) +
                                              static_cast<std::uint32_t>(delta));
}

// A negative traceSize traces every size. Otherwise only blocks of exactly traceSize bytes are
// traced, unless traceAll is set.
bool Traced(int size) {
  const MemoryManagerState& m = Mem();
  return m.traceSize < 0 || m.traceSize == size || m.traceAll != 0;
}

// FreeMemory passes false because it already ran the guard check before unlinking the block.
void AfterOperation(const char* traceText, MemoryBlockHeader* h, bool check) {
  if (Traced(h->size)) {
    WriteLog(traceText);
    LogMemoryBlock(h);
  }
  if (Mem().printTotals != 0) LogMemoryTotals();
  if (check && Mem().checkEveryTime != 0) CheckMemoryGuards();
}

// The dump lists the live blocks, and the check then names the first damaged header, if any.
void AllocationFailed() {
  DumpMemory();
  CheckMemoryGuards();
}

// A cleared block comes from calloc: fresh pages from the system are zero
// already and are not written (nor, for large blocks, touched) here.
void* Allocate(int size, const char* tag, int line, bool cleared) {
  // Held across the whole operation, including the tracing in AfterOperation, which may allocate
  // again under the same lock.
  MemoryLockGuard lock;
  if (!SizeUsable(size)) {
    AllocationFailed();
    return nullptr;
  }
  const std::size_t bytes = static_cast<std::size_t>(size) + kHeaderSize;
  auto* h = static_cast<MemoryBlockHeader*>(cleared ? std::calloc(1, bytes) : std::malloc(bytes));
  if (h == nullptr) {
    AllocationFailed();
    return nullptr;
  }
  MemoryManagerState& m = Mem();
  StoreTag(h, tag);
  h->line = static_cast<std::uint16_t>(line);
  h->id = m.nextId++;
  h->size = size;
  // The sentinel is placed lazily at the first allocation. It stays the tail, so a real block's
  // next is never null.
  if (m.head == nullptr) m.head = &m.sentinel;
  h->next = m.head;
  h->prev = nullptr;
  // The old head's prev changed, which is why its guard is refreshed below as well.
  m.head->prev = h;
  m.head = h;
  RefreshGuard(h);
  RefreshGuard(h->next);
  AddToTotal(size);
  ++m.count;
  AfterOperation("mem alloc  ", h, true);
  return UserBytes(h);
}

}  // namespace

void* AllocMemory(int size, const char* tag, int line) { return Allocate(size, tag, line, false); }

void* AllocClearedMemory(int size, const char* tag, int line) { return Allocate(size, tag, line, true); }

void FreeMemory(void* memory) {
  if (memory == nullptr) return;
  MemoryLockGuard lock;
  MemoryManagerState& m = Mem();
  MemoryBlockHeader* h = HeaderOf(memory);
  // The totals are adjusted and the guards checked while the block is still linked, so damage to
  // the freed block itself is reported.
  AddToTotal(-h->size);
  --m.count;
  if (m.checkEveryTime != 0) CheckMemoryGuards();
  if (h->next != nullptr) h->next->prev = h->prev;
  if (h->prev != nullptr) h->prev->next = h->next;
  if (m.head == h) m.head = h->next;
  RefreshGuard(h->next);
  RefreshGuard(h->prev);
  // The trace reads the header after unlinking but before std::free releases it.
  AfterOperation("mem free  ", h, false);
  std::free(h);
}

void* ReallocMemory(void* memory, int size, const char* tag, int line) {
  if (memory == nullptr) return AllocMemory(size, tag, line);
  MemoryLockGuard lock;
  MemoryManagerState& m = Mem();
  MemoryBlockHeader* old = HeaderOf(memory);
  if (!SizeUsable(size)) {
    DumpMemory();
    return nullptr;
  }
  // Read before std::realloc, which may free the old block.
  const int oldSize = old->size;
  auto* h = static_cast<MemoryBlockHeader*>(
      std::realloc(old, static_cast<std::size_t>(size) + kHeaderSize));
  if (h == nullptr) {
    DumpMemory();
    return nullptr;
  }
  // Growing from 10 to 16 bytes zeroes user bytes 10 to 15. A shrink leaves everything as it is.
  if (size > oldSize) {
    std::memset(static_cast<unsigned char*>(UserBytes(h)) + oldSize, 0,
                static_cast<std::size_t>(size - oldSize));
  }
  StoreTag(h, tag);
  h->line = static_cast<std::uint16_t>(line);
  // The block gets a new id but keeps its place in the list.
  h->id = m.nextId++;
  h->size = size;
  // A moved block's neighbours and the head still hold the old address. They are pointed at the
  // new one here, so the list order is unchanged.
  if (h->next != nullptr) h->next->prev = h;
  if (h->prev != nullptr) h->prev->next = h;
  if (m.head == old) m.head = h;
  RefreshGuard(h);
  RefreshGuard(h->next);
  RefreshGuard(h->prev);
  AddToTotal(size - oldSize);
  AfterOperation("mem realloc  ", h, true);
  return UserBytes(h);
}

// The walk stops at the sentinel, which is never checked, and reports only the first mismatch.
int CheckMemoryGuards() {
  MemoryLockGuard lock;
  MemoryManagerState& m = Mem();
  for (MemoryBlockHeader* h = m.head; h != nullptr && h != &m.sentinel; h = h->next) {
    if (!GuardMatches(h)) {
      WriteLog(SJIS("以下のメモリ確保情報が破損しました"));
      LogMemoryBlock(h);
      return -1;
    }
  }
  return 0;
}

void DumpMemory() {
  MemoryLockGuard lock;
  MemoryManagerState& m = Mem();
  WriteLog("\n");
  WriteLog("Alloc memory dump\n");
  for (MemoryBlockHeader* h = m.head; h != nullptr && h != &m.sentinel; h = h->next) {
    LogMemoryBlock(h);
  }
  LogMemoryTotals();
  WriteLog("\n");
}

void LogMemoryBlock(const MemoryBlockHeader* h) {
  char line[512];
  const std::uint32_t size = static_cast<std::uint32_t>(h->size);
  int n = std::snprintf(line, sizeof(line),
                        "\tsize:%10d(%10.3fkb)  file:%-26s  line:%-5d  ID:%-5d  addr:%016llx  data:<",
                        h->size, static_cast<double>(size) / 1024.0, h->tag, h->line, h->id,
                        static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(h) +
                                                        sizeof(MemoryBlockHeader)));
  // The bytes shown never go past the block as it was allocated, even when
  // a damaged header claims more.
  std::int32_t guardSize;
  std::memcpy(&guardSize, h->guard + offsetof(MemoryBlockHeader, size), sizeof(guardSize));
  // Example: with a size of 100 and a guard copy of 8, 8 bytes are shown; a negative size gives 0.
  int shown = 16;
  if (h->size < shown) shown = h->size;
  if (guardSize < shown) shown = guardSize;
  if (shown < 0) shown = 0;
  const unsigned char* data = reinterpret_cast<const unsigned char*>(h) + sizeof(MemoryBlockHeader);
  for (int i = 0; i < shown; ++i) {
    const unsigned char c = data[i];
    // Control bytes and bytes of 0x80 and up appear as '.'.
    line[n++] = (c < 0x20 || c >= 0x80) ? '.' : static_cast<char>(c);
  }
  std::memcpy(line + n, "> [", 3);
  n += 3;
  // Each byte adds three characters, "xx ".
  for (int i = 0; i < shown; ++i) n += std::snprintf(line + n, sizeof(line) - n, "%02x ", data[i]);
  // The last character (a blank, or the '[' when no byte is shown) becomes "]\n".
  line[n - 1] = ']';
  line[n] = '\n';
  line[n + 1] = '\0';
  WriteLog(line);
}

void LogMemoryTotals() {
  MemoryLockGuard lock;
  const MemoryManagerState& m = Mem();
  // totalSize is signed, so a wrapped total prints as a negative number.
  WriteLogFormat("\tTotal size:%d(%.3fkb)  Alloc num:%d", m.totalSize,
                 static_cast<double>(m.totalSize) / 1024.0, m.count);
}
