// Pictures past the device's 8,192-texel side through Orvi's texture road
// (reduced to fit) and sheet road (cut into tiles whole): 16384 x 16384,
// 8193 x 8193 and 4097 x 4095 PNGs of one bit per pixel, each loaded once a
// run. Counters: made (1 when the texture or sheet was made), decoded_MB
// (the picture as 32-bit pixels) and peak_heap_MB (the heap's peak above
// where the load began); the aim is a peak a small multiple of decoded_MB.
// The anchor row decodes the same file with libpng alone into 32-bit
// pixels, as its own simplified API does.
#include <benchmark/benchmark.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/heap_peak.h"
#include "orvi/graphics/kinds.h"
#include "orvi/graphics/managers.h"
#include "orvi/graphics/sheet.h"
#include "orvi/graphics/texture.h"
#include "orvi_bench_start.h"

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

}  // namespace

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
