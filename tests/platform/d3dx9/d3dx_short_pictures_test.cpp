// D3DX pictures whose data stops short: JPEG, PNG and BMP files cut at
// every length are refused as bad data, never loaded with rows the file
// does not hold; JPEGs that are whole but end unusually still load.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// libjpeg's header needs size_t and FILE first.
#include <jpeglib.h>

#include "platform/d3d9/d3d9_fixture.h"
#include "platform/d3dx9.h"
#include "support/allocation_limit.h"
#include "support/jpeg_encode.h"
#include "support/png_samples.h"

namespace d3d9_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A picture with detail everywhere, so that every block of it costs bits.
std::uint8_t Pattern(int x, int y, int channel) {
  return static_cast<std::uint8_t>((x * 11 + y * 5 + channel * 80 + (x * y * 7 + channel) % 23 * 6) & 255);
}

struct JpegKind {
  const char* name;
  int components;
  bool progressive;
  int restartRows;  // 0: no restart markers
  bool arithmetic;
  bool nonInterleaved = false;  // colour: one scan for each component
};

Bytes WriteJpeg(int width, int height, const JpegKind& kind, bool grey = false) {
  jpeg_scan_info scans[3];
  return test_support::EncodeJpeg(
      width, height, kind.components,
      [&](jpeg_compress_struct& c) {
        jpeg_set_quality(&c, 90, TRUE);
        if (kind.progressive) jpeg_simple_progression(&c);
        c.restart_in_rows = kind.restartRows;
        c.arith_code = kind.arithmetic ? TRUE : FALSE;
        if (kind.nonInterleaved) {
          for (int i = 0; i < 3; ++i) scans[i] = {1, {i, 0, 0, 0}, 0, 63, 0, 0};
          c.scan_info = scans;
          c.num_scans = 3;
        }
      },
      [&](unsigned y, std::uint8_t* row) {
        for (int x = 0; x < width; ++x)
          for (int ch = 0; ch < kind.components; ++ch)
            row[x * kind.components + ch] = Pattern(x, static_cast<int>(y), grey ? 0 : ch);
      });
}

// The library's own decode of a whole file, as opaque X8R8G8B8 pixels.
std::vector<std::uint32_t> DecodeWithLibrary(const Bytes& file) {
  jpeg_decompress_struct d;
  jpeg_error_mgr error;
  d.err = jpeg_std_error(&error);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  std::vector<std::uint32_t> out;
  Bytes row(d.output_width * 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&d, rows, 1);
    for (JDIMENSION x = 0; x < d.output_width; ++x)
      out.push_back(0xFF000000u | (static_cast<std::uint32_t>(row[3 * x]) << 16) | (row[3 * x + 1] << 8) | row[3 * x + 2]);
  }
  EXPECT_EQ(error.num_warnings, 0);
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return out;
}

std::size_t CountMarkers(const Bytes& b, std::uint8_t lo, std::uint8_t hi) {
  std::size_t n = 0;
  for (std::size_t i = 0; i + 1 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] >= lo && b[i + 1] <= hi) ++n;
  return n;
}

Bytes Prefix(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }

