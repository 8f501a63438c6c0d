// Light handles, the camera projection and the (empty) model tables.
#include "tarvo/graphics/lights_camera.h"

#include <cmath>
#include <cstring>

#include "platform/cp932.h"
#include "tarvo/core/engine.h"
#include "tarvo/core/log.h"
#include "tarvo/core/memory.h"
#include "tarvo/graphics/device_state_cache.h"
#include "tarvo/graphics/draw_settings.h"
#include "tarvo/graphics/draw_target.h"
#include "tarvo/graphics/graphics_device.h"
#include "tarvo/graphics/graphics_hooks.h"

// Light state shared by every function below. Its handle table is set up on first use through
// Lights(), so no start call is needed before creating or freeing lights.
LightState g_lights;
ProjectionState g_projection;
ModelSystemState g_models;

namespace {

// Sets up the light table on its first call and returns the same table afterwards. lastDeviceIndex
// and defaultLight start at -1, so the first ApplyLightsToDevice has no old device slots to switch
// off and no default light exists until ResetLightsAndCamera makes one.
HandleTable* Lights() {
  LightState& l = g_lights;
  if (l.tableReady == 0) {
    InitHandleTable(&l.table, HANDLE_LIGHT, l.slots, kLightTableSize, HANDLE_SLOT_HIGH_WATER, 0);
    l.table.nextCheckId = 1;  // a light's check id is the counter (from 0) plus one
    l.tableReady = 1;
    l.lastDeviceIndex = -1;
    l.defaultLight = -1;
  }
  return &l.table;
}

// Clears the whole structure and then sets white diffuse and specular, a 0.33 ambient and the
// range, falloff, attenuation and cone values. The light type and direction stay zero here, so
// CreateDirectionalLight sets both afterwards.
void DefaultLight(D3DLIGHT9* d) {
  std::memset(d, 0, sizeof *d);
  d->Diffuse = D3DCOLORVALUE{1.0f, 1.0f, 1.0f, 1.0f};
  d->Specular = D3DCOLORVALUE{1.0f, 1.0f, 1.0f, 1.0f};
  d->Ambient = D3DCOLORVALUE{0.33f, 0.33f, 0.33f, 0.33f};
  d->Range = 2000.0f;
  d->Falloff = 1.0f;
  d->Attenuation0 = 0.1f;
  d->Theta = 2.0f;
  d->Phi = 2.0f;
}

bool DevicePath() { return g_graphics.hardware != 0 && g_graphics.device != nullptr; }

}  // namespace

LightRecord* FindLightRecord(ObjectHandle handle) {
  return reinterpret_cast<LightRecord*>(FindHandleRecord(Lights(), handle));
}

// Returns -1 when no slot is free and ends the program if allocation fails. The new light is
// enabled and marked changed, and lightsChanged is set, so the next ApplyLightsToDevice sends it.
ObjectHandle CreateLightHandle() {
  HandleTable* t = Lights();
  const int slot = ChooseHandleSlot(t);
  if (slot < 0) return -1;  // all 4096 slots in use
  auto* r = static_cast<LightRecord*>(TV_ALLOC_CLEARED(static_cast<int>(sizeof(LightRecord))));
  if (r == nullptr) ExitOnFatalError(SJIS("ライト用のメモリの確保に失敗しました"));
  DefaultLight(&r->light);
  r->deviceIndex = -1;
  const ObjectHandle handle = AttachHandleRecord(t, slot, &r->header);
  r->enabled = 1;
  r->changed = 1;
  g_lights.lightsChanged = 1;
  return handle;
}

// Stores the unit vector. For example, (1, -1, 1) has length sqrt(3) ≈ 1.732 and is stored as
// about (0.577, -0.577, 0.577).
ObjectHandle CreateDirectionalLight(const Vector3* direction) {
  if (direction == nullptr) return -1;
  const float lengthSquared =
      direction->x * direction->x + direction->y * direction->y + direction->z * direction->z;
  const float length = std::sqrt(lengthSquared);
  // A zero (or unusable) direction gives no light rather than a NaN one.
  if (!(length > 0.0f) || !std::isfinite(length)) return -1;
  const ObjectHandle handle = CreateLightHandle();
  LightRecord* r = FindLightRecord(handle);
  if (r == nullptr) return -1;
  r->light.Type = D3DLIGHT_DIRECTIONAL;
  r->light.Direction = D3DVECTOR{direction->x / length, direction->y / length, direction->z / length};
  return handle;
}

