// The software blit and fill kernels in pixels per second, for every
// destination format and blend mode, on 64x64 sprites and on a 640x480
// screen; beside them pixman's corresponding operations (in its fast-path
// formats, with pre-multiplied sources) and memcpy of the same bytes, for
// comparison. At the end a table sets each kernel operation beside its
// pixman counterpart measured in the same run, with the ratio.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/rate_keeper.h"
#include "tarvo/image/memimg.h"
#include "tarvo/image/memimg_tables.h"
#include "tarvo/softrender/blit.h"
#include "tarvo/softrender/kernel_state.h"

namespace {

// Every destination is a full 640 x 480 screen. A size of 0 means the operation covers the whole
// screen from (0,0). Any other size means a size x size patch at (100,100), which stays inside the
// screen for the 64 used here (100 + 64 = 164).
constexpr int kScreenW = 640, kScreenH = 480;

// Owns one MEMIMG filled from a seeded Mersenne Twister, so every run and kind sees the same
// pixels for the same seed. With alpha set, it is shaped as a sprite.
struct Surface {
  MEMIMG m{};
  // runs: with the run table a picture written through the image loader has.
  Surface(int kind, int w, int h, int alpha, uint32_t seed, bool runs = false) {
    SetupMemImg(&m, w, h, -1, 0, kind, 0, alpha, runs ? 1 : 0, nullptr);
    std::mt19937 rng(seed);
    // Each pixel takes its first bpp bytes from a 32-bit random word, so one loop serves both the
    // 16-bit and the 32-bit kind.
    const int bpp = MemImgBytesPerPixel(m.store);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t v = rng();
        if (alpha) {
          // Sprites: transparent edges, an opaque middle, soft pixels between.
          const int dx = x * 8 / w - 4 + (x * 8 / w >= 4), dy = y * 8 / h - 4 + (y * 8 / h >= 4);
          const int r = dx * dx + dy * dy;
          // r runs from 2 to 32. For example, dx = -4, dy = 1 gives 17, which is transparent; dx =
          // dy = 2 gives 8, which is opaque; dx = 3, dy = 1 gives 10, which gets a random alpha.
          const uint32_t a = r > 16 ? 0 : (r < 9 ? 255 : rng() & 255);
          // For the 32-bit kind, alpha replaces the top byte. Otherwise it sits in bits 16 to 23,
          // above a 16-bit colour.
          v = kind == MemImgKind32 ? ((v & 0xFFFFFF) | a << 24) : ((v & 0xFFFF) | a << 16);
        }
        std::memcpy(m.pixels + y * m.store->pitch + x * bpp, &v, bpp);
      }
    // Builds the run table after all pixels are written and sets runTableValid, so the table
    // describes the final picture.
    if (runs) {
      BuildMemImgRunTable(m.store);
      m.store->runTableValid = 1;
    }
  }
  ~Surface() { ReleaseMemImg(&m); }
};

// The kernels read their blend settings from the global g_KernelDrawState. Each benchmark sets it
// just before its loop, because registered benchmarks run one after another and each may leave a
// different mode there. The draw area is the whole screen, so the patches at (100,100) are never
// clipped.
void SetSettings(int mode, int p) {
  g_KernelDrawState.blendMode = mode;
  g_KernelDrawState.blendParam = p;
  g_KernelDrawState.brightColor = 0xFFFFFF;
  g_KernelDrawState.drawArea = IntRect{0, 0, kScreenW, kScreenH};
}

// Modes 0 and 4 run with parameter 0 and all the other listed modes with 200; for example, mode 11
// gets 200.
int ParamFor(int mode) { return mode == 0 || mode == 4 ? 0 : 200; }

// The destination is opaque random pixels with seed 1 and the source uses seed 2. The alpha flag
// both shapes the source as a sprite and tells RenderMemImg to use that alpha.
void RenderBench(benchmark::State& state, int kind, int mode, int p, int alpha, int size, bool runs) {
  const int w = size ? size : kScreenW, h = size ? size : kScreenH;
  Surface dest(kind, kScreenW, kScreenH, 0, 1), src(kind, w, h, alpha, 2, runs);
  SetSettings(mode, p);
  for (auto _ : state) {
    RenderMemImg(&dest.m, &src.m, size ? 100 : 0, size ? 100 : 0, alpha ? 1 : 0, nullptr);
    // Keeps the compiler from treating the destination writes as dead and dropping them.
    benchmark::ClobberMemory();
  }
  // Counts source pixels per iteration: 64 x 64 = 4096, or 640 x 480 = 307200.
  state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
}