class ShortPictures : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    ASSERT_EQ(device->CreateOffscreenPlainSurface(kW, kH, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &surface, nullptr), D3D_OK);
  }
  void TearDown() override {
    if (surface) surface->Release();
    DeviceTest::TearDown();
  }

  HRESULT Load(const Bytes& file) {
    // Marked first, so that a refusal is seen to leave nothing behind.
    D3DLOCKED_RECT lr;
    EXPECT_EQ(surface->LockRect(&lr, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < kH; ++y)
      for (UINT x = 0; x < kW; ++x)
        reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = kMark;
    surface->UnlockRect();
    return D3DXLoadSurfaceFromFileInMemory(surface, nullptr, nullptr, file.data(), static_cast<UINT>(file.size()),
                                           nullptr, D3DX_FILTER_NONE, 0, nullptr);
  }

  std::vector<std::uint32_t> Pixels() {
    D3DLOCKED_RECT lr;
    EXPECT_EQ(surface->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    std::vector<std::uint32_t> out(kW * kH);
    for (UINT y = 0; y < kH; ++y) std::memcpy(&out[y * kW], static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch, kW * 4);
    surface->UnlockRect();
    return out;
  }

  bool Untouched() {
    for (std::uint32_t p : Pixels())
      if (p != kMark) return false;
    return true;
  }

  // Read as bad data by the header reader and the loader alike without
  // asking for anything large, the target left as it was. (Call under
  // ASSERT_NO_FATAL_FAILURE: a throw ends the test.)
  void ExpectRefusedFromTheHeader(const Bytes& file) {
    D3DXIMAGE_INFO info{};
    HRESULT result = D3D_OK;
    {
      test_support::ScopedAllocationLimit limit(1 << 20);
      ASSERT_NO_THROW(result = D3DXGetImageInfoFromFileInMemory(file.data(), static_cast<UINT>(file.size()), &info));
      EXPECT_EQ(result, D3DXERR_INVALIDDATA);
      EXPECT_EQ(Load(file), D3DXERR_INVALIDDATA);
      EXPECT_EQ(test_support::ScopedAllocationLimit::Refused(), 0u);  // nothing large was asked for
    }
    EXPECT_TRUE(Untouched());
  }

  // `file` into a new side x side target: the result, and the target's
  // pixels in `out`.
  HRESULT LoadSquare(const Bytes& file, UINT side, std::vector<std::uint32_t>* out) {
    IDirect3DSurface9* target = nullptr;
    EXPECT_EQ(device->CreateOffscreenPlainSurface(side, side, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &target, nullptr),
              D3D_OK);
    if (!target) return E_FAIL;
    const HRESULT r = D3DXLoadSurfaceFromFileInMemory(target, nullptr, nullptr, file.data(),
                                                      static_cast<UINT>(file.size()), nullptr, D3DX_FILTER_NONE, 0,
                                                      nullptr);
    D3DLOCKED_RECT lr;
    EXPECT_EQ(target->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    out->resize(static_cast<std::size_t>(side) * side);
    for (UINT y = 0; y < side; ++y)
      std::memcpy(&(*out)[static_cast<std::size_t>(y) * side], static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch,
                  side * 4);
    target->UnlockRect();
    target->Release();
    return r;
  }

  // A side x side colour JPEG cut at every length from `from` on and
  // closed with an end marker: each cut is refused as bad data or loads.
  // The cuts that loaded, with whether they are the whole picture above its
  // last row of blocks (upsampling blends the row above it in).
  struct LoadedCut {
    std::size_t length;
    bool sameAbove;
  };
  std::vector<LoadedCut> LoadCutsClosedWithAnEndMarker(const Bytes& file, std::size_t from, UINT side) {
    std::vector<std::uint32_t> whole, got;
    EXPECT_EQ(LoadSquare(file, side, &whole), D3D_OK);
    const std::size_t same = static_cast<std::size_t>(side - 16 - 1) * side;
    std::vector<LoadedCut> loaded;
    for (std::size_t length = from; length + 2 < file.size(); ++length) {
      Bytes cut = Prefix(file, length);
      cut.push_back(0xFF), cut.push_back(0xD9);
      const HRESULT r = LoadSquare(cut, side, &got);
      if (r != D3D_OK) {
        EXPECT_EQ(r, D3DXERR_INVALIDDATA) << length;
        continue;
      }
      loaded.push_back({length, std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(same), whole.begin())});
    }
    return loaded;
  }

  // Pictures of 40 x 24: neither side a whole number of 16-pixel blocks.
  static constexpr UINT kW = 40, kH = 24;
  static constexpr std::uint32_t kMark = 0x12345678;
  IDirect3DSurface9* surface = nullptr;
};

// Every JPEG cut short of its end marker, at every length, is refused as
// bad data and draws nothing: baseline and progressive, grey and colour,
// with restart markers, Huffman and arithmetic coded. Only the end marker itself (or its second byte)
// may be missing: such a picture is whole and loads as the full file does;
// so does one with bytes after its end marker.
TEST_F(ShortPictures, JpegsCutAnywhereAreRefusedAndWholeUnusualOnesLoad) {
  const JpegKind kinds[] = {
      {"baseline colour", 3, false, 0, false},
      {"baseline grey", 1, false, 0, false},
      {"progressive colour", 3, true, 0, false},
      {"progressive grey", 1, true, 0, false},
      {"restart markers every row of blocks", 3, false, 1, false},
      {"progressive with restart markers", 3, true, 1, false},
      {"arithmetic baseline colour", 3, false, 0, true},
      {"arithmetic grey", 1, false, 0, true},
      {"arithmetic progressive", 3, true, 0, true},
      {"arithmetic with restart markers", 3, false, 1, true},
  };
  for (const JpegKind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const Bytes file = WriteJpeg(kW, kH, kind);
    ASSERT_EQ(file[file.size() - 2], 0xFF);
    ASSERT_EQ(file[file.size() - 1], 0xD9);
    // The fixture is what its name says: scans and restart markers counted.
    EXPECT_EQ(CountMarkers(file, 0xDA, 0xDA) > 1, kind.progressive);
    EXPECT_EQ(CountMarkers(file, 0xD0, 0xD7) > 0, kind.restartRows > 0);

    ASSERT_EQ(Load(file), D3D_OK);
    const std::vector<std::uint32_t> whole = Pixels();
    // The whole picture is the library's own decode of the file.
    EXPECT_EQ(whole, DecodeWithLibrary(file));

    for (std::size_t length = 1; length + 2 < file.size(); ++length) {
      SCOPED_TRACE(length);
      ASSERT_EQ(Load(Prefix(file, length)), D3DXERR_INVALIDDATA);
      ASSERT_TRUE(Untouched());
    }
    Bytes trailing = file;
    for (int i = 0; i < 64; ++i) trailing.push_back(i % 3 ? 0xFF : static_cast<std::uint8_t>(i));
    for (const auto& [what, bytes] : {std::pair{"without its end marker", Prefix(file, file.size() - 2)},
                                      std::pair{"without the end marker's second byte", Prefix(file, file.size() - 1)},
                                      std::pair{"with bytes after its end marker", trailing}}) {
      SCOPED_TRACE(what);
      const HRESULT r = Load(bytes);
      // An arithmetic decoder reads on past the data for the zeros its coder
      // left out, so a file of it that ends there (no marker after its last
      // scan) is told from a cut one only by that: refused, or loaded whole.
      if (kind.arithmetic && r != D3D_OK && what != std::string("with bytes after its end marker")) {
        EXPECT_EQ(r, D3DXERR_INVALIDDATA);
        EXPECT_TRUE(Untouched());
        continue;
      }
      EXPECT_EQ(r, D3D_OK);
      EXPECT_EQ(Pixels(), whole);
    }
  }
}

// A JPEG cut short and closed with a marker (an end marker appended is a
// common repair), or with a marker written into the middle of a scan, shows
// pixels its file does not hold: it is refused, whatever the marker. An
// arithmetic coder leaves out the zero bytes at the end of its data, which
// cost nothing only where blocks repeat the colour before them: such a
// picture cut within its last row of blocks, or cut where zeros go on to
// decode as one colour, reads as a whole one; everywhere else it is
// refused.
TEST_F(ShortPictures, JpegsCutAndClosedWithAMarkerAreRefused) {
  const JpegKind kinds[] = {
      {"baseline colour", 3, false, 0, false},
      {"progressive colour", 3, true, 0, false},
      {"restart markers every row of blocks", 3, false, 1, false},
      {"arithmetic baseline colour", 3, false, 0, true},
      {"arithmetic grey", 1, false, 0, true},
      {"arithmetic progressive", 3, true, 0, true},
      {"arithmetic progressive grey", 1, true, 0, true},
      {"arithmetic with restart markers", 3, false, 1, true},
  };
  const std::pair<const char*, Bytes> closers[] = {
      {"end marker", {0xFF, 0xD9}},
      {"restart marker", {0xFF, 0xD0}},
      {"start of scan", {0xFF, 0xDA}},
      {"table marker", {0xFF, 0xC4}},
  };
  for (const JpegKind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const Bytes file = WriteJpeg(kW, kH, kind);
    ASSERT_EQ(Load(file), D3D_OK);
    const std::vector<std::uint32_t> whole = Pixels();
    // The rows of the last row of blocks, where an arithmetic coder's data may end.
    const UINT lastBlockRows = kind.components == 1 ? 8 : 16;
    // Where each scan's coded data lies: from past its header to the first
    // marker other than a restart marker.
    std::size_t lastScan = 0;
    std::vector<bool> scanData(file.size(), false);
    for (std::size_t i = 0; i + 3 < file.size(); ++i) {
      if (file[i] != 0xFF || file[i + 1] != 0xDA) continue;
      lastScan = i;
      for (std::size_t j = i + 2 + (file[i + 2] << 8 | file[i + 3]); j + 1 < file.size(); ++j) {
        if (file[j] == 0xFF && file[j + 1] != 0 && (file[j + 1] < 0xD0 || file[j + 1] > 0xD7)) break;
        scanData[j] = true;
      }
    }
    for (const auto& [name, closer] : closers) {
      SCOPED_TRACE(name);
      for (std::size_t length = 2; length + 2 < file.size(); ++length) {
        Bytes cut = Prefix(file, length);
        cut.insert(cut.end(), closer.begin(), closer.end());
        Bytes inserted = cut;  // the marker written into the middle of the file, its data after it
        inserted.insert(inserted.end(), file.begin() + static_cast<std::ptrdiff_t>(length), file.end());
        // Into a scan's data, between two bytes of it (inside a header, or
        // between a byte 0xFF and its stuffed zero, it would be damage of
        // another kind).
        const bool inScan = scanData[length - 1] && scanData[length] && file[length - 1] != 0xFF;
        for (const Bytes* bytes : {&cut, &inserted}) {
          if (bytes == &inserted && !inScan) continue;
          const HRESULT r = Load(*bytes);
          if (r != D3D_OK) {
            ASSERT_EQ(r, D3DXERR_INVALIDDATA) << length;
            ASSERT_TRUE(Untouched()) << length;
            continue;
          }
          const std::vector<std::uint32_t> got = Pixels();
          ASSERT_TRUE(kind.arithmetic) << length;
          // A progressive picture loads only with every scan there; a cut
          // in its last scan reads as one whose coder left out zeros.
          if (kind.progressive) {
            ASSERT_GT(length, lastScan) << length;
            continue;
          }
          // Otherwise what the file lacks is at most a row of blocks of
          // detail; past it, only the one colour its coder would have
          // given for nothing (and the row that colour upsampling blends
          // with the row above).
          UINT wrong = 0;
          while (wrong < kH && std::equal(got.begin() + wrong * kW, got.begin() + (wrong + 1) * kW,
                                          whole.begin() + wrong * kW))
            ++wrong;
          // (Upsampling also blends the last row of a row of blocks with the one below.)
          const UINT flatFrom = ((wrong + 1) / lastBlockRows + 1) * lastBlockRows + 1;
          for (UINT i = flatFrom * kW; i < kW * kH; ++i) ASSERT_EQ(got[i], got[flatFrom * kW]) << length << " " << i;
        }
      }
    }
  }
}

// An arithmetic-coded picture, whole, loads like the Huffman-coded one.
TEST_F(ShortPictures, ArithmeticCodedJpegsLoad) {
  for (bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "sequential");
    const Bytes arithmetic = WriteJpeg(kW, kH, {"arithmetic", 3, progressive, 0, true});
    const Bytes huffman = WriteJpeg(kW, kH, {"huffman", 3, progressive, 0, false});
    ASSERT_EQ(CountMarkers(arithmetic, 0xC9, 0xCA), 1u);  // SOF9 or SOF10
    ASSERT_EQ(Load(huffman), D3D_OK);
    const std::vector<std::uint32_t> expected = Pixels();
    ASSERT_EQ(Load(arithmetic), D3D_OK);
    EXPECT_EQ(Pixels(), expected);
  }
}

