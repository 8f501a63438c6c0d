// Model meshes: the vertex and index arrays built from a D3DX mesh, bounds,
// angle-weighted normals, segment hit tests, morph targets, and the draws of
// rigid meshes (per attribute range, after the view-volume test) and
// skinned meshes (per bone combination with its matrix palette), each
// setting the effect parameters its mask names.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "orvi/core/collision.h"
#include "orvi/core/log.h"
#include "orvi/core/matrix.h"
#include "orvi/core/vector3.h"
#include "orvi/graphics/camera_light.h"
#include "orvi/graphics/model.h"
#include "orvi/graphics/shader_fx.h"
#include "platform/cp932.h"

namespace LibModel {

namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr DWORD kRigidFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1;
constexpr DWORD kSkinFvf = D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1;

D3DXMATRIX Identity() {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  return m;
}

CMatrix ToCMatrix(const D3DXMATRIX& m) { return CMatrix(&m.m[0][0]); }

const char* ErrorText(HRESULT hr) { return Orvi3D::GetErrorText(hr); }

// Adds each triangle's unit normal, weighted by the corner's angle over pi,
// to its corners' normals. Triangles without area add nothing.
void AddFaceNormals(ModelVertex* v, std::uint32_t vertexCount, const std::uint16_t* idx, std::uint32_t indexCount,
                    bool second) {
  auto pos = [&](std::uint32_t i) {
    const float* p = second ? v[i].position2 : v[i].position;
    return D3DXVECTOR3(p[0], p[1], p[2]);
  };
  for (std::uint32_t t = 0; t + 2 < indexCount; t += 3) {
    std::uint32_t c[3] = {idx[t], idx[t + 1], idx[t + 2]};
    if (c[0] >= vertexCount || c[1] >= vertexCount || c[2] >= vertexCount) continue;
    D3DXVECTOR3 p0 = pos(c[0]), p1 = pos(c[1]), p2 = pos(c[2]);
    D3DXVECTOR3 a = p0 - p1, b = p0 - p2, n;
    D3DXVec3Cross(&n, &a, &b);
    float len = D3DXVec3Length(&n);
    if (!(len > 0)) continue;
    n = n / len;
    D3DXVECTOR3 p[3] = {p0, p1, p2};
    for (int k = 0; k < 3; ++k) {
      D3DXVECTOR3 e1 = p[(k + 1) % 3] - p[k], e2 = p[(k + 2) % 3] - p[k];
      float l1 = D3DXVec3Length(&e1), l2 = D3DXVec3Length(&e2);
      if (!(l1 > 0 && l2 > 0)) continue;
      float angle = std::acos(std::clamp(D3DXVec3Dot(&e1, &e2) / (l1 * l2), -1.0f, 1.0f));
      float* out = second ? v[c[k]].normal2 : v[c[k]].normal;
      out[0] += n.x * angle / kPi, out[1] += n.y * angle / kPi, out[2] += n.z * angle / kPi;
    }
  }
}

void NormalizeInPlace(float* n) {
  D3DXVECTOR3 v(n[0], n[1], n[2]);
  float len = D3DXVec3Length(&v);
  if (!(len > 0)) return;  // a zero normal stays zero
  n[0] = v.x / len, n[1] = v.y / len, n[2] = v.z / len;
}

}  // namespace

CBaseMesh::CBaseMesh(std::uint16_t shaderMajor, std::uint16_t shaderMinor)
    : shaderMajor_(shaderMajor), shaderMinor_(shaderMinor) {}

CBaseMesh::~CBaseMesh() {
  delete[] materials_;
  if (effect_) OrviShaderFx::Release(effect_);
  if (vertices_) vertices_->Release();
  if (indices_) indices_->Release();
  if (hits_) hits_->Release();
}

CBaseMesh* CBaseMesh::NextMesh() const { return dynamic_cast<CBaseMesh*>(GetNextSibling()); }

// Keeps the parent matrix as this mesh's transform and rebuilds the world-space box from the local
// bounds. The model matrix is ignored here. Each following sibling mesh is then given the same two
// matrices, so one call updates the whole sibling chain.
void CBaseMesh::UpdateMatrices(const D3DXMATRIX& parent, const D3DXMATRIX& model) {
  combined_ = parent;
  (void)model;
  OrviCollision::BuildBox(&worldBox_, CVector3(boxMin_.x, boxMin_.y, boxMin_.z),
                          CVector3(boxMax_.x, boxMax_.y, boxMax_.z), ToCMatrix(combined_));
  if (CBaseMesh* next = NextMesh()) next->UpdateMatrices(parent, model);
}

// Has no animation of its own: it only passes the times on along the sibling chain.
void CBaseMesh::Animate(std::uint32_t timeA, std::uint32_t timeB, std::uint32_t interpolation) {
  if (CBaseMesh* next = NextMesh()) next->Animate(timeA, timeB, interpolation);
}

