// 3D sprites: quads, rings, cylinder walls and ribbons built as full
// vertices in world space and pushed through the primitive.
#include "orvi/graphics/sprite_3d.h"

#include <cmath>
#include <cstring>

#include "orvi/core/angle_math.h"
#include "orvi/core/log.h"
#include "orvi/core/matrix.h"
#include "orvi/core/vector3.h"
#include "orvi/graphics/kinds.h"
#include "orvi/graphics/texture.h"

namespace {

// Zeroes the whole vertex first, so every texture coordinate not set afterwards, such as stages 1
// to 3 in a ribbon, is 0.
Vertex3D Make(float x, float y, float z, std::uint32_t color) {
  Vertex3D v;
  std::memset(&v, 0, sizeof v);
  v.x = x;
  v.y = y;
  v.z = z;
  v.color = color;
  return v;
}

// Start and end angles of segment k of n, from straight down (-16384);
// computed in 64 bits and wrapped, as only the low 16 bits of an angle count.
unsigned SegmentAngle(std::int64_t k, std::int32_t n) {
  // With n = 4, the segments start at -16384, 0, 16384 and 32768. Segment k ends where segment k +
  // 1 starts, so neighbouring segments share their edge angle exactly.
  return static_cast<unsigned>(static_cast<std::uint32_t>(k * 65536 / n) - 16384u);
}

}  // namespace

// All four texture slots start null from their member initialiser.
CSprite3D::CSprite3D(CResourceManager* owner) : CPrimitive3D(owner) {}

// Releases each texture still attached, which balances the AddRef taken in AttachTexture.
CSprite3D::~CSprite3D() {
  OrviLog::PrintRed("CSprite3D Destruct");
  OrviLog::PrintLineBreak();
  for (CTexture*& t : textures_) {
    if (t) t->Release();
    t = nullptr;
  }
}

// The success message is printed only when the base setup succeeds; on failure only the prefix is
// logged and false is returned.
bool CSprite3D::Setup(std::uint32_t count, std::uint32_t formatIndex) {
  OrviLog::PrintBlue("CSprite3D::Create");
  OrviLog::Print(" : ");
  bool ok = CPrimitive3D::Setup(count, formatIndex);
  if (ok) {
    OrviLog::Print(" : ");
    OrviLog::PrintGreen("Success!");
    OrviLog::PrintLineBreak();
  }
  return ok;
}

// Takes the new reference before releasing the old one, so attaching the texture a slot already
// holds never drops its count to zero in between. Passing null detaches the stage.
void CSprite3D::AttachTexture(std::uint32_t stage, CTexture* texture) {
  if (stage >= 4) return;
  if (texture) texture->AddRef();
  CTexture* old = textures_[stage];
  textures_[stage] = texture;
  if (old) old->Release();
}

// Binds all four stages, empty ones as null, before the base class draws.
void CSprite3D::Render() {
  for (std::uint32_t stage = 0; stage < 4; ++stage) SetTextureStage(stage, textures_[stage]);
  CPrimitive3D::Render();
}

