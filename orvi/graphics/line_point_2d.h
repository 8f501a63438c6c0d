// CLine2D and CPoint2D: untextured pre-transformed line lists and point
// lists (20-byte vertices), snapped to whole pixels before the transform.
#pragma once

#include <cstdint>

#include "orvi/graphics/vertex_object_2d.h"

// Push rounds and transforms each vertex, clips it, and copies it into the CPU store. FlushBuffer
// uploads the store to the device buffer, and Render draws it.
class CLine2D : public CVertexObject2D {
 public:
  explicit CLine2D(CResourceManager* owner);
  ~CLine2D() override;

  // count is in vertices, and it is halved here, so an odd trailing vertex is dropped; for
  // example, 5 vertices give 2 lines.
  bool Push(const Vertex2D* vertices, std::uint32_t count) override { return PushLines(vertices, count / 2); }
  // count lines of two full vertices each.
  virtual bool PushLines(const Vertex2D* lines, std::uint32_t count);
  void ClearBuffer() override;
  void FlushBuffer() override;
  void Render() override;
  virtual std::uint32_t ClipLine(Vertex2D* destination, const Vertex2D* source);
  virtual std::uint32_t ClipLeft(const Vertex2D* in, Vertex2D* out, std::uint32_t count);
  virtual std::uint32_t ClipTop(const Vertex2D* in, Vertex2D* out, std::uint32_t count);
  virtual std::uint32_t ClipRight(const Vertex2D* in, Vertex2D* out, std::uint32_t count);
  virtual std::uint32_t ClipBottom(const Vertex2D* in, Vertex2D* out, std::uint32_t count);
  virtual void TransformLine(Vertex2D* destination, const Vertex2D* source);
  virtual bool Setup(std::uint32_t count);

 protected:
  bool SetupStore(const char* className, std::uint32_t count);
  void TransformSnapped(Vertex2D* destination, const Vertex2D& source) const;

  // Set by the CPoint2D constructor so that this class's destructor does not log a second time.
  bool isPoint_ = false;

 private:
  std::uint32_t ClipEdge(const Vertex2D* in, Vertex2D* out, int edge);
};

// Shares the store, clipping rectangle and snapping, but keeps single vertices and draws them as a
// point list.
class CPoint2D : public CLine2D {
 public:
  explicit CPoint2D(CResourceManager* owner);
  ~CPoint2D() override;

  // Unlike the line version, count here is used as is, one point per vertex.
  bool Push(const Vertex2D* vertices, std::uint32_t count) override { return PushPoints(vertices, count); }
  virtual bool PushPoints(const Vertex2D* points, std::uint32_t count);
  void Render() override;
  virtual void TransformPoint(Vertex2D* destination, const Vertex2D* source);
  bool Setup(std::uint32_t count) override;
};
