/*
 * Builds small picture files in memory for the loader tests. BMP, raw BGRA, TGA and DDS files are
 * assembled byte by byte with the little-endian helpers. PNG goes through libpng, writing into a
 * byte vector, and JPEG through the shared encoder with its options set in a callback. The
 * builders write whatever their picture structs hold without checking it, so tests can produce
 * malformed files on purpose.
 */
#include "picture_fixtures.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <jpeglib.h>

#include "tests/support/jpeg_encode.h"

namespace fixtures {

// Appends the low 16 bits of v, low byte first; higher bits are dropped.
void Put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
// Overwrites four bytes in place, so b must already hold at + 4 bytes.
void Set32(Bytes& b, size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

Bytes MakeBmp(const BmpPicture& s) {
  Bytes info;
  // Fields follow in header order: header size, width, height, one plane, bits, compression, pixel
  // byte count, two resolutions, colours used and important colours.
  Put32(info, s.infoSize);
  Put32(info, static_cast<std::uint32_t>(s.width));
  Put32(info, static_cast<std::uint32_t>(s.height));
  Put16(info, 1);
  Put16(info, static_cast<std::uint32_t>(s.bits));
  Put32(info, s.compression);
  Put32(info, static_cast<std::uint32_t>(s.pixels.size()));
  Put32(info, 2835);
  Put32(info, 2835);
  Put32(info, static_cast<std::uint32_t>(s.palette.size()));
  Put32(info, 0);
  // Larger headers carry the masks inside and are padded with zeros to infoSize. A 40-byte header
  // gets them appended after it.
  if (s.infoSize > 40) {
    for (std::uint32_t m : s.masks) Put32(info, m);
    info.resize(s.infoSize, 0);
  } else {
    for (std::uint32_t m : s.masks) Put32(info, m);
  }
  for (std::uint32_t c : s.palette) {
    info.push_back(static_cast<std::uint8_t>(c));
    info.push_back(static_cast<std::uint8_t>(c >> 8));
    info.push_back(static_cast<std::uint8_t>(c >> 16));
    // Each palette entry is blue, green, red, then a reserved byte.
    info.push_back(0xEE);  // the loader clears the reserved byte
  }
  Bytes file = {'B', 'M'};
  // Total size and pixel offset count the 14-byte file header. For a 1 x 1 24-bit picture with 4
  // pixel bytes, that gives 58 and 54.
  Put32(file, static_cast<std::uint32_t>(14 + info.size() + s.pixels.size()));
  Put32(file, 0);
  Put32(file, static_cast<std::uint32_t>(14 + info.size()));
  file.insert(file.end(), info.begin(), info.end());
  file.insert(file.end(), s.pixels.begin(), s.pixels.end());
  return file;
}

// A 16-byte header (tag, channel bits, width, height) followed by the pixel bytes unchanged.
Bytes MakeBgra(std::uint32_t channelBits, int width, int height, const Bytes& pixels) {
  Bytes b = {'B', 'G', 'R', 'A'};
  Put32(b, channelBits);
  Put32(b, static_cast<std::uint32_t>(width));
  Put32(b, static_cast<std::uint32_t>(height));
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

Bytes MakeTga(const TgaPicture& s) {
  Bytes b;
  b.push_back(static_cast<std::uint8_t>(s.id.size()));
  b.push_back(static_cast<std::uint8_t>(s.mapType));
  b.push_back(static_cast<std::uint8_t>(s.type));
  Put16(b, static_cast<std::uint32_t>(s.mapFirst));
  Put16(b, static_cast<std::uint32_t>(s.mapLength));
  b.push_back(static_cast<std::uint8_t>(s.mapEntryBits));
  // Both image origins are written as zero.
  Put16(b, 0);
  Put16(b, 0);
  Put16(b, static_cast<std::uint32_t>(s.width));
  Put16(b, static_cast<std::uint32_t>(s.height));
  b.push_back(static_cast<std::uint8_t>(s.pixelBits));
  b.push_back(static_cast<std::uint8_t>(s.descriptor));
  b.insert(b.end(), s.id.begin(), s.id.end());
  b.insert(b.end(), s.map.begin(), s.map.end());
  b.insert(b.end(), s.data.begin(), s.data.end());
  // The footer is two zero offsets, then the 17-character signature and a NUL, 26 bytes in all.
  if (s.footer) {
    Put32(b, 0);
    Put32(b, 0);
    const char* sig = "TRUEVISION-XFILE.";
    b.insert(b.end(), sig, sig + 17);
    b.push_back(0);
  }
  return b;
}

Bytes MakeDds(const DdsPicture& s) {
  Bytes b = {'D', 'D', 'S', ' '};
  // The 124-byte header starts zeroed, so fields not set here read as 0. Height is stored before
  // width.
  Bytes h(124, 0);
  Set32(h, 0, 124);
  Set32(h, 4, s.flags);
  Set32(h, 8, static_cast<std::uint32_t>(s.height));
  Set32(h, 12, static_cast<std::uint32_t>(s.width));
  Set32(h, 16, static_cast<std::uint32_t>(s.pitch));
  Set32(h, 24, static_cast<std::uint32_t>(s.mipCount));
  // The pixel-format block starts at offset 72 and declares its own size, 32.
  Set32(h, 72, 32);
  Set32(h, 76, s.pfFlags);
  // A non-empty fourCc supplies the four code bytes; otherwise the numeric code is written.
  if (!s.fourCc.empty()) {
    std::memcpy(&h[80], s.fourCc.data(), 4);
  } else {
    Set32(h, 80, s.fourCcNumber);
  }
  Set32(h, 84, static_cast<std::uint32_t>(s.bitCount));
  for (int i = 0; i < 4; ++i) Set32(h, 88 + 4 * i, s.masks[i]);
  Set32(h, 104, s.caps);
  b.insert(b.end(), h.begin(), h.end());
  b.insert(b.end(), s.data.begin(), s.data.end());
  return b;
}

namespace {

// Appends each chunk libpng emits to the Bytes registered through png_set_write_fn.
void PngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
// Output goes straight into memory, so there is nothing to flush.
void PngFlush(png_structp) {}

}  // namespace

Bytes MakePng(const PngPicture& s) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here. The structs are freed and the failure is turned
  // into an exception.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("png write failed");
  }
  png_set_write_fn(png, &out, PngWrite, PngFlush);
  png_set_IHDR(png, info, s.width, s.height, s.bitDepth, s.colorType,
               s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  for (std::uint32_t c : s.palette)
    palette.push_back({static_cast<png_byte>(c >> 16), static_cast<png_byte>(c >> 8),
                       static_cast<png_byte>(c)});
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  png_color_16 gray{};
  // Palette alphas take precedence; the grey key is used only when no palette alphas are given.
  if (!s.trns.empty()) {
    png_set_tRNS(png, info, s.trns.data(), static_cast<int>(s.trns.size()), nullptr);
  } else if (s.trnsGray >= 0) {
    gray.gray = static_cast<png_uint_16>(s.trnsGray);
    png_set_tRNS(png, info, nullptr, 0, &gray);
  }
  png_write_info(png, info);
  // Rows are assumed equal in length. For 4 x 4 8-bit RGB that is 48 / 4 = 12 bytes a row.
  size_t rowBytes = s.rows.size() / s.height;
  std::vector<png_bytep> rows;
  for (int y = 0; y < s.height; ++y) rows.push_back(const_cast<png_bytep>(&s.rows[y * rowBytes]));
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes MakeJpeg(int width, int height, int components, const Bytes& pixels, bool progressive, bool arithmetic,
               int restartInterval) {
  // Packed rows of width times components bytes, for example 16 * 3 = 48.
  const std::size_t rowBytes = static_cast<std::size_t>(width) * components;
  return test_support::EncodeJpeg(
      width, height, components,
      [&](jpeg_compress_struct& c) {
        // Quality 95 with baseline-compatible tables. Progression, arithmetic coding and the
        // restart interval follow the arguments.
        jpeg_set_quality(&c, 95, TRUE);
        if (progressive) jpeg_simple_progression(&c);
        c.arith_code = arithmetic ? TRUE : FALSE;
        c.restart_interval = static_cast<unsigned>(restartInterval);
      },
      [&](unsigned y, std::uint8_t* row) { std::memcpy(row, &pixels[y * rowBytes], rowBytes); });
}

}  // namespace fixtures
