// The Direct3D 9 object: one adapter, its modes, format checks and
// capabilities, and device creation. Also the "d3d9.dll" entry points.
#include <cstdio>
#include <cstring>

#include "d3d9/device.h"
#include "d3d9/pixel_shader.h"
#include "d3d9/present.h"

namespace platform::d3d9 {
namespace {

// The only formats accepted as display or adapter formats. IsDisplayFormat scans this list.
const D3DFORMAT kDisplayFormats[] = {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5};

struct ModeSize {
  UINT w, h;
};
// Candidate mode sizes. ModesOf keeps only those that fit within the current desktop.
constexpr ModeSize kModeSizes[] = {{320, 240},  {640, 480},  {800, 600},   {1024, 768},
                                   {1280, 720}, {1280, 960}, {1280, 1024}, {1920, 1080}};

bool IsDisplayFormat(D3DFORMAT f) {
  for (D3DFORMAT d : kDisplayFormats)
    if (d == f) return true;
  return false;
}

// Builds the mode list for one format. Every candidate size that fits the desktop in both width
// and height is added at 60 Hz, and then the desktop size itself is appended if it is missing. For
// example, with a 1600x900 desktop the list is 320x240, 640x480, 800x600, 1024x768 and 1280x720
// (1280x960 fails on height), followed by 1600x900. A format that is not a display format yields
// an empty list.
std::vector<D3DDISPLAYMODE> ModesOf(D3DFORMAT format) {
  std::vector<D3DDISPLAYMODE> out;
  if (!IsDisplayFormat(format)) return out;
  D3DDISPLAYMODE desk = CurrentDisplayMode();
  for (const ModeSize& m : kModeSizes)
    if (m.w <= desk.Width && m.h <= desk.Height) out.push_back({m.w, m.h, 60, format});
  // This check keeps the desktop size from appearing twice. A 1920x1080 desktop already matches
  // the last candidate, so nothing is appended. The appended mode uses 60 Hz, not the desktop's
  // own refresh rate.
  bool hasDesk = false;
  for (const D3DDISPLAYMODE& m : out) hasDesk |= m.Width == desk.Width && m.Height == desk.Height;
  if (!hasDesk) out.push_back({desk.Width, desk.Height, 60, format});
  return out;
}

}  // namespace

// Only the colour and block-compressed classes count as texture formats. Depth formats, index
// formats and unknown formats all return false.
bool IsTextureFormatSupported(D3DFORMAT f) {
  const FormatInfo* fi = FindFormat(f);
  return fi && (fi->cls == FormatClass::kColor || fi->cls == FormatClass::kBlock);
}

// The whole struct is zeroed first, so every capability not set below reads as absent or zero.
void FillCaps(D3DCAPS9* c, D3DDEVTYPE type) {
  std::memset(c, 0, sizeof *c);
  c->DeviceType = type;
  c->AdapterOrdinal = 0;
  c->Caps = D3DCAPS_READ_SCANLINE;
  c->Caps2 = D3DCAPS2_DYNAMICTEXTURES | D3DCAPS2_CANAUTOGENMIPMAP | D3DCAPS2_FULLSCREENGAMMA;
  c->Caps3 = D3DCAPS3_ALPHA_FULLSCREEN_FLIP_OR_DISCARD | D3DCAPS3_COPY_TO_VIDMEM | D3DCAPS3_COPY_TO_SYSTEMMEM;
  c->PresentationIntervals = D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_TWO | D3DPRESENT_INTERVAL_THREE |
                             D3DPRESENT_INTERVAL_FOUR | static_cast<DWORD>(D3DPRESENT_INTERVAL_IMMEDIATE);
  c->DevCaps = D3DDEVCAPS_EXECUTESYSTEMMEMORY | D3DDEVCAPS_EXECUTEVIDEOMEMORY | D3DDEVCAPS_TLVERTEXSYSTEMMEMORY |
               D3DDEVCAPS_TLVERTEXVIDEOMEMORY | D3DDEVCAPS_TEXTURESYSTEMMEMORY | D3DDEVCAPS_TEXTUREVIDEOMEMORY |
               D3DDEVCAPS_DRAWPRIMTLVERTEX | D3DDEVCAPS_CANRENDERAFTERFLIP | D3DDEVCAPS_DRAWPRIMITIVES2 |
               D3DDEVCAPS_DRAWPRIMITIVES2EX | D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_CANBLTSYSTONONLOCAL |
               D3DDEVCAPS_HWRASTERIZATION;
  c->PrimitiveMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW |
                         D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_TSSARGTEMP |
                         D3DPMISCCAPS_BLENDOP | D3DPMISCCAPS_PERSTAGECONSTANT | D3DPMISCCAPS_FOGANDSPECULARALPHA |
                         D3DPMISCCAPS_SEPARATEALPHABLEND;
  c->RasterCaps = D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_FOGTABLE |
                  D3DPRASTERCAPS_MIPMAPLODBIAS | D3DPRASTERCAPS_FOGRANGE | D3DPRASTERCAPS_WFOG | D3DPRASTERCAPS_ZFOG |
                  D3DPRASTERCAPS_COLORPERSPECTIVE | D3DPRASTERCAPS_SCISSORTEST | D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS |
                  D3DPRASTERCAPS_DEPTHBIAS;
  c->ZCmpCaps = c->AlphaCmpCaps = 0xff;
  c->SrcBlendCaps = c->DestBlendCaps = 0x3fff;
  c->ShadeCaps = D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_SPECULARGOURAUDRGB | D3DPSHADECAPS_ALPHAGOURAUDBLEND |
                 D3DPSHADECAPS_FOGGOURAUD;
  c->TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_PROJECTED |
                   D3DPTEXTURECAPS_VOLUMEMAP | D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_MIPVOLUMEMAP;
  c->TextureFilterCaps = c->VolumeTextureFilterCaps =
      D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MIPFPOINT | D3DPTFILTERCAPS_MIPFLINEAR |
      D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
  c->TextureAddressCaps = c->VolumeTextureAddressCaps = 0x3f;
  c->LineCaps = D3DLINECAPS_TEXTURE | D3DLINECAPS_ZTEST | D3DLINECAPS_BLEND | D3DLINECAPS_ALPHACMP | D3DLINECAPS_FOG;
  c->MaxTextureWidth = c->MaxTextureHeight = 8192;
  c->MaxVolumeExtent = 2048;
  c->MaxTextureRepeat = 8192;
  c->MaxTextureAspectRatio = 8192;
  c->MaxAnisotropy = 1;
  c->MaxVertexW = 1e10f;
  c->GuardBandLeft = c->GuardBandTop = -8192.0f;
  c->GuardBandRight = c->GuardBandBottom = 8192.0f;
  c->StencilCaps = 0xff;
  c->FVFCaps = 8;
  c->TextureOpCaps = 0x3ffffff & ~((1u << 21) | (1u << 22));  // no bump mapping
  c->MaxTextureBlendStages = 8;
  c->MaxSimultaneousTextures = 8;
  c->VertexProcessingCaps = D3DVTXPCAPS_MATERIALSOURCE7 | D3DVTXPCAPS_DIRECTIONALLIGHTS |
                            D3DVTXPCAPS_POSITIONALLIGHTS | D3DVTXPCAPS_LOCALVIEWER;
  c->MaxActiveLights = 8;
  // kMaxPointSize is shared with the rasteriser, so the reported point size limit matches what it
  // accepts.
  c->MaxPointSize = kMaxPointSize;
  c->MaxPrimitiveCount = 0xffffff;
  c->MaxVertexIndex = 0xffffff;
  c->MaxStreams = 16;
  c->MaxStreamStride = 508;
  // Vertex shaders run in software (vs_2_0 with 32 temporaries and static
  // branches); pixel work stays with the fixed-function stages.
  c->VertexShaderVersion = D3DVS_VERSION(2, 0);
  c->MaxVertexShaderConst = 256;
  c->VS20Caps.NumTemps = 32;
  c->VS20Caps.StaticFlowControlDepth = 4;
  // ReportPixelShaders decides whether pixel shaders are advertised at all. When they are not,
  // both the version and PS20Caps stay zero from the memset.
  c->PixelShaderVersion = ReportPixelShaders() ? D3DPS_VERSION(2, 0) : 0;
  if (ReportPixelShaders()) c->PS20Caps.NumTemps = 12;
  c->DeclTypes = D3DDTCAPS_UBYTE4 | D3DDTCAPS_UBYTE4N | D3DDTCAPS_SHORT2N | D3DDTCAPS_SHORT4N;
  // Only one render target is reported, even though the device has four render-target slots.
  c->NumSimultaneousRTs = 1;
  c->StretchRectFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
                             D3DPTFILTERCAPS_MAGFLINEAR;
  c->NumberOfAdaptersInGroup = 1;
}

// ---- Direct3D -------------------------------------------------------------------------
HRESULT Direct3D::QueryInterface(REFIID riid, void** out) {
  // A null out pointer gets E_POINTER. Every accepted IID receives the same IDirect3D9Ex pointer,
  // because that interface derives from IDirect3D9. The Ex IID is accepted only by an object
  // created through Direct3DCreate9Ex.
  if (!out) return E_POINTER;
  if (riid == IID_IUnknownLayer() || riid == IID_IDirect3D9 || (ex_ && riid == IID_IDirect3D9Ex)) {
    *out = static_cast<IDirect3D9Ex*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// The result is kept in a local before delete, so nothing reads the object after it is freed. The
// final call returns 0.
ULONG Direct3D::Release() {
  ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

// The flags argument is ignored. The memset zeroes every field that is not filled below, the GUID
// among them.
HRESULT Direct3D::GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9* id) {
  if (adapter != 0 || !id) return D3DERR_INVALIDCALL;
  std::memset(id, 0, sizeof *id);
  std::snprintf(id->Driver, sizeof id->Driver, "%s", "d3d9.dll");
  std::snprintf(id->Description, sizeof id->Description, "%s", "Software Direct3D 9 Device");
  std::snprintf(id->DeviceName, sizeof id->DeviceName, "%s", "\\\\.\\DISPLAY1");
  // HighPart carries 9 in its upper 16 bits, and LowPart carries 1 in its upper 16 bits.
  id->DriverVersion.u.HighPart = (9 << 16) | 0;
  id->DriverVersion.u.LowPart = (1 << 16) | 0;
  id->WHQLLevel = 1;
  return D3D_OK;
}

// Any adapter other than 0 reports zero modes, rather than an error.
UINT Direct3D::GetAdapterModeCount(UINT adapter, D3DFORMAT format) {
  if (adapter != 0) return 0;
  return static_cast<UINT>(ModesOf(format).size());
}

// The list is rebuilt from the current desktop on each call, so indices follow ModesOf's order at
// the time of the call. A non-display format gives D3DERR_NOTAVAILABLE before the index is
// checked, and an index past the end gives D3DERR_INVALIDCALL.
HRESULT Direct3D::EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) {
  if (adapter != 0 || !out) return D3DERR_INVALIDCALL;
  std::vector<D3DDISPLAYMODE> modes = ModesOf(format);
  if (modes.empty()) return D3DERR_NOTAVAILABLE;
  if (mode >= modes.size()) return D3DERR_INVALIDCALL;
  *out = modes[mode];
  return D3D_OK;
}

HRESULT Direct3D::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) {
  if (adapter != 0 || !mode) return D3DERR_INVALIDCALL;
  *mode = CurrentDisplayMode();
  return D3D_OK;
}

// Example: an X8R8G8B8 display with an A8R8G8B8 back buffer is accepted by the alpha-variant rule.
// An R5G6B5 back buffer on the same display passes the last line only when windowed; full screen
// gets D3DERR_NOTAVAILABLE. D3DFMT_UNKNOWN is allowed only for windowed use.
HRESULT Direct3D::CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT display, D3DFORMAT backBuffer, BOOL windowed) {
  if (adapter != 0 || (type != D3DDEVTYPE_HAL && type != D3DDEVTYPE_REF)) return D3DERR_INVALIDCALL;
  if (!IsDisplayFormat(display)) return D3DERR_NOTAVAILABLE;
  if (backBuffer == D3DFMT_UNKNOWN) return windowed ? D3D_OK : D3DERR_INVALIDCALL;
  if (backBuffer == display) return D3D_OK;
  if (display == D3DFMT_X8R8G8B8 && backBuffer == D3DFMT_A8R8G8B8) return D3D_OK;
  if (display == D3DFMT_X1R5G5B5 && backBuffer == D3DFMT_A1R5G5B5) return D3D_OK;
  return windowed && IsDisplayFormat(backBuffer) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

// The checks run in this order: the query bits first, then depth-stencil usage, then render-target
// usage, then the resource type. Each of the first three stages can reject the request before the
// resource-type table is reached.
HRESULT Direct3D::CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                    D3DRESOURCETYPE rtype, D3DFORMAT check) {
  if (adapter != 0 || (type != D3DDEVTYPE_HAL && type != D3DDEVTYPE_REF)) return D3DERR_INVALIDCALL;
  if (!IsDisplayFormat(adapterFormat)) return D3DERR_NOTAVAILABLE;
  const FormatInfo* f = FindFormat(check);
  if (!f) return D3DERR_NOTAVAILABLE;
  // The query bits ask about abilities beyond the resource itself: no sRGB
  // conversion, bump mapping or texture reads in vertex processing here;
  // colour formats filter, wrap and mip, and render targets blend.
  if (usage & (D3DUSAGE_QUERY_SRGBREAD | D3DUSAGE_QUERY_SRGBWRITE | D3DUSAGE_QUERY_LEGACYBUMPMAP |
               D3DUSAGE_QUERY_VERTEXTEXTURE))
    return D3DERR_NOTAVAILABLE;
  // Filtering and wrap-and-mip queries require a colour or block format. Wrap-and-mip is further
  // limited to textures and volume textures.
  if ((usage & (D3DUSAGE_QUERY_FILTER | D3DUSAGE_QUERY_WRAPANDMIP)) && f->cls != FormatClass::kColor &&
      f->cls != FormatClass::kBlock)
    return D3DERR_NOTAVAILABLE;
  if ((usage & D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING) && !f->renderTarget) return D3DERR_NOTAVAILABLE;
  if ((usage & D3DUSAGE_QUERY_WRAPANDMIP) && rtype != D3DRTYPE_TEXTURE && rtype != D3DRTYPE_VOLUMETEXTURE)
    return D3DERR_NOTAVAILABLE;
  // Depth-stencil usage returns here on both outcomes, so the resource-type switch never applies
  // to it. For example, a kDepth format requested for a TEXTURE passes, while the same format for
  // a VOLUMETEXTURE fails.
  if (usage & D3DUSAGE_DEPTHSTENCIL) {
    if (f->cls != FormatClass::kDepth) return D3DERR_NOTAVAILABLE;
    return (rtype == D3DRTYPE_SURFACE || rtype == D3DRTYPE_TEXTURE) ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  if (usage & D3DUSAGE_RENDERTARGET) {
    if (!f->renderTarget) return D3DERR_NOTAVAILABLE;
    return (rtype == D3DRTYPE_SURFACE || rtype == D3DRTYPE_TEXTURE) ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  // Plain resources reach this switch only when no depth-stencil or render-target usage is given.
  switch (rtype) {
    case D3DRTYPE_SURFACE:
    case D3DRTYPE_TEXTURE:
    case D3DRTYPE_VOLUMETEXTURE:
    case D3DRTYPE_VOLUME:
      if (!IsTextureFormatSupported(check)) return D3DERR_NOTAVAILABLE;
      // Automatic mipmap generation is refused for block-compressed formats, even though those
      // formats are otherwise accepted as textures.
      if ((usage & D3DUSAGE_AUTOGENMIPMAP) && f->cls == FormatClass::kBlock) return D3DERR_NOTAVAILABLE;
      return D3D_OK;
    // A vertex buffer is accepted only with D3DFMT_VERTEXDATA. An index buffer is accepted with
    // any format of the index class.
    case D3DRTYPE_VERTEXBUFFER: return check == D3DFMT_VERTEXDATA ? D3D_OK : D3DERR_NOTAVAILABLE;
    case D3DRTYPE_INDEXBUFFER: return f->cls == FormatClass::kIndex ? D3D_OK : D3DERR_NOTAVAILABLE;
    default: return D3DERR_NOTAVAILABLE;
  }
}

// Only D3DMULTISAMPLE_NONE is supported, and it reports one quality level. The device type, format
// and windowed arguments are not consulted.
HRESULT Direct3D::CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE, D3DFORMAT, BOOL, D3DMULTISAMPLE_TYPE ms,
                                             DWORD* quality) {
  if (adapter != 0) return D3DERR_INVALIDCALL;
  if (ms != D3DMULTISAMPLE_NONE) return D3DERR_NOTAVAILABLE;
  if (quality) *quality = 1;
  return D3D_OK;
}

// Any depth format matches any render-target-capable format on a display format. Size and bit
// depth are never paired.
HRESULT Direct3D::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE, D3DFORMAT adapterFormat, D3DFORMAT renderTarget,
                                         D3DFORMAT depthStencil) {
  if (adapter != 0) return D3DERR_INVALIDCALL;
  const FormatInfo* rt = FindFormat(renderTarget);
  if (!IsDisplayFormat(adapterFormat) || !rt || !rt->renderTarget || !IsDepthFormat(depthStencil))
    return D3DERR_NOTAVAILABLE;
  return D3D_OK;
}

