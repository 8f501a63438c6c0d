// CVertexObject2D: the base of the pre-transformed 2D drawables (a dynamic
// vertex buffer, a system-memory store, clip rectangle, perspective and
// scaling). CPrimitive2D: triangles pushed in virtual-screen pixels are
// transformed, clipped, stored flat or depth-sorted, flushed into the
// buffer and drawn as one triangle list.
#pragma once

#include <cstdint>

#include "orvi/graphics/resource_manager.h"

// The full 2D vertex: position, depth, rhw, ARGB colour, four u/v pairs.
struct Vertex2D {
  float x, y, z, rhw;
  std::uint32_t color;
  float uv[4][2];
};
static_assert(sizeof(Vertex2D) == 52);

struct RectF {
  float x, y, w, h;
};

// One record of a sorted store: a triangle's three vertices packed at the
// object's stride, then the store offset + 1 of the next record of the same
// depth bucket (0 ends the chain).
struct SortedTriangle {
  unsigned char vertices[156];
  std::uint32_t next;
};
static_assert(sizeof(SortedTriangle) == 160);

class CVertexObject2D : public CDeviceResource {
 public:
  static constexpr int kBucketCount = 8191;
  static constexpr std::uint32_t kRecordSize = sizeof(SortedTriangle);

  explicit CVertexObject2D(CResourceManager* owner);
  ~CVertexObject2D() override;

  void OnLostDevice() override;
  void OnResetDevice() override;

  virtual bool Push(const Vertex2D* vertices, std::uint32_t count) = 0;
  virtual void ClearBuffer() = 0;
  virtual void FlushBuffer() = 0;
  virtual void Render() = 0;
  virtual std::uint32_t GetVertexCount() { return requested_; }
  virtual void SetClipRect(const RECT* rect);
  virtual void SetPerspective(bool enable, float centerX, float centerY, float depth);
  virtual void SetScaling(bool enable, float centerX, float centerY, float scale);

  static void LerpVertex(const Vertex2D& a, const Vertex2D& b, Vertex2D* out, float t);

  // State for tests and the drawables built on this.
  std::uint32_t GetCapacity() const { return capacity_; }
  std::uint32_t GetStoredCount() const { return stored_; }
  std::uint32_t GetStride() const { return stride_; }
  std::uint32_t GetFvf() const { return fvf_; }
  const unsigned char* GetStore() const { return store_; }
  IDirect3DVertexBuffer9* GetVertexBuffer() const { return buffer_; }

 protected:
  // The screen-space transform of one vertex (perspective, scaling,
  // virtual-to-screen mapping, half-pixel offset).
  void TransformVertex(Vertex2D* v, float z) const;
  HRESULT CreateBuffer();
  void FreeStore();

  IDirect3DVertexBuffer9* buffer_ = nullptr;
  std::uint32_t* buckets_ = nullptr;  // 1 + record offset of each chain's head; 0: empty
  unsigned char* store_ = nullptr;
  std::uint32_t formatIndex_ = 0;
  std::uint32_t fvf_ = 0;
  std::uint32_t length_ = 0;
  std::uint32_t stride_ = 0;
  std::uint32_t capacity_ = 0;
  std::uint32_t stored_ = 0;
  std::uint32_t bytesUsed_ = 0;
  std::uint32_t requested_ = 0;
  bool sorted_ = false;
  bool perspective_ = false;
  bool scaling_ = false;
  bool clip_ = false;
  float perspectiveX_ = 0, perspectiveY_ = 0, perspectiveDepth_ = 0;
  float scalingX_ = 0, scalingY_ = 0, scale_ = 0;
  float clipLeft_ = 0, clipTop_ = 0, clipRight_ = 0, clipBottom_ = 0;
};

class CPrimitive2D : public CVertexObject2D {
 public:
  explicit CPrimitive2D(CResourceManager* owner);
  ~CPrimitive2D() override;

  bool Push(const Vertex2D* vertices, std::uint32_t count) override { return PushTriangles(vertices, count / 3); }
  // count triangles of three full vertices; false when the store overflowed.
  virtual bool PushTriangles(const Vertex2D* triangles, std::uint32_t count);
  void ClearBuffer() override;
  void FlushBuffer() override;
  void Render() override;
  virtual std::uint32_t ClipTriangle(Vertex2D* destination, const Vertex2D* source);
  virtual std::uint32_t ClipLeft(const Vertex2D* in, Vertex2D* out, std::uint32_t count);
  virtual std::uint32_t ClipTop(const Vertex2D* in, Vertex2D* out, std::uint32_t count);
  virtual std::uint32_t ClipRight(const Vertex2D* in, Vertex2D* out, std::uint32_t count);
  virtual std::uint32_t ClipBottom(const Vertex2D* in, Vertex2D* out, std::uint32_t count);
  virtual void TransformTriangle(Vertex2D* destination, const Vertex2D* source);
  // count vertices of format index 0-4 (0-4 texture pairs), sorted or flat.
  virtual bool Setup(std::uint32_t count, std::uint32_t formatIndex, bool sorted);
  virtual bool Resize(std::uint32_t count);

 protected:
  // The texture rectangle of one stage of a quad: u at the left and right
  // edges, v at the top and bottom.
  struct QuadCoords {
    float l, r, t, b;
  };
  // A quad of four corners (top-left, top-right, bottom-right, bottom-left:
  // x, y and depth, untransformed) drawn as the triangles (0, 1, 2) and
  // (2, 3, 0) with rhw 1, one colour and each corner's u and v from its
  // stage's rectangle, written straight into a flat store with the bytes
  // PushTriangles would store. Only for a primitive without depth sorting,
  // clip rectangle, perspective or scaling (CanPushPlainQuad); only the
  // stages the vertex format keeps are read.
  bool CanPushPlainQuad() const { return !sorted_ && !perspective_ && !scaling_ && !clip_ && store_; }
  bool PushPlainQuad(const float corners[4][3], const QuadCoords stages[4], std::uint32_t color);
  // No room for one more triangle (or no store at all): the segmented draws
  // stop here instead of building segments that cannot be kept.
  bool StoreFull() const { return !store_ || stored_ >= capacity_ || capacity_ - stored_ < 3; }
  // Whether the sorted store (without perspective) drops every triangle
  // whose depths, before the transform, lie between the two: their keys are
  // all out of the buckets' range.
  bool SortedDropsDepths(float lowest, float highest) const;

 private:
  template <std::uint32_t Pairs>
  bool StorePlainQuad(const float corners[4][3], const QuadCoords stages[4], std::uint32_t color);
  std::uint32_t ClipEdge(const Vertex2D* in, Vertex2D* out, std::uint32_t count, int edge);
};
