// D3DX pictures: information and decoding of PNG, JPEG (libpng, libjpeg),
// BMP, TGA and DDS held in memory, loading into a surface with scaling and a
// colour key, and saving textures as PNG or BMP. Every length read from a
// picture is checked against what remains before it is used.
#include <png.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "d3d9/objects.h"
#include "kernel/path_map.h"
#include "platform/d3dx9.h"
#include "platform/jpeg_cmyk.h"
#include "platform/jpeg_data_end.h"
#include "platform/jpeg_scan_sizes.h"
#include "platform/load_budget.h"
#include "platform/png_decode.h"
#include "platform/testing.h"
#include "platform/whole_file.h"
#include "platform/win32_kernel.h"

namespace platform::d3d9 {
namespace {

using u8 = std::uint8_t;
using u32 = std::uint32_t;

struct Picture {
  D3DXIMAGE_INFO info{};
  std::vector<u32> argb;  // level 0, top-down, width * height
  // DDS keeps its stored bytes so that same-format loads copy them unchanged.
  std::vector<u8> raw;
  std::size_t rawPitch = 0;
};

u32 Rd32(const u8* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<u32>(p[3]) << 24); }
unsigned Rd16(const u8* p) { return p[0] | (p[1] << 8); }

constexpr unsigned kMaxSide = 16384;
// The information of a JPEG stating more bytes of 32-bit pixels than this
// waits until its rows have been decoded.
constexpr std::uint64_t kJpegInfoDecodesAbove = 64u << 20;

// How much of a picture a decode makes: its header only, every row decoded
// and checked as a load does but dropped as soon as it is made (a row of
// scratch, whatever the picture's size), or every row kept.
enum class Rows { kHeader, kDrop, kKeep };

// Where a decoder puts each row of the top-down picture: into the picture
// when rows are kept, else into one row of scratch that the next row reuses.
class RowSink {
 public:
  // `band`: rows a decoder writes at once from the row it asks for.
  RowSink(Picture& pic, Rows rows, std::size_t width, std::size_t height, std::size_t band = 1)
      : pic_(pic), width_(width) {
    if (rows == Rows::kKeep) pic_.argb.resize(width * height);
    else scratch_.resize(width * band);
    keep_ = rows == Rows::kKeep;
  }
  u32* Row(std::size_t y) { return keep_ ? pic_.argb.data() + y * width_ : scratch_.data(); }

 private:
  Picture& pic_;
  std::size_t width_;
  bool keep_ = false;
  std::vector<u32> scratch_;
};

// ---- PNG ----------------------------------------------------------------------------
// The platform's one PNG decode, as every reader of PNGs has it.
bool DecodePng(const u8* data, std::size_t size, Picture& pic, bool pixels) {
  platform::PngLayout layout;
  if (platform::DecodePngArgb(data, size, kMaxSide, pixels, &layout, pixels ? &pic.argb : nullptr) !=
      platform::PngResult::kDecoded)
    return false;
  pic.info = {layout.width, layout.height, 1, 1, layout.alpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8, D3DRTYPE_TEXTURE,
              D3DXIFF_PNG};
  return true;
}

// ---- JPEG ----------------------------------------------------------------------------
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  platform::JpegDataEnd dataEnd;
};
void JpegFail(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }
// Quiet, but a warning that the data ended is kept.
void JpegNote(j_common_ptr c, int level) { reinterpret_cast<JpegError*>(c->err)->dataEnd.Note(c, level); }

// The same data read once more for its coefficients, for a picture of
// several arithmetic-coded scans whose rows were read (`first` followed
// them): false when a scan's blocks past its data are not all one flat
// value, or the data cannot be read so.
bool JpegBlocksPastDataFlat(const u8* data, std::size_t size, const platform::JpegDataEnd& first) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegFail;
  err.mgr.emit_message = JpegNote;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, const_cast<u8*>(data), static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&cinfo);
  const bool flat = coefficients && first.BlocksPastDataFlat(&cinfo, coefficients);
  jpeg_destroy_decompress(&cinfo);
  return flat;
}

