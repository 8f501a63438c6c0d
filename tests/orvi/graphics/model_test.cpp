// Models from X files: loading in each form, the frame tree, materials,
// animation tracks and their blend, the skinned arm posed against a C++
// reference, the model object's setters, the mesh's bounds, normals, hit
// tests and effect parameters, and the camera, light and field-mesh
// tables.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <sys/resource.h>
#include <zlib.h>

#include "graphics_fixture.h"
#include "orvi/core/animation.h"
#include "orvi/core/memory.h"
#include "orvi/graphics/camera_light.h"
#include "orvi/graphics/model.h"
#include "orvi/graphics/texture.h"
#include "orvi/graphics/shader_fx.h"
#include "platform/cp932.h"
#include "platform/d3dx9/xfile/xfile.h"
#include "platform/load_budget.h"
#include "x_writer.h"

namespace {

using namespace orvi_gfx_test;
using LibModel::CAnimationTrack;
using LibModel::CBaseMesh;
using LibModel::CFrame;
using LibModel::CMaterial;
using LibModel::CSkinMesh;
using LibModel::CStaticMesh;
using xmodel::Node;

const std::vector<float> kIdentity16 = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

Node Triangle(const std::string& name, float x) {
  Node mesh = Node::Object("Mesh", name);
  mesh.Int(3).Floats({x, 0, 0, x, 1, 0, x + 1, 0, 0});
  mesh.Int(1).Int(3).Ints({0, 1, 2});
  return mesh;
}

// Frame "Root" with bones B0..B(n-1) and a mesh of n triangles, each
// weighted fully to its own bone.
std::vector<Node> Bones(std::uint32_t n) {
  Node root = Node::Object("Frame", "Root");
  Node mesh = Node::Object("Mesh", "Bony");
  mesh.Int(n * 3);
  for (std::uint32_t i = 0; i < n; ++i) mesh.Floats({float(i), 0, 0, float(i), 1, 0, float(i) + 1, 0, 0});
  mesh.Int(n);
  for (std::uint32_t i = 0; i < n; ++i) mesh.Int(3).Ints({i * 3, i * 3 + 1, i * 3 + 2});
  for (std::uint32_t i = 0; i < n; ++i) {
    root.Add(Node::Object("Frame", "B" + std::to_string(i)));
    Node w = Node::Object("SkinWeights");
    w.Text("B" + std::to_string(i)).Int(3).Ints({i * 3, i * 3 + 1, i * 3 + 2}).Floats({1, 1, 1}).Floats(kIdentity16);
    mesh.Add(w);
  }
  root.Add(mesh);
  return {root};
}

class ModelTest : public GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    ASSERT_TRUE(OrviAnimation::Initialize());
    ASSERT_TRUE(OrviCamera::Initialize());
    ASSERT_TRUE(OrviLight::Initialize());
    ASSERT_TRUE(OrviModel::Initialize());
    ASSERT_TRUE(OrviFieldMesh::Initialize());
    ASSERT_TRUE(OrviModelEx::Initialize());
  }
  void TearDown() override {
    for (CModelObject* m : models_) m->Release();
    OrviFieldMesh::Finalize();
    OrviModelEx::Finalize();
    OrviModel::Finalize();
    OrviCamera::Finalize();
    OrviAnimation::Finalize();
    GraphicsTest::TearDown();
  }

  CModelObject* Load(const std::string& bytes) {
    CModelObject* m = OrviModelEx::CreateFromMemory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 2, 0, 0, 0);
    if (m) models_.push_back(m);
    return m;
  }
  // Loads `file` under a budget it passes: refused whole, the budget's
  // failure line logged once, and last.
  void ExpectRefusedPastBudget(const std::string& file, std::size_t bytes, std::size_t objects);
  // A file that loads with this many frames (0: refused whole, for its
  // levels when tooDeep, else for its budget).
  struct Fate {
    std::string what;
    std::string bytes;
    bool loads;
    std::uint32_t frames;  // in the model's tree when it loads
    bool tooDeep = false;  // refused for its levels rather than its budget
  };
  void ExpectFate(const Fate& c);
  // The hostile shapes of one part of the list (every kHostileParts-th from
  // `part`), in text and compressed form.
  // (ten: the dearest shapes each fall in a part of their own)
  static constexpr std::size_t kHostileParts = 10;
  void ExpectHostileTextForms(std::size_t part);
  void ExpectCompressedHostileForms(std::size_t part);

  std::vector<CModelObject*> models_;
};

TEST_F(ModelTest, CubeLoadsAlikeInEveryFormWithItsMaterials) {
  const auto cube = xmodel::TexturedCube();
  for (const std::string& bytes : {xmodel::WriteText(cube), xmodel::WriteBinary(cube),
                                   xmodel::Compress(xmodel::WriteText(cube)),
                                   xmodel::Compress(xmodel::WriteBinary(cube, true))}) {
    CModelObject* m = Load(bytes);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->GetFrameCount(), 1u);
    EXPECT_STREQ(m->FrameAt(0)->GetName(), "Cube");
    ASSERT_EQ(m->GetMeshCount(), 1u);
    CBaseMesh* mesh = m->GetMeshArray()[0];
    EXPECT_STREQ(mesh->GetName(), "CubeMesh");
    EXPECT_FALSE(m->IsSkinMesh(0));
    EXPECT_EQ(mesh->GetLayout(), 0u);
    EXPECT_EQ(mesh->GetVertexBuffer()->GetCount(), 24u);
    EXPECT_EQ(mesh->GetIndexBuffer()->GetCount(), 36u);
    ASSERT_EQ(mesh->GetMaterialCount(), 2u);
    char name[260];
    mesh->MaterialAt(0)->GetTextureName(0, name);
    EXPECT_STREQ(name, "cube.png");  // the part after the last '\'
    const D3DMATERIAL9& m0 = mesh->MaterialAt(0)->GetMaterial();
    EXPECT_EQ(m0.Diffuse.r, 1.0f);  // textured: white
    EXPECT_EQ(m0.Diffuse.g, 1.0f);
    EXPECT_FLOAT_EQ(m0.Ambient.g, 0.3f);
    const D3DMATERIAL9& m1 = mesh->MaterialAt(1)->GetMaterial();
    EXPECT_EQ(m1.Diffuse.r, 0.0f);
    EXPECT_EQ(m1.Diffuse.b, 1.0f);
    EXPECT_FLOAT_EQ(m1.Ambient.b, 0.3f);
    EXPECT_EQ(m1.Ambient.r, 0.0f);
    // Rigid: one attribute range per material, the triangles sorted by it.
    auto* rigid = static_cast<CStaticMesh*>(mesh);
    ASSERT_EQ(rigid->GetAttributeCount(), 2u);
    EXPECT_EQ(rigid->GetAttributeTable()[0].FaceCount, 6u);
    EXPECT_EQ(rigid->GetAttributeTable()[1].FaceStart, 6u);
    // The file's normals stay outward after the angle-weighted sum.
    const ModelVertex* v = mesh->GetVertexBuffer()->GetData();
    for (std::uint32_t i = 0; i < 24; ++i) {
      float dot = v[i].normal[0] * v[i].position[0] + v[i].normal[1] * v[i].position[1] +
                  v[i].normal[2] * v[i].position[2];
      EXPECT_GT(dot, 0.0f) << i;
      EXPECT_EQ(v[i].color, 0xFFFFFFFFu);
    }
  }
}

TEST_F(ModelTest, FramesMeshesAndNamesFollowTheFile) {
  // Two meshes at the top level: both go to FRAME_ROOT, which keeps the first.
  Node unnamed = Node::Object("Frame");
  unnamed.Add(Triangle("", 5));
  std::string longName(100, 'L');
  Node longFrame = Node::Object("Frame", longName);
  CModelObject* m = Load(xmodel::WriteText({Triangle("First", 0), Triangle("Second", 2), unnamed, longFrame}));
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->GetTopFrameCount(), 3);
  EXPECT_STREQ(m->GetRootFrame()->GetName(), "FRAME_ROOT");
  ASSERT_EQ(m->GetMeshCount(), 1u);  // only the first top-level frame's tree counts
  EXPECT_STREQ(m->GetMeshArray()[0]->GetName(), "First");
  EXPECT_EQ(m->FindMesh("first"), 0);
  EXPECT_EQ(m->FindMesh("Second"), -1);
  m = Load(xmodel::WriteText({unnamed, longFrame}));
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->FrameAt(0)->GetName(), "NO_NAME");
  EXPECT_STREQ(m->GetMeshArray()[0]->GetName(), "NO_NAME");
  m = Load(xmodel::WriteText({longFrame}));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::string(m->FrameAt(0)->GetName()), std::string(63, 'L'));  // cut to the 64-byte buffer
}

TEST_F(ModelTest, FailedLoadsLogTheirReasonAndGiveNull) {
  StartLog();
  EXPECT_EQ(OrviModelEx::CreateFromFile("missing.x", 2, 0, 0, 0), nullptr);
  const std::string junk = "this is not an X file at all";
  EXPECT_EQ(Load(junk), nullptr);
  auto lines = Lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "<B><FONT color=\"BLUE\">OrviModelEx::CreateFromFile</FONT></B> : [ missing.x ] : {");
  EXPECT_EQ(lines[1], "} : <B><FONT color=\"RED\">" + J("ファイルが読み込めませんでした") + "</FONT></B>");
  EXPECT_EQ(lines[2], "<B><FONT color=\"BLUE\">OrviModelEx::CreateFromMemory</FONT></B> : {");
  EXPECT_EQ(lines[3].rfind("<B><FONT color=\"RED\">" + J("列挙オブジェクトの作成に失敗 / ファイルがないか無効な可能性があります [ "), 0),
            0u)
      << lines[3];
}

TEST_F(ModelTest, FortyEightBonesLoadAndFortyNineAreRefused) {
  StartLog();
  CModelObject* m48 = Load(xmodel::WriteText(Bones(48)));
  CModelObject* m49 = Load(xmodel::WriteText(Bones(49)));
  auto lines = Lines();
  ASSERT_NE(m48, nullptr);
  ASSERT_NE(m49, nullptr);
  ASSERT_EQ(m48->GetMeshCount(), 1u);
  EXPECT_TRUE(m48->IsSkinMesh(0));
  auto* skin = static_cast<CSkinMesh*>(m48->GetMeshArray()[0]);
  EXPECT_EQ(skin->GetPaletteSize(), 32u);  // at most 32 bones at once
  EXPECT_EQ(skin->GetInfluenceCount(), 1u);
  EXPECT_EQ(skin->GetLayout(), 2u);
  EXPECT_EQ(skin->GetCombinationCount(), 2u);
  EXPECT_EQ(m49->GetMeshCount(), 0u);
  const std::string refused = "<B><FONT color=\"RED\">" + J("１つのメッシュに使えるボーン数は 48 までです") + "</FONT></B>";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), refused), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "LoadMesh -> Bone [ 32 ]"), 1);
}

// A triangle weighted to three bones at once takes the three-influence
// layout, and with a morph target the three-influence morph layout.
TEST_F(ModelTest, ThreeInfluencesAndTheirMorphLayout) {
  Node root = Node::Object("Frame", "Root");
  Node mesh = Triangle("Three", 0);
  for (int i = 0; i < 3; ++i) {
    root.Add(Node::Object("Frame", "B" + std::to_string(i)));
    Node w = Node::Object("SkinWeights");
    w.Text("B" + std::to_string(i)).Int(3).Ints({0, 1, 2}).Floats({0.25f, 0.25f, 0.5f}).Floats(kIdentity16);
    mesh.Add(w);
  }
  root.Add(mesh);
  CModelObject* m = Load(xmodel::WriteText({root}));
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->GetMeshCount(), 1u);
  auto* skin = static_cast<CSkinMesh*>(m->GetMeshArray()[0]);
  EXPECT_EQ(skin->GetInfluenceCount(), 3u);
  EXPECT_EQ(skin->GetLayout(), 3u);
  m->SetMorphTarget(0, m, 0);
  EXPECT_EQ(skin->GetLayout(), 6u);
}

// A chain of a thousand frames (a long bone chain) loads, poses and goes
// away whole.
TEST_F(ModelTest, AThousandNestedFramesLoad) {
  Node chain = Node::Object("Frame", "F999");
  chain.Add(Triangle("Deep", 0));
  for (int i = 998; i >= 0; --i) {
    Node frame = Node::Object("Frame", "F" + std::to_string(i));
    frame.Add(std::move(chain));
    chain = std::move(frame);
  }
  CModelObject* m = Load(xmodel::WriteText({chain}));
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->GetMeshCount(), 1u);
  D3DXMATRIX move;
  D3DXMatrixTranslation(&move, 1, 2, 3);
  m->Animate(0, 0, 1);
  m->UpdateMatrices(move);
  D3DXMATRIX w;
  m->GetMeshArray()[0]->GetWorldMatrixCopy(&w);
  EXPECT_EQ(w._41, 1.0f);
  EXPECT_EQ(w._43, 3.0f);
}

// The line a refused file leaves, whether the reader refused it or the
// loader's walk did.
std::string LoadFailureLine() {
  return "<B><FONT color=\"RED\">" +
         platform::Utf8ToCp932("列挙オブジェクトの作成に失敗 / ファイルがないか無効な可能性があります [ 未知のエラー。 ]") +
         "</FONT></B>";
}

// The same line with the reason of a file past the load's budget, whether
// the reader, the mesh loader or the loader's walk found it past.
std::string BudgetFailureLine() {
  return "<B><FONT color=\"RED\">" +
         platform::Utf8ToCp932("列挙オブジェクトの作成に失敗 / ファイルがないか無効な可能性があります [ ") +
         Orvi3D::GetErrorText(E_OUTOFMEMORY) + " ]</FONT></B>";
}

void ModelTest::ExpectRefusedPastBudget(const std::string& file, std::size_t bytes, std::size_t objects) {
  platform::LoadScope scope(bytes, objects);
  StartLog();
  EXPECT_EQ(Load(file), nullptr);
  auto lines = Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), BudgetFailureLine()), 1);
  EXPECT_EQ(lines.back(), BudgetFailureLine());
}

std::string NestedFrames(int depth) {
  std::string s = "xof 0303txt 0032\n";
  for (int i = 0; i < depth; ++i) s += "Frame {\n";
  for (int i = 0; i < depth; ++i) s += "}\n";
  return s;
}

// Damaged model files: frames nested or referenced past the walk's levels
// are refused whole with the load-failure line and nothing after it; what
// fits the walk's levels and the load's budget loads.
TEST_F(ModelTest, DamagedAndHostileFilesAreRefusedWhole) {
  const Fate cases[] = {
      {"nested deeper than the reader allows", NestedFrames(1025), false, 0, true},
      {"nested as deep as the reader allows", NestedFrames(1024), true, 1024},
      {"a chain of 1025 frames", xmodel::WriteText(xmodel::FrameChain(1025)), false, 0, true},
      {"a chain of 150 frames (11,325 made)", xmodel::WriteText(xmodel::FrameChain(150)), true, 150},
      {"a chain of 200 frames (20,100 made)", xmodel::WriteText(xmodel::FrameChain(200)), false, 0},
      {"a chain of 100 frames, binary", xmodel::WriteBinary(xmodel::FrameChain(100)), true, 100},
      {"a fan of 13 frames (16,369 made)", xmodel::WriteText(xmodel::FrameFan(13)), true, 8191},
      {"a fan of 16 frames (131,054 made)", xmodel::WriteText(xmodel::FrameFan(16)), false, 0},
      {"a fan of 16 frames, compressed", xmodel::Compress(xmodel::WriteBinary(xmodel::FrameFan(16))), false, 0},
      {"a fan of 40 frames", xmodel::WriteText(xmodel::FrameFan(40)), false, 0},
  };
  for (const auto& c : cases) ExpectFate(c);
}

void ModelTest::ExpectFate(const Fate& c) {
  SCOPED_TRACE(c.what);
  if (c.loads) {  // (unlogged: the log of a large tree takes long to write)
    CModelObject* m = Load(c.bytes);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetFrameCount(), c.frames);
    return;
  }
  StartLog();
  EXPECT_EQ(Load(c.bytes), nullptr);
  auto lines = Lines();
  const std::string line = c.tooDeep ? LoadFailureLine() : BudgetFailureLine();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), line);  // nothing more comes of the file
}

