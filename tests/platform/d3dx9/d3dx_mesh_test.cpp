// D3DX meshes: attribute sorting keeps the triangles, adjacency, normals,
// bounds, cloning between formats and index widths, and the skin's
// indexed-blending conversion against a C++ reference of the skinned
// positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <unordered_map>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/d3dx9/mesh_impl.h"
#include "platform/d3dx9mesh.h"
#include "platform/load_budget.h"
#include "x_writer.h"

namespace {

struct Released {
  void operator()(IUnknown* p) const {
    if (p) p->Release();
  }
};
template <typename T>
using Ptr = std::unique_ptr<T, Released>;

struct Loaded {
  Ptr<ID3DXFileEnumObject> e;
  Ptr<ID3DXMesh> mesh;
  Ptr<ID3DXSkinInfo> skin;
  Ptr<ID3DXBuffer> adjacency;
};

// The first Mesh found under the first top-level object.
Loaded Load(const std::string& bytes) {
  Loaded l;
  ID3DXFile* file = nullptr;
  D3DXFileCreate(&file);
  Ptr<ID3DXFile> hold(file);
  D3DXF_FILELOADMEMORY memory{bytes.data(), bytes.size()};
  ID3DXFileEnumObject* e = nullptr;
  EXPECT_EQ(file->CreateEnumObject(&memory, D3DXF_FILELOAD_FROMMEMORY, &e), S_OK);
  l.e.reset(e);
  if (!e) return l;
  ID3DXFileData* top = nullptr;
  e->GetChild(0, &top);
  Ptr<ID3DXFileData> t(top);
  SIZE_T n = 0;
  top->GetChildren(&n);
  for (SIZE_T i = 0; i < n; ++i) {
    ID3DXFileData* c = nullptr;
    top->GetChild(i, &c);
    Ptr<ID3DXFileData> ch(c);
    GUID g{};
    c->GetType(&g);
    if (!(g == TID_D3DRMMesh)) continue;
    ID3DXMesh* mesh = nullptr;
    ID3DXSkinInfo* skin = nullptr;
    ID3DXBuffer* adj = nullptr;
    EXPECT_EQ(D3DXLoadSkinMeshFromXof(c, D3DXMESH_SYSTEMMEM, nullptr, &adj, nullptr, nullptr, nullptr, &skin, &mesh),
              S_OK);
    l.mesh.reset(mesh), l.skin.reset(skin), l.adjacency.reset(adj);
    break;
  }
  return l;
}

using Tri = std::array<float, 9>;

// Each triangle's corner positions with its attribute, as a sorted list.
std::multiset<std::pair<DWORD, Tri>> Triangles(ID3DXMesh* m) {
  std::multiset<std::pair<DWORD, Tri>> out;
  void* v = nullptr;
  void* ix = nullptr;
  DWORD* attributes = nullptr;
  m->LockVertexBuffer(0, &v);
  m->LockIndexBuffer(0, &ix);
  m->LockAttributeBuffer(0, &attributes);
  DWORD stride = m->GetNumBytesPerVertex();
  bool wide = m->GetOptions() & D3DXMESH_32BIT;
  for (DWORD f = 0; f < m->GetNumFaces(); ++f) {
    Tri t;
    for (int c = 0; c < 3; ++c) {
      DWORD i = wide ? static_cast<DWORD*>(ix)[f * 3 + c] : static_cast<WORD*>(ix)[f * 3 + c];
      std::memcpy(&t[c * 3], static_cast<char*>(v) + i * stride, 12);
    }
    out.emplace(attributes[f], t);
  }
  return out;
}

TEST(D3DXMesh, AttributeSortDrawsTheSameTrianglesInDisjointRanges) {
  auto l = Load(xmodel::WriteText(xmodel::TexturedCube()));
  ID3DXMesh* m = l.mesh.get();
  ASSERT_NE(m, nullptr);
  // Interleave the attributes so the sort has work to do.
  DWORD* attributes = nullptr;
  m->LockAttributeBuffer(0, &attributes);
  for (DWORD f = 0; f < 12; ++f) attributes[f] = (f % 3 == 0) ? 2 : f % 2;
  m->UnlockAttributeBuffer();
  auto before = Triangles(m);
  std::vector<DWORD> adj(36), adjOut(36), faceRemap(12);
  ASSERT_EQ(m->GenerateAdjacency(0.0f, adj.data()), S_OK);
  ID3DXBuffer* remap = nullptr;
  ASSERT_EQ(m->OptimizeInplace(D3DXMESHOPT_ATTRSORT, adj.data(), adjOut.data(), faceRemap.data(), &remap), S_OK);
  Ptr<ID3DXBuffer> hold(remap);
  ASSERT_EQ(m->OptimizeInplace(D3DXMESHOPT_VERTEXCACHE, adjOut.data(), adj.data(), nullptr, nullptr), S_OK);
  EXPECT_EQ(Triangles(m), before);
  DWORD n = 0;
  ASSERT_EQ(m->GetAttributeTable(nullptr, &n), S_OK);
  ASSERT_EQ(n, 3u);
  std::vector<D3DXATTRIBUTERANGE> table(n);
  m->GetAttributeTable(table.data(), &n);
  m->LockAttributeBuffer(0, &attributes);
  void* ix = nullptr;
  m->LockIndexBuffer(0, &ix);
  DWORD faceEnd = 0, vertexEnd = 0;
  for (DWORD r = 0; r < n; ++r) {
    EXPECT_EQ(table[r].AttribId, r);
    EXPECT_EQ(table[r].FaceStart, faceEnd);
    EXPECT_GE(table[r].VertexStart, vertexEnd);  // ranges apart
    for (DWORD f = table[r].FaceStart; f < table[r].FaceStart + table[r].FaceCount; ++f) {
      EXPECT_EQ(attributes[f], r);
      for (int c = 0; c < 3; ++c) {
        WORD i = static_cast<WORD*>(ix)[f * 3 + c];
        EXPECT_GE(i, table[r].VertexStart);
        EXPECT_LT(i, table[r].VertexStart + table[r].VertexCount);
      }
    }
    faceEnd += table[r].FaceCount;
    vertexEnd = table[r].VertexStart + table[r].VertexCount;
  }
  EXPECT_EQ(faceEnd, 12u);
  EXPECT_EQ(remap->GetBufferSize(), m->GetNumVertices() * 4);
  // The adjacency followed the faces: the remapped list matches a fresh one.
  std::vector<DWORD> fresh(36);
  m->GenerateAdjacency(0.0f, fresh.data());
  EXPECT_EQ(adj, fresh);
}

// Four faces on one edge (one of them through a second vertex at the same
// place): each face's neighbour across it is the first face, in face
// order, that runs along it the other way.
TEST(D3DXMesh, AnEdgeOfManyFacesMeetsTheFirstFaceRunningTheOtherWay) {
  ID3DXMesh* raw = nullptr;
  ASSERT_EQ(D3DXCreateMeshFVF(4, 7, D3DXMESH_SYSTEMMEM, D3DFVF_XYZ, nullptr, &raw), S_OK);
  Ptr<ID3DXMesh> m(raw);
  float* v = nullptr;
  m->LockVertexBuffer(0, reinterpret_cast<void**>(&v));
  const float pos[7][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}, {0, 0, 0}};
  std::memcpy(v, pos, sizeof pos);
  WORD* ix = nullptr;
  m->LockIndexBuffer(0, reinterpret_cast<void**>(&ix));
  const WORD idx[12] = {0, 1, 2, 1, 0, 3, 0, 1, 4, 1, 6, 5};
  std::memcpy(ix, idx, sizeof idx);
  std::vector<DWORD> adj(12);
  ASSERT_EQ(m->GenerateAdjacency(0.0f, adj.data()), S_OK);
  const DWORD none = 0xFFFFFFFF;
  EXPECT_EQ(adj, (std::vector<DWORD>{1, none, none, 0, none, none, 1, none, none, 0, none, none}));
}

