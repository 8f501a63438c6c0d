// The device state cache: setters that send only changes, the initial
// states of the Direct3D path and their re-sending after a device restart.
#include <cstring>

#include "tarvo/core/log.h"
#include "tarvo/graphics/graphics_device.h"
#include "tarvo/graphics/graphics_hooks.h"
#include "tarvo/graphics/shader_pack.h"
#include "platform/cp932.h"

namespace {

// The cache lives in the shared graphics state, so every setter here and the restore path work on
// one record.
DeviceStateCache& C() { return g_graphics.cache; }
IDirect3DDevice9* Dev() { return g_graphics.device; }

// Sends a render state when it differs from the cached value (or forced).
int SendRenderState(int* cached, int value, D3DRENDERSTATETYPE state, DWORD deviceValue) {
  if (!Dev()) return 0;
  if (*cached == value && !C().force) return 0;
  FlushVertexBatch();
  if (FAILED(Dev()->SetRenderState(state, deviceValue))) return -1;
  *cached = value;
  return 0;
}

// Same rule as SendRenderState for one sampler state, but without a device check: each caller in
// this file tests the device first.
int SendSampler(DWORD* cached, int sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
  if (*cached == value && !C().force) return 0;
  FlushVertexBatch();
  if (FAILED(Dev()->SetSamplerState(sampler, type, value))) return -1;
  *cached = value;
  return 0;
}

// Fog start, end and density render states take the float's bit pattern in a DWORD; memcpy copies
// the bits without a numeric conversion, so 1.0f goes in as its bit pattern rather than as the
// integer 1.
DWORD FloatBits(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}

// axisMask bit 1 is U, 2 is V and 4 is W. Sampler -1 walks 7 down to 0; the first refused send
// returns -1 and leaves the samplers not yet reached unchanged.
int SetAddress(int mode, int sampler, int axisMask) {
  if (!Dev()) return 0;
  if (sampler > 7 || sampler < -1) return -1;
  int first = sampler == -1 ? 7 : sampler;
  int last = sampler == -1 ? 0 : sampler;
  for (int s = first; s >= last; --s) {
    if (axisMask & 1 && SendSampler(&C().addressU[s], s, D3DSAMP_ADDRESSU, mode) != 0) return -1;
    if (axisMask & 2 && SendSampler(&C().addressV[s], s, D3DSAMP_ADDRESSV, mode) != 0) return -1;
    if (axisMask & 4 && SendSampler(&C().addressW[s], s, D3DSAMP_ADDRESSW, mode) != 0) return -1;
  }
  return 0;
}

}  // namespace

// Mode 0 is point filtering without mips, 1 bilinear without mips, and 2 anisotropic minification
// with linear mips. Only the first stagesInUse samplers (at least 1, at most 8) are sent; the rest
// keep their filters. filterMode is cached only after all of them succeed, so after a failure the
// next call with the same mode tries again.
int SetDeviceFilterMode(int mode) {
  if (!Dev()) return -1;
  if (mode < 0 || mode > 2) return -1;
  static const DWORD kMag[3] = {D3DTEXF_POINT, D3DTEXF_LINEAR, D3DTEXF_LINEAR};
  static const DWORD kMin[3] = {D3DTEXF_POINT, D3DTEXF_LINEAR, D3DTEXF_ANISOTROPIC};
  static const DWORD kMip[3] = {D3DTEXF_NONE, D3DTEXF_NONE, D3DTEXF_LINEAR};
  if (C().filterMode == mode && !C().force) return 0;
  int stages = C().stagesInUse < 1 ? 1 : C().stagesInUse;
  if (stages > 8) stages = 8;
  for (int s = 0; s < stages; ++s) {
    if (SendSampler(&C().magFilter[s], s, D3DSAMP_MAGFILTER, kMag[mode]) != 0) return -1;
    if (SendSampler(&C().minFilter[s], s, D3DSAMP_MINFILTER, kMin[mode]) != 0) return -1;
    if (SendSampler(&C().mipFilter[s], s, D3DSAMP_MIPFILTER, kMip[mode]) != 0) return -1;
  }
  C().filterMode = mode;
  return 0;
}