// Every hostile shape (small files whose references ask for far more than
// they hold: materials, skin weights and normals named again and again,
// meshes met again with their materials, thousands of animation sets over
// thousands of frames) in text is refused whole with the load-failure line
// and nothing after it, or loads when it fits the load's budget. (The
// binary and compressed forms are held to each other below.) A part of the
// shapes each, so that each test keeps within its time under the checkers.
void ModelTest::ExpectHostileTextForms(std::size_t part) {
  // Of the hostile shapes these fit the budget as text: 66,000 empty sets
  // over one frame, one material named 16,000 or 100,000 times (of which
  // the list's one material takes only the first), 20,000 materials naming
  // one texture (looked up once), 40,000 frames of one name with 40,000
  // tracks naming it in one set, and 20,000 materials naming as many
  // pictures (holding as many bytes as their lookups are charged: the model
  // loads, its textures missing). A skinned mesh of 48 bones made again at
  // each of 2,000 references of twenty bytes asks for more than its bytes
  // allow in every form.
  const std::map<std::string, std::uint32_t> fit = {{"empty_animation_sets", 1},
                                                    {"material_references_mid_name", 1},
                                                    {"material_references_small", 1},
                                                    {"materials_naming_one_texture", 1},
                                                    {"materials_naming_many_textures", 1},
                                                    {"tracks_naming_shared_frames", 40001}};
  for (const auto& model : xmodel::HostileModels(part, kHostileParts)) {
    auto it = fit.find(model.name);
    const bool loads = it != fit.end();
    ExpectFate({model.name + " text", xmodel::WriteText(model.nodes), loads, loads ? it->second : 0,
                model.name == "frame_chain"});
  }
}

TEST_F(ModelTest, HostileTextFilesLoadOrAreRefusedWhole0) { ExpectHostileTextForms(0); }
TEST_F(ModelTest, HostileTextFilesLoadOrAreRefusedWhole1) { ExpectHostileTextForms(1); }
TEST_F(ModelTest, HostileTextFilesLoadOrAreRefusedWhole2) { ExpectHostileTextForms(2); }
TEST_F(ModelTest, HostileTextFilesLoadOrAreRefusedWhole3) { ExpectHostileTextForms(3); }
TEST_F(ModelTest, HostileTextFilesLoadOrAreRefusedWhole4) { ExpectHostileTextForms(4); }
TEST_F(ModelTest, HostileTextFilesLoadOrAreRefusedWhole5) { ExpectHostileTextForms(5); }
TEST_F(ModelTest, HostileTextFilesLoadOrAreRefusedWhole6) { ExpectHostileTextForms(6); }
TEST_F(ModelTest, HostileTextFilesLoadOrAreRefusedWhole7) { ExpectHostileTextForms(7); }
TEST_F(ModelTest, HostileTextFilesLoadOrAreRefusedWhole8) { ExpectHostileTextForms(8); }
TEST_F(ModelTest, HostileTextFilesLoadOrAreRefusedWhole9) { ExpectHostileTextForms(9); }

// A compressed file is read as its plain form once inflated, and granted
// as it: every hostile shape compressed loads (with the same frames) or is
// refused for the same reason exactly when its binary form is, whatever it
// inflates by. A part of the shapes each, as above.
void ModelTest::ExpectCompressedHostileForms(std::size_t part) {
  for (const auto& model : xmodel::HostileModels(part, kHostileParts)) {
    const std::string binary = xmodel::WriteBinary(model.nodes);
    const std::string compressed = xmodel::Compress(binary);
    SCOPED_TRACE(testing::Message() << model.name << ": " << binary.size() << " bytes, " << compressed.size()
                                    << " compressed");
    CModelObject* plain = Load(binary);
    if (plain) {
      CModelObject* m = Load(compressed);
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->GetFrameCount(), plain->GetFrameCount());
      continue;
    }
    StartLog();
    EXPECT_EQ(Load(compressed), nullptr);
    auto lines = Lines();
    const std::string line = model.name == "frame_chain" ? LoadFailureLine() : BudgetFailureLine();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), line);
  }
}

TEST_F(ModelTest, CompressedHostileFilesFareAsTheirBinaryForms0) { ExpectCompressedHostileForms(0); }
TEST_F(ModelTest, CompressedHostileFilesFareAsTheirBinaryForms1) { ExpectCompressedHostileForms(1); }
TEST_F(ModelTest, CompressedHostileFilesFareAsTheirBinaryForms2) { ExpectCompressedHostileForms(2); }
TEST_F(ModelTest, CompressedHostileFilesFareAsTheirBinaryForms3) { ExpectCompressedHostileForms(3); }
TEST_F(ModelTest, CompressedHostileFilesFareAsTheirBinaryForms4) { ExpectCompressedHostileForms(4); }
TEST_F(ModelTest, CompressedHostileFilesFareAsTheirBinaryForms5) { ExpectCompressedHostileForms(5); }
TEST_F(ModelTest, CompressedHostileFilesFareAsTheirBinaryForms6) { ExpectCompressedHostileForms(6); }
TEST_F(ModelTest, CompressedHostileFilesFareAsTheirBinaryForms7) { ExpectCompressedHostileForms(7); }
TEST_F(ModelTest, CompressedHostileFilesFareAsTheirBinaryForms8) { ExpectCompressedHostileForms(8); }
TEST_F(ModelTest, CompressedHostileFilesFareAsTheirBinaryForms9) { ExpectCompressedHostileForms(9); }

// A reference is one level more, as a nested object is: frames B0 .. B<m-1>
// nested, the last referencing A0 of the frames A0 .. A511 nested, the last
// of those holding a mesh when asked. The walk from B0 reaches A511 at level
// m + 511 and its mesh at m + 512; level 1023 is the deepest there is.
TEST_F(ModelTest, ReferencesAreLevelsOfTheSameDepthLimit) {
  auto file = [](int m, bool mesh) {
    Node a = Node::Object("Frame", "A511");
    if (mesh) a.Add(Triangle("Tip", 0));
    for (int i = 510; i >= 0; --i) {
      Node outer = Node::Object("Frame", "A" + std::to_string(i));
      outer.Add(std::move(a));
      a = std::move(outer);
    }
    Node b = Node::Object("Frame", "B" + std::to_string(m - 1));
    b.Add(Node::Reference("A0"));
    for (int i = m - 2; i >= 0; --i) {
      Node outer = Node::Object("Frame", "B" + std::to_string(i));
      outer.Add(std::move(b));
      b = std::move(outer);
    }
    return xmodel::WriteText({b, a});
  };
  const struct {
    int m;
    bool mesh, loads;
  } cases[] = {{512, false, true}, {513, false, false}, {511, true, true}, {512, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.m) + (c.mesh ? " with the mesh" : ""));
    if (!c.loads) {
      StartLog();
      EXPECT_EQ(Load(file(c.m, c.mesh)), nullptr);
      auto lines = Lines();
      EXPECT_EQ(std::count(lines.begin(), lines.end(), LoadFailureLine()), 1);
      continue;
    }
    CModelObject* m = Load(file(c.m, c.mesh));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetFrameCount(), static_cast<std::uint32_t>(c.m + 512));
    EXPECT_EQ(m->GetMeshCount(), c.mesh ? 1u : 0u);
    EXPECT_STREQ(m->FrameAt(static_cast<std::uint32_t>(c.m + 511))->GetName(), "A511");
  }
}

// What a load made, as the model shows it: frames, meshes, materials,
// animation sets, tracks and track slots.
struct Made {
  std::uint64_t frames = 0, meshes = 0, materials = 0, sets = 0, tracks = 0, slots = 0;
  std::uint64_t Objects() const { return frames + meshes + materials + sets + tracks; }
  std::uint64_t Bytes() const {
    return frames * sizeof(CFrame) + meshes * sizeof(CStaticMesh) + materials * sizeof(CMaterial) +
           sets * sizeof(LibModel::AnimasionSet) + tracks * sizeof(CAnimationTrack) + slots * sizeof(void*);
  }
};
Made MadeIn(CModelObject* m) {
  Made made;
  made.frames = m->GetFrameCount();
  made.meshes = m->GetMeshCount();
  for (std::uint32_t i = 0; i < m->GetMeshCount(); ++i) made.materials += m->GetMeshArray()[i]->GetMaterialCount();
  made.sets = m->GetAnimationCount();
  for (std::uint32_t i = 0; i < m->GetAnimationCount(); ++i)
    made.tracks += static_cast<std::uint64_t>(m->GetAnimationSet(i)->GetChildCount());
  made.slots = made.frames * made.sets;
  return made;
}

// A model of random shape from one seed: frames nested and referencing one
// another, meshes referenced from several frames, material lists naming one
// material many times, texture names of every length, skin weights, sets
// of animations naming frames. Fan-outs up to `most`.
std::vector<Node> RandomModel(std::uint32_t seed, std::uint32_t most) {
  std::mt19937 rng(seed);
  auto upTo = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % (n + 1)); };
  std::vector<Node> file;
  Node material = Node::Object("Material", "M");
  material.Floats({1, 0.5f, 0.25f, 1, 8, 0, 0, 0, 0, 0, 0});
  if (rng() % 2) material.Add(Node::Object("TextureFilename").Text(std::string(upTo(most * 8), 't') + ".png"));
  file.push_back(material);
  Node tri = Triangle("Tri", 0);
  Node list = Node::Object("MeshMaterialList");
  list.Int(1).Int(1).Int(0);
  const std::uint32_t materialRefs = 1 + upTo(most);
  for (std::uint32_t i = 0; i < materialRefs; ++i) list.Add(Node::Reference("M"));
  tri.Add(list);
  if (rng() % 2) {
    Node w = Node::Object("SkinWeights");
    w.Text("F0").Int(3).Ints({0, 1, 2}).Floats({1, 1, 1}).Floats(kIdentity16);
    tri.Add(w);
  }
  file.push_back(tri);
  const std::uint32_t frames = 1 + upTo(12);
  std::vector<Node> chain;
  for (std::uint32_t i = 0; i < frames; ++i) {
    Node f = Node::Object("Frame", "F" + std::to_string(i));
    const std::uint32_t meshRefs = upTo(most / 4 + 1);
    for (std::uint32_t r = 0; r < meshRefs; ++r) f.Add(Node::Reference("Tri"));
    chain.push_back(std::move(f));
  }
  // Each frame nested in the one before or referenced from it.
  for (std::uint32_t i = frames - 1; i > 0; --i) {
    if (rng() % 3 == 0) {
      const std::uint32_t refs = 1 + upTo(3);
      for (std::uint32_t r = 0; r < refs; ++r) chain[i - 1].Add(Node::Reference("F" + std::to_string(i)));
      file.push_back(chain[i]);
    } else {
      chain[i - 1].Add(chain[i]);
    }
  }
  file.insert(file.begin(), chain[0]);
  const std::uint32_t sets = upTo(4);
  for (std::uint32_t s = 0; s < sets; ++s) {
    Node set = Node::Object("AnimationSet", "S" + std::to_string(s));
    const std::uint32_t animations = upTo(most / 2 + 1);
    for (std::uint32_t a = 0; a < animations; ++a) {
      Node key = Node::Object("AnimationKey");
      key.Int(2).Int(2).Int(0).Int(3).Floats({0, 0, 0}).Int(10).Int(3).Floats({1, 2, 3});
      set.Add(Node::Object("Animation").Add(Node::Reference("F" + std::to_string(upTo(frames - 1)))).Add(key));
    }
    file.push_back(set);
  }
  return file;
}

// Everything a load makes is charged to its one budget: a load within a
// budget of exactly what it charged loads alike, a byte or an object less
// is refused whole with the load-failure line; and what is charged covers
// at least what the model holds. Over real models (the cube, the skinned
// arm, a field, a mesh referenced a few times, animations naming frames)
// and models of random shape, each in text and binary form.
TEST_F(ModelTest, EveryLoadIsChargedToOneBudgetAndRefusedJustPastIt) {
  struct Model {
    std::string what;
    std::vector<Node> nodes;
  };
  std::vector<Model> models = {{"cube", xmodel::TexturedCube()},
                               {"arm", xmodel::SkinnedArm()},
                               {"field", xmodel::FieldGrid(8)}};
  {
    Node root = Node::Object("Frame", "Root");
    Node one = Node::Object("Frame", "One");
    one.Add(Triangle("Shared", 0));
    root.Add(one);
    for (int i = 0; i < 3; ++i) root.Add(Node::Object("Frame", "Copy" + std::to_string(i)).Add(Node::Reference("Shared")));
    models.push_back({"a mesh referenced three times", {root}});
  }
  for (std::uint32_t seed = 1; seed <= 40; ++seed) models.push_back({"random " + std::to_string(seed), RandomModel(seed, 12)});

  constexpr std::size_t kPlenty = std::size_t{1} << 40;
  for (const Model& model : models) {
    for (const std::string& bytes : {xmodel::WriteText(model.nodes), xmodel::WriteBinary(model.nodes)}) {
      SCOPED_TRACE(model.what + (bytes[8] == 't' ? " text" : " binary"));
      std::size_t bytesUsed, objectsUsed;
      Made made;
      {
        platform::LoadScope scope(kPlenty, kPlenty);
        CModelObject* m = Load(bytes);
        ASSERT_NE(m, nullptr);
        made = MadeIn(m);
        // (the most held at once: a mesh's building gives its scratch back)
        bytesUsed = scope.Budget().BytesHeldMost();
        objectsUsed = kPlenty - scope.Budget().ObjectsLeft();
        EXPECT_LE(kPlenty - scope.Budget().BytesLeft(), bytesUsed);
      }
      EXPECT_GT(made.frames, 0u);
      EXPECT_GE(objectsUsed, made.Objects());
      EXPECT_GE(bytesUsed, made.Bytes());
      {
        platform::LoadScope scope(bytesUsed, objectsUsed);
        CModelObject* m = Load(bytes);
        ASSERT_NE(m, nullptr);
        const Made again = MadeIn(m);
        EXPECT_EQ(again.Objects(), made.Objects());
        EXPECT_EQ(again.slots, made.slots);
        EXPECT_EQ(scope.Budget().BytesHeldMost(), bytesUsed);
        EXPECT_EQ(scope.Budget().ObjectsLeft(), 0u);
      }
      ExpectRefusedPastBudget(bytes, bytesUsed - 1, objectsUsed);
      ExpectRefusedPastBudget(bytes, bytesUsed, objectsUsed - 1);
    }
  }
}

// Every material the loader makes is charged to the load, an object each.
// A list naming one material again and again costs the reader and the mesh
// loader no object per name, so a model whose lists name thousands of
// materials (in one mesh, or one list shared by many meshes) passes an
// object budget through the materials made alone: one object short of what
// the model holds, it is refused whole with the load-failure line; with
// what the load charged, a little more than that, it loads.
TEST_F(ModelTest, EveryMaterialMadeIsChargedToTheLoad) {
  const struct {
    std::uint32_t meshes, materials;  // meshes sharing the list, names in the list
  } shapes[] = {{1, 3000}, {30, 100}};
  constexpr std::size_t kPlenty = std::size_t{1} << 40;
  for (const auto& shape : shapes) {
    Node material = Node::Object("Material", "M");
    material.Floats({1, 0.5f, 0.25f, 1, 8, 0, 0, 0, 0, 0, 0});
    Node list = Node::Object("MeshMaterialList", "L");
    list.Int(shape.materials).Int(1).Int(shape.materials - 1);
    for (std::uint32_t i = 0; i < shape.materials; ++i) list.Add(Node::Reference("M"));
    Node root = Node::Object("Frame", "Root");
    for (std::uint32_t i = 0; i < shape.meshes; ++i)
      root.Add(Node::Object("Frame", "F" + std::to_string(i))
                   .Add(Triangle("T" + std::to_string(i), static_cast<float>(i)).Add(Node::Reference("L"))));
    const std::vector<Node> nodes = {material, list, root};
    for (const std::string& bytes : {xmodel::WriteText(nodes), xmodel::WriteBinary(nodes)}) {
      SCOPED_TRACE(std::to_string(shape.meshes) + " meshes, " + std::to_string(shape.materials) + " materials" +
                   (bytes[8] == 't' ? ", text" : ", binary"));
      std::size_t objectsUsed;
      Made made;
      {
        platform::LoadScope scope(kPlenty, kPlenty);
        CModelObject* m = Load(bytes);
        ASSERT_NE(m, nullptr);
        made = MadeIn(m);
        objectsUsed = kPlenty - scope.Budget().ObjectsLeft();
      }
      EXPECT_EQ(made.meshes, shape.meshes);
      EXPECT_EQ(made.materials, std::uint64_t{shape.meshes} * shape.materials);
      EXPECT_GE(objectsUsed, made.Objects());
      ExpectRefusedPastBudget(bytes, kPlenty, made.Objects() - 1);
      {
        platform::LoadScope scope(kPlenty, objectsUsed);
        CModelObject* m = Load(bytes);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(MadeIn(m).materials, made.materials);
      }
    }
  }
}

