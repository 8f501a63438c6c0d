// The software blit and fill kernels in pixels per second, for every
// destination format and blend mode, on 64x64 sprites and on a 640x480
// screen; beside them pixman's corresponding operations and memcpy of the
// same bytes, for comparison. At the end a table sets each kernel operation
// beside its pixman counterpart measured in the same run, with the ratio.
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

constexpr int kScreenW = 640, kScreenH = 480;

struct Surface {
  MEMIMG m{};
  Surface(int kind, int w, int h, int alpha, uint32_t seed) {
    SetupMemImg(&m, w, h, -1, 0, kind, 0, alpha, 0, nullptr);
    std::mt19937 rng(seed);
    const int bpp = MemImgBytesPerPixel(m.store);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t v = rng();
        if (alpha) {
          // Sprites: transparent edges, an opaque middle, soft pixels between.
          const int dx = x * 8 / w - 4 + (x * 8 / w >= 4), dy = y * 8 / h - 4 + (y * 8 / h >= 4);
          const int r = dx * dx + dy * dy;
          const uint32_t a = r > 16 ? 0 : (r < 9 ? 255 : rng() & 255);
          v = kind == MemImgKind32 ? ((v & 0xFFFFFF) | a << 24) : ((v & 0xFFFF) | a << 16);
        }
        std::memcpy(m.pixels + y * m.store->pitch + x * bpp, &v, bpp);
      }
  }
  ~Surface() { ReleaseMemImg(&m); }
};

void SetSettings(int mode, int p) {
  g_KernelDrawState.blendMode = mode;
  g_KernelDrawState.blendParam = p;
  g_KernelDrawState.brightColor = 0xFFFFFF;
  g_KernelDrawState.drawArea = IntRect{0, 0, kScreenW, kScreenH};
}

int ParamFor(int mode) { return mode == 0 || mode == 4 ? 0 : 200; }

void RenderBench(benchmark::State& state, int kind, int mode, int p, int alpha, int size) {
  const int w = size ? size : kScreenW, h = size ? size : kScreenH;
  Surface dest(kind, kScreenW, kScreenH, 0, 1), src(kind, w, h, alpha, 2);
  SetSettings(mode, p);
  for (auto _ : state) {
    RenderMemImg(&dest.m, &src.m, size ? 100 : 0, size ? 100 : 0, alpha ? 1 : 0, nullptr);
    benchmark::ClobberMemory();
  }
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
  state.SetItemsProcessed(state.iterations() * int64_t(4) * w * h);
}

void FillBench(benchmark::State& state, int kind, int mode, int p, int size) {
  Surface dest(kind, kScreenW, kScreenH, 0, 1);
  SetSettings(mode, p);
  const int w = size ? size : kScreenW, h = size ? size : kScreenH;
  const IntRect r{size ? 100 : 0, size ? 100 : 0, (size ? 100 : 0) + w, (size ? 100 : 0) + h};
  for (auto _ : state) {
    PaintMemImgRect(&dest.m, &r, 0x00336699);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
}

// --- pixman -----------------------------------------------------------------

struct PixmanImage {
  std::vector<uint32_t> bits;
  pixman_image_t* img;
  PixmanImage(pixman_format_code_t format, int w, int h, bool premulAlpha, uint32_t seed) {
    const int bpp = PIXMAN_FORMAT_BPP(format) / 8;
    const int stride = ((w * bpp + 15) & ~15);
    bits.resize(size_t(stride / 4) * h);
    std::mt19937 rng(seed);
    for (auto& v : bits) v = rng();
    if (premulAlpha) {
      // The same shape as the kernels' sprites, pre-multiplied as pixman wants.
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const int dx = x * 8 / w - 4 + (x * 8 / w >= 4), dy = y * 8 / h - 4 + (y * 8 / h >= 4);
          const int r = dx * dx + dy * dy;
          const uint32_t a = r > 16 ? 0 : (r < 9 ? 255 : rng() & 255);
          uint32_t v = bits[size_t(y) * (stride / 4) + x];
          uint32_t c = 0;
          for (int s = 0; s < 24; s += 8) c |= ((((v >> s) & 255) * a / 255) << s);
          bits[size_t(y) * (stride / 4) + x] = c | a << 24;
        }
    }
    img = pixman_image_create_bits(format, w, h, bits.data(), stride);
  }
  ~PixmanImage() { pixman_image_unref(img); }
};

