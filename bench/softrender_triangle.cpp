// The software triangle kernel in pixels per second: quads drawn as two
// triangles, textured and flat, for both destination formats and every
// software blend mode, as 64x64 sprites and as full-screen quads, upright and
// rotated by 30 degrees; beside them the plain blit of the same upright
// pixels, for comparison. Pixels counted are those the quad covers on the
// screen.
//
// pixman's nearest equivalent of a quad drawn as two triangles is
// pixman_composite_triangles of the same two triangles: it rasterises them
// into a mask (a1, aliased like ours, or a8) and composites the source
// through it, the source sampled nearest through the quad's inverse
// rotation. Opaque sources and flat colours go OVER (SRC would clear the
// mask's bounding box outside the triangles), the blend parameter 200 is a
// source of constant alpha 200, and add and subtract are ADD. The faster of
// the two mask formats is the anchor; the table at the end sets each
// operation beside it.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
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

// --- pixman -----------------------------------------------------------------

enum class PixSource { kOpaque, kAlpha, kConst200, kFlat, kFlat200 };

// The pixman form of the same quad: the two triangles, the source's
// transform from the screen to its texels, and the source image itself.
void PixmanTriangleBench(benchmark::State& state, pixman_op_t op, PixSource source, bool k32,
                         pixman_format_code_t maskFormat, int size, double deg) {
  const int w = size ? size : kScreenW, h = size ? size : kScreenH;
  const double cx = size ? 200 : kScreenW / 2.0, cy = size ? 200 : kScreenH / 2.0;
  TriangleVertex t1[3], t2[3];
  Quad(w, h, cx, cy, deg, t1, t2);
  const int64_t pixels = Covered(k32 ? MemImgKind32 : MemImgKind16, t1, t2);

  const pixman_format_code_t destFormat = k32 ? PIXMAN_x8r8g8b8 : PIXMAN_r5g6b5;
  const int destStride = (kScreenW * PIXMAN_FORMAT_BPP(destFormat) / 8 + 15) & ~15;
  std::vector<uint32_t> destBits(size_t(destStride / 4) * kScreenH);
  std::mt19937 rng(1);
  for (auto& v : destBits) v = rng();
  pixman_image_t* dest = pixman_image_create_bits(destFormat, kScreenW, kScreenH, destBits.data(), destStride);

  std::vector<uint32_t> srcBits;
  pixman_image_t* src = nullptr;
  const PixSource kind = source;
  if (kind == PixSource::kFlat || kind == PixSource::kFlat200) {
    const int a = kind == PixSource::kFlat ? 255 : 200;
    const auto channel = [&](int v) { return static_cast<uint16_t>(v * a / 255 * 257); };
    const pixman_color_t color{channel(0x33), channel(0x66), channel(0x99), static_cast<uint16_t>(a * 257)};
    src = pixman_image_create_solid_fill(&color);
  } else {
    const pixman_format_code_t srcFormat =
        kind == PixSource::kOpaque ? (k32 ? PIXMAN_x8r8g8b8 : PIXMAN_r5g6b5) : PIXMAN_a8r8g8b8;
    const int stride = (w * PIXMAN_FORMAT_BPP(srcFormat) / 8 + 15) & ~15;
    srcBits.resize(size_t(stride / 4) * h);
    for (auto& v : srcBits) v = rng();
    if (kind != PixSource::kOpaque)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // The kernels' alpha pattern, or alpha 200 throughout; pre-multiplied.
          uint32_t& v = srcBits[size_t(y) * (stride / 4) + x];
          const uint32_t a =
              kind == PixSource::kConst200 ? 200 : ((x + y) % 4 == 0 ? 0 : ((x + y) % 4 == 1 ? 255 : rng() & 255));
          uint32_t c = 0;
          for (int sh = 0; sh < 24; sh += 8) c |= (((v >> sh) & 255) * a / 255) << sh;
          v = c | a << 24;
        }
    src = pixman_image_create_bits(srcFormat, w, h, srcBits.data(), stride);
    // Screen to texels: the quad's turn undone about its centre.
    const double r = deg * 3.14159265358979323846 / 180.0, c = std::cos(r), s = std::sin(r);
    pixman_f_transform ft;
    ft.m[0][0] = c, ft.m[0][1] = s, ft.m[0][2] = -c * cx - s * cy + w / 2.0;
    ft.m[1][0] = -s, ft.m[1][1] = c, ft.m[1][2] = s * cx - c * cy + h / 2.0;
    ft.m[2][0] = 0, ft.m[2][1] = 0, ft.m[2][2] = 1;
    pixman_transform_t t;
    pixman_transform_from_pixman_f_transform(&t, &ft);
    pixman_image_set_transform(src, &t);
    pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
  }
  const auto point = [](const TriangleVertex& v) {
    return pixman_point_fixed_t{pixman_double_to_fixed(v.x + 0.5), pixman_double_to_fixed(v.y + 0.5)};
  };
  const pixman_triangle_t tris[2] = {{point(t1[0]), point(t1[1]), point(t1[2])},
                                     {point(t2[0]), point(t2[1]), point(t2[2])}};
  for (auto _ : state) {
    pixman_composite_triangles(op, src, dest, maskFormat, 0, 0, 0, 0, 2, tris);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(src);
  pixman_image_unref(dest);
  state.SetItemsProcessed(state.iterations() * pixels);
}

