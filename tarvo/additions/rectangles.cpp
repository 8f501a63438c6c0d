// Rectangles: the common preparation, then the device's triangles or the
// software kernels. Both routines order the corners per axis first, so one
// rectangle gives the same pixels on every path.
#include "tarvo/additions/rectangles.h"

#include <climits>
#include <cstdint>
#include <utility>

#include "tarvo/additions/soft_lines.h"
#include "tarvo/core/engine.h"
#include "tarvo/core/geometry.h"
#include "tarvo/core/system_state.h"
#include "tarvo/graphics/draw_brackets.h"
#include "tarvo/graphics/draw_settings.h"
#include "tarvo/graphics/graphics_device.h"
#include "tarvo/graphics/mask_screen.h"
#include "tarvo/graphics/vertex_batch.h"
#include "tarvo/softrender/blit.h"

namespace {

// The software kernels draw into the current draw-target image when one is set, and into the
// screen image otherwise.
MEMIMG* TargetImage() {
  return g_graphics.drawTargetImage ? g_graphics.drawTargetImage : &g_graphics.screenImage;
}

// v - 1 without overflow at the bottom of the int range.
int Less1(int v) { return v == INT_MIN ? v : v - 1; }

// Swaps each axis on its own so that (x1, y1) becomes the top-left corner: (10, 5, 2, 8) becomes
// (2, 5, 10, 8).
void Order(int& x1, int& y1, int& x2, int& y2) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
}

using PathRoutine = int (*)(int, int, int, int, unsigned);

// Returns 0 without drawing while the draw area is empty, and waits first while the system is
// inactive. It then runs the hardware or the software routine inside DrawInBrackets, using the
// ordered rectangle.
int DrawWith(int x1, int y1, int x2, int y2, unsigned color, PathRoutine hardware, PathRoutine software) {
  if (g_drawSettings.drawAreaEmpty) return 0;
  if (!g_system.active) WaitWhileInactive();
  Order(x1, y1, x2, y2);
  const IntRect r{x1, y1, x2, y2};
  // Subtractive blending is flagged as emulated on the device path when the device has no blend
  // operation to do it directly.
  const bool emulated = g_graphics.hardware && g_drawSettings.blendMode == kBlendSubtract && !g_graphics.blendOperation;
  return DrawInBrackets(r, emulated, [&] {
    return g_graphics.hardware ? hardware(x1, y1, x2, y2, color) : software(x1, y1, x2, y2, color);
  });
}

// Packs the already ordered corners into the IntRect that DeviceFillRect takes.
int DeviceFill(int x1, int y1, int x2, int y2, unsigned color) {
  const IntRect r{x1, y1, x2, y2};
  return DeviceFillRect(&r, color);
}

}  // namespace

int DrawRectangle(int x1, int y1, int x2, int y2, unsigned color, int fill) {
  return fill ? FillRectangle(x1, y1, x2, y2, color) : FrameRectangle(x1, y1, x2, y2, color);
}

int FillRectangle(int x1, int y1, int x2, int y2, unsigned color) {
  return DrawWith(x1, y1, x2, y2, color, DeviceFill, SoftFillRect);
}

int FrameRectangle(int x1, int y1, int x2, int y2, unsigned color) {
  return DrawWith(x1, y1, x2, y2, color, DeviceFrameRect, SoftFrameRect);
}

// Returns -1 without drawing when there is no device or the device is lost.
int DeviceFrameRect(int x1, int y1, int x2, int y2, unsigned color) {
  if (!g_graphics.device || IsDeviceLost()) return -1;
  if (!g_graphics.sceneOpen) BeginDeviceScene();
  if (g_graphics.cache.texture) {
    // The batch is flushed before the texture is unbound, so that vertices already queued still
    // draw with their texture.
    FlushVertexBatch();
    g_graphics.device->SetTexture(0, nullptr);
    g_graphics.cache.texture = nullptr;
  }
  ApplyDrawStates(nullptr, nullptr, kDrawDiffuse);
  int cr = 0, cg = 0, cb = 0;
  SplitScreenColor(color, &cr, &cg, &cb);
  const std::uint32_t dc = g_vertexDrawColor;
  // Each screen-colour channel is scaled by the matching channel of the vertex draw colour, and
  // alpha comes from the draw colour: a red of 200 with a draw-colour red of 128 gives 200 * 128 /
  // 255 = 100.
  const std::uint32_t c = (dc & 0xFF000000u) | (static_cast<std::uint32_t>(cr * ((dc >> 16) & 255) / 255) << 16) |
                          (static_cast<std::uint32_t>(cg * ((dc >> 8) & 255) / 255) << 8) |
                          static_cast<std::uint32_t>(cb * (dc & 255) / 255);
  // The corners are ordered again here because this routine is also public and can be called
  // directly.
  Order(x1, y1, x2, y2);
  const float X1 = static_cast<float>(x1), Y1 = static_cast<float>(y1);
  const float X2 = static_cast<float>(x2), Y2 = static_cast<float>(y2);
  // Top, right, left and bottom edges, each from its top-left to its
  // bottom-right corner.
  const float quads[4][4] = {
      {X1, Y1, X2, Y1 + 1},
      {X2 - 1, Y1 + 1, X2, Y2},
      {X1, Y1 + 1, X1 + 1, Y2},
      {X1 + 1, Y2 - 1, X2 - 1, Y2},
  };
  // Four edge quads, each made of two triangles of three vertices, need 24 vertices. If the
  // reservation fails the routine returns -1 and writes nothing.
  Vertex2DColor* v = ReserveColorVertices(24);
  if (!v) return -1;
  const float z = g_drawSettings.vertexDepth2d;
  // The quads do not overlap, so each outline pixel is blended once: for (0, 0, 4, 3) the top edge
  // covers x 0-4 at y 0-1, the right edge x 3-4 at y 1-3, the left edge x 0-1 at y 1-3, and the
  // bottom edge x 1-3 at y 2-3.
  for (int q = 0; q < 4; ++q) {
    const float l = quads[q][0], t = quads[q][1], r = quads[q][2], b = quads[q][3];
    // (top-left, top-right, bottom-left), (bottom-right, bottom-left, top-right)
    const float xs[6] = {l, r, l, r, l, r}, ys[6] = {t, t, b, b, b, t};
    for (int i = 0; i < 6; ++i) {
      Vertex2DColor& out = v[q * 6 + i];
      out.x = xs[i];
      out.y = ys[i];
      out.z = z;
      out.color = c;
    }
  }
  return 0;
}

int SoftFillRect(int x1, int y1, int x2, int y2, unsigned color) {
  const IntRect r{x1, y1, x2, y2};
  PaintMemImgRect(TargetImage(), &r, color);
  return 0;
}

int SoftFrameRect(int x1, int y1, int x2, int y2, unsigned color) {
  const int p = g_drawSettings.blendParam;
  const int c = static_cast<int>(color);
  // The outline runs on the last pixel inside the exclusive bounds. The lines join end to start
  // and each leaves out its end point, so the corners are drawn once: for (0, 0, 4, 3) the path is
  // (0,0) to (3,0), (3,2), (0,2) and back to (0,0).
  const int r = Less1(x2), b = Less1(y2);
  const LineRecord lines[4] = {
      {x1, y1, r, y1, c, p},
      {r, y1, r, b, c, p},
      {r, b, x1, b, c, p},
      {x1, b, x1, y1, c, p},
  };
  SoftDrawLines(TargetImage(), lines, 4);
  return 0;
}
