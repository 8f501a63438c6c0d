// CLine3D and CPoint3D: untextured 3D line lists and point lists (16-byte
// vertices: position and colour) drawn with their posture's world matrix.
#pragma once

#include <cstdint>

#include "orvi/graphics/vertex_object_3d.h"

class CLine3D : public CVertexObject3D {
 public:
  explicit CLine3D(CResourceManager* owner);
  ~CLine3D() override;

  bool Push(const Vertex3D* vertices, std::uint32_t count) override { return PushLines(vertices, count / 2); }
  // count lines of two full records each.
  virtual bool PushLines(const Vertex3D* lines, std::uint32_t count);
  // The requested count is kept: it counts every vertex since creation.
  void ClearBuffer() override;
  void FlushBuffer() override;
  void Render() override;
  virtual bool Setup(std::uint32_t count);

  CPosture& GetPosture() { return posture_; }

 protected:
  void Draw(D3DPRIMITIVETYPE type, std::uint32_t primitives);

  CPosture posture_;
  bool isPoint_ = false;
};

class CPoint3D : public CLine3D {
 public:
  explicit CPoint3D(CResourceManager* owner);
  ~CPoint3D() override;

  bool Push(const Vertex3D* vertices, std::uint32_t count) override { return PushPoints(vertices, count); }
  virtual bool PushPoints(const Vertex3D* points, std::uint32_t count);
  void Render() override;
  bool Setup(std::uint32_t count) override;
};
