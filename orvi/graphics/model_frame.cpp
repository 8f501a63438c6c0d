// Model frames (the transform tree with track blending), materials of
// mesh subsets, and animation tracks evaluated from keyframe curves.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "orvi/core/animation.h"
#include "orvi/core/log.h"
#include "orvi/core/matrix.h"
#include "orvi/core/memory.h"
#include "orvi/core/vector3.h"
#include "orvi/graphics/kinds.h"
#include "orvi/graphics/model.h"
#include "orvi/graphics/shader_fx.h"
#include "platform/cp932.h"
#include "platform/load_budget.h"

namespace LibModel {

namespace {

D3DXMATRIX Identity() {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  return m;
}

// Local matrix from scale, rotation and translation: S x R with T in the
// last row.
D3DXMATRIX Compose(const D3DXVECTOR3& t, const D3DXVECTOR3& s, const D3DXMATRIX& r) {
  // D3DX uses row vectors, so S * R scales and then rotates. Writing T into the fourth row adds
  // the translation last.
  D3DXMATRIX sm;
  D3DXMatrixScaling(&sm, s.x, s.y, s.z);
  D3DXMATRIX out = sm * r;
  out._41 = t.x, out._42 = t.y, out._43 = t.z;
  return out;
}

}  // namespace

CAnimationBase::CAnimationBase() {
  // All four matrices start as identity, so a frame with no SetMatrix call and no tracks passes
  // its parent's transform through unchanged.
  rest_ = restRotation_ = local_ = combined_ = Identity();
}

// A single depth counter shared across calls; LogTree raises it before each nested call and lowers
// it after.
std::int32_t& CAnimationBase::Depth() {
  static std::int32_t depth = 0;
  return depth;
}

// A line is a step, and every 16 levels of its indent (32 bytes written).
constexpr std::uint64_t kLogLevelsPerStep = 16;

// Charges the work budget for one line plus one step per 16 indent levels before printing. If the
// budget refuses, nothing is printed and false tells the caller to skip. For example, depth 40
// costs 1 + 40 / 16 = 3 steps and prints 40 indent units. A negative depth counts as 0.
bool CAnimationBase::LogIndent() {
  const std::int32_t depth = std::max(Depth(), 0);
  if (!platform::ChargeWork(1 + static_cast<std::uint64_t>(depth) / kLogLevelsPerStep)) return false;
  if (depth == 0) return true;
  const std::string_view level = SJIS("　");
  std::string indent;
  indent.reserve(level.size() * static_cast<std::size_t>(depth));
  for (std::int32_t i = 0; i < depth; ++i) indent += level;
  OrviLog::Print("%s", indent.c_str());
  return true;
}

// ---- CFrame -------------------------------------------------------------------

CFrame::~CFrame() {
  // Releases the references held by the track slots, then removes each child from the list before
  // releasing it.
  for (std::uint32_t i = 0; i < trackCount_; ++i)
    if (tracks_[i]) tracks_[i]->Release();
  OrviMemory::Free(tracks_);
  while (CRefObject* c = children_.GetTop()) {
    children_.Remove(c);
    c->Release();
  }
  if (mesh_) mesh_->Release();
}

// Combined is local times parent, so in row-vector order the local transform applies first.
// Children are updated before the mesh, and both receive the new combined matrix and the same
// model matrix.
void CFrame::UpdateMatrices(const D3DXMATRIX& parent, const D3DXMATRIX& model) {
  combined_ = local_ * parent;
  for (CRefObject* c = children_.GetTop(); c; c = children_.GetNext(c))
    static_cast<CFrame*>(c)->UpdateMatrices(combined_, model);
  if (mesh_) mesh_->UpdateMatrices(combined_, model);
}

// A negative or out-of-range index, or no track table, yields null, which Animate treats as a
// missing track.
CAnimationTrack* CFrame::TrackAt(std::int32_t index) const {
  if (!tracks_ || index < 0 || static_cast<std::uint32_t>(index) >= trackCount_) return nullptr;
  return tracks_[index];
}

// The local matrix comes from tracks A and B and blend_. A weight at or below 0 uses A alone and
// one at or above 1 uses B alone; if that track is missing, the rest matrix is used. Between 0 and
// 1 both tracks are mixed, as below. Children and the mesh are then animated with the same times.
void CFrame::Animate(std::uint32_t timeA, std::uint32_t timeB, std::uint32_t interpolation) {
  if (!tracks_) return;
  CAnimationTrack* a = TrackAt(trackA_);
  CAnimationTrack* b = TrackAt(trackB_);
  const float w = blend_;
  if ((w <= 0 && !a) || (w >= 1 && !b)) {
    local_ = rest_;
  } else if (!a) {
    // The track at B runs on time A (and the one at A on time B below):
    // the crossing of the two times is the engine's own rule.
    if (b)
      b->Evaluate(&local_, static_cast<float>(timeA), interpolation, restTranslation_, restScale_, restRotation_);
    else
      local_ = rest_;
  } else if (!b) {
    a->Evaluate(&local_, static_cast<float>(timeB), interpolation, restTranslation_, restScale_, restRotation_);
  } else if (w <= 0) {
    a->Evaluate(&local_, static_cast<float>(timeA), interpolation, restTranslation_, restScale_, restRotation_);
  } else if (w >= 1) {
    b->Evaluate(&local_, static_cast<float>(timeB), interpolation, restTranslation_, restScale_, restRotation_);
  } else {
    D3DXVECTOR3 ta, sa, tb, sb;
    D3DXQUATERNION qa, qb, q;
    a->EvaluateParts(&ta, &sa, &qa, static_cast<float>(timeA), interpolation, restTranslation_, restScale_,
                     restRotation_);
    b->EvaluateParts(&tb, &sb, &qb, static_cast<float>(timeB), interpolation, restTranslation_, restScale_,
                     restRotation_);
    // Translation and scale are mixed linearly and rotation by slerp. For example, w = 0.25 gives
    // t = ta + 0.25 * (tb - ta).
    D3DXVECTOR3 t = ta + (tb - ta) * w, s = sa + (sb - sa) * w;
    D3DXQuaternionSlerp(&q, &qa, &qb, w);
    D3DXMATRIX r;
    D3DXMatrixRotationQuaternion(&r, &q);
    local_ = Compose(t, s, r);
  }
  for (CRefObject* c = children_.GetTop(); c; c = children_.GetNext(c))
    static_cast<CFrame*>(c)->Animate(timeA, timeB, interpolation);
  if (mesh_) mesh_->Animate(timeA, timeB, interpolation);
}

// Returns the number of faces drawn by this frame's subtree: children first, then this frame's
// mesh.
std::int32_t CFrame::Draw() {
  std::int32_t n = 0;
  for (CRefObject* c = children_.GetTop(); c; c = children_.GetNext(c)) n += static_cast<CFrame*>(c)->Draw();
  if (mesh_) n += mesh_->Draw();
  return n;
}

// If the budget refuses this frame's line, its mesh and subtree are skipped, but sibling frames
// each still try their own line.
void CFrame::LogTree() {
  if (!LogIndent()) return;
  OrviLog::Print("[ %s ]", GetName());
  OrviLog::PrintLineBreak();
  if (mesh_) {
    ++Depth();
    mesh_->LogName();
    --Depth();
  }
  for (CRefObject* c = children_.GetTop(); c; c = children_.GetNext(c)) {
    ++Depth();
    static_cast<CFrame*>(c)->LogTree();
    --Depth();
  }
}

// Flattens the tree in pre-order. Once capacity is reached, later frames are not stored and
// position stays at capacity; CountFrames gives the capacity needed.
void CFrame::CollectFrames(CFrame** array, std::uint32_t capacity, std::uint32_t* position) {
  if (*position < capacity) array[(*position)++] = this;
  for (CRefObject* c = children_.GetTop(); c; c = children_.GetNext(c))
    static_cast<CFrame*>(c)->CollectFrames(array, capacity, position);
}

// Same pre-order walk as CollectFrames; frames without a mesh add nothing, and CountMeshes gives
// the capacity needed.
void CFrame::CollectMeshes(CBaseMesh** array, std::uint32_t capacity, std::uint32_t* position) {
  if (mesh_ && *position < capacity) array[(*position)++] = mesh_;
  for (CRefObject* c = children_.GetTop(); c; c = children_.GetNext(c))
    static_cast<CFrame*>(c)->CollectMeshes(array, capacity, position);
}

std::uint32_t CFrame::CountFrames() const {
  std::uint32_t n = 1;
  for (CRefObject* c = children_.GetTop(); c; c = children_.GetNext(c)) n += static_cast<CFrame*>(c)->CountFrames();
  return n;
}

std::uint32_t CFrame::CountMeshes() const {
  std::uint32_t n = mesh_ ? 1 : 0;
  for (CRefObject* c = children_.GetTop(); c; c = children_.GetNext(c)) n += static_cast<CFrame*>(c)->CountMeshes();
  return n;
}

// On success the caller receives an added reference to the track. The class must be the animation
// set class, and the slot must be filled.
bool CFrame::GetTrack(std::uint32_t setIndex, const CClassName* className, CAnimationTrack** out) {
  if (!out || !kAnimasionSetClass.IsSame(className) || setIndex >= trackCount_ || !tracks_[setIndex]) return false;
  tracks_[setIndex]->AddRef();
  *out = tracks_[setIndex];
  return true;
}

// FindTrack returns the first match, compared case-insensitively; a negative index fails without
// calling GetTrack.
bool CFrame::GetTrackByName(const char* name, const CClassName* className, CAnimationTrack** out) {
  std::int32_t i = FindTrack(name);
  return i >= 0 && GetTrack(static_cast<std::uint32_t>(i), className, out);
}

std::int32_t CFrame::FindTrack(const char* name) {
  if (!name) return -1;
  for (std::uint32_t i = 0; i < trackCount_; ++i)
    if (tracks_[i] && OrviSameTextNoCase(tracks_[i]->GetName(), name)) return static_cast<std::int32_t>(i);
  return -1;
}

// The indices are not checked here; TrackAt tolerates bad ones when Animate runs.
void CFrame::SetBlend(std::int32_t indexA, std::int32_t indexB, float weight) {
  trackA_ = indexA, trackB_ = indexB, blend_ = weight;
}

void CFrame::AddChild(CFrame* frame) {
  if (frame) children_.Append(frame);
}

// Only the first mesh is kept and later calls are ignored; the frame takes its own reference.
void CFrame::SetMesh(CBaseMesh* mesh) {
  if (!mesh_ && mesh) {
    mesh_ = mesh;
    mesh_->AddRef();
  }
}

// The 16 floats become both the current and the rest local matrix. They are also split into
// translation, scale and rotation so that tracks without a given curve fall back on that rest
// part. Decompose yields the inverse scale, so each component is inverted to get the scale.
void CFrame::SetMatrix(const float m[16]) {
  std::memcpy(&local_.m[0][0], m, 64);
  rest_ = local_;
  CMatrix cm(m);
  CVector3 t;
  float inverseScale[3];
  CMatrix r;
  cm.Decompose(&t, inverseScale, &r);
  restTranslation_ = D3DXVECTOR3(t.x, t.y, t.z);
  restScale_ = D3DXVECTOR3(1.0f / inverseScale[0], 1.0f / inverseScale[1], 1.0f / inverseScale[2]);
  std::memcpy(&restRotation_.m[0][0], r.Data(), 64);
}

// Replaces any earlier table, releasing its tracks; a count of 0 leaves the existing table as it
// is. New slots are zeroed, so sets that are never bound read as null.
void CFrame::AllocTracks(std::uint32_t count) {
  if (count == 0) return;
  for (std::uint32_t i = 0; i < trackCount_; ++i)
    if (tracks_[i]) tracks_[i]->Release();
  OrviMemory::Free(tracks_);
  tracks_ = static_cast<CAnimationTrack**>(OrviMemory::Alloc(count * sizeof(CAnimationTrack*)));
  trackCount_ = tracks_ ? count : 0;
  if (tracks_) std::memset(tracks_, 0, count * sizeof(CAnimationTrack*));
}

// Searches the set's children for a track whose name matches this frame's name,
// case-insensitively. The first match replaces any earlier track in the slot and gets a reference.
void CFrame::BindTrack(std::uint32_t setIndex, AnimasionSet* set) {
  if (!set || setIndex >= trackCount_) return;
  for (CRefObject* c = set->GetFirstChild(); c; c = c->GetNextSibling())
    if (OrviSameTextNoCase(c->GetName(), GetName())) {
      if (tracks_[setIndex]) tracks_[setIndex]->Release();
      tracks_[setIndex] = static_cast<CAnimationTrack*>(c);
      c->AddRef();
      return;
    }
}

// Fills the slot only if it is still empty, so an earlier binding wins.
void CFrame::SetTrackOnce(std::uint32_t setIndex, CAnimationTrack* track) {
  if (!track || setIndex >= trackCount_ || tracks_[setIndex]) return;
  tracks_[setIndex] = track;
  track->AddRef();
}

// ---- CMaterial ----------------------------------------------------------------

CMaterial::CMaterial() {
  // Starts from the device's default render states, with white opaque diffuse and an ambient of
  // 0.3.
  Orvi3D::GetDefaultRenderStates(&states_);
  material_.Diffuse = {1, 1, 1, 1};
  material_.Ambient = {0.3f, 0.3f, 0.3f, 0};
}

CMaterial::~CMaterial() {
  for (CTexture*& t : textures_)
    if (t) OrviTexture::Release(t), t = nullptr;
}

// Ambient is derived per channel as 30% of diffuse plus emissive. For example, diffuse red 0.5 and
// emissive red 0.1 give ambient red 0.25; the ambient alpha is copied from m.
void CMaterial::SetMaterial(const D3DMATERIAL9& m) {
  material_ = m;
  material_.Ambient.r = m.Diffuse.r * 0.3f + m.Emissive.r;
  material_.Ambient.g = m.Diffuse.g * 0.3f + m.Emissive.g;
  material_.Ambient.b = m.Diffuse.b * 0.3f + m.Emissive.b;
}

// Valid stages are 0 to 3. The old texture is released before the new one is stored, and the new
// one gets its own reference.
void CMaterial::SetTexture(std::uint32_t stage, CTexture* texture) {
  if (stage > 3) return;
  if (textures_[stage]) OrviTexture::Release(textures_[stage]);
  textures_[stage] = texture;
  OrviTexture::AddRef(texture);
}

void CMaterial::SetAlpha(float alpha) { material_.Diffuse.a = alpha; }

// A null name is stored as empty. The return value is the stored length plus the terminator (1 for
// an empty name) and 0 for a bad stage.
std::uint32_t CMaterial::SetTextureName(std::uint32_t stage, const char* name) {
  if (stage > 3) return 0;
  OrviCopyText(names_[stage], kNameSize, name ? name : "");
  return static_cast<std::uint32_t>(std::strlen(names_[stage]) + 1);
}

// Copies the whole kNameSize slot, so out must hold kNameSize bytes.
void CMaterial::GetTextureName(std::uint32_t stage, char* out) {
  if (!out) return;
  if (stage > 3) {
    out[0] = '\0';
    return;
  }
  std::memcpy(out, names_[stage], kNameSize);
}

// Indices outside the 4 x 33 stage table or the 4 x 14 sampler table are ignored without notice.
void CMaterial::SetTextureStageState(std::uint32_t stage, std::uint32_t state, std::uint32_t value) {
  if (stage < 4 && state < 33) states_.stageStates[stage][state] = value;
}

void CMaterial::SetSamplerState(std::uint32_t stage, std::uint32_t state, std::uint32_t value) {
  if (stage < 4 && state < 14) states_.samplerStates[stage][state] = value;
}

// Mask bit 0x400 sends the textures to the effect parameters TextureStage0 to 3 instead of the
// fixed stages. Bit 0x020 sets the material colours as effect vectors, with ambient alpha forced
// to 1. CommitChanges comes after every set and before the draw. Each face takes 3 indices
// starting at FaceStart * 3. The face count is returned even when there is no device.
std::int32_t CMaterial::DrawSubset(std::uint32_t mask, CShaderFx* effect, const D3DXATTRIBUTERANGE& range) {
  if (range.FaceCount == 0) return 0;
  if (useOwnStates_) Orvi3D::ApplyRenderStates(&states_);
  if (mask & 0x400) {
    static const char* const kNames[4] = {"TextureStage0", "TextureStage1", "TextureStage2", "TextureStage3"};
    for (std::uint32_t i = 0; i < 4; ++i) OrviShaderFx::SetTexture(effect, kNames[i], textures_[i]);
  } else {
    for (std::uint32_t i = 0; i < 4; ++i) Orvi3D::SetTextureStage(i, textures_[i]);
  }
  if (mask & 0x020) {
    D3DXVECTOR4 diffuse(material_.Diffuse.r, material_.Diffuse.g, material_.Diffuse.b, material_.Diffuse.a);
    D3DXVECTOR4 ambient(material_.Ambient.r, material_.Ambient.g, material_.Ambient.b, 1.0f);
    OrviShaderFx::SetVector(effect, "MaterialDiffuse", &diffuse);
    OrviShaderFx::SetVector(effect, "MaterialAmbient", &ambient);
  }
  OrviShaderFx::CommitChanges(effect);
  if (IDirect3DDevice9* device = Orvi3D::GetDevice())
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, range.VertexStart, range.VertexCount, range.FaceStart * 3,
                                 range.FaceCount);
  return static_cast<std::int32_t>(range.FaceCount);
}

