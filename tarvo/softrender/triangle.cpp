// The triangle kernel's entry: checks, the set-up of the edges and texture
// gradients in 14.18 fixed point, and the once-per-call choice of the
// variant whose loop (triangle_loops.h) walks the spans.
//
// Whole parts of positions are taken by rounding down, so that triangles
// reaching above or left of the image keep their rows, their columns and
// their texture placement. The set-up is 64-bit throughout: edges of 8192
// rows or more neither overflow nor walk for ever.
#include "tarvo/softrender/triangle.h"

#include <cstdint>

#include "tarvo/core/geometry.h"
#include "tarvo/core/helpers.h"
#include "tarvo/image/memimg_tables.h"
#include "tarvo/softrender/kernel_state.h"
#include "tarvo/softrender/triangle_loops.h"

namespace {

constexpr int64_t kOne = int64_t{1} << 18;
constexpr int64_t kHalf = int64_t{1} << 17;
// Coordinates beyond this cannot be meant for a screen; refusing them keeps
// every product of the set-up inside 64 bits.
constexpr int64_t kCoordLimit = int64_t{1} << 22;

// A gradient in 14.18, truncated toward zero; one too steep for 32 bits
// (more than 8192 texels per pixel) is held at the 32-bit limit.
int64_t Gradient(int64_t numerator, int64_t det) {
  const double q = 262144.0 * static_cast<double>(numerator) / static_cast<double>(det);
  if (q >= 2147483647.0) return 2147483647;
  if (q <= -2147483648.0) return -2147483647 - 1;
  return DoubleToInt(q);
}

// The exchange sort of three keys; equal keys are never swapped directly.
void SortThree(const int64_t key[3], int order[3]) {
  order[0] = 0, order[1] = 1, order[2] = 2;
  for (int i = 0; i < 2; ++i)
    for (int j = i + 1; j < 3; ++j)
      if (key[order[i]] > key[order[j]]) {
        const int t = order[i];
        order[i] = order[j];
        order[j] = t;
      }
}

TriangleEdge Edge(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  const int64_t rows = (y1 - y0) >> 18;
  return TriangleEdge{x0, y0 >> 18, rows ? (x1 - x0) / rows : 0, rows};
}

// The edge between vertices a and b; open when it is the edge from vertex 0
// to vertex 1 and that edge is to be left out.
TriangleEdge EdgeOf(const int64_t* X, const int64_t* Y, int a, int b, bool openFirst) {
  TriangleEdge e = Edge(X[a], Y[a], X[b], Y[b]);
  e.open = openFirst && ((a == 0 && b == 1) || (a == 1 && b == 0)) ? 1 : 0;
  return e;
}

// Edges and gradients; false when the triangle covers nothing.
bool SetupTriangle(const TriangleVertex* vertices, TriangleWalk* t, bool openFirst) {
  int64_t X[3], Y[3], U[3], V[3];
  for (int i = 0; i < 3; ++i) {
    const TriangleVertex& p = vertices[i];
    const int64_t c[4] = {p.x, p.y, p.u, p.v};
    for (int64_t v : c)
      if (v <= -kCoordLimit || v >= kCoordLimit) return false;
    X[i] = p.x * kOne + kHalf;
    Y[i] = p.y * kOne + kHalf;
    U[i] = p.u * kOne;
    V[i] = p.v * kOne;
  }
  int xo[3], yo[3];
  SortThree(X, xo);
  SortThree(Y, yo);

  const int p0 = xo[0], p1 = xo[1], p2 = xo[2];
  const int64_t dx1 = (X[p1] - X[p0]) >> 18, dy1 = (Y[p1] - Y[p0]) >> 18;
  const int64_t du1 = (U[p1] - U[p0]) >> 18, dv1 = (V[p1] - V[p0]) >> 18;
  const int64_t dx2 = (X[p2] - X[p0]) >> 18, dy2 = (Y[p2] - Y[p0]) >> 18;
  const int64_t du2 = (U[p2] - U[p0]) >> 18, dv2 = (V[p2] - V[p0]) >> 18;
  const int64_t det = dy1 * dx2 - dy2 * dx1;
  if (det == 0) return false;
  t->dudx = Gradient(dy1 * du2 - dy2 * du1, det);
  t->dudy = Gradient(du1 * dx2 - dx1 * du2, det);
  t->dvdx = Gradient(dy1 * dv2 - dy2 * dv1, det);
  t->dvdy = Gradient(dv1 * dx2 - dx1 * dv2, det);
  t->xref = X[p0] >> 18;
  t->yref = Y[p0] >> 18;
  t->uref = U[p0];
  t->vref = V[p0];

  const int top = yo[0], mid = yo[1], bot = yo[2];
  if (Y[top] == Y[mid]) {
    int l = top, r = mid;
    if (X[top] > X[mid]) l = mid, r = top;
    t->left[0] = EdgeOf(X, Y, l, bot, openFirst);
    t->right[0] = EdgeOf(X, Y, r, bot, openFirst);
    t->leftEdges = t->rightEdges = 1;
  } else if (Y[mid] == Y[bot]) {
    int l = mid, r = bot;
    if (X[mid] > X[bot]) l = bot, r = mid;
    t->left[0] = EdgeOf(X, Y, top, l, openFirst);
    t->right[0] = EdgeOf(X, Y, top, r, openFirst);
    t->leftEdges = t->rightEdges = 1;
  } else {
    const double s1 = static_cast<double>(X[mid] - X[top]) / static_cast<double>((Y[mid] - Y[top]) >> 18);
    const double s2 = static_cast<double>(X[bot] - X[top]) / static_cast<double>((Y[bot] - Y[top]) >> 18);
    if (s1 < s2) {
      t->left[0] = EdgeOf(X, Y, top, mid, openFirst);
      t->left[1] = EdgeOf(X, Y, mid, bot, openFirst);
      t->right[0] = EdgeOf(X, Y, top, bot, openFirst);
      t->leftEdges = 2;
      t->rightEdges = 1;
    } else {
      t->left[0] = EdgeOf(X, Y, top, bot, openFirst);
      t->right[0] = EdgeOf(X, Y, top, mid, openFirst);
      // One 14.18 unit right of the middle vertex.
      t->right[1] = Edge(X[mid] + 1, Y[mid], X[bot], Y[bot]);
      t->right[1].open = EdgeOf(X, Y, mid, bot, openFirst).open;
      t->leftEdges = 1;
      t->rightEdges = 2;
    }
  }
  for (int i = 0; i < t->leftEdges; ++i)
    if (t->left[i].rows <= 0) return false;
  for (int i = 0; i < t->rightEdges; ++i)
    if (t->right[i].rows <= 0) return false;
  t->firstRow = Y[top] >> 18;
  return true;
}

}  // namespace

