// The software Direct3D 9 device and the Direct3D 9 object.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "d3d9/objects.h"
#include "d3d9/raster.h"

namespace platform::d3d9 {

// Declared ahead so that Device can keep a pointer to the object that created it. The class is
// defined at the end of this header.
class Direct3D;

// One vertex stream's binding as SetStreamSource records it. offset is the byte position of the
// first vertex in the buffer, and stride is the byte distance between consecutive vertices.
struct StreamBinding {
  VertexBuffer* buffer = nullptr;
  UINT offset = 0, stride = 0;
  // Starts at 1, so a stream behaves as non-instanced until SetStreamSourceFreq stores another
  // divider.
  UINT freq = 1;
};

// A light's parameters together with its LightEnable flag. lights_ keys these by index in a map,
// so any DWORD index can hold a light without a fixed-size array.
struct LightSlot {
  D3DLIGHT9 light{};
  bool enabled = false;
};

// Where each vertex component lives, from an FVF or a declaration.
struct VertexLayout {
  // One vertex component's location. stream stays -1 and type stays D3DDECLTYPE_UNUSED when the
  // FVF or declaration does not supply the component. offset is in bytes, counted from the start
  // of a vertex in that stream.
  struct Elem {
    int stream = -1;
    UINT offset = 0;
    BYTE type = D3DDECLTYPE_UNUSED;
  };
  // One Elem for each fixed-function vertex input. Each starts absent until a layout fills it in.
  Elem position, normal, psize, diffuse, specular, blendWeight, fog;
  // Up to eight texture coordinate sets, one per slot.
  Elem tex[8];
  bool transformed = false;  // XYZRHW / POSITIONT
  // Starts false, so a layout that has only been default-constructed reads as not built.
  bool ok = false;
};

// One class implements the Ex interface for both kinds of device. Whether the Ex interface was
// asked for is kept in ex_ and reported by isEx, not by the type.
class Device final : public IDirect3DDevice9Ex, public Object {
 public:
  // Direct3D::MakeDevice calls Init right after construction. If Init fails, MakeDevice calls
  // Release on the new device, so teardown can run on a device that Init left unfinished.
  Device(Direct3D* d3d, bool ex, D3DDEVTYPE type, HWND focus, DWORD flags);
  ~Device() override;
  HRESULT Init(D3DPRESENT_PARAMETERS* params);