// With `asLoad`, a picture read for its information only is decoded and
// checked as a load would do it (its rows in the load's colours, its blocks
// checked), but its rows are kept nowhere.
bool DecodeJpeg(const u8* data, std::size_t size, Picture& pic, bool pixels, bool asLoad = false) {
  asLoad = asLoad || pixels;
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegFail;
  err.mgr.emit_message = JpegNote;
  std::vector<u8> row, colours;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, const_cast<u8*>(data), static_cast<unsigned long>(size));
  // Every 8 x 8 block costs at least a bit with Huffman codes; an adaptive
  // arithmetic coder never less than a bit for 65,536 blocks (a picture of
  // one colour costs about that): refuse a stated size the data cannot hold.
  // Only the bytes from the first scan on (all that the header left unread)
  // can hold Huffman blocks: segments before it pay for none. An arithmetic
  // coder leaves out the zero bytes at its end, so the scan of a picture of
  // one colour is a few bytes whatever its size: there the whole file pays.
  auto holds = [&]() {
    const std::uint64_t blocks = ((static_cast<std::uint64_t>(cinfo.image_width) + 7) / 8) *
                                 ((static_cast<std::uint64_t>(cinfo.image_height) + 7) / 8);
    const std::uint64_t bytes = cinfo.arith_code ? size : cinfo.src->bytes_in_buffer;
    return bytes >= blocks / (cinfo.arith_code ? 65536 * 8 : 8);
  };
  // A picture of several scans is decoded into coefficient arrays of the
  // whole picture, made when decoding starts: its scans must hold their
  // blocks first.
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || cinfo.image_width == 0 || cinfo.image_height == 0 ||
      cinfo.image_width > kMaxSide || cinfo.image_height > kMaxSide || !holds() ||
      (jpeg_has_multiple_scans(&cinfo) && !platform::JpegScansHoldTheirBlocks(data, size))) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  pic.info = {cinfo.image_width, cinfo.image_height, 1, 1, D3DFMT_X8R8G8B8, D3DRTYPE_TEXTURE, D3DXIFF_JPG};
  // A few bytes of scan may still state a large picture, and a caller sizes
  // its surfaces from the information: for a picture larger than a small
  // surface, the information too is given only once the rows have been
  // decoded (one row at a time, kept nowhere) and the data held them all.
  const bool readRows =
      asLoad || static_cast<std::uint64_t>(cinfo.image_width) * cinfo.image_height * 4 > kJpegInfoDecodesAbove;
  if (!readRows) {
    jpeg_destroy_decompress(&cinfo);
    return true;
  }
  err.dataEnd.Watch(&cinfo);
  // A load shows the rows RGB; CMYK and YCCK pictures come as their inks,
  // made into colours here.
  const bool inks = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  if (inks) cinfo.out_color_space = JCS_CMYK;
  else if (asLoad) cinfo.out_color_space = JCS_RGB;
  const bool inverted = cinfo.saw_Adobe_marker != 0;
  jpeg_start_decompress(&cinfo);
  err.dataEnd.Started(&cinfo);
  unsigned w = cinfo.output_width, h = cinfo.output_height;
  const unsigned channels = static_cast<unsigned>(cinfo.output_components);
  // Each row takes output_components bytes a pixel.
  if (channels < 1 || channels > 4 || (asLoad && channels != (inks ? 4u : 3u))) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // A coder may say little of a large picture, so the pixels take room as
  // their rows arrive, never before: a cut file is refused having cost what
  // it held.
  const auto grow = [&](std::size_t rows) {
    try {
      if (row.empty()) row.resize(static_cast<std::size_t>(w) * channels);
      const std::size_t need = rows * w;
      if (need > pic.argb.capacity()) pic.argb.reserve(std::min(std::size_t{w} * h, std::max(need, 2 * pic.argb.capacity())));
      pic.argb.resize(need);
    } catch (const std::bad_alloc&) {
      jpeg_destroy_decompress(&cinfo);  // the library's own memory, before the refusal leaves
      throw;
    }
  };
  while (cinfo.output_scanline < h) {
    unsigned y = cinfo.output_scanline;
    if (pixels) {
      grow(std::size_t{y} + 1);
    } else if (row.empty()) {
      try {
        row.resize(static_cast<std::size_t>(w) * channels);
      } catch (const std::bad_alloc&) {
        jpeg_destroy_decompress(&cinfo);
        throw;
      }
    }
    if (inks && colours.empty()) {
      try {
        colours.resize(static_cast<std::size_t>(w) * 3);
      } catch (const std::bad_alloc&) {
        jpeg_destroy_decompress(&cinfo);
        throw;
      }
    }
    JSAMPROW rows[1] = {row.data()};
    if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;
    // Inks are judged as the colours they make, as every reader shows them
    // (full black hides the other inks).
    const u8* shown = row.data();
    if (inks) {
      platform::CmykRowToColour(row.data(), w, inverted, colours.data(), 3, 0, 2);
      shown = colours.data();
    }
    if (pixels)
      for (unsigned x = 0; x < w; ++x)
        pic.argb[static_cast<std::size_t>(y) * w + x] =
            0xff000000u | (static_cast<u32>(shown[3 * x]) << 16) | (shown[3 * x + 1] << 8) | shown[3 * x + 2];
    err.dataEnd.CheckRow(&cinfo, y, shown, w, inks ? 3 : channels);
  }
  err.dataEnd.RowsRead(&cinfo);
  const bool allRows = cinfo.output_scanline == h;
  if (pixels)
    err.dataEnd.CheckRowsPastData(&cinfo, reinterpret_cast<const u8*>(pic.argb.data()), std::size_t{w} * 4, w, 4,
                                  pic.argb.size() / w);
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  // A picture whose data stops short would show rows it does not hold.
  if (!allRows || err.dataEnd.Short()) return false;
  // (The information leaves the finer checks of the blocks to the load.)
  if (!asLoad) return true;
  return !err.dataEnd.NeedsBlockCheck() || JpegBlocksPastDataFlat(data, size, err.dataEnd);
}

// ---- BMP ------------------------------------------------------------------------------
int MaskShift(u32 m) {
  int s = 0;
  while (m && !(m & 1)) m >>= 1, ++s;
  return s;
}
int MaskBits(u32 m) {
  int b = 0;
  while (m) b += m & 1, m >>= 1;
  return b;
}
int MaskValue(u32 v, u32 mask) {
  if (!mask) return -1;
  int bits = MaskBits(mask);
  u32 x = (v & mask) >> MaskShift(mask);
  u32 maxv = bits >= 32 ? 0xffffffffu : ((1u << bits) - 1);
  return static_cast<int>((static_cast<std::uint64_t>(x) * 255 + maxv / 2) / maxv);
}