// ---- CAnimationTrack ----------------------------------------------------------

CAnimationTrack::CAnimationTrack() {
  // A value of -1 marks a missing curve; EvaluateParts tests for negative values to fall back on
  // the defaults.
  for (auto& c : curves) c = -1;
}

CAnimationTrack::~CAnimationTrack() {
  for (auto& c : curves) OrviAnimation::Release(c);
  delete[] quaternions;
}

// The rotation curve gives a fractional key index: its whole part picks a key pair and the
// fraction slerps between them. For example, k = 2.4 slerps keys 2 and 3 at 0.4. A NaN or negative
// index becomes 0.
bool CAnimationTrack::Rotation(D3DXQUATERNION* out, float time, std::uint32_t interpolation) {
  if (!quaternions || keyCount == 0) return false;
  float k = OrviAnimation::GetValue(curves[kRotation], time, interpolation, 0.0f);
  // The key index may leave the keys (overshooting interpolation, unsorted
  // keys): hold it to the first and last pair.
  if (!(k >= 0)) k = 0;
  std::uint32_t i = k >= static_cast<float>(keyCount - 1) ? keyCount - 1 : static_cast<std::uint32_t>(k);
  float f = std::clamp(k - static_cast<float>(i), 0.0f, 1.0f);
  D3DXQuaternionSlerp(out, &quaternions[i], &quaternions[i + 1], f);
  return true;
}

