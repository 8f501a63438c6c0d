// Models drawn through their generated effects on the headless device:
// the cube in each X form gives the same frame, a quad's pixels carry its
// material colour, hidden and out-of-view meshes draw nothing, the shader
// table of CreateShader, and the skinned arm's upper half where the C++
// reference puts it.
#include <cmath>
#include <string>
#include <vector>

#include "graphics_fixture.h"
#include "orvi/core/animation.h"
#include "orvi/graphics/camera_light.h"
#include "orvi/core/file_system.h"
#include "orvi/graphics/model.h"
#include "orvi/graphics/shader_fx.h"
#include "x_writer.h"

namespace {

using namespace orvi_gfx_test;
using xmodel::Node;

Node Quad(const std::string& name, float x0, float y0, float x1, float y1, float r, float g, float b) {
  Node mesh = Node::Object("Mesh", name);
  // Clockwise seen from -z: the front side faces the default camera.
  mesh.Int(4).Floats({x0, y0, 0.5f, x0, y1, 0.5f, x1, y1, 0.5f, x1, y0, 0.5f});
  mesh.Int(1).Int(4).Ints({0, 1, 2, 3});
  mesh.Add(Node::Object("MeshMaterialList")
               .Int(1)
               .Int(1)
               .Int(0)
               .Add(Node::Object("Material").Floats({r, g, b, 1, 0, 0, 0, 0, 0, 0, 0})));
  return mesh;
}

class ModelDrawTest : public GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    ASSERT_TRUE(OrviAnimation::Initialize());
    ASSERT_TRUE(OrviCamera::Initialize());
    ASSERT_TRUE(OrviLight::Initialize());
    ASSERT_TRUE(OrviModelEx::Initialize());
  }
  void TearDown() override {
    for (CModelObject* m : models_) m->Release();
    OrviModelEx::Finalize();
    OrviCamera::Finalize();
    OrviAnimation::Finalize();
    OrviShaderFx::DestroyAll();
    GraphicsTest::TearDown();
  }
  CModelObject* Load(const std::string& bytes) {
    CModelObject* m = OrviModelEx::CreateFromMemory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 2, 0, 12, 0);
    if (m) models_.push_back(m);
    return m;
  }
  // Clears to black, draws the model, gives the frame.
  std::vector<std::uint32_t> DrawFrame(CModelObject* m, std::int32_t* polygons = nullptr) {
    Device()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    Device()->BeginScene();
    std::int32_t n = m->Draw();
    Device()->EndScene();
    if (polygons) *polygons = n;
    return Pixels();
  }
  static std::uint32_t At(const std::vector<std::uint32_t>& p, int x, int y) { return p[y * 64 + x]; }
  // A 4x4 picture of one colour, as a PNG file.
  HRESULT WritePicture(const char* path, std::uint32_t colour) {
    IDirect3DSurface9* s = nullptr;
    HRESULT hr = Device()->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &s, nullptr);
    if (FAILED(hr)) return hr;
    D3DLOCKED_RECT lr;
    if (SUCCEEDED(hr = s->LockRect(&lr, nullptr, 0))) {
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
          reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(lr.pBits) + y * lr.Pitch)[x] = colour;
      s->UnlockRect();
      hr = D3DXSaveSurfaceToFileA(path, D3DXIFF_PNG, s, nullptr, nullptr);
    }
    s->Release();
    return hr;
  }

  std::vector<CModelObject*> models_;
};