// Each edge is pulled inwards by the texel offset before conversion, and vScale multiplies the
// pixel v values after that inset. Example: source y = 0, h = 16, offset 0.5, vScale 2 gives pixel
// top 1 and bottom 31. sources is indexed by stage, so it needs an entry for every textured stage
// below textureCount.
void CSprite3D::Coords(const RectF* sources, std::uint32_t textureCount, float vScale, bool scaleV,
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

// The quad is built centred on the local origin, transformed by the posture's world matrix with
// TransformCoord, and only then moved by (x, y, z). Corner 0 (+hw, +hh) gets texture (l, t),
// corner 1 (r, t), corner 2 (r, b) and corner 3 (l, b).
bool CSprite3D::DrawRect(const CPosture& posture, float x, float y, float z, float width, float height,
                         const RectF* sources, std::uint32_t color, std::uint32_t textureCount) {
  StageCoords st[4];
  Coords(sources, textureCount, 1.0f, false, st);
  CMatrix m;
  m.Assign(posture.world);
  const float hw = width / 2, hh = height / 2;
  CVector3 c[4] = {{hw, hh, 0}, {-hw, hh, 0}, {-hw, -hh, 0}, {hw, -hh, 0}};
  for (CVector3& p : c) {
    p.TransformCoord(m);
    p.Add(CVector3(x, y, z));
  }
  // Corner 1 (L, T), 2 (R, T), 3 (R, B), 3, 4 (L, B), 1.
  static const int kCorner[6] = {0, 1, 2, 2, 3, 0};
  Vertex3D v[6];
  for (int k = 0; k < 6; ++k) {
    int n = kCorner[k];
    v[k] = Make(c[n].x, c[n].y, c[n].z, color);
    for (int i = 0; i < 4; ++i) {
      v[k].uv[i][0] = (n == 0 || n == 3) ? st[i].l : st[i].r;
      v[k].uv[i][1] = (n == 0 || n == 1) ? st[i].t : st[i].b;
    }
  }
  // Returns only the push result of the two triangles.
  return PushTriangles(v, 2);
}

// Vertices at radius1 take color1 and the right texture edge, and vertices at radius2 take color2
// and the left edge. Angle a0 maps to the bottom and a1 to the top, so every segment shows the
// whole source rectangle. Points use TransformNormal rather than TransformCoord as in DrawRect,
// and the centre is added afterwards.
void CSprite3D::DrawRing(const CPosture& posture, float centerX, float centerY, float centerZ,
                         const RectF* sources, float radius1, float radius2, std::uint32_t color1,
                         std::uint32_t color2, std::int32_t segments, float vScale, std::uint32_t textureCount) {
  // A centre or radius that is not finite gives no vertex that could be drawn.
  if (segments < 1 || !std::isfinite(centerX) || !std::isfinite(centerY) || !std::isfinite(centerZ) ||
      !std::isfinite(radius1) || !std::isfinite(radius2))
    return;
  StageCoords st[4];
  Coords(sources, textureCount, vScale, true, st);
  CMatrix m;
  m.Assign(posture.world);
  auto point = [&](float r, unsigned a, std::uint32_t color, bool left, bool top) {
    CVector3 p(r * OrviMath::Cos(a), r * OrviMath::Sin(a), 0.0f);
    p.TransformNormal(m);
    Vertex3D v = Make(p.x + centerX, p.y + centerY, p.z + centerZ, color);
    for (int i = 0; i < 4; ++i) {
      v.uv[i][0] = left ? st[i].l : st[i].r;
      v.uv[i][1] = top ? st[i].t : st[i].b;
    }
    return v;
  };
  // Stops as soon as the store is full, so the remaining segments are dropped without any report;
  // the method returns nothing.
  for (std::int32_t k = 0; k < segments && !StoreFull(); ++k) {
    unsigned a0 = SegmentAngle(k, segments), a1 = SegmentAngle(static_cast<std::int64_t>(k) + 1, segments);
    // Both triangles split the segment's quad along the same diagonal
    // (outer a0 to inner a1), so together they cover it whole.
    Vertex3D outer0 = point(radius2, a0, color2, true, false);
    Vertex3D inner1 = point(radius1, a1, color1, false, true);
    Vertex3D v[6] = {outer0, point(radius2, a1, color2, true, true), inner1, inner1,
                     point(radius1, a0, color1, false, false), outer0};
    PushTriangles(v, 2);
  }
}

// The wall surrounds the local Z axis and spans -height/2 to +height/2 about the centre. Texture u
// runs along the height, with the lower edge taking r and the upper edge l, while v runs across
// each segment from t at a0 to b at a1. As in DrawRing, points use TransformNormal and the centre
// is added afterwards.
void CSprite3D::DrawCylinder(const CPosture& posture, float centerX, float centerY, float centerZ,
                             const RectF* sources, float radius, float height, std::uint32_t color,
                             std::int32_t segments, float vScale, std::uint32_t textureCount) {
  if (segments < 1 || !std::isfinite(centerX) || !std::isfinite(centerY) || !std::isfinite(centerZ) ||
      !std::isfinite(radius) || !std::isfinite(height))
    return;
  StageCoords st[4];
  Coords(sources, textureCount, vScale, true, st);
  CMatrix m;
  m.Assign(posture.world);
  auto point = [&](unsigned a, float h, bool left, bool top) {
    CVector3 p(radius * OrviMath::Cos(a), radius * OrviMath::Sin(a), h);
    p.TransformNormal(m);
    Vertex3D v = Make(p.x + centerX, p.y + centerY, p.z + centerZ, color);
    for (int i = 0; i < 4; ++i) {
      v.uv[i][0] = left ? st[i].l : st[i].r;
      v.uv[i][1] = top ? st[i].t : st[i].b;
    }
    return v;
  };
  const float lower = -height / 2, upper = height / 2;
  // As in DrawRing, a full store ends the loop early.
  for (std::int32_t k = 0; k < segments && !StoreFull(); ++k) {
    unsigned a0 = SegmentAngle(k, segments), a1 = SegmentAngle(static_cast<std::int64_t>(k) + 1, segments);
    Vertex3D low0 = point(a0, lower, false, true);
    Vertex3D up1 = point(a1, upper, true, false);
    Vertex3D v[6] = {low0, point(a0, upper, true, true), up1, up1, point(a1, lower, false, false), low0};
    PushTriangles(v, 2);
  }
}

// Point k is offset from (x[k], y[k], z[k]) by (0, halfWidth[k]) rotated by angles[k], negated for
// the left side. axes selects where that offset lands: 0 puts it in x and y, 1 puts its first part
// in z and its second in y, and any other value puts them in x and z. Only stage 0 gets
// coordinates; without a stage-0 texture or a source, every coordinate stays 0.
void CSprite3D::Ribbon(int axes, const float* x, const float* y, const float* z, const float* halfWidth,
                       const std::int32_t* angles, const std::uint32_t* colors, std::int32_t count,
                       const RectF* source) {
  // All six arrays must hold count entries; fewer than two points form no segment.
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
  auto side = [&](std::int32_t k, float sign, float u, float v) {
    float off[2] = {0.0f, halfWidth[k]};
    OrviMath::Rotate2D(off, static_cast<unsigned>(angles[k]));
    float ox = sign * off[0], oy = sign * off[1];
    Vertex3D r;
    if (axes == 0)
      r = Make(x[k] + ox, y[k] + oy, z[k], colors[k]);
    else if (axes == 1)
      r = Make(x[k], y[k] + oy, z[k] + ox, colors[k]);
    else
      r = Make(x[k] + ox, y[k], z[k] + oy, colors[k]);
    r.uv[0][0] = u;
    r.uv[0][1] = v;
    return r;
  };
  // v steps linearly from T at the first point to B at the last. Example: count 3 gives T, (T + B)
  // / 2 and B.
  auto vk = [&](std::int32_t k) { return static_cast<float>(k) * (B - T) / static_cast<float>(count - 1) + T; };
  // Pushes count - 1 quads, each joining point k to point k + 1.
  for (std::int32_t k = 0; k + 1 < count && !StoreFull(); ++k) {
    Vertex3D leftNext = side(k + 1, -1, L, vk(k + 1)), rightK = side(k, 1, R, vk(k));
    Vertex3D v[6] = {side(k, -1, L, vk(k)), rightK, leftNext, leftNext, side(k + 1, 1, R, vk(k + 1)), rightK};
    PushTriangles(v, 2);
  }
}

// Offsets lie in the X-Y plane.
void CSprite3D::DrawRibbonXY(const float* x, const float* y, const float* z, const float* halfWidth,
                             const std::int32_t* angles, const std::uint32_t* colors, std::int32_t count,
                             const RectF* source) {
  Ribbon(0, x, y, z, halfWidth, angles, colors, count, source);
}

// The offset's first part goes to z and its second part to y.
void CSprite3D::DrawRibbonYZ(const float* x, const float* y, const float* z, const float* halfWidth,
                             const std::int32_t* angles, const std::uint32_t* colors, std::int32_t count,
                             const RectF* source) {
  Ribbon(1, x, y, z, halfWidth, angles, colors, count, source);
}

// The offset's first part goes to x and its second part to z.
void CSprite3D::DrawRibbonXZ(const float* x, const float* y, const float* z, const float* halfWidth,
                             const std::int32_t* angles, const std::uint32_t* colors, std::int32_t count,
                             const RectF* source) {
  Ribbon(2, x, y, z, halfWidth, angles, colors, count, source);
}