  HRESULT QueryInterface(REFIID riid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT TestCooperativeLevel() override;
  UINT GetAvailableTextureMem() override;
  // Always succeeds, because there is nothing to evict.
  HRESULT EvictManagedResources() override { return D3D_OK; }
  HRESULT GetDirect3D(IDirect3D9** d3d) override;
  HRESULT GetDeviceCaps(D3DCAPS9* caps) override;
  HRESULT GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) override;
  HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* params) override;
  // The cursor is never drawn: these two calls accept their arguments and discard them.
  HRESULT SetCursorProperties(UINT, UINT, IDirect3DSurface9*) override { return D3D_OK; }
  void SetCursorPosition(int, int, DWORD) override {}
  BOOL ShowCursor(BOOL show) override;
  // Calls the device does not offer fail with their documented codes and
  // leave the caller's out-pointer cleared.
  HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS*, IDirect3DSwapChain9** chain) override {
    if (chain) *chain = nullptr;
    return D3DERR_NOTAVAILABLE;
  }
  HRESULT GetSwapChain(UINT index, IDirect3DSwapChain9** chain) override;
  // Always one, which matches CreateAdditionalSwapChain refusing to make any more.
  UINT GetNumberOfSwapChains() override { return 1; }
  HRESULT Reset(D3DPRESENT_PARAMETERS* params) override;
  HRESULT Present(const RECT* source, const RECT* dest, HWND window, const void* dirty) override;
  HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) override;
  HRESULT GetRasterStatus(UINT swapChain, D3DRASTER_STATUS* status) override;
  HRESULT SetDialogBoxMode(BOOL enable) override;
  void SetGammaRamp(UINT, DWORD, const D3DGAMMARAMP* ramp) override;
  void GetGammaRamp(UINT, D3DGAMMARAMP* ramp) override;
  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                        IDirect3DTexture9** texture, HANDLE* shared) override;
  HRESULT CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage, D3DFORMAT format,
                              D3DPOOL pool, IDirect3DVolumeTexture9** texture, HANDLE* shared) override;
  HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                             HANDLE* shared) override;
  HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                            IDirect3DIndexBuffer9** buffer, HANDLE* shared) override;
  HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms, DWORD quality,
                             BOOL lockable, IDirect3DSurface9** surface, HANDLE* shared) override;
  HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms,
                                    DWORD quality, BOOL discard, IDirect3DSurface9** surface,
                                    HANDLE* shared) override;
  HRESULT UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                        const POINT* destPoint) override;
  HRESULT UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) override;
  HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* dest) override;
  HRESULT GetFrontBufferData(UINT swapChain, IDirect3DSurface9* dest) override;
  HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                      const RECT* destRect, D3DTEXTUREFILTERTYPE filter) override;
  HRESULT ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) override;
  HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DSurface9** surface, HANDLE* shared) override;
  HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) override;
  HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** surface) override;
  HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) override;
  HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface) override;
  HRESULT BeginScene() override;
  HRESULT EndScene() override;
  HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override;
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
  HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override;
  HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
  HRESULT SetViewport(const D3DVIEWPORT9* viewport) override;
  HRESULT GetViewport(D3DVIEWPORT9* viewport) override;
  HRESULT SetMaterial(const D3DMATERIAL9* material) override;
  HRESULT GetMaterial(D3DMATERIAL9* material) override;
  HRESULT SetLight(DWORD index, const D3DLIGHT9* light) override;
  HRESULT GetLight(DWORD index, D3DLIGHT9* light) override;
  HRESULT LightEnable(DWORD index, BOOL enable) override;
  HRESULT GetLightEnable(DWORD index, BOOL* enable) override;
  HRESULT SetClipPlane(DWORD index, const float* plane) override;
  HRESULT GetClipPlane(DWORD index, float* plane) override;
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
  HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
  // No state is recorded into blocks. Creating, beginning and ending a block all fail with
  // D3DERR_INVALIDCALL, so a caller that depends on state blocks sees the failure instead of an
  // empty block.
  HRESULT CreateStateBlock(DWORD, IDirect3DStateBlock9** block) override {
    if (block) *block = nullptr;
    return D3DERR_INVALIDCALL;
  }
  HRESULT BeginStateBlock() override { return D3DERR_INVALIDCALL; }
  HRESULT EndStateBlock(IDirect3DStateBlock9** block) override {
    if (block) *block = nullptr;
    return D3DERR_INVALIDCALL;
  }
  // The clip status is accepted and dropped. GetClipStatus is declared separately.
  HRESULT SetClipStatus(const D3DCLIPSTATUS9*) override { return D3D_OK; }
  HRESULT GetClipStatus(D3DCLIPSTATUS9* status) override;
  HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) override;
  HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override;
  HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override;
  HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
  HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override;
  HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
  HRESULT ValidateDevice(DWORD* passes) override;
  // Palette data is accepted but never stored, and GetPaletteEntries always fails, so palette
  // entries never round-trip.
  HRESULT SetPaletteEntries(UINT, const void*) override { return D3D_OK; }
  HRESULT GetPaletteEntries(UINT, void*) override { return D3DERR_INVALIDCALL; }
  HRESULT SetCurrentTexturePalette(UINT) override { return D3D_OK; }
  HRESULT GetCurrentTexturePalette(UINT* p) override;
  HRESULT SetScissorRect(const RECT* rect) override;
  HRESULT GetScissorRect(RECT* rect) override;
  HRESULT SetSoftwareVertexProcessing(BOOL software) override;
  // Returns the flag that SetSoftwareVertexProcessing last stored. It starts FALSE.
  BOOL GetSoftwareVertexProcessing() override { return softwareVP_; }
  // N-patch tessellation is ignored, and the mode always reads back as 0.
  HRESULT SetNPatchMode(float) override { return D3D_OK; }
  float GetNPatchMode() override { return 0.0f; }
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT count) override;
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex, UINT numVertices,
                               UINT startIndex, UINT count) override;
  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* data, UINT stride) override;
  HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices, UINT count,
                                 const void* indices, D3DFORMAT indexFormat, const void* data,
                                 UINT stride) override;
  // Always fails, whatever the arguments.
  HRESULT ProcessVertices(UINT, UINT, UINT, IDirect3DVertexBuffer9*, IDirect3DVertexDeclaration9*, DWORD) override {
    return D3DERR_INVALIDCALL;
  }
  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** decl) override;
  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* decl) override;
  HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** decl) override;
  HRESULT SetFVF(DWORD fvf) override;
  HRESULT GetFVF(DWORD* fvf) override;
  HRESULT CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) override;
  HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override;
  HRESULT GetVertexShader(IDirect3DVertexShader9** shader) override;
  HRESULT SetVertexShaderConstantF(UINT start, const float* data, UINT count) override;
  HRESULT GetVertexShaderConstantF(UINT start, float* data, UINT count) override;
  HRESULT SetVertexShaderConstantI(UINT start, const int* data, UINT count) override;
  HRESULT GetVertexShaderConstantI(UINT start, int* data, UINT count) override;
  HRESULT SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) override;
  HRESULT GetVertexShaderConstantB(UINT start, BOOL* data, UINT count) override;
  HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) override;
  HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) override;
  HRESULT SetStreamSourceFreq(UINT stream, UINT divider) override;
  HRESULT GetStreamSourceFreq(UINT stream, UINT* divider) override;
  HRESULT SetIndices(IDirect3DIndexBuffer9* indices) override;
  HRESULT GetIndices(IDirect3DIndexBuffer9** indices) override;
  HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) override;
  HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override;
  HRESULT GetPixelShader(IDirect3DPixelShader9** shader) override;
  HRESULT SetPixelShaderConstantF(UINT start, const float* data, UINT count) override;
  HRESULT GetPixelShaderConstantF(UINT start, float* data, UINT count) override;
  HRESULT SetPixelShaderConstantI(UINT start, const int* data, UINT count) override;
  HRESULT GetPixelShaderConstantI(UINT start, int* data, UINT count) override;
  HRESULT SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) override;
  HRESULT GetPixelShaderConstantB(UINT start, BOOL* data, UINT count) override;
  HRESULT CreateQuery(D3DQUERYTYPE, IDirect3DQuery9** query) override {
    if (query) *query = nullptr;
    return D3DERR_NOTAVAILABLE;
  }

  // Ex
  HRESULT SetConvolutionMonoKernel(UINT, UINT, float*, float*) override { return D3D_OK; }
  // Always fails with D3DERR_INVALIDCALL.
  HRESULT ComposeRects(IDirect3DSurface9*, IDirect3DSurface9*, void*, UINT, void*, DWORD, int, int) override {
    return D3DERR_INVALIDCALL;
  }
  HRESULT PresentEx(const RECT* source, const RECT* dest, HWND window, const void* dirty, DWORD flags) override;
  HRESULT GetGPUThreadPriority(INT* p) override;
  // Accepted and ignored.
  HRESULT SetGPUThreadPriority(INT) override { return D3D_OK; }
  HRESULT WaitForVBlank(UINT swapChain) override;
  // Always D3D_OK, which reports every resource as resident.
  HRESULT CheckResourceResidency(IDirect3DResource9**, UINT) override { return D3D_OK; }
  HRESULT SetMaximumFrameLatency(UINT latency) override;
  HRESULT GetMaximumFrameLatency(UINT* latency) override;
  HRESULT CheckDeviceState(HWND window) override;
  // The three Ex creation calls drop their trailing usage DWORD and forward to the plain calls.
  // Any flags passed only in that argument therefore change nothing.
  HRESULT CreateRenderTargetEx(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms, DWORD quality,
                               BOOL lockable, IDirect3DSurface9** surface, HANDLE* shared, DWORD) override {
    return CreateRenderTarget(width, height, format, ms, quality, lockable, surface, shared);
  }
  HRESULT CreateOffscreenPlainSurfaceEx(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                        IDirect3DSurface9** surface, HANDLE* shared, DWORD) override {
    return CreateOffscreenPlainSurface(width, height, format, pool, surface, shared);
  }
  HRESULT CreateDepthStencilSurfaceEx(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms,
                                      DWORD quality, BOOL discard, IDirect3DSurface9** surface, HANDLE* shared,
                                      DWORD) override {
    return CreateDepthStencilSurface(width, height, format, ms, quality, discard, surface, shared);
  }
  HRESULT ResetEx(D3DPRESENT_PARAMETERS* params, D3DDISPLAYMODEEX* mode) override;
  HRESULT GetDisplayModeEx(UINT swapChain, D3DDISPLAYMODEEX* mode, D3DDISPLAYROTATION* rotation) override;

  // ---- the layer's own ----
  void Register(Object* o) { objects_.insert(o); }
  void Unregister(Object* o) { objects_.erase(o); }
  void Lose();  // the test driver's device loss
  bool lost() const { return lost_; }
  // Source and destination rectangles may be null: the whole back buffer
  // and a frame of its size.
  HRESULT PresentFrame(HWND window, const RECT* source = nullptr, const RECT* dest = nullptr);
  // Hands out the raw pointer without adding a reference.
  SwapChain* swapChain() { return swapChain_; }
  bool isEx() const { return ex_; }
  // Returns the stored present parameters by reference, so callers see any later change to them.
  const D3DPRESENT_PARAMETERS& params() const { return params_; }

 private:
  bool InBackground();  // full screen and another window has the foreground: marks the device lost
  void ResetStates();
  void ReleaseBindings();
  HRESULT CreateSwapChain(D3DPRESENT_PARAMETERS* params);
  void DestroySwapChain();
  // Takes the slot by reference, so one helper can update any of the Object* binding fields below.
  void SetBound(Object*& slot, Object* value);
  bool BuildLayout(VertexLayout& layout, UINT& stride0);
  HRESULT Draw(D3DPRIMITIVETYPE type, UINT primCount, INT baseVertex, UINT minIndex, UINT numVertices,
               const void* indices, bool index32, const std::uint8_t* upData, UINT upStride);
  void BuildRasterState(RasterState& rs, const VertexLayout& layout);

  Direct3D* d3d_;
  bool ex_;
  D3DDEVTYPE type_;
  HWND focus_;
  DWORD flags_;
  // Zero-initialised until Init copies in the caller's parameters.
  D3DPRESENT_PARAMETERS params_{};
  SwapChain* swapChain_ = nullptr;
  Surface* autoDepth_ = nullptr;
  // The objects that registered with this device, ordered by pointer value.
  std::set<Object*> objects_;
  bool lost_ = false;
  bool hadForeground_ = false;  // the device's window had the foreground once
  // inScene_, dialogBoxMode_ and softwareVP_ all start false.
  bool inScene_ = false;
  bool dialogBoxMode_ = false;
  BOOL softwareVP_ = FALSE;
  // Starts at 3 until SetMaximumFrameLatency changes it.
  UINT frameLatency_ = 3;
  std::uint64_t lastPresentUs_ = 0;

  // One DWORD per render-state value below 256, indexed directly by the D3DRENDERSTATETYPE number.
  DWORD rs_[256] = {};
  // Per texture stage, 33 entries indexed by D3DTEXTURESTAGESTATETYPE. The largest value,
  // D3DTSS_CONSTANT, is 32, so it fits as the last entry.
  DWORD tss_[kMaxStages][33] = {};
  // Sixteen samplers, each with 14 entries indexed by D3DSAMPLERSTATETYPE. The largest value,
  // D3DSAMP_DMAPOFFSET, is 13.
  DWORD ss_[16][14] = {};
  // A map keyed by transform state. World matrices at D3DTS_WORLDMATRIX(n), numbered from 256
  // upward, fit here without a large array. A state that was never set has no entry.
  std::map<DWORD, D3DMATRIX> transforms_;
  D3DVIEWPORT9 viewport_{};
  RECT scissor_{};
  D3DMATERIAL9 material_{};
  std::map<DWORD, LightSlot> lights_;
  // Six user clip planes, each held as four floats.
  float clipPlanes_[6][4] = {};
  // Sixteen bound textures, one per sampler slot, matching the sixteen rows of ss_.
  Object* textures_[16] = {};
  // Four render-target slots, although FillCaps reports NumSimultaneousRTs as 1.
  Object* renderTargets_[4] = {};
  Object* depthStencil_ = nullptr;
  // Sixteen streams, matching MaxStreams in FillCaps. streamObjects_ has one entry for each of
  // them.
  StreamBinding streams_[16];
  Object* streamObjects_[16] = {};
  Object* indices_ = nullptr;
  Object* declaration_ = nullptr;
  Object* vertexShader_ = nullptr;  // vertex_shader.cpp
  Object* pixelShader_ = nullptr;   // pixel_shader.cpp
  DWORD fvf_ = 0;
  // 256 registers of four floats each, matching MaxVertexShaderConst in FillCaps. All start at
  // zero.
  std::vector<float> vsConstF_ = std::vector<float>(256 * 4);
  // Integer constants are held as 16 registers of four ints each, and boolean constants as 16
  // single BOOLs. The pixel shader constants below follow the same shapes.
  std::vector<int> vsConstI_ = std::vector<int>(16 * 4);
  std::vector<BOOL> vsConstB_ = std::vector<BOOL>(16);
  // 224 float registers of four floats each for pixel shaders.
  std::vector<float> psConstF_ = std::vector<float>(224 * 4);
  std::vector<int> psConstI_ = std::vector<int>(16 * 4);
  std::vector<BOOL> psConstB_ = std::vector<BOOL>(16);
  D3DGAMMARAMP gamma_{};
  std::vector<ScreenVertex> vertexCache_;
  std::vector<std::uint8_t> vertexDone_;
  // SwapChain reaches the device's private members directly.
  friend class SwapChain;
};