bool DecodeBmp(const u8* d, std::size_t size, Picture& pic, Rows rows) {
  if (size < 54 || d[0] != 'B' || d[1] != 'M') return false;
  u32 offset = Rd32(d + 10), hsize = Rd32(d + 14);
  if (hsize < 40 || hsize > size - 14) return false;
  std::int32_t w = static_cast<std::int32_t>(Rd32(d + 18)), h = static_cast<std::int32_t>(Rd32(d + 22));
  unsigned bpp = Rd16(d + 28), comp = Rd32(d + 30);
  bool topDown = h < 0;
  if (h == INT32_MIN) return false;  // has no positive height
  if (h < 0) h = -h;
  if (w <= 0 || h <= 0 || static_cast<unsigned>(w) > kMaxSide || static_cast<unsigned>(h) > kMaxSide) return false;
  if (comp != 0 && comp != 3) return false;  // run-length BMPs are not used by the games
  D3DFORMAT f = bpp == 32 ? D3DFMT_X8R8G8B8 : bpp == 24 ? D3DFMT_R8G8B8 : bpp == 16 ? D3DFMT_X1R5G5B5 : D3DFMT_P8;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  pic.info = {static_cast<UINT>(w), static_cast<UINT>(h), 1, 1, f, D3DRTYPE_TEXTURE, D3DXIFF_BMP};
  // Rows the data cannot hold are refused from the header, before anyone
  // makes room for them.
  std::size_t stride = ((static_cast<std::size_t>(w) * bpp + 31) / 32) * 4;
  if (offset > size || stride * h > size - offset) return false;
  if (rows == Rows::kHeader) return true;
  u32 rm = 0, gm = 0, bm = 0, am = 0;
  if (comp == 3) {
    if (hsize >= 52) rm = Rd32(d + 54), gm = Rd32(d + 58), bm = Rd32(d + 62);
    else if (size >= 14 + 40 + 12) rm = Rd32(d + 54), gm = Rd32(d + 58), bm = Rd32(d + 62);
    else return false;
    if (hsize >= 56) am = Rd32(d + 66);
  } else if (bpp == 16) {
    rm = 0x7c00, gm = 0x03e0, bm = 0x001f;
  } else if (bpp == 32) {
    rm = 0xff0000, gm = 0xff00, bm = 0xff;
  }
  // Palette.
  std::vector<u32> pal;
  if (bpp <= 8) {
    u32 colors = Rd32(d + 46);
    if (colors == 0 || colors > (1u << bpp)) colors = 1u << bpp;
    std::size_t palAt = 14 + static_cast<std::size_t>(hsize);
    if (palAt + colors * 4 > size) return false;
    for (u32 i = 0; i < colors; ++i) {
      const u8* p = d + palAt + i * 4;
      pal.push_back(0xff000000u | (static_cast<u32>(p[2]) << 16) | (p[1] << 8) | p[0]);
    }
  }
  RowSink sink(pic, rows, static_cast<std::size_t>(w), static_cast<std::size_t>(h));
  for (std::int32_t y = 0; y < h; ++y) {
    const u8* row = d + offset + stride * (topDown ? y : h - 1 - y);
    u32* out = sink.Row(static_cast<std::size_t>(y));
    for (std::int32_t x = 0; x < w; ++x) {
      u32 c;
      if (bpp <= 8) {
        unsigned idx = bpp == 8 ? row[x] : bpp == 4 ? (row[x / 2] >> (x & 1 ? 0 : 4)) & 15 : (row[x / 8] >> (7 - x % 8)) & 1;
        c = idx < pal.size() ? pal[idx] : 0xff000000u;
      } else if (bpp == 24) {
        c = 0xff000000u | (static_cast<u32>(row[3 * x + 2]) << 16) | (row[3 * x + 1] << 8) | row[3 * x];
      } else {
        u32 v = bpp == 16 ? Rd16(row + 2 * x) : Rd32(row + 4 * x);
        int a = MaskValue(v, am);
        c = (static_cast<u32>(a < 0 ? 255 : a) << 24) | (static_cast<u32>(std::max(0, MaskValue(v, rm))) << 16) |
            (static_cast<u32>(std::max(0, MaskValue(v, gm))) << 8) | static_cast<u32>(std::max(0, MaskValue(v, bm)));
      }
      out[x] = c;
    }
  }
  return true;
}

// ---- TGA --------------------------------------------------------------------------------
bool LooksLikeTga(const u8* d, std::size_t size) {
  if (size < 18) return false;
  unsigned type = d[2], cmap = d[1], bpp = d[16];
  if (cmap > 1) return false;
  if (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11) return false;
  return bpp == 8 || bpp == 15 || bpp == 16 || bpp == 24 || bpp == 32;
}

// True when the run-length packets from `pos` make `n` pixels of `pb` bytes
// within the data, as the decoder below reads them.
bool TgaRunsHold(const u8* d, std::size_t size, std::size_t pos, std::size_t n, unsigned pb) {
  for (std::size_t i = 0; i < n;) {
    if (pos >= size) return false;
    const unsigned hdr = d[pos++], count = (hdr & 127) + 1;
    if (count > n - i) return false;
    const std::size_t bytes = hdr & 128 ? pb : static_cast<std::size_t>(count) * pb;
    if (bytes > size - pos) return false;
    pos += bytes;
    i += count;
  }
  return true;
}

