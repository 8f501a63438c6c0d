// The X file reader: the sample models in every form, templates and packed
// data, names, references, and a table of damaged files that must be
// refused cleanly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "platform/d3dx9/xfile/xfile.h"
#include "platform/d3dx9mesh.h"
#include "platform/load_budget.h"
#include "support/allocation_limit.h"
#include "bench/heap_peak.h"
#include "x_writer.h"

namespace {

struct Released {
  void operator()(IUnknown* p) const {
    if (p) p->Release();
  }
};
template <typename T>
using Ptr = std::unique_ptr<T, Released>;

HRESULT Enumerate(const std::string& bytes, Ptr<ID3DXFileEnumObject>* out) {
  ID3DXFile* file = nullptr;
  EXPECT_EQ(D3DXFileCreate(&file), S_OK);
  Ptr<ID3DXFile> holder(file);
  D3DXF_FILELOADMEMORY memory{bytes.data(), bytes.size()};
  ID3DXFileEnumObject* e = nullptr;
  HRESULT hr = file->CreateEnumObject(&memory, D3DXF_FILELOAD_FROMMEMORY, &e);
  out->reset(e);
  return hr;
}

Ptr<ID3DXFileData> Child(ID3DXFileEnumObject* e, SIZE_T i) {
  ID3DXFileData* d = nullptr;
  EXPECT_EQ(e->GetChild(i, &d), S_OK);
  return Ptr<ID3DXFileData>(d);
}
Ptr<ID3DXFileData> Child(ID3DXFileData* p, SIZE_T i) {
  ID3DXFileData* d = nullptr;
  EXPECT_EQ(p->GetChild(i, &d), S_OK);
  return Ptr<ID3DXFileData>(d);
}

std::string NameOf(ID3DXFileData* d) {
  SIZE_T n = 0;
  EXPECT_EQ(d->GetName(nullptr, &n), S_OK);
  std::string s(n, '\0');
  EXPECT_EQ(d->GetName(s.data(), &n), S_OK);
  s.resize(n ? n - 1 : 0);
  return s;
}

GUID TypeOf(ID3DXFileData* d) {
  GUID g{};
  EXPECT_EQ(d->GetType(&g), S_OK);
  return g;
}

struct Form {
  const char* name;
  std::string (*make)(const std::vector<xmodel::Node>&);
};
const Form kForms[] = {
    {"text", [](const std::vector<xmodel::Node>& n) { return xmodel::WriteText(n); }},
    {"binary", [](const std::vector<xmodel::Node>& n) { return xmodel::WriteBinary(n); }},
    {"binary64", [](const std::vector<xmodel::Node>& n) { return xmodel::WriteBinary(n, true); }},
    {"tzip", [](const std::vector<xmodel::Node>& n) { return xmodel::Compress(xmodel::WriteText(n)); }},
    {"bzip", [](const std::vector<xmodel::Node>& n) { return xmodel::Compress(xmodel::WriteBinary(n)); }},
};

TEST(XFile, CubeReadsAlikeInEveryForm) {
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    Ptr<ID3DXFileEnumObject> e;
    ASSERT_EQ(Enumerate(form.make(xmodel::TexturedCube()), &e), S_OK);
    SIZE_T n = 0;
    e->GetChildren(&n);
    ASSERT_EQ(n, 1u);
    auto frame = Child(e.get(), 0);
    EXPECT_TRUE(TypeOf(frame.get()) == TID_D3DRMFrame);
    EXPECT_EQ(NameOf(frame.get()), "Cube");
    frame->GetChildren(&n);
    ASSERT_EQ(n, 2u);
    auto matrix = Child(frame.get(), 0);
    EXPECT_TRUE(TypeOf(matrix.get()) == TID_D3DRMFrameTransformMatrix);
    SIZE_T size = 0;
    const void* data = nullptr;
    ASSERT_EQ(matrix->Lock(&size, &data), S_OK);
    ASSERT_EQ(size, 64u);
    float m[16];
    std::memcpy(m, data, 64);
    matrix->Unlock();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], (i % 5 == 0) ? 1.0f : 0.0f);

    auto meshData = Child(frame.get(), 1);
    EXPECT_TRUE(TypeOf(meshData.get()) == TID_D3DRMMesh);
    ID3DXBuffer *adj = nullptr, *mats = nullptr, *fx = nullptr;
    DWORD nm = 0;
    ID3DXSkinInfo* skin = nullptr;
    ID3DXMesh* mesh = nullptr;
    ASSERT_EQ(D3DXLoadSkinMeshFromXof(meshData.get(), D3DXMESH_SYSTEMMEM, nullptr, &adj, &mats, &fx, &nm, &skin, &mesh),
              S_OK);
    Ptr<ID3DXMesh> hold(mesh);
    Ptr<ID3DXBuffer> h1(adj), h2(mats), h3(fx);
    EXPECT_EQ(skin, nullptr);
    EXPECT_EQ(mesh->GetNumFaces(), 12u);
    EXPECT_EQ(mesh->GetNumVertices(), 24u);  // each corner of the cube with three normals
    EXPECT_EQ(mesh->GetFVF(), static_cast<DWORD>(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1));
    ASSERT_EQ(nm, 2u);
    auto* m0 = static_cast<D3DXMATERIAL*>(mats->GetBufferPointer());
    ASSERT_NE(m0[0].pTextureFilename, nullptr);
    EXPECT_STREQ(m0[0].pTextureFilename, "C:\\tex\\cube.png");
    EXPECT_EQ(m0[1].pTextureFilename, nullptr);
    EXPECT_EQ(m0[0].MatD3D.Diffuse.r, 1.0f);
    EXPECT_EQ(m0[1].MatD3D.Diffuse.b, 1.0f);
    EXPECT_EQ(m0[0].MatD3D.Power, 10.0f);
    DWORD* attributes = nullptr;
    mesh->LockAttributeBuffer(0, &attributes);
    for (DWORD f = 0; f < 12; ++f) EXPECT_EQ(attributes[f], f < 6 ? 0u : 1u) << f;
    mesh->UnlockAttributeBuffer();
    // A closed cube: every edge has a neighbour.
    auto* a = static_cast<DWORD*>(adj->GetBufferPointer());
    for (DWORD i = 0; i < 36; ++i) EXPECT_LT(a[i], 12u);
  }
}

