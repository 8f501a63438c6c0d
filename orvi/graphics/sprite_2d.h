// CSprite2D: a 2D primitive with up to four textures (one per stage) and
// draw operations that build textured quads, rings, cylinder walls,
// triangles and ribbons in virtual-screen pixels.
#pragma once

#include <cstdint>

#include "orvi/graphics/vertex_object_2d.h"

class CMatrix;
class CTexture;

// Input vertex of the rotated triangles; u and v are texel positions in
// the stage-0 texture.
struct SpriteTriVertex {
  float x, y, z;
  float unused;
  std::uint32_t color;
  float u, v;
};
static_assert(sizeof(SpriteTriVertex) == 28);

class CSprite2D : public CPrimitive2D {
 public:
  explicit CSprite2D(CResourceManager* owner);
  ~CSprite2D() override;

  void Render() override;
  virtual void AttachTexture(std::uint32_t stage, CTexture* texture);
  virtual bool DrawRect(const RectF* dest, float z, const RectF* sources, std::uint32_t color,
                        std::uint32_t textureCount);
  virtual bool DrawRectRotated(const RectF* dest, float z, const RectF* sources, std::uint32_t color,
                               std::int32_t angle, std::uint32_t textureCount, float offsetX, float offsetY);
  virtual bool DrawRectRotatedXYZ(const RectF* dest, float z, const RectF* sources, std::uint32_t color,
                                  std::int32_t angleX, std::int32_t angleY, std::int32_t angleZ,
                                  std::uint32_t textureCount);
  virtual bool DrawRectMatrix(const CMatrix& matrix, const RectF* sources, std::uint32_t color,
                              std::uint32_t textureCount);
  virtual void DrawRing(float centerX, float centerY, float z, const RectF* sources, float radius1, float radius2,
                        std::uint32_t color1, std::uint32_t color2, std::int32_t segments, float vScale,
                        std::uint32_t textureCount);
  virtual void DrawRingFrom(float centerX, float centerY, float z, const RectF* sources, float radius1,
                            float radius2, std::uint32_t color1, std::uint32_t color2, std::int32_t segments,
                            std::int32_t startAngle, float vScale, std::uint32_t textureCount);
  virtual void DrawRingRotatedXYZ(float centerX, float centerY, float centerZ, const RectF* sources,
                                  float radius1, float radius2, std::uint32_t color1, std::uint32_t color2,
                                  std::int32_t segments, std::int32_t angleX, std::int32_t angleY,
                                  std::int32_t angleZ, float vScale, std::uint32_t textureCount);
  virtual void DrawCylinder(float centerX, float centerY, float z, const RectF* sources, float radius,
                            float height, std::uint32_t color, std::int32_t segments, float vScale,
                            std::uint32_t textureCount);
  virtual void DrawCylinderFrom(float centerX, float centerY, float z, const RectF* sources, float radius,
                                float height, std::uint32_t color, std::int32_t segments, std::int32_t startAngle,
                                float vScale, std::uint32_t textureCount);
  virtual void DrawCylinderRotatedXYZ(float centerX, float centerY, float centerZ, const RectF* sources,
                                      float radius, float height, std::uint32_t color, std::int32_t segments,
                                      std::int32_t angleX, std::int32_t angleY, std::int32_t angleZ, float vScale,
                                      std::uint32_t textureCount);
  virtual bool DrawTriangleRotated(const SpriteTriVertex* vertices, std::int32_t angle, std::uint32_t unused);
  virtual bool DrawTriangleRotatedXYZ(const SpriteTriVertex* vertices, std::int32_t angleX, std::int32_t angleY,
                                      std::int32_t angleZ, std::uint32_t unused);
  virtual void DrawRibbon(const float* x, const float* y, const float* z, const float* halfWidth,
                          const std::int32_t* angles, const std::uint32_t* colors, std::int32_t count,
                          const RectF* source);

  CTexture* GetTexture(std::uint32_t stage) const { return stage < 4 ? textures_[stage] : nullptr; }

 private:
  using StageCoords = QuadCoords;
  // Texel coordinates of each stage's source rectangle (vScale applied to
  // v when given); stages without a texture or beyond the count stay 0.
  void Coords(const RectF* sources, std::uint32_t textureCount, float vScale, bool scaleV,
              StageCoords out[4]) const;
  bool PushQuad(const float corners[4][3], const StageCoords st[4], std::uint32_t color);
  // Pushes segment k of n of a ring or cylinder wall (six vertices) and
  // returns the segment to build next.
  std::int64_t PushSegment(const Vertex2D* vertices, std::int64_t k, std::int32_t n);
  // Whether a ring or wall of n segments whose points lie within `reach`
  // of (cx, cy) on both axes and `depthReach` of depth z keeps nothing
  // however it is walked: wholly beyond an edge of the clip rectangle, or
  // (unclipped) only at depths the sorted store drops, when its segments
  // are counted as requested, as pushing them would.
  bool KeepsNothing(float cx, float cy, float z, float reach, float depthReach, std::int32_t segments);
  void Ring(float cx, float cy, float z, const RectF* sources, float r1, float r2, std::uint32_t c1,
            std::uint32_t c2, std::int32_t segments, std::int32_t start, const CMatrix* rotation, float vScale,
            std::uint32_t textureCount);
  void Cylinder(float cx, float cy, float z, const RectF* sources, float radius, float height,
                std::uint32_t color, std::int32_t segments, std::int32_t start, const CMatrix* rotation,
                float vScale, std::uint32_t textureCount);
  bool Triangle(const SpriteTriVertex* vertices, const CMatrix& rotation);

  CTexture* textures_[4] = {};
};