// Zero or negative counts become 1. As with the filter mode, the per-sampler values go only to the
// samplers in use, while the single maxAnisotropy decides whether anything is sent.
int SetDeviceMaxAnisotropy(int n) {
  if (!Dev()) return -1;
  if (n <= 0) n = 1;
  if (C().maxAnisotropy == n && !C().force) return 0;
  int stages = C().stagesInUse < 1 ? 1 : C().stagesInUse;
  if (stages > 8) stages = 8;
  for (int s = 0; s < stages; ++s)
    if (SendSampler(&C().samplerMaxAnisotropy[s], s, D3DSAMP_MAXANISOTROPY, n) != 0) return -1;
  C().maxAnisotropy = n;
  return 0;
}

// Makes no device call: it only records the inputs and raises stageSetupNeeded, leaving the device
// work to whatever acts on that flag.
int SetStageBlendInputs(int blendMode, int alphaKind, int transKind) {
  if (!Dev()) return -1;
  auto& c = C();
  if (c.blendMode == blendMode && c.alphaKind == alphaKind && c.transKind == transKind && !c.force)
    return 0;
  c.blendMode = blendMode;
  c.alphaKind = alphaKind;
  c.transKind = transKind;
  c.stageSetupNeeded = 1;
  return 0;
}

int SetStageBlendGraphInputs(int wordA, int wordB) {
  if (!Dev()) return -1;
  auto& c = C();
  if (c.blendGraphWordA == wordA && c.blendGraphWordB == wordB && !c.force) return 0;
  c.blendGraphWordA = wordA;
  c.blendGraphWordB = wordB;
  c.stageSetupNeeded = 1;
  return 0;
}

// Only a change between no texture and some texture needs a new stage set-up; replacing one
// texture with another just raises textureChanged.
int SetStageTexture(IDirect3DBaseTexture9* texture) {
  if (!Dev()) return -1;
  auto& c = C();
  if (c.texture == texture && !c.force) return 0;
  if ((c.texture == nullptr) != (texture == nullptr)) c.stageSetupNeeded = 1;
  c.texture = texture;
  c.textureChanged = 1;
  return 0;
}

// Parameters of -1 keep the cached ones; note that param2 comes first. With a null texture the
// parameters do not count, so setting null again with different parameters returns early and does
// not store them either.
int SetStageBlendTexture(int param2, IDirect3DBaseTexture9* texture, int param1) {
  if (!Dev()) return -1;
  auto& c = C();
  int p1 = param1 == -1 ? c.blendParam1 : param1;
  int p2 = param2 == -1 ? c.blendParam2 : param2;
  bool same = c.blendTexture == texture && (texture == nullptr || (p1 == c.blendParam1 && p2 == c.blendParam2));
  if (same && !c.force) return 0;
  c.blendTexture = texture;
  c.blendParam1 = p1;
  c.blendParam2 = p2;
  c.stageSetupNeeded = 1;
  return 0;
}

