// The test programs' operator new: the system's own, unless a
// ScopedAllocationLimit refuses the request.
#include "support/allocation_limit.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// All bits set is the largest size_t, so no request exceeds it.
constexpr std::size_t kNoLimit = ~std::size_t{0};
std::atomic<std::size_t> g_largest{kNoLimit};
std::atomic<std::size_t> g_refused{0};
// Plain counters read as totals, so relaxed ordering is enough for them.
std::atomic<std::size_t> g_made{0};

// Counts first, so refused requests are counted too; a request above the limit throws before
// anything is allocated.
void* Allocate(std::size_t size, std::size_t alignment) {
  g_made.fetch_add(1, std::memory_order_relaxed);
  if (size > g_largest.load(std::memory_order_relaxed)) {
    g_refused.fetch_add(1, std::memory_order_relaxed);
    throw std::bad_alloc();
  }
  // Zero bytes becomes one, so each such request still gets its own non-null pointer.
  if (size == 0) size = 1;
  void* p = nullptr;
  if (alignment <= alignof(std::max_align_t)) {
    p = std::malloc(size);
  } else if (posix_memalign(&p, alignment, size) != 0) {
    p = nullptr;
  }
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace test_support {

ScopedAllocationLimit::ScopedAllocationLimit(std::size_t largest) {
  // Refusals are counted from zero for each new limit.
  g_refused.store(0);
  g_largest.store(largest);
}
// Lifts the limit entirely.
ScopedAllocationLimit::~ScopedAllocationLimit() { g_largest.store(kNoLimit); }
std::size_t ScopedAllocationLimit::Refused() { return g_refused.load(); }
std::size_t AllocationsMade() { return g_made.load(std::memory_order_relaxed); }

}  // namespace test_support

// The device's pixel stores: zero pages from calloc, refused alike.
namespace platform::d3d9 {
// The same size test as Allocate, but a refusal returns null instead of throwing, and the request
// is not added to g_made.
void* AllocateZeroedPixels(std::size_t n) {
  if (n > g_largest.load(std::memory_order_relaxed)) {
    g_refused.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
  }
  return std::calloc(n, 1);
}
}  // namespace platform::d3d9

void* operator new(std::size_t size) { return Allocate(size, alignof(std::max_align_t)); }
void* operator new[](std::size_t size) { return Allocate(size, alignof(std::max_align_t)); }
void* operator new(std::size_t size, std::align_val_t a) { return Allocate(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return Allocate(size, static_cast<std::size_t>(a)); }
// Returns null both for a refused request and for a failed malloc.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size, alignof(std::max_align_t));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size, alignof(std::max_align_t));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
// free releases memory from both malloc and posix_memalign, so every form of delete, sized or
// aligned, ignores its extra arguments.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
