// CVertexObject3D: the base of the untransformed 3D drawables (a dynamic
// vertex buffer in the default pool and a system-memory store that a frame's
// vertices are collected in). CPrimitive3D: a triangle list drawn with its
// posture's world matrix; the device does the transform, clipping and depth
// test with the camera's view and projection.
#pragma once

#include <cstdint>

#include "orvi/core/posture.h"
#include "orvi/graphics/resource_manager.h"

// The full 3D vertex: position, ARGB colour and four u/v pairs. Objects
// keep the first stride bytes of each according to their format index.
struct Vertex3D {
  float x, y, z;
  std::uint32_t color;
  float uv[4][2];
};
static_assert(sizeof(Vertex3D) == 48);

class CVertexObject3D : public CDeviceResource {
 public:
  explicit CVertexObject3D(CResourceManager* owner);
  ~CVertexObject3D() override;

  // Releases the vertex buffer (the store is kept).
  void OnLostDevice() override;
  // Creates the buffer again and refills it from the store.
  void OnResetDevice() override;

  virtual bool Push(const Vertex3D* vertices, std::uint32_t count) = 0;
  virtual void ClearBuffer() = 0;
  virtual void FlushBuffer() = 0;
  virtual void Render() = 0;
  virtual std::uint32_t GetRequestedCount() { return requested_; }

  std::uint32_t GetCapacity() const { return capacity_; }
  std::uint32_t GetStoredCount() const { return stored_; }
  std::uint32_t GetStride() const { return stride_; }
  std::uint32_t GetFvf() const { return fvf_; }
  std::uint32_t GetFormatIndex() const { return formatIndex_; }
  const unsigned char* GetStore() const { return store_; }
  IDirect3DVertexBuffer9* GetVertexBuffer() const { return buffer_; }

  // The FVF and stride of format index 0-4 (0-4 texture pairs); false
  // for any other index.
  static bool FormatOf(std::uint32_t formatIndex, std::uint32_t* fvf, std::uint32_t* stride);

 protected:
  HRESULT CreateBuffer();
  // The set-up shared by every 3D drawable: buffer, store and counters,
  // with the log lines between the caller's name and "Success!".
  bool SetupStore(std::uint32_t count, std::uint32_t formatIndex);
  // Appends one vertex record's first stride bytes.
  void Append(const Vertex3D& v);

  IDirect3DVertexBuffer9* buffer_ = nullptr;
  unsigned char* store_ = nullptr;
  std::uint32_t formatIndex_ = 0;
  std::uint32_t fvf_ = 0;
  std::uint32_t length_ = 0;
  std::uint32_t stride_ = 0;
  std::uint32_t capacity_ = 0;
  std::uint32_t stored_ = 0;
  std::uint32_t bytesUsed_ = 0;
  std::uint32_t requested_ = 0;
};

class CPrimitive3D : public CVertexObject3D {
 public:
  explicit CPrimitive3D(CResourceManager* owner);
  ~CPrimitive3D() override;

  bool Push(const Vertex3D* vertices, std::uint32_t count) override { return PushTriangles(vertices, count / 3); }
  // count triangles of three full records; false when one did not fit
  // (the triangles before it stay).
  virtual bool PushTriangles(const Vertex3D* triangles, std::uint32_t count);
  void ClearBuffer() override;
  void FlushBuffer() override;
  void Render() override;
  // count vertices of format index 0-4.
  virtual bool Setup(std::uint32_t count, std::uint32_t formatIndex);

  CPosture& GetPosture() { return posture_; }

 protected:
  // Draws the stored triangles with the posture's world matrix.
  void DrawStored();
  // No room for one more triangle (or no store at all): the segmented draws
  // stop here instead of building segments that cannot be kept.
  bool StoreFull() const { return !store_ || stored_ >= capacity_ || capacity_ - stored_ < 3; }

  CPosture posture_;
};
