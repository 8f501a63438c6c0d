// Tests of memory running short: while a ScopedAllocationLimit lives, every
// request to operator new above its size throws std::bad_alloc, as on a
// machine whose memory has run out, and so does every larger pixel store
// the device zeroes for a surface, texture or volume. Other requests through
// malloc are untouched.
#pragma once

#include <cstddef>

namespace test_support {

class ScopedAllocationLimit {
 public:
  explicit ScopedAllocationLimit(std::size_t largest);
  ~ScopedAllocationLimit();
  ScopedAllocationLimit(const ScopedAllocationLimit&) = delete;
  ScopedAllocationLimit& operator=(const ScopedAllocationLimit&) = delete;

  // Requests refused since the limit began.
  static std::size_t Refused();
};

// Requests to operator new made so far by the whole program, refused or not.
std::size_t AllocationsMade();

}  // namespace test_support