void RenderMemImgTriangle(MEMIMG* dest, const MEMIMG* src, const TriangleVertex* vertices, int transFlag,
                          const MEMIMG* blend, uint32_t color, int openFirstEdge) {
  if (!vertices || !IsMemImgValid(dest)) return;
  if (src && !IsMemImgValid(src)) return;
  const MemImgStore* ds = dest->store;
  if (src && src->store->formatKind != ds->formatKind) return;
  if (ds->palettized == 1 || ds->alpha == 1) return;

  TriangleWalk t;
  if (!SetupTriangle(vertices, &t, openFirstEdge != 0)) return;

  const KernelDrawState& st = g_KernelDrawState;
  const int kind = ds->formatKind;
  if (kind != MemImgKind16 && kind != MemImgKind32) return;
  const bool k32 = kind == MemImgKind32;
  const uint32_t bright = st.brightColor;
  const int p = st.blendParam < 0 ? 0 : (st.blendParam > 255 ? 255 : st.blendParam);

  TriangleContext k{};
  k.p = p;
  k.product = MemImgProductTable[p];
  k.scale = MemImgScaleRow(p);
  k.bright[0] = MemImgProductTable[bright & 0xFF];
  k.bright[1] = MemImgProductTable[(bright >> 8) & 0xFF];
  k.bright[2] = MemImgProductTable[(bright >> 16) & 0xFF];
  k.border = MemImgBorderTable;

  int srcKind = TriSrcFlat;
  bool blendGiven = false;
  if (src) {
    const MemImgStore* ss = src->store;
    srcKind = ss->palettized ? TriSrcPalette : (ss->alpha == 1 ? TriSrcAlpha : TriSrcDirect);
    if (srcKind == TriSrcPalette && !ss->palette) return;
    k.palette = ss->palette;
    k.transparent = ss->transparentColor;
    k.src = src->pixels;
    k.srcPitch = ss->pitch;
    int64_t texW = src->width, texH = src->height;
    if (blend) {
      // Texels beyond the blend image have no weight: they are not drawn.
      if (!IsMemImgValid(blend)) return;
      blendGiven = true;
      const int64_t blendBytes = int64_t(blend->width) * MemImgBytesPerPixel(blend->store);
      if (blendBytes < texW) texW = blendBytes;
      if (blend->height < texH) texH = blend->height;
      k.blend = blend->pixels;
      k.blendPitch = blend->store->pitch;
    }
    if (texW <= 0 || texH <= 0) return;
    k.texW = static_cast<uint64_t>(texW) << 18;
    k.texH = static_cast<uint64_t>(texH) << 18;
  } else {
    // The flat colour takes the bright colour once, whatever the mode.
    if (k32) {
      color = (color & 0xFF000000u) | uint32_t(k.bright[2][(color >> 16) & 0xFF]) << 16 |
              uint32_t(k.bright[1][(color >> 8) & 0xFF]) << 8 | uint32_t(k.bright[0][color & 0xFF]);
      k.c[0] = color & 0xFF;
      k.c[1] = (color >> 8) & 0xFF;
      k.c[2] = (color >> 16) & 0xFF;
      k.s = uint32_t(k.product[k.c[0]]) | uint32_t(k.product[k.c[1]]) << 8 | uint32_t(k.product[k.c[2]]) << 16;
    } else {
      color = uint32_t(k.bright[2][(color >> 11) & 31]) << 11 | uint32_t(k.bright[1][(color >> 5) & 63]) << 5 |
              uint32_t(k.bright[0][color & 31]);
      k.c[0] = color & 31;
      k.c[1] = (color >> 5) & 63;
      k.c[2] = (color >> 11) & 31;
      k.s = uint32_t(k.product[k.c[0]]) | uint32_t(k.product[k.c[1]]) << 5 | uint32_t(k.product[k.c[2]]) << 11;
    }
    k.color = color;
  }

  int mode = st.blendMode;
  if (mode == 1 && p == 0) return;
  if (mode == 1 && p == 255) mode = 0;
  if (mode == 2 && p == 0) return;
  // A palettized source subtracts nothing at p = 0 but still rewrites.
  if (mode == 3 && p == 0 && srcKind != TriSrcPalette) return;

  // The draw area, kept inside the destination.
  IntRect clip = st.drawArea;
  const IntRect bounds{0, 0, dest->width, dest->height};
  ClipRect(&clip, &bounds);
  if (clip.right <= clip.left || clip.bottom <= clip.top) return;
  t.clipX1 = clip.left;
  t.clipY1 = clip.top;
  t.clipX2 = clip.right;
  t.clipY2 = clip.bottom;
  t.dst = dest->pixels;
  t.dstPitch = ds->pitch;

  const bool mapped = !IsPlainBrightColor(bright);
  const bool trans = transFlag != 0;
  TriangleLoopFn loop = nullptr;
  switch (mode) {
    case 0: loop = PickTriangleLoop<0>(kind, srcKind, blendGiven, mapped, trans); break;
    case 1: loop = PickTriangleLoop<1>(kind, srcKind, blendGiven, mapped, trans); break;
    case 2: loop = PickTriangleLoop<2>(kind, srcKind, blendGiven, mapped, trans); break;
    case 3: loop = PickTriangleLoop<3>(kind, srcKind, blendGiven, mapped, trans); break;
    case 4: loop = PickTriangleLoop<4>(kind, srcKind, blendGiven, mapped, trans); break;
    case 10: loop = PickTriangleLoop<10>(kind, srcKind, blendGiven, mapped, trans); break;
    case 11: loop = PickTriangleLoop<11>(kind, srcKind, blendGiven, mapped, trans); break;
    default: return;  // 5 to 9 and unknown modes have no software form
  }
  loop(t, k);
}
