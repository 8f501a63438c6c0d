// Pictures past the device's 8,192-texel side through Orvi's texture road
// (reduced to fit) and sheet road (cut into tiles whole): 16384 x 16384,
// 8193 x 8193 and 4097 x 4095 PNGs of one bit per pixel, each loaded once a
// run. Counters: made (1 when the texture or sheet was made), decoded_MB
// (the picture as 32-bit pixels) and peak_heap_MB (the heap's peak above
// where the load began); the aim is a peak a small multiple of decoded_MB.
// The anchor row decodes the same file with libpng alone into 32-bit
// pixels, as its own simplified API does. And small hostile files whose
// headers state 16384 x 16384 (a BMP, a run-length TGA, an arithmetic JPEG
// cut short, the same closed with an end marker, and a megabyte of PNG
// rows in stored deflate blocks, plain and interlaced) through the sheet
// road: each to be refused (made 0) in a small fraction of a second, with
// a peak far below the stated picture; more such files (a padded PNG,
// JPEGs whose scans hold a few rows or that are padded, a TGA whose runs
// stop short, a progressive JPEG) on the sheet, texture, information and
// load roads. And the information of honest large pictures, which waits
// for their rows.
#include <benchmark/benchmark.h>
#include <png.h>
// libjpeg's header needs size_t and FILE first.
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/heap_peak.h"
#include "orvi/core/memory.h"
#include "orvi/graphics/kinds.h"
#include "orvi/graphics/managers.h"
#include "orvi/graphics/orvi3d.h"
#include "orvi/graphics/sheet.h"
#include "orvi/graphics/texture.h"
#include "orvi_bench_start.h"
#include "platform/d3dx9.h"
#include "tests/support/stated_size_pictures.h"

namespace {

// A grey picture of one bit per pixel: squares of 64 texels, so that every
// texel of the reduction has a neighbourhood to average.
std::string WritePicture(int width, int height) {
  const std::string name = "big_" + std::to_string(width) + "x" + std::to_string(height) + ".png";
  FILE* file = std::fopen(name.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row((width + 7) / 8);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool on = ((x / 64) + (y / 64)) % 2 != 0;
      if (on) row[x / 8] |= static_cast<png_byte>(0x80 >> (x % 8));
      else row[x / 8] &= static_cast<png_byte>(~(0x80 >> (x % 8)));
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
  return name;
}

const std::string& Picture(int width, int height) {
  static std::vector<std::pair<std::pair<int, int>, std::string>> made;
  for (const auto& [size, name] : made)
    if (size == std::pair{width, height}) return name;
  made.push_back({{width, height}, WritePicture(width, height)});
  return made.back().second;
}

void Boot() {
  static bool started = [] {
    static char folder[] = "/tmp/orvi_big_pictures_XXXXXX";
    if (!mkdtemp(folder) || chdir(folder) != 0) std::abort();
    StartOrviHeadless(320, 240, "OrviBigPictureBench");
    OrviSheet::Initialize();
    return true;
  }();
  (void)started;
}

template <typename Load>
void Measure(benchmark::State& state, Load load) {
  Boot();
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const std::string& name = Picture(width, height);
  bool made = false;
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t before = heap::StartPeak();
    made = load(name.c_str());
    peak = std::max(peak, heap::Peak() - before);
  }
  state.counters["made"] = made ? 1 : 0;
  state.counters["decoded_MB"] = 4.0 * width * height / (1024.0 * 1024.0);
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
}

void TextureRoad(benchmark::State& state) {
  Measure(state, [](const char* name) {
    CTexture* t = OrviTexture::GetManager()->CreateFromFile(name, 12, 0);
    if (t) t->Release();
    return t != nullptr;
  });
}

void SheetRoad(benchmark::State& state) {
  Measure(state, [](const char* name) {
    CSheet* s = OrviSheet::GetManager()->CreateFromFile(name, 12, 0);
    if (s) s->Release();
    return s != nullptr;
  });
}

void BareLibpng(benchmark::State& state) {
  Measure(state, [](const char* name) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, name)) return false;
    image.format = PNG_FORMAT_BGRA;
    std::vector<png_uint_32> pixels(static_cast<std::size_t>(image.width) * image.height);
    const bool ok = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
  });
}

using Bytes = std::vector<unsigned char>;