// Models of random shape with fan-outs into the thousands and texture names
// into the tens of kilobytes, under the default budget: each loads with
// its every part charged, or is refused whole; none takes more than the
// budget allows. (Four of the seeds under the address checker, whose
// loads take ten times as long: still text and compressed, small and large
// fan-outs, and both outcomes.)
TEST_F(ModelTest, RandomReferenceFanOutsLoadOrAreRefusedWithinTheBudget) {
  std::vector<std::uint32_t> seeds;
#if defined(__SANITIZE_ADDRESS__)
  seeds = {100, 107, 121, 135};
#else
  for (std::uint32_t seed = 100; seed < 140; ++seed) seeds.push_back(seed);
#endif
  std::uint32_t loaded = 0, refused = 0;
  for (const std::uint32_t seed : seeds) {
    SCOPED_TRACE(seed);
    const auto nodes = RandomModel(seed, seed % 2 ? 3000 : 12000);
    const std::string plain = seed % 3 ? xmodel::WriteBinary(nodes) : xmodel::WriteText(nodes);
    const std::string bytes = seed % 3 ? xmodel::Compress(plain) : plain;
    platform::LoadScope scope;  // the figures every model load has
    StartLog();
    CModelObject* m = Load(bytes);
    auto lines = Lines();
    if (m) {
      ++loaded;
      const Made made = MadeIn(m);
      EXPECT_GE(platform::LoadBudget::kModelObjects - scope.Budget().ObjectsLeft(), made.Objects());
      EXPECT_GE(platform::LoadBudget::kModelBytes - scope.Budget().BytesLeft(), made.Bytes());
      EXPECT_EQ(std::count(lines.begin(), lines.end(), BudgetFailureLine()), 0);
    } else {
      ++refused;
      EXPECT_TRUE(scope.Budget().Spent());
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), BudgetFailureLine());
    }
  }
  // The seeds give both outcomes.
  EXPECT_GT(loaded, 0u);
  EXPECT_GT(refused, 0u);
}

// The work of a load's walks (children visited, names copied, data read,
// lists looped over at every reference) is charged where it is done: each
// shape that makes little but walks much is refused whole once its walk
// passes a budget of 40,000 steps, and loads with an eighth of the walk.
// Whatever the outcome, the steps granted stay within the budget (and a
// few refused asks past it), and the reader hands out no more objects than
// steps were charged.
// The log of the frame tree writes an indent level per depth on every
// frame's line: each line, and each 16 levels of its indent, is charged as
// a step of the load, so a file of deep, wide frames cannot make a log
// longer than its load may work. A budget short of the log's steps refuses
// the model, its log stopping within the steps it had.
TEST_F(ModelTest, TheFrameTreeLogIsChargedPerIndentLevel) {
  // A chain 64 frames deep ending in a fan of 16,383 frames: the lines of
  // the fan's frames sit 64 to 77 levels down.
  Node chain = Node::Object("Frame", "C0").Add(Node::Reference("F13"));
  for (int j = 1; j < 64; ++j) chain = Node::Object("Frame", "C" + std::to_string(j)).Add(std::move(chain));
  std::vector<Node> nodes;
  nodes.push_back(std::move(chain));
  nodes.push_back(Node::Object("Frame", "F0"));
  for (int k = 1; k <= 13; ++k) {
    Node f = Node::Object("Frame", "F" + std::to_string(k));
    f.Add(Node::Reference("F" + std::to_string(k - 1))).Add(Node::Reference("F" + std::to_string(k - 1)));
    nodes.push_back(std::move(f));
  }
  const std::string file = xmodel::WriteText(nodes);
  // The steps of the log: a line and each 16 levels of its indent.
  auto levels = [](const std::vector<std::string>& lines) {
    std::uint64_t n = 0;
    for (const std::string& line : lines) {
      std::uint64_t depth = 0;
      for (std::size_t at = 0; line.compare(at, 2, "\x81\x40") == 0; at += 2) ++depth;
      if (line.find("[ ") != std::string::npos) n += 1 + depth / 16;
    }
    return n;
  };
  std::uint64_t worked = 0, logged = 0;
  {
    platform::LoadScope scope(platform::LoadBudget::kModelBytes, platform::LoadBudget::kModelObjects);
    StartLog();
    CModelObject* m = Load(file);
    logged = levels(Lines());
    worked = scope.Budget().Worked();
    ASSERT_NE(m, nullptr);  // (released with the test's other models)
  }
  ASSERT_GT(logged, 80000u);  // a line for each of the fan's frames, and four for its indent
  EXPECT_GE(worked, logged);
  platform::LoadScope scope(platform::LoadBudget::kModelBytes, platform::LoadBudget::kModelObjects,
                            worked - logged / 2);
  StartLog();
  EXPECT_EQ(Load(file), nullptr);
  auto lines = Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), BudgetFailureLine());
  EXPECT_LE(levels(lines), worked - logged / 2);
  EXPECT_LE(scope.Budget().Worked(), worked - logged / 2 + 8);
}

TEST_F(ModelTest, EveryWalkIsChargedAsWorkAndStopsAtTheBudget) {
  constexpr std::uint64_t kSteps = 40000;
  const struct {
    const char* what;
    std::vector<Node> (*shape)(std::uint32_t, std::uint32_t);
    std::uint32_t size;  // walked at each of 40 references (5 for the one that loads)
  } shapes[] = {
      {"frame children passed over", xmodel::FramePassedOverChildren, 2000},
      {"animation children passed over", xmodel::AnimationPassedOverChildren, 2000},
      {"material children before its texture name", xmodel::MaterialPassedOverChildren, 2000},
      {"mesh children passed over", xmodel::MeshPassedOverChildren, 2000},
      {"a child frame's long name", xmodel::FrameLongChildName, 64000},
      {"vertex colours written over", xmodel::VertexColorReferences, 2000},
      {"the face table filled from a material list", xmodel::MaterialListReferences, 2000},
      {"a key block passed over", xmodel::AnimationKeyLastKeyLong, 2000},
  };
  for (const auto& shape : shapes)
    for (std::uint32_t references : {40u, 5u}) {
      for (int form = 0; form < 3; ++form) {
        SCOPED_TRACE(testing::Message() << shape.what << ", " << references << " references, form " << form);
        const auto nodes = shape.shape(shape.size, references);
        const std::string bytes = form == 0   ? xmodel::WriteText(nodes)
                                  : form == 1 ? xmodel::WriteBinary(nodes)
                                              : xmodel::Compress(xmodel::WriteBinary(nodes));
        // (the one that loads also builds its mesh's table, adjacency and
        // buffers, a few steps a corner)
        const std::uint64_t steps = references == 5 ? 2 * kSteps : kSteps;
        platform::LoadScope scope(platform::LoadBudget::kModelBytes, platform::LoadBudget::kModelObjects, steps);
        const std::uint64_t handedOut = platform::xfile::ObjectsHandedOut();
        StartLog();
        CModelObject* m = Load(bytes);
        auto lines = Lines();
        const std::uint64_t worked = scope.Budget().Worked();
        EXPECT_LE(worked, steps + 8);
        EXPECT_LE(platform::xfile::ObjectsHandedOut() - handedOut, worked);
        if (references == 5) {
          EXPECT_NE(m, nullptr);
          continue;
        }
        EXPECT_EQ(m, nullptr);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), BudgetFailureLine());
      }
    }
}

// Reference graphs of random shape over every kind of object a reference
// can name (frames, meshes and each of their parts, materials and texture
// names, animations, key blocks, matrices and objects no loader reads), each
// object holding up to 24 references to those before it, so that the walks
// fan out to far more than any budget: the steps a load is granted stay
// within its budget (plus a few asks refused), the reader hands out no more
// objects than were charged, and the same graph takes the same steps in
// binary and compressed form, and in text as many more as its read takes.
TEST_F(ModelTest, RandomReferenceGraphsWorkWithinTheBudgetInEveryForm) {
  constexpr std::uint64_t kSteps = 30000;
  auto graph = [](std::uint32_t seed) {
    std::mt19937 rng(seed);
    auto upTo = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % (n + 1)); };
    auto object = [&](std::uint32_t kind, const std::string& name) {
      switch (kind) {
        case 0: return Node::Object("Frame", name);
        case 1: return Triangle(name, 0);
        case 2: return Node::Object("Material", name).Floats({1, 1, 1, 1, 8, 0, 0, 0, 0, 0, 0});
        case 3: return Node::Object("MeshMaterialList", name).Int(1).Int(3).Ints({0, 0, 0});
        case 4: return Node::Object("MeshVertexColors", name).Int(2).Int(0).Floats({1, 0, 0, 1}).Int(2).Floats({0, 1, 0, 1});
        case 5: return Node::Object("MeshNormals", name).Int(1).Floats({0, 0, 1}).Int(1).Int(3).Ints({0, 0, 0});
        case 6: return Node::Object("MeshTextureCoords", name).Int(3).Floats({0, 0, 1, 0, 0, 1});
        case 7: return Node::Object("SkinWeights", name).Text("G0").Int(1).Int(0).Float(1).Floats(kIdentity16);
        case 8: return Node::Object("Animation", name);
        case 9: return Node::Object("AnimationKey", name).Int(2).Int(1).Int(0).Int(3).Floats({1, 2, 3});
        case 10: return Node::Object("FrameTransformMatrix", name).Floats(kIdentity16);
        case 11: return Node::Object("TextureFilename", name).Text("t.png");
        default: return Node::Object("Boolean", name).Int(1);
      }
    };
    std::vector<Node> file;
    const std::uint32_t count = 4 + upTo(12);
    for (std::uint32_t i = 0; i < count; ++i) {
      Node o = object(rng() % 3 ? upTo(12) : 0, "G" + std::to_string(i));  // frames a third or more
      const std::uint32_t refs = i ? upTo(24) : 0;
      for (std::uint32_t r = 0; r < refs; ++r) o.Add(Node::Reference("G" + std::to_string(upTo(i - 1))));
      file.push_back(std::move(o));
    }
    Node root = Node::Object("Frame", "Root");
    Node set = Node::Object("AnimationSet");
    for (std::uint32_t r = upTo(24); r > 0; --r) root.Add(Node::Reference("G" + std::to_string(upTo(count - 1))));
    for (std::uint32_t r = upTo(24); r > 0; --r) set.Add(Node::Reference("G" + std::to_string(upTo(count - 1))));
    file.push_back(std::move(root));
    file.push_back(std::move(set));
    return file;
  };
  std::uint32_t loaded = 0, refused = 0;
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    const auto nodes = graph(seed);
    std::uint64_t steps[3] = {};
    bool made[3] = {};
    const std::string forms[3] = {xmodel::WriteText(nodes), xmodel::WriteBinary(nodes),
                                  xmodel::Compress(xmodel::WriteBinary(nodes))};
    for (int form = 0; form < 3; ++form) {
      platform::LoadScope scope(platform::LoadBudget::kModelBytes, platform::LoadBudget::kModelObjects, kSteps);
      const std::uint64_t handedOut = platform::xfile::ObjectsHandedOut();
      CModelObject* m = Load(forms[form]);
      made[form] = m != nullptr;
      steps[form] = scope.Budget().Worked();
      EXPECT_LE(steps[form], kSteps + 8) << "form " << form;
      EXPECT_LE(platform::xfile::ObjectsHandedOut() - handedOut, steps[form]) << "form " << form;
      if (!m) EXPECT_TRUE(scope.Budget().Spent()) << "form " << form;
    }
    // (the text's longer read charged as it is read: a step a
    // kBytesPerStep bytes, each form's remainder below a step)
    if (made[0]) {
      auto read = [](const std::string& file) { return (file.size() - 16) / platform::xfile::kBytesPerStep; };
      EXPECT_NEAR(static_cast<double>(steps[0] - read(forms[0])), static_cast<double>(steps[1] - read(forms[1])), 2);
    }
    EXPECT_EQ(steps[2], steps[1]);
    EXPECT_EQ(made[1], made[0]);
    EXPECT_EQ(made[2], made[0]);
    (made[0] ? loaded : refused) += 1;
  }
  // The seeds give both outcomes.
  EXPECT_GT(loaded, 0u);
  EXPECT_GT(refused, 0u);
}

// A picture named by many spellings of its path ("t.png", "./t.png",
// ".//./t.png", "sub/../t.png", ...) is one file, so one texture; the
// textures a model takes are charged to its load, and a model naming more
// pictures than its budget holds is refused whole, nothing of it kept.
TEST_F(ModelTest, TexturesAreOnePerFileAndChargedToTheLoad) {
  std::filesystem::create_directories(dir_ / "sub");
  WritePng(dir_ / "t.png", 64, 64, [](int, int) { return 0xFF102030u; });
  WritePng(dir_ / "u.png", 64, 64, [](int, int) { return 0xFF405060u; });
  WritePng(dir_ / "v.png", 64, 64, [](int, int) { return 0xFF708090u; });
  auto model = [](const std::vector<std::string>& textures) {
    Node mesh = Triangle("Tri", 0);
    Node list = Node::Object("MeshMaterialList");
    list.Int(static_cast<std::uint32_t>(textures.size())).Int(1).Int(0);
    for (const auto& t : textures)
      list.Add(Node::Object("Material").Floats({1, 1, 1, 1, 8, 0, 0, 0, 0, 0, 0}).Add(
          Node::Object("TextureFilename").Text(t)));
    mesh.Add(list);
    return xmodel::WriteText({Node::Object("Frame", "Root").Add(mesh)});
  };
  const std::vector<std::string> spellings = {"t.png",      "./t.png",     ".//./t.png", "././/t.png",
                                              "sub/../t.png", "sub\\..\\t.png", "sub/./../t.png", "T.PNG"};
  CModelObject* m = Load(model(spellings));
  ASSERT_NE(m, nullptr);
  CBaseMesh* mesh = m->GetMeshArray()[0];
  ASSERT_EQ(mesh->GetMaterialCount(), spellings.size());
  CTexture* first = mesh->MaterialAt(0)->GetTexture(0);
  ASSERT_NE(first, nullptr);
  for (std::uint32_t i = 1; i < spellings.size(); ++i) EXPECT_EQ(mesh->MaterialAt(i)->GetTexture(0), first) << spellings[i];

  // Three pictures of 64 x 64 texels: a budget holding the model and two of
  // them refuses it, one holding all three loads it.
  const std::string three = model({"t.png", "u.png", "v.png", "./u.png"});
  std::size_t used;
  {
    platform::LoadScope scope;
    ASSERT_NE(Load(three), nullptr);
    used = scope.Budget().BytesGiven() - scope.Budget().BytesLeft();
  }
  {
    platform::LoadScope scope(used, platform::LoadBudget::kModelObjects);
    EXPECT_NE(Load(three), nullptr);
  }
  ExpectRefusedPastBudget(three, used - 64 * 64 * 4 + 64, platform::LoadBudget::kModelObjects);
}

// Honest models at the texture end: many small pictures, and a few large
// ones whose texels together pass what the model's own data may make. Each
// loads whole, every material holding its own picture.
TEST_F(ModelTest, ModelsOfManyOrLargeTexturesLoad) {
  const struct {
    std::uint32_t pictures;
    int side;
  } cases[] = {{300, 1}, {5, 2048}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pictures << " pictures of " << c.side << " x " << c.side);
    Node mesh = Triangle("Tri", 0);
    Node list = Node::Object("MeshMaterialList");
    list.Int(c.pictures).Int(1).Int(0);
    for (std::uint32_t i = 0; i < c.pictures; ++i) {
      // (one picture, copied: each copy is a file of its own, so a texture)
      const std::string name = "many/p" + std::to_string(c.side) + "_" + std::to_string(i) + ".png";
      if (i == 0)
        WritePng(dir_ / name, c.side, c.side, [](int x, int y) { return 0xFF000000u | (x ^ y); });
      else
        std::filesystem::copy_file(dir_ / ("many/p" + std::to_string(c.side) + "_0.png"), dir_ / name);
      list.Add(Node::Object("Material").Floats({1, 1, 1, 1, 8, 0, 0, 0, 0, 0, 0}).Add(
          Node::Object("TextureFilename").Text(name)));
    }
    mesh.Add(list);
    [&] {
      CModelObject* m = Load(xmodel::WriteText({Node::Object("Frame", "Root").Add(mesh)}));
      ASSERT_NE(m, nullptr);
      CBaseMesh* loaded = m->GetMeshArray()[0];
      ASSERT_EQ(loaded->GetMaterialCount(), c.pictures);
      for (std::uint32_t i = 0; i < c.pictures; ++i) {
        CTexture* t = loaded->MaterialAt(i)->GetTexture(0);
        ASSERT_NE(t, nullptr) << i;
        EXPECT_EQ(t->GetWidth(), static_cast<std::uint32_t>(c.side)) << i;
      }
    }();
  }
}

