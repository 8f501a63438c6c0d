// D3DX meshes in system memory: flexible vertex formats, cloning between
// formats and index widths, adjacency, attribute sorting (the vertex-cache
// optimisation keeps each attribute group's face order, which draws the
// same triangles), normals, bounds, and D3DXFrameDestroy.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <unordered_map>

#include "d3dx9/mesh_impl.h"

namespace platform::d3dx {

using u8 = std::uint8_t;
using u32 = std::uint32_t;

// Computes the byte offset of each element of an FVF vertex in D3D's fixed order: position with
// any blend weights, normal, point size, diffuse, specular, then texture coordinates. Absent
// elements keep the FvfLayout defaults, which other code tests with >= 0. An unknown position
// code, or more than eight texture sets, returns before size and valid are set.
FvfLayout LayoutOf(u32 fvf) {
  FvfLayout l;
  u32 off = 0;
  u32 pos = fvf & D3DFVF_POSITION_MASK;
  switch (pos) {
    // With no position, later elements start at offset 0 and position stays unset.
    case 0: break;
    case D3DFVF_XYZ: l.position = 0, off = 12; break;
    case D3DFVF_XYZRHW:
    case D3DFVF_XYZW: l.position = 0, off = 16; break;
    case D3DFVF_XYZB1:
    case D3DFVF_XYZB2:
    case D3DFVF_XYZB3:
    case D3DFVF_XYZB4:
    case D3DFVF_XYZB5:
      l.position = 0;
      // The XYZB codes step by two above XYZRHW, giving 1 beta for XYZB1 up to 5 for XYZB5; each
      // beta is one float after the 12-byte position.
      l.betas = (pos - D3DFVF_XYZRHW) / 2;
      off = 12 + 4 * l.betas;
      break;
    default: return l;
  }
  // With a LASTBETA flag, the final beta slot carries blend indices instead of a weight, and
  // CopyVertex moves it separately.
  l.lastBetaIndices = l.betas > 0 && (fvf & (D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR)) != 0;
  if (fvf & D3DFVF_NORMAL) l.normal = static_cast<int>(off), off += 12;
  // Point size takes 4 bytes, but its offset is not kept.
  if (fvf & D3DFVF_PSIZE) off += 4;
  if (fvf & D3DFVF_DIFFUSE) l.diffuse = static_cast<int>(off), off += 4;
  if (fvf & D3DFVF_SPECULAR) l.specular = static_cast<int>(off), off += 4;
  l.texCount = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  if (l.texCount > 8) return l;
  for (u32 i = 0; i < l.texCount; ++i) {
    static const u32 kFloats[4] = {2, 3, 4, 1};
    l.tex[i] = static_cast<int>(off);
    // Each texture set has two format bits, starting at bit 16: 0 means 2 floats, 1 means 3, 2
    // means 4 and 3 means 1. XYZ | NORMAL | TEX1 with format 0 gives 12 + 12 + 8 = 32 bytes.
    l.texSize[i] = kFloats[(fvf >> (16 + i * 2)) & 3] * 4;
    off += l.texSize[i];
  }
  l.size = off;
  // An FVF that names no element has size 0 and is invalid.
  l.valid = off > 0;
  return l;
}

MeshImpl* MeshImpl::Create(DWORD faces, DWORD vertices, DWORD options, DWORD fvf, IDirect3DDevice9* device) {
  FvfLayout layout = LayoutOf(fvf);
  if (!layout.valid || faces == 0 || vertices == 0) return nullptr;
  // 16-bit indices can name at most 65536 vertices.
  if (!(options & D3DXMESH_32BIT) && vertices > 65536) return nullptr;
  if (faces > (1u << 28) || vertices > (1u << 26)) return nullptr;
  auto* m = new MeshImpl();
  m->faces_ = faces, m->vertices_ = vertices, m->options_ = options, m->fvf_ = fvf, m->layout_ = layout;
  // Vertex and index storage start zeroed, and every face's attribute starts at 0.
  m->vertexData_.assign(static_cast<std::size_t>(vertices) * layout.size, 0);
  m->indexData_.assign(static_cast<std::size_t>(faces) * 3 * ((options & D3DXMESH_32BIT) ? 4 : 2), 0);
  m->attributes_.assign(faces, 0);
  m->device_ = device;
  // The device is held with AddRef and released in the destructor.
  if (device) device->AddRef();
  return m;
}

MeshImpl::~MeshImpl() {
  if (device_) device_->Release();
}

ULONG MeshImpl::Release() {
  ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

HRESULT MeshImpl::GetDevice(IDirect3DDevice9** device) {
  if (!device) return D3DERR_INVALIDCALL;
  *device = device_;
  if (device_) device_->AddRef();
  return device_ ? S_OK : D3DERR_INVALIDCALL;
}

// corner is face * 3 + edge; memcpy reads the 2 or 4 bytes regardless of alignment.
u32 MeshImpl::Index(std::size_t corner) const {
  if (Wide()) {
    u32 v;
    std::memcpy(&v, indexData_.data() + corner * 4, 4);
    return v;
  }
  std::uint16_t v;
  std::memcpy(&v, indexData_.data() + corner * 2, 2);
  return v;
}

void MeshImpl::SetIndex(std::size_t corner, u32 v) {
  if (Wide()) {
    std::memcpy(indexData_.data() + corner * 4, &v, 4);
  } else {
    // Narrow meshes keep only the low 16 bits, so v = 65536 is stored as 0.
    auto s = static_cast<std::uint16_t>(v);
    std::memcpy(indexData_.data() + corner * 2, &s, 2);
  }
}

// The flags are ignored. The pointer leads into the mesh's own storage, so writes change the mesh
// at once, and it stays valid until that storage is replaced, as OptimizeInplace does.
HRESULT MeshImpl::LockVertexBuffer(DWORD, LPVOID* data) {
  if (!data) return D3DERR_INVALIDCALL;
  *data = vertexData_.data();
  return S_OK;
}

HRESULT MeshImpl::LockIndexBuffer(DWORD, LPVOID* data) {
  if (!data) return D3DERR_INVALIDCALL;
  *data = indexData_.data();
  return S_OK;
}

HRESULT MeshImpl::LockAttributeBuffer(DWORD, DWORD** data) {
  if (!data) return D3DERR_INVALIDCALL;
  *data = attributes_.data();
  return S_OK;
}

HRESULT MeshImpl::GetAttributeTable(D3DXATTRIBUTERANGE* table, DWORD* size) {
  if (!size) return D3DERR_INVALIDCALL;
  // Callers pass a null table first to learn the count, then a buffer with room for *size entries.
  if (table) std::copy(table_.begin(), table_.end(), table);
  *size = static_cast<DWORD>(table_.size());
  return S_OK;
}

HRESULT MeshImpl::SetAttributeTable(const D3DXATTRIBUTERANGE* table, DWORD size) {
  if (size && !table) return D3DERR_INVALIDCALL;
  for (DWORD i = 0; i < size; ++i) {
    const auto& r = table[i];
    // Each range is checked as start <= total and count <= total - start, so the sum cannot wrap:
    // FaceStart = faces_ with FaceCount = 0 passes. Nothing is stored unless every range passes,
    // and AttribId is not checked.
    if (r.FaceStart > faces_ || r.FaceCount > faces_ - r.FaceStart || r.VertexStart > vertices_ ||
        r.VertexCount > vertices_ - r.VertexStart)
      return D3DERR_INVALIDCALL;
  }
  table_.assign(table, table + size);
  return S_OK;
}

namespace {

// Copies only the elements both layouts have; anything else in dst keeps its prior bytes, which
// are zero for a fresh clone.
void CopyVertex(const FvfLayout& s, const u8* src, const FvfLayout& d, u8* dst) {
  if (s.position >= 0 && d.position >= 0) std::memcpy(dst + d.position, src + s.position, 12);
  u32 weights = std::min(s.WeightCount(), d.WeightCount());
  // In both layouts the weights sit right after the 12-byte position.
  if (weights) std::memcpy(dst + 12, src + 12, weights * 4);
  if (s.lastBetaIndices && d.lastBetaIndices) std::memcpy(dst + 12 + (d.betas - 1) * 4, src + 12 + (s.betas - 1) * 4, 4);
  if (s.normal >= 0 && d.normal >= 0) std::memcpy(dst + d.normal, src + s.normal, 12);
  if (s.diffuse >= 0 && d.diffuse >= 0) std::memcpy(dst + d.diffuse, src + s.diffuse, 4);
  if (s.specular >= 0 && d.specular >= 0) std::memcpy(dst + d.specular, src + s.specular, 4);
  // Each texture set copies the smaller size, so going from 3 floats to 2 keeps the first two.
  for (u32 i = 0; i < std::min(s.texCount, d.texCount); ++i)
    std::memcpy(dst + d.tex[i], src + s.tex[i], std::min(s.texSize[i], d.texSize[i]));
}

D3DXVECTOR3 PositionOf(MeshImpl& m, u32 v) {
  D3DXVECTOR3 p;
  // Reads 12 bytes at the position offset; the caller must know a position exists.
  std::memcpy(&p.x, m.Vertex(v) + m.Layout().position, 12);
  return p;
}

}  // namespace

HRESULT MeshImpl::CloneMeshFVF(DWORD options, DWORD fvf, IDirect3DDevice9* device, ID3DXMesh** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  // (a pass over the vertices and one over the corners)
  if (!ChargeWork(PassSteps(vertices_) + PassSteps(std::uint64_t{faces_} * 3))) return E_OUTOFMEMORY;
  // The clone takes the new options, so its index width may differ, and with no device given it
  // shares this mesh's. A 16-bit clone of a mesh with more than 65536 vertices fails here.
  MeshImpl* c = Create(faces_, vertices_, options, fvf, device ? device : device_);
  if (!c) return D3DERR_INVALIDCALL;
  for (u32 v = 0; v < vertices_; ++v) CopyVertex(layout_, Vertex(v), c->layout_, c->Vertex(v));
  // Going through Index and SetIndex converts between 16- and 32-bit indices.
  for (std::size_t i = 0; i < static_cast<std::size_t>(faces_) * 3; ++i) c->SetIndex(i, Index(i));
  c->attributes_ = attributes_;
  c->table_ = table_;
  *out = c;
  return S_OK;
}

// Fills three entries per face: adjacency[f*3 + e] is the face across the edge from corner e to
// corner (e+1)%3, or 0xFFFFFFFF. Vertices within epsilon count as one point, so faces with
// separate copies of a vertex still join.
HRESULT MeshImpl::GenerateAdjacency(FLOAT epsilon, DWORD* adjacency) {
  if (!adjacency || epsilon < 0) return D3DERR_INVALIDCALL;
  if (layout_.position < 0) return D3DERR_INVALIDCALL;
  // Scratch: per vertex its place, representative, order and two counts;
  // per corner its representative and two orderings of the edges. Steps:
  // the representatives' sort, and a handful of passes over the corners.
  const std::size_t cornerCount = static_cast<std::size_t>(faces_) * 3;
  ScratchCharge scratch;
  // log2v is ceil(log2(vertices_)) but at least 1; 1000 vertices give 10. It only sizes the work
  // charged for the sort.
  std::uint64_t log2v = 1;
  while ((std::uint64_t{1} << log2v) < vertices_) ++log2v;
  if (!scratch.Take(vertices_, sizeof(D3DXVECTOR3) + 5 * sizeof(u32) + 8) || !scratch.Take(cornerCount, 3 * sizeof(u32)) ||
      !ChargeWork(PassSteps(std::uint64_t{vertices_} * log2v) + 6 * PassSteps(cornerCount)))
    return E_OUTOFMEMORY;
  // Point representatives: the first vertex at (nearly) the same place.
  std::vector<u32> rep(vertices_);
  std::iota(rep.begin(), rep.end(), 0u);
  {
    std::vector<u32> order(vertices_);
    std::iota(order.begin(), order.end(), 0u);
    std::vector<D3DXVECTOR3> pos(vertices_);
    for (u32 v = 0; v < vertices_; ++v) pos[v] = PositionOf(*this, v);
    if (epsilon == 0) {
      // Exact places: equal positions sort next to each other.
      std::stable_sort(order.begin(), order.end(), [&](u32 a, u32 b) {
        if (pos[a].x != pos[b].x) return pos[a].x < pos[b].x;
        if (pos[a].y != pos[b].y) return pos[a].y < pos[b].y;
        return pos[a].z < pos[b].z;
      });
      // The stable sort keeps lower numbers first among equal positions, so each group of equal
      // positions takes its lowest-numbered vertex as representative; vertices 7 and 3 at one
      // place both map to 3.
      for (std::size_t i = 1; i < order.size(); ++i)
        if (pos[order[i]] == pos[order[i - 1]]) rep[order[i]] = rep[order[i - 1]];
    } else {
      // In x order, each vertex that is still its own representative claims later vertices within
      // epsilon of it on every axis. Claims do not chain: with epsilon 1, points at x = 0, 0.8 and
      // 1.6 give two representatives.
      std::stable_sort(order.begin(), order.end(), [&](u32 a, u32 b) { return pos[a].x < pos[b].x; });
      for (std::size_t i = 0; i < order.size(); ++i) {
        u32 a = order[i];
        if (rep[a] != a) continue;
        for (std::size_t j = i + 1; j < order.size() && pos[order[j]].x - pos[a].x <= epsilon; ++j) {
          u32 b = order[j];
          if (rep[b] == b && std::fabs(pos[b].y - pos[a].y) <= epsilon && std::fabs(pos[b].z - pos[a].z) <= epsilon)
            rep[b] = a;
        }
      }
    }
  }
  // A corner naming no vertex of the mesh stands for itself (its index, past
  // every vertex's representative).
  std::vector<u32> corner(cornerCount);
  bool inRange = true;
  for (std::size_t i = 0; i < cornerCount; ++i) {
    u32 v = Index(i);
    inRange = inRange && v < vertices_;
    // An index at or past vertices_ keeps its own value, which can never equal a representative.
    corner[i] = v < vertices_ ? rep[v] : v;
  }
  // The representatives are no longer needed once the corners hold them, so their memory is freed
  // here.
  rep = {};
  // Every edge under its two representatives in order, with its direction;
  // a face's neighbour across an edge is the first other face holding the
  // same edge the other way round. The edges' slots (face * 3 + edge) in
  // (lower, higher, slot) order: counted by the higher end, then (stably)
  // by the lower, in time linear in the corners and vertices. (Corners
  // outside the mesh, which only a damaged mesh has, are sorted instead.)
  auto ends = [&](std::size_t slot) {
    // The edge runs to the next corner of the same face: slot 5 (face 1, corner 2) pairs with slot
    // 3.
    const u32 a = corner[slot], b = corner[slot - slot % 3 + (slot % 3 + 1) % 3];
    return std::pair<u32, u32>{std::min(a, b), std::max(a, b)};
  };
  std::vector<u32> bySlot(cornerCount);
  if (inRange) {
    std::vector<u32> byHigh(cornerCount), start(static_cast<std::size_t>(vertices_) + 1);
    // start[v+1] counts the edges whose higher end is v; the prefix sums then turn the counts into
    // each value's first position.
    for (std::size_t s = 0; s < cornerCount; ++s) ++start[ends(s).second + 1];
    for (std::size_t v = 1; v < start.size(); ++v) start[v] += start[v - 1];
    for (std::size_t s = 0; s < cornerCount; ++s) byHigh[start[ends(s).second]++] = static_cast<u32>(s);
    std::fill(start.begin(), start.end(), 0u);
    for (std::size_t s = 0; s < cornerCount; ++s) ++start[ends(s).first + 1];
    for (std::size_t v = 1; v < start.size(); ++v) start[v] += start[v - 1];
    // A second, stable pass by the lower end gives (lower, higher, slot) order.
    for (u32 s : byHigh) bySlot[start[ends(s).first]++] = s;
  } else {
    std::iota(bySlot.begin(), bySlot.end(), 0u);
    // The slot tie-break gives the same order as the counting path.
    std::sort(bySlot.begin(), bySlot.end(), [&](u32 x, u32 y) {
      const auto ex = ends(x), ey = ends(y);
      return ex != ey ? ex < ey : x < y;
    });
  }
  // Within a run of one edge, a face holds at most one edge of each
  // direction (a run of one vertex twice has no neighbours), so an edge's
  // neighbour is the first of the other direction, or the second when the
  // first is its own face's: one pass over the run finds both.
  auto forward = [&](u32 slot) { return corner[slot] < corner[slot - slot % 3 + (slot % 3 + 1) % 3]; };
  for (std::size_t i = 0; i < cornerCount;) {
    const auto key = ends(bySlot[i]);
    std::size_t j = i;
    // These hold the first two distinct faces seen in each direction; 0xFFFFFFFF means none.
    u32 first[2] = {0xFFFFFFFF, 0xFFFFFFFF}, second[2] = {0xFFFFFFFF, 0xFFFFFFFF};  // faces, by direction
    for (; j < cornerCount && ends(bySlot[j]) == key; ++j) {
      const u32 slot = bySlot[j], way = forward(slot) ? 1 : 0;
      if (first[way] == 0xFFFFFFFF)
        first[way] = slot / 3;
      else if (second[way] == 0xFFFFFFFF && slot / 3 != first[way])
        second[way] = slot / 3;
    }
    const bool degenerate = key.first == key.second;
    for (std::size_t x = i; x < j; ++x) {
      const u32 slot = bySlot[x], other = forward(slot) ? 0 : 1;
      // Face 4 with A to B and face 9 with B to A become each other's neighbours. A face 12 with A
      // to B also gets face 9, while face 9 keeps face 4.
      DWORD found = first[other] != slot / 3 ? first[other] : second[other];
      // When both ends are the same point, the edge has no neighbour.
      adjacency[slot] = degenerate ? 0xFFFFFFFF : found;
    }
    i = j;
  }
  return S_OK;
}

HRESULT MeshImpl::OptimizeInplace(DWORD flags, const DWORD* adjacencyIn, DWORD* adjacencyOut, DWORD* faceRemap,
                                  ID3DXBuffer** vertexRemap) {
  if (vertexRemap) *vertexRemap = nullptr;
  // Any of the three flags only groups faces by attribute, keeping each group's face order. With
  // none of them, the mesh keeps its order but the outputs are still filled.
  const bool sort = (flags & (D3DXMESHOPT_ATTRSORT | D3DXMESHOPT_VERTEXCACHE | D3DXMESHOPT_STRIPREORDER)) != 0;
  // Scratch: per face its place, corners, attribute and (when asked) the
  // adjacency remapped; per vertex its new number and group; the new
  // vertices (each corner may be one, when groups split them). Steps: a
  // few passes over the corners and vertices.
  const std::size_t cornerCount = static_cast<std::size_t>(faces_) * 3;
  ScratchCharge scratch;
  if (!scratch.Take(faces_, 7 * sizeof(u32) + (adjacencyOut && adjacencyIn ? 3 * sizeof(DWORD) : 0)) ||
      !scratch.Take(vertices_, 2 * sizeof(u32)) ||
      !scratch.Take(sort ? cornerCount : vertices_, sizeof(u32) + layout_.size) ||
      !ChargeWork(3 * PassSteps(cornerCount) + PassSteps(vertices_)))
    return E_OUTOFMEMORY;
  // (a corner naming no vertex of the mesh has no place in the new order)
  for (std::size_t i = 0; i < cornerCount; ++i)
    if (Index(i) >= vertices_) return D3DXERR_INVALIDMESH;
  std::vector<u32> faceOrder(faces_);
  std::iota(faceOrder.begin(), faceOrder.end(), 0u);
  // Attributes that are already in order leave faceOrder as the identity.
  if (sort && !std::is_sorted(attributes_.begin(), attributes_.end())) {
    // Faces in attribute order, each attribute's in their order: counted
    // when the attributes are small numbers (a material's, a bone
    // combination's), else sorted.
    const DWORD most = *std::max_element(attributes_.begin(), attributes_.end());
    // Counting keeps start at no more than faces_ + 2 entries. For attributes 2, 0, 2, 1 the order
    // is faces 1, 3, 0, 2.
    if (most <= faces_) {
      std::vector<u32> start(static_cast<std::size_t>(most) + 2, 0);
      for (DWORD a : attributes_) ++start[a + 1];
      for (std::size_t a = 1; a < start.size(); ++a) start[a] += start[a - 1];
      for (u32 f = 0; f < faces_; ++f) faceOrder[start[attributes_[f]]++] = f;
    } else {
      // A stable sort gives the same order as counting.
      std::stable_sort(faceOrder.begin(), faceOrder.end(),
                       [&](u32 a, u32 b) { return attributes_[a] < attributes_[b]; });
    }
  }
  // Vertices in first-use order within each attribute group; a vertex that
  // an earlier group already uses is copied so the groups' ranges stay apart.
  std::vector<u32> newToOld;
  std::vector<u32> corners(static_cast<std::size_t>(faces_) * 3);
  std::vector<D3DXATTRIBUTERANGE> table;
  std::vector<u32> mapped(vertices_, 0xFFFFFFFF);
  std::vector<u32> groupOf(vertices_, 0xFFFFFFFF);
  const bool split = !(flags & D3DXMESHOPT_DONOTSPLIT);
  for (u32 nf = 0; nf < faces_;) {
    DWORD attr = attributes_[faceOrder[nf]];
    // Each run of equal attributes becomes one table entry, and FaceStart is its first new face.
    D3DXATTRIBUTERANGE r{attr, nf, 0, static_cast<DWORD>(newToOld.size()), 0};
    u32 group = static_cast<u32>(table.size());
    u32 low = 0xFFFFFFFF, high = 0;
    for (; nf < faces_ && attributes_[faceOrder[nf]] == attr; ++nf) {
      u32 of = faceOrder[nf];
      for (u32 e = 0; e < 3; ++e) {
        u32 ov = Index(of * 3 + e);
        // With splitting, a vertex last numbered for another group gets a fresh copy. Under
        // DONOTSPLIT it keeps its first number, so the groups' ranges may overlap. Vertices that
        // no face uses get no number and are dropped.
        if (mapped[ov] == 0xFFFFFFFF || (split && groupOf[ov] != group)) {
          mapped[ov] = static_cast<u32>(newToOld.size());
          groupOf[ov] = group;
          newToOld.push_back(ov);
        }
        corners[nf * 3 + e] = mapped[ov];
        low = std::min(low, mapped[ov]);
        high = std::max(high, mapped[ov]);
      }
      ++r.FaceCount;
    }
    // The range spans from the lowest to the highest number the group uses; under DONOTSPLIT, a
    // group using 2, 5 and 6 records start 2 and count 5.
    r.VertexStart = low;
    r.VertexCount = high - low + 1;
    table.push_back(r);
  }
  // The loop's numbering and table are discarded, and the identity numbering keeps unused vertices
  // too.
  if (!sort) {  // nothing asked to move: keep the mesh as it is
    newToOld.resize(vertices_);
    std::iota(newToOld.begin(), newToOld.end(), 0u);
    for (std::size_t i = 0; i < corners.size(); ++i) corners[i] = Index(i);
  }
  // Splitting can push a 16-bit mesh past 65536 vertices, and that fails before anything changes.
  if (!Wide() && newToOld.size() > 65536) return D3DXERR_INVALIDMESH;
  if (newToOld.empty()) return D3DXERR_INVALIDMESH;
  std::vector<u8> data(newToOld.size() * layout_.size);
  for (std::size_t v = 0; v < newToOld.size(); ++v)
    std::memcpy(data.data() + v * layout_.size, Vertex(newToOld[v]), layout_.size);
  std::vector<DWORD> attributes(faces_);
  for (u32 nf = 0; nf < faces_; ++nf) attributes[nf] = attributes_[faceOrder[nf]];
  std::vector<u32> oldToNewFace(faces_);
  for (u32 nf = 0; nf < faces_; ++nf) oldToNewFace[faceOrder[nf]] = nf;

  // The mesh is rewritten from here on; its index width stays the same.
  vertexData_ = std::move(data);
  vertices_ = static_cast<DWORD>(newToOld.size());
  for (std::size_t i = 0; i < corners.size(); ++i) SetIndex(i, corners[i]);
  attributes_ = std::move(attributes);
  // The attribute table is replaced only when sorting.
  if (sort) table_ = std::move(table);
  // faceRemap[new face] holds the old face number.
  if (faceRemap)
    for (u32 nf = 0; nf < faces_; ++nf) faceRemap[nf] = faceOrder[nf];
  if (adjacencyOut) {
    if (adjacencyIn) {
      std::vector<DWORD> adj(static_cast<std::size_t>(faces_) * 3);
      for (u32 nf = 0; nf < faces_; ++nf)
        for (u32 e = 0; e < 3; ++e) {
          DWORD o = adjacencyIn[faceOrder[nf] * 3 + e];
          // Input neighbours are old face numbers; any value out of range, 0xFFFFFFFF included,
          // becomes 0xFFFFFFFF.
          adj[nf * 3 + e] = o < faces_ ? oldToNewFace[o] : 0xFFFFFFFF;
        }
      std::copy(adj.begin(), adj.end(), adjacencyOut);
    } else {
      // Without input adjacency, it is recomputed from the new geometry with exact positions only.
      const HRESULT hr = GenerateAdjacency(0.0f, adjacencyOut);
      if (FAILED(hr)) return hr;
    }
  }
  if (vertexRemap) {
    // The buffer holds one 4-byte old vertex number per new vertex, so a split vertex appears more
    // than once.
    auto* b = new BufferImpl(newToOld.size() * 4);
    std::memcpy(b->GetBufferPointer(), newToOld.data(), newToOld.size() * 4);
    *vertexRemap = b;
  }
  return S_OK;
}

}  // namespace platform::d3dx

using platform::d3dx::MeshImpl;

HRESULT WINAPI D3DXCreateMeshFVF(DWORD numFaces, DWORD numVertices, DWORD options, DWORD fvf,
                                 IDirect3DDevice9* device, ID3DXMesh** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = MeshImpl::Create(numFaces, numVertices, options, fvf, device);
  // On failure *out is null.
  return *out ? S_OK : D3DERR_INVALIDCALL;
}

UINT WINAPI D3DXGetFVFVertexSize(DWORD fvf) { return platform::d3dx::LayoutOf(fvf).size; }

HRESULT WINAPI D3DXComputeNormals(ID3DXMesh* mesh, const DWORD*) {
  // Only meshes made here are accepted, and the adjacency argument is ignored. Each vertex gets
  // the sum of the unit normals of the faces that use it, weighted by the angle at that corner,
  // then normalized.
  auto* m = dynamic_cast<MeshImpl*>(mesh);
  if (!m || m->Layout().normal < 0 || m->Layout().position < 0) return D3DERR_INVALIDCALL;
  const int no = m->Layout().normal;
  std::vector<D3DXVECTOR3> sum(m->GetNumVertices());
  for (DWORD f = 0; f < m->GetNumFaces(); ++f) {
    std::uint32_t idx[3];
    D3DXVECTOR3 p[3];
    for (int c = 0; c < 3; ++c) {
      idx[c] = m->Index(f * 3 + c);
      // An out-of-range index returns before any normal has been written.
      if (idx[c] >= m->GetNumVertices()) return D3DXERR_INVALIDMESH;
      // The position is read at the start of the vertex, where LayoutOf always places it.
      std::memcpy(&p[c].x, m->Vertex(idx[c]), 12);
    }
    D3DXVECTOR3 e1 = p[1] - p[0], e2 = p[2] - p[0], n;
    D3DXVec3Cross(&n, &e1, &e2);
    float len = D3DXVec3Length(&n);
    if (!(len > 0)) continue;  // a degenerate face adds nothing
    n = n / len;
    for (int c = 0; c < 3; ++c) {
      D3DXVECTOR3 a = p[(c + 1) % 3] - p[c], b = p[(c + 2) % 3] - p[c];
      float la = D3DXVec3Length(&a), lb = D3DXVec3Length(&b);
      if (!(la > 0 && lb > 0)) continue;
      // The clamp keeps acos defined when rounding pushes the cosine past +-1. A right-angled
      // corner adds its face normal times pi/2, and a 45-degree corner adds it times pi/4.
      float cosine = std::clamp(D3DXVec3Dot(&a, &b) / (la * lb), -1.0f, 1.0f);
      sum[idx[c]] += n * std::acos(cosine);
    }
  }
  for (DWORD v = 0; v < m->GetNumVertices(); ++v) {
    D3DXVECTOR3 n = sum[v];
    float len = D3DXVec3Length(&n);
    // A vertex on no non-degenerate face gets (0,0,0).
    if (len > 0) n = n / len;
    std::memcpy(m->Vertex(v) + no, &n.x, 12);
  }
  return S_OK;
}

HRESULT WINAPI D3DXComputeBoundingBox(const D3DXVECTOR3* first, DWORD count, DWORD stride, D3DXVECTOR3* min,
                                      D3DXVECTOR3* max) {
  // Only the first 12 bytes of each element are read, stride bytes apart, so positions can come
  // straight from interleaved vertices.
  if (!first || !min || !max || count == 0 || stride < 12) return D3DERR_INVALIDCALL;
  const auto* p = reinterpret_cast<const std::uint8_t*>(first);
  D3DXVECTOR3 lo, hi;
  std::memcpy(&lo.x, p, 12);
  hi = lo;
  for (DWORD i = 1; i < count; ++i) {
    D3DXVECTOR3 v;
    std::memcpy(&v.x, p + static_cast<std::size_t>(i) * stride, 12);
    lo = D3DXVECTOR3(std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z));
    hi = D3DXVECTOR3(std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z));
  }
  *min = lo, *max = hi;
  return S_OK;
}

