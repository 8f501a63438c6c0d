// Windows bitmaps: palettized, RGB24 and 32-bit files and the RLE8/RLE4
// encodings are decoded here; 1-bit, 16-bit and bit-field files go through
// the conversion to 24-bit rows that the system's DIB functions would do.
// Every header field is checked before it is used.
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "tarvo/core/log.h"
#include "tarvo/core/memory.h"
#include "tarvo/image/loader_io.h"
#include "tarvo/image/picture_loader.h"
#include "platform/cp932.h"

using namespace picture_io;

namespace {

using u8 = std::uint8_t;
using u32 = std::uint32_t;

constexpr int kFileHeaderBytes = 14;
constexpr u32 kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3;

// A channel of `width` bits widened or narrowed to 8 bits (short channels
// repeat their top bits into the low ones).
u32 FieldTo8(u32 field, int width) {
  if (width <= 0) return 0;
  if (width >= 8) return field >> (width - 8);
  u32 v = field << (8 - width);
  for (int have = width; have < 8; have *= 2) v |= v >> have;
  return v & 0xFF;
}

struct Channel {
  u32 mask;
  int shift, width;
};

Channel ChannelOf(u32 mask) {
  ColorFormat f{};
  InitColorFormatFromMasks(&f, 32, mask, 0, 0, 0);
  return {mask, f.redShift, f.redWidth};
}

// Runs of RLE8 or RLE4 data into 1-byte-per-pixel rows. Output outside the
// picture is cut off. False when the data stops before its end code with
// rows still to come: the picture would show only part of itself. A null
// `out` only walks the runs, to learn that before the rows are made.
bool DecodeRle(const u8* data, long long size, bool rle4, u8* out, int pitch, int width,
               int height, bool bottomUp) {
  long long p = 0;
  int x = 0, line = 0;
  auto put = [&](u8 value) {
    if (out != nullptr && x < width && line < height) {
      int row = bottomUp ? height - 1 - line : line;
      out[static_cast<long long>(row) * pitch + x] = value;
    }
    if (x < width) ++x;
  };
  while (p + 1 < size && line < height) {
    int count = data[p], code = data[p + 1];
    p += 2;
    if (count > 0) {
      for (int k = 0; k < count; ++k) put(rle4 ? ((k & 1) ? code & 0xF : code >> 4) : code);
    } else if (code == 0) {
      x = 0;
      ++line;
    } else if (code == 1) {
      return true;
    } else if (code == 2) {
      if (p + 1 >= size) break;
      x += data[p];
      if (x > width) x = width;
      line += data[p + 1];
      p += 2;
    } else {
      long long bytes = rle4 ? (code + 1) / 2 : code;
      for (int k = 0; k < code; ++k) {
        long long at = p + (rle4 ? k / 2 : k);
        if (at >= size) return false;
        put(rle4 ? ((k & 1) ? data[at] & 0xF : data[at] >> 4) : data[at]);
      }
      p += bytes;
      p = (p + 1) & ~1LL;  // literal runs end on an even offset
    }
  }
  // Without its end code the data must still reach the end of the last row.
  return line >= height || (line == height - 1 && x >= width);
}

// The conversion the system does for variants the engine does not decode:
// 1-bit, 16-bit and bit-field rows into top-down RGB24 rows. It is done here
// rather than by the DIB functions, into a zeroed block that plays the 24-bit
// DIB section (system memory, not the engine's); its rows are then copied
// into engine memory as the picture, as the system path does.
int ConvertToRgb24(const u8* data, int bits, u32 compression, const u8* palette,
                   const u32 masks[3], long long filePitch, int width, int height, bool bottomUp,
                   BasicImage* image) {
  int pitch = (width * 3 + 3) / 4 * 4;
  long long bytes = static_cast<long long>(pitch) * height;
  std::unique_ptr<u8[]> section(new (std::nothrow) u8[static_cast<size_t>(bytes)]());
  if (section == nullptr) {
    WriteLog(SJIS("ＤＩＢの作成に失敗しました3\n"));
    return -1;
  }
  u8* out = section.get();
  Channel ch[3] = {ChannelOf(masks[0]), ChannelOf(masks[1]), ChannelOf(masks[2])};
  if (compression == kBiRgb && bits == 16) {
    ch[0] = ChannelOf(0x7C00);
    ch[1] = ChannelOf(0x3E0);
    ch[2] = ChannelOf(0x1F);
  }
  for (int y = 0; y < height; ++y) {
    const u8* src = data + (bottomUp ? height - 1 - y : y) * filePitch;
    u8* dst = out + static_cast<long long>(y) * pitch;
    for (int x = 0; x < width; ++x, dst += 3) {
      if (bits == 1) {
        const u8* e = palette + ((src[x >> 3] >> (7 - (x & 7))) & 1) * 4;
        dst[0] = e[0];
        dst[1] = e[1];
        dst[2] = e[2];
        continue;
      }
      u32 v = bits == 16 ? U16(src + x * 2) : U32(src + x * 4);
      for (int c = 0; c < 3; ++c) {
        dst[2 - c] = static_cast<u8>(FieldTo8((v & ch[c].mask) >> ch[c].shift, ch[c].width));
      }
    }
  }
  u8* copy = static_cast<u8*>(TV_ALLOC(static_cast<int>(bytes)));
  if (copy == nullptr) {
    WriteLog(SJIS("２４ビットカラー化したグラフィックを格納するメモリ領域の確保に失敗しました\n"));
    return -1;
  }
  std::memcpy(copy, out, static_cast<size_t>(bytes));
  image->pixels = copy;
  image->pitch = pitch;
  InitColorFormatRGB24(&image->format);
  return 0;
}

}  // namespace