TEST(XFile, NamesReferencesAndTheNameSizeRule) {
  Ptr<ID3DXFileEnumObject> e;
  ASSERT_EQ(Enumerate(xmodel::WriteText(xmodel::SkinnedArm()), &e), S_OK);
  auto set = Child(e.get(), 1);
  EXPECT_EQ(NameOf(set.get()), "Swing");
  auto anim = Child(set.get(), 0);
  EXPECT_EQ(NameOf(anim.get()), "");  // unnamed: the size is 1, the terminator
  SIZE_T n = 0;
  anim->GetName(nullptr, &n);
  EXPECT_EQ(n, 1u);
  auto ref = Child(anim.get(), 0);
  EXPECT_TRUE(ref->IsReference());
  EXPECT_TRUE(TypeOf(ref.get()) == TID_D3DRMFrame);
  EXPECT_EQ(NameOf(ref.get()), "Bone2");
  char small[5];
  n = sizeof small;
  EXPECT_EQ(ref->GetName(small, &n), D3DXFERR_BADVALUE);  // "Bone2" needs 6 bytes
  auto key = Child(anim.get(), 1);
  EXPECT_FALSE(key->IsReference());
  SIZE_T size = 0;
  const void* data = nullptr;
  ASSERT_EQ(key->Lock(&size, &data), S_OK);
  // type, count, then 3 keys of (time, 4, w x y z).
  ASSERT_EQ(size, 4u * (2 + 3 * 6));
  std::uint32_t words[20];
  std::memcpy(words, data, sizeof words);
  key->Unlock();
  EXPECT_EQ(words[0], 0u);
  EXPECT_EQ(words[1], 3u);
  EXPECT_EQ(words[2 + 6], 10u);
  EXPECT_EQ(words[2 + 6 + 1], 4u);
}

TEST(XFile, TemplatesOfTheFileShapeItsData) {
  const std::string text =
      "xof 0303txt 0032\n"
      "template Pair { <11111111-2222-3333-4444-555555555555> WORD a; DWORD n; array SWORD v[n][2]; STRING s; }\n"
      "// a comment\n"
      "# another\n"
      "Pair p1 { 7; 2; -1, 2, 3, 4; \"hi\"; }\n";
  Ptr<ID3DXFileEnumObject> e;
  ASSERT_EQ(Enumerate(text, &e), S_OK);
  auto p = Child(e.get(), 0);
  GUID g = TypeOf(p.get());
  EXPECT_EQ(g.Data1, 0x11111111u);
  EXPECT_EQ(g.Data4[7], 0x55);
  SIZE_T size = 0;
  const void* data = nullptr;
  ASSERT_EQ(p->Lock(&size, &data), S_OK);
  ASSERT_EQ(size, 2u + 4 + 4 * 2 + sizeof(char*));
  const auto* b = static_cast<const std::uint8_t*>(data);
  std::uint16_t a;
  std::int16_t v[4];
  const char* s;
  std::memcpy(&a, b, 2);
  std::memcpy(v, b + 6, 8);
  std::memcpy(&s, b + 14, sizeof s);
  p->Unlock();
  EXPECT_EQ(a, 7);
  EXPECT_EQ(v[0], -1);
  EXPECT_EQ(v[3], 4);
  EXPECT_STREQ(s, "hi");

  // Registered templates reach later files; a file of data is not a template block.
  ID3DXFile* file = nullptr;
  D3DXFileCreate(&file);
  Ptr<ID3DXFile> hold(file);
  const std::string block = "xof 0303txt 0032\ntemplate One { <01010101-0202-0303-0404-050505050505> DWORD x; }\n";
  EXPECT_EQ(file->RegisterTemplates(block.data(), block.size()), S_OK);
  EXPECT_EQ(file->RegisterTemplates(text.data(), text.size()), D3DXFERR_BADVALUE);
  const std::string use = "xof 0303txt 0032\nOne { 5; }\n";
  D3DXF_FILELOADMEMORY memory{use.data(), use.size()};
  ID3DXFileEnumObject* e2 = nullptr;
  EXPECT_EQ(file->CreateEnumObject(&memory, D3DXF_FILELOAD_FROMMEMORY, &e2), S_OK);
  if (e2) e2->Release();
  // The engine's own registration of the standard blocks succeeds.
  EXPECT_EQ(file->RegisterTemplates(D3DRM_XTEMPLATES, D3DRM_XTEMPLATE_BYTES), S_OK);
  EXPECT_EQ(file->RegisterTemplates(XSKINEXP_TEMPLATES, std::strlen(XSKINEXP_TEMPLATES)), S_OK);
}

std::string Binary(std::initializer_list<std::uint16_t> tokens, const std::string& tail = {}) {
  std::string s = "xof 0303bin 0032";
  for (auto t : tokens) s.append(reinterpret_cast<const char*>(&t), 2);
  return s + tail;
}

std::string Nested(int depth) {
  std::string s = "xof 0303txt 0032\n";
  for (int i = 0; i < depth; ++i) s += "Frame {\n";
  for (int i = 0; i < depth; ++i) s += "}\n";
  return s;
}

TEST(XFile, DamagedFilesAreRefused) {
  std::string zipped = xmodel::Compress(xmodel::WriteText(xmodel::TexturedCube()));
  std::string zipCut = zipped.substr(0, zipped.size() - 5);
  std::string zipHuge = zipped;
  zipHuge[16] = zipHuge[17] = zipHuge[18] = zipHuge[19] = '\x7f';
  std::string zipBadSig = zipped;
  zipBadSig[24] = 'X';
  std::string cube = xmodel::WriteBinary(xmodel::TexturedCube());
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"short header", "xof 0303txt"},
      {"not an X file", "PNG\r\n\x1a\n0303txt 0032"},
      {"version", "xof 0201txt 0032"},
      {"float size", "xof 0303txt 0016"},
      {"form", "xof 0303abc 0032"},
      {"unknown template", "xof 0303txt 0032\nNothing { 1; }\n"},
      {"array larger than the file", "xof 0303txt 0032\nMesh { 4000000000; 1;2;3;; 1; 3;0,0,0;; }\n"},
      {"missing values", "xof 0303txt 0032\nMesh { 3; 1;2;3;; }\n"},
      {"unclosed object", "xof 0303txt 0032\nFrame A {\n"},
      {"unclosed string", "xof 0303txt 0032\nTextureFilename { \"abc }\n"},
      {"string where a number goes", "xof 0303txt 0032\nVector { \"x\"; 1; 2; }\n"},
      {"number out of range", "xof 0303txt 0032\nHeader { 99999999999; 0; 0; }\n"},
      {"negative number out of range", "xof 0303txt 0032\nHeader { -99999999999; 0; 0; }\n"},
      {"negative number beyond any integer",
       "xof 0303txt 0032\nHeader { -1" + std::string(80, '0') + "; 0; 0; }\n"},
      {"unresolved reference", "xof 0303txt 0032\nFrame A { { Missing } }\n"},
      {"reference cycle", "xof 0303txt 0032\nFrame A { Frame B { { A } } }\n"},
      {"nesting too deep", Nested(1025)},
      {"bad guid", "xof 0303txt 0032\ntemplate T { <123> DWORD x; }\n"},
      {"array size names nothing", "xof 0303txt 0032\ntemplate T { <01010101-0202-0303-0404-050505050505> array DWORD v[n]; }\n"},
      {"template inside itself",
       "xof 0303txt 0032\ntemplate T { <01010101-0202-0303-0404-050505050505> T t; }\nT { }\n"},
      {"binary name beyond the end", Binary({1}, std::string("\xff\xff\x00\x00", 4) + "Fr")},
      {"binary list beyond the end",
       Binary({1}, std::string("\x06\x00\x00\x00", 4) + "Vector" + std::string("\x0a\x00\x07\x00\xff\xff\xff\x0f", 8))},
      {"binary unknown token", Binary({99})},
      {"binary cut in half", cube.substr(0, cube.size() / 2)},
      {"compressed cut", zipCut},
      {"compressed size too large", zipHuge},
      {"compressed block signature", zipBadSig},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Ptr<ID3DXFileEnumObject> e;
    EXPECT_TRUE(FAILED(Enumerate(c.bytes, &e)));
    EXPECT_EQ(e, nullptr);
    platform::xfile::Registry registry;
    ASSERT_EQ(platform::xfile::Parse(D3DRM_XTEMPLATES, D3DRM_XTEMPLATE_BYTES, registry, nullptr, nullptr), S_OK);
    std::string why;
    EXPECT_TRUE(FAILED(platform::xfile::Parse(c.bytes.data(), c.bytes.size(), registry, nullptr, &why)));
    EXPECT_FALSE(why.empty());
  }
}

