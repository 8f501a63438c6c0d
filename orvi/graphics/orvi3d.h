// Orvi3D: the engine's one Direct3D 9 device. It binds "d3d9.dll" by name,
// surveys adapter 0 (modes, usable formats, capabilities, all written to
// the log), creates the device with its fall-backs, opens and closes
// scenes, presents, and handles device loss by telling every kind to drop
// and rebuild its device objects. Every render, texture-stage and sampler
// state goes to the device through its cache.
#pragma once

#include <cstdint>

#include "platform/d3d9.h"

class CTexture;

// The device capabilities the engine reads (flags are 0 or 1).
struct CapsSummary {
  std::uint8_t pureDevice, hwTransformAndLight, hwRasterization;
  std::uint32_t deviceType;
  std::uint8_t minAnisotropic, magAnisotropic;
  std::uint8_t dither, depthBias, wBuffer;
  std::uint8_t autoGenMipmap;
  std::uint8_t zAlways, zEqual, zGreater, zGreaterEqual, zLess, zLessEqual, zNever, zNotEqual;
  std::uint8_t srcBlend[14];   // BLENDFACTOR ... ZERO in the log's order
  std::uint8_t destBlend[14];
  std::uint8_t cubeMap, mipMap, perspective;
  std::uint8_t pow2, squareOnly;
  std::uint8_t addressBorder, addressClamp, addressIndependentUV, addressMirror, addressMirrorOnce,
      addressWrap;
  std::uint32_t maxAnisotropy;
  std::uint32_t maxTextureWidth, maxTextureHeight, maxTextureRepeat, maxTextureAspectRatio;
  std::uint8_t stencil[9];  // KEEP ZERO REPLACE INCRSAT DECRSAT INVERT INCR DECR TWOSIDED
  float maxVertexW, guardBandLeft, guardBandTop, guardBandRight, guardBandBottom;
  float maxPointSize;
  std::uint32_t maxPrimitiveCount, maxVertexIndex;
  std::uint32_t maxTextureBlendStages, maxSimultaneousTextures, maxActiveLights;
  std::uint32_t maxVertexBlendMatrices, maxVertexBlendMatrixIndex;
  std::uint32_t vertexShaderVersion, pixelShaderVersion;
  std::uint32_t maxVertexShaderConst;
  std::uint32_t dynamicFlowControlDepth, staticFlowControlDepth;
};

// A full set of sampler and stage states with the engine's named settings.
struct RenderStateBlock {
  std::uint32_t samplerStates[4][14];
  std::uint32_t stageStates[4][33];
  std::uint32_t blendKind;
  std::uint8_t alphaTest;
  std::uint8_t bilinear;
  std::uint8_t depthTest;
  std::uint8_t depthWrite;
};

// 0 opaque, 1 alpha, 2 alpha-additive, 3 additive, 4 alpha-subtractive,
// 5 subtractive, 6 multiply, 7 invert.
using BlendKind = std::uint32_t;
// The wanted-format kinds of ChooseFormat (0-15).
using FormatKind = std::uint32_t;

struct DisplayModeRecord {
  std::uint32_t width, height, refreshRate, format;
};

// Everything Orvi3D keeps (one static record).
struct Orvi3DState {
  static constexpr int kListSize = 256;

  HMODULE module = nullptr;
  IDirect3D9* direct3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  IDirect3DSurface9* backBuffer = nullptr;

  // The survey.
  char adapterDescription[512] = {};
  char driverName[512] = {};
  char driverVersion[64] = {};
  D3DDISPLAYMODE desktopMode{};
  DisplayModeRecord modes[kListSize] = {};
  int modeCount = 0;
  DisplayModeRecord fullScreen16{};
  DisplayModeRecord fullScreen32{};
  D3DFORMAT textureFormats[kListSize] = {};
  int textureFormatCount = 0;
  D3DFORMAT renderTargetFormats[kListSize] = {};
  int renderTargetFormatCount = 0;
  D3DFORMAT depthFormats[kListSize] = {};
  int depthFormatCount = 0;
  CapsSummary caps{};