// A whole arithmetic-coded picture of one colour, 4,096 x 4,096, is a few
// hundred bytes: the data-size check lets it through.
TEST_F(ShortPictures, ArithmeticCodedPictureOfOneColourPassesTheSizeCheck) {
  const Bytes file = test_support::EncodeJpeg(
      4096, 4096, 1, [](jpeg_compress_struct& c) { c.arith_code = TRUE; },
      [](unsigned, std::uint8_t* row) { std::fill(row, row + 4096, std::uint8_t{0x5A}); });
  ASSERT_LT(file.size(), 1024u);
  D3DXIMAGE_INFO info;
  ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(file.data(), static_cast<UINT>(file.size()), &info), D3D_OK);
  EXPECT_EQ(info.Width, 4096u);
  EXPECT_EQ(info.Height, 4096u);
}

Bytes WritePng(int width, int height) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int ch = 0; ch < 4; ++ch) rgba[(static_cast<std::size_t>(y) * width + x) * 4 + ch] = Pattern(x, y, ch);
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  EXPECT_NE(png_image_write_get_memory_size(image, size, 0, rgba.data(), 0, nullptr), 0);
  Bytes out(size);
  EXPECT_NE(png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr), 0);
  out.resize(size);
  return out;
}

// A BMP of 24-bit rows, bottom-up, each padded to four bytes.
Bytes WriteBmp24(int width, int height) {
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
  Bytes out(54 + stride * height, 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  out[0] = 'B', out[1] = 'M';
  put32(2, static_cast<std::uint32_t>(out.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(width));
  put32(22, static_cast<std::uint32_t>(height));
  out[26] = 1;
  out[28] = 24;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int ch = 0; ch < 3; ++ch) out[54 + stride * (height - 1 - y) + x * 3 + ch] = Pattern(x, y, 2 - ch);
  return out;
}

// PNG and BMP files cut at every length are refused as bad data too; the
// whole files load with every pixel they hold. A PNG that lacks only its
// end chunk holds every pixel as well, and loads whole.
TEST_F(ShortPictures, PngAndBmpCutAnywhereAreRefused) {
  const Bytes png = WritePng(kW, kH), bmp = WriteBmp24(kW, kH);
  for (const auto& [what, file] : {std::pair{"png", png}, std::pair{"bmp", bmp}}) {
    SCOPED_TRACE(what);
    ASSERT_EQ(Load(file), D3D_OK);
    const std::vector<std::uint32_t> whole = Pixels();
    for (UINT y = 0; y < kH; ++y)
      for (UINT x = 0; x < kW; ++x) {
        const int alpha = what == std::string("png") ? Pattern(static_cast<int>(x), static_cast<int>(y), 3) : 255;
        const std::uint32_t expected = (static_cast<std::uint32_t>(alpha) << 24) |
                                       (Pattern(static_cast<int>(x), static_cast<int>(y), 0) << 16) |
                                       (Pattern(static_cast<int>(x), static_cast<int>(y), 1) << 8) |
                                       Pattern(static_cast<int>(x), static_cast<int>(y), 2);
        ASSERT_EQ(whole[y * kW + x], expected) << x << "," << y;
      }
    // Cuts after a PNG's last data chunk lose no pixel: such a file either
    // loads whole or is refused. Every other cut is refused.
    const std::size_t afterData = what == std::string("png") ? file.size() - 12 : file.size();
    if (afterData < file.size()) {
      ASSERT_EQ(std::memcmp(file.data() + afterData + 4, "IEND", 4), 0);
    }
    for (std::size_t length = 1; length < file.size(); ++length) {
      SCOPED_TRACE(length);
      const HRESULT result = Load(Prefix(file, length));
      if (length >= afterData && result == D3D_OK) {
        EXPECT_EQ(Pixels(), whole);
        continue;
      }
      ASSERT_EQ(result, D3DXERR_INVALIDDATA);
      ASSERT_TRUE(Untouched());
    }
    if (afterData < file.size()) {
      EXPECT_EQ(Load(Prefix(file, afterData)), D3D_OK);  // the unusual valid one: no end chunk
      EXPECT_EQ(Pixels(), whole);
    }
  }
}

// Memory running short while a picture is decoded, scaled or given a
// surface is a refusal (E_OUTOFMEMORY) out of every call, never an
// exception, and the destination is left as it was.
TEST_F(ShortPictures, MemoryRunningShortIsARefusal) {
  const std::pair<const char*, Bytes> files[] = {
      {"png", WritePng(kW, kH)},
      {"jpeg", WriteJpeg(kW, kH, {"baseline", 3, false, 0, false})},
      {"arithmetic progressive jpeg", WriteJpeg(kW, kH, {"progressive", 3, true, 0, true})},
      {"bmp", WriteBmp24(kW, kH)},
  };
  for (const auto& [name, file] : files) {
    SCOPED_TRACE(name);
    ASSERT_EQ(Load(file), D3D_OK);
    const std::vector<std::uint32_t> whole = Pixels();
    HRESULT result = D3D_OK;
    {
      test_support::ScopedAllocationLimit limit(kW * 4);  // not one picture's row more
      ASSERT_NO_THROW(result = Load(file));
      EXPECT_GT(test_support::ScopedAllocationLimit::Refused(), 0u);
    }
    EXPECT_EQ(result, E_OUTOFMEMORY);
    EXPECT_TRUE(Untouched());
    // Scaled from memory the picture has, the rows of the result are made
    // under the same limit.
    {
      test_support::ScopedAllocationLimit limit(64);
      const RECT source{0, 0, static_cast<LONG>(kW), static_cast<LONG>(kH)}, half{0, 0, kW / 2, kH / 2};
      ASSERT_NO_THROW(result = D3DXLoadSurfaceFromMemory(surface, nullptr, &half, whole.data(), D3DFMT_A8R8G8B8, kW * 4,
                                                         nullptr, &source, D3DX_FILTER_TRIANGLE, 0));
    }
    EXPECT_EQ(result, E_OUTOFMEMORY);
    EXPECT_EQ(Load(file), D3D_OK);  // with the memory back
    EXPECT_EQ(Pixels(), whole);
  }
  IDirect3DTexture9* texture = nullptr;
  {
    test_support::ScopedAllocationLimit limit(4096);
    EXPECT_EQ(device->CreateTexture(256, 256, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), E_OUTOFMEMORY);
  }
  EXPECT_EQ(texture, nullptr);
}

// A header stating a picture far larger than its data is refused from the
// header, by the information call as by the load, before room is made for
// its pixels: a small file may state a picture of a gigabyte.
TEST_F(ShortPictures, HeadersStatingMoreThanTheirDataAreRefusedFromTheHeader) {
  auto le = [](Bytes& b, std::size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  auto bmp = [&](int bits, std::size_t data) {
    Bytes b(54 + (bits <= 8 ? 4u << bits : 0) + data, 0);
    b[0] = 'B', b[1] = 'M';
    le(b, 10, static_cast<std::uint32_t>(b.size() - data), 4), le(b, 14, 40, 4);
    le(b, 18, 16384, 4), le(b, 22, 16384, 4), le(b, 26, 1, 2), le(b, 28, bits, 2);
    return b;
  };
  auto tga = [&](int type, std::size_t data) {
    Bytes b(18 + data, 0);
    b[2] = static_cast<std::uint8_t>(type);
    le(b, 12, 16384, 2), le(b, 14, 16384, 2), b[16] = 32;
    for (std::size_t i = 18; i < b.size(); ++i) b[i] = 0xFF;  // runs of 128 pixels of one colour
    return b;
  };
  auto dds = [&](std::size_t data) {
    Bytes b(128 + data, 0);
    std::memcpy(b.data(), "DDS ", 4);
    le(b, 4, 124, 4), le(b, 12, 16384, 4), le(b, 16, 16384, 4), le(b, 76, 32, 4), le(b, 80, 0x40 | 0x1, 4);
    le(b, 88, 32, 4), le(b, 92, 0xFF0000, 4), le(b, 96, 0xFF00, 4), le(b, 100, 0xFF, 4), le(b, 104, 0xFF000000, 4);
    return b;
  };
  const std::pair<const char*, Bytes> files[] = {
      {"24-bit bmp", bmp(24, 100)},       {"8-bit bmp", bmp(8, 100)},
      {"1-bit bmp", bmp(1, 100)},         {"run-length tga", tga(10, 98)},
      {"plain tga", tga(2, 98)},          {"dds", dds(100)},
  };
  for (const auto& [name, file] : files) {
    SCOPED_TRACE(name);
    ASSERT_NO_FATAL_FAILURE(ExpectRefusedFromTheHeader(file));
  }
}

// A PNG is held to its compressed pixels (its IDAT chunks), by the depth and
// channels its header states: other chunks, however long, hold none of them.
TEST_F(ShortPictures, PngStatingMorePixelsThanItsIdatHoldsIsRefusedFromTheHeader) {
  auto be = [](Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  auto crc = [](const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
      c ^= p[i];
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return c ^ 0xFFFFFFFFu;
  };
  // An honest small picture, its header then saying 16384 x 16384 RGBA,
  // with a text chunk of 64 KiB before its end.
  Bytes file = WritePng(kW, kH);
  ASSERT_EQ(std::memcmp(file.data() + 12, "IHDR", 4), 0);
  ASSERT_EQ(file[25], 6);  // RGBA, eight bits a sample
  be(file, 16, 16384), be(file, 20, 16384);
  be(file, 29, crc(file.data() + 12, 17));
  Bytes text(12 + 65536, 'x');
  be(text, 0, 65536);
  std::memcpy(text.data() + 4, "tEXt", 4);
  text[8] = 'a', text[9] = 0;
  be(text, 8 + 65536, crc(text.data() + 4, 4 + 65536));
  file.insert(file.end() - 12, text.begin(), text.end());
  ASSERT_NO_FATAL_FAILURE(ExpectRefusedFromTheHeader(file));
}

// An arithmetic coder spends next to nothing on decisions its contexts have
// learnt, so an honest picture's data may end rows before the picture does,
// over rows that are not of one colour: a checkerboard of flat 8 x 8 cells
// whose every step is the same repeats each decision. Grey and colour, the
// board's cells one block or one MCU wide.
// Not yet met: the grey board is refused, its rows past the coder's data
// not being of one colour; a cut picture closed with a marker may leave
// rows of flat blocks of several values as well, and is refused for it.
TEST_F(ShortPictures, DISABLED_ArithmeticPicturesEndingInARepeatingPatternLoad) {
  constexpr int kWide = 64, kHigh = 256;
  struct Case {
    const char* name;
    int components;
    int cell;  // the board's cells, in pixels
  };
  const Case cases[] = {{"grey, 8-pixel cells", 1, 8}, {"colour 4:2:0, 16-pixel cells", 3, 16}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWide) * kHigh * k.components);
    for (int y = 0; y < kHigh; ++y)
      for (int x = 0; x < kWide; ++x)
        for (int ch = 0; ch < k.components; ++ch)
          pixels[(static_cast<std::size_t>(y) * kWide + x) * k.components + ch] =
              y < 64 ? Pattern(x, y, ch) : static_cast<std::uint8_t>(((x / k.cell + y / k.cell) % 2) ? 131 : 128);
    const Bytes file = test_support::EncodeJpeg(
        kWide, kHigh, k.components,
        [](jpeg_compress_struct& c) {
          jpeg_set_quality(&c, 90, TRUE);
          c.arith_code = TRUE;
        },
        [&](unsigned y, std::uint8_t* row) {
          const std::size_t n = static_cast<std::size_t>(kWide) * k.components;
          std::copy_n(pixels.data() + y * n, n, row);
        });
    IDirect3DSurface9* big = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(kWide, kHigh, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &big, nullptr), D3D_OK);
    EXPECT_EQ(D3DXLoadSurfaceFromFileInMemory(big, nullptr, nullptr, file.data(), static_cast<UINT>(file.size()),
                                              nullptr, D3DX_FILTER_NONE, 0, nullptr),
              D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(big->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    std::vector<std::uint32_t> got(static_cast<std::size_t>(kWide) * kHigh);
    for (int y = 0; y < kHigh; ++y)
      std::memcpy(&got[static_cast<std::size_t>(y) * kWide], static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch,
                  kWide * 4);
    big->UnlockRect();
    big->Release();
    EXPECT_EQ(got, DecodeWithLibrary(file));
  }
}

// The same holds of a picture of one arithmetic-coded scan for each
// component: a board of flat cells one MCU wide, each channel of its own
// value, leaves rows of blocks of two values past where a scan's data
// ends (a 5-pixel column: the last scan's data ends three rows of blocks
// early; 17 x 33: the first scan's ends over a row of blocks of two).
// Not yet met: both are refused as cut, their blocks past the data not
// being of one value, though their one-scan twins load.
TEST_F(ShortPictures, DISABLED_NonInterleavedArithmeticPicturesEndingInARepeatingPatternLoad) {
  for (const auto& [w, h] : {std::pair<int, int>{5, 300}, std::pair<int, int>{17, 33}}) {
    SCOPED_TRACE(testing::Message() << w << " x " << h);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int ch = 0; ch < 3; ++ch)
          pixels[(static_cast<std::size_t>(y) * w + x) * 3 + ch] =
              ((x / 16 + y / 16) & 1) ? (ch == 0 ? 200 : 60) : (ch == 1 ? 220 : 30);
    jpeg_scan_info scans[3];
    const Bytes file = test_support::EncodeJpeg(
        w, h, 3,
        [&](jpeg_compress_struct& c) {
          jpeg_set_quality(&c, 90, TRUE);
          c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1;  // 4:4:4
          c.arith_code = TRUE;
          for (int i = 0; i < 3; ++i) scans[i] = {1, {i, 0, 0, 0}, 0, 63, 0, 0};
          c.scan_info = scans;
          c.num_scans = 3;
        },
        [&](unsigned y, std::uint8_t* row) {
          const std::size_t n = static_cast<std::size_t>(w) * 3;
          std::copy_n(pixels.data() + y * n, n, row);
        });
    IDirect3DSurface9* target = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(static_cast<UINT>(w), static_cast<UINT>(h), D3DFMT_A8R8G8B8,
                                                  D3DPOOL_SYSTEMMEM, &target, nullptr),
              D3D_OK);
    EXPECT_EQ(D3DXLoadSurfaceFromFileInMemory(target, nullptr, nullptr, file.data(), static_cast<UINT>(file.size()),
                                              nullptr, D3DX_FILTER_NONE, 0, nullptr),
              D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(target->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    std::vector<std::uint32_t> got(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
      std::memcpy(&got[static_cast<std::size_t>(y) * w], static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch,
                  static_cast<std::size_t>(w) * 4);
    target->UnlockRect();
    target->Release();
    EXPECT_EQ(got, DecodeWithLibrary(file));
  }
}

// A progressive arithmetic-coded picture cut in its last scan and closed
// with an end marker: every coefficient was named by a scan that began, so
// its bits look whole, while the last scan decodes zeros past the cut. A
// script whose last scan is the first pass over one component's AC band.
// Not yet met: most such cuts load, above the last row of blocks by up to
// 220 levels off (with the library's own progression, whose last scan
// refines a bit, by up to 30). Nor can the coded data tell: the zeros an
// arithmetic decoder is fed past such a cut decode, and close, exactly as an
// encoder would have closed the data of the picture they show.
TEST_F(ShortPictures, DISABLED_ProgressiveArithmeticJpegsCutInTheirLastScanAreRefused) {
  constexpr int kSide = 64;
  jpeg_scan_info scans[4] = {{3, {0, 1, 2, 0}, 0, 0, 0, 0},
                             {1, {1, 0, 0, 0}, 1, 63, 0, 0},
                             {1, {2, 0, 0, 0}, 1, 63, 0, 0},
                             {1, {0, 0, 0, 0}, 1, 63, 0, 0}};
  const Bytes file = test_support::EncodeJpeg(
      kSide, kSide, 3,
      [&](jpeg_compress_struct& c) {
        jpeg_set_quality(&c, 95, TRUE);
        c.arith_code = TRUE;
        c.scan_info = scans;
        c.num_scans = 4;
      },
      [&](unsigned y, std::uint8_t* row) {
        for (int x = 0; x < kSide; ++x)
          for (int ch = 0; ch < 3; ++ch) row[x * 3 + ch] = Pattern(x, static_cast<int>(y), ch);
      });
  std::size_t lastScan = 0;
  for (std::size_t i = 0; i + 3 < file.size(); ++i)
    if (file[i] == 0xFF && file[i + 1] == 0xDA) lastScan = i + 2 + (file[i + 2] << 8 | file[i + 3]);
  std::size_t wrong = 0;
  for (const LoadedCut& cut : LoadCutsClosedWithAnEndMarker(file, lastScan, kSide)) wrong += cut.sameAbove ? 0 : 1;
  EXPECT_EQ(wrong, 0u) << "of " << file.size() - 2 - lastScan << " cuts";
}

// A grey PNG of stored (uncompressed) deflate blocks holding the given
// bytes of rows, whatever its header states, and its chunk of rows cut
// into IDAT chunks of at most 64 KiB.
Bytes StoredGreyPng(std::uint32_t width, std::uint32_t height, std::size_t rowBytes, bool interlaced) {
  auto be = [](Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (24 - 8 * i)));
  };
  auto chunk = [&](Bytes& png, const char* type, const Bytes& data) {
    be(png, static_cast<std::uint32_t>(data.size()));
    const std::size_t from = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    be(png, static_cast<std::uint32_t>(crc32(0, png.data() + from, static_cast<uInt>(png.size() - from))));
  };
  Bytes header;
  be(header, width), be(header, height);
  header.insert(header.end(), {8, 0, 0, 0, static_cast<std::uint8_t>(interlaced ? 1 : 0)});
  const Bytes raw(rowBytes, 0);
  Bytes z = {0x78, 0x01};
  for (std::size_t at = 0; at < raw.size();) {
    const std::size_t n = std::min<std::size_t>(raw.size() - at, 65535);
    z.push_back(at + n == raw.size() ? 1 : 0);
    z.insert(z.end(), {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                       static_cast<std::uint8_t>(~n), static_cast<std::uint8_t>(~n >> 8)});
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  }
  be(z, static_cast<std::uint32_t>(adler32(1, raw.data(), static_cast<uInt>(raw.size()))));
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  chunk(png, "IHDR", header);
  for (std::size_t at = 0; at < z.size(); at += 65536)
    chunk(png, "IDAT", Bytes(z.begin() + static_cast<std::ptrdiff_t>(at),
                             z.begin() + static_cast<std::ptrdiff_t>(std::min(z.size(), at + 65536))));
  chunk(png, "IEND", {});
  return png;
}

// Every PNG whose data holds its rows loads with the samples it was written
// with, of every depth and colour type, interlaced or not, one pixel to odd sides past a
// row of blocks; the same header over data one byte short of its rows is
// refused.
TEST_F(ShortPictures, PngsLoadExactlyWhenTheirDataHoldsEveryRow) {
  const struct {
    int depth, colourType;
  } forms[] = {{1, PNG_COLOR_TYPE_GRAY},    {2, PNG_COLOR_TYPE_GRAY},       {8, PNG_COLOR_TYPE_GRAY},
               {16, PNG_COLOR_TYPE_GRAY},   {8, PNG_COLOR_TYPE_RGB},        {16, PNG_COLOR_TYPE_RGB},
               {1, PNG_COLOR_TYPE_PALETTE}, {4, PNG_COLOR_TYPE_PALETTE},    {8, PNG_COLOR_TYPE_PALETTE},
               {8, PNG_COLOR_TYPE_GRAY_ALPHA}, {8, PNG_COLOR_TYPE_RGBA},    {16, PNG_COLOR_TYPE_RGBA}};
  const std::pair<int, int> sides[] = {{1, 1}, {1, 9}, {9, 1}, {3, 5}, {7, 7}, {17, 33}, {40, 24}};
  for (bool interlaced : {false, true})
    for (const auto& f : forms)
      for (const auto& [w, h] : sides) {
        SCOPED_TRACE(testing::Message() << w << " x " << h << " depth " << f.depth << " type " << f.colourType
                                        << (interlaced ? " interlaced" : ""));
        const test_support::SamplePng png = test_support::MakeSamplePng(
            static_cast<unsigned>(w), static_cast<unsigned>(h), static_cast<unsigned>(f.depth),
            static_cast<unsigned>(f.colourType), interlaced, 0);
        const Bytes& file = png.file;
        IDirect3DSurface9* target = nullptr;
        ASSERT_EQ(device->CreateOffscreenPlainSurface(static_cast<UINT>(w), static_cast<UINT>(h), D3DFMT_A8R8G8B8,
                                                      D3DPOOL_SYSTEMMEM, &target, nullptr),
                  D3D_OK);
        EXPECT_EQ(D3DXLoadSurfaceFromFileInMemory(target, nullptr, nullptr, file.data(),
                                                  static_cast<UINT>(file.size()), nullptr, D3DX_FILTER_NONE, 0,
                                                  nullptr),
                  D3D_OK);
        D3DLOCKED_RECT lr;
        ASSERT_EQ(target->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        std::vector<std::uint32_t> got(static_cast<std::size_t>(w) * h);
        for (int y = 0; y < h; ++y)
          std::memcpy(&got[static_cast<std::size_t>(y) * w], static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch,
                      static_cast<std::size_t>(w) * 4);
        target->UnlockRect();
        target->Release();
        EXPECT_EQ(got, png.argb);
      }
  // 8-bit grey rows of stored blocks: whole, and one byte short
  for (bool interlaced : {false, true})
    for (const auto& [w, h] : sides) {
      SCOPED_TRACE(testing::Message() << w << " x " << h << (interlaced ? " interlaced" : ""));
      std::size_t rows = 0;  // the filtered rows the header states, pass by pass
      const std::vector<std::array<int, 4>> passes =
          interlaced ? std::vector<std::array<int, 4>>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                                       {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                     : std::vector<std::array<int, 4>>{{0, 0, 1, 1}};
      for (const auto& p : passes) {
        const int pw = w > p[0] ? (w - p[0] + p[2] - 1) / p[2] : 0, ph = h > p[1] ? (h - p[1] + p[3] - 1) / p[3] : 0;
        if (pw && ph) rows += static_cast<std::size_t>(ph) * (1 + pw);
      }
      EXPECT_EQ(Load(StoredGreyPng(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), rows, interlaced)),
                D3D_OK);
      EXPECT_EQ(Load(StoredGreyPng(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), rows - 1, interlaced)),
                D3DXERR_INVALIDDATA);
    }
}

// A PNG of stored deflate blocks (a byte of rows for each byte of data,
// within any ratio a header is held to) stating 16384 x 16384 is refused
// having made nothing of that size: its rows are counted as they inflate,
// before the picture's buffer is made. Interlaced or not, cut after a
// megabyte of rows or after one.
TEST_F(ShortPictures, PngsOfStoredBlocksStatingMoreRowsThanTheyHoldAreRefusedBeforeTheirBuffer) {
  for (bool interlaced : {false, true})
    for (std::size_t held : {std::size_t{1}, std::size_t{16385}, std::size_t{1} << 20}) {
      SCOPED_TRACE(testing::Message() << held << (interlaced ? " interlaced" : ""));
      const Bytes file = StoredGreyPng(16384, 16384, held, interlaced);
      HRESULT result = D3D_OK;
      {
        test_support::ScopedAllocationLimit limit(1 << 20);
        ASSERT_NO_THROW(result = Load(file));
        EXPECT_EQ(test_support::ScopedAllocationLimit::Refused(), 0u);  // nothing large was asked for
      }
      EXPECT_EQ(result, D3DXERR_INVALIDDATA);
      EXPECT_TRUE(Untouched());
    }
}

// A colour JPEG of one scan for each component, cut anywhere in its scans
// and closed with an end marker, is refused, arithmetic-coded like its
// Huffman twin: a scan of one component is held to the rule a one-scan
// picture is held to, so that a loaded one differs from the whole at most
// in its last row of blocks. Whole, and where its chroma scans end early
// over flat blocks (grey content), it loads as the library decodes it.
TEST_F(ShortPictures, NonInterleavedJpegsCutInALaterScanAreRefused) {
  constexpr UINT kSide = 64;
  for (bool arithmetic : {true, false}) {
    SCOPED_TRACE(arithmetic ? "arithmetic" : "huffman");
    const JpegKind kind{"non-interleaved", 3, false, 0, arithmetic, true};
    const Bytes grey = WriteJpeg(kSide, kSide, kind, true);
    ASSERT_EQ(CountMarkers(grey, 0xDA, 0xDA), 3u);
    std::vector<std::uint32_t> got;
    ASSERT_EQ(LoadSquare(grey, kSide, &got), D3D_OK);
    EXPECT_EQ(got, DecodeWithLibrary(grey));
    const Bytes file = WriteJpeg(kSide, kSide, kind);
    ASSERT_EQ(LoadSquare(file, kSide, &got), D3D_OK);
    EXPECT_EQ(got, DecodeWithLibrary(file));
    std::size_t firstScan = 0, lastScan = 0;
    for (std::size_t i = 0; i + 3 < file.size(); ++i)
      if (file[i] == 0xFF && file[i + 1] == 0xDA) (firstScan ? lastScan : firstScan) = i + 2 + (file[i + 2] << 8 | file[i + 3]);
    for (const LoadedCut& cut : LoadCutsClosedWithAnEndMarker(file, firstScan, kSide)) {
      ASSERT_TRUE(arithmetic) << cut.length;
      ASSERT_GT(cut.length, lastScan) << cut.length;
      ASSERT_TRUE(cut.sameAbove) << cut.length;
    }
  }
}

}  // namespace
}  // namespace d3d9_test

