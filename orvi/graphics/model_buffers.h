// CIndexBuffer and CVertexBuffer: a mesh's geometry kept in system memory
// (16-bit indices; ModelVertex records) from which Direct3D 9 index and
// vertex buffers are built on request, the vertices in one of eight layouts
// with their vertex declaration. Plain reference-counted objects: their
// owner passes device loss and reset on.
#pragma once

#include <cstdint>

#include "orvi/graphics/ref_object.h"
#include "platform/d3d9.h"

// The source record of a vertex buffer (76 bytes).
struct ModelVertex {
  float position[3];
  float normal[3];
  float position2[3];
  float normal2[3];
  float weights[3];
  std::uint8_t indices[4];
  std::uint32_t color;
  float uv[2];
};
static_assert(sizeof(ModelVertex) == 76);

// One of the eight layouts a vertex buffer is written in: position and
// normal; a second position and normal (layouts 1, 5, 6, 7); one to three
// blend weights and the four blend indices (layouts 2-7); colour; u, v.
struct ModelVertexLayout {
  static constexpr std::uint32_t kCount = 8;
  std::uint32_t size;            // bytes per vertex
  bool morph;                    // second position and normal
  std::uint32_t weightCount;     // 0-3
  D3DVERTEXELEMENT9 elements[9]; // ends with D3DDECL_END
  // Null for a layout outside 0-7.
  static const ModelVertexLayout* Get(std::uint32_t layout);
};

class CIndexBuffer : public CRefObject {
 public:
  explicit CIndexBuffer(std::uint32_t count);
  ~CIndexBuffer() override;

  virtual void OnLostDevice();
  virtual void OnResetDevice();
  virtual bool Create(std::uint16_t shaderMajor, std::uint16_t shaderMinor);
  virtual std::uint16_t* GetData() { return indices_; }
  virtual std::uint32_t GetCount() { return count_; }
  virtual HRESULT Apply();

  IDirect3DIndexBuffer9* GetBuffer() const { return buffer_; }

 private:
  std::uint32_t count_ = 0;
  std::uint16_t* indices_ = nullptr;
  IDirect3DIndexBuffer9* buffer_ = nullptr;
  std::uint16_t major_ = 0;
  std::uint16_t minor_ = 0;
};

class CVertexBuffer : public CRefObject {
 public:
  explicit CVertexBuffer(std::uint32_t count);
  ~CVertexBuffer() override;

  virtual void OnLostDevice();
  virtual void OnResetDevice();
  virtual bool Create(std::uint16_t shaderMajor, std::uint16_t shaderMinor, std::uint32_t layout);
  virtual ModelVertex* GetData() { return vertices_; }
  virtual std::uint32_t GetCount() { return count_; }
  // SetVertexDeclaration, then SetStreamSource (0, buffer, 0, layout size).
  virtual HRESULT Apply();

  IDirect3DVertexBuffer9* GetBuffer() const { return buffer_; }
  IDirect3DVertexDeclaration9* GetDeclaration() const { return declaration_; }
  std::uint32_t GetLayout() const { return layout_; }

 private:
  void ReleaseObjects();

  std::uint32_t count_ = 0;
  ModelVertex* vertices_ = nullptr;
  IDirect3DVertexBuffer9* buffer_ = nullptr;
  IDirect3DVertexDeclaration9* declaration_ = nullptr;
  std::uint32_t layout_ = 0;
  std::uint16_t major_ = 0;
  std::uint16_t minor_ = 0;
};