void CBaseMesh::LogName() {
  if (!LogIndent()) return;
  OrviLog::PrintBold("[ %s ]", GetName());
  OrviLog::PrintLineBreak();
}

void CBaseMesh::CreateHitList() {
  if (hits_) hits_->Release();
  // A tenth of the index count, but room for one hit at least, so that
  // meshes of a few triangles can be hit too.
  hits_ = new CHitList(indices_ ? std::max<std::uint32_t>(indices_->GetCount() / 10, 1) : 1);
}

// Adds the angle-weighted face normals on top of whatever normals the vertices already hold. It
// does this once for the primary positions and once for the morph positions, then brings every
// normal back to unit length. In BuildBuffers the vertices already carry the mesh's own normals,
// so those become part of the sum.
void CBaseMesh::ComputeNormals() {
  if (!vertices_ || !indices_) return;
  ModelVertex* v = vertices_->GetData();
  const std::uint32_t n = vertices_->GetCount();
  AddFaceNormals(v, n, indices_->GetData(), indices_->GetCount(), false);
  AddFaceNormals(v, n, indices_->GetData(), indices_->GetCount(), true);
  for (std::uint32_t i = 0; i < n; ++i) {
    NormalizeInPlace(v[i].normal);
    NormalizeInPlace(v[i].normal2);
  }
}

// On success the caller receives one added reference, which it must release. It fails without
// touching out when the class name is not the material class or the index is past the end.
bool CBaseMesh::GetMaterial(std::uint32_t index, const CClassName* className, CMaterial** out) {
  if (!out || !kMaterialClass.IsSame(className) || index >= materialCount_) return false;
  materials_[index]->AddRef();
  *out = materials_[index];
  return true;
}

// Returns the first material whose name matches, ignoring case, or -1 when none matches or name is
// null.
std::int32_t CBaseMesh::FindMaterial(const char* name) {
  if (!name) return -1;
  for (std::uint32_t i = 0; i < materialCount_; ++i)
    if (OrviSameTextNoCase(materials_[i]->GetName(), name)) return static_cast<std::int32_t>(i);
  return -1;
}

bool CBaseMesh::GetMaterialByName(const char* name, const CClassName* className, CMaterial** out) {
  std::int32_t i = FindMaterial(name);
  return i >= 0 && GetMaterial(static_cast<std::uint32_t>(i), className, out);
}

void CBaseMesh::OnLostDevice() {
  if (vertices_) vertices_->OnLostDevice();
  if (indices_) indices_->OnLostDevice();
}

void CBaseMesh::OnResetDevice() {
  if (vertices_) vertices_->OnResetDevice();
  if (indices_) indices_->OnResetDevice();
}

// Treats every child object as a material and stores pointers to them in child order, without
// taking references. The count is set again to the number actually walked, so a shorter sibling
// chain than GetChildCount reported cannot leave unfilled slots.
void CBaseMesh::BuildMaterialArray() {
  delete[] materials_;
  materials_ = nullptr;
  materialCount_ = static_cast<std::uint32_t>(GetChildCount());
  if (materialCount_ == 0) return;
  materials_ = new CMaterial*[materialCount_];
  std::uint32_t i = 0;
  for (CRefObject* c = GetFirstChild(); c && i < materialCount_; c = c->GetNextSibling())
    materials_[i++] = static_cast<CMaterial*>(c);
  materialCount_ = i;
}

// The new effect gains its reference before the old one is released, so passing the effect already
// set keeps it alive.
void CBaseMesh::SetShader(CShaderFx* effect, std::uint32_t mask) {
  mask_ = mask;
  if (effect) effect->AddRef();
  if (effect_) OrviShaderFx::Release(effect_);
  effect_ = effect;
}

// A negative or out-of-range material index applies the texture to every material instead of one.
void CBaseMesh::SetTexture(std::uint32_t stage, CTexture* texture, std::int32_t material) {
  if (material >= 0 && static_cast<std::uint32_t>(material) < materialCount_) {
    materials_[material]->SetTexture(stage, texture);
    return;
  }
  for (std::uint32_t i = 0; i < materialCount_; ++i) materials_[i]->SetTexture(stage, texture);
}

void CBaseMesh::SetAlpha(float alpha, std::int32_t material) {
  if (material >= 0 && static_cast<std::uint32_t>(material) < materialCount_) {
    materials_[material]->SetAlpha(alpha);
    return;
  }
  for (std::uint32_t i = 0; i < materialCount_; ++i) materials_[i]->SetAlpha(alpha);
}

