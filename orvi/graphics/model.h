// The model classes: frames with their animation tracks and blend, the
// materials of mesh subsets, animation sets and tracks, the rigid and
// skinned meshes drawn through generated effects, the model object that
// holds them, the X file loader and the two model stores (OrviModelEx, the
// one in use, and the table-based OrviModel with its hierarchy allocator).
#pragma once

#include <cstddef>
#include <cstdint>

#include "orvi/core/collision.h"
#include "orvi/core/posture.h"
#include "orvi/graphics/model_buffers.h"
#include "orvi/graphics/orvi3d.h"
#include "orvi/graphics/ref_object.h"
#include "orvi/graphics/resource_manager.h"
#include "platform/d3dx9mesh.h"
#include "platform/load_budget.h"

class CShaderFx;
class CTexture;
class CModelObject;

namespace LibModel {

class CBaseMesh;
class CAnimationTrack;
class AnimasionSet;

// The common base of frames and meshes: rest, local and combined matrices.
class CAnimationBase : public CRefObject {
 public:
  CAnimationBase();
  virtual const D3DXMATRIX& GetWorldMatrix() const { return combined_; }
  virtual void UpdateMatrices(const D3DXMATRIX& parent, const D3DXMATRIX& model) = 0;
  virtual void Animate(std::uint32_t timeA, std::uint32_t timeB, std::uint32_t interpolation) = 0;
  virtual std::int32_t Draw() = 0;
  virtual void LogName() = 0;

  const D3DXMATRIX& GetLocalMatrix() const { return local_; }
  const D3DXMATRIX& GetRestMatrix() const { return rest_; }

  // Indents the tree log.
  static std::int32_t& Depth();
  // Writes the indent of a tree log line, one piece for the whole depth.
  // The line and its indent's bytes are steps of the load that logs them,
  // so a file of deep frames cannot make its log cost more than its load
  // may: false, with nothing written, once the load's budget refuses them.
  static bool LogIndent();

 protected:
  D3DXMATRIX rest_;
  D3DXVECTOR3 restTranslation_{0, 0, 0};
  D3DXVECTOR3 restScale_{1, 1, 1};
  D3DXMATRIX restRotation_;
  D3DXMATRIX local_;
  D3DXMATRIX combined_;
};

class CFrame : public CAnimationBase {
 public:
  CFrame() = default;
  ~CFrame() override;

  void UpdateMatrices(const D3DXMATRIX& parent, const D3DXMATRIX& model) override;
  void Animate(std::uint32_t timeA, std::uint32_t timeB, std::uint32_t interpolation) override;
  std::int32_t Draw() override;
  void LogName() override { LogTree(); }
  virtual void LogTree();
  virtual void CollectFrames(CFrame** array, std::uint32_t capacity, std::uint32_t* position);
  virtual void CollectMeshes(CBaseMesh** array, std::uint32_t capacity, std::uint32_t* position);
  virtual bool GetTrack(std::uint32_t setIndex, const CClassName* className, CAnimationTrack** out);
  virtual bool GetTrackByName(const char* name, const CClassName* className, CAnimationTrack** out);
  virtual std::int32_t FindTrack(const char* name);
  virtual void SetBlend(std::int32_t indexA, std::int32_t indexB, float weight);
  virtual void AddChild(CFrame* frame);
  virtual void SetMesh(CBaseMesh* mesh);
  virtual void SetMatrix(const float m[16]);
  virtual void AllocTracks(std::uint32_t count);
  virtual void BindTrack(std::uint32_t setIndex, AnimasionSet* set);
  // Binds the track at setIndex unless one is bound there already.
  void SetTrackOnce(std::uint32_t setIndex, CAnimationTrack* track);

  CBaseMesh* GetMesh() const { return mesh_; }
  std::uint32_t GetTrackCount() const { return trackCount_; }
  std::uint32_t CountFrames() const;
  std::uint32_t CountMeshes() const;

