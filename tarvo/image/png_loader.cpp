// PNG pictures through libpng: palettized pictures stay palettized, grey
// ones become Gray8 (or grey with alpha), everything else RGB24 or ARGB8.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "platform/png_rows.h"
#include "platform/win32.h"
#include "tarvo/core/memory.h"
#include "tarvo/image/loader_io.h"
#include "tarvo/image/picture_loader.h"

using namespace picture_io;

// What the read callback reads from: the stream and the bytes left in it.
struct PngReadContext {
  DataStream* stream;
  long long remaining;
};

void PngStreamRead(png_structp png, png_bytep data, png_size_t length) {
  auto* context = static_cast<PngReadContext*>(png_get_io_ptr(png));
  if (context->remaining < static_cast<long long>(length) ||
      !ReadExact(context->stream, data, static_cast<long long>(length)))
    png_error(png, "Read Error");
  context->remaining -= static_cast<long long>(length);
}

void SetPngStreamReader(png_structp png, PngReadContext* context, DataStream* stream) {
  int position = Tell(stream);
  Seek(stream, 0, 2);
  int end = Tell(stream);
  Seek(stream, position, 0);
  context->stream = stream;
  context->remaining = end - position;
  png_set_read_fn(png, context, PngStreamRead);
}

namespace {

// Grey with alpha: the grey byte serves as red, green and blue, the second
// byte is the alpha.
void InitColorFormatGrayAlpha(ColorFormat* f) {
  InitColorFormatFromMasks(f, 16, 0xFF, 0xFF, 0xFF, 0xFF00);
  f->unusedMask = 0;
}

// The library's complaints are its own, not the player's: they go to the
// debugger output. An error still ends the decoding, through the jump the
// loader set.
void PngErrorToDebugOutput(png_structp png, png_const_charp message) {
  char text[512];
  std::snprintf(text, sizeof text, "libpng error: %s\n", message ? message : "");
  OutputDebugStringA(text);
  png_longjmp(png, 1);
}

void PngWarningToDebugOutput(png_structp, png_const_charp message) {
  char text[512];
  std::snprintf(text, sizeof text, "libpng warning: %s\n", message ? message : "");
  OutputDebugStringA(text);
}

// libpng allocates a chunk's stated length before reading it: every chunk up
// to IEND (or the end of the stream) must fit in the bytes that follow it.
bool PngChunksFit(DataStream* stream) {
  const long long size = StreamSize(stream);
  long long at = 8;
  std::uint8_t head[8];
  while (size - at >= 8) {
    if (Seek(stream, static_cast<int>(at), 0) != 0 || !ReadExact(stream, head, 8)) return false;
    const long long length = (static_cast<long long>(head[0]) << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
    if (std::memcmp(head + 4, "IEND", 4) == 0) return true;
    if (length > size - at - 12) return false;  // its data and CRC
    at += 12 + length;
  }
  return true;
}

// The IDAT chunks of the stream, through `rows` until it wants no more:
// true when the rows it wants came. Leaves the stream anywhere.
bool PngStreamHolds(DataStream* stream, platform::PngRowCounter& rows) {
  const long long size = StreamSize(stream);
  long long at = 8;
  std::uint8_t head[8];
  std::uint8_t piece[16384];
  while (rows.Wants() && size - at >= 12) {
    if (Seek(stream, static_cast<int>(at), 0) != 0 || !ReadExact(stream, head, 8)) break;
    const long long length = (static_cast<long long>(head[0]) << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
    if (std::memcmp(head + 4, "IEND", 4) == 0 || length > size - at - 12) break;
    if (std::memcmp(head + 4, "IDAT", 4) == 0) {
      for (long long left = length; left > 0 && rows.Wants();) {
        const long long n = left < static_cast<long long>(sizeof piece) ? left : static_cast<long long>(sizeof piece);
        if (!ReadExact(stream, piece, n)) return rows.Holds();
        rows.Feed(piece, static_cast<std::size_t>(n));
        left -= n;
      }
    }
    at += 12 + length;
  }
  return rows.Holds();
}

}  // namespace

int LoadPngPicture(DataStream* stream, BasicImage* image) {
  // Data that is not PNG is refused here, without a library error message.
  std::uint8_t signature[8];
  if (!ReadExact(stream, signature, 8) || png_sig_cmp(signature, 0, 8) != 0) return -1;
  if (!PngChunksFit(stream)) return -1;
  Seek(stream, 0, 0);

  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngErrorToDebugOutput,
                                               PngWarningToDebugOutput);
  if (png == nullptr) return -1;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return -1;
  }
  PngReadContext context{};
  std::uint8_t* volatile pixels = nullptr;
  png_bytep* volatile rows = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    if (pixels != nullptr) FreeMemory(pixels);
    if (rows != nullptr) FreeMemory(rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return -1;
  }
  SetPngStreamReader(png, &context, stream);
  png_set_sig_bytes(png, 0);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colorType = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
  if (PixelBytes(width, height, 4) < 0) png_error(png, "Picture too large");
  // A header may state any sides within the cap, so a picture cut short
  // (or padded with other chunks, or of stored deflate blocks) must be
  // refused having cost its own bytes: rows in order take room as they
  // arrive; the passes of an interlaced picture need all of it at once, so
  // its buffer waits until the IDAT data has been inflated as far as every
  // row it states. (The counter is gone before the library's error jumps
  // past it.)
  const bool interlaced = interlace != PNG_INTERLACE_NONE;
  if (interlaced) {
    bool holds = false;
    const int resume = Tell(stream);
    {
      platform::PngRowCounter stated(platform::PngStatedRowBytes(width, height, static_cast<unsigned>(bitDepth),
                                                                 static_cast<unsigned>(colorType), true));
      holds = PngStreamHolds(stream, stated);
    }
    if (Seek(stream, resume, 0) != 0 || !holds) png_error(png, "Picture data too short");
  }