int SetDeviceZEnable(int on) {
  if (!Dev()) return -1;
  // Only 1 turns depth testing on; any other value is cached as given but sent as FALSE, so 2
  // caches 2 and sends FALSE.
  return SendRenderState(&C().zEnable, on, D3DRS_ZENABLE, on == 1 ? TRUE : FALSE);
}
int SetDeviceZWrite(int on) {
  if (!Dev()) return -1;
  return SendRenderState(&C().zWrite, on, D3DRS_ZWRITEENABLE, on);
}
int SetDeviceZFunc(int func) {
  if (!Dev()) return -1;
  return SendRenderState(&C().zFunc, func, D3DRS_ZFUNC, func);
}
int SetDeviceDepthBias(int bias) {
  if (!Dev()) return -1;
  return SendRenderState(&C().depthBias, bias, D3DRS_DEPTHBIAS, static_cast<DWORD>(bias));
}
int SetDeviceCullMode(int mode) {
  static const DWORD kCull[3] = {D3DCULL_NONE, D3DCULL_CCW, D3DCULL_CW};
  // An out-of-range mode is sent as D3DCULL_NONE but cached as passed, so repeating it sends
  // nothing.
  DWORD value = mode >= 0 && mode <= 2 ? kCull[mode] : D3DCULL_NONE;
  return SendRenderState(&C().cullMode, mode, D3DRS_CULLMODE, value);
}
int SetDeviceLighting(int on) { return SendRenderState(&C().lighting, on, D3DRS_LIGHTING, on); }
int SetDiffuseFromVertexColor(int on) {
  // Any nonzero value takes the diffuse colour from the first vertex colour, and zero takes it
  // from the material. The header's 255 for an unknown state differs from both 0 and 1, so the
  // next set of either is sent.
  return SendRenderState(&C().diffuseFromVertexColor, on, D3DRS_DIFFUSEMATERIALSOURCE,
                         on ? D3DMCS_COLOR1 : D3DMCS_MATERIAL);
}
int SetSpecularFromVertexColor(int on) {
  return SendRenderState(&C().specularFromVertexColor, on, D3DRS_SPECULARMATERIALSOURCE,
                         on ? D3DMCS_COLOR2 : D3DMCS_MATERIAL);
}
int SetDeviceFogEnable(int on) { return SendRenderState(&C().fogEnable, on, D3DRS_FOGENABLE, on); }
int SetDeviceFogMode(int mode) {
  // The fog mode is mirrored under the same change test that SendRenderState applies, before the
  // device call.
  if (Dev() && (C().fogVertexMode != mode || C().force)) MirrorFogMode(mode);
  return SendRenderState(&C().fogVertexMode, mode, D3DRS_FOGVERTEXMODE, mode);
}
int SetDeviceFogColor(std::uint32_t argb) {
  if (!Dev()) return 0;
  if (C().fogColor == argb && !C().force) return 0;
  FlushVertexBatch();
  if (FAILED(Dev()->SetRenderState(D3DRS_FOGCOLOR, argb))) return -1;
  C().fogColor = argb;
  return 0;
}

// Start and end are tested and sent separately, so changing only the end draws the batch once. The
// fog constant mirror is refreshed even when neither value changed.
int SetDeviceFogStartEnd(float start, float end) {
  if (!Dev()) return 0;
  auto& c = C();
  if (c.fogStart != start || c.force) {
    FlushVertexBatch();
    if (FAILED(Dev()->SetRenderState(D3DRS_FOGSTART, FloatBits(start)))) return -1;
    c.fogStart = start;
  }
  if (c.fogEnd != end || c.force) {
    FlushVertexBatch();
    if (FAILED(Dev()->SetRenderState(D3DRS_FOGEND, FloatBits(end)))) return -1;
    c.fogEnd = end;
  }
  MirrorFogConstant();
  return 0;
}

int SetDeviceFogDensity(float density) {
  if (!Dev()) return 0;
  if (C().fogDensity == density && !C().force) return 0;
  FlushVertexBatch();
  if (FAILED(Dev()->SetRenderState(D3DRS_FOGDENSITY, FloatBits(density)))) return -1;
  C().fogDensity = density;
  MirrorFogConstant();
  return 0;
}

void ComputeFogConstant(float out[4]) {
  const auto& c = C();
  float range = c.fogEnd - c.fogStart;
  out[0] = range != 0.0f ? c.fogEnd / range : 0.0f;
  out[1] = range != 0.0f ? -1.0f / range : 0.0f;
  out[2] = c.fogDensity;
  out[3] = 2.7182817f;
}

int SetDeviceShadeMode(int mode) { return SendRenderState(&C().shadeMode, mode, D3DRS_SHADEMODE, mode); }
int SetDeviceFillMode(int mode) { return SendRenderState(&C().fillMode, mode, D3DRS_FILLMODE, mode); }
int SetDeviceSpecularEnable(int on) {
  return SendRenderState(&C().specularEnable, on, D3DRS_SPECULARENABLE, on);
}