void StretchBench(benchmark::State& state, int kind, int mode, int p, int size) {
  const int w = size ? size : kScreenW / 2, h = size ? size : kScreenH / 2;
  Surface dest(kind, kScreenW, kScreenH, 0, 1), src(kind, w, h, 0, 2);
  SetSettings(mode, p);
  const IntRect r = size ? IntRect{100, 100, 100 + 2 * w, 100 + 2 * h} : IntRect{0, 0, kScreenW, kScreenH};
  for (auto _ : state) {
    RenderMemImgStretched(&dest.m, &src.m, &r, 0, nullptr);
    benchmark::ClobberMemory();
  }
  // Counts destination pixels, four per source pixel: 4 x 320 x 240 = 307200, the same as a
  // full-screen copy.
  state.SetItemsProcessed(state.iterations() * int64_t(4) * w * h);
}

void FillBench(benchmark::State& state, int kind, int mode, int p, int size) {
  Surface dest(kind, kScreenW, kScreenH, 0, 1);
  SetSettings(mode, p);
  const int w = size ? size : kScreenW, h = size ? size : kScreenH;
  // The rectangle's third and fourth values are its far edges, matching the rectangle in
  // StretchBench.
  const IntRect r{size ? 100 : 0, size ? 100 : 0, (size ? 100 : 0) + w, (size ? 100 : 0) + h};
  for (auto _ : state) {
    PaintMemImgRect(&dest.m, &r, 0x00336699);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
}

// --- pixman -----------------------------------------------------------------
// Each pixman row is measured the way pixman's own benchmarks measure it: in
// the formats its fast paths are written for (a8r8g8b8 sources and
// destinations where the operation has a fast path there; x8r8g8b8 only for
// the copies, which have one), with pre-multiplied sources. The 32-bit
// kernels keep their fourth byte, so an a8r8g8b8 destination only gives
// pixman more to do.

enum PixmanFill { kRandomOpaque, kSprite };

// pixman_image_create_bits draws into the caller's buffer, so bits must outlive img. The
// destructor releases img before the vector member is destroyed.
struct PixmanImage {
  std::vector<uint32_t> bits;
  pixman_image_t* img;
  PixmanImage(pixman_format_code_t format, int w, int h, PixmanFill fill, uint32_t seed) {
    const int bpp = PIXMAN_FORMAT_BPP(format) / 8;
    // Rows are padded to a multiple of 16 bytes. For example, a width of 10 at 2 bytes per pixel
    // gives 20, which rounds up to 32; the widths used here are already multiples.
    const int stride = ((w * bpp + 15) & ~15);
    // The buffer is counted in 32-bit words, so at 16 bits per pixel each word holds two pixels.
    bits.resize(size_t(stride / 4) * h);
    std::mt19937 rng(seed);
    // Opaque pixels (alpha 255: pre-multiplied whatever the colour).
    for (auto& v : bits) v = rng() | (bpp == 4 ? 0xFF000000u : 0u);
    // Here each word is indexed as one pixel. Every row that asks for kSprite uses a8r8g8b8
    // sources, where that holds.
    if (fill == kSprite) {
      // The same shape as the kernels' sprites, pre-multiplied as pixman wants.
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const int dx = x * 8 / w - 4 + (x * 8 / w >= 4), dy = y * 8 / h - 4 + (y * 8 / h >= 4);
          const int r = dx * dx + dy * dy;
          const uint32_t a = r > 16 ? 0 : (r < 9 ? 255 : rng() & 255);
          uint32_t v = bits[size_t(y) * (stride / 4) + x];
          uint32_t c = 0;
          // Pre-multiplies each colour byte by a / 255; for example, 200 at alpha 128 becomes 100.
          for (int s = 0; s < 24; s += 8) c |= ((((v >> s) & 255) * a / 255) << s);
          bits[size_t(y) * (stride / 4) + x] = c | a << 24;
        }
    }
    img = pixman_image_create_bits(format, w, h, bits.data(), stride);
  }
  ~PixmanImage() { pixman_image_unref(img); }
};