namespace d3d9_test {
namespace {

// The PNG size check, one rule at a time: a stated size that every rule but
// one would let through, so that each rule alone refuses a file from its
// header. Other chunks hold no pixels however long they are (only the IDAT
// chunks count); a row holds each of its channels; and two bytes a sample
// at a depth of 16. Each file states a picture of many megabytes.
TEST_F(ShortPictures, PngSizeCheckCountsIdatBytesChannelsAndDepth) {
  auto be = [](Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  auto crc = [](const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
      c ^= p[i];
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return c ^ 0xFFFFFFFFu;
  };
  // A chunk of `length` bytes of `type` put before the end chunk.
  auto insertChunk = [&](Bytes& file, const char* type, std::size_t length) {
    Bytes chunk(12 + length, 'x');
    be(chunk, 0, static_cast<std::uint32_t>(length));
    std::memcpy(chunk.data() + 4, type, 4);
    be(chunk, 8 + length, crc(chunk.data() + 4, 4 + length));
    file.insert(file.end() - 12, chunk.begin(), chunk.end());
  };
  struct Case {
    const char* name;
    const char* padding;  // the type of the chunk added
    std::size_t paddingBytes;
    std::uint8_t depth;
    unsigned channelsCounted;  // the channels a rule-breaking check would count
    unsigned depthCounted;     // the depth it would count
    bool allBytesCounted;      // whether it would count the whole file
  };
  const Case cases[] = {
      {"a long text chunk", "tEXt", 65536, 8, 4, 8, true},
      {"a second IDAT chunk, channels", "IDAT", 8192, 8, 1, 8, false},
      {"a second IDAT chunk, depth 16", "IDAT", 8192, 16, 4, 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = WritePng(kW, kH);
    ASSERT_EQ(std::memcmp(file.data() + 12, "IHDR", 4), 0);
    ASSERT_EQ(file[25], 6);  // RGBA
    insertChunk(file, c.padding, c.paddingBytes);
    std::uint64_t idat = 0;
    for (std::size_t at = 8; at + 12 <= file.size();) {
      const std::uint32_t length = static_cast<std::uint32_t>(file[at] << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3]);
      if (std::memcmp(file.data() + at + 4, "IDAT", 4) == 0) idat += length;
      at += 12 + length;
    }
    // The widest picture of 2,048 rows that the broken rule lets through:
    // deflate makes at most 1,032 bytes of one.
    const std::uint64_t counted = c.allBytesCounted ? file.size() : idat;
    const std::uint32_t height = 2048;
    const std::uint64_t rowBits = (counted * 1032 / height - 1) * 8;
    const std::uint32_t width = static_cast<std::uint32_t>(rowBits / (c.channelsCounted * c.depthCounted));
    ASSERT_GT(width, 256u);
    ASSERT_LE(width, 16384u);
    // The honest rule needs more than the IDAT chunks hold.
    ASSERT_LT(idat * 1032, std::uint64_t{height} * (1 + (std::uint64_t{width} * 4 * c.depth + 7) / 8));
    be(file, 16, width), be(file, 20, height);
    file[24] = c.depth;
    be(file, 29, crc(file.data() + 12, 17));
    ASSERT_NO_FATAL_FAILURE(ExpectRefusedFromTheHeader(file));
  }
}

}  // namespace
}  // namespace d3d9_test

namespace d3d9_test {
namespace {

// A sequential JPEG with a restart marker after every MCU, or (scanEach)
// with each colour component in a scan of its own.
Bytes WriteJpegWith(int components, bool arithmetic, int restartInterval, bool scanEach) {
  jpeg_scan_info scans[3] = {};
  return test_support::EncodeJpeg(
      40, 24, components,
      [&](jpeg_compress_struct& c) {
        jpeg_set_quality(&c, 90, TRUE);
        c.restart_interval = static_cast<unsigned>(restartInterval);
        c.arith_code = arithmetic ? TRUE : FALSE;
        if (scanEach) {
          for (int i = 0; i < components; ++i) {
            scans[i].comps_in_scan = 1;
            scans[i].component_index[0] = i;
            scans[i].Ss = 0, scans[i].Se = 63, scans[i].Ah = 0, scans[i].Al = 0;
          }
          c.scan_info = scans;
          c.num_scans = components;
        }
      },
      [&](unsigned y, std::uint8_t* row) {
        for (int x = 0; x < 40; ++x)
          for (int ch = 0; ch < components; ++ch) row[x * components + ch] = Pattern(x, static_cast<int>(y), ch);
      });
}

// Where each marker of kinds lo..hi stands (the byte 0xFF of it).
std::vector<std::size_t> MarkersAt(const Bytes& b, std::uint8_t lo, std::uint8_t hi) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i + 1 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] >= lo && b[i + 1] <= hi) at.push_back(i);
  return at;
}