// A mesh of the given places and 32-bit corners, attributes as given.
Ptr<ID3DXMesh> MeshOf(const std::vector<std::array<float, 3>>& places, const std::vector<DWORD>& corners,
                      const std::vector<DWORD>& attributes = {}) {
  ID3DXMesh* raw = nullptr;
  EXPECT_EQ(D3DXCreateMeshFVF(static_cast<DWORD>(corners.size() / 3), static_cast<DWORD>(places.size()),
                              D3DXMESH_SYSTEMMEM | D3DXMESH_32BIT, D3DFVF_XYZ, nullptr, &raw),
            S_OK);
  Ptr<ID3DXMesh> m(raw);
  void* p = nullptr;
  m->LockVertexBuffer(0, &p);
  std::memcpy(p, places.data(), places.size() * 12);
  m->LockIndexBuffer(0, &p);
  std::memcpy(p, corners.data(), corners.size() * 4);
  DWORD* a = nullptr;
  m->LockAttributeBuffer(0, &a);
  std::copy(attributes.begin(), attributes.end(), a);
  return m;
}

// Adjacency on random meshes over a few places (several vertices at one
// place, faces with a place twice, thousands of faces on one edge) against
// a plain search: across each edge, the first other face, in face order,
// holding an edge between the same two places the other way round; none
// across an edge from a place to itself.
TEST(D3DXMesh, AdjacencyIsTheFirstFaceRunningEachEdgeTheOtherWay) {
  std::mt19937 rng(7);
  for (const auto& [places, vertices, faces] :
       {std::array<int, 3>{3, 3, 2000}, {4, 9, 300}, {6, 12, 500}, {20, 40, 400}, {200, 300, 150}}) {
    SCOPED_TRACE(testing::Message() << places << " places, " << vertices << " vertices, " << faces << " faces");
    std::vector<std::array<float, 3>> at(vertices);
    for (auto& p : at) {
      const int k = static_cast<int>(rng() % places);
      p = {static_cast<float>(k % 3), static_cast<float>(k / 3 % 3), static_cast<float>(k / 9)};
    }
    std::vector<DWORD> corners(faces * 3);
    for (DWORD& c : corners) c = rng() % vertices;
    Ptr<ID3DXMesh> m = MeshOf(at, corners);
    std::vector<DWORD> adjacency(corners.size());
    ASSERT_EQ(m->GenerateAdjacency(0.0f, adjacency.data()), S_OK);
    auto place = [&](int f, int e) { return at[corners[f * 3 + e % 3]]; };
    for (int f = 0; f < faces; ++f)
      for (int e = 0; e < 3; ++e) {
        DWORD want = 0xFFFFFFFF;
        if (place(f, e) != place(f, e + 1))
          for (int g = 0; g < faces && want == 0xFFFFFFFF; ++g)
            for (int k = 0; k < 3 && g != f; ++k)
              if (place(g, k) == place(f, e + 1) && place(g, k + 1) == place(f, e)) {
                want = static_cast<DWORD>(g);
                break;
              }
        ASSERT_EQ(adjacency[f * 3 + e], want) << "face " << f << " edge " << e;
      }
  }
}

// Each stage after a mesh is read (adjacency, the attribute sort, a clone)
// charges the load its steps, and its scratch, before it allocates: it is
// refused with nothing changed when the budget cannot hold them, and gives
// its scratch back when it ends. A strip of 60,000 faces, its attributes
// interleaved.
TEST(D3DXMesh, EachStageChargesItsStepsAndScratchBeforeItRuns) {
  constexpr DWORD kFaces = 60000;
  std::vector<std::array<float, 3>> at;
  for (DWORD v = 0; v < kFaces + 2; ++v) at.push_back({static_cast<float>(v / 2), static_cast<float>(v % 2), 0});
  std::vector<DWORD> corners, attributes;
  for (DWORD f = 0; f < kFaces; ++f) {
    corners.insert(corners.end(), {f, f + 1 + f % 2, f + 2 - f % 2});
    attributes.push_back(f % 3);
  }
  const std::size_t cornerCount = corners.size();
  std::vector<DWORD> out(cornerCount);
  const struct {
    const char* what;
    bool scratch;  // holds scratch of at least a word a corner
    HRESULT (*run)(ID3DXMesh*, DWORD*);
  } stages[] = {
      {"adjacency", true, [](ID3DXMesh* m, DWORD* a) { return m->GenerateAdjacency(0.0f, a); }},
      {"attribute sort", true,
       [](ID3DXMesh* m, DWORD*) { return m->OptimizeInplace(D3DXMESHOPT_ATTRSORT, nullptr, nullptr, nullptr, nullptr); }},
      {"clone", false,
       [](ID3DXMesh* m, DWORD*) {
         ID3DXMesh* c = nullptr;
         const HRESULT hr = m->CloneMeshFVF(m->GetOptions(), D3DFVF_XYZ | D3DFVF_NORMAL, nullptr, &c);
         if (c) c->Release();
         return hr;
       }},
  };
  constexpr std::size_t kPlenty = std::size_t{1} << 40;
  for (const auto& stage : stages) {
    SCOPED_TRACE(stage.what);
    std::uint64_t steps;
    std::size_t held;
    {
      Ptr<ID3DXMesh> m = MeshOf(at, corners, attributes);
      platform::LoadScope scope(kPlenty, kPlenty, kPlenty);
      ASSERT_EQ(stage.run(m.get(), out.data()), S_OK);
      steps = scope.Budget().Worked();
      held = scope.Budget().BytesHeldMost();
      EXPECT_EQ(scope.Budget().BytesLeft(), kPlenty);  // the scratch given back
    }
    EXPECT_GE(steps, cornerCount / 16);  // a step for every sixteen corners at least
    if (stage.scratch) EXPECT_GE(held, cornerCount * 4);
    for (const bool shortOfSteps : {true, false}) {
      if (!shortOfSteps && !stage.scratch) continue;
      SCOPED_TRACE(shortOfSteps ? "a step short" : "a byte short");
      Ptr<ID3DXMesh> m = MeshOf(at, corners, attributes);
      std::fill(out.begin(), out.end(), 0x5A5A5A5Au);
      platform::LoadScope scope(shortOfSteps ? kPlenty : held - 1, kPlenty, shortOfSteps ? steps - 1 : kPlenty);
      EXPECT_EQ(stage.run(m.get(), out.data()), E_OUTOFMEMORY);
      EXPECT_TRUE(scope.Budget().Spent());
      EXPECT_EQ(out, std::vector<DWORD>(cornerCount, 0x5A5A5A5Au));
      DWORD* a = nullptr;
      m->LockAttributeBuffer(0, &a);
      EXPECT_TRUE(std::equal(attributes.begin(), attributes.end(), a));
    }
  }
}