void Le(Bytes& b, std::size_t at, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// A detailed 64 x 48 arithmetic-coded picture whose frame is made to state
// 16384 x 16384, cut to 128 bytes.
Bytes HostileJpeg(bool closed) {
  Bytes file = test_support::EncodeJpeg(
      64, 48, 3, [](jpeg_compress_struct& c) { c.arith_code = TRUE; },
      [](unsigned y, unsigned char* row) {
        for (int i = 0; i < 64 * 3; ++i) row[i] = static_cast<unsigned char>(i * 7 + y * 13);
      });
  for (std::size_t i = 0; i + 8 < file.size(); ++i)
    if (file[i] == 0xFF && file[i + 1] == 0xC9) {  // the frame: height and width, high byte first
      file[i + 5] = 0x40, file[i + 6] = 0, file[i + 7] = 0x40, file[i + 8] = 0;
      break;
    }
  std::size_t scan = 0;
  for (std::size_t i = 0; i + 3 < file.size() && !scan; ++i)
    if (file[i] == 0xFF && file[i + 1] == 0xDA) scan = i + 2 + (file[i + 2] << 8 | file[i + 3]);
  file.resize(std::max<std::size_t>(scan + 16, 128));
  if (closed) file.push_back(0xFF), file.push_back(0xD9);
  return file;
}

// A 1 MB PNG of stored (uncompressed) deflate blocks stating 16384 x 16384
// grey pixels: the blocks hold 64 of its rows (or, interlaced, as many
// bytes of its passes), within any ratio of rows to data.
Bytes HostilePng(bool interlaced) {
  auto be = [](Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (24 - 8 * i)));
  };
  auto chunk = [&](Bytes& png, const char* type, const Bytes& data) {
    be(png, static_cast<std::uint32_t>(data.size()));
    const std::size_t from = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    be(png, static_cast<std::uint32_t>(crc32(0, png.data() + from, static_cast<uInt>(png.size() - from))));
  };
  Bytes header;
  be(header, 16384), be(header, 16384);
  header.insert(header.end(), {8, 0, 0, 0, static_cast<unsigned char>(interlaced ? 1 : 0)});
  const Bytes raw(64 * 16385, 0);
  Bytes z = {0x78, 0x01};
  for (std::size_t at = 0; at < raw.size();) {
    const std::size_t n = std::min<std::size_t>(raw.size() - at, 65535);
    z.push_back(at + n == raw.size() ? 1 : 0);
    z.insert(z.end(), {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                       static_cast<unsigned char>(~n), static_cast<unsigned char>(~n >> 8)});
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  }
  be(z, static_cast<std::uint32_t>(adler32(1, raw.data(), static_cast<uInt>(raw.size()))));
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", {});
  return png;
}

// 6-10: more files stating 16384 x 16384 that hold a sliver of it (the
// shapes the tests use).
Bytes MoreHostile(int which) {
  switch (which) {
    case 6: return stated_size::Png(16384, 16384, stated_size::GreyRows(16384, 64), false, false, 2 << 20);
    case 7: return stated_size::Jpeg(16384, 256, 16384);
    case 8: return stated_size::Jpeg(2048, 16, 16384, false, false, 600 << 10);
    case 9: return stated_size::Tga(16384, 16384, 16384ull * 8192);
    default: return stated_size::Jpeg(16384, 256, 16384, false, true);
  }
}

Bytes HostileFile(int which) {
  if (which >= 6) return MoreHostile(which);
  if (which >= 4) return HostilePng(which == 5);
  if (which == 0) {  // 154-byte BMP of 24 bits
    Bytes b(154, 0);
    b[0] = 'B', b[1] = 'M';
    Le(b, 10, 54, 4), Le(b, 14, 40, 4), Le(b, 18, 16384, 4), Le(b, 22, 16384, 4), Le(b, 26, 1, 2), Le(b, 28, 24, 2);
    return b;
  }
  if (which == 1) {  // 116-byte run-length TGA of 32 bits
    Bytes b(116, 0xFF);
    std::fill(b.begin(), b.begin() + 18, 0);
    b[2] = 10, b[16] = 32;
    Le(b, 12, 16384, 2), Le(b, 14, 16384, 2);
    return b;
  }
  return HostileJpeg(which == 3);
}

void HostileSheet(benchmark::State& state) {
  Boot();
  const Bytes file = HostileFile(static_cast<int>(state.range(0)));
  bool made = false;
  std::size_t peak = 0;
  for (auto _ : state) {
    void* copy = OrviMemory::Alloc(file.size());  // the sheet takes the data and frees it
    std::memcpy(copy, file.data(), file.size());
    const std::size_t before = heap::StartPeak();
    CSheet* sheet = OrviSheet::GetManager()->CreateFromMemory(copy, static_cast<std::uint32_t>(file.size()), 12, 0);
    peak = std::max(peak, heap::Peak() - before);
    made = sheet != nullptr;
    if (sheet) sheet->Release();
  }
  state.counters["made"] = made ? 1 : 0;
  state.counters["file_bytes"] = static_cast<double>(file.size());
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
}

// The same files through the D3DX picture reader alone, onto a small
// surface: what the reader itself makes before it refuses.
void HostileD3DX(benchmark::State& state) {
  Boot();
  const Bytes file = HostileFile(static_cast<int>(state.range(0)));
  IDirect3DSurface9* target = nullptr;
  if (FAILED(Orvi3D::GetDevice()->CreateOffscreenPlainSurface(64, 64, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &target,
                                                               nullptr))) {
    state.SkipWithError("no surface");
    return;
  }
  bool made = false;
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t before = heap::StartPeak();
    made = SUCCEEDED(D3DXLoadSurfaceFromFileInMemory(target, nullptr, nullptr, file.data(),
                                                     static_cast<UINT>(file.size()), nullptr, D3DX_FILTER_NONE, 0,
                                                     nullptr));
    peak = std::max(peak, heap::Peak() - before);
  }
  target->Release();
  state.counters["made"] = made ? 1 : 0;
  state.counters["file_bytes"] = static_cast<double>(file.size());
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
}

