// OrviSimple: textured quads and fans drawn at once through one dynamic
// vertex buffer of 256 pre-transformed vertices (four texture pairs each).
#pragma once

#include <cstdint>

#include "orvi/graphics/vertex_object_2d.h"

class CTexture;

class OrviSimple {
 public:
  static constexpr std::uint32_t kVertexCount = 256;
  static constexpr std::uint32_t kBufferBytes = kVertexCount * sizeof(Vertex2D);  // 13312
  static constexpr std::uint32_t kFvf = 0x444;

  static bool Initialize();
  static void ReleaseVertexBuffer();
  static void OnResetDevice();
  static void DrawTexture(CTexture* texture, const RectF* destination, const RectF* source, std::uint32_t color);
  static void DrawQuad(const RectF* destination, std::int32_t angle, const RectF* sources, std::uint32_t color,
                       CTexture** textures, std::uint32_t textureCount, std::int32_t offsetX, std::int32_t offsetY);
  // Converts the caller's vertices in place, then draws them as one fan.
  // More than 256 vertices or 4 textures are refused; fewer than 3 draw
  // nothing.
  static void DrawVertices(Vertex2D* vertices, std::uint32_t count, CTexture** textures,
                           std::uint32_t textureCount);
  static void DrawFan(std::uint32_t count, CTexture** textures, std::uint32_t textureCount);

  static IDirect3DVertexBuffer9* GetVertexBuffer();
};