// Returns -1 for a handle with no live record. Setting lightsChanged makes the next
// ApplyLightsToDevice pack the remaining lights again: lights after the freed one move down one
// device index and are sent again, and the highest index left over is switched off.
int FreeLightHandle(ObjectHandle handle) {
  LightRecord* r = FindLightRecord(handle);
  if (r == nullptr) return -1;
  if (r->deviceIndex != -1) g_lights.lightsChanged = 1;
  DetachHandleSlot(Lights(), HandleIndex(handle));
  FreeMemory(r);
  if (handle == g_lights.defaultLight) g_lights.defaultLight = -1;
  g_lights.lightsChanged = 1;
  return 0;
}

// Only slots below highWater can hold a light. Freeing a light during the loop detaches only that
// slot, so the walk carries on over the remaining slots.
int DeleteAllLightsButDefault() {
  HandleTable* t = Lights();
  for (int i = 0; i < t->highWater; ++i) {
    HandleRecord* h = t->slots[i];
    if (h != nullptr && h->handle != g_lights.defaultLight) FreeLightHandle(h->handle);
  }
  return 0;
}

// The lighting render state is set on every call, even when nothing has changed. Enabled lights
// are packed into device indexes from 0 in the order directional, spot, point. For example, with
// lights at indexes 0, 1 and 2 and the middle one freed, the last light gets index 1, is sent
// again, and index 2 is switched off.
int ApplyLightsToDevice() {
  LightState& l = g_lights;
  HandleTable* t = Lights();
  SetDeviceLighting(l.lightingOff == 0 ? 1 : 0);
  if (l.lightsChanged == 0 && l.force == 0) return 0;
  const int lastBefore = l.lastDeviceIndex;
  int next = 0;
  int last = -1;
  static constexpr D3DLIGHTTYPE kOrder[] = {D3DLIGHT_DIRECTIONAL, D3DLIGHT_SPOT, D3DLIGHT_POINT};
  for (D3DLIGHTTYPE type : kOrder) {
    for (int i = 0; i < t->highWater; ++i) {
      auto* r = reinterpret_cast<LightRecord*>(t->slots[i]);
      if (r == nullptr || r->enabled == 0 || r->light.Type != type) continue;
      if (next >= kMaxDeviceLights) {
        // The state cache holds 256 device lights; the rest stay unlit.
        if (l.overflowLogged == 0) {
          WriteLogFormat(SJIS("有効なライトが多すぎます。%d 個を超えるライトは無視されます"),
                         kMaxDeviceLights);
          l.overflowLogged = 1;
        }
        r->deviceIndex = -1;
        continue;
      }
      // A light is sent only when its index has moved, it has changed, or a full resend was asked
      // for. Without a device, the index is still assigned and changed is still cleared, so only
      // force makes the light go out later.
      if (r->deviceIndex != next || r->changed != 0 || l.force != 0) {
        r->deviceIndex = next;
        r->changed = 0;
        if (g_graphics.device != nullptr) {
          SetDeviceLight(next, &r->light);
          EnableDeviceLight(next, 1);
        }
      }
      last = next;
      ++next;
    }
  }
  // Switches off device slots used by the last pass but not by this one. For example, if the last
  // index before was 4 and is now 2, slots 3 and 4 are disabled.
  for (int i = last + 1; i <= lastBefore && i < kMaxDeviceLights; ++i) {
    if (g_graphics.device != nullptr) EnableDeviceLight(i, 0);
  }
  l.lastDeviceIndex = last;
  l.nextDeviceIndex = next;
  l.lightsChanged = 0;
  l.force = 0;
  return 0;
}

// Setting combinedUpToDate to 0 makes the next UpdateCombinedMatrices recompute. The old default
// light is freed before the new one is made, so repeated resets do not pile up default lights.
int ResetLightsAndCamera() {
  g_projection.mode = kProjectionPerspective;
  g_projection.orthoSize = 1.0f;
  g_projection.combinedUpToDate = 0;
  if (g_lights.defaultLight != -1) FreeLightHandle(g_lights.defaultLight);
  const Vector3 down{1.0f, -1.0f, 1.0f};
  g_lights.defaultLight = CreateDirectionalLight(&down);
  // The default light shines in (0.8, 0.8, 0.8); its ambient keeps the
  // light default.
  if (LightRecord* r = FindLightRecord(g_lights.defaultLight)) {
    r->light.Diffuse = r->light.Specular = D3DCOLORVALUE{0.8f, 0.8f, 0.8f, 1.0f};
    r->changed = 1;
  }
  g_lights.lightsChanged = 1;
  return 0;
}

