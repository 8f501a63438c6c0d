// The device state cache: every Direct3D state the engine changes goes
// through a setter that remembers the last value sent and calls the device
// only on a change (or while the force flag is on, at start-up and after a
// device restart). Each real change first draws the pending vertex batch.
#pragma once

#include <cstdint>

#include "platform/d3d9.h"
#include "tarvo/core/geometry.h"

struct DeviceStateCache {
  int force;  // 1: send every value regardless of the cache
  int filterMode = 3;  // 0 point, 1 bilinear, 2 anisotropic, 3 not yet set
  int maxAnisotropy;
  DWORD samplerMaxAnisotropy[8];
  DWORD magFilter[8], minFilter[8], mipFilter[8];
  DWORD addressU[8], addressV[8], addressW[8];
  int stagesInUse;  // kept by the vertex batch
  int textureTransformFlag[8];
  Mat4 textureMatrix[8];
  DWORD texCoordIndex[8];
  // Render states, as the callers pass them.
  int zEnable, zWrite, zFunc, depthBias, cullMode, shadeMode, fillMode;
  int fogEnable, fogVertexMode;
  DWORD fogColor;
  float fogStart, fogEnd, fogDensity;
  int lighting, specularEnable;
  int diffuseFromVertexColor, specularFromVertexColor;  // 255 = unknown, next set is sent
  float ambient[4];
  D3DMATERIAL9 material;
  D3DLIGHT9 lights[256];
  int lightEnabled[256];
  int lightInUse[256];
  D3DVIEWPORT9 viewport;
  RECT scissor;
  // Stage inputs of the batch's stage set-up.
  int blendMode, alphaKind, transKind;
  int blendGraphWordA, blendGraphWordB;  // blend-graph kind and parameter
  IDirect3DBaseTexture9* texture;
  IDirect3DBaseTexture9* blendTexture;
  int blendParam1, blendParam2;
  int stageSetupNeeded, textureChanged;
  // Shader and stream state, cleared when the device is made.
  void* vertexShader;
  void* vertexDeclaration;
  void* pixelShader;
  DWORD fvf;
  std::intptr_t streamWord1, streamWord2;
  IDirect3DSurface9* renderTarget;  // the render target in use
};

// 0 success; -1 without a device (filter, anisotropy, stage-input, depth,
// viewport and scissor setters) or when the device refuses; the others
// return 0 without a device.
int SetDeviceFilterMode(int mode);
int SetDeviceMaxAnisotropy(int n);
int SetStageBlendInputs(int blendMode, int alphaKind, int transKind);
int SetStageBlendGraphInputs(int wordA, int wordB);
int SetStageTexture(IDirect3DBaseTexture9* texture);
int SetStageBlendTexture(int param2, IDirect3DBaseTexture9* texture, int param1);
int SetDeviceZEnable(int on);
int SetDeviceZWrite(int on);
int SetDeviceZFunc(int func);
int SetDeviceDepthBias(int bias);
int SetDeviceCullMode(int mode);  // 0 none, 1 CCW, 2 CW
int SetDeviceLighting(int on);
int SetDiffuseFromVertexColor(int on);
int SetSpecularFromVertexColor(int on);
int SetDeviceFogEnable(int on);
int SetDeviceFogMode(int mode);
int SetDeviceFogColor(std::uint32_t argb);
int SetDeviceFogStartEnd(float start, float end);
int SetDeviceFogDensity(float density);
int SetDeviceShadeMode(int mode);
int SetDeviceFillMode(int mode);
int SetDeviceSpecularEnable(int on);
int SetDeviceAmbient(std::uint32_t argb);
int SetDeviceMaterial(const D3DMATERIAL9* material);
int SetDeviceLight(int index, const D3DLIGHT9* light);
int EnableDeviceLight(int index, int on);
// sampler 0-7, or -1 for all eight; above 7 -1.
int SetTextureAddressMode(int mode, int sampler);
int SetTextureAddressU(int mode, int sampler);
int SetTextureAddressV(int mode, int sampler);
// SetTextureAddressU and then SetTextureAddressV to clamping for each of the
// first `stages` samplers in turn, with one look at the cache when all of
// them clamp already.
void SetTextureAddressClamp(int stages);
int SetTextureAddressW(int mode, int sampler);
// stage 0-7, or -1 for stages 0-3 at once; flag 1 on, else off.
int SetTextureTransform(int stage, int flag, const Mat4* matrix);
int ResetStageTexCoordIndex();
int SetDeviceFvf(DWORD fvf);
int SetDeviceWorldMatrix(const Mat4* matrix);
int SetDeviceViewMatrix(const Mat4* matrix);
int SetDeviceProjectionMatrix(const Mat4* matrix);
int SetDeviceViewport(const D3DVIEWPORT9* viewport);
int SetDeviceViewportRect(int x1, int y1, int x2, int y2);
int SetDeviceScissorRect(const RECT* rect);

// The fog constant (1 / (end - start) ... ) the shader path would read.
void ComputeFogConstant(float out[4]);

// Start-up states on the Direct3D path, and their re-sending after a
// device restart (force flag on meanwhile).
int SetupInitialDeviceStates();
int RestoreDeviceStates();