  D3DPRESENT_PARAMETERS windowedParams{};
  D3DPRESENT_PARAMETERS fullScreenParams{};
  int sceneDepth = 0;
  bool backBufferLocked = false;
  float fogStart = 0, fogEnd = 0;
  std::uint32_t fogColor = 0;

  // The caches; 0xFFFFFFFF: not known.
  D3DVIEWPORT9 viewport{};
  std::uint32_t renderStates[210];
  std::uint32_t stageStates[4][33];
  std::uint32_t samplerStates[4][14];
  RenderStateBlock defaultBlock{};
};

class Orvi3D {
 public:
  // Device layer.
  static bool Initialize();
  static void Finalize();
  static bool CreateDirect3D();
  static bool CreateDevice(HWND window, bool windowed);
  static D3DPRESENT_PARAMETERS BuildPresentParameters(HWND window, bool windowed);
  static void ResetDevice(bool force);
  // No reference taken; null before CreateDevice.
  static IDirect3DDevice9* GetDevice();
  static void UpdateVertexProcessing(std::uint16_t shaderMajor, std::uint16_t shaderMinor);
  static bool NeedsSoftwareVertexProcessing(std::uint16_t shaderMajor, std::uint16_t shaderMinor);
  static void GetFog(float* start, float* end, std::uint32_t* colour);
  static bool ClearTarget(std::uint32_t flags, std::uint32_t colour, float z, std::uint32_t stencil,
                          const D3DRECT* rect);
  static bool StartScene();
  static void FinishScene();
  static void Set2DPerspective(bool enable, float centerX, float centerY, float depth);
  static void Set2DScaling(bool enable, float centerX, float centerY, float scale);
  static void ShowFrame(HWND destinationOverride);
  // False when already locked (nothing written) or when the lock fails.
  static bool LockBackBuffer(void** bits, std::int32_t* pitch, D3DFORMAT* format, std::uint32_t* width,
                             std::uint32_t* height);
  static void UnlockBackBuffer();
  // Clips destination to the viewport, moving the source's edges by the
  // same proportion. False when nothing is left (or the destination is
  // empty to start with).
  static bool ClipBlitRect(RECT* destination, RECT* source);

  // State cache. Numbers outside the cache's arrays are ignored.
  static void SetRenderStateCached(std::uint32_t state, std::uint32_t value);
  static void SetTextureStageStateCached(std::uint32_t stage, std::uint32_t type, std::uint32_t value);
  static void SetSamplerStateCached(std::uint32_t stage, std::uint32_t type, std::uint32_t value);
  static void SetBlendMode(BlendKind kind);
  static void SetBilinearFilter(bool on);
  static void SetAlphaTest(bool on);
  static void SetTextureStage(std::uint32_t stage, CTexture* texture);
  static D3DFORMAT ChooseFormat(FormatKind kind, D3DFORMAT format);
  static void InitStateCache();
  static void RestoreDeviceState();
  static void GetDefaultRenderStates(RenderStateBlock* out);
  static void ApplyRenderStates(const RenderStateBlock* block);

  // Adapter survey and texts.
  static bool LogAdapterInfo();
  static bool LogDeviceCaps();
  static void ReadDeviceCaps(const D3DCAPS9& caps, CapsSummary& out);
  static void GetCapsSummary(CapsSummary* out);
  // copyTo, when given, needs room for 16 bytes. Unlisted formats: "UNKNOWN".
  static const char* GetFormatName(D3DFORMAT format, char* copyTo);
  static const char* GetErrorText(HRESULT result);

  // The record itself, for the engine's own parts and for tests.
  static Orvi3DState& State();
  // Back to the values before Initialize (tests); releases nothing.
  static void ResetState();

 private:
  static void LogDeviceInfoBlock(const CapsSummary& caps);
};
