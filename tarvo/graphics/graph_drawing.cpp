// Graph drawing on both paths. Pre-transformed vertices sit half a pixel up
// and left of the pixel grid, so that a quad of W pixels covers exactly W
// pixel centres and point sampling maps pixel x to texel x.
#include "tarvo/graphics/graph_drawing.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cmath>
#include <vector>

#include "tarvo/core/engine.h"
#include "tarvo/core/system_state.h"
#include "tarvo/graphics/draw_brackets.h"
#include "tarvo/graphics/draw_settings.h"
#include "tarvo/graphics/draw_target_access.h"
#include "tarvo/graphics/graph_handles.h"
#include "tarvo/graphics/graphics_hooks.h"
#include "tarvo/graphics/graphics_device.h"
#include "tarvo/graphics/mask_screen.h"
#include "tarvo/graphics/vertex_batch.h"
#include "tarvo/softrender/blit.h"
#include "tarvo/softrender/triangle.h"

namespace {

struct Point {
  float x, y;
};

// Steps every draw takes before its path: 1 go on, 0 nothing to draw
// (result 0), -1 refuse.
int FrontSteps(int handle, GraphRecord** out) {
  if (g_drawSettings.drawAreaEmpty) return 0;
  GraphRecord* graph = FindGraphRecord(handle);
  if (!graph) return -1;
  if (g_drawSettings.blendGraph != -1 && IsBlendGraphTooSmall(graph) != 0) return -1;
  WaitWhileInactive();
  if (graph->movie != -1) AdvanceMovieOfGraph(graph->movie);
  *out = graph;
  return 1;
}

MEMIMG* TargetImage() {
  return g_graphics.drawTargetImage ? g_graphics.drawTargetImage : &g_graphics.screenImage;
}

bool Hardware(const GraphRecord* g) { return g->source->kind.hardware != 0; }

// Whether a caller's float coordinate converts to an int: finite and inside
// the int range (NaN fails both comparisons).
bool FitsInt(float v) { return v >= -2147483648.0f && v < 2147483648.0f; }

bool FitsInt(std::int64_t v) { return v >= INT_MIN && v <= INT_MAX; }

void WriteTex(Vertex2DTex* v, const Point p[4], const GraphDrawCorner c[4]) {
  static const int kOrder[6] = {0, 1, 2, 3, 2, 1};
  float z = g_drawSettings.vertexDepth2d;
  std::uint32_t color = g_vertexDrawColor;
  for (int i = 0; i < 6; ++i) {
    int k = kOrder[i];
    v[i].x = p[k].x;
    v[i].y = p[k].y;
    v[i].z = z;
    v[i].color = color;
    v[i].u = c[k].u;
    v[i].v = c[k].v;
  }
}

// The same through the blend graph: bx, by are the corners' positions in
// the graph, which the blend graph covers from its top-left.
void WriteBlendTex(Vertex2DBlendTex* v, const Point p[4], const GraphDrawCorner c[4], const Point b[4]) {
  static const int kOrder[6] = {0, 1, 2, 3, 2, 1};
  float z = g_drawSettings.vertexDepth2d;
  std::uint32_t color = g_vertexDrawColor;
  const DrawSettings& s = g_drawSettings;
  for (int i = 0; i < 6; ++i) {
    int k = kOrder[i];
    v[i].x = p[k].x;
    v[i].y = p[k].y;
    v[i].z = z;
    v[i].color = color;
    v[i].bu = b[k].x * s.blendTexInvWidth;
    v[i].bv = b[k].y * s.blendTexInvHeight;
    v[i].u = c[k].u;
    v[i].v = c[k].v;
  }
}

// Six vertices of a quad in the kind the stages read.
int EmitQuad(const Point p[4], const GraphDrawCorner c[4], const Point b[4]) {
  if (IsBlendGraphDrawing()) {
    Vertex2DBlendTex* v = ReserveBlendTexVertices(6);
    if (!v) return -1;
    WriteBlendTex(v, p, c, b);
    return 0;
  }
  Vertex2DTex* v = ReserveTexVertices(6);
  if (!v) return -1;
  WriteTex(v, p, c);
  return 0;
}

void BindEntryTexture(const GraphDrawEntry& e) { BindDrawTexture(e.piece ? e.piece->texture : nullptr); }

int BeginCore(GraphRecord* g, int flags) {
  if (!g_graphics.device) return -1;
  if (!g_graphics.sceneOpen) BeginDeviceScene();
  IDirect3DBaseTexture9* t = g->entryCount > 0 && g->entries[0].piece ? g->entries[0].piece->texture : nullptr;
  ApplyDrawStates(&g->source->kind, t, flags);
  return 0;
}

// Places each entry's corners by (ox + cx * sx, oy + cy * sy) and clamps
// them into the float draw area, moving u and v with them.
int DrawEntriesScaled(GraphRecord* g, float ox, float oy, float sx, float sy, bool clip, int flags) {
  if (BeginCore(g, flags) != 0) return -1;
  const float* a = g_drawSettings.drawAreaF;
  float left = a[0] - 0.5f, top = a[1] - 0.5f, right = a[2] - 0.5f, bottom = a[3] - 0.5f;
  for (int i = 0; i < g->entryCount; ++i) {
    const GraphDrawEntry& e = g->entries[i];
    BindEntryTexture(e);
    Point p[4], b[4];
    GraphDrawCorner c[4];
    for (int k = 0; k < 4; ++k) {
      c[k] = e.corners[k];
      p[k] = {ox + c[k].x * sx, oy + c[k].y * sy};
      b[k] = {c[k].x, c[k].y};
    }
    if (clip && e.piece) {
      float tw = static_cast<float>(e.piece->textureWidth), th = static_cast<float>(e.piece->textureHeight);
      // Texels per destination pixel along each axis (signed for mirrors).
      float du = (c[1].u - c[0].u) / ((p[1].x - p[0].x) != 0 ? (p[1].x - p[0].x) : 1.0f);
      float dv = (c[2].v - c[0].v) / ((p[2].y - p[0].y) != 0 ? (p[2].y - p[0].y) : 1.0f);
      (void)tw;
      (void)th;
      // A distance over a scale of exactly 1 is the distance itself: the
      // unscaled draws (every glyph of a text) skip the divisions.
      const bool unitX = sx == 1.0f, unitY = sy == 1.0f;
      for (int k = 0; k < 4; ++k) {
        if (p[k].x < left) {
          const float d = left - p[k].x;
          c[k].u += d * du, b[k].x += unitX ? d : d / sx, p[k].x = left;
        }
        if (p[k].x > right) {
          const float d = p[k].x - right;
          c[k].u -= d * du, b[k].x -= unitX ? d : d / sx, p[k].x = right;
        }
        if (p[k].y < top) {
          const float d = top - p[k].y;
          c[k].v += d * dv, b[k].y += unitY ? d : d / sy, p[k].y = top;
        }
        if (p[k].y > bottom) {
          const float d = p[k].y - bottom;
          c[k].v -= d * dv, b[k].y -= unitY ? d : d / sy, p[k].y = bottom;
        }
      }
    }
    if (EmitQuad(p, c, b) != 0) return -1;
  }
  return 0;
}

bool Inside(int x1, int y1, int x2, int y2) {
  const IntRect& a = g_drawSettings.drawArea;
  return x1 >= a.left && y1 >= a.top && x2 <= a.right && y2 <= a.bottom;
}

int DrawGraphCore(GraphRecord* g, int x, int y, float fx, float fy, int transFlag, int exact) {
  const std::int64_t x2 = static_cast<std::int64_t>(x) + g->width, y2 = static_cast<std::int64_t>(y) + g->height;
  bool clip = !FitsInt(x2) || !FitsInt(y2) || !Inside(x, y, static_cast<int>(x2), static_cast<int>(y2));
  return DrawEntriesScaled(g, fx - 0.5f, fy - 0.5f, 1.0f, 1.0f, clip, transFlag | exact * kDrawUnscaled);
}

int DrawGraphStretchedCore(GraphRecord* g, int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2,
                           float fy2, int transFlag, int exact) {
  if (!g_graphics.device || x1 == x2 || y1 == y2) return -1;
  float sx = (fx2 - fx1) / static_cast<float>(g->width), sy = (fy2 - fy1) / static_cast<float>(g->height);
  bool clip = !Inside(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
  return DrawEntriesScaled(g, fx1 - 0.5f, fy1 - 0.5f, sx, sy, clip, transFlag | exact * kDrawUnscaled);
}

void DrawQuadEntry(const GraphDrawEntry& e, const Point q[4]) {
  BindEntryTexture(e);
  float ex = (q[1].x - q[0].x) - (q[3].x - q[2].x), ey = (q[1].y - q[0].y) - (q[3].y - q[2].y);
  float fx = (q[2].x - q[0].x) - (q[3].x - q[1].x), fy = (q[2].y - q[0].y) - (q[3].y - q[1].y);
  // Through a blend graph every quad is two affine triangles.
  if ((std::fabs(ex) < 1.0f && std::fabs(ey) < 1.0f && std::fabs(fx) < 1.0f && std::fabs(fy) < 1.0f) ||
      IsBlendGraphDrawing()) {
    Point b[4];
    for (int k = 0; k < 4; ++k) b[k] = {e.corners[k].x, e.corners[k].y};
    EmitQuad(q, e.corners, b);
    return;
  }
  // An 8 x 8 grid in sevenths along the edges, bilinear in both position
  // and texture coordinates.
  constexpr int kN = 8;
  GridVertex grid[kN * kN];
  float z = g_drawSettings.vertexDepth2d;
  for (int r = 0; r < kN; ++r) {
    float t = r / 7.0f;
    for (int c = 0; c < kN; ++c) {
      float s = c / 7.0f;
      auto lerp = [&](float a0, float a1, float a2, float a3) {
        float top = a0 + (a1 - a0) * s, bot = a2 + (a3 - a2) * s;
        return top + (bot - top) * t;
      };
      GridVertex& g = grid[r * kN + c];
      g.x = lerp(q[0].x, q[1].x, q[2].x, q[3].x);
      g.y = lerp(q[0].y, q[1].y, q[2].y, q[3].y);
      g.z = z;
      g.rhw = 1.0f;
      g.color = g_vertexDrawColor;
      g.u = lerp(e.corners[0].u, e.corners[1].u, e.corners[2].u, e.corners[3].u);
      g.v = lerp(e.corners[0].v, e.corners[1].v, e.corners[2].v, e.corners[3].v);
    }
  }
  FlushVertexBatch();
  DrawVertexGrid(kN, kN, grid);
  g_graphics.cache.fvf = kFvf2DTex;
}

// Corners TL, TR, BL, BR already offset by -0.5.
int DrawGraphQuadCore(GraphRecord* g, const Point q[4], int transFlag) {
  if (BeginCore(g, transFlag) != 0) return -1;
  if (g->entryCount == 1) {
    DrawQuadEntry(g->entries[0], q);
    return 0;
  }
  float gw = static_cast<float>(g->width), gh = static_cast<float>(g->height);
  for (int i = 0; i < g->entryCount; ++i) {
    const GraphDrawEntry& e = g->entries[i];
    Point p[4];
    for (int k = 0; k < 4; ++k) {
      float ty = e.corners[k].y / gh, tx = e.corners[k].x / gw;
      Point l = {q[0].x + (q[2].x - q[0].x) * ty, q[0].y + (q[2].y - q[0].y) * ty};
      Point r = {q[1].x + (q[3].x - q[1].x) * ty, q[1].y + (q[3].y - q[1].y) * ty};
      p[k] = {l.x + (r.x - l.x) * tx, l.y + (r.y - l.y) * tx};
    }
    DrawQuadEntry(e, p);
  }
  return 0;
}

IntRect ClampedRect(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) {
  auto clampInt = [](std::int64_t v) { return static_cast<int>(v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : v); };
  return {clampInt(std::min(x1, x2)), clampInt(std::min(y1, y2)), clampInt(std::max(x1, x2)),
          clampInt(std::max(y1, y2))};
}

// Through a blend graph the corners are whole pixels (TL, TR, BL, BR as x, y
// pairs).
int DrawGraphQuadIntCore(GraphRecord* g, const int c[8], int transFlag) {
  Point q[4];
  for (int k = 0; k < 4; ++k) q[k] = {static_cast<float>(c[2 * k]) - 0.5f, static_cast<float>(c[2 * k + 1]) - 0.5f};
  return DrawGraphQuadCore(g, q, transFlag);
}

// The software paths: the graph's memory image drawn by the kernels onto the
// draw target.
int SoftBlitDispatch(GraphRecord* g, int x, int y, int transFlag) {
  RenderMemImg(TargetImage(), &g->view, x, y, transFlag, g_drawSettings.blendImage);
  return 0;
}

int SoftStretchDispatch(GraphRecord* g, int x1, int y1, int x2, int y2, int transFlag) {
  IntRect r = {x1, y1, x2, y2};
  RenderMemImgStretched(TargetImage(), &g->view, &r, transFlag, g_drawSettings.blendImage);
  return 0;
}

// Corners TL, TR, BR, BL as x, y pairs.
int SoftQuadDispatch(GraphRecord* g, const int c[8], int transFlag) {
  TriangleVertex tl = {c[0], c[1], 0, 0};
  TriangleVertex tr = {c[2], c[3], g->width, 0};
  TriangleVertex br = {c[4], c[5], g->width, g->height};
  TriangleVertex bl = {c[6], c[7], 0, g->height};
  TriangleVertex a[3] = {tl, tr, bl}, b[3] = {tr, bl, br};
  RenderMemImgTriangle(TargetImage(), &g->view, a, transFlag, g_drawSettings.blendImage, 0);
  // The shared diagonal (top-right to bottom-left) belongs to the first
  // triangle only: drawn twice it would be blended twice.
  RenderMemImgTriangle(TargetImage(), &g->view, b, transFlag, g_drawSettings.blendImage, 0, 1);
  return 0;
}

// The corners truncated towards zero (each already known to fit an int).
int SoftQuadDispatchFloat(GraphRecord* g, const float corners[8], int transFlag) {
  int c[8];
  for (int i = 0; i < 8; ++i) c[i] = static_cast<int>(corners[i]);
  return SoftQuadDispatch(g, c, transFlag);
}

// Every draw of a graph runs inside the mask and subtraction brackets; the
// inverting fills stand in for subtraction on texture graphs only.
template <typename Draw>
int Bracketed(const GraphRecord* g, const IntRect& bounds, Draw draw) {
  return DrawInBrackets(bounds, g_drawSettings.blendMode == kBlendSubtract && Hardware(g) && !g_graphics.blendOperation,
                        draw);
}

}  // namespace

int DrawGraphAt(int x, int y, int handle, int transFlag) {
  if (!g_system.started || !g_graphics.started) return -1;
  GraphRecord* g = nullptr;
  int step = FrontSteps(handle, &g);
  if (step <= 0) return step;
  const IntRect bounds = ClampedRect(x, y, static_cast<std::int64_t>(x) + g->width,
                                     static_cast<std::int64_t>(y) + g->height);
  return Bracketed(g, bounds, [&] {
    if (Hardware(g))
      return DrawGraphCore(g, x, y, static_cast<float>(x), static_cast<float>(y), transFlag, 1);
    return SoftBlitDispatch(g, x, y, transFlag);
  });
}

int DrawGraphStretched(int x1, int y1, int x2, int y2, int handle, int transFlag) {
  GraphRecord* g = nullptr;
  int step = FrontSteps(handle, &g);
  if (step <= 0) return step;
  return Bracketed(g, ClampedRect(x1, y1, x2, y2), [&] {
    if (Hardware(g))
      return DrawGraphStretchedCore(g, x1, y1, x2, y2, static_cast<float>(x1), static_cast<float>(y1),
                                    static_cast<float>(x2), static_cast<float>(y2), transFlag,
                                    g_drawSettings.filterMode == 1 ? 0 : 1);
    return SoftStretchDispatch(g, x1, y1, x2, y2, transFlag);
  });
}

int DrawGraphStretchedF(float x1, float y1, float x2, float y2, int handle, int transFlag) {
  GraphRecord* g = nullptr;
  int step = FrontSteps(handle, &g);
  if (step <= 0) return step;
  if (!FitsInt(x1) || !FitsInt(y1) || !FitsInt(x2) || !FitsInt(y2)) return -1;
  int ix1 = static_cast<int>(x1), iy1 = static_cast<int>(y1), ix2 = static_cast<int>(x2), iy2 = static_cast<int>(y2);
  return Bracketed(g, ClampedRect(ix1, iy1, ix2, iy2), [&] {
    if (Hardware(g)) return DrawGraphStretchedCore(g, ix1, iy1, ix2, iy2, x1, y1, x2, y2, transFlag, 0);
    return SoftStretchDispatch(g, ix1, iy1, ix2, iy2, transFlag);
  });
}

int DrawGraphMirrored(int x, int y, int handle, int transFlag) {
  GraphRecord* g = FindGraphRecord(handle);
  if (!g) return -1;
  const std::int64_t x2 = static_cast<std::int64_t>(x) + g->width, y2 = static_cast<std::int64_t>(y) + g->height;
  if (!FitsInt(x2) || !FitsInt(y2)) return -1;
  return DrawGraphStretched(static_cast<int>(x2), y, x, static_cast<int>(y2), handle, transFlag);
}

int DrawGraphPart(int x, int y, int srcX, int srcY, int width, int height, int handle, int transFlag,
                  int mirrorFlag) {
  GraphRecord* g = FindGraphRecord(handle);
  if (!g) return -1;
  // Every position the part needs, in 64 bits; one beyond int is refused.
  const std::int64_t right = static_cast<std::int64_t>(x) + width, bottom = static_cast<std::int64_t>(y) + height;
  const std::int64_t mirrorX = static_cast<std::int64_t>(x) + srcX + width - g->width;
  const std::int64_t plainX = static_cast<std::int64_t>(x) - srcX, plainY = static_cast<std::int64_t>(y) - srcY;
  if (!FitsInt(right) || !FitsInt(bottom) || !FitsInt(mirrorX) || !FitsInt(mirrorX + g->width) || !FitsInt(plainX) ||
      !FitsInt(plainY) || !FitsInt(plainX + g->width) || !FitsInt(plainY + g->height))
    return -1;
  DrawSettings& s = g_drawSettings;
  IntRect savedArea = s.drawArea;
  float savedF[4] = {s.drawAreaF[0], s.drawAreaF[1], s.drawAreaF[2], s.drawAreaF[3]};
  int savedEmpty = s.drawAreaEmpty;
  IntRect part = {x, y, static_cast<int>(right), static_cast<int>(bottom)};
  ClipRect(&part, &savedArea);
  s.drawArea = part;
  s.drawAreaF[0] = static_cast<float>(part.left);
  s.drawAreaF[1] = static_cast<float>(part.top);
  s.drawAreaF[2] = static_cast<float>(part.right);
  s.drawAreaF[3] = static_cast<float>(part.bottom);
  if (part.left >= part.right || part.top >= part.bottom) s.drawAreaEmpty = 1;
  SyncKernelDrawState();
  int result = mirrorFlag ? DrawGraphMirrored(static_cast<int>(mirrorX), static_cast<int>(plainY), handle, transFlag)
                          : DrawGraphAt(static_cast<int>(plainX), static_cast<int>(plainY), handle, transFlag);
  // The batch may still hold vertices clipped to the part; they are
  // already clamped, so the area can go back at once.
  s.drawArea = savedArea;
  for (int i = 0; i < 4; ++i) s.drawAreaF[i] = savedF[i];
  s.drawAreaEmpty = savedEmpty;
  SyncKernelDrawState();
  return result;
}

int DrawGraphPartStretched(float x1, float y1, float x2, float y2, int srcX, int srcY, int width, int height,
                           int handle, int transFlag) {
  int sub = DeriveSubGraph(srcX, srcY, width, height, handle);
  if (sub == -1) return -1;
  int result = DrawGraphStretchedF(x1, y1, x2, y2, sub, transFlag);
  FreeGraphHandle(sub);
  return result;
}

int DrawGraphQuad(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int handle,
                  int transFlag) {
  const float corners[8] = {x1, y1, x2, y2, x3, y3, x4, y4};
  for (float c : corners)
    if (!FitsInt(c)) return -1;
  GraphRecord* g = nullptr;
  int step = FrontSteps(handle, &g);
  if (step <= 0) return step;
  // The smallest whole-pixel rectangle around the corners: a truncated
  // right or bottom edge would leave the last partly covered column or row
  // outside the brackets.
  const float xs[4] = {x1, x2, x3, x4}, ys[4] = {y1, y2, y3, y4};
  const IntRect bounds = ClampedRect(static_cast<std::int64_t>(std::floor(*std::min_element(xs, xs + 4))),
                                     static_cast<std::int64_t>(std::floor(*std::min_element(ys, ys + 4))),
                                     static_cast<std::int64_t>(std::ceil(*std::max_element(xs, xs + 4))),
                                     static_cast<std::int64_t>(std::ceil(*std::max_element(ys, ys + 4))));
  return Bracketed(g, bounds, [&] {
    if (Hardware(g)) {
      // Argument order TL, TR, BR, BL; the core takes TL, TR, BL, BR.
      if (g_drawSettings.blendGraph != -1) {
        const int c[8] = {static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2), static_cast<int>(y2),
                          static_cast<int>(x4), static_cast<int>(y4), static_cast<int>(x3), static_cast<int>(y3)};
        return DrawGraphQuadIntCore(g, c, transFlag);
      }
      Point q[4] = {{x1 - 0.5f, y1 - 0.5f}, {x2 - 0.5f, y2 - 0.5f}, {x4 - 0.5f, y4 - 0.5f}, {x3 - 0.5f, y3 - 0.5f}};
      return DrawGraphQuadCore(g, q, transFlag);
    }
    return SoftQuadDispatchFloat(g, corners, transFlag);
  });
}