// The attribute sort on attributes of every size, the largest number
// included (counted or compared, as the numbers allow): the faces in
// attribute order, each attribute's in their old order, the remap, the
// table's ranges, and every corner still at its old place.
TEST(D3DXMesh, AttributeSortIsStableForAnyAttributeAndItsOutputsAgree) {
  constexpr DWORD kTop = 0xFFFFFFFF;
  const std::vector<std::vector<DWORD>> cases = {
      {2, 0, 1, 0, 2, 1, 0},                    // small numbers, counted
      {kTop, 0, kTop, 7, 0, 1000000, 7, kTop},  // past the face count
      {5, 5, 5, 9},                              // in order already
      {kTop},                                    // one face
      {3, 3, 2, 2, 1, 1, 0, 0, 3},               // one past the face count at most
  };
  for (const auto& attributes : cases) {
    SCOPED_TRACE(testing::PrintToString(attributes));
    const DWORD faces = static_cast<DWORD>(attributes.size());
    // A strip: neighbouring faces share two vertices, each place its own.
    std::vector<std::array<float, 3>> at;
    for (DWORD v = 0; v < faces + 2; ++v) at.push_back({static_cast<float>(v), static_cast<float>(v % 2), 0});
    std::vector<DWORD> corners;
    for (DWORD f = 0; f < faces; ++f) corners.insert(corners.end(), {f, f + 1, f + 2});
    Ptr<ID3DXMesh> m = MeshOf(at, corners, attributes);
    std::vector<DWORD> remap(faces);
    ID3DXBuffer* rawVertexRemap = nullptr;
    ASSERT_EQ(m->OptimizeInplace(D3DXMESHOPT_ATTRSORT, nullptr, nullptr, remap.data(), &rawVertexRemap), S_OK);
    Ptr<ID3DXBuffer> vertexRemap(rawVertexRemap);
    std::vector<DWORD> want(faces);
    for (DWORD f = 0; f < faces; ++f) want[f] = f;
    std::stable_sort(want.begin(), want.end(), [&](DWORD a, DWORD b) { return attributes[a] < attributes[b]; });
    EXPECT_EQ(remap, want);
    DWORD* a = nullptr;
    m->LockAttributeBuffer(0, &a);
    float* v = nullptr;
    m->LockVertexBuffer(0, reinterpret_cast<void**>(&v));
    DWORD* ix = nullptr;
    m->LockIndexBuffer(0, reinterpret_cast<void**>(&ix));
    const auto* old = static_cast<const DWORD*>(vertexRemap->GetBufferPointer());
    for (DWORD nf = 0; nf < faces; ++nf) {
      EXPECT_EQ(a[nf], attributes[want[nf]]);
      for (DWORD c = 0; c < 3; ++c) {
        ASSERT_LT(ix[nf * 3 + c], m->GetNumVertices());
        EXPECT_EQ(old[ix[nf * 3 + c]], corners[want[nf] * 3 + c]);
        EXPECT_EQ(v[ix[nf * 3 + c] * 3], at[corners[want[nf] * 3 + c]][0]);
      }
    }
    DWORD ranges = 0;
    m->GetAttributeTable(nullptr, &ranges);
    std::vector<D3DXATTRIBUTERANGE> table(ranges);
    m->GetAttributeTable(table.data(), &ranges);
    DWORD next = 0;
    for (const D3DXATTRIBUTERANGE& r : table) {
      EXPECT_EQ(r.FaceStart, next);
      for (DWORD nf = r.FaceStart; nf < r.FaceStart + r.FaceCount; ++nf) {
        EXPECT_EQ(a[nf], r.AttribId);
        for (DWORD c = 0; c < 3; ++c) {
          EXPECT_GE(ix[nf * 3 + c], r.VertexStart);
          EXPECT_LT(ix[nf * 3 + c], r.VertexStart + r.VertexCount);
        }
      }
      next += r.FaceCount;
    }
    EXPECT_EQ(next, faces);
    EXPECT_EQ(std::set<DWORD>(attributes.begin(), attributes.end()).size(), ranges);
  }
}

// Adjacency of the smallest meshes, in 16-bit and 32-bit indices: one
// face (none across any edge), two faces on one edge running the same way
// (none) and the other way (each other, across that edge only).
TEST(D3DXMesh, AdjacencyOfTheSmallestMeshesInBothIndexWidths) {
  constexpr DWORD kNone = 0xFFFFFFFF;
  const struct {
    std::vector<DWORD> corners;
    std::vector<DWORD> want;
  } cases[] = {
      {{0, 1, 2}, {kNone, kNone, kNone}},
      {{0, 1, 2, 0, 1, 3}, {kNone, kNone, kNone, kNone, kNone, kNone}},
      {{0, 1, 2, 1, 0, 3}, {1, kNone, kNone, 0, kNone, kNone}},
  };
  for (const DWORD options : {DWORD{D3DXMESH_SYSTEMMEM}, DWORD{D3DXMESH_SYSTEMMEM | D3DXMESH_32BIT}})
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << options << " " << testing::PrintToString(c.corners));
      const DWORD faces = static_cast<DWORD>(c.corners.size() / 3);
      ID3DXMesh* raw = nullptr;
      ASSERT_EQ(D3DXCreateMeshFVF(faces, 4, options, D3DFVF_XYZ, nullptr, &raw), S_OK);
      Ptr<ID3DXMesh> m(raw);
      float* v = nullptr;
      m->LockVertexBuffer(0, reinterpret_cast<void**>(&v));
      const float places[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
      std::copy(places, places + 12, v);
      void* ix = nullptr;
      m->LockIndexBuffer(0, &ix);
      for (std::size_t i = 0; i < c.corners.size(); ++i)
        if (options & D3DXMESH_32BIT)
          static_cast<DWORD*>(ix)[i] = c.corners[i];
        else
          static_cast<WORD*>(ix)[i] = static_cast<WORD>(c.corners[i]);
      std::vector<DWORD> adjacency(faces * 3 + 1, 0x5A5A5A5Au);
      ASSERT_EQ(m->GenerateAdjacency(0.0f, adjacency.data()), S_OK);
      std::vector<DWORD> want = c.want;
      want.push_back(0x5A5A5A5Au);  // nothing written past the faces
      EXPECT_EQ(adjacency, want);
    }
}

// A corner naming a vertex the mesh does not have is refused by the
// sort, which leaves the mesh as it was (it read and wrote past its
// tables by that number).
TEST(D3DXMesh, AttributeSortRefusesACornerPastTheVertices) {
  for (const DWORD bad : {DWORD{3}, DWORD{1000000}, DWORD{0xFFFFFFFF}}) {
    SCOPED_TRACE(bad);
    const std::vector<DWORD> corners = {0, 1, 2, 2, 1, bad};
    Ptr<ID3DXMesh> m = MeshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, corners, {1, 0});
    EXPECT_EQ(m->OptimizeInplace(D3DXMESHOPT_ATTRSORT, nullptr, nullptr, nullptr, nullptr), D3DXERR_INVALIDMESH);
    DWORD* ix = nullptr;
    m->LockIndexBuffer(0, reinterpret_cast<void**>(&ix));
    EXPECT_TRUE(std::equal(corners.begin(), corners.end(), ix));
    EXPECT_EQ(m->GetNumVertices(), 3u);
  }
}

// The sort asked for adjacency it must find itself: a budget that holds the
// sort but not the adjacency after it is refused, never a success with the
// adjacency left unwritten.
TEST(D3DXMesh, AttributeSortShortOfStepsForItsAdjacencyFails) {
  std::vector<std::array<float, 3>> at;
  std::vector<DWORD> corners, attributes;
  constexpr DWORD kFaces = 6000;
  for (DWORD v = 0; v < kFaces + 2; ++v) at.push_back({static_cast<float>(v / 2), static_cast<float>(v % 2), 0});
  for (DWORD f = 0; f < kFaces; ++f) {
    corners.insert(corners.end(), {f, f + 1 + f % 2, f + 2 - f % 2});
    attributes.push_back(f % 3);
  }
  std::vector<DWORD> adjacency(corners.size());
  constexpr std::size_t kPlenty = std::size_t{1} << 40;
  std::uint64_t steps;
  {
    Ptr<ID3DXMesh> m = MeshOf(at, corners, attributes);
    platform::LoadScope scope(kPlenty, kPlenty, kPlenty);
    ASSERT_EQ(m->OptimizeInplace(D3DXMESHOPT_ATTRSORT, nullptr, adjacency.data(), nullptr, nullptr), S_OK);
    steps = scope.Budget().Worked();
  }
  Ptr<ID3DXMesh> m = MeshOf(at, corners, attributes);
  platform::LoadScope scope(kPlenty, kPlenty, steps - 1);
  EXPECT_EQ(m->OptimizeInplace(D3DXMESHOPT_ATTRSORT, nullptr, adjacency.data(), nullptr, nullptr), E_OUTOFMEMORY);
  EXPECT_TRUE(scope.Budget().Spent());
}