// A name spelt in no file's case is looked for among its folder's entries,
// the folder read once a load: beside a folder of 2,000 files, 300 names of
// missing pictures cost the folder's one read (16 steps an entry) more than
// beside an empty folder, not a read for every name, and both load (their
// stages left empty); 1,000 pictures each named in another case than its
// file's, in a folder of their own, all load. A model whose folder its
// budget cannot read is refused, its steps within the budget.
TEST_F(ModelTest, AFolderIsReadOnceALoadAndChargedForItsEntries) {
  auto missing = [&](const std::string& folder) {
    Node mesh = Triangle("Tri", 0);
    Node list = Node::Object("MeshMaterialList");
    list.Int(300).Int(1).Int(0);
    for (int i = 0; i < 300; ++i)
      list.Add(Node::Object("Material").Floats({1, 1, 1, 1, 8, 0, 0, 0, 0, 0, 0}).Add(
          Node::Object("TextureFilename").Text(folder + "Missing" + std::to_string(i) + ".png")));
    mesh.Add(list);
    return xmodel::WriteText({Node::Object("Frame", "Root").Add(mesh)});
  };
  std::filesystem::create_directories(dir_ / "few");
  std::filesystem::create_directories(dir_ / "many");
  for (int i = 0; i < 2000; ++i) std::ofstream(dir_ / ("many/f" + std::to_string(i) + ".dat"));
  auto worked = [&](const std::string& model) {
    platform::LoadScope scope;
    EXPECT_NE(Load(model), nullptr);
    return scope.Budget().Worked();
  };
  const std::uint64_t few = worked(missing("few/")), many = worked(missing("many/"));
  EXPECT_GE(many, few + 2000 * 16);
  EXPECT_LT(many, few + 2 * 2000 * 16);

  std::filesystem::create_directories(dir_ / "cased");
  Node mesh = Triangle("Tri", 0);
  Node list = Node::Object("MeshMaterialList");
  list.Int(1000).Int(1).Int(0);
  WritePng(dir_ / "cased/Pic0.PNG", 2, 2, [](int x, int y) { return 0xFF000000u | (x ^ y); });
  for (int i = 0; i < 1000; ++i) {
    if (i > 0) std::filesystem::copy_file(dir_ / "cased/Pic0.PNG", dir_ / ("cased/Pic" + std::to_string(i) + ".PNG"));
    list.Add(Node::Object("Material").Floats({1, 1, 1, 1, 8, 0, 0, 0, 0, 0, 0}).Add(
        Node::Object("TextureFilename").Text("CASED/pic" + std::to_string(i) + ".png")));
  }
  mesh.Add(list);
  [&] {
    CModelObject* m = Load(xmodel::WriteText({Node::Object("Frame", "Root").Add(mesh)}));
    ASSERT_NE(m, nullptr);
    CBaseMesh* loaded = m->GetMeshArray()[0];
    ASSERT_EQ(loaded->GetMaterialCount(), 1000u);
    for (std::uint32_t i = 0; i < 1000; ++i) ASSERT_NE(loaded->MaterialAt(i)->GetTexture(0), nullptr) << i;
  }();

  platform::LoadScope scope(platform::LoadBudget::kModelBytes, platform::LoadBudget::kModelObjects, 20000);
  StartLog();
  EXPECT_EQ(Load(missing("many/")), nullptr);
  EXPECT_LE(scope.Budget().Worked(), scope.Budget().StepsGiven() + 8);
  auto lines = Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), BudgetFailureLine());
}

// A lookup is charged by the paths it looks at, not a fixed figure: 300
// missing pictures named eight folders deep (every folder there, so each is
// looked at in turn) cost at least 16 steps for each folder of each name
// more than the same names at the top, and both load.
TEST_F(ModelTest, ALookupIsChargedForThePathsItLooksAt) {
  std::filesystem::create_directories(dir_ / "d/d/d/d/d/d/d/d");
  auto worked = [&](const std::string& folder) {
    Node mesh = Triangle("Tri", 0);
    Node list = Node::Object("MeshMaterialList");
    list.Int(300).Int(1).Int(0);
    for (int i = 0; i < 300; ++i)
      list.Add(Node::Object("Material").Floats({1, 1, 1, 1, 8, 0, 0, 0, 0, 0, 0}).Add(
          Node::Object("TextureFilename").Text(folder + "p" + std::to_string(i) + ".png")));
    mesh.Add(list);
    platform::LoadScope scope;
    EXPECT_NE(Load(xmodel::WriteText({Node::Object("Frame", "Root").Add(mesh)})), nullptr);
    return scope.Budget().Worked();
  };
  const std::uint64_t top = worked(""), deep = worked("d/d/d/d/d/d/d/d/");
  EXPECT_GE(deep, top + 300 * 8 * 16);
}

// A lookup is charged by its name as well: a step, and one more for every
// 64 bytes of it. Two models of the same bytes, 300 materials naming
// pictures in a folder that is not there (so the file system stops at the
// folder, whatever the picture's name), and a frame's unused materials
// naming the others: the one that looks up the long names (258 bytes)
// works 4 steps a name more than the one that looks up the short ones.
TEST_F(ModelTest, ALookupIsChargedByItsName) {
  auto worked = [&](bool longLookedUp) {
    Node mesh = Triangle("Tri", 0);
    Node list = Node::Object("MeshMaterialList");
    list.Int(300).Int(1).Int(0);
    Node unused = Node::Object("Frame", "Unused");
    for (int i = 0; i < 300; ++i) {
      char number[8];
      std::snprintf(number, sizeof number, "%03d", i);
      const std::string longName = "absent/" + std::string(number) + std::string(248, 'l');  // 258 bytes
      const std::string shortOne = "absent/" + std::string(number);                          // 10 bytes
      auto material = [](const std::string& name) {
        return Node::Object("Material").Floats({1, 1, 1, 1, 8, 0, 0, 0, 0, 0, 0}).Add(
            Node::Object("TextureFilename").Text(name));
      };
      list.Add(material(longLookedUp ? longName : shortOne));
      unused.Add(material(longLookedUp ? shortOne : longName));
    }
    mesh.Add(list);
    platform::LoadScope scope;
    EXPECT_NE(Load(xmodel::WriteText({Node::Object("Frame", "Root").Add(mesh), unused})), nullptr);
    return scope.Budget().Worked();
  };
  const std::uint64_t shortNames = worked(false), longNames = worked(true);
  EXPECT_EQ(longNames - shortNames, 300u * 4);
}

// A picture is charged before it is decoded: a model naming a picture of
// 16384 x 4096 texels (an 8 KB file of one-bit rows, 256 MB once decoded),
// under a budget that holds less, is refused whole without the load ever
// holding it, in a process whose peak grows by far less than the picture.
TEST_F(ModelTest, APictureLargerThanTheBudgetIsRefusedBeforeItIsDecoded) {
  constexpr std::uint32_t kWidth = 16384, kHeight = 4096;
  auto chunk = [](std::string& png, const char* type, const std::string& data) {
    const std::uint32_t n = static_cast<std::uint32_t>(data.size());
    const unsigned char len[4] = {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                                  static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    png.append(reinterpret_cast<const char*>(len), 4);
    const std::string body = std::string(type, 4) + data;
    png += body;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    const unsigned char c[4] = {static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
                                static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
    png.append(reinterpret_cast<const char*>(c), 4);
  };
  std::string raw(std::size_t{kHeight} * (1 + kWidth / 8), '\0');  // filter byte, then one bit a texel
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                      static_cast<uLong>(raw.size()), 9),
            Z_OK);
  packed.resize(packedSize);
  std::string png = "\x89PNG\r\n\x1a\n";
  const char ihdr[13] = {0, 0, 0x40, 0, 0, 0, 0x10, 0, 1, 0, 0, 0, 0};  // 16384 x 4096, grey, one bit
  chunk(png, "IHDR", std::string(ihdr, 13));
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  {
    std::ofstream out(dir_ / "huge.png", std::ios::binary);
    out.write(png.data(), static_cast<std::streamsize>(png.size()));
  }
  Node mesh = Triangle("Tri", 0);
  mesh.Add(Node::Object("MeshMaterialList").Int(1).Int(1).Int(0).Add(
      Node::Object("Material").Floats({1, 1, 1, 1, 8, 0, 0, 0, 0, 0, 0}).Add(
          Node::Object("TextureFilename").Text("huge.png"))));
  const std::string model = xmodel::WriteText({Node::Object("Frame", "Root").Add(mesh)});
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  platform::LoadScope scope(platform::LoadBudget::kModelBytes, platform::LoadBudget::kModelObjects,
                            platform::LoadBudget::kModelSteps, platform::LoadBudget::kModelTexelBytes);
  StartLog();
  EXPECT_EQ(Load(model), nullptr);
  getrusage(RUSAGE_SELF, &after);
  auto lines = Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), BudgetFailureLine());
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "KB";
}

// Every frame takes, in every set, the set's first track that names it
// (names compared without case), and a set naming no frame leaves its
// slots empty.
TEST_F(ModelTest, AnimationsBindToTheFramesTheyNameInEverySet) {
  auto animation = [](const char* frame, float x) {
    Node key = Node::Object("AnimationKey");
    key.Int(2).Int(1).Int(0).Int(3).Floats({x, 0, 0});
    return Node::Object("Animation").Add(Node::Reference(frame)).Add(key);
  };
  Node root = Node::Object("Frame", "Root");
  root.Add(Node::Object("Frame", "Arm")).Add(Node::Object("Frame", "Leg"));
  Node other = Node::Object("Frame", "ARM");  // a second frame of the same name but for case
  root.Add(other);
  Node s0 = Node::Object("AnimationSet", "S0");
  s0.Add(animation("Leg", 1)).Add(animation("Arm", 2)).Add(animation("ARM", 3));
  Node s1 = Node::Object("AnimationSet", "S1");
  s1.Add(animation("Root", 4));
  Node s2 = Node::Object("AnimationSet", "S2");
  CModelObject* m = Load(xmodel::WriteText({root, s0, s1, s2}));
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->GetFrameCount(), 4u);
  ASSERT_EQ(m->GetAnimationCount(), 3u);
  const struct {
    std::uint32_t frame, set;
    float x;  // the bound track's position; NAN when none is bound
  } cases[] = {{0, 0, NAN}, {1, 0, 2}, {2, 0, 1}, {3, 0, 2}, {0, 1, 4}, {1, 1, NAN}, {3, 1, NAN}, {0, 2, NAN}, {1, 2, NAN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "frame " << c.frame << " set " << c.set);
    CFrame* f = m->FrameAt(c.frame);
    ASSERT_EQ(f->GetTrackCount(), 3u);
    CAnimationTrack* track = nullptr;
    const bool bound = f->GetTrack(c.set, &LibModel::kAnimasionSetClass, &track);
    ASSERT_EQ(bound, !std::isnan(c.x));
    if (!bound) continue;
    D3DXVECTOR3 t, sc;
    D3DXQUATERNION q;
    D3DXMATRIX rest;
    D3DXMatrixIdentity(&rest);
    track->EvaluateParts(&t, &sc, &q, 0, 1, D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 1, 1), rest);
    EXPECT_EQ(t.x, c.x);
    track->Release();
  }
}

// Rotation keys keep w and negate x, y and z; one more quaternion repeats
// the last key whole. The frame tree goes to the log indented by its depth.
TEST_F(ModelTest, RotationKeysAreNegatedAndTheLastRepeatedAndTheTreeIsLogged) {
  Node key = Node::Object("AnimationKey");
  key.Int(0).Int(2).Int(0).Int(4).Floats({0.5f, 0.1f, 0.2f, 0.3f}).Int(10).Int(4).Floats({0.4f, -0.6f, 0.7f, -0.8f});
  Node inner = Node::Object("Frame", "Inner");
  inner.Add(Node::Object("Frame", "Innermost"));
  Node outer = Node::Object("Frame", "Outer");
  outer.Add(inner);
  Node set = Node::Object("AnimationSet", "Turn");
  set.Add(Node::Object("Animation").Add(Node::Reference("Inner")).Add(key));
  StartLog();
  CModelObject* m = Load(xmodel::WriteText({outer, set}));
  auto lines = Lines();
  ASSERT_NE(m, nullptr);
  CAnimationTrack* track = nullptr;
  ASSERT_TRUE(m->FrameAt(1)->GetTrack(0, &LibModel::kAnimasionSetClass, &track));
  ASSERT_EQ(track->keyCount, 2u);
  const float want[3][4] = {{-0.1f, -0.2f, -0.3f, 0.5f}, {0.6f, -0.7f, 0.8f, 0.4f}, {0.6f, -0.7f, 0.8f, 0.4f}};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(track->quaternions[k].x, want[k][0]);
    EXPECT_EQ(track->quaternions[k].y, want[k][1]);
    EXPECT_EQ(track->quaternions[k].z, want[k][2]);
    EXPECT_EQ(track->quaternions[k].w, want[k][3]);
  }
  track->Release();
  const std::string tree[] = {"[ Outer ]", J("　") + "[ Inner ]", J("　　") + "[ Innermost ]"};
  auto at = std::find(lines.begin(), lines.end(), tree[0]);
  ASSERT_NE(at, lines.end());
  ASSERT_GE(lines.end() - at, 3);
  EXPECT_EQ(at[1], tree[1]);
  EXPECT_EQ(at[2], tree[2]);
}

// The animation-curve table is shared by every model. A model needing a
// curve the table cannot give is refused whole with the budget's line, not
// loaded with a track that lacks it; one load may take at most half the
// table (a model of half the table and one curve more is refused, and
// leaves the table as it found it), so a model loaded after a large one
// still finds its curves.
TEST_F(ModelTest, AModelThatCannotHaveItsCurvesIsRefusedAndTakesAtMostHalfTheTable) {
  // tracks animations of one position key each (three curves apiece).
  auto animated = [](std::uint32_t tracks) {
    Node root = Node::Object("Frame", "Root");
    root.Add(Triangle("Tri", 0));
    Node set = Node::Object("AnimationSet", "S");
    for (std::uint32_t i = 0; i < tracks; ++i) {
      Node key = Node::Object("AnimationKey");
      key.Int(2).Int(1).Int(0).Int(3).Floats({1, 2, 3});
      set.Add(Node::Object("Animation").Add(Node::Reference("Root")).Add(key));
    }
    return xmodel::WriteText({root, set});
  };
  auto freeSlots = [] {
    std::vector<int> held;
    for (int h; (h = OrviAnimation::Create(1)) >= 0;) held.push_back(h);
    const std::size_t n = held.size();
    for (int h : held) OrviAnimation::Release(h);
    return n;
  };
  const std::size_t free = freeSlots();
  const std::string small = animated(1);
  // All but two slots taken elsewhere: the model's three curves do not fit.
  std::vector<int> others;
  for (std::size_t i = 0; i + 2 < free; ++i) others.push_back(OrviAnimation::Create(1));
  StartLog();
  EXPECT_EQ(Load(small), nullptr);
  auto lines = Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), BudgetFailureLine());
  EXPECT_EQ(freeSlots(), 2u);  // what the refused load took is given back
  for (int h : others) OrviAnimation::Release(h);
  ASSERT_NE(Load(small), nullptr);

  constexpr std::uint32_t kHalf = LibModel::CXFileLoader::kMaxCurves;
  StartLog();
  EXPECT_EQ(Load(animated(kHalf / 3 + 1)), nullptr);
  lines = Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), BudgetFailureLine());
  EXPECT_EQ(freeSlots(), free - 3);  // the small model's
  CModelObject* large = Load(animated(kHalf / 3));
  ASSERT_NE(large, nullptr);
  CModelObject* after = Load(small);
  ASSERT_NE(after, nullptr);
  CAnimationTrack* track = nullptr;
  ASSERT_TRUE(after->GetRootFrame()->GetTrack(0, &LibModel::kAnimasionSetClass, &track));
  D3DXVECTOR3 t, sc;
  D3DXQUATERNION q;
  D3DXMATRIX rest;
  D3DXMatrixIdentity(&rest);
  track->EvaluateParts(&t, &sc, &q, 0, 1, D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 1, 1), rest);
  EXPECT_EQ(t, D3DXVECTOR3(1, 2, 3));
  track->Release();
}

