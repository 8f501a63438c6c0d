// D3DX skin information: bones with their names, offset matrices and
// weighted vertices, and the conversion to an indexed blended mesh. Each
// vertex keeps its four strongest influences; faces are taken per
// attribute in order and gathered into bone combinations of at most the
// palette size; every combination gets its own copy of the vertices it
// uses, with blend indices that name its palette slots.
#include <algorithm>
#include <cstring>
#include <string>

#include "d3dx9/mesh_impl.h"

namespace platform::d3dx {
namespace {

using u32 = std::uint32_t;

struct Bone {
  std::string name;
  D3DXMATRIX offset;
  std::vector<DWORD> vertices;
  std::vector<float> weights;
};

class SkinInfoImpl final : public ID3DXSkinInfo {
 public:
  SkinInfoImpl(DWORD vertices, DWORD bones) : vertexCount_(vertices), bones_(bones) {
    for (Bone& b : bones_) D3DXMatrixIdentity(&b.offset);
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT SetBoneInfluence(DWORD bone, DWORD count, const DWORD* vertices, const FLOAT* weights) override {
    if (bone >= bones_.size() || (count && (!vertices || !weights))) return D3DERR_INVALIDCALL;
    for (DWORD i = 0; i < count; ++i)
      if (vertices[i] >= vertexCount_) return D3DERR_INVALIDCALL;
    bones_[bone].vertices.assign(vertices, vertices + count);
    bones_[bone].weights.assign(weights, weights + count);
    return S_OK;
  }
  DWORD GetNumBoneInfluences(DWORD bone) override {
    return bone < bones_.size() ? static_cast<DWORD>(bones_[bone].vertices.size()) : 0;
  }
  HRESULT GetBoneInfluence(DWORD bone, DWORD* vertices, FLOAT* weights) override {
    if (bone >= bones_.size() || !vertices || !weights) return D3DERR_INVALIDCALL;
    std::copy(bones_[bone].vertices.begin(), bones_[bone].vertices.end(), vertices);
    std::copy(bones_[bone].weights.begin(), bones_[bone].weights.end(), weights);
    return S_OK;
  }
  HRESULT GetMaxVertexInfluences(DWORD* max) override {
    if (!max) return D3DERR_INVALIDCALL;
    std::vector<u32> counts(vertexCount_, 0);
    u32 best = 0;
    for (const Bone& b : bones_)
      for (DWORD v : b.vertices) best = std::max(best, ++counts[v]);
    *max = best;
    return S_OK;
  }
  DWORD GetNumBones() override { return static_cast<DWORD>(bones_.size()); }
  HRESULT SetBoneName(DWORD bone, LPCSTR name) override {
    if (bone >= bones_.size() || !name) return D3DERR_INVALIDCALL;
    bones_[bone].name = name;
    return S_OK;
  }
  LPCSTR GetBoneName(DWORD bone) override { return bone < bones_.size() ? bones_[bone].name.c_str() : nullptr; }
  HRESULT SetBoneOffsetMatrix(DWORD bone, const D3DXMATRIX* offset) override {
    if (bone >= bones_.size() || !offset) return D3DERR_INVALIDCALL;
    bones_[bone].offset = *offset;
    return S_OK;
  }
  D3DXMATRIX* GetBoneOffsetMatrix(DWORD bone) override { return bone < bones_.size() ? &bones_[bone].offset : nullptr; }
  HRESULT ConvertToIndexedBlendedMesh(ID3DXMesh* mesh, DWORD options, DWORD paletteSize, const DWORD* adjacencyIn,
                                      DWORD* adjacencyOut, DWORD* faceRemap, ID3DXBuffer** vertexRemap,
                                      DWORD* maxVertexInfluences, DWORD* numBoneCombinations,
                                      ID3DXBuffer** boneCombinationTable, ID3DXMesh** out) override;

 private:
  ULONG refs_ = 1;
  DWORD vertexCount_;
  std::vector<Bone> bones_;
};

struct Influence {
  u32 bone;
  float weight;
};

// Faces of one attribute sharing a palette of bones.
struct Combination {
  DWORD attrib;
  u32 faceStart, faceCount;
  u32 bonesStart, boneCount;
};

// A vertex's four strongest influences, strongest first, the earlier kept
// on a tie, and how many it had in all.
struct Strongest {
  Influence top[4];
  u32 count = 0, seen = 0;
  void Add(Influence in) {
    ++seen;
    u32 at = 0;
    while (at < count && !(in.weight > top[at].weight)) ++at;
    if (at == 4) return;
    for (u32 j = std::min<u32>(count, 3); j > at; --j) top[j] = top[j - 1];
    top[at] = in;
    count = std::min<u32>(count + 1, 4);
  }
  const Influence* begin() const { return top; }
  const Influence* end() const { return top + count; }
  std::size_t size() const { return count; }
  const Influence& operator[](std::size_t i) const { return top[i]; }
};

HRESULT SkinInfoImpl::ConvertToIndexedBlendedMesh(ID3DXMesh* meshIn, DWORD options, DWORD paletteSize,
                                                  const DWORD*, DWORD* adjacencyOut, DWORD* faceRemap,
                                                  ID3DXBuffer** vertexRemap, DWORD* maxVertexInfluences,
                                                  DWORD* numBoneCombinations, ID3DXBuffer** boneCombinationTable,
                                                  ID3DXMesh** out) {
  auto* mesh = dynamic_cast<MeshImpl*>(meshIn);
  if (!mesh || !out || !boneCombinationTable || !numBoneCombinations || paletteSize == 0) return D3DERR_INVALIDCALL;
  *out = nullptr;
  *boneCombinationTable = nullptr;
  if (vertexRemap) *vertexRemap = nullptr;
  const u32 nv = mesh->GetNumVertices(), nf = mesh->GetNumFaces();
  if (nv != vertexCount_) return D3DERR_INVALIDCALL;
  // Scratch: per vertex its strongest influences, its copy and the
  // combination that copied it; per face its place, corners and what its
  // combination holds (a combination per face at most, twelve bones a face
  // at most); per bone its combination and its slot there. Steps: a pass
  // over the influences, a few over the corners and vertices.
  const std::size_t cornerCount = static_cast<std::size_t>(nf) * 3;
  std::uint64_t influences = 0;
  for (const Bone& b : bones_) influences += b.vertices.size();
  ScratchCharge scratch;
  if (!scratch.Take(nv, sizeof(Strongest) + 2 * sizeof(u32)) || !scratch.Take(bones_.size(), 2 * sizeof(u32)) ||
      !scratch.Take(nf, 4 * sizeof(u32) + sizeof(Combination) + 12 * sizeof(u32)) ||
      !ChargeWork(PassSteps(influences) + PassSteps(nv) + 4 * PassSteps(cornerCount)))
    return E_OUTOFMEMORY;

  // The strongest four influences of each vertex (one pass: no list of
  // them all, no sort).
  std::vector<Strongest> infl(nv);
  for (u32 b = 0; b < bones_.size(); ++b)
    for (std::size_t i = 0; i < bones_[b].vertices.size(); ++i)
      if (bones_[b].weights[i] != 0) infl[bones_[b].vertices[i]].Add({b, bones_[b].weights[i]});
  u32 maxInfl = 1;
  for (Strongest& list : infl) {
    if (list.seen > 4) {
      float sum = 0;
      for (const Influence& i : list) sum += i.weight;
      if (sum > 0)
        for (u32 i = 0; i < list.count; ++i) list.top[i].weight /= sum;
    }
    maxInfl = std::max<u32>(maxInfl, list.count);
  }

  // Faces in attribute order, gathered into combinations.
  std::vector<u32> order(nf);
  DWORD* attributes = nullptr;
  mesh->LockAttributeBuffer(0, &attributes);
  for (u32 f = 0; f < nf; ++f) order[f] = f;
  std::stable_sort(order.begin(), order.end(), [&](u32 a, u32 b) { return attributes[a] < attributes[b]; });
  // (a combination's bones lie in one shared list, its own from bonesStart:
  // only the last combination grows)
  std::vector<Combination> combos;
  std::vector<u32> comboBones;
  // (each bone marked with the last combination holding it, and its slot)
  std::vector<u32> boneCombo(bones_.size(), 0xFFFFFFFF), boneSlot(bones_.size());
  // (a blend index is a byte: a combination names 256 bones at most,
  // whatever room the caller's palette has)
  const u32 room = std::min<u32>(paletteSize, 256);
  for (u32 k = 0; k < nf; ++k) {
    u32 f = order[k];
    u32 need[12], needCount = 0;
    for (u32 c = 0; c < 3; ++c) {
      u32 v = mesh->Index(f * 3 + c);
      if (v >= nv) return D3DXERR_INVALIDMESH;
      for (const auto& i : infl[v])
        if (std::find(need, need + needCount, i.bone) == need + needCount) need[needCount++] = i.bone;
    }
    if (needCount > room) return D3DXERR_TOOMANYINFLUENCES;
    const u32 last = static_cast<u32>(combos.size()) - 1;
    bool fits = !combos.empty() && combos.back().attrib == attributes[f];
    if (fits) {
      u32 total = combos.back().boneCount;
      for (u32 n = 0; n < needCount; ++n) total += boneCombo[need[n]] != last;
      fits = total <= room;
    }
    if (!fits) combos.push_back({attributes[f], k, 0, static_cast<u32>(comboBones.size()), 0});
    Combination& cb = combos.back();
    const u32 ci = static_cast<u32>(combos.size()) - 1;
    for (u32 n = 0; n < needCount; ++n)
      if (boneCombo[need[n]] != ci) {
        boneCombo[need[n]] = ci, ++cb.boneCount;
        comboBones.push_back(need[n]);
      }
    ++cb.faceCount;
  }

  // Vertices copied per combination, in first-use order.
  std::vector<u32> newToOld;
  std::vector<u32> corners(static_cast<std::size_t>(nf) * 3);
  std::vector<std::pair<u32, u32>> vertexStartCount;
  std::vector<u32> vertexCombo;
  // (a vertex's copy is its combination's when that combination made it:
  // one table for all, not one a combination, which took combinations
  // times vertices)
  std::vector<u32> local(nv), madeBy(nv, 0xFFFFFFFF);
  for (u32 ci = 0; ci < combos.size(); ++ci) {
    u32 start = static_cast<u32>(newToOld.size());
    for (u32 k = combos[ci].faceStart; k < combos[ci].faceStart + combos[ci].faceCount; ++k)
      for (u32 c = 0; c < 3; ++c) {
        u32 v = mesh->Index(order[k] * 3 + c);
        if (madeBy[v] != ci) {
          madeBy[v] = ci;
          local[v] = static_cast<u32>(newToOld.size());
          newToOld.push_back(v);
          vertexCombo.push_back(ci);
        }
        corners[k * 3 + c] = local[v];
      }
    vertexStartCount.emplace_back(start, static_cast<u32>(newToOld.size()) - start);
  }

  const DWORD srcFvf = mesh->GetFVF();
  const DWORD betaFvf = static_cast<DWORD>(D3DFVF_XYZRHW + 2 * maxInfl);
  const DWORD fvf = (srcFvf & ~(D3DFVF_POSITION_MASK | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR)) | betaFvf |
                    D3DFVF_LASTBETA_UBYTE4;
  DWORD meshOptions = options & 0x00FFFFFF;
  if (newToOld.size() > 65536) meshOptions |= D3DXMESH_32BIT;
  // What is made and kept: the mesh, and the table of combinations.
  const std::size_t head = combos.size() * sizeof(D3DXBONECOMBINATION);
  if (LoadBudget* budget = LoadBudget::Current())
    if (!budget->ChargeArray(newToOld.size(), LayoutOf(fvf).size) || !budget->ChargeArray(cornerCount, sizeof(u32) + 4) ||
        !budget->ChargeArray(combos.size(), sizeof(D3DXBONECOMBINATION)) ||
        !budget->ChargeArray(std::uint64_t{combos.size()} * paletteSize, sizeof(DWORD)))
      return E_OUTOFMEMORY;
  // Steps of what is written: the copies, and each combination's palette.
  const std::uint64_t paletteEntries = std::uint64_t{combos.size()} * (std::uint64_t{paletteSize} + 8);
  if (!ChargeWork(PassSteps(newToOld.size()) + PassSteps(paletteEntries))) return E_OUTOFMEMORY;
  IDirect3DDevice9* device = nullptr;
  mesh->GetDevice(&device);
  MeshImpl* result = MeshImpl::Create(nf, static_cast<DWORD>(newToOld.size()), meshOptions, fvf, device);
  if (device) device->Release();
  if (!result) return E_OUTOFMEMORY;
  const FvfLayout& src = mesh->Layout();
  const FvfLayout& dst = result->Layout();
  u32 slotsOf = 0xFFFFFFFF;  // the combination whose slots boneSlot holds
  for (u32 v = 0; v < newToOld.size(); ++v) {
    std::uint8_t* d = result->Vertex(v);
    const std::uint8_t* s = mesh->Vertex(newToOld[v]);
    std::memcpy(d, s + src.position, 12);
    if (src.normal >= 0 && dst.normal >= 0) std::memcpy(d + dst.normal, s + src.normal, 12);
    if (src.diffuse >= 0 && dst.diffuse >= 0) std::memcpy(d + dst.diffuse, s + src.diffuse, 4);
    if (src.specular >= 0 && dst.specular >= 0) std::memcpy(d + dst.specular, s + src.specular, 4);
    for (u32 t = 0; t < std::min(src.texCount, dst.texCount); ++t)
      std::memcpy(d + dst.tex[t], s + src.tex[t], std::min(src.texSize[t], dst.texSize[t]));
    const auto& list = infl[newToOld[v]];
    if (vertexCombo[v] != slotsOf) {  // (copies lie in combination order)
      slotsOf = vertexCombo[v];
      const Combination& cb = combos[slotsOf];
      for (u32 s = 0; s < cb.boneCount; ++s) boneSlot[comboBones[cb.bonesStart + s]] = s;
    }
    std::uint8_t slots[4] = {0, 0, 0, 0};
    for (u32 i = 0; i < list.size(); ++i) {
      slots[i] = static_cast<std::uint8_t>(boneSlot[list[i].bone]);
      if (i + 1 < maxInfl) std::memcpy(d + 12 + i * 4, &list[i].weight, 4);
    }
    std::memcpy(d + 12 + (maxInfl - 1) * 4, slots, 4);
  }
  for (std::size_t i = 0; i < corners.size(); ++i) result->SetIndex(i, corners[i]);
  std::vector<D3DXATTRIBUTERANGE> table;
  for (u32 ci = 0; ci < combos.size(); ++ci) {
    for (u32 k = combos[ci].faceStart; k < combos[ci].faceStart + combos[ci].faceCount; ++k)
      result->Attributes()[k] = ci;
    table.push_back({ci, combos[ci].faceStart, combos[ci].faceCount, vertexStartCount[ci].first,
                     vertexStartCount[ci].second});
  }
  result->SetAttributeTable(table.data(), static_cast<DWORD>(table.size()));

  auto* buffer = new BufferImpl(head + combos.size() * paletteSize * sizeof(DWORD));
  auto* entries = static_cast<D3DXBONECOMBINATION*>(buffer->GetBufferPointer());
  auto* ids = reinterpret_cast<DWORD*>(static_cast<std::uint8_t*>(buffer->GetBufferPointer()) + head);
  for (u32 ci = 0; ci < combos.size(); ++ci) {
    D3DXBONECOMBINATION& e = entries[ci];
    e.AttribId = combos[ci].attrib;
    e.FaceStart = combos[ci].faceStart;
    e.FaceCount = combos[ci].faceCount;
    e.VertexStart = vertexStartCount[ci].first;
    e.VertexCount = vertexStartCount[ci].second;
    e.BoneId = ids + static_cast<std::size_t>(ci) * paletteSize;
    for (u32 s = 0; s < paletteSize; ++s)
      e.BoneId[s] = s < combos[ci].boneCount ? comboBones[combos[ci].bonesStart + s] : 0xFFFFFFFF;
  }
  if (faceRemap) std::copy(order.begin(), order.end(), faceRemap);
  if (adjacencyOut) {
    const HRESULT hr = result->GenerateAdjacency(0.0f, adjacencyOut);
    if (FAILED(hr)) {
      buffer->Release();
      result->Release();
      return hr;
    }
  }
  if (vertexRemap) {
    auto* b = new BufferImpl(newToOld.size() * 4);
    std::memcpy(b->GetBufferPointer(), newToOld.data(), newToOld.size() * 4);
    *vertexRemap = b;
  }
  if (maxVertexInfluences) *maxVertexInfluences = maxInfl;
  *numBoneCombinations = static_cast<DWORD>(combos.size());
  *boneCombinationTable = buffer;
  *out = result;
  return S_OK;
}

}  // namespace

ID3DXSkinInfo* CreateSkinInfo(DWORD vertices, DWORD bones) { return new SkinInfoImpl(vertices, bones); }

}  // namespace platform::d3dx

HRESULT WINAPI D3DXCreateSkinInfoFVF(DWORD numVertices, DWORD fvf, DWORD numBones, ID3DXSkinInfo** out) {
  if (!out || !platform::d3dx::LayoutOf(fvf).valid || numBones > 0xFFFF) return D3DERR_INVALIDCALL;
  *out = platform::d3dx::CreateSkinInfo(numVertices, numBones);
  return S_OK;
}