// Any colour-class source can convert to any render-target-capable target.
HRESULT Direct3D::CheckDeviceFormatConversion(UINT adapter, D3DDEVTYPE, D3DFORMAT source, D3DFORMAT target) {
  if (adapter != 0) return D3DERR_INVALIDCALL;
  const FormatInfo* s = FindFormat(source);
  const FormatInfo* t = FindFormat(target);
  if (!s || !t || s->cls != FormatClass::kColor || !t->renderTarget) return D3DERR_NOTAVAILABLE;
  return D3D_OK;
}

HRESULT Direct3D::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) {
  if (adapter != 0 || !caps) return D3DERR_INVALIDCALL;
  if (type != D3DDEVTYPE_HAL && type != D3DDEVTYPE_REF) return D3DERR_NOTAVAILABLE;
  FillCaps(caps, type);
  return D3D_OK;
}

// The static dummy object gives adapter 0 a stable handle that is never null and is the same on
// every call. Any other adapter gets nullptr.
HMONITOR Direct3D::GetAdapterMonitor(UINT adapter) {
  static HMONITOR__ monitor{};
  return adapter == 0 ? &monitor : nullptr;
}

HRESULT Direct3D::MakeDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags, D3DPRESENT_PARAMETERS* params,
                             Device** out) {
  *out = nullptr;
  if (adapter != 0 || !params) return D3DERR_INVALIDCALL;
  if (type != D3DDEVTYPE_HAL && type != D3DDEVTYPE_REF) return D3DERR_NOTAVAILABLE;
  DWORD vp = flags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                      D3DCREATE_MIXED_VERTEXPROCESSING);
  // vp & (vp - 1) clears the lowest set bit, so the result is nonzero exactly when two or more
  // modes are set. For example, SOFTWARE|HARDWARE is rejected, as is a vp of zero, where no mode
  // was chosen.
  if (vp == 0 || (vp & (vp - 1))) return D3DERR_INVALIDCALL;  // exactly one vertex-processing mode
  // The device needs a window from at least one of these two places.
  if (!focus && !params->hDeviceWindow) return D3DERR_INVALIDCALL;
  auto* d = new Device(this, ex_, type, focus, flags);
  HRESULT hr = d->Init(params);
  // If Init fails, the new device is released and Init's HRESULT is passed on unchanged.
  if (FAILED(hr)) {
    d->Release();
    return hr;
  }
  *out = d;
  return D3D_OK;
}

