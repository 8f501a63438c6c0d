// Picture loading and pixel conversion: a 1024x1024 PNG and JPEG decoded
// through the engine's loaders next to the bare library decode of the same
// data, and a 640x480 32-bit image converted to 5-6-5 and back. And files
// whose headers state pictures of 48 MB or more that their data cannot
// hold, through the engine's loaders: each to be refused (made 0) in a small
// fraction of a second with a heap peak far below the stated picture.
#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "bench/heap_peak.h"
#include "tarvo/core/data_stream.h"
#include "tarvo/core/geometry.h"
#include "tarvo/image/picture_loader.h"
#include "tarvo/image/pixel_convert.h"
#include "tests/support/stated_size_pictures.h"

namespace {

using Bytes = std::vector<unsigned char>;
constexpr int kSide = 1024;

// A picture with smooth areas and some texture, like a game's artwork.
Bytes MakeRgb(int width, int height) {
  Bytes rgb(static_cast<size_t>(width) * height * 3);
  unsigned seed = 12345;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      seed = seed * 1103515245 + 12345;
      unsigned char* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = static_cast<unsigned char>(x / 4 + ((seed >> 16) & 7));
      p[1] = static_cast<unsigned char>(y / 4);
      p[2] = static_cast<unsigned char>(((x ^ y) & 64) ? 200 : 40);
    }
  return rgb;
}

void PngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void PngFlush(png_structp) {}

const Bytes& PngFile() {
  static const Bytes file = [] {
    Bytes rgb = MakeRgb(kSide, kSide), out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, PngWrite, PngFlush);
    png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < kSide; ++y) png_write_row(png, &rgb[static_cast<size_t>(y) * kSide * 3]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
  }();
  return file;
}

const Bytes& JpegFile() {
  static const Bytes file = [] {
    const Bytes rgb = MakeRgb(kSide, kSide);
    return test_support::EncodeJpeg(
        kSide, kSide, 3, [](jpeg_compress_struct& c) { jpeg_set_quality(&c, 90, TRUE); },
        [&](unsigned y, std::uint8_t* row) { std::memcpy(row, &rgb[static_cast<size_t>(y) * kSide * 3], kSide * 3); });
  }();
  return file;
}

void Report(benchmark::State& state, size_t encodedBytes, double pixels) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * encodedBytes));
  state.counters["Mpixel"] = benchmark::Counter(pixels * state.iterations() / 1e6,
                                                  benchmark::Counter::kIsRate);
}

void BM_PngThroughLoaders(benchmark::State& state) {
  const Bytes& file = PngFile();
  for (auto _ : state) {
    BasicImage image{};
    if (LoadPictureToBasicImage(nullptr, file.data(), static_cast<int>(file.size()), 1, &image, 0) != 0)
      state.SkipWithError("load failed");
    benchmark::DoNotOptimize(image.pixels);
    FreeBasicImage(&image);
  }
  Report(state, file.size(), double(kSide) * kSide);
}

struct MemoryReader {
  const Bytes* data;
  size_t at;
};
void PngMemoryRead(png_structp png, png_bytep out, png_size_t length) {
  auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (r->at + length > r->data->size()) png_error(png, "short");
  std::memcpy(out, r->data->data() + r->at, length);
  r->at += length;
}

void BM_PngBareLibrary(benchmark::State& state) {
  const Bytes& file = PngFile();
  Bytes pixels(static_cast<size_t>(kSide) * kSide * 3);
  std::vector<png_bytep> rows(kSide);
  for (int y = 0; y < kSide; ++y) rows[y] = &pixels[static_cast<size_t>(y) * kSide * 3];
  for (auto _ : state) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    MemoryReader reader{&file, 0};
    png_set_read_fn(png, &reader, PngMemoryRead);
    png_read_info(png, info);
    png_set_bgr(png);
    png_read_update_info(png, info);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(pixels.data());
  }
  Report(state, file.size(), double(kSide) * kSide);
}

