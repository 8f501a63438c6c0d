// OrviLzss: the LZSS blocks of the engine's files: "LZSS", the u32 decoded
// size (little-endian), then a code stream of a 4096-byte ring with 12-bit
// positions and 4-bit lengths (3 to 18), eight flags per flag byte.
#pragma once

#include <cstddef>
#include <cstdint>

class OrviLzss {
 public:
  static constexpr std::size_t kHeaderSize = 8;
  static constexpr std::size_t kRingSize = 4096;
  static constexpr std::size_t kRingStart = 4080;
  // No stream byte yields more than 9 output bytes (a 2-byte reference of
  // 18), so a stored size beyond that cannot be genuine.
  static constexpr std::uint64_t kMaxExpansion = 9;

  // True when `size` bytes at data start with the magic "LZSS".
  static bool HasMagic(const void* data, std::size_t size);
  // The stored decoded size; -1 without the magic, with less than a header,
  // or with a size the stream cannot produce (or that does not fit an int).
  static int GetDecodedSize(const void* data, std::size_t size);
  // Decodes the block of `size` bytes into out (room for outSize bytes).
  // False without the magic, when out is too small for the decoded size, or
  // when the stream ends before the output is complete.
  static bool Decode(const void* data, std::size_t size, void* out, std::size_t outSize);
};