TEST_F(ModelTest, AnimationKeysAreStoredAsTheFileSaysWithTheLastAnimationsLength) {
  auto arm = xmodel::SkinnedArm();
  // A third animation, last in the file, that ends at 7.
  Node key = Node::Object("AnimationKey");
  key.Int(1).Int(2).Int(0).Int(3).Floats({1, 1, 1}).Int(7).Int(3).Floats({2, 2, 2});
  arm[1].Add(Node::Object("Animation").Add(Node::Reference("Root")).Add(key));
  CModelObject* m = Load(xmodel::WriteText(arm));
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->GetAnimationCount(), 1u);
  EXPECT_EQ(m->GetAnimationLength(0), 7u);
  EXPECT_EQ(m->GetAnimationLength(1), 0u);
  EXPECT_EQ(m->FindAnimation("SWING"), 0);
  CAnimationTrack* track = nullptr;
  CFrame* bone2 = m->FrameAt(static_cast<std::uint32_t>(m->FindFrame("Bone2")));
  ASSERT_TRUE(bone2->GetTrack(0, &LibModel::kAnimasionSetClass, &track));
  ASSERT_EQ(track->keyCount, 3u);
  const float h = std::sqrt(0.5f);
  // File keys are (w, x, y, z) = (h, 0, 0, h); stored (-x, -y, -z, w).
  EXPECT_NEAR(track->quaternions[1].z, -h, 1e-6f);
  EXPECT_NEAR(track->quaternions[1].w, h, 1e-6f);
  EXPECT_EQ(track->quaternions[1].x, 0.0f);
  EXPECT_EQ(track->quaternions[3].z, track->quaternions[2].z);  // the extra entry repeats the last key
  EXPECT_STREQ(track->GetName(), "Bone2");
  // Linear at time 5: the halfway slerp of keys 0 and 1.
  D3DXVECTOR3 t, s;
  D3DXQUATERNION q, want;
  D3DXMATRIX rest;
  D3DXMatrixIdentity(&rest);
  track->EvaluateParts(&t, &s, &q, 5.0f, 1, D3DXVECTOR3(0, 1, 0), D3DXVECTOR3(1, 1, 1), rest);
  D3DXQuaternionSlerp(&want, &track->quaternions[0], &track->quaternions[1], 0.5f);
  EXPECT_FLOAT_EQ(q.z, want.z);
  EXPECT_FLOAT_EQ(q.w, want.w);
  EXPECT_EQ(t, D3DXVECTOR3(0, 1, 0));  // no translation curves: the rest translation
  // Step interpolation holds key 0 until key 1.
  track->EvaluateParts(&t, &s, &q, 9.0f, 0, D3DXVECTOR3(0, 1, 0), D3DXVECTOR3(1, 1, 1), rest);
  EXPECT_EQ(q.w, 1.0f);
  track->Release();
  CAnimationTrack* none = nullptr;
  EXPECT_FALSE(bone2->GetTrack(0, &LibModel::kFrameClass, &none));
  EXPECT_FALSE(bone2->GetTrack(1, &LibModel::kAnimasionSetClass, &none));
}

TEST_F(ModelTest, DamagedKeyBlocksArePassedOver) {
  auto arm = xmodel::SkinnedArm();
  const struct {
    const char* what;
    std::vector<std::uint32_t> words;
  } blocks[] = {
      {"no keys", {2, 0}},
      {"count beyond the data", {2, 1000, 0, 3, 0, 0, 0}},
      {"value count unlike the type", {2, 1, 0, 4, 0, 0, 0, 0}},
  };
  for (const auto& b : blocks) {
    SCOPED_TRACE(b.what);
    // Declared as raw words through a template of our own.
    const std::string prefix =
        "template RawKey { <10DD46A8-775B-11cf-8F52-0040333594A3> DWORD n; array DWORD w[n]; }\n";
    Node anim = Node::Object("Animation");
    anim.Add(Node::Reference("Bone1"));
    Node raw = Node::Object("RawKey");
    raw.Int(static_cast<std::uint32_t>(b.words.size())).Ints(b.words);
    anim.Add(raw);
    Node set = Node::Object("AnimationSet", "Broken");
    set.Add(anim);
    CModelObject* m = Load(xmodel::WriteText({arm[0], set}, prefix));
    ASSERT_NE(m, nullptr);
    CAnimationTrack* track = nullptr;
    ASSERT_TRUE(m->FrameAt(1)->GetTrack(0, &LibModel::kAnimasionSetClass, &track));
    for (int c = 0; c < CAnimationTrack::kCurveCount; ++c) EXPECT_EQ(track->curves[c], -1);
    track->Release();
  }
}

// Bone1 at time t: moved by x 2t/20. Bone2: its keyed rotation about z, one
// unit up, then Bone1. Weighted blend of offset x bone per vertex.
D3DXVECTOR3 ArmReference(const D3DXVECTOR3& p, float time) {
  const float h = std::sqrt(0.5f);
  D3DXQUATERNION k0(0, 0, 0, 1), k1(0, 0, -h, h), q;
  float f = time <= 10 ? time / 10 : (20 - time) / 10;
  D3DXQuaternionSlerp(&q, &k0, &k1, f);
  D3DXMATRIX b1, r, up, b2;
  D3DXMatrixTranslation(&b1, 2 * time / 20, 0, 0);
  D3DXMatrixRotationQuaternion(&r, &q);
  D3DXMatrixTranslation(&up, 0, 1, 0);
  b2 = r * up * b1;
  D3DXMATRIX off2;
  D3DXMatrixTranslation(&off2, 0, -1, 0);
  D3DXVECTOR3 a, b;
  D3DXVec3TransformCoord(&a, &p, &b1);
  D3DXMATRIX m2 = off2 * b2;
  D3DXVec3TransformCoord(&b, &p, &m2);
  float w1 = p.y == 0 ? 1.0f : (p.y == 1 ? 0.5f : 0.0f);
  return a * w1 + b * (1 - w1);
}

TEST_F(ModelTest, SkinnedArmPosesLikeTheReference) {
  CModelObject* m = Load(xmodel::WriteBinary(xmodel::SkinnedArm()));
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->GetMeshCount(), 1u);
  auto* skin = static_cast<CSkinMesh*>(m->GetMeshArray()[0]);
  ASSERT_TRUE(skin->IsSkin());
  EXPECT_EQ(skin->GetInfluenceCount(), 2u);
  EXPECT_EQ(skin->GetLayout(), 2u);
  const D3DXBONECOMBINATION* bc = skin->GetCombinations();
  ASSERT_NE(bc, nullptr);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  for (std::uint32_t time : {0u, 3u, 10u, 15u, 20u}) {
    SCOPED_TRACE(time);
    m->Animate(time, time, 1);
    m->UpdateMatrices(identity);
    const ModelVertex* v = skin->GetVertexBuffer()->GetData();
    for (std::uint32_t i = 0; i < skin->GetVertexBuffer()->GetCount(); ++i) {
      D3DXVECTOR3 p(v[i].position[0], v[i].position[1], v[i].position[2]), got(0, 0, 0);
      float weights[2] = {v[i].weights[0], 1.0f - v[i].weights[0]};
      for (int k = 0; k < 2; ++k) {
        DWORD bone = bc[0].BoneId[v[i].indices[k]];
        D3DXMATRIX pal = skin->GetOffset(bone) * *skin->GetBoneMatrix(bone);
        D3DXVECTOR3 t;
        D3DXVec3TransformCoord(&t, &p, &pal);
        got += t * weights[k];
      }
      D3DXVECTOR3 want = ArmReference(p, static_cast<float>(time));
      EXPECT_NEAR(got.x, want.x, 1e-5f) << i;
      EXPECT_NEAR(got.y, want.y, 1e-5f) << i;
      EXPECT_NEAR(got.z, want.z, 1e-5f) << i;
    }
  }
}

// A frame with two tracks of its own: A moves x from 0 to 10 over 0-10,
// B moves y likewise; both turn about z (A by 0, B by 90 degrees).
struct BlendFixture {
  CFrame frame;
  LibModel::AnimasionSet setA, setB;
  BlendFixture() {
    frame.SetName("F");
    float rest[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 5, 5, 1};
    frame.SetMatrix(rest);
    setA.AddChild(MakeTrack(true));
    setB.AddChild(MakeTrack(false));
  }
  static CAnimationTrack* MakeTrack(bool a) {
    auto* t = new CAnimationTrack();
    t->SetName("f");
    for (int axis = 0; axis < 3; ++axis) {
      t->curves[CAnimationTrack::kTX + axis] = OrviAnimation::Create(2);
      float end = (a ? axis == 0 : axis == 1) ? 10.0f : 0.0f;
      OrviAnimation::SetKey(t->curves[CAnimationTrack::kTX + axis], 0, 0, 0, false, false, 0, 0);
      OrviAnimation::SetKey(t->curves[CAnimationTrack::kTX + axis], 1, 10, end, false, false, 0, 0);
    }
    t->curves[CAnimationTrack::kRotation] = OrviAnimation::Create(1);
    OrviAnimation::SetKey(t->curves[CAnimationTrack::kRotation], 0, 0, 0, false, false, 0, 0);
    t->keyCount = 1;
    t->quaternions = new D3DXQUATERNION[2];
    const float h = std::sqrt(0.5f);
    t->quaternions[0] = t->quaternions[1] = a ? D3DXQUATERNION(0, 0, 0, 1) : D3DXQUATERNION(0, 0, h, h);
    return t;
  }
};

TEST_F(ModelTest, FramesBlendTheirTwoTracksAndFallBackToTheRest) {
  BlendFixture f;
  CFrame& frame = f.frame;
  frame.Animate(5, 5, 1);  // no track array: nothing changes
  EXPECT_EQ(frame.GetLocalMatrix()._41, 5.0f);
  frame.AllocTracks(2);
  frame.BindTrack(0, &f.setA);
  frame.BindTrack(1, &f.setB);
  EXPECT_EQ(frame.FindTrack("F"), 0);

  frame.SetBlend(0, 1, 0.5f);
  frame.Animate(10, 10, 1);
  const D3DXMATRIX& m = frame.GetLocalMatrix();
  EXPECT_FLOAT_EQ(m._41, 5.0f);  // halfway between x 10 and x 0
  EXPECT_FLOAT_EQ(m._42, 5.0f);
  D3DXQUATERNION a(0, 0, 0, 1), b(0, 0, std::sqrt(0.5f), std::sqrt(0.5f)), q;
  D3DXQuaternionSlerp(&q, &a, &b, 0.5f);
  D3DXMATRIX r;
  D3DXMatrixRotationQuaternion(&r, &q);
  EXPECT_FLOAT_EQ(m._11, r._11);
  EXPECT_FLOAT_EQ(m._12, r._12);
  // A quarter of the way to track B: position and rotation both.
  frame.SetBlend(0, 1, 0.25f);
  frame.Animate(10, 10, 1);
  EXPECT_FLOAT_EQ(m._41, 7.5f);
  EXPECT_FLOAT_EQ(m._42, 2.5f);
  D3DXQuaternionSlerp(&q, &a, &b, 0.25f);
  D3DXMatrixRotationQuaternion(&r, &q);
  EXPECT_NEAR(m._11, r._11, 1e-6f);
  EXPECT_NEAR(m._12, r._12, 1e-6f);
  EXPECT_NEAR(m._21, r._21, 1e-6f);

  const struct {
    std::int32_t a, b;
    float w;
    std::uint32_t timeA, timeB;
    float x, y;
  } cases[] = {
      {5, 1, 0.0f, 4, 8, 5, 5},    // weight 0, no track at A: the rest matrix
      {0, 5, 1.0f, 4, 8, 5, 5},    // weight 1, no track at B: the rest matrix
      {5, 1, 0.5f, 4, 8, 0, 4},    // only B: evaluated at time A
      {0, 5, 0.5f, 4, 8, 8, 0},    // only A: evaluated at time B
      {0, 1, 0.0f, 4, 8, 4, 0},    // weight 0: A at A
      {0, 1, 1.0f, 4, 8, 0, 8},    // weight 1: B at B
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " " << c.b << " " << c.w);
    frame.SetBlend(c.a, c.b, c.w);
    frame.Animate(c.timeA, c.timeB, 1);
    EXPECT_FLOAT_EQ(frame.GetLocalMatrix()._41, c.x);
    EXPECT_FLOAT_EQ(frame.GetLocalMatrix()._42, c.y);
  }
}

// A track without scale curves keeps the frame's rest scale (here 2, 3, 4,
// whatever the weight); with scale curves (A 1, B 3) the blended scale
// lies the blend weight of the way from A's to B's.
TEST_F(ModelTest, BlendedScaleFollowsTheWeightAndNoScaleKeepsTheRest) {
  auto run = [](bool scaled, const std::vector<std::pair<float, D3DXVECTOR3>>& expected) {
    CFrame frame;
    frame.SetName("F");
    float rest[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 5, 5, 5, 1};
    frame.SetMatrix(rest);
    LibModel::AnimasionSet setA, setB;
    CAnimationTrack* tracks[2] = {BlendFixture::MakeTrack(true), BlendFixture::MakeTrack(false)};
    for (int i = 0; i < 2 && scaled; ++i)
      for (int axis = 0; axis < 3; ++axis) {
        const int curve = OrviAnimation::Create(2);
        OrviAnimation::SetKey(curve, 0, 0, i == 0 ? 1.0f : 3.0f, false, false, 0, 0);
        OrviAnimation::SetKey(curve, 1, 10, i == 0 ? 1.0f : 3.0f, false, false, 0, 0);
        tracks[i]->curves[CAnimationTrack::kSX + axis] = curve;
      }
    setA.AddChild(tracks[0]);
    setB.AddChild(tracks[1]);
    frame.AllocTracks(2);
    frame.BindTrack(0, &setA);
    frame.BindTrack(1, &setB);
    for (const auto& [weight, scale] : expected) {
      SCOPED_TRACE(::testing::Message() << (scaled ? "scale curves" : "no scale curves") << ", weight " << weight);
      frame.SetBlend(0, 1, weight);
      frame.Animate(5, 5, 1);
      const D3DXMATRIX& m = frame.GetLocalMatrix();
      for (int row = 0; row < 3; ++row) {
        const float length = std::sqrt(m.m[row][0] * m.m[row][0] + m.m[row][1] * m.m[row][1] + m.m[row][2] * m.m[row][2]);
        EXPECT_NEAR(length, (&scale.x)[row], 1e-5f) << "row " << row;
      }
    }
  };
  const D3DXVECTOR3 rest(2, 3, 4);
  run(false, {{0.0f, rest}, {0.25f, rest}, {0.5f, rest}, {1.0f, rest}});
  run(true, {{0.0f, {1, 1, 1}},
             {0.25f, {1.5f, 1.5f, 1.5f}},
             {0.75f, {2.5f, 2.5f, 2.5f}},
             {1.0f, {3, 3, 3}}});
}

TEST_F(ModelTest, MaterialsKeepTheirNamesAndStagesInBounds) {
  CMaterial m;
  char out[CMaterial::kNameSize];
  EXPECT_EQ(m.SetTextureName(0, "a.png"), 6u);
  EXPECT_EQ(m.SetTextureName(4, "b.png"), 0u);
  std::string longName(400, 'n');
  EXPECT_EQ(m.SetTextureName(1, longName.c_str()), 260u);  // cut to the field
  m.GetTextureName(1, out);
  EXPECT_EQ(std::string(out), std::string(259, 'n'));
  std::strcpy(out, "x");
  m.GetTextureName(4, out);
  EXPECT_STREQ(out, "");
  D3DMATERIAL9 d{};
  d.Diffuse = {0.5f, 1.0f, 0.0f, 1.0f};
  d.Emissive = {0.1f, 0.0f, 0.2f, 0.0f};
  d.Ambient.a = 0.7f;
  m.SetMaterial(d);
  EXPECT_FLOAT_EQ(m.GetMaterial().Ambient.r, 0.25f);
  EXPECT_FLOAT_EQ(m.GetMaterial().Ambient.g, 0.3f);
  EXPECT_FLOAT_EQ(m.GetMaterial().Ambient.b, 0.2f);
  EXPECT_FLOAT_EQ(m.GetMaterial().Ambient.a, 0.7f);
  m.SetSamplerState(4, 1, 9);  // beyond the stages: nothing
  m.SetTextureStageState(0, 33, 9);
  RenderStateBlock defaults;
  Orvi3D::GetDefaultRenderStates(&defaults);
  EXPECT_EQ(std::memcmp(&m.GetStates(), &defaults, sizeof defaults), 0);
}

