// Meshes from X file data objects: positions and n-gon faces (fanned into
// triangles), MeshNormals with their own face indices (a vertex is made
// for each distinct position-and-normal corner), MeshTextureCoords and
// MeshVertexColors per position, MeshMaterialList with its materials
// inline or by reference, and SkinWeights remapped to the made vertices.
// Every count and index is checked against the data, and everything made
// is charged to the load's budget before it is made: references let a small
// file name one material, one set of normals or one bone's weights many
// times, and each is made again each time. So are the steps of every walk
// and loop over what the file holds that makes nothing (children passed
// over, colours written over one another, the face table filled again),
// as work: a mesh, list or material named many times is walked each time.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>

#include "d3dx9/mesh_impl.h"
#include "d3dx9/xfile/xfile.h"
#include "platform/load_budget.h"

namespace {

using platform::d3dx::BufferImpl;
using platform::d3dx::KeyedCornerHash;
using platform::d3dx::MeshImpl;
using platform::LoadBudget;
using platform::xfile::Object;
using platform::xfile::PackedReader;
using u32 = std::uint32_t;

constexpr u32 kMaxTriangles = 1u << 26;

struct Face {
  u32 first;  // into the corner list
  u32 count;
};

struct Faces {
  std::vector<u32> corners;
  std::vector<Face> faces;
};

// n, indices[n] per face; every index below limit, at least 3 corners.
// The list is walked once to count and check it, so that what is made is
// charged at its size before it is made (a list stating more faces than
// it holds, or cut short, is refused having made nothing), then read.
bool ReadFaces(PackedReader& r, u32 count, u32 limit, LoadBudget& budget, Faces* out) {
  out->corners.clear();
  out->faces.clear();
  if (count > r.Remaining() / 4) return false;
  PackedReader walk = r;
  std::uint64_t corners = 0;
  for (u32 f = 0; f < count; ++f) {
    u32 n;
    if (!walk.U32(&n) || n < 3 || n > walk.Remaining() / 4) return false;
    for (u32 i = 0; i < n; ++i) {
      u32 v;
      if (!walk.U32(&v) || v >= limit) return false;
    }
    corners += n;
  }
  if (corners > 0xFFFFFFFFu) return false;
  if (!budget.ChargeArray(count, sizeof(Face)) || !budget.ChargeArray(corners, sizeof(u32))) return false;
  out->faces.resize(count);
  out->corners.resize(static_cast<std::size_t>(corners));
  u32* at = out->corners.data();
  for (u32 f = 0; f < count; ++f) {
    u32 n = 0;
    r.U32(&n);
    out->faces[f] = Face{static_cast<u32>(at - out->corners.data()), n};
    for (u32 i = 0; i < n; ++i) r.U32(at++);
  }
  return true;
}

struct SkinBone {
  std::string name;
  std::vector<u32> vertices;
  std::vector<float> weights;
  float offset[16];
};

struct Material {
  D3DMATERIAL9 mat{};
  std::string texture;
  bool hasTexture = false;
};

bool ReadMaterial(const Object& o, LoadBudget& budget, Material* out) {
  PackedReader r(o.Data(), o.DataSize());
  float v[11];
  if (!r.Floats(v, 11)) return false;
  out->mat.Diffuse = {v[0], v[1], v[2], v[3]};
  out->mat.Power = v[4];
  out->mat.Specular = {v[5], v[6], v[7], 1.0f};
  out->mat.Emissive = {v[8], v[9], v[10], 1.0f};
  if (!budget.Work(o.ChildCount())) return false;
  for (const auto& c : o)
    if (c.object->type == TID_D3DRMTextureFilename) {
      PackedReader t(c.object->Data(), c.object->DataSize());
      const char* name = nullptr;
      if (!t.Text(&name) || !name || !budget.Charge(std::strlen(name) + 1)) return false;
      out->texture = name;
      out->hasTexture = true;
      break;
    }
  return true;
}

// What a refusal returns: the budget spent, or the data unsound.
HRESULT Refuse(const LoadBudget& budget) { return budget.Spent() ? E_OUTOFMEMORY : D3DXERR_INVALIDDATA; }

HRESULT LoadSkinMesh(const Object* o, DWORD options, IDirect3DDevice9* device, LoadBudget& budget,
                     ID3DXBuffer** adjacency, ID3DXBuffer** materials, ID3DXBuffer** effectInstances,
                     DWORD* numMaterials, ID3DXSkinInfo** skinInfo, ID3DXMesh** meshOut) {
  PackedReader r(o->Data(), o->DataSize());
  u32 nv;
  if (!r.U32(&nv) || nv == 0 || nv > r.Remaining() / 12) return D3DXERR_INVALIDDATA;
  if (!budget.ChargeArray(nv, 12)) return E_OUTOFMEMORY;
  std::vector<float> positions(static_cast<std::size_t>(nv) * 3);
  if (!r.Floats(positions.data(), positions.size())) return D3DXERR_INVALIDDATA;
  u32 nf;
  Faces faces;
  if (!r.U32(&nf) || nf == 0 || !ReadFaces(r, nf, nv, budget, &faces)) return Refuse(budget);
  std::uint64_t triangles = 0;
  for (const Face& f : faces.faces) triangles += f.count - 2;
  if (triangles > kMaxTriangles) return D3DXERR_INVALIDDATA;

  bool hasNormals = false, hasUv = false, hasColors = false;
  std::vector<float> normals;
  Faces normalFaces;
  std::vector<float> uv;
  std::vector<std::uint32_t> colors;
  if (!budget.ChargeArray(nf, sizeof(u32))) return E_OUTOFMEMORY;
  std::vector<u32> faceMaterial(nf, 0);
  std::vector<Material> mats;
  std::vector<SkinBone> bones;
  bool skinned = false;

  if (!budget.Work(o->ChildCount())) return E_OUTOFMEMORY;
  for (const auto& c : *o) {
    const Object& ch = *c.object;
    PackedReader cr(ch.Data(), ch.DataSize());
    if (ch.type == TID_D3DRMMeshNormals) {
      u32 nn, nfn;
      if (!cr.U32(&nn) || nn > cr.Remaining() / 12) return D3DXERR_INVALIDDATA;
      if (!budget.ChargeArray(nn, 12)) return E_OUTOFMEMORY;
      normals.resize(static_cast<std::size_t>(nn) * 3);
      // (a later MeshNormals replaces an earlier one whole: its faces index
      // its own normals)
      if (!cr.Floats(normals.data(), normals.size()) || !cr.U32(&nfn) || nfn != nf ||
          !ReadFaces(cr, nfn, nn, budget, &normalFaces))
        return Refuse(budget);
      for (u32 f = 0; f < nf; ++f)
        if (normalFaces.faces[f].count != faces.faces[f].count) return D3DXERR_INVALIDDATA;
      hasNormals = true;
    } else if (ch.type == TID_D3DRMMeshTextureCoords) {
      u32 n;
      if (!cr.U32(&n) || n != nv) return D3DXERR_INVALIDDATA;
      if (!budget.ChargeArray(n, 8)) return E_OUTOFMEMORY;
      uv.resize(static_cast<std::size_t>(n) * 2);
      if (!cr.Floats(uv.data(), uv.size())) return D3DXERR_INVALIDDATA;
      hasUv = true;
    } else if (ch.type == TID_D3DRMMeshVertexColors) {
      u32 n;
      if (!cr.U32(&n) || n > cr.Remaining() / 20) return D3DXERR_INVALIDDATA;
      if (!budget.ChargeArray(nv, sizeof(u32)) || !budget.Work(std::uint64_t{n} + nv)) return E_OUTOFMEMORY;
      colors.assign(nv, 0xFFFFFFFF);
      for (u32 i = 0; i < n; ++i) {
        u32 index;
        float rgba[4];
        if (!cr.U32(&index) || index >= nv || !cr.Floats(rgba, 4)) return D3DXERR_INVALIDDATA;
        u32 argb = 0;
        const int shifts[4] = {16, 8, 0, 24};
        for (int k = 0; k < 4; ++k) {
          float v = rgba[k] < 0 ? 0 : (rgba[k] > 1 ? 1 : rgba[k]);
          argb |= static_cast<u32>(v * 255.0f + 0.5f) << shifts[k];
        }
        colors[index] = argb;
      }
      hasColors = true;
    } else if (ch.type == TID_D3DRMMeshMaterialList) {
      u32 nm, ni;
      if (!cr.U32(&nm) || !cr.U32(&ni) || ni > cr.Remaining() / 4) return D3DXERR_INVALIDDATA;
      if (!budget.ChargeArray(ni, sizeof(u32)) || !budget.Work(std::uint64_t{ni} + nf + ch.ChildCount()))
        return E_OUTOFMEMORY;
      std::vector<u32> idx(ni);
      for (u32 i = 0; i < ni; ++i)
        if (!cr.U32(&idx[i]) || idx[i] >= nm) return D3DXERR_INVALIDDATA;
      // Fewer indices than faces: the last one holds for the rest.
      for (u32 f = 0; f < nf; ++f) faceMaterial[f] = ni == 0 ? 0 : idx[f < ni ? f : ni - 1];
      mats.clear();
      for (const auto& m : ch)
        if (m.object->type == TID_D3DRMMaterial) {
          Material mat;
          if (!budget.Charge(sizeof(Material)) || !ReadMaterial(*m.object, budget, &mat)) return Refuse(budget);
          mats.push_back(std::move(mat));
        }
      if (mats.size() < nm || (nm == 0 && nf > 0)) return D3DXERR_INVALIDDATA;
      mats.resize(nm);
    } else if (ch.type == DXFILEOBJ_SkinWeights) {
      SkinBone b;
      const char* name = nullptr;
      u32 n;
      if (!cr.Text(&name) || !name || !cr.U32(&n) || n > cr.Remaining() / 8) return D3DXERR_INVALIDDATA;
      if (!budget.Charge(sizeof(SkinBone) + std::strlen(name) + 1) || !budget.ChargeArray(n, 8))
        return E_OUTOFMEMORY;
      b.name = name;
      b.vertices.resize(n);
      b.weights.resize(n);
      for (u32 i = 0; i < n; ++i)
        if (!cr.U32(&b.vertices[i]) || b.vertices[i] >= nv) return D3DXERR_INVALIDDATA;
      if (!cr.Floats(b.weights.data(), n) || !cr.Floats(b.offset, 16)) return D3DXERR_INVALIDDATA;
      bones.push_back(std::move(b));
      skinned = true;
    } else if (ch.type == DXFILEOBJ_XSkinMeshHeader) {
      skinned = true;
    }
  }
  if (bones.size() > 0xFFFF) return D3DXERR_INVALIDDATA;

  // One vertex per distinct (position, normal) corner, numbered as first
  // met. Found through a table of the pairs made: a position may have
  // thousands of vertices made from it (one per normal), and a walk over
  // them for every corner took the square of their count.
  // (per corner its vertex and a table entry, per vertex its sources)
  // (and the passes over the corners for the table and the mesh's indices)
  if (!budget.ChargeArray(faces.corners.size(), 64) ||
      !budget.Work(2 * platform::d3dx::PassSteps(faces.corners.size())))
    return E_OUTOFMEMORY;
  std::unordered_map<std::uint64_t, u32, KeyedCornerHash, platform::d3dx::CountedCornerEqual> madeFor;
  std::vector<std::pair<u32, u32>> sources;  // position, normal
  std::vector<u32> cornerVertex(faces.corners.size());
  sources.reserve(nv);
  madeFor.reserve(std::min<std::size_t>(faces.corners.size(), std::size_t{nv} * 2));
  for (std::size_t i = 0; i < faces.corners.size(); ++i) {
    const u32 p = faces.corners[i];
    const u32 n = hasNormals ? normalFaces.corners[i] : 0;
    auto [at, made] = madeFor.try_emplace((std::uint64_t{p} << 32) | n, static_cast<u32>(sources.size()));
    if (made) sources.emplace_back(p, n);
    cornerVertex[i] = at->second;
  }
  DWORD fvf = D3DFVF_XYZ | (hasNormals ? D3DFVF_NORMAL : 0) | (hasColors ? D3DFVF_DIFFUSE : 0) |
              (hasUv ? D3DFVF_TEX1 : 0);
  DWORD meshOptions = options;
  if (sources.size() > 65536) meshOptions |= D3DXMESH_32BIT;
  // The mesh: vertices of at most 48 bytes (position, normal, colour and
  // texture coordinates), indices and attributes.
  if (!budget.ChargeArray(sources.size(), 48) || !budget.ChargeArray(triangles, 16)) return E_OUTOFMEMORY;
  MeshImpl* mesh = MeshImpl::Create(static_cast<DWORD>(triangles), static_cast<DWORD>(sources.size()), meshOptions,
                                    fvf, device);
  if (!mesh) return E_OUTOFMEMORY;
  const auto& l = mesh->Layout();
  for (u32 v = 0; v < sources.size(); ++v) {
    std::uint8_t* d = mesh->Vertex(v);
    std::memcpy(d, &positions[sources[v].first * 3], 12);
    if (hasNormals) std::memcpy(d + l.normal, &normals[static_cast<std::size_t>(sources[v].second) * 3], 12);
    if (hasColors) std::memcpy(d + l.diffuse, &colors[sources[v].first], 4);
    if (hasUv) std::memcpy(d + l.tex[0], &uv[sources[v].first * 2], 8);
  }
  std::size_t t = 0;
  for (u32 f = 0; f < nf; ++f) {
    const Face& face = faces.faces[f];
    for (u32 k = 1; k + 1 < face.count; ++k, ++t) {
      mesh->SetIndex(t * 3 + 0, cornerVertex[face.first]);
      mesh->SetIndex(t * 3 + 1, cornerVertex[face.first + k]);
      mesh->SetIndex(t * 3 + 2, cornerVertex[face.first + k + 1]);
      mesh->Attributes()[t] = faceMaterial[f];
    }
  }

  if (mats.empty()) {  // a mesh without materials draws in plain white
    Material m;
    m.mat.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
    mats.push_back(m);
  }
  std::unique_ptr<MeshImpl, void (*)(MeshImpl*)> made(mesh, [](MeshImpl* m) { m->Release(); });
  if (materials) {
    std::size_t head = mats.size() * sizeof(D3DXMATERIAL), text = 0;
    for (const auto& m : mats) text += m.hasTexture ? m.texture.size() + 1 : 0;
    if (!budget.Charge(head + text)) return E_OUTOFMEMORY;
    auto* b = new BufferImpl(head + text);
    auto* entries = static_cast<D3DXMATERIAL*>(b->GetBufferPointer());
    char* names = static_cast<char*>(b->GetBufferPointer()) + head;
    for (std::size_t i = 0; i < mats.size(); ++i) {
      entries[i].MatD3D = mats[i].mat;
      entries[i].pTextureFilename = nullptr;
      if (mats[i].hasTexture) {
        std::memcpy(names, mats[i].texture.c_str(), mats[i].texture.size() + 1);
        entries[i].pTextureFilename = names;
        names += mats[i].texture.size() + 1;
      }
    }
    *materials = b;
  }
  if (numMaterials) *numMaterials = static_cast<DWORD>(mats.size());
  if (effectInstances) {
    if (!budget.ChargeArray(mats.size(), sizeof(D3DXEFFECTINSTANCE))) return E_OUTOFMEMORY;
    *effectInstances = new BufferImpl(mats.size() * sizeof(D3DXEFFECTINSTANCE));
  }
  if (adjacency) {
    // The buffer (the edges that make it charge their own scratch and steps).
    if (!budget.ChargeArray(triangles, 3 * sizeof(DWORD))) return E_OUTOFMEMORY;
    auto* b = new BufferImpl(triangles * 3 * sizeof(DWORD));
    *adjacency = b;
    const HRESULT hr = mesh->GenerateAdjacency(0.0f, static_cast<DWORD*>(b->GetBufferPointer()));
    if (FAILED(hr)) return hr;
  }
  if (skinInfo && skinned) {
    // Each position's weights go to every vertex made from it: a weight on a
    // position many vertices were made from is made as many times, so the
    // influences are counted (and charged, here and in the skin's own copy)
    // before any is made.
    if (!budget.ChargeArray(nv, sizeof(std::vector<u32>)) || !budget.ChargeArray(sources.size(), sizeof(u32)))
      return E_OUTOFMEMORY;
    std::vector<std::vector<u32>> madeFrom(nv);
    for (u32 v = 0; v < sources.size(); ++v) madeFrom[sources[v].first].push_back(v);
    for (const SkinBone& bone : bones) {
      std::uint64_t influences = 0;
      for (u32 p : bone.vertices) influences += madeFrom[p].size();
      if (!budget.ChargeArray(influences, 2 * (sizeof(DWORD) + sizeof(float)))) return E_OUTOFMEMORY;
    }
    if (!budget.ChargeArray(bones.size(), 256)) return E_OUTOFMEMORY;
    ID3DXSkinInfo* skin = platform::d3dx::CreateSkinInfo(static_cast<DWORD>(sources.size()),
                                                         static_cast<DWORD>(bones.size()));
    *skinInfo = skin;
    for (u32 b = 0; b < bones.size(); ++b) {
      std::vector<DWORD> vs;
      std::vector<float> ws;
      for (std::size_t i = 0; i < bones[b].vertices.size(); ++i)
        for (u32 v : madeFrom[bones[b].vertices[i]]) vs.push_back(v), ws.push_back(bones[b].weights[i]);
      skin->SetBoneName(b, bones[b].name.c_str());
      D3DXMATRIX offset;
      std::memcpy(&offset.m[0][0], bones[b].offset, 64);
      skin->SetBoneOffsetMatrix(b, &offset);
      skin->SetBoneInfluence(b, static_cast<DWORD>(vs.size()), vs.data(), ws.data());
    }
  }
  *meshOut = made.release();
  return S_OK;
}

}  // namespace

