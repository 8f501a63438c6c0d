// The software triangle kernel in pixels per second: quads drawn as two
// triangles, textured and flat, for both destination formats and every
// software blend mode, as 64x64 sprites and as full-screen quads, upright and
// rotated by 30 degrees; beside them the plain blit of the same upright
// pixels, for comparison. Pixels counted are those the quad covers on the
// screen.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "tarvo/image/memimg.h"
#include "tarvo/image/memimg_tables.h"
#include "tarvo/softrender/blit.h"
#include "tarvo/softrender/kernel_state.h"
#include "tarvo/softrender/triangle.h"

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
          const uint32_t a = (x + y) % 4 == 0 ? 0 : ((x + y) % 4 == 1 ? 255 : rng() & 255);
          v = kind == MemImgKind32 ? ((v & 0xFFFFFF) | a << 24) : ((v & 0xFFFF) | a << 16);
        }
        std::memcpy(m.pixels + y * m.store->pitch + x * bpp, &v, bpp);
      }
  }
  ~Surface() { ReleaseMemImg(&m); }
};

void SetSettings(int mode, int p) {
  static bool tables = false;
  if (!tables) {
    BuildMemImgBlendTables();
    SetMemImgBlendImageBorder(0, 0);
    tables = true;
  }
  g_KernelDrawState.blendMode = mode;
  g_KernelDrawState.blendParam = p;
  g_KernelDrawState.brightColor = 0xFFFFFF;
  g_KernelDrawState.drawArea = IntRect{0, 0, kScreenW, kScreenH};
}

int ParamFor(int mode) { return mode == 0 || mode == 4 ? 0 : 200; }

// The two halves of a w x h quad centred on (cx, cy), turned by deg degrees,
// with the graph's corners as source coordinates.
void Quad(int w, int h, double cx, double cy, double deg, TriangleVertex t1[3], TriangleVertex t2[3]) {
  const double a = deg * 3.14159265358979323846 / 180.0, c = std::cos(a), s = std::sin(a);
  const double corner[4][2] = {{-w / 2.0, -h / 2.0}, {w / 2.0, -h / 2.0}, {-w / 2.0, h / 2.0}, {w / 2.0, h / 2.0}};
  const int uv[4][2] = {{0, 0}, {w, 0}, {0, h}, {w, h}};
  TriangleVertex q[4];
  for (int i = 0; i < 4; ++i) {
    const double x = corner[i][0], y = corner[i][1];
    q[i] = TriangleVertex{static_cast<int>(std::lround(cx + x * c - y * s)),
                          static_cast<int>(std::lround(cy + x * s + y * c)), uv[i][0], uv[i][1]};
  }
  t1[0] = q[0], t1[1] = q[1], t1[2] = q[2];
  t2[0] = q[1], t2[1] = q[2], t2[2] = q[3];
}

// Screen pixels the quad covers (a pixel on the shared diagonal once).
int64_t Covered(int kind, const TriangleVertex t1[3], const TriangleVertex t2[3]) {
  Surface probe(kind, kScreenW, kScreenH, 0, 0);
  for (int y = 0; y < kScreenH; ++y) std::memset(probe.m.pixels + y * probe.m.store->pitch, 0, probe.m.store->pitch);
  SetSettings(0, 255);
  RenderMemImgTriangle(&probe.m, nullptr, t1, 0, nullptr, 1);
  RenderMemImgTriangle(&probe.m, nullptr, t2, 0, nullptr, 1);
  const int bpp = MemImgBytesPerPixel(probe.m.store);
  int64_t n = 0;
  for (int y = 0; y < kScreenH; ++y)
    for (int x = 0; x < kScreenW; ++x) n += probe.m.pixels[y * probe.m.store->pitch + x * bpp] != 0;
  return n;
}

// flat: no source; alpha: a source with alpha and the transparent flag.
void TriangleBench(benchmark::State& state, int kind, int mode, bool flat, bool alpha, int size, double deg) {
  const int w = size ? size : kScreenW, h = size ? size : kScreenH;
  Surface dest(kind, kScreenW, kScreenH, 0, 1), src(kind, w, h, alpha ? 1 : 0, 2);
  TriangleVertex t1[3], t2[3];
  Quad(w, h, size ? 200 : kScreenW / 2.0, size ? 200 : kScreenH / 2.0, deg, t1, t2);
  const int64_t pixels = Covered(kind, t1, t2);
  SetSettings(mode, ParamFor(mode));
  const MEMIMG* s = flat ? nullptr : &src.m;
  for (auto _ : state) {
    RenderMemImgTriangle(&dest.m, s, t1, alpha ? 1 : 0, nullptr, 0x80402010u);
    RenderMemImgTriangle(&dest.m, s, t2, alpha ? 1 : 0, nullptr, 0x80402010u);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * pixels);
}

void BlitBench(benchmark::State& state, int kind, int mode, int size) {
  const int w = size ? size : kScreenW, h = size ? size : kScreenH;
  Surface dest(kind, kScreenW, kScreenH, 0, 1), src(kind, w, h, 0, 2);
  SetSettings(mode, ParamFor(mode));
  for (auto _ : state) {
    RenderMemImg(&dest.m, &src.m, size ? 200 - w / 2 : 0, size ? 200 - h / 2 : 0, 0, nullptr);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
}

const int kModes[] = {0, 1, 2, 3, 4, 10, 11};

int Register() {
  for (int kind : {MemImgKind16, MemImgKind32}) {
    const std::string k = kind == MemImgKind32 ? "32" : "16";
    for (int size : {64, 0}) {
      const std::string sz = size ? "64x64" : "screen";
      for (int mode : kModes) {
        const std::string m = "mode" + std::to_string(mode);
        for (double deg : {0.0, 30.0}) {
          const std::string r = deg == 0.0 ? "upright" : "rot30";
          benchmark::RegisterBenchmark(("Textured/" + k + "/" + sz + "/" + r + "/" + m).c_str(), TriangleBench, kind,
                                       mode, false, false, size, deg);
          benchmark::RegisterBenchmark(("TexturedAlpha/" + k + "/" + sz + "/" + r + "/" + m).c_str(), TriangleBench,
                                       kind, mode, false, true, size, deg);
          benchmark::RegisterBenchmark(("Flat/" + k + "/" + sz + "/" + r + "/" + m).c_str(), TriangleBench, kind, mode,
                                       true, false, size, deg);
        }
        benchmark::RegisterBenchmark(("Blit/" + k + "/" + sz + "/" + m).c_str(), BlitBench, kind, mode, size);
      }
    }
  }
  return 0;
}
const int kRegistered = Register();

}  // namespace

BENCHMARK_MAIN();
