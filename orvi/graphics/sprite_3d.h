// CSprite3D: a 3D primitive with up to four textures (one per stage) and
// draw operations that build textured quads, rings, cylinder walls and
// ribbons in world space, oriented by a posture passed to each call.
#pragma once

#include <cstdint>

#include "orvi/graphics/vertex_object_2d.h"
#include "orvi/graphics/vertex_object_3d.h"

class CTexture;

// Each draw call only queues triangles; Render binds the attached textures and then draws
// everything queued.
class CSprite3D : public CPrimitive3D {
 public:
  explicit CSprite3D(CResourceManager* owner);
  ~CSprite3D() override;

  void Render() override;
  bool Setup(std::uint32_t count, std::uint32_t formatIndex) override;
  // Stage 4 or more is ignored.
  virtual void AttachTexture(std::uint32_t stage, CTexture* texture);
  // A width by height quad centred on (x, y, z) after the posture's transform; this call returns
  // false when pushing fails.
  virtual bool DrawRect(const CPosture& posture, float x, float y, float z, float width, float height,
                        const RectF* sources, std::uint32_t color, std::uint32_t textureCount);
  // Does nothing for fewer than one segment or a non-finite centre or radius, and stops early when
  // the store fills.
  virtual void DrawRing(const CPosture& posture, float centerX, float centerY, float centerZ, const RectF* sources,
                        float radius1, float radius2, std::uint32_t color1, std::uint32_t color2,
                        std::int32_t segments, float vScale, std::uint32_t textureCount);
  virtual void DrawCylinder(const CPosture& posture, float centerX, float centerY, float centerZ,
                            const RectF* sources, float radius, float height, std::uint32_t color,
                            std::int32_t segments, float vScale, std::uint32_t textureCount);
  // All three ribbon calls texture stage 0 only, from the single source rectangle.
  virtual void DrawRibbonXY(const float* x, const float* y, const float* z, const float* halfWidth,
                            const std::int32_t* angles, const std::uint32_t* colors, std::int32_t count,
                            const RectF* source);
  virtual void DrawRibbonYZ(const float* x, const float* y, const float* z, const float* halfWidth,
                            const std::int32_t* angles, const std::uint32_t* colors, std::int32_t count,
                            const RectF* source);
  virtual void DrawRibbonXZ(const float* x, const float* y, const float* z, const float* halfWidth,
                            const std::int32_t* angles, const std::uint32_t* colors, std::int32_t count,
                            const RectF* source);

  CTexture* GetTexture(std::uint32_t stage) const { return stage < 4 ? textures_[stage] : nullptr; }

 private:
  // Texel edges of one stage's source rectangle: left, right, top and bottom.
  struct StageCoords {
    float l, r, t, b;
  };
  void Coords(const RectF* sources, std::uint32_t textureCount, float vScale, bool scaleV,
              StageCoords out[4]) const;
  // axes picks the plane the width offsets lie in: 0 for XY, 1 for YZ and any other value for XZ.
  void Ribbon(int axes, const float* x, const float* y, const float* z, const float* halfWidth,
              const std::int32_t* angles, const std::uint32_t* colors, std::int32_t count, const RectF* source);

  // Each non-null slot holds one reference, which is released on replacement or destruction.
  CTexture* textures_[4] = {};
};