void PixmanComposite(benchmark::State& state, pixman_op_t op, pixman_format_code_t srcFormat,
                     pixman_format_code_t destFormat, bool premul, int size) {
  const int w = size ? size : kScreenW, h = size ? size : kScreenH;
  PixmanImage dest(destFormat, kScreenW, kScreenH, false, 1), src(srcFormat, w, h, premul, 2);
  for (auto _ : state) {
    pixman_image_composite32(op, src.img, nullptr, dest.img, 0, 0, 0, 0, size ? 100 : 0, size ? 100 : 0, w, h);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
}

// OVER or ADD of an opaque source through a solid mask of alpha `maskAlpha`:
// the counterpart of the blend parameter of modes 1 and 2.
void PixmanCompositeMasked(benchmark::State& state, pixman_op_t op, pixman_format_code_t format, int maskAlpha,
                           int size) {
  const int w = size ? size : kScreenW, h = size ? size : kScreenH;
  PixmanImage dest(format, kScreenW, kScreenH, false, 1), src(format, w, h, false, 2);
  const pixman_color_t maskColor{0, 0, 0, static_cast<uint16_t>(maskAlpha * 257)};
  pixman_image_t* mask = pixman_image_create_solid_fill(&maskColor);
  for (auto _ : state) {
    pixman_image_composite32(op, src.img, mask, dest.img, 0, 0, 0, 0, size ? 100 : 0, size ? 100 : 0, w, h);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(mask);
  state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
}

// OVER of a solid colour of alpha `alpha`: the counterpart of the mode 1 fill.
void PixmanSolidOver(benchmark::State& state, pixman_format_code_t format, int alpha, int size) {
  const int w = size ? size : kScreenW, h = size ? size : kScreenH;
  PixmanImage dest(format, kScreenW, kScreenH, false, 1);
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

void PixmanFill(benchmark::State& state, pixman_format_code_t format, int size) {
  const int w = size ? size : kScreenW, h = size ? size : kScreenH;
  PixmanImage dest(format, kScreenW, kScreenH, false, 1);
  const int bpp = PIXMAN_FORMAT_BPP(format);
  const int stride = ((kScreenW * bpp / 8 + 15) & ~15) / 4;
  for (auto _ : state) {
    pixman_fill(dest.bits.data(), stride, bpp, size ? 100 : 0, size ? 100 : 0, w, h, 0x00336699);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
}

void PixmanScale(benchmark::State& state, pixman_format_code_t format, int size) {
  const int w = size ? size : kScreenW / 2, h = size ? size : kScreenH / 2;
  PixmanImage dest(format, kScreenW, kScreenH, false, 1), src(format, w, h, false, 2);
  pixman_transform_t t;
  pixman_transform_init_scale(&t, pixman_double_to_fixed(0.5), pixman_double_to_fixed(0.5));
  pixman_image_set_transform(src.img, &t);
  pixman_image_set_filter(src.img, PIXMAN_FILTER_NEAREST, nullptr, 0);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, src.img, nullptr, dest.img, 0, 0, 0, 0, size ? 100 : 0,
                             size ? 100 : 0, 2 * w, 2 * h);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(4) * w * h);
}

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

std::string SizeName(int size) { return size ? "64x64" : "640x480"; }

void RegisterAll() {
  const int modes[] = {0, 1, 2, 3, 4, 10, 11};
  for (int size : {64, 0}) {
    const std::string sz = SizeName(size);
    for (int kind : {MemImgKind16, MemImgKind32}) {
      const std::string k = kind == MemImgKind32 ? "32" : "565";
      for (int mode : modes) {
        const std::string m = "/mode" + std::to_string(mode);
        benchmark::RegisterBenchmark(("Render/" + k + m + "/" + sz).c_str(), RenderBench, kind, mode,
                                     ParamFor(mode), 0, size);
        benchmark::RegisterBenchmark(("Fill/" + k + m + "/" + sz).c_str(), FillBench, kind, mode, ParamFor(mode),
                                     size);
      }
      // The parameter classes with paths of their own.
      benchmark::RegisterBenchmark(("Render/" + k + "/mode1p128/" + sz).c_str(), RenderBench, kind, 1, 128, 0, size);
      benchmark::RegisterBenchmark(("Render/" + k + "/mode2p255/" + sz).c_str(), RenderBench, kind, 2, 255, 0, size);
      benchmark::RegisterBenchmark(("Render/" + k + "/mode3p255/" + sz).c_str(), RenderBench, kind, 3, 255, 0, size);
      // Sprites with alpha laid on by their alpha.
      benchmark::RegisterBenchmark(("Render/" + k + "/alpha/mode0/" + sz).c_str(), RenderBench, kind, 0, 0, 1, size);
      benchmark::RegisterBenchmark(("Render/" + k + "/alpha/mode1/" + sz).c_str(), RenderBench, kind, 1, 200, 1,
                                   size);
      benchmark::RegisterBenchmark(("Stretch/" + k + "/mode0/" + sz).c_str(), StretchBench, kind, 0, 0, size);
      benchmark::RegisterBenchmark(("Stretch/" + k + "/mode1/" + sz).c_str(), StretchBench, kind, 1, 200, size);
    }
    benchmark::RegisterBenchmark(("Pixman/copy/32/" + sz).c_str(), PixmanComposite, PIXMAN_OP_SRC, PIXMAN_x8r8g8b8,
                                 PIXMAN_x8r8g8b8, false, size);
    benchmark::RegisterBenchmark(("Pixman/copy/565/" + sz).c_str(), PixmanComposite, PIXMAN_OP_SRC, PIXMAN_r5g6b5,
                                 PIXMAN_r5g6b5, false, size);
    benchmark::RegisterBenchmark(("Pixman/over/32/" + sz).c_str(), PixmanComposite, PIXMAN_OP_OVER, PIXMAN_a8r8g8b8,
                                 PIXMAN_x8r8g8b8, true, size);
    benchmark::RegisterBenchmark(("Pixman/over/565/" + sz).c_str(), PixmanComposite, PIXMAN_OP_OVER,
                                 PIXMAN_a8r8g8b8, PIXMAN_r5g6b5, true, size);
    benchmark::RegisterBenchmark(("Pixman/add/32/" + sz).c_str(), PixmanComposite, PIXMAN_OP_ADD, PIXMAN_x8r8g8b8,
                                 PIXMAN_x8r8g8b8, false, size);
    benchmark::RegisterBenchmark(("Pixman/add/565/" + sz).c_str(), PixmanComposite, PIXMAN_OP_ADD, PIXMAN_r5g6b5,
                                 PIXMAN_r5g6b5, false, size);
    for (const auto& [name, format] : {std::pair<std::string, pixman_format_code_t>{"32", PIXMAN_x8r8g8b8},
                                       std::pair<std::string, pixman_format_code_t>{"565", PIXMAN_r5g6b5}}) {
      benchmark::RegisterBenchmark(("Pixman/over_mask200/" + name + "/" + sz).c_str(), PixmanCompositeMasked,
                                   PIXMAN_OP_OVER, format, 200, size);
      benchmark::RegisterBenchmark(("Pixman/add_mask200/" + name + "/" + sz).c_str(), PixmanCompositeMasked,
                                   PIXMAN_OP_ADD, format, 200, size);
      benchmark::RegisterBenchmark(("Pixman/over_solid200/" + name + "/" + sz).c_str(), PixmanSolidOver, format, 200,
                                   size);
    }
    benchmark::RegisterBenchmark(("Pixman/fill/32/" + sz).c_str(), PixmanFill, PIXMAN_x8r8g8b8, size);
    benchmark::RegisterBenchmark(("Pixman/fill/565/" + sz).c_str(), PixmanFill, PIXMAN_r5g6b5, size);
    benchmark::RegisterBenchmark(("Pixman/scale2x/32/" + sz).c_str(), PixmanScale, PIXMAN_x8r8g8b8, size);
    benchmark::RegisterBenchmark(("Pixman/scale2x/565/" + sz).c_str(), PixmanScale, PIXMAN_r5g6b5, size);
    benchmark::RegisterBenchmark(("Memcpy/32/" + sz).c_str(), MemcpyBench, 4, size);
    benchmark::RegisterBenchmark(("Memcpy/565/" + sz).c_str(), MemcpyBench, 2, size);
  }
}

// Each kernel operation and its pixman counterpart. pixman has no
// saturating subtract; the full-strength subtract is set beside its ADD, the
// same amount of work.
struct RatioRow {
  const char* operation;
  const char* ours;
  const char* anchor;
  const char* anchorName;
};
constexpr RatioRow kRatioRows[] = {
    {"plain copy", "Render/%s/mode0", "Pixman/copy/%s", "SRC"},
    {"per-pixel alpha sprite (mode 0, alpha source)", "Render/%s/alpha/mode0", "Pixman/over/%s", "OVER a8r8g8b8"},
    {"blend mode 1 (alpha), parameter 200", "Render/%s/mode1", "Pixman/over_mask200/%s", "OVER, solid mask 200"},
    {"blend mode 2 (add), parameter 200", "Render/%s/mode2", "Pixman/add_mask200/%s", "ADD, solid mask 200"},
    {"blend mode 2 (add), parameter 255", "Render/%s/mode2p255", "Pixman/add/%s", "ADD"},
    {"blend mode 3 (subtract), parameter 255", "Render/%s/mode3p255", "Pixman/add/%s", "ADD (no subtract)"},
    {"nearest 2x scale", "Stretch/%s/mode0", "Pixman/scale2x/%s", "SRC, nearest 2x"},
    {"fill", "Fill/%s/mode0", "Pixman/fill/%s", "pixman_fill"},
    {"alpha fill (mode 1, parameter 200)", "Fill/%s/mode1", "Pixman/over_solid200/%s", "OVER, solid alpha 200"},
};

void PrintRatioTable(const std::map<std::string, double>& rates) {
  std::printf("\n| operation | format | size | ours (Mpixel/s) | pixman (Mpixel/s) | pixman operation | ratio |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (const char* size : {"640x480", "64x64"})
    for (const char* format : {"32", "565"})
      for (const RatioRow& row : kRatioRows) {
        char ours[128], anchor[128];
        std::snprintf(ours, sizeof ours, row.ours, format);
        std::snprintf(anchor, sizeof anchor, row.anchor, format);
        const auto o = rates.find(std::string(ours) + "/" + size);
        const auto a = rates.find(std::string(anchor) + "/" + size);
        if (o == rates.end() || a == rates.end()) continue;
        std::printf("| %s | %s | %s | %.0f | %.0f | %s | %.2f |\n", row.operation, format, size, o->second / 1e6,
                    a->second / 1e6, row.anchorName, o->second / a->second);
      }
}

}  // namespace

int main(int argc, char** argv) {
  BuildMemImgBlendTables();
  SetMemImgBlendImageBorder(0, 0);
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  RateKeeper keeper;
  benchmark::RunSpecifiedBenchmarks(&keeper);
  PrintRatioTable(keeper.rates);
  benchmark::Shutdown();
  return 0;
}
