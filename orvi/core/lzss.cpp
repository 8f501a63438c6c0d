// The LZSS decoder. Stream layout: a flag byte, then for each of its bits
// (least significant first) a literal byte (1) or a two-byte reference (0):
// position = b0 | (b1 & 0xF0) << 4, length = (b1 & 0x0F) + 3.
#include "orvi/core/lzss.h"

#include <cstring>

namespace {

// Reads little-endian whatever the host order is.
std::uint32_t ReadU32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

bool OrviLzss::HasMagic(const void* data, std::size_t size) {
  return data && size >= 4 && std::memcmp(data, "LZSS", 4) == 0;
}

int OrviLzss::GetDecodedSize(const void* data, std::size_t size) {
  // The 8-byte header is the magic plus the decoded size, so a block shorter than that has no size
  // to read.
  if (!HasMagic(data, size) || size < kHeaderSize) return -1;
  std::uint64_t decoded = ReadU32(static_cast<const unsigned char*>(data) + 4);
  if (decoded > 0x7FFFFFFFu) return -1;
  // A 108-byte block leaves 100 stream bytes, which can yield at most 900 bytes, so a stored size
  // of 1000 gives -1.
  if (decoded > (size - kHeaderSize) * kMaxExpansion) return -1;
  return static_cast<int>(decoded);
}

bool OrviLzss::Decode(const void* data, std::size_t size, void* out, std::size_t outSize) {
  if (!HasMagic(data, size) || size < kHeaderSize) return false;
  const unsigned char* in = static_cast<const unsigned char*>(data);
  std::uint32_t remaining = ReadU32(in + 4);
  // Fails before writing anything when the stored size does not fit out.
  if (remaining > outSize) return false;
  // An empty block succeeds without reading the stream, even with a null out.
  if (remaining == 0) return true;
  if (!out) return false;

  // The ring starts zeroed and is filled from offset 4080. A reference into bytes not yet written
  // therefore reads zeros.
  unsigned char ring[kRingSize] = {};
  std::size_t r = kRingStart;
  std::size_t pos = kHeaderSize;
  unsigned char* dst = static_cast<unsigned char*>(out);
  unsigned flags = 0;
  int flagBits = 0;

  // Returns true on the last output byte. Decoding then stops in the middle of a reference or flag
  // byte, and any stream bytes after it are ignored.
  auto put = [&](unsigned char c) {
    *dst++ = c;
    ring[r] = c;
    r = (r + 1) & (kRingSize - 1);
    return --remaining == 0;
  };

  for (;;) {
    if (flagBits == 0) {
      if (pos >= size) return false;
      flags = in[pos++];
      flagBits = 8;
    }
    bool literal = flags & 1;
    flags >>= 1;
    --flagBits;
    if (literal) {
      if (pos >= size) return false;
      if (put(in[pos++])) return true;
    } else {
      if (size - pos < 2) return false;
      std::size_t b0 = in[pos];
      std::size_t b1 = in[pos + 1];
      pos += 2;
      // With b0 = 0x34 and b1 = 0x5A: position = 0x534 (1332) and length = 0xA + 3 = 13.
      std::size_t position = b0 | ((b1 & 0xF0) << 4);
      std::size_t length = (b1 & 0x0F) + 3;
      for (std::size_t k = 0; k < length; ++k) {
        // Copying byte by byte through the ring lets a reference overlap the bytes it is writing.
        // A position one behind r repeats the last byte length times.
        if (put(ring[(position + k) & (kRingSize - 1)])) return true;
      }
    }
  }
}