TEST(XFile, TextNumbersConvertAsTheFullConversionDoes) {
  const char* const numbers[] = {"0.1",     "-0.25", "3",           "-7",      "1e3",     "-2.5E-3", "123456789012.5",
                                 "0.707107", ".5",   "1234567.8912345", "12345678901234567.5", "-0.000001"};
  for (const char* n : numbers) {
    SCOPED_TRACE(n);
    Ptr<ID3DXFileEnumObject> e;
    ASSERT_EQ(Enumerate(std::string("xof 0303txt 0032\nVector { ") + n + "; 0; 0; }\n", &e), S_OK);
    auto v = Child(e.get(), 0);
    SIZE_T size = 0;
    const void* data = nullptr;
    ASSERT_EQ(v->Lock(&size, &data), S_OK);
    float x;
    std::memcpy(&x, data, 4);
    v->Unlock();
    EXPECT_EQ(x, static_cast<float>(std::strtod(n, nullptr)));
  }
}

TEST(XFile, ThousandAndTwentyFourNestedObjectsAreTheLimit) {
  Ptr<ID3DXFileEnumObject> e;
  EXPECT_EQ(Enumerate(Nested(1024), &e), S_OK);
  EXPECT_EQ(Enumerate(Nested(1025), &e), D3DXFERR_PARSEERROR);
  EXPECT_EQ(Enumerate(Nested(200000), &e), D3DXFERR_PARSEERROR);
}

