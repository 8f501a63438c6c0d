// CModelObject: the frame tree with flat arrays of its frames, meshes and
// animation sets, and the per-mesh and per-material setters a program
// shades and draws the model with.
#include <cstring>
#include <string>
#include <map>
#include <vector>

#include "orvi/core/app.h"
#include "orvi/graphics/model.h"
#include "orvi/graphics/shader_fx.h"

using LibModel::AnimasionSet;
using LibModel::CAnimationTrack;
using LibModel::CBaseMesh;
using LibModel::CFrame;
using LibModel::CMaterial;

// Holds a model as a list of top frames, the first of which is the root, plus flat arrays of the
// root's frames and meshes and of the animation sets, and passes device events, animation, drawing
// and shading settings through them. The arrays must exist before anything uses them: AddFrame,
// then BuildFrameArray and BuildMeshArray, then SetAnimationSets, then BindAnimations, because
// binding walks whatever frame and set arrays exist at that moment and the per-mesh calls reach
// only meshes already collected. Setters routed through ForMeshes treat a mesh index out of range
// as every mesh, and ForMaterials treats a material index of 0 or out of range as every material.
// SetHideFlags, GetHideFlags and SetMorphTarget handle their indices their own way. Name lookups
// return the first matching index or -1, and GetChild hands out an added reference.
CModelObject::CModelObject(CResourceManager* owner) : CDeviceResource(owner) {}

// Releases the animation sets' references and the top frames' references; the frame and mesh
// arrays are freed without any Release on their entries.
CModelObject::~CModelObject() {
  for (std::uint32_t i = 0; i < setCount_; ++i) sets_[i]->Release();
  delete[] sets_;
  delete[] frames_;
  delete[] meshes_;
  // Top frames are taken from the head of the list one at a time, and each is removed before it is
  // released, so the list holds no released frame.
  while (CRefObject* f = topFrames_.GetTop()) {
    topFrames_.Remove(f);
    f->Release();
  }
}

// Forwarded to each mesh in meshes_, so only meshes that BuildMeshArray collected see the device
// loss; OnResetDevice below does the same for the reset.
void CModelObject::OnLostDevice() {
  for (std::uint32_t i = 0; i < meshCount_; ++i) meshes_[i]->OnLostDevice();
}

void CModelObject::OnResetDevice() {
  for (std::uint32_t i = 0; i < meshCount_; ++i) meshes_[i]->OnResetDevice();
}

// The root is the frame at the head of topFrames_, which is the first non-null frame given to
// AddFrame, or null when none was added.
CFrame* CModelObject::GetRootFrame() { return static_cast<CFrame*>(topFrames_.GetTop()); }

// Rebuilds frames_ from the root's subtree: CountFrames sizes the array, and CollectFrames fills
// it and sets frameCount_. With no root the array stays null and the count stays 0, so every loop
// over frames does nothing.
void CModelObject::BuildFrameArray() {
  delete[] frames_;
  frames_ = nullptr;
  frameCount_ = 0;
  CFrame* root = GetRootFrame();
  if (!root) return;
  std::uint32_t n = root->CountFrames();
  frames_ = new CFrame*[n];
  root->CollectFrames(frames_, n, &frameCount_);
}

void CModelObject::BuildMeshArray() {
  delete[] meshes_;
  meshes_ = nullptr;
  meshCount_ = 0;
  CFrame* root = GetRootFrame();
  if (!root) return;
  std::uint32_t n = root->CountMeshes();
  // At least one slot is allocated, so meshes_ is a live array even for a tree without meshes;
  // meshCount_ is whatever CollectMeshes writes.
  meshes_ = new CBaseMesh*[n ? n : 1];
  root->CollectMeshes(meshes_, n, &meshCount_);
}

// The current sets are dropped first, so a call with a null or empty list leaves the model with no
// animation sets.
void CModelObject::SetAnimationSets(CObjectList* list) {
  for (std::uint32_t i = 0; i < setCount_; ++i) sets_[i]->Release();
  delete[] sets_;
  sets_ = nullptr;
  setCount_ = 0;
  if (!list || list->GetCount() == 0) return;
  // sets_ is sized by GetCount, and setCount_ grows by one for each element the walk visits.
  sets_ = new AnimasionSet*[static_cast<std::size_t>(list->GetCount())];
  // The list's references pass to the model.
  for (CRefObject* s = list->GetTop(); s; s = list->GetNext(s)) sets_[setCount_++] = static_cast<AnimasionSet*>(s);
}