 private:
  CAnimationTrack* TrackAt(std::int32_t index) const;

  CBaseMesh* mesh_ = nullptr;
  std::uint32_t trackCount_ = 0;
  CAnimationTrack** tracks_ = nullptr;
  CObjectList children_;
  std::int32_t trackA_ = 0;
  std::int32_t trackB_ = 0;
  float blend_ = 0.0f;
};

class CMaterial : public CRefObject {
 public:
  static constexpr std::uint32_t kNameSize = 260;
  CMaterial();
  ~CMaterial() override;

  virtual void SetMaterial(const D3DMATERIAL9& material);
  virtual void SetTexture(std::uint32_t stage, CTexture* texture);
  virtual void SetAlpha(float alpha);
  // Bytes copied with the terminator; 0 for a stage above 3. A name that
  // does not fit is cut (never split inside a double-byte character).
  virtual std::uint32_t SetTextureName(std::uint32_t stage, const char* name);
  // out holds kNameSize bytes.
  virtual void GetTextureName(std::uint32_t stage, char* out);
  virtual std::int32_t DrawSubset(std::uint32_t mask, CShaderFx* effect, const D3DXATTRIBUTERANGE& range);
  virtual void SetUseRenderStates(std::uint8_t flag) { useOwnStates_ = flag; }
  virtual void SetTextureStageState(std::uint32_t stage, std::uint32_t state, std::uint32_t value);
  virtual void SetSamplerState(std::uint32_t stage, std::uint32_t state, std::uint32_t value);
  virtual void SetBlendKind(std::uint32_t kind) { states_.blendKind = kind; }
  virtual void SetBilinear(std::uint8_t flag) { states_.bilinear = flag; }
  virtual void SetAlphaTest(std::uint8_t flag) { states_.alphaTest = flag; }
  virtual void SetDepthTest(std::uint8_t flag) { states_.depthTest = flag; }
  virtual void SetDepthWrite(std::uint8_t flag) { states_.depthWrite = flag; }

  const D3DMATERIAL9& GetMaterial() const { return material_; }
  const RenderStateBlock& GetStates() const { return states_; }
  CTexture* GetTexture(std::uint32_t stage) const { return stage < 4 ? textures_[stage] : nullptr; }
  std::uint8_t GetUseRenderStates() const { return useOwnStates_; }

 private:
  std::uint8_t useOwnStates_ = 0;
  RenderStateBlock states_{};
  D3DMATERIAL9 material_{};
  CTexture* textures_[4] = {};
  char names_[4][kNameSize] = {};
};

// One frame's animation within a set: curves of translation, scale and
// the rotation key index, and the rotation keys as quaternions.
class CAnimationTrack : public CRefObject {
 public:
  enum Curve { kTX, kTY, kTZ, kSX, kSY, kSZ, kRotation, kCurveCount };
  CAnimationTrack();
  ~CAnimationTrack() override;

  virtual void Evaluate(D3DXMATRIX* out, float time, std::uint32_t interpolation, const D3DXVECTOR3& translation,
                        const D3DXVECTOR3& scale, const D3DXMATRIX& rotation);
  virtual void EvaluateParts(D3DXVECTOR3* translation, D3DXVECTOR3* scale, D3DXQUATERNION* rotation, float time,
                             std::uint32_t interpolation, const D3DXVECTOR3& defaultTranslation,
                             const D3DXVECTOR3& defaultScale, const D3DXMATRIX& defaultRotation);

  std::int32_t curves[kCurveCount];
  D3DXQUATERNION* quaternions = nullptr;  // key count + 1 entries
  std::uint32_t keyCount = 0;             // rotation keys

 private:
  bool Rotation(D3DXQUATERNION* out, float time, std::uint32_t interpolation);
};

class AnimasionSet : public CRefObject {
 public:
  virtual void SetLength(std::uint32_t length) { length_ = length; }
  virtual std::uint32_t GetLength() const { return length_; }

