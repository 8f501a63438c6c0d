// Shared helpers of the picture loaders: stream access and the size checks
// every decoder runs before it trusts a header.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/size_limits.h"
#include "tarvo/core/data_stream.h"
#include "tarvo/image/basic_image.h"

namespace picture_io {

// Pictures larger than this many bytes of decoded pixels are refused (1 MB
// in the fuzzing build).
constexpr long long kMaxPixelBytes = platform::SizeLimit(1LL << 28, 1LL << 20);

inline int Tell(DataStream* s) { return s->functions.tell(s->data); }
inline int Seek(DataStream* s, int offset, int origin) {
  return s->functions.seek(s->data, offset, origin);
}
// True when exactly `bytes` bytes were read.
inline bool ReadExact(DataStream* s, void* buffer, long long bytes) {
  if (bytes < 0) return false;
  if (bytes == 0) return true;
  return static_cast<long long>(s->functions.read(buffer, 1, static_cast<std::size_t>(bytes),
                                                  s->data)) == bytes;
}
// Bytes in the stream; leaves the stream at position 0.
inline int StreamSize(DataStream* s) {
  Seek(s, 0, 2);
  int size = Tell(s);
  Seek(s, 0, 0);
  return size < 0 ? 0 : size;
}

inline std::uint16_t U16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t U32(const std::uint8_t* p) {
  return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}
inline std::int32_t I32(const std::uint8_t* p) { return static_cast<std::int32_t>(U32(p)); }

// width x height x bytes when the sides lie in 1..kMaxImageSide and the total
// is below the cap; else -1.
inline long long PixelBytes(long long width, long long height, long long bytesPerPixel) {
  if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide ||
      bytesPerPixel <= 0)
    return -1;
  long long bytes = width * height * bytesPerPixel;
  return bytes > kMaxPixelBytes ? -1 : bytes;
}

}  // namespace picture_io