bool DecodeTga(const u8* d, std::size_t size, Picture& pic, Rows rows) {
  if (!LooksLikeTga(d, size)) return false;
  unsigned idLen = d[0], cmapType = d[1], type = d[2];
  unsigned cmapFirst = Rd16(d + 3), cmapLen = Rd16(d + 5), cmapBits = d[7];
  unsigned w = Rd16(d + 12), h = Rd16(d + 14), bpp = d[16], desc = d[17];
  if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) return false;
  // Map entries come in the sizes a colour is read from, nothing else.
  if (cmapType == 1 && cmapBits != 15 && cmapBits != 16 && cmapBits != 24 && cmapBits != 32) return false;
  D3DFORMAT f = bpp == 32 ? D3DFMT_A8R8G8B8 : bpp == 24 ? D3DFMT_R8G8B8 : bpp == 8 && (type == 3 || type == 11)
                                                                              ? D3DFMT_L8
                                                                              : bpp == 8 ? D3DFMT_P8 : D3DFMT_A1R5G5B5;
  pic.info = {w, h, 1, 1, f, D3DRTYPE_TEXTURE, D3DXIFF_TGA};
  std::size_t pos = 18 + idLen;
  unsigned pb = (bpp + 7) / 8;
  std::size_t n = static_cast<std::size_t>(w) * h;
  {
    // The pixels must fit the data before anyone makes room for them: a
    // packet of one header byte gives at most 128 pixels; plain data holds
    // every pixel.
    const std::size_t mapBytes = cmapType == 1 ? static_cast<std::size_t>(cmapLen) * ((cmapBits + 7) / 8) : 0;
    const std::size_t start = pos + mapBytes;
    const std::size_t left = size > start ? size - start : 0;
    if (type >= 9 ? n > left * 128 : n * pb > left) return false;
    // Runs may still stop short of the stated pixels: they are walked (at
    // most a step for each byte) before anyone sizes anything from them.
    if (type >= 9 && !TgaRunsHold(d, size, start, n, pb)) return false;
  }
  if (rows == Rows::kHeader) return true;
  std::vector<u32> cmap;
  auto color = [&](const u8* p, unsigned bits) -> u32 {
    switch (bits) {
      case 8: return 0xff000000u | (p[0] * 0x010101u);
      case 15:
      case 16: {
        unsigned v = Rd16(p);
        u32 a = (bits == 16 && !(v & 0x8000)) ? 0 : 0xff000000u;
        auto ex = [](unsigned c) { return (c << 3) | (c >> 2); };
        return a | (ex((v >> 10) & 31) << 16) | (ex((v >> 5) & 31) << 8) | ex(v & 31);
      }
      case 24: return 0xff000000u | (static_cast<u32>(p[2]) << 16) | (p[1] << 8) | p[0];
      default: return (static_cast<u32>(p[3]) << 24) | (static_cast<u32>(p[2]) << 16) | (p[1] << 8) | p[0];
    }
  };
  if (cmapType == 1) {
    unsigned eb = (cmapBits + 7) / 8;
    if (eb == 0 || eb > 4 || pos + static_cast<std::size_t>(cmapLen) * eb > size) return false;
    for (unsigned i = 0; i < cmapLen; ++i) cmap.push_back(color(d + pos + i * eb, cmapBits));  // 15-bit entries are opaque
    pos += static_cast<std::size_t>(cmapLen) * eb;
  }
  bool mapped = type == 1 || type == 9;
  auto pixel = [&](const u8* p) -> u32 {
    if (mapped) {
      unsigned idx = pb == 1 ? p[0] : Rd16(p);
      idx -= cmapFirst;
      return idx < cmap.size() ? cmap[idx] : 0;
    }
    return color(p, bpp == 15 ? 15 : bpp);
  };
  // Pixels go straight to their place in the top-down picture, a stored
  // row at a time (runs may cross from one row into the next).
  const bool topDown = (desc & 0x20) != 0, rightToLeft = (desc & 0x10) != 0;
  RowSink sink(pic, rows, w, h);
  std::size_t sx = 0, sy = 0;  // where the next stored pixel stands
  u32* out = sink.Row(topDown ? 0 : h - 1);
  auto put = [&](u32 c) {
    out[rightToLeft ? w - 1 - sx : sx] = c;
    if (++sx == w) {
      sx = 0;
      if (++sy < h) out = sink.Row(topDown ? sy : h - 1 - sy);
    }
  };
  if (type >= 9) {
    std::size_t i = 0;
    while (i < n) {
      if (pos >= size) return false;
      unsigned hdr = d[pos++], count = (hdr & 127) + 1;
      if (count > n - i) return false;
      if (hdr & 128) {
        if (pos + pb > size) return false;
        u32 c = pixel(d + pos);
        pos += pb;
        for (unsigned k = 0; k < count; ++k, ++i) put(c);
      } else {
        if (pos + static_cast<std::size_t>(count) * pb > size) return false;
        for (unsigned k = 0; k < count; ++k, ++i, pos += pb) put(pixel(d + pos));
      }
    }
  } else {
    if (pos + n * pb > size) return false;
    for (std::size_t i = 0; i < n; ++i) put(pixel(d + pos + i * pb));
  }
  return true;
}

// ---- DDS --------------------------------------------------------------------------------
bool DecodeDds(const u8* d, std::size_t size, Picture& pic, Rows rows) {
  if (size < 128 || std::memcmp(d, "DDS ", 4) != 0 || Rd32(d + 4) != 124) return false;
  unsigned h = Rd32(d + 12), w = Rd32(d + 16), depth = Rd32(d + 24), mips = Rd32(d + 28);
  u32 pfFlags = Rd32(d + 80), fourcc = Rd32(d + 84), bits = Rd32(d + 88);
  u32 rm = Rd32(d + 92), gm = Rd32(d + 96), bm = Rd32(d + 100), am = Rd32(d + 104);
  u32 caps2 = Rd32(d + 112);
  if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) return false;
  if (mips == 0) mips = 1;
  D3DFORMAT f = D3DFMT_UNKNOWN;
  if (pfFlags & 4) {  // four-character code
    f = static_cast<D3DFORMAT>(fourcc);
    if (!IsBlockFormat(f)) {
      if (fourcc == D3DFMT_A16B16G16R16F || fourcc == D3DFMT_A32B32G32R32F || fourcc == D3DFMT_A16B16G16R16)
        f = static_cast<D3DFORMAT>(fourcc);
      else
        return false;
    }
  } else {
    struct {
      u32 bits, r, g, b, a;
      D3DFORMAT f;
    } masks[] = {
        {32, 0xff0000, 0xff00, 0xff, 0xff000000, D3DFMT_A8R8G8B8}, {32, 0xff0000, 0xff00, 0xff, 0, D3DFMT_X8R8G8B8},
        {32, 0xff, 0xff00, 0xff0000, 0xff000000, D3DFMT_A8B8G8R8}, {24, 0xff0000, 0xff00, 0xff, 0, D3DFMT_R8G8B8},
        {16, 0xf800, 0x7e0, 0x1f, 0, D3DFMT_R5G6B5},               {16, 0x7c00, 0x3e0, 0x1f, 0x8000, D3DFMT_A1R5G5B5},
        {16, 0x7c00, 0x3e0, 0x1f, 0, D3DFMT_X1R5G5B5},             {16, 0xf00, 0xf0, 0xf, 0xf000, D3DFMT_A4R4G4B4},
        {8, 0, 0, 0, 0xff, D3DFMT_A8},                             {8, 0xff, 0, 0, 0, D3DFMT_L8},
        {8, 0xe0, 0x1c, 0x3, 0, D3DFMT_R3G3B2},
    };
    bool hasAlpha = (pfFlags & 1) != 0;
    for (auto& m : masks)
      if (m.bits == bits && m.r == rm && m.g == gm && m.b == bm && (hasAlpha ? m.a == am : m.a == 0 || !hasAlpha) &&
          (hasAlpha || m.a == 0 || bits == 8)) {
        f = m.f;
        break;
      }
    if (f == D3DFMT_UNKNOWN) return false;
  }
  bool volume = (caps2 & 0x200000) != 0 && depth > 1;
  pic.info = {w, h, volume ? depth : 1, mips, f, volume ? D3DRTYPE_VOLUMETEXTURE : D3DRTYPE_TEXTURE, D3DXIFF_DDS};
  // The first surface must be in the data before anyone makes room for it.
  std::size_t pitch = RowBytes(f, w), bytes = pitch * ByteRows(f, h);
  if (pitch == 0 || bytes > size - 128) return false;
  if (rows == Rows::kHeader) return true;
  const u8* stored = d + 128;
  if (rows == Rows::kKeep) {
    pic.raw.assign(stored, stored + bytes);
    pic.rawPitch = pitch;
  }
  if (IsBlockFormat(f)) {
    // A row of blocks makes four rows of pixels: the sink gives four rows at once.
    RowSink sink(pic, rows, w, h, 4);
    for (unsigned y = 0; y < h; y += 4)
      DecodeBlocks(f, stored + static_cast<std::size_t>(y / 4) * pitch, pitch, w, std::min(4u, h - y), sink.Row(y), w);
  } else {
    RowSink sink(pic, rows, w, h);
    for (unsigned y = 0; y < h; ++y) DecodeRow(f, stored + y * pitch, sink.Row(y), static_cast<int>(w));
  }
  return true;
}