TEST(XFile, DamagedMeshesAreRefusedByTheLoader) {
  const struct {
    const char* what;
    const char* body;
  } cases[] = {
      {"face index beyond the vertices", "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3; 0,1,3;; }"},
      {"face of two corners", "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 2; 0,1;; }"},
      {"no faces", "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 0; }"},
      {"normal faces differ", "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3; 0,1,2;; MeshNormals { 1; 0;0;1;; 2; 3;0,0,0;, 3;0,0,0;; } }"},
      {"normal index beyond the normals", "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3; 0,1,2;; MeshNormals { 1; 0;0;1;; 1; 3;0,0,1;; } }"},
      {"texture coordinates short", "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3; 0,1,2;; MeshTextureCoords { 2; 0;0;, 1;1;; } }"},
      {"material index beyond the list", "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3; 0,1,2;; MeshMaterialList { 1; 1; 1;; Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; } } }"},
      {"materials missing", "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3; 0,1,2;; MeshMaterialList { 2; 1; 1;; Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; } } }"},
      {"skin weight vertex beyond", "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3; 0,1,2;; SkinWeights { \"B\"; 1; 3; 1.0; 1;0;0;0;0;1;0;0;0;0;1;0;0;0;0;1;; } }"},
      {"colour index beyond", "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3; 0,1,2;; MeshVertexColors { 1; 5; 1;1;1;1;;; } }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Ptr<ID3DXFileEnumObject> e;
    ASSERT_EQ(Enumerate(std::string("xof 0303txt 0032\n") + c.body + "\n", &e), S_OK);
    auto d = Child(e.get(), 0);
    ID3DXMesh* mesh = nullptr;
    ID3DXSkinInfo* skin = nullptr;
    ID3DXBuffer* mats = nullptr;
    EXPECT_TRUE(FAILED(D3DXLoadSkinMeshFromXof(d.get(), D3DXMESH_SYSTEMMEM, nullptr, nullptr, &mats, nullptr, nullptr,
                                                &skin, &mesh)));
    EXPECT_EQ(mesh, nullptr);
    EXPECT_EQ(skin, nullptr);
    EXPECT_EQ(mats, nullptr);
  }
}

// The mesh of a hostile file (one whose references ask for far more than it
// holds: a material, skin weights or normals named thousands of times, a
// skin's weights on one position many vertices are made from) is refused by
// the loader with E_OUTOFMEMORY once what it would make passes the load's
// budget, and gives nothing; the reader's document of the same file is
// small. Beside them, a list of one material naming it three times loads.
TEST(XFile, HostileMeshesAreRefusedWithinTheLoadBudget) {
  auto meshOf = [](ID3DXFileEnumObject* e) {
    SIZE_T n = 0;
    e->GetChildren(&n);
    for (SIZE_T i = 0; i < n; ++i) {
      auto top = Child(e, i);
      if (TypeOf(top.get()) != TID_D3DRMFrame) continue;
      SIZE_T k = 0;
      top->GetChildren(&k);
      for (SIZE_T j = 0; j < k; ++j) {
        auto c = Child(top.get(), j);
        if (TypeOf(c.get()) == TID_D3DRMMesh) return c;
      }
    }
    return Ptr<ID3DXFileData>();
  };
  const auto models = xmodel::HostileModels();
  for (const char* name :
       {"material_references_long_name", "skin_weight_references", "normal_references", "skin_weight_fan"}) {
    for (const auto& model : models) {
      if (model.name != name) continue;
      for (const auto& form : xmodel::Forms(model)) {
        // (the text forms go through Orvi's table; a compressed form reads as this once inflated)
        if (!form.name.ends_with(" binary")) continue;
        SCOPED_TRACE(form.name);
        Ptr<ID3DXFileEnumObject> e;
        ASSERT_EQ(Enumerate(form.bytes, &e), S_OK);
        auto mesh = meshOf(e.get());
        ASSERT_NE(mesh, nullptr);
        ID3DXBuffer *adjacency = reinterpret_cast<ID3DXBuffer*>(1), *mats = adjacency, *effects = adjacency;
        ID3DXSkinInfo* skin = reinterpret_cast<ID3DXSkinInfo*>(1);
        ID3DXMesh* made = reinterpret_cast<ID3DXMesh*>(1);
        DWORD count = 7;
        EXPECT_EQ(D3DXLoadSkinMeshFromXof(mesh.get(), D3DXMESH_SYSTEMMEM, nullptr, &adjacency, &mats, &effects,
                                          &count, &skin, &made),
                  E_OUTOFMEMORY);
        EXPECT_EQ(made, nullptr);
        EXPECT_EQ(adjacency, nullptr);
        EXPECT_EQ(mats, nullptr);
        EXPECT_EQ(effects, nullptr);
        EXPECT_EQ(skin, nullptr);
        EXPECT_EQ(count, 0u);
      }
    }
  }
  Ptr<ID3DXFileEnumObject> e;
  ASSERT_EQ(Enumerate(xmodel::WriteText(xmodel::MaterialReferences(3, 10)), &e), S_OK);
  auto mesh = meshOf(e.get());
  ASSERT_NE(mesh, nullptr);
  ID3DXBuffer* mats = nullptr;
  ID3DXMesh* made = nullptr;
  DWORD count = 0;
  ASSERT_EQ(D3DXLoadSkinMeshFromXof(mesh.get(), D3DXMESH_SYSTEMMEM, nullptr, nullptr, &mats, nullptr, &count, nullptr,
                                    &made),
            S_OK);
  Ptr<ID3DXMesh> meshHolder(made);
  Ptr<ID3DXBuffer> matsHolder(mats);
  ASSERT_EQ(count, 1u);
  EXPECT_STREQ(static_cast<D3DXMATERIAL*>(mats->GetBufferPointer())[0].pTextureFilename, "aaaaaaaaaa");
}

// Within a load's scope the reader charges the budget of that load: a
// budget of exactly what a file's document takes reads it, a byte or an
// object less refuses it with E_OUTOFMEMORY; a compressed file stating more
// than the budget is refused before anything is inflated.
TEST(XFile, TheReaderChargesTheLoadsBudget) {
  for (const std::string& bytes : {xmodel::WriteText(xmodel::SkinnedArm()), xmodel::WriteBinary(xmodel::SkinnedArm()),
                                   xmodel::Compress(xmodel::WriteText(xmodel::SkinnedArm()))}) {
    SCOPED_TRACE(bytes.substr(8, 4));
    constexpr std::size_t kPlenty = std::size_t{1} << 40;
    std::size_t usedBytes, usedObjects;
    Ptr<ID3DXFileEnumObject> e;
    {
      platform::LoadScope scope(kPlenty, kPlenty);
      ASSERT_EQ(Enumerate(bytes, &e), S_OK);
      usedBytes = kPlenty - scope.Budget().BytesLeft();
      usedObjects = kPlenty - scope.Budget().ObjectsLeft();
    }
    EXPECT_GT(usedObjects, 10u);
    {
      platform::LoadScope scope(usedBytes, usedObjects);
      EXPECT_EQ(Enumerate(bytes, &e), S_OK);
    }
    for (const auto& [b, o] : {std::pair{usedBytes - 1, usedObjects}, std::pair{usedBytes, usedObjects - 1}}) {
      platform::LoadScope scope(b, o);
      EXPECT_EQ(Enumerate(bytes, &e), E_OUTOFMEMORY);
      EXPECT_EQ(e, nullptr);
    }
  }
  // 100 MB stated in a file of a few bytes: more than deflate makes of
  // them, refused before anything of that size is charged or made.
  std::string stated = xmodel::Compress(xmodel::WriteText(xmodel::TexturedCube()));
  const std::uint32_t total = 100u << 20;
  std::memcpy(&stated[16], &total, 4);
  Ptr<ID3DXFileEnumObject> e;
  EXPECT_EQ(Enumerate(stated, &e), D3DXFERR_BADFILE);
}

// A compressed file is granted what its inflated bytes would grant the same
// file stored plainly (its bytes and steps alike), whatever it compresses
// to: the sample models, a large field, and objects that compress several
// hundred times.
TEST(XFile, ACompressedFileIsGrantedAsItsPlainForm) {
  const std::string plains[] = {xmodel::WriteText(xmodel::SkinnedArm()), xmodel::WriteBinary(xmodel::TexturedCube()),
                                xmodel::WriteBinary(xmodel::FieldGrid(60)), xmodel::TinyObjects(5000)};
  for (const std::string& plain : plains) {
    const std::string compressed = xmodel::Compress(plain);
    SCOPED_TRACE(testing::Message() << plain.size() << " bytes, " << compressed.size() << " compressed");
    std::size_t bytes[2];
    std::uint64_t steps[2];
    int i = 0;
    for (const std::string* file : {&plain, &compressed}) {
      platform::LoadScope scope;
      Ptr<ID3DXFileEnumObject> e;
      ASSERT_EQ(Enumerate(*file, &e), S_OK);
      bytes[i] = scope.Budget().BytesGiven(), steps[i] = scope.Budget().StepsGiven();
      ++i;
    }
    EXPECT_EQ(bytes[1], bytes[0]);
    EXPECT_EQ(steps[1], steps[0]);
    EXPECT_EQ(steps[0], platform::LoadBudget::kBaseSteps + platform::LoadBudget::kStepsPerByte * plain.size());
  }
}

// A compressed file is read exactly when its plain form is, whatever it
// inflates by: files of one object repeated, compressing from a few times
// to about a thousand times, each read with the budget its plain form has,
// and holding what it holds. A stated size past what the machine allows is
// refused as a bad file before anything is inflated or charged.
TEST(XFile, ACompressedFileIsReadAsItsPlainFormAtAnyRatio) {
  const std::string plains[] = {xmodel::WriteBinary(xmodel::TexturedCube()),
                                xmodel::WriteText(xmodel::FieldGrid(40)),
                                xmodel::WriteBinary(xmodel::InstancedCubes(400, "c.png")),
                                xmodel::WriteText(xmodel::InstancedCubes(400, "c.png")),
                                xmodel::TinyObjects(1000),
                                xmodel::TinyObjects(40000)};
  double least = 1e9, most = 0;
  for (const std::string& plain : plains) {
    const std::string compressed = xmodel::Compress(plain);
    const double ratio = static_cast<double>(plain.size()) / static_cast<double>(compressed.size());
    least = std::min(least, ratio), most = std::max(most, ratio);
    SCOPED_TRACE(testing::Message() << plain.size() << " bytes, " << compressed.size() << " compressed");
    std::size_t given[2] = {};
    SIZE_T tops[2] = {};
    int i = 0;
    for (const std::string* form : {&plain, &compressed}) {
      platform::LoadScope scope;
      Ptr<ID3DXFileEnumObject> e;
      ASSERT_EQ(Enumerate(*form, &e), S_OK);
      e->GetChildren(&tops[i]);
      given[i] = scope.Budget().BytesGiven();
      ++i;
    }
    EXPECT_GT(tops[0], 0u);
    EXPECT_EQ(tops[1], tops[0]);
    EXPECT_EQ(given[1], given[0]);
  }
  EXPECT_LT(least, 4);
  EXPECT_GT(most, 300);
  const std::string small = xmodel::Compress(xmodel::WriteText(xmodel::TexturedCube()));
  std::string file = small;
  const std::uint32_t total = static_cast<std::uint32_t>(platform::xfile::MachineInflatedBytes() + 1);
  ASSERT_GT(total, platform::xfile::MachineInflatedBytes());  // (within the format's 32 bits)
  std::memcpy(&file[16], &total, 4);
  platform::LoadScope scope;
  std::string error;
  platform::xfile::Registry registry;
  EXPECT_EQ(platform::xfile::Parse(file.data(), file.size(), registry, nullptr, &error), D3DXFERR_BADFILE);
  EXPECT_EQ(error, "compressed file states a bad size");
  EXPECT_EQ(scope.Budget().Worked(), 0u);
  EXPECT_EQ(scope.Budget().BytesLeft(), platform::LoadBudget::kBaseBytes);
}

// The reader's work stays within a constant per byte it reads, in every
// form: its pass over the bytes (inflated, when compressed), its lookups of
// long template names among 16,384 alike, and every object it makes, over
// generated hostile files.
TEST(XFile, TheReadersWorkStaysWithinItsBytes) {
  const std::string plains[] = {xmodel::LongTemplateObjects(16384, 200, 20000),
                                xmodel::LongTemplateObjects(64, 4000, 2000), xmodel::TinyObjects(200000),
                                xmodel::WriteText(xmodel::FrameFan(12)), xmodel::WriteBinary(xmodel::FrameChain(3000))};
  for (const std::string& plain : plains)
    for (const std::string& file : {plain, xmodel::Compress(plain)}) {
      SCOPED_TRACE(testing::Message() << plain.size() << " bytes, form " << file.substr(8, 4));
      platform::LoadScope scope;
      Ptr<ID3DXFileEnumObject> e;
      const HRESULT hr = Enumerate(file, &e);
      EXPECT_TRUE(hr == S_OK || hr == E_OUTOFMEMORY) << std::hex << hr;
      // (granted as the plain form, and worked within that: the reader
      // itself takes a small part of it)
      const platform::LoadBudget& budget = scope.Budget();
      // (a stored file pays with all its bytes; inflated ones stop at the
      // ceiling)
      const std::uint64_t share = platform::LoadBudget::kBaseSteps + platform::LoadBudget::kStepsPerByte * plain.size();
      EXPECT_EQ(budget.StepsGiven(),
                file[9] != 'z' ? share : std::min<std::uint64_t>(platform::LoadBudget::kMostSteps, share));
      EXPECT_LE(budget.Worked(), platform::LoadBudget::kBaseSteps / 4 + plain.size());
      // (at least its read, and for the first file its 20,000 lookups of a
      // 200-byte name among 16,384: up to 32 names compared, 100 steps)
      if (hr == S_OK) EXPECT_GE(budget.Worked(), (plain.size() - 16) / platform::xfile::kBytesPerStep);
      if (hr == S_OK && &plain == &plains[0])
        EXPECT_GE(budget.Worked(), (plain.size() - 16) / platform::xfile::kBytesPerStep + 20000 * 100);
    }
}

// An array size names an earlier member, found by a walk of the members
// before it: that walk is charged as work, so a template of many thousand
// array members is refused past the budget's steps (E_OUTOFMEMORY), in text
// and compressed form alike, while one of a thousand (half a million steps)
// reads.
TEST(XFile, TemplatesOfManyArrayMembersAreChargedTheirLookups) {
  auto file = [](std::uint32_t members) {
    std::string s = "xof 0303txt 0032\ntemplate Wide { <12345678-1234-1234-1234-123456789ABC> DWORD n;";
    for (std::uint32_t i = 0; i < members; ++i) s += " array DWORD a[n];";
    return s + " }\n";
  };
  struct Case {
    std::uint32_t members;
    std::uint64_t steps;
    HRESULT want;
  } cases[] = {{1000, platform::LoadBudget::kModelSteps, S_OK},
               {1000, 520000, S_OK},
               {1000, 520000 / 4, E_OUTOFMEMORY},
               {4000, platform::LoadBudget::kModelSteps, E_OUTOFMEMORY}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.members << " members, " << c.steps << " steps");
    for (const std::string& bytes : {file(c.members), xmodel::Compress(file(c.members))}) {
      platform::LoadScope scope(platform::LoadBudget::kModelBytes, platform::LoadBudget::kModelObjects, c.steps);
      Ptr<ID3DXFileEnumObject> e;
      EXPECT_EQ(Enumerate(bytes, &e), c.want);
      EXPECT_LE(scope.Budget().Worked(), c.steps + 1);
    }
  }
}