TEST(D3DXMesh, AdjacencyNormalsAndBoundsOfTwoTriangles) {
  ID3DXMesh* raw = nullptr;
  ASSERT_EQ(D3DXCreateMeshFVF(2, 4, D3DXMESH_SYSTEMMEM, D3DFVF_XYZ | D3DFVF_NORMAL, nullptr, &raw), S_OK);
  Ptr<ID3DXMesh> m(raw);
  struct V {
    float p[3], n[3];
  };
  // A right triangle (corner at the origin) and a neighbour across its
  // hypotenuse; a fifth, stray normal must be overwritten.
  V* v = nullptr;
  m->LockVertexBuffer(0, reinterpret_cast<void**>(&v));
  const float pos[4][3] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}};
  for (int i = 0; i < 4; ++i) {
    std::memcpy(v[i].p, pos[i], 12);
    v[i].n[0] = 5, v[i].n[1] = 5, v[i].n[2] = 5;
  }
  WORD* ix = nullptr;
  m->LockIndexBuffer(0, reinterpret_cast<void**>(&ix));
  const WORD idx[6] = {0, 1, 2, 2, 1, 3};
  std::memcpy(ix, idx, sizeof idx);
  std::vector<DWORD> adj(6);
  ASSERT_EQ(m->GenerateAdjacency(0.0f, adj.data()), S_OK);
  EXPECT_EQ(adj, (std::vector<DWORD>{0xFFFFFFFF, 1, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0xFFFFFFFF}));
  ASSERT_EQ(D3DXComputeNormals(m.get(), nullptr), S_OK);
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(v[i].n[0], 0.0f) << i;
    EXPECT_FLOAT_EQ(v[i].n[1], 0.0f) << i;
    EXPECT_FLOAT_EQ(v[i].n[2], -1.0f) << i;  // (p1 - p0) x (p2 - p0) faces -z
  }
  D3DXVECTOR3 lo, hi, c;
  float r = 0;
  ASSERT_EQ(D3DXComputeBoundingBox(reinterpret_cast<D3DXVECTOR3*>(v), 4, sizeof(V), &lo, &hi), S_OK);
  EXPECT_EQ(lo, D3DXVECTOR3(0, 0, 0));
  EXPECT_EQ(hi, D3DXVECTOR3(1, 1, 0));
  ASSERT_EQ(D3DXComputeBoundingSphere(reinterpret_cast<D3DXVECTOR3*>(v), 4, sizeof(V), &c, &r), S_OK);
  EXPECT_EQ(c, D3DXVECTOR3(0.5f, 0.5f, 0));
  EXPECT_FLOAT_EQ(r, std::sqrt(0.5f));
  EXPECT_EQ(D3DXComputeBoundingBox(reinterpret_cast<D3DXVECTOR3*>(v), 0, sizeof(V), &lo, &hi), D3DERR_INVALIDCALL);

  // Cloning to 32-bit indices and a wider format keeps positions and indices.
  ID3DXMesh* clone = nullptr;
  ASSERT_EQ(m->CloneMeshFVF(D3DXMESH_SYSTEMMEM | D3DXMESH_32BIT, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1,
                            nullptr, &clone),
            S_OK);
  Ptr<ID3DXMesh> c2(clone);
  EXPECT_EQ(clone->GetNumBytesPerVertex(), 36u);
  DWORD* wide = nullptr;
  clone->LockIndexBuffer(0, reinterpret_cast<void**>(&wide));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(wide[i], idx[i]);
  EXPECT_EQ(Triangles(clone), Triangles(m.get()));
}

TEST(D3DXMesh, SixteenBitMeshesRefuseMoreThan65536Vertices) {
  ID3DXMesh* m = nullptr;
  EXPECT_EQ(D3DXCreateMeshFVF(1, 65537, D3DXMESH_SYSTEMMEM, D3DFVF_XYZ, nullptr, &m), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXCreateMeshFVF(1, 65537, D3DXMESH_SYSTEMMEM | D3DXMESH_32BIT, D3DFVF_XYZ, nullptr, &m), S_OK);
  ID3DXMesh* narrow = nullptr;
  EXPECT_EQ(m->CloneMeshFVF(D3DXMESH_SYSTEMMEM, D3DFVF_XYZ, nullptr, &narrow), D3DERR_INVALIDCALL);
  EXPECT_EQ(narrow, nullptr);
  m->Release();
}

// Skinned position of one source vertex: sum of weight x (p x offset x bone).
D3DXVECTOR3 Reference(const D3DXVECTOR3& p, const std::vector<std::pair<DWORD, float>>& influences,
                      ID3DXSkinInfo* skin, const std::vector<D3DXMATRIX>& bones) {
  D3DXVECTOR3 sum(0, 0, 0);
  for (auto [b, w] : influences) {
    D3DXMATRIX m = *skin->GetBoneOffsetMatrix(b) * bones[b];
    D3DXVECTOR3 t;
    D3DXVec3TransformCoord(&t, &p, &m);
    sum += t * w;
  }
  return sum;
}

TEST(D3DXMesh, IndexedBlendingMatchesTheReferenceAtEveryVertex) {
  auto l = Load(xmodel::WriteBinary(xmodel::SkinnedArm()));
  ASSERT_NE(l.skin, nullptr);
  ID3DXSkinInfo* skin = l.skin.get();
  ASSERT_EQ(skin->GetNumBones(), 2u);
  EXPECT_STREQ(skin->GetBoneName(0), "Bone1");
  EXPECT_STREQ(skin->GetBoneName(1), "Bone2");
  EXPECT_EQ(skin->GetBoneOffsetMatrix(1)->_42, -1.0f);
  EXPECT_EQ(skin->GetBoneName(2), nullptr);

  // Poses: Bone1 moved by x 2, Bone2 turned about z at y = 1.
  D3DXMATRIX b1, b2, turn, up;
  D3DXMatrixTranslation(&b1, 2, 0, 0);
  D3DXMatrixRotationZ(&turn, 0.7f);
  D3DXMatrixTranslation(&up, 0, 1, 0);
  b2 = turn * up * b1;
  std::vector<D3DXMATRIX> bones = {b1, b2};

  for (DWORD palette : {2u, 4u}) {
    SCOPED_TRACE(palette);
    DWORD maxInfl = 0, combos = 0;
    ID3DXBuffer* table = nullptr;
    ID3DXMesh* blended = nullptr;
    ASSERT_EQ(skin->ConvertToIndexedBlendedMesh(l.mesh.get(), D3DXMESH_SYSTEMMEM | D3DXMESHOPT_VERTEXCACHE, palette,
                                                static_cast<DWORD*>(l.adjacency->GetBufferPointer()), nullptr,
                                                nullptr, nullptr, &maxInfl, &combos, &table, &blended),
              S_OK);
    Ptr<ID3DXMesh> hb(blended);
    Ptr<ID3DXBuffer> ht(table);
    EXPECT_EQ(maxInfl, 2u);
    ASSERT_EQ(combos, 1u);
    EXPECT_EQ(blended->GetFVF(), static_cast<DWORD>(D3DFVF_XYZB2 | D3DFVF_LASTBETA_UBYTE4));
    auto* bc = static_cast<D3DXBONECOMBINATION*>(table->GetBufferPointer());
    EXPECT_EQ(bc[0].FaceCount, 16u);
    for (DWORD s = 2; s < palette; ++s) EXPECT_EQ(bc[0].BoneId[s], 0xFFFFFFFFu);
    // Blend each vertex as a vertex shader would and compare.
    struct BV {
      float p[3];
      float w;
      std::uint8_t idx[4];
    };
    BV* v = nullptr;
    blended->LockVertexBuffer(0, reinterpret_cast<void**>(&v));
    for (DWORD i = 0; i < blended->GetNumVertices(); ++i) {
      D3DXVECTOR3 p(v[i].p[0], v[i].p[1], v[i].p[2]);
      std::vector<std::pair<DWORD, float>> infl;
      infl.emplace_back(bc[0].BoneId[v[i].idx[0]], v[i].w);
      infl.emplace_back(bc[0].BoneId[v[i].idx[1]], 1.0f - v[i].w);
      // The source weights: ring 0 Bone1, ring 1 half each, ring 2 Bone2.
      std::vector<std::pair<DWORD, float>> expected;
      if (p.y == 0) expected = {{0, 1.0f}};
      if (p.y == 1) expected = {{0, 0.5f}, {1, 0.5f}};
      if (p.y == 2) expected = {{1, 1.0f}};
      D3DXVECTOR3 got = Reference(p, infl, skin, bones), want = Reference(p, expected, skin, bones);
      EXPECT_NEAR(got.x, want.x, 1e-5f) << i;
      EXPECT_NEAR(got.y, want.y, 1e-5f) << i;
      EXPECT_NEAR(got.z, want.z, 1e-5f) << i;
    }
  }
  // A palette of one cannot hold the middle faces' two bones.
  DWORD maxInfl = 0, combos = 0;
  ID3DXBuffer* table = nullptr;
  ID3DXMesh* blended = nullptr;
  EXPECT_EQ(skin->ConvertToIndexedBlendedMesh(l.mesh.get(), D3DXMESH_SYSTEMMEM, 1, nullptr, nullptr, nullptr, nullptr,
                                              &maxInfl, &combos, &table, &blended),
            D3DXERR_TOOMANYINFLUENCES);
  EXPECT_EQ(blended, nullptr);
  EXPECT_EQ(table, nullptr);
}

