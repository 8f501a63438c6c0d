// The generic span, which handles every state: pixel by pixel, and by chunks of pixels.
#include "d3d9/raster_internal.h"

namespace platform::d3d9::raster {

// ---- the generic span by chunks ------------------------------------------------------------
// Triangles without a pixel shader: each step of ShadePixel's pipeline
// runs over up to kChunk pixels of the span before the next step begins, its
// choice by the state made once a chunk instead of once a pixel (the texture
// operations, blend factors and blend operations as loops instantiated per
// value), with ShadePixel's own helpers and arithmetic, so the bytes are
// its. Pixels of a span are distinct, so doing each step for all of them
// before the next changes nothing they read, unless a texture is the target
// itself (RasterState::readsTarget): such spans go pixel by pixel, each
// // pixel's texels read after the pixels before it are written. The loops are
// compiled three times: for the baseline processor, for AVX2 (eight 32-bit
// lanes where the baseline has four, and a 32-bit multiply), used where the
// processor has it, and for SSE4.1, used where AVX2 is not. A test turns
// chunks off, or the two wider copies, to compare.
bool g_byChunks = true;
bool g_wideChunks = true;

namespace {
namespace narrow {
#include "d3d9/raster_generic_chunks.inc"
}  // namespace narrow
#if defined(__GNUC__) && defined(__x86_64__)
#define PLATFORM_D3D9_WIDE_CHUNKS 1
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#define PLATFORM_D3D9_CHUNKS_AVX2 1  // the copy may use AVX2's instructions by name
namespace wide {
#include "d3d9/raster_generic_chunks.inc"
}  // namespace wide
#undef PLATFORM_D3D9_CHUNKS_AVX2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
// A third copy for processors with SSE4.1 and without AVX2 (or with it
// turned off): the same loops in four lanes with a 32-bit multiply, which
// the baseline copy builds from 64-bit ones.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse4.1"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sse4.1")
#endif
#define PLATFORM_D3D9_CHUNKS_SSE41 1  // the copy may use SSE4.1's instructions by name
namespace mid {
#include "d3d9/raster_generic_chunks.inc"
}  // namespace mid
#undef PLATFORM_D3D9_CHUNKS_SSE41
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
const bool g_sse41 = __builtin_cpu_supports("sse4.1");
#endif
}  // namespace

void PerspectiveTexels(const RasterState& rs, const Triangle& t, int y, int x0, int x1, u32* out) {
#if defined(PLATFORM_D3D9_WIDE_CHUNKS)
  if (g_avx2 && g_wideChunks) return wide::PerspectiveTexels(rs, t, y, x0, x1, out);
  if (g_sse41 && g_wideChunks) return mid::PerspectiveTexels(rs, t, y, x0, x1, out);
#endif
  narrow::PerspectiveTexels(rs, t, y, x0, x1, out);
}

void DepthRow(const RasterState& rs, const Triangle& t, int y, int x0, int x1, bool* alive) {
#if defined(PLATFORM_D3D9_WIDE_CHUNKS)
  if (g_avx2 && g_wideChunks) return wide::DepthRow(rs, t, y, x0, x1, alive);
  if (g_sse41 && g_wideChunks) return mid::DepthRow(rs, t, y, x0, x1, alive);
#endif
  narrow::DepthRow(rs, t, y, x0, x1, alive);
}

bool PerspectiveRowsTaken(const RasterState& rs, const Triangle& t) { return narrow::PerspectiveRowsTaken(rs, t); }

bool PerspectiveTexelsRows(const RasterState& rs, const Triangle& t, const RowSpan* rows, int count, u32* out) {
#if defined(PLATFORM_D3D9_WIDE_CHUNKS)
  if (g_avx2 && g_wideChunks) return wide::PerspectiveTexelsRows(rs, t, rows, count, out);
  if (g_sse41 && g_wideChunks) return mid::PerspectiveTexelsRows(rs, t, rows, count, out);
#endif
  return narrow::PerspectiveTexelsRows(rs, t, rows, count, out);
}

void SpanGeneric(const RasterState& rs, const Triangle& t, int y, int x0, int x1) {
  if (g_byChunks && !rs.pixelShader && !rs.readsTarget) {
#if defined(PLATFORM_D3D9_WIDE_CHUNKS)
    if (g_avx2 && g_wideChunks) {
      wide::SpanGenericChunks(rs, t, y, x0, x1);
      return;
    }
    if (g_sse41 && g_wideChunks) {
      mid::SpanGenericChunks(rs, t, y, x0, x1);
      return;
    }
#endif
    narrow::SpanGenericChunks(rs, t, y, x0, x1);
    return;
  }
  const int bpp = rs.targetBpp;
  const double dy = y - t.y0;
  i64 fx[kNumVaryings] = {};
  std::uint64_t active = rs.activeVaryings;
  int list[kNumVaryings], n = 0;
  for (int i = 0; i < kNumVaryings; ++i)
    if (active & (1ull << i)) list[n++] = i;
  if (t.affine) {
    i64 step[kNumVaryings];
    for (int j = 0; j < n; ++j) {
      int i = list[j];
      fx[i] = FixAt(t, i, x0, y);
      step[i] = t.fdx[i];
    }
    for (int x = x0; x <= x1; ++x) {
      double z = t.z0 + t.dzdx * (x - t.x0) + t.dzdy * dy;
      ShadePixel(rs, t, x, y, z, t.q0, fx, bpp);
      for (int j = 0; j < n; ++j) fx[list[j]] = WrapAdd(fx[list[j]], step[list[j]]);
    }
    return;
  }
  // The mip level and filter of a perspective triangle follow its
  // minification pixel by pixel.
  Triangle perPixel;
  const Triangle* tp = &t;
  if (t.lodPerPixel) {
    perPixel = t;
    tp = &perPixel;
  }
  for (int x = x0; x <= x1; ++x) {
    double dx = x - t.x0;
    if (t.lodPerPixel) LevelsAt(rs, perPixel, dx, dy);
    double q = t.q0 + t.dqdx * dx + t.dqdy * dy;
    double inv = q != 0 ? 1.0 / q : 0.0;
    for (int j = 0; j < n; ++j) {
      int i = list[j];
      fx[i] = Fix((t.v0[i] + t.dvdx[i] * dx + t.dvdy[i] * dy) * inv);
    }
    double z = t.z0 + t.dzdx * dx + t.dzdy * dy;
    ShadePixel(rs, *tp, x, y, z, q, fx, bpp);
  }
}

}  // namespace platform::d3d9::raster

namespace platform::d3d9 {

void SetGenericByChunks(bool enabled) { raster::g_byChunks = enabled; }
void SetGenericChunksWide(bool enabled) { raster::g_wideChunks = enabled; }
#if defined(PLATFORM_D3D9_WIDE_CHUNKS)
void SetAvx2Enabled(bool enabled) { raster::g_avx2 = enabled && __builtin_cpu_supports("avx2"); }
#else
void SetAvx2Enabled(bool) {}
#endif

}  // namespace platform::d3d9
