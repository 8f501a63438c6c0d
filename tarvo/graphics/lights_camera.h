// The three-dimensional state of the graphics layer: light handles (kind 9)
// and their transfer to the device, the camera projection, and the model
// tables, which stay empty because this engine loads no model.
#pragma once

#include "platform/d3d9.h"
#include "tarvo/core/geometry.h"
#include "tarvo/core/handles.h"

inline constexpr int kLightTableSize = 4096;
// Device light slots the state cache keeps; enabled lights beyond them are
// not sent.
inline constexpr int kMaxDeviceLights = 256;

struct LightRecord {
  HandleRecord header;  // handle and check id
  D3DLIGHT9 light;
  int deviceIndex;  // -1: none
  int enabled;
  int changed;
};

struct LightState {
  HandleRecord* slots[kLightTableSize];
  HandleTable table;
  int tableReady;
  int lightsChanged;
  int force;  // send every light again (after a device restart)
  int nextDeviceIndex;
  int lastDeviceIndex;  // -1: none used yet
  ObjectHandle defaultLight;
  int lightingOff;  // no setter: lighting is on for lit draws
  int overflowLogged;
};

// Projection modes.
enum ProjectionMode : int { kProjectionPerspective = 0, kProjectionOrtho = 1, kProjectionCustom = 2 };

struct ProjectionState {
  int mode;
  float orthoSize;
  // The combined world x view x projection x viewport matrix and the
  // transposed rotation part of the view; nothing reads them yet.
  int combinedUpToDate;
  Mat4 combined;
  Mat4 viewRotationTransposed;
};

struct ModelSystemState {
  int started;
  void** models;
  int modelCount;
  void** bases;
  int baseCount;
  int builtinGraphs[3];
};

extern LightState g_lights;
extern ProjectionState g_projection;
extern ModelSystemState g_models;

ObjectHandle CreateLightHandle();
ObjectHandle CreateDirectionalLight(const Vector3* direction);
int FreeLightHandle(ObjectHandle handle);
int DeleteAllLightsButDefault();
int ApplyLightsToDevice();
// The record of a live light, or null.
LightRecord* FindLightRecord(ObjectHandle handle);
// The draw-settings reset: projection defaults and a new default light
// (1, -1, 1), replacing the one made by the last reset.
int ResetLightsAndCamera();

void RebuildProjectionMatrix();
int SetCameraNearFar(float zNear, float zFar);
int SetCameraPerspective(float fov);
int SetCustomProjection(const Mat4* matrix);
void UpdateCombinedMatrices();

int StartModelSystem();
int EndModelSystem();
int RestoreModelTextures();
int RebuildModelBaseBuffers();
int ReleaseModelDeviceResources();
