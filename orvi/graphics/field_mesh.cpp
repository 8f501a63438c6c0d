// The field-mesh table: records of square blocks whose device buffers are
// dropped on device loss and built again from the blocks' own vertex and
// index arrays after a reset.
#include <cstring>
#include <new>

#include "orvi/core/lock.h"
#include "orvi/core/log.h"
#include "orvi/core/memory.h"
#include "orvi/core/pending_services.h"
#include "orvi/graphics/camera_light.h"
#include "orvi/graphics/kinds.h"
#include "orvi/graphics/orvi3d.h"
#include "orvi/graphics/shader_fx.h"
#include "platform/cp932.h"

namespace {

// Count stays 0 until Initialize and after Finalize, so every loop over the table then does
// nothing.
struct FieldState {
  FieldMeshRecord* records = nullptr;
  std::int32_t count = 0;
};

FieldState& Fields() {
  static FieldState state;
  return state;
}

// Taken only by the device-loss and device-reset walks; Release and RebuildBuffers called directly
// do not take it.
CLock& FieldLock() {
  static CLock lock;
  return lock;
}

// Releases the object and nulls the pointer, so a second call on the same pointer does nothing.
template <typename T>
void ReleaseObject(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

void ReleaseDeviceObjects(FieldMeshBlock& b) {
  ReleaseObject(b.indexBuffer);
  ReleaseObject(b.vertexBuffer);
  ReleaseObject(b.declaration);
}

// Matches the 60-byte FieldMeshVertex field for field: position 0, normal 12, tangent 24, binormal
// 36, colour 48, uv 52.
const D3DVERTEXELEMENT9 kFullDeclaration[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
    {0, 24, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TANGENT, 0},
    {0, 36, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BINORMAL, 0},
    {0, 48, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
    {0, 52, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    D3DDECL_END()};
// The 36-byte layout without tangent and binormal: position 0, normal 12, colour 24, uv 28.
// RebuildBuffers packs vertices into it when fullVertices is 0.
const D3DVERTEXELEMENT9 kShortDeclaration[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
    {0, 24, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
    {0, 28, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    D3DDECL_END()};

// Logs the block's row i and column j together with the device error text for hr.
void Fail(const char* format, int i, int j, HRESULT hr) {
  OrviLog::PrintRed(format, i, j, Orvi3D::GetErrorText(hr));
  OrviLog::PrintLineBreak();
}

}  // namespace

// The trailing () value-initialises the records, so each starts with inUse 0 and null pointers. A
// repeated call keeps the existing table.
bool OrviFieldMesh::Initialize() {
  if (!orvi::pending::Step("OrviFieldMesh::Initialize")) return false;
  FieldState& s = Fields();
  if (!s.records) {
    s.count = kDefaultCount;
    s.records = new (std::nothrow) FieldMeshRecord[static_cast<std::size_t>(s.count)]();
    if (!s.records) return false;
  }
  return true;
}

// Forcing each count to 1 makes Release free every record in use, whatever its count was; records
// not in use are skipped by Release.
void OrviFieldMesh::Finalize() {
  if (!orvi::pending::Step("OrviFieldMesh::Finalize")) return;
  FieldState& s = Fields();
  for (std::int32_t i = 0; i < s.count; ++i) {
    s.records[i].refCount = 1;
    Release(i);
  }
  delete[] s.records;
  s.records = nullptr;
  s.count = 0;
}

// Frees only when the count was exactly 1 before the decrement; a count of 3 becomes 2 and the
// call returns false.
bool OrviFieldMesh::Release(std::int32_t index) {
  FieldState& s = Fields();
  if (index < 0 || index >= s.count || !s.records[index].inUse) return false;
  FieldMeshRecord& r = s.records[index];
  if (r.refCount-- != 1) return false;
  for (std::uint32_t i = 0; r.items && i < r.itemCount; ++i)
    for (CTexture*& t : r.items[i].textures)
      if (t) OrviTexture::Release(t), t = nullptr;
  if (r.effect) OrviShaderFx::Release(r.effect);
  if (r.quadTree) {
    // The children are freed depth-first before the root node itself.
    for (FieldQuadNode* child : r.quadTree->children) FreeQuadTree(child);
    OrviMemory::Free(r.quadTree);
  }
  // The square is taken in 64 bits, so a side of 50000 (2.5 billion blocks) cannot wrap a 32-bit
  // int.
  const std::int64_t blocks = static_cast<std::int64_t>(r.blocksPerSide) * r.blocksPerSide;
  for (std::int64_t b = 0; r.blocks && b < blocks; ++b) FreeBlock(&r.blocks[b]);
  OrviMemory::Free(r.items);
  OrviMemory::Free(r.block);
  OrviMemory::Free(r.blocks);
  // Zeroing the record clears inUse, so later Release calls skip it and the device walks find null
  // blocks.
  r = FieldMeshRecord{};
  return true;
}

void OrviFieldMesh::FreeQuadTree(FieldQuadNode* node) {
  if (!node) return;
  for (FieldQuadNode* child : node->children) FreeQuadTree(child);
  OrviMemory::Free(node);
}

// Frees the device objects and the CPU arrays and nulls every pointer, so a second call is
// harmless. The vertex and index counts are left as they were.
void OrviFieldMesh::FreeBlock(FieldMeshBlock* block) {
  if (!block) return;
  ReleaseDeviceObjects(*block);
  OrviMemory::Free(block->extra1);
  OrviMemory::Free(block->extra2);
  OrviMemory::Free(block->vertices);
  OrviMemory::Free(block->indices);
  block->extra1 = block->extra2 = nullptr;
  block->vertices = nullptr;
  block->indices = nullptr;
}

// Only the vertex and index buffers are released here; declarations stay, and RebuildBuffers
// replaces them anyway.
void OrviFieldMesh::OnLostDevice() {
  CLockScope scope(FieldLock());
  FieldState& s = Fields();
  for (std::int32_t i = 0; i < s.count; ++i) {
    FieldMeshRecord& r = s.records[i];
    const std::int64_t blocks = static_cast<std::int64_t>(r.blocksPerSide) * r.blocksPerSide;
    for (std::int64_t b = 0; r.blocks && b < blocks; ++b) {
      ReleaseObject(r.blocks[b].vertexBuffer);
      ReleaseObject(r.blocks[b].indexBuffer);
    }
  }
}

// RebuildBuffers does not check inUse, but a record with no blocks returns at once.
void OrviFieldMesh::OnResetDevice() {
  CLockScope scope(FieldLock());
  for (std::int32_t i = 0; i < Fields().count; ++i) RebuildBuffers(i);
}

// Always returns true. Each failure is logged and leaves just that block without device objects,
// while the other blocks are still built. An index out of range, no blocks or no device does
// nothing.
bool OrviFieldMesh::RebuildBuffers(std::int32_t index) {
  FieldState& s = Fields();
  if (index < 0 || index >= s.count) return true;
  FieldMeshRecord& r = s.records[index];
  IDirect3DDevice9* device = Orvi3D::GetDevice();
  if (!r.blocks || r.blocksPerSide <= 0 || !device) return true;
  // The effect's shader version decides the buffers. Software vertex processing gives
  // system-memory buffers marked for software processing; otherwise they are default-pool, dynamic
  // and write-only. Index buffers never carry the software-processing flag.
  const bool software = Orvi3D::NeedsSoftwareVertexProcessing(r.shaderMajor, r.shaderMinor);
  const DWORD usage = software ? (D3DUSAGE_WRITEONLY | D3DUSAGE_SOFTWAREPROCESSING) : (D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC);
  const DWORD indexUsage = usage & ~static_cast<DWORD>(D3DUSAGE_SOFTWAREPROCESSING);
  const D3DPOOL pool = software ? D3DPOOL_SYSTEMMEM : D3DPOOL_DEFAULT;
  const std::uint32_t stride = r.fullVertices ? 60 : 36;
  for (std::int32_t i = 0; i < r.blocksPerSide; ++i)
    for (std::int32_t j = 0; j < r.blocksPerSide; ++j) {
      // Blocks are stored row by row, so with 4 per side, block (2,3) is at index 11.
      FieldMeshBlock& b = r.blocks[static_cast<std::int64_t>(i) * r.blocksPerSide + j];
      // Old device objects go first, so a rebuild of a block that still has buffers does not leak
      // them.
      ReleaseDeviceObjects(b);
      if (b.vertexCount == 0 || !b.vertices) continue;
      HRESULT hr = device->CreateVertexDeclaration(r.fullVertices ? kFullDeclaration : kShortDeclaration,
                                                   &b.declaration);
      if (FAILED(hr)) {
        OrviLog::PrintRed(SJIS("頂点シェーダ宣言の生成に失敗 [ %s ]"), Orvi3D::GetErrorText(hr));
        OrviLog::PrintLineBreak();
        ReleaseDeviceObjects(b);
        continue;
      }
      // With stride 60, any count above 71582788 would wrap the 32-bit byte size, so such a block
      // is skipped.
      if (b.vertexCount > 0xFFFFFFFFu / stride) {
        ReleaseDeviceObjects(b);
        continue;
      }
      hr = device->CreateVertexBuffer(b.vertexCount * stride, usage, 0, pool, &b.vertexBuffer, nullptr);
      if (FAILED(hr)) {
        Fail(SJIS("頂点バッファの生成に失敗 (%d,%d) [ %s ]"), i, j, hr);
        ReleaseDeviceObjects(b);
        continue;
      }
      void* out = nullptr;
      if (FAILED(hr = b.vertexBuffer->Lock(0, 0, &out, 0))) {
        Fail(SJIS("頂点バッファのロックに失敗 (%d,%d) [ %s ]"), i, j, hr);
        ReleaseDeviceObjects(b);
        continue;
      }
      auto* dst = static_cast<std::uint8_t*>(out);
      // The short form copies field by field and leaves out tangent and binormal, giving 36-byte
      // vertices.
      for (std::uint32_t v = 0; v < b.vertexCount; ++v, dst += stride) {
        const FieldMeshVertex& src = b.vertices[v];
        if (r.fullVertices) {
          std::memcpy(dst, &src, 60);
        } else {
          std::memcpy(dst, src.position, 12);
          std::memcpy(dst + 12, src.normal, 12);
          std::memcpy(dst + 24, &src.color, 4);
          std::memcpy(dst + 28, &src.u, 4);
          std::memcpy(dst + 32, &src.v, 4);
        }
      }
      b.vertexBuffer->Unlock();
      // A block with vertices but no indices keeps its vertex buffer and declaration and has no
      // index buffer.
      if (b.indexCount == 0 || !b.indices) continue;
      // Each 16-bit index takes 2 bytes.
      hr = device->CreateIndexBuffer(b.indexCount * 2, indexUsage, D3DFMT_INDEX16, pool, &b.indexBuffer, nullptr);
      if (FAILED(hr)) {
        Fail(SJIS("インデックスバッファの生成に失敗 (%d,%d) [ %s ]"), i, j, hr);
        ReleaseDeviceObjects(b);
        continue;
      }
      if (FAILED(hr = b.indexBuffer->Lock(0, 0, &out, 0))) {
        Fail(SJIS("インデックスバッファのロックに失敗 (%d,%d) [ %s ]"), i, j, hr);
        ReleaseDeviceObjects(b);
        continue;
      }
      std::memcpy(out, b.indices, static_cast<std::size_t>(b.indexCount) * 2);
      b.indexBuffer->Unlock();
    }
  return true;
}

FieldMeshRecord* OrviFieldMesh::GetRecord(std::int32_t index) {
  FieldState& s = Fields();
  return index >= 0 && index < s.count ? &s.records[index] : nullptr;
}

std::int32_t OrviFieldMesh::GetCount() { return Fields().count; }
