// Truevision TGA: colour-mapped (types 1, 9) and true-colour (types 2, 10)
// pictures of 16, 24 or 32 bits, uncompressed or run-length encoded, in any
// of the four row orders.
#include <cstring>

#include "tarvo/core/memory.h"
#include "tarvo/image/loader_io.h"
#include "tarvo/image/picture_loader.h"

using namespace picture_io;

namespace {

using u8 = std::uint8_t;

constexpr int kTgaMaxSide = 8192;

// Run-length packets into `count` units of `unit` bytes; stops at the end of
// the output or of the data, whichever comes first.
// False when the data stops before every pixel was made. A null `out` only
// walks the packets, to learn that before the output is made.
bool DecodeTgaRle(const u8* data, long long size, int unit, u8* out, long long count) {
  long long p = 0, made = 0;
  while (made < count && p < size) {
    int header = data[p++];
    long long run = (header & 0x7F) + 1;
    if (run > count - made) run = count - made;
    if (header & 0x80) {
      if (p + unit > size) break;
      if (out != nullptr)
        for (long long i = 0; i < run; ++i) std::memcpy(out + (made + i) * unit, data + p, unit);
      p += unit;
    } else {
      long long available = (size - p) / unit;
      if (run > available) run = available;
      if (out != nullptr) std::memcpy(out + made * unit, data + p, static_cast<size_t>(run * unit));
      p += run * unit;
      if (run == 0) break;
    }
    made += run;
  }
  return made == count;
}

}  // namespace

int LoadTgaPicture(DataStream* stream, BasicImage* image) {
  long long size = StreamSize(stream);
  bool hasFooter = false;
  if (size >= 26 && Seek(stream, static_cast<int>(size - 26), 0) == 0) {
    u8 footer[26];
    hasFooter = ReadExact(stream, footer, 26) &&
                std::memcmp(footer + 8, "TRUEVISION-XFILE", 16) == 0 && U32(footer) == 0;
  }
  u8 h[18];
  if (Seek(stream, 0, 0) != 0 || !ReadExact(stream, h, 18)) return -1;
  int idLength = h[0], mapType = h[1], type = h[2];
  int firstEntry = U16(h + 3), mapLength = U16(h + 5), mapEntryBits = h[7];
  int width = U16(h + 12), height = U16(h + 14), pixelBits = h[16], descriptor = h[17];
  bool mapped = type == 1 || type == 9;
  int depth = mapped ? mapEntryBits : pixelBits;
  if ((type >= 4 && type <= 8) || type > 11 || type == 0 || type == 3 || type == 11) return -1;
  if (U16(h + 8) != 0 || U16(h + 10) != 0) return -1;
  if (width > kTgaMaxSide || height > kTgaMaxSide || width == 0 || height == 0) return -1;
  if (depth != 16 && depth != 24 && depth != 32) return -1;
  // Colour-mapped pictures must carry their map and use 1-byte indexes.
  if (mapped && (mapType != 1 || pixelBits != 8)) return -1;

  int bytes = depth / 8;
  int pitch = width * bytes;
  long long pixelCount = static_cast<long long>(width) * height;
  long long dataEnd = hasFooter ? size - 26 : size;
  // The image ID, and a colour map that a true-colour picture carries, come
  // before the pixels.
  long long position = 18 + idLength;
  u8 map[256 * 4] = {};
  if (mapType == 1) {
    long long mapBytes = static_cast<long long>(mapLength) * ((mapEntryBits + 7) / 8);
    if (mapped) {
      if (Seek(stream, static_cast<int>(position), 0) != 0) return -1;
      for (int i = 0; i < mapLength; ++i) {
        u8 entry[4];
        if (!ReadExact(stream, entry, bytes)) return -1;
        if (firstEntry + i < 256) std::memcpy(map + (firstEntry + i) * bytes, entry, bytes);
      }
    }
    position += mapBytes;
  }
  if (position > dataEnd) return -1;
  if (Seek(stream, static_cast<int>(position), 0) != 0) return -1;

  int unit = mapped ? 1 : bytes;
  long long unitBytes = pixelCount * unit;
  u8* units = nullptr;
  if (type == 1 || type == 2) {
    if (unitBytes > dataEnd - position) return -1;
    units = static_cast<u8*>(TV_ALLOC(static_cast<int>(unitBytes)));
    if (units == nullptr) return -1;
    if (!ReadExact(stream, units, unitBytes)) {
      FreeMemory(units);
      return -1;
    }
  } else {
    long long dataBytes = dataEnd - position;
    // A packet of at least two bytes makes at most 128 pixels: a header that
    // promises more than the data can hold is refused before allocating.
    if (pixelCount > dataBytes * 128) return -1;
    u8* data = static_cast<u8*>(TV_ALLOC(static_cast<int>(dataBytes > 0 ? dataBytes : 1)));
    if (data == nullptr) return -1;
    // The runs must make every pixel before room is made for them: a
    // picture whose runs stop short is refused having cost its own bytes.
    if (!ReadExact(stream, data, dataBytes) || !DecodeTgaRle(data, dataBytes, unit, nullptr, pixelCount)) {
      FreeMemory(data);
      return -1;
    }
    units = static_cast<u8*>(TV_ALLOC_CLEARED(static_cast<int>(unitBytes)));
    if (units == nullptr) {
      FreeMemory(data);
      return -1;
    }
    const bool whole = DecodeTgaRle(data, dataBytes, unit, units, pixelCount);
    FreeMemory(data);
    // A picture whose runs stop short shows only part of itself.
    if (!whole) {
      FreeMemory(units);
      return -1;
    }
  }

  u8* pixels = units;
  if (mapped) {
    pixels = static_cast<u8*>(TV_ALLOC(static_cast<int>(pixelCount * bytes)));
    if (pixels == nullptr) {
      FreeMemory(units);
      return -1;
    }
    for (long long i = 0; i < pixelCount; ++i) std::memcpy(pixels + i * bytes, map + units[i] * bytes, bytes);
    FreeMemory(units);
  }

  bool bottomUp = (descriptor & 0x20) == 0;
  bool rightToLeft = (descriptor & 0x10) != 0;
  if (bottomUp || rightToLeft) {
    u8* turned = static_cast<u8*>(TV_ALLOC(static_cast<int>(pixelCount * bytes)));
    if (turned == nullptr) {
      FreeMemory(pixels);
      return -1;
    }
    for (int y = 0; y < height; ++y) {
      const u8* src = pixels + static_cast<long long>(bottomUp ? height - 1 - y : y) * pitch;
      u8* dst = turned + static_cast<long long>(y) * pitch;
      if (!rightToLeft) {
        std::memcpy(dst, src, pitch);
      } else {
        for (int x = 0; x < width; ++x)
          std::memcpy(dst + x * bytes, src + (width - 1 - x) * bytes, bytes);
      }
    }
    FreeMemory(pixels);
    pixels = turned;
  }

  image->pixels = pixels;
  image->width = width;
  image->height = height;
  image->pitch = pitch;
  image->mipCount = 0;
  if (depth == 16) {
    InitColorFormatFromMasks(&image->format, 16, 0x7C00, 0x3E0, 0x1F, 0);
  } else if (depth == 24) {
    InitColorFormatRGB24(&image->format);
  } else {
    InitColorFormatARGB8(&image->format);
  }
  return 0;
}