// Copies the other mesh's primary positions and normals into this mesh's second slots, vertex by
// vertex. The two meshes must have equal vertex counts, or nothing changes. The vertex buffer is
// then created again with the new layout.
void CBaseMesh::SetMorphTarget(CBaseMesh* other) {
  if (!other || !vertices_ || !other->vertices_ || vertices_->GetCount() != other->vertices_->GetCount()) return;
  ModelVertex* v = vertices_->GetData();
  const ModelVertex* o = other->vertices_->GetData();
  for (std::uint32_t i = 0; i < vertices_->GetCount(); ++i) {
    std::memcpy(v[i].position2, o[i].position, 12);
    std::memcpy(v[i].normal2, o[i].normal, 12);
  }
  // Layouts 0, 2, 3 and 4 move to 1, 5, 6 and 7. Any other value is left alone, so setting a morph
  // target a second time keeps the layout already chosen.
  switch (layout_) {
    case 0: layout_ = 1; break;
    case 2: layout_ = 5; break;
    case 3: layout_ = 6; break;
    case 4: layout_ = 7; break;
    default: break;
  }
  vertices_->Create(shaderMajor_, shaderMinor_, layout_);
}

void CBaseMesh::GetBoundingSphere(D3DXVECTOR3* center, float* radius) {
  if (center) *center = sphereCenter_;
  if (radius) *radius = sphereRadius_;
}

void CBaseMesh::GetBoundingBox(D3DXVECTOR3* min, D3DXVECTOR3* max, CollisionBox* world) {
  if (min) *min = boxMin_;
  if (max) *max = boxMax_;
  if (world) *world = worldBox_;
}

// Works in mesh-local space: both segment ends are taken through the inverse of the combined
// matrix. Every triangle the segment crosses is recorded, with its local and world point. When
// normals are asked for, the face normal is recorded in both spaces as well. The hit list is
// emptied first, so a failed test leaves no old hits behind.
bool CBaseMesh::HitTest(const D3DXVECTOR3& startWorld, const D3DXVECTOR3& endWorld, std::uint32_t, bool withNormals) {
  if (hits_) hits_->Clear();
  if (!hits_ || !vertices_ || !indices_) return false;
  D3DXMATRIX inverse;
  if (!D3DXMatrixInverse(&inverse, nullptr, &combined_)) return false;
  D3DXVECTOR3 s, e;
  D3DXVec3TransformCoord(&s, &startWorld, &inverse);
  D3DXVec3TransformCoord(&e, &endWorld, &inverse);
  // The segment's axis-aligned box is used to reject triangles cheaply before the exact ray test.
  D3DXVECTOR3 lo(std::min(s.x, e.x), std::min(s.y, e.y), std::min(s.z, e.z));
  D3DXVECTOR3 hi(std::max(s.x, e.x), std::max(s.y, e.y), std::max(s.z, e.z));
  D3DXVECTOR3 d = e - s;
  const float length = D3DXVec3Length(&d);
  // A zero-length segment cannot hit anything and would divide by zero below.
  if (!(length > 0)) return false;
  d = d / length;
  const ModelVertex* v = vertices_->GetData();
  const std::uint16_t* idx = indices_->GetData();
  const std::uint32_t nv = vertices_->GetCount();
  for (std::uint32_t t = 0; t + 2 < indices_->GetCount(); t += 3) {
    if (idx[t] >= nv || idx[t + 1] >= nv || idx[t + 2] >= nv) continue;
    const float* p[3] = {v[idx[t]].position, v[idx[t + 1]].position, v[idx[t + 2]].position};
    bool outside = false;
    // A triangle is skipped when all three corners lie past the same face of the segment box on
    // some axis. For example, if all corners have x > hi.x, the triangle cannot meet the segment.
    for (int axis = 0; axis < 3 && !outside; ++axis) {
      float l = (&lo.x)[axis], h = (&hi.x)[axis];
      outside = (p[0][axis] > h && p[1][axis] > h && p[2][axis] > h) ||
                (p[0][axis] < l && p[1][axis] < l && p[2][axis] < l);
    }
    if (outside) continue;
    float ray[6] = {s.x, s.y, s.z, e.x, e.y, e.z};
    float tri[9];
    for (int k = 0; k < 3; ++k) std::memcpy(tri + k * 3, p[k], 12);
    float dist = 0, bu = 0, bv = 0;
    // Only hits whose distance lies between 0 and the segment length count, so the segment acts as
    // a finite piece and not an endless ray.
    if (!OrviCollision::RayTriangle(ray, tri, &dist, &bu, &bv) || dist < 0 || dist > length) continue;
    // The hit point is rebuilt from the unit direction and the distance, then taken back to world
    // space with the combined matrix.
    D3DXVECTOR3 local = s + d * dist, world;
    D3DXVec3TransformCoord(&world, &local, &combined_);
    D3DXVECTOR3 n(0, 0, 0), wn(0, 0, 0);
    // Without normals both normal vectors stay zero.
    if (withNormals) {
      D3DXVECTOR3 p0(p[0][0], p[0][1], p[0][2]), p1(p[1][0], p[1][1], p[1][2]), p2(p[2][0], p[2][1], p[2][2]);
      D3DXVECTOR3 a = p1 - p0, b = p2 - p0;
      D3DXVec3Cross(&n, &a, &b);
      D3DXVec3Normalize(&n, &n);
      D3DXVec3TransformNormal(&wn, &n, &combined_);
    }
    hits_->Add(&local.x, &world.x, &n.x, &wn.x);  // a full list drops the rest
  }
  return hits_->GetCount() > 0;
}