void CModelObject::BindAnimations() {
  // Every frame gets as many track slots as setCount_ before any binding, and the set number s
  // passed below stays under that count.
  for (std::uint32_t f = 0; f < frameCount_; ++f) frames_[f]->AllocTracks(setCount_);
  // Each frame takes, in every set, the set's first track that names it.
  // The frames are indexed by name once and each set's tracks looked up in
  // it, so binding is linear in the frames and the tracks, however many
  // sets there are.
  // Only a set's first track of a name binds: the frames of that name are
  // walked once per set, not once per track naming them (many tracks
  // naming many frames of one name took their product).
  struct Named {
    std::vector<CFrame*> frames;
    // UINT32_MAX means no set has bound this name yet; s is always below setCount_ and so never
    // equals it, which lets the first track of each name in each set pass the check.
    std::uint32_t boundInSet = UINT32_MAX;
  };
  std::map<std::string, Named> byName;  // ordered: a file cannot choose colliding names
  for (std::uint32_t f = 0; f < frameCount_; ++f)
    byName[OrviNoCaseKey(frames_[f]->GetName())].frames.push_back(frames_[f]);
  for (std::uint32_t s = 0; s < setCount_; ++s)
    for (CRefObject* c = sets_[s]->GetFirstChild(); c; c = c->GetNextSibling()) {
      auto it = byName.find(OrviNoCaseKey(c->GetName()));
      // Example: set 0 holds the tracks Arm, Leg, Arm. The first Arm sets boundInSet to 0 and
      // binds every frame in that entry, and the second Arm sees 0 and is skipped. In set 1 the
      // stored 0 no longer equals 1, so Arm binds again. A track naming no frame is skipped.
      if (it == byName.end() || it->second.boundInSet == s) continue;
      it->second.boundInSet = s;
      for (CFrame* frame : it->second.frames) frame->SetTrackOnce(s, static_cast<CAnimationTrack*>(c));
    }
}

// A null frame is ignored. Any frame after the first is kept and released with the model, but it
// is not the root that the arrays, Animate and UpdateMatrices use.
void CModelObject::AddFrame(CFrame* frame) {
  if (frame) topFrames_.Append(frame);
}

bool CModelObject::IsSkinMesh(std::uint32_t mesh) { return mesh >= meshCount_ || meshes_[mesh]->IsSkin(); }

// A set index at or past setCount_ gives 0.
std::uint32_t CModelObject::GetAnimationLength(std::uint32_t set) { return set < setCount_ ? sets_[set]->GetLength() : 0; }

namespace {
// Linear search by name that returns the first matching index, or -1 when name is null or nothing
// matches.
template <typename T>
std::int32_t FindByName(T* const* array, std::uint32_t count, const char* name) {
  if (!name) return -1;
  for (std::uint32_t i = 0; i < count; ++i)
    if (OrviSameTextNoCase(array[i]->GetName(), name)) return static_cast<std::int32_t>(i);
  return -1;
}
}  // namespace

std::int32_t CModelObject::FindFrame(const char* name) { return FindByName(frames_, frameCount_, name); }
std::int32_t CModelObject::FindMesh(const char* name) { return FindByName(meshes_, meshCount_, name); }
std::int32_t CModelObject::FindAnimation(const char* name) { return FindByName(sets_, setCount_, name); }

// A mesh index in range picks that one mesh; any other value, negative or past meshCount_, runs f
// on every mesh. Example: with 3 meshes, mesh 1 reaches only meshes_[1], while -1 or 7 reaches all
// three.
template <typename F>
void CModelObject::ForMeshes(std::int32_t mesh, F f) {
  if (mesh >= 0 && static_cast<std::uint32_t>(mesh) < meshCount_) {
    f(meshes_[mesh]);
    return;
  }
  for (std::uint32_t i = 0; i < meshCount_; ++i) f(meshes_[i]);
}