TEST(D3DXMesh, CombinationsSplitWhenThePaletteIsFull) {
  // Four separate triangles, each on its own bone, palette of two: two
  // combinations of two bones each, each with its own vertex range.
  ID3DXMesh* raw = nullptr;
  ASSERT_EQ(D3DXCreateMeshFVF(4, 12, D3DXMESH_SYSTEMMEM, D3DFVF_XYZ, nullptr, &raw), S_OK);
  Ptr<ID3DXMesh> m(raw);
  float* v = nullptr;
  m->LockVertexBuffer(0, reinterpret_cast<void**>(&v));
  for (int i = 0; i < 36; ++i) v[i] = static_cast<float>(i);
  WORD* ix = nullptr;
  m->LockIndexBuffer(0, reinterpret_cast<void**>(&ix));
  for (WORD i = 0; i < 12; ++i) ix[i] = i;
  ID3DXSkinInfo* rawSkin = nullptr;
  ASSERT_EQ(D3DXCreateSkinInfoFVF(12, D3DFVF_XYZ, 4, &rawSkin), S_OK);
  Ptr<ID3DXSkinInfo> skin(rawSkin);
  for (DWORD b = 0; b < 4; ++b) {
    DWORD vs[3] = {b * 3, b * 3 + 1, b * 3 + 2};
    float ws[3] = {1, 1, 1};
    ASSERT_EQ(skin->SetBoneInfluence(b, 3, vs, ws), S_OK);
  }
  DWORD bad = 12;
  float w = 1;
  EXPECT_EQ(skin->SetBoneInfluence(0, 1, &bad, &w), D3DERR_INVALIDCALL);
  DWORD maxInfl = 0, combos = 0;
  ID3DXBuffer* table = nullptr;
  ID3DXMesh* blended = nullptr;
  ASSERT_EQ(skin->ConvertToIndexedBlendedMesh(m.get(), D3DXMESH_SYSTEMMEM, 2, nullptr, nullptr, nullptr, nullptr,
                                              &maxInfl, &combos, &table, &blended),
            S_OK);
  Ptr<ID3DXMesh> hb(blended);
  Ptr<ID3DXBuffer> ht(table);
  EXPECT_EQ(maxInfl, 1u);
  ASSERT_EQ(combos, 2u);
  auto* bc = static_cast<D3DXBONECOMBINATION*>(table->GetBufferPointer());
  EXPECT_EQ(bc[0].FaceStart, 0u);
  EXPECT_EQ(bc[0].FaceCount, 2u);
  EXPECT_EQ(bc[1].FaceStart, 2u);
  EXPECT_EQ(bc[1].VertexStart, 6u);
  EXPECT_EQ(bc[0].BoneId[0], 0u);
  EXPECT_EQ(bc[0].BoneId[1], 1u);
  EXPECT_EQ(bc[1].BoneId[0], 2u);
  EXPECT_EQ(bc[1].BoneId[1], 3u);
}

// A strip of faces with the given attributes (neighbours share two
// vertices), every vertex on bone 0, for the blended conversion.
struct SkinnedStrip {
  Ptr<ID3DXMesh> mesh;
  Ptr<ID3DXSkinInfo> skin;
  std::vector<DWORD> corners;
};
SkinnedStrip StripOf(const std::vector<DWORD>& attributes) {
  const DWORD faces = static_cast<DWORD>(attributes.size());
  std::vector<std::array<float, 3>> at;
  for (DWORD v = 0; v < faces + 2; ++v) at.push_back({static_cast<float>(v), static_cast<float>(v % 2), 0});
  SkinnedStrip s;
  for (DWORD f = 0; f < faces; ++f) s.corners.insert(s.corners.end(), {f, f + 1, f + 2});
  s.mesh = MeshOf(at, s.corners, attributes);
  ID3DXSkinInfo* raw = nullptr;
  EXPECT_EQ(D3DXCreateSkinInfoFVF(faces + 2, D3DFVF_XYZ, 1, &raw), S_OK);
  s.skin.reset(raw);
  std::vector<DWORD> all(faces + 2);
  std::iota(all.begin(), all.end(), 0u);
  const std::vector<float> ones(all.size(), 1.0f);
  EXPECT_EQ(raw->SetBoneInfluence(0, static_cast<DWORD>(all.size()), all.data(), ones.data()), S_OK);
  return s;
}

// Combinations split by attribute over vertices the faces share: each
// combination has its own copy of exactly the vertices its faces use, in
// first-use order, shared within it and copied again in the next.
TEST(D3DXMesh, EachCombinationCopiesTheSharedVerticesItUses) {
  for (const std::vector<DWORD>& attributes :
       {std::vector<DWORD>{0, 1, 2, 3, 4, 5}, {0, 0, 1, 1, 0, 2, 2}, {3, 3, 3}, {1, 0, 1, 0, 1, 0, 1, 0}}) {
    SCOPED_TRACE(testing::PrintToString(attributes));
    SkinnedStrip s = StripOf(attributes);
    DWORD maxInfl = 0, count = 0;
    ID3DXBuffer* rawTable = nullptr;
    ID3DXMesh* rawBlended = nullptr;
    std::vector<DWORD> faceRemap(attributes.size());
    ASSERT_EQ(s.skin->ConvertToIndexedBlendedMesh(s.mesh.get(), D3DXMESH_SYSTEMMEM, 1, nullptr, nullptr,
                                                  faceRemap.data(), nullptr, &maxInfl, &count, &rawTable,
                                                  &rawBlended),
              S_OK);
    Ptr<ID3DXBuffer> table(rawTable);
    Ptr<ID3DXMesh> blended(rawBlended);
    ASSERT_EQ(count, std::set<DWORD>(attributes.begin(), attributes.end()).size());
    const auto* bc = static_cast<const D3DXBONECOMBINATION*>(table->GetBufferPointer());
    float* v = nullptr;
    blended->LockVertexBuffer(0, reinterpret_cast<void**>(&v));
    const DWORD stride = blended->GetNumBytesPerVertex() / 4;
    void* indices = nullptr;
    blended->LockIndexBuffer(0, &indices);
    const bool wide = (blended->GetOptions() & D3DXMESH_32BIT) != 0;
    auto ix = [&](DWORD i) -> DWORD {
      return wide ? static_cast<const DWORD*>(indices)[i] : static_cast<const WORD*>(indices)[i];
    };
    DWORD vertexStart = 0;
    for (DWORD ci = 0; ci < count; ++ci) {
      // The old vertices of this combination's faces, in first-use order.
      std::vector<DWORD> used;
      for (DWORD nf = bc[ci].FaceStart; nf < bc[ci].FaceStart + bc[ci].FaceCount; ++nf) {
        EXPECT_EQ(attributes[faceRemap[nf]], bc[ci].AttribId);
        for (DWORD c = 0; c < 3; ++c) {
          const DWORD old = s.corners[faceRemap[nf] * 3 + c];
          const auto at = std::find(used.begin(), used.end(), old);
          const DWORD want = vertexStart + static_cast<DWORD>(at - used.begin());
          if (at == used.end()) used.push_back(old);
          EXPECT_EQ(ix(nf * 3 + c), want);
          EXPECT_EQ(v[ix(nf * 3 + c) * stride], static_cast<float>(old));
        }
      }
      EXPECT_EQ(bc[ci].VertexStart, vertexStart);
      EXPECT_EQ(bc[ci].VertexCount, used.size());
      vertexStart += static_cast<DWORD>(used.size());
    }
    EXPECT_EQ(blended->GetNumVertices(), vertexStart);
  }
}