bool CBaseMesh::GetHit(std::uint32_t index, float* local, float* world, float* localNormal, float* worldNormal) {
  return hits_ && hits_->Get(index, local, world, localNormal, worldNormal);
}

std::uint32_t CBaseMesh::GetHitCount() { return hits_ ? hits_->GetCount() : 0; }

// The attribute sort groups faces by material, so that each material's faces form one contiguous
// range in the attribute table. The vertex-cache pass then reorders faces within those ranges.
bool CBaseMesh::Optimize(ID3DXMesh* mesh) {
  // (no adjacency is kept with the buffers, so none is made or carried)
  HRESULT hr = mesh->OptimizeInplace(D3DXMESHOPT_ATTRSORT, nullptr, nullptr, nullptr, nullptr);
  if (SUCCEEDED(hr)) hr = mesh->OptimizeInplace(D3DXMESHOPT_VERTEXCACHE, nullptr, nullptr, nullptr, nullptr);
  if (FAILED(hr)) {
    OrviLog::PrintRed(SJIS("メッシュの最適化に失敗 [ %s ]"), ErrorText(hr));
    OrviLog::PrintLineBreak();
    return false;
  }
  return true;
}

// Copies the mesh into the engine's own vertex and index arrays through a clone with a fixed
// vertex format. It also computes the box and sphere bounds and the normals, then creates the
// device buffers, the hit list and the material array. The clone is always released, whether the
// build succeeds or fails.
bool CBaseMesh::BuildBuffers(ID3DXMesh* mesh) {
  const bool skinned = IsSkin();
  // 16-bit indices only: a mesh that needs more vertices than they reach
  // is refused by the clone.
  ID3DXMesh* clone = nullptr;
  HRESULT hr = mesh->CloneMeshFVF(mesh->GetOptions() & ~static_cast<DWORD>(D3DXMESH_32BIT),
                                  skinned ? kSkinFvf : kRigidFvf, nullptr, &clone);
  if (FAILED(hr)) {
    OrviLog::PrintRed(SJIS("メッシュのコンバートに失敗 [ %s ]"), ErrorText(hr));
    OrviLog::PrintLineBreak();
    return false;
  }
  // The source mesh's format is checked, not the clone's. This decides whether the clone's colour
  // slot holds real data.
  const bool hasDiffuse = (mesh->GetFVF() & D3DFVF_DIFFUSE) != 0;
  const std::uint32_t nv = clone->GetNumVertices(), ni = clone->GetNumFaces() * 3;
  if (vertices_) vertices_->Release();
  if (indices_) indices_->Release();
  // Any previous buffers are released first, so a failure below leaves the mesh with new but
  // incomplete buffers rather than the old ones.
  vertices_ = new CVertexBuffer(nv);
  indices_ = new CIndexBuffer(ni);
  bool ok = false;
  void* src = nullptr;
  if (!vertices_->GetData() || !indices_->GetData()) {
    OrviLog::PrintRed("%s", SJIS("メモリの確保に失敗"));
    OrviLog::PrintLineBreak();
  } else if (FAILED(hr = clone->LockVertexBuffer(0, &src))) {
    OrviLog::PrintRed(SJIS("頂点データのロックに失敗 [ %s ]"), ErrorText(hr));
    OrviLog::PrintLineBreak();
  } else {
    const DWORD stride = clone->GetNumBytesPerVertex();
    ModelVertex* v = vertices_->GetData();
    // Offsets follow the fixed clone format. Position is 12 bytes, and skinned vertices add 12
    // bytes of weights and 4 index bytes. Then come normal (12), colour (4) and UV (8), so a rigid
    // vertex reads its UV at 28 and a skinned one at 44.
    for (std::uint32_t i = 0; i < nv; ++i) {
      const auto* s = static_cast<const std::uint8_t*>(src) + static_cast<std::size_t>(i) * stride;
      ModelVertex& d = v[i];
      // The vertex is zeroed first so fields the format lacks, such as weights on rigid meshes,
      // hold zero.
      std::memset(&d, 0, sizeof d);
      std::memcpy(d.position, s, 12);
      // The morph slots start as copies of the primary position and normal, so a morph weight has
      // no visible effect until a target is set.
      std::memcpy(d.position2, s, 12);
      std::size_t off = 12;
      if (skinned) {
        std::memcpy(d.weights, s + 12, 12);
        std::memcpy(d.indices, s + 24, 4);
        off = 28;
      }
      std::memcpy(d.normal, s + off, 12);
      std::memcpy(d.normal2, s + off, 12);
      if (hasDiffuse)
        std::memcpy(&d.color, s + off + 12, 4);
      else
        d.color = 0xFFFFFFFF;
      std::memcpy(d.uv, s + off + 16, 8);
    }
    clone->UnlockVertexBuffer();
    // The box and sphere are computed with the engine vertex stride, reading only the position at
    // the start of each vertex.
    D3DXComputeBoundingBox(reinterpret_cast<const D3DXVECTOR3*>(v->position), nv, sizeof(ModelVertex), &boxMin_,
                           &boxMax_);
    // A flat mesh is widened by 0.001 on each side of its flat axis. For example, a floor at y = 0
    // gets the y range -0.001 to 0.001, so its box has volume for the view and hit tests.
    for (int axis = 0; axis < 3; ++axis)
      if ((&boxMin_.x)[axis] == (&boxMax_.x)[axis]) (&boxMin_.x)[axis] -= 0.001f, (&boxMax_.x)[axis] += 0.001f;
    D3DXComputeBoundingSphere(reinterpret_cast<const D3DXVECTOR3*>(v->position), nv, sizeof(ModelVertex),
                              &sphereCenter_, &sphereRadius_);
    void* ix = nullptr;
    if (FAILED(hr = clone->LockIndexBuffer(0, &ix))) {
      OrviLog::PrintRed(SJIS("頂点データのロックに失敗 [ %s ]"), ErrorText(hr));
      OrviLog::PrintLineBreak();
    } else {
      // Indices are 16-bit, so the copy is two bytes per index.
      std::memcpy(indices_->GetData(), ix, static_cast<std::size_t>(ni) * 2);
      clone->UnlockIndexBuffer();
      ComputeNormals();
      // The hit list and material array are built only once both device buffers exist, so ok is
      // true only when every step has passed.
      if (vertices_->Create(shaderMajor_, shaderMinor_, layout_) && indices_->Create(shaderMajor_, shaderMinor_)) {
        CreateHitList();
        BuildMaterialArray();
        ok = true;
      }
    }
  }
  clone->Release();
  return ok;
}