std::uint64_t& platform::d3dx::CornerProbes() {
  static thread_local std::uint64_t probes = 0;
  return probes;
}

HRESULT WINAPI D3DXLoadSkinMeshFromXof(ID3DXFileData* data, DWORD options, IDirect3DDevice9* device,
                                       ID3DXBuffer** adjacency, ID3DXBuffer** materials,
                                       ID3DXBuffer** effectInstances, DWORD* numMaterials,
                                       ID3DXSkinInfo** skinInfo, ID3DXMesh** meshOut) {
  if (!meshOut) return D3DERR_INVALIDCALL;
  *meshOut = nullptr;
  if (adjacency) *adjacency = nullptr;
  if (materials) *materials = nullptr;
  if (effectInstances) *effectInstances = nullptr;
  if (numMaterials) *numMaterials = 0;
  if (skinInfo) *skinInfo = nullptr;
  const Object* o = platform::xfile::ObjectOf(data);
  if (!o) return D3DERR_INVALIDCALL;
  if (!(o->type == TID_D3DRMMesh)) return D3DXERR_INVALIDDATA;
  platform::LoadScope scope;
  HRESULT hr;
  try {
    hr = LoadSkinMesh(o, options, device, scope.Budget(), adjacency, materials, effectInstances, numMaterials,
                      skinInfo, meshOut);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;  // the machine itself short of memory: the budget keeps a load well below it
  }
  if (SUCCEEDED(hr)) return hr;
  // Nothing of a refused mesh is given.
  auto drop = [](auto** out) {
    if (out && *out) {
      (*out)->Release();
      *out = nullptr;
    }
  };
  drop(adjacency), drop(materials), drop(effectInstances), drop(skinInfo);
  if (numMaterials) *numMaterials = 0;
  return hr;
}

HRESULT WINAPI D3DXLoadMeshFromXof(ID3DXFileData* data, DWORD options, IDirect3DDevice9* device,
                                   ID3DXBuffer** adjacency, ID3DXBuffer** materials, ID3DXBuffer** effectInstances,
                                   DWORD* numMaterials, ID3DXMesh** mesh) {
  return D3DXLoadSkinMeshFromXof(data, options, device, adjacency, materials, effectInstances, numMaterials, nullptr,
                                 mesh);
}