TEST_F(ModelTest, ModelSettersReachTheMeshesAndMaterialsTheirIndicesName) {
  Node frame = Node::Object("Frame", "Two");
  frame.Add(Triangle("A", 0));
  Node child = Node::Object("Frame", "Child");
  Node b = Triangle("B", 2);
  b.Add(Node::Object("MeshMaterialList")
            .Int(2)
            .Int(1)
            .Int(1)
            .Add(Node::Object("Material").Floats({1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}))
            .Add(Node::Object("Material").Floats({1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0})));
  child.Add(b);
  frame.Add(child);
  CModelObject* m = Load(xmodel::WriteText({frame}));
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->GetMeshCount(), 2u);
  CBaseMesh* a = m->GetMeshArray()[0];
  CBaseMesh* bm = m->GetMeshArray()[1];
  m->SetSlideU(0.5f, 99);
  EXPECT_EQ(a->GetSlideU(), 0.5f);
  EXPECT_EQ(bm->GetSlideU(), 0.5f);
  m->SetSlideV(0.25f, 1);
  EXPECT_EQ(a->GetSlideV(), 0.0f);
  EXPECT_EQ(bm->GetSlideV(), 0.25f);
  m->SetBlendKind(3, 1, 0);  // material index 0 reaches every material
  EXPECT_EQ(bm->MaterialAt(0)->GetStates().blendKind, 3u);
  EXPECT_EQ(bm->MaterialAt(1)->GetStates().blendKind, 3u);
  m->SetBlendKind(5, 1, 1);
  EXPECT_EQ(bm->MaterialAt(0)->GetStates().blendKind, 3u);
  EXPECT_EQ(bm->MaterialAt(1)->GetStates().blendKind, 5u);
  m->SetHideFlags(0xFF, 0x0F, 5);  // beyond the count: nothing
  EXPECT_EQ(a->GetHideFlags(), 0);
  m->SetHideFlags(0xFF, 0x0F, -1);
  EXPECT_EQ(m->GetHideFlags(0), 0x0F);
  EXPECT_EQ(m->GetHideFlags(-1), 0);
  EXPECT_EQ(m->Draw(), 0);  // hidden meshes draw nothing
  m->SetHideFlags(0x00, 0x03, 0);
  EXPECT_EQ(a->GetHideFlags(), 0x0C);
  EXPECT_TRUE(m->IsSkinMesh(2));
  EXPECT_EQ(m->GetAnimationLength(0), 0u);
  CRefObject* got = nullptr;
  ASSERT_TRUE(m->GetChildByName("child", &LibModel::kFrameClass, &got));
  EXPECT_STREQ(got->GetName(), "Child");
  got->Release();
  EXPECT_FALSE(m->GetChild(2, &LibModel::kBaseMeshClass, &got));
  // A morph target of another vertex count changes nothing; one of the same
  // count moves rigid layout 0 to 1.
  CModelObject* cube = Load(xmodel::WriteText(xmodel::TexturedCube()));
  m->SetMorphTarget(0, cube, 0);
  EXPECT_EQ(a->GetLayout(), 0u);
  m->SetMorphTarget(0, m, 1);
  EXPECT_EQ(a->GetLayout(), 1u);
  EXPECT_TRUE(a->IsMorph());
  m->SetMorphTarget(0, m, 7);  // an index beyond the other model: nothing
  // A texture for every material with index -1.
  CTexture* tex = OrviTexture::Create(4, 4, 12);
  ASSERT_NE(tex, nullptr);
  bm->SetTexture(2, tex, -1);
  EXPECT_EQ(bm->MaterialAt(0)->GetTexture(2), tex);
  EXPECT_EQ(bm->MaterialAt(1)->GetTexture(2), tex);
  // Stages 0-3 take a texture; a stage above 3 is passed over.
  bm->MaterialAt(0)->SetTexture(3, tex);
  bm->MaterialAt(0)->SetTexture(4, nullptr);
  bm->MaterialAt(0)->SetTexture(4, tex);
  EXPECT_EQ(bm->MaterialAt(0)->GetTexture(3), tex);
  OrviTexture::Release(tex);
}

TEST_F(ModelTest, FlatBoxesWidenAndTheSphereHoldsEveryVertex) {
  CModelObject* m = Load(xmodel::WriteText(xmodel::FieldGrid(2)));
  ASSERT_NE(m, nullptr);
  D3DXVECTOR3 lo, hi, c;
  float r = 0;
  m->GetMeshArray()[0]->GetBoundingBox(&lo, &hi, nullptr);
  EXPECT_EQ(lo.x, -2.0f);
  EXPECT_EQ(hi.z, 2.0f);
  EXPECT_EQ(lo.y, -0.001f);
  EXPECT_EQ(hi.y, 0.001f);
  m->GetMeshArray()[0]->GetBoundingSphere(&c, &r);
  EXPECT_EQ(c, D3DXVECTOR3(0, 0, 0));
  EXPECT_FLOAT_EQ(r, std::sqrt(8.0f));
}

TEST_F(ModelTest, NormalsAreAngleWeightedAndDegenerateTrianglesAddNothing) {
  // A right triangle with its corner at the origin and a degenerate one.
  Node mesh = Node::Object("Mesh", "Right");
  mesh.Int(4).Floats({0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 0, 0});
  mesh.Int(2).Int(3).Ints({0, 1, 2}).Int(3).Ints({2, 3, 2});
  CModelObject* m = Load(xmodel::WriteText({mesh}));
  ASSERT_NE(m, nullptr);
  CBaseMesh* b = m->GetMeshArray()[0];
  ModelVertex* v = b->GetVertexBuffer()->GetData();
  for (std::uint32_t i = 0; i < b->GetVertexBuffer()->GetCount(); ++i) {
    for (int k = 0; k < 3; ++k) EXPECT_FALSE(std::isnan(v[i].normal[k])) << i;
    if (v[i].position[0] == 1 && b->GetIndexBuffer()->GetData()[3] == i) continue;
  }
  // Put known normals in and run the sum by hand: corner angles 90, 45, 45
  // degrees give weights 1/2, 1/4, 1/4 of the face normal (0, 0, -1).
  for (std::uint32_t i = 0; i < 3; ++i) std::memset(v[i].normal, 0, 12), std::memset(v[i].normal2, 0, 12);
  std::uint16_t* idx = b->GetIndexBuffer()->GetData();
  (void)idx;
  b->ComputeNormals();
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(v[i].normal[2], -1.0f) << i;
    EXPECT_FLOAT_EQ(v[i].normal2[2], -1.0f) << i;
  }
}

TEST_F(ModelTest, HitTestsFindTheQuadAndMissBesideIt) {
  Node quad = Node::Object("Mesh", "Quad");
  quad.Int(4).Floats({0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0});
  quad.Int(1).Int(4).Ints({0, 1, 2, 3});
  Node frame = Node::Object("Frame", "Q");
  frame.Add(Node::Object("FrameTransformMatrix").Floats({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1}));
  frame.Add(quad);
  CModelObject* m = Load(xmodel::WriteText({frame}));
  ASSERT_NE(m, nullptr);
  CBaseMesh* b = m->GetMeshArray()[0];
  EXPECT_TRUE(b->HitTest(D3DXVECTOR3(10.25f, 0.5f, -1), D3DXVECTOR3(10.25f, 0.5f, 1), 0, true));
  ASSERT_EQ(b->GetHitCount(), 1u);
  float local[3], world[3], n[3], wn[3];
  ASSERT_TRUE(b->GetHit(0, local, world, n, wn));
  EXPECT_FLOAT_EQ(local[0], 0.25f);
  EXPECT_FLOAT_EQ(local[1], 0.5f);
  EXPECT_NEAR(local[2], 0.0f, 1e-6f);
  EXPECT_FLOAT_EQ(world[0], 10.25f);
  EXPECT_FLOAT_EQ(std::fabs(n[2]), 1.0f);
  EXPECT_FLOAT_EQ(wn[2], n[2]);
  EXPECT_FALSE(b->GetHit(1, local, world, n, wn));
  EXPECT_FALSE(b->HitTest(D3DXVECTOR3(12, 0.5f, -1), D3DXVECTOR3(12, 0.5f, 1), 0, true));
  EXPECT_EQ(b->GetHitCount(), 0u);
  // A segment that ends before the quad does not reach it.
  EXPECT_FALSE(b->HitTest(D3DXVECTOR3(10.25f, 0.5f, -1), D3DXVECTOR3(10.25f, 0.5f, -0.5f), 0, false));

  // A slanted triangle (z = -2 + 2x + 2y) whose bounds the segment overlaps:
  // met at z = -1 by a segment that reaches it, missed by one that stops
  // short. Twenty stacked triangles (60 indices) keep 6 hits, a tenth.
  Node slant = Node::Object("Mesh", "Slant");
  slant.Int(3).Floats({0, 0, -2, 2, 0, 2, 0, 2, 2}).Int(1).Int(3).Ints({0, 1, 2});
  Node stack = Node::Object("Mesh", "Stack");
  stack.Int(60);
  for (int i = 0; i < 20; ++i) stack.Floats({0, 0, float(i), 4, 0, float(i), 0, 4, float(i)});
  stack.Int(20);
  for (std::uint32_t i = 0; i < 20; ++i) stack.Int(3).Ints({i * 3, i * 3 + 1, i * 3 + 2});
  CModelObject* s = Load(xmodel::WriteText({Node::Object("Frame", "S").Add(slant)}));
  ASSERT_NE(s, nullptr);
  CBaseMesh* slanted = s->GetMeshArray()[0];
  EXPECT_FALSE(slanted->HitTest(D3DXVECTOR3(0.25f, 0.25f, -3), D3DXVECTOR3(0.25f, 0.25f, -1.01f), 0, false));
  EXPECT_TRUE(slanted->HitTest(D3DXVECTOR3(0.25f, 0.25f, -3), D3DXVECTOR3(0.25f, 0.25f, -0.99f), 0, false));
  CModelObject* t = Load(xmodel::WriteText({Node::Object("Frame", "T").Add(stack)}));
  ASSERT_NE(t, nullptr);
  CBaseMesh* stacked = t->GetMeshArray()[0];
  EXPECT_TRUE(stacked->HitTest(D3DXVECTOR3(0.5f, 0.5f, -1), D3DXVECTOR3(0.5f, 0.5f, 30), 0, false));
  EXPECT_EQ(stacked->GetHitCount(), 6u);
  EXPECT_TRUE(stacked->HitTest(D3DXVECTOR3(0.5f, 0.5f, -1), D3DXVECTOR3(0.5f, 0.5f, 4.5f), 0, false));
  EXPECT_EQ(stacked->GetHitCount(), 5u);
}

// A morph target of another vertex count, fewer or more, changes nothing.
TEST_F(ModelTest, MorphTargetsOfAnotherVertexCountChangeNothing) {
  Node quad = Node::Object("Mesh", "Quad");
  quad.Int(4).Floats({0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0}).Int(1).Int(4).Ints({0, 1, 2, 3});
  CModelObject* three = Load(xmodel::WriteText({Node::Object("Frame", "A").Add(Triangle("T", 0))}));
  CModelObject* four = Load(xmodel::WriteText({Node::Object("Frame", "B").Add(quad)}));
  ASSERT_NE(three, nullptr);
  ASSERT_NE(four, nullptr);
  three->SetMorphTarget(0, four, 0);
  four->SetMorphTarget(0, three, 0);
  EXPECT_EQ(three->GetMeshArray()[0]->GetLayout(), 0u);
  EXPECT_EQ(four->GetMeshArray()[0]->GetLayout(), 0u);
  three->SetMorphTarget(0, three, 0);  // the same count: a morph
  EXPECT_EQ(three->GetMeshArray()[0]->GetLayout(), 1u);
}

// Records the names the mesh sets on its effect.
class RecordingEffect : public CShaderFx {
 public:
  std::vector<std::string> names;
  std::map<std::string, std::vector<float>> floats;
  D3DXHANDLE GetParameterByName(const char* name) override { return name; }
  bool Begin(std::uint32_t* passes, std::uint32_t) override {
    *passes = 1;
    return true;
  }
  HRESULT End() override { return S_OK; }
  HRESULT BeginPass(std::uint32_t) override { return S_OK; }
  HRESULT EndPass() override { return S_OK; }
  HRESULT CommitChanges() override { return S_OK; }
  HRESULT SetBoolArray(D3DXHANDLE p, const BOOL*, std::uint32_t) override { return Note(p, {}); }
  HRESULT SetFloat(D3DXHANDLE p, float v) override { return Note(p, {v}); }
  HRESULT SetFloatArray(D3DXHANDLE p, const float* v, std::uint32_t n) override {
    return Note(p, std::vector<float>(v, v + n));
  }
  HRESULT SetInt(D3DXHANDLE p, INT v) override { return Note(p, {static_cast<float>(v)}); }
  HRESULT SetMatrix(D3DXHANDLE p, const D3DXMATRIX* m) override {
    return Note(p, std::vector<float>(&m->m[0][0], &m->m[0][0] + 16));
  }
  HRESULT SetMatrixArray(D3DXHANDLE p, const D3DXMATRIX* m, std::uint32_t n) override {
    return Note(p, std::vector<float>(&m->m[0][0], &m->m[0][0] + 16 * n));
  }
  HRESULT SetTexture(D3DXHANDLE p, CTexture*) override { return Note(p, {}); }
  HRESULT SetVector(D3DXHANDLE p, const D3DXVECTOR4* v) override { return Note(p, {v->x, v->y, v->z, v->w}); }
  HRESULT SetVectorArray(D3DXHANDLE p, const D3DXVECTOR4* v, std::uint32_t n) override {
    return Note(p, std::vector<float>(&v->x, &v->x + 4 * n));
  }

 private:
  HRESULT Note(D3DXHANDLE p, std::vector<float> v) {
    names.emplace_back(p);
    floats[p] = std::move(v);
    return S_OK;
  }
};