// A template member that reads nothing (an array of no elements) costs no
// bytes of the file, so templates nesting arrays of such templates make a
// tiny file ask for the product of every level's count: each template value
// read is charged as work, and the nest is refused past the budget's steps
// while a shallow one reads.
TEST(XFile, NestedTemplatesOfEmptyValuesAreChargedTheirWalk) {
  auto file = [](int levels, std::uint32_t count) {
    std::string s = "xof 0303txt 0032\n"
                    "template L0 { <10000000-1234-1234-1234-123456789ABC> array DWORD none[0]; }\n";
    for (int i = 1; i <= levels; ++i) {
      char head[160];
      std::snprintf(head, sizeof head, "template L%d { <%08X-1234-1234-1234-123456789ABC> array L%d v[%u]; }\n", i,
                    0x10000000u + static_cast<unsigned>(i), i - 1, count);
      s += head;
    }
    // (a comment after the value, so that no level's count is larger than
    // what is left of the file)
    return s + "L" + std::to_string(levels) + " { }\n# " + std::string(256, '-') + "\n";
  };
  struct Case {
    int levels;
    std::uint32_t count;
    std::uint64_t steps;
    HRESULT want;
  } cases[] = {{2, 10, platform::LoadBudget::kModelSteps, S_OK},
               {7, 10, platform::LoadBudget::kModelSteps, E_OUTOFMEMORY},  // ten million values
               {3, 100, 100000, E_OUTOFMEMORY},                           // a million
               {16, 2, platform::LoadBudget::kModelSteps, S_OK}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.levels << " levels of " << c.count << ", " << c.steps << " steps");
    for (const std::string& bytes : {file(c.levels, c.count), xmodel::Compress(file(c.levels, c.count))}) {
      platform::LoadScope scope(platform::LoadBudget::kModelBytes, platform::LoadBudget::kModelObjects, c.steps);
      Ptr<ID3DXFileEnumObject> e;
      EXPECT_EQ(Enumerate(bytes, &e), c.want);
      EXPECT_LE(scope.Budget().Worked(), c.steps + 1);
    }
  }
}

// A second MeshNormals replaces the first whole: its faces index its own
// normals (the first's faces, kept, read past the second's normals).
TEST(XFile, ALaterMeshNormalsReplacesTheEarlierWhole) {
  Ptr<ID3DXFileEnumObject> e;
  ASSERT_EQ(Enumerate("xof 0303txt 0032\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3; 0,1,2;;"
                      " MeshNormals { 3; 1;0;0;, 0;1;0;, 1;0;0;; 1; 3; 0,1,2;; }"
                      " MeshNormals { 1; 0;0;-1;; 1; 3; 0,0,0;; } }\n",
                      &e),
            S_OK);
  auto d = Child(e.get(), 0);
  ID3DXMesh* made = nullptr;
  ASSERT_EQ(D3DXLoadSkinMeshFromXof(d.get(), D3DXMESH_SYSTEMMEM, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    &made),
            S_OK);
  Ptr<ID3DXMesh> mesh(made);
  ASSERT_EQ(mesh->GetNumVertices(), 3u);
  ASSERT_TRUE(mesh->GetFVF() & D3DFVF_NORMAL);
  void* v = nullptr;
  ASSERT_EQ(mesh->LockVertexBuffer(0, &v), S_OK);
  for (DWORD i = 0; i < 3; ++i) {
    float n[3];
    std::memcpy(n, static_cast<const std::uint8_t*>(v) + i * mesh->GetNumBytesPerVertex() + 12, 12);
    EXPECT_EQ(n[0], 0.0f);
    EXPECT_EQ(n[1], 0.0f);
    EXPECT_EQ(n[2], -1.0f);
  }
  mesh->UnlockVertexBuffer();
}

}  // namespace