int SetDeviceAmbient(std::uint32_t argb) {
  if (!Dev()) return 0;
  // The colour is kept as floats in red, green, blue, alpha order: 0x80FF4000 becomes {1.0,
  // 64/255, 0, 128/255}. The cache test compares these floats, and the light shader constants are
  // refreshed after a change.
  float a[4] = {((argb >> 16) & 255) / 255.0f, ((argb >> 8) & 255) / 255.0f, (argb & 255) / 255.0f,
                ((argb >> 24) & 255) / 255.0f};
  if (std::memcmp(a, C().ambient, sizeof a) == 0 && !C().force) return 0;
  FlushVertexBatch();
  if (FAILED(Dev()->SetRenderState(D3DRS_AMBIENT, argb))) return -1;
  std::memcpy(C().ambient, a, sizeof a);
  UpdateLightShaderConstants();
  return 0;
}

int SetDeviceMaterial(const D3DMATERIAL9* material) {
  if (!Dev() || !material) return 0;
  // The byte comparison covers the whole structure. The cache and mirror are updated before
  // SetMaterial is called.
  if (std::memcmp(material, &C().material, sizeof *material) == 0 && !C().force) return 0;
  FlushVertexBatch();
  C().material = *material;
  MirrorMaterial(material);
  UpdateLightShaderConstants();
  Dev()->SetMaterial(material);
  return 0;
}

int SetDeviceLight(int index, const D3DLIGHT9* light) {
  // Indices outside 0-255 are ignored and report 0.
  if (!Dev() || !light || index < 0 || index >= 256) return 0;
  if (std::memcmp(light, &C().lights[index], sizeof *light) == 0 && !C().force) return 0;
  FlushVertexBatch();
  C().lights[index] = *light;
  // lightInUse marks the slot so RestoreDeviceStates sends it again after a restart.
  C().lightInUse[index] = 1;
  MirrorLight(index, light);
  Dev()->SetLight(index, light);
  return 0;
}

// Enabling does not set lightInUse, so only lights once given to SetDeviceLight are restored.
int EnableDeviceLight(int index, int on) {
  if (!Dev() || index < 0 || index >= 256) return 0;
  if (C().lightEnabled[index] == on && !C().force) return 0;
  FlushVertexBatch();
  C().lightEnabled[index] = on;
  UpdateLightShaderConstants();
  Dev()->LightEnable(index, on);
  return 0;
}

int SetTextureAddressMode(int mode, int sampler) { return SetAddress(mode, sampler, 7); }
int SetTextureAddressU(int mode, int sampler) { return SetAddress(mode, sampler, 1); }
// stages is clamped to 0-8. The fast path returns when force is off and every sampler in range
// already clamps U and V (zero stages counts as all). Otherwise each sampler goes through
// SendSampler, which still skips unchanged values.
void SetTextureAddressClamp(int stages) {
  if (!Dev()) return;
  stages = stages < 0 ? 0 : (stages > 8 ? 8 : stages);
  bool all = !C().force;
  for (int s = 0; s < stages && all; ++s)
    all = C().addressU[s] == D3DTADDRESS_CLAMP && C().addressV[s] == D3DTADDRESS_CLAMP;
  if (all) return;
  for (int s = 0; s < stages; ++s) {
    SendSampler(&C().addressU[s], s, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    SendSampler(&C().addressV[s], s, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  }
}
int SetTextureAddressV(int mode, int sampler) { return SetAddress(mode, sampler, 2); }
int SetTextureAddressW(int mode, int sampler) { return SetAddress(mode, sampler, 4); }

// With stage -1, stages 0-3 are always sent whatever the cache says. For one stage, turning off a
// transform that is already off is skipped. The flags are set to D3DTTFF_COUNT3 only on a change
// from off (or with -1 or force), but a given matrix is sent each time and cached only when given.
int SetTextureTransform(int stage, int flag, const Mat4* matrix) {
  if (!Dev()) return 0;
  if (stage > 7 || stage < -1) return -1;
  int first = stage == -1 ? 0 : stage;
  int last = stage == -1 ? 3 : stage;
  for (int s = first; s <= last; ++s) {
    int& cached = C().textureTransformFlag[s];
    int on = flag == 1;
    if (stage != -1 && !cached && !on && !C().force) continue;
    FlushVertexBatch();
    if (on) {
      if (!cached || stage == -1 || C().force)
        Dev()->SetTextureStageState(s, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3);
      if (matrix) {
        Dev()->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + s),
                            reinterpret_cast<const D3DMATRIX*>(matrix));
        C().textureMatrix[s] = *matrix;
      }
    } else {
      Dev()->SetTextureStageState(s, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    }
    cached = on;
  }
  return 0;
}

// Binds each of the eight stages to the coordinate set of its own number, sending only the stages
// that differ.
int ResetStageTexCoordIndex() {
  if (!Dev()) return 0;
  for (int s = 0; s < 8; ++s) {
    if (C().texCoordIndex[s] == static_cast<DWORD>(s) && !C().force) continue;
    FlushVertexBatch();
    Dev()->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, s);
    C().texCoordIndex[s] = s;
  }
  return 0;
}