TEST_F(ModelTest, EffectParametersFollowTheMask) {
  CModelObject* m = Load(xmodel::WriteText(xmodel::TexturedCube()));
  ASSERT_NE(m, nullptr);
  CBaseMesh* mesh = m->GetMeshArray()[0];
  const struct {
    std::uint32_t mask;
    std::vector<std::string> names;
  } cases[] = {
      {0x001, {"mTransform"}},
      {0x002, {"mWorld"}},
      {0x004, {"mWorldView"}},
      {0x040, {"SlideTextureU", "SlideTextureV"}},
      {0x080, {"VertexExtrusion"}},
      {0x100, {"MorphWeight"}},
      {0x200, {"vCameraPos"}},
      {0x800, {"FogParameter", "FogTransform"}},
      {0x010,
       {"LightAmbient", "LightSpecular", "LightIsUse", "LightIsDirectional", "LightAttenuation", "LightColor",
        "LightParameter"}},
      {0x000, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    auto* fx = new RecordingEffect();
    mesh->SetShader(fx, c.mask);
    fx->Release();  // the mesh holds the only reference now
    mesh->SetEffectParameters();
    EXPECT_EQ(fx->names, c.names);
    if (c.mask == 0x800) {
      EXPECT_EQ(fx->floats["FogParameter"], (std::vector<float>{0.0f, 1.0f}));  // no fog range: no fog
    }
  }
  // Materials: diffuse and ambient with the parameter bit, textures by name with 0x400.
  auto* fx = new RecordingEffect();
  mesh->SetShader(fx, 0x420);
  fx->Release();
  D3DXATTRIBUTERANGE range{1, 6, 6, 0, 24};
  EXPECT_EQ(mesh->MaterialAt(1)->DrawSubset(0x420, fx, range), 6);
  EXPECT_EQ(fx->names, (std::vector<std::string>{"TextureStage0", "TextureStage1", "TextureStage2", "TextureStage3",
                                                 "MaterialDiffuse", "MaterialAmbient"}));
  EXPECT_EQ(fx->floats["MaterialAmbient"], (std::vector<float>{0.0f, 0.0f, 0.3f, 1.0f}));
  range.FaceCount = 0;
  EXPECT_EQ(mesh->MaterialAt(1)->DrawSubset(0x420, fx, range), 0);
}

// The values a draw gives the effect: the transform is world x view x
// projection, the fog row is the third column of world x view, and the
// camera and the lights are brought into the mesh's own space (a
// direction turned and normalised, a position moved).
TEST_F(ModelTest, EffectParameterValuesComeInMeshSpace) {
  CModelObject* m = Load(xmodel::WriteText(xmodel::TexturedCube()));
  ASSERT_NE(m, nullptr);
  D3DXMATRIX scale, turn, move, world;
  D3DXMatrixScaling(&scale, 2, 2, 2);
  D3DXMatrixRotationY(&turn, 0.5f);
  D3DXMatrixTranslation(&move, 3, -1, 4);
  world = scale * turn * move;
  m->UpdateMatrices(world);
  CBaseMesh* mesh = m->GetMeshArray()[0];
  D3DXMATRIX w;
  mesh->GetWorldMatrixCopy(&w);
  ASSERT_FALSE(D3DXMatrixIsIdentity(&w));

  CameraRecord* r = OrviCamera::GetRecord(2);
  ASSERT_NE(r, nullptr);
  r->inUse = 1;
  r->refCount = 1;
  D3DXVECTOR3 eye(1, 5, -10), at(0, 0, 0), up(0, 1, 0);
  D3DXMatrixLookAtLH(&r->view, &eye, &at, &up);
  D3DXMatrixPerspectiveFovLH(&r->projection, 1.0f, 1.3f, 1.0f, 100.0f);
  r->viewProjection = r->view * r->projection;
  r->position[0] = eye.x, r->position[1] = eye.y, r->position[2] = eye.z;
  OrviCamera::Apply(2);

  D3DLIGHT9* sun = OrviLight::GetLight(0);
  sun->Type = D3DLIGHT_DIRECTIONAL;
  sun->Direction = {0, -3, 4};
  *OrviLight::GetUseFlag(0) = 1;
  D3DLIGHT9* lamp = OrviLight::GetLight(1);
  lamp->Type = D3DLIGHT_POINT;
  lamp->Position = {5, 6, 7};
  *OrviLight::GetUseFlag(1) = 1;

  auto* fx = new RecordingEffect();
  mesh->SetShader(fx, 0x001 | 0x010 | 0x200 | 0x800);
  fx->Release();
  mesh->SetEffectParameters();

  auto near = [](const char* name, const std::vector<float>& got, const std::vector<float>& want) {
    SCOPED_TRACE(name);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-4f) << i;
  };
  const D3DXMATRIX wvp = w * r->view * r->projection, wv = w * r->view;
  near("mTransform", fx->floats["mTransform"], std::vector<float>(&wvp._11, &wvp._11 + 16));
  near("FogTransform", fx->floats["FogTransform"], {wv._13, wv._23, wv._33, wv._43});
  // Fog from 10 to 50: the factor falls from 1 at the start to 0 at the end.
  Orvi3D::State().fogStart = 10.0f;
  Orvi3D::State().fogEnd = 50.0f;
  mesh->SetEffectParameters();
  Orvi3D::State().fogStart = Orvi3D::State().fogEnd = 0.0f;
  EXPECT_EQ(fx->floats["FogParameter"], (std::vector<float>{-1.0f / 40.0f, 50.0f / 40.0f}));
  D3DXMATRIX inverse;
  D3DXMatrixInverse(&inverse, nullptr, &w);
  D3DXVECTOR3 camera;
  D3DXVec3TransformCoord(&camera, &eye, &inverse);
  near("vCameraPos", fx->floats["vCameraPos"], {camera.x, camera.y, camera.z, 0.0f});
  D3DXVECTOR3 direction(0, -3, 4), position(5, 6, 7);
  D3DXVec3TransformNormal(&direction, &direction, &inverse);
  D3DXVec3Normalize(&direction, &direction);
  D3DXVec3TransformCoord(&position, &position, &inverse);
  const std::vector<float>& lights = fx->floats["LightParameter"];
  ASSERT_EQ(lights.size(), 16u);
  near("directional light", std::vector<float>(lights.begin(), lights.begin() + 4),
       {direction.x, direction.y, direction.z, 0.0f});
  near("point light", std::vector<float>(lights.begin() + 4, lights.begin() + 8),
       {position.x, position.y, position.z, 0.0f});
}

TEST_F(ModelTest, SkinnedDrawsBuildThePaletteFromOffsetsAndBones) {
  CModelObject* m = Load(xmodel::WriteText(xmodel::SkinnedArm()));
  ASSERT_NE(m, nullptr);
  auto* skin = static_cast<CSkinMesh*>(m->GetMeshArray()[0]);
  auto* fx = new RecordingEffect();
  skin->SetShader(fx, 0x008);
  fx->Release();
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  m->Animate(20, 20, 1);
  m->UpdateMatrices(identity);
  EXPECT_GT(skin->Draw(), 0);
  const std::vector<float>& palette = fx->floats["mBoneMatrixArray"];
  ASSERT_EQ(palette.size(), 32u);
  const D3DXBONECOMBINATION* bc = skin->GetCombinations();
  for (std::uint32_t slot = 0; slot < 2; ++slot) {
    DWORD bone = bc[0].BoneId[slot];
    D3DXMATRIX want = skin->GetOffset(bone) * *skin->GetBoneMatrix(bone);
    for (int k = 0; k < 16; ++k) EXPECT_FLOAT_EQ(palette[slot * 16 + k], (&want._11)[k]) << slot << " " << k;
  }
  EXPECT_EQ(fx->floats["BoneWeightCount"], (std::vector<float>{1.0f}));
}

TEST_F(ModelTest, CameraStartsAtIdentityAndAppliesOnlyRecordsInUse) {
  D3DXMATRIX p, v, vp, inv;
  OrviCamera::GetMatrices(&p, &v, &vp, &inv);
  EXPECT_TRUE(D3DXMatrixIsIdentity(&p) && D3DXMatrixIsIdentity(&v) && D3DXMatrixIsIdentity(&vp) &&
              D3DXMatrixIsIdentity(&inv));
  float pos[3] = {9, 9, 9};
  OrviCamera::GetPosition(-1, pos);
  EXPECT_EQ(pos[0], 0.0f);
  EXPECT_EQ(pos[2], 0.0f);
  CollisionBox far{};
  for (auto& c : far.corners) c[0] = 1000, c[1] = 1000, c[2] = 1000;
  EXPECT_TRUE(OrviCamera::IsBoxVisible(far));  // no camera yet: everything is visible
  OrviCamera::Apply(-1);
  OrviCamera::Apply(5);    // not in use
  OrviCamera::Apply(400);  // beyond the table
  OrviCamera::GetMatrices(&p, nullptr, nullptr, nullptr);
  EXPECT_TRUE(D3DXMatrixIsIdentity(&p));

  CameraRecord* r = OrviCamera::GetRecord(3);
  ASSERT_NE(r, nullptr);
  r->inUse = 1;
  r->refCount = 1;
  D3DXVECTOR3 eye(0, 0, -10), at(0, 0, 0), up(0, 1, 0);
  D3DXMatrixLookAtLH(&r->view, &eye, &at, &up);
  D3DXMatrixPerspectiveFovLH(&r->projection, 1.0f, 1.0f, 1.0f, 100.0f);
  r->viewProjection = r->view * r->projection;
  r->position[2] = -10;
  OrviCamera::Apply(3);
  OrviCamera::GetPosition(-1, pos);
  EXPECT_EQ(pos[2], -10.0f);
  D3DMATRIX set{};
  Device()->GetTransform(D3DTS_VIEW, &set);
  EXPECT_EQ(std::memcmp(&set, &r->view, sizeof set), 0);
  EXPECT_FALSE(OrviCamera::IsBoxVisible(far));
  // The cube at the origin is inside the view.
  CModelObject* m = Load(xmodel::WriteText(xmodel::TexturedCube()));
  ASSERT_NE(m, nullptr);
  CollisionBox box;
  m->GetMeshArray()[0]->GetBoundingBox(nullptr, nullptr, &box);
  EXPECT_TRUE(OrviCamera::IsBoxVisible(box));
}

TEST_F(ModelTest, LightBlockHoldsOnlyTheLightsInUse) {
  LightShaderBlock block;
  std::memset(&block, 0x55, sizeof block);
  OrviLight::FillShaderParameters(&block);
  LightShaderBlock zero{};
  EXPECT_EQ(std::memcmp(&block, &zero, sizeof block), 0);
  D3DLIGHT9* l = OrviLight::GetLight(1);
  l->Type = D3DLIGHT_DIRECTIONAL;
  l->Direction = {0, -1, 0};
  l->Position = {1, 2, 3};
  l->Diffuse = {0.5f, 0.25f, 1, 1};
  EXPECT_FLOAT_EQ(l->Attenuation1, 0.1f);  // as started
  l->Attenuation0 = 0.3f;  // the block takes the second attenuation only
  l->Attenuation1 = 0.7f;
  l->Attenuation2 = 0.9f;
  *OrviLight::GetUseFlag(1) = 1;
  OrviLight::GetLight(0)->Specular = {1, 1, 1, 1};  // light 0's specular counts while it is off
  OrviLight::GetAmbient()[1] = 0.2f;
  OrviLight::FillShaderParameters(&block);
  EXPECT_EQ(block.use[1], 1);
  EXPECT_EQ(block.use[0], 0);
  EXPECT_EQ(block.directional[1], 1);
  EXPECT_FLOAT_EQ(block.attenuations[1], 0.7f);
  EXPECT_EQ(block.positions[1][3], 1.0f);
  EXPECT_EQ(block.directions[1][1], -1.0f);
  EXPECT_EQ(block.directions[1][3], 1.0f);
  EXPECT_EQ(block.colors[1][1], 0.25f);
  EXPECT_EQ(block.specular[0], 1.0f);
  EXPECT_EQ(block.ambient[1], 0.2f);
  EXPECT_EQ(block.positions[0][3], 0.0f);
}

TEST_F(ModelTest, FieldMeshesRebuildTheirBuffersAndReleaseAtTheLastReference) {
  FieldMeshRecord* r = OrviFieldMesh::GetRecord(2);
  ASSERT_NE(r, nullptr);
  r->inUse = 1;
  r->refCount = 2;
  r->blocksPerSide = 2;
  r->blocks = static_cast<FieldMeshBlock*>(OrviMemory::Alloc(4 * sizeof(FieldMeshBlock)));
  std::memset(r->blocks, 0, 4 * sizeof(FieldMeshBlock));
  FieldMeshBlock& b = r->blocks[3];
  b.vertexCount = 3;
  b.indexCount = 3;
  b.vertices = static_cast<FieldMeshVertex*>(OrviMemory::Alloc(3 * sizeof(FieldMeshVertex)));
  std::memset(b.vertices, 0, 3 * sizeof(FieldMeshVertex));
  b.vertices[2].u = 0.75f;
  b.vertices[2].color = 0xFF00FF00;
  b.indices = static_cast<std::uint16_t*>(OrviMemory::Alloc(6));
  const std::uint16_t idx[3] = {0, 1, 2};
  std::memcpy(b.indices, idx, 6);
  StartLog();
  OrviFieldMesh::OnLostDevice();
  OrviFieldMesh::OnResetDevice();
  auto lines = Lines();
  EXPECT_TRUE(lines.empty());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r->blocks[i].vertexBuffer, nullptr);  // empty blocks stay empty
  ASSERT_NE(b.vertexBuffer, nullptr);
  ASSERT_NE(b.indexBuffer, nullptr);
  ASSERT_NE(b.declaration, nullptr);
  D3DVERTEXBUFFER_DESC desc{};
  b.vertexBuffer->GetDesc(&desc);
  EXPECT_EQ(desc.Size, 3u * 36);  // without the tangent flag: 36-byte vertices
  void* data = nullptr;
  ASSERT_EQ(b.vertexBuffer->Lock(0, 0, &data, 0), S_OK);
  std::uint32_t color;
  float u;
  std::memcpy(&color, static_cast<char*>(data) + 2 * 36 + 24, 4);
  std::memcpy(&u, static_cast<char*>(data) + 2 * 36 + 28, 4);
  b.vertexBuffer->Unlock();
  EXPECT_EQ(color, 0xFF00FF00u);
  EXPECT_EQ(u, 0.75f);
  OrviFieldMesh::OnLostDevice();
  EXPECT_EQ(b.vertexBuffer, nullptr);
  EXPECT_NE(b.declaration, nullptr);  // the declaration outlives the loss

  EXPECT_FALSE(OrviFieldMesh::Release(2));  // two references: one goes, the record stays
  EXPECT_EQ(r->inUse, 1);
  EXPECT_EQ(r->refCount, 1);
  EXPECT_TRUE(OrviFieldMesh::Release(2));
  EXPECT_EQ(r->inUse, 0);
  EXPECT_EQ(r->blocks, nullptr);
  EXPECT_FALSE(OrviFieldMesh::Release(2));
  EXPECT_FALSE(OrviFieldMesh::Release(-1));
  EXPECT_FALSE(OrviFieldMesh::Release(64));
}

TEST_F(ModelTest, TheTableStoreReleasesItsHierarchyThroughTheAllocator) {
  CHierarchyAllocator allocator(0, 0);
  D3DXFRAME* root = nullptr;
  ASSERT_EQ(allocator.CreateFrame("Root", &root), S_OK);
  EXPECT_STREQ(root->Name, "Root");
  EXPECT_TRUE(D3DXMatrixIsIdentity(static_cast<D3DXMATRIX*>(&root->TransformationMatrix)));
  D3DXFRAME* child = nullptr;
  ASSERT_EQ(allocator.CreateFrame(nullptr, &child), S_OK);
  root->pFrameFirstChild = child;
  ID3DXMesh* mesh = nullptr;
  ASSERT_EQ(D3DXCreateMeshFVF(1, 3, D3DXMESH_SYSTEMMEM, D3DFVF_XYZ, nullptr, &mesh), S_OK);
  D3DXMESHDATA data{D3DXMESHTYPE_MESH, mesh};
  D3DXMESHCONTAINER* container = nullptr;
  StartLog();
  ASSERT_EQ(allocator.CreateMeshContainer("M", &data, nullptr, nullptr, 0, nullptr, nullptr, &container), S_OK);
  auto* hc = static_cast<HierarchyMeshContainer*>(container);
  EXPECT_EQ(hc->NumMaterials, 1u);  // a default material
  EXPECT_EQ(hc->pMaterials[0].MatD3D.Diffuse.r, 0.5f);
  EXPECT_TRUE(hc->MeshData.pMesh->GetFVF() & D3DFVF_NORMAL);  // normals added
  D3DXMESHDATA patch{D3DXMESHTYPE_PATCHMESH, mesh};
  D3DXMESHCONTAINER* none = nullptr;
  EXPECT_EQ(allocator.CreateMeshContainer("P", &patch, nullptr, nullptr, 0, nullptr, nullptr, &none), E_FAIL);
  auto lines = Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], J("　　LOAD MESH : ") +
                          "POLYGON [ 1 ] : VERTEX [ 3 ] : BOX [ (0.000,0.000,0.000)-(0.000,0.000,0.000) ] : "
                          "SPHERE [ 0.000 (0.000,0.000.0.000) ] : ");
  EXPECT_EQ(lines[1], J("　　LOAD MESH : ") + "TYPE NOT MESH");
  child->pMeshContainer = container;
  mesh->Release();

  OrviModelRecord* r = OrviModel::GetRecord(4);
  ASSERT_NE(r, nullptr);
  r->inUse = 1;
  r->refCount = 2;
  r->root = static_cast<HierarchyFrame*>(root);
  r->block = OrviMemory::Alloc(16);
  EXPECT_TRUE(OrviModel::Release(4));  // still held
  EXPECT_EQ(r->inUse, 1);
  EXPECT_TRUE(OrviModel::Release(4));  // the last reference: everything goes (the leak check sees it)
  EXPECT_EQ(r->inUse, 0);
  EXPECT_EQ(r->root, nullptr);
  EXPECT_FALSE(OrviModel::Release(4));
  EXPECT_FALSE(OrviModel::Release(-1));
}