namespace {

// Text of n objects of one value, k to a line, with a comment of random
// letters after every `noisy`-th line (0: none), so its compressed form
// inflates by a ratio as honest files do (0: about a thousand times).
std::string SmallObjectText(const std::string& piece, std::uint32_t n, std::uint32_t noisy) {
  std::string out = "xof 0303txt 0032\n";
  out.reserve(out.size() + std::size_t{n} * (piece.size() + 4));
  std::uint32_t seed = 7;
  for (std::uint32_t i = 0; i < n; ++i) {
    std::string p = piece;
    if (const auto at = p.find('#'); at != std::string::npos) p.replace(at, 1, std::to_string(i));
    out += p;
    if (noisy && i % noisy == noisy - 1) {
      out += "//";
      for (int c = 0; c < 8; ++c) out += static_cast<char>('a' + ((seed = seed * 1103515245u + 12345u) >> 16) % 26);
      out += '\n';
    }
  }
  return out;
}

}  // namespace

// What a document holds stays within 16 MB and four bytes for every byte
// read, as it grows: over generated files of the smallest objects (one
// value each, unnamed or named, with children), in text, binary and
// compressed, every document made holds no more, and one of 56 MB of
// one-value objects is refused in text and compressed, while honest files of every form
// (a field of 90,000 vertices, 3,000 instanced cubes, 1,000 materials with
// pictures) read and hold about their own size.
TEST(XFile, ADocumentHoldsAtMostFourBytesForEveryByteReadPastAConstant) {
  platform::xfile::Registry standard;
  ASSERT_EQ(platform::xfile::Parse(D3DRM_XTEMPLATES, std::strlen(D3DRM_XTEMPLATES), standard, nullptr, nullptr), S_OK);
  constexpr std::uint64_t kBase = std::uint64_t{16} << 20;
  struct Result {
    HRESULT hr;
    std::uint64_t read, held;
  };
  auto parse = [&](const std::string& file) {
    platform::xfile::Registry registry = standard;
    std::shared_ptr<platform::xfile::Document> doc;
    Result r{platform::xfile::Parse(file.data(), file.size(), registry, &doc, nullptr), file.size() - 16, 0};
    if (file.compare(8, 4, "tzip") == 0 || file.compare(8, 4, "bzip") == 0) {
      std::uint32_t total;
      std::memcpy(&total, file.data() + 16, 4);
      r.read = total - 16;
    }
    if (doc)
      r.held = doc->arena.Taken() + (doc->top.size() + doc->parents.size()) * sizeof(void*) +
               doc->byName.size() * 80;
    return r;
  };
  using xmodel::Node;
  const struct {
    const char* what;
    std::string piece;
    Node (*node)(std::uint32_t);
  } shapes[] = {
      {"one-value objects", "Boolean{1;}\n", [](std::uint32_t) { return Node::Object("Boolean").Int(1); }},
      {"named one-value objects", "Boolean b#{1;}\n",
       [](std::uint32_t i) { return Node::Object("Boolean", "b" + std::to_string(i)).Int(1); }},
      {"named empty frames", "Frame f#{}\n", [](std::uint32_t i) { return Node::Object("Frame", "f" + std::to_string(i)); }},
      {"frames of one child", "Frame{Boolean{1;}}\n",
       [](std::uint32_t) { return Node::Object("Frame").Add(Node::Object("Boolean").Int(1)); }},
  };
#if defined(__SANITIZE_ADDRESS__)
  const std::uint32_t counts[] = {20000u};  // (the address checker's loads take ten times as long)
#else
  const std::uint32_t counts[] = {20000u, 150000u};
#endif
  for (const auto& shape : shapes)
    for (const std::uint32_t n : counts) {
      std::vector<std::string> forms;
      for (const std::uint32_t noisy : {0u, 4u}) {
        forms.push_back(SmallObjectText(shape.piece, n, noisy));
        forms.push_back(xmodel::Compress(forms.back()));
      }
      std::vector<Node> nodes;
      nodes.reserve(n);
      for (std::uint32_t i = 0; i < n; ++i) nodes.push_back(shape.node(i));
      forms.push_back(xmodel::WriteBinary(nodes));
      forms.push_back(xmodel::Compress(forms.back()));
      for (const std::string& form : forms) {
        SCOPED_TRACE(testing::Message() << shape.what << ", " << n << " objects, " << form.size() << " bytes, "
                                        << form.substr(8, 4));
        const Result r = parse(form);
        // (refused once past what it may hold)
        if (r.hr == E_OUTOFMEMORY) continue;
        ASSERT_EQ(r.hr, S_OK);
        EXPECT_LE(r.held, kBase + 4 * r.read);
      }
    }
  // Four million one-value objects (49 MB of text) would hold 224 MB:
  // refused in either form.
  const std::string many = SmallObjectText("Boolean{1;}\n", 4000000u, 64);
  EXPECT_EQ(parse(many).hr, E_OUTOFMEMORY);
  const std::string packed = xmodel::Compress(many);
  EXPECT_EQ(parse(packed).hr, E_OUTOFMEMORY);

  const std::string honest[] = {xmodel::WriteText(xmodel::FieldTiles(3, 100)),
                                xmodel::WriteBinary(xmodel::InstancedCubes(3000, "cube.png")),
                                xmodel::WriteText(xmodel::QuadsWithOwnPictures(1000, "p"))};
  for (const std::string& plain : honest)
    for (const std::string& form : {plain, xmodel::Compress(plain)}) {
      SCOPED_TRACE(testing::Message() << form.size() << " bytes, " << form.substr(8, 4));
      const Result r = parse(form);
      ASSERT_EQ(r.hr, S_OK);
      EXPECT_LE(r.held, (std::uint64_t{1} << 20) + 2 * r.read);
    }
}

