// Camera and light tables: the current camera with its view volume, and
// the four lights turned into the effects' light block.
#include "orvi/graphics/camera_light.h"

#include <cstring>
#include <new>

#include "orvi/core/matrix.h"
#include "orvi/core/pending_services.h"
#include "orvi/core/vector3.h"
#include "orvi/graphics/orvi3d.h"

namespace {

// The record table plus a copy of the last applied camera: its matrices, position and the
// world-space view volume; applied tells IsBoxVisible whether the volume is meaningful.
struct CameraState {
  CameraRecord* records = nullptr;
  std::int32_t count = 0;
  D3DXMATRIX projection, view, viewProjection, inverse;
  float position[3] = {0, 0, 0};
  CollisionBox volume{};
  bool applied = false;
};

// A function-local static, built on first use and shared by every OrviCamera method.
CameraState& Camera() {
  static CameraState state;
  return state;
}

void ResetRecord(CameraRecord& r) {
  r.inUse = 0;
  r.refCount = 0;
  D3DXMatrixIdentity(&r.projection);
  D3DXMatrixIdentity(&r.view);
  D3DXMatrixIdentity(&r.viewProjection);
  r.position[0] = r.position[1] = r.position[2] = 0;
  r.posture.Reset();
}

struct LightState {
  D3DLIGHT9 lights[4]{};
  std::uint8_t use[4]{};
  float ambient[4]{};
};

LightState& Lights() {
  static LightState state;
  return state;
}

}  // namespace

// Allocates the 32 records only on the first call; a later call keeps the array and just resets
// every record and the current-camera copy. Returns false if the pending step refuses or the
// allocation fails.
bool OrviCamera::Initialize() {
  if (!orvi::pending::Step("OrviCamera::Initialize")) return false;
  CameraState& s = Camera();
  if (!s.records) {
    s.count = kDefaultCount;
    s.records = new (std::nothrow) CameraRecord[static_cast<std::size_t>(s.count)];
    if (!s.records) return false;
  }
  for (std::int32_t i = 0; i < s.count; ++i) ResetRecord(s.records[i]);
  D3DXMatrixIdentity(&s.projection);
  D3DXMatrixIdentity(&s.view);
  D3DXMatrixIdentity(&s.viewProjection);
  D3DXMatrixIdentity(&s.inverse);
  s.position[0] = s.position[1] = s.position[2] = 0;
  s.volume = CollisionBox{};
  s.applied = false;
  return true;
}

// Drops one reference from each record in use and resets those that reach zero, then frees the
// whole table anyway. Afterwards count is 0, so GetRecord returns null and GetPosition gives zeros
// for any non-negative index.
void OrviCamera::Finalize() {
  if (!orvi::pending::Step("OrviCamera::Finalize")) return;
  CameraState& s = Camera();
  for (std::int32_t i = 0; i < s.count; ++i)
    if (s.records[i].inUse && --s.records[i].refCount <= 0) ResetRecord(s.records[i]);
  delete[] s.records;
  s.records = nullptr;
  s.count = 0;
  s.applied = false;
}

// Copies the record into the current state, then unprojects the Direct3D clip box (x,y from -1 to
// 1, z from 0 to 1) through the inverse view-projection to get the world-space view volume.
void OrviCamera::Apply(std::int32_t index) {
  CameraState& s = Camera();
  if (index < 0 || index >= s.count || !s.records[index].inUse) return;
  const CameraRecord& r = s.records[index];
  std::memcpy(s.position, r.position, sizeof s.position);
  s.view = r.view;
  s.projection = r.projection;
  s.viewProjection = r.viewProjection;
  CMatrix vp(&s.viewProjection.m[0][0]), inverse;
  inverse.SetIdentity();
  inverse.SetInverse(vp);
  // 64 bytes is the whole 4×4 float matrix.
  std::memcpy(&s.inverse.m[0][0], inverse.Data(), 64);
  OrviCollision::BuildFrustum(&s.volume, CVector3(-1, -1, 0), CVector3(1, 1, 1), inverse);
  s.applied = true;
  // The device transforms are set only when a device exists; the stored state and view volume are
  // updated either way.
  if (IDirect3DDevice9* device = Orvi3D::GetDevice()) {
    device->SetTransform(D3DTS_VIEW, &s.view);
    device->SetTransform(D3DTS_PROJECTION, &s.projection);
  }
}