TEST_F(ModelDrawTest, QuadsDrawInTheirMaterialColoursUnlessHidden) {
  Node frame = Node::Object("Frame", "Quads");
  frame.Add(Quad("Red", -0.5f, -0.5f, 0.0f, 0.5f, 1, 0, 0));
  Node child = Node::Object("Frame", "Right");
  child.Add(Quad("Blue", 0.25f, -0.5f, 0.75f, 0.5f, 0, 0, 1));
  frame.Add(child);
  CModelObject* m = Load(xmodel::WriteText({frame}));
  ASSERT_NE(m, nullptr);
  m->CreateShader(0, -1);
  ASSERT_NE(m->GetMeshArray()[0]->GetEffect(), nullptr);
  std::int32_t polygons = 0;
  const int counted = OrviApp::Timer().polygons3D;
  auto p = DrawFrame(m, &polygons);
  EXPECT_EQ(polygons, 4);
  EXPECT_EQ(OrviApp::Timer().polygons3D, counted + 4);  // the frame's statistics take the draw's polygons
  // Clip x -0.5..0 is pixels 16..32, y -0.5..0.5 rows 12..36.
  EXPECT_EQ(At(p, 24, 24), 0xFF0000u);
  EXPECT_EQ(At(p, 48, 24), 0x0000FFu);
  EXPECT_EQ(At(p, 4, 4), 0x000000u);
  EXPECT_EQ(At(p, 24, 4), 0x000000u);
  m->SetHideFlags(1, 1, 0);
  p = DrawFrame(m, &polygons);
  EXPECT_EQ(polygons, 2);
  EXPECT_EQ(OrviApp::Timer().polygons3D, counted + 6);
  EXPECT_EQ(At(p, 24, 24), 0x000000u);
  EXPECT_EQ(At(p, 48, 24), 0x0000FFu);
  // A mesh without an effect draws nothing.
  CModelObject* bare = Load(xmodel::WriteText({frame}));
  ASSERT_NE(bare, nullptr);
  DrawFrame(bare, &polygons);
  EXPECT_EQ(polygons, 0);
}

// From a file the material's texture is loaded by its full name: a quad
// textured with a red picture draws red and logs the texture it took; a
// picture that is not there leaves the stage empty, and the quad white.
TEST_F(ModelDrawTest, AModelFromAFileLoadsItsTexturesFromFiles) {
  ASSERT_EQ(WritePicture("Red.png", 0xFFFF0000u), D3D_OK);
  auto texturedQuad = [](const std::string& texture) {
    Node mesh = Node::Object("Mesh", "Quad");
    mesh.Int(4).Floats({-0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, -0.5f, 0.5f});
    mesh.Int(1).Int(4).Ints({0, 1, 2, 3});
    mesh.Add(Node::Object("MeshTextureCoords").Int(4).Floats({0, 1, 0, 0, 1, 0, 1, 1}));
    mesh.Add(Node::Object("MeshMaterialList")
                 .Int(1)
                 .Int(1)
                 .Int(0)
                 .Add(Node::Object("Material")
                          .Floats({0.2f, 0.2f, 0.2f, 1, 0, 0, 0, 0, 0, 0, 0})
                          .Add(Node::Object("TextureFilename").Text(texture))));
    Node frame = Node::Object("Frame", "Textured");
    frame.Add(mesh);
    return xmodel::WriteText({frame});
  };
  orvi_test::WriteFile("./Red.x", texturedQuad("Red.png"));
  orvi_test::WriteFile("./Missing.x", texturedQuad("None.png"));

  StartLog();
  CModelObject* red = OrviModelEx::CreateFromFile("Red.x", 2, 0, 12, 0);
  CModelObject* missing = OrviModelEx::CreateFromFile("Missing.x", 2, 0, 12, 0);
  const std::vector<std::string> lines = Lines();
  ASSERT_NE(red, nullptr);
  ASSERT_NE(missing, nullptr);
  models_.push_back(red);
  models_.push_back(missing);
  char path[260] = {};
  ASSERT_TRUE(OrviFileSystem::ResolvePath(path, "Red.x"));
  EXPECT_STREQ(red->GetName(), path);  // the model is named where the file was found
  EXPECT_NE(path[0], '\0');
  int taken = 0;
  for (const std::string& line : lines)
    if (line.rfind(J("　MATERIAL [0] [0x"), 0) == 0) {
      ++taken;
      EXPECT_NE(line.find("] -> [0x"), std::string::npos) << line;
    }
  EXPECT_EQ(taken, 1);
  red->CreateShader(0, -1);
  missing->CreateShader(0, -1);
  EXPECT_EQ(At(DrawFrame(red), 32, 24), 0xFF0000u);
  EXPECT_EQ(At(DrawFrame(missing), 32, 24), 0xFFFFFFu);
}