HRESULT WINAPI D3DXComputeBoundingSphere(const D3DXVECTOR3* first, DWORD count, DWORD stride,
                                         D3DXVECTOR3* center, FLOAT* radius) {
  if (!first || !center || !radius || count == 0 || stride < 12) return D3DERR_INVALIDCALL;
  const auto* p = reinterpret_cast<const std::uint8_t*>(first);
  double sx = 0, sy = 0, sz = 0;
  for (DWORD i = 0; i < count; ++i) {
    D3DXVECTOR3 v;
    std::memcpy(&v.x, p + static_cast<std::size_t>(i) * stride, 12);
    sx += v.x, sy += v.y, sz += v.z;
  }
  // The centre is the mean of the points, summed in double, so the sphere holds every point but
  // may not be the smallest. For (0,0,0), (0,0,0) and (2,0,0), the centre is (2/3,0,0) and the
  // radius is 4/3.
  D3DXVECTOR3 c(static_cast<float>(sx / count), static_cast<float>(sy / count), static_cast<float>(sz / count));
  float r = 0;
  for (DWORD i = 0; i < count; ++i) {
    D3DXVECTOR3 v;
    std::memcpy(&v.x, p + static_cast<std::size_t>(i) * stride, 12);
    D3DXVECTOR3 d = v - c;
    r = std::max(r, D3DXVec3Length(&d));
  }
  *center = c, *radius = r;
  return S_OK;
}

namespace {
// Siblings are walked in the loop and children by recursion, which goes as deep as the tree. Each
// next pointer is saved before its owner is destroyed, and a frame's children, then its mesh
// containers, go before the frame itself.
void DestroyFrameTree(D3DXFRAME* frame, ID3DXAllocateHierarchy* allocator) {
  while (frame) {
    D3DXFRAME* sibling = frame->pFrameSibling;
    if (frame->pFrameFirstChild) DestroyFrameTree(frame->pFrameFirstChild, allocator);
    D3DXMESHCONTAINER* container = frame->pMeshContainer;
    while (container) {
      D3DXMESHCONTAINER* next = container->pNextMeshContainer;
      allocator->DestroyMeshContainer(container);
      container = next;
    }
    allocator->DestroyFrame(frame);
    frame = sibling;
  }
}
}  // namespace

HRESULT WINAPI D3DXFrameDestroy(D3DXFRAME* root, ID3DXAllocateHierarchy* allocator) {
  // A null root or allocator is rejected before anything is destroyed.
  if (!root || !allocator) return D3DERR_INVALIDCALL;
  DestroyFrameTree(root, allocator);
  return S_OK;
}