class Direct3D final : public IDirect3D9Ex {
 public:
  // ex_ decides whether QueryInterface hands out the Ex interface.
  explicit Direct3D(bool ex) : ex_(ex) {}
  HRESULT QueryInterface(REFIID riid, void** out) override;
  // A plain increment of the reference count. Release below decrements it and deletes the object
  // at zero.
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override;
  // Accepted and ignored.
  HRESULT RegisterSoftwareDevice(void*) override { return D3D_OK; }
  // Only adapter 0 exists. Every call that takes an adapter number rejects any other value.
  UINT GetAdapterCount() override { return 1; }
  HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* id) override;
  UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) override;
  HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) override;
  HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override;
  HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT display, D3DFORMAT backBuffer,
                          BOOL windowed) override;
  HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                            D3DRESOURCETYPE rtype, D3DFORMAT check) override;
  HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, BOOL windowed,
                                     D3DMULTISAMPLE_TYPE ms, DWORD* quality) override;
  HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT renderTarget,
                                 D3DFORMAT depthStencil) override;
  HRESULT CheckDeviceFormatConversion(UINT adapter, D3DDEVTYPE type, D3DFORMAT source, D3DFORMAT target) override;
  HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override;
  HMONITOR GetAdapterMonitor(UINT adapter) override;
  HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags, D3DPRESENT_PARAMETERS* params,
                       IDirect3DDevice9** device) override;
  UINT GetAdapterModeCountEx(UINT adapter, const D3DDISPLAYMODEFILTER* filter) override;
  HRESULT EnumAdapterModesEx(UINT adapter, const D3DDISPLAYMODEFILTER* filter, UINT mode,
                             D3DDISPLAYMODEEX* out) override;
  HRESULT GetAdapterDisplayModeEx(UINT adapter, D3DDISPLAYMODEEX* mode, D3DDISPLAYROTATION* rotation) override;
  HRESULT CreateDeviceEx(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags, D3DPRESENT_PARAMETERS* params,
                         D3DDISPLAYMODEEX* mode, IDirect3DDevice9Ex** device) override;
  bool ex() const { return ex_; }

 private:
  // Shared by CreateDevice and CreateDeviceEx. It sets *out to nullptr before any check, so *out
  // is null on every failure.
  HRESULT MakeDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags, D3DPRESENT_PARAMETERS* params,
                     Device** out);
  bool ex_;
  // Starts at 1, so the caller of Direct3DCreate9 or Direct3DCreate9Ex owns the first reference.
  ULONG refs_ = 1;
};

// Live devices, for the test driver's device loss.
void ForEachDevice(void (*fn)(Device*));

}  // namespace platform::d3d9