// Any pointer may be null to skip that matrix. Before any Apply, all four are identity, set by
// Initialize.
void OrviCamera::GetMatrices(D3DXMATRIX* projection, D3DXMATRIX* view, D3DXMATRIX* viewProjection,
                             D3DXMATRIX* inverse) {
  CameraState& s = Camera();
  if (projection) *projection = s.projection;
  if (view) *view = s.view;
  if (viewProjection) *viewProjection = s.viewProjection;
  if (inverse) *inverse = s.inverse;
}

// A non-negative index reads the record's posture position, not its position array, and does not
// check inUse.
void OrviCamera::GetPosition(std::int32_t index, float out[3]) {
  CameraState& s = Camera();
  if (index < 0) {
    std::memcpy(out, s.position, sizeof s.position);
  } else if (index < s.count) {
    const CVector3& p = s.records[index].posture.position;
    out[0] = p.x, out[1] = p.y, out[2] = p.z;
  } else {
    out[0] = out[1] = out[2] = 0;
  }
}

// Until the first Apply every box counts as visible, so culling is effectively off.
bool OrviCamera::IsBoxVisible(const CollisionBox& box) {
  CameraState& s = Camera();
  return !s.applied || OrviCollision::BoxBox(s.volume, box);
}

CameraRecord* OrviCamera::GetRecord(std::int32_t index) {
  CameraState& s = Camera();
  return index >= 0 && index < s.count ? &s.records[index] : nullptr;
}

std::int32_t OrviCamera::GetCount() { return Camera().count; }

const CollisionBox& OrviCamera::GetViewVolume() { return Camera().volume; }

// Every light starts unused, with white ambient, range 100 and all three attenuation factors 0.1;
// the global ambient colour is zero.
bool OrviLight::Initialize() {
  if (!orvi::pending::Step("OrviLight::Initialize")) return false;
  LightState& s = Lights();
  for (int i = 0; i < 4; ++i) {
    s.use[i] = 0;
    s.lights[i] = D3DLIGHT9{};
    s.lights[i].Ambient = {1.0f, 1.0f, 1.0f, 0.0f};
    s.lights[i].Range = 100.0f;
    s.lights[i].Attenuation0 = s.lights[i].Attenuation1 = s.lights[i].Attenuation2 = 0.1f;
  }
  s.ambient[0] = s.ambient[1] = s.ambient[2] = s.ambient[3] = 0;
  return true;
}

// Zeroes the block and fills only the slots whose use flag is set, so unused lights stay all zero.
// Positions and directions get w = 1, and only Attenuation1 is passed. Specular always comes from
// light 0, even when it is unused.
void OrviLight::FillShaderParameters(LightShaderBlock* out) {
  if (!out) return;
  LightState& s = Lights();
  std::memset(out, 0, sizeof *out);
  for (int i = 0; i < 4; ++i) {
    if (!s.use[i]) continue;
    const D3DLIGHT9& l = s.lights[i];
    out->use[i] = 1;
    out->directional[i] = l.Type == D3DLIGHT_DIRECTIONAL ? 1 : 0;
    out->attenuations[i] = l.Attenuation1;
    const float p[4] = {l.Position.x, l.Position.y, l.Position.z, 1.0f};
    const float d[4] = {l.Direction.x, l.Direction.y, l.Direction.z, 1.0f};
    const float c[4] = {l.Diffuse.r, l.Diffuse.g, l.Diffuse.b, l.Diffuse.a};
    std::memcpy(out->positions[i], p, 16);
    std::memcpy(out->directions[i], d, 16);
    std::memcpy(out->colors[i], c, 16);
  }
  const D3DCOLORVALUE& sp = s.lights[0].Specular;
  out->specular[0] = sp.r, out->specular[1] = sp.g, out->specular[2] = sp.b, out->specular[3] = sp.a;
  std::memcpy(out->ambient, s.ambient, 16);
}

// Returns a pointer into the static table, so writes through it change what FillShaderParameters
// emits next.
D3DLIGHT9* OrviLight::GetLight(std::int32_t index) { return index >= 0 && index < 4 ? &Lights().lights[index] : nullptr; }

std::uint8_t* OrviLight::GetUseFlag(std::int32_t index) {
  return index >= 0 && index < 4 ? &Lights().use[index] : nullptr;
}

float* OrviLight::GetAmbient() { return Lights().ambient; }