HRESULT Direct3D::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags, D3DPRESENT_PARAMETERS* params,
                               IDirect3DDevice9** device) {
  // MakeDevice sets d to nullptr before it can fail, so *device is always written, and is null on
  // failure.
  if (!device) return D3DERR_INVALIDCALL;
  Device* d;
  HRESULT hr = MakeDevice(adapter, type, focus, flags, params, &d);
  *device = d;
  return hr;
}

HRESULT Direct3D::CreateDeviceEx(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
                                 D3DPRESENT_PARAMETERS* params, D3DDISPLAYMODEEX* mode, IDirect3DDevice9Ex** device) {
  if (!device) return D3DERR_INVALIDCALL;
  // The Ex call needs a display mode exactly when the device is full screen. A null params skips
  // these checks, and MakeDevice then rejects it.
  if (params && !params->Windowed && !mode) return D3DERR_INVALIDCALL;
  if (params && params->Windowed && mode) return D3DERR_INVALIDCALL;
  Device* d;
  HRESULT hr = MakeDevice(adapter, type, focus, flags, params, &d);
  *device = d;
  return hr;
}

// Only the filter's Format is used. A null filter reports zero modes.
UINT Direct3D::GetAdapterModeCountEx(UINT adapter, const D3DDISPLAYMODEFILTER* filter) {
  if (!filter) return 0;
  return GetAdapterModeCount(adapter, filter->Format);
}