 private:
  std::uint32_t length_ = 0;
};

class CHitList : public CRefObject {
 public:
  explicit CHitList(std::uint32_t capacity);
  ~CHitList() override;
  void Clear() { count_ = 0; }
  bool Add(const float local[3], const float world[3], const float localNormal[3], const float worldNormal[3]);
  bool Get(std::uint32_t index, float* local, float* world, float* localNormal, float* worldNormal) const;
  std::uint32_t GetCount() const { return count_; }
  std::uint32_t GetCapacity() const { return capacity_; }

 private:
  std::uint32_t capacity_;
  std::uint32_t count_ = 0;
  float* data_ = nullptr;  // four arrays of capacity triples
};

class CBaseMesh : public CAnimationBase {
 public:
  static constexpr std::uint32_t kNoLayout = 8;
  CBaseMesh(std::uint16_t shaderMajor, std::uint16_t shaderMinor);
  ~CBaseMesh() override;

  void UpdateMatrices(const D3DXMATRIX& parent, const D3DXMATRIX& model) override;
  void Animate(std::uint32_t timeA, std::uint32_t timeB, std::uint32_t interpolation) override;
  void LogName() override;
  virtual void CreateHitList();
  virtual void ComputeNormals();
  virtual bool GetMaterial(std::uint32_t index, const CClassName* className, CMaterial** out);
  virtual bool GetMaterialByName(const char* name, const CClassName* className, CMaterial** out);
  virtual void OnLostDevice();
  virtual void OnResetDevice();
  virtual void BuildMaterialArray();
  virtual void SetShader(CShaderFx* effect, std::uint32_t mask);
  virtual void SetVertexExtrusion(float v) { extrusion_ = v; }
  virtual void SetSlideU(float v) { slideU_ = v; }
  virtual void SetSlideV(float v) { slideV_ = v; }
  virtual void SetMorphWeight(float v) { morphWeight_ = v; }
  virtual void SetTexture(std::uint32_t stage, CTexture* texture, std::int32_t material);
  virtual void SetAlpha(float alpha, std::int32_t material);
  virtual void SetMorphTarget(CBaseMesh* other);
  virtual void GetBoundingSphere(D3DXVECTOR3* center, float* radius);
  virtual void GetBoundingBox(D3DXVECTOR3* min, D3DXVECTOR3* max, CollisionBox* world);
  virtual void GetWorldMatrixCopy(D3DXMATRIX* out) { *out = combined_; }
  virtual bool HitTest(const D3DXVECTOR3& start, const D3DXVECTOR3& end, std::uint32_t ignored, bool withNormals);
  virtual bool GetHit(std::uint32_t index, float* local, float* world, float* localNormal, float* worldNormal);
  virtual std::uint32_t GetHitCount();
  virtual std::uint32_t GetMaterialCount() { return materialCount_; }
  virtual std::int32_t FindMaterial(const char* name);
  virtual bool IsMorph() { return layout_ == 1; }
  virtual void BindBones(CFrame** /*frames*/, std::uint32_t /*count*/) {}
  virtual bool Create(ID3DXMesh* mesh, ID3DXSkinInfo* skin, const DWORD* adjacency) = 0;
  virtual bool IsSkin() { return false; }
  virtual std::uint32_t GetInfluenceCount() { return 0; }
  virtual std::uint32_t GetPaletteSize() { return 0; }
  virtual void SetHideFlags(std::uint8_t value, std::uint8_t mask) { hide_ = (hide_ & ~mask) | (value & mask); }
  virtual std::uint8_t GetHideFlags() { return hide_; }
  virtual bool BuildBuffers(ID3DXMesh* mesh);
  virtual void SetEffectParameters();
  virtual void Reserved41(void*) {}

