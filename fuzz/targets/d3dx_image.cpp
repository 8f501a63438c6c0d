// D3DX picture files from memory: the information of every format D3DX
// reads, and loads into a surface with or without rectangles, filters and a
// colour key.
//   byte 0: bits 0-2 the surface format, bits 3-4 the filter, bit 5 a colour
//   key, bit 6 a source rectangle, bit 7 a destination rectangle;
//   the rest: the picture file.
#include "fuzz/fuzz_target.h"
#include "platform/d3d9.h"
#include "platform/d3dx9.h"
#include "platform/testing.h"

namespace {

IDirect3DDevice9* TheDevice() {
  static IDirect3DDevice9* device = [] {
    platform::testing::UseHeadless();
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (d3d == nullptr) fuzz::Fail("no Direct3D");
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = 16;
    pp.BackBufferHeight = 16;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    const HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x1000));
    pp.hDeviceWindow = window;
    pp.Windowed = TRUE;
    IDirect3DDevice9* made = nullptr;
    if (d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp,
                          &made) != D3D_OK)
      fuzz::Fail("no device");
    return made;
  }();
  return device;
}

const D3DFORMAT kFormats[8] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_A1R5G5B5,
                               D3DFMT_A4R4G4B4, D3DFMT_DXT1,     D3DFMT_DXT5,   D3DFMT_A8R8G8B8};
const DWORD kFilters[4] = {D3DX_FILTER_NONE, D3DX_FILTER_POINT, D3DX_FILTER_LINEAR,
                           D3DX_FILTER_TRIANGLE | D3DX_FILTER_MIRROR};

}  // namespace

FUZZ_TARGET(d3dx_image) {
  IDirect3DDevice9* device = TheDevice();
  fuzz::Input in(data, size);
  const std::uint8_t options = in.Byte();
  const std::uint8_t* file = in.Rest();
  const UINT fileSize = static_cast<UINT>(in.Remaining());

  D3DXIMAGE_INFO info{};
  const HRESULT known = D3DXGetImageInfoFromFileInMemory(file, fileSize, &info);
  if (SUCCEEDED(known) && (info.Width == 0 || info.Height == 0 || info.Width > 16384 || info.Height > 16384))
    fuzz::Fail("picture information with an impossible size");

  IDirect3DSurface9* surface = nullptr;
  if (device->CreateOffscreenPlainSurface(12, 8, kFormats[options & 7], D3DPOOL_SYSTEMMEM, &surface, nullptr) !=
      D3D_OK)
    fuzz::Fail("no surface");
  RECT source{1, 1, 7, 5};
  RECT destination{2, 0, 10, 8};
  D3DXIMAGE_INFO loaded{};
  const HRESULT load = D3DXLoadSurfaceFromFileInMemory(
      surface, nullptr, (options & 0x80) ? &destination : nullptr, file, fileSize,
      (options & 0x40) ? &source : nullptr, kFilters[(options >> 3) & 3], (options & 0x20) ? 0xFF000000u : 0, &loaded);
  if (SUCCEEDED(load) && FAILED(known)) fuzz::Fail("a picture loaded whose information was refused");
  surface->Release();
  return 0;
}