// The table store's allocator loads a material's texture by its name; a
// name with a drive ("C:...") is cut to the part after its last '\', any
// other name is taken whole.
TEST_F(ModelDrawTest, TheAllocatorCutsDriveQualifiedTextureNames) {
  ASSERT_EQ(WritePicture("Red.png", 0xFFFF0000u), D3D_OK);
  ID3DXMesh* mesh = nullptr;
  ASSERT_EQ(D3DXCreateMeshFVF(1, 3, D3DXMESH_SYSTEMMEM, D3DFVF_XYZ | D3DFVF_NORMAL, Device(), &mesh), S_OK);
  D3DXMESHDATA data{D3DXMESHTYPE_MESH, mesh};
  const struct {
    const char* name;
    bool loads;
  } cases[] = {
      {"C:\\far\\away\\Red.png", true},
      {"far\\Red.png", false},
      {"C;\\far\\Red.png", false},
      {"Red.png", true},
  };
  std::vector<D3DXMATERIAL> materials;
  for (const auto& c : cases) materials.push_back({D3DMATERIAL9{}, const_cast<char*>(c.name)});
  CHierarchyAllocator allocator(12, 0);
  D3DXMESHCONTAINER* container = nullptr;
  ASSERT_EQ(allocator.CreateMeshContainer("M", &data, materials.data(), nullptr,
                                          static_cast<DWORD>(materials.size()), nullptr, nullptr, &container),
            S_OK);
  auto* hc = static_cast<HierarchyMeshContainer*>(container);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(hc->textures[i] != nullptr, cases[i].loads);
    EXPECT_EQ(hc->pMaterials[i].pTextureFilename, nullptr);
  }
  EXPECT_EQ(allocator.DestroyMeshContainer(container), S_OK);
  mesh->Release();
}

TEST_F(ModelDrawTest, TheCubeDrawsTheSameFrameFromEveryForm) {
  const auto cube = xmodel::TexturedCube();
  D3DXMATRIX world, scale, move;
  D3DXMatrixScaling(&scale, 0.5f, 0.5f, 0.25f);
  D3DXMatrixTranslation(&move, 0, 0, 0.5f);
  world = scale * move;
  std::vector<std::vector<std::uint32_t>> frames;
  for (const std::string& bytes : {xmodel::WriteText(cube), xmodel::WriteBinary(cube),
                                   xmodel::Compress(xmodel::WriteText(cube)), xmodel::Compress(xmodel::WriteBinary(cube))}) {
    CModelObject* m = Load(bytes);
    ASSERT_NE(m, nullptr);
    m->CreateShader(0, -1);
    m->UpdateMatrices(world);
    frames.push_back(DrawFrame(m));
  }
  // The near face (material 0: textured, so white, its picture missing).
  EXPECT_EQ(At(frames[0], 32, 24), 0xFFFFFFu);
  EXPECT_EQ(At(frames[0], 2, 2), 0x000000u);
  for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(frames[i], frames[0]) << i;
}