int SetDeviceFvf(DWORD fvf) {
  if (!Dev()) return 0;
  if (C().fvf == fvf && !C().force) return 0;
  FlushVertexBatch();
  if (FAILED(Dev()->SetFVF(fvf))) return -1;
  C().fvf = fvf;
  return 0;
}

// World, view and projection matrices are not cached: each call draws the batch and sends the
// matrix.
int SetDeviceWorldMatrix(const Mat4* matrix) {
  if (!Dev() || !matrix) return 0;
  FlushVertexBatch();
  Dev()->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(matrix));
  return 0;
}
int SetDeviceViewMatrix(const Mat4* matrix) {
  if (!Dev() || !matrix) return 0;
  FlushVertexBatch();
  Dev()->SetTransform(D3DTS_VIEW, reinterpret_cast<const D3DMATRIX*>(matrix));
  MirrorViewMatrix(matrix);
  return 0;
}
int SetDeviceProjectionMatrix(const Mat4* matrix) {
  if (!Dev() || !matrix) return 0;
  FlushVertexBatch();
  Dev()->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(matrix));
  MirrorProjectionMatrix(matrix);
  return 0;
}

// Only position and size are compared; MinZ and MaxZ do not count. The scene is ended before the
// viewport changes, and the cache keeps the old viewport when the device refuses.
int SetDeviceViewport(const D3DVIEWPORT9* viewport) {
  if (!Dev()) return -1;
  const auto& v = C().viewport;
  if (v.X == viewport->X && v.Y == viewport->Y && v.Width == viewport->Width &&
      v.Height == viewport->Height && !C().force)
    return 0;
  FlushVertexBatch();
  EndDeviceScene();
  HRESULT hr = Dev()->SetViewport(viewport);
  if (FAILED(hr)) {
    WriteLogFormat(SJIS("ビューポートのセットに失敗しました ErrorCode %x"), static_cast<unsigned>(hr));
    return -1;
  }
  C().viewport = *viewport;
  return 0;
}

// The right and bottom edges are exclusive: (10, 20, 110, 220) gives a 100 x 200 viewport at (10,
// 20), with depth range 0 to 1.
int SetDeviceViewportRect(int x1, int y1, int x2, int y2) {
  D3DVIEWPORT9 v{};
  v.X = x1;
  v.Y = y1;
  v.Width = x2 - x1;
  v.Height = y2 - y1;
  v.MinZ = 0.0f;
  v.MaxZ = 1.0f;
  return SetDeviceViewport(&v);
}