// The source and destination formats of a row, by the kernels' kind.
struct PixmanFormats {
  pixman_format_code_t src32, dst32, src565, dst565;
};

// A composite of `src` (optionally through a solid mask of alpha
// `maskAlpha`, optionally scaled 2x with nearest filtering).
void PixmanComposite(benchmark::State& state, pixman_op_t op, pixman_format_code_t srcFormat,
                     pixman_format_code_t destFormat, PixmanFill fill, int maskAlpha, bool scaled, int size) {
  // A scaled source is half the target size on each axis, as in StretchBench.
  const int w = size ? size : (scaled ? kScreenW / 2 : kScreenW), h = size ? size : (scaled ? kScreenH / 2 : kScreenH);
  PixmanImage dest(destFormat, kScreenW, kScreenH, kRandomOpaque, 1), src(srcFormat, w, h, fill, 2);
  pixman_image_t* mask = nullptr;
  if (maskAlpha >= 0) {
    // Widens the 8-bit alpha to pixman's 16 bits by multiplying by 257: 200 becomes 51400 and 255
    // becomes 65535.
    const pixman_color_t maskColor{0, 0, 0, static_cast<uint16_t>(maskAlpha * 257)};
    mask = pixman_image_create_solid_fill(&maskColor);
  }
  const int scale = scaled ? 2 : 1;
  if (scaled) {
    pixman_transform_t t;
    // The transform maps destination coordinates to source coordinates, so scaling them by 0.5
    // enlarges the source twice. The composite area below is therefore scale times the source.
    pixman_transform_init_scale(&t, pixman_double_to_fixed(0.5), pixman_double_to_fixed(0.5));
    pixman_image_set_transform(src.img, &t);
    pixman_image_set_filter(src.img, PIXMAN_FILTER_NEAREST, nullptr, 0);
  }
  for (auto _ : state) {
    // Source and mask are read from their origin, and the destination is written at the same place
    // as in the kernel benchmarks.
    pixman_image_composite32(op, src.img, mask, dest.img, 0, 0, 0, 0, size ? 100 : 0, size ? 100 : 0, scale * w,
                             scale * h);
    benchmark::ClobberMemory();
  }
  if (mask) pixman_image_unref(mask);
  // Counts destination pixels, to match the kernels' Stretch count.
  state.SetItemsProcessed(state.iterations() * int64_t(scale * w) * (scale * h));
}

// OVER of a solid colour of alpha `alpha`: the counterpart of the mode 1 fill.
void PixmanSolidOver(benchmark::State& state, pixman_format_code_t format, int alpha, int size) {
  const int w = size ? size : kScreenW, h = size ? size : kScreenH;
  PixmanImage dest(format, kScreenW, kScreenH, kRandomOpaque, 1);
  // 0x336699 at alpha 200, pre-multiplied.
  const auto channel = [&](int v) { return static_cast<uint16_t>(v * alpha / 255 * 257); };
  const pixman_color_t color{channel(0x33), channel(0x66), channel(0x99), static_cast<uint16_t>(alpha * 257)};
  pixman_image_t* solid = pixman_image_create_solid_fill(&color);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_OVER, solid, nullptr, dest.img, 0, 0, 0, 0, size ? 100 : 0, size ? 100 : 0, w,
                             h);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(solid);
  state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
}

