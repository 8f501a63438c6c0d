// A small windowed device on the headless backend, for the targets (and the
// seed maker) that run shaders and effects: size x size pixels, X8R8G8B8,
// with a 16-bit depth buffer when asked. Null when it cannot be made.
#pragma once

#include <cstdint>

#include "platform/d3d9.h"
#include "platform/testing.h"

namespace fuzz {

inline IDirect3DDevice9* MakeHeadlessDevice(IDirect3D9* d3d, UINT size, bool depth) {
  if (!d3d) return nullptr;
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = size;
  pp.BackBufferHeight = size;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_COPY;
  pp.Windowed = TRUE;
  pp.EnableAutoDepthStencil = depth ? TRUE : FALSE;
  pp.AutoDepthStencilFormat = D3DFMT_D16;
  HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x1000));
  pp.hDeviceWindow = window;
  IDirect3DDevice9* made = nullptr;
  if (FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &made)))
    return nullptr;
  return made;
}

}  // namespace fuzz