// Same pattern as the viewport: all four edges are compared, and the batch is drawn and the scene
// ended before the change.
int SetDeviceScissorRect(const RECT* rect) {
  if (!Dev()) return -1;
  const RECT& s = C().scissor;
  if (s.left == rect->left && s.top == rect->top && s.right == rect->right &&
      s.bottom == rect->bottom && !C().force)
    return 0;
  FlushVertexBatch();
  EndDeviceScene();
  if (FAILED(Dev()->SetScissorRect(rect))) return -1;
  C().scissor = *rect;
  return 0;
}

// States go straight to the device here, bypassing the setters, and the cache is then filled to
// match. filterMode is read for the raw filter values first and later set to 3, so the first
// SetDeviceFilterMode call with a valid mode always sends.
int SetupInitialDeviceStates() {
  IDirect3DDevice9* d = Dev();
  if (!d) return -1;
  auto& c = C();
  SetupVertexBatchBuffers();
  // Address modes from the draw settings (0 = clamp); the three filters of
  // each sampler start as raw 1/2/3 by the cached filter mode.
  int filter = c.filterMode >= 0 && c.filterMode <= 2 ? c.filterMode : 0;
  for (int s = 0; s < 8; ++s) {
    int mode = GetDrawSettingsAddressMode(s);
    if (mode == 0) mode = D3DTADDRESS_CLAMP;
    d->SetSamplerState(s, D3DSAMP_ADDRESSU, mode);
    d->SetSamplerState(s, D3DSAMP_ADDRESSV, mode);
    d->SetSamplerState(s, D3DSAMP_ADDRESSW, mode);
    // filter + 1 matches D3DTEXF_POINT (1), D3DTEXF_LINEAR (2) and D3DTEXF_ANISOTROPIC (3), and it
    // is applied to all three filters alike, mip filter included.
    d->SetSamplerState(s, D3DSAMP_MAGFILTER, filter + 1);
    d->SetSamplerState(s, D3DSAMP_MINFILTER, filter + 1);
    d->SetSamplerState(s, D3DSAMP_MIPFILTER, filter + 1);
    c.magFilter[s] = c.minFilter[s] = c.mipFilter[s] = filter + 1;
    c.addressU[s] = c.addressV[s] = c.addressW[s] = mode;
    c.samplerMaxAnisotropy[s] = 1;
  }
  d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  d->SetRenderState(D3DRS_LIGHTING, TRUE);
  d->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
  d->SetRenderState(D3DRS_DITHERENABLE, FALSE);
  d->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
  d->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
  d->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
  d->SetRenderState(D3DRS_FOGENABLE, FALSE);
  d->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_NONE);
  d->SetRenderState(D3DRS_FOGCOLOR, 0);
  d->SetRenderState(D3DRS_FOGSTART, FloatBits(0.0f));
  d->SetRenderState(D3DRS_FOGEND, FloatBits(1.0f));
  // The device's current material is read back rather than set, so the cache starts equal to
  // whatever the device holds.
  d->GetMaterial(&c.material);
  c.stagesInUse = 0;
  c.viewport = D3DVIEWPORT9{0, 0, static_cast<DWORD>(g_graphics.screenWidth),
                            static_cast<DWORD>(g_graphics.screenHeight), 0.0f, 1.0f};
  c.zEnable = 1;
  c.zWrite = 0;
  c.zFunc = D3DCMP_LESSEQUAL;
  c.depthBias = 0;
  c.fillMode = D3DFILL_SOLID;
  // 0 is the caller-side code for no culling, matching the D3DCULL_NONE sent above.
  c.cullMode = 0;
  c.shadeMode = D3DSHADE_FLAT;
  c.lighting = 1;
  c.fogEnable = 0;
  c.fogVertexMode = 0;
  c.fogColor = 0;
  c.fogStart = 0.0f;
  c.fogEnd = 1.0f;
  c.specularEnable = 1;
  c.filterMode = 3;
  c.maxAnisotropy = 1;
  c.blendMode = c.alphaKind = c.transKind = 0;
  c.blendGraphWordA = c.blendGraphWordB = 0;
  c.stageSetupNeeded = 1;
  c.texture = nullptr;
  c.renderTarget = g_graphics.backBuffer;
  g_graphics.sceneOpen = 0;
  ReapplyDeviceStates();
  BeginDeviceScene();
  PrimeVertexBatch();
  return 0;
}

