// The X file reader's objects: the file (its known templates), the
// enumeration of one parsed file, and the data objects handed out from it.
// Data objects share the parsed document, so they outlive the enumeration.
// Inside a load, what a walk of the objects takes (each object handed out,
// each name copied, each block of data locked for reading) is charged to
// the load's budget as work: references let a small file have one object's
// children, name or data walked again at every visit.
#include <atomic>
#include <cstring>

#include "d3dx9/xfile/xfile.h"
#include "platform/load_budget.h"

// Template text parsed once by StandardTemplates into the registry that every file object starts
// from.
const char D3DRM_XTEMPLATES[] =
    "xof 0303txt 0032\n"
    "template Header { <3D82AB43-62DA-11cf-AB39-0020AF71E433> WORD major; WORD minor; DWORD flags; }\n"
    "template Vector { <3D82AB5E-62DA-11cf-AB39-0020AF71E433> FLOAT x; FLOAT y; FLOAT z; }\n"
    "template Coords2d { <F6F23F44-7686-11cf-8F52-0040333594A3> FLOAT u; FLOAT v; }\n"
    "template Matrix4x4 { <F6F23F45-7686-11cf-8F52-0040333594A3> array FLOAT matrix[16]; }\n"
    "template ColorRGBA { <35FF44E0-6C7C-11cf-8F52-0040333594A3> FLOAT red; FLOAT green; FLOAT blue; FLOAT alpha; }\n"
    "template ColorRGB { <D3E16E81-7835-11cf-8F52-0040333594A3> FLOAT red; FLOAT green; FLOAT blue; }\n"
    "template IndexedColor { <1630B820-7842-11cf-8F52-0040333594A3> DWORD index; ColorRGBA indexColor; }\n"
    "template Boolean { <4885AE61-78E8-11cf-8F52-0040333594A3> WORD truefalse; }\n"
    "template Boolean2d { <4885AE63-78E8-11cf-8F52-0040333594A3> Boolean u; Boolean v; }\n"
    "template MaterialWrap { <4885AE60-78E8-11cf-8F52-0040333594A3> Boolean u; Boolean v; }\n"
    "template TextureFilename { <A42790E1-7810-11cf-8F52-0040333594A3> STRING filename; }\n"
    "template Material { <3D82AB4D-62DA-11cf-AB39-0020AF71E433> ColorRGBA faceColor; FLOAT power;"
    " ColorRGB specularColor; ColorRGB emissiveColor; [...] }\n"
    "template MeshFace { <3D82AB5F-62DA-11cf-AB39-0020AF71E433> DWORD nFaceVertexIndices;"
    " array DWORD faceVertexIndices[nFaceVertexIndices]; }\n"
    "template MeshFaceWraps { <4885AE62-78E8-11cf-8F52-0040333594A3> DWORD nFaceWrapValues;"
    " array Boolean2d faceWrapValues[nFaceWrapValues]; }\n"
    "template MeshTextureCoords { <F6F23F40-7686-11cf-8F52-0040333594A3> DWORD nTextureCoords;"
    " array Coords2d textureCoords[nTextureCoords]; }\n"
    "template MeshMaterialList { <F6F23F42-7686-11cf-8F52-0040333594A3> DWORD nMaterials; DWORD nFaceIndexes;"
    " array DWORD faceIndexes[nFaceIndexes]; [Material <3D82AB4D-62DA-11cf-AB39-0020AF71E433>] }\n"
    "template MeshNormals { <F6F23F43-7686-11cf-8F52-0040333594A3> DWORD nNormals; array Vector normals[nNormals];"
    " DWORD nFaceNormals; array MeshFace faceNormals[nFaceNormals]; }\n"
    "template MeshVertexColors { <1630B821-7842-11cf-8F52-0040333594A3> DWORD nVertexColors;"
    " array IndexedColor vertexColors[nVertexColors]; }\n"
    "template Mesh { <3D82AB44-62DA-11cf-AB39-0020AF71E433> DWORD nVertices; array Vector vertices[nVertices];"
    " DWORD nFaces; array MeshFace faces[nFaces]; [...] }\n"
    "template FrameTransformMatrix { <F6F23F41-7686-11cf-8F52-0040333594A3> Matrix4x4 frameMatrix; }\n"
    "template Frame { <3D82AB46-62DA-11cf-AB39-0020AF71E433> [...] }\n"
    "template FloatKeys { <10DD46A9-775B-11cf-8F52-0040333594A3> DWORD nValues; array FLOAT values[nValues]; }\n"
    "template TimedFloatKeys { <F406B180-7B3B-11cf-8F52-0040333594A3> DWORD time; FloatKeys tfkeys; }\n"
    "template AnimationKey { <10DD46A8-775B-11cf-8F52-0040333594A3> DWORD keyType; DWORD nKeys;"
    " array TimedFloatKeys keys[nKeys]; }\n"
    "template AnimationOptions { <E2BF56C0-840F-11cf-8F52-0040333594A3> DWORD openclosed; DWORD positionquality; }\n"
    "template Animation { <3D82AB4F-62DA-11cf-AB39-0020AF71E433> [...] }\n"
    "template AnimationSet { <3D82AB50-62DA-11cf-AB39-0020AF71E433> [Animation <3D82AB4F-62DA-11cf-AB39-0020AF71E433>] }\n";