HRESULT Direct3D::EnumAdapterModesEx(UINT adapter, const D3DDISPLAYMODEFILTER* filter, UINT mode,
                                     D3DDISPLAYMODEEX* out) {
  if (!filter || !out) return D3DERR_INVALIDCALL;
  D3DDISPLAYMODE m;
  HRESULT hr = EnumAdapterModes(adapter, filter->Format, mode, &m);
  if (FAILED(hr)) return hr;
  *out = {sizeof(D3DDISPLAYMODEEX), m.Width, m.Height, m.RefreshRate, m.Format, D3DSCANLINEORDERING_PROGRESSIVE};
  return D3D_OK;
}

HRESULT Direct3D::GetAdapterDisplayModeEx(UINT adapter, D3DDISPLAYMODEEX* mode, D3DDISPLAYROTATION* rotation) {
  if (adapter != 0 || !mode) return D3DERR_INVALIDCALL;
  D3DDISPLAYMODE m = CurrentDisplayMode();
  *mode = {sizeof(D3DDISPLAYMODEEX), m.Width, m.Height, m.RefreshRate, m.Format, D3DSCANLINEORDERING_PROGRESSIVE};
  // rotation is optional. When supplied, it is always identity.
  if (rotation) *rotation = D3DDISPLAYROTATION_IDENTITY;
  return D3D_OK;
}

}  // namespace platform::d3d9

// A mismatched SDK version yields nullptr. Otherwise the new object arrives holding one reference.
IDirect3D9* WINAPI Direct3DCreate9(UINT sdkVersion) {
  if (sdkVersion != D3D_SDK_VERSION) return nullptr;
  return new platform::d3d9::Direct3D(false);
}

HRESULT WINAPI Direct3DCreate9Ex(UINT sdkVersion, IDirect3D9Ex** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (sdkVersion != D3D_SDK_VERSION) return D3DERR_NOTAVAILABLE;
  *out = new platform::d3d9::Direct3D(true);
  return D3D_OK;
}