// In custom mode the matrix stored by SetCustomProjection is passed on unchanged. In the other
// modes the matrix is rebuilt with aspect = height / width × cameraScale; for example, 640×480
// with scale 1 gives 0.75. With a zero width, cameraScale alone is used.
void RebuildProjectionMatrix() {
  DrawSettings& s = g_drawSettings;
  const ProjectionState& p = g_projection;
  if (p.mode != kProjectionCustom) {
    int width = 0, height = 0;
    GetDrawTargetSize(&width, &height);
    const float aspect = width > 0 ? static_cast<float>(static_cast<double>(height) / width) * s.cameraScale
                                   : s.cameraScale;
    if (p.mode == kProjectionPerspective) {
      MakePerspectiveMatrix(&s.cameraMatrix, s.cameraFov, s.cameraNear, s.cameraFar, aspect);
    } else {
      MakeOrthoMatrix(&s.cameraMatrix, p.orthoSize, s.cameraNear, s.cameraFar, aspect);
    }
  }
  const Mat4 projection = s.cameraMatrix;
  SetProjectionMatrix(&projection);
}

// Near and far leave the mode unchanged, so in custom mode they have no effect on the matrix sent
// to the device.
int SetCameraNearFar(float zNear, float zFar) {
  g_drawSettings.cameraNear = zNear;
  g_drawSettings.cameraFar = zFar;
  RebuildProjectionMatrix();
  return 0;
}

int SetCameraPerspective(float fov) {
  g_projection.mode = kProjectionPerspective;
  g_drawSettings.cameraFov = fov;
  RebuildProjectionMatrix();
  return 0;
}

// A null matrix returns -1 before the mode is touched.
int SetCustomProjection(const Mat4* matrix) {
  if (matrix == nullptr) return -1;
  g_projection.mode = kProjectionCustom;
  g_drawSettings.cameraMatrix = *matrix;
  RebuildProjectionMatrix();
  return 0;
}

// The result is cached until combinedUpToDate is cleared. The product is taken in the order world,
// view, projection, screen centre.
void UpdateCombinedMatrices() {
  ProjectionState& p = g_projection;
  if (p.combinedUpToDate != 0) return;
  const DrawSettings& s = g_drawSettings;
  Mat4 worldView, withProjection;
  MakeProductMatrix(&worldView, &s.world, &s.view);
  MakeProductMatrix(&withProjection, &worldView, &s.projection);
  MakeProductMatrix(&p.combined, &withProjection, &s.screenCenter);
  Mat4 rotation = s.view;
  // Zeroes the translation row and the fourth column, leaving only the 3×3 rotation of the view
  // before it is transposed.
  for (int i = 0; i < 3; ++i) rotation.m[i][3] = rotation.m[3][i] = 0.0f;
  rotation.m[3][3] = 1.0f;
  MakeTransposedMatrix(&p.viewRotationTransposed, &rotation);
  p.combinedUpToDate = 1;
}

// Does nothing off the hardware device path or when already started.
int StartModelSystem() {
  ModelSystemState& m = g_models;
  if (m.started != 0 || !DevicePath()) return 0;
  m.models = nullptr;
  m.modelCount = 0;
  m.bases = nullptr;
  m.baseCount = 0;
  m.started = 1;
  return 0;
}

// Resets the whole structure, including started, so StartModelSystem can run again.
int EndModelSystem() {
  ModelSystemState& m = g_models;
  if (m.started == 0) return 0;
  // No operation of this engine loads a model: both tables are empty.
  if (m.models != nullptr) FreeMemory(m.models);
  if (m.bases != nullptr) FreeMemory(m.bases);
  m = ModelSystemState{};
  return 0;
}

int RestoreModelTextures() { return 0; }
int RebuildModelBaseBuffers() { return 0; }
int ReleaseModelDeviceResources() { return 0; }

// The device layer's calls.
int ReleaseModelDeviceObjects() { return ReleaseModelDeviceResources(); }
int ReloadModelTextures() { return RestoreModelTextures(); }
// force makes the next ApplyLightsToDevice send every enabled light to the restarted device,
// whatever its changed flag says.
int RestoreModelDeviceState() {
  RebuildModelBaseBuffers();
  g_lights.force = 1;
  return 0;
}
// Leaves no default light until the next ResetLightsAndCamera.
int DeleteAllLights() {
  DeleteAllLightsButDefault();
  if (g_lights.defaultLight != -1) FreeLightHandle(g_lights.defaultLight);
  g_lights.defaultLight = -1;
  return 0;
}