// sizeof counts the terminating zero, so one is taken off to give the length of text Parse reads.
const unsigned D3DRM_XTEMPLATE_BYTES = sizeof D3DRM_XTEMPLATES - 1;

// The skinning templates name Matrix4x4 from the set above, so StandardTemplates parses them
// second, into the same registry.
const char XSKINEXP_TEMPLATES[] =
    "xof 0303txt 0032\n"
    "template XSkinMeshHeader { <3CF169CE-FF7C-44ab-93C0-F78F62D172E2> WORD nMaxSkinWeightsPerVertex;"
    " WORD nMaxSkinWeightsPerFace; WORD nBones; }\n"
    "template VertexDuplicationIndices { <B8D65549-D7C9-4995-89CF-53A9A8B031E3> DWORD nIndices;"
    " DWORD nOriginalVertices; array DWORD indices[nIndices]; }\n"
    "template SkinWeights { <6F0D123B-BAD2-4167-A0D0-80224F25FABB> STRING transformNodeName; DWORD nWeights;"
    " array DWORD vertexIndices[nWeights]; array FLOAT weights[nWeights]; Matrix4x4 matrixOffset; }\n";

namespace platform::xfile {
namespace {

class FileImpl;
class EnumImpl;

// Per-thread count, raised in each DataImpl constructor. The same object reached again through a
// reference counts again, as a walk of the file would.
thread_local std::uint64_t handedOut = 0;

// One data object as handed to the caller. It holds the document by shared_ptr, so the arena
// memory behind object_ stays valid after the enumeration is released. It also holds a reference
// on its enumeration so GetEnum can return it.
class DataImpl final : public ID3DXFileData {
 public:
  DataImpl(std::shared_ptr<Document> doc, const Object* object, bool reference, EnumImpl* owner);
  ~DataImpl();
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
  HRESULT GetEnum(ID3DXFileEnumObject** out) override;
  // Two-call size query: a null buffer only reports the size needed, counting the terminating
  // zero. A buffer that is too small gets D3DXFERR_BADVALUE and nothing written.
  HRESULT GetName(LPSTR name, SIZE_T* size) override {
    if (!size) return E_POINTER;
    SIZE_T need = object_->NameSize() + 1;
    if (!name) {
      *size = need;
      return S_OK;
    }
    if (*size < need) return D3DXFERR_BADVALUE;
    // Only a real copy is charged: one step plus one per 64 bytes. A 130-byte name needs 131
    // bytes, so 1 + 131/64 = 3 steps.
    if (!platform::ChargeWork(1 + need / 64)) return E_OUTOFMEMORY;
    std::memcpy(name, object_->Name(), need);
    *size = need;
    return S_OK;
  }
  HRESULT GetId(GUID* id) override {
    if (!id) return E_POINTER;
    *id = object_->Id();
    return S_OK;
  }
  // Hands out a pointer straight into the arena, with nothing copied. The pointer stays valid
  // while this data object holds the document. Each lock is charged 1 + size/64 steps, so 1000
  // bytes cost 16.
  HRESULT Lock(SIZE_T* size, LPCVOID* data) override {
    if (!size || !data) return E_POINTER;
    // (what is locked is read: charged as walked)
    if (!platform::ChargeWork(1 + object_->DataSize() / 64)) return E_OUTOFMEMORY;
    *size = object_->DataSize();
    *data = object_->Data();
    // locks_ only lets Unlock reject an unbalanced call; a lock blocks nothing else.
    ++locks_;
    return S_OK;
  }
  HRESULT Unlock() override {
    if (locks_ == 0) return D3DXFERR_BADVALUE;
    --locks_;
    return S_OK;
  }
  HRESULT GetType(GUID* type) override {
    if (!type) return E_POINTER;
    *type = object_->type;
    return S_OK;
  }
  // Set from the parent's child entry; objects from the enumeration's GetChild or by name are
  // never references.
  BOOL IsReference() override { return reference_ ? TRUE : FALSE; }
  HRESULT GetChildren(SIZE_T* count) override {
    if (!count) return E_POINTER;
    *count = object_->ChildCount();
    return S_OK;
  }
  // Each call builds a new DataImpl, even for an index already asked for. Each call is charged one
  // step and counted in handedOut, so revisits through references are paid for.
  HRESULT GetChild(SIZE_T index, ID3DXFileData** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (index >= object_->ChildCount()) return D3DXFERR_NOTFOUND;
    if (!platform::ChargeWork(1)) return E_OUTOFMEMORY;
    const Child& c = object_->kids[index];
    *out = new DataImpl(doc_, c.object, c.reference, owner_);
    return S_OK;
  }
  const Object* object() const { return object_; }

