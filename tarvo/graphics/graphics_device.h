// The graphics device: start-up of Direct3D 9 (the 9Ex object first) with
// its back buffer and depth buffer, or of the software path over memory
// images when no device can be made; the device's capabilities and texture
// format table; vertical-blank waits; scenes; release and rebuilding after
// a device loss or a screen-mode change.
#pragma once

#include <cstdint>

#include "platform/d3d9.h"
#include "platform/ddraw.h"
#include "tarvo/graphics/device_state_cache.h"
#include "tarvo/image/memimg.h"

// Indices of the texture format table (TextureFormatIndex 0-15 and the
// three extra entries).
enum TextureFormatIndex : int {
  kTexFmt16 = 0,
  kTexFmt32 = 1,
  kTexFmt16Alpha = 2,
  kTexFmt32Alpha = 3,
  kTexFmt16Trans = 4,
  kTexFmt32Trans = 5,
  kTexFmtDxt1 = 6,  // 6-10: DXT1-DXT5
  kTexFmtDxt5 = 10,
  kTexFmtTarget16 = 11,
  kTexFmtTarget32 = 12,
  kTexFmtTarget32Alpha = 13,
  kTexFmtTargetF16 = 14,
  kTexFmtTargetF32 = 15,
  kTexFmtTargetScreen = 16,
  kTexFmtTransScreen = 17,
  kTexFmtDepth = 18,
  kTexFmtCount = 19,
};

struct GraphicsDeviceState {
  int started;
  int screenWidth, screenHeight;  // 0 = not set (640 x 480)
  int screenBits;                 // 0 = not set (16)
  int refreshRate;                // 0 = the driver's choice
  int hardware;                   // 1 = drawing through Direct3D
  int softwareOnly;               // set before start-up by SetHardwareRenderFlag(0)
  std::int64_t vblankPeriodUs = -1;  // -1 = not measured
  std::int64_t lastVBlankUs;
  HMODULE d3d9Module;
  IDirectDraw7* directDraw;
  IDirect3D9* direct3d;
  IDirect3D9Ex* direct3dEx;
  IDirect3DDevice9* device;
  IDirect3DDevice9Ex* deviceEx;
  IDirect3DSwapChain9* swapChain;
  IDirect3DSurface9* backBuffer;
  IDirect3DSurface9* subBackBuffer;
  IDirect3DSurface9* depthSurface;
  int depthWidth, depthHeight;
  // The depth surface holds the cleared depth on depthCleanRect and nothing
  // has been drawn with depth writes since: clearing that area again is
  // skipped. Every draw through the device goes by NoteDeviceDraw.
  bool depthClean;
  RECT depthCleanRect;
  int sceneOpen;
  void* cachedTexture;  // draw caches of the vertex batch a new scene forgets
  int batchTarget;
  D3DCAPS9 caps;
  int shaderCapableAdapter;
  int vertexShader20, pixelShader20;
  int stageTempRegister;
  int blendOperation;
  int maxTextureWidth, maxTextureHeight, maxTextureSize;
  D3DFORMAT backBufferFormat;
  D3DFORMAT textureFormats[kTexFmtCount];
  int refreshPeriodMs;
  int backBufferLock;
  int programmableShaders;
  int emulation320x240;
  int fallback320x240;
  // Device loss that a restart could not mend yet: drawing refuses (-1)
  // and the restart is tried again on later frames.
  int restartPending;
  DeviceStateCache cache;
  // Back-buffer lock state.
  int pixelsLocked;
  IDirect3DSurface9* lockTempSurface;
  IDirect3DSurface9* lockedSurface;
  // Software path.
  MEMIMG screenImage;
  // The text work images of the software path: a text that is blended or
  // anti-aliased is drawn into one of them and then onto the draw target.
  MEMIMG TextWorkImage;
  MEMIMG TextWorkAlphaImage;
  MEMIMG* drawTargetImage;
};

extern GraphicsDeviceState g_graphics;

int StartGraphicsSystem();
int StartGraphicsDevice();
int CreateDirectDrawObject();
int CreateDirect3DObject();
int CreateDirect3DDevice();
int CreateDepthBuffer();
// Called before each draw through the device: a draw that may write depth
// leaves the depth surface no longer clean.
void NoteDeviceDraw(IDirect3DDevice9* device);
int CreateSubBackBuffer();
int GetShaderModel();
int MeasureVBlankPeriod();
void WaitVBlank();
int SetupSoftwareScreen();
HRESULT BeginDeviceScene();
HRESULT EndDeviceScene();
int SetDeviceDialogMode(int mode);
int GetHardwareRenderFlag();
int SetHardwareRenderFlag(int allow);  // before start-up only; -1 after
void* GetDirectDrawObject();          // IDirectDraw7*
// Fills a 380-byte DirectDraw capability record with zeros.
void* FetchDirectDrawCaps(void* caps);
int ReleaseDirect3D();
int ReleaseAllDeviceObjects();
int RecreateAllDeviceObjects();
int RecoverGraphicsDevice();
// Asked once a frame by the drawing side: 1 when drawing may go on, 0 while
// the device is lost and could not be rebuilt yet (a rebuild is tried here).
int EnsureGraphicsDeviceReady();
int IsDeviceLost();
int HasDirect3DDevice();
int IsDirect3DLayerInUse();
int IsSoftwareRenderOnly();

// The D3DFORMAT's engine name as the log writes it.
const char* TextureFormatName(D3DFORMAT format);
// Smallest power of two not below n (at least 1).
int NextPowerOfTwo(int n);