std::atomic<std::uint64_t> pixelsDecoded{0};

bool DecodeAny(const void* data, UINT size, Picture& pic, Rows rows) {
  if (!data || size < 4) return false;
  const u8* d = static_cast<const u8*>(data);
  const bool keep = rows == Rows::kKeep;
  if (size >= 8 && png_sig_cmp(d, 0, 8) == 0) return DecodePng(d, size, pic, keep);
  if (d[0] == 0xff && d[1] == 0xd8) return DecodeJpeg(d, size, pic, keep, rows == Rows::kDrop);
  if (d[0] == 'B' && d[1] == 'M') return DecodeBmp(d, size, pic, rows);
  if (std::memcmp(d, "DDS ", 4) == 0) return DecodeDds(d, size, pic, rows);
  return DecodeTga(d, size, pic, rows);
}

// Inside a load (a model loading the pictures it names), a picture whose
// texels the load's budget could not hold is refused from its header, before
// any of it is decoded: a small file may state a picture of a gigabyte. The
// load charges the texture it keeps; the check only keeps the decode within
// what is left.
bool WithinBudget(const void* data, UINT size) {
  platform::LoadBudget* budget = platform::LoadBudget::Current();
  if (!budget) return true;
  Picture head;
  if (!DecodeAny(data, size, head, Rows::kHeader)) return false;
  const std::uint64_t texels = std::uint64_t{head.info.Width} * head.info.Height;
  if (budget->Spent() || texels > budget->TexelsLeft()) {
    budget->ChargeTexels(texels);  // refused: the load is spent from here
    return false;
  }
  return true;
}

bool Decode(const void* data, UINT size, Picture& pic, bool pixels) {
  if (pixels && !WithinBudget(data, size)) return false;
  if (!DecodeAny(data, size, pic, pixels ? Rows::kKeep : Rows::kHeader)) return false;
  if (pixels) pixelsDecoded += static_cast<std::uint64_t>(pic.info.Width) * pic.info.Height;
  return true;
}

// The information answers yes exactly when a load of the same data would
// decode it: every row is decoded and checked as the load does, and dropped
// as soon as it is made (what it holds is a row, not the picture).
bool DecodeForInformation(const void* data, UINT size, Picture& pic) {
  const u8* d = static_cast<const u8*>(data);
  if (d && size >= 8 && png_sig_cmp(d, 0, 8) == 0) return DecodeAny(data, size, pic, Rows::kHeader);
  if (!WithinBudget(data, size)) return false;
  return DecodeAny(data, size, pic, Rows::kDrop);
}

// ---- scaling -----------------------------------------------------------------------------
// A source rectangle of ARGB pixels read in place: rows `stride` pixels apart,
// the colour key read as transparent black.
struct ArgbSource {
  const u32* pixels;
  std::size_t stride;
  int left, top;
  D3DCOLOR colorKey;
  u32 At(int x, int y) const {
    const u32 c = pixels[static_cast<std::size_t>(top + y) * stride + static_cast<std::size_t>(left + x)];
    return colorKey != 0 && c == colorKey ? 0 : c;
  }
};

