// The engine's own raw picture: a 16-byte header ("BGRA", channel bits,
// width, height) and top-down rows of blue, green, red, alpha, 8 or 16 bits
// per channel.
#include "tarvo/core/memory.h"
#include "tarvo/image/loader_io.h"
#include "tarvo/image/picture_loader.h"

using namespace picture_io;

int LoadBgraPicture(DataStream* stream, BasicImage* image) {
  long long streamSize = StreamSize(stream);
  std::uint8_t header[16];
  if (!ReadExact(stream, header, sizeof(header)) || std::memcmp(header, "BGRA", 4) != 0)
    return -1;
  std::uint32_t channelBits = U32(header + 4);
  if (channelBits != 0x08080808 && channelBits != 0x10101010) return -1;
  long long width = I32(header + 8), height = I32(header + 12);
  long long bytes = PixelBytes(width, height, 4);
  // The pixel data must be there before anything is allocated for it.
  if (bytes < 0 || streamSize - 16 < (channelBits == 0x10101010 ? bytes * 2 : bytes)) return -1;
  int w = static_cast<int>(width), h = static_cast<int>(height);

  auto* pixels = static_cast<std::uint8_t*>(TV_ALLOC(static_cast<int>(bytes)));
  if (pixels == nullptr) return -1;
  bool ok = true;
  if (channelBits == 0x08080808) {
    ok = ReadExact(stream, pixels, bytes);
  } else {
    // 16-bit channels keep their high byte.
    auto* row = static_cast<std::uint8_t*>(TV_ALLOC(w * 8));
    ok = row != nullptr;
    for (int y = 0; ok && y < h; ++y) {
      ok = ReadExact(stream, row, static_cast<long long>(w) * 8);
      std::uint8_t* out = pixels + static_cast<long long>(y) * w * 4;
      for (int i = 0; ok && i < w * 4; ++i) out[i] = row[i * 2 + 1];
    }
    if (row != nullptr) FreeMemory(row);
  }
  if (!ok) {
    FreeMemory(pixels);
    return -1;
  }
  image->pixels = pixels;
  image->width = w;
  image->height = h;
  image->pitch = w * 4;
  image->mipCount = 0;
  InitColorFormatARGB8(&image->format);
  return 0;
}