  png_set_strip_16(png);
  png_set_packing(png);
  png_set_packswap(png);
  bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if ((colorType == PNG_COLOR_TYPE_GRAY && bitDepth <= 8) || transparency) png_set_expand(png);
  png_set_bgr(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  png_size_t rowBytes = png_get_rowbytes(png, info);
  int channels = png_get_channels(png, info);
  long long bytes = static_cast<long long>(rowBytes) * height;
  if (rowBytes == 0 || bytes > kMaxPixelBytes) png_error(png, "Picture too large");

  if (interlaced) {
    pixels = static_cast<std::uint8_t*>(TV_ALLOC(static_cast<int>(bytes)));
    rows = static_cast<png_bytep*>(TV_ALLOC(static_cast<int>(sizeof(png_bytep) * height)));
    if (pixels == nullptr || rows == nullptr) png_error(png, "Out of memory");
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels + static_cast<long long>(y) * rowBytes;
    png_read_image(png, rows);
  } else {
    // The buffer doubles as rows arrive, up to the stated rows.
    long long madeRows = 0;
    for (png_uint_32 y = 0; y < height; ++y) {
      if (static_cast<long long>(y) >= madeRows) {
        const long long wanted = madeRows == 0 ? 16 : madeRows * 2;
        const long long now = wanted < static_cast<long long>(height) ? wanted : static_cast<long long>(height);
        void* grown = ReallocMemory(pixels, static_cast<int>(now * static_cast<long long>(rowBytes)), __FILE__, __LINE__);
        if (grown == nullptr) png_error(png, "Out of memory");
        pixels = static_cast<std::uint8_t*>(grown);
        madeRows = now;
      }
      png_read_row(png, pixels + static_cast<long long>(y) * rowBytes, nullptr);
    }
  }
  png_read_end(png, nullptr);

  ColorFormat& format = image->format;
  if (colorType == PNG_COLOR_TYPE_PALETTE && !transparency) {
    InitColorFormatPalette8(&format);
    std::memset(format.palette, 0, sizeof(format.palette));
    png_colorp palette = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &palette, &count) != 0) {
      for (int i = 0; i < count && i < 256; ++i) {
        format.palette[i * 4 + 0] = palette[i].blue;
        format.palette[i * 4 + 1] = palette[i].green;
        format.palette[i * 4 + 2] = palette[i].red;
      }
    }
  } else if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
    if (channels == 1) {
      InitColorFormatGray8(&format);
    } else {
      InitColorFormatGrayAlpha(&format);
    }
  } else if (channels == 4) {
    InitColorFormatARGB8(&format);
  } else {
    InitColorFormatRGB24(&format);
  }
  FreeMemory(rows);
  png_destroy_read_struct(&png, &info, nullptr);
  image->pixels = pixels;
  image->width = static_cast<int>(width);
  image->height = static_cast<int>(height);
  image->pitch = static_cast<int>(rowBytes);
  image->mipCount = 0;
  return 0;
}
