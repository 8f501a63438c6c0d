// 2D sprites: quads, rings, cylinder walls, rotated triangles and ribbons,
// each built as full vertices and pushed through the primitive.
#include "orvi/graphics/sprite_2d.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "orvi/core/angle_math.h"
#include "orvi/core/app.h"
#include "orvi/core/log.h"
#include "orvi/core/matrix.h"
#include "orvi/core/vector3.h"
#include "orvi/graphics/kinds.h"
#include "orvi/graphics/texture.h"

namespace {

Vertex2D Make(float x, float y, float z, std::uint32_t color) {
  Vertex2D v;
  std::memset(&v, 0, sizeof v);
  v.x = x;
  v.y = y;
  v.z = z;
  v.rhw = 1.0f;
  v.color = color;
  return v;
}

// Angle k of n segments from straight up, plus the start angle; only the
// low 16 bits of an angle count, so the sum wraps instead of overflowing.
std::int32_t SegmentAngle(std::int64_t k, std::int32_t n, std::int32_t start) {
  std::uint32_t a = static_cast<std::uint32_t>(k * 65536 / n) - 16384u + static_cast<std::uint32_t>(start);
  return static_cast<std::int32_t>(a);
}

// Where the walk of n segments goes on after segment k kept nothing. Past
// 65536 segments the angles repeat: runs of segments share one angle
// (a0 = a1), and as a segment's outcome depends on its angles alone, the
// rest of such a run would keep nothing either. The walk goes on at the
// run's last segment, whose end angle steps on; the skipped ones are
// k + 1 up to the returned segment. So a draw whose segments cannot be
// kept looks at no more than two segments per angle step.
std::int64_t NextSegmentAfterNothing(std::int64_t k, std::int32_t n) {
  if (n <= 65536) return k + 1;
  const std::int64_t step = k * 65536 / n;
  const std::int64_t last = ((step + 1) * n + 65535) / 65536 - 1;
  return last > k ? last : k + 1;
}

bool AllFinite(std::initializer_list<float> values) {
  for (float v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

CSprite2D::CSprite2D(CResourceManager* owner) : CPrimitive2D(owner) {}

CSprite2D::~CSprite2D() {
  OrviLog::PrintRed("CSprite2D Destruct");
  OrviLog::PrintLineBreak();
  for (CTexture*& t : textures_) {
    if (t) t->Release();
    t = nullptr;
  }
}

void CSprite2D::AttachTexture(std::uint32_t stage, CTexture* texture) {
  if (stage >= 4) return;
  if (texture) texture->AddRef();
  CTexture* old = textures_[stage];
  textures_[stage] = texture;
  if (old) old->Release();
}

void CSprite2D::Render() {
  for (std::uint32_t stage = 0; stage < 4; ++stage) SetTextureStage(stage, textures_[stage]);
  CPrimitive2D::Render();
}

void CSprite2D::Coords(const RectF* sources, std::uint32_t textureCount, float vScale, bool scaleV,
                       StageCoords out[4]) const {
  float o = OrviTexture::GetTexelOffset();
  for (std::uint32_t i = 0; i < 4; ++i) {
    out[i] = {0, 0, 0, 0};
    if (i >= textureCount || !textures_[i] || !sources) continue;
    const RectF& s = sources[i];
    CTexture* t = textures_[i];
    out[i].l = t->PixelToTexelU(s.x + o);
    out[i].r = t->PixelToTexelU(s.x + s.w - o);
    float top = s.y + o, bottom = s.y + s.h - o;
    if (scaleV) {
      top *= vScale;
      bottom *= vScale;
    }
    out[i].t = t->PixelToTexelV(top);
    out[i].b = t->PixelToTexelV(bottom);
  }
}

bool CSprite2D::PushQuad(const float c[4][3], const StageCoords st[4], std::uint32_t color) {
  if (CanPushPlainQuad()) return PushPlainQuad(c, st, color);
  // TL, TR, BR, BR, BL, TL.
  static const int kCorner[6] = {0, 1, 2, 2, 3, 0};
  Vertex2D v[6];
  for (int k = 0; k < 6; ++k) {
    int n = kCorner[k];
    v[k] = Make(c[n][0], c[n][1], c[n][2], color);
    for (int i = 0; i < 4; ++i) {
      v[k].uv[i][0] = (n == 0 || n == 3) ? st[i].l : st[i].r;
      v[k].uv[i][1] = (n == 0 || n == 1) ? st[i].t : st[i].b;
    }
  }
  return PushTriangles(v, 2);
}

bool CSprite2D::DrawRect(const RectF* dest, float z, const RectF* sources, std::uint32_t color,
                         std::uint32_t textureCount) {
  if (!dest) return false;
  StageCoords st[4];
  Coords(sources, textureCount, 1.0f, false, st);
  float x = dest->x, y = dest->y, w = dest->w, h = dest->h;
  const float c[4][3] = {{x, y, z}, {x + w, y, z}, {x + w, y + h, z}, {x, y + h, z}};
  return PushQuad(c, st, color);
}

bool CSprite2D::DrawRectRotated(const RectF* dest, float z, const RectF* sources, std::uint32_t color,
                                std::int32_t angle, std::uint32_t textureCount, float offsetX, float offsetY) {
  if (!dest) return false;
  StageCoords st[4];
  Coords(sources, textureCount, 1.0f, false, st);
  float x = dest->x, y = dest->y, w = dest->w, h = dest->h;
  float px = (x + (x + w)) * 0.5f + offsetX;
  float py = (y + (y + h)) * 0.5f + offsetY;
  float c[4][3] = {{x, y, z}, {x + w, y, z}, {x + w, y + h, z}, {x, y + h, z}};
  for (auto& corner : c) {
    float p[2] = {corner[0] - px, corner[1] - py};
    OrviMath::Rotate2D(p, static_cast<unsigned>(angle));
    corner[0] = p[0] + px;
    corner[1] = p[1] + py;
  }
  return PushQuad(c, st, color);
}

bool CSprite2D::DrawRectRotatedXYZ(const RectF* dest, float z, const RectF* sources, std::uint32_t color,
                                   std::int32_t angleX, std::int32_t angleY, std::int32_t angleZ,
                                   std::uint32_t textureCount) {
  if (!dest) return false;
  StageCoords st[4];
  Coords(sources, textureCount, 1.0f, false, st);
  float w = dest->w, h = dest->h;
  float cx = (dest->x + (dest->x + w)) * 0.5f, cy = (dest->y + (dest->y + h)) * 0.5f;
  CMatrix m;
  m.SetRotationAngles(angleX, angleY, angleZ);
  const float local[4][2] = {{-w / 2, -h / 2}, {w / 2, -h / 2}, {w / 2, h / 2}, {-w / 2, h / 2}};
  float c[4][3];
  for (int i = 0; i < 4; ++i) {
    CVector3 v(local[i][0], local[i][1], 0.0f);
    v.TransformCoord(m);
    c[i][0] = v.x + cx;
    c[i][1] = v.y + cy;
    c[i][2] = z + v.z;
  }
  return PushQuad(c, st, color);
}

bool CSprite2D::DrawRectMatrix(const CMatrix& matrix, const RectF* sources, std::uint32_t color,
                               std::uint32_t textureCount) {
  if (!sources) return false;
  StageCoords st[4];
  Coords(sources, textureCount, 1.0f, false, st);
  float w = sources[0].w, h = sources[0].h;
  const float local[4][2] = {{-w / 2, -h / 2}, {w / 2, -h / 2}, {w / 2, h / 2}, {-w / 2, h / 2}};
  float c[4][3];
  for (int i = 0; i < 4; ++i) {
    CVector3 v(local[i][0], local[i][1], 0.0f);
    v.TransformCoord(matrix);
    c[i][0] = v.x;
    c[i][1] = v.y;
    c[i][2] = v.z;
  }
  return PushQuad(c, st, color);
}

bool CSprite2D::KeepsNothing(float cx, float cy, float z, float reach, float depthReach, std::int32_t segments) {
  // With perspective a point's place depends on its depth: no such bound.
  if (perspective_) return false;
  // The square around the shape taken through the same steps as every
  // vertex (TransformVertex): each step is monotonic, so every vertex lies
  // between the images of the square's edges.
  auto screenX = [&](float x) {
    if (scaling_) x = (x - scalingX_) * scale_ + scalingX_;
    return OrviApp::VirtualToScreenX(x) - 0.5f;
  };
  auto screenY = [&](float y) {
    if (scaling_) y = (y - scalingY_) * scale_ + scalingY_;
    return OrviApp::VirtualToScreenY(y) - 0.5f;
  };
  const float xa = screenX(cx - reach), xb = screenX(cx + reach);
  const float ya = screenY(cy - reach), yb = screenY(cy + reach);
  if (!AllFinite({xa, xb, ya, yb})) return false;
  if (clip_) {
    // Every triangle is wholly beyond one edge and clipped away.
    const float left = std::min(xa, xb), right = std::max(xa, xb), top = std::min(ya, yb), bottom = std::max(ya, yb);
    return right < clipLeft_ || left > clipRight_ || bottom < clipTop_ || top > clipBottom_;
  }
  // Unclipped, every triangle is finite and reaches the sorted store whole;
  // when the store drops every key its depths can give, each segment only
  // counts its six vertices as requested.
  if (StoreFull() || !SortedDropsDepths(z - depthReach, z + depthReach)) return false;
  requested_ += 6u * static_cast<std::uint32_t>(segments);
  return true;
}

std::int64_t CSprite2D::PushSegment(const Vertex2D* v, std::int64_t k, std::int32_t n) {
  const std::uint32_t storedBefore = stored_, requestedBefore = requested_;
  PushTriangles(v, 2);
  if (stored_ != storedBefore) return k + 1;
  // Kept nothing: the segments skipped would have kept nothing alike and
  // counted the same requested vertices each.
  const std::int64_t next = NextSegmentAfterNothing(k, n);
  requested_ += (requested_ - requestedBefore) * static_cast<std::uint32_t>(next - k - 1);
  return next;
}

void CSprite2D::Ring(float cx, float cy, float z, const RectF* sources, float r1, float r2, std::uint32_t c1,
                     std::uint32_t c2, std::int32_t segments, std::int32_t start, const CMatrix* rotation,
                     float vScale, std::uint32_t textureCount) {
  // A centre, depth or radius that is not finite puts every vertex out of
  // reach: nothing to walk.
  if (segments < 1 || !AllFinite({cx, cy, z, r1, r2})) return;
  // Turned, a point (x, y, 0) keeps within |x| + |y| of the centre on each
  // axis (the matrix's entries are at most 1), with room for rounding.
  const float radius = std::max(std::fabs(r1), std::fabs(r2));
  const float reach = rotation ? 2.0f * radius * 1.01f : radius;
  if (KeepsNothing(cx, cy, z, reach, rotation ? reach : 0.0f, segments)) return;
  StageCoords st[4];
  Coords(sources, textureCount, vScale, true, st);
  auto point = [&](float r, std::int32_t a, std::uint32_t color) {
    float x = r * OrviMath::Cos(static_cast<unsigned>(a));
    float y = r * OrviMath::Sin(static_cast<unsigned>(a));
    if (!rotation) return Make(cx + x, cy + y, z, color);
    CVector3 v(x, y, 0.0f);
    v.TransformCoord(*rotation);
    return Make(cx + v.x, cy + v.y, z + v.z, color);
  };
  for (std::int64_t k = 0; k < segments && !StoreFull();) {
    std::int32_t a0 = SegmentAngle(k, segments, start), a1 = SegmentAngle(k + 1, segments, start);
    Vertex2D v[6] = {point(r2, a0, c2), point(r2, a1, c2), point(r1, a1, c1),
                     point(r1, a1, c1), point(r1, a0, c1), point(r2, a0, c2)};
    // (L, Bf) (L, Tf) (R, Tf) (R, Tf) (R, Bf) (L, Bf)
    const bool left[6] = {true, true, false, false, false, true};
    const bool top[6] = {false, true, true, true, false, false};
    for (int n = 0; n < 6; ++n)
      for (int i = 0; i < 4; ++i) {
        v[n].uv[i][0] = left[n] ? st[i].l : st[i].r;
        v[n].uv[i][1] = top[n] ? st[i].t : st[i].b;
      }
    k = PushSegment(v, k, segments);
  }
}

void CSprite2D::DrawRing(float centerX, float centerY, float z, const RectF* sources, float radius1,
                         float radius2, std::uint32_t color1, std::uint32_t color2, std::int32_t segments,
                         float vScale, std::uint32_t textureCount) {
  Ring(centerX, centerY, z, sources, radius1, radius2, color1, color2, segments, 0, nullptr, vScale, textureCount);
}

void CSprite2D::DrawRingFrom(float centerX, float centerY, float z, const RectF* sources, float radius1,
                             float radius2, std::uint32_t color1, std::uint32_t color2, std::int32_t segments,
                             std::int32_t startAngle, float vScale, std::uint32_t textureCount) {
  Ring(centerX, centerY, z, sources, radius1, radius2, color1, color2, segments, startAngle, nullptr, vScale,
       textureCount);
}

void CSprite2D::DrawRingRotatedXYZ(float centerX, float centerY, float centerZ, const RectF* sources,
                                   float radius1, float radius2, std::uint32_t color1, std::uint32_t color2,
                                   std::int32_t segments, std::int32_t angleX, std::int32_t angleY,
                                   std::int32_t angleZ, float vScale, std::uint32_t textureCount) {
  CMatrix m;
  m.SetRotationAngles(angleX, angleY, angleZ);
  Ring(centerX, centerY, centerZ, sources, radius1, radius2, color1, color2, segments, 0, &m, vScale,
       textureCount);
}

void CSprite2D::Cylinder(float cx, float cy, float z, const RectF* sources, float radius, float height,
                         std::uint32_t color, std::int32_t segments, std::int32_t start, const CMatrix* rotation,
                         float vScale, std::uint32_t textureCount) {
  if (segments < 1 || !AllFinite({cx, cy, z, radius, height})) return;
  const float reach = rotation ? (2.0f * std::fabs(radius) + std::fabs(height)) * 1.01f : std::fabs(radius);
  if (KeepsNothing(cx, cy, z, reach, rotation ? reach : std::fabs(height / 2), segments)) return;
  StageCoords st[4];
  Coords(sources, textureCount, vScale, true, st);
  // h < 0: the near (or "-") edge, h > 0 the far (or "+") edge.
  auto point = [&](std::int32_t a, float h) {
    float x = radius * OrviMath::Cos(static_cast<unsigned>(a));
    float y = radius * OrviMath::Sin(static_cast<unsigned>(a));
    if (!rotation) return Make(cx + x, cy + y, z + h, color);
    CVector3 v(x, y, h);
    v.TransformCoord(*rotation);
    return Make(cx + v.x, cy + v.y, z + v.z, color);
  };
  float hh = height / 2;
  for (std::int64_t k = 0; k < segments && !StoreFull();) {
    std::int32_t a0 = SegmentAngle(k, segments, start), a1 = SegmentAngle(k + 1, segments, start);
    Vertex2D v[6];
    bool left[6], top[6];
    if (!rotation) {
      // (a0,near)(R,Tf) (a0,far)(L,Tf) (a1,far)(L,Bf) again (a1,near)(R,Bf) (a0,near)(R,Tf)
      Vertex2D p[6] = {point(a0, -hh), point(a0, hh), point(a1, hh), point(a1, hh), point(a1, -hh), point(a0, -hh)};
      const bool l[6] = {false, true, true, true, false, false};
      const bool t[6] = {true, true, false, false, false, true};
      for (int n = 0; n < 6; ++n) {
        v[n] = p[n];
        left[n] = l[n];
        top[n] = t[n];
      }
    } else {
      // (a0,-)(L,Bf) (a1,-)(L,Tf) (a1,+)(R,Tf) again (a0,+)(R,Bf) (a0,-)(L,Bf)
      Vertex2D p[6] = {point(a0, -hh), point(a1, -hh), point(a1, hh), point(a1, hh), point(a0, hh), point(a0, -hh)};
      const bool l[6] = {true, true, false, false, false, true};
      const bool t[6] = {false, true, true, true, false, false};
      for (int n = 0; n < 6; ++n) {
        v[n] = p[n];
        left[n] = l[n];
        top[n] = t[n];
      }
    }
    for (int n = 0; n < 6; ++n)
      for (int i = 0; i < 4; ++i) {
        v[n].uv[i][0] = left[n] ? st[i].l : st[i].r;
        v[n].uv[i][1] = top[n] ? st[i].t : st[i].b;
      }
    k = PushSegment(v, k, segments);
  }
}

void CSprite2D::DrawCylinder(float centerX, float centerY, float z, const RectF* sources, float radius,
                             float height, std::uint32_t color, std::int32_t segments, float vScale,
                             std::uint32_t textureCount) {
  Cylinder(centerX, centerY, z, sources, radius, height, color, segments, 0, nullptr, vScale, textureCount);
}

void CSprite2D::DrawCylinderFrom(float centerX, float centerY, float z, const RectF* sources, float radius,
                                 float height, std::uint32_t color, std::int32_t segments,
                                 std::int32_t startAngle, float vScale, std::uint32_t textureCount) {
  Cylinder(centerX, centerY, z, sources, radius, height, color, segments, startAngle, nullptr, vScale,
           textureCount);
}

void CSprite2D::DrawCylinderRotatedXYZ(float centerX, float centerY, float centerZ, const RectF* sources,
                                       float radius, float height, std::uint32_t color, std::int32_t segments,
                                       std::int32_t angleX, std::int32_t angleY, std::int32_t angleZ,
                                       float vScale, std::uint32_t textureCount) {
  CMatrix m;
  m.SetRotationAngles(angleX, angleY, angleZ);
  Cylinder(centerX, centerY, centerZ, sources, radius, height, color, segments, 0, &m, vScale, textureCount);
}

bool CSprite2D::Triangle(const SpriteTriVertex* in, const CMatrix& rotation) {
  if (!in) return false;
  float cx = (in[2].x + in[1].x + in[0].x) * 0.33333334f;
  float cy = (in[2].y + in[1].y + in[0].y) * 0.33333334f;
  CTexture* t = textures_[0];
  Vertex2D v[3];
  for (int i = 0; i < 3; ++i) {
    CVector3 p(in[i].x - cx, in[i].y - cy, 0.0f);
    p.TransformCoord(rotation);
    v[i] = Make(cx + p.x, cy + p.y, in[i].z + p.z, in[i].color);
    // Without a stage-0 texture the coordinates stay 0, as in every draw.
    v[i].uv[0][0] = t ? t->PixelToTexelU(in[i].u) : 0.0f;
    v[i].uv[0][1] = t ? t->PixelToTexelV(in[i].v) : 0.0f;
  }
  return PushTriangles(v, 1);
}

bool CSprite2D::DrawTriangleRotated(const SpriteTriVertex* vertices, std::int32_t angle, std::uint32_t) {
  CMatrix m;
  m.SetRotationAngles(0, 0, angle);
  return Triangle(vertices, m);
}

bool CSprite2D::DrawTriangleRotatedXYZ(const SpriteTriVertex* vertices, std::int32_t angleX, std::int32_t angleY,
                                       std::int32_t angleZ, std::uint32_t) {
  CMatrix m;
  m.SetRotationAngles(angleX, angleY, angleZ);
  return Triangle(vertices, m);
}

void CSprite2D::DrawRibbon(const float* x, const float* y, const float* z, const float* halfWidth,
                           const std::int32_t* angles, const std::uint32_t* colors, std::int32_t count,
                           const RectF* source) {
  if (count < 2 || !x || !y || !z || !halfWidth || !angles || !colors) return;
  float L = 0, R = 0, T = 0, B = 0;
  CTexture* t = textures_[0];
  if (t && source) {
    float o = OrviTexture::GetTexelOffset();
    L = t->PixelToTexelU(source->x + o);
    R = t->PixelToTexelU(source->x + source->w - o);
    T = t->PixelToTexelV(source->y + o);
    B = t->PixelToTexelV(source->y + source->h - o);
  }
  auto side = [&](std::int32_t k, float sign) {
    float off[2] = {0.0f, halfWidth[k]};
    OrviMath::Rotate2D(off, static_cast<unsigned>(angles[k]));
    return Make(x[k] + sign * off[0], y[k] + sign * off[1], z[k], colors[k]);
  };
  auto vk = [&](std::int32_t k) { return static_cast<float>(k) * (B - T) / static_cast<float>(count - 1) + T; };
  for (std::int32_t k = 0; k + 1 < count && !StoreFull(); ++k) {
    Vertex2D v[6] = {side(k, -1), side(k, 1), side(k + 1, -1), side(k + 1, -1), side(k + 1, 1), side(k, 1)};
    const float u[6] = {L, R, L, L, R, R};
    const float vv[6] = {vk(k), vk(k), vk(k + 1), vk(k + 1), vk(k + 1), vk(k)};
    for (int n = 0; n < 6; ++n) {
      v[n].uv[0][0] = u[n];
      v[n].uv[0][1] = vv[n];
    }
    PushTriangles(v, 2);
  }
}
