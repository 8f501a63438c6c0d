// X files from memory (text, binary and their compressed forms): templates,
// data objects and references walked through the file interfaces, and every
// Mesh object loaded with its materials and skin, the skin converted to an
// indexed blended mesh, the mesh optimised and its normals computed.
#include <vector>

#include "fuzz/fuzz_target.h"
#include "platform/d3dx9.h"
#include "platform/d3dx9mesh.h"
#include "platform/d3dx9xof.h"

namespace {

// Releases the interface if one is held and clears the pointer; since every pointer here starts as
// nullptr, one left unfilled by a failed call is skipped.
template <typename T>
void Release(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

// Walks an object and its children (bounded), loading the meshes met.
void Walk(ID3DXFileData* data, int depth, int* budget) {
  // The budget is shared across the whole walk: it starts at 2000 and each entry takes one, so the
  // 2001st visit returns at once; objects deeper than 12 levels are not visited either.
  if (depth > 12 || --*budget < 0) return;
  SIZE_T nameSize = 0;
  // Only a size between 1 and 4095 is fetched, so the name always fits the stack buffer.
  if (SUCCEEDED(data->GetName(nullptr, &nameSize)) && nameSize > 0 && nameSize < 4096) {
    char name[4096];
    data->GetName(name, &nameSize);
  }
  GUID type{};
  data->GetType(&type);
  SIZE_T size = 0;
  LPCVOID bytes = nullptr;
  if (SUCCEEDED(data->Lock(&size, &bytes))) data->Unlock();
  // Objects met through a reference are not loaded as meshes.
  if (type == TID_D3DRMMesh && !data->IsReference()) {
    ID3DXBuffer* adjacency = nullptr;
    ID3DXBuffer* materials = nullptr;
    ID3DXSkinInfo* skin = nullptr;
    ID3DXMesh* mesh = nullptr;
    DWORD materialCount = 0;
    if (SUCCEEDED(D3DXLoadSkinMeshFromXof(data, D3DXMESH_SYSTEMMEM, nullptr, &adjacency, &materials, nullptr,
                                          &materialCount, &skin, &mesh))) {
      if (mesh == nullptr) fuzz::Fail("a mesh load succeeded without a mesh");
      if (skin != nullptr && skin->GetNumBones() > 0) {
        DWORD influences = 0, combinations = 0;
        ID3DXBuffer* table = nullptr;
        ID3DXMesh* blended = nullptr;
        if (SUCCEEDED(skin->ConvertToIndexedBlendedMesh(mesh, D3DXMESH_SYSTEMMEM, 4, nullptr, nullptr, nullptr,
                                                        nullptr, &influences, &combinations, &table, &blended))) {
          Release(table);
          Release(blended);
        }
      }
      // Three adjacency entries per face take the adjacency after the attribute sort, e.g. 12
      // faces give 36.
      std::vector<DWORD> adj(static_cast<std::size_t>(mesh->GetNumFaces()) * 3);
      mesh->OptimizeInplace(D3DXMESHOPT_ATTRSORT, static_cast<DWORD*>(adjacency->GetBufferPointer()), adj.data(),
                            nullptr, nullptr);
      D3DXComputeNormals(mesh, nullptr);
    }
    // All four outputs are released on both success and failure; Release skips those still null.
    Release(adjacency);
    Release(materials);
    Release(skin);
    Release(mesh);
  }
  SIZE_T children = 0;
  if (FAILED(data->GetChildren(&children))) return;
  // At most 64 children per object are walked; one that cannot be had is skipped.
  for (SIZE_T i = 0; i < children && i < 64; ++i) {
    ID3DXFileData* child = nullptr;
    if (SUCCEEDED(data->GetChild(i, &child)) && child != nullptr) Walk(child, depth + 1, budget);
    Release(child);
  }
}

}  // namespace

// Walks at most 64 top-level objects under one budget, looks one up by the name "Cube", and
// registers the input as templates at the end.
FUZZ_TARGET(xfile) {
  ID3DXFile* file = nullptr;
  if (FAILED(D3DXFileCreate(&file)) || file == nullptr) fuzz::Fail("no X file object");
  D3DXF_FILELOADMEMORY memory{data, size};
  ID3DXFileEnumObject* objects = nullptr;
  if (SUCCEEDED(file->CreateEnumObject(&memory, D3DXF_FILELOAD_FROMMEMORY, &objects)) && objects != nullptr) {
    int budget = 2000;
    SIZE_T count = 0;
    objects->GetChildren(&count);
    for (SIZE_T i = 0; i < count && i < 64; ++i) {
      ID3DXFileData* top = nullptr;
      if (SUCCEEDED(objects->GetChild(i, &top)) && top != nullptr) Walk(top, 0, &budget);
      Release(top);
    }
    ID3DXFileData* named = nullptr;
    if (SUCCEEDED(objects->GetDataObjectByName("Cube", &named))) Release(named);
    Release(objects);
  }
  file->RegisterTemplates(data, size);
  Release(file);
  return 0;
}
