// The process heap and the Global* memory blocks: malloc with a small header
// that keeps the size, so HeapSize and HeapReAlloc know it.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/testing.h"
#include "platform/win32_kernel.h"

namespace {

// Precedes each block. alignas(16) makes sizeof(BlockHeader) a multiple of 16, so the caller's
// pointer keeps any 16-byte alignment malloc gave.
struct alignas(16) BlockHeader {
  std::size_t size;
  std::size_t magic;
};
constexpr std::size_t kLiveMagic = 0x48656170426c6b31ull;  // marks blocks of ours
// Release writes this before freeing, so a block handed back once no longer carries kLiveMagic.
constexpr std::size_t kFreedMagic = 0x46726565426c6b31ull;

// Only the variable's address is used; its value is never read.
int g_processHeap;  // its address is the process heap's handle
std::atomic<long> g_liveGlobalBlocks{0};  // for tests: blocks nobody freed

bool IsProcessHeap(HANDLE heap) { return heap == static_cast<HANDLE>(&g_processHeap); }

// Expects a pointer returned by Allocate. It reads the header just before that pointer and returns
// null unless the header carries kLiveMagic.
BlockHeader* HeaderOf(LPCVOID memory) {
  auto* header = reinterpret_cast<BlockHeader*>(
      const_cast<char*>(static_cast<const char*>(memory)) - sizeof(BlockHeader));
  return header->magic == kLiveMagic ? header : nullptr;
}

void* Allocate(std::size_t bytes, bool zero) {
  // The 2^48 cap keeps sizeof(BlockHeader) + bytes from overflowing size_t.
  if (bytes > (std::size_t{1} << 48)) return nullptr;
  void* raw = zero ? std::calloc(1, sizeof(BlockHeader) + bytes)
                   : std::malloc(sizeof(BlockHeader) + bytes);
  if (!raw) return nullptr;
  auto* header = static_cast<BlockHeader*>(raw);
  header->size = bytes;
  header->magic = kLiveMagic;
  return header + 1;
}

bool Release(void* memory) {
  BlockHeader* header = HeaderOf(memory);
  if (!header) return false;
  header->magic = kFreedMagic;
  std::free(header);
  return true;
}

}  // namespace

HANDLE WINAPI GetProcessHeap() { return static_cast<HANDLE>(&g_processHeap); }

LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  if (!IsProcessHeap(heap)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  void* memory = Allocate(bytes, flags & HEAP_ZERO_MEMORY);
  if (!memory) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return memory;
}

LPVOID WINAPI HeapReAlloc(HANDLE heap, DWORD flags, LPVOID memory, SIZE_T bytes) {
  if (!IsProcessHeap(heap) || !memory) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  BlockHeader* header = HeaderOf(memory);
  if (!header) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::size_t old = header->size;
  // Only the recorded size drops. Example: shrinking 100 bytes to 40 makes HeapSize report 40;
  // growing back to 100 then allocates a new block and copies just 40 bytes.
  if (bytes <= old) {  // shrinking stays in place
    header->size = bytes;
    return memory;
  }
  if (flags & HEAP_REALLOC_IN_PLACE_ONLY) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* grown = Allocate(bytes, false);
  if (!grown) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;  // the old block stays valid
  }
  std::memcpy(grown, memory, old);
  // Only the bytes past the old size are zeroed; the copied part keeps its contents.
  if (flags & HEAP_ZERO_MEMORY) std::memset(static_cast<char*>(grown) + old, 0, bytes - old);
  Release(memory);
  return grown;
}

BOOL WINAPI HeapFree(HANDLE heap, DWORD /*flags*/, LPVOID memory) {
  if (!IsProcessHeap(heap)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!memory) return TRUE;
  if (!Release(memory)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

SIZE_T WINAPI HeapSize(HANDLE heap, DWORD /*flags*/, LPCVOID memory) {
  BlockHeader* header = (IsProcessHeap(heap) && memory) ? HeaderOf(memory) : nullptr;
  if (!header) {
    SetLastError(ERROR_INVALID_PARAMETER);
    // The failure value is the all-ones SIZE_T, since 0 is a valid block size.
    return static_cast<SIZE_T>(-1);
  }
  return header->size;
}

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes) {
  void* memory = Allocate(bytes, flags & GMEM_ZEROINIT);
  if (!memory) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  } else {
    // Only successful Global blocks are counted; Heap* blocks never touch this counter.
    g_liveGlobalBlocks.fetch_add(1, std::memory_order_relaxed);
  }
  return memory;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL memory) {
  if (!memory) return nullptr;
  if (!Release(memory)) {
    SetLastError(ERROR_INVALID_HANDLE);
    // Failure returns the block back; success returns null.
    return memory;
  }
  g_liveGlobalBlocks.fetch_sub(1, std::memory_order_relaxed);
  return nullptr;
}

namespace platform::testing {
long LiveGlobalBlocks() { return g_liveGlobalBlocks.load(std::memory_order_relaxed); }
}  // namespace platform::testing

LPVOID WINAPI GlobalLock(HGLOBAL memory) {
  // A Global block's handle is its own address, so locking returns the same pointer.
  if (!memory || !HeaderOf(memory)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return memory;
}

BOOL WINAPI GlobalUnlock(HGLOBAL memory) {
  if (!memory || !HeaderOf(memory)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Fixed blocks are never locked: "not locked any more" with no error.
  SetLastError(NO_ERROR);
  return FALSE;
}

SIZE_T WINAPI GlobalSize(HGLOBAL memory) {
  BlockHeader* header = memory ? HeaderOf(memory) : nullptr;
  // GlobalSize reports 0 for null or unrecognised memory; no last error is set.
  return header ? header->size : 0;
}