// One object whose values or children hold more than its bytes allow is
// refused as it grows, not once it closes: an array of millions of empty
// strings, or a frame of millions of references, in text and compressed,
// has made no more than what a document may hold for the bytes read (and,
// compressed, the inflated text itself) when it is refused.
TEST(XFile, OneObjectHoldingPastItsBytesIsRefusedAsItGrows) {
  platform::xfile::Registry standard;
  ASSERT_EQ(platform::xfile::Parse(D3DRM_XTEMPLATES, std::strlen(D3DRM_XTEMPLATES), standard, nullptr, nullptr), S_OK);
  constexpr std::uint64_t kBase = std::uint64_t{16} << 20;
  // (a comment of random letters now and then: compressed forms at both
  // ratios)
  auto noisy = [](std::string& out, std::uint32_t& seed) {
    out += "//";
    for (int c = 0; c < 8; ++c) out += static_cast<char>('a' + ((seed = seed * 1103515245u + 12345u) >> 16) % 26);
    out += '\n';
  };
  std::uint32_t seed = 11;
  std::string strings = "xof 0303txt 0032\ntemplate Names { <5A0B52C1-0000-4000-8000-000000000001> DWORD n; "
                        "array STRING v[n]; }\nNames{6000000;";
  for (std::uint32_t i = 0; i < 6000000; ++i) {
    strings += i + 1 < 6000000 ? "\"\"," : "\"\";";
    if (i % 256 == 255) noisy(strings, seed);
  }
  strings += "}\n";
  std::string references = "xof 0303txt 0032\nFrame f{}\nFrame Root{\n";
  for (std::uint32_t i = 0; i < 3000000; ++i) {
    references += "{f}";
    if (i % 128 == 127) noisy(references, seed);
  }
  references += "}\n";
  for (const std::string* plain : {&strings, &references})
    for (const std::string& form : {*plain, xmodel::Compress(*plain)}) {
      SCOPED_TRACE(testing::Message() << form.size() << " bytes, " << form.substr(8, 4) << ", " << plain->substr(26, 8));
      const bool compressed = form.compare(8, 4, "tzip") == 0;
      platform::xfile::Registry registry = standard;
      std::shared_ptr<platform::xfile::Document> doc;
      platform::LoadScope scope;
      EXPECT_EQ(platform::xfile::Parse(form.data(), form.size(), registry, &doc, nullptr), E_OUTOFMEMORY);
      const platform::LoadBudget& budget = scope.Budget();
      const std::uint64_t read = plain->size() - 16;
      EXPECT_LE(budget.BytesGiven() - budget.BytesLeft(), kBase + (compressed ? 5 : 4) * read + (std::uint64_t{1} << 20));
    }
}


// A compressed file inflating past the room first taken for it grows its
// buffer no further than the size it states: a file of five megabytes of
// comment asks for no block of memory larger than itself, and reads as its
// plain form.
TEST(XFile, ACompressedFileGrowsNoLargerThanItStates) {
  const std::string plain = "xof 0303txt 0032\n// " + std::string(5u << 20, 'x') + "\n";
  const std::string compressed = xmodel::Compress(plain);
  for (const std::string* form : {&plain, &compressed}) {
    SCOPED_TRACE(form->size());
    platform::LoadScope scope;
    std::string error;
    platform::xfile::Registry registry;
    std::shared_ptr<platform::xfile::Document> doc;
    HRESULT hr;
    {
      test_support::ScopedAllocationLimit limit(plain.size() + 4096);
      hr = platform::xfile::Parse(form->data(), form->size(), registry, &doc, &error);
    }
    EXPECT_EQ(hr, S_OK) << error;
    EXPECT_EQ(test_support::ScopedAllocationLimit::Refused(), 0u);
    ASSERT_TRUE(doc);
  }
}

// A long list of one object is stored as it is read, holding about its own
// size as it grows and kept where it was read once its object closes: the
// heap's peak over a load stays within a constant, the inflated text of a
// compressed form and a quarter more than the values the list holds (a list
// growing by doubling and then copied held two to three times them), in
// text, binary and compressed; a list stating millions of values it does
// not hold takes no room for them. A mesh of a million faces, named and
// with an id, reads back exactly as written.
TEST(XFile, ALongListHoldsAboutItsOwnSizeAsItIsRead) {
  platform::xfile::Registry standard;
  ASSERT_EQ(platform::xfile::Parse(D3DRM_XTEMPLATES, std::strlen(D3DRM_XTEMPLATES), standard, nullptr, nullptr), S_OK);
  // (under a sanitizer, whose allocator counts the heap itself, the peak
  // reads nothing: the lists are read back, smaller)
  constexpr bool kCounted = ORVI_BENCH_COUNT_HEAP;
  constexpr std::uint32_t kFaces = kCounted ? 1000000 : 200000;
  constexpr std::uint64_t kConstant = std::uint64_t{4} << 20;
  const GUID id = {0x1234ABCD, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
  auto text = [](std::uint32_t stated, std::uint32_t faces) {
    std::string out = "xof 0303txt 0032\nMesh Tri {<1234ABCD-1111-2222-0102-030405060708>\n3;0;0;0;,1;0;0;,0;1;0;;\n" +
                      std::to_string(stated) + ";\n";
    out.reserve(out.size() + std::size_t{faces} * 10);
    for (std::uint32_t f = 0; f < faces; ++f) out += f + 1 < faces ? "3;0,1,2;,\n" : "3;0,1,2;;\n";
    return out + "}\n";
  };
  auto binary = [](std::uint32_t stated, std::uint32_t faces) {
    xmodel::Node mesh = xmodel::Node::Object("Mesh", "Tri");
    mesh.Int(3).Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}).Int(stated);
    for (std::uint32_t f = 0; f < faces; ++f) mesh.Int(3).Ints({0, 1, 2});
    return xmodel::WriteBinary({mesh});
  };
  // (a vertex list stating four million vertices, then one and a comment
  // of four megabytes: the bytes left could hold that many values)
  const std::string stating = "xof 0303txt 0032\nMesh{4000000;0;0;0;,\n#" + std::string(4u << 20, 'x') + "\n}\n";
  const struct {
    const char* what;
    std::string plain;
    bool whole;
    bool withId;
    std::uint64_t values;  // bytes of values the list holds when read
  } shapes[] = {
      {"faces, text", text(kFaces, kFaces), true, true, 4 + 36 + 4 + 16ull * kFaces},
      {"faces, binary", binary(kFaces, kFaces), true, false, 4 + 36 + 4 + 16ull * kFaces},
      {"faces stating twice theirs, text", text(2 * kFaces, kFaces), false, true, 4 + 36 + 4 + 16ull * kFaces},
      {"faces stating twice theirs, binary", binary(2 * kFaces, kFaces), false, false, 4 + 36 + 4 + 16ull * kFaces},
      {"vertices stating millions", stating, false, false, 4 + 12},
  };
  for (const auto& shape : shapes)
    for (const std::string& form : {shape.plain, xmodel::Compress(shape.plain)}) {
      SCOPED_TRACE(testing::Message() << shape.what << ", " << form.size() << " bytes, " << form.substr(8, 4));
      const bool compressed = form.compare(9, 3, "zip") == 0;
      platform::xfile::Registry registry = standard;
      std::shared_ptr<platform::xfile::Document> doc;
      platform::LoadScope scope;
      const std::size_t before = heap::StartPeak();
      const HRESULT hr = platform::xfile::Parse(form.data(), form.size(), registry, &doc, nullptr);
      const std::uint64_t peak = heap::Peak() - before;
      if (shape.whole)
        ASSERT_EQ(hr, S_OK);
      else
        ASSERT_EQ(hr, D3DXFERR_BADVALUE) << std::hex << hr;
      // (inflating alone holds the text and half of it once more, while
      // nothing else is held)
      const std::uint64_t inflated = compressed ? shape.plain.size() : 0;
      if (kCounted)
        EXPECT_LE(peak, kConstant + std::max(inflated * 3 / 2, inflated + shape.values * 5 / 4))
            << peak << " for " << shape.values << " bytes of values";
      if (!shape.whole) continue;
      const platform::xfile::Object* mesh = doc->byName.at("Tri");
      ASSERT_EQ(mesh->DataSize(), shape.values);
      EXPECT_STREQ(mesh->Name(), "Tri");
      EXPECT_EQ(mesh->hasId, shape.withId);
      if (shape.withId) {
        const GUID got = mesh->Id();
        EXPECT_EQ(std::memcmp(&got, &id, sizeof id), 0);
      }
      const float vertices[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
      std::uint32_t head[1 + 9 + 1];
      std::memcpy(head, mesh->Data(), sizeof head);
      EXPECT_EQ(head[0], 3u);
      EXPECT_EQ(std::memcmp(head + 1, vertices, sizeof vertices), 0);
      EXPECT_EQ(head[10], kFaces);
      const std::uint32_t face[4] = {3, 0, 1, 2};
      std::size_t wrong = 0;
      for (std::uint32_t f = 0; f < kFaces; ++f)
        wrong += std::memcmp(mesh->Data() + sizeof head + 16ull * f, face, sizeof face) != 0;
      EXPECT_EQ(wrong, 0u);
    }
}