// What a loaded model made: its meshes with their vertices and materials,
// and the distinct textures the materials hold.
struct Counts {
  std::uint32_t meshes = 0, materials = 0, textures = 0;
  std::uint64_t vertices = 0;
  bool operator==(const Counts&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Counts& c) {
  return out << c.meshes << " meshes, " << c.vertices << " vertices, " << c.materials << " materials, " << c.textures
             << " textures";
}
Counts CountsOf(CModelObject* m) {
  Counts c;
  std::set<CTexture*> textures;
  c.meshes = m->GetMeshCount();
  for (std::uint32_t i = 0; i < c.meshes; ++i) {
    CBaseMesh* mesh = m->GetMeshArray()[i];
    if (mesh->GetVertexBuffer()) c.vertices += mesh->GetVertexBuffer()->GetCount();
    c.materials += mesh->GetMaterialCount();
    for (std::uint32_t j = 0; j < mesh->GetMaterialCount(); ++j)
      if (CTexture* t = mesh->MaterialAt(j)->GetTexture(0)) textures.insert(t);
  }
  c.textures = static_cast<std::uint32_t>(textures.size());
  return c;
}

// The forms a model is written in: text, binary, and each compressed (after
// its plain form).
std::vector<std::pair<const char*, std::string>> AllForms(const std::vector<Node>& nodes) {
  const std::string text = xmodel::WriteText(nodes), binary = xmodel::WriteBinary(nodes);
  return {{"text", text}, {"compressed text", xmodel::Compress(text)}, {"binary", binary},
          {"compressed binary", xmodel::Compress(binary)}};
}

// A load may spend a constant and a constant per byte its reader reads:
// honest models of every size and form load within half of it, making
// every mesh they hold, the largest a field of 65,025 vertices (the most
// 16-bit indices reach) and a field of 91,809 vertices in nine meshes
// (8 MB of text, 0.9 MB compressed).
TEST_F(ModelTest, HonestModelsLoadWithinWhatTheirBytesAllow) {
  const struct {
    const char* what;
    std::vector<Node> nodes;
    std::uint32_t meshes;
    std::uint64_t vertices;  // 0: not counted here
  } shapes[] = {{"cube", xmodel::TexturedCube(), 1, 0},
                {"arm", xmodel::SkinnedArm(), 1, 0},
                {"field of 100 x 100 cells", xmodel::FieldGrid(100), 1, 101 * 101},
                {"field of 254 x 254 cells", xmodel::FieldGrid(254), 1, 255 * 255},
                {"3 x 3 fields of 100 x 100 cells", xmodel::FieldTiles(3, 100), 9, 9 * 101 * 101}};
  for (const auto& shape : shapes)
    for (const auto& [form, bytes] : AllForms(shape.nodes)) {
      SCOPED_TRACE(testing::Message() << shape.what << ", " << form);
      platform::LoadScope scope;
      CModelObject* m = Load(bytes);
      ASSERT_NE(m, nullptr);
      const Counts made = CountsOf(m);
      EXPECT_EQ(made.meshes, shape.meshes);
      if (shape.vertices) EXPECT_EQ(made.vertices, shape.vertices);
      const platform::LoadBudget& budget = scope.Budget();
      EXPECT_LE(budget.Worked(), budget.StepsGiven() / 2);
      EXPECT_LE(budget.BytesGiven() - budget.BytesLeft(), budget.BytesGiven() / 2);
    }
}

// The same frames with their lines' indents differing: a fan of 4,095
// frames under a chain 64 frames deep, and the same fan with the chain's
// frames laid side by side at the top. Every 16 levels of a line's indent
// cost a step of their own, so the deep tree's load works more than the
// shallow one's by at least what its deeper lines add.
TEST_F(ModelTest, EachSixteenLevelsOfALogLineAreAStepOfTheLoad) {
  auto model = [](bool deep) {
    std::vector<Node> nodes;
    if (deep) {
      Node chain = Node::Object("Frame", "C0").Add(Node::Reference("F11"));
      for (int j = 1; j < 64; ++j) chain = Node::Object("Frame", "C" + std::to_string(j)).Add(std::move(chain));
      nodes.push_back(std::move(chain));
    } else {
      nodes.push_back(Node::Object("Frame", "C0").Add(Node::Reference("F11")));
      for (int j = 1; j < 64; ++j) nodes.push_back(Node::Object("Frame", "C" + std::to_string(j)));
    }
    nodes.push_back(Node::Object("Frame", "F0"));
    for (int k = 1; k <= 11; ++k) {
      Node f = Node::Object("Frame", "F" + std::to_string(k));
      f.Add(Node::Reference("F" + std::to_string(k - 1))).Add(Node::Reference("F" + std::to_string(k - 1)));
      nodes.push_back(std::move(f));
    }
    return xmodel::WriteText(nodes);
  };
  auto levels = [](const std::vector<std::string>& lines) {
    std::uint64_t n = 0;
    for (const std::string& line : lines) {
      std::uint64_t depth = 0;
      for (std::size_t at = 0; line.compare(at, 2, "\x81\x40") == 0; at += 2) ++depth;
      if (line.find("[ ") != std::string::npos) n += depth / 16;
    }
    return n;
  };
  std::uint64_t worked[2] = {}, indentSteps[2] = {};
  for (const bool deep : {false, true}) {
    platform::LoadScope scope(platform::LoadBudget::kModelBytes, platform::LoadBudget::kModelObjects);
    StartLog();
    ASSERT_NE(Load(model(deep)), nullptr);
    indentSteps[deep] = levels(Lines());
    worked[deep] = scope.Budget().Worked();
  }
  ASSERT_GE(indentSteps[1], indentSteps[0] + 4 * 4095u);  // the fan's lines 64 levels further in
  EXPECT_GE(worked[1], worked[0] + (indentSteps[1] - indentSteps[0]));
}

// A compressed model is granted what the bytes it inflates to would grant
// stored plainly, so it loads exactly when its plain form does, making the
// same: a row of 1,000 quads each with a picture of its own (found, and
// missing), and a scene of 3,000 frames each holding its own full copy of a
// textured cube (an exporter's instances, compressing 80 times and more).
TEST_F(ModelTest, CompressedModelsLoadExactlyAsTheirPlainForms) {
  for (int i = 0; i < 1000; ++i) {
    const std::string name = "quads/p" + std::to_string(i) + ".png";
    if (i == 0)
      WritePng(dir_ / name, 2, 2, [](int x, int y) { return 0xFF000000u | static_cast<std::uint32_t>(x * 64 + y); });
    else
      std::filesystem::copy_file(dir_ / "quads/p0.png", dir_ / name);
  }
  std::filesystem::copy_file(dir_ / "quads/p0.png", dir_ / "cube.png");
  const struct {
    const char* what;
    std::vector<Node> nodes;
    Counts made;
  } shapes[] = {{"1,000 quads, their pictures found", xmodel::QuadsWithOwnPictures(1000, "quads/p"),
                 {1, 1000, 1000, 4000}},
                {"1,000 quads, their pictures missing", xmodel::QuadsWithOwnPictures(1000, "none/p"),
                 {1, 1000, 0, 4000}},
                {"3,000 cubes", xmodel::InstancedCubes(3000, "cube.png"), {3000, 3000, 1, 3000 * 24}}};
  for (const auto& shape : shapes) {
    std::uint64_t plainSteps = 0, plainBytes = 0;
    for (const auto& [form, bytes] : AllForms(shape.nodes)) {
      SCOPED_TRACE(testing::Message() << shape.what << ", " << form << ", " << bytes.size() << " bytes");
      platform::LoadScope scope;
      CModelObject* m = Load(bytes);
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(CountsOf(m), shape.made);
      // (the compressed form granted as its plain form, the one before it,
      // up to the ceiling of what inflated bytes grant)
      const platform::LoadBudget& budget = scope.Budget();
      const bool compressed = std::string_view(form).starts_with("compressed");
      if (!compressed) {
        plainSteps = budget.StepsGiven(), plainBytes = budget.BytesGiven();
      } else {
        EXPECT_EQ(budget.StepsGiven(), std::min<std::uint64_t>(plainSteps, platform::LoadBudget::kMostSteps));
        EXPECT_EQ(budget.BytesGiven(), std::min<std::uint64_t>(plainBytes, platform::LoadBudget::kMostBytes));
      }
      EXPECT_LE(budget.Worked(), budget.StepsGiven() / 2);
      models_.pop_back();
      m->Release();
    }
  }
}

// Nested skeletons as exporters write them, whose text (indented one or two
// spaces a level) compresses more than 128 times: a chain of 1,000 bones and
// one of 500 indented two spaces load in all four forms, with every bone.
TEST_F(ModelTest, DeepSkeletonsLoadInEveryFormAtTheirRatios) {
  const struct {
    std::uint32_t depth;
    int indent;
  } chains[] = {{1000, 1}, {500, 2}, {420, 2}};
  for (const auto& chain : chains) {
    const auto nodes = xmodel::NestedBones(chain.depth);
    const std::string text = xmodel::WriteText(nodes, {}, chain.indent), binary = xmodel::WriteBinary(nodes);
    const std::pair<const char*, std::string> forms[] = {{"text", text},
                                                         {"compressed text", xmodel::Compress(text)},
                                                         {"binary", binary},
                                                         {"compressed binary", xmodel::Compress(binary)}};
    for (const auto& [form, bytes] : forms) {
      SCOPED_TRACE(testing::Message() << chain.depth << " bones indented " << chain.indent << ", " << form << ", "
                                      << bytes.size() << " bytes");
      CModelObject* m = Load(bytes);
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->GetFrameCount(), chain.depth);
      EXPECT_EQ(CountsOf(m), (Counts{1, 1, 0, 3}));
    }
    // (the text compresses past the ratio that once refused it)
    if (chain.depth >= 500) {
      EXPECT_GT(text.size(), 128 * forms[1].second.size());
    }
  }
}

// What a compressed file makes is bounded as a whole, whatever it inflates
// by: a mesh of five million faces on one triangle's corners and a scene of
// 1.2 million sibling frames, under a megabyte compressed, are refused for
// the budget, having worked and held no more than the ceiling of a load.
// Their stored forms pay with their own bytes, as any stored file does (a
// large honest model loads however much it makes per load). A field of
// 91,809 vertices, which makes far less per byte, loads in every form.
TEST_F(ModelTest, LoadsPastTheCeilingAreRefusedWhateverTheyInflateBy) {
  std::string faces = "xof 0303txt 0032\nMesh Crowd{3;0;0;0;,1;0;0;,0;1;0;;5000000;";
  for (std::uint32_t f = 0; f < 5000000; ++f) faces += f + 1 < 5000000 ? "3;0,1,2;,\n" : "3;0,1,2;;\n";
  faces += "}\n";
  std::string frames = "xof 0303txt 0032\nFrame Root{\n";
  for (std::uint32_t f = 0; f < 1200000; ++f) frames += " Frame{FrameTransformMatrix{1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1;;}}\n";
  frames += "}\n";
  for (const std::string* plain : {&faces, &frames}) {
    {
      platform::LoadScope scope;
      scope.Budget().Grant(plain->size());
      EXPECT_EQ(scope.Budget().StepsGiven(),
                platform::LoadBudget::kBaseSteps + platform::LoadBudget::kStepsPerByte * plain->size());
      EXPECT_GT(scope.Budget().BytesGiven(), platform::LoadBudget::kMostBytes);
    }
    const std::string form = xmodel::Compress(*plain);
    {
      SCOPED_TRACE(testing::Message() << plain->substr(17, 10) << ", " << form.size() << " bytes");
      platform::LoadScope scope;
      StartLog();
      EXPECT_EQ(Load(form), nullptr);
      const auto lines = Lines();
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), BudgetFailureLine());
      const platform::LoadBudget& budget = scope.Budget();
      EXPECT_TRUE(budget.Spent());
      EXPECT_LE(budget.BytesGiven(), platform::LoadBudget::kMostBytes);
      EXPECT_LE(budget.StepsGiven(), platform::LoadBudget::kMostSteps);
      EXPECT_LE(budget.Worked(), budget.StepsGiven() + 1);
      const std::uint64_t read = plain->size();
      EXPECT_LE(budget.BytesGiven() - budget.BytesLeft(),
                platform::LoadBudget::kBaseBytes + platform::LoadBudget::kBytesPerByte * read);
    }
  }
  const std::string field = xmodel::WriteText(xmodel::FieldTiles(3, 100));
  for (const std::string& form : {field, xmodel::Compress(field)}) {
    CModelObject* m = Load(form);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(CountsOf(m).vertices, 91809u);
  }
}

// A mesh whose faces all lie on one triangle, its materials alternating,
// makes little per face and its text is four bytes a corner, while the
// work after the reader (the mesh's edges found, its faces sorted by
// material, its buffers built) is as dear per corner as an honest mesh's:
// each of those stages charges its passes and its scratch, in linear time,
// so two million faces (60 KB compressed) load in every form as their
// plain text does, the compressed form within the ceiling of what inflated
// bytes grant, and the steps charged stay within what the file granted.
TEST_F(ModelTest, FacesSharingOneTriangleAreChargedTheirEdges) {
  const auto text = [](std::uint32_t n) {
    std::string out = "xof 0303txt 0032\nFrame R{Mesh{3;0;0;0;,1;0;0;,0;1;0;;" + std::to_string(n) + ";";
    for (std::uint32_t i = 0; i < n; ++i) out += i + 1 < n ? "3;0,1,2;,\n" : "3;0,1,2;;\n";
    out += "MeshMaterialList{2;" + std::to_string(n) + ";";
    for (std::uint32_t i = 0; i < n; ++i) out += (i % 2 ? "1" : "0") + std::string(i + 1 < n ? "," : ";");
    return out + "Material{1;1;1;1;;1;0;0;0;;0;0;0;;}Material{1;0;1;1;;1;0;0;0;;0;0;0;;}}}}\n";
  };
  const std::string many = text(2000000);
  for (const std::string& form : {many, xmodel::Compress(many)}) {
    SCOPED_TRACE(testing::Message() << form.size() << " bytes");
    platform::LoadScope scope;
    CModelObject* m = Load(form);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetFrameCount(), 1u);
    // (each material's faces keep their own copy of the three vertices)
    EXPECT_EQ(CountsOf(m), (Counts{1, 2, 0, 6}));
    EXPECT_EQ(m->GetMeshArray()[0]->GetIndexBuffer()->GetCount(), 6000000u);
    const platform::LoadBudget& budget = scope.Budget();
    EXPECT_LE(budget.Worked(), budget.StepsGiven());
    // (the mesh stages' passes: a step for every sixteen corners and more)
    EXPECT_GE(budget.Worked(), std::uint64_t{6000000} / 16 * 8);
  }
}

// The honest scene nearest the ceiling of what inflated bytes grant: the
// text of 60,000 instanced cubes (140 MB, 1.4 MB compressed) still loads
// whole with every mesh stage charged, within the ceiling's steps.
TEST_F(ModelTest, SixtyThousandCubesOfCompressedTextLoadWithTheirMeshStagesCharged) {
#if defined(__SANITIZE_ADDRESS__)
  // (Under the address checker this scene takes minutes and gigabytes; the
  // plain build holds the rule.)
  GTEST_SKIP() << "the scene is too large for the address checker's run";
#endif
  const std::string file = xmodel::Compress(xmodel::WriteText(xmodel::InstancedCubes(60000, "none.png")));
  platform::LoadScope scope;
  CModelObject* m = Load(file);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(CountsOf(m), (Counts{60000, 60000, 0, 60000 * 24}));
  EXPECT_LE(scope.Budget().Worked(), platform::LoadBudget::kMostSteps);
}

// A budget running out while a mesh is built after it is read (its sort by
// material, its buffers) refuses the whole load, as one running out
// anywhere else does, rather than giving the model without that mesh.
TEST_F(ModelTest, ABudgetSpentBuildingAMeshRefusesTheWholeLoad) {
  for (const auto& [what, nodes] : {std::pair<const char*, std::vector<Node>>{"cube", xmodel::TexturedCube()},
                                    {"arm", xmodel::SkinnedArm()},
                                    {"field", xmodel::FieldGrid(8)}}) {
    SCOPED_TRACE(what);
    const std::string bytes = xmodel::WriteBinary(nodes);
    std::uint64_t worked;
    {
      platform::LoadScope scope(std::size_t{1} << 40, std::size_t{1} << 40, std::uint64_t{1} << 40);
      ASSERT_NE(Load(bytes), nullptr);
      worked = scope.Budget().Worked();
    }
    for (std::uint64_t steps = worked - 1; steps + 400 > worked && steps > 0; --steps) {
      platform::LoadScope scope(std::size_t{1} << 40, std::size_t{1} << 40, steps);
      StartLog();
      ASSERT_EQ(Load(bytes), nullptr) << steps << " of " << worked << " steps";
      const auto lines = Lines();
      ASSERT_FALSE(lines.empty());
      ASSERT_EQ(lines.back(), BudgetFailureLine()) << steps << " of " << worked << " steps";
    }
  }
}

}  // namespace