// Sets only the effect parameters whose bits are set in the mask. For rigid meshes, the inverse
// world matrix brings the camera and light positions into mesh-local space. For skin meshes the
// world matrix stays identity and they stay in world space, since the bone palette carries the
// world transform.
void CBaseMesh::SetEffectParameters() {
  CShaderFx* fx = effect_;
  const D3DXMATRIX w = EffectWorld();
  D3DXMATRIX proj, view, vp, inv;
  OrviCamera::GetMatrices(&proj, &view, &vp, &inv);
  const bool rigid = !IsSkin();
  D3DXMATRIX inverseWorld = Identity();
  if (rigid) D3DXMatrixInverse(&inverseWorld, nullptr, &w);
  if (mask_ & 0x800) {
    float s = 0, e = 0;
    Orvi3D::GetFog(&s, &e, nullptr);
    // Without a fog range every point is fully unfogged.
    float fog[2] = {0.0f, 1.0f};
    // Linear fog factor (e - z)/(e - s), written as z*fog[0] + fog[1]. With s = 10 and e = 110, z
    // = 10 gives 1, z = 60 gives 0.5, and z = 110 gives 0.
    if (e != s) fog[0] = -1.0f / (e - s), fog[1] = e / (e - s);
    OrviShaderFx::SetFloatArray(fx, "FogParameter", fog, 2);
    D3DXMATRIX wv = w * view;
    // The third column of world*view, dotted with a local position (w = 1), gives that point's
    // view-space depth for the fog factor.
    D3DXVECTOR4 column(wv._13, wv._23, wv._33, wv._43);
    OrviShaderFx::SetVector(fx, "FogTransform", &column);
  }
  if (mask_ & 0x040) {
    OrviShaderFx::SetFloat(fx, "SlideTextureU", slideU_);
    OrviShaderFx::SetFloat(fx, "SlideTextureV", slideV_);
  }
  if (mask_ & 0x080) OrviShaderFx::SetFloat(fx, "VertexExtrusion", extrusion_);
  if (mask_ & 0x100) OrviShaderFx::SetFloat(fx, "MorphWeight", morphWeight_);
  if (mask_ & 0x200) {
    float p[3];
    OrviCamera::GetPosition(-1, p);
    D3DXVECTOR3 c(p[0], p[1], p[2]);
    if (rigid) D3DXVec3TransformCoord(&c, &c, &inverseWorld);
    // w is 0 so that any matrix applied to this vector in the shader ignores translation.
    D3DXVECTOR4 v(c.x, c.y, c.z, 0.0f);
    OrviShaderFx::SetVector(fx, "vCameraPos", &v);
  }
  if (mask_ & 0x001) {
    // World, view and projection combined, for row vectors as D3DX uses them.
    D3DXMATRIX t = w * view * proj;
    OrviShaderFx::SetMatrix(fx, "mTransform", &t);
  }
  if (mask_ & 0x002) OrviShaderFx::SetMatrix(fx, "mWorld", &w);
  if (mask_ & 0x004) {
    D3DXMATRIX wv = w * view;
    OrviShaderFx::SetMatrix(fx, "mWorldView", &wv);
  }
  if (mask_ & 0x010) {
    LightShaderBlock block;
    OrviLight::FillShaderParameters(&block);
    D3DXVECTOR4 ambient(block.ambient[0], block.ambient[1], block.ambient[2], block.ambient[3]);
    D3DXVECTOR4 specular(block.specular[0], block.specular[1], block.specular[2], block.specular[3]);
    OrviShaderFx::SetVector(fx, "LightAmbient", &ambient);
    OrviShaderFx::SetVector(fx, "LightSpecular", &specular);
    BOOL use[4], directional[4];
    D3DXVECTOR4 colors[4], params[4];
    for (int i = 0; i < 4; ++i) {
      use[i] = block.use[i], directional[i] = block.directional[i];
      colors[i] = D3DXVECTOR4(block.colors[i][0], block.colors[i][1], block.colors[i][2], block.colors[i][3]);
      params[i] = D3DXVECTOR4(0, 0, 0, 0);
      if (!block.use[i]) continue;
      D3DXVECTOR3 v = block.directional[i]
                          ? D3DXVECTOR3(block.directions[i][0], block.directions[i][1], block.directions[i][2])
                          : D3DXVECTOR3(block.positions[i][0], block.positions[i][1], block.positions[i][2]);
      // Direction vectors ignore translation and are normalized again, because a scaled world
      // would change their length. Point-light positions take the full inverse transform.
      if (rigid) {
        if (block.directional[i]) {
          D3DXVec3TransformNormal(&v, &v, &inverseWorld);
          D3DXVec3Normalize(&v, &v);
        } else {
          D3DXVec3TransformCoord(&v, &v, &inverseWorld);
        }
      }
      params[i] = D3DXVECTOR4(v.x, v.y, v.z, 0.0f);
    }
    OrviShaderFx::SetBoolArray(fx, "LightIsUse", use, 4);
    OrviShaderFx::SetBoolArray(fx, "LightIsDirectional", directional, 4);
    OrviShaderFx::SetFloatArray(fx, "LightAttenuation", block.attenuations, 4);
    OrviShaderFx::SetVectorArray(fx, "LightColor", colors, 4);
    OrviShaderFx::SetVectorArray(fx, "LightParameter", params, 4);
  }
}