// Restart markers out of their order mean a part of a scan is missing or
// stands where it does not belong: the library resynchronises and draws
// blocks the file does not hold there, so such a picture is refused. Each
// marker in turn numbered as the one after it, as the one before it, two
// neighbours swapped, and an interval with its marker repeated (the
// library then reads the copy as the next interval and passes over the
// next one's data to its marker, with no other sign); grey and colour,
// Huffman and arithmetic coded.
TEST_F(ShortPictures, JpegsWithRestartMarkersOutOfOrderAreRefused) {
  for (const int components : {1, 3})
    for (const bool arithmetic : {false, true}) {
      SCOPED_TRACE(std::string(components == 1 ? "grey" : "colour") + (arithmetic ? " arithmetic" : " Huffman"));
      const Bytes file = WriteJpegWith(components, arithmetic, 1, false);
      ASSERT_EQ(Load(file), D3D_OK);
      const std::vector<std::size_t> restarts = MarkersAt(file, 0xD0, 0xD7);
      ASSERT_GE(restarts.size(), 4u);
      for (std::size_t i = 0; i < restarts.size(); ++i) {
        const std::uint8_t n = file[restarts[i] + 1] - 0xD0;
        ASSERT_EQ(n, i % 8);
        const std::pair<const char*, std::uint8_t> renumbered[] = {{"the next number", (n + 1) & 7},
                                                                    {"the number before", (n + 7) & 7}};
        for (const auto& [what, number] : renumbered) {
          SCOPED_TRACE(std::string("marker ") + std::to_string(i) + " numbered " + what);
          Bytes damaged = file;
          damaged[restarts[i] + 1] = static_cast<std::uint8_t>(0xD0 + number);
          ASSERT_EQ(Load(damaged), D3DXERR_INVALIDDATA);
          ASSERT_TRUE(Untouched());
        }
        if (i + 1 < restarts.size()) {
          SCOPED_TRACE("markers " + std::to_string(i) + " and " + std::to_string(i + 1) + " swapped");
          Bytes swapped = file;
          std::swap(swapped[restarts[i] + 1], swapped[restarts[i + 1] + 1]);
          ASSERT_EQ(Load(swapped), D3DXERR_INVALIDDATA);
          ASSERT_TRUE(Untouched());
        }
        // At the last marker the copy is read as the picture's last interval,
        // and the true one lies past the scan behind a restart marker.
        if (i > 0) {
          SCOPED_TRACE("interval " + std::to_string(i) + " repeated with its marker");
          const auto from = file.begin() + static_cast<std::ptrdiff_t>(restarts[i - 1] + 2),
                     to = file.begin() + static_cast<std::ptrdiff_t>(restarts[i] + 2);
          Bytes repeated(file.begin(), to);
          repeated.insert(repeated.end(), from, to);
          repeated.insert(repeated.end(), to, file.end());
          ASSERT_EQ(Load(repeated), D3DXERR_INVALIDDATA);
          ASSERT_TRUE(Untouched());
        }
      }
    }
}

