// Fuzz targets: each parser of outside data has one entry point here that
// takes one input of bytes. Built with libFuzzer (GAMES_BUILD_FUZZERS, clang)
// every target is a program of its own; otherwise all targets live in the
// replay program, which runs saved inputs (seeds and kept regressions)
// through them, so CI repeats every input without a random search.
//
//   FUZZ_TARGET(picture_bmp) { ...data, size...; return 0; }
//
// A target aborts through fuzz::Fail when it sees what a sanitizer cannot:
// an engine block left behind or a damaged block guard.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

using TargetFunction = int (*)(const std::uint8_t* data, std::size_t size);

struct Registration {
  Registration(const char* name, TargetFunction function);
};

// Names the target and the fault on stderr, then aborts.
[[noreturn]] void Fail(const char* what);

// Tarvo's tagged heap: the live block count before an input, and the check
// after it that the count is back and every header guard still matches.
int TarvoBlocks();
void CheckTarvoHeap(int blocksBefore);

// The threads of the process, and the wait after an input until the threads
// it started have ended. A thread the engine has seen finish still runs its
// thread_local destructors afterwards; the leak check between two inputs must
// not look while it does, or what those destructors free counts as lost.
// Aborts when a thread is still there after ten seconds.
int ThreadCount();
void WaitForThreadsToEnd(int threadsBefore);

// A new empty folder for a target's files, kept in memory (/dev/shm) where
// the machine has it, else under /tmp: every input is written and read back
// there, and a disk file system's truncation and journal would cost more
// than the parsing. Aborts when neither can be made.
const char* MakeTemporaryFolder(const char* name);

// Reads the parts a target splits its input into: fixed-size numbers from
// the front, the rest as bytes.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte() { return size_ ? (--size_, *data_++) : 0; }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Byte() | (Byte() << 8)); }
  std::uint32_t U32() { return U16() | (static_cast<std::uint32_t>(U16()) << 16); }
  // The next `count` bytes (fewer at the end).
  const std::uint8_t* Take(std::size_t count, std::size_t* taken) {
    *taken = count < size_ ? count : size_;
    const std::uint8_t* at = data_;
    data_ += *taken;
    size_ -= *taken;
    return at;
  }
  const std::uint8_t* Rest() const { return data_; }
  std::size_t Remaining() const { return size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace fuzz

#ifdef GAMES_LIBFUZZER
#define FUZZ_TARGET(name)                                                        \
  static int FuzzOne_##name(const std::uint8_t* data, std::size_t size);         \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { \
    return FuzzOne_##name(data, size);                                           \
  }                                                                              \
  static int FuzzOne_##name(const std::uint8_t* data, std::size_t size)
#else
#define FUZZ_TARGET(name)                                                        \
  static int FuzzOne_##name(const std::uint8_t* data, std::size_t size);         \
  static const ::fuzz::Registration kRegistered_##name(#name, FuzzOne_##name);  \
  static int FuzzOne_##name(const std::uint8_t* data, std::size_t size)
#endif