// The same files through the information call alone, and through the
// texture road (information, texture, load).
void HostileInfo(benchmark::State& state) {
  Boot();
  const Bytes file = HostileFile(static_cast<int>(state.range(0)));
  bool made = false;
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t before = heap::StartPeak();
    D3DXIMAGE_INFO info{};
    made = SUCCEEDED(D3DXGetImageInfoFromFileInMemory(file.data(), static_cast<UINT>(file.size()), &info));
    peak = std::max(peak, heap::Peak() - before);
  }
  state.counters["made"] = made ? 1 : 0;
  state.counters["file_bytes"] = static_cast<double>(file.size());
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
}

void HostileTexture(benchmark::State& state) {
  Boot();
  const Bytes file = HostileFile(static_cast<int>(state.range(0)));
  bool made = false;
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t before = heap::StartPeak();
    CTexture* t = OrviTexture::GetManager()->CreateFromMemory(file.data(), static_cast<std::uint32_t>(file.size()), 12, 0);
    peak = std::max(peak, heap::Peak() - before);
    made = t != nullptr;
    if (t) t->Release();
  }
  state.counters["made"] = made ? 1 : 0;
  state.counters["file_bytes"] = static_cast<double>(file.size());
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
}

// The information of honest pictures: the 16384 x 16384 PNG (inflated as
// far as its rows) and a JPEG past 64 MB of pixels (its rows decoded), next
// to the load of the same JPEG.
void HonestInfo(benchmark::State& state) {
  Boot();
  Bytes file;
  if (state.range(0) == 0) {
    const std::string& name = Picture(16384, 16384);
    FILE* f = std::fopen(name.c_str(), "rb");
    for (int c; f && (c = std::fgetc(f)) != EOF;) file.push_back(static_cast<unsigned char>(c));
    if (f) std::fclose(f);
  } else {
    file = stated_size::Jpeg(8200, 2100, 2100);
  }
  bool made = false;
  for (auto _ : state) {
    D3DXIMAGE_INFO info{};
    made = SUCCEEDED(D3DXGetImageInfoFromFileInMemory(file.data(), static_cast<UINT>(file.size()), &info));
  }
  state.counters["made"] = made ? 1 : 0;
  state.counters["file_bytes"] = static_cast<double>(file.size());
}

void HonestJpegLoad(benchmark::State& state) {
  Boot();
  const Bytes file = stated_size::Jpeg(8200, 2100, 2100);
  bool made = false;
  for (auto _ : state) {
    CTexture* t = OrviTexture::GetManager()->CreateFromMemory(file.data(), static_cast<std::uint32_t>(file.size()), 12, 0);
    made = t != nullptr;
    if (t) t->Release();
  }
  state.counters["made"] = made ? 1 : 0;
}

}  // namespace

BENCHMARK(HostileD3DX)->DenseRange(2, 10)->Unit(benchmark::kMillisecond);
// 0: BMP, 1: run-length TGA, 2: arithmetic JPEG cut, 3: the same closed with
// an end marker, 4: a PNG of stored blocks, 5: the same interlaced, 6: a PNG
// padded with 2 MB of another chunk, its rows cut, 7: a JPEG whose scan
// holds 256 rows, 8: a JPEG padded with 600 KB of application data, 9: a
// run-length TGA whose runs make half its pixels, 10: a progressive JPEG
// whose scans hold 256 rows.
BENCHMARK(HostileSheet)->DenseRange(0, 10)->Unit(benchmark::kMillisecond);
BENCHMARK(HostileInfo)->DenseRange(0, 10)->Unit(benchmark::kMillisecond);
BENCHMARK(HostileTexture)->DenseRange(0, 10)->Unit(benchmark::kMillisecond);
BENCHMARK(HonestInfo)->DenseRange(0, 1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(HonestJpegLoad)->Iterations(1)->Unit(benchmark::kMillisecond);

#define BIG_SIZES ->Args({16384, 16384})->Args({8193, 8193})->Args({4097, 4095})->Iterations(1)->Unit(benchmark::kSecond)
BENCHMARK(TextureRoad) BIG_SIZES;
BENCHMARK(SheetRoad) BIG_SIZES;
BENCHMARK(BareLibpng) BIG_SIZES;

// The engine's program callbacks: the benchmark starts the pieces it needs
// itself and never runs the application frame.
bool UserInit() { return true; }
void UserMain(int, char**) {}
bool UserMessageProc(unsigned, WPARAM, LPARAM) { return false; }

BENCHMARK_MAIN();