 private:
  std::atomic<ULONG> refs_{1};
  std::shared_ptr<Document> doc_;
  const Object* object_;
  bool reference_;
  // Kept alive by the AddRef in the constructor and released in the destructor. A DataImpl
  // therefore keeps its enumeration, and through it the file, alive.
  EnumImpl* owner_;
  int locks_ = 0;
};

// The standard and skinning templates every file object starts with, parsed
// once (templates are never changed after parsing, so objects share them).
const Registry& StandardTemplates() {
  // A function-local static, so C++ runs the initialiser once, even with threads racing. The
  // separate scope keeps its cost off whichever load happened to call first.
  static const Registry standard = [] {
    // Made once for every load: charged to none of them.
    platform::LoadScope scope(platform::LoadScope::Separate{}, platform::LoadBudget::kModelBytes,
                              platform::LoadBudget::kModelObjects);
    Registry registry;
    // No document is asked for, so only the registry is filled; the results are not checked.
    Parse(D3DRM_XTEMPLATES, D3DRM_XTEMPLATE_BYTES, registry, nullptr, nullptr);
    Parse(XSKINEXP_TEMPLATES, sizeof XSKINEXP_TEMPLATES - 1, registry, nullptr, nullptr);
    return registry;
  }();
  return standard;
}

class FileImpl final : public ID3DXFile {
 public:
  // Each file object copies the standard registry. Only the shared_ptrs are copied, so the parsed
  // templates themselves are shared.
  FileImpl() : registry_(StandardTemplates()) {}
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
  HRESULT CreateEnumObject(LPCVOID src, D3DXF_FILELOADOPTIONS options, ID3DXFileEnumObject** out) override;
  // Parses into a copy, so a failed parse, or data that holds any data object, leaves registry_ as
  // it was. In that second case the templates it did declare are thrown away with the copy.
  HRESULT RegisterTemplates(LPCVOID data, SIZE_T size) override {
    Registry working = registry_;
    std::shared_ptr<Document> doc;
    HRESULT hr = Parse(data, size, working, &doc, nullptr);
    if (FAILED(hr)) return hr;
    if (!doc->top.empty()) return D3DXFERR_BADVALUE;  // templates only
    registry_ = std::move(working);
    return S_OK;
  }
  HRESULT RegisterEnumTemplates(ID3DXFileEnumObject* enumObject) override;
  Registry& registry() { return registry_; }