void CAnimationTrack::EvaluateParts(D3DXVECTOR3* translation, D3DXVECTOR3* scale, D3DXQUATERNION* rotation,
                                    float time, std::uint32_t interpolation, const D3DXVECTOR3& defaultTranslation,
                                    const D3DXVECTOR3& defaultScale, const D3DXMATRIX& defaultRotation) {
  // Scale and translation are each animated only when all three of their curves exist; otherwise
  // the whole default vector is used. The values passed to GetValue are 1 for scale and 0 for
  // translation.
  if (curves[kSX] < 0 || curves[kSY] < 0 || curves[kSZ] < 0)
    *scale = defaultScale;
  else
    *scale = D3DXVECTOR3(OrviAnimation::GetValue(curves[kSX], time, interpolation, 1.0f),
                         OrviAnimation::GetValue(curves[kSY], time, interpolation, 1.0f),
                         OrviAnimation::GetValue(curves[kSZ], time, interpolation, 1.0f));
  // Without rotation keys, the default rotation matrix is converted to a quaternion.
  if (!Rotation(rotation, time, interpolation)) D3DXQuaternionRotationMatrix(rotation, &defaultRotation);
  if (curves[kTX] < 0 || curves[kTY] < 0 || curves[kTZ] < 0)
    *translation = defaultTranslation;
  else
    *translation = D3DXVECTOR3(OrviAnimation::GetValue(curves[kTX], time, interpolation, 0.0f),
                               OrviAnimation::GetValue(curves[kTY], time, interpolation, 0.0f),
                               OrviAnimation::GetValue(curves[kTZ], time, interpolation, 0.0f));
}