// Resamples the source (sw x sh) to dw x dh, handing each row of the result
// to `emit(y, row)` as it is made. Equal sizes copy exactly. The filters
// work a few rows at a time: the rows of the source a row of the result
// needs are filtered across once each and kept only while a later row
// still needs them.
template <typename Emit>
void Resample(const ArgbSource& src, int sw, int sh, int dw, int dh, DWORD filter, Emit emit) {
  const int kind = static_cast<int>(filter & 0xff);
  std::vector<u32> line(static_cast<std::size_t>(dw));
  u32* out = line.data();
  if ((sw == dw && sh == dh) || kind == D3DX_FILTER_NONE || kind == D3DX_FILTER_POINT) {
    const bool copy = sw == dw && sh == dh;
    for (int y = 0; y < dh; ++y) {
      for (int x = 0; x < dw; ++x) {
        u32 c;
        if (copy) {
          c = src.At(x, y);
        } else if (kind == D3DX_FILTER_NONE) {
          c = (x >= sw || y >= sh) ? 0 : src.At(x, y);
        } else {
          c = src.At(static_cast<int>((2LL * x + 1) * sw / (2LL * dw)), static_cast<int>((2LL * y + 1) * sh / (2LL * dh)));
        }
        out[x] = c;
      }
      emit(y, out);
    }
    return;
  }
  // Separable tent filter whose width follows the scale (linear when
  // magnifying, triangle/box averaging when minifying), on premultiplied-free
  // channels in double.
  struct Tap {
    int at;
    double weight;
  };
  auto weights = [&](int n, int m, std::vector<std::vector<Tap>>& taps) {
    taps.assign(static_cast<std::size_t>(m), {});
    double scale = static_cast<double>(n) / m;
    double support = (kind == D3DX_FILTER_LINEAR) ? 1.0 : std::max(1.0, scale);
    for (int i = 0; i < m; ++i) {
      double centre = (i + 0.5) * scale - 0.5;
      int lo = static_cast<int>(std::floor(centre - support)), hi = static_cast<int>(std::ceil(centre + support));
      double sum = 0;
      for (int k = lo; k <= hi; ++k) {
        double wgt = 1.0 - std::fabs(k - centre) / support;
        if (wgt <= 0) continue;
        taps[static_cast<std::size_t>(i)].push_back({std::clamp(k, 0, n - 1), wgt});
        sum += wgt;
      }
      for (auto& t : taps[static_cast<std::size_t>(i)]) t.weight /= sum;
    }
  };
  std::vector<std::vector<Tap>> tx, ty;
  weights(sw, dw, tx);
  weights(sh, dh, ty);
  // The source rows each result row reads lie in a window that only moves
  // down; its rows, filtered across, are kept in a ring as wide as the
  // widest window.
  std::size_t window = 1;
  for (const auto& taps : ty) {
    int lo = sh, hi = -1;
    for (const Tap& t : taps) lo = std::min(lo, t.at), hi = std::max(hi, t.at);
    if (hi >= lo) window = std::max(window, static_cast<std::size_t>(hi - lo + 1));
  }
  const std::size_t rowDoubles = static_cast<std::size_t>(dw) * 4;
  std::vector<double> ring(window * rowDoubles);
  std::vector<int> held(window, -1);  // the source row each slot holds
  auto filtered = [&](int row) -> const double* {
    const std::size_t slot = static_cast<std::size_t>(row) % window;
    double* mid = ring.data() + slot * rowDoubles;
    if (held[slot] == row) return mid;
    for (int x = 0; x < dw; ++x) {
      double acc[4] = {0, 0, 0, 0};
      for (const Tap& t : tx[static_cast<std::size_t>(x)]) {
        const u32 c = src.At(t.at, row);
        for (int ch = 0; ch < 4; ++ch) acc[ch] += t.weight * ((c >> (8 * ch)) & 255);
      }
      for (int ch = 0; ch < 4; ++ch) mid[static_cast<std::size_t>(x) * 4 + ch] = acc[ch];
    }
    held[slot] = row;
    return mid;
  };
  std::vector<const double*> rows;
  for (int y = 0; y < dh; ++y) {
    const auto& taps = ty[static_cast<std::size_t>(y)];
    rows.clear();
    for (const Tap& t : taps) rows.push_back(filtered(t.at));
    for (int x = 0; x < dw; ++x) {
      double acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < taps.size(); ++k)
        for (int ch = 0; ch < 4; ++ch) acc[ch] += taps[k].weight * rows[k][static_cast<std::size_t>(x) * 4 + ch];
      u32 c = 0;
      for (int ch = 0; ch < 4; ++ch)
        c |= static_cast<u32>(std::clamp(static_cast<int>(std::lround(acc[ch])), 0, 255)) << (8 * ch);
      out[x] = c;
    }
    emit(y, out);
  }
}

// ---- writers -------------------------------------------------------------------------------
// The picture is written whole or not at all, through whatever the name
// stands for (see platform/whole_file.h): a failed save (a full disk)
// leaves an earlier file of that name as it was.
bool WriteFileBytes(LPCSTR name, const std::vector<u8>& bytes) {
  std::string path;
  if (!name || !platform::kernel::MapPath(name, path)) return false;
  if (!platform::files::WriteWhole(path, bytes.data(), bytes.size(), nullptr)) return false;
  platform::kernel::NoteMadeInLoad(path);
  return true;
}

bool EncodePng(const std::vector<u32>& px, unsigned w, unsigned h, bool alpha, std::vector<u8>& out) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = w, img.height = h;
  img.format = alpha ? PNG_FORMAT_BGRA : PNG_FORMAT_BGR;
  std::vector<u8> in;
  const void* buffer = px.data();
  if (!alpha) {
    in.resize(static_cast<std::size_t>(w) * h * 3);
    for (std::size_t i = 0; i < px.size(); ++i) in[3 * i] = px[i] & 255, in[3 * i + 1] = (px[i] >> 8) & 255, in[3 * i + 2] = (px[i] >> 16) & 255;
    buffer = in.data();
  }
  png_alloc_size_t size = 0;
  if (!png_image_write_get_memory_size(img, size, 0, buffer, 0, nullptr)) return false;
  out.resize(size);
  return png_image_write_to_memory(&img, out.data(), &size, 0, buffer, 0, nullptr) != 0 && (out.resize(size), true);
}

void EncodeBmp(const std::vector<u32>& px, unsigned w, unsigned h, bool alpha, std::vector<u8>& out) {
  // Pictures with alpha get a version 4 header with an alpha mask.
  unsigned bpp = alpha ? 32 : 24;
  std::size_t header = alpha ? 14 + 108 : 54;
  std::size_t stride = ((static_cast<std::size_t>(w) * bpp + 31) / 32) * 4;
  std::size_t total = header + stride * h;
  out.assign(total, 0);
  auto w32 = [&](std::size_t at, u32 v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<u8>(v >> (8 * i));
  };
  out[0] = 'B', out[1] = 'M';
  w32(2, static_cast<u32>(total));
  w32(10, static_cast<u32>(header));
  w32(14, static_cast<u32>(header - 14));
  w32(18, w);
  w32(22, h);
  out[26] = 1;
  out[28] = static_cast<u8>(bpp);
  w32(34, static_cast<u32>(stride * h));
  if (alpha) {
    w32(30, 3);  // bit fields
    w32(54, 0x00ff0000), w32(58, 0x0000ff00), w32(62, 0x000000ff), w32(66, 0xff000000);
    w32(70, 0x73524742);  // sRGB colour space
  }
  for (unsigned y = 0; y < h; ++y) {
    u8* row = out.data() + header + stride * (h - 1 - y);
    for (unsigned x = 0; x < w; ++x) {
      u32 c = px[static_cast<std::size_t>(y) * w + x];
      u8* p = row + x * (bpp / 8);
      p[0] = c & 255, p[1] = (c >> 8) & 255, p[2] = (c >> 16) & 255;
      if (alpha) p[3] = static_cast<u8>(c >> 24);
    }
  }
}