template <typename F>
void CModelObject::ForMaterials(std::int32_t mesh, std::int32_t material, F f) {
  ForMeshes(mesh, [&](CBaseMesh* m) {
    const std::uint32_t count = m->GetMaterialCount();
    // Index 0 is not a single material: it reaches every one.
    const bool one = material > 0 && static_cast<std::uint32_t>(material) < count;
    // Example: with 4 materials, material 2 runs i from 2 to 2, while material 0, -1 or 9 runs i
    // over 0 to 3.
    for (std::uint32_t i = one ? static_cast<std::uint32_t>(material) : 0; i < (one ? material + 1u : count); ++i) {
      CMaterial* mat = nullptr;
      // A material that GetMaterial does not supply is skipped; each material obtained is released
      // once f has run.
      if (!m->GetMaterial(i, &LibModel::kMaterialClass, &mat)) continue;
      f(mat);
      mat->Release();
    }
  });
}

void CModelObject::SetUseRenderStates(std::uint8_t flag, std::int32_t mesh, std::int32_t material) {
  ForMaterials(mesh, material, [&](CMaterial* m) { m->SetUseRenderStates(flag); });
}

void CModelObject::CreateShader(std::uint32_t type, std::int32_t mesh) {
  ForMeshes(mesh, [&](CBaseMesh* m) {
    // Skin takes precedence over morph, and a mesh that is neither gets 0x1. The type adds one
    // entry of kTypes, and a type of 6 or more adds none.
    std::uint32_t bits = m->IsSkin() ? 0x4 : (m->IsMorph() ? 0x2 : 0x1);
    static const std::uint32_t kTypes[6] = {0x208, 0x808, 0x280, 0x880, 0x1080, 0x408};
    if (type < 6) bits |= kTypes[type];
    std::uint32_t mask = 0;
    // Create also reports a mask, which goes to the mesh together with the effect even when the
    // effect is null; the local reference is released only for a non-null effect.
    CShaderFx* effect = OrviShaderFx::Create(bits, m->GetInfluenceCount(), m->GetPaletteSize(), &mask);
    m->SetShader(effect, mask);
    if (effect) OrviShaderFx::Release(effect);
  });
}

void CModelObject::SetShader(CShaderFx* effect, std::int32_t mesh, std::uint32_t mask) {
  // Unlike CreateShader, a null effect changes no mesh.
  if (!effect) return;
  ForMeshes(mesh, [&](CBaseMesh* m) { m->SetShader(effect, mask); });
}

void CModelObject::SetTexture(std::uint32_t stage, CTexture* texture, std::int32_t mesh, std::int32_t material) {
  // The material index goes to each mesh unchanged, so the mesh decides what it means rather than
  // ForMaterials.
  ForMeshes(mesh, [&](CBaseMesh* m) { m->SetTexture(stage, texture, material); });
}

void CModelObject::SetAlpha(float alpha, std::int32_t mesh, std::int32_t material) {
  ForMeshes(mesh, [&](CBaseMesh* m) { m->SetAlpha(alpha, material); });
}

void CModelObject::SetVertexExtrusion(float v, std::int32_t mesh) {
  ForMeshes(mesh, [&](CBaseMesh* m) { m->SetVertexExtrusion(v); });
}
void CModelObject::SetSlideU(float v, std::int32_t mesh) {
  ForMeshes(mesh, [&](CBaseMesh* m) { m->SetSlideU(v); });
}
void CModelObject::SetSlideV(float v, std::int32_t mesh) {
  ForMeshes(mesh, [&](CBaseMesh* m) { m->SetSlideV(v); });
}
void CModelObject::SetMorphWeight(float v, std::int32_t mesh) {
  ForMeshes(mesh, [&](CBaseMesh* m) { m->SetMorphWeight(v); });
}

// Both indices must be in range. There is no every-mesh form here, and a failed check leaves the
// mesh untouched.
void CModelObject::SetMorphTarget(std::int32_t mesh, CModelObject* other, std::int32_t otherMesh) {
  if (!other || mesh < 0 || static_cast<std::uint32_t>(mesh) >= meshCount_ || otherMesh < 0 ||
      static_cast<std::uint32_t>(otherMesh) >= other->meshCount_)
    return;
  meshes_[mesh]->SetMorphTarget(other->meshes_[otherMesh]);
}

void CModelObject::UpdateMatrices(const D3DXMATRIX& matrix) {
  if (CFrame* root = GetRootFrame()) root->UpdateMatrices(matrix, matrix);
}