// When there are no rotation keys, the default rotation matrix is used as it is, with no
// quaternion round trip.
void CAnimationTrack::Evaluate(D3DXMATRIX* out, float time, std::uint32_t interpolation,
                               const D3DXVECTOR3& defaultTranslation, const D3DXVECTOR3& defaultScale,
                               const D3DXMATRIX& defaultRotation) {
  D3DXVECTOR3 t, s;
  D3DXQUATERNION q;
  D3DXMATRIX r = defaultRotation;
  EvaluateParts(&t, &s, &q, time, interpolation, defaultTranslation, defaultScale, defaultRotation);
  if (quaternions && keyCount) D3DXMatrixRotationQuaternion(&r, &q);
  *out = Compose(t, s, r);
}

// ---- CHitList -----------------------------------------------------------------

CHitList::CHitList(std::uint32_t capacity) : capacity_(capacity) {
  // 12 zero-initialised floats per entry, kept as four planes of capacity x 3: local points, world
  // points, local normals, world normals.
  if (capacity_) data_ = new float[static_cast<std::size_t>(capacity_) * 12]();
}

CHitList::~CHitList() { delete[] data_; }

// Entry k of plane p starts at (p * capacity + k) * 3. Adding fails once count_ reaches capacity,
// and each input must hold three floats.
bool CHitList::Add(const float local[3], const float world[3], const float localNormal[3], const float worldNormal[3]) {
  if (count_ >= capacity_) return false;
  const float* parts[4] = {local, world, localNormal, worldNormal};
  for (int p = 0; p < 4; ++p)
    std::memcpy(data_ + (static_cast<std::size_t>(p) * capacity_ + count_) * 3, parts[p], 12);
  ++count_;
  return true;
}

// Null output pointers are skipped, so a caller can fetch any subset of the four vectors.
bool CHitList::Get(std::uint32_t index, float* local, float* world, float* localNormal, float* worldNormal) const {
  if (index >= count_) return false;
  float* outs[4] = {local, world, localNormal, worldNormal};
  for (int p = 0; p < 4; ++p)
    if (outs[p]) std::memcpy(outs[p], data_ + (static_cast<std::size_t>(p) * capacity_ + index) * 3, 12);
  return true;
}

}  // namespace LibModel