HRESULT SaveImage(LPCSTR fileName, D3DXIMAGE_FILEFORMAT format, const Image& img, const RECT* rect) {
  if (!fileName) return D3DERR_INVALIDCALL;
  if (format != D3DXIFF_PNG && format != D3DXIFF_BMP) return D3DERR_INVALIDCALL;
  if (IsDepthFormat(img.format)) return D3DERR_INVALIDCALL;
  RECT r = rect ? *rect : RECT{0, 0, static_cast<LONG>(img.width), static_cast<LONG>(img.height)};
  if (r.left < 0 || r.top < 0 || r.right <= r.left || r.bottom <= r.top || static_cast<unsigned>(r.right) > img.width ||
      static_cast<unsigned>(r.bottom) > img.height)
    return D3DERR_INVALIDCALL;
  unsigned w = static_cast<unsigned>(r.right - r.left), h = static_cast<unsigned>(r.bottom - r.top);
  std::vector<u32> px(static_cast<std::size_t>(w) * h);
  img.ReadArgb(r, px.data());
  bool alpha = FindFormat(img.format)->alpha;
  std::vector<u8> bytes;
  if (format == D3DXIFF_PNG) {
    if (!EncodePng(px, w, h, alpha, bytes)) return E_FAIL;
  } else {
    EncodeBmp(px, w, h, alpha, bytes);
  }
  return WriteFileBytes(fileName, bytes) ? D3D_OK : D3DERR_INVALIDCALL;
}

}  // namespace
}  // namespace platform::d3d9

using platform::d3d9::Picture;

namespace platform::d3d9 {
namespace {

bool DestRectFits(const RECT& dr, const Image& img) {
  return dr.left >= 0 && dr.top >= 0 && dr.right > dr.left && dr.bottom > dr.top &&
         static_cast<unsigned>(dr.right) <= img.width && static_cast<unsigned>(dr.bottom) <= img.height;
}

// Writes the source rectangle of ARGB pixels (rows `stride` pixels apart) to
// the destination rectangle: the key becomes transparent black, then the
// part is scaled to the destination's size.
HRESULT LoadArgb(Surface* surface, const RECT& dr, const std::uint32_t* argb, std::size_t stride, const RECT& sr,
                 DWORD filter, D3DCOLOR colorKey) {
  const int sw = sr.right - sr.left, sh = sr.bottom - sr.top, dw = dr.right - dr.left, dh = dr.bottom - dr.top;
  Image& image = surface->image;
  // Rows are written as they are made, so a source inside the destination's
  // own memory is read from a copy of its rectangle.
  std::vector<std::uint32_t> own;
  const auto first = reinterpret_cast<std::uintptr_t>(argb + static_cast<std::size_t>(sr.top) * stride);
  const auto last = reinterpret_cast<std::uintptr_t>(argb + static_cast<std::size_t>(sr.bottom) * stride);
  const auto bits = reinterpret_cast<std::uintptr_t>(image.bits.data());
  RECT from = sr;
  if (first < bits + image.bits.size() && bits < last) {
    own.resize(static_cast<std::size_t>(sw) * sh);
    for (int y = 0; y < sh; ++y)
      std::memmove(own.data() + static_cast<std::size_t>(y) * sw,
                   argb + static_cast<std::size_t>(sr.top + y) * stride + static_cast<std::size_t>(sr.left),
                   static_cast<std::size_t>(sw) * 4);
    argb = own.data();
    stride = static_cast<std::size_t>(sw);
    from = RECT{0, 0, sw, sh};
  }
  // The key becomes transparent black as the source is read.
  const ArgbSource source{argb, stride, static_cast<int>(from.left), static_cast<int>(from.top), colorKey};
  if (IsBlockFormat(image.format)) {
    // Blocks are coded from whole rectangles: the result is gathered first.
    std::vector<std::uint32_t> scaled(static_cast<std::size_t>(dw) * dh);
    Resample(source, sw, sh, dw, dh, filter, [&](int y, const std::uint32_t* row) {
      std::memcpy(scaled.data() + static_cast<std::size_t>(y) * dw, row, static_cast<std::size_t>(dw) * 4);
    });
    image.WriteArgb(dr, scaled.data());
  } else {
    Resample(source, sw, sh, dw, dh, filter, [&](int y, const std::uint32_t* row) {
      image.WriteArgb(RECT{dr.left, dr.top + y, dr.right, dr.top + y + 1}, row);
    });
  }
  surface->Written(dr);  // as a lock of the rectangle would
  return D3D_OK;
}

}  // namespace
}  // namespace platform::d3d9

namespace platform::testing {
std::uint64_t D3DXPixelsDecoded() { return d3d9::pixelsDecoded.load(); }
}  // namespace platform::testing

static HRESULT D3DXGetImageInfoFromFileInMemoryBody(LPCVOID data, UINT size, D3DXIMAGE_INFO* info) {
  if (!data || size == 0) return D3DERR_INVALIDCALL;
  Picture pic;
  if (!platform::d3d9::DecodeForInformation(data, size, pic)) return D3DXERR_INVALIDDATA;
  if (info) *info = pic.info;
  return D3D_OK;
}