void BM_JpegThroughLoaders(benchmark::State& state) {
  const Bytes& file = JpegFile();
  for (auto _ : state) {
    BasicImage image{};
    if (LoadPictureToBasicImage(nullptr, file.data(), static_cast<int>(file.size()), 1, &image, 0) != 0)
      state.SkipWithError("load failed");
    benchmark::DoNotOptimize(image.pixels);
    FreeBasicImage(&image);
  }
  Report(state, file.size(), double(kSide) * kSide);
}

void BM_JpegBareLibrary(benchmark::State& state) {
  const Bytes& file = JpegFile();
  Bytes pixels(static_cast<size_t>(kSide) * kSide * 3);
  for (auto _ : state) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), file.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = &pixels[static_cast<size_t>(cinfo.output_scanline) * kSide * 3];
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(pixels.data());
  }
  Report(state, file.size(), double(kSide) * kSide);
}

void BM_Convert32To565AndBack(benchmark::State& state) {
  constexpr int w = 640, h = 480;
  ColorFormat xrgb{}, rgb565{};
  InitColorFormatXRGB8(&xrgb);
  InitColorFormatFromMasks(&rgb565, 16, 0xF800, 0x7E0, 0x1F, 0);
  std::vector<std::uint32_t> src(w * h), back(w * h);
  std::vector<std::uint16_t> mid(w * h);
  for (int i = 0; i < w * h; ++i) src[i] = static_cast<std::uint32_t>(i * 2654435761u);
  IntRect rect{0, 0, w, h};
  for (auto _ : state) {
    ConvertPixelRect(mid.data(), w * 2, &rgb565, src.data(), w * 4, &xrgb, nullptr, 0, nullptr, 0,
                     0, &rect, 0, 0, 0, 0, 0, 0, 0, 0);
    ConvertPixelRect(back.data(), w * 4, &xrgb, mid.data(), w * 2, &rgb565, nullptr, 0, nullptr, 0,
                     0, &rect, 0, 0, 0, 0, 0, 0, 0, 0);
    benchmark::DoNotOptimize(back.data());
  }
  // Bytes of the 32-bit image per round trip; pixels converted twice.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * w * h * 4);
  state.counters["Mpixel"] =
      benchmark::Counter(2.0 * w * h * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

}  // namespace

// 0: a PNG of stored blocks holding a row of 16384 x 4096, 1: a PNG padded
// with 2 MB of another chunk, its rows cut, 2: a JPEG whose scan holds 128
// of 8192 rows, 3: the same arithmetic-coded, 4: a JPEG padded with 600 KB
// of application data, 5: a run-length TGA whose runs make half of 8192 x
// 8192, 6: a run-length BMP whose runs stop after 16 of 8192 rows, 7: a
// progressive JPEG whose scans hold 128 of 8192 rows.
stated_size::Bytes StatedSizeFile(int which) {
  switch (which) {
    case 0: return stated_size::Png(16384, 4096, stated_size::Bytes(16385, 0), true);
    case 1: return stated_size::Png(16384, 4096, stated_size::GreyRows(16384, 64), false, false, 2 << 20);
    case 2: return stated_size::Jpeg(8192, 128, 8192);
    case 3: return stated_size::Jpeg(8192, 128, 8192, true);
    case 4: return stated_size::Jpeg(2048, 16, 8192, false, false, 600 << 10);
    case 5: return stated_size::Tga(8192, 8192, 8192ull * 4096);
    case 6: return stated_size::BmpRle8(8192, 8192, 16);
    default: return stated_size::Jpeg(8192, 128, 8192, false, true);
  }
}

void BM_StatedSizeThroughLoaders(benchmark::State& state) {
  const stated_size::Bytes file = StatedSizeFile(static_cast<int>(state.range(0)));
  bool made = false;
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t before = heap::StartPeak();
    BasicImage image{};
    made = LoadPictureToBasicImage(nullptr, file.data(), static_cast<int>(file.size()), 1, &image, 0) == 0;
    FreeBasicImage(&image);
    peak = std::max(peak, heap::Peak() - before);
  }
  state.counters["made"] = made ? 1 : 0;
  state.counters["file_bytes"] = static_cast<double>(file.size());
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
}

BENCHMARK(BM_StatedSizeThroughLoaders)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngThroughLoaders)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngBareLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegThroughLoaders)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegBareLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert32To565AndBack)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