TEST_F(ModelDrawTest, CreateShaderFollowsItsTableAndTheMeshKind) {
  Node frame = Node::Object("Frame", "Two");
  frame.Add(Quad("A", -0.5f, -0.5f, 0.0f, 0.5f, 1, 0, 0));
  Node child = Node::Object("Frame", "B");
  child.Add(Quad("B", 0.25f, -0.5f, 0.75f, 0.5f, 0, 0, 1));
  frame.Add(child);
  CModelObject* m = Load(xmodel::WriteText({frame}));
  ASSERT_NE(m, nullptr);
  m->CreateShader(4, -1);  // screen coordinates, four lights: on every mesh
  for (std::uint32_t i = 0; i < 2; ++i) {
    EXPECT_NE(m->GetMeshArray()[i]->GetEffect(), nullptr);
    EXPECT_TRUE(m->GetMeshArray()[i]->GetParameterMask() & 0x010) << i;
  }
  CShaderFx* second = m->GetMeshArray()[1]->GetEffect();
  m->CreateShader(9, 0);  // another type: plain coordinates, no lights, mesh 0 only
  EXPECT_FALSE(m->GetMeshArray()[0]->GetParameterMask() & 0x010);
  EXPECT_TRUE(m->GetMeshArray()[0]->GetParameterMask() & 0x001);
  EXPECT_EQ(m->GetMeshArray()[1]->GetEffect(), second);

  // Each type makes the effect of its own features: the vertex shader an
  // effect's pass sets is the one generated for the type's bits (types 3
  // and 4 both light, with reflection and screen coordinates).
  auto shaderOf = [&](CShaderFx* fx) {
    std::vector<unsigned char> bytes;
    if (!fx) return bytes;
    UINT passes = 0;
    if (FAILED(fx->GetEffect()->Begin(&passes, 0)) || FAILED(fx->GetEffect()->BeginPass(0))) return bytes;
    IDirect3DVertexShader9* vs = nullptr;
    UINT size = 0;
    if (SUCCEEDED(Device()->GetVertexShader(&vs)) && vs && SUCCEEDED(vs->GetFunction(nullptr, &size))) {
      bytes.resize(size);
      vs->GetFunction(bytes.data(), &size);
    }
    if (vs) vs->Release();
    fx->GetEffect()->EndPass();
    fx->GetEffect()->End();
    return bytes;
  };
  const std::uint32_t bits[6] = {0x208, 0x808, 0x280, 0x880, 0x1080, 0x408};
  std::vector<std::vector<unsigned char>> shaders;
  for (std::uint32_t type = 0; type < 6; ++type) {
    SCOPED_TRACE(type);
    m->CreateShader(type, 0);
    std::vector<unsigned char> made = shaderOf(m->GetMeshArray()[0]->GetEffect());
    ASSERT_FALSE(made.empty());
    CShaderFx* want = OrviShaderFx::Create(0x1 | bits[type], 0, 0, nullptr);
    ASSERT_NE(want, nullptr);
    EXPECT_EQ(made, shaderOf(want));
    OrviShaderFx::Release(want);
    shaders.push_back(made);
  }
  EXPECT_NE(shaders[3], shaders[4]);
}

TEST_F(ModelDrawTest, TheSkinnedArmBendsWhereTheReferenceSays) {
  CModelObject* m = Load(xmodel::WriteBinary(xmodel::SkinnedArm()));
  ASSERT_NE(m, nullptr);
  m->CreateShader(0, -1);
  ASSERT_NE(m->GetMeshArray()[0]->GetEffect(), nullptr);
  D3DXMATRIX world, scale, move;
  D3DXMatrixScaling(&scale, 0.3f, 0.3f, 0.3f);
  D3DXMatrixTranslation(&move, -0.3f, -0.3f, 0.5f);
  world = scale * move;
  // The upper segment's middle: at time 0 straight up at (0, 1.5); at time
  // 10 Bone2 has turned a quarter about z, so it lies 0.5 to one side of
  // the elbow.
  auto pixel = [&](float x, float y) {
    D3DXVECTOR3 p(x, y, 0), s;
    D3DXVec3TransformCoord(&s, &p, &world);
    return std::pair<int, int>(static_cast<int>((s.x + 1) * 32), static_cast<int>((1 - s.y) * 24));
  };
  const float h = std::sqrt(0.5f);
  D3DXQUATERNION q(0, 0, -h, h);  // stored as the loader keeps it
  D3DXMATRIX r;
  D3DXMatrixRotationQuaternion(&r, &q);
  D3DXVECTOR3 up(0, 0.5f, 0), turned;
  D3DXVec3TransformCoord(&turned, &up, &r);
  m->Animate(0, 0, 1);
  m->UpdateMatrices(world);
  auto straight = DrawFrame(m);
  // At time 10 Bone1 has also moved x by 1.
  auto [sx, sy] = pixel(0, 1.5f);
  auto [bx, by] = pixel(1.0f + turned.x, 1.0f + turned.y);
  EXPECT_NE(At(straight, sx, sy), 0x000000u);
  EXPECT_EQ(At(straight, bx, by), 0x000000u);
  m->Animate(10, 10, 1);
  m->UpdateMatrices(world);
  auto bent = DrawFrame(m);
  EXPECT_EQ(At(bent, sx, sy), 0x000000u);
  EXPECT_NE(At(bent, bx, by), 0x000000u);
}

}  // namespace
