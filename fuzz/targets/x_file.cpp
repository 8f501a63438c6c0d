// X files: the reader in every form (the header says which), then every
// data object walked with its names, packed data and children, and every
// Mesh loaded, its skin converted to an indexed blended mesh and its
// optimisation run.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "platform/d3dx9mesh.h"

namespace {

// Visits one data object, then its children: an object at depth 9 is still visited, but its
// children are not. Each visit reads the name, sums the locked bytes and loads a Mesh.
void Walk(ID3DXFileData* data, int depth) {
  SIZE_T size = 0;
  // A first call without a buffer only asks the size; a buffer of exactly that size must then take
  // the name, or the target fails.
  if (SUCCEEDED(data->GetName(nullptr, &size))) {
    std::vector<char> name(size);
    if (size && FAILED(data->GetName(name.data(), &size))) fuzz::Fail("a name did not fit the size it asked for");
  }
  const void* bytes = nullptr;
  if (SUCCEEDED(data->Lock(&size, &bytes))) {
    // The volatile sum makes the loop read each of the size bytes the lock reports.
    volatile unsigned char sum = 0;
    for (SIZE_T i = 0; i < size; ++i) sum = sum + static_cast<const unsigned char*>(bytes)[i];
    data->Unlock();
  }
  GUID type{};
  data->GetType(&type);
  if (type == TID_D3DRMMesh) {
    ID3DXMesh* mesh = nullptr;
    ID3DXSkinInfo* skin = nullptr;
    ID3DXBuffer *adjacency = nullptr, *materials = nullptr;
    DWORD count = 0;
    if (SUCCEEDED(D3DXLoadSkinMeshFromXof(data, D3DXMESH_SYSTEMMEM, nullptr, &adjacency, &materials, nullptr, &count,
                                          &skin, &mesh))) {
      if (skin && skin->GetNumBones() > 0) {
        DWORD influences = 0, combinations = 0;
        ID3DXBuffer* table = nullptr;
        ID3DXMesh* blended = nullptr;
        // The blended mesh is built with a palette of 4 matrices; its table and mesh are released
        // at once.
        if (SUCCEEDED(skin->ConvertToIndexedBlendedMesh(mesh, D3DXMESH_SYSTEMMEM, 4, nullptr, nullptr, nullptr,
                                                        nullptr, &influences, &combinations, &table, &blended))) {
          table->Release();
          blended->Release();
        }
      }
      // Three adjacency entries per face receive the adjacency after the attribute sort, e.g. 10
      // faces give 30 DWORDs.
      std::vector<DWORD> adj(static_cast<std::size_t>(mesh->GetNumFaces()) * 3);
      mesh->OptimizeInplace(D3DXMESHOPT_ATTRSORT, static_cast<DWORD*>(adjacency->GetBufferPointer()), adj.data(),
                            nullptr, nullptr);
      D3DXComputeNormals(mesh, nullptr);
      mesh->Release();
      adjacency->Release();
      materials->Release();
      if (skin) skin->Release();
    }
  }
  if (depth > 8) return;  // references may share objects: keep the walk short
  SIZE_T children = 0;
  data->GetChildren(&children);
  for (SIZE_T i = 0; i < children; ++i) {
    ID3DXFileData* child = nullptr;
    // Each child the count promised must be obtainable; it is released after its whole subtree is
    // walked.
    if (FAILED(data->GetChild(i, &child))) fuzz::Fail("a counted child could not be had");
    Walk(child, depth + 1);
    child->Release();
  }
}

}  // namespace

// Enumerates the input as an in-memory X file and walks each top-level object; the same bytes are
// then registered as templates whether or not the enumeration opened.
FUZZ_TARGET(x_file) {
  ID3DXFile* file = nullptr;
  if (FAILED(D3DXFileCreate(&file))) fuzz::Fail("no file object");
  D3DXF_FILELOADMEMORY memory{data, size};
  ID3DXFileEnumObject* e = nullptr;
  if (SUCCEEDED(file->CreateEnumObject(&memory, D3DXF_FILELOAD_FROMMEMORY, &e))) {
    SIZE_T count = 0;
    e->GetChildren(&count);
    for (SIZE_T i = 0; i < count; ++i) {
      ID3DXFileData* d = nullptr;
      if (FAILED(e->GetChild(i, &d))) fuzz::Fail("a counted object could not be had");
      Walk(d, 0);
      d->Release();
    }
    e->Release();
  }
  file->RegisterTemplates(data, size);
  file->Release();
  return 0;
}