  std::uint32_t GetLayout() const { return layout_; }
  CVertexBuffer* GetVertexBuffer() const { return vertices_; }
  CIndexBuffer* GetIndexBuffer() const { return indices_; }
  CShaderFx* GetEffect() const { return effect_; }
  std::uint32_t GetParameterMask() const { return mask_; }
  float GetSlideU() const { return slideU_; }
  float GetSlideV() const { return slideV_; }
  float GetExtrusion() const { return extrusion_; }
  float GetMorphWeight() const { return morphWeight_; }
  CMaterial* MaterialAt(std::uint32_t i) const { return i < materialCount_ ? materials_[i] : nullptr; }

 protected:
  // The combined matrix for the effect: rigid meshes theirs, skinned identity.
  virtual D3DXMATRIX EffectWorld() const { return combined_; }
  bool Optimize(ID3DXMesh* mesh);
  CBaseMesh* NextMesh() const;

  CVertexBuffer* vertices_ = nullptr;
  CIndexBuffer* indices_ = nullptr;
  CShaderFx* effect_ = nullptr;
  CHitList* hits_ = nullptr;
  std::uint32_t layout_ = kNoLayout;
  D3DXVECTOR3 boxMin_{0, 0, 0}, boxMax_{0, 0, 0};
  D3DXVECTOR3 sphereCenter_{0, 0, 0};
  float sphereRadius_ = 0;
  CollisionBox worldBox_{};
  std::uint32_t mask_ = 0;
  float slideU_ = 0, slideV_ = 0, extrusion_ = 0, morphWeight_ = 0;
  CMaterial** materials_ = nullptr;
  std::uint32_t materialCount_ = 0;
  std::uint16_t shaderMajor_, shaderMinor_;
  std::uint8_t hide_ = 0;
};

class CStaticMesh : public CBaseMesh {
 public:
  using CBaseMesh::CBaseMesh;
  ~CStaticMesh() override;
  std::int32_t Draw() override;
  bool Create(ID3DXMesh* mesh, ID3DXSkinInfo* skin, const DWORD* adjacency) override;
  std::uint32_t GetAttributeCount() const { return attributeCount_; }
  const D3DXATTRIBUTERANGE* GetAttributeTable() const { return attributes_; }

 private:
  std::uint32_t attributeCount_ = 0;
  D3DXATTRIBUTERANGE* attributes_ = nullptr;
};

class CSkinMesh : public CBaseMesh {
 public:
  static constexpr std::uint32_t kMaxPalette = 32;
  using CBaseMesh::CBaseMesh;
  ~CSkinMesh() override;
  void UpdateMatrices(const D3DXMATRIX& parent, const D3DXMATRIX& model) override;
  std::int32_t Draw() override;
  bool Create(ID3DXMesh* mesh, ID3DXSkinInfo* skin, const DWORD* adjacency) override;
  void BindBones(CFrame** frames, std::uint32_t count) override;
  bool IsSkin() override { return true; }
  std::uint32_t GetInfluenceCount() override { return influences_; }
  std::uint32_t GetPaletteSize() override { return paletteSize_; }
  bool BuildBuffers(ID3DXMesh* mesh) override;

  std::uint32_t GetCombinationCount() const { return combinationCount_; }
  const D3DXBONECOMBINATION* GetCombinations() const;
  std::uint32_t GetBoneCount() const { return boneCount_; }
  const char* GetBoneName(std::uint32_t bone) const;
  const D3DXMATRIX* GetBoneMatrix(std::uint32_t bone) const { return bone < boneCount_ ? boneMatrices_[bone] : nullptr; }
  const D3DXMATRIX& GetOffset(std::uint32_t bone) const { return offsets_[bone]; }
  // The palette the last draw of combination i built (tests and tools).
  static const D3DXMATRIX* SharedPalette();

 protected:
  D3DXMATRIX EffectWorld() const override;