// ---- CStaticMesh --------------------------------------------------------------

CStaticMesh::~CStaticMesh() { delete[] attributes_; }

// The attribute table is read only after Optimize has sorted faces by attribute. The first query
// gets the range count, and the second fills the table. At least one slot is allocated so an empty
// table still yields a valid array.
bool CStaticMesh::Create(ID3DXMesh* mesh, ID3DXSkinInfo*, const DWORD*) {
  if (!mesh || !Optimize(mesh)) return false;
  DWORD n = 0;
  HRESULT hr = mesh->GetAttributeTable(nullptr, &n);
  if (FAILED(hr)) {
    OrviLog::PrintRed(SJIS("属性テーブルのサイズの取得に失敗 [ %s ]"), ErrorText(hr));
    OrviLog::PrintLineBreak();
    return false;
  }
  delete[] attributes_;
  attributes_ = new D3DXATTRIBUTERANGE[n ? n : 1];
  if (FAILED(hr = mesh->GetAttributeTable(attributes_, &n))) {
    OrviLog::PrintRed(SJIS("属性テーブルの取得に失敗 [ %s ]"), ErrorText(hr));
    OrviLog::PrintLineBreak();
    return false;
  }
  attributeCount_ = n;
  // Rigid meshes start with layout 0. SetMorphTarget can later move it to 1.
  layout_ = 0;
  return BuildBuffers(mesh);
}