// Every setter below runs with force on, so each one sends its cached value whether or not it
// changed; force is cleared only at the end. The texture is dropped so the next SetStageTexture
// call counts as a change.
int RestoreDeviceStates() {
  IDirect3DDevice9* d = Dev();
  if (!d) return -1;
  auto& c = C();
  d->SetRenderState(D3DRS_DITHERENABLE, FALSE);
  c.force = 1;
  c.texture = nullptr;
  SetStageBlendInputs(c.blendMode, c.alphaKind, c.transKind);
  SetStageBlendGraphInputs(c.blendGraphWordA, c.blendGraphWordB);
  c.stageSetupNeeded = 1;
  SetDeviceCullMode(c.cullMode);
  // 3 means no filter mode was ever set, so there are no sampler values to send.
  if (c.filterMode >= 0 && c.filterMode <= 2) SetDeviceFilterMode(c.filterMode);
  SetDeviceShadeMode(c.shadeMode);
  SetDeviceMaxAnisotropy(c.maxAnisotropy);
  SetDeviceCullMode(c.cullMode);
  for (int s = 0; s < 8; ++s) {
    SetTextureAddressU(c.addressU[s], s);
    SetTextureAddressV(c.addressV[s], s);
    SetTextureAddressW(c.addressW[s], s);
  }
  for (int s = 0; s < 8; ++s) {
    // Each setter is given a copy of the cached value, which it stores back into the same field.
    Mat4 m = c.textureMatrix[s];
    SetTextureTransform(s, c.textureTransformFlag[s], &m);
  }
  SetDeviceFogEnable(c.fogEnable);
  SetDeviceFogMode(c.fogVertexMode);
  SetDeviceFogColor(c.fogColor);
  SetDeviceFogStartEnd(c.fogStart, c.fogEnd);
  SetDeviceFogDensity(c.fogDensity);
  SetDeviceZEnable(c.zEnable);
  SetDeviceZWrite(c.zWrite);
  SetDeviceZFunc(c.zFunc);
  SetDeviceDepthBias(c.depthBias);
  SetDeviceFillMode(c.fillMode);
  RestoreDrawSettingsMatrices();
  D3DMATERIAL9 material = c.material;
  SetDeviceMaterial(&material);
  SetDeviceSpecularEnable(c.specularEnable);
  SetDiffuseFromVertexColor(c.diffuseFromVertexColor);
  SetSpecularFromVertexColor(c.specularFromVertexColor);
  // The ARGB is rebuilt from the cached floats by scaling each back to 0-255 and truncating.
  std::uint32_t argb = (static_cast<std::uint32_t>(c.ambient[3] * 255.0f) << 24) |
                       (static_cast<std::uint32_t>(c.ambient[0] * 255.0f) << 16) |
                       (static_cast<std::uint32_t>(c.ambient[1] * 255.0f) << 8) |
                       static_cast<std::uint32_t>(c.ambient[2] * 255.0f);
  SetDeviceAmbient(argb);
  SetDeviceLighting(c.lighting);
  // Only slots once given to SetDeviceLight are sent again, together with their enable state.
  for (int i = 0; i < 256; ++i) {
    if (!c.lightInUse[i]) continue;
    D3DLIGHT9 light = c.lights[i];
    SetDeviceLight(i, &light);
    EnableDeviceLight(i, c.lightEnabled[i]);
  }
  D3DVIEWPORT9 viewport = c.viewport;
  SetDeviceViewport(&viewport);
  RECT scissor = c.scissor;
  SetDeviceScissorRect(&scissor);
  RestoreDrawAreaViewport();
  ResetStageTexCoordIndex();
  SetupBlendStages();
  ReapplyDeviceStates();
  c.force = 0;
  return 0;
}
