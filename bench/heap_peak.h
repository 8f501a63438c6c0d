// The heap in use and its peak, counted by the benchmark program's own
// malloc and free (on glibc's), so that the peak of one load can be read.
// Included by one source of a program only.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstddef>

// The heap in use and its peak, counted by this program's own malloc and
// free (on glibc's), so that the peak of one load can be read. (Not under a
// sanitizer, which has its own: the peaks then read 0.)
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVI_BENCH_COUNT_HEAP 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ORVI_BENCH_COUNT_HEAP 0
#endif
#endif
#ifndef ORVI_BENCH_COUNT_HEAP
#define ORVI_BENCH_COUNT_HEAP 1
#endif
namespace heap {
std::atomic<std::size_t> inUse{0}, peak{0};
// Blocks handed out (a realloc that moves counts as one).
std::atomic<std::size_t> made{0};
void Add(void* p) {
  if (!p) return;
  made.fetch_add(1, std::memory_order_relaxed);
  const std::size_t now = inUse.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
  std::size_t seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}
void Sub(void* p) {
  if (p) inUse.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
}
std::size_t StartPeak() {
  const std::size_t now = inUse.load();
  peak.store(now);
  return now;
}
std::size_t Peak() { return peak.load(); }
}  // namespace heap

#if ORVI_BENCH_COUNT_HEAP
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t n) {
  void* p = __libc_malloc(n);
  heap::Add(p);
  return p;
}
void* calloc(std::size_t n, std::size_t size) {
  void* p = __libc_calloc(n, size);
  heap::Add(p);
  return p;
}
void* realloc(void* old, std::size_t n) {
  heap::Sub(old);
  void* p = __libc_realloc(old, n);
  heap::Add(p ? p : (n ? old : nullptr));
  return p;
}
void free(void* p) {
  heap::Sub(p);
  __libc_free(p);
}
void* memalign(std::size_t align, std::size_t n) {
  void* p = __libc_memalign(align, n);
  heap::Add(p);
  return p;
}
void* aligned_alloc(std::size_t align, std::size_t n) { return memalign(align, n); }
int posix_memalign(void** out, std::size_t align, std::size_t n) {
  void* p = memalign(align, n);
  if (!p) return 12;  // ENOMEM
  *out = p;
  return 0;
}
}
#endif