void CModelObject::Animate(std::uint32_t timeA, std::uint32_t timeB, std::uint32_t interpolation) {
  if (CFrame* root = GetRootFrame()) root->Animate(timeA, timeB, interpolation);
}

// Sums the counts returned by each mesh's Draw, adds the sum to the application's 3D polygon tally
// and returns it.
std::int32_t CModelObject::Draw() {
  std::int32_t n = 0;
  for (std::uint32_t i = 0; i < meshCount_; ++i) n += meshes_[i]->Draw();
  OrviApp::AddPolygons3D(n);
  return n;
}

void CModelObject::SetHideFlags(std::uint8_t value, std::uint8_t mask, std::int32_t mesh) {
  // Only a negative index reaches every mesh; an index past meshCount_ changes nothing, unlike the
  // ForMeshes setters.
  if (mesh < 0) {
    for (std::uint32_t i = 0; i < meshCount_; ++i) meshes_[i]->SetHideFlags(value, mask);
  } else if (static_cast<std::uint32_t>(mesh) < meshCount_) {
    meshes_[mesh]->SetHideFlags(value, mask);
  }
}

std::uint8_t CModelObject::GetHideFlags(std::int32_t mesh) {
  // An index out of range reads as 0.
  return mesh >= 0 && static_cast<std::uint32_t>(mesh) < meshCount_ ? meshes_[mesh]->GetHideFlags() : 0;
}

void CModelObject::SetTextureStageState(std::uint32_t stage, std::uint32_t state, std::uint32_t value,
                                        std::int32_t mesh, std::int32_t material) {
  ForMaterials(mesh, material, [&](CMaterial* m) { m->SetTextureStageState(stage, state, value); });
}
void CModelObject::SetSamplerState(std::uint32_t stage, std::uint32_t state, std::uint32_t value, std::int32_t mesh,
                                   std::int32_t material) {
  ForMaterials(mesh, material, [&](CMaterial* m) { m->SetSamplerState(stage, state, value); });
}
void CModelObject::SetBlendKind(std::uint32_t kind, std::int32_t mesh, std::int32_t material) {
  ForMaterials(mesh, material, [&](CMaterial* m) { m->SetBlendKind(kind); });
}
void CModelObject::SetBilinear(std::uint8_t flag, std::int32_t mesh, std::int32_t material) {
  ForMaterials(mesh, material, [&](CMaterial* m) { m->SetBilinear(flag); });
}
void CModelObject::SetAlphaTest(std::uint8_t flag, std::int32_t mesh, std::int32_t material) {
  ForMaterials(mesh, material, [&](CMaterial* m) { m->SetAlphaTest(flag); });
}
void CModelObject::SetDepthTest(std::uint8_t flag, std::int32_t mesh, std::int32_t material) {
  ForMaterials(mesh, material, [&](CMaterial* m) { m->SetDepthTest(flag); });
}
void CModelObject::SetDepthWrite(std::uint8_t flag, std::int32_t mesh, std::int32_t material) {
  ForMaterials(mesh, material, [&](CMaterial* m) { m->SetDepthWrite(flag); });
}

// On success the caller receives an added reference through out. The mesh and frame classes each
// index their own array, and an unknown class, an index out of range or a null out gives false.
bool CModelObject::GetChild(std::uint32_t index, const CClassName* className, CRefObject** out) {
  if (!out) return false;
  CRefObject* found = nullptr;
  if (LibModel::kBaseMeshClass.IsSame(className) && index < meshCount_) found = meshes_[index];
  if (LibModel::kFrameClass.IsSame(className) && index < frameCount_) found = frames_[index];
  if (!found) return false;
  found->AddRef();
  *out = found;
  return true;
}

// The class picks which name search runs. An unknown class leaves i at -1 and returns false, and a
// found index goes through GetChild, which adds the reference.
bool CModelObject::GetChildByName(const char* name, const CClassName* className, CRefObject** out) {
  std::int32_t i = -1;
  if (LibModel::kBaseMeshClass.IsSame(className)) i = FindMesh(name);
  if (LibModel::kFrameClass.IsSame(className)) i = FindFrame(name);
  return i >= 0 && GetChild(static_cast<std::uint32_t>(i), className, out);
}