// Objects of values just under, at and just over the size from which an
// object keeps the block its values were read into, and around the size at
// which that block stops doubling: each named, with and without an id, the
// large ones nested in one another and referenced from another object. A
// WORD list leaves the DOUBLE after it off an 8-byte boundary within the
// values, while the values themselves start on one. Every value reads back
// as written, in plain and compressed text.
TEST(XFile, ObjectsAroundTheOwnBlockSizeReadBackExactly) {
  // values: w (2) n (4) v (2 n) d (8)
  constexpr std::uint32_t kOwn = 256u << 10, kDoubling = 4u << 20;
  auto wordsFor = [](std::uint32_t valueBytes) { return (valueBytes - 14) / 2; };
  const std::uint32_t sizes[] = {wordsFor(kOwn) - 1, wordsFor(kOwn), wordsFor(kOwn) + 1,
                                 wordsFor(kDoubling - 80), wordsFor(kDoubling - 56), wordsFor(kDoubling - 40),
                                 wordsFor(kDoubling) + 1, 3};
  auto word = [](std::uint32_t object, std::uint32_t i) { return static_cast<std::uint16_t>(i * 7 + object * 13); };
  auto real = [](std::uint32_t object) { return 0.1 + object * 1e10; };
  std::string text =
      "xof 0303txt 0032\n"
      "template Big { <7A3C0001-1111-2222-3333-444455556666> WORD w; DWORD n; array WORD v[n]; DOUBLE d; [...] }\n";
  // Objects B0..B7, each inside the one before it when `nest` is set.
  auto object = [&](std::uint32_t k, bool withId) {
    std::string out = "Big B" + std::to_string(k) + " {";
    if (withId) out += " <7A3C0002-1111-2222-3333-4444555566" + std::to_string(10 + k) + ">";
    out += "\n" + std::to_string(k + 1) + ";\n" + std::to_string(sizes[k]) + ";\n";
    out.reserve(out.size() + std::size_t{sizes[k]} * 7);
    for (std::uint32_t i = 0; i < sizes[k]; ++i) {
      out += std::to_string(word(k, i));
      out += i + 1 < sizes[k] ? "," : ";";
    }
    char d[64];
    std::snprintf(d, sizeof d, "\n%.17g;\n", real(k));
    return out + d;
  };
  constexpr std::uint32_t kCount = sizeof sizes / sizeof sizes[0];
  for (std::uint32_t k = 0; k < kCount; ++k) {  // siblings: B0..B3; then B4 holds B5 holds B6 holds B7
    text += object(k, k % 2 == 0);
    if (k < 4 || k == kCount - 1) text += "}\n";
  }
  for (std::uint32_t k = 4; k + 1 < kCount; ++k) text += "}\n";
  text += "Big Refs { 0; 1; 5; 0.0; {B1} {B4} {B7} }\n";

  platform::xfile::Registry registry;
  for (const std::string& form : {text, xmodel::Compress(text)}) {
    SCOPED_TRACE(form.substr(8, 4));
    std::shared_ptr<platform::xfile::Document> doc;
    std::string error;
    ASSERT_EQ(platform::xfile::Parse(form.data(), form.size(), registry, &doc, &error), S_OK) << error;
    for (std::uint32_t k = 0; k < kCount; ++k) {
      SCOPED_TRACE(k);
      const platform::xfile::Object* o = doc->byName.at("B" + std::to_string(k));
      ASSERT_EQ(o->DataSize(), 14u + 2u * sizes[k]);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(o->Data()) % 8, 0u);
      EXPECT_EQ(std::string(o->Name()), "B" + std::to_string(k));
      EXPECT_EQ(o->hasId, k % 2 == 0);
      if (o->hasId) {
        EXPECT_EQ(o->Id().Data4[7], 0x10 + k);
      }
      std::uint16_t w;
      std::uint32_t n;
      double d;
      std::memcpy(&w, o->Data(), 2);
      std::memcpy(&n, o->Data() + 2, 4);
      std::memcpy(&d, o->Data() + 6 + 2 * std::size_t{sizes[k]}, 8);
      EXPECT_EQ(w, k + 1);
      EXPECT_EQ(n, sizes[k]);
      EXPECT_EQ(d, real(k));
      std::size_t wrong = 0;
      for (std::uint32_t i = 0; i < sizes[k]; ++i) {
        std::uint16_t v;
        std::memcpy(&v, o->Data() + 6 + 2 * std::size_t{i}, 2);
        wrong += v != word(k, i);
      }
      EXPECT_EQ(wrong, 0u);
      const std::size_t kids = k >= 4 && k + 1 < kCount ? 1 : 0;
      ASSERT_EQ(o->ChildCount(), kids);
      if (kids) {
        EXPECT_EQ(o->begin()->object, doc->byName.at("B" + std::to_string(k + 1)));
      }
    }
    const platform::xfile::Object* refs = doc->byName.at("Refs");
    ASSERT_EQ(refs->ChildCount(), 3u);
    EXPECT_EQ(refs->begin()[0].object, doc->byName.at("B1"));
    EXPECT_EQ(refs->begin()[1].object, doc->byName.at("B4"));
    EXPECT_EQ(refs->begin()[2].object, doc->byName.at("B7"));
  }
  // Failing after the large objects were kept, in a reference and inside
  // the last list (the sanitizer build reports any block left behind).
  const std::string cut = text.substr(0, text.size() - 100000);
  const std::string unresolved = text + "Big Tail { 1; 1; 2; 0.5; {Nowhere} }\n";
  for (const std::string* failing : {&cut, &unresolved}) {
    std::shared_ptr<platform::xfile::Document> doc;
    EXPECT_TRUE(FAILED(platform::xfile::Parse(failing->data(), failing->size(), registry, &doc, nullptr)));
    EXPECT_EQ(doc, nullptr);
  }
}