 private:
  D3DXMATRIX* offsets_ = nullptr;
  std::uint32_t boneCount_ = 0;
  std::uint32_t paletteSize_ = 0;
  std::uint32_t influences_ = 0;
  std::uint32_t combinationCount_ = 0;
  ID3DXBuffer* combinations_ = nullptr;
  ID3DXSkinInfo* skin_ = nullptr;
  const D3DXMATRIX** boneMatrices_ = nullptr;
};

// Builds one model from X data; lives on the caller's stack for one load.
class CXFileLoader : public CRefObject {
 public:
  CXFileLoader() = default;
  ~CXFileLoader() override;

  virtual bool LoadObjects(ID3DXFileEnumObject* enumeration);
  virtual bool LoadFrame(ID3DXFileData* data, CFrame* frame);
  virtual bool LoadFrameTransform(ID3DXFileData* data, CFrame* frame);
  virtual bool LoadMesh(ID3DXFileData* data, CFrame* frame);
  virtual bool LoadAnimationSet(ID3DXFileData* data, AnimasionSet* set);
  virtual bool LoadAnimation(ID3DXFileData* data, CAnimationTrack* track, AnimasionSet* set);
  virtual bool CreateMaterials(CBaseMesh* mesh, std::uint32_t count, const D3DXMATERIAL* materials);
  virtual bool AddNormals(ID3DXMesh** mesh);
  virtual void BindSkins();
  virtual bool LoadFromFile(const char* name, std::uint16_t shaderMajor, std::uint16_t shaderMinor,
                            CResourceManager* manager);
  virtual bool LoadFromMemory(const void* data, std::uint32_t size, std::uint16_t shaderMajor,
                              std::uint16_t shaderMinor, CResourceManager* manager);
  virtual bool GetModel(CModelObject** out);

  std::uint32_t GetFrameCount() const { return frameCount_; }
  std::uint32_t GetMeshCount() const { return meshCount_; }

  // The walk recurses once per level it enters (a reference is a level like
  // a nested object, the top level being 0), so levels are bounded as the X
  // file reader bounds nesting. What the load makes is bounded by the load's
  // budget (platform/load_budget.h), which the reader and the mesh loader
  // charge as well: every frame, mesh, material, animation set, track, key
  // and track slot is charged where it is made, and a file past the budget
  // is refused whole.
  static constexpr std::uint32_t kMaxDepth = 1024;  // as the X file reader's nesting
  // The curve table is shared by every model: one load may hold half of it,
  // so that a model too large for it is refused rather than leaving the
  // next model's curves without a slot.
  static constexpr std::uint32_t kMaxCurves = 32768;

 private:
  bool Load(const void* data, std::uint32_t size, std::uint16_t shaderMajor, std::uint16_t shaderMinor,
            CResourceManager* manager);
  // The load-failure line; nothing of the file is kept.
  void RefuseWhole(HRESULT why);
  CFrame* NewFrame(const char* name);
  // One more level of the walk: false, and the load refused from then on,
  // past the deepest.
  bool Admit(std::uint32_t level);
  // What is about to be made, charged to the load's budget: false, and the
  // load refused from then on, once the budget cannot hold it.
  bool Charge(std::uint64_t count, std::size_t size, std::size_t objects = 0);
  // Whether a walk goes on: false once the load is refused, or once the
  // budget has been spent anywhere (the reader refuses a child, a name or
  // data past it, and the walk ends there).
  bool Going();
  // A new animation curve of keys keys: -1, and the load refused, when the
  // table has no free slot or this load holds its share of it.
  int NewCurve(int keys);

  std::uint16_t shaderMajor_ = 0, shaderMinor_ = 0;
  CModelObject* model_ = nullptr;
  CObjectList sets_;
  std::uint32_t frameCount_ = 0;
  std::uint32_t meshCount_ = 0;
  std::uint32_t depth_ = 0;  // the level of the frame being loaded
  std::uint32_t curves_ = 0;  // animation curves this load has made
  bool refused_ = false;
  bool outOfRoom_ = false;    // refused for the curve table
  platform::LoadBudget* budget_ = nullptr;  // while a load runs
};

}  // namespace LibModel