 private:
  std::atomic<ULONG> refs_{1};
  Registry registry_;
};

class EnumImpl final : public ID3DXFileEnumObject {
 public:
  // The enumeration keeps the registry as it stood after its own parse, templates the file
  // declared included. The AddRef keeps the file alive for GetFile; the destructor balances it.
  EnumImpl(FileImpl* file, std::shared_ptr<Document> doc, Registry templates)
      : file_(file), doc_(std::move(doc)), templates_(std::move(templates)) {
    file_->AddRef();
  }
  ~EnumImpl() { file_->Release(); }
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
  HRESULT GetFile(ID3DXFile** out) override {
    if (!out) return E_POINTER;
    file_->AddRef();
    *out = file_;
    return S_OK;
  }
  HRESULT GetChildren(SIZE_T* count) override {
    if (!count) return E_POINTER;
    *count = doc_->top.size();
    return S_OK;
  }
  HRESULT GetChild(SIZE_T index, ID3DXFileData** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (index >= doc_->top.size()) return D3DXFERR_NOTFOUND;
    if (!platform::ChargeWork(1)) return E_OUTOFMEMORY;
    *out = new DataImpl(doc_, doc_->top[index], false, this);
    return S_OK;
  }
  // byName keeps only the first object of each name. Its std::less<> comparator lets the C string
  // be looked up without building a std::string. Only a found object is charged.
  HRESULT GetDataObjectByName(LPCSTR name, ID3DXFileData** out) override {
    if (!out || !name) return E_POINTER;
    *out = nullptr;
    auto it = doc_->byName.find(name);
    if (it == doc_->byName.end()) return D3DXFERR_NOTFOUND;
    if (!platform::ChargeWork(1)) return E_OUTOFMEMORY;
    *out = new DataImpl(doc_, it->second, false, this);
    return S_OK;
  }
  const Registry& templates() const { return templates_; }

 private:
  std::atomic<ULONG> refs_{1};
  FileImpl* file_;
  std::shared_ptr<Document> doc_;
  Registry templates_;
};

// Each data object adds a reference to its enumeration. Releases then run in order: the last data
// object, then the enumeration, then the file.
DataImpl::DataImpl(std::shared_ptr<Document> doc, const Object* object, bool reference, EnumImpl* owner)
    : doc_(std::move(doc)), object_(object), reference_(reference), owner_(owner) {
  owner_->AddRef();
  ++handedOut;
}
DataImpl::~DataImpl() { owner_->Release(); }

HRESULT DataImpl::GetEnum(ID3DXFileEnumObject** out) {
  if (!out) return E_POINTER;
  owner_->AddRef();
  *out = owner_;
  return S_OK;
}

// Only in-memory sources are read; the low four bits of options choose the source, and any other
// choice is reported as file not found. Parsing into a copy keeps templates declared by this file
// out of the file object until RegisterEnumTemplates.
HRESULT FileImpl::CreateEnumObject(LPCVOID src, D3DXF_FILELOADOPTIONS options, ID3DXFileEnumObject** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!src) return E_POINTER;
  if ((options & 0xF) != D3DXF_FILELOAD_FROMMEMORY) return D3DXFERR_FILENOTFOUND;
  const auto* memory = static_cast<const D3DXF_FILELOADMEMORY*>(src);
  Registry templates = registry_;
  std::shared_ptr<Document> doc;
  HRESULT hr = Parse(memory->lpMemory, memory->dSize, templates, &doc, nullptr);
  if (FAILED(hr)) return hr;
  *out = new EnumImpl(this, std::move(doc), std::move(templates));
  return S_OK;
}

// Copies the enumeration's templates into this file's registry, sharing them, so an entry of the
// same name is replaced. Only this reader's enumerations are accepted.
HRESULT FileImpl::RegisterEnumTemplates(ID3DXFileEnumObject* enumObject) {
  auto* e = dynamic_cast<EnumImpl*>(enumObject);
  if (!e) return E_POINTER;
  for (const auto& [name, t] : e->templates()) registry_[name] = t;
  return S_OK;
}

}  // namespace

std::uint64_t ObjectsHandedOut() { return handedOut; }

// dynamic_cast gives null for any data object that is not a DataImpl, so other implementations
// yield null.
const Object* ObjectOf(ID3DXFileData* data) {
  auto* d = dynamic_cast<DataImpl*>(data);
  return d ? d->object() : nullptr;
}

}  // namespace platform::xfile

// The new file starts with one reference, which belongs to the caller.
HRESULT WINAPI D3DXFileCreate(ID3DXFile** out) {
  if (!out) return E_POINTER;
  *out = new platform::xfile::FileImpl();
  return S_OK;
}