// Each triangle operation and its pixman counterpart.
struct TriangleRatioRow {
  const char* operation;
  const char* ours;    // Textured/<fmt>/<size>/<turn>/modeN ...
  const char* anchor;  // PixmanTri/<name>/<fmt>/<size>/<turn>/<mask>
  const char* anchorName;
  pixman_op_t op;
  PixSource source;
};
constexpr TriangleRatioRow kTriangleRows[] = {
    {"textured copy (mode 0)", "Textured", "copy", "OVER opaque source", PIXMAN_OP_OVER, PixSource::kOpaque},
    {"per-pixel alpha (mode 0, alpha source)", "TexturedAlpha", "over", "OVER a8r8g8b8", PIXMAN_OP_OVER,
     PixSource::kAlpha},
    {"textured mode 1, parameter 200", "Textured@1", "over200", "OVER source of alpha 200", PIXMAN_OP_OVER,
     PixSource::kConst200},
    {"textured mode 2 (add), parameter 200", "Textured@2", "add200", "ADD source of alpha 200", PIXMAN_OP_ADD,
     PixSource::kConst200},
    {"textured mode 3 (subtract), parameter 200", "Textured@3", "add200", "ADD source of alpha 200 (no subtract)",
     PIXMAN_OP_ADD, PixSource::kConst200},
    {"flat fill (mode 0)", "Flat", "fill", "OVER solid", PIXMAN_OP_OVER, PixSource::kFlat},
    {"flat alpha fill (mode 1, parameter 200)", "Flat@1", "fill200", "OVER solid alpha 200", PIXMAN_OP_OVER,
     PixSource::kFlat200},
    {"flat add (mode 2, parameter 200)", "Flat@2", "addfill200", "ADD solid alpha 200", PIXMAN_OP_ADD,
     PixSource::kFlat200},
    {"flat subtract (mode 3, parameter 200)", "Flat@3", "addfill200", "ADD solid alpha 200 (no subtract)",
     PIXMAN_OP_ADD, PixSource::kFlat200},
};

// Our benchmark's name for a row: "Textured@1" is Textured/.../mode1.
std::string OursName(const char* ours, const std::string& rest) {
  std::string base = ours;
  std::string mode = "mode0";
  if (const auto at = base.find('@'); at != std::string::npos) {
    mode = "mode" + base.substr(at + 1);
    base = base.substr(0, at);
  }
  return base + "/" + rest + "/" + mode;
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
      std::set<std::string> done;
      for (const TriangleRatioRow& row : kTriangleRows)
        for (double deg : {0.0, 30.0})
          for (const auto& [maskName, mask] : {std::pair<std::string, pixman_format_code_t>{"a1", PIXMAN_a1},
                                               std::pair<std::string, pixman_format_code_t>{"a8", PIXMAN_a8}}) {
            const std::string r = deg == 0.0 ? "upright" : "rot30";
            const std::string name = "PixmanTri/" + std::string(row.anchor) + "/" + k + "/" + sz + "/" + r + "/" + maskName;
            if (!done.insert(name).second) continue;
            benchmark::RegisterBenchmark(name.c_str(), PixmanTriangleBench, row.op, row.source, kind == MemImgKind32,
                                         mask, size, deg);
          }
    }
  }
  return 0;
}
const int kRegistered = Register();

void PrintRatioTable(const std::map<std::string, double>& rates) {
  std::printf("\n| operation | format | size | turn | ours (Mpixel/s) | pixman (Mpixel/s) | pixman operation | ratio |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  for (const char* size : {"screen", "64x64"})
    for (const char* format : {"32", "16"})
      for (const char* turn : {"upright", "rot30"})
        for (const TriangleRatioRow& row : kTriangleRows) {
          const std::string rest = std::string(format) + "/" + size + "/" + turn;
          const auto o = rates.find(OursName(row.ours, rest));
          if (o == rates.end()) continue;
          double best = 0;
          std::string mask;
          for (const char* m : {"a1", "a8"}) {
            const auto a = rates.find("PixmanTri/" + std::string(row.anchor) + "/" + rest + "/" + m);
            if (a != rates.end() && a->second > best) best = a->second, mask = m;
          }
          if (best <= 0) continue;
          std::printf("| %s | %s | %s | %s | %.0f | %.0f | %s, %s mask | %.2f |\n", row.operation, format, size, turn,
                      o->second / 1e6, best / 1e6, row.anchorName, mask.c_str(), o->second / best);
        }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RateKeeper keeper;
  benchmark::RunSpecifiedBenchmarks(&keeper);
  PrintRatioTable(keeper.rates);
  benchmark::Shutdown();
  return 0;
}