// The conversion charges the load its steps and what it makes before it
// makes it: a step or a byte short, it is refused with nothing made.
TEST(D3DXMesh, BlendedConversionIsChargedBeforeItMakesAnything) {
  std::vector<DWORD> attributes(3000);
  for (DWORD f = 0; f < attributes.size(); ++f) attributes[f] = f;  // a combination a face
  constexpr std::size_t kPlenty = std::size_t{1} << 40;
  auto convert = [](SkinnedStrip& s, std::vector<DWORD>* adjacency, ID3DXMesh** blended, ID3DXBuffer** table) {
    DWORD maxInfl = 0, count = 0;
    return s.skin->ConvertToIndexedBlendedMesh(s.mesh.get(), D3DXMESH_SYSTEMMEM, 1, nullptr, adjacency->data(),
                                               nullptr, nullptr, &maxInfl, &count, table, blended);
  };
  std::vector<DWORD> adjacency(attributes.size() * 3);
  std::uint64_t steps;
  std::size_t held;
  {
    SkinnedStrip s = StripOf(attributes);
    platform::LoadScope scope(kPlenty, kPlenty, kPlenty);
    ID3DXMesh* blended = nullptr;
    ID3DXBuffer* table = nullptr;
    ASSERT_EQ(convert(s, &adjacency, &blended, &table), S_OK);
    blended->Release();
    table->Release();
    steps = scope.Budget().Worked();
    held = scope.Budget().BytesHeldMost();
  }
  // (its scratch and what it keeps: the mesh of 9,000 vertices and the
  // table of 3,000 combinations at least)
  EXPECT_GE(steps, attributes.size() * 3 / 16);
  EXPECT_GE(held, attributes.size() * (3 * 16 + sizeof(D3DXBONECOMBINATION)));
  for (const bool shortOfSteps : {true, false}) {
    SCOPED_TRACE(shortOfSteps ? "a step short" : "a byte short");
    SkinnedStrip s = StripOf(attributes);
    platform::LoadScope scope(shortOfSteps ? kPlenty : held - 1, kPlenty, shortOfSteps ? steps - 1 : kPlenty);
    ID3DXMesh* blended = nullptr;
    ID3DXBuffer* table = nullptr;
    EXPECT_EQ(convert(s, &adjacency, &blended, &table), E_OUTOFMEMORY);
    EXPECT_EQ(blended, nullptr);
    EXPECT_EQ(table, nullptr);
    EXPECT_TRUE(scope.Budget().Spent());
  }
}

// Every budget short of what the conversion takes, in steps or in bytes,
// ends it refused with nothing handed back, whichever stage runs out
// (its scratch, its passes, what it makes, the adjacency after); the
// whole of it succeeds.
TEST(D3DXMesh, BlendedConversionShortAtAnyStageMakesNothing) {
  std::vector<DWORD> attributes(300);
  for (DWORD f = 0; f < attributes.size(); ++f) attributes[f] = f / 7;
  constexpr std::size_t kPlenty = std::size_t{1} << 40;
  std::vector<DWORD> adjacency(attributes.size() * 3);
  auto convert = [&](std::size_t bytes, std::uint64_t steps, ID3DXMesh** blended, ID3DXBuffer** table) {
    SkinnedStrip s = StripOf(attributes);
    platform::LoadScope scope(bytes, kPlenty, steps);
    DWORD maxInfl = 0, count = 0;
    const HRESULT hr = s.skin->ConvertToIndexedBlendedMesh(s.mesh.get(), D3DXMESH_SYSTEMMEM, 4, nullptr, adjacency.data(),
                                                           nullptr, nullptr, &maxInfl, &count, table, blended);
    return std::make_tuple(hr, scope.Budget().Worked(), scope.Budget().BytesHeldMost());
  };
  ID3DXMesh* blended = nullptr;
  ID3DXBuffer* table = nullptr;
  const auto [hr, steps, held] = convert(kPlenty, kPlenty, &blended, &table);
  ASSERT_EQ(hr, S_OK);
  blended->Release(), table->Release();
  for (std::uint64_t limit = 0; limit < steps; ++limit) {
    SCOPED_TRACE(testing::Message() << "steps " << limit << " of " << steps);
    EXPECT_EQ(std::get<0>(convert(kPlenty, limit, &blended, &table)), E_OUTOFMEMORY);
    EXPECT_EQ(blended, nullptr);
    EXPECT_EQ(table, nullptr);
  }
  for (std::size_t limit = 0; limit < held; limit += 1 + held / 97) {
    SCOPED_TRACE(testing::Message() << "bytes " << limit << " of " << held);
    EXPECT_EQ(std::get<0>(convert(limit, kPlenty, &blended, &table)), E_OUTOFMEMORY);
    EXPECT_EQ(blended, nullptr);
    EXPECT_EQ(table, nullptr);
  }
}