int LoadBmpPicture(DataStream* stream, BasicImage* image) {
  long long streamSize = StreamSize(stream);
  u8 fileHeader[kFileHeaderBytes];
  if (!ReadExact(stream, fileHeader, kFileHeaderBytes) || fileHeader[0] != 'B' ||
      fileHeader[1] != 'M')
    return -1;
  long long dataOffset = U32(fileHeader + 10);

  // The info header: 40 bytes, or the longer V4/V5 forms whose masks lie
  // inside it. The palette follows the header, whatever its size.
  u8 info[124] = {};
  if (!ReadExact(stream, info, 40)) return -1;
  u32 infoSize = U32(info);
  if (infoSize < 40 || infoSize > sizeof(info)) return -1;
  if (!ReadExact(stream, info + 40, infoSize - 40)) return -1;
  long long width = I32(info + 4);
  long long rawHeight = I32(info + 8);
  int bits = U16(info + 14);
  u32 compression = U32(info + 16);
  bool bottomUp = rawHeight > 0;
  long long height = rawHeight < 0 ? -rawHeight : rawHeight;
  if (PixelBytes(width, height, 4) < 0) return -1;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return -1;

  u32 masks[3] = {0, 0, 0};
  if (compression == kBiBitfields) {
    u8 maskBytes[12];
    if (infoSize >= 52) {
      std::memcpy(maskBytes, info + 40, 12);
    } else if (!ReadExact(stream, maskBytes, 12)) {
      return -1;
    }
    for (int i = 0; i < 3; ++i) masks[i] = U32(maskBytes + 4 * i);
  }
  u8 palette[256 * 4] = {};
  int paletteEntries = 0;
  if (bits <= 8) {
    // Files with a shorter palette than 2^bits still load; the missing
    // entries stay black.
    long long left = streamSize - (kFileHeaderBytes + infoSize);
    long long entries = 1LL << bits;
    if (left / 4 < entries) entries = left > 0 ? left / 4 : 0;
    paletteEntries = static_cast<int>(entries);
    if (!ReadExact(stream, palette, entries * 4)) return -1;
    for (int i = 0; i < paletteEntries; ++i) palette[i * 4 + 3] = 0;
  }

  long long dataSize = streamSize - dataOffset;
  if (dataOffset < kFileHeaderBytes || dataSize <= 0) return -1;
  long long filePitch = ((bits * width + 7) / 8 + 3) / 4 * 4;
  int w = static_cast<int>(width), h = static_cast<int>(height);

  bool rle8 = compression == kBiRle8 && bits == 8;
  bool rle4 = compression == kBiRle4 && bits == 4;
  bool plain = compression == kBiRgb && (bits == 4 || bits == 8 || bits == 24 || bits == 32);
  bool converted = (compression == kBiRgb && (bits == 1 || bits == 16)) ||
                   (compression == kBiBitfields && (bits == 16 || bits == 32));
  if (!rle8 && !rle4 && !plain && !converted) return -1;
  // Uncompressed rows must all be present.
  if (!rle8 && !rle4 && filePitch * height > dataSize) return -1;

  if (Seek(stream, static_cast<int>(dataOffset), 0) != 0) return -1;
  u8* data = static_cast<u8*>(TV_ALLOC(static_cast<int>(dataSize)));
  if (data == nullptr) return -1;
  if (!ReadExact(stream, data, dataSize)) {
    FreeMemory(data);
    return -1;
  }

  image->width = w;
  image->height = h;
  image->mipCount = 0;
  if (converted) {
    int result = ConvertToRgb24(data, bits, compression, palette, masks, filePitch, w, h,
                                bottomUp, image);
    FreeMemory(data);
    return result;
  }
  if (rle8 || rle4 || bits == 4) {
    int pitch = rle8 ? static_cast<int>(filePitch) : (w + 3) / 4 * 4;
    // Runs that stop short are refused before the rows are made: a few
    // bytes may state any size.
    if ((rle8 || rle4) && !DecodeRle(data, dataSize, rle4, nullptr, pitch, w, h, bottomUp)) {
      FreeMemory(data);
      return -1;
    }
    u8* out = static_cast<u8*>(TV_ALLOC_CLEARED(pitch * h));
    if (out == nullptr) {
      FreeMemory(data);
      return -1;
    }
    if ((rle8 || rle4) && !DecodeRle(data, dataSize, rle4, out, pitch, w, h, bottomUp)) {
      FreeMemory(out);
      FreeMemory(data);
      return -1;
    }
    if (!rle8 && !rle4) {
      for (int y = 0; y < h; ++y) {
        const u8* src = data + (bottomUp ? h - 1 - y : y) * filePitch;
        u8* dst = out + static_cast<long long>(y) * pitch;
        for (int x = 0; x < w; ++x) dst[x] = (x & 1) ? src[x / 2] & 0xF : src[x / 2] >> 4;
      }
    }
    FreeMemory(data);
    image->pixels = out;
    image->pitch = pitch;
    InitColorFormatPalette8(&image->format);
    std::memcpy(image->format.palette, palette, sizeof(palette));
    return 0;
  }

  u8* pixels = data;
  if (bottomUp) {
    pixels = static_cast<u8*>(TV_ALLOC(static_cast<int>(filePitch * h)));
    if (pixels == nullptr) {
      FreeMemory(data);
      return -1;
    }
    for (int y = 0; y < h; ++y)
      std::memcpy(pixels + y * filePitch, data + (h - 1 - y) * filePitch,
                  static_cast<size_t>(filePitch));
    FreeMemory(data);
  }
  image->pixels = pixels;
  image->pitch = static_cast<int>(filePitch);
  if (bits == 8) {
    InitColorFormatPalette8(&image->format);
    std::memcpy(image->format.palette, palette, sizeof(palette));
  } else if (bits == 24) {
    InitColorFormatRGB24(&image->format);
  } else {
    InitColorFormatARGB8(&image->format);
  }
  return 0;
}
