// The static tables of the 3D side: cameras with the current camera (its
// matrices, position and view volume), the four lights with the global
// ambient colour and the light block of the generated effects, and field
// meshes (square blocks of vertex and index buffers under a quadtree)
// whose buffers come back after a device reset. Nothing in the engine fills
// a camera, light or field mesh yet; the tables are reached through their
// records.
#pragma once

#include <cstdint>

#include "orvi/core/collision.h"
#include "orvi/core/posture.h"
#include "platform/d3dx9.h"

class CShaderFx;
class CTexture;

struct CameraRecord {
  std::uint8_t inUse;
  std::int32_t refCount;
  D3DXMATRIX projection;
  D3DXMATRIX view;
  D3DXMATRIX viewProjection;
  float position[3];
  CPosture posture;
};

class OrviCamera {
 public:
  static constexpr std::int32_t kDefaultCount = 32;
  static bool Initialize();
  static void Finalize();
  // -1, an index beyond the table and a record not in use do nothing.
  static void Apply(std::int32_t index);
  static void GetMatrices(D3DXMATRIX* projection, D3DXMATRIX* view, D3DXMATRIX* viewProjection,
                          D3DXMATRIX* inverse);
  // A negative index: the current camera; another: that record's posture.
  static void GetPosition(std::int32_t index, float out[3]);
  // True while no camera was applied (there is no view volume yet).
  static bool IsBoxVisible(const CollisionBox& box);
  static CameraRecord* GetRecord(std::int32_t index);
  static std::int32_t GetCount();
  static const CollisionBox& GetViewVolume();
};

// The light parameters of the generated effects (272 bytes).
struct LightShaderBlock {
  std::int32_t use[4];
  std::int32_t directional[4];
  float attenuations[4];
  float positions[4][4];
  float directions[4][4];
  float colors[4][4];
  float specular[4];
  float ambient[4];
};
static_assert(sizeof(LightShaderBlock) == 272);

class OrviLight {
 public:
  static bool Initialize();
  static void Finalize() {}
  static void FillShaderParameters(LightShaderBlock* out);
  // The table: light i (0-3; null beyond), its use flag, the global ambient.
  static D3DLIGHT9* GetLight(std::int32_t index);
  static std::uint8_t* GetUseFlag(std::int32_t index);
  static float* GetAmbient();
};

struct FieldMeshVertex {  // 60 bytes
  float position[3];
  float normal[3];
  float tangent[3];
  float binormal[3];
  std::uint32_t color;
  float u, v;
};
static_assert(sizeof(FieldMeshVertex) == 60);

struct FieldMeshBlock {
  std::uint8_t reserved[24];
  IDirect3DVertexDeclaration9* declaration;
  IDirect3DVertexBuffer9* vertexBuffer;
  IDirect3DIndexBuffer9* indexBuffer;
  FieldMeshVertex* vertices;
  std::uint16_t* indices;
  std::uint32_t vertexCount;
  std::uint32_t indexCount;
  void* extra1;
  void* extra2;
};

struct FieldQuadNode {
  FieldQuadNode* children[4];
};

struct FieldMeshItem {  // 100 bytes in the table's own layout
  CTexture* textures[4];
  std::uint8_t reserved[100 - 4 * sizeof(CTexture*) > 0 ? 100 - 4 * sizeof(CTexture*) : 1];
};

struct FieldMeshRecord {
  std::uint8_t inUse;
  std::int32_t refCount;
  std::int32_t blocksPerSide;
  FieldMeshBlock* blocks;  // blocksPerSide squared
  void* block;
  std::uint8_t fullVertices;  // whole 60-byte vertices with tangents
  FieldQuadNode* quadTree;
  FieldMeshItem* items;
  std::uint32_t itemCount;
  std::uint16_t shaderMajor, shaderMinor;
  CShaderFx* effect;
};

class OrviFieldMesh {
 public:
  static constexpr std::int32_t kDefaultCount = 64;
  static bool Initialize();
  static void Finalize();
  static void OnLostDevice();
  static void OnResetDevice();
  // True only when the last reference went.
  static bool Release(std::int32_t index);
  static bool RebuildBuffers(std::int32_t index);
  static void FreeBlock(FieldMeshBlock* block);
  static void FreeQuadTree(FieldQuadNode* node);
  static FieldMeshRecord* GetRecord(std::int32_t index);
  static std::int32_t GetCount();
};