// Random skinned meshes converted and checked against what each vertex and
// face must become, worked out here: every face's corners in its
// combination's vertex range and naming copies of its old vertices, each
// combination's faces of one attribute and its bones within the palette,
// combinations gathered greedily in attribute order, and every copied
// vertex blending exactly its (at most four, strongest, renormalised when
// cut, the lower bone kept on a tie) non-zero influences through the
// palette slots it names. Palettes of one to past the 256 a byte index can
// name, 16- and 32-bit meshes, zero weights, bones with no vertices,
// vertices with no bones.
TEST(D3DXMesh, BlendedConversionAgreesWithAReferenceOnRandomSkins) {
  constexpr DWORD kEmpty = 0xFFFFFFFF;
  const struct {
    DWORD vertices, faces, palette, attributes, spread, unusedBones;
    bool wide;
  } cases[] = {
      {64, 80, 1, 1, 1, 0, false},   {64, 80, 2, 3, 2, 2, false},     {200, 300, 4, 2, 4, 1, false},
      {300, 500, 8, 5, 6, 3, true},  {500, 900, 32, 4, 6, 5, false},  {900, 1500, 32, 1, 6, 0, true},
      {3000, 5000, 300, 2, 6, 4, true}, {2000, 3000, 255, 1, 6, 0, false},
      {30000, 60000, 32, 40, 3, 0, true},  // more copies than 16-bit indices name
  };
  std::mt19937 rng(11);
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << t.vertices << " vertices, palette " << t.palette);
    // Blocks of eight vertices; a face takes its three from one block, a
    // vertex its bones from its block's few.
    const DWORD blocks = t.vertices / 8, bones = blocks + t.spread + t.unusedBones;
    std::vector<std::vector<std::pair<DWORD, float>>> given(t.vertices);  // (bone, weight), zeros included
    std::vector<std::vector<DWORD>> boneVertices(bones);
    std::vector<std::vector<float>> boneWeights(bones);
    for (DWORD v = 0; v < t.vertices; ++v) {
      std::vector<DWORD> pool(t.spread);
      std::iota(pool.begin(), pool.end(), v / 8);
      std::shuffle(pool.begin(), pool.end(), rng);
      const DWORD n = v % 11 == 0 ? 0 : 1 + rng() % t.spread;
      float sum = 0;
      std::vector<float> w(n);
      for (float& x : w) sum += x = 1.0f + static_cast<float>(rng() % 1000);
      for (DWORD i = 0; i < n; ++i) given[v].push_back({pool[i], w[i] / sum});
      if (n < t.spread && v % 3 == 0) given[v].push_back({pool[n], 0.0f});  // a zero weight
      for (const auto& [b, x] : given[v]) boneVertices[b].push_back(v), boneWeights[b].push_back(x);
    }
    std::vector<DWORD> corners, attributes;
    for (DWORD f = 0; f < t.faces; ++f) {
      const DWORD block = rng() % blocks;
      std::array<DWORD, 8> in;
      std::iota(in.begin(), in.end(), block * 8);
      std::shuffle(in.begin(), in.end(), rng);
      corners.insert(corners.end(), {in[0], in[1], in[2]});
      attributes.push_back(rng() % t.attributes * 7);
    }
    ID3DXMesh* rawMesh = nullptr;
    const DWORD width = t.wide ? D3DXMESH_32BIT : 0;
    ASSERT_EQ(D3DXCreateMeshFVF(t.faces, t.vertices, D3DXMESH_SYSTEMMEM | width, D3DFVF_XYZ, nullptr, &rawMesh), S_OK);
    Ptr<ID3DXMesh> mesh(rawMesh);
    float* place = nullptr;
    mesh->LockVertexBuffer(0, reinterpret_cast<void**>(&place));
    for (DWORD v = 0; v < t.vertices * 3; ++v) place[v] = static_cast<float>(v);
    void* ix = nullptr;
    mesh->LockIndexBuffer(0, &ix);
    for (std::size_t i = 0; i < corners.size(); ++i)
      if (t.wide)
        static_cast<DWORD*>(ix)[i] = corners[i];
      else
        static_cast<WORD*>(ix)[i] = static_cast<WORD>(corners[i]);
    DWORD* a = nullptr;
    mesh->LockAttributeBuffer(0, &a);
    std::copy(attributes.begin(), attributes.end(), a);
    ID3DXSkinInfo* rawSkin = nullptr;
    ASSERT_EQ(D3DXCreateSkinInfoFVF(t.vertices, D3DFVF_XYZ, bones, &rawSkin), S_OK);
    Ptr<ID3DXSkinInfo> skin(rawSkin);
    for (DWORD b = 0; b < bones; ++b)
      ASSERT_EQ(skin->SetBoneInfluence(b, static_cast<DWORD>(boneVertices[b].size()), boneVertices[b].data(),
                                       boneWeights[b].data()),
                S_OK);

    // What each vertex must blend: its non-zero influences, the four
    // strongest renormalised when there are more.
    std::vector<std::map<DWORD, float>> want(t.vertices);
    DWORD wantMaxInfl = 1;
    for (DWORD v = 0; v < t.vertices; ++v) {
      std::vector<std::pair<DWORD, float>> l;
      for (const auto& p : given[v])
        if (p.second != 0) l.push_back(p);
      std::sort(l.begin(), l.end(), [](auto& x, auto& y) {  // on a tie, the lower bone
        return x.second != y.second ? x.second > y.second : x.first < y.first;
      });
      if (l.size() > 4) l.resize(4);
      float sum = 0;
      for (const auto& p : l) sum += p.second;
      for (const auto& p : l) want[v][p.first] = p.second / sum;
      wantMaxInfl = std::max<DWORD>(wantMaxInfl, static_cast<DWORD>(l.size()));
    }
    // Combinations: faces in attribute order, a new one at a new attribute
    // or when the bones would pass the palette.
    std::vector<DWORD> sorted(t.faces);
    std::iota(sorted.begin(), sorted.end(), 0u);
    std::stable_sort(sorted.begin(), sorted.end(), [&](DWORD x, DWORD y) { return attributes[x] < attributes[y]; });
    DWORD wantCombos = 0;
    std::set<DWORD> held;
    const DWORD room = std::min<DWORD>(t.palette, 256);
    for (DWORD k = 0; k < t.faces; ++k) {
      std::set<DWORD> need;
      for (DWORD c = 0; c < 3; ++c)
        for (const auto& [b, w] : want[corners[sorted[k] * 3 + c]]) need.insert(b);
      std::set<DWORD> both = held;
      both.insert(need.begin(), need.end());
      if (k == 0 || attributes[sorted[k]] != attributes[sorted[k - 1]] || both.size() > room)
        ++wantCombos, held = need;
      else
        held = both;
    }

    DWORD maxInfl = 0, count = 0;
    ID3DXBuffer* rawTable = nullptr;
    ID3DXBuffer* rawRemap = nullptr;
    ID3DXMesh* rawBlended = nullptr;
    std::vector<DWORD> faceRemap(t.faces);
    ASSERT_EQ(skin->ConvertToIndexedBlendedMesh(mesh.get(), D3DXMESH_SYSTEMMEM, t.palette, nullptr, nullptr,
                                                faceRemap.data(), &rawRemap, &maxInfl, &count, &rawTable, &rawBlended),
              S_OK);
    Ptr<ID3DXBuffer> table(rawTable), remap(rawRemap);
    Ptr<ID3DXMesh> blended(rawBlended);
    EXPECT_EQ(maxInfl, wantMaxInfl);
    EXPECT_EQ(count, wantCombos);
    EXPECT_EQ(faceRemap, sorted);
    const DWORD copies = blended->GetNumVertices();
    ASSERT_EQ(remap->GetBufferSize(), copies * 4);
    EXPECT_EQ((blended->GetOptions() & D3DXMESH_32BIT) != 0, copies > 65536);
    const auto* old = static_cast<const DWORD*>(remap->GetBufferPointer());
    const auto* bc = static_cast<const D3DXBONECOMBINATION*>(table->GetBufferPointer());
    ASSERT_EQ(table->GetBufferSize(), count * (sizeof(D3DXBONECOMBINATION) + t.palette * 4));
    const std::uint8_t* vb = nullptr;
    blended->LockVertexBuffer(0, reinterpret_cast<void**>(const_cast<std::uint8_t**>(&vb)));
    const DWORD stride = blended->GetNumBytesPerVertex();
    ASSERT_EQ(stride, 12 + 4 * maxInfl);
    void* bix = nullptr;
    blended->LockIndexBuffer(0, &bix);
    const bool wide = (blended->GetOptions() & D3DXMESH_32BIT) != 0;
    auto index = [&](std::size_t i) -> DWORD {
      return wide ? static_cast<const DWORD*>(bix)[i] : static_cast<const WORD*>(bix)[i];
    };
    DWORD nextFace = 0, nextVertex = 0;
    for (DWORD ci = 0; ci < count; ++ci) {
      const D3DXBONECOMBINATION& e = bc[ci];
      ASSERT_EQ(e.FaceStart, nextFace);
      ASSERT_EQ(e.VertexStart, nextVertex);
      ASSERT_LE(e.VertexStart + e.VertexCount, copies);
      nextFace += e.FaceCount, nextVertex += e.VertexCount;
      std::set<DWORD> palette;
      DWORD filled = 0;
      while (filled < t.palette && e.BoneId[filled] != kEmpty) palette.insert(e.BoneId[filled++]);
      EXPECT_EQ(palette.size(), filled);
      EXPECT_LE(filled, room);
      for (DWORD s = filled; s < t.palette; ++s) EXPECT_EQ(e.BoneId[s], kEmpty);
      // Each face: its attribute, and its corners copies of its old ones
      // within the range, one copy of an old vertex in a combination.
      std::map<DWORD, DWORD> copyOf;
      std::set<DWORD> used;
      for (DWORD k = e.FaceStart; k < e.FaceStart + e.FaceCount; ++k) {
        EXPECT_EQ(attributes[faceRemap[k]], e.AttribId);
        for (DWORD c = 0; c < 3; ++c) {
          const DWORD n = index(k * 3 + c), o = corners[faceRemap[k] * 3 + c];
          ASSERT_GE(n, e.VertexStart);
          ASSERT_LT(n, e.VertexStart + e.VertexCount);
          EXPECT_EQ(old[n], o);
          EXPECT_EQ(copyOf.emplace(o, n).first->second, n);
          used.insert(n);
        }
      }
      EXPECT_EQ(used.size(), e.VertexCount);
      // Each copy: its place, and the blend its weights and slots make.
      for (DWORD n = e.VertexStart; n < e.VertexStart + e.VertexCount; ++n) {
        const std::uint8_t* d = vb + std::size_t{n} * stride;
        float p[3];
        std::memcpy(p, d, 12);
        for (DWORD c = 0; c < 3; ++c) EXPECT_EQ(p[c], static_cast<float>(old[n] * 3 + c));
        if (want[old[n]].empty()) continue;  // no bone: nothing to blend
        std::uint8_t slots[4];
        std::memcpy(slots, d + 12 + (maxInfl - 1) * 4, 4);
        std::map<DWORD, float> got;
        float rest = 1;
        for (DWORD i = 0; i < maxInfl; ++i) {
          float w = rest;
          if (i + 1 < maxInfl) std::memcpy(&w, d + 12 + i * 4, 4), rest -= w;
          if (std::fabs(w) < 1e-5f) continue;  // a slot left empty
          ASSERT_LT(slots[i], filled) << n;
          got[e.BoneId[slots[i]]] += w;
        }
        ASSERT_EQ(got.size(), want[old[n]].size()) << n;
        for (const auto& [b, w] : want[old[n]]) {
          ASSERT_TRUE(got.count(b)) << n << " bone " << b;
          EXPECT_NEAR(got[b], w, 1e-5f) << n << " bone " << b;
        }
      }
    }
    EXPECT_EQ(nextFace, t.faces);
    EXPECT_EQ(nextVertex, copies);
  }
}