// Returns the number the materials report as drawn, for this mesh and every following sibling. A
// hidden mesh or one outside the view volume adds nothing of its own, but still lets its siblings
// draw.
std::int32_t CStaticMesh::Draw() {
  std::int32_t drawn = 0;
  if (!hide_ && OrviCamera::IsBoxVisible(worldBox_) && vertices_ && indices_) {
    vertices_->Apply();
    indices_->Apply();
    Orvi3D::UpdateVertexProcessing(shaderMajor_, shaderMinor_);
    SetEffectParameters();
    std::uint32_t passes = 0;
    if (OrviShaderFx::Begin(effect_, &passes)) {
      for (std::uint32_t p = 0; p < passes; ++p) {
        OrviShaderFx::BeginPass(effect_, p);
        // Each attribute range is drawn by the material its attribute id names. Ids without a
        // material are skipped.
        for (std::uint32_t r = 0; r < attributeCount_; ++r)
          if (CMaterial* m = MaterialAt(attributes_[r].AttribId)) drawn += m->DrawSubset(mask_, effect_, attributes_[r]);
        OrviShaderFx::EndPass(effect_);
      }
      OrviShaderFx::End(effect_);
    }
  }
  if (hide_) return NextMesh() ? NextMesh()->Draw() : 0;
  return drawn + (NextMesh() ? NextMesh()->Draw() : 0);
}

// ---- CSkinMesh ----------------------------------------------------------------

namespace {
// One palette is shared by every skin mesh. Each bone combination in Draw overwrites its first
// paletteSize_ entries before they are sent to the effect.
D3DXMATRIX& Palette(std::uint32_t i) {
  static D3DXMATRIX palette[CSkinMesh::kMaxPalette];
  return palette[i];
}
}  // namespace

const D3DXMATRIX* CSkinMesh::SharedPalette() { return &Palette(0); }

CSkinMesh::~CSkinMesh() {
  delete[] offsets_;
  delete[] boneMatrices_;
  if (combinations_) combinations_->Release();
  if (skin_) skin_->Release();
}

// Skinned vertices are placed in world space by the bone palette, so the effect's world matrix is
// identity.
D3DXMATRIX CSkinMesh::EffectWorld() const { return Identity(); }

const D3DXBONECOMBINATION* CSkinMesh::GetCombinations() const {
  return combinations_ ? static_cast<const D3DXBONECOMBINATION*>(combinations_->GetBufferPointer()) : nullptr;
}

// A skin mesh takes the model matrix as its combined transform, in place of the parent frame's,
// for its world box and hit tests.
void CSkinMesh::UpdateMatrices(const D3DXMATRIX& parent, const D3DXMATRIX& model) {
  CBaseMesh::UpdateMatrices(model, model);
  (void)parent;
}

// Converts the mesh into an indexed blended mesh whose bone combinations each need at most
// paletteSize_ matrices. It then optimizes it, adds normals if missing, copies the bone offset
// matrices and builds the buffers with a layout chosen by influence count. The skin info gains its
// reference before the old one is released, so passing the same skin info again is handled.
bool CSkinMesh::Create(ID3DXMesh* mesh, ID3DXSkinInfo* skin, const DWORD* adjacency) {
  if (!mesh || !skin) return false;
  skin->AddRef();
  if (skin_) skin_->Release();
  skin_ = skin;
  boneCount_ = skin->GetNumBones();
  // The palette size is the bone count, capped at kMaxPalette, which is also the size of the
  // shared palette array.
  paletteSize_ = std::min<std::uint32_t>(boneCount_, kMaxPalette);
  OrviLog::Print("LoadMesh -> Bone [ %d ]", static_cast<int>(paletteSize_));
  OrviLog::PrintLineBreak();
  DWORD maxInfluences = 0, count = 0;
  ID3DXBuffer* table = nullptr;
  ID3DXMesh* blended = nullptr;
  HRESULT hr = skin->ConvertToIndexedBlendedMesh(mesh, D3DXMESHOPT_VERTEXCACHE, paletteSize_, adjacency, nullptr,
                                                 nullptr, nullptr, &maxInfluences, &count, &table, &blended);
  if (FAILED(hr)) {
    OrviLog::PrintRed(SJIS("インデックスブレンディングメッシュへの変換に失敗 [ %s ]"), ErrorText(hr));
    OrviLog::PrintLineBreak();
    return false;
  }
  if (combinations_) combinations_->Release();
  combinations_ = table;
  combinationCount_ = count;
  // The vertex format stores four bone indices per vertex, hence the cap of 4.
  influences_ = std::min<std::uint32_t>(maxInfluences, 4);  // the vertex holds four indices at most
  bool ok = Optimize(blended);
  if (ok && !(blended->GetFVF() & D3DFVF_NORMAL)) {
    ID3DXMesh* withNormals = nullptr;
    hr = blended->CloneMeshFVF(blended->GetOptions(), blended->GetFVF() | D3DFVF_NORMAL, nullptr, &withNormals);
    if (FAILED(hr)) {
      OrviLog::PrintRed(SJIS("メッシュのコンバートに失敗 [ %s ]"), ErrorText(hr));
      OrviLog::PrintLineBreak();
      ok = false;
    } else {
      blended->Release();
      blended = withNormals;
    }
  }
  if (ok) {
    delete[] offsets_;
    delete[] boneMatrices_;
    // At least one slot is allocated even for zero bones. The bone pointers start null, which Draw
    // reads as identity until BindBones links them.
    offsets_ = new D3DXMATRIX[boneCount_ ? boneCount_ : 1];
    boneMatrices_ = new const D3DXMATRIX*[boneCount_ ? boneCount_ : 1]();
    for (std::uint32_t b = 0; b < boneCount_; ++b) offsets_[b] = *skin->GetBoneOffsetMatrix(b);
    // Influence counts 0 to 4 pick layouts 0, 2, 2, 3 and 4. The cap above keeps the index inside
    // the table.
    static const std::uint32_t kLayouts[5] = {0, 2, 2, 3, 4};
    layout_ = kLayouts[influences_];
    ok = BuildBuffers(blended);
  }
  // The blended mesh is released on every path once its data has been copied or the build has
  // failed.
  blended->Release();
  return ok;
}