static HRESULT D3DXLoadSurfaceFromFileInMemoryBody(IDirect3DSurface9* dest, const PALETTEENTRY*, const RECT* destRect,
                                               LPCVOID data, UINT size, const RECT* srcRect, DWORD filter,
                                               D3DCOLOR colorKey, D3DXIMAGE_INFO* srcInfo) {
  using namespace platform::d3d9;
  if (!dest || !data || size == 0) return D3DERR_INVALIDCALL;
  Picture pic;
  if (!Decode(data, size, pic, true)) return D3DXERR_INVALIDDATA;
  if (srcInfo) *srcInfo = pic.info;
  auto* surface = static_cast<Surface*>(dest);
  Image& img = surface->image;
  if (IsDepthFormat(img.format)) return D3DERR_INVALIDCALL;
  const int pw = static_cast<int>(pic.info.Width), ph = static_cast<int>(pic.info.Height);
  RECT sr = srcRect ? *srcRect : RECT{0, 0, pw, ph};
  RECT dr = destRect ? *destRect : RECT{0, 0, static_cast<LONG>(img.width), static_cast<LONG>(img.height)};
  if (sr.left < 0 || sr.top < 0 || sr.right <= sr.left || sr.bottom <= sr.top || sr.right > pw || sr.bottom > ph)
    return D3DERR_INVALIDCALL;
  if (!DestRectFits(dr, img)) return D3DERR_INVALIDCALL;
  const int sw = sr.right - sr.left, sh = sr.bottom - sr.top, dw = dr.right - dr.left, dh = dr.bottom - dr.top;
  if (filter == D3DX_DEFAULT) filter = D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER;
  // Compressed data of the destination's own format, unscaled and whole, is copied as stored.
  if (!pic.raw.empty() && pic.info.Format == img.format && colorKey == 0 && sw == dw && sh == dh && sr.left == 0 &&
      sr.top == 0 && dr.left == 0 && dr.top == 0 && static_cast<unsigned>(sw) == img.width &&
      static_cast<unsigned>(sh) == img.height) {
    for (unsigned y = 0; y < ByteRows(img.format, img.height); ++y)
      std::memcpy(img.Row(y), pic.raw.data() + y * pic.rawPitch, std::min(pic.rawPitch, img.pitch));
    surface->Written(dr);
    return D3D_OK;
  }
  return LoadArgb(surface, dr, pic.argb.data(), static_cast<std::size_t>(pw), sr, filter, colorKey);
}

static HRESULT D3DXLoadSurfaceFromMemoryBody(IDirect3DSurface9* dest, const PALETTEENTRY*, const RECT* destRect,
                                         LPCVOID srcMemory, D3DFORMAT srcFormat, UINT srcPitch, const PALETTEENTRY*,
                                         const RECT* srcRect, DWORD filter, D3DCOLOR colorKey) {
  using namespace platform::d3d9;
  if (!dest || !srcMemory || !srcRect || srcFormat != D3DFMT_A8R8G8B8 ||
      srcPitch % 4 != 0)
    return D3DERR_INVALIDCALL;
  auto* surface = static_cast<Surface*>(dest);
  Image& img = surface->image;
  if (IsDepthFormat(img.format)) return D3DERR_INVALIDCALL;
  const RECT sr = *srcRect;
  RECT dr = destRect ? *destRect : RECT{0, 0, static_cast<LONG>(img.width), static_cast<LONG>(img.height)};
  // The source rectangle is all the caller says of the memory: it must lie inside the rows of the pitch.
  if (sr.left < 0 || sr.top < 0 || sr.right <= sr.left || sr.bottom <= sr.top ||
      static_cast<std::uint64_t>(sr.right) * 4 > srcPitch)
    return D3DERR_INVALIDCALL;
  if (!DestRectFits(dr, img)) return D3DERR_INVALIDCALL;
  if (filter == D3DX_DEFAULT) filter = D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER;
  return LoadArgb(surface, dr, static_cast<const std::uint32_t*>(srcMemory), srcPitch / 4, sr, filter, colorKey);
}

static HRESULT D3DXSaveTextureToFileABody(LPCSTR fileName, D3DXIMAGE_FILEFORMAT format, IDirect3DBaseTexture9* texture,
                                      const PALETTEENTRY*) {
  using namespace platform::d3d9;
  BaseTexture* t = AsBaseTexture(texture);
  if (!t || t->resourceType() != D3DRTYPE_TEXTURE) return D3DERR_INVALIDCALL;
  return SaveImage(fileName, format, *t->levelImage(0), nullptr);
}

static HRESULT D3DXSaveSurfaceToFileABody(LPCSTR fileName, D3DXIMAGE_FILEFORMAT format, IDirect3DSurface9* surface,
                                      const PALETTEENTRY*, const RECT* rect) {
  using namespace platform::d3d9;
  if (!surface) return D3DERR_INVALIDCALL;
  return SaveImage(fileName, format, static_cast<Surface*>(surface)->image, rect);
}

// Memory running short on the way is a refusal like any other: nothing
// thrown leaves a public call.
template <typename Call>
static HRESULT Guarded(Call call) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT WINAPI D3DXGetImageInfoFromFileInMemory(LPCVOID data, UINT size, D3DXIMAGE_INFO* info) {
  return Guarded([&] { return D3DXGetImageInfoFromFileInMemoryBody(data, size, info); });
}

HRESULT WINAPI D3DXLoadSurfaceFromFileInMemory(IDirect3DSurface9* dest, const PALETTEENTRY* destPalette,
                                               const RECT* destRect, LPCVOID data, UINT size, const RECT* srcRect,
                                               DWORD filter, D3DCOLOR colorKey, D3DXIMAGE_INFO* srcInfo) {
  return Guarded([&] {
    return D3DXLoadSurfaceFromFileInMemoryBody(dest, destPalette, destRect, data, size, srcRect, filter, colorKey,
                                               srcInfo);
  });
}

HRESULT WINAPI D3DXLoadSurfaceFromMemory(IDirect3DSurface9* dest, const PALETTEENTRY* destPalette, const RECT* destRect,
                                         LPCVOID srcMemory, D3DFORMAT srcFormat, UINT srcPitch,
                                         const PALETTEENTRY* srcPalette, const RECT* srcRect, DWORD filter,
                                         D3DCOLOR colorKey) {
  return Guarded([&] {
    return D3DXLoadSurfaceFromMemoryBody(dest, destPalette, destRect, srcMemory, srcFormat, srcPitch, srcPalette,
                                         srcRect, filter, colorKey);
  });
}

HRESULT WINAPI D3DXSaveTextureToFileA(LPCSTR fileName, D3DXIMAGE_FILEFORMAT format, IDirect3DBaseTexture9* texture,
                                      const PALETTEENTRY* palette) {
  return Guarded([&] { return D3DXSaveTextureToFileABody(fileName, format, texture, palette); });
}

HRESULT WINAPI D3DXSaveSurfaceToFileA(LPCSTR fileName, D3DXIMAGE_FILEFORMAT format, IDirect3DSurface9* surface,
                                      const PALETTEENTRY* palette, const RECT* rect) {
  return Guarded([&] { return D3DXSaveSurfaceToFileABody(fileName, format, surface, palette, rect); });
}