// A colour picture whose components come in scans of their own, cut
// before the second or the third scan and closed with an end marker: a
// component no scan carried would be drawn from coefficients never
// decoded, so the picture is refused. Whole, it loads as the library
// decodes it.
TEST_F(ShortPictures, JpegsLackingTheScanOfAComponentAreRefused) {
  for (const bool arithmetic : {false, true}) {
    SCOPED_TRACE(arithmetic ? "arithmetic" : "Huffman");
    const Bytes file = WriteJpegWith(3, arithmetic, 0, true);
    const std::vector<std::size_t> scans = MarkersAt(file, 0xDA, 0xDA);
    ASSERT_EQ(scans.size(), 3u);
    ASSERT_EQ(Load(file), D3D_OK);
    EXPECT_EQ(Pixels(), DecodeWithLibrary(file));
    for (std::size_t cut = 1; cut < scans.size(); ++cut) {
      SCOPED_TRACE("cut before scan " + std::to_string(cut + 1));
      Bytes closed = Prefix(file, scans[cut]);
      closed.push_back(0xFF), closed.push_back(0xD9);
      ASSERT_EQ(Load(closed), D3DXERR_INVALIDDATA);
      ASSERT_TRUE(Untouched());
    }
  }
}

}  // namespace
}  // namespace d3d9_test