class CModelObject : public CDeviceResource {
 public:
  explicit CModelObject(CResourceManager* owner);
  ~CModelObject() override;

  void OnLostDevice() override;
  void OnResetDevice() override;
  virtual LibModel::CFrame* GetRootFrame();
  virtual void BuildFrameArray();
  virtual void BuildMeshArray();
  virtual void SetAnimationSets(CObjectList* sets);
  virtual void BindAnimations();
  virtual void AddFrame(LibModel::CFrame* frame);
  virtual bool IsSkinMesh(std::uint32_t mesh);
  virtual std::uint32_t GetAnimationLength(std::uint32_t set);
  virtual std::uint32_t GetAnimationCount() { return setCount_; }
  virtual std::int32_t FindFrame(const char* name);
  virtual std::int32_t FindMesh(const char* name);
  virtual std::int32_t FindAnimation(const char* name);
  virtual std::uint32_t GetMeshCount() { return meshCount_; }
  virtual std::uint32_t GetFrameCount() { return frameCount_; }
  virtual LibModel::CBaseMesh** GetMeshArray() { return meshes_; }
  virtual void SetUseRenderStates(std::uint8_t flag, std::int32_t mesh, std::int32_t material);
  virtual void CreateShader(std::uint32_t type, std::int32_t mesh);
  virtual void SetShader(CShaderFx* effect, std::int32_t mesh, std::uint32_t mask);
  virtual void SetTexture(std::uint32_t stage, CTexture* texture, std::int32_t mesh, std::int32_t material);
  virtual void SetAlpha(float alpha, std::int32_t mesh, std::int32_t material);
  virtual void SetVertexExtrusion(float value, std::int32_t mesh);
  virtual void SetSlideU(float value, std::int32_t mesh);
  virtual void SetSlideV(float value, std::int32_t mesh);
  virtual void SetMorphWeight(float value, std::int32_t mesh);
  virtual void SetMorphTarget(std::int32_t mesh, CModelObject* other, std::int32_t otherMesh);
  virtual void UpdateMatrices(const D3DXMATRIX& matrix);
  virtual void Animate(std::uint32_t timeA, std::uint32_t timeB, std::uint32_t interpolation);
  virtual std::int32_t Draw();
  virtual void SetPosture(const CPosture& posture) { posture_.Assign(posture); }
  virtual void GetPosture(CPosture* out) { posture_.CopyTo(out); }
  virtual void SetHideFlags(std::uint8_t value, std::uint8_t mask, std::int32_t mesh);
  virtual std::uint8_t GetHideFlags(std::int32_t mesh);
  virtual void SetTextureStageState(std::uint32_t stage, std::uint32_t state, std::uint32_t value, std::int32_t mesh,
                                    std::int32_t material);
  virtual void SetSamplerState(std::uint32_t stage, std::uint32_t state, std::uint32_t value, std::int32_t mesh,
                               std::int32_t material);
  virtual void SetBlendKind(std::uint32_t kind, std::int32_t mesh, std::int32_t material);
  virtual void SetBilinear(std::uint8_t flag, std::int32_t mesh, std::int32_t material);
  virtual void SetAlphaTest(std::uint8_t flag, std::int32_t mesh, std::int32_t material);
  virtual void SetDepthTest(std::uint8_t flag, std::int32_t mesh, std::int32_t material);
  virtual void SetDepthWrite(std::uint8_t flag, std::int32_t mesh, std::int32_t material);
  virtual bool GetChild(std::uint32_t index, const CClassName* className, CRefObject** out);
  virtual bool GetChildByName(const char* name, const CClassName* className, CRefObject** out);