bool CSkinMesh::BuildBuffers(ID3DXMesh* mesh) { return CBaseMesh::BuildBuffers(mesh); }

const char* CSkinMesh::GetBoneName(std::uint32_t bone) const {
  return skin_ && bone < boneCount_ ? skin_->GetBoneName(bone) : nullptr;
}

// Links each bone to the first frame whose name matches, ignoring case, and keeps a pointer to
// that frame's world matrix. Draw reads each matrix when it runs, so later frame updates are seen
// without binding again. Bones with no matching frame are set to null.
void CSkinMesh::BindBones(CFrame** frames, std::uint32_t count) {
  if (!skin_ || !boneMatrices_) return;
  for (std::uint32_t b = 0; b < boneCount_; ++b) {
    boneMatrices_[b] = nullptr;
    const char* name = skin_->GetBoneName(b);
    for (std::uint32_t f = 0; f < count && name; ++f)
      if (frames[f] && OrviSameTextNoCase(frames[f]->GetName(), name)) {
        boneMatrices_[b] = &frames[f]->GetWorldMatrix();
        break;
      }
  }
}

// Unlike the rigid draw, it does no view-volume test and does not draw following siblings. For
// each bone combination it fills the palette, sets the weight count, and draws that combination's
// face range in every pass.
std::int32_t CSkinMesh::Draw() {
  if (hide_ || !vertices_ || !indices_) return 0;
  vertices_->Apply();
  indices_->Apply();
  Orvi3D::UpdateVertexProcessing(shaderMajor_, shaderMinor_);
  SetEffectParameters();
  std::uint32_t passes = 0;
  if (!OrviShaderFx::Begin(effect_, &passes)) return 0;
  std::int32_t drawn = 0;
  const D3DXBONECOMBINATION* table = GetCombinations();
  for (std::uint32_t c = 0; c < combinationCount_ && table; ++c) {
    const D3DXBONECOMBINATION& bc = table[c];
    if (mask_ & 0x008) {
      for (std::uint32_t i = 0; i < paletteSize_; ++i) {
        DWORD id = bc.BoneId[i];
        // Palette slots marked unused, or holding an id past the bone count, are skipped. They
        // keep whatever matrix an earlier combination left there.
        if (id == 0xFFFFFFFF || id >= boneCount_) continue;
        // A bone that names no frame holds still.
        const D3DXMATRIX frame = boneMatrices_[id] ? *boneMatrices_[id] : Identity();
        // Each palette entry is the bone's offset matrix followed by its frame's world matrix,
        // which takes a vertex from mesh space to the bone's current world pose.
        D3DXMatrixMultiply(&Palette(i), &offsets_[id], &frame);
      }
      OrviShaderFx::SetMatrixArray(effect_, "mBoneMatrixArray", &Palette(0), paletteSize_);
      // The effect is given one less than the influence count, so four influences send 3.
      OrviShaderFx::SetInt(effect_, "BoneWeightCount", static_cast<INT>(influences_) - 1);
    }
    // The combination's faces and vertices are wrapped as an attribute range, so the same material
    // draw call serves both mesh kinds.
    D3DXATTRIBUTERANGE range{bc.AttribId, bc.FaceStart, bc.FaceCount, bc.VertexStart, bc.VertexCount};
    CMaterial* m = MaterialAt(bc.AttribId);
    for (std::uint32_t p = 0; p < passes; ++p) {
      OrviShaderFx::BeginPass(effect_, p);
      if (m) drawn += m->DrawSubset(mask_, effect_, range);
      OrviShaderFx::EndPass(effect_);
    }
  }
  OrviShaderFx::End(effect_);
  return drawn;
}

}  // namespace LibModel