TEST(D3DXMesh, FrameDestroyReachesEveryFrameAndContainer) {
  struct Counting : ID3DXAllocateHierarchy {
    int frames = 0, containers = 0;
    HRESULT CreateFrame(LPCSTR, D3DXFRAME**) override { return E_NOTIMPL; }
    HRESULT CreateMeshContainer(LPCSTR, const D3DXMESHDATA*, const D3DXMATERIAL*, const D3DXEFFECTINSTANCE*, DWORD,
                                const DWORD*, ID3DXSkinInfo*, D3DXMESHCONTAINER**) override {
      return E_NOTIMPL;
    }
    HRESULT DestroyFrame(D3DXFRAME* f) override {
      ++frames;
      delete f;
      return S_OK;
    }
    HRESULT DestroyMeshContainer(D3DXMESHCONTAINER* c) override {
      ++containers;
      delete c;
      return S_OK;
    }
  } alloc;
  auto frame = [] { return new D3DXFRAME{}; };
  D3DXFRAME* root = frame();
  root->pFrameFirstChild = frame();
  root->pFrameFirstChild->pFrameSibling = frame();
  root->pFrameFirstChild->pFrameFirstChild = frame();
  root->pMeshContainer = new D3DXMESHCONTAINER{};
  root->pMeshContainer->pNextMeshContainer = new D3DXMESHCONTAINER{};
  EXPECT_EQ(D3DXFrameDestroy(root, &alloc), S_OK);
  EXPECT_EQ(alloc.frames, 4);
  EXPECT_EQ(alloc.containers, 2);
  EXPECT_EQ(D3DXFrameDestroy(nullptr, &alloc), D3DERR_INVALIDCALL);
}

}  // namespace

namespace {

// The loader's corner table, filled with (position, normal) pairs a file
// could choose so that they share one bucket: under the identity hash (each
// pair a multiple of the bucket count), or under the mix without its secret
// (pairs searched for one whose mixed value is). Keyed, they spread over
// the buckets as any pairs do.
TEST(MeshCornerTable, PairsAFileChoosesToCollideSpreadOverTheBuckets) {
  constexpr std::size_t kPairs = 256;
  using Table = std::unordered_map<std::uint64_t, std::uint32_t, platform::d3dx::KeyedCornerHash>;
  Table probe;
  probe.reserve(kPairs);
  const std::uint64_t buckets = probe.bucket_count();
  ASSERT_GT(buckets, 16u);
  const auto unkeyedMix = [](std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  };
  std::vector<std::uint64_t> identity, mixed;
  for (std::uint64_t p = 0; identity.size() < kPairs; ++p)
    identity.push_back(p << 32 | (buckets - (p << 32) % buckets) % buckets);
  for (std::uint64_t p = 0; mixed.size() < kPairs && p < 65536; ++p)
    for (std::uint64_t n = 0; n < 4096 && mixed.size() < kPairs; ++n)
      if (unkeyedMix(p << 32 | n) % buckets == 0) mixed.push_back(p << 32 | n);
  ASSERT_EQ(mixed.size(), kPairs);
  for (const auto& [what, keys] : {std::pair{"identity", &identity}, std::pair{"mix alone", &mixed}}) {
    SCOPED_TRACE(what);
    Table table;
    table.reserve(kPairs);
    ASSERT_EQ(table.bucket_count(), buckets);
    for (const std::uint64_t key : *keys) table.try_emplace(key, 0u);
    ASSERT_EQ(table.size(), kPairs);
    std::size_t fullest = 0;
    for (std::size_t b = 0; b < table.bucket_count(); ++b) fullest = std::max(fullest, table.bucket_size(b));
    // About one a bucket; more than 16 in one has odds far below 1e-9.
    EXPECT_LE(fullest, 16u);
  }
}

}  // namespace

namespace {

// The mix of the corner table's hash without its secret, written out here.
std::uint64_t UnkeyedMix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// A mesh whose every corner is a (position, normal) pair of its own, the
// pairs chosen so that under the unkeyed hash they all fall into one bucket
// of the table the loader sizes for them. Loaded, the table's probes stay a
// small constant per corner at either size; without the key each corner
// would walk all the corners before it.
TEST(MeshCornerTable, CornersChosenToCollideUnkeyedLoadInProbesLinearInTheirCount) {
  constexpr std::uint32_t kSide = 8192;  // positions and normals
  for (const std::uint32_t triangles : {700u, 1400u}) {
    SCOPED_TRACE(triangles);
    const std::size_t corners = std::size_t{triangles} * 3;
    std::unordered_map<std::uint64_t, std::uint32_t, platform::d3dx::KeyedCornerHash,
                       platform::d3dx::CountedCornerEqual>
        sized;
    sized.reserve(std::min<std::size_t>(corners, std::size_t{kSide} * 2));
    const std::uint64_t buckets = sized.bucket_count();
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    for (std::uint64_t p = 0; p < kSide && pairs.size() < corners; ++p)
      for (std::uint64_t n = 0; n < kSide && pairs.size() < corners; ++n)
        if (UnkeyedMix(p << 32 | n) % buckets == 0) pairs.emplace_back(p, n);
    ASSERT_EQ(pairs.size(), corners);

    xmodel::Node mesh = xmodel::Node::Object("Mesh", "Crowd");
    mesh.Int(kSide);
    for (std::uint32_t i = 0; i < kSide; ++i) mesh.Floats({static_cast<float>(i), 0, 0});
    mesh.Int(triangles);
    for (std::uint32_t t = 0; t < triangles; ++t)
      mesh.Int(3).Ints({pairs[t * 3].first, pairs[t * 3 + 1].first, pairs[t * 3 + 2].first});
    xmodel::Node normals = xmodel::Node::Object("MeshNormals");
    normals.Int(kSide);
    for (std::uint32_t i = 0; i < kSide; ++i) normals.Floats({0, 1, static_cast<float>(i)});
    normals.Int(triangles);
    for (std::uint32_t t = 0; t < triangles; ++t)
      normals.Int(3).Ints({pairs[t * 3].second, pairs[t * 3 + 1].second, pairs[t * 3 + 2].second});
    mesh.Add(normals);
    xmodel::Node frame = xmodel::Node::Object("Frame", "Root");
    frame.Add(mesh);

    const std::uint64_t before = platform::d3dx::CornerProbes();
    Loaded l = Load(xmodel::WriteText({frame}));
    const std::uint64_t probes = platform::d3dx::CornerProbes() - before;
    ASSERT_TRUE(l.mesh);
    EXPECT_EQ(l.mesh->GetNumVertices(), corners);
    EXPECT_EQ(l.mesh->GetNumFaces(), triangles);
    EXPECT_LE(probes, corners * 4) << "probes for " << corners << " corners";
  }
}

}  // namespace