void PixmanFillBench(benchmark::State& state, pixman_format_code_t format, int size) {
  const int w = size ? size : kScreenW, h = size ? size : kScreenH;
  PixmanImage dest(format, kScreenW, kScreenH, kRandomOpaque, 1);
  const int bpp = PIXMAN_FORMAT_BPP(format);
  // pixman_fill takes its stride in 32-bit words. This gives 640 for 32-bit and 320 for 16-bit
  // pixels, the same rows PixmanImage laid out.
  const int stride = ((kScreenW * bpp / 8 + 15) & ~15) / 4;
  for (auto _ : state) {
    pixman_fill(dest.bits.data(), stride, bpp, size ? 100 : 0, size ? 100 : 0, w, h, 0x00336699);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
}

// Copies row by row with the same 16-byte pitch rounding, so a patch copies only w * bpp bytes of
// each of h rows, like the kernels.
void MemcpyBench(benchmark::State& state, int bpp, int size) {
  const int w = size ? size : kScreenW, h = size ? size : kScreenH;
  const int pitch = (kScreenW * bpp + 15) & ~15;
  std::vector<uint8_t> a(size_t(pitch) * kScreenH, 1), b(size_t(pitch) * kScreenH, 2);
  for (auto _ : state) {
    for (int y = 0; y < h; ++y) std::memcpy(&b[size_t(y) * pitch], &a[size_t(y) * pitch], size_t(w) * bpp);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
}

// These names must match the sizes PrintRatioTable appends when it looks rates up.
std::string SizeName(int size) { return size ? "64x64" : "640x480"; }

// The benchmarks run in registration order: every 64 x 64 benchmark first, then every full-screen
// one. Within a size, the kernels come for both kinds, then pixman, then memcpy. The names follow
// the pattern "Render/565/mode1/64x64".
void RegisterAll() {
  const int modes[] = {0, 1, 2, 3, 4, 10, 11};
  for (int size : {64, 0}) {
    const std::string sz = SizeName(size);
    for (int kind : {MemImgKind16, MemImgKind32}) {
      const std::string k = kind == MemImgKind32 ? "32" : "565";
      for (int mode : modes) {
        const std::string m = "/mode" + std::to_string(mode);
        benchmark::RegisterBenchmark(("Render/" + k + m + "/" + sz).c_str(), RenderBench, kind, mode,
                                     ParamFor(mode), 0, size, false);
        benchmark::RegisterBenchmark(("Fill/" + k + m + "/" + sz).c_str(), FillBench, kind, mode, ParamFor(mode),
                                     size);
      }
      // The parameter classes with paths of their own.
      benchmark::RegisterBenchmark(("Render/" + k + "/mode1p128/" + sz).c_str(), RenderBench, kind, 1, 128, 0, size, false);
      // Registers parameter 255 runs for the add and subtract modes; the ratio table compares
      // these with pixman's unmasked ADD.
      benchmark::RegisterBenchmark(("Render/" + k + "/mode2p255/" + sz).c_str(), RenderBench, kind, 2, 255, 0, size, false);
      benchmark::RegisterBenchmark(("Render/" + k + "/mode3p255/" + sz).c_str(), RenderBench, kind, 3, 255, 0, size, false);
      // Sprites with alpha laid on by their alpha.
      benchmark::RegisterBenchmark(("Render/" + k + "/alpha/mode0/" + sz).c_str(), RenderBench, kind, 0, 0, 1, size, false);
      // Parameter 200 here matches the 200 alpha of pixman's over_sprite_mask200 row.
      benchmark::RegisterBenchmark(("Render/" + k + "/alpha/mode1/" + sz).c_str(), RenderBench, kind, 1, 200, 1,
                                   size, false);
      // The same sprites as pictures loaded by the engine draw them: through
      // their run tables.
      benchmark::RegisterBenchmark(("Render/" + k + "/alpha/runs/mode0/" + sz).c_str(), RenderBench, kind, 0, 0, 1,
                                   size, true);
      // Passing runs = true builds the run table in the source Surface; everything else matches
      // the alpha rows above.
      benchmark::RegisterBenchmark(("Render/" + k + "/alpha/runs/mode1/" + sz).c_str(), RenderBench, kind, 1, 200, 1,
                                   size, true);
      benchmark::RegisterBenchmark(("Stretch/" + k + "/mode0/" + sz).c_str(), StretchBench, kind, 0, 0, size);
      benchmark::RegisterBenchmark(("Stretch/" + k + "/mode1/" + sz).c_str(), StretchBench, kind, 1, 200, size);
    }
    // name, operation, formats (32-bit kind, then RGB565), source, mask alpha or -1, scaled
    struct PixmanRow {
      const char* name;
      pixman_op_t op;
      PixmanFormats f;
      PixmanFill fill;
      int mask;
      bool scaled;
    };
    constexpr pixman_format_code_t a32 = PIXMAN_a8r8g8b8, x32 = PIXMAN_x8r8g8b8, r16 = PIXMAN_r5g6b5;
    // Each row is registered twice, with its 32-bit formats and with its RGB565 ones. A mask of -1
    // means no mask image. The 565 OVER rows keep an a8r8g8b8 source onto an r5g6b5 destination.
    const PixmanRow rows[] = {
        {"copy", PIXMAN_OP_SRC, {x32, x32, r16, r16}, kRandomOpaque, -1, false},
        {"over", PIXMAN_OP_OVER, {a32, a32, a32, r16}, kSprite, -1, false},
        {"over_sprite_mask200", PIXMAN_OP_OVER, {a32, a32, a32, r16}, kSprite, 200, false},
        {"over_mask200", PIXMAN_OP_OVER, {x32, a32, a32, r16}, kRandomOpaque, 200, false},
        {"add", PIXMAN_OP_ADD, {a32, a32, r16, r16}, kRandomOpaque, -1, false},
        {"add_mask200", PIXMAN_OP_ADD, {a32, a32, a32, r16}, kRandomOpaque, 200, false},
        {"scale2x", PIXMAN_OP_SRC, {x32, x32, r16, r16}, kRandomOpaque, -1, true},
        {"scale2x_over_mask200", PIXMAN_OP_OVER, {a32, a32, a32, r16}, kRandomOpaque, 200, true},
    };
    for (const PixmanRow& row : rows) {
      benchmark::RegisterBenchmark(("Pixman/" + std::string(row.name) + "/32/" + sz).c_str(), PixmanComposite, row.op,
                                   row.f.src32, row.f.dst32, row.fill, row.mask, row.scaled, size);
      benchmark::RegisterBenchmark(("Pixman/" + std::string(row.name) + "/565/" + sz).c_str(), PixmanComposite,
                                   row.op, row.f.src565, row.f.dst565, row.fill, row.mask, row.scaled, size);
    }
    // These use the same fill colour and alpha 200 as the kernels' mode 1, 10 and 11 fills.
    benchmark::RegisterBenchmark(("Pixman/over_solid200/32/" + sz).c_str(), PixmanSolidOver, a32, 200, size);
    benchmark::RegisterBenchmark(("Pixman/over_solid200/565/" + sz).c_str(), PixmanSolidOver, r16, 200, size);
    benchmark::RegisterBenchmark(("Pixman/fill/32/" + sz).c_str(), PixmanFillBench, x32, size);
    benchmark::RegisterBenchmark(("Pixman/fill/565/" + sz).c_str(), PixmanFillBench, r16, size);
    // Takes bytes per pixel, not a format: 4 for the 32-bit kind, 2 for 565.
    benchmark::RegisterBenchmark(("Memcpy/32/" + sz).c_str(), MemcpyBench, 4, size);
    benchmark::RegisterBenchmark(("Memcpy/565/" + sz).c_str(), MemcpyBench, 2, size);
  }
}

// Each kernel operation and its pixman counterpart. pixman has no
// saturating subtract; the full-strength subtract is set beside its ADD, the
// same amount of work.
struct RatioRow {
  // ours and anchor are printf patterns whose %s takes the format. The size is appended after them
  // with a slash.
  const char* operation;
  const char* ours;
  const char* anchor;
  const char* anchorName;
};
// For example, "Render/%s/mode2p255" with format "565" and size "64x64" becomes
// "Render/565/mode2p255/64x64", the name RegisterAll gave that benchmark.
constexpr RatioRow kRatioRows[] = {
    {"plain copy", "Render/%s/mode0", "Pixman/copy/%s", "SRC"},
    {"per-pixel alpha sprite (mode 0, alpha source)", "Render/%s/alpha/mode0", "Pixman/over/%s", "OVER"},
    {"alpha sprite with parameter 200 (mode 1)", "Render/%s/alpha/mode1", "Pixman/over_sprite_mask200/%s",
     "OVER sprite, solid mask 200"},
    {"alpha sprite through its run table (mode 0)", "Render/%s/alpha/runs/mode0", "Pixman/over/%s", "OVER"},
    {"alpha sprite through its run table (mode 1, parameter 200)", "Render/%s/alpha/runs/mode1",
     "Pixman/over_sprite_mask200/%s", "OVER sprite, solid mask 200"},
    {"blend mode 1 (alpha), parameter 200", "Render/%s/mode1", "Pixman/over_mask200/%s", "OVER, solid mask 200"},
    {"blend mode 10 (inverted), parameter 200", "Render/%s/mode10", "Pixman/over_mask200/%s",
     "OVER, solid mask 200"},
    {"blend mode 11 (multiply), parameter 200", "Render/%s/mode11", "Pixman/over_mask200/%s",
     "OVER, solid mask 200"},
    {"blend mode 2 (add), parameter 200", "Render/%s/mode2", "Pixman/add_mask200/%s", "ADD, solid mask 200"},
    {"blend mode 2 (add), parameter 255", "Render/%s/mode2p255", "Pixman/add/%s", "ADD"},
    {"blend mode 3 (subtract), parameter 255", "Render/%s/mode3p255", "Pixman/add/%s", "ADD (no subtract)"},
    {"nearest 2x scale", "Stretch/%s/mode0", "Pixman/scale2x/%s", "SRC, nearest 2x"},
    {"nearest 2x scale, parameter 200 (mode 1)", "Stretch/%s/mode1", "Pixman/scale2x_over_mask200/%s",
     "OVER nearest 2x, solid mask 200"},
    {"fill", "Fill/%s/mode0", "Pixman/fill/%s", "pixman_fill"},
    {"alpha fill (mode 1, parameter 200)", "Fill/%s/mode1", "Pixman/over_solid200/%s", "OVER, solid alpha 200"},
    {"inverted fill (mode 10, parameter 200)", "Fill/%s/mode10", "Pixman/over_solid200/%s", "OVER, solid alpha 200"},
    {"multiplying fill (mode 11, parameter 200)", "Fill/%s/mode11", "Pixman/over_solid200/%s",
     "OVER, solid alpha 200"},
};

// The rates are items per second from RateKeeper's default counter, divided by 1e6 for megapixels.
// A ratio above 1 means the kernel outran pixman.
void PrintRatioTable(const std::map<std::string, double>& rates) {
  std::printf("\n| operation | format | size | ours (Mpixel/s) | pixman (Mpixel/s) | pixman operation | ratio |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (const char* size : {"640x480", "64x64"})
    for (const char* format : {"32", "565"})
      for (const RatioRow& row : kRatioRows) {
        // The longest pattern with a two- or three-character format fits well within 128 bytes.
        char ours[128], anchor[128];
        std::snprintf(ours, sizeof ours, row.ours, format);
        std::snprintf(anchor, sizeof anchor, row.anchor, format);
        const auto o = rates.find(std::string(ours) + "/" + size);
        const auto a = rates.find(std::string(anchor) + "/" + size);
        // Skips the row when either side has no rate, for example when a filter left it unrun or
        // it reported an error.
        if (o == rates.end() || a == rates.end()) continue;
        std::printf("| %s | %s | %s | %.0f | %.0f | %s | %.2f |\n", row.operation, format, size, o->second / 1e6,
                    a->second / 1e6, row.anchorName, o->second / a->second);
      }
}

}  // namespace

int main(int argc, char** argv) {
  // Builds the blend tables once, before any benchmark is registered or run.
  BuildMemImgBlendTables();
  SetMemImgBlendImageBorder(0, 0);
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  // Passing the keeper as the display reporter lets it see each run's counters as the benchmarks
  // finish, so the table can be printed after the last one.
  RateKeeper keeper;
  benchmark::RunSpecifiedBenchmarks(&keeper);
  PrintRatioTable(keeper.rates);
  benchmark::Shutdown();
  return 0;
}