  LibModel::AnimasionSet* GetAnimationSet(std::uint32_t i) const { return i < setCount_ ? sets_[i] : nullptr; }
  LibModel::CFrame* FrameAt(std::uint32_t i) const { return i < frameCount_ ? frames_[i] : nullptr; }
  int GetTopFrameCount() const { return topFrames_.GetCount(); }

 private:
  template <typename F>
  void ForMeshes(std::int32_t mesh, F f);
  template <typename F>
  void ForMaterials(std::int32_t mesh, std::int32_t material, F f);

  CPosture posture_;
  std::uint32_t frameCount_ = 0;
  LibModel::CFrame** frames_ = nullptr;
  std::uint32_t meshCount_ = 0;
  LibModel::CBaseMesh** meshes_ = nullptr;
  std::uint32_t setCount_ = 0;
  LibModel::AnimasionSet** sets_ = nullptr;
  CObjectList topFrames_;
};

class OrviModelEx {
 public:
  static bool Initialize();
  static void Finalize();
  static void OnLostDevice();
  static void OnResetDevice();
  static CModelObject* CreateFromMemory(const void* data, std::uint32_t size, std::uint16_t shaderMajor,
                                        std::uint16_t shaderMinor, FormatKind kind, std::uint32_t colorKey);
  static CModelObject* CreateFromFile(const char* name, std::uint16_t shaderMajor, std::uint16_t shaderMinor,
                                      FormatKind kind, std::uint32_t colorKey);
  static CDeviceResourceManager* GetManager();
};

// The frame hierarchy records of the table store.
struct HierarchyFrame : D3DXFRAME {
  D3DXMATRIX combined;
};

struct HierarchyMeshContainer : D3DXMESHCONTAINER {
  ID3DXMesh* sourceMesh;
  D3DXATTRIBUTERANGE* attributeTable;
  DWORD attributeCount;
  D3DXMATRIX** boneMatrixPointers;
  D3DXMATRIX* boneMatrices;
  D3DXMATRIX* boneOffsets;
  DWORD boneCount;
  CTexture** textures;
  float sphereRadius;
  D3DXVECTOR3 sphereCenter;
  D3DXVECTOR3 boxMin, boxMax;
  std::uint8_t unused1[192];
  DWORD vertexCount, faceCount;
  std::uint8_t unused2[64];
};

class CHierarchyAllocator : public ID3DXAllocateHierarchy {
 public:
  CHierarchyAllocator(FormatKind kind, std::uint32_t colorKey) : kind_(kind), colorKey_(colorKey) {}
  virtual ~CHierarchyAllocator() = default;
  HRESULT CreateFrame(LPCSTR name, D3DXFRAME** out) override;
  HRESULT CreateMeshContainer(LPCSTR name, const D3DXMESHDATA* meshData, const D3DXMATERIAL* materials,
                              const D3DXEFFECTINSTANCE* effectInstances, DWORD numMaterials, const DWORD* adjacency,
                              ID3DXSkinInfo* skinInfo, D3DXMESHCONTAINER** out) override;
  HRESULT DestroyFrame(D3DXFRAME* frame) override;
  HRESULT DestroyMeshContainer(D3DXMESHCONTAINER* container) override;

  std::uint32_t GetFrameCount() const { return frames_; }
  std::uint32_t GetContainerCount() const { return containers_; }

 private:
  std::uint32_t frames_ = 0;
  std::uint32_t containers_ = 0;
  FormatKind kind_;
  std::uint32_t colorKey_;
};

struct OrviModelRecord {
  std::uint8_t inUse;
  std::int32_t refCount;
  IUnknown* object;
  HierarchyFrame* root;
  void* block;
};

class OrviModel {
 public:
  static constexpr std::uint32_t kDefaultCount = 64;
  static bool Initialize();
  static void Finalize();
  static bool Release(std::int32_t index);
  // The table (for tests; null before Initialize).
  static OrviModelRecord* GetRecord(std::int32_t index);
  static std::uint32_t GetCount();
};
